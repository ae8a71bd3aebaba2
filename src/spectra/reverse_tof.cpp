/*
 * Builds the difference spectrum of a reverse time-of-flight measurement from three spectrum
 * slots. FormGroupSpectrum reads each run of a group through spectrum 1 as a buffer and puts the
 * mean into spectrum 2 or 3. AdaptSpectra then fits a scale k0 + k1 x that maps spectrum 3 onto
 * spectrum 2 over an interval by weighted least squares, and applies it. FormFourierDifference
 * writes 2 minus 3 into spectrum 1 last, since group forming overwrites spectrum 1. In spectra 2
 * and 3 Errors hold variances, so they are scaled by f squared and summed before the root.
 */
#include "spectra/reverse_tof.h"

#include <algorithm>
#include <cmath>

#include "core/array_index.h"
#include "core/analysis_state.h"
#include "core/common.h"
#include "core/spectrum.h"

const std::array<std::string, 3> RtofWords = {"Positive", "Negative", " spectrum formed"};

namespace {

int ClampChannel(int c) { return std::clamp(c, 1, MaxChannels); }

}  // namespace

int FormGroupSpectrum(int target, const std::vector<std::string>& files) {
  // Only targets 2 and 3 are accepted, and spectrum 1 must exist because every file is read into
  // it.
  if (target < 2 || target > 3 || !Spectra[1] || !Spectra[Ix(target)]) return 0;
  // NumBuf gathers the per-channel sums of all files read.
  std::fill(NumBuf.begin(), NumBuf.end(), 0.0);
  CurSpectrum = 1;
  // After a variance input the reader would store errors only and keep the range.
  VarianceMode = 0;
  TSpectrum& one = *Spectra[1];
  TSpectrum& t = *Spectra[Ix(target)];
  int read = 0, first = 0, last = 0;
  const size_t count = std::min<size_t>(files.size(), MaxGroupFiles);
  for (size_t i = 0; i < count; ++i) {
    one.FileName = files[i];
    bool ok = false;
    one.ReadBinary32(ok);
    if (!ok) continue;
    ++read;
    // Each file adds counts only over its own range; the target takes the range of the last file
    // read.
    first = ClampChannel(one.First);
    last = ClampChannel(one.Last);
    for (int c = first; c <= last; ++c) NumBuf[Ix(c)] += one.Counts[Ix(c)];
  }
  // Nothing read: the target keeps what it held.
  if (read == 0) return 0;
  t.First = first;
  t.Last = last;
  // The analysis interval lies one channel inside each end.
  t.AnalysisFirst = t.First + 1;
  t.AnalysisLast = t.Last - 1;
  t.Loaded = true;
  const double n = std::max(1, read);
  for (int c = ClampChannel(t.First); c <= ClampChannel(t.Last); ++c) {
    // Example: three files with 10, 12 and 14 counts in a channel give count 12 and error 12, the
    // Poisson variance of the mean count.
    t.Counts[Ix(c)] = NumBuf[Ix(c)] / n;
    t.Errors[Ix(c)] = t.Counts[Ix(c)];
  }
  t.FindMinMax();
  return read;
}

void ReportFormedSpectrum(int N, const std::string& Word) {
  // InfoText is emptied and refilled; the results file gets the range line, "; " and then the
  // formed line, all on one line.
  if (N < 0 || N > MaxSpectra || !Spectra[Ix(N)]) return;
  const TSpectrum& s = *Spectra[Ix(N)];
  InfoText.Count = 0;
  AddInfoLine(Word + RtofWords[2] + " as Sp" + std::to_string(N));
  AddInfoLine("Range= " + std::to_string(s.First) + " - " + std::to_string(s.Last));
  OutputLine(InfoText.Lines[2] + "; " + InfoText.Lines[1], 0);
}

// Spectra 2 and 3 must exist; AdaptSpectra checks this before its calls.
void AdaptationPoint(int Channel, double centre, double& p, double& n, double& w, double& x) {
  const TSpectrum& pos = *Spectra[2];
  const TSpectrum& neg = *Spectra[3];
  const size_t c = Ix(ClampChannel(Channel));
  p = pos.Counts[c];
  n = neg.Counts[c];
  // The summed spectra hold variances in Errors: they add as they are.
  const double sigma2 = std::fabs(pos.Errors[c]) + std::fabs(neg.Errors[c]);
  // The variance is floored at 1, so channels with no counts get weight 1 and not an infinite
  // weight.
  w = 1.0 / std::max(sigma2, 1.0);
  // Example: interval 101..200 gives centre 150.5 and length 100, so channel 101 has x = -0.495.
  x = (Channel - centre) / std::max(IntervalLength, 1);
}

bool AdaptSpectra(int first, int last, bool suppressLinear, TAdaptation& result) {
  if (!Spectra[2] || !Spectra[3]) return false;
  if (last - first + 1 < 1) {
    ShowMsg("Error, interval less than 1");
    return false;
  }
  IntervalFirst = ClampChannel(first);
  IntervalLast = ClampChannel(last);
  IntervalLength = std::max(1, IntervalLast - IntervalFirst + 1);
  const double centre = 0.5 * (IntervalFirst + IntervalLast);
  // These are the normal-equation sums for minimising sum w (p - (k0 + k1 x) n)^2: S_k = sum w n^2
  // x^k and T_k = sum w p n x^k.
  double S0 = 0, S1 = 0, S2 = 0, T0 = 0, T1 = 0;
  double p = 0, n = 0, w = 0, x = 0;
  for (int c = IntervalFirst; c <= IntervalLast; ++c) {
    AdaptationPoint(c, centre, p, n, w, x);
    const double wn2 = w * n * n;
    S0 += wn2;
    S1 += wn2 * x;
    S2 += wn2 * x * x;
    T0 += w * p * n;
    T1 += w * p * n * x;
  }
  double k0 = 0, k1 = 0;
  const double D = S0 * S2 - S1 * S1;
  // S0 is 0 only when every negative count in the interval is 0. D matters only when k1 is fitted.
  if (S0 == 0 || (!suppressLinear && D == 0)) {
    ShowMsg("Error, determinant zero-valued");
    return false;
  }
  if (suppressLinear) {
    k0 = T0 / S0;
  } else {
    // Cramer's rule on the 2x2 system.
    k0 = (T0 * S2 - S1 * T1) / D;
    k1 = (T1 * S0 - S1 * T0) / D;
  }
  TSpectrum& neg = *Spectra[3];
  for (int c = IntervalFirst; c <= IntervalLast; ++c) {
    // The factor uses the same x as AdaptationPoint, since centre and IntervalLength have not
    // changed.
    const double f = k0 + k1 * (c - centre) / IntervalLength;
    neg.Counts[Ix(c)] *= f;
    neg.Errors[Ix(c)] *= f * f;  // a variance
  }
  double chi2 = 0;
  // chi^2 is taken after scaling, with weights that now include the scaled variances of spectrum
  // 3.
  for (int c = IntervalFirst; c <= IntervalLast; ++c) {
    AdaptationPoint(c, centre, p, n, w, x);
    chi2 += w * (p - n) * (p - n);
  }
  // It is divided by the number of channels, not by the degrees of freedom.
  chi2 /= IntervalLength;
  result = TAdaptation{k0, k1, chi2};

  InfoText.Count = 0;
  AddInfoLine("Adaptation interval = " + std::to_string(IntervalFirst) + "-" + std::to_string(IntervalLast));
  AddInfoLine("Adaptation coefficients: = ");
  AddInfoLine("  k0 = " + FormatRealTrim(6, k0));
  AddInfoLine("  k1 = " + FormatRealTrim(6, k1));
  AddInfoLine("  chi2 = " + FormatRealTrim(4, chi2));
  AddInfoLine("Make graphs of spectrum2 on spectrum3");
  for (int i = 1; i <= InfoText.Count; ++i) OutputLine(InfoText.Lines[Ix(i)], 0);
  return true;
}

void FormFourierDifference() {
  if (!Spectra[1] || !Spectra[2] || !Spectra[3]) return;
  TSpectrum& d = *Spectra[1];
  const TSpectrum& pos = *Spectra[2];
  const TSpectrum& neg = *Spectra[3];
  // The range is whatever spectrum 1 holds, which after FormGroupSpectrum is the range of the last
  // file read.
  const int first = ClampChannel(d.First), last = std::max(first, ClampChannel(d.Last));
  for (int c = first; c <= last; ++c) {
    d.Counts[Ix(c)] = pos.Counts[Ix(c)] - neg.Counts[Ix(c)];
    d.Errors[Ix(c)] = std::min(MaxDifferenceError, std::sqrt(std::fabs(pos.Errors[Ix(c)] + neg.Errors[Ix(c)])));
  }
  d.First = first;
  d.Last = last;
  d.AnalysisFirst = first;
  d.AnalysisLast = last;
  d.Loaded = true;
  // The result is new data, so the normalisation, absorption and file-normalisation flags are
  // cleared.
  d.Normalized = false;
  d.AbsCorrected = false;
  d.NormalizedInFile = false;
  d.Kind = 0;
  d.FindMinMax();
  SetPreparePending(0xF, true);
}
