// The spectrum object: start values, the five spectra, range, calibration and spikes.
#include "core/spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "core/common.h"
#include "support/message_recorder.h"

namespace {

class SpectrumObject : public ::testing::Test {
 protected:
  void SetUp() override {
    // The module-wide settings are reset before and after each test, so one test's changes never
    // reach the next.
    ResetSpectrumModule();
    s = std::make_unique<TSpectrum>("/data/");
  }
  void TearDown() override { ResetSpectrumModule(); }
  std::unique_ptr<TSpectrum> s;
};

}  // namespace

TEST_F(SpectrumObject, CreateGivesTheStartValues) {
  EXPECT_EQ(s->FileName, "/data/");
  EXPECT_EQ(s->VarFileName, "/data/");
  EXPECT_EQ(s->FileFormat, 2);
  EXPECT_EQ(s->VarFileFormat, 2);
  EXPECT_EQ(s->First, 1);
  EXPECT_EQ(s->Last, 16384);
  EXPECT_EQ(s->AnalysisFirst, 1);
  EXPECT_EQ(s->AnalysisLast, 16384);
  EXPECT_EQ(s->MaxCount, 1.0);
  EXPECT_EQ(s->MinCount, 0.0);
  EXPECT_EQ(s->Kind, 0);
  EXPECT_EQ(s->NormConst, 1.0);
  EXPECT_EQ(s->Abs1, 0.00147);
  EXPECT_EQ(s->Abs2, 0.00893);
  EXPECT_EQ(s->SampleShape, 0);
  EXPECT_TRUE(s->Loaded);
  EXPECT_FALSE(s->Normalized);
  EXPECT_FALSE(s->AbsCorrected);
  EXPECT_EQ(s->BackgroundMode, 3);
  for (int k = 1; k <= 6; ++k) EXPECT_EQ(s->BackgroundCoeffs[k], 0.0);
  EXPECT_EQ(s->ChannelWidth, 64.0);
  EXPECT_EQ(s->Delay, 0.0);
  EXPECT_EQ(s->BraggAngle, 75.0);
  EXPECT_EQ(s->FlightPath, 25.0);
  EXPECT_EQ(s->Width0, 5.0);
  EXPECT_EQ(s->DeltaWidth0, 4.0);
  EXPECT_EQ(s->Width1, 6.0);
  EXPECT_EQ(s->Width2, 6.0);
  EXPECT_EQ(s->Wavelength, 1.54);
  EXPECT_EQ(s->XFirst, 1.0);
  EXPECT_EQ(s->XLast, 16384.0);
  EXPECT_EQ(s->XStep, 1.0);
  EXPECT_EQ(s->ChannelOffset, 0.0);
  EXPECT_EQ(s->ChannelsPerX, 1.0);
  EXPECT_FALSE(s->DoubleSigned);
  // The arrays run from channel 0 to 16384, and X starts as the channel number itself.
  for (int ch : {0, 1, 777, 16384}) {
    EXPECT_EQ(s->Counts[ch], 0.0);
    EXPECT_EQ(s->Errors[ch], 1.0);
    EXPECT_EQ(s->X[ch], ch);
  }
}

// Constructing any spectrum resets the shared WeightMode and HaveErrorColumn.
TEST_F(SpectrumObject, CreateClearsTheWeightModeAndTheErrorColumnFlag) {
  WeightMode = 2;
  HaveErrorColumn = true;
  TSpectrum another("x");
  EXPECT_EQ(WeightMode, 0);
  EXPECT_FALSE(HaveErrorColumn);
}

TEST_F(SpectrumObject, ModuleStartValuesAndChoiceLists) {
  VarianceMode = 1;
  SkipHeader = true;
  SwapWords = true;
  StartChannelOne = false;
  SpikeLimit = 3;
  BackgroundKinds.Default = 1;
  // ResetSpectrumModule puts back every setting changed just above, and refills the three choice
  // lists.
  ResetSpectrumModule();
  EXPECT_EQ(VarianceMode, 0);
  EXPECT_EQ(WeightMode, 0);
  EXPECT_FALSE(SkipHeader);
  EXPECT_FALSE(SwapWords);
  EXPECT_TRUE(StartChannelOne);
  EXPECT_EQ(SmallStatistics, 20.0);
  EXPECT_EQ(SpikeFitLimit, 1.25);
  EXPECT_EQ(SpikeLimit, 10.0);

  EXPECT_EQ(BackgroundKinds.Count, 8);
  EXPECT_EQ(BackgroundKinds.Default, 4);
  EXPECT_EQ(BackgroundKinds.Items[0], "  No background");
  EXPECT_EQ(BackgroundKinds.Items[7], "  Real shape");
  EXPECT_EQ(SpectrumChoices.Count, 5);
  EXPECT_EQ(SpectrumChoices.Default, 2);
  EXPECT_EQ(SpectrumChoices.Items[0], " 0 (effective)");
  EXPECT_EQ(SpectrumChoices.Items[4], " 4");
  EXPECT_EQ(BackgroundSources.Count, 2);
  EXPECT_EQ(BackgroundSources.Default, 1);
  EXPECT_EQ(BackgroundSources.Items[1], " Real background");
}

// This is a plain test because it uses the shared Spectra array and not the fixture's object.
// After FreeSpectra every entry is null.
TEST(Spectra, CreatedAtStartUpAndFreedAtExit) {
  CreateSpectra("/start/dir");
  for (const auto& sp : Spectra) {
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->FileName, "/start/dir");
  }
  Spectra[2]->Counts[5] = 9;
  *Spectra[3] = *Spectra[2];  // a spectrum copies as a whole
  EXPECT_EQ(Spectra[3]->Counts[5], 9.0);
  FreeSpectra();
  for (const auto& sp : Spectra) EXPECT_EQ(sp, nullptr);
}

TEST_F(SpectrumObject, FindMinMaxOverTheChannelRange) {
  struct Case {
    std::vector<double> counts;  // channels 1..n, First 1, Last n
    double max, min;
  } cases[] = {
      {{3, 7, 5}, 7, 0},          // all positive: the minimum is 0
      {{-2, 4, -6}, 4, -6},
      {{-5, -3}, -3, -5},
  };
  for (const Case& c : cases) {
    s->Counts.fill(1000);  // outside the range: not looked at
    for (std::size_t k = 0; k < c.counts.size(); ++k) s->Counts[k + 1] = c.counts[k];
    s->First = 1;
    s->Last = static_cast<int>(c.counts.size());
    s->FindMinMax();
    EXPECT_EQ(s->MaxCount, c.max);
    EXPECT_EQ(s->MinCount, c.min);
  }
}

// In time of flight, d is ChannelWidth * (channel + Delay) / (505.556 * FlightPath * sin
// BraggAngle).
TEST_F(SpectrumObject, TimeOfFlightCalibration) {
  // 64 * 1000 / (505.556 * 25 * sin 75 degrees)
  double d = s->ChannelToD(1000);
  EXPECT_NEAR(d, 64000.0 / (505.556 * 25.0 * 0.9659258263), 1e-6);
  EXPECT_NEAR(d, 5.24236, 5e-6);
  EXPECT_NEAR(s->DToChannel(d), 1000.0, 1e-9);

  s->Delay = 12;
  // Channel 988 with Delay 12 gives 64 * (988 + 12) = 64000, the same time as channel 1000 with no
  // delay.
  EXPECT_NEAR(s->ChannelToD(988), d, 1e-12);
  EXPECT_NEAR(s->DToChannel(d), 988.0, 1e-9);
  EXPECT_EQ(s->ChannelToD(-500), 1e-5);  // never below 1E-5
}

// A channel width of 0 is taken as 1.0, and one "Wrong channel width" message is recorded over
// both calls. A zero flight path or Bragg angle gives the 1e-5 floor instead of a division.
TEST_F(SpectrumObject, CalibrationNeverDividesByZero) {
  MessageRecorder messages;
  s->ChannelWidth = 0;  // taken as 1.0
  EXPECT_NEAR(s->ChannelToD(1000), 5.24236 / 64, 1e-7);
  EXPECT_NEAR(s->DToChannel(5.24236 / 64), 1000.0, 0.01);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], "Wrong channel width");

  s->ChannelWidth = 64;
  s->FlightPath = 0;
  EXPECT_EQ(s->ChannelToD(1000), 1e-5);
  s->FlightPath = 25;
  s->BraggAngle = 0;
  EXPECT_EQ(s->ChannelToD(1000), 1e-5);
}

// Angular d is Wavelength / (2 sin(X / 2)), where 1.54 / 2 = 0.77. X[101] = 10 + 0.05 * 100 = 15
// degrees.
TEST_F(SpectrumObject, AngularCalibration) {
  s->Kind = 1;
  s->Wavelength = 1.54;
  s->First = s->AnalysisFirst = 1;
  s->Last = s->AnalysisLast = 2000;
  for (int ch = 1; ch <= 2000; ++ch) s->X[ch] = 10.0 + 0.05 * (ch - 1);  // 2theta
  // X[101] = 15 degrees: d = 0.77 / sin 7.5 degrees
  double d = s->ChannelToD(101);
  EXPECT_NEAR(d, 0.77 / 0.1305261922, 1e-6);
  EXPECT_NEAR(s->DToChannel(d), 101.0, 1e-4);
  EXPECT_NEAR(s->DToChannel(0.77 / std::sin(7.5125 / 57.29578)), 101.5, 1e-4);
  // A d of 50 needs a 2theta below X[1] = 10, so no channel is found and 0 is returned.
  EXPECT_EQ(s->DToChannel(50.0), 0.0);  // 2theta below every X: no channel
  // A peak between channels keeps its angle: 101.5 is 15.025 degrees, not the
  // 15.05 of channel 102 (0.08 % of d here), and DToChannel gives it back.
  EXPECT_NEAR(s->XAt(101.5), 15.025, 1e-12);
  EXPECT_NEAR(s->ChannelToD(101.5), 0.77 / std::sin(7.5125 / 57.29578), 1e-9);
  EXPECT_NEAR(s->DToChannel(s->ChannelToD(101.3)), 101.3, 1e-6);
  // Beyond the last channel there is no neighbour to interpolate with.
  EXPECT_EQ(s->XAt(2000.4), s->X[2000]);
  EXPECT_EQ(s->XAt(2000.6), s->X[2001]);

  // Channels outside the arrays never read outside X.
  for (double ch : {-100.0, 1e9, -1e9, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_TRUE(std::isfinite(s->ChannelToD(ch))) << ch;
}

// With Kind 2, d is the channel itself. d has a floor of 1e-5, and DToChannel gives no channel
// below 1.
TEST_F(SpectrumObject, AnyKindIsTheChannelItself) {
  s->Kind = 2;
  EXPECT_EQ(s->ChannelToD(12.5), 12.5);
  EXPECT_EQ(s->ChannelToD(-3), 1e-5);
  EXPECT_EQ(s->DToChannel(7.25), 7.25);
  EXPECT_EQ(s->DToChannel(0.5), 1.0);
}

// ---- Spikes ----

namespace {

// Sets channels first..last to a flat count with Poisson errors sqrt(count).
void Flat(TSpectrum& s, int first, int last, double count) {
  for (int ch = first; ch <= last; ++ch) {
    s.Counts[ch] = count;
    s.Errors[ch] = std::sqrt(count);
  }
}

}  // namespace

// A peak's place on the spectrum's own scale, with its d, worked out by hand:
// angular, lambda 1.909, zero 0.02, 2theta 10 + 0.05 (c - 1): channel 401 is 30 deg,
// d = 1.909 / (2 sin 15.01 deg) = 3.68550; channel 401.5 lies between two steps.
// Time of flight, 2 us, delay 1499, 10.366903 m, 75.5 deg: channel 2000 is 6998 us,
// d = 6998 / (505.556 x 10.366903 x sin 75.5 deg) = 1.37916. Kind "any": nothing.
TEST_F(SpectrumObject, PlaceOfAPeakOnTheOwnScaleAndItsD) {
  s->First = 1;
  s->Last = 2919;
  for (int c = 1; c <= 2919; ++c) s->X[static_cast<std::size_t>(c)] = 10 + 0.05 * (c - 1);
  s->Kind = 1;
  s->Wavelength = 1.909;
  s->Delay = 0.02;
  EXPECT_EQ(s->PlaceText(401), "  2theta=   30.000  d=  3.68550");
  EXPECT_EQ(s->PlaceText(401.5), "  2theta=   30.025  d=  3.68251");
  s->Kind = 0;
  s->ChannelWidth = 2;
  s->Delay = 1499;
  s->FlightPath = 10.366903;
  s->BraggAngle = 75.5;
  // The time is 2 * (2000 + 1499) = 6998 microseconds.
  EXPECT_EQ(s->PlaceText(2000), "  t=    6998.0  d=  1.37916");
  s->Kind = 2;
  // Kind 2 has no scale of its own, so the place text is empty.
  EXPECT_EQ(s->PlaceText(2000), "");
}

// A count of 400 among 100s is replaced by the 100 its neighbours predict. It is counted as a
// spike but not as a zero spike.
TEST_F(SpectrumObject, SpikeInAFlatRegionIsReplaced) {
  Flat(*s, 1, 30, 100);
  s->Counts[15] = 400;
  s->Errors[15] = 20;
  int spikes = -1, zeroSpikes = -1;
  s->RemoveSpikes(1, 30, spikes, zeroSpikes);
  EXPECT_EQ(spikes, 1);
  EXPECT_EQ(zeroSpikes, 0);
  EXPECT_EQ(s->Counts[15], 100.0);
  EXPECT_EQ(s->Counts[14], 100.0);
  EXPECT_EQ(s->Counts[16], 100.0);
  EXPECT_EQ(s->Errors[15], 20.0);  // errors are not changed
}

// A zero count is counted both as a spike and as a zero spike.
TEST_F(SpectrumObject, ZeroChannelInAFlatRegionIsAZeroSpike) {
  Flat(*s, 1, 30, 100);
  s->Counts[12] = 0;
  s->Errors[12] = 1;
  int spikes = 0, zeroSpikes = 0;
  s->RemoveSpikes(1, 30, spikes, zeroSpikes);
  EXPECT_EQ(spikes, 1);
  EXPECT_EQ(zeroSpikes, 1);
  EXPECT_EQ(s->Counts[12], 100.0);
  EXPECT_EQ(s->Counts[11], 100.0);
  EXPECT_EQ(s->Counts[13], 100.0);
}

TEST_F(SpectrumObject, StraightLineIsNoSpike) {
  for (int ch = 1; ch <= 8; ++ch) {
    s->Counts[ch] = 10.0 * ch;
    s->Errors[ch] = std::sqrt(10.0 * ch);
  }
  int spikes = -1, zeroSpikes = -1;
  s->RemoveSpikes(1, 8, spikes, zeroSpikes);
  EXPECT_EQ(spikes, 0);
  EXPECT_EQ(zeroSpikes, 0);
  for (int ch = 1; ch <= 8; ++ch) EXPECT_EQ(s->Counts[ch], 10.0 * ch);
}

TEST_F(SpectrumObject, ChannelOffAStraightLineTakesTheLineValue) {
  // Neighbours 30, 40, ., 60 lie on the line 10 * channel, which predicts 50.
  for (int ch = 1; ch <= 8; ++ch) {
    s->Counts[ch] = 10.0 * ch;
    s->Errors[ch] = std::sqrt(10.0 * ch);
  }
  s->Counts[5] = 80;
  s->Errors[5] = std::sqrt(80.0);
  int spikes = 0, zeroSpikes = 0;
  s->RemoveSpikes(1, 8, spikes, zeroSpikes);
  EXPECT_EQ(spikes, 1);
  EXPECT_NEAR(s->Counts[5], 50.0, 1e-9);
}

TEST_F(SpectrumObject, SpikeRemovalEdges) {
  Flat(*s, 1, 10, 100);
  s->Counts[5] = 900;
  int spikes = -1, zeroSpikes = -1;
  // The counters start at -1 to show they are set to 0 even when the range is too short to judge.
  s->RemoveSpikes(4, 5, spikes, zeroSpikes);  // fewer than three channels
  EXPECT_EQ(spikes, 0);
  EXPECT_EQ(zeroSpikes, 0);
  EXPECT_EQ(s->Counts[5], 900.0);

  // Low statistics are not judged.
  Flat(*s, 1, 10, 5);
  // With counts of 5, even a jump to 40 is left alone.
  s->Counts[5] = 40;
  s->RemoveSpikes(1, 10, spikes, zeroSpikes);
  EXPECT_EQ(spikes, 0);

  // Bounds beyond the arrays are cut to the channels.
  Flat(*s, 16290, 16384, 100);
  s->Counts[16383] = 1000;
  s->RemoveSpikes(16300, 20000, spikes, zeroSpikes);
  EXPECT_EQ(spikes, 1);
  EXPECT_EQ(s->Counts[16383], 100.0);
  // A start below the arrays is cut as well; the call only has to return.
  s->RemoveSpikes(-10, 3, spikes, zeroSpikes);
}
