// Smoothers, background and Fourier transform over a full work array.
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/fourier.h"
#include "core/numerics.h"
#include "core/peak_model.h"
#include "core/random.h"
#include "core/smoothing.h"

namespace {

// Peaks on a sloping background with counting noise, WorkA[1..n].
void FillSpectrum(int n) {
  // Resetting the generator first gives every benchmark the same noisy spectrum for a given n.
  ResetRandom();
  for (int i = 1; i <= n; ++i) {
    double y = 200 + 0.01 * i;
    // There are 40 Gaussians with sigma 6 channels, peak p centred at p*n/41 with height 3000/p;
    // for n = 128, peak 1 sits near channel 3.1 at 3000 and peak 40 near 124.9 at 75.
    for (int p = 1; p <= 40; ++p) y += 3000.0 / p * std::exp(-0.5 * std::pow((i - p * n / 41.0) / 6.0, 2));
    double g1, g2;
    GenerateGaussPair(g1, g2);
    // Noise scaled by sqrt(y) imitates counting statistics; only g1 of each pair is used.
    WorkA[i] = y + std::sqrt(y) * g1;
  }
}

void BM_SmoothToTarget(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  FillSpectrum(n);
  for (auto _ : state) {
    bool failed;
    // The flag is not checked; reading WorkB keeps the smoothing result from being optimised away.
    SmoothToTarget(n, failed, 0.5, 1.0);
    benchmark::DoNotOptimize(WorkB[n / 2]);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SmoothToTarget)->Arg(128)->Arg(16384)->Unit(benchmark::kMillisecond);

void BM_EstimateBackground(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  FillSpectrum(n);
  for (auto _ : state) {
    EstimateBackground(n, 7);
    benchmark::DoNotOptimize(WorkB[n / 2]);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_EstimateBackground)->Arg(128)->Arg(16384)->Unit(benchmark::kMillisecond);

void BM_FourierTransform(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  FillSpectrum(n);
  // The real part is copied into WorkG and the imaginary part WorkH is zeroed once, before timing
  // starts.
  for (int i = 1; i <= n; ++i) {
    WorkG[i] = WorkA[i];
    WorkH[i] = 0.0;
  }
  for (auto _ : state) {
    int p = 0, q = 0;
    CalcFourierTransform(n, p, q, 1);
    benchmark::DoNotOptimize(WorkI[1]);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
// The sizes are a power of two (16384) and two lengths just below it.
BENCHMARK(BM_FourierTransform)->Arg(16384)->Arg(16383)->Arg(16381)->Unit(benchmark::kMillisecond);

void BM_RebinArray(benchmark::State& state) {
  FillSpectrum(8192);
  for (auto _ : state) {
    int m;
    // RebinArray reports the new length in m, so the value read must use m and not 8192.
    RebinArray(8192, m, 2.0);
    benchmark::DoNotOptimize(WorkB[m / 2]);
  }
}
BENCHMARK(BM_RebinArray)->Unit(benchmark::kMillisecond);

void BM_TableValue(benchmark::State& state) {
  TPeakModel model;
  double x = -3.0;
  for (auto _ : state) {
    double v, d1, d2;
    model.TableValue(x, v, d1, d2);
    benchmark::DoNotOptimize(v);
    // x sweeps -3 to 3 in steps of 0.001, so about 6000 calls make one cycle, and then it wraps.
    x += 0.001;
    if (x > 3.0) x = -3.0;
  }
}
BENCHMARK(BM_TableValue);

}  // namespace
