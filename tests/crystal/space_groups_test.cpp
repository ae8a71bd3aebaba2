#include "crystal/space_groups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/analysis_state.h"
#include "core/exchange.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/spectrum.h"
#include "layout_guard.h"
#include "support/message_recorder.h"

namespace {

class SpaceGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCrystalRecords();
    DialogResult = 1;
  }
  void TearDown() override { ResetCrystalRecords(); }

  // Loads (number, setting) into phase 1.
  LATTICE& Load(int number, int setting) {
    Phases[1].GroupNumber = number;
    Phases[1].Setting = setting;
    LoadGroupTransformations(1);
    return Phases[1];
  }

  // Operation j of phase 1 as the nine rotation entries and three translations.
  static std::vector<double> Operation(int j) {
    std::vector<double> v;
    for (int t = 1; t <= 3; ++t) {
      for (int c = 1; c <= 3; ++c) v.push_back(Phases[1].Rotation[t][c][j]);
      v.push_back(Phases[1].Translation[t][j]);
    }
    return v;
  }

  MessageRecorder messages;
};

}  // namespace

TEST_F(SpaceGroups, FindSpaceGroupMatchesUpperCasedSymbolExactly) {
  struct Case {
    const char* Name;
    int Number;
  };
  // p21/c lies on the second-setting record of 14 (the first has P21/b).
  const Case cases[] = {{"p21/c", 14}, {"P21/b", 14}, {"Fm3m", 225}, {"fd3m", 227}, {"R-3m", 166},
                        {"B2", 5},     {"C2", 5},     {"Ia3d", 230}, {"P1", 1},     {"P63/mmc", 194}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    int number = -1;
    FindSpaceGroup(c.Name, number);
    EXPECT_EQ(DialogResult, 1);
    EXPECT_EQ(number, c.Number);
  }
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(SpaceGroups, FindSpaceGroupFailsOnAnyOtherText) {
  for (const char* name : {"P 21/c", "P21/c ", "Fm-3m", "X", ""}) {
    SCOPED_TRACE(name);
    messages.texts.clear();
    int number = 77;
    DialogResult = 1;
    FindSpaceGroup(name, number);
    EXPECT_EQ(DialogResult, 0);
    EXPECT_EQ(number, 77);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], std::string("No space group with name ") + name);
  }
}

TEST_F(SpaceGroups, LoadsBothSettingsOfFd3m) {
  LATTICE& p = Load(227, 1);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(p.OperationCount, 48);
  EXPECT_EQ(p.Centric, 0);
  EXPECT_EQ(p.CentringCount, 3);
  EXPECT_EQ(p.LatticeType, 4);
  EXPECT_EQ(p.ClassCode, 8);
  EXPECT_EQ(p.SchoenfliesSymbol, "O7/h");
  EXPECT_EQ(p.GroupSymbol, "Fd3m");
  // F centring: 0 1/2 1/2, 1/2 0 1/2, 1/2 1/2 0, as [coordinate][translation].
  const double f[3][3] = {{0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}};
  for (int c = 1; c <= 3; ++c)
    for (int t = 1; t <= 3; ++t) EXPECT_EQ(p.Centring[t][c], f[c - 1][t - 1]);
  EXPECT_EQ(Operation(1), (std::vector<double>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));

  Load(227, 2);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(p.OperationCount, 24);
  EXPECT_EQ(p.Centric, 1);
  EXPECT_EQ(p.GroupSymbol, "Fd3m");
}

TEST_F(SpaceGroups, LoadsSettingsOfMonoclinicAndRhombohedralGroups) {
  LATTICE& p = Load(5, 1);
  EXPECT_EQ(p.GroupSymbol, "B2");
  EXPECT_EQ(p.LatticeType, 2);
  EXPECT_EQ(p.CentringCount, 1);
  EXPECT_EQ(p.Centring[1][1], 0.5);
  EXPECT_EQ(p.Centring[2][1], 0.0);
  EXPECT_EQ(p.Centring[3][1], 0.5);

  Load(5, 2);
  EXPECT_EQ(p.GroupSymbol, "C2");
  EXPECT_EQ(p.LatticeType, 3);
  EXPECT_EQ(p.Centring[1][1], 0.5);
  EXPECT_EQ(p.Centring[2][1], 0.5);
  EXPECT_EQ(p.Centring[3][1], 0.0);

  Load(3, 1);  // -x, -y, z
  EXPECT_EQ(Operation(2), (std::vector<double>{-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0}));
  Load(3, 2);  // -x, y, -z
  EXPECT_EQ(Operation(2), (std::vector<double>{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0}));
  Load(14, 2);  // -x, y + 1/2, -z + 1/2
  EXPECT_EQ(Operation(2), (std::vector<double>{-1, 0, 0, 0, 0, 1, 0, 0.5, 0, 0, -1, 0.5}));

  Load(166, 2);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(p.LatticeType, 6);
  EXPECT_EQ(p.OperationCount, 6);
  EXPECT_EQ(p.ClassCode, 12);
  EXPECT_EQ(p.SchoenfliesSymbol, "D5/3d");
  EXPECT_EQ(p.GroupSymbol, "R-3m");
  EXPECT_DOUBLE_EQ(p.Centring[1][1], 2.0 / 3);
  EXPECT_DOUBLE_EQ(p.Centring[2][1], 1.0 / 3);
  EXPECT_DOUBLE_EQ(p.Centring[3][2], 2.0 / 3);

  Load(166, 1);
  EXPECT_EQ(p.LatticeType, 0);
  EXPECT_EQ(p.CentringCount, 0);
  EXPECT_EQ(p.GroupSymbol, "R-3m");
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(SpaceGroups, GroupZeroLoadsNothing) {
  LATTICE before = Phases[1];
  before.GroupNumber = 0;
  Phases[1] = before;
  LoadGroupTransformations(1);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(Phases[1].OperationCount, 0);
  EXPECT_TRUE(messages.texts.empty());
}

// A failed load leaves the whole phase as it was, its operation count included.
TEST_F(SpaceGroups, MissingSettingFailsAndKeepsThePhase) {
  Load(62, 1);
  ASSERT_EQ(Phases[1].OperationCount, 4);
  Phases[1].GroupNumber = 2;
  Phases[1].Setting = 2;
  const LATTICE before = Phases[1];
  LoadGroupTransformations(1);
  EXPECT_EQ(DialogResult, 0);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], "No group 2, setting 2");
  EXPECT_EQ(std::memcmp(&before, &Phases[1], sizeof(LATTICE)), 0);

  messages.texts.clear();
  Phases[1].GroupNumber = 233;
  Phases[1].Setting = 1;
  LoadGroupTransformations(1);
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(messages.texts.at(0), "No group 233, setting 1");
  EXPECT_EQ(Phases[1].OperationCount, 4);
}

TEST_F(SpaceGroups, ExtraRecordLoads) {
  LATTICE& p = Load(234, 1);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(p.OperationCount, 4);
  EXPECT_EQ(p.LatticeType, 5);
  EXPECT_EQ(p.ClassCode, 2);
  EXPECT_EQ(p.Centric, 1);
  EXPECT_TRUE(p.GroupSymbol.empty());
  EXPECT_TRUE(p.SchoenfliesSymbol.empty());
  // x + 1/2, -y + 1/2, -z
  EXPECT_EQ(Operation(3), (std::vector<double>{1, 0, 0, 0.5, 0, -1, 0, 0.5, 0, 0, -1, 0}));
}

TEST_F(SpaceGroups, ResetAtomSetsTheDefaultAtomOnly) {
  ATOM& a = Atoms[1][2];
  a.Name = "FE";
  a.Weight = 55.85;
  a.T12 = 0.3;
  a.T33 = 0.1;
  a.Occupation = 0.5;
  a.Moment = 2.2;
  ResetAtom(a);
  EXPECT_EQ(a.Occupation, 1.0);
  EXPECT_EQ(a.X, 0.345678);
  EXPECT_EQ(a.Y, 0.7531);
  EXPECT_EQ(a.Z, 0.314159);
  EXPECT_EQ(a.T11, 0.0);
  EXPECT_EQ(a.T12, 0.0);
  EXPECT_EQ(a.T33, 0.0);
  EXPECT_EQ(a.ScatLength, 1.0);
  EXPECT_EQ(a.Name, "FE");
  EXPECT_EQ(a.Weight, 55.85);
  EXPECT_EQ(a.Moment, 2.2);
}

// Rietveld layout with two phases: phase 1 (3 atoms) from record 11, phase 2 (2 atoms)
// from record 51; an atom's records are Occupation, X, Y, Z, T11, T12, T13, T22, T23, T33.
class IsotropicAtoms : public SpaceGroups {
 protected:
  void SetUp() override {
    SpaceGroups::SetUp();
    Phases[1].A = 4;
    Phases[1].B = 5;
    Phases[1].C = 6;
    Phases[1].AtomCount = 3;
    Phases[2].A = 7;
    Phases[2].B = 8;
    Phases[2].C = 9;
    Phases[2].AtomCount = 2;
  }
  static void Fix(int k, double value) {
    ParamArray[k].Value = ParamArray[k].Lower = ParamArray[k].Upper = value;
  }
  static std::vector<bool> Flags() {
    return {Atoms[1][1].Isotropic, Atoms[2][1].Isotropic, Atoms[3][1].Isotropic, Atoms[1][2].Isotropic,
            Atoms[2][2].Isotropic};
  }
  LayoutGuard layout{0, 2};
};

TEST_F(IsotropicAtoms, FlagsFromTheAtomsOrFromTheirFixedRecords) {
  MakeParamNames();
  for (int k : {28, 38, 48, 68, 78}) EXPECT_EQ(ParamArray[k].Name, "T22") << k;
  for (int k : {30, 40, 50, 70, 80}) EXPECT_EQ(ParamArray[k].Name, "T33") << k;

  // The atoms: only T22 and T33 count, T11 (the B of an isotropic atom) does not.
  Atoms[1][1].T22 = 0.3;
  Atoms[2][1].T11 = 0.5;
  Atoms[3][1].T33 = 0.2;
  Atoms[1][2].T12 = 0.1;
  Atoms[2][2].T22 = 0.1;
  Atoms[4][1].Isotropic = true;  // beyond the atom count
  // The records: both 0 and fixed; T33 0 but free; T22 fixed at 0.01; both 0 and
  // fixed; both free at 0.
  Fix(28, 0);
  Fix(30, 0);
  Fix(38, 0);
  Fix(48, 0.01);
  Fix(50, 0);
  Fix(68, 0);
  Fix(70, 0);

  FlagZeroFixedAtoms(0);
  EXPECT_EQ(Flags(), (std::vector<bool>{false, true, false, true, false}));
  FlagZeroFixedAtoms(1);
  EXPECT_EQ(Flags(), (std::vector<bool>{true, false, false, true, false}));
  FlagZeroFixedAtoms(2);
  EXPECT_EQ(Flags(), (std::vector<bool>(5, false)));
  EXPECT_TRUE(Atoms[4][1].Isotropic);

  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(Phases[1].CellCopy[k], 3.0 + k);
    EXPECT_EQ(Phases[2].CellCopy[k], 6.0 + k);
  }
}

// Where an atom has no fit records (powder match, or records past the end of the
// array) the fit cannot change its thermal values: its own record decides.
TEST_F(IsotropicAtoms, AtomsWithoutFitRecordsAreJudgedByThemselves) {
  MainMode = 2;
  Atoms[1][1].T22 = 0.3;
  FlagZeroFixedAtoms(1);
  EXPECT_EQ(Flags(), (std::vector<bool>{false, true, true, true, true}));

  // 199 atoms: atom 198 ends on record 2000, atom 199 would end on 2010.
  MainMode = 0;
  NPhases = 1;
  Phases[1].AtomCount = 199;
  Atoms[198][1].Isotropic = Atoms[199][1].Isotropic = false;
  FlagZeroFixedAtoms(1);
  EXPECT_FALSE(Atoms[198][1].Isotropic);  // its records are free
  EXPECT_TRUE(Atoms[199][1].Isotropic);
}

TEST_F(SpaceGroups, ResetSpectrumChannelsEmptiesTheRangeOnly) {
  Spectra[2] = std::make_unique<TSpectrum>("x");
  TSpectrum& s = *Spectra[2];
  for (int ch = 0; ch <= MaxChannels; ++ch) {
    s.Counts[ch] = 5;
    s.Errors[ch] = 2;
    s.X[ch] = -1;
  }
  s.Loaded = false;
  ResetSpectrumChannels(2, 10, 12);
  EXPECT_TRUE(s.Loaded);
  EXPECT_EQ(s.Counts[9], 5);
  EXPECT_EQ(s.Counts[13], 5);
  for (int ch = 10; ch <= 12; ++ch) {
    EXPECT_EQ(s.Counts[ch], 0);
    EXPECT_EQ(s.Errors[ch], 1.0);
    EXPECT_EQ(s.X[ch], ch);
  }
  // A range beyond the arrays is cut to them.
  ResetSpectrumChannels(2, MaxChannels - 1, MaxChannels + 50);
  EXPECT_EQ(s.X[MaxChannels], MaxChannels);
  Spectra[2].reset();
}

TEST_F(SpaceGroups, MarkedDSpacingsAreSortedMergedAndGivenErrors) {
  const double d[] = {1.0, 2.0, 1.5, 2.0, -0.5};
  for (int i = 1; i <= 5; ++i) {
    DSpacings[i] = DSPREC{};
    DSpacings[i].D = d[i - 1];
    DSpacings[i].X = i;
  }
  DSpacingCount = 5;
  DError = 0.001;
  CalcMarkedDSpacings();
  ASSERT_EQ(DSpacingCount, 3);
  EXPECT_EQ(DSpacings[1].D, 2.0);
  EXPECT_EQ(DSpacings[2].D, 1.5);
  EXPECT_EQ(DSpacings[3].D, 1.0);
  EXPECT_EQ(DError, 1e-5);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(DSpacings[i].Error, 1e-5);
  EXPECT_EQ(messages.texts, (std::vector<std::string>{"Warning, d-spacing= d=   -0.5000 e=    0.0000 x=      5.00",
                                                       "D-errors = 0. Assigned  0.00001"}));

  // Errors present: their mean becomes the default, the entries keep theirs.
  messages.texts.clear();
  DSpacings[1].Error = 0.01;
  DSpacings[2].Error = 0.02;
  DSpacings[3].Error = 0.03;
  CalcMarkedDSpacings();
  EXPECT_EQ(DSpacingCount, 3);
  EXPECT_NEAR(DError, 0.02, 1e-15);
  EXPECT_EQ(DSpacings[1].Error, 0.01);
  EXPECT_TRUE(messages.texts.empty());

  DSpacingCount = 0;
  CalcMarkedDSpacings();
  EXPECT_EQ(DError, 1e-5);
}

TEST_F(SpaceGroups, IntervalDRangeReachesAsFarAsThePeaks) {
  auto saved = std::move(Spectra[1]);
  Spectra[1] = std::make_unique<TSpectrum>("x");
  TSpectrum& s = *Spectra[1];
  // d = (channel + delay) x width / (505.556 x path x sin(theta)).
  s.ChannelWidth = 10;
  s.Delay = 0;
  s.FlightPath = 10;
  s.BraggAngle = 90;
  s.First = 1;
  s.Last = 1000;
  CurSpectrum = 1;
  const double perChannel = 10 / (505.556 * 10 * 1.0);
  double lo = -1, hi = -1;
  IntervalFirst = 100;
  IntervalLast = 200;
  GetIntervalDRange(lo, hi);
  EXPECT_NEAR(lo, 97 * perChannel, 1e-6);
  EXPECT_NEAR(hi, 203 * perChannel, 1e-6);
  // Time of flight converts channels beyond the spectrum too (a peak centred there
  // reaches in), but never below half the d of the interval's first channel.
  IntervalFirst = 2;
  IntervalLast = 999;
  GetIntervalDRange(lo, hi);
  EXPECT_NEAR(lo, 1 * perChannel, 1e-6);
  EXPECT_NEAR(hi, 1002 * perChannel, 1e-6);

  // With peak models the margin is the farthest a peak reaches: the model's half range
  // times the larger of the spectrum's widths (6 channels).
  CreatePeakModels();
  NPhases = 1;
  s.Width0 = 4;
  s.Width1 = 6;
  const double reach = std::ceil(PeakModels[1]->HalfRange * 6);
  ASSERT_GT(reach, 3);
  IntervalFirst = 100;
  IntervalLast = 200;
  GetIntervalDRange(lo, hi);
  EXPECT_NEAR(lo, (100 - reach) * perChannel, 1e-6);
  EXPECT_NEAR(hi, (200 + reach) * perChannel, 1e-6);
  FreePeakModels();
  s.Width0 = s.Width1 = 0;

  // An angular spectrum: d falls as 2theta rises, and the pair still comes out in
  // increasing order. 2theta 20 at channel 97 and 60 at 203, lambda 1.5.
  s.Kind = 1;
  s.Wavelength = 1.5;
  s.X[97] = 20;
  s.X[203] = 60;
  IntervalFirst = 100;
  IntervalLast = 200;
  GetIntervalDRange(lo, hi);
  EXPECT_NEAR(lo, 1.5, 1e-6);                                       // 0.75 / sin 30
  EXPECT_NEAR(hi, 0.75 / std::sin(10 * 3.14159265358979 / 180), 1e-6);  // 4.3191
  Spectra[1] = std::move(saved);
}
