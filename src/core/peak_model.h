#pragma once
// Peak shapes: a shape tabulated on 193 points with its maximum on point 97,
// unit area and its full width at half maximum as the unit of its abscissa,
// built from an analytic or measured kind or taken from a region of a spectrum.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

class TSpectrum;

constexpr int ModelPoints = 193;
constexpr int ModelMidPoint = 97;  // point of the maximum
constexpr int ModelCount = 7;  // PeakModels[0] the background model, 1..6 the peak models

// Kinds of peak model; ModelKindNames[Kind + 1] names them.
enum : int {
  pkDoubleSigned = -1,  // from a spectrum region, negative values kept
  pkReal = 0,           // from a spectrum region, negative values cut to 0
  pkGauss = 1,
  pkLorentz = 2,
  pkIAEA = 3,
  pkVoigt = 4,
  pkConvExp = 5,
  pkExponential = 6,
  pkDetector4 = 7,
  pkPseudoVoigt = 8,
  pkExpPeak = 9,
  pkVaro = 10,
  pkFourier = 11,
};

class TPeakModel {
 public:
  // Create: a Gauss model; RealModelSource gets its start values.
  TPeakModel();

  std::array<double, ModelPoints + 1> Shape{};  // [1..193]; Shape[1] = Shape[193] = 0
  int Centre = 96;          // the maximum lies on point Centre + 1
  double HalfRange = 0.0;   // abscissa of the table ends: point i is at (i - 97) * HalfRange / Centre
  double Area = 0.0;        // area of the raw shape before normalisation
  double FWHM = 0.0;        // full width at half maximum of the raw shape, in points
  double Centroid = 0.0;    // first moment about the maximum (points above a tenth of it) / Area
  bool PositiveOnly = true; // negative values of a real model are cut to 0
  int Kind = pkGauss;       // -1..11
  int Negative = 0;         // 1: the analytic kinds return the negative value

  // Tabulates Kind (1..11) and normalises the table. A degenerate shape shows
  // "Illegal model " with its largest magnitude and width, sets DialogResult to 0
  // and keeps the previous table.
  void BuildShape();
  // Value and first and second derivative by x at abscissa x: Lorentz and
  // Exponential analytic (negated with Negative, derivatives too), every other
  // kind from the table.
  void Evaluate(double x, double& value, double& d1, double& d2) const;
  // The same from the table alone: quadratic through the three nearest points;
  // zeros beyond HalfRange, the nearest value with zero slope near the ends.
  void TableValue(double x, double& value, double& d1, double& d2) const;

  // Where a peak of this model ends, in widths: 15 for the Lorentz model, which
  // never ends, else the end of the table (HalfRange).
  double Reach() const { return Kind == pkLorentz ? LorentzReach : HalfRange; }
  // The shape as the fit models read it. A fit compares its derivatives with the
  // change of the model, so the value must not step anywhere: TableValue's quadratic
  // steps where the nearest point changes and stops dead near the ends. Lorentz and
  // Exponential are analytic as in Evaluate, every other kind SmoothTableValue. The
  // model functions end each peak with TaperToReach.
  void SmoothValue(double x, double& value, double& d1, double& d2) const;
  // The table by the cubic through its four nearest points: the table's values on
  // its points, value and slope continuous between them, 0 beyond HalfRange; d2 is
  // the table's second differences interpolated between the points.
  void SmoothTableValue(double x, double& value, double& d1, double& d2) const;
  static constexpr double LorentzReach = 15.0;

  // A real model from channels first..last of the spectrum (stored in
  // RealModelSource): PrepareRealModel, then TabulateRealModel. DialogResult is 1
  // on success, 0 with the reason in ErrMsg.
  void FromSpectrum(TSpectrum& spectrum, int first, int last);
  // Checks the region of RealModelSource, removes its spikes, subtracts its edge
  // background, oversamples short regions and smooths the values into WorkB[1..n].
  void PrepareRealModel(TSpectrum& spectrum, int& n);
  // Turns the values in WorkB[1..n] into the table (Kind 0, or -1 without
  // PositiveOnly). Shape changes only when it succeeds.
  void TabulateRealModel(int n);
  // The number of channels (1..3) by which first..last may be widened at both
  // ends before the counts change by two errors; 1 for bounds off the channels.
  static void CountPeakEdgeChannels(const TSpectrum& spectrum, int first, int last, int& k);

 private:
  bool CommitTable(const std::array<double, ModelPoints + 1>& t);
};

// Where the last real model was taken from.
struct TRealModelSource {
  int Spectrum = 1;
  int FirstChannel = 0;
  int LastChannel = 0;
  int EdgeChannels = 1;  // channels at each end that fix the straight background
  double MaxCount = 0.0; // largest and smallest count of the region (the plot range
  double MinCount = 0.0; // of the stepwise model smoothing)
  double Smoothing = 1.0;
};

// ---- The end of a peak in a fit model ----
// A peak that stopped dead at its reach would put a step into the model wherever a
// reflection's reach ends inside the fitted interval, and the derivatives would not
// describe the model there. Over the last tenth of the reach the shape is multiplied
// by 10u^3 - 15u^4 + 6u^5 (u from 1 at 0.9 of the reach to 0 at the reach), so that
// value, slope and curvature run smoothly into the untouched shape and to zero. The
// tail given up is small: for a Gaussian table less than 4e-4 of the peak height, for
// the Lorentz model about 0.25 % of its area.
inline constexpr double TaperStart = 0.9;  // fraction of the reach where the taper begins
// v, d1, d2, d3 of the shape at z (|z| < reach) times the taper: d1 and d3 get the
// taper's slope times v and d2, so that d1 stays the slope of v and d3 that of d2.
// Nothing changes before TaperStart x reach.
inline void TaperToReach(double z, double reach, double& v, double& d1, double& d2, double& d3) {
  const double az = std::fabs(z);
  const double start = TaperStart * reach;
  if (!(az > start) || !(reach > 0)) return;
  const double span = reach - start;
  const double u = std::max(0.0, (reach - az) / span);
  const double s = u * u * u * (10 + u * (6 * u - 15));
  const double ds = std::copysign(30 * u * u * (1 - u) * (1 - u) / span, -z);  // d s / d z
  d1 = d1 * s + v * ds;
  d3 = d3 * s + d2 * ds;
  v *= s;
  d2 *= s;
}

// ---- The width line of a peak fit ----
// Across a working interval c1..c2 the width (full width at half maximum, in
// channels) of a peak model is a straight line in t = (2x - c1 - c2) / (c2 - c1),
// which runs from -1 at c1 to +1 at c2:
//   width(t) = W0 + W1 t.
// W0 is the width at the centre of the interval and W1 the change of the width
// per unit of t, i.e. half its change from c1 to c2. A spectrum's Width0 and
// Width1 ("Width B", "Width E") are the widths at the two ends of its analysis
// interval; an end width that is not positive means a constant width. The peak
// fit, the simulation and the peak search all go through these helpers.
struct TWidthLine {
  double W0 = 0.0;
  double W1 = 0.0;
};
inline double WidthLineT(double x, double c1, double c2) { return c2 != c1 ? (2 * x - c1 - c2) / (c2 - c1) : 0.0; }
inline double WidthLineAt(const TWidthLine& line, double t) { return line.W0 + line.W1 * t; }
inline TWidthLine WidthLineFromEnds(double atFirst, double atLast) {
  if (!(atLast > 0)) atLast = atFirst;
  return {(atFirst + atLast) / 2, (atLast - atFirst) / 2};
}
inline double WidthLineAtFirst(const TWidthLine& line) { return line.W0 - line.W1; }
inline double WidthLineAtLast(const TWidthLine& line) { return line.W0 + line.W1; }

// ---- Globals of the peak-model module ----
extern std::array<std::unique_ptr<TPeakModel>, ModelCount> PeakModels;
extern double ModelR;               // shape parameter r of Voigt and ConvExp
extern bool PseudoVoigtProduct;     // pseudo-Voigt as Gauss x Lorentz (else the mixture)
extern double PseudoVoigtEta;       // Gauss fraction eta of the pseudo-Voigt mixture
extern TRealModelSource RealModelSource;
extern const std::array<std::string, 13> ModelKindNames;         // [Kind + 1]
extern const std::array<std::string, 10> ModelKindDescriptions;  // shown with the names

// Start-up and exit: the seven models live from one to the other.
void CreatePeakModels();
void FreePeakModels();
// Puts ModelR, the pseudo-Voigt switch and fraction and RealModelSource back to
// their start values.
void ResetPeakModelGlobals();

// Inline: the models look it up once per peak and channel.
inline void TPeakModel::TableValue(double x, double& value, double& d1, double& d2) const {
  value = d1 = d2 = 0.0;
  const double h = HalfRange / Centre;
  if (!(h > 0) || !(std::fabs(x) <= HalfRange)) return;
  // The nearest point, half-way cases to the even one, as nearbyint rounds; u lies
  // in [0, Centre], so its whole part and the remainder are exact.
  const double u = std::fabs(x) / h;
  int k = static_cast<int>(u);
  const double frac = u - k;
  // Without branches: the fraction is no better than a coin toss to predict.
  k += static_cast<int>(frac > 0.5) | (static_cast<int>(frac == 0.5) & k & 1);
  k = std::min(Centre, k);
  const int c = x < 0 ? ModelMidPoint - k : ModelMidPoint + k;  // the nearest point
  const double y0 = Shape[c];
  if (ModelMidPoint - k <= 3 || ModelMidPoint + k >= 191) {
    value = y0;
    return;
  }
  // Points 4..190 here: both neighbours lie in the table.
  const double r = x - std::copysign(k * h, x);
  const double yl = Shape[c - 1];
  const double yr = Shape[c + 1];
  d1 = (yr - yl) * Centre / (2 * HalfRange);
  d2 = (yr - 2 * y0 + yl) * (Centre / HalfRange) * (Centre / HalfRange);
  value = (r * d2 / 2 + d1) * r + y0;
  d1 += r * d2;
}

inline void TPeakModel::SmoothValue(double x, double& value, double& d1, double& d2) const {
  if (Kind == pkLorentz || Kind == pkExponential)
    Evaluate(x, value, d1, d2);
  else
    SmoothTableValue(x, value, d1, d2);
}

inline void TPeakModel::SmoothTableValue(double x, double& value, double& d1, double& d2) const {
  value = d1 = d2 = 0.0;
  if (!(HalfRange > 0) || Centre <= 0 || !(std::fabs(x) <= HalfRange)) return;
  const double perUnit = Centre / HalfRange;  // table points per abscissa unit
  // Table position 1..193 and the cell [i, i + 1] that holds it; points past the
  // ends count as 0 (point 0 and point 193 are 0 already).
  const double t = ModelMidPoint + x * perUnit;
  const int i = std::clamp(static_cast<int>(t), 1, ModelPoints - 1);
  const double f = t - i;
  const double p0 = Shape[i - 1], p1 = Shape[i], p2 = Shape[i + 1];
  const double p3 = i + 2 <= ModelPoints ? Shape[i + 2] : 0.0;
  // Catmull-Rom: the slope at each point is the central difference of its neighbours.
  const double a2 = p0 - 2.5 * p1 + 2 * p2 - 0.5 * p3;
  const double a3 = 1.5 * (p1 - p2) + 0.5 * (p3 - p0);
  const double a1 = 0.5 * (p2 - p0);
  value = ((a3 * f + a2) * f + a1) * f + p1;
  d1 = ((3 * a3 * f + 2 * a2) * f + a1) * perUnit;
  const double c0 = p2 - 2 * p1 + p0, c1 = p3 - 2 * p2 + p1;
  d2 = (c0 + f * (c1 - c0)) * (perUnit * perUnit);
}
