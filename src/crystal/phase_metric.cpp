/*
 * Turns a phase's reciprocal cell into what reflections need: 1/d^2 through TReciprocalMetric, the
 * six metric terms stored on the phase, and the metric applied to a vector.
 * CalcPhaseReciprocalCell reads ReciprocalCell[1..6], computes the terms in record order with
 * MetricTermsOfReciprocalCell and stores them through MetricTermOfRecord, so ReciprocalCell must
 * be filled before it is called.
 */
#include "crystal/phase_metric.h"

#include <cmath>

#include "core/analysis_state.h"
#include "core/common.h"

// Angles arrive in degrees and are turned into cosines once here; the lengths are copied
// unchanged.
TReciprocalMetric::TReciprocalMetric(const LATTICE& phase)
    : As(phase.ReciprocalCell[1]),
      Bs(phase.ReciprocalCell[2]),
      Cs(phase.ReciprocalCell[3]),
      CosA(std::cos(phase.ReciprocalCell[4] / DegPerRad)),
      CosB(std::cos(phase.ReciprocalCell[5] / DegPerRad)),
      CosG(std::cos(phase.ReciprocalCell[6] / DegPerRad)) {}

double HklInvD2(const LATTICE& phase, int h, int k, int l) {
  return TReciprocalMetric(phase).InvD2(h, k, l);
}

void MetricTimes(const LATTICE& phase, const double v[3], double out[3]) {
  const auto& m = phase.MetricTerms;
  const double A = m[1], B = m[2], C = m[3];
  // MetricTerms holds the cross terms doubled (2 a* b* cos gamma* and so on), so halving gives the
  // symmetric off-diagonal elements; v G v then counts each cross product twice and gets the full
  // term back.
  const double hk = 0.5 * m[MetricTermOfRecord[MetricHK]], hl = 0.5 * m[MetricTermOfRecord[MetricHL]],
               kl = 0.5 * m[MetricTermOfRecord[MetricKL]];
  out[0] = A * v[0] + hk * v[1] + hl * v[2];
  out[1] = hk * v[0] + B * v[1] + kl * v[2];
  out[2] = hl * v[0] + kl * v[1] + C * v[2];
}

void MetricTermsOfReciprocalCell(const TCell& recip, double out[MetricRecordCount]) {
  const double as = recip[0], bs = recip[1], cs = recip[2];
  // 90 degrees divided by 57.29578 leaves a cosine of about 1e-8; such a term is no term.
  auto cross = [](double twoProduct, double angle) {
    const double c = std::cos(angle / DegPerRad);
    return std::fabs(c) < 1.0E-7 ? 0.0 : twoProduct * c;
  };
  out[MetricA] = as * as;
  out[MetricB] = bs * bs;
  out[MetricC] = cs * cs;
  out[MetricKL] = cross(2 * bs * cs, recip[3]);
  out[MetricHL] = cross(2 * as * cs, recip[4]);
  out[MetricHK] = cross(2 * as * bs, recip[5]);
}

void CalcPhaseReciprocalCell(int k) {
  if (k < 1 || k > MaxPhases) return;
  LATTICE& p = Phases[k];
  const TCell recip{p.ReciprocalCell[1], p.ReciprocalCell[2], p.ReciprocalCell[3],
                    p.ReciprocalCell[4], p.ReciprocalCell[5], p.ReciprocalCell[6]};
  double v[MetricRecordCount];
  MetricTermsOfReciprocalCell(recip, v);
  SetMetricTermsFromRecordOrder(p, v);
  // MetricCopy starts equal to the new MetricTerms.
  p.MetricCopy = p.MetricTerms;

  // q is e G e, the squared length of the moment direction in this metric; the !(q > 0) test also
  // catches NaN, and it only shows a message without changing any field.
  if (MainMode == 0 && PhaseMagnetic[k] == 1) {
    const double e[3] = {p.MomentDirection[1], p.MomentDirection[2], p.MomentDirection[3]};
    double me[3];
    MetricTimes(p, e, me);
    const double q = e[0] * me[0] + e[1] * me[1] + e[2] * me[2];
    if (!(q > 0)) ShowMsg("Mag.moment=0");
  }
}
