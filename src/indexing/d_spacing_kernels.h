#pragma once
// d of reflections from a cell: the terms of a cell that do not depend on h,
// k, l (so that a list of reflections costs a few multiplications each), the
// weights of d's derivatives, and the kernels that compute the d of a whole
// list, plain and four at a time where the processor allows.
#include <cmath>

// The cell terms of one phase that do not depend on h, k, l, so that a list of
// reflections costs a few multiplications each.
struct CellMetric {
  int System = 0;
  double K = 0;  // systems 1, 2, 7: d = K / sqrt(D); 5: a
  double T1 = 0, T2 = 0, T3 = 0, T4 = 0, T5 = 0, T6 = 0;  // D = h^2 T1 + k^2 T2 + l^2 T3 + hk T4 + hl T5 + kl T6
  bool Degenerate = false;  // an edge of 0 in a system whose formula divides by it
};

CellMetric MakeMetric(const double* v, int system);

// d of (h, k, l); `unchanged` for a system outside 1..7. A reflection whose
// denominator is not positive (0 0 0 among them) gets d = 0 in every system.
inline double DOf(const CellMetric& m, int h, int k, int l, double unchanged) {
  const double H = h, K = k, L = l;
  switch (m.System) {
    case 1:
    case 2: {
      const double D = H * H * m.T1 + K * K * m.T2 + L * L * m.T3 + H * K * m.T4 + H * L * m.T5 + K * L * m.T6;
      return D > 0 ? m.K / std::sqrt(D) : 0.0;
    }
    case 3:
    case 4:
    case 6: {
      if (m.Degenerate) return 0.0;
      const double q = m.System == 6 ? L * L * m.T3 + (H * H + H * K + K * K) * m.T1
                                     : H * H * m.T1 + K * K * m.T2 + L * L * m.T3;
      return q > 0 ? 1 / std::sqrt(q) : 0.0;
    }
    case 5: {
      const double s = H * H + K * K + L * L;
      return s > 0 ? m.K / std::sqrt(s) : 0.0;
    }
    case 7: {
      const double D = m.T1 * (H * H + K * K + L * L) + m.T4 * (H * K + K * L + H * L);
      return D > 0 ? m.K / std::sqrt(D) : 0.0;
    }
    default:
      return unchanged;
  }
}

// Derivatives of d by a, b, c, cos alpha, cos beta, cos gamma from the triclinic
// form 1/d^2 = N / V' (valid for every system; links fold them onto the free
// records). N and its derivatives are sums over h^2, k^2, l^2, hk, hl, kl with
// weights that depend on the cell alone: these are worked out once per cell,
// so that a reflection costs a few products and no division.
struct DerivativeTerms {
  // Row i: the weights of h^2, k^2, l^2, hk, hl, kl in d(d)/dx_i / (-d^3 / 2).
  double R[6][6] = {};
  bool degenerate = true;  // V' not positive or an edge of 0: all derivatives 0
};

DerivativeTerms MakeDerivativeTerms(const double* v);

// dd/dx = -d^3/2 * dQ/dx. All 0 for a degenerate cell.
inline void CellDerivatives(const DerivativeTerms& t, int h, int k, int l, double d, double* out) {
  if (t.degenerate) {
    for (int i = 0; i < 6; ++i) out[i] = 0;
    return;
  }
  const double H = h, K = k, L = l;
  const double x[6] = {H * H, K * K, L * L, H * K, H * L, K * L};
  const double f = -0.5 * d * d * d;
  for (int i = 0; i < 6; ++i) {
    const double* r = t.R[i];
    out[i] = f * (r[0] * x[0] + r[1] * x[1] + r[2] * x[2] + r[3] * x[3] + r[4] * x[4] + r[5] * x[5]);
  }
}

// The weights of h^2, k^2, l^2, hk, hl, kl and the factor K of d = K / sqrt(sum)
// of a system's metric; false for a system outside 1..7. A degenerate cell
// gives weights 0 and so d = 0, as DOf gives.
bool GeneralForm(const CellMetric& m, double* w, double& K);

// The reflections of smallest and largest d of a list, as a scan in order finds
// them: the first of the smallest below 100, else the first; the first of the
// largest above 0, else the last.
struct DEnds {
  int iMin = 1, iMax = 1;
  double dMin = 100.0, dMax = 0;
};

// Reflection j of d x, next in the scan.
inline void TakeEnds(double x, int j, DEnds& e) {
  if (x < e.dMin) {
    e.dMin = x;
    e.iMin = j;
  }
  if (x > e.dMax) {
    e.dMax = x;
    e.iMax = j;
  }
}

// Continues a scan over d[from..to] (indices of the list, 1-based).
inline void ScanEnds(const double* d, int from, int to, DEnds& e) {
  for (int j = from; j <= to; ++j) TakeEnds(d[j], j, e);
}


// d of reflections 1..n into d[1..n] from the rows x[0..5][1..n] (h^2, k^2,
// l^2, hk, hl, kl) with the weights w and the factor K of GeneralForm; with
// the ends, the reflections of smallest and largest d are scanned on the way
// (as ScanEnds finds them, with iMax starting at n).
using DKernel = void (*)(const double* const* x, const double* w, double K, int n, double* d, DEnds& ends);

// The plain loop, and the kernel chosen for this processor (the plain one, or
// four reflections at a time with AVX2); the results are the same to the bit.
DKernel PlainDKernel(bool withEnds);
DKernel ChosenDKernel(bool withEnds);
