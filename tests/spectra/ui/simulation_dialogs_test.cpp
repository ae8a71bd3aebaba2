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
