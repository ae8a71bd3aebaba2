/*
 * Tests the shared helpers: upper-casing and recoding of code page 866 text, the choice of help
 * texts by language, the safe arc functions and powers, small numeric helpers, screen scaling,
 * file-name parsing and case-insensitive resolution, atomic file writes, and message boxes. The
 * code page tests check every byte value against reference maps built from the code page layouts,
 * not against a copied table. The file tests run in a fresh temporary directory for each test, and
 * MessageRecorder records and answers message boxes. The colour tables are checked as packed
 * 0xRRGGBB values.
 */
#include "core/common.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/message_recorder.h"

namespace fs = std::filesystem;

namespace {

// ---- Code page 866 ----
// Unicode of a byte as code page 866 letter, from the code page's layout:
// 128..159 U+0410.., 160..175 U+0430.., 224..239 U+0440..; 0 for other bytes.
unsigned Cp866Letter(unsigned b) {
  // Capitals 128..159 and small letters 160..175 are one run, so one offset covers 48 bytes.
  if (b >= 128 && b <= 175) return 0x0410 + (b - 128);
  if (b >= 224 && b <= 239) return 0x0440 + (b - 224);
  return 0;
}
// The same for code page 1251: 192..255 are U+0410..U+044F.
unsigned Cp1251Letter(unsigned b) { return b >= 192 ? 0x0410 + (b - 192) : 0; }

TEST(CodePage, UpCaseCyrOverAllBytes) {
  for (unsigned b = 0; b < 256; ++b) {
    // Going through unsigned char gives 128..255 for high bytes, whatever the signedness of char.
    unsigned up = static_cast<unsigned char>(UpCaseCyr(static_cast<char>(b)));
    if (b >= 'a' && b <= 'z') {
      EXPECT_EQ(up, b - 32) << b;
    } else if (unsigned u = Cp866Letter(b); u >= 0x0430) {
      // A small letter а..я: the result is its capital А..Я.
      EXPECT_EQ(Cp866Letter(up), u - 0x20) << b;
    } else {
      EXPECT_EQ(up, b) << b;  // capitals, ё, graphics and ASCII stay
    }
  }
  // The string holds both ends of the two small-letter ranges (160, 175, 224 and 239) and byte
  // 241, which lies outside them and must stay unchanged.
  std::string s = "abc XYZ \xa0\xaf\xe0\xef\xf1";
  UpperCaseCyr(s);
  EXPECT_EQ(s, "ABC XYZ \x80\x8f\x90\x9f\xf1");
}

TEST(CodePage, Recoding866To1251OverAllBytes) {
  int letters = 0;
  for (unsigned b = 0; b < 256; ++b) {
    unsigned r = static_cast<unsigned char>(Cp866To1251(static_cast<char>(b)));
    if (unsigned u = Cp866Letter(b)) {
      EXPECT_EQ(Cp1251Letter(r), u) << b;  // the same letter
      ++letters;
    } else {
      EXPECT_EQ(r, b) << b;
    }
  }
  // 48 letters from 128..175 and 16 from 224..239 make the 64 bytes that must change.
  EXPECT_EQ(letters, 64);
  EXPECT_EQ(RecodeCp866To1251("\x8f\xe0\xa8\xa2\xa5\xe2!"), "\xcf\xf0\xe8\xe2\xe5\xf2!");  // "Привет!"
}

TEST(CodePage, Cp866ToUtf8) {
  EXPECT_EQ(Cp866ToUtf8("\x8f\xe0\xa8\xa2\xa5\xe2, \xf0\xf1 ok"), "Привет, Ёё ok");
  EXPECT_EQ(Cp866ToUtf8("\xc4\xff"), "─\u00a0");
}

TEST(CodePage, SelectLanguageTexts) {
  const std::string_view block[] = {"Hello", "World", "\x8f\xe0\xa8\xa2\xa5\xe2", "\x8c\xa8\xe0"};
  RusHelp = true;
  // A count of 2 means two lines per language in a row: the first pair is used with RusHelp false
  // and the next pair with it true.
  SelectLanguageTexts(2, block);
  EXPECT_EQ(HelpLineCount, 2);
  EXPECT_EQ(HelpLines[1], "Привет");
  EXPECT_EQ(HelpLines[2], "Мир");
  RusHelp = false;
  SelectLanguageTexts(2, block);
  EXPECT_EQ(HelpLines[1], "Hello");
  EXPECT_EQ(HelpLines[2], "World");
  // One language only: the same text in both settings.
  for (bool rus : {false, true}) {
    RusHelp = rus;
    // A negative count marks a block in one language, and its magnitude is the number of lines.
    SelectLanguageTexts(-1, {" "});
    EXPECT_EQ(HelpLineCount, 1);
    EXPECT_EQ(HelpLines[1], " ");
    EXPECT_EQ(HelpLines[2], "");  // nothing of the earlier block stays
  }
  std::vector<std::string_view> long_block(250, "line");
  SelectLanguageTexts(125, long_block);
  // 125 lines per language are cut to the 100 slots of HelpLines.
  EXPECT_EQ(HelpLineCount, 100);
  // A block shorter than its count reads no further than it goes.
  RusHelp = false;
  SelectLanguageTexts(3, {"a"});
  EXPECT_EQ(HelpLines[1], "a");
  EXPECT_EQ(HelpLines[3], "");
  // This restores the default that ResetCommonGlobals sets, so later tests see help in the same
  // language.
  RusHelp = true;
}

// ---- Arithmetic ----
TEST(Math, ArcRoutines) {
  struct {
    double x, asinSafe, acosSafe;
  } cases[] = {
      {-0.5, 3.1415925 + 0.52359877559829887, 3.1415925 - 1.0471975511965976},
      {1, 1.57079625, 0},
      {-1, 4.71238875, 3.1415925},
      {5e-5, 5.0000000020833333e-5, 1.57079625},  // x + x^3/6
      {0.5, 0.52359877559829887, 1.0471975511965976},
      {7, 1.57079625, 0},           // outside: its sign
      {-7, 4.71238875, 3.1415925},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(ArcSinSafe(c.x), c.asinSafe, 1e-15) << c.x;
    EXPECT_NEAR(ArcCosSafe(c.x), c.acosSafe, 1e-15) << c.x;
    // The third-quadrant angle has the right sine.
    if (std::fabs(c.x) <= 1) {
      EXPECT_NEAR(std::sin(ArcSinSafe(c.x)), c.x, 1e-6) << c.x;
    }
  }
}

TEST(Math, Powers) {
  // The first argument is the exponent and the second the base, so this is 2³; an exponent beyond
  // ±300 gives 1e300, and a zero base gives 0 except with a zero exponent.
  EXPECT_EQ(IntPower(3, 2.0), 8.0);
  EXPECT_EQ(IntPower(-2, 2.0), 0.25);
  EXPECT_EQ(IntPower(0, 5.0), 1.0);
  EXPECT_EQ(IntPower(0, 0.0), 1.0);
  EXPECT_EQ(IntPower(3, 0.0), 0.0);
  EXPECT_EQ(IntPower(301, 2.0), 1.0E300);
  EXPECT_EQ(IntPower(-301, 2.0), 1.0E300);
  EXPECT_EQ(IntPower(3, -2.0), -8.0);
  EXPECT_NEAR(PowerReal(-8, 1.0 / 3), 2, 1e-12);  // of |x|
  EXPECT_NEAR(PowerReal(2, 0.5), std::sqrt(2.0), 1e-15);
  EXPECT_EQ(PowerReal(0, 2), 0);
}

TEST(Math, SmallHelpers) {
  EXPECT_EQ(MaxInt(3, -4), 3);
  EXPECT_EQ(MinInt(3, -4), -4);
  EXPECT_EQ(MaxReal3(1, 7, 3), 7);
  EXPECT_EQ(MinReal3(1, 7, -3), -3);
  EXPECT_EQ(MaxReal2(2, 5), 5);
  EXPECT_EQ(RoundMax(2.5, 1), 2);
  EXPECT_EQ(RoundMin(3.5, 9), 4);
  EXPECT_TRUE(InRangeInt(5, 5, 6));
  EXPECT_FALSE(InRangeReal(6.01, 5, 6));
  EXPECT_EQ(SignReal(-0.1), -1);
  EXPECT_EQ(SignReal(0), 0);
  EXPECT_TRUE(IsEven(-4));
  EXPECT_TRUE(IsOdd(-3));
  double a = 5, b = 2;
  // Both Order helpers swap their arguments into ascending order.
  OrderReals(a, b);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 5);
  int i = 9, j = 1;
  OrderInts(i, j);
  EXPECT_EQ(i, 1);
  // Both overloads give √(4 + 9 + 36) = 7.
  EXPECT_EQ(VectorLength3(2, 3, 6), 7);
  EXPECT_EQ(VectorLength3({2, 3, 6}), 7);
}

TEST(Screen, ScaleToScreen) {
  ScreenScale = 1.25;
  EXPECT_EQ(ScaleToScreen(400), 500);
  EXPECT_EQ(ScaleToScreen(2), 2);  // 2.5 rounds to even
  ScreenScale = 1.5;
  EXPECT_EQ(ScaleToScreen(3), 4);  // 4.5 rounds to even
  EXPECT_EQ(ScaleToScreen(5), 8);  // 7.5
  // This also stops the changed scale from reaching later tests in the same process.
  ResetCommonGlobals();
  EXPECT_EQ(ScreenScale, 1.0);
  EXPECT_EQ(FontSize, 10);
  EXPECT_TRUE(RusHelp);
}

// ---- File names ----
class FileNames : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs and separate tests apart, and remove_all
    // clears anything left by an earlier crash.
    dir = fs::temp_directory_path() / ("rivar_common_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    // The Data directory is what the case-resolution tests write into and look up under other
    // spellings.
    fs::create_directories(dir / "Data");
  }
  void TearDown() override { fs::remove_all(dir); }
  void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  std::string Read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  fs::path dir;
};

TEST(FileNameText, BaseNameAndExtension) {
  struct {
    const char* name;
    const char* base;
    const char* ext;
  } cases[] = {
      {"C:\\DATA\\RUN12.DAT", "RUN12", ".DAT"},
      {"/home/x/run 12.dat", "run 12", ".dat"},
      {"dir.v2/run", "run", ""},        // a dot of a directory is no extension
      {"a\\b.c/name.spec.ini", "name.spec", ".ini"},
      {"name", "name", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::string base = "old";
    ExtractBaseName(c.name, base);
    EXPECT_EQ(base, c.base) << c.name;
    EXPECT_EQ(ExtractExtension(c.name), c.ext) << c.name;
  }
  EXPECT_TRUE(HasExtension("RUN.Ini", ".ini"));
  EXPECT_FALSE(HasExtension("RUN.ini2", ".ini"));
  EXPECT_TRUE(IsDummyName(" dummy "));
  EXPECT_TRUE(IsDummyName("DUMMY"));
  EXPECT_FALSE(IsDummyName("DUMMY1"));
  EXPECT_FALSE(IsDummyName(""));
  EXPECT_EQ(NativeFileName("a\\b\\c.dat"), "a/b/c.dat");
}

TEST_F(FileNames, ResolvesCaseAndBackslashes) {
  Write(dir / "Data" / "Run12.dat", "x");
  const std::string expected = (dir / "Data" / "Run12.dat").string();
  EXPECT_EQ(ResolveFileName((dir / "Data" / "Run12.dat").string()), expected);
  EXPECT_EQ(ResolveFileName((dir / "DATA" / "RUN12.DAT").string()), expected);
  EXPECT_EQ(ResolveFileName(dir.string() + "\\data\\run12.DAT"), expected);
  EXPECT_TRUE(FileExists(dir.string() + "\\DATA\\run12.dat"));
  EXPECT_FALSE(FileExists((dir / "Data" / "Run13.dat").string()));
  // A path that does not resolve comes back unchanged, rather than empty.
  EXPECT_EQ(ResolveFileName((dir / "nope" / "x").string()), (dir / "nope" / "x").string());
  EXPECT_FALSE(FileExists(""));
  // A backslash is part of a file's name here: a file so named is that file.
  Write(dir / "run\\7.dat", "y");
  EXPECT_EQ(ResolveFileName((dir / "run\\7.dat").string()), (dir / "run\\7.dat").string());
  EXPECT_TRUE(FileExists((dir / "run\\7.dat").string()));
}

TEST_F(FileNames, WriteFileAtomically) {
  const fs::path f = dir / "out.txt";
  Write(f, "old");
  EXPECT_TRUE(WriteFileAtomically(f.string(), "new text\n"));
  EXPECT_EQ(Read(f), "new text\n");
  // Nothing else is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
  // A directory that does not exist: false, nothing written.
  EXPECT_FALSE(WriteFileAtomically((dir / "none" / "x.txt").string(), "x"));
}

// A save killed mid-way leaves NAME.tmp~: the next save of the name clears it, even
// one that fails, and never writes through it when it has become a link.
TEST_F(FileNames, WriteFileAtomicallyClearsWhatAKilledSaveLeft) {
  const fs::path f = dir / "out.txt", temp = dir / "out.txt.tmp~", other = dir / "other.txt";
  Write(f, "old");
  Write(temp, "half a fi");
  EXPECT_TRUE(WriteFileAtomically(f.string(), "new"));
  EXPECT_EQ(Read(f), "new");
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));

  Write(other, "keep");
  fs::create_symlink(other, temp);
  EXPECT_TRUE(WriteFileAtomically(f.string(), "newer"));
  EXPECT_EQ(Read(f), "newer");
  EXPECT_EQ(Read(other), "keep");
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));

  Write(temp, "half");
  // The target is made read-only, so the save fails, yet the stale temporary file is still
  // removed.
  fs::permissions(f, fs::perms::owner_read);
  EXPECT_FALSE(WriteFileAtomically(f.string(), "lost"));
  EXPECT_EQ(Read(f), "newer");
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
}

TEST_F(FileNames, WriteFileAtomicallyFindsTheFileAndKeepsItsProtection) {
  // A name typed in another case writes over the file that is there, and a new
  // file goes into the directory that is there.
  Write(dir / "Data" / "Run12.dat", "old");
  EXPECT_TRUE(WriteFileAtomically(dir.string() + "\\DATA\\RUN12.DAT", "new"));
  EXPECT_EQ(Read(dir / "Data" / "Run12.dat"), "new");
  EXPECT_TRUE(WriteFileAtomically((dir / "data" / "New.txt").string(), "x"));
  EXPECT_EQ(Read(dir / "Data" / "New.txt"), "x");
  // The count of 2 (Run12.dat and New.txt) shows that no file was made under another spelling of
  // Data.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "Data"), fs::directory_iterator()), 2);

  // The permissions of the old file stay; a read-only file is not replaced.
  const fs::path f = dir / "Data" / "Run12.dat";
  fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(WriteFileAtomically(f.string(), "again"));
  EXPECT_EQ(fs::status(f).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::permissions(f, fs::perms::owner_read | fs::perms::group_read);
  EXPECT_FALSE(WriteFileAtomically(f.string(), "lost"));
  EXPECT_EQ(Read(f), "again");
}

TEST_F(FileNames, EraseIfEmpty) {
  Write(dir / "three.res", "abc");
  Write(dir / "four.res", "abcd");
  // A 3-byte file is erased and a 4-byte file is kept, and a missing name raises no error.
  EraseIfEmpty((dir / "three.res").string());
  EraseIfEmpty((dir / "four.res").string());
  EraseIfEmpty((dir / "missing.res").string());
  EXPECT_FALSE(fs::exists(dir / "three.res"));
  EXPECT_TRUE(fs::exists(dir / "four.res"));
}

TEST_F(FileNames, ConfirmOverwrite) {
  MessageRecorder recorder;
  const std::string name = (dir / "out.dat").string();
  // No file means no question and true; the size check of 2 below confirms that this call added no
  // request.
  EXPECT_TRUE(ConfirmOverwrite(name));
  EXPECT_TRUE(recorder.texts.empty());
  Write(name, "x");
  recorder.Answer(mrNo);
  EXPECT_FALSE(ConfirmOverwrite(name));
  recorder.Answer(mrYes);
  EXPECT_TRUE(ConfirmOverwrite(name));
  ASSERT_EQ(recorder.requests.size(), 2u);
  EXPECT_EQ(recorder.texts[0], name + " already exists.Overwrite?");
  EXPECT_EQ(recorder.requests[0].Type, mtWarning);
  EXPECT_EQ(recorder.requests[0].Buttons, static_cast<unsigned>(mbYes | mbNo));
}

TEST(Messages, ShowMsgOrLogIsTheSameBox) {
  MessageRecorder recorder;
  ShowMsgOrLog("No parameters");
  ASSERT_EQ(recorder.requests.size(), 1u);
  // The box is placed at 320, 320 and not centred, the same as ShowMsg's box.
  EXPECT_EQ(recorder.requests[0].X, 320);
  EXPECT_EQ(recorder.requests[0].Y, 320);
  EXPECT_FALSE(recorder.requests[0].Centred);
}

}  // namespace

namespace {

TEST(Colours, ChoiceListAndPlotColours) {
  // Red, green, blue of the 13 choices in their order.
  const unsigned rgb[13][3] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0}, {0, 0, 128},   {0, 128, 128},
                               {128, 128, 128}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {0, 0, 255},
                               {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  for (size_t i = 1; i <= 13; ++i)
    EXPECT_EQ(ColorChoices[i], (rgb[i - 1][0] << 16) | (rgb[i - 1][1] << 8) | rgb[i - 1][2]) << i;
  // Spectra 1..6: red, fuchsia, aqua, yellow, lime, white.
  EXPECT_EQ(PlotColors[1], 0xFF0000u);
  EXPECT_EQ(PlotColors[2], 0xFF00FFu);
  EXPECT_EQ(PlotColors[3], 0x00FFFFu);
  EXPECT_EQ(PlotColors[4], 0xFFFF00u);
  EXPECT_EQ(PlotColors[5], 0x00FF00u);
  EXPECT_EQ(PlotColors[6], 0xFFFFFFu);
  EXPECT_EQ(FitCurveColor, 0x00FFFFu);
  EXPECT_EQ(SpectrumColor, 0xFF00FFu);
}

}  // namespace
