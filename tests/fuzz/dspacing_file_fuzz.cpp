// The d-spacing file reader takes whatever a file holds, in every position unit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/analysis_state.h"
#include "core/crystal_records.h"
#include "core/spectrum.h"
#include "fuzz_file_support.h"
#include "spectra/spectrum_io.h"

// The set-up below runs only on the first call: spectrum 1 gets fixed instrument values and is
// made current before any file is read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    CreateSpectra("");
    TSpectrum& s = *Spectra[1];
    s.ChannelWidth = 32;
    s.Delay = -1.2;
    s.BraggAngle = 75;
    s.FlightPath = 10;
    s.Wavelength = 1.5;
    CurSpectrum = 1;
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  // The first byte picks one of four position units (0 to 3); the remaining bytes, possibly none,
  // become the file.
  PosUnits = data[0] % 4;
  ReadDSpacingFile(WriteFuzzFile("dspacing", data + 1, size - 1));
  // Whatever the file held, the count of read spacings must stay within 0 to MaxDSpacings.
  if (DSpacingCount < 0 || DSpacingCount > MaxDSpacings) std::abort();
  return 0;
}
