/*
 * Defines the globals of the analysis state with their start values, and the routines that reset
 * them, keep per-mode flags and fit controls, ask about unsaved parameters, renumber peak models,
 * and check or copy spectra. Mode-indexed arrays have one entry per main mode 0..3, while point,
 * phase and atom arrays are numbered from 1. ResetAnalysisState writes these globals and ones
 * owned by other modules. The spectrum routines check an index against Spectra before they
 * dereference it, and some report their outcome through DialogResult.
 */
#include "core/analysis_state.h"

#include <algorithm>
#include <cmath>

#include "core/common.h"
#include "core/exchange.h"
#include "core/least_squares.h"
#include "core/messages.h"
#include "core/spectrum.h"

// ---- Main variables ----
int MainMode = 0;
int NSpectra = 1;
int NPhases = 1;
int CurSpectrum = 1;
int IntervalFirst = 1, IntervalLast = 1, IntervalLength = 1;
int PickMode = 0;
// Only position 2 is "x", so only Spectra[1] is marked for drawing.
std::string SpectrumSelector = " x    ";
int ParamArrayMode = 0;
std::array<int, MainModeCount> ParamArrayReady{};
std::array<bool, MainModeCount> PreparePending{true, true, true, true};
std::array<bool, MainModeCount> FitPending{true, true, true, true};
std::array<bool, MainModeCount> ParamsNotSaved{};
bool NoCrystalInfo = true;
std::array<int, MaxMarkedPoints + 1> PointModels{};
int ModelsInUse = 1;
std::string StartDir;
std::string SpaceGroupFileName = "vt.spg";
bool StopButtonOn = false;
std::array<bool, MainModeCount> FitControlsSet{};
bool XAxisInD = false;

// ---- Graph options ----
int GraphScale = 1;
double TrimCoeff = 0.5;
bool GraphErrors = false;
bool LogXScale = false;
int PixelMode = 0;
// Element 0 is spare; phases 1..6 start marked for drawing.
std::array<int, MaxPhases + 1> PhasesToGraph{0, 1, 1, 1, 1, 1, 1};
int PelixDigits = 5;

// ---- Profile model and fit set-up ----
int WidthMode = 0;
int BackgroundMode = 0;
int RietveldProfileSwitch = 0;
int FitKinematic = 0;
bool ConvolutedExpoMode = false;
bool M2Mode = false;
std::array<double, 3> M2Params{};
bool AnisotropyOn = false;
bool DeconvolutionMode = false;
double ResolutionWidth = 0.0;
int NonEquidistantChannels = 0;
double MergeThreshold = 0.5;
double WeakPeakLevel = 1.0;

// ---- Peak search and peak analysis ----
int ResolutionFitCount = 0;

// ---- Spectrum functions ----
double Smoother = 1.0;

// ---- Powder indexing ----
std::string TrueCellText;
bool AutoHklBounds = true, AutoVolume = true, AutoInitParams = true;
double DError = 0.001;
int PosUnits = 0;
bool UseSpaceGroup = false;
bool CellBinsSet = false;
int TotalTries = 0;
int SearchRestarts = 0;
std::array<TrialBin, 28> TrialGrid{};
std::array<int, MaxPhases + 1> HMax{}, HMin{}, KMax{}, KMin{}, LMax{};
std::array<double, MaxPhases + 1> CellVolumes{};
std::array<double, MaxPhases + 1> VolumeMinimizers{};

// ---- hkl sets ----
int HklSymmetryChoice = 0;

// ---- Fourier synthesis ----
TFourierMapInfo FourierMapInfo;

namespace {
int ControlsMode = -1;  // the mode FitControls belong to; -1 before the first
// One saved FITREC per mode, written when FitControls leave that mode.
std::array<FITREC, MainModeCount> KeptFitControls{};
}  // namespace

// An out-of-range mode or the mode already in use does nothing. The first call only records the
// mode. Later calls store FitControls under the old mode and restore the new mode's copy only when
// FitControlsSet[mode] is true. Otherwise FitControls keep the old mode's values, which then count
// as the new mode's.
void UseModeFitControls(int mode) {
  if (mode < 0 || mode >= MainModeCount || mode == ControlsMode) return;
  if (ControlsMode >= 0) {
    KeptFitControls[static_cast<std::size_t>(ControlsMode)] = FitControls;
    if (FitControlsSet[static_cast<std::size_t>(mode)]) FitControls = KeptFitControls[static_cast<std::size_t>(mode)];
  }
  ControlsMode = mode;
}

// Bit b of mask selects mode b, and bits above 3 are ignored: mask 5 (binary 101) sets modes 0 and
// 2, and mask 15 sets all four.
void SetPreparePending(int mask, bool value) {
  for (int b = 0; b < MainModeCount; ++b)
    if (mask & (1 << b)) PreparePending[b] = value;
}

void SetFitPending(int mask, bool value) {
  for (int b = 0; b < MainModeCount; ++b)
    if (mask & (1 << b)) FitPending[b] = value;
}

// Every mode is cleared first, so at most one mode holds a value; an out-of-range mode leaves all
// of them at 0.
void SetParamArrayReady(int mode, int value) {
  ParamArrayReady.fill(0);
  if (mode >= 0 && mode < MainModeCount) ParamArrayReady[mode] = value;
}

// Without any unsaved mode, ok stays true and no dialog appears. Otherwise the message has one
// line per unsaved mode, and ok becomes true again only if the answer is Yes.
void ConfirmUnsavedParameters(bool& ok) {
  // Texts are in mode order 0..3, matching the ParamsNotSaved indexes.
  static const char* const kModeTexts[MainModeCount] = {"Rietveld", " PowderIndexing ", " PowderMatch ",
                                                        "KESTA"};
  ok = true;
  std::string text;
  for (int m = 0; m < MainModeCount; ++m) {
    if (!ParamsNotSaved[m]) continue;
    ok = false;
    if (!text.empty()) text += "\n";
    text += std::string(kModeTexts[m]) + " parameters not saved.";
  }
  if (ok) return;
  MsgText = text;
  if (MessageDlg(MsgText + " Ignore?", mtWarning, mbYes | mbCancel) == mrYes) {
    ok = true;
    // Leaving gives up every unsaved mode that was named, not only the last one.
    ParamsNotSaved.fill(false);
  }
}

// Out-of-range numbers are first reset to 1, with a message. Each pass then counts the used
// numbers up to its limit, and for each unused m up to that count it lowers every number ≥ m and
// shifts the per-model tolerances down. A pass checks m only up to its own count, so later passes
// close gaps left above. Example: models {1,4,6}: pass 1 (limit 6, count 3) gives {1,3,5}; pass 2
// (limit 5) gives {1,2,3}; count ends as 3.
void CheckPeakModels(int& count) {
  // Clamping keeps indexes inside PointModels' 1..200.
  const int n = std::clamp(MarkedCount, 0, MaxMarkedPoints);
  for (int i = 1; i <= n; ++i) {
    if (PointModels[i] < 1 || PointModels[i] > MaxPeakModels) {
      ShowMsg("Wrong peak model number=" + std::to_string(PointModels[i]));
      PointModels[i] = 1;
    }
  }
  for (int p = 1; p <= 5; ++p) {
    // The limit runs from 6 on the first pass down to 2 on the fifth.
    const int limit = 7 - p;
    std::array<bool, MaxPeakModels + 1> used{};
    for (int i = 1; i <= n; ++i)
      if (PointModels[i] <= limit) used[PointModels[i]] = true;
    count = static_cast<int>(std::count(used.begin() + 1, used.begin() + limit + 1, true));
    for (int m = 1; m <= count; ++m) {
      bool inUse = false;
      for (int i = 1; i <= n && !inUse; ++i) inUse = PointModels[i] == m;
      if (inUse) continue;
      for (int i = 1; i <= n; ++i)
        if (PointModels[i] >= m) --PointModels[i];
      // Tolerances of models m+1..limit move down one slot to follow the renumbering; slot limit
      // keeps its old value.
      for (int j = m; j < limit; ++j) {
        ModelDeltaPos[j] = ModelDeltaPos[j + 1];
        ModelDeltaW0[j] = ModelDeltaW0[j + 1];
        ModelDeltaW1[j] = ModelDeltaW1[j + 1];
      }
    }
  }
  // count ends as the largest model number, or 0 with no marked points.
  count = 0;
  for (int i = 1; i <= n; ++i) count = std::max(count, PointModels[i]);
}

// Steps run in their numbered order. MainMode, the working interval, ParamArrayMode and the mode
// that FitControls belong to are left as they are.
void ResetAnalysisState() {
  // 1
  PointModels.fill(1);
  ParamArrayReady.fill(0);
  TrueCellText.clear();
  AutoHklBounds = AutoVolume = AutoInitParams = true;
  StopButtonOn = false;
  FitControlsSet.fill(false);
  // 2
  WidthMode = 0;
  BackgroundMode = 0;
  RietveldProfileSwitch = 0;
  FitKinematic = 0;
  ResolutionFitCount = 0;
  ConvolutedExpoMode = false;
  // 3
  for (int k = 1; k <= MaxPhases; ++k) {
    PhaseMagnetic[k] = 0;
    PhaseAnisotropic[k] = false;
  }
  XAxisInD = false;
  // 4: the peak-analysis entry is kept on purpose
  for (int m = 0; m <= 2; ++m) ParamsNotSaved[m] = false;
  // 5
  NSpectra = 1;
  NPhases = 1;
  // 6
  GraphScale = 1;
  TrimCoeff = 0.5;
  GraphErrors = false;
  // 7
  MarkedCount = 0;
  PeakSensitivity = 1.0;
  PeakResolution = 1.0;
  ModelsInUse = 1;
  // 8
  PickMode = 0;
  DSpacingCount = 0;
  DError = 0.001;
  // 9
  TotalTries = 0;
  SearchRestarts = 0;
  UseSpaceGroup = false;
  M2Mode = false;
  AnisotropyOn = false;
  HklSymmetryChoice = 0;
  PosUnits = 0;
  // Entries 1..27 get one bin each; element 0 and the widths and places keep their values.
  for (int i = 1; i <= 27; ++i) TrialGrid[i].Bins = 1;
  // 10
  PreparePending.fill(true);
  NoCrystalInfo = true;
  // 11
  for (int k = 1; k <= MaxPhases; ++k) {
    // Each phase starts with h and k bounds of -4..4, an upper l bound of 4 and a cell volume of
    // 5000.
    HMax[k] = 4;
    HMin[k] = -4;
    KMax[k] = 4;
    KMin[k] = -4;
    LMax[k] = 4;
    CellVolumes[k] = 5000.0;
    VolumeMinimizers[k] = 0;
    PhasesToGraph[k] = 1;
    Phases[k].Anisotropy = {};
  }
  // 12
  M2Params.fill(0.0);
  // 13
  SetPreparePending(15, true);
  // Mask 15 marks all four modes for fitting again.
  SetFitPending(15, true);
  // 14
  CurSpectrum = 1;
  SpectrumSelector = " x    ";
  // 15
  DeconvolutionMode = false;
  ResolutionWidth = 0.0;
  // 16
  LogXScale = false;
  PixelMode = 0;
  NonEquidistantChannels = 0;
  CellBinsSet = false;
  // 17
  Smoother = 1.0;
  MergeThreshold = 0.5;
  WeakPeakLevel = 1.0;
  PelixDigits = 5;
  // 18
  FourierMapInfo.Scale = 0.1;
  FourierMapInfo.X0 = FourierMapInfo.Y0 = FourierMapInfo.Z0 = 0.0;
  FourierMapInfo.X1 = FourierMapInfo.Y1 = FourierMapInfo.Z1 = 1.0;
  // A step of 1/30 means 30 steps span each 0..1 edge.
  FourierMapInfo.StepX = FourierMapInfo.StepY = FourierMapInfo.StepZ = 1.0 / 30;
}

// Atoms is indexed [atom][phase]. Each record gets occupation 1, moment 1 and T11 = 0.2, and its
// other numbers become zero.
void ResetAllAtoms() {
  for (int i = 1; i <= 100; ++i) {
    for (int k = 1; k <= MaxPhases; ++k) {
      ATOM& a = Atoms[i][k];
      a.Name = " ";
      a.Occupation = 1.0;
      a.X = a.Y = a.Z = 0.0;
      a.T11 = 0.2;
      a.T12 = a.T13 = a.T22 = a.T23 = a.T33 = 0.0;
      a.ScatLength = 0.0;
      a.FormFactor = {};
      a.Moment = 1.0;
      a.FoundByFourier = false;
      a.MagneticTick = false;
      a.Isotropic = false;
    }
  }
}

namespace {
// Index 0 is the effective spectrum, so 0..MaxSpectra is the valid range, and the slot must also
// exist.
bool ValidSpectrumIndex(int k) { return k >= 0 && k <= MaxSpectra && Spectra[k] != nullptr; }

// Returns the text after the last '/' or '\': "/tmp/S1" gives "S1", and a name without a separator
// comes back whole.
std::string BaseName(const std::string& name) {
  std::size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}
}  // namespace

// DialogResult stays 1 unless the index is invalid or the person chooses Abort. The kind warning
// only informs. If first > last after clamping, the loop is skipped, both maxima stay 0, and the
// message names counts. Example: counts up to 120 with all errors 0 gives "Zero-valued errors".
void CheckSpectrumInterval(int k) {
  DialogResult = 1;
  if (!ValidSpectrumIndex(k)) {
    DialogResult = 0;
    return;
  }
  const TSpectrum& s = *Spectra[k];
  if (MainMode < 3 && s.Kind == 2) ShowMsg("Warning, the spectrum is no TOF/angular one");
  const int first = std::clamp(s.AnalysisFirst, 1, MaxChannels);
  const int last = std::clamp(s.AnalysisLast, 1, MaxChannels);
  double maxCount = 0.0, maxError = 0.0;
  for (int c = first; c <= last; ++c) {
    maxCount = std::max(maxCount, std::fabs(s.Counts[c]));
    maxError = std::max(maxError, std::fabs(s.Errors[c]));
  }
  if (maxCount * maxError == 0.0) {
    std::string text = std::string("Zero-valued ") + (maxCount == 0.0 ? "counts" : "errors") +
                       " at spectrum interval " + std::to_string(k);
    if (MessageDlg(text, mtWarning, mbOK | mbAbort) == mrAbort) DialogResult = 0;
  }
}

// Pixel ScaleToScreen(2) maps to IntervalFirst, and ScaleToScreen(512) pixels span IntervalLength
// channels. A pixel half that width past the left edge gives IntervalFirst + IntervalLength/2, a
// fractional channel. ScratchReal is overwritten with IntervalLength as a side effect.
double PixelToChannel(int x) {
  ScratchReal = IntervalLength;
  return IntervalFirst + (x - ScaleToScreen(2)) * static_cast<double>(IntervalLength) / ScaleToScreen(512);
}

// An invalid index returns true silently. A spectrum that is neither loaded nor named by a
// placeholder returns true and shows a message.
bool SpectrumMissing(int k) {
  if (!ValidSpectrumIndex(k)) return true;
  const TSpectrum& s = *Spectra[k];
  // The placeholder may carry a directory: only its last component is the name.
  if (s.Loaded || IsDummyName(BaseName(s.FileName))) return false;
  ShowMsg("No spectrum " + std::to_string(k));
  return true;
}

// Copies the descriptive fields only, not the channel arrays or the analysis limits; invalid
// indexes or i == j do nothing.
void CopySpectrumHeader(int i, int j) {
  if (!ValidSpectrumIndex(i) || !ValidSpectrumIndex(j) || i == j) return;
  const TSpectrum& a = *Spectra[i];
  TSpectrum& b = *Spectra[j];
  b.FileName = a.FileName;
  b.VarFileName = a.VarFileName;
  b.FileFormat = a.FileFormat;
  b.VarFileFormat = a.VarFileFormat;
  b.First = a.First;
  b.Last = a.Last;
  b.MaxCount = a.MaxCount;
  b.MinCount = a.MinCount;
  b.Kind = a.Kind;
  b.NormConst = a.NormConst;
  b.Abs1 = a.Abs1;
  b.Abs2 = a.Abs2;
  b.SampleShape = a.SampleShape;
  b.Loaded = a.Loaded;
  b.Normalized = a.Normalized;
  b.NormalizedInFile = a.NormalizedInFile;
  b.AbsCorrected = a.AbsCorrected;
  b.BackgroundMode = a.BackgroundMode;
  b.BackgroundCoeffs = a.BackgroundCoeffs;
  b.ChannelWidth = a.ChannelWidth;
  b.Delay = a.Delay;
  b.BraggAngle = a.BraggAngle;
  b.FlightPath = a.FlightPath;
  b.Width0 = a.Width0;
  b.DeltaWidth0 = a.DeltaWidth0;
  b.Width1 = a.Width1;
  b.Width2 = a.Width2;
  b.Wavelength = a.Wavelength;
}

// A missing source or an invalid target sets DialogResult to 0; success leaves DialogResult as it
// was. Channel data is copied before the header, and the analysis limits are copied last.
void CopySpectrum(int i, int j) {
  if (SpectrumMissing(i) || !ValidSpectrumIndex(j)) {
    DialogResult = 0;
    return;
  }
  if (i == j) return;
  const TSpectrum& a = *Spectra[i];
  TSpectrum& b = *Spectra[j];
  // Copying starts at element 1, so the target's element 0 keeps its value.
  std::copy(a.Counts.begin() + 1, a.Counts.end(), b.Counts.begin() + 1);
  std::copy(a.Errors.begin() + 1, a.Errors.end(), b.Errors.begin() + 1);
  std::copy(a.X.begin() + 1, a.X.end(), b.X.begin() + 1);
  CopySpectrumHeader(i, j);
  b.AnalysisFirst = a.AnalysisFirst;
  b.AnalysisLast = a.AnalysisLast;
}
