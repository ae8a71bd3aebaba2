#include "core/fourier.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "core/messages.h"
#include "core/number_text.h"
#include "core/numerics.h"

namespace {

// Module scratch, so that the caller's work arrays keep their contents: the
// twiddles exp(i * step * m) for m = 0..N-1, the sub-sequences laid out one after
// another, and the sums of the first stage.
// Twiddles interleaved (cos, sin), and those of the q-point transforms of stage one.
std::array<double, 2 * WorkLength> Twiddle{};
std::array<double, 2 * WorkLength> TwiddleQ{};
TWorkArray SubRe{}, SubIm{};
TWorkArray StageRe{}, StageIm{};

// sum over t = 0..count-1 of (re[t] + i im[t]) w^(t * step mod period), with the
// powers of w taken from the interleaved table; both stages are such sums.
inline void TwiddledSum(const double* re, const double* im, int count, const double* twiddle,
                        int step, int period, double& sr, double& si) {
  double ar = 0.0, ai = 0.0;
  int idx = 0;
  for (int t = 0; t < count; ++t) {
    const double wr = twiddle[2 * idx], wi = twiddle[2 * idx + 1];
    ar += re[t] * wr - im[t] * wi;
    ai += re[t] * wi + im[t] * wr;
    idx += step;
    if (idx >= period) idx -= period;
  }
  sr = ar;
  si = ai;
}

}  // namespace

void ChooseFourierFactors(int n, int& p, int& q) {
  p = q = 1;
  if (n < 1) return;
  const int r = Round(std::sqrt(static_cast<double>(n)));
  // The search starts from r x r only when that fits: r = Round(sqrt(n)) can
  // exceed sqrt(n), and a pair with p * q > n would read past the data.
  long long bestRest = -1;
  if (static_cast<long long>(r) * r <= n) {
    p = q = r;
    bestRest = n - static_cast<long long>(r) * r;
  }
  for (int pp = std::max(1, r - 3); pp <= r + 3; ++pp)
    for (int qq = std::max(1, r - 3); qq <= r + 3; ++qq) {
      const long long prod = static_cast<long long>(pp) * qq;
      if (prod > n) continue;
      const long long rest = n - prod;
      if (bestRest < 0 || rest < bestRest) {
        bestRest = rest;
        p = pp;
        q = qq;
      }
    }
}

void CalcFourierTransform(int n, int& p, int& q, int sign) {
  if (n < 1) return;
  if (n > WorkLength) {
    ShowMsg("Too long array");
    return;
  }
  if (p < 1 || q < 1 || static_cast<long long>(p) * q > n) ChooseFourierFactors(n, p, q);
  const int total = p * q;
  const double scale = sign >= 0 ? 1.0 / total : 1.0;
  const double dir = sign >= 0 ? -1.0 : 1.0;  // the sign of the angle step
  // Twiddles from their exact angles (not by recurrence), so rounding does not
  // build up along the table.
  for (int m = 0; m < total; ++m) {
    const double angle = 2 * std::numbers::pi * m / total;
    Twiddle[2 * m] = std::cos(angle);
    Twiddle[2 * m + 1] = dir * std::sin(angle);
  }
  for (int m = 0; m < q; ++m) {
    TwiddleQ[2 * m] = Twiddle[2 * p * m];
    TwiddleQ[2 * m + 1] = Twiddle[2 * p * m + 1];
  }
  // With j = a + p b (a = 0..p-1 the sub-sequence, b = 0..q-1 the index in it):
  //   out[k] = sum_a w^(a k) S_a(k mod q),  S_a(c) = sum_b in[a + p b] w^(p b c).
  // Each sub-sequence is first copied into a contiguous run.
  for (int a = 0; a < p; ++a)
    for (int b = 0; b < q; ++b) {
      SubRe[a * q + b] = WorkG[1 + a + p * b];
      SubIm[a * q + b] = WorkH[1 + a + p * b];
    }
  // Stage one: S_a(c), a q-point transform of each sub-sequence, stored at
  // StageRe[c * p + a] so that stage two reads it contiguously.
  for (int a = 0; a < p; ++a) {
    const double* xr = &SubRe[a * q];
    const double* xi = &SubIm[a * q];
    for (int c = 0; c < q; ++c)
      TwiddledSum(xr, xi, q, TwiddleQ.data(), c, q, StageRe[c * p + a], StageIm[c * p + a]);
  }
  // Stage two: the outer sums over the p sub-sequences.
  for (int k = 0; k < total; ++k) {
    const int c = k % q;
    double sr, si;
    TwiddledSum(&StageRe[c * p], &StageIm[c * p], p, Twiddle.data(), k, total, sr, si);
    WorkI[k + 1] = sr * scale;
    WorkJ[k + 1] = si * scale;
  }
}
