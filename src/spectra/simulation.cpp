/*
 * Simulates spectra and test data from the current fit state. FillSimulatedSpectrum evaluates the
 * model of the main mode channel by channel: the Rietveld profile in modes 0 and 2, and a peak sum
 * or a sum of sines in mode 3. It can weight the model by the effective spectrum and add Gaussian
 * noise. SetSimulatedPeakRecords turns user-given peaks into peak-fit parameter records, and
 * MakeAnisotropicSpectrum sums profiles over a 21x21 grid of altered cells. MakeSimulatedDSpacings
 * builds a d-spacing list from the phases' reflections. The long computations work into local
 * buffers and save the random seeds and model globals, so STOP leaves them unchanged.
 */
#include "spectra/simulation.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <type_traits>
#include <vector>

#include "core/analysis_state.h"
#include "core/array_index.h"
#include "core/busy.h"
#include "core/crystal_records.h"
#include "core/exchange.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/peak_search.h"
#include "core/random.h"
#include "core/spectrum.h"
#include "core/cell_geometry.h"
#include "core/common.h"
#include "crystal/hkl_sets.h"
#include "crystal/peak_functions.h"
#include "crystal/phase_metric.h"
#include "crystal/profile_shared.h"
#include "crystal/rietveld_model.h"
#include "spectra/kesta.h"

// The settings records of the simulation dialogs; ResetSimulationState sets all three back to
// their defaults.
TSimulationSwitches SimulationSwitches;
TDSpacingSimulation DSpacingSimulation;
TAnisoConvolution AnisoConvolution;

void ResetSimulationState() {
  SimulationSwitches = TSimulationSwitches{};
  DSpacingSimulation = TDSpacingSimulation{};
  AnisoConvolution = TAnisoConvolution{};
}

namespace {

using TModelProc = void (*)(double&, double&, double&, int, int);

// Gives no observed value or weight; the calculated value is the sine sum at ModelChannel rounded
// to a whole channel.
void SinusModel(double& YObs, double& Weight, double& YCalc, int, int) {
  YObs = 0;
  Weight = 0;
  SimulateSinusSum(YCalc, static_cast<int>(std::lround(ModelChannel)));
}

}  // namespace

// Example: y = 99 gives sigma = 10, and a deviate g = -0.5 gives count 94 with error 10. For y = 0
// the error is 1, not 0.
void SimulatedChannel(double y, double g, bool doubleSigned, double& count, double& error) {
  const double sigma = std::sqrt(std::fabs(y) + 1.0);
  error = sigma;
  count = y + sigma * g;
  if (!doubleSigned && count < 0) count = 0;
}

// The amplitudes are records 7..6+n and the periods 7+n..6+2n, as SetSimulatedPeakRecords lays
// them out; for n = 2 that is amplitudes 7, 8 and periods 9, 10. The loop stops at the first
// period beyond NPar, and a zero period is skipped.
void SimulateSinusSum(double& y, int channel) {
  y = 0;
  if (!FitObj) return;
  const int n = std::clamp(MarkedCount, 0, MaxMarkedPos);
  const int nPar = std::min(FitObj->NPar, FitObj->ParCapacity());
  for (int k = 1; k <= n && 6 + n + k <= nPar; ++k) {
    const double amplitude = FitObj->Params[Ix(6 + k)].Value;
    const double period = FitObj->Params[Ix(6 + n + k)].Value;
    if (period == 0) continue;
    y += amplitude * std::sin(channel * 2 * std::numbers::pi / period);
  }
}

bool FillSimulatedSpectrum() {
  const TSimulationSwitches& sw = SimulationSwitches;
  const int t = sw.Target;
  if (t < 1 || t > MaxSpectra || !Spectra[Ix(t)] || !FitObj) return false;
  TModelProc model = nullptr;
  // Modes other than 0, 2 and 3 have no model, so nothing is simulated.
  if (MainMode == 0 || MainMode == 2)
    model = RietveldProfileFunction;
  else if (MainMode == 3)
    model = sw.Sinuses ? SinusModel : PeakSumModelFunction;
  if (!model) return false;
  TSpectrum& s = *Spectra[Ix(t)];
  const int a = std::max(s.AnalysisFirst, 1);
  const int b = std::min(s.AnalysisLast, MaxChannels);
  if (a > b) return false;

  // "Use the effective spectrum": the model times the incident spectrum at the
  // channel's flight time, relative to its largest value (raw counts, as the
  // normalisation would divide them back).
  const TSpectrum* eff = Spectra[0] && Spectra[0]->Loaded && Spectra[0]->ChannelWidth != 0 && s.ChannelWidth != 0
                             ? Spectra[0].get()
                             : nullptr;
  int effFirst = 1, effLast = 0;
  double effLargest = 0;
  if (eff) {
    effFirst = std::clamp(eff->First, 1, MaxChannels);
    effLast = std::clamp(eff->Last, effFirst, MaxChannels);
    for (int k = effFirst; k <= effLast; ++k) effLargest = std::max(effLargest, eff->Counts[Ix(k)]);
  }
  const auto effective = [&](int ch) {
    // Without an effective spectrum, or with one whose counts are all 0 or below, the model is
    // left unscaled.
    if (!eff || !(effLargest > 0)) return 1.0;
    // Example: width 4 and delay 10 in the target, width 2 and delay 0 in the effective spectrum:
    // channel 5 maps to (15*4 - 0)/2 = 30.
    const double x = ((ch + s.Delay) * s.ChannelWidth - eff->Delay * eff->ChannelWidth) / eff->ChannelWidth;
    // A channel outside the effective spectrum's range gets factor 0, which zeroes the model
    // there.
    if (!(x >= effFirst && x <= effLast)) return 0.0;
    const int k = static_cast<int>(x);
    if (k >= effLast) return eff->Counts[Ix(effLast)] / effLargest;
    return (eff->Counts[Ix(k)] + (eff->Counts[Ix(k + 1)] - eff->Counts[Ix(k)]) * (x - k)) / effLargest;
  };
  // The channels are made apart and taken only when all are done: STOP between
  // blocks leaves the spectrum, and the generator's draws, as they were.
  const auto count = static_cast<size_t>(b - a + 1);
  std::vector<double> counts(count), errors(count), xs(count);
  const long long seed1 = RandomSeed1, seed2 = RandomSeed2;
  const double x1 = s.X[1];
  // The model functions read ModelSpectrum and ModelChannel; both are restored after the loop
  // whether or not STOP was pressed.
  const int savedSpectrum = ModelSpectrum;
  const double savedChannel = ModelChannel;
  ModelSpectrum = t;
  double spare = 0;
  bool haveSpare = false;
  bool stopped = false;
  constexpr int BlockChannels = 256;
  for (int ch = a; ch <= b && !stopped; ++ch) {
    const auto u = static_cast<size_t>(ch - a);
    ModelChannel = ch;
    double yObs = 0, w = 0, y = 0;
    model(yObs, w, y, 1, 4);
    if (model == RietveldProfileFunction && (sw.SinglePhaseWithBackground || sw.SinglePhaseNoBackground)) {
      // One phase's part (ModelParts[1 + phase]), with or without the background.
      const int phase = std::clamp(sw.SinglePhase, 1, MaxPhases);
      y = ModelParts[Ix(1 + phase)] + (sw.SinglePhaseNoBackground ? 0.0 : ModelParts[0]);
    }
    if (sw.UseEffective) y *= effective(ch);
    double g = 0;
    if (sw.WithErrors) {
      // The deviates come in pairs; the second serves the next channel.
      if (haveSpare) {
        g = spare;
      } else {
        GenerateGaussPair(g, spare);
      }
      // Example: channel 1 draws a pair and uses the first deviate, channel 2 uses the spare, and
      // channel 3 draws again.
      haveSpare = !haveSpare;
    }
    SimulatedChannel(y, g, sw.DoubleSigned, counts[u], errors[u]);
    // A time-of-flight spectrum keeps its d axis in every mode; the peak analysis lays
    // an even axis under other spectra.
    if (s.Kind == 0)
      xs[u] = s.ChannelToD(ch);
    else if (MainMode == 3)
      xs[u] = x1 + (ch - 1) * s.ChannelWidth;
    else
      xs[u] = s.X[Ix(ch)];
    // STOP is checked after each 256 channels (ch - a = 255, 511, ...) and at the last channel.
    if ((ch - a) % BlockChannels == BlockChannels - 1 || ch == b) stopped = !KeepGoingWhileBusy();
  }
  ModelSpectrum = savedSpectrum;
  ModelChannel = savedChannel;
  if (stopped) {
    RandomSeed1 = seed1;
    RandomSeed2 = seed2;
    return false;
  }
  // Counts, errors and axis are written into channels a..b only after the whole range is done, and
  // DoubleSigned is set only then.
  std::copy(counts.begin(), counts.end(), s.Counts.begin() + a);
  std::copy(errors.begin(), errors.end(), s.Errors.begin() + a);
  std::copy(xs.begin(), xs.end(), s.X.begin() + a);
  s.DoubleSigned = sw.DoubleSigned;
  return true;
}

// Records run 1..n; a fixed record (Lower == Upper) is skipped. A random sign moves each value by
// 5% of its size, at least 0.05: 10 moves by 0.5 and 0.2 by 0.05. The result is clamped into the
// bounds, whichever of them is larger.
void DisturbParameterRecords(PARREC* records, int n) {
  if (!records) return;
  for (int k = 1; k <= n; ++k) {
    PARREC& r = records[k];
    if (r.Lower == r.Upper) continue;
    const double s = RandomUniform() - 0.5 < 0 ? -1.0 : 1.0;
    r.Value += s * std::max(std::fabs(r.Value) / 20, 0.05);
    r.Value = std::clamp(r.Value, std::min(r.Lower, r.Upper), std::max(r.Lower, r.Upper));
  }
}

bool SetSimulatedPeakRecords(const TSimulatedPeakData& data) {
  TSpectrum* s = CurrentSpectrum();
  if (!s || !FitObj) return false;
  // The record builder sorts the peaks and drops those outside the interval
  // or within a channel of another; the values follow the same selection.
  std::vector<TSimulatedPeak> peaks;
  for (const TSimulatedPeak& p : data.Peaks)
    if (p.Position >= s->AnalysisFirst && p.Position <= s->AnalysisLast) peaks.push_back(p);
  std::stable_sort(peaks.begin(), peaks.end(),
                   [](const TSimulatedPeak& a, const TSimulatedPeak& b) { return a.Position < b.Position; });
  // After sorting, peaks closer than one channel are thinned so that the first of them stays.
  peaks.erase(std::unique(peaks.begin(), peaks.end(),
                          [](const TSimulatedPeak& a, const TSimulatedPeak& b) {
                            return std::fabs(a.Position - b.Position) < 1.0;
                          }),
              peaks.end());
  if (peaks.size() > static_cast<size_t>(MaxSearchPeaks)) peaks.resize(static_cast<size_t>(MaxSearchPeaks));
  const int n = static_cast<int>(peaks.size());
  // The peaks become the marked positions; each model index is clamped to 1..MaxPeakModels.
  MarkedCount = n;
  for (int k = 1; k <= n; ++k) {
    MarkedPos[Ix(k)] = peaks[Ix(k - 1)].Position;
    PointModels[Ix(k)] = std::clamp(peaks[Ix(k - 1)].Model, 1, MaxPeakModels);
  }
  // The spectrum's width line comes from model 1's begin and end widths.
  s->Width0 = data.WidthBegin[1];
  s->Width1 = data.WidthEnd[1];
  // The width lines run over the analysis interval, as in the peak fit.
  const int savedFirst = IntervalFirst, savedLast = IntervalLast, savedLength = IntervalLength;
  IntervalFirst = s->AnalysisFirst;
  IntervalLast = s->AnalysisLast;
  IntervalLength = IntervalLast - IntervalFirst + 1;
  if (!BuildPeakParameters()) {
    IntervalFirst = savedFirst;
    IntervalLast = savedLast;
    IntervalLength = savedLength;
    return false;
  }
  // The bounds are widened to take in the value, so a given value is never clamped by old limits.
  auto put = [](int k, double v) {
    PARREC& r = ParamArray[Ix(k)];
    r.Value = v;
    r.Lower = std::min(r.Lower, v);
    r.Upper = std::max(r.Upper, v);
  };
  // The layout is background 1..6, amplitudes 7..6+n, positions 7+n..6+2n, then widths from wb:
  // for n = 3, amplitudes 7..9, positions 10..12, and W0 of model m at 12+m.
  for (int b = 1; b <= 6; ++b) put(b, data.Background[Ix(b)]);
  for (int k = 1; k <= n; ++k) {
    put(6 + k, peaks[Ix(k - 1)].Amplitude);
    put(6 + n + k, peaks[Ix(k - 1)].Position);
  }
  const int wb = 2 * n + 6;
  for (int m = 1; m <= MaxPeakModels; ++m) {
    // BuildPeakParameters marks an unused model by a fixed width record, so its widths are
    // skipped.
    if (ParamArray[Ix(wb + m)].Lower == ParamArray[Ix(wb + m)].Upper) continue;  // model not in use
    const TWidthLine line = WidthLineFromEnds(data.WidthBegin[Ix(m)], data.WidthEnd[Ix(m)]);
    put(wb + m, line.W0);
    put(wb + 6 + m, line.W1);
  }
  if (M2Mode) {
    put(wb + 13, data.M2[1]);
    put(wb + 14, data.M2[2]);
  }
  MakeParamNames();
  // The copy is bounded by the record count, MaxPar and the capacity of FitObj.
  const int npar = std::min({KestaRecordCount(), MaxPar, FitObj->ParCapacity()});
  for (int k = 1; k <= npar; ++k) FitObj->Params[Ix(k)] = ParamArray[Ix(k)];
  FitObj->NPar = npar;
  ParamArrayMode = 3;
  return true;
}

// i and j are grid offsets in -10..10. A zero width becomes 1e-6, so for the Gaussian every cell
// off that axis gets almost no weight.
double AnisoWeight(const TAnisoConvolution& c, int i, int j) {
  // The widths on either side of the initial cell; a width of 0 is taken as 1.
  const double w1 = std::max(1e-6, std::fabs(i < 0 ? c.LinkLeft : c.LinkRight));
  const double w2 = std::max(1e-6, std::fabs(j < 0 ? c.AngleLeft : c.AngleRight));
  const double u = i / w1, v = j / w2;
  switch (c.Kind) {
    case cvGaussian:
      return 2 * std::exp(-u * u - v * v);
    case cvLorentzian:
      // Weight 2 at the centre and 1 where u^2 + v^2 = 1.
      return 2 / (u * u + v * v + 1);
    case cvConstant:
      return 0.1;
    case cvLinear:
      // The weight rises from 2/22 at (-10, -10) through 1 at the centre to 42/22 at (10, 10).
      return (i + 11 + j + 11) / 22.0;
    case cvPeriodic:
      // A cosine ripple over the grid with periods w1 and w2, never negative.
      return (1 + std::cos(2 * std::numbers::pi * i / w1)) * (1 + std::cos(2 * std::numbers::pi * j / w2)) / 2;
    case cvRandom:
      // This kind draws from the generator, so MakeAnisotropicSpectrum must restore the seeds when
      // STOP is pressed.
      return RandomUniform();
    default:
      // An unknown kind gives 0, and the caller skips such cells.
      return 0.0;
  }
}

namespace {

// The six metric records of phase p from its cell with A and Gamma replaced.
void SetAnisoCell(int p, double a, double gamma) {
  // The reciprocal cell of the altered direct cell becomes the metric terms a*^2, b*^2, c*^2 and
  // the cross terms 2 b*c* cos alpha*, 2 a*c* cos beta*, 2 a*b* cos gamma*, in records o+2..o+7. A
  // cosine below 1e-7 counts as 0, so right angles give exact zeros. The angles are in degrees.
  const LATTICE& ph = Phases[Ix(p)];
  const TCell direct{a, ph.B, ph.C, ph.Alpha, ph.Beta, gamma};
  TCell r{};
  double volume = 0;
  CalcReciprocalCell(direct, r, volume, 0);
  auto cross = [](double twoProduct, double angle) {
    const double c = std::cos(angle / DegPerRad);
    return std::fabs(c) < 1.0E-7 ? 0.0 : twoProduct * c;
  };
  const double m[7] = {0, r[0] * r[0], r[1] * r[1], r[2] * r[2], cross(2 * r[0] * r[1], r[5]),
                       cross(2 * r[0] * r[2], r[4]), cross(2 * r[1] * r[2], r[3])};
  const int o = PhaseParamOffset(p);
  PARREC* rec = FitObj->Params.data();
  rec[o + 2].Value = m[1];
  rec[o + 3].Value = m[2];
  rec[o + 4].Value = m[3];
  rec[o + 5].Value = m[6];
  rec[o + 6].Value = m[5];
  rec[o + 7].Value = m[4];
}

}  // namespace

bool MakeAnisotropicSpectrum(double& sumAniso, double& sumTrue) {
  sumAniso = sumTrue = 0;
  const int p = std::clamp(SimulationSwitches.SinglePhase, 1, MaxPhases);
  if (!FitObj || p > NPhases || !Spectra[1] || !Spectra[3]) return false;
  const int o = PhaseParamOffset(p);
  // The phase's metric records must all lie within the parameters in use.
  if (o + 7 > std::min(FitObj->NPar, FitObj->ParCapacity())) return false;
  TSpectrum& s1 = *Spectra[1];
  TSpectrum& s3 = *Spectra[3];
  const int a = std::max(s1.AnalysisFirst, 1), b = std::min(s1.AnalysisLast, MaxChannels);
  if (a > b) return false;
  const LATTICE& ph = Phases[Ix(p)];
  PARREC saved[7];
  // saved[1..6] hold records o+2..o+7; saved[0] is unused.
  for (int k = 1; k <= 6; ++k) saved[k] = FitObj->Params[Ix(o + 1 + k)];
  const long long seed1 = RandomSeed1, seed2 = RandomSeed2;
  const int savedSpectrum = ModelSpectrum;
  const double savedChannel = ModelChannel;
  ModelSpectrum = 1;
  auto profile = [&](int ch) {
    ModelChannel = ch;
    double yObs = 0, w = 0, y = 0;
    RietveldProfileFunction(yObs, w, y, 1, 4);
    return y;
  };
  // Summed apart and taken at the end: STOP between two cells changes nothing.
  const auto count = static_cast<size_t>(b - a + 1);
  std::vector<double> sum(count, 0.0), initial(count);
  // The true profile is computed with the phase's unaltered cell.
  for (int ch = a; ch <= b; ++ch) initial[static_cast<size_t>(ch - a)] = profile(ch);
  const TAnisoConvolution& c = AnisoConvolution;
  bool stopped = false;
  // 21 x 21 = 441 cells; STOP is checked after each cell.
  for (int i = -10; i <= 10 && !stopped; ++i)
    for (int j = -10; j <= 10 && !stopped; ++j) {
      const double w = AnisoWeight(c, i, j);
      if (w == 0) continue;
      SetAnisoCell(p, ph.A + i * c.StepA, ph.Gamma + j * c.StepGamma);
      for (int ch = a; ch <= b; ++ch) sum[static_cast<size_t>(ch - a)] += w * profile(ch);
      stopped = !KeepGoingWhileBusy();
    }
  // The true metric is put back before anything else, so it returns even after STOP.
  for (int k = 1; k <= 6; ++k) FitObj->Params[Ix(o + 1 + k)] = saved[k];
  ModelSpectrum = savedSpectrum;
  ModelChannel = savedChannel;
  if (stopped) {
    RandomSeed1 = seed1;
    RandomSeed2 = seed2;
    return false;
  }
  for (int ch = a; ch <= b; ++ch) {
    const auto u = static_cast<size_t>(ch - a);
    s1.Counts[Ix(ch)] = sum[u];
    s3.Counts[Ix(ch)] = initial[u];
    // Errors are sqrt(|y| + 1), as in SimulatedChannel, but with no noise added.
    s1.Errors[Ix(ch)] = std::sqrt(std::fabs(sum[u]) + 1);
    s3.Errors[Ix(ch)] = std::sqrt(std::fabs(initial[u]) + 1);
    sumAniso += sum[u];
    sumTrue += initial[u];
  }
  // The initial profile shares spectrum 1's calibration.
  s3.Kind = s1.Kind;
  s3.ChannelWidth = s1.ChannelWidth;
  s3.Delay = s1.Delay;
  s3.BraggAngle = s1.BraggAngle;
  s3.FlightPath = s1.FlightPath;
  s3.Wavelength = s1.Wavelength;
  s3.First = s1.First;
  s3.Last = s1.Last;
  s3.AnalysisFirst = a;
  s3.AnalysisLast = b;
  s3.Loaded = true;
  s1.FileName = "Aniso_sp";
  s3.FileName = "True_sp";
  s1.FindMinMax();
  s3.FindMinMax();
  return true;
}

void ReportSimulatedSpectrum() {
  const int t = SimulationSwitches.Target;
  if (t < 1 || t > MaxSpectra || !Spectra[Ix(t)]) return;
  TSpectrum& s = *Spectra[Ix(t)];
  // The range is refreshed first so that MaxCount fits the new counts.
  s.FindMinMax();
  ShowMsg(" Spectrum has been simulated.\n      Max= " + FormatRealTrim(2, s.MaxCount));
}

bool MakeSimulatedDSpacings() {
  const TDSpacingSimulation& o = DSpacingSimulation;
  // The negated test also refuses a NaN limit.
  if (!(o.DMinimum < o.DMaximum)) {
    ShowMsg("Wrong dmin,dmax");
    return false;
  }
  const int phases = std::clamp(NPhases, 0, MaxPhases);
  if (phases < 1) {
    ShowMsg("No hkls can be generated");
    return false;
  }
  // The list is made in the phases' reflection lists, under raised index bounds and
  // with random draws: a refused list puts all of them back.
  const auto savedHkls = std::make_unique<std::remove_reference_t<decltype(Hkls)>>(Hkls);
  std::array<int, MaxPhases + 1> savedCounts{};
  for (int p = 1; p <= phases; ++p) savedCounts[Ix(p)] = Phases[Ix(p)].HklCount;
  const auto savedHMin = HMin, savedKMin = KMin;
  const long long seed1 = RandomSeed1, seed2 = RandomSeed2;
  const auto refuse = [&](const char* text) {
    Hkls = *savedHkls;
    for (int p = 1; p <= phases; ++p) Phases[Ix(p)].HklCount = savedCounts[Ix(p)];
    HMin = savedHMin;
    KMin = savedKMin;
    RandomSeed1 = seed1;
    RandomSeed2 = seed2;
    ShowMsg(text);
    return false;
  };
  for (int p = 1; p <= phases; ++p) {
    const int system = Phases[Ix(p)].CrystalSystem;
    // For crystal systems 2 and 6 the k minimum is raised to 0, and for 3..5 the h and k minima;
    // they stay raised when the list succeeds.
    if (system == 2 || system == 6) KMin[Ix(p)] = std::max(KMin[Ix(p)], 0);
    if (system >= 3 && system <= 5) {
      HMin[Ix(p)] = std::max(HMin[Ix(p)], 0);
      KMin[Ix(p)] = std::max(KMin[Ix(p)], 0);
    }
  }
  GenerateHklSets(0);

  std::vector<DSPREC> list;
  std::vector<std::string> phaseLines;
  const int maxCount = std::clamp(o.MaxCount, 1, MaxDSpacings);
  for (int p = 1; p <= phases; ++p) {
    LATTICE& ph = Phases[Ix(p)];
    const TReciprocalMetric metric(ph);
    int kept = 0;
    // Each reflection gets d from the reciprocal metric. Entries whose 1/d^2 is not positive and
    // finite get d 0 and are dropped, and the rest move down.
    for (int j = 1; j <= std::clamp(ph.HklCount, 0, MaxHklEntries); ++j) {
      HKLREC r = Hkls[Ix(j)][Ix(p)];
      const double q = metric.InvD2(r.H, r.K, r.L);
      r.D = q > 0 && std::isfinite(q) ? 1 / std::sqrt(q) : 0.0;
      if (r.D == 0) continue;
      Hkls[Ix(++kept)][Ix(p)] = r;
    }
    ph.HklCount = kept;
    SortHklsByD();

    std::vector<DSPREC> mine;
    for (int j = 1; j <= kept; ++j) {
      const HKLREC& r = Hkls[Ix(j)][Ix(p)];
      if (r.D < o.DMinimum || r.D > o.DMaximum) continue;
      // A single phase with more than maxCount lines in range refuses the whole run.
      if (static_cast<int>(mine.size()) >= maxCount) return refuse("D-interval too large. Curtail.");
      DSPREC e;
      e.D = r.D;
      e.H = r.H;
      e.K = r.K;
      e.L = r.L;
      e.HklIndex = j;
      e.Phase = p;
      mine.push_back(e);
    }
    if (mine.empty()) return refuse("No hkls can be generated");
    for (DSPREC& e : mine) {
      // The error is relative: Error 0.001 at d 2.0 gives 0.002, and with Disturb d lands in 2.0
      // +/- 0.002.
      const double amount = std::fabs(o.Error) * e.D;
      e.Error = amount;
      if (o.Disturb) e.D += (RandomUniform() - 0.5) * 2 * amount;
    }
    if (o.Delete) {
      // At least one line stays: a list emptied by deletion tests nothing.
      const int cut = std::min(static_cast<int>(std::lround(mine.size() * std::fabs(o.DeletePercent) / 100)),
                               static_cast<int>(mine.size()) - 1);
      for (int i = 0; i < cut; ++i) mine.erase(mine.begin() + RandomIndex(static_cast<int>(mine.size())));
    }
    phaseLines.push_back(std::to_string(p) + "-phase ds simulated " + std::to_string(mine.size()) +
                         " items, eps=" + FormatRealTrim(5, o.Error));
    list.insert(list.end(), mine.begin(), mine.end());
    // The running total across phases is checked after each phase.
    if (static_cast<int>(list.size()) > MaxDSpacings) return refuse("D-interval too large. Curtail.");
  }
  // Ordered by falling d; the stable sort keeps phase order for equal d.
  std::stable_sort(list.begin(), list.end(), [](const DSPREC& a, const DSPREC& b) { return a.D > b.D; });
  // The table is cleared and then filled from index 1.
  for (auto& d : DSpacings) d = DSPREC{};
  for (size_t i = 0; i < list.size(); ++i) DSpacings[i + 1] = list[i];
  DSpacingCount = static_cast<int>(list.size());
  for (const std::string& line : phaseLines) OutputLine(line, 1);
  ShowMsg("D-spacings prepared " + std::to_string(DSpacingCount) + " items");
  return true;
}
