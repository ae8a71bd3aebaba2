// The lamellar mode at its worst: the d_max fit of as many orders as a data line
// holds, and the density of 100 orders over the points that a spectrum can take.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/spectrum.h"
#include "core/text_lines.h"
#include "spectra/tirsal.h"

namespace {

void BM_DensityOf100OrdersOverAllChannels(benchmark::State& state) {
  if (!Spectra[1]) CreateSpectra("");
  TirsalPeakCount = MaxTirsalPeaks;
  for (int i = 1; i <= MaxTirsalPeaks; ++i) {
    TirsalPeaks[static_cast<size_t>(i)].Amplitude = (i % 2 ? 1.0 : -1.0) / i;
    TirsalPeaks[static_cast<size_t>(i)].AmplitudeError = 0.01;
  }
  TirsalRun run;
  run.DataRead = true;
  run.DMax = 16382;
  run.DeltaD = 1;
  run.A = 1;
  run.DMaxError = run.C0Error = run.C1Error = 0.01;
  std::vector<std::string> lines;
  for (auto _ : state) benchmark::DoNotOptimize(BuildFourierDensity(run, lines));
  state.counters["points"] = Spectra[1]->Last;
  state.SetItemsProcessed(state.iterations() * Spectra[1]->Last * MaxTirsalPeaks);
}
BENCHMARK(BM_DensityOf100OrdersOverAllChannels)->Unit(benchmark::kMillisecond);

void BM_FitDmaxOfAFullDataLine(benchmark::State& state) {
  TirsalRun run;
  run.DataRead = true;
  for (int i = 1; i <= NumBufSize; ++i) run.Orders.push_back({0.1 * i + 1e-4 * (i % 7), i, 0.001});
  std::vector<std::string> lines;
  for (auto _ : state) benchmark::DoNotOptimize(FitDmax(run, lines));
  state.counters["orders"] = static_cast<double>(run.Orders.size());
}
BENCHMARK(BM_FitDmaxOfAFullDataLine)->Unit(benchmark::kMillisecond);

}  // namespace
