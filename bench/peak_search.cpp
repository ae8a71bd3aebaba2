// Peak search over a whole spectrum: 16384 channels with about 150 peaks.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "core/messages.h"
#include "core/peak_model.h"
#include "core/peak_search.h"
#include "core/random.h"
#include "core/spectrum.h"
#include "core/text_lines.h"

namespace {

// About 150 Gaussians of the given width, 60 to 160 channels apart, on a
// sloping background, with or without counting noise.
std::unique_ptr<TSpectrum> MakeSpectrum(double width, bool noise) {
  auto s = std::make_unique<TSpectrum>();
  ResetRandom();
  double centres[200];
  double heights[200];
  int count = 0;
  for (double pos = 80; pos < 16300 && count < 200; pos += 70 + 100 * RandomUniform()) {
    centres[count] = pos;
    heights[count] = 300 + 5000 * RandomUniform();
    ++count;
  }
  for (int i = 1; i <= MaxChannels; ++i) {
    double y = 200 + 0.01 * i;
    for (int k = 0; k < count; ++k) {
      const double u = (i - centres[k]) / width;
      if (std::fabs(u) < 8) y += heights[k] * std::exp(-4 * std::log(2.0) * u * u);
    }
    if (noise) {
      double g1, g2;
      GenerateGaussPair(g1, g2);
      y += std::sqrt(y) * g1;
    }
    s->Counts[i] = y;
  }
  return s;
}

void BM_Search(benchmark::State& state) {
  const double width = static_cast<double>(state.range(0));
  const bool noise = state.range(1) != 0;
  CreatePeakModels();
  // A search that reaches the limit says so; nobody is there to read it.
  const MessageHandler previous = SetMessageHandler([](const MessageRequest&) { return static_cast<int>(mrOk); });
  const auto spectrum = MakeSpectrum(width, noise);
  TPeakSearch searcher;
  for (auto _ : state) {
    searcher.Search(*spectrum, 1, MaxChannels, width, width, 1.0);
    benchmark::DoNotOptimize(MarkedPos[1]);
  }
  state.counters["peaks"] = MarkedCount;
  state.SetItemsProcessed(state.iterations() * MaxChannels);
  SetMessageHandler(previous);
  FreePeakModels();
}
// Widths 5 (one point per channel) and 16 (two channels per working point).
BENCHMARK(BM_Search)->Args({5, 0})->Args({5, 1})->Args({16, 1})->Unit(benchmark::kMillisecond);

void BM_SearchInBuffer(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ResetRandom();
  TPeakSearch searcher;
  for (auto _ : state) {
    state.PauseTiming();
    for (int j = 1; j <= n; ++j) {
      double y = 10 + 3 * RandomUniform();
      for (int p = 1; p <= 20; ++p) {
        const double u = (j - p * n / 21.0) / 3.0;
        y += 400.0 / p * std::exp(-4 * std::log(2.0) * u * u);
      }
      NumBuf[j] = y;
    }
    state.ResumeTiming();
    searcher.SearchInBuffer(n, 1.0, 5.0, 3.0);
    benchmark::DoNotOptimize(PeriodPeaks[1]);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SearchInBuffer)->Arg(8192)->Unit(benchmark::kMicrosecond);

}  // namespace
