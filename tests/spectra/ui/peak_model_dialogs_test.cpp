// The peak-model dialogs on real forms, the responder playing the person: a
// model is formed from a Gaussian peak made here, models are formed, moved and
// shown, and every refusal leaves the models as they were.
#include "spectra/ui/peak_model_dialogs.h"

#include "support/dialog_test_fixture.h"
#include "support/protocol_lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/numerics.h"
#include "core/peak_model.h"
#include "core/smoothing.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "platform/responder.h"
#include "spectra/peak_model_tools.h"

namespace {

// Fixture for the peak-model dialogs. SetUp opens a temporary results file as ProtocolFile so
// reports can be read back through ResultsText. TearDown clears ProtocolFile before closing the
// file, so nothing can write through the closed handle.
class PeakModelDialogs : public DialogTest {
 protected:
  void SetUp() override {
    ShowForms();
    ResetAnalysisState();
    ResetSpectrumModule();
    CreateSpectra(".");
    CreatePeakModels();
    ResetPeakModelGlobals();
    ResetPeakModelTools();
    ResetSmoothing();
    CurSpectrum = 1;
    // Each test starts with no fit pending. The correction test sets FitPending[3] itself to reach
    // its first refusal.
    FitPending.fill(false);
    results = std::tmpfile();
    ProtocolFile = results;
    // ErrMsg is cleared because many tests compare it exactly against a single report.
    ErrMsg.clear();
  }
  void TearDown() override {
    ProtocolFile = nullptr;
    std::fclose(results);
    FreePeakModels();
    FreeSpectra();
    ResetAnalysisState();
    ResetSpectrumModule();
    ResetPeakModelGlobals();
    ResetPeakModelTools();
    HideForms();
    DialogResult = 1;
  }

  // Spectrum 1: a Gaussian of the given full width at half maximum on channel
  // 200 over a flat background.
  static void MakeGaussianSpectrum(double fwhm, double height = 5000, double background = 20) {
    TSpectrum& s = *Spectra[1];
    s.First = 1;
    s.Last = 400;
    s.Loaded = true;
    for (int c = 1; c <= 400; ++c) {
      const double x = (c - 200) / fwhm;
      s.Counts[c] = background + height * std::exp(-4 * std::numbers::ln2 * x * x);
      s.Errors[c] = std::sqrt(s.Counts[c]);
    }
    s.FindMinMax();
  }

  std::string ResultsText() const { return FileText(results); }

 public:
  // These helpers are public because the case lambdas in CancelAndBadRegionsChangeNoModel call
  // them through a PeakModelDialogs reference. A derived test class may not reach protected
  // members that way.
  void PressOk() {
    person.QueueForm([](TForm& f) { EXPECT_TRUE(PressButton(f, "Button1")); });
  }
  void PressCancel() {
    person.QueueForm([](TForm& f) { EXPECT_TRUE(PressButton(f, "Button2")); });
  }
  // The model choice of the real-model dialog (and its sign choice in mode 2).
  void ChooseModel(int model, int signItem = -1) {
    person.QueueForm([=](TForm& f) {
      EXPECT_TRUE(SelectItem(f, "RadioGroup1", model));
      if (signItem >= 0) {
        EXPECT_TRUE(SelectItem(f, "RadioGroup2", signItem));
      }
      EXPECT_TRUE(PressButton(f, "Button1"));
    });
  }
  // Grid row 0 holds the first channel, the last channel and the edge (background-channel) count,
  // all given as text so bad numbers can be typed.
  void EnterRegion(const std::string& first, const std::string& last, const std::string& edge) {
    person.QueueForm([=](TForm& f) {
      EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 0, first));
      EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 1, last));
      EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 2, edge));
      EXPECT_TRUE(PressButton(f, "Button1"));
    });
  }

 protected:
  // Returns the shape table by value, so a snapshot taken with it keeps the old values for later
  // comparison.
  static std::array<double, ModelPoints + 1> Table(int m) { return PeakModels[m]->Shape; }

  std::FILE* results = nullptr;
};

// Whatever the width of the peak, the real model is the normalised Gaussian:
// half its top at +-0.5, unit area, the same curve as the analytic Gauss model.
TEST_F(PeakModelDialogs, RealModelOfAGaussianIsTheUnitGaussian) {
  // The analytic Gauss model serves as the reference curve for the real model.
  TPeakModel gauss;
  gauss.Kind = pkGauss;
  gauss.BuildShape();
  for (const double fwhm : {8.0, 14.0}) {
    SCOPED_TRACE(fwhm);
    MakeGaussianSpectrum(fwhm);
    ChooseModel(3, 0);  // Model 3, one-signed
    PressOk();          // the marked bounds as proposed
    PressOk();          // the stepwise smoothing: " Quit"
    // The bounds are passed last-first, yet the report reads [170,230], so the order is sorted
    // before use.
    PeakModelBoundsMarked(230, 170);
    EXPECT_EQ(ErrMsg, "Real model 3 formed, [170,230]");
    EXPECT_EQ(person.PendingForms(), 0u);
    const TPeakModel& m = *PeakModels[3];
    EXPECT_EQ(m.Kind, pkReal);
    EXPECT_TRUE(m.PositiveOnly);
    double top, half1, half2, d1, d2;
    m.Evaluate(0.0, top, d1, d2);
    m.Evaluate(0.5, half1, d1, d2);
    m.Evaluate(-0.5, half2, d1, d2);
    EXPECT_NEAR(half1 / top, 0.5, 0.04);
    EXPECT_NEAR(half2 / top, 0.5, 0.04);
    double area = 0;
    for (int i = 1; i <= ModelPoints; ++i) area += m.Shape[i] * m.HalfRange / 96;
    EXPECT_NEAR(area, 1.0, 0.02);
    for (const double x : {-1.0, -0.3, 0.0, 0.7, 1.2}) {
      double g, r;
      gauss.Evaluate(x, g, d1, d2);
      m.Evaluate(x, r, d1, d2);
      // The tolerance is 5 per cent of the model's top value.
      EXPECT_NEAR(r, g, 0.05 * top) << x;
    }
    EXPECT_NE(ResultsText().find("Real model 3 formed, [170,230]\n"), std::string::npos);
  }
}

TEST_F(PeakModelDialogs, DoubleSignedModelKeepsItsKindAndSign) {
  MakeGaussianSpectrum(10);
  // Preset bounds are what the region form proposes. ChooseModel(2) without a sign item keeps the
  // form's default sign.
  ModelBoundFirst = 170;
  ModelBoundLast = 230;
  ChooseModel(2);
  PressOk();
  PressOk();
  FormRealPeakModel(1);
  EXPECT_EQ(ErrMsg, "Real model 2 formed, [170,230]");
  EXPECT_EQ(PeakModels[2]->Kind, pkDoubleSigned);
  EXPECT_FALSE(PeakModels[2]->PositiveOnly);
}

// Each way out before the table is made leaves every model as it was.
TEST_F(PeakModelDialogs, CancelAndBadRegionsChangeNoModel) {
  MakeGaussianSpectrum(10);
  const auto before = Table(1);
  struct Case {
    const char* name;
    std::function<void(PeakModelDialogs&)> script;
    std::string err;
  };
  const Case cases[] = {
      {"cancel the model choice", [](PeakModelDialogs& t) { t.PressCancel(); }, ""},
      {"cancel the region", [](PeakModelDialogs& t) { t.ChooseModel(1); t.PressCancel(); }, ""},
      {"cancel the smoothing",
       [](PeakModelDialogs& t) { t.ChooseModel(1); t.EnterRegion("170", "230", "1"); t.PressCancel(); }, ""},
      {"bounds never marked", [](PeakModelDialogs& t) { t.ChooseModel(1); t.PressOk(); }, "Wrong bounds 0,0"},
      {"beginning after end",
       [](PeakModelDialogs& t) { t.ChooseModel(1); t.EnterRegion("230", "170", "1"); }, "Wrong bounds 230,170"},
      {"bad number", [](PeakModelDialogs& t) { t.ChooseModel(1); t.EnterRegion("17x", "230", "1"); }, ""},
  };
  // Each case queues only the forms it needs. DialogResult 0, the exact ErrMsg, an unchanged table
  // and kind for model 1, and an empty form queue must all hold after each one. The
  // bounds-never-marked case gets 0,0 because nothing was marked in this fixture.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrMsg.clear();
    c.script(*this);
    FormRealPeakModel(0);
    EXPECT_EQ(DialogResult, 0);
    EXPECT_EQ(ErrMsg, c.err);
    EXPECT_EQ(Table(1), before);
    EXPECT_EQ(PeakModels[1]->Kind, pkGauss);
    EXPECT_EQ(person.PendingForms(), 0u);
  }
}

TEST_F(PeakModelDialogs, NoSpectrumIsRefused) {
  // An unloaded spectrum is refused before any form opens.
  Spectra[1]->Loaded = false;
  FormRealPeakModel(0);
  EXPECT_EQ(ErrMsg, "Error, no spectrum");
  EXPECT_TRUE(person.FormCaptions.empty());
}

// Zero background channels: the question comes only for end counts above 25;
// No goes on with one background channel.
TEST_F(PeakModelDialogs, ZeroBackgroundChannelsAsksOnlyOverHighEnds) {
  const std::string question = "No background channels Still proceed?\nIf no, set to default";
  struct Case {
    double background;
    bool asked;
    int answer;
    int edge;
  };
  // With background 20 the end counts stay at or below 25, so there is no question and the edge
  // count stays 0. With background 30 the question comes: No sets one edge channel and Yes keeps
  // 0.
  for (const Case c : {Case{20, false, mrYes, 0}, Case{30, true, mrNo, 1}, Case{30, true, mrYes, 0}}) {
    SCOPED_TRACE(c.background);
    MakeGaussianSpectrum(10, 5000, c.background);
    // Texts are cleared so Saw checks only the current round.
    person.Texts.clear();
    ChooseModel(1);
    EnterRegion("170", "230", "0");
    if (c.asked) person.QueueMessageAnswer(c.answer);
    PressOk();
    FormRealPeakModel(0);
    EXPECT_EQ(person.Saw(question), c.asked);
    EXPECT_EQ(RealModelSource.EdgeChannels, c.edge);
    EXPECT_EQ(ErrMsg, "Real model 1 formed, [170,230]");
  }
}

// Less smoothing keeps the result closer to the data than the strength the
// target smoothing chose; the strength is kept for the next model.
TEST_F(PeakModelDialogs, StepwiseSmoothingFollowsTheChoices) {
  const int n = 101;
  // 101 points: a Gaussian of top 1000 at point 51 plus noise of +40 on odd points and -40 on even
  // ones. MaxCount and MinCount are set to these extremes.
  for (int i = 1; i <= n; ++i) WorkA[i] = 1000 * std::exp(-((i - 51) * (i - 51)) / 200.0) + ((i % 2) ? 40 : -40);
  RealModelSource.MaxCount = 1040;
  RealModelSource.MinCount = -40;
  // The L1 distance between the smoothed result in WorkB and the data in WorkA.
  auto distance = [n] {
    double d = 0;
    for (int i = 1; i <= n; ++i) d += std::fabs(WorkB[i] - WorkA[i]);
    return d;
  };
  SmoothStrength = 10.0;
  // A single OK quits at once, keeping strength 10.
  PressOk();
  ASSERT_TRUE(SmoothModelStepwise(n));
  const double atStart = distance();
  EXPECT_DOUBLE_EQ(RealModelSource.Smoothing, 10.0);

  // Item 0 then item 2 ends with strength 10 / 1.5, about 6.67, and a result closer to the data.
  person.QueueForm([](TForm& f) { SelectItem(f, "RadioGroup1", 0); PressButton(f, "Button1"); });
  person.QueueForm([](TForm& f) { SelectItem(f, "RadioGroup1", 2); PressButton(f, "Button1"); });
  ASSERT_TRUE(SmoothModelStepwise(n));
  EXPECT_LT(distance(), atStart);
  EXPECT_DOUBLE_EQ(RealModelSource.Smoothing, 10.0 / 1.5);

  // Item 1 and then Cancel returns false, yet the strength 15 is still stored.
  person.QueueForm([](TForm& f) { SelectItem(f, "RadioGroup1", 1); PressButton(f, "Button1"); });
  PressCancel();
  EXPECT_FALSE(SmoothModelStepwise(n));
  EXPECT_EQ(DialogResult, 0);
  EXPECT_DOUBLE_EQ(RealModelSource.Smoothing, 15.0);  // Cancel keeps the last strength too
}

TEST_F(PeakModelDialogs, MovingModels) {
  // Model 1 is made a negative Lorentzian so the move is seen to copy kind and sign as well as the
  // table.
  PeakModels[1]->Kind = pkLorentz;
  PeakModels[1]->BuildShape();
  PeakModels[1]->Negative = 1;
  // Left model 1 to right model 2 as proposed.
  PressOk();
  EXPECT_EQ(MovePeakModelDialog(), "1th model -> 2");
  EXPECT_EQ(MsgText, "Model 1 -> Model 2");
  EXPECT_EQ(Table(2), Table(1));
  EXPECT_EQ(PeakModels[2]->Kind, pkLorentz);
  EXPECT_EQ(PeakModels[2]->Negative, 1);
  // Model 3 is untouched: a single move changes only its target.
  EXPECT_EQ(PeakModels[3]->Kind, pkGauss);

  // Model 1 to all.
  person.QueueForm([](TForm& f) {
    SetChecked(f, "CheckListBox1", 0, true);
    PressButton(f, "Button1");
  });
  EXPECT_EQ(MovePeakModelDialog(), "All the models = model 1");
  // Copying to all covers models 2..6. Model 0 keeps its Gauss kind.
  for (int m = 2; m <= 6; ++m) {
    EXPECT_EQ(Table(m), Table(1)) << m;
    EXPECT_EQ(PeakModels[m]->FWHM, PeakModels[1]->FWHM);
  }
  EXPECT_EQ(PeakModels[0]->Kind, pkGauss);

  // Model 0 to model 5, then Cancel.
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 0);
    SelectItem(f, "RadioGroup2", 5);
    PressButton(f, "Button1");
  });
  EXPECT_EQ(MovePeakModelDialog(), "0th model -> 5");
  EXPECT_EQ(Table(5), Table(0));
  const auto before = Table(4);
  PressCancel();
  // Cancel returns an empty text, and the results file gains no line for it.
  EXPECT_EQ(MovePeakModelDialog(), "");
  EXPECT_EQ(Table(4), before);
  const std::string text = ResultsText();
  EXPECT_NE(text.find("Model 1 -> Model 2\nModel 1 has been moved to all the models\nModel 0 -> Model 5\n"),
            std::string::npos);
}

// The kind choices: each analytic kind becomes the model's kind and its report line.
TEST_F(PeakModelDialogs, SpecialModelKinds) {
  struct Case {
    int kindItem;
    int kind;
    bool repeatQuestion;
    std::string report;
  };
  // The kind items are RadioGroup1 indices. Only Voigt and ConvExp ask the repeat question, which
  // is answered No.
  const Case cases[] = {
      {1, pkLorentz, false, "Lorentz model 4 formed, r=    2.5"},
      {3, pkVoigt, true, "Voigt model 4 formed, r=    2.5"},
      {4, pkConvExp, true, "ConvExp model 4 formed, r=    2.5"},
      {7, pkPseudoVoigt, false, "Pseudo-Voigt model 4 formed, r=    2.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    person.Texts.clear();
    person.QueueForm([k = c.kindItem](TForm& f) {
      EXPECT_TRUE(SelectItem(f, "RadioGroup1", k));
      // RadioGroup2 item 4 picks model 4, and grid cell 0,0 carries r = 2.5, printed in the report
      // with width 7.
      EXPECT_TRUE(SelectItem(f, "RadioGroup2", 4));
      EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 0, "2.5"));
      EXPECT_TRUE(PressButton(f, "Button1"));
    });
    PressOk();  // the new shape
    if (c.repeatQuestion) person.QueueMessageAnswer(mrNo);
    FormSpecialPeakModel();
    EXPECT_EQ(PeakModels[4]->Kind, c.kind);
    EXPECT_EQ(PeakModels[4]->Negative, 0);
    EXPECT_DOUBLE_EQ(ModelR, 2.5);
    EXPECT_EQ(person.Saw("Repeat the model forming?"), c.repeatQuestion);
    EXPECT_NE(ResultsText().find(c.report + "\n"), std::string::npos);
    EXPECT_EQ(person.PendingForms(), 0u);
  }
}

TEST_F(PeakModelDialogs, SpecialModelNegativeRepeatAndCancel) {
  // Negative Voigt, asked again, then cancelled on the second round.
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 3);
    SelectItem(f, "RadioGroup2", 2);
    SetChecked(f, "CheckListBox1", 0, true);
    PressButton(f, "Button1");
  });
  PressOk();
  person.QueueMessageAnswer(mrYes);
  PressCancel();
  FormSpecialPeakModel();
  EXPECT_EQ(PeakModels[2]->Kind, pkVoigt);
  EXPECT_EQ(PeakModels[2]->Negative, 1);
  EXPECT_EQ(person.PendingForms(), 0u);

  // Cancel at once changes nothing.
  const auto before = Table(1);
  PressCancel();
  FormSpecialPeakModel();
  EXPECT_EQ(Table(1), before);
  EXPECT_EQ(PeakModels[1]->Kind, pkGauss);
}

TEST_F(PeakModelDialogs, ShowingTheModelsInTurn) {
  PeakModels[4]->Kind = pkVoigt;
  PeakModels[4]->BuildShape();
  // Seven OKs walk models 1 to 6 and then model 0. Only the Voigt caption carries its R.
  for (int i = 0; i < 7; ++i) PressOk();
  SmoothModelDialog();
  ASSERT_EQ(person.FormCaptions.size(), 7u);
  EXPECT_EQ(person.FormCaptions[0], " Model 1 = Gauss");
  EXPECT_EQ(person.FormCaptions[3], " Model 4 = Voigt  R=1.00000");
  EXPECT_EQ(person.FormCaptions[6], " Model 0 = Gauss");

  // Cancel on the second model ends the loop; nothing changed.
  person.FormCaptions.clear();
  const auto before = Table(2);
  // Cancel on the second model stops the walk after two forms.
  PressOk();
  PressCancel();
  SmoothModelDialog();
  EXPECT_EQ(person.FormCaptions.size(), 2u);
  EXPECT_EQ(Table(2), before);
}

TEST_F(PeakModelDialogs, SmoothingAModelMakesItReal) {
  // Checking the box on model 1's form smooths it stepwise, and the smoothed model becomes a real
  // one that still falls to half height at plus or minus 0.5.
  person.QueueForm([](TForm& f) {
    SetChecked(f, "CheckListBox1", 0, true);
    PressButton(f, "Button1");
  });
  PressOk();      // stepwise: Quit
  PressCancel();  // model 2 shown: stop
  SmoothModelDialog();
  EXPECT_EQ(PeakModels[1]->Kind, pkReal);
  double top, half, d1, d2;
  PeakModels[1]->Evaluate(0, top, d1, d2);
  PeakModels[1]->Evaluate(0.5, half, d1, d2);
  EXPECT_NEAR(half / top, 0.5, 0.05);
}

TEST_F(PeakModelDialogs, CorrectionIsRefusedWithoutASingleFittedPeak) {
  const auto before = Table(1);
  // Both gates refuse before any form: first a pending fit, then more than one marked peak.
  FitPending[3] = true;
  CorrectPeakModelBySpectrum();
  EXPECT_TRUE(person.Saw("No KESTA fitted peak for model correction"));
  FitPending[3] = false;
  MarkedCount = 2;
  CorrectPeakModelBySpectrum();
  EXPECT_TRUE(person.Saw("Only 1 peak should be fitted"));
  EXPECT_TRUE(person.FormCaptions.empty());
  EXPECT_EQ(Table(1), before);
}

TEST_F(PeakModelDialogs, SummingAnInterval) {
  MakeGaussianSpectrum(10);
  PressOk();
  // Channel 200 holds 5020, and the square root of 5020 is about 70.85, printed as 71.
  SumSpectrumInterval(200, 200);
  EXPECT_EQ(ErrMsg, "Sum(200,200)= 5020 Err= 71");
  // Bounds in either order, clipped to the channels.
  person.QueueForm([](TForm& f) {
    SetCell(f, "StringGrid1", 0, 0, "3");
    SetCell(f, "StringGrid1", 0, 1, "-5");
    PressButton(f, "Button1");
  });
  SumSpectrumInterval(0, 0);
  EXPECT_EQ(ErrMsg, "Sum(1,3)= 60 Err= 8");
  ErrMsg.clear();
  PressCancel();
  SumSpectrumInterval(1, 5);
  EXPECT_EQ(ErrMsg, "");
}

}  // namespace
