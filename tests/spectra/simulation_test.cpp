// Simulated spectra and d-spacing lists, checked against values worked out by hand
// from the cell, the calibration and the counting statistics.
#include "spectra/simulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <vector>

#include "core/analysis_state.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/random.h"
#include "core/spectrum.h"
#include "crystal/crystal_test_support.h"
#include "crystal/rietveld_test_support.h"
#include "crystal/hkl.h"
#include "crystal/profile_shared.h"
#include "crystal/rietveld_model.h"
#include "support/message_recorder.h"
#include "support/stop_when.h"

namespace {

constexpr int First = 100, Last = 2700;

class Simulation : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRietveldGlobals();
    ResetSimulationState();
    ResetRandom();
    CreateRietveldObjects(First, Last);
    for (int k = 1; k <= 2; ++k) {
      TSpectrum& s = *Spectra[k];
      s.Kind = 0;
      s.ChannelWidth = 8;
      s.BraggAngle = 90;
      s.FlightPath = 10;
      s.Delay = 0;
      s.First = 1;
      s.Last = 4000;
      s.AnalysisFirst = First;
      s.AnalysisLast = Last;
    }
  }
  void TearDown() override {
    FreeRietveldObjects();
    ResetRietveldModelState();
    ResetCrystalRecords();
    ResetAnalysisState();
    ResetSimulationState();
    ResetRandom();
  }
  static PARREC& Rec(int k) { return FitObj->Params[static_cast<std::size_t>(k)]; }

  // Spectrum 1 in the peak analysis over channels first..last, the target of the
  // simulation.
  static TSpectrum& PeakAnalysisSpectrum(int first, int last) {
    MainMode = 3;
    CurSpectrum = 1;
    TSpectrum& s = *Spectra[1];
    s.AnalysisFirst = first;
    s.AnalysisLast = last;
    s.BackgroundMode = 0;
    if (!PeakModels[1]) CreatePeakModels();
    SimulationSwitches.Target = 1;
    return s;
  }

  // Pm-3m, a = 4, one atom at the origin; the records of the Rietveld model with
  // flight path 10, a flat background and a narrow peak.
  void CubicModel(double scale, double background) {
    MakePhase(1, 221, 1, {4, 4, 4, 90, 90, 90});
    AddAtom(1, 0, 0, 0, 1.0, 0.0);
    GenerateHkls(1, 1.2, 4.5);
    int n = 0;
    CalcParamArraySize(n, MainMode);
    FitObj->NPar = n;
    FitObj->InitParArray();
    FitObj->NPoints = IntervalLength;
    Rec(1).Value = 10;
    Rec(4).Value = background;
    const int o = PhaseParamOffset(1);
    const LATTICE& ph = Phases[1];
    Rec(o + 1).Value = scale;
    Rec(o + 2).Value = ph.MetricTerms[1];
    Rec(o + 3).Value = ph.MetricTerms[2];
    Rec(o + 4).Value = ph.MetricTerms[3];
    Rec(o + 5).Value = ph.MetricTerms[6];
    Rec(o + 6).Value = ph.MetricTerms[5];
    Rec(o + 7).Value = ph.MetricTerms[4];
    Rec(o + 8).Value = 2;  // width, channels
    Rec(o + 11).Value = 1;
    for (int k = 1; k <= n; ++k) Rec(k).Lower = Rec(k).Upper = Rec(k).Value;
  }

  MessageRecorder messages;
};

// t = 505.556 L d 2 sin(theta) / 2 microseconds: with theta 90 deg, L = 10 m and 8 us
// channels a reflection of spacing d lies at channel 505.556 * 10 * d / 8.
TEST_F(Simulation, CubicPeaksLieAtTheChannelsOfTheirSpacings) {
  CubicModel(1e-3, 0);
  SimulationSwitches.Target = 2;
  ASSERT_TRUE(FillSimulatedSpectrum());
  const TSpectrum& s = *Spectra[2];
  const double perD = 505.556 * 10 / 8;
  for (int N : {1, 2, 3, 4, 5, 6}) {  // (100) (110) (111) (200) (210) (211)
    const double d = 4 / std::sqrt(double(N));
    const int centre = static_cast<int>(std::lround(perD * d));
    ASSERT_GT(centre, First + 10);
    ASSERT_LT(centre, Last - 10);
    int best = centre - 8;
    for (int ch = centre - 8; ch <= centre + 8; ++ch)
      if (s.Counts[ch] > s.Counts[best]) best = ch;
    EXPECT_LE(std::fabs(best - perD * d), 0.5 + 1e-9) << "N=" << N;
    EXPECT_GT(s.Counts[best], 10 * s.Counts[centre + 8]) << "N=" << N;
    EXPECT_NEAR(s.X[centre], s.ChannelToD(centre), 1e-12);
    EXPECT_NEAR(s.X[centre], centre / perD, 1e-3);
  }
  // Without noise every error is sqrt(|y| + 1) and nothing outside the interval moved.
  for (int ch = First; ch <= Last; ch += 97) EXPECT_DOUBLE_EQ(s.Errors[ch], std::sqrt(s.Counts[ch] + 1));
  EXPECT_EQ(s.Counts[First - 1], 0.0);
  EXPECT_EQ(s.Counts[Last + 1], 0.0);
  EXPECT_FALSE(s.DoubleSigned);
}

// On a flat model y = 400 the deviations divided by sqrt(401) are standard normal:
// over 2601 channels the mean lies within 4/sqrt(2601) of 0 and the variance within
// 4 sqrt(2/2601) of 1.
TEST_F(Simulation, NoiseHasTheVarianceOfTheCounts) {
  CubicModel(0, 400);
  SimulationSwitches.WithErrors = true;
  ASSERT_TRUE(FillSimulatedSpectrum());
  const TSpectrum& s = *Spectra[1];
  const double y = 400, sigma = std::sqrt(401.0);
  double sum = 0, sum2 = 0;
  const int n = Last - First + 1;
  for (int ch = First; ch <= Last; ++ch) {
    ASSERT_DOUBLE_EQ(s.Errors[ch], sigma);
    const double z = (s.Counts[ch] - y) / sigma;
    sum += z;
    sum2 += z * z;
  }
  const double mean = sum / n, var = sum2 / n - mean * mean;
  EXPECT_LT(std::fabs(mean), 4 / std::sqrt(double(n)));
  EXPECT_LT(std::fabs(var - 1), 4 * std::sqrt(2.0 / n));
  // The same seeds give the same spectrum.
  const double c = s.Counts[First + 7];
  ResetRandom();
  ASSERT_TRUE(FillSimulatedSpectrum());
  EXPECT_EQ(s.Counts[First + 7], c);
}

TEST_F(Simulation, ChannelCountsAndErrors) {
  const struct {
    double Y, G;
    bool DoubleSigned;
    double Count, Error;
  } cases[] = {
      {0, 0, false, 0, 1},               // model 0: count 0, error 1
      {3, 0, false, 3, 2},               // sqrt(3 + 1)
      {3, -2, false, 0, 2},              // 3 - 4 cut to 0
      {3, -2, true, -1, 2},              // allowed below 0
      {-8, 1, true, -5, 3},              // sqrt(|-8| + 1)
      {-8, 1, false, 0, 3},
  };
  for (const auto& c : cases) {
    double count = 99, error = 99;
    SimulatedChannel(c.Y, c.G, c.DoubleSigned, count, error);
    EXPECT_DOUBLE_EQ(count, c.Count) << c.Y << " " << c.G;
    EXPECT_DOUBLE_EQ(error, c.Error) << c.Y << " " << c.G;
  }
}

TEST_F(Simulation, NoSimulatedCountIsNegativeUnlessDoubleSigned) {
  CubicModel(0, 0.5);  // y small: many deviates would take the count below 0
  SimulationSwitches.WithErrors = true;
  ASSERT_TRUE(FillSimulatedSpectrum());
  int zeros = 0;
  for (int ch = First; ch <= Last; ++ch) {
    ASSERT_GE(Spectra[1]->Counts[ch], 0.0);
    zeros += Spectra[1]->Counts[ch] == 0;
  }
  EXPECT_GT(zeros, 100);
  SimulationSwitches.DoubleSigned = true;
  ASSERT_TRUE(FillSimulatedSpectrum());
  int negative = 0;
  for (int ch = First; ch <= Last; ++ch) negative += Spectra[1]->Counts[ch] < 0;
  EXPECT_GT(negative, 100);
  EXPECT_TRUE(Spectra[1]->DoubleSigned);
}

TEST_F(Simulation, ModeWithoutSpectrumModelOrBadTargetChangesNothing) {
  CubicModel(1e-3, 10);
  Spectra[1]->Counts[First] = 7;
  MainMode = 1;
  EXPECT_FALSE(FillSimulatedSpectrum());
  MainMode = 0;
  SimulationSwitches.Target = 5;
  EXPECT_FALSE(FillSimulatedSpectrum());
  SimulationSwitches.Target = 0;
  EXPECT_FALSE(FillSimulatedSpectrum());
  EXPECT_EQ(Spectra[1]->Counts[First], 7.0);
}

TEST_F(Simulation, DisturbanceMovesFreeRecordsByFivePercentOrAtLeastAHundredth) {
  std::vector<PARREC> r(6);
  r[1].Value = 0;                       // moves by 0.05
  r[2].Value = 10;                      // by 0.5
  r[3].Value = -40;                     // by 2
  r[4].Value = 3;                       // fixed
  r[4].Lower = r[4].Upper = 3;
  r[5].Value = 1;                       // clamped back to the bound it crosses
  r[5].Lower = 0.99;
  r[5].Upper = 1.01;
  DisturbParameterRecords(r.data(), 5);
  EXPECT_NEAR(std::fabs(r[1].Value - 0), 0.05, 1e-12);
  EXPECT_NEAR(std::fabs(r[2].Value - 10), 0.5, 1e-12);
  EXPECT_NEAR(std::fabs(r[3].Value + 40), 2, 1e-12);
  EXPECT_EQ(r[4].Value, 3.0);
  EXPECT_TRUE(r[5].Value == 0.99 || r[5].Value == 1.01) << r[5].Value;
}

TEST_F(Simulation, SinusSumOfTheMarkedPeaks) {
  MarkedCount = 2;
  FitObj->NPar = 6 + 2 * 2;
  FitObj->InitParArray();
  Rec(7).Value = 3;    // amplitude 1
  Rec(8).Value = 2;    // amplitude 2
  Rec(9).Value = 8;    // period 1
  Rec(10).Value = 12;  // period 2
  double y = 0;
  SimulateSinusSum(y, 2);  // 3 sin(pi/2) + 2 sin(pi/3)
  EXPECT_NEAR(y, 3 + 2 * std::sqrt(3.0) / 2, 1e-12);
  MarkedCount = 0;
}

// The peak-analysis spectrum from its peak data: Gaussian peaks of unit-area
// shape, amplitude = area / W0, on a constant background; model 2 widens from
// 4 channels at the interval's start to 12 at its end.
// Full width at half maximum of the peak over background `base` whose top lies
// near channel c, interpolated linearly between channels.
double MeasuredFwhm(const TSpectrum& s, int c, double base) {
  int top = c;
  for (int i = c - 3; i <= c + 3; ++i)
    if (s.Counts[i] > s.Counts[top]) top = i;
  const double half = (s.Counts[top] - base) / 2 + base;
  int l = top, r = top;
  while (s.Counts[l] > half) --l;
  while (s.Counts[r] > half) ++r;
  const double left = l + (half - s.Counts[l]) / (s.Counts[l + 1] - s.Counts[l]);
  const double right = r - (half - s.Counts[r]) / (s.Counts[r - 1] - s.Counts[r]);
  return right - left;
}

TEST_F(Simulation, PeakDataGiveTheirPositionsWidthsAndAreas) {
  // Model 2 widens from 4 channels at the start of the interval (1001) to 12 at
  // its end (2001): 4 + 8 (c - 1001) / 1000 at channel c. Each Gauss peak has
  // the area amplitude x its width there (the shape has unit area per width).
  TSpectrum& s = PeakAnalysisSpectrum(1001, 2001);
  TSimulatedPeakData data;
  data.Peaks = {{1500.4, 300, 1}, {1040, 100, 2}, {1940, 50, 2}};  // entered out of order
  data.WidthBegin = {0, 6, 4, 0, 0, 0, 0};
  data.WidthEnd = {0, 6, 12, 0, 0, 0, 0};
  data.Background[1] = 25;
  ASSERT_TRUE(SetSimulatedPeakRecords(data));
  ASSERT_EQ(MarkedCount, 3);
  EXPECT_DOUBLE_EQ(MarkedPos[1], 1040);
  EXPECT_EQ(PointModels[1], 2);
  EXPECT_EQ(IntervalFirst, 1001);
  EXPECT_EQ(IntervalLast, 2001);
  ASSERT_TRUE(FillSimulatedSpectrum());
  struct Expect {
    double Position, Amplitude, Width;
  };
  const Expect peaks[] = {{1040, 100, 4 + 8 * 0.039}, {1500.4, 300, 6}, {1940, 50, 4 + 8 * 0.939}};
  for (const Expect& e : peaks) {
    SCOPED_TRACE(e.Position);
    double area = 0, moment = 0;
    const int reach = static_cast<int>(4 * e.Width);
    for (int c = static_cast<int>(e.Position) - reach; c <= static_cast<int>(e.Position) + reach; ++c) {
      area += s.Counts[c] - 25;
      moment += (s.Counts[c] - 25) * c;
    }
    EXPECT_NEAR(MeasuredFwhm(s, static_cast<int>(std::lround(e.Position)), 25), e.Width, 0.02 * e.Width);
    EXPECT_NEAR(area, e.Amplitude * e.Width, 0.01 * e.Amplitude * e.Width);
    EXPECT_NEAR(moment / area, e.Position, 0.1);
  }
  EXPECT_NEAR(s.Counts[1100], 25, 1e-6);
  MarkedCount = 0;
}

// A peak-analysis simulation keeps a time-of-flight spectrum's d axis (8 us channels,
// L = 10 m, 2theta 180: d = 8 c / 5055.56 at channel c); a spectrum of any kind gets the
// even axis X[1] + (c - 1) x channel width.
TEST_F(Simulation, PeakAnalysisKeepsTheAxisOfTheSpectrum) {
  TSpectrum& s = PeakAnalysisSpectrum(1001, 2001);
  TSimulatedPeakData data;
  data.Peaks = {{1500, 300, 1}};
  data.WidthBegin = {0, 6, 0, 0, 0, 0, 0};
  data.WidthEnd = {0, 6, 0, 0, 0, 0, 0};
  ASSERT_TRUE(SetSimulatedPeakRecords(data));
  for (int kind : {0, 2}) {
    SCOPED_TRACE(kind);
    s.Kind = kind;
    for (int c = 1; c <= 4000; ++c) s.X[c] = kind == 0 ? s.ChannelToD(c) : c - 0.5;
    ASSERT_TRUE(FillSimulatedSpectrum());
    for (int c : {1001, 1500, 2001}) EXPECT_NEAR(s.X[c], kind == 0 ? 8.0 * c / 5055.56 : 0.5 + 8.0 * (c - 1), 1e-9) << c;
  }
  MarkedCount = 0;
}

TEST_F(Simulation, SinusSwitchGivesTheSumOfSinuses) {
  // With the switch, the position column is the period: 3 sin(2 pi ch / 40) +
  // 2 sin(2 pi ch / 25), kept signed.
  TSpectrum& s = PeakAnalysisSpectrum(1001, 1400);
  TSimulatedPeakData data;
  data.Peaks = {{1025, 2, 1}, {1040, 3, 1}};
  data.WidthBegin = {0, 6, 0, 0, 0, 0, 0};
  data.WidthEnd = {0, 6, 0, 0, 0, 0, 0};
  ASSERT_TRUE(SetSimulatedPeakRecords(data));
  SimulationSwitches.Sinuses = true;
  SimulationSwitches.DoubleSigned = true;
  ASSERT_TRUE(FillSimulatedSpectrum());
  for (int c : {1001, 1010, 1234, 1400}) {
    const double y = 2 * std::sin(2 * M_PI * c / 1025) + 3 * std::sin(2 * M_PI * c / 1040);
    EXPECT_NEAR(s.Counts[c], y, 1e-9) << c;
    EXPECT_NEAR(s.Errors[c], std::sqrt(std::fabs(y) + 1), 1e-9) << c;
  }
  MarkedCount = 0;
}

TEST_F(Simulation, SinglePhaseAndEffectiveSpectrumSwitches) {
  CubicModel(1000, 50);
  SimulationSwitches.Target = 1;
  ASSERT_TRUE(FillSimulatedSpectrum());
  const TSpectrum& s = *Spectra[1];
  // Channel 1000 lies between the reflections: the background alone.
  const double full = s.Counts[1000], top = s.Counts[1032];
  ASSERT_GT(full, 0);
  ASSERT_GT(top, full + 100);  // (211) at 631.9 d = 1031.9
  SimulationSwitches.SinglePhaseWithBackground = true;
  ASSERT_TRUE(FillSimulatedSpectrum());
  EXPECT_DOUBLE_EQ(s.Counts[1000], full);  // one phase: the whole model
  SimulationSwitches.SinglePhaseWithBackground = false;
  SimulationSwitches.SinglePhaseNoBackground = true;
  ASSERT_TRUE(FillSimulatedSpectrum());
  EXPECT_NEAR(s.Counts[1000], 0, 1e-9);
  EXPECT_NEAR(s.Counts[1032], top - full, 1e-6 * top);
  SimulationSwitches.SinglePhase = 2;  // no such phase: nothing
  ASSERT_TRUE(FillSimulatedSpectrum());
  EXPECT_DOUBLE_EQ(s.Counts[1032], 0);
  SimulationSwitches = TSimulationSwitches{};

  // The effective spectrum, same calibration: 2 everywhere, 4 at its largest,
  // halves the model; 3 at channel 1000 gives three quarters.
  TSpectrum& e = *Spectra[0];
  e.Loaded = true;
  e.ChannelWidth = 8;
  e.Delay = 0;
  e.First = 1;
  e.Last = 4000;
  for (int c = 1; c <= 4000; ++c) e.Counts[c] = 2;
  e.Counts[3000] = 4;
  e.Counts[1000] = 3;
  SimulationSwitches.Target = 1;
  SimulationSwitches.UseEffective = true;
  ASSERT_TRUE(FillSimulatedSpectrum());
  EXPECT_NEAR(s.Counts[1032], top / 2, 1e-9 * top);
  EXPECT_NEAR(s.Counts[1000], full * 0.75, 1e-9 * full);
}

TEST_F(Simulation, AnisotropicSpectrumSumsTheWeightedCells) {
  CubicModel(1000, 0);
  SimulationSwitches.SinglePhase = 1;
  // Only the channels round (211) are summed.
  Spectra[1]->AnalysisFirst = 990;
  Spectra[1]->AnalysisLast = 1075;
  // Constant weight 0.1 over 441 cells that are all the initial cell: 44.1 times it.
  AnisoConvolution.Kind = cvConstant;
  AnisoConvolution.StepA = 0;
  AnisoConvolution.StepGamma = 0;
  double aniso = 0, initial = 0;
  ASSERT_TRUE(MakeAnisotropicSpectrum(aniso, initial));
  ASSERT_GT(initial, 0);
  EXPECT_NEAR(aniso / initial, 44.1, 1e-9);
  EXPECT_NEAR(Spectra[1]->Counts[1032], 44.1 * Spectra[3]->Counts[1032], 1e-6 * Spectra[1]->Counts[1032]);
  EXPECT_EQ(Spectra[1]->FileName, "Aniso_sp");
  EXPECT_EQ(Spectra[3]->FileName, "True_sp");

  // Gaussian weights 2 exp(-(i/3)^2 - (j/3)^2) and A moving by 0.004 per step:
  // (211) at 631.9 A / sqrt(6) moves by about one channel per step; the sum
  // keeps the area times the sum of the weights and the centroid in place.
  AnisoConvolution = TAnisoConvolution{};
  AnisoConvolution.Kind = cvGaussian;
  AnisoConvolution.StepA = 0.004;
  AnisoConvolution.StepGamma = 0;
  double weights = 0;
  for (int i = -10; i <= 10; ++i)
    for (int j = -10; j <= 10; ++j) weights += 2 * std::exp(-(i / 3.0) * (i / 3.0) - (j / 3.0) * (j / 3.0));
  ASSERT_TRUE(MakeAnisotropicSpectrum(aniso, initial));
  double area = 0, moment = 0, area0 = 0;
  for (int c = 1000; c <= 1065; ++c) {
    area += Spectra[1]->Counts[c];
    moment += Spectra[1]->Counts[c] * c;
    area0 += Spectra[3]->Counts[c];
  }
  EXPECT_NEAR(area / area0, weights, 0.01 * weights);
  EXPECT_NEAR(moment / area, 505.556 * 10 * 4 / std::sqrt(6.0) / 8, 0.3);
  // The records are the initial cell's again.
  EXPECT_DOUBLE_EQ(Rec(PhaseParamOffset(1) + 2).Value, Phases[1].MetricTerms[1]);
  EXPECT_EQ(AnisoWeight(AnisoConvolution, 0, 0), 2.0);
}

// STOP between blocks of channels, or after the first cell of the anisotropic sum
// (whose random weights draw from the generator): false, and the spectra, the
// engine's records and the random generator as they were.
TEST_F(Simulation, StopLeavesTheSpectraRecordsAndRandomDrawsAsTheyWere) {
  CubicModel(1000, 50);
  SimulationSwitches.WithErrors = true;
  SimulationSwitches.SinglePhase = 1;
  AnisoConvolution.Kind = cvRandom;
  AnisoConvolution.StepA = 0.004;
  double aniso = 0, initial = 0;
  struct Case {
    const char* what;
    std::function<bool()> run;
  };
  const Case cases[] = {{"spectrum", [] { return FillSimulatedSpectrum(); }},
                        {"anisotropic", [&] { return MakeAnisotropicSpectrum(aniso, initial); }}};
  const int o = PhaseParamOffset(1);
  for (const Case& c : cases) {
    for (int k : {1, 3}) {
      Spectra[k]->Counts.fill(7.0 * k);
      Spectra[k]->Errors.fill(2.0);
      Spectra[k]->X.fill(-1.0);
    }
    Spectra[1]->FileName = Spectra[3]->FileName = "kept";
    const auto counts1 = Spectra[1]->Counts, counts3 = Spectra[3]->Counts;
    const long long seed1 = RandomSeed1, seed2 = RandomSeed2;
    const double cellA = Rec(o + 2).Value, cellGamma = Rec(o + 5).Value;
    {
      StopWhen stop([] { return true; });
      BusyScope busy;
      EXPECT_FALSE(c.run()) << c.what;
      EXPECT_TRUE(stop.Stopped) << c.what;
    }
    EXPECT_EQ(Spectra[1]->Counts, counts1) << c.what;
    EXPECT_EQ(Spectra[3]->Counts, counts3) << c.what;
    EXPECT_EQ(Spectra[1]->Errors[First], 2.0) << c.what;
    EXPECT_EQ(Spectra[1]->X[First], -1.0) << c.what;
    EXPECT_EQ(Spectra[1]->FileName, "kept") << c.what;
    EXPECT_EQ(RandomSeed1, seed1) << c.what;
    EXPECT_EQ(RandomSeed2, seed2) << c.what;
    EXPECT_EQ(Rec(o + 2).Value, cellA) << c.what;
    EXPECT_EQ(Rec(o + 5).Value, cellGamma) << c.what;
  }
  // Without STOP the same call runs through.
  BusyScope busy;
  EXPECT_TRUE(FillSimulatedSpectrum());
  EXPECT_GT(Spectra[1]->Counts[First], 0);
  EXPECT_NE(RandomSeed1, 12345);
}

class DSpacingSimulationTest : public Simulation {
 protected:
  void SetUp() override {
    Simulation::SetUp();
    MainMode = 1;
    MakePhase(1, 221, 1, {4, 4, 4, 90, 90, 90});
    HMin[1] = -4;
    KMin[1] = -4;
    HMax[1] = KMax[1] = LMax[1] = 4;
    DSpacingSimulation.DMinimum = 0.99;
    DSpacingSimulation.DMaximum = 4.5;
    DSpacingSimulation.MaxCount = 30;
    DSpacingSimulation.Error = 0.002;
  }
  // a = 4 cubic P: d = 4 / sqrt(N) for every N = h^2 + k^2 + l^2 <= 16 that is a sum
  // of three squares (7 and 15 are not).
  static std::vector<double> HandList() {
    std::vector<double> d;
    for (int N : {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 16}) d.push_back(4 / std::sqrt(double(N)));
    return d;
  }
};

TEST_F(DSpacingSimulationTest, ListMatchesTheReflectionsOfTheCell) {
  ASSERT_TRUE(MakeSimulatedDSpacings());
  const std::vector<double> d = HandList();
  ASSERT_EQ(DSpacingCount, static_cast<int>(d.size()));
  for (int i = 1; i <= DSpacingCount; ++i) {
    const DSPREC& e = DSpacings[i];
    EXPECT_NEAR(e.D, d[i - 1], 1e-7 * d[i - 1]) << i;  // degrees to radians: cos 90 is not quite 0
    EXPECT_EQ(e.H * e.H + e.K * e.K + e.L * e.L, std::lround(16 / (d[i - 1] * d[i - 1]))) << i;
    EXPECT_EQ(e.Phase, 1);
    EXPECT_NEAR(e.Error, 0.002 * e.D, 1e-12);
    EXPECT_EQ(Hkls[e.HklIndex][1].H, e.H);
  }
  // The lower bounds of a cubic phase were raised to 0.
  EXPECT_EQ(HMin[1], 0);
  EXPECT_EQ(KMin[1], 0);
  EXPECT_EQ(messages.texts.back(), "D-spacings prepared 14 items");
}

TEST_F(DSpacingSimulationTest, ErrorsStayWithinTheirAmountAndDeletionRemovesATenth) {
  DSpacingSimulation.Disturb = true;
  DSpacingSimulation.Delete = true;
  ASSERT_TRUE(MakeSimulatedDSpacings());
  const std::vector<double> d = HandList();
  ASSERT_EQ(DSpacingCount, 13);  // 14 * 10 % = 1.4, one line removed
  int moved = 0;
  for (int i = 1; i <= DSpacingCount; ++i) {
    const DSPREC& e = DSpacings[i];
    const double exact = 4 / std::sqrt(double(e.H * e.H + e.K * e.K + e.L * e.L));
    EXPECT_LE(std::fabs(e.D - exact), 0.002 * exact + 1e-7);
    moved += e.D != exact;
  }
  EXPECT_EQ(moved, 13);
}

// A refused list changes nothing: not the list, not the phase's reflections, not the
// index bounds, not the random draws.
TEST_F(DSpacingSimulationTest, FailuresLeaveTheListAsItWas) {
  DSpacings[1].D = 7.5;
  DSpacingCount = 1;
  Phases[1].HklCount = 1;
  Hkls[1][1].H = 9;
  DSpacingSimulation.Disturb = true;
  const long long seed = RandomSeed1;
  const struct {
    double DMin, DMax;
    int MaxCount;
    const char* Message;
  } cases[] = {
      {2, 2, 30, "Wrong dmin,dmax"},
      {3, 1, 30, "Wrong dmin,dmax"},
      {10, 20, 30, "No hkls can be generated"},
      {1, 4.5, 5, "D-interval too large. Curtail."},
  };
  for (const auto& c : cases) {
    messages.texts.clear();
    DSpacingSimulation.DMinimum = c.DMin;
    DSpacingSimulation.DMaximum = c.DMax;
    DSpacingSimulation.MaxCount = c.MaxCount;
    EXPECT_FALSE(MakeSimulatedDSpacings());
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], c.Message);
    EXPECT_EQ(DSpacingCount, 1);
    EXPECT_EQ(DSpacings[1].D, 7.5);
    EXPECT_EQ(Phases[1].HklCount, 1);
    EXPECT_EQ(Hkls[1][1].H, 9);
    EXPECT_EQ(HMin[1], -4);
    EXPECT_EQ(KMin[1], -4);
    EXPECT_EQ(RandomSeed1, seed);
  }
}

}  // namespace
