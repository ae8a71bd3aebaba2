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

double PlaneFormula(double mu, double braggDeg) {
  const double s = std::sin(0.01745329 * braggDeg);
  return (1 - std::exp(-std::min(64.0, 2 * mu / s))) * s / (2 * mu);
}

TEST_F(Normalisation, CylinderAndSphereAgreeWithTheTransmissionIntegral) {
  // The mean of exp(-mu (l_in + l_out)) over a cross-section (cylinder) or
  // volume (sphere) of unit radius, worked out by the midpoint rule on a
  // Cartesian grid of 4000^2 (cylinder) and 400^3 points (sphere), converged to
  // 0.05 %. Within 0.5 % for mu R 0 .. 8 and scattering angles 0 .. 180 degrees.
  struct Case {
    int Shape;
    double Mu, Bragg, Integral;
  };
  // Ordered by angle: the program keeps one angle's transmission curve at a time.
  const Case cases[] = {
      {0, 0.3, 0, 0.604289},
      {0, 1, 0, 0.196427},
      {0, 2, 0, 0.0466505},
      {0, 3, 0, 0.0142631},
      {0, 8, 0, 0.000638647},
      {0, 0.3, 15, 0.605683},
      {0, 1, 15, 0.202741},
      {0, 2, 15, 0.0548022},
      {0, 3, 15, 0.0213372},
      {0, 8, 15, 0.00332294},
      {0, 0.3, 45, 0.616126},
      {0, 1, 45, 0.243768},
      {0, 2, 45, 0.100786},
      {0, 3, 45, 0.0583337},
      {0, 8, 45, 0.0175136},
      {0, 0.3, 90, 0.630884},
      {0, 1, 90, 0.295095},
      {0, 2, 90, 0.156513},
      {0, 3, 90, 0.10535},
      {0, 8, 90, 0.0397511},
      {2, 0.3, 0, 0.642096},
      {2, 1.5, 0, 0.128189},
      {2, 6, 0, 0.00347629},
      {2, 8, 0, 0.00146945},
      {2, 0.3, 15, 0.643248},
      {2, 1.5, 15, 0.135568},
      {2, 6, 15, 0.00786273},
      {2, 8, 15, 0.00468839},
      {2, 0.3, 30, 0.64669},
      {2, 1.5, 30, 0.155107},
      {2, 6, 30, 0.0176216},
      {2, 8, 30, 0.0118595},
      {2, 0.3, 90, 0.664288},
      {2, 1.5, 90, 0.236365},
      {2, 6, 90, 0.0622977},
      {2, 8, 90, 0.0467978},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(TransmissionFactor(c.Mu, c.Bragg, c.Shape) / c.Integral, 1, 0.005)
        << "shape " << c.Shape << " muR " << c.Mu << " bragg " << c.Bragg;
  // Between the tabulated mu R values too (the sphere's linear interpolation
  // was 7 % off there): smooth in mu R, ln a nearly linear.
  for (const int shape : {0, 2})
    for (double mu = 1.0; mu < 2.0; mu += 0.1) {
      const double a = TransmissionFactor(mu, 30, shape), b = TransmissionFactor(mu + 0.05, 30, shape),
                   c = TransmissionFactor(mu + 0.1, 30, shape);
      EXPECT_NEAR(b * b / (a * c), 1, 0.002) << shape << " " << mu;
    }
  // The table entries that were a digit off: 0.00787 at mu R 6, 30 degrees, and
  // 0.647 at mu R 0.3, 60 degrees.
  EXPECT_NEAR(TransmissionFactor(6.0, 15, 2), 0.00787, 0.00787 * 0.005);
  EXPECT_NEAR(TransmissionFactor(0.3, 30, 2), 0.647, 0.647 * 0.005);
  EXPECT_NEAR(SphereAbsTable[14 * SphereColumns + 1], 0.00787, 1e-12);
  // No step where a method would change.
  EXPECT_NEAR(TransmissionFactor(1.0 - 1e-9, 45, 0) / TransmissionFactor(1.0 + 1e-9, 45, 0), 1, 1e-6);
}

TEST_F(Normalisation, PlaneTransmissionFollowsItsFormula) {
  EXPECT_NEAR(TransmissionFactor(0.3, 60, 1), PlaneFormula(0.3, 60), 1e-12);
  EXPECT_NEAR(TransmissionFactor(0.3, 1e-6, 1), std::sin(0.01745329e-6) / 0.6 * (1 - std::exp(-64.0)), 1e-15);
  EXPECT_DOUBLE_EQ(TransmissionFactor(0.0, 60, 1), 1.0);
}

TEST_F(Normalisation, AbsorptionFactorTakesTheWavelengthOfTheChannel) {
  TSpectrum& s = Sp(1);
  s.ChannelWidth = 64;
  s.FlightPath = 25;
  s.BraggAngle = 75;
  // lambda = 2 64 100 / (505.556 25), mu R = 0.5 lambda + 0.1 = 0.60637318...
  const double mu = 0.5 * 2 * 64 * 100 / (505.556 * 25) + 0.1;
  EXPECT_NEAR(AbsorptionFactor(100, 1, 0, 0.5, 0.1), TransmissionFactor(mu, 75, 0), 1e-12);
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
