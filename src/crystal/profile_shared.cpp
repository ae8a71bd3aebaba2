/*
 * Shares the last computed model parts, the drawing spectrum and channel, and computes a channel's
 * background from six fit records: Legendre terms of t, or in BackgroundMode 1 a constant plus the
 * table shape of PeakModels[0] whose height, centre and width drift with t, writing each record's
 * derivative and ModelParts[0].
 */
#include "crystal/profile_shared.h"

#include <algorithm>

#include "core/least_squares.h"
#include "core/peak_model.h"

std::array<double, ModelPartCount> ModelParts{};
int ModelSpectrum = 1;
double ModelChannel = 0.0;

void CalcBackground(int base, double& B, double t, double channel) {
  B = 0.0;
  TParameter* fit = FitObj.get();
  // Records base + 4 .. base + 9 must exist: base -3 reads records 1..6; otherwise B stays 0.
  if (!fit || base + 4 < 1 || base + 9 > fit->ParCapacity()) {
    ModelParts[0] = 0.0;
    return;
  }
  PARREC* p = fit->Params.data();
  p[base + 4].Deriv = 1.0;
  if (BackgroundMode == 1) {
    // The real background: a measured shape whose height and width may drift
    // quadratically and linearly across the interval.
    const double wb = std::max(p[base + 8].Value + p[base + 9].Value * t, 1.0);
    const double zb = (channel - p[base + 7].Value) / wb;
    const double ab = p[base + 5].Value + p[base + 6].Value * t * t;
    // The table read smoothly and ended smoothly, as the peaks are.
    double g = 0.0, g1 = 0.0, g2 = 0.0, g3 = 0.0;
    if (const TPeakModel* m = PeakModels[0].get()) {
      m->SmoothTableValue(zb, g, g1, g2);
      TaperToReach(zb, m->HalfRange, g, g1, g2, g3);
    }
    p[base + 5].Deriv = g;
    p[base + 6].Deriv = g * t * t;
    // Chain rule through zb: the centre gives -ab g1 / wb, the width adds a factor zb, its drift a
    // further t.
    p[base + 7].Deriv = -ab * g1 / wb;
    p[base + 8].Deriv = p[base + 7].Deriv * zb;
    p[base + 9].Deriv = p[base + 8].Deriv * t;
    B = ab * g + p[base + 4].Value;
  } else {
    const double t2 = t * t;
    // Legendre polynomials P2..P5 of t: at t = 1 each is 1; at t = 0, l2 = -0.5, l4 = 0.375, l3 =
    // l5 = 0.
    const double l2 = 1.5 * t2 - 0.5, l3 = (2.5 * t2 - 1.5) * t, l4 = ((35 * t2 - 30) * t2 + 3) / 8,
                 l5 = ((63 * t2 - 70) * t2 + 15) * t / 8;
    p[base + 5].Deriv = t;
    p[base + 6].Deriv = l2;
    p[base + 7].Deriv = l3;
    p[base + 8].Deriv = l4;
    p[base + 9].Deriv = l5;
    B = p[base + 4].Value + p[base + 5].Value * t + p[base + 6].Value * l2 + p[base + 7].Value * l3 +
        p[base + 8].Value * l4 + p[base + 9].Value * l5;
  }
  ModelParts[0] = B;
}

void ResetProfileSharedState() {
  ModelParts.fill(0.0);
  ModelSpectrum = 1;
  ModelChannel = 0.0;
}
