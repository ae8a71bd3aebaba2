// The hkl file reader takes whatever a file holds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "core/common.h"
#include "crystal/hkl_sets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Done once per process: messages are answered with OK, and phase 1 becomes a cubic cell of edge
  // 4, with reciprocal edges 0.25 = 1/4 and right angles.
  static const bool ready = [] {
    SetMessageHandler([](const MessageRequest&) { return static_cast<int>(mrOk); });
    LATTICE& p = Phases[1];
    p.A = p.B = p.C = 4;
    p.Alpha = p.Beta = p.Gamma = 90;
    p.ReciprocalCell[1] = p.ReciprocalCell[2] = p.ReciprocalCell[3] = 0.25;
    p.ReciprocalCell[4] = p.ReciprocalCell[5] = p.ReciprocalCell[6] = 90;
    return true;
  }();
  (void)ready;
  // The d window is set again before every input.
  DMin = 0.1;
  DMax = 100;
  std::istringstream f{std::string(reinterpret_cast<const char*>(data), size)};
  ReadHklFile(f, 1);
  const int n = Phases[1].HklCount;
  if (n < 0 || n > MaxHklFileRecords) std::abort();
  // Each kept record of phase 1 must have its d inside the window; the negated test also aborts on
  // a NaN d, which fails both comparisons.
  for (int i = 1; i <= n; ++i)
    if (!(Hkls[static_cast<std::size_t>(i)][1].D >= DMin && Hkls[static_cast<std::size_t>(i)][1].D <= DMax)) std::abort();
  return 0;
}
