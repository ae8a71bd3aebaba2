// The command-file reader takes whatever a file holds, in both command sets. The
// first byte picks the set and the no-diagnostics tick; the rest is the file. Every
// message is answered with OK or No, the dialogs of the commands are not installed
// (they act as after Cancel), and the files a command may name live in a temporary
// folder that is the current directory; names that leave it are not fuzzed.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/crystal_records.h"
#include "core/least_squares.h"
#include "core/peak_model.h"
#include "core/peak_search.h"
#include "core/spectrum.h"
#include "crystal/parameter_block.h"
#include "indexing/cell_search.h"
#include "shell/command_files.h"

namespace {

std::filesystem::path Folder;

void Prepare() {
  Folder = std::filesystem::temp_directory_path() / ("rivar_command_fuzz_" + std::to_string(getpid()));
  const std::filesystem::path& dir = Folder;
  std::filesystem::create_directories(dir);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(Folder, ec);
  });
  std::filesystem::current_path(dir);
  // A peak on a flat background over 20 channels, as counts, as x-y text, and a flat
  // effective spectrum.
  std::ofstream counts("RUN1.DAT"), xy("RUN1.XY"), eff("EFF.DAT");
  for (int c = 1; c <= 20; ++c) {
    const int y = 5 + 200 / (1 + (c - 10) * (c - 10));
    counts << y << "\n";
    xy << c << " " << y << " " << 1 + y / 10 << "\n";
    eff << 100 << "\n";
  }
  std::ofstream("P.PAR") << "1 0 1 2 1 0\n2 0 1 2 1 0\n3 0 1 2 1 0\n";
  ProtocolFile = nullptr;
  // RIVAR_FUZZ_VERBOSE=1 shows the messages, to check what a seed does.
  static const bool verbose = std::getenv("RIVAR_FUZZ_VERBOSE") != nullptr;
  SetMessageHandler([](const MessageRequest& r) {
    if (verbose) std::fprintf(stderr, "message: %s\n", r.Text.c_str());
    if (r.Buttons & mbNo) return static_cast<int>(mrNo);
    return static_cast<int>(mrOk);
  });
  SetIndexingEngineAccess([](bool create) -> TParameter* {
    if (create) CreateIndexFitObj();
    return IndexFitObj.get();
  });
  CreateSpectra(dir.string());
  CreatePeakModels();
  CreateFitObj();
}

// A name that reaches outside the folder: an absolute path or one with a directory.
bool LeavesTheFolder(const std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if ((text[i] == '/' || text[i] == '\\') && std::isalnum(static_cast<unsigned char>(text[i + 1]))) return true;
  return text.find("../") != std::string::npos || text.find("..\\") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (Prepare(), true);
  (void)ready;
  if (size == 0 || size > 20000) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (LeavesTheFolder(text)) return 0;
  ResetCrystalRecords();
  ResetAnalysisState();
  NoErrorDiagnostics = (data[0] & 2) != 0;
  RunCommandFile(text, "fuzz.ini", (data[0] & 1) == 0, false);

  if (NPhases < 0 || NPhases > MaxPhases || NSpectra < 0 || NSpectra > MaxSpectra) std::abort();
  if (CurSpectrum < 0 || CurSpectrum > MaxSpectra) std::abort();
  for (int p = 1; p <= MaxPhases; ++p)
    if (Phases[static_cast<std::size_t>(p)].AtomCount < 0 || Phases[static_cast<std::size_t>(p)].AtomCount > MaxAtoms) std::abort();
  if (DSpacingCount < 0 || DSpacingCount > MaxDSpacings) std::abort();
  if (MarkedCount < 0 || MarkedCount > MaxMarkedPoints) std::abort();
  if (FitObj->NPar < 0 || FitObj->NPar > MaxPar) std::abort();
  return 0;
}
