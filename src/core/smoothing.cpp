#include "core/smoothing.h"

#include <algorithm>
#include <cmath>

#include "core/numerics.h"

double SmoothFitTerm = 0.0;
double SmoothnessTerm = 0.0;
bool SmoothClip = true;
double SmoothStrength = 1.0;
double BackgroundStrength = 0.0;

void ResetSmoothing() {
  SmoothFitTerm = 0.0;
  SmoothnessTerm = 0.0;
  SmoothClip = true;
  SmoothStrength = 1.0;
  BackgroundStrength = 0.0;
}

namespace {

// Module scratch: the smoothers keep the caller's work arrays untouched apart
// from WorkB, and allocate nothing per call.
TWorkArray DataT{}, SmoothT{};   // the data and the result in square-root units
TWorkArray CurveW{}, DataW{};    // curvature and data weights
TWorkArray Diag{}, Off1{}, Off2{};  // band of the normal equations, then its factors
TWorkArray Saved{};              // the caller's WorkA during SmoothToTarget

double SignedSqrt(double y) { return y < 0 ? -std::sqrt(-y) : std::sqrt(y); }

}  // namespace

void MeasureSmoothness(int n, double& fit, double& rough) {
  fit = rough = 0.0;
  n = std::min(n, WorkLength);
  if (n < 1) return;
  for (int i = 1; i <= n; ++i) {
    const double e = WorkB[i] - WorkA[i];
    fit += e * e / std::max(std::fabs(WorkA[i]), 1.0);
  }
  fit /= n;
  for (int i = 2; i < n; ++i) {
    const double c = WorkB[i + 1] - 2 * WorkB[i] + WorkB[i - 1];
    const double m = (std::fabs(WorkB[i] - WorkB[i - 1]) + std::fabs(WorkB[i + 1] - WorkB[i])) / 2;
    rough += c * c / (m * m + 1);
  }
}

// Each inner row of the system is the weighted residual balanced by the
// curvature of the result, DataW (B - A) = lambda CurveW B'', i.e. a penalty on
// first differences: tridiagonal, diagonally dominant, swept without pivoting.
// With the curvature weight on the row (not shared between neighbours), a
// stretch of points whose data weights the clipped passes have driven to
// nearly zero (a peak) has B'' = 0 there: the background is bridged by a
// straight line under the peak, however high the peak and whatever its
// curvature weights. The end rows have no curvature and keep B on the data,
// so a straight line passes unchanged. S0 and S1 sum the inner rows only: the
// end weights of 1 would outweigh inner weights of 1E-6 at high counts.
// lambda = |strength| (n/18)^2 S1/S0 sets the smoothing length
// sqrt(lambda CurveW / DataW) on the background to about sqrt(|strength|) n/18
// whatever the level of the data (n/80 at the strength 0.05). A longer length
// keeps wider peaks out of the first pass, but it also cuts under curved
// backgrounds and sinks the result deeper into the lower edge of counting
// noise (the clipped passes leave a lower envelope), which the peak search
// then takes for peaks; n/80 is where the search stays clean.
void SmoothRegularized(int n, int iterations, double a, double b, double strength) {
  n = std::clamp(n, 0, WorkLength);
  for (int i = 1; i <= n; ++i) WorkB[i] = WorkA[i];
  if (n < 5) return;
  SmoothClip = strength >= 0;

  // Square roots even out the counting noise between peaks and background.
  double top = 0.0;
  for (int i = 1; i <= n; ++i) top = std::max(top, SignedSqrt(WorkA[i]));
  const double s = std::max(1.0, top);
  const double toT = 1000.0 / s;
  for (int i = 1; i <= n; ++i) {
    DataT[i] = SignedSqrt(WorkA[i]) * toT;
    SmoothT[i] = DataT[i];
  }
  double s0 = 0.0;
  CurveW[1] = CurveW[n] = 1.0;
  for (int i = 2; i < n; ++i) {
    CurveW[i] = std::max(1e-8, 1.0 / (DataT[i] * DataT[i] + 1));
    s0 += CurveW[i];
  }

  DataW[1] = DataW[n] = 1.0;
  for (int pass = 0; pass < iterations; ++pass) {
    for (int i = 2; i < n; ++i) {
      const double e = SmoothT[i] - DataT[i];
      double y, d1, c2;
      if (pass == 0) {
        LocalDerivativesOf(SmoothT, n, i, y, d1, c2);
        DataW[i] = 1.0 / std::max(1e-12, std::fabs(b * e + a * std::fabs(c2) + 1));
      } else if (SmoothClip) {
        DataW[i] = e >= 0 ? 1.0 : 1.0 / (e * e + 1);
      } else {
        LocalDerivativesOf(SmoothT, n, i, y, d1, c2);
        DataW[i] = 1.0 / (e * e + c2 * c2 + 1);
      }
    }
    double s1 = 0.0;
    for (int i = 2; i < n; ++i) s1 += DataW[i];
    const double lambda = std::fabs(strength) * (n / 18.0) * (n / 18.0) * s1 / s0;

    // Row i: DataW[i] (B[i] - A[i]) = lambda CurveW[i] (B[i-1] - 2 B[i] + B[i+1]);
    // the end rows keep B on the data. Off1[i] is the coupling of row i to its
    // neighbours, Off2 the eliminated upper coefficients of the sweep.
    for (int i = 2; i < n; ++i) {
      Off1[i] = -lambda * CurveW[i];
      Diag[i] = DataW[i] - 2 * Off1[i];
    }
    Off2[1] = 0.0;
    double prev = DataT[1];
    SmoothT[1] = prev;
    for (int i = 2; i < n; ++i) {
      const double den = Diag[i] - Off1[i] * Off2[i - 1];
      Off2[i] = Off1[i] / den;
      prev = (DataW[i] * DataT[i] - Off1[i] * prev - (i == n - 1 ? Off1[i] * DataT[n] : 0.0)) / den;
      SmoothT[i] = prev;
    }
    SmoothT[n] = DataT[n];
    for (int i = n - 2; i >= 2; --i) SmoothT[i] -= Off2[i] * SmoothT[i + 1];
    if (SmoothClip)
      for (int i = 1; i <= n; ++i) SmoothT[i] = std::min(SmoothT[i], DataT[i]);
  }

  double fitTerm = 0.0, smoothTerm = 0.0;
  for (int i = 1; i <= n; ++i) {
    const double e = SmoothT[i] - DataT[i];
    fitTerm += e * e * DataW[i];
  }
  for (int i = 2; i < n; ++i) {
    const double d = SmoothT[i + 1] - SmoothT[i - 1];
    smoothTerm += d * d * CurveW[i] / 4;
  }
  SmoothFitTerm = fitTerm;
  SmoothnessTerm = smoothTerm;

  const double fromT = s / 1000.0;
  for (int i = 1; i <= n; ++i) {
    if (SmoothClip && SmoothT[i] >= DataT[i]) {
      WorkB[i] = WorkA[i];  // exactly the data where the clip held
      continue;
    }
    const double v = SmoothT[i] * fromT;
    WorkB[i] = v < 0 ? -v * v : v * v;
  }
}

void EstimateBackground(int n, int iterations, bool belowData) {
  const double sign = belowData ? 1.0 : -1.0;
  double best = 1e18;
  double bestStrength = 0.05;
  double strength = 0.1;
  for (int k = 1; k <= 15; ++k) {
    strength /= 2;
    SmoothRegularized(n, iterations, 0.5, 0.5, sign * strength);
    if (SmoothnessTerm < best) {
      best = SmoothnessTerm;
      bestStrength = strength;
    }
  }
  SmoothRegularized(n, iterations, 0.5, 0.5, sign * bestStrength);
  BackgroundStrength = sign * bestStrength;
}

// The normal equations (W + lambda D'D) B = W A, with D the second differences,
// are symmetric, positive definite and pentadiagonal; they are solved by a
// banded LDL' factorisation, which needs no pivoting for such a matrix and
// costs O(n). Pivots below 1E-100 in magnitude keep their sign and take that
// magnitude, so a degenerate weight set cannot divide by zero.
void SmoothAdaptive(int n, bool givenWeights, double strength, double& rough, double& fit) {
  n = std::clamp(n, 0, WorkLength);
  if (n < 6) {
    for (int i = 1; i <= n; ++i) WorkB[i] = WorkA[i];
    MeasureSmoothness(n, fit, rough);
    return;
  }
  if (givenWeights) {
    for (int i = 1; i <= n; ++i) DataW[i] = std::isfinite(WorkB[i]) ? std::max(1e-10, WorkB[i]) : 1e-10;
  } else {
    double top = 1.0;
    for (int i = 1; i <= n; ++i) top = std::max(top, WorkA[i]);
    // Near the background a point weighs as 1/sigma of its counts; towards the
    // top of a peak the weight falls to 1/counts, so the peak shape is smoothed
    // rather than its height pulled down.
    for (int i = 2; i < n; ++i) {
      const double s = std::fabs(WorkA[i - 1]) + std::fabs(WorkA[i]) + std::fabs(WorkA[i + 1]) + 1;
      const double r = std::fabs(WorkA[i]) / top;
      const double sp = std::fabs(1 - r) * std::sqrt(s) + std::fabs(r) * s;
      DataW[i] = std::max(1e-10, 1.0 / std::fabs(sp));
    }
    DataW[1] = DataW[2];
    DataW[n] = DataW[n - 1];
  }
  const double lambda = std::max(0.0, strength) / n;

  // Band: Diag[i], Off1[i] = (i, i+1), Off2[i] = (i, i+2).
  for (int i = 1; i <= n; ++i) {
    Diag[i] = DataW[i];
    Off1[i] = 0.0;
    Off2[i] = 0.0;
  }
  for (int r = 2; r < n; ++r) {  // the row (1, -2, 1) at r-1, r, r+1
    Diag[r - 1] += lambda;
    Diag[r] += 4 * lambda;
    Diag[r + 1] += lambda;
    Off1[r - 1] -= 2 * lambda;
    Off1[r] -= 2 * lambda;
    Off2[r - 1] += lambda;
  }
  // Factor in place: Diag -> D, Off1[i] -> L(i+1, i), Off2[i] -> L(i+2, i).
  auto guard = [](double d) { return std::fabs(d) < 1e-100 ? std::copysign(1e-100, d) : d; };
  for (int i = 1; i <= n; ++i) {
    double d = Diag[i];
    if (i >= 2) d -= Off1[i - 1] * Off1[i - 1] * Diag[i - 1];
    if (i >= 3) d -= Off2[i - 2] * Off2[i - 2] * Diag[i - 2];
    Diag[i] = guard(d);
    // A(i+1, i) = L(i+1, i) D(i) + L(i+1, i-1) D(i-1) L(i, i-1)
    if (i < n) {
      double a = Off1[i];
      if (i >= 2) a -= Off2[i - 1] * Diag[i - 1] * Off1[i - 1];
      Off1[i] = a / Diag[i];
    }
    if (i + 1 < n) Off2[i] = Off2[i] / Diag[i];
  }
  // Forward, diagonal and backward substitution into WorkB.
  for (int i = 1; i <= n; ++i) {
    double z = DataW[i] * WorkA[i];
    if (i >= 2) z -= Off1[i - 1] * WorkB[i - 1];
    if (i >= 3) z -= Off2[i - 2] * WorkB[i - 2];
    WorkB[i] = z;
  }
  for (int i = 1; i <= n; ++i) WorkB[i] /= Diag[i];
  for (int i = n - 1; i >= 1; --i) {
    WorkB[i] -= Off1[i] * WorkB[i + 1];
    if (i + 2 <= n) WorkB[i] -= Off2[i] * WorkB[i + 2];
  }
  MeasureSmoothness(n, fit, rough);
}

// The second round scans 0 .. 4/3 of the first choice in steps of a fifteenth
// of it. It keeps the acceptance window of the first round: the upper edge is
// the one that binds (a stronger smoothing has a larger fit figure), so the
// finer steps only move the choice closer to that edge. When no strength of the
// first round lands in the window, the one whose fit figure comes nearest to it
// (by ratio) is taken and the second round searches around it afresh.
void SmoothToTarget(int n, bool& failed, double target, double mix) {
  failed = false;
  if (n < 1 || n > WorkLength) {
    failed = true;
    return;
  }
  for (int i = 1; i <= n; ++i) WorkB[i] = WorkA[i];
  int posMin, posMax;
  double mn, mx;
  FindMinMaxInRange(WorkA, 1, posMin, posMax, mn, mx, n);
  if (mx == 0) mx = 1;
  if (posMax == 1 || posMax == n || mx == mn) {
    failed = true;
    return;
  }
  const double scale = 1000.0 / std::fabs(mx);
  for (int i = 1; i <= n; ++i) {
    Saved[i] = WorkA[i];
    WorkA[i] *= scale;
  }
  const double lo = 0.25 * target, hi = 0.875 * target;
  auto inBand = [lo, hi](double fit) { return fit >= lo && fit <= hi; };
  auto distance = [lo, hi](double fit) {
    if (fit < lo) return std::log(lo / std::max(fit, 1e-300));
    return std::log(fit / hi);
  };

  double bestRough = 1e18, bestStrength = -1.0;
  double nearest = 1e300, nearestStrength = 1000.0;
  double rough, fit;
  double s = 1000.0;
  for (int k = 0; k < 21; ++k, s /= 2) {
    SmoothAdaptive(n, false, s, rough, fit);
    if (inBand(fit)) {
      if (rough < bestRough) {
        bestRough = rough;
        bestStrength = s;
      }
    } else if (bestStrength < 0 && distance(fit) < nearest) {
      nearest = distance(fit);
      nearestStrength = s;
    }
  }
  const bool fellBack = bestStrength < 0;
  const double centre = fellBack ? nearestStrength : bestStrength;
  const double c = centre / 1.5;
  const double d = (2 * centre - c) / 20;
  for (int k = 1; k <= 21; ++k) {
    const double sk = std::max(0.0, c + (k - 11) * d);
    SmoothAdaptive(n, false, sk, rough, fit);
    if (inBand(fit) && rough < bestRough) {
      bestRough = rough;
      bestStrength = sk;
    }
  }
  if (bestStrength < 0) bestStrength = centre;

  SmoothAdaptive(n, false, bestStrength, rough, fit);
  const double w = std::min(mix, 1.0);
  for (int i = 1; i <= n; ++i) {
    WorkB[i] = w * WorkB[i] / scale + (1 - w) * Saved[i];
    WorkA[i] = Saved[i];
  }
  SmoothStrength = bestStrength;
}
