// The structure-factor file reader takes whatever a file holds.
#include <cstddef>
#include <cstdint>

#include "crystal/fourier_map.h"
#include "fuzz_file_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReadStructureFactorFile(WriteFuzzFile("sf", data, size));
  return 0;
}
