/*
 * Runs the editing operations on whole spectra: compression, correction of marked blunders,
 * smoothing and envelope subtraction, the Fourier transform with optional periodicity search and
 * Fourier smoothing, interpolation, channel-axis conversion, background from marked points, the
 * time-to-energy mapping, and arithmetic on one or two spectra. Most operations read CurSpectrum
 * and write a target index T, taking a Snapshot of every source first, so a target equal to a
 * source still reads the old values. Spectra 2, 3 and 4 take side results or serve as buffers, and
 * the shared work arrays carry data to and from the numeric routines. Each failure that shows a
 * message also sets DialogResult to 0.
 */
#include "spectra/spectrum_functions.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/fourier.h"
#include "core/numerics.h"
#include "core/peak_search.h"
#include "core/smoothing.h"
#include "core/spectrum.h"

// Settings kept between runs. ResetSpectrumFunctions puts each one back to the value given here,
// so the two lists must match.
int LastFunctionItem = 1;
int LastResultSpectrum = 2;
int LastArithmeticItem = 1;
// SmoothSpectrumPass sets this from the sign of Smoother. When it is true, SubtractEnvelopeFrom
// cuts every difference below zero to zero.
bool SmootherPositive = false;
double FourierFraction = 0.5;
bool FindPeriodicities = false;
bool FourierSmoothData = false;
bool MakeRealFourier = false;
bool SubtractEnvelope = false;
int NewFirst = 1, NewLast = 8192;
// OldFirst..OldLast is the source channel range read by InterpolateSpectrum, which clamps, orders
// and may shorten it in place, and by ConvertChannelAxis, which only reads it.
int OldFirst = 1, OldLast = 8192;
bool SuppressNegative = false;
bool ApplyToErrors = false;

void ResetSpectrumFunctions() {
  LastFunctionItem = 1;
  LastResultSpectrum = 2;
  LastArithmeticItem = 1;
  SmootherPositive = false;
  FourierFraction = 0.5;
  FindPeriodicities = false;
  FourierSmoothData = false;
  MakeRealFourier = false;
  SubtractEnvelope = false;
  NewFirst = 1;
  NewLast = 8192;
  OldFirst = 1;
  OldLast = 8192;
  SuppressNegative = false;
  ApplyToErrors = false;
}

namespace {

// Index 0 passes too. Sp dereferences without any check, so every entry point calls this first.
bool ValidIndex(int k) { return k >= 0 && k <= MaxSpectra && Spectra[static_cast<size_t>(k)]; }

TSpectrum& Sp(int k) { return *Spectra[static_cast<size_t>(k)]; }

// Bounds outside 1..MaxChannels are pulled to the nearest end rather than rejected.
int ClampChannel(int c) { return std::clamp(c, 1, MaxChannels); }

// The source of an operation as it was before the operation, so that a result
// spectrum that is also the source reads unchanged values.
std::unique_ptr<TSpectrum> Snapshot(int k) { return std::make_unique<TSpectrum>(Sp(k)); }

// Replaces the whole info text: the count is zeroed before the lines are appended.
void SetInfo(std::initializer_list<std::string> lines) {
  InfoText.Count = 0;
  for (const std::string& line : lines) AddInfoLine(line);
}

// The full bounds and the analysis interval become the same range. The spectrum is then marked
// loaded and its min and max are recomputed.
void SetBoundsAndInterval(TSpectrum& s, int first, int last) {
  s.First = first;
  s.Last = last;
  s.AnalysisFirst = first;
  s.AnalysisLast = last;
  s.Loaded = true;
  s.FindMinMax();
}

// Ordered analysis interval of a spectrum inside the channel capacity.
std::pair<int, int> IntervalOf(const TSpectrum& s) {
  // For example, AnalysisFirst 500 and AnalysisLast 100 give (100, 500).
  int a = ClampChannel(s.AnalysisFirst);
  int b = ClampChannel(s.AnalysisLast);
  if (a > b) std::swap(a, b);
  return {a, b};
}

std::string Num(double x, int decimals) { return FormatRealTrim(decimals, x); }

}  // namespace

// ---------------------------------------------------------------- compression

void CompressSpectrum(int K, int T) {
  // A factor below 1 is refused with a message. An invalid spectrum index, in contrast, returns
  // silently.
  if (K < 1) {
    ShowMsg("Wrong compression factor");
    DialogResult = 0;
    return;
  }
  if (!ValidIndex(CurSpectrum) || !ValidIndex(T)) return;
  // When T equals CurSpectrum, new channel j is written at or below the source channels still to
  // be read, so those are taken from the copy.
  const auto src = Snapshot(CurSpectrum);
  TSpectrum& t = Sp(T);
  const int first = ClampChannel(src->First);
  const int last = std::max(first, ClampChannel(src->Last));
  const int oldLast = ClampChannel(t.Last);
  // With first 5, last 20 and K 4: nb = 4 / 4 + 1 = 2 and ne = 19 / 4 + 1 = 5. Bin 2 sums channels
  // 5..8 and bin 5 sums channels 17..20. With first 3, bin 1 holds only channels 3..4.
  const int nb = (first - 1) / K + 1;
  const int ne = (last - 1) / K + 1;
  // New channel j holds the source channels c with (c - 1) div K + 1 = j, the
  // same bins that give nb and ne; only channels that hold data take part.
  for (int j = nb; j <= ne; ++j) {
    const int c0 = std::max(first, (j - 1) * K + 1);
    const int c1 = std::min(last, j * K);
    double sum = 0.0, sq = 0.0;
    for (int c = c0; c <= c1; ++c) {
      sum += src->Counts[c];
      // Errors add in quadrature, and X of the new channel is X of the first source channel in its
      // bin.
      sq += src->Errors[c] * src->Errors[c];
    }
    t.Counts[j] = sum;
    t.Errors[j] = std::sqrt(sq);
    t.X[j] = src->X[c0];
  }
  // Channels below the new range become empty, with count 0 and error 1.
  for (int c = 1; c < nb; ++c) {
    t.Counts[c] = 0.0;
    t.Errors[c] = 1.0;
  }
  // The clearing runs up to the larger of the target's old Last and the source's Last, so no stale
  // data from either remains past ne.
  for (int c = ne + 1; c <= std::max(oldLast, last); ++c) {
    t.Counts[c] = 0.0;
    t.Errors[c] = 1.0;
  }
  SetBoundsAndInterval(t, nb, ne);
  t.Normalized = src->Normalized;
  t.NormalizedInFile = src->NormalizedInFile;
  t.AbsCorrected = src->AbsCorrected;
  t.BraggAngle = src->BraggAngle;
  t.FlightPath = src->FlightPath;
  t.BackgroundMode = src->BackgroundMode;
  // ChannelWidth grows by K while Delay, Width0 and DeltaWidth0 shrink by K. With K 4, a Delay of
  // 100 becomes 25.
  t.ChannelWidth = K * src->ChannelWidth;
  t.Delay = src->Delay / K;
  t.Width0 = src->Width0 / K;
  t.DeltaWidth0 = src->DeltaWidth0 / K;
  SetInfo({"Spectrum " + std::to_string(CurSpectrum) + "  " + std::to_string(K) +
               "-compressed to Spectrum " + std::to_string(T),
           "New bounds= " + std::to_string(nb) + " - " + std::to_string(ne),
           "New max= " + std::to_string(Round(t.MaxCount))});
}

// ---------------------------------------------------------------- outliers

int CorrectMarkedOutliers(int Mode) {
  // Returns -1 both here and for an invalid spectrum. Otherwise the result is the number of marks
  // acted on.
  if (MarkedCount <= 0) {
    ShowMsg("No marked points.");
    DialogResult = 0;
    return -1;
  }
  if (!ValidIndex(CurSpectrum)) return -1;
  TSpectrum& s = Sp(CurSpectrum);
  // Only channels with a neighbour on each side qualify: lo is at least 2 and hi at most
  // MaxChannels - 1, so p - 1 and p + 1 always exist.
  const int lo = std::max(ClampChannel(s.First) + 1, 2);
  const int hi = std::min(ClampChannel(s.Last) - 1, MaxChannels - 1);
  int corrected = 0;
  // Marks beyond MaxMarkedPos are ignored.
  const int n = std::min(MarkedCount, MaxMarkedPos);
  for (int k = 1; k <= n; ++k) {
    const double pos = MarkedPos[static_cast<size_t>(k)];
    // The range test runs before Round, so a position that is not a number, or that is huge, is
    // skipped. Round itself would give no usable channel for it.
    if (!(pos >= lo - 0.5 && pos < hi + 0.5)) continue;
    const int p = Round(pos);
    // The range is checked again after rounding. A channel marked twice is counted twice.
    if (p < lo || p > hi) continue;
    ++corrected;
    // Mode 0 empties the channel. Any other mode takes the mean of the two neighbours and the
    // error of that mean. Neighbours 10 and 20 with errors 3 and 4 give 15 with error 2.5.
    if (Mode == 0) {
      s.Counts[p] = 0.0;
      s.Errors[p] = 1.0;
    } else {
      s.Counts[p] = (s.Counts[p - 1] + s.Counts[p + 1]) / 2;
      s.Errors[p] = std::sqrt(s.Errors[p - 1] * s.Errors[p - 1] + s.Errors[p + 1] * s.Errors[p + 1]) / 2;
    }
  }
  s.FindMinMax();
  ShowMsg(std::to_string(corrected) + " spectrum blunder(s) corrected");
  return corrected;
}

// ---------------------------------------------------------------- smoothing

bool SmoothSpectrumPass(int Mode, int T, bool searchStrength) {
  if (!ValidIndex(CurSpectrum) || !ValidIndex(T)) return false;
  // The source is copied so that T equal to CurSpectrum smooths unchanged data. Only the counts of
  // T are written; its errors stay as they were.
  const auto src = Snapshot(CurSpectrum);
  const auto [first, last] = IntervalOf(*src);
  // The shared interval globals are set to the ordered analysis interval before any smoothing.
  IntervalFirst = first;
  IntervalLast = last;
  IntervalLength = last - first + 1;
  TSpectrum& t = Sp(T);
  // Blocks of at most WorkLength channels, each smoothed on its own.
  for (int b0 = first; b0 <= last; b0 += WorkLength) {
    const int n = std::min(WorkLength, last - b0 + 1);
    // Each block goes into WorkA, and the smoothed values are read back from WorkB.
    for (int i = 1; i <= n; ++i) WorkA[static_cast<size_t>(i)] = src->Counts[b0 + i - 1];
    if (Mode == 0) {
      // The strength is searched on the first block only, and later blocks reuse Smoother.
      if (searchStrength && b0 == first) {
        bool failed = false;
        SmoothToTarget(n, failed, 2.0, 1.0);
        // If the search fails, the earlier Smoother stays in use.
        if (!failed) Smoother = SmoothStrength;
      }
      double rough = 0.0, fit = 0.0;
      SmoothAdaptive(n, false, Smoother, rough, fit);
    } else {
      if (searchStrength && b0 == first) {
        EstimateBackground(n, 10);
        Smoother = BackgroundStrength;
      }
      SmoothRegularized(n, 10, 0.5, 0.5, Smoother);
    }
    for (int i = 1; i <= n; ++i) t.Counts[b0 + i - 1] = WorkB[static_cast<size_t>(i)];
  }
  // SubtractEnvelopeFrom reads this sign later.
  SmootherPositive = Smoother > 0;
  t.FindMinMax();
  return true;
}

void SubtractEnvelopeFrom(int T, int SubtractChoice) {
  // Choice 1 writes the difference into spectrum 4 after copying the current spectrum's header
  // there. Choice 2 overwrites the current spectrum. Any other choice does nothing.
  if (SubtractChoice != 1 && SubtractChoice != 2) return;
  if (!ValidIndex(CurSpectrum) || !ValidIndex(T)) return;
  const int target = SubtractChoice == 1 ? 4 : CurSpectrum;
  const auto src = Snapshot(CurSpectrum);
  // T holds the envelope. Both spectra are copied before writing, so the output may coincide with
  // either.
  const auto envelope = Snapshot(T);
  const auto [first, last] = IntervalOf(*src);
  if (target != CurSpectrum) CopySpectrumHeader(CurSpectrum, target);
  TSpectrum& out = Sp(target);
  for (int c = first; c <= last; ++c) {
    double d = src->Counts[c] - envelope->Counts[c];
    if (SmootherPositive) d = std::max(0.0, d);
    out.Counts[c] = d;
  }
  out.FindMinMax();
}

// ---------------------------------------------------------------- Fourier

void FourierTransformSpectrum(int T, bool& periodsListed) {
  // Cleared first, so every early return reports that no periods were listed.
  periodsListed = false;
  if (!ValidIndex(CurSpectrum) || !ValidIndex(T)) return;
  const auto src = Snapshot(CurSpectrum);
  auto [first, last] = IntervalOf(*src);
  int n = last - first + 1;
  // A length equal to MaxInterval also asks. After a yes, the interval keeps its first channel and
  // is cut to MaxInterval channels.
  if (n >= MaxInterval) {
    if (MessageDlg("Interval too long. Set it to 16384 ?", mtConfirmation, mbYes | mbNo) != mrYes) {
      DialogResult = 0;
      return;
    }
    n = MaxInterval;
    last = first + n - 1;
  }
  double sq = 0.0;
  // The counts go in as the real part with a zero imaginary part. meanError is the root mean
  // square of the errors: errors 3 and 4 give about 3.54.
  for (int k = 1; k <= n; ++k) {
    WorkG[static_cast<size_t>(k)] = src->Counts[first + k - 1];
    WorkH[static_cast<size_t>(k)] = 0.0;
    sq += src->Errors[first + k - 1] * src->Errors[first + k - 1];
  }
  const double meanError = std::sqrt(sq / n);
  int p = 0, q = 0;
  // The transform has length m = p q and leaves its coefficients in WorkI and WorkJ. Only the
  // first half, h = m / 2, goes into T.
  CalcFourierTransform(n, p, q, 1);
  const int m = p * q;
  const int h = m / 2;
  TSpectrum& t = Sp(T);
  for (int k = 1; k <= h; ++k) {
    const double re = WorkI[static_cast<size_t>(k)];
    const double im = WorkJ[static_cast<size_t>(k)];
    const double a = std::max(std::fabs(re), std::fabs(im));
    // The modulus is scaled by the larger component so that squaring cannot overflow. re 3 and im
    // 4 give 4 sqrt(0.5625 + 1) = 5, and a zero coefficient gives 0.
    const double modulus = a == 0.0 ? 0.0 : a * std::sqrt((re / a) * (re / a) + (im / a) * (im / a));
    // The real-part output carries the mean error of the data, while the modulus output carries
    // error 1. NumBuf receives the same values.
    if (MakeRealFourier) {
      t.Counts[k] = re;
      t.Errors[k] = meanError;
    } else {
      t.Counts[k] = modulus;
      t.Errors[k] = 1.0;
    }
    NumBuf[static_cast<size_t>(k)] = t.Counts[k];
  }
  // The range is at least 1..1, even when h is 0.
  SetBoundsAndInterval(t, 1, std::max(h, 1));
  if (MakeRealFourier) t.MinCount = 0.0;
  StatusNote = "|Fourier| -> spectr." + std::to_string(T);

  // Periods are searched only on the modulus, and only when there are more than two coefficients.
  if (FindPeriodicities && !MakeRealFourier && h > 2) {
    CreatePeakSearcher();
    PeakSearcher->SearchInBuffer(h, 1.0, 5.0, 3.0);
    // The info text restarts with the header line, and rows are added until MaxInfoLines is
    // reached.
    InfoText.Count = 1;
    InfoText.Lines[1] = "    area     pos  width  period";
    for (int k = 1; k <= PeriodCount && InfoText.Count < MaxInfoLines; ++k) {
      const TPeriodPeak& pk = PeriodPeaks[static_cast<size_t>(k)];
      // FormatReal hands back one shared buffer: each field is copied before the next.
      std::string line = FormatReal(8, 1, pk.Area);
      line += FormatReal(8, 1, pk.Position);
      line += FormatReal(7, 1, pk.Width);
      line += FormatReal(8, 1, pk.Period);
      AddInfoLine(line);
    }
    periodsListed = true;
  }

  // The current spectrum goes to spectrum 4 first, which gives it the header and the channels
  // outside the interval.
  if (FourierSmoothData && h > 3) {
    CopySpectrum(CurSpectrum, 4);
    // c is the number of frequency pairs cleared, at most h - 3. With m 100 and FourierFraction
    // 0.5: c = Round(25) = 25 and h = 50. Clearing h + 1 = 51, then 50..27 and 52..75, removes
    // coefficients 27..75; 1..26 and 76..100 are kept.
    const int c = std::min(h - 3, Round(m * FourierFraction / 2));
    // Coefficient i (1-based) and M + 2 - i belong to one frequency: both are
    // cleared, so that the smoothed data stay real.
    auto clear = [](int i) {
      WorkI[static_cast<size_t>(i)] = 0.0;
      WorkJ[static_cast<size_t>(i)] = 0.0;
    };
    if (m % 2 == 0) {
      clear(h + 1);
      for (int j = 2; j <= c; ++j) {
        clear(h - j + 2);
        clear(h + j);
      }
    } else {
      // Odd m has no single middle coefficient. With m 101 and c 25, pairs (51, 52) down to (27,
      // 75) are cleared, each summing to m + 2.
      for (int j = 1; j <= c; ++j) {
        clear(h - j + 2);
        clear(h + j + 1);
      }
    }
    for (int k = 1; k <= m; ++k) {
      WorkG[static_cast<size_t>(k)] = WorkI[static_cast<size_t>(k)];
      WorkH[static_cast<size_t>(k)] = WorkJ[static_cast<size_t>(k)];
    }
    // The filtered coefficients are copied back into the input arrays and transformed with
    // direction -1.
    CalcFourierTransform(m, p, q, -1);
    TSpectrum& s4 = Sp(4);
    TSpectrum& s3 = Sp(3);
    // Spectrum 4 receives the modulus of the back-transform and spectrum 3 its real part. Channels
    // past MaxChannels are dropped.
    for (int k = 1; k <= m; ++k) {
      const int ch = first + k - 1;
      if (ch > MaxChannels) break;
      const double re = WorkI[static_cast<size_t>(k)];
      const double im = WorkJ[static_cast<size_t>(k)];
      s4.Counts[ch] = std::hypot(re, im);
      s4.Errors[ch] = 1.0;
      s3.Counts[ch] = re;
    }
    s4.FindMinMax();
    s3.FindMinMax();
    StatusNote += ".   Smooth -> spectr.4";
  }
}

// ---------------------------------------------------------------- interpolation

void InterpolateSpectrum(int T, int newFirst, int newLast) {
  if (!ValidIndex(CurSpectrum) || !ValidIndex(T)) return;
  // The bounds are checked before clamping, so equal or reversed bounds are refused.
  if (newLast <= newFirst) {
    ShowMsg("Wrong new spectrum bounds");
    DialogResult = 0;
    return;
  }
  const auto src = Snapshot(CurSpectrum);
  // OldFirst and OldLast are corrected in place, so the corrected range persists for the next
  // call.
  OldFirst = ClampChannel(OldFirst);
  OldLast = ClampChannel(OldLast);
  if (OldLast < OldFirst) std::swap(OldFirst, OldLast);
  // The table holds abscissas and ordinates in one work array.
  if (MaxInterval / 2 < src->Last - src->First || OldLast - OldFirst + 1 > MaxInterval / 2) {
    OldLast = std::min(OldLast, OldFirst + MaxInterval / 2 - 1);
    ShowMsg("Interpolated array too long; cut to " + std::to_string(OldLast - OldFirst + 1));
  }
  const int n = OldLast - OldFirst + 1;
  for (int i = 1; i <= n; ++i) {
    WorkA[static_cast<size_t>(i)] = i;
    WorkA[static_cast<size_t>(n + i)] = src->Counts[OldFirst + i - 1];
  }
  newFirst = ClampChannel(newFirst);
  newLast = ClampChannel(newLast);
  // For an old range 1..101 and a new range 1..201: k = 100 / 200 = 0.5. Channel 201 gives x = 1 +
  // 0.5 * 200 = 101 = n.
  const double k = static_cast<double>(OldLast - OldFirst) / (newLast - newFirst);
  TSpectrum& t = Sp(T);
  for (int m = newFirst; m <= newLast; ++m) {
    // Abscissa 1 is OldFirst and n is OldLast: newFirst maps onto the one, newLast
    // onto the other.
    const double x = 1.0 + k * (m - newFirst);
    double y = 0.0;
    InterpolateTable(WorkA, n, y, x);
    t.Counts[m] = y;
    const int from = std::clamp(OldFirst + Round(x) - 1, OldFirst, OldLast);
    // The error is that of the nearest source channel, times k: with k 0.5, an error of 4 becomes
    // 2.
    t.Errors[m] = k * src->Errors[from];
  }
  SetBoundsAndInterval(t, newFirst, newLast);
}

// ---------------------------------------------------------------- axis conversion

void ConvertChannelAxis(int T, int newFirst, int newLast, int Mode) {
  if (!ValidIndex(CurSpectrum) || !ValidIndex(T)) return;
  bool viaBuffer = false;
  // When output and source coincide, spectrum 4 can hold the result. Without a yes, nothing
  // changes.
  if (T == CurSpectrum) {
    if (MessageDlg("Current spectrum is output one. Can spectrum 4 be used as buffer? If no, abort.",
                   mtConfirmation, mbYes | mbNo) != mrYes) {
      DialogResult = 0;
      return;
    }
    viaBuffer = true;
  }
  const auto src = Snapshot(CurSpectrum);
  int oldFirst = ClampChannel(OldFirst), oldLast = ClampChannel(OldLast);
  if (oldLast < oldFirst) std::swap(oldFirst, oldLast);
  newFirst = ClampChannel(newFirst);
  newLast = ClampChannel(newLast);
  // Both ranges need a span above zero, because k below divides by the old span.
  if (oldLast <= oldFirst || newLast <= newFirst) {
    ShowMsg("Wrong spectrum bounds");
    DialogResult = 0;
    return;
  }
  // Mode 0 takes X from the source and demands that every X in the old range lies in 0.1..100.
  // Other modes take X from ChannelToD.
  if (Mode == 0) {
    for (int c = oldFirst; c <= oldLast; ++c) {
      if (!(src->X[c] >= 0.1 && src->X[c] <= 100.0)) {
        ShowMsg("Spectrum is no d-one. Check it");
        DialogResult = 0;
        return;
      }
    }
  }
  // Built aside, so that the source stays whole while it is read.
  auto out = std::make_unique<TSpectrum>(Sp(viaBuffer ? 4 : T));
  if (viaBuffer) *out = *src;
  // Counts and errors of the new range start at zero, because the parts below are summed into
  // them. Errors add linearly here.
  for (int m = newFirst; m <= newLast; ++m) {
    out->Counts[m] = 0.0;
    out->Errors[m] = 0.0;
  }
  // The map m = k c + b sends oldFirst to newFirst. With an old range 1..101 and a new range
  // 1..201: k = 2 and b = -1.
  const double k = static_cast<double>(newLast - newFirst) / (oldLast - oldFirst);
  const double b = newFirst - oldFirst * k;
  double oldSum = 0.0, newSum = 0.0;
  for (int c = oldFirst; c <= oldLast; ++c) {
    const double part = src->Counts[c] / 100;
    const double errorPart = src->Errors[c] / 100;
    oldSum += src->Counts[c];
    // Each old channel is split into 100 parts at c + 0.01 s. With k 2 and b -1, the part of c 10
    // at s 50 lands in Round(20) + 1 = 21. Parts outside the new range are lost.
    for (int s = 1; s <= 100; ++s) {
      const int m = Round(k * (c + 0.01 * s) + b) + 1;
      if (m < newFirst || m > newLast) continue;
      out->Counts[m] += part;
      out->Errors[m] += errorPart;
    }
    const int m = Round(k * c + b) + 1;
    if (m >= newFirst && m <= newLast) out->X[m] = Mode == 0 ? src->X[c] : src->ChannelToD(c);
  }
  for (int m = newFirst; m <= newLast; ++m) newSum += out->Counts[m];
  // The message shows the sums before and after, so any loss at the edges is visible.
  ShowMsg(Num(oldSum, 2) + "   " + Num(newSum, 2));
  for (int m = 1; m < newFirst; ++m) out->Counts[m] = 0.0;
  for (int m = newLast + 1; m <= MaxChannels; ++m) out->Counts[m] = 0.0;
  SetBoundsAndInterval(*out, newFirst, newLast);
  // The Delay is shifted by the move of the first channel, and ChannelWidth is multiplied by k.
  out->Delay = oldFirst + out->Delay - newFirst;
  out->ChannelWidth = out->ChannelWidth * k;
  // With buffering, spectrum 4 keeps a copy of the result as well as T.
  if (viaBuffer) Sp(4) = *out;
  Sp(T) = *out;
}

// ---------------------------------------------------------------- background

bool BuildBackgroundByMarkedPoints() {
  // Two points are the least the interpolation table needs. The check is repeated after duplicates
  // are removed.
  if (MarkedCount < 2) {
    ShowMsg("Too few (or no) marked points");
    DialogResult = 0;
    return false;
  }
  if (!ValidIndex(CurSpectrum) || SpectrumMissing(CurSpectrum)) {
    DialogResult = 0;
    return false;
  }
  // The question is asked before any spectrum is touched. The answer only decides whether the
  // current spectrum is overwritten.
  const bool subtract =
      MessageDlg("Should the background be subtracted from spectrum?", mtConfirmation, mbYes | mbNo) == mrYes;
  const auto src = Snapshot(CurSpectrum);
  auto [first, last] = IntervalOf(*src);
  // The interval is cut to MaxInterval / 2, because the table takes both halves of WorkA.
  if (last - first + 1 > MaxInterval / 2) {
    last = first + MaxInterval / 2 - 1;
    ShowMsg("Array too long; cut to " + std::to_string(last - first + 1));
  }
  // The points are taken in the order of their channels, whatever the order of marking.
  std::vector<std::pair<int, double>> points;
  const int count = std::min(MarkedCount, MaxMarkedPos);
  for (int k = 1; k <= count; ++k) {
    // Each mark is clamped to a channel, and the count at that channel becomes the table ordinate.
    const int c = ClampChannel(Round(std::clamp(MarkedPos[static_cast<size_t>(k)], 1.0, 1.0 * MaxChannels)));
    points.emplace_back(c, src->Counts[c]);
  }
  std::sort(points.begin(), points.end());
  // Marks on the same channel carry the same count, so one of each is kept.
  points.erase(std::unique(points.begin(), points.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               points.end());
  if (points.size() < 2) {
    ShowMsg("Too few (or no) marked points");
    DialogResult = 0;
    return false;
  }
  const int n = static_cast<int>(points.size());
  for (int i = 1; i <= n; ++i) {
    WorkA[static_cast<size_t>(i)] = points[static_cast<size_t>(i - 1)].first;
    WorkA[static_cast<size_t>(n + i)] = points[static_cast<size_t>(i - 1)].second;
  }
  // Spectrum 2 receives the interpolated background. Spectrum 4, starting as a copy of the current
  // spectrum, receives the difference cut at zero. Both take the source errors.
  CopySpectrum(CurSpectrum, 4);
  TSpectrum& s2 = Sp(2);
  TSpectrum& s4 = Sp(4);
  TSpectrum& cur = Sp(CurSpectrum);
  for (int c = first; c <= last; ++c) {
    double b = 0.0;
    InterpolateTable(WorkA, n, b, c);
    const double d = std::max(src->Counts[c] - b, 0.0);
    s2.Counts[c] = b;
    s2.Errors[c] = src->Errors[c];
    s4.Counts[c] = d;
    s4.Errors[c] = src->Errors[c];
    if (subtract) cur.Counts[c] = d;
  }
  SetBoundsAndInterval(s2, first, last);
  SetBoundsAndInterval(s4, first, last);
  if (subtract) cur.FindMinMax();
  return true;
}

// ---------------------------------------------------------------- time to energy

bool CheckSpecialBounds(int newFirst, int newLast, int& sourceFirst, int& sourceLast) {
  // The source range is the whole spectrum, First..Last, not its analysis interval. It is cut to
  // MaxInterval / 2 channels.
  if (newLast <= newFirst) {
    ShowMsg("Wrong spectrum bounds");
    DialogResult = 0;
    return false;
  }
  if (!ValidIndex(CurSpectrum)) return false;
  const TSpectrum& s = Sp(CurSpectrum);
  sourceFirst = ClampChannel(s.First);
  sourceLast = std::max(sourceFirst, ClampChannel(s.Last));
  if (sourceLast - sourceFirst + 1 > MaxInterval / 2) {
    sourceLast = sourceFirst + MaxInterval / 2 - 1;
    ShowMsg("Interpolated array too long; cut to " + std::to_string(sourceLast - sourceFirst + 1));
  }
  return true;
}

void SpecialAnalysis(int T, int newFirst, int newLast, int Mode, double C, int sourceFirst,
                     int sourceLast) {
  if (!ValidIndex(CurSpectrum) || !ValidIndex(T)) return;
  const auto src = Snapshot(CurSpectrum);
  const int n = newLast - newFirst + 1;
  TSpectrum& t = Sp(T);
  // Channels 1..Round(|C| n) of the target are emptied, at most up to MaxChannels.
  const double clearTo = std::clamp(std::fabs(C) * n, 0.0, 1.0 * MaxChannels);
  for (int c = 1; c <= Round(clearTo); ++c) t.Counts[c] = 0.0;
  sourceFirst = ClampChannel(sourceFirst);
  sourceLast = ClampChannel(sourceLast);
  // Each source channel is split into 1000 parts at time i + 0.001 j. Mode 0 maps a time to C (n /
  // time)^2 and other modes map it to C / time. With C 1000 in mode 1, time 50 gives 20, which is
  // channel 21.
  for (int i = sourceFirst; i <= sourceLast; ++i) {
    const double part = src->Counts[i] / 1000;
    for (int j = 0; j <= 999; ++j) {
      const double time = i + 0.001 * j;
      const double e = Mode == 0 ? C * (n / time) * (n / time) : C / time;
      // Outside the axis (also when C makes it not a number) the part is dropped.
      if (!(e >= -0.5 && e < MaxInterval - 0.5)) continue;
      const int ch = Round(e) + 1;
      if (ch < 1 || ch > MaxInterval) continue;
      t.Counts[ch] += part;
      // The last part that lands in a channel sets its X.
      t.X[ch] = 3300000.0 / (time * time);
    }
  }
  // Only the full bounds change here; the analysis interval of T stays as it was.
  t.First = ClampChannel(newFirst);
  t.Last = ClampChannel(newLast);
  t.Loaded = true;
  t.FindMinMax();
}

// ---------------------------------------------------------------- arithmetic

std::string ArithmeticReportLine(int operation, int i, int j, double C) {
  // One report line per operation code. An unknown code gives an empty line.
  const std::string si = std::to_string(i), sj = std::to_string(j);
  switch (operation) {
    case aoMove: return "Spectrum " + si + " moved to spectrum " + sj;
    case aoAdd: return "Spectra " + si + " + " + sj + " -> spectrum 4";
    case aoSubtract: return "Spectra " + si + " - " + sj + " -> spectrum 4";
    case aoMultiply: return "Spectra " + si + " * " + sj + " -> spectrum 4";
    case aoDivide: return "Spectra " + si + " / " + sj + " -> spectrum 4";
    case aoConstant: return "Constant " + Num(C, 4) + " -> spectrum " + si;
    case aoWithConstant: return "Spectrum " + si + " operated with constant " + Num(C, 4);
    case aoExchange: return "Spectra " + si + " and " + sj + " exchanged";
    case aoErrorsToCounts: return "Errors of spectrum " + si + " -> counts of spectrum " + sj;
    case aoLogarithm: return "LN of spectrum " + si;
    case aoPoissonVariance: return "Poisson variance for spectrum " + si;
    default: return std::string();
  }
}

namespace {

// Sum, difference, product or quotient of two spectra with propagated errors.
void CombineSpectra(int operation, const TSpectrum& a, const TSpectrum& b, TSpectrum& r, int first, int last) {
  // Sums and differences add errors in quadrature, and products add relative errors. A quotient of
  // 6 ± 0.3 by 3 ± 0.4 gives 2 with error hypot(0.9, 2.4) / 9 ≈ 0.285. A zero divisor gives 0 with
  // error 0.
  for (int c = first; c <= last; ++c) {
    const double yi = a.Counts[c], ei = a.Errors[c];
    const double yj = b.Counts[c], ej = b.Errors[c];
    double y = 0.0, e = 0.0;
    if (operation == aoAdd) {
      y = yi + yj;
      e = std::hypot(ei, ej);
    } else if (operation == aoSubtract) {
      y = yi - yj;
      if (SuppressNegative) y = std::max(0.0, y);
      e = std::hypot(ei, ej);
    } else if (operation == aoMultiply) {
      y = yi * yj;
      e = std::hypot(yj * ei, yi * ej);
    } else if (yj != 0.0) {
      // sigma(a / b) = sqrt((b ea)^2 + (a eb)^2) / b^2
      y = yi / yj;
      e = std::hypot(yj * ei, yi * ej) / (yj * yj);
    }
    r.Counts[c] = y;
    r.Errors[c] = e;
  }
}

// With ApplyToErrors only the errors become C. Otherwise the counts become C and the errors 1.
void MakeConstantSpectrum(TSpectrum& s, int first, int last, double C) {
  for (int c = first; c <= last; ++c) {
    if (ApplyToErrors) {
      s.Errors[c] = C;
    } else {
      s.Counts[c] = C;
      s.Errors[c] = 1.0;
    }
  }
}

// Counts and errors move by Round(C) channels inside the interval; the channels
// left behind become empty.
void ShiftSpectrum(const TSpectrum& a, TSpectrum& s, int first, int last, double C) {
  // The shift is clamped, then rounded half away from zero. C 2.6 shifts by 3: channel c takes
  // channel c - 3, and the first three channels of the interval become empty.
  const int shift = static_cast<int>(std::clamp(std::round(C), -1.0 * MaxChannels, 1.0 * MaxChannels));
  for (int c = first; c <= last; ++c) {
    const int from = c - shift;
    if (from >= first && from <= last) {
      s.Counts[c] = a.Counts[from];
      s.Errors[c] = a.Errors[from];
    } else {
      s.Counts[c] = 0.0;
      s.Errors[c] = 1.0;
    }
  }
}

// " + const" .. " shift C" on the counts, or on the errors alone.
void OperateWithConstant(int constantOp, const TSpectrum& a, TSpectrum& s, int first, int last, double C) {
  if (constantOp == coShift) {
    ShiftSpectrum(a, s, first, last, C);
    return;
  }
  // The minimum is always taken over the counts, even when ApplyToErrors makes v an error.
  double ymin = a.Counts[first];
  for (int c = first; c <= last; ++c) ymin = std::min(ymin, a.Counts[c]);
  for (int c = first; c <= last; ++c) {
    double v = ApplyToErrors ? a.Errors[c] : a.Counts[c];
    double e = a.Errors[c];
    switch (constantOp) {
      case coAdd: v += C; break;
      case coSubtractPositive: v = std::max(0.0, v - C); break;
      case coMultiply:
        v *= C;
        e *= C;
        break;
      case coDivide:
        // Dividing by 0 leaves the values unchanged.
        if (C != 0.0) {
          v /= C;
          e /= C;
        }
        break;
      case coSubtractMin: v = std::max(0.0, v - ymin); break;
      default: break;
    }
    // On errors, only the error slot is written, and the scaled e is discarded.
    if (ApplyToErrors) {
      s.Errors[c] = v;
    } else {
      s.Counts[c] = v;
      s.Errors[c] = e;
    }
  }
}

void ExchangeSpectra(TSpectrum& si, TSpectrum& sj, int first, int last) {
  for (int c = first; c <= last; ++c) {
    std::swap(si.Counts[c], sj.Counts[c]);
    std::swap(si.Errors[c], sj.Errors[c]);
    std::swap(si.X[c], sj.X[c]);
  }
  // Only sj is refreshed here. The caller refreshes si through changed.
  sj.FindMinMax();
  sj.Loaded = true;
}

}  // namespace

void RunArithmeticOperation(int operation, int i, int j, double C, int constantOp) {
  // These operations read a second spectrum j and need it present. aoConstant alone may target a
  // missing spectrum i.
  const bool twoSpectra = operation == aoMove || (operation >= aoAdd && operation <= aoDivide) ||
                          operation == aoExchange || operation == aoErrorsToCounts;
  if (!ValidIndex(i) || (twoSpectra && !ValidIndex(j))) {
    DialogResult = 0;
    return;
  }
  if ((operation != aoConstant && SpectrumMissing(i)) || (twoSpectra && SpectrumMissing(j))) {
    DialogResult = 0;
    return;
  }
  // Both operands are copied before any write, so i equal to j, or a result in spectrum 4, still
  // reads the old values. The interval of spectrum i governs every operation.
  const auto a = Snapshot(i);
  const auto [first, last] = IntervalOf(*a);
  const bool binary = operation >= aoAdd && operation <= aoDivide;
  const auto b = twoSpectra ? Snapshot(j) : nullptr;
  // For the four binary operations, spectrum 4 first takes all of i, including its header and the
  // channels outside the interval. CombineSpectra then overwrites the interval.
  if (binary) CopySpectrum(i, 4);
  TSpectrum& si = Sp(i);
  TSpectrum* changed = &si;

  switch (operation) {
    case aoMove: {
      TSpectrum& sj = Sp(j);
      for (int c = first; c <= last; ++c) {
        sj.Counts[c] = a->Counts[c];
        sj.Errors[c] = a->Errors[c];
      }
      // A move carries the bounds and the interval of i over to j, but not X.
      sj.First = a->First;
      sj.Last = a->Last;
      sj.AnalysisFirst = a->AnalysisFirst;
      sj.AnalysisLast = a->AnalysisLast;
      changed = &sj;
      break;
    }
    case aoAdd:
    case aoSubtract:
    case aoMultiply:
    case aoDivide:
      changed = &Sp(4);
      CombineSpectra(operation, *a, *b, *changed, first, last);
      break;
    case aoConstant: MakeConstantSpectrum(si, first, last, C); break;
    case aoWithConstant: OperateWithConstant(constantOp, *a, si, first, last, C); break;
    case aoExchange: ExchangeSpectra(si, Sp(j), first, last); break;
    case aoErrorsToCounts: {
      TSpectrum& sj = Sp(j);
      for (int c = first; c <= last; ++c) sj.Counts[c] = a->Errors[c];
      changed = &sj;
      break;
    }
    case aoLogarithm:
      for (int c = first; c <= last; ++c) {
        // Computes ln(|y| + 1) with the first-order error e / u. Counts 9 with error 0.3 give
        // about 2.303 with error 0.03.
        const double u = std::fabs(a->Counts[c]) + 1.0;
        si.Counts[c] = std::log(u);
        si.Errors[c] = a->Errors[c] / u;
      }
      break;
    case aoPoissonVariance:
      for (int c = first; c <= last; ++c) si.Errors[c] = std::sqrt(std::fabs(a->Counts[c] + 1.0));
      break;
    // An unknown operation returns before any refresh or report.
    default: return;
  }
  changed->FindMinMax();
  changed->Loaded = true;
  // Spectrum i is refreshed too when the result lies elsewhere. Spectrum i is unchanged in that
  // case, so this only updates its min and max.
  if (changed != &si) {
    si.FindMinMax();
  }
  OutputLine(ArithmeticReportLine(operation, i, j, C), 1);
}
