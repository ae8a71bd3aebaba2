// Lists as measured patterns give them (powder_lines.h: the first 25-30
// reflections, 2theta errors of 0.003 degrees at 0.41 A or 0.01 at 1.54 A,
// two lines missing, one impurity line) index to their cells with the
// automatic Volume_max, bounds and start cell and the Make dialog as it opens,
// with and without the measures against bad reflections. Here a few cells
// that each stand for a way a list hides its cell; every cell of the tables
// in ten runs is the bench's (bench/indexing_patterns.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "indexing_run_support.h"
#include "powder_lines.h"

namespace {

using powder_lines::KnownCell;

const KnownCell& CellOf(int system, int index) {
  return (system == 2 ? powder_lines::MonoclinicCells() : powder_lines::TriclinicCells())[static_cast<size_t>(index)];
}

powder_lines::Pattern PatternOf(int system, int index, bool laboratory) {
  const KnownCell& k = CellOf(system, index);
  // The seeds of the bench, so that the lists are the same.
  return powder_lines::MakePattern(k.cell, k.absences, laboratory ? powder_lines::kLaboratory : powder_lines::kSynchrotron,
                                   k.lines, 1000 + static_cast<std::uint64_t>(index) + (laboratory ? 100 : 0));
}

class PowderPatterns : public indexing_run::IndexingRun {
 protected:
  static void Load(int system, int index, bool laboratory) {
    powder_lines::LoadPattern(PatternOf(system, index, laboratory), system);
  }
  static std::string Mismatch(int system, int index) { return Mismatch(CellOf(system, index).cell); }
  static std::string Mismatch(const cell_test::Cell& c) {
    return IndexingRun::Mismatch(1, {c.a, c.b, c.c, c.alpha, c.beta, c.gamma}, 0.002, 0.004);
  }
  static void EnterCell(const cell_test::Cell& c, double bound) {
    indexing_run::EnterCell({c.a, c.b, c.c, c.alpha, c.beta, c.gamma}, bound);
  }
  static void FitFromTheRecords(bool measures) { indexing_run::FitFromTheRecords(measures); }
  static int LinesWithinThreeErrors() {
    int n = 0;
    for (int i = 1; i <= DSpacingCount; ++i)
      n += std::fabs(DSpacings[i].D - DSpacings[i].DCalc) <= 3 * DSpacings[i].Error;
    return n;
  }
};

// ---- The whole search ----

struct PatternCase {
  const char* name;
  int system, cell;  // a cell of the tables of powder_lines.h
  bool laboratory;
  // Or a cell of its own with the generator seed of its list.
  const KnownCell* own = nullptr;
  std::uint64_t seed = 0;
  bool withMeasures = true;  // also searched with the measures against bad reflections
};

// Lists the search once missed (of random cells in the ranges above): the
// line starts dropped the term of the cell's zone that the lines confirm, the
// values it may leave over h = 1 and 2 counted twice by chance while it is
// tried without its cross term.
const KnownCell kShortC{"m16c", {16.493, 11.109, 5.158, 90, 96.30, 90}, powder_lines::Absences::P21c, 25};
const KnownCell kLongA{"m17a", {17.486, 7.121, 8.062, 90, 102.66, 90}, powder_lines::Absences::P21c, 30};
// b 24.4 A: the first two lines are 020 and 040, and few pairs of lines lie
// b* apart; the zone hk0 of b* from the first line was not tried.
const KnownCell kLongB{"m24b", {5.305, 24.429, 5.954, 90, 99.13, 90}, powder_lines::Absences::P21c, 28};
// b 21.4 A, 100 one of the missing lines (001 absent): a* is 110 less b*.
const KnownCell kNo100{"m21b", {6.873, 21.373, 4.273, 90, 106.87, 90}, powder_lines::Absences::P21c, 25};
// a 19.7 A (100 and 200 the first lines), 010 absent: b* is 110 less a*.
const KnownCell kLongANo010{"m20a", {19.699, 5.673, 8.432, 90, 101.10, 90}, powder_lines::Absences::P21c, 27};
// The same with 110 the twelfth line (b 4.2 A).
const KnownCell kLongAShortB{"m22a", {21.779, 4.198, 9.236, 90, 98.70, 90}, powder_lines::Absences::P21c, 25};
// Lines that fit the true lattice's metric within their errors with a few
// neighbours swapped: that start stays where it is, and the cell comes from
// a sub-cell of it doubled, which further lattices had crowded out of the
// metrics tried doubled. (The cell to the generator's last digit: a list of
// it rounded to six places is found either way.)
const KnownCell kSwappedNeighbours{"m15c", {10.571524237616602, 5.3360860770780754, 15.057381636968005, 90, 110.35590676332802, 90}, powder_lines::Absences::P21, 29};

const PatternCase kPatterns[] = {
    // a 18.6 A, P2_1/c: 020 is missing, and b comes from 110 less 100.
    {"longA_P21c", 2, 1, false},
    // b 21.7 A, P2_1/c: the first lines are all 0kl.
    {"longB_P21c", 2, 5, true},
    // c 20.9 A, P2_1: the first ten lines are all h0l.
    {"longC_P21", 2, 7, false},
    // b 20.0 A, P2_1, 020 missing: b lies beyond 2 (d_1 + 0.25).
    {"longB_secondOrderMissing", 2, 8, false},
    // a 16.4 A, P2_1: the first line (100) is missing.
    {"firstLineMissing", 2, 9, true},
    {"shortC_P21c", 2, 0, false, &kShortC, 7040},
    {"longA_P21c_beta103", 2, 0, false, &kLongA, 7090},
    {"longB_020and040", 2, 0, false, &kLongB, 7130},
    {"longB_100missing", 2, 0, false, &kNo100, 7060},
    {"longA_010absent", 2, 0, true, &kLongANo010, 7171},
    {"longA_110twelfth", 2, 0, false, &kLongAShortB, 7150},
    // (With the measures most runs still end on 15.10 3.92 21.15 110.7.)
    {"swappedNeighbours", 2, 0, false, &kSwappedNeighbours, 7120, false},
    {"triclinic528", 1, 2, false},
    {"triclinic546", 1, 6, true},
    {"triclinic529", 1, 9, false},
};

struct PatternRun {
  PatternCase pattern;
  bool measures;
};

void PrintTo(const PatternRun& r, std::ostream* os) { *os << r.pattern.name << (r.measures ? " measures" : ""); }

class EachPattern : public PowderPatterns, public ::testing::WithParamInterface<PatternRun> {};

// Two runs from other generator starts; under a sanitizer one, and the fits
// from the true cell of two cells of each range.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRuns = 1;
constexpr int kCellsPerRange = 2;
#else
constexpr int kRuns = 2;
constexpr int kCellsPerRange = 12;
#endif

TEST_P(EachPattern, EndsOnTheTrueCell) {
  const PatternRun& p = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  if (p.measures && p.pattern.system == 2) GTEST_SKIP() << "a monoclinic search takes many seconds under the sanitizers";
#endif
  const PatternCase& c = p.pattern;
  const KnownCell& k = c.own ? *c.own : CellOf(c.system, c.cell);
  if (c.own)
    powder_lines::LoadPattern(powder_lines::MakePattern(k.cell, k.absences, c.laboratory ? powder_lines::kLaboratory : powder_lines::kSynchrotron,
                                                        k.lines, c.seed),
                              c.system);
  else
    Load(c.system, c.cell, c.laboratory);
  ASSERT_TRUE(Prepare(true)) << (messages.texts.empty() ? "" : messages.texts.back());
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Search(run, {false, p.measures, false});
    EXPECT_EQ(Mismatch(k.cell), "");
  }
}

std::vector<PatternRun> PatternRuns() {
  std::vector<PatternRun> runs;
  for (const bool measures : {false, true})
    for (const PatternCase& c : kPatterns)
      if (!measures || c.withMeasures) runs.push_back({c, measures});
  return runs;
}

INSTANTIATE_TEST_SUITE_P(PowderPatterns, EachPattern, ::testing::ValuesIn(PatternRuns()),
                         [](const ::testing::TestParamInfo<PatternRun>& info) {
                           return std::string(info.param.pattern.name) + (info.param.measures ? "_measures" : "");
                         });

// The lines the peak search finds in the measured PbSO4 pattern
// (examples/data/pbso4-neutron.xye, 1.909 A; d and the error of each top, in
// angstrom) from 33 degrees on, as a search that misses the four weak lines
// below gives them (002 among them; Pnma leaves out the first orders): the
// cell (317.7 A^3) lies 2.05 times above the line count's volume. Found in every run with the automatic Volume_max; with a
// bound of twice that volume (310 A^3), below the cell, in 3 of 10.
TEST_F(PowderPatterns, LeadSulfateLinesWithoutTheLowOrdersFindTheCell) {
  const double lines[][2] = {
      {3.339300, 0.005090}, {3.226017, 0.004769}, {3.014225, 0.004103}, {2.766338, 0.003420}, {2.699139, 0.003246},
      {2.412220, 0.002544}, {2.357368, 0.002425}, {2.278962, 0.002246}, {2.238845, 0.002160}, {2.194275, 0.002064},
      {2.164993, 0.002002}, {2.131052, 0.001934}, {2.068171, 0.001806}, {2.030803, 0.001732}, {1.972921, 0.001622},
      {1.902702, 0.001498}, {1.793189, 0.001296}, {1.740405, 0.001211}, {1.720956, 0.001174}, {1.700983, 0.001145},
      {1.610931, 0.001002}, {1.568478, 0.000929}, {1.522984, 0.000865}, {1.501069, 0.000833}};
  // Also from 34 degrees on (23 lines: 020 at 2.699 A the fourth line) and
  // from 40 (21 lines): the zones of the first lines as axes, and of a line
  // less one of them, hold the cell.
  for (const size_t first : {size_t{0}, size_t{1}, size_t{3}}) {
    SCOPED_TRACE(std::to_string(std::size(lines) - first) + " lines");
    powder_lines::Pattern pattern;
    for (size_t i = first; i < std::size(lines); ++i) {
      pattern.d.push_back(lines[i][0]);
      pattern.error.push_back(lines[i][1]);
    }
    powder_lines::LoadPattern(pattern, 3);
    ASSERT_TRUE(Prepare(true));
    EXPECT_GT(CellVolumes[1], 317.7);
    // The tops of the pattern lie low by the peaks' asymmetry: the cell comes
    // within 0.15 % of the reference refinement's (Pnma 8.4728 5.3932 6.9535).
    for (int run = 0; run < kRuns; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      Search(run, {false, false, false});
      EXPECT_EQ(IndexingRun::Mismatch(1, {8.472792, 5.393243, 6.953462, 90, 90, 90}, 0.0015, 0.003), "");
    }
  }
}

// ---- The fit of one try ----

// From the true cell with bounds of 0.5 %, the search's fit keeps the cell on
// every list of the tables (synchrotron; the laboratory's for a third of
// them), with and without the measures: each line weighs by its own error,
// and the impurity line (5 or more errors off every reflection) does not pull
// the cell away. All lines but the impurity and at most one more (a merged
// pair off by up to 1.5 errors, plus its error) stay within three errors.
struct CellRange {
  int system, first, last;  // cells first .. last of the system's table
};

class FromTheTrueCell : public PowderPatterns, public ::testing::WithParamInterface<CellRange> {};

TEST_P(FromTheTrueCell, TheFitKeepsTheCell) {
  const int system = GetParam().system;
  for (int index = GetParam().first; index <= std::min(GetParam().last, GetParam().first + kCellsPerRange - 1); ++index)
    for (const bool laboratory : {false, true}) {
      if (laboratory && index % 3 != 0) continue;
      indexing_run::ResetForRun();
      Load(system, index, laboratory);
      ASSERT_TRUE(Prepare(true));
      for (const bool measures : {false, true}) {
        SCOPED_TRACE(std::string(CellOf(system, index).name) + (laboratory ? " laboratory" : " synchrotron") +
                     (measures ? " measures" : ""));
        EnterCell(CellOf(system, index).cell, 0.005);
        FitFromTheRecords(measures);
        EXPECT_EQ(Mismatch(system, index), "");
        EXPECT_GE(LinesWithinThreeErrors(), DSpacingCount - 2);
      }
    }
}

INSTANTIATE_TEST_SUITE_P(PowderPatterns, FromTheTrueCell,
                         ::testing::Values(CellRange{2, 0, 5}, CellRange{2, 6, 11}, CellRange{1, 0, 11}),
                         [](const ::testing::TestParamInfo<CellRange>& info) {
                           return std::string(info.param.system == 2 ? "monoclinic" : "triclinic") +
                                  std::to_string(info.param.first + 1) + "to" + std::to_string(info.param.last + 1);
                         });

// ---- The figure of the lines ----

// A cell twice too large (a doubled) whose extra reflections also explain
// the impurity line (put at its reflection 1/2 1 0 of the true cell) explains
// every line; the true cell all but that one. The lines still speak for the
// true cell: each of them is met by chance twice as readily by the larger.
// (The bounds keep each fit at its own cell.)
TEST_F(PowderPatterns, ASupercellThatAlsoExplainsTheImpurityLineScoresLower) {
  const KnownCell& k = CellOf(1, 0);
  powder_lines::Pattern pattern = PatternOf(1, 0, false);
  cell_test::Cell super = k.cell;
  super.a *= 2;
  const double extra = cell_test::ReferenceD(super, 1, 1, 0);
  for (size_t i = 0; i < pattern.d.size(); ++i)
    if (pattern.d[i] == pattern.impurity) pattern.d[i] = extra;
  ASSERT_GT(extra, pattern.d.back());
  ASSERT_LT(extra, pattern.d.front());
  powder_lines::LoadPattern(pattern, 1);
  ASSERT_TRUE(Prepare(true));
  EnterCell(super, 0.01);
  FitFromTheRecords(false);
  EXPECT_EQ(LinesWithinThreeErrors(), DSpacingCount);
  const double superFigure = IndexFitObj->BestLinesFigure();
  EnterCell(k.cell, 0.01);
  FitFromTheRecords(false);
  EXPECT_EQ(LinesWithinThreeErrors(), DSpacingCount - 1);
  EXPECT_GT(IndexFitObj->BestLinesFigure(), superFigure);
}

// The orthorhombic Test set: the cell of half the a edge (3.49, 9.18, 6.50)
// leaves two of the twelve lines more than three errors off and fits the
// others no closer; the lines speak for the true cell.
TEST_F(PowderPatterns, ASubCellThatExplainsFewerLinesScoresLower) {
  indexing_run::LoadTestSet(builtin_sets::KnownCellSets()[1]);
  ASSERT_TRUE(Prepare(true));
  EnterCell({3.49, 9.18, 6.50, 90, 90, 90}, 0.01);
  FitFromTheRecords(false);
  EXPECT_LE(LinesWithinThreeErrors(), 10);
  const double subFigure = IndexFitObj->BestLinesFigure();
  EnterCell({6.98, 9.18, 6.50, 90, 90, 90}, 0.01);
  FitFromTheRecords(false);
  EXPECT_EQ(LinesWithinThreeErrors(), 12);
  EXPECT_GT(IndexFitObj->BestLinesFigure(), subFigure);
}

// ---- Bounds ----

// Bounds the user gives hold for every start: with b held within 0.2 % of
// 21.415 A and random trials, no try starts (and the search does not end)
// with b outside them, though random starts are sized between the volumes a
// cell of the lines can have.
TEST_F(PowderPatterns, TheUsersBoundsHoldForEveryStart) {
  struct Watched : indexing_run::EngineAsCreated {
    void Model(double& Y, double& W, double& F, int N, int phase) override {
      if (N == 1 && Iterations == 0) {
        lowest = std::min(lowest, Params[2].Value);
        highest = std::max(highest, Params[2].Value);
      }
      TAULSM::Model(Y, W, F, N, phase);
    }
    double lowest = 1e300, highest = 0;
  };
  const KnownCell& k = CellOf(2, 11);
  Load(2, 11, false);
  IndexFitObj = std::make_unique<Watched>();
  ASSERT_TRUE(Prepare(true));
  ParamArray[2].Value = k.cell.b;
  ParamArray[2].Lower = k.cell.b * 0.998;
  ParamArray[2].Upper = k.cell.b * 1.002;
  Search(0, {true, false, false, 30});
  const Watched& w = static_cast<const Watched&>(*IndexFitObj);
  EXPECT_GE(w.lowest, k.cell.b * 0.998 - 1e-9);
  EXPECT_LE(w.highest, k.cell.b * 1.002 + 1e-9);
  EXPECT_GE(IndexFitObj->Params[2].Value, k.cell.b * 0.998 - 1e-9);
  EXPECT_LE(IndexFitObj->Params[2].Value, k.cell.b * 1.002 + 1e-9);
}

}  // namespace
