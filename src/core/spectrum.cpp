#include "core/spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/common.h"

// ---- Module globals ----
int VarianceMode = 0;
int WeightMode = 0;
bool HaveErrorColumn = false;
double SmallStatistics = 20.0;
double SpikeFitLimit = 1.25;
double SpikeLimit = 10.0;
bool SkipHeader = false;
bool SwapWords = false;
bool StartChannelOne = true;

namespace {
LREC MakeList(std::initializer_list<const char*> items, int defaultItem) {
  LREC list;
  int i = 0;
  for (const char* item : items) list.Items[i++] = item;
  list.Count = i;
  list.Default = defaultItem;
  return list;
}
LREC InitialBackgroundKinds() {
  return MakeList({"  No background", "Constant", "Linear", "Quadratic", "Cubic", "Of 4th order",
                   "Of 5th order", "  Real shape"},
                  4);
}
LREC InitialSpectrumChoices() { return MakeList({" 0 (effective)", " 1", " 2", " 3", " 4"}, 2); }
LREC InitialBackgroundSources() { return MakeList({" Polynomial", " Real background"}, 1); }
}  // namespace

LREC BackgroundKinds = InitialBackgroundKinds();
LREC SpectrumChoices = InitialSpectrumChoices();
LREC BackgroundSources = InitialBackgroundSources();

std::array<std::unique_ptr<TSpectrum>, 5> Spectra;

void ResetSpectrumModule() {
  VarianceMode = 0;
  WeightMode = 0;
  HaveErrorColumn = false;
  SmallStatistics = 20.0;
  SpikeFitLimit = 1.25;
  SpikeLimit = 10.0;
  SkipHeader = false;
  SwapWords = false;
  StartChannelOne = true;
  BackgroundKinds = InitialBackgroundKinds();
  SpectrumChoices = InitialSpectrumChoices();
  BackgroundSources = InitialBackgroundSources();
}

void CreateSpectra(const std::string& startDir) {
  for (auto& s : Spectra) s = std::make_unique<TSpectrum>(startDir);
}

void FreeSpectra() {
  for (auto& s : Spectra) s.reset();
}

// ---- TSpectrum ----

TSpectrum::TSpectrum(const std::string& AFileName) : FileName(AFileName), VarFileName(AFileName) {
  Errors.fill(1.0);
  for (int ch = 0; ch <= MaxChannels; ++ch) X[ch] = ch;
  WeightMode = 0;
  HaveErrorColumn = false;
}

void SwapWords32(std::int32_t value, std::int32_t& result) {
  std::uint32_t u = static_cast<std::uint32_t>(value);
  result = static_cast<std::int32_t>((u << 16) | (u >> 16));
}

namespace {

constexpr std::size_t BlockBytes = 512;
constexpr std::size_t HeaderBytes = 1024;

std::string OpeningFailure(const std::string& name) {
  return name + ": opening failure; " + LineBreak + "file may be Read_Only";
}

void ReportWriteFailure(const std::string& name) {
  ShowMsg("Can not write to " + name);
  IoOK = false;
}

// Puts the text of a spectrum file in place of `name`; IoOK tells the outcome.
void WriteSpectrumFile(const std::string& name, const std::string& out) {
  if (WriteFileAtomically(name, out))
    IoOK = true;
  else
    ReportWriteFailure(name);
}

// The file a reader takes: the variance file in VarianceMode 1.
const std::string& FileToRead(const TSpectrum& s) { return VarianceMode == 1 ? s.VarFileName : s.FileName; }

// Error of a text column by WeightMode: the error itself, a variance or an
// inverse variance.
double ErrorFromWeight(double v) {
  switch (WeightMode) {
    case 1: return std::sqrt(std::fabs(v));
    case 2: return v > 0 ? std::sqrt(1.0 / v) : 0.0;
    default: return v;
  }
}

// The value a writer puts into the file for a channel.
double ValueToWrite(const TSpectrum& s, int ch) {
  return VarianceMode == 1 ? s.Errors[ch] * s.Errors[ch] : s.Counts[ch];
}

bool ValidRange(int first, int last) { return first >= 1 && last <= MaxChannels && first <= last; }

// The values of a binary spectrum file held in memory: the header is dropped,
// blocks are taken until end of data or until the records read (header included)
// reach MaxChannels; a trailing part record is no value.
template <std::size_t RecordBytes, typename Decode>
std::vector<double> DecodeBlocks(const std::uint8_t* data, std::size_t size, Decode decode) {
  constexpr std::size_t recordsPerBlock = BlockBytes / RecordBytes;
  std::vector<double> values;
  std::size_t pos = 0;
  std::size_t records = 0;
  if (SkipHeader) {
    std::size_t taken = std::min(HeaderBytes, size);
    records += taken / RecordBytes;
    pos += taken;
  }
  while (pos < size && records < static_cast<std::size_t>(MaxChannels)) {
    std::size_t taken = std::min(BlockBytes, size - pos);
    std::size_t n = taken / RecordBytes;
    for (std::size_t j = 0; j < n && values.size() < static_cast<std::size_t>(MaxChannels); ++j)
      values.push_back(decode(data + pos + j * RecordBytes));
    records += recordsPerBlock;
    pos += taken;
  }
  return values;
}

double DecodeWord16(const std::uint8_t* p) {
  return static_cast<double>(static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8));
}

double DecodeInt32(const std::uint8_t* p) {
  std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                    (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  std::int32_t v = static_cast<std::int32_t>(u);
  if (SwapWords) SwapWords32(v, v);
  return static_cast<double>(v);
}

// The bytes a binary reader can use: no more than MaxChannels records, the
// header included. False when the file cannot be opened or read.
bool LoadBinaryFile(const std::string& name, std::size_t recordBytes, std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(ResolveFileName(name).c_str(), "rb");
  if (!f) return false;
  bytes.resize(static_cast<std::size_t>(MaxChannels) * recordBytes);
  std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  bytes.resize(got);
  return !failed;
}

// The value of first..last farthest outside lo..hi once rounded; false when all fit.
bool FindUnfitValue(const TSpectrum& s, int first, int last, double lo, double hi, double& worst) {
  bool found = false;
  for (int ch = first; ch <= last; ++ch) {
    double v = ValueToWrite(s, ch);
    double r = static_cast<double>(Round64(v));
    if (std::isfinite(v) && r >= lo && r <= hi) continue;
    if (!found || !(std::fabs(v) <= std::fabs(worst))) worst = v;
    found = true;
  }
  return found;
}

// Types 1 and 2: the rounded values of first..last as little-endian integers of
// RecordBytes bytes. A value outside lo..hi would read back wrong: the file is
// refused with `refusal` and the worst value.
template <std::size_t RecordBytes>
void WriteBinaryFile(const TSpectrum& s, int first, int last, const std::string& name, double lo, double hi,
                     const std::string& refusal) {
  if (!ValidRange(first, last)) {
    ReportWriteFailure(name);
    return;
  }
  double worst = 0;
  if (FindUnfitValue(s, first, last, lo, hi, worst)) {
    FormatReal(25, 0, worst);
    ShowMsg(refusal + FmtStr);
    IoOK = false;
    return;
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(last - first + 1) * RecordBytes);
  for (int ch = first; ch <= last; ++ch) {
    auto u = static_cast<std::uint32_t>(Round64(ValueToWrite(s, ch)));
    for (std::size_t k = 0; k < RecordBytes; ++k) out.push_back(static_cast<char>((u >> (8 * k)) & 0xFFu));
  }
  WriteSpectrumFile(name, out);
}

using MemoryReader = void (TSpectrum::*)(const std::uint8_t*, std::size_t, bool&);

void ReadBinaryFile(TSpectrum& s, std::size_t recordBytes, MemoryReader read, bool& ok) {
  ok = false;
  const std::string& name = FileToRead(s);
  std::vector<std::uint8_t> bytes;
  if (!LoadBinaryFile(name, recordBytes, bytes)) {
    ShowMsg(OpeningFailure(name));
    return;
  }
  (s.*read)(bytes.data(), bytes.size(), ok);
}

// False, after the opening-failure message, when the text file cannot be opened.
bool OpenTextFile(const std::string& name, std::ifstream& in) {
  // A directory (the start directory is every spectrum's first name) opens but reads nothing.
  std::string file = ResolveFileName(name);
  std::error_code ec;
  if (!std::filesystem::is_directory(file, ec)) in.open(file, std::ios::binary);
  if (in.is_open()) return true;
  ShowMsg(OpeningFailure(name));
  return false;
}

bool AllFinite(const TSpectrum& s, int first, int last, bool withErrors) {
  for (int ch = first; ch <= last; ++ch) {
    if (!std::isfinite(ValueToWrite(s, ch))) return false;
    if (withErrors && !(std::isfinite(s.Counts[ch]) && std::isfinite(s.Errors[ch]))) return false;
  }
  return true;
}

// Fixed-point text of v in at least `width` characters; a value too large for
// the width gets a wider field instead of asterisks.
void FormatFixedWiden(int width, int decimals, std::string& s, double v) {
  FormatRealTo(width, decimals, s, v);
  while (s.find('*') != std::string::npos && width < 400) {
    width += 8;
    FormatRealTo(width, decimals, s, v);
  }
}

int ClampDecimals(int decimals) { return std::clamp(decimals, 0, 15); }

}  // namespace

// ---- Binary files ----

void TSpectrum::ReadBinary16Memory(const std::uint8_t* data, std::size_t size, bool& ok) {
  StoreBinaryValues(DecodeBlocks<2>(data, size, DecodeWord16), ok);
}

void TSpectrum::ReadBinary32Memory(const std::uint8_t* data, std::size_t size, bool& ok) {
  StoreBinaryValues(DecodeBlocks<4>(data, size, DecodeInt32), ok);
}

void TSpectrum::StoreBinaryValues(const std::vector<double>& values, bool& ok) {
  int n = static_cast<int>(values.size());
  for (int j = 0; j < n; ++j) {
    int ch = j + 1;
    if (VarianceMode != 1) Counts[ch] = values[static_cast<std::size_t>(j)];
    Errors[ch] = std::sqrt(std::max(1.0, values[static_cast<std::size_t>(j)]));
  }
  if (VarianceMode == 0) {
    First = 1;
    Last = std::max(n, 1);
  }
  // Channel 1 of a binary file is no data.
  Counts[1] = 0;
  Errors[1] = 1.0;
  ok = true;
  HaveErrorColumn = true;
}

void TSpectrum::ReadBinary16(bool& ok) { ReadBinaryFile(*this, 2, &TSpectrum::ReadBinary16Memory, ok); }

void TSpectrum::ReadBinary32(bool& ok) { ReadBinaryFile(*this, 4, &TSpectrum::ReadBinary32Memory, ok); }

void TSpectrum::WriteBinary16(int first, int last, const std::string& name) {
  WriteBinaryFile<2>(*this, first, last, name, 0.0, 65535.0, "Can not save spectrum as 2 byte data, max= ");
}

void TSpectrum::WriteBinary32(int first, int last, const std::string& name) {
  WriteBinaryFile<4>(*this, first, last, name, -2147483648.0, 2147483647.0,
                     "Can not save spectrum as 4 byte data, max= ");
}

// ---- Text files ----

namespace {

// Type 3 from a stream: the values of the data lines, channel by channel from
// `start`, stopping at the last channel.
bool ParseCountsText(std::istream& in, int start, std::vector<double>& values) {
  values.assign(static_cast<std::size_t>(MaxChannels) + 1, 0.0);
  int n = 0;
  ReadRealsFromText(in, start, MaxChannels, values, n);
  values.resize(static_cast<std::size_t>(start + n));
  return !in.bad();
}

struct XYLine {
  int count;  // numbers on the line, at most 3 kept
  double x, y, e;
};

}  // namespace

void TSpectrum::ReadCountsText(int start, bool& ok) {
  ok = false;
  std::ifstream in;
  if (OpenTextFile(FileToRead(*this), in)) ReadCountsTextFrom(in, start, ok);
}

void TSpectrum::ReadCountsTextMemory(const char* data, std::size_t size, int start, bool& ok) {
  std::istringstream in(std::string(data, size));
  ReadCountsTextFrom(in, start, ok);
}

void TSpectrum::ReadCountsTextFrom(std::istream& in, int start, bool& ok) {
  ok = false;
  // A start outside the channels stores nothing.
  if (start < 1 || start > MaxChannels) return;
  std::vector<double> values;
  if (!ParseCountsText(in, start, values)) return;
  int last = static_cast<int>(values.size()) - 1;
  HaveErrorColumn = false;
  if (last < start) return;  // no value: the spectrum stays as it was
  for (int ch = start; ch <= last; ++ch) {
    double v = values[static_cast<std::size_t>(ch)];
    if (VarianceMode == 1) {
      Errors[ch] = ErrorFromWeight(v);
    } else {
      Counts[ch] = v;
      Errors[ch] = std::sqrt(std::max(0.0, v));
    }
  }
  if (VarianceMode == 0) {
    First = start;
    Last = last;
  }
  ok = true;
}

void TSpectrum::ReadXYText(int start, bool& ok) {
  ok = false;
  std::ifstream in;
  if (OpenTextFile(FileName, in)) ReadXYTextFrom(in, start, ok);
}

void TSpectrum::ReadXYTextMemory(const char* data, std::size_t size, int start, bool& ok) {
  std::istringstream in(std::string(data, size));
  ReadXYTextFrom(in, start, ok);
}

void TSpectrum::ReadXYTextFrom(std::istream& in, int start, bool& ok) {
  ok = false;
  NumBuf[1] = NumBuf[2] = NumBuf[3] = 0;
  HaveErrorColumn = false;
  std::vector<XYLine> lines;
  std::string line;
  int first = 0;
  int room = 0;
  while (ReadTextLine(in, line)) {
    if (!line.empty() && line[0] == '*') continue;
    std::size_t star = line.find('*');
    if (star != std::string::npos) line.resize(star);
    std::replace(line.begin(), line.end(), '\r', ' ');
    int n = 0;
    ParseRealList(n, line);
    if (n == 0) continue;  // a blank line uses no channel
    if (lines.empty() && first == 0) {
      if (n < 2 || n > 3) {
        ShowMsg("Warning, no channel-counts spectrum");
        return;
      }
      if (StartChannelOne) {
        first = start;
      } else {
        double x = NumBuf[1];
        first = (x >= 0.5 && x < MaxChannels + 0.5) ? Round(x) : 0;
      }
      if (first < 1 || first > MaxChannels) return;
      room = MaxChannels - first + 1;
    }
    lines.push_back({std::min(n, 3), NumBuf[1], NumBuf[2], n >= 3 ? NumBuf[3] : 0.0});
    if (static_cast<int>(lines.size()) >= room) break;
  }
  if (in.bad() || lines.empty()) return;
  bool errorColumn = false;
  int ch = first;
  for (const XYLine& l : lines) {
    if (l.count >= 2) {
      X[ch] = l.x;
      Counts[ch] = l.y;
      Errors[ch] = std::sqrt(std::fabs(l.y) + 1.0);
    }
    if (l.count >= 3) {
      errorColumn = true;
      Errors[ch] = ErrorFromWeight(l.e);
    }
    ++ch;
  }
  HaveErrorColumn = errorColumn;
  First = first;
  Last = ch - 1;
  XFirst = X[First];
  XLast = X[Last];
  XStep = (XLast - XFirst) / std::max(1, Last - First);
  // Descending or finely spaced x keep their scale; only a zero span is guarded.
  double span = XLast - XFirst;
  ChannelsPerX = (Last - First) / (span != 0 ? span : 1.0);
  ChannelOffset = Last - ChannelsPerX * XLast;
  ok = true;
}

void TSpectrum::WriteCountsText(int first, int last, const std::string& name, int decimals, bool expFormat) {
  decimals = ClampDecimals(decimals);
  if (!ValidRange(first, last) || !AllFinite(*this, first, last, false)) {
    ReportWriteFailure(name);
    return;
  }
  std::string out;
  std::string line;
  std::string text;
  for (int ch = first; ch <= last; ++ch) {
    double v = ValueToWrite(*this, ch);
    if (!expFormat) {
      FormatRealTrimTo(decimals, text, v);
      // Too large for the fixed form: the exponent form with at least seven
      // digits keeps the value.
      if (text.find('*') != std::string::npos) {
        int digits = std::max(decimals, 7);
        FormatExponent(std::min(23, digits + 7), digits, text, v);
        DeleteBlanks(text);
      }
    } else {
      FormatExponent(std::min(23, decimals + 7), decimals, text, v);
    }
    if (line.size() + text.size() + 1 > 72) {
      out += line;
      out += '\n';
      line.clear();
    }
    line += text;
    line += ' ';
  }
  out += line;
  out += '\n';
  WriteSpectrumFile(name, out);
}

void TSpectrum::WriteXYText(int first, int last, const std::string& name, int decimals, bool expFormat,
                            bool xAsX) {
  decimals = ClampDecimals(decimals);
  if (!ValidRange(first, last) || !AllFinite(*this, first, last, true) ||
      (xAsX && !std::all_of(X.begin() + first, X.begin() + last + 1, [](double x) { return std::isfinite(x); }))) {
    ReportWriteFailure(name);
    return;
  }
  int w = Round(std::log(std::fabs(MaxCount) + 1.0) / 2.3 + 3.0) + decimals + (decimals != 0 ? 1 : 0);
  w = std::clamp(w, 1, 400);
  int dx = xAsX ? std::max(decimals, 4) : 0;
  std::string out;
  out.reserve(static_cast<std::size_t>(last - first + 1) * static_cast<std::size_t>(10 + 2 * w));
  std::string text;
  // One column: the exponent form, or fixed point in at least `width` characters.
  auto column = [&](int width, int places, double v, char end) {
    if (expFormat)
      FormatExponent(std::min(23, decimals + 7), decimals, text, v);
    else
      FormatFixedWiden(width, places, text, v);
    out += text;
    out += end;
  };
  for (int ch = first; ch <= last; ++ch) {
    column(8, dx, xAsX ? X[ch] : static_cast<double>(ch), ' ');
    column(w, decimals, Counts[ch], ' ');
    column(w, decimals, Errors[ch], '\n');
  }
  WriteSpectrumFile(name, out);
}

// ---- Range, calibration and spikes ----

void TSpectrum::FindMinMax() {
  double mx = -1E14;
  double mn = 1E14;
  int first = std::max(First, 0);
  int last = std::min(Last, MaxChannels);
  for (int ch = first; ch <= last; ++ch) {
    if (Counts[ch] > mx) mx = Counts[ch];
    if (Counts[ch] < mn) mn = Counts[ch];
  }
  MaxCount = mx;
  MinCount = std::min(0.0, mn);
}

double TSpectrum::ChannelToD(double ch) const {
  constexpr double minD = 1E-5;
  double width = ChannelWidth == 0 ? 1.0 : ChannelWidth;
  double d;
  if (Kind == 0) {
    double k = 505.556 * FlightPath * std::sin(BraggAngle / DegPerRad);
    if (k == 0 || !std::isfinite(k)) return minD;
    d = (ch + Delay) * width / k;
  } else if (Kind == 1) {
    int i = std::clamp(Round(ch), 0, MaxChannels);
    double theta = std::max(minD, (X[i] + Delay) / 2);
    double s = std::sin(theta / DegPerRad);
    if (s == 0) return minD;
    d = Wavelength / 2 / s;
  } else {
    d = ch;
  }
  return std::isnan(d) ? minD : std::max(minD, d);
}

double TSpectrum::DToChannel(double d) const {
  double width = ChannelWidth;
  if (width == 0) {
    ShowMsg("Wrong channel width");
    width = 1.0;
  }
  if (Kind == 0) return std::sin(BraggAngle / DegPerRad) * 505.556 * d * FlightPath / width - Delay;
  if (Kind == 1) {
    double t = 2 * DegPerRad * ArcSinSafe(std::min(1.0, (Wavelength / 2) / std::max(d, 1E-5))) - Delay;
    auto search = [&](int from, int to, double gap, double& ch) {
      from = std::max(from, 0);
      to = std::min(to, MaxChannels - 1);
      for (int j = from; j <= to; ++j) {
        if (X[j] <= t && t <= X[j + 1]) {
          ch = j + (t - X[j]) / std::max(X[j + 1] - X[j], gap);
          return true;
        }
      }
      return false;
    };
    double ch = 0;
    if (search(AnalysisFirst, AnalysisLast - 1, 1E-8, ch)) return ch;
    if (search(First, Last - 1, 1E-11, ch)) return ch;
    return 0;  // outside the spectrum: no channel
  }
  return std::max(1.0, d);
}

void TSpectrum::RemoveSpikes(int first, int last, int& spikes, int& zeroSpikes) {
  spikes = 0;
  zeroSpikes = 0;
  first = std::max(first, 1);
  last = std::min(last, MaxChannels);
  if (last - first < 2) return;
  TChannelArray& c = Counts;
  auto w = [this](int k) { return Errors[k] == 0 ? 0.0 : 1.0 / (Errors[k] * Errors[k]); };
  for (int i = first + 1; i <= last - 1; ++i) {
    double s = c[i - 1] + c[i + 1];
    double p = c[i - 1] * c[i + 1];
    double dl = c[i - 1] - c[i + 1];
    if (p == 0) s = 2 * std::fabs(dl);
    double ci = c[i];
    if (ci != 0 && s < SmallStatistics) continue;
    double r = p == 0 ? 0.0 : std::fabs(dl) / (std::fabs(s) + 1);
    bool plain = r < 0.25 && (ci > s || ci < s / 4);
    // Next to the ends there is no second neighbour for the line.
    if (!plain && (ci == 0 || i == first + 1 || i == last - 1)) plain = true;
    double a;
    if (plain) {
      a = s / 2;
    } else {
      double t = 2 * std::sqrt(std::fabs(s));
      if (c[i - 1] - c[i - 2] > t && ci - c[i - 1] > t && ci - c[i + 1] > t && c[i + 1] - c[i + 2] > t)
        continue;  // a narrow genuine peak
      // Least-squares line a + b*k through k = -2, -1, +1; a predicts channel i.
      double sum = s + c[i - 2];
      a = (3 * sum - dl - 2 * c[i - 2]) / 7;
      double b = (3 * a - sum) / 2;
      double q = w(i - 2) * std::pow(a - 2 * b - c[i - 2], 2) + w(i + 1) * std::pow(a + b - c[i + 1], 2) +
                 w(i - 1) * std::pow(a - b - c[i - 1], 2);
      if (q > SpikeFitLimit) continue;
    }
    double chi = w(i) * (a - ci) * (a - ci);
    if (chi > SpikeLimit) {
      if (ci == 0) ++zeroSpikes;
      c[i] = std::max(0.0, a);
      ++spikes;
    }
  }
}
