#pragma once
// What the files of the cell search share: the lines and phases in use, a
// phase's current cell, and the search's own copy of the reflections with the
// terms of each phase's cell, on which its passes recompute d and assign the
// lines. Internal to the search; the indexing mode uses cell_search.h.
#include <algorithm>
#include <array>
#include <cstdint>

#include "core/analysis_state.h"
#include "core/math_helpers.h"
#include "core/crystal_records.h"
#include "indexing/d_spacing_kernels.h"
#include "indexing/reflection_bins.h"

namespace cell_search_detail {

// A line takes its reflection: d, indices, place in the phase's list.
void TakeReflection(DSPREC& line, double d, int h, int k, int l, int phase, int index);

// a, b, c, cos alpha, cos beta, cos gamma of the phase: its records in
// IndexFitObj, or its own cell when the object holds none for it.
void PhaseCell(int phase, double* v);

inline int PhasesInUse() { return std::clamp(NPhases, 0, MaxPhases); }
inline int LinesInUse() { return std::clamp(DSpacingCount, 0, MaxDSpacings); }
inline int HklsOf(int phase) { return std::clamp(Phases[phase].HklCount, 0, MaxHklEntries); }

// Line i shares the reflection of d that line j took: j stands within three
// of its errors of the reflection, the two may be one line marked twice
// (their d differ by no more than three errors of the difference), and the
// nearest free reflection stands `free` from i, more than three of i's errors
// farther than d. Two peaks 3-4 errors apart are as often two reflections of
// the cell; where the second stands about as near, they keep one each, and a
// wrong cell does not explain both lines with one reflection.
bool OneLineTwice(int i, int j, double d, double free);

// The observed d range of the lines that take part; false when none does.
bool LineRange(double& dLow, double& dHigh);

// The bins of the assignment of every line.
extern ReflectionBins bins;

// While a search runs, its passes work on a contiguous copy of the phases'
// reflections: the list itself holds one record of every phase side by side,
// so that reading one phase strides through all of them. The list is brought
// up to date when the search ends.
struct SearchReflections {
  bool active = false;
  std::array<int, MaxPhases + 1> count{};
  std::array<std::array<int, MaxHklEntries + 1>, MaxPhases + 1> h{}, k{}, l{};
  std::array<std::array<double, MaxHklEntries + 1>, MaxPhases + 1> d{};
  // h^2, k^2, l^2, hk, hl, kl of each reflection: d of every system is then
  // K / sqrt of their sum weighted by the cell's terms.
  std::array<std::array<std::array<double, MaxHklEntries + 1>, MaxPhases + 1>, 6> products{};
  // Per phase, the cell generation d was last computed with in full (0: none).
  std::array<std::uint64_t, MaxPhases + 1> dGeneration{};
  // The reflections the last assignment took, to be freed by the next.
  std::array<int, MaxDSpacings + 1> takenPhase{}, takenIndex{};
  int taken = 0;
};
extern SearchReflections searchHkls;
// Counts the searches, for what is worked out once per search.
extern long searchNumber;

// d of reflections 1..n of phase p of the search's copy with the metric m,
// into d[1..n], and their ends; a system outside 1..7 leaves d as it is and
// only scans it.
DEnds SearchDValuesAndEnds(int p, int n, const CellMetric& m, double* d);
// The same without the ends, where the caller scans them itself.
void SearchDValues(int p, int n, const CellMetric& m, double* d);

// The terms of a phase's current cell, made again only when the cell moved:
// the metric of d, and the weights of d's derivatives once a pass asks for them.
// `generation` counts the cells the phase has had.
struct SearchMetric {
  std::array<double, 6> v{};
  CellMetric m;
  DerivativeTerms derivatives;
  std::uint64_t generation = 0;
  bool valid = false, haveDerivatives = false;
};
extern std::array<SearchMetric, MaxPhases + 1> searchMetrics;

// The terms of phase p's current cell, made again when the cell moved.
const SearchMetric& SearchMetricNow(int p);
inline const CellMetric& MetricNow(int p) { return SearchMetricNow(p).m; }
// The weights of d's derivatives of phase p's current cell (after SearchMetricNow).
const DerivativeTerms& DerivativeTermsNow(int p);

// RecalcAndAssignPeaks on the search's copy of the reflections, with the same
// results: ranges and end reflections of each phase, the lines' reflections,
// and the flags of the reflections taken.
void RecalcAndAssignInSearch();
// Takes the copy for the search's passes: every flag cleared, as a
// recalculation would; the list takes the copy's d back at the end.
void BeginSearchReflections();
void EndSearchReflections();

}  // namespace cell_search_detail
