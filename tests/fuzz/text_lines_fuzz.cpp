// The number grammar and the text readers take whatever a file holds.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "core/common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  double x = 0;
  int ok = 0;
  // Both number readers must leave x finite whatever the text; x is then reused as the value to
  // format.
  StrToRealCode(text, x, ok);
  if (!std::isfinite(x)) std::abort();
  StrToRealLoose(text, x);
  if (!std::isfinite(x)) std::abort();
  int n = 0;
  // n counts the numbers parsed into the shared buffer and must lie in 0 to NumBufSize before the
  // sorts and the sign filter use it.
  ParseRealList(n, text);
  if (n < 0 || n > NumBufSize) std::abort();
  SortNumBuf(n, 1);
  SortNumBuf(n, 0);
  FilterNumBufBySign(n, 0);

  // Sized 101 so that the index 100 passed below stays inside the array.
  std::array<double, 101> a{};
  std::istringstream f{std::string(text)};
  ReadRealsFromText(f, 1, 100, a, n);
  if (n < 0 || n > 100) std::abort();
  std::istringstream g{std::string(text)};
  ReadNonCommentLine(g);
  // After a line is read, FmtStr may hold at most 255 characters.
  if (FmtStr.size() > 255) std::abort();

  std::string s;
  // The digit arguments vary with the input length, 0 to 29 here and 0 to 11 below.
  FormatRealAuto(static_cast<int>(size % 30), s, x);
  FormatExponent(12, static_cast<int>(size % 12), s, x);
  std::string key, base;
  ExtractCapitals(text, key);
  ExtractBaseName(text, base);
  std::string upper(text);
  UpperCaseCyr(upper);
  Cp866ToUtf8(text);
  return 0;
}
