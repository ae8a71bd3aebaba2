/*
 * Cell geometry helpers cover the crystal system of a space group and setting, default angles,
 * direct-cell volumes, the reciprocal cell, lattice admissibility, and two small text and number
 * tests. Angles given in degrees are turned into cosines through DegPerRad, while
 * CellVolumeFromCosines and reciprocal mode 1 take cosines directly.
 */
#include "core/cell_geometry.h"

#include <algorithm>
#include <cmath>

#include "core/common.h"

// Element 0 is blank, so the table is indexed by the system numbers 1..7 that CrystalSystemOf
// returns.
const std::array<TCrystalSystem, 8> CrystalSystems = {{
    {"", "", ""},
    {"triclinic", "", "(1-2)"},
    {"monoclinic", "(PABC)", "(3-15)"},
    {"orthorhombic", "(PABCFI)", "(16-74)"},
    {"tetragonal", "(PI)", "(75-142)"},
    {"cubic", "(PFI)", "(195-230)"},
    {"hexagonal", "(P)", "(168-194)"},
    {"rhombohedral", "(PR)", "(143-167)"},
}};

bool IsRhombohedralGroup(int group) {
  switch (group) {
    case 146: case 148: case 155: case 160: case 161: case 166: case 167: return true;
    default: return false;
  }
}

// Numbers outside 1..230 fall through to triclinic. Group 166 gives 7 in setting 1 and 6 in
// setting 2; group 150 always gives 6.
int CrystalSystemOf(int group, int setting) {
  if (group >= 1 && group <= 2) return 1;
  if (group >= 3 && group <= 15) return 2;
  if (group >= 16 && group <= 74) return 3;
  if (group >= 75 && group <= 142) return 4;
  if (group >= 195 && group <= 230) return 5;
  if (group >= 143 && group <= 167) return IsRhombohedralGroup(group) && setting == 1 ? 7 : 6;
  if (group >= 168 && group <= 194) return 6;
  return 1;
}

// Triclinic, rhombohedral and unknown systems leave all three angles unchanged, and monoclinic
// sets only the first.
void SetDefaultCellAngles(double& first, double& second, double& third, int system) {
  switch (system) {
    case 2:
      first = 90;
      break;
    case 3: case 4: case 5:
      first = second = third = 90;
      break;
    case 6:
      first = second = 90;
      third = 120;
      break;
    default:
      break;
  }
}

namespace {
// Volume of the cell with unit edges; degenerate angles give 0, not NaN.
double UnitCellVolume(double ca, double cb, double cg) {
  return std::sqrt(std::max(0.0, 1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg));
}
}  // namespace

double CellVolumeFromCosines(double ca, double cb, double cg, double a, double b, double c) {
  ScratchReal = UnitCellVolume(ca, cb, cg);
  return a * b * c * ScratchReal;
}

double CellVolume(const TCell& cell) {
  return cell[0] * cell[1] * cell[2] *
         UnitCellVolume(std::cos(cell[3] / DegPerRad), std::cos(cell[4] / DegPerRad), std::cos(cell[5] / DegPerRad));
}

// Reciprocal cosines come from cos α* = (cos β cos γ − cos α)/(sin β sin γ). Denominators are
// floored at 1e-8 and results clamped to [-1, 1], so the arccosine stays defined. Example: a cubic
// cell with a = 4 and 90° angles gives cosines 0, D = 1, a* = 0.25, angles of 90° and a volume of
// 0.015625.
void CalcReciprocalCell(const TCell& direct, TCell& recip, double& volume, int mode) {
  const double a = direct[0], b = direct[1], c = direct[2];
  double ca, cb, cg;
  if (mode != 0) {
    ca = direct[3];
    cb = direct[4];
    cg = direct[5];
  } else {
    ca = std::cos(direct[3] / DegPerRad);
    cb = std::cos(direct[4] / DegPerRad);
    cg = std::cos(direct[5] / DegPerRad);
  }
  const double sa = std::sqrt(std::fabs(1 - ca * ca)), sb = std::sqrt(std::fabs(1 - cb * cb)),
               sg = std::sqrt(std::fabs(1 - cg * cg));
  auto clamp1 = [](double v) { return std::clamp(v, -1.0, 1.0); };
  const double cas = clamp1((cb * cg - ca) / std::max(1.0E-8, sb * sg));
  const double cbs = clamp1((ca * cg - cb) / std::max(1.0E-8, sa * sg));
  const double cgs = clamp1((ca * cb - cg) / std::max(1.0E-8, sa * sb));
  const double D = std::max(1.0E-8, std::sqrt(std::fabs(1 - cas * cas - cbs * cbs - cgs * cgs + 2 * cas * cbs * cgs)));
  TCell r;
  r[0] = std::sqrt(std::fabs(1 - cas * cas)) / (a * D);
  r[1] = std::sqrt(std::fabs(1 - cbs * cbs)) / (b * D);
  r[2] = std::sqrt(std::fabs(1 - cgs * cgs)) / (c * D);
  r[3] = ArcCosSafe(cas) * DegPerRad;
  r[4] = ArcCosSafe(cbs) * DegPerRad;
  r[5] = ArcCosSafe(cgs) * DegPerRad;
  volume = r[0] * r[1] * r[2] * D;
  // Snapping to 0 or 90 removes round-off such as cos(90°) ≈ 6e-17.
  for (int k = 3; k < 6; ++k) {
    if (std::fabs(r[k]) < 1.0E-5) r[k] = 0;
    if (std::fabs(r[k] - 90) < 1.0E-5) r[k] = 90;
  }
  // Mode 2 runs after volume is set, so the volume stays the reciprocal one; a 60° angle becomes
  // 120°.
  if (mode == 2) {
    r[0] = 1 / a;
    r[1] = 1 / b;
    r[2] = 1 / c;
    for (int k = 3; k < 6; ++k) r[k] = std::max(0.0, 180 - r[k]);
  }
  recip = r;
}

// Codes index "PABCFIR", matching the letters in CrystalSystems: cubic accepts 0, 4 and 5 (P, F,
// I). Systems outside 1..7 accept no code.
bool LatticeTypeAllowed(int system, int code) {
  switch (system) {
    case 1: case 6: return code == 0;
    case 2: return code >= 0 && code <= 3;
    case 3: return code >= 0 && code <= 5;
    case 4: return code == 0 || code == 5;
    case 5: return code == 0 || code == 4 || code == 5;
    case 7: return code == 0 || code == 6;
    default: return false;
  }
}

// Shorter text counts only the characters it has.
int CountNonBlank5(std::string_view text) {
  int n = 0;
  for (size_t i = 0; i < text.size() && i < 5; ++i)
    if (text[i] != ' ') ++n;
  return n;
}

// The comparisons are exact, so 0.2500001 fails.
bool IsSimpleFraction(double x) {
  double a = std::fabs(x);
  return a == 0 || a == 0.25 || a == 0.5 || a == 0.75 || a == 1;
}
