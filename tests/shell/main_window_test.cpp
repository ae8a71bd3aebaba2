#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/layout_check.h"
#include "support/protocol_lines.h"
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

TEST_F(ShellTest, KeysAndCloseBoxDoNothingDuringAPick) {
  ShowSpectrum(1);
  MainMode = 3;
  bool checked = false;
  person.QueueWait([&] {
    int key = 'R';
    Form1->Form1KeyDown(key, 0);
    key = VK_ESCAPE;
    Form1->Form1KeyDown(key, 0);
    Form1->Close();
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
