#include "core/param_layout.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/analysis_state.h"
#include "core/crystal_records.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/spectrum.h"

std::array<PARREC, MaxPar + 1> ParamArray;
TArraySource ArraySource;
int NExponentials = 0;
int ArithmVariant = 0;

namespace {

// Counts read from the state, held to their capacities so that no loop below
// indexes past Phases, Atoms, Hkls or PointModels.
int AtomsOf(int p) { return std::clamp(Phases[p].AtomCount, 0, MaxAtoms); }
int HklsOf(int p) { return std::clamp(Phases[p].HklCount, 0, MaxHklEntries); }
// The marked points never exceed MarkedPos; a larger count would come from a fault
// elsewhere, and the layout must still not run away with it.
int MarkedInUse() { return std::clamp(MarkedCount, 0, MaxMarkedPos); }

int RietveldPhaseRecords(int p) { return 10 * (AtomsOf(p) + 1); }
int MatchPhaseRecords(int p) { return 10 + HklsOf(p); }

// Mode 3 without the m2 records: ParamBlockOffset(2) of mode 3 is this value, so
// the m2 records are the last two of the array.
int PeakAnalysisSizeWithoutM2() {
  int exponentials = std::clamp(NExponentials, 0, MaxMarkedPos);
  int n = exponentials != 0 ? 2 * exponentials + 18 : 2 * MarkedInUse() + 18;
  if (ConvolutedExpoMode) n = 5;
  if (ArithmVariant == 1) n = 3 * MarkedInUse();
  return n;
}

// B(mode) of the layout.
int BaseSize(int mode) {
  int n = 0;
  switch (mode) {
    case 0:
      n = 10;
      for (int p = 1; p <= PhasesInUse(); ++p) n += RietveldPhaseRecords(p);
      break;
    case 1:
      n = 6 * PhasesInUse() + 3 * (FitKinematic != 0 ? 1 : 0);
      break;
    case 2:
      n = 10;
      for (int p = 1; p <= PhasesInUse(); ++p) n += MatchPhaseRecords(p);
      break;
    case 3:
      n = PeakAnalysisSizeWithoutM2() + (M2Mode ? 2 : 0);
      break;
    default:
      break;
  }
  return n;
}

// The magnetic block exists only where the size counts it, in the Rietveld mode:
// in powder match it would shift the anisotropy and m2 records past the array's end.
bool MagneticBlockPresent(int mode) { return mode != 2 && AnyMagneticPhase(); }

void SetName(int k, const std::string& name) {
  if (k >= 1 && k <= MaxPar) ParamArray[k].Name = name;
}

std::string Digit(int k) { return std::to_string(k); }

bool CurrentSpectrumIsAngular() {
  const TSpectrum* s = CurrentSpectrum();
  return s && s->Kind == 1;
}

// The spectrum block and phase 1's widths into the current spectrum; false, nothing
// stored, when there is none.
bool StoreFittedSpectrumValues() {
  TSpectrum* s = CurrentSpectrum();
  if (!s) return false;
  // Record 1 is the flight path of a time-of-flight spectrum, the wavelength of
  // another (the model places its peaks so).
  if (s->Kind != 0)
    s->Wavelength = ParamArray[1].Value;
  else
    s->FlightPath = ParamArray[1].Value;
  s->BraggAngle += ParamArray[2].Value;
  s->Delay = ParamArray[3].Value;
  s->CorrectionFactor = ParamArray[10].Value;
  for (int i = 1; i <= 6; ++i) s->BackgroundCoeffs[i] = ParamArray[3 + i].Value;
  int first = PhaseParamOffset(1);
  if (PhasesInUse() >= 1 && first + 10 <= MaxPar) {
    const double w0 = ParamArray[first + 8].Value, w1 = ParamArray[first + 9].Value;
    if (WidthMode == 2) {
      // sqrt(W0 + W1 d^2) is no line of the channel: its coefficients are kept as they are.
      s->Width0 = std::max(0.01, w0);
      s->Width1 = s->Width0 + w1;
    } else {
      // The widths the model has at the two ends of the interval.
      const double w2 = s->Kind != 0 ? ParamArray[first + 10].Value : 0.0;
      auto at = [&](int channel) {
        const double a = RietveldWidthAbscissa(*s, channel);
        return w0 + w1 * a + w2 * a * a;
      };
      s->Width0 = std::max(0.01, at(IntervalFirst));
      s->Width1 = std::max(0.01, at(IntervalLast));
    }
  }
  return true;
}

// The d-spacing as FormatReal (7, 4) writes it, blanks removed.
std::string DSpacingText(double d) {
  std::string s;
  FormatRealTo(7, 4, s, d);
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

// The five background records after the constant: a polynomial, or with a real
// background (BackgroundMode 1) a peak of its own.
const char* const PolynomialBackgroundNames[5] = {"Bckg-linear", "Bckg-quadra", "Bckg-cubic", "Bckgr.4",
                                                  "Bckgr.5"};
const char* const RealBackgroundNames[5] = {"Ampl_b0", "Ampl_b1", "Pos_b", "Width_b0", "Width_b1"};

// The constant at `first`, the five further background records after it.
void NameBackgroundRecords(int first) {
  SetName(first, "Bckg-const");
  const char* const* names = BackgroundMode == 1 ? RealBackgroundNames : PolynomialBackgroundNames;
  for (int i = 1; i <= 5; ++i) SetName(first + i, names[i - 1]);
}

void NameSpectrumAndPhaseBlocks(int mode, bool angular) {
  if (angular) {
    SetName(1, "Lambda");
    SetName(2, "");
    SetName(3, "Zero-shift");
  } else {
    SetName(1, "FlightPath");
    SetName(2, "dTheta0");
    SetName(3, "Delay");
  }
  NameBackgroundRecords(4);
  SetName(10, "Spectr.Corr");

  static const char* const phaseNames[10] = {"Scale Phase", "(a*)^2",      "(b*)^2",      "(c*)^2",
                                             "2b*c*cos_a*", "2a*c*cos_b*", "2a*b*cos_g*", "Width 0",
                                             "Width 1",     "Extinction"};
  static const char* const atomNames[10] = {"Occupation", "X",   "Y",   "Z",   "T11",
                                            "T12",        "T13", "T22", "T23", "T33"};
  for (int p = 1; p <= PhasesInUse(); ++p) {
    int s = PhaseParamOffset(p) + 1;
    if (s > MaxPar) break;
    for (int i = 0; i < 10; ++i) SetName(s + i, phaseNames[i]);
    if (angular) SetName(s + 9, "Width 2");
    if (mode == 0) {
      for (int a = 1; a <= AtomsOf(p); ++a) {
        int first = s + 10 + 10 * (a - 1);
        if (first > MaxPar) break;
        for (int i = 0; i < 10; ++i) SetName(first + i, atomNames[i]);
        if (PhaseMagnetic[p] == 1) SetName(first, "OccMagM");
      }
    } else {
      for (int i = 1; i <= HklsOf(p); ++i) {
        if (s + 9 + i > MaxPar) break;
        SetName(s + 9 + i, "SF" + Digit(p) + "d=" + DSpacingText(Hkls[i][p].D));
      }
    }
  }
}

// Only a Rietveld array has magnetic records.
void NameMagneticBlock(int mode) {
  if (mode != 0 || !AnyMagneticPhase()) return;
  int base = ParamBlockOffset(MagneticParamBlock);
  for (int p = 1; p <= PhasesInUse(); ++p) {
    int k = base + 3 * (p - 1);
    if (PhaseMagnetic[p] == 1) {
      SetName(k + 1, "Phi_a Phase" + Digit(p));  // the cut to 11 characters drops the digit
      SetName(k + 2, "Phi_b");
      SetName(k + 3, "Phi_c");
    } else {
      for (int i = 1; i <= 3; ++i) SetName(k + i, " ");
    }
  }
}

void NameAnisotropyBlock() {
  if (!AnisotropyOn) return;
  static const char* const anisotropyNames[AnisoParamsPerPhase] = {
      "AnisX    ", "AnisY    ", "AnisZ    ", "Anisotr_H", "Anisotr_K", "Anisotr_L",
      "AniGamma ", "AniBeta  ", "AniAlpha ", "AniH2    ", "AniK2    ", "AniL2    "};
  int base = ParamBlockOffset(AnisotropyParamBlock);
  for (int p = 1; p <= PhasesInUse(); ++p) {
    int k = base + AnisoParamsPerPhase * (p - 1);
    for (int i = 1; i <= AnisoParamsPerPhase; ++i)
      SetName(k + i, PhaseAnisotropic[p] ? anisotropyNames[i - 1] : " ");
    if (PhaseAnisotropic[p] && PhasesInUse() >= 2) {
      std::string first = anisotropyNames[0];
      first[8] = static_cast<char>('0' + p);
      SetName(k + 1, first);
    }
  }
}

void NameIndexingRecords(bool angular) {
  int phases = PhasesInUse();
  for (int p = 1; p <= phases; ++p) {
    int k = 6 * (p - 1);
    std::string tag = phases >= 2 ? Digit(p) : "";
    SetName(k + 1, " A" + tag);
    SetName(k + 2, " B" + tag);
    SetName(k + 3, " C" + tag);
    SetName(k + 4, "cos(alpha" + tag + ")");
    SetName(k + 5, "cos( beta" + tag + ")");
    SetName(k + 6, "cos(gamma" + tag + ")");
  }
  if (FitKinematic != 0) {
    int k = 6 * phases;
    if (angular) {
      SetName(k + 1, "Lambda");
      SetName(k + 2, "");
      SetName(k + 3, "0-shift");
    } else {
      SetName(k + 1, "FlightPath");
      SetName(k + 2, "Theta");
      SetName(k + 3, "Delay(ch)");
    }
  }
}

void NamePeakAnalysisRecords() {
  // An exponential fit has one amplitude, position and width of its own for each
  // exponential, whatever points are marked.
  const int exponentials = std::clamp(NExponentials, 0, MaxPeakModels);
  int n = exponentials > 0 ? exponentials : MarkedInUse();
  NameBackgroundRecords(1);
  for (int i = 1; i <= n && 6 + i <= MaxPar; ++i) SetName(6 + i, " Ampl." + Digit(i));
  for (int i = 1; i <= n && n + 6 + i <= MaxPar; ++i) {
    // Points past the model table keep the model every point starts with.
    int model = exponentials > 0 ? i : i <= MaxMarkedPoints ? PointModels[i] : 1;
    SetName(n + 6 + i, "Pos" + Digit(i) + " mod" + Digit(model));
  }
  if (exponentials == 0) CheckPeakModels(ModelsInUse);
  for (int m = 1; m <= 6; ++m) {
    bool used = m <= (exponentials > 0 ? exponentials : ModelsInUse);
    SetName(2 * n + 6 + m, used ? "Width0 mod" + Digit(m) : "");
    SetName(2 * n + 12 + m, used ? "Width1 mod" + Digit(m) : "");
  }
}

}  // namespace

TSpectrum* CurrentSpectrum() {
  if (CurSpectrum < 0 || CurSpectrum >= static_cast<int>(Spectra.size())) return nullptr;
  return Spectra[CurSpectrum].get();
}

int PhasesInUse() { return std::clamp(NPhases, 0, MaxPhases); }

bool AnyMagneticPhase() {
  for (int p = 1; p <= PhasesInUse(); ++p)
    if (PhaseMagnetic[p] == 1) return true;
  return false;
}

namespace {

// The record count of `mode`, before the cut at MaxPar.
int UncutSize(int mode) {
  int n = BaseSize(mode);
  if (mode == 0 || mode == 2) {
    if (mode == 0 && AnyMagneticPhase()) n += 3 * PhasesInUse();
    if (AnisotropyOn) n += AnisoParamsPerPhase * PhasesInUse();
    if (M2Mode) n += 2;
  }
  return n;
}

// The layout of the array held now; empty while none was formed.
std::vector<double> HeldLayout;
// An array read from text waits for the spectrum its reading ends with.
bool TextArrayAwaitsSource = false;

}  // namespace

void CalcParamArraySize(int& n, int mode) {
  n = UncutSize(mode);
  if (n > MaxPar) {
    ShowMsg("Too many parameters - cut!");
    n = MaxPar;
  }
}

int ParamBlockOffset(int block) {
  int mode = MainMode;
  int b = BaseSize(mode);
  if (mode == 1) b = 10;
  if (mode == 3) b = PeakAnalysisSizeWithoutM2();
  if (block == MagneticParamBlock) return b;
  int magnetic = MagneticBlockPresent(mode) ? 3 * PhasesInUse() : 0;
  if (block == AnisotropyParamBlock) return b + magnetic;
  if (mode == 1 || mode == 3) return b;
  return b + magnetic + (AnisotropyOn ? AnisoParamsPerPhase * PhasesInUse() : 0);
}

int PhaseParamOffset(int k) {
  int last = std::min(k - 1, PhasesInUse());
  int offset = 0;
  switch (MainMode) {
    case 0:
      offset = 10;
      for (int j = 1; j <= last; ++j) offset += RietveldPhaseRecords(j);
      break;
    case 1:
      offset = 6 * (k - 1);
      break;
    case 2:
      offset = 10;
      for (int j = 1; j <= last; ++j) offset += MatchPhaseRecords(j);
      break;
    case 3:
      offset = 10;
      break;
    default:
      break;
  }
  return offset;
}

int SpectrumParamOffset(int k) {
  if (k == 1) return 0;
  int first = 10;
  for (int p = 1; p <= PhasesInUse(); ++p) first += RietveldPhaseRecords(p);
  return first + (3 * PhasesInUse() + 10) * (k - 2);
}

void SetM2ParamNames() {
  if (!M2Mode) return;
  int base = ParamBlockOffset(M2ParamBlock);
  SetName(base + 1, "m\"_0     ");
  SetName(base + 2, "m\"_1     ");
}

void MakeParamNames() {
  int mode = MainMode;
  bool angular = CurrentSpectrumIsAngular();
  switch (mode) {
    case 0:
    case 2:
      NameSpectrumAndPhaseBlocks(mode, angular);
      NameMagneticBlock(mode);
      NameAnisotropyBlock();
      SetM2ParamNames();
      break;
    case 1:
      NameIndexingRecords(angular);
      break;
    case 3:
      NamePeakAnalysisRecords();
      SetM2ParamNames();
      break;
    default:
      break;
  }
}

double RietveldWidthAbscissa(const TSpectrum& s, int channel) {
  if (s.Kind == 0) return WidthLineT(channel, IntervalFirst, IntervalLast);
  const double theta = s.X[static_cast<std::size_t>(std::clamp(channel, 0, MaxChannels))] / 2 / 57.29578;
  const double c = std::cos(theta);
  return c > 0 ? std::tan(theta) : c;
}

TWidthLine RietveldStartWidths(const TSpectrum& s) {
  const double a1 = RietveldWidthAbscissa(s, IntervalFirst), a2 = RietveldWidthAbscissa(s, IntervalLast);
  const TWidthLine ends = WidthLineFromEnds(s.Width0, s.Width1);
  const double atFirst = WidthLineAtFirst(ends), atLast = WidthLineAtLast(ends);
  const double w1 = a2 != a1 ? (atLast - atFirst) / (a2 - a1) : 0.0;
  return {atFirst - w1 * a1, w1};
}

void StoreFittedValues() {
  int mode = MainMode;
  if (mode != 0 && mode != 2) return;

  // The shift now lives in the Bragg angle; leaving it in the record would add it
  // again at the next fit or the next store. Without a spectrum to take it, it stays.
  if (StoreFittedSpectrumValues()) {
    ParamArray[2].Value = 0.0;
    if (FitObj && FitObj->Params.size() > 2) FitObj->Params[2].Value = 0.0;
    NoteArraySource();
  }

  for (int p = 1; p <= PhasesInUse(); ++p) {
    int o = PhaseParamOffset(p);
    if (o + 9 > MaxPar) break;
    Phases[p].PhaseWidth0 = std::max(0.01, ParamArray[o + 8].Value);
    Phases[p].PhaseWidth1 = ParamArray[o + 9].Value;
  }
}

std::vector<double> ParamLayoutKey(int mode) {
  std::vector<double> key{static_cast<double>(mode), static_cast<double>(std::min(UncutSize(mode), MaxPar))};
  auto add = [&key](double v) { key.push_back(v); };
  switch (mode) {
    case 0:
    case 2:
      add(PhasesInUse());
      for (int p = 1; p <= PhasesInUse(); ++p) {
        add(mode == 0 ? AtomsOf(p) : HklsOf(p));
        add(PhaseMagnetic[p]);
        add(PhaseAnisotropic[p] ? 1 : 0);
      }
      add(AnisotropyOn ? 1 : 0);
      add(M2Mode ? 1 : 0);
      add(BackgroundMode);
      break;
    case 1:
      add(PhasesInUse());
      add(FitKinematic);
      break;
    case 3: {
      add(ConvolutedExpoMode ? 1 : 0);
      if (ConvolutedExpoMode) break;
      add(ArithmVariant);
      add(NExponentials);
      add(M2Mode ? 1 : 0);
      add(BackgroundMode);
      // Exponentials take their places from their own grid, peaks from the marks.
      const int n = NExponentials > 0 ? 0 : MarkedInUse();
      add(n);
      for (int k = 1; k <= n; ++k) {
        add(MarkedPos[k]);
        add(k <= MaxMarkedPoints ? PointModels[k] : 1);
      }
      break;
    }
    default:
      break;
  }
  return key;
}

std::string ParamLayoutMismatch(int mode) {
  const std::vector<double> now = ParamLayoutKey(mode);
  if (HeldLayout == now) return {};
  std::string why;
  if (HeldLayout.size() < 2)
    why = "No parameter array formed yet";
  else if (HeldLayout[0] != now[0])
    why = "Old par.array was formed for other mode";
  else if (HeldLayout[1] != now[1])
    why = "New number of parameters differs from old";
  else
    why = mode == 3 ? "Old par.array was formed for other peaks" : "Old par.array was formed for other phases or fit modes";
  return why;
}

bool FittedRecordsHold(int mode) {
  if (mode < 0 || mode >= MainModeCount || FitPending[mode]) return false;
  return ParamLayoutMismatch(mode).empty();
}

std::string UseAvailableRefusal(const std::string& reason) {
  return reason + "\n" + "Untick \"Use available parameter array\" to form a new one";
}

void NoteArraySource() {
  const TSpectrum* s = CurrentSpectrum();
  if (!s) {
    ForgetArraySource();
    return;
  }
  ArraySource = TArraySource{CurSpectrum, s->FileName, s->First, s->Last, s->Kind,
                             s->ChannelWidth, s->FlightPath, s->Wavelength, s->BraggAngle, s->Delay};
}

void ForgetArraySource() { ArraySource = TArraySource{}; }

void NoteParamArrayFormed(int mode, bool fromSpectrum) {
  ParamArrayMode = mode;
  if (mode == 1) return;  // the indexing engine holds its own records
  HeldLayout = ParamLayoutKey(mode);
  if (fromSpectrum)
    NoteArraySource();
  else
    ForgetArraySource();
  TextArrayAwaitsSource = !fromSpectrum && (mode == 0 || mode == 2);
}

void NoteTextArraySource() {
  if (TextArrayAwaitsSource && (ParamArrayMode == 0 || ParamArrayMode == 2)) NoteArraySource();
  TextArrayAwaitsSource = false;
}

ArraySourceCheck CheckArraySource() {
  const TArraySource& a = ArraySource;
  if (a.Slot < 0) return ArraySourceCheck::Holds;
  const TSpectrum* s = CurrentSpectrum();
  if (!s || CurSpectrum != a.Slot || s->FileName != a.FileName || s->First != a.First || s->Last != a.Last ||
      s->Kind != a.Kind)
    return ArraySourceCheck::DataChanged;
  // Exact comparisons: every change of a geometry value counts, however small.
  // An angular spectrum's peaks stand on its 2theta axis: its channel width and Bragg
  // angle are no part of them.
  const bool same = s->Delay == a.Delay &&
                    (s->Kind == 0 ? s->FlightPath == a.FlightPath && s->ChannelWidth == a.ChannelWidth &&
                                        s->BraggAngle == a.BraggAngle
                                  : s->Wavelength == a.Wavelength);
  return same ? ArraySourceCheck::Holds : ArraySourceCheck::GeometryChanged;
}

void ResetParamLayoutState() {
  ParamArray.fill(PARREC{});
  ForgetArraySource();
  TextArrayAwaitsSource = false;
  NExponentials = 0;
  ArithmVariant = 0;
  HeldLayout.clear();
}
