// The Fourier map: 30 x 30 x 30 points from 2000 and 4000 coefficients,
// summed one axis at a time and, for comparison, by the direct sum at every point.
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/analysis_state.h"
#include "crystal/fourier_map.h"

namespace {

void FillTable(int n) {
  ReflectionTable.clear();
  // Indices of a half space up to 10, with amplitudes falling off like a real pattern.
  for (int l = 0; l <= 10 && static_cast<int>(ReflectionTable.size()) < n; ++l)
    for (int k = -10; k <= 10 && static_cast<int>(ReflectionTable.size()) < n; ++k)
      for (int h = -10; h <= 10 && static_cast<int>(ReflectionTable.size()) < n; ++h) {
        if (!(l > 0 || (l == 0 && k > 0) || (l == 0 && k == 0 && h > 0))) continue;
        const double s = std::sqrt(double(h * h + k * k + l * l));
        ReflectionTable.push_back({h, k, l, std::cos(1.7 * h + 0.3 * k) / s, std::sin(0.9 * l - 0.4 * h) / s});
      }
  ReflectionCount = static_cast<int>(ReflectionTable.size());
}

void BM_FourierMap(benchmark::State& state) {
  FillTable(static_cast<int>(state.range(0)));
  SetFourierBox(0, 1, 0, 1, 0, 1);
  int count = 0;
  for (auto _ : state) {
    CalcFourierMap(count, 1, fsFile);
    benchmark::DoNotOptimize(FourierMap.data());
  }
  state.counters["points"] = NX * NY * NZ;
  state.counters["records"] = count;
  state.SetItemsProcessed(state.iterations() * NX * NY * NZ * static_cast<int64_t>(count));
}
BENCHMARK(BM_FourierMap)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_DirectSumMap(benchmark::State& state) {
  FillTable(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    double total = 0;
    for (int ix = 0; ix < 30; ++ix)
      for (int iy = 0; iy < 30; ++iy)
        for (int iz = 0; iz < 30; ++iz) {
          double rho = 0;
          CalcDensity(ix / 30.0, iy / 30.0, iz / 30.0, ReflectionCount, rho);
          total += rho;
        }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * 27000 * static_cast<int64_t>(ReflectionCount));
}
BENCHMARK(BM_DirectSumMap)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
