// The estimation study of the Test menu and the angle calculator. The figures of the
// first pass were worked out independently from the generator's recurrence (seeds
// 12345 and 67890): mean of the 100 draws x 2 = 102.894, largest 99.7178.
#include "core/random_estimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/random.h"

namespace {

TEST(RandomEstimation, FirstUniformPassOfAFreshRun) {
  ResetRandom();
  TEstimationSettings settings;
  const TEstimationPass pass = RunEstimationPass(settings);
  ASSERT_EQ(pass.Lines.size(), 9u);
  EXPECT_EQ(pass.Lines[0], "Average estimate of b =   102.89");
  EXPECT_EQ(pass.Lines[1], "Max estimate     =    99.72");
  EXPECT_EQ(pass.Lines[2], "UnBias Max estim.=   100.71");
  EXPECT_EQ(pass.Lines[3], "Sigma =    28.87");
  EXPECT_EQ(pass.Lines[4], "Confidence interval =      52%");
  EXPECT_EQ(pass.Lines[6], "Mean criterion =   0.050 < 0.100");
  EXPECT_EQ(pass.Lines[8], "Upper mean =      0.100");
  EXPECT_EQ(pass.SigmaPixels, 29);
  // The histogram holds every draw that rounds into 1..100.
  int total = 0, largest = 0;
  for (int k = 1; k <= 100; ++k) {
    total += IoBlock32[k];
    largest = std::max(largest, static_cast<int>(IoBlock32[k]));
  }
  EXPECT_GE(total, 98);
  EXPECT_EQ(pass.HistogramMax, largest);
  EXPECT_EQ(pass.Lines[5], "Sample max= " + std::to_string(largest));
  // Mean tests: sum sqrt(12) (x - q/2) / q over n, from the sample itself.
  double t1 = 0, t2 = 0;
  for (int i = 1; i <= 100; ++i) {
    t1 += std::sqrt(12.0) * (NumBuf[i] - 50) / 100;
    t2 += std::sqrt(12.0) * (NumBuf[i] - 12.5) / 25;
  }
  EXPECT_EQ(pass.Lines[7], "Mean 1,2 tests =" + FormatReal(8, 3, t1 / 100) + "," + FormatReal(8, 3, t2 / 100));
  EXPECT_NEAR(t1 / 100, 0.0501, 1e-3);
}

TEST(RandomEstimation, NormalPass) {
  ResetRandom();
  TEstimationSettings settings;
  settings.Choice = 2;
  settings.N = 400;
  const TEstimationPass pass = RunEstimationPass(settings);
  EXPECT_EQ(pass.Lines[0].substr(0, 22), "Average estimate of a ");
  EXPECT_EQ(pass.Lines[1], "Parameter s fixed (not estimated)");
  EXPECT_EQ(pass.Lines[2], " ");
  EXPECT_EQ(pass.Lines[3], "Sigma =    20.00");
  EXPECT_EQ(pass.Lines[8], "Upper chi2 =      1.071");  // sqrt(2/400) + 1
  double mean = 0;
  for (int i = 1; i <= 400; ++i) {
    EXPECT_GE(NumBuf[i], 0);
    EXPECT_LE(NumBuf[i], 100);
    mean += NumBuf[i] / 400;
  }
  EXPECT_NEAR(mean, 50, 3.5);  // 4 sigma / sqrt(n)
  EXPECT_EQ(pass.Lines[0], "Average estimate of a = " + FormatReal(8, 2, mean));
}

TEST(RandomEstimation, AnswersAreKeptWithinBounds) {
  struct Case {
    double N, Q1, Q2;
    int ExpectN;
    double ExpectQ1, ExpectQ2;
    std::vector<std::string> Messages;
  };
  const Case cases[] = {
      {3, 100, 25, 5, 100, 25, {"Error, n should be > 4"}},
      {20000, 100, 25, 16384, 100, 25, {"The maximum admissible n = 16384"}},
      {-1e300, 100, 25, 5, 100, 25, {"Error, n should be > 4"}},
      {50.4, 80, 0, 50, 80, 25, {"Error, a tested quantity should not be 0"}},
      {50, 0, 30, 50, 100, 30, {"Error, a tested quantity should not be 0"}},
      {16384, 60, 40, 16384, 60, 40, {}},
  };
  for (const Case& c : cases) {
    TEstimationSettings s;
    EXPECT_EQ(TakeEstimationAnswers(s, c.N, c.Q1, c.Q2, 2), c.Messages) << c.N;
    EXPECT_EQ(s.N, c.ExpectN);
    EXPECT_EQ(s.Q1, c.ExpectQ1);
    EXPECT_EQ(s.Q2, c.ExpectQ2);
    EXPECT_EQ(s.Choice, 2);
    EXPECT_EQ(s.Try, 2);
  }
}

// No draw can reach the histogram when every value is cut to 0: the pass still ends.
TEST(RandomEstimation, ZeroTestedQuantityNeverDivides) {
  ResetRandom();
  TEstimationSettings s;
  s.Q1 = 0;
  s.N = 5;
  const TEstimationPass pass = RunEstimationPass(s);
  EXPECT_EQ(pass.Lines[7].substr(0, 24), "Mean 1,2 tests =   0.000");
  EXPECT_EQ(pass.Lines[7].find("nan"), std::string::npos);
}

TEST(AngleCalculator, Lines) {
  EXPECT_EQ(AngleCalculatorLines(1, 0.5), std::vector<std::string>{"   60.00"});
  EXPECT_EQ(AngleCalculatorLines(3, 1.0), std::vector<std::string>{"   45.00"});
  EXPECT_EQ(AngleCalculatorLines(1, 2.0), std::vector<std::string>{"    0.00"});  // clamped to 1
  EXPECT_EQ(AngleCalculatorLines(2, 0.5), std::vector<std::string>{"   30.00"});
  // Below zero the arc sine is taken in the third quadrant; -3 becomes -1: 270 degrees.
  EXPECT_EQ(AngleCalculatorLines(2, -3.0), std::vector<std::string>{"  270.00"});
  EXPECT_TRUE(AngleCalculatorLines(4, 0.5).empty());
}

}  // namespace
