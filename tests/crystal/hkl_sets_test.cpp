/*
 * Tests of the reflection-set routines. They parse symmetry operations written as formulae into
 * rotation rows and translations, read hkl files and non-standard or magnetic group files, build
 * reflection lists by crystal system or from indexed lines, drop equivalent reflections, sort by d
 * and take named groups from a data base. Every routine works on shared global records (Phases,
 * Hkls, DialogResult, the index limits), which the fixture resets around each test. Results are
 * read back from the 1-based Hkls[i][phase] table and from the recorded message texts.
 */
#include "crystal/hkl_sets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/analysis_state.h"
#include "core/common.h"
#include "crystal/structure_factor.h"
#include "crystal_test_support.h"
#include "support/message_recorder.h"

namespace {

using Hkl = std::tuple<int, int, int>;
using Rows = std::array<std::array<int, 3>, 3>;

// Fixture that gives each test cleared global records and a single phase, and records every
// message shown.
class HklSets : public ::testing::Test {
 protected:
  // Resets run before NPhases is set, so the phase count of 1 is not cleared again by a reset.
  void SetUp() override {
    ResetAnalysisState();
    ResetCrystalRecords();
    ResetHklSetState();
    NPhases = 1;
  }
  // Resets again after the test so no records set here reach a later test.
  void TearDown() override {
    ResetCrystalRecords();
    ResetAnalysisState();
    ResetHklSetState();
  }
  // Collects the indices of the first HklCount records of a phase; slots past the count are
  // ignored even if they hold data.
  static std::vector<Hkl> List(int phase = 1) {
    std::vector<Hkl> v;
    for (int i = 1; i <= Phases[phase].HklCount; ++i) v.emplace_back(Hkls[i][phase].H, Hkls[i][phase].K, Hkls[i][phase].L);
    return v;
  }
  // Copies operation j's rotation from the 1-based Rotation[row][col][op] array into a 0-based
  // Rows, truncating to int, so whole matrices can be compared with ==.
  static Rows RotationRows(const LATTICE& p, int j) {
    Rows r{};
    for (int t = 1; t <= 3; ++t)
      for (int c = 1; c <= 3; ++c) r[t - 1][c - 1] = static_cast<int>(p.Rotation[t][c][j]);
    return r;
  }
  // Sets only the upper l limit; no lower l limit is set here.
  static void SetIndexLimits(int phase, int hMin, int hMax, int kMin, int kMax, int lMax) {
    HMin[phase] = hMin;
    HMax[phase] = hMax;
    KMin[phase] = kMin;
    KMax[phase] = kMax;
    LMax[phase] = lMax;
  }
  // Tests compare the whole vector of texts, so one extra or missing message fails them.
  MessageRecorder messages;
};

// ---- Operations as formulae ----

TEST_F(HklSets, OperationFormulaeGiveRowsAndTranslations) {
  struct Case {
    const char* text;
    Rows rows;
    std::array<double, 3> translation;
  };
  const Case cases[] = {
      {"-x, y+1/2, -z+1/2", {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, {0, 0.5, 0.5}},
      {"-x+1/2,y,-z", {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, {0.5, 0, 0}},
      {"0.5-x, y+0.5, -z+0.5", {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, {0.5, 0.5, 0.5}},
      // Only +Z, -Z and Z are terms: the 2 is a translation.
      {"x,y,2z", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0, 0, 2}},
      {"x-y, x, z+1/6", {{{1, -1, 0}, {1, 0, 0}, {0, 0, 1}}}, {0, 0, 1.0 / 6}},
      {"-Y,X-Y,Z-1/3", {{{0, -1, 0}, {1, -1, 0}, {0, 0, 1}}}, {0, 0, -1.0 / 3}},
      {"0.5-x+z, y+0.5, x-z+0.5", {{{-1, 0, 1}, {0, 1, 0}, {1, 0, -1}}}, {0.5, 0.5, 0.5}},
  };
  LATTICE& p = Phases[1];
  for (const Case& c : cases) {
    // Stale values in the slot must not survive.
    for (int t = 1; t <= 3; ++t) {
      // Slot 5 is filled with 9s and 7s first, so any term the parser does not write would still
      // show in the checks.
      p.Translation[t][5] = 9;
      for (int u = 1; u <= 3; ++u) p.Rotation[t][u][5] = 7;
    }
    // Set to 1 beforehand so the check below shows that a successful parse leaves it as it was.
    DialogResult = 1;
    // Arguments are the formula, the operation slot and the phase.
    EXPECT_TRUE(ParseSymmetryOperation(c.text, 5, 1)) << c.text;
    EXPECT_EQ(DialogResult, 1);
    EXPECT_EQ(RotationRows(p, 5), c.rows) << c.text;
    for (int t = 1; t <= 3; ++t) EXPECT_DOUBLE_EQ(p.Translation[t][5], c.translation[t - 1]) << c.text;
  }
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(HklSets, BadFormulaeGivePoorSyntax) {
  // Each message shows the input upper-cased with its spaces removed, e.g. "x y z" becomes "XYZ";
  // a failed parse also sets DialogResult to 0.
  const std::pair<const char*, const char*> cases[] = {
      {"x y z", "Poor syntax= XYZ"},         {"x,y", "Poor syntax= X,Y"},
      {"x,y,q", "Poor syntax= X,Y,Q"},       {"x+x, y, z", "Poor syntax= X+X,Y,Z"},
      {"x, y+1/0, z", "Poor syntax= X,Y+1/0,Z"}, {"x, y+, z", "Poor syntax= X,Y+,Z"},
  };
  for (const auto& [text, message] : cases) {
    messages.texts.clear();
    DialogResult = 1;
    EXPECT_FALSE(ParseSymmetryOperation(text, 1, 1)) << text;
    EXPECT_EQ(DialogResult, 0) << text;
    EXPECT_EQ(messages.texts, std::vector<std::string>{message});
  }
  messages.texts.clear();
  EXPECT_FALSE(ParseSymmetryOperation("x,y,z", 49, 1));  // past the 48 operations
  // Slot 0 is refused too, since operation slots start at 1.
  EXPECT_FALSE(ParseSymmetryOperation("x,y,z", 0, 1));
}

// ---- hkl files ----

TEST_F(HklSets, HklFileRecordsInRangeWithTheFifthColumnCarried) {
  // Cubic cell with a = 4, so d = 4 / sqrt(h^2 + k^2 + l^2).
  MakePhase(1, 221, 1, {4, 4, 4, 90, 90, 90});
  DMin = 1.0;
  DMax = 3.0;
  // Traced against the expected list: 111 (d 2.309) is kept with m 8 and weight 3; 200 has no
  // fifth column and carries the 3; 100 (d 4) is rejected but its 2.4 still becomes the carried
  // value; the blank line and 000 add nothing; 220 (d 1.414) takes the carried value rounded to 2;
  // 999 (d 0.257) falls below DMin; the "/" ends reading, so 110 is never listed although its d
  // lies in range.
  std::istringstream f(
      "* h k l m w\n"
      "1,1,1,8,3\n"
      "2\t0 0 6\n"
      "1 0 0 6 2.4 * d = 4 lies outside\n"
      "\n"
      "0 0 0 1\n"
      "2 2 0 12\n"
      "9 9 9 8\n"
      "/\n"
      "1 1 0 12\n");
  ReadHklFile(f, 1);
  ASSERT_EQ(List(), (std::vector<Hkl>{{1, 1, 1}, {2, 0, 0}, {2, 2, 0}}));
  const HKLREC& r111 = Hkls[1][1];
  EXPECT_NEAR(r111.D, 4 / std::sqrt(3.0), 1e-6);  // 2.3094
  EXPECT_EQ(r111.Multiplicity, 8);
  EXPECT_EQ(r111.WorkValue, 3);
  EXPECT_NEAR(Hkls[2][1].D, 2.0, 1e-6);
  EXPECT_EQ(Hkls[2][1].WorkValue, 3);  // carried from the line before
  EXPECT_NEAR(Hkls[3][1].D, std::sqrt(2.0), 1e-6);
  EXPECT_EQ(Hkls[3][1].WorkValue, 2);  // 2.4 from the line out of range, rounded
  EXPECT_EQ(Hkls[3][1].Multiplicity, 12);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(Hkls[i][1].FCos, 0);  // no atoms: no factors
}

TEST_F(HklSets, HklFileWithAtomsGetsFactorsAndKeepsAThousand) {
  MakePhase(1, 221, 1, {4, 4, 4, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 1.0);
  DMin = 0.5;
  DMax = 10;
  std::string text;
  // 1200 identical lines, more than the file limit.
  for (int i = 0; i < 1200; ++i) text += "1 1 1 8\n";
  std::istringstream f(text);
  ReadHklFile(f, 1);
  EXPECT_EQ(Phases[1].HklCount, MaxHklFileRecords);
  EXPECT_NE(Hkls[1][1].FCos, 0);
  // Equals 1/d^2 of 111 in this cell: 3 / 16.
  EXPECT_NEAR(CurrentInvD2, 3.0 / 16, 1e-7);
  EXPECT_EQ(Hkls[1001][1].D, 0);  // nothing written past the thousandth
}

// ---- Lists by crystal system ----

TEST_F(HklSets, CubicSetsKeepOneOfEachSumOfSquares) {
  Phases[1].CrystalSystem = 5;
  SetIndexLimits(1, -2, 2, -2, 2, 2);  // the lower limits are raised to 0
  // Argument 0 builds the list from the index limits; argument 1 builds it from the indexed lines
  // (see IndexedLinesGiveTheList).
  GenerateHklSets(0);
  // The sums of squares here are 1, 4, 2, 5, 8, 3, 6, 9 and 12, so each entry stands for a
  // different d; 000 is never listed.
  EXPECT_EQ(List(), (std::vector<Hkl>{{0, 0, 1}, {0, 0, 2}, {0, 1, 1}, {0, 1, 2}, {0, 2, 2}, {1, 1, 1}, {1, 1, 2},
                                      {1, 2, 2}, {2, 2, 2}}));
  // 002, 022, 111 and 222 survive; 001, 011, 012, 112 and 122 mix odd and even indices and are
  // removed.
  Phases[1].LatticeType = 4;  // F: all indices of one parity
  GenerateHklSets(0);
  EXPECT_EQ(List(), (std::vector<Hkl>{{0, 0, 2}, {0, 2, 2}, {1, 1, 1}, {2, 2, 2}}));
  Phases[1].LatticeType = 7;  // no such lattice: nothing
  GenerateHklSets(0);
  EXPECT_TRUE(List().empty());
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(HklSets, HexagonalAndTriclinicDuplicates) {
  NPhases = 2;
  Phases[1].CrystalSystem = 6;
  SetIndexLimits(1, -1, 1, -1, 1, 1);
  Phases[2].CrystalSystem = 1;
  // lMax 0 confines the triclinic phase to l = 0.
  SetIndexLimits(2, -1, 1, -1, 1, 0);
  GenerateHklSets(0);
  EXPECT_EQ(List(1), (std::vector<Hkl>{{-1, 0, 1}, {-1, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 1, 1}}));
  // (-1, 0, 0) falls to the l = 0 rule; (1, 1, 0) is (-1, -1, 0) again.
  EXPECT_EQ(List(2), (std::vector<Hkl>{{-1, -1, 0}, {-1, 1, 0}, {0, 1, 0}, {1, 0, 0}}));
}

TEST_F(HklSets, FullListStopsAtTheCapacity) {
  Phases[1].CrystalSystem = 1;
  // Limits of ±20 allow far more candidates than the table holds.
  SetIndexLimits(1, -20, 20, -20, 20, 20);
  GenerateHklSets(0);
  EXPECT_EQ(Phases[1].HklCount, MaxHklEntries);
  // One message, naming the phase, however many candidates are dropped.
  EXPECT_EQ(messages.texts, std::vector<std::string>{"Phase1 D-interval too large"});
}

TEST_F(HklSets, IndexedLinesGiveTheList) {
  // Indices not set stay 0, so the two lines give 100 and 003.
  DSpacingCount = 2;
  DSpacings[1].H = 1;
  DSpacings[2].L = 3;
  // The old count of 50 must be replaced, not extended.
  Phases[1].HklCount = 50;
  GenerateHklSets(1);
  EXPECT_EQ(List(), (std::vector<Hkl>{{1, 0, 0}, {0, 0, 3}}));
}

// A list made over one with structure factors is a list of new reflections: no
// factor, multiplicity, d or weight of the reflection that stood at its place before.
TEST_F(HklSets, MadeListsHoldNothingOfTheListBefore) {
  Phases[1].CrystalSystem = 5;
  SetIndexLimits(1, 0, 2, 0, 2, 2);
  DSpacingCount = 2;
  DSpacings[1].H = 1;
  DSpacings[2].L = 3;
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    // Every one of 20 slots gets non-zero values, so any leftover field shows up in the
    // comparison.
    for (int j = 1; j <= 20; ++j) {
      HKLREC& r = Hkls[j][1];
      r.Multiplicity = 8, r.FCos = 5, r.FSin = -2, r.FMag = 0.5, r.D = 9, r.WorkValue = 3, r.Assigned = true;
    }
    Phases[1].HklCount = 20;
    GenerateHklSets(mode);
    ASSERT_GT(Phases[1].HklCount, 1);
    for (int j = 1; j <= Phases[1].HklCount; ++j) {
      const HKLREC& r = Hkls[j][1];
      // A record built from the indices alone; every other field takes its initial value.
      const HKLREC fresh{r.H, r.K, r.L};
      EXPECT_EQ(std::tie(r.Multiplicity, r.FCos, r.FSin, r.FMag, r.D, r.WorkValue, r.Assigned),
                std::tie(fresh.Multiplicity, fresh.FCos, fresh.FSin, fresh.FMag, fresh.D, fresh.WorkValue,
                         fresh.Assigned))
          << j;
    }
  }
}

TEST_F(HklSets, EquivalentsGoByTheTransposedRotation) {
  LATTICE& p = Phases[1];
  p.OperationCount = 2;
  ASSERT_TRUE(ParseSymmetryOperation("x,y,z", 1, p));
  ASSERT_TRUE(ParseSymmetryOperation("-y,x,z", 2, p));
  // Multiplicities are set to the position 1..4, so the survivors show which record each came
  // from.
  const Hkl list[] = {{1, 2, 0}, {-2, 1, 0}, {2, -1, 0}, {1, 2, 0}};
  p.HklCount = 4;
  for (int i = 1; i <= 4; ++i) {
    Hkls[i][1].H = std::get<0>(list[i - 1]);
    Hkls[i][1].K = std::get<1>(list[i - 1]);
    Hkls[i][1].L = std::get<2>(list[i - 1]);
    Hkls[i][1].Multiplicity = i;
  }
  // Indices turn with the transpose: (1, 2, 0) -> (k, -h, l) = (2, -1, 0).
  RemoveEquivalentHkls();
  // (1, 2, 0) maps to (2, -1, 0), the third entry, and repeats as the fourth, so both go; (-2, 1,
  // 0) maps only to the earlier (1, 2, 0) and stays.
  EXPECT_EQ(List(), (std::vector<Hkl>{{1, 2, 0}, {-2, 1, 0}}));
  // The survivor keeps its own multiplicity of 2; nothing is added for the removed entries.
  EXPECT_EQ(Hkls[2][1].Multiplicity, 2);
}

TEST_F(HklSets, SortByDIsDescendingAndStable) {
  const double d[] = {1, 3, 2, 3};
  Phases[1].HklCount = 4;
  for (int i = 1; i <= 4; ++i) {
    Hkls[i][1].D = d[i - 1];
    Hkls[i][1].H = i;
  }
  SortHklsByD();
  std::vector<int> order;
  for (int i = 1; i <= 4; ++i) order.push_back(Hkls[i][1].H);
  // The two records with d 3 keep their input order, 2 before 4.
  EXPECT_EQ(order, (std::vector<int>{2, 4, 3, 1}));
}

TEST_F(HklSets, SpaceGroupUseNeedsCrystalInformation) {
  Phases[1].CrystalSystem = 3;
  SetIndexLimits(1, 0, 1, 0, 1, 1);
  UseSpaceGroup = true;
  // Asking for a space group without crystal information gives the message, and the list is still
  // made from the limits.
  NoCrystalInfo = true;
  GenerateHklSets(0);
  EXPECT_EQ(messages.texts, std::vector<std::string>{"No space group set up"});
  // Seven is every triple of 0s and 1s except 000.
  EXPECT_EQ(Phases[1].HklCount, 7);
}

// ---- Non-standard groups ----

constexpr const char* MonoclinicFile =
    "* a monoclinic group with one extra centring\n"
    "2 1 4 1 3 2\n"
    "0.5 0.5 0\n"
    "x,y,z\n"
    "-x, y+1/2, -z+1/2\n"
    "x+1/2,-y,z\n"
    "-x,-y,-z\n";

TEST_F(HklSets, NonStandardGroupFileFillsThePhase) {
  std::istringstream f(MonoclinicFile);
  // The last argument is false for a plain group file; the magnetic test passes true for a command
  // file.
  ReadNonStandardGroupFile(f, 1, false);
  ASSERT_EQ(DialogResult, 1);
  const LATTICE& p = Phases[1];
  // The six header numbers map in order to class code, centring count, operation count, centric
  // flag, lattice type and crystal system.
  EXPECT_EQ(p.ClassCode, 2);
  EXPECT_EQ(p.CentringCount, 1);
  EXPECT_EQ(p.OperationCount, 4);
  EXPECT_EQ(p.Centric, 1);
  EXPECT_EQ(p.LatticeType, 3);
  EXPECT_EQ(p.CrystalSystem, 2);
  EXPECT_EQ(p.Centring[1][1], 0.5);
  EXPECT_EQ(p.Centring[2][1], 0.5);
  EXPECT_EQ(p.Centring[3][1], 0);
  EXPECT_EQ(RotationRows(p, 3), (Rows{{{1, 0, 0}, {0, -1, 0}, {0, 0, 1}}}));
  // From "x+1/2,-y,z", the third formula of the file.
  EXPECT_EQ(p.Translation[1][3], 0.5);
  EXPECT_EQ(RotationRows(p, 4), (Rows{{{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}));
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(HklSets, MagneticGroupFileFromACommandFile) {
  NPhases = 2;
  // Phase 2 is magnetic, so the file goes on with a second block of four operations and a
  // moment-direction line.
  PhaseMagnetic[2] = 1;
  std::istringstream f(std::string(MonoclinicFile) +
                       "x,y,z\n-x,y,-z\nx,-y,z\n-x,-y,-z+1/2\n"
                       "1 0\n");
  ReadNonStandardGroupFile(f, 2, true);
  ASSERT_EQ(DialogResult, 1);
  const LATTICE& p = Phases[2];
  // The second block replaced the first.
  EXPECT_EQ(p.Translation[2][2], 0);
  EXPECT_EQ(p.Translation[3][4], 0.5);
  // The direction line "1 0" gives this message, yet its values are still stored.
  EXPECT_EQ(messages.texts, std::vector<std::string>{"Suspicious mag.spin plane info"});
  EXPECT_EQ(p.MomentDirection[1], 1);
  EXPECT_EQ(p.MomentDirection[3], 0);
}

TEST_F(HklSets, BadGroupFilesLeaveThePhase) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"2 1 4 1 3\n", {"Wrong space group data"}},
      {"2 1 1 1 9 2\nx,y,z\n", {"Wrong space group data"}},  // no lattice type 9
      {"2 1 1 1 3 2\n0.5 0.5\nx,y,z\n", {"Wrong space group data"}},
      {"2 0 2 1 3 2\nx,y,z\n\n", {"Error, blank line in space group", "Poor syntax= ", "Wrong space group data"}},
      {"2 0 2 1 3 2\nx,y,z\n", {"Wrong space group data"}},  // the file ends early
  };
  Phases[1].ClassCode = 11;
  Phases[1].OperationCount = 1;
  // Snapshot of the phase; every bad file must leave all its bytes as they were.
  const LATTICE before = Phases[1];
  for (const auto& [text, expected] : cases) {
    messages.texts.clear();
    std::istringstream f(text);
    ReadNonStandardGroupFile(f, 1, false);
    EXPECT_EQ(DialogResult, 0) << text;
    EXPECT_EQ(messages.texts, expected) << text;
    EXPECT_EQ(std::memcmp(&Phases[1], &before, sizeof before), 0) << text;
  }
}

// The name is trimmed and upper-cased before the lookup, as the stored symbol shows.
TEST_F(HklSets, DataBaseGroupsByName) {
  TakeNonStandardGroup(" p21/n ", 1);
  ASSERT_EQ(DialogResult, 1);
  const LATTICE& p = Phases[1];
  EXPECT_EQ(p.GroupSymbol, "P21/N");
  EXPECT_EQ(p.GroupNumber, 1);
  EXPECT_EQ(p.Setting, 1);
  EXPECT_EQ(p.Centric, 1);
  EXPECT_EQ(p.CentringCount, 0);
  EXPECT_EQ(p.OperationCount, 2);
  EXPECT_EQ(RotationRows(p, 2), (Rows{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}));
  for (int t = 1; t <= 3; ++t) EXPECT_EQ(p.Translation[t][2], 0.5);

  TakeNonStandardGroup("test", 2);
  ASSERT_EQ(DialogResult, 1);
  const LATTICE& q = Phases[2];
  EXPECT_EQ(q.Setting, 2);
  // The "test" entry fills setting, lattice type, class code, three centrings and four operations.
  EXPECT_EQ(q.LatticeType, 7);
  EXPECT_EQ(q.ClassCode, 2);
  EXPECT_EQ(q.CentringCount, 3);
  EXPECT_EQ(q.OperationCount, 4);
  EXPECT_EQ(q.Centring[1][1], 1);
  EXPECT_EQ(q.Centring[3][1], 3);
  EXPECT_EQ(q.Centring[1][3], 7);
  EXPECT_EQ(RotationRows(q, 4), (Rows{{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}}));
  EXPECT_EQ(q.Translation[3][4], 0.5);

  // Strings of a record that are not names do not match.
  for (const char* name : {"777", "X,Y,Z", "P2"}) {
    messages.texts.clear();
    const LATTICE before = Phases[1];
    TakeNonStandardGroup(name, 1);
    EXPECT_EQ(DialogResult, 0);
    EXPECT_EQ(messages.texts, std::vector<std::string>{std::string("No group ") + name});
    EXPECT_EQ(std::memcmp(&Phases[1], &before, sizeof before), 0);
  }
}

}  // namespace
