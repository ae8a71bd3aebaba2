// The peak fitting mode through the main window's "&Kesta" menu, the responder
// playing the person: three Gaussian peaks on a sloping background are
// prepared and fitted, the gates of the menu speak, and Cancel leaves all alone.
#include "spectra/ui/kesta_menu.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <string>
#include <numbers>
#include <vector>

#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/ui/dialog_form.h"
#include "spectra/kesta.h"
#include "spectra/spectrum_io.h"
#include "spectra/ui/kesta_fixture.h"
#include "support/leaving_person.h"

namespace {

struct TruePeak {
  double Position, Height;
};
constexpr TruePeak Peaks[] = {{120.0, 3000.0}, {200.4, 1500.0}, {290.7, 5000.0}};
constexpr double Fwhm = 6.0;

class KestaMenu : public KestaShellTest {
 protected:
  void SetUp() override {
    KestaShellTest::SetUp();
    TSpectrum& s = *Spectra[1];
    s.First = s.AnalysisFirst = 1;
    s.Last = s.AnalysisLast = 400;
    s.Width0 = s.Width1 = Fwhm;
    s.BackgroundMode = 1;  // linear
    for (int c = 1; c <= 400; ++c) {
      double y = 50.0 + 0.1 * c;
      for (const TruePeak& p : Peaks) {
        const double x = (c - p.Position) / Fwhm;
        y += p.Height * std::exp(-4 * std::numbers::ln2 * x * x);
      }
      s.Counts[c] = y;
      s.Errors[c] = std::sqrt(y);
    }
    s.FindMinMax();
    CurSpectrum = 1;
    MarkedCount = 3;
    // Marked a little off the true tops, as a hand on the graph does.
    MarkedPos[1] = 121;
    MarkedPos[2] = 199;
    MarkedPos[3] = 290;
    PointModels[1] = PointModels[2] = PointModels[3] = 1;
  }

  // The menu form: choose item (1-based) and press OK.
  void Choose(int item) {
    person.QueueForm([item](TForm& f) {
      EXPECT_EQ(f.Caption(), " PEAK / EXPONENTIAL  FITTING");
      SelectItem(f, "RadioGroup1", item - 1);
      PressButton(f, "Button1");
    });
  }
  void Ok() {
    person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });
  }
  // The parameter editor a preparation ends with, taken as shown.
  void EditorOk() {
    person.QueueForm([](TForm& f) {
      EXPECT_NE(f.Caption().find("Parameter array. Mode= "), std::string::npos) << f.Caption();
      PressButton(f, "Button1");
    });
  }
  // The fit controls a fit starts with; iterations > 0 replaces the iteration limit.
  void ControlsOk(int iterations = 0) {
    person.QueueForm([iterations](TForm& f) {
      EXPECT_EQ(f.Caption(), " Check the Fit Controls");
      if (iterations > 0) SetCell(f, "StringGrid1", 0, 0, std::to_string(iterations));
      PressButton(f, "Button1");
    });
  }
  // A new array for the marked peaks, shown and taken as it is.
  void PrepareNewArray() {
    Choose(3);
    person.QueueForm([](TForm& f) {
      SetChecked(f, "CheckListBox1", 0, false);
      PressButton(f, "Button1");
    });
    EditorOk();
  }
  // Prepare a new array, fit it (the iteration limit as in ControlsOk), exit.
  void PrepareFitExit(int iterations = 0) {
    PrepareNewArray();
    Choose(5);
    ControlsOk(iterations);
    Ok();  // the result, no repeat
    Choose(8);
  }
};

// The found peaks are listed on a form with Save beside Help, not over it (the
// test main looks at the form), each in channels, 2theta and d: on a 2theta scale
// 10 + 0.05 c with lambda 1.54, the peak at channel 120 lies at 16 deg, d =
// 1.54 / (2 sin 8 deg) = 5.5328.
TEST_F(KestaMenu, FoundPeaksAreListedWithTheirButtonsApart) {
  TSpectrum& s = *Spectra[1];
  s.Kind = 1;
  s.Wavelength = 1.54;
  s.Delay = 0;
  for (int c = 1; c <= 400; ++c) s.X[static_cast<std::size_t>(c)] = 10 + 0.05 * c;
  Choose(1);
  Ok();  // the search settings as proposed
  std::vector<std::string> listed;
  person.QueueForm([&listed](TForm& f) {
    EXPECT_EQ(f.Caption(), "  Info about Set of Points ");
    const auto* help = dynamic_cast<TButton*>(f.FindControl("Button3"));
    const auto* save = dynamic_cast<TButton*>(f.FindControl("Button6"));
    ASSERT_TRUE(help && save && save->Visible());
    EXPECT_GE(save->Left(), help->Left() + help->Width());
    listed = dynamic_cast<TListBox*>(f.FindControl("ListBox1"))->Items();
    PressButton(f, "Button1");
  });
  Choose(8);
  RunKestaMode();
  EXPECT_EQ(person.PendingForms(), 0u);
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed[0], "3  peaks found");
  ASSERT_EQ(listed.size(), 6u);
  EXPECT_EQ(listed[3].substr(0, 22), "   120  2theta=   16.0");
  EXPECT_EQ(listed[3].substr(listed[3].find("d="), 9), "d=  5.532");
}

TEST_F(KestaMenu, PrepareAndFitReturnThePeaks) {
  Choose(3);  // prepare
  Ok();       // accuracies, background mode as set, new array
  EditorOk();
  Choose(5);  // fit
  ControlsOk();
  Ok();       // result, no repeat
  Choose(8);  // exit
  ASSERT_TRUE(RunMenuCommand("&Kesta", ""));
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_FALSE(FitPending[3]);
  EXPECT_TRUE(ParamsNotSaved[3]);
  EXPECT_EQ(MainMode, 3);
  ASSERT_EQ(FitObj->NPar, 2 * 3 + 18);

  // Records: 7..9 amplitudes (area / W0), 10..12 positions, 13 W0 of model 1.
  const double w0 = ParamArray[13].Value;
  for (int k = 1; k <= 3; ++k) {
    const TruePeak& p = Peaks[k - 1];
    EXPECT_NEAR(ParamArray[9 + k].Value, p.Position, 0.05) << k;
    // Area of a Gaussian: height x FWHM x sqrt(pi / (4 ln 2)).
    const double area = p.Height * Fwhm * std::sqrt(std::numbers::pi / (4 * std::numbers::ln2));
    EXPECT_NEAR(ParamArray[6 + k].Value * w0, area, 0.02 * area) << k;
  }
  // The spectrum follows the fitted width and background.
  // W0 at the centre of the interval and W1 per half interval give the ends.
  EXPECT_NEAR(Spectra[1]->Width0, w0 - ParamArray[19].Value, 1e-12);
  EXPECT_NEAR(Spectra[1]->Width1, w0 + ParamArray[19].Value, 1e-12);
  EXPECT_DOUBLE_EQ(Spectra[1]->BackgroundCoeffs[1], ParamArray[1].Value);
  // The installed curve draws the fit: at the top of peak 3 it is close to the data.
  EXPECT_NEAR(FitCurveFunction(3)(1, 291, 291), Spectra[1]->Counts[291], 0.02 * Spectra[1]->Counts[291]);
}

// Eight lines whose width grows from 6 channels at the start of the interval to
// 8 at its end: the search marks them, the fit leaves the spectrum's widths on
// that line, and the next search with those widths marks the same lines.
TEST_F(KestaMenu, AFitKeepsTheWidthLineTheNextSearchUses) {
  TSpectrum& s = *Spectra[1];
  s.AnalysisLast = s.Last = 1000;
  s.Width0 = 6;
  s.Width1 = 8;
  s.DeltaWidth0 = 1;
  auto width = [](double c) { return 6 + 2 * (c - 1) / 999; };
  std::vector<double> lines;
  for (int k = 0; k < 8; ++k) lines.push_back(80.3 + 120 * k);
  for (int c = 1; c <= 1000; ++c) {
    double y = 50.0;
    for (double p : lines) {
      const double x = (c - p) / width(p);
      y += 2000 * std::exp(-4 * std::numbers::ln2 * x * x);
    }
    s.Counts[c] = y;
    s.Errors[c] = std::sqrt(y);
  }
  s.FindMinMax();
  s.BackgroundMode = 0;
  MarkedCount = 0;
  auto search = [this] {
    Choose(1);
    Ok();  // the widths and tolerances as the spectrum holds them
    Ok();  // the list of found peaks
  };
  auto marksOnTheLines = [&] {
    ASSERT_EQ(MarkedCount, 8);
    for (int k = 1; k <= 8; ++k) EXPECT_NEAR(MarkedPos[k], lines[k - 1], 1.0) << k;
  };
  search();
  Choose(3);
  Ok();
  EditorOk();
  Choose(5);
  ControlsOk();
  Ok();
  Choose(8);
  ASSERT_TRUE(RunMenuCommand("&Kesta", ""));
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_FALSE(FitPending[3]);
  marksOnTheLines();
  EXPECT_NEAR(s.Width0, width(1), 0.1);
  EXPECT_NEAR(s.Width1, width(1000), 0.1);

  search();
  Choose(8);
  ASSERT_TRUE(RunMenuCommand("&Kesta", ""));
  EXPECT_EQ(person.PendingForms(), 0u);
  marksOnTheLines();
}

// The result page of the fit carries the engine's diagnosis: a position held at
// its bound (marked a channel off, allowed to move 0.3: the others settle around
// it), a fit stopped after its first iteration with the STOP button or with the
// STOP window's close box (which counts as STOP), and a clean fit that says neither.
TEST_F(KestaMenu, TheFitSummarySaysWhereTheFitStopped) {
  enum Stop { None, Button, CloseBox };
  struct Case {
    const char* DeltaPos;
    Stop By;
    bool Boundary, Unfinished;
  };
  for (const Case c : {Case{"5", None, false, false}, Case{"0.3", None, true, false}, Case{"5", Button, false, true},
                       Case{"5", CloseBox, false, true}}) {
    SCOPED_TRACE(std::string(c.DeltaPos) + " stop " + std::to_string(c.By));
    if (c.By == Button) person.QueueWait([] { PressButton(*Form2, "Button5"); });
    if (c.By == CloseBox)
      person.QueueWait([] {
        ASSERT_TRUE(Form2->Visible());
        PostClose(*Form2);
      });
    Choose(3);
    person.QueueForm([c](TForm& f) {
      for (int m = 0; m < 6; ++m) SetCell(f, "StringGrid1", m, 0, c.DeltaPos);
      SetChecked(f, "CheckListBox1", 0, false);  // a new array, not the last fit's
      PressButton(f, "Button1");
    });
    EditorOk();
    Choose(5);
    ControlsOk();
    std::vector<std::string> lines;
    person.QueueForm([&lines](TForm& f) {
      for (int i = 0; i < Form2->ListBox1->Count(); ++i) lines.push_back(Form2->ListBox1->Item(i));
      PressButton(f, "Button1");
    });
    Choose(8);
    ASSERT_TRUE(RunMenuCommand("&Kesta", ""));
    EXPECT_EQ(person.PendingForms(), 0u);
    auto has = [&lines](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "   INTERVAL =      1 -   400");
    EXPECT_EQ(has(DiagHitBoundary), c.Boundary);
    EXPECT_EQ(has(DiagAccuracyMissed), c.Unfinished);
    // STOP leaves the fit short of its minimum, which it says.
    EXPECT_EQ(has(DiagNotConverged), c.Unfinished);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("  Ch2/df= ", 0) == 0; }));
    ParamsNotSaved[3] = false;  // the next preparation asks nothing
  }
}

// Peaks marked after a fit change what every record after them stands for: the
// available array is refused (the preparation stays pending and says why), Make
// refuses to fit it, and nothing of the fitted records changes; a new array then
// fits the peaks as marked. One more peak changes the count; a peak marked
// elsewhere keeps it.
TEST_F(KestaMenu, PeaksMarkedAfterAFitNeverFitAMisalignedArray) {
  struct Case {
    const char* Name;
    int Count;         // marks after the change
    double Moved[4];   // the marks after the change
    const char* Reason;
    double Fitted[4];  // the positions a new array fits
  };
  const Case cases[] = {
      {"one more peak", 4, {121, 199, 290, 350}, "New number of parameters differs from old", {120, 200.4, 290.7, 350.2}},
      {"a peak marked elsewhere", 3, {121, 350, 290}, "Old par.array was formed for other peaks", {120, 290.7, 350.2}},
  };
  // A fourth peak in the data, not marked at first.
  TSpectrum& s = *Spectra[1];
  for (int c = 1; c <= 400; ++c) {
    const double x = (c - 350.2) / Fwhm;
    s.Counts[c] += 2500 * std::exp(-4 * std::numbers::ln2 * x * x);
    s.Errors[c] = std::sqrt(s.Counts[c]);
  }
  s.FindMinMax();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MarkedCount = 3;
    MarkedPos[1] = 121, MarkedPos[2] = 199, MarkedPos[3] = 290;
    PrepareFitExit();
    ASSERT_TRUE(RunMenuCommand("&Kesta", ""));
    ASSERT_FALSE(FitPending[3]);
    const std::vector<PARREC> fitted(FitObj->Params.begin(), FitObj->Params.begin() + 25);
    const std::vector<PARREC> stored(ParamArray.begin(), ParamArray.begin() + 25);
    ParamsNotSaved[3] = false;

    // Marked on the graph: the fit's curve is no longer drawn.
    EXPECT_TRUE(FittedRecordsHold(3));
    MarkedCount = c.Count;
    for (int k = 1; k <= c.Count; ++k) MarkedPos[k] = c.Moved[k - 1], PointModels[k] = 1;
    EXPECT_FALSE(FittedRecordsHold(3));
    const std::string reason = c.Reason;
    person.Texts.clear();
    Choose(5);  // straight to the fit
    Choose(3);  // "Use available" is ticked after the fit
    bool ticked = false;
    person.QueueForm([&ticked](TForm& f) {
      ticked = Form2->CheckListBox1->Checked(0);
      PressButton(f, "Button1");
    });
    Choose(5);
    person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });  // leave the menu
    ASSERT_TRUE(RunMenuCommand("&Kesta", ""));
    EXPECT_EQ(person.PendingForms(), 0u);
    EXPECT_TRUE(ticked);
    EXPECT_EQ(person.Texts, (std::vector<std::string>{
                                "First prepare parameters\n" + reason,
                                reason + "\nUntick \"Use available parameter array\" to form a new one",
                                "First prepare parameters"}));
    EXPECT_TRUE(PreparePending[3]);
    EXPECT_EQ(FitObj->NPar, 24);
    for (int k = 1; k <= 24; ++k) {
      EXPECT_EQ(FitObj->Params[k].Value, fitted[k].Value) << k;
      EXPECT_EQ(ParamArray[k].Value, stored[k].Value) << k;
    }

    // A new array fits the peaks as they are marked now.
    PrepareFitExit();
    ASSERT_TRUE(RunMenuCommand("&Kesta", ""));
    EXPECT_EQ(person.PendingForms(), 0u);
    const int n = c.Count;
    ASSERT_EQ(FitObj->NPar, 2 * n + 18);
    for (int k = 1; k <= n; ++k) EXPECT_NEAR(ParamArray[6 + n + k].Value, c.Fitted[k - 1], 0.05) << k;
    EXPECT_NEAR(ParamArray[2 * n + 7].Value, Fwhm, 0.05);  // W0 of model 1
    EXPECT_TRUE(FittedRecordsHold(3));
    ParamsNotSaved[3] = false;
  }
}

// The fit runs with the iteration limit its controls show, and Cancel there fits
// nothing.
TEST_F(KestaMenu, TheFitRunsTheIterationsItsControlsSet) {
  for (int limit : {1, 2, 12}) {
    SCOPED_TRACE(limit);
    int running = -1;
    person.QueueWait([&running] { running = FitObj->Control.MaxIter; });  // at its first iteration
    PrepareFitExit(limit);
    ASSERT_TRUE(RunMenuCommand("&Kesta", ""));
    EXPECT_EQ(person.PendingForms(), 0u);
    EXPECT_EQ(running, limit);
    ParamsNotSaved[3] = false;
  }
  // Cancel in the controls: no fit, the menu goes on.
  FitPending[3] = true;
  Choose(5);
  person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });
  person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });  // leave the menu
  ASSERT_TRUE(RunMenuCommand("&Kesta", ""));
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_TRUE(FitPending[3]);
}

// The search shapes its peaks by peak model 1: an exponential one is asked
// about whatever the number of crystal phases, and No leaves the marks alone.
TEST_F(KestaMenu, AnExponentialPeakModelIsAskedAboutBeforeTheSearch) {
  PeakModels[1]->Kind = pkExponential;
  PeakModels[1]->BuildShape();
  NPhases = 0;
  CreatePeakSearcher();  // made before: its creation clears the marks
  MarkedCount = 3;
  Choose(1);
  person.QueueMessageAnswer(mrNo);
  Choose(8);
  ASSERT_TRUE(RunMenuCommand("&Kesta", ""));
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_TRUE(person.Saw("Peak model 1 exponential. Proceed?"));
  EXPECT_EQ(MarkedCount, 3);
  EXPECT_DOUBLE_EQ(MarkedPos[1], 121);
}

// Esc, the keys, File > Exit, Test and the close box during the fit, called straight
// away or posted as real events: the fit ends as without them, its objects stay, and
// the program goes on.
class KestaFitPerson : public KestaMenu, public ::testing::WithParamInterface<bool> {};

TEST_P(KestaFitPerson, NothingLeavesOrStartsDuringTheFit) {
  const bool posted = GetParam();
  LeavingPerson leaving;
  Choose(3);
  Ok();
  EditorOk();
  Choose(5);
  ControlsOk();
  for (int i = 0; i < 3; ++i) person.QueueWait([&] { posted ? leaving.PostToLeave() : leaving.TryToLeave(); });
  Ok();
  Choose(8);
  TParameter* engine = FitObj.get();
  Application->ResetTerminated();
  const size_t formsBefore = person.FormCaptions.size();
  ASSERT_TRUE(RunMenuCommand("&Kesta", ""));
  EXPECT_EQ(leaving.DeliveredWhileBusy, leaving.PostedRounds);
  QCoreApplication::processEvents();  // whatever is left acts now, outside the fit
  EXPECT_GT(leaving.Attempts, 0);
  EXPECT_FALSE(Application->Terminated());
  EXPECT_EQ(FitObj.get(), engine);
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(person.FormCaptions.size(), formsBefore + 7) << "only the seven forms queued";
  EXPECT_FALSE(FitPending[3]);
  EXPECT_NEAR(ParamArray[12].Value, Peaks[2].Position, 0.05);
  EXPECT_TRUE(CommandsAllowed());
}

INSTANTIATE_TEST_SUITE_P(CalledOrPosted, KestaFitPerson, ::testing::Bool());

TEST_F(KestaMenu, GatesSpeakAndCancelChangesNothing) {
  PreparePending[3] = true;
  FitPending[3] = true;
  Choose(5);
  Choose(6);
  person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });  // Cancel the menu
  const PARREC before = ParamArray[7];
  ASSERT_TRUE(RunMenuCommand("&Kesta", ""));
  EXPECT_TRUE(person.Saw("First prepare parameters"));
  EXPECT_TRUE(person.Saw("First make the fitting"));
  EXPECT_EQ(DialogResult, 0);

  // Cancel in the preparation: nothing prepared.
  Choose(3);
  person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });
  person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });
  ASSERT_TRUE(RunMenuCommand("&Kesta", ""));
  EXPECT_TRUE(PreparePending[3]);
  EXPECT_EQ(ParamArray[7].Value, before.Value);
  EXPECT_EQ(MarkedCount, 3);
}

TEST_F(KestaMenu, FitWithoutAMarkedPeakIsRefused) {
  MarkedCount = 0;
  Choose(3);  // prepare: background only
  Ok();
  EditorOk();
  Choose(5);  // fit: refused
  person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });
  ASSERT_TRUE(RunMenuCommand("&Kesta", ""));
  EXPECT_TRUE(person.Saw(NoPeakToFitText));
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_TRUE(FitPending[3]);
  EXPECT_FALSE(ParamsNotSaved[3]);
}

TEST_F(KestaMenu, PreparationWithoutPeaksAndWithoutWidth) {
  MarkedCount = 0;
  Choose(3);
  person.QueueForm([](TForm& f) {
    EXPECT_TRUE(f.Caption().find("Preparing parameter array") != std::string::npos);
    PressButton(f, "Button1");
  });
  EditorOk();
  person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });
  ASSERT_TRUE(RunMenuCommand("&Kesta", ""));
  EXPECT_EQ(FitObj->NPar, 18);
  EXPECT_FALSE(PreparePending[3]);

  Spectra[1]->Width0 = 0;
  Choose(3);
  Ok();
  person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });
  ASSERT_TRUE(RunMenuCommand("&Kesta", ""));
  EXPECT_TRUE(person.Saw("Width0 = 0. See: INFO about spectrum"));
  EXPECT_TRUE(PreparePending[3]);
}

}  // namespace
