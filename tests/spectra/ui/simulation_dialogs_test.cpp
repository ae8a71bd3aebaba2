// The simulation dialogs on real forms, with the responder playing the person.
#include "spectra/ui/simulation_dialogs.h"

#include "support/dialog_test_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/crystal_records.h"
#include "core/least_squares.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "core/ui/text_window.h"
#include "crystal/crystal_test_support.h"
#include "platform/responder.h"
#include "spectra/simulation.h"

namespace {

class SimulationDialogs : public DialogTest {
 protected:
  void SetUp() override {
    ShowForms(&form3);
    ResetAnalysisState();
    ResetCrystalRecords();
    ResetSimulationState();
    CreateSpectra("/tmp");
    CreateFitObj();
    CurSpectrum = 1;
    NPhases = 1;
    Spectra[2]->Counts[5] = 42;
  }
  void TearDown() override {
    HideForms();
    FreeFitObj();
    FreeSpectra();
    ResetCrystalRecords();
    ResetAnalysisState();
    ResetSimulationState();
    DialogResult = 1;
  }
  void PressCancel() {
    person.QueueForm([](TForm& f) { EXPECT_TRUE(PressButton(f, "Button2")); });
  }
  // The first dialog: spectrum `target` (1..4), with or without noise.
  void AnswerSwitches(int target, bool errors) {
    person.QueueForm([=](TForm& f) {
      EXPECT_EQ(f.Caption(), " Spectrum simulation");
      EXPECT_TRUE(SetChecked(f, "CheckListBox1", 0, errors));
      EXPECT_TRUE(SelectItem(f, "RadioGroup1", target - 1));
      EXPECT_TRUE(PressButton(f, "Button1"));
    });
  }
  void AnswerDBounds(const std::string& dmin, const std::string& dmax) {
    person.QueueForm([=](TForm& f) {
      EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 0, dmin));
      EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 1, dmax));
      EXPECT_TRUE(PressButton(f, "Button1"));
    });
  }
  void AnswerHklBounds(int hMax) {
    person.QueueForm([=](TForm& f) {
      for (int row : {0, 2, 4}) EXPECT_TRUE(SetCell(f, "StringGrid1", 0, row, std::to_string(hMax)));
      for (int row : {1, 3}) EXPECT_TRUE(SetCell(f, "StringGrid1", 0, row, "0"));
      EXPECT_TRUE(PressButton(f, "Button1"));
    });
  }

  TForm3 form3;
};

TEST_F(SimulationDialogs, CancelInTheFirstDialogOrTheSetUpMenuChangesNothing) {
  MainMode = 0;
  PressCancel();
  SimulateSpectrum();
  EXPECT_EQ(DialogResult, 0);
  AnswerSwitches(2, true);
  PressCancel();  // the set-up menu
  SimulateSpectrum();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(Spectra[2]->Counts[5], 42.0);
  EXPECT_FALSE(SimulationSwitches.WithErrors);
  EXPECT_EQ(person.PendingForms(), 0u);
}

TEST_F(SimulationDialogs, DecliningToFormParametersChangesNothing) {
  MainMode = 0;
  AnswerSwitches(2, false);
  person.QueueForm([](TForm& f) { EXPECT_TRUE(PressButton(f, "Button1")); });  // " Make simulation and Exit"
  person.QueueMessageAnswer(mrNo);
  SimulateSpectrum();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_TRUE(person.Saw("No parameter data. Form?"));
  EXPECT_EQ(Spectra[2]->Counts[5], 42.0);
}

// A simulation that makes nothing (here an anisotropic one without the phase's
// records) leaves the type chosen for the target as it was.
TEST_F(SimulationDialogs, NothingMadeLeavesTheSpectrumTypeAsItWas) {
  MainMode = 0;
  FitObj->NPar = 1;
  SetParamArrayReady(0, 1);
  Spectra[1]->Kind = 0;
  person.QueueForm([](TForm& f) {
    EXPECT_TRUE(SetChecked(f, "CheckListBox1", 5, true));  // "  Simulate anisotropic spectrum"
    EXPECT_TRUE(SelectItem(f, "RadioGroup1", 0));
    EXPECT_TRUE(SelectItem(f, "RadioGroup2", 1));  // " Angular"
    EXPECT_TRUE(PressButton(f, "Button1"));
  });
  person.QueueForm([](TForm& f) { EXPECT_TRUE(PressButton(f, "Button1")); });  // " Make simulation and Exit"
  SimulateSpectrum();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(Spectra[1]->Kind, 0);
  EXPECT_EQ(person.PendingForms(), 0u);
}

TEST_F(SimulationDialogs, IndexingModeSimulatesTheDSpacingList) {
  MainMode = 1;
  MakePhase(1, 221, 1, {4, 4, 4, 90, 90, 90});
  AnswerSwitches(1, false);
  AnswerDBounds("1.5", "4.5");
  AnswerHklBounds(3);
  SimulateSpectrum();
  EXPECT_EQ(DialogResult, 1);
  // d = 4 / sqrt(N) in [1.5, 4.5]: N = 1, 2, 3, 4, 5, 6.
  ASSERT_EQ(DSpacingCount, 6);
  for (int i = 1; i <= 6; ++i) EXPECT_NEAR(DSpacings[i].D, 4 / std::sqrt(double(i)), 1e-6);
  EXPECT_EQ(HMax[1], 3);
  EXPECT_TRUE(person.Saw("D-spacings prepared 6 items"));
}

TEST_F(SimulationDialogs, WrongDBoundsAndCancelledPhasePageLeaveTheList) {
  MainMode = 1;
  MakePhase(1, 221, 1, {4, 4, 4, 90, 90, 90});
  DSpacingCount = 1;
  DSpacings[1].D = 7.5;
  HMax[1] = 9;
  AnswerDBounds("3", "2");
  SimulateDSpacings();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_TRUE(person.Saw("Wrong dmin,dmax"));
  AnswerDBounds("1", "4");
  PressCancel();  // "Set the info for indexing, phase= 1"
  SimulateDSpacings();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(DSpacingCount, 1);
  EXPECT_EQ(DSpacings[1].D, 7.5);
  EXPECT_EQ(HMax[1], 9);
}

}  // namespace

#include "core/peak_model.h"
#include "core/peak_search.h"

namespace {

// The peak data of the peak-analysis mode: bounds outside the spectrum are
// refused; the sinus switch is taken; Cancel on a later page changes nothing.
// The Rietveld mode on an angular spectrum: the simulation keeps its kind and
// its 2theta axis unless the person picks another type.
TEST_F(SimulationDialogs, TheSpectrumTypeOpensOnTheTargetsOwnKind) {
  MainMode = 0;
  TSpectrum& s = *Spectra[2];
  s.Kind = 1;
  s.First = 1;
  s.Last = 1000;
  s.AnalysisFirst = 100;
  s.AnalysisLast = 300;
  for (int c = 1; c <= 1000; ++c) s.X[c] = 20 + 0.05 * c;
  FitObj->NPar = 9;
  ParamArrayReady[0] = 1;
  struct Case {
    int Choice;  // item of "Spectrum type", -1 untouched
    int Kind;
  };
  for (const Case c : {Case{-1, 1}, Case{-1, 1}, Case{2, 2}}) {
    SCOPED_TRACE(c.Choice);
    person.QueueForm([c](TForm& f) {
      EXPECT_TRUE(SelectItem(f, "RadioGroup1", 1));  // spectrum 2
      if (c.Choice >= 0) {
        EXPECT_TRUE(SelectItem(f, "RadioGroup2", c.Choice));
      }
      EXPECT_TRUE(PressButton(f, "Button1"));
    });
    person.QueueForm([](TForm& f) { EXPECT_TRUE(PressButton(f, "Button1")); });  // " Make simulation and Exit"
    SimulateSpectrum();
    EXPECT_EQ(DialogResult, 1);
    EXPECT_EQ(person.PendingForms(), 0u);
    EXPECT_EQ(s.Kind, c.Kind);
    EXPECT_DOUBLE_EQ(s.X[150], 27.5);
  }
}

TEST_F(SimulationDialogs, PeakDataBoundsSinusSwitchAndCancel) {
  CreatePeakModels();
  MainMode = 3;
  TSpectrum& s = *Spectra[1];
  s.First = s.AnalysisFirst = 1;
  s.Last = s.AnalysisLast = 400;
  s.Width0 = s.Width1 = 5;
  MarkedCount = 1;
  MarkedPos[1] = 200;
  s.Counts[200] = 7;

  AnswerSwitches(1, false);
  person.QueueForm([](TForm& f) {
    EXPECT_NE(f.Caption().find("Set the data for spectrum simulation"), std::string::npos);
    SetCell(f, "StringGrid1", 0, 1, "500");  // beyond the last channel
    PressButton(f, "Button1");
  });
  SimulateSpectrum();
  EXPECT_TRUE(person.Saw("Wrong spectrum bounds"));
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(s.AnalysisLast, 400);

  AnswerSwitches(1, false);
  person.QueueForm([](TForm& f) {
    SetCell(f, "StringGrid1", 0, 0, "101");
    SetChecked(f, "CheckListBox1", 0, true);
    PressButton(f, "Button1");
  });
  PressCancel();  // the peak lines
  SimulateSpectrum();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(s.AnalysisFirst, 1);
  EXPECT_FALSE(SimulationSwitches.Sinuses);
  EXPECT_DOUBLE_EQ(s.Counts[200], 7);

  // Accepted: period 40 and amplitude 3 in the peak line, sinuses.
  AnswerSwitches(1, false);
  person.QueueForm([](TForm& f) {
    SetCell(f, "StringGrid1", 0, 0, "101");
    SetChecked(f, "CheckListBox1", 0, true);
    PressButton(f, "Button1");
  });
  person.QueueForm([](TForm& f) {
    SetCell(f, "StringGrid1", 0, 0, "140");
    SetCell(f, "StringGrid1", 1, 0, "3");
    PressButton(f, "Button1");
  });
  person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });  // widths
  person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });  // background
  SimulateSpectrum();
  EXPECT_EQ(DialogResult, 1);
  EXPECT_TRUE(SimulationSwitches.Sinuses);
  EXPECT_EQ(s.AnalysisFirst, 101);
  // 3 sin(2 pi 135 / 140), cut at 0 (not double-signed): negative there.
  EXPECT_DOUBLE_EQ(s.Counts[135], 0.0);
  EXPECT_NEAR(s.Counts[150], 3 * std::sin(2 * M_PI * 150 / 140), 1e-9);
  FreePeakModels();
  MarkedCount = 0;
}

}  // namespace

namespace {

// " Make Convolution" of the set-up menu: the function and its data are taken
// when both pages are accepted, and kept as they were on Cancel.
TEST_F(SimulationDialogs, ConvolutionOfTheAnisotropicSpectrum) {
  MainMode = 0;
  AnswerSwitches(1, false);
  auto convolution = [this](bool acceptData) {
    person.QueueForm([](TForm& f) {
      EXPECT_TRUE(SelectItem(f, "RadioGroup1", 3));  // " Make Convolution"
      EXPECT_TRUE(PressButton(f, "Button1"));
    });
    person.QueueForm([](TForm& f) {
      EXPECT_EQ(f.Caption(), " Select the convolution function");
      EXPECT_TRUE(SelectItem(f, "RadioGroup1", 1));  // "Lorentzian"
      EXPECT_TRUE(PressButton(f, "Button1"));
    });
    person.QueueForm([acceptData](TForm& f) {
      EXPECT_EQ(f.Caption(), " Enter data");
      EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 0, "0.02"));
      EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 5, "5"));
      EXPECT_TRUE(PressButton(f, acceptData ? "Button1" : "Button2"));
    });
  };
  convolution(false);
  convolution(true);
  PressCancel();  // the set-up menu
  SimulateSpectrum();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(AnisoConvolution.Kind, cvLorentzian);
  EXPECT_DOUBLE_EQ(AnisoConvolution.StepA, 0.02);
  EXPECT_DOUBLE_EQ(AnisoConvolution.AngleRight, 5);
  EXPECT_DOUBLE_EQ(AnisoConvolution.StepGamma, 0.1);
  // Lorentzian weight 2 / ((i / w1)^2 + (j / w2)^2 + 1) with w2 = 5 above the cell.
  EXPECT_DOUBLE_EQ(AnisoWeight(AnisoConvolution, 3, 5), 2 / (1 + 1 + 1.0));
  EXPECT_EQ(person.PendingForms(), 0u);
}

}  // namespace
