#include "core/spectrum.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "core/common.h"
#include "core/number_text.h"
#include "core/text_lines.h"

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

// A file longer than the channels is read as far as they go, and the person is told.
void ReportLeftOut(const std::string& name, long long read, long long leftOut) {
  ShowMsg(name + ": " + std::to_string(read) + " points read, " + std::to_string(leftOut) + " points left out" +
          LineBreak + "(the program holds " + std::to_string(MaxChannels) + " channels)");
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

// The number of values of a binary spectrum file of `size` bytes and where they
// start: the header is dropped, blocks are taken until end of data or until the
// records read (header included) reach MaxChannels; a trailing part record is no
// value. Blocks follow each other without gaps, so the values form one run.
std::size_t BinaryValueCount(std::size_t size, std::size_t recordBytes, std::size_t& offset) {
  const std::size_t recordsPerBlock = BlockBytes / recordBytes;
  offset = SkipHeader ? std::min(HeaderBytes, size) : 0;
  const std::size_t records = offset / recordBytes;
  std::size_t blocks = 0;
  if (records < static_cast<std::size_t>(MaxChannels))
    blocks = (static_cast<std::size_t>(MaxChannels) - records + recordsPerBlock - 1) / recordsPerBlock;
  const std::size_t n = std::min((size - offset) / recordBytes, blocks * recordsPerBlock);
  return std::min(n, static_cast<std::size_t>(MaxChannels));
}

// sqrt(max(1, v)) for every 16-bit v, made on first use: the error of a binary
// channel is a table look-up instead of a square root.
const double* SixteenBitErrors() {
  static const std::vector<double> table = [] {
    std::vector<double> t(65536);
    for (std::size_t v = 0; v < t.size(); ++v) t[v] = std::sqrt(std::max(1.0, static_cast<double>(v)));
    return t;
  }();
  return table.data();
}

// The whole of an open file in `bytes`, at most `limit` bytes of it; closes it.
// False when reading fails.
bool ReadWholeFile(std::FILE* f, std::size_t limit, std::string& bytes) {
  bytes.clear();
  std::size_t size = limit;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long end = std::ftell(f);
    if (end >= 0) size = std::min(limit, static_cast<std::size_t>(end));
    std::rewind(f);
  }
  // One read of the known size; a file that grows meanwhile is read on in chunks.
  bytes.resize(size);
  std::size_t got = std::fread(bytes.data(), 1, size, f);
  bool failed = std::ferror(f) != 0;
  while (!failed && got == bytes.size() && bytes.size() < limit) {
    const std::size_t more = std::min<std::size_t>(limit - bytes.size(), 65536);
    bytes.resize(bytes.size() + more);
    const std::size_t n = std::fread(bytes.data() + got, 1, more, f);
    got += n;
    failed = std::ferror(f) != 0;
    if (n < more) break;
  }
  std::fclose(f);
  bytes.resize(got);
  return !failed;
}

// A spectrum file opened for reading, or null after its message: only a regular
// file of at most maxBytes is read. A directory (every spectrum's first name is the
// start directory) counts as a file that cannot be opened.
std::FILE* OpenSpectrumFile(const std::string& name, unsigned long long maxBytes) {
  std::string refusal;
  std::FILE* f = OpenInputFile(name, maxBytes, refusal);
  if (!f) {
    std::error_code ec;
    const bool directory = std::filesystem::is_directory(ResolveFileName(name), ec);
    ShowMsg(refusal.empty() || directory ? OpeningFailure(name) : refusal);
  }
  return f;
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
  std::string bytes;
  // No more than MaxChannels records, the header included, are ever used, so the
  // file's own size does not matter.
  std::FILE* f = OpenSpectrumFile(name, std::numeric_limits<unsigned long long>::max());
  if (!f) return;
  struct stat st {};
  const std::size_t fileSize = ::fstat(fileno(f), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
  if (!ReadWholeFile(f, static_cast<std::size_t>(MaxChannels) * recordBytes, bytes)) {
    ShowMsg(OpeningFailure(name));
    return;
  }
  (s.*read)(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), ok);
  std::size_t offset = 0;
  const std::size_t values = BinaryValueCount(bytes.size(), recordBytes, offset);
  const std::size_t inFile = fileSize > offset ? (fileSize - offset) / recordBytes : 0;
  if (ok && inFile > values) ReportLeftOut(name, static_cast<long long>(values), static_cast<long long>(inFile - values));
}

// The whole of a text file; false, after its message, when it cannot be opened or
// is refused (see OpenSpectrumFile), and false without a message when reading fails.
bool LoadTextFile(const std::string& name, std::string& text) {
  std::FILE* f = OpenSpectrumFile(name, MaxInputFileBytes);
  return f && ReadWholeFile(f, MaxInputFileBytes, text);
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

namespace {

// Little-endian words of a binary file; a 32-bit word with `Swap` has its 16-bit
// halves traded (b0 b1 b2 b3 read as b2 b3 b0 b1).
template <class Word>
Word LittleEndian(const std::uint8_t* r) {
  Word w;
  std::memcpy(&w, r, sizeof w);
  if constexpr (std::endian::native == std::endian::big) {
    Word v = 0;
    for (std::size_t k = 0; k < sizeof w; ++k) v = static_cast<Word>(v | (static_cast<Word>(r[k]) << (8 * k)));
    w = v;
  }
  return w;
}

std::uint16_t Word16(const std::uint8_t* r) { return LittleEndian<std::uint16_t>(r); }

template <bool Swap>
std::int32_t Word32(const std::uint8_t* r) {
  std::uint32_t u = LittleEndian<std::uint32_t>(r);
  if constexpr (Swap) u = (u >> 16) | (u << 16);
  return static_cast<std::int32_t>(u);
}

// The values of a binary file into the channels from 1 on: counts (unless the file
// holds the variance) and errors sqrt(max(1, v)). Returns the number of values.
// Two plain passes rather than one with a test inside: the conversion pass
// vectorises and the error pass is one table load and one store a channel.
template <std::size_t RecordBytes, auto Decode>
int DecodeBinaryValues(const std::uint8_t* data, std::size_t size, double* counts, double* errors) {
  std::size_t offset = 0;
  const std::size_t n = BinaryValueCount(size, RecordBytes, offset);
  const std::uint8_t* p = data + offset;
  const double* roots = SixteenBitErrors();
  auto error = [roots](auto v) {
    if constexpr (RecordBytes == 2)
      return roots[v];
    else
      return static_cast<std::uint32_t>(v) < 65536u ? roots[v] : std::sqrt(std::max(1.0, static_cast<double>(v)));
  };
  if (VarianceMode != 1) {
    // Channels in pairs: one 16-byte store per pair and array, where single doubles
    // would make the stores the bottleneck.
    using Pair = double __attribute__((vector_size(16)));
    std::size_t j = 0;
    for (; j + 2 <= n; j += 2) {
      const auto v0 = Decode(p + RecordBytes * j), v1 = Decode(p + RecordBytes * (j + 1));
      const Pair c = {static_cast<double>(v0), static_cast<double>(v1)};
      const Pair e = {error(v0), error(v1)};
      std::memcpy(counts + j + 1, &c, sizeof c);
      std::memcpy(errors + j + 1, &e, sizeof e);
    }
    for (; j < n; ++j) {
      const auto v = Decode(p + RecordBytes * j);
      counts[j + 1] = static_cast<double>(v);
      errors[j + 1] = error(v);
    }
  } else {
    for (std::size_t j = 0; j < n; ++j) errors[j + 1] = error(Decode(p + RecordBytes * j));
  }
  return static_cast<int>(n);
}

}  // namespace

void TSpectrum::ReadBinary16Memory(const std::uint8_t* data, std::size_t size, bool& ok) {
  StoreBinaryValues(DecodeBinaryValues<2, Word16>(data, size, Counts.data(), Errors.data()), ok);
}

void TSpectrum::ReadBinary32Memory(const std::uint8_t* data, std::size_t size, bool& ok) {
  const int n = SwapWords ? DecodeBinaryValues<4, Word32<true>>(data, size, Counts.data(), Errors.data())
                          : DecodeBinaryValues<4, Word32<false>>(data, size, Counts.data(), Errors.data());
  StoreBinaryValues(n, ok);
}

void TSpectrum::StoreBinaryValues(int n, bool& ok) {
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

bool IsListBlank(char c) { return c == ' ' || c == ',' || c == '\t'; }
bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// A plain decimal word at p (sign, digits, point, short exponent) ending at e or at
// a separator: true with its value and p moved past it. Any other word is left to
// the common reader's way (ListWordValue).
template <class Separator>
bool PlainNumber(const char*& p, const char* e, Separator separator, double& value) {
  const char* b = p;
  const char* q = p;
  const bool negative = q < e && *q == '-';
  if (negative) ++q;
  // The digits as one integer while it is exact, and the count of decimals.
  std::uint64_t mantissa = 0;
  int digits = 0, decimals = 0;
  const char* first = q;
  for (; q < e && IsDigit(*q); ++q)
    if (mantissa != 0 || *q != '0') mantissa = 10 * mantissa + static_cast<unsigned>(*q - '0'), ++digits;
  if (q == first) return false;
  if (q < e && *q == '.') {
    ++q;
    for (; q < e && IsDigit(*q); ++q, ++decimals)
      if (mantissa != 0 || *q != '0') mantissa = 10 * mantissa + static_cast<unsigned>(*q - '0'), ++digits;
  }
  int exponent = 0;
  if (q < e && (*q == 'e' || *q == 'E')) {
    ++q;
    const bool down = q < e && *q == '-';
    if (q < e && (*q == '+' || *q == '-')) ++q;
    const char* start = q;
    for (; q < e && IsDigit(*q); ++q)
      if (q - start < 3) exponent = 10 * exponent + (*q - '0');
    if (q == start || q - start > 3) return false;
    if (down) exponent = -exponent;
  }
  if (q < e && !separator(*q)) return false;
  // An integer of at most 15 digits and a power of ten up to 22 are both exact
  // doubles, so one product or quotient is the correctly rounded value.
  static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const int scale = exponent - decimals;
  if (digits <= 15 && scale >= -22 && scale <= 22) {
    const double m = static_cast<double>(mantissa);
    const double v = scale >= 0 ? m * powers[scale] : m / powers[-scale];
    value = negative ? -v : v;
    p = q;
    return true;
  }
  double v = 0;
  auto [end, ec] = std::from_chars(b, q, v);
  if (ec != std::errc() || end != q || !std::isfinite(v)) return false;
  value = v;
  p = q;
  return true;
}

// The value of one word of a number list as the common number reader takes it: a
// leading "." gets a "0", and a word that is no number counts as 0.
double ListWordValue(const char* b, const char* e, bool& number) {
  std::string word(*b == '.' ? "0" : "");
  word.append(b, e);
  double x = 0;
  int good = 1;
  StrToRealCode(word, x, good);
  number = good != 0;
  return good ? x : 0.0;
}

// The lines of a text as the line reader gives them: split at line feeds, one
// carriage return at the end of a line dropped, no line after a final line feed.
// `use` gets each line and returns false to stop.
template <class Use>
void ForEachLine(std::string_view text, Use use) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = next;
    if (!use(line)) return;
  }
}

// Each word of a line (blanks, commas and tabs separate words, and `extraBlank`
// too) to `use` as a number until it returns false. False when stopped; a word
// that is no number (text, "nan", "inf", "1e999") stops it with `noNumber` set,
// a "/" (the end of a list) with `slash` set.
template <class Use>
bool ForEachWord(std::string_view line, char extraBlank, bool& noNumber, bool& slash, Use use) {
  const char* p = line.data();
  const char* e = p + line.size();
  auto blank = [extraBlank](char c) { return IsListBlank(c) || c == extraBlank; };
  for (;;) {
    while (p < e && blank(*p)) ++p;
    if (p == e) return true;
    if (*p == '/') {
      slash = true;
      return false;
    }
    double v = 0;
    if (!PlainNumber(p, e, blank, v)) {
      const char* b = p;
      while (p < e && !blank(*p)) ++p;
      bool number = true;
      v = ListWordValue(b, p, number);
      if (!number) {
        noNumber = true;
        return false;
      }
    }
    if (!use(v)) return false;
  }
}

// The message of a spectrum text whose line holds a word that is no number: such
// a value would silently become a count of 0.
void RefuseTextLine(const std::string& name, int lineNumber, std::string_view line) {
  ShowMsg(name + ": no number in line " + std::to_string(lineNumber) + ": " + std::string(line));
}

}  // namespace

void TSpectrum::ReadCountsText(int start, bool& ok) {
  ok = false;
  std::string text;
  if (LoadTextFile(FileToRead(*this), text)) ReadCountsTextIn(text, start, ok);
}

void TSpectrum::ReadCountsTextMemory(const char* data, std::size_t size, int start, bool& ok) {
  ReadCountsTextIn(std::string_view(data, size), start, ok);
}

void TSpectrum::ReadCountsTextIn(std::string_view text, int start, bool& ok) {
  ok = false;
  // A start outside the channels stores nothing.
  if (start < 1 || start > MaxChannels) return;
  HaveErrorColumn = false;
  // Values go straight into the channels: once one is read the read has succeeded,
  // and with none the spectrum stays as it was.
  int ch = start;
  const bool variance = VarianceMode == 1;
  int lineNumber = 0;
  long long leftOut = 0;  // values past the last channel: counted for the message
  bool noNumber = false, slash = false;
  ForEachLine(text, [&](std::string_view line) {
    ++lineNumber;
    if (line.empty() || line[0] == '*') return true;
    if (line[0] == '/') return false;
    line = line.substr(0, line.find('*'));
    const bool more = ForEachWord(line, '\r', noNumber, slash, [&](double v) {
      if (ch > MaxChannels) {
        ++leftOut;
        return true;
      }
      if (variance) {
        Errors[ch] = ErrorFromWeight(v);
      } else {
        Counts[ch] = v;
        Errors[ch] = std::sqrt(std::max(0.0, v));
      }
      ++ch;
      return true;
    });
    // Past the channels a word that is no number only ends the count.
    if (noNumber && ch > MaxChannels) {
      noNumber = false;
      return false;
    }
    if (noNumber) RefuseTextLine(FileToRead(*this), lineNumber, line);
    return more && !slash;
  });
  if (noNumber) return;
  const int last = ch - 1;
  if (last < start) return;
  if (leftOut > 0) ReportLeftOut(FileToRead(*this), last - start + 1, leftOut);
  if (VarianceMode == 0) {
    First = start;
    Last = last;
  }
  ok = true;
}

void TSpectrum::ReadXYText(int start, bool& ok) {
  ok = false;
  std::string text;
  if (LoadTextFile(FileName, text)) ReadXYTextIn(text, start, ok);
}

void TSpectrum::ReadXYTextMemory(const char* data, std::size_t size, int start, bool& ok) {
  ReadXYTextIn(std::string_view(data, size), start, ok);
}

void TSpectrum::ReadXYTextIn(std::string_view text, int start, bool& ok) {
  ok = false;
  NumBuf[1] = NumBuf[2] = NumBuf[3] = 0;
  HaveErrorColumn = false;
  int first = 0, ch = 0, room = 0;
  bool refused = false, errorColumn = false;
  // The number buffer is left as the line parser leaves it after every line: entry
  // k from the last line with k or more numbers.
  double kept[3] = {0, 0, 0};
  int lineNumber = 0;
  long long leftOut = 0;  // lines past the last channel: counted for the message
  ForEachLine(text, [&](std::string_view line) {
    ++lineNumber;
    if (!line.empty() && line[0] == '*') return true;
    // "/" ends the list, as in the counts text.
    if (!line.empty() && line[0] == '/') return false;
    line = line.substr(0, line.find('*'));
    int n = 0;
    double v[3] = {0, 0, 0};
    // A "/" ends the numbers of its line, as the line reader takes it.
    bool noNumber = false, slash = false;
    ForEachWord(line, '\r', noNumber, slash, [&](double x) {
      if (n < 3) v[n] = x;
      ++n;
      return true;
    });
    if (first != 0 && ch - first >= room) {
      // Past the channels: a line is only counted, and one that is no number ends the count.
      if (noNumber) return false;
      if (n > 0) ++leftOut;
      return true;
    }
    if (noNumber) {
      RefuseTextLine(FileName, lineNumber, line);
      refused = true;
      return false;
    }
    if (n == 0) return true;  // a blank line uses no channel
    for (int k = 0; k < std::min(n, 3); ++k) kept[k] = v[k];
    if (n > 3) {
      std::string parsed(line);
      std::replace(parsed.begin(), parsed.end(), '\r', ' ');
      int count = 0;
      ParseRealList(count, parsed);
    }
    if (first == 0) {
      if (n < 2 || n > 3) {
        ShowMsg("Warning, no channel-counts spectrum");
        refused = true;
        return false;
      }
      if (StartChannelOne) {
        first = start;
      } else {
        first = (v[0] >= 0.5 && v[0] < MaxChannels + 0.5) ? Round(v[0]) : 0;
      }
      if (first < 1 || first > MaxChannels) {
        refused = true;
        return false;
      }
      room = MaxChannels - first + 1;
      ch = first;
    }
    if (n >= 2) {
      X[ch] = v[0];
      Counts[ch] = v[1];
      Errors[ch] = std::sqrt(std::fabs(v[1]) + 1.0);
    }
    if (n >= 3) {
      errorColumn = true;
      Errors[ch] = ErrorFromWeight(v[2]);
    }
    ++ch;
    return true;
  });
  for (int k = 0; k < 3; ++k) NumBuf[static_cast<std::size_t>(k + 1)] = kept[k];
  if (refused || first == 0) return;
  HaveErrorColumn = errorColumn;
  First = first;
  Last = ch - 1;
  if (leftOut > 0) ReportLeftOut(FileName, Last - First + 1, leftOut);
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

std::string TSpectrum::PlaceText(double channel) const {
  if (Kind == 1) return "  2theta=" + FormatReal(9, 3, XAt(channel)) + "  d=" + FormatReal(9, 5, ChannelToD(channel));
  if (Kind == 0)
    return "  t=" + FormatReal(10, 1, (channel + Delay) * ChannelWidth) + "  d=" + FormatReal(9, 5, ChannelToD(channel));
  return std::string();
}

void TSpectrum::TakeAsNormalized() {
  if (!Normalized) NormalizedInFile = true;
  Normalized = AbsCorrected = true;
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
    // A peak position lies between channels: its angle is interpolated, not
    // rounded to a whole step (half a step is 0.1 % of d at 30 degrees).
    double theta = std::max(minD, (XAt(ch) + Delay) / 2);
    double s = std::sin(theta / DegPerRad);
    if (s == 0) return minD;
    d = Wavelength / 2 / s;
  } else {
    d = ch;
  }
  return std::isnan(d) ? minD : std::max(minD, d);
}

double TSpectrum::XAt(double ch) const {
  if (!(ch >= 0 && ch <= MaxChannels)) return X[static_cast<size_t>(std::clamp(Round(ch), 0, MaxChannels))];
  const int i = static_cast<int>(ch);
  const double f = ch - i;
  if (f == 0 || i < First || i + 1 > Last) return X[static_cast<size_t>(Round(ch))];
  return X[static_cast<size_t>(i)] + f * (X[static_cast<size_t>(i) + 1] - X[static_cast<size_t>(i)]);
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
