// The crystal menu and the phase, cell and moment dialogs, answered by a scripted
// person on the offscreen platform.
#include "support/dialog_test_fixture.h"
#include "support/protocol_lines.h"
#include "crystal/ui/phase_dialogs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/ui/dialog_form.h"
#include "crystal/phases.h"
#include "crystal/space_groups.h"
#include "platform/responder.h"
#include "shell/shell_fixture.h"

namespace {

using FormAction = TScriptedResponder::FormAction;

// The phase dialog: group and setting typed, crystal system (1..7) and lattice type
// (0..6) chosen, check items ticked, OK.
FormAction PhaseAnswer(std::string group, std::string setting, int system, int type, std::vector<int> ticks = {}) {
  // Combo item system - 1 is chosen because crystal systems 1..7 sit at items 0..6. The lattice
  // type is already the radio item index.
  return [=](TForm& f) {
    EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 0, group));
    EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 1, setting));
    EXPECT_TRUE(SelectItem(f, "ComboBox1", system - 1));
    EXPECT_TRUE(SelectItem(f, "RadioGroup1", type));
    for (int i : ticks) EXPECT_TRUE(SetChecked(f, "CheckListBox1", i, true));
    PressButton(f, "Button1");
  };
}

// A value-grid dialog (cell or moment angles): the rows typed in order, OK.
FormAction GridAnswer(std::vector<std::string> values) {
  // Row r of column 0 gets values[r], so the values must follow the order of the rows the dialog
  // shows.
  return [=](TForm& f) {
    for (size_t r = 0; r < values.size(); ++r) EXPECT_TRUE(SetCell(f, "StringGrid1", 0, static_cast<int>(r), values[r]));
    PressButton(f, "Button1");
  };
}

// PreparePending is cleared so a test can see which entries set it again. A scratch protocol is
// opened so ProtocolLines returns only what the dialogs wrote.
class PhaseDialogs : public DialogTest {
 protected:
  void SetUp() override {
    ShowForms();
    ResetCrystalRecords();
    ResetAnalysisState();
    PreparePending.fill(false);
    OpenScratchProtocol();
  }
  void TearDown() override {
    CloseScratchProtocol();
    HideForms();
    ResetCrystalRecords();
    ResetAnalysisState();
  }

};

TEST_F(PhaseDialogs, CubicFm3mPhaseEntered) {
  person.QueueForm([this](TForm& f) {
    EXPECT_EQ(f.Caption(), " Phase information");
    EXPECT_EQ(form2.Label1->Caption(), " Specify the unit cell info");  // one phase: no number
    EXPECT_EQ(GridCaptions(), (std::vector<std::string>{"Space group number =", "Setting ="}));
    EXPECT_EQ(Trimmed(form2.StringGrid1->Cell(0, 1)), "1");  // setting 0 shows as 1
    EXPECT_EQ(form2.Label2->Caption(), " See Help for non-standard group");
    ASSERT_EQ(form2.CheckListBox1->Count(), 4);
    EXPECT_EQ(form2.CheckListBox1->Item(0), "");  // phase 1 is never magnetic
    EXPECT_EQ(form2.CheckListBox1->Item(1), " Non-standard space group from a file ");
    EXPECT_EQ(form2.CheckListBox1->Item(3), " Non-standard space group from a data base");
    ASSERT_EQ(form2.ComboBox1->Count(), 7);
    EXPECT_EQ(form2.ComboBox1->Item(1), " monoclinic  (PABC)  (3-15)");
    EXPECT_EQ(form2.Label4->Caption(), " Select lattice type ");
    ASSERT_EQ(form2.RadioGroup1->Count(), 7);
    EXPECT_EQ(form2.RadioGroup1->Item(4), " Type F");
    for (TButton* b : {form2.Button10, form2.Button11, form2.Button13}) EXPECT_TRUE(b->Visible());
    EXPECT_EQ(form2.Button10->Caption(), "Show the Space Group");
    // Group 225, setting 1, system 5 (combo item 4) and lattice type 4, which the radio group
    // labels Type F.
    PhaseAnswer("225", "1", 5, 4)(f);
  });
  person.QueueForm([this](TForm& f) {
    EXPECT_EQ(f.Caption(), " Check lattice information");
    EXPECT_EQ(form2.Label1->Caption(), "Enter cubic cell parameters, phase 1 ");
    EXPECT_EQ(GridCaptions(), std::vector<std::string>{" A (Angs) ="});
    GridAnswer({"4.0"})(f);
  });
  // Mode 0 runs the phase dialog and then the cell dialog, whose grid has only the A row because
  // the phase is cubic.
  EnterPhaseInformation(0);

  EXPECT_EQ(DialogResult, 1);
  EXPECT_TRUE(person.Texts.empty()) << person.Texts[0];
  EXPECT_EQ(person.PendingForms(), 0u);
  const LATTICE& p = Phases[1];
  EXPECT_EQ(p.CrystalSystem, 5);
  EXPECT_EQ(p.LatticeType, 4);
  EXPECT_EQ(p.GroupNumber, 225);
  EXPECT_EQ(p.Setting, 1);
  EXPECT_EQ(p.GroupSymbol, "Fm3m");
  EXPECT_EQ(p.OperationCount, 24);
  EXPECT_EQ(p.CentringCount, 3);
  EXPECT_EQ(p.Centric, 1);
  // Three centrings with a first translation of 0 1/2 1/2 are the F lattice. The centring table is
  // indexed [component][centring].
  EXPECT_EQ(p.Centring[2][1], 0.5);  // first centring translation 0 1/2 1/2
  EXPECT_EQ(p.Centring[1][1], 0.0);
  EXPECT_FALSE(p.IsMagnetic || p.NonStdFromFile || p.NonStdFromScreen || p.NonStdFromDataBase);
  for (double edge : {p.A, p.B, p.C, p.SavedCell[1], p.SavedCell[2], p.SavedCell[3], p.CellCopy[1], p.CellCopy[3]})
    EXPECT_EQ(edge, 4.0);
  for (double angle : {p.Alpha, p.Beta, p.Gamma, p.SavedCell[4], p.SavedCell[5], p.SavedCell[6]}) EXPECT_EQ(angle, 90);
  // The volume is 4^3 = 64. The reciprocal edge is 1/4 = 0.25, and the metric term (a*)^2 = 1/16.
  EXPECT_NEAR(p.Volume, 64.0, 1e-12);
  EXPECT_EQ(p.VolumeCopy, p.Volume);
  // a* = 1/a, reciprocal angles 90.
  for (int i = 1; i <= 3; ++i) EXPECT_NEAR(p.ReciprocalCell[i], 0.25, 1e-12);
  for (int i = 4; i <= 6; ++i) EXPECT_EQ(p.ReciprocalCell[i], 90);
  for (int i = 1; i <= 3; ++i) EXPECT_NEAR(p.MetricTerms[i], 1.0 / 16, 1e-12);
  for (int i = 4; i <= 6; ++i) EXPECT_EQ(p.MetricTerms[i], 0);
  EXPECT_FALSE(NoCrystalInfo);
  // Every pending flag is set again after a complete entry, so each fit set-up is prepared anew.
  for (bool pending : PreparePending) EXPECT_TRUE(pending);
  EXPECT_EQ(ProtocolLines(), (std::vector<std::string>{"Phase 1:  Space group= 225  Setting= 1 Volume=    64.0",
                                                        "cubic cell =   4.0000   4.0000   4.0000  90.00  90.00  90.00"}));
}

// Two phases: each cell dialog asks what its crystal system leaves free; phase 2 is
// magnetic and gets the moment directions, phase 1 cannot be made magnetic.
TEST_F(PhaseDialogs, TwoPhasesHexagonalAndMagneticTetragonal) {
  // The dialogs come in this order: both phase dialogs first, then one cell dialog per phase, then
  // the moment dialog for the magnetic phase only. Ticking item 0 for phase 1 has no effect,
  // because that item is blank there.
  NPhases = 2;
  person.QueueForm(PhaseAnswer("194", "1", 6, 0, {0}));
  person.QueueForm([this](TForm& f) {
    EXPECT_EQ(form2.Label1->Caption(), " Specify the unit cell info for phase 2 ");
    EXPECT_EQ(form2.CheckListBox1->Item(0), " The phase is MAGNETIC ");
    PhaseAnswer("139", "1", 4, 5, {0})(f);
  });
  person.QueueForm([this](TForm& f) {
    EXPECT_EQ(form2.Label1->Caption(), "Enter hexagonal cell parameters, phase 1 ");
    EXPECT_EQ(GridCaptions(), (std::vector<std::string>{" A (Angs) =", " C (Angs) ="}));
    GridAnswer({"3", "5"})(f);
  });
  person.QueueForm([this](TForm& f) {
    EXPECT_EQ(GridCaptions(), (std::vector<std::string>{" A (Angs) =", " C (Angs) ="}));
    // "4,0" is read as 4, so a comma works as the decimal separator in the cell grid.
    GridAnswer({"4,0", "6.0"})(f);
  });
  person.QueueForm([this](TForm& f) {
    EXPECT_EQ(form2.Label1->Caption(), "Set mag.moment angles, phase 2 ");
    EXPECT_EQ(GridCaptions(), (std::vector<std::string>{"Phi_a (deg) = ", "Phi_b (deg) = ", "Phi_c (deg) = "}));
    // The angles 90, 90 and 0 to the axes give the moment direction cos 90, cos 90, cos 0 = (0, 0,
    // 1).
    GridAnswer({"90", "90", "0"})(f);
  });
  EnterPhaseInformation(0);

  EXPECT_EQ(DialogResult, 1);
  EXPECT_TRUE(person.Texts.empty()) << person.Texts[0];
  EXPECT_EQ(person.PendingForms(), 0u);
  const LATTICE& hex = Phases[1];
  EXPECT_FALSE(hex.IsMagnetic);
  EXPECT_EQ(PhaseMagnetic[1], 0);
  EXPECT_EQ(hex.CrystalSystem, 6);
  const double hexCell[] = {3, 3, 5, 90, 90, 120};
  const double hexRead[] = {hex.A, hex.B, hex.C, hex.Alpha, hex.Beta, hex.Gamma};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(hexRead[i], hexCell[i]) << i;
  // Hexagonal volume a^2 c sin 120 = 9 * 5 * sqrt(3)/2, about 38.97. The reciprocal gamma is 180 -
  // 120 = 60.
  EXPECT_NEAR(hex.Volume, 9 * 5 * std::sqrt(3.0) / 2, 1e-4);
  EXPECT_NEAR(hex.ReciprocalCell[6], 60, 1e-4);

  const LATTICE& tet = Phases[2];
  EXPECT_TRUE(tet.IsMagnetic);
  EXPECT_EQ(PhaseMagnetic[2], 1);
  EXPECT_EQ(tet.CrystalSystem, 4);
  EXPECT_EQ(tet.LatticeType, 5);
  const double tetCell[] = {4, 4, 6, 90, 90, 90};
  const double tetRead[] = {tet.A, tet.B, tet.C, tet.Alpha, tet.Beta, tet.Gamma};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(tetRead[i], tetCell[i]) << i;
  EXPECT_NEAR(tet.Volume, 96, 1e-9);
  const double metric[] = {1.0 / 16, 1.0 / 16, 1.0 / 36, 0, 0, 0};
  for (int i = 1; i <= 6; ++i) EXPECT_NEAR(tet.MetricTerms[i], metric[i - 1], 1e-12) << i;
  EXPECT_NEAR(tet.MomentDirection[1], 0, 1e-6);
  EXPECT_NEAR(tet.MomentDirection[2], 0, 1e-6);
  EXPECT_NEAR(tet.MomentDirection[3], 1, 1e-12);
  EXPECT_EQ(tet.CellCopy[3], 6);
  // The protocol gets two lines per phase, so two phases give four lines.
  EXPECT_EQ(ProtocolLines().size(), 4u);
}

TEST_F(PhaseDialogs, GroupAgainstSystemAndLatticeWarningsDoNotStopTheEntry) {
  // R-3m on rhombohedral axes taken as hexagonal: Yes makes it rhombohedral, whose
  // cell dialog asks for a and alpha.
  person.QueueForm(PhaseAnswer("166", "1", 6, 6));
  // Answering Yes to the warning about group 166 on hexagonal axes switches the phase to
  // rhombohedral (system 7). The cell dialog that follows asks for a and alpha, and C then equals
  // the typed a.
  person.QueueMessageAnswer(mrYes);
  person.QueueForm([this](TForm& f) {
    EXPECT_EQ(form2.Label1->Caption(), "Enter rhombohedral cell parameters, phase 1 ");
    GridAnswer({"5", "60"})(f);
  });
  EnterPhaseInformation(0);
  EXPECT_EQ(person.Texts, std::vector<std::string>{
                              "Warning, improper symmetry for this space group\nfor (143-167) better rhombohedral Replace?"});
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(Phases[1].CrystalSystem, 7);
  EXPECT_EQ(Phases[1].Alpha, 60);
  EXPECT_EQ(Phases[1].C, 5);

  // Fm3m with a P lattice: reported, kept, and the cell comes next.
  person.Texts.clear();
  // Fm3m with a P lattice gives only a message. The P type is kept and the cell dialog still
  // follows.
  person.QueueForm(PhaseAnswer("225", "1", 5, 0));
  person.QueueForm(GridAnswer({"4.05"}));
  EnterPhaseInformation(0);
  EXPECT_EQ(person.Texts, std::vector<std::string>{"Check: is Bravais type really P\n the simmetry formula= Fm3m"});
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(Phases[1].LatticeType, 0);
  EXPECT_EQ(Phases[1].A, 4.05);
}

TEST_F(PhaseDialogs, WrongGroupOrSettingLeavesThePhaseAsItWas) {
  struct Case {
    const char* Group;
    const char* Setting;
    const char* Message;
  };
  // Settings 0, non-numeric and 3 fall outside the two settings of group 225. Groups 0,
  // non-numeric and negative are not read. Group 2 setting 2 and group 300 are read but not found
  // in the table.
  const Case cases[] = {
      {"225", "0", "Wrong setting"},
      {"225", "x", "Wrong setting"},
      {"225", "3", "Wrong setting"},  // the table has two settings
      {"0", "1", "Error, wrong space group"},
      {"abc", "1", "Error, wrong space group"},
      {"-5", "1", "Error, wrong space group"},
      {"2", "2", "No group 2, setting 2"},
      {"300", "1", "No group 300, setting 1"},
  };
  LATTICE& p = Phases[1];
  p.GroupNumber = 62;
  p.Setting = 1;
  // The transformations of the current group are loaded before the copy is taken, so the byte
  // comparison below covers a fully set phase.
  LoadGroupTransformations(1);
  p.CrystalSystem = 3;
  p.A = 5;
  const LATTICE before = p;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Group) + "/" + c.Setting);
    person.Texts.clear();
    person.FormCaptions.clear();
    person.QueueForm(PhaseAnswer(c.Group, c.Setting, 5, 4));
    EnterPhaseInformation(0);
    EXPECT_EQ(person.Texts, std::vector<std::string>{c.Message});
    EXPECT_EQ(DialogResult, 0);
    EXPECT_EQ(person.FormCaptions.size(), 1u);  // no cell dialog
    // The whole phase record is compared byte for byte, so any field written before the error
    // would show up.
    EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
    EXPECT_TRUE(NoCrystalInfo);
    for (bool pending : PreparePending) EXPECT_FALSE(pending);
  }
}

TEST_F(PhaseDialogs, CancelChangesNothing) {
  LATTICE& p = Phases[1];
  p.GroupNumber = 62;
  p.Setting = 1;
  LoadGroupTransformations(1);
  p.CrystalSystem = 3;
  p.A = 5;
  p.B = 6;
  p.C = 7;
  p.Alpha = p.Beta = p.Gamma = 90;
  const LATTICE before = p;

  person.QueueForm([](TForm& f) {
    SetCell(f, "StringGrid1", 0, 0, "225");
    SelectItem(f, "ComboBox1", 4);
    PressButton(f, "Button2");
  });
  EnterPhaseInformation(0);
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
  EXPECT_TRUE(NoCrystalInfo);
  for (bool pending : PreparePending) EXPECT_FALSE(pending);
  EXPECT_TRUE(ProtocolLines().empty());

  // Cancel (or a bad number) in the cell dialog: the cell stays; the group entered
  // before is kept and the fit set-up must be prepared again.
  const FormAction cellEnds[] = {Cancel(), GridAnswer({"5", "6", "7x"})};
  for (const FormAction& cellEnd : cellEnds) {
    person.QueueForm(PhaseAnswer("19", "1", 3, 0));
    person.QueueForm(cellEnd);
    EnterPhaseInformation(0);
    EXPECT_EQ(DialogResult, 0);
    EXPECT_EQ(p.GroupNumber, 19);
    EXPECT_EQ(p.C, 7);
    EXPECT_EQ(p.Volume, before.Volume);
    EXPECT_TRUE(NoCrystalInfo);
    EXPECT_TRUE(PreparePending[0]);
    EXPECT_TRUE(ProtocolLines().empty());
    EXPECT_TRUE(person.Texts.empty());
  }
}

TEST_F(PhaseDialogs, SymmetryOnlyAndGroupOnlyModes) {
  // Mode 1: crystal system, lattice type and cell; the group stays as it was.
  person.QueueForm([](TForm& f) {
    // In mode 1 the group cell and the check item refuse input, so only the system, the lattice
    // type and the cell are entered.
    EXPECT_FALSE(SetCell(f, "StringGrid1", 0, 0, "225"));
    EXPECT_FALSE(SetChecked(f, "CheckListBox1", 1, true));
    SelectItem(f, "ComboBox1", 2);
    SelectItem(f, "RadioGroup1", 4);
    PressButton(f, "Button1");
  });
  person.QueueForm(GridAnswer({"5", "6", "7"}));
  EnterPhaseInformation(1);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(Phases[1].GroupNumber, 0);
  EXPECT_EQ(Phases[1].CrystalSystem, 3);
  EXPECT_EQ(Phases[1].LatticeType, 4);
  // Cell 5 x 6 x 7 gives 210. The mode 2 entry below shows only the group dialog, so this volume
  // survives it.
  EXPECT_NEAR(Phases[1].Volume, 210, 1e-9);
  EXPECT_FALSE(NoCrystalInfo);

  // Mode 2: the group dialog alone.
  ResetAnalysisState();
  person.QueueForm(PhaseAnswer("14", "2", 2, 0));
  EnterPhaseInformation(2);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(Phases[1].GroupSymbol, "P21/c");
  EXPECT_NEAR(Phases[1].Volume, 210, 1e-9);  // no cell dialog
  EXPECT_FALSE(NoCrystalInfo);
  EXPECT_TRUE(person.Texts.empty());
}

// The menu starts in mode 1, and choosing the aluminium phase leaves mode 0. Item 4 before any
// phase gives the only message. The item preselected on reopening is 2 for the first five menus
// and 6 for the last.
TEST_F(PhaseDialogs, CrystalMenuSteps) {
  MainMode = 1;
  // Menu: hkl set before any phase, then the aluminium phase, then the hkl set, exit.
  auto menu = [this](int expectedDefault, int choice) {
    return [this, expectedDefault, choice](TForm& f) {
      EXPECT_EQ(f.Caption(), " Enter the Crystal Information");
      EXPECT_EQ(form2.Label9->Caption(), " Select the Option ");
      EXPECT_EQ(form2.Label10->Caption(), "No Spectrum 1    Rietveld mode is set");
      ASSERT_EQ(form2.RadioGroup1->Count(), 8);
      EXPECT_EQ(form2.RadioGroup1->Item(7), "   Add the aluminium phase");
      EXPECT_EQ(form2.RadioGroup1->ItemIndex() + 1, expectedDefault);
      SelectItem(f, "RadioGroup1", choice - 1);
      PressButton(f, "Button1");
    };
  };
  person.QueueForm(menu(2, 4));
  person.QueueForm(menu(2, 2));
  person.QueueForm(Cancel());  // the phase dialog
  person.QueueForm(menu(2, 8));
  person.QueueForm(menu(2, 5));
  person.QueueForm(Cancel());  // the hkl file dialog
  person.QueueForm(menu(6, 6));
  RunCrystalInformationMenu();

  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(person.Texts, std::vector<std::string>{"First enter phase information"});
  EXPECT_EQ(MainMode, 0);
  EXPECT_EQ(NPhases, 2);
  EXPECT_EQ(Phases[2].GroupNumber, 225);
  EXPECT_FALSE(NoCrystalInfo);
}

TEST_F(PhaseDialogs, CrystalMenuLeadsToTheAtomDialogs) {
  // With the aluminium phase present and the crystal information marked as entered, item 3 opens
  // the atom list of phase 1. Closing that form without a button press counts as Cancel, after
  // which item 3 is the preselected one.
  AddAluminiumPhase();
  NoCrystalInfo = false;
  auto menu = [this](int expectedDefault, int choice) {
    return [this, expectedDefault, choice](TForm& f) {
      EXPECT_EQ(form2.RadioGroup1->ItemIndex() + 1, expectedDefault);
      SelectItem(f, "RadioGroup1", choice - 1);
      PressButton(f, "Button1");
    };
  };
  std::string atomCaption;
  person.QueueForm(menu(2, 3));
  person.QueueForm([&atomCaption](TForm& f) { atomCaption = f.Caption(); });  // closed: Cancel
  person.QueueForm(menu(3, 6));
  RunCrystalInformationMenu();
  EXPECT_EQ(atomCaption, " Enter or Edit the atom list;   phase = 1");
  EXPECT_EQ(person.PendingForms(), 0u);
}

// Runs the crystal menu through the main window's menu bar and points the dialogs at this
// fixture's form.
class CrystalMenuFromMainWindow : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Form2 = &form2;
  }
  void TearDown() override {
    Form2 = nullptr;
    ShellTest::TearDown();
  }
  TForm2 form2;
};

TEST_F(CrystalMenuFromMainWindow, EnterCrystalInfoOpensTheMenu) {
  person.QueueForm([this](TForm& f) {
    EXPECT_EQ(f.Caption(), " Enter the Crystal Information");
    EXPECT_FALSE(form2.Label10->Visible());  // a spectrum is loaded and the mode is Rietveld
    PressButton(f, "Button2");
  });
  // Passes only if the menu path exists. Pressing Button2 in the menu closes it at once, so
  // exactly one form appears.
  ASSERT_TRUE(RunMenuCommand("&Rietveld ", "Enter Crystal Info"));
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(person.FormCaptions.size(), 1u);
}

// Rietveld > Enter Crystal Info, the phase and then its cell: the cell field is shown
// selected with the keyboard focus, and what the person types replaces the old cell.
TEST_F(CrystalMenuFromMainWindow, TypedCellReachesThePhase) {
  Phases[1].A = Phases[1].B = Phases[1].C = 6.7151;
  const auto menu = [](int item) {
    return [item](TForm& f) {
      SelectItem(f, "RadioGroup1", item - 1);
      PressButton(f, "Button1");
    };
  };
  person.QueueForm(menu(2));  // the phase information
  person.QueueForm(PhaseAnswer("225", "1", 5, 4));
  person.QueueForm([](TForm& f) {
    // The keys arrive in the cell field, which has the focus and its text selected. So '5', the
    // keypad decimal, '6' and '4' replace 6.7151 with 5.64, and C follows A because the phase is
    // cubic.
    for (const int key : {int{'5'}, VK_DECIMAL, int{'6'}, int{'4'}}) EXPECT_TRUE(PressKey(f, key));
    PressButton(f, "Button1");
  });
  person.QueueForm(menu(6));  // exit
  ASSERT_TRUE(RunMenuCommand("&Rietveld ", "Enter Crystal Info"));
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(Phases[1].A, 5.64);
  EXPECT_EQ(Phases[1].C, 5.64);
  // The crystal records are reset here so that the typed phase does not reach later tests.
  ResetCrystalRecords();
}

}  // namespace
