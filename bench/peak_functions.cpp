// Speed of the peak-sum model function: 150 peaks over 16384 channels, one
// call per channel with all derivatives, as the engine makes them in each pass;
// and one whole fit iteration of the engine over the same model.
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/analysis_state.h"
#include "core/least_squares.h"
#include "core/peak_model.h"
#include "core/spectrum.h"
#include "crystal/peak_functions.h"

namespace {

constexpr int kPeaks = 150;
constexpr int kPoints = MaxChannels;

// 150 peaks of one model, evenly spread, width 9 channels at the middle and
// drifting by 3 across the interval, on a sloping background; the spectrum
// holds the same model with a little ripple so that a fit has work to do.
void SetUpPeaks(int kind) {
  ResetAnalysisState();
  if (!FitObj) CreateFitObj();
  if (!PeakModels[1]) CreatePeakModels();
  if (!Spectra[1]) CreateSpectra("");
  PeakModels[1]->Kind = kind;
  PeakModels[1]->BuildShape();
  CurSpectrum = 1;
  IntervalFirst = 1;
  IntervalLast = kPoints;
  IntervalLength = kPoints;
  MarkedCount = kPeaks;
  const int n = kPeaks;
  FitObj->NPar = 2 * n + 18;
  FitObj->InitParArray();
  FitObj->NPoints = kPoints;
  PARREC* p = FitObj->Params.data();
  p[1].Value = 100;
  p[2].Value = 20;
  for (int k = 3; k <= 6; ++k) p[k].Lower = p[k].Upper = 0;
  for (int k = 1; k <= n; ++k) {
    PointModels[k] = 1;
    p[6 + k].Value = 5000 + 37 * (k % 11);
    p[6 + n + k].Value = (k - 0.5) * kPoints / n;
  }
  p[2 * n + 7].Value = 9;
  p[2 * n + 13].Value = 3;
  for (int m = 2; m <= 6; ++m) {
    p[2 * n + 6 + m].Lower = p[2 * n + 6 + m].Upper = 0;
    p[2 * n + 12 + m].Lower = p[2 * n + 12 + m].Upper = 0;
  }
  TSpectrum& s = *Spectra[1];
  double y, w, f;
  for (int N = 1; N <= kPoints; ++N) {
    PeakSumModelFunction(y, w, f, N, 1);
    s.Counts[N] = f * (1 + 0.01 * std::sin(0.37 * N));
    s.Errors[N] = std::sqrt(std::fabs(s.Counts[N]) + 1);
  }
}

void ModelPass(benchmark::State& state, int kind) {
  SetUpPeaks(kind);
  double y, w, f, sum = 0;
  for (auto _ : state) {
    for (int N = 1; N <= kPoints; ++N) {
      PeakSumModelFunction(y, w, f, N, 1);
      sum += f;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_PeakSumPassGauss(benchmark::State& state) { ModelPass(state, pkGauss); }
void BM_PeakSumPassLorentz(benchmark::State& state) { ModelPass(state, pkLorentz); }
BENCHMARK(BM_PeakSumPassGauss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakSumPassLorentz)->Unit(benchmark::kMillisecond);

// One iteration and the final pass: 308 free records, so the matrix is compressed.
void BM_PeakSumFitIteration(benchmark::State& state) {
  SetUpPeaks(pkGauss);
  for (auto _ : state) {
    state.PauseTiming();
    SetUpPeaks(pkGauss);
    FitObj->Control.MaxIter = 1;
    FitObj->Control.Compress = 1;
    state.ResumeTiming();
    FitObj->Fit(PeakSumModelFunction, nullptr);
  }
}
BENCHMARK(BM_PeakSumFitIteration)->Unit(benchmark::kMillisecond);

}  // namespace
