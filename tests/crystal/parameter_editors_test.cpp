// The checks and formats behind the parameter and fit-control editors.
#include "crystal/parameter_editors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/crystal_records.h"
#include "core/least_squares.h"
#include "core/number_text.h"
#include "core/param_layout.h"

namespace {

using Cells = std::array<std::string, 7>;

TEST(ParameterEditors, FormatGridNumber) {
  EXPECT_EQ(FormatGridNumber(4, 0), "0");
  EXPECT_EQ(FormatGridNumber(4, 12.5), "12.5000");
  EXPECT_EQ(FormatGridNumber(2, -3), "-3");
  EXPECT_EQ(FormatGridNumber(1, 100000), "100000");
  // Above 100000 and below 10^-d: seven significant digits with an "E" exponent,
  // so that the open bounds read as what they are.
  EXPECT_EQ(FormatGridNumber(2, 250000), "2.5E5");
  EXPECT_EQ(FormatGridNumber(4, 0.00001), "1E-5");
  EXPECT_EQ(FormatGridNumber(5, 0.00001), "0.00001");
  EXPECT_EQ(FormatGridNumber(3, -1E15), "-1E15");
  EXPECT_EQ(FormatGridNumber(3, 1E15), "1E15");
  EXPECT_EQ(FormatGridNumber(1, 123456.78), "1.234568E5");
  // The cell reads back as the number it shows.
  for (const double x : {-1E15, 2.5E5, 1E-5, 123456.7}) {
    double back = 0;
    int ok = 0;
    StrToRealCode(FormatGridNumber(3, x), back, ok);
    EXPECT_EQ(ok, 1);
    EXPECT_DOUBLE_EQ(back, x);
  }
}

TEST(ParameterEditors, MarkersOfTheNCell) {
  struct Case { int n; double lo, v, hi; const char* cell; };
  const Case cases[] = {
      {3, 0, 1, 1, "3 *B"},   // free, on its upper bound
      {3, 0, 0, 1, "3 *B"},   // free, on its lower bound
      {3, 1, 1, 1, "3"},      // fixed
      {3, 0, 0.5, 1, "3"},    // inside
      {3, 0, 2, 1, "3 *W"},   // above upper
      {3, 2, 2, 1, "3 *W"},   // lower above upper
      {1, 0, 2, 1, "1"},      // linked: no marker
  };
  for (const Case& c : cases) {
    PARREC r;
    r.N = c.n, r.Lower = c.lo, r.Value = c.v, r.Upper = c.hi;
    EXPECT_EQ(ParamRowCells(r, 3, 2)[1], c.cell) << c.lo << " " << c.v << " " << c.hi;
  }
}

TEST(ParameterEditors, RowChecks) {
  struct Case { Cells cells; const char* fault; };
  const Case cases[] = {
      {{"", "3 *B", "0", "1", "1", "1", "0"}, ""},
      {{"", "2", "0", "5", "9", "2", "1"}, ""},  // linked: a and b free, bounds unchecked
      {{"", "4", "0", "1", "2", "1", "0"}, " Wrong n number"},
      {{"", "x", "0", "1", "2", "1", "0"}, " Wrong n number"},
      {{"", "0", "0", "1", "2", "1", "0"}, " Wrong n number"},
      {{"", "3", "q", "1", "2", "1", "0"}, " Wrong lower bound"},
      {{"", "3", "0", "q", "2", "1", "0"}, " Wrong parameter value"},
      {{"", "3", "0", "1", "q", "1", "0"}, " Wrong upper bound"},
      {{"", "3", "0", "1", "2", "q", "0"}, " Wrong a coefficient"},
      {{"", "3", "0", "1", "2", "1", "q"}, " Wrong b coefficient"},
      {{"", "3", "0", "1", "2", "2", "0"}, " Independent par. has a=1,b=0"},
      {{"", "3", "2", "1", "3", "1", "0"}, " Wrong parameter value"},
      {{"", "3", "0", "2", "1", "1", "0"}, " Wrong upper bound"},
      {{"", "3", "5", "6", "4", "1", "0"}, " Wrong upper bound"},  // lower above upper
  };
  for (const Case& c : cases) {
    PARREC r;
    std::string fault;
    EXPECT_EQ(CheckParamRow(3, c.cells, r, fault), std::string(c.fault).empty()) << c.fault;
    EXPECT_EQ(fault, c.fault);
  }
}

TEST(ParameterEditors, FaultyRowsKeepTheirRecords) {
  ResetParamLayoutState();
  for (int k = 1; k <= 3; ++k) ParamArray[k].N = k, ParamArray[k].Value = 10 * k, ParamArray[k].Name = "P";
  std::vector<Cells> cells(4);
  cells[1] = {"", "1", "0", "1.5", "2", "1", "0"};
  cells[2] = {"", "3", "0", "7", "9", "1", "0"};  // link to a later record
  cells[3] = {"", "3", "0", "x", "9", "1", "0"};
  const auto report = ReadParamRows(cells, 3);
  EXPECT_EQ(report, (std::vector<std::string>{"Parameter 2 Wrong n number", "Parameter 3 Wrong parameter value"}));
  EXPECT_DOUBLE_EQ(ParamArray[1].Value, 1.5);
  EXPECT_EQ(ParamArray[1].Name, "P");
  EXPECT_DOUBLE_EQ(ParamArray[2].Value, 20);
  EXPECT_DOUBLE_EQ(ParamArray[3].Value, 30);
  ResetParamLayoutState();
}

// The grid shows a record rounded to its row's decimals; OK with the cells as shown
// keeps the record's own numbers, and a record held at its shown value is held at the
// value itself (a fluorite (a*)^2 of 0.0335158 rounded to 0.033516 moved the held
// cell by 3e-6).
TEST(ParameterEditors, UnchangedCellsKeepTheirNumbers) {
  ResetParamLayoutState();
  ParamArray[1] = PARREC{};
  ParamArray[1].N = 1, ParamArray[1].Lower = 0.03, ParamArray[1].Value = 0.0335158, ParamArray[1].Upper = 0.04;
  ParamArray[2] = ParamArray[1];
  ParamArray[2].N = 2;
  std::vector<Cells> shown(3);
  for (int k = 1; k <= 2; ++k) shown[static_cast<size_t>(k)] = ParamRowCells(ParamArray[static_cast<size_t>(k)], k, 6);
  ASSERT_EQ(shown[1][3], "0.033516");
  std::vector<Cells> cells = shown;
  cells[2][2] = cells[2][4] = cells[2][3];  // row 2 held at its value
  EXPECT_TRUE(ReadParamRows(cells, 2, &shown).empty());
  EXPECT_EQ(ParamArray[1].Value, 0.0335158);
  EXPECT_EQ(ParamArray[1].Lower, 0.03);
  EXPECT_EQ(ParamArray[2].Value, 0.0335158);
  EXPECT_EQ(ParamArray[2].Lower, 0.0335158);
  EXPECT_EQ(ParamArray[2].Upper, 0.0335158);
  // A value typed anew is taken as typed.
  cells[1][3] = "0.0336";
  EXPECT_TRUE(ReadParamRows(cells, 2, &shown).empty());
  EXPECT_EQ(ParamArray[1].Value, 0.0336);
  ResetParamLayoutState();
}

TEST(ParameterEditors, FitControlsStored) {
  FITREC c;
  StoreFitControls(c, {7.4, 1.5, 0.02, 0.3, 5, 6, 0.1, 0.2}, 2, 0, true);
  EXPECT_EQ(c.MaxIter, 7);
  EXPECT_DOUBLE_EQ(c.Step, 1.0);
  EXPECT_DOUBLE_EQ(c.Damp, 0.02);
  EXPECT_DOUBLE_EQ(c.EpsReq, 0.3);
  EXPECT_DOUBLE_EQ(c.Delta, 5);
  EXPECT_DOUBLE_EQ(c.Beta, 6);
  EXPECT_DOUBLE_EQ(c.Alpha, 0.1);
  EXPECT_EQ(c.Skip, 1);
  EXPECT_EQ(c.ConvergenceMode, 2);
  EXPECT_EQ(c.Functional, 1);
  EXPECT_TRUE(c.ConstantWeights);
  // The grid's own values with the default items give the controls back.
  FITREC d;
  FITREC e = d;
  StoreFitControls(e, FitControlValues(d), d.ConvergenceMode, d.Functional - 1, d.ConstantWeights);
  EXPECT_EQ(e.ConvergenceMode, d.ConvergenceMode);
  EXPECT_EQ(e.Functional, d.Functional);
  EXPECT_EQ(e.MaxIter, d.MaxIter);
  EXPECT_DOUBLE_EQ(e.Step, d.Step);
}

// "Set restrictions of new symmetry type" on the six cell records of a triclinic array,
// in the layout of the mode: the metric of Rietveld ((a*)^2, (b*)^2, (c*)^2, kl, hl, hk
// cross terms) and the cell of powder indexing (a, b, c, cos alpha, cos beta,
// cos gamma). What each crystal system keeps free, fixes at exactly 0 (or cos gamma of
// a hexagonal cell at -0.5), or ties to another record (by its place in the six).
TEST(ParameterEditors, CrystalSystemRestrictionsFollowTheModesRecords) {
  constexpr int F = 0, Z = -1, H = -2;  // free, fixed at 0, fixed at -0.5
  struct Case {
    const char* system;
    int mode, s, setting;
    int record[6];
  };
  const Case cases[] = {
      {"triclinic", 0, 1, 1, {F, F, F, F, F, F}},
      {"monoclinic, unique c (gamma)", 0, 2, 1, {F, F, F, Z, Z, F}},
      {"monoclinic, unique b (beta)", 0, 2, 2, {F, F, F, Z, F, Z}},
      {"orthorhombic", 0, 3, 1, {F, F, F, Z, Z, Z}},
      {"tetragonal", 0, 4, 1, {F, 1, F, Z, Z, Z}},
      {"cubic", 0, 5, 1, {F, 1, 1, Z, Z, Z}},
      {"hexagonal: 2a*b*cos 60 = (a*)^2", 0, 6, 1, {F, 1, F, Z, Z, 1}},
      {"rhombohedral", 0, 7, 1, {F, 1, 1, F, 4, 4}},
      {"indexing, triclinic", 1, 1, 1, {F, F, F, F, F, F}},
      {"indexing, monoclinic: the search's b unique", 1, 2, 1, {F, F, F, Z, F, Z}},
      {"indexing, orthorhombic", 1, 3, 1, {F, F, F, Z, Z, Z}},
      {"indexing, tetragonal", 1, 4, 1, {F, 1, F, Z, Z, Z}},
      {"indexing, cubic", 1, 5, 1, {F, 1, 1, Z, Z, Z}},
      {"indexing, hexagonal: gamma 120", 1, 6, 1, {F, 1, F, Z, Z, H}},
      {"indexing, rhombohedral", 1, 7, 1, {F, 1, 1, F, 4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system);
    ResetAnalysisState();
    ResetParamLayoutState();
    ResetCrystalRecords();
    MainMode = c.mode;
    NPhases = 1;
    Phases[1].Setting = c.setting;
    const int first = PhaseCellRecordIndex(1);
    ASSERT_EQ(first, c.mode == 1 ? 1 : 12);
    for (int i = 1; i <= 6; ++i) {
      PARREC& r = ParamArray[static_cast<size_t>(first + i - 1)];
      r.N = first + i - 1, r.Lower = 0.01 * i, r.Value = 0.02 * i, r.Upper = 0.03 * i;
    }
    ApplyCrystalSystemRestrictions(1, c.s);
    for (int i = 1; i <= 6; ++i) {
      SCOPED_TRACE(i);
      const int k = first + i - 1;
      const PARREC& r = ParamArray[static_cast<size_t>(k)];
      const int want = c.record[i - 1];
      if (want == F) {
        EXPECT_EQ(r.N, k);
        EXPECT_LT(r.Lower, r.Upper);
        EXPECT_EQ(r.Value, 0.02 * i);
      } else if (want == Z || want == H) {
        const double v = want == Z ? 0.0 : -0.5;
        EXPECT_EQ(r.N, k);
        EXPECT_EQ(r.Lower, v);
        EXPECT_EQ(r.Value, v);
        EXPECT_EQ(r.Upper, v);
      } else {
        EXPECT_EQ(r.N, first + want - 1);
        EXPECT_EQ(r.A, 1.0);
        EXPECT_EQ(r.B, 0.0);
        EXPECT_EQ(r.Value, 0.02 * want);
      }
    }
  }
  ResetParamLayoutState();
  ResetAnalysisState();
}

TEST(ParameterEditors, FitQualityLines) {
  TParameter fit(3, 3, 10);
  fit.ConvergedOk = 1;
  fit.InvertedOk = 0;
  fit.Iterations = 4;
  fit.Chi2PerDf = 1.234;
  const auto lines = FitQualityLines(fit);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], " Convergence=    OK");
  EXPECT_EQ(lines[1], " Mat.Inversion=  NOT OK");
  EXPECT_EQ(lines[2], " GN-iterations=  4");
  EXPECT_EQ(lines[5], " Chi2/df =       1.23");
}

}  // namespace
