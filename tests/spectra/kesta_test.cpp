// Parameter records of the peak fit and the peaks turned from reflections.
#include "spectra/kesta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/crystal_records.h"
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
    ResetCrystalRecords();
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

TEST_F(KestaRecords, WidthRecordsHoldTheCentreWidthAndItsChangePerUnit) {
  // The spectrum's widths at the ends of the interval become the width at its
  // centre (W0) and the change per unit of t (W1); the fit gives them back.
  struct Case {
    double Begin, End;  // spectrum Width0, Width1
    double W0, W1;
  };
  for (const Case c : {Case{4, 12, 8, 4}, Case{6, 6, 6, 0}, Case{9, 3, 6, -3}, Case{5, 0, 5, 0}}) {
    SCOPED_TRACE(std::to_string(c.Begin) + " to " + std::to_string(c.End));
    TSpectrum& s = *Spectra[1];
    s.Width0 = c.Begin;
    s.Width1 = c.End;
    MarkedCount = 1;
    MarkedPos[1] = 100;
    PointModels[1] = 1;
    ASSERT_TRUE(BuildPeakParameters());
    const int w0 = 2 + 6 + 1, w1 = w0 + 6;  // model 1 behind one peak
    EXPECT_DOUBLE_EQ(ParamArray[w0].Value, c.W0);
    EXPECT_DOUBLE_EQ(ParamArray[w0].Lower, std::max(1.0, c.W0 - 4));
    EXPECT_DOUBLE_EQ(ParamArray[w0].Upper, c.W0 + 4);
    EXPECT_DOUBLE_EQ(ParamArray[w1].Value, c.W1);
    EXPECT_DOUBLE_EQ(ParamArray[w1].Lower, c.W1 - 100);
    FinishKestaFit();
    EXPECT_DOUBLE_EQ(s.Width0, c.W0 - c.W1);
    EXPECT_DOUBLE_EQ(s.Width1, c.W0 + c.W1);
  }
}

TEST_F(KestaRecords, ReflectionsInsideTheIntervalBecomeSortedPeaks) {
  // Calibration 8 us, 10 m, 90 degrees: channel = 505.556 x 10 x d / 8.
  TSpectrum& s = *Spectra[1];
  s.Kind = 0;
  s.ChannelWidth = 8;
  s.FlightPath = 10;
  s.BraggAngle = 90;
  s.Delay = 0;
  s.AnalysisFirst = 100;
  s.AnalysisLast = 900;
  const double perD = 505.556 * 10 / 8;
  NPhases = 2;
  auto put = [&](int phase, std::initializer_list<double> channels) {
    int j = 0;
    for (double c : channels) Hkls[++j][phase].D = c / perD;
    Phases[phase].HklCount = j;
  };
  // Phase 1: one below the interval, one that a phase-2 line follows within a
  // channel, one at the top; phase 2: the neighbour and the lowest peak.
  put(1, {50, 400, 850});
  put(2, {400.8, 300});
  TurnHklsToPeaks();
  ASSERT_EQ(MarkedCount, 3);
  EXPECT_NEAR(MarkedPos[1], 300, 1e-6);
  EXPECT_NEAR(MarkedPos[2], 400.4, 1e-6);  // the later of the pair at their mean
  EXPECT_NEAR(MarkedPos[3], 850, 1e-6);
  EXPECT_EQ(PointModels[1], 2);
  EXPECT_EQ(PointModels[2], 2);
  EXPECT_EQ(PointModels[3], 1);
  EXPECT_EQ(StatusNote, "3 peaks formed");
}

}  // namespace
