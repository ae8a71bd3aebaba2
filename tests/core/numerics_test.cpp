// Numerical routines: error function, normal distribution, 3x3 inverse,
// interpolation, derivatives, sorts, median, peak width, rebinning, moments.
#include "core/numerics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/message_recorder.h"

namespace {

// A 1-based buffer: element 0 unused.
std::vector<double> OneBased(std::initializer_list<double> values) {
  std::vector<double> v{0.0};
  v.insert(v.end(), values);
  return v;
}

class Numerics : public ::testing::Test {
 protected:
  void SetUp() override { ResetNumerics(); }
  void TearDown() override { ResetNumerics(); }
};

}  // namespace

TEST_F(Numerics, Frac01KeepsTheFractionInZeroToOne) {
  struct Case {
    double x, expected;
  };
  for (const Case& c : {Case{2.25, 0.25}, Case{0.5, 0.5}, Case{-0.25, 0.75}, Case{-1.75, 0.25},
                        Case{3.99, 0.0}, Case{-0.01, 0.0}, Case{1.0, 0.0}})
    EXPECT_NEAR(Frac01(c.x), c.expected, 1e-12) << c.x;
}

// The series stops before a term below 1E-7 |x| and uses 2/sqrt(pi) to seven
// digits. Its error is therefore at most 1.129E-7 |x| (the first omitted term of
// an alternating series, times the constant) plus 1.49E-7 |erf x| (the constant
// is 1.67E-7 short of 2/sqrt(pi), times sum <= |erf x| / 1.128): 1.3E-7 at 0.5,
// 5.9E-7 at 3.9. Measured, the error first passes 2E-7 at 0.845 and peaks at
// 4.8E-7 near 3.84: 2E-7 over the whole range is not in this algorithm.
TEST_F(Numerics, ErfSeriesFollowsErfWithinItsStoppingRule) {
  double worst = 0.0;
  for (int i = -390; i <= 390; ++i) {
    const double x = i * 0.01;
    const double err = std::fabs(ErfSeries(x) - std::erf(x));
    EXPECT_LE(err, 1.129e-7 * std::fabs(x) + 1.49e-7 * std::fabs(std::erf(x))) << x;
    if (std::fabs(x) <= 0.5) {
      EXPECT_LT(err, 2e-7) << x;
    }
    worst = std::max(worst, err);
  }
  EXPECT_LT(worst, 5e-7);
  EXPECT_EQ(ErfSeries(3.95), 1.0);
  EXPECT_EQ(ErfSeries(-5.0), -1.0);
  EXPECT_EQ(ErfSeries(0.0), 0.0);
}

TEST_F(Numerics, NormalCdfFromTheTableAndPdfAnalytic) {
  double cdf, pdf;
  CalcNormalCdfPdf(0.0, cdf, pdf);
  EXPECT_DOUBLE_EQ(cdf, 0.5);
  EXPECT_DOUBLE_EQ(pdf, 0.3989423);
  // Between the table points the spline stays close to the true distribution.
  for (double x : {0.35, 1.0, 1.96, 2.57, 3.33}) {
    const double phi = 0.5 * std::erfc(-x / std::sqrt(2.0));
    CalcNormalCdfPdf(x, cdf, pdf);
    EXPECT_NEAR(cdf, phi, 2e-4) << x;
    EXPECT_NEAR(pdf, 0.3989423 * std::exp(-x * x / 2), 1e-9) << x;
    CalcNormalCdfPdf(-x, cdf, pdf);
    EXPECT_NEAR(cdf, 1 - phi, 2e-4) << x;
  }
  // Beyond 3.4 the last table value holds; far out the pdf underflows quietly.
  const double phi34 = 0.5 * std::erfc(-3.4 / std::sqrt(2.0));
  CalcNormalCdfPdf(50.0, cdf, pdf);
  EXPECT_NEAR(cdf, phi34, 1e-12);
  EXPECT_GE(pdf, 0.0);
  CalcNormalCdfPdf(-1e6, cdf, pdf);
  EXPECT_NEAR(cdf, 1 - phi34, 1e-12);
}

TEST_F(Numerics, Invert3x3GeneralSymmetricAndSingular) {
  // A matrix with the integer inverse [[-24, 18, 5], [20, -15, -4], [-5, 4, 1]].
  const double a[3][3] = {{1, 2, 3}, {0, 1, 4}, {5, 6, 0}};
  const double inv[3][3] = {{-24, 18, 5}, {20, -15, -4}, {-5, 4, 1}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) Matrix3[i + 1][j + 1] = a[i][j];
  bool ok = false;
  double det = 0;
  Invert3x3(ok, 0, det);
  ASSERT_TRUE(ok);
  EXPECT_DOUBLE_EQ(det, 1.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(Matrix3[i + 1][j + 1], inv[i][j], 1e-12);

  // Symmetric [[2, 1, 0], [1, 2, 1], [0, 1, 2]]: det 4, inverse [[3, -2, 1], [-2, 4, -2], [1, -2, 3]] / 4.
  const double s[3][3] = {{2, 1, 0}, {1, 2, 1}, {0, 1, 2}};
  const double sinv[3][3] = {{3, -2, 1}, {-2, 4, -2}, {1, -2, 3}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) Matrix3[i + 1][j + 1] = s[i][j];
  Invert3x3(ok, 1, det);
  ASSERT_TRUE(ok);
  EXPECT_DOUBLE_EQ(det, 4.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(Matrix3[i + 1][j + 1], sinv[i][j] / 4, 1e-12);

  // Rows 1 and 2 proportional: no inverse, the matrix stays.
  const double sing[3][3] = {{1, 2, 3}, {2, 4, 6}, {1, 0, 1}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) Matrix3[i + 1][j + 1] = sing[i][j];
  Invert3x3(ok, 0, det);
  EXPECT_FALSE(ok);
  EXPECT_EQ(det, 0.0);
  EXPECT_EQ(Matrix3[2][3], 6.0);
}

TEST_F(Numerics, InterpolateTableSplineInsideLinearAtTheEnds) {
  // y = x^2 at 0..4. Natural spline through (0,0), (1,1), (2,4), (3,9): the inner
  // second derivatives solve (2/3)M1 + M2/6 = 2, M1/6 + (2/3)M2 = 2, so M1 = M2 = 2.4
  // and the value at 1.5 is 2.4/48 * 2 + 0.5 (1 - 0.4) + 0.5 (4 - 0.4) = 2.2.
  auto asc = OneBased({0, 1, 2, 3, 4, 0, 1, 4, 9, 16});
  auto desc = OneBased({4, 3, 2, 1, 0, 16, 9, 4, 1, 0});
  double y = 0;
  for (auto* table : {&asc, &desc}) {
    ASSERT_TRUE(InterpolateTable(*table, 5, y, 1.5));
    EXPECT_NEAR(y, 2.2, 1e-12);
    InterpolateTable(*table, 5, y, 0.5);  // first interval: linear
    EXPECT_NEAR(y, 0.5, 1e-12);
    InterpolateTable(*table, 5, y, 3.5);  // last interval: linear
    EXPECT_NEAR(y, 12.5, 1e-12);
    InterpolateTable(*table, 5, y, 2.0);
    EXPECT_NEAR(y, 4.0, 1e-12);
    InterpolateTable(*table, 5, y, -3.0);  // beyond the table: its end value
    EXPECT_EQ(y, 0.0);
    InterpolateTable(*table, 5, y, 7.0);
    EXPECT_EQ(y, 16.0);
  }
  // A straight line is reproduced on unequal steps.
  auto line = OneBased({0, 0.5, 2, 2.2, 5, 1, 2, 5, 5.4, 11});
  for (double x : {0.1, 1.0, 2.1, 3.7}) {
    InterpolateTable(line, 5, y, x);
    EXPECT_NEAR(y, 1 + 2 * x, 1e-12) << x;
  }
  // A table that does not fit its buffer is refused.
  EXPECT_FALSE(InterpolateTable(asc, 6, y, 1.0));
  EXPECT_EQ(y, 0.0);
  EXPECT_FALSE(InterpolateTable(asc, 0, y, 1.0));
}

TEST_F(Numerics, LocalDerivativesOfAParabola) {
  // The five-point quadratic fit reproduces a parabola exactly; so do the
  // three-point formulas next to the ends.
  for (int i = 1; i <= 10; ++i) WorkA[i] = 0.5 * i * i - 3 * i + 1;
  double y, d1, d2;
  for (int i = 2; i <= 9; ++i) {
    LocalDerivatives(10, i, y, d1, d2);
    EXPECT_NEAR(y, 0.5 * i * i - 3 * i + 1, 1e-12) << i;
    EXPECT_NEAR(d1, i - 3.0, 1e-12) << i;
    EXPECT_NEAR(d2, 1.0, 1e-12) << i;
  }
  LocalDerivatives(10, 1, y, d1, d2);
  EXPECT_EQ(y, WorkA[1]);
  EXPECT_EQ(d1, 0.0);
  EXPECT_EQ(d2, 0.0);
  LocalDerivatives(10, 10, y, d1, d2);
  EXPECT_EQ(y, WorkA[10]);
  EXPECT_EQ(d2, 0.0);
  // A noisy point is smoothed by the five-point value: 17/35 of the spike stays.
  for (int i = 1; i <= 10; ++i) WorkA[i] = 0;
  WorkA[5] = 35;
  LocalDerivatives(10, 5, y, d1, d2);
  EXPECT_NEAR(y, 17, 1e-12);
  LocalDerivatives(10, 0, y, d1, d2);
  EXPECT_EQ(y, 0.0);
  LocalDerivatives(10, 11, y, d1, d2);
  EXPECT_EQ(y, 0.0);
}

TEST_F(Numerics, FilterBySignAndSortReals) {
  struct Case {
    int mode;
    std::vector<double> expected;
  };
  for (const Case& c : {Case{-1, {3, 0, 2}}, Case{0, {3, -1, 2, -4}}, Case{1, {-1, 0, -4}}}) {
    auto b = OneBased({3, -1, 0, 2, -4});
    int n = 5;
    FilterBySign(b, n, c.mode);
    ASSERT_EQ(n, static_cast<int>(c.expected.size())) << c.mode;
    for (int i = 0; i < n; ++i) EXPECT_EQ(b[i + 1], c.expected[i]) << c.mode;
  }
  auto b = OneBased({3, 1, 2, 5, 4});
  int n = 5;
  SortReals(b, n, 1);
  EXPECT_EQ(b, OneBased({1, 2, 3, 4, 5}));
  SortReals(b, n, -1);
  EXPECT_EQ(b, OneBased({5, 4, 3, 2, 1}));
  auto d = OneBased({1, 1, 2, 3, 3, 3, 7});
  n = 7;
  SortReals(d, n, 0);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(d[1], 1);
  EXPECT_EQ(d[2], 2);
  EXPECT_EQ(d[3], 3);
  EXPECT_EQ(d[4], 7);
  // A count beyond the buffer is cut to it.
  auto small = OneBased({2, 1});
  n = 100;
  SortReals(small, n, 1);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(small[1], 1);
}

TEST_F(Numerics, FindMinMaxInRange) {
  auto a = OneBased({4, 1, 9, 1, 9, 0});
  int pMin, pMax;
  double mn, mx;
  FindMinMaxInRange(a, 1, pMin, pMax, mn, mx, 5);
  EXPECT_EQ(pMin, 2);  // the first of the ties
  EXPECT_EQ(pMax, 3);
  EXPECT_EQ(mn, 1);
  EXPECT_EQ(mx, 9);
  FindMinMaxInRange(a, 4, pMin, pMax, mn, mx, 2);  // first beyond last
  EXPECT_EQ(pMin, 4);
  EXPECT_EQ(pMax, 4);
  EXPECT_EQ(mn, 1);
  EXPECT_EQ(mx, 1);
  FindMinMaxInRange(a, -3, pMin, pMax, mn, mx, 100);  // clipped to 1..6
  EXPECT_EQ(pMin, 6);
  EXPECT_EQ(pMax, 3);
}

TEST_F(Numerics, MedianOfEvenAndOddCounts) {
  double m = -1;
  MedianReals(OneBased({1, 5, 3, 2}), 4, m);
  EXPECT_DOUBLE_EQ(m, 2.5);
  MedianReals(OneBased({7, 1, 4}), 3, m);
  EXPECT_DOUBLE_EQ(m, 4.0);
  EXPECT_EQ(WorkB[1], 7.0);  // the sorted copy, descending
  MedianReals(OneBased({7, 1, 4}), 0, m);
  EXPECT_EQ(m, 0.0);
  MedianReals(OneBased({7, 1, 4}), 50, m);  // cut to the three values given
  EXPECT_DOUBLE_EQ(m, 4.0);
  WorkB[1] = 3;  // the median of WorkB itself
  WorkB[2] = 9;
  MedianReals(WorkB, 2, m);
  EXPECT_DOUBLE_EQ(m, 6.0);
}

TEST_F(Numerics, PeakFWHMFromHalfHeightCrossings) {
  // A triangle of height 4 on points 1..9: half height at points 3 and 7.
  auto tri = OneBased({0, 1, 2, 3, 4, 3, 2, 1, 0});
  double w = 0;
  PeakFWHM(tri, 5, w, 9);
  EXPECT_NEAR(w, 4.0, 1e-12);
  // A sampled Gaussian: 2 sqrt(2 ln 2) sigma, to the accuracy of linear crossings.
  std::vector<double> g(202, 0.0);
  for (int i = 1; i <= 201; ++i) g[i] = 100 * std::exp(-0.5 * std::pow((i - 101) / 10.0, 2));
  PeakFWHM(g, 101, w, 201);
  EXPECT_NEAR(w, 23.548, 0.05);
  // A side without a crossing gives -1, and so does a point with no height.
  auto ramp = OneBased({1, 2, 3, 4, 5});
  PeakFWHM(ramp, 5, w, 5);
  EXPECT_EQ(w, -1.0);
  PeakFWHM(OneBased({0, 0, 0}), 2, w, 3);
  EXPECT_EQ(w, -1.0);
  PeakFWHM(tri, 5, w, 5);  // the right side cut off by last
  EXPECT_EQ(w, -1.0);
}

TEST_F(Numerics, RefinePeakMaximumFindsTheCentroidAboveASlope) {
  std::vector<double> a(301, 0.0);
  for (int i = 1; i <= 300; ++i)
    a[i] = 50 + 0.2 * i + 400 * std::exp(-0.5 * std::pow((i - 150.3) / 4.0, 2));
  double centre = 0, width = 0;
  ASSERT_TRUE(RefinePeakMaximum(a, 1, 300, 147, centre, width));
  EXPECT_NEAR(centre, 150.3, 0.1);
  EXPECT_NEAR(width, 2.3548 * 4, 0.3);
  ASSERT_TRUE(RefinePeakMaximum(a, 1, 300, 185, centre, width));  // the wide ring
  EXPECT_NEAR(centre, 150.3, 0.1);
  EXPECT_FALSE(RefinePeakMaximum(a, 1, 300, 260, centre, width));  // no maximum near
  EXPECT_FALSE(RefinePeakMaximum(a, 1, 2, 1, centre, width));
}

TEST_F(Numerics, RebinArraySpreadsEveryChannelAndRefusesLongArrays) {
  for (int i = 1; i <= 100; ++i) WorkA[i] = i;
  int m = 0;
  ASSERT_TRUE(RebinArray(100, m, 2.0));
  EXPECT_EQ(m, 52);
  double sum = 0;
  for (int j = 1; j <= m; ++j) sum += WorkB[j];
  EXPECT_NEAR(sum, 5050.0, 1e-9);  // every part lands inside 1..m
  // Position 10 takes the parts with 8.5 < (i + k/1000) / 2 < 9.5 (halves round to
  // even): 999 parts of channel 17 (all but k = 0) and all of channel 18.
  EXPECT_NEAR(WorkB[10], 0.999 * 17 + 18, 1e-9);

  MessageRecorder recorder;
  WorkB[1] = 123;
  EXPECT_FALSE(RebinArray(8193, m, 2.0));
  EXPECT_EQ(m, 0);
  EXPECT_TRUE(recorder.Saw("Too long array"));
  EXPECT_FALSE(RebinArray(2000, m, 0.1));  // 20002 output points
  EXPECT_EQ(recorder.texts.size(), 2u);
  EXPECT_FALSE(RebinArray(100, m, 0.0));
  EXPECT_FALSE(RebinArray(100, m, -2.0));
  EXPECT_EQ(recorder.texts.size(), 2u);
  EXPECT_EQ(WorkB[1], 123.0);
}

TEST_F(Numerics, RegionMomentsGiveTheLineThroughTheEdges) {
  std::vector<double> a(51, 0.0);
  for (int i = 1; i <= 50; ++i) a[i] = 3 + 2 * i + (i > 5 && i < 45 ? 1000.0 : 0.0);
  double x0, slope, level;
  CalcRegionMoments(a, 1, x0, slope, level, 50, 46, 5);
  EXPECT_DOUBLE_EQ(x0, 25.5);
  EXPECT_NEAR(slope, 2.0, 1e-12);
  EXPECT_NEAR(level, 3 + 2 * 25.5, 1e-12);
  // One channel has no spread: no slope. Ranges off the array are clipped.
  CalcRegionMoments(a, 7, x0, slope, level, 7, 7, 7);
  EXPECT_EQ(slope, 0.0);
  EXPECT_EQ(x0, 7.0);
  CalcRegionMoments(a, -10, x0, slope, level, 80, 46, 5);
  EXPECT_NEAR(slope, 2.0, 1e-12);
  CalcRegionMoments(a, 60, x0, slope, level, 70, 65, 70);
  EXPECT_EQ(level, 0.0);
}
