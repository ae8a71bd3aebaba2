/*
 * Implements the user's tools over the shared PeakModels table. They copy a model's table and
 * figures to other models, form an analytic shape through BuildShape and undo the Kind change when
 * it is refused, and sum a channel interval with its error. They also write a model's information
 * block as command-file lines. The correction of a real model by a fitted peak runs in two calls
 * over shared work arrays: PrepareModelCorrection fills WorkA and RealModelSource, and
 * FinishModelCorrection later reads WorkB, subtracts a baseline and tabulates the model. Three
 * globals hold the marked bounds and the chosen model, and ResetPeakModelTools restores their
 * start values.
 */
#include "spectra/peak_model_tools.h"

#include <algorithm>
#include <cmath>

#include "core/common.h"
#include "core/exchange.h"
#include "core/number_text.h"
#include "core/numerics.h"
#include "core/peak_model.h"
#include "core/spectrum.h"

// Both bounds stay 0 until bounds are marked; ResetPeakModelTools sets them back to 0.
int ModelBoundFirst = 0;
int ModelBoundLast = 0;
// Starts at 1; FormSpecialModel sets it to the model it forms, even when BuildShape then refuses
// the shape.
int CurrentPeakModel = 1;

void ResetPeakModelTools() {
  ModelBoundFirst = 0;
  ModelBoundLast = 0;
  CurrentPeakModel = 1;
}

namespace {

// Every public function that dereferences PeakModels checks this first: the index must lie in
// 0..ModelCount-1 and its slot must be filled.
bool ModelExists(int m) { return m >= 0 && m < ModelCount && PeakModels[static_cast<size_t>(m)]; }

// The kind is clamped to -1..11 and then shifted by one, so ModelKindNames is read at 0..12; kind
// 11 gives entry 12, and any kind below -1 gives entry 0.
std::string KindName(int kind) { return ModelKindNames[static_cast<size_t>(std::clamp(kind, -1, 11) + 1)]; }

// Copies: the formatters share one result string.
std::string Int(long long i, int width) { return FormatInt(i, width); }
std::string Real(int width, int decimals, double x) { return FormatReal(width, decimals, x); }

// Each value takes a 14-wide field with 7 decimals, so the figures and shape points of the info
// block line up in columns.
std::string Exponent(double x) {
  std::string s;
  FormatExponent(14, 7, s, x);
  return s;
}

}  // namespace

std::string PeakModelName(int m) { return m == 0 ? "Model 0(Bckg)" : "Model " + std::to_string(m); }

// Out-of-range, empty or equal indices return silently; otherwise the table and every listed
// figure and flag are overwritten.
void CopyPeakModel(int from, int to) {
  if (!ModelExists(from) || !ModelExists(to) || from == to) return;
  const TPeakModel& a = *PeakModels[static_cast<size_t>(from)];
  TPeakModel& b = *PeakModels[static_cast<size_t>(to)];
  b.Shape = a.Shape;
  b.Centre = a.Centre;
  b.HalfRange = a.HalfRange;
  b.Area = a.Area;
  b.FWHM = a.FWHM;
  b.Centroid = a.Centroid;
  b.PositiveOnly = a.PositiveOnly;
  b.Kind = a.Kind;
  b.Negative = a.Negative;
}

std::string MovePeakModels(int from, int to, bool toAll) {
  std::string text;
  if (toAll) {
    // With toAll, `from` and `to` are ignored: model 1 goes into 2..ModelCount-1, and model 0 (the
    // background model) is left alone.
    for (int m = 2; m < ModelCount; ++m) CopyPeakModel(1, m);
    text = "Model 1 has been moved to all the models";
  } else {
    CopyPeakModel(from, to);
    text = "Model " + std::to_string(from) + " -> Model " + std::to_string(to);
  }
  OutputLine(text, 1);
  return text;
}

bool NeedsBackgroundQuestion(const TSpectrum& s, int first, int last) {
  first = std::clamp(first, 0, MaxChannels);
  last = std::clamp(last, 0, MaxChannels);
  // v is the larger end count, at least 1. The test 5 sqrt(v) < v holds only for v > 25: v = 25
  // gives 25 < 25, false, and v = 36 gives 30 < 36, true.
  const double v = std::max({1.0, s.Counts[static_cast<size_t>(first)], s.Counts[static_cast<size_t>(last)]});
  return 5 * std::sqrt(v) < v;
}

bool FormSpecialModel(int m, int kind, double r, bool product, bool negative) {
  if (!ModelExists(m) || kind < 1 || kind > 11) return false;
  // r is stored twice, as ModelR and as the pseudo-Voigt eta. These globals keep their new values
  // even when the shape is refused.
  PseudoVoigtProduct = product;
  ModelR = r;
  PseudoVoigtEta = r;
  CurrentPeakModel = m;
  TPeakModel& model = *PeakModels[static_cast<size_t>(m)];
  const int oldKind = model.Kind;
  model.Kind = kind;
  // Set to 1 first, so a 0 after the call can only come from BuildShape and never from an earlier
  // dialog.
  DialogResult = 1;
  model.BuildShape();
  // A refused shape keeps its table, so it keeps the kind that table was made of.
  if (DialogResult == 0) {
    model.Kind = oldKind;
    return false;
  }
  if (negative) model.Negative = 1;
  return true;
}

std::string SpecialModelReport(int m) {
  if (!ModelExists(m)) return {};
  // r comes from the global ModelR, so the report shows the value of the last special model
  // formed, whichever model m is.
  return KindName(PeakModels[static_cast<size_t>(m)]->Kind) + " model " + std::to_string(m) +
         " formed, r= " + Real(6, 1, ModelR);
}

IntervalSum SumChannels(const TSpectrum& s, double a, double b) {
  const int lo = std::clamp(s.First, 1, MaxChannels);
  // hi is at least lo, which keeps the range of the clamps below valid even when Last lies before
  // First.
  const int hi = std::clamp(s.Last, lo, MaxChannels);
  IntervalSum r;
  r.First = std::clamp(Round(a), lo, hi);
  r.Last = std::clamp(Round(b), lo, hi);
  // A reversed request such as a = 11, b = 3 becomes the interval 3..11.
  if (r.First > r.Last) std::swap(r.First, r.Last);
  double e2 = 0.0;
  for (int c = r.First; c <= r.Last; ++c) {
    r.Sum += s.Counts[static_cast<size_t>(c)];
    e2 += s.Errors[static_cast<size_t>(c)] * s.Errors[static_cast<size_t>(c)];
  }
  // The errors are added in quadrature: for three channels with error 3, the result is sqrt(27),
  // about 5.2.
  r.Error = std::sqrt(e2);
  return r;
}

std::string IntervalSumText(const IntervalSum& r) {
  std::string sum, err;
  FormatRealTo(15, 0, sum, r.Sum);
  FormatRealTo(15, 0, err, r.Error);
  // The padding of the fixed-width fields is stripped, giving for example "Sum(3,11)= 1234 Err=
  // 35".
  std::erase(sum, ' ');
  std::erase(err, ' ');
  return "Sum(" + std::to_string(r.First) + "," + std::to_string(r.Last) + ")= " + sum + " Err= " + err;
}

bool PrepareModelCorrection(const TSpectrum& s, int i1, int i2, std::vector<double> fitted,
                            std::vector<std::string>& report) {
  const int n = i2 - i1 + 1;
  // Nothing is written unless n >= 1, the channels lie within 1..MaxChannels, n fits the work
  // arrays and `fitted` holds at least n values.
  if (n < 1 || i1 < 1 || i2 > MaxChannels || n > WorkLength || static_cast<int>(fitted.size()) < n)
    return false;
  // The channel of the largest count and the position of the fitted maximum.
  int p = i1;
  for (int c = i1; c <= i2; ++c)
    if (s.Counts[static_cast<size_t>(c)] > s.Counts[static_cast<size_t>(p)]) p = c;
  int k = 1;
  for (int j = 1; j <= n; ++j)
    if (fitted[static_cast<size_t>(j - 1)] > fitted[static_cast<size_t>(k - 1)]) k = j;
  const double f = fitted[static_cast<size_t>(k - 1)];
  report.push_back("Max sp and fit " + Int(p, 9) + Int(k, 7) + " Fmax= " + Real(9, 0, f));
  // Whole-channel shift of the fitted maximum onto channel p; the entries the
  // shift leaves vacant keep their values.
  const int shift = (p - i1 + 1) - k;
  std::vector<double> shifted = fitted;
  for (int j = 1; j <= n; ++j) {
    const int from = j - shift;
    if (from >= 1 && from <= n) shifted[static_cast<size_t>(j - 1)] = fitted[static_cast<size_t>(from - 1)];
  }
  double mx = -1e300, mn = 1e300;
  int at = 1;
  for (int j = 1; j <= n; ++j) {
    const double v = 0.25 * shifted[static_cast<size_t>(j - 1)] + 0.5 * s.Counts[static_cast<size_t>(i1 + j - 1)];
    WorkA[static_cast<size_t>(j)] = v;
    if (v > mx) {
      mx = v;
      at = j;
    }
    mn = std::min(mn, v);
  }
  // The extremes of the averaged values and a smoothing of 1 are stored for the later tabulation.
  RealModelSource.MaxCount = mx;
  RealModelSource.MinCount = mn;
  RealModelSource.Smoothing = 1.0;
  report.push_back("Max mod " + Int(at, 7) + " Mmax= " + Real(9, 0, mx));
  return true;
}

void FinishModelCorrection(int m, int n, std::vector<std::string>& report) {
  if (!ModelExists(m) || n < 1 || n > WorkLength) return;
  TPeakModel& model = *PeakModels[static_cast<size_t>(m)];
  double x0 = 0.0, slope = 0.0, level = 0.0;
  // With fewer than three points no line is fitted; level and slope stay 0, so only the
  // PositiveOnly cut changes WorkB.
  if (n >= 3)
    CalcRegionMoments(WorkB, 1, x0, slope, level, n, n - 2, 3);
  for (int j = 1; j <= n; ++j) {
    double v = WorkB[static_cast<size_t>(j)] - (level + slope * (j - x0));
    if (model.PositiveOnly) v = std::max(0.0, v);
    WorkB[static_cast<size_t>(j)] = v;
    report.push_back(Int(j, 6) + Real(9, 0, v));
  }
  model.TabulateRealModel(n);
}

std::vector<std::string> ModelInfoBlock(int n) {
  std::vector<std::string> lines;
  if (!ModelExists(n)) return lines;
  const TPeakModel& m = *PeakModels[static_cast<size_t>(n)];
  // The special block names a kind of 1..10, which the reader builds again; any
  // other shape (the Fourier model too) is written point by point under the title
  // of a real model, or of a double-signed one when it keeps negative values.
  const bool special = m.Kind >= 1 && m.Kind <= 10;
  // A Real kind always takes the positive title and a DoubleSigned kind never does; any other kind
  // follows PositiveOnly.
  const bool positive = m.Kind == pkReal || (m.Kind != pkDoubleSigned && m.PositiveOnly);
  const char* kind = special ? "Special " : positive ? "Real " : "Doublesigned ";
  lines.push_back(std::string(".......Info for Entering the ") + kind + " Model");
  if (special) {
    lines.push_back("* No of model and type");
    lines.push_back(Int(n, 2) + Int(m.Kind, 3));
    // Only these three kinds carry a shape parameter, and it is written from the global ModelR.
    if (m.Kind == pkVoigt || m.Kind == pkConvExp || m.Kind == pkPseudoVoigt) {
      lines.push_back("* rvoigt");
      lines.push_back(Real(10, 4, ModelR));
    }
    return lines;
  }
  lines.push_back("* No of model");
  lines.push_back(Int(n, 2));
  lines.push_back(std::to_string(m.Centre) + Exponent(m.HalfRange) + Exponent(m.Area) + Exponent(m.FWHM) +
                  Exponent(m.Centroid) + " 0");
  // The points Shape[1..ModelPoints] go five to a line; the last line is shorter when ModelPoints
  // is not a multiple of 5.
  for (int i = 1; i <= ModelPoints; i += 5) {
    std::string line;
    for (int j = i; j < i + 5 && j <= ModelPoints; ++j) line += Exponent(m.Shape[static_cast<size_t>(j)]);
    lines.push_back(line);
  }
  return lines;
}

void WriteModelInfoBlock(int n, std::FILE* file) {
  // A null file writes nothing.
  if (!file) return;
  for (const std::string& line : ModelInfoBlock(n)) std::fprintf(file, "%s\n", line.c_str());
}
