#include "indexing/d_spacing_kernels.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

CellMetric MakeMetric(const double* v, int system) {
  const double a = v[0], b = v[1], c = v[2], ca = v[3], cb = v[4], cg = v[5];
  CellMetric m;
  m.System = system;
  switch (system) {
    case 1: {
      const double vp = std::max(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg, 0.0);
      const double abc = a * b * c;
      m.K = abc * std::sqrt(vp);
      m.T1 = b * b * c * c * (1 - ca * ca);
      m.T2 = a * a * c * c * (1 - cb * cb);
      m.T3 = a * a * b * b * (1 - cg * cg);
      m.T4 = 2 * abc * c * (ca * cb - cg);
      m.T5 = 2 * abc * b * (ca * cg - cb);
      m.T6 = 2 * abc * a * (cb * cg - ca);
      break;
    }
    case 2: {
      const double vp = std::max(1 - cb * cb, 0.0);
      const double abc = a * b * c;
      m.K = abc * std::sqrt(vp);
      m.T1 = b * b * c * c;
      m.T2 = a * a * c * c * (1 - cb * cb);
      m.T3 = a * a * b * b;
      m.T5 = -2 * abc * b * cb;
      break;
    }
    case 3:
    case 4:
      m.Degenerate = a == 0 || b == 0 || c == 0;
      if (!m.Degenerate) {
        m.T1 = 1 / (a * a);
        m.T2 = 1 / (b * b);
        m.T3 = 1 / (c * c);
      }
      break;
    case 5:
      m.K = a;
      break;
    case 6:
      m.Degenerate = a == 0 || c == 0;
      if (!m.Degenerate) {
        m.T1 = 4.0 / 3.0 / (a * a);
        m.T3 = 1 / (c * c);
      }
      break;
    case 7: {
      const double vp = std::max(1 - 3 * ca * ca + 2 * ca * ca * ca, 0.0);
      m.K = a * std::sqrt(vp);
      m.T1 = 1 - ca * ca;
      m.T4 = 2 * (ca * ca - ca);
      break;
    }
    default:
      break;
  }
  return m;
}

DerivativeTerms MakeDerivativeTerms(const double* v) {
  DerivativeTerms t;
  const double a = v[0], b = v[1], c = v[2], ca = v[3], cb = v[4], cg = v[5];
  const double vp = 1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg;
  if (!(vp > 0) || a == 0 || b == 0 || c == 0) return t;
  t.degenerate = false;
  const double ia = 1 / a, ib = 1 / b, ic = 1 / c, iv = 1 / vp;
  const double sa = 1 - ca * ca, sb = 1 - cb * cb, sg = 1 - cg * cg;
  const double xab = ca * cb - cg, xac = ca * cg - cb, xbc = cb * cg - ca;
  const double iab = ia * ib, iac = ia * ic, ibc = ib * ic;
  // N and its derivatives by the edges and the cosines.
  const double n[6] = {sa * ia * ia, sb * ib * ib, sg * ic * ic, 2 * xab * iab, 2 * xac * iac, 2 * xbc * ibc};
  const double na[6] = {-2 * ia * n[0], 0, 0, -ia * n[3], -ia * n[4], 0};
  const double nb[6] = {0, -2 * ib * n[1], 0, -ib * n[3], 0, -ib * n[5]};
  const double nc[6] = {0, 0, -2 * ic * n[2], 0, -ic * n[4], -ic * n[5]};
  const double nca[6] = {-2 * ca * ia * ia, 0, 0, 2 * cb * iab, 2 * cg * iac, -2 * ibc};
  const double ncb[6] = {0, -2 * cb * ib * ib, 0, 2 * ca * iab, -2 * iac, 2 * cg * ibc};
  const double ncg[6] = {0, 0, -2 * cg * ic * ic, -2 * iab, 2 * ca * iac, 2 * cb * ibc};
  const double dVca = -2 * ca + 2 * cb * cg, dVcb = -2 * cb + 2 * ca * cg, dVcg = -2 * cg + 2 * ca * cb;
  // dQ/dx with Q = N / V': dN/dx / V' for an edge, (dN/dx V' - N dV'/dx) / V'^2 for a cosine.
  for (int j = 0; j < 6; ++j) {
    t.R[0][j] = na[j] * iv;
    t.R[1][j] = nb[j] * iv;
    t.R[2][j] = nc[j] * iv;
    t.R[3][j] = (nca[j] - n[j] * dVca * iv) * iv;
    t.R[4][j] = (ncb[j] - n[j] * dVcb * iv) * iv;
    t.R[5][j] = (ncg[j] - n[j] * dVcg * iv) * iv;
  }
  return t;
}

bool GeneralForm(const CellMetric& m, double* w, double& K) {
  for (int i = 0; i < 6; ++i) w[i] = 0;
  K = 1;
  switch (m.System) {
    case 1:
    case 2:
      K = m.K;
      w[0] = m.T1, w[1] = m.T2, w[2] = m.T3, w[3] = m.T4, w[4] = m.T5, w[5] = m.T6;
      return true;
    case 3:
    case 4:
      if (!m.Degenerate) w[0] = m.T1, w[1] = m.T2, w[2] = m.T3;
      return true;
    case 5:
      K = m.K;
      w[0] = w[1] = w[2] = 1;
      return true;
    case 6:
      if (!m.Degenerate) w[0] = w[1] = w[3] = m.T1, w[2] = m.T3;
      return true;
    case 7:
      K = m.K;
      w[0] = w[1] = w[2] = m.T1;
      w[3] = w[4] = w[5] = m.T4;
      return true;
    default:
      return false;
  }
}

namespace {

// d of reflections from..n into d[from..n] with the weights w and the factor K;
// with `kEnds` the ends of the list are scanned on the way (iMax starting at
// n): the scan rides on the computation, while the values are at hand.
template <bool kEnds>
void DValuesFrom(const double* const* x, const double* w, double K, int from, int n, double* d, DEnds& ends) {
  for (int j = from; j <= n; ++j) {
    const double D = x[0][j] * w[0] + x[1][j] * w[1] + x[2][j] * w[2] + x[3][j] * w[3] + x[4][j] * w[4] +
                     x[5][j] * w[5];
    const double v = D > 0 ? K / std::sqrt(D) : 0.0;
    d[j] = v;
    if constexpr (kEnds) TakeEnds(v, j, ends);
  }
}

template <bool kEnds>
void DValuesPlain(const double* const* x, const double* w, double K, int n, double* d, DEnds& ends) {
  DValuesFrom<kEnds>(x, w, K, 1, n, d, ends);
}

#if defined(__x86_64__)
// Four reflections at a time: the square root and the division are most of
// the cost of a pass over the reflections. Each lane keeps its own first
// smallest and largest; the lanes are joined by value, then by place. The
// sums are multiplied and added in the plain loop's order, without fused
// multiply-adds (and without the target that would let the compiler fuse
// them): a fused one rounds otherwise, and a search must not end on another
// cell on another processor.
template <bool kEnds>
__attribute__((target("avx2"))) void DValuesAvx2(const double* const* x, const double* w, double K, int n,
                                                     double* d, DEnds& ends) {
  const __m256d w0 = _mm256_set1_pd(w[0]), w1 = _mm256_set1_pd(w[1]), w2 = _mm256_set1_pd(w[2]);
  const __m256d w3 = _mm256_set1_pd(w[3]), w4 = _mm256_set1_pd(w[4]), w5 = _mm256_set1_pd(w[5]);
  const __m256d k = _mm256_set1_pd(K), zero = _mm256_setzero_pd();
  __m256d lowD = _mm256_set1_pd(ends.dMin), highD = _mm256_set1_pd(ends.dMax);
  __m256d lowAt = _mm256_setzero_pd(), highAt = _mm256_setzero_pd();
  __m256d at = _mm256_setr_pd(1, 2, 3, 4);
  const __m256d four = _mm256_set1_pd(4);
  int j = 1;
  for (; j + 3 <= n; j += 4) {
    __m256d D = _mm256_mul_pd(_mm256_loadu_pd(x[0] + j), w0);
    D = _mm256_add_pd(D, _mm256_mul_pd(_mm256_loadu_pd(x[1] + j), w1));
    D = _mm256_add_pd(D, _mm256_mul_pd(_mm256_loadu_pd(x[2] + j), w2));
    D = _mm256_add_pd(D, _mm256_mul_pd(_mm256_loadu_pd(x[3] + j), w3));
    D = _mm256_add_pd(D, _mm256_mul_pd(_mm256_loadu_pd(x[4] + j), w4));
    D = _mm256_add_pd(D, _mm256_mul_pd(_mm256_loadu_pd(x[5] + j), w5));
    const __m256d positive = _mm256_cmp_pd(D, zero, _CMP_GT_OQ);
    // A denominator not positive is replaced by 1 before the root and its d cleared after.
    const __m256d safe = _mm256_blendv_pd(_mm256_set1_pd(1.0), D, positive);
    const __m256d v = _mm256_and_pd(_mm256_div_pd(k, _mm256_sqrt_pd(safe)), positive);
    _mm256_storeu_pd(d + j, v);
    if constexpr (kEnds) {
      const __m256d lower = _mm256_cmp_pd(v, lowD, _CMP_LT_OQ), higher = _mm256_cmp_pd(v, highD, _CMP_GT_OQ);
      lowD = _mm256_blendv_pd(lowD, v, lower);
      lowAt = _mm256_blendv_pd(lowAt, at, lower);
      highD = _mm256_blendv_pd(highD, v, higher);
      highAt = _mm256_blendv_pd(highAt, at, higher);
      at = _mm256_add_pd(at, four);
    }
  }
  if constexpr (kEnds) {
    alignas(32) double ld[4], la[4], hd[4], ha[4];
    _mm256_store_pd(ld, lowD);
    _mm256_store_pd(la, lowAt);
    _mm256_store_pd(hd, highD);
    _mm256_store_pd(ha, highAt);
    // A lane whose place is 0 found nothing beyond the start values.
    for (int t = 0; t < 4; ++t) {
      const int i = static_cast<int>(la[t]);
      if (i > 0 && (ld[t] < ends.dMin || (ld[t] == ends.dMin && i < ends.iMin))) {
        ends.dMin = ld[t];
        ends.iMin = i;
      }
      const int h = static_cast<int>(ha[t]);
      if (h > 0 && (hd[t] > ends.dMax || (hd[t] == ends.dMax && h < ends.iMax))) {
        ends.dMax = hd[t];
        ends.iMax = h;
      }
    }
  }
  DValuesFrom<kEnds>(x, w, K, j, n, d, ends);
}
#endif

template <bool kEnds>
DKernel ChooseDKernel() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return DValuesAvx2<kEnds>;
#endif
  return DValuesPlain<kEnds>;
}

const DKernel dKernel = ChooseDKernel<false>(), dEndsKernel = ChooseDKernel<true>();

}  // namespace

DKernel PlainDKernel(bool withEnds) { return withEnds ? DValuesPlain<true> : DValuesPlain<false>; }
DKernel ChosenDKernel(bool withEnds) { return withEnds ? dEndsKernel : dKernel; }
