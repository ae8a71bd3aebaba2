// The Transform menu's spectrum functions and arithmetic, answered through the
// responder on real forms.
#include "spectra/ui/spectrum_function_dialogs.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/analysis_state.h"
#include "core/peak_search.h"
#include "core/smoothing.h"
#include "core/spectrum.h"
#include "core/ui/text_window.h"
#include "platform/responder.h"
#include "shell/main_window.h"
#include "shell/shell_fixture.h"
#include "spectra/spectrum_functions.h"

namespace {

// Each test starts with the spectrum functions reset, the fixture's own text window as Form3,
// spectrum 1 current, no marked channels, and FillSpectrum(2, 1024) run, so the tests below can
// compare spectrum 2 against spectrum 1.
class SpectrumFunctionMenus : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ResetSpectrumFunctions();
    Form3 = &form3;
    CurSpectrum = 1;
    StatusNote.clear();
    MarkedCount = 0;
    FillSpectrum(2, 1024);
  }
  void TearDown() override {
    // Cleared before form3 goes away with the fixture, so the global never points at a destroyed
    // form.
    Form3 = nullptr;
    StatusNote.clear();
    MarkedCount = 0;
    ShellTest::TearDown();
  }
  // The function menu's item (0-based) with OK.
  void ChooseItem(int item, const std::string& caption = " Function of Spectrum 1") {
    // The responder answers forms in the order they were queued, and the caption check fails a
    // test when a different dialog comes up at that point. The default caption names spectrum 1
    // because SetUp makes it current.
    person.QueueForm([item, caption](TForm& f) {
      EXPECT_EQ(f.Caption(), caption);
      SelectItem(f, "RadioGroup1", item);
      PressButton(f, "Button1");
    });
  }
  void PressOk() {
    person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });
  }
  void PressCancel() {
    person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });
  }
  TForm3 form3;
};

// Compression by 4 of 1024 channels into spectrum 3 gives 1024 / 4 = 256 channels. Each output
// channel sums four input channels, and the widths grow by the same factor.
TEST_F(SpectrumFunctionMenus, CompressionThroughTheMenu) {
  ChooseItem(0);
  person.QueueForm([](TForm& f) {
    EXPECT_EQ(f.Caption(), " Compress the spectrum");
    SelectItem(f, "RadioGroup1", 2);  // spectrum 3
    SetCell(f, "StringGrid1", 0, 0, "4");
    PressButton(f, "Button1");
  });
  PressOk();  // the report
  PressCancel();  // the menu again
  ASSERT_TRUE(RunMenuCommand("Transform", "Spectrum Functions"));
  // Zero pending forms means each queued answer was used, so exactly these dialogs appeared.
  EXPECT_EQ(person.PendingForms(), 0u);
  const TSpectrum& t = *Spectra[3];
  EXPECT_EQ(t.Last, 256);
  double expected = 0.0;
  // Output channel 75 gathers input channels 4*74+1 = 297 through 4*75 = 300.
  for (int c = 297; c <= 300; ++c) expected += Spectra[1]->Counts[c];
  EXPECT_DOUBLE_EQ(t.Counts[75], expected);
  EXPECT_DOUBLE_EQ(t.Errors[75], 2.0);  // four errors of 1 in quadrature
  EXPECT_DOUBLE_EQ(t.ChannelWidth, 4 * Spectra[1]->ChannelWidth);
  EXPECT_EQ(LastResultSpectrum, 3);
  EXPECT_EQ(LastFunctionItem, 8);
}

TEST_F(SpectrumFunctionMenus, CancelChangesNothing) {
  const double before = Spectra[2]->Counts[300];
  // Cancel in the item's dialog ends only the item; the menu comes back.
  ChooseItem(0);
  // This first Cancel closes the compression dialog, and the second closes the menu that comes
  // back.
  PressCancel();
  PressCancel();
  ASSERT_TRUE(RunMenuCommand("Transform", "Spectrum Functions"));
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_DOUBLE_EQ(Spectra[2]->Counts[300], before);
  EXPECT_EQ(Spectra[2]->Last, 1024);
  // Nothing was written, so the result spectrum keeps the value 2 that it had before the command.
  EXPECT_EQ(LastResultSpectrum, 2);

  // The arithmetic: Cancel in the operation's dialog, then in the menu.
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 1);  // add
    PressButton(f, "Button1");
  });
  PressCancel();
  PressCancel();
  // The current spectrum is set to 2 here, yet the arithmetic command leaves spectrum 1 current
  // even when every dialog is cancelled, as checked at the end.
  CurSpectrum = 2;
  const double four = Spectra[4]->Counts[300];
  ASSERT_TRUE(RunMenuCommand("Transform", "Spectrum Arithmetic"));
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_DOUBLE_EQ(Spectra[4]->Counts[300], four);
  EXPECT_EQ(CurSpectrum, 1);
}

// A new first channel of 100 above a new last channel of 50 is rejected. The message ends the menu
// loop, so the Cancel queued for the next menu is never consumed and the pending count stays 1.
TEST_F(SpectrumFunctionMenus, WrongNewBoundsEndTheLoop) {
  ChooseItem(5);
  person.QueueForm([](TForm& f) {
    SetCell(f, "StringGrid1", 0, 3, "100");
    SetCell(f, "StringGrid1", 0, 4, "50");
    PressButton(f, "Button1");
  });
  PressCancel();  // would be the next menu: never shown
  ASSERT_TRUE(RunMenuCommand("Transform", "Spectrum Functions"));
  EXPECT_TRUE(person.Saw("Wrong new spectrum bounds"));
  EXPECT_EQ(person.PendingForms(), 1u);
  EXPECT_EQ(Spectra[2]->Last, 1024);
}

// Sum of squared second differences of the counts over channels 2..last-1.
double Roughness(const TSpectrum& s, int last) {
  double r = 0;
  // The loop runs from 2 to last-1 so that c-1 and c+1 stay inside 1..last.
  for (int c = 2; c < last; ++c) r += std::pow(s.Counts[c - 1] - 2 * s.Counts[c] + s.Counts[c + 1], 2);
  return r;
}

TEST_F(SpectrumFunctionMenus, LessSmoothingLeavesTheResultRougherAndMoreSmoothsMore) {
  // A noisy peak smoothed into spectrum 2: with the searched strength only,
  // after " Less smoothing" three times, and after " More smoothing" three times.
  TSpectrum& s = *Spectra[1];
  // The added term is about three Poisson sigmas, with a sign that alternates irregularly through
  // the sine. It is deterministic, so each run gets the same noise.
  for (int c = 1; c <= 1024; ++c) s.Counts[c] += 3 * std::sqrt(s.Counts[c]) * std::sin(c * 12.9898);
  // FindMinMax is called again because the counts changed after the spectrum was filled.
  s.FindMinMax();
  // Each call runs the whole menu: item 2, OK to put the result in spectrum 2, `times` smoother
  // adjustments, Quit, then Cancel on the menu. It returns the roughness of the result.
  auto smoothed = [this](int item, int times) {
    ChooseItem(2);
    PressOk();  // result to spectrum 2
    for (int i = 0; i < times; ++i)
      person.QueueForm([item](TForm& f) {
        EXPECT_EQ(f.Caption(), "  Set the smoother ");
        SelectItem(f, "RadioGroup1", item);
        PressButton(f, "Button1");
      });
    person.QueueForm([](TForm& f) {
      SelectItem(f, "RadioGroup1", 2);  // Quit
      PressButton(f, "Button1");
    });
    PressCancel();
    EXPECT_TRUE(RunMenuCommand("Transform", "Spectrum Functions"));
    EXPECT_EQ(person.PendingForms(), 0u);
    EXPECT_EQ(StatusNote, "The smooothed spectrum 1 put to spectrum 2");
    return Roughness(*Spectra[2], 1024);
  };
  const double searched = smoothed(0, 0);
  const double less = smoothed(0, 3);
  const double more = smoothed(1, 3);
  EXPECT_LT(searched, Roughness(s, 1024));
  // The factor 1.1 asks for at least a 10% change, so a small numeric difference does not pass.
  EXPECT_GT(less, 1.1 * searched);
  EXPECT_LT(more, searched / 1.1);
}

// One marked channel, 300. Correction mode 1 replaces its count with the mean of channels 299 and
// 301, and that mean is taken before the command runs.
TEST_F(SpectrumFunctionMenus, OutlierCorrectionAsksForTheMode) {
  MarkedCount = 1;
  MarkedPos[1] = 300;
  ChooseItem(1);
  PressOk();
  person.QueueForm([](TForm& f) {
    EXPECT_EQ(f.Caption(), " Count correction");
    SelectItem(f, "RadioGroup1", 1);
    PressButton(f, "Button1");
  });
  PressCancel();
  const double half = (Spectra[1]->Counts[299] + Spectra[1]->Counts[301]) / 2;
  ASSERT_TRUE(RunMenuCommand("Transform", "Spectrum Functions"));
  EXPECT_DOUBLE_EQ(Spectra[1]->Counts[300], half);
  EXPECT_TRUE(person.Saw("1 spectrum blunder(s) corrected"));
}

// Operation 1 adds spectrum 1 and spectrum 2 into spectrum 4. Operation 6 then gets "x1", which is
// not a number, so spectrum 4 keeps the sum.
TEST_F(SpectrumFunctionMenus, ArithmeticAddsTwoSpectraIntoSpectrumFour) {
  person.QueueForm([](TForm& f) {
    EXPECT_EQ(f.Caption(), " Spectrum arithmetic");
    SelectItem(f, "RadioGroup1", 1);
    PressButton(f, "Button1");
  });
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 1);  // sp 1
    SelectItem(f, "RadioGroup2", 2);  // sp 2
    PressButton(f, "Button1");
  });
  // Then spectrum * constant with a bad number: nothing happens.
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 6);
    PressButton(f, "Button1");
  });
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 2);
    SetEditText(f, "Edit1", "x1");
    PressButton(f, "Button1");
  });
  PressCancel();
  const double c1 = Spectra[1]->Counts[300];
  ASSERT_TRUE(RunMenuCommand("Transform", "Spectrum Arithmetic"));
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_DOUBLE_EQ(Spectra[4]->Counts[300], 2 * c1);
  // Two errors of 1 combined in quadrature give sqrt(1 + 1) = sqrt(2).
  EXPECT_DOUBLE_EQ(Spectra[4]->Errors[300], std::sqrt(2.0));
  // Spectrum 2 holds the same count as spectrum 1 at channel 300, so the sum there is 2 * c1.
  EXPECT_DOUBLE_EQ(Spectra[2]->Counts[300], c1);
  EXPECT_EQ(LastArithmeticItem, 12);
}

TEST_F(SpectrumFunctionMenus, BackgroundCommandReportsInTheTextWindow) {
  MarkedCount = 2;
  MarkedPos[1] = 100;
  MarkedPos[2] = 500;
  // The No answers the question about subtracting the background, which the command asks first.
  person.QueueMessageAnswer(mrNo);
  std::vector<std::string> lines;
  // The memo lines are copied while the text window is shown, and Button1 is then pressed so the
  // command can finish.
  person.QueueForm([&lines](TForm&) {
    lines = Form3->Memo1->Lines();
    Form3->Button1->Click();
  });
  ASSERT_TRUE(RunMenuCommand("Transform", "Build Background by Marked Points"));
  EXPECT_TRUE(person.Saw("Should the background be subtracted from spectrum?"));
  EXPECT_EQ(lines, (std::vector<std::string>{"Background put to Spectrum 2",
                                             "The current spectrum without background", "put to Spectrum 4"}));
  // Both marked channels hold the base count 10 (the peak is 33 widths away).
  EXPECT_NEAR(Spectra[2]->Counts[300], 10.0, 1e-6);
  EXPECT_NEAR(Spectra[4]->Counts[300], 1000.0, 1e-6);
}

}  // namespace
