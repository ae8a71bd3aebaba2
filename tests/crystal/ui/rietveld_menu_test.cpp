// The Rietveld control menu run by a scripted person on a simulated cubic spectrum.
#include "crystal/ui/rietveld_menu.h"

#include "support/dialog_test_fixture.h"
#include "support/protocol_lines.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/exchange.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "crystal/crystal_test_support.h"
#include "crystal/rietveld_test_support.h"
#include "crystal/hkl.h"
#include "crystal/parameter_editors.h"
#include "crystal/space_groups.h"
#include "crystal/profile_shared.h"
#include "crystal/rietveld_model.h"
#include "crystal/rietveld_run.h"
#include "platform/clipboard.h"
#include "platform/responder.h"
#include "shell/main_window.h"
#include "spectra/ui/spectrum_dialogs.h"
#include "support/leaving_person.h"

namespace {

constexpr int First = 100, Last = 700;

class RietveldMenu : public DialogTest {
 protected:
  void SetUp() override {
    ShowForms();
    ResetRietveldGlobals();
    ResetRietveldRunState();
    ResetParamLayoutState();
    CreateRietveldObjects(First, Last);
    TSpectrum& s = TofSpectrum1();
    s.Normalized = s.AbsCorrected = true;
    s.AnalysisFirst = First;
    s.AnalysisLast = Last;
    MakePhase(1, 221, 1, {4, 4, 4, 90, 90, 90});
    AddAtom(1, 0, 0, 0, 1.0, 0.3);
    GenerateHkls(1, 1.2, 4.5);
    file = std::tmpfile();
    ProtocolFile = file;
  }
  void TearDown() override {
    ProtocolFile = nullptr;
    std::fclose(file);
    HideForms();
    FreeRietveldObjects();
    ResetRietveldModelState();
    ResetParamLayoutState();
    ResetCrystalRecords();
    ResetAnalysisState();
  }
  static PARREC& Rec(int k) { return FitObj->Params[static_cast<std::size_t>(k)]; }

  // The engine holds the model's records, all fixed but the background constant and
  // the phase scale; the spectrum is the model at other values of those two.
  void PreparedFit() {
    int n = 0;
    CalcParamArraySize(n, MainMode);
    FitObj->NPar = n;
    FitObj->InitParArray();
    FitObj->NPoints = IntervalLength;
    const int o = PhaseParamOffset(1);
    const LATTICE& ph = Phases[1];
    Rec(1).Value = 10;
    Rec(4).Value = 40;
    Rec(o + 1).Value = 3e-4;
    for (int t = 0; t < 6; ++t) Rec(o + 2 + t).Value = ph.MetricTerms[t == 3 ? 6 : t == 5 ? 4 : t + 1];
    Rec(o + 8).Value = 3;
    Rec(o + 9).Value = 0.5;
    const ATOM& a = Atoms[1][1];
    const double v[10] = {a.Occupation, a.X, a.Y, a.Z, a.T11, a.T12, a.T13, a.T22, a.T23, a.T33};
    for (int t = 0; t < 10; ++t) Rec(o + 11 + t).Value = v[t];
    for (int k = 1; k <= n; ++k) Rec(k).Lower = Rec(k).Upper = Rec(k).Value;
    TSpectrum& s = *Spectra[1];
    for (int N = 1; N <= IntervalLength; ++N) {
      double y = 0, w = 0, f = 0;
      RietveldProfileFunction(y, w, f, N, 1);
      s.Counts[First + N - 1] = f;
      s.Errors[First + N - 1] = std::sqrt(std::max(1.0, f));
    }
    // Start away from the spectrum's values.
    Rec(4).Value = 30;
    Rec(4).Lower = 0, Rec(4).Upper = 1000;
    Rec(o + 1).Value = 2e-4;
    Rec(o + 1).Lower = 0, Rec(o + 1).Upper = 1;
    FitControls = FitObj->Control;
    FitControls.MaxIter = 20;
    PreparePending[0] = false;
    NoteParamArrayFormed(MainMode, true);  // as a preparation leaves it
  }

  std::vector<std::string> ResultLines() { return FileLines(file); }

  void Choose(int item) {
    person.QueueForm([item](TForm& f) {
      EXPECT_TRUE(SelectItem(f, "RadioGroup1", item));
      PressButton(f, "Button1");
    });
  }
  // Make with the fit controls as they stand; the lines of the result dialog into result.
  void Make(std::vector<std::string>& result) {
    Choose(1);
    person.QueueForm(Ok());
    person.QueueForm([&result, this](TForm& f) {
      for (int i = 0; i < form2.ListBox1->Count(); ++i) result.push_back(form2.ListBox1->Item(i));
      PressButton(f, "Button1");
    });
  }

  std::FILE* file = nullptr;
};

TEST_F(RietveldMenu, CancelChangesNothing) {
  PreparedFit();
  const double before = Rec(4).Value;
  person.QueueForm([this](TForm& f) {
    EXPECT_EQ(f.Caption(), " Rietveld Fit");
    EXPECT_EQ(form2.RadioGroup1->Item(0), " Prepare the Rietveld Fit");
    EXPECT_EQ(form2.RadioGroup1->ItemIndex(), 0);
    PressButton(f, "Button2");
  });
  RunRietveldMenu();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(Rec(4).Value, before);
  EXPECT_TRUE(FitPending[0]);
  EXPECT_FALSE(FitMadeInMenu);
  EXPECT_TRUE(ResultLines().empty());
  EXPECT_TRUE(person.Texts.empty());
}

TEST_F(RietveldMenu, PendingStepsAreNamed) {
  PreparePending[0] = true;
  Choose(1);  // Make
  Choose(2);  // Show the Quality
  Choose(9);  // Load from the clipboard: nothing
  Choose(4);  // Exit
  RunRietveldMenu();
  EXPECT_EQ(person.Texts, (std::vector<std::string>{"First make the preparation", "First make the fitting"}));
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_TRUE(FitPending[0]);
}

TEST_F(RietveldMenu, ParametersToTheClipboardNeedAnArray) {
  FitObj->NPar = 0;
  Choose(5);  // Send to Clipboard
  Choose(4);  // Exit
  SetClipboardText("old");
  RunRietveldMenu();
  EXPECT_EQ(person.Texts, (std::vector<std::string>{"First make the parameter array"}));
  EXPECT_EQ(ClipboardText(), "old");
  PreparedFit();
  Choose(5);
  Choose(4);
  RunRietveldMenu();
  EXPECT_EQ(ClipboardText().rfind("SERVER   =   RIVAR\nTOPIC    =   PARAMETERS\n*   Rietveld analysis parameters\n", 0), 0u);
}

// An array the peak analysis formed is not sent nor saved as this mode's parameters.
TEST_F(RietveldMenu, ForeignArrayIsNeitherSentNorSaved) {
  PreparedFit();
  ParamArrayMode = 3;
  FitPending[0] = false;
  Choose(5);  // Send to Clipboard
  Choose(6);  // Save to a file
  Choose(4);
  SetClipboardText("old");
  RunRietveldMenu();
  const std::string refused = "Par.array was formed for other mode. First make the preparation";
  EXPECT_EQ(person.Texts, (std::vector<std::string>{refused, refused}));
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(ClipboardText(), "old");
  EXPECT_TRUE(ResultLines().empty());
}

TEST_F(RietveldMenu, FitThroughTheMenuAndItsReport) {
  PreparedFit();
  Choose(1);  // Make
  person.QueueForm([](TForm& f) {
    EXPECT_EQ(f.Caption(), " Check the Fit Controls");
    PressButton(f, "Button1");
  });
  std::vector<std::string> resultList;
  person.QueueForm([&](TForm& f) {
    for (int i = 0; i < form2.ListBox1->Count(); ++i) resultList.push_back(form2.ListBox1->Item(i));
    EXPECT_EQ(form2.CheckListBox1->Item(0), " Repeat fitting with smaller step");
    EXPECT_TRUE(form2.CheckListBox1->Checked(1));
    PressButton(f, "Button1");
  });
  Choose(3);  // Save the Results
  Choose(4);  // Exit
  RunRietveldMenu();
  EXPECT_EQ(person.PendingForms(), 0u);
  ASSERT_GE(resultList.size(), 2u);
  EXPECT_EQ(resultList[1], "   INTERVAL =    100 -   700");
  EXPECT_FALSE(FitPending[0]);
  EXPECT_TRUE(FitMadeInMenu);
  EXPECT_FALSE(ParamsNotSaved[0]);  // the results carry the parameter array
  EXPECT_EQ(PickMode, 2);
  const int o = PhaseParamOffset(1);
  // The engine stops once a step is a fraction of the standard errors.
  EXPECT_NEAR(ParamArray[4].Value, 40, ParamArray[4].Error);
  EXPECT_NEAR(ParamArray[o + 1].Value, 3e-4, ParamArray[o + 1].Error);
  EXPECT_EQ(Spectra[1]->BackgroundCoeffs[1], ParamArray[4].Value);

  // R_p and R_w from the observed counts and the model at the fitted values.
  double absDiff = 0, absObs = 0, wDiff2 = 0, wObs2 = 0;
  for (int N = 1; N <= IntervalLength; ++N) {
    double y = 0, w = 0, f = 0;
    RietveldProfileFunction(y, w, f, N, 1);
    const double obs = Spectra[1]->Counts[First + N - 1], e = Spectra[1]->Errors[First + N - 1];
    absDiff += std::fabs(obs - f);
    absObs += std::fabs(obs);
    wDiff2 += (obs - f) * (obs - f) / (e * e);
    wObs2 += obs * obs / (e * e);
  }
  EXPECT_NEAR(SumAbsDiff[1], absDiff / absObs, 1e-6);
  EXPECT_NEAR(SumWeightedDiff2[1], std::sqrt(wDiff2 / wObs2), 1e-6);

  const std::vector<std::string> lines = ResultLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Rietveld analysis of " + Spectra[1]->FileName);
  EXPECT_EQ(lines[1], "    Interval =    100 -    700");
  const auto has = [&](const std::string& start) {
    for (const std::string& l : lines)
      if (l.rfind(start, 0) == 0) return true;
    return false;
  };
  for (const char* start : {"        Chi^2 = ", "    R - factors", "        R_p = ", "        R_e = ",
                            "Number of efficient peaks: ", " background:Polynomial", "    Unit cell parameters",
                            "Atomic parameters,   phase 1", "dlink,dangle,datom=    0.10000   0.20000   0.30000",
                            "*   Rietveld analysis parameters"})
    EXPECT_TRUE(has(start)) << start;
}

// After a fit the person edits the flight path and the delay, or reads another spectrum
// into the slot: Make asks for a preparation, and Prepare (the available array by
// default, or afresh) starts from the spectrum as it now stands.
TEST_F(RietveldMenu, PrepareAgainFollowsTheSpectrum) {
  Atoms[1][1].Occupation = 1.0 / 48;  // a full site of Pm3m
  PreparedFit();
  std::vector<std::string> result;
  Make(result);  // the spectral info updated
  Choose(4);
  RunRietveldMenu();
  ASSERT_FALSE(FitPending[0]);
  ParamsNotSaved[0] = false;
  const int o = PhaseParamOffset(1);
  const double scale = Rec(o + 1).Value;

  TSpectrum& s = *Spectra[1];
  s.FlightPath = 12.5;
  s.Delay = -20;
  Choose(1);  // Make
  Choose(0);  // Prepare: the available array
  person.QueueForm([this](TForm& f) {
    EXPECT_TRUE(form2.CheckListBox1->Checked(0));
    PressButton(f, "Button1");
  });
  Choose(4);
  RunRietveldMenu();
  EXPECT_EQ(person.Texts, (std::vector<std::string>{"First make the preparation"}));
  EXPECT_EQ(Rec(1).Value, 12.5);
  EXPECT_EQ(Rec(1).Lower, Rec(1).Upper);
  EXPECT_EQ(Rec(3).Value, -20.0);
  EXPECT_EQ(Rec(3).Upper, -19.0);
  EXPECT_EQ(Rec(o + 1).Value, scale);
  EXPECT_FALSE(PreparePending[0]);

  // Another spectrum read into the slot, with its own calibration.
  QTemporaryDir dir;
  const std::string file = dir.path().toStdString() + "/run2.sp";
  {
    std::ofstream out(file);
    for (int c = 1; c <= 800; ++c) out << 50 + c % 7 << ' ';
  }
  person.Texts.clear();
  person.QueueFile(file);
  person.QueueForm([](TForm& f) {
    EXPECT_TRUE(SelectItem(f, "RadioGroup1", 2));  // counts as text
    EXPECT_TRUE(SelectItem(f, "RadioGroup2", 0));  // time of flight
    PressButton(f, "Button1");
  });
  person.QueueMessageAnswer(mrNo);  // Poisson variance
  person.QueueForm(Ok());           // widths and bounds
  person.QueueForm([](TForm& f) {   // the calibration
    EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 1, "3"));
    EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 3, "11"));
    PressButton(f, "Button1");
  });
  InputSpectrum(1);
  ASSERT_EQ(DialogResult, 1);
  person.QueueMessageAnswer(mrYes);  // not normalised: proceed
  person.QueueMessageAnswer(mrNo);   // hkls of another interval: keep them
  Choose(0);  // Prepare: the old array is not offered
  person.QueueForm([this](TForm& f) {
    EXPECT_FALSE(form2.CheckListBox1->Checked(0));
    PressButton(f, "Button1");
  });
  person.QueueForm(Ok());  // the phase page
  person.QueueForm([](TForm& f) {
    SetChecked(f, "CheckListBox1", 0, false);
    PressButton(f, "Button1");
  });
  Choose(4);
  RunRietveldMenu();
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(Rec(1).Value, 11.0);
  EXPECT_EQ(Rec(3).Value, 3.0);
  EXPECT_EQ(Rec(3).Lower, 2.0);
  EXPECT_EQ(Rec(o + 1).Value, 1.0);  // a scale of other data is no start
}

// Esc, the keys, File > Exit, Test and the close box during the fit, called straight
// away or posted as real events: the fit ends as without them, its objects stay, and
// the program goes on.
class RietveldFitPerson : public RietveldMenu, public ::testing::WithParamInterface<bool> {};

TEST_P(RietveldFitPerson, NothingLeavesOrStartsDuringTheFit) {
  const bool posted = GetParam();
  TForm1 mainWindow;
  Form1 = &mainWindow;
  mainWindow.Show();
  LeavingPerson leaving;
  for (int i = 0; i < 3; ++i)
    person.QueueBusy([&] { posted ? leaving.PostToLeave() : leaving.TryToLeave(); });
  PreparedFit();
  TParameter* engine = FitObj.get();
  Choose(1);               // Make
  person.QueueForm(Ok());  // the fit controls
  person.QueueForm(Ok());  // the results
  Choose(4);               // Exit
  CurrentApplication().ResetTerminated();
  const size_t formsBefore = person.FormCaptions.size();
  RunRietveldMenu();
  EXPECT_EQ(leaving.DeliveredWhileBusy, leaving.PostedRounds);
  QCoreApplication::processEvents();  // whatever is left acts now, outside the fit
  mainWindow.Hide();
  Form1 = nullptr;
  EXPECT_GT(leaving.Attempts, 0);
  EXPECT_FALSE(CurrentApplication().Terminated());
  EXPECT_EQ(FitObj.get(), engine);
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(person.FormCaptions.size(), formsBefore + 4) << "only the menu, the controls, the results, the menu";
  EXPECT_FALSE(FitPending[0]);
  EXPECT_NEAR(ParamArray[4].Value, 40, ParamArray[4].Error);
  for (const std::string& t : person.Texts) EXPECT_EQ(t.find("Ignore"), std::string::npos) << t;
}

INSTANTIATE_TEST_SUITE_P(CalledOrPosted, RietveldFitPerson, ::testing::Bool());

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// After a fit every figure is current: the volume from the cell, the R-factors, Eps
// in a field wide enough for values far from convergence.
TEST_F(RietveldMenu, FiguresAfterAFitAreCurrent) {
  PreparedFit();
  Phases[1].Volume = 1;  // stale
  std::vector<std::string> result;
  Make(result);
  Choose(4);
  RunRietveldMenu();
  EXPECT_NEAR(Phases[1].Volume, 64.0, 1e-9);
  EXPECT_FALSE(Contains(result, "*"));
  EXPECT_FALSE(Contains(result, "Nothing was refined"));

  // The figures of the result page keep their digits, large or small (one decimal
  // showed Eps 0.0341 as 0.0; eight columns showed chi^2 2.5E6 as asterisks).
  struct Case {
    double Eps, Chi2;
    const char *EpsLine, *Chi2Line;
  };
  for (const Case& c : {Case{223114.5, 1.4, "  Eps=     223114.5 ", "  Ch2/df=     1.40 "},
                        Case{0.0341234, 2.5e6, "  Eps=    0.0341234 ", "  Ch2/df=  2500000 "}}) {
    SCOPED_TRACE(c.EpsLine);
    FitObj->EpsAchieved = c.Eps;
    FitObj->Chi2PerDf = c.Chi2;
    InfoText = LBREC{};
    int n = 1;
    AppendFitResultLines(n);
    int found = 0;
    for (int i = 1; i < n; ++i) {
      const std::string& line = InfoText.Lines[static_cast<size_t>(i)];
      found += line.rfind(c.EpsLine, 0) == 0;
      found += line.rfind(c.Chi2Line, 0) == 0;
    }
    EXPECT_EQ(found, 2);
  }
}

// The result page, the results file and Info > about Fit Quality tell the same of how
// the fit ended, judged at its final values: a fit that arrived says nothing more; one
// made with a tenth of a step (and its softened repeat) stops short and says so, with
// the accuracy missed; one whose scale must stop at its upper bound (2.5e-4 against
// the spectrum's 3e-4) names that record.
TEST_F(RietveldMenu, TheSummariesTellHowTheFitEnded) {
  struct Case {
    const char* Name;
    double Step, ScaleUpper;
    bool Unfinished, OnBound;
  };
  for (const Case c : {Case{"arrived", 0.99, 1, false, false}, Case{"short", 0.1, 1, true, false},
                       Case{"bound", 0.99, 2.5e-4, false, true}}) {
    SCOPED_TRACE(c.Name);
    PreparedFit();
    const int o = PhaseParamOffset(1);
    Rec(o + 1).Upper = c.ScaleUpper;
    Rec(o + 1).Name = "Scale";
    FitControls.Step = c.Step;
    FitControls.MaxIter = 2;
    std::vector<std::string> result;
    Make(result);
    Choose(3);  // Save the Results
    Choose(4);
    RunRietveldMenu();
    EXPECT_EQ(person.PendingForms(), 0u);
    const std::vector<std::string> saved = ResultLines(), quality = FitQualityLines(*FitObj);
    for (const std::vector<std::string>* lines : std::initializer_list<const std::vector<std::string>*>{&result, &saved}) {
      EXPECT_EQ(Contains(*lines, DiagNotConverged), c.Unfinished);
      EXPECT_EQ(Contains(*lines, "   next step moves "), c.Unfinished);
      EXPECT_EQ(Contains(*lines, DiagAccuracyMissed), c.Unfinished);
      EXPECT_EQ(Contains(*lines, DiagHitBoundary), c.OnBound);
      EXPECT_EQ(Contains(*lines, "   Scale"), c.OnBound);
    }
    EXPECT_EQ(quality[0], std::string(" Convergence=    ") + (c.Unfinished ? "NOT OK" : "OK"));
    EXPECT_EQ(quality[4], std::string(" Par on boundary= ") + (c.OnBound ? "NOT OK" : "OK"));
    if (c.OnBound) {
      EXPECT_EQ(Rec(o + 1).Value, 2.5e-4);
    }
    std::rewind(file);
    FitResultsSaved = false;
  }
}

// A fit with every record fixed says that nothing was refined.
TEST_F(RietveldMenu, NothingRefinedIsSaid) {
  PreparedFit();
  for (int k = 1; k <= FitObj->NPar; ++k) Rec(k).Lower = Rec(k).Upper = Rec(k).Value;
  std::vector<std::string> result;
  Make(result);
  Choose(4);
  RunRietveldMenu();
  EXPECT_TRUE(Contains(result, NothingRefinedText));
}

// A count that is not a number makes chi-square not finite from the start: the engine
// gives the fit up, and the run says so once, keeps the values it started from and
// prints no figures of quality made from them.
TEST_F(RietveldMenu, DivergedFitKeepsTheLastGoodValues) {
  PreparedFit();
  Spectra[1]->Counts[First + 10] = std::nan("");
  const double background = Rec(4).Value, scale = Rec(PhaseParamOffset(1) + 1).Value;
  std::vector<std::string> result, quality;
  Make(result);
  Choose(2);  // Show the Quality
  person.QueueForm([&](TForm& f) {
    quality = form2.Memo1->Lines();
    PressButton(f, "Button2");
  });
  Choose(4);
  RunRietveldMenu();
  EXPECT_TRUE(FitObj->Diverged);
  EXPECT_TRUE(Contains(result, FitDivergedText));
  EXPECT_FALSE(Contains(result, DiagDiverged));
  EXPECT_EQ(ParamArray[4].Value, background);
  EXPECT_EQ(ParamArray[PhaseParamOffset(1) + 1].Value, scale);
  EXPECT_TRUE(Contains(quality, FitDivergedText));
  EXPECT_FALSE(Contains(quality, "R_p ="));
}

// "Check Parameter Array" edits the engine's records from the menu; "Edit separate
// Parameters" needs a preparation first.
TEST_F(RietveldMenu, ParameterArrayEditedFromTheMenu) {
  PreparePending[0] = true;
  Choose(7);  // Edit separate Parameters
  Choose(4);
  RunRietveldMenu();
  EXPECT_EQ(person.Texts, (std::vector<std::string>{"First make the preparation"}));

  PreparedFit();
  Choose(11);  // Check Parameter Array
  person.QueueForm([](TForm& f) {
    EXPECT_EQ(f.Caption(), " Parameter array. Mode= Rietveld analysis");
    SetCell(f, "StringGrid1", 2, 4, "0");  // background constant freed and moved
    SetCell(f, "StringGrid1", 3, 4, "35");
    SetCell(f, "StringGrid1", 4, 4, "1000");
    PressButton(f, "Button1");
  });

  Choose(7);  // Edit separate Parameters: Exit
  person.QueueForm([](TForm& f) {
    EXPECT_TRUE(SelectItem(f, "RadioGroup1", 3));
    PressButton(f, "Button1");
  });
  Choose(4);
  RunRietveldMenu();
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(Rec(4).Value, 35);
  EXPECT_EQ(ParamArray[4].Value, 35);
}

// "Edit separate Parameters", item 2: the cell editor with new bounds for a, and the
// restrictions of a new symmetry type; item 3: the atom records made again from the
// atoms. Both reach the engine's records.
TEST_F(RietveldMenu, SeparateCellAndAtomParameters) {
  PreparedFit();
  const int o = PhaseParamOffset(1);
  Choose(7);
  person.QueueForm([](TForm& f) {
    EXPECT_TRUE(SelectItem(f, "RadioGroup1", 1));  // Make new unit cell parameters
    PressButton(f, "Button1");
  });
  person.QueueForm([this](TForm& f) {
    EXPECT_NEAR(std::atof(form2.StringGrid1->Cell(1, 0).c_str()), 4, 1e-4);  // a as prepared
    SetCell(f, "StringGrid1", 0, 0, "3.9");
    SetCell(f, "StringGrid1", 2, 0, "4.1");
    PressButton(f, "Button1");
  });
  // Item 2 again: restrictions of a tetragonal cell on the same records.
  Choose(7);
  person.QueueForm([](TForm& f) {
    EXPECT_TRUE(SelectItem(f, "RadioGroup1", 1));
    PressButton(f, "Button1");
  });
  person.QueueForm([](TForm& f) {
    SetChecked(f, "CheckListBox1", 0, true);
    PressButton(f, "Button1");
  });
  person.QueueForm([](TForm& f) {
    EXPECT_TRUE(SelectItem(f, "ComboBox1", 3));  // tetragonal
    PressButton(f, "Button1");
  });
  person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });  // the cell once more, as it stands
  Choose(4);
  RunRietveldMenu();
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_TRUE(person.Texts.empty()) << person.Texts[0];
  // (a*)^2 of a = 4, free between those of 4.1 and 3.9.
  EXPECT_NEAR(Rec(o + 2).Value, 1 / 16.0, 1e-12);
  EXPECT_NEAR(Rec(o + 2).Lower, 1 / (4.1 * 4.1), 1e-4);
  EXPECT_NEAR(Rec(o + 2).Upper, 1 / (3.9 * 3.9), 1e-4);
  EXPECT_EQ(Rec(o + 3).N, o + 2);  // (b*)^2 follows (a*)^2
  EXPECT_EQ(Rec(o + 4).N, o + 4);  // (c*)^2 its own
  for (int k = o + 5; k <= o + 7; ++k) EXPECT_EQ(Rec(k).Upper, 0.0) << k;

  // Item 3: the atom records from the atom, whose B has changed since.
  Atoms[1][1].T11 = 0.45;
  Phases[1].AtomBoundPercent = 5;
  Choose(7);
  person.QueueForm([](TForm& f) {
    EXPECT_TRUE(SelectItem(f, "RadioGroup1", 2));  // Make new atomic parameters
    PressButton(f, "Button1");
  });
  Choose(4);
  RunRietveldMenu();
  EXPECT_EQ(person.PendingForms(), 0u);
  const PARREC& b = Rec(o + 15);
  EXPECT_EQ(b.Value, 0.45);
  EXPECT_LT(b.Lower, b.Upper);                         // B free
  EXPECT_EQ(Rec(o + 12).Lower, Rec(o + 12).Upper);     // x = 0 on the site
  EXPECT_EQ(Rec(o + 11).Value, Atoms[1][1].Occupation);  // occupation held
  EXPECT_EQ(Rec(o + 11).Lower, Rec(o + 11).Upper);
  for (int k = o + 16; k <= o + 20; ++k) EXPECT_EQ(Rec(k).Lower, Rec(k).Upper) << k;
}

// "Impose links between phases" from the menu reaches the records the fit uses.
TEST_F(RietveldMenu, PhaseLinksReachTheEngine) {
  NPhases = 2;
  MakePhase(2, 221, 1, {4, 4, 4, 90, 90, 90});
  AddAtom(2, 0, 0, 0, 1.0, 0.3);
  GenerateHkls(2, 1.2, 4.5);
  PreparedFit();
  const int o1 = PhaseParamOffset(1), o2 = PhaseParamOffset(2);
  Rec(o2 + 1).Lower = 0, Rec(o2 + 1).Upper = 1;
  Choose(10);
  person.QueueForm([](TForm& f) {
    EXPECT_TRUE(SetChecked(f, "CheckListBox1", 0, true));  // Scale
    PressButton(f, "Button1");
  });
  Choose(4);
  RunRietveldMenu();
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(Rec(o2 + 1).N, o1 + 1);
}

// Reflections formed for another interval are offered for reforming when the
// spectrum's interval holds other reflections. Channel c is d = 0.006553 c here
// (32 us, 10 m, 75 deg): cutting the interval at 690 keeps every reflection of the
// cubic cell (the longest is 100, d 4), at 400 (d 2.6) it loses 100 and 110 even
// with the reach of the peaks. The graph's view does not count.
TEST_F(RietveldMenu, ReflectionsOfAnotherIntervalAreAskedAboutWhenTheyDiffer) {
  double dLow = 0, dHigh = 0;
  GetIntervalDRange(dLow, dHigh);
  GenerateHkls(1, dLow, dHigh);
  ASSERT_EQ(HklFormedLast[1], Last);
  ASSERT_NEAR(Hkls[1][1].D, 4.0, 1e-12);
  PreparedFit();
  struct Case {
    int NewLast;
    bool Asked;
  };
  for (const Case c : {Case{690, false}, Case{400, true}}) {
    person.Texts.clear();
    Spectra[1]->AnalysisLast = c.NewLast;
    IntervalFirst = 1, IntervalLast = 1024;  // the whole spectrum on the graph
    person.QueueMessageAnswer(mrNo);
    Choose(4);
    RunRietveldMenu();
    EXPECT_EQ(person.Texts, c.Asked ? std::vector<std::string>{"HKLs formed for other interval. Reform?"}
                                    : std::vector<std::string>{})
        << c.NewLast;
    EXPECT_EQ(HklFormedLast[1], c.Asked ? 690 : c.NewLast) << c.NewLast;
    EXPECT_EQ(IntervalLast, c.NewLast);
    EXPECT_EQ(person.PendingForms(), 0u);
    EXPECT_FALSE(PreparePending[0]);
  }
}

// A magnetic phase with all of h0, k0, l0 free is stopped before the fit: the direction's
// length is not seen and the normal matrix would be singular.
TEST_F(RietveldMenu, MagneticDirectionNeedsOneFixedRecord) {
  NPhases = 2;
  MakePhase(2, 221, 1, {4, 4, 4, 90, 90, 90});
  ATOM& ion = AddAtom(2, 0, 0, 0, 0.0, 0.3);
  ion.Moment = 1;
  ion.FormFactor[7] = 1;  // a form factor of 1 at every angle
  PhaseMagnetic[2] = 1;
  Phases[2].MomentDirection = Array1<double, 3>{{0, 0, 1}};
  GenerateHkls(2, 1.2, 4.5);
  PreparedFit();
  const int m = ParamBlockOffset(MagneticParamBlock) + 3;
  for (int i = 1; i <= 3; ++i) Rec(m + i).Value = 1, Rec(m + i).Lower = -100, Rec(m + i).Upper = 100;
  std::vector<std::string> warnings;
  Choose(1);
  person.QueueForm(Ok());  // the fit controls
  person.QueueForm([&](TForm& f) {
    for (int i = 0; i < form2.ListBox1->Count(); ++i) warnings.push_back(form2.ListBox1->Item(i));
    PressButton(f, "Button2");  // no fit
  });
  Choose(4);
  RunRietveldMenu();
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_TRUE(Contains(warnings, "Error, one of h0, k0, l0 should be fixed"));
  EXPECT_TRUE(FitPending[0]);
}

}  // namespace
