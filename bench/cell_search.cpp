// Speed of the cell search: whole searches over the shapes indexing meets (one
// cubic phase; a tetragonal phase; two phases over many reflections), and the
// recalculation and assignment that every pass starts with.
#include <benchmark/benchmark.h>

#include "../tests/indexing/cell_search_support.h"
#include "core/analysis_state.h"
#include "core/random.h"
#include "../tests/indexing/indexing_run.h"
#include "../tests/indexing/synthetic_lines.h"
#include "core/param_layout.h"
#include "crystal/space_groups.h"
#include "indexing/cell_search.h"
#include "indexing/indexing_mode.h"
#include "indexing/line_start_cells.h"

using namespace cell_test;

namespace {

const Cell kCubic{5.431, 5.431, 5.431, 90, 90, 90};
const Cell kTetragonal{4.05, 4.05, 6.30, 90, 90, 90};

void Setup(int phases, int lines) {
  ResetCrystalRecords();
  ResetAnalysisState();
  ResetCellSearchState();
  NPhases = phases;
  FillHkls(1, 4, kTetragonal, TetragonalHkls(phases == 1 ? 5 : 12, phases == 1 ? 7 : 16));
  if (phases == 2) FillHkls(2, 5, kCubic, CubicHkls(14));
  ObserveLines(1, lines);
  CreateIndexFitObj();
  DisplayCurrentFitting = false;
}

void Records(TAULSM& e, int phases) {
  IndexingControls(e);
  TetragonalRecords(e, 1, 3.5, 3.6, 4.8, 5.5, 7.4, 7.5);
  if (phases == 2) CubicRecords(e, 2, 4.0, 4.5, 7.0);
  e.NPar = 6 * phases;
  e.TriesPerBin = 0;
  e.NPoints = DSpacingCount;
  e.BestMeanDeviation = e.BestFunctional = e.BestMaxDeviation = 1e19;
}

// Trials per second of a random search that never ends early.
void BM_SearchTrials(benchmark::State& state) {
  const int phases = static_cast<int>(state.range(0));
  const int lines = static_cast<int>(state.range(1));
  Setup(phases, lines);
  TAULSM& e = *IndexFitObj;
  constexpr int kTrials = 200;
  for (auto _ : state) {
    ResetRandom();
    Records(e, phases);
    e.NTrials = kTrials;
    e.Search();
    benchmark::DoNotOptimize(e.BestMeanDeviation);
  }
  state.SetItemsProcessed(state.iterations() * kTrials);
  state.counters["reflections"] = Phases[1].HklCount + (phases == 2 ? Phases[2].HklCount : 0);
  state.counters["lines"] = DSpacingCount;
}
BENCHMARK(BM_SearchTrials)->Args({1, 12})->Args({2, 40})->Unit(benchmark::kMillisecond);

// One recalculation of every reflection and assignment of every line.
void BM_RecalcAndAssign(benchmark::State& state) {
  Setup(2, static_cast<int>(state.range(0)));
  Records(*IndexFitObj, 2);
  for (auto _ : state) {
    RecalcAndAssignPeaks();
    benchmark::DoNotOptimize(DSpacings[1].DCalc);
  }
  state.counters["reflections"] = Phases[1].HklCount + Phases[2].HklCount;
  state.counters["lines"] = DSpacingCount;
}
BENCHMARK(BM_RecalcAndAssign)->Arg(40)->Arg(200);

// The recalculation alone: d of every reflection of both phases.
void BM_Recalc(benchmark::State& state) {
  Setup(2, 40);
  Records(*IndexFitObj, 2);
  for (auto _ : state) {
    RecalcHklDSpacings();
    benchmark::DoNotOptimize(Hkls[1][1].D);
  }
  state.counters["reflections"] = Phases[1].HklCount + Phases[2].HklCount;
}
BENCHMARK(BM_Recalc);

// A whole search of a Test-menu set as a user makes it, as the tests of the
// sets make it: automatic bounds and start cell, the default grid of trials,
// the volume restriction. One search per iteration; each must stay well under
// a second.
void BM_TestSetSearch(benchmark::State& state) {
  const builtin_sets::TestSet set = builtin_sets::KnownCellSets()[static_cast<size_t>(state.range(0))];
  indexing_run::ResetForRun();
  indexing_run::LoadTestSet(set);
  if (!indexing_run::PrepareAsMenu()) {
    state.SkipWithError("the set is not prepared");
    return;
  }
  for (auto _ : state) {
    indexing_run::SearchAsMake(0, {false, false, true});
    benchmark::DoNotOptimize(IndexFitObj->BestMeanDeviation);
  }
  state.SetLabel(set.name);
  state.counters["trials"] = IndexFitObj->NTrials;
}
BENCHMARK(BM_TestSetSearch)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// Triclinic lists worked out from known cells (1e-4 errors, one impurity line)
// as the synthetic-cell tests search them: automatic bounds and start cell,
// the default grid, the volume restriction and the measures against bad
// reflections. One search per iteration; each must stay under a second.
struct TriclinicList {
  const char* name;
  synthetic_lines::Lattice cell;
  int lines;
};
const TriclinicList kTriclinicLists[] = {
    {"triclinic", {5.1, 6.2, 7.3, 100, 95, 85}, 25},
    {"oblique", {6.0, 7.5, 9.0, 112, 118, 72}, 28},
    {"spread", {4.8, 7.2, 9.6, 96, 104, 88}, 30},
    {"unreduced", {5.3, 6.4, 9.0, 96, 60, 80}, 30},
};

void PrepareTriclinicList(const TriclinicList& list) {
  indexing_run::ResetForRun();
  synthetic_lines::LoadLines(list.cell, 1, list.lines);
  indexing_run::PrepareAsMenu();
}

void BM_TriclinicSearch(benchmark::State& state) {
  const TriclinicList& list = kTriclinicLists[static_cast<size_t>(state.range(0))];
  PrepareTriclinicList(list);
  for (auto _ : state) {
    indexing_run::SearchAsMake(0, {false, true, true});
    benchmark::DoNotOptimize(IndexFitObj->BestMeanDeviation);
  }
  state.SetLabel(list.name);
  state.counters["trials"] = IndexFitObj->NTrials;
  state.counters["lines"] = DSpacingCount;
}
BENCHMARK(BM_TriclinicSearch)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The start cells built from the lines alone, for the same lists.
void BM_LineStartCells(benchmark::State& state) {
  PrepareTriclinicList(kTriclinicLists[static_cast<size_t>(state.range(0))]);
  LineStartCells starts;
  for (auto _ : state) {
    ForgetLineStartCells();  // the whole computation, not the cells kept
    StartCellsFromTheLines(&ParamArray[1], starts);
    benchmark::DoNotOptimize(starts.count);
  }
  state.SetLabel(kTriclinicLists[static_cast<size_t>(state.range(0))].name);
}
BENCHMARK(BM_LineStartCells)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
