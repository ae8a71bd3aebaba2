// Preparation of the Rietveld and powder-match parameter arrays, the interval and
// phase checks, the hkl report and the 2theta scale.
#include "crystal/fit_setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/record_links.h"
#include "core/spectrum.h"
#include "crystal/crystal_test_support.h"
#include "crystal/rietveld_run.h"
#include "crystal/rietveld_test_support.h"
#include "crystal/structure_factor.h"
#include "support/message_recorder.h"

namespace {

class FitSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAnalysisState();
    ResetCrystalRecords();
    ResetParamLayoutState();
    ResetFitSetupState();
    CreateSpectra("/tmp");
    CreateFitObj();
    MainMode = 0;  // the reset leaves the mode alone
    NPhases = 1;
    CurSpectrum = 1;
    IntervalFirst = 101;
    IntervalLast = 600;
    IntervalLength = 500;
    TSpectrum& s = *Spectra[1];
    s.First = 1;
    s.Last = 1024;
    for (int ch = 1; ch <= 1024; ++ch) {
      s.Counts[ch] = 10;
      s.Errors[ch] = 5;
      s.X[ch] = ch;
    }
  }
  void TearDown() override {
    FreeFitObj();
    FreeSpectra();
    ResetParamLayoutState();
    ResetCrystalRecords();
    ResetAnalysisState();
  }

  static const PARREC& R(int k) { return ParamArray[static_cast<size_t>(k)]; }
  static bool Fixed(int k, double v) { return R(k).Lower == v && R(k).Value == v && R(k).Upper == v; }
  static bool Free(int k) { return R(k).N == k && R(k).Lower < R(k).Upper; }

  static std::vector<PhasePrepareChoice> Choices(double cellPercent, double atomPercent) {
    std::vector<PhasePrepareChoice> c(static_cast<size_t>(NPhases) + 1);
    for (auto& x : c) x.CellPercent = cellPercent, x.AtomPercent = atomPercent;
    return c;
  }

  MessageRecorder messages;
};

// Aluminium, Fm3m, a = 4: one free metric record, the rest linked or fixed.
TEST_F(FitSetup, CubicPhaseRietveldRecords) {
  MakePhase(1, 225, 1, {4, 4, 4, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 0.345, 0.5);
  AddAtom(1, 0.5, 0.5, 0, 0.345, 0.5);
  ASSERT_TRUE(FillParameterArray(Choices(1.0, 2.0)));
  EXPECT_TRUE(messages.texts.empty());
  const int o = PhaseParamOffset(1);
  ASSERT_EQ(o, 10);

  // Spectrum block.
  EXPECT_TRUE(Fixed(1, 25.0));  // flight path
  EXPECT_TRUE(Fixed(2, 0.0));
  EXPECT_EQ(R(3).Lower, -1.0);
  EXPECT_EQ(R(3).Upper, 1.0);
  EXPECT_EQ(R(10).Lower, -1.0);
  EXPECT_EQ(R(10).Upper, 1.0);

  EXPECT_EQ(R(o + 1).Name, "Scale Phase");
  EXPECT_EQ(R(o + 1).Value, 1.0);
  EXPECT_EQ(R(o + 1).Lower, 0.001);
  EXPECT_EQ(R(o + 1).Upper, 1e12);

  EXPECT_EQ(R(o + 2).Name, "(a*)^2");
  EXPECT_TRUE(Free(o + 2));
  EXPECT_NEAR(R(o + 2).Value, 1.0 / 16, 1e-12);
  // a within 1 % of 4 angstrom.
  EXPECT_NEAR(R(o + 2).Lower, 1 / (4.04 * 4.04), 1e-9);
  EXPECT_NEAR(R(o + 2).Upper, 1 / (3.96 * 3.96), 1e-9);
  for (int k : {o + 3, o + 4}) {
    EXPECT_EQ(R(k).N, o + 2) << R(k).Name.str();
    EXPECT_EQ(R(k).A, 1.0);
    EXPECT_EQ(R(k).B, 0.0);
  }
  EXPECT_EQ(R(o + 3).Name, "(b*)^2");
  EXPECT_EQ(R(o + 4).Name, "(c*)^2");
  for (int k = o + 5; k <= o + 7; ++k) EXPECT_TRUE(Fixed(k, 0.0)) << R(k).Name.str();

  // Widths 5 and 6 at the ends: 5.5 at the centre within 4, half the change per
  // unit of t; extinction fixed.
  EXPECT_EQ(R(o + 8).Value, 5.5);
  EXPECT_EQ(R(o + 8).Lower, 1.5);
  EXPECT_EQ(R(o + 8).Upper, 9.5);
  EXPECT_EQ(R(o + 9).Value, 0.5);
  EXPECT_EQ(R(o + 9).Lower, -100.0);
  EXPECT_EQ(R(o + 9).Upper, 100.0);
  EXPECT_TRUE(Fixed(o + 10, 0.0));
  EXPECT_EQ(R(o + 10).Name, "Extinction");

  // Atom 2 at (1/2, 1/2, 0): simple fractions are fixed; the occupation is fixed.
  const int a2 = o + 20;
  EXPECT_TRUE(Fixed(a2 + 1, 1.0));
  EXPECT_TRUE(Fixed(a2 + 2, 0.5));
  EXPECT_TRUE(Fixed(a2 + 4, 0.0));
  EXPECT_TRUE(Free(a2 + 5));  // B
  EXPECT_EQ(R(a2 + 5).Value, 0.5);

  // The engine has the same records; only (a*)^2 of the cell is free.
  ASSERT_EQ(FitObj->NPar, o + 30);
  for (int k = 1; k <= FitObj->NPar; ++k) {
    EXPECT_EQ(FitObj->Params[k].N, R(k).N);
    EXPECT_EQ(FitObj->Params[k].Value, R(k).Value);
  }
  EXPECT_EQ(ParamArrayReady[0], 1);
  EXPECT_FALSE(PreparePending[0]);
  EXPECT_TRUE(FitPending[0]);
}

// An angular spectrum places its peaks by the wavelength: record 1 "Lambda" takes it,
// not the flight path (which would put every reflection at 2theta = 180).
TEST_F(FitSetup, AngularSpectrumRecordOneIsTheWavelength) {
  TSpectrum& s = *Spectra[1];
  s.Kind = 1;
  s.Wavelength = 1.909;
  MakePhase(1, 225, 1, {4, 4, 4, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 0.345, 0.5);
  ASSERT_TRUE(FillParameterArray(Choices(1.0, 2.0)));
  EXPECT_EQ(R(1).Name, "Lambda");
  EXPECT_TRUE(Fixed(1, 1.909));
  EXPECT_EQ(FitObj->Params[1].Value, 1.909);
}

// The spectrum's Width0 and Width1 are the widths at the first and last channel of
// the interval (101..600 here). The model's width is W0 + W1 t with t from -1 to 1
// for time of flight, and W0 + W1 tan(theta) + W2 tan^2(theta) for angular data.
TEST_F(FitSetup, WidthLineRunsThroughTheSpectrumsEndWidths) {
  MakePhase(1, 225, 1, {4, 4, 4, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 0.345, 0.5);
  const int o = PhaseParamOffset(1);
  // tan(10 deg) and tan(50 deg): 2theta from 20 to 100 degrees over the interval
  // (the program's 57.29578 degrees to the radian leave 1e-7 of them).
  const double tan1 = 0.17632698070846498, tan2 = 1.19175359259421;
  struct Case {
    int Kind, Mode;
    double Width0, Width1, W0, W1;
  };
  const Case cases[] = {
      {0, 0, 4, 12, 8, 4},                                    // 4 at the first channel, 12 at the last
      {0, 1, 12, 4, 8, -4},                                   // law 1 is the same line for time of flight
      {0, 0, 4, 0, 4, 0},                                     // no end width: constant
      {0, 0, 4, -3, 4, 0},                                    //
      {1, 0, 4, 12, 2.610814578664557, 7.878462024097665},   // the line in tan(theta)
      {0, 2, 4, 12, 4, 8.0 / 499},                            // sqrt(W0 + W1 d^2) keeps its start
  };
  TSpectrum& s = *Spectra[1];
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Kind) + " " + std::to_string(c.Mode) + " " + std::to_string(c.Width1));
    ResetParamLayoutState();
    s.Kind = c.Kind;
    for (int ch = 1; ch <= 1024; ++ch) s.X[ch] = c.Kind == 0 ? ch : 20 + (ch - 101) * 80.0 / 499;
    WidthMode = c.Mode;
    s.Width0 = c.Width0;
    s.Width1 = c.Width1;
    s.DeltaWidth0 = 1;
    ASSERT_TRUE(FillParameterArray(Choices(1.0, 2.0)));
    EXPECT_NEAR(R(o + 8).Value, c.W0, 1e-6);
    EXPECT_NEAR(R(o + 8).Lower, std::min(c.W0, std::max(0.1, c.W0 - 1)), 1e-6);
    EXPECT_NEAR(R(o + 8).Upper, c.W0 + 1, 1e-6);
    EXPECT_NEAR(R(o + 9).Value, c.W1, 1e-6);
    EXPECT_TRUE(Fixed(o + 10, 0.0));
  }

  // A fit's widths go back as the widths at the ends, and a fresh preparation from
  // them starts from the same widths.
  WidthMode = 0;
  s.Kind = 0;
  ParamArray[o + 8].Value = 9;
  ParamArray[o + 9].Value = -2;
  StoreFittedValues();
  EXPECT_NEAR(s.Width0, 11, 1e-12);
  EXPECT_NEAR(s.Width1, 7, 1e-12);
  ResetParamLayoutState();
  ASSERT_TRUE(FillParameterArray(Choices(1.0, 2.0)));
  EXPECT_NEAR(R(o + 8).Value, 9, 1e-12);
  EXPECT_NEAR(R(o + 9).Value, -2, 1e-12);

  // Angular with a free W2: the ends take it in; the new line meets them.
  s.Kind = 1;
  for (int ch = 1; ch <= 1024; ++ch) s.X[ch] = 20 + (ch - 101) * 80.0 / 499;
  ParamArray[o + 8].Value = 2;
  ParamArray[o + 9].Value = 6;
  ParamArray[o + 10].Value = 1.5;
  StoreFittedValues();
  EXPECT_NEAR(s.Width0, 3.1045986904394347, 1e-6);
  EXPECT_NEAR(s.Width1, 11.280936493757068, 1e-6);
  ResetParamLayoutState();
  ASSERT_TRUE(FillParameterArray(Choices(1.0, 2.0)));
  EXPECT_NEAR(R(o + 8).Value + R(o + 9).Value * tan1, 3.1045986904394347, 1e-6);
  EXPECT_NEAR(R(o + 8).Value + R(o + 9).Value * tan2, 11.280936493757068, 1e-6);
}

TEST_F(FitSetup, AtomCoordinateBoundsByPercent) {
  MakePhase(1, 225, 1, {4, 4, 4, 90, 90, 90});
  AddAtom(1, 0.2, -0.1, 0.3, 0.5);
  ASSERT_TRUE(FillParameterArray(Choices(1.0, 10.0)));
  const int a = PhaseParamOffset(1) + 10;
  EXPECT_NEAR(R(a + 2).Lower, 0.18, 1e-12);
  EXPECT_NEAR(R(a + 2).Upper, 0.22, 1e-12);
  // A negative coordinate keeps its bounds in increasing order.
  EXPECT_NEAR(R(a + 3).Lower, -0.11, 1e-12);
  EXPECT_NEAR(R(a + 3).Upper, -0.09, 1e-12);
  // Isotropic atom: T12..T33 fixed.
  for (int k = a + 6; k <= a + 10; ++k) EXPECT_TRUE(Fixed(k, 0.0));
}

TEST_F(FitSetup, HexagonalAndMonoclinicConstraints) {
  NPhases = 3;
  MakePhase(1, 194, 1, {3, 3, 5, 90, 90, 120});
  // P21/b (unique axis c) and P21/c (unique axis b).
  const LATTICE& m1 = MakePhase(2, 14, 1, {5, 6, 7, 90, 90, 100});
  const LATTICE& m2 = MakePhase(3, 14, 2, {5, 6, 7, 90, 100, 90});
  ASSERT_EQ(m1.CrystalSystem, 2);
  ASSERT_EQ(m2.Setting, 2);
  ASSERT_TRUE(FillParameterArray(Choices(1.0, 1.0)));

  const int h = PhaseParamOffset(1);
  EXPECT_TRUE(Free(h + 2));
  EXPECT_EQ(R(h + 3).N, h + 2);
  EXPECT_TRUE(Free(h + 4));  // (c*)^2
  EXPECT_TRUE(Fixed(h + 5, 0.0));
  EXPECT_TRUE(Fixed(h + 6, 0.0));
  // 2a*b*cos(60) = (a*)^2: linked one to one, with the bounds of (a*)^2.
  EXPECT_EQ(R(h + 7).N, h + 2);
  EXPECT_NEAR(R(h + 7).Value, R(h + 2).Value, 1e-12);
  EXPECT_EQ(R(h + 7).Lower, R(h + 2).Lower);
  EXPECT_EQ(R(h + 7).Upper, R(h + 2).Upper);

  // Setting 1: gamma free; setting 2: beta free.
  const int b = PhaseParamOffset(2);
  for (int k = b + 2; k <= b + 4; ++k) EXPECT_TRUE(Free(k));
  EXPECT_TRUE(Fixed(b + 5, 0.0));
  EXPECT_TRUE(Fixed(b + 6, 0.0));
  EXPECT_TRUE(Free(b + 7));
  // 2a*b*cos(gamma*) with gamma* = 80 degrees, a* = 1/(5 sin 100), b* = 1/(6 sin 100).
  const double s = std::sin(100 * M_PI / 180);
  EXPECT_NEAR(R(b + 7).Value, 2 / (5 * s) / (6 * s) * std::cos(80 * M_PI / 180), 1e-8);  // the program's degree constant
  const int c = PhaseParamOffset(3);
  EXPECT_TRUE(Fixed(c + 5, 0.0));
  EXPECT_TRUE(Free(c + 6));
  EXPECT_TRUE(Fixed(c + 7, 0.0));
}

// A cell refined in stages: (a*)^2 held for one fit, then freed. The engine unties
// b* and the hk term from the held a* (they keep its value); their ties are put back
// after it, so that the next fit moves them with a* and the hexagonal cell cannot
// turn orthorhombic. A record the caller had left independent stays so.
TEST_F(FitSetup, LinksUntiedByTheEngineAreTiedAgain) {
  MakePhase(1, 194, 1, {3, 3, 5, 90, 90, 120});
  ASSERT_TRUE(FillParameterArray(Choices(1.0, 1.0)));
  const int h = PhaseParamOffset(1);
  const int n = FitObj->NPar;
  TParameter engine(n, n, 1);
  engine.SetDefaults();
  std::copy(ParamArray.begin(), ParamArray.begin() + n + 1, engine.Params.begin());
  engine.NPar = n;
  PARREC& a = engine.Params[h + 2];
  const double lower = a.Lower, upper = a.Upper;
  a.Lower = a.Upper = a.Value;
  const std::vector<RecordLink> links = SaveRecordLinks(engine.Params.data(), n);
  int nFree = 0;
  engine.Compress(nFree);
  ASSERT_EQ(engine.Params[h + 3].N, h + 3);  // untied by the engine
  RetieRecordLinks(engine.Params.data(), n, links);
  for (int k : {h + 3, h + 7}) {
    EXPECT_EQ(engine.Params[k].N, h + 2) << k;
    EXPECT_EQ(engine.Params[k].Value, a.Value) << k;
  }
  EXPECT_EQ(engine.Params[h + 4].N, h + 4);
  // The next stage frees a*: its followers take its bounds and move with it.
  a.Lower = lower;
  a.Upper = upper;
  engine.Compress(nFree);
  for (int k : {h + 3, h + 7}) {
    EXPECT_EQ(engine.Params[k].N, h + 2) << k;
    EXPECT_EQ(engine.Params[k].Lower, lower) << k;
    EXPECT_EQ(engine.Params[k].Upper, upper) << k;
  }
}

// Powder match: amplitudes from the net count over its error, weak ones at the weak
// level, a close neighbour linked, one outside the interval fixed at 0.
TEST_F(FitSetup, PowderMatchAmplitudes) {
  MainMode = 2;
  TSpectrum& s = *Spectra[1];
  s.Kind = 2;  // channel = d
  s.Counts[500] = 110;
  s.Counts[300] = 60;
  LATTICE& p = MakePhase(1, 225, 1, {4, 4, 4, 90, 90, 90});
  const double d[] = {900, 500, 300.3, 300, 200, 199.6};
  p.HklCount = 6;
  for (int j = 1; j <= 6; ++j) Hkls[j][1].D = d[j - 1];
  ASSERT_EQ(MergeThreshold, 0.5);
  ASSERT_EQ(WeakPeakLevel, 1.0);
  ASSERT_TRUE(FillParameterArray(Choices(1.0, 0.0)));
  const int o = PhaseParamOffset(1);
  EXPECT_TRUE(Fixed(o + 1, 1.0));  // scale
  EXPECT_TRUE(Fixed(10, 0.0));
  const int r = o + 10;
  EXPECT_TRUE(Fixed(r + 1, 0.0));
  EXPECT_TRUE(Free(r + 2));
  EXPECT_DOUBLE_EQ(R(r + 2).Value, 100.0 / 5);
  EXPECT_EQ(R(r + 2).Lower, 1.0);
  EXPECT_EQ(R(r + 2).Upper, 1e13);
  EXPECT_DOUBLE_EQ(R(r + 3).Value, 50.0 / 5);
  EXPECT_EQ(R(r + 4).N, r + 3);  // 0.3 channels apart
  EXPECT_EQ(R(r + 5).Value, 1.0);  // no net count: the weak level
  EXPECT_EQ(R(r + 6).N, r + 5);
  EXPECT_EQ(FitObj->NPar, o + 16);
}

// The engine's matrix takes 314 free records; one more is refused and the earlier
// array stays.
TEST_F(FitSetup, FreeCountLimit) {
  MainMode = 2;
  Spectra[1]->Kind = 2;
  // Free: delay, four background records, (a*)^2, W0, W1 = 8, plus the amplitudes.
  struct Case {
    int reflections;
    bool accepted;
  };
  for (Case c : {Case{306, true}, Case{307, false}}) {
    SCOPED_TRACE(c.reflections);
    messages.texts.clear();
    ResetParamLayoutState();
    ParamArray[5].Value = 123.0;
    LATTICE& p = MakePhase(1, 225, 1, {4, 4, 4, 90, 90, 90});
    p.HklCount = c.reflections;
    for (int j = 1; j <= c.reflections; ++j) Hkls[j][1].D = 110 + c.reflections - j;
    DialogResult = 1;
    EXPECT_EQ(FillParameterArray(Choices(1.0, 0.0)), c.accepted);
    if (c.accepted) {
      int free = 0;
      FitObj->FreeCount(free);
      EXPECT_EQ(free, 314);
      EXPECT_TRUE(messages.texts.empty());
    } else {
      EXPECT_EQ(messages.texts, std::vector<std::string>{"Number of free parameters > 200\n Take shorter interval"});
      EXPECT_EQ(DialogResult, 0);
      EXPECT_EQ(ParamArray[5].Value, 123.0);
      EXPECT_EQ(ParamArray[20].Name, "");
    }
  }
}

TEST_F(FitSetup, BackgroundRecordsByDegree) {
  TSpectrum& s = *Spectra[1];
  // Ends of 101..600: smallest of 101..103 is 8, of 598..600 is 20.
  s.Counts[102] = 8;
  s.Counts[599] = 20;
  s.Counts[598] = 30;
  s.Counts[600] = 25;
  s.BackgroundMode = 2;
  SetBackgroundParams(4);
  EXPECT_EQ(R(4).Value, 14.0);
  EXPECT_EQ(R(5).Value, 3.0);
  EXPECT_TRUE(Free(4) && Free(5) && Free(6));
  for (int k = 7; k <= 9; ++k) EXPECT_TRUE(Fixed(k, 0.0));

  s.BackgroundMode = 0;
  s.BackgroundCoeffs[1] = 7;
  s.BackgroundCoeffs[2] = 2;
  SetBackgroundParams(4);
  EXPECT_EQ(R(4).Value, 7.0);  // a given constant is kept
  for (int k = 5; k <= 9; ++k) EXPECT_TRUE(Fixed(k, 0.0));

  s.BackgroundMode = -1;
  SetBackgroundParams(4);
  for (int k = 4; k <= 9; ++k) EXPECT_TRUE(Fixed(k, 0.0));
}

TEST_F(FitSetup, FitIntervalCheck) {
  struct Case {
    int a, b;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {100, 101, false, "Wrong interval"},
      {101, 100, false, "Wrong interval"},
      {100, 102, true, ""},
      {102, 100, true, ""},
      {1, 16384, true, ""},
      {0, 16384, false, "Error, too long interval 16385"},
  };
  for (const Case& c : cases) {
    messages.texts.clear();
    bool ok = !c.ok;
    CheckFitInterval(c.a, c.b, ok);
    EXPECT_EQ(ok, c.ok) << c.a << " " << c.b;
    EXPECT_EQ(messages.texts, c.text.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.text});
  }
}

TEST_F(FitSetup, PhaseChecks) {
  NPhases = 2;
  Phases[1].AtomCount = 1;
  Phases[1].HklCount = 5;
  Phases[2].AtomCount = 0;
  Phases[2].HklCount = 2001;
  CheckPhasesHaveAtomsAndHkls();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(PhaseCheckText, "Phase 2= Too many hkls, > 2000");
  Phases[2].HklCount = 0;
  CheckPhasesHaveAtomsAndHkls();
  EXPECT_EQ(PhaseCheckText, "Phase 2= No hkls");
  Phases[2].HklCount = 3;
  CheckPhasesHaveAtomsAndHkls();
  EXPECT_EQ(PhaseCheckText, "Phase 2= No atoms for Rietveld Fit");
  MainMode = 2;  // no atoms needed
  CheckPhasesHaveAtomsAndHkls();
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(PhaseCheckText, "");
  EXPECT_TRUE(messages.texts.empty());  // no boxes
}

TEST_F(FitSetup, HklReport) {
  NPhases = 2;
  Phases[1].HklCount = 2;
  Hkls[1][1] = HKLREC{};
  Hkls[1][1].H = 1, Hkls[1][1].K = 1, Hkls[1][1].L = 1, Hkls[1][1].D = 2.5, Hkls[1][1].FCos = 3;
  Hkls[2][1] = HKLREC{};
  Hkls[2][1].H = 2, Hkls[2][1].K = 0, Hkls[2][1].L = -3, Hkls[2][1].D = 1.25, Hkls[2][1].FSin = 1;
  Phases[2].HklCount = 1;
  Hkls[1][2] = HKLREC{};
  Hkls[1][2].H = 1, Hkls[1][2].D = 4;
  const auto lines = ReportHklGeneration();
  EXPECT_EQ(lines, (std::vector<std::string>{"Phase1: 2 hkls formed, d:1.2500 - 2.5000",
                                             "Phase2: 1 hkls formed, d:4.0000 - 4.0000", " Altogether 3 hkls"}));
  EXPECT_EQ(messages.texts, std::vector<std::string>{"Warning, phase 2 structure factors = 0"});
  EXPECT_EQ(Phases[1].AnisoNorm, 9.0);
  EXPECT_EQ(Phases[2].AnisoNorm, 1.0);
}

TEST_F(FitSetup, TwoThetaScale) {
  TSpectrum& s = *Spectra[1];
  s.First = 5;
  s.Last = 8;
  StoreSpectrumAngles(1, 10.0, 0.05);
  EXPECT_EQ(s.Kind, 1);
  EXPECT_DOUBLE_EQ(s.X[5], 10.0);
  EXPECT_DOUBLE_EQ(s.X[8], 10.15);
  EXPECT_DOUBLE_EQ(s.ChannelsPerX, 20.0);
  EXPECT_DOUBLE_EQ(s.ChannelOffset, 5 - 200.0);
  StoreSpectrumAngles(1, 10.0, 0.0);
  EXPECT_EQ(s.ChannelsPerX, 0.0);
}

TEST_F(FitSetup, LinksBetweenPhases) {
  NPhases = 2;
  MakePhase(1, 225, 1, {4, 4, 4, 90, 90, 90});
  MakePhase(2, 225, 1, {5, 5, 5, 90, 90, 90});
  ASSERT_TRUE(FillParameterArray(Choices(1.0, 0.0)));
  const int l = PhaseParamOffset(1), r = PhaseParamOffset(2);
  LinkPhaseRecords(1, 2, true, true, false);
  EXPECT_EQ(R(r + 1).N, l + 1);
  EXPECT_EQ(R(r + 2).N, l + 2);
  EXPECT_EQ(R(r + 3).N, l + 2);  // already linked within the phase; follows the same record
  EXPECT_TRUE(Fixed(r + 5, 0.0));  // fixed records stay
  EXPECT_EQ(R(r + 8).N, r + 8);  // width not ticked
}

}  // namespace

namespace {

// "Use available" goes on only with records that still stand for the crystal data
// and the modes they were formed for: an atom more shifts every record after it, and
// so does an atom moved to another phase or a switched background mode, though the
// count stays. Refused, the array stays as it was and the preparation pending.
TEST_F(FitSetup, UseAvailableArrayOnlyUnderItsOwnLayout) {
  struct Case {
    const char* Name;
    void (*Change)();
    const char* Reason;  // empty: accepted
  };
  const Case cases[] = {
      {"unchanged", [] {}, ""},
      {"an atom more", [] { AddAtom(1, 0.5, 0.5, 0, 0.345, 0.5); }, "New number of parameters differs from old"},
      {"an atom moved to the other phase",
       [] {
         --Phases[1].AtomCount;
         AddAtom(2, 0.25, 0.25, 0.25, 0.5, 0.5);
       },
       "Old par.array was formed for other phases or fit modes"},
      {"real background", [] { BackgroundMode = 1; }, "Old par.array was formed for other phases or fit modes"},
      {"powder match", [] { MainMode = 2; }, "Old par.array was formed for other mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetCrystalRecords();
    MainMode = 0;
    BackgroundMode = 0;
    NPhases = 2;
    MakePhase(1, 225, 1, {4, 4, 4, 90, 90, 90});
    AddAtom(1, 0, 0, 0, 0.345, 0.5);
    AddAtom(1, 0.5, 0.5, 0.5, 0.345, 0.5);
    MakePhase(2, 225, 1, {5, 5, 5, 90, 90, 90});
    AddAtom(2, 0, 0, 0, 0.5, 0.5);
    ASSERT_TRUE(FillParameterArray(Choices(1.0, 2.0)));
    const int before = FitObj->NPar;
    const std::vector<PARREC> records(FitObj->Params.begin(), FitObj->Params.begin() + before + 1);
    messages.texts.clear();
    PreparePending.fill(true);
    c.Change();
    const bool accepted = *c.Reason == 0;
    EXPECT_EQ(UseAvailableParameterArray(), accepted);
    EXPECT_EQ(PreparePending[static_cast<size_t>(MainMode)], !accepted);
    EXPECT_EQ(FitObj->NPar, before);
    for (int k = 1; k <= before; ++k) EXPECT_EQ(FitObj->Params[static_cast<size_t>(k)].Value, records[static_cast<size_t>(k)].Value) << k;
    if (accepted) {
      EXPECT_TRUE(messages.texts.empty());
    } else {
      EXPECT_EQ(DialogResult, 0);
      EXPECT_EQ(messages.texts, (std::vector<std::string>{std::string(c.Reason) + "\n" +
                                                          "Untick \"Use available parameter array\" to form a new one"}));
    }
  }
}

// The interval of the preparation: inside the spectrum, stored in order.
TEST_F(FitSetup, FitIntervalStored) {
  TSpectrum& s = *Spectra[1];
  EXPECT_TRUE(StoreFitInterval(s, 700, 201));
  EXPECT_EQ(IntervalFirst, 201);
  EXPECT_EQ(IntervalLast, 700);
  EXPECT_EQ(s.AnalysisFirst, 201);
  EXPECT_EQ(IntervalLength, 500);
  EXPECT_FALSE(StoreFitInterval(s, 0, 300));
  EXPECT_FALSE(StoreFitInterval(s, 10, 2000));
  EXPECT_EQ(messages.texts, (std::vector<std::string>{"Wrong spectrum bound - 0", "Wrong spectrum bound - 2000"}));
  EXPECT_EQ(IntervalFirst, 201);
}

}  // namespace

namespace {

// Coordinates of atoms on special positions: what the site symmetry fixes stays fixed
// (x = 1/8 in Ia-3d, 1/3 in P6_3mc), what it couples is linked, a general position is free.
TEST_F(FitSetup, SpecialPositionsFixedOrLinked) {
  constexpr int F = -1, X = -2;  // free, fixed; else the coordinate (0 x, 1 y) it follows
  struct Case {
    int group;
    TCell cell;
    double x, y, z;
    int tie[3];
    double factor[3];
  };
  const Case cases[] = {
      {230, {12, 12, 12, 90, 90, 90}, 0.125, 0, 0.25, {X, X, X}, {}},            // 24c
      {225, {5, 5, 5, 90, 90, 90}, 0.3, 0.3, 0.3, {F, 0, 0}, {0, 1, 1}},         // 32f: x, x, x
      {225, {5, 5, 5, 90, 90, 90}, 0.1, 0.2, 0.3, {F, F, 1}, {0, 0, -1}},        // x, y, -y + 1/2
      {225, {5, 5, 5, 90, 90, 90}, 0.11, 0.23, 0.37, {F, F, F}, {}},             // general
      {186, {3.25, 3.25, 5.2, 90, 90, 120}, 1.0 / 3, 2.0 / 3, 0.38, {X, X, F}, {}},  // 2b
      {191, {3, 3, 4, 90, 90, 120}, 0.2, 0.4, 0, {F, 0, X}, {0, 2, 0}},          // 6l: x, 2x, 0
  };
  for (const Case& c : cases) {
    ResetCrystalRecords();
    MakePhase(1, c.group, 1, c.cell);
    AddAtom(1, c.x, c.y, c.z, 0.5, 0.5);
    ASSERT_TRUE(FillParameterArray(Choices(1.0, 5.0))) << c.group;
    const int k = PhaseParamOffset(1) + 10 + 2;
    for (int t = 0; t < 3; ++t) {
      const PARREC& r = R(k + t);
      SCOPED_TRACE(std::to_string(c.group) + " coordinate " + std::to_string(t));
      if (c.tie[t] == F) {
        EXPECT_TRUE(Free(k + t));
      } else if (c.tie[t] == X) {
        EXPECT_EQ(r.Lower, r.Upper);
      } else {
        EXPECT_EQ(r.N, k + c.tie[t]);
        EXPECT_NEAR(r.A, c.factor[t], 1e-12);
        EXPECT_NEAR(r.A * R(k + c.tie[t]).Value + r.B, r.Value, 1e-12);
      }
    }
  }
}

// "Impose symmetry links on atom coordinates": the images of phase 2 follow the ticked
// atom of phase 1 through phase 1's operations.
TEST_F(FitSetup, SymmetryLinksToThePhaseBefore) {
  NPhases = 2;
  MakePhase(1, 2, 1, {5, 6, 7, 90, 90, 90});  // P-1: x and -x
  AddAtom(1, 0.1, 0.2, 0.3, 0.5, 0.5).MagneticTick = true;
  MakePhase(2, 1, 1, {5, 6, 7, 90, 90, 90});
  AddAtom(2, 0.1, 0.2, 0.3, 0.5, 0.5);
  AddAtom(2, -0.1, -0.2, -0.3, 0.5, 0.5);
  std::vector<PhasePrepareChoice> choices = Choices(1.0, 5.0);
  choices[2].SymmetryLinks = true;
  ASSERT_TRUE(FillParameterArray(choices));
  const int source = PhaseParamOffset(1) + 12, image1 = PhaseParamOffset(2) + 12, image2 = PhaseParamOffset(2) + 22;
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(R(image1 + t).N, source + t);
    EXPECT_EQ(R(image1 + t).A, 1.0);
    EXPECT_EQ(R(image2 + t).N, source + t);
    EXPECT_EQ(R(image2 + t).A, -1.0);
  }
  // Without the tick the images stay independent.
  choices[2].SymmetryLinks = false;
  ASSERT_TRUE(FillParameterArray(choices));
  EXPECT_EQ(R(image2).N, image2);
}

}  // namespace

namespace {

// A magnetic phase refines the direction of its moment, not the length of (h0, k0, l0):
// the largest component is held, else the normal matrix is singular.
TEST_F(FitSetup, OneMomentDirectionRecordHeld) {
  NPhases = 2;
  MakePhase(1, 123, 1, {3, 3, 5, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 0.5, 0.5);
  MakePhase(2, 123, 1, {3, 3, 5, 90, 90, 90});
  AddAtom(2, 0, 0, 0, 0, 0.5).Moment = 2;
  PhaseMagnetic[2] = 1;
  Phases[2].MomentDirection = Array1<double, 3>{{0.6, 0.3, 1.0}};
  ASSERT_TRUE(FillParameterArray(Choices(1.0, 2.0)));
  const int m = ParamBlockOffset(MagneticParamBlock) + 3;
  EXPECT_TRUE(Free(m + 1));
  EXPECT_TRUE(Free(m + 2));
  EXPECT_TRUE(Fixed(m + 3, 1.0));
}

// Scales linked between a nuclear phase and its magnetic phase on a doubled cell: the
// model has no volume factor, so the magnetic scale is (V_n / V_m)^2 times the nuclear.
TEST_F(FitSetup, MagneticScaleLinkedThroughTheVolumes) {
  NPhases = 2;
  MakePhase(1, 225, 1, {4.4, 4.4, 4.4, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 0.5, 0.5);
  MakePhase(2, 225, 1, {8.8, 8.8, 8.8, 90, 90, 90});
  AddAtom(2, 0, 0, 0, 0, 0.5).Moment = 2;
  PhaseMagnetic[2] = 1;
  ASSERT_TRUE(FillParameterArray(Choices(1.0, 2.0)));
  LinkPhaseRecords(1, 2, true, true, false);
  const int o1 = PhaseParamOffset(1), o2 = PhaseParamOffset(2);
  EXPECT_EQ(R(o2 + 1).N, o1 + 1);
  EXPECT_NEAR(R(o2 + 1).A, 1.0 / 64, 1e-12);
  EXPECT_NEAR(R(o2 + 1).Value, R(o1 + 1).Value / 64, 1e-12);
  // The doubled cell's (a*)^2 is a quarter of the nuclear one and stays so.
  EXPECT_EQ(R(o2 + 2).N, o1 + 2);
  EXPECT_NEAR(R(o2 + 2).A, 0.25, 1e-12);
  // Two nuclear phases keep a plain link.
  PhaseMagnetic[2] = 0;
  ASSERT_TRUE(FillParameterArray(Choices(1.0, 2.0)));
  LinkPhaseRecords(1, 2, true, false, false);
  EXPECT_EQ(R(o2 + 1).A, 1.0);
}

}  // namespace

namespace {

class Repreparation : public FitSetup {};

// A second preparation of the same phases (the atoms freed after a first stage) goes on
// from the refined scale, widths and zero shift; a changed layout starts afresh.
TEST_F(Repreparation, RefinedValuesSurviveWhileTheRecordsKeepTheirMeaning) {
  MakePhase(1, 62, 1, {8.47, 5.39, 6.95, 90, 90, 90});
  AddAtom(1, 0.1874, 0.25, 0.1671, 0.94, 1.8, 0.5);
  AddAtom(1, 0.0810, 0.0270, 0.8089, 0.58, 1.7);
  const int o = PhaseParamOffset(1);
  ASSERT_TRUE(FillParameterArray(Choices(1.0, 0.0)));
  EXPECT_TRUE(Fixed(o + 10 + 10 + 2, 0.0810));  // a percent of 0 holds the atoms
  // What a first fit (and an edit fixing W2) leaves behind.
  ParamArray[3].Value = 0.42;
  ParamArray[o + 1].Value = 0.00075;
  ParamArray[o + 8].Value = 23.5;
  ParamArray[o + 9].Value = -0.0125;
  ParamArray[o + 10].Lower = ParamArray[o + 10].Value = ParamArray[o + 10].Upper = 3.0;

  ASSERT_TRUE(FillParameterArray(Choices(1.0, 5.0)));
  EXPECT_EQ(R(3).Value, 0.42);
  EXPECT_TRUE(Free(o + 1));
  EXPECT_EQ(R(o + 1).Value, 0.00075);
  EXPECT_LE(R(o + 1).Lower, 0.00075 / 50);
  EXPECT_EQ(R(o + 8).Value, 23.5);
  EXPECT_LE(R(o + 8).Lower, 23.5);
  EXPECT_GE(R(o + 8).Upper, 23.5);
  EXPECT_EQ(R(o + 9).Value, -0.0125);
  EXPECT_TRUE(Fixed(o + 10, 3.0));
  // The atoms follow the new page: x and z of the general atom are now free.
  EXPECT_TRUE(Free(o + 20 + 2));
  EXPECT_TRUE(Free(o + 20 + 4));
  EXPECT_EQ(FitObj->Params[static_cast<size_t>(o + 1)].Value, 0.00075);

  // Another atom: the records after it mean something else; every start value is fresh.
  AddAtom(1, 0.19, 0.25, 0.54, 0.58, 1.8, 0.5);
  ASSERT_TRUE(FillParameterArray(Choices(1.0, 5.0)));
  EXPECT_EQ(R(o + 1).Value, 1.0);
  EXPECT_EQ(R(o + 8).Value, (Spectra[1]->Width0 + Spectra[1]->Width1) / 2);
  EXPECT_TRUE(Fixed(o + 10, 0.0));
}

// The geometry records go on only while the spectrum holds what they were taken
// from: a flight path, wavelength or zero edited after a fit, or other data read into
// the slot, is what a new preparation starts from, on both roads of the preparation.
TEST_F(Repreparation, GeometryRecordsFollowTheSpectrumAsItNowStands) {
  struct Case {
    const char* what;
    int kind;  // of the spectrum
    bool newData;
    bool useAvailable;
  };
  const Case cases[] = {
      {"time of flight, prepared afresh", 0, false, false},
      {"time of flight, the available array", 0, false, true},
      {"angular, prepared afresh", 1, false, false},
      {"angular, the available array", 1, false, true},
      {"another spectrum read into the slot", 0, true, false},
      {"another spectrum, the available array", 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetParamLayoutState();
    ResetFitSetupState();
    ResetCrystalRecords();
    NPhases = 1;
    MakePhase(1, 225, 1, {4, 4, 4, 90, 90, 90});
    AddAtom(1, 0, 0, 0, 0.345, 0.5);
    TSpectrum& s = *Spectra[1];
    s.FileName = "RUN1.SPC";
    s.Kind = c.kind;
    s.FlightPath = 10;
    s.Wavelength = 1.54;
    s.Delay = 5;
    const int o = PhaseParamOffset(1);
    ASSERT_TRUE(FillParameterArray(Choices(1.0, 2.0)));
    // What a fit leaves: a refined delay and scale, the spectrum not updated.
    ParamArray[3].Value = 5.4;
    ParamArray[o + 1].Value = 0.002;
    for (int k = 1; k <= FitObj->NPar; ++k) FitObj->Params[static_cast<size_t>(k)] = ParamArray[static_cast<size_t>(k)];
    CheckPreparedSpectrum();
    EXPECT_FALSE(PreparePending[0]);
    EXPECT_EQ(ParamArrayReady[0], 1);

    if (c.newData) s.FileName = "RUN2.SPC";
    if (c.kind == 0) {
      s.FlightPath = 12.5;
    } else {
      s.Wavelength = 1.1;
    }
    s.Delay = -20;
    CheckPreparedSpectrum();
    EXPECT_TRUE(PreparePending[0]);  // no fit on the old geometry
    EXPECT_EQ(ParamArrayReady[0], c.newData ? 0 : 1);
    if (c.useAvailable) {
      ASSERT_TRUE(UseAvailableParameterArray());
    } else {
      ASSERT_TRUE(FillParameterArray(Choices(1.0, 2.0)));
    }
    for (const PARREC* r : {&ParamArray[0], &FitObj->Params[0]}) {
      EXPECT_EQ(r[1].Value, c.kind == 0 ? 12.5 : 1.1);
      EXPECT_EQ(r[1].Lower, r[1].Upper);
      EXPECT_EQ(r[3].Value, -20.0);
      EXPECT_EQ(r[3].Lower, -21.0);
      EXPECT_EQ(r[3].Upper, -19.0);
      // The scale: refined on these data it goes on; on other data it starts afresh.
      const bool fresh = c.newData && !c.useAvailable;
      EXPECT_EQ(r[o + 1].Value, fresh ? 1.0 : 0.002);
    }
    CheckPreparedSpectrum();
    EXPECT_FALSE(PreparePending[0]);
  }
}

// A fit that stores its geometry in the spectrum leaves an array that describes it:
// the refined values go on, and nothing has to be prepared again.
TEST_F(Repreparation, GeometryStoredByTheFitGoesOn) {
  MakePhase(1, 225, 1, {4, 4, 4, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 0.345, 0.5);
  TSpectrum& s = *Spectra[1];
  s.Delay = 5;
  ASSERT_TRUE(FillParameterArray(Choices(1.0, 2.0)));
  ParamArray[3].Value = 5.4;
  StoreFittedValues();
  EXPECT_EQ(s.Delay, 5.4);
  CheckPreparedSpectrum();
  EXPECT_FALSE(PreparePending[0]);
  ASSERT_TRUE(FillParameterArray(Choices(1.0, 2.0)));
  EXPECT_EQ(R(3).Value, 5.4);
  EXPECT_EQ(R(3).Lower, 4.4);
}

// An amplitude of powder match whose reflection the new interval leaves out stays
// fixed at 0; the others go on from their refined values.
TEST_F(Repreparation, AmplitudesOutsideTheNewIntervalStayAtZero) {
  MainMode = 2;
  const TSpectrum& s = TofSpectrum1();
  MakePhase(1, 221, 1, {4, 4, 4, 90, 90, 90});
  Phases[1].HklCount = 2;
  Hkls[1][1].D = s.ChannelToD(200);
  Hkls[2][1].D = s.ChannelToD(500);
  const int o = PhaseParamOffset(1);
  ASSERT_TRUE(FillParameterArray(Choices(1.0, 0.0)));
  ASSERT_TRUE(Free(o + 11));
  ASSERT_TRUE(Free(o + 12));
  ParamArray[o + 11].Value = 70;
  ParamArray[o + 12].Value = 90;
  IntervalFirst = 300;  // the first reflection now lies before the interval
  ASSERT_TRUE(FillParameterArray(Choices(1.0, 0.0)));
  EXPECT_TRUE(Fixed(o + 11, 0.0));
  EXPECT_EQ(R(o + 12).Value, 90.0);
}

// The interval Prepare offers: the working interval while it lies in the spectrum's
// channels; after shorter data were read, the spectrum's own analysis interval.
TEST_F(Repreparation, OfferedIntervalLiesInTheSpectrum) {
  TSpectrum& s = *Spectra[1];
  int first = 0, last = 0;
  OfferedFitInterval(s, first, last);
  EXPECT_EQ(first, 101);
  EXPECT_EQ(last, 600);
  s.Last = 400;
  s.AnalysisFirst = 50, s.AnalysisLast = 350;
  OfferedFitInterval(s, first, last);
  EXPECT_EQ(first, 50);
  EXPECT_EQ(last, 350);
  s.AnalysisFirst = 300, s.AnalysisLast = 900;  // held inside the channels too
  OfferedFitInterval(s, first, last);
  EXPECT_EQ(first, 300);
  EXPECT_EQ(last, 400);
}

// The array of another mode is not carried into this one.
TEST_F(Repreparation, NotFromTheArrayOfAnotherMode) {
  MakePhase(1, 225, 1, {4, 4, 4, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 0.345, 0.5);
  const int o = PhaseParamOffset(1);
  ASSERT_TRUE(FillParameterArray(Choices(1.0, 2.0)));
  ParamArray[o + 1].Value = 5.0;
  SetParamArrayReady(3, 1);  // a peak-analysis array since
  ASSERT_TRUE(FillParameterArray(Choices(1.0, 2.0)));
  EXPECT_EQ(R(o + 1).Value, 1.0);
}

}  // namespace

namespace {

// PbSO4 typed with occupations of 1: the four atoms on the mirror (4c of Pnma) are
// named with the occupation of a full site, 4 / 8; the general O3 is right.
TEST_F(FitSetup, OccupationAboveAFullSiteIsWarnedAtPrepare) {
  MakePhase(1, 62, 1, {8.47279, 5.39324, 6.95346, 90, 90, 90});
  const struct {
    const char* name;
    double x, y, z;
  } atoms[] = {{"PB", 0.1874, 0.25, 0.1671}, {"S", 0.0667, 0.25, 0.6843}, {"O1", -0.0924, 0.25, 0.5952},
               {"O2", 0.1940, 0.25, 0.5432}, {"O3", 0.0810, 0.0270, 0.8089}};
  for (const auto& a : atoms) AddAtom(1, a.x, a.y, a.z, 0.5, 1.0, 1.0).Name = a.name;
  WarnSiteOccupations();
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0],
            "Warning, occupation above a full site\n(site multiplicity / general multiplicity):\n"
            "Phase 1, atom 1 PB: occupation 1.0000, a full site is 0.5000\n"
            "Phase 1, atom 2 S: occupation 1.0000, a full site is 0.5000\n"
            "Phase 1, atom 3 O1: occupation 1.0000, a full site is 0.5000\n"
            "Phase 1, atom 4 O2: occupation 1.0000, a full site is 0.5000");

  // Typed as the example file has them: no word.
  for (int i = 1; i <= 4; ++i) Atoms[static_cast<size_t>(i)][1].Occupation = 0.5;
  messages.texts.clear();
  WarnSiteOccupations();
  EXPECT_TRUE(messages.texts.empty());
  // A graphite-like site typed to three decimals (2c of P6_3/mmc, 1 / 12).
  ResetCrystalRecords();
  MakePhase(1, 194, 1, {2.46, 2.46, 6.7, 90, 90, 120});
  AddAtom(1, 0.333, 0.667, 0.25, 0.66, 0.5, 0.0833).Name = "C";
  WarnSiteOccupations();
  EXPECT_TRUE(messages.texts.empty());
  Atoms[1][1].Occupation = 0.5;
  WarnSiteOccupations();
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_NE(messages.texts[0].find("atom 1 C: occupation 0.5000, a full site is 0.0833"), std::string::npos);
}

// Anisotropic atoms on special positions: the terms their site ties are fixed or
// linked in the prepared array; an isotropic atom refines T11 alone.
TEST_F(FitSetup, AnisotropicTermsTiedBySite) {
  MakePhase(1, 123, 1, {3, 3, 5, 90, 90, 90});  // P4/mmm
  ATOM& a = AddAtom(1, 0, 0, 0, 0.5);
  a.T11 = 0.004, a.T22 = 0.004, a.T33 = 0.01, a.T12 = 0.001;
  a.Isotropic = false;
  ASSERT_TRUE(FillParameterArray(Choices(1.0, 5.0)));
  const int t = PhaseParamOffset(1) + 10 + 5;  // T11
  EXPECT_TRUE(Free(t));
  EXPECT_TRUE(Fixed(t + 1, 0.0));  // T12: 0 on the fourfold axis, whatever was typed
  EXPECT_TRUE(Fixed(t + 2, 0.0));
  EXPECT_EQ(R(t + 3).N, t);  // T22 = T11
  EXPECT_EQ(R(t + 3).A, 1.0);
  EXPECT_TRUE(Fixed(t + 4, 0.0));
  EXPECT_TRUE(Free(t + 5));
  int free = 0;
  FitObj->FreeCount(free);
  EXPECT_GT(free, 0);
}

}  // namespace

namespace {

// Body-centred iron as a nuclear Im-3m phase and as a primitive cell holding both atoms:
// the centred phase's factor is exactly twice the other's (its structure factor carries
// C + 1 once more), so the primitive magnetic phase linked to it takes 4 x its scale.
TEST_F(FitSetup, MagneticScaleLinkCountsTheCentring) {
  NPhases = 2;
  const double a = 2.8665;
  MakePhase(1, 229, 1, {a, a, a, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 0.945, 0, 1.0 / 48);
  MakePhase(2, 221, 1, {a, a, a, 90, 90, 90});
  AddAtom(2, 0, 0, 0, 0.945, 0, 1.0 / 48);
  AddAtom(2, 0.5, 0.5, 0.5, 0.945, 0, 1.0 / 48);
  double fc[3], fs = 0, fm = 0;
  CurrentInvD2 = 2 / (a * a);  // 110
  CalcStructureFactor(0, 1, 1, 1, 0, 0, fc[1], fs, fm);
  CalcStructureFactor(0, 2, 1, 1, 0, 0, fc[2], fs, fm);
  EXPECT_NEAR(fc[2], 2 * 0.945, 1e-12);  // two atoms of the cell in phase
  EXPECT_NEAR(fc[1] / fc[2], 2.0, 1e-12);

  PhaseMagnetic[2] = 1;
  for (int i = 1; i <= 2; ++i) Atoms[static_cast<size_t>(i)][2].Moment = 2.2;
  ASSERT_TRUE(FillParameterArray(Choices(1.0, 2.0)));
  LinkPhaseRecords(1, 2, true, false, false);
  const int o1 = PhaseParamOffset(1), o2 = PhaseParamOffset(2);
  EXPECT_EQ(R(o2 + 1).N, o1 + 1);
  EXPECT_NEAR(R(o2 + 1).A, (fc[1] / fc[2]) * (fc[1] / fc[2]), 1e-12);
}

// A moment typed as 5 mu_B: the record holds 2.5 spins x occupation, the amplitude is
// 0.2695 per mu_B, the report and the moment written back say 5 again.
TEST_F(FitSetup, MagneticMomentInBohrMagnetonsThroughout) {
  NPhases = 2;
  MakePhase(1, 221, 1, {3, 3, 3, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 0.5, 0, 1.0 / 48);
  MakePhase(2, 1, 1, {3, 3, 3, 90, 90, 90});
  PhaseMagnetic[2] = 1;
  Phases[2].MomentDirection = Array1<double, 3>{{0, 0, 1}};
  ATOM& fe = AddAtom(2, 0, 0, 0, 0, 0, 0.5);
  fe.Moment = 5;
  fe.FormFactor = Array1<double, 7>{{0, 0, 0, 0, 0, 0, 1}};  // f = 1
  ASSERT_TRUE(FillParameterArray(Choices(1.0, 2.0)));
  const int k = PhaseParamOffset(2) + 11;
  EXPECT_TRUE(Fixed(k, 1.25));
  EXPECT_EQ(MagneticMomentText("Mag.moment= ", R(k).Value, 0, fe.Occupation), "Mag.moment=   5.0000  +- 0.0000 mu_B");
  double fc = 0, fs = 0, fm = 0;
  CurrentInvD2 = 1 / 9.0;
  CalcStructureFactor(1, 2, 1, 0, 0, PhaseParamOffset(2), fc, fs, fm);
  EXPECT_NEAR(fc, 0.2695 * 5 * 0.5, 1e-12);
}

}  // namespace
