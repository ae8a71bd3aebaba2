/*
 * The indexing menu and its dialogs. Lines come in from a file, from marked or searched peaks,
 * from the screen, or from a phase's reflections. Preparation then asks, per phase, the mode, the
 * symmetry, the index bounds, the cell and, for phase 1, the kinematic parameters. Making the
 * indexing runs the cell search in rounds and draws a picture of the fit. The global DialogResult
 * carries each dialog's answer (0 is Cancel) and is checked after nearly every step.
 * PreparePending[1] and FitPending[1] gate menu items 3, 4, 5 and 10, and ParamArray is copied to
 * and from the search object's Params.
 */
#include "indexing/ui/indexing_menu.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "core/help_texts.h"
#include "core/analysis_state.h"
#include "core/busy.h"
#include "core/cell_geometry.h"
#include "core/common.h"
#include "core/exchange.h"
#include "core/math_helpers.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/param_layout.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "core/ui/dialog_helpers.h"
#include "crystal/hkl_sets.h"
#include "crystal/space_groups.h"
#include "crystal/ui/parameter_editor_dialogs.h"
#include "crystal/ui/phase_dialogs.h"
#include "indexing/cell_search.h"
#include "indexing/indexing_mode.h"
#include "indexing/indexing_results.h"
#include "indexing/ui/indexing_results_dialogs.h"
#include "indexing/ui/search_progress.h"
#include "spectra/spectrum_io.h"
#include "spectra/ui/kesta_menu.h"
#include "spectra/ui/spectrum_dialogs.h"

// The position in this list, counted from 1, is the number that RunPowderIndexing's switch
// dispatches on; Exit (13) falls to its default and leaves the menu.
const char* const IndexingMenuItems[13] = {
    "         Enter D-spacings",
    " Prepare the Powder Indexing",
    " Make the Powder Indexing",
    " Show Results",
    " Save Results",
    " Print all reflections",
    "         Refine Flight Path (or Lambda)",
    "         Transform the d-errors",
    "         Change d-spacings",
    "         Change Cell Parameters",
    " Delete close d-spacings",
    " 2thetas -> d",
    " Exit"};

namespace {

// Remembered between calls; while empty, the file dialog starts from StartDir.
std::string DSpacingFileName;

// The common frame of this file's dialogs: the standard dialog with the indexing help block and
// the given title.
void OpenTitled(const std::string& title) {
  OpenStandardDialog(0);
  SelectHelpBlock("indexing_menu");
  DialogTitle = title;
  SetDialogTitle(clBlack);
}

// The phases of the cell search: phase 1 at least, no more than the search holds.
int IndexPhasesInUse() { return std::clamp(NPhases, 1, MaxIndexPhases); }

// Also true when there are no lines, since the count is clamped to 0..MaxDSpacings and the loop
// then does not run.
bool AllPositionsZero() {
  for (int i = 1; i <= std::clamp(DSpacingCount, 0, MaxDSpacings); ++i)
    if (DSpacings[i].X != 0) return false;
  return true;
}

// The magnitude is clamped to 1 with its sign kept, so a cosine of 1.0000001 left by rounding
// gives 0 degrees and -1.0000001 gives 180, not NaN.
double CosToDeg(double c) {
  const double s = c < 0 ? -1.0 : 1.0;
  return std::acos(s * std::min(std::abs(c), 1.0)) * DegPerRad;
}

// The angle of a cosine as the cell dialog shows it: to 1e-5 of a
// degree, so that a right angle reads 90 and not the 90.0000008 that the
// rounded degrees per radian make of it.
double ShownAngle(double c) { return std::round(CosToDeg(c) * 1e5) / 1e5; }

// ---- Preparation steps of one phase; false ends the preparation ----

// The peak search of the current spectrum, asked again until its count is
// accepted; the peaks found are then the marked points. False after Cancel.
bool FindPeaksForLines() {
  // Saved because the peak dialog switches MainMode; it is put back after every round, the last
  // one included.
  const int mode = MainMode;
  for (;;) {
    CreatePeakSearcher();
    // A return before the dialog opens (an exponential peak model declined)
    // counts as Cancel.
    DialogResult = 0;
    FindPeaksDialog();
    // The dialog belongs to the peak-analysis mode and switches to it.
    MainMode = mode;
    // Any other DialogResult goes on to the count question.
    if (DialogResult == 0) return false;
    const std::string q = std::to_string(MarkedCount) + " peaks found. Proceed? If NO - retry.";
    // No loops to a fresh peak searcher and a new dialog.
    if (MessageDlg(q, mtConfirmation, mbYes | mbNo) == mrYes) return true;
  }
}

// The three items map to IndexingMode -1, 0 and 1 by subtracting 2, and the current mode
// preselects its item. Mode 1 needs a single phase and at least one line with a nonzero h, k or l.
// With more phases, NPhases is set to 1 but the step still ends, so the preparation has to be
// started again.
bool AskIndexingMode() {
  OpenTitled("Phase= 1");
  SetChoices({" Indexing only", " Full powder indexing", " Unit cell determination"}, std::clamp(IndexingMode + 2, 1, 3));
  SetupLabel(Form2->Label1, 10, 8, LabelColor, clWhite, std::string("Select the mode for ") + IndexingModeName);
  PlaceRadioGroup(1, 1, 10, 30, 370, 100);
  Form2->ShowModal();
  if (DialogResult == 0) return false;
  IndexingMode = SelectedItem(Form2->RadioGroup1, ChoiceList.Default) - 2;
  if (IndexingMode == 1) {
    if (NPhases > 1) {
      ShowMsg("In this mode N of phases = 1");
      NPhases = 1;
      return false;
    }
    bool indexed = false;
    for (int i = 1; i <= DSpacingCount; ++i)
      if (DSpacings[i].H != 0 || DSpacings[i].K != 0 || DSpacings[i].L != 0) indexed = true;
    if (!indexed) {
      ShowMsg("No indexed data");
      return false;
    }
  }
  return true;
}

// The system is 1..7 and the lattice type is 0..6, shown as P, A, B, C, F, I, R. The check list
// has two extra items for phase 1, so "Use space group" is the last item at index 5 for phase 1
// and at index 3 for the others; both the tick and the read use size-1 for that reason.
bool AskSymmetry(int p) {
  LATTICE& ph = Phases[p];
  OpenTitled("Phase= " + std::to_string(p));
  std::vector<std::string> systems;
  for (int s = 1; s <= 7; ++s) systems.push_back(CrystalSystems[static_cast<size_t>(s)].Name);
  SetupLabel(Form2->Label1, 10, 5, LabelColor, clWhite, " Select the symmetry ");
  SetChoices(systems, std::clamp(ph.CrystalSystem, 1, 7));
  PlaceRadioGroup(1, 1, 10, 25, 180, 190);
  SetupLabel(Form2->Label2, 200, 5, LabelColor, clWhite, " Select lattice type ---> ");
  SetChoices({"P", "A", "B", "C", "F", "I", "R"}, std::clamp(ph.LatticeType, 0, 6) + 1);
  PlaceRadioGroup(2, 1, 200, 25, 80, 190);
  std::vector<std::string> options{"Set automatically hkl bounds", "Set automatically the volume",
                                   "Initialize automatically parameters "};
  if (p == 1) {
    options.push_back("Fit cynematic parameters");
    options.push_back("Fit d-spacings");
  }
  options.push_back("Use space group");
  SetChoices(options, 1);
  PlaceCheckListBox(10, 225, 370, 20 * static_cast<int>(options.size()) + 4);
  TCheckListBox* checks = Form2->CheckListBox1;
  checks->SetChecked(0, AutoHklBounds);
  checks->SetChecked(1, AutoVolume);
  checks->SetChecked(2, AutoInitParams);
  if (p == 1) {
    checks->SetChecked(3, FitKinematic == 1);
    checks->SetChecked(4, PosUnits == 0);
  }
  checks->SetChecked(static_cast<int>(options.size()) - 1, UseSpaceGroup);
  Form2->ShowModal();
  if (DialogResult == 0) return false;
  const int system = SelectedItem(Form2->RadioGroup1, ph.CrystalSystem);
  int type = SelectedItem(Form2->RadioGroup2, ph.LatticeType + 1) - 1;
  // A changed system invalidates the bin counts set before.
  if (system != ph.CrystalSystem) CellBinsSet = false;
  ph.CrystalSystem = system;
  // System 7 always takes type 6, R, whatever was picked.
  if (system == 7) type = 6;
  ph.LatticeType = type;
  // Only a warning: the pair is kept and the preparation goes on.
  if (!LatticeTypeAllowed(system, type)) ShowMsg("Symmetry and type not compatible");
  AutoHklBounds = checks->Checked(0);
  AutoVolume = checks->Checked(1);
  AutoInitParams = checks->Checked(2);
  if (p == 1) {
    FitKinematic = checks->Checked(3) ? 1 : 0;
    // Once the d-spacings were fitted, the tick taken away fits the
    // positions again in the unit they were entered in.
    if (checks->Checked(4)) PosUnits = 0;
    else if (PosUnits == 0) PosUnits = LineUnits;
  }
  UseSpaceGroup = checks->Checked(static_cast<int>(options.size()) - 1);
  // Positions fitted in angles or channels need at least one nonzero X.
  if (PosUnits != 0 && AllPositionsZero()) {
    ShowMsg("Error, channels(2thetas)=0");
    return false;
  }
  MainMode = 1;
  ParamArrayMode = 1;
  return true;
}

// Default bounds come from AutoPhaseBounds first. In mode 1 the five index bounds and the
// minimizer are shown as 0, and the index bounds are not read back.
bool AskBounds(int p) {
  const int system = Phases[p].CrystalSystem;
  AutoPhaseBounds(p);
  const bool known = IndexingMode == 1;
  const char* const labels[] = {" h_max =", " h_min =", " k_max =", " k_min =", " l_max =", " Volume_max=", " Minimizer ="};
  const double values[] = {known ? 0.0 : HMax[p], known ? 0.0 : HMin[p], known ? 0.0 : KMax[p], known ? 0.0 : KMin[p],
                           known ? 0.0 : LMax[p], CellVolumes[p], known ? 0.0 : VolumeMinimizers[p]};
  GridColWidths[0] = 110;
  GridColWidths[1] = 90;
  for (size_t r = 1; r <= 7; ++r) {
    GridLabels[r] = labels[r - 1];
    GridValues[r][1] = values[r - 1];
  }
  OpenTitled("Phase= " + std::to_string(p));
  PlaceStringGrids(10, 30, 7, 7, 1, 10);
  // A warning only, when fewer lines are given than the system's cell has parameters; it does not
  // stop the step.
  if (IndexingMode >= 0 && DSpacingCount < MinLinesForParameters(system))
    SetupLabel(Form2->Label1, 10, 5, clRed, clWhite, "Warning! N of D-spacings < n of parameters");
  if (AllPositionsZero())
    SetupLabel(Form2->Label2, 10, 190, clYellow, clBlack, "Channels (angles) in dsp-distribution = 0");
  Form2->ShowModal();
  if (DialogResult == 0) return false;
  // DialogResult is checked again after the grid is read, so a failed read ends the step as Cancel
  // does.
  ReadGridResults(7);
  if (DialogResult == 0) return false;
  // The volume and the minimizer are read back in every mode, so in mode 1 the minimizer takes
  // whatever is in its cell, 0 unless it was typed.
  CellVolumes[p] = GridResults[6];
  VolumeMinimizers[p] = GridResults[7];
  if (!known) {
    HMax[p] = Round(GridResults[1]);
    HMin[p] = Round(GridResults[2]);
    KMax[p] = Round(GridResults[3]);
    KMin[p] = Round(GridResults[4]);
    LMax[p] = Round(GridResults[5]);
    // A zero LMax or a zero volume makes the product zero; for example LMax 0 with volume 500 is
    // rejected.
    if (HMax[p] < HMin[p] || KMax[p] < KMin[p] || LMax[p] * CellVolumes[p] == 0) {
      ShowMsg("Wrong HKL bounds or cell volume");
      return false;
    }
  }
  ClampIndexBounds(p);
  return true;
}

// The phase's records are b+1..b+6 of ParamArray: three edges, then the cosines of alpha, beta and
// gamma. They start from InitialCellRecords when AutoInitParams is set. In mode -1 with crystal
// data they are fixed to the phase's cell, with value and both bounds equal.
bool AskCell(int p) {
  LATTICE& ph = Phases[p];
  const int system = ph.CrystalSystem;
  PARREC* r = ParamArray.data();
  const int b = 6 * (p - 1);
  if (AutoInitParams) {
    InitialCellRecords(r, p, system);
  } else if (IndexingMode == -1 && !NoCrystalInfo) {
    const double cell[6] = {ph.A, ph.B, ph.C, std::cos(ph.Alpha / DegPerRad), std::cos(ph.Beta / DegPerRad),
                            std::cos(ph.Gamma / DegPerRad)};
    for (int i = 1; i <= 6; ++i) r[b + i].Value = r[b + i].Lower = r[b + i].Upper = cell[i - 1];
  }
  ApplyCellSymmetry(r, p, system);
  const char* const rows[] = {" A =", " B =", " C =", "alpha =", "beta  =", "gamma ="};
  GridColWidths[0] = 80;
  for (size_t c = 1; c <= 3; ++c) GridColWidths[c] = 95;
  for (int i = 1; i <= 6; ++i) {
    const PARREC& e = r[b + i];
    const size_t row = static_cast<size_t>(i);
    GridLabels[row] = rows[i - 1];
    // An angle's lower bound is its upper cosine: the columns hold angles in
    // their own order, the smaller under "Lower".
    const bool angle = i >= 4;
    GridValues[row][1] = angle ? ShownAngle(e.Upper) : e.Lower;
    GridValues[row][2] = angle ? ShownAngle(e.Value) : e.Value;
    GridValues[row][3] = angle ? ShownAngle(e.Lower) : e.Upper;
  }
  OpenTitled("Set lattice parameters and their bounds");
  SetupLabel(Form2->Label1, 10, 5, LabelColor, clWhite, "                  Lower      Parameter    Upper   ");
  PlaceStringGrids(10, 30, 6, 6, 3, 10);
  Form2->ShowModal();
  if (DialogResult == 0) return false;
  // Rows 1..6 by columns 1..3 (lower, value, upper); index 0 of each is left unused so the indices
  // match the grid.
  std::array<std::array<double, 4>, 7> v{};
  for (int c = 0; c < 3; ++c) {
    ReadGridResults(6, c);
    for (size_t i = 1; i <= 6; ++i) v[i][static_cast<size_t>(c + 1)] = GridResults[i];
  }
  if (DialogResult == 0) return false;
  // A product of zero means some edge or some angle reads 0.
  const double edges = v[1][2] * v[2][2] * v[3][2], angles = v[4][2] * v[5][2] * v[6][2];
  if (edges == 0 || angles == 0) {
    ShowMsg("Wrong lattice parameters");
    return false;
  }
  for (int i = 1; i <= 6; ++i) {
    PARREC& e = r[b + i];
    const auto& row = v[static_cast<size_t>(i)];
    const bool angle = i >= 4;
    // Here the columns swap back: an angle typed from 80 to 100 degrees stores Lower = cos 100,
    // about -0.17, and Upper = cos 80, about 0.17, so that Lower <= Upper holds for cosines too.
    e.Lower = angle ? std::cos(row[3] / DegPerRad) : row[1];
    e.Value = angle ? std::cos(row[2] / DegPerRad) : row[2];
    e.Upper = angle ? std::cos(row[1] / DegPerRad) : row[3];
  }
  ApplyCellSymmetry(r, p, system);
  for (int i = 1; i <= 6; ++i) {
    PARREC& e = r[b + i];
    // In mode -1 every parameter is fixed: both bounds collapse onto the value.
    if (IndexingMode == -1) e.Lower = e.Upper = e.Value;
    // Reversed bounds are only reported, then swapped; the step still succeeds.
    if (e.Upper < e.Lower) {
      ShowMsg("Wrong parameter bounds " + std::to_string(b + i) + " Exchanged.");
      std::swap(e.Lower, e.Upper);
    }
  }
  // The phase's cell, volume and reciprocal cell follow the edited records, with the angles turned
  // back into degrees; CellCopy keeps only the three edges.
  ph.A = r[b + 1].Value;
  ph.B = r[b + 2].Value;
  ph.C = r[b + 3].Value;
  ph.Alpha = CosToDeg(r[b + 4].Value);
  ph.Beta = CosToDeg(r[b + 5].Value);
  ph.Gamma = CosToDeg(r[b + 6].Value);
  const TCell cell{ph.A, ph.B, ph.C, ph.Alpha, ph.Beta, ph.Gamma};
  for (int i = 1; i <= 3; ++i) ph.CellCopy[i] = cell[static_cast<size_t>(i - 1)];
  ph.Volume = CellVolume(cell);
  TCell recip{};
  double rv = 0;
  CalcReciprocalCell(cell, recip, rv, 0);
  for (int i = 1; i <= 6; ++i) ph.ReciprocalCell[i] = recip[static_cast<size_t>(i - 1)];
  return true;
}

// Three records follow all phases' cell records, at k+1..k+3 with k = 6 per phase. A spectrum of
// Kind 1 gives wavelength, Bragg angle 0 and zero shift; any other gives flight path, Bragg angle
// and delay. The first two rows start fixed, and the third starts at the delay with bounds plus
// and minus 1.
bool AskKinematics() {
  const TSpectrum* s = CurrentSpectrum();
  if (!s) {
    ShowMsg("Wrong parameters");
    return false;
  }
  const bool angular = s->Kind == 1;
  const int k = 6 * IndexPhasesInUse();
  PARREC* r = ParamArray.data();
  const double first = angular ? s->Wavelength : s->FlightPath;
  const double bragg = angular ? 0.0 : s->BraggAngle;
  const double vals[3][3] = {{first, first, first}, {bragg, bragg, bragg}, {s->Delay - 1, s->Delay, s->Delay + 1}};
  const char* const rows[] = {angular ? " Lambda =" : " Flight path =", " Bragg angle =", angular ? " Zero shift =" : " Delay ="};
  GridColWidths[0] = 110;
  for (size_t c = 1; c <= 3; ++c) GridColWidths[c] = 90;
  for (size_t i = 1; i <= 3; ++i) {
    GridLabels[i] = rows[i - 1];
    for (size_t c = 1; c <= 3; ++c) GridValues[i][c] = vals[i - 1][c - 1];
  }
  OpenTitled("Enter cynematic parameters and bounds");
  PlaceStringGrids(10, 30, 3, 3, 3, 10);
  Form2->ShowModal();
  if (DialogResult == 0) return false;
  double v[4][4] = {};
  for (int c = 0; c < 3; ++c) {
    ReadGridResults(3, c);
    for (int i = 1; i <= 3; ++i) v[i][c + 1] = GridResults[static_cast<size_t>(i)];
  }
  if (DialogResult == 0) return false;
  // The first row's value must be nonzero, and each row must be ordered lower <= value <= upper;
  // for example lower 2 with value 1 is refused.
  bool ok = v[1][2] != 0;
  for (int i = 1; i <= 3; ++i) ok = ok && v[i][1] <= v[i][2] && v[i][2] <= v[i][3];
  if (!ok) {
    ShowMsg("Wrong parameters");
    return false;
  }
  for (int i = 1; i <= 3; ++i) {
    r[k + i].Lower = v[i][1];
    r[k + i].Value = v[i][2];
    r[k + i].Upper = v[i][3];
  }
  return true;
}

// At most MaxInfoLines lines are kept, filled from index 1; the rest are dropped without notice.
void ShowLines(const std::string& title, const std::vector<std::string>& lines, bool withSave) {
  InfoText.Count = 0;
  for (const std::string& t : lines) {
    if (InfoText.Count >= MaxInfoLines) break;
    InfoText.Lines[static_cast<size_t>(++InfoText.Count)] = t;
  }
  OpenDialogForm(10, 620, 430, withSave);
  SelectHelpBlock("result_list");
  DialogTitle = title;
  SetDialogTitle(clBlack);
  PlaceListBox(5, 5, 600, 360);
  Form2->ShowModal();
}

// The trials of the grid: the bins of every phase's six records, each at
// least one, times the tries in each bin; what "Total N of tries= " shows.
double GridTrials() {
  double total = std::max(1, TriesPerBin);
  for (int p = 1; p <= IndexPhasesInUse(); ++p)
    for (size_t i = 1; i <= 6; ++i) total *= std::max(1, CellBins[static_cast<size_t>(p)][i]);
  return total;
}

// A count of trials as text: whole, or in the exponent form beyond any count.
std::string TrialsText(double total) {
  // Kept in double so that large grids cannot overflow; the whole form is used only below 1e15, so
  // the cast to long long stays in range.
  return total < 1e15 ? std::to_string(static_cast<long long>(total)) : FormatRealE(6, total);
}

// The bins of phase p as typed in the dialog's rows, each at least one (the
// rule that OK applies); false when a cell reads as no number.
bool TypedBins(int rows, std::array<int, 8>& bins) {
  // Grid rows 0..rows-1 fill bins 1..rows, where row 7 of phase 1 is the tries per bin. Values are
  // rounded with a floor of 1, so a typed 0 or -3 counts as 1.
  for (int r = 0; r < rows; ++r) {
    double x = 0;
    int ok = 1;
    StrToRealCode(Form2->StringGrid1->Cell(0, r), x, ok);
    if (!ok) return false;
    bins[static_cast<size_t>(r + 1)] = std::max(1, Round(x));
  }
  return true;
}

// " Total N of tries= " under the bins of phase p, for the counts as typed and
// the other phases' bins as they stand.
void ShowTypedTotal(int p, int rows) {
  std::array<int, 8> typed{};
  // An unreadable cell leaves the label as it was.
  if (!TypedBins(rows, typed)) return;
  // Only phase 1's dialog has the seventh row, so the other phases multiply with the stored
  // TriesPerBin.
  double total = rows == 7 ? typed[7] : std::max(1, TriesPerBin);
  for (int q = 1; q <= IndexPhasesInUse(); ++q)
    for (size_t i = 1; i <= 6; ++i) total *= q == p ? typed[i] : std::max(1, CellBins[static_cast<size_t>(q)][i]);
  SetupLabel(Form2->Label2, 108, 241, LabelColor, clWhite, " Total N of tries= " + TrialsText(total) + " ");
}

// Asks the bins of the deterministic trials; false after Cancel.
bool AskBins() {
  // Each phase's dialog in turn, then a confirmation of the grand total. No starts over from phase
  // 1 with the counts already stored.
  for (;;) {
    for (int p = 1; p <= IndexPhasesInUse(); ++p) {
      const char* const names[] = {"A", "B", "C", "alpha", "beta", "gamma"};
      const int rows = p == 1 ? 7 : 6;
      GridColWidths[0] = 200;
      GridColWidths[1] = 80;
      for (size_t i = 1; i <= 6; ++i) {
        GridLabels[i] = std::string("Number of bins in ") + names[i - 1];
        GridValues[i][1] = CellBins[static_cast<size_t>(p)][i];
      }
      GridLabels[7] = "Number of tries in each bin";
      GridValues[7][1] = TriesPerBin;
      OpenTitled("Set the bin amounts");
      if (IndexPhasesInUse() > 1) SetupLabel(Form2->Label1, 10, 5, LabelColor, clWhite, " Phase N " + std::to_string(p));
      PlaceStringGrids(10, 30, rows, rows, 1, 10);
      // The total as the bins stand, and again for the counts typed.
      SetupButton(Form2->Button7, 10, 210, 140, 24, "Calculate new N");
      // p and rows are captured by value, so the button of each phase's dialog recomputes that
      // phase's total.
      Form2->Button7->OnClick = [p, rows] { ShowTypedTotal(p, rows); };
      ShowTypedTotal(p, rows);
      Form2->ShowModal();
      if (DialogResult == 0) return false;
      ReadGridResults(rows);
      if (DialogResult == 0) return false;
      // Stored with the same floor of 1 that TypedBins applies, so the shown total matches what is
      // kept.
      for (size_t i = 1; i <= 6; ++i) CellBins[static_cast<size_t>(p)][i] = std::max(1, Round(GridResults[i]));
      if (p == 1) TriesPerBin = std::max(1, Round(GridResults[7]));
      SetDefaultBins(p, Phases[p].CrystalSystem);
    }
    if (MessageDlg("Total N of tries= " + TrialsText(GridTrials()), mtConfirmation, mbYes | mbNo) == mrYes) return true;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The list

void ShowDSpacings() {
  // DialogResult is saved and restored so that closing the list does not change the answer a
  // caller checks afterwards.
  if (DSpacingCount <= 0) {
    ShowMsg("No d-spacings");
    return;
  }
  const int saved = DialogResult;
  ShowLines("Dspacings", DSpacingListLines(), true);
  DialogResult = saved;
}

// The memo holds one line per d-spacing in the form given in the title; OK replaces the lines from
// the memo, and Cancel keeps them unchanged.
void EditDSpacings() {
  OpenDialogForm(10, 620, 430, false);
  SelectHelpBlock("edit_dspacings");
  DialogTitle = "Edit(add/delete) d-spacings: d,err,x[,h,k,l,ph]";
  SetDialogTitle(clBlack);
  PlaceMemo(5, 600);
  Form2->Memo1->SetLines(DSpacingMemoLines());
  Form2->ShowModal();
  if (DialogResult == 0) return;
  DSpacingsFromMemoLines(Form2->Memo1->Lines());
}

void ChangeDSpacings() {
  if (DSpacingCount <= 0) {
    ShowMsg("No d-spacings");
    return;
  }
  EditDSpacings();
}

// The choice 0..3 and the constant (default 0.01) go to TransformDErrorValues, and the list is
// shown only when it reports true.
void TransformDErrors() {
  if (DSpacingCount <= 0) {
    ShowMsg("Error, no d-spacings");
    return;
  }
  OpenTitled("Transform the d-errors");
  SetupLabel(Form2->Label5, 10, 5, LabelColor, clWhite, "  If intensities I are given instead of d-errors, ");
  SetupLabel(Form2->Label6, 10, 25, LabelColor, clWhite, " one can get them as:    err = const/sqrt(I) ");
  SetChoices({"Multiply errors by constant", "Turn intensities to errors", "Set constant errors",
              "Take errors as part of ds"},
             1);
  PlaceRadioGroup(1, 1, 10, 50, 370, 120);
  EditPrompt1 = " Constant (part)= ";
  EditValue1 = "0.01";
  PlaceLabelEditPairs(10, 200, 190, 100, 1);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  const int choice = SelectedItem(Form2->RadioGroup1, ChoiceList.Default) - 1;
  double c = 0;
  StrToRealLoose(Form2->Edit1->Text(), c);
  // Checked again after parsing the constant, so a failed read ends as Cancel.
  if (DialogResult == 0) return;
  if (TransformDErrorValues(choice, c)) ShowDSpacings();
}

void DeleteCloseDSpacings() {
  if (DSpacingCount <= 0) {
    ShowMsg("Error, no d-spacings");
    return;
  }
  OpenTitled("Delete close d-spacings");
  EditPrompt1 = "N of ds to be deleted";
  EditValue1 = std::to_string(DefaultCloseDeletions());
  PlaceLabelEditPairs(10, 220, 20, 80, 1);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  double n = 0;
  StrToRealLoose(Form2->Edit1->Text(), n);
  if (DialogResult == 0) return;
  std::vector<std::pair<double, double>> removed;
  // Each removed entry pairs the deleted d with the d it stood beside.
  DeleteCloseDSpacingValues(n, &removed);
  // What went, so that a wrong deletion can be typed back.
  std::string text = removed.empty() ? std::string("No d-spacing deleted: 7 are the fewest kept")
                                     : "Deleted " + std::to_string(removed.size()) + " d-spacing(s):";
  // At most 12 are listed; for example 15 removed list 12 and end with "and 3 more".
  const std::size_t shown = std::min<std::size_t>(removed.size(), 12);
  for (std::size_t i = 0; i < shown; ++i)
    text += LineBreak + "  d = " + FormatRealTrim(5, removed[i].first) + "  (beside " +
            FormatRealTrim(5, removed[i].second) + ")";
  if (removed.size() > shown) text += LineBreak + "  and " + std::to_string(removed.size() - shown) + " more";
  ShowMsg(text);
}

void TwoThetasToD() { TwoThetasToDValues(); }

// ---------------------------------------------------------------------------
// Entry

void FormDSpacingDistribution() {
  // The source is 1..5 and the type 0..3 (d, theta, 2theta, TOF), and the type sets both PosUnits
  // and LineUnits. DialogResult 1 at the end tells the menu that the lines came in, and every
  // failing branch leaves it 0.
  OpenTitled("Form the d-distribution");
  SetupLabel(Form2->Label1, 10, 5, clYellow, clBlack, " There are " + std::to_string(MarkedCount) + " points marked ");
  SetupLabel(Form2->Label2, 10, 25, LabelColor, clWhite, " Specify data source ");
  SetChoices({"file with d's", "points marked on graph ", "find peaks", "read from screen", "spectrum d's (hkls)"},
             std::clamp(DSourceChoice, 1, 5));
  PlaceRadioGroup(1, 1, 10, 45, 370, 135);
  SetupLabel(Form2->Label3, 10, 185, LabelColor, clWhite, " Enter data type ");
  SetChoices({"d-spacings", "thetas", "2_thetas", "TOF-channels"}, 1);
  PlaceRadioGroup(2, 2, 10, 205, 370, 60);
  SetChoices({" Refine peak positions (if from graph)"}, 1);
  PlaceCheckListBox(10, 275, 370, 24);
  Form2->CheckListBox1->SetChecked(0, RefinePositions);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  const int source = SelectedItem(Form2->RadioGroup1, DSourceChoice);
  // With no item selected, ItemIndex -1 reads as d-spacings.
  const int type = std::max(Form2->RadioGroup2->ItemIndex(), 0);
  DSourceChoice = source;
  PosUnits = LineUnits = type;
  RefinePositions = Form2->CheckListBox1->Checked(0);

  switch (source) {
    case 1: {
      TSpectrum* s = CurrentSpectrum();
      // For a file of angles or channels the spectrum's Kind follows the type: TOF channels give
      // 0, thetas and 2thetas give 1.
      if (type >= 1 && s) {
        s->Kind = type == 3 ? 0 : 1;
        CheckTOFInfo(1);
        if (DialogResult == 0) return;
      }
      DialogTitle = "Enter the D-Spacings FileName";
      std::string name = DSpacingFileName.empty() ? StartDir : DSpacingFileName;
      EnterFileName(name, 0);
      if (DialogResult == 0) return;
      DSpacingFileName = name;
      ReadDSpacingFile(name);
      if (DialogResult == 0) return;
      // Lines read from a file always switch the indexing mode to 0.
      IndexingMode = 0;
      break;
    }
    case 3:
      if (!FindPeaksForLines()) {
        DialogResult = 0;
        return;
      }
      // The peaks found become the marked points, which case 2 then turns into lines.
      [[fallthrough]];
    case 2:
      if (!MarkedPointsToDSpacings()) {
        DialogResult = 0;
        return;
      }
      break;
    case 4:
      EditDSpacings();
      if (DialogResult == 0) return;
      break;
    case 5: {
      int phase = 1;
      // The phase is asked only when there is more than one, listing at most MaxPhases.
      if (NPhases > 1) {
        std::vector<std::string> items;
        for (int p = 1; p <= std::min(NPhases, MaxPhases); ++p) items.push_back(std::to_string(p));
        OpenTitled("Specify the phase");
        SetChoices(items, 1);
        PlaceRadioGroup(1, 1, 10, 10, 370, 25 * ChoiceList.Count + 10);
        Form2->ShowModal();
        if (DialogResult == 0) return;
        phase = SelectedItem(Form2->RadioGroup1, ChoiceList.Default);
      }
      if (!PhaseReflectionsToDSpacings(phase)) {
        DialogResult = 0;
        return;
      }
      break;
    }
    // Any other source ends as Cancel.
    default:
      DialogResult = 0;
      return;
  }
  // Sorted, checked and listed only when some lines exist; DialogResult is still set to 1 when
  // none came in.
  if (DSpacingCount > 0) {
    SortAndCheckLines();
    ShowDSpacings();
  }
  DialogResult = 1;
}

// ---------------------------------------------------------------------------
// Preparation

void PrepareIndexing() {
  // Both pending flags are set first and are not cleared here, so a preparation ended by Cancel
  // leaves Make and Change Cell Parameters refused.
  if (!IndexFitObj) CreateIndexFitObj();
  PreparePending[1] = true;
  FitPending[1] = true;
  // Every record gets N equal to its own index, A = 1 and B = 0 before the dialogs fill values and
  // bounds.
  for (int k = 1; k <= MaxIndexPar; ++k) {
    ParamArray[k].N = k;
    ParamArray[k].A = 1;
    ParamArray[k].B = 0;
  }
  // Defaults are taken only once; later preparations keep the edited FitControls.
  if (!FitControlsSet[1]) {
    IndexFitObj->SetDefaults();
    FitControls = IndexFitObj->Control;
    FitControlsSet[1] = true;
  }
  const int phases = IndexPhasesInUse();
  // The order matters: the bounds dialog uses the system just chosen, and the cell dialog uses the
  // system and the AutoInitParams tick.
  for (int p = 1; p <= phases; ++p) {
    if (p == 1 && !AskIndexingMode()) return;
    if (!AskSymmetry(p)) return;
    if (!AskBounds(p)) return;
    if (!AskCell(p)) return;
    if (p == 1 && FitKinematic == 1 && !AskKinematics()) return;
  }
  // Space-group data are asked only when the mode is not 1 and the tick was set.
  if (IndexingMode != 1 && UseSpaceGroup) {
    EnterPhaseInformation(2);
    if (DialogResult == 0) return;
  }
  std::vector<std::string> info;
  if (!FinishIndexingPreparation(info)) return;
  ShowLines(IndexingModeName, info, false);
  DialogResult = 1;
}

// ---------------------------------------------------------------------------
// The search

void DrawIndexingFit(int, int) {
  // Both arguments are ignored. The picture spans y from 115 to 351 in form units, below the
  // progress window's lines.
  if (!Form2) return;
  TForm2& form = *Form2;
  // Nothing of the last dialog over the picture; the progress window places
  // its lines again, and the STOP button stays while the search may use it.
  const bool stop = form.Button5->Visible();
  // Every control is hidden, and STOP (Button5) is shown again only if it was visible before.
  form.HideAllControls();
  if (stop) form.Button5->Show();
  // Below the three lines and the STOP button of the progress window.
  constexpr int top = 115, width = 640, height = 236, ticks = 500;
  TImage* image = form.Image1;
  image->SetBounds(ScaleToForm(0), ScaleToForm(top), ScaleToForm(width), ScaleToForm(height));
  image->Show();
  TCanvas& c = image->Canvas();
  c.Brush.Color = clBlack;
  c.FillRect(0, 0, c.Width(), c.Height());
  auto text = [&](int x, int y, TColor color, const std::string& t) {
    c.Brush.Color = clBlack;
    c.Font.Color = color;
    c.TextOut(ScaleToForm(x), ScaleToForm(y), t);
  };
  const TColor phaseColors[] = {clAqua, clLime, clYellow, clWhite};
  const std::vector<std::string> labels = IndexingFitLabels();
  // At most four phases get a label and a row of ticks; further phases are not drawn.
  for (size_t p = 0; p < labels.size() && p < 4; ++p)
    text(5, 2 + 14 * static_cast<int>(p), phaseColors[p], labels[p]);
  const IndexingFitPicture pic = IndexingFitTicks(ticks);
  // The left end of the axis shows DLast and the right end DFirst.
  text(0, 125, clYellow, FormatReal(8, 4, pic.DLast));
  text(460, 125, clYellow, FormatReal(8, 4, pic.DFirst));
  text(5, 142, clWhite, " ds calculated (aqua, etc.) versus experimental (magenta);");
  // Observed lines rise from the axis, each phase's reflections hang below it.
  const int axis = 182, x0 = 8;
  auto tick = [&](int column, int y1, int y2, TColor color) {
    c.Pen.Color = color;
    c.MoveTo(ScaleToForm(x0 + column), ScaleToForm(y1));
    c.LineTo(ScaleToForm(x0 + column), ScaleToForm(y2));
  };
  c.Pen.Color = clGray;
  c.MoveTo(ScaleToForm(x0), ScaleToForm(axis));
  c.LineTo(ScaleToForm(x0 + ticks + 1), ScaleToForm(axis));
  for (int column : pic.Observed) tick(column, axis - 1, axis - 20, clFuchsia);
  for (size_t p = 0; p < pic.Calculated.size() && p < 4; ++p) {
    // Each phase's row hangs 8 units below the previous one: phase 1 at 184..191, phase 2 at
    // 192..199.
    const int y = axis + 2 + 8 * static_cast<int>(p);
    for (int column : pic.Calculated[p]) tick(column, y, y + 7, phaseColors[p]);
  }
  if (!TrueCellText.empty()) text(5, 214, clWhite, TrueCellText);
  form.SetLeft(0);
  form.SetTop(0);
  form.SetCaption(IndexingModeName);
  // The form only grows to fit the picture; a larger form is never shrunk.
  if (form.Width() < ScaleToForm(width + 20)) form.SetWidth(ScaleToForm(width + 20));
  if (form.Height() < ScaleToForm(top + height + 60)) form.SetHeight(ScaleToForm(top + height + 60));
  // Shown by the next wait of the caller: the search's STOP loop, a question, a menu.
  if (!form.Visible()) form.Show();
}

namespace {

// In mode 1 every line is put on phase 1, convergence mode 0 is used, and one trial with no grid
// is forced after reading. Reading the grid rows and the two radio groups fixes the controls, and
// the bins are asked only for a grid search outside mode 1.
bool AskSearchControls() {
  TAULSM& e = *IndexFitObj;
  const bool known = IndexingMode == 1;
  if (known) {
    for (int i = 1; i <= DSpacingCount; ++i) DSpacings[i].Phase = 1;
    FitControls.ConvergenceMode = 0;
  }
  const char* const labels[] = {" N of tries =", " N of Iterations =", " Step =", " Damp =", " Delta =", " Beta =", " Skip ="};
  const double values[] = {known ? 1.0 : e.NTrials, double(FitControls.MaxIter), FitControls.Step, FitControls.Damp,
                           FitControls.Delta,       FitControls.Beta,            double(FitControls.Skip)};
  GridColWidths[0] = 120;
  GridColWidths[1] = 100;
  for (size_t r = 1; r <= 7; ++r) {
    GridLabels[r] = labels[r - 1];
    GridValues[r][1] = values[r - 1];
  }
  OpenTitled(IndexingModeName);
  SetupLabel(Form2->Label1, 10, 5, LabelColor, clWhite, std::string("MODE = ") + IndexingModeName);
  PlaceStringGrids(10, 28, 7, 7, 1, 10);
  SetupLabel(Form2->Label2, 231, 28, LabelColor, clWhite, " Selection criterion ");
  SetChoices({"C", "Least modulus", "Least squares"}, std::clamp(FitControls.Functional + 1, 1, 3));
  PlaceRadioGroup(1, 1, 231, 48, 166, 80);
  SetupLabel(Form2->Label3, 231, 135, LabelColor, clWhite, " Volume minimization ");
  SetChoices({" as A^2+B^2+C^2 ", " as ABC "}, std::clamp(VolumeMinKind + 1, 1, 2));
  PlaceRadioGroup(2, 1, 231, 155, 166, 60);
  SetChoices({" Measures against bad reflections", " Deterministic parameter trials", " ALT parametrization ",
              " Display current fitting", " Use volume restriction"},
             1);
  PlaceCheckListBox(10, 225, 370, 104);
  TCheckListBox* checks = Form2->CheckListBox1;
  checks->SetChecked(0, BadReflectionMeasures);
  checks->SetChecked(1, e.TriesPerBin > 0);
  checks->SetChecked(3, DisplayCurrentFitting);
  checks->SetChecked(4, UseVolumeRestriction);
  for (int p = 1; p <= IndexPhasesInUse(); ++p) SetDefaultBins(p, Phases[p].CrystalSystem);
  Form2->ShowModal();
  if (DialogResult == 0) return false;
  const int criterion = SelectedItem(Form2->RadioGroup1, FitControls.Functional + 1) - 1;
  const int kind = SelectedItem(Form2->RadioGroup2, VolumeMinKind + 1) - 1;
  ReadGridResults(7);
  if (DialogResult == 0) return false;
  // Negative counts become 0, and Skip never drops below 1.
  e.NTrials = std::max(0, Round(GridResults[1]));
  FitControls.MaxIter = Round(GridResults[2]);
  FitControls.Step = GridResults[3];
  FitControls.Damp = GridResults[4];
  FitControls.Delta = GridResults[5];
  FitControls.Beta = GridResults[6];
  FitControls.Skip = std::max(1, Round(GridResults[7]));
  // The criterion is clamped to 0..2 and the volume minimization to 0..1, whatever index the
  // groups return.
  FitControls.Functional = std::clamp(criterion, 0, 2);
  VolumeMinKind = std::clamp(kind, 0, 1);
  const bool grid = checks->Checked(1);
  // An unticked grid sets TriesPerBin to 0 for the search, which is also what the tick's initial
  // state is read from.
  e.TriesPerBin = grid ? TriesPerBin : 0;
  BadReflectionMeasures = checks->Checked(0);
  DisplayCurrentFitting = checks->Checked(3);
  UseVolumeRestriction = checks->Checked(4);
  if (known) {
    e.NTrials = 1;
    e.TriesPerBin = 0;
  }
  // Called after VolumeMinKind is stored, so the scales follow the kind just chosen.
  SetVolumeScales();
  if (grid && !known) {
    if (!AskBins()) return false;
    e.TriesPerBin = TriesPerBin;
  }
  return true;
}

}  // namespace

void MakeIndexing() {
  TotalTries = 0;
  if (!IndexFitObj) return;
  TAULSM& e = *IndexFitObj;
  InstallSearchProgressWindow();
  // Mode -1 runs no search: it checks the line counts per phase, counts one try, draws the picture
  // and reports.
  if (IndexingMode == -1) {
    bool ok = true;
    CheckPhaseLineCounts(ok);
    TotalTries = 1;
    DrawIndexingFit(1, 1);
    ShowMsg("Indexing done");
  } else {
    if (!AskSearchControls()) return;
    // Restored after the rounds, so a STOP button shown only for this search does not remain on.
    const bool stopWas = StopButtonOn;
    if (DisplayCurrentFitting) {
      StopButtonOn = true;
      ShowStopButton();
    }
    BestOfRounds rounds;
    for (;;) {
      e.Control = FitControls;
      // Set every round from the controls in force, so that changes to FitControls are picked up.
      e.Control.ConvergenceMode = IndexingMode == 1 ? 0 : 1;
      e.Control.PrintPeriod = DebugKeys[0] ? 1 : 0;
      {
        // The progress window has its own STOP; without it the guard shows one.
        BusyScope busy(DisplayCurrentFitting ? "" : IndexingModeName);
        e.Search();
      }
      RecalcAndAssignPeaks();
      // Saturates at INT_MAX: for example INT_MAX - 5 plus 10 tries stays at INT_MAX.
      TotalTries = static_cast<int>(std::min<long long>(INT_MAX, TotalTries + e.TriesMade));
      // The rounds object keeps the figures across rounds; they feed the stop question.
      const LineFigures figures = rounds.TakeRound(e.BestLinesFigure());
      DrawIndexingFit(e.NTrials, e.NTrials);
      // The search's records are copied back every round, so the menu's parameters are those of
      // the latest round.
      for (int k = 1; k <= MaxIndexPar; ++k) ParamArray[k] = e.Params[k];
      // Only No goes on: Esc and the close box stop, as everywhere else.
      if (MessageDlgEscape(StopFittingQuestion(figures), mtConfirmation, mbYes | mbNo, mrYes) != mrNo) break;
    }
    StopButtonOn = stopWas;
    StoreIndexedCells();
  }
  // Header lines are written in every mode that reaches the end, and DialogResult 1 then marks the
  // run as made.
  for (const std::string& line : IndexingHeaderLines()) OutputLine(line, 1);
  DialogResult = 1;
}

// ---------------------------------------------------------------------------
// The menu

void RunPowderIndexing() {
  // item preselects the step that usually comes next: Enter when there are no lines, then Prepare,
  // Make, Show and so on; Cancel on the menu leaves it.
  UseModeFitControls(1);
  int item = DSpacingCount <= 0 ? 1 : 2;
  for (;;) {
    OpenTitled(IndexingModeName);
    SetChoices(std::vector<std::string>(std::begin(IndexingMenuItems), std::end(IndexingMenuItems)), item);
    PlaceRadioGroup(1, 1, 10, 10, 370, 340);
    Form2->ShowModal();
    if (DialogResult == 0) return;
    const int chosen = SelectedItem(Form2->RadioGroup1, ChoiceList.Default);
    bool ok = true;
    switch (chosen) {
      case 1:
        ConfirmUnsavedParameters(ok);
        FormDSpacingDistribution();
        // A successful entry moves the selection on to Prepare; a failed one stays on Enter.
        item = DialogResult == 0 ? 1 : 2;
        break;
      case 2:
        ConfirmUnsavedParameters(ok);
        // Preparation is not started when the unsaved-parameter check clears ok.
        if (!ok) return;
        if (DSpacingCount <= 0) ShowMsg("Error, no d-spacings for indexing");
        else PrepareIndexing();
        item = 3;
        break;
      case 3:
        if (PreparePending[1]) {
          ShowMsg("First make the preparation");
        } else {
          MakeIndexing();
          // Marks unsaved parameters only when MakeIndexing ended with DialogResult nonzero.
          if (DialogResult != 0) ParamsNotSaved[1] = true;
        }
        item = 4;
        break;
      case 4:
      case 5:
        if (FitPending[1]) ShowMsg("First make the fitting");
        else ShowIndexingResults(chosen == 4 ? 2 : 3);
        item = chosen == 4 ? 5 : 13;
        break;
      case 6:
        // The hkl d-spacings are recalculated before printing, so the list follows the current
        // cell records.
        RecalcHklDSpacings();
        PrintAllReflections();
        item = 13;
        break;
      case 7:
        RefineFlightPath();
        break;
      case 8:
        TransformDErrors();
        break;
      case 9:
        ChangeDSpacings();
        break;
      case 10:
        if (PreparePending[1]) {
          ShowMsg("First make the preparation");
        } else {
          EditUnitCellBounds();
          // The search works on its own copy of the records.
          if (DialogResult != 0 && IndexFitObj)
            for (int k = 1; k <= MaxIndexPar; ++k) IndexFitObj->Params[k] = ParamArray[k];
        }
        item = 3;
        break;
      case 11:
        DeleteCloseDSpacings();
        item = 2;
        break;
      case 12:
        TwoThetasToD();
        item = 2;
        break;
      default:
        return;
    }
  }
}
