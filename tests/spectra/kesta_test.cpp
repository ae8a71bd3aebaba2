// Parameter records of the peak fit and the peaks turned from reflections.
#include "spectra/kesta.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/analysis_state.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/spectrum.h"
#include "support/message_recorder.h"

namespace {

class KestaRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAnalysisState();
    ResetParamLayoutState();
    ResetPeakSearchState();
    CreateSpectra(".");
    CreateFitObj();
    CurSpectrum = 1;
    TSpectrum& s = *Spectra[1];
    s.First = s.AnalysisFirst = 1;
    s.Last = s.AnalysisLast = 200;
    s.BackgroundMode = 0;
    IntervalFirst = 1, IntervalLast = 200, IntervalLength = 200;
  }
  void TearDown() override {
    FreeFitObj();
    FreeSpectra();
    ResetParamLayoutState();
    ResetPeakSearchState();
    ResetAnalysisState();
  }
  MessageRecorder messages;
};

TEST_F(KestaRecords, CloseWeakPeaksMayOnlyMoveApart) {
  // Empty channels: amplitudes start at 10, r = 2 / sqrt(20) = 0.447, 2r > 0.5.
  MarkedCount = 4;
  MarkedPos[1] = 50.5, MarkedPos[2] = 50.0, MarkedPos[3] = 50.0, MarkedPos[4] = 250;  // unsorted, duplicate, outside
  for (int k = 1; k <= 4; ++k) PointModels[k] = 1;
  ASSERT_TRUE(BuildPeakParameters());
  ASSERT_EQ(MarkedCount, 2);
  EXPECT_EQ(FitObj->NPar, 2 * 2 + 18);
  EXPECT_DOUBLE_EQ(ParamArray[9].Value, 50.0);
  EXPECT_DOUBLE_EQ(ParamArray[9].Upper, 50.0);
  EXPECT_DOUBLE_EQ(ParamArray[9].Lower, 45.0);
  EXPECT_DOUBLE_EQ(ParamArray[10].Lower, 50.5);
  EXPECT_DOUBLE_EQ(ParamArray[10].Upper, 55.5);
  // Amplitude 10 with lower bound sqrt(10) / 2.
  EXPECT_DOUBLE_EQ(ParamArray[7].Lower, std::sqrt(10.0) / 2);
  // Model 2 unused: its widths fixed at 0.
  EXPECT_EQ(ParamArray[2 * 2 + 6 + 2].Lower, ParamArray[2 * 2 + 6 + 2].Upper);
}

TEST_F(KestaRecords, LooserNeighboursShareTheGap) {
  // Amplitudes 10: r = 0.447; gap 4 < 2 ModelDeltaPos, so the bounds overlap.
  MarkedCount = 2;
  MarkedPos[1] = 100, MarkedPos[2] = 104;
  PointModels[1] = PointModels[2] = 1;
  ASSERT_TRUE(BuildPeakParameters());
  const double r = 2 / std::sqrt(20.0);
  EXPECT_NEAR(ParamArray[9].Upper, 102 - r, 1e-12);
  EXPECT_NEAR(ParamArray[10].Lower, 102 + r, 1e-12);
}

}  // namespace
