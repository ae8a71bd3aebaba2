// The lamellar mode's data file, edited by hand, reaches the fit and the density.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/exchange.h"
#include "core/messages.h"
#include "core/spectrum.h"
#include "spectra/tirsal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Done once per process: messages are answered with OK and the spectra are created in the
  // working directory.
  static const bool ready = [] {
    SetMessageHandler([](const MessageRequest&) { return static_cast<int>(mrOk); });
    CreateSpectra("./");
    return true;
  }();
  (void)ready;
  // The raw bytes are annotated first, and only that result reaches the parser.
  const std::string memo = AnnotateTirsalData(std::string_view(reinterpret_cast<const char*>(data), size));
  TirsalRun run;
  ParseTirsalData(memo, run);
  // Whatever the data held, the peak count must stay within 0 to MaxTirsalPeaks.
  if (TirsalPeakCount < 0 || TirsalPeakCount > MaxTirsalPeaks) std::abort();
  std::vector<std::string> lines;
  FitDmax(run, lines);
  // Only when a density is built must spectrum 1 end on a channel in 1 to MaxChannels.
  if (BuildFourierDensity(run, lines) && (Spectra[1]->Last < 1 || Spectra[1]->Last > MaxChannels)) std::abort();
  return 0;
}
