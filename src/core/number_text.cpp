/*
 * Formats numbers into fixed-width or shortest text and reads them back through one number
 * grammar. Fixed-point output comes from Fixed, which uses std::to_chars and so never picks up the
 * locale's decimal comma. FormatRealText decides beforehand whether x fits the width and otherwise
 * gives asterisks, and the exponent and automatic formatters build on it. The FormatReal,
 * FormatInt and FormatRealTrim wrappers also leave their result in the shared FmtStr.
 * StrToRealCode rebuilds the text as a C-style number for one std::from_chars call, and
 * StrToRealLoose wraps it for dialog fields.
 */
#include "core/number_text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "core/exchange.h"

// Shared by FormatReal, FormatInt and FormatRealTrim; the To variants write to the caller's string
// and leave it untouched.
std::string FmtStr;

namespace {

// Files written with these formatters depend on this value: with the exact ln 10,
// -1000.0 would fit in FormatReal(8, 3).
constexpr double Ln10 = 2.302585;
const std::string Overflow(23, '*');
constexpr int MaxWidth = 255;
constexpr int MaxDecimals = 60;

// Never more than 23 asterisks whatever the width, so FormatRealTrim's width of 25 overflows to
// 23.
std::string Asterisks(int width) { return Overflow.substr(0, static_cast<size_t>(std::clamp(width, 0, 23))); }

// Fixed-point text as C's "%*.*f", but never with the locale's decimal comma
// (the window toolkit sets the user's locale).
std::string Fixed(int width, int decimals, double x) {
  width = std::clamp(width, 0, MaxWidth);
  decimals = std::clamp(decimals, 0, MaxDecimals);
  char buf[400];
  // Even the largest Double, with 309 integer digits, a sign and 60 decimals, needs fewer than 400
  // characters; any error still falls back to 23 asterisks.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
  std::string s = ec == std::errc() ? std::string(buf, end) : std::string(Overflow);
  // Pads on the left only; text longer than the width is returned whole, never cut.
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
  return s;
}

std::string FormatRealText(int width, int decimals, double x) {
  bool fits;
  if (x == 0)
    fits = true;
  else if (x > 0)
    fits = width - decimals - 1 >= std::log(x) / Ln10;
  else
    fits = width - decimals - 2 >= std::log(-x) / Ln10;
  std::string s = fits ? Fixed(width, decimals, x) : Asterisks(width);
  // Trailing blanks go to the front.
  size_t end = s.find_last_not_of(' ');
  if (end != std::string::npos && end + 1 < s.size()) {
    size_t trailing = s.size() - end - 1;
    s = std::string(trailing, ' ') + s.substr(0, end + 1);
  }
  return s;
}

void RemoveBlanks(std::string& s) { s.erase(std::remove(s.begin(), s.end(), ' '), s.end()); }

}  // namespace

int Round(double x) {
  if (std::isnan(x)) return 0;
  // Under the default rounding mode nearbyint sends halves to even.
  double r = std::nearbyint(x);
  if (r >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (r <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(r);
}

long long Round64(double x) {
  if (std::isnan(x)) return 0;
  double r = std::nearbyint(x);
  // This is 2^63; the two tests keep out-of-range values away from the cast, where it would be
  // undefined.
  if (r >= 9.2233720368547758e18) return LLONG_MAX;
  if (r <= -9.2233720368547758e18) return LLONG_MIN;
  return static_cast<long long>(r);
}

std::string FormatReal(int width, int decimals, double x) {
  FmtStr = FormatRealText(width, decimals, x);
  return FmtStr;
}

std::string FormatInt(long long i, int width) {
  std::string s = std::to_string(i);
  width = std::clamp(width, 0, MaxWidth);
  // Overflow prints the full width in asterisks, not capped at 23 as for reals; the minus sign
  // counts in the length.
  if (static_cast<int>(s.size()) > width)
    FmtStr.assign(static_cast<size_t>(width), '*');
  else
    FmtStr = std::string(static_cast<size_t>(width) - s.size(), ' ') + s;
  return FmtStr;
}

std::string FormatRealTrim(int decimals, double x) {
  FmtStr = FormatRealText(25, decimals, x);
  RemoveBlanks(FmtStr);
  return FmtStr;
}

void FormatRealTo(int width, int decimals, std::string& s, double x) { s = FormatRealText(width, decimals, x); }

void FormatRealTrimTo(int decimals, std::string& s, double x) {
  s = FormatRealText(25, decimals, x);
  RemoveBlanks(s);
}

void PadLeftTo(std::string& s, int width) {
  RemoveBlanks(s);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
}

std::string FormatRealE(int digits, double x) {
  digits = std::clamp(digits, 1, 17);
  if (!std::isfinite(x)) return std::string(static_cast<size_t>(digits) + 6, '*');
  char text[64];
  // The precision digits - 1 after the point gives `digits` significant digits: 1234567 with 7
  // digits prints "1.234567E+06" and returns "1.234567E6", while 3.5 has exponent 0 and returns
  // "3.5".
  std::snprintf(text, sizeof text, "%.*E", digits - 1, x);
  std::string s = text;
  const size_t e = s.find('E');
  std::string mantissa = s.substr(0, e);
  int exponent = std::atoi(s.c_str() + e + 1);
  if (mantissa.find('.') != std::string::npos) {
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
  }
  if (x == 0) exponent = 0;
  return exponent == 0 ? mantissa : mantissa + "E" + std::to_string(exponent);
}

std::string FormatRealShort(int digits, double x) {
  digits = std::clamp(digits, 1, 17);
  if (!std::isfinite(x)) return std::string(static_cast<size_t>(digits) + 6, '*');
  char text[64];
  // %g chooses the plain or exponent form itself; only the exponent text is rewritten, so "1e-05"
  // becomes "1E-5".
  std::snprintf(text, sizeof text, "%.*g", digits, x);
  std::string s = text;
  const size_t e = s.find('e');
  if (e == std::string::npos) return s;
  std::string mantissa = s.substr(0, e);
  if (mantissa.find('.') != std::string::npos) {
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
  }
  return mantissa + "E" + std::to_string(std::atoi(s.c_str() + e + 1));
}

int DecimalsForError(int decimals, double error, int maxDecimals) {
  decimals = std::clamp(decimals, 0, MaxDecimals);
  maxDecimals = std::clamp(maxDecimals, decimals, MaxDecimals);
  const double e = std::fabs(error);
  if (!std::isfinite(e) || e == 0) return decimals;
  // Two significant digits: the first digit of e sits at decimal ceil(-log10 e).
  const double first = std::ceil(-std::log10(e) - 1e-9);
  if (first + 1 <= decimals) return decimals;
  return static_cast<int>(std::min<double>(maxDecimals, first + 1));
}

std::string FormatValueAndError(int valueWidth, int errorWidth, int decimals, double value, double error) {
  const int d = DecimalsForError(decimals, error);
  // Decimals 3 with error 0.00034 gives d = 5 and extra = 2, so both fields grow by 2 and the
  // integer digits keep their room.
  const int extra = d - std::clamp(decimals, 0, MaxDecimals);
  std::string line = FormatRealText(valueWidth + extra, d, value);
  line += " +- ";
  line += FormatRealText(errorWidth + extra, d, error);
  return line;
}

void FormatExponent(int width, int decimals, std::string& s, double x) {
  decimals = std::clamp(decimals, 0, MaxDecimals);
  if (!std::isfinite(x)) {
    s = Asterisks(width);
    return;
  }
  double m = 0;
  int e = 0;
  if (x != 0) {
    double ax = std::fabs(x);
    double lg = std::log10(ax);
    // Worked case: 12345.678 has lg = 4.09, so e = 5 and m = 0.1234568. 0.05 has lg = -1.3, so e =
    // -1 and m = 0.5.
    if (lg > 0) lg += 1;
    e = static_cast<int>(std::trunc(lg));
    // 10^e overflows near the largest Doubles: divide in two steps there.
    m = std::abs(e) <= 300 ? ax / std::pow(10.0, e) : ax / std::pow(10.0, e / 2) / std::pow(10.0, e - e / 2);
    // Exact powers of ten land here: 1 gives e = 0 and m = 1, which becomes 0.1 with e = 1.
    if (m >= 1) {
      m /= 10;
      e += 1;
    }
    // A mantissa that the printed decimals round up to 1 (99.9999999 with 5
    // decimals) is written one decade up, so that it stays below 1.
    if (m * std::pow(10.0, decimals) + 0.5 >= std::pow(10.0, decimals)) {
      m /= 10;
      e += 1;
    }
    if (x < 0) m = -m;
  }
  // A width of decimals + 2 holds "0." and the decimals; a negative mantissa comes out one
  // character longer, since Fixed never truncates.
  s = FormatRealText(decimals + 2, decimals, m);
  // Only non-negative exponents need a '+'; to_string already writes the '-' of negative ones.
  if (e >= 0) s += '+';
  s += std::to_string(e);
  PadLeftTo(s, width);
}

void FormatExponentKept(int width, int decimals, std::string& s, double x) {
  if (!std::isfinite(x) || x == 0) {
    FormatExponent(width, decimals, s, x);
    return;
  }
  // The shortest digits that give x back, as d.ddde+X: the mantissa 0.dddd and X + 1.
  char buf[64];
  // Without a precision, to_chars gives the shortest round-trip digits, for example
  // "8.4652525123e+00".
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  const std::string_view text(buf, ec == std::errc() ? static_cast<std::size_t>(end - buf) : 0);
  const std::size_t e = text.find('e');
  if (e == std::string_view::npos) {
    FormatExponent(width, decimals, s, x);
    return;
  }
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  // Parsing starts past the exponent's sign, which the next line applies; the + 1 then turns the
  // form d.ddd into 0.dddd.
  std::from_chars(text.data() + e + 2, text.data() + text.size(), exponent);
  if (text[e + 1] == '-') exponent = -exponent;
  exponent += 1;
  decimals = std::clamp(decimals, 0, MaxDecimals);
  // Worked case: 5 gives "5e+00", so digits "5" pads to "50000" with 5 decimals and the result is
  // "0.50000+1".
  if (static_cast<int>(digits.size()) < decimals)
    digits.append(static_cast<std::size_t>(decimals) - digits.size(), '0');
  s = std::string(x < 0 ? "-" : "") + "0." + digits + (exponent >= 0 ? "+" : "") + std::to_string(exponent);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
}

std::string ShortestRealText(double x) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

void FormatRealAuto(int width, std::string& s, double x) {
  if (!std::isfinite(x)) {
    // FormatExponent turns a non-finite x into 12 asterisks here.
    FormatExponent(12, 7, s, x);
  } else if (std::fabs(x) > std::pow(10.0, width - 3)) {
    // A person reads it: the exponent after an "E", as many digits as it has.
    s = FormatRealE(7, x);
  } else if (x == 0) {
    s = "0";
  } else {
    // L counts the sign too: 3.14159 with width 8 gives L = 1 and 6 decimals, "3.141590"; -2.5
    // gives L = 2 and "-2.50000".
    int L = static_cast<int>(std::to_string(Round64(x)).size());
    int w = std::max(width, L);
    if (x == std::trunc(x))
      s = FormatRealText(w, 0, x);
    else
      s = FormatRealText(w, std::max(0, width - 1 - L), x);
  }
  RemoveBlanks(s);
}

void StrToRealCode(std::string_view text, double& x, int& ok) {
  x = 0;
  ok = 1;
  // A leading asterisk marks the overflow text that the formatters write.
  if (!text.empty() && text[0] == '*') {
    ok = 0;
    return;
  }
  // The number is rebuilt in the C form and converted once, so that every
  // decimal text reads as the nearest Double.
  std::string mantissa, fraction, exponent;
  bool negative = false, expNegative = false, expStarted = false;
  enum { IntegerPart, Fraction, Exponent } state = IntegerPart;
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ') continue;
    bool digit = c >= '0' && c <= '9';
    bool expMark = c == 'e' || c == 'E' || c == 'd' || c == 'D';
    bool sign = c == '+' || c == '-';
    switch (state) {
      case IntegerPart:
      case Fraction:
        if (digit) {
          (state == IntegerPart ? mantissa : fraction) += c;
        } else if (state == IntegerPart && (c == '.' || c == ',')) {
          state = Fraction;
        } else if (expMark || sign) {
          state = Exponent;
          expStarted = true;
          expNegative = c == '-';
        } else {
          // Reading goes on past the bad character: "1.2x3" gives 1.23 with ok = 0, and a second
          // decimal point ends up here too.
          ok = 0;
        }
        break;
      case Exponent:
        if (digit)
          exponent += c;
        else if (sign)
          expNegative = c == '-';
        else if (!expMark)
          ok = 0;
        break;
    }
  }
  std::string number = mantissa.empty() ? "0" : mantissa;
  if (!fraction.empty()) number += "." + fraction;
  // An exponent mark with no digits adds nothing: "1.5e" reads as 1.5 with ok = 1.
  if (expStarted && !exponent.empty()) {
    // Leading zeros of the exponent do not count; a huge exponent still gives
    // infinity or 0 below.
    size_t nz = exponent.find_first_not_of('0');
    std::string digits = nz == std::string::npos ? "0" : exponent.substr(nz);
    // Seven or more significant exponent digits cap at 999999, which still takes from_chars out of
    // range.
    if (digits.size() > 6) digits = "999999";
    number += std::string(expNegative ? "e-" : "e") + digits;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  (void)end;
  // Too small a number is 0; too large is an error, like infinity.
  if (ec == std::errc::result_out_of_range) value = expNegative ? 0.0 : HUGE_VAL;
  if (!std::isfinite(value)) {
    ok = 0;
    x = 0;
    return;
  }
  // The sign was kept out of the rebuilt text and is applied to the magnitude here.
  x = negative ? -value : value;
}

bool StrToRealLoose(std::string_view text, double& x) {
  // Empty text, or one blank, gives 0 without parsing.
  if (text.empty() || text == " ") {
    x = 0;
    return true;
  }
  std::string s(text);
  RemoveBlanks(s);
  std::replace(s.begin(), s.end(), ',', '.');
  int ok = 1;
  StrToRealCode(s, x, ok);
  if (ok == 0) {
    // Only ever lowered, so a bad field stays visible until the caller resets DialogResult.
    DialogResult = 0;
    x = 1.001;
    return false;
  }
  return true;
}
