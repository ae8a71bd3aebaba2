#pragma once
// The reciprocal metric of a phase: 1/d^2 of a reflection from the reciprocal cell,
// and the six metric terms that the profile model and the fit parameters use.
#include "core/cell_geometry.h"
#include "core/crystal_records.h"

// 1/d^2 of (h, k, l) from the phase's reciprocal cell a*, b*, c*, alpha*, beta*, gamma*:
// with u = h a*, v = k b*, w = l c*,
// u^2 + v^2 + w^2 + 2 (w u cos beta* + v w cos alpha* + u v cos gamma*).
double HklInvD2(const LATTICE& phase, int h, int k, int l);

// The same with the cosines taken once, for loops over many reflections of one cell.
struct TReciprocalMetric {
  double As = 0, Bs = 0, Cs = 0;        // a*, b*, c*
  double CosA = 0, CosB = 0, CosG = 0;  // cos alpha*, cos beta*, cos gamma*

  explicit TReciprocalMetric(const LATTICE& phase);
  double InvD2(double h, double k, double l) const {
    const double u = h * As, v = k * Bs, w = l * Cs;
    return u * u + v * v + w * w + 2 * (w * u * CosB + v * w * CosA + u * v * CosG);
  }
};

// The six metric records of a phase follow its record offset o in this order:
// o+2 "(a*)^2", o+3 "(b*)^2", o+4 "(c*)^2", o+5 "2b*c*cos_a*" (the kl term),
// o+6 "2a*c*cos_b*" (hl), o+7 "2a*b*cos_g*" (hk). The phase's MetricTerms[1..6] keep
// A, B, C, then hk, hl, kl. These helpers are the one place that knows both orders.
enum MetricRecordIndex { MetricA = 0, MetricB, MetricC, MetricKL, MetricHL, MetricHK };
inline constexpr int MetricRecordCount = 6;
inline constexpr int FirstMetricRecord = 2;  // o + 2
// MetricTerms index of the value at record o + 2 + i.
inline constexpr int MetricTermOfRecord[MetricRecordCount] = {1, 2, 3, 6, 5, 4};

// The index products that multiply the records in 1/d^2: h^2, k^2, l^2, kl, hl, hk.
inline void MetricIndexProducts(double h, double k, double l, double out[MetricRecordCount]) {
  out[MetricA] = h * h;
  out[MetricB] = k * k;
  out[MetricC] = l * l;
  out[MetricKL] = k * l;
  out[MetricHL] = h * l;
  out[MetricHK] = h * k;
}
// The phase's MetricTerms in record order, and back.
inline void MetricTermsInRecordOrder(const LATTICE& phase, double out[MetricRecordCount]) {
  for (int i = 0; i < MetricRecordCount; ++i) out[i] = phase.MetricTerms[MetricTermOfRecord[i]];
}
inline void SetMetricTermsFromRecordOrder(LATTICE& phase, const double v[MetricRecordCount]) {
  for (int i = 0; i < MetricRecordCount; ++i) phase.MetricTerms[MetricTermOfRecord[i]] = v[i];
}
// 1/d^2 of (h, k, l) from six values in record order.
inline double InvD2FromRecordOrder(const double v[MetricRecordCount], double h, double k, double l) {
  double q[MetricRecordCount];
  MetricIndexProducts(h, k, l, q);
  double s = 0;
  for (int i = 0; i < MetricRecordCount; ++i) s += q[i] * v[i];
  return s;
}
// out := G v with the reciprocal metric G of the phase's MetricTerms (off-diagonal
// elements half the stored cross terms, so that v G v is 1/d^2 for indices v).
void MetricTimes(const LATTICE& phase, const double v[3], double out[3]);

// The six metric values in record order from a reciprocal cell a*, b*, c*, alpha*,
// beta*, gamma* (degrees), a cross term 0 when its cosine is within 1e-7 of 0.
void MetricTermsOfReciprocalCell(const TCell& recip, double out[MetricRecordCount]);

// MetricTerms of phase k := (a*)^2, (b*)^2, (c*)^2, 2a*b*cos(gamma*), 2a*c*cos(beta*),
// 2b*c*cos(alpha*) from its reciprocal cell, a cross term 0 when its cosine is within
// 1e-7 of 0; MetricCopy := the same. In Rietveld mode a magnetic phase whose moment
// direction has no positive squared length in this metric gives "Mag.moment=0".
void CalcPhaseReciprocalCell(int k);
