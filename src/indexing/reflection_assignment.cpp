// The routines on the cells that the indexing mode calls: d of a reflection,
// the recalculation of every reflection, the assignment of the lines, the
// per-phase deviations and the resolvable calculated lines of a phase.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/common.h"
#include "indexing/cell_search.h"
#include "indexing/search_reflections.h"

using namespace cell_search_detail;

namespace {

// Two doubles side by side: the plain x86-64 target has 16-byte vector
// registers, and the compiler does not pair the assignment scan by itself.
typedef double Pair __attribute__((vector_size(16)));
inline Pair LoadPair(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline Pair AbsPair(Pair x) { return x < 0 ? -x : x; }
inline Pair MinPair(Pair a, Pair b) { return a < b ? a : b; }

// Reflection d-values gathered phase by phase for the assignment scan; a
// reflection already taken holds +infinity, which is never nearer than the
// starting distance.
std::array<std::array<double, MaxHklEntries + 1>, MaxPhases + 1> gatheredD;

}  // namespace

void CalcHklDSpacing(int phase) {
  if (phase < 1 || phase > MaxPhases) return;
  double v[6];
  PhaseCell(phase, v);
  const CellMetric m = MakeMetric(v, Phases[phase].CrystalSystem);
  WorkHkl.D = DOf(m, WorkHkl.H, WorkHkl.K, WorkHkl.L, WorkHkl.D);
}

void RecalcHklDSpacings() {
  for (int p = 1; p <= PhasesInUse(); ++p) {
    const int n = HklsOf(p);
    double v[6];
    PhaseCell(p, v);
    const CellMetric m = MakeMetric(v, Phases[p].CrystalSystem);
    HklIdxMin[p] = 1;
    HklIdxMax[p] = n;
    double dMin = 100.0, dMax = 0;
    for (int j = 1; j <= n; ++j) {
      HKLREC& r = Hkls[j][p];
      r.D = DOf(m, r.H, r.K, r.L, r.D);
      if (r.D < dMin) {
        dMin = r.D;
        HklIdxMin[p] = j;
      }
      if (r.D > dMax) {
        dMax = r.D;
        HklIdxMax[p] = j;
      }
      r.Assigned = false;
    }
    PhaseDMin[p] = dMin;
    PhaseDMax[p] = dMax;
  }
}

void AssignPeaksToHkls(int first) {
  const int lines = LinesInUse();
  int from = 1, to = lines;
  if (first != 0) {
    if (first < 1 || first > lines) return;
    from = to = first;
  }
  if (IndexingMode == 1) {
    for (int i = from; i <= to && i <= MaxHklEntries; ++i) {
      DSPREC& line = DSpacings[i];
      const HKLREC& r = Hkls[i][1];
      TakeReflection(line, r.D, r.H, r.K, r.L, 1, i);
    }
    return;
  }
  const int phases = PhasesInUse();
  constexpr double taken = std::numeric_limits<double>::infinity();
  double dLow = 0, dHigh = 0;
  if (first == 0 && LineRange(dLow, dHigh)) {
    {
      std::array<int, MaxPhases + 1> counts{};
      for (int p = 1; p <= phases; ++p) counts[static_cast<size_t>(p)] = HklsOf(p);
      FillReflectionBins(bins, phases, counts.data(), dLow, dHigh, [](int p, int j) {
        const HKLREC& r = Hkls[j][p];
        return r.Assigned ? std::numeric_limits<double>::infinity() : r.D;
      });
      AssignNearerFirst(
          bins, lines, [](int i) { return DSpacings[i].D; },
          OneLineTwice,
          [](int s) {
            const int p = bins.phase[static_cast<size_t>(s)], j = bins.index[static_cast<size_t>(s)];
            return j != HklIdxMin[p] && j != HklIdxMax[p] && !BadReflectionMeasures;
          },
          [](int i, int s) {
            const int p = s >= 0 ? bins.phase[static_cast<size_t>(s)] : 1;
            const int j = s >= 0 ? bins.index[static_cast<size_t>(s)] : 1;
            HKLREC& r = Hkls[j][p];
            if (s >= 0 && bins.taken[static_cast<size_t>(s)]) r.Assigned = true;
            TakeReflection(DSpacings[i], r.D, r.H, r.K, r.L, p, j);
          });
      return;
    }
  }
  for (int p = 1; p <= phases; ++p) {
    const int n = HklsOf(p);
    double* g = gatheredD[p].data();
    for (int j = 1; j <= n; ++j) g[j] = Hkls[j][p].Assigned ? taken : Hkls[j][p].D;
  }
  for (int i = from; i <= to; ++i) {
    DSPREC& line = DSpacings[i];
    if (line.D < 0) continue;
    const double di = line.D;
    double best = 1e18;
    int bestPhase = 1, bestIndex = 1;
    for (int p = 1; p <= phases; ++p) {
      const int n = HklsOf(p);
      const double* g = gatheredD[p].data();
      int j = 1;
      // Blocks of eight: their nearest distance is found two lanes at a time,
      // and only a block that can improve on the best is looked into, in
      // order, so that ties keep the earlier reflection.
      const Pair dd = {di, di};
      for (; j + 8 <= n + 1; j += 8) {
        const Pair m = MinPair(MinPair(AbsPair(LoadPair(g + j) - dd), AbsPair(LoadPair(g + j + 2) - dd)),
                               MinPair(AbsPair(LoadPair(g + j + 4) - dd), AbsPair(LoadPair(g + j + 6) - dd)));
        if (!(std::min(m[0], m[1]) < best)) continue;
        for (int t = j; t < j + 8; ++t) {
          const double diff = std::fabs(g[t] - di);
          if (diff < best) {
            best = diff;
            bestPhase = p;
            bestIndex = t;
          }
        }
      }
      for (; j <= n; ++j) {
        const double diff = std::fabs(g[j] - di);
        if (diff < best) {
          best = diff;
          bestPhase = p;
          bestIndex = j;
        }
      }
    }
    HKLREC& r = Hkls[bestIndex][bestPhase];
    // The reflections at both ends of a phase's range stay open to every line,
    // as do all of them when bad reflections are guarded against.
    if (best < 1e18 && bestIndex != HklIdxMin[bestPhase] && bestIndex != HklIdxMax[bestPhase] &&
        !BadReflectionMeasures) {
      r.Assigned = true;
      gatheredD[bestPhase][bestIndex] = taken;
    }
    TakeReflection(line, r.D, r.H, r.K, r.L, bestPhase, bestIndex);
  }
}

void RecalcAndAssignPeaks() {
  RecalcHklDSpacings();
  AssignPeaksToHkls(0);
}

void CalcPhaseDeviations() {
  PhaseDevSum.fill(0);
  PhaseDevMax.fill(0);
  PhaseLineCount.fill(0);
  for (int i = 1; i <= LinesInUse(); ++i) {
    const DSPREC& line = DSpacings[i];
    const int p = line.Phase;
    if (p < 1 || p > MaxPhases) continue;  // a line never assigned
    ++PhaseLineCount[p];
    const double g = std::fabs(line.D - line.DCalc);
    PhaseDevMax[p] = std::max(g, PhaseDevMax[p]);
    PhaseDevSum[p] += g;
  }
  for (int p = 1; p <= MaxPhases; ++p) PhaseDevSum[p] /= std::max(PhaseLineCount[p], 1);
}

void CollectPhaseDValues(int& count, int phase) {
  count = 0;
  const int lines = LinesInUse();
  if (lines < 1 || phase < 1 || phase > MaxPhases) return;
  const double dFirst = DSpacings[1].D, dLast = DSpacings[lines].D;
  const int n = HklsOf(phase);
  for (int j = 1; j <= n && count < NumBufSize; ++j) {
    const double d = Hkls[j][phase].D;
    if (dLast - 0.001 <= d && d <= dFirst + 0.01) NumBuf[++count] = d;
  }
  std::sort(NumBuf.begin() + 1, NumBuf.begin() + 1 + count);
  const double limit = 1.4 * ExpError;
  while (count > 1) {
    int at = 0;
    double smallest = 0;
    for (int i = 1; i < count; ++i) {
      const double gap = NumBuf[i + 1] - NumBuf[i];
      if (at == 0 || gap < smallest) {
        smallest = gap;
        at = i;
      }
    }
    if (smallest > limit) break;
    NumBuf[at] = 0.5 * (NumBuf[at] + NumBuf[at + 1]);
    for (int i = at + 1; i < count; ++i) NumBuf[i] = NumBuf[i + 1];
    --count;
  }
}
