#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>
#include <filesystem>
#include <string>
#include <vector>

#include "core/plot_scale.h"
#include "platform/layout_check.h"
#include "core/ui/dialog_form.h"
#include "shell/shell_fixture.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "spectra/spectrum_io.h"

namespace {

namespace fs = std::filesystem;

std::string EnabledButtons() {
  std::string mask;
  for (int n = 1; n <= 10; ++n) mask += Form1->Buttons[static_cast<size_t>(n)]->Enabled() ? '1' : '0';
  return mask;
}

TEST_F(ShellTest, ShowsASpectrumWithHeaderLabelsAndButtons) {
  EXPECT_EQ(GraphBackColor, RGBColor(128, 0, 0));  // maroon: the side panel's rule needs it
  ShowSpectrum(1);
  EXPECT_EQ(PickMode, 1);
  EXPECT_EQ(IntervalFirst, 1);
  EXPECT_EQ(IntervalLength, 1024);
  EXPECT_DOUBLE_EQ(YMin, 0.0);
  EXPECT_NEAR(YMax, 1010.0, 1e-9);
  EXPECT_TRUE(Form1->Image1->Visible());
  EXPECT_TRUE(Form1->Image2->Visible());
  EXPECT_TRUE(Form1->Image3->Visible());
  EXPECT_EQ(EnabledButtons(), "0000111111");
  EXPECT_EQ(Form1->Buttons[8]->Caption(), "Plot phases");
  EXPECT_EQ(Form1->Buttons[1]->Left(), 525);
  EXPECT_EQ(Form1->Buttons[10]->Top(), 330);
  // The peak top of channel 300 sits on the top row at its column.
  const int x = ChannelToPixel(300, 1, 1024);
  EXPECT_EQ(x, 2 + 150);
  EXPECT_EQ(GraphAt(x, 3), SpectrumColor);
  // The label strip is in the graph background colour, with white text in it.
  EXPECT_EQ(GraphAt(1, 322), GraphBackColor);
  bool white = false;
  for (int y = 301; y < 323; ++y)
    for (int xx = 0; xx < 516; ++xx) white = white || GraphAt(xx, y) == clWhite;
  EXPECT_TRUE(white);
  // Header: lime texts on the background; side panel green while the background is maroon.
  bool lime = false;
  for (int y = 0; y < 30; ++y)
    for (int xx = 0; xx < 120; ++xx) lime = lime || (HeaderPicture->Canvas().Pixel(xx, y) & 0xFFFFFF) == clLime;
  EXPECT_TRUE(lime);
  EXPECT_EQ(PanelPicture->Canvas().Pixel(50, 5) & 0xFFFFFF, clGreen);
}

TEST_F(ShellTest, MissingSpectrumStopsTheRedraw) {
  Spectra[2]->Loaded = false;
  Spectra[2]->FileName = "/tmp/NONE.DAT";
  SpectrumSelector = "  x  ";
  ResetMainWindow();
  RedrawGraph();
  EXPECT_TRUE(person.Saw("No spectrum 2"));
  EXPECT_FALSE(Form1->Image2->Visible());
}

TEST_F(ShellTest, BoundsFromClicksInEitherOrder) {
  const int stalled = Application->StalledWaits();  // the count runs over the whole process
  ShowSpectrum(1);
  for (auto [first, second] : {std::pair{258, 130}, std::pair{130, 258}}) {
    person.QueueWait([first = first] {
      // During the pick: no buttons, the menus off but Test.
      EXPECT_EQ(PickMode, 3);
      EXPECT_EQ(EnabledButtons(), "0000000000");
      for (const auto& top : MainMenuCaptions())
        EXPECT_EQ(Form1->TopMenu(top)->Enabled(), top == "&Test") << top;
      EXPECT_EQ(Form1->Label1->Caption(), "Click on the beginning");
      Form1->Image2->ClickAt(first, 40);
    });
    person.QueueWait([second = second] {
      EXPECT_EQ(Form1->Label2->Caption(), "Click on the end");
      Form1->Image2->ClickAt(second, 40);
    });
    double a = 0, b = 0;
    MarkIntervalByClicks(a, b);
    EXPECT_DOUBLE_EQ(a, 256.0);
    EXPECT_DOUBLE_EQ(b, 512.0);
    EXPECT_EQ(ButtonMask, MaskWholeSpectrum);
    EXPECT_EQ(EnabledButtons(), "0000111111");
    EXPECT_TRUE(Form1->TopMenu("&File")->Enabled());
    EXPECT_FALSE(Form1->Label1->Visible());
  }
  EXPECT_EQ(Application->StalledWaits(), stalled);
}

TEST_F(ShellTest, BoundsAreCutToTheChannelRange) {
  SelectSpectrumView(1);
  IntervalFirst = 16000;
  IntervalLast = 17023;  // a graph past the arrays' end
  RedrawGraph();
  person.QueueWait([] { Form1->Image2->ClickAt(0, 40); });
  person.QueueWait([] { Form1->Image2->ClickAt(515, 40); });
  double a = 0, b = 0;
  MarkIntervalByClicks(a, b);
  EXPECT_DOUBLE_EQ(b, 16384.0);
  IntervalFirst = 1;
  IntervalLast = 1024;
  IntervalLength = 1024;
  person.QueueWait([] { Form1->Image2->ClickAt(0, 40); });
  person.QueueWait([] { Form1->Image2->ClickAt(100, 40); });
  MarkIntervalByClicks(a, b);
  EXPECT_DOUBLE_EQ(a, 1.0);  // left of the plot
}

TEST_F(ShellTest, IntervalBoundsFromTheMarkMenu) {
  ShowSpectrum(1);
  person.QueueWait([] { Form1->Image2->ClickAt(258, 40); });
  person.QueueWait([] { Form1->Image2->ClickAt(130, 40); });
  ASSERT_TRUE(RunMenuCommand("&Mark", "Interval Bounds"));
  EXPECT_EQ(IntervalFirst, 256);
  EXPECT_EQ(IntervalLast, 512);
  EXPECT_EQ(Spectra[1]->AnalysisFirst, 256);
  EXPECT_EQ(Spectra[1]->AnalysisLast, 512);
  EXPECT_EQ(ButtonMask, MaskInterval);
  EXPECT_EQ(EnabledButtons(), "0011111111");
  EXPECT_TRUE(PreparePending[0]);
}

TEST_F(ShellTest, PointMarkingWithTheButtonMaskOfItsMode) {
  ShowSpectrum(1);
  const int x1 = ChannelToPixel(300, 1, 1024);
  person.QueueWait([x1] {
    Form1->Buttons[2]->Click();  // Cancel with no points: nothing
    EXPECT_EQ(MarkedCount, 0);
    EXPECT_EQ(PickMode, 4);
    EXPECT_EQ(ButtonMask, MaskPointPick);
    EXPECT_EQ(EnabledButtons(), "1100000000");
    EXPECT_FALSE(Form1->TopMenu("&Mark")->Enabled());
    Form1->Image2->ClickAt(x1, 40);
  });
  person.QueueWait([] { Form1->Image2->ClickAt(400, 40); });
  person.QueueWait([] { Form1->Buttons[2]->Click(); });  // removes the last point
  person.QueueWait([] { Form1->Buttons[1]->Click(); });  // OK ends the marking
  ASSERT_TRUE(RunMenuCommand("&Mark", "Set of Points"));
  ASSERT_EQ(MarkedCount, 1);
  EXPECT_DOUBLE_EQ(MarkedPos[1], Round(PixelToChannel(x1) - 1));
  EXPECT_EQ(GraphAt(ChannelToPixel(MarkedPos[1], 1, 1024), 290), clWhite);
  EXPECT_EQ(GraphAt(400, 290), clBlack);  // the removed point's mark
  EXPECT_TRUE(Form4->Visible());
  EXPECT_EQ(Form4->ListBox1->Item(0).rfind(" Channel =  ", 0), 0u);
  EXPECT_EQ(PickMode, 1);
  EXPECT_EQ(EnabledButtons(), "0000111111");
  EXPECT_TRUE(Form1->TopMenu("&Mark")->Enabled());
}

TEST_F(ShellTest, PointMarkingStopsAtTheCapacity) {
  ShowSpectrum(1);
  MarkedCount = MaxPointModels;
  person.QueueMessageAnswer(mrNo);  // "Reset the counter?"
  person.QueueWait([] { Form1->Image2->ClickAt(200, 40); });
  person.QueueWait([] { Form1->Buttons[1]->Click(); });
  ASSERT_TRUE(RunMenuCommand("&Mark", "Set of Points"));
  EXPECT_EQ(MarkedCount, MaxPointModels);
  EXPECT_TRUE(person.Saw("Reset the counter?"));
  EXPECT_TRUE(person.Saw("Not more than 200 points"));
}

TEST_F(ShellTest, ModelNumbersGoRoundByClicks) {
  ShowSpectrum(1);
  MarkedCount = 2;
  MarkedPos[1] = 300;
  MarkedPos[2] = 600;
  PointModels[1] = 6;
  PointModels[2] = 2;
  person.QueueWait([] {
    EXPECT_EQ(PickMode, 5);
    EXPECT_EQ(EnabledButtons(), "1100000000");
    EXPECT_EQ(CurrentPointIndex, 1);
    Form1->Image2->ClickAt(100, 40);  // 6 -> 1
    Form1->Buttons[1]->Click();       // OK: next point
  });
  person.QueueWait([] {
    EXPECT_EQ(CurrentPointIndex, 2);
    Form1->Image2->ClickAt(100, 40);  // 2 -> 3
    Form1->Image2->ClickAt(100, 40);  // 3 -> 4
    Form1->Buttons[2]->Click();       // Cancel ends the loop
  });
  ASSERT_TRUE(RunMenuCommand("&Mark", "Assign the Models"));
  EXPECT_EQ(PointModels[1], 1);
  EXPECT_EQ(PointModels[2], 4);
  EXPECT_EQ(PickMode, 1);
  EXPECT_EQ(ButtonMask, MaskWholeSpectrum);
}

TEST_F(ShellTest, PagingKeepsTheLengthAndEndsAtTheLastChannel) {
  FillSpectrum(1, 1000);
  SelectSpectrumView(1);
  IntervalFirst = 801;
  IntervalLast = 900;
  ButtonMask = MaskInterval;
  RedrawGraph();
  Form1->Buttons[3]->Click();  // Next Interval
  EXPECT_EQ(IntervalFirst, 901);
  EXPECT_EQ(IntervalLast, 1000);
  Form1->Buttons[3]->Click();  // past the end: the last 100 channels
  EXPECT_EQ(IntervalFirst, 901);
  EXPECT_EQ(IntervalLast, 1000);
  EXPECT_EQ(IntervalLength, 100);
  Form1->Buttons[4]->Click();  // Previous
  EXPECT_EQ(IntervalFirst, 801);
  EXPECT_EQ(IntervalLast, 900);
}

TEST_F(ShellTest, ZoomShowsThePickedChannels) {
  ShowSpectrum(1);
  ASSERT_EQ(ButtonMask, MaskWholeSpectrum);
  person.QueueWait([] { Form1->Image2->ClickAt(130, 40); });
  person.QueueWait([] { Form1->Image2->ClickAt(258, 40); });
  Form1->Buttons[10]->Click();
  EXPECT_EQ(IntervalFirst, 256);
  EXPECT_EQ(IntervalLast, 512);
  EXPECT_EQ(IntervalLength, 257);
  EXPECT_EQ(EnabledButtons(), "0011111111");  // paging is now possible
  // The peak of channel 300 moves to 2 + round(45 x 512 / 257) = 92.
  EXPECT_EQ(GraphAt(92, 3), SpectrumColor);
}

TEST_F(ShellTest, TheoreticalMarksOfThePeakMode) {
  RunMenuCommand("&Graph", "Theoretical hkls or peaks ");  // no graph: nothing
  EXPECT_TRUE(person.Texts.empty());
  MainMode = 3;
  ShowSpectrum(1);
  MarkedCount = 2;
  MarkedPos[1] = 300;
  MarkedPos[2] = 2000;  // outside the interval
  FitPending[3] = true;
  RunMenuCommand("&Graph", "Theoretical hkls or peaks ");
  EXPECT_TRUE(person.Saw("No parameters"));
  EXPECT_EQ(GraphAt(152, 290), clBlack);
  FitPending[3] = false;
  RunMenuCommand("&Graph", "Theoretical hkls or peaks ");
  for (int y = 284; y <= 295; ++y) EXPECT_EQ(GraphAt(152, y), clLime) << y;
}

TEST_F(ShellTest, ToggleXRelabelsInD) {
  ShowSpectrum(1);
  Form1->Buttons[5]->Click();
  EXPECT_TRUE(XAxisInD);
  LogXScale = true;
  Form1->Buttons[5]->Click();
  EXPECT_TRUE(XAxisInD);
}

TEST_F(ShellTest, RightClickResetsToTheAnalysisInterval) {
  ShowSpectrum(1);
  IntervalFirst = 100;
  IntervalLast = 199;
  RedrawGraph();
  Form1->Image2->ClickAt(50, 50, mbRight);
  EXPECT_EQ(IntervalFirst, 1);
  EXPECT_EQ(IntervalLast, 1024);
}

TEST_F(ShellTest, NothingRedrawsUnderARunningWait) {
  ShowSpectrum(1);
  IntervalFirst = 100;
  IntervalLast = 199;
  Application->EnterWait();  // as a fit's STOP loop does
  Form1->Image2->ClickAt(50, 50, mbRight);
  Form1->Buttons[10]->Click();  // Zoom would start a pick of its own
  Application->LeaveWait();
  EXPECT_EQ(IntervalFirst, 100);
  EXPECT_EQ(person.Waits, 0);
}

TEST_F(ShellTest, BitmapExportSavesTheShownGraphReversed) {
  const fs::path dir = fs::temp_directory_path() / ("rivar_bmp_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string name = (dir / "peaks.bmp").string();
  for (double scale : {1.0, 1.5}) {
    ScreenScale = scale;
    ShowSpectrum(1);
    person.QueueForm([&](TForm& form) {
      EXPECT_EQ(dynamic_cast<TLabel*>(form.FindControl("Label1"))->Caption(), "Enter BMP-Filename");
      SetEditText(form, "Edit1", name);
      PressButton(form, "Button1");
    });
    person.QueueMessageAnswer(mrYes);  // overwrite, the second time
    if (scale != 1.0) person.QueueMessageAnswer(mrYes);
    Form1->Buttons[7]->Click();
    EXPECT_TRUE(person.Saw("Reverse the colors?"));
    EXPECT_EQ(Form2->Caption(), " 99 %");  // the last step of 5 columns: column 515 of 516
    EXPECT_FALSE(Form2->Visible());
    QImage saved(QString::fromStdString(name));
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.width(), ScaleToScreen(516));
    EXPECT_EQ(saved.height(), ScaleToScreen(323));
    auto at = [&](int x, int y) {
      return static_cast<TColor>(saved.pixel(ScaleToScreen(x), ScaleToScreen(y))) & 0xFFFFFF;
    };
    EXPECT_EQ(at(152, 3), clBlack);   // the fuchsia peak top
    EXPECT_EQ(at(0, 3), clBlack);     // a lime grid dot
    EXPECT_EQ(at(10, 150), clWhite);  // the black plot background
    EXPECT_EQ(at(1, 322), clWhite);   // the maroon label strip
    EXPECT_EQ(GraphAt(152, 3), clBlack);  // the graph itself was reversed
  }
  fs::remove_all(dir);
}

TEST_F(ShellTest, BitmapExportReversesTheGraphColours) {
  const std::vector<TColor> toBlack = {clYellow, clAqua, clFuchsia, clRed, clLime, clWhite, clBlue};
  const std::vector<TColor> toWhite = {clBlack, clMaroon, clGreen, clNavy, clTeal,
                                       RGBColor(128, 128, 128), RGBColor(1, 2, 3), RGBColor(254, 255, 0)};
  TBitmap bitmap(static_cast<int>(toBlack.size() + toWhite.size()), 1);
  int x = 0;
  for (TColor c : toBlack) bitmap.Canvas().SetPixel(x++, 0, c);
  for (TColor c : toWhite) bitmap.Canvas().SetPixel(x++, 0, c);
  ReverseGraphColours(bitmap);
  x = 0;
  for (size_t i = 0; i < toBlack.size(); ++i) EXPECT_EQ(bitmap.Canvas().Pixel(x++, 0) & 0xFFFFFF, clBlack);
  for (size_t i = 0; i < toWhite.size(); ++i) EXPECT_EQ(bitmap.Canvas().Pixel(x++, 0) & 0xFFFFFF, clWhite);
}

TEST_F(ShellTest, PopupDescribesTheChannel) {
  ShowSpectrum(1);
  const auto lines = PointInfoLines(300);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], " Channel =     300");
  EXPECT_EQ(lines[1], " Counts  =              1010.0");
  // d = (300 + 0) * 64 / (505.556 * 25 * sin 75 deg)
  EXPECT_EQ(lines[2], " d       =      1.5727");
  // Half height 510 lies between channels 304 (651.1) and 305 (509.5) on either
  // side: a width of 2 x 4.9965 channels.
  EXPECT_EQ(lines.back(), " Width   =        10.0");
  // On the flat part there is no peak: the second moment of equal counts is 0.
  EXPECT_EQ(PointInfoLines(800).back(), " 2nd Mom =        0.0");
}

// The longest lines (an angular spectrum, counts of eight digits, a three-digit
// hkl of the second phase) show whole at every font size, and the popup keeps to
// the graph's right edge.
TEST_F(ShellTest, PopupShowsItsValuesWhole) {
  TSpectrum& s = *Spectra[1];
  s.Kind = 1;
  s.Wavelength = 1.909;
  for (int c = 1; c <= 1024; ++c) s.X[static_cast<size_t>(c)] = 100.0 + 0.05 * c;
  s.Counts[300] = 12345678.9;
  NPhases = 2;
  Phases[2].HklCount = 1;
  Hkls[1][2].H = -10, Hkls[1][2].K = -10, Hkls[1][2].L = -10, Hkls[1][2].D = 1.2;
  ShowSpectrum(1);
  for (const int size : {10, 8, 12, 14}) {
    FontSize = size;
    ShowPointInfo(300);
    const auto lines = Form4->ListBox1->Items();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], " hkls    =  -10 -10 -10 (2)");
    for (const std::string& line : ClippedTexts(*Form4)) ADD_FAILURE() << "font " << size << ": " << line;
    EXPECT_LE(Form4->Left() + Form4->Width(), Form1->Left() + 620);
  }
  FontSize = 10;
  Phases[2].HklCount = 0;
  NPhases = 1;
}

}  // namespace

// The zoom and the paging show a part of the spectrum and the zoom says so; a fit
// started afterwards works on the spectrum's own interval, not on the view.
TEST_F(ShellTest, ZoomAndPagingChangeOnlyTheView) {
  Spectra[1]->AnalysisFirst = 101;
  Spectra[1]->AnalysisLast = 900;
  ShowSpectrum(1);
  ASSERT_EQ(IntervalFirst, 101);
  ASSERT_EQ(IntervalLast, 900);
  for (const auto& [from, to] : {std::pair{130, 258}, std::pair{100, 300}}) {
    person.QueueWait([from] { Form1->Image2->ClickAt(from, 40); });
    person.QueueWait([to] { Form1->Image2->ClickAt(to, 40); });
    Form1->Buttons[10]->Click();
  }
  EXPECT_GT(IntervalFirst, 101);
  EXPECT_LT(IntervalLast, 512);
  EXPECT_TRUE(Form1->Label1->Visible());
  EXPECT_EQ(Form1->Label1->Caption(), "Zoom: the view only; fits keep 101 : 900");
  ASSERT_TRUE(RunMenuCommand("&Rietveld ", "Rietveld Fit               r"));
  EXPECT_EQ(IntervalFirst, 101);
  EXPECT_EQ(IntervalLast, 900);
  EXPECT_EQ(IntervalLength, 800);

  // The whole spectrum drawn, then paged on: the fit still takes 101..900.
  ASSERT_TRUE(RunMenuCommand("&Graph", "the Spectrum               'G'"));
  EXPECT_EQ(IntervalFirst, 1);
  person.QueueWait([] { Form1->Image2->ClickAt(130, 40); });
  person.QueueWait([] { Form1->Image2->ClickAt(258, 40); });
  Form1->Buttons[10]->Click();
  Form1->Buttons[3]->Click();  // Next Interval
  ASSERT_NE(IntervalFirst, 101);
  ASSERT_TRUE(RunMenuCommand("&Rietveld ", "Rietveld Fit               r"));
  EXPECT_EQ(IntervalFirst, 101);
  EXPECT_EQ(IntervalLast, 900);
  EXPECT_EQ(Spectra[1]->AnalysisFirst, 101);
  EXPECT_EQ(Spectra[1]->AnalysisLast, 900);
}

// The axis title sits below the row of tick labels: no row holds both. Label
// 1 (x < 60) has no title over it, and between labels 4 and 5 (x 250..271)
// only the title is drawn.
TEST_F(ShellTest, HeaderValuesFollowTheirCaptionsAtEveryFont) {
  struct Row {
    int Index;            // rows 17 pixels apart, or a line of the font at a large font
    std::string Caption;  // up to its last letter
    int Place;            // of the white value after it
  };
  const std::vector<Row> rows = {
      {0, "SPECTRUM 1;    FILE =", 185}, {1, "CHANNELS  =", 125}, {2, "MAX,MIN =", 100}, {3, "MODE =", 80}};
  TBitmap probe(10, 10);
  for (const int size : {8, 10, 12, 14}) {
    FontSize = size;
    ShowSpectrum(1);
    probe.Canvas().Font = TFont{clLime, size, true, false};
    const int step = std::max(17, probe.Canvas().TextHeight("Xg"));
    if (size <= 10) {
      EXPECT_EQ(step, 17);
    }
    for (const Row& row : rows) {
      const int top = 1 + row.Index * step;
      SCOPED_TRACE("font " + std::to_string(size) + " " + row.Caption);
      // The middle of the letters, clear of the rows above and below.
      int lastLime = -1, firstWhite = HeaderPicture->Width();
      for (int y = top + 5; y <= top + 11; ++y)
        for (int x = 0; x < HeaderPicture->Width(); ++x) {
          const TColor c = HeaderPicture->Canvas().Pixel(x, y) & 0xFFFFFF;
          if (c == clLime) lastLime = std::max(lastLime, x);
          if (c == clWhite) firstWhite = std::min(firstWhite, x);
        }
      // The caption whole, to its last letter, and the value after it.
      EXPECT_GE(lastLime, 21 + probe.Canvas().TextWidth(row.Caption) - 4);
      EXPECT_LT(lastLime, firstWhite);
      EXPECT_GE(firstWhite, row.Place);
      if (size <= 10) {
        EXPECT_LT(firstWhite, row.Place + 8) << "at its place";
      }
    }
  }
  FontSize = 10;
}

// A long file name in the header gives up its middle: the folder's start and the
// file's own name stay, and the text ends inside the header at every font.
TEST_F(ShellTest, HeaderElidesTheMiddleOfALongFileName) {
  std::string folder = "/data/beamtime";
  while (folder.size() < 200) folder += "/run" + std::to_string(folder.size());
  const std::string name = folder + "/pattern.xye";
  for (const int size : {10, 14}) {
    SCOPED_TRACE("font " + std::to_string(size));
    FontSize = size;
    Spectra[1]->FileName = name;
    ShowSpectrum(1);
    const int width = HeaderPicture->Width();
    int lastWhite = -1;
    for (int y = 1; y <= 14; ++y)
      for (int x = 0; x < width; ++x)
        if ((HeaderPicture->Canvas().Pixel(x, y) & 0xFFFFFF) == clWhite) lastWhite = std::max(lastWhite, x);
    EXPECT_LT(lastWhite, width - 3);
    EXPECT_GT(lastWhite, width * 3 / 4) << "the room is used";
    TBitmap probe(10, 10);
    probe.Canvas().Font = TFont{clWhite, size, true, false};
    const std::string shown = probe.Canvas().ElidedText(name, width - 200);
    EXPECT_EQ(shown.rfind("/data/", 0), 0u) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 11), "pattern.xye") << shown;
    EXPECT_NE(shown.find("\u2026"), std::string::npos) << shown;
    EXPECT_EQ(probe.Canvas().ElidedText("RUN1.DAT", width - 200), "RUN1.DAT");
  }
  FontSize = 10;
}

TEST_F(ShellTest, AxisTitleKeepsClearOfTheTickLabels) {
  const auto whiteRows = [](int x0, int x1) {
    std::vector<int> rows;
    for (int y = LabelStripTop; y < 323; ++y)
      for (int x = x0; x < x1; ++x)
        if (GraphAt(x, y) == clWhite) {
          rows.push_back(y);
          break;
        }
    return rows;
  };
  for (const int kind : {0, 1}) {
    Spectra[1]->Kind = kind;
    for (int c = 1; c <= 1024; ++c) Spectra[1]->X[static_cast<size_t>(c)] = 100.0 + 0.05 * c;
    ShowSpectrum(1);
    const std::vector<int> labels = whiteRows(0, 60), title = whiteRows(250, 272);
    ASSERT_FALSE(labels.empty());
    ASSERT_FALSE(title.empty());
    // Two clear rows at least between the digits and the title.
    EXPECT_LT(labels.back() + 2, title.front()) << "kind " << kind << ": labels " << labels.front() << ".."
                                                << labels.back() << ", title " << title.front() << ".." << title.back();
    EXPECT_LE(whiteRows(0, 516).back(), 322) << "inside the strip";
  }
}

TEST_F(ShellTest, NextSpectrumShowsTheFollowingSpectrum) {
  FillSpectrum(2, 512);
  ShowSpectrum(1);
  Form1->Buttons[9]->Click();
  EXPECT_EQ(CurSpectrum, 2);
  EXPECT_EQ(SpectrumSelector.find('x'), 2u) << "only spectrum 2 is drawn";
  EXPECT_EQ(IntervalLength, 512);
  CurSpectrum = 4;
  Spectra[1]->Loaded = true;
  Form1->Buttons[9]->Click();
  EXPECT_EQ(CurSpectrum, 1) << "1 after 4";
}

TEST_F(ShellTest, SumOfASpectrumIntervalPickedByClicks) {
  ShowSpectrum(1);
  person.QueueWait([] { Form1->Image2->ClickAt(258, 40); });
  person.QueueWait([] { Form1->Image2->ClickAt(130, 40); });
  person.QueueForm([](TForm& f) {
    EXPECT_EQ(f.Caption(), " Summing the spectrum interval");
    PressButton(f, "Button1");
  });
  ASSERT_TRUE(RunMenuCommand("&Mark", "Sum  Spectrum Interval"));
  EXPECT_EQ(ErrMsg.rfind("Sum(256,512)= ", 0), 0u) << ErrMsg;
  EXPECT_EQ(person.PendingForms(), 0u);
}

TEST_F(ShellTest, FittedIntervalGraphDrawsTheModelOfTheMode) {
  MainMode = 0;
  SetFitCurveFunction(0, [](int, int, int) { return 500.0; });
  auto curvePixels = [] {
    const int row = AxisValueToPixel(YMin, YMax, 500.0);
    int n = 0;
    for (int x = 0; x < 516; ++x)
      if (GraphAt(x, row) == (FitCurveColor & 0xFFFFFF)) ++n;
    return n;
  };
  FitPending[0] = false;
  NoteParamArrayFormed(0, false);
  ASSERT_TRUE(RunMenuCommand("&Graph", "the Fitted Interval"));
  ASSERT_EQ(PickMode, 2);
  EXPECT_GT(curvePixels(), 400) << "a flat model across the interval";

  const int phases = NPhases;
  NPhases = phases + 1;  // a phase more since the fit: its records are not those of the fit
  RedrawGraph();
  EXPECT_EQ(curvePixels(), 0);
  NPhases = phases;

  FitPending[0] = true;  // no fit since the last preparation: nothing to draw
  RedrawGraph();
  EXPECT_EQ(curvePixels(), 0);
  SetFitCurveFunction(0, nullptr);
}

TEST_F(ShellTest, TheoreticalMarksFromTheRefinedCell) {
  CreateFitObj();
  MainMode = 0;
  NPhases = 1;
  FitPending[0] = false;
  Phases[1].HklCount = 1;
  Hkls[1][1].H = 1;
  Hkls[1][1].K = 0;
  Hkls[1][1].L = 0;
  FitObj->NPar = 50;
  FitObj->Params[1].Value = 25.0;                        // flight path
  FitObj->Params[PhaseParamOffset(1) + 2].Value = 1.0 / 16;  // (a*)^2 of a = 4
  ShowSpectrum(1);
  ASSERT_TRUE(RunMenuCommand("&Graph", "Theoretical hkls or peaks "));
  // d = 4: channel 505.556 / 64 x 25 x sin 75 / 0.25 = 763.0, pixel 2 + round(763 x 512 / 1024) = 384.
  int white = 0;
  for (int y = MarkStripTop; y <= MarkStripBottom; ++y)
    for (int x = 383; x <= 385; ++x)
      if (GraphAt(x, y) == clWhite) ++white;
  EXPECT_GT(white, 0);
  FreeFitObj();
  Phases[1].HklCount = 0;
}
