#pragma once
// Text lines and the reading convention of every input file: "*" starts a
// comment, "/" ends a list, commas and tabs count as blanks, a trailing
// carriage return (Windows line ends) is dropped.
#include <array>
#include <functional>
#include <istream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

constexpr int NumBufSize = 16384;
// The shared number buffer of the text readers, NumBuf[1..16384].
extern std::array<double, NumBufSize + 1> NumBuf;
// Marks an entry for removal in SortNumBuf.
constexpr double MissingValue = -0.123456789012;

// Next line of f without its line end; tabs become blanks. False at end of file.
bool ReadTextLine(std::istream& f, std::string& line);
// Next line of f whose first character is not "*", cut to 255 characters.
// False at end of file.
bool NextNonCommentLine(std::istream& f, std::string& line);
// The same into FmtStr; at end of file FmtStr = " ". Returns FmtStr.
const std::string& ReadNonCommentLine(std::istream& f);

// Splits text into numbers, NumBuf[1..n]; a word that is no number gives 0.
// Stops at the buffer's capacity.
void ParseRealList(int& n, std::string_view text);
// Reads numbers from the data lines of f into a[first..max] (stopping at the
// end of `a` too); n := the number stored. Empty lines and lines starting with
// "*" are skipped, a line starting with "/" ends the list, text after "*" on a
// data line is ignored.
void ReadRealsFromText(std::istream& f, int first, int max, std::span<double> a, int& n);

// mode -1: NumBuf[1..n] sorted descending; 1: ascending; 0: every entry equal
// to its successor is dropped (in a sorted buffer, the duplicates).
void SortNumBuf(int& n, int mode);
// Keeps, in order, the entries >= 0 (mode -1), non-zero (0) or <= 0 (1).
void FilterNumBufBySign(int& n, int mode);

// ---- Strings ----
// Blanks removed, only the letters A..Z kept (the keyword of a command line).
void ExtractCapitals(std::string_view text, std::string& key);
// 1-based position of the last occurrence of sub in s; 0 when none.
int LastPos(std::string_view sub, std::string_view s);
void TrimLeadingBlanks(std::string& s);
void DeleteBlanks(std::string& s);
// Blanks and tabs at both ends dropped: a file name keeps the blanks inside it.
void TrimBlanks(std::string& s);
bool IsBlankStr(std::string_view s);
// Case-insensitive comparison of ASCII letters.
bool SameText(std::string_view a, std::string_view b);
// The text cut into lines no wider than `width` as `measure` finds them, each
// ending where possible after a path separator or a blank, so that a long
// folder name can be read whole on a narrow form. Nothing is dropped: the lines
// joined give the text back. A single character wider than `width` stands alone.
std::vector<std::string> BreakIntoLines(std::string_view text, int width,
                                        const std::function<int(std::string_view)>& measure);
