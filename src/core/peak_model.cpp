/*
 * Builds peak shapes on a 193-point table and evaluates them. BuildShape tabulates an analytic or
 * stored raw shape, moves its maximum onto point 97 and passes it to CommitTable, which measures
 * width, area and centroid and normalises it. FromSpectrum runs PrepareRealModel and then
 * TabulateRealModel to turn a smoothed spectrum region into the same kind of table. Both paths
 * keep the previous Shape when CommitTable rejects a table. ModelR and the pseudo-Voigt globals
 * steer BuildShape, RealModelSource holds the region, and WorkB carries the smoothed values from
 * preparation to tabulation, so that order is required.
 */
#include "core/peak_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/common.h"
#include "core/numerics.h"
#include "core/smoothing.h"
#include "core/spectrum.h"

// Null in every slot until CreatePeakModels, and again after FreePeakModels.
std::array<std::unique_ptr<TPeakModel>, ModelCount> PeakModels;
// Read only by the Voigt and ConvExp cases of BuildShape, so a new value takes effect at the next
// BuildShape.
double ModelR = 1.0;
bool PseudoVoigtProduct = true;
double PseudoVoigtEta = 0.5;
// Reset by every TPeakModel constructor, so CreatePeakModels also clears the stored region.
TRealModelSource RealModelSource;

// Indexed by Kind + 1: pkDoubleSigned (-1) takes slot 0 and pkFourier (11) takes slot 12.
const std::array<std::string, 13> ModelKindNames = {
    "Double-signed", "Real",        "Gauss",     "Lorentz",      "IAEA",    "Voigt",  "ConvExp",
    "Exponential",   "Detector4",   "Pseudo-Voigt", "ExpPeak", "Varo",   "Fourier"};

const std::array<std::string, 10> ModelKindDescriptions = {
    " Gauss = exp(-x^2)",
    " Lorentz = 1/(1 + x^2)",
    " IAEA - model for GeLi-detectors",
    "        suggested by IAEA",
    " Voigt= convolution of",
    "        1/(1+(x/r)^2) and gaussian",
    " CoExp= convolution of",
    "        exp(-x/r) and gaussian",
    " Detector4 model",
    " Sum of Gauss and Lorenz"};

namespace {

// Measured shapes, whole numbers from point 1.
constexpr std::array<double, 101> IaeaShape = {
    0,    2,    4,    7,    10,   14,   18,   23,   28,   34,   40,   47,   55,   64,   72,
    81,   88,   95,   101,  106,  110,  114,  117,  119,  122,  125,  128,  131,  134,  138,
    141,  144,  146,  148,  149,  150,  151,  152,  153,  154,  155,  158,  162,  167,  173,
    180,  187,  193,  199,  205,  211,  218,  227,  240,  257,  281,  313,  356,  411,  484,
    580,  707,  872,  1086, 1363, 1722, 2179, 2733, 3362, 4045, 4781, 5589, 6466, 7342, 8078,
    8530, 8647, 8530, 8186, 7352, 5994, 5068, 4099, 3206, 2454, 1850, 1377, 1015, 746,  550,
    409,  304,  222,  158,  109,  74,   50,   33,   19,   8,    0};

constexpr std::array<double, 88> Detector4Shape = {
    0,     1,     2,     4,     7,     9,     15,    24,    37,    60,    82,    90,    93,
    99,    102,   119,   163,   227,   278,   308,   358,   440,   550,   726,   933,   1187,
    1473,  1835,  2242,  2844,  3655,  4526,  5469,  6519,  7794,  9155,  10634, 12183, 13848,
    15601, 17158, 18567, 19892, 21151, 22174, 22793, 23196, 23176, 22937, 22283, 21384, 20229,
    18838, 17418, 15933, 14417, 12829, 11287, 9868,  8498,  7199,  5955,  4906,  3979,  3220,
    2624,  2103,  1690,  1326,  1041,  792,   600,   439,   342,   280,   206,   126,   80,
    71,    56,    33,    15,    12,    9,     7,     5,     3,     0};

constexpr std::array<double, 193> VaroShape = {
    0,    3,    4,    5,    6,    6,    6,    7,    7,    7,    7,    8,    8,    8,    8,
    9,    9,    9,    10,   10,   10,   10,   11,   11,   11,   12,   12,   13,   13,   13,
    14,   15,   15,   16,   17,   17,   18,   19,   20,   22,   23,   24,   26,   27,   29,
    31,   32,   34,   37,   39,   41,   44,   47,   50,   53,   56,   60,   64,   68,   72,
    77,   82,   88,   94,   101,  109,  117,  126,  136,  147,  159,  173,  189,  207,  227,
    250,  277,  306,  340,  379,  422,  470,  525,  586,  657,  739,  834,  946,  1078, 1231,
    1415, 1641, 1933, 2358, 2981, 3848, 4884, 5656, 5541, 4678, 3660, 2815, 2245, 1850, 1562,
    1344, 1167, 1020, 897,  790,  696,  615,  543,  481,  428,  382,  342,  307,  277,  250,
    228,  207,  190,  174,  160,  147,  136,  125,  116,  108,  100,  93,   87,   82,   77,
    72,   68,   64,   61,   58,   55,   52,   49,   47,   45,   42,   40,   38,   36,   35,
    33,   31,   30,   28,   27,   25,   24,   23,   22,   21,   20,   19,   18,   17,   16,
    16,   15,   14,   14,   13,   13,   12,   11,   11,   10,   10,   9,    9,    8,    7,
    7,    6,    5,    4,    3,    3,    2,    1,    0,    0,    0,    0,    0};

constexpr int MidPoint = ModelMidPoint;

using TTable = std::array<double, ModelPoints + 1>;

// Scratch of the real-model steps: an interpolation table of up to
// WorkLength + 2 points (abscissas, then ordinates).
std::array<double, 2 * (WorkLength + 2) + 1> RealTable{};

// Shows both numbers, each ten characters wide with two decimals, and sets DialogResult to 0, the
// failure flag that FromSpectrum's callers read.
void ShowIllegalModel(double largest, double width) {
  std::string text = "Illegal model ";
  text += FormatReal(10, 2, largest);
  text += FormatReal(10, 2, width);
  ShowMsg(text);
  DialogResult = 0;
}

}  // namespace

// BuildShape runs with Kind already set to Gauss, so every new model holds a normalised table from
// the start.
TPeakModel::TPeakModel() {
  Kind = pkGauss;
  BuildShape();
  PositiveOnly = true;
  Negative = 0;
  RealModelSource = TRealModelSource{};
}

// Normalises table t[1..193] (maximum on point 97) and makes it the shape. On a
// degenerate table the previous shape stays: a half-built table would give the
// fits a model of unknown area.
bool TPeakModel::CommitTable(const TTable& t) {
  double m = 0.0, mn = 0.0;
  int q = MidPoint;
  for (int i = 1; i <= ModelPoints; ++i) {
    if (!std::isfinite(t[i])) {
      ShowIllegalModel(t[i], 0.0);
      return false;
    }
    if (std::fabs(t[i]) > m) {
      m = std::fabs(t[i]);
      q = i;
    }
    mn = std::min(mn, t[i]);
  }
  // m is never below 0 and mn never above 0, so this is zero only when every point is 0.
  if ((m - mn) / 2 == 0) {
    ShowIllegalModel(m, 0.0);
    return false;
  }
  const double half = m / 2;
  // The scans start one point in from each end, so that t[i - 1] and t[j + 1] exist for the
  // interpolation below.
  int i = 2;
  while (i < ModelPoints && std::fabs(t[i]) < half) ++i;
  int j = ModelPoints - 1;
  while (j > 1 && std::fabs(t[j]) < half) --j;
  // fl and fr are the fractions of a point by which the half-height crossings lie outside i and j.
  // For the Gauss table, exp(-1.1 x^2) with x in 32-point units, the crossings lie about 25.4
  // points either side of 97, which gives a width near 50.8 points.
  const double fl = (std::fabs(t[i]) - half) / (std::fabs(t[i]) - std::fabs(t[i - 1]));
  const double fr = (std::fabs(t[j]) - half) / (std::fabs(t[j]) - std::fabs(t[j + 1]));
  const double width = (j - i) + std::fabs(fl) + std::fabs(fr);
  if (!(width > 0) || !std::isfinite(width)) {
    ShowIllegalModel(m, width);
    return false;
  }
  // Point 97 lies 96 points from each end. HalfRange is those 96 points expressed in widths, so
  // the Gauss example gives 96 / 50.8 ≈ 1.89.
  const int centre = MidPoint - 1;
  const double halfRange = centre / width;
  double simpson = 0.0;
  // Simpson's rule with step halfRange / centre: odd points are weighted 2 and even points 4, and
  // the 2/3 factor supplies the 1/3. Every caller sets t[1] and t[193] to 0, so the end weights do
  // not matter. Shape, divided by this area, integrates to about 1 over the abscissa in widths.
  for (int k = 1; k <= 96; ++k) simpson += std::fabs(t[2 * k - 1]) + 2 * std::fabs(t[2 * k]);
  const double area = (halfRange / centre) * 2.0 / 3.0 * simpson;
  if (!(area > 0)) {
    ShowIllegalModel(m, width);
    return false;
  }
  double moment = 0.0;
  for (int k = 1; k <= ModelPoints; ++k)
    if (t[k] > m / 10) moment += (q - k) * t[k];
  // The members are written only after every test has passed, so a rejected table leaves the old
  // Shape and its measures together.
  Centre = centre;
  HalfRange = halfRange;
  FWHM = width;
  Area = area;
  Centroid = moment / area;
  Shape[0] = 0.0;
  for (int k = 1; k <= ModelPoints; ++k) Shape[k] = t[k] / area;
  return true;
}

void TPeakModel::BuildShape() {
  if (Kind < pkGauss || Kind > pkFourier) return;
  // Raw shape in WorkF[1..count].
  std::fill(WorkF.begin(), WorkF.begin() + 196, 0.0);
  int count = ModelPoints;
  auto xi = [](int i) { return (MidPoint - i) / 32.0; };
  switch (Kind) {
    case pkGauss:
      for (int i = 1; i <= ModelPoints; ++i) WorkF[i] = std::exp(-1.1 * xi(i) * xi(i));
      break;
    case pkLorentz:
      for (int i = 1; i <= ModelPoints; ++i) {
        // u is counted in 8-point units, and half height falls where 3u^2 = 1, about 4.6 points
        // either side of the centre.
        const double u = (MidPoint - i) / 8.0;
        WorkF[i] = 1.0 / (3 * u * u + 1);
      }
      break;
    case pkIAEA:
      count = static_cast<int>(IaeaShape.size());
      std::copy(IaeaShape.begin(), IaeaShape.end(), WorkF.begin() + 1);
      break;
    case pkVoigt:
    case pkConvExp: {
      // A negative r has no meaning; taken as 0 it also keeps r / 2 + 1 away from 0.
      const double r = std::max(0.0, ModelR);
      // w is the Gaussian width of the kernel in points: ModelR 1 gives 32 / 1.5 ≈ 21.3, and
      // ModelR 10 gives 5.3, which is raised to the floor of 8.
      const double w = std::max(8.0, 32.0 / (r / 2 + 1));
      const double rr = std::max(1e-5, ModelR);
      for (int i = 1; i <= ModelPoints; ++i) {
        double sum = 0.0;
        for (int j = 1; j <= ModelPoints; ++j) {
          double f;
          if (Kind == pkVoigt) {
            const double z = (j - MidPoint) / rr;
            f = 1.0 / (z * z + 1);
          } else {
            // ConvExp's exponential starts at point 65 and is 0 before it. Both exponents are
            // capped at 77.
            const double z = (j - 65) / rr;
            f = z >= 0 ? 10 * std::exp(-std::min(77.0, z)) : 0.0;
          }
          const double g = (j - i) / w;
          sum += 1000 * std::exp(-std::min(77.0, g * g)) * f;
        }
        WorkF[i] = sum;
      }
      WorkF[1] = 0.0;
      count = ModelPoints + 1;
      break;
    }
    case pkExponential:
      for (int i = 1; i <= ModelPoints; ++i)
        WorkF[i] = std::exp(-std::fabs((MidPoint - i) / 9.0)) * 1000;
      break;
    case pkDetector4:
      count = static_cast<int>(Detector4Shape.size());
      std::copy(Detector4Shape.begin(), Detector4Shape.end(), WorkF.begin() + 1);
      break;
    case pkPseudoVoigt:
      for (int i = 1; i <= ModelPoints; ++i) {
        const double x2 = xi(i) * xi(i);
        const double g = std::exp(-1.1 * x2);
        const double l = 1.0 / (11 * x2 + 1);
        WorkF[i] = PseudoVoigtProduct ? g * l : PseudoVoigtEta * g + (1 - PseudoVoigtEta) * l;
      }
      break;
    case pkExpPeak:
      // Only the left half is computed; it is mirrored onto 194 - i, so point 1 maps to 193. The
      // centre, which the mirror does not reach, is set to 1, the value the formula has at x = 0.
      for (int i = 1; i <= 96; ++i) {
        WorkF[i] = std::exp(-1.1 * xi(i));
        WorkF[194 - i] = WorkF[i];
      }
      WorkF[MidPoint] = 1.0;
      break;
    case pkVaro:
      std::copy(VaroShape.begin(), VaroShape.end(), WorkF.begin() + 1);
      break;
    case pkFourier:
      for (int i = 1; i <= 96; ++i) {
        const double x = xi(i);
        // A Gaussian times a cosine of period 1.5 units times exp(-x). Negative lobes stay in the
        // table, and only the positive maximum decides the centring.
        WorkF[i] = std::exp(-1.1 * x * x) * std::cos(2 * std::numbers::pi * x / 1.5) * std::exp(-x);
        WorkF[194 - i] = WorkF[i];
      }
      WorkF[MidPoint] = 1.0;
      break;
    default:
      return;
  }
  // Centring: the largest raw value (the first on ties) goes to point 97.
  int p = 0;
  // Because top starts at 0, only a positive value can be chosen and the first of equal maxima
  // wins. With none, the shape stays where it is.
  double top = 0.0;
  for (int i = 1; i <= count; ++i)
    if (WorkF[i] > top) {
      top = WorkF[i];
      p = i;
    }
  if (p == 0) p = MidPoint;
  TTable t{};
  for (int i = 1; i <= count; ++i) {
    // Each point moves by 97 - p, and raw points pushed past either end are dropped; for example,
    // a maximum at raw point 40 moves raw point 1 to 58.
    const int k = i - p + MidPoint;
    if (k >= 1 && k <= ModelPoints) t[k] = WorkF[i];
  }
  t[1] = 0.0;
  t[ModelPoints] = 0.0;
  // The result is not checked: a rejection has already shown its message and kept the old table.
  CommitTable(t);
}

void TPeakModel::Evaluate(double x, double& value, double& d1, double& d2) const {
  value = d1 = d2 = 0.0;
  // A negative model is the mirror image of the positive one, so its slope and
  // curvature change sign with it; a fit needs them consistent with the value.
  const double sign = Negative == 1 ? -1.0 : 1.0;
  if (Kind == pkLorentz) {
    const double u = x * x + 1;
    // 1/(pi(1 + x^2)) has unit area, and d1 and d2 are its exact derivatives. Table kinds go to
    // TableValue, which does not apply Negative.
    value = sign / (std::numbers::pi * u);
    d1 = sign * -2 * x / (std::numbers::pi * u * u);
    d2 = sign * (6 * x * x - 2) / (std::numbers::pi * u * u * u);
  } else if (Kind == pkExponential) {
    constexpr double k = 1.3862942;
    // Bounded on both sides: far before the onset the value would overflow.
    value = sign * std::exp(-std::clamp(k * x, -99.0, 99.0));
    d1 = -k * value;
    d2 = k * k * value;
  } else {
    TableValue(x, value, d1, d2);
  }
}

void TPeakModel::FromSpectrum(TSpectrum& spectrum, int first, int last) {
  RealModelSource.FirstChannel = first;
  RealModelSource.LastChannel = last;
  int n = 0;
  PrepareRealModel(spectrum, n);
  // Tabulation runs only if preparation left DialogResult at 1; otherwise ErrMsg holds the reason.
  if (DialogResult == 1) TabulateRealModel(n);
}

void TPeakModel::PrepareRealModel(TSpectrum& spectrum, int& n) {
  DialogResult = 1;
  // Bounds off the channels are brought onto them; what is left is judged by length.
  const int first = std::max(1, RealModelSource.FirstChannel);
  const int last = std::min(MaxChannels, RealModelSource.LastChannel);
  // For example, first -5 and last 20 become 1 and 20, so n = 20.
  n = last - first + 1;
  if (n < 9) {
    ErrMsg = "Error, lack of points (<9) for model";
    DialogResult = 0;
    return;
  }
  if (n > 1024) {
    ErrMsg = "Model interval too long, use compression to make < 1024";
    DialogResult = 0;
    return;
  }
  int spikes = 0, zeroSpikes = 0;
  // The extremes below are read after RemoveSpikes has worked on the region.
  spectrum.RemoveSpikes(first, last, spikes, zeroSpikes);
  double m = -1e10, mn = 1e10;
  for (int ch = first; ch <= last; ++ch) {
    m = std::max(m, spectrum.Counts[ch]);
    mn = std::min(mn, spectrum.Counts[ch]);
  }
  RealModelSource.MaxCount = m;
  RealModelSource.MinCount = mn;
  if (m <= 3 * SmallStatistics) {
    ErrMsg = " Too low statistics for model " + std::to_string(Round(m));
    DialogResult = 0;
    return;
  }
  double x0 = 0.0, slope = 0.0, level = 0.0;
  const int edge = std::clamp(RealModelSource.EdgeChannels, 0, n);
  if (edge != 0)
    CalcRegionMoments(spectrum.Counts, first, x0, slope, level, last, last - edge + 1,
                      first + edge - 1);
  // The edge-corrected values, as an interpolation table over 1..n.
  for (int k = 1; k <= n; ++k) {
    const int ch = first + k - 1;
    // A straight background, level + slope x (ch - x0), taken from the edge channels; with no edge
    // channels nothing is subtracted.
    const double background = edge != 0 ? level + slope * (ch - x0) : 0.0;
    double y = spectrum.Counts[ch] - background;
    // Values are cut at 0 for positive-only models, so pkReal tables never hold negative values.
    if (PositiveOnly) y = std::max(0.0, y);
    RealTable[k] = k;
    RealTable[n + k] = y;
  }
  // Short regions are oversampled to about 180 points, which the smoothing needs
  // to tell the peak from its noise.
  const int f = Round(180.0 / n);
  if (f > 1) {
    for (int k = 1; k <= n * f; ++k) {
      double y = 0.0;
      InterpolateTable(std::span<const double>(RealTable.data(), 2 * n + 1), n, y,
                       static_cast<double>(k) / f);
      WorkA[k] = PositiveOnly ? std::max(0.0, y) : y;
    }
    n *= f;
  } else {
    for (int k = 1; k <= n; ++k) WorkA[k] = RealTable[n + k];
  }
  bool failed = false;
  // From this point n counts the oversampled points. The smoothed result goes to WorkB, where
  // TabulateRealModel reads it.
  SmoothToTarget(n, failed, 2.0, RealModelSource.Smoothing);
  if (failed) {
    ErrMsg = "Wrong data for real model";
    DialogResult = 0;
  }
}

void TPeakModel::TabulateRealModel(int n) {
  // n is capped at WorkLength, which RealTable is sized for together with its two framing zeros.
  n = std::min(n, WorkLength);
  // The values, ends forced to 0, in WorkE[1..n].
  for (int i = 1; i <= n; ++i) WorkE[i] = WorkB[i];
  if (n >= 1) {
    WorkE[1] = 0.0;
    WorkE[n] = 0.0;
  }
  if (n >= 3) {
    // With both ends at 0, points 2 and n - 1 become half of their inner neighbour, a soft edge
    // instead of a step.
    WorkE[2] = (WorkE[1] + WorkE[3]) / 2;
    WorkE[n - 1] = (WorkE[n - 2] + WorkE[n]) / 2;
  }
  int lo = 1, hi = n;
  for (int i = 1; i <= n; ++i) {
    if (!std::isfinite(WorkE[i])) {
      ShowIllegalModel(WorkE[i], 0.0);
      return;
    }
    // Magnitudes under 0.01 count as 0, so tiny residue does not widen the trimmed range below.
    if (std::fabs(WorkE[i]) < 0.01) WorkE[i] = 0.0;
  }
  while (lo <= hi && WorkE[lo] == 0.0) ++lo;
  while (hi >= lo && WorkE[hi] == 0.0) --hi;
  if (lo > hi) {
    ErrMsg = "Error, zero-valued peak model";
    DialogResult = 0;
    return;
  }
  // The m values framed by a 0 on each side, as a table over 1..m + 2.
  const int m = hi - lo + 1;
  const int size = m + 2;
  int p = 1;
  for (int i = 1; i <= size; ++i) {
    RealTable[i] = i;
    RealTable[size + i] = (i == 1 || i == size) ? 0.0 : WorkE[lo + i - 2];
    if (RealTable[size + i] > RealTable[size + p]) p = i;
  }
  const std::span<const double> table(RealTable.data(), 2 * size + 1);
  // s is the distance from p to the farther end, so the samples at p - s + (i - 1) s / 96 put p on
  // point 97 and cover the whole table. For example, size 50 and p 20 give s = 30: point 1 samples
  // at -10 (outside the table, so 0), point 97 at 20 and point 193 at 50.
  const double s = std::max(size - p, p - 1);
  TTable t{};
  for (int i = 1; i <= ModelPoints; ++i) {
    const double at = p - s + (i - 1) * s / 96;
    double y = 0.0;
    if (at >= 1 && at <= size) InterpolateTable(table, size, y, at);
    t[i] = PositiveOnly ? std::max(0.0, y) : y;
  }
  t[1] = 0.0;
  t[ModelPoints] = 0.0;
  // Whole-point shift of the maximum onto point 97.
  int q = 1;
  for (int i = 1; i <= ModelPoints; ++i)
    if (t[i] > t[q]) q = i;
  TTable shifted{};
  for (int i = 1; i <= ModelPoints; ++i) {
    const int from = i + q - MidPoint;
    shifted[i] = from >= 1 && from <= ModelPoints ? t[from] : 0.0;
  }
  shifted[1] = 0.0;
  shifted[ModelPoints] = 0.0;
  // Kind changes only when the table is accepted, so a failed real model keeps both the old kind
  // and the old shape.
  if (CommitTable(shifted)) Kind = PositiveOnly ? pkReal : pkDoubleSigned;
}

void TPeakModel::CountPeakEdgeChannels(const TSpectrum& spectrum, int first, int last, int& k) {
  // k grows by one for each of the two inward steps at which neither end's count has changed by
  // two summed errors (plus 1), so it ends at 1..3. For example, counts 100 and 103 with errors of
  // 10 give 3 / 21 ≈ 0.14, and k grows.
  k = 1;
  if (first < 1 || last > MaxChannels || last - first < 4) return;
  const auto& c = spectrum.Counts;
  const auto& e = spectrum.Errors;
  for (int j = 1; j <= 2; ++j) {
    const double left = std::fabs(c[first + j] - c[first]) /
                        (std::fabs(e[first]) + std::fabs(e[first + j]) + 1);
    const double right =
        std::fabs(c[last - j] - c[last]) / (std::fabs(e[last]) + std::fabs(e[last - j]) + 1);
    if (left >= 2 || right >= 2) break;
    ++k;
  }
}

void CreatePeakModels() {
  for (auto& model : PeakModels) model = std::make_unique<TPeakModel>();
}

void FreePeakModels() {
  for (auto& model : PeakModels) model.reset();
}

void ResetPeakModelGlobals() {
  ModelR = 1.0;
  PseudoVoigtProduct = true;
  PseudoVoigtEta = 0.5;
  RealModelSource = TRealModelSource{};
}
