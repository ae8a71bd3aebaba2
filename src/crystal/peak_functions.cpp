#include "crystal/peak_functions.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/analysis_state.h"
#include "core/least_squares.h"
#include "core/numerics.h"
#include "core/peak_model.h"
#include "core/spectrum.h"
#include "crystal/profile_shared.h"

double ConvolutionType = 0.0;
bool UseXAbscissa = false;
int ConvExpFitMode = 0;

namespace {

constexpr double MinPeakWidth = 0.1;
// Records of the peak sum before the amplitudes, and after the positions.
constexpr int BackgroundRecords = 6;
constexpr int WidthRecords = 12;
// Forward step of the numeric width derivative of the error-function start.
constexpr double ErfWidthStep = 0.0001;
// Decay time and width of the convoluted exponential are divisors: a zero one is
// taken as this small magnitude, keeping its sign.
constexpr double TinyDivisor = 1e-6;

// The spectrum a call reads: the drawn one in drawing mode, else the current one.
const TSpectrum* DataSpectrum(int phase) {
  const int s = phase == 4 ? ModelSpectrum : CurSpectrum;
  if (s < 0 || s > MaxSpectra) return nullptr;
  return Spectra[s].get();
}

// The channel nearest to x; 0 (never data) when x lies off the channels.
int NearestChannel(double x) {
  if (!(x >= 0.5 && x < MaxChannels + 0.5)) return 0;
  return static_cast<int>(std::lround(x));
}

// Observed count and weight of a channel; a channel that holds no data is
// skipped by the engine (weight 0).
void ReadPoint(const TSpectrum* s, int ch, double& yObs, double& weight) {
  yObs = 0.0;
  weight = 0.0;
  if (!s || ch < 1 || ch > MaxChannels) return;
  yObs = s->Counts[ch];
  const double e = s->Errors[ch];
  weight = e != 0.0 ? 1.0 / (e * e) : 0.0;
}

// The spectrum's abscissa at a fractional channel, linear between channels.
double XAtChannel(const TSpectrum* s, double channel) {
  if (!s || !(channel >= 0.0 && channel <= MaxChannels)) return channel;
  const int i = std::min(static_cast<int>(channel), MaxChannels - 1);
  const double f = channel - i;
  return s->X[i] + f * (s->X[i + 1] - s->X[i]);
}

// t runs from -1 to 1 over the working interval.
double NormalisedChannel(double x) { return WidthLineT(x, IntervalFirst, IntervalLast); }

// Clears the derivatives of records 1..max(NPar, used), within the engine's records.
void ClearDerivatives(TParameter& fit, int used) {
  const int top = std::min(std::max(fit.NPar, used), fit.ParCapacity());
  PARREC* p = fit.Params.data();
  for (int k = 1; k <= top; ++k) p[k].Deriv = 0.0;
}

double NonZero(double v) {
  if (std::fabs(v) >= TinyDivisor) return v;
  return v < 0 ? -TinyDivisor : TinyDivisor;
}

}  // namespace

void PeakSumModelFunction(double& YObs, double& Weight, double& YCalc, int N, int Phase) {
  YObs = Weight = YCalc = 0.0;
  TParameter* fit = FitObj.get();
  if (!fit) return;
  const TSpectrum* spectrum = DataSpectrum(Phase);

  // The data channel is the point's own channel (or the one nearest the drawn
  // channel), also when the abscissa is the spectrum's X.
  const int ch = IntervalFirst + N - 1;
  double x = ch;
  int dataChannel = ch;
  if (Phase == 4) {
    dataChannel = NearestChannel(ModelChannel);
    x = UseXAbscissa ? XAtChannel(spectrum, ModelChannel) : ModelChannel;
  } else if (UseXAbscissa && spectrum && ch >= 0 && ch <= MaxChannels) {
    x = spectrum->X[ch];
  }
  const double t = NormalisedChannel(x);
  ReadPoint(spectrum, dataChannel, YObs, Weight);

  // The peaks that fit in the engine's records and in ModelParts.
  const int m2Records = M2Mode ? 2 : 0;
  const int capacity = fit->ParCapacity();
  int n = std::clamp(MarkedCount, 0, ModelPartCount - 2);
  if (2 * n + BackgroundRecords + WidthRecords + m2Records > capacity)
    n = std::max(0, (capacity - BackgroundRecords - WidthRecords - m2Records) / 2);
  const int w0Base = 2 * n + BackgroundRecords;  // W0 of model m at w0Base + m
  const int w1Base = w0Base + MaxPeakModels;     // W1 of model m at w1Base + m
  const int m2Base = w1Base + MaxPeakModels;     // a0, a1 at m2Base + 1, + 2
  if (BackgroundRecords + WidthRecords + m2Records > capacity) return;

  // Every derivative starts at 0. The background, amplitude, position, width
  // and m2 records are each written once below (0 where nothing reaches them),
  // so only the records after them are cleared here: a separate pass over
  // hundreds of 80-byte records costs as much as the peaks themselves.
  PARREC* p = fit->Params.data();
  const int used = m2Base + m2Records;
  for (int k = used + 1, top = std::min(fit->NPar, capacity); k <= top; ++k) p[k].Deriv = 0.0;
  double a0 = 0.0, a1 = 0.0;
  if (M2Mode) {
    a0 = p[m2Base + 1].Value;
    a1 = p[m2Base + 2].Value;
  }
  double y = 0.0;
  CalcBackground(-3, y, t, x);
  ModelParts[0] = y;

  // Widths depend on the model and the channel only, not on the peak.
  std::array<double, MaxPeakModels + 1> inverseWidth{}, widthFactor{}, reach{}, taperFrom{};
  std::array<const TPeakModel*, MaxPeakModels + 1> model{};
  for (int m = 1; m <= MaxPeakModels; ++m) {
    const double w = p[w1Base + m].Value * t + p[w0Base + m].Value;
    double weff = w, factor = 1.0;
    if (DeconvolutionMode) {
      const double r = ResolutionWidth, c = ConvolutionType;
      const double s = std::sqrt(r * r + w * w);
      weff = c * (w + r) + (1 - c) * s;
      factor = s > 0.0 ? (1 - c) * w / s + c : c;
    }
    inverseWidth[m] = 1.0 / std::max(MinPeakWidth, weff);
    widthFactor[m] = factor;
    model[m] = PeakModels[m].get();
    if (model[m]) reach[m] = model[m]->Reach();
    taperFrom[m] = TaperStart * reach[m];
  }

  std::array<double, MaxPeakModels + 1> d0{}, d1{};
  double sumA0 = 0.0, sumA1 = 0.0;
  const double a = a1 * t + a0;
  for (int k = 1; k <= n; ++k) {
    int m = k <= MaxMarkedPoints ? PointModels[k] : 1;
    if (m < 1 || m > MaxPeakModels) m = 1;
    PARREC& ampRec = p[6 + k];
    PARREC& posRec = p[6 + n + k];
    // Most peaks lie beyond their reach: one product decides, no division.
    const double z = (x - posRec.Value) * inverseWidth[m];
    if (!(std::fabs(z) < reach[m])) {
      ampRec.Deriv = 0.0;
      posRec.Deriv = 0.0;
      ModelParts[k + 1] = 0.0;
      continue;
    }
    double v, dv, ddv, unused = 0;
    model[m]->SmoothValue(z, v, dv, ddv);
    if (std::fabs(z) > taperFrom[m]) TaperToReach(z, reach[m], v, dv, ddv, unused);
    const double amp = ampRec.Value;
    double peak = amp * v;
    const double g = -dv * inverseWidth[m];
    const double gw = amp * g * z * widthFactor[m];
    ampRec.Deriv = v;
    posRec.Deriv = amp * g;
    d0[m] += gw;
    d1[m] += gw * t;
    if (M2Mode) {
      peak += a * ddv;
      sumA0 += ddv;
      sumA1 += t * ddv;
    }
    ModelParts[k + 1] = peak;
    y += peak;
  }
  for (int m = 1; m <= MaxPeakModels; ++m) {
    p[w0Base + m].Deriv = d0[m];
    p[w1Base + m].Deriv = d1[m];
  }
  if (M2Mode) {
    p[m2Base + 1].Deriv = sumA0;
    p[m2Base + 2].Deriv = sumA1;
  }
  YCalc = y;
  ModelParts[1] = y;
}

void SymmetricPairsModelFunction(double& YObs, double& Weight, double& YCalc, int N, int Phase) {
  YObs = Weight = YCalc = 0.0;
  ModelParts[0] = ModelParts[1] = 0.0;
  TParameter* fit = FitObj.get();
  if (!fit) return;
  const TSpectrum* spectrum = DataSpectrum(Phase);
  const int ch = IntervalFirst + N - 1;
  double x = ch;
  int dataChannel = ch;
  if (Phase == 4) {
    x = ModelChannel;
    dataChannel = NearestChannel(ModelChannel);
  }
  ReadPoint(spectrum, dataChannel, YObs, Weight);

  const int n = std::clamp(MarkedCount, 0, std::min(fit->ParCapacity() / 3, ModelPartCount - 2));
  ClearDerivatives(*fit, 3 * n);
  const TPeakModel* model = PeakModels[1].get();
  if (n == 0 || !model) return;

  PARREC* p = fit->Params.data();
  const double c = p[2 * n].Value;
  double y = 0.0, dc = 0.0;
  double v1, dv1, v2, dv2;
  // The shape of model 1, ending smoothly at its reach.
  const double reach = model->Reach();
  auto shape = [model, reach](double z, double& v, double& dv) {
    double d2 = 0, d3 = 0;
    v = dv = 0;
    if (!(std::fabs(z) < reach)) return;
    model->SmoothValue(z, v, dv, d2);
    TaperToReach(z, reach, v, dv, d2, d3);
  };
  for (int k = 1; k < n; ++k) {
    const double w = std::max(MinPeakWidth, p[2 * n + k].Value);
    const double dist = p[n + k].Value;
    const double amp = p[k].Value;
    const double z1 = (x - (c - dist)) / w;
    const double z2 = (x - (c + dist)) / w;
    shape(z1, v1, dv1);
    shape(z2, v2, dv2);
    p[k].Deriv = v1 + v2;
    p[n + k].Deriv = amp * (dv1 - dv2) / w;
    dc += amp * (-dv1 - dv2) / w;
    p[2 * n + k].Deriv = amp * (-dv1 * z1 - dv2 * z2) / w;
    const double pair = amp * (v1 + v2);
    ModelParts[k + 1] = pair;
    y += pair;
  }
  // The central peak moves against its abscissa: d/dc m((x - c) / W) = -m' / W.
  const double w = std::max(MinPeakWidth, p[3 * n].Value);
  const double z = (x - c) / w;
  shape(z, v1, dv1);
  const double amp = p[n].Value;
  p[n].Deriv = v1;
  p[2 * n].Deriv = -amp * dv1 / w + dc;
  p[3 * n].Deriv = -amp * dv1 * z / w;
  ModelParts[n + 1] = amp * v1;
  y += amp * v1;
  YCalc = y;
}

void ConvolutedExpoModelFunction(double& YObs, double& Weight, double& YCalc, int N, int Phase) {
  YObs = Weight = YCalc = 0.0;
  TParameter* fit = FitObj.get();
  if (!fit || fit->ParCapacity() < 5) return;
  PARREC* p = fit->Params.data();
  const double x = N - 1.0;
  ClearDerivatives(*fit, 5);
  p[1].Deriv = 1.0;
  const double p1 = p[1].Value, p2 = p[2].Value, p5 = p[5].Value;
  const double tau = NonZero(p[3].Value);
  const double sigma = NonZero(p[4].Value);
  // Bounded so that a negative decay time cannot overflow the exponential.
  const double e = std::exp(std::min(700.0, -x / tau));
  double y = 0.0;
  if (x >= p5) {
    if (ConvExpFitMode == 0) {
      const double er = ErfSeries(x / sigma);
      y = p2 * sigma * e * er;
      p[2].Deriv = sigma * e * er;
      p[3].Deriv = y * x / (tau * tau);
      const double h = ErfWidthStep;
      p[4].Deriv = ((sigma + h) * p2 * e * ErfSeries(x / (sigma + h)) - y) / h;
    } else if (ConvExpFitMode == 1) {
      const double u = (x - sigma * sigma / tau - p5) / sigma;
      double cdf, pdf;
      CalcNormalCdfPdf(u, cdf, pdf);
      y = p2 * e * cdf / tau;
      p[2].Deriv = e * cdf / tau;
      // y = p2 exp(-x/tau) Phi(u) / tau with du/dtau = sigma / tau^2.
      p[3].Deriv = y * (x / (tau * tau) - 1.0 / tau) + p2 * e * pdf * sigma / (tau * tau * tau);
      p[5].Deriv = -p2 * e * pdf / (sigma * tau);
      // The width moves u as well: du/dsigma = -(x - t0) / sigma^2 - 1 / tau;
      // with it the engine can refine a free width in this mode too.
      p[4].Deriv = p2 * e * pdf / tau * (-(x - p5) / (sigma * sigma) - 1.0 / tau);
    }
  }
  ModelParts[0] = p1;
  ModelParts[1] = p1;
  ModelParts[2] = p1 + y;
  YCalc = y + p1;
  // Time 0 is the first channel of the working interval.
  ReadPoint(DataSpectrum(Phase), IntervalFirst + N - 1, YObs, Weight);
}

void ResetPeakFunctionsState() {
  ConvolutionType = 0.0;
  UseXAbscissa = false;
  ConvExpFitMode = 0;
}
