// The whole PbSO4 job as a user makes it: Input Ini-file of the example, Prepare
// from the Rietveld menu with its defaults, then Make with the default fit controls
// until a Make moves no free record by more than a tenth of its error.
// Counters: the Makes and the iterations it took, and the chi-square reached.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/crystal_records.h"
#include "core/exchange.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "crystal/rietveld_run.h"
#include "crystal/ui/rietveld_menu.h"
#include "platform/responder.h"
#include "../tests/support/menu_answers.h"
#include "shell/command_file_dialogs.h"
#include "shell/command_files.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMaxMakes = 60;

// The application object, before any form.
struct Application {
  Application() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench_pbso4_job";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
  }
};

struct Session : Application {
  Session() {
    ScreenScale = 1.0;
    FontSize = 10;
    Form2 = &form2;
    InstallDialogHandlers();
    ProtocolFile = std::tmpfile();
    dir = fs::temp_directory_path() / "rivar_bench_pbso4";
    fs::create_directories(dir);
    // The example names its data beside it.
    iniPath = (fs::path(RIVAR_SOURCE_DIR) / "examples" / "pbso4-neutron.ini").string();
  }

  void Choose(int item) { menu_answers::QueueChoice(person, item); }
  void PressOk() { menu_answers::QueueOk(person); }

  void ReadAndPrepare() {
    FreeSpectra();
    FreePeakModels();
    CreateSpectra(dir.string());
    CreatePeakModels();
    CreateFitObj();
    ResetCrystalRecords();
    ResetAnalysisState();
    ResetParamLayoutState();
    ResetRietveldRunState();
    InstallCommandFileDialogs();
    person.QueueFile(iniPath);
    PressOk();
    ReadIniFile(true);
    Choose(0);
    person.QueueForm([](TForm& f) {
      SetChecked(f, "CheckListBox1", 2, false);  // no STOP window
      PressButton(f, "Button1");
    });
    PressOk();  // the phase page
    person.QueueForm([](TForm& f) {
      SetChecked(f, "CheckListBox1", 0, false);  // no editor
      PressButton(f, "Button1");
    });
    Choose(4);
    RunRietveldMenu();
  }

  // One Make; the largest move of a free record in errors.
  double Make() {
    std::vector<PARREC> before(FitObj->Params.begin(), FitObj->Params.begin() + FitObj->NPar + 1);
    Choose(1);
    PressOk();  // the fit controls as they stand
    PressOk();  // the checks before the fit: every thermal parameter free
    PressOk();  // the result page
    Choose(4);
    RunRietveldMenu();
    return menu_answers::LargestMove(
        before, std::vector<PARREC>(FitObj->Params.begin(), FitObj->Params.begin() + FitObj->NPar + 1));
  }

  TForm2 form2;
  TScriptedResponder person;
  ResponderScope scope{&person};
  fs::path dir;
  std::string iniPath;
};

void BM_LeadSulfateJob(benchmark::State& state) {
  if (!fs::exists(fs::path(RIVAR_SOURCE_DIR) / "examples" / "data" / "pbso4-neutron.xye")) {
    state.SkipWithError("no example data");
    return;
  }
  static Session session;
  int makes = 0, iterations = 0;
  double chi2 = 0;
  for (auto _ : state) {
    session.ReadAndPrepare();
    makes = 0;
    iterations = 0;
    for (;;) {
      const double move = session.Make();
      ++makes;
      iterations += TotalIterations;
      if (std::getenv("RIVAR_BENCH_VERBOSE"))
        std::printf("Make %d: %d iterations, chi2 %.4f, largest move %.3f errors\n", makes, TotalIterations,
                    FitObj->Chi2PerDf, move);
      if (move < 0.1 || makes >= kMaxMakes) break;
    }
    chi2 = FitObj->Chi2PerDf;
  }
  state.counters["makes"] = makes;
  state.counters["iterations"] = iterations;
  state.counters["chi2"] = chi2;
}
BENCHMARK(BM_LeadSulfateJob)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
