// The hot paths allocate nothing per point: the engine's passes over the points
// and the peak-model values that the model functions call for every channel.
// Allocations are counted by replacing the global operator new of this test
// program; the sanitizer build keeps its own allocator and skips these tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "core/fourier.h"
#include "core/least_squares.h"
#include "core/numerics.h"
#include "core/peak_model.h"
#include "core/smoothing.h"

#include "support/allocation_counter.h"

namespace {


#define SKIP_WITHOUT_COUNTING() \
  if (!RIVAR_COUNT_ALLOCATIONS) GTEST_SKIP() << "the sanitizer's allocator is not counted"

// Twelve records: 1..3 a background, then three peaks of height, position and
// width; record 11 is fixed and record 12 linked to record 5. Most points touch
// the background and one peak (sparse sums), every fifth point every record
// (the blocked dense sums).
TParameter* engine = nullptr;

void PeaksModel(double& Y, double& W, double& F, int N, int) {
  PARREC* p = engine->Params.data();
  const double x = 10.0 * N / engine->NPoints;
  for (int k = 1; k <= engine->NPar; ++k) p[k].Deriv = N % 5 == 0 ? 1e-3 * k : 0.0;
  F = p[1].Value + p[2].Value * x + p[3].Value * x * x;
  p[1].Deriv = 1;
  p[2].Deriv = x;
  p[3].Deriv = x * x;
  const int peak = std::min(2, static_cast<int>(x / 3.4));
  const int r = 4 + 3 * peak;
  const double u = (x - p[r + 1].Value) / p[r + 2].Value;
  const double g = std::exp(-0.5 * u * u);
  F += p[r].Value * g;
  p[r].Deriv = g;
  p[r + 1].Deriv = p[r].Value * g * u / p[r + 2].Value;
  p[r + 2].Deriv = p[r].Value * g * u * u / p[r + 2].Value;
  Y = 5 + 0.5 * x + 40 * std::exp(-2 * (x - 2) * (x - 2)) + 30 * std::exp(-2 * (x - 8) * (x - 8));
  W = 1 / (1 + Y);
}

}  // namespace

TEST(NoAllocation, EnginePassesAllocateNothingPerPoint) {
  SKIP_WITHOUT_COUNTING();
  struct Case {
    int compress, numeric;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{0, 1}, Case{1, 1}}) {
    TParameter e(12, 12, 4000);
    engine = &e;
    long counts[2];
    for (int run = 0; run < 2; ++run) {
      e.SetDefaults();
      e.InitParArray();
      e.NPar = 12;
      e.NPoints = run == 0 ? 400 : 4000;
      e.Control.Compress = c.compress;
      e.Control.NumericDerivs = c.numeric;
      e.Control.MaxIter = 3;
      e.Control.EpsReq = -1;
      const double start[12] = {4, 0.4, 0, 35, 2.2, 0.6, 1, 5, 0.6, 25, 7.8, 0};
      for (int k = 1; k <= 12; ++k) e.Params[k].Value = start[k - 1];
      e.Params[11].Lower = e.Params[11].Upper = 7.8;
      e.Params[12].N = 5;
      e.Params[12].A = 0.5;
      counts[run] = AllocationsDuring([&e] { ASSERT_TRUE(e.Fit(PeaksModel, NoIterationReport)); });
    }
    // Ten times the points, not one allocation more.
    EXPECT_EQ(counts[1], counts[0]) << "compress " << c.compress << " numeric " << c.numeric;
  }
  engine = nullptr;
}

TEST(NoAllocation, PeakModelValuesAndNumericalRoutines) {
  SKIP_WITHOUT_COUNTING();
  ModelR = 2.0;
  for (int kind : {pkGauss, pkLorentz, pkExponential, pkVoigt}) {
    TPeakModel m;
    m.Kind = kind;
    m.BuildShape();
    double sum = 0;
    const long n = AllocationsDuring([&m, &sum] {
      for (int i = -3000; i <= 3000; ++i) {
        double v, d1, d2;
        m.Evaluate(i * 1e-3, v, d1, d2);
        sum += v;
        m.TableValue(i * 1e-3, v, d1, d2);
        sum += v;
      }
    });
    EXPECT_EQ(n, 0) << ModelKindNames[kind + 1];
    EXPECT_GT(sum, 0.0);
  }
  ResetPeakModelGlobals();

  // The smoothers, the transform and the rebinning work in fixed arrays.
  const int n = 2000;
  for (int i = 1; i <= n; ++i) {
    WorkA[i] = 100 + 1000 * std::exp(-0.5 * std::pow((i - 900) / 20.0, 2)) + 10 * std::sin(i);
    WorkG[i] = WorkA[i];
    WorkH[i] = 0;
  }
  const long count = AllocationsDuring([] {
    bool failed;
    SmoothToTarget(n, failed, 2.0, 1.0);
    EstimateBackground(n, 3);
    int p = 0, q = 0;
    CalcFourierTransform(n, p, q, 1);
    int m = 0;
    RebinArray(n, m, 2.0);
    double median;
    MedianReals(WorkA, n, median);
  });
  EXPECT_EQ(count, 0);
  ResetNumerics();
  ResetSmoothing();
}
