#include "core/peak_search.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/capacities.h"
#include "core/least_squares.h"
#include "core/math_helpers.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/numerics.h"
#include "core/peak_model.h"
#include "core/smoothing.h"
#include "core/spectrum.h"
#include "core/text_lines.h"

static_assert(MaxSearchPeaks == (MaxFreePar - 14) / 2, "a search must fit into one peak fit");
static_assert(MaxSearchPeaks <= MaxMarkedPos, "a search must fit into the marked points");

namespace {

constexpr std::array<double, MaxPeakModels + 1> Filled(double v) {
  std::array<double, MaxPeakModels + 1> a{};
  for (int m = 1; m <= MaxPeakModels; ++m) a[m] = v;
  return a;
}

// A width line that falls to zero or below is taken as this (working points),
// so that nothing is divided by zero and no window turns inside out.
constexpr double MinWidth = 0.5;

// Level, in multiples of the segment's low level, above which the data are
// compressed for the background estimate (ClippedBackground).
constexpr double BackgroundClip = 10.0;

int RaiseQuantile(int n) { return n / 3; }

// The stripped model is a symmetric guess of a line's shape: what it leaves in
// the flank of a strong line (the tail of an asymmetric line, a width a little
// off) grows with the line, not with the noise. A residual that is less than
// this share of what the stripping took there is that shape, not a line.
constexpr double ShapeShare = 1.0 / 3;
// Candidates on one line: the line's own width (at half height) against the
// width guess, and the dip between them in noise levels.
constexpr double WideLine = 1.5;
constexpr double DipLevel = 3.0;

// Peak model 1 stands for the shape of every peak; before the models exist
// (tests, tools) a default Gauss model does.
const TPeakModel& SearchModel() {
  if (PeakModels[1]) return *PeakModels[1];
  static const TPeakModel fallback = [] {
    TPeakModel m;
    m.BuildShape();
    return m;
  }();
  return fallback;
}

double ModelTable(const TPeakModel& m, double x) {
  double v, d1, d2;
  m.TableValue(x, v, d1, d2);
  return v;
}

double ModelValue(const TPeakModel& m, double x) {
  double v, d1, d2;
  m.Evaluate(x, v, d1, d2);
  return v;
}

}  // namespace

// ---- Globals of the peak-search module ----
std::array<double, MaxMarkedPos + 1> MarkedPos{};
int MarkedCount = 0;
double PeakSensitivity = 1.0;
double PeakResolution = 1.0;
int SearchWindow = 128;
double WidthSlope = 0.0, WidthAtZero = 0.0;
std::array<double, MaxPeakModels + 1> ModelDeltaPos = Filled(5.0);
std::array<double, MaxPeakModels + 1> ModelDeltaW0 = Filled(4.0);
std::array<double, MaxPeakModels + 1> ModelDeltaW1 = Filled(100.0);
int PeriodCount = 0;
std::array<TPeriodPeak, MaxPeriodPeaks + 1> PeriodPeaks{};
std::unique_ptr<TPeakSearch> PeakSearcher;
bool PeakSearcherCreated = false;

void CreatePeakSearcher() {
  if (PeakSearcher) return;
  PeakSearcher = std::make_unique<TPeakSearch>();
  PeakSearcherCreated = true;
}

void FreePeakSearcher() {
  PeakSearcher.reset();
  PeakSearcherCreated = false;
}

void ResetPeakSearchState() {
  FreePeakSearcher();
  MarkedPos.fill(0.0);
  MarkedCount = 0;
  PeakSensitivity = 1.0;
  PeakResolution = 1.0;
  SearchWindow = 128;
  WidthSlope = WidthAtZero = 0.0;
  ModelDeltaPos = Filled(5.0);
  ModelDeltaW0 = Filled(4.0);
  ModelDeltaW1 = Filled(100.0);
  PeriodCount = 0;
  PeriodPeaks.fill(TPeriodPeak{});
}

TPeakSearch::TPeakSearch() {
  MarkedCount = 0;
  PeakSensitivity = 1.0;
  PeakResolution = 1.0;
  SearchWindow = 128;
}

// The working points of a compressed segment are the bins of RebinArray: bin p
// gathers the channels round input point (p - 1) x Compression - 0.5.
double TPeakSearch::ChannelOf(double p) const {
  if (Compression == 1.0) return SegStart + p - 1;
  return SegStart + (p - 1) * Compression - 1.5;
}

double TPeakSearch::WidthAtChannel(double channel) {
  const double w = WidthAtZero + WidthSlope * channel;
  return std::isfinite(w) ? std::max(w, MinWidth) : MinWidth;
}

// The line at the channel that working point p stands for, in working points.
double TPeakSearch::ExpectedWidth(double p) const {
  const double w = (ChannelOf(p) * SlopeW + ZeroW);
  return std::isfinite(w) ? std::max(w, MinWidth) : MinWidth;
}

// The same, kept within the segment so that no window index overflows.
double TPeakSearch::SegmentWidth(double p) const { return std::min(ExpectedWidth(p), N + 1.0); }

// Points of the spectrum per working point for a segment from channel `start`:
// about eight working points per expected width in the middle of the segment,
// whose length itself follows from the compression.
double TPeakSearch::CompressionFor(int start) const {
  auto forWidth = [](double w) { return w > 8.0 ? w / 8 : 1.0; };
  const double c = forWidth(WidthAtChannel(start));
  return forWidth(WidthAtChannel(start + SearchWindow * c / 2));
}

void TPeakSearch::CompactCandidates() {
  int kept = 0;
  for (int k = 1; k <= Count; ++k) {
    if (WorkD[k] == 0.0) continue;
    ++kept;
    WorkD[kept] = WorkD[k];
    WorkE[kept] = WorkE[k];
    WorkF[kept] = WorkF[k];
  }
  Count = kept;
}

bool TPeakSearch::AppendCandidate(int used, double position) {
  if (used + 1 >= WorkLength) return false;
  WorkD[used + 1] = position;
  WorkE[used + 1] = 0.0;
  WorkF[used + 1] = 0.0;
  return true;
}

// The line runs through the mean of five points at either end: the segment
// ends and MinPos are minima of the raw counts, and a line through a single
// low point of counting noise would leave a stretch of noise above it.
void TPeakSearch::LinearBackground(int from, int to) {
  auto level = [this](int c) {
    const int lo = std::max(1, c - 2), hi = std::min(N, c + 2);
    double sum = 0.0;
    for (int j = lo; j <= hi; ++j) sum += WorkA[j];
    return sum / (hi - lo + 1);
  };
  if (to <= from) {
    if (from >= 1 && from <= N) WorkB[from] = level(from);
    return;
  }
  const double a = level(from), b = level(to);
  const double slope = (b - a) / (to - from);
  for (int j = from; j <= to; ++j) WorkB[j] = a + slope * (j - from);
}

// The smoothing background bridges a peak only up to a few hundred times its
// own level; above that it climbs the peak and the strongest line of a pattern
// would vanish with it. It is therefore taken under the data compressed
// logarithmically above ten times the lower third of the segment (a peak keeps
// its curvature, its height drops to a level the smoothing bridges), and the
// full data stay for the rest of the search.
void TPeakSearch::ClippedBackground() {
  for (int j = 1; j <= N; ++j) {
    WorkD[j] = WorkA[j];
    WorkE[j] = WorkA[j];
  }
  std::nth_element(WorkD.begin() + 1, WorkD.begin() + 1 + N / 3, WorkD.begin() + 1 + N);
  const double cut = BackgroundClip * std::max(WorkD[1 + N / 3], 1.0);
  for (int j = 1; j <= N; ++j)
    if (WorkA[j] > cut) WorkA[j] = cut * (1 + std::log(WorkA[j] / cut));
  EstimateBackground(N, 7);
  for (int j = 1; j <= N; ++j) WorkA[j] = WorkE[j];
}

// The smoothing background bridges lines of about the expected width; under a
// line several times wider it climbs the line and leaves only its top, often
// split in two. The raised background is therefore kept below a smoothed
// opening of the data (the largest of the window minima over the windows that
// hold the point), raised to the noise as the background is. Its window, 12
// expected widths, is three times the widest line still taken for one.
void TPeakSearch::BridgeWideLines() {
  const int half = std::clamp(Round(6 * ExpectedWidth((N + 1) / 2.0)), 1, N);
  // WorkD: the minimum over the window starting at j; WorkF: the opening.
  for (int j = 1; j <= N; ++j) {
    double m = WorkA[j];
    for (int i = j + 1; i <= std::min(N, j + half); ++i) m = std::min(m, WorkA[i]);
    WorkD[j] = m;
  }
  for (int j = 1; j <= N; ++j) {
    double m = WorkD[j];
    for (int i = std::max(1, j - half); i < j; ++i) m = std::max(m, WorkD[i]);
    WorkF[j] = m;
  }
  // A moving mean over a quarter of the window takes the corners off the opening.
  const int q = std::max(1, half / 4);
  for (int j = 1; j <= N; ++j) {
    const int lo = std::max(1, j - q), hi = std::min(N, j + q);
    double sum = 0.0;
    for (int i = lo; i <= hi; ++i) sum += WorkF[i];
    WorkE[j] = sum / (hi - lo + 1);
  }
  for (int j = 1; j <= N; ++j) WorkD[j] = WorkA[j] - WorkE[j];
  std::nth_element(WorkD.begin() + 1, WorkD.begin() + 1 + RaiseQuantile(N), WorkD.begin() + 1 + N);
  const double lift = std::max(0.0, WorkD[1 + RaiseQuantile(N)]);
  // Within two noise levels of the opening the background stays as it was: on
  // counting noise alone the opening must not bring up new marks.
  for (int j = 1; j <= N; ++j) WorkB[j] = std::min(WorkB[j], WorkE[j] + lift + 2 * WorkC[j]);
}

// Both backgrounds lie under the data: the straight lines pass through the
// lowest points, the smoothing keeps below every point. On counting noise that
// leaves the noise band itself above the background, and its upper edge would
// pass the significance tests as peaks. The background is raised until the
// data lie about it as much above as below (the median of the difference),
// which peaks covering less than half of the segment do not move.
void TPeakSearch::RaiseBackground() {
  for (int j = 1; j <= N; ++j) WorkD[j] = WorkA[j] - WorkB[j];
  std::nth_element(WorkD.begin() + 1, WorkD.begin() + 1 + RaiseQuantile(N), WorkD.begin() + 1 + N);
  const double lift = WorkD[1 + RaiseQuantile(N)];
  if (lift > 0)
    for (int j = 1; j <= N; ++j) WorkB[j] += lift;
}

// Every test of the search takes a value as a number of counts, its noise the
// square root. Averaged data (a mean over several counters) and normalised data
// are not counts: their errors say how many counts a value stands for. The
// segment is searched in those counts, the value over the variance per count
// (the median over its channels, so that a few odd errors do not move it).
// Errors the program made up say nothing of the counts: 1 (channels whose
// errors nobody gave) and sqrt(|value| + 1) (what the readers give a file
// without errors; taken as a measure, it would thin low counts). Segments
// where most channels have no error of their own leave the values as counts.
double TPeakSearch::VariancePerCount(const TSpectrum& spectrum) const {
  int n = 0;
  for (int i = SegStart; i <= SegEnd; ++i) {
    const double e = spectrum.Errors[i], y = spectrum.Counts[i];
    if (!(e > 0) || e == 1.0 || !std::isfinite(e) || !std::isfinite(y)) continue;
    if (std::fabs(e * e - (std::fabs(y) + 1)) <= 1e-9 * (std::fabs(y) + 1)) continue;
    WorkD[++n] = e * e / std::max(std::fabs(y), 1.0);
  }
  if (n == 0 || 2 * n < SegEnd - SegStart + 1) return 1.0;
  std::nth_element(WorkD.begin() + 1, WorkD.begin() + 1 + n / 2, WorkD.begin() + 1 + n);
  const double r = WorkD[1 + n / 2];
  return std::isfinite(r) && r > 0 ? r : 1.0;
}

// The width of the line topped at channel `top`: the expected one, or the
// line's own width at half height over the lowest count within six expected
// widths when that is clearly wider (a line wider than the guess). The
// narrower side counts, and a higher count on the way means a blend: a
// neighbour must not widen the line.
double TPeakSearch::LineWidthAt(const TSpectrum& spectrum, int top) const {
  const double expected = WidthAtChannel(top);
  const int reach = Round(6 * expected);
  const int lo = std::max({1, SegStart, top - reach}), hi = std::min({MaxChannels, SegEnd, top + reach});
  const double peak = spectrum.Counts[top];
  double low = peak;
  for (int i = lo; i <= hi; ++i) low = std::min(low, spectrum.Counts[i]);
  const double half = (peak + low) / 2;
  int l = top, r = top;
  while (l > lo && spectrum.Counts[l] > half) {
    if (spectrum.Counts[--l] > peak) return expected;
  }
  while (r < hi && spectrum.Counts[r] > half) {
    if (spectrum.Counts[++r] > peak) return expected;
  }
  const double own = 2.0 * std::min(top - l, r - top);
  return own > 1.5 * expected && std::isfinite(own) ? own : expected;
}

// A working point of a compressed segment spans several channels. The mark is
// moved to the top of the line in the channels themselves: the vertex of a
// parabola fitted to the counts over a quarter of the line's width either
// side, searched within two working points of the mark (a candidate may stand
// a point off the top, and the bin itself spans one).
double TPeakSearch::RefinedChannel(const TSpectrum& spectrum, double position) const {
  const int reach = static_cast<int>(std::ceil(2 * Compression));
  const int lo = std::max(SegStart, Round(position) - reach), hi = std::min(SegEnd, Round(position) + reach);
  if (hi <= lo) return position;
  int top = lo;
  for (int i = lo; i <= hi; ++i)
    if (spectrum.Counts[i] > spectrum.Counts[top]) top = i;
  const int h = std::max(1, Round(LineWidthAt(spectrum, top) / 4));
  if (top - h < 1 || top + h > MaxChannels) return position;
  double s2 = 0, s4 = 0, t0 = 0, t1 = 0, t2 = 0;
  for (int j = -h; j <= h; ++j) {
    const double y = spectrum.Counts[top + j];
    if (!std::isfinite(y)) return position;
    s2 += j * j;
    s4 += 1.0 * j * j * j * j;
    t0 += y;
    t1 += j * y;
    t2 += j * j * y;
  }
  const double s0 = 2 * h + 1;
  const double b = t1 / s2;
  const double c = (s0 * t2 - s2 * t0) / (s0 * s4 - s2 * s2);
  if (!(c < 0)) return top;
  return top + std::clamp(-b / (2 * c), -1.0 * h, 1.0 * h);
}

void TPeakSearch::Search(const TSpectrum& spectrum, int first, int last, double widthBegin,
                         double widthEnd, double widthAccuracy) {
  MarkedCount = 0;
  WidthAccuracy = widthAccuracy;
  if (!std::isfinite(widthBegin) || !std::isfinite(widthEnd) || !std::isfinite(widthAccuracy))
    return;
  const int f = std::clamp(first, 2, MaxChannels);
  const int l = std::clamp(last, 1, MaxChannels) - 1;
  WidthSlope = (widthEnd - widthBegin) / std::max(1, l - f);
  WidthAtZero = widthEnd - l * WidthSlope;
  const int meanWidth = Round((widthBegin + widthEnd) / 2);
  if (l - f <= meanWidth) return;

  const TPeakModel& model = SearchModel();
  Model = &model;
  ModelTop = model.Shape[model.Centre + 1];

  SegStart = f;
  for (;;) {
    if (l - SegStart <= meanWidth) break;
    // Widths may grow along the interval: each segment is compressed for its own.
    Compression = CompressionFor(SegStart);
    // The rebinning takes at most 8192 points; very wide peaks only make the
    // segment hold fewer working points.
    const int segLength = std::clamp(Round(SearchWindow * Compression), 16, 8192);
    SegEnd = l - SegStart + 1 < segLength ? l : std::min(SegStart + segLength - 1, l);
    N = SegEnd - SegStart + 1;
    const double perCount = VariancePerCount(spectrum);
    for (int i = SegStart; i <= SegEnd; ++i) {
      const double v = spectrum.Counts[i] / perCount + 1e-6 * i;
      WorkA[i - SegStart + 1] = std::isfinite(v) ? std::max(0.0, v) : 0.0;
    }
    // End the segment in a valley, so that no peak is cut in two.
    const int m = std::min(2 * (segLength / 3) + 1, N);
    if (m < N) {
      int pMin, pMax;
      double mn, mx;
      FindMinMaxInRange(WorkA, m, pMin, pMax, mn, mx, N);
      SegEnd = SegEnd - N + pMin;
      N = pMin;
    }

    if (SegEnd <= SegStart) break;
    const int nextStart = SegEnd;

    // Wide peaks are rebinned to about eight working points per width, and the
    // width line follows into working points.
    SlopeW = WidthSlope;
    ZeroW = WidthAtZero;
    bool usable = true;
    if (Compression != 1.0) {
      int n2 = 0;
      usable = RebinArray(N, n2, Compression) && n2 >= 5;
      if (usable) {
        // Bins that reach past either end of the segment hold only part of a
        // bin; a partial last bin would look like a falling flank. They take the
        // value of the nearest whole bin, or are dropped at the end.
        const int firstWhole = std::max(2, static_cast<int>(std::ceil(1 / Compression + 1.5)));
        const int lastWhole = std::min(n2, static_cast<int>(std::floor((N + 1) / Compression + 0.5)));
        usable = lastWhole - firstWhole >= 4;
        if (usable) {
          for (int j = 1; j < firstWhole; ++j) WorkB[j] = WorkB[firstWhole];
          n2 = lastWhole;
        }
      }
      if (usable) {
        WorkB[1] = WorkB[2];
        WorkB[n2] = WorkB[n2 - 1];
        N = n2;
        for (int j = 1; j <= N; ++j) WorkA[j] = WorkB[j];
        SlopeW /= Compression;
        ZeroW /= Compression;
      }
    }
    if (usable && N >= 5) {
      FindMinMaxInRange(WorkA, 1, MinPos, MaxPos, Min, Max, N);
      MaxPos = std::max(2, std::min(MaxPos, N - 1));
      const double top3 = WorkA[MaxPos - 1] + WorkA[MaxPos] + WorkA[MaxPos + 1];
      usable = !(std::fabs(top3 - 3 * Min) < 3 * PeakSensitivity * std::sqrt(std::fabs(3 * Min + 1)));
    } else {
      usable = false;
    }

    Count = 0;
    if (usable) {
      // Low counts: pairs of points hold enough statistics for the tests.
      PairSummed = Max <= 150;
      if (PairSummed) {
        for (int j = 1; j <= N - 1; ++j) WorkA[j] += WorkA[j + 1];
        WorkA[N] += WorkA[N - 1];
        Max = std::max(Max + WorkA[MaxPos - 1], Max + WorkA[MaxPos + 1]);
      }
      const double v = std::max(WorkA[1], WorkA[N]);
      NoiseFactor = 1 - std::fabs(v) / std::max(1.0, 2 * std::fabs(v));
      NoiseFactor *= 2 + 4 * std::exp(-std::pow((Max - 500) / 2500, 2) / 2);
      NoiseFactor = std::min(3.0, NoiseFactor);
      SegMax = Max;
      if (Max > 10000) {
        const double scale = 10000 / Max;
        for (int j = 1; j <= N; ++j) WorkA[j] *= scale;
        Max *= scale;
      }
      for (int j = 1; j <= N; ++j) WorkC[j] = std::sqrt(std::fabs(WorkA[j]) + 1);

      bool failed = false;
      SmoothToTarget(N, failed, 0.5, 1.0);
      for (int j = 2; j <= N - 1; ++j) WorkA[j] = std::max(0.0, WorkB[j]);

      if (Max > 150) {
        ClippedBackground();
      } else if (MinPos == 1 || MinPos == N) {
        LinearBackground(1, N);
      } else {
        LinearBackground(1, MinPos);
        LinearBackground(MinPos, N);
      }
      RaiseBackground();
      if (Max > 150) BridgeWideLines();
      for (int j = 1; j <= N; ++j) WorkA[j] = std::max(0.0, WorkA[j] - WorkB[j]);
      FindMinMaxInRange(WorkA, 1, MinPos, MaxPos, Min, Max, N);

      ScanCandidates();
      JoinCandidatesWithoutDip(spectrum);
      const double w = SegmentWidth((N + 1) / 2.0);
      if (Count > 0) {
        ListPeaks(w);
        if (Max >= 100) {
          // The data before any stripping, for the shape test of hidden peaks.
          for (int j = 1; j <= N; ++j) WorkG[j] = WorkA[j];
          CalibrateWidths();
          if (Count > 0) {
            FindHiddenPeaks();
            MergeClosePeaks(w);
          }
        }
      }
      for (int k = 1; k <= Count; ++k) WorkD[k] = ChannelOf(WorkD[k]);
      if (Compression != 1.0)
        for (int k = 1; k <= Count; ++k) WorkD[k] = RefinedChannel(spectrum, WorkD[k]);
    }

    if (Count + MarkedCount >= MaxSearchPeaks) {
      ShowMsg(std::to_string(MaxSearchPeaks) + " peaks already found, search stopped");
      for (int k = 1; MarkedCount < MaxSearchPeaks; ++k) MarkedPos[++MarkedCount] = std::fabs(WorkD[k]);
      break;
    }
    for (int k = 1; k <= Count; ++k) MarkedPos[++MarkedCount] = std::fabs(WorkD[k]);
    SegStart = nextStart;
  }
  // Segments share their boundary channel: a peak there may be found by both.
  MergeMarksWithinOneChannel();
  Model = nullptr;
}

void MergeMarksWithinOneChannel() {
  int kept = 0;
  int run = 0;  // marks merged into the last kept one
  for (int k = 1; k <= std::clamp(MarkedCount, 0, MaxMarkedPos); ++k) {
    if (kept > 0 && std::fabs(MarkedPos[k] - MarkedPos[kept]) <= 1.0) {
      ++run;
      MarkedPos[kept] += (MarkedPos[k] - MarkedPos[kept]) / (run + 1);
      continue;
    }
    MarkedPos[++kept] = MarkedPos[k];
    run = 0;
  }
  MarkedCount = kept;
}

void TPeakSearch::ScanCandidates() {
  // Curvature of the data: the plain second difference and the Savitzky-Golay one,
  // each against the slope, so that flanks do not pass for peaks.
  WorkD[1] = WorkD[N] = 0.0;
  for (int j = 2; j <= N - 1; ++j) {
    const double d1 = (WorkA[j + 1] - WorkA[j - 1]) / 2;
    const double d2 = WorkA[j - 1] - 2 * WorkA[j] + WorkA[j + 1];
    const double c3 = d2 / std::sqrt(d1 * d1 + 1);
    double y, s1, s2;
    LocalDerivatives(N, j, y, s1, s2);
    const double c5 = s2 / std::sqrt(s1 * s1 + 1);
    WorkD[j] = (c3 + c5) / 2 + 7e-6 * j;
  }
  // The positions overwrite the curvature behind the scan: two candidates are
  // never neighbours, so the list grows at most half as fast as j.
  Count = 0;
  for (int j = 2; j <= N - 1; ++j) {
    const double c = WorkD[j];
    if (!(c < -1.5 && c < WorkD[j - 1] && c < WorkD[j + 1])) continue;
    const double t = WorkC[j] * PeakSensitivity * NoiseFactor;
    if (!(WorkA[j - 1] > t && WorkA[j] > t && WorkA[j + 1] > t)) continue;
    int p = j;
    if (WorkA[j + 1] > WorkA[j]) ++p;
    if (WorkA[j - 1] > WorkA[j]) --p;
    ++Count;
    WorkD[Count] = p;
    WorkE[Count] = 0.0;
    WorkF[Count] = c;
  }

  // Weak data: a candidate on a flat stretch is noise.
  if (Max < 500) {
    for (int k = 1; k <= Count; ++k) {
      const double p = WorkD[k];
      const int lo = std::max(1, Round(p - 3));
      const int hi = std::min(N - 1, Round(p + 3));
      double s1 = 0.0, s2 = 0.0;
      for (int j = lo; j <= hi; ++j) {
        s1 += std::fabs(WorkA[j + 1] - WorkA[j]);
        s2 += std::sqrt(WorkA[j]);
      }
      if (s1 < 0.33 * PeakSensitivity * s2) WorkD[k] = 0.0;
    }
    CompactCandidates();
  }

  // Close weak pairs become one candidate at their value-weighted mean.
  const double close = std::max(2.0, WidthAccuracy * Compression);
  int kept = 0;
  for (int k = 1; k <= Count;) {
    if (k < Count) {
      const int i1 = Round(WorkD[k]), i2 = Round(WorkD[k + 1]);
      if (std::max(WorkA[i1], WorkA[i2]) < 150 && i2 - i1 < close) {
        ++kept;
        WorkD[kept] = (i1 * WorkA[i1] + i2 * WorkA[i2]) / std::max(1.0, WorkA[i1] + WorkA[i2]);
        WorkE[kept] = WorkE[k];
        WorkF[kept] = std::min(WorkF[k], WorkF[k + 1]);
        k += 2;
        continue;
      }
    }
    ++kept;
    WorkD[kept] = WorkD[k];
    WorkE[kept] = WorkE[k];
    WorkF[kept] = WorkF[k];
    ++k;
  }
  Count = kept;
}

// On a line wider than the width guess, counting noise on the top bends the
// smoothed data down at several points; each passes the curvature test. Two
// such candidates are one line when that line is clearly wider than the guess
// (its narrower half, so that a resolved doublet does not count as one wide
// line) and the data between them neither fall below half of the lower top
// nor dip by DipLevel noise levels: the higher one is kept.
void TPeakSearch::JoinCandidatesWithoutDip(const TSpectrum& spectrum) {
  if (Count < 2) return;
  int kept = 1;
  for (int k = 2; k <= Count; ++k) {
    const int i1 = std::clamp(Round(WorkD[kept]), 1, N), i2 = std::clamp(Round(WorkD[k]), 1, N);
    int valley = i1;
    for (int j = i1; j <= i2; ++j)
      if (WorkA[j] < WorkA[valley]) valley = j;
    int top1 = i1, top2 = i2;
    for (int j = i1; j <= valley; ++j)
      if (WorkA[j] > WorkA[top1]) top1 = j;
    for (int j = valley; j <= i2; ++j)
      if (WorkA[j] > WorkA[top2]) top2 = j;
    const int top = WorkA[top2] > WorkA[top1] ? top2 : top1;
    const double lower = std::min(WorkA[top1], WorkA[top2]);
    const double wExp = ExpectedWidth(top);
    const int channel = Round(ChannelOf(top));
    const double own = OwnWidth(spectrum, channel, Round((i2 - i1) * Compression / 2) + 1,
                                std::max(2, Round(wExp * Compression / 2))) / Compression;
    const bool wide = own > WideLine * wExp;
    const bool dip = lower - WorkA[valley] >= DipLevel * PeakSensitivity * WorkC[valley] || WorkA[valley] < lower / 2;
    if (!wide || dip) {
      ++kept;
      WorkD[kept] = WorkD[k];
      WorkE[kept] = WorkE[k];
      WorkF[kept] = WorkF[k];
    } else if (top == top2) {
      WorkD[kept] = WorkD[k];
      WorkE[kept] = WorkE[k];
      WorkF[kept] = WorkF[k];
    }
  }
  Count = kept;
}

void TPeakSearch::ListPeaks(double w) {
  // Gaps to the neighbours; the end of the segment closes the last one.
  WorkD[Count + 1] = N;
  WorkE[1] = WorkD[1] - 1;
  for (int k = 1; k <= Count; ++k) WorkE[k + 1] = WorkD[k + 1] - WorkD[k];
  // A sum over pair sums counts each point twice: its variance is twice the
  // sum of the pair sums' own.
  const double level = 3 * PeakSensitivity * NoiseFactor * (PairSummed ? std::sqrt(2.0) : 1.0);
  for (int k = 1; k <= Count; ++k) {
    const int c = std::clamp(Round(WorkD[k]), 1, N);
    const int lo = std::max(1, c - RoundMin(WorkE[k] / 2, w));
    const int hi = std::min(N, c + RoundMin(WorkE[k + 1] / 2, w));
    double s = 0.0, v = 0.0;
    for (int j = lo; j <= hi; ++j) {
      s += WorkA[j];
      v += WorkC[j] * WorkC[j];
    }
    if (s < level * std::sqrt(v)) WorkD[k] = 0.0;
  }
  CompactCandidates();
  for (int j = 1; j <= N; ++j)
    if (WorkA[j] < WorkC[j] * PeakSensitivity * NoiseFactor) WorkA[j] = 0.0;
}

// A single peak of the measured width has a curvature of about -8 ln2 h / w^2
// at its top; two unresolved peaks make the top flatter. Only such a top is
// split: a single line wider than the caller's width guess stays whole.
bool TPeakSearch::FlatTopped(int c, double measured) const {
  if (c <= 1 || c >= N || !(measured > 1)) return false;
  const double single = -8 * std::log(2.0) * WorkA[c] / (measured * measured);
  const double top = WorkA[c - 1] - 2 * WorkA[c] + WorkA[c + 1];
  return top > 0.6 * single;
}

bool TPeakSearch::SplitTest(int k, int c) const {
  int wMax = Round(WorkE[k]);
  if (k > 1) wMax = std::max(wMax, Round(WorkE[k - 1]));
  if (k < Count) wMax = std::max(wMax, Round(WorkE[k + 1]));
  const int left = k == 1 ? 1 : Round(WorkD[k - 1]);
  const int right = k == Count ? N : Round(WorkD[k + 1]);
  return c - wMax - left > 0 && right - c - wMax > 0;
}

void TPeakSearch::CalibrateWidths() {
  if (Count > 1) {
    const double tolerance = WidthAccuracy * Compression * std::fabs(PeakResolution);
    // Class codes from the positions as they were found: 4 high, 2 width fits,
    // 1 isolated; 8 more marks a candidate that may be split.
    constexpr double SplitMark = 8.0;
    for (int k = 1; k <= Count; ++k) {
      const double p = WorkD[k];
      const double wExp = ExpectedWidth(p);
      const int c = std::clamp(Round(p), 1, N);
      double wm;
      PeakFWHM(WorkA, c, wm, N);
      WorkE[k] = wm;
      const bool measured = wm != -1.0;
      const double th = 3 * PeakSensitivity * std::fabs(WorkC[c]);
      const double a = WorkA[c];
      bool high = a >= th;
      bool fits = std::fabs(wm - wExp) <= tolerance && measured;
      const bool leftFar = k > 1 && p - WorkD[k - 1] > 2 * wExp;
      const bool rightFar = k < Count && WorkD[k + 1] - p > 2 * wExp;
      bool isolated = measured && (k == 1 ? rightFar : k == Count ? leftFar : leftFar && rightFar);
      if ((wm >= 0.5 && wm <= 2.0) || (a < th && wm < wExp) || a < th / 2 || (!high && !fits && a <= 200))
        high = fits = isolated = false;
      const bool wide = wm - wExp > 1.5 * tolerance && WidthAccuracy / wExp < 0.25;
      double code = 4.0 * high + 2.0 * fits + 1.0 * isolated;
      if (high && !fits && isolated && wide && a > 200 && FlatTopped(c, wm)) code += SplitMark;
      WorkF[k] = code;
    }
    int total = Count;
    for (int k = 1; k <= Count; ++k) {
      if (WorkF[k] < SplitMark) continue;
      WorkF[k] -= SplitMark;
      const int c = std::clamp(Round(WorkD[k]), 1, N);
      if (!SplitTest(k, c)) continue;
      const int d = std::max(3, Round(ExpectedWidth(WorkD[k]) / 2));
      if (!AppendCandidate(total, c + d)) continue;
      ++total;
      WorkF[total] = WorkF[k];
      WorkD[k] = c - d;
    }
    for (int k = 1; k <= total; ++k)
      if (WorkF[k] == 0.0) WorkD[k] = 0.0;
    Count = total;
    CompactCandidates();
    SortReals(WorkD, Count, 1);
  }

  for (int k = 1; k <= Count; ++k) ModelProfile(k);

  // What is left of a stripped peak as one or two isolated points is noise.
  for (int j = 2; j <= N - 1; ++j)
    if (WorkA[j - 1] == 0.0 && WorkA[j] > 0.0 && WorkA[j + 1] == 0.0) WorkA[j] = 0.0;
  for (int j = 2; j <= N - 2; ++j)
    if (WorkA[j - 1] == 0.0 && WorkA[j] > 0.0 && WorkA[j + 1] > 0.0 && WorkA[j + 2] == 0.0)
      WorkA[j] = WorkA[j + 1] = 0.0;
}

// Full width at half height, in channels, of the line whose top lies within
// `reach` channels of `channel`, taken on the counts themselves (the segment's
// background climbs a line much wider than the guess and leaves only its top):
// over the lowest count within six expected widths, on the narrower side, to
// the last channel above half before `run` channels in a row stay below it (a
// noise dip on a wide flank does not end the line).
double TPeakSearch::OwnWidth(const TSpectrum& spectrum, int channel, int reach, int run) const {
  const double expected = WidthAtChannel(channel);
  const int far = Round(6 * expected);
  const int lo = std::max({1, SegStart, channel - far}), hi = std::min({MaxChannels, SegEnd, channel + far});
  if (hi <= lo) return 0.0;
  int top = std::clamp(channel, lo, hi);
  for (int i = std::max(lo, channel - reach); i <= std::min(hi, channel + reach); ++i)
    if (spectrum.Counts[i] > spectrum.Counts[top]) top = i;
  double low = spectrum.Counts[top];
  for (int i = lo; i <= hi; ++i) low = std::min(low, spectrum.Counts[i]);
  const double half = (spectrum.Counts[top] + low) / 2;
  if (!(spectrum.Counts[top] > low)) return 0.0;
  auto side = [&](int step) {
    int last = top, below = 0;
    for (int i = top + step; i >= lo && i <= hi && below < run; i += step) {
      if (spectrum.Counts[i] > half) {
        last = i;
        below = 0;
      } else {
        ++below;
      }
    }
    return std::abs(last - top) + 0.5;
  };
  return 2 * std::min(side(-1), side(1));
}

// Half width at half maximum of the working data at c, on the side where it is
// smaller (interpolated between points); 0 when a side does not fall to half.
double TPeakSearch::NarrowerHalfWidth(int c) const {
  const double half = WorkA[c] / 2;
  if (!(half > 0)) return 0.0;
  auto side = [&](int step) {
    for (int j = c + step; j >= 1 && j <= N; j += step) {
      if (WorkA[j] <= half) {
        const double prev = WorkA[j - step];
        return std::fabs(j - c) - (half - WorkA[j]) / std::max(prev - WorkA[j], 1e-300);
      }
      if (WorkA[j] > WorkA[c]) return 0.0;
    }
    return 0.0;
  };
  const double left = side(-1), right = side(1);
  if (left <= 0 || right <= 0) return 0.0;
  return std::min(left, right);
}

// Subtracts the model peak of candidate k from the working data. The shape is
// widened by a point either side so that a peak between two points goes too.
void TPeakSearch::ModelProfile(int k) {
  if (!(ModelTop > 0)) return;
  double wExp = ExpectedWidth(WorkD[k]);
  int c = std::clamp(Round(WorkD[k]), 1, N);
  if (c > 1 && WorkA[c - 1] > WorkA[c])
    --c;
  else if (c < N && WorkA[c + 1] > WorkA[c])
    ++c;
  // A line wider than the width guess is stripped with its own width, or its
  // flanks would stay behind and pass for hidden peaks. The narrower half
  // counts: a shoulder widens one side only and must stay in the residual.
  const double measured = 2 * NarrowerHalfWidth(c);
  if (measured > 1.25 * wExp) wExp = measured;
  const double h = WorkA[c] / ModelTop;
  if (!(h > 0)) return;
  const double shift = 1 / std::max(wExp, 1.0);
  // Beyond the table the shape is 0.
  const int reach = static_cast<int>(std::ceil((Model->HalfRange + shift) * wExp)) + 1;
  const int lo = std::max(1, c - reach), hi = std::min(N, c + reach);
  for (int j = lo; j <= hi; ++j) {
    const double x = (j - c) / wExp;
    const double v = std::max({ModelTable(*Model, x), ModelTable(*Model, x + shift),
                               ModelTable(*Model, x - shift)});
    WorkA[j] = std::max(0.0, WorkA[j] - v * h);
  }
}

// A line hidden in the flank of another bends the flank down somewhere near
// its centre (the data are concave there); the tail of a single asymmetric
// line (the exponential of a time-of-flight profile) is convex all along, and
// what the symmetric stripping leaves of it is no line.
bool TPeakSearch::BendsDown(int centre) const {
  const double w = std::max(1.0, SegmentWidth(centre));
  const int h = std::max(1, Round(w / 3));
  const int reach = std::max(1, Round(w / 2));
  for (int j = std::max(1 + h, centre - reach); j <= std::min(N - h, centre + reach); ++j) {
    const double bend = WorkG[j - h] - 2 * WorkG[j] + WorkG[j + h];
    if (bend < -2 * std::sqrt(6.0) * std::fabs(WorkC[j])) return true;
  }
  return false;
}

void TPeakSearch::FindHiddenPeaks() {
  const int need = Round(SegmentWidth(N * 0.5));  // the segment's own middle
  int found = 0;
  // Each pass clears the point it looks at, so N passes always end the loop.
  for (int pass = 0; pass < N; ++pass) {
    int pMin;
    double mn;
    FindMinMaxInRange(WorkA, 1, pMin, MaxPos, mn, Max, N);
    if (Max < 16) break;
    int lo = MaxPos;
    const int loLimit = std::max(1, MaxPos - need);
    while (lo > loLimit && WorkA[lo] != 0.0) --lo;
    int hi = MaxPos;
    const int hiLimit = std::min(N, MaxPos + need);
    while (hi < hiLimit && WorkA[hi] != 0.0) ++hi;
    double s = 0.0;
    int positive = 0;
    for (int j = lo; j <= hi; ++j) {
      s += WorkA[j];
      if (WorkA[j] > 0) ++positive;
    }
    const double t = (hi - lo + 1) * 2 * std::fabs(WorkC[MaxPos]) * PeakSensitivity * NoiseFactor;
    double stripped = 0.0;
    for (int j = lo; j <= hi; ++j) stripped += WorkG[j] - WorkA[j];

    double w = SegmentWidth(MaxPos) + 0.5;
    if (std::fabs(w) < MinWidth) w = MinWidth;
    const double h = ModelTop > 0 ? WorkA[MaxPos] / ModelTop : 0.0;
    if (h > 0)
      for (int j = 1; j <= N; ++j) WorkA[j] = std::max(0.0, WorkA[j] - h * ModelValue(*Model, (j - MaxPos) / w));
    WorkA[MaxPos] = 0.0;

    if (s > t && s > ShapeShare * stripped && positive + 1 >= need && BendsDown(MaxPos) &&
        AppendCandidate(Count + found, MaxPos))
      ++found;
  }
  Count += found;
  SortReals(WorkD, Count, 1);
}

void TPeakSearch::MergeClosePeaks(double w) {
  const double resolution = std::fabs(PeakResolution);
  while (Count >= 2) {
    int k = 1;
    for (int i = 2; i < Count; ++i)
      if (WorkD[i + 1] - WorkD[i] < WorkD[k + 1] - WorkD[k]) k = i;
    const double gap = WorkD[k + 1] - WorkD[k];
    const int i1 = std::clamp(Round(WorkD[k]), 1, N);
    const int i2 = std::clamp(Round(WorkD[k + 1]), 1, N);
    const double limit = std::max(1.0, 2 * w * std::fabs(1 / WorkC[i1] + 1 / WorkC[i2]) * resolution);
    if (!(gap < limit || (gap < 2 && std::min(WorkC[i1], WorkC[i2]) < 200))) break;
    WorkD[k] = (WorkD[k] + WorkD[k + 1]) / 2;
    for (int i = k + 1; i < Count; ++i) WorkD[i] = WorkD[i + 1];
    --Count;
  }
}

void TPeakSearch::SearchInBuffer(int n, double scale, double minPeriod, double mergeLimit) {
  PeakResolution = 1.0;
  PeriodCount = 0;
  const int m = std::min(n, NumBufSize) - 2;
  if (m < 4) return;
  double bMin = NumBuf[1];
  for (int j = 1; j <= m; ++j) bMin = std::min(bMin, NumBuf[j]);
  double bMax = NumBuf[1];
  for (int j = 1; j <= m; ++j) {
    NumBuf[j] += 1e-10 * j;
    bMax = std::max(bMax, NumBuf[j] - 1e-10 * j);
  }
  if (!(bMax > bMin)) return;
  const auto& b = NumBuf;
  const double t = 3 * std::sqrt(std::fabs(b[1] / m + bMin)) * PeakSensitivity;

  auto add = [&](double area, double position, double width) {
    if (PeriodCount >= MaxPeriodPeaks) return;
    TPeriodPeak& r = PeriodPeaks[++PeriodCount];
    r.Area = area;
    r.Position = position;
    r.Width = width;
    r.Period = 2 * m * scale / (position - 1);
  };

  for (int j = 2; j <= m - 1; ++j) {
    if (j <= 3) {
      if (b[j] - bMin >= t && b[j] >= b[j + 1]) {
        const double sum = b[2] + b[3];
        add(sum, sum != 0.0 ? b[3] / sum + 2 : 2.0, 1.0);
      }
      continue;
    }
    if (!(b[j - 1] <= b[j] && b[j] >= b[j + 1])) continue;
    const double c1 = (b[j + 1] - 2 * b[j] + b[j - 1]) / std::sqrt(std::pow((b[j + 1] - b[j - 1]) / 2, 2) + 1);
    const double c2 =
        (b[j + 2] - b[j] - b[j + 1] + b[j - 1]) / std::sqrt(std::pow((b[j + 2] - b[j - 1]) / 2, 2) + 1);
    if (!(std::min(c1, c2) <= -3 && b[j] - bMin >= t)) continue;
    double wf;
    PeakFWHM(NumBuf, j, wf, m);
    if (wf == -1.0) wf = 2.0;
    if (std::fabs(wf) > 8) continue;
    wf /= 2;
    const int lo = Round(std::max(1.0, j - wf));
    const int hi = RoundMin(j + wf, m - 1);
    if (std::fabs(b[j] - (b[j - 1] + b[j + 1]) / 2) < t) continue;
    double area = 0.0, moment = 0.0;
    for (int i = lo; i <= hi; ++i) {
      const double a = std::max(0.0, b[i] - bMin);
      area += a;
      moment += (i - j) * a;
    }
    const double position = std::max(2.0, j + moment / std::max(area, 1.0));
    if (m / (position - 1) > minPeriod) add(area, position, wf);
  }

  // Neighbours whose periods differ by less than the limit are one periodicity.
  while (PeriodCount > 1) {
    int best = 2;
    double bestDiff = 0.0;
    for (int i = 2; i <= PeriodCount; ++i) {
      const double p1 = PeriodPeaks[i - 1].Position - 1, p2 = PeriodPeaks[i].Position - 1;
      const double diff = m * scale * (p2 - p1) / (p2 * p1);
      if (i == 2 || diff <= bestDiff) {
        best = i;
        bestDiff = diff;
      }
    }
    if (!(bestDiff < PeakResolution * mergeLimit)) break;
    TPeriodPeak& a = PeriodPeaks[best - 1];
    const TPeriodPeak& c = PeriodPeaks[best];
    const double area = a.Area + c.Area;
    a.Position = area > 0 ? (a.Area * a.Position + c.Area * c.Position) / area : (a.Position + c.Position) / 2;
    a.Area = area;
    a.Width = std::max(a.Width, c.Width);
    a.Period = 2 * m * scale / (a.Position - 1);
    for (int i = best; i < PeriodCount; ++i) PeriodPeaks[i] = PeriodPeaks[i + 1];
    --PeriodCount;
  }
}
