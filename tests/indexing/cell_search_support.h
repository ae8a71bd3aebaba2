#pragma once
// Cells, reflection lists and observed lines for the cell-search tests, worked
// out independently of the search: d comes from the inverse of the direct
// metric tensor, not from the per-system formulas under test.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/analysis_state.h"
#include "core/crystal_records.h"
#include "indexing/cell_search.h"
#include "../support/reference_metric.h"

namespace cell_test {

constexpr double kDeg = 57.29577951308232;

struct Cell {
  double a, b, c, alpha, beta, gamma;  // angstrom, degrees
};

// d of (h, k, l): 1 / sqrt(h^T G^-1 h), G the direct metric tensor.
inline double ReferenceD(const Cell& cell, int h, int k, int l) {
  const double six[6] = {cell.a, cell.b, cell.c, cell.alpha, cell.beta, cell.gamma};
  return 1 / std::sqrt(ReferenceInvD2(six, h, k, l));
}

using Hkl = std::array<int, 3>;

// One reflection of each set of cubic equivalents: h >= k >= l >= 0.
inline std::vector<Hkl> CubicHkls(int hMax) {
  std::vector<Hkl> list;
  for (int h = 0; h <= hMax; ++h)
    for (int k = 0; k <= h; ++k)
      for (int l = 0; l <= k; ++l)
        if (h + k + l > 0) list.push_back({h, k, l});
  return list;
}

// Tetragonal: h >= k >= 0, l >= 0.
inline std::vector<Hkl> TetragonalHkls(int hMax, int lMax) {
  std::vector<Hkl> list;
  for (int h = 0; h <= hMax; ++h)
    for (int k = 0; k <= h; ++k)
      for (int l = 0; l <= lMax; ++l)
        if (h + k + l > 0) list.push_back({h, k, l});
  return list;
}

// The reflection list of the phase, sorted by decreasing d of the cell.
inline void FillHkls(int phase, int system, const Cell& cell, std::vector<Hkl> list) {
  std::stable_sort(list.begin(), list.end(), [&](const Hkl& x, const Hkl& y) {
    return ReferenceD(cell, x[0], x[1], x[2]) > ReferenceD(cell, y[0], y[1], y[2]);
  });
  Phases[phase].CrystalSystem = system;
  Phases[phase].HklCount = static_cast<int>(list.size());
  for (std::size_t j = 0; j < list.size(); ++j) {
    HKLREC& r = Hkls[j + 1][phase];
    r = HKLREC{};
    r.H = list[j][0];
    r.K = list[j][1];
    r.L = list[j][2];
    r.D = ReferenceD(cell, r.H, r.K, r.L);
  }
}

// The first `count` distinct d-values of the phase's list as observed lines,
// each off by a small known error (below 0.0005), with error 0.001.
inline void ObserveLines(int phase, int count) {
  DSpacingCount = 0;
  double last = 1e9;
  for (int j = 1; j <= Phases[phase].HklCount && DSpacingCount < count; ++j) {
    const double d = Hkls[j][phase].D;
    if (last - d < 0.01) continue;
    last = d;
    DSPREC& line = DSpacings[++DSpacingCount];
    line = DSPREC{};
    line.D = d + 0.0004 * std::sin(1.7 * DSpacingCount);
    line.Error = 0.001;
    line.X = line.D;
  }
}

// Record k of the engine: bounds, value and link (n = k independent).
inline void SetRecord(TParameter& e, int k, double lower, double value, double upper, int n = 0,
                      double a = 1, double b = 0) {
  PARREC& p = e.Params[k];
  p.N = n == 0 ? k : n;
  p.Lower = lower;
  p.Value = value;
  p.Upper = upper;
  p.A = a;
  p.B = b;
}

// The controls a full indexing run gives the search.
inline void IndexingControls(TParameter& e) {
  e.SetDefaults();
  e.Control.EpsReq = 0.1;
  e.Control.MaxIter = 8;
  e.Control.Step = 0.95;
  e.Control.Damp = 0.025;
  e.Control.ConvergenceMode = 1;
  e.Control.Alpha = 1.0;
  e.Control.ChiLimit = 0;
  e.Control.Functional = 1;
}

// Cubic phase p: a free in [lo, hi], b and c linked to a, right angles fixed.
inline void CubicRecords(TParameter& e, int p, double lo, double start, double hi) {
  const int base = 6 * (p - 1);
  SetRecord(e, base + 1, lo, start, hi);
  SetRecord(e, base + 2, lo, start, hi, base + 1);
  SetRecord(e, base + 3, lo, start, hi, base + 1);
  for (int i = 4; i <= 6; ++i) SetRecord(e, base + i, 0, 0, 0);
}

// Tetragonal phase p: a and c free, b linked to a, right angles fixed.
inline void TetragonalRecords(TParameter& e, int p, double aLo, double a, double aHi, double cLo,
                              double c, double cHi) {
  const int base = 6 * (p - 1);
  SetRecord(e, base + 1, aLo, a, aHi);
  SetRecord(e, base + 2, aLo, a, aHi, base + 1);
  SetRecord(e, base + 3, cLo, c, cHi);
  for (int i = 4; i <= 6; ++i) SetRecord(e, base + i, 0, 0, 0);
}

}  // namespace cell_test
