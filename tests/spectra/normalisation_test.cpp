// Division by the effective spectrum, the absorption factors of the three
// sample shapes, the absorption coefficients from crystal data and the fitted
// tail of the effective spectrum.
#include "spectra/normalisation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/crystal_records.h"
#include "core/spectrum.h"
#include "support/message_recorder.h"

namespace {

class Normalisation : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAnalysisState();
    ResetCommonGlobals();
    CreateSpectra("/tmp");
    CurSpectrum = 1;
    DialogResult = 1;
  }
  void TearDown() override {
    FreeSpectra();
    ResetAllAtoms();
    ResetAnalysisState();
    DialogResult = 1;
  }
  static TSpectrum& Sp(int k) { return *Spectra[static_cast<size_t>(k)]; }
  // Channels first..last of spectrum k with counts f(c) and errors g(c).
  template <class F, class G>
  static void Fill(int k, int first, int last, F f, G g) {
    TSpectrum& s = Sp(k);
    s.First = first;
    s.Last = last;
    for (int c = first; c <= last; ++c) {
      s.Counts[static_cast<size_t>(c)] = f(c);
      s.Errors[static_cast<size_t>(c)] = g(c);
    }
    s.FindMinMax();
  }
  MessageRecorder messages;
};

// ---------------------------------------------------------------- division

TEST_F(Normalisation, SameCalibrationDividesChannelByChannel) {
  Fill(0, 1, 10, [](int c) { return 10.0 * c; }, [](int) { return 1.0; });
  Fill(1, 1, 10, [](int c) { return 200.0 + c; }, [](int) { return 5.0; });
  int a = 0, b = 0;
  GetEffChannelRange(a, b);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 10);
  DivideByEffSpectrum(0, 1, a, b);
  // E = 100, m = 201, d = c / 10: count (200 + c - 201) 10 / c + 201, error 50 / c.
  EXPECT_DOUBLE_EQ(Sp(1).Counts[1], 201.0);
  EXPECT_DOUBLE_EQ(Sp(1).Errors[1], 50.0);
  EXPECT_DOUBLE_EQ(Sp(1).Counts[5], 209.0);
  EXPECT_DOUBLE_EQ(Sp(1).Errors[5], 10.0);
  EXPECT_DOUBLE_EQ(Sp(1).Counts[10], 210.0);
  EXPECT_DOUBLE_EQ(Sp(1).Errors[10], 5.0);
  EXPECT_TRUE(Sp(1).Normalized);
  EXPECT_DOUBLE_EQ(Sp(1).MaxCount, 210.0);
}

TEST_F(Normalisation, FlightTimeInterpolatesTheEffectiveSpectrum) {
  // Effective: 64 us channels 1..10, counts 10k. Spectrum: 32 us channels 5..20,
  // so channel c lies at effective channel c / 2.
  Fill(0, 1, 10, [](int c) { return 10.0 * c; }, [](int) { return 1.0; });
  Sp(0).ChannelWidth = 64;
  Fill(1, 5, 20, [](int c) { return 100.0 + c; }, [](int) { return 3.0; });
  Sp(1).ChannelWidth = 32;
  int a = 0, b = 0;
  GetEffChannelRange(a, b);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 20);
  DivideByEffSpectrum(0, 1, a, b);
  // E = 100 (effective channels 2..10), m = 105.
  EXPECT_DOUBLE_EQ(Sp(1).Counts[5], 105.0);                 // d = 25 / 100
  EXPECT_DOUBLE_EQ(Sp(1).Errors[5], 12.0);
  EXPECT_NEAR(Sp(1).Counts[6], 1.0 / 0.3 + 105.0, 1e-12);   // x = 3, d = 0.3
  EXPECT_NEAR(Sp(1).Errors[6], 10.0, 1e-12);
  EXPECT_NEAR(Sp(1).Counts[7], 2.0 / 0.35 + 105.0, 1e-12);  // x = 3.5, v = 35
  EXPECT_DOUBLE_EQ(Sp(1).Counts[20], 120.0);                // x = 10, d = 1
}

TEST_F(Normalisation, RangeCoversOnlyTimesOfBothSpectra) {
  Fill(0, 1, 100, [](int) { return 50.0; }, [](int) { return 1.0; });
  Sp(0).Delay = 10;  // effective times 704 .. 7040
  Fill(1, 1, 200, [](int) { return 50.0; }, [](int) { return 1.0; });
  Sp(1).Delay = 0;  // times 64 .. 12800
  int a = 0, b = 0;
  GetEffChannelRange(a, b);
  EXPECT_EQ(a, 11);
  EXPECT_EQ(b, 110);
}

TEST_F(Normalisation, TinyEffectiveValuesAreFlooredAndErrorsCapped) {
  Fill(0, 1, 6, [](int c) { return c == 4 ? 0.0 : 100.0; }, [](int) { return 1.0; });
  Fill(1, 1, 6, [](int c) { return c == 4 ? 11.0 : 10.0; }, [](int) { return 1.0; });
  DivideByEffSpectrum(0, 1, 1, 6);
  // d = 1e-6 / 100 at channel 4.
  EXPECT_NEAR(Sp(1).Counts[4], 1e8 + 10.0, 1e-4);
  EXPECT_DOUBLE_EQ(Sp(1).Errors[4], 46340.0);
  EXPECT_DOUBLE_EQ(Sp(1).Counts[3], 10.0);
  EXPECT_DOUBLE_EQ(Sp(1).Errors[3], 1.0);
}

TEST_F(Normalisation, ScaledChannelModeUsesNormConstOnTheSameChannel) {
  Fill(0, 1, 8, [](int c) { return 4.0 * c; }, [](int) { return 1.0; });
  Sp(0).NormConst = 2.0;
  Fill(1, 1, 8, [](int) { return 40.0; }, [](int c) { return 8.0 * c; });
  DivideByEffSpectrum(1, 1, 1, 8);
  for (int c = 1; c <= 8; ++c) {
    EXPECT_DOUBLE_EQ(Sp(1).Counts[c], 40.0 / (4.0 * c) * 2.0) << c;
    EXPECT_DOUBLE_EQ(Sp(1).Errors[c], 4.0) << c;  // 8c / 4c * 2
  }
  EXPECT_TRUE(Sp(1).Normalized);
}

TEST_F(Normalisation, NoEffectiveSpectrumChangesNothing) {
  Fill(1, 1, 4, [](int) { return 7.0; }, [](int) { return 1.0; });
  Sp(0).Loaded = false;
  DivideByEffSpectrum(0, 1, 1, 4);
  EXPECT_TRUE(messages.Saw("No eff.spectrum"));
  EXPECT_EQ(DialogResult, 0);
  EXPECT_DOUBLE_EQ(Sp(1).Counts[2], 7.0);
  EXPECT_FALSE(Sp(1).Normalized);

  Sp(0).Loaded = true;
  Sp(0).ChannelWidth = 0;
  DivideByEffSpectrum(1, 1, 1, 4);
  EXPECT_TRUE(messages.Saw("Error, channel width = 0"));
  EXPECT_DOUBLE_EQ(Sp(1).Counts[2], 7.0);
}

// ---------------------------------------------------------------- absorption

// The cylinder quadrature written out again, apart from the program's code.
double CylinderByQuadrature(double mu, double braggDeg) {
  const double t2 = 2 * 0.01745329 * braggDeg;
  const double r[5] = {0.0985351, 0.3045357, 0.5620252, 0.8019866, 0.9601901};
  const double w[5] = {0.0314958, 0.1478177, 0.292774, 0.3343493, 0.1935632};
  double sum = 0;
  for (int k = 0; k <= 8; ++k) {
    const double sw = (k == 0 || k == 8) ? 1 : (k % 2 ? 4 : 2);
    const double phi = k * M_PI / 8;
    for (int j = 0; j < 5; ++j) {
      const double x = r[j] * std::cos(phi), y = r[j] * std::sin(phi);
      const double q = std::min(1.0, std::pow(x * std::sin(t2) + y * std::cos(t2), 2));
      const double l1 = x - x * std::cos(t2) + y * std::sin(t2);
      const double l2 = std::sqrt(1 - y * y) + std::sqrt(1 - q);
      sum += sw * w[j] * (std::exp(mu * l1) + std::exp(-mu * l1)) * std::exp(-mu * l2);
    }
  }
  return sum / 48;
}

double CylinderSeries(double mu, double braggDeg) {
  const double s2 = std::pow(std::sin(0.01745329 * braggDeg), 2);
  return std::exp(-(1.7133 - 0.0368 * s2) * mu - (-0.0927 - 0.375 * s2) * mu * mu);
}

double PlaneFormula(double mu, double braggDeg) {
  const double s = std::sin(0.01745329 * braggDeg);
  return (1 - std::exp(-std::min(64.0, 2 * mu / s))) * s / (2 * mu);
}

TEST_F(Normalisation, TransmissionOfEachShapeFollowsItsFormula) {
  struct Case {
    int shape;
    double mu, bragg, expected;
  };
  const Case cases[] = {
      {0, 0.0, 75, 1.0},
      {0, 0.5, 75, CylinderSeries(0.5, 75)},
      {0, 1.0, 75, 0.2904321164602912},  // exactly 1: still the series
      {0, 1.0000001, 75, 0.28713925610648555},  // just above: the quadrature
      {0, 2.0, 45, 0.10025699275796034},
      {0, 3.5, 20, CylinderByQuadrature(3.5, 20)},
      {1, 0.3, 60, PlaneFormula(0.3, 60)},
      {1, 0.3, 1e-6, std::sin(0.01745329e-6) / 0.6 * (1 - std::exp(-64.0))},  // exponent capped
      {1, 0.0, 60, 1.0},
      {2, 0.1, 75, 0.862},             // a table node
      {2, 6.0, 15, 0.0787},            // the table's own value at 30 degrees
      {2, 0.25, 22.5, (0.746 + 0.746 + 0.645 + 0.654) / 4},  // between four nodes
      {2, 7.0, 82.5, (0.0562 + 0.0621 + 0.0418 + 0.0467) / 4},  // last interval
      {2, 7.0, 90, (0.0621 + 0.0467) / 2},  // back scattering, the last column
      {2, 9.0, 75, 0.01},              // beyond the table
  };
  for (const Case& c : cases)
    EXPECT_NEAR(TransmissionFactor(c.mu, c.bragg, c.shape), c.expected, 1e-9)
        << "shape " << c.shape << " muR " << c.mu << " bragg " << c.bragg;
  // The two cylinder formulas meet at mu R = 1 within the accuracy of the quadrature.
  EXPECT_NEAR(TransmissionFactor(1.0, 45, 0), TransmissionFactor(1.0 + 1e-9, 45, 0), 0.01);
}

TEST_F(Normalisation, AbsorptionFactorTakesTheWavelengthOfTheChannel) {
  TSpectrum& s = Sp(1);
  s.ChannelWidth = 64;
  s.FlightPath = 25;
  s.BraggAngle = 75;
  // lambda = 2 64 100 / (505.556 25), mu R = 0.5 lambda + 0.1 = 0.60637318...
  EXPECT_NEAR(AbsorptionFactor(100, 1, 0, 0.5, 0.1), 0.4251352253941938, 1e-12);
}

TEST_F(Normalisation, CorrectionDividesCountsAndErrorsAndReportsTheFactors) {
  Fill(1, 1, 4, [](int) { return 100.0; }, [](int) { return 10.0; });
  TSpectrum& s = Sp(1);
  s.SampleShape = 1;
  s.Abs1 = 0.2;
  s.Abs2 = 0.0;
  s.BraggAngle = 30;
  CorrectForAbsorption(1, 2, 3);
  const double a = PlaneFormula(0.2, 30);
  EXPECT_NEAR(s.Counts[2], 100.0 / a, 1e-9);
  EXPECT_NEAR(s.Errors[3], 10.0 / a, 1e-9);
  EXPECT_DOUBLE_EQ(s.Counts[1], 100.0);
  EXPECT_DOUBLE_EQ(s.Counts[4], 100.0);
  EXPECT_TRUE(s.AbsCorrected);
  // a = (1 - exp(-0.8)) 0.5 / 0.4 = 0.68834..: both the smallest and the largest.
  EXPECT_EQ(FmtStr, "  0.6883,    0.6883");
}

TEST_F(Normalisation, EdgeOnPlaneLeavesChannelsFinite) {
  Fill(1, 1, 3, [](int) { return 100.0; }, [](int) { return 10.0; });
  Sp(1).SampleShape = 1;
  Sp(1).BraggAngle = 0;
  CorrectForAbsorption(1, 1, 3);
  for (int c = 1; c <= 3; ++c) EXPECT_DOUBLE_EQ(Sp(1).Counts[c], 100.0);
}

// ---------------------------------------------------------------- coefficients

class AbsorptionCoefficients : public Normalisation {
 protected:
  void SetUp() override {
    Normalisation::SetUp();
    NoCrystalInfo = false;
    NPhases = 1;
    Phases[1].Volume = 100;
    Phases[1].AtomCount = 2;
    ATOM& v = Atoms[1][1];
    v.Occupation = 1.0, v.Weight = 50.94, v.ScatLength = -0.0382, v.ScatCross = 5.1, v.AbsCross = 5.08;
    ATOM& o = Atoms[2][1];
    o.Occupation = 0.5, o.Weight = 16.0, o.ScatLength = 0.5803, o.ScatCross = 4.232, o.AbsCross = 0.00019;
  }
  void TearDown() override {
    Phases[1] = LATTICE{};
    Phases[2] = LATTICE{};
    Normalisation::TearDown();
  }
};

TEST_F(AbsorptionCoefficients, FromCompositionDensityAndRadius) {
  std::array<double, 7> z{};
  z[1] = 2.0;
  double abs1 = 0, abs2 = 0;
  ASSERT_TRUE(CheckPhasesForAbsorption());
  ASSERT_TRUE(ComputeAbsorptionCoefficients(0.4, 3.6799, z, abs1, abs2));
  // Worked out from the formulas with a separate script.
  EXPECT_NEAR(abs1, 0.07642722780536657, 1e-13);
  EXPECT_NEAR(abs2, 0.0424877128486382, 1e-13);

  // Two equal phases average to the same values.
  NPhases = 2;
  Phases[2] = Phases[1];
  for (int j = 1; j <= 2; ++j) Atoms[j][2] = Atoms[j][1];
  z[2] = 2.0;
  ASSERT_TRUE(ComputeAbsorptionCoefficients(0.4, 3.6799, z, abs1, abs2));
  EXPECT_NEAR(abs1, 0.07642722780536657, 1e-13);
}

TEST_F(AbsorptionCoefficients, RefusesMissingOrWrongData) {
  std::array<double, 7> z{};
  double abs1 = -1, abs2 = -1;
  z[1] = 0.0;
  EXPECT_FALSE(ComputeAbsorptionCoefficients(0.4, 3.6799, z, abs1, abs2));
  EXPECT_TRUE(messages.Saw("Wrong number of formulae 0.000"));
  z[1] = 1.0;
  Atoms[1][1].Weight = 0;
  Atoms[2][1].Weight = 0;
  EXPECT_FALSE(ComputeAbsorptionCoefficients(0.4, 3.6799, z, abs1, abs2));
  EXPECT_TRUE(messages.Saw("Error, rho=0"));
  EXPECT_DOUBLE_EQ(abs1, -1);

  Phases[1].AtomCount = 0;
  EXPECT_FALSE(CheckPhasesForAbsorption());
  EXPECT_TRUE(messages.Saw("No atomic information for phase 1"));
  NoCrystalInfo = true;
  EXPECT_FALSE(CheckPhasesForAbsorption());
  EXPECT_TRUE(messages.Saw("No phase information"));
}

// ---------------------------------------------------------------- tail

class TailFit : public Normalisation {
 protected:
  // Effective spectrum 1..400: 10000 up to channel 299, then
  // p1 + p2 exp(-x p3) with x = (c - 300) / 99 (the range 300..398).
  void MakeTail(double p1, double p2, double p3) {
    Fill(0, 1, 400,
         [=](int c) { return c < 300 ? 10000.0 : p1 + p2 * std::exp(-(c - 300) / 99.0 * p3); },
         [](int) { return 1.0; });
    IntervalLast = 398;
  }
};

TEST_F(TailFit, RecoversTheParametersItWasMadeFrom) {
  MakeTail(20, 400, 4);
  EXPECT_EQ(DefaultTailBeginning(), 300);  // 420 < 0.05 * 10000
  int b = 0, e = 0;
  StartTailFit(300, b, e);
  EXPECT_EQ(b, 300);
  EXPECT_EQ(e, 398);
  EXPECT_DOUBLE_EQ(LsqPar[1], 0.0);    // MinCount
  EXPECT_DOUBLE_EQ(LsqPar[2], 420.0);  // count at the beginning
  EXPECT_DOUBLE_EQ(LsqPar[3], 3.0);
  ASSERT_TRUE(RunTailIterations(b, e, 200, 1.0));
  // The iterations stop once a shift is below 0.001, which the damping of the
  // diagonal leaves about ten times that far from the solution.
  EXPECT_LT(LsqEps, 0.001);
  EXPECT_NEAR(LsqPar[1], 20, 0.02);
  EXPECT_NEAR(LsqPar[2], 400, 0.02);
  EXPECT_NEAR(LsqPar[3], 4, 1e-3);
  EXPECT_LT(TailChi2PerDegree(b, e), 1e-4);
}

TEST_F(TailFit, KeepsP1NonNegativeAndP2AboveATenth) {
  MakeTail(-30, 400, 4);
  int b = 0, e = 0;
  StartTailFit(300, b, e);
  ASSERT_TRUE(RunTailIterations(b, e, 30, 1.0));
  EXPECT_GE(LsqPar[1], 0.0);

  MakeTail(100, 0, 4);
  StartTailFit(300, b, e);
  ASSERT_TRUE(RunTailIterations(b, e, 30, 1.0));
  EXPECT_GE(LsqPar[2], 0.1);
}

TEST_F(TailFit, EmptyRangeReportsTheDeterminant) {
  MakeTail(20, 400, 4);
  int b = 0, e = 0;
  StartTailFit(399, b, e);  // e = 398 < b: no channel to fit
  EXPECT_FALSE(RunTailIterations(b, e, 5, 0.5));
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0].rfind("not ok  det= ", 0), 0u);
}

TEST_F(TailFit, SpectraThreeAndFourAndTheReplacement) {
  MakeTail(20, 400, 4);
  Sp(2).Normalized = true;
  int b = 0, e = 0;
  StartTailFit(300, b, e);
  LsqPar = {0, 20, 400, 4};
  BuildTailSpectra(b, e, false);
  EXPECT_DOUBLE_EQ(Sp(3).Counts[10], 9980.0);
  EXPECT_NEAR(Sp(3).Counts[350], 400 * std::exp(-50 / 99.0 * 4), 1e-9);
  EXPECT_DOUBLE_EQ(Sp(4).Counts[10], 9980.0);
  // From b on the fitted curve, past the fitted range too.
  EXPECT_NEAR(Sp(4).Counts[400], 400 * std::exp(-100 / 99.0 * 4), 1e-9);
  EXPECT_TRUE(Sp(4).Loaded);
  EXPECT_DOUBLE_EQ(Sp(0).Counts[10], 10000.0);
  EXPECT_TRUE(Sp(2).Normalized);

  LsqPar = {0, 10500, 400, 4};  // p1 above every count: floored at 1e-4
  BuildTailSpectra(b, e, true);
  EXPECT_DOUBLE_EQ(Sp(3).Counts[10], 1e-4);
  EXPECT_DOUBLE_EQ(Sp(0).Counts[10], 1e-4);
  EXPECT_FALSE(Sp(2).Normalized);
  TailReport(b, e, true);
  EXPECT_EQ(InfoText.Count, 10);
  EXPECT_EQ(InfoText.Lines[1], "   The formula= p_1 + p_2*exp(-x/p_3)");
  EXPECT_EQ(InfoText.Lines[3], " The fitted parameters p_i:   10500.0     400.0       4.0");
  EXPECT_EQ(InfoText.Lines[8], "   Tail replaced.");
}

}  // namespace
