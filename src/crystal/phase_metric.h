#pragma once
// The reciprocal metric of a phase: 1/d^2 of a reflection from the reciprocal cell,
// and the six metric terms that the profile model and the fit parameters use.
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

// MetricTerms of phase k := (a*)^2, (b*)^2, (c*)^2, 2a*b*cos(gamma*), 2a*c*cos(beta*),
// 2b*c*cos(alpha*) from its reciprocal cell, a cross term 0 when its cosine is within
// 1e-7 of 0; MetricCopy := the same. In Rietveld mode a magnetic phase whose moment
// direction has no positive squared length in this metric gives "Mag.moment=0".
void CalcPhaseReciprocalCell(int k);
