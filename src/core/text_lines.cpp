/*
 * Reads the program's text input files line by line and turns their words into numbers, either
 * into the shared buffer NumBuf or into a caller's array, then sorts, deduplicates or filters
 * NumBuf in place; it also holds small ASCII string helpers and a line breaker for narrow forms.
 * ParseWords is the common splitter: it hands each parsed number to a store callback, and that
 * callback decides when to stop. NumBuf is filled from index 1; index 0 is never written here.
 */
#include "core/text_lines.h"

#include <algorithm>
#include <cmath>

#include "core/number_text.h"

std::array<double, NumBufSize + 1> NumBuf{};

namespace {

constexpr size_t MaxLineLength = 255;

bool IsListBlank(char c) { return c == ' ' || c == ',' || c == '\t'; }

// Parses the words of one line (blanks, commas and tabs separate them) and hands
// each number to `store` until it returns false. False when the line stopped it.
template <typename Store>
bool ParseWords(std::string_view text, Store store) {
  size_t i = 0;
  while (true) {
    while (i < text.size() && IsListBlank(text[i])) ++i;
    if (i >= text.size()) return true;
    size_t start = i;
    while (i < text.size() && !IsListBlank(text[i])) ++i;
    std::string word(text.substr(start, i - start));
    // The word is never empty, because at least one non-blank character was passed; ".5" becomes
    // "0.5" before conversion.
    if (word[0] == '.') word.insert(0, "0");
    double x = 0;
    int ok = 1;
    StrToRealCode(word, x, ok);
    // A word that StrToRealCode rejects still takes a slot, as 0: "1 abc 3" gives 1, 0, 3.
    if (ok == 0) x = 0;
    // False only when the store refuses a number; true means the whole line was used.
    if (!store(x)) return false;
  }
}

}  // namespace

bool ReadTextLine(std::istream& f, std::string& line) {
  if (!std::getline(f, line)) {
    line.clear();
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::replace(line.begin(), line.end(), '\t', ' ');
  return true;
}

bool NextNonCommentLine(std::istream& f, std::string& line) {
  while (ReadTextLine(f, line)) {
    if (!line.empty() && line[0] == '*') continue;
    if (line.size() > MaxLineLength) line.resize(MaxLineLength);
    return true;
  }
  return false;
}

const std::string& ReadNonCommentLine(std::istream& f) {
  // At end of file callers get " " rather than an empty line.
  if (!NextNonCommentLine(f, FmtStr)) FmtStr = " ";
  return FmtStr;
}

void ParseRealList(int& n, std::string_view text) {
  n = 0;
  ParseWords(text, [&n](double x) {
    // The check comes before the increment, so n never exceeds NumBufSize and the rest of the line
    // is dropped.
    if (n >= NumBufSize) return false;
    NumBuf[static_cast<size_t>(++n)] = x;
    return true;
  });
}

void ReadRealsFromText(std::istream& f, int first, int max, std::span<double> a, int& n) {
  n = 0;
  if (first < 0) first = 0;
  // Computed in long long so that an empty span gives -1, and then first > last returns at once.
  int last = static_cast<int>(std::min<long long>(max, static_cast<long long>(a.size()) - 1));
  if (first > last) return;
  int index = first;
  std::string line;
  while (ReadTextLine(f, line)) {
    if (line.empty() || line[0] == '*') continue;
    if (line[0] == '/') break;
    size_t star = line.find('*');
    // Text after a '*' on a data line is dropped before parsing.
    if (star != std::string::npos) line.resize(star);
    bool more = ParseWords(line, [&](double x) {
      a[static_cast<size_t>(index++)] = x;
      ++n;
      // Returning false stops mid-line and ends the read. With first=1, max=3 and the line "5 6 7
      // 8", a[1..3] becomes 5, 6, 7 and n=3.
      return index <= last;
    });
    if (!more) break;
  }
}

void SortNumBuf(int& n, int mode) {
  n = std::clamp(n, 0, NumBufSize);
  auto first = NumBuf.begin() + 1, last = NumBuf.begin() + 1 + n;
  // NaN entries go to the end, so the ordering stays strict and weak.
  if (mode == 1) {
    std::stable_sort(first, last, [](double a, double b) { return a < b || (std::isnan(b) && !std::isnan(a)); });
  } else if (mode == -1) {
    std::stable_sort(first, last, [](double a, double b) { return a > b || (std::isnan(b) && !std::isnan(a)); });
  } else if (mode == 0) {
    // On a sorted [2,2,3], entry 1 becomes MissingValue and is then removed, leaving [2,3] with
    // n=2. Mode values other than -1, 0 and 1 leave the buffer unchanged.
    for (int i = 1; i < n; ++i)
      if (NumBuf[static_cast<size_t>(i)] == NumBuf[static_cast<size_t>(i) + 1])
        NumBuf[static_cast<size_t>(i)] = MissingValue;
    n = static_cast<int>(std::remove(first, last, MissingValue) - first);
  }
}

void FilterNumBufBySign(int& n, int mode) {
  n = std::clamp(n, 0, NumBufSize);
  int kept = 0;
  for (int i = 1; i <= n; ++i) {
    double v = NumBuf[static_cast<size_t>(i)];
    // Any mode other than -1 or 0 keeps v <= 0. For example, mode -1 on [-1,0,2] leaves [0,2] with
    // n=2.
    bool keep = mode == -1 ? v >= 0 : mode == 0 ? v != 0 : v <= 0;
    if (keep) NumBuf[static_cast<size_t>(++kept)] = v;
  }
  n = kept;
}

void ExtractCapitals(std::string_view text, std::string& key) {
  key.clear();
  for (char c : text)
    if (c >= 'A' && c <= 'Z') key += c;
}

int LastPos(std::string_view sub, std::string_view s) {
  if (sub.empty()) return 0;
  size_t p = s.rfind(sub);
  // The rfind offset is made 1-based, so a match at offset 0 returns 1.
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

void TrimLeadingBlanks(std::string& s) { s.erase(0, std::min(s.find_first_not_of(' '), s.size())); }

void DeleteBlanks(std::string& s) { s.erase(std::remove(s.begin(), s.end(), ' '), s.end()); }

void TrimBlanks(std::string& s) {
  const size_t last = s.find_last_not_of(" \t\r");
  s.erase(last == std::string::npos ? 0 : last + 1);
  // The end is trimmed first; an all-blank string gets npos and is erased whole.
  s.erase(0, std::min(s.find_first_not_of(" \t\r"), s.size()));
}

bool IsBlankStr(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // ASCII letters only: other bytes, including UTF-8 sequences, must match exactly.
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::vector<std::string> BreakIntoLines(std::string_view text, int width,
                                        const std::function<int(std::string_view)>& measure) {
  // Cuts fall between whole characters, never inside a UTF-8 sequence.
  const auto next = [&text](size_t i) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    return i;
  };
  std::vector<std::string> lines;
  while (!text.empty()) {
    if (measure(text) <= width) {
      lines.emplace_back(text);
      break;
    }
    // The longest start that fits, at least one character.
    size_t fits = next(0);
    while (fits < text.size() && measure(text.substr(0, next(fits))) <= width) fits = next(fits);
    size_t cut = fits;
    // Only positions 1..fits-1 are checked, so a separator in the first character never ends a
    // line. For "ab/cdef" with "ab/cd" fitting, the line is "ab/" and "cdef" follows.
    for (size_t i = fits; i > 1; --i)
      if (const char c = text[i - 1]; c == '/' || c == '\\' || c == ' ') {
        cut = i;
        break;
      }
    lines.emplace_back(text.substr(0, cut));
    text.remove_prefix(cut);
  }
  return lines;
}
