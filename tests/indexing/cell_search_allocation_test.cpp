// The cell search allocates nothing per trial: ten times the trials, not one
// allocation more. Allocations are counted by replacing the global operator new
// of this test program; the sanitizer build keeps its own allocator and skips.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "cell_search_support.h"
#include "core/analysis_state.h"
#include "core/random.h"
#include "indexing/cell_search.h"
#include "indexing/line_start_cells.h"

#include "support/allocation_counter.h"

using namespace cell_test;

TEST(CellSearchAllocation, NoAllocationPerTrial) {
  if (!RIVAR_COUNT_ALLOCATIONS) GTEST_SKIP() << "the sanitizer's allocator is not counted";
  ResetCrystalRecords();
  ResetAnalysisState();
  ResetCellSearchState();
  NPhases = 2;
  const Cell cubic{5.431, 5.431, 5.431, 90, 90, 90}, tetragonal{4.05, 4.05, 6.3, 90, 90, 90};
  FillHkls(1, 5, cubic, CubicHkls(6));
  FillHkls(2, 4, tetragonal, TetragonalHkls(5, 7));
  ObserveLines(1, 9);
  CreateIndexFitObj();
  TAULSM& e = *IndexFitObj;
  DisplayCurrentFitting = false;
  BadReflectionMeasures = true;
  VolumeMinimizers[1] = VolumeMinimizers[2] = 0.01;
  long counts[2];
  for (int run = 0; run < 2; ++run) {
    ResetRandom();
    IndexingControls(e);
    CubicRecords(e, 1, 4.0, 4.5, 7.0);
    TetragonalRecords(e, 2, 3.5, 3.6, 4.8, 5.5, 7.4, 7.5);
    e.NPar = 12;
    e.NPoints = DSpacingCount;
    e.NTrials = run == 0 ? 20 : 200;
    e.BestMeanDeviation = e.BestFunctional = e.BestMaxDeviation = 1e19;
    const long before = allocations.load();
    e.Search();
    counts[run] = allocations.load() - before;
  }
  EXPECT_EQ(counts[1], counts[0]);
  ResetCellSearchState();
  ResetCrystalRecords();
  ResetAnalysisState();
}

// The start cells of a triclinic search come from the module's own arrays.
TEST(CellSearchAllocation, StartCellsFromTheLinesAllocateNothing) {
  if (!RIVAR_COUNT_ALLOCATIONS) GTEST_SKIP() << "the sanitizer's allocator is not counted";
  const Cell cell{5.1, 6.2, 7.3, 100, 95, 85};
  double d[24], error[24];
  int n = 0;
  for (int h = 0; h <= 2 && n < 24; ++h)
    for (int k = -2; k <= 2 && n < 24; ++k)
      for (int l = -2; l <= 2 && n < 24; ++l)
        if (h > 0 || k > 0 || (k == 0 && l > 0)) {
          d[n] = ReferenceD(cell, h, k, l);
          error[n] = 1e-4 * d[n];
          ++n;
        }
  const double lower[6] = {2, 2, 2, -0.7, -0.7, -0.5}, upper[6] = {15, 15, 15, 0, 0, 0.3};
  LineStartCells starts;
  const long during = AllocationsDuring([&] { FindLineStartCells(d, error, n, 0.001, 400, lower, upper, starts); });
  EXPECT_GE(starts.count, 1);
  EXPECT_EQ(during, 0);
}
