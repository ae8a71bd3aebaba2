// The cell of a phase and its bounds, to and from the six cell records of a fit.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/analysis_state.h"
#include "core/exchange.h"
#include "core/least_squares.h"
#include "core/math_helpers.h"
#include "core/messages.h"
#include "core/param_layout.h"
#include "crystal/phase_metric.h"
#include "crystal/space_groups.h"

TCell CellNow{};
TCell CellSaved{};
TCell CellLower{};
TCell CellUpper{};

namespace {

// A right angle must give a cross term of exactly 0 (a fixed parameter), which the
// rounded DegPerRad alone would miss by about 1e-8.
double CosineOfAngle(double degrees) {
  const double c = std::cos(degrees / DegPerRad);
  return std::fabs(c) < 1e-6 ? 0.0 : c;
}

// The approximations above must never shut out a current value: the engine would pull
// it inside. The widening by 0.1 % misses a value of 0.001 or less (an edge above about
// 32 angstrom) and a negative one; an angle scaled past 180 degrees turns its cosine.
void EncloseValues(PARREC* cell) {
  for (int k = 0; k < 6; ++k) {
    cell[k].Lower = std::min(cell[k].Lower, cell[k].Value);
    cell[k].Upper = std::max(cell[k].Upper, cell[k].Value);
  }
}

}  // namespace

void ResetCellGlobals() {
  CellNow = CellSaved = CellLower = CellUpper = TCell{};
}

bool CellFromMetricValues(const std::array<double, 6>& values, bool nearlyOrthogonal, TCell& cell) {
  const double a2 = std::fabs(values[0]), b2 = std::fabs(values[1]), c2 = std::fabs(values[2]);
  if (a2 > 1.0 || b2 > 1.0 || c2 > 1.0) return false;
  if (a2 == 0 || b2 == 0 || c2 == 0) {
    // No reciprocal length, no cell: the caller reports the zero cell.
    cell = TCell{};
    return true;
  }
  const double as = std::sqrt(a2), bs = std::sqrt(b2), cs = std::sqrt(c2);
  const TCell reciprocal{as,
                         bs,
                         cs,
                         std::clamp(values[3] / (2 * bs * cs), -1.0, 1.0),
                         std::clamp(values[4] / (2 * as * cs), -1.0, 1.0),
                         std::clamp(values[5] / (2 * as * bs), -1.0, 1.0)};
  double volume = 0;
  CalcReciprocalCell(reciprocal, cell, volume, 1);
  if (nearlyOrthogonal) {
    cell[0] = 1 / as;
    cell[1] = 1 / bs;
    cell[2] = 1 / cs;
  }
  return true;
}

void CellFromIndexingValues(const std::array<double, 6>& values, TCell& cell) {
  for (int k = 0; k < 3; ++k) cell[k] = std::fabs(values[k]);
  for (int k = 3; k < 6; ++k) cell[k] = std::acos(std::clamp(values[k], -1.0, 1.0)) * DegPerRad;
}

void ScaleCellBounds(int phase, double factor, TCell& cell) {
  // A factor at or below 0 (a bound percentage of 100 or more) would give edges that
  // cannot be inverted into squared reciprocal lengths.
  factor = std::max(factor, 0.01);
  for (int k = 0; k < 6; ++k) cell[k] = CellSaved[k] * factor;
  const LATTICE& p = Phases[std::clamp(phase, 0, MaxPhases)];
  switch (p.CrystalSystem) {
    case 2:
      cell[3] = 90;
      if (p.Setting != 2)
        cell[4] = 90;
      else
        cell[5] = 90;
      break;
    case 3:
    case 4:
    case 5:
      cell[3] = cell[4] = cell[5] = 90;
      break;
    case 6:
      cell[3] = cell[4] = 90;
      cell[5] = 120;
      break;
    default:
      break;
  }
}

void OrderCellBounds(int phase) {
  for (int k = 0; k < 6; ++k)
    if (CellLower[k] > CellUpper[k]) std::swap(CellLower[k], CellUpper[k]);
  if (Phases[std::clamp(phase, 0, MaxPhases)].CrystalSystem == 6) CellLower[5] = CellUpper[5] = 120;
}

void CellBoundsToMetricBounds(PARREC* cell) {
  // Squared reciprocal lengths from the edges; an edge whose bounds agree keeps its value.
  // With the angles held, (a*)^2 goes as 1/a^2 times a factor of the angles (4/3 in a
  // hexagonal cell), taken from the present value and edge.
  std::array<double, 6> lower{}, upper{};
  for (int k = 0; k < 3; ++k) {
    if (CellLower[k] != CellUpper[k] && CellLower[k] > 0 && CellUpper[k] > 0) {
      const double shape = cell[k].Value > 0 && CellSaved[k] > 0 ? cell[k].Value * CellSaved[k] * CellSaved[k] : 1.0;
      lower[k] = shape / (CellLower[k] * CellLower[k]);
      upper[k] = shape / (CellUpper[k] * CellUpper[k]);
    } else {
      lower[k] = upper[k] = cell[k].Value;
    }
  }
  // Cross terms as for a nearly orthogonal cell, cos(alpha*) close to -cos(alpha):
  // 2b*c*cos(alpha*) ~ -2 sqrt(B) sqrt(C) cos(alpha), each side from its own bounds.
  // An angle held with both its edges keeps its term exactly: the approximation would
  // miss the value by a rounding and the widening below would then free the term.
  const int pairs[3][2] = {{1, 2}, {0, 2}, {0, 1}};
  for (int k = 3; k < 6; ++k) {
    const int i = pairs[k - 3][0], j = pairs[k - 3][1];
    const bool held = CellLower[k] == CellUpper[k] && lower[i] == upper[i] && lower[j] == upper[j];
    if (held) {
      lower[k] = upper[k] = cell[k].Value;
      continue;
    }
    lower[k] = -2 * std::sqrt(std::fabs(lower[i] * lower[j])) * CosineOfAngle(CellLower[k]);
    upper[k] = -2 * std::sqrt(std::fabs(upper[i] * upper[j])) * CosineOfAngle(CellUpper[k]);
  }
  for (int k = 0; k < 6; ++k) {
    cell[k].Lower = std::min(lower[k], upper[k]);
    cell[k].Upper = std::max(lower[k], upper[k]);
  }
  for (int k = 0; k < 3; ++k) {
    const double v = cell[k].Value;
    if (std::fabs(v) <= 0.001) continue;
    if (cell[k].Lower > v) cell[k].Lower = 0.999 * v;
    if (cell[k].Upper < v) cell[k].Upper = 1.001 * v;
  }
  for (int k = 3; k < 6; ++k) {
    const double v = cell[k].Value;
    if (cell[k].Lower > v) cell[k].Lower = -cell[k - 3].Lower;
    if (cell[k].Upper < v) cell[k].Upper = cell[k - 3].Upper;
  }
  EncloseValues(cell);
}

namespace {

// One of the three cells (value, lower or upper side) of the six records.
template <class Field>
bool CellOfRecords(int phase, const PARREC* cell, bool indexing, bool bound, Field field, TCell& out) {
  std::array<double, 6> values{};
  for (int k = 0; k < 6; ++k) values[k] = field(cell[k]);
  if (indexing) {
    CellFromIndexingValues(values, out);
    return true;
  }
  const bool triclinic = Phases[std::clamp(phase, 0, MaxPhases)].CrystalSystem == 1;
  return CellFromMetricValues(values, bound && !triclinic, out);
}

void ReportWrongCell(int phase) {
  const std::string text = "Wrong unit cell " + std::to_string(phase);
  ShowMsg(text);
  WriteProtocolLine(text);
  DialogResult = 0;
}

// The first of the phase's six cell records in ParamArray, or null where the layout of
// the current mode has none for it.
PARREC* PhaseCellRecords(int phase) {
  if (phase < 1 || phase > std::min(NPhases, MaxPhases)) return nullptr;
  if (MainMode != 0 && MainMode != 1 && MainMode != 2) return nullptr;
  // The scale record comes first in a Rietveld or powder-match phase block.
  const int first = PhaseParamOffset(phase) + (MainMode == 1 ? 1 : 2);
  if (first < 1 || first + 5 > MaxPar) return nullptr;
  return &ParamArray[first];
}

double ValueOf(const PARREC& r) { return r.Value; }
double LowerOf(const PARREC& r) { return r.Lower; }
double UpperOf(const PARREC& r) { return r.Upper; }

}  // namespace

void CellFromRecords(int phase, const PARREC* cell, bool indexing) {
  DialogResult = 1;
  for (int k = 0; k < 6; ++k) GridResults[k + 1] = cell[k].Value;
  CellOfRecords(phase, cell, indexing, false, ValueOf, CellNow);
  const double product = CellNow[0] * CellNow[1] * CellNow[2];
  if (!(std::isfinite(product) && product != 0)) {
    ReportWrongCell(phase);
    return;
  }
  CellSaved = CellNow;
  CellOfRecords(phase, cell, indexing, true, LowerOf, CellLower);
  CellOfRecords(phase, cell, indexing, true, UpperOf, CellUpper);
  OrderCellBounds(phase);
}

void CellBoundsToRecords(int phase, int mode, PARREC* cell, bool indexing) {
  if (mode == 0) {
    CellOfRecords(phase, cell, indexing, false, ValueOf, CellNow);
    CellSaved = CellNow;
    const double percent = Phases[std::clamp(phase, 0, MaxPhases)].CellBoundPercent;
    ScaleCellBounds(phase, 1 - percent / 100, CellLower);
    ScaleCellBounds(phase, 1 + percent / 100, CellUpper);
  } else if (CellNow != CellSaved) {
    // The edited cell (CellSaved is the cell of the records): the values typed go into
    // the records; in the metric form every term follows from the whole cell.
    if (indexing) {
      for (int k = 0; k < 6; ++k)
        if (CellNow[k] != CellSaved[k]) cell[k].Value = k < 3 ? CellNow[k] : CosineOfAngle(CellNow[k]);
    } else {
      TCell recip{};
      double volume = 0;
      CalcReciprocalCell(CellNow, recip, volume, 0);
      double terms[MetricRecordCount];
      MetricTermsOfReciprocalCell(recip, terms);
      for (int k = 0; k < 6; ++k) cell[k].Value = terms[k];
    }
    CellSaved = CellNow;
  }
  if (!indexing) {
    CellBoundsToMetricBounds(cell);
    return;
  }
  for (int k = 0; k < 6; ++k) {
    double lo = CellLower[k], hi = CellUpper[k];
    if (k >= 3) {
      lo = CosineOfAngle(lo);
      hi = CosineOfAngle(hi);
    }
    // Equal bounds fix the record at its value exactly.
    if (CellLower[k] == CellUpper[k]) lo = hi = cell[k].Value;
    cell[k].Lower = std::min(lo, hi);
    cell[k].Upper = std::max(lo, hi);
  }
  EncloseValues(cell);
}

void CellFromParameters(int phase) {
  PARREC* cell = PhaseCellRecords(phase);
  if (!cell) {
    ReportWrongCell(phase);
    return;
  }
  CellFromRecords(phase, cell, MainMode == 1);
}

void CellBoundsToParameters(int phase, int mode) {
  PARREC* cell = PhaseCellRecords(phase);
  if (!cell) return;
  CellBoundsToRecords(phase, mode, cell, MainMode == 1);
}
