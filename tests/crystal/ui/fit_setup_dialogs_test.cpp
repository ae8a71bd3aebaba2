// The preparation of the parameter array and the 2theta dialog, answered by a
// scripted person on the offscreen platform.
#include "crystal/ui/fit_setup_dialogs.h"

#include "support/dialog_test_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "crystal/crystal_test_support.h"
#include "crystal/fit_setup.h"
#include "crystal/ui/parameter_editor_dialogs.h"
#include "platform/responder.h"

namespace {

using FormAction = TScriptedResponder::FormAction;

// Sets up one spectrum of 1024 channels with flat counts and errors and X equal to the channel
// number, with a fit interval of 101 to 600 inside it. It also sets up one cubic phase of group
// 225 with a = 4 and a single atom. Tests answer the preparation pages by queued actions and check
// what was stored.
class FitSetupDialogs : public DialogTest {
 protected:
  void SetUp() override {
    ShowForms();
    ResetAnalysisState();
    ResetCrystalRecords();
    ResetParamLayoutState();
    // Mode 0 is the one whose second page is captioned " Prepare Rietveld Fit" in the first test.
    MainMode = 0;
    CreateSpectra("/tmp");
    CreateFitObj();
    NPhases = 1;
    CurSpectrum = 1;
    // Tests check that these bounds are kept on cancel (101) and on a refused bound (600).
    IntervalFirst = 101;
    IntervalLast = 600;
    TSpectrum& s = *Spectra[1];
    s.First = 1;
    s.Last = 1024;
    // Channels are indexed from 1 to 1024; the comma operator fills counts, errors and X in one
    // statement.
    for (int ch = 1; ch <= 1024; ++ch) s.Counts[ch] = 10, s.Errors[ch] = 5, s.X[ch] = ch;
    MakePhase(1, 225, 1, {4, 4, 4, 90, 90, 90});
    AddAtom(1, 0, 0, 0, 0.345, 0.5, 1.0 / 48);  // a full 4a site of Fm3m
  }
  void TearDown() override {
    HideForms();
    // The fit object and spectra are freed in the reverse order of their creation.
    FreeFitObj();
    FreeSpectra();
    ResetParamLayoutState();
    ResetCrystalRecords();
    ResetAnalysisState();
  }

};

TEST_F(FitSetupDialogs, CubicPhasePreparedThroughThePages) {
  person.QueueForm([this](TForm& f) {
    EXPECT_EQ(f.Caption(), " Preparing parameter array");
    // Five options; in this mode item 0 starts unchecked and item 2 checked.
    ASSERT_EQ(form2.CheckListBox1->Count(), 5);
    EXPECT_EQ(form2.CheckListBox1->Item(4), "   All ANIS-atoms -> equivalents (with links)");
    EXPECT_FALSE(form2.CheckListBox1->Checked(0));
    EXPECT_TRUE(form2.CheckListBox1->Checked(2));
    EXPECT_EQ(GridCaptions(), std::vector<std::string>{" Spectrum 1 interval"});
    EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 0, "700"));  // reversed: stored in order
    EXPECT_TRUE(SetCell(f, "StringGrid1", 1, 0, "201"));
    PressButton(f, "Button1");
  });
  person.QueueForm([this](TForm& f) {
    EXPECT_EQ(f.Caption(), " Prepare Rietveld Fit");
    // The second page holds one accuracy row each for cell and atomic parameters, then the
    // background degree of spectrum 1.
    EXPECT_EQ(form2.Label1->Caption(), "Phase 1 Enter accuracies for param. bounds ");
    EXPECT_EQ(GridCaptions(), (std::vector<std::string>{" For Unit Cell parameters(%)", " For Atomic parameters(%)",
                                                        " Background degree for Spec.1"}));
    EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 0, "1"));
    EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 1, "5"));
    EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 2, "9"));  // capped at 6
    PressButton(f, "Button1");
  });
  person.QueueForm([this](TForm& f) {
    EXPECT_EQ(form2.ListBox1->Item(0), "    Parameter array prepared.");
    // Item 0 starts checked; unchecking it is what turns editAfter from true to false below.
    EXPECT_TRUE(form2.CheckListBox1->Checked(0));
    SetChecked(f, "CheckListBox1", 0, false);
    PressButton(f, "Button1");
  });
  bool editAfter = true;
  PrepareParameterArray(editAfter);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_FALSE(editAfter);
  EXPECT_TRUE(person.Texts.empty()) << person.Texts[0];
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(IntervalFirst, 201);
  EXPECT_EQ(IntervalLast, 700);
  EXPECT_EQ(Spectra[1]->BackgroundMode, 6);
  EXPECT_EQ(Phases[1].CellBoundPercent, 1.0);
  // Phase 1's parameters start at this offset, and it contributes 20 of them here.
  const int o = PhaseParamOffset(1);
  ASSERT_EQ(FitObj->NPar, o + 20);
  // Both entries refer through N to o + 2, the (a*)^2 entry, since a cubic cell has one
  // independent reciprocal length.
  EXPECT_EQ(FitObj->Params[o + 3].N, o + 2);
  EXPECT_EQ(FitObj->Params[o + 4].N, o + 2);
  EXPECT_EQ(FitObj->Params[o + 2].Name, "(a*)^2");
  EXPECT_EQ(FitControls.MaxIter, 6);
  // A completed preparation clears the pending flag; CancelChangesNothing shows it stays set when
  // the dialog is cancelled.
  EXPECT_FALSE(PreparePending[0]);
}

// A powder match prepared after a Rietveld array: the array is the powder match's, and
// its editor warns of no other mode.
TEST_F(FitSetupDialogs, PowderMatchArrayBelongsToItsMode) {
  MainMode = 2;
  // Set as if a Rietveld array (mode 0) had been prepared before; this run must switch it to
  // MainMode's 2.
  ParamArrayMode = 0;
  person.QueueForm(Ok());  // options
  person.QueueForm(Ok());  // the phase page
  person.QueueForm(Ok());  // prepared; checked afterwards
  bool editAfter = false;
  PrepareParameterArray(editAfter);
  ASSERT_EQ(DialogResult, 1);
  ASSERT_TRUE(editAfter);
  EXPECT_EQ(ParamArrayMode, 2);
  person.QueueForm(Cancel());
  // The editor is answered by one Cancel and must show no message.
  EditParameterArray();
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_TRUE(person.Texts.empty()) << person.Texts[0];
}

TEST_F(FitSetupDialogs, CancelChangesNothing) {
  // Sentinels that neither cancelled run may touch.
  ParamArray[5].Value = 42;
  FitObj->NPar = 7;
  const int degree = Spectra[1]->BackgroundMode;
  // Page 0 cancels on the first page; page 1 passes the first page with OK and cancels the second.
  for (int page = 0; page < 2; ++page) {
    SCOPED_TRACE(page);
    if (page == 1)
      person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });
    person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });
    bool editAfter = false;
    PrepareParameterArray(editAfter);
    EXPECT_EQ(DialogResult, 0);
    EXPECT_EQ(person.PendingForms(), 0u);
    EXPECT_EQ(ParamArray[5].Value, 42.0);
    EXPECT_EQ(FitObj->NPar, 7);
    EXPECT_EQ(Spectra[1]->BackgroundMode, degree);
    EXPECT_EQ(IntervalFirst, 101);
    EXPECT_TRUE(PreparePending[0]);
  }
}

// The anisotropic expansion turns the phase into P1 with all images; a preparation
// cancelled on a later page, or refused, leaves the phase and its atoms as they were.
TEST_F(FitSetupDialogs, CancelAfterTheAnisotropicExpansionRestoresThePhase) {
  ResetCrystalRecords();
  MakePhase(1, 62, 1, {8.47, 5.39, 6.95, 90, 90, 90});
  AddAtom(1, 0.1874, 0.25, 0.1671, 0.94, 1.8, 0.5).Name = "PB";
  AnisotropyOn = true;
  PhaseAnisotropic[1] = true;
  // Copies taken before the run; the phase fields and the atom's X are compared with them after
  // the cancel.
  const LATTICE before = Phases[1];
  const ATOM atom = Atoms[1][1];
  person.QueueForm([](TForm& f) {
    SetChecked(f, "CheckListBox1", 3, true);  // all ANIS-atoms -> equivalents
    PressButton(f, "Button1");
  });
  person.QueueForm([this](TForm& f) {
    // The expansion to P1 is already done when the second page shows, so cancelling here must
    // restore group 62 and the single atom.
    EXPECT_EQ(Phases[1].GroupNumber, 1);  // expanded by now
    EXPECT_EQ(Phases[1].AtomCount, 8);
    PressButton(f, "Button2");
  });
  bool editAfter = false;
  PrepareParameterArray(editAfter);
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(Phases[1].GroupNumber, 62);
  EXPECT_EQ(Phases[1].OperationCount, before.OperationCount);
  EXPECT_EQ(Phases[1].Centric, before.Centric);
  EXPECT_EQ(Phases[1].CrystalSystem, before.CrystalSystem);
  EXPECT_EQ(Phases[1].AtomCount, 1);
  EXPECT_EQ(Atoms[1][1].X, atom.X);
  EXPECT_EQ(Atoms[2][1].Name.str(), "");
}

TEST_F(FitSetupDialogs, BoundOutsideTheSpectrum) {
  person.QueueForm([](TForm& f) {
    // 2000 lies past the spectrum's last channel, 1024; the run stops with a message naming the
    // value, so only this first page is answered.
    SetCell(f, "StringGrid1", 1, 0, "2000");
    PressButton(f, "Button1");
  });
  bool editAfter = false;
  PrepareParameterArray(editAfter);
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(person.Texts, std::vector<std::string>{"Wrong spectrum bound - 2000"});
  EXPECT_EQ(IntervalLast, 600);
}

TEST_F(FitSetupDialogs, TwoThetaDialog) {
  person.QueueForm([this](TForm& f) {
    EXPECT_EQ(form2.Label1->Caption(), " Specify 2theta values (in degr.) of: ");
    EXPECT_EQ(GridCaptions(), (std::vector<std::string>{"2theta angle of the 1st channel", "2theta step"}));
    SetCell(f, "StringGrid1", 0, 0, "5");
    // A comma is accepted as the decimal sign, so the step becomes 0.1.
    SetCell(f, "StringGrid1", 0, 1, "0,1");
    PressButton(f, "Button1");
  });
  Specify2ThetaDialog(1);
  EXPECT_EQ(Spectra[1]->Kind, 1);
  // Channel 1 is at 5 degrees and each step adds 0.1, so channel 11 is at 5 + 10 * 0.1 = 6.
  EXPECT_DOUBLE_EQ(Spectra[1]->X[11], 6.0);
  // A cancelled second call leaves the stored step of 0.1 in place.
  person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });
  Specify2ThetaDialog(1);
  EXPECT_DOUBLE_EQ(Spectra[1]->ChannelWidth, 0.1);
}

}  // namespace
