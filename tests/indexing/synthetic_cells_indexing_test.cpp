// Lines worked out by the program's own cell code from known cells of every
// crystal system (monoclinic also with c as its unique axis, worked out as a
// general cell; off by relative errors of 1e-4, with one impurity line that
// belongs to no reflection) index to their cells with Volume_max 1.5 times the true
// volume, the volume restriction and the measures against bad reflections,
// each in three runs of the default grid from the automatic bounds and start
// cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cell_search_support.h"
#include "indexing_run_support.h"
#include "synthetic_lines.h"

namespace {

using indexing_run::KnownCell;

struct SystemCase {
  const char* name;
  int system;
  KnownCell cell;
  int lines;
  bool screw;   // monoclinic P2_1/c: h0l with l odd and 0k0 with k odd absent
  int listSystem = 0;     // the system whose formula makes the lines; 0: `system`
};

class SyntheticCells : public indexing_run::IndexingRun {
 protected:
  // No trial but the final one, from the records as entered, against bad reflections.
  static void SearchFromTheEnteredCell() {
    TAULSM& e = *IndexFitObj;
    for (int k = 1; k <= MaxIndexPar; ++k) e.Params[k] = ParamArray[k];
    e.BestFunctional = e.BestMeanDeviation = e.BestMaxDeviation = 1e19;
    e.Control = FitControls;
    e.TriesPerBin = 0;
    e.NTrials = 0;
    BadReflectionMeasures = true;
    e.Search();
    RecalcAndAssignPeaks();
  }
  // The lines of the case's cell with their impurity line (see synthetic_lines.h).
  static double Load(const SystemCase& c, double* impurity = nullptr) {
    const synthetic_lines::Loaded loaded = synthetic_lines::LoadLines(
        {c.cell.a, c.cell.b, c.cell.c, c.cell.alpha, c.cell.beta, c.cell.gamma}, c.system, c.lines, c.screw, c.listSystem);
    if (impurity) *impurity = loaded.impurity;
    return loaded.volume;
  }
};

const SystemCase kCases[] = {
    {"cubic", 5, {4.12, 4.12, 4.12, 90, 90, 90}, 8, false},
    {"tetragonal", 4, {4.05, 4.05, 6.30, 90, 90, 90}, 12, false},
    {"hexagonal", 6, {3.21, 3.21, 5.21, 90, 90, 120}, 12, false},
    {"rhombohedral", 7, {5.05, 5.05, 5.05, 72, 72, 72}, 14, false},
    {"orthorhombic", 3, {5.1, 6.7, 8.3, 90, 90, 90}, 16, false},
    {"monoclinic", 2, {5.4, 6.2, 7.3, 90, 104, 90}, 20, false},
    {"monoclinicP21c", 2, {5.9, 7.1, 8.4, 90, 112, 90}, 24, true},
    {"triclinic", 1, {5.1, 6.2, 7.3, 100, 95, 85}, 25, false},
    {"triclinicOblique", 1, {6.0, 7.5, 9.0, 112, 118, 72}, 28, false},
    {"triclinicSpread", 1, {4.8, 7.2, 9.6, 96, 104, 88}, 30, false},
    {"triclinicUnreduced", 1, {5.3, 6.4, 9.0, 96, 60, 80}, 30, false},
    {"triclinicObtuse", 1, {5.5, 6.1, 8.2, 105, 112, 98}, 28, false},
    {"triclinicNarrow", 1, {4.24, 4.52, 4.47, 86.6, 61.2, 64.0}, 28, false},
    // The first monoclinic cell with c unique: searched with b unique.
    {"monoclinicUniqueC", 2, {5.4, 7.3, 6.2, 90, 90, 104}, 20, false, 1},
};

// Under a sanitizer one run; the Release build makes three, each from other
// generator starts.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRuns = 1;
#else
constexpr int kRuns = 3;
#endif

void PrintTo(const SystemCase& c, std::ostream* os) { *os << c.name; }

class EachSystem : public SyntheticCells, public ::testing::WithParamInterface<SystemCase> {};

TEST_P(EachSystem, IndexesToItsCellDespiteAnImpurityLine) {
  const SystemCase& c = GetParam();
  double impurity = 0;
  Load(c, &impurity);
  ASSERT_TRUE(Prepare()) << (messages.texts.empty() ? "" : messages.texts.back());
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Search(run, {false, true, true});
    const std::string why = Mismatch(1, c.cell, 0.001, 0.003);
    EXPECT_TRUE(why.empty()) << why << "  dev " << IndexFitObj->BestMeanDeviation;
    if (!why.empty()) continue;
    // Every true line sits on its reflection; the impurity line stays off.
    for (int i = 1; i <= DSpacingCount; ++i) {
      const DSPREC& line = DSpacings[i];
      if (line.D == impurity)
        EXPECT_GT(std::fabs(line.DCalc - line.D), 10e-4 * line.D) << "impurity line";
      else
        EXPECT_NEAR(line.DCalc, line.D, 3e-4 * line.D) << "line " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SyntheticCells, EachSystem, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SystemCase>& info) { return std::string(info.param.name); });

// Without the measures the impurity line (in the gap between 6.30 and 4.05 A,
// over 1 A from any reflection) weighs in the mean deviation as much as all
// the others together; the search still ends on the cell.
TEST_F(SyntheticCells, WithoutTheMeasuresTheImpurityLineDoesNotPullTheSearchOff) {
  Load(kCases[0]);
  ASSERT_TRUE(Prepare());
  Search(0, {false, false, true});
  EXPECT_TRUE(Mismatch(1, kCases[0].cell, 0.001, 0.003).empty()) << Mismatch(1, kCases[0].cell, 0.001, 0.003);
}

// From the true cell, the impurity line (0.04 A or more from any reflection)
// would pull the fit when it weighs as much as the others; down-weighted, it
// leaves the edges within a few 1e-4 of the truth, with and without the
// measures against bad reflections.
TEST_F(SyntheticCells, AnImpurityLineDoesNotPullTheFitOffTheCell) {
  const SystemCase& c = kCases[0];
  double impurity = 0;
  Load(c, &impurity);
  ASSERT_TRUE(Prepare());
  double offBy[2] = {};
  for (int measures = 0; measures <= 1; ++measures) {
    TAULSM& e = *IndexFitObj;
    for (int k = 1; k <= MaxIndexPar; ++k) e.Params[k] = ParamArray[k];
    e.Params[1].Value = e.Params[2].Value = c.cell.a;
    e.Params[3].Value = c.cell.c;
    e.BestFunctional = e.BestMeanDeviation = e.BestMaxDeviation = 1e19;
    e.Control = FitControls;
    e.Control.ConvergenceMode = 0;
    e.TriesPerBin = 0;
    e.NTrials = 0;
    BadReflectionMeasures = measures == 1;
    e.Search();
    offBy[measures] = std::max(std::fabs(e.Params[1].Value - c.cell.a) / c.cell.a,
                               std::fabs(e.Params[3].Value - c.cell.c) / c.cell.c);
  }
  EXPECT_LT(offBy[0], 2e-4);
  EXPECT_LT(offBy[1], 2e-4);
}

}  // namespace

namespace {

// A cell two or three times too large explains the lines of its sub-cell
// equally well; the search reports the sub-cell. A superstructure line (here
// the 12.6 A cell's l odd lines) keeps the large cell.
struct SuperCase {
  const char* name;
  SystemCase truth;     // the lines' own cell
  KnownCell entered;    // the cell the search starts from and fits first
};

SuperCase MonoclinicCentred() {
  // a0, c0 of the monoclinic case; entered a = a0, c = a0 + 2 c0 (beta of 104).
  const double a0 = 5.4, c0 = 7.3, beta = 104 / cell_test::kDeg;
  const double cx = a0 + 2 * c0 * std::cos(beta), cz = 2 * c0 * std::sin(beta);
  const double c = std::hypot(cx, cz);
  const double cosBeta = cx / c;
  return {"monoclinicCentred", kCases[5], {a0, 6.2, c, 90, std::acos(cosBeta) * cell_test::kDeg, 90}};
}

const SuperCase kSupers[] = {
    {"tetragonalDoubleC", kCases[1], {4.05, 4.05, 12.6, 90, 90, 90}},
    {"tetragonalCentred", kCases[1], {4.05 * std::sqrt(2.0), 4.05 * std::sqrt(2.0), 6.3, 90, 90, 90}},
    {"hexagonalTriple", kCases[2], {3.21 * std::sqrt(3.0), 3.21 * std::sqrt(3.0), 5.21, 90, 90, 120}},
    {"orthorhombicDoubleB", kCases[4], {5.1, 13.4, 8.3, 90, 90, 90}},
    {"monoclinicDoubleA", kCases[5], {10.8, 6.2, 7.3, 90, 104, 90}},
    {"monoclinicTripleB", kCases[5], {5.4, 18.6, 7.3, 90, 104, 90}},
    {"triclinicTripleC", kCases[7], {5.1, 6.2, 21.9, 100, 95, 85}},
    MonoclinicCentred(),
    {"superstructureKept", {"tetragonal12", 4, {4.05, 4.05, 12.6, 90, 90, 90}, 14, false}, {4.05, 4.05, 12.6, 90, 90, 90}},
};

void PrintTo(const SuperCase& c, std::ostream* os) { *os << c.name; }

class SuperCells : public SyntheticCells, public ::testing::WithParamInterface<SuperCase> {};

TEST_P(SuperCells, AreReportedAsTheirSubCell) {
  const SuperCase& c = GetParam();
  Load(c.truth);
  ASSERT_TRUE(Prepare());
  CellVolumes[1] = 1e4;
  const double entered[6] = {c.entered.a, c.entered.b, c.entered.c, std::cos(c.entered.alpha / cell_test::kDeg),
                             std::cos(c.entered.beta / cell_test::kDeg), std::cos(c.entered.gamma / cell_test::kDeg)};
  for (int i = 1; i <= 6; ++i) {
    PARREC& r = ParamArray[i];
    if (r.Lower == r.Upper) continue;
    r.Value = entered[i - 1];
    if (i <= 3) r.Upper = std::max(r.Upper, 2 * r.Value);
  }
  SearchFromTheEnteredCell();
  const std::string why = Mismatch(1, c.truth.cell, 0.001, 0.003);
  EXPECT_TRUE(why.empty()) << why;
}

INSTANTIATE_TEST_SUITE_P(SyntheticCells, SuperCells, ::testing::ValuesIn(kSupers),
                         [](const ::testing::TestParamInfo<SuperCase>& info) { return std::string(info.param.name); });

// One weak superstructure line among 24 of the sub-cell (and the impurity):
// the sub-cell leaves it 6 A off, yet its mean, with each line counted
// at most at three medians, comes within a tenth of the large cell's. The
// large cell explains one line more within its error and must stay.
TEST_F(SyntheticCells, OneSuperstructureLineKeepsTheLargeCell) {
  const SystemCase sub{"tetragonal24", 4, {4.05, 4.05, 6.3, 90, 90, 90}, 24, false};
  Load(sub);
  const double a = 4.05, c = 12.6;
  // 001 of the large cell: its d also sets the hkl bounds wide enough for it.
  const double d001 = c;
  const double superD = d001 * (1 + 1e-4);
  DSPREC& super = DSpacings[++DSpacingCount];
  super = DSPREC{};
  super.D = superD;
  super.Error = 1e-4 * d001;
  CalcMarkedDSpacings();
  ASSERT_TRUE(Prepare());
  CellVolumes[1] = 1e4;
  for (int i = 1; i <= 3; ++i) {
    PARREC& r = ParamArray[i];
    if (r.Lower == r.Upper) continue;
    r.Value = i == 3 ? c : a;
    r.Upper = std::max(r.Upper, 2 * r.Value);
  }
  SearchFromTheEnteredCell();
  const std::string why = Mismatch(1, {a, a, c, 90, 90, 90}, 0.001, 0.003);
  EXPECT_TRUE(why.empty()) << why;
  for (int i = 1; i <= DSpacingCount; ++i) {
    if (DSpacings[i].D == superD) {
      EXPECT_NEAR(DSpacings[i].DCalc, d001, 3e-4 * d001);
    }
  }
}

}  // namespace

namespace {

// Two cubic phases, a = 4.05 and 5.43 A, with the lines d = a / sqrt(N) of
// N = 1, 2, 3, 4, 5, 6, 8 of each (errors 0.002; Volume_max 170 keeps out the
// cell of 4.05 sqrt 2, V 188, whose reflections hold every line of 4.05): each
// phase takes its edge from the lines the other leaves, so a few random tries
// end with one phase on each cell. (Both phases on one edge, no try ended.)
TEST_F(SyntheticCells, TwoCubicPhasesTakeOneCellEach) {
  const double edges[2] = {4.05, 5.43};
  const int squares[7] = {1, 2, 3, 4, 5, 6, 8};
  int found = 0;
  for (int run = 0; run < 4; ++run) {
    indexing_run::ResetForRun();
    NPhases = 2;
    DSpacingCount = 0;
    for (int p = 1; p <= 2; ++p) {
      Phases[p].CrystalSystem = 5;
      Phases[p].LatticeType = 0;
      CellVolumes[p] = 170;
      for (int n : squares) {
        DSPREC& line = DSpacings[++DSpacingCount];
        line = DSPREC{};
        line.D = edges[p - 1] / std::sqrt(static_cast<double>(n));
        line.Error = 0.002;
      }
    }
    CalcMarkedDSpacings();
    ASSERT_TRUE(Prepare());
    Search(run, {true, false, true, 400});
    const double a1 = IndexFitObj->Params[1].Value, a2 = IndexFitObj->Params[7].Value;
    const double low = std::min(a1, a2), high = std::max(a1, a2);
    found += std::fabs(low - 4.05) < 0.002 && std::fabs(high - 5.43) < 0.002;
  }
  EXPECT_EQ(found, 4);
}

}  // namespace
