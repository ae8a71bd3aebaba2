// Lines worked out from known cells of five crystal systems (d from the metric
// tensor, off by relative errors of 1e-4, with one impurity line that belongs
// to no reflection) index to their cells with Volume_max 1.5 times the true
// volume, the volume restriction and the measures against bad reflections.
// The tetragonal, hexagonal and orthorhombic cells are found from the
// automatic start cells; the monoclinic and triclinic ones within bounds of
// 5 % on the edges and 5 degrees on the angles (from the automatic bounds the
// search finds them only now and then).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cell_search_support.h"
#include "indexing_run_support.h"

namespace {

using indexing_run::KnownCell;

struct SystemCase {
  const char* name;
  int system;
  KnownCell cell;
  int lines;
  bool random;  // random trials (else the default grid of the system)
  double box;   // > 0: edges searched within this fraction of the true ones, angles within 5 degrees
};

class SyntheticCells : public indexing_run::IndexingRun {
 protected:
  // The `count` largest distinct d of the primitive cell, each off by a
  // relative 1e-4 (alternating sign), and one impurity line in the widest gap
  // of the list's upper half, assigned to no reflection.
  static double Load(const SystemCase& c, double* impurity = nullptr) {
    const cell_test::Cell cell{c.cell.a, c.cell.b, c.cell.c, c.cell.alpha, c.cell.beta, c.cell.gamma};
    std::vector<double> ds;
    for (int h = -6; h <= 6; ++h)
      for (int k = -6; k <= 6; ++k)
        for (int l = -6; l <= 6; ++l)
          if (h || k || l) ds.push_back(cell_test::ReferenceD(cell, h, k, l));
    std::sort(ds.rbegin(), ds.rend());
    std::vector<double> lines;
    for (double d : ds)
      if (lines.empty() || lines.back() - d > 0.003 * d) lines.push_back(d);
    lines.resize(static_cast<size_t>(c.lines));
    size_t gap = 1;
    for (size_t i = 1; i < lines.size() / 2; ++i)
      if (lines[i - 1] - lines[i] > lines[gap - 1] - lines[gap]) gap = i;
    const double bad = 0.5 * (lines[gap - 1] + lines[gap]);
    if (impurity) *impurity = bad;
    NPhases = 1;
    Phases[1].CrystalSystem = c.system;
    Phases[1].LatticeType = 0;
    const double a = c.cell.a, b = c.cell.b, cc = c.cell.c;
    const double ca = std::cos(c.cell.alpha / cell_test::kDeg), cb = std::cos(c.cell.beta / cell_test::kDeg),
                 cg = std::cos(c.cell.gamma / cell_test::kDeg);
    const double volume = a * b * cc * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
    CellVolumes[1] = 1.5 * volume;
    DSpacingCount = 0;
    double sign = 1;
    for (double d : lines) {
      DSPREC& line = DSpacings[++DSpacingCount];
      line = DSPREC{};
      line.D = d * (1 + 1e-4 * sign);
      line.Error = 1e-4 * d;
      sign = -sign;
    }
    DSPREC& line = DSpacings[++DSpacingCount];
    line = DSPREC{};
    line.D = bad;
    line.Error = 1e-4 * bad;
    CalcMarkedDSpacings();
    return volume;
  }
};

const SystemCase kCases[] = {
    {"tetragonal", 4, {4.05, 4.05, 6.30, 90, 90, 90}, 12, false, 0},
    {"hexagonal", 6, {3.21, 3.21, 5.21, 90, 90, 120}, 12, false, 0},
    {"orthorhombic", 3, {5.1, 6.7, 8.3, 90, 90, 90}, 16, false, 0},
    {"monoclinic", 2, {5.4, 6.2, 7.3, 90, 104, 90}, 20, true, 0.05},
    {"triclinic", 1, {5.1, 6.2, 7.3, 100, 95, 85}, 25, true, 0.05},
};

// Under a sanitizer the random trials are cut to a quarter (the single run
// still finds the cell); the Release run makes them all.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kTrialsDivisor = 4;
#else
constexpr int kTrialsDivisor = 1;
#endif

class EachSystem : public SyntheticCells, public ::testing::WithParamInterface<SystemCase> {};

TEST_P(EachSystem, IndexesToItsCellDespiteAnImpurityLine) {
  const SystemCase& c = GetParam();
  double impurity = 0;
  Load(c, &impurity);
  ASSERT_TRUE(Prepare()) << (messages.texts.empty() ? "" : messages.texts.back());
  if (c.box > 0) {
    const double edges[] = {c.cell.a, c.cell.b, c.cell.c};
    for (int i = 1; i <= 3; ++i) {
      PARREC& r = ParamArray[i];
      r.Lower = (1 - c.box) * edges[i - 1];
      r.Upper = (1 + c.box) * edges[i - 1];
      r.Value = r.Lower;
    }
    // Free angles within 5 degrees (a cosine bound per side).
    const double angles[] = {c.cell.alpha, c.cell.beta, c.cell.gamma};
    for (int i = 4; i <= 6; ++i) {
      PARREC& r = ParamArray[i];
      if (r.Lower == r.Upper) continue;
      r.Lower = std::cos((angles[i - 4] + 5) / cell_test::kDeg);
      r.Upper = std::cos((angles[i - 4] - 5) / cell_test::kDeg);
      r.Value = r.Lower;
    }
  }
  Search(0, {c.random, true, true, kTrialsDivisor});
  const std::string why = Mismatch(1, c.cell, 0.001, 0.003);
  EXPECT_TRUE(why.empty()) << why << "  dev " << IndexFitObj->BestMeanDeviation;
  // Every true line sits on its reflection; the impurity line stays off.
  for (int i = 1; i <= DSpacingCount; ++i) {
    const DSPREC& line = DSpacings[i];
    if (line.D == impurity)
      EXPECT_GT(std::fabs(line.DCalc - line.D), 10e-4 * line.D) << "impurity line";
    else
      EXPECT_NEAR(line.DCalc, line.D, 3e-4 * line.D) << "line " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(SyntheticCells, EachSystem, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SystemCase>& info) { return std::string(info.param.name); });

// Without the measures the impurity line (in the gap between 6.30 and 4.05 A,
// over 1 A from any reflection) weighs in the mean deviation as much as all
// the others together, and a wrong cell that has a reflection near it wins.
TEST_F(SyntheticCells, WithoutTheMeasuresTheImpurityLinePullsTheSearchOff) {
  Load(kCases[0]);
  ASSERT_TRUE(Prepare());
  Search(0, {false, false, true});
  EXPECT_FALSE(Mismatch(1, kCases[0].cell, 0.001, 0.003).empty());
}

// From the true cell, the impurity line (0.04 A or more from any reflection)
// would pull the fit when it weighs as much as the others; down-weighted, it
// leaves the edges within a few 1e-4 of the truth.
TEST_F(SyntheticCells, AnImpurityLineNoLongerPullsTheFitOffTheCell) {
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
  EXPECT_LT(offBy[1], 2e-4);
  EXPECT_GT(offBy[0], 3 * offBy[1]);
}

}  // namespace
