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

#include "cell_search_support.h"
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

}  // namespace
