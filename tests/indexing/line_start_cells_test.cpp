// Start cells built from the lines: from the lines of a known triclinic cell
// (d from the inverse metric tensor, not from the search's formulas; lines
// closer than 0.3 % merged, each off by a relative 1e-4) the best start is
// that cell's lattice, in a setting within the automatic bounds, explaining
// every line; nothing above Volume_max, nothing from too few lines, and the
// lines kept out of the assignment take no part.
#include "indexing/line_start_cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "builtin_test_sets.h"
#include "cell_search_support.h"
#include "powder_lines.h"
#include "reduced_cell.h"

namespace {

using cell_test::Cell;
using cell_test::kDeg;

struct Lines {
  std::vector<double> d, error;
};

Lines LinesOf(const Cell& cell, int count) {
  std::vector<double> all;
  for (int h = -5; h <= 5; ++h)
    for (int k = -5; k <= 5; ++k)
      for (int l = -5; l <= 5; ++l)
        if (h || k || l) all.push_back(cell_test::ReferenceD(cell, h, k, l));
  std::sort(all.rbegin(), all.rend());
  Lines lines;
  double sign = 1, last = 1e300;
  for (double d : all) {
    if (last - d <= 0.003 * d) continue;
    last = d;
    lines.d.push_back(d * (1 + 1e-4 * sign));
    lines.error.push_back(1e-4 * d);
    sign = -sign;
    if (static_cast<int>(lines.d.size()) == count) break;
  }
  return lines;
}

double VolumeOf(const Cell& c) {
  const double ca = std::cos(c.alpha / kDeg), cb = std::cos(c.beta / kDeg), cg = std::cos(c.gamma / kDeg);
  return c.a * c.b * c.c * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
}

// The automatic bounds of a triclinic phase: edges 2 .. 2 (d_1 + 0.25),
// alpha and beta 90 .. 135, gamma 75 .. 115 degrees (as cosines).
struct Bounds {
  double lower[6], upper[6];
};
Bounds AutomaticBounds(const Lines& lines) {
  const double top = 2 * (*std::max_element(lines.d.begin(), lines.d.end()) + 0.25);
  return {{2, 2, 2, std::cos(135 / kDeg), std::cos(135 / kDeg), std::cos(115 / kDeg)},
          {top, top, top, 0, 0, std::cos(75 / kDeg)}};
}

LineStartCells Find(const Lines& lines, double volumeMax, const Bounds& b) {
  LineStartCells starts;
  FindLineStartCells(lines.d.data(), lines.error.data(), static_cast<int>(lines.d.size()), 0.001, volumeMax, b.lower,
                     b.upper, starts);
  return starts;
}

std::string Mismatch(const std::array<double, 6>& s, const Cell& t) {
  auto deg = [](double c) { return std::acos(c) * kDeg; };
  return reduced_cell::Compare(reduced_cell::Reduce(s[0], s[1], s[2], deg(s[3]), deg(s[4]), deg(s[5])),
                               reduced_cell::Reduce(t.a, t.b, t.c, t.alpha, t.beta, t.gamma), 1e-3, 3e-3);
}

struct Case {
  const char* name;
  Cell cell;
  int lines;
};

// The first merges 100 into 0-11 (0.25 % apart in d), so that A stands 0.5 %
// off on its line; the fourth merges 100 with 011, a vector of the reduced
// reciprocal basis; the fifth is entered far from its reduced form; the last
// has an angle near 60 degrees in every reduced setting, none within the
// bounds.
const Case kCases[] = {
    {"mergedBaseLine", {5.1, 6.2, 7.3, 100, 95, 85}, 25},
    {"oblique", {6.0, 7.5, 9.0, 112, 118, 72}, 28},
    {"spread", {4.8, 7.2, 9.6, 96, 104, 88}, 30},
    {"mergedBasisVector", {4.2651, 6.1977, 4.4035, 63.1785, 108.9762, 109.394}, 20},
    {"unreduced", {5.3, 6.4, 9.0, 96, 60, 80}, 30},
    {"noReducedSettingInBounds", {4.24, 4.52, 4.47, 86.6, 61.2, 64.0}, 28},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EachCell : public ::testing::TestWithParam<Case> {};

TEST_P(EachCell, BestStartIsTheCellWithinTheBounds) {
  const Case& c = GetParam();
  const Lines lines = LinesOf(c.cell, c.lines);
  const Bounds b = AutomaticBounds(lines);
  const LineStartCells starts = Find(lines, 1.5 * VolumeOf(c.cell), b);
  ASSERT_GE(starts.count, 1);
  EXPECT_EQ(Mismatch(starts.cell[0], c.cell), "");
  EXPECT_EQ(starts.linesExplained[0], c.lines);
  for (int s = 0; s < starts.count; ++s)
    for (int i = 0; i < 6; ++i) {
      EXPECT_GE(starts.cell[s][i], b.lower[i] - 1e-12) << "start " << s << " record " << i;
      EXPECT_LE(starts.cell[s][i], b.upper[i] + 1e-12) << "start " << s << " record " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(LineStartCells, EachCell, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(LineStartCells, NoStartAboveVolumeMaxNorFromTooFewLines) {
  const Cell& cell = kCases[0].cell;
  const Lines lines = LinesOf(cell, 25);
  const Bounds b = AutomaticBounds(lines);
  // Volume_max below the true volume: the cell is not among the starts.
  const double vMax = 0.9 * VolumeOf(cell);
  const LineStartCells below = Find(lines, vMax, b);
  for (int s = 0; s < below.count; ++s) {
    const auto& x = below.cell[s];
    const Cell found{x[0], x[1], x[2], std::acos(x[3]) * kDeg, std::acos(x[4]) * kDeg, std::acos(x[5]) * kDeg};
    EXPECT_LE(VolumeOf(found), vMax * (1 + 1e-9)) << "start " << s;
    EXPECT_NE(Mismatch(x, cell), "") << "start " << s;
  }
  // Seven lines cannot test six terms.
  Lines seven = lines;
  seven.d.resize(7);
  seven.error.resize(7);
  EXPECT_EQ(Find(seven, 1.5 * VolumeOf(cell), b).count, 0);
}

TEST(LineStartCells, LinesKeptOutOfTheAssignmentTakeNoPart) {
  const Cell& cell = kCases[0].cell;
  Lines lines = LinesOf(cell, 25);
  const Bounds b = AutomaticBounds(lines);
  const LineStartCells plain = Find(lines, 1.5 * VolumeOf(cell), b);
  // A line of negative d among them, as the list keeps a line out.
  lines.d.insert(lines.d.begin() + 3, -2.345);
  lines.error.insert(lines.error.begin() + 3, 0.001);
  const LineStartCells withOut = Find(lines, 1.5 * VolumeOf(cell), b);
  ASSERT_EQ(withOut.count, plain.count);
  for (int s = 0; s < plain.count; ++s)
    for (int i = 0; i < 6; ++i) EXPECT_EQ(withOut.cell[s][i], plain.cell[s][i]);
}

// Monoclinic and orthorhombic lists: the cells are found in the system's own
// setting (monoclinic: alpha = gamma = 90, beta obtuse), among them the
// list's own lattice. The monoclinic lists (powder_lines.h) each hide the
// cell another way: a long a with 020 missing (b only from 110 less 100), a
// long b whose first lines are all 0kl, a long c whose first ten lines are
// all h0l, the first line (100) missing. The orthorhombic Test set shows
// neither 100 nor 010 (only 400 and 040's neighbours): its cell of half the
// a edge explains 11 lines of 12, and the cell of twice that edge is found by
// refining it doubled.
struct SystemCase {
  const char* name;
  int system;
  Cell cell;
  std::vector<double> d, error;
};

std::vector<SystemCase> SystemCases() {
  std::vector<SystemCase> cases;
  for (const int index : {1, 5, 7, 9}) {
    const powder_lines::KnownCell& k = powder_lines::MonoclinicCells()[static_cast<size_t>(index)];
    const bool laboratory = index == 5 || index == 9;
    const powder_lines::Pattern p = powder_lines::MakePattern(
        k.cell, k.absences, laboratory ? powder_lines::kLaboratory : powder_lines::kSynchrotron, k.lines,
        1000 + static_cast<std::uint64_t>(index) + (laboratory ? 100 : 0));
    cases.push_back({k.name, 2, k.cell, p.d, p.error});
  }
  const builtin_sets::TestSet o = builtin_sets::KnownCellSets()[1];
  cases.push_back({"orthorhombicSet", 3, {6.98, 9.18, 6.50, 90, 90, 90}, o.d, o.errors});
  return cases;
}

void PrintTo(const SystemCase& c, std::ostream* os) { *os << c.name; }

class EachSystemCase : public ::testing::TestWithParam<SystemCase> {};

TEST_P(EachSystemCase, TheCellIsAmongTheStartsInTheSystemsSetting) {
  const SystemCase& c = GetParam();
  const double top = 4 * (*std::max_element(c.d.begin(), c.d.end()) + 0.25);
  const double lower[6] = {2, 2, 2, 0, c.system == 2 ? std::cos(135 / kDeg) : 0.0, 0};
  const double upper[6] = {top, top, top, 0, 0, 0};
  LineStartCells starts;
  FindLineStartCells(c.d.data(), c.error.data(), static_cast<int>(c.d.size()), 0.001, 3 * VolumeOf(c.cell), lower,
                     upper, starts, c.system);
  ASSERT_GE(starts.count, 1);
  int found = -1;
  for (int s = 0; s < starts.count; ++s) {
    EXPECT_EQ(starts.cell[s][3], 0) << "start " << s;
    EXPECT_EQ(starts.cell[s][5], 0) << "start " << s;
    EXPECT_LE(starts.cell[s][4], 0) << "start " << s;
    if (c.system == 3) {
      EXPECT_EQ(starts.cell[s][4], 0) << "start " << s;
    }
    if (found < 0 && reduced_cell::Compare(reduced_cell::Reduce(starts.cell[s][0], starts.cell[s][1], starts.cell[s][2], 90,
                                                                 std::acos(starts.cell[s][4]) * kDeg, 90),
                                           reduced_cell::Reduce(c.cell.a, c.cell.b, c.cell.c, c.cell.alpha, c.cell.beta,
                                                                c.cell.gamma),
                                           0.01, 0.02)
                         .empty())
      found = s;
  }
  EXPECT_GE(found, 0);
}

INSTANTIATE_TEST_SUITE_P(LineStartCells, EachSystemCase, ::testing::ValuesIn(SystemCases()),
                         [](const ::testing::TestParamInfo<SystemCase>& info) { return std::string(info.param.name); });

}  // namespace
