// Two-byte and four-byte binary spectrum files.
#include "support/spectrum_test_support.h"

#include <cmath>

namespace {

// Words 1..n of a test file: word k holds k * 7 mod 5000, except word 600, which is 0.
std::vector<unsigned> TestWords(int n) {
  std::vector<unsigned> w;
  // Word 600 is zero so that a test can see the error floor of 1. The other words stay below 65536
  // and fit a two-byte record: k = 1000 gives 7000 mod 5000 = 2000.
  for (int k = 1; k <= n; ++k) w.push_back(k == 600 ? 0u : static_cast<unsigned>(k * 7 % 5000));
  return w;
}

}  // namespace

using BinaryFiles = SpectrumFiles;

TEST_F(BinaryFiles, TwoByteFileFillsChannelsFromOne) {
  std::vector<unsigned> words = TestWords(1000);
  s->FileName = WriteBytes("a.sp", Words16(words));
  // First starts at 7 so that the read is seen to set it back to 1.
  s->First = 7;
  bool ok = false;
  s->ReadBinary16(ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(HaveErrorColumn);
  EXPECT_EQ(s->First, 1);
  EXPECT_EQ(s->Last, 1000);
  EXPECT_EQ(s->Counts[1], 0.0);  // channel 1 is never data in a binary file
  EXPECT_EQ(s->Errors[1], 1.0);
  // Channel ch holds the ch-th word of the file. The first word lands in channel 1, which is then
  // set to count 0 and error 1.
  for (int ch = 2; ch <= 1000; ++ch) {
    ASSERT_EQ(s->Counts[ch], words[ch - 1]) << ch;
    // Errors are the square root of the count, floored at 1.
    ASSERT_DOUBLE_EQ(s->Errors[ch], std::sqrt(std::max(1.0, double(words[ch - 1])))) << ch;
  }
  EXPECT_EQ(s->Counts[600], 0.0);
  EXPECT_EQ(s->Errors[600], 1.0);  // sqrt(max(1, 0))
  // A read that fits the channels reports nothing.
  EXPECT_TRUE(messages.texts.empty());
}

// A 1024-byte header is 512 two-byte words. That leaves 1000 - 512 = 488 channels, and channel ch
// holds word 512 + ch.
TEST_F(BinaryFiles, HeaderOf1024BytesIsSkipped) {
  std::vector<unsigned> words = TestWords(1000);
  s->FileName = WriteBytes("a.sp", Words16(words));
  SkipHeader = true;
  bool ok = false;
  s->ReadBinary16(ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(s->Last, 488);
  EXPECT_EQ(s->Counts[2], words[513]);  // the 514th word
  EXPECT_EQ(s->Counts[488], words[999]);
}

TEST_F(BinaryFiles, FourByteFileWithAndWithoutSwappedHalves) {
  // The four records are signed 32-bit integers. 65538 is high half 1 and low half 2.
  s->FileName = WriteBytes("b.sp", Ints32({0, 65538, -5, 1000000}));
  bool ok = false;
  s->ReadBinary32(ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(s->Last, 4);
  EXPECT_EQ(s->Counts[2], 65538.0);
  EXPECT_EQ(s->Counts[3], -5.0);
  // A negative count also gets the error floor of 1.
  EXPECT_EQ(s->Errors[3], 1.0);
  EXPECT_EQ(s->Counts[4], 1000000.0);
  EXPECT_DOUBLE_EQ(s->Errors[4], 1000.0);

  // With SwapWords the two 16-bit halves change places: 2 * 65536 + 1 = 131073.
  SwapWords = true;
  s->ReadBinary32(ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(s->Counts[2], 131073.0);  // low half 1, high half 2
}

TEST(SwapWords32, ExchangesTheHalves) {
  struct Case {
    std::int32_t in, out;
  } cases[] = {{65538, 131073}, {1, 65536}, {65536, 1}, {0, 0}, {-1, -1}, {0x12345678, 0x56781234}};
  for (const Case& c : cases) {
    std::int32_t r = 0;
    SwapWords32(c.in, r);
    EXPECT_EQ(r, c.out) << c.in;
  }
}

// With VarianceMode 1 the file named in VarFileName gives the errors as square roots of variances.
// Counts keep their 50s, First and Last keep 3 and 9, and channel 1 is still reset to count 0 and
// error 1. Word 2 is 16, giving 4; word 3 is 0, giving 1; word 4 is 25, giving 5.
TEST_F(BinaryFiles, VarianceFileFillsOnlyErrors) {
  s->FileName = WriteBytes("counts.sp", Words16({9, 9, 9}));
  s->VarFileName = WriteBytes("var.sp", Words16({4, 16, 0, 25}));
  for (int ch = 1; ch <= 10; ++ch) s->Counts[ch] = 50;
  s->First = 3;
  s->Last = 9;
  VarianceMode = 1;
  bool ok = false;
  s->ReadBinary16(ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(s->First, 3);
  EXPECT_EQ(s->Last, 9);
  EXPECT_EQ(s->Counts[1], 0.0);
  EXPECT_EQ(s->Errors[1], 1.0);
  EXPECT_EQ(s->Counts[2], 50.0);
  EXPECT_EQ(s->Errors[2], 4.0);
  EXPECT_EQ(s->Errors[3], 1.0);
  EXPECT_EQ(s->Errors[4], 5.0);
}

// A file longer than the channels is read as far as they go (the header counts
// towards them), and the message names the file, the values read and those left out.
TEST_F(BinaryFiles, ReadingStopsAtTheLastChannel) {
  struct Case {
    int recordBytes;
    bool header;
    int expectedLast;
    // Worked case, two-byte records with a header: the 512 header words use up channels, so Last
    // is 16384 - 512 = 15872. The remaining 20000 - 512 - 15872 = 3616 values are left out.
    // Four-byte headers are 1024 / 4 = 256 records.
    int leftOut;  // values of the file (its header and the part record at its end not counted)
  } cases[] = {{2, false, 16384, 20000 - 16384},
               {2, true, 16384 - 512, 20000 - 512 - (16384 - 512)},
               {4, false, 16384, 20000 - 16384},
               {4, true, 16384 - 256, 20000 - 256 - (16384 - 256)},
               {2, false, 16384, 0}};  // exactly the channels: nothing to say
  for (const Case& c : cases) {
    const int values = c.leftOut == 0 ? 16384 : 20000;
    // The one extra byte is a part record that counts as no value.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(values * c.recordBytes + 1), 1);
    s->FileName = WriteBytes("big.sp", bytes);
    SkipHeader = c.header;
    // Messages are cleared so that each case is judged only on its own output.
    messages.texts.clear();
    bool ok = false;
    if (c.recordBytes == 2)
      s->ReadBinary16(ok);
    else
      s->ReadBinary32(ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(s->Last, c.expectedLast) << c.recordBytes << " " << c.header;
    const std::vector<std::string> said =
        c.leftOut == 0 ? std::vector<std::string>{}
                       : std::vector<std::string>{s->FileName + ": " + std::to_string(c.expectedLast) + " points read, " +
                                                  std::to_string(c.leftOut) + " points left out" + LineBreak +
                                                  "(the program holds 16384 channels)"};
    EXPECT_EQ(messages.texts, said) << c.recordBytes << " " << c.header;
  }
}

// Two trailing bytes are less than a four-byte record, so reading from memory ends after the three
// whole values.
TEST_F(BinaryFiles, PartRecordAtTheEndIsNoValue) {
  std::vector<std::uint8_t> bytes = Ints32({1, 2, 3});
  bytes.push_back(0x7F);
  bytes.push_back(0x7F);
  bool ok = false;
  s->ReadBinary32Memory(bytes.data(), bytes.size(), ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(s->Last, 3);
}

// A file that cannot be opened leaves the spectrum as it was and adds one message per read.
TEST_F(BinaryFiles, MissingFileIsReportedAndChangesNothing) {
  s->FileName = Path("none.sp");
  s->Counts[5] = 3;
  s->Last = 77;
  bool ok = true;
  s->ReadBinary16(ok);
  EXPECT_FALSE(ok);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], Path("none.sp") + ": opening failure; " + LineBreak + "file may be Read_Only");
  EXPECT_EQ(s->Counts[5], 3.0);
  EXPECT_EQ(s->Last, 77);

  ok = true;
  s->ReadBinary32(ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(messages.texts.size(), 2u);
}

// Counts ch * 10 + 0.4 are written without the fraction. 256 channels at two bytes each make 512
// bytes.
TEST_F(BinaryFiles, TwoByteWriterWritesOneBlockPerChannels101To356) {
  for (int ch = 1; ch <= 400; ++ch) s->Counts[ch] = ch * 10 + 0.4;
  std::string name = Path("out.sp");
  IoOK = false;
  s->WriteBinary16(101, 356, name);
  ASSERT_TRUE(IoOK);
  std::string bytes = ReadAll(name);
  ASSERT_EQ(bytes.size(), 512u);
  for (int k = 0; k < 256; ++k) {
    // Words are stored low byte first.
    unsigned w = static_cast<unsigned char>(bytes[2 * k]) | (static_cast<unsigned char>(bytes[2 * k + 1]) << 8);
    ASSERT_EQ(w, static_cast<unsigned>((101 + k) * 10)) << k;
  }
}

// Variance mode writes the squared errors: 3^2 = 9, and 1.5^2 = 2.25 is written as 2. Only the low
// byte of each four-byte record is checked.
TEST_F(BinaryFiles, WritersTakeSquaredErrorsInVarianceMode) {
  s->Errors[1] = 3;
  s->Errors[2] = 1.5;  // 2.25 rounds to 2
  VarianceMode = 1;
  s->WriteBinary32(1, 2, Path("v.sp"));
  ASSERT_TRUE(IoOK);
  std::string bytes = ReadAll(Path("v.sp"));
  ASSERT_EQ(bytes.size(), 8u);
  EXPECT_EQ(bytes[0], 9);
  EXPECT_EQ(bytes[4], 2);
}

// 65536 is too large, -1 is negative, and 70000.2 is shown as 70000. The maximum is right-aligned
// in 25 characters, and no file is created on refusal.
TEST_F(BinaryFiles, TwoByteWriterRefusesWhatDoesNotFitAWord) {
  struct Case {
    double count;
    std::string max;
  } cases[] = {{65536.0, "65536"}, {-1.0, "-1"}, {70000.2, "70000"}};
  for (const Case& c : cases) {
    for (int ch = 1; ch <= 10; ++ch) s->Counts[ch] = 5;
    s->Counts[4] = c.count;
    std::string name = Path("w16.sp");
    messages.texts.clear();
    IoOK = true;
    s->WriteBinary16(1, 10, name);
    EXPECT_FALSE(IoOK) << c.count;
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], "Can not save spectrum as 2 byte data, max= " + std::string(25 - c.max.size(), ' ') + c.max);
    EXPECT_FALSE(std::filesystem::exists(name));
  }
  // 65535 is the largest count a word takes.
  s->Counts[4] = 65535.0;
  s->WriteBinary16(1, 10, Path("w16.sp"));
  EXPECT_TRUE(IoOK);
}

TEST_F(BinaryFiles, FourByteWriterRefusesWhatDoesNotFitAnInteger) {
  // 3e9 is beyond the largest signed 32-bit integer, about 2.147e9.
  s->Counts[1] = 3.0e9;
  IoOK = true;
  s->WriteBinary32(1, 3, Path("w32.sp"));
  EXPECT_FALSE(IoOK);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0].rfind("Can not save spectrum as 4 byte data, max= ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(Path("w32.sp")));
}

// A refused write leaves an existing file of the same name untouched.
TEST_F(BinaryFiles, RefusedWriteLeavesTheOldFile) {
  std::string name = WriteText("old.sp", "old contents");
  s->Counts[2] = 1e6;
  s->WriteBinary16(1, 3, name);
  EXPECT_FALSE(IoOK);
  EXPECT_EQ(ReadAll(name), "old contents");
}

TEST_F(BinaryFiles, WriteFailureMessage) {
  std::string name = Path("no_such_dir/out.sp");
  s->WriteBinary16(1, 10, name);
  EXPECT_FALSE(IoOK);
  EXPECT_TRUE(messages.Saw("Can not write to " + name));
  messages.texts.clear();
  s->WriteBinary32(1, 10, name);
  EXPECT_FALSE(IoOK);
  EXPECT_TRUE(messages.Saw("Can not write to " + name));
}

TEST_F(BinaryFiles, RoundTripsKeepChannelsCountsAndErrors) {
  // Seed 5 is drawn again below, so the two-byte values can be rebuilt without storing them.
  std::mt19937 gen(5);
  for (int ch = 1; ch <= 3000; ++ch) s->Counts[ch] = static_cast<double>(gen() % 65536);
  s->WriteBinary16(1, 3000, Path("r16.sp"));
  ASSERT_TRUE(IoOK);
  for (int ch = 1; ch <= 3000; ++ch) s->Counts[ch] = static_cast<double>(gen() % 2000000) - 1000000.0;
  s->WriteBinary32(1, 3000, Path("r32.sp"));
  ASSERT_TRUE(IoOK);

  auto back = std::make_unique<TSpectrum>(Path("r32.sp"));
  bool ok = false;
  back->ReadBinary32(ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(back->First, 1);
  EXPECT_EQ(back->Last, 3000);
  for (int ch = 2; ch <= 3000; ++ch) {
    ASSERT_EQ(back->Counts[ch], s->Counts[ch]) << ch;
    // Negative counts come back with error 1.
    ASSERT_DOUBLE_EQ(back->Errors[ch], std::sqrt(std::max(1.0, s->Counts[ch]))) << ch;
  }

  std::mt19937 again(5);
  back->FileName = Path("r16.sp");
  back->ReadBinary16(ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(back->Last, 3000);
  // This skips the draw for channel 1, whose value is not read back as data.
  again();  // channel 1 is not data
  for (int ch = 2; ch <= 3000; ++ch) ASSERT_EQ(back->Counts[ch], static_cast<double>(again() % 65536)) << ch;
}
