// The space-group buttons of the phase dialog, pressed by a scripted person on the
// offscreen platform.
#include "crystal/ui/crystallography_buttons.h"

#include "support/dialog_test_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/ui/dialog_form.h"
#include "core/ui/text_window.h"
#include "crystal/crystallography.h"
#include "crystal/ui/phase_dialogs.h"
#include "platform/responder.h"

namespace {

using FormAction = TScriptedResponder::FormAction;

// Drives the phase dialog's space-group buttons: a test queues one action per form it expects, in
// the order the forms should appear, runs the dialog, then checks that none is left pending.
class CrystallographyButtons : public DialogTest {
 protected:
  // Crystal records and both state blocks are reset before the scratch protocol opens, so each
  // test starts from empty tables.
  void SetUp() override {
    ShowForms();
    ResetCrystalRecords();
    ResetAnalysisState();
    ResetCrystallographyState();
    OpenScratchProtocol();
  }
  void TearDown() override {
    CloseScratchProtocol();
    HideForms();
    ResetCrystalRecords();
    ResetAnalysisState();
  }

  // The phase dialog: the grid's first two cells typed, `press` run (which presses
  // buttons of the open dialog), then Cancel. The dialog's answer stays the person's.
  void InPhaseDialog(const std::string& group, const std::string& setting, std::function<void(TForm&)> press) {
    // group, setting and press are captured by copy, because the action runs later, inside
    // EnterPhaseInformation, after this call has returned.
    person.QueueForm([=, this](TForm& f) {
      EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 0, group));
      EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 1, setting));
      press(f);
      EXPECT_EQ(DialogResult, 1);  // the buttons leave the dialog's answer alone
      // Read after the buttons ran and before Cancel, so tests can see what a button wrote into
      // the grid's first cell.
      cellAfter = form2.StringGrid1->Cell(0, 0);
      PressButton(f, "Button2");
    });
  }

  std::string cellAfter;
};

TEST_F(CrystallographyButtons, ShowTheSpaceGroupDescribesTheTypedGroup) {
  NPhases = 1;
  std::vector<std::string> shown;
  std::string caption;
  InPhaseDialog("225", "1", [](TForm& f) { PressButton(f, "Button10"); });
  person.QueueForm([&](TForm& f) {
    // Button10 opens Form3 while the phase dialog's action is still running, so this second queued
    // action answers it.
    EXPECT_EQ(&f, static_cast<TForm*>(Form3));
    caption = f.Caption();
    shown = Form3->Memo1->Lines();
    PressButton(f, "Button1");
  });
  EnterPhaseInformation(0);
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_TRUE(person.Texts.empty()) << person.Texts[0];
  EXPECT_EQ(caption, "Space group 225 information");
  // Twenty-four of these lines are the group's operations, matching OperationCount below;
  // shown[7], x, y, z, is the first of them.
  ASSERT_EQ(shown.size(), 2u + 4 + 1 + 24);
  EXPECT_EQ(shown[0], "F-lattice,  Centrosymmetric");
  EXPECT_EQ(shown[2], "   Translation vectors,  3 item[s]");
  EXPECT_EQ(shown[7], " x        ,    +y      ,      +z    ");
  // Button10 leaves the typed group and its operations in Phases[1], and the Cancel pressed
  // afterwards does not undo that.
  EXPECT_EQ(Phases[1].GroupNumber, 225);
  EXPECT_EQ(Phases[1].OperationCount, 24);
}

TEST_F(CrystallographyButtons, ShowTheSpaceGroupOfAGroupNotInTheTable) {
  NPhases = 1;
  // Preset values that the failed look-up must leave in place, as the last two checks confirm.
  Phases[1].GroupNumber = 2;
  Phases[1].Setting = 1;
  InPhaseDialog("1", "2", [](TForm& f) { PressButton(f, "Button10"); });
  EnterPhaseInformation(0);
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(person.Texts, std::vector<std::string>{"No group 1, setting 2"});
  EXPECT_EQ(Phases[1].GroupNumber, 2);
  EXPECT_EQ(Phases[1].Setting, 1);
}

TEST_F(CrystallographyButtons, FindTheSpaceGroupPutsItsNumberInTheCell) {
  NPhases = 1;
  InPhaseDialog("F m 3 m", "1", [](TForm& f) { PressButton(f, "Button11"); });
  EnterPhaseInformation(0);
  EXPECT_EQ(person.Texts, std::vector<std::string>{"Group Fm3m\nSpace group= 225, setting= 1 or 2"});
  // The found number is written right-aligned in five characters.
  EXPECT_EQ(cellAfter, "  225");

  // A name the table lacks: the look-up's own message, the cell as typed.
  person.Texts.clear();
  // Texts was cleared just above, so only this look-up's message is compared; cellAfter is
  // overwritten by this run.
  InPhaseDialog("Q9", "1", [](TForm& f) { PressButton(f, "Button11"); });
  EnterPhaseInformation(0);
  EXPECT_EQ(person.Texts, std::vector<std::string>{"No space group with name Q9"});
  EXPECT_EQ(cellAfter, "Q9");
}

TEST_F(CrystallographyButtons, ListOfAllGroups) {
  NPhases = 1;
  std::vector<std::string> items;
  InPhaseDialog("1", "1", [](TForm& f) { PressButton(f, "Button13"); });
  person.QueueForm([&](TForm& f) {
    items = Form3->ListBox1->Items();
    EXPECT_TRUE(Form3->ListBox1->Visible());
    PressButton(f, "Button1");
  });
  EnterPhaseInformation(0);
  EXPECT_EQ(person.PendingForms(), 0u);
  // One line per table entry, each giving system, number, setting and symbol, as items[0] shows.
  ASSERT_EQ(items.size(), 277u);
  EXPECT_EQ(items[0], "triclinic        1  setting= 1   P1");
}

TEST_F(CrystallographyButtons, BrowseClosesTheFormWithItsFlag) {
  person.QueueForm([this](TForm& f) {
    EXPECT_TRUE(f.Visible());
    // BrowseClick hides the open form and sets BrowseRequested, which the caller can still read
    // after ShowModal returns.
    BrowseClick();
    EXPECT_FALSE(f.Visible());
  });
  OpenStandardDialog(0);
  form2.ShowModal();
  EXPECT_TRUE(BrowseRequested);
}

}  // namespace
