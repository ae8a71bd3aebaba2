#include "core/fourier.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/messages.h"
#include "core/number_text.h"
#include "core/numerics.h"

namespace {

// exp(i * step * m) for m = 0..N-1, and the sums of the first stage. Module
// scratch, so that the caller's work arrays keep their contents.
TWorkArray TwiddleCos{}, TwiddleSin{};
TWorkArray StageRe{}, StageIm{};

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
    TwiddleCos[m] = std::cos(angle);
    TwiddleSin[m] = dir * std::sin(angle);
  }
  // With j = a + p b (a = 0..p-1 the sub-sequence, b = 0..q-1 the index in it):
  //   out[k] = sum_a w^(a k) S_a(k mod q),  S_a(c) = sum_b in[a + p b] w^(p b c).
  // Stage one: S_a(c), stored at StageRe[c * p + a].
  for (int a = 0; a < p; ++a)
    for (int c = 0; c < q; ++c) {
      double sr = 0.0, si = 0.0;
      const int stride = static_cast<int>((static_cast<long long>(p) * c) % total);
      int idx = 0;
      for (int b = 0; b < q; ++b) {
        const double xr = WorkG[1 + a + p * b], xi = WorkH[1 + a + p * b];
        const double wr = TwiddleCos[idx], wi = TwiddleSin[idx];
        sr += xr * wr - xi * wi;
        si += xr * wi + xi * wr;
        idx += stride;
        if (idx >= total) idx -= total;
      }
      StageRe[c * p + a] = sr;
      StageIm[c * p + a] = si;
    }
  // Stage two: the outer sums over the p sub-sequences.
  for (int k = 0; k < total; ++k) {
    const int c = k % q;
    const double* sre = &StageRe[c * p];
    const double* sim = &StageIm[c * p];
    double sr = 0.0, si = 0.0;
    int idx = 0;
    for (int a = 0; a < p; ++a) {
      const double wr = TwiddleCos[idx], wi = TwiddleSin[idx];
      sr += sre[a] * wr - sim[a] * wi;
      si += sre[a] * wi + sim[a] * wr;
      idx += k;
      if (idx >= total) idx -= total;
    }
    WorkI[k + 1] = sr * scale;
    WorkJ[k + 1] = si * scale;
  }
}
