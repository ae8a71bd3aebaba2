/*
 * Walks the user through the atoms of each phase in turn: the atom-list dialog until its text
 * parses and stores, optional random positions, one value dialog per atom, then the ticked
 * transfer to the next phase. The value dialog writes straight into Atoms, so atoms confirmed
 * before a Cancel keep their new values. In a magnetic phase an atom takes a moment instead of a
 * scattering length, plus an ion name whose form-factor coefficients come from the ion table or
 * from a second dialog. Every dialog reports through the shared DialogResult, Form2 and the
 * GridLabels, GridValues and GridResults arrays.
 */
#include "crystal/ui/atom_dialogs.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis_state.h"
#include "core/code_page.h"
#include "core/crystal_records.h"
#include "core/exchange.h"
#include "core/help_texts.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/ui/dialog_form.h"
#include "core/ui/dialog_helpers.h"
#include "crystal/atoms.h"
#include "crystal/crystallography.h"
#include "crystal/space_groups.h"

namespace {

// Only spaces are stripped, not tabs; an empty or all-blank string gives an empty string. Example:
// "  MN++ " gives "MN++".
std::string Trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The list of phase k until it is accepted; false on Cancel. The transfer ticks
// are read only when a next phase exists.
bool EnterAtomList(int k, bool hasNext, AtomTransfer& transfer) {
  // The lines live outside the loop so that a rejected list is shown again with the user's own
  // text rather than the stored list.
  std::vector<std::string> lines = AtomListLines(k);
  for (;;) {
    DialogTitle = "Enter or Edit the atom list;   phase = " + std::to_string(k);
    OpenDialogForm(10, 620, 430, false);
    SelectHelpBlock("atom_list");
    PlaceMemo(0, 260);
    Form2->Memo1->SetLines(lines);
    if (hasNext) {
      WhiteLabel(Form2->Label1, 270, 20, "Tick magnetic atoms by =  ,e.g. Mn=");
      SetChoices({"Copy all atoms to the next phase", "Make full atom set for the next phase",
                   "Copy magnetic atoms to next phase", "Make full magnetic set for next phase"}, 0);
      PlaceCheckListBox(270, 50, 330, 4 * 18 + 8);
    }
    Form2->ShowModal();
    if (DialogResult == 0) return false;
    if (hasNext) {
      const TCheckListBox& ticks = *Form2->CheckListBox1;
      transfer = {ticks.Checked(0), ticks.Checked(1), ticks.Checked(2), ticks.Checked(3)};
    }
    // The memo text is taken before parsing, so every path that continues the loop reopens the
    // form on exactly what was typed.
    lines = Form2->Memo1->Lines();
    const std::vector<AtomListEntry> entries = ParseAtomList(lines);
    // A name without an element is reported and the list shown again, nothing stored.
    if (!AtomListNamesKnown(entries)) continue;
    if (StoreAtomList(k, entries)) {
      CheckPhaseAtomNames(k);
      return true;
    }
    // The array holds MaxAtoms per phase: the list is shown again with the user's text.
    ShowMsg("Error, more than 200 atoms");
  }
}

// Next moves on to the following atom, Again shows the same atom's dialog once more, and Stop ends
// the whole entry as cancelled.
enum class AtomStep { Next, Again, Stop };

// The seven form-factor coefficients of a magnetic atom; false on Cancel or a bad number.
bool EnterFormFactor(ATOM& atom) {
  const char* const labels[] = {"  A =", "  a =", "  B =", "  b =", "  C =", "  c =", "  D ="};
  // Grid rows are 1-based: row r shows labels[r - 1] and FormFactor[r], so FormFactor[0] is never
  // shown or written.
  GridColWidths[0] = 100;
  GridColWidths[1] = 110;
  for (int r = 1; r <= 7; ++r) {
    GridLabels[static_cast<size_t>(r)] = labels[r - 1];
    GridValues[static_cast<size_t>(r)][1] = atom.FormFactor[r];
  }
  DialogTitle = "Enter form-factor coefficients";
  OpenDialogForm(170, 400, 430, false);
  SelectHelpBlock("form_factor");
  WhiteLabel(Form2->Label1, 10, 8, "Atom " + atom.Name.str() + "  ion " + IonDisplayText(atom.IonName.view()));
  PlaceStringGrids(10, 32, 7, 7, 1, 10);
  Form2->ShowModal();
  if (DialogResult == 0) return false;
  // A cell that does not parse clears DialogResult inside ReadGridResults, so the result is
  // checked twice, and FormFactor is written only when both checks pass.
  ReadGridResults(7);
  if (DialogResult == 0) return false;
  for (int r = 1; r <= 7; ++r) atom.FormFactor[r] = GridResults[static_cast<size_t>(r)];
  return true;
}

// One showing of the value dialog of atom i of phase k.
AtomStep EnterAtomValues(int k, int i, bool magnetic, bool& skip) {
  ATOM& atom = Atoms[static_cast<size_t>(i)][static_cast<size_t>(k)];
  const char* const labels[] = {"Occupation =", "X =",   "Y =",   "Z =",   "T11 =", "T12 =",
                                "T13 =",        "T22 =", "T23 =", "T33 ="};
  const double values[] = {atom.Occupation, atom.X, atom.Y, atom.Z, atom.T11,
                           atom.T12,        atom.T13, atom.T22, atom.T23, atom.T33};
  GridColWidths[0] = 150;
  GridColWidths[1] = 110;
  for (int r = 1; r <= 10; ++r) {
    GridLabels[static_cast<size_t>(r)] = labels[r - 1];
    GridValues[static_cast<size_t>(r)][1] = values[r - 1];
  }
  // Row 11 is shared: it holds the moment in a magnetic phase and the scattering length otherwise.
  GridLabels[11] = magnetic ? "Magnetic moment" : "Scattering length=";
  GridValues[11][1] = magnetic ? atom.Moment : atom.ScatLength;

  DialogTitle = "Atom " + std::to_string(i) + "  " + atom.Name.str();
  OpenDialogForm(170, 400, 430, false);
  SelectHelpBlock("atom_values");
  PlaceStringGrids(10, 8, 11, 11, 1, 10);
  if (magnetic) {
    WhiteLabel(Form2->Label1, 10, 250, " The phase is magnetic. ");
    WhiteLabel(Form2->Label2, 10, 272, "Antiferromagnetic moments should be negative");
    WhiteLabel(Form2->Label3, 10, 302, " Enter ion name (e.g. MN+++)");
    SetupEdit(Form2->Edit1, 250, 300, 120, IonDisplayText(atom.IonName.view()));
  }
  SetChoices({" Skip further viewing"}, 0);
  PlaceCheckListBox(10, 335, 250, 24);
  Form2->ShowModal();
  if (DialogResult == 0) return AtomStep::Stop;
  ReadGridResults(11);
  if (DialogResult == 0) return AtomStep::Stop;  // a bad number stores nothing of this atom
  // The tick is read only after all eleven cells parse. It ends the atom loop after this atom and,
  // in a magnetic phase, also suppresses the form-factor dialog.
  skip = Form2->CheckListBox1->Checked(0);
  const std::string ion = magnetic ? Trimmed(Form2->Edit1->Text()) : std::string();

  // The numbers are stored before the ion checks, so an Again reopens the dialog showing what was
  // just typed, because the dialog reads its values from the atom.
  const auto row = [](int r) { return GridResults[static_cast<size_t>(r)]; };
  atom.Occupation = row(1);
  atom.X = row(2);
  atom.Y = row(3);
  atom.Z = row(4);
  atom.T11 = row(5);
  atom.T12 = row(6);
  atom.T13 = row(7);
  atom.T22 = row(8);
  atom.T23 = row(9);
  atom.T33 = row(10);
  if (!magnetic) {
    atom.ScatLength = row(11);
    if (atom.ScatLength == 0) ShowMsg("Warning, scattering amplitude = 0");
    return AtomStep::Next;
  }

  atom.Moment = row(11);
  // A magnetic atom scatters through its moment and form factor only, so its nuclear scattering
  // length is set to 0.
  atom.ScatLength = 0;
  // A rejected ion stores no name, but the numbers above are already kept; the dialog then opens
  // again for the same atom.
  if (IonCharge(ion) > 5) {
    ShowMsg("Invalid ion name");
    return AtomStep::Again;
  }
  atom.IonName = ion;
  // A found ion fills FormFactor[1..7] from Coefficients[0..6]. If the ion is not found, Yes
  // returns Again so the name can be retyped, while No keeps the old coefficients and goes on.
  if (const MagneticIonRecord* found = FindMagneticIon(MagneticIonKey(ion))) {
    for (int c = 1; c <= 7; ++c) atom.FormFactor[c] = found->Coefficients[static_cast<size_t>(c - 1)];
  } else if (MessageDlg("Ion " + ion + " not found. Replace?", mtConfirmation, mbYes | mbNo) == mrYes) {
    return AtomStep::Again;
  }
  // A Cancel in the form-factor dialog returns Stop, but the values and ion name of this atom are
  // already stored.
  if (!skip && !EnterFormFactor(atom)) return AtomStep::Stop;
  return AtomStep::Next;
}

// The value dialogs of the atoms of phase k; false when one was cancelled.
bool EnterPhaseAtoms(int k) {
  const bool magnetic = PhaseMagnetic[static_cast<size_t>(k)] == 1;
  // The clamp keeps a corrupt AtomCount from indexing past the MaxAtoms rows of Atoms.
  const int n = std::clamp(Phases[static_cast<size_t>(k)].AtomCount, 0, MaxAtoms);
  bool skip = false;
  // Once skip is ticked, the loop ends after the current atom, and the remaining atoms keep their
  // stored values.
  for (int i = 1; i <= n && !skip; ++i) {
    AtomStep step = AtomStep::Again;
    while (step == AtomStep::Again) step = EnterAtomValues(k, i, magnetic, skip);
    if (step == AtomStep::Stop) return false;
  }
  return true;
}

}  // namespace

// The steps for each phase run in this order: list, simulation, values, transfer, check. The
// transfer uses the ticks chosen in that phase's list dialog and runs only after its value dialogs
// are done.
void EnterAtomicInformation(int simulate) {
  if (NoCrystalInfo) {
    ShowMsg("Error, no phase information");
    DialogResult = 0;
    return;
  }
  SelectHelpBlock("atom_list");
  // With NPhases 0 the loop never runs, and the call still ends with the pending flag set and
  // DialogResult 1.
  const int phases = std::clamp(NPhases, 0, MaxPhases);
  for (int k = 1; k <= phases; ++k) {
    const bool hasNext = k < phases;
    AtomTransfer transfer;
    if (!EnterAtomList(k, hasNext, transfer)) {
      DialogResult = 0;
      return;
    }
    // The random positions are applied after the list is stored and before the value dialogs, so
    // those dialogs open on whatever SimulateAtomPositions left.
    if (simulate == 1) SimulateAtomPositions(k);
    if (!EnterPhaseAtoms(k)) {
      DialogResult = 0;
      return;
    }
    if (hasNext && !TransferAtoms(k, transfer)) {
      DialogResult = 0;
      return;
    }
    // Coinciding coordinates only produce a warning; the phase stays as entered.
    if (HasCoincidingAtoms(k)) ShowMsg("Warning! Coinciding atom coordinates");
    OutputLine(AtomSetupLine(k), 1);
  }
  // These final steps are reached only when every phase got through; any Cancel returns earlier
  // and leaves them undone.
  SetPreparePending(15, true);
  FlagZeroFixedAtoms(0);
  DialogResult = 1;
}

void SimulateAtomicInformation() { EnterAtomicInformation(1); }
