// The listing of a peak fit: a fitted three-peak set built here, its lines
// worked out by hand, the empty and symmetric-pairs layouts, and saving.
#include "spectra/kesta_results.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/exchange.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/peak_search.h"
#include "core/spectrum.h"
#include "crystal/peak_functions.h"
#include "spectra/kesta.h"
#include "spectra/tirsal.h"
#include "support/message_recorder.h"
#include "support/protocol_lines.h"

namespace {

// Each test starts from reset analysis, layout and peak-search state and a fresh fit object. The
// interval, iteration count, controls and chi values set here are exactly what the Head lines
// expect, so changing one means changing Head too.
class KestaResults : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAnalysisState();
    ResetParamLayoutState();
    ResetPeakSearchState();
    CreateFitObj();
    IntervalFirst = 101;
    IntervalLast = 300;
    TotalIterations = 12;
    FitObj->Control.Step = 0.98;
    FitObj->Control.Damp = 0.02;
    FitObj->Control.Delta = 5.5;
    FitObj->Control.Beta = 0.25;
    FitObj->Chi2PerDf = 1.234;
    FitObj->ChiPlus = 0.5;
  }
  // ProtocolFile is closed and nulled before the fit object is freed, so a file opened by the
  // saving test never reaches the next test.
  void TearDown() override {
    if (ProtocolFile) std::fclose(ProtocolFile);
    ProtocolFile = nullptr;
    FreeFitObj();
    ResetParamLayoutState();
    ResetPeakSearchState();
    ResetAnalysisState();
  }
  // Only the value and error change; the record's bounds and name are left as they were.
  static void Set(int k, double value, double error) {
    ParamArray[k].Value = value;
    ParamArray[k].Error = error;
  }
  // Three peaks, the second of model 2: records 7..9 amplitudes, 10..12
  // positions, 13..18 W0 and 19..24 W1 of models 1..6.
  static void ThreePeaks() {
    MarkedCount = 3;
    PointModels[1] = 1, PointModels[2] = 2, PointModels[3] = 1;
    // Records 1 and 2 are background; records 3..6 stay zero and list as Bck_3..Bck_6 = 0.
    Set(1, 150.4, 2.6);
    Set(2, -1.7, 0.04);
    Set(7, 1000, 20);
    Set(8, 2500.2, 30.4);
    Set(9, -300, 10);
    Set(10, 120.256, 0.031);
    Set(11, 200.5, 0.126);
    Set(12, 290.7, 1.5);
    // W0 of model 1 (record 13) is 4 and of model 2 (record 14) is 6. Peaks 1 and 3 use model 1,
    // so their areas multiply by 4; peak 2 multiplies by 6.
    Set(13, 4.0, 0.1);
    Set(14, 6.0, 0.2);
    Set(19, 0.0123, 0.001);
    Set(20, -0.5, 0.05);
  }
};

// Chi2PerDf 1.234 prints as 1.23 and ChiPlus 0.5 as 0.50; step 0.98 keeps four decimals.
const std::vector<std::string> Head = {
    " Interval 101 - 300 12 iterations",
    "step= 0.9800, damp= 0.02, delta= 5.5, beta= 0.25",
    " Chi^2 =       1.23      Chi+ =   0.50",
    " ",
};

const std::vector<std::string> Background = {
    "  Background parameters  ", " Bck_1 =      150 +- 3", " Bck_2 =       -2 +- 0", " Bck_3 =        0 +- 0",
    " Bck_4 =        0 +- 0",     " Bck_5 =        0 +- 0", " Bck_6 =        0 +- 0",
};

// The groups are concatenated in the order given into one expected listing.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(KestaResults, ThreePeakListing) {
  ThreePeaks();
  // Areas: 1000 x 4 = 4000 +- sqrt((20 x 4)^2 + (0.1 x 1000)^2) = 128.06;
  // 2500.2 x 6 = 15001.2 +- sqrt((30.4 x 6)^2 + (0.2 x 2500.2)^2) = 532.27;
  // |-300 x 4| = 1200 +- sqrt((10 x 4)^2 + (0.1 x 300)^2) = 50.
  const std::vector<std::string> expected = Join({
      Head,
      Background,
      {" ", "  Peak amplitudes (areas if W1=0)", " Amp.1 =     1000 +- 20  (4000 +- 128)",
       " Amp.2 =     2500 +- 30  (15001 +- 532)", " Amp.3 =     -300 +- 10  (1200 +- 50)"},
      {" ", "  Peak positions ", " Pos.1 mod1 =    120.26 +-   0.03", " Pos.2 mod2 =    200.50 +-   0.13",
       " Pos.3 mod1 =    290.70 +-   1.50"},
      {" ", "  Widths (2 half-lives) ", " W_0 mod.1 =     4.00 +- 0.10", " W_0 mod.2 =     6.00 +- 0.20",
       " W_0 mod.3 =     0.00 +- 0.00", " W_0 mod.4 =     0.00 +- 0.00", " W_0 mod.5 =     0.00 +- 0.00",
       " W_0 mod.6 =     0.00 +- 0.00"},
      {" ", " W_1 mod.1 =     0.01 +- 0.00", " W_1 mod.2 =    -0.50 +- 0.05", " W_1 mod.3 =     0.00 +- 0.00",
       " W_1 mod.4 =     0.00 +- 0.00", " W_1 mod.5 =     0.00 +- 0.00", " W_1 mod.6 =     0.00 +- 0.00"},
  });
  // The whole vector is compared, so an extra, missing or reordered line fails, as does a rounding
  // change such as 120.256 becoming anything other than 120.26, or 0.126 anything other than 0.13.
  EXPECT_EQ(KestaResultLines(), expected);
}

TEST_F(KestaResults, WithoutPeaksOnlyBackgroundAndWidths) {
  MarkedCount = 0;
  Set(1, 150.4, 2.6);
  Set(7, 5.0, 0.25);  // W0 of model 1 when no peak is marked
  const std::vector<std::string> lines = KestaResultLines();
  // 4 head lines, 7 background lines, a blank and a heading for amplitudes, the same for
  // positions, a blank, a heading and six W_0 lines, then a blank and six W_1 lines. That puts the
  // amplitude heading at index 12, the positions heading at 14 and the first W_0 at 17.
  ASSERT_EQ(lines.size(), 4u + 7 + 2 + 2 + 8 + 7);
  EXPECT_EQ(lines[4], Background[0]);
  EXPECT_EQ(lines[5], Background[1]);
  EXPECT_EQ(lines[12], "  Peak amplitudes (areas if W1=0)");
  EXPECT_EQ(lines[14], "  Peak positions ");
  EXPECT_EQ(lines[17], " W_0 mod.1 =     5.00 +- 0.25");
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find("Amp."), std::string::npos);
    EXPECT_EQ(l.find("Pos."), std::string::npos);
  }
}

TEST_F(KestaResults, M2RecordsFollowTheWidths) {
  ThreePeaks();
  M2Mode = true;
  ParamArray[25].Name = "m2_a";
  ParamArray[26].Name = "m2_b";
  Set(25, 12.345, 0.5);
  Set(26, -1234.5, 10);
  const std::vector<std::string> lines = KestaResultLines();
  // The three-peak listing has 36 lines (4 + 7 + 5 + 5 + 8 + 7). M2 mode appends a separator of
  // eight spaces and then records 25 and 26 under their own names, right after the 24 width
  // records.
  ASSERT_EQ(lines.size(), 36u + 3);
  EXPECT_EQ(lines[36], "        ");
  EXPECT_EQ(lines[37], " m2_a =    12.35 +- 0.50");
  EXPECT_EQ(lines[38], " m2_b = -1234.50 +- 10.00");
}

TEST_F(KestaResults, SymmetricPairsListing) {
  // In this layout there are no background or per-model width blocks: three amplitudes, the
  // distances of the two outer peaks, the central position, then three widths.
  ArithmVariant = 1;
  MarkedCount = 3;  // records 1..3 amplitudes, 4..5 distances, 6 centre, 7..9 widths
  Set(1, 1.5, 0.25);
  Set(2, 2.0, 0.5);
  Set(3, -0.75, 0.126);
  Set(4, 40.123, 0.3);
  Set(5, 80.0, 1.25);
  Set(6, 512.0, 0);
  Set(7, 3.5, 0.2);
  Set(8, 4.0, 0.1);
  Set(9, 4.5, 0.3);
  const std::vector<std::string> expected = Join({
      Head,
      {"   Amplitudes (areas)", " Ampl_1 =      1.50 +-    0.25", " Ampl_2 =      2.00 +-    0.50",
       " Ampl_3 =     -0.75 +-    0.13", "   Positions", " Delta_1 =    40.12 +-   0.30",
       " Delta_2 =    80.00 +-   1.25", " Central position =   512.00 +-   0.00", "   Widths",
       " Width_1 =     3.50 +-   0.20", " Width_2 =     4.00 +-   0.10", " Width_3 =     4.50 +-   0.30"},
  });
  EXPECT_EQ(KestaResultLines(), expected);
}

TEST_F(KestaResults, SavingWritesTheListingAndMarksItSaved) {
  // A real temporary file is used because the listing is read back from the protocol file.
  ProtocolFile = std::tmpfile();
  ASSERT_NE(ProtocolFile, nullptr);
  ThreePeaks();
  ParamsNotSaved[3] = true;
  SaveKestaResults();
  EXPECT_FALSE(ParamsNotSaved[3]);
  EXPECT_EQ(ProtocolLines(), KestaResultLines());
  // The saved lines equal the listing and also clear the not-saved flag at index 3.
  EXPECT_EQ(ProtocolLines().size(), 36u);
}

}  // namespace

namespace {

// Builds on the listing fixture with spectrum 1 over channels 1..400 at 10 counts. A dip of -5 at
// channel 100 and a peak of 900 at channel 200 give the MinCount and MaxCount that the amplitude
// bounds are checked against.
class SymmetricPairs : public KestaResults {
 protected:
  void SetUp() override {
    KestaResults::SetUp();
    CreateSpectra(".");
    CurSpectrum = 1;
    TSpectrum& s = *Spectra[1];
    s.First = s.AnalysisFirst = 1;
    s.Last = s.AnalysisLast = 400;
    for (int c = 1; c <= 400; ++c) s.Counts[c] = 10;
    s.Counts[100] = -5;  // a dip: its amplitude starts negative
    s.Counts[200] = 900;
    s.FindMinMax();  // MaxCount 900, MinCount -5
  }
  void TearDown() override {
    FreeSpectra();
    KestaResults::TearDown();
  }
};

TEST_F(SymmetricPairs, RecordsAroundTheLastMarkedPeak) {
  MarkedCount = 3;
  MarkedPos[1] = 100, MarkedPos[2] = 295, MarkedPos[3] = 300;
  PointModels[1] = 2, PointModels[2] = 3, PointModels[3] = 4;
  // The width line: 4 at channel 100, 8 at channel 300.
  TSpectrum& s = *Spectra[1];
  s.AnalysisFirst = 100, s.AnalysisLast = 300;
  s.Width0 = 4, s.Width1 = 8;
  ASSERT_TRUE(PrepareSymmetricPairs());
  // 3 amplitudes, 2 distances, 1 centre and 3 widths; the marked models 2..4 are replaced by model
  // 1.
  EXPECT_EQ(FitObj->NPar, 9);
  EXPECT_EQ(PointModels[1], 1);
  EXPECT_EQ(PointModels[3], 1);
  struct Row {
    int K;
    double Lower, Value, Upper;
    const char* Name;
  };
  // Widths: the line at each marked peak (295 lies 0.95 of the way), up to 4 times it.
  const Row rows[] = {{1, -10, -1, 0, "A1"},          {2, 0, 1, 1800, "A2"},          {3, -900, -1, 0, "A3"},
                      {4, 190, 200, 210, "delta x1"}, {5, 0, 5, 15, "delta x2"},      {6, 300, 300, 300, "pos xc"},
                      {7, 1, 4, 16, "sigma1"},        {8, 1, 7.9, 31.6, "sigma2"},    {9, 1, 8, 32, "sigma3"}};
  // Amplitude bounds: peak 1 at a count of -5 gets -10..0, peak 2 gets 0..2 x 900, and the centre
  // peak gets -900..0. Distances are the centre (300) minus the mark with ±10, but never crossing
  // zero: 300 - 295 = 5 gives 0..15. Widths come from the line between 4 at 100 and 8 at 300: (295
  // - 100) / 200 = 0.975, so 4 + 0.975 x 4 = 7.9, with bounds 1..4 times that. Each record is also
  // copied into FitObj->Params.
  for (const Row& r : rows) {
    const PARREC& p = ParamArray[r.K];
    EXPECT_EQ(p.N, r.K);
    EXPECT_DOUBLE_EQ(p.Lower, r.Lower) << r.K;
    EXPECT_DOUBLE_EQ(p.Value, r.Value) << r.K;
    EXPECT_DOUBLE_EQ(p.Upper, r.Upper) << r.K;
    EXPECT_EQ(p.Name, r.Name) << r.K;
    EXPECT_DOUBLE_EQ(FitObj->Params[r.K].Value, r.Value) << r.K;
  }
}

TEST_F(SymmetricPairs, APeakRightOfTheCentreKeepsItsBoundsInOrder) {
  // Distance 300 - 330 = -30: bounds -40 .. -20; 300 - 305 = -5: -15 .. 0.
  MarkedCount = 3;
  MarkedPos[1] = 330, MarkedPos[2] = 305, MarkedPos[3] = 300;
  // The last mark is the centre again. Negative distances keep Lower below Upper, and the zero
  // clamp now caps the upper bound instead.
  ASSERT_TRUE(PrepareSymmetricPairs());
  EXPECT_DOUBLE_EQ(ParamArray[4].Lower, -40);
  EXPECT_DOUBLE_EQ(ParamArray[4].Value, -30);
  EXPECT_DOUBLE_EQ(ParamArray[4].Upper, -20);
  EXPECT_DOUBLE_EQ(ParamArray[5].Lower, -15);
  EXPECT_DOUBLE_EQ(ParamArray[5].Upper, 0);
}

TEST_F(SymmetricPairs, NothingMarkedChangesNothing) {
  MarkedCount = 0;
  ParamArray[1].Value = 7;
  // A false return leaves the parameter records untouched.
  EXPECT_FALSE(PrepareSymmetricPairs());
  EXPECT_EQ(ParamArray[1].Value, 7);
}

}  // namespace

namespace {

// Tirsal state is reset on both sides, so every test starts with an empty peak table.
class FittedPeaksToTirsal : public SymmetricPairs {
 protected:
  void SetUp() override {
    SymmetricPairs::SetUp();
    ResetTirsalState();
  }
  void TearDown() override {
    ResetTirsalState();
    SymmetricPairs::TearDown();
  }
};

TEST_F(FittedPeaksToTirsal, StandardPeaksInChannelsWithTheirAreas) {
  // Spectrum of kind 0: positions stay channels. Areas |amplitude x W0| with
  // W0 of the peak's model: 1000 x 4, 2500.2 x 6, 300 x 4; the area error of
  // peak 1 is hypot(20 x 4, 0.1 x 1000). Sorted by position.
  ThreePeaks();
  Spectra[1]->Kind = 0;
  // The positions 120.256, 200.5 and 290.7 are already ascending, so table order matches the peak
  // numbers; peak 3's amplitude is |-300 x 4|.
  ASSERT_EQ(AppendFittedPeaksToTirsal(), 3);
  ASSERT_EQ(TirsalPeakCount, 3);
  EXPECT_DOUBLE_EQ(TirsalPeaks[1].Position, 120.256);
  EXPECT_DOUBLE_EQ(TirsalPeaks[1].PositionError, 0.031);
  EXPECT_DOUBLE_EQ(TirsalPeaks[1].Amplitude, 4000);
  EXPECT_DOUBLE_EQ(TirsalPeaks[1].AmplitudeError, std::hypot(80.0, 100.0));
  EXPECT_DOUBLE_EQ(TirsalPeaks[1].Width, 4.0);
  EXPECT_DOUBLE_EQ(TirsalPeaks[2].Amplitude, 2500.2 * 6);
  EXPECT_DOUBLE_EQ(TirsalPeaks[2].Width, 6.0);
  EXPECT_DOUBLE_EQ(TirsalPeaks[3].Amplitude, 1200);
}

TEST_F(FittedPeaksToTirsal, PairsGiveTheirDistancesOnTheXAxis) {
  // X = 0.01 per channel; centre 512: the distances 40.123 and 80 are
  // 0.40123 and 0.8 on the axis; the centre is no order.
  ArithmVariant = 1;
  MarkedCount = 3;
  Set(1, 1.5, 0.25);
  Set(2, 2.0, 0.5);
  Set(3, -0.75, 0.126);
  Set(4, 80.0, 1.25);
  Set(5, 40.123, 0.3);
  Set(6, 200.0, 0);
  Set(7, 3.5, 0.2);
  Set(8, 4.0, 0.1);
  Set(9, 4.5, 0.3);
  TSpectrum& s = *Spectra[1];
  s.Kind = 2;
  for (int c = 1; c <= 400; ++c) s.X[c] = 0.01 * c;
  // The centre is not appended, so 2 peaks are added. Distance record 5 (40.123) goes with
  // amplitude 2 and width 8 (area 2 x 4 = 8), and record 4 (80) with amplitude 1 and width 7 (1.5
  // x 3.5). Sorting by position puts 0.40123 first, and its error of 0.3 channels becomes 0.003.
  ASSERT_EQ(AppendFittedPeaksToTirsal(), 2);
  EXPECT_NEAR(TirsalPeaks[1].Position, 0.40123, 1e-12);
  EXPECT_NEAR(TirsalPeaks[1].PositionError, 0.003, 1e-12);
  EXPECT_NEAR(TirsalPeaks[1].Amplitude, 8.0, 1e-12);
  EXPECT_NEAR(TirsalPeaks[2].Position, 0.8, 1e-12);
  EXPECT_NEAR(TirsalPeaks[2].Amplitude, 1.5 * 3.5, 1e-12);
}

TEST_F(FittedPeaksToTirsal, TheTableHoldsAHundred) {
  MessageRecorder messages;
  ThreePeaks();
  TirsalPeakCount = 99;
  // 99 + 3 exceeds the 100 places, so one peak is taken and the message counts the other 2. A
  // further call adds nothing and returns 0.
  EXPECT_EQ(AppendFittedPeaksToTirsal(), 1);
  EXPECT_EQ(TirsalPeakCount, MaxTirsalPeaks);
  EXPECT_TRUE(messages.Saw("The TIRSAL peak table holds 100 peaks: 2 not taken"));
  EXPECT_EQ(AppendFittedPeaksToTirsal(), 0);
  EXPECT_EQ(TirsalPeakCount, MaxTirsalPeaks);
}

}  // namespace

namespace {

// Pairs about a centre on the lamellar controls: prepared from marks a few channels
// off and widths from the width line, the fit settles on the counts' model within
// its fifteen iterations.
TEST_F(SymmetricPairs, AFitReachesItsModelWithinTheLamellarControls) {
  // Model 1 is made Gaussian before the counts are generated, because the model function reads the
  // peak models.
  CreatePeakModels();
  PeakModels[1]->Kind = pkGauss;
  PeakModels[1]->BuildShape();
  IntervalFirst = 1, IntervalLast = 400, IntervalLength = 400;
  MarkedCount = 3;
  // Index 0 is unused. Amplitudes are 800, 500 and 1500, distances 90 and 40, the centre is 200,
  // and widths are 7, 9 and 6.
  const double truth[10] = {0, 800, 500, 1500, 90, 40, 200, 7, 9, 6};
  FitObj->NPar = 9;
  for (int k = 1; k <= 9; ++k) FitObj->Params[k].Value = truth[k];
  TSpectrum& s = *Spectra[1];
  for (int N = 1; N <= 400; ++N) {
    double y, w, f;
    SymmetricPairsModelFunction(y, w, f, N, 1);
    s.Counts[N] = f;
    // Counts are the model's value at each channel; the +1 keeps the error nonzero where the model
    // is zero.
    s.Errors[N] = std::sqrt(f + 1);
  }
  s.FindMinMax();
  s.Width0 = s.Width1 = 6;
  // The marks are 3 and 2 channels off the true distances (87 and 42 instead of 90 and 40), so the
  // fit has to move them.
  MarkedPos[1] = 200 - 87, MarkedPos[2] = 200 - 42, MarkedPos[3] = 200;
  ASSERT_TRUE(PrepareSymmetricPairs());
  // The amplitudes start from the counts at the marks instead of from the preparation's starting
  // values.
  for (int k = 1; k <= 3; ++k) FitObj->Params[k].Value = s.Counts[static_cast<size_t>(MarkedPos[k])];
  FitObj->Params[3].Upper = 1e6;  // a peak at the centre, not the dip the preparation expects
  FitObj->Control.Step = 0.9, FitObj->Control.Damp = 0.03, FitObj->Control.MaxIter = 15;
  FitObj->NPoints = 400;
  ASSERT_TRUE(FitObj->Fit(SymmetricPairsModelFunction, NoIterationReport));
  EXPECT_TRUE(FitObj->Settled);
  for (int k = 1; k <= 9; ++k) {
    // The tolerance is 0.1 % of each true value plus 1e-3.
    EXPECT_NEAR(FitObj->Params[k].Value, truth[k], 1e-3 * std::fabs(truth[k]) + 1e-3) << k;
  }
  FreePeakModels();
}

}  // namespace
