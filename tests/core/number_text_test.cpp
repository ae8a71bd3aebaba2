#include "core/number_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <string>

#include "core/exchange.h"

namespace {

struct RealCase {
  int width, decimals;
  double x;
  const char* text;
};

TEST(FormatReal, FixedWidthOrAsterisks) {
  const RealCase cases[] = {
      {8, 3, 12345.6, "********"},
      {8, 3, 9999.9, "9999.900"},
      {8, 3, -999.9, "-999.900"},
      // ln 10 taken as 2.302585 makes log10(1000) a hair above 3: no room.
      {8, 3, -1000.0, "********"},
      {8, 3, 10000.0, "********"},
      {8, 3, 0.0, "   0.000"},
      {8, 3, 1.23456, "   1.235"},
      {8, 3, -0.5, "  -0.500"},
      {6, 0, 2.5, "     2"},
      {6, 0, 3.5, "     4"},
      {30, 2, 1e40, "***********************"},  // 23, not 30
      {3, 1, 1e-7, "0.0"},                      // small numbers always fit, even wider than asked
      {5, 2, std::nan(""), "*****"},
      {5, 2, INFINITY, "*****"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatReal(c.width, c.decimals, c.x), c.text) << c.width << ":" << c.decimals << " of " << c.x;
    EXPECT_EQ(FmtStr, c.text);
    std::string s;
    FormatRealTo(c.width, c.decimals, s, c.x);
    EXPECT_EQ(s, c.text);
  }
}

TEST(FormatReal, DecimalPointIgnoresTheLocale) {
  // The window toolkit sets the user's locale; files must keep the point.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale installed";
  EXPECT_EQ(FormatReal(8, 3, 1.5), "   1.500");
  double x = 0;
  int ok = 0;
  StrToRealCode("2.25", x, ok);
  EXPECT_EQ(x, 2.25);
  std::setlocale(LC_NUMERIC, "C");
}

TEST(FormatReal, TrimAndPad) {
  EXPECT_EQ(FormatRealTrim(2, -12.345), "-12.35");  // nearest of the stored binary value
  EXPECT_EQ(FormatRealTrim(0, 1e30), "***********************");
  std::string s = " 1 2 ";
  PadLeftTo(s, 5);
  EXPECT_EQ(s, "   12");
  s = "123456";
  PadLeftTo(s, 3);
  EXPECT_EQ(s, "123456");
}

TEST(FormatInt, RightAlignedOrAsterisks) {
  EXPECT_EQ(FormatInt(123456, 4), "****");
  EXPECT_EQ(FormatInt(42, 5), "   42");
  EXPECT_EQ(FormatInt(-42, 3), "-42");
  EXPECT_EQ(FormatInt(-42, 2), "**");
  EXPECT_EQ(FormatInt(0, 0), "");  // "0" is longer than no width at all
}

TEST(FormatExponent, LetterlessMantissaAndExponent) {
  struct {
    int width, decimals;
    double x;
    const char* text;
  } cases[] = {
      {0, 7, 12345.678, "0.1234568+5"},
      {12, 7, 12345.678, " 0.1234568+5"},
      {0, 5, 5.0, "0.50000+1"},
      {0, 5, 1.0, "0.10000+1"},
      {0, 5, 10.0, "0.10000+2"},
      {0, 5, 0.15, "0.15000+0"},
      {0, 5, 0.05, "0.50000-1"},
      {0, 5, 0.001, "0.10000-2"},
      {0, 3, -250.0, "-0.250+3"},
      {0, 3, 0.0, "0.000+0"},
      {0, 3, 1.5e308, "0.150+309"},  // 10^309 itself is no Double
      // Mantissas that the decimals round up to 1 go one decade up.
      {0, 5, -99.99999999, "-0.10000+3"},
      {0, 5, 0.00099999999, "0.10000-2"},
      {0, 5, 999999.999, "0.10000+7"},
      {0, 5, 0.999994, "0.99999+0"},
  };
  for (const auto& c : cases) {
    std::string s;
    FormatExponent(c.width, c.decimals, s, c.x);
    EXPECT_EQ(s, c.text) << c.x;
    // The number grammar reads the form back.
    double back = -1;
    int ok = 0;
    StrToRealCode(s, back, ok);
    EXPECT_EQ(ok, 1) << s;
    EXPECT_NEAR(back, c.x, std::fabs(c.x) * 1e-3) << s;
  }
}

TEST(FormatRealAuto, ShortestSensibleText) {
  struct {
    int width;
    double x;
    const char* text;
  } cases[] = {
      {8, 3.14159, "3.141590"},  // 8 - 1 - 1 decimals
      {8, -3.14159, "-3.14159"},  // the sign takes a decimal
      {8, 12.0, "12"},
      {8, 0.0, "0"},
      {8, 123.25, "123.2500"},
      {8, 1e6, "1E6"},  // beyond the width: with an E, as many digits as it has
      {5, 123456789.0, "1.234568E8"},
  };
  for (const auto& c : cases) {
    std::string s;
    FormatRealAuto(c.width, s, c.x);
    EXPECT_EQ(s, c.text) << c.x;
  }
}

TEST(FormatRealE, OneDigitBeforeThePointAndALetteredExponent) {
  struct {
    int digits;
    double x;
    const char* text;
  } cases[] = {
      {7, 1E15, "1E15"},         {7, -1E15, "-1E15"},       {7, 1E-5, "1E-5"},
      {7, 250000, "2.5E5"},      {7, 123456.78, "1.234568E5"}, {3, 0.0012345, "1.23E-3"},
      {7, 5, "5"},               {7, 0, "0"},               {7, -0.5, "-5E-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatRealE(c.digits, c.x), c.text) << c.x;
}

// Plain where that is short, an E for the exponent else: never a bare signed
// exponent (0.1000000-1) and never asterisks for a value that is a number.
TEST(FormatRealShort, PlainOrWithALetteredExponent) {
  struct {
    int digits;
    double x;
    const char* text;
  } cases[] = {
      {7, 0.01, "0.01"},      {7, 1000000, "1000000"},     {7, 1E7, "1E7"},   {7, 12345678, "1.234568E7"},
      {7, 1E-5, "1E-5"},      {7, -2.5E-7, "-2.5E-7"},     {7, 0, "0"},       {3, 0.0012345, "0.00123"},
      {7, 0.99, "0.99"},      {7, 1E300, "1E300"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatRealShort(c.digits, c.x), c.text) << c.x;
}

// An error shows two significant digits; the value gets the same decimals.
TEST(FormatValueAndError, TheErrorGetsTheDigitsItNeeds) {
  struct {
    int decimals;
    double error;
    int needed;
  } cases[] = {
      {4, 0.00034, 5}, {4, 0.0034, 4}, {4, 0.034, 4}, {4, 0.0001, 5}, {4, 0.001, 4},
      {4, 3.4e-7, 8},  {4, 1e-30, 10}, {4, 0, 4},     {2, 12.5, 2},   {0, 0.05, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(DecimalsForError(c.decimals, c.error), c.needed) << c.error;
  // A refined coordinate 0.18734(34): not "0.1873 +- 0.0003" but one decimal more,
  // each field one column wider.
  EXPECT_EQ(FormatValueAndError(15, 12, 4, 0.187343, 0.000342), "         0.18734 +-       0.00034");
  EXPECT_EQ(FormatValueAndError(15, 12, 4, 12.5, 0.25), "        12.5000 +-       0.2500");
  EXPECT_EQ(FormatValueAndError(10, 10, 5, 0.25, 0.0), "   0.25000 +-    0.00000");
}

TEST(Round, HalvesToEven) {
  const double in[] = {0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 2.4999, 2.5001, 7.0};
  const int out[] = {0, 2, 2, 0, -2, -2, 2, 3, 7};
  for (size_t i = 0; i < std::size(in); ++i) EXPECT_EQ(Round(in[i]), out[i]) << in[i];
  EXPECT_EQ(Round(1e300), INT_MAX);
  EXPECT_EQ(Round(-1e300), INT_MIN);
  EXPECT_EQ(Round(std::nan("")), 0);
  EXPECT_EQ(Round64(5e9 + 0.5), 5000000000LL);
}

TEST(StrToRealCode, Grammar) {
  struct {
    const char* text;
    double x;
    int ok;
  } cases[] = {
      {"", 0, 1},
      {" ", 0, 1},
      {"*12", 0, 0},
      {"12.5", 12.5, 1},
      {"  -12.5", -12.5, 1},
      {"+3", 3, 1},
      {"1 000", 1000, 1},  // blanks inside are ignored
      {"2.5D-3", 0.0025, 1},
      {"2.5e-3", 0.0025, 1},
      {"2.5E+3", 2500, 1},
      {"2.5-3", 0.0025, 1},  // a bare sign starts the exponent
      {"5+2", 500, 1},
      {"1,5", 1.5, 1},
      {".5", 0.5, 1},
      {"1e5e", 1e5, 1},  // E inside the exponent is ignored
      {"12a", 12, 0},    // a bad character is skipped, parsing goes on
      {"1.2.3", 1.23, 0},
      {"1e400", 0, 0},   // not finite
      {"-1e400", 0, 0},
      {"1e-400", 0, 1},  // too small is 0
      {"0.1", 0.1, 1},
  };
  for (const auto& c : cases) {
    double x = -7;
    int ok = -7;
    StrToRealCode(c.text, x, ok);
    EXPECT_EQ(x, c.x) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
}

TEST(StrToRealLoose, DialogFields) {
  struct {
    const char* text;
    double x;
    int result;  // DialogResult after reading, starting from 1
  } cases[] = {
      {"1,5", 1.5, 1},     {"abc", 1.001, 0},   {" ", 0, 1},         {"", 0, 1},
      {"2.5D-3", 0.0025, 1}, {"2.5e-3", 0.0025, 1}, {"2.5-3", 0.0025, 1}, {".5", 0.5, 1},
      {" 1 2 ", 12, 1},    {"1e400", 1.001, 0},
  };
  for (const auto& c : cases) {
    DialogResult = 1;
    double x = -7;
    StrToRealLoose(c.text, x);
    EXPECT_EQ(x, c.x) << c.text;
    EXPECT_EQ(DialogResult, c.result) << c.text;
  }
  DialogResult = 1;
}

TEST(StrToRealLoose, NeverRaisesDialogResult) {
  double x = 0;
  // A bad first field is not hidden by a good second one.
  DialogResult = 1;
  StrToRealLoose("x", x);
  StrToRealLoose("2", x);
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(x, 2);
  // Reading fields after Cancel keeps Cancel.
  DialogResult = 0;
  StrToRealLoose("3.5", x);
  EXPECT_EQ(DialogResult, 0);
  DialogResult = 1;
}

}  // namespace
