#pragma once
// Lines worked out by the program's own cell code from a known cell: the
// largest distinct d (closer than 0.3 % counts as one line), each off by a
// relative 1e-4 of alternating sign, and one impurity line in the widest gap
// of the list's upper half that belongs to no reflection. One phase of the
// given system with Volume_max 1.5 times the cell's volume.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/analysis_state.h"
#include "core/crystal_records.h"
#include "crystal/space_groups.h"
#include "indexing/cell_search.h"
#include "indexing/indexing_mode.h"

namespace synthetic_lines {

struct Lattice {
  double a, b, c, alpha, beta, gamma;  // angstrom, degrees
};

struct Loaded {
  double volume = 0, impurity = 0;
};

// `listSystem`: the system whose formula makes the lines; `screw`: monoclinic
// P2_1/c, h0l with l odd and 0k0 with k odd absent.
inline Loaded LoadLines(const Lattice& cell, int system, int count, bool screw = false, int listSystem = 0) {
  constexpr double kDeg = 57.29577951308232;
  // The cell as the phase's own, with no search records yet: CalcHklDSpacing
  // takes it from the phase.
  LATTICE& phase = Phases[1];
  phase.A = cell.a;
  phase.B = cell.b;
  phase.C = cell.c;
  phase.Alpha = cell.alpha;
  phase.Beta = cell.beta;
  phase.Gamma = cell.gamma;
  phase.CrystalSystem = listSystem ? listSystem : system;
  FreeIndexFitObj();
  std::vector<double> ds;
  for (int h = -6; h <= 6; ++h)
    for (int k = -6; k <= 6; ++k)
      for (int l = -6; l <= 6; ++l)
        if ((h || k || l) && !(screw && ((k == 0 && l % 2 != 0) || (h == 0 && l == 0 && k % 2 != 0)))) {
          WorkHkl = HKLREC{};
          WorkHkl.H = h;
          WorkHkl.K = k;
          WorkHkl.L = l;
          CalcHklDSpacing(1);
          ds.push_back(WorkHkl.D);
        }
  std::sort(ds.rbegin(), ds.rend());
  std::vector<double> lines;
  for (double d : ds)
    if (lines.empty() || lines.back() - d > 0.003 * d) lines.push_back(d);
  lines.resize(static_cast<size_t>(count));
  size_t gap = 1;
  for (size_t i = 1; i < lines.size() / 2; ++i)
    if (lines[i - 1] - lines[i] > lines[gap - 1] - lines[gap]) gap = i;
  Loaded loaded;
  loaded.impurity = 0.5 * (lines[gap - 1] + lines[gap]);
  NPhases = 1;
  Phases[1].CrystalSystem = system;
  Phases[1].LatticeType = 0;
  const double ca = std::cos(cell.alpha / kDeg), cb = std::cos(cell.beta / kDeg), cg = std::cos(cell.gamma / kDeg);
  loaded.volume = cell.a * cell.b * cell.c * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
  CellVolumes[1] = 1.5 * loaded.volume;
  DSpacingCount = 0;
  double sign = 1;
  for (double d : lines) {
    DSPREC& line = DSpacings[++DSpacingCount];
    line = DSPREC{};
    line.D = d * (1 + 1e-4 * sign);
    line.Error = 1e-4 * d;
    sign = -sign;
  }
  DSPREC& line = DSpacings[++DSpacingCount];
  line = DSPREC{};
  line.D = loaded.impurity;
  line.Error = 1e-4 * loaded.impurity;
  CalcMarkedDSpacings();
  return loaded;
}

}  // namespace synthetic_lines
