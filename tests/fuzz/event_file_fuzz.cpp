// Fuzzes the event-file readers with arbitrary file contents: the histogram of
// a column (first byte chooses it) and the four-number events of the plane
// distribution.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "spectra/events.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto counts = std::make_unique<TChannelArray>();
  counts->fill(0);
  const int column = size > 0 ? 1 + data[0] % 4 : 1;
  const char* text = reinterpret_cast<const char*>(data);
  const long long lines = HistogramEventsMemory(text, size, column, DefaultEventWindows(), *counts);
  double total = 0;
  for (int c = 0; c <= MaxChannels; ++c) total += (*counts)[static_cast<std::size_t>(c)];
  // Every counted event is a read line, and nothing lands outside 1..16000.
  if ((*counts)[0] != 0 || total > static_cast<double>(lines)) std::abort();
  for (int c = EventLastChannel + 1; c <= MaxChannels; ++c)
    if ((*counts)[static_cast<std::size_t>(c)] != 0) std::abort();

  std::istringstream in(std::string(text, size));
  TPlaneSettings p;
  const TPlaneExtremes e = ScanPlaneEvents(in, p);
  if (e.Counted > 0 && (e.XMax < e.XMin || e.YMax < e.YMin || e.XMax > p.XHigh || e.YMin < p.YLow)) std::abort();
  int pixel = 0;
  if (PlaneAxisPixel(e.XMax, e.XMax, false, PlaneWidth, pixel) && (pixel < 0 || pixel > PlaneWidth)) std::abort();
  (void)EventSpectrumText(*counts, size > 1 ? data[1] : 0, column % 2);
  return 0;
}
