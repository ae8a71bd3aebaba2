// The parameter block reader takes whatever a command file or a parameter file holds.
// The first byte picks the mode, the phase count and whether the block comes inline
// or from a parameter file; the rest is the text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "crystal/parameter_block.h"
#include "indexing/cell_search.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string fileName = "/tmp/parameter_block_fuzz_" + std::to_string(getpid()) + ".par";
  static const bool ready = [] {
    SetMessageHandler([](const MessageRequest&) { return static_cast<int>(mrOk); });
    SetIndexingEngineAccess([](bool create) -> TParameter* {
      if (create) CreateIndexFitObj();
      return IndexFitObj.get();
    });
    CreateFitObj();
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  MainMode = control & 3;
  NPhases = 1 + ((control >> 2) & 1);
  for (int p = 1; p <= NPhases; ++p) Phases[p].AtomCount = 1;
  MarkedCount = 2;
  PointModels[1] = PointModels[2] = 1;
  const bool inlineBlock = (control & 8) != 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::stringstream ini;
  if (inlineBlock) {
    ini << text;
  } else {
    std::ofstream(fileName, std::ios::binary | std::ios::trunc) << text;
    ini << fileName << "\n";
  }
  static auto before = ParamArray;
  before = ParamArray;
  bool ok = true;
  ReadParameterArray(ini, inlineBlock, ok);
  // A refused block leaves every record as it was.
  if (!ok && std::memcmp(&before, &ParamArray, sizeof before) != 0) std::abort();
  if (FitObj->NPar < 0 || FitObj->NPar > MaxPar) std::abort();
  // Whatever was read can be written.
  (void)ParameterBlockLines();
  return 0;
}
