#pragma once
// Start cells built from the lines themselves. A start drawn on the grid must
// land within some 5 % per edge and 5 degrees per angle of the cell for a try
// to reach it, which a grid over the automatic bounds seldom gives. In
// reciprocal space a line is
//   Q = 1/d^2 = h^2 A + k^2 B + l^2 C + 2kl D + 2hl E + 2hk F.
// Triclinic: three of the first lines stand for A, B and C, and the lines
// where Q(110) = A + B + 2F (and so on) give the cross terms. Monoclinic (b
// unique, D = F = 0) and orthorhombic (E = 0 too): a zone without a cross
// term (h and k) from a line and a line or the difference of two, then C and
// E from what the lines leave over the zone; or (monoclinic) the zone h0l
// from two lines and a cross term, then B from what the lines leave over it.
// Each metric is scored by the lines its small hkl explain less those it
// would meet by chance, the best are refined by linear least squares on Q
// (and with each axis doubled, for a sub-cell that leaves a few lines off)
// and scored again, and the best few distinct lattices are returned as
// direct cells in a setting within the records' bounds.
#include <array>

inline constexpr int MaxLineStartCells = 32;

// The cells the lines give (FindLineStartCells gives at most 16; the search
// adds variants of its own).
struct LineStartCells {
  // a, b, c, cos alpha, cos beta, cos gamma of each start, best first.
  std::array<std::array<double, 6>, MaxLineStartCells> cell{};
  std::array<int, MaxLineStartCells> linesExplained{};
  int count = 0;
};

// d[0..n-1] (any order; a line of d <= 0 takes no part) with their errors
// (an error of 0 takes `assumedError`). The cells have a volume of at most
// volumeMax (no limit when it is 0 or less); lower[0..5] and upper[0..5] are the
// bounds of the six records (a, b, c and the cosines), a record with equal
// bounds being fixed. `system` 2 (monoclinic, b unique, beta obtuse) or 3
// (orthorhombic) keeps the lattices that have its symmetry, in its setting;
// any other system gives triclinic cells. No allocation: the work arrays are
// the module's own.
void FindLineStartCells(const double* d, const double* error, int n, double assumedError, double volumeMax,
                        const double* lower, const double* upper, LineStartCells& out, int system = 1);

// FindLineStartCells keeps the cells of the last lines it was given (the
// preparation and the search ask for them in turn); this forgets them.
void ForgetLineStartCells();
