/*
 * Prepares a fit. PrepareParameterArray reads the interval and option ticks, may open
 * SetFitModesDialog, may expand anisotropic phases, then shows one PhasePage per phase before
 * FillParameterArray, the optional phase links and the copy into FitObj->Params. What the pages
 * read is held in PhasePrepareChoice and in locals until every page has passed. A Cancel puts back
 * the spectrum's background degree and both peak thresholds, and ExpansionUndo puts back phases
 * and atoms. SetFitModesDialog likewise changes the globals only after all of its sub-dialogs end
 * with OK. All dialogs share Form2, the grid arrays and DialogResult.
 */
#include "crystal/ui/fit_setup_dialogs.h"

#include <algorithm>
#include <array>
#include <memory>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/analysis_state.h"
#include "core/array_index.h"
#include "core/help_texts.h"
#include "core/least_squares.h"
#include "core/messages.h"
#include "core/param_layout.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "core/ui/dialog_helpers.h"
#include "crystal/atoms.h"
#include "crystal/fit_setup.h"

namespace {

// The label column is 220 wide and the value column 80, with one value per row.
void PlaceValueGrid(int x, int y, int rows) {
  GridColWidths[0] = 220;
  GridColWidths[1] = 80;
  PlaceStringGrids(x, y, rows, rows, 1, 8);
}

const char* ModeTitle() { return MainMode == 2 ? "Powder match" : "Rietveld Fit"; }

// One page of the preparation for phase p; false after Cancel or a refused tick.
bool PhasePage(int p, PhasePrepareChoice& choice, TSpectrum& s) {
  const LATTICE& ph = Phases[Ix(p)];
  DialogTitle = std::string("Prepare ") + ModeTitle();
  OpenStandardDialog(0);
  SelectHelpBlock("prepare_phase");
  // Rows are counted as they are placed: the atom row appears only in MainMode 0 and the merge and
  // weak rows only in MainMode 2. The reading below advances r in the same order; for example,
  // MainMode 2 gives cell, background, merge and weak, which is 4 rows.
  int rows = 0;
  GridLabels[++rows] = " For Unit Cell parameters(%)";
  GridValues[rows][1] = ph.CellBoundPercent;
  if (MainMode == 0) {
    GridLabels[++rows] = " For Atomic parameters(%)";
    GridValues[rows][1] = ph.AtomBoundPercent;
  }
  GridLabels[++rows] = " Background degree for Spec." + std::to_string(CurSpectrum);
  GridValues[rows][1] = s.BackgroundMode;
  WhiteLabel(Form2->Label1, 15, 90, "Phase " + std::to_string(p) + " Enter accuracies for param. bounds ");
  // What 0 % means, and what the defaults leave fixed.
  WhiteLabel(Form2->Label3, 15, 12, " 0 % fixes the parameters.");
  WhiteLabel(Form2->Label4, 15, 35,
             MainMode == 0 ? " At first the cell and the atom" : " At first the cell is fixed.");
  if (MainMode == 0) WhiteLabel(Form2->Label5, 15, 58, " coordinates are fixed (0 %).");
  PlaceValueGrid(15, 115, rows);
  if (p > 1) {
    SetChoices({"Impose symmetry links on atom coordinates", "Impose links between phases"}, 0);
    PlaceCheckListBox(15, 200, 330, 44);
  }
  if (MainMode == 2) {
    WhiteLabel(Form2->Label2, 15, 255, "Thresholds for");
    GridLabels[++rows] = "merging close peaks(chan) = ";
    GridValues[rows][1] = MergeThreshold;
    GridLabels[++rows] = "zeroing weak peaks level";
    GridValues[rows][1] = WeakPeakLevel;
    // The grid is placed again so that it covers the two rows just added.
    PlaceValueGrid(15, 115, rows);
  }
  Form2->ShowModal();
  if (DialogResult == 0) return false;
  ReadGridResults(rows);
  if (DialogResult == 0) return false;
  int r = 0;
  choice.CellPercent = GridResults[++r];
  // Outside MainMode 0 the atom percentage is not asked for, so the phase's own value is carried
  // over.
  choice.AtomPercent = MainMode == 0 ? GridResults[++r] : ph.AtomBoundPercent;
  const double degree = GridResults[++r];
  double merge = MergeThreshold, weak = WeakPeakLevel;
  if (MainMode == 2) merge = GridResults[++r], weak = GridResults[++r];
  if (p > 1) {
    choice.SymmetryLinks = Form2->CheckListBox1->Checked(0);
    choice.PhaseLinks = Form2->CheckListBox1->Checked(1);
  }
  // For phase 1 the tick is never read, so SymmetryLinks keeps whatever value the choice entered
  // with.
  if (choice.SymmetryLinks) {
    if (ph.CrystalSystem == 6) {
      ShowMsg("Not applicable to hexagonal symmetry");
      DialogResult = 0;
      return false;
    }
    const LATTICE& prev = Phases[Ix(p - 1)];
    // The atom count must equal the full orbit of the previous phase. For example, 1 centring
    // translation, 8 operations and a centric group need 2 x 8 x 2 = 32 atoms.
    if (ph.AtomCount != (prev.CentringCount + 1) * prev.OperationCount * (prev.Centric + 1)) {
      ShowMsg("Number of atoms not that of symmetry transforms\nTo form all symmetric atoms make it by key Rietveld");
      DialogResult = 0;
      return false;
    }
  }
  // The spectrum and the thresholds are written only after every check above has passed, so a
  // refused tick leaves them unchanged; the degree is truncated and held in -1..6.
  s.BackgroundMode = std::clamp(static_cast<int>(degree), -1, 6);
  MergeThreshold = merge;
  WeakPeakLevel = weak;
  return true;
}

// The phases and atoms as they were before an expansion to P1, put back unless the
// preparation that asked for it is completed: a cancelled preparation changes nothing.
class ExpansionUndo {
 public:
  // Full copies of Phases, Atoms and the four expansion counters are taken on the heap at
  // construction, which must come before ExpandAnisotropicPhases runs.
  ExpansionUndo()
      : phases_(std::make_unique<std::array<LATTICE, MaxPhases + 1>>(Phases)),
        atoms_(std::make_unique<std::array<std::array<ATOM, MaxPhases + 1>, MaxAtoms + 1>>(Atoms)),
        counts_{ExpandOperationCount, ExpandCentringPasses, ExpandAtomCount, ExpandInversionPasses} {}
  ExpansionUndo(const ExpansionUndo&) = delete;
  ExpansionUndo& operator=(const ExpansionUndo&) = delete;
  // Every exit that never reached Keep restores the whole snapshot, including an early return.
  ~ExpansionUndo() {
    if (kept_) return;
    Phases = *phases_;
    Atoms = *atoms_;
    ExpandOperationCount = counts_[0];
    ExpandCentringPasses = counts_[1];
    ExpandAtomCount = counts_[2];
    ExpandInversionPasses = counts_[3];
  }
  void Keep() { kept_ = true; }

 private:
  std::unique_ptr<std::array<LATTICE, MaxPhases + 1>> phases_;
  std::unique_ptr<std::array<std::array<ATOM, MaxPhases + 1>, MaxAtoms + 1>> atoms_;
  int counts_[4];
  bool kept_ = false;
};

}  // namespace

void EnterGridValues(int n) {
  // n is held in 1..MaxGridRows so the grid never asks for more rows than the arrays have.
  n = std::clamp(n, 1, MaxGridRows);
  OpenStandardDialog(0);
  SelectHelpBlock("prepare_values");
  WhiteLabel(Form2->Label1, 15, 10, MsgText);
  PlaceValueGrid(15, 40, n);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  ReadGridResults(n);
}

void Specify2ThetaDialog(int s) {
  // An out-of-range or empty spectrum slot ends the call without a dialog.
  if (s < 0 || s > MaxSpectra || !Spectra[Ix(s)]) return;
  TSpectrum& sp = *Spectra[Ix(s)];
  MsgText = " Specify 2theta values (in degr.) of: ";
  GridLabels[1] = "2theta angle of the 1st channel";
  // First is clamped into 0..MaxChannels before it indexes X.
  GridValues[1][1] = sp.X[Ix(std::clamp(sp.First, 0, MaxChannels))];
  GridLabels[2] = "2theta step";
  GridValues[2][1] = sp.ChannelWidth;
  EnterGridValues(2);
  if (DialogResult == 0) return;
  StoreSpectrumAngles(s, GridResults[1], GridResults[2]);
}

void SetFitModesDialog() {
  DialogTitle = "Set fit modes";
  OpenDialogForm(60, 500, 520, false);
  SelectHelpBlock("fit_modes");
  // Each mode is offered as choice mode + 1 and read back below as ItemIndex clamped to 0..2 or
  // 0..1.
  SetChoices({" W = W0 + W1*x", " W = W0 + W1*x^2", " W = SQRT(w0 + W1*d^2)"}, std::clamp(WidthMode, 0, 2) + 1);
  PlaceRadioGroup(1, 1, 60, 10, 330, 90);
  Form2->RadioGroup1->SetCaption("    Set the Width mode  ");
  SetChoices({" Polynomial", " Real background"}, std::clamp(BackgroundMode, 0, 1) + 1);
  PlaceRadioGroup(2, 1, 60, 210, 330, 70);
  Form2->RadioGroup2->SetCaption("  Set the Background mode ");
  SetChoices({"Set anisotropic mode", "Set m2-mode", "Set the deconvolution mode"}, 0);
  PlaceCheckListBox(60, 300, 330, 66);
  Form2->CheckListBox1->SetChecked(0, AnisotropyOn);
  Form2->CheckListBox1->SetChecked(1, M2Mode);
  Form2->CheckListBox1->SetChecked(2, DeconvolutionMode);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  const int width = std::clamp(Form2->RadioGroup1->ItemIndex(), 0, 2);
  const int background = std::clamp(Form2->RadioGroup2->ItemIndex(), 0, 1);
  const bool aniso = Form2->CheckListBox1->Checked(0);
  const bool m2 = Form2->CheckListBox1->Checked(1);
  const bool deconvolution = Form2->CheckListBox1->Checked(2);
  // The dialog works on a copy, so a Cancel in the phase-tick dialog leaves PhaseAnisotropic as it
  // was.
  std::array<bool, MaxPhases + 1> anisotropic = PhaseAnisotropic;
  const int phases = std::clamp(NPhases, 0, MaxPhases);
  if (!aniso) anisotropic.fill(false);
  // A single phase is made anisotropic without being asked.
  if (aniso && phases == 1) anisotropic[1] = true;
  if (aniso && phases > 1) {
    DialogTitle = "Tick anisotropic phases";
    OpenStandardDialog(0);
    SelectHelpBlock("anisotropic_phases");
    std::vector<std::string> items;
    for (int k = 1; k <= phases; ++k) items.push_back(" Phase " + std::to_string(k));
    SetChoices(items, 0);
    PlaceCheckListBox(60, 40, 200, 20 * phases + 4);
    for (int k = 1; k <= phases; ++k) Form2->CheckListBox1->SetChecked(k - 1, PhaseAnisotropic[Ix(k)]);
    Form2->ShowModal();
    if (DialogResult == 0) return;
    for (int k = 1; k <= phases; ++k) anisotropic[Ix(k)] = Form2->CheckListBox1->Checked(k - 1);
  }
  double resolution = ResolutionWidth;
  if (deconvolution) {
    MsgText = "Enter resolution and convolution type";
    GridLabels[1] = "Resolution width";
    GridValues[1][1] = ResolutionWidth;
    GridLabels[2] = "Convolution type (0=gauss)";
    GridValues[2][1] = 0;
    EnterGridValues(2);
    if (DialogResult == 0) return;
    resolution = GridResults[1];
  }
  // Only a dialog that ended with OK changes the modes.
  WidthMode = width;
  BackgroundMode = background;
  AnisotropyOn = aniso;
  M2Mode = m2;
  DeconvolutionMode = deconvolution;
  ResolutionWidth = resolution;
  PhaseAnisotropic = anisotropic;
  // Choosing the real background sets the current spectrum's background degree to 6.
  if (BackgroundMode == 1)
    if (TSpectrum* s = CurrentSpectrum()) s->BackgroundMode = 6;
  int n = 0;
  // The parameter count is recomputed for the new modes, and NPar is capped at FitObj's capacity.
  CalcParamArraySize(n, MainMode);
  if (FitObj) FitObj->NPar = std::min(n, FitObj->ParCapacity());
  if (AnisotropyOn || M2Mode) MakeParamNames();
}

void PrepareParameterArray(bool& editAfter) {
  TSpectrum* s = CurrentSpectrum();
  if (!s || !FitObj) {
    DialogResult = 0;
    return;
  }
  // The mode is clamped because it indexes ParamArrayReady.
  const int mode = std::clamp(MainMode, 0, MainModeCount - 1);
  CheckPreparedSpectrum();
  DialogTitle = "Preparing parameter array";
  OpenStandardDialog(0);
  SelectHelpBlock("prepare_parameters");
  const std::string withLinks = std::string("   All ANIS-atoms -> equivalents") + " (with links)";
  SetChoices({"   Use available parameter array", "   Set non-default width - background modes",
              "   Display STOP-button while fitting", "   All ANIS-atoms -> equivalents", withLinks},
             0);
  PlaceCheckListBox(5, 80, 385, 85);
  // "Use available" starts ticked only when an array is ready for this mode, and the STOP button
  // starts ticked.
  Form2->CheckListBox1->SetChecked(0, ParamArrayReady[Ix(mode)] == 1);
  Form2->CheckListBox1->SetChecked(2, true);
  WhiteLabel(Form2->Label1, 5, 170, " ANIS-atoms = atoms of anisotropic phase ");
  GridLabels[1] = " Spectrum " + std::to_string(CurSpectrum) + " interval";
  int offeredFirst = 0, offeredLast = 0;
  OfferedFitInterval(*s, offeredFirst, offeredLast);
  GridValues[1][1] = offeredFirst;
  GridValues[1][2] = offeredLast;
  GridColWidths[0] = 150;
  GridColWidths[1] = GridColWidths[2] = 70;
  PlaceStringGrids(5, 195, 1, 1, 2, 8);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  bool ticks[5];
  for (int i = 0; i < 5; ++i) ticks[i] = Form2->CheckListBox1->Checked(i);
  // Each call reads one grid column into GridResults[1], so first must be copied before the second
  // call overwrites it. DialogResult is checked only after both reads.
  ReadGridResults(1, 0);
  const double first = GridResults[1];
  ReadGridResults(1, 1);
  const double last = GridResults[1];
  if (DialogResult == 0) return;
  // A refused interval returns before any option or mode is applied.
  if (!StoreFitInterval(*s, first, last)) return;
  StopButtonOn = ticks[2];
  WarnSiteOccupations();
  if (ticks[1]) {
    SetFitModesDialog();
    // DialogResult is forced back to 1 so that a cancelled fit-mode dialog does not cancel the
    // preparation.
    DialogResult = 1;
  }
  // The available array is used only when it is non-empty, and either expansion tick overrides it.
  bool useAvailable = ticks[0] && FitObj->NPar > 0;
  bool expanded = false;
  std::unique_ptr<ExpansionUndo> undo;
  if (ticks[3] || ticks[4]) {
    useAvailable = false;
    // The snapshot is taken before the expansion; every return below that comes before Keep
    // restores it.
    undo = std::make_unique<ExpansionUndo>();
    expanded = ExpandAnisotropicPhases();
  }
  SetDefaultFitControls();
  if (useAvailable) {
    UseAvailableParameterArray();
    return;
  }
  int n = 0;
  const int oldCount = FitObj->NPar;
  // SizeParameterArray may change NPar, and the old count is put back right away.
  SizeParameterArray(n);
  FitObj->NPar = oldCount;  // the old array stays until the new one is accepted

  // The vector holds one entry per phase plus the unused index 0, so the pages loop over 1..size -
  // 1.
  std::vector<PhasePrepareChoice> choices(Ix(std::clamp(NPhases, 0, MaxPhases)) + 1);
  const int savedDegree = s->BackgroundMode;
  const double savedMerge = MergeThreshold, savedWeak = WeakPeakLevel;
  // When a page fails, the degree and thresholds written by earlier pages are put back, the
  // earlier choices are dropped, and the undo restores the expansion.
  for (int p = 1; p < static_cast<int>(choices.size()); ++p)
    if (!PhasePage(p, choices[Ix(p)], *s)) {
      s->BackgroundMode = savedDegree;
      MergeThreshold = savedMerge;
      WeakPeakLevel = savedWeak;
      DialogResult = 0;
      return;
    }
  // Links between the expanded atoms are asked for only when tick 4 was set and an expansion
  // actually happened. A failure here also restores the expansion.
  if (!FillParameterArray(choices, ticks[4] && expanded)) return;
  // Only a filled array makes the expansion permanent.
  if (undo) undo->Keep();
  // One call to ImposePhaseLinks handles every pair, so the loop stops at the first phase from 2
  // upward that ticked links.
  for (int p = 2; p < static_cast<int>(choices.size()); ++p)
    if (choices[Ix(p)].PhaseLinks) {
      ImposePhaseLinks();
      break;
    }
  // Only entries 1..NPar are copied into FitObj.
  for (int k = 1; k <= FitObj->NPar; ++k) FitObj->Params[Ix(k)] = ParamArray[Ix(k)];

  DialogTitle = "Preparing parameter array";
  OpenStandardDialog(0);
  SelectHelpBlock("prepare_parameters");
  ChoiceList = LREC{};
  InfoText.Count = 0;
  for (const char* line : {"    Parameter array prepared.", " Check and correct if needed par. dependences,",
                           " Use for correction command INFO about Parameters",
                           " Reminder! For magnetic phases scale parameters",
                           " should be linked to those of atomic phases"})
    AddInfoLine(line);
  if (expanded) AddInfoLine("Symmetry changing took place");
  PlaceListBox(5, 40, 390, 130);
  SetChoices({" Check the prepared parameters"}, 0);
  PlaceCheckListBox(5, 180, 300, 24);
  Form2->CheckListBox1->SetChecked(0, true);
  Form2->ShowModal();
  // Editing follows only when this last dialog ends with OK and the tick is kept. DialogResult is
  // then set to 1, since the array is prepared either way.
  editAfter = DialogResult != 0 && Form2->CheckListBox1->Checked(0);
  DialogResult = 1;
}

// The dialog is shown at most 100 times. It ends on Cancel, or after the first link made when
// there are exactly two phases.
void ImposePhaseLinks() {
  const int phases = std::clamp(NPhases, 0, MaxPhases);
  int left = 1, right = 2;
  std::string done;
  for (int guard = 0; guard < 100; ++guard) {
    DialogTitle = "Links between phases";
    OpenStandardDialog(0);
    SelectHelpBlock("phase_links");
    WhiteLabel(Form2->Label1, 5, 350, "To quit click on Cancel");
    WhiteLabel(Form2->Label2, 5, 10, "Between phases");
    WhiteLabel(Form2->Label3, 140, 10, "(left phase < right phase)");
    SetChoices({"1", "2", "3", "4", "5", "6"}, left);
    PlaceRadioGroup(1, 1, 10, 30, 140, 170);
    SetChoices({"1", "2", "3", "4", "5", "6"}, right);
    PlaceRadioGroup(2, 1, 160, 30, 140, 170);
    WhiteLabel(Form2->Label4, 5, 210, "impose links on parameters");
    if (!done.empty()) WhiteLabel(Form2->Label5, 200, 210, done);
    SetChoices({"Scale", "Unit cell", "Width"}, 0);
    PlaceCheckListBox(70, 230, 90, 58);
    Form2->ShowModal();
    if (DialogResult == 0) return;
    left = SelectedItem(Form2->RadioGroup1, 0);
    right = SelectedItem(Form2->RadioGroup2, 0);
    // Reversed choices are not applied; the dialog opens again with the two selections swapped.
    if (left > right) {
      std::swap(left, right);
      continue;
    }
    // A phase number above NPhases is refused, and the dialog is shown again.
    if (right > phases) {
      ShowMsg("Wrong phase");
      continue;
    }
    if (left == right) {
      ShowMsg("Same phase");
      continue;
    }
    LinkPhaseRecords(left, right, Form2->CheckListBox1->Checked(0), Form2->CheckListBox1->Checked(1),
                     Form2->CheckListBox1->Checked(2));
    // The note of the last pair linked is shown on the next showing.
    done = "Done for phases " + std::to_string(left) + "," + std::to_string(right);
    if (phases == 2) return;
  }
}
