#include "crystal/fit_setup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "core/analysis_state.h"
#include "core/capacities.h"
#include "core/cell_geometry.h"
#include "core/exchange.h"
#include "core/least_squares.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/param_layout.h"
#include "core/spectrum.h"
#include "crystal/atoms.h"
#include "crystal/crystallography.h"
#include "crystal/hkl.h"
#include "crystal/phase_metric.h"
#include "crystal/space_groups.h"
#include "crystal/structure_factor.h"

std::string PhaseCheckText;

namespace {

int PhaseCount() { return std::clamp(NPhases, 0, MaxPhases); }

bool InArray(int k) { return k >= 1 && k <= MaxPar; }

void Fix(int k, double v) {
  if (!InArray(k)) return;
  PARREC& r = ParamArray[static_cast<size_t>(k)];
  r.N = k;
  r.Lower = r.Value = r.Upper = v;
}

void Bound(int k, double value, double lower, double upper) {
  if (!InArray(k)) return;
  PARREC& r = ParamArray[static_cast<size_t>(k)];
  r.N = k;
  r.Value = value;
  r.Lower = std::min(lower, upper);
  r.Upper = std::max(lower, upper);
}

// Record k follows record target (target < k) one to one.
void Link(int k, int target) {
  if (!InArray(k) || !InArray(target) || target >= k) return;
  PARREC& r = ParamArray[static_cast<size_t>(k)];
  const PARREC& t = ParamArray[static_cast<size_t>(target)];
  r.N = target;
  r.A = 1.0;
  r.B = 0.0;
  r.Value = t.Value;
}

bool IsFixed(const PARREC& r) { return r.Lower == r.Upper; }

// Record 1 of a link chain: the engine wants links to point at free records.
int RootOf(int k) {
  for (int guard = 0; InArray(k) && guard < MaxPar; ++guard) {
    const int n = ParamArray[static_cast<size_t>(k)].N;
    if (n == k || n < 1 || n > k) return k;
    k = n;
  }
  return k;
}

const char* ModeName() { return MainMode == 2 ? "Powder match" : "Rietveld Fit"; }

int IntervalLo() { return std::min(IntervalFirst, IntervalLast); }
int IntervalHi() { return std::max(IntervalFirst, IntervalLast); }

// The smallest counts of the first three and of the last three channels of the
// interval: the background the starting values are measured from.
void EndCounts(const TSpectrum& s, double& start, double& end) {
  const int lo = std::clamp(IntervalLo(), 1, MaxChannels);
  const int hi = std::clamp(IntervalHi(), 1, MaxChannels);
  start = end = 0;
  bool first = true;
  for (int ch = lo; ch <= std::min(lo + 2, hi); ++ch) {
    start = first ? s.Counts[static_cast<size_t>(ch)] : std::min(start, s.Counts[static_cast<size_t>(ch)]);
    first = false;
  }
  first = true;
  for (int ch = std::max(hi - 2, lo); ch <= hi; ++ch) {
    end = first ? s.Counts[static_cast<size_t>(ch)] : std::min(end, s.Counts[static_cast<size_t>(ch)]);
    first = false;
  }
}

// Records 1..3 from the spectrum's geometry.
void PrepareInstrumentRecords(const TSpectrum& s) {
  // Record 1 places the peaks: the flight path of a time-of-flight spectrum, the
  // wavelength ("Lambda") of an angular one.
  Fix(1, s.Kind == 0 ? s.FlightPath : s.Wavelength);
  Fix(2, 0.0);
  Bound(3, s.Delay, s.Delay - 1, s.Delay + 1);
}

void PrepareSpectrumRecords() {
  TSpectrum* s = CurrentSpectrum();
  if (!s) return;
  PrepareInstrumentRecords(*s);
  SetBackgroundParams(4);
  if (MainMode == 2)
    Fix(10, 0.0);
  else
    Bound(10, ParamArray[10].Value, -1, 1);
}

// Powder match: one squared-amplitude record per reflection, started from the net
// count over its error at the reflection's channel.
void PrepareAmplitudeRecords(int p, int o) {
  const TSpectrum* s = CurrentSpectrum();
  const int n = std::clamp(Phases[static_cast<size_t>(p)].HklCount, 0, MaxHklEntries);
  const int lo = IntervalLo(), hi = IntervalHi();
  double startBg = 0, endBg = 0;
  if (s) EndCounts(*s, startBg, endBg);
  const double span = std::max(1, hi - lo);
  double previousChannel = 0;
  int previousRecord = 0;  // last record inside the interval
  for (int j = 1; j <= n && InArray(o + 10 + j); ++j) {
    const int k = o + 10 + j;
    const double d = Hkls[static_cast<size_t>(j)][static_cast<size_t>(p)].D;
    const double channel = (s && d > 0) ? s->DToChannel(d) : -1.0;
    if (!std::isfinite(channel) || channel < lo || channel > hi) {
      Fix(k, 0.0);
      continue;
    }
    const int ch = std::clamp(static_cast<int>(std::lround(channel)), 1, MaxChannels);
    const double background = startBg + (endBg - startBg) * (ch - lo) / span;
    const double error = s->Errors[static_cast<size_t>(ch)];
    const double net = s->Counts[static_cast<size_t>(ch)] - background;
    const double ratio = error > 0 ? net / error : 0.0;
    Bound(k, std::max(WeakPeakLevel, ratio), WeakPeakLevel, 1e13);
    if (previousRecord > 0 && std::fabs(channel - previousChannel) < MergeThreshold)
      Link(k, RootOf(previousRecord));
    previousChannel = channel;
    previousRecord = k;
  }
}

void PreparePhaseRecords(int p, const PhasePrepareChoice& choice) {
  LATTICE& ph = Phases[static_cast<size_t>(p)];
  const TSpectrum* s = CurrentSpectrum();
  const int o = PhaseParamOffset(p);
  ph.CellBoundPercent = choice.CellPercent;
  ph.AtomBoundPercent = choice.AtomPercent;
  CalcPhaseReciprocalCell(p);

  if (MainMode == 2)
    Fix(o + 1, 1.0);
  else
    Bound(o + 1, 1.0, std::min(1.0 / 50, 0.001), 1e12);

  double values[MetricRecordCount];
  MetricTermsInRecordOrder(ph, values);
  for (int i = 0; i < MetricRecordCount; ++i) Bound(o + FirstMetricRecord + i, values[i], -1e15, 1e15);
  CellBoundsToParameters(p, 0);
  ImposeCellConstraints(ph.CrystalSystem, ph.Setting, o + FirstMetricRecord);

  if (s) {
    // The width line runs through the spectrum's widths at the two ends of the
    // interval; sqrt(W0 + W1 d^2) starts from the spectrum's widths as they stand.
    TWidthLine line{s->Width0, (s->Width1 - s->Width0) / std::max(1, IntervalHi() - IntervalLo())};
    if (WidthMode != 2) line = RietveldStartWidths(*s);
    // An angular line's W0 is its width at tan(theta) = 0, which may lie below the floor.
    Bound(o + 8, line.W0, std::min(line.W0, std::max(0.1, line.W0 - s->DeltaWidth0)), line.W0 + s->DeltaWidth0);
    Bound(o + 9, line.W1, -100, 100);
  }
  Fix(o + 10, 0.0);

  if (MainMode == 2)
    PrepareAmplitudeRecords(p, o);
  else
    PrepareAtomRecords(p, o);
}

void PrepareMagneticRecords() {
  if (MainMode != 0 || !AnyMagneticPhase()) return;
  const int base = ParamBlockOffset(MagneticParamBlock);
  for (int p = 1; p <= PhaseCount(); ++p) {
    const auto& e = Phases[static_cast<size_t>(p)].MomentDirection;
    // Only the direction is seen, not the length of (h0, k0, l0): with all three free
    // the normal matrix is singular. The largest component holds the length.
    int largest = 1;
    for (int i = 2; i <= 3; ++i)
      if (std::fabs(e[i]) > std::fabs(e[largest])) largest = i;
    for (int i = 1; i <= 3; ++i) {
      const int k = base + 3 * (p - 1) + i;
      const double v = e[i];
      // A zero component is a direction the phase's moment lies across.
      if (PhaseMagnetic[static_cast<size_t>(p)] != 1 || v == 0 || i == largest)
        Fix(k, v);
      else
        Bound(k, v, -100, 100);
    }
  }
}

void PrepareAnisotropyRecords() {
  if (!AnisotropyOn) return;
  const int base = ParamBlockOffset(AnisotropyParamBlock);
  for (int p = 1; p <= PhaseCount(); ++p)
    for (int i = 1; i <= AnisoParamsPerPhase; ++i) {
      const int k = base + AnisoParamsPerPhase * (p - 1) + i;
      if (PhaseAnisotropic[static_cast<size_t>(p)])
        Bound(k, Phases[static_cast<size_t>(p)].Anisotropy[i], -100, 100);
      else
        Fix(k, 0.0);
    }
}

void PrepareM2Records() {
  if (!M2Mode) return;
  const int base = ParamBlockOffset(M2ParamBlock);
  for (int i = 1; i <= 2; ++i) Bound(base + i, M2Params[static_cast<size_t>(i)], -1e15, 1e15);
}

}  // namespace

void ImposeCellConstraints(PARREC* records, int first, int system, int setting, CellRecordLayout layout) {
  // The same positions in both layouts: a, b, c (or their squared reciprocals), then
  // the terms of alpha, beta and gamma.
  const int a = first + MetricA, b = first + MetricB, c = first + MetricC, al = first + MetricKL,
            be = first + MetricHL, ga = first + MetricHK;
  const auto fix = [records](int k, double v) {
    PARREC& r = records[k];
    r.N = k;
    r.A = 1.0;
    r.B = 0.0;
    r.Lower = r.Value = r.Upper = v;
  };
  // The record follows its target one to one, within the target's bounds.
  const auto link = [records](int k, int target) {
    PARREC& r = records[k];
    const PARREC& t = records[target];
    r.N = target;
    r.A = 1.0;
    r.B = 0.0;
    r.Value = t.Value;
    r.Lower = t.Lower;
    r.Upper = t.Upper;
  };
  const bool indexing = layout == CellRecordLayout::Indexing;
  switch (system) {
    case 2:  // monoclinic: the unique axis is c in setting 1 (gamma), b in setting 2 (beta)
      fix(al, 0.0);
      fix(setting == 2 ? ga : be, 0.0);
      break;
    case 3:  // orthorhombic
    case 4:  // tetragonal
    case 5:  // cubic
      fix(al, 0.0), fix(be, 0.0), fix(ga, 0.0);
      if (system >= 4) link(b, a);
      if (system == 5) link(c, a);
      break;
    case 6:  // hexagonal: gamma 120; in the metric 2a*b*cos(gamma*) = (a*)^2, gamma* = 60
      link(b, a);
      fix(al, 0.0), fix(be, 0.0);
      if (indexing)
        fix(ga, -0.5);
      else
        link(ga, a);
      break;
    case 7:  // rhombohedral
      link(b, a);
      link(c, a);
      link(be, al);
      link(ga, al);
      break;
    default:
      break;
  }
}

void ImposeCellConstraints(int system, int setting, int first) {
  if (!InArray(first) || !InArray(first + MetricRecordCount - 1)) return;
  ImposeCellConstraints(ParamArray.data(), first, system, setting, CellRecordLayout::Metric);
}

void CheckFitInterval(int a, int b, bool& ok) {
  ok = true;
  const long long length = static_cast<long long>(b) - a + 1;
  if (std::llabs(static_cast<long long>(b) - a) < 2) {
    ShowMsg("Wrong interval");
    ok = false;
  } else if (length > MaxChannels) {
    ShowMsg("Error, too long interval " + std::to_string(length));
    ok = false;
  }
}

void CheckPhasesHaveAtomsAndHkls() {
  DialogResult = 1;
  PhaseCheckText.clear();
  for (int p = 1; p <= PhaseCount(); ++p) {
    const LATTICE& ph = Phases[static_cast<size_t>(p)];
    const std::string head = "Phase " + std::to_string(p);
    if (MainMode == 0 && ph.AtomCount <= 0) {
      PhaseCheckText = head + "= No atoms for " + ModeName();
      DialogResult = 0;
    }
    if (ph.HklCount <= 0) {
      PhaseCheckText = head + "= No hkls";
      DialogResult = 0;
      return;
    }
    if (ph.HklCount > MaxHkls) {
      PhaseCheckText = head + "= Too many hkls, > 2000";
      DialogResult = 0;
    }
  }
}

std::vector<std::string> ReportHklGeneration() {
  std::vector<std::string> lines;
  int total = 0;
  for (int p = 1; p <= PhaseCount(); ++p) {
    LATTICE& ph = Phases[static_cast<size_t>(p)];
    const int n = std::clamp(ph.HklCount, 0, MaxHklEntries);
    total += n;
    double dMin = 0, dMax = 0, norm = 0, maxF = 0, maxFm = 0;
    for (int j = 1; j <= n; ++j) {
      const HKLREC& r = Hkls[static_cast<size_t>(j)][static_cast<size_t>(p)];
      if (j == 1 || r.D < dMin) dMin = r.D;
      if (j == 1 || r.D > dMax) dMax = r.D;
      norm = std::max({norm, 1.0 * r.H * r.H, 1.0 * r.K * r.K, 1.0 * r.L * r.L});
      maxF = std::max(maxF, std::hypot(r.FCos, r.FSin));
      maxFm = std::max(maxFm, std::fabs(r.FMag));
    }
    ph.AnisoNorm = norm;
    const std::string ps = std::to_string(p);
    std::string line = "Phase" + ps + ": " + std::to_string(n) + " hkls formed, d:";
    line += FormatRealTrim(4, dMin);
    line += " - ";
    line += FormatRealTrim(4, dMax);
    lines.push_back(line);
    OutputLine(line, 1);
    if (ph.HklCount > MaxHkls) ShowMsg(" For phase " + ps + " too many hkls" + " No guarantee that they are right");
    if (n > 0 && maxF == 0) ShowMsg("Warning, phase " + ps + " structure factors = 0");
    if (n > 0 && PhaseMagnetic[static_cast<size_t>(p)] == 1 && maxFm == 0)
      ShowMsg("Warning, phase " + ps + " magnetic factors = 0");
  }
  lines.push_back(" Altogether " + std::to_string(total) + " hkls");
  OutputLine(lines.back(), 1);
  return lines;
}

void SetSpectrumAngleScale(int s) {
  if (s < 0 || s > MaxSpectra || !Spectra[static_cast<size_t>(s)]) return;
  TSpectrum& sp = *Spectra[static_cast<size_t>(s)];
  const int first = std::clamp(sp.First, 0, MaxChannels);
  const int last = std::clamp(sp.Last, 0, MaxChannels);
  const double x0 = sp.X[static_cast<size_t>(first)];
  sp.Kind = 1;
  for (int ch = first; ch <= last; ++ch) sp.X[static_cast<size_t>(ch)] = (ch - first) * sp.ChannelWidth + x0;
}

void StoreSpectrumAngles(int s, double firstAngle, double step) {
  if (s < 0 || s > MaxSpectra || !Spectra[static_cast<size_t>(s)]) return;
  TSpectrum& sp = *Spectra[static_cast<size_t>(s)];
  const int first = std::clamp(sp.First, 0, MaxChannels);
  sp.X[static_cast<size_t>(first)] = firstAngle;
  sp.ChannelWidth = step;
  sp.ChannelsPerX = step == 0 ? 0.0 : 1.0 / step;
  sp.ChannelOffset = first - firstAngle * sp.ChannelsPerX;
  SetSpectrumAngleScale(s);
}

void SetBackgroundParams(int base) {
  const TSpectrum* s = CurrentSpectrum();
  if (!s || !InArray(base) || !InArray(base + 5)) return;
  for (int i = 0; i < 6; ++i) Bound(base + i, s->BackgroundCoeffs[static_cast<size_t>(i + 1)], -1e15, 1e15);
  const int n = std::clamp(s->BackgroundMode, -1, 6);
  double start = 0, end = 0;
  EndCounts(*s, start, end);
  if (n == -1) {
    for (int i = 0; i < 6; ++i) Fix(base + i, 0.0);
    return;
  }
  if (n < 6) {
    for (int i = n + 1; i < 6; ++i) Fix(base + i, 0.0);
    if (ParamArray[static_cast<size_t>(base)].Value == 0) ParamArray[static_cast<size_t>(base)].Value = (start + end) / 2;
    if (n >= 1 && ParamArray[static_cast<size_t>(base + 1)].Value == 0)
      ParamArray[static_cast<size_t>(base + 1)].Value = (end - start) / 4;
    return;
  }
  // The real background: a constant and the background peak model, whose amplitude
  // starts at the lower end counts, placed at the middle of the interval, unit widths.
  ParamArray[static_cast<size_t>(base)].Value = std::min(start, end) / 2;
  ParamArray[static_cast<size_t>(base + 1)].Value = std::max(start, end) - std::min(start, end);
  ParamArray[static_cast<size_t>(base + 2)].Value = 0.5 * (IntervalLo() + IntervalHi());
  ParamArray[static_cast<size_t>(base + 3)].Value = 1.0;
  ParamArray[static_cast<size_t>(base + 4)].Value = 1.0;
  ParamArray[static_cast<size_t>(base + 5)].Value = 1.0;
}

namespace {

// An atom sharing its site with an earlier atom of the phase (a substitution such as Hf
// for Zr) moves and vibrates with it: its free coordinates and thermal parameters follow
// the host's, keeping their own difference. Free on their own, they are not determined
// by the data beside the host's, and at a small occupation they wander off and drag the fit.
void FollowSiteHost(int phase, int atom, int offset) {
  const ATOM& a = Atoms[static_cast<size_t>(atom)][static_cast<size_t>(phase)];
  for (int j = 1; j < atom; ++j) {
    const ATOM& h = Atoms[static_cast<size_t>(j)][static_cast<size_t>(phase)];
    if (std::fabs(a.X - h.X) > 1e-6 || std::fabs(a.Y - h.Y) > 1e-6 || std::fabs(a.Z - h.Z) > 1e-6) continue;
    for (int c = 2; c <= 10; ++c) {
      const int k = offset + 10 * atom + c, host = offset + 10 * j + c;
      if (!InArray(k)) return;
      PARREC& r = ParamArray[static_cast<size_t>(k)];
      const PARREC& t = ParamArray[static_cast<size_t>(host)];
      if (IsFixed(r) || r.N != k || IsFixed(t) || t.N != host) continue;
      r.N = host;
      r.A = 1.0;
      r.B = r.Value - t.Value;
    }
    return;
  }
}

}  // namespace

void PrepareAtomRecords(int phase, int offset) {
  if (phase < 1 || phase > MaxPhases) return;
  const LATTICE& ph = Phases[static_cast<size_t>(phase)];
  const double percent = ph.AtomBoundPercent;
  const bool magnetic = PhaseMagnetic[static_cast<size_t>(phase)] == 1;
  const int n = std::clamp(ph.AtomCount, 0, MaxAtoms);
  for (int i = 1; i <= n; ++i) {
    const ATOM& a = Atoms[static_cast<size_t>(i)][static_cast<size_t>(phase)];
    const int k = offset + 10 * i;
    if (!InArray(k + 10)) return;
    Fix(k + 1, magnetic ? MomentRecordValue(a.Moment, a.Occupation) : a.Occupation);
    const double xyz[3] = {a.X, a.Y, a.Z};
    const std::array<ParameterTie, 3> ties = CoordinateTies(ph, xyz);
    for (int c = 0; c < 3; ++c) {
      const double v = xyz[c];
      const ParameterTie& tie = ties[static_cast<size_t>(c)];
      if (IsSimpleFraction(v) || tie.Kind == 1) {
        // On the site exactly: a typed 0.333 stands for 1/3.
        Fix(k + 2 + c, tie.Kind == 1 ? TypedFraction(v) : v);
      } else {
        Bound(k + 2 + c, v, v * (1 - percent / 100), v * (1 + percent / 100));
        if (tie.Kind == 2 && !IsFixed(ParamArray[static_cast<size_t>(k + 2 + tie.Source)])) {
          PARREC& r = ParamArray[static_cast<size_t>(k + 2 + c)];
          r.N = k + 2 + tie.Source;
          r.A = tie.A;
          r.B = tie.B;
        }
      }
    }
    // An isotropic atom refines B alone. The anisotropic terms of an atom on a special
    // position are tied by its site: free, they make the normal matrix singular.
    const double t[6] = {a.T11, a.T12, a.T13, a.T22, a.T23, a.T33};
    const bool isotropic = a.T22 == 0 && a.T33 == 0;
    const std::array<ParameterTie, 6> aniso =
        isotropic ? std::array<ParameterTie, 6>{} : AnisotropicTies(ph, xyz);
    for (int c = 0; c < 6; ++c) {
      const ParameterTie& tie = aniso[static_cast<size_t>(c)];
      if (c > 0 && isotropic) {
        Fix(k + 5 + c, t[c]);
      } else if (tie.Kind == 1) {
        Fix(k + 5 + c, tie.Source < 0 ? 0.0 : t[c]);
      } else {
        Bound(k + 5 + c, t[c], -1e15, 1e15);
        if (tie.Kind == 2 && !IsFixed(ParamArray[static_cast<size_t>(k + 5 + tie.Source)])) {
          PARREC& r = ParamArray[static_cast<size_t>(k + 5 + c)];
          r.N = k + 5 + tie.Source;
          r.A = tie.A;
          r.B = 0;
          r.Value = tie.A * t[tie.Source];
        }
      }
    }
    FollowSiteHost(phase, i, offset);
  }
}

std::vector<std::string> SiteOccupationWarnings() {
  std::vector<std::string> lines;
  for (int p = 1; p <= PhaseCount(); ++p) {
    const LATTICE& ph = Phases[static_cast<size_t>(p)];
    const int n = std::clamp(ph.AtomCount, 0, MaxAtoms);
    for (int i = 1; i <= n; ++i) {
      const ATOM& a = Atoms[static_cast<size_t>(i)][static_cast<size_t>(p)];
      const double xyz[3] = {a.X, a.Y, a.Z};
      const double full = FullSiteOccupation(ph, xyz);
      if (a.Occupation <= full * 1.005) continue;  // typed to three decimals
      lines.push_back("Phase " + std::to_string(p) + ", atom " + std::to_string(i) + " " + a.Name.str() +
                      ": occupation " + FormatRealTrim(4, a.Occupation) + ", a full site is " +
                      FormatRealTrim(4, full));
    }
  }
  return lines;
}

void WarnSiteOccupations() {
  if (MainMode != 0) return;
  const std::vector<std::string> lines = SiteOccupationWarnings();
  if (lines.empty()) return;
  std::string text = "Warning, occupation above a full site\n(site multiplicity / general multiplicity):";
  OutputLine("Warning, occupation above a full site (site multiplicity / general multiplicity):", 1);
  for (const std::string& line : lines) {
    text += "\n" + line;
    OutputLine(line, 1);
  }
  ShowMsg(text);
}

void SetDefaultFitControls() {
  const int mode = std::clamp(MainMode, 0, MainModeCount - 1);
  if (FitControlsSet[static_cast<size_t>(mode)] || !FitObj) return;
  FitObj->SetDefaults();
  FitControls = FitObj->Control;
  FitControls.Step = 0.99;
  FitControls.Damp = 0.01;
  FitControls.MaxIter = 6;
  FitControls.EpsReq = 0;
  if (MainMode == 2 || AnisotropyOn) {
    FitControls.Step = 0.25;
    FitControls.Damp = 0.1;
    FitControls.MaxIter = 20;
  }
  FitControlsSet[static_cast<size_t>(mode)] = true;
}

bool SizeParameterArray(int& n) {
  CalcParamArraySize(n, MainMode);
  if (!FitObj) return false;
  FitObj->NPar = std::min(n, FitObj->ParCapacity());
  if (n > IntervalHi() - IntervalLo() + 1) ShowMsg("Warning, N of parameters > N of channels");
  return true;
}

void OfferedFitInterval(const TSpectrum& s, int& first, int& last) {
  const int lo = std::clamp(s.First, 1, MaxChannels), hi = std::clamp(s.Last, lo, MaxChannels);
  first = std::min(IntervalFirst, IntervalLast);
  last = std::max(IntervalFirst, IntervalLast);
  if (first >= lo && last <= hi) return;
  // A working interval of other data: the spectrum's own, inside its channels.
  first = std::clamp(std::min(s.AnalysisFirst, s.AnalysisLast), lo, hi);
  last = std::clamp(std::max(s.AnalysisFirst, s.AnalysisLast), first, hi);
}

bool StoreFitInterval(TSpectrum& s, double first, double last) {
  for (double v : {first, last})
    if (!(v >= s.First && v <= s.Last)) {
      ShowMsg("Wrong spectrum bound - " + std::to_string(std::isfinite(v) ? static_cast<long long>(v) : 0LL));
      DialogResult = 0;
      return false;
    }
  const int a = static_cast<int>(std::min(first, last)), b = static_cast<int>(std::max(first, last));
  IntervalFirst = s.AnalysisFirst = a;
  IntervalLast = s.AnalysisLast = b;
  IntervalLength = b - a + 1;
  return true;
}

bool ExpandAnisotropicPhases() {
  bool expanded = false;
  for (int p = 1; p <= PhaseCount(); ++p) {
    if (!PhaseAnisotropic[static_cast<size_t>(p)]) continue;
    if (Phases[static_cast<size_t>(p)].GroupNumber == 1)
      ShowMsg("Symmetry already triclinic");
    else
      expanded = ExpandAtomsBySymmetry(p, 2) || expanded;
  }
  return expanded;
}

bool UseAvailableParameterArray() {
  if (!FitObj) return false;
  const int mode = std::clamp(MainMode, 0, MainModeCount - 1);
  const std::string why = ParamLayoutMismatch(mode);
  if (!why.empty()) {
    ShowMsg(UseAvailableRefusal(why));
    DialogResult = 0;
    PreparePending[static_cast<size_t>(mode)] = true;
    return false;
  }
  int n = 0;
  SizeParameterArray(n);
  FollowSpectrumGeometry();
  // Taken over as it stands: an array read from text keeps having no source.
  ParamArrayMode = mode;
  SetParamArrayReady(mode, 1);
  PreparePending[static_cast<size_t>(mode)] = false;
  DialogResult = 1;
  return true;
}

namespace {

// The records whose values no crystal or spectrum data keep: the geometry of the
// spectrum block, the phase scales and widths, and the powder-match amplitudes. The
// cell, atoms, moment directions, anisotropy and background are written back into
// the crystal and spectrum data after a fit and so come back with the new array.
bool IsCarriedRecord(int k) {
  if (k == 10) return true;
  for (int p = 1; p <= PhaseCount(); ++p) {
    const int o = PhaseParamOffset(p);
    if (k == o + 1 || k == o + 8 || k == o + 9 || k == o + 10) return true;
  }
  return false;
}

bool IsAmplitudeRecord(int k) {
  if (MainMode != 2) return false;
  for (int p = 1; p <= PhaseCount(); ++p) {
    const int o = PhaseParamOffset(p);
    if (k > o + 10 && k <= o + 10 + std::clamp(Phases[static_cast<size_t>(p)].HklCount, 0, MaxHkls)) return true;
  }
  return false;
}

// A new preparation of the same layout (to free the atoms in a second stage) goes on
// from the values refined or edited so far: a scale back at 1 or a width back at its
// start throws the next fit into a false minimum. Fixings and links follow the new
// preparation; bounds widen to hold the value carried over. The geometry records
// (flight path or wavelength, Bragg-angle shift, delay) go on only while the spectrum
// holds the geometry they were taken from: one edited since, or stored by the fit,
// is what they start from. Nothing goes on into the data of another spectrum, and an
// amplitude the new interval leaves out stays fixed at 0.
void CarryValuesOver(const std::array<PARREC, MaxPar + 1>& old, int count) {
  const ArraySourceCheck source = CheckArraySource();
  if (source == ArraySourceCheck::DataChanged) return;
  for (int k = 1; k <= count; ++k) {
    const bool geometry = k <= 3 && source == ArraySourceCheck::Holds;
    const bool amplitude = IsAmplitudeRecord(k) && !IsFixed(ParamArray[static_cast<size_t>(k)]);
    if (!geometry && !amplitude && !IsCarriedRecord(k)) continue;
    const PARREC& from = old[static_cast<size_t>(k)];
    PARREC& r = ParamArray[static_cast<size_t>(k)];
    if (from.Name.str() != r.Name.str() || !std::isfinite(from.Value)) continue;
    const double v = from.Value;
    if (IsFixed(r)) {
      r.Lower = r.Value = r.Upper = v;
      continue;
    }
    r.Value = v;
    for (int p = 1; p <= PhaseCount(); ++p)
      if (k == PhaseParamOffset(p) + 1) r.Lower = std::min(r.Lower, std::min(v / 50, 0.001));
    r.Lower = std::min(r.Lower, v);
    r.Upper = std::max(r.Upper, v);
  }
}

}  // namespace

bool FillParameterArray(const std::vector<PhasePrepareChoice>& choices, bool linkExpanded) {
  if (!FitObj) return false;
  // The earlier array stays when the new one is refused.
  auto saved = std::make_unique<std::array<PARREC, MaxPar + 1>>(ParamArray);
  const int savedNPar = FitObj->NPar;
  std::vector<PARREC> savedEngine(FitObj->Params);

  const int mode = std::clamp(MainMode, 0, MainModeCount - 1);
  // The array held goes on into this one while it stands for the same records of data
  // it was taken from (prepared, or read from text with the spectrum then current).
  const bool carry = ParamArrayReady[static_cast<size_t>(mode)] == 1 && ArraySource.Slot >= 0 &&
                     ParamLayoutMismatch(mode).empty();
  int n = 0;
  CalcParamArraySize(n, MainMode);
  for (int k = 1; k <= MaxPar; ++k) {
    ParamArray[static_cast<size_t>(k)] = PARREC{};
    ParamArray[static_cast<size_t>(k)].N = k;
  }
  PrepareSpectrumRecords();
  for (int p = 1; p <= PhaseCount(); ++p)
    PreparePhaseRecords(p, static_cast<size_t>(p) < choices.size() ? choices[static_cast<size_t>(p)] : PhasePrepareChoice{});
  if (MainMode == 0) {
    if (linkExpanded) LinkExpandedAtomParams(1);
    for (int p = 2; p <= PhaseCount() && static_cast<size_t>(p) < choices.size(); ++p)
      if (choices[static_cast<size_t>(p)].SymmetryLinks) LinkAtomParamsBySymmetry(p);
  }
  PrepareMagneticRecords();
  PrepareAnisotropyRecords();
  PrepareM2Records();
  MakeParamNames();
  if (carry) CarryValuesOver(*saved, std::min(n, MaxPar));

  const int np = std::min(n, FitObj->ParCapacity());
  FitObj->NPar = np;
  for (int k = 1; k <= np; ++k) FitObj->Params[static_cast<size_t>(k)] = ParamArray[static_cast<size_t>(k)];
  int free = 0;
  FitObj->FreeCount(free);
  if (free > MaxFreePar) {
    ParamArray = *saved;
    FitObj->NPar = savedNPar;
    FitObj->Params = std::move(savedEngine);
    ShowMsg("Number of free parameters > 200\n Take shorter interval");
    DialogResult = 0;
    return false;
  }
  NoteParamArrayFormed(mode, true);
  SetParamArrayReady(mode, 1);
  PreparePending[static_cast<size_t>(mode)] = false;
  FitPending[static_cast<size_t>(mode)] = true;
  return true;
}

void FollowSpectrumGeometry() {
  const TSpectrum* s = CurrentSpectrum();
  if (!s || (MainMode != 0 && MainMode != 2) || CheckArraySource() == ArraySourceCheck::Holds) return;
  PrepareInstrumentRecords(*s);
  if (FitObj)
    for (int k = 1; k <= std::min(3, FitObj->NPar); ++k) FitObj->Params[static_cast<size_t>(k)] = ParamArray[static_cast<size_t>(k)];
  NoteArraySource();
}

void CheckPreparedSpectrum() {
  if (MainMode != 0 && MainMode != 2) return;
  const int mode = MainMode;
  switch (CheckArraySource()) {
    case ArraySourceCheck::DataChanged:
      // Scales, widths and amplitudes belong to the data they were fitted to.
      ParamArrayReady[static_cast<size_t>(mode)] = 0;
      PreparePending[static_cast<size_t>(mode)] = true;
      break;
    case ArraySourceCheck::GeometryChanged:
      PreparePending[static_cast<size_t>(mode)] = true;
      break;
    case ArraySourceCheck::Holds:
      break;
  }
}

void LinkPhaseRecords(int left, int right, bool scale, bool cell, bool width) {
  if (left < 1 || right <= left || right > PhaseCount()) return;
  const int ol = PhaseParamOffset(left), orr = PhaseParamOffset(right);
  // Record k follows record target scaled by factor.
  auto linkScaled = [](int k, int target, double factor) {
    Link(k, target);
    if (!InArray(k) || !InArray(target)) return;
    PARREC& r = ParamArray[static_cast<size_t>(k)];
    r.A = factor;
    r.Value = factor * ParamArray[static_cast<size_t>(target)].Value;
  };
  auto link = [&](int first, int last, bool byRatio) {
    for (int i = first; i <= last; ++i) {
      const int k = orr + i;
      if (!InArray(k) || !InArray(ol + i) || IsFixed(ParamArray[static_cast<size_t>(k)])) continue;
      const int target = RootOf(ol + i);
      const double from = ParamArray[static_cast<size_t>(ol + i)].Value, to = ParamArray[static_cast<size_t>(k)].Value;
      // A cell that is a multiple of the other (a magnetic cell) keeps its proportion.
      linkScaled(k, target, byRatio && from != 0 && to != 0 ? to / from : 1.0);
    }
  };
  if (scale) {
    const int k = orr + 1;
    if (InArray(k) && InArray(ol + 1) && !IsFixed(ParamArray[static_cast<size_t>(k)])) {
      // The model has no volume factor, and the structure factor carries the number of
      // centring translations (C + 1) once more: the scale of a phase holds
      // 1 / (V (C + 1))^2, so a magnetic phase takes the nuclear scale times
      // (V_n / V_m)^2 ((C_n + 1) / (C_m + 1))^2.
      double factor = 1.0;
      const bool magneticPair = (PhaseMagnetic[static_cast<size_t>(left)] == 1) != (PhaseMagnetic[static_cast<size_t>(right)] == 1);
      const LATTICE& pl = Phases[static_cast<size_t>(left)];
      const LATTICE& pr = Phases[static_cast<size_t>(right)];
      const double vl = pl.Volume * (std::clamp(pl.CentringCount, 0, 3) + 1);
      const double vr = pr.Volume * (std::clamp(pr.CentringCount, 0, 3) + 1);
      if (magneticPair && vl > 0 && vr > 0) factor = (vl / vr) * (vl / vr);
      linkScaled(k, RootOf(ol + 1), factor);
    }
  }
  if (cell) link(2, 7, true);
  if (width) link(8, 10, false);
}

void ResetFitSetupState() {
  PhaseCheckText.clear();
}
