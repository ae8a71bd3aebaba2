// The Fourier map: 30 x 30 x 30 points from 2000 and 4000 coefficients,
// summed one axis at a time and, for comparison, by the direct sum at every point;
// and the peak search of such a map at its worst.
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/analysis_state.h"
#include "core/cell_geometry.h"
#include "core/crystal_records.h"
#include "core/exchange.h"
#include "core/messages.h"
#include "crystal/fourier_map.h"
#include "crystal/phase_metric.h"
#include "crystal/space_groups.h"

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

// Sensitivity 0 makes every local maximum of a 4000-coefficient map a candidate (the
// search stops at 1000), each refined from the full sum; the merging then compares the
// 192 images of every peak in Fm-3m with every later peak.
void BM_FourierPeaksFm3m(benchmark::State& state) {
  const MessageHandler previous = SetMessageHandler([](const MessageRequest&) { return static_cast<int>(mrOk); });
  ResetCrystalRecords();
  NPhases = 1;
  LATTICE& p = Phases[1];
  p.GroupNumber = 225;
  p.Setting = 1;
  LoadGroupTransformations(1);
  p.CrystalSystem = CrystalSystemOf(225, 1);
  p.A = p.B = p.C = 10;
  p.Alpha = p.Beta = p.Gamma = 90;
  FillTable(4000);
  SetFourierBox(0, 1, 0, 1, 0, 1);
  int count = 0;
  CalcFourierMap(count, 1, fsFile);
  FourierMapInfo.Sensitivity = 0;
  for (auto _ : state) {
    InfoText.Count = 0;
    FindMapPeaks(1);
  }
  int candidates = 0;
  for (int ix = 1; ix <= NX; ++ix)
    for (int iy = 1; iy <= NY; ++iy)
      for (int iz = 1; iz <= NZ; ++iz) {
        bool flag = false;
        IsLocalMax(flag, ix, iy, iz);
        candidates += flag ? 1 : 0;
      }
  state.counters["candidates"] = candidates;
  state.counters["peaks"] = FourierPeakCount;
  SetMessageHandler(previous);
}
BENCHMARK(BM_FourierPeaksFm3m)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
