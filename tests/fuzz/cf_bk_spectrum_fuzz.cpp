// The CF / BK spectrum text reader takes whatever a file holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/capacities.h"
#include "shell/cf_bk_spectrum.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The bytes become the stream as given, zero bytes included, since the string takes an explicit
  // size.
  std::istringstream in{std::string(reinterpret_cast<const char*>(data), size)};
  std::vector<double> values;
  bool full = false;
  const int n = ReadCfBkValues(in, values, full);
  // Aborting makes the fuzzer report input where the count leaves 0..MaxChannels or the values
  // don't number exactly MaxChannels + 2.
  if (n < 0 || n > MaxChannels || values.size() != static_cast<std::size_t>(MaxChannels) + 2) std::abort();
  return 0;
}
