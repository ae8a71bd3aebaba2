/*
 * Dialogs that edit the parameter array, the fit controls and the unit-cell bounds, plus read-only
 * windows of the engine's values and fit quality. Each dialog fills the shared form Form2 and the
 * shared grid arrays, shows it modally and then reads DialogResult, where 0 means Cancel. The
 * parameter grid is filled from ParamArray. Its texts at opening are kept and passed to
 * ReadParamRows on OK and to the lattice preview. The grid is shown again until every row reads,
 * and only then does StoreParamArrayInFit write the records into the engine that ModeFitObject
 * picks. The cell editor runs phase by phase and starts again at phase 1 whenever crystal-system
 * restrictions are applied.
 */
#include "crystal/ui/parameter_editor_dialogs.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/help_texts.h"
#include "core/analysis_state.h"
#include "core/code_page.h"
#include "core/common.h"
#include "core/least_squares.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/param_layout.h"
#include "core/ui/dialog_form.h"
#include "core/ui/dialog_helpers.h"
#include "crystal/parameter_editors.h"
#include "crystal/ui/crystallography_buttons.h"
#include "crystal/phases.h"
#include "crystal/space_groups.h"
#include "indexing/cell_search.h"

namespace {

// Lines in the list box of the dialog form; title as given.
void ShowLines(const std::string& title, const std::vector<std::string>& lines, int width) {
  // The list starts empty on each call; lines beyond MaxInfoLines are dropped, so a long report is
  // cut short instead of overrunning InfoText.
  InfoText = LBREC{};
  for (const std::string& line : lines) {
    if (InfoText.Count >= MaxInfoLines) break;
    AddInfoLine(line);
  }
  DialogTitle = title;
  OpenDialogForm(10, width, 430, false);
  SelectHelpBlock("result_list");
  // The list box is 20 narrower than the form so that it fits inside the form's border at the same
  // width value.
  PlaceListBox(5, 5, width - 20, 365);
  Form2->ShowModal();
}

// Row k of the grid is record k of ParamArray (record 0 is unused), so ParamGridLayout(n) must
// hold at least n+1 rows. Column 0 gets the caption and columns 1..6 get the texts ParamRowCells
// formats with the row's decimals.
void FillParamGrid(int n) {
  TStringGrid* grid = Form2->StringGrid1;
  SetupParamGrid(grid, n);
  const std::vector<ParamGridRow> rows = ParamGridLayout(n);
  for (int k = 1; k <= n; ++k) {
    const ParamGridRow& row = rows[static_cast<size_t>(k)];
    grid->SetCell(0, k, row.Caption);
    const auto cells = ParamRowCells(ParamArray[static_cast<size_t>(k)], k, row.Decimals);
    for (int c = 1; c <= 6; ++c) grid->SetCell(c, k, cells[static_cast<size_t>(c)]);
  }
  grid->FitColumnsToText();
}

std::vector<std::array<std::string, 7>> ReadParamGrid(int n) {
  // n+1 rows with row 0 and column 0 left empty, so cells[k][c] matches record k and grid column c
  // as FillParamGrid wrote them.
  std::vector<std::array<std::string, 7>> cells(static_cast<size_t>(n) + 1);
  for (int k = 1; k <= n; ++k)
    for (int c = 1; c <= 6; ++c) cells[static_cast<size_t>(k)][static_cast<size_t>(c)] = Form2->StringGrid1->Cell(c, k);
  return cells;
}

// The direct lattice of the records as the grid holds them now, read as OK reads
// them; a row that does not read keeps its record, and the window says so. The
// errors are the records'.
void ShowGridLattice(int n, const std::vector<std::array<std::string, 7>>& shown) {
  // A copy of records 0..n, so the preview reads the grid into it without touching ParamArray;
  // this needs ParamArray to hold more than n records.
  std::vector<PARREC> records(ParamArray.begin(), ParamArray.begin() + n + 1);
  std::vector<std::string> notes;
  for (const std::string& fault : ReadParamRows(ReadParamGrid(n), n, &shown, records.data(), true))
    notes.push_back("  " + fault);
  if (!notes.empty()) {
    // The header goes before the faults and a blank line after them, so the window lists the
    // unread rows ahead of the lattice.
    notes.insert(notes.begin(), " Rows that do not read, taken as they were:");
    notes.push_back("");
  }
  ShowDirectLattice(records.data(), n, notes);
}

// Captions of cell-grid rows 1..6, indexed r-1: three lengths, then three angles.
const char* const kCellRows[] = {" A ", " B ", " C ", " ALPHA", " BETA", " GAMMA"};

// The 18 cells of the cell grid, row by row: lower, value, upper.
std::array<std::string, 18> CellGridTexts() {
  // Index 3*r+c; for example the upper bound of BETA (r=4, c=2) is texts[14].
  std::array<std::string, 18> texts;
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 3; ++c) texts[static_cast<size_t>(3 * r + c)] = Form2->StringGrid1->Cell(c, r);
  return texts;
}

// One phase's cell grid. 1: accepted, 0: Cancel, 2: restrictions applied (start again).
int EditPhaseCell(int p) {
  // Each pass rebuilds the grid from CellFromParameters, so when the bound texts do not read, the
  // grid comes back with the parameter values and not with the typed texts.
  while (true) {
    // The CellLower, CellNow and CellUpper values copied into the grid below come after this call;
    // a DialogResult of 0 from it ends the edit as a Cancel.
    CellFromParameters(p);
    if (DialogResult == 0) return 0;
    DialogTitle = " ";
    OpenDialogForm(170, 350, 430, false);
    SelectHelpBlock("edit_cell");
    WhiteLabel(Form2->Label1, 10, 10, " Edit unit cell parameters if needed");
    WhiteLabel(Form2->Label2, 10, 40, "Phase" + std::to_string(p) + "    Lower       Parameter       Upper");
    for (int r = 1; r <= 6; ++r) {
      GridLabels[static_cast<size_t>(r)] = kCellRows[r - 1];
      GridValues[static_cast<size_t>(r)][1] = CellLower[static_cast<size_t>(r - 1)];
      GridValues[static_cast<size_t>(r)][2] = CellNow[static_cast<size_t>(r - 1)];
      GridValues[static_cast<size_t>(r)][3] = CellUpper[static_cast<size_t>(r - 1)];
    }
    GridColWidths[0] = 60;
    GridColWidths[1] = GridColWidths[2] = GridColWidths[3] = 80;
    PlaceStringGrids(10, 65, 6, 6, 3, 8);
    WhiteLabel(Form2->Label3, 10, 205, "Bounds are approximate, fixation works exactly");
    SetChoices({"Set restrictions of new symmetry type"}, 0);
    PlaceCheckListBox(10, 235, 320, 22);
    Form2->CheckListBox1->SetChecked(0, false);
    // Read after the grid is placed and before it is shown, so these are the texts the person saw;
    // ReadCellBoundTexts gets them for comparison with what comes back.
    const std::array<std::string, 18> shown = CellGridTexts();
    Form2->ShowModal();
    if (DialogResult == 0) return 0;
    // With the tick set, the edited grid is not read. The restrictions of the chosen system are
    // applied and 2 makes EditUnitCellBounds start over at phase 1.
    if (Form2->CheckListBox1->Checked(0)) {
      DialogTitle = "Phase" + std::to_string(p);
      OpenStandardDialog(0);
      SelectHelpBlock("edit_cell_phase");
      std::vector<std::string> systems;
      for (int s = 1; s <= 7; ++s) systems.push_back(CrystalSystemItem(s));
      // The clamp keeps the preselected item within the seven systems even for an unset
      // CrystalSystem.
      SetChoices(systems, std::clamp(Phases[static_cast<size_t>(p)].CrystalSystem, 1, 7));
      PlaceComboBox(15, 40, 330);
      Form2->ShowModal();
      if (DialogResult == 0) return 0;
      // ItemIndex is 0-based, so +1 gives system 1..7; no selection (-1) clamps to 1.
      ApplyCrystalSystemRestrictions(p, std::clamp(Form2->ComboBox1->ItemIndex() + 1, 1, 7));
      return 2;
    }
    if (!ReadCellBoundTexts(CellGridTexts(), &shown)) continue;
    // The cell and its bounds as edited, not those of the preparation's percentage.
    CellBoundsToParameters(p, MainMode == 0 ? 2 : MainMode);
    return 1;
  }
}

}  // namespace

// Mode 1 uses IndexFitObj and every other mode uses FitObj; either pointer may be null.
TParameter* ModeFitObject() {
  if (MainMode == 1) return IndexFitObj.get();
  return FitObj.get();
}

void EditParameterArray() {
  DialogTitle = "Parameter array. Mode= " + ParamEditorModeName(MainMode);
  TParameter* fit = ModeFitObject();
  if (!fit || fit->NPar <= 0) {
    ErrMsg = "No parameters";
    return;
  }
  // Only a warning: the old array is still shown and can be edited.
  if (ParamArrayMode != MainMode) ShowMsg("Warning, old par.array was formed for other mode");
  int n = 0;
  // The mode's record count is clamped to the engine's capacity, so the grid never has more rows
  // than the engine can store.
  CalcParamArraySize(n, MainMode);
  n = std::clamp(n, 0, fit->ParCapacity());
  // Kept because ShowLines replaces DialogTitle when a round has faults.
  const std::string title = DialogTitle;
  while (true) {
    DialogTitle = title;
    OpenDialogForm(10, 610, 430, false);
    SelectHelpBlock("parameter_array");
    if (MainMode != 3) {
      SetChoices({"Show direct lattice"}, 0);
      // Tall and wide enough for the tick, its margins and the bold caption.
      PlaceCheckListBox(420, 372, 180, 28);
    }
    FillParamGrid(n);
    // Read back right after filling, so these are the grid's own formatted texts. The OK check and
    // the lattice preview both compare against them.
    const std::vector<std::array<std::string, 7>> shown = ReadParamGrid(n);
    if (MainMode != 3)
      Form2->CheckListBox1->OnClickCheck = [n, &shown](int) {
        if (!Form2->CheckListBox1->Checked(0)) return;
        ShowGridLattice(n, shown);
        Form2->CheckListBox1->SetChecked(0, false);
      };
    Form2->ShowModal();
    Form2->CheckListBox1->OnClickCheck = nullptr;  // it holds this round's texts
    if (DialogResult == 0) return;
    // An empty report means every row read and the loop ends. Otherwise the faults are listed and
    // the grid is rebuilt and shown again.
    const std::vector<std::string> report = ReadParamRows(ReadParamGrid(n), n, &shown);
    if (report.empty()) break;
    ShowLines(" +++Parameter array is wrong ", report, 400);
  }
  // Reached only after a round with no faults; Cancel returns before this, so the engine is left
  // unchanged.
  StoreParamArrayInFit(*fit, n);
  DialogResult = 1;
}

void EditFitControls() {
  // The clamp keeps the mode index inside the per-mode control table.
  UseModeFitControls(std::clamp(MainMode, 0, MainModeCount - 1));
  DialogTitle = "Check the Fit Controls";
  OpenStandardDialog(0);
  SelectHelpBlock("fit_controls");
  const char* captions[] = {" GN-iter.=", " step   = ", " damp   = ", " Eps req.=", " Delta  = ", " Beta   = ",
                            " Alpha  = ", " skip   = "};
  // The eight values are in caption order, from GN-iter. to skip.
  const std::array<double, 8> values = FitControlValues(FitControls);
  for (int r = 1; r <= 8; ++r) {
    GridLabels[static_cast<size_t>(r)] = captions[r - 1];
    GridValues[static_cast<size_t>(r)][1] = values[static_cast<size_t>(r - 1)];
  }
  GridColWidths[0] = 90;
  GridColWidths[1] = 80;
  PlaceStringGrids(10, 10, 8, 8, 1, 8);
  WhiteLabel(Form2->Label1, 188, 10, " Specify the modes ");
  const TParameter* fit = ModeFitObject();
  // The engine's convergence mode is used when an engine exists, otherwise the stored controls; +1
  // because the radio default is 1-based.
  const int convergence = fit ? fit->Control.ConvergenceMode : FitControls.ConvergenceMode;
  SetChoices({" Free convergence", " Break if inconvergence", " Guaranteed convergence"},
             std::clamp(convergence, 0, 2) + 1);
  PlaceRadioGroup(1, 1, 188, 35, 208, 80);
  // Functional is 1 or 2 and is used directly as the 1-based default item.
  SetChoices({" Modulus (robust) fitting", " Least square fitting"}, std::clamp(FitControls.Functional, 1, 2));
  PlaceRadioGroup(2, 1, 188, 125, 208, 60);
  SetChoices({" Use non-equidistant channels ", " Use constant weights "}, 0);
  PlaceCheckListBox(15, 200, 330, 44);
  Form2->CheckListBox1->SetChecked(0, NonEquidistantChannels != 0);
  Form2->CheckListBox1->SetChecked(1, FitControls.ConstantWeights);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  // ReadGridResults sets DialogResult to 0 on a number that does not read, and then nothing is
  // stored.
  ReadGridResults(8);
  if (DialogResult == 0) return;
  std::array<double, 8> read{};
  for (int r = 1; r <= 8; ++r) read[static_cast<size_t>(r - 1)] = GridResults[static_cast<size_t>(r)];
  NonEquidistantChannels = Form2->CheckListBox1->Checked(0) ? 1 : 0;
  // The radio ItemIndex values are passed 0-based, as read.
  StoreFitControls(FitControls, read, Form2->RadioGroup1->ItemIndex(), Form2->RadioGroup2->ItemIndex(),
                   Form2->CheckListBox1->Checked(1));
  // What the person set are the mode's controls: a preparation keeps them.
  FitControlsSet[static_cast<size_t>(std::clamp(MainMode, 0, MainModeCount - 1))] = true;
}

void ShowParametersAndErrors() {
  const TParameter* fit = ModeFitObject();
  // Without an engine the window still opens, with no lines.
  ShowLines("Check the Parameters and Errors", fit ? ParametersAndErrorsLines(*fit) : std::vector<std::string>{},
            400);
}

void ShowFitQuality() {
  const TParameter* fit = ModeFitObject();
  // Unlike the parameters window, this one does not open at all without an engine.
  if (!fit) return;
  ShowLines("Check the Fit Quality", FitQualityLines(*fit), 400);
}

void EditUnitCellBounds() {
  const int phases = std::clamp(NPhases, 0, MaxPhases);
  int p = 1;
  while (p <= phases) {
    const int result = EditPhaseCell(p);
    if (result == 0) return;
    // A result of 2 sends p back to 1. For example, with three phases and restrictions applied on
    // phase 2, every cell is shown again from phase 1.
    p = result == 2 ? 1 : p + 1;
  }
  // The links question is asked only when there are two or more phases.
  if (phases > 1) {
    DialogTitle = " ";
    OpenStandardDialog(0);
    SelectHelpBlock("cell_bounds");
    SetChoices({"Set links between the unit cells"}, 0);
    PlaceCheckListBox(15, 40, 330, 22);
    Form2->CheckListBox1->SetChecked(0, false);
    Form2->ShowModal();
    if (DialogResult == 0) return;
    if (Form2->CheckListBox1->Checked(0)) LinkUnitCells();
  }
  // Also set when there are no phases, because the loop then never runs.
  DialogResult = 1;
}
