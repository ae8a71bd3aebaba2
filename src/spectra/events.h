#pragma once
// Event lists: text files of list-mode measurements, one detected event per
// line (or, for the plane distribution, every four numbers one event). They are
// histogrammed into a spectrum or scattered over a plane.
#include <array>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>

#include "core/spectrum.h"

constexpr int EventColumns = 4;
// Channels that an event may fall into when histogrammed.
constexpr int EventLastChannel = 16000;

// ---- Own state ----
// The last event file chosen; the start directory at start-up.
extern std::string EventFileName;
void ResetEvents();

// ---- Events to spectrum ----
struct TEventWindows {
  std::array<double, EventColumns + 1> Left{};   // [1..4]
  std::array<double, EventColumns + 1> Right{};  // [1..4]
};
// Every window 0..16384, as the dialog presets them.
TEventWindows DefaultEventWindows();

// Histograms column `column` (1..4) of the event lines of `in` into
// counts[1..16000]; the caller clears `counts`. An event counts when each of its
// other columns (of its first four) lies inside its window, bounds included,
// and its chosen column rounds into 1..16000. Returns the number of lines read
// (comment lines are not read lines). A line with too few numbers for the
// chosen column is read but not counted. `progress` hears the count every 10000
// lines.
long long HistogramEvents(std::istream& in, int column, const TEventWindows& windows, TChannelArray& counts,
                          const std::function<void(long long lines)>& progress = {});
// The same over file contents held in memory (fuzzing).
long long HistogramEventsMemory(const char* data, std::size_t size, int column, const TEventWindows& windows,
                                TChannelArray& counts);

// The text of an event spectrum of `length` channels (clamped to 0..16384):
// format 0 " counts" (ten counts of width 7 a line, the rest on a last line
// without a line end), 1 " channel, counts" (channel width 6, a blank, count
// width 8).
std::string EventSpectrumText(const TChannelArray& counts, int length, int format);

// True when both names have the same base name (directory and extension
// removed, letter case ignored): the output would overwrite its own input.
bool SameBaseName(const std::string& a, const std::string& b);

// ---- Plane distribution ----
constexpr int PlaneWidth = 474;   // unscaled pixels of the plot
constexpr int PlaneHeight = 297;

// Reads the next event, four numbers, from the data lines of an event file:
// "*" lines are comments, text after "*" is ignored, a line "/" ends the data,
// events may run over lines. False at the end of the data or when the last
// event has fewer than four numbers.
class TEventReader {
 public:
  explicit TEventReader(std::istream& in) : in_(in) {}
  bool Next(std::array<double, EventColumns + 1>& event);  // event[1..4]

 private:
  bool FillLine();
  std::istream& in_;
  std::string line_;
  std::size_t pos_ = 0;
  bool ended_ = false;
};

struct TPlaneSettings {
  int XColumn = 1, YColumn = 2;
  double XLow = 0, XHigh = 1000000, YLow = 0, YHigh = 1000001;
  bool XLog = false, YLog = false, Reversed = false, PointImage = false;
};
// The column pair of radio item 0..5: 1 2, 1 3, 1 4, 2 3, 2 4, 3 4.
void PlaneColumns(int item, int& x, int& y);

struct TPlaneExtremes {
  long long Counted = 0;
  double XMax = -1e17, XMin = 1e17, YMax = -1e17, YMin = 1e17;
};
// True when the event's chosen values lie inside both bounds.
bool PlaneEventInside(const TPlaneSettings& p, const std::array<double, EventColumns + 1>& e);
// The first pass: counts the events inside the bounds and their extremes (in
// file order: x the x column, y the y column). `progress` hears the running
// count every 10000 events.
TPlaneExtremes ScanPlaneEvents(std::istream& in, const TPlaneSettings& p,
                               const std::function<void(long long counted)>& progress = {});
// Pixel of v on an axis of `span` pixels from 0 to max (logarithmic: from 1 to
// max). False for a value that cannot be placed (at or below zero on a
// logarithmic axis, or a maximum that is not positive).
bool PlaneAxisPixel(double v, double max, bool log, int span, int& pixel);
