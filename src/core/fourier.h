#pragma once
// Discrete Fourier transform of any length, in two stages over a factor pair
// p x q: about N (p + q) operations instead of N^2.

// Transforms the p * q points (WorkG, WorkH)[1..p*q] (real, imaginary) into
// (WorkI, WorkJ)[1..p*q]:
//   out[k] = scale * sum over j of in[j] * exp(i * step * j * k),  j, k = 0..N-1,
// with step = -sign * 2 pi / N and scale = 1/N for sign >= 0, 1 for sign < 0
// (so sign -1 inverts sign +1). When p or q is 0 (or the pair does not fit in
// n points) the pair is chosen near sqrt(n) with p * q <= n and the smallest
// remainder n - p * q; the points beyond p * q are not used. Nothing is done for
// n < 1; more than 16384 points are refused with "Too long array".
void CalcFourierTransform(int n, int& p, int& q, int sign);

// The factor pair CalcFourierTransform chooses for n points (1 x 1 for n < 1).
void ChooseFourierFactors(int n, int& p, int& q);
