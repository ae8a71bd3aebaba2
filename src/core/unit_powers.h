#pragma once
// Powers of a unit complex number: exp(2 pi i m t) for m = 0, 1, 2, ... Lattice sums
// need the same angle at every index along an axis, and a product of two numbers
// is far cheaper than a sine and a cosine.
#include <cmath>

#include "core/math_helpers.h"

// Every UnitPowerRestart-th power is taken from a sine and cosine of its own, so that
// the rounding of the products never builds up over more than that many steps
// (relative error below about 1e-15 for any count).
inline constexpr int UnitPowerRestart = 16;

// c[m] + i s[m] := exp(2 pi i m t) for m = 0..count-1; entry m is written at c[m * step]
// and s[m * step].
inline void UnitPowers(double t, int count, double* c, double* s, int step = 1) {
  if (count <= 0) return;
  const double c1 = std::cos(TwoPi * t), s1 = std::sin(TwoPi * t);
  double pc = 1, ps = 0;
  for (int m = 0; m < count; ++m) {
    if (m % UnitPowerRestart == 0) {
      pc = std::cos(TwoPi * m * t);
      ps = std::sin(TwoPi * m * t);
    }
    c[m * step] = pc;
    s[m * step] = ps;
    const double nc = pc * c1 - ps * s1;
    ps = pc * s1 + ps * c1;
    pc = nc;
  }
}
