// The cell of a phase from its six fit records and the bounds back into them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/analysis_state.h"
#include "core/exchange.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "crystal/space_groups.h"
#include "layout_guard.h"
#include "support/message_recorder.h"

namespace {

constexpr double Rad = 3.14159265358979323846 / 180;

class CellBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCrystalRecords();
    ResetCellGlobals();
    DialogResult = 1;
  }
  void TearDown() override { ResetCrystalRecords(); }

  // Metric records of a monoclinic cell with unique axis b, from the textbook formulas.
  static std::array<PARREC, 6> MonoclinicB(double a, double b, double c, double beta) {
    const double s = std::sin(beta * Rad);
    const double as = 1 / (a * s), bs = 1 / b, cs = 1 / (c * s);
    // beta* = 180 - beta, so 2 a* c* cos(beta*) = -2 a* c* cos(beta).
    return Records({as * as, bs * bs, cs * cs, 0, -2 * as * cs * std::cos(beta * Rad), 0});
  }
  static std::array<PARREC, 6> Records(std::array<double, 6> values) {
    std::array<PARREC, 6> r;
    for (int k = 0; k < 6; ++k) r[k].Value = r[k].Lower = r[k].Upper = values[k];
    return r;
  }
  static void ExpectCell(const TCell& cell, TCell expected) {
    // Angles carry the rounding of the program's DegPerRad (57.29578).
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(cell[k], expected[k], k < 3 ? 1e-9 : 2e-5) << k;
  }

  MessageRecorder messages;
};

}  // namespace

TEST_F(CellBounds, DirectCellFromMetricRecords) {
  auto cubic = Records({1.0 / 16, 1.0 / 16, 1.0 / 16, 0, 0, 0});
  CellFromRecords(1, cubic.data(), false);
  EXPECT_EQ(DialogResult, 1);
  ExpectCell(CellNow, {4, 4, 4, 90, 90, 90});
  ExpectCell(CellSaved, CellNow);
  EXPECT_EQ(GridResults[1], 1.0 / 16);

  // Hexagonal a = 3, c = 5: a* = 2 / (3 sqrt 3), gamma* = 60, so F = (a*)^2.
  const double a2 = 4.0 / 27;
  auto hex = Records({a2, a2, 1.0 / 25, 0, 0, a2});
  Phases[1].CrystalSystem = 6;
  CellFromRecords(1, hex.data(), false);
  ExpectCell(CellNow, {3, 3, 5, 90, 90, 120});
  EXPECT_EQ(CellLower[5], 120);
  EXPECT_EQ(CellUpper[5], 120);

  auto mono = MonoclinicB(5, 6, 7, 100);
  CellFromRecords(1, mono.data(), false);
  ExpectCell(CellNow, {5, 6, 7, 90, 100, 90});
}

TEST_F(CellBounds, IndexingRecordsHoldEdgesAndCosines) {
  auto r = Records({5, -6, 7, 0, std::cos(100 * Rad), 0.5});
  CellFromRecords(2, r.data(), true);
  ExpectCell(CellNow, {5, 6, 7, 90, 100, 60});

  CellLower = {4, 5, 6, 80, 95, 50};
  CellUpper = {6, 7, 8, 100, 105, 70};
  CellBoundsToRecords(2, 1, r.data(), true);
  EXPECT_EQ(r[0].Lower, 4);
  EXPECT_EQ(r[2].Upper, 8);
  EXPECT_NEAR(r[3].Lower, std::cos(100 * Rad), 1e-7);
  EXPECT_NEAR(r[3].Upper, std::cos(80 * Rad), 1e-7);
}

TEST_F(CellBounds, ZeroOrOversizedLengthsGiveNoCell) {
  ProtocolFile = nullptr;
  auto zero = Records({0, 0.1, 0.1, 0, 0, 0});
  CellFromRecords(3, zero.data(), false);
  EXPECT_EQ(DialogResult, 0);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], "Wrong unit cell 3");

  // A squared reciprocal length above 1 leaves the cell as it was.
  CellNow = {1, 2, 3, 90, 90, 90};
  auto large = Records({2, 0.1, 0.1, 0, 0, 0});
  CellFromRecords(3, large.data(), false);
  EXPECT_EQ(DialogResult, 1);
  ExpectCell(CellNow, {1, 2, 3, 90, 90, 90});
}

TEST_F(CellBounds, PercentBoundsOfACubicCell) {
  Phases[1].CrystalSystem = 5;
  Phases[1].CellBoundPercent = 10;
  auto r = Records({1.0 / 16, 1.0 / 16, 1.0 / 16, 0, 0, 0});
  CellBoundsToRecords(1, 0, r.data(), false);
  ExpectCell(CellSaved, {4, 4, 4, 90, 90, 90});
  ExpectCell(CellLower, {3.6, 3.6, 3.6, 90, 90, 90});
  ExpectCell(CellUpper, {4.4, 4.4, 4.4, 90, 90, 90});
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(r[k].Lower, 1 / (4.4 * 4.4), 1e-12);
    EXPECT_NEAR(r[k].Upper, 1 / (3.6 * 3.6), 1e-12);
  }
  for (int k = 3; k < 6; ++k) {
    EXPECT_EQ(r[k].Lower, 0);
    EXPECT_EQ(r[k].Upper, 0);
  }
}

// A monoclinic cell with beta above 90 (the ZrO2 test phase, unique axis b): the
// cross term 2a*c*cos(beta*) is positive; its bounds follow -2 sqrt(A C) cos(beta)
// at the scaled edges and angle (worked by hand, DegPerRad 57.29578), and a cell held
// at 0 % holds the term at its value instead of opening it up to (b*)^2.
TEST_F(CellBounds, MonoclinicCrossTermBounds) {
  struct Case {
    double Percent, Lower, Upper;
  };
  const double v = 0.011970278047225882;
  const Case cases[] = {{0, v, v}, {1, 0.010905848187, 0.012987103251}, {3, 0.008626511505, 0.014885081475}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Percent);
    Phases[1].CrystalSystem = 2;
    Phases[1].Setting = 2;
    Phases[1].CellBoundPercent = c.Percent;
    auto r = MonoclinicB(5.15367, 5.21982, 5.31867, 99.199);
    ASSERT_NEAR(r[4].Value, v, 1e-15);
    CellBoundsToRecords(1, 0, r.data(), false);
    // The cell read back from the records carries the rounding of DegPerRad.
    EXPECT_NEAR(r[4].Lower, c.Lower, 3e-8);
    EXPECT_NEAR(r[4].Upper, c.Upper, 3e-8);
    if (c.Percent == 0) {
      EXPECT_EQ(r[4].Lower, r[4].Upper);
    }
    const double f = 1 - c.Percent / 100, g = 1 + c.Percent / 100;
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(r[k].Lower, r[k].Value / (g * g), 1e-15) << k;
      EXPECT_NEAR(r[k].Upper, r[k].Value / (f * f), 1e-15) << k;
    }
    EXPECT_EQ(r[3].Lower, 0);
    EXPECT_EQ(r[5].Upper, 0);
  }
}

// Whatever the cell and percentage, the bounds are finite and enclose each value; a
// percentage of 100 or more must not give an edge of 0 or below to invert.
TEST_F(CellBounds, BoundsAlwaysEncloseTheValues) {
  struct Case {
    int System, Setting;
    double Percent;
    std::array<double, 6> Cell;
  };
  const Case cases[] = {{2, 2, 5, {5, 6, 7, 90, 100, 90}},   {2, 2, 150, {5, 6, 7, 90, 100, 90}},
                        {1, 1, 5, {5, 6, 7, 80, 85, 95}},    {1, 1, 100, {5, 6, 7, 80, 85, 95}},
                        {6, 1, 20, {3, 3, 5, 90, 90, 120}},  {5, 1, 300, {4, 4, 4, 90, 90, 90}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Percent);
    Phases[1].CrystalSystem = c.System;
    Phases[1].Setting = c.Setting;
    Phases[1].CellBoundPercent = c.Percent;
    TCell recip;
    double volume;
    CalcReciprocalCell(TCell{c.Cell[0], c.Cell[1], c.Cell[2], c.Cell[3], c.Cell[4], c.Cell[5]}, recip, volume, 0);
    const double ca = std::cos(recip[3] * Rad), cb = std::cos(recip[4] * Rad), cg = std::cos(recip[5] * Rad);
    auto r = Records({recip[0] * recip[0], recip[1] * recip[1], recip[2] * recip[2], 2 * recip[1] * recip[2] * ca,
                      2 * recip[0] * recip[2] * cb, 2 * recip[0] * recip[1] * cg});
    CellBoundsToRecords(1, 0, r.data(), false);
    for (int k = 0; k < 6; ++k) {
      EXPECT_TRUE(std::isfinite(r[k].Lower) && std::isfinite(r[k].Upper)) << k;
      EXPECT_LE(r[k].Lower, r[k].Value) << k;
      EXPECT_GE(r[k].Upper, r[k].Value) << k;
    }
    for (int k = 0; k < 3; ++k) EXPECT_GT(CellLower[k], 0);
  }
}

// ---- The same through the phase's records in ParamArray ----

namespace {

// Two phases: phase 1 with 3 atoms (Rietveld records 11..50), phase 2 from record 51.
class CellParameters : public CellBounds {
 protected:
  void SetUp() override {
    CellBounds::SetUp();
    Phases[1].AtomCount = 3;
  }

  // Six values from record `first` on; bounds equal to the values.
  static void SetRecords(int first, std::array<double, 6> values) {
    for (int k = 0; k < 6; ++k) {
      PARREC& r = ParamArray[first + k];
      r.Value = r.Lower = r.Upper = values[k];
    }
  }

  LayoutGuard layout{0, 2};
};

// Hexagonal a = 3, c = 5: a* = 2 / (3 sqrt 3), c* = 1/5, gamma* = 60, so
// 2a*b*cos(gamma*) = (a*)^2 = 4/27.
constexpr std::array<double, 6> HexagonalMetric{4.0 / 27, 4.0 / 27, 1.0 / 25, 0, 0, 4.0 / 27};
constexpr std::array<double, 6> CubicMetric{1.0 / 16, 1.0 / 16, 1.0 / 16, 0, 0, 0};

}  // namespace

TEST_F(CellParameters, CellComesFromTheMetricRecordsAfterTheScale) {
  // Scale records of 1/4 would read as a cubic cell of 2 if taken for (a*)^2.
  ParamArray[11].Value = 0.25;
  SetRecords(12, CubicMetric);
  ParamArray[51].Value = 0.25;
  SetRecords(52, HexagonalMetric);
  Phases[2].CrystalSystem = 6;

  CellFromParameters(1);
  EXPECT_EQ(DialogResult, 1);
  ExpectCell(CellNow, {4, 4, 4, 90, 90, 90});
  CellFromParameters(2);
  EXPECT_EQ(DialogResult, 1);
  ExpectCell(CellNow, {3, 3, 5, 90, 90, 120});
  ExpectCell(CellSaved, {3, 3, 5, 90, 90, 120});
  for (int k = 1; k <= 6; ++k) EXPECT_EQ(GridResults[k], HexagonalMetric[k - 1]) << k;
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(CellParameters, PowderMatchAndIndexingLayouts) {
  // Powder match: phase 1 has 10 + 5 records, so phase 2's scale is record 26.
  MainMode = 2;
  Phases[1].HklCount = 5;
  ParamArray[26].Value = 0.25;
  SetRecords(27, CubicMetric);
  CellFromParameters(2);
  EXPECT_EQ(DialogResult, 1);
  ExpectCell(CellNow, {4, 4, 4, 90, 90, 90});

  // Indexing: phase 2 owns records 7..12 directly, edges and cosines.
  MainMode = 1;
  SetRecords(7, {5, 6, 7, 0, std::cos(100 * Rad), 0.5});
  ParamArray[7].Lower = 4.5;
  ParamArray[7].Upper = 5.5;
  CellFromParameters(2);
  EXPECT_EQ(DialogResult, 1);
  ExpectCell(CellNow, {5, 6, 7, 90, 100, 60});
  EXPECT_EQ(CellLower[0], 4.5);
  EXPECT_EQ(CellUpper[0], 5.5);
}

TEST_F(CellParameters, BoundRecordsGiveTheCellBounds) {
  // (a*)^2 between 1/4.1^2 and 1/3.9^2: the edge between 3.9 and 4.1.
  SetRecords(12, CubicMetric);
  for (int k = 12; k <= 14; ++k) {
    ParamArray[k].Lower = 1 / (4.1 * 4.1);
    ParamArray[k].Upper = 1 / (3.9 * 3.9);
  }
  Phases[1].CrystalSystem = 5;
  CellFromParameters(1);
  ExpectCell(CellLower, {3.9, 3.9, 3.9, 90, 90, 90});
  ExpectCell(CellUpper, {4.1, 4.1, 4.1, 90, 90, 90});
}

TEST_F(CellParameters, NoCellRecordsNoCell) {
  std::FILE* results = std::tmpfile();
  ASSERT_NE(results, nullptr);
  ProtocolFile = results;
  struct Case {
    int Mode, Phase, AtomsOfPhase1;
  };
  // Peak analysis has no cell; phase 3 is not in use; 199 atoms push phase 2 past 2000.
  const Case cases[] = {{3, 1, 3}, {0, 3, 3}, {0, 0, 3}, {0, 2, 199}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Phase);
    MainMode = c.Mode;
    Phases[1].AtomCount = c.AtomsOfPhase1;
    messages.texts.clear();
    CellNow = {1, 2, 3, 90, 90, 90};
    DialogResult = 1;
    CellFromParameters(c.Phase);
    EXPECT_EQ(DialogResult, 0);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], "Wrong unit cell " + std::to_string(c.Phase));
    ExpectCell(CellNow, {1, 2, 3, 90, 90, 90});

    CellLower = {1, 1, 1, 90, 90, 90};
    CellUpper = {9, 9, 9, 90, 90, 90};
    CellBoundsToParameters(c.Phase, 1);
    for (int k = 1; k <= MaxPar; ++k) {
      ASSERT_EQ(ParamArray[k].Lower, PARREC{}.Lower) << k;
      ASSERT_EQ(ParamArray[k].Upper, PARREC{}.Upper) << k;
    }
  }
  ProtocolFile = nullptr;
  std::rewind(results);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, results), nullptr);
  EXPECT_STREQ(line, "Wrong unit cell 1\n");
  std::fclose(results);
}

TEST_F(CellParameters, PercentBoundsGoIntoTheMetricRecordsOnly) {
  struct Case {
    double Percent;
    double Low, High;  // edge bounds of a = 4
  };
  // From 100 % on the lower edge is held at 1 % of the cell instead of 0 or below.
  const Case cases[] = {{10, 3.6, 4.4}, {100, 0.04, 8}, {250, 0.04, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Percent);
    ResetParamLayoutState();
    SetRecords(52, CubicMetric);
    Phases[2].CrystalSystem = 5;
    Phases[2].CellBoundPercent = c.Percent;
    CellBoundsToParameters(2, 0);
    ExpectCell(CellSaved, {4, 4, 4, 90, 90, 90});
    ExpectCell(CellLower, {c.Low, c.Low, c.Low, 90, 90, 90});
    ExpectCell(CellUpper, {c.High, c.High, c.High, 90, 90, 90});
    for (int k = 52; k <= 54; ++k) {
      EXPECT_NEAR(ParamArray[k].Lower, 1 / (c.High * c.High), 1e-12) << k;
      EXPECT_NEAR(ParamArray[k].Upper, 1 / (c.Low * c.Low), 1e-9) << k;
      EXPECT_GT(ParamArray[k].Lower, 0) << k;
    }
    for (int k = 55; k <= 57; ++k) {
      EXPECT_EQ(ParamArray[k].Lower, 0) << k;
      EXPECT_EQ(ParamArray[k].Upper, 0) << k;
    }
    // The scale record before and the width record after keep their bounds.
    for (int k : {51, 58}) {
      EXPECT_EQ(ParamArray[k].Lower, PARREC{}.Lower) << k;
      EXPECT_EQ(ParamArray[k].Upper, PARREC{}.Upper) << k;
    }
  }
}

// Other modes take CellLower/CellUpper as the editor left them.
TEST_F(CellParameters, EditedBoundsGoIntoTheRecords) {
  SetRecords(52, HexagonalMetric);
  Phases[2].CrystalSystem = 6;
  CellLower = {2.5, 2.5, 4, 90, 90, 120};
  CellUpper = {2.8, 2.8, 6, 90, 90, 120};
  CellBoundsToParameters(2, 1);
  // c: 1/6^2 .. 1/4^2 around 1/25.
  EXPECT_NEAR(ParamArray[54].Lower, 1.0 / 36, 1e-12);
  EXPECT_NEAR(ParamArray[54].Upper, 1.0 / 16, 1e-12);
  // a: 1/2.8^2 .. 1/2.5^2 (0.1276 .. 0.16) encloses 4/27 = 0.1481 as it stands.
  EXPECT_NEAR(ParamArray[52].Lower, 1 / (2.8 * 2.8), 1e-12);
  EXPECT_NEAR(ParamArray[52].Upper, 1 / (2.5 * 2.5), 1e-12);
  for (int k = 52; k <= 57; ++k) {
    EXPECT_LE(ParamArray[k].Lower, ParamArray[k].Value) << k;
    EXPECT_GE(ParamArray[k].Upper, ParamArray[k].Value) << k;
  }
}

// Whatever the system and percentage, the six records' bounds are finite and enclose
// their values, and every edge bound stays above 0.
TEST_F(CellParameters, BoundsAlwaysEncloseTheValuesInTheArray) {
  struct Case {
    int System, Setting;
    double Percent;
    std::array<double, 6> Metric;
  };
  const Case cases[] = {{6, 1, 5, HexagonalMetric},  {6, 1, 100, HexagonalMetric}, {5, 1, 99.9, CubicMetric},
                        {5, 1, 1000, CubicMetric},   {3, 1, 0, {0.04, 1.0 / 36, 1.0 / 49, 0, 0, 0}},
                        // a = 40, c = 60: (a*)^2 = 1/1200 lies above the bound 1/38^2 of the
                        // nearly orthogonal approximation, and below 0.001, where the
                        // widening by 0.1 % does not reach.
                        {6, 1, 5, {1.0 / 1200, 1.0 / 1200, 1.0 / 3600, 0, 0, 1.0 / 1200}},
                        // A fit may leave a squared length negative; the cell takes |value|.
                        {5, 1, 10, {-1.0 / 16, -1.0 / 16, -1.0 / 16, 0, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Percent);
    ResetParamLayoutState();
    SetRecords(12, c.Metric);
    Phases[1].CrystalSystem = c.System;
    Phases[1].Setting = c.Setting;
    Phases[1].CellBoundPercent = c.Percent;
    CellBoundsToParameters(1, 0);
    for (int k = 12; k <= 17; ++k) {
      EXPECT_TRUE(std::isfinite(ParamArray[k].Lower) && std::isfinite(ParamArray[k].Upper)) << k;
      EXPECT_LE(ParamArray[k].Lower, ParamArray[k].Value) << k;
      EXPECT_GE(ParamArray[k].Upper, ParamArray[k].Value) << k;
    }
    for (int k = 0; k < 3; ++k) EXPECT_GT(CellLower[k], 0) << k;
  }
}

// Indexing records hold edges and cosines; an angle scaled past 180 degrees must not
// give cosine bounds that leave out the value.
TEST_F(CellParameters, IndexingBoundsEncloseTheValues) {
  MainMode = 1;
  SetRecords(1, {5, 6, 7, std::cos(170 * Rad), std::cos(100 * Rad), std::cos(95 * Rad)});
  Phases[1].CrystalSystem = 1;
  for (double percent : {5.0, 100.0, 150.0}) {
    SCOPED_TRACE(percent);
    Phases[1].CellBoundPercent = percent;
    CellBoundsToParameters(1, 0);
    for (int k = 1; k <= 6; ++k) {
      EXPECT_LE(ParamArray[k].Lower, ParamArray[k].Value) << k;
      EXPECT_GE(ParamArray[k].Upper, ParamArray[k].Value) << k;
    }
    for (int k = 1; k <= 3; ++k) EXPECT_GT(ParamArray[k].Lower, 0) << k;
  }
  // 5 %: a from 4.75 to 5.25, alpha from 161.5 to 178.5 degrees.
  Phases[1].CellBoundPercent = 5;
  CellBoundsToParameters(1, 0);
  EXPECT_NEAR(ParamArray[1].Lower, 4.75, 1e-12);
  EXPECT_NEAR(ParamArray[1].Upper, 5.25, 1e-12);
  EXPECT_NEAR(ParamArray[4].Lower, std::cos(178.5 * Rad), 1e-7);
  EXPECT_NEAR(ParamArray[4].Upper, std::cos(161.5 * Rad), 1e-7);
}
