/*
 * Drives peak and exponential fitting from a looping option menu. The flags PreparePending[3] and
 * FitPending[3] keep the order: find the peaks or turn hkls into peaks, prepare the parameters
 * (items 3 and 4), fit (item 5), then show or save (items 6 and 7); each step suggests the next
 * item. ParamLayoutMismatch(3) guards fitting and listing, so records prepared for one set of
 * marked peaks or models are never read under another. Prepare builds the record array, loads it
 * into FitObj through LoadEngine and shows it for checking. KestaFit runs the engine with
 * KestaIterationReport as progress callback and can repeat a fit with a softer or smaller step.
 */
#include "spectra/ui/kesta_menu.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/help_texts.h"
#include "core/analysis_state.h"
#include "core/array_index.h"
#include "core/common.h"
#include "core/least_squares.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/peak_search.h"
#include "core/record_links.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "core/ui/dialog_helpers.h"
#include "platform/dialogs.h"
#include "spectra/kesta.h"
#include "spectra/spectrum_io.h"
#include "spectra/kesta_results.h"
#include "spectra/ui/kesta_results_dialogs.h"
#include "crystal/peak_functions.h"
#include "crystal/rietveld_run.h"
#include "crystal/ui/parameter_editor_dialogs.h"

namespace {

// Entry k is menu choice k in RunKestaMode's switch. MenuItemCount must stay equal to the number
// of entries, 11.
const char* const MenuItems[] = {" Find the peaks",
                                 " Turn hkls to peaks",
                                 " ...Prepare peak parameters",
                                 "    Prepare expon. parameters",
                                 " Make the fitting",
                                 " Show the Fitted Parameters",
                                 " Save the Fitted Parameters",
                                 " Exit and show graphs",
                                 " ...Make convoluted_expo fitting",
                                 " ...... Check Parameter Array",
                                 " ...... Use Non-Standard Arithm-Function"};
constexpr int MenuItemCount = 11;

// "Peak model k exponential. Proceed?" for every exponential model 1..n; false on No.
bool ExponentialModelsAccepted(int n) {
  // Models beyond MaxPeakModels and empty slots are skipped. With n = 3 and only model 2
  // exponential, exactly one question is asked.
  for (int k = 1; k <= std::min(n, MaxPeakModels); ++k) {
    if (!PeakModels[Ix(k)] || PeakModels[Ix(k)]->Kind != pkExponential) continue;
    if (MessageDlg("Peak model " + std::to_string(k) + " exponential. Proceed?", mtConfirmation, mbYes | mbNo) != mrYes)
      return false;
  }
  return true;
}

// Automatic format of width 10, blanks removed.
std::string AutoText(double x) {
  std::string t;
  FormatRealAuto(10, t, x);
  // FormatRealAuto pads to width 10, and removing the blanks lets a value such as 1.5 follow
  // "Sensitivity= " directly.
  t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
  return t;
}

bool Ticked(int index) { return Form2->CheckListBox1->Checked(index); }

// "Use available parameter array": the records go on only under the layout they were
// formed for; otherwise the message says why, and the preparation stays pending with
// the array as it was (DialogResult 0).
void RefuseAnotherLayout() {
  // An empty reason means the records still fit the current layout, and then nothing here changes.
  const std::string why = ParamLayoutMismatch(3);
  if (why.empty()) return;
  ShowMsg(UseAvailableRefusal(why));
  // Keeping preparation pending makes item 5 refuse to fit until the parameters are prepared
  // again.
  PreparePending[3] = true;
  DialogResult = 0;
}

// Copies the prepared array into the engine and gives it the mode's controls.
void LoadEngine(int npar) {
  if (!FitObj) return;
  // The count is kept between 0 and the smaller of MaxPar and the engine's capacity. For example,
  // 150 records with a capacity of 120 load only the first 120.
  npar = std::clamp(npar, 0, std::min(MaxPar, FitObj->ParCapacity()));
  for (int k = 1; k <= npar; ++k) FitObj->Params[Ix(k)] = ParamArray[Ix(k)];
  FitObj->NPar = npar;
  // Default controls are set only while FitControlsSet[3] is false; after that the mode's
  // controls, edited or not, stay as they are.
  if (FitControlsSet[3]) return;
  FitObj->SetDefaults();
  FitControls = FitObj->Control;
  // The symmetric pairs are a lamellar model: they take the lamellar controls.
  const bool lamellar = TirsalMode || ArithmVariant == 1;
  FitControls.Step = lamellar ? 0.9 : 0.98;
  FitControls.Damp = lamellar ? 0.03 : 0.02;
  FitControls.MaxIter = lamellar ? 15 : 7;
  // Compression is switched on only when there are more records than MaxFreePar.
  FitControls.Compress = npar > MaxFreePar ? 1 : 0;
  FitObj->Control = FitControls;
}

// Items 3 and 4 of the menu. False when the loop is to be left.
bool Prepare(bool peaks) {
  bool ok = true;
  // ConfirmUnsavedParameters may clear ok, and then the menu is left.
  ConfirmUnsavedParameters(ok);
  if (!ok) return false;
  MainMode = 3;
  CheckSpectrumInterval(CurSpectrum);
  if (DialogResult == 0) return false;
  // The array of peaks or exponentials, not the convoluted exponential's five records.
  ConvolutedExpoMode = false;
  if (peaks)
    PreparePeakParameters();
  else
    PrepareExpParameters();
  // A cancelled preparation keeps the menu open and loads nothing into the engine.
  if (DialogResult == 0) return true;
  if (ArithmVariant != 1) {
    MakeParamNames();
    LoadEngine(KestaRecordCount());
  } else {
    // Symmetric pairs take three records per marked peak, with at most MaxSearchPeaks peaks. For
    // example, 4 marked peaks load 12 records.
    LoadEngine(3 * std::min(MarkedCount, MaxSearchPeaks));
  }
  // The prepared records are shown for checking; Cancel there keeps them as prepared.
  ErrMsg.clear();
  EditParameterArray();
  StatusNote = ErrMsg;
  // Only mode 3's preparation counts as done. Modes 0 and 2 must prepare again, and modes 0, 2 and
  // 3 all need a new fit.
  PreparePending[0] = PreparePending[2] = true;
  PreparePending[3] = false;
  FitPending[0] = FitPending[2] = FitPending[3] = true;
  return true;
}

}  // namespace

void RunKestaMode() {
  UseModeFitControls(3);
  // The starting item is 3 when peaks are marked and 1 otherwise, and 4 whenever exponentials
  // exist, overriding both.
  int item = MarkedCount > 0 ? 3 : 1;
  if (NExponentials > 0) item = 4;
  StatusNote.clear();
  if (TSpectrum* s = CurrentSpectrum()) {
    IntervalFirst = s->AnalysisFirst;
    IntervalLast = s->AnalysisLast;
    IntervalLength = IntervalLast - IntervalFirst + 1;
    // The fit length is the interval length, clamped to 0..MaxChannels. For example, channels 100
    // to 599 give 500 points.
    if (FitObj) FitObj->NPoints = std::clamp(IntervalLength, 0, MaxChannels);
  }
  for (;;) {
    const int chosen = RunOptionMenu("PEAK / EXPONENTIAL  FITTING", MenuItems, MenuItemCount, item, "kesta_menu");
    // Choice 0 means the menu was closed: the loop is left without touching PickMode.
    if (chosen == 0) return;
    CheckPeakModels(ModelsInUse);
    switch (chosen) {
      case 1:
        CreatePeakSearcher();
        FindPeaksDialog();
        item = 3;
        break;
      case 2:
        TurnHklsToPeaks();
        item = 3;
        break;
      case 3:
      case 4:
        if (!Prepare(chosen == 3)) return;
        // After a preparation the fit is suggested next, unless preparation is still pending
        // (refused), in which case the same item is offered again.
        item = PreparePending[3] ? chosen : 5;
        break;
      case 5: {
        if (PreparePending[3]) {
          ShowMsg("First prepare parameters");
          item = 3;
          break;
        }
        // Without a peak the fit has nothing of its own to move and would
        // report a run over zeros as a result.
        if (MarkedCount <= 0 && NExponentials <= 0) {
          ShowMsg(NoPeakToFitText);
          item = 1;
          break;
        }
        // Peaks marked or models changed since the preparation would read every
        // record after the change as another one.
        ConvolutedExpoMode = false;
        const std::string why = ParamLayoutMismatch(3);
        if (!why.empty()) {
          ShowMsg("First prepare parameters\n" + why);
          PreparePending[3] = true;
          item = NExponentials > 0 ? 4 : 3;
          break;
        }
        EditFitControls();
        if (DialogResult == 0) {
          item = 5;
          break;
        }
        // The edited controls reach the engine only after OK in EditFitControls.
        if (FitObj) FitObj->Control = FitControls;
        KestaFit();
        ParamsNotSaved[3] = true;
        SetParamArrayReady(3, 1);
        item = 6;
        break;
      }
      case 6:
      case 7:
        if (FitPending[3]) {
          ShowMsg("First make the fitting");
          item = 5;
          break;
        }
        // The listing reads the records by the marked peaks: after a change of the
        // peaks it would list one peak's records as another's.
        if (const std::string why = ParamLayoutMismatch(3); !why.empty()) {
          ShowMsg("First make the fitting\n" + why);
          item = 3;
          break;
        }
        // Item 6 passes 5 and item 7 passes 6 to ShowKestaResults, and the following menu item is
        // suggested next.
        ShowKestaResults(chosen == 6 ? 5 : 6);
        item = chosen + 1;
        break;
      case 9:
        // The convoluted exponential uses its own records, so no layout check is made and its fit
        // is marked done directly.
        ConvolutedExpoMode = true;
        MainMode = 3;
        ConvolutedExpoFit();
        FitPending[3] = false;
        item = 8;
        break;
      case 10:
        EditParameterArray();
        break;
      case 11:
        MainMode = 3;
        ChooseArithmVariant();
        item = 3;
        break;
      default:
        // This covers item 8: graphs are picked (PickMode 2) only when mode 3's fit is done.
        if (!FitPending[3]) PickMode = 2;
        DialogResult = 1;
        return;
    }
  }
}

void FindPeaksDialog() {
  // The peak models in use (model 1 at least: it shapes the search), not the phases.
  if (!ExponentialModelsAccepted(std::max(1, ModelsInUse))) return;
  if (SpectrumMissing(CurSpectrum)) {
    DialogResult = 0;
    return;
  }
  TSpectrum& s = *CurrentSpectrum();
  DialogTitle = "Find the Peaks";
  OpenStandardDialog(0);
  SelectHelpBlock("peak_search");
  SetupLabel(Form2->Label1, 10, 8, LabelColor, clWhite, "Set the control data for peak search");
  const char* labels[] = {" Width at the beginning (chan)", " Width at the end(chan)", " Width accuracy(chan)",
                          " Sensitivity (0.5 - 3)", " Resolution (1-3)", " Small statistics"};
  const double values[] = {s.Width0, s.Width1, s.DeltaWidth0, PeakSensitivity, PeakResolution, SmallStatistics};
  for (int r = 1; r <= 6; ++r) {
    GridLabels[Ix(r)] = labels[r - 1];
    GridValues[Ix(r)][1] = values[r - 1];
  }
  GridColWidths[0] = 210;
  GridColWidths[1] = 80;
  PlaceStringGrids(10, 30, 6, 6, 1, 10);
  SetupLabel(Form2->Label2, 10, 200, clYellow, clBlack, "         Warning.");
  SetupLabel(Form2->Label3, 10, 220, clYellow, clBlack, "The quality of peak search");
  SetupLabel(Form2->Label4, 10, 240, clYellow, clBlack, "strongly depends on the accuracy");
  SetupLabel(Form2->Label5, 10, 260, clYellow, clBlack, "of width estimates.");
  Form2->ShowModal();
  if (DialogResult == 0) return;
  ReadGridResults(6);
  if (DialogResult == 0) return;
  double w0 = GridResults[1], w1 = GridResults[2];
  const double dw = GridResults[3], sens = GridResults[4];
  double res = GridResults[5];
  // An unset end width takes the start width: w0 = 3 and w1 = 0 give 3 for both.
  if (w1 <= 0) w1 = w0;
  // Every answer is checked before anything is stored, so one bad value leaves the spectrum and
  // the search settings unchanged.
  if (w0 <= 0 || w1 <= 0) return ShowMsg("Erroneous width"), void(DialogResult = 0);
  if (dw <= 0) return ShowMsg("Erroneous width accuracy"), void(DialogResult = 0);
  if (sens <= 0) return ShowMsg("Erroneous sensitivity"), void(DialogResult = 0);
  // A resolution of 0 or less becomes 1 instead of being refused.
  if (res <= 0) res = 1.0;
  s.Width0 = w0;
  s.Width1 = w1;
  s.DeltaWidth0 = dw;
  PeakSensitivity = sens;
  PeakResolution = res;
  SmallStatistics = GridResults[6];
  MainMode = 3;
  IntervalFirst = s.AnalysisFirst;
  IntervalLast = s.AnalysisLast;
  IntervalLength = IntervalLast - IntervalFirst + 1;
  CreatePeakSearcher();
  PeakSearcher->Search(s, IntervalFirst, IntervalLast, s.Width0, s.Width1, s.DeltaWidth0);

  // A new search makes the prepared array unusable, and every found peak is given model 1.
  ParamArrayReady[3] = 0;
  for (int k = 1; k <= std::min(MarkedCount, MaxMarkedPoints); ++k) PointModels[Ix(k)] = 1;
  DialogTitle = " Info about Set of Points ";
  OpenDialogForm(170, 400, 430, true);
  SelectHelpBlock("set_of_points");
  SetupLabel(Form2->Label1, 10, 8, LabelColor, clWhite, " Edit the list of marked peaks by command: ");
  InfoText = LBREC{};
  auto add = [](const std::string& line) {
    AddInfoLine(line);
  };
  add(std::to_string(MarkedCount) + "  peaks found");
  add("Sensitivity= " + AutoText(PeakSensitivity));
  add("Resolution= " + AutoText(PeakResolution));
  // Each peak in channels and on the spectrum's own scale, with its d.
  for (int k = 1; k <= MarkedCount; ++k) add(FormatInt(std::lround(MarkedPos[Ix(k)]), 6) + s.PlaceText(MarkedPos[Ix(k)]));
  PlaceListBox(10, 30, 370, 340);
  Form2->ShowModal();
  // After the search every mode needs a new fit, and mode 3 needs a new preparation.
  FitPending.fill(true);
  PreparePending[3] = true;
}

void PreparePeakParameters() {
  TSpectrum* sp = CurrentSpectrum();
  if (!sp) {
    DialogResult = 0;
    return;
  }
  TSpectrum& s = *sp;
  DialogTitle = "Preparing parameter array";
  OpenDialogForm(120, 520, 470, false);
  SelectHelpBlock("kesta_peak_parameters");
  PlaceOkCancelHelp(150, 420, 60);
  SetupLabel(Form2->Label1, 10, 8, LabelColor, clWhite, "Enter accuracies for positions, width0, width1");
  const char* rows[] = {"Delta Pos(chan)", "Delta W0(chan)", "Delta W1(chan)"};
  // Rows 1 to 3 of the grid are the position, W0 and W1 accuracies, and columns 1..MaxPeakModels
  // are the models.
  const std::array<const std::array<double, MaxPeakModels + 1>*, 3> deltas = {&ModelDeltaPos, &ModelDeltaW0, &ModelDeltaW1};
  int r = 1;
  for (const auto* d : deltas) {
    GridLabels[Ix(r)] = rows[r - 1];
    for (int m = 1; m <= MaxPeakModels; ++m) GridValues[Ix(r)][Ix(m)] = (*d)[Ix(m)];
    ++r;
  }
  GridColWidths[0] = 110;
  for (int m = 1; m <= MaxPeakModels; ++m) GridColWidths[Ix(m)] = 50;
  SetupLabel(Form2->Label2, 120, 30, LabelColor, clWhite, "Mod_1  Mod_2  Mod_3  Mod_4  Mod_5  Mod_6");
  // Six columns of 50 points: a fraction such as 0.3 shows with four decimals,
  // not ten characters that would push the grid past the form.
  PlaceStringGrids(10, 50, 3, 3, MaxPeakModels, 6);
  SetupLabel(Form2->Label3, 10, 125, LabelColor, clWhite, "Select the background mode");
  ChoiceList = BackgroundKinds;
  ChoiceList.Default = std::clamp(s.BackgroundMode + 2, 1, 8);
  if (BackgroundMode == 1) ChoiceList.Default = 8;
  PlaceRadioGroup(1, 2, 10, 145, 300, 110);
  SetupLabel(Form2->Label4, 10, 265, LabelColor, clWhite, std::to_string(MarkedCount) + "  marked peak(s)");
  if (MarkedCount == 0) SetupLabel(Form2->Label5, 10, 285, clRed, clWhite, "Warning: Only background fitting");
  SetupLabel(Form2->Label6, 330, 145, clYellow, clBlack, " If peaks have different");
  SetupLabel(Form2->Label7, 330, 165, clYellow, clBlack, " models,");
  SetupLabel(Form2->Label8, 330, 185, clYellow, clBlack, " make model assignment");
  SetupLabel(Form2->Label9, 330, 205, clYellow, clBlack, "     Command:");
  SetupLabel(Form2->Label10, 330, 225, clYellow, clBlack, " MARK, assign the models");
  SetChoices({"   Use available parameter array"}, 0);
  PlaceCheckListBox(10, 310, 300, 24);
  Form2->CheckListBox1->SetChecked(0, ParamArrayReady[3] == 1);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  const int kind = SelectedItem(Form2->RadioGroup1, ChoiceList.Default);
  const bool useOld = Ticked(0);
  std::array<std::array<double, MaxPeakModels + 1>, 4> grid{};
  for (int m = 1; m <= MaxPeakModels; ++m) {
    // Column m-1 of the string grid holds model m. Its three rows go into grid rows 1 to 3.
    ReadGridResults(3, m - 1);
    for (int row = 1; row <= 3; ++row) grid[Ix(row)][Ix(m)] = GridResults[Ix(row)];
  }
  // A bad cell clears DialogResult before any accuracy is stored.
  if (DialogResult == 0) return;

  s.BackgroundMode = kind - 2;
  BackgroundMode = kind == 8 ? 1 : 0;
  // Peak preparation ends exponential fitting, so the menu no longer starts at item 4.
  NExponentials = 0;
  CheckPeakModels(ModelsInUse);
  if (!ExponentialModelsAccepted(ModelsInUse)) {
    DialogResult = 0;
    return;
  }
  ParamArrayMode = 3;
  // With the old array ticked, the new accuracies are not stored and no array is built; the
  // existing records are kept only if the layout still matches.
  if (useOld) {
    RefuseAnotherLayout();
    return;
  }
  for (int m = 1; m <= MaxPeakModels; ++m) {
    ModelDeltaPos[Ix(m)] = grid[1][Ix(m)];
    ModelDeltaW0[Ix(m)] = grid[2][Ix(m)];
    ModelDeltaW1[Ix(m)] = grid[3][Ix(m)];
  }
  // The symmetric-pairs variant has a record layout of its own.
  const bool built = ArithmVariant == 1 ? PrepareSymmetricPairs() : BuildPeakParameters();
  if (!built) DialogResult = 0;
}

void PrepareExpParameters() {
  TSpectrum* sp = CurrentSpectrum();
  if (!sp) {
    DialogResult = 0;
    return;
  }
  const TSpectrum& s = *sp;
  DialogTitle = "Preparing parameter array";
  OpenDialogForm(120, 520, 470, false);
  SelectHelpBlock("kesta_exp_parameters");
  PlaceOkCancelHelp(150, 420, 60);
  SetChoices({"   Use available parameter array", "   Make standard exponential models"}, 0);
  PlaceCheckListBox(10, 10, 300, 44);
  Form2->CheckListBox1->SetChecked(0, ParamArrayReady[3] == 1);
  Form2->CheckListBox1->SetChecked(1, true);
  SetupLabel(Form2->Label1, 10, 60, LabelColor, clWhite, "Select the number of exponentials");
  SetChoices({" 1", " 2", " 3", " 4"}, std::max(1, NExponentials));
  PlaceRadioGroup(1, 4, 10, 80, 300, 40);
  SetupLabel(Form2->Label2, 10, 130, LabelColor, clWhite, "Select the background mode");
  SetChoices({BackgroundKinds.Items[0], BackgroundKinds.Items[1]}, 2);
  PlaceRadioGroup(2, 2, 10, 150, 300, 40);
  SetupLabel(Form2->Label3, 10, 200, LabelColor, clWhite, "Enter half-lives and their accuracies");
  SetupLabel(Form2->Label4, 130, 220, LabelColor, clWhite, "Exp_1    Exp_2     Exp_3     Exp_4");
  // The decay starts at the highest count near the beginning of the interval.
  int top = s.AnalysisFirst;
  // The scan covers at most 31 channels from AnalysisFirst, and the c >= 1 guard skips channels
  // below 1. For example, AnalysisFirst 10 with the highest count at 14 offers 14 as every
  // exponential's position.
  for (int c = s.AnalysisFirst; c <= std::min(s.AnalysisFirst + 30, MaxChannels); ++c)
    if (c >= 1 && s.Counts[Ix(c)] > s.Counts[Ix(top)]) top = c;
  GridLabels[1] = "2 Half-Life(chan)";
  GridLabels[2] = " Delta (chan)";
  GridLabels[3] = " Position (chan)";
  for (int m = 1; m <= 4; ++m) {
    // Row 1 (2 half-life) is kept in ModelDeltaPos and row 2 (delta) in ModelDeltaW0, and both are
    // written back there below.
    GridValues[1][Ix(m)] = ModelDeltaPos[Ix(m)];
    GridValues[2][Ix(m)] = ModelDeltaW0[Ix(m)];
    GridValues[3][Ix(m)] = top;
  }
  GridColWidths[0] = 120;
  for (int m = 1; m <= 4; ++m) GridColWidths[Ix(m)] = 60;
  PlaceStringGrids(10, 240, 3, 3, 4, 10);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  const bool useOld = Ticked(0), standard = Ticked(1);
  const int count = SelectedItem(Form2->RadioGroup1, ChoiceList.Default);
  // Background item 1 gives degree -1, and item 2 gives degree 0.
  const int degree = SelectedItem(Form2->RadioGroup2, 2) == 1 ? -1 : 0;
  std::array<std::array<double, 5>, 4> grid{};
  for (int m = 1; m <= 4; ++m) {
    ReadGridResults(3, m - 1);
    for (int row = 1; row <= 3; ++row) grid[Ix(row)][Ix(m)] = GridResults[Ix(row)];
  }
  if (DialogResult == 0) return;
  sp->BackgroundMode = degree;
  NExponentials = std::clamp(count, 1, 4);
  for (int k = 1; k <= NExponentials; ++k) PointModels[Ix(k)] = k;
  // Exponential k uses model k, and MarkedCount becomes the exponential count: 3 exponentials give
  // models 1, 2, 3 and MarkedCount 3.
  MarkedCount = NExponentials;
  ParamArrayMode = 3;
  // Standard models are rebuilt before the old-array check, so they change even when the old array
  // is kept.
  if (standard)
    for (int k = 1; k <= NExponentials; ++k) {
      PeakModels[Ix(k)]->Kind = pkExponential;
      PeakModels[Ix(k)]->BuildShape();
    }
  if (useOld) {
    RefuseAnotherLayout();
    return;
  }
  for (int m = 1; m <= 4; ++m) {
    ModelDeltaPos[Ix(m)] = grid[1][Ix(m)];
    ModelDeltaW0[Ix(m)] = grid[2][Ix(m)];
    ExpPositions[Ix(m)] = grid[3][Ix(m)];
  }
  BuildExpParameters(degree);
}

// Called by the engine after each iteration. Without the STOP button only the caption shows the
// iteration and chi2.
void KestaIterationReport(int /*N*/) {
  if (!FitObj || !Form2) return;
  const std::string t1 = " Iteration= " + std::to_string(FitObj->Iterations);
  const std::string t2 = "         Chi2= " + FormatRealTrim(2, FitObj->Chi2PerDf);
  if (!StopButtonOn) {
    Form2->SetCaption(t1 + t2);
    return;
  }
  Form2->SetCaption("Peak Fit");
  SetupLabel(Form2->Label1, 15, 10, clBlue, clWhite, t1);
  SetupLabel(Form2->Label2, 15, 35, clGreen, clWhite, t2);
  // The STOP button is only seen while messages are handled between iterations.
  Form2->Timer1.SetInterval(1);
  // The 1 ms timer keeps messages flowing while waiting, so a STOP click can be seen.
  WaitForFlag(ClickDone);
}

void KestaFit() {
  if (!FitObj) return;
  TParameter& fit = *FitObj;
  TotalIterations = 0;
  bool softened = false;
  const std::vector<RecordLink> links = SaveRecordLinks(fit.Params.data(), std::min(fit.NPar, fit.ParCapacity()));
  // atStart holds the records before the first pass and lastGood the records before each pass; a
  // non-finite result restores lastGood.
  const std::vector<PARREC> atStart = SnapshotFitRecords();
  LastFitDiverged = false;
  LastFitMovedNothing = false;
  for (;;) {
    const std::vector<PARREC> lastGood = SnapshotFitRecords();
    StopButtonOn = true;
    ShowStopButton();
    Form2->SetCaption("Peak Fit");
    int nFree = 0;
    fit.FreeCount(nFree);
    // Too many free records close the form and abandon the fit before the engine runs.
    if (nFree > MaxPar) {
      Form2->Close();
      ShowMsg("More than " + std::to_string(MaxPar) + " free parameters");
      DialogResult = 0;
      return;
    }
    fit.Control.ShowIterations = DebugKeys[0];
    fit.Stop = false;
    // ArithmVariant 0 fits a sum of peaks, and any other value fits symmetric pairs.
    fit.Fit(ArithmVariant == 0 ? PeakSumModelFunction : SymmetricPairsModelFunction, KestaIterationReport);
    TotalIterations += fit.Iterations;
    Form2->Close();
    StopButtonOn = false;
    fit.Diagnose();
    // Of a fit that ran to values that are not numbers nothing is kept.
    const bool nonFinite = FitHasNonFiniteValues();
    if (nonFinite) RestoreFitRecords(lastGood);
    LastFitDiverged = fit.Diverged || nonFinite;
    // Diagnostics are read from index 1 on, so entry 0 never counts as trouble.
    const bool troubled = std::any_of(fit.Diag.begin() + 1, fit.Diag.end(), [](bool d) { return d; });
    RetieRecordLinks(fit.Params.data(), std::min(fit.NPar, fit.ParCapacity()), links);
    StoreKestaRecords();
    // A fit stopped by the person is not repeated behind their back, nor one
    // settled at its minimum.
    if (troubled && !softened && !fit.Stop && !fit.Settled && !LastFitDiverged && !FitMovedNothing(lastGood)) {
      softened = true;
      fit.Soften();
      continue;
    }
    // Whether anything moved is judged against the records from before the first pass, not the
    // softened rerun.
    LastFitMovedNothing = !LastFitDiverged && FitMovedNothing(atStart);

    DialogTitle = "Peak Fit";
    OpenStandardDialog(0);
    SelectHelpBlock("kesta_fit");
    InfoText = LBREC{};
    InfoText.Lines[1] = " ";
    InfoText.Lines[2] = "   INTERVAL = " + FormatReal(6, 0, IntervalFirst) + " -" + FormatReal(6, 0, IntervalLast);
    int line = 3;
    AppendFitResultLines(line);
    for (const std::string* t : {&fit.WarningText, &fit.ErrorText})
      if (!t->empty()) AddInfoLine(*t);
    PlaceListBox(10, 10, 370, 280);
    SetChoices({" Repeat fitting with smaller step"}, 0);
    PlaceCheckListBox(10, 300, 370, 24);
    Form2->CheckListBox1->SetChecked(0, false);
    Form2->ShowModal();
    if (DialogResult == 0) break;
    if (!Ticked(0)) break;
    // The half step is always taken from FitControls.Step, so repeats do not keep halving: 0.98
    // gives 0.49 every time.
    fit.Control.Step = FitControls.Step / 2;
  }
  // Reached after the person declines a repeat or closes the report.
  FinishKestaFit();
}

// KestaFitCurve becomes the curve function of mode 3.
void InstallKestaFitCurve() { SetFitCurveFunction(3, KestaFitCurve); }
