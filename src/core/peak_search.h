#pragma once
// The automatic peak search: peaks of a spectrum interval into the marked-point
// list, and the peaks of a Fourier amplitude curve as periodicities. Also home of
// the marked-point list itself and of the per-model tolerances of the peak fit.
#include <array>
#include <memory>

class TPeakModel;
class TSpectrum;

constexpr int MaxMarkedPos = 992;   // MarkedPos
constexpr int MaxPeakModels = 6;    // peak models 1..6
constexpr int MaxSearchPeaks = 150; // (MaxFreePar - 14) div 2: what one fit can hold
constexpr int MaxPeriodPeaks = 16384;

// One periodicity found by SearchInBuffer.
struct TPeriodPeak {
  double Area = 0.0;
  double Position = 0.0;  // point of the buffer
  double Width = 0.0;
  double Period = 0.0;
};

class TPeakSearch {
 public:
  // Create: no marked points, sensitivity and resolution 1, segments of 128 points.
  TPeakSearch();

  // Peaks of spectrum.Counts in channels first..last, with an expected full
  // width at half maximum of widthBegin channels at first and widthEnd at last;
  // widthAccuracy is the width tolerance in channels. The positions (channels)
  // replace MarkedPos[1..MarkedCount]; at most MaxSearchPeaks are kept.
  void Search(const TSpectrum& spectrum, int first, int last, double widthBegin, double widthEnd,
              double widthAccuracy);

  // Peaks of NumBuf[1..n-2] as periods 2 (n-2) scale / (position - 1), into
  // PeriodPeaks[1..PeriodCount]. Sets PeakResolution to 1.
  void SearchInBuffer(int n, double scale, double minPeriod, double mergeLimit);

 private:
  void ScanCandidates();
  void JoinCandidatesWithoutDip(const TSpectrum& spectrum);
  void ListPeaks(double w);
  void CalibrateWidths();
  bool SplitTest(int k, int c) const;
  bool FlatTopped(int c, double measured) const;
  double NarrowerHalfWidth(int c) const;
  double OwnWidth(const TSpectrum& spectrum, int channel, int reach, int run) const;
  double RefinedChannel(const TSpectrum& spectrum, double position) const;
  double LineWidthAt(const TSpectrum& spectrum, int top) const;
  // Variance per count of the segment's values, from the spectrum's errors.
  double VariancePerCount(const TSpectrum& spectrum) const;
  void ModelProfile(int k);
  void FindHiddenPeaks();
  bool BendsDown(int centre) const;
  void MergeClosePeaks(double w);
  void LinearBackground(int from, int to);
  void ClippedBackground();
  void BridgeWideLines();
  void RaiseBackground();
  // Working point p of the segment as a channel, and the expected width there in
  // working points (SegmentWidth: at most the segment's length).
  double ChannelOf(double p) const;
  double ExpectedWidth(double p) const;
  double SegmentWidth(double p) const;
  // The expected width in channels at a channel of the spectrum.
  static double WidthAtChannel(double channel);
  double CompressionFor(int start) const;
  // Drops the candidates whose position is 0, keeping the parallel lists in step.
  void CompactCandidates();
  // Appends a candidate behind the first `used` entries; false when full.
  bool AppendCandidate(int used, double position);

  double Compression = 1.0;  // spectrum points per working point
  double SegMax = 0.0;       // largest value of the segment before normalisation
  double Max = 0.0, Min = 0.0;
  int MaxPos = 1, MinPos = 1;
  double WidthAccuracy = 0.0;
  double NoiseFactor = 1.0;
  bool PairSummed = false;   // the segment's points are sums of neighbouring pairs
  int SegStart = 0, SegEnd = 0;  // the segment in channels
  int Count = 0;                 // candidates in WorkD[1..Count]
  int N = 0;                     // working points in WorkA[1..N]
  double SlopeW = 0.0, ZeroW = 0.0;  // the width line in working points
  double ModelTop = 0.0;         // value of peak model 1 at its centre
  const TPeakModel* Model = nullptr;
};

// ---- Globals of the peak-search module ----
extern std::array<double, MaxMarkedPos + 1> MarkedPos;  // [1..992], fractional channels allowed
extern int MarkedCount;
extern double PeakSensitivity;  // multiplies every significance threshold
extern double PeakResolution;   // scales the width tolerance and the merging distance
extern int SearchWindow;        // nominal segment length in working points
// Expected width (channels) of the last Search: WidthAtZero + WidthSlope x channel.
extern double WidthSlope, WidthAtZero;
// Per peak model, [1..6]: allowed change of position, W0 and W1 in the peak fit.
extern std::array<double, MaxPeakModels + 1> ModelDeltaPos, ModelDeltaW0, ModelDeltaW1;
extern int PeriodCount;
extern std::array<TPeriodPeak, MaxPeriodPeaks + 1> PeriodPeaks;  // [1..PeriodCount]
extern std::unique_ptr<TPeakSearch> PeakSearcher;
extern bool PeakSearcherCreated;

// Creates PeakSearcher unless it exists (first use by any command).
// Marks of MarkedPos[1..MarkedCount] (ascending) within one channel of the mark
// kept before them are one peak: each such run becomes its mean position.
void MergeMarksWithinOneChannel();

void CreatePeakSearcher();
// Exit: frees PeakSearcher (nothing happens when it was never created).
void FreePeakSearcher();
// Puts every global of the module back to its initial value (tests).
void ResetPeakSearchState();
