#include <gtest/gtest.h>

#include <QCoreApplication>
#include <array>
#include <functional>
#include <optional>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/layout_check.h"
#include "support/protocol_lines.h"
#include "core/busy.h"
#include "core/plot_scale.h"
#include "core/ui/dialog_form.h"
#include "shell/shell_fixture.h"

namespace {

const std::vector<std::string> kTopMenus = {"&File", "&Settings", "&Graph", "&Mark", "&PeakModels",
                                            "Transform", "&Rietveld ", "&Info", "&Pelix", "&Kesta",
                                            "&Help", "&Test", "&Tirsal"};

TEST_F(ShellTest, MenuBarHoldsTheThirteenMenusWithTheirCaptions) {
  ASSERT_EQ(Form1->MainMenu1->Count(), 13);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(Form1->MainMenu1->Item(i)->Caption(), kTopMenus[i]);
  // Captions with their padding, as the menus show them.
  const std::vector<std::pair<std::string, std::string>> padded = {
      {"&File", "Input Ini-file            'i'"},
      {"&File", "Exit                         Esc  "},
      {"&File", "&Make  RTOF Spectrum"},
      {"&Settings", "Various Options "},
      {"&Graph", "the Spectrum               'G'"},
      {"&Graph", "the Spectrum Interval   'g'"},
      {"&Graph", "Several Spectra     's'"},
      {"&Graph", "Theoretical hkls or peaks "},
      {"&Mark", "Sum  Spectrum Interval"},
      {"Transform", "Fit the Tail of Effective Spectrum "},
      {"&Rietveld ", "Rietveld Fit               r"},
  };
  for (const auto& [top, item] : padded) EXPECT_NE(Form1->MenuItem(top, item), nullptr) << item;
  const std::vector<int> counts = {16, 8, 11, 6, 5, 7, 4, 12, 0, 0, 5, 0, 0};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(Form1->MainMenu1->Item(i)->Count(), counts[i]) << kTopMenus[i];
  // The divider of the File menu is disabled.
  TMenuItem* divider = Form1->MainMenu1->Find("N1");
  ASSERT_NE(divider, nullptr);
  EXPECT_FALSE(divider->Enabled());
}

TEST_F(ShellTest, MenusOffLeaveOnlyTest) {
  SetMainMenusEnabled(false);
  for (const auto& top : kTopMenus)
    EXPECT_EQ(Form1->TopMenu(top)->Enabled(), top == "&Test") << top;
  EXPECT_FALSE(CommandsAllowed());
  SetMainMenusEnabled(true);
  for (const auto& top : kTopMenus) EXPECT_TRUE(Form1->TopMenu(top)->Enabled()) << top;
  EXPECT_TRUE(CommandsAllowed());
}

TEST_F(ShellTest, GraphCommandsWithoutAGraphSayso) {
  ASSERT_EQ(PickMode, 0);
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"&Mark", "Interval Bounds"}, {"&Mark", "Set of Points"}, {"&Settings", "Reset Weights"}};
  for (const auto& [top, item] : commands) {
    Form1->Label1->Hide();
    ASSERT_TRUE(RunMenuCommand(top, item)) << item;
    EXPECT_TRUE(Form1->Label1->Visible()) << item;
    EXPECT_EQ(Form1->Label1->Caption(), "Error, no graph on the screen") << item;
  }
  EXPECT_EQ(person.Waits, 0);  // no pick started
  RunMenuCommand("&Mark", "Assign the Models");
  EXPECT_EQ(Form1->Label1->Caption(), "Error, no graph on the screen or no peaks");
}

TEST_F(ShellTest, KeysRunTheirMenuCommands) {
  MainMode = 3;
  int key = 'R';
  Form1->Form1KeyDown(key, 0);
  EXPECT_EQ(MainMode, 0);  // Rietveld Fit sets the mode before its menu
  EXPECT_EQ(key, 0);

  MainMode = 3;
  key = 'R';
  Form1->Form1KeyDown(key, ssShift);  // only the plain letter
  EXPECT_EQ(MainMode, 3);

  CurSpectrum = 0;
  key = 'G';
  Form1->Form1KeyDown(key, ssShift);
  EXPECT_EQ(CurSpectrum, 1);
  EXPECT_EQ(ButtonMask, MaskWholeSpectrum);
  key = 'G';
  Form1->Form1KeyDown(key, 0);
  EXPECT_EQ(ButtonMask, MaskInterval);
  EXPECT_EQ(IntervalView, 1);
}

TEST_F(ShellTest, KeysAndMenusDoNothingDuringAPick) {
  ShowSpectrum(1);
  MainMode = 3;
  bool checked = false;
  person.QueueWait([&] {
    int key = 'R';
    Form1->Form1KeyDown(key, 0);
    key = 'I';
    Form1->Form1KeyDown(key, 0);
    EXPECT_FALSE(RunMenuCommand("&Settings", "Reset the Program"));
    checked = true;
    Form1->Image2->ClickAt(130, 50);
  });
  person.QueueWait([] { Form1->Image2->ClickAt(258, 50); });
  double a = 0, b = 0;
  Application->ResetTerminated();
  MarkIntervalByClicks(a, b);
  EXPECT_TRUE(checked);
  EXPECT_EQ(MainMode, 3);
  EXPECT_FALSE(Application->Terminated());
  EXPECT_EQ(PickMode, 1);
  EXPECT_TRUE(CommandsAllowed());
}

// The ways a shown graph used to be blanked while still counting as shown, after
// which Mark > Interval Bounds waited for clicks on nothing and nothing ended the
// wait. A graph that stays shown can be picked on; a blanked one refuses the pick.
TEST_F(ShellTest, NoPickWaitsOnABlankedGraph) {
  const std::string ini = testing::TempDir() + "rivar_blank_graph.ini";
  if (FILE* f = std::fopen(ini.c_str(), "w")) {
    std::fputs(".......Set the Mode\n0\n", f);
    std::fclose(f);
  }
  const auto cancel = [](TForm& f) { PressButton(f, "Button2"); };
  const auto ok = [](TForm& f) { PressButton(f, "Button1"); };
  struct Route {
    const char* Name;
    const char* Top;
    const char* Item;
    std::optional<std::string> File;       // the open dialog's answer, when one is asked
    std::function<void(TForm&)> Form;      // the dialog's answer, when one is shown
    bool GraphStays;
  };
  const Route routes[] = {
      {"Input Ini-file, Cancel", "&File", "Input Ini-file            'i'", std::nullopt, nullptr, true},
      {"Input Ini-file, a missing file", "&File", "Input Ini-file            'i'", "/nonexistent/set.ini", nullptr, true},
      {"Input Ini-file, its reading options cancelled", "&File", "Input Ini-file            'i'", ini, cancel, false},
      {"Set the Main Mode", "&Settings", "Set the Main Mode", std::nullopt, ok, false},
  };
  const int stalled = Application->StalledWaits();
  for (const Route& r : routes) {
    SCOPED_TRACE(r.Name);
    ShowSpectrum(1);
    IntervalFirst = 100, IntervalLast = 199;
    RedrawGraph();
    if (std::string(r.Top) == "&File") person.QueueFile(r.File);
    if (r.Form) person.QueueForm(r.Form);
    ASSERT_TRUE(RunMenuCommand(r.Top, r.Item));
    EXPECT_EQ(Form1->Image2->Visible(), r.GraphStays);
    EXPECT_EQ(PickMode != 0, r.GraphStays);

    const int waits = person.Waits;
    const int first = IntervalFirst;
    Form1->Label1->Hide();
    if (r.GraphStays) person.QueueWait([] { PressKey(*Form1, VK_ESCAPE); });
    ASSERT_TRUE(RunMenuCommand("&Mark", "Interval Bounds"));
    EXPECT_EQ(person.Waits, waits + (r.GraphStays ? 1 : 0));
    EXPECT_EQ(Form1->Label1->Visible(), !r.GraphStays);
    if (!r.GraphStays) {
      EXPECT_EQ(Form1->Label1->Caption(), "Error, no graph on the screen");
    }
    EXPECT_EQ(IntervalFirst, first);
    EXPECT_TRUE(CommandsAllowed());
  }
  EXPECT_TRUE(person.Saw("No file /nonexistent/set.ini"));
  EXPECT_EQ(Application->StalledWaits(), stalled);
  std::remove(ini.c_str());
}

// Every pick ends at Esc, a right click on the graph or the main window's close box:
// the bounds pick with no bounds, point marking as by "OK" (the points kept), the
// model assignment as by "Cancel" (the numbers kept). The program goes on.
TEST_F(ShellTest, EveryPickIsLeftByEscARightClickOrTheCloseBox) {
  Form1->Show();  // the close box acts on a shown window
  const std::function<void()> leave[] = {
      [] { PressKey(*Form1, VK_ESCAPE); },
      [] { Form1->Image2->ClickAt(50, 50, mbRight); },
      [] { PostClose(*Form1); },
  };
  const char* const picks[] = {"Interval Bounds", "Set of Points", "Assign the Models"};
  const int stalled = Application->StalledWaits();
  for (const char* pick : picks)
    for (size_t how = 0; how < std::size(leave); ++how) {
      SCOPED_TRACE(std::string(pick) + ", way " + std::to_string(how));
      ShowSpectrum(1);
      IntervalFirst = 100, IntervalLast = 199;
      RedrawGraph();
      MarkedCount = 2;
      MarkedPos[1] = 120, MarkedPos[2] = 150;
      PointModels[1] = PointModels[2] = 3;
      person.QueueMessageAnswer(mrNo);  // "Reset the counter?" of point marking
      int pickMode = 0;
      person.QueueWait([&pickMode, &leave, how] {
        pickMode = PickMode;
        leave[how]();
      });
      Application->ResetTerminated();
      ASSERT_TRUE(RunMenuCommand("&Mark", pick));
      QCoreApplication::processEvents();
      EXPECT_GE(pickMode, 3);
      EXPECT_EQ(PickMode, 1);
      EXPECT_EQ(IntervalFirst, 100);
      EXPECT_EQ(IntervalLast, 199);
      EXPECT_EQ(MarkedCount, 2);
      EXPECT_EQ(PointModels[1], 3);
      EXPECT_EQ(ButtonMask, MaskWholeSpectrum);
      EXPECT_TRUE(CommandsAllowed());
      EXPECT_FALSE(Application->Terminated());
      EXPECT_TRUE(Form1->Visible());
      person.Texts.clear();
    }
  EXPECT_EQ(Application->StalledWaits(), stalled);
}

// A left click on the graph while a computation runs opens no point popup and
// ends no wait; after it, the same click does.
TEST_F(ShellTest, TheGraphTakesNoClickWhileBusy) {
  ShowSpectrum(1);
  IntervalFirst = 201, IntervalLast = 400;
  RedrawGraph();
  const int x = ChannelToPixel(300, 201, 200);
  {
    BusyScope busy;
    ClickDone = false;
    Form1->Image2->ClickAt(x, 40);
    EXPECT_FALSE(Form4->Visible());
    EXPECT_FALSE(ClickDone);
    Form1->Image2->ClickAt(x, 40, mbRight);  // would go back to the whole interval
    EXPECT_EQ(IntervalFirst, 201);
  }
  Form1->Image2->ClickAt(x, 40);
  EXPECT_TRUE(Form4->Visible());
  EXPECT_TRUE(ClickDone);
}

// The first window, twice the working size, and the graph window at the largest
// font lie on the screen; what does not fit scrolls, the graph and its buttons
// whole on the client.
TEST_F(ShellTest, TheMainWindowFitsTheScreen) {
  for (const int size : {10, 14}) {
    SCOPED_TRACE("font " + std::to_string(size));
    FontSize = size;
    LayoutMainForm(2.0, 1.0);
    ScreenScale = 1.0;
    EXPECT_GE(Form1->Width(), 1260);
    EXPECT_LE(Form1->ShownWidth(), ScreenWidth());
    EXPECT_LE(Form1->ShownHeight(), ScreenHeight());
    ShowSpectrum(1);
    EXPECT_LE(Form1->ShownWidth(), ScreenWidth());
    EXPECT_LE(Form1->ShownHeight(), ScreenHeight());
    EXPECT_GE(Form1->ClientWidth(), Form1->Image3->Left() + Form1->Image3->Width());
    EXPECT_GE(Form1->ClientHeight(), Form1->Image2->Top() + Form1->Image2->Height());
  }
  FontSize = 10;
}

TEST_F(ShellTest, RunFitMenuRedrawsOnlyAfterAFit) {
  ShowSpectrum(1);
  CurSpectrum = 2;
  FillSpectrum(2, 1024);
  SpectrumSelector = " xx  ";
  FitPending[0] = true;
  DialogResult = 1;
  RunFitMenu(1);
  EXPECT_EQ(SpectrumSelector, " xx  ");
  FitPending[0] = false;
  RunFitMenu(1);
  EXPECT_EQ(SpectrumSelector, "  x  ");
  ErrMsg = "Wrong parameters";
  DialogResult = 0;
  RunFitMenu(1);
  EXPECT_EQ(Form1->Label1->Caption(), "Wrong parameters");
}

TEST_F(ShellTest, FileItemsOfTheSpectrumListingAndTheFitCopy) {
  CurSpectrum = 1;
  ASSERT_TRUE(RunMenuCommand("&File", "&Show the Spectrum"));
  ASSERT_FALSE(person.FormCaptions.empty());
  EXPECT_EQ(person.FormCaptions.front(), " Spectrum 1 /tmp/RUN1.DAT");
  FitPending = {true, true, true, true};
  ASSERT_TRUE(RunMenuCommand("&File", "&Make the fit a spectrum"));
  EXPECT_TRUE(person.Saw("No fitting has been performed"));
  EXPECT_FALSE(Form1->Label1->Visible());  // ErrMsg stayed empty
}

TEST_F(ShellTest, ResetTheProgramClearsTheGraph) {
  ShowSpectrum(1);
  ASSERT_TRUE(Form1->Image2->Visible());
  ASSERT_TRUE(RunMenuCommand("&Settings", "Reset the Program"));
  EXPECT_EQ(PickMode, 0);
  EXPECT_FALSE(Form1->Image2->Visible());
  EXPECT_FALSE(Form1->Buttons[1]->Visible());
}

TEST_F(ShellTest, EffectiveSpectrumIsShownFromTheGraphMenu) {
  FillSpectrum(0, 512);
  ASSERT_TRUE(RunMenuCommand("&Graph", "the Effective Spectrum"));
  EXPECT_EQ(CurSpectrum, 0);
  EXPECT_EQ(SpectrumSelector, "x    ");
  EXPECT_EQ(PickMode, 1);
  EXPECT_EQ(IntervalLast, 512);
}

TEST_F(ShellTest, LayoutFollowsTheScale) {
  LayoutMainForm(1.5, 1.5);
  EXPECT_EQ(Form1->Image2->Left(), 0);
  EXPECT_EQ(Form1->Image2->Top(), 150);
  EXPECT_EQ(Form1->Image2->Width(), 774);
  EXPECT_EQ(Form1->Image3->Left(), 774);
  EXPECT_EQ(Form1->Image1->Width(), 930);
  EXPECT_EQ(Form1->Width(), 945);
  EXPECT_DOUBLE_EQ(ScreenScale, 1.5);
  LayoutMainForm(2.0, 1.0);
  EXPECT_EQ(Form1->Width(), 1260);
  EXPECT_EQ(Form1->Image2->Width(), 516);
  EXPECT_DOUBLE_EQ(ScreenScale, 1.0);
}

TEST_F(ShellTest, EveryMenuStaysReachableAtEachScaleAndFont) {
  // The first layout (twice the size), then the working size of a drawn graph.
  LayoutMainForm(2.0, 1.0);
  EXPECT_EQ(Form1->Height(), 940);
  EXPECT_TRUE(ClippedTexts(*Form1).empty());
  ShowSpectrum(1);
  EXPECT_EQ(Form1->Height(), 470);
  EXPECT_GE(Form1->Width(), 630);
  for (const std::string& line : ClippedTexts(*Form1)) ADD_FAILURE() << line;
  // Every scale and font offered (0.64 the least a settings file may give), the
  // peak-analysis caption of button 8 included: menus and graph buttons whole,
  // the buttons inside the green panel, the header as wide as graph and panel.
  for (const int mode : {0, 3})
    for (const double scale : {0.64, 1.0, 1.25, 1.5, 2.0})
      for (const int size : {8, 10, 12, 14}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " scale " + std::to_string(scale) + " font " +
                     std::to_string(size));
        MainMode = mode;
        ScreenScale = scale;
        FontSize = size;
        RedrawGraph();
        for (const std::string& line : ClippedTexts(*Form1)) ADD_FAILURE() << line;
        const int panelRight = Form1->Image3->Left() + Form1->Image3->Width();
        EXPECT_EQ(Form1->Image1->Width(), panelRight);
        for (int n = 1; n <= GraphButtonCount; ++n)
          EXPECT_LE(Form1->Buttons[n]->Left() + Form1->Buttons[n]->Width(), panelRight) << n;
      }
  MainMode = 0;
  ScreenScale = 1.0;
  FontSize = 10;
  RedrawGraph();
  // The default font and scale keep the described layout.
  EXPECT_EQ(Form1->Buttons[3]->Left(), 525);
  EXPECT_EQ(Form1->Buttons[3]->Top(), 155);
  EXPECT_EQ(Form1->Buttons[3]->Width(), 87);
  EXPECT_EQ(Form1->Image3->Width(), 104);
  const auto menuLines = [] {
    std::vector<std::string> lines;
    for (const std::string& line : ClippedTexts(*Form1))
      if (line.rfind("menu bar: ", 0) == 0) lines.push_back(line);
    return lines;
  };
  // The check itself sees the menus pushed out of the bar.
  Form1->SetBounds(0, 0, 300, 470);
  const std::vector<std::string> hidden = menuLines();
  ASSERT_FALSE(hidden.empty());
  EXPECT_EQ(hidden.back(), "menu bar: &Tirsal hidden behind the extension (bar width 300)");
}

TEST_F(ShellTest, TheHeaderStatusLinesLieApartAtEachScaleAndFont) {
  ShowSpectrum(1);
  for (const double scale : {1.0, 1.5})
    for (const int size : {8, 10, 12, 14}) {
      SCOPED_TRACE("scale " + std::to_string(scale) + " font " + std::to_string(size));
      ScreenScale = scale;
      FontSize = size;
      RedrawGraph();
      ShowStatusLines("  12345 events read in", "  2thetas, channel width=const");
      const TLabel& first = *Form1->Label1;
      const TLabel& second = *Form1->Label2;
      // The second line's text starts below the first's (the label box may keep a
      // blank pixel below the text).
      EXPECT_GE(second.Top(), first.Top() + first.LineHeight());
      EXPECT_GE(second.Top(), first.Top() + first.Height() - 1);
      // And the first below the header's fourth row ("MODE ="), its rows a line
      // of the font apart and drawn at the scale of the header.
      const int h = first.LineHeight();
      if (h > 17) {
        EXPECT_GE(first.Top(), ScaleToScreen(1 + 4 * h) - 1);
      }
      // Both inside the header, and the graph, the panel and its buttons below it.
      const int headerBottom = Form1->Image1->Top() + Form1->Image1->Height();
      EXPECT_LE(second.Top() + second.Height(), headerBottom);
      EXPECT_GE(Form1->Image2->Top(), headerBottom);
      EXPECT_EQ(Form1->Image3->Top(), Form1->Image2->Top());
      EXPECT_GE(Form1->Buttons[1]->Top(), Form1->Image3->Top());
      EXPECT_LE(Form1->Image2->Top() + Form1->Image2->Height(), Form1->ClientHeight());
      for (const std::string& line : ClippedTexts(*Form1)) ADD_FAILURE() << line;
    }
  // The default font and scale keep the rows at 67 and 82 in a header of 99.
  ScreenScale = 1.0;
  FontSize = 10;
  RedrawGraph();
  ShowStatusLines("one", "two");
  EXPECT_EQ(Form1->Label1->Top(), 67);
  EXPECT_EQ(Form1->Label2->Top(), 82);
  EXPECT_EQ(Form1->Image1->Height(), 99);
  EXPECT_EQ(Form1->Image2->Top(), 100);
  EXPECT_EQ(Form1->Height(), 470);
}

TEST_F(ShellTest, DialogFormLayoutAndTheStopWindowGoesWithARedraw) {
  TForm2* const previous = Form2;
  TForm2 form2;
  Form2 = &form2;
  LayoutForm2(1.5, 1.0);
  EXPECT_EQ(form2.Width(), 480);
  EXPECT_EQ(form2.Height(), 774);
  const std::vector<std::pair<TImage*, std::array<int, 4>>> images = {
      {form2.Image1, {0, 1, 310, 290}}, {form2.Image2, {0, 80, 516, 300}}, {form2.Image3, {0, 0, 516, 50}}};
  for (const auto& [image, b] : images) {
    EXPECT_EQ(image->Left(), b[0]);
    EXPECT_EQ(image->Top(), b[1]);
    EXPECT_EQ(image->Width(), b[2]);
    EXPECT_EQ(image->Height(), b[3]);
  }
  EXPECT_DOUBLE_EQ(ScreenScale, 1.0);

  StopButtonOn = true;
  ShowStopButton();
  ASSERT_TRUE(form2.Visible());
  ShowSpectrum(1);
  EXPECT_FALSE(form2.Visible());
  StopButtonOn = false;
  Form2 = previous;
}

TEST_F(ShellTest, SpectrumInputReport) {
  ProtocolFile = std::tmpfile();
  ASSERT_NE(ProtocolFile, nullptr);
  TSpectrum& s = *Spectra[1];
  s.FlightPath = 25;
  s.Delay = 12.5;
  s.ChannelWidth = 64;
  s.BraggAngle = 75;
  s.VarFileName = "/tmp/RUN1.VAR";
  CurSpectrum = 1;
  InfoText.Count = 2;
  InfoText.Lines[1] = "first summary";
  InfoText.Lines[2] = "second summary";
  ReportSpectrumInput("Spectrum ", true);
  EXPECT_EQ(Form1->Label1->Caption(), "first summary");
  EXPECT_EQ(Form1->Label2->Caption(), "second summary");
  ReportSpectrumInput("Variance ", false);
  s.Kind = 1;
  s.Wavelength = 1.54;
  s.Delay = -0.0813;
  ReportSpectrumInput("Spectrum ", true);
  EXPECT_EQ(Form1->Label2->Caption(), "  2thetas, channel width=const");
  const std::vector<std::string> expected = {
      "Spectrum /tmp/RUN1.DAT input.",
      "Flight path  delay  ch-width  Bragg angle",
      "   25.00000   12.5      64.0     75.000",  // 11:5, 7:1, 10:1, 11:3
      "Variance /tmp/RUN1.VAR input.",
      "Spectrum /tmp/RUN1.DAT input.",
      "   Lambda    zero ",
      "    1.54000  -0.0813",  // 11:5, 9:4: the zero shift in degrees keeps its hundredths
  };
  EXPECT_EQ(ProtocolLines(), expected);
  std::fclose(ProtocolFile);
  ProtocolFile = nullptr;
}

}  // namespace
