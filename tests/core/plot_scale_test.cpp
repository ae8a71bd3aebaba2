#include "core/plot_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct RowCase {
  int scale;
  double trim, min, max, v;
  int row;
};

// Rows worked out by hand from row = round(275 - 272 f).
TEST(AxisValueToPixel, RowsOfTheFourScales) {
  const RowCase cases[] = {
      // linear 0..100
      {ScaleLinear, 0.5, 0, 100, 0, 275},
      {ScaleLinear, 0.5, 0, 100, 50, 139},
      {ScaleLinear, 0.5, 0, 100, 100, 3},
      {ScaleLinear, 0.5, 0, 100, 150, -133},
      {ScaleLinear, 0.5, 0, 100, -50, 411},
      // square root: f = sqrt(|t| / span)
      {ScaleSqrt, 0.5, 0, 100, 25, 139},   // sqrt(.25) = .5
      {ScaleSqrt, 0.5, 0, 100, 100, 3},
      {ScaleSqrt, 0.5, 0, 100, -25, 139},  // mirrored
      {ScaleSqrt, 0.5, 0, 100, 400, -269}, // f = 2
      // log: f = ln(max(t,1)) / ln(span+1), span 99
      {ScaleLog, 0.5, 0, 99, 9, 145},      // 275 - 272*0.47712 = 145.2
      {ScaleLog, 0.5, 0, 99, 99, 4},       // 275 - 272*0.99782 = 3.59
      {ScaleLog, 0.5, 0, 99, 0.5, 275},    // below min + 1
      {ScaleLog, 0.5, 10, 109, 10.9, 275},
      // trimmed at half the range
      {ScaleTrimmed, 0.5, 0, 100, 25, 139},
      {ScaleTrimmed, 0.5, 0, 100, 50, 3},
      {ScaleTrimmed, 0.5, 0, 100, 80, 3},
      {ScaleTrimmed, 0.5, 0, 100, 1e9, 3},
      {ScaleTrimmed, 0.25, 0, 100, 12.5, 139},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AxisValueToPixelFor(c.scale, c.trim, c.min, c.max, c.v), c.row)
        << "scale " << c.scale << " v " << c.v;
}

TEST(AxisValueToPixel, FlatCurveSitsOnTheBottomRow) {
  for (int scale = 1; scale <= 4; ++scale)
    EXPECT_EQ(AxisValueToPixelFor(scale, 0.5, 42, 42, 42), 275) << scale;
}

TEST(AxisValueToPixel, NeverOverflowsOrDividesByZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (int scale = 1; scale <= 4; ++scale) {
    EXPECT_EQ(AxisValueToPixelFor(scale, 0.5, 0, 100, nan), 275);
    EXPECT_LE(AxisValueToPixelFor(scale, 0.5, 0, 100, 1e300), 3);
    EXPECT_GE(AxisValueToPixelFor(scale, 0.5, 0, 100, 1e300), -1000000);
    EXPECT_LE(AxisValueToPixelFor(scale, 0.5, 0, 100, inf), 3);
    if (scale != ScaleSqrt) {  // the square root mirrors negative values
      EXPECT_GE(AxisValueToPixelFor(scale, 0.5, 0, 100, -1e300), 275);
    }
    EXPECT_LE(AxisValueToPixelFor(scale, 0.5, 0, 100, -1e300), 1000000);
  }
  // A zero trim coefficient: above the minimum on top, the minimum on the bottom.
  EXPECT_EQ(AxisValueToPixelFor(ScaleTrimmed, 0.0, 0, 100, 30), 3);
  EXPECT_EQ(AxisValueToPixelFor(ScaleTrimmed, 0.0, 0, 100, 0), 275);
  EXPECT_GT(AxisValueToPixelFor(ScaleTrimmed, 0.0, 0, 100, -1), 275);
}

TEST(ChannelToPixel, FollowsTheGraphFormula) {
  // 2 + round((c - first + 1) * 512 / length)
  EXPECT_EQ(ChannelToPixel(1, 1, 1024), 2);        // 0.5 rounds to even 0
  EXPECT_EQ(ChannelToPixel(3, 1, 1024), 4);        // 1.5 rounds to 2
  EXPECT_EQ(ChannelToPixel(512, 1, 1024), 258);
  EXPECT_EQ(ChannelToPixel(1024, 1, 1024), 514);
  EXPECT_EQ(ChannelToPixel(100, 100, 256), 4);
  EXPECT_EQ(ChannelToPixel(355, 100, 256), 514);
  EXPECT_EQ(ChannelToPixel(50, 1, 0), 2 + 25600);  // a zero length counts as 1
}

struct IntervalCase {
  int first, last, length, rangeFirst, rangeLast;
  int wantFirst, wantLast;
};

TEST(FitIntervalIntoRange, KeepsTheLengthWhereTheRangeAllows) {
  const IntervalCase cases[] = {
      {101, 200, 100, 1, 1000, 101, 200},   // inside: unchanged
      {951, 1050, 100, 1, 1000, 901, 1000}, // past the end: exactly 100 channels
      {-49, 50, 100, 1, 1000, 1, 100},      // before the start
      {1, 2000, 2000, 1, 1000, 1, 1000},    // longer than the range
      {951, 1050, 100, 960, 1000, 960, 1000},
  };
  for (const auto& c : cases) {
    int first = c.first, last = c.last;
    FitIntervalIntoRange(first, last, c.length, c.rangeFirst, c.rangeLast);
    EXPECT_EQ(first, c.wantFirst) << c.first;
    EXPECT_EQ(last, c.wantLast) << c.first;
  }
}

}  // namespace
