#include "crystal/structure_factor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/analysis_state.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "crystal/hkl.h"
#include "crystal/phase_metric.h"
#include "crystal_test_support.h"
#include "support/message_recorder.h"

namespace {

constexpr double Pi = 3.14159265358979323846;

class StructureFactor : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAnalysisState();
    ResetCrystalRecords();
    ResetHklState();
    NPhases = 1;
    MainMode = 0;
  }
  void TearDown() override {
    FreeFitObj();
    ResetCrystalRecords();
    ResetAnalysisState();
  }

  struct F {
    double Cos, Sin, Mag;
  };
  static F Factor(int phase, int h, int k, int l, int fromParams = 0, int base = 0) {
    F f{};
    CalcStructureFactor(fromParams, phase, h, k, l, base, f.Cos, f.Sin, f.Mag);
    return f;
  }

  MessageRecorder messages;
};

TEST_F(StructureFactor, RockSaltInFm3mIsTheTextbookFactorTimesImagesAndCentringFactor) {
  // NaCl: Na at 4a, Cl at 4b, each with its own B. The sum runs over all 4 x 48 images
  // of an atom (24 listed operations, the implied inversion, 4 centring passes); a site
  // of symmetry m-3m is met 48 times, and every term carries the factor 4 once more:
  // F = 48 x 4 x the textbook 4 (b_Na T_Na +- b_Cl T_Cl) = 768 (...).
  const double a = 5.6402, bNa = 0.363, bCl = 0.9577, bNaB = 1.1, bClB = 0.7;
  MakePhase(1, 225, 1, {a, a, a, 90, 90, 90});
  AddAtom(1, 0, 0, 0, bNa, bNaB);
  AddAtom(1, 0.5, 0.5, 0.5, bCl, bClB);
  struct Case {
    int h, k, l;
    int clSign;  // (-1)^(h+k+l); 0: absent by centring
  };
  const Case cases[] = {{1, 1, 1, -1}, {2, 0, 0, 1}, {2, 2, 0, 1}, {3, 1, 1, -1}, {2, 2, 2, 1},
                        {4, 2, 0, 1},  {1, 0, 0, 0}, {1, 1, 0, 0}, {2, 1, 0, 0}, {3, 2, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.h << c.k << c.l);
    const double invD2 = (c.h * c.h + c.k * c.k + c.l * c.l) / (a * a);
    CurrentInvD2 = invD2;
    const double tNa = std::exp(-bNaB * invD2 / 4), tCl = std::exp(-bClB * invD2 / 4);
    const double expected = c.clSign == 0 ? 0.0 : 768 * (bNa * tNa + c.clSign * bCl * tCl);
    const F f = Factor(1, c.h, c.k, c.l);
    EXPECT_NEAR(f.Cos, expected, 1e-10);
    EXPECT_EQ(f.Sin, 0.0);
    EXPECT_EQ(f.Mag, 1.0);
  }
}

TEST_F(StructureFactor, DiamondInBothSettingsOfFd3m) {
  // Si on 8a: 192 images (48 operations, or 24 and the inversion, times 4 centrings)
  // meet each of the 8 sites 24 times, and the factor 4 comes on top: |F| = 96 |F_textbook|,
  // F_textbook = 4b (1 + exp(i pi (h + k + l) / 2)). The operations carry translations
  // of 1/4, and setting 2 has its origin on the centre.
  const double a = 5.431, b = 0.4149;
  struct Case {
    int h, k, l;
    double textbook;  // |F_textbook| / b
  };
  const Case cases[] = {{1, 1, 1, 4 * std::sqrt(2.0)}, {2, 0, 0, 0}, {2, 2, 0, 8}, {3, 1, 1, 4 * std::sqrt(2.0)},
                        {2, 2, 2, 0}, {4, 0, 0, 8}, {3, 3, 1, 4 * std::sqrt(2.0)}, {4, 2, 2, 8}};
  for (int setting : {1, 2}) {
    SCOPED_TRACE(setting);
    ResetCrystalRecords();
    MakePhase(1, 227, setting, {a, a, a, 90, 90, 90});
    const double x = setting == 1 ? 0.0 : 0.125;
    AddAtom(1, x, x, x, b);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.h << c.k << c.l);
      CurrentInvD2 = (c.h * c.h + c.k * c.k + c.l * c.l) / (a * a);
      const F f = Factor(1, c.h, c.k, c.l);
      EXPECT_NEAR(std::hypot(f.Cos, f.Sin), 96 * c.textbook * b, 1e-10);
      if (setting == 2) {
        EXPECT_EQ(f.Sin, 0.0);
      }
    }
  }
}

TEST_F(StructureFactor, CentricAndAcentricSumsOfOneGeneralAtom) {
  const double x = 0.1, y = 0.23, z = 0.37, b = 0.58, occ = 0.8;
  for (int group : {1, 2}) {  // P1: one image; P-1: the pair +-x, inversion implied
    SCOPED_TRACE(group);
    ResetCrystalRecords();
    MakePhase(1, group, 1, {4, 5, 6, 80, 95, 100});
    AddAtom(1, x, y, z, b, 0, occ);
    CurrentInvD2 = 0.3;
    for (const auto& hkl : {std::array<int, 3>{1, 0, 0}, {1, -2, 3}, {0, 2, -1}}) {
      const double phi = 2 * Pi * (hkl[0] * x + hkl[1] * y + hkl[2] * z);
      const F f = Factor(1, hkl[0], hkl[1], hkl[2]);
      if (group == 1) {
        EXPECT_NEAR(f.Cos, occ * b * std::cos(phi), 1e-13);
        EXPECT_NEAR(f.Sin, occ * b * std::sin(phi), 1e-13);
      } else {
        EXPECT_NEAR(f.Cos, 2 * occ * b * std::cos(phi), 1e-13);
        EXPECT_EQ(f.Sin, 0.0);
      }
    }
  }
}

// The sum as it is written: every centring and operation image of every atom, with a
// sine and cosine of its own, in extended precision.
struct PlainSum {
  double Cos, Sin;
};
PlainSum PlainFactor(int phase, int h, int k, int l, double invD2) {
  const LATTICE& p = Phases[phase];
  long double re = 0, im = 0;
  for (int i = 1; i <= p.AtomCount; ++i) {
    const ATOM& a = Atoms[i][phase];
    const double x[3] = {a.X, a.Y, a.Z};
    const long double w = (p.CentringCount + 1) * a.Occupation * a.ScatLength * std::exp(-a.T11 * invD2 * 0.25);
    for (int c = 0; c <= p.CentringCount; ++c)
      for (int j = 1; j <= p.OperationCount; ++j) {
        long double phi = 0;
        const int hkl[3] = {h, k, l};
        for (int t = 1; t <= 3; ++t) {
          long double xt = p.Translation[t][j] + (c > 0 ? p.Centring[t][c] : 0.0);
          for (int u = 1; u <= 3; ++u) xt += p.Rotation[t][u][j] * x[u - 1];
          phi += hkl[t - 1] * xt;
        }
        phi *= 2 * 3.14159265358979323846264338327950288L;
        re += w * std::cos(phi);
        im += w * std::sin(phi);
      }
  }
  if (p.Centric == 1) return {static_cast<double>(2 * re), 0.0};
  return {static_cast<double>(re), static_cast<double>(im)};
}

TEST_F(StructureFactor, ProductsOfTabulatedPowersEqualThePlainSum) {
  // Groups with diagonal, permuting and hexagonal rotations, screw axes, glides and
  // centrings; indices within the tables (past several restarts of the recurrence) and
  // beyond them; atoms moved between reflections, and two phases in turn.
  struct Case {
    int Group;
    TCell Cell;
  };
  const Case cases[] = {{62, {10.2, 7.6, 11.3, 90, 90, 90}}, {14, {5.15, 5.21, 5.32, 90, 99.2, 90}},
                        {19, {6, 7, 8, 90, 90, 90}},         {225, {19, 19, 19, 90, 90, 90}},
                        {194, {3.2, 3.2, 5.2, 90, 90, 120}}, {1, {4, 5, 6, 80, 95, 100}}};
  const std::array<int, 3> indices[] = {{1, 2, 3},   {17, -5, 23}, {40, 33, -29},
                                        {-61, 0, 88}, {97, 3, -2},  {0, -1, 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Group);
    ResetCrystalRecords();
    NPhases = 2;
    for (int phase = 1; phase <= 2; ++phase) {
      MakePhase(phase, c.Group, 1, c.Cell);
      AddAtom(phase, 0.1234 * phase, 0.25, 0.3711, 0.58, 0.4);
      AddAtom(phase, 0.6180, 0.0713 + 0.1 * phase, 0.9142, -0.37, 0.7);
      AddAtom(phase, 1.0 / 3, 2.0 / 3, 0.0625, 0.91, 0.2, 0.5);
    }
    for (int pass = 0; pass < 2; ++pass) {
      for (int phase = 1; phase <= 2; ++phase)
        for (const auto& r : indices) {
          const double invD2 = 0.05 + 1e-4 * (r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
          CurrentInvD2 = invD2;
          const F f = Factor(phase, r[0], r[1], r[2]);
          const PlainSum plain = PlainFactor(phase, r[0], r[1], r[2], invD2);
          const double scale = 1e-12 * Phases[phase].OperationCount * (Phases[phase].CentringCount + 1);
          EXPECT_NEAR(f.Cos, plain.Cos, scale) << phase << ": " << r[0] << " " << r[1] << " " << r[2];
          EXPECT_NEAR(f.Sin, plain.Sin, scale) << phase << ": " << r[0] << " " << r[1] << " " << r[2];
        }
      // The atoms move: the next reflections see the new places.
      for (int phase = 1; phase <= 2; ++phase) {
        Atoms[1][phase].X += 0.0377;
        Atoms[3][phase].Z -= 0.211;
      }
    }
  }
}

TEST_F(StructureFactor, AnisotropicFactorFollowsEachRotatedIndex) {
  // P4, atom at the origin: the four operations send (1 0 0) to +-a* and +-b*, so
  // F = 2 exp(-T11 / a^2) + 2 exp(-T22 / b^2); T33 and the isotropic route play no part.
  MakePhase(1, 75, 1, {4, 4, 6, 90, 90, 90});
  ATOM& atom = AddAtom(1, 0, 0, 0, 1.0);
  atom.Isotropic = false;
  atom.T11 = 0.16;
  atom.T22 = 0.48;
  atom.T33 = 5.0;
  CurrentInvD2 = 1.0 / 16;
  const F f = Factor(1, 1, 0, 0);
  EXPECT_NEAR(f.Cos, 2 * std::exp(-0.01) + 2 * std::exp(-0.03), 1e-13);
  EXPECT_NEAR(f.Sin, 0.0, 1e-15);

  // (0 0 1): every operation keeps l along c*; T12 and friends vanish with p1 = p2 = 0.
  atom.T12 = 0.3;
  CurrentInvD2 = 1.0 / 36;
  EXPECT_NEAR(Factor(1, 0, 0, 1).Cos, 4 * std::exp(-5.0 / 36), 1e-13);

  // A general triclinic atom: the full quadratic form with a, b, c from CellCopy.
  ResetCrystalRecords();
  MakePhase(1, 1, 1, {4, 5, 6, 90, 90, 90});
  ATOM& t = AddAtom(1, 0, 0, 0, 1.0);
  t.Isotropic = false;
  t.T11 = 0.1, t.T22 = 0.2, t.T33 = 0.3, t.T12 = 0.01, t.T13 = -0.02, t.T23 = 0.03;
  const double p1 = 1 / 4.0, p2 = 2 / 5.0, p3 = 3 / 6.0;
  const double e = 0.1 * p1 * p1 + 0.2 * p2 * p2 + 0.3 * p3 * p3 + 2 * 0.01 * p1 * p2 - 2 * 0.02 * p1 * p3 +
                   2 * 0.03 * p2 * p3;
  EXPECT_NEAR(Factor(1, 1, 2, 3).Cos, std::exp(-e), 1e-13);
}

TEST_F(StructureFactor, MagneticAmplitudeUsesFormFactorAndSignOfMoment) {
  MakePhase(1, 1, 1, {4, 4, 4, 90, 90, 90});
  PhaseMagnetic[1] = 1;
  Phases[1].MomentDirection[3] = 1;
  ATOM& atom = AddAtom(1, 0, 0, 0, 0.0, 0, 1.5);
  atom.FormFactor = Array1<double, 7>{{0.4, 10, 0.6, 2, 0.0, 0.0, 0.01}};
  CurrentInvD2 = 1.0 / 16;  // (1 0 0)
  const double s2 = 0.25 / 16;
  const double amplitude = 0.4 * std::exp(-10 * s2) + 0.6 * std::exp(-2 * s2) + 0.01;
  struct Case {
    double moment;
    double sign;
  };
  for (const Case c : {Case{-2.0, -1.0}, Case{3.0, 1.0}, Case{0.0, 0.0}}) {
    SCOPED_TRACE(c.moment);
    atom.Moment = c.moment;
    const F f = Factor(1, 1, 0, 0);
    EXPECT_NEAR(f.Cos, 1.5 * 0.539 * c.sign * amplitude, 1e-14);
    EXPECT_NEAR(f.Mag, 1.0, 1e-12);  // moment along c*, scattering vector along a*
  }
}

TEST_F(StructureFactor, MagneticOrientationFactorOfAnOrthorhombicPhase) {
  MakePhase(1, 47, 1, {4, 4, 4, 90, 90, 90});
  Phases[1].MomentDirection = Array1<double, 3>{{0, 0, 1}};
  double f = -1, d1 = 0, d2 = 0, d3 = 0;
  // Not magnetic: 1 whatever the reflection.
  MagneticOrientationFactor(1, 0, false, 0, 0, 2, f, d1, d2, d3);
  EXPECT_EQ(f, 1.0);

  PhaseMagnetic[1] = 1;
  struct Case {
    int h, k, l;
    double f;
  };
  const Case cases[] = {{0, 0, 1, 0.0}, {0, 0, 3, 0.0}, {1, 0, 0, 1.0}, {2, 1, 0, 1.0}, {1, 0, 1, std::sqrt(0.5)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.h << c.k << c.l);
    MagneticOrientationFactor(1, 0, false, c.h, c.k, c.l, f, d1, d2, d3);
    EXPECT_NEAR(f, c.f, 1e-12);
  }

  // Source 1 reads the phase's three magnetic records of the engine.
  CreateFitObj();
  NPhases = 1;
  const int m = ParamBlockOffset(MagneticParamBlock);
  FitObj->NPar = m + 3;
  FitObj->Params[m + 1].Value = 1;  // the moment along a*
  FitObj->Params[m + 2].Value = 0;
  FitObj->Params[m + 3].Value = 0;
  MagneticOrientationFactor(1, 1, false, 1, 0, 0, f, d1, d2, d3);
  EXPECT_NEAR(f, 0.0, 1e-12);
  MagneticOrientationFactor(1, 1, false, 0, 0, 1, f, d1, d2, d3);
  EXPECT_NEAR(f, 1.0, 1e-12);
}

TEST_F(StructureFactor, FitRecordsReplaceAtomValuesWhereTheyExist) {
  MakePhase(1, 1, 1, {4, 5, 6, 90, 90, 90});
  AddAtom(1, 0.1, 0.2, 0.3, 0.7, 0.5);
  AddAtom(1, 0.4, 0.5, 0.6, 0.9, 0.5);
  CreateFitObj();
  const int base = PhaseParamOffset(1);
  // Atom 1's records: occupation 0.5, x 0.25, y 0, z 0, B 0.5; atom 2 has no records.
  FitObj->NPar = base + 20;
  const double values[10] = {0.5, 0.25, 0, 0, 0.5, 0, 0, 0, 0, 0};
  for (int t = 0; t < 10; ++t) FitObj->Params[base + 11 + t].Value = values[t];
  CurrentInvD2 = 1.0 / 16;
  const double thermal = std::exp(-0.5 / 64);
  const double phi2 = 2 * Pi * 0.4;
  const F f = Factor(1, 1, 0, 0, 1, base);
  EXPECT_NEAR(f.Cos, thermal * (0.5 * 0.7 * std::cos(Pi / 2) + 0.9 * std::cos(phi2)), 1e-13);
  EXPECT_NEAR(f.Sin, thermal * (0.5 * 0.7 * std::sin(Pi / 2) + 0.9 * std::sin(phi2)), 1e-13);

  // Without an engine every atom speaks for itself.
  FreeFitObj();
  const F own = Factor(1, 1, 0, 0, 1, base);
  EXPECT_NEAR(own.Cos, thermal * (0.7 * std::cos(2 * Pi * 0.1) + 0.9 * std::cos(phi2)), 1e-13);
}

TEST_F(StructureFactor, MaxFactorsOfAListAndOfAnEmptyOne) {
  double maxF = 0, maxFm = 0;
  CalcMaxFactors(maxF, maxFm, 1);
  EXPECT_EQ(maxF, 0.0001);
  EXPECT_EQ(maxFm, 0.0001);

  Phases[1].HklCount = 3;
  Hkls[1][1].FCos = 3, Hkls[1][1].FSin = -4, Hkls[1][1].FMag = 0.2;
  Hkls[2][1].FCos = -4.5, Hkls[2][1].FSin = 0, Hkls[2][1].FMag = 0.7;
  Hkls[3][1].FCos = 1, Hkls[3][1].FSin = 1, Hkls[3][1].FMag = 0.5;
  Hkls[4][1].FCos = 100, Hkls[4][1].FMag = 9;  // past the count
  CalcMaxFactors(maxF, maxFm, 1);
  EXPECT_DOUBLE_EQ(maxF, 5.0);
  EXPECT_DOUBLE_EQ(maxFm, 0.7);
  EXPECT_DOUBLE_EQ(Phases[1].MaxF, 5.0);
  EXPECT_DOUBLE_EQ(Phases[1].MaxFm, 0.7);
}

TEST_F(StructureFactor, PhaseMetricTerms) {
  // Monoclinic, second setting: a*, b*, c* and beta* = 80 give the one cross term
  // 2 a* c* cos(beta*); the others are cut to 0.
  const double a = 5, b = 6, c = 7, beta = 100 / 57.29578;
  MakePhase(1, 14, 2, {a, b, c, 90, 100, 90});
  const double as = 1 / (a * std::sin(beta)), cs = 1 / (c * std::sin(beta));
  const auto& m = Phases[1].MetricTerms;
  // The 90-degree angles enter the reciprocal cell with cosines of about 1e-8.
  EXPECT_NEAR(m[1], as * as, 1e-10);
  EXPECT_NEAR(m[2], 1 / (b * b), 1e-10);
  EXPECT_NEAR(m[3], cs * cs, 1e-10);
  EXPECT_EQ(m[4], 0.0);
  EXPECT_NEAR(m[5], 2 * as * cs * std::cos(80 / 57.29578), 1e-8);
  EXPECT_EQ(m[6], 0.0);
  EXPECT_EQ(Phases[1].MetricCopy, Phases[1].MetricTerms);
  EXPECT_NEAR(HklInvD2(Phases[1], 1, 0, 1), m[1] + m[3] + m[5], 1e-10);

  // A magnetic phase of the Rietveld mode without a moment direction.
  PhaseMagnetic[1] = 1;
  CalcPhaseReciprocalCell(1);
  EXPECT_TRUE(messages.Saw("Mag.moment=0"));
  messages.texts.clear();
  Phases[1].MomentDirection[1] = 1;
  CalcPhaseReciprocalCell(1);
  EXPECT_TRUE(messages.texts.empty());
}

}  // namespace
