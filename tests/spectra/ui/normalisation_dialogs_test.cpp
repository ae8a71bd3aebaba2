// The normalisation, absorption-coefficient and tail dialogs on real forms,
// with the responder playing the person, and their Transform menu items.
#include "spectra/ui/normalisation_dialogs.h"

#include "support/dialog_test_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/crystal_records.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "core/ui/text_window.h"
#include "platform/responder.h"
#include "shell/shell_fixture.h"
#include "spectra/normalisation.h"

namespace {

// Fixture for the normalisation, absorption and tail dialogs. Spectrum 0 is the effective spectrum
// and spectrum 1 the measured one, both over channels 1..10. form3 is a member, so the form handed
// to ShowForms lives exactly as long as the test.
class NormalisationDialogs : public DialogTest {
 protected:
  void SetUp() override {
    ShowForms(&form3);
    ResetAnalysisState();
    ResetCommonGlobals();
    CreateSpectra("/tmp");
    CurSpectrum = 1;
    // Effective spectrum 10c and spectrum 1 200 + c over channels 1..10, same calibration.
    Fill(0, [](int c) { return 10.0 * c; }, 1.0);
    Fill(1, [](int c) { return 200.0 + c; }, 5.0);
    Spectra[1]->FileName = "/tmp/RUN.SP";
  }
  // Undoes every global the tests write: the crystal phase and atoms filled in
  // AbsorptionCoefficientsFromTheCrystal, and DialogResult. Tests assert 0 after Cancel and 1
  // after OK, so DialogResult goes back to 1 and the next test does not start from a left-over 0.
  void TearDown() override {
    HideForms();
    FreeSpectra();
    ResetAllAtoms();
    Phases[1] = LATTICE{};
    ResetAnalysisState();
    DialogResult = 1;
  }
  // Fills channels 1..10 of spectrum k with f(c) and one constant error, then calls FindMinMax so
  // the stored extremes match the new counts. For example, Fill(1, 200 + c, 5) leaves Counts[5] =
  // 205, the value the refusal tests check is untouched.
  template <class F>
  static void Fill(int k, F f, double error) {
    TSpectrum& s = *Spectra[static_cast<size_t>(k)];
    s.First = 1;
    s.Last = 10;
    for (int c = 1; c <= 10; ++c) {
      s.Counts[static_cast<size_t>(c)] = f(c);
      s.Errors[static_cast<size_t>(c)] = error;
    }
    s.FindMinMax();
  }
  // Spectrum 1 after one division: (c - 1) 10 / c + 201 (worked out by hand).
  static double Divided(int c) { return (c - 1) * 10.0 / c + 201.0; }

  // Scripts one OK on the normalisation form: check item 0 (correct for absorption), the sample
  // shape in RadioGroup1, then abs1 and abs2 in grid row 0. Each setter sits in EXPECT_TRUE, so a
  // renamed or missing control fails the test instead of being skipped without notice.
  void AnswerNormalisation(bool correct, int shape, const std::string& abs1, const std::string& abs2) {
    person.QueueForm([=](TForm& f) {
      EXPECT_EQ(f.Caption(), " Spectrum normalization");
      EXPECT_TRUE(SetChecked(f, "CheckListBox1", 0, correct));
      EXPECT_TRUE(SelectItem(f, "RadioGroup1", shape));
      EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 0, abs1));
      EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 1, abs2));
      EXPECT_TRUE(PressButton(f, "Button1"));
    });
  }
  void PressCancel() {
    person.QueueForm([](TForm& f) { EXPECT_TRUE(PressButton(f, "Button2")); });
  }

  TForm3 form3;
};

TEST_F(NormalisationDialogs, NormalisesCorrectsAndReports) {
  Spectra[1]->BraggAngle = 30;
  AnswerNormalisation(true, 1, "0.2", "0");
  NormalizeSpectrum();
  EXPECT_EQ(DialogResult, 1);
  const TSpectrum& s = *Spectra[1];
  EXPECT_TRUE(s.Normalized);
  EXPECT_TRUE(s.AbsCorrected);
  EXPECT_EQ(s.SampleShape, 1);
  EXPECT_DOUBLE_EQ(s.Abs1, 0.2);
  EXPECT_DOUBLE_EQ(s.Abs2, 0.0);
  // Plane, mu R = 0.2 at every channel, Bragg angle 30 with the program's
  // 0.01745329 rad per degree: a = (1 - exp(-0.4 / s)) s / 0.4, about 0.6883.
  const double sine = std::sin(0.01745329 * 30);
  const double a = (1 - std::exp(-0.4 / sine)) * sine / 0.4;
  // Expected counts are the hand-derived division divided by a. At channel 5 that is 209 / 0.6883,
  // about 303.6. Before the correction the error at channel 5 is 10, so after it the error is 10 /
  // a.
  for (int c : {1, 5, 10}) EXPECT_NEAR(s.Counts[c], Divided(c) / a, 1e-9) << c;
  EXPECT_NEAR(s.Errors[5], 10.0 / a, 1e-9);
  // InfoText is read from index 1 and holds five lines. The min and max of the correction are both
  // 0.6883 because mu R and the Bragg angle are the same at every channel.
  ASSERT_EQ(InfoText.Count, 5);
  EXPECT_EQ(InfoText.Lines[1], "    Spectrum 1, range =   1 - 10");
  EXPECT_EQ(InfoText.Lines[2], "");
  EXPECT_EQ(InfoText.Lines[3], "* normalized;");
  EXPECT_EQ(InfoText.Lines[4], "* corrected for absorption");
  EXPECT_EQ(InfoText.Lines[5], "  Min,max absorption correction:  0.6883,    0.6883");
}

TEST_F(NormalisationDialogs, CancelAndBadFieldsChangeNothing) {
  PressCancel();
  NormalizeSpectrum();
  EXPECT_EQ(DialogResult, 0);
  // A bad effective channel width after a changed spectrum width: nothing stored.
  person.QueueForm([](TForm& f) {
    // Edit1 is set to a new spectrum width and Edit3 to an unreadable channel width. The whole
    // answer is dropped, so the 0.5 typed into the grid never reaches Abs1.
    SetEditText(f, "Edit1", "32");
    SetEditText(f, "Edit3", "6x4");
    SetCell(f, "StringGrid1", 0, 0, "0.5");
    PressButton(f, "Button1");
  });
  NormalizeSpectrum();
  EXPECT_EQ(DialogResult, 0);
  // A zero width.
  person.QueueForm([](TForm& f) {
    SetEditText(f, "Edit3", "0");
    PressButton(f, "Button1");
  });
  NormalizeSpectrum();
  EXPECT_TRUE(person.Saw("Error, channel width = 0"));
  const TSpectrum& s = *Spectra[1];
  // Both spectra keep width 64 and spectrum 1 keeps its default Abs1 and its counts, so neither
  // rejected answer stored anything.
  EXPECT_DOUBLE_EQ(s.ChannelWidth, 64.0);
  EXPECT_DOUBLE_EQ(Spectra[0]->ChannelWidth, 64.0);
  EXPECT_DOUBLE_EQ(s.Abs1, 0.00147);
  EXPECT_DOUBLE_EQ(s.Counts[5], 205.0);
  EXPECT_FALSE(s.Normalized);
}

TEST_F(NormalisationDialogs, SecondNormalisationAsksFirst) {
  AnswerNormalisation(false, 0, "0.00147", "0.00893");
  NormalizeSpectrum();
  EXPECT_DOUBLE_EQ(Spectra[1]->Counts[5], Divided(5));
  AnswerNormalisation(false, 0, "0.00147", "0.00893");
  // Answering No to the repeat question must leave the counts divided only once: Divided(5) = 8 +
  // 201 = 209.
  person.QueueMessageAnswer(mrNo);
  NormalizeSpectrum();
  EXPECT_TRUE(person.Saw("Spectrum already normalized. Still proceed?"));
  EXPECT_DOUBLE_EQ(Spectra[1]->Counts[5], Divided(5));  // divided once
  EXPECT_EQ(InfoText.Lines[3], "* normalized;");
  EXPECT_EQ(InfoText.Lines[4], "* not corrected for absorption");
}

TEST_F(NormalisationDialogs, MessagesBeforeTheDialog) {
  struct Case {
    int spectrum, kind;
    bool absZero;
    std::string message;
  };
  const Case cases[] = {
      {0, 0, false, "Error, make the graph of the spectrum to be normalized"},
      {1, 1, false, "Spectrum is angular, no normalization"},
  };
  // Spectrum 0 (the effective spectrum itself) and an angular spectrum (Kind 1) are refused with a
  // message before any form opens, as the empty FormCaptions shows.
  for (const Case& c : cases) {
    CurSpectrum = c.spectrum;
    Spectra[1]->Kind = c.kind;
    NormalizeSpectrum();
    EXPECT_EQ(DialogResult, 0);
    EXPECT_TRUE(person.Saw(c.message)) << c.message;
  }
  EXPECT_EQ(person.FormCaptions.size(), 0u);
  EXPECT_DOUBLE_EQ(Spectra[1]->Counts[5], 205.0);

  // Zero coefficients switch the correction off; the division goes on.
  CurSpectrum = 1;
  Spectra[1]->Kind = 0;
  AnswerNormalisation(true, 0, "0", "0");
  NormalizeSpectrum();
  EXPECT_TRUE(person.Saw("Error, absorption coefficients = 0"));
  EXPECT_TRUE(Spectra[1]->Normalized);
  EXPECT_FALSE(Spectra[1]->AbsCorrected);
}

TEST_F(NormalisationDialogs, AbsorptionCoefficientsFromTheCrystal) {
  NoCrystalInfo = false;
  NPhases = 1;
  Phases[1].Volume = 100;
  Phases[1].AtomCount = 2;
  ATOM& v = Atoms[1][1];
  v.Occupation = 1.0, v.Weight = 50.94, v.ScatLength = -0.0382, v.ScatCross = 5.1, v.AbsCross = 5.08;
  ATOM& o = Atoms[2][1];
  o.Occupation = 0.5, o.Weight = 16.0, o.ScatLength = 0.5803, o.ScatCross = 4.232, o.AbsCross = 0.00019;

  // A number of formulae that is not positive stores nothing.
  person.QueueForm([](TForm& f) {
    SetEditText(f, "Edit1", "2");
    SetCell(f, "StringGrid1", 0, 0, "-1");
    PressButton(f, "Button1");
  });
  GetAbsorptionCoefficients();
  EXPECT_TRUE(person.Saw("Wrong number of formulae -1.000"));
  EXPECT_DOUBLE_EQ(Spectra[2]->Abs1, 0.00147);
  EXPECT_EQ(CurSpectrum, 1);
  PressCancel();
  GetAbsorptionCoefficients();
  EXPECT_DOUBLE_EQ(Spectra[2]->Abs1, 0.00147);

  person.QueueForm([](TForm& f) {
    EXPECT_EQ(f.Caption(), " Calculation of absorption coefficients");
    SetEditText(f, "Edit1", "2");
    SetCell(f, "StringGrid1", 0, 0, "2");
    PressButton(f, "Button1");
  });
  GetAbsorptionCoefficients();
  EXPECT_EQ(DialogResult, 1);
  // Only an accepted answer switches CurSpectrum to the spectrum named in Edit1 and stores both
  // coefficients on it.
  EXPECT_EQ(CurSpectrum, 2);
  EXPECT_NEAR(Spectra[2]->Abs1, 0.07642722780536657, 1e-13);
  EXPECT_NEAR(Spectra[2]->Abs2, 0.0424877128486382, 1e-13);
  ASSERT_EQ(InfoText.Count, 3);
  EXPECT_EQ(InfoText.Lines[1], " Absorption coefficients:");
  EXPECT_EQ(InfoText.Lines[2], "      abs1 = 0.0764272");
  EXPECT_EQ(InfoText.Lines[3], "      abs2 = 0.0424877");

  NoCrystalInfo = true;
  GetAbsorptionCoefficients();
  EXPECT_TRUE(person.Saw("No phase information"));
}

// The effective spectrum gets 400 channels: flat 10000 below channel 300, then 20 + 400 exp(-4 (c
// - 300) / 99). At channel 350 that is about 20 + 53 = 73. The fit interval ends at 398.
class TailDialog : public NormalisationDialogs {
 protected:
  void SetUp() override {
    NormalisationDialogs::SetUp();
    TSpectrum& e = *Spectra[0];
    e.First = 1;
    e.Last = 400;
    for (int c = 1; c <= 400; ++c)
      e.Counts[static_cast<size_t>(c)] = c < 300 ? 10000.0 : 20 + 400 * std::exp(-(c - 300) / 99.0 * 4);
    e.FindMinMax();
    IntervalLast = 398;
  }
};

TEST_F(TailDialog, FitsReplacesAndReports) {
  person.QueueForm([](TForm& f) {
    EXPECT_EQ(f.Caption(), " Fitting Effective Spectrum Tail");
    SetChecked(f, "CheckListBox1", 0, true);
    SetCell(f, "StringGrid1", 0, 1, "200");
    SetCell(f, "StringGrid1", 0, 2, "5");  // clamped to 1
    PressButton(f, "Button1");
  });
  // After the first chi-square the fit asks whether to go on. No stops it, which is why exactly
  // one text is seen.
  person.QueueMessageAnswer(mrNo);
  FitEffSpectrumTail();
  EXPECT_EQ(DialogResult, 1);
  EXPECT_DOUBLE_EQ(LsqStep, 1.0);
  ASSERT_EQ(person.Texts.size(), 1u);
  EXPECT_EQ(person.Texts[0].rfind("Chi^2= ", 0), 0u);
  EXPECT_NE(person.Texts[0].find("; Continue?"), std::string::npos);
  // The fitted background p1 comes out near 20 and the decay parameter near 4, the values the tail
  // was built from.
  EXPECT_NEAR(LsqPar[1], 20, 0.02);
  EXPECT_NEAR(LsqPar[3], 4, 1e-3);
  // The effective spectrum is now the fitted curve less p1.
  EXPECT_NEAR(Spectra[0]->Counts[350], 400 * std::exp(-50 / 99.0 * 4), 0.05);
  // Channels below the tail are also lowered by p1: 10000 becomes 9980.
  EXPECT_NEAR(Spectra[0]->Counts[10], 10000 - 20, 0.05);
  EXPECT_EQ(InfoText.Lines[8], "   Tail replaced.");
}

TEST_F(TailDialog, CancelAndMissingEffectiveSpectrum) {
  // A marker count on spectrum 3 shows that a cancelled tail fit writes into no other spectrum.
  Spectra[3]->Counts[10] = 3;
  PressCancel();
  FitEffSpectrumTail();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_DOUBLE_EQ(Spectra[3]->Counts[10], 3.0);
  EXPECT_DOUBLE_EQ(Spectra[0]->Counts[10], 10000.0);

  // With another spectrum on the graph a warning, then the dialog.
  PickMode = 1;
  PressCancel();
  FitEffSpectrumTail();
  EXPECT_TRUE(person.Saw("Warning, the graphed spectrum is not effective"));
  EXPECT_EQ(person.FormCaptions.size(), 2u);

  // With no effective spectrum loaded the call stops at its message, and the caption count stays
  // 2.
  Spectra[0]->Loaded = false;
  FitEffSpectrumTail();
  EXPECT_TRUE(person.Saw("No eff. spectrum"));
  EXPECT_EQ(person.FormCaptions.size(), 2u);
}

// ---------------------------------------------------------------- menu

class TransformMenu : public ShellTest {};

// The effective spectrum is a flat 100 over 1024 channels, so normalising spectrum 1 from the menu
// leaves its counts as they were.
TEST_F(TransformMenu, ItemsOpenTheirDialogs) {
  TSpectrum& e = *Spectra[0];
  e.First = 1;
  e.Last = 1024;
  for (int c = 1; c <= 1024; ++c) e.Counts[static_cast<size_t>(c)] = 100;
  e.FindMinMax();
  CurSpectrum = 1;
  const double before = Spectra[1]->Counts[300];
  person.QueueForm([](TForm& f) {
    EXPECT_EQ(f.Caption(), " Spectrum normalization");
    PressButton(f, "Button1");
  });
  ASSERT_TRUE(RunMenuCommand("Transform", "Normalize the Spectrum"));
  EXPECT_TRUE(Spectra[1]->Normalized);
  EXPECT_DOUBLE_EQ(Spectra[1]->Counts[300], before);  // divided by a flat 100 / 100

  person.QueueForm([](TForm& f) {
    EXPECT_EQ(f.Caption(), " Fitting Effective Spectrum Tail");
    PressButton(f, "Button2");
  });
  // The menu caption is matched exactly, trailing space included.
  ASSERT_TRUE(RunMenuCommand("Transform", "Fit the Tail of Effective Spectrum "));
  NoCrystalInfo = true;
  ASSERT_TRUE(RunMenuCommand("Transform", "Get Absorption Coefficients"));
  EXPECT_TRUE(person.Saw("No phase information"));
  // No forms left in the queue means every scripted form was actually opened by the menu items.
  EXPECT_EQ(person.PendingForms(), 0u);
}

}  // namespace
