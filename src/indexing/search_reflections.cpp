/*
 * Gives the cell search its own copy of each phase's reflections, and recomputes d and the lines'
 * assignment on that copy. BeginSearchReflections fills searchHkls from Hkls: the indices, the six
 * index products and d. It also clears the flags and invalidates every cached metric. Each pass
 * then calls RecalcAndAssignInSearch, which uses SearchMetricNow for the phase's metric, the
 * kernels for d and the shared bins for the assignment. EndSearchReflections writes the copy's d
 * back into Hkls, once per search.
 */
#include "indexing/search_reflections.h"

#include <algorithm>
#include <cmath>

#include "indexing/cell_search.h"

namespace cell_search_detail {

void TakeReflection(DSPREC& line, double d, int h, int k, int l, int phase, int index) {
  line.DCalc = d;
  line.H = h;
  line.K = k;
  line.L = l;
  line.HklIndex = index;
  line.Phase = phase;
  line.Assigned = true;
}

// Phase p's records start at base 6(p-1); phase 2, for example, reads Params[7..12]. The fallback
// is taken when there is no object, phase is below 1, or NPar or the capacity falls short of base
// + 6.
void PhaseCell(int phase, double* v) {
  const int base = 6 * (phase - 1);
  if (IndexFitObj && phase >= 1 && base + 6 <= IndexFitObj->NPar &&
      base + 6 <= IndexFitObj->ParCapacity()) {
    for (int i = 0; i < 6; ++i) v[i] = IndexFitObj->Params[base + 1 + i].Value;
    return;
  }
  const LATTICE& p = Phases[std::clamp(phase, 0, MaxPhases)];
  v[0] = p.A;
  v[1] = p.B;
  v[2] = p.C;
  // The phase's angles are in degrees and are converted to cosines, the same form the fitted
  // records give.
  v[3] = std::cos(p.Alpha / DegPerRad);
  v[4] = std::cos(p.Beta / DegPerRad);
  v[5] = std::cos(p.Gamma / DegPerRad);
}

ReflectionBins bins;

bool LineRange(double& dLow, double& dHigh) {
  // These start values make the range empty, so LineRange returns false when no line has d of zero
  // or more. Lines with negative d take no part.
  dLow = 1e300;
  dHigh = 0;
  for (int i = 1; i <= LinesInUse(); ++i) {
    const double d = DSpacings[i].D;
    if (d < 0) continue;
    dLow = std::min(dLow, d);
    dHigh = std::max(dHigh, d);
  }
  return dLow <= dHigh;
}

bool OneLineTwice(int i, int j, double d, double free) {
  if (i < 1 || j < 1 || i > LinesInUse() || j > LinesInUse()) return false;
  const DSPREC& x = DSpacings[i];
  const DSPREC& y = DSpacings[j];
  // An error of zero or less falls back to ExpError. For example, with both errors at 0.01, y must
  // lie within 0.03 of d, the lines may differ by at most about 0.042, and free must exceed |x -
  // d| + 0.03.
  const double ex = std::fabs(x.Error > 0 ? x.Error : ExpError), ey = std::fabs(y.Error > 0 ? y.Error : ExpError);
  const double diff = x.D - y.D;
  return std::fabs(y.D - d) <= 3 * ey && diff * diff <= 9 * (ex * ex + ey * ey) && free > std::fabs(x.D - d) + 3 * ex;
}

SearchReflections searchHkls;
long searchNumber = 0;
std::array<SearchMetric, MaxPhases + 1> searchMetrics;

DEnds SearchDValuesAndEnds(int p, int n, const CellMetric& m, double* d) {
  DEnds ends;
  ends.iMax = n;
  double w[6], K = 1;
  // When GeneralForm fails, d keeps its values and only its ends are scanned.
  if (!GeneralForm(m, w, K)) {
    ScanEnds(d, 1, n, ends);
    return ends;
  }
  const size_t ps = static_cast<size_t>(p);
  const double* x[6];
  for (size_t i = 0; i < 6; ++i) x[i] = searchHkls.products[i][ps].data();
  ChosenDKernel(true)(x, w, K, n, d, ends);
  return ends;
}

void SearchDValues(int p, int n, const CellMetric& m, double* d) {
  double w[6], K = 1;
  if (!GeneralForm(m, w, K)) return;
  const size_t ps = static_cast<size_t>(p);
  const double* x[6];
  for (size_t i = 0; i < 6; ++i) x[i] = searchHkls.products[i][ps].data();
  DEnds unused;
  ChosenDKernel(false)(x, w, K, n, d, unused);
}

const SearchMetric& SearchMetricNow(int p) {
  SearchMetric& s = searchMetrics[static_cast<size_t>(p)];
  double v[6];
  PhaseCell(p, v);
  bool same = s.valid;
  // Any value that differs, even slightly, rebuilds the metric. The generation rises so that
  // dGeneration can tell stale d apart from current d.
  for (int i = 0; i < 6 && same; ++i) same = v[i] == s.v[static_cast<size_t>(i)];
  if (!same) {
    for (int i = 0; i < 6; ++i) s.v[static_cast<size_t>(i)] = v[i];
    s.m = MakeMetric(v, Phases[p].CrystalSystem);
    s.valid = true;
    // Derivative terms belong to the old cell, so DerivativeTermsNow makes them again on its next
    // call.
    s.haveDerivatives = false;
    ++s.generation;
  }
  return s;
}

const DerivativeTerms& DerivativeTermsNow(int p) {
  SearchMetric& s = searchMetrics[static_cast<size_t>(p)];
  if (!s.haveDerivatives) {
    s.derivatives = MakeDerivativeTerms(s.v.data());
    s.haveDerivatives = true;
  }
  return s.derivatives;
}

void RecalcAndAssignInSearch() {
  SearchReflections& c = searchHkls;
  const int phases = PhasesInUse();
  for (int p = 1; p <= phases; ++p) {
    const size_t ps = static_cast<size_t>(p);
    const int n = c.count[ps];
    const SearchMetric& sm = SearchMetricNow(p);
    const DEnds e = SearchDValuesAndEnds(p, n, sm.m, c.d[ps].data());
    // The phase's d now matches this generation of its cell.
    c.dGeneration[ps] = sm.generation;
    HklIdxMin[ps] = e.iMin;
    HklIdxMax[ps] = e.iMax;
    PhaseDMin[ps] = e.dMin;
    PhaseDMax[ps] = e.dMax;
  }
  // The flags the previous assignment set are cleared before the new assignment, so each
  // reflection is taken by at most this pass.
  for (int t = 0; t < c.taken; ++t) Hkls[c.takenIndex[static_cast<size_t>(t)]][c.takenPhase[static_cast<size_t>(t)]].Assigned = false;
  c.taken = 0;
  double dLow = 0, dHigh = 0;
  // With no usable line, d and the ranges are updated but the lines keep their previous
  // reflections.
  if (!LineRange(dLow, dHigh)) return;
  FillReflectionBins(bins, phases, c.count.data(), dLow, dHigh, [&](int p, int j) { return c.d[static_cast<size_t>(p)][static_cast<size_t>(j)]; });
  AssignNearerFirst(
      bins, LinesInUse(), [](int i) { return DSpacings[i].D; },
      OneLineTwice,
      [](int s) {
        const int p = bins.phase[static_cast<size_t>(s)], j = bins.index[static_cast<size_t>(s)];
        // A reflection at either end of its phase's d range is never marked taken, and no
        // reflection is while BadReflectionMeasures is set.
        return j != HklIdxMin[static_cast<size_t>(p)] && j != HklIdxMax[static_cast<size_t>(p)] && !BadReflectionMeasures;
      },
      [&](int i, int s) {
        // s below zero means no reflection was found; the line then falls back to reflection 1 of
        // phase 1.
        const int p = s >= 0 ? bins.phase[static_cast<size_t>(s)] : 1;
        const int j = s >= 0 ? bins.index[static_cast<size_t>(s)] : 1;
        if (s >= 0 && bins.taken[static_cast<size_t>(s)]) {
          Hkls[j][p].Assigned = true;
          c.takenPhase[static_cast<size_t>(c.taken)] = p;
          c.takenIndex[static_cast<size_t>(c.taken)] = j;
          ++c.taken;
        }
        const size_t ps = static_cast<size_t>(p), js = static_cast<size_t>(j);
        DSPREC& line = DSpacings[i];
        // A reflection within the copy's count takes its d from the copy; any other comes from the
        // record in Hkls.
        if (c.count[ps] >= j) {
          TakeReflection(line, c.d[ps][js], c.h[ps][js], c.k[ps][js], c.l[ps][js], p, j);
        } else {  // no reflection at all: the record as it stands
          const HKLREC& r = Hkls[j][p];
          TakeReflection(line, r.D, r.H, r.K, r.L, p, j);
        }
      });
}

void BeginSearchReflections() {
  ++searchNumber;
  SearchReflections& c = searchHkls;
  // Every phase's metric is made again on its first use in the new search.
  for (SearchMetric& m : searchMetrics) m.valid = false;
  c.dGeneration.fill(0);
  const int phases = PhasesInUse();
  // Phases beyond those in use get a count of zero, so later loops over MaxPhases skip them.
  for (int p = 1; p <= MaxPhases; ++p) c.count[static_cast<size_t>(p)] = p <= phases ? HklsOf(p) : 0;
  for (int p = 1; p <= phases; ++p) {
    const size_t ps = static_cast<size_t>(p);
    for (int j = 1; j <= c.count[ps]; ++j) {
      HKLREC& r = Hkls[j][p];
      const size_t js = static_cast<size_t>(j);
      c.h[ps][js] = r.H;
      c.k[ps][js] = r.K;
      c.l[ps][js] = r.L;
      const double h = r.H, k = r.K, l = r.L;
      // These products are stored in the order h², k², l², hk, hl, kl, matching the six weights
      // the d kernels apply.
      c.products[0][ps][js] = h * h;
      c.products[1][ps][js] = k * k;
      c.products[2][ps][js] = l * l;
      c.products[3][ps][js] = h * k;
      c.products[4][ps][js] = h * l;
      c.products[5][ps][js] = k * l;
      c.d[ps][js] = r.D;
      r.Assigned = false;
    }
  }
  c.taken = 0;
  c.active = true;
}

void EndSearchReflections() {
  SearchReflections& c = searchHkls;
  // Only an active copy is written back, so ending twice, or ending without a begin, leaves Hkls
  // unchanged.
  if (!c.active) return;
  c.active = false;
  for (int p = 1; p <= PhasesInUse(); ++p)
    for (int j = 1; j <= c.count[static_cast<size_t>(p)]; ++j) Hkls[j][p].D = c.d[static_cast<size_t>(p)][static_cast<size_t>(j)];
}

}  // namespace cell_search_detail
