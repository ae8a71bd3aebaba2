#include "crystal/rietveld_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/spectrum.h"
#include "crystal/hkl.h"
#include "crystal/profile_shared.h"
#include "crystal/structure_factor.h"
#include "crystal_test_support.h"
#include "rietveld_test_support.h"
#include "support/message_recorder.h"

namespace {

constexpr int First = 100, Last = 700;

class RietveldModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRietveldGlobals();
    CreateRietveldObjects(First, Last);
    TSpectrum& s = TofSpectrum1();
    for (int ch = 1; ch <= MaxChannels; ++ch) {
      s.Counts[ch] = 0;
      s.Errors[ch] = 1;
    }
  }
  void TearDown() override {
    FreeRietveldObjects();
    ResetRietveldModelState();
    ResetCrystalRecords();
    ResetAnalysisState();
  }

  // Channels per Angstrom of d for the spectrum above with flight path L.
  static double ChannelsPerD(double L) { return 505.556 / 32 * L * std::sin(75 / 57.29578); }

  // The parameter array of the current mode in the engine, every record fixed.
  void PrepareRecords() {
    int n = 0;
    CalcParamArraySize(n, MainMode);
    FitObj->NPar = n;
    FitObj->InitParArray();
    FitObj->NPoints = IntervalLength;
    Rec(1).Value = 10;
    for (int p = 1; p <= NPhases; ++p) {
      const int o = PhaseParamOffset(p);
      const LATTICE& ph = Phases[p];
      Rec(o + 1).Value = 3e-4;
      Rec(o + 2).Value = ph.MetricTerms[1];
      Rec(o + 3).Value = ph.MetricTerms[2];
      Rec(o + 4).Value = ph.MetricTerms[3];
      Rec(o + 5).Value = ph.MetricTerms[6];
      Rec(o + 6).Value = ph.MetricTerms[5];
      Rec(o + 7).Value = ph.MetricTerms[4];
      Rec(o + 8).Value = 3;
      Rec(o + 9).Value = 0.5;
      if (MainMode == 0)
        for (int i = 1; i <= ph.AtomCount; ++i) {
          const ATOM& a = Atoms[i][p];
          const double v[10] = {a.Occupation, a.X, a.Y, a.Z, a.T11, a.T12, a.T13, a.T22, a.T23, a.T33};
          for (int t = 0; t < 10; ++t) Rec(o + 10 * i + 1 + t).Value = v[t];
        }
    }
    // Fixed where they stand: the engine clamps every value into its bounds after a
    // step, so a record fixed at bounds other than its value would jump to them.
    for (int k = 1; k <= n; ++k) Rec(k).Lower = Rec(k).Upper = Rec(k).Value;
  }
  static PARREC& Rec(int k) { return FitObj->Params[static_cast<std::size_t>(k)]; }
  static void Free(int k) {
    Rec(k).Lower = -1e15;
    Rec(k).Upper = 1e15;
  }
  static double Model(int N, int phase = 1) {
    double y, w, f;
    RietveldProfileFunction(y, w, f, N, phase);
    return f;
  }

  // A cubic phase (Pm-3m, a = 4) with one atom at the origin and its reflections.
  void CubicPhase() {
    MakePhase(1, 221, 1, {4, 4, 4, 90, 90, 90});
    AddAtom(1, 0, 0, 0, 1.0, 0.3);
    GenerateHkls(1, 1.2, 4.5);
  }

  MessageRecorder messages;
};

// The spectrum is worked out peak by peak, apart from the model; the fit from a start
// away from it must come back to the chosen values. The data are exact, so the only
// limit is convergence: a thousandth of each parameter's standard error.
TEST_F(RietveldModel, FitOfASimulatedCubicSpectrumReturnsTheChosenValues) {
  CubicPhase();
  PrepareRecords();
  const int o = PhaseParamOffset(1);
  const double A = 1.0 / 16, S = 3e-4, W0 = 3, W1 = 0.5, B0 = 40, B1 = -8, Bt = 0.3;
  Rec(4).Value = B0;
  Rec(5).Value = B1;
  // S Mult d^4 F^2 m((x - P d) / W) on B0 + B1 t; one atom (b = 1) at the origin of
  // Pm-3m puts every image in phase: F = images x exp(-B / (4 d^2)).
  const LATTICE& ph = Phases[1];
  const double images = (ph.CentringCount + 1) * ph.OperationCount * (ph.Centric == 1 ? 2 : 1);
  const double P = ChannelsPerD(10);
  const TPeakModel& m = *PeakModels[1];
  TSpectrum& s = *Spectra[1];
  double worst = 0;
  for (int N = 1; N <= IntervalLength; ++N) {
    const double x = First + N - 1;
    const double t = (2 * x - First - Last) / double(Last - First);
    double y = B0 + B1 * t;
    for (int j = 1; j <= ph.HklCount; ++j) {
      const HKLREC& r = Hkls[j][1];
      const double d = 4 / std::sqrt(double(r.H * r.H + r.K * r.K + r.L * r.L));
      const double z = (x - P * d) / (W0 + W1 * t);
      if (std::fabs(z) >= m.HalfRange) continue;
      double v, d1, d2;
      m.Evaluate(z, v, d1, d2);
      const double F = images * std::exp(-Bt / (4 * d * d));
      y += S * r.Multiplicity * std::pow(d, 4) * F * F * v;
    }
    s.Counts[First + N - 1] = y;
    s.Errors[First + N - 1] = std::sqrt(y + 1);
    worst = std::max(worst, std::fabs(Model(N) - y) / y);
  }
  EXPECT_LT(worst, 1e-9);
  ASSERT_GT(s.Counts[static_cast<int>(std::lround(P * 4))], 500.0);  // (100) is there

  // Start away from the chosen values, B and C linked to A as in a cubic cell.
  for (int k : {4, 5, o + 1, o + 2, o + 8, o + 9}) Free(k);
  for (int k : {o + 3, o + 4}) {
    Rec(k).N = o + 2;
    Rec(k).A = 1;
    Rec(k).B = 0;
    Free(k);
  }
  Rec(4).Value = 25;
  Rec(5).Value = 0;
  Rec(o + 1).Value = S * 1.3;
  for (int k : {o + 2, o + 3, o + 4}) Rec(k).Value = A * 1.0005;
  Rec(o + 8).Value = 3.6;
  Rec(o + 9).Value = 0.2;
  FitObj->Control.MaxIter = 40;
  FitObj->Control.EpsReq = 1e-8;
  ASSERT_TRUE(FitObj->Fit(RietveldProfileFunction, FitIterationCallback));
  EXPECT_LT(FitObj->Chi2PerDf, 1e-12);
  const struct {
    int Record;
    double Value;
  } chosen[] = {{4, B0}, {5, B1}, {o + 1, S}, {o + 2, A}, {o + 3, A}, {o + 4, A}, {o + 8, W0}, {o + 9, W1}};
  for (const auto& c : chosen) {
    // The data fix every parameter to some percent (W1 the least, about 15 %).
    EXPECT_GT(Rec(c.Record).Error, 0.0) << c.Record;
    EXPECT_LT(Rec(c.Record).Error, 0.2 * std::fabs(c.Value)) << c.Record;
    EXPECT_NEAR(Rec(c.Record).Value, c.Value, 1e-3 * Rec(c.Record).Error) << c.Record;
  }
  // The fixed records stayed where they were: flight path and the atom.
  EXPECT_EQ(Rec(1).Value, 10.0);
  EXPECT_EQ(Rec(o + 11).Value, 1.0);
  EXPECT_EQ(Rec(o + 15).Value, Bt);
  // The iteration callback took the refined metric into the phase.
  EXPECT_NEAR(Phases[1].MetricTerms[1], A, 1e-3 * Rec(o + 2).Error);
  EXPECT_EQ(IterationText1, " Iteration= " + std::to_string(FitObj->Iterations));
}

TEST_F(RietveldModel, PowderMatchProfileIsTheSumOfItsPeaksOverTheWholeInterval) {
  // Worked out peak by peak: S Mult d^4 F^2 m((x - P d + delay) / W) on the background.
  MainMode = 2;
  MakePhase(1, 221, 1, {4, 4, 4, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 1.0);
  GenerateHkls(1, 1.2, 4.5);
  PrepareRecords();
  const int o = PhaseParamOffset(1);
  const int n = Phases[1].HklCount;
  ASSERT_GE(n, 8);
  for (int j = 1; j <= n; ++j) Rec(o + 10 + j).Value = 1000 + 100 * j;
  Rec(3).Value = 2.5;
  Rec(4).Value = 7;
  const double P = ChannelsPerD(10);
  const TPeakModel& m = *PeakModels[1];
  double worst = 0;
  for (int N = 1; N <= IntervalLength; N += 3) {
    const double x = First + N - 1;
    const double t = (2 * x - First - Last) / double(Last - First);
    const double W = 3 + 0.5 * t;
    double expected = 7;
    for (int j = 1; j <= n; ++j) {
      const HKLREC& r = Hkls[j][1];
      const double d = 4 / std::sqrt(double(r.H * r.H + r.K * r.K + r.L * r.L));
      const double z = (x - (P * d - 2.5)) / W;
      if (std::fabs(z) >= m.HalfRange) continue;
      double v, d1, d2;
      m.Evaluate(z, v, d1, d2);
      expected += 3e-4 * r.Multiplicity * std::pow(d, 4) * Rec(o + 10 + j).Value * v;
    }
    worst = std::max(worst, std::fabs(Model(N) - expected) / (1 + expected));
  }
  EXPECT_LT(worst, 1e-9);
}

// Central differences against the supplied derivatives, one configuration a row.
struct DerivativeCase {
  const char* Name;
  int Mode;          // MainMode
  int Kind;          // spectrum kind
  int Width;         // WidthMode
  int Background;    // BackgroundMode
  bool Aniso;
  bool M2;
  bool Extinction;   // record o + 10 free as extinction
};

class RietveldDerivatives : public RietveldModel, public ::testing::WithParamInterface<DerivativeCase> {};

TEST_P(RietveldDerivatives, MatchCentralDifferences) {
  const DerivativeCase c = GetParam();
  MainMode = c.Mode;
  WidthMode = c.Width;
  BackgroundMode = c.Background;
  AnisotropyOn = c.Aniso;
  M2Mode = c.M2;
  PhaseAnisotropic[1] = c.Aniso;
  // The analytic Lorentz model: a tabulated model's slope is only as good as its table.
  PeakModels[1]->Kind = pkLorentz;
  PeakModels[1]->BuildShape();
  // An orthorhombic P1 phase: no symmetry hides a coordinate's derivative.
  MakePhase(1, 1, 1, {4.1, 4.6, 5.3, 90, 90, 90});
  AddAtom(1, 0.11, 0.23, 0.37, 1.0, 0.4);
  ATOM& aniso = AddAtom(1, 0.61, 0.72, 0.05, 0.6, 0.0, 0.8);
  aniso.Isotropic = false;
  aniso.T11 = 0.01, aniso.T22 = 0.012, aniso.T33 = 0.008, aniso.T12 = 0.002, aniso.T13 = -0.001, aniso.T23 = 0.003;
  GenerateHkls(1, 1.5, 4.5);
  Phases[1].AnisoNorm = 20;
  TSpectrum& s = *Spectra[1];
  s.Kind = c.Kind;
  if (c.Kind == 1) {
    s.ChannelsPerX = 5;
    s.ChannelOffset = 0;
    for (int ch = 1; ch <= MaxChannels; ++ch) s.X[ch] = ch / 5.0;
  }
  PrepareRecords();
  FitObj->Control.Skip = 1 << 20;  // every call starts a pass: factors from the records
  const int o = PhaseParamOffset(1);
  std::vector<int> records = {4, 5, 6, 7, 8, 9, 10, o + 1, o + 2, o + 3, o + 4, o + 5, o + 6, o + 7, o + 8, o + 9};
  Rec(10).Value = 0.3;
  Rec(4).Value = 10, Rec(5).Value = 3, Rec(6).Value = 1;
  if (c.Background == 1) Rec(5).Value = 50, Rec(7).Value = 400, Rec(8).Value = 30, Rec(9).Value = 5;
  if (c.Kind == 1) {
    Rec(1).Value = 1.54;
    Rec(o + 10).Value = 0.2;  // W2
    Rec(o + 8).Value = 2, Rec(o + 9).Value = 1;
    records.insert(records.end(), {3, o + 10});
    if (c.Mode == 0) records.push_back(1);
  } else {
    Rec(2).Value = 0.5;
    Rec(3).Value = 2;
    records.push_back(3);
    if (c.Mode == 0) records.push_back(1);  // the match does not refine it
    if (!c.Extinction && c.Mode == 0) records.push_back(2);
  }
  if (c.Width == 2) Rec(o + 8).Value = 4, Rec(o + 9).Value = 1.5;
  if (c.Extinction) {
    Free(o + 10);
    Rec(o + 10).Value = 0.05;
    records.push_back(o + 10);
  }
  if (c.Mode == 0) {
    for (int i = 0; i < 20; ++i) records.push_back(o + 11 + i);
  } else {
    for (int j = 1; j <= Phases[1].HklCount; ++j) Rec(o + 10 + j).Value = 500 + 37 * j;
    for (int j = 1; j <= Phases[1].HklCount; ++j) records.push_back(o + 10 + j);
  }
  if (c.Aniso) {
    const int a = ParamBlockOffset(AnisotropyParamBlock);
    const double v[12] = {0.02, -0.01, 0.03, 0.05, 0.04, -0.02, 0.01, 0.02, 0.03, 0.01, -0.01, 0.02};
    for (int i = 1; i <= 12; ++i) {
      Rec(a + i).Value = v[i - 1];
      records.push_back(a + i);
    }
  }
  if (c.M2) {
    const int m = ParamBlockOffset(M2ParamBlock);
    Rec(m + 1).Value = 0.3, Rec(m + 2).Value = 0.1;
    records = {m + 1, m + 2, 4, o + 1};
  }

  std::vector<double> analytic(FitObj->NPar + 1);
  int checked = 0;
  for (int N = 5; N <= IntervalLength; N += 23) {
    const double f0 = Model(N);
    for (int k = 1; k <= FitObj->NPar; ++k) analytic[k] = Rec(k).Deriv;
    if (f0 == Model(N) && ModelParts[2] == 0) continue;  // no peak here
    ASSERT_TRUE(std::isfinite(f0));
    for (int k : records) {
      const double v = Rec(k).Value;
      const double h = std::max(1e-6, 1e-5 * std::fabs(v));
      Rec(k).Value = v + h;
      const double fp = Model(N);
      Rec(k).Value = v - h;
      const double fm = Model(N);
      Rec(k).Value = v;
      const double numeric = (fp - fm) / (2 * h);
      EXPECT_NEAR(analytic[k], numeric, 5e-3 * (std::fabs(numeric) + 1e-2 * std::fabs(f0)) + 1e-6)
          << c.Name << " record " << k << " (" << Rec(k).Name.str() << ") at point " << N;
      ++checked;
    }
    if (c.Mode == 2) {
      EXPECT_EQ(analytic[1], 0.0);
      EXPECT_EQ(analytic[2], 0.0);
    }
  }
  EXPECT_GT(checked, 30);
}

INSTANTIATE_TEST_SUITE_P(
    Records, RietveldDerivatives,
    ::testing::Values(DerivativeCase{"tof", 0, 0, 0, 0, false, false, false},
                      DerivativeCase{"tof extinction", 0, 0, 0, 0, false, false, true},
                      DerivativeCase{"tof width mode 2", 0, 0, 2, 0, false, false, false},
                      DerivativeCase{"tof anisotropy", 0, 0, 0, 0, true, false, false},
                      DerivativeCase{"real background", 0, 0, 0, 1, false, false, false},
                      DerivativeCase{"m2", 0, 0, 0, 0, false, true, false},
                      DerivativeCase{"powder match", 2, 0, 0, 0, false, false, false},
                      DerivativeCase{"powder match anisotropy", 2, 0, 0, 0, true, false, false},
                      DerivativeCase{"angular", 0, 1, 0, 0, false, false, false},
                      DerivativeCase{"angular match", 2, 1, 1, 0, false, false, false}),
    [](const auto& info) {
      std::string s = info.param.Name;
      for (char& ch : s)
        if (ch == ' ') ch = '_';
      return s;
    });

TEST_F(RietveldModel, FinalPassSumsAndDrawingLeavesThem) {
  CubicPhase();
  PrepareRecords();
  Rec(4).Value = 30;
  TSpectrum& s = *Spectra[1];
  for (int N = 1; N <= IntervalLength; ++N) {
    const int ch = First + N - 1;
    s.Counts[ch] = 20 + (ch % 7);
    s.Errors[ch] = N == 10 ? 0.0 : 2.0;
  }
  double sums[6] = {};
  for (int N = 1; N <= IntervalLength; ++N) {
    double y, w, f;
    RietveldProfileFunction(y, w, f, N, 3);
    const int ch = First + N - 1;
    EXPECT_EQ(y, s.Counts[ch]);
    EXPECT_EQ(w, N == 10 ? 0.0 : 0.25);  // error 0: the point is skipped
    EXPECT_DOUBLE_EQ(ModelParts[1], f);
    EXPECT_DOUBLE_EQ(ModelParts[0] + ModelParts[2], f);
    sums[0] += std::fabs(y - f);
    sums[1] += std::fabs(y - 30);
    sums[2] += (y - f) * (y - f) * w;
    sums[3] += w != 0 ? 2.0 : 0.0;
    sums[4] += std::fabs(y);
    sums[5] += y * y * w;
  }
  const double got[6] = {SumAbsDiff[1], SumAbsNetObs[1], SumWeightedDiff2[1], SumSigma[1], SumAbsObs[1],
                         SumWeightedObs2[1]};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], sums[i], 1e-9 * (1 + std::fabs(sums[i]))) << i;

  // Drawing at a channel: the same value as the fit at that channel, the sums unchanged.
  const int N = static_cast<int>(std::lround(ChannelsPerD(10) * 4)) - First + 1;
  const double fit = Model(N, 1);
  ModelSpectrum = 1;
  ModelChannel = First + N - 1;
  double y, w, f;
  RietveldProfileFunction(y, w, f, 1, 4);
  EXPECT_DOUBLE_EQ(f, fit);
  EXPECT_GT(ModelParts[2], 100.0);
  // Outside the interval too (no neighbour window there).
  ModelChannel = Last + 40.5;
  RietveldProfileFunction(y, w, f, 1, 4);
  EXPECT_TRUE(std::isfinite(f));
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], (std::array<double, 6>{SumAbsDiff[1], SumAbsNetObs[1],
                                                   SumWeightedDiff2[1], SumSigma[1], SumAbsObs[1],
                                                   SumWeightedObs2[1]})[i], 0.0);
}

TEST_F(RietveldModel, LorentzPeakEndsAtFifteenWidthsAndSetsNoDerivativeBeyond) {
  MainMode = 2;
  PeakModels[1]->Kind = pkLorentz;
  PeakModels[1]->BuildShape();
  MakePhase(1, 221, 1, {4, 4, 4, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 1.0);
  GenerateHkls(1, 3.5, 4.5);  // (100) alone
  ASSERT_EQ(Phases[1].HklCount, 1);
  PrepareRecords();
  const int o = PhaseParamOffset(1);
  Rec(o + 11).Value = 1000;
  Rec(o + 9).Value = 0;  // width 3 everywhere
  const double pos = ChannelsPerD(10) * 4;
  const auto at = [&](double offset) {
    ModelChannel = pos + offset;
    double y, w, f;
    RietveldProfileFunction(y, w, f, 1, 4);
    return f;
  };
  EXPECT_GT(at(14.9 * 3), 0.0);
  EXPECT_NE(Rec(o + 11).Deriv, 0.0);
  EXPECT_EQ(at(15.01 * 3), 0.0);
  for (int k = 1; k <= FitObj->NPar; ++k)
    if (k > 10) {
      EXPECT_EQ(Rec(k).Deriv, 0.0) << k;
    }
}

TEST_F(RietveldModel, ZeroCorrectionExponentAndWidthFloorOfWidthMode2) {
  MainMode = 2;
  WidthMode = 2;
  MakePhase(1, 221, 1, {4, 4, 4, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 1.0);
  GenerateHkls(1, 3.5, 4.5);
  PrepareRecords();
  const int o = PhaseParamOffset(1);
  Rec(o + 11).Value = 1000;
  Rec(o + 8).Value = -5;  // W0 + W1 d^2 below 0.001
  Rec(o + 9).Value = 0.1;
  Rec(10).Value = 0;
  const double pos = ChannelsPerD(10) * 4, W = std::sqrt(0.001);
  const int ch = static_cast<int>(std::lround(pos));
  const double z = (ch - pos) / W;
  double v = 0, d1, d2;
  if (std::fabs(z) < PeakModels[1]->HalfRange) PeakModels[1]->Evaluate(z, v, d1, d2);
  const double expected = 3e-4 * 6 * 256 * 1000 * v;
  const double f = Model(ch - First + 1);
  EXPECT_NEAR(f, expected, 1e-9 * (1 + expected));
  // c = 0: K = 1, the derivative of the exponent is ln(u) times the total.
  EXPECT_NEAR(Rec(10).Deriv, double(ch - First + 1) / (Last - First + 1) * f, 1e-12 * (1 + f));
  // Nearer the centre than the floor allows no width is below sqrt(0.001).
  ModelChannel = pos;
  double y, w, g;
  RietveldProfileFunction(y, w, g, 1, 4);
  PeakModels[1]->Evaluate(0, v, d1, d2);
  EXPECT_NEAR(g, 3e-4 * 6 * 256 * 1000 * v, 1e-9 * g);
}

TEST_F(RietveldModel, MetricCopyAndMarksAndAmplitudes) {
  MainMode = 2;
  MakePhase(1, 1, 1, {4.1, 4.6, 5.3, 80, 95, 100});
  AddAtom(1, 0.1, 0.2, 0.3, 1.0);
  GenerateHkls(1, 2.0, 4.5);
  PrepareRecords();
  const int o = PhaseParamOffset(1);
  for (int k = 2; k <= 7; ++k) Rec(o + k).Value = 0.01 * k;
  CopyMetricToPhase(1);
  const auto& m = Phases[1].MetricTerms;
  EXPECT_EQ(m[1], 0.02);
  EXPECT_EQ(m[2], 0.03);
  EXPECT_EQ(m[3], 0.04);
  EXPECT_EQ(m[4], 0.07);  // hk from "2a*b*cos_g*"
  EXPECT_EQ(m[5], 0.06);
  EXPECT_EQ(m[6], 0.05);  // kl from "2b*c*cos_a*"

  // A mark of d = 2 sits where the profile puts a reflection of that d.
  Rec(3).Value = 1.5;
  EXPECT_NEAR(DToChannelRefined(1, 0, 0.5), Spectra[1]->FlightPath * 505.556 / 32 * std::sin(75 / 57.29578) * 2 - 1.5,
              1e-9);

  // Amplitude 9 back into a factor of modulus 3 in the quadrant of the stored one.
  Rec(o + 11).Value = 9;
  HKLREC& r = Hkls[1][1];
  r.FCos = -1;
  r.FSin = -1;
  double fc, fs;
  AmplitudeToStructureFactor(1, 1, fc, fs);
  EXPECT_NEAR(fc, -3 / std::sqrt(2.0), 1e-9);
  EXPECT_NEAR(fs, -3 / std::sqrt(2.0), 1e-9);
  Phases[1].Centric = 1;
  AmplitudeToStructureFactor(1, 1, fc, fs);
  EXPECT_EQ(fc, -3.0);
  EXPECT_EQ(fs, 0.0);
}

}  // namespace
