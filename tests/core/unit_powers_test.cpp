#include "core/unit_powers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// Powers by products against a sine and cosine of each angle in extended precision,
// over counts far past the restart interval and angles that are not fractions of a
// turn. The bound is what the plain sin(2 pi m t) in double itself may be off by: the
// angle rounded to double, plus a few units of the last place.
TEST(UnitPowers, AgreeWithTheDirectSineAndCosine) {
  for (const double t : {0.0, 0.5, 0.137, -0.4191, 0.99993, 1.7320508}) {
    const int count = 200;
    std::vector<double> c(2 * count), s(2 * count);
    UnitPowers(t, count, c.data(), s.data(), 2);
    for (int m = 0; m < count; ++m) {
      const long double angle = 2 * 3.14159265358979323846264338327950288L * m * t;
      const double bound = 1e-14 + 4e-16 * std::fabs(static_cast<double>(angle));
      EXPECT_NEAR(c[2 * m], static_cast<double>(std::cos(angle)), bound) << t << " " << m;
      EXPECT_NEAR(s[2 * m], static_cast<double>(std::sin(angle)), bound) << t << " " << m;
    }
  }
}
