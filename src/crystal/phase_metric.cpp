#include "crystal/phase_metric.h"

#include <cmath>

#include "core/analysis_state.h"
#include "core/common.h"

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

void CalcPhaseReciprocalCell(int k) {
  if (k < 1 || k > MaxPhases) return;
  LATTICE& p = Phases[k];
  const double as = p.ReciprocalCell[1], bs = p.ReciprocalCell[2], cs = p.ReciprocalCell[3];
  // 90 degrees divided by 57.29578 leaves a cosine of about 1e-8; such a term is no term.
  auto cross = [](double twoProduct, double angle) {
    const double c = std::cos(angle / DegPerRad);
    return std::fabs(c) < 1.0E-7 ? 0.0 : twoProduct * c;
  };
  p.MetricTerms[1] = as * as;
  p.MetricTerms[2] = bs * bs;
  p.MetricTerms[3] = cs * cs;
  p.MetricTerms[4] = cross(2 * as * bs, p.ReciprocalCell[6]);
  p.MetricTerms[5] = cross(2 * as * cs, p.ReciprocalCell[5]);
  p.MetricTerms[6] = cross(2 * bs * cs, p.ReciprocalCell[4]);
  p.MetricCopy = p.MetricTerms;

  if (MainMode == 0 && PhaseMagnetic[k] == 1) {
    const auto& m = p.MetricTerms;
    const auto& e = p.MomentDirection;
    const double q = m[1] * e[1] * e[1] + m[2] * e[2] * e[2] + m[3] * e[3] * e[3] + m[4] * e[1] * e[2] +
                     m[5] * e[1] * e[3] + m[6] * e[2] * e[3];
    if (!(q > 0)) ShowMsg("Mag.moment=0");
  }
}
