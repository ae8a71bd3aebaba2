// Operation formulae, non-standard group files and data-base names take whatever text
// they are given.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "core/analysis_state.h"
#include "core/common.h"
#include "crystal/hkl_sets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The message handler is installed only on the first call.
  static const bool quiet = [] {
    SetMessageHandler([](const MessageRequest&) { return static_cast<int>(mrOk); });
    return true;
  }();
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // data[0] % 50 gives 0 to 49; an empty input uses operation 1.
  const int j = size == 0 ? 1 : data[0] % 50;  // 0 and 49 lie outside the operations
  LATTICE p{};
  // Only a formula the parser accepts is checked: each translation of operation j must be finite
  // and every rotation entry within -1 to 1.
  if (ParseSymmetryOperation(text, j, p)) {
    for (int t = 1; t <= 3; ++t) {
      if (!std::isfinite(p.Translation[t][j])) std::abort();
      for (int c = 1; c <= 3; ++c)
        if (std::fabs(p.Rotation[t][c][j]) > 1) std::abort();
    }
  }

  // The parity of the size decides whether phase 2 is magnetic, and a size divisible by 3 sets the
  // group reader's last argument, so inputs of different lengths take different paths.
  PhaseMagnetic[2] = size % 2;
  std::istringstream f{std::string(text)};
  ReadNonStandardGroupFile(f, 2, size % 3 == 0);
  // Phase 2 must stay in the ranges the program uses: 0 to MaxSymmetryOperations operations, 0 to
  // 3 centrings, lattice type 0 to 6.
  const LATTICE& q = Phases[2];
  if (q.OperationCount < 0 || q.OperationCount > MaxSymmetryOperations || q.CentringCount < 0 ||
      q.CentringCount > 3 || q.LatticeType < 0 || q.LatticeType > 6)
    std::abort();
  TakeNonStandardGroup(std::string(text), 3);
  // The crystal records are reset at the end of each input.
  ResetCrystalRecords();
  return 0;
}
