// Fuzzes the reader of one spectrum file type with arbitrary file contents.
#include "spectrum_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TSpectrum& s = FuzzSpectrum();
  SpectrumFuzzInput in = TakeSwitches(data, size);
  bool ok = false;
  s.ReadBinary16Memory(in.data, in.size, ok);
  CheckAfterRead(s, ok);
  return 0;
}
