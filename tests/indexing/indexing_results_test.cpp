// The indexing report of a found cubic cell and the flight-path refinement.
#include "indexing/indexing_results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/crystal_records.h"
#include "core/math_helpers.h"
#include "indexing/cell_search.h"
#include "indexing/indexing_mode.h"

namespace {

class IndexingReport : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCellSearchState();
    ResetCrystalRecords();
    NPhases = 1;
    PelixDigits = 4;
    FitKinematic = 0;
    IndexingMode = 0;
    ExpError = 0.001;
    CreateIndexFitObj();
    TAULSM& e = *IndexFitObj;
    for (int i = 1; i <= 3; ++i) {
      e.Params[i].Value = 4.0;
      e.Params[i].Error = 0.001;
    }
    for (int i = 4; i <= 6; ++i) e.Params[i].Value = e.Params[i].Error = 0;
    e.NPar = 6;
    e.BestFunctional = 1.5;
    e.BestMeanDeviation = 0.002;
    Phases[1].CrystalSystem = 5;
    Phases[1].LatticeType = 0;
  }
  void TearDown() override { ResetCellSearchState(); }
  static void Line(int i, double d, double dcalc, double err, int h, int k, int l) {
    DSPREC& r = DSpacings[static_cast<size_t>(i)];
    r = DSPREC{};
    r.D = d;
    r.DCalc = dcalc;
    r.Error = err;
    r.H = h;
    r.K = k;
    r.L = l;
    r.Phase = 1;
    r.Assigned = true;
    DSpacingCount = std::max(DSpacingCount, i);
  }
};

// Reflections of phase 1 of a cubic P cell of a = 4, in the order given.
void PutReflections(const std::vector<std::array<int, 3>>& hkl) {
  Phases[1].HklCount = static_cast<int>(hkl.size());
  for (size_t j = 1; j <= hkl.size(); ++j) {
    HKLREC& r = Hkls[j][1];
    r = HKLREC{};
    r.H = hkl[j - 1][0];
    r.K = hkl[j - 1][1];
    r.L = hkl[j - 1][2];
    r.D = 4.0 / std::sqrt(double(r.H * r.H + r.K * r.K + r.L * r.L));
  }
}

void CubicReflections() { PutReflections({{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {2, 0, 0}, {2, 1, 0}, {2, 1, 1}}); }

TEST_F(IndexingReport, CubicCellPagesWorkedByHand) {
  CubicReflections();
  CellVolumes[1] = AutoVolumes[1] = 96;  // the bound the lines gave
  Line(1, 4.001, 4.0, 0.001, 1, 0, 0);
  Line(2, 2.828, 2.82843, 0.002, 0, 1, 1);  // reported as 1 1 0
  Line(3, 2.309, 2.3094, 0.001, 1, 1, 1);
  const auto pages = IndexingReportPages();
  ASSERT_EQ(pages.size(), 2u);
  // Every line within three errors of its reflection. M3: Q_obs 0.0624688,
  // 0.1250378, 0.1875651 against 1/16, 2/16, 3/16: <eps> = 4.47145e-5, N3 = 3
  // (Q3 lies above 3/16); M3 = 0.1875651 / (2 * 4.47145e-5 * 3) = 699.12.
  const std::vector<std::string> cell = {
      "  Chi2/df = 1.5000", "  Dif(A)  = 0.00200", "  3 of 3 lines indexed", "  M3      = 699.1",
      "  Volume_max =      96 A^3 from 3 lines down to d =    2.3090 A", "", "    Phase No 1   Vol=    64.00", "",
      "  A =     4.0000  +-  0.0010", "  B =     4.0000  +-  0.0010", "  C =     4.0000  +-  0.0010", "",
      "  alpha =      90.00  +-    0.00", "  beta  =      90.00  +-    0.00", "  gamma =      90.00  +-    0.00", ""};
  EXPECT_EQ(pages[0], cell);
  EXPECT_NEAR(Phases[1].Volume, 64.0, 1e-9);
  const std::vector<std::string> table = {
      "   N    h    k    l           d_exp     d_fit      Dif.   chi2",
      "   1    1    0    0     4.00100   4.00000  -0.00100   1.0",
      "   2    1    1    0     2.82800   2.82843   0.00043   0.0",
      "   3    1    1    1     2.30900   2.30940   0.00040   0.2",
      "Average  d - d_calc (A) =      0.00061",
      "Max      d - d_calc (A) =      0.00100",
      "Average exp_error   (A) =      0.00100",
      "N(d-visible) / N(d_exp) = 3 / 3",
      "  Phase 1  real hkl range:      (1,1),  (0,1),  (0,1)",
      "   phase chi2/N(d) =      0.00020",
      "  Criterion =      4918.03"};
  EXPECT_EQ(pages[1], table);
}

// Lines fitted by their 2thetas: the search's mean deviation is in degrees
// (0.03 here), "Dif(A)" and "d-diff(A)" give the lines' mean |d - d_calc| in
// angstrom, (0.001 + 0.00043 + 0.0004) / 3 = 0.00061, as the index table's
// average does.
TEST_F(IndexingReport, DeviationsAreInAngstromWhateverTheLinesAreFittedIn) {
  CubicReflections();
  Line(1, 4.001, 4.0, 0.001, 1, 0, 0);
  Line(2, 2.828, 2.82843, 0.002, 0, 1, 1);
  Line(3, 2.309, 2.3094, 0.001, 1, 1, 1);
  PosUnits = 2;
  IndexFitObj->BestMeanDeviation = 0.03;
  const auto pages = IndexingReportPages();
  const std::string question = StopFittingQuestion(CellLineFigures(0));
  PosUnits = 0;
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0][1], "  Dif(A)  = 0.00061");
  EXPECT_NE(question.find("\nd-diff(A)=   0.00061\n"), std::string::npos) << question;
}

// A line no reflection explains: named under the table, the cell's figures
// fall and its errors are qualified. Entered Volume_max.
TEST_F(IndexingReport, LineLeftUnexplainedIsListedAndTheCellDoubted) {
  CubicReflections();
  AutoVolumes[1] = 96;
  CellVolumes[1] = 100;  // entered over the lines' bound
  Line(1, 4.001, 4.0, 0.001, 1, 0, 0);
  Line(2, 2.6, 2.82843, 0.002, 1, 1, 0);  // 0.228 from 1 1 0, 0.291 from 1 1 1
  Line(3, 2.309, 2.3094, 0.001, 1, 1, 1);
  const auto pages = IndexingReportPages();
  ASSERT_EQ(pages.size(), 2u);
  // M3 over the two lines indexed: <eps> = (3.12383e-5 + 6.51437e-5)/2 =
  // 4.81910e-5; M3 = 0.1875651 / (2 * 4.81910e-5 * 3) = 648.69. One line of
  // three left makes the cell doubtful whatever its figure.
  const std::vector<std::string> head = {"  Chi2/df = 1.5000",     "  Dif(A)  = 0.00200", "  2 of 3 lines indexed",
                                         "  M3      = 648.7  (1 of the first 3 not indexed)", DoubtfulCellText,
                                         "  Volume_max =     100 A^3 as entered"};
  EXPECT_EQ(std::vector<std::string>(pages[0].begin(), pages[0].begin() + 6), head);
  const std::vector<std::string> tail = {NotIndexedHeader, "   2                    2.60000"};
  ASSERT_GE(pages[1].size(), 2u);
  EXPECT_EQ(std::vector<std::string>(pages[1].end() - 2, pages[1].end()), tail);
}

// Rounds of a Make: a round that ends on cells the search's figure rates
// lower gives the best earlier ones back, with their errors and figures; a
// round rated as high or higher is taken.
TEST_F(IndexingReport, RoundsKeepTheBestCellOverAll) {
  CubicReflections();
  Line(1, 4.001, 0, 0.001, 0, 0, 0);
  Line(2, 2.828, 0, 0.002, 0, 0, 0);
  Line(3, 2.309, 0, 0.001, 0, 0, 0);
  TAULSM& e = *IndexFitObj;
  BestOfRounds rounds;
  // A round's end: the cubic edge with its error, the search's mean and its figure.
  auto round = [&](double a, double error, double mean, double figure) {
    for (int i = 1; i <= 3; ++i) {
      e.Params[i].Value = a;
      e.Params[i].Error = error;
    }
    e.BestMeanDeviation = mean;
    RecalcAndAssignPeaks();
    return rounds.TakeRound(figure);
  };
  const LineFigures first = round(4.3, 0.0008, 0.05, -12.0);  // a non-solution, its small error meaningless
  EXPECT_LT(first.Indexed, 3);
  const LineFigures second = round(4.0, 0.001, 0.0006, 9.5);
  EXPECT_EQ(second.Indexed, 3);
  EXPECT_NEAR(second.M, 699.12, 0.01);  // as worked out above
  const LineFigures third = round(4.25, 0.0005, 0.04, 2.0);
  EXPECT_EQ(third.Indexed, 3);
  EXPECT_NEAR(third.M, second.M, 1e-9);
  EXPECT_EQ(e.Params[1].Value, 4.0);
  EXPECT_EQ(e.Params[3].Error, 0.001);
  EXPECT_EQ(e.BestMeanDeviation, 0.0006);
  EXPECT_NEAR(DSpacings[3].DCalc, 4 / std::sqrt(3.0), 1e-12);  // assigned again to the kept cell
  // As high a figure takes the new round (a search without trials rates none).
  round(4.001, 0.0009, 0.0005, 9.5);
  EXPECT_EQ(e.Params[1].Value, 4.001);
}

TEST_F(IndexingReport, PhasesBeyondTheFourIndexedAreNamedNotListed) {
  Line(1, 4.001, 4.0, 0.001, 1, 0, 0);
  for (int i = 7; i <= 24; ++i) IndexFitObj->Params[i].Value = i % 6 >= 1 && i % 6 <= 3 ? 4.0 : 0.0;
  for (int phases : {4, 5, 6}) {
    SCOPED_TRACE(phases);
    NPhases = phases;
    IndexFitObj->NPar = 6 * std::min(phases, 4);
    const auto pages = IndexingReportPages();
    ASSERT_EQ(pages.size(), 5u);  // four phase pages and the table
    ASSERT_FALSE(pages.back().empty());
    EXPECT_EQ(pages.back()[0] == TooManyIndexPhasesText, phases > 4);
  }
}

TEST_F(IndexingReport, CentringOfBodyCentredLinesButNotTheOwnType) {
  Line(1, 2.8, 2.8, 0.001, 1, 1, 0);
  Line(2, 2.0, 2.0, 0.001, 2, 0, 0);
  Line(3, 1.6, 1.6, 0.001, 2, 1, 1);
  std::array<double, 7> p{};
  CentringProbabilities(1, p);
  EXPECT_DOUBLE_EQ(p[5], 1.0);         // I: h+k+l even on all three
  EXPECT_NEAR(p[4], 1.0 / 3, 1e-12);   // F: only 200
  EXPECT_EQ(p[1], 0.0);                // A is not a cubic type
  auto has = [](const std::vector<std::string>& page, const std::string& t) {
    return std::find(page.begin(), page.end(), t) != page.end();
  };
  EXPECT_TRUE(has(IndexingReportPages()[0], "Probability for I=   1.00"));
  Phases[1].LatticeType = 5;
  EXPECT_FALSE(has(IndexingReportPages()[0], "Probability for I=   1.00"));
}

TEST_F(IndexingReport, SavingRunsOnceAfterAFit) {
  Line(1, 4.0, 4.0, 0.001, 1, 0, 0);
  ParamsNotSaved[1] = true;
  EXPECT_TRUE(SaveIndexingResults());
  EXPECT_FALSE(ParamsNotSaved[1]);
  EXPECT_FALSE(SaveIndexingResults());
}

// d = (x + delay) W / (K sin(theta) L) for lines made with a chosen calibration.
TEST(FlightPathRefinement, RecoversTheFlightPathAndDelayWithTheAngleHeld) {
  ResetCrystalRecords();
  const double K = 505.556, W = 64.0, L = 10.0, theta = 45.0, delay = 2.0;
  DSpacingCount = 0;
  for (int i = 1; i <= 8; ++i) {
    DSPREC& r = DSpacings[static_cast<size_t>(i)];
    r.X = 500.0 * i;
    r.D = (r.X + delay) * W / (K * std::sin(theta / DegPerRad) * L);
    r.Error = 0.001;
    DSpacingCount = i;
  }
  DSpacings[8].Error = 0;        // weight 0: its wrong d must not count
  DSpacings[8].D += 0.5;
  LsqPar = {0, 10.05, theta, 1.5};
  LsqParLow = {0, 9.95, 40.0, 0.5};
  LsqParHigh = {0, 10.15, 50.0, 2.5};
  ASSERT_TRUE(RefineFlightPathValues(1, W));
  EXPECT_NEAR(LsqPar[1], L, 1e-3);
  EXPECT_NEAR(LsqPar[3], delay, 0.05);
  EXPECT_EQ(LsqPar[2], theta);
}

// Angular lines: d = lambda / (2 sin((2theta + zero) / 2)) with lambda 1.5406 A
// and a zero shift of 0.05 degrees; the lines give 2theta without the shift.
TEST(FlightPathRefinement, AngularDataRefineTheWavelengthAndTheZeroShift) {
  ResetCrystalRecords();
  const double lambda = 1.5406, zero = 0.05;
  PosUnits = 2;
  const double ds[] = {3.5, 2.8, 2.2, 1.9, 1.6, 1.4, 1.25, 1.1};
  DSpacingCount = 0;
  for (double d : ds) {
    DSPREC& r = DSpacings[static_cast<size_t>(++DSpacingCount)];
    r = DSPREC{};
    r.D = d;
    r.X = 2 * std::asin(lambda / (2 * d)) * DegPerRad - zero;
    r.Error = 0.0005;
  }
  struct Case {
    int choice;
    double startZero, expectedLambda, expectedZero;
  } cases[] = {
      {1, 0.0, lambda, zero},   // both
      {2, 0.0, 1.5406, zero},   // the zero shift with the wavelength held at its value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    LsqPar = {0, c.choice == 1 ? 1.535 : lambda, 75.0, c.startZero};
    LsqParLow = {0, 1.52, 70.0, -0.5};
    LsqParHigh = {0, 1.56, 80.0, 0.5};
    ASSERT_TRUE(RefineFlightPathValues(c.choice, 64.0, true));
    // The fit stops once its full step is below 0.001: the correlated pair is
    // then within a few thousandths of a degree.
    EXPECT_NEAR(LsqPar[1], c.expectedLambda, 2e-4);
    EXPECT_NEAR(LsqPar[3], c.expectedZero, 5e-3);
    EXPECT_EQ(LsqPar[2], 75.0);  // no Bragg angle in angular data
  }
  // Theta data count twice their X.
  for (int i = 1; i <= DSpacingCount; ++i) DSpacings[static_cast<size_t>(i)].X /= 2;
  PosUnits = 1;
  LsqPar = {0, lambda, 75.0, zero};
  WavelengthModel(3);
  EXPECT_NEAR(LsqYCalc, 2.2, 1e-9);
  PosUnits = 0;
}

// The listing of a cubic phase of a = 4: 1 0 0, 1 1 0, 1 1 1, 2 0 0, 2 1 0 at
// 4, 2.82843, 2.3094, 2, 1.78885 against two observed lines.
TEST_F(IndexingReport, ReflectionListingAgainstTheObservedLines) {
  PutReflections({{1, 1, 1}, {1, 0, 0}, {2, 0, 0}, {0, 1, 1}, {2, 1, 0}});
  Line(1, 2.8290, 0, 0.001, 0, 0, 0);  // 0.0006 off 1 1 0: within 1.4 errors
  Line(2, 2.0050, 0, 0.002, 0, 0, 0);  // 0.005 off 2 0 0: outside
  const std::vector<std::string> lines = ReflectionListingLines(1, 3.0, 1.9);
  const std::vector<std::string> expected{
      " h    k   l    [phase]      d      d_exp.   d_out",
      "    1    1    0        2.82843  2.82900",
      "    1    1    1        2.30940        2.00500",
      "    2    0    0        2.00000        2.00500",
      "3 reflections",
      // Within the observed 2.004 .. 2.839 only 1 1 0 and 1 1 1.
      "N of error-resolved ones = 2",
  };
  EXPECT_EQ(lines, expected);
  // The records keep their order; an interval without reflections.
  EXPECT_EQ(Hkls[1][1].H, 1);
  EXPECT_EQ(Hkls[1][1].K, 1);
  const std::vector<std::string> none = ReflectionListingLines(1, 3.1, 3.9);
  ASSERT_EQ(none.size(), 3u);
  EXPECT_EQ(none[1], "0 reflections");
}

}  // namespace
