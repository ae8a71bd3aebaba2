/*
 * Checks the text-line helpers one by one. ReadRealsFromText reads numbers from a stream into an
 * array from a given index up to a maximum. ParseRealList splits one line into the shared NumBuf
 * from index 1 and reports the count, and SortNumBuf and FilterNumBufBySign rework the first n
 * entries of NumBuf in place. Buf and Fill read and set NumBuf from index 1, so each sort or
 * filter case refills it first. The string helpers and BreakIntoLines are checked against small
 * cases.
 */
#include "core/text_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <vector>

#include "core/number_text.h"

namespace {

// Copies NumBuf[1] to NumBuf[n]; index 0 is never looked at.
std::vector<double> Buf(int n) { return std::vector<double>(NumBuf.begin() + 1, NumBuf.begin() + 1 + n); }

// Writes the values into NumBuf from index 1 on; entries past the last value keep what earlier
// cases left.
void Fill(std::initializer_list<double> values) {
  int i = 0;
  for (double v : values) NumBuf[static_cast<size_t>(++i)] = v;
}

TEST(ReadRealsFromText, CommentsListEndAndSeparators) {
  std::istringstream f(
      "* a comment line\r\n"
      "1, 2 ,3 * note\r\n"
      "\r\n"
      "4\t.5,,-6e1\n"
      "/ end of the list\n"
      "7 8\n");
  std::array<double, 20> a{};
  int n = -1;
  ReadRealsFromText(f, 1, 19, a, n);
  // There are six values. The comment line and the blank line give none, "* note" cuts its line,
  // the double comma gives no empty value, -6e1 is −60, and "/" ends the list so 7 and 8 are never
  // read, leaving a[7] at 0.
  ASSERT_EQ(n, 6);
  EXPECT_EQ(std::vector<double>(a.begin() + 1, a.begin() + 7), (std::vector<double>{1, 2, 3, 4, 0.5, -60}));
  EXPECT_EQ(a[7], 0);
}

TEST(ReadRealsFromText, StopsAtMaxAndAtTheArray) {
  std::istringstream f("1 2 3 4 5\n6 7\n");
  std::array<double, 10> a{};
  int n = 0;
  // With start 2 and max 4 the values go to a[2] to a[4], and n is 3, the places from start to
  // max; a[1] and a[5] stay 0.
  ReadRealsFromText(f, 2, 4, a, n);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(a[1], 0);
  EXPECT_EQ(a[2], 1);
  EXPECT_EQ(a[4], 3);
  EXPECT_EQ(a[5], 0);

  std::istringstream g("1 2 3 4 5 6 7 8 9 10 11 12\n");
  std::array<double, 4> small{};
  // An array of four holds indices 1 to 3, so only three values are stored even though max is
  // 1000.
  ReadRealsFromText(g, 1, 1000, small, n);  // max beyond the array: the array wins
  EXPECT_EQ(n, 3);
  EXPECT_EQ(small[3], 3);
}

TEST(ParseRealList, WordsAndBadWords) {
  int n = -1;
  ParseRealList(n, "1, 2 ,3");
  EXPECT_EQ(Buf(n), (std::vector<double>{1, 2, 3}));
  // "x" gives 0 yet still takes a place, "1,5e1" splits at the comma into 1 and 50, and "/" here
  // is a word of value 0; a blank line gives count 0.
  ParseRealList(n, "  .5\tx 1,5e1 /");
  EXPECT_EQ(Buf(n), (std::vector<double>{0.5, 0, 1, 50, 0}));
  ParseRealList(n, "   ");
  EXPECT_EQ(n, 0);
}

TEST(ParseRealList, StopsAtTheBufferCapacity) {
  std::string text;
  for (int i = 0; i < NumBufSize + 10; ++i) text += "1 ";
  int n = 0;
  // Words past NumBufSize are never stored: ten extra words still give a count of NumBufSize.
  ParseRealList(n, text);
  EXPECT_EQ(n, NumBufSize);
}

TEST(ReadNonCommentLine, SkipsCommentsAndEndsWithABlank) {
  std::istringstream f("*x\n* y\n first\r\n\n" + std::string(300, 'a') + "b\n");
  // Comment lines are skipped and "\r" is dropped. An empty line comes back as "", a line of 300
  // a's comes back cut to 255 with the rest skipped, and past the end the call returns " ", the
  // text FmtStr then holds.
  EXPECT_EQ(ReadNonCommentLine(f), " first");
  EXPECT_EQ(ReadNonCommentLine(f), "");
  EXPECT_EQ(ReadNonCommentLine(f), std::string(255, 'a'));  // the rest of a long line is skipped
  EXPECT_EQ(ReadNonCommentLine(f), " ");
  EXPECT_EQ(FmtStr, " ");
}

TEST(ReadTextLine, LastLineWithoutLineEnd) {
  std::istringstream f("a\tb\r\nlast");
  std::string line;
  // ReadTextLine turns the tab into a blank and drops "\r\n"; the last line needs no line end, and
  // the call after it returns false.
  ASSERT_TRUE(ReadTextLine(f, line));
  EXPECT_EQ(line, "a b");
  ASSERT_TRUE(ReadTextLine(f, line));
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(ReadTextLine(f, line));
}

TEST(SortNumBuf, ThreeModes) {
  int n = 3;
  Fill({3, 1, 2});
  // Mode 1 sorts up and -1 down. Mode 0 removes repeats that stand next to each other and lowers
  // n, from 7 values to 4 here.
  SortNumBuf(n, 1);
  EXPECT_EQ(Buf(n), (std::vector<double>{1, 2, 3}));
  Fill({3, 1, 2});
  SortNumBuf(n, -1);
  EXPECT_EQ(Buf(n), (std::vector<double>{3, 2, 1}));
  n = 7;
  Fill({1, 1, 2, 3, 3, 3, 4});
  SortNumBuf(n, 0);
  EXPECT_EQ(Buf(n), (std::vector<double>{1, 2, 3, 4}));
  n = 4;  // unsorted: only neighbours count
  Fill({2, 1, 2, 2});
  SortNumBuf(n, 0);
  EXPECT_EQ(Buf(n), (std::vector<double>{2, 1, 2}));
  n = 3;
  // In an ascending sort a NaN ends up last.
  Fill({NAN, 2, 1});
  SortNumBuf(n, 1);
  EXPECT_EQ(NumBuf[1], 1);
  EXPECT_EQ(NumBuf[2], 2);
  EXPECT_TRUE(std::isnan(NumBuf[3]));
}

TEST(FilterNumBufBySign, KeepsInOrder) {
  const std::vector<double> expected[] = {{0, 2, 3}, {-1, 2, 3}, {-1, 0}};
  for (int mode = -1; mode <= 1; ++mode) {
    int n = 4;
    Fill({-1, 0, 2, 3});
    // Mode -1 drops the negative value, 0 drops the zero and 1 drops the positive ones, keeping
    // the rest in order; the expected table is indexed by mode + 1.
    FilterNumBufBySign(n, mode);
    EXPECT_EQ(Buf(n), expected[mode + 1]) << mode;
  }
}

TEST(Strings, Helpers) {
  std::string key;
  // Only the capital letters count: "Input Spectrum 2: abc" gives "IS". LastPos is 1-based, so the
  // last "ab" in "xabyab", at the fifth character, gives 5, and 0 means not found, also for an
  // empty pattern.
  ExtractCapitals("  Input Spectrum 2: abc", key);
  EXPECT_EQ(key, "IS");
  EXPECT_EQ(LastPos("ab", "xabyab"), 5);
  EXPECT_EQ(LastPos("q", "xab"), 0);
  EXPECT_EQ(LastPos("", "xab"), 0);
  std::string s = "   a b ";
  TrimLeadingBlanks(s);
  EXPECT_EQ(s, "a b ");
  DeleteBlanks(s);
  EXPECT_EQ(s, "ab");
  s = "    ";
  TrimLeadingBlanks(s);
  EXPECT_EQ(s, "");
  EXPECT_TRUE(IsBlankStr(""));
  EXPECT_TRUE(IsBlankStr("   "));
  EXPECT_FALSE(IsBlankStr("  x"));
  EXPECT_TRUE(SameText("Rivar.INI", "rivar.ini"));
  EXPECT_FALSE(SameText("rivar", "rivar2"));
}

TEST(BreakIntoLines, AfterSeparatorsWithinTheWidth) {
  // One unit per character, so that the widths can be counted by eye.
  const auto characters = [](std::string_view t) {
    // Counts a UTF-8 character by its lead byte, skipping continuation bytes of the form 10xxxxxx,
    // so each Cyrillic letter is one unit though it takes two bytes.
    return static_cast<int>(std::count_if(t.begin(), t.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  };
  struct Case {
    std::string Text;
    int Width;
    std::vector<std::string> Lines;
  };
  // "Enter name; " is twelve units and ends at a blank, so the first break falls there.
  // "Dir=/home/" breaks after its slash at 10 units, since "user/" would bring it to 15, past 12.
  const std::vector<Case> cases = {
      {"Dir=/a/b", 20, {"Dir=/a/b"}},
      {"Enter name; Dir=/home/user/data", 12, {"Enter name; ", "Dir=/home/", "user/data"}},
      {"C:\\work\\data", 8, {"C:\\work\\", "data"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},   // no place to break: cut where the width ends
      {"/дан/ные", 3, {"/да", "н/", "ные"}},        // never inside a character
      {"ab", 0, {"a", "b"}},                        // a character wider than the width stands alone
      {"", 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(BreakIntoLines(c.Text, c.Width, characters), c.Lines);
  }
}

}  // namespace
