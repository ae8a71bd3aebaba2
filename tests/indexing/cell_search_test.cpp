#include "indexing/cell_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cell_search_support.h"
#include "core/analysis_state.h"
#include "core/common.h"
#include "core/exchange.h"
#include "core/random.h"
#include "core/spectrum.h"
#include "indexing/indexing_mode.h"
#include "support/message_recorder.h"

using namespace cell_test;

namespace {

class CellSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCrystalRecords();
    ResetAnalysisState();
    ResetCellSearchState();
    ResetRandom();
    DebugKeys.fill(false);
    NPhases = 1;
    CreateIndexFitObj();
    e = IndexFitObj.get();
  }
  void TearDown() override {
    ResetCellSearchState();
    ResetCrystalRecords();
    ResetAnalysisState();
  }

  // A search over the current lines with `par` records and the controls of a
  // full indexing run.
  void Prepare(int par, int trials) {
    IndexingControls(*e);
    e->NPar = par;
    e->NPoints = DSpacingCount;
    e->NTrials = trials;
    e->TriesPerBin = 0;
    DisplayCurrentFitting = false;
  }

  // Every line assigned, to a reflection whose d is that of the true cell at
  // the line's h, k, l within the line's own error.
  void ExpectIndexed(const Cell& truth) {
    for (int i = 1; i <= DSpacingCount; ++i) {
      const DSPREC& line = DSpacings[i];
      SCOPED_TRACE("line " + std::to_string(i));
      EXPECT_TRUE(line.Assigned);
      EXPECT_EQ(line.Phase, 1);
      EXPECT_NEAR(ReferenceD(truth, line.H, line.K, line.L), line.D, 0.0006);
      EXPECT_NEAR(line.DCalc, line.D, 0.001);
    }
  }

  TAULSM* e = nullptr;
  MessageRecorder messages;
};

// ---- The search finds known cells again ----

TEST_F(CellSearch, FindsACubicCellFromItsLines) {
  const Cell truth{5.431, 5.431, 5.431, 90, 90, 90};
  FillHkls(1, 5, truth, CubicHkls(6));
  ObserveLines(1, 9);
  CubicRecords(*e, 1, 4.0, 4.5, 7.0);
  Prepare(6, 200);
  e->Search();
  EXPECT_NEAR(e->Params[1].Value, truth.a, 0.001);
  EXPECT_DOUBLE_EQ(e->Params[2].Value, e->Params[1].Value);
  EXPECT_LT(e->BestMeanDeviation, 0.0005);
  EXPECT_GT(e->Params[1].Error, 0);
  ExpectIndexed(truth);
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(CellSearch, FindsATetragonalCellFromItsLines) {
  const Cell truth{4.05, 4.05, 6.30, 90, 90, 90};
  FillHkls(1, 4, truth, TetragonalHkls(5, 7));
  ObserveLines(1, 12);
  TetragonalRecords(*e, 1, 3.5, 3.6, 4.8, 5.5, 7.4, 7.5);
  Prepare(6, 400);
  e->Search();
  EXPECT_NEAR(e->Params[1].Value, truth.a, 0.002);
  EXPECT_NEAR(e->Params[3].Value, truth.c, 0.002);
  EXPECT_LT(e->BestMeanDeviation, 0.0005);
  ExpectIndexed(truth);
}

TEST_F(CellSearch, DeterministicGridFindsTheCubicCell) {
  const Cell truth{5.431, 5.431, 5.431, 90, 90, 90};
  FillHkls(1, 5, truth, CubicHkls(6));
  ObserveLines(1, 9);
  CubicRecords(*e, 1, 4.0, 4.5, 7.0);
  Prepare(6, 0);
  e->TriesPerBin = 1;
  TrialGrid[1].Bins = 30;
  e->Search();
  // 30 bins of 0.1 on a, one on every other record.
  EXPECT_EQ(e->NTrials, 30);
  EXPECT_EQ(TrialGrid[1].Place, 30);
  EXPECT_EQ(TrialGrid[2].Place, 1);
  EXPECT_NEAR(TrialGrid[1].Width, 0.1, 1e-12);
  EXPECT_NEAR(e->Params[1].Value, truth.a, 0.001);
  ExpectIndexed(truth);
}

// ---- d of a reflection by crystal system ----

struct SystemCase {
  int system;
  Cell cell;
};

TEST_F(CellSearch, DSpacingOfEachCrystalSystemAgreesWithTheMetricTensor) {
  const SystemCase cases[] = {
      {1, {5.1, 6.2, 7.3, 80, 95, 105}}, {2, {5.1, 6.2, 7.3, 90, 100, 90}}, {3, {4.1, 5.2, 6.3, 90, 90, 90}},
      {4, {4.1, 4.1, 6.3, 90, 90, 90}},  {5, {5.4, 5.4, 5.4, 90, 90, 90}},  {6, {3.2, 3.2, 5.1, 90, 90, 120}},
      {7, {5.0, 5.0, 5.0, 70, 70, 70}},
  };
  const Hkl hkls[] = {{1, 0, 0}, {1, 2, 3}, {-2, 1, 1}, {3, -1, 2}, {0, 0, 4}};
  e->NPar = 6;
  for (const auto& c : cases) {
    Phases[1].CrystalSystem = c.system;
    const double v[6] = {c.cell.a, c.cell.b, c.cell.c, std::cos(c.cell.alpha / kDeg), std::cos(c.cell.beta / kDeg),
                         std::cos(c.cell.gamma / kDeg)};
    for (int i = 0; i < 6; ++i) e->Params[i + 1].Value = v[i];
    for (const auto& h : hkls) {
      WorkHkl.H = h[0];
      WorkHkl.K = h[1];
      WorkHkl.L = h[2];
      CalcHklDSpacing(1);
      EXPECT_NEAR(WorkHkl.D, ReferenceD(c.cell, h[0], h[1], h[2]), 1e-9)
          << "system " << c.system << " hkl " << h[0] << h[1] << h[2];
    }
    WorkHkl = HKLREC{};
    WorkHkl.D = 7;
    CalcHklDSpacing(1);
    EXPECT_EQ(WorkHkl.D, 0) << "0 0 0 in system " << c.system;
  }
  // A system outside 1..7 leaves d alone; a rhombohedral cell of cos alpha 1 has
  // no volume, and its denominator for 1 1 1 is 0.
  Phases[1].CrystalSystem = 0;
  WorkHkl.H = 1;
  WorkHkl.D = 3.25;
  CalcHklDSpacing(1);
  EXPECT_EQ(WorkHkl.D, 3.25);
  Phases[1].CrystalSystem = 7;
  e->Params[4].Value = 1;
  WorkHkl.H = WorkHkl.K = WorkHkl.L = 1;
  CalcHklDSpacing(1);
  EXPECT_EQ(WorkHkl.D, 0);
}

TEST_F(CellSearch, RecalculationKeepsTheFirstOfEqualExtremesAndClearsTheFlags) {
  const Cell cubic{4, 4, 4, 90, 90, 90};
  FillHkls(1, 5, cubic, {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}, {0, 2, 0}});
  CubicRecords(*e, 1, 3, 4, 5);
  e->NPar = 6;
  for (int j = 1; j <= 5; ++j) Hkls[j][1].Assigned = true;
  RecalcHklDSpacings();
  EXPECT_EQ(HklIdxMax[1], 1);
  EXPECT_EQ(HklIdxMin[1], 4);
  EXPECT_DOUBLE_EQ(PhaseDMax[1], 4.0);
  EXPECT_DOUBLE_EQ(PhaseDMin[1], 2.0);
  for (int j = 1; j <= 5; ++j) EXPECT_FALSE(Hkls[j][1].Assigned);
}

// An engine that checks, after the recalculation that starts each pass, the
// ends of phase 1's reflections as the passes find them on their own copy.
class EndsWatched : public TAULSM {
 public:
  EndsWatched() : TAULSM(27, 27, 0) {}
  void Model(double& Y, double& W, double& F, int N, int phase) override {
    TAULSM::Model(Y, W, F, N, phase);
    if (N != 1) return;
    ++passes;
    // Cubic: d = a / sqrt(h^2 + k^2 + l^2), 1 for the largest d, 12 for the smallest.
    const double a = Params[1].Value;
    if (HklIdxMax[1] != 2 || HklIdxMin[1] != 3 || PhaseDMax[1] != a ||
        std::fabs(PhaseDMin[1] - a / std::sqrt(12.0)) > 1e-12 * a)
      ++wrong;
  }
  int passes = 0, wrong = 0;
};

// Equal extremes early, in the middle and at the end of a list of eleven: the
// first of each is the end, whichever part of the list holds its equals.
TEST_F(CellSearch, SearchPassesKeepTheFirstOfEqualExtremes) {
  IndexFitObj = std::make_unique<EndsWatched>();
  auto* watched = static_cast<EndsWatched*>(IndexFitObj.get());
  e = watched;
  e->SetDefaults();
  e->InitParArray();
  const Hkl list[] = {{1, 1, 0}, {1, 0, 0}, {2, 2, 2},  {1, 1, 1}, {2, 0, 0}, {-2, 2, 2},
                      {2, 1, 0}, {0, 1, 0}, {2, 1, 1}, {0, 0, 1}, {2, -2, 2}};
  Phases[1].CrystalSystem = 5;
  Phases[1].HklCount = 11;
  for (int j = 1; j <= 11; ++j) {
    Hkls[j][1] = HKLREC{};
    Hkls[j][1].H = list[j - 1][0];
    Hkls[j][1].K = list[j - 1][1];
    Hkls[j][1].L = list[j - 1][2];
  }
  const Cell truth{5.431, 5.431, 5.431, 90, 90, 90};
  DSpacingCount = 0;
  for (const Hkl& h : {Hkl{1, 0, 0}, Hkl{1, 1, 0}, Hkl{1, 1, 1}, Hkl{2, 0, 0}, Hkl{2, 1, 0}, Hkl{2, 1, 1}}) {
    DSPREC& line = DSpacings[++DSpacingCount];
    line = DSPREC{};
    line.D = ReferenceD(truth, h[0], h[1], h[2]);
    line.Error = 0.001;
  }
  CubicRecords(*e, 1, 4.0, 5.0, 7.0);
  Prepare(6, 20);
  e->Search();
  EXPECT_GT(watched->passes, 5);
  EXPECT_EQ(watched->wrong, 0);
}

// ---- Assignment ----

class Assignment : public CellSearch {
 protected:
  // Reflections with the given d-values (h = their number in the list); the
  // largest first, the smallest last.
  void Reflections(int phase, std::initializer_list<double> ds) {
    int j = 0;
    for (double d : ds) {
      Hkls[++j][phase] = HKLREC{};
      Hkls[j][phase].H = j;
      Hkls[j][phase].K = 10 * phase;
      Hkls[j][phase].D = d;
    }
    Phases[phase].HklCount = j;
    HklIdxMax[phase] = 1;
    HklIdxMin[phase] = j;
  }
  void Lines(std::initializer_list<double> ds) {
    DSpacingCount = 0;
    for (double d : ds) {
      DSpacings[++DSpacingCount] = DSPREC{};
      DSpacings[DSpacingCount].D = d;
    }
  }
  static std::pair<int, int> Of(int i) { return {DSpacings[i].Phase, DSpacings[i].HklIndex}; }
};

TEST_F(Assignment, NearestOpenReflectionLowerPhaseAndEarlierReflectionWinTies) {
  NPhases = 2;
  Reflections(1, {4, 2.25, 1});
  Reflections(2, {4, 2.75, 2.25, 1});
  // 2.5 is 0.25 from phase 1's 2.25 and from phase 2's 2.75 and 2.25.
  Lines({2.5, 2.5, 2.5, 2.5, 4.0, 4.0});
  AssignPeaksToHkls(0);
  EXPECT_EQ(Of(1), std::make_pair(1, 2));
  EXPECT_EQ(Of(2), std::make_pair(2, 2));  // the tie goes to the earlier reflection
  EXPECT_EQ(Of(3), std::make_pair(2, 3));
  EXPECT_EQ(Of(4), std::make_pair(1, 1));  // every middle reflection taken: the nearest end one
  // The reflections of largest d stay open: both lines at 4 take phase 1's.
  EXPECT_EQ(Of(5), std::make_pair(1, 1));
  EXPECT_EQ(Of(6), std::make_pair(1, 1));
  EXPECT_TRUE(Hkls[2][1].Assigned);
  EXPECT_FALSE(Hkls[1][1].Assigned);
  EXPECT_DOUBLE_EQ(DSpacings[2].DCalc, 2.75);
  EXPECT_EQ(DSpacings[2].H, 2);
  EXPECT_EQ(DSpacings[2].K, 20);
  EXPECT_TRUE(DSpacings[2].Assigned);
}

TEST_F(Assignment, LongListsKeepTheSameTieRules) {
  // 20 reflections, 10.5 down to 1.0 by 0.5; the 17th repeats the 5th (8.5).
  Reflections(1, {10.5, 10, 9.5, 9, 8.5, 8, 7.5, 7, 6.5, 6, 5.5, 5, 4.5, 4, 3.5, 3, 8.5, 2, 1.5, 1});
  HklIdxMin[1] = 20;
  Lines({8.5, 8.5, 8.5, 5.25, 5.25, 1.2});
  AssignPeaksToHkls(0);
  EXPECT_EQ(Of(1), std::make_pair(1, 5));
  EXPECT_EQ(Of(2), std::make_pair(1, 17));
  // A third mark of the line that stands on both reflections of 8.5 shares
  // the first (not 9 or 8, half an angstrom off).
  EXPECT_EQ(Of(3), std::make_pair(1, 5));
  EXPECT_EQ(Of(4), std::make_pair(1, 11));  // 5.5 and 5 tie: the earlier
  EXPECT_EQ(Of(5), std::make_pair(1, 12));
  EXPECT_EQ(Of(6), std::make_pair(1, 20));
}

// Marks of one line (d within three errors of their difference) share the
// reflection the nearest of them stands on: the (200) of CaF2 marked three
// times, 0.0039 A apart with errors of 0.001 A. Two lines five errors of
// their difference apart stay two lines, and marks of a line that stands on
// no reflection do not share.
TEST_F(Assignment, MarksOfOneLineShareTheirReflection) {
  Reflections(1, {4.0, 3.1633, 2.7395, 1.9372, 1.6520, 1.0});
  Lines({2.74367, 2.73978, 2.73587, 1.9372, 1.9443, 2.4, 2.4});
  for (int i = 1; i <= DSpacingCount; ++i) DSpacings[i].Error = 0.001;
  AssignPeaksToHkls(0);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(Of(i), std::make_pair(1, 3)) << i;
  EXPECT_EQ(Of(4), std::make_pair(1, 4));
  EXPECT_EQ(Of(5), std::make_pair(1, 5));  // 0.0071 apart: the next reflection
  // Two marks at 2.4, 0.76 A from 3.1633: the second takes the next one left.
  EXPECT_EQ(Of(6), std::make_pair(1, 2));
  EXPECT_EQ(Of(7), std::make_pair(1, 6));
}

// Two lines 3.5 errors apart, both nearest 2.0, where a second reflection
// stands 4.5 errors from the farther one: as often two reflections of a cell
// as one line marked twice, they keep one each (sharing, a wrong cell
// explained two lines of a monoclinic list with one reflection).
TEST_F(Assignment, LinesWithASecondReflectionNearDoNotShare) {
  Reflections(1, {2.5, 2.00085, 2.0, 1.5});
  Lines({2.0004, 2.00005});
  for (int i = 1; i <= DSpacingCount; ++i) DSpacings[i].Error = 0.0001;
  AssignPeaksToHkls(0);
  EXPECT_EQ(Of(2), std::make_pair(1, 3));
  EXPECT_EQ(Of(1), std::make_pair(1, 2));
}

// Where two lines want one reflection the nearer takes it, not the earlier:
// an impurity line at 3.1201 before the line at 3.0962 would take 3.0992,
// the true line the next reflection (3.0667), the line after it 3.0616, and
// so on down the list. Lines that want none of the same keep their nearest.
TEST_F(Assignment, TheNearerOfTwoLinesTakesTheReflection) {
  Reflections(1, {3.2, 3.1863, 3.0992, 3.0667, 3.0616, 3.0445, 3.0});
  Lines({3.1862, 3.1201, 3.0962, 3.0684, 3.0635});
  AssignPeaksToHkls(0);
  EXPECT_EQ(Of(1), std::make_pair(1, 2));
  EXPECT_EQ(Of(3), std::make_pair(1, 3));
  EXPECT_EQ(Of(4), std::make_pair(1, 4));
  EXPECT_EQ(Of(5), std::make_pair(1, 5));
  // The impurity line takes the nearest reflection left: 3.0445 (0.0756 off),
  // nearer than 3.2 (0.0799), which as the largest-d one is open to every line.
  EXPECT_EQ(Of(2), std::make_pair(1, 6));
  EXPECT_DOUBLE_EQ(DSpacings[3].DCalc, 3.0992);
}

TEST_F(Assignment, AgainstBadReflectionsNothingIsTaken) {
  Reflections(1, {4, 2.25, 1});
  Lines({2.5, 2.5});
  BadReflectionMeasures = true;
  AssignPeaksToHkls(0);
  EXPECT_EQ(Of(1), std::make_pair(1, 2));
  EXPECT_EQ(Of(2), std::make_pair(1, 2));
  EXPECT_FALSE(Hkls[2][1].Assigned);
}

TEST_F(Assignment, NegativeLineIsLeftAloneAndOneLineCanBeAssignedByItself) {
  Reflections(1, {4, 2.25, 1});
  Lines({-2.5, 2.3, 1.1});
  DSpacings[1].Phase = 3;
  DSpacings[1].HklIndex = 77;
  DSpacings[1].DCalc = 9;
  AssignPeaksToHkls(2);
  EXPECT_EQ(Of(1), std::make_pair(3, 77));
  EXPECT_EQ(DSpacings[1].DCalc, 9);
  EXPECT_FALSE(DSpacings[1].Assigned);
  EXPECT_EQ(Of(2), std::make_pair(1, 2));
  EXPECT_FALSE(DSpacings[3].Assigned);
  AssignPeaksToHkls(0);
  EXPECT_EQ(Of(1), std::make_pair(3, 77));
  AssignPeaksToHkls(4);  // no such line: nothing happens
}

TEST_F(Assignment, WhenEveryReflectionIsTakenALineGetsTheFirstOfPhaseOne) {
  NPhases = 2;
  Reflections(1, {4, 2.25, 1});
  Reflections(2, {3, 2.5, 1.5});
  for (int p = 1; p <= 2; ++p)
    for (int j = 1; j <= 3; ++j) Hkls[j][p].Assigned = true;
  Lines({2.5});
  AssignPeaksToHkls(0);
  EXPECT_EQ(Of(1), std::make_pair(1, 1));
  EXPECT_DOUBLE_EQ(DSpacings[1].DCalc, 4);
}

TEST_F(Assignment, KnownHklsMapLineIToReflectionIOfPhaseOne) {
  IndexingMode = 1;
  NPhases = 2;
  Reflections(1, {1, 2, 3});
  Lines({3, 2, 1});
  AssignPeaksToHkls(0);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(Of(i), std::make_pair(1, i));
    EXPECT_DOUBLE_EQ(DSpacings[i].DCalc, i);
    EXPECT_TRUE(DSpacings[i].Assigned);
  }
}

// ---- The objective ----

class Objective : public CellSearch {
 protected:
  void SetUp() override {
    CellSearch::SetUp();
    CreateSpectra("");
    CurSpectrum = 1;
    TSpectrum& sp = *Spectra[1];
    sp.Wavelength = 1.8;
    sp.Delay = 0.35;
    sp.FlightPath = 20.0;
    sp.BraggAngle = 60.0;
    sp.ChannelWidth = 8.0;
    // One triclinic reflection and one line near it.
    const Cell cell{5.1, 6.2, 7.3, 80, 95, 105};
    FillHkls(1, 1, cell, {{2, -1, 1}});
    const double v[6] = {cell.a, cell.b, cell.c, std::cos(cell.alpha / kDeg), std::cos(cell.beta / kDeg),
                         std::cos(cell.gamma / kDeg)};
    e->NPar = 9;
    for (int i = 0; i < 6; ++i) SetRecord(*e, i + 1, -100, v[i], 100);
    SetRecord(*e, 7, -100, 1.7, 100);
    SetRecord(*e, 8, -100, 55, 100);
    SetRecord(*e, 9, -100, 0.2, 100);
    DSpacingCount = 1;
    DSpacings[1].D = 2.0;
    DSpacings[1].X = 30;
    DSpacings[1].Error = 0.002;
    dTrue = ReferenceD(cell, 2, -1, 1);
  }
  void TearDown() override {
    FreeSpectra();
    CellSearch::TearDown();
  }
  double F() {
    double y, w, f;
    e->Model(y, w, f, 1, 1);
    return f;
  }
  double dTrue = 0;
};

TEST_F(Objective, PositionsFollowTheirFormulas) {
  struct Case {
    int units, kinematic;
    double expected;
  };
  const double asinDeg1 = std::asin(1.8 / (2 * dTrue)) * kDeg, asinDeg2 = std::asin(1.7 / (2 * dTrue)) * kDeg;
  const double tof = 505.556 * std::sin(60 / kDeg) / 8.0;
  // The zero shift is in 2theta degrees, as the spectrum's: 2theta Bragg =
  // 2theta observed + shift, so a theta takes half of it.
  const Case cases[] = {
      {0, 0, dTrue},
      {1, 0, asinDeg1 - 0.35 / 2},
      {2, 0, 2 * asinDeg1 - 0.35},
      {1, 1, asinDeg2 - 0.2 / 2},
      {2, 1, 2 * asinDeg2 - 0.2},
      {3, 0, tof * 20.0 * dTrue - 0.35},
      {3, 1, tof * 1.7 * dTrue - 0.2},
  };
  for (const auto& c : cases) {
    PosUnits = c.units;
    FitKinematic = c.kinematic;
    EXPECT_NEAR(F(), c.expected, 1e-6 * std::fabs(c.expected)) << "units " << c.units << " kinematic " << c.kinematic;
    EXPECT_NEAR(DSpacings[1].DCalc, dTrue, 1e-12);
    if (c.units != 0) {
      EXPECT_NEAR(DSpacings[1].XCalc, c.expected, 1e-6 * std::fabs(c.expected));
    }
  }
}

// A measured angle, the d-spacing the list makes of it and the position the
// objective calculates all take the spectrum's zero shift once: at the true
// cell the calculated theta or 2theta is the observed one.
TEST_F(Objective, AnglesTakeTheSpectrumsZeroShiftOnce) {
  TSpectrum& sp = *Spectra[1];
  sp.Kind = 1;
  FitKinematic = 0;
  const double braggTwoTheta = 2 * std::asin(1.8 / (2 * dTrue)) * kDeg;
  for (int units : {1, 2}) {
    PosUnits = units;
    const double observed = braggTwoTheta - sp.Delay;  // 2theta Bragg = 2theta observed + shift
    DSpacings[1].X = units == 2 ? observed : observed / 2;
    ASSERT_TRUE(TwoThetasToDValues());
    // (The program's degree is 57.29578 to the radian: agreement to 1e-6.)
    EXPECT_NEAR(DSpacings[1].D, dTrue, 1e-6 * dTrue) << units;
    EXPECT_NEAR(F(), DSpacings[1].X, 1e-6 * DSpacings[1].X) << units;
  }
}

// A line's error is in angstrom, as the list shows it under d_exp; a line
// fitted by its angle or channel weighs by that error turned into the
// position's unit by differentiating Bragg's law (d 2theta = -2 tan(theta)
// dd / d radians) or the linear time of flight: 0.002 A at d = 2 A with
// lambda 1.8 A is 0.0577 degrees of 2theta, 0.0289 of theta, 2.19 channels.
TEST_F(Objective, AnErrorInAngstromWeighsAPositionInItsUnit) {
  FitKinematic = 0;
  e->ReferenceDeviation = 0;
  const double theta = std::asin(1.8 / (2 * 2.0));
  const double tof = 505.556 * 20.0 * std::sin(60 / kDeg) / 8.0;
  const double expected[4] = {0.002, std::tan(theta) * 0.001 * kDeg, 2 * std::tan(theta) * 0.001 * kDeg, tof * 0.002};
  EXPECT_NEAR(expected[2], 0.0577, 1e-4);
  EXPECT_NEAR(expected[3], 2.189, 1e-3);
  for (int units = 0; units <= 3; ++units)
    for (const int phase : {1, 3}) {
      PosUnits = units;
      double y, w, f;
      e->Model(y, w, f, 1, phase);
      EXPECT_NEAR(1 / std::sqrt(w), expected[units], 1e-6 * expected[units]) << units << " " << phase;
    }
}

// Supplied derivatives against central differences of the model value, for
// every kind of position, with and without the kinematic records.
TEST_F(Objective, DerivativesAgreeWithDifferences) {
  for (int units = 0; units <= 3; ++units)
    for (int kinematic = 0; kinematic <= 1; ++kinematic) {
      PosUnits = units;
      FitKinematic = kinematic;
      F();
      double supplied[10];
      for (int k = 1; k <= 9; ++k) supplied[k] = e->Params[k].Deriv;
      for (int k = 1; k <= 9; ++k) {
        const double v = e->Params[k].Value;
        const double h = 1e-6 * std::max(1.0, std::fabs(v));
        e->Params[k].Value = v + h;
        const double fp = F();
        e->Params[k].Value = v - h;
        const double fm = F();
        e->Params[k].Value = v;
        const double numeric = (fp - fm) / (2 * h);
        // The Bragg-angle record is never fitted: its derivative is 0.
        const double expected = k == 8 ? 0.0 : numeric;
        EXPECT_NEAR(supplied[k], expected, 1e-5 * std::max(1.0, std::fabs(numeric)))
            << "units " << units << " kinematic " << kinematic << " record " << k;
      }
    }
}

TEST_F(Objective, EachLineWeighsByItsOwnErrorAndLinesFarOffLoseWeight) {
  ExpError = 0.004;
  double y, w, f;
  // Its own error while searching and in the final pass; without one, the
  // assumed error while searching and no weight in the final pass.
  e->Model(y, w, f, 1, 1);
  EXPECT_DOUBLE_EQ(w, 1 / (0.002 * 0.002));
  EXPECT_DOUBLE_EQ(y, 2.0);
  e->Model(y, w, f, 1, 3);
  EXPECT_DOUBLE_EQ(w, 1 / (0.002 * 0.002));
  DSpacingCount = 2;
  DSpacings[2] = DSpacings[1];
  DSpacings[2].Error = 0;
  e->Model(y, w, f, 2, 1);
  EXPECT_DOUBLE_EQ(w, 1 / (0.004 * 0.004));
  e->Model(y, w, f, 2, 3);
  EXPECT_EQ(w, 0);
  // Once the pass's median deviation is at most five errors, a line more
  // than ten errors (or three medians) off its reflection keeps the weight of
  // a line at that limit, (limit / r)^2 of its own; closer lines keep theirs.
  struct Case {
    double off;       // angstrom, of a line of error 0.002
    double median;    // the pass's median deviation, in errors
    bool measures;
    double kept;      // part of the weight 1 / 0.002^2
  };
  const Case cases[] = {
      {0.05, 1.0, false, (10.0 / 25) * (10.0 / 25)},
      {0.05, 5.0, false, (15.0 / 25) * (15.0 / 25)},
      {0.018, 1.0, false, 1.0},
      {0.05, 6.0, false, 1.0},                          // no cell yet: as they stand
      {0.05, 6.0, true, (18.0 / 25) * (18.0 / 25)},    // against bad reflections: always
      {0.05, 0.0, true, 1.0},                           // no median yet (no pass)
  };
  DSpacings[2].Error = 0.002;
  for (const Case& c : cases) {
    BadReflectionMeasures = c.measures;
    e->ReferenceDeviation = c.median;
    DSpacings[2].D = dTrue + c.off;
    e->Model(y, w, f, 2, 1);
    EXPECT_NEAR(w, c.kept / (0.002 * 0.002), 1e-6 / (0.002 * 0.002)) << c.off << " " << c.median << " " << c.measures;
  }
  BadReflectionMeasures = false;
  // A fitted position has its error (in angstrom, as the list holds it)
  // turned into the position's unit, 1094.6 channels per angstrom here, and is
  // judged far off in errors: 3 errors off it keeps the weight 1 / (0.002 x
  // 1094.6)^2 in the search and in the final pass; observed at channel 0, the
  // reflection at 1094.6 dTrue less the delay of 0.35, it has the weight of a
  // line 10 errors off.
  PosUnits = 3;
  e->ReferenceDeviation = 1.0;
  const double perD = 505.556 * 20.0 * std::sin(60 / kDeg) / 8.0;  // channels per angstrom
  const double inChannels = 0.002 * perD;
  DSpacings[2].X = perD * dTrue - 0.35 + 3 * inChannels;
  for (const int phase : {1, 3}) {
    e->Model(y, w, f, 2, phase);
    EXPECT_NEAR(f, perD * dTrue - 0.35, 1e-6 * f);
    EXPECT_NEAR(w, 1 / (inChannels * inChannels), 1e-6 * w) << phase;
  }
  DSpacings[2].X = 0;
  e->Model(y, w, f, 2, 1);
  const double r = f / inChannels;
  EXPECT_NEAR(w, (10 / r) * (10 / r) / (inChannels * inChannels), 1e-6 * w);
  PosUnits = 0;
  // A line kept out of the assignment is not fitted.
  DSpacings[2].D = -2;
  e->Model(y, w, f, 2, 1);
  EXPECT_EQ(w, 0);
}

TEST_F(Objective, VolumeTermsOnTheDiagonal) {
  struct Probe : TAULSM {
    using TAULSM::CheckInput;
    using TAULSM::ClearSums;
    using TAULSM::PrepareFit;
    Probe() : TAULSM(27, 27, 1) {}
  } probe;
  probe.SetDefaults();
  probe.InitParArray();
  CubicRecords(probe, 1, 1, 5, 9);
  probe.NPar = 6;
  probe.Control.Alpha = 3;
  VolumeMinimizers[1] = 2;
  VolumeScale[1] = 0.5;
  probe.PrepareFit();
  ASSERT_TRUE(probe.CheckInput());
  for (int kind = 0; kind <= 1; ++kind) {
    VolumeMinKind = kind;
    probe.ClearSums();
    probe.ChiRegul = 0;
    probe.AfterIteration(1);
    // w = 3 * 2 * 0.5; kind 0: w a on each edge's diagonal, w (a^2 + b^2 + c^2);
    // kind 1: w abc / (2 a) on each, w abc.
    for (int i = 1; i <= 3; ++i) EXPECT_DOUBLE_EQ(probe.MatrixElement(i, i), kind == 0 ? 15.0 : 37.5);
    EXPECT_DOUBLE_EQ(probe.MatrixElement(4, 4), 0);
    EXPECT_DOUBLE_EQ(probe.ChiRegul, kind == 0 ? 225.0 : 375.0);
  }
}

// ---- The search: edge cases and messages ----

// An engine that notes the cell it is first asked about and counts its passes.
class Watched : public TAULSM {
 public:
  Watched() : TAULSM(27, 27, 0) {}
  void Model(double& Y, double& W, double& F, int N, int phase) override {
    if (firstA == 0) firstA = Params[1].Value;
    if (N == 1 && phase == 1) ++passes;
    TAULSM::Model(Y, W, F, N, phase);
  }
  double firstA = 0;
  int passes = 0;
};

class SearchCases : public CellSearch {
 protected:
  void SetUp() override {
    CellSearch::SetUp();
    IndexFitObj = std::make_unique<Watched>();
    w = static_cast<Watched*>(IndexFitObj.get());
    e = w;
    e->SetDefaults();
    e->InitParArray();
    FillHkls(1, 5, truth, CubicHkls(6));
    ObserveLines(1, 9);
    CubicRecords(*e, 1, 4.0, 5.0, 7.0);
    Prepare(6, 100);
  }
  const Cell truth{5.431, 5.431, 5.431, 90, 90, 90};
  Watched* w = nullptr;
};

TEST_F(SearchCases, NoTrialsRunsTheFinalTrialFromTheEnteredValues) {
  e->NTrials = 0;
  e->Control.MaxIter = 2;
  e->Control.ConvergenceMode = 0;
  e->Control.Step = 0.8;
  e->Params[1].Value = 5.3;
  e->Search();
  EXPECT_EQ(RandomSeed1, 12345);  // no start value was drawn
  EXPECT_DOUBLE_EQ(w->firstA, 5.3);
  EXPECT_EQ(e->Iterations, 6);
  // Six fitting passes, then one that measures the result and one that
  // measures it again for its sub-cells (half and a third of the edge fall
  // below the lower bound of 4 A and are not measured).
  EXPECT_EQ(w->passes, 6 + 2);
  EXPECT_DOUBLE_EQ(e->StepInUse, 0.4);
  EXPECT_DOUBLE_EQ(e->Control.Step, 0.8);
  // Six steps of 0.4 leave about 0.6^6 of the distance.
  EXPECT_LT(e->Params[1].Value, truth.a);
  EXPECT_NEAR(e->Params[1].Value, truth.a, 0.131 * std::pow(0.6, 6) * 1.5);
}

// Lines that do not fit exactly: the least squares head for their own optimum
// past the cell of the least mean deviation, which then rises again. The try
// still counts, with the cell and the figures of the pass before the rise; it
// is not thrown away for the entered cell. (One line 0.01 A long pulls the
// least squares above the cell the other lines give.)
TEST_F(SearchCases, AConvergedTryCountsWhenItsLastStepRaisesTheDeviation) {
  DSpacings[1].D += 0.01;
  e->NTrials = 0;
  e->Control.MaxIter = 20;
  e->Control.ConvergenceMode = 1;
  e->Control.EpsReq = 0;  // no early end: the passes go on past the optimum
  e->Control.Step = 0.95;
  e->Params[1].Value = 5.40;
  e->Search();
  ASSERT_LT(e->BestMeanDeviation, 1e19);
  EXPECT_NEAR(e->Params[1].Value, truth.a, 0.003);
  EXPECT_GT(e->Params[1].Value, 5.42);
  // The figures are those of the returned cell's own pass.
  double sum = 0;
  for (int i = 1; i <= DSpacingCount; ++i) {
    const double d = truth.a / std::sqrt(double(Hkls[DSpacings[i].HklIndex][1].H * Hkls[DSpacings[i].HklIndex][1].H +
                                                Hkls[DSpacings[i].HklIndex][1].K * Hkls[DSpacings[i].HklIndex][1].K +
                                                Hkls[DSpacings[i].HklIndex][1].L * Hkls[DSpacings[i].HklIndex][1].L));
    sum += std::fabs(DSpacings[i].D - d * e->Params[1].Value / truth.a);
  }
  EXPECT_NEAR(e->BestMeanDeviation, sum / DSpacingCount, 1e-9);
}

TEST_F(SearchCases, KnownHklsFitTheCellWithoutReassignment) {
  IndexingMode = 1;
  // The reflection list is the lines' own indices, in the lines' order: the
  // reflection each line was made from.
  std::vector<Hkl> list;
  for (int i = 1; i <= DSpacingCount; ++i) {
    int best = 1;
    for (int j = 1; j <= Phases[1].HklCount; ++j)
      if (std::fabs(Hkls[j][1].D - DSpacings[i].D) < std::fabs(Hkls[best][1].D - DSpacings[i].D)) best = j;
    list.push_back({Hkls[best][1].H, Hkls[best][1].K, Hkls[best][1].L});
  }
  FillHkls(1, 5, truth, list);
  for (int i = 1; i <= DSpacingCount; ++i) DSpacings[i].Phase = 1;
  Hkls[4][1].Assigned = true;  // untouched, as nothing is reassigned
  e->NTrials = 1;
  e->Control.ConvergenceMode = 0;
  e->Control.MaxIter = 30;
  e->Control.Step = 0.25;
  e->Search();
  EXPECT_NEAR(e->Params[1].Value, truth.a, 0.001);
  EXPECT_TRUE(Hkls[4][1].Assigned);
  for (int i = 1; i <= DSpacingCount; ++i) {
    EXPECT_NEAR(DSpacings[i].DCalc, DSpacings[i].D, 0.001);
    EXPECT_EQ(DSpacings[i].HklIndex, 0);  // the line records are not rewritten
  }
}

TEST_F(SearchCases, LargeTrialCellIsShrunkToTheVolumeLimit) {
  e->NTrials = 0;
  e->Params[1].Value = 10;
  CellVolumes[1] = 125;
  e->Search();
  EXPECT_NEAR(w->firstA, 5.0, 1e-12);
}

TEST_F(SearchCases, VolumeRestrictionKeepsLargerCellsFromBeingBest) {
  // From a = 5.3 (volume 148.9) the fit reaches the true cell (volume 160.2).
  for (bool restricted : {false, true}) {
    SCOPED_TRACE(restricted ? "restricted" : "free");
    e->BestMeanDeviation = e->BestFunctional = e->BestMaxDeviation = 1e19;
    CubicRecords(*e, 1, 4.0, 5.3, 7.0);
    e->NTrials = 0;
    CellVolumes[1] = 150;
    UseVolumeRestriction = restricted;
    e->Search();
    if (restricted) {
      EXPECT_EQ(e->BestMeanDeviation, 1e19);
      EXPECT_EQ(e->Params[1].Value, 5.3);
    } else {
      EXPECT_LT(e->BestMeanDeviation, 0.0005);
      EXPECT_NEAR(e->Params[1].Value, truth.a, 0.001);
    }
  }
}

TEST_F(SearchCases, ExactLinesEndTheSearchEarly) {
  for (int i = 1; i <= DSpacingCount; ++i) DSpacings[i].D -= 0.0004 * std::sin(1.7 * i);
  e->NTrials = 1000;
  e->Search();
  EXPECT_LT(e->BestMeanDeviation, 1e-4);
  EXPECT_LT(w->passes, 8 * 100);
  EXPECT_NEAR(e->Params[1].Value, truth.a, 1e-5);
}

TEST_F(SearchCases, ARepeatedSearchMustBeatTheEarlierBest) {
  e->Search();
  const double best = e->BestMeanDeviation, a = e->Params[1].Value;
  ASSERT_LT(best, 1e19);
  // A search that can only do worse (a held far off) returns the earlier best.
  CubicRecords(*e, 1, 6.5, 6.6, 7.0);
  e->Search();
  EXPECT_EQ(e->BestMeanDeviation, best);
  EXPECT_EQ(e->Params[1].Value, a);
}

struct MessageCase {
  const char* name;
  void (*spoil)(TAULSM&);
  const char* message;
};

TEST_F(SearchCases, FailedChecksEndTheSearchWithTheEnginesMessage) {
  const MessageCase cases[] = {
      {"no points", [](TAULSM& x) { x.NPoints = 0; }, "No points (or no parameters)"},
      {"link forward", [](TAULSM& x) { x.Params[2].N = 3; }, "Wrong parameter array"},
      {"link factor 0", [](TAULSM& x) { x.Params[2].A = 0; }, "Wrong parameter array"},
      {"too many records", [](TAULSM& x) { x.NPar = 28; }, "Wrong parameter array"},
      {"nothing free",
       [](TAULSM& x) {
         x.Params[1].Lower = x.Params[1].Upper = 5.2;
         x.Control.Compress = 1;  // a full matrix always has its order
       },
       "Error, no free parameters"},
      {"all weights 0",
       [](TAULSM&) {
         ExpError = 0;
         for (int i = 1; i <= DSpacingCount; ++i) DSpacings[i].Error = 0;
       },
       "All errors=0.Fit stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpError = 0.001;
    CubicRecords(*e, 1, 4.0, 5.2, 7.0);
    e->NPar = 6;
    e->NPoints = DSpacingCount;
    e->BestMeanDeviation = 1e19;
    e->Control.Compress = 0;
    messages.texts.clear();
    c.spoil(*e);
    e->Search();
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], c.message);
    EXPECT_EQ(e->BestMeanDeviation, 1e19);
    EXPECT_EQ(e->Params[1].Value, 5.2);  // no best yet: the entered value stays
  }
}

TEST_F(SearchCases, SkipBeyondTheLinesUsesEveryLineInTurn) {
  // Nine lines: passes of one line each, never a pass of none.
  e->Control.Skip = 50;
  e->Search();
  EXPECT_TRUE(messages.texts.empty());
  EXPECT_EQ(e->Control.Skip, 50);  // the controls come back as they were given
}

TEST_F(SearchCases, StopFromTheProgressWindowEndsAHugeGridSearch) {
  // 1000 bins on each of six records: far more cells than an Integer counts.
  e->TriesPerBin = 1;
  for (int k = 1; k <= 6; ++k) TrialGrid[k].Bins = 1000;
  DisplayCurrentFitting = true;
  std::vector<SearchProgress> shown;
  SetSearchProgressHandler([&](const SearchProgress& p) {
    shown.push_back(p);
    IndexFitObj->Stop = true;
  });
  e->Search();
  EXPECT_EQ(e->NTrials, 2147483646);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Line1, " 100 tries");
  EXPECT_EQ(shown[0].Line2, " out of 2147483646;      Total N= 100");
  EXPECT_EQ(e->TriesMade, 100);
}

// The progress counts the tries the run makes, each grid cell TriesPerBin
// times: 12 cells of 5 tries are 60, shown every 20th, the total over the
// rounds going on from the earlier ones; STOP leaves the count where it is.
TEST_F(SearchCases, ProgressCountsEveryTryOfEveryGridCell) {
  e->TriesPerBin = 5;
  TrialGrid[1].Bins = 12;
  DisplayCurrentFitting = true;
  TotalTries = 1000;  // earlier rounds
  for (const int stopAt : {0, 2}) {
    SCOPED_TRACE(stopAt);
    std::vector<SearchProgress> shown;
    SetSearchProgressHandler([&](const SearchProgress& p) {
      shown.push_back(p);
      if (static_cast<int>(shown.size()) == stopAt) IndexFitObj->Stop = true;
    });
    e->Params[1].Value = 4.5;
    e->BestFunctional = e->BestMeanDeviation = e->BestMaxDeviation = 1e19;
    e->Control.ChiLimit = 0;  // no early end on a good cell
    e->Search();
    EXPECT_EQ(e->NTrials, 12);
    const std::vector<long long> expected = stopAt ? std::vector<long long>{20, 40} : std::vector<long long>{20, 40, 60};
    ASSERT_EQ(shown.size(), expected.size());
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(shown[i].Line1, " " + std::to_string(expected[i]) + " tries");
      EXPECT_EQ(shown[i].Line2, " out of 60;      Total N= " + std::to_string(1000 + expected[i]));
    }
    EXPECT_EQ(e->TriesMade, expected.back());
  }
}

TEST_F(SearchCases, ProgressWindowTexts) {
  e->BestFunctional = 1.5;
  e->BestMeanDeviation = 0.00123;
  TotalTries = 7;
  const struct {
    int units;
    const char* line3;
  } cases[] = {
      {0, " R=         1.50     Eps(Angst)=    0.00123     exp.error =      0.00100"},
      {2, " R=         1.50     Eps(Degr.)=    0.00123     exp.error =      0.00100"},
      {3, " R=         1.50     Eps(Chan.)=    0.00123     exp.error =      0.00100"},
  };
  for (const auto& c : cases) {
    PosUnits = c.units;
    const SearchProgress p = SearchProgressLines(12, 300);
    EXPECT_EQ(p.Line1, " 12 tries");
    EXPECT_EQ(p.Line2, " out of 300;      Total N= 19");  // 7 of earlier rounds
    EXPECT_EQ(p.Line3, c.line3);
  }
  // No best yet: the figures do not fit their widths.
  e->BestFunctional = 1e19;
  EXPECT_EQ(SearchProgressLines(1, 1).Line3.substr(0, 16), " R= ************");
}

TEST_F(SearchCases, ProtocolLineForEachTrial) {
  const auto dir = std::filesystem::temp_directory_path() / ("cell_search_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "protocol.res";
  ProtocolFile = std::fopen(file.c_str(), "w");
  ASSERT_NE(ProtocolFile, nullptr);
  e->NTrials = 2;
  e->Control.PrintPeriod = 1;
  e->Search();
  std::fclose(ProtocolFile);
  ProtocolFile = nullptr;
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::filesystem::remove_all(dir);
  ASSERT_EQ(lines.size(), 3u);  // trials 1, 2 and the final one
  for (int t = 1; t <= 3; ++t) {
    const std::string& l = lines[t - 1];
    ASSERT_EQ(l.size(), 58u) << l;
    EXPECT_EQ(l.substr(0, 18), "trial=     " + std::to_string(t) + " Ftot=");
    EXPECT_EQ(l.substr(33, 5), " dev=");
  }
  // The last line shows the best mean deviation with 5 decimals.
  std::string dev;
  FormatRealTo(10, 5, dev, e->BestMeanDeviation);
  EXPECT_EQ(lines[2].substr(38, 10), dev);
}

// ---- Cell reduction, deviations and resolvable lines ----

TEST(CellReduction, MonoclinicSkewedEdgeIsShortenedAtTheSameVolume) {
  // a = 10, c = 6, beta = 120: a - c has length sqrt(76) and cos beta -1/sqrt(76).
  double a = 10, b = 7, c = 6, ca = 0, cb = -0.5, cg = 0, volume = 0;
  ReduceCellAxes(a, b, c, ca, cb, cg, volume, 2);
  EXPECT_FALSE(CellUnchanged);
  EXPECT_NEAR(a, std::sqrt(76.0), 1e-12);
  EXPECT_NEAR(cb, -1 / std::sqrt(76.0), 1e-12);
  EXPECT_DOUBLE_EQ(c, 6);
  EXPECT_NEAR(volume, 10 * 7 * 6 * std::sin(120 / kDeg), 1e-9);
  // Reduced already: nothing changes.
  ReduceCellAxes(a, b, c, ca, cb, cg, volume, 2);
  EXPECT_TRUE(CellUnchanged);
}

TEST(CellReduction, TriclinicCellOfASumOfEdgesBecomesRectangular) {
  // Edges (4,0,0), (0,5,0) and (4,0,6): the last is c + a of a 4 x 5 x 6 box.
  double a = 4, b = 5, c = std::sqrt(52.0), ca = 0, cb = 4 / std::sqrt(52.0), cg = 0, volume = 0;
  ReduceCellAxes(a, b, c, ca, cb, cg, volume, 1);
  EXPECT_FALSE(CellUnchanged);
  EXPECT_NEAR(a, 4, 1e-12);
  EXPECT_NEAR(b, 5, 1e-12);
  EXPECT_NEAR(c, 6, 1e-12);
  EXPECT_NEAR(cb, 0, 1e-12);
  EXPECT_NEAR(volume, 120, 1e-9);
  // A right-angled cell is left alone.
  double x = 7, y = 5, z = 4, p = 0, q = 0, r = 0;
  ReduceCellAxes(x, y, z, p, q, r, volume, 3);
  EXPECT_TRUE(CellUnchanged);
  EXPECT_EQ(x, 7);
  EXPECT_NEAR(volume, 140, 1e-12);
}

TEST_F(Assignment, PhaseDeviationsAndResolvableLines) {
  NPhases = 2;
  Lines({3.0, 2.0, 1.5, 1.0});
  const int phase[] = {0, 1, 2, 1, 0};
  const double calc[] = {0, 3.002, 2.001, 1.496, 9};
  for (int i = 1; i <= 4; ++i) {
    DSpacings[i].Phase = phase[i];
    DSpacings[i].DCalc = calc[i];
  }
  CalcPhaseDeviations();
  EXPECT_EQ(PhaseLineCount[1], 2);
  EXPECT_EQ(PhaseLineCount[2], 1);
  EXPECT_NEAR(PhaseDevSum[1], (0.002 + 0.004) / 2, 1e-12);
  EXPECT_NEAR(PhaseDevMax[1], 0.004, 1e-12);
  EXPECT_NEAR(PhaseDevSum[2], 0.001, 1e-12);
  EXPECT_EQ(PhaseDevSum[3], 0);  // no lines: divided by 1

  // Observed range 1.0 .. 3.0: reflections from 0.999 to 3.01 count; 2.0 and
  // 2.001 lie within 1.4 x exp.error and become one.
  Reflections(1, {3.5, 3.005, 2.0, 2.001, 1.5, 0.9995, 0.99});
  ExpError = 0.001;
  int count = 0;
  CollectPhaseDValues(count, 1);
  ASSERT_EQ(count, 4);
  EXPECT_DOUBLE_EQ(NumBuf[1], 0.9995);
  EXPECT_DOUBLE_EQ(NumBuf[2], 1.5);
  EXPECT_DOUBLE_EQ(NumBuf[3], 2.0005);
  EXPECT_DOUBLE_EQ(NumBuf[4], 3.005);
}

TEST(CellSearchObject, CreatedOnceWithItsDefaultsAndFreed) {
  ResetCellSearchState();
  DSpacingCount = 12;
  CreateIndexFitObj();
  TAULSM* first = IndexFitObj.get();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ParCapacity(), 27);
  EXPECT_EQ(first->NPar, 0);
  EXPECT_EQ(first->NPoints, 12);
  EXPECT_EQ(first->NTrials, 1000);
  EXPECT_EQ(first->TriesPerBin, 1);
  EXPECT_EQ(first->Control.EpsReq, 0.1);
  EXPECT_EQ(first->BestMeanDeviation, 1e19);
  EXPECT_EQ(first->Params[27].N, 27);
  CreateIndexFitObj();
  EXPECT_EQ(IndexFitObj.get(), first);
  FreeIndexFitObj();
  EXPECT_EQ(IndexFitObj, nullptr);
  FreeIndexFitObj();
  DSpacingCount = 0;
}

}  // namespace
