#pragma once
// Numbers as text: the fixed-width formatters that write every report and file
// line, and the one number grammar that reads every file and dialog field.
#include <string>
#include <string_view>

// Result of the last formatter call (and of ReadNonCommentLine). Append it to
// the line at once: the next call overwrites it.
extern std::string FmtStr;

// Rounds to the nearest integer, halves to even (2.5 -> 2, 3.5 -> 4). Values
// beyond the int range clamp to it; NaN gives 0.
int Round(double x);
long long Round64(double x);

// x in `width` characters with `decimals` decimals, right-aligned. A number
// that does not fit prints as asterisks over the width (at most 23 of them).
// Leaves the text in FmtStr and returns a copy, so that several results can be
// joined in one expression.
std::string FormatReal(int width, int decimals, double x);
// Decimal text right-aligned in `width`; `width` asterisks when it is longer.
std::string FormatInt(long long i, int width);
// FormatReal(25, decimals, x) with every blank removed.
std::string FormatRealTrim(int decimals, double x);
// The same into a caller's string; FmtStr is left alone.
void FormatRealTo(int width, int decimals, std::string& s, double x);
void FormatRealTrimTo(int decimals, std::string& s, double x);
// Mantissa 0.1 <= m < 1 followed directly by the signed exponent, without a
// letter: 12345.678 with 7 decimals is "0.1234568+5". Left-padded to `width`.
void FormatExponent(int width, int decimals, std::string& s, double x);
// The same form with at least `decimals` decimals and as many more as x needs to read
// back as the same Double (at most 17): 5 with 5 decimals is still "0.50000+1", and
// 8.4652525123 is "0.84652525123+1". Left-padded to `width`, longer when it must be.
void FormatExponentKept(int width, int decimals, std::string& s, double x);
// The shortest decimal text that reads back as x (1234.5, 0.3333333333333333, 1e+20).
std::string ShortestRealText(double x);
// x with at most `digits` significant digits in the form a person reads at once:
// one digit before the point and the exponent after an "E", trailing zeros
// dropped: 1E15, -1E15, 1E-5, 1.234567E5. Reads back through the number grammar.
std::string FormatRealE(int digits, double x);
// x with at most `digits` significant digits, plainly where that is short (0.01,
// 1000000, 3.5) and else with an "E" for its exponent (1E-5, 1.234568E7); trailing
// zeros dropped. For report lines a person reads; reads back through the grammar.
std::string FormatRealShort(int digits, double x);
// Decimals that show an error with two significant digits, never fewer than
// `decimals` and never more than `maxDecimals` (0.00034 needs 5, 0.0034 needs 4).
// A zero or not finite error keeps `decimals`.
int DecimalsForError(int decimals, double error, int maxDecimals = 10);
// value + " +- " + error in fixed widths with `decimals` decimals, or with as
// many more as the error needs; each field widens by the decimals added.
std::string FormatValueAndError(int valueWidth, int errorWidth, int decimals, double value, double error);
// The shortest sensible text of x for about `width` characters, no blanks.
void FormatRealAuto(int width, std::string& s, double x);
// Removes every blank of s, then prepends blanks up to `width`.
void PadLeftTo(std::string& s, int width);

// The number grammar of all files and dialogs. ok = 0 after a bad character
// (parsing goes on past it) and for a number that is not finite; then x is
// what was read, or 0 when it was not finite.
void StrToRealCode(std::string_view text, double& x, int& ok);
// Dialog input: blanks ignored, comma as decimal point, empty text gives 0.
// A bad number gives x = 1.001 and DialogResult = 0; DialogResult is never
// raised, so one test after reading all fields sees any bad one. Returns
// false for a bad number.
bool StrToRealLoose(std::string_view text, double& x);
