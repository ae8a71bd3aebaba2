// The lines the peak search found in a measured time-of-flight pattern of a
// mixture (examples/data/mixture-tof.txt, fluorite CaF2 Fm-3m with corundum
// and zincite): 27 tops, each with an error of 0.001 A, the (111) marked
// twice and the (200) three times. Fluorite's tops stand at a = 5.479 A (the
// reference refinement's 5.4623 and the bank's asymmetric peaks lean the
// tops to longer d). Prepared as cubic F or P with every dialog as it opens,
// the search ends on that cell in every run.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "indexing_run_support.h"

namespace {

const double kLines[] = {3.16618, 3.16310, 2.74367, 2.73978, 2.73587, 1.93844, 1.65152, 1.58136, 1.36970,
                         1.25892, 1.22623, 1.15645, 1.11862, 1.05399, 0.96923, 0.92590, 0.91326, 0.86637,
                         0.82654, 0.79146, 0.76664, 0.73197, 0.71421, 0.68465, 0.64563, 0.61214, 0.60069};
constexpr double kError = 0.001;
// The cell of the tops: a = d sqrt(h^2 + k^2 + l^2) of (111) and (200).
constexpr double kTopCell = 5.479;

// The lines within three errors of a reflection of the cubic cell a that
// the lattice allows (F: h, k, l all odd or all even), worked out from
// N = h^2 + k^2 + l^2 directly.
int LinesExplained(double a, bool faceCentred) {
  int n = 0;
  for (const double d : kLines) {
    bool met = false;
    for (int h = 0; h <= 12 && !met; ++h)
      for (int k = 0; k <= h && !met; ++k)
        for (int l = 0; l <= k && !met; ++l) {
          if (h + k + l == 0) continue;
          if (faceCentred && !((h % 2 == k % 2) && (k % 2 == l % 2))) continue;
          met = std::fabs(a / std::sqrt(h * h + k * k + l * l) - d) <= 3 * kError;
        }
    n += met;
  }
  return n;
}

class FluoriteLines : public indexing_run::IndexingRun {
 protected:
  static void Load(int latticeType, double error = kError) {
    NPhases = 1;
    Phases[1].CrystalSystem = 5;
    Phases[1].LatticeType = latticeType;
    DSpacingCount = 0;
    for (const double d : kLines) {
      DSPREC& line = DSpacings[++DSpacingCount];
      line = DSPREC{};
      line.D = d;
      line.Error = error;
    }
    CalcMarkedDSpacings();
  }
};

// The search's fit from near the cell (P, bounds of 2 %, no measures): the
// marks of (111) and (200) share their reflections and pull the cell to no
// other (taking 110, 210 or 211 one to one, they held it 0.001 A short of
// the lines, which left one more line off).
TEST_F(FluoriteLines, TheMarksOfOneLineDoNotPullTheFit) {
  Load(0);
  ASSERT_TRUE(Prepare(true));
  for (const double start : {5.46, 5.48, 5.52}) {
    SCOPED_TRACE(start);
    indexing_run::EnterCell({start, start, start, 90, 90, 90}, 0.02);
    indexing_run::FitFromTheRecords(false);
    const double a = IndexFitObj->Params[1].Value;
    EXPECT_NEAR(a, kTopCell, 0.002);
    EXPECT_GE(LinesExplained(a, false), 24);
    for (int i = 1; i <= 5; ++i) {
      const DSPREC& line = DSpacings[i];
      EXPECT_EQ(line.H * line.H + line.K * line.K + line.L * line.L, i <= 2 ? 3 : 4) << i;
    }
  }
}

// The P cell of the tops explains the first lines, its half (2.74 A) leaves
// (111) at 3.166 A, longer than any of its reflections, and every line of
// odd indices off: the lines speak for the cell, with and without the
// measures.
TEST_F(FluoriteLines, TheHalfCellScoresBelowTheCell) {
  Load(0);
  ASSERT_TRUE(Prepare(true));
  for (const bool measures : {false, true}) {
    SCOPED_TRACE(measures);
    indexing_run::EnterCell({kTopCell / 2, kTopCell / 2, kTopCell / 2, 90, 90, 90}, 0.01);
    indexing_run::FitFromTheRecords(measures);
    const double half = IndexFitObj->BestLinesFigure();
    indexing_run::EnterCell({kTopCell, kTopCell, kTopCell, 90, 90, 90}, 0.01);
    indexing_run::FitFromTheRecords(measures);
    EXPECT_GT(IndexFitObj->BestLinesFigure(), half);
  }
}

struct LatticeCase {
  const char* name;
  int latticeType;  // 0 P, 4 F
  bool measures;    // " Measures against bad reflections"
  double error = kError;
};

class EachLattice : public FluoriteLines, public ::testing::WithParamInterface<LatticeCase> {};

#if defined(__SANITIZE_ADDRESS__)
constexpr int kRuns = 2;
#else
constexpr int kRuns = 6;
#endif

TEST_P(EachLattice, EndsOnTheCellOfTheTops) {
  const bool faceCentred = GetParam().latticeType == 4;
  // The tops' cell explains all lines but the corundum line at 1.156 A (F)
  // or all but it and the few the P cell leaves; its half leaves (111) off.
  ASSERT_GE(LinesExplained(kTopCell, faceCentred), 24);
  ASSERT_LT(LinesExplained(kTopCell / 2, faceCentred), 20);
  Load(GetParam().latticeType, GetParam().error);
  ASSERT_TRUE(Prepare(true));
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Search(run, {false, GetParam().measures, false});
    EXPECT_NEAR(IndexFitObj->Params[1].Value, kTopCell, 0.004);
    if (GetParam().error == kError) {
      EXPECT_GE(LinesExplained(IndexFitObj->Params[1].Value, faceCentred), 23);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FluoriteLines, EachLattice,
                         ::testing::Values(LatticeCase{"F", 4, false}, LatticeCase{"P", 0, false},
                                           LatticeCase{"F_measures", 4, true}, LatticeCase{"P_measures", 0, true},
                                           // The errors the peak search gives these tops (0.00023-0.00045 A).
                                           LatticeCase{"F_ownErrors", 4, false, 0.0003},
                                           LatticeCase{"P_ownErrors", 0, false, 0.0003}),
                         [](const ::testing::TestParamInfo<LatticeCase>& info) { return std::string(info.param.name); });

}  // namespace
