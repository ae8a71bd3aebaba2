// Redrawing the main graph: 16384 channels of four spectra, header, labels and buttons.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/spectrum.h"
#include "core/ui/plotting.h"
#include "shell/graph_area.h"
#include "shell/main_window.h"

namespace {

// Window builds, once per process, the offscreen application, four synthetic spectra and the main
// form that RedrawGraph draws into.
struct Window {
  Window() {
    // The last argument 0 keeps any platform already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // argc and argv are static because QApplication keeps referring to them for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "bench_redraw";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    ResetAnalysisState();
    CreateSpectra("/tmp");
    for (int k = 1; k <= 4; ++k) {
      TSpectrum& s = *Spectra[static_cast<size_t>(k)];
      s.FileName = "/tmp/S" + std::to_string(k);
      // Channels run 1..MaxChannels; spectrum 2 at channel 100 gets 200 + 50·sin(2) ≈ 245.5.
      for (int c = 1; c <= MaxChannels; ++c)
        s.Counts[static_cast<size_t>(c)] = 100.0 * k + 50.0 * std::sin(c * 0.01 * k);
    }
    form = std::make_unique<TForm1>();
    Form1 = form.get();
    SelectSpectrumView(1);
    // Characters 2..5 are "x", so Spectra[1..4] are all marked for drawing.
    SpectrumSelector = " xxxx";
    IntervalFirst = 1;
    IntervalLast = MaxChannels;
  }
  std::unique_ptr<TForm1> form;
};

void BM_RedrawFourSpectra(benchmark::State& state) {
  // Static, so every PixelMode argument reuses one window.
  static Window window;
  PixelMode = static_cast<int>(state.range(0));
  for (auto _ : state) {
    RedrawGraph();
    benchmark::DoNotOptimize(GraphPicture.get());
  }
  // Each iteration counts 4 × 16384 = 65536 channels.
  state.SetItemsProcessed(state.iterations() * 4 * MaxChannels);
}
BENCHMARK(BM_RedrawFourSpectra)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
