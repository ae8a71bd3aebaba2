/*
 * Fills the ParamArray records for the peak fit of the current spectrum. Records 1..6 hold the
 * background and the next n hold the amplitudes. The n after those hold the positions, followed by
 * twelve width records (model m's W0 at wb+m and its W1 at wb+6+m), plus two more in M2Mode.
 * TurnHklsToPeaks can supply the marked points from reflections. BuildPeakParameters or
 * BuildExpParameters lays out the records. StoreKestaRecords copies fitted values back from
 * FitObj, and FinishKestaFit carries the widths into the spectrum and sets the fit flags.
 * KestaFitCurve evaluates the model at a point.
 */
#include "spectra/kesta.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/crystal_records.h"
#include "core/least_squares.h"
#include "core/messages.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/spectrum.h"
#include "crystal/fit_setup.h"
#include "crystal/peak_functions.h"
#include "crystal/profile_shared.h"

// ExpPositions[1..4] are the channels where the decays of BuildExpParameters start; their
// positions are fixed there.
std::array<double, MaxPeakModels + 1> ExpPositions{};
bool TirsalMode = false;
bool FitInTirsalTable = false;

namespace {

constexpr int BackgroundRecords = 6;
constexpr int WidthRecords = 12;

// An out-of-range k lands on record 0 or MaxPar instead of outside the array.
PARREC& Rec(int k) { return ParamArray[static_cast<size_t>(std::clamp(k, 0, MaxPar))]; }

void Independent(int k, double lower, double value, double upper) {
  PARREC& r = Rec(k);
  r.N = k;
  r.A = 1.0;
  r.B = 0.0;
  r.Error = 0.0;
  r.Lower = lower;
  r.Value = value;
  r.Upper = upper;
}

// Setting lower, value and upper to one number pins the record.
void Fixed(int k, double value) { Independent(k, value, value, value); }

// The channel is rounded to the nearest integer, and a channel outside 0..MaxChannels reads as
// zero counts.
double CountAt(const TSpectrum& s, double channel) {
  const long c = std::lround(channel);
  if (c < 0 || c > MaxChannels) return 0.0;
  return s.Counts[static_cast<size_t>(c)];
}

// Records 1..n start independent within -1e12..1e12.
void ClearRecords(int n) {
  for (int k = 1; k <= n; ++k) {
    // The name is kept across the reset because only the numbers of a record are rebuilt.
    const ParName name = Rec(k).Name;
    Rec(k) = PARREC{};
    Independent(k, -1e12, 0.0, 1e12);
    Rec(k).Name = name;
  }
}

// The width records of models 1..6 after the peaks of an n-peak layout.
int WidthBase(int n) { return 2 * n + BackgroundRecords; }

}  // namespace

void TurnHklsToPeaks() {
  const TSpectrum* s = CurrentSpectrum();
  if (!s) return;
  std::vector<std::pair<double, int>> peaks;
  for (int p = 1; p <= std::min(NPhases, MaxPhases); ++p) {
    const int n = std::clamp(Phases[static_cast<size_t>(p)].HklCount, 0, MaxHklEntries);
    for (int j = 1; j <= n; ++j) {
      // Each reflection's D is converted to a channel. It is kept only when its rounded channel
      // lies in the analysis interval, and its phase number becomes its peak model.
      const double c = s->DToChannel(Hkls[static_cast<size_t>(j)][static_cast<size_t>(p)].D);
      if (!std::isfinite(c)) continue;
      const double r = std::round(c);
      if (r >= s->AnalysisFirst && r <= s->AnalysisLast) peaks.emplace_back(c, p);
    }
  }
  // The sort is stable, so reflections on the same channel keep their phase order.
  std::stable_sort(peaks.begin(), peaks.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // A reflection within a channel of the next one is the same peak for the fit.
  std::vector<std::pair<double, int>> merged;
  for (size_t i = 0; i < peaks.size(); ++i) {
    // Example: 100.0, 100.8 and 101.5 give 100.4, which carries the later reflection's phase, and
    // then 101.5, because 101.5 - 100.4 = 1.1. A merged point may go on merging with the point
    // after it.
    if (i + 1 < peaks.size() && peaks[i + 1].first - peaks[i].first <= 1.0) {
      peaks[i + 1].first = (peaks[i].first + peaks[i + 1].first) / 2;
      continue;
    }
    merged.push_back(peaks[i]);
  }
  // One fit holds MaxSearchPeaks peaks; the rest would only overflow the matrix.
  if (merged.size() > static_cast<size_t>(MaxSearchPeaks)) merged.resize(MaxSearchPeaks);
  MarkedCount = static_cast<int>(merged.size());
  for (int k = 1; k <= MarkedCount; ++k) {
    MarkedPos[static_cast<size_t>(k)] = merged[static_cast<size_t>(k - 1)].first;
    PointModels[static_cast<size_t>(k)] = std::clamp(merged[static_cast<size_t>(k - 1)].second, 1, MaxPeakModels);
  }
  StatusNote = std::to_string(MarkedCount) + " peaks formed";
}

int KestaRecordCount() {
  // A nonzero number of exponentials takes the place of the marked points in the layout.
  const int n = NExponentials > 0 ? NExponentials : MarkedCount;
  return 2 * n + BackgroundRecords + WidthRecords + (M2Mode ? 2 : 0);
}

bool BuildPeakParameters() {
  TSpectrum* sp = CurrentSpectrum();
  if (!sp) return false;
  TSpectrum& s = *sp;
  if (FitObj) FitObj->NPoints = std::clamp(IntervalLength, 0, MaxChannels);

  // Sorted points, models moving along; duplicates and points off the interval dropped.
  std::vector<std::pair<double, int>> points;
  const int n0 = std::clamp(MarkedCount, 0, MaxMarkedPoints);
  for (int k = 1; k <= n0; ++k) points.emplace_back(MarkedPos[static_cast<size_t>(k)], PointModels[static_cast<size_t>(k)]);
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<double, int>> kept;
  for (const auto& pt : points) {
    // Exact duplicates keep their first entry, which after the stable sort is the one marked
    // earliest.
    if (!kept.empty() && kept.back().first == pt.first) continue;
    if (pt.first < s.AnalysisFirst || pt.first > s.AnalysisLast) continue;
    kept.push_back(pt);
  }
  MarkedCount = static_cast<int>(kept.size());
  for (int k = 1; k <= MarkedCount; ++k) {
    MarkedPos[static_cast<size_t>(k)] = kept[static_cast<size_t>(k - 1)].first;
    PointModels[static_cast<size_t>(k)] = kept[static_cast<size_t>(k - 1)].second;
  }
  CheckPeakModels(ModelsInUse);

  // Returning here leaves the marked points sorted and deduplicated, but builds no records.
  if (s.Width0 == 0) {
    ShowMsg("Width0 = 0. See: INFO about spectrum");
    PreparePending[3] = true;
    return false;
  }
  const int n = MarkedCount;
  const int npar = KestaRecordCount();
  ClearRecords(npar);
  SetBackgroundParams(1);
  for (int k = 1; k <= n; ++k) {
    const double pos = MarkedPos[static_cast<size_t>(k)];
    // The amplitude starts at the count under the peak, at least 10, with a lower bound of half
    // its root: a count of 400 gives the bound 10.
    const double a = std::max(10.0, CountAt(s, pos));
    Independent(6 + k, std::sqrt(a) / 2, a, 1e12);
    const double d = ModelDeltaPos[static_cast<size_t>(std::clamp(PointModels[static_cast<size_t>(k)], 1, MaxPeakModels))];
    Independent(n + 6 + k, pos - d, pos, pos + d);
  }
  const int wb = WidthBase(n);
  const TWidthLine line = WidthLineFromEnds(s.Width0, s.Width1);
  for (int m = 1; m <= MaxPeakModels; ++m) {
    if (m > ModelsInUse) {
      Fixed(wb + m, 0.0);
      Fixed(wb + 6 + m, 0.0);
      continue;
    }
    const double w0 = line.W0, dw0 = ModelDeltaW0[static_cast<size_t>(m)], dw1 = ModelDeltaW1[static_cast<size_t>(m)];
    // Models beyond ModelsInUse are pinned at 0. A used model's W0 may move by its model's delta
    // but not below 1.
    Independent(wb + m, std::max(1.0, w0 - dw0), w0, w0 + dw0);
    Independent(wb + 6 + m, line.W1 - dw1, line.W1, line.W1 + dw1);
  }
  if (M2Mode) {
    Independent(wb + 13, -1e15, 0.0, 1e15);
    Independent(wb + 14, -1e15, 0.0, 1e15);
  }

  // Close neighbours may only move apart; looser ones share the gap between them.
  for (int k = 1; k < n; ++k) {
    PARREC& p1 = Rec(n + 6 + k);
    PARREC& p2 = Rec(n + 7 + k);
    const double amp = Rec(6 + k).Value + Rec(7 + k).Value;
    // Example: amplitudes summing to 400 give r = 0.1. A gap of 5 keeps both peaks free, and only
    // overlapping ranges are cut to mid ± 0.1. A sum of 4 gives r = 1, and a gap of 1.5 < 2 pins
    // the left peak's upper bound and the right peak's lower bound at their values.
    const double r = 2 / std::sqrt(std::max(0.5, amp));
    const double gap = std::fabs(p2.Value - p1.Value);
    if (2 * r > gap) {
      p1.Upper = p1.Value;
      p2.Lower = p2.Value;
    } else if (p1.Upper > p2.Lower) {
      const double mid = (p1.Value + p2.Value) / 2;
      p1.Upper = mid - r;
      p2.Lower = mid + r;
    }
  }
  int count = 0;
  CalcParamArraySize(count, 3);
  // Here NPar takes the count from CalcParamArraySize, whereas BuildExpParameters sets it to the
  // full record count.
  if (FitObj) FitObj->NPar = count;
  NoteParamArrayFormed(3, false);
  return true;
}

void BuildExpParameters(int backgroundDegree) {
  const TSpectrum* sp = CurrentSpectrum();
  const int e = std::clamp(NExponentials, 0, 4);
  const int npar = KestaRecordCount();
  ClearRecords(npar);
  // A negative degree pins the whole background at 0; otherwise only record 1 is free, from 0
  // upward.
  if (backgroundDegree < 0) {
    for (int k = 1; k <= BackgroundRecords; ++k) Fixed(k, 0.0);
  } else {
    Independent(1, 0.0, 0.0, 1e12);
    for (int k = 2; k <= BackgroundRecords; ++k) Fixed(k, 0.0);
  }
  for (int k = 1; k <= e; ++k) {
    const double pos = ExpPositions[static_cast<size_t>(k)];
    const double a = sp ? CountAt(*sp, pos) : 0.0;
    // The decays share the count where they start: each taking all of it, their sum
    // would start e times too high, and the first step, taking the excess off the
    // amplitudes and the half-lives together, throws the half-lives far from their
    // minimum (even past one another).
    const double lower = std::sqrt(std::max(0.0, a)) / 2;
    // Example: a count of 900 and three decays give each decay 300, with a lower bound of 15.
    // Without a spectrum, both are 0.
    Independent(6 + k, lower, std::max(lower, a / e), 1e12);
    Fixed(e + 6 + k, pos);
  }
  const int wb = WidthBase(e);
  for (int m = 1; m <= MaxPeakModels; ++m) {
    const double v = ModelDeltaPos[static_cast<size_t>(m)], d = ModelDeltaW0[static_cast<size_t>(m)];
    // A used model's first width record starts from its ModelDeltaPos entry, within ± its
    // ModelDeltaW0 entry and not below 1. Its second width record is pinned at 0.
    if (m <= e)
      Independent(wb + m, std::max(1.0, v - d), v, v + d);
    else
      Fixed(wb + m, 0.0);
    Fixed(wb + 6 + m, 0.0);
  }
  if (M2Mode) {
    Independent(wb + 13, -1e15, 0.0, 1e15);
    Independent(wb + 14, -1e15, 0.0, 1e15);
  }
  if (FitObj) FitObj->NPar = npar;
  NoteParamArrayFormed(3, false);
}

void StoreKestaRecords() {
  if (!FitObj) return;
  // The copy is limited by MaxPar and by FitObj's capacity. The first six values also become the
  // spectrum's background coefficients.
  const int n = std::clamp(FitObj->NPar, 0, std::min(MaxPar, FitObj->ParCapacity()));
  for (int k = 1; k <= n; ++k) ParamArray[static_cast<size_t>(k)] = FitObj->Params[static_cast<size_t>(k)];
  if (TSpectrum* s = CurrentSpectrum())
    for (int i = 1; i <= 6 && i <= n; ++i) s->BackgroundCoeffs[static_cast<size_t>(i)] = ParamArray[static_cast<size_t>(i)].Value;
}

void FinishKestaFit() {
  FitInTirsalTable = false;
  TSpectrum* s = CurrentSpectrum();
  if (ArithmVariant == 0 && s && NExponentials == 0) {
    // Only in the peak variant without exponentials does model 1's fitted width line replace the
    // spectrum's widths, each at least 0.01.
    const int wb = WidthBase(std::clamp(MarkedCount, 0, MaxMarkedPos));
    // The spectrum keeps model 1's fitted line as its widths at the interval's ends.
    const TWidthLine line{Rec(wb + 1).Value, Rec(wb + 7).Value};
    s->Width0 = std::max(0.01, WidthLineAtFirst(line));
    s->Width1 = std::max(0.01, WidthLineAtLast(line));
  }
  FitPending[0] = FitPending[2] = true;
  FitPending[3] = false;
  ParamArrayReady[3] = 0;
  // The selector becomes five blanks with an 'x' at the current spectrum's index.
  SpectrumSelector = "     ";
  SpectrumSelector[static_cast<size_t>(std::clamp(CurSpectrum, 0, MaxSpectra))] = 'x';
  if (FitObj) {
    // The shared fit controls are copied into FitObj for its next run.
    FitObj->Control.MaxIter = FitControls.MaxIter;
    FitObj->Control.Step = FitControls.Step;
    FitObj->Control.Damp = FitControls.Damp;
  }
}

double KestaFitCurve(int target, int channel, int point) {
  if (!FitObj) return 0.0;
  // The model functions read the target and channel from these globals, so they are set before the
  // call. Only the third output f is returned.
  ModelSpectrum = target;
  ModelChannel = channel;
  double y = 0, w = 0, f = 0;
  if (ArithmVariant == 0)
    PeakSumModelFunction(y, w, f, point, 4);
  else
    SymmetricPairsModelFunction(y, w, f, point, 4);
  return f;
}

void ResetKestaState() {
  FitInTirsalTable = false;
  ExpPositions.fill(0.0);
  TotalIterations = 0;
  TirsalMode = false;
}
