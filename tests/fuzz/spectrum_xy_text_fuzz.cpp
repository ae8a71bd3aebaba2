// Fuzzes the reader of one spectrum file type with arbitrary file contents.
#include "spectrum_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TSpectrum& s = FuzzSpectrum();
  SpectrumFuzzInput in = TakeSwitches(data, size);
  bool ok = false;
  s.ReadXYTextMemory(reinterpret_cast<const char*>(in.data), in.size, in.start, ok);
  CheckAfterRead(s, ok);
  return 0;
}
