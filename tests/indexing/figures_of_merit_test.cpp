// The lines a cell explains within three errors and de Wolff's M20, against
// values worked out by hand.
#include "indexing/figures_of_merit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/crystal_records.h"
#include "crystal/hkl_sets.h"
#include "indexing/cell_search.h"

namespace {

// Cubic P, a = 4: Q = N/16 for every N = h^2 + k^2 + l^2 (7, 15, 23 have none).
std::vector<double> CubicQ() {
  std::set<int> n;
  for (int h = 0; h <= 6; ++h)
    for (int k = 0; k <= 6; ++k)
      for (int l = 0; l <= 6; ++l)
        if (h + k + l > 0) n.insert(h * h + k * k + l * l);
  std::vector<double> q;
  for (int v : n) q.push_back(v / 16.0);
  return q;
}

// The first sums N of the cubic list: 1 2 3 4 5 6 8 9 10 11 12 13 14 16 17 18 19 20 21 22.
std::vector<int> FirstSums(int count) {
  std::vector<int> out;
  for (double q : CubicQ())
    if (static_cast<int>(out.size()) < count) out.push_back(static_cast<int>(std::lround(q * 16)));
  return out;
}

struct Line {
  double q;      // observed 1/d^2
  double error;  // angstrom
};

// Line i (1-based) at Q = N/16 -+ 1e-4, minus for odd i, plus for even i; 0.002 A errors.
std::vector<Line> Offset(const std::vector<int>& sums) {
  std::vector<Line> out;
  for (size_t i = 0; i < sums.size(); ++i) out.push_back({sums[i] / 16.0 + (i % 2 == 1 ? 1e-4 : -1e-4), 0.002});
  return out;
}

std::vector<DSPREC> Records(const std::vector<Line>& lines) {
  std::vector<DSPREC> out;
  for (const Line& l : lines) {
    DSPREC r;
    r.D = 1 / std::sqrt(l.q);
    r.Error = l.error;
    out.push_back(r);
  }
  return out;
}

struct Case {
  std::string name;
  std::vector<Line> lines;
  int counted, indexed, mLines, mReflections, mUnindexed;
  double m;
  std::vector<int> unexplained;  // 0-based
};

TEST(FiguresOfMerit, CubicListsWorkedOutByHand) {
  std::vector<Case> cases;
  // Twenty lines, each 1e-4 off in Q: <eps> = 1e-4; Q20 = 22/16 + 1e-4 =
  // 1.3751 (line 20 lies above its reflection); N20 = 20 distinct Q up to it.
  // M20 = 1.3751 / (2 * 1e-4 * 20) = 343.775. Within three errors: a line 1e-4
  // off in Q is at most d^3/2 * 1e-4 = 0.0032 A off in d (d = 4), below 0.006.
  cases.push_back({"twenty", Offset(FirstSums(20)), 20, 20, 20, 20, 0, 343.775, {}});
  // An impurity line at Q = 7/16 (no h^2 + k^2 + l^2 = 7) after the sixth
  // line, 1/16 from both neighbours (d 1.51186 against 1.63299 and 1.41421:
  // left), and 21 lines in all. The first 20 are N = 1..6, the impurity, 8..14,
  // 16..21: Q20 = 21/16 + 1e-4 = 1.3126; the impurity stays out of <eps>, which
  // is 1e-4 over the other 19; N20 = 19; M20 = 1.3126 / (2 * 1e-4 * 19) =
  // 345.421053. The lines indexed count all 21: 20.
  {
    std::vector<int> sums = FirstSums(21);
    sums.insert(sums.begin() + 6, 7);
    sums.pop_back();
    std::vector<Line> lines = Offset(sums);
    lines[6].q = 7 / 16.0;
    cases.push_back({"impurity", lines, 21, 20, 20, 19, 1, 345.4210526316, {6}});
  }
  // Eight lines, fewer than 20: M_8 over all of them. Q8 = 9/16 + 1e-4 =
  // 0.5626, N8 = 8 (1 2 3 4 5 6 8 9); M8 = 0.5626 / (2 * 1e-4 * 8) = 351.625.
  cases.push_back({"eight", Offset(FirstSums(8)), 8, 8, 8, 8, 0, 351.625, {}});
  // The first line without an error of its own takes the assumed 1e-4 A: its
  // 0.0032 A is beyond 3e-4, it is left. The other seven keep <eps> at 1e-4:
  // M does not change.
  {
    std::vector<Line> lines = Offset(FirstSums(8));
    lines[0].error = 0;
    cases.push_back({"assumed error", lines, 8, 7, 8, 8, 1, 351.625, {0}});
  }

  const std::vector<double> q = CubicQ();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<DSPREC> records = Records(c.lines);
    bool left[64] = {};
    const LineFigures f = MeasureLines(records.data(), static_cast<int>(records.size()), 1e-4, q.data(),
                                       static_cast<int>(q.size()), 0, left);
    EXPECT_EQ(f.Lines, c.counted);
    EXPECT_EQ(f.Indexed, c.indexed);
    EXPECT_EQ(f.MLines, c.mLines);
    EXPECT_EQ(f.MReflections, c.mReflections);
    EXPECT_EQ(f.MUnindexed, c.mUnindexed);
    EXPECT_NEAR(f.M, c.m, 1e-6 * c.m);
    std::vector<int> unexplained;
    for (size_t i = 0; i < records.size(); ++i)
      if (left[i]) unexplained.push_back(static_cast<int>(i));
    EXPECT_EQ(unexplained, c.unexplained);
  }
}

TEST(FiguresOfMerit, EdgesOfTheLists) {
  const std::vector<double> q = CubicQ();
  std::vector<DSPREC> records = Records(Offset(FirstSums(4)));
  // A line out of the list (d <= 0) and one of another phase do not count.
  records[1].D = -records[1].D;
  records[3].Phase = 2;
  LineFigures f = MeasureLines(records.data(), 4, 1e-4, q.data(), static_cast<int>(q.size()), 0);
  EXPECT_EQ(f.Lines, 3);
  f = MeasureLines(records.data(), 4, 1e-4, q.data(), static_cast<int>(q.size()), 2);
  EXPECT_EQ(f.Lines, 1);
  EXPECT_EQ(f.MLines, 1);
  // No reflections, no lines: nothing indexed and M 0, not a division by zero.
  f = MeasureLines(records.data(), 4, 1e-4, q.data(), 0, 0);
  EXPECT_EQ(f.Indexed, 0);
  EXPECT_EQ(f.M, 0);
  f = MeasureLines(records.data(), 0, 1e-4, q.data(), static_cast<int>(q.size()), 0);
  EXPECT_EQ(f.Lines, 0);
  EXPECT_EQ(f.M, 0);
  // An exact list: the figure is finite and huge.
  std::vector<DSPREC> exact = Records({{1 / 16.0, 0.001}, {2 / 16.0, 0.001}});
  f = MeasureLines(exact.data(), 2, 1e-4, q.data(), static_cast<int>(q.size()), 0);
  EXPECT_TRUE(std::isfinite(f.M));
  EXPECT_GT(f.M, 1e10);
  // SortedQ drops reflections without a d and sorts by Q.
  double d[] = {1.0, 0.0, 2.0, -1.0, 0.5};
  EXPECT_EQ(SortedQ(d, 5, d), 3);
  EXPECT_EQ(d[0], 0.25);
  EXPECT_EQ(d[1], 1.0);
  EXPECT_EQ(d[2], 4.0);
}

// Alpha iron (body-centred cubic, a = 2.8665 A) as a textbook list: 110 200 211
// 220 310 222 321 read to 1e-4 A with 0.0005 A errors. Worked out apart from
// the program: Q_obs = 1/d^2, Q_calc = N/a^2 for the N the centring allows
// (I: N even: 2 4 6 8 10 12 14), each line against its nearest.
//   Q7 = 1/0.7662^2 = 1.703396; the seventh line lies 1e-4 A above 321, so
//   N7 counts Q_calc <= Q7: N = 2..12, six of them.
//   <eps> = 3.573835e-4; M7 = 1.703396 / (2 * 3.573835e-4 * 6) = 397.1915.
// As a primitive cell the odd N join (1 2 3 4 5 6 8 9 10 11 12 13 up to Q7,
// twelve), every line keeps its nearest: M7 = 198.5958, half of it.
TEST(FiguresOfMerit, TextbookIronWithTheProgramsCentring) {
  ResetCellSearchState();
  ResetCrystalRecords();
  NPhases = 1;
  LATTICE& ph = Phases[1];
  ph.A = ph.B = ph.C = 2.8665;
  ph.Alpha = ph.Beta = ph.Gamma = 90;
  ph.CrystalSystem = 5;
  HMax[1] = KMax[1] = LMax[1] = 4;
  HMin[1] = KMin[1] = 0;
  const double observed[] = {2.0272, 1.4330, 1.1705, 1.0132, 0.9066, 0.8273, 0.7662};
  DSpacingCount = 7;
  for (int i = 1; i <= 7; ++i) {
    DSpacings[i] = DSPREC{};
    DSpacings[i].D = observed[i - 1];
    DSpacings[i].Error = 0.0005;
    DSpacings[i].Phase = 1;
  }
  ExpError = 0.0005;
  struct {
    int lattice;  // index into "PABCFIR"
    int reflections;
    double m;
  } const cases[] = {{5, 6, 397.1915181411}, {0, 12, 198.5957590706}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lattice);
    ph.LatticeType = c.lattice;
    GenerateHklSets(0);
    RecalcHklDSpacings();
    std::vector<int> left{99};
    const LineFigures f = CellLineFigures(1, &left);
    EXPECT_EQ(f.Indexed, 7);
    EXPECT_EQ(f.MLines, 7);
    EXPECT_EQ(f.MReflections, c.reflections);
    EXPECT_NEAR(f.M, c.m, 1e-6 * c.m);
    EXPECT_TRUE(left.empty());
    EXPECT_TRUE(FiguresTrustworthy(f));
    // All phases together is the same with one phase.
    EXPECT_NEAR(CellLineFigures(0).M, c.m, 1e-6 * c.m);
  }
  // A line no reflection is near (between 110 and 200) is named by its number.
  DSpacings[2].D = 1.7;
  std::vector<int> left;
  const LineFigures f = CellLineFigures(0, &left);
  EXPECT_EQ(f.Indexed, 6);
  EXPECT_EQ(left, std::vector<int>{2});
  ResetCrystalRecords();
  ResetCellSearchState();
}

// A realistic monoclinic list (P2_1/c, a 7.12, b 5.23, c 6.45 A, beta 103.5;
// synchrotron 2theta errors of 0.003 degrees at 0.41 A; the first 30 lines, two
// of them missing, and one impurity line), worked out here from the cell's own
// formula. The impurity sits where the cell with b doubled has its 1 1 0, so
// that cell explains every line, as the supercells a search ends on do.
struct MonoclinicList {
  static constexpr double a = 7.12, b = 5.23, c = 6.45, beta = 103.5, lambda = 0.41, sigma2Theta = 0.003;
  static double D(double h, double k, double l) {
    const double cb = std::cos(beta * kDeg), s2 = 1 - cb * cb;
    return 1 / std::sqrt(h * h / (a * a * s2) + k * k / (b * b) + l * l / (c * c * s2) - 2 * h * l * cb / (a * c * s2));
  }
  static constexpr double kDeg = 3.14159265358979323846 / 180;
  // Line d at 2theta off by `shift` errors, with the error of its d.
  static void Put(int i, double d, double shift) {
    const double twoTheta = 2 * std::asin(lambda / (2 * d)) + shift * sigma2Theta * kDeg;
    DSPREC& r = DSpacings[i];
    r = DSPREC{};
    r.D = lambda / (2 * std::sin(twoTheta / 2));
    r.Error = r.D / std::tan(twoTheta / 2) * sigma2Theta * kDeg / 2;  // d cot(theta) sigma_theta
  }
  static void Load() {
    std::vector<double> ds;
    for (int h = -8; h <= 8; ++h)
      for (int k = 0; k <= 8; ++k)
        for (int l = -8; l <= 8; ++l) {
          if ((h == 0 && k == 0 && l == 0) || (k == 0 && l % 2 != 0) || (h == 0 && l == 0 && k % 2 != 0)) continue;
          ds.push_back(D(h, k, l));
        }
    std::sort(ds.rbegin(), ds.rend());
    std::vector<double> lines;
    for (double d : ds)
      if (lines.empty() || lines.back() - d > 1e-6 * d) lines.push_back(d);
    lines.resize(30);
    lines.erase(lines.begin() + 11);  // two lines too weak to be seen
    lines.erase(lines.begin() + 4);
    lines.push_back(D(1, 0.5, 0));    // the impurity
    std::sort(lines.rbegin(), lines.rend());
    const double shifts[] = {0.6, -0.9, 0.3, -0.4, 1.1, -0.2, 0.8, -1.0, 0.1, -0.7};
    DSpacingCount = static_cast<int>(lines.size());
    for (int i = 1; i <= DSpacingCount; ++i) Put(i, lines[static_cast<size_t>(i - 1)], shifts[i % 10]);
    ExpError = DSpacings[10].Error;
  }
};

TEST(FiguresOfMerit, WrongCellsScoreBelowTheTrueCell) {
  ResetCellSearchState();
  ResetCrystalRecords();
  MonoclinicList::Load();
  NPhases = 1;
  LATTICE& ph = Phases[1];
  ph.CrystalSystem = 2;
  HMax[1] = KMax[1] = LMax[1] = 10;
  HMin[1] = -10;
  KMin[1] = 0;
  GenerateHklSets(0);
  struct Cell {
    const char* name;
    double a, b, c, beta;
  };
  auto figures = [&](const Cell& cell) {
    ph.A = cell.a;
    ph.B = cell.b;
    ph.C = cell.c;
    ph.Alpha = ph.Gamma = 90;
    ph.Beta = cell.beta;
    RecalcHklDSpacings();
    return CellLineFigures(0);
  };
  const LineFigures truth = figures({"true", 7.12, 5.23, 6.45, 103.5});
  // The true cell leaves the impurity alone and scores high.
  EXPECT_EQ(truth.Lines, 29);
  EXPECT_EQ(truth.Indexed, 28);
  EXPECT_GT(truth.M, 30);
  EXPECT_TRUE(FiguresTrustworthy(truth));
  // Doubled edges: with twice the reflections the figure falls, whether the
  // cell meets the impurity (b doubled explains every line, one more than the
  // true cell) or not. A halved edge, and the cell of the first three lines
  // where a search that never left its start ends, index fewer lines and are
  // doubtful (on the few lines they index their M20 may be high).
  const struct {
    Cell cell;
    int indexed;  // -1: fewer than 20
  } wrong[] = {{{"b doubled", 7.12, 10.46, 6.45, 103.5}, 29},
               {{"a doubled", 14.24, 5.23, 6.45, 103.5}, 28},
               {{"a halved", 3.56, 5.23, 6.45, 103.5}, -1},
               {{"first lines", DSpacings[1].D, DSpacings[2].D, DSpacings[3].D, 90}, -1}};
  for (const auto& w : wrong) {
    SCOPED_TRACE(w.cell.name);
    const LineFigures f = figures(w.cell);
    if (w.indexed > 0) {
      EXPECT_EQ(f.Indexed, w.indexed);
      EXPECT_LT(f.M, 0.7 * truth.M);
      EXPECT_TRUE(FiguresTrustworthy(f));
    } else {
      EXPECT_LT(f.Indexed, 20);
      EXPECT_GT(f.MUnindexed, 2);
      EXPECT_FALSE(FiguresTrustworthy(f));
    }
  }
  ResetCrystalRecords();
  ResetCellSearchState();
}

}  // namespace

