/*
 * Turns text event lists into data. HistogramEvents reads one event per line with NextNumber and
 * counts the chosen column into channels when the other columns lie inside their windows.
 * TEventReader instead takes four numbers at a time, running across lines, for ScanPlaneEvents,
 * which counts the events inside the plane bounds and records their extremes. PlaneAxisPixel then
 * places a value on a plot axis. Both long loops report progress every 10000 items and stop early
 * when KeepGoingWhileBusy returns false.
 */
#include "spectra/events.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/busy.h"
#include "core/array_index.h"
#include "core/file_names.h"
#include "core/number_text.h"
#include "core/text_lines.h"

std::string EventFileName;

void ResetEvents() { EventFileName.clear(); }

namespace {

// Spaces, commas and tabs all separate words, and runs of them count as one separator: "1,,2 3"
// yields three numbers.
bool IsListBlank(char c) { return c == ' ' || c == ',' || c == '\t'; }

// Next number of `text` from `pos` by the common grammar (a word that is no
// number reads as 0); false when the text holds no further word.
bool NextNumber(const std::string& text, std::size_t& pos, double& x) {
  while (pos < text.size() && IsListBlank(text[pos])) ++pos;
  if (pos >= text.size()) return false;
  const std::size_t start = pos;
  while (pos < text.size() && !IsListBlank(text[pos])) ++pos;
  std::string word = text.substr(start, pos - start);
  // The word is never empty here, because the scan stopped on a character that is not a separator.
  // A leading dot gets a zero: ".5" is read as "0.5".
  if (word[0] == '.') word.insert(0, "0");
  int ok = 1;
  x = 0;
  StrToRealCode(word, x, ok);
  // An unreadable or infinite word still fills its column, with the value 0.
  if (ok == 0 || !std::isfinite(x)) x = 0;
  return true;
}

}  // namespace

TEventWindows DefaultEventWindows() {
  TEventWindows w;
  for (int i = 1; i <= EventColumns; ++i) {
    w.Left[Ix(i)] = 0;
    w.Right[Ix(i)] = 16384;
  }
  return w;
}

long long HistogramEvents(std::istream& in, int column, const TEventWindows& windows, TChannelArray& counts,
                          const std::function<void(long long lines)>& progress) {
  // An out-of-range column is clamped: 0 reads column 1 and 7 reads column 4.
  column = std::clamp(column, 1, EventColumns);
  long long lines = 0;
  std::string line;
  std::array<double, EventColumns + 1> x{};
  while (ReadTextLine(in, line)) {
    if (!line.empty() && line[0] == '*') continue;
    ++lines;
    if (lines % 10000 == 0) {
      if (progress) progress(lines);
      if (!KeepGoingWhileBusy()) break;  // STOP: the caller keeps its spectrum
    }
    const std::size_t star = line.find('*');
    // Text after a star is a trailing comment and is cut off before the numbers are read.
    if (star != std::string::npos) line.resize(star);
    int n = 0;
    std::size_t pos = 0;
    double v = 0;
    // Columns beyond the fourth do not take part.
    while (n < EventColumns && NextNumber(line, pos, v)) x[Ix(++n)] = v;
    // Example: with column 3, the line "5 7" gives n = 2, so it is counted as read but adds
    // nothing.
    if (n < column) continue;
    bool inside = true;
    for (int i = 1; i <= n && inside; ++i)
      if (i != column) inside = windows.Left[Ix(i)] <= x[Ix(i)] && x[Ix(i)] <= windows.Right[Ix(i)];
    if (!inside) continue;
    const int c = Round(x[Ix(column)]);
    // Channel 0, negative channels and channels above 16000 are skipped silently.
    if (c >= 1 && c <= EventLastChannel) counts[Ix(c)] += 1;
  }
  return lines;
}

long long HistogramEventsMemory(const char* data, std::size_t size, int column, const TEventWindows& windows,
                                TChannelArray& counts) {
  // The bytes are copied into a string stream and histogrammed without progress reports.
  std::istringstream in(std::string(data, size));
  return HistogramEvents(in, column, windows, counts);
}

std::string EventSpectrumText(const TChannelArray& counts, int length, int format) {
  // Any format other than 1 gives the ten-per-line layout. Example: length 25 gives two full lines
  // and a last line of five counts.
  length = std::clamp(length, 0, MaxChannels);
  std::string text;
  if (format == 1) {
    for (int c = 1; c <= length; ++c) text += FormatInt(c, 6) + " " + FormatReal(8, 0, counts[Ix(c)]) + "\n";
    return text;
  }
  for (int c = 1; c <= length; ++c) {
    text += FormatReal(7, 0, counts[Ix(c)]);
    if (c % 10 == 0) text += "\n";
  }
  return text;
}

bool SameBaseName(const std::string& a, const std::string& b) {
  std::string baseA, baseB;
  ExtractBaseName(NativeFileName(a), baseA);
  ExtractBaseName(NativeFileName(b), baseB);
  return SameText(baseA, baseB);
}

// ---------------------------------------------------------------- plane distribution

bool TEventReader::FillLine() {
  // Once ended_ is set, by the end of the stream or by a line starting with '/', every later call
  // returns false.
  while (!ended_) {
    if (!ReadTextLine(in_, line_)) {
      ended_ = true;
      break;
    }
    if (line_.empty() || line_[0] == '*') continue;
    if (line_[0] == '/') {
      ended_ = true;
      break;
    }
    const std::size_t star = line_.find('*');
    if (star != std::string::npos) line_.resize(star);
    pos_ = 0;
    return true;
  }
  line_.clear();
  pos_ = 0;
  return false;
}

bool TEventReader::Next(std::array<double, EventColumns + 1>& event) {
  int n = 0;
  // An event can span lines: "1 2" followed by "3 4" is one event. A line of six numbers gives one
  // event and starts the next with its last two. When the data end in the middle of an event, the
  // partial event is discarded.
  while (n < EventColumns) {
    double v = 0;
    if (NextNumber(line_, pos_, v)) {
      event[Ix(++n)] = v;
      continue;
    }
    if (!FillLine()) return false;
  }
  return true;
}

void PlaneColumns(int item, int& x, int& y) {
  static const int pairs[6][2] = {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
  // An item outside 0..5 is clamped, so 7 selects the pair 3, 4.
  item = std::clamp(item, 0, 5);
  x = pairs[item][0];
  y = pairs[item][1];
}

bool PlaneEventInside(const TPlaneSettings& p, const std::array<double, EventColumns + 1>& e) {
  const double x = e[Ix(std::clamp(p.XColumn, 1, EventColumns))];
  const double y = e[Ix(std::clamp(p.YColumn, 1, EventColumns))];
  return p.XLow <= x && x <= p.XHigh && p.YLow <= y && y <= p.YHigh;
}

TPlaneExtremes ScanPlaneEvents(std::istream& in, const TPlaneSettings& p,
                               const std::function<void(long long counted)>& progress) {
  TPlaneExtremes r;
  TEventReader reader(in);
  std::array<double, EventColumns + 1> e{};
  while (reader.Next(e)) {
    if (!PlaneEventInside(p, e)) continue;
    // The columns are clamped in the same way as in PlaneEventInside, so the extremes belong to
    // the values that were tested.
    const double x = e[Ix(std::clamp(p.XColumn, 1, EventColumns))];
    const double y = e[Ix(std::clamp(p.YColumn, 1, EventColumns))];
    ++r.Counted;
    // When no event is counted, the extremes keep their starting values of ±1e17.
    r.XMax = std::max(r.XMax, x);
    r.XMin = std::min(r.XMin, x);
    r.YMax = std::max(r.YMax, y);
    r.YMin = std::min(r.YMin, y);
    if (r.Counted % 10000 == 0) {
      if (progress) progress(r.Counted);
      if (!KeepGoingWhileBusy()) break;
    }
  }
  return r;
}

// Linear example: v = 500, max = 1000 and span 474 give t = 0.5 and pixel 237. Logarithmic
// example: v = 100, max = 1000 and span 297 give t = 2/3 and pixel 198. Values above max are
// clamped to span.
bool PlaneAxisPixel(double v, double max, bool log, int span, int& pixel) {
  pixel = 0;
  if (!(max > 0) || !std::isfinite(v)) return false;
  double t = 0;
  if (log) {
    if (v <= 0) return false;
    // Values below 1 sit on the axis; a maximum of 1 or less leaves no room.
    t = max > 1 ? std::log(std::max(v, 1.0)) / std::log(max) : 0;
  } else {
    t = v / max;
  }
  pixel = Round(std::clamp(t, 0.0, 1.0) * span);
  return true;
}
