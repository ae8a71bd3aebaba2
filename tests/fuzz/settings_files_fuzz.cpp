// The settings file and the defaults file take whatever a file holds; the first
// byte chooses which. Whatever they read stays in the ranges the program uses.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/common.h"
#include "core/settings_files.h"
#include "core/spectrum.h"
#include "fuzz_file_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    CreateSpectra("");
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  const std::string& name = WriteFuzzFile("settings", data + 1, size - 1);
  if (data[0] & 1) {
    LoadScreenSettings(name);
    if (!(ScreenScale >= 0.64 && ScreenScale <= 1.56) || FontSize < 8 || FontSize > 14) std::abort();
  } else {
    ReadWriteDefaultsFile(name, 0);
    const TSpectrum& s = *Spectra[1];
    for (double v : {s.ChannelWidth, s.Delay, s.BraggAngle, s.FlightPath, s.Width0, s.Wavelength})
      if (!std::isfinite(v)) std::abort();
  }
  return 0;
}
