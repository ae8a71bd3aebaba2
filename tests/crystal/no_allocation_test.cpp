// The model functions run once per channel and iteration: they allocate
// nothing per point. Allocations are counted by replacing the global operator
// new of this test program; the sanitizer build keeps its own allocator and
// skips these tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/analysis_state.h"
#include "core/least_squares.h"
#include "core/peak_model.h"
#include "core/spectrum.h"
#include "crystal/peak_functions.h"
#include "crystal/profile_shared.h"

#include "support/allocation_counter.h"

namespace {

class NoAllocation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RIVAR_COUNT_ALLOCATIONS) GTEST_SKIP() << "the sanitizer's allocator is not counted";
    ResetAnalysisState();
    CreateFitObj();
    CreatePeakModels();
    CreateSpectra("");
    CurSpectrum = 1;
    IntervalFirst = 1;
    IntervalLast = 2000;
    IntervalLength = 2000;
  }
  void TearDown() override {
    FreeSpectra();
    FreePeakModels();
    FreeFitObj();
    ResetAnalysisState();
    ResetPeakFunctionsState();
    ResetProfileSharedState();
  }

  // Allocations during model calls at every point 1..2000, in a fit and drawing.
  static long AllocationsOver(TModelProc f) {
    double y, w, c;
    const long before = allocations.load();
    for (int N = 1; N <= 2000; ++N) {
      f(y, w, c, N, 1);
      ModelChannel = N + 0.5;
      f(y, w, c, N, 4);
    }
    return allocations.load() - before;
  }
};

TEST_F(NoAllocation, ModelFunctionsPerPoint) {
  // 40 peaks of two models with resolution, the m2 term and a real background.
  MarkedCount = 40;
  M2Mode = true;
  DeconvolutionMode = true;
  ResolutionWidth = 2;
  BackgroundMode = 1;
  FitObj->NPar = 2 * 40 + 20;
  FitObj->InitParArray();
  PARREC* p = FitObj->Params.data();
  for (int k = 1; k <= 40; ++k) {
    PointModels[k] = 1 + k % 2;
    p[6 + k].Value = 100;
    p[46 + k].Value = 50.0 * k;
  }
  p[2 * 40 + 7].Value = p[2 * 40 + 8].Value = 6;
  EXPECT_EQ(AllocationsOver(PeakSumModelFunction), 0);

  MarkedCount = 4;
  FitObj->NPar = 12;
  for (int k = 1; k <= 12; ++k) p[k].Value = 100.0 * k;
  EXPECT_EQ(AllocationsOver(SymmetricPairsModelFunction), 0);

  FitObj->NPar = 5;
  p[3].Value = 110;
  p[4].Value = 15;
  p[5].Value = 45;
  for (int mode : {0, 1}) {
    ConvExpFitMode = mode;
    EXPECT_EQ(AllocationsOver(ConvolutedExpoModelFunction), 0) << mode;
  }
}

}  // namespace
