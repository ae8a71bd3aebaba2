/*
 * Tests the cell routines against worked values: the volume and reciprocal cell of cubic,
 * hexagonal and triclinic cells in each of the three input modes, and degenerate angles. It also
 * tests the map from space group and setting to crystal system, the lattice codes each system
 * allows, the default angles, and two small text checks.
 */
#include "core/cell_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/common.h"

namespace {

// Reference values below come from inverting the metric tensor of each cell
// (with 57.29578 degrees per radian), not from these routines.

TEST(CellGeometry, CubicCell) {
  const TCell cell = {4, 4, 4, 90, 90, 90};
  // A cubic cell's volume is a³ = 64, its reciprocal edges are 1/a = 0.25, and its reciprocal
  // volume is 1/64.
  EXPECT_NEAR(CellVolume(cell), 64.0, 1e-9);
  TCell r;
  double v = 0;
  CalcReciprocalCell(cell, r, v, 0);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(r[static_cast<size_t>(k)], 0.25, 1e-12);
  for (int k = 3; k < 6; ++k) EXPECT_EQ(r[static_cast<size_t>(k)], 90.0);  // exactly
  EXPECT_NEAR(v, 1.0 / 64, 1e-12);
}

TEST(CellGeometry, HexagonalCell) {
  const TCell cell = {3, 3, 5, 90, 90, 120};
  // The volume is a²c·sin 120° = 9 × 5 × 0.8660254 = 38.97114, a* = 2/(a√3) = 0.3849002, and γ* =
  // 180° − 120° = 60°.
  EXPECT_NEAR(CellVolume(cell), 38.97114, 1e-5);
  TCell r;
  double v = 0;
  CalcReciprocalCell(cell, r, v, 0);
  EXPECT_NEAR(r[0], 0.3849002, 1e-7);
  EXPECT_NEAR(r[1], 0.3849002, 1e-7);
  EXPECT_NEAR(r[2], 0.2, 1e-12);
  EXPECT_EQ(r[3], 90.0);
  EXPECT_EQ(r[4], 90.0);
  EXPECT_NEAR(r[5], 60.0, 1e-5);
  EXPECT_NEAR(v, 1 / 38.97114, 1e-7);
}

TEST(CellGeometry, TriclinicCellBothVolumeRoutines) {
  const TCell cell = {5, 6, 7, 80, 85, 95};
  EXPECT_NEAR(CellVolume(cell), 204.8997, 1e-4);
  const double ca = std::cos(80 / DegPerRad), cb = std::cos(85 / DegPerRad), cg = std::cos(95 / DegPerRad);
  EXPECT_NEAR(CellVolumeFromCosines(ca, cb, cg, 5, 6, 7), 204.8997, 1e-4);
  // The root term is the volume over the edge product: 204.8997 / (5 × 6 × 7) = 204.8997 / 210.
  EXPECT_NEAR(ScratchReal, 204.8997 / 210, 1e-6);  // the root term
  TCell r;
  double v = 0;
  CalcReciprocalCell(cell, r, v, 0);
  EXPECT_NEAR(r[0], 0.2018642, 1e-7);
  EXPECT_NEAR(r[1], 0.1701652, 1e-7);
  EXPECT_NEAR(r[2], 0.1458559, 1e-7);
  EXPECT_NEAR(r[3], 100.52308, 1e-4);
  EXPECT_NEAR(r[4], 95.98482, 1e-4);
  EXPECT_NEAR(r[5], 84.01518, 1e-4);
  EXPECT_NEAR(v, 1 / 204.8997, 1e-8);

  // Mode 1: the record holds the cosines; the same reciprocal cell.
  TCell r1;
  double v1 = 0;
  CalcReciprocalCell({5, 6, 7, ca, cb, cg}, r1, v1, 1);
  for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(r1[k], r[k], 1e-9) << k;
  EXPECT_NEAR(v1, v, 1e-12);

  // Mode 2 (cosines too): inverse edges and the supplements of the reciprocal angles.
  TCell r2;
  CalcReciprocalCell({5, 6, 7, ca, cb, cg}, r2, v1, 2);
  EXPECT_NEAR(r2[0], 0.2, 1e-15);
  EXPECT_NEAR(r2[1], 1.0 / 6, 1e-15);
  EXPECT_NEAR(r2[2], 1.0 / 7, 1e-15);
  EXPECT_NEAR(r2[3], 180 - 100.52308, 1e-4);
  EXPECT_NEAR(r2[5], 180 - 84.01518, 1e-4);
}

TEST(CellGeometry, DegenerateAnglesGiveZeroVolume) {
  EXPECT_EQ(CellVolume({3, 4, 5, 0, 0, 0}), 0.0);
  EXPECT_EQ(CellVolumeFromCosines(1, 1, 1, 3, 4, 5), 0.0);
  TCell r;
  double v = -1;
  // Angles of 0 make every cosine 1, so the volume is 0; the test only asks for a result without
  // NaN, whatever goes into v.
  CalcReciprocalCell({3, 4, 5, 0, 0, 0}, r, v, 0);  // no NaN, no crash
  for (double x : r) EXPECT_FALSE(std::isnan(x));
}

TEST(CellGeometry, CrystalSystemOf) {
  struct {
    int group, setting, system;
  } cases[] = {
      {148, 1, 7}, {148, 2, 6}, {166, 1, 7}, {143, 1, 6}, {168, 1, 6}, {194, 1, 6}, {195, 1, 5}, {230, 2, 5},
      {231, 1, 1}, {0, 1, 1},   {-5, 1, 1},  {1, 1, 1},   {2, 1, 1},   {3, 1, 2},   {15, 2, 2},  {16, 1, 3},
      {74, 1, 3},  {75, 1, 4},  {142, 1, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(CrystalSystemOf(c.group, c.setting), c.system) << c.group << "," << c.setting;
  EXPECT_EQ(CrystalSystems[1].Name, "triclinic");
  EXPECT_EQ(CrystalSystems[7].Name, "rhombohedral");
  EXPECT_EQ(CrystalSystems[5].Lattices, "(PFI)");
}

TEST(CellGeometry, LatticeTypeAllowed) {
  // Allowed codes (0 P, 1 A, 2 B, 3 C, 4 F, 5 I, 6 R) per system, as letters.
  const char* allowed[] = {"", "P", "PABC", "PABCFI", "PI", "PFI", "P", "PR", ""};
  const std::string letters = "PABCFIR";
  for (int system = 0; system <= 8; ++system)
    for (int code = -1; code <= 7; ++code) {
      // Codes −1 and 7 lie outside the seven letters and are never allowed; systems 0 and 8 allow
      // no code.
      bool expected = code >= 0 && code < 7 &&
                      std::string(allowed[system]).find(letters[static_cast<size_t>(code)]) != std::string::npos;
      EXPECT_EQ(LatticeTypeAllowed(system, code), expected) << system << " " << code;
    }
}

TEST(CellGeometry, DefaultAngles) {
  struct {
    int system;
    double a, b, c;
  } cases[] = {
      {1, 70, 80, 100}, {2, 90, 80, 100}, {3, 90, 90, 90}, {4, 90, 90, 90},
      {5, 90, 90, 90},  {6, 90, 90, 120}, {7, 70, 80, 100},
  };
  for (const auto& c : cases) {
    // Systems 1 and 7 keep all three given angles, and system 2 replaces only the first with 90.
    double a = 70, b = 80, g = 100;
    SetDefaultCellAngles(a, b, g, c.system);
    EXPECT_EQ(a, c.a) << c.system;
    EXPECT_EQ(b, c.b) << c.system;
    EXPECT_EQ(g, c.c) << c.system;
  }
}

TEST(CellGeometry, TextTests) {
  // Only the first five characters count: " x y " holds 2 non-blank characters, and "ab" counts 2
  // although it is shorter.
  EXPECT_EQ(CountNonBlank5(" x y zzzz"), 2);
  EXPECT_EQ(CountNonBlank5("ab"), 2);
  EXPECT_EQ(CountNonBlank5(""), 0);
  // Multiples of 0.25 from −1 to 0.75 pass, while 0.125, a third, 1.25 and 2 fail.
  for (double x : {0.0, 0.25, -0.5, 0.75, -1.0}) EXPECT_TRUE(IsSimpleFraction(x)) << x;
  for (double x : {0.3333, 0.125, 1.25, 2.0}) EXPECT_FALSE(IsSimpleFraction(x)) << x;
}

}  // namespace
