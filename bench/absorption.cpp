// Absorption correction of a whole time-of-flight spectrum: 16384 channels,
// each with its own mu R, for the cylinder and the sphere.
#include <benchmark/benchmark.h>

#include "core/messages.h"
#include "core/spectrum.h"
#include "spectra/normalisation.h"

namespace {

void BM_CorrectForAbsorption(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  CreateSpectra("/tmp");
  TSpectrum& s = *Spectra[1];
  s.ChannelWidth = 8;
  s.FlightPath = 10;
  s.BraggAngle = 75;
  s.SampleShape = shape;
  s.Abs1 = 0.05;
  s.Abs2 = 0.3;  // mu R up to about 2.5 over the channels
  const MessageHandler previous = SetMessageHandler([](const MessageRequest&) { return static_cast<int>(mrOk); });
  for (auto _ : state) {
    state.PauseTiming();
    for (int c = 1; c <= MaxChannels; ++c) {
      s.Counts[c] = 100;
      s.Errors[c] = 10;
    }
    state.ResumeTiming();
    CorrectForAbsorption(1, 1, MaxChannels);
    benchmark::DoNotOptimize(s.Counts[MaxChannels]);
  }
  state.SetItemsProcessed(state.iterations() * MaxChannels);
  SetMessageHandler(previous);
  FreeSpectra();
}
BENCHMARK(BM_CorrectForAbsorption)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
