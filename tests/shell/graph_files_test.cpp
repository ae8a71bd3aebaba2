/*
 * Checks the text that GphFileText writes for a graph, and the Graph and Mark menu commands that
 * save, load and annotate it. SetUp makes a per-process temporary folder the StartDir and gives
 * spectrum 1 four hand-chosen channels, 101 to 104. The unfitted tests use this as it stands.
 * InstallFit adds a two-phase fit through SetFitCurveFunction and sets reflection d values, so the
 * Fit, background, phase and indicator columns fill in. TearDown undoes the fit and reflections
 * before resetting the shared profile and graph state, then restores StartDir and deletes the
 * folder.
 */
#include "shell/graph_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/crystal_records.h"
#include "core/file_names.h"
#include "core/param_layout.h"
#include "core/text_lines.h"
#include "crystal/profile_shared.h"
#include "shell/shell_fixture.h"
#include "spectra/spectrum_io.h"

namespace {

namespace fs = std::filesystem;

constexpr TColor Fuchsia = RGBColor(255, 0, 255);

// Every gph text opens with these five lines; the tests compare its first five lines to them
// exactly.
const std::vector<std::string> Header = {"*    Meaning of columns:",
                                         "* Channel (or d (angstroem) or angle (2theta))",
                                         "* Exp., Fit and Difference values (scaled to 1000)",
                                         "* d and Peak indicators (0 or 1)",
                                         "* Background and single phases"};

// d of a time-of-flight channel at 64 mks, delay 0, 75 degrees and 25 m.
double TofD(int c) { return 64.0 * c / (505.556 * 25.0 * std::sin(75.0 / 57.29578)); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ReadFile(const std::string& name) {
  std::ifstream in(name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class GraphFilesTest : public ShellTest {
 protected:
  // The folder is removed before it is created so files left by an earlier run with the same
  // process id cannot change a result.
  void SetUp() override {
    ShellTest::SetUp();
    ResetGraphFiles();
    ResetProfileSharedState();
    dir_ = fs::temp_directory_path() / ("rivar_gph_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    savedStartDir_ = StartDir;
    StartDir = dir_.string();
    AskedFileName.clear();
    // Four channels worked out by hand: S = 400, so the scale is 1000 / 400 = 2.5.
    TSpectrum& s = *Spectra[1];
    // Worked values: 200 x 2.5 = 500 and -400 x 2.5 = -1000; 0.004 scales to 0.01 and prints as 0;
    // channel 102's zero error hits the 0.01 floor, giving difference 0.01 / 0.01 = 1.0.
    const double counts[] = {200.0, 0.004, -400.0, 0.0};
    const double errors[] = {2.0, 0.0, 1.0, 4.0};
    for (int i = 0; i < 4; ++i) {
      s.Counts[static_cast<size_t>(101 + i)] = counts[i];
      s.Errors[static_cast<size_t>(101 + i)] = errors[i];
    }
    CurSpectrum = 1;
    MainMode = 0;
    // With every FitPending entry set and no fit function, the Fit and phase columns stay 0 in the
    // unfitted test.
    FitPending = {true, true, true, true};
    SetInterval(101, 104);
  }
  void TearDown() override {
    // The fit function and reflection counts are cleared first, because the shared-state resets
    // that follow would otherwise keep them.
    SetFitCurveFunction(0, {});
    for (int p = 1; p <= 2; ++p) Phases[static_cast<size_t>(p)].HklCount = 0;
    ResetProfileSharedState();
    ResetGraphFiles();
    AskedFileName.clear();
    StartDir = savedStartDir_;
    fs::remove_all(dir_);
    ShellTest::TearDown();
  }

  // All three globals are set together; for 101..104 the length is 4, one data line per channel.
  static void SetInterval(int first, int last) {
    IntervalFirst = first;
    IntervalLast = last;
    IntervalLength = last - first + 1;
  }

  // Two phases, a fit of 140 over a background of 40 with parts 80 and 20;
  // reflections of phase 1 at channel 103 and of phase 2 at 102 and 103.
  static void InstallFit() {
    NPhases = 2;
    // Clearing the pending flag together with a fit function makes the Fit, background and phase
    // columns appear.
    FitPending[0] = false;
    NoteParamArrayFormed(0, false);  // the records of these phases
    // The arguments are ignored, so every channel gets 140: Fit 350, background 100, phases (80 +
    // 40) x 2.5 = 300 and (20 + 40) x 2.5 = 150.
    SetFitCurveFunction(0, [](int, int, int) {
      ModelParts[0] = 40.0;
      ModelParts[2] = 80.0;
      ModelParts[3] = 20.0;
      return 140.0;
    });
    Phases[1].HklCount = 1;
    // The d values come from TofD, so the reflections fall on channels 102 and 103, and the
    // indicator column there reads 2 and 1.
    Hkls[1][1].D = TofD(103);
    Phases[2].HklCount = 2;
    Hkls[1][2].D = TofD(102);
    Hkls[2][2].D = TofD(103);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name)) << text;
    return Path(name);
  }

  // Counts pixels of one colour in the inclusive rectangle, as read through GraphAt.
  static int CountColour(int x1, int y1, int x2, int y2, TColor colour) {
    int n = 0;
    for (int x = x1; x <= x2; ++x)
      for (int y = y1; y <= y2; ++y)
        if (GraphAt(x, y) == colour) ++n;
    return n;
  }

  fs::path dir_;
  std::string savedStartDir_;
};

TEST_F(GraphFilesTest, FileOfAnUnfittedGraphHoldsCountsScaledTo1000) {
  const std::vector<std::string> lines = Lines(GphFileText());
  // Five header lines plus one line for each of the four channels.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), Header);
  // x, Exp, Fit, Difference = Exp / max(error x 2.5, 0.01), d, indicator, background, phase 1.
  EXPECT_EQ(lines[5], "    101     500       0   100.0  0.5295 0       0       0");
  EXPECT_EQ(lines[6], "    102       0       0     1.0  0.5347 0       0       0");  // error 0: / 0.01
  EXPECT_EQ(lines[7], "    103   -1000       0  -400.0  0.5400 0       0       0");
  EXPECT_EQ(lines[8], "    104       0       0     0.0  0.5452 0       0       0");
}

TEST_F(GraphFilesTest, FileOfAFittedGraphHoldsFitPartsAndReflections) {
  InstallFit();
  const std::vector<std::string> lines = Lines(GphFileText());
  ASSERT_EQ(lines.size(), 9u);
  // Fit 140 x 2.5 = 350, background 100, phases (80 + 40) x 2.5 and (20 + 40) x 2.5.
  EXPECT_EQ(lines[5], "    101     500     350    30.0  0.5295 0     100     300     150");
  // A difference too wide for its field widens it: the fields stay apart.
  EXPECT_EQ(lines[6], "    102       0     350 -34999.0  0.5347 2     100     300     150");
  EXPECT_EQ(lines[7], "    103   -1000     350  -540.0  0.5400 1     100     300     150");
  EXPECT_EQ(lines[8], "    104       0     350   -35.0  0.5452 0     100     300     150");
}

// Whatever the values, every line splits into its fields again: x, Exp, Fit,
// Difference, d, indicator, background and the two phases.
TEST_F(GraphFilesTest, WrittenLinesReadBackToTheirValues) {
  InstallFit();
  TSpectrum& s = *Spectra[1];
  // The largest absolute count stays 400, so the scale stays 2.5 even with channels at plus or
  // minus 399.6.
  s.Counts[101] = 400.0;    // the scale: 2.5 per count
  s.Counts[102] = -399.6;   // Exp -999, error 0: difference (-999 - 350) / 0.01
  s.Errors[102] = 0.0;
  s.Counts[103] = 399.6;
  s.Errors[103] = 0.0;
  for (const std::string& line : Lines(GphFileText())) {
    // Header lines start with '*' and hold no numbers.
    if (line[0] == '*') continue;
    int n = 0;
    // ParseRealList sets n to the count of numbers and fills NumBuf from index 1.
    ParseRealList(n, line);
    SCOPED_TRACE(line);
    ASSERT_EQ(n, 9);
    const int c = static_cast<int>(NumBuf[1]);
    // Exp is written rounded, so it must match exactly; the difference has one decimal, so it is
    // checked within 0.05.
    const double exp = std::round(s.Counts[static_cast<size_t>(c)] * 2.5);
    EXPECT_EQ(NumBuf[2], exp);
    EXPECT_EQ(NumBuf[3], 350.0);
    const double error = std::max(s.Errors[static_cast<size_t>(c)] * 2.5, 0.01);
    EXPECT_NEAR(NumBuf[4], (s.Counts[static_cast<size_t>(c)] * 2.5 - 350.0) / error, 0.05);
  }
}

TEST_F(GraphFilesTest, XColumnFollowsTheKindAndTheAxis) {
  TSpectrum& s = *Spectra[1];
  struct Case {
    int Kind;
    bool InD;
    double X;
    std::string Start;  // x and, after the three values, d
    std::string D;
  };
  const std::vector<Case> cases = {
      {0, false, 0.0, "    101", "  0.5295"},
      {0, true, 0.0, " 0.5295", "  0.5295"},      // the d text, in 7 columns
      {1, false, 20.5, "  20.50", "  4.3272"},    // 1.54 / (2 sin 10.25 deg)
      {2, true, 12.3456, " 12.346", "       0"},
      {2, true, -1234.6, "  -1235", "       0"},  // beyond 999: no decimals
      {2, false, 12.3456, "    101", "       0"},
  };
  SetInterval(101, 101);
  for (const Case& c : cases) {
    s.Kind = c.Kind;
    XAxisInD = c.InD;
    s.X[101] = c.X;
    // With delay 0 and wavelength 1.54, kind 0 gives TofD(101) and kind 1 gives the Bragg d of its
    // angle.
    s.Delay = 0.0;
    s.Wavelength = 1.54;
    const std::string line = Lines(GphFileText()).at(5);
    SCOPED_TRACE(line);
    EXPECT_EQ(line.substr(0, c.Start.size()), c.Start);
    // The three value fields after x take 8 columns each, so the 8-column d field starts 24
    // characters after the x field.
    EXPECT_EQ(line.substr(c.Start.size() + 24, 8), c.D);
  }
}

TEST_F(GraphFilesTest, HundredChannelsGiveFiveHeaderLinesAndHundredLines) {
  SetInterval(201, 300);
  EXPECT_EQ(Lines(GphFileText()).size(), 105u);
}

TEST_F(GraphFilesTest, GraphButtonWritesTheFileAndTheGraphMenuDrawsIt) {
  InstallFit();
  Spectra[1]->Errors[102] = 1.0;  // no field fills its width: the numbers stay apart
  ShowSpectrum(1);
  SetInterval(101, 104);
  // The queued answer goes to the save dialog.
  person.QueueFile(Path("peaks"));  // no extension: ".gph" is added
  Form1->Buttons[6]->Click();
  ASSERT_EQ(person.FileDialogs.size(), 1u);
  EXPECT_TRUE(person.FileDialogs[0].Save);
  EXPECT_EQ(person.FileDialogs[0].Title, "Enter the gph-file name");
  EXPECT_EQ(person.FileDialogs[0].FileName, StartDir + "/RUN1.gph");
  const std::string name = Path("peaks.gph");
  EXPECT_EQ(AskedFileName, name);
  ASSERT_TRUE(fs::exists(name));
  EXPECT_EQ(ReadFile(name), GphFileText());
  EXPECT_EQ(SpectrumSelector, " x   ");

  person.QueueFile(name);
  // Loading the file again sets the interval to its line numbers 1 to 4 and clears the button
  // mask.
  ASSERT_TRUE(RunMenuCommand("&Graph", "a GPH-file"));
  EXPECT_TRUE(person.Texts.empty());
  EXPECT_EQ(person.FileDialogs.back().FileName, StartDir + "/m.gph");
  EXPECT_EQ(IntervalFirst, 1);
  EXPECT_EQ(IntervalLast, 4);
  EXPECT_EQ(IntervalLength, 4);
  EXPECT_EQ(PickMode, 0);
  EXPECT_EQ(ButtonMask, "0000000000");
  // Rows from -10 (bottom, 322) to 1000 (top, 0); lines 1..4 at x 0, 172, 343, 515.
  EXPECT_EQ(GraphAt(1, 159), Fuchsia);      // Exp 500
  EXPECT_EQ(GraphAt(172, 319), Fuchsia);    // Exp 0
  EXPECT_EQ(GraphAt(343, 321), Fuchsia);    // Exp -1000, below the scale
  EXPECT_EQ(GraphAt(0, 309), clAqua);       // difference 30
  EXPECT_EQ(GraphAt(100, 207), clAqua);     // the fit, 350 all along
  EXPECT_EQ(GraphAt(100, 159), clBlack);
}

TEST_F(GraphFilesTest, GraphButtonDoesNothingInTheIndexingMode) {
  ShowSpectrum(1);
  MainMode = 1;
  // Even with every button enabled by the mask, indexing mode keeps the graph button from asking
  // for a file.
  ButtonMask = MaskWholeSpectrum;
  ApplyButtonMask();
  Form1->Buttons[6]->Click();
  EXPECT_TRUE(person.FileDialogs.empty());
}

TEST_F(GraphFilesTest, WritingOverAnExistingFileReplacesIt) {
  // The old content is longer than the new text, so equality also shows that the file was
  // truncated.
  const std::string name = Write("old.gph", std::string(5000, 'x'));
  AskedFileName = name;
  TBitmap picture;  // writing does not draw
  // With mode 0 the call writes to AskedFileName, and DialogResult reports whether it succeeded.
  SaveOrLoadGphFile(picture, 0);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(ReadFile(name), GphFileText());
  // The folder does not exist, so the write fails with one message and result 0.
  AskedFileName = Path("no_such_dir/g.gph");
  SaveOrLoadGphFile(picture, 0);
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(person.Texts.size(), 1u);
}

TEST_F(GraphFilesTest, BadAndEmptyGphFiles) {
  ShowSpectrum(1);
  // A short line after the first, and an Exp above 1000: drawn all the same.
  const std::string odd = Write("odd.gph", "* head\n 1 10 20 0 0 0 0\n 2 30 40\n 3 1001 5 0 0 0 0\n");
  person.QueueFile(odd);
  ASSERT_TRUE(RunMenuCommand("&Graph", "a GPH-file"));
  ASSERT_EQ(person.Texts.size(), 1u);
  EXPECT_EQ(person.Texts[0], odd + " is not a normal gph.file");
  // The three data lines set IntervalLast to 3, despite the message.
  EXPECT_EQ(IntervalLast, 3);
  EXPECT_EQ(ButtonMask, "0000000000");

  // PickMode and the mask are set beforehand so the test can show that an empty file leaves them
  // untouched.
  const int pickBefore = PickMode = 1;
  ButtonMask = MaskWholeSpectrum;
  person.QueueFile(Write("empty.gph", "* only a comment\n\n"));
  ASSERT_TRUE(RunMenuCommand("&Graph", "a GPH-file"));
  EXPECT_EQ(person.Texts.back(), "gph.file is empty");
  EXPECT_EQ(PickMode, pickBefore);
  EXPECT_EQ(IntervalLast, 3);
  EXPECT_EQ(ButtonMask, MaskWholeSpectrum);

  // Cancel adds no message and changes nothing.
  person.QueueFile(std::nullopt);  // Cancel
  ASSERT_TRUE(RunMenuCommand("&Graph", "a GPH-file"));
  EXPECT_EQ(person.Texts.size(), 2u);
  EXPECT_EQ(ButtonMask, MaskWholeSpectrum);
}

TEST_F(GraphFilesTest, CommentsAreStoredAndDrawnWhereAndHowTheLineSays) {
  // A black picture makes any pixel of a plot colour come from the drawn comments.
  GraphPicture = std::make_unique<TBitmap>(GraphImageWidth, GraphImageHeight);
  GraphPicture->Canvas().Brush.Color = clBlack;
  GraphPicture->Canvas().FillRect(0, 0, GraphImageWidth, GraphImageHeight);
  // The separators start after character 70, past the 63 that are kept, so the stored line has
  // none.
  const std::string longLine = std::string(70, 'L') + "\\1\\19";
  person.QueueForm([&](TForm& form) {
    EXPECT_EQ(dynamic_cast<TMemo*>(form.FindControl("Memo1"))->Lines(),
              (std::vector<std::string>{".enter comments below dashed line; See Help",
                                        "- - - - - - - - - - - - - - - - - - - -"}));
    // The first two memo lines replace the header and the dashed line; the seven after them are
    // stored, blank ones included, and only the two without separators give a message.
    SetMemoLines(form, "Memo1",
                 {"x", "y", "WW\\10\\5C2", "WW\\30\\5", "WW\\50\\5c9", "no separators", " ", "", longLine});
    PressButton(form, "Button1");
  });
  ASSERT_TRUE(RunMenuCommand("&Mark", "Put Comments on the Graph"));
  ASSERT_EQ(GraphComments.size(), 7u);
  EXPECT_EQ(GraphComments[6], longLine.substr(0, 63));
  // The long line lost its separators with the characters beyond 63.
  EXPECT_EQ(person.Texts, (std::vector<std::string>(2, "Wrong or absent x,y separators")));
  // Column 10, row 5: x = 72, y = 7 + 64 = 71, colour 2; without a colour (or
  // with one outside 1..6) colour 3.
  EXPECT_GT(CountColour(72, 71, 90, 86, PlotColors[2]), 0);
  EXPECT_EQ(CountColour(0, 0, 71, 322, PlotColors[2]), 0);
  // Columns step 8 pixels from x 0 at column 1: 10 gives 72, 30 gives 232 and 50 gives 392; "c9"
  // is out of range, so it draws in colour 3.
  EXPECT_EQ(CountColour(0, 70, 70, 90, PlotColors[3]), 0);
  EXPECT_GT(CountColour(232, 71, 250, 86, PlotColors[3]), 0);
  EXPECT_GT(CountColour(392, 71, 410, 86, PlotColors[3]), 0);

  // The stored comments come back below the dashed line; Cancel keeps them.
  std::vector<std::string> shown;
  person.QueueForm([&](TForm& form) {
    shown = dynamic_cast<TMemo*>(form.FindControl("Memo1"))->Lines();
    SetMemoLines(form, "Memo1", {"x", "y"});
    // Button2 cancels, so the stored comments stay as they were.
    PressButton(form, "Button2");
  });
  ASSERT_TRUE(RunMenuCommand("&Mark", "Put Comments on the Graph"));
  // The two header lines, then the seven stored comments.
  ASSERT_EQ(shown.size(), 9u);
  EXPECT_EQ(shown[2], "WW\\10\\5C2");
  EXPECT_EQ(GraphComments.size(), 7u);
}

}  // namespace
