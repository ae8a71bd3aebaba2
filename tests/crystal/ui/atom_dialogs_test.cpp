// The atom entry dialogs answered by a scripted person on the offscreen platform.
#include "support/dialog_test_fixture.h"
#include "support/protocol_lines.h"
#include "crystal/ui/atom_dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/random.h"
#include "core/ui/dialog_form.h"
#include "crystal/atoms.h"
#include "crystal/space_groups.h"
#include "platform/responder.h"

namespace {

using FormAction = TScriptedResponder::FormAction;

// Every atom record as the program starts it.
void ResetDefaultAtoms() {
  // Resets every slot of every phase, not only the counted atoms, so leftovers from another test
  // cannot show up in the dialogs; ResetAtom keeps name, weight and moment and sets the rest to
  // its defaults.
  for (int i = 1; i <= MaxAtoms; ++i)
    for (int k = 1; k <= MaxPhases; ++k) ResetAtom(Atoms[i][k]);
}

// Loose parse of a text shown in a grid; a failed parse records a test failure naming the text and
// yields 0.
double Number(const std::string& text) {
  double v = 0;
  EXPECT_TRUE(StrToRealLoose(text, v)) << text;
  return v;
}

// The default atoms carry a scattering length of 1, which the element check asks
// about: the questions are counted and taken out of the texts.
int TakeLengthQuestions(std::vector<std::string>& texts) {
  // Only the end of the question is fixed, the text before it names the atom, so questions are
  // matched by suffix.
  const std::string ending = "Scattering length non-standard\nKeep (Yes) or change to standard (No)?";
  const auto asks = [&](const std::string& t) {
    // The size test comes first: with a shorter text, t.size() - ending.size() would wrap around
    // as an unsigned value.
    return t.size() >= ending.size() && t.compare(t.size() - ending.size(), ending.size(), ending) == 0;
  };
  // Counted before erasing, because remove_if leaves unspecified values in the tail it moves past.
  const int n = static_cast<int>(std::count_if(texts.begin(), texts.end(), asks));
  texts.erase(std::remove_if(texts.begin(), texts.end(), asks), texts.end());
  return n;
}

// Fixture for the atom entry: two phases with phase 2 magnetic, a scratch protocol whose lines the
// tests read back, and PreparePending cleared so a test can tell whether the entry set it.
class AtomDialogs : public DialogTest {
 protected:
  void SetUp() override {
    ShowForms();
    ResetCrystalRecords();
    ResetAnalysisState();
    ResetDefaultAtoms();
    ResetRandom();
    PreparePending.fill(false);
    NPhases = 2;
    NoCrystalInfo = false;
    PhaseMagnetic[2] = 1;
    OpenScratchProtocol();
  }
  void TearDown() override {
    CloseScratchProtocol();
    HideForms();
    ResetCrystalRecords();
    ResetAnalysisState();
  }

  // The atom list: lines typed, transfer items ticked, OK.
  FormAction ListAnswer(std::vector<std::string> lines, std::vector<int> ticks = {}) {
    // Captures lines and ticks by value because the responder runs the action later, when the form
    // appears; every answered form adds its caption, so captions follow the order of the forms.
    return [=, this](TForm& f) {
      captions.push_back(f.Caption());
      EXPECT_TRUE(SetMemoLines(f, "Memo1", lines));
      for (int i : ticks) EXPECT_TRUE(SetChecked(f, "CheckListBox1", i, true));
      PressButton(f, "Button1");
    };
  }

  // An atom value dialog: rows 1..n typed (empty texts left as shown), the ion
  // typed when given, "Skip further viewing" ticked when asked, OK.
  FormAction AtomAnswer(std::vector<std::string> rows, std::string ion = "", bool skip = false) {
    return [=, this](TForm& f) {
      captions.push_back(f.Caption());
      shownRows.clear();
      for (int r = 0; r < form2.StringGrid1->RowCount(); ++r) shownRows.push_back(Trimmed(form2.StringGrid1->Cell(0, r)));
      lastRowCaption = form2.StringGrid2->Cell(0, 10);
      shownIon = form2.Edit1->Visible() ? form2.Edit1->Text() : "<none>";
      for (size_t r = 0; r < rows.size(); ++r)
        if (!rows[r].empty()) {
          EXPECT_TRUE(SetCell(f, "StringGrid1", 0, static_cast<int>(r), rows[r]));
        }
      if (!ion.empty()) {
        EXPECT_TRUE(SetEditText(f, "Edit1", ion));
      }
      if (skip) {
        EXPECT_TRUE(SetChecked(f, "CheckListBox1", 0, true));
      }
      PressButton(f, "Button1");
    };
  }

  FormAction OkAsShown() {
    return [this](TForm& f) {
      captions.push_back(f.Caption());
      PressButton(f, "Button1");
    };
  }

  // Captions accumulate over the whole test; shownRows, lastRowCaption and shownIon hold only the
  // last value dialog answered by AtomAnswer.
  std::vector<std::string> captions;
  std::vector<std::string> shownRows;
  std::string lastRowCaption;
  std::string shownIon;
};

// Eleven rows in grid order: occupation, x, y, z, T11 (0.4 here), five zero thermal rows, and the
// scattering length in row 10.
const std::vector<std::string> kOxygen = {"1", "0.25", "0.5", "0.75", "0.4", "0", "0", "0", "0", "0", "0.5803"};

// The magnetic example: FE ticked in phase 1, copied to the magnetic phase 2, where
// its moment and ion are asked for.
TEST_F(AtomDialogs, AtomsEnteredAndMagneticAtomCopiedToTheNextPhase) {
  // The list "Fe =", "", "O", "o" becomes three atoms FE, O, O: the blank line gives no atom and
  // names are upper-cased; item 2 is the ticked transfer item.
  person.QueueForm(ListAnswer({"Fe =", "", "O", "o"}, {2}));
  person.QueueForm(AtomAnswer({"1", "0", "0", "0", "0.3", "", "", "", "", "", "0.954"}));
  person.QueueForm(AtomAnswer(kOxygen));
  person.QueueForm(AtomAnswer({"0.5", "0.5", "0.5", "0.5", "", "", "", "", "", "", "0.5803"}));
  person.QueueForm(ListAnswer({"FE"}));  // phase 2 shows the copied atom
  person.QueueForm(AtomAnswer({"", "", "", "", "", "", "", "", "", "", "-4.5"}, "FE+++"));
  person.QueueForm(OkAsShown());  // form-factor coefficients as looked up
  EnterAtomicInformation(0);

  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(TakeLengthQuestions(person.Texts), 3);  // FE, O, O
  // The streamed Texts[0] is only evaluated when the expectation fails, that is when the vector is
  // not empty.
  EXPECT_TRUE(person.Texts.empty()) << person.Texts[0];
  // Seven forms: list of phase 1, three atom dialogs, list of phase 2, the FE value dialog, and
  // the form-factor dialog.
  ASSERT_EQ(captions.size(), 7u);
  EXPECT_EQ(captions[0], " Enter or Edit the atom list;   phase = 1");
  EXPECT_EQ(captions[1], " Atom 1  FE");
  EXPECT_EQ(captions[2], " Atom 2  O");
  EXPECT_EQ(captions[4], " Enter or Edit the atom list;   phase = 2");
  EXPECT_EQ(captions[6], " Enter form-factor coefficients");

  EXPECT_EQ(Phases[1].AtomCount, 3);
  const ATOM& fe = Atoms[1][1];
  EXPECT_EQ(fe.Name, "FE");
  EXPECT_TRUE(fe.MagneticTick);
  EXPECT_EQ(fe.T11, 0.3);
  EXPECT_EQ(fe.ScatLength, 0.954);
  const ATOM& o = Atoms[2][1];
  EXPECT_EQ(o.Name, "O");
  EXPECT_FALSE(o.MagneticTick);
  EXPECT_EQ(o.Occupation, 1.0);
  EXPECT_EQ(o.X, 0.25);
  EXPECT_EQ(o.Y, 0.5);
  EXPECT_EQ(o.Z, 0.75);
  EXPECT_EQ(o.T11, 0.4);
  EXPECT_EQ(o.ScatLength, 0.5803);
  EXPECT_EQ(Atoms[3][1].Occupation, 0.5);

  // Phase 2: the FE atom with its position from phase 1, moment and Fe3+ form factor.
  EXPECT_EQ(Phases[2].AtomCount, 1);
  const ATOM& m = Atoms[1][2];
  EXPECT_EQ(m.Name, "FE");
  // X 0 comes from the FE row typed in phase 1; row 10 of a magnetic phase is the moment, so the
  // length stays 0.
  EXPECT_EQ(m.X, 0.0);
  EXPECT_EQ(m.T11, 0.3);
  EXPECT_EQ(lastRowCaption, "Magnetic moment");
  EXPECT_EQ(m.Moment, -4.5);
  EXPECT_EQ(m.ScatLength, 0.0);
  EXPECT_EQ(m.IonName, "FE+++");
  EXPECT_NEAR(m.FormFactor[1], 0.3972, 1e-9);
  EXPECT_NEAR(m.FormFactor[2], 13.2442, 1e-9);
  EXPECT_NEAR(m.FormFactor[7], 0.0044, 1e-9);

  // PreparePending[0] is set only when the entry ends with DialogResult 1, as the cancel tests
  // show.
  EXPECT_TRUE(PreparePending[0]);
  EXPECT_TRUE(o.Isotropic);
  const auto lines = ProtocolLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "   3 atom[s] set up, phase= 1");
  EXPECT_EQ(lines[1], "   1 atom[s] set up, phase= 2");
}

// The ion is stored as "MN2" but shown with the charge as plus signs, "MN++".
TEST_F(AtomDialogs, ValueDialogShowsTheCurrentValuesAndTheIonAsPlusSigns) {
  NPhases = 2;
  Phases[2].AtomCount = 1;
  ATOM& a = Atoms[1][2];
  a.Name = "MN";
  a.X = 0.125;
  a.Moment = 3.5;
  a.IonName = "MN2";
  person.QueueForm(ListAnswer({"O"}));
  // An empty row list leaves every shown value as it was, so shownRows holds the stored values.
  person.QueueForm(AtomAnswer({}));
  person.QueueForm(ListAnswer({"MN"}));
  person.QueueForm(AtomAnswer({}, "", true));  // skip: no form-factor dialog
  EnterAtomicInformation(0);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(person.PendingForms(), 0u);
  ASSERT_EQ(shownRows.size(), 11u);
  EXPECT_EQ(Number(shownRows[1]), 0.125);
  EXPECT_EQ(Number(shownRows[10]), 3.5);
  EXPECT_EQ(shownIon, "MN++");
  EXPECT_NEAR(a.FormFactor[1], 0.4220, 1e-9);  // Mn2+
}

TEST_F(AtomDialogs, CancelOfTheListChangesNothing) {
  Phases[1].AtomCount = 1;
  Atoms[1][1].Name = "AL";
  // Full snapshots of both arrays, so memcmp can show that Cancel left every byte as it was.
  const auto atoms = std::make_unique<decltype(Atoms)>(Atoms);
  const auto phases = std::make_unique<decltype(Phases)>(Phases);
  person.QueueForm([this](TForm& f) {
    EXPECT_EQ(form2.Memo1->Lines(), std::vector<std::string>{"AL"});
    SetMemoLines(f, "Memo1", {"FE", "O"});
    // Button2 ends the list dialog without storing the typed lines.
    PressButton(f, "Button2");
  });
  EnterAtomicInformation(0);
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(std::memcmp(atoms.get(), &Atoms, sizeof Atoms), 0);
  EXPECT_EQ(std::memcmp(phases.get(), &Phases, sizeof Phases), 0);
  EXPECT_FALSE(PreparePending[0]);
  EXPECT_TRUE(ProtocolLines().empty());
}

TEST_F(AtomDialogs, CancelOrABadNumberInAnAtomDialogEndsWithoutStoringIt) {
  for (const bool badNumber : {false, true}) {
    SCOPED_TRACE(badNumber ? "bad number" : "cancel");
    ResetCrystalRecords();
    NPhases = 1;
    Phases[1].AtomCount = 0;
    person.QueueForm(ListAnswer({"FE", "O"}));
    // The first atom's values are stored before the second dialog fails; the list already set the
    // count to 2, and ResetCrystalRecords at the loop start leaves atom 2 at zero, so zero shows
    // nothing was stored for it.
    person.QueueForm(AtomAnswer({"0.9", "0.1"}));
    if (badNumber) person.QueueForm(AtomAnswer({"1", "0.2x"}));
    else person.QueueForm(Cancel());
    EnterAtomicInformation(0);
    EXPECT_EQ(DialogResult, 0);
    EXPECT_EQ(person.PendingForms(), 0u);
    EXPECT_EQ(Phases[1].AtomCount, 2);
    EXPECT_EQ(Atoms[1][1].Occupation, 0.9);  // stored before stays
    EXPECT_EQ(Atoms[1][1].X, 0.1);
    EXPECT_EQ(Atoms[2][1].Occupation, 0.0);  // untouched
    EXPECT_EQ(Atoms[2][1].X, 0.0);
    EXPECT_FALSE(PreparePending[0]);
  }
}

TEST_F(AtomDialogs, MessagesOfTheAtomEntry) {
  // Without crystal information the entry stops with an error before any form is shown.
  NoCrystalInfo = true;
  EnterAtomicInformation(0);
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(person.Texts, std::vector<std::string>{"Error, no phase information"});
  EXPECT_TRUE(captions.empty());

  // A zero scattering length is kept with a warning; coinciding full atoms are reported.
  NoCrystalInfo = false;
  NPhases = 1;
  person.Texts.clear();
  person.QueueForm(ListAnswer({"V", "O"}));
  // V keeps a length of 0 with a warning; O then sits on the same position with full occupation,
  // which gives the coinciding-atoms warning.
  person.QueueForm(AtomAnswer({"1", "0.5", "0.5", "0.5", "", "", "", "", "", "", "0"}));
  person.QueueForm(AtomAnswer({"1", "0.5", "0.5", "0.5"}));
  EnterAtomicInformation(0);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(Atoms[1][1].ScatLength, 0.0);
  EXPECT_EQ(TakeLengthQuestions(person.Texts), 2);
  EXPECT_EQ(person.Texts,
            (std::vector<std::string>{"Warning, scattering amplitude = 0", "Warning! Coinciding atom coordinates"}));
}

TEST_F(AtomDialogs, IonsOutOfTheTable) {
  Phases[2].AtomCount = 0;
  Atoms[1][2].FormFactor[1] = 0.123;
  // Six "+": refused, the dialog again; then an unknown ion kept without new
  // coefficients (No), which the form-factor dialog then shows.
  person.QueueForm(ListAnswer({}));
  person.QueueForm(ListAnswer({"MN"}));
  person.QueueForm(AtomAnswer({"", "", "", "", "", "", "", "", "", "", "2"}, "MN++++++"));
  person.QueueForm(AtomAnswer({}, "XX+"));
  person.QueueMessageAnswer(mrOk);
  person.QueueMessageAnswer(mrNo);
  person.QueueForm([this](TForm& f) {
    EXPECT_EQ(Number(form2.StringGrid1->Cell(0, 0)), 0.123);
    PressButton(f, "Button1");
  });
  EnterAtomicInformation(0);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(person.Texts, (std::vector<std::string>{"Invalid ion name", "Ion XX+ not found. Replace?"}));
  EXPECT_EQ(Atoms[1][2].Moment, 2.0);
  EXPECT_EQ(Atoms[1][2].FormFactor[1], 0.123);

  // Yes: the value dialog once more, where a known ion is typed.
  person.Texts.clear();
  person.QueueForm(ListAnswer({}));
  person.QueueForm(ListAnswer({"MN"}));
  person.QueueForm(AtomAnswer({}, "QQ2"));
  // Yes reopens the value dialog, where a known ion replaces the unknown one.
  person.QueueMessageAnswer(mrYes);
  person.QueueForm(AtomAnswer({}, "MN3"));
  person.QueueForm(OkAsShown());
  EnterAtomicInformation(0);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(person.Texts, std::vector<std::string>{"Ion QQ2 not found. Replace?"});
  EXPECT_EQ(Atoms[1][2].IonName, "MN3");
  // Compared with the table entry itself, so the test does not depend on its digits.
  EXPECT_NEAR(Atoms[1][2].FormFactor[1], FindMagneticIon("MN3")->Coefficients[0], 1e-12);
}

TEST_F(AtomDialogs, MagneticTransferToANonMagneticPhaseStops) {
  PhaseMagnetic[2] = 0;
  Phases[2].AtomCount = 4;
  // Item 2 asks for a transfer into phase 2, which is not magnetic here; the entry stops after
  // FE's dialog and phase 2 keeps its 4 atoms.
  person.QueueForm(ListAnswer({"FE="}, {2}));
  person.QueueForm(OkAsShown());
  EnterAtomicInformation(0);
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(TakeLengthQuestions(person.Texts), 1);
  EXPECT_EQ(person.Texts, std::vector<std::string>{"Error, phase 2 not magnetic"});
  EXPECT_EQ(Phases[2].AtomCount, 4);
  EXPECT_FALSE(PreparePending[0]);
}

TEST_F(AtomDialogs, CopyAllAtomsToTheNextPhase) {
  PhaseMagnetic[2] = 0;
  // Item 0 copies all atoms to the next phase; ticking skip in O's dialog ends phase 1's dialogs,
  // and phase 2's list shows both copies.
  person.QueueForm(ListAnswer({"FE", "O"}, {0}));
  person.QueueForm(AtomAnswer({"1", "0.1", "0.2", "0.3"}));
  person.QueueForm(AtomAnswer({"1", "0.4", "0.5", "0.6"}, "", true));  // skip the rest
  person.QueueForm([this](TForm& f) {
    EXPECT_EQ(form2.Memo1->Lines(), (std::vector<std::string>{"FE", "O"}));
    PressButton(f, "Button1");
  });
  person.QueueForm(AtomAnswer({}, "", true));
  EnterAtomicInformation(0);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(Phases[2].AtomCount, 2);
  EXPECT_EQ(Atoms[2][2].Name, "O");
  EXPECT_EQ(Atoms[2][2].Z, 0.6);
}

TEST_F(AtomDialogs, SimulationDrawsPositionsInTheCell) {
  NPhases = 1;
  Phases[1].AtomCount = 0;
  person.QueueForm(ListAnswer({"O", "O", "O"}));
  // The draws are random but ResetRandom in SetUp starts them from the same state; only the range
  // (0, 1) is checked.
  person.QueueForm([this](TForm& f) {
    // The first atom's dialog already shows the drawn position.
    for (int r = 1; r <= 3; ++r) {
      double v = 0;
      v = Number(form2.StringGrid1->Cell(0, r));
      EXPECT_GT(v, 0.0);
      EXPECT_LT(v, 1.0);
    }
    SetChecked(f, "CheckListBox1", 0, true);
    PressButton(f, "Button1");
  });
  SimulateAtomicInformation();
  EXPECT_EQ(DialogResult, 1);
  std::vector<double> drawn;
  for (int i = 1; i <= 3; ++i) {
    const ATOM& a = Atoms[i][1];
    EXPECT_EQ(a.Occupation, 1.0);
    for (double v : {a.X, a.Y, a.Z}) {
      EXPECT_GT(v, 0.0);
      EXPECT_LT(v, 1.0);
      drawn.push_back(v);
    }
  }
  // Entries 0, 3 and 6 are the x values of atoms 1, 2 and 3.
  EXPECT_NE(drawn[0], drawn[3]);
  EXPECT_NE(drawn[3], drawn[6]);
}

}  // namespace

namespace {

TEST_F(AtomDialogs, ListLongerThanTheArrayIsShownAgain) {
  NPhases = 1;
  Phases[1].AtomCount = 1;
  Atoms[1][1].Name = "AL";
  // One line more than the atom array holds, which the entry refuses.
  const std::vector<std::string> tooMany(MaxAtoms + 1, "O");
  person.QueueForm(ListAnswer(tooMany));
  person.QueueForm([this, tooMany](TForm& f) {
    // The dialog shows the refused text again for editing; Button2 then cancels and the stored
    // one-atom list stays.
    EXPECT_EQ(form2.Memo1->Lines(), tooMany);  // the user's text, not the stored list
    PressButton(f, "Button2");
  });
  EnterAtomicInformation(0);
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(person.Texts, std::vector<std::string>{"Error, more than 200 atoms"});
  EXPECT_EQ(Phases[1].AtomCount, 1);
  EXPECT_EQ(Atoms[1][1].Name, "AL");
  EXPECT_EQ(Atoms[2][1].Name, "");
}

}  // namespace
