/*
 * Collects the choices of a spectrum simulation through a chain of modal dialogs and then runs it.
 * SimulateSpectrum edits a copy of SimulationSwitches and stores it back only after the later
 * steps succeed. In MainMode 1 it branches to SimulateDSpacings, in MainMode 3 to
 * SimulatePeakData, and otherwise to the set-up menu followed by a check for parameter records.
 * The target spectrum's kind is set before the run and restored when nothing is made. Each dialog
 * reports Cancel through DialogResult, and each Ask helper then returns false so the caller stops.
 */
#include "spectra/ui/simulation_dialogs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <string>

#include "core/busy.h"
#include "core/analysis_state.h"
#include "core/array_index.h"
#include "core/code_page.h"
#include "core/common.h"
#include "core/exchange.h"
#include "core/help_texts.h"
#include "core/least_squares.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/param_layout.h"
#include "core/peak_search.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "core/ui/dialog_helpers.h"
#include "crystal/ui/atom_dialogs.h"
#include "crystal/ui/fit_setup_dialogs.h"
#include "crystal/ui/hkl_set_dialogs.h"
#include "crystal/ui/phase_dialogs.h"
#include "spectra/simulation.h"

std::function<void(int spectrum)> SimulationSpectrumEditor;
std::function<void()> SimulationParameterEditor;

namespace {

// The order must match the flags array in AskSwitches: check box i sets the i-th flag there.
const char* const SwitchItems[] = {"  Simulate with errors",
                                   "  Use the effective spectrum",
                                   "  Simulate only single phase with background",
                                   "  Simulate single phase without background",
                                   "  Simulate only 2thetas",
                                   "  Simulate anisotropic spectrum",
                                   "  Simulate doublesigned spectrum"};

// The choices of the first dialog; false after Cancel or a bad number.
bool AskSwitches(TSimulationSwitches& sw, int& kind) {
  DialogTitle = "Spectrum simulation";
  OpenStandardDialog(0);
  SelectHelpBlock("simulation");
  SetupLabel(Form2->Label5, 10, 8, LabelColor, clWhite, " Simulate data for: ");
  SetChoices(std::vector<std::string>(std::begin(SwitchItems), std::end(SwitchItems)), 0);
  PlaceCheckListBox(10, 30, 380, 140);
  SetupLabel(Form2->Label6, 10, 180, LabelColor, clWhite, " Put the simulated data");
  SetupLabel(Form2->Label7, 10, 200, LabelColor, clWhite, " to Spectrum:");
  // The target opens on the current spectrum, clamped to 1..MaxSpectra.
  SetChoices({" 1", " 2", " 3", " 4"}, std::clamp(CurSpectrum, 1, MaxSpectra));
  PlaceRadioGroup(1, 4, 10, 222, 260, 40);
  SetupLabel(Form2->Label8, 10, 272, LabelColor, clWhite, "Spectrum type");
  // Opens on the spectrum's own kind, so that OK alone leaves it as it is.
  const TSpectrum* current = Spectra[Ix(std::clamp(CurSpectrum, 1, MaxSpectra))].get();
  const int ownKind = current ? std::clamp(current->Kind, 0, 2) : 0;
  // Kinds 0..2 open as items 1..3, and the radio index read back is again 0..2.
  SetChoices({" Time-of-flight", " Angular", " Any"}, ownKind + 1);
  PlaceRadioGroup(2, 3, 10, 294, 380, 40);
  EditPrompt1 = "If single phase, specify which ";
  EditValue1 = std::to_string(std::clamp(SimulationSwitches.SinglePhase, 1, MaxPhases));
  PlaceLabelEditPairs(10, 300, 346, 60, 1);
  Form2->ShowModal();
  if (DialogResult == 0) return false;

  bool* flags[] = {&sw.WithErrors, &sw.UseEffective, &sw.SinglePhaseWithBackground, &sw.SinglePhaseNoBackground,
                   &sw.Only2Thetas, &sw.Anisotropic, &sw.DoubleSigned};
  // Seven check boxes feed seven flags, in the order of SwitchItems.
  for (int i = 0; i < 7; ++i) *flags[i] = Form2->CheckListBox1->Checked(i);
  const int target = Form2->RadioGroup1->ItemIndex();
  // With no selection (-1), the current spectrum stays the target.
  sw.Target = target >= 0 ? target + 1 : std::clamp(CurSpectrum, 1, MaxSpectra);
  kind = Form2->RadioGroup2->ItemIndex();
  // An untouched choice means the target's own kind, whichever spectrum it is.
  if (kind == ownKind) kind = -1;
  double phase = 0;
  StrToRealLoose(Form2->Edit1->Text(), phase);
  if (DialogResult == 0) return false;
  // The phase is rounded and then kept within 1..MaxPhases; for example, 2.6 becomes 3.
  sw.SinglePhase = std::clamp(static_cast<int>(std::lround(phase)), 1, MaxPhases);
  return true;
}

// "Select the convolution function" and "Enter data" of the anisotropic
// spectrum; AnisoConvolution changes only when both are accepted.
void AskConvolution() {
  // Works on a copy, so a Cancel on either page leaves AnisoConvolution untouched.
  TAnisoConvolution c = AnisoConvolution;
  DialogTitle = "Select the convolution function";
  OpenStandardDialog(0);
  SelectHelpBlock("simulation_convolution");
  SetChoices({"Gaussian", "Lorentzian", "Constant", "Linear", "Periodic", "Random"}, std::clamp(c.Kind, 1, 6));
  PlaceRadioGroup(1, 2, 10, 10, 300, 110);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  c.Kind = SelectedItem(Form2->RadioGroup1, c.Kind);
  DialogTitle = "Enter data";
  OpenStandardDialog(0);
  SelectHelpBlock("simulation_convolution");
  const char* labels[] = {" Step in A", " Step in Gamma", " Link left width", " Link right width",
                          " Angle left width", " Angle right width"};
  double* values[] = {&c.StepA, &c.StepGamma, &c.LinkLeft, &c.LinkRight, &c.AngleLeft, &c.AngleRight};
  // Rows are 1-based and pair with the labels and value pointers by r-1.
  for (int r = 1; r <= 6; ++r) {
    GridLabels[Ix(r)] = labels[r - 1];
    GridValues[Ix(r)][1] = *values[r - 1];
  }
  GridColWidths[0] = 150;
  GridColWidths[1] = 90;
  PlaceStringGrids(10, 10, 6, 6, 1, 10);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  ReadGridResults(6);
  // This second check catches an unreadable cell; the copy is then dropped.
  if (DialogResult == 0) return;
  for (int r = 1; r <= 6; ++r) *values[r - 1] = GridResults[Ix(r)];
  AnisoConvolution = c;
}

// "Set up (if needed):" until " Make simulation and Exit" (true) or Cancel (false).
bool RunSetUpMenu(TSimulationSwitches& sw) {
  for (;;) {
    DialogTitle = "Set up (if needed):";
    // Wider than the standard form: the check box text needs about 430 points.
    OpenDialogForm(170, 470, 430, false);
    SelectHelpBlock("simulation_setup");
    SetChoices({" Make Spectral data", " Make Crystallographic data", " Make Parameter data", " Make Convolution",
                " Make simulation and Exit"},
               5);
    PlaceRadioGroup(1, 1, 10, 10, 300, 130);
    SetChoices({"Disturb initial parameters by 5% after simulation"}, 0);
    PlaceCheckListBox(10, 150, 450, 24);
    Form2->ShowModal();
    if (DialogResult == 0) return false;
    // The disturb switch is read on every pass, so the last accepted pass decides it.
    sw.DisturbAfter = Form2->CheckListBox1->Checked(0);
    switch (Form2->RadioGroup1->ItemIndex()) {
      case 0:
        if (SimulationSpectrumEditor) SimulationSpectrumEditor(sw.Target);
        break;
      case 1:
        // Each crystallographic step runs only if the previous one was accepted: phases, then
        // atoms, then the hkl set.
        EnterPhaseInformation(0);
        if (DialogResult != 0) SimulateAtomicInformation();
        if (DialogResult != 0) FormHklSet();
        break;
      case 2:
        if (SimulationParameterEditor) SimulationParameterEditor();
        break;
      case 3:
        AskConvolution();
        break;
      default:
        // Index 4 (" Make simulation and Exit"), or no selection, leaves the menu with true.
        return true;
    }
  }
}

// The engine holds the records of the mode, or the person lets them be formed now.
bool HaveParameters() {
  // Records count as ready when the engine has parameters and the array flag of the current
  // MainMode, clamped to a valid mode, is set.
  if (FitObj && FitObj->NPar > 0 && ParamArrayReady[Ix(std::clamp(MainMode, 0, MainModeCount - 1))] != 0)
    return true;
  if (MessageDlg("No parameter data. Form?", mtConfirmation, mbYes | mbNo) != mrYes) return false;
  bool editAfter = false;
  PrepareParameterArray(editAfter);
  if (DialogResult == 0) return false;
  if (editAfter && SimulationParameterEditor) SimulationParameterEditor();
  // Forming may still leave no parameters, which counts as not ready.
  return FitObj && FitObj->NPar > 0;
}

}  // namespace

namespace {
constexpr const char* SimulationCaption = "Simulate the Data";
constexpr const char* SimulationStoppedText = "Simulation stopped: the spectra are as they were";
}  // namespace

void SimulateSpectrum() {
  // Starts from success; every failing path below sets it to 0.
  DialogResult = 1;
  TSimulationSwitches sw = SimulationSwitches;
  int kind = -1;
  if (!AskSwitches(sw, kind)) {
    DialogResult = 0;
    return;
  }
  // Powder indexing simulates a d-spacing list instead of a spectrum, so the target checks below
  // are not needed.
  if (MainMode == 1) {
    SimulationSwitches = sw;
    SimulateDSpacings();
    return;
  }
  // Short-circuit evaluation: a Cancel in the set-up menu skips the question about parameter
  // records.
  const bool ready = MainMode == 3 ? SimulatePeakData(sw) : RunSetUpMenu(sw) && HaveParameters();
  if (!ready) {
    DialogResult = 0;
    return;
  }
  // The target chosen in the first dialog must name an existing spectrum.
  if (sw.Target < 1 || sw.Target > MaxSpectra || !Spectra[Ix(sw.Target)]) {
    DialogResult = 0;
    return;
  }
  // The switches are stored only now, after every dialog and the target check have passed.
  SimulationSwitches = sw;
  TSpectrum& target = *Spectra[Ix(sw.Target)];
  const int ownKind = target.Kind;
  // A kind of -1 (choice untouched) leaves the target's kind as it is.
  if (kind >= 0 && kind <= 2) target.Kind = kind;
  // A simulation that makes nothing leaves the target's type as it was too.
  if (sw.Anisotropic && MainMode != 3) {
    if (!SimulateAnisotropicSpectrum()) target.Kind = ownKind;
    return;
  }
  bool filled = false, stopped = false;
  {
    // The busy scope lasts only for the fill, and Stopped is read before the scope ends.
    BusyScope busy(SimulationCaption);
    filled = FillSimulatedSpectrum();
    stopped = busy.Stopped();
  }
  if (!filled) {
    target.Kind = ownKind;
    if (stopped) ShowMsg(SimulationStoppedText);
    DialogResult = 0;
    return;
  }
  // Disturbs the engine's records and copies the values into ParamArray, so both hold the same
  // disturbed start.
  if (sw.DisturbAfter && FitObj) {
    // n is bounded by the count, the record capacity and MaxPar, so neither array is read beyond
    // its size.
    const int n = std::min({FitObj->NPar, FitObj->ParCapacity(), MaxPar});
    DisturbParameterRecords(FitObj->Params.data(), n);
    for (int k = 1; k <= n; ++k) ParamArray[Ix(k)].Value = FitObj->Params[Ix(k)].Value;
  }
  ReportSimulatedSpectrum();
  DialogResult = 1;
}

bool SimulateAnisotropicSpectrum() {
  // madeOnce becomes true after each pass, so a failure on a repeat still reports the earlier
  // spectrum as made.
  for (bool madeOnce = false;; madeOnce = true) {
    double aniso = 0, initial = 0;
    bool made = false, stopped = false;
    {
      BusyScope busy(SimulationCaption);
      made = MakeAnisotropicSpectrum(aniso, initial);
      stopped = busy.Stopped();
    }
    if (!made) {
      if (stopped) ShowMsg(SimulationStoppedText);
      DialogResult = 0;
      // Returns false only when the first pass made nothing.
      return madeOnce;
    }
    ShowMsg("Sum2= " + FormatRealTrim(2, aniso) + "\nSum3= " + FormatRealTrim(2, initial) +
            "\n Sp1 = AnisoSpectrum; Sp3 = initial");
    DialogResult = 1;
    if (MessageDlg(" Repeat?", mtConfirmation, mbYes | mbNo) != mrYes) return true;
    // A cancelled convolution dialog ends the loop, keeping the last spectrum.
    AskConvolution();
    if (DialogResult == 0) return true;
  }
}

namespace {

// The interval, background mode and sinus switch of the simulation dialog.
struct TSimulationInterval {
  int First = 0;
  int Last = 0;
  // Radio index of the background mode; -1 when none is selected.
  int Kind = -1;
  bool Sinuses = false;
};

// Interval, background mode and the sinus switch; false after Cancel or wrong bounds.
bool AskSimulationInterval(const TSpectrum& s, const TSimulationSwitches& sw, TSimulationInterval& in) {
  DialogTitle = "  Set the data for spectrum simulation";
  OpenStandardDialog(0);
  SelectHelpBlock("simulation_peaks");
  SetupLabel(Form2->Label5, 10, 8, LabelColor, clWhite,
             "Total spectrum range =" + std::to_string(s.First) + "-" + std::to_string(s.Last));
  SetupLabel(Form2->Label6, 10, 30, LabelColor, clWhite, " Interval for the analysis ");
  GridLabels[1] = " Beginning(chan) =";
  GridLabels[2] = " End(chan) =";
  GridValues[1][1] = s.AnalysisFirst;
  GridValues[2][1] = s.AnalysisLast;
  GridColWidths[0] = 150;
  GridColWidths[1] = 80;
  PlaceStringGrids(10, 52, 2, 2, 1, 10);
  SetupLabel(Form2->Label7, 10, 112, LabelColor, clWhite, " Background mode ");
  ChoiceList = BackgroundKinds;
  // The mode is stored offset: mode m opens item m+2, clamped to 1..8, and SimulatePeakData turns
  // the index read back into index-1. For example, mode 0 opens item 2, which is index 1 and gives
  // mode 0 again.
  ChoiceList.Default = std::clamp(s.BackgroundMode + 2, 1, 8);
  PlaceRadioGroup(1, 2, 10, 134, 380, 110);
  SetChoices({"  Simulate sinuses"}, 0);
  PlaceCheckListBox(10, 252, 380, 24);
  Form2->CheckListBox1->SetChecked(0, sw.Sinuses);
  Form2->ShowModal();
  if (DialogResult == 0) return false;
  ReadGridResults(2);
  if (DialogResult == 0) return false;
  // Clamped before rounding, so a huge entry cannot overflow int.
  in.First = static_cast<int>(std::lround(std::clamp(GridResults[1], -1e9, 1e9)));
  in.Last = static_cast<int>(std::lround(std::clamp(GridResults[2], -1e9, 1e9)));
  // The interval must lie within the spectrum and hold at least two channels.
  if (in.First < s.First || in.Last > s.Last || in.First >= in.Last) {
    ShowMsg("Wrong spectrum bounds");
    DialogResult = 0;
    return false;
  }
  in.Kind = Form2->RadioGroup1->ItemIndex();
  in.Sinuses = Form2->CheckListBox1->Checked(0);
  return true;
}

// One line per marked peak: position, amplitude and model; false after Cancel.
bool AskSimulatedPeaks(const TSpectrum& s, TSimulatedPeakData& data) {
  // The row count is limited by both the peak search and the grid capacity.
  const int n = std::clamp(MarkedCount, 0, std::min(MaxSearchPeaks, MaxGridRows));
  // With no marked peaks there is nothing to ask, and data.Peaks stays empty.
  if (n <= 0) return true;
  DialogTitle = "Enter peak positions, amplitudes and model numbers";
  OpenStandardDialog(0);
  SelectHelpBlock("simulation_peaks");
  GridColWidths[0] = 60;
  for (int c = 1; c <= 3; ++c) GridColWidths[Ix(c)] = 90;
  for (int k = 1; k <= n; ++k) {
    GridLabels[Ix(k)] = " " + std::to_string(k);
    GridValues[Ix(k)][1] = MarkedPos[Ix(k)];
    // The amplitude opens at the counts of the marked channel, at least 1; the channel is clamped
    // to 0..MaxChannels.
    GridValues[Ix(k)][2] = std::max(1.0, s.Counts[Ix(std::clamp(Round(MarkedPos[Ix(k)]), 0, MaxChannels))]);
    // Past MaxMarkedPoints, the last stored point model is reused.
    GridValues[Ix(k)][3] = std::clamp(PointModels[Ix(std::min(k, MaxMarkedPoints))], 1, MaxPeakModels);
  }
  // Column heads over the grid (label column 60, value columns 90).
  SetupLabel(Form2->Label5, 72, 8, LabelColor, clWhite, "  Position       Amplitude      Model ");
  // At most 12 rows are visible, while all n rows are editable.
  PlaceStringGrids(10, 32, std::min(n, 12), n, 3, 10);
  Form2->ShowModal();
  if (DialogResult == 0) return false;
  std::array<std::vector<double>, 3> columns;
  for (int c = 0; c < 3; ++c) {
    ReadGridResults(n, c);
    if (DialogResult == 0) return false;
    // Each column is read on its own; GridResults is 1-based, so entries 1..n are copied.
    columns[Ix(c)].assign(GridResults.begin() + 1, GridResults.begin() + 1 + n);
  }
  for (int k = 0; k < n; ++k)
    data.Peaks.push_back({columns[0][Ix(k)], columns[1][Ix(k)],
                          std::clamp(static_cast<int>(std::lround(columns[2][Ix(k)])), 1, MaxPeakModels)});
  return true;
}

// Widths at the beginning and the end of the interval, per model in use; false
// after Cancel or a zero first width.
bool AskModelWidths(const TSpectrum& s, TSimulatedPeakData& data) {
  int models = 1;
  // Only as many width pairs are asked for as the highest model used, and always at least one.
  for (const TSimulatedPeak& p : data.Peaks) models = std::max(models, p.Model);
  DialogTitle = "Enter width for each model";
  OpenStandardDialog(0);
  SelectHelpBlock("simulation_peaks");
  for (int m = 1; m <= models; ++m) {
    // Rows 2m-1 and 2m hold the begin and end widths of model m.
    GridLabels[Ix(2 * m - 1)] = " WidthB" + std::to_string(m) + " (chan) =";
    GridLabels[Ix(2 * m)] = "  WidthE" + std::to_string(m) + " (chan) =";
    GridValues[Ix(2 * m - 1)][1] = s.Width0;
    GridValues[Ix(2 * m)][1] = s.Width1;
  }
  GridColWidths[0] = 150;
  GridColWidths[1] = 80;
  PlaceStringGrids(10, 10, std::min(2 * models, 8), 2 * models, 1, 10);
  SetupLabel(Form2->Label5, 10, 200, LabelColor, clWhite, "WidthBi(E)-width at beginning(end) of spectrum");
  SetupLabel(Form2->Label6, 10, 220, LabelColor, clWhite, " i - number of peak model ");
  Form2->ShowModal();
  if (DialogResult == 0) return false;
  ReadGridResults(2 * models);
  if (DialogResult == 0) return false;
  // Every model slot gets widths, and models above the highest one used copy its pair. For
  // example, with models = 2, model 3 gets rows 3 and 4.
  for (int m = 1; m <= MaxPeakModels; ++m) {
    const int mm = std::min(m, models);
    data.WidthBegin[Ix(m)] = GridResults[Ix(2 * mm - 1)];
    data.WidthEnd[Ix(m)] = GridResults[Ix(2 * mm)];
  }
  // Only the first model's begin width is checked.
  if (data.WidthBegin[1] == 0) {
    ShowMsg("Warning, width at beginning = 0");
    DialogResult = 0;
    return false;
  }
  return true;
}

// Background parameters, and the m2 parameters in the m2 mode; false after Cancel.
bool AskSimulationBackground(const TSpectrum& s, TSimulatedPeakData& data) {
  DialogTitle = "Enter background parameters";
  OpenStandardDialog(0);
  SelectHelpBlock("simulation_peaks");
  for (int b = 1; b <= 6; ++b) {
    GridLabels[Ix(b)] = " Backg." + std::to_string(b);
    GridValues[Ix(b)][1] = s.BackgroundCoeffs[Ix(b)];
  }
  GridColWidths[0] = 100;
  GridColWidths[1] = 100;
  PlaceStringGrids(10, 10, 6, 6, 1, 10);
  Form2->ShowModal();
  if (DialogResult == 0) return false;
  ReadGridResults(6);
  if (DialogResult == 0) return false;
  for (int b = 1; b <= 6; ++b) data.Background[Ix(b)] = GridResults[Ix(b)];
  // The m2 page appears only in M2Mode; otherwise data.M2 keeps its initial values.
  if (!M2Mode) return true;
  DialogTitle = "Enter m2_mode parameters";
  OpenStandardDialog(0);
  SelectHelpBlock("simulation_peaks");
  for (int k = 1; k <= 2; ++k) {
    GridLabels[Ix(k)] = " m\"_" + std::to_string(k);
    GridValues[Ix(k)][1] = 0;
  }
  PlaceStringGrids(10, 10, 2, 2, 1, 10);
  Form2->ShowModal();
  if (DialogResult == 0) return false;
  ReadGridResults(2);
  if (DialogResult == 0) return false;
  data.M2[1] = GridResults[1];
  data.M2[2] = GridResults[2];
  return true;
}

}  // namespace

bool SimulatePeakData(TSimulationSwitches& sw) {
  TSpectrum* sp = CurrentSpectrum();
  if (!sp) return false;
  TSpectrum& s = *sp;
  TSimulationInterval in;
  TSimulatedPeakData data;
  if (!AskSimulationInterval(s, sw, in) || !AskSimulatedPeaks(s, data) || !AskModelWidths(s, data) ||
      !AskSimulationBackground(s, data))
    return false;

  // Everything accepted: the interval, the background mode and the records.
  const int savedFirst = s.AnalysisFirst, savedLast = s.AnalysisLast, savedMode = s.BackgroundMode;
  s.AnalysisFirst = in.First;
  s.AnalysisLast = in.Last;
  // A kind of -1 (no selection) keeps the background mode.
  if (in.Kind >= 0) s.BackgroundMode = in.Kind - 1;
  // On failure the three saved fields are restored, so the spectrum is as before.
  if (!SetSimulatedPeakRecords(data)) {
    s.AnalysisFirst = savedFirst;
    s.AnalysisLast = savedLast;
    s.BackgroundMode = savedMode;
    DialogResult = 0;
    return false;
  }
  // The shared interval changes only after success; for example, 100..199 gives a length of 100.
  IntervalFirst = in.First;
  IntervalLast = in.Last;
  IntervalLength = in.Last - in.First + 1;
  sw.Sinuses = in.Sinuses;
  DialogResult = 1;
  return true;
}

void SimulateDSpacings() {
  DialogResult = 1;
  // Works on a copy; DSpacingSimulation is written only at the end.
  TDSpacingSimulation o = DSpacingSimulation;
  DialogTitle = "  Set the bounds for d-s ";
  OpenStandardDialog(0);
  SelectHelpBlock("simulate_dspacings");
  GridColWidths[0] = 150;
  GridColWidths[1] = 100;
  const char* labels[] = {" d_min =", " d_max =", " Error =", " % for deletion =", " Max.number of ds ="};
  const double values[] = {o.DMinimum, o.DMaximum, o.Error, o.DeletePercent, static_cast<double>(o.MaxCount)};
  for (int i = 1; i <= 5; ++i) {
    GridLabels[Ix(i)] = labels[i - 1];
    GridValues[Ix(i)][1] = values[i - 1];
  }
  PlaceStringGrids(10, 10, 5, 5, 1, 10);
  SetChoices({"  Disturb the reflections by errors", "  Delete some reflections"}, 0);
  PlaceCheckListBox(10, 150, 380, 48);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  ReadGridResults(5);
  if (DialogResult == 0) return;
  o.DMinimum = GridResults[1];
  o.DMaximum = GridResults[2];
  o.Error = GridResults[3];
  o.DeletePercent = GridResults[4];
  // The count is clamped to 1..MaxDSpacings and then rounded.
  o.MaxCount = static_cast<int>(std::lround(std::clamp(GridResults[5], 1.0, double(MaxDSpacings))));
  o.Disturb = Form2->CheckListBox1->Checked(0);
  o.Delete = Form2->CheckListBox1->Checked(1);
  // The negated comparison also rejects a NaN bound.
  if (!(o.DMinimum < o.DMaximum)) {
    ShowMsg("Wrong dmin,dmax");
    DialogResult = 0;
    return;
  }

  // The bounds are stored only when every phase's page was accepted.
  auto hMax = HMax, hMin = HMin, kMax = KMax, kMin = KMin, lMax = LMax;
  // With zero phases, no hkl page is shown.
  const int phases = std::clamp(NPhases, 0, MaxPhases);
  for (int p = 1; p <= phases; ++p) {
    DialogTitle = "Set the info for indexing, phase= " + std::to_string(p);
    OpenStandardDialog(0);
    SelectHelpBlock("simulation_hkl_bounds");
    SetupLabel(Form2->Label5, 10, 8, LabelColor, clWhite, "  Set the bounds for hkls ");
    const char* names[] = {" h_max =", " h_min =", " k_max =", " k_min =", " l_max ="};
    const int bounds[] = {hMax[Ix(p)], hMin[Ix(p)], kMax[Ix(p)], kMin[Ix(p)], lMax[Ix(p)]};
    GridColWidths[0] = 100;
    GridColWidths[1] = 80;
    for (int i = 1; i <= 5; ++i) {
      GridLabels[Ix(i)] = names[i - 1];
      GridValues[Ix(i)][1] = bounds[i - 1];
    }
    PlaceStringGrids(10, 30, 5, 5, 1, 10);
    SetupLabel(Form2->Label6, 10, 170, LabelColor, clWhite,
               "Volume= " + FormatRealTrim(3, Phases[Ix(p)].Volume));
    Form2->ShowModal();
    if (DialogResult == 0) return;
    ReadGridResults(5);
    if (DialogResult == 0) return;
    // The bounds are clamped to ±1000 and then rounded, so int cannot overflow.
    auto whole = [](double v) { return static_cast<int>(std::lround(std::clamp(v, -1000.0, 1000.0))); };
    hMax[Ix(p)] = whole(GridResults[1]);
    hMin[Ix(p)] = whole(GridResults[2]);
    kMax[Ix(p)] = whole(GridResults[3]);
    kMin[Ix(p)] = whole(GridResults[4]);
    lMax[Ix(p)] = whole(GridResults[5]);
  }
  // Reached only when every phase page was accepted.
  HMax = hMax;
  HMin = hMin;
  KMax = kMax;
  KMin = kMin;
  LMax = lMax;
  DSpacingSimulation = o;
  // DialogResult tells whether the d-spacing list was made.
  DialogResult = MakeSimulatedDSpacings() ? 1 : 0;
}
