#pragma once
// Cell geometry shared by the crystallography and indexing code. A cell is six
// Doubles: a, b, c in angstrom, then alpha, beta, gamma in degrees (or their
// cosines where a routine says so).
#include <array>
#include <string>
#include <string_view>

using TCell = std::array<double, 6>;  // a, b, c, alpha, beta, gamma

struct TCrystalSystem {
  std::string Name;      // "triclinic"
  std::string Lattices;  // "(PABC)": the admissible lattice letters
  std::string Range;     // "(3-15)": the group numbers
};
// CrystalSystems[1..7], 1 triclinic .. 7 rhombohedral.
extern const std::array<TCrystalSystem, 8> CrystalSystems;

// 1 triclinic, 2 monoclinic, 3 orthorhombic, 4 tetragonal, 5 cubic,
// 6 hexagonal, 7 rhombohedral (the rhombohedral groups in setting 1 only).
int CrystalSystemOf(int group, int setting);
// The seven groups with an R lattice (146, 148, 155, 160, 161, 166, 167): rhombohedral
// axes in setting 1, hexagonal axes in setting 2.
bool IsRhombohedralGroup(int group);
void SetDefaultCellAngles(double& first, double& second, double& third, int system);
double CellVolume(const TCell& cell);
// The same from the cosines; the root term is also left in ScratchReal.
double CellVolumeFromCosines(double ca, double cb, double cg, double a, double b, double c);
// Reciprocal cell of `direct` (angles in degrees, or cosines when mode is 1),
// reciprocal angles in degrees; volume := the reciprocal-cell volume. Mode 2
// gives 1/a, 1/b, 1/c and the supplements of the reciprocal angles.
void CalcReciprocalCell(const TCell& direct, TCell& recip, double& volume, int mode);
// Lattice code 0..6 (index into "PABCFIR") admissible for the crystal system.
bool LatticeTypeAllowed(int system, int code);
// Non-blank characters among the first five.
int CountNonBlank5(std::string_view text);
// |x| is exactly 0, 0.25, 0.5, 0.75 or 1.
bool IsSimpleFraction(double x);
