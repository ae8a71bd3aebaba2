// Smoothers and background estimation over WorkA -> WorkB.
#include "core/smoothing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/numerics.h"
#include "core/random.h"

namespace {

class Smoothing : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetNumerics();
    ResetSmoothing();
    ResetRandom();
  }
  void TearDown() override {
    ResetNumerics();
    ResetSmoothing();
    ResetRandom();
  }

  // Fills WorkA[1..n] with truth plus Poisson-like noise; returns the truth.
  std::vector<double> Noisy(int n, double (*shape)(int, int)) {
    std::vector<double> truth(n + 1, 0.0);
    for (int i = 1; i <= n; ++i) {
      double g1, g2;
      GenerateGaussPair(g1, g2);
      truth[i] = shape(i, n);
      WorkA[i] = truth[i] + std::sqrt(truth[i]) * g1;
    }
    return truth;
  }

  static double Rms(const TWorkArray& a, const std::vector<double>& truth, int n) {
    double s = 0;
    for (int i = 1; i <= n; ++i) s += (a[i] - truth[i]) * (a[i] - truth[i]);
    return std::sqrt(s / n);
  }
  // Sum of squared second differences: what smoothing has to reduce.
  static double Roughness(const TWorkArray& a, int n) {
    double s = 0;
    for (int i = 2; i < n; ++i) s += std::pow(a[i + 1] - 2 * a[i] + a[i - 1], 2);
    return s;
  }
};

double WidePeak(int i, int n) {
  return 50 + 1000 * std::exp(-0.5 * std::pow((i - 0.45 * n) / (n / 15.0), 2));
}

double PeaksOnASlope(int i, int) {
  return 300 + 0.8 * i + 2000 * std::exp(-0.5 * std::pow((i - 80) / 3.0, 2)) +
         1200 * std::exp(-0.5 * std::pow((i - 170) / 4.0, 2));
}

double SlopeUnderPeaks(int i) { return 300 + 0.8 * i; }

}  // namespace

TEST_F(Smoothing, AdaptiveSmoothingLeavesAStraightLine) {
  const int n = 500;
  for (int i = 1; i <= n; ++i) WorkA[i] = 17.5 - 0.031 * i;
  for (double strength : {0.001, 1.0, 1000.0, 1e6}) {
    double rough = -1, fit = -1;
    SmoothAdaptive(n, false, strength, rough, fit);
    for (int i = 1; i <= n; ++i) ASSERT_NEAR(WorkB[i], WorkA[i], 1e-9) << strength << " " << i;
    EXPECT_NEAR(fit, 0.0, 1e-15);
    EXPECT_NEAR(rough, 0.0, 1e-15);
  }
}

TEST_F(Smoothing, AdaptiveSmoothingTakesTheCallersWeights) {
  // Equal weights 1 and a strong penalty: the fit tends to the least-squares line.
  const int n = 40;
  for (int i = 1; i <= n; ++i) {
    WorkA[i] = i % 2 == 0 ? 1.0 : -1.0;
    WorkB[i] = 1.0;
  }
  double rough, fit;
  SmoothAdaptive(n, true, 1e10, rough, fit);
  // Least-squares line through +-1 alternating from -1 at odd points: slope
  // 12 * sum((i - 20.5) y_i) / (n (n^2 - 1)) = 12 * 20 / 63960, level 0 at 20.5.
  const double slope = 12.0 * 20 / (40.0 * (1600 - 1));
  for (int i = 1; i <= n; ++i) EXPECT_NEAR(WorkB[i], slope * (i - 20.5), 1e-6) << i;
}

TEST_F(Smoothing, SmoothToTargetLandsInTheTargetBand) {
  for (int n : {180, 1000}) {
    for (double target : {0.5, 2.0}) {
      SetUp();
      const std::vector<double> truth = Noisy(n, WidePeak);
      const TWorkArray data = WorkA;
      bool failed = true;
      SmoothToTarget(n, failed, target, 1.0);
      ASSERT_FALSE(failed);
      for (int i = 1; i <= n; ++i) ASSERT_EQ(WorkA[i], data[i]);  // the data are given back
      // The fit figure is measured on the data scaled to a maximum of 1000.
      double top = 0;
      for (int i = 1; i <= n; ++i) top = std::max(top, data[i]);
      const double scale = 1000 / top;
      double fit = 0;
      for (int i = 1; i <= n; ++i)
        fit += std::pow((WorkB[i] - data[i]) * scale, 2) / std::max(std::fabs(data[i] * scale), 1.0);
      fit /= n;
      EXPECT_GE(fit, 0.25 * target * 0.999) << n << " " << target;
      EXPECT_LE(fit, 0.875 * target * 1.001) << n << " " << target;
      EXPECT_LT(Roughness(WorkB, n), 0.2 * Roughness(data, n)) << n << " " << target;
      EXPECT_GT(SmoothStrength, 0.0);
      if (target == 0.5) {
        EXPECT_LT(Rms(WorkB, truth, n), 0.8 * Rms(data, truth, n)) << n;
      }
    }
  }
}

TEST_F(Smoothing, SmoothToTargetMixesWithTheData) {
  const int n = 300;
  Noisy(n, WidePeak);
  const TWorkArray data = WorkA;
  bool failed;
  SmoothToTarget(n, failed, 0.5, 1.0);
  const TWorkArray smooth = WorkB;
  SmoothToTarget(n, failed, 0.5, 0.25);
  for (int i = 1; i <= n; ++i) EXPECT_NEAR(WorkB[i], 0.25 * smooth[i] + 0.75 * data[i], 1e-9);
  SmoothToTarget(n, failed, 0.5, 3.0);  // more than 1 counts as 1
  for (int i = 1; i <= n; ++i) EXPECT_NEAR(WorkB[i], smooth[i], 1e-9);
}

TEST_F(Smoothing, SmoothToTargetFallsBackToTheNearestStrength) {
  // No strength can give a fit figure this small (or this large): the one that
  // comes nearest is used instead of an unset choice.
  const int n = 200;
  Noisy(n, WidePeak);
  bool failed;
  SmoothToTarget(n, failed, 1e-12, 1.0);
  EXPECT_FALSE(failed);
  EXPECT_DOUBLE_EQ(SmoothStrength, 1000.0 / (1 << 20));  // the weakest of the first round
  SmoothToTarget(n, failed, 1e12, 1.0);
  EXPECT_FALSE(failed);
  EXPECT_DOUBLE_EQ(SmoothStrength, 1000.0);  // the strongest
  for (int i = 1; i <= n; ++i) ASSERT_TRUE(std::isfinite(WorkB[i]));
}

TEST_F(Smoothing, SmoothToTargetRefusesUnusableRegions) {
  struct Case {
    const char* what;
    std::vector<double> values;
  };
  const std::vector<Case> cases = {
      {"maximum on the first point", {9, 5, 4, 3, 2, 1, 1, 1}},
      {"maximum on the last point", {1, 1, 2, 3, 4, 5, 6, 9}},
      {"flat", {4, 4, 4, 4, 4, 4, 4, 4}},
      {"straight line", {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.values.size());
    for (int i = 1; i <= n; ++i) WorkA[i] = c.values[i - 1];
    bool failed = false;
    SmoothToTarget(n, failed, 2.0, 1.0);
    EXPECT_TRUE(failed) << c.what;
    for (int i = 1; i <= n; ++i) EXPECT_EQ(WorkB[i], WorkA[i]) << c.what;
  }
  bool failed = false;
  SmoothToTarget(0, failed, 2.0, 1.0);
  EXPECT_TRUE(failed);
  failed = false;
  SmoothToTarget(WorkLength + 1, failed, 2.0, 1.0);
  EXPECT_TRUE(failed);
}

TEST_F(Smoothing, BackgroundStaysBelowTheDataAndFollowsTheSlope) {
  const int n = 256;
  // A straight line is its own background, to the end points (a few per mille
  // lost there, where the penalty on its slope has only one side), and so it is
  // for the unclipped smoother.
  for (double strength : {0.05, -0.05, -1e-3}) {
    for (int i = 1; i <= n; ++i) WorkA[i] = SlopeUnderPeaks(i);
    if (strength == 0.05)
      EstimateBackground(n, 7);
    else
      SmoothRegularized(n, 7, 0.5, 0.5, strength);
    for (int i = 1; i <= n; ++i)
      ASSERT_NEAR(WorkB[i], WorkA[i], 3e-3 * WorkA[i]) << strength << " " << i;
  }
  // Without noise the background is the line under the peaks.
  for (int i = 1; i <= n; ++i) WorkA[i] = PeaksOnASlope(i, n);
  EstimateBackground(n, 7);
  EXPECT_GT(BackgroundStrength, 0.0);
  for (int i = 1; i <= n; ++i) {
    ASSERT_LE(WorkB[i], WorkA[i]) << i;
    EXPECT_NEAR(WorkB[i], SlopeUnderPeaks(i), 0.03 * SlopeUnderPeaks(i)) << i;
  }
  // With counting noise it follows the lower edge of the noise, a few sigma at most.
  const std::vector<double> truth = Noisy(n, PeaksOnASlope);
  EstimateBackground(n, 7);
  for (int i = 1; i <= n; ++i) {
    ASSERT_LE(WorkB[i], WorkA[i]) << i;
    const double sigma = std::sqrt(SlopeUnderPeaks(i));
    EXPECT_NEAR(WorkB[i], SlopeUnderPeaks(i), 4 * sigma) << i;
  }
}

// Isolated Gaussian peaks on known backgrounds: the background under the peak
// centre must stay near the true one. Without noise the allowance is a share
// of the peak height; on a convex background the bridge under the peak is a
// chord, which lies above the curve by about curvature * gap^2 / 8 (here
// 1000 e^(-43/30) / 900 * 22^2 / 8 ~ 16 counts, 5 % of the peak), so that
// case gets 7 %. With counting noise the result is pinned below the data, at
// the lower edge of the noise band: 3 sigma of the background on top.
TEST_F(Smoothing, BackgroundUnderIsolatedPeaks) {
  struct Case {
    const char* what;
    int n;
    double fwhm, height;
    double (*background)(double x, int n);
    bool noise;
    double share;  // allowed error at the centre, times the height
  };
  const std::vector<Case> cases = {
      {"flat 100, width 8 in 85", 85, 8, 300, [](double, int) { return 100.0; }, false, 0.03},
      {"flat 10, width 8 in 85", 85, 8, 300, [](double, int) { return 10.0; }, false, 0.03},
      {"flat 1000, width 8 in 85", 85, 8, 300, [](double, int) { return 1000.0; }, false, 0.06},
      {"width 5 in 40", 40, 5, 300, [](double, int) { return 100.0; }, false, 0.03},
      {"30 % on 1E6", 85, 8, 3e5, [](double, int) { return 1e6; }, false, 0.06},
      {"width 30 in 1000", 1000, 30, 300, [](double, int) { return 100.0; }, false, 0.01},
      {"slope", 85, 8, 300, [](double x, int) { return 100 + 3 * x; }, false, 0.03},
      {"falling slope, wide peak", 200, 20, 2000, [](double x, int) { return 500 - 2 * x; }, false, 0.04},
      {"exponential", 85, 8, 300, [](double x, int) { return 50 + 1000 * std::exp(-x / 30); }, false, 0.07},
      {"concave", 85, 8, 300, [](double x, int n) { return 200 + 100 * std::sin(M_PI * x / n); }, false, 0.03},
      {"flat 100, noise", 85, 8, 300, [](double, int) { return 100.0; }, true, 0.05},
      {"flat 1000, noise", 85, 8, 300, [](double, int) { return 1000.0; }, true, 0.05},
      {"slope, noise", 85, 8, 300, [](double x, int) { return 100 + 3 * x; }, true, 0.05},
      {"width 5 in 40, noise", 40, 5, 300, [](double, int) { return 100.0; }, true, 0.05},
      {"30 % on 1E6, noise", 85, 8, 3e5, [](double, int) { return 1e6; }, true, 0.06},
  };
  for (const Case& c : cases) {
    SetUp();
    const double centre = (c.n + 1) / 2.0 + 0.3;
    std::vector<double> truth(c.n + 1);
    for (int i = 1; i <= c.n; ++i) {
      truth[i] = c.background(i, c.n);
      const double u = (i - centre) / c.fwhm;
      double y = truth[i] + c.height * std::exp(-4 * std::log(2.0) * u * u);
      if (c.noise) {
        double g1, g2;
        GenerateGaussPair(g1, g2);
        y += std::sqrt(y) * g1;
      }
      WorkA[i] = y;
    }
    EstimateBackground(c.n, 7);
    const int top = static_cast<int>(std::lround(centre));
    const double allowed = c.share * c.height + (c.noise ? 3 * std::sqrt(truth[top]) : 0.0);
    EXPECT_NEAR(WorkB[top], truth[top], allowed) << c.what;
    // Away from the peak it follows the background's slow changes.
    for (int i = 1; i <= c.n; ++i) {
      ASSERT_LE(WorkB[i], WorkA[i]) << c.what << " " << i;
      if (std::fabs(i - centre) > 2 * c.fwhm) {
        EXPECT_NEAR(WorkB[i], truth[i], allowed) << c.what << " " << i;
      }
    }
  }
}

TEST_F(Smoothing, RegularizedWithoutClipReducesTheScatter) {
  const int n = 400;
  const std::vector<double> truth = Noisy(n, [](int i, int) { return 400.0 + 0.5 * i; });
  const TWorkArray data = WorkA;
  SmoothRegularized(n, 3, 0.5, 0.5, -0.01);
  EXPECT_FALSE(SmoothClip);
  EXPECT_LT(Rms(WorkB, truth, n), 0.5 * Rms(data, truth, n));
  for (int i = 1; i <= n; ++i) ASSERT_EQ(WorkA[i], data[i]);
  EXPECT_GT(SmoothFitTerm, 0.0);
  EXPECT_GT(SmoothnessTerm, 0.0);
  // Fewer than five points are copied.
  SmoothRegularized(4, 3, 0.5, 0.5, 0.01);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(WorkB[i], WorkA[i]);
}

TEST_F(Smoothing, MeasureSmoothnessByHand) {
  // A = 0, 4, 0, 9 and B = 1, 1, 1, 1: fit = (1 + 9/4 + 1 + 64/9) / 4;
  // B is flat, so rough = 0; then B = 0, 2, 0, 0: c = -4 at 2 (m = 2), 2 at 3 (m = 1).
  const double a[] = {0, 4, 0, 9};
  for (int i = 1; i <= 4; ++i) {
    WorkA[i] = a[i - 1];
    WorkB[i] = 1;
  }
  double fit, rough;
  MeasureSmoothness(4, fit, rough);
  EXPECT_NEAR(fit, (1 + 9.0 / 4 + 1 + 64.0 / 9) / 4, 1e-12);
  EXPECT_EQ(rough, 0.0);
  WorkB[1] = 0;
  WorkB[2] = 2;
  WorkB[3] = 0;
  WorkB[4] = 0;
  MeasureSmoothness(4, fit, rough);
  EXPECT_NEAR(rough, 16.0 / 5 + 4.0 / 2, 1e-12);
}
