/*
 * Runs the Rietveld or powder-match menu on the current spectrum and FitObj: checks before it
 * opens, a menu loop that preselects a suggested next item, and the fit run with its result pages.
 * RunRietveldMenu sets the interval from the spectrum, runs MenuPreconditions and then loops. Each
 * action tests the mode's PreparePending and FitPending as they stood before that action.
 * RunRietveldFit copies the fitted records to ParamArray and the spectrum, marks only this mode's
 * array ready and clears its FitPending, which the menu uses to set FitMadeInMenu. Actions that
 * edit ParamArray first copy the engine's records into it, and the engine takes them back
 * afterwards.
 */
#include "crystal/ui/rietveld_menu.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/help_texts.h"
#include "core/analysis_state.h"
#include "core/common.h"
#include "core/crystal_records.h"
#include "core/exchange.h"
#include "core/least_squares.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/param_layout.h"
#include "core/record_links.h"
#include "core/peak_model.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "crystal/crystallography.h"
#include "crystal/fit_setup.h"
#include "crystal/hkl.h"
#include "crystal/profile_shared.h"
#include "crystal/rietveld_model.h"
#include "crystal/rietveld_run.h"
#include "crystal/space_groups.h"
#include "crystal/ui/fit_setup_dialogs.h"
#include "crystal/ui/hkl_set_dialogs.h"
#include "crystal/ui/parameter_editor_dialogs.h"
#include "crystal/ui/parameter_export.h"
#include "platform/forms.h"
#include "spectra/spectrum_io.h"

// Reset each time the menu opens; set once a Make in this menu leaves the mode's FitPending
// cleared.
bool FitMadeInMenu = false;

namespace {

// The menu order comes from MenuItems and not from these values: the chosen radio index is mapped
// through the items vector.
enum MenuAction {
  maPrepare,
  maMake,
  maShowQuality,
  maSaveResults,
  maExit,
  maSendClipboard,
  maSaveParameters,
  maEditSeparate,
  maDistances,
  maLoadClipboard,
  maLinks,
  maCheckArray
};

struct MenuItem {
  MenuAction Action;
  std::string Caption;
};

// Mode 2 is the powder match; every other mode is named as the Rietveld fit.
const char* ModeName(int mode) { return mode == 2 ? "Powder match" : "Rietveld Fit"; }

const char* const ForeignArrayText = "Par.array was formed for other mode. First make the preparation";

// Twelve items in radio order; the captions carry the mode's name.
std::vector<MenuItem> MenuItems(int mode) {
  const std::string name = ModeName(mode);
  return {{maPrepare, " Prepare the " + name},
          {maMake, " Make the " + name},
          {maShowQuality, " Show the Quality of " + name},
          {maSaveResults, " Save the Results of " + name},
          {maExit, " Exit and show graphs"},
          {maSendClipboard, " ...... Send Parameters to Clipboard"},
          {maSaveParameters, " ...... Save Parameters to a file"},
          {maEditSeparate, " ...... Edit separate Parameters"},
          {maDistances, " ...... Save atomic distances"},
          {maLoadClipboard, " ...... Load Parameters from Clipboard"},
          {maLinks, " ...... Impose links between phases"},
          {maCheckArray, " ...... Check Parameter Array"}};
}

int PhaseCount() { return std::clamp(NPhases, 0, MaxPhases); }

// The fit run's progress in the STOP window; messages are handled so that STOP acts.
void ShowIteration(const std::string& text1, const std::string& text2) {
  // Does nothing unless the STOP window is open; the progress texts go in Label1 and Label2.
  if (!Form2 || !Form2->Visible()) return;
  SetupLabel(Form2->Label1, 10, 20, LabelColor, clWhite, text1);
  SetupLabel(Form2->Label2, 10, 45, LabelColor, clWhite, text2);
  HandleMessagesWhileBusy();
}

// The fitted curve at a channel of a spectrum, for the spectrum copies and the graph files.
double FittedValue(int target, int channel, int point) {
  // The profile function reads the spectrum and channel from these globals, so they are set before
  // the call. Selector 4 is passed, and only f is returned while y and w are discarded.
  ModelSpectrum = target;
  ModelChannel = channel;
  double y = 0, w = 0, f = 0;
  RietveldProfileFunction(y, w, f, point, 4);
  return f;
}

// Spectrum checks and the reflection lists; false when the menu should not open.
bool MenuPreconditions(TSpectrum& s) {
  // Only Kind 0 spectra are asked about, and the question names each step that is missing. For
  // example, a normalized but uncorrected spectrum gives "Spectrum  not corrected for absorption.
  // Proceed?".
  if (s.Kind == 0 && (!s.Normalized || !s.AbsCorrected)) {
    const std::string q = std::string("Spectrum ") + (s.Normalized ? "" : " not normalized; ") +
                          (s.AbsCorrected ? "" : " not corrected for absorption.") + " Proceed?";
    if (MessageDlg(q, mtConfirmation, mbYes | mbNo) != mrYes) return false;
    // The person takes the data as they stand: a saved set-up says so.
    s.TakeAsNormalized();
  }
  // A failed check closes the menu and shows PhaseCheckText when there is one.
  CheckPhasesHaveAtomsAndHkls();
  if (DialogResult == 0) {
    if (!PhaseCheckText.empty()) ShowMsg(PhaseCheckText);
    return false;
  }
  // The clamp keeps the spectrum index inside the HklFormed arrays.
  const size_t k = static_cast<size_t>(std::clamp(CurSpectrum, 0, MaxSpectra));
  if (s.AnalysisFirst != HklFormedFirst[k] || s.AnalysisLast != HklFormedLast[k]) {
    // Only a list that would change is worth a question: one formed for another
    // interval that holds the same reflections is this interval's list.
    double dLow = 0, dHigh = 0;
    GetIntervalDRange(dLow, dHigh);
    // When the list would not change, only the stored interval bounds are moved. Answering No to
    // the question keeps both the old list and its bounds.
    if (!HklListsWouldChange(PhaseCount(), dLow, dHigh)) {
      HklFormedFirst[k] = s.AnalysisFirst;
      HklFormedLast[k] = s.AnalysisLast;
    } else if (MessageDlg("HKLs formed for other interval. Reform?", mtConfirmation, mbYes | mbNo) == mrYes) {
      FormHklSet();
    }
  }
  for (int p = 1; p <= PhaseCount(); ++p) {
    const LATTICE& ph = Phases[static_cast<size_t>(p)];
    const int count = std::clamp(ph.HklCount, 0, MaxHklEntries);
    if (count < 1) continue;
    // The first and last reflections are taken into channels and swapped into order. Disjoint
    // ranges force new hkls: with reflections on channels 100..400 and an interval of 500..900,
    // IntervalFirst exceeds c2.
    double c1 = s.DToChannel(Hkls[1][static_cast<size_t>(p)].D);
    double c2 = s.DToChannel(Hkls[static_cast<size_t>(count)][static_cast<size_t>(p)].D);
    if (c1 > c2) std::swap(c1, c2);
    if (IntervalLast < c1 || IntervalFirst > c2) {
      ShowMsg("HKL-range and spec." + std::to_string(CurSpectrum) + " interval don't overlap,phase " +
              std::to_string(p) + "   Make new hkls");
      FormHklSet();
    }
  }
  for (int p = 1; p <= PhaseCount(); ++p) {
    // A model of Kind 6 asks the question, and a No closes the menu.
    const TPeakModel* m = PeakModels[static_cast<size_t>(p)].get();
    if (m && m->Kind == 6 &&
        MessageDlg("Peak model " + std::to_string(p) + " exponential. Proceed?", mtConfirmation, mbYes | mbNo) != mrYes)
      return false;
  }
  return true;
}

// One page of the result sequence; false after Cancel.
bool ShowPage(const std::vector<std::string>& lines) {
  OpenStandardDialog(0);
  SelectHelpBlock("fit_report");
  // Every page gets a fresh memo, so the lines of the last page do not carry over.
  PlaceMemo(3, 315);
  for (const std::string& line : lines) Form2->Memo1->AddLine(line);
  Form2->ShowModal();
  return DialogResult != 0;
}

}  // namespace

void LoadParametersFromClipboard() {}

void EditSeparateParameters() {
  DialogTitle.clear();
  OpenStandardDialog(0);
  SelectHelpBlock("separate_parameters");
  // The choices are filled directly; Default 4 preselects Exit.
  ChoiceList = LREC{};
  for (const char* item : {"Make new background parameters", "Make new unit cell parameters", "Make new atomic parameters",
                           "Exit"})
    ChoiceList.Items[static_cast<size_t>(ChoiceList.Count++)] = item;
  ChoiceList.Default = 4;
  PlaceRadioGroup(1, 1, 20, 40, 270, 120);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  // ItemIndex+1 gives the 1-based item. Background (1) and Exit (4) do nothing, and atom records
  // are remade only in mode 0.
  switch (Form2->RadioGroup1->ItemIndex() + 1) {
    case 2:
      EditUnitCellBounds();
      break;
    case 3:
      if (MainMode == 0)
        for (int p = 1; p <= PhaseCount(); ++p) PrepareAtomRecords(p, PhaseParamOffset(p));
      break;
    default:
      break;
  }
  // Set whatever item was chosen, once the window was not cancelled.
  DialogResult = 1;
}

void PreFitChecks() {
  DialogResult = 1;
  InfoText = LBREC{};
  int n = 2;
  const auto add = [&n](const std::string& line) {
    if (n <= MaxInfoLines) InfoText.Lines[static_cast<size_t>(n++)] = line;
  };
  const TSpectrum* s = CurrentSpectrum();
  bool magneticFree = false;
  if (MainMode != 2) {
    for (int p = 1; p <= PhaseCount(); ++p) {
      const LATTICE& ph = Phases[static_cast<size_t>(p)];
      const int atoms = std::clamp(ph.AtomCount, 0, MaxAtoms);
      const int o = PhaseParamOffset(p);
      // Record o+10*a+field of each atom; for example, phase offset 20, atom 2 and field 5
      // (thermal) is record 45. True only when there are atoms and none of them has Lower equal to
      // Upper.
      const auto noneFixed = [&](int field) {
        for (int a = 1; a <= atoms; ++a) {
          const PARREC& r = FitObj->Params[static_cast<size_t>(o + 10 * a + field)];
          if (r.Lower == r.Upper) return false;
        }
        return atoms > 0;
      };
      const std::string ps = std::to_string(p);
      if (noneFixed(1)) add("   occupations for phase " + ps);
      // A free origin needs one held coordinate; a centre of symmetry or an axis the
      // group turns fixes the origin along it.
      for (int axis = 0; axis < 3; ++axis)
        if (OriginFreeAlong(ph, axis) && noneFixed(2 + axis))
          add(std::string("   atom ") + "XYZ"[axis] + "-" + "coordinates for phase " + ps);
      if (noneFixed(5)) add("   thermal parameters for phase " + ps);
    }
    // The header depends only on lines added up to here.
    InfoText.Lines[1] = n > 2 ? "Warning! There are no fixed:" : " ";
    for (int p = 1; p <= PhaseCount(); ++p) {
      // For a magnetic phase, a phase record o+1..o+10 that is free and linked to itself (N equal
      // to its index) marks the magnetic parameters as free.
      if (PhaseMagnetic[static_cast<size_t>(p)] != 1) continue;
      const int o = PhaseParamOffset(p);
      for (int k = o + 1; k <= o + 10 && k <= FitObj->NPar; ++k) {
        const PARREC& r = FitObj->Params[static_cast<size_t>(k)];
        if (r.Lower != r.Upper && r.N == k) magneticFree = true;
      }
      // Three records per magnetic phase after the block offset; a record beyond NPar counts as
      // fixed.
      const int m = ParamBlockOffset(MagneticParamBlock) + 3 * (p - 1);
      bool anyFixed = false;
      for (int i = 1; i <= 3; ++i) {
        const int k = m + i;
        if (k > FitObj->NPar || FitObj->Params[static_cast<size_t>(k)].Lower == FitObj->Params[static_cast<size_t>(k)].Upper)
          anyFixed = true;
      }
      if (!anyFixed) add("Error, one of h0, k0, l0 should be fixed");
    }
    for (int p = 1; p <= PhaseCount(); ++p)
      if (!PhaseMagnetic[static_cast<size_t>(p)])
        for (int a = 1; a <= std::clamp(Phases[static_cast<size_t>(p)].AtomCount, 0, MaxAtoms); ++a)
          if (Atoms[static_cast<size_t>(a)][static_cast<size_t>(p)].ScatLength == 0)
            add("* " + Atoms[static_cast<size_t>(a)][static_cast<size_t>(p)].Name.str() + " has 0-scattering");
  }
  // Reflections whose peaks reach into the interval belong to the fit.
  const double margin = std::max(3.0, std::ceil(PeakReachChannels()));
  // Each phase's count of far reflections goes in its own message, not in the list window.
  for (int p = 1; p <= PhaseCount() && s; ++p) {
    const LATTICE& ph = Phases[static_cast<size_t>(p)];
    int outside = 0;
    for (int j = 1; j <= std::clamp(ph.HklCount, 0, MaxHklEntries); ++j) {
      const double c = s->DToChannel(Hkls[static_cast<size_t>(j)][static_cast<size_t>(p)].D);
      if (c < IntervalFirst - margin || c > IntervalLast + margin) ++outside;
    }
    if (outside != 0) ShowMsg("Warning! " + std::to_string(outside) + " hkls beyond the spectrum interval");
  }
  for (int p = 1; p <= PhaseCount(); ++p) {
    const LATTICE& ph = Phases[static_cast<size_t>(p)];
    const int o = PhaseParamOffset(p);
    int free = 0;
    // A record counts as free when its bounds differ and it is linked to itself; indices outside
    // 1..NPar are skipped.
    const auto count = [&free](int k) {
      if (k < 1 || k > FitObj->NPar) return;
      const PARREC& r = FitObj->Params[static_cast<size_t>(k)];
      if (r.Lower != r.Upper && r.N == k) ++free;
    };
    // The cell records o+2..o+7, plus ten records per atom outside mode 2, are compared with the
    // phase's reflection count.
    for (int k = o + 2; k <= o + 7; ++k) count(k);
    if (MainMode != 2)
      for (int k = o + 11; k <= o + 10 + 10 * std::clamp(ph.AtomCount, 0, MaxAtoms); ++k) count(k);
    if (free > ph.HklCount) {
      add("* Phase" + std::to_string(p) + " has " + std::to_string(free) + " free cryst.parameters");
      add("         - more than reflections");
    }
  }
  if (MainMode != 2 && magneticFree)
    add(std::string("Magnetic parameters should be same:") + "scale, unit cell, width, atoms ones");
  if (n <= 2) return;
  InfoText.Count = n - 1;
  OpenStandardDialog(0);
  SelectHelpBlock("prefit_checks");
  PlaceListBox(10, 10, 320, 360);
  Form2->ShowModal();
}

void RunRietveldFit() {
  TSpectrum* s = CurrentSpectrum();
  if (!s || !FitObj) {
    DialogResult = 0;
    return;
  }
  const int mode = std::clamp(MainMode, 0, MainModeCount - 1);
  PreFitChecks();
  if (DialogResult == 0) return;
  bool softened = false;
  TotalIterations = 0;
  // The fit is reported from the menu's own interval bounds, so these are set by the caller before
  // the run.
  s->Counts[0] = 0;
  if (s->Kind == 1) {
    // The model takes 2theta from X and the peak places from ChannelWidth: an angular
    // spectrum read with its own x axis (a type 4 file) keeps that axis's step.
    const int f = std::clamp(IntervalFirst, 1, MaxChannels - 1);
    // Step between the first two channels of the interval; it is taken only within s->Last and
    // when it is finite, positive and differs from ChannelWidth by more than one millionth of
    // itself.
    const double step = s->X[static_cast<size_t>(f + 1)] - s->X[static_cast<size_t>(f)];
    if (f + 1 <= s->Last && std::isfinite(step) && step > 0 && std::fabs(step - s->ChannelWidth) > 1e-6 * step)
      s->ChannelWidth = step;
  }
  if (s->ChannelWidth > 1e-10) {
    const int first = std::clamp(IntervalFirst, 0, MaxChannels);
    // Channel = X*ChannelsPerX + ChannelOffset, anchored so that X[first] maps onto first. Width
    // 0.02 with X[first]=10 and first=100 gives 50 and -400, and 10*50-400=100.
    s->ChannelsPerX = 1 / s->ChannelWidth;
    s->ChannelOffset = first - s->X[static_cast<size_t>(first)] * s->ChannelsPerX;
  }
  FlagZeroFixedAtoms(1);
  const std::vector<RecordLink> links =
      SaveRecordLinks(FitObj->Params.data(), std::min(FitObj->NPar, FitObj->ParCapacity()));
  int free = 0;
  FitObj->FreeCount(free);
  // Too many free records abort the run with DialogResult 0.
  if (free > MaxPar) {
    ShowMsg("More than " + std::to_string(MaxPar) + " free parameters");
    DialogResult = 0;
    return;
  }
  FitObj->Control.PrintPeriod = DebugKeys[1] ? 1 : 0;
  FitObj->NPoints = IntervalLast - IntervalFirst + 1;
  // The display hook is restored on every path from here on, including Cancel of the result page.
  const TIterationDisplay savedDisplay = IterationDisplay;
  IterationDisplay = ShowIteration;
  // Values before any round, which LastFitMovedNothing compares against.
  const std::vector<PARREC> atStart = SnapshotFitRecords();
  LastFitDiverged = false;
  // The outer loop makes one round per tick of "Repeat fitting with smaller step". The inner loop
  // repeats after a Yes to "Repeat fitting?" and after the one softening.
  for (;;) {
    for (;;) {
      // Taken before each inner pass so that a run to infinities can fall back to this point.
      const std::vector<PARREC> lastGood = SnapshotFitRecords();
      ShowStopButton();
      FitObj->Stop = false;
      FitObj->ContinueFit = 1;
      FitObj->Fit(RietveldProfileFunction, FitIterationCallback);
      TotalIterations += FitObj->Iterations;
      Form2->Close();
      FitObj->ContinueFit = 0;
      FitObj->Diagnose();
      const bool nonFinite = FitHasNonFiniteValues();
      if (FitObj->Diverged || nonFinite) {
        // A fit the engine gave up keeps the engine's last accepted values; of one
        // that ran to infinities nothing is used: records, phases and sums go back.
        if (nonFinite) RestoreFitRecords(lastGood);
        LastFitDiverged = true;
        PreparePhasesAndFactors();
        break;
      }
      bool clean = true;
      // Clean means none of Diag[1..5] is set after Diagnose.
      for (int i = 1; i <= 5; ++i) clean = clean && !FitObj->Diag[static_cast<size_t>(i)];
      // STOP skips the question, the bound changes and the softening.
      if (FitObj->Stop) break;
      bool again = false;
      // With fewer than two iterations allowed, the person decides whether to repeat.
      if (FitObj->Control.MaxIter < 2) {
        if (MessageDlg("Repeat fitting?", mtConfirmation, mbYes | mbNo) != mrYes) break;
        again = true;
      }
      // In the powder match, each hkl record o+10+j that ended on its lower bound gets a lower
      // bound one third as large, for example 0.9 to 0.3.
      if (MainMode == 2)
        for (int p = 1; p <= PhaseCount(); ++p) {
          const int o = PhaseParamOffset(p);
          for (int j = 1; j <= std::clamp(Phases[static_cast<size_t>(p)].HklCount, 0, MaxHklEntries); ++j) {
            const int k = o + 10 + j;
            if (k > FitObj->NPar) break;
            PARREC& r = FitObj->Params[static_cast<size_t>(k)];
            if (r.Value == r.Lower) r.Lower /= 3;
          }
        }
      CheckLargeErrors();
      PreparePhasesAndFactors();
      // A fit that moved nothing, or settled at its minimum, has nothing to soften.
      if (!clean && !softened && !FitObj->Settled && !FitMovedNothing(lastGood)) {
        // softened is never reset in the outer loop, so a Make softens at most once.
        FitObj->Soften();
        softened = true;
        again = true;
      }
      if (!again) break;
    }
    LastFitMovedNothing = !LastFitDiverged && FitMovedNothing(atStart);
    const int n = std::clamp(FitObj->NPar, 0, MaxPar);
    RetieRecordLinks(FitObj->Params.data(), n, links);
    for (int k = 1; k <= n; ++k) ParamArray[static_cast<size_t>(k)] = FitObj->Params[static_cast<size_t>(k)];
    // Records 4..9 are the six background coefficients of the spectrum.
    for (int i = 1; i <= 6; ++i) s->BackgroundCoeffs[static_cast<size_t>(i)] = FitObj->Params[static_cast<size_t>(3 + i)].Value;
    ParamsNotSaved[static_cast<size_t>(mode)] = true;
    // Only this mode's array is marked ready, and ParamArrayMode records the mode.
    ParamArrayReady.fill(0);
    ParamArrayReady[static_cast<size_t>(mode)] = 1;
    ParamArrayMode = mode;
    FitResultsSaved = false;
    RefreshPhaseVolumes();
    RefreshRFactors();

    OpenStandardDialog(0);
    SelectHelpBlock("fit_progress");
    InfoText = LBREC{};
    InfoText.Lines[1] = " ";
    InfoText.Lines[2] = "   INTERVAL = " + FormatReal(6, 0, IntervalFirst) + " -" + FormatReal(6, 0, IntervalLast);
    int line = 3;
    AppendFitResultLines(line);
    // Wide enough for the diagnosis lines and " Repeat fitting with smaller step".
    PlaceListBox(5, 10, 345, 260);
    PlaceBevel(5, 270, 340, 1, 90);
    ChoiceList = LREC{};
    ChoiceList.Items[0] = " Repeat fitting with smaller step";
    ChoiceList.Items[1] = " Update the spectral info";
    ChoiceList.Count = 2;
    PlaceCheckListBox(20, 280, 320, 72);
    // Values of a fit that ended with a warning reach the spectrum only when asked
    // for: the next peak search and d values would take them.
    const std::string warning = FitEndWarning();
    // "Update the spectral info" is ticked only when the fit ended without a warning.
    Form2->CheckListBox1->SetChecked(1, warning.empty());
    if (!warning.empty()) SetupLabel(Form2->Label3, 20, 356, LabelColor, clWhite, " Not ticked: " + warning);
    Form2->ShowModal();
    // Cancel returns with FitPending still set and with the run's controls in the engine, although
    // ParamArray already holds the fitted records.
    if (DialogResult == 0) {
      IterationDisplay = savedDisplay;
      return;
    }
    const bool repeat = Form2->CheckListBox1->Checked(0);
    if (Form2->CheckListBox1->Checked(1)) StoreFittedValues();
    if (!repeat) break;
    // The step is half of the set step each time, not half of the last one, so later rounds do not
    // keep shrinking it.
    FitObj->Control.Step = 0.5 * FitControls.Step;
  }
  IterationDisplay = savedDisplay;
  SetFitPending(13, true);
  // The menu reads this flag to allow the result items and to set FitMadeInMenu.
  FitPending[static_cast<size_t>(mode)] = false;
  // Iterations, step and damp go back to the set controls, undoing the softening and the halved
  // step.
  FitObj->Control.MaxIter = FitControls.MaxIter;
  FitObj->Control.Step = FitControls.Step;
  FitObj->Control.Damp = FitControls.Damp;
}

void ShowFittingResults() {
  DialogTitle = "Output of fitting results";
  // Phases and factors are refreshed before the reports are written.
  PreparePhasesAndFactors();
  OpenStandardDialog(0);
  SelectHelpBlock("fit_results");
  PlaceMemo(3, 315);
  WriteFitQuality(2);
  // The calibration the fit refined, which no other page gives.
  const std::vector<std::string> calibration = RefinedCalibrationLines(true);
  // The blank separator appears only when there are calibration lines.
  if (!calibration.empty()) OutputLine("", 2);
  for (const std::string& line : calibration) OutputLine(line, 2);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  for (int p = 1; p <= PhaseCount(); ++p) {
    OpenStandardDialog(0);
    SelectHelpBlock("fit_results");
    PlaceMemo(3, 315);
    WriteUnitCellReport(p, 2);
    Form2->ShowModal();
    if (DialogResult == 0) return;
    // Atom pages are shown only in mode 0; the anisotropy and magnetic pages are skipped in other
    // modes too.
    if (MainMode != 0) continue;
    const int o = PhaseParamOffset(p);
    for (int a = 1; a <= std::clamp(Phases[static_cast<size_t>(p)].AtomCount, 0, MaxAtoms); ++a) {
      // Record t of atom a in phase p is o+10*a+t, as in PreFitChecks.
      const auto rec = [&](int t) -> const PARREC& { return FitObj->Params[static_cast<size_t>(o + 10 * a + t)]; };
      std::vector<std::string> lines{"      Atom " + std::to_string(a) + "   No " +
                                     Atoms[static_cast<size_t>(a)][static_cast<size_t>(p)].Name.str()};
      const ATOM& atom = Atoms[static_cast<size_t>(a)][static_cast<size_t>(p)];
      if (PhaseMagnetic[static_cast<size_t>(p)] == 1) {
        // The occupation record of a magnetic atom holds |moment| x occupation.
        lines.push_back("Occupation = " + FormatReal(8, 4, atom.Occupation));
        lines.push_back(MagneticMomentText("Mag.moment = ", rec(1).Value, rec(1).Error, atom.Occupation));
      } else {
        lines.push_back("Occupation = " + FormatReal(8, 4, rec(1).Value) + "  +-" + FormatReal(7, 4, rec(1).Error));
      }
      const char* labels[9] = {"   X       = ", "   Y       = ", "   Z       = ", "  T11      = ", "  T12      = ",
                               "  T13      = ", "  T22      = ", "  T23      = ", "  T33      = "};
      // When every T term but T11 is zero, only X, Y, Z and T11 (t 2..5) are listed; otherwise all
      // nine (t 2..10).
      const bool isotropic = atom.T12 == 0 && atom.T13 == 0 && atom.T22 == 0 && atom.T23 == 0 && atom.T33 == 0;
      for (int t = 2; t <= (isotropic ? 5 : 10); ++t)
        lines.push_back(labels[t - 2] + FormatReal(8, 4, rec(t).Value) + "  +-" + FormatReal(7, 4, rec(t).Error));
      if (!ShowPage(lines)) return;
    }
    if (PhaseAnisotropic[static_cast<size_t>(p)] && AnisotropyOn) {
      OpenStandardDialog(0);
      SelectHelpBlock("fit_results");
      PlaceMemo(3, 315);
      WriteAnisotropyReport(p, 2);
      Form2->ShowModal();
      if (DialogResult == 0) return;
    }
    if (PhaseMagnetic[static_cast<size_t>(p)] == 1) {
      OpenStandardDialog(0);
      SelectHelpBlock("fit_results");
      PlaceMemo(3, 315);
      WriteMagneticAngles(p, 2);
      Form2->ShowModal();
      if (DialogResult == 0) return;
    }
  }
}

void RunRietveldMenu() {
  FitMadeInMenu = false;
  TSpectrum* s = CurrentSpectrum();
  if (s) {
    // The fit works on the spectrum's own interval, whatever part of it the graph shows.
    IntervalFirst = s->AnalysisFirst;
    IntervalLast = s->AnalysisLast;
    IntervalLength = IntervalLast - IntervalFirst + 1;
  }
  // The interval is taken from the spectrum even when there is no engine and the menu does not
  // open.
  if (!s || !FitObj) {
    DialogResult = 0;
    return;
  }
  const int mode = std::clamp(MainMode, 0, MainModeCount - 1);
  UseModeFitControls(mode);
  if (!MenuPreconditions(*s)) return;
  SetFitCurveFunction(mode, FittedValue);
  const std::vector<MenuItem> items = MenuItems(mode);
  // The item to preselect; Default takes ChoiceList.Count after the add, which is 1-based.
  MenuAction next = maPrepare;
  for (;;) {
    CheckPreparedSpectrum();
    FitObj->NPoints = IntervalLast - IntervalFirst + 1;
    DialogTitle = ModeName(mode);
    OpenStandardDialog(0);
    SelectHelpBlock("rietveld_menu");
    if (!StatusNote.empty()) SetupLabel(Form2->Label2, 50, 350, clBlue, clWhite, StatusNote);
    SetupLabel(Form2->Label1, 5, 10, LabelColor, clWhite, " Select the Option ");
    SetupLabel(Form2->Label3, 200, 10, clBlue, clWhite, "Spectrum " + std::to_string(CurSpectrum));
    ChoiceList = LREC{};
    for (const MenuItem& item : items) {
      ChoiceList.Items[static_cast<size_t>(ChoiceList.Count++)] = item.Caption;
      if (item.Action == next) ChoiceList.Default = ChoiceList.Count;
    }
    // Wider than 300 so that the longest items ("Send Parameters to Clipboard") show whole.
    PlaceRadioGroup(1, 1, 5, 30, 350, static_cast<int>(items.size()) * 25 + 40);
    Form2->ShowModal();
    if (DialogResult == 0) return;
    const int index = Form2->RadioGroup1->ItemIndex();
    // An index outside the items, such as no selection, shows the menu again.
    if (index < 0 || index >= static_cast<int>(items.size())) continue;
    const MenuAction action = items[static_cast<size_t>(index)].Action;
    // Read before the action, so an action sees the flags as they were when the item was chosen.
    const bool preparePending = PreparePending[static_cast<size_t>(mode)];
    const bool fitPending = FitPending[static_cast<size_t>(mode)];
    switch (action) {
      case maPrepare: {
        next = maMake;
        bool ok = true;
        // A false ok leaves the preparation undone.
        ConfirmUnsavedParameters(ok);
        if (!ok) break;
        CheckSpectrumInterval(CurSpectrum);
        if (DialogResult == 0) break;
        bool editAfter = false;
        PrepareParameterArray(editAfter);
        // The array editor opens only when the preparation succeeded and asked for it.
        if (DialogResult != 0 && editAfter) EditParameterArray();
        break;
      }
      case maMake:
        if (preparePending) {
          ShowMsg("First make the preparation");
          next = maPrepare;
          break;
        }
        EditFitControls();
        // Cancel of the controls closes the whole menu, not just this item.
        if (DialogResult == 0) return;
        FitObj->Control = FitControls;
        DialogTitle = ModeName(mode);  // the result page is the menu's, not the controls'
        RunRietveldFit();
        // The interval is set back to the spectrum's after the run.
        IntervalFirst = s->AnalysisFirst;
        IntervalLast = s->AnalysisLast;
        IntervalLength = IntervalLast - IntervalFirst + 1;
        if (!FitPending[static_cast<size_t>(mode)]) FitMadeInMenu = true;
        next = maShowQuality;
        break;
      case maShowQuality:
      case maSaveResults:
      case maDistances:
        if (fitPending) {
          ShowMsg("First make the fitting");
          next = maMake;
          break;
        }
        if (action == maShowQuality) {
          ShowFittingResults();
          next = maSaveResults;
        } else {
          // 0 saves the fit results and 1 saves the atomic distances.
          SaveFitResults(action == maSaveResults ? 0 : 1);
          next = maExit;
        }
        break;
      case maExit:
        // PickMode becomes 2 only when this mode has been fitted.
        if (!FitPending[static_cast<size_t>(mode)]) PickMode = 2;
        DialogResult = 1;
        return;
      case maSendClipboard:
      case maSaveParameters:
        next = maExit;
        if (FitObj->NPar == 0) {
          ShowMsg("First make the parameter array");
          next = maMake;
        } else if (ParamArrayMode != mode) {
          // Its records would be written under this mode's names and layout.
          ShowMsg(ForeignArrayText);
          next = maPrepare;
        } else if (action == maSendClipboard) {
          SendParametersToClipboard();
        } else {
          SaveParametersToFile();
          // The unsaved mark clears only when the file save ended with DialogResult other than 0.
          if (DialogResult != 0) ParamsNotSaved[static_cast<size_t>(mode)] = false;
        }
        break;
      case maLoadClipboard:
        LoadParametersFromClipboard();
        break;
      case maEditSeparate: {
        next = maMake;
        if (preparePending) {
          ShowMsg("First make the preparation");
          next = maPrepare;
          break;
        }
        const int n = std::clamp(FitObj->NPar, 0, MaxPar);
        for (int k = 1; k <= n; ++k) ParamArray[static_cast<size_t>(k)] = FitObj->Params[static_cast<size_t>(k)];
        EditSeparateParameters();
        if (DialogResult != 0)
          for (int k = 1; k <= n; ++k) FitObj->Params[static_cast<size_t>(k)] = ParamArray[static_cast<size_t>(k)];
        break;
      }
      case maCheckArray: {
        NSpectra = 1;
        // The grid shows ParamArray: it starts from the engine's records as they stand.
        const int n = std::clamp(FitObj->NPar, 0, MaxPar);
        for (int k = 1; k <= n; ++k) ParamArray[static_cast<size_t>(k)] = FitObj->Params[static_cast<size_t>(k)];
        EditParameterArray();
        // An error from the editor, such as "No parameters", is shown here and cleared.
        if (!ErrMsg.empty()) {
          ShowMsg(ErrMsg);
          ErrMsg.clear();
        }
        break;
      }
      case maLinks:
        next = maMake;
        if (FitObj->NPar == 0) {
          ShowMsg("First make the preparation");
          next = maPrepare;
        } else if (NPhases <= 1) {
          ShowMsg("Only 1 phase");
        } else {
          // The links are made on ParamArray; the engine is what the fit uses.
          const int n = std::clamp(FitObj->NPar, 0, MaxPar);
          for (int k = 1; k <= n; ++k) ParamArray[static_cast<size_t>(k)] = FitObj->Params[static_cast<size_t>(k)];
          ImposePhaseLinks();
          // The copy back runs whatever ImposePhaseLinks did.
          for (int k = 1; k <= n; ++k) FitObj->Params[static_cast<size_t>(k)] = ParamArray[static_cast<size_t>(k)];
        }
        break;
    }
  }
}
