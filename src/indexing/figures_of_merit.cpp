#include "indexing/figures_of_merit.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/analysis_state.h"
#include "indexing/cell_search.h"

namespace {

// Calculated Q closer than this (relative) are one line: equivalent reflections
// of a symmetric cell differ only in the last bits.
constexpr double kSameQ = 1e-7;

// Line i's error, in angstrom.
double ErrorOf(const DSPREC& line, double assumed) { return line.Error > 0 ? line.Error : assumed; }

// Whether the line takes part: in the list, and of the phase asked for.
bool Counts(const DSPREC& line, int phase) { return line.D > 0 && (phase <= 0 || line.Phase == phase); }

// The scratch of CellLineFigures: the d of every reflection of every phase.
std::array<double, MaxIndexPhases * MaxHklEntries> cellQ;

}  // namespace

int SortedQ(const double* d, int n, double* q) {
  int m = 0;
  for (int j = 0; j < n; ++j)
    if (d[j] > 0) q[m++] = 1 / (d[j] * d[j]);
  std::sort(q, q + m);
  return m;
}

LineFigures MeasureLines(const DSPREC* lines, int count, double assumedError, const double* q, int nq, int phase,
                         bool* unexplained) {
  LineFigures f;
  double qLast = 0, epsSum = 0;
  for (int i = 0; i < count; ++i) {
    const DSPREC& line = lines[i];
    if (unexplained) unexplained[i] = false;
    if (!Counts(line, phase)) continue;
    ++f.Lines;
    const double qObs = 1 / (line.D * line.D);
    // The two calculated Q around the line: the nearest in Q is one of them,
    // and so is the nearest in d.
    const int above = static_cast<int>(std::lower_bound(q, q + nq, qObs) - q);
    double nearestQ = 1e300;
    bool within = false;
    const double limit = 3 * ErrorOf(line, assumedError);
    for (int j = std::max(above - 1, 0); j <= std::min(above, nq - 1); ++j) {
      nearestQ = std::min(nearestQ, std::fabs(q[j] - qObs));
      within = within || std::fabs(1 / std::sqrt(q[j]) - line.D) <= limit;
    }
    if (within) ++f.Indexed;
    else if (unexplained) unexplained[i] = true;
    if (f.MLines < DeWolffLines) {
      ++f.MLines;
      if (within) epsSum += nearestQ;
      else ++f.MUnindexed;
      qLast = std::max(qLast, qObs);
    }
  }
  const int indexed = f.MLines - f.MUnindexed;
  if (indexed == 0) return f;
  for (int j = 0; j < nq && q[j] <= qLast; ++j)
    if (j == 0 || q[j] - q[j - 1] > kSameQ * q[j]) ++f.MReflections;
  if (f.MReflections == 0) return f;
  // An exact list has no deviation at all: its figure is as large as the
  // arithmetic allows, not infinite.
  const double eps = std::max(epsSum / indexed, 1e-15 * qLast);
  f.M = qLast / (2 * eps * f.MReflections);
  return f;
}

LineFigures CellLineFigures(int phase, std::vector<int>* unexplained) {
  const int phases = std::clamp(NPhases, 1, MaxIndexPhases);
  int n = 0;
  for (int p = 1; p <= phases; ++p) {
    if (phase > 0 && p != phase) continue;
    const size_t ps = static_cast<size_t>(p);
    const int count = std::clamp(Phases[ps].HklCount, 0, MaxHklEntries);
    for (int j = 1; j <= count; ++j) cellQ[static_cast<size_t>(n++)] = Hkls[static_cast<size_t>(j)][ps].D;
  }
  const int nq = SortedQ(cellQ.data(), n, cellQ.data());
  const int lines = std::clamp(DSpacingCount, 0, MaxDSpacings);
  std::array<bool, MaxDSpacings> left{};
  const LineFigures f = MeasureLines(&DSpacings[1], lines, ExpError, cellQ.data(), nq, phase, left.data());
  if (unexplained) {
    unexplained->clear();
    for (int i = 0; i < lines; ++i)
      if (left[static_cast<size_t>(i)]) unexplained->push_back(i + 1);
  }
  return f;
}

bool FiguresTrustworthy(const LineFigures& f) { return f.M >= 10 && 10 * f.MUnindexed <= f.MLines; }
