// Counts text (type 3) and x-y text (type 4) spectrum files.
#include "support/spectrum_test_support.h"

#include <cmath>
#include <sstream>
#include <algorithm>
#include <array>
#include <cstring>

#include "core/text_lines.h"

using TextFiles = SpectrumFiles;

namespace {

// Splits at '\n' with getline, which drops each line end; a last line without '\n' still counts
// and a closing '\n' adds no empty entry, so two written lines give exactly two entries.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

// ---- Counts text ----

TEST_F(TextFiles, CountsTextSplitsAtBlanksCommasAndTabs) {
  // Each case is read from start channel 5, and values lists channels 5, 6, ... in order. The star
  // in the third case ends its line, so 99 is never read. In the fifth, "5-1" reads as 5 × 10^-1 =
  // 0.5 and "2.5D1" as 25, and the all-blank line adds nothing, so four values fill channels 5 to
  // 8.
  struct Case {
    const char* text;
    std::vector<double> values;
  } cases[] = {
      {"1,2 .5\n", {1, 2, 0.5}},
      {"1\t2\n", {1, 2}},
      {"* head line\n\n  10 20 * note 99\n30\n", {10, 20, 30}},
      {"1 2\r\n\r\n3\r\n", {1, 2, 3}},      // a blank line of a Windows file uses no channel
      {"4,5-1 2.5D1\n   \n6\n", {4, 0.5, 25, 6}},
  };
  for (const Case& c : cases) {
    // Every case rewrites the same file name, so the reader sees only this case's text.
    s->FileName = WriteText("c.txt", c.text);
    bool ok = false;
    s->ReadCountsText(5, ok);
    ASSERT_TRUE(ok) << c.text;
    EXPECT_FALSE(HaveErrorColumn);
    EXPECT_EQ(s->First, 5);
    // Last is the start plus the number of values less one: three values from channel 5 end at
    // channel 7.
    ASSERT_EQ(s->Last, 5 + static_cast<int>(c.values.size()) - 1) << c.text;
    for (std::size_t k = 0; k < c.values.size(); ++k) {
      int ch = 5 + static_cast<int>(k);
      EXPECT_DOUBLE_EQ(s->Counts[ch], c.values[k]) << c.text << " channel " << ch;
      // Without a variance file each error is the square root of its count; 0.5, for instance,
      // gives about 0.707.
      EXPECT_DOUBLE_EQ(s->Errors[ch], std::sqrt(c.values[k])) << c.text << " channel " << ch;
    }
  }
}

// A negative count gets error 0 rather than the square root of a negative number; the 0 in channel
// 2 gets 0 as well, being sqrt(0).
TEST_F(TextFiles, CountsTextNegativeCountHasErrorZero) {
  s->FileName = WriteText("c.txt", "-4 0\n");
  bool ok = false;
  s->ReadCountsText(1, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(s->Counts[1], -4.0);
  EXPECT_EQ(s->Errors[1], 0.0);
  EXPECT_EQ(s->Errors[2], 0.0);
}

// With VarianceMode 1 and a variance file named, the reader takes the errors from VarFileName and
// leaves the counts and the channel range alone, which is why Counts[1] and Last are preset and
// checked afterwards. The value 4 becomes 4, 2 and 0.5 in weight modes 0, 1 and 2, while 0 stays 0
// in every mode.
TEST_F(TextFiles, CountsTextVarianceByWeightMode) {
  struct Case {
    int weightMode;
    double e4, e0;  // error from the value 4 and from the value 0
  } cases[] = {{0, 4.0, 0.0}, {1, 2.0, 0.0}, {2, 0.5, 0.0}};
  for (const Case& c : cases) {
    s->VarFileName = WriteText("v.txt", "4 0\n");
    // FileName points at a file that is never written, and ok must still come back true.
    s->FileName = Path("not_read.txt");
    s->Counts[1] = 17;
    s->First = 1;
    s->Last = 30;
    VarianceMode = 1;
    WeightMode = c.weightMode;
    bool ok = false;
    s->ReadCountsText(1, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(s->Errors[1], c.e4) << c.weightMode;
    EXPECT_EQ(s->Errors[2], c.e0) << c.weightMode;
    EXPECT_EQ(s->Counts[1], 17.0);
    EXPECT_EQ(s->Last, 30);
  }
}

// Every refused case must leave the preset range 2..40 and Counts[3] as they were: a file with
// only a comment, an empty file, and start channels 0, -5 and 16385, which lie outside channels 1
// to 16384.
TEST_F(TextFiles, CountsTextWithoutValuesOrWithBadStartChangesNothing) {
  s->Counts[3] = 8;
  s->First = 2;
  s->Last = 40;
  struct Case {
    const char* text;
    int start;
  } cases[] = {{"* only a comment\n\n", 3}, {"", 3}, {"1 2 3\n", 0}, {"1 2 3\n", -5}, {"1 2 3\n", 16385}};
  for (const Case& c : cases) {
    s->FileName = WriteText("c.txt", c.text);
    // ok starts true so that the reader is seen to clear it.
    bool ok = true;
    s->ReadCountsText(c.start, ok);
    EXPECT_FALSE(ok) << c.start;
    EXPECT_EQ(s->First, 2);
    EXPECT_EQ(s->Last, 40);
    EXPECT_EQ(s->Counts[3], 8.0);
  }
}

// Twenty values from channel 16380 fill only 16380 to 16384, five values. The other 15 on the
// first line and the 2 of "8 9" make 17 left out. The comment line adds none, and "10 11" after
// "/" is not counted.
TEST_F(TextFiles, CountsTextStopsAtTheLastChannel) {
  std::string text;
  for (int k = 0; k < 20; ++k) text += "7 ";
  s->FileName = WriteText("c.txt", text + "\n* a comment\n8 9\n/\n10 11\n");
  bool ok = false;
  s->ReadCountsText(16380, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(s->First, 16380);
  EXPECT_EQ(s->Last, 16384);
  EXPECT_EQ(s->Counts[16384], 7.0);
  // 5 of the 20 values fit; 15 and the 2 of the next line do not (the list ends at "/").
  EXPECT_EQ(messages.texts, std::vector<std::string>{s->FileName + ": 5 points read, 17 points left out" + LineBreak +
                                                     "(the program holds 16384 channels)"});
}

// The measured pattern of the issue had 49,493 points: the first 16,384 are read and
// the rest counted, one point a line whatever its columns.
TEST_F(TextFiles, XYTextLongerThanTheChannelsSaysWhatItLeftOut) {
  // The comment line, the closing blank line and the closing comment are not points, so 49,493 −
  // 16,384 gives exactly the 33,109 of the message.
  std::string text = "* 2theta  counts  error\n";
  for (int k = 1; k <= 49493; ++k) text += std::to_string(k * 0.003) + " " + std::to_string(100 + k % 9) + " 10\n";
  text += "\n* the end\n";
  s->FileName = WriteText("long.xye", text);
  bool ok = false;
  s->ReadXYText(1, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(s->Last, 16384);
  // From start 1, line k goes to channel k, so channel 16384 holds x = 16384 × 0.003 = 49.152;
  // std::to_string writes six decimals, enough for this x.
  EXPECT_NEAR(s->X[16384], 16384 * 0.003, 1e-9);
  EXPECT_EQ(messages.texts, std::vector<std::string>{s->FileName + ": 16384 points read, 33109 points left out" +
                                                     LineBreak + "(the program holds 16384 channels)"});
}

TEST_F(TextFiles, TextReadersReportAMissingFile) {
  // A directory too: every spectrum starts with the start directory as its name.
  for (const std::string& name : {Path("none.txt"), dir_.string()}) {
    s->FileName = name;
    // Messages are cleared for each name so that the two counted below are the two readers'
    // messages for this name alone.
    messages.texts.clear();
    bool ok = true;
    s->ReadCountsText(1, ok);
    EXPECT_FALSE(ok);
    ok = true;
    s->ReadXYText(1, ok);
    EXPECT_FALSE(ok);
    // Both readers give this same text, with LineBreak between its two halves.
    std::string expected = name + ": opening failure; " + LineBreak + "file may be Read_Only";
    ASSERT_EQ(messages.texts.size(), 2u);
    EXPECT_EQ(messages.texts[0], expected);
    EXPECT_EQ(messages.texts[1], expected);
  }
}

// Each value is written as "1234 ", five characters. Fourteen take 70 characters and a fifteenth
// would make 75, past 72, so 20 values give a line of 14 and one of 6, each ending in its blank.
TEST_F(TextFiles, CountsTextWriterFillsLinesOf72Characters) {
  for (int ch = 1; ch <= 20; ++ch) s->Counts[ch] = 1234;
  s->WriteCountsText(1, 20, Path("c.txt"), 0, false);
  ASSERT_TRUE(IoOK);
  std::vector<std::string> lines = Lines(ReadAll(Path("c.txt")));
  ASSERT_EQ(lines.size(), 2u);
  std::string fourteen, six;
  for (int k = 0; k < 14; ++k) fourteen += "1234 ";
  for (int k = 0; k < 6; ++k) six += "1234 ";
  EXPECT_EQ(lines[0], fourteen);
  EXPECT_EQ(lines[1], six);
}

// The decimals argument sets the digits after the point. In the exponent form 12345.678 becomes
// 0.1234568 × 10^5, written "0.1234568+5" with no E and right-aligned in 14 characters. Each value
// is followed by one blank and the file by '\n'.
TEST_F(TextFiles, CountsTextWriterForms) {
  struct Case {
    double value;
    int decimals;
    bool exp;
    std::string text;
  } cases[] = {
      {12.5, 2, false, "12.50 "},
      {-0.25, 3, false, "-0.250 "},
      {12345.678, 7, true, "   0.1234568+5 "},  // padded to 14
      {1.0e30, 0, false, "0.1000000+31 "},  // too wide for the fixed form: the exponent form
  };
  for (const Case& c : cases) {
    s->Counts[1] = c.value;
    s->WriteCountsText(1, 1, Path("f.txt"), c.decimals, c.exp);
    ASSERT_TRUE(IoOK);
    EXPECT_EQ(ReadAll(Path("f.txt")), c.text + "\n") << c.value;
  }
}

// In variance mode this writer puts out the squared error, 3 × 3 = 9, with the one decimal asked
// for.
TEST_F(TextFiles, CountsTextWriterWritesVariancesInVarianceMode) {
  s->Counts[1] = 100;
  s->Errors[1] = 3;
  VarianceMode = 1;
  s->WriteCountsText(1, 1, Path("v.txt"), 1, false);
  EXPECT_EQ(ReadAll(Path("v.txt")), "9.0 \n");
}

// ---- x-y text ----

TEST_F(TextFiles, XYTextTwoColumnsGivePoissonErrors) {
  // The comment line and the blank line take no channel, so three points fill channels 4 to 6, and
  // commas and tabs separate like blanks. With two columns the expected errors are sqrt(|y| + 1):
  // 100 gives sqrt(101), -3 gives 2 and 0 gives 1.
  s->FileName = WriteText("xy.txt", "* x y\n1.5 100\n2.5,-3\n\n3.5\t0\n");
  bool ok = false;
  s->ReadXYText(4, ok);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(HaveErrorColumn);
  EXPECT_EQ(s->First, 4);
  EXPECT_EQ(s->Last, 6);
  EXPECT_EQ(s->X[4], 1.5);
  EXPECT_EQ(s->Counts[5], -3.0);
  EXPECT_DOUBLE_EQ(s->Errors[4], std::sqrt(101.0));
  EXPECT_DOUBLE_EQ(s->Errors[5], 2.0);
  EXPECT_DOUBLE_EQ(s->Errors[6], 1.0);
}

// A third column sets HaveErrorColumn and passes through the weight mode: 4 gives 4, 2 and 0.5 in
// modes 0, 1 and 2; 0 stays 0; -9 stays -9 in mode 0, becomes 3 in mode 1 and 0 in mode 2.
TEST_F(TextFiles, XYTextThirdColumnByWeightMode) {
  struct Case {
    int weightMode;
    double e4, e0, eMinus9;
  } cases[] = {{0, 4, 0, -9}, {1, 2, 0, 3}, {2, 0.5, 0, 0}};
  for (const Case& c : cases) {
    s->FileName = WriteText("xy.txt", "1 10 4\n2 10 0\n3 10 -9\n");
    WeightMode = c.weightMode;
    bool ok = false;
    s->ReadXYText(1, ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(HaveErrorColumn);
    EXPECT_EQ(s->Errors[1], c.e4) << c.weightMode;
    EXPECT_EQ(s->Errors[2], c.e0) << c.weightMode;
    EXPECT_EQ(s->Errors[3], c.eMinus9) << c.weightMode;
  }
}

// A first line with one number ("5") or four ("1 2 3 4") refuses the file with a single warning,
// and Last keeps its preset 99.
TEST_F(TextFiles, XYTextFirstLineMustHoldTwoOrThreeNumbers) {
  for (const char* text : {"5\n1 2\n", "1 2 3 4\n1 2\n"}) {
    s->FileName = WriteText("xy.txt", text);
    s->Last = 99;
    messages.texts.clear();
    bool ok = true;
    s->ReadXYText(1, ok);
    EXPECT_FALSE(ok) << text;
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], "Warning, no channel-counts spectrum");
    EXPECT_EQ(s->Last, 99);
  }
}

// Channel 2 is preset so that the lone "7" can be seen to use up channel 2 without writing to it.
// The blank Windows line takes no channel, and "3 30 1 8" gives x 3, count 30 and error 1 with the
// fourth number dropped, so Last is 3.
TEST_F(TextFiles, XYTextLineWithOneNumberUsesUpItsChannel) {
  s->Counts[2] = 55;
  s->Errors[2] = 5;
  s->X[2] = 0.25;
  s->FileName = WriteText("xy.txt", "1 10\r\n\r\n7\r\n3 30 1 8\r\n");
  bool ok = false;
  s->ReadXYText(1, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(s->Last, 3);
  EXPECT_EQ(s->Counts[2], 55.0);
  EXPECT_EQ(s->Errors[2], 5.0);
  EXPECT_EQ(s->X[2], 0.25);
  EXPECT_EQ(s->Counts[3], 30.0);
  EXPECT_EQ(s->Errors[3], 1.0);
}

// With StartChannelOne false the first x, rounded, is the start channel. 16382.4 gives 16382, so
// channels 16382 to 16384 take three points and the last two are left out.
TEST_F(TextFiles, XYTextStartsAtRoundedXWhenAsked) {
  StartChannelOne = false;
  s->FileName = WriteText("xy.txt", "16382.4 1\n16383 2\n16384 3\n16385 4\n16386 5\n");
  bool ok = false;
  s->ReadXYText(1, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(s->First, 16382);
  EXPECT_EQ(s->Last, 16384);  // reading stops at the last channel
  EXPECT_EQ(s->Counts[16384], 3.0);
  EXPECT_TRUE(messages.Saw(s->FileName + ": 3 points read, 2 points left out" + LineBreak +
                           "(the program holds 16384 channels)"));

  // Rounded, the first x values 0, -3, 20000 and 1e300 all lie outside channels 1 to 16384; each
  // file is refused, and First keeps the 1 set just before.
  for (const char* text : {"0.4 1\n", "-3 1\n", "20000 1\n", "1e300 1\n"}) {
    s->FileName = WriteText("xy.txt", text);
    s->First = 1;
    ok = true;
    s->ReadXYText(1, ok);
    EXPECT_FALSE(ok) << text;
    EXPECT_EQ(s->First, 1) << text;
  }

  // The caller's start channel is refused outside the channels just as well.
  StartChannelOne = true;
  s->FileName = WriteText("xy.txt", "1 2\n");
  for (int start : {0, -4, 16385}) {
    ok = true;
    s->ReadXYText(start, ok);
    EXPECT_FALSE(ok) << start;
    EXPECT_EQ(s->First, 1) << start;
  }
}

// XStep is the x span over the channel span: (2.2 − 2.0) / 2 = 0.1, whose inverse 10 is
// ChannelsPerX. Descending x gives (10 − 30) / 2 = −10 and −0.1. With no span XStep is 0 and
// ChannelsPerX is 1 rather than the result of a division by zero.
TEST_F(TextFiles, XYTextSetsTheXScale) {
  struct Case {
    const char* text;
    double xFirst, xLast, xStep, channelsPerX;
  } cases[] = {
      {"2.0 1\n2.1 1\n2.2 1\n", 2.0, 2.2, 0.1, 10.0},   // finely spaced x
      {"30 1\n20 1\n10 1\n", 30, 10, -10, -0.1},       // descending x keeps its sign
      {"5 1\n5 1\n", 5, 5, 0, 1.0},                     // no x span: guarded
  };
  for (const Case& c : cases) {
    s->FileName = WriteText("xy.txt", c.text);
    bool ok = false;
    s->ReadXYText(1, ok);
    ASSERT_TRUE(ok);
    EXPECT_DOUBLE_EQ(s->XFirst, c.xFirst) << c.text;
    EXPECT_DOUBLE_EQ(s->XLast, c.xLast) << c.text;
    EXPECT_NEAR(s->XStep, c.xStep, 1e-12) << c.text;
    // In the first case ChannelOffset = 3 − 10 × 2.2 = −19, and −19 + 10 × 2.0 = 1 = First, so the
    // map holds at both ends.
    EXPECT_NEAR(s->ChannelsPerX, c.channelsPerX, 1e-9) << c.text;
    // channel = ChannelOffset + ChannelsPerX * X holds at both ends
    EXPECT_NEAR(s->ChannelOffset + s->ChannelsPerX * s->XLast, s->Last, 1e-9) << c.text;
    // With no x span only the last end can hold: offset = 2 − 1 × 5 = −3 maps x 5 to channel 2,
    // not to First 1.
    if (c.xFirst != c.xLast) {
      EXPECT_NEAR(s->ChannelOffset + s->ChannelsPerX * s->XFirst, s->First, 1e-9) << c.text;
    }
  }
}

// The first column is the channel number and the others are the count and the error. Each is
// right-aligned in 8 characters, with a blank before every column after the first: "       7", "
// 12.50", "     3.25". With the last argument true, x takes the channel's place with four
// decimals, "  1.5000".
TEST_F(TextFiles, XYTextWriterColumns) {
  s->Counts[7] = 12.5;
  s->Errors[7] = 3.25;
  s->X[7] = 1.5;
  s->MaxCount = 99;  // width Round(ln(100) / 2.3 + 3) + 2 + 1 = 8
  s->WriteXYText(7, 7, Path("xy.txt"), 2, false, false);
  ASSERT_TRUE(IoOK);
  EXPECT_EQ(ReadAll(Path("xy.txt")), "       7    12.50     3.25\n");
  s->WriteXYText(7, 7, Path("xy.txt"), 2, false, true);
  EXPECT_EQ(ReadAll(Path("xy.txt")), "  1.5000    12.50     3.25\n");
  // The exponent form: each value in min(23, 3 + 7) characters.
  s->WriteXYText(7, 7, Path("xy.txt"), 3, true, false);
  // Channel 7 becomes 0.700+1, 12.5 becomes 0.125+2 and 3.25 becomes 0.325+1, each right-aligned
  // in 10 characters.
  EXPECT_EQ(ReadAll(Path("xy.txt")), "   0.700+1    0.125+2    0.325+1\n");
}

// For a count of nine digits the output must hold no '*', and x, count and error must read back
// exactly through ReadXYText with its third column.
TEST_F(TextFiles, XYTextWriterWidensRatherThanPrintAsterisks) {
  s->MaxCount = 1;  // a stale maximum gives a narrow column
  s->Counts[1] = 123456789.0;
  s->Errors[1] = 11111.1;
  s->X[1] = 123456.0;
  s->WriteXYText(1, 1, Path("xy.txt"), 1, false, true);
  ASSERT_TRUE(IoOK);
  std::string text = ReadAll(Path("xy.txt"));
  EXPECT_EQ(text.find('*'), std::string::npos) << text;
  bool ok = false;
  s->FileName = Path("xy.txt");
  s->ReadXYText(1, ok);
  ASSERT_TRUE(ok);
  EXPECT_DOUBLE_EQ(s->X[1], 123456.0);
  EXPECT_DOUBLE_EQ(s->Counts[1], 123456789.0);
  EXPECT_DOUBLE_EQ(s->Errors[1], 11111.1);
}

// Unlike the counts writer, VarianceMode leaves the error column as the error: 3 is written, not
// 9. With 0 decimals and MaxCount 4 the columns are 8, 5 and 5 characters wide.
TEST_F(TextFiles, XYTextWriterErrorColumnIsAlwaysSigma) {
  s->Counts[1] = 4;
  s->Errors[1] = 3;
  s->MaxCount = 4;
  VarianceMode = 1;
  s->WriteXYText(1, 1, Path("xy.txt"), 0, false, false);
  EXPECT_EQ(ReadAll(Path("xy.txt")), "       1    4    3\n");
}

// The directory does not exist, so both writers fail, each clears IoOK and each gives one message.
TEST_F(TextFiles, TextWriterFailureMessage) {
  std::string name = Path("no_such_dir/out.txt");
  s->WriteCountsText(1, 5, name, 0, false);
  EXPECT_FALSE(IoOK);
  s->WriteXYText(1, 5, name, 0, false, false);
  EXPECT_FALSE(IoOK);
  ASSERT_EQ(messages.texts.size(), 2u);
  EXPECT_EQ(messages.texts[0], "Can not write to " + name);
  EXPECT_EQ(messages.texts[1], "Can not write to " + name);
}

TEST_F(TextFiles, RoundTripsKeepChannelsCountsAndErrors) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> count(-500.0, 90000.0);
  std::uniform_real_distribution<double> error(0.0, 300.0);
  const int first = 20, last = 2500;
  for (int ch = first; ch <= last; ++ch) {
    s->Counts[ch] = count(gen);
    s->Errors[ch] = error(gen);
    s->X[ch] = 0.5 + ch * 0.01;
  }
  s->First = first;
  s->Last = last;
  s->FindMinMax();

  // Type 3, three decimals.
  s->WriteCountsText(first, last, Path("c.txt"), 3, false);
  ASSERT_TRUE(IoOK);
  // The values are read into a second spectrum built on the counts file, so nothing read back can
  // come from the arrays that were written.
  auto back = std::make_unique<TSpectrum>(Path("c.txt"));
  bool ok = false;
  back->ReadCountsText(first, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(back->First, first);
  EXPECT_EQ(back->Last, last);
  for (int ch = first; ch <= last; ++ch) ASSERT_NEAR(back->Counts[ch], s->Counts[ch], 0.0005) << ch;

  // Type 3 in the exponent form keeps seven digits.
  s->WriteCountsText(first, last, Path("e.txt"), 7, true);
  ASSERT_TRUE(IoOK);
  back->FileName = Path("e.txt");
  back->ReadCountsText(first, ok);
  ASSERT_TRUE(ok);
  for (int ch = first; ch <= last; ++ch)
    ASSERT_NEAR(back->Counts[ch], s->Counts[ch], std::fabs(s->Counts[ch]) * 1e-6) << ch;

  // Type 4 with x as x, two decimals, read back with the error column.
  s->WriteXYText(first, last, Path("xy.txt"), 2, false, true);
  ASSERT_TRUE(IoOK);
  back->FileName = Path("xy.txt");
  // The xy reader starts at first, where the writer began, so the channels line up one to one.
  back->ReadXYText(first, ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(HaveErrorColumn);
  EXPECT_EQ(back->First, first);
  EXPECT_EQ(back->Last, last);
  for (int ch = first; ch <= last; ++ch) {
    ASSERT_NEAR(back->X[ch], s->X[ch], 0.00005) << ch;
    ASSERT_NEAR(back->Counts[ch], s->Counts[ch], 0.005) << ch;
    ASSERT_NEAR(back->Errors[ch], s->Errors[ch], 0.005) << ch;
  }
}

// The readers convert plain decimal words on a short path of their own; every word
// must still read as the common number reader reads it, and the number buffer must
// be left as the line parser leaves it.
// A word that is no number ("nan", "inf", a number beyond the doubles, text) would
// become a count of 0: both readers refuse the file and name the line.
TEST_F(TextFiles, AWordThatIsNoNumberRefusesTheFileAndNamesItsLine) {
  const struct {
    const char* Text;
    int Line;
  } cases[] = {{"1 2\n3 nan\n", 2},           {"1 2\ninf 4\n", 2},       {"1 2\n3 4\n5 1e999\n", 3},
               {"* head\nx 1 2\n", 2},         {"1e400 2 -1e-400\n", 1}, {"1 2\n3 -4 abc\n", 2},
               {"1 2\n1.2.3 4\n", 2},          {"1200e8888888888 1 2\n", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // Reader 0 is the counts reader and reader 1 the x-y reader; both are given the text and its
    // length in memory rather than a file.
    for (int reader = 0; reader < 2; ++reader) {
      messages.texts.clear();
      s->FileName = "pattern.txt";
      // Last is preset to 50 so that the refusal can be seen to leave the channel range alone.
      s->Last = 50;
      bool ok = true;
      if (reader == 0) s->ReadCountsTextMemory(c.Text, std::strlen(c.Text), 1, ok);
      else s->ReadXYTextMemory(c.Text, std::strlen(c.Text), 1, ok);
      EXPECT_FALSE(ok);
      EXPECT_EQ(s->Last, 50);
      ASSERT_EQ(messages.texts.size(), 1u);
      // rfind with position 0 matches only at the start, so this checks that the message begins
      // with the name and the line number; the quoted line that follows is not compared.
      EXPECT_EQ(messages.texts[0].rfind("pattern.txt: no number in line " + std::to_string(c.Line) + ": ", 0), 0u)
          << messages.texts[0];
    }
  }
}

TEST_F(TextFiles, ReadersAgreeWithTheCommonNumberReader) {
  const char* texts[] = {
      "1.5 2 3\n-0.25e+02 7 1e-3\n.5 .25\n",
      "5-3 2d2 -1e-400\n",
      "+4 -.5 1.\n0012.50 -0 1e05\n",
      "12 5 3\n1,2,3,4,5\n7 8\n",
      "1 2 3 4 5 6\n9 8\n1 2\n",
      "\t1\t2\t\r\n*c 9 9\n 3 4 * 5\n/ 6 7\n8 9\n",
      "0.1234567890123456789 1 2\n",
      "12e0003 1E-0022 4e-22\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // Counts text against the common list reader.
    std::vector<double> expected(MaxChannels + 1, 0.0);
    // Index 0 is unused: the list reader fills from index 1 up to MaxChannels and sets n to the
    // count read.
    int n = 0;
    std::istringstream in(text);
    ReadRealsFromText(in, 1, MaxChannels, expected, n);
    bool ok = false;
    s->ReadCountsTextMemory(text, std::strlen(text), 1, ok);
    // The memory reader must succeed exactly when the list reader found at least one number, and
    // then agree with it channel by channel, with exact equality.
    ASSERT_EQ(ok, n > 0);
    for (int ch = 1; ch <= n; ++ch) EXPECT_EQ(s->Counts[ch], expected[ch]) << ch;

    // X-y text against the line parser, line by line; only files whose first
    // numeric line holds two or three numbers are read.
    std::vector<std::array<double, 4>> lines;  // count, x, y, e
    // lines holds one entry per numeric line: how many numbers it held, then NumBuf[1] to
    // NumBuf[3] as the line parser left them.
    std::array<double, 4> lastBuffer{};
    std::istringstream xy(text);
    std::string line;
    // NumBuf is cleared so that entries a short line does not set hold 0, the same in every run.
    NumBuf[1] = NumBuf[2] = NumBuf[3] = 0;
    while (ReadTextLine(xy, line)) {
      // These steps repeat the x-y reader's line rules: a star in the first column skips the line,
      // a slash there ends the list, a star further on cuts the line, and carriage returns count
      // as blanks.
      if (!line.empty() && line[0] == '*') continue;
      if (!line.empty() && line[0] == '/') break;  // the end of the list
      line = line.substr(0, line.find('*'));
      std::replace(line.begin(), line.end(), '\r', ' ');
      int count = 0;
      ParseRealList(count, line);
      if (count == 0) continue;
      lines.push_back({double(count), NumBuf[1], NumBuf[2], NumBuf[3]});
      // A first numeric line with fewer than two or more than three numbers ends the scan, since
      // the reader refuses such a file there.
      if (lines.size() == 1 && (count < 2 || count > 3)) break;
    }
    // After the loop NumBuf holds the last parsed line, and ReadXYTextMemory must leave NumBuf[1]
    // to NumBuf[3] exactly so.
    for (int k = 1; k <= 3; ++k) lastBuffer[k] = NumBuf[k];
    s->ReadXYTextMemory(text, std::strlen(text), 1, ok);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(NumBuf[k], lastBuffer[k]) << k;
    if (lines.empty() || lines[0][0] < 2 || lines[0][0] > 3) {
      EXPECT_FALSE(ok);
      continue;
    }
    ASSERT_TRUE(ok);
    // From start 1 each numeric line takes one channel, one-number lines included, so Last equals
    // the number of entries.
    ASSERT_EQ(s->Last, static_cast<int>(lines.size()));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const int ch = static_cast<int>(i) + 1;
      // A one-number line uses its channel but sets nothing in it, so there is nothing to compare.
      if (lines[i][0] < 2) continue;
      EXPECT_EQ(s->X[ch], lines[i][1]) << ch;
      EXPECT_EQ(s->Counts[ch], lines[i][2]) << ch;
      // Errors are compared only where the line gave a third number.
      if (lines[i][0] >= 3) {
        EXPECT_EQ(s->Errors[ch], lines[i][3]) << ch;
      }
    }
  }
}
