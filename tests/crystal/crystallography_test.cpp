// Element table and atom-name matching, the text of symmetry operations, the moment
// angles, the coordinate links of symmetry images and the space-group texts.
#include "crystal/crystallography.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/exchange.h"
#include "core/param_layout.h"
#include "crystal/atoms.h"
#include "crystal/phases.h"
#include "crystal_test_support.h"
#include "support/message_recorder.h"

namespace {

class Crystallography : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCrystalRecords();
    ResetAtomExpansion();
    ResetCrystallographyState();
    savedMode_ = MainMode;
    savedPhases_ = NPhases;
  }
  void TearDown() override {
    ResetCrystalRecords();
    ResetAtomExpansion();
    MainMode = savedMode_;
    NPhases = savedPhases_;
    for (std::size_t i = 0; i < ParamArray.size(); ++i) ParamArray[i] = PARREC{};
  }

  MessageRecorder messages;
  int savedMode_ = 0;
  int savedPhases_ = 0;
};

// Published values: coherent scattering lengths (1e-12 cm), absorption cross-sections
// for 2200 m/s neutrons and total scattering cross-sections (barn), atomic weights.
TEST_F(Crystallography, ElementTableHoldsPublishedValues) {
  struct Case {
    const char* symbol;
    int z;
    double weight, b, absorption, scattering;
  };
  const Case cases[] = {
      {" H", 1, 1.008, -0.3739, 0.3326, 82.02}, {" O", 8, 15.999, 0.5803, 0.00019, 4.232},
      {"AL", 13, 26.982, 0.3449, 0.231, 1.503}, {"MN", 25, 54.938, -0.373, 13.3, 2.15},
      {"FE", 26, 55.845, 0.945, 2.56, 11.62},   {" V", 23, 50.942, -0.03824, 5.08, 5.1},
      {"NI", 28, 58.693, 1.03, 4.49, 18.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    ASSERT_EQ(ElementIndex(c.symbol), c.z);
    EXPECT_NEAR(ElementWeights[c.z], c.weight, 0.002);
    EXPECT_NEAR(ElementScatLengths[c.z], c.b, 1e-4);
    EXPECT_NEAR(ElementAbsCross[c.z], c.absorption, 1e-3 * c.absorption);
    EXPECT_NEAR(ElementScatCross[c.z], c.scattering, 0.01);
    EXPECT_GT(ElementRadii[c.z], 0.2);
  }
  EXPECT_EQ(ElementSymbols[100], "FM");
  EXPECT_EQ(ElementIndex("O"), 0);  // a one-letter symbol is looked up with its blank
}

TEST_F(Crystallography, SymbolOfAnAtomName) {
  const std::pair<const char*, const char*> cases[] = {
      {"AL1", "AL"}, {"O2", " O"}, {"fe", "FE"}, {" c a 3", "CA"}, {"O", " O"}, {"MN3", "MN"}, {"", "  "}};
  for (const auto& [name, symbol] : cases) EXPECT_EQ(ElementSymbolOfName(name), symbol) << name;
}

TEST_F(Crystallography, MatchedAtomTakesTheElementData) {
  ATOM& a = Atoms[3][2];
  a.ScatLength = 0;
  bool found = false;
  CheckAtomNames("FE2", 2, 3, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(a.Name, "FE2");
  EXPECT_DOUBLE_EQ(a.ScatLength, 0.945);
  EXPECT_NEAR(a.Weight, 55.845, 0.002);
  EXPECT_DOUBLE_EQ(a.AbsCross, ElementAbsCross[26]);
  EXPECT_DOUBLE_EQ(a.ScatCross, ElementScatCross[26]);
  EXPECT_DOUBLE_EQ(a.Radius, ElementRadii[26]);
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(Crystallography, UnknownNameIsReportedAndTheAtomLeftAlone) {
  ATOM& a = Atoms[1][1];
  a.Name = "OLD";
  a.ScatLength = 0.7;
  bool found = true;
  CheckAtomNames("XX1", 1, 1, found);
  EXPECT_FALSE(found);
  CheckAtomNames("Q", 1, 1, found);
  EXPECT_FALSE(found);
  EXPECT_EQ(messages.texts,
            (std::vector<std::string>{"No match in Mendeleev table for XX", "No match in Mendeleev table for  Q"}));
  EXPECT_EQ(a.Name, "OLD");
  EXPECT_DOUBLE_EQ(a.ScatLength, 0.7);
}

TEST_F(Crystallography, NonStandardScatteringLengthIsAskedAbout) {
  ATOM& a = Atoms[1][1];
  bool found = false;
  a.ScatLength = 0.5;
  messages.Answer(mrYes);
  CheckAtomNames("AL", 1, 1, found);
  ASSERT_EQ(messages.texts.size(), 1u);
  const std::string& q = messages.texts[0];
  EXPECT_NE(q.find("Scattering length non-standard\nKeep (Yes) or change to standard (No)?"), std::string::npos);
  const std::string last = "Keep (Yes) or change to standard (No)?";
  EXPECT_EQ(q.substr(q.size() - last.size()), last);
  EXPECT_EQ(messages.requests[0].Buttons, static_cast<unsigned>(mbYes | mbNo));
  EXPECT_DOUBLE_EQ(a.ScatLength, 0.5);

  messages.Answer(mrNo);
  CheckAtomNames("AL", 1, 1, found);
  EXPECT_DOUBLE_EQ(a.ScatLength, 0.3449);

  // The standard value, a length of 0 and a magnetic phase ask nothing.
  CheckAtomNames("AL", 1, 1, found);
  a.ScatLength = 0;
  CheckAtomNames("AL", 1, 1, found);
  PhaseMagnetic[2] = 1;
  Atoms[1][2].ScatLength = 0.5;
  CheckAtomNames("AL", 2, 1, found);
  EXPECT_EQ(messages.texts.size(), 2u);
  EXPECT_DOUBLE_EQ(Atoms[1][2].ScatLength, 0.3449);
}

TEST_F(Crystallography, AluminiumPhaseTakesItsElementData) {
  NPhases = 1;
  ASSERT_TRUE(AddAluminiumPhase());
  for (int i = 1; i <= 2; ++i) {
    const ATOM& a = Atoms[i][2];
    EXPECT_DOUBLE_EQ(a.ScatLength, 0.3449);
    EXPECT_NEAR(a.Weight, 26.982, 0.001);
    EXPECT_DOUBLE_EQ(a.AbsCross, 0.231);
  }
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(Crystallography, AtomListNamesAreCheckedBeforeStoring) {
  EXPECT_TRUE(AtomListNamesKnown({{"MN1", true}, {"O2", false}}));
  EXPECT_FALSE(AtomListNamesKnown({{"MN1", true}, {"ZQ", false}, {"QQ", false}}));
  EXPECT_EQ(messages.texts, std::vector<std::string>{"No match in Mendeleev table for ZQ"});
}

// Sets operation j of phase 1 from rows of (rotation row, translation).
void SetOperation(int j, const int r[3][3], const double t[3]) {
  LATTICE& p = Phases[1];
  for (int a = 1; a <= 3; ++a) {
    for (int b = 1; b <= 3; ++b) p.Rotation[a][b][j] = r[a - 1][b - 1];
    p.Translation[a][j] = t[a - 1];
  }
}

TEST_F(Crystallography, TextOfSymmetryOperations) {
  struct Case {
    int r[3][3];
    double t[3];
    const char* text;
  };
  const Case cases[] = {
      {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, " x        ,    +y      ,      +z    "},
      {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, {0.5, 0, 0.5}, "-x+.50    ,    +y      ,      -z+.50"},
      {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {0.25, -0.25, 1.0 / 3}, "  +.25+y  ,   x  -0.2  ,      -z+.33"},
      {{{1, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 0, 0.75}, " x    -y  ,   x        ,      +z+.75"},
      {{{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, {-0.5, 0.5, 0}, "-x-0.5    ,    -y+.50  ,      -z    "},
  };
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    SetOperation(i + 1, cases[i].r, cases[i].t);
    std::string text;
    FormatSymmetryOperation(i + 1, 1, text);
    EXPECT_EQ(text, cases[i].text) << "operation " << i + 1;
    EXPECT_EQ(text.size(), 3 * 10 + 2 * 3u);
  }
}

TEST_F(Crystallography, MomentAnglesAgainstTheReciprocalAxes) {
  struct Case {
    TCell cell;
    double e[3];
    double angles[3];
  };
  const double s = std::sqrt(0.5);
  const Case cases[] = {
      // A moment of length 0 is raised to 1e-6 and stands at right angles to all.
      {{4, 4, 4, 90, 90, 90}, {0, 0, 0}, {90, 90, 90}},
      {{2, 3, 4, 90, 90, 90}, {0, 0, 1}, {90, 90, 0}},
      // Components in reciprocal units: (1, 1, 0) of a cubic cell lies at 45 degrees.
      {{4, 4, 4, 90, 90, 90}, {s, s, 0}, {45, 45, 90}},
      // Hexagonal: gamma* = 60, so a* and b* are 60 degrees apart.
      {{3, 3, 5, 90, 90, 120}, {1, 0, 0}, {0, 60, 90}},
  };
  for (const Case& c : cases) {
    LATTICE& p = MakePhase(1, 1, 1, c.cell);
    for (int i = 1; i <= 3; ++i) p.MomentDirection[i] = c.e[i - 1];
    CalcMagneticAngles(1, 0);
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(GridResults[i], c.angles[i - 1], 1e-3) << c.cell[0] << " row " << i;
  }
}

// Every linked coordinate record reproduces the position the expansion wrote.
void ExpectLinksReproduceImages(int phase, int images) {
  const int base = PhaseParamOffset(phase);
  for (int m = 1; m <= images; ++m) {
    const ATOM& image = Atoms[m][phase];
    const double coords[3] = {image.X, image.Y, image.Z};
    for (int t = 1; t <= 3; ++t) {
      const PARREC& rec = ParamArray[base + 10 * m + 1 + t];
      const double source = ParamArray[rec.N].Value;
      EXPECT_NEAR(rec.A * source + rec.B, coords[t - 1], 1e-12) << "image " << m << " coordinate " << t;
    }
  }
}

void FillCoordinateRecords(int phase) {
  const int base = PhaseParamOffset(phase);
  for (int m = 1; m <= Phases[phase].AtomCount; ++m) {
    const ATOM& a = Atoms[m][phase];
    const double coords[3] = {a.X, a.Y, a.Z};
    for (int t = 1; t <= 3; ++t) {
      PARREC& rec = ParamArray[base + 10 * m + 1 + t];
      rec.N = base + 10 * m + 1 + t;
      rec.Value = coords[t - 1];
    }
  }
}

// "Show Direct Lattice" from the records as they stand, in each mode's form: an
// orthorhombic cell a = 5 (sigma of (a*)^2 1.2e-5: sigma a = 1.2e-5 / (2 (a*)^3) =
// 7.5e-4), b = 6 (2e-5: 2.16e-3), c = 7 fixed, and in the Rietveld mode the phase magnetic
// with the moment along (1, 0.5, 0), h0 held, k0 free with sigma 0.01: phi_a =
// atan(b* k0 / (a* h0)) = atan(5/12) = 22.62 degrees, its error (b*/a*) / (1 + (5/12)^2)
// = 0.71006 rad x 0.01 = 0.41 degrees, phi_b its complement, phi_c 90.
TEST_F(Crystallography, DirectLatticeFromTheRecordsWithErrors) {
  NPhases = 1;
  MakePhase(1, 47, 1, {5, 6, 7, 90, 90, 90});
  const std::vector<std::string> cell = {
      " UNIT CELL,  PHASE 1",       "  a     =     5.00000 +-  0.00075", "  b     =     6.00000 +-  0.00216",
      "  c     =     7.00000",      "  alpha =    90.00000",             "  beta  =    90.00000",
      "  gamma =    90.00000",      "  V     =   210.00000"};
  const auto set = [](int k, int n, double value, double error) {
    PARREC& r = ParamArray[static_cast<size_t>(k)];
    r.N = n, r.A = 1, r.B = 0, r.Value = value, r.Error = error;
  };
  // Powder indexing: a, b, c and the cosines.
  MainMode = 1;
  set(1, 1, 5, 0.00075), set(2, 2, 6, 0.00216), set(3, 3, 7, 0);
  for (int k = 4; k <= 6; ++k) set(k, k, 0, 0);
  EXPECT_EQ(DirectLatticeLines(ParamArray.data(), 6), cell);

  // Rietveld: the metric records after the scale; the magnetic block after the phase.
  MainMode = 0;
  PhaseMagnetic[1] = 1;
  const int o = PhaseParamOffset(1);
  set(o + 2, o + 2, 1.0 / 25, 1.2e-5), set(o + 3, o + 3, 1.0 / 36, 2e-5), set(o + 4, o + 4, 1.0 / 49, 0);
  for (int k = o + 5; k <= o + 7; ++k) set(k, k, 0, 0);
  const int m = ParamBlockOffset(MagneticParamBlock);
  set(m + 1, m + 1, 1, 0), set(m + 2, m + 2, 0.5, 0.01), set(m + 3, m + 3, 0, 0);
  std::vector<std::string> expected = cell;
  for (const char* line : {" MAGNETIC ANGLES, PHASE 1", "  Phi_a =    22.62 +-  0.41", "  Phi_b =    67.38 +-  0.41",
                           "  Phi_c =    90.00"})
    expected.push_back(line);
  EXPECT_EQ(DirectLatticeLines(ParamArray.data(), m + 3), expected);
  PhaseMagnetic[1] = 0;
}

TEST_F(Crystallography, LinksOfAnExpandedPhaseFollowItsImages) {
  MainMode = 0;
  NPhases = 1;
  MakePhase(1, 15, 1, {5, 6, 7, 90, 100, 90});  // centric, one centring translation
  AddAtom(1, 0.11, 0.23, 0.37, 0.5);
  AddAtom(1, 0.31, 0.13, 0.07, 0.5);
  const LATTICE before = Phases[1];
  ASSERT_TRUE(ExpandAtomsBySymmetry(1, 2));
  const int images = Phases[1].AtomCount;
  ASSERT_EQ(images, 2 * (before.CentringCount + 1) * before.OperationCount * 2);
  FillCoordinateRecords(1);
  LinkExpandedAtomParams(1);
  ExpectLinksReproduceImages(1, images);
  // The atoms themselves are the identity images: they stay independent.
  const int base = PhaseParamOffset(1);
  for (int r = base + 12; r <= base + 24; r += 10) {
    EXPECT_EQ(ParamArray[r].N, r);
    EXPECT_EQ(ParamArray[r].A, 1.0);
  }
}

TEST_F(Crystallography, SimpleFractionsStayIndependent) {
  MainMode = 0;
  NPhases = 1;
  MakePhase(1, 2, 1, {5, 6, 7, 90, 90, 90});  // P-1
  AddAtom(1, 0.25, 0.1, 0.5, 0.5);
  ASSERT_TRUE(ExpandAtomsBySymmetry(1, 2));
  ASSERT_EQ(Phases[1].AtomCount, 2);
  Atoms[2][1].X = 0.25;  // a value the user put on a special position
  Atoms[2][1].Z = 0.5;
  FillCoordinateRecords(1);
  LinkExpandedAtomParams(1);
  const int image = PhaseParamOffset(1) + 20;
  EXPECT_EQ(ParamArray[image + 2].N, image + 2);
  EXPECT_EQ(ParamArray[image + 4].N, image + 4);
  EXPECT_EQ(ParamArray[image + 3].N, PhaseParamOffset(1) + 13);
  EXPECT_EQ(ParamArray[image + 3].A, -1.0);
}

TEST_F(Crystallography, LinksToTheTickedAtomsOfThePreviousPhase) {
  MainMode = 0;
  NPhases = 2;
  MakePhase(1, 14, 1, {5, 6, 7, 90, 95, 90});
  AddAtom(1, 0.4, 0.4, 0.4, 0.5);
  AddAtom(1, 0.12, 0.21, 0.33, 0.5).MagneticTick = true;
  MakePhase(2, 1, 1, {5, 6, 7, 90, 95, 90});
  ASSERT_TRUE(ExpandAtomsBySymmetry(1, 1));
  const int images = Phases[2].AtomCount;
  ASSERT_EQ(images, 2 * Phases[1].OperationCount);
  FillCoordinateRecords(1);
  FillCoordinateRecords(2);
  LinkAtomParamsBySymmetry(2);
  ExpectLinksReproduceImages(2, images);
  EXPECT_EQ(ParamArray[PhaseParamOffset(2) + 12].N, PhaseParamOffset(1) + 22);

  // Fewer atoms in the phase than images: nothing is written past its last atom.
  ResetCrystalRecords();
  for (std::size_t i = 0; i < ParamArray.size(); ++i) ParamArray[i] = PARREC{};
  MakePhase(1, 14, 1, {5, 6, 7, 90, 95, 90});
  AddAtom(1, 0.12, 0.21, 0.33, 0.5).MagneticTick = true;
  MakePhase(2, 1, 1, {5, 6, 7, 90, 95, 90});
  AddAtom(2, 0.12, 0.21, 0.33, 0.5);
  FillCoordinateRecords(2);
  LinkAtomParamsBySymmetry(2);
  const int next = PhaseParamOffset(2) + 20;
  for (int t = 2; t <= 4; ++t) EXPECT_EQ(ParamArray[next + t].N, 0);
}

TEST_F(Crystallography, DescriptionOfALoadedGroup) {
  LATTICE& p = MakePhase(1, 225, 1, {4.0494, 4.0494, 4.0494, 90, 90, 90});
  const std::vector<std::string> lines = SpaceGroupDescription(1);
  ASSERT_EQ(lines.size(), 2u + 1 + 3 + 1 + static_cast<std::size_t>(p.OperationCount));
  EXPECT_EQ(lines[0], "F-lattice,  Centrosymmetric");
  EXPECT_EQ(lines[1], "O5/h  Fm3m");
  EXPECT_EQ(lines[2], "   Translation vectors,  3 item[s]");
  EXPECT_EQ(lines[3], " 0.00 0.50 0.50");
  EXPECT_EQ(lines[6], "   Transformations (24 item[s])");
  EXPECT_EQ(lines[7], " x        ,    +y      ,      +z    ");

  MakePhase(1, 4, 1, {4, 5, 6, 90, 100, 90});
  EXPECT_EQ(SpaceGroupDescription(1)[0], "P-lattice,  non Centrosymmetric");
}

TEST_F(Crystallography, ListOfAllGroups) {
  ListAllSpaceGroups();
  ASSERT_EQ(InfoText.Count, 277);
  EXPECT_EQ(InfoText.Lines[1], "triclinic        1  setting= 1   P1");
  int second = 0;
  for (int i = 1; i <= InfoText.Count; ++i)
    if (InfoText.Lines[i].find("setting= 2") != std::string::npos) ++second;
  EXPECT_EQ(second, 44);
  EXPECT_NE(std::find(InfoText.Lines.begin(), InfoText.Lines.end(), "cubic          225  setting= 1   FM3M"),
            InfoText.Lines.end());
}

}  // namespace

namespace {

// Site symmetry: the occupation of a full site and the ties of the anisotropic terms,
// against the published site multiplicities and the tensor restrictions of the sites
// (T11, T12, T13, T22, T23, T33; a = b where the axes are equivalent).
TEST_F(Crystallography, SiteOccupationsAndAnisotropicTies) {
  constexpr int F = -1, Z = -2, H = -3;  // free, fixed at 0, fixed as it stands; else the term it follows
  struct Case {
    const char* site;
    int group;
    TCell cell;
    double x, y, z;
    double full;
    int tie[6];
    double factor[6];
  };
  const Case cases[] = {
      {"Pnma 4c", 62, {8.47, 5.39, 6.95, 90, 90, 90}, 0.1874, 0.25, 0.1671, 0.5, {F, Z, F, F, Z, F}, {}},
      {"Pnma 8d", 62, {8.47, 5.39, 6.95, 90, 90, 90}, 0.081, 0.027, 0.8089, 1.0, {F, F, F, F, F, F}, {}},
      {"Fm-3m 4a", 225, {4.05, 4.05, 4.05, 90, 90, 90}, 0, 0, 0, 1.0 / 48, {F, Z, Z, 0, Z, 0}, {0, 0, 0, 1, 0, 1}},
      {"P4/mmm 1a", 123, {3, 3, 5, 90, 90, 90}, 0, 0, 0, 1.0 / 16, {F, Z, Z, 0, Z, F}, {0, 0, 0, 1, 0, 0}},
      // Typed with three decimals: 0.333 and 0.667 are 1/3 and 2/3.
      {"P63/mmc 2c", 194, {3.2, 3.2, 5.2, 90, 90, 120}, 0.333, 0.667, 0.25, 1.0 / 12, {F, 0, Z, 0, Z, F},
       {0, 0.5, 0, 1, 0, 0}},
      {"P-3m1 2d", 164, {3.2, 3.2, 5.2, 90, 90, 120}, 1.0 / 3, 2.0 / 3, 0.23, 1.0 / 6, {F, 0, Z, 0, Z, F},
       {0, 0.5, 0, 1, 0, 0}},
      // x, x, x on a threefold axis: the diagonal equal, the off-diagonal equal.
      {"Fm-3m 32f", 225, {5, 5, 5, 90, 90, 90}, 0.3, 0.3, 0.3, 1.0 / 6, {F, F, 1, 0, 1, 0}, {0, 0, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.site);
    ResetCrystalRecords();
    const LATTICE& ph = MakePhase(1, c.group, 1, c.cell);
    const double x[3] = {c.x, c.y, c.z};
    EXPECT_NEAR(FullSiteOccupation(ph, x), c.full, 1e-12);
    const std::array<ParameterTie, 6> ties = AnisotropicTies(ph, x);
    for (int t = 0; t < 6; ++t) {
      SCOPED_TRACE(t);
      const ParameterTie& tie = ties[static_cast<size_t>(t)];
      if (c.tie[t] == F) {
        EXPECT_EQ(tie.Kind, 0);
      } else if (c.tie[t] == Z) {
        EXPECT_EQ(tie.Kind, 1);
        EXPECT_EQ(tie.Source, -1);
      } else if (c.tie[t] == H) {
        EXPECT_EQ(tie.Kind, 1);
      } else {
        EXPECT_EQ(tie.Kind, 2);
        EXPECT_EQ(tie.Source, c.tie[t]);
        EXPECT_NEAR(tie.A, c.factor[t], 1e-9);
      }
    }
  }
}

// Coordinates typed with three decimals sit on the site they stand for.
TEST_F(Crystallography, TypedFractionsAreTheirSites) {
  EXPECT_DOUBLE_EQ(TypedFraction(0.333), 1.0 / 3);
  EXPECT_DOUBLE_EQ(TypedFraction(0.667), 2.0 / 3);
  EXPECT_DOUBLE_EQ(TypedFraction(0.1667), 1.0 / 6);
  EXPECT_DOUBLE_EQ(TypedFraction(-0.333), -1.0 / 3);
  EXPECT_DOUBLE_EQ(TypedFraction(0.083), 1.0 / 12);
  EXPECT_EQ(TypedFraction(0.3), 0.3);
  EXPECT_EQ(TypedFraction(0.1874), 0.1874);
  const LATTICE& ph = MakePhase(1, 194, 1, {3.2, 3.2, 5.2, 90, 90, 120});
  const double typed[3] = {0.333, 0.667, 0.25};
  for (const ParameterTie& t : CoordinateTies(ph, typed)) EXPECT_EQ(t.Kind, 1);
}

}  // namespace

// The origin is free along an axis only in a polar group: no centre of symmetry and
// every operation keeping the axis. P1 leaves all three free, P2 (the table's first
// setting, its 2 along c) only z,
// P6_3mc and P4mm only z; P-1, Pnma, P2_12_12_1 and Fm-3m none.
TEST(OriginFreeAlong, OnlyAlongPolarAxes) {
  struct Case {
    int Group;
    std::array<bool, 3> Free;
  };
  for (const Case& c : {Case{1, {true, true, true}}, Case{2, {false, false, false}}, Case{3, {false, false, true}},
                        Case{19, {false, false, false}}, Case{62, {false, false, false}},
                        Case{99, {false, false, true}}, Case{186, {false, false, true}},
                        Case{225, {false, false, false}}}) {
    const LATTICE& p = MakePhase(1, c.Group, 1, {5, 6, 7, 90, 90, c.Group == 186 ? 120.0 : 90.0});
    for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(OriginFreeAlong(p, axis), c.Free[axis]) << c.Group << " " << axis;
  }
  Phases[1] = LATTICE{};
}
