/*
 * Drives the spectrum-settings editor through the scripted person. Each test queues what is typed
 * into the dialog form's grid and name box, calls EditSpectrumInfo or an Info menu command, then
 * checks the TSpectrum fields, the ok flag, DialogResult and the messages the person recorded. The
 * cases cover the captions and values shown, ordering and clamping of channel ranges, the angular
 * layout, checks that complain but still store, inputs that are refused, Cancel, and the Info
 * walks over the spectra.
 */
#include "shell/spectrum_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shell/shell_fixture.h"

namespace {

using Cells = std::map<int, std::string>;  // grid row 1..14 -> text

class SpectrumSettingsTest : public ShellTest {
 protected:
  // The person types the cells (and the name when given), then presses OK or Cancel.
  void Answer(const Cells& cells, const std::string& name = "", bool ok = true) {
    // Cells are keyed by 1-based grid row, but SetCell takes a 0-based row, hence row - 1. A
    // failing ASSERT returns from this lambda only, so the later cells and the button press are
    // skipped.
    person.QueueForm([cells, name, ok](TForm& form) {
      for (const auto& [row, text] : cells) {
        ASSERT_TRUE(SetCell(form, "StringGrid1", 0, row - 1, text));
      }
      // An empty name leaves Edit1 with whatever the editor put there.
      if (!name.empty()) {
        ASSERT_TRUE(SetEditText(form, "Edit1", name));
      }
      // Button1 is OK and Button2 is Cancel; the Cancel test sees DialogResult 0 after Button2.
      ASSERT_TRUE(PressButton(form, ok ? "Button1" : "Button2"));
    });
  }

  // Cell reads the value grid and Caption reads the label grid of the live Form2, both by 1-based
  // row like Cells; std::stod throws if the cell text is not a number.
  static double Cell(int row) { return std::stod(Form2->StringGrid1->Cell(0, row - 1)); }
  static std::string Caption(int row) { return Form2->StringGrid2->Cell(0, row - 1); }
};

TEST_F(SpectrumSettingsTest, EditorShowsTheFieldsAndStoresWhatWasTyped) {
  TSpectrum& s = *Spectra[2];
  FillSpectrum(2, 1000);
  std::vector<std::string> captions;
  person.QueueForm([&](TForm& form) {
    // The captions are collected while the form is still open, because they are compared only
    // after EditSpectrumInfo returns.
    for (int r = 1; r <= 14; ++r) captions.push_back(Caption(r));
    EXPECT_DOUBLE_EQ(Cell(9), 25.0);
    EXPECT_EQ(form.Caption(), " Spectrum 2 = /tmp/RUN2.DAT");
    // 900 typed as Beginning and 20 as End are stored as First 20 and Last 900, so the pair is put
    // back in order.
    SetCell(form, "StringGrid1", 0, 0, "900");   // Beginning and End come back in order
    SetCell(form, "StringGrid1", 0, 1, "20");
    SetCell(form, "StringGrid1", 0, 2, "50");
    // An interval end of 2000 lies beyond the last channel and is stored as 900, the Last that
    // results from reordering.
    SetCell(form, "StringGrid1", 0, 3, "2000");  // beyond the end: the last channel
    // A background mode of 9 is stored as 1.
    SetCell(form, "StringGrid1", 0, 4, "9");     // outside -1..7: 1
    // A comma decimal separator is accepted: 32,5 is stored as 32.5.
    SetCell(form, "StringGrid1", 0, 5, "32,5");
    SetCell(form, "StringGrid1", 0, 6, "1.5");
    SetCell(form, "StringGrid1", 0, 7, "45");
    SetCell(form, "StringGrid1", 0, 8, "12.5");
    SetCell(form, "StringGrid1", 0, 9, "3");
    SetCell(form, "StringGrid1", 0, 10, "2");
    SetCell(form, "StringGrid1", 0, 11, "7");
    SetCell(form, "StringGrid1", 0, 12, "8");
    // Blanks at both ends of the name are trimmed, and the blank inside it is kept.
    SetEditText(form, "Edit1", " /tmp/NEW NAME.DAT ");
    PressButton(form, "Button1");
  });
  bool ok = false;
  // The form caption becomes this title with one leading blank added, as the expected " Spectrum 2
  // = /tmp/RUN2.DAT" shows.
  EditSpectrumInfo("Spectrum 2 = " + s.FileName, 2, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(captions, (std::vector<std::string>{
                          "Beginning =", "End =", "Interval beginning =", "Interval end =", "Background Mode =",
                          "Channel width (mks) =", "Delay(chan) =", "Bragg angle(deg) =", "Flight Path(m) =",
                          "Width 0 (chan) =", "Delta Width0(chan) =", "Width 1 = ", "Width 2 = ",
                          "ToF=0 / Angular=1 / Any=2"}));
  EXPECT_EQ(s.First, 20);
  EXPECT_EQ(s.Last, 900);
  EXPECT_EQ(s.AnalysisFirst, 50);
  EXPECT_EQ(s.AnalysisLast, 900);
  EXPECT_EQ(s.BackgroundMode, 1);
  EXPECT_DOUBLE_EQ(s.ChannelWidth, 32.5);
  EXPECT_DOUBLE_EQ(s.Delay, 1.5);
  EXPECT_DOUBLE_EQ(s.BraggAngle, 45.0);
  EXPECT_DOUBLE_EQ(s.FlightPath, 12.5);
  EXPECT_DOUBLE_EQ(s.Width0, 3.0);
  EXPECT_DOUBLE_EQ(s.DeltaWidth0, 2.0);
  EXPECT_DOUBLE_EQ(s.Width1, 7.0);
  EXPECT_DOUBLE_EQ(s.Width2, 8.0);
  EXPECT_EQ(s.Kind, 0);
  EXPECT_EQ(s.FileName, "/tmp/NEW NAME.DAT");
  // No message was shown, because every typed value passed the checks.
  EXPECT_TRUE(person.Texts.empty());
}

TEST_F(SpectrumSettingsTest, AngularSpectrumShowsAnglesAndStoresTheWavelength) {
  TSpectrum& s = *Spectra[1];
  // Kind 1 switches rows 6 to 9 to the angular fields, and X[1] is what row 8 shows as the first
  // channel angle.
  s.Kind = 1;
  s.X[1] = 10.0;
  std::vector<std::string> shown;
  std::vector<double> values;
  person.QueueForm([&](TForm& form) {
    for (int r = 6; r <= 9; ++r) {
      shown.push_back(Caption(r));
      values.push_back(Cell(r));
    }
    // Grid row 9 (0-based 8) holds the wavelength in this layout. After OK the checks expect
    // FlightPath to keep 25 and BraggAngle to read 10, the value shown as the first channel angle.
    SetCell(form, "StringGrid1", 0, 8, "1.8");
    PressButton(form, "Button1");
  });
  bool ok = false;
  EditSpectrumInfo("Spectrum 1", 1, ok);
  EXPECT_EQ(shown, (std::vector<std::string>{"Angle step (deg) =", "Zero shift(deg) =",
                                             "1st channel angle(deg) =", "Wave length(Angs) ="}));
  EXPECT_EQ(values, (std::vector<double>{64.0, 0.0, 10.0, 1.54}));
  EXPECT_DOUBLE_EQ(s.Wavelength, 1.8);
  EXPECT_DOUBLE_EQ(s.FlightPath, 25.0);
  EXPECT_DOUBLE_EQ(s.BraggAngle, 10.0);
  EXPECT_TRUE(ok);
}

TEST_F(SpectrumSettingsTest, FailedChecksAndRefusedInputs) {
  TSpectrum& s = *Spectra[2];
  // Ok is the flag EditSpectrumInfo returns, and Texts lists the messages in the order they were
  // shown.
  struct Case {
    Cells Typed;
    bool Ok;
    bool Stored;  // the typed values reached the spectrum
    std::vector<std::string> Texts;
  };
  const std::vector<Case> cases = {
      // Stored all the same, with the check's verdict.
      {{{9, "0"}}, false, true, {"Wrong Flight path for spectrum 2"}},
      {{{6, "-1"}, {8, "0"}}, false, true, {"Wrong channel width for spectrum 2", "Wrong Bragg angle for spectrum 2"}},
      {{{10, "0"}}, false, true, {"Wrong width0 for spectrum 2"}},
      // Refused: nothing stored.
      {{{9, "abc"}}, false, false, {}},
      {{{1, "10"}, {2, "11"}}, false, false, {"Wrong interval"}},
  };
  // Each case refills spectrum 2 and resets the checked fields, so no earlier case carries over
  // into it.
  for (const Case& c : cases) {
    FillSpectrum(2, 1000);
    s.ChannelWidth = 64.0;
    s.BraggAngle = 75.0;
    s.FlightPath = 25.0;
    s.Width0 = 5.0;
    person.Texts.clear();
    Answer(c.Typed);
    // ok starts true, so a false result proves that the editor wrote it.
    bool ok = true;
    EditSpectrumInfo("Spectrum 2", 2, ok);
    // Failures are labelled with the first typed text, for example abc.
    SCOPED_TRACE(c.Typed.begin()->second);
    EXPECT_EQ(ok, c.Ok);
    EXPECT_EQ(person.Texts, c.Texts);
    const int row = c.Typed.begin()->first;
    // Only the cases that type row 9 can show storage through FlightPath: a stored 0 differs from
    // 25, while a refused abc leaves it at 25.
    if (row == 9) {
      EXPECT_EQ(s.FlightPath != 25.0, c.Stored);
    }
    // The interval case types Beginning 10 and End 11; because the input is refused, First stays
    // 1.
    if (row == 1) {
      EXPECT_EQ(s.First, 1);
    }
    // Refused input leaves DialogResult at 0 and the range and file name as FillSpectrum set them.
    if (!c.Stored) {
      EXPECT_EQ(DialogResult, 0);
      EXPECT_EQ(s.Last, 1000);
      EXPECT_EQ(s.FileName, "/tmp/RUN2.DAT");
    }
  }
}

TEST_F(SpectrumSettingsTest, EffectiveSpectrumNeedsNoWidth) {
  // A Width0 of 0 draws a message for spectrum 2 in the cases above, but the effective spectrum 0
  // passes without one.
  Spectra[0]->Width0 = 0.0;
  Answer({});
  bool ok = false;
  EditSpectrumInfo("Effective Spectrum", 0, ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(person.Texts.empty());
}

TEST_F(SpectrumSettingsTest, CancelChangesNothing) {
  TSpectrum& s = *Spectra[1];
  // Rows 1, 9 and 14 and the name are typed, then Cancel is pressed, so none of it may be stored.
  Answer({{1, "5"}, {9, "3"}, {14, "2"}}, "OTHER", false);
  bool ok = true;
  EditSpectrumInfo("Spectrum 1", 1, ok);
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(s.First, 1);
  EXPECT_DOUBLE_EQ(s.FlightPath, 25.0);
  EXPECT_EQ(s.Kind, 0);
  EXPECT_EQ(s.FileName, "/tmp/RUN1.DAT");
}

TEST_F(SpectrumSettingsTest, AboutTheSpectrumWalksTheSpectraAndStopsOnCancel) {
  // Five forms are answered: spectra 1 to 4, then the effective spectrum, as the captions checked
  // below show.
  for (int k = 1; k <= 4; ++k) Answer({});
  Answer({});
  ASSERT_TRUE(RunMenuCommand("&Info", "about the Spectrum"));
  ASSERT_EQ(person.FormCaptions.size(), 5u);
  EXPECT_EQ(person.FormCaptions[0], " Spectrum 1 = /tmp/RUN1.DAT");
  EXPECT_EQ(person.FormCaptions[4], " Effective Spectrum = " + Spectra[0]->FileName);

  person.FormCaptions.clear();
  Answer({});
  // Cancel on the second form ends the walk, so only two forms appear.
  Answer({}, "", false);
  ASSERT_TRUE(RunMenuCommand("&Info", "about the Spectrum"));
  EXPECT_EQ(person.FormCaptions.size(), 2u);
}

TEST_F(SpectrumSettingsTest, AboutTheVarianceGivesIntervalAverages) {
  TSpectrum& s = *Spectra[1];
  s.AnalysisFirst = 11;
  s.AnalysisLast = 14;
  // Only channels 11 to 14, the analysis interval, enter the averages; the Gaussian counts that
  // FillSpectrum put elsewhere are not counted.
  const double counts[] = {1, 2, 3, 6};
  const double errors[] = {0.5, 1, 1, 1.5};
  for (int i = 0; i < 4; ++i) {
    s.Counts[static_cast<size_t>(11 + i)] = counts[i];
    s.Errors[static_cast<size_t>(11 + i)] = errors[i];
  }
  s.VarFileName = "/tmp/RUN1.VAR";
  std::vector<std::string> lines;
  person.QueueForm([&](TForm& form) {
    // InfoText is 1-based and Count lines long, and it is read while the first form is open.
    for (int i = 1; i <= InfoText.Count; ++i) lines.push_back(InfoText.Lines[static_cast<size_t>(i)]);
    PressButton(form, "Button1");
  });
  person.QueueForm([](TForm& form) { PressButton(form, "Button2"); });  // stops after spectrum 2
  ASSERT_TRUE(RunMenuCommand("&Info", "about the Variance"));
  EXPECT_EQ(person.FormCaptions.size(), 2u);
  EXPECT_EQ(person.FormCaptions[0], " Spectrum 1 = /tmp/RUN1.DAT");
  // Errors 4 / 4 channels, counts 12 / 4.
  EXPECT_EQ(lines, (std::vector<std::string>{" Variance 1 = /tmp/RUN1.VAR",
                                             "Interval average error/counts = 1.000 / 3.000"}));
}

}  // namespace
