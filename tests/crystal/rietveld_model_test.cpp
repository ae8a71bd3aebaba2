#include "crystal/rietveld_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/analysis_state.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/spectrum.h"
#include "crystal/hkl.h"
#include "crystal/profile_shared.h"
#include "crystal/rietveld_run.h"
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
      double metric[MetricRecordCount];
      MetricTermsInRecordOrder(ph, metric);
      for (int i = 0; i < MetricRecordCount; ++i) Rec(o + FirstMetricRecord + i).Value = metric[i];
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
  // Phase 1's reflections between 2theta lo and hi (degrees) at wavelength lambda, then
  // the records with record 1 the wavelength and a flat background.
  void AngularReflectionsAndRecords(double lambda, double lo, double hi, double background, int leastHkls) {
    GenerateHkls(1, lambda / 2 / std::sin(hi / 2 / 57.29578), lambda / 2 / std::sin(lo / 2 / 57.29578));
    ASSERT_GT(Phases[1].HklCount, leastHkls);
    PrepareRecords();
    Rec(1).Value = lambda;
    Rec(4).Value = background;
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
  // S Mult d^4 F^2 m((x - P d) / W) / W on B0 + B1 t (the shape has unit area in
  // channels); one atom (b = 1) at the origin of Pm-3m puts every image in phase:
  // F = images x exp(-B / (4 d^2)).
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
      const double W = W0 + W1 * t;
      const double z = (x - P * d) / W;
      if (std::fabs(z) >= m.Reach()) continue;
      double v, d1, d2, d3 = 0;
      m.SmoothValue(z, v, d1, d2);
      TaperToReach(z, m.Reach(), v, d1, d2, d3);
      const double F = images * std::exp(-Bt / (4 * d * d));
      y += S * r.Multiplicity * std::pow(d, 4) * F * F * v / W;
    }
    s.Counts[First + N - 1] = y;
    s.Errors[First + N - 1] = std::sqrt(y + 1);
    worst = std::max(worst, std::fabs(Model(N) - y) / y);
  }
  EXPECT_LT(worst, 1e-9);
  ASSERT_GT(s.Counts[static_cast<int>(std::lround(P * 4))], 150.0);  // (100) is there

  // Start away from the chosen values, B and C linked to A as in a cubic cell.
  for (int k : {4, 5, o + 1, o + 2, o + 8, o + 9}) Free(k);
  for (int k : {o + 3, o + 4}) {
    Rec(k).N = o + 2;
    Rec(k).A = 1;
    Rec(k).B = 0;
    Free(k);
  }
  const auto start = [&] {
    Rec(4).Value = 25;
    Rec(5).Value = 0;
    Rec(o + 1).Value = S * 1.3;
    for (int k : {o + 2, o + 3, o + 4}) Rec(k).Value = A * 1.0005;
    Rec(o + 8).Value = 3.6;
    Rec(o + 9).Value = 0.2;
  };
  start();
  FitObj->Control.MaxIter = 40;
  FitObj->Control.EpsReq = 1e-8;
  ASSERT_TRUE(FitObj->Fit(RietveldProfileFunction, FitIterationCallback));
  EXPECT_LT(FitObj->Chi2PerDf, 1e-12);
  const struct {
    int Record;
    double Value;
  } chosen[] = {{4, B0}, {5, B1}, {o + 1, S}, {o + 2, A}, {o + 3, A}, {o + 4, A}, {o + 8, W0}, {o + 9, W1}};
  for (const auto& c : chosen) {
    // The data fix every parameter to some percent; W1 the least, about 40 %: with
    // peaks of unit area the width shows only in their shape.
    EXPECT_GT(Rec(c.Record).Error, 0.0) << c.Record;
    EXPECT_LT(Rec(c.Record).Error, (c.Record == o + 9 ? 0.5 : 0.2) * std::fabs(c.Value)) << c.Record;
    EXPECT_NEAR(Rec(c.Record).Value, c.Value, 1e-3 * Rec(c.Record).Error) << c.Record;
  }
  // The fixed records stayed where they were: flight path and the atom.
  EXPECT_EQ(Rec(1).Value, 10.0);
  EXPECT_EQ(Rec(o + 11).Value, 1.0);
  EXPECT_EQ(Rec(o + 15).Value, Bt);
  // The iteration callback took the refined metric into the phase.
  EXPECT_NEAR(Phases[1].MetricTerms[1], A, 1e-3 * Rec(o + 2).Error);
  EXPECT_EQ(IterationText1, " Iteration= " + std::to_string(FitObj->Iterations));

  // The plain computation (every reflection at every channel, the factor derivatives
  // afresh) takes the same road to the same values.
  std::vector<double> fast;
  for (const auto& c : chosen) fast.push_back(Rec(c.Record).Value);
  const int iterations = FitObj->Iterations;
  RietveldStraightforward = true;
  Phases[1].MetricTerms[1] = Phases[1].MetricTerms[2] = Phases[1].MetricTerms[3] = A;
  start();
  ASSERT_TRUE(FitObj->Fit(RietveldProfileFunction, FitIterationCallback));
  EXPECT_EQ(FitObj->Iterations, iterations);
  for (std::size_t i = 0; i < fast.size(); ++i)
    EXPECT_NEAR(Rec(chosen[i].Record).Value, fast[i], 1e-12 * std::fabs(fast[i])) << chosen[i].Record;
}

TEST_F(RietveldModel, PowderMatchProfileIsTheSumOfItsPeaksOverTheWholeInterval) {
  // Worked out peak by peak: S Mult d^4 F^2 m((x - P d + delay) / W) / W on the background.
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
      if (std::fabs(z) >= m.Reach()) continue;
      double v, d1, d2, d3 = 0;
      m.SmoothValue(z, v, d1, d2);
      TaperToReach(z, m.Reach(), v, d1, d2, d3);
      expected += 3e-4 * r.Multiplicity * std::pow(d, 4) * Rec(o + 10 + j).Value * v / W;
    }
    worst = std::max(worst, std::fabs(Model(N) - expected) / (1 + expected));
  }
  EXPECT_LT(worst, 1e-9);
}

// Central differences against the supplied derivatives, one configuration a row.
enum Structure { OrthorhombicP1, Magnetic, NonSymmorphic };

struct DerivativeCase {
  const char* Name;
  int Mode;          // MainMode
  int Kind;          // spectrum kind
  int Width;         // WidthMode
  int Background;    // BackgroundMode
  bool Aniso;
  bool M2;
  bool Extinction;   // record o + 10 free as extinction
  Structure Phase = OrthorhombicP1;
  int Shape = pkLorentz;  // the phase's peak model
  // Width mode 0 without anisotropy: points are also checked where a reflection's peak
  // ends, at 0.9, 0.95 and just below 1 of its reach (the CD steps cross the end).
  bool AtReach = false;
};

std::string CaseName(const ::testing::TestParamInfo<DerivativeCase>& info) {
  std::string s = info.param.Name;
  for (char& ch : s)
    if (ch == ' ' || ch == '-') ch = '_';
  return s;
}

class RietveldDerivatives : public RietveldModel, public ::testing::WithParamInterface<DerivativeCase> {
 protected:
  // The phase of the case with its reflections; atoms whose every parameter matters.
  // Puts the reflection nearest the middle of the interval, by the zero shift (record
  // 3), so that point N lies `fraction` of the peak's reach to its right:
  // (x - pos) / W = fraction x reach, worked out from the geometry: time of flight
  // pos = 505.556 / 32 L sin(75 + dTheta) d - zero; angular pos = 5 (2 asin(lambda /
  // (2 d)) - zero) with 2theta 1/5 degree per channel. W = W0 + W1 t (+ W2 tan^2 th).
  // Returns N.
  static int PlacePeakEnd(int kind, double fraction) {
    const int o = PhaseParamOffset(1);
    const double L = Rec(1).Value, reach = PeakModels[1]->Reach();
    double metric[MetricRecordCount];
    for (int i = 0; i < MetricRecordCount; ++i) metric[i] = Rec(o + FirstMetricRecord + i).Value;
    auto centre = [&](int j) {  // the peak's channel without the zero shift
      const HKLREC& r = Hkls[j][1];
      double q[MetricRecordCount];
      MetricIndexProducts(r.H, r.K, r.L, q);
      double invD2 = 0;
      for (int i = 0; i < MetricRecordCount; ++i) invD2 += q[i] * metric[i];
      const double d = 1 / std::sqrt(invD2);
      if (kind == 0) return 505.556 / 32 * L * std::sin((75 + Rec(2).Value) / 57.29578) * d;
      return 5 * 2 * std::asin(L / (2 * d)) * 57.29578;
    };
    auto width = [&](double x) {
      if (kind == 0) return Rec(o + 8).Value + Rec(o + 9).Value * (2 * x - First - Last) / (Last - First);
      const double tn = std::tan(std::round(x) / 10 / 57.29578);
      return Rec(o + 8).Value + Rec(o + 9).Value * tn + Rec(o + 10).Value * tn * tn;
    };
    int best = 1;
    for (int j = 2; j <= Phases[1].HklCount; ++j)
      if (std::fabs(centre(j) - 400) < std::fabs(centre(best) - 400)) best = j;
    const double c0 = centre(best);
    const double x = std::round(c0 + fraction * reach * width(c0));
    // x - (c0 - kind-scaled zero) = fraction reach W(x).
    const double shift = fraction * reach * width(x) - (x - c0);
    Rec(3).Value = kind == 0 ? shift : shift / 5;
    return static_cast<int>(x) - First + 1;
  }

  static void MakeCasePhase(Structure structure) {
    if (structure == NonSymmorphic) {
      // P21/c with a monoclinic angle: screw axis, glide plane and a cross term.
      MakePhase(1, 14, 1, {5.15, 5.21, 5.32, 90, 99.2, 90});
      AddAtom(1, 0.2758, 0.0411, 0.2082, 1.0, 0.3);
      ATOM& o2 = AddAtom(1, 0.0703, 0.3359, 0.3406, 0.6, 0.0);
      o2.Isotropic = false;
      o2.T11 = 0.01, o2.T22 = 0.012, o2.T33 = 0.008, o2.T12 = 0.002, o2.T13 = -0.001, o2.T23 = 0.003;
      GenerateHkls(1, 1.6, 4.5);
      return;
    }
    // An orthorhombic P1 phase: no symmetry hides a coordinate's derivative.
    MakePhase(1, 1, 1, {4.1, 4.6, 5.3, 90, 90, 90});
    if (structure == Magnetic) {
      PhaseMagnetic[1] = 1;
      Phases[1].MomentDirection[1] = 0.3, Phases[1].MomentDirection[2] = 0.5, Phases[1].MomentDirection[3] = 0.8;
      for (double x : {0.11, 0.61}) {
        ATOM& m = AddAtom(1, x, x + 0.12, 0.37 - x / 2, 0.0, 0.4);
        m.FormFactor = Array1<double, 7>{{0.4, 10, 0.5, 3, 0.1, 0.5, 0.02}};
        m.Moment = x < 0.5 ? 3 : -2;
      }
      GenerateHkls(1, 1.5, 4.5);
      return;
    }
    AddAtom(1, 0.11, 0.23, 0.37, 1.0, 0.4);
    ATOM& aniso = AddAtom(1, 0.61, 0.72, 0.05, 0.6, 0.0, 0.8);
    aniso.Isotropic = false;
    aniso.T11 = 0.01, aniso.T22 = 0.012, aniso.T33 = 0.008, aniso.T12 = 0.002, aniso.T13 = -0.001, aniso.T23 = 0.003;
    GenerateHkls(1, 1.5, 4.5);
  }
};

TEST_P(RietveldDerivatives, MatchCentralDifferences) {
  const DerivativeCase c = GetParam();
  MainMode = c.Mode;
  WidthMode = c.Width;
  BackgroundMode = c.Background;
  AnisotropyOn = c.Aniso;
  M2Mode = c.M2;
  PhaseAnisotropic[1] = c.Aniso;
  PeakModels[1]->Kind = c.Shape;
  PeakModels[1]->BuildShape();
  MakeCasePhase(c.Phase);
  ASSERT_GT(Phases[1].HklCount, 5);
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
    if (c.Mode == 0) records.push_back(2);
  }
  if (c.Width == 2) Rec(o + 8).Value = 4, Rec(o + 9).Value = 1.5;
  if (c.Extinction) {
    Free(o + 10);
    Rec(o + 10).Value = 0.05;
    records.push_back(o + 10);
  }
  if (c.Mode == 0) {
    for (int i = 0; i < 10 * Phases[1].AtomCount; ++i) records.push_back(o + 11 + i);
  } else {
    for (int j = 1; j <= Phases[1].HklCount; ++j) Rec(o + 10 + j).Value = 500 + 37 * j;
    for (int j = 1; j <= Phases[1].HklCount; ++j) records.push_back(o + 10 + j);
  }
  if (c.Phase == Magnetic) {
    const int m = ParamBlockOffset(MagneticParamBlock);
    for (int i = 1; i <= 3; ++i) {
      Rec(m + i).Value = Phases[1].MomentDirection[i];
      records.push_back(m + i);
    }
    // The moment's size enters through the occupation record.
    Rec(o + 11).Value = 3, Rec(o + 21).Value = 2;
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
    records.insert(records.end(), {m + 1, m + 2});
  }

  std::vector<double> analytic(FitObj->NPar + 1);
  int checked = 0;
  auto check = [&](int N) {
    const double f0 = Model(N);
    for (int k = 1; k <= FitObj->NPar; ++k) analytic[k] = Rec(k).Deriv;
    if (ModelParts[2] == 0) return;  // no peak here
    ASSERT_TRUE(std::isfinite(f0));
    for (int k : records) {
      const double v = Rec(k).Value;
      // Small enough that a cell record moves a peak by some 1e-5 of its width.
      const double h = std::max(1e-9, 1e-7 * std::fabs(v));
      Rec(k).Value = v + h;
      const double fp = Model(N);
      Rec(k).Value = v - h;
      const double fm = Model(N);
      Rec(k).Value = v;
      const double numeric = (fp - fm) / (2 * h);
      EXPECT_NEAR(analytic[k], numeric, 1e-4 * (std::fabs(numeric) + 1e-2 * std::fabs(f0)) + 1e-6)
          << c.Name << " record " << k << " (" << Rec(k).Name.str() << ") at point " << N;
      ++checked;
    }
    if (c.Mode == 2) {
      EXPECT_EQ(analytic[1], 0.0);
      EXPECT_EQ(analytic[2], 0.0);
    }
  };
  for (int N = 5; N <= IntervalLength; N += 23) check(N);
  if (c.AtReach)
    for (double fraction : {TaperStart, 0.95, 1 - 1e-7}) {
      SCOPED_TRACE(fraction);
      const int before = checked;
      check(PlacePeakEnd(c.Kind, fraction));
      EXPECT_GT(checked, before);
    }
  EXPECT_GT(checked, 30);
}

INSTANTIATE_TEST_SUITE_P(
    Records, RietveldDerivatives,
    ::testing::Values(DerivativeCase{"tof", 0, 0, 0, 0, false, false, false},
                      DerivativeCase{"tof extinction", 0, 0, 0, 0, false, false, true},
                      DerivativeCase{"tof width mode 1", 0, 0, 1, 0, false, false, false},
                      DerivativeCase{"tof width mode 2", 0, 0, 2, 0, false, false, false},
                      DerivativeCase{"tof anisotropy", 0, 0, 0, 0, true, false, false},
                      DerivativeCase{"tof width mode 1 anisotropy", 0, 0, 1, 0, true, false, false},
                      DerivativeCase{"tof width mode 2 anisotropy", 0, 0, 2, 0, true, false, false},
                      DerivativeCase{"real background", 0, 0, 0, 1, false, false, false},
                      DerivativeCase{"m2", 0, 0, 0, 0, false, true, false},
                      DerivativeCase{"m2 width mode 2 anisotropy", 0, 0, 2, 0, true, true, false},
                      DerivativeCase{"powder match", 2, 0, 0, 0, false, false, false},
                      DerivativeCase{"powder match anisotropy", 2, 0, 0, 0, true, false, false},
                      DerivativeCase{"angular", 0, 1, 0, 0, false, false, false},
                      DerivativeCase{"angular width mode 1", 0, 1, 1, 0, false, false, false},
                      DerivativeCase{"angular width mode 2", 0, 1, 2, 0, false, false, false},
                      DerivativeCase{"angular anisotropy", 0, 1, 0, 0, true, false, false},
                      DerivativeCase{"angular width mode 1 anisotropy", 0, 1, 1, 0, true, false, false},
                      DerivativeCase{"angular width mode 2 anisotropy", 0, 1, 2, 0, true, false, false},
                      DerivativeCase{"angular m2", 0, 1, 0, 0, false, true, false},
                      DerivativeCase{"angular m2 width mode 2", 0, 1, 2, 0, false, true, false},
                      DerivativeCase{"angular match", 2, 1, 1, 0, false, false, false},
                      DerivativeCase{"magnetic tof", 0, 0, 0, 0, false, false, false, Magnetic},
                      DerivativeCase{"magnetic angular", 0, 1, 0, 0, false, false, false, Magnetic},
                      DerivativeCase{"magnetic tof extinction", 0, 0, 0, 0, false, false, true, Magnetic},
                      DerivativeCase{"gauss", 0, 0, 0, 0, false, false, false, OrthorhombicP1, pkGauss},
                      DerivativeCase{"gauss m2", 0, 0, 0, 0, false, true, false, OrthorhombicP1, pkGauss},
                      DerivativeCase{"angular gauss m2 width mode 2", 0, 1, 2, 0, false, true, false, OrthorhombicP1,
                                     pkGauss},
                      DerivativeCase{"pseudo-voigt m2", 0, 0, 0, 0, false, true, false, OrthorhombicP1,
                                     pkPseudoVoigt},
                      DerivativeCase{"non-symmorphic tof", 0, 0, 0, 0, false, false, false, NonSymmorphic},
                      DerivativeCase{"non-symmorphic angular m2", 0, 1, 2, 0, true, true, false, NonSymmorphic},
                      DerivativeCase{"tof at reach", 0, 0, 0, 0, false, false, false, OrthorhombicP1, pkLorentz, true},
                      DerivativeCase{"tof extinction at reach", 0, 0, 0, 0, false, false, true, OrthorhombicP1,
                                     pkLorentz, true},
                      DerivativeCase{"gauss at reach", 0, 0, 0, 0, false, false, false, OrthorhombicP1, pkGauss, true},
                      DerivativeCase{"gauss m2 at reach", 0, 0, 0, 0, false, true, false, OrthorhombicP1, pkGauss,
                                     true},
                      DerivativeCase{"voigt table at reach", 0, 0, 0, 0, false, false, false, OrthorhombicP1, pkVoigt,
                                     true},
                      DerivativeCase{"powder match at reach", 2, 0, 0, 0, false, false, false, OrthorhombicP1,
                                     pkGauss, true},
                      DerivativeCase{"angular at reach", 0, 1, 0, 0, false, false, false, OrthorhombicP1, pkLorentz,
                                     true},
                      DerivativeCase{"angular gauss m2 at reach", 0, 1, 0, 0, false, true, false, OrthorhombicP1,
                                     pkGauss, true}),
    CaseName);

// Whole passes as the engine makes them (the factors and tables at the first point,
// then kept): values and every derivative equal those of the plain computation, on a
// non-symmorphic phase with anisotropy and m2, and on a magnetic one, time of flight
// and angular.
class RietveldFastPass : public RietveldDerivatives {};

TEST_P(RietveldFastPass, EqualsThePlainComputation) {
  const DerivativeCase c = GetParam();
  MainMode = c.Mode;
  WidthMode = c.Width;
  AnisotropyOn = c.Aniso;
  PhaseAnisotropic[1] = c.Aniso;
  M2Mode = c.M2;
  MakeCasePhase(c.Phase);
  Phases[1].AnisoNorm = 20;
  TSpectrum& s = *Spectra[1];
  s.Kind = c.Kind;
  if (c.Kind == 1) {
    s.ChannelsPerX = 5;
    for (int ch = 1; ch <= MaxChannels; ++ch) s.X[ch] = ch / 5.0;
  }
  PrepareRecords();
  const int o = PhaseParamOffset(1);
  Rec(1).Value = c.Kind == 1 ? 1.54 : 10;
  Rec(o + 8).Value = c.Width == 2 ? 4 : 2;
  Rec(o + 9).Value = c.Width == 2 ? 1.5 : 1;
  if (c.Extinction) {
    Free(o + 10);
    Rec(o + 10).Value = 0.05;
  }
  if (c.Aniso) {
    const int a = ParamBlockOffset(AnisotropyParamBlock);
    for (int i = 1; i <= 12; ++i) Rec(a + i).Value = 0.01 * (i % 5) - 0.015;
  }
  if (c.M2) Rec(ParamBlockOffset(M2ParamBlock) + 1).Value = 0.3;
  if (c.Phase == Magnetic)
    for (int i = 1; i <= 3; ++i) Rec(ParamBlockOffset(MagneticParamBlock) + i).Value = Phases[1].MomentDirection[i];
  FitObj->Control.Skip = 1;
  const int n = IntervalLength, nPar = FitObj->NPar;
  std::vector<double> values(n + 1), derivs(static_cast<std::size_t>(n + 1) * (nPar + 1));
  for (int N = 1; N <= n; ++N) {
    values[N] = Model(N);
    for (int k = 1; k <= nPar; ++k) derivs[static_cast<std::size_t>(N) * (nPar + 1) + k] = Rec(k).Deriv;
  }
  RietveldStraightforward = true;
  double largest = 0;
  int peaks = 0;
  for (int N = 1; N <= n; ++N) {
    const double f = Model(N);
    peaks += ModelParts[2] != 0;
    largest = std::max(largest, std::fabs(f));
    EXPECT_NEAR(f, values[N], 1e-12 * (1 + std::fabs(f))) << N;
    for (int k = 1; k <= nPar; ++k) {
      const double expected = Rec(k).Deriv, got = derivs[static_cast<std::size_t>(N) * (nPar + 1) + k];
      ASSERT_NEAR(got, expected, 1e-11 * (1 + std::fabs(expected))) << c.Name << " record " << k << " at " << N;
    }
  }
  EXPECT_GT(peaks, 50);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, RietveldFastPass,
    ::testing::Values(DerivativeCase{"tof extinction", 0, 0, 0, 0, false, false, true},
                      DerivativeCase{"m2", 0, 0, 0, 0, false, true, false},
                      DerivativeCase{"angular m2", 0, 1, 0, 0, false, true, false},
                      DerivativeCase{"magnetic tof", 0, 0, 0, 0, false, false, false, Magnetic},
                      DerivativeCase{"magnetic angular", 0, 1, 0, 0, false, false, false, Magnetic},
                      DerivativeCase{"magnetic tof extinction", 0, 0, 0, 0, false, false, true, Magnetic},
                      DerivativeCase{"gauss", 0, 0, 0, 0, false, false, false, OrthorhombicP1, pkGauss},
                      DerivativeCase{"gauss m2", 0, 0, 0, 0, false, true, false, OrthorhombicP1, pkGauss},
                      DerivativeCase{"angular gauss m2 width mode 2", 0, 1, 2, 0, false, true, false, OrthorhombicP1,
                                     pkGauss},
                      DerivativeCase{"pseudo-voigt m2", 0, 0, 0, 0, false, true, false, OrthorhombicP1,
                                     pkPseudoVoigt},
                      DerivativeCase{"non-symmorphic tof", 0, 0, 0, 0, false, false, false, NonSymmorphic},
                      DerivativeCase{"non-symmorphic angular m2 anisotropy", 0, 1, 2, 0, true, true, false,
                                     NonSymmorphic}),
    CaseName);

// The integrated intensity of each reflection, summed over the channels of its peak,
// against values worked out by hand for Pm-3m (a = 4, one atom of b = 1 and B = 0.5 at
// the origin: F = 48 exp(-B / (4 d^2)) from 48 in-phase images of the centric group):
// angular S Mult F^2 / (sin(theta) sin(2 theta)), time of flight S Mult F^2 d^4, with
// the peak centred where the wavelength (or flight path) puts it.
TEST_F(RietveldModel, IntegratedIntensitiesAgreeWithHandValues) {
  const double B = 0.5, S = 2e-3, lambda = 1.5;
  for (int kind : {1, 0}) {
    SCOPED_TRACE(kind == 1 ? "angular" : "time of flight");
    ResetCrystalRecords();
    MakePhase(1, 221, 1, {4, 4, 4, 90, 90, 90});
    AddAtom(1, 0, 0, 0, 1.0, B);
    TSpectrum& s = *Spectra[1];
    s.Kind = kind;
    IntervalFirst = 1000, IntervalLast = 7500, IntervalLength = 6501;
    if (kind == 1) {
      s.Wavelength = lambda;
      s.ChannelsPerX = 50;  // 0.02 degrees a channel
      s.ChannelOffset = 0;
      for (int ch = 1; ch <= MaxChannels; ++ch) s.X[ch] = ch / 50.0;
      GenerateHkls(1, lambda / 2 / std::sin(75 / 57.29578), lambda / 2 / std::sin(10 / 57.29578));
    } else {
      TofSpectrum1();
      s.ChannelWidth = 2;
      GenerateHkls(1, 0.8, IntervalLast / (ChannelsPerD(10) * 16) - 0.02);  // peaks apart
    }
    ASSERT_GE(Phases[1].HklCount, 8);
    PrepareRecords();
    const int o = PhaseParamOffset(1);
    Rec(1).Value = kind == 1 ? lambda : 10;  // as the preparation sets it
    Rec(o + 1).Value = S;
    Rec(o + 8).Value = 3;  // channels
    Rec(o + 9).Value = 0;
    Rec(o + 10).Value = 0;
    const double reach = 3 * PeakModels[1]->HalfRange;
    // Reflections of one d (300 and 221) make one peak: compared as a group.
    for (int j = 1; j <= Phases[1].HklCount;) {
      const HKLREC& r = Hkls[j][1];
      const int n2 = r.H * r.H + r.K * r.K + r.L * r.L;
      const double d = 4 / std::sqrt(double(n2));
      const double F = 48 * std::exp(-B / (4 * d * d));
      int multiplicity = 0;
      double reported = 0;  // the Area column of "Save the Results"
      for (; j <= Phases[1].HklCount; ++j) {
        const HKLREC& e = Hkls[j][1];
        if (e.H * e.H + e.K * e.K + e.L * e.L != n2) break;
        multiplicity += e.Multiplicity;
        reported += ReflectionArea(1, j);
      }
      double centre, expected;
      if (kind == 1) {
        const double theta = std::asin(lambda / (2 * d));
        centre = 50 * 2 * theta * 57.29578;
        expected = S * multiplicity * F * F / (std::sin(theta) * std::sin(2 * theta));
      } else {
        centre = ChannelsPerD(10) * 16 * d;
        expected = S * multiplicity * F * F * std::pow(d, 4);
      }
      double area = 0, moment = 0;
      for (int ch = static_cast<int>(centre - reach) - 1; ch <= static_cast<int>(centre + reach) + 1; ++ch) {
        double y, w, f;
        ModelSpectrum = 1;
        ModelChannel = ch;
        RietveldProfileFunction(y, w, f, 1, 4);
        area += ModelParts[2];
        moment += ModelParts[2] * ch;
      }
      EXPECT_NEAR(area, expected, 2e-4 * expected) << "h^2 + k^2 + l^2 = " << n2;
      EXPECT_NEAR(reported, expected, 1e-7 * expected) << "h^2 + k^2 + l^2 = " << n2;
      EXPECT_NEAR(moment / area, centre, 0.02) << "h^2 + k^2 + l^2 = " << n2;
      // The reflection mark stands at the same place, in the Rietveld mode from record 1
      // and in the powder match from the spectrum's own wavelength or flight path.
      for (int mode : {0, 2}) {
        MainMode = mode;
        EXPECT_NEAR(DToChannelRefined(1, 0, 1 / d), centre, 1e-6) << mode;
      }
      MainMode = 0;
    }
  }
}

// The Area of "Save the Results" for (100) of Pm-3m (a = 4, one atom of b = 1, B = 0.5:
// F = 48 exp(-B / (4 d^2))) with extinction and anisotropy on and a refined geometry
// (flight path, Bragg-angle shift, zero) and spectrum correction, worked out by hand:
// S e^(c v) mult d^4 F^2 E (1 + X q_h + Y q_k + Z q_l), E = 1 / sqrt(2 y x + 1),
// y = (d sin theta)^3 F^2 / (sqrt(V) sin 2 theta), q = (sum over the group's 24
// operations, the inversion being implied, of the index^4 = 8: each of +-x, +-y, +-z
// four times) / (3 AnisoNorm) / (1/d^2)^2.5, v the peak's place in the interval.
TEST_F(RietveldModel, AreaOfAReflectionWithExtinctionAndAnisotropy) {
  MakePhase(1, 221, 1, {4, 4, 4, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 1.0, 0.5);
  IntervalFirst = 100, IntervalLast = 900, IntervalLength = 801;
  GenerateHkls(1, 1.0, 4.5);
  AnisotropyOn = true;
  PhaseAnisotropic[1] = true;
  Phases[1].AnisoNorm = 4;
  PrepareRecords();
  const int o = PhaseParamOffset(1), a = ParamBlockOffset(AnisotropyParamBlock);
  const double S = 2e-3, L = 10.2, dTheta = 1.0, zero = 2.0, corr = 0.1, x = 0.02;
  Rec(1).Value = L, Rec(2).Value = dTheta, Rec(3).Value = zero, Rec(10).Value = corr;
  Rec(o + 1).Value = S;
  Rec(o + 10).Value = x, Rec(o + 10).Lower = 0, Rec(o + 10).Upper = 1;  // extinction refined
  const double X = 1e-4, Y = 2e-4, Z = -5e-5;
  Rec(a + 1).Value = X, Rec(a + 2).Value = Y, Rec(a + 3).Value = Z;
  int j = 0;
  for (int i = 1; i <= Phases[1].HklCount && j == 0; ++i) {
    const HKLREC& r = Hkls[i][1];
    if (r.H * r.H + r.K * r.K + r.L * r.L == 1) j = i;
  }
  ASSERT_GT(j, 0);
  const double d = 4, F = 48 * std::exp(-0.5 / (4 * d * d)), theta = (75 + dTheta) / 57.29578;
  const double y = std::pow(d * std::sin(theta), 3) * F * F / (8 * std::sin(2 * theta));
  const double E = 1 / std::sqrt(2 * y * x + 1);
  const double q = 8.0 / 12 / std::pow(1 / (d * d), 2.5);
  const double pos = 505.556 / 32 * L * std::sin(theta) * d - zero;
  const double v = (pos - 100 + 1) / 801;
  const double expected = S * std::exp(corr * v) * 6 * std::pow(d, 4) * F * F * E * (1 + X * q + Y * q + Z * q);
  EXPECT_EQ(Hkls[j][1].Multiplicity, 6);
  EXPECT_NEAR(ReflectionArea(1, j), expected, 1e-9 * expected);
  EXPECT_EQ(ReflectionAreaText(1),
            "   Area = counts over the channels: scale x corr. x mult x d^4 x F^2 x extinction x anisotropy");
}

// A constant-wavelength pattern of a monoclinic phase (ZrO2, P21/c) made by the model
// with counting noise refines back to its cell from a start 0.3 % off.
TEST_F(RietveldModel, SimulatedAngularPatternOfAMonoclinicPhaseRefinesToItsCell) {
  const TCell cell = {5.1505, 5.2116, 5.3173, 90, 99.23, 90};
  MakePhase(1, 14, 1, cell);
  AddAtom(1, 0.2758, 0.0411, 0.2082, 0.716, 0.3);
  AddAtom(1, 0.0703, 0.3359, 0.3406, 0.5803, 0.4);
  AddAtom(1, 0.4423, 0.7549, 0.4789, 0.5803, 0.4);
  TSpectrum& s = *Spectra[1];
  s.Kind = 1;
  s.Wavelength = 1.54;
  s.ChannelsPerX = 20;  // 0.05 degrees a channel
  s.ChannelOffset = 0;
  for (int ch = 1; ch <= MaxChannels; ++ch) s.X[ch] = ch / 20.0;
  IntervalFirst = 300, IntervalLast = 2000, IntervalLength = 1701;  // 2theta 15 .. 100
  AngularReflectionsAndRecords(1.54, 14, 102, 200, 60);
  const int o = PhaseParamOffset(1);
  Rec(o + 1).Value = 50;
  Rec(o + 8).Value = 6, Rec(o + 9).Value = 1;
  for (int k = 1; k <= FitObj->NPar; ++k) Rec(k).Lower = Rec(k).Upper = Rec(k).Value;
  std::mt19937 random(12345);
  for (int N = 1; N <= IntervalLength; ++N) {
    const double y = Model(N);
    std::normal_distribution<double> noise(0.0, std::sqrt(y));
    s.Counts[IntervalFirst + N - 1] = y + noise(random);
    s.Errors[IntervalFirst + N - 1] = std::sqrt(y);
  }
  // The monoclinic records (b unique): (a*)^2, (b*)^2, (c*)^2 and the hl term.
  const std::vector<int> cellRecords = {o + 2, o + 3, o + 4, o + 6};
  for (int k : cellRecords) Free(k);
  for (int k : {4, o + 1, o + 8}) Free(k);
  const double start = 1.003;  // every edge 0.3 % long
  for (int k : cellRecords) Rec(k).Value /= start * start;
  FitObj->Control.MaxIter = 30;
  FitObj->Control.EpsReq = 1e-6;
  FitObj->Control.Damp = 0.01;
  ASSERT_TRUE(FitObj->Fit(RietveldProfileFunction, FitIterationCallback));
  EXPECT_LT(FitObj->Chi2PerDf, 1.3);
  FitObj->Params[o + 10].Value = 0;
  PreparePhasesAndFactors();
  EXPECT_NEAR(Phases[1].A, cell[0], 1e-4);
  EXPECT_NEAR(Phases[1].B, cell[1], 1e-4);
  EXPECT_NEAR(Phases[1].C, cell[2], 1e-4);
  EXPECT_NEAR(Phases[1].Beta, cell[4], 2e-3);
}

// The angular terms of each channel are kept between calls: when the 2theta of the
// channels changes (here without a word to the model), drawing and the next pass follow
// it, with the values of a model that starts afresh.
TEST_F(RietveldModel, AngularChannelTermsFollowTheTwoThetaOfTheChannels) {
  MakePhase(1, 14, 1, {5.1505, 5.2116, 5.3173, 90, 99.23, 90});
  AddAtom(1, 0.2758, 0.0411, 0.2082, 0.716, 0.3);
  TSpectrum& s = *Spectra[1];
  s.Kind = 1;
  s.Wavelength = 1.54;
  s.ChannelsPerX = 20;
  s.ChannelOffset = 0;
  for (int ch = 1; ch <= MaxChannels; ++ch) s.X[ch] = ch / 20.0;
  IntervalFirst = 300, IntervalLast = 2000, IntervalLength = 1701;
  AngularReflectionsAndRecords(1.54, 14, 102, 200, 20);
  const int o = PhaseParamOffset(1);
  Rec(o + 1).Value = 50;
  Rec(o + 8).Value = 6, Rec(o + 9).Value = 1;
  ModelSpectrum = 1;
  const auto draw = [](int ch) {
    ModelChannel = ch;
    double y, w, f;
    RietveldProfileFunction(y, w, f, 1, 4);
    return f;
  };
  const auto pass = [] {
    std::vector<double> values;
    for (int N = 1; N <= IntervalLength; ++N) values.push_back(Model(N));
    return values;
  };
  for (int ch = 300; ch <= 2000; ch += 7) draw(ch);
  pass();
  // A different 2theta scale: wider steps and an offset, so that tan, the Lorentz
  // factor and the widths of every channel change.
  for (int ch = 1; ch <= MaxChannels; ++ch) s.X[ch] = 3 + ch / 18.0;
  std::vector<double> drawn;
  for (int ch = 300; ch <= 2000; ch += 7) drawn.push_back(draw(ch));
  const std::vector<double> passed = pass();
  ResetRietveldModelState();
  std::size_t i = 0;
  int peaks = 0;
  for (int ch = 300; ch <= 2000; ch += 7, ++i) {
    const double expected = draw(ch);
    peaks += expected > 201;
    EXPECT_EQ(drawn[i], expected) << ch;
  }
  EXPECT_GT(peaks, 20);
  const std::vector<double> fresh = pass();
  for (std::size_t n = 0; n < fresh.size(); ++n) EXPECT_EQ(passed[n], fresh[n]) << n + 1;
}

// The reach of the peaks before any model call, and after the 2theta scale moved: the
// cut-off times the largest width over the interval, w0 + w1 tan + w2 tan^2 at each
// channel's own angle.
TEST_F(RietveldModel, PeakReachOfAngularDataFollowsTheWidthsOverTheInterval) {
  MakePhase(1, 221, 1, {4, 4, 4, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 1.0, 0.3);
  TSpectrum& s = *Spectra[1];
  s.Kind = 1;
  s.Wavelength = 1.54;
  s.ChannelsPerX = 20;
  s.Width0 = s.Width1 = 0;
  IntervalFirst = 300, IntervalLast = 2000, IntervalLength = 1701;
  for (const double offset : {0.0, 40.0}) {
    SCOPED_TRACE(offset);
    for (int ch = 1; ch <= MaxChannels; ++ch) s.X[ch] = offset + ch / 20.0;
    ResetRietveldModelState();
    AngularReflectionsAndRecords(1.54, 14, 102, 200, 3);
    const int o = PhaseParamOffset(1);
    Rec(o + 8).Value = 4, Rec(o + 9).Value = -2, Rec(o + 10).Value = 3;
    double widest = 0;
    for (int ch = IntervalFirst; ch <= IntervalLast; ++ch) {
      const double t = std::tan(s.X[ch] / 2 / 57.29578);
      widest = std::max(widest, 4 - 2 * t + 3 * t * t);
    }
    EXPECT_NEAR(PeakReachChannels(), PeakModels[1]->HalfRange * widest, 1e-9 * widest);
  }
}

// A measured constant-wavelength neutron pattern (PbSO4, D1A, 1.909 Angstrom): with the
// structure held at its reference values, scale, background, widths, zero and the five
// B refine to positive values near the reference ones (peaks whose area grew with
// their width drove them negative on such an instrument, whose widths fall with angle
// over most of the pattern).
TEST_F(RietveldModel, MeasuredAngularPatternGivesPositiveThermalParameters) {
  std::ifstream in(std::string(RIVAR_DATA_DIR) + "/pbso4-neutron.xye");
  if (!in) GTEST_SKIP() << "no measured data";
  TSpectrum& s = *Spectra[1];
  s.Kind = 1;
  s.Wavelength = 1.909;
  s.ChannelsPerX = 20;
  s.ChannelOffset = 1 - 10.0 * 20;
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '*') continue;
    double t, y, e;
    if (std::sscanf(line.c_str(), "%lf %lf %lf", &t, &y, &e) != 3 || n >= MaxChannels) continue;
    ++n;
    s.X[n] = t;
    s.Counts[n] = y;
    s.Errors[n] = e;
  }
  ASSERT_EQ(n, 2919);
  IntervalFirst = 601, IntervalLast = 2801, IntervalLength = 2201;  // 2theta 40 .. 150
  MakePhase(1, 62, 1, {8.472792, 5.393243, 6.953462, 90, 90, 90});
  // The sum runs over all eight operations: an atom on the mirror (4c) meets each of
  // its images twice and takes half the occupation.
  AddAtom(1, 0.187433, 0.25, 0.167074, 9.401, 1.0, 0.5);
  AddAtom(1, 0.066682, 0.25, 0.684283, 2.847, 1.0, 0.5);
  AddAtom(1, -0.092399, 0.25, 0.595187, 5.805, 1.0, 0.5);
  AddAtom(1, 0.193982, 0.25, 0.543155, 5.805, 1.0, 0.5);
  AddAtom(1, 0.081047, 0.026986, 0.808873, 5.805, 1.0);
  AngularReflectionsAndRecords(1.909, 38, 152, 200, 100);
  const int o = PhaseParamOffset(1);
  Rec(o + 1).Value = 1e-3;
  Rec(o + 8).Value = 10, Rec(o + 9).Value = -5, Rec(o + 10).Value = 3;  // channels of 0.05 degrees
  for (int k = 1; k <= FitObj->NPar; ++k) Rec(k).Lower = Rec(k).Upper = Rec(k).Value;
  FitObj->Control.MaxIter = 12;
  FitObj->Control.Damp = 0.01;
  for (int k : {4, 5, 6, o + 1}) Free(k);
  ASSERT_TRUE(FitObj->Fit(RietveldProfileFunction, FitIterationCallback));
  for (int k : {3, 7, 8, 9, o + 8, o + 9, o + 10}) Free(k);
  for (int a = 1; a <= 5; ++a) Free(o + 10 * a + 5);
  ASSERT_TRUE(FitObj->Fit(RietveldProfileFunction, FitIterationCallback));
  const double reference[5] = {1.816, 0.864, 2.241, 1.794, 1.732};
  for (int a = 1; a <= 5; ++a) {
    const double B = Rec(o + 10 * a + 5).Value;
    EXPECT_GT(B, 0.0) << a;
    EXPECT_NEAR(B, reference[a - 1], 0.3) << a;
  }
  // The zero shift: observed = Bragg - record 3, about -0.02 degrees.
  EXPECT_NEAR(Rec(3).Value, 0.02, 0.03);
}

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

// The drawing loops call point after point; what changed between two passes must be
// seen by the next, as if the tables were built afresh, whichever input it was.
TEST_F(RietveldModel, DrawingPassSeesWhatChangedBeforeIt) {
  CubicPhase();
  PrepareRecords();
  const int o = PhaseParamOffset(1);
  ModelSpectrum = 1;
  const auto draw = [](int from, int to) {
    std::vector<double> v;
    for (int N = from; N <= to; ++N) {
      ModelChannel = First + N - 1;
      v.push_back(Model(N, 4));
    }
    return v;
  };
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"width record", [&] { Rec(o + 8).Value = 5; }},
      {"flight path", [&] { Rec(1).Value = 10.2; }},
      {"metric record", [&] { Rec(o + FirstMetricRecord).Value *= 1.01; }},
      {"Bragg angle", [] { Spectra[1]->BraggAngle += 1; }},
      {"width mode", [] { WidthMode = 2; }},
      {"reflections", [] { GenerateHkls(1, 1.5, 4.5); }},
  };
  for (const auto& [name, change] : changes) {
    const std::vector<double> before = draw(1, IntervalLength);
    change();
    const std::vector<double> after = draw(1, IntervalLength);
    InvalidateRietveldTables();
    EXPECT_EQ(after, draw(1, IntervalLength)) << name;
    EXPECT_NE(after, before) << name;
  }
  // A pass that breaks off and starts again part-way is a new pass.
  const std::vector<double> first = draw(200, 400);
  draw(1, 300);
  Rec(o + 8).Value = 2;
  const std::vector<double> resumed = draw(200, 400);
  EXPECT_NE(resumed, first);
  InvalidateRietveldTables();
  EXPECT_EQ(resumed, draw(200, 400));
  // New reflections in the middle of a pass (the list invalidates the tables) are
  // taken up at the next point.
  draw(1, 99);
  GenerateHkls(1, 1.2, 4.5);
  const std::vector<double> continued = draw(100, 200);
  InvalidateRietveldTables();
  EXPECT_EQ(continued, draw(100, 200));
  EXPECT_NE(continued, std::vector<double>(continued.size(), 0.0));
  // A loop that starts just after the interval's end is a new pass too.
  draw(1, IntervalLength);
  Rec(1).Value = 12;
  const std::vector<double> beyond = draw(IntervalLength + 1, IntervalLength + 30);
  InvalidateRietveldTables();
  EXPECT_EQ(beyond, draw(IntervalLength + 1, IntervalLength + 30));
  EXPECT_NE(beyond, std::vector<double>(beyond.size(), 0.0));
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
  EXPECT_EQ(at(15.01 * 3), 0.0);
  // The derivatives of a fit call at the last channel inside the reach, then at the
  // first beyond it.
  const int inside = static_cast<int>(std::floor(pos + 44.99)), beyond = static_cast<int>(std::ceil(pos + 45.01));
  EXPECT_GT(Model(inside - First + 1), 0.0);
  EXPECT_NE(Rec(o + 11).Deriv, 0.0);
  EXPECT_EQ(Model(beyond - First + 1), 0.0);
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
  const double expected = 3e-4 * 6 * 256 * 1000 * v / W;
  const double f = Model(ch - First + 1);
  EXPECT_NEAR(f, expected, 1e-9 * (1 + expected));
  // c = 0: K = 1, the derivative of the exponent is ln(u) times the total.
  EXPECT_NEAR(Rec(10).Deriv, double(ch - First + 1) / (Last - First + 1) * f, 1e-12 * (1 + f));
  // Nearer the centre than the floor allows no width is below sqrt(0.001).
  ModelChannel = pos;
  double y, w, g;
  RietveldProfileFunction(y, w, g, 1, 4);
  PeakModels[1]->Evaluate(0, v, d1, d2);
  EXPECT_NEAR(g, 3e-4 * 6 * 256 * 1000 * v / W, 1e-9 * g);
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
