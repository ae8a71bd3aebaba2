// The cell of a phase from its six fit records and the bounds back into them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "core/exchange.h"
#include "core/least_squares.h"
#include "crystal/space_groups.h"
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
