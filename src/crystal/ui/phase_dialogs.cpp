#include "crystal/ui/phase_dialogs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "core/analysis_state.h"
#include "core/array_index.h"
#include "core/common.h"
#include "core/help_texts.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "core/ui/dialog_helpers.h"
#include "crystal/crystallography.h"
#include "crystal/phase_metric.h"
#include "crystal/phases.h"
#include "crystal/space_groups.h"
#include "crystal/ui/atom_dialogs.h"
#include "crystal/ui/crystallography_buttons.h"
#include "crystal/ui/hkl_set_dialogs.h"

namespace {

const char* const SelectOption = " Select the Option ";

// A one-column value grid of `rows` rows from the captions and values given.
void PlaceValueGrid(int x, int y, int rows, int captionWidth, int valueWidth) {
  GridColWidths[0] = captionWidth;
  GridColWidths[1] = valueWidth;
  PlaceStringGrids(x, y, rows, rows, 1, 8);
}

// The group and symmetry dialog of phase k. False after Cancel or an error; after an
// error the phase is as it was before the dialog.
bool PhaseDialog(int k, int mode) {
  LATTICE& p = Phases[Ix(k)];
  DialogTitle = "Phase information";
  OpenDialogForm(120, 540, 430, false);
  SelectHelpBlock("phase");
  std::string prompt = " Specify the unit cell info";
  if (NPhases > 1) prompt += " for phase " + std::to_string(k) + " ";
  WhiteLabel(Form2->Label1, 5, 5, prompt);

  if (mode != 1) {
    GridLabels[1] = "Space group number =";
    GridValues[1][1] = p.GroupNumber;
    GridLabels[2] = "Setting =";
    GridValues[2][1] = std::max(p.Setting, 1);
    PlaceValueGrid(5, 30, 2, 170, 80);
    WhiteLabel(Form2->Label2, 5, 80, " See Help for non-standard group");
    // Phase 1 carries the nuclear structure that a magnetic phase refers to.
    const std::string source = " Non-standard space group from ";
    SetChoices({k == 1 ? "" : " The phase is MAGNETIC ", source + "a file ", source + "the screen ",
                source + "a data base"},
               0);
    PlaceCheckListBox(5, 100, 430, 84);
    Form2->CheckListBox1->SetChecked(0, p.IsMagnetic);
    Form2->CheckListBox1->SetChecked(1, p.NonStdFromFile);
    Form2->CheckListBox1->SetChecked(2, p.NonStdFromScreen);
    Form2->CheckListBox1->SetChecked(3, p.NonStdFromDataBase);
  }

  WhiteLabel(Form2->Label3, 5, 192, "Specify the symmetry");
  std::vector<std::string> systems;
  for (int s = 1; s <= 7; ++s) systems.push_back(CrystalSystemItem(s));
  SetChoices(systems, std::clamp(p.CrystalSystem, 1, 7));
  PlaceComboBox(5, 212, 330);
  CurrentPhase = k;
  SetupButton(Form2->Button10, 5, 242, 170, 22, "Show the Space Group");
  SetupButton(Form2->Button11, 180, 242, 170, 22, "Find the Space Group");
  SetupButton(Form2->Button13, 355, 242, 180, 22, "Show space group names");
  ConnectSpaceGroupButtons();
  WhiteLabel(Form2->Label4, 5, 274, " Select lattice type ");
  std::vector<std::string> types;
  for (int t = 0; t <= 6; ++t) types.push_back(std::string(" Type ") + LatticeLetter(t));
  SetChoices(types, std::clamp(p.LatticeType, 0, 6) + 1);
  PlaceRadioGroup(1, 4, 5, 294, 430, 62);

  Form2->ShowModal();
  if (DialogResult == 0) return false;

  const LATTICE before = p;
  const int magneticBefore = PhaseMagnetic[Ix(k)];
  auto fail = [&] {
    p = before;
    PhaseMagnetic[Ix(k)] = magneticBefore;
    DialogResult = 0;
    return false;
  };
  p.CrystalSystem = std::clamp(Form2->ComboBox1->ItemIndex() + 1, 1, 7);
  const int type = std::clamp(Form2->RadioGroup1->ItemIndex(), 0, 6);
  if (mode == 1) {
    p.LatticeType = type;
    return true;
  }

  double group = 0, setting = 0;
  const bool settingRead = StrToRealLoose(Form2->StringGrid1->Cell(0, 1), setting);
  // The table knows two settings only; any other would load the first silently.
  if (!settingRead || (Round(setting) != 1 && Round(setting) != 2)) {
    ShowMsg("Wrong setting");
    return fail();
  }
  const bool groupRead = StrToRealLoose(Form2->StringGrid1->Cell(0, 0), group);
  if (!groupRead || Round(group) <= 0) {
    ShowMsg("Error, wrong space group");
    return fail();
  }
  p.GroupNumber = Round(group);
  p.Setting = Round(setting);
  if (k > 1) p.IsMagnetic = Form2->CheckListBox1->Checked(0);
  p.NonStdFromFile = Form2->CheckListBox1->Checked(1);
  p.NonStdFromScreen = Form2->CheckListBox1->Checked(2);
  p.NonStdFromDataBase = Form2->CheckListBox1->Checked(3);
  PhaseMagnetic[Ix(k)] = p.IsMagnetic ? 1 : 0;
  DialogResult = 1;

  const bool builtIn = !(p.NonStdFromDataBase || p.NonStdFromScreen || p.NonStdFromFile);
  if (p.NonStdFromDataBase) FindNonStandardSpaceGroup(k);
  else if (p.NonStdFromScreen) EnterSpaceGroupFromScreen(k);
  else if (p.NonStdFromFile) ReadNonStandardSpaceGroup(k, false);
  else LoadGroupTransformations(k);
  if (DialogResult == 0) return fail();
  p.LatticeType = type;
  if (builtIn) {
    CheckSpaceGroupSymmetry(k);
    if (DialogResult == 0) return fail();
  }
  return true;
}

// The cell dialog of phase k. False after Cancel, a bad number or a wrong cell.
bool CellDialog(int k) {
  const LATTICE& p = Phases[Ix(k)];
  const TCellRows rows = CellDialogRows(p);
  DialogTitle = "Check lattice information";
  OpenStandardDialog(1);
  const int system = std::clamp(p.CrystalSystem, 0, 7);
  WhiteLabel(Form2->Label1, 5, 20,
             "Enter " + CrystalSystems[Ix(system)].Name + " cell parameters, " + "phase " +
                 std::to_string(k) + " ");
  for (int r = 1; r <= rows.Count; ++r) {
    GridLabels[Ix(r)] = rows.Captions[Ix(r)];
    GridValues[Ix(r)][1] = rows.Presets[Ix(r)];
  }
  PlaceValueGrid(40, 60, rows.Count, 140, 100);
  Form2->ShowModal();
  if (DialogResult == 0) return false;
  ReadGridResults(rows.Count);
  if (DialogResult == 0) return false;
  std::array<double, 7> answers{};
  for (int r = 1; r <= rows.Count; ++r) answers[Ix(r)] = GridResults[Ix(r)];
  return StoreEnteredCell(k, CellFromAnswers(p, answers));
}

// The moment direction of magnetic phase k. False after Cancel or a bad number.
bool MomentDialog(int k) {
  DialogTitle = "Check lattice information";
  OpenStandardDialog(1);
  WhiteLabel(Form2->Label1, 5, 20, "Set mag.moment angles, phase " + std::to_string(k) + " ");
  const char* const captions[] = {"Phi_a (deg) = ", "Phi_b (deg) = ", "Phi_c (deg) = "};
  CalcMagneticAngles(k, 0);  // the present angles of the moment
  for (int r = 1; r <= 3; ++r) {
    GridLabels[Ix(r)] = captions[r - 1];
    GridValues[Ix(r)][1] = GridResults[Ix(r)];
  }
  PlaceValueGrid(40, 60, 3, 140, 100);
  std::array<std::string, 3> shown;
  for (int r = 0; r < 3; ++r) shown[Ix(r)] = Form2->StringGrid1->Cell(0, r);
  Form2->ShowModal();
  if (DialogResult == 0) return false;
  bool unchanged = true;
  for (int r = 0; r < 3; ++r) unchanged = unchanged && Form2->StringGrid1->Cell(0, r) == shown[Ix(r)];
  ReadGridResults(3);
  if (DialogResult == 0) return false;
  if (std::fabs(GridResults[1]) + std::fabs(GridResults[2]) + std::fabs(GridResults[3]) == 0) ShowMsg("Mag.moment=0");
  // Angles left as shown keep the direction itself, not its rounded image.
  if (!unchanged) SetMomentDirection(k);
  return true;
}

}  // namespace

void EnterPhaseInformation(int mode) {
  SelectHelpBlock("phase");
  const int phases = std::clamp(NPhases, 1, MaxPhases);
  bool changed = false;
  // A phase changed before a later step was cancelled still invalidates the fit set-up.
  auto stop = [&changed] {
    if (changed) SetPreparePending(15, true);
    DialogResult = 0;
  };
  for (int k = 1; k <= phases; ++k) {
    if (!PhaseDialog(k, mode)) return stop();
    changed = true;
  }
  if (mode != 2) {
    for (int k = 1; k <= phases; ++k) {
      if (!CellDialog(k)) return stop();
      const bool momentSet = PhaseMagnetic[Ix(k)] != 1 || MomentDialog(k);
      // The metric follows the stored cell even when the moment was not set; its check of
      // a magnetic phase's moment needs the direction, so it comes after that dialog.
      CalcPhaseReciprocalCell(k);
      if (!momentSet) return stop();
      LATTICE& p = Phases[Ix(k)];
      p.CellCopy[1] = p.A;
      p.CellCopy[2] = p.B;
      p.CellCopy[3] = p.C;
    }
  }
  SetPreparePending(15, true);
  NoCrystalInfo = false;
  DialogResult = 1;
}

void RunCrystalInformationMenu() {
  std::string note;
  const int current = std::clamp(CurSpectrum, 0, MaxSpectra);
  const TSpectrum* spectrum = Spectra[Ix(current)].get();
  if (!spectrum || !spectrum->Loaded) note = "No Spectrum " + std::to_string(CurSpectrum);
  if (MainMode != 0 && MainMode != 2) {
    MainMode = 0;
    note += "    Rietveld mode is set";
  }

  int next = 2;
  for (;;) {
    DialogTitle = "Enter the Crystal Information";
    OpenStandardDialog(0);
    SelectHelpBlock("crystal_info_menu");
    WhiteLabel(Form2->Label9, 5, 10, SelectOption);
    SetChoices({"   Set the number of phases", "Enter the phase information", "Enter the atomic information",
                "Form the hkl set", "Input the hkl set from a file", "Exit", "   Simulate atomic information",
                "   Add the aluminium phase"},
               next);
    PlaceRadioGroup(1, 1, 40, 40, 300, 240);
    if (!note.empty()) WhiteLabel(Form2->Label10, 5, 300, note);
    Form2->ShowModal();
    if (DialogResult == 0) return;
    const int item = SelectedItem(Form2->RadioGroup1, 0);
    switch (item) {
      case 1:
        // The phase-count dialog is one of the shell's options dialogs, which this
        // module lies below and does not call.
        next = 2;
        break;
      case 2:
        EnterPhaseInformation(0);
        next = DialogResult == 1 ? 3 : 2;
        break;
      case 3:
        EnterAtomicInformation(0);
        next = DialogResult == 1 ? 4 : 3;
        break;
      case 4:
      case 5:
        if (NoCrystalInfo) {
          ShowMsg("First enter phase information");
          next = 2;
          break;
        }
        if (item == 4) FormHklSet();
        else InputHklSetFromFile();
        next = 6;
        break;
      case 7:
        EnterAtomicInformation(1);
        next = DialogResult == 1 ? 4 : 6;
        break;
      case 8:
        // Its reflections come with the hkl generation, not in the program yet.
        AddAluminiumPhase();
        break;
      default:  // "Exit", or nothing chosen
        return;
    }
  }
}
