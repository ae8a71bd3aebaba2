/*
 * Corrects spectra for detector efficiency and sample absorption, and fits the tail of the
 * effective spectrum held in Spectra[0]. DivideByEffSpectrum matches each working channel to
 * effective channels, either by flight time or by the ratio of channel widths, and divides counts
 * and errors by them; GetEffChannelRange gives the channels where both spectra overlap in time.
 * The absorption path runs from CorrectForAbsorption through AbsorptionFactor to
 * TransmissionFactor, where the cylinder and sphere transmissions are integrated numerically and
 * cached per shape and angle. The tail fit runs StartTailFit, RunTailIterations, BuildTailSpectra
 * and TailReport in turn, sharing LsqPar and the other Lsq globals.
 */
#include "spectra/normalisation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/array_index.h"
#include "core/analysis_state.h"
#include "core/common.h"
#include "core/crystal_records.h"
#include "core/numerics.h"
#include "core/spectrum.h"

namespace {

// The item order matches the shape numbers used below: 0 cylinder, 1 plane, 2 sphere.
LREC MakeSampleTypeNames() {
  LREC l;
  l.Items[0] = " Cylinder";
  l.Items[1] = " Plane ";
  l.Items[2] = "Sphere";
  l.Count = 3;
  l.Default = 1;
  return l;
}

bool ValidWorkingSpectrum(int I) {
  // A working spectrum is only usable together with the effective spectrum, so both slots must be
  // filled.
  return I >= 1 && I <= MaxSpectra && Spectra[Ix(I)] != nullptr && Spectra[0] != nullptr;
}

// The effective spectrum's own channels; interpolation and lookup stay inside them.
void EffectiveChannels(int& first, int& last) {
  // Requires Spectra[0] to exist. Last is kept at or above first, so a damaged range becomes a
  // single channel rather than an inverted one.
  const TSpectrum& e = *Spectra[0];
  first = std::clamp(e.First, 1, MaxChannels);
  last = std::clamp(e.Last, first, MaxChannels);
}

// Gauss-Legendre nodes and weights on [-1, 1], 32 points (symmetric halves).
constexpr int GaussHalf = 16;
constexpr double GaussNodes[GaussHalf] = {
    0.0483076656877383, 0.1444719615827965, 0.2392873622521371, 0.3318686022821277,
    0.4213512761306353, 0.5068999089322294, 0.5877157572407623, 0.6630442669302152,
    0.7321821187402897, 0.7944837959679424, 0.8493676137325700, 0.8963211557660521,
    0.9349060759377397, 0.9647622555875064, 0.9856115115452684, 0.9972638618494816};
constexpr double GaussWeights[GaussHalf] = {
    0.0965400885147278, 0.0956387200792749, 0.0938443990808046, 0.0911738786957639,
    0.0876520930044038, 0.0833119242269467, 0.0781938957870703, 0.0723457941088485,
    0.0658222227763618, 0.0586840934785355, 0.0509980592623762, 0.0428358980222267,
    0.0342738629130214, 0.0253920653092621, 0.0162743947309057, 0.0070186100094701};

// Calls f(node, weight) for the 32-point rule on [-1, 1].
template <class F>
void ForGaussNodes(F&& f) {
  // Each stored node is used at +x and at -x with the same weight, which gives the 32 evaluations.
  for (int i = 0; i < GaussHalf; ++i) {
    f(GaussNodes[i], GaussWeights[i]);
    f(-GaussNodes[i], GaussWeights[i]);
  }
}

// Transmission of a cylinder of radius 1 and attenuation muR for the
// scattering angle theta2 (radians): the mean of exp(-muR (l_in + l_out)) over
// the cross-section. The beam runs along +x; the point (x, y) with
// y = sin t and x = u cos t (dA = cos^2 t du dt, which takes the square-root
// edges of the chords out of the integrand).
double CylinderIntegral(double muR, double theta2) {
  constexpr double pi = 3.14159265358979323846;
  const double ex = std::cos(theta2), ey = std::sin(theta2);
  double sum = 0.0;
  ForGaussNodes([&](double tn, double tw) {
    // t spans -pi/2..pi/2, so y = sin t covers the whole height of the circle and c = cos t is the
    // half-length of the chord at that height.
    const double t = tn * pi / 2;
    const double c = std::cos(t), y = std::sin(t);
    double inner = 0.0;
    ForGaussNodes([&](double un, double uw) {
      const double x = un * c;
      // The beam enters the chord at x = -c, so the path inside before scattering is x + c.
      const double lIn = x + c;
      const double pe = x * ex + y * ey;
      // lOut is the positive root s of |p + s e| = 1 along the scattered direction e; the max with
      // 0 only absorbs rounding at the rim.
      const double lOut = -pe + std::sqrt(std::max(0.0, pe * pe - (x * x + y * y - 1)));
      inner += uw * std::exp(-muR * (lIn + lOut));
    });
    sum += tw * c * c * inner;
  });
  // Area element: (pi/2) dt du over the area pi.
  return sum * (pi / 2) / pi;
}

// A sphere is a stack of discs: the slice at height z is a cylinder section
// of radius sqrt(1 - z^2), so its mean transmission is that of a unit
// cylinder at muR sqrt(1 - z^2); the slices weigh by their area.
double SphereIntegral(double muR, double theta2) {
  constexpr double pi = 3.14159265358979323846;
  // z = sin s, s in 0..pi/2 (the halves are alike): dz = cos s ds, and the
  // slice radius cos s has no square-root edge in s.
  double sum = 0.0;
  ForGaussNodes([&](double sn, double sw) {
    // The nodes are mapped onto 0..pi/2. rho^3 is the slice area factor rho^2 times dz = rho ds.
    const double sAngle = (sn + 1) * pi / 4;
    const double rho = std::cos(sAngle);
    sum += sw * rho * rho * rho * CylinderIntegral(muR * rho, theta2);
  });
  // (3/4) of the integral over -1..1 = (3/2) of the half; ds = (pi/4) dn.
  return 1.5 * sum * pi / 4;
}

// The correction asks for one angle and many values of mu R (one per
// channel, growing with the wavelength): the transmission of the last shape
// and angle is kept as ln(a) on a grid in u = ln(1 + mu R) up to mu R = 200,
// read by cubic interpolation; values beyond are integrated directly.
constexpr int TransmissionGridPoints = 161;
constexpr double TransmissionGridTop = 5.303304908059076;  // ln(201)
constexpr double TransmissionGridStep = TransmissionGridTop / (TransmissionGridPoints - 1);

double CachedTransmission(double muR, double theta2, int shape) {
  struct Cache {
    int Shape = -1;
    double Theta2 = -1.0;
    std::array<double, TransmissionGridPoints> LnA{};
  };
  static Cache cache;
  const auto integral = [shape](double m, double t) {
    return shape == 2 ? SphereIntegral(m, t) : CylinderIntegral(m, t);
  };
  // A negative, NaN or infinite mu R gives a transmission of 1.
  if (!std::isfinite(muR) || muR < 0.0) return 1.0;
  const double u = std::log1p(muR);
  // Beyond mu R = 200 the grid is not used, and each call integrates afresh.
  if (u > TransmissionGridTop) return integral(muR, theta2);
  // Grid points are integrated when first needed: a correction touches the
  // range of mu R of its channels only.
  if (cache.Shape != shape || cache.Theta2 != theta2) {
    // NaN marks a grid point that has not been integrated yet. A change of shape or angle clears
    // the whole grid, so alternating between two angles integrates anew each time.
    cache.LnA.fill(std::numeric_limits<double>::quiet_NaN());
    cache.Shape = shape;
    cache.Theta2 = theta2;
  }
  // Worked case: mu R = 1 gives u = ln 2 = 0.693 and a step of 0.0331, so g = 20.9, i1 = 20, t =
  // 0.91, and grid points 19..22 are used.
  const double g = u / TransmissionGridStep;
  // i1 is kept in 1..158 so that the four points i1 - 1..i1 + 2 lie inside 0..160. Near either end
  // t leaves 0..1 but stays between the outer points.
  const int i1 = std::clamp(static_cast<int>(g), 1, TransmissionGridPoints - 3);
  const double t = g - i1;
  const auto at = [&](int i) {
    double& v = cache.LnA[static_cast<size_t>(i)];
    // Grid point i stands for mu R = exp(i x step) - 1, so point 0 is mu R = 0 and point 160 is mu
    // R = 200.
    if (std::isnan(v)) v = std::log(integral(std::expm1(i * TransmissionGridStep), theta2));
    return v;
  };
  // Four-point Lagrange through i1 - 1 .. i1 + 2.
  const double p0 = at(i1 - 1), p1 = at(i1), p2 = at(i1 + 1), p3 = at(i1 + 2);
  const double v = p0 * (-t * (t - 1) * (t - 2) / 6) + p1 * ((t + 1) * (t - 1) * (t - 2) / 2) +
                   p2 * (-(t + 1) * t * (t - 2) / 2) + p3 * ((t + 1) * t * (t - 1) / 6);
  // Because the logarithm is interpolated, the transmission returned after exp is always positive.
  return std::exp(v);
}

// The cylinder receives the Bragg angle and doubles it, while the sphere is handed the doubled
// angle by TransmissionFactor, so both integrals see the full scattering angle.
double CylinderTransmission(double muR, double theta1) { return CachedTransmission(muR, 2.0 * theta1, 0); }

double PlaneTransmission(double muR, double theta1) {
  // The factor tends to 1 for a sample that does not absorb.
  if (muR == 0.0) return 1.0;
  const double s = std::sin(theta1);
  // Worked: mu R = 0.5 at theta1 = 30 degrees (s = 0.5) gives (1 - e^-2) x 0.5 / 1 = 0.432. The
  // exponent is capped at 64, so a sine of 0 still gives a finite exponential and a factor of 0.
  return (1.0 - std::exp(-std::min(64.0, 2.0 * muR / s))) * s / (2.0 * muR);
}

double SphereTransmission(double muR, double theta2) { return CachedTransmission(muR, theta2, 2); }

}  // namespace

const LREC SampleTypeNames = MakeSampleTypeNames();

const std::array<double, SphereRows> SphereMuR = {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.8, 1.0,
                                                  1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0};

// Stored row by row, with SphereRows rows of SphereColumns values each; the first row is all 1.0.
const std::array<double, SphereRows * SphereColumns> SphereAbsTable = {
    1.0,     1.0,     1.0,    1.0,    1.0,    1.0,    1.0,     //
    0.862,   0.862,   0.862,  0.862,  0.862,  0.862,  0.862,   //
    0.741,   0.746,   0.746,  0.746,  0.752,  0.752,  0.752,   //
    0.641,   0.645,   0.647,  0.654,  0.658,  0.662,  0.662,   //
    0.556,   0.559,   0.562,  0.571,  0.578,  0.588,  0.588,   //
    0.481,   0.485,   0.493,  0.503,  0.515,  0.524,  0.526,   //
    0.317,   0.322,   0.334,  0.353,  0.372,  0.388,  0.392,   //
    0.243,   0.248,   0.264,  0.286,  0.308,  0.326,  0.332,   //
    0.128,   0.136,   0.155,  0.181,  0.207,  0.228,  0.236,   //
    0.0714,  0.0794,  0.1,    0.126,  0.152,  0.173,  0.182,   //
    0.042,   0.05,    0.069,  0.0935, 0.118,  0.138,  0.147,   //
    0.026,   0.0334,  0.0513, 0.0735, 0.0962, 0.115,  0.123,   //
    0.0116,  0.0179,  0.0323, 0.0505, 0.0694, 0.0855, 0.0926,  //
    0.00599, 0.0112,  0.0229, 0.0379, 0.0541, 0.068,  0.0746,  //
    0.00347, 0.00787, 0.0176, 0.0303, 0.0441, 0.0562, 0.0621,  //
    0.00146, 0.00469, 0.0118, 0.0215, 0.0322, 0.0418, 0.0467,
};

// An empty range A = 1, B = 0 comes back when the current or the effective spectrum is missing,
// and a channel width of 0 gives the spectrum's own First..Last. Otherwise channel c has the time
// (c + Delay) x ChannelWidth; the two time spans are intersected and turned back into this
// spectrum's channels, never outside its First..Last.
void GetEffChannelRange(int& A, int& B) {
  A = 1;
  B = 0;
  const int k = CurSpectrum;
  if (!ValidWorkingSpectrum(k)) return;
  const TSpectrum& s = *Spectra[Ix(k)];
  const TSpectrum& e = *Spectra[0];
  A = std::clamp(s.First, 1, MaxChannels);
  B = std::clamp(s.Last, 1, MaxChannels);
  if (s.ChannelWidth == 0.0) return;
  const auto time = [](const TSpectrum& sp, int c) { return (c + sp.Delay) * sp.ChannelWidth; };
  // Worked: the spectrum has width 2, delay 0 and channels 10..100; the effective one has width 4,
  // delay 0 and channels 10..30. Then tA = max(20, 40) = 40 gives A = 20, and tB = min(200, 120) =
  // 120 gives B = 60.
  const double tA = std::max(time(s, s.First), time(e, e.First));
  const double tB = std::min(time(s, s.Last), time(e, e.Last));
  const double offset = s.Delay * s.ChannelWidth;
  A = std::clamp(Round(std::max((tA - offset) / s.ChannelWidth, static_cast<double>(s.First))), 1, MaxChannels);
  B = std::clamp(Round(std::min((tB - offset) / s.ChannelWidth, static_cast<double>(s.Last))), 1, MaxChannels);
}

void DivideByEffSpectrum(int Mode, int I, int A, int B) {
  // Each failure sets DialogResult to 0 and leaves the counts untouched.
  if (!Spectra[0] || !Spectra[0]->Loaded) {
    ShowMsg("No eff.spectrum");
    DialogResult = 0;
    return;
  }
  if (!ValidWorkingSpectrum(I)) {
    DialogResult = 0;
    return;
  }
  TSpectrum& s = *Spectra[Ix(I)];
  const TSpectrum& eff = *Spectra[0];
  if (s.ChannelWidth == 0.0 || eff.ChannelWidth == 0.0) {
    ShowMsg("Error, channel width = 0");
    DialogResult = 0;
    return;
  }
  A = std::max(A, 1);
  B = std::min(B, MaxChannels);
  int effFirst = 0, effLast = 0;
  EffectiveChannels(effFirst, effLast);

  if (Mode == 0) {
    // The effective channel of each spectrum channel is found by flight time;
    // only effective channels that hold data are used.
    const auto effChannel = [&](int c) {
      const double t = (c + s.Delay) * s.ChannelWidth;
      return (t - eff.Delay * eff.ChannelWidth) / eff.ChannelWidth;
    };
    // largest is the highest effective count over the channels that A..B map to, and at least 1,
    // so each divisor d is the efficiency relative to that maximum.
    double largest = 1.0;
    if (A <= B) {
      const int k0 = std::clamp(static_cast<int>(std::floor(effChannel(A))), effFirst, effLast);
      const int k1 = std::clamp(static_cast<int>(std::ceil(effChannel(B))), effFirst, effLast);
      for (int k = std::min(k0, k1); k <= std::max(k0, k1); ++k) largest = std::max(largest, eff.Counts[Ix(k)]);
    }
    // m is the lowest count in A..B, floored at 0, and only the part above it is scaled. Worked:
    // largest 1000 and an effective value of 500 give d = 0.5, so a count of 300 with m = 100
    // becomes (300 - 100) / 0.5 + 100 = 500.
    double m = 1e300;
    for (int c = A; c <= B; ++c) m = std::min(m, s.Counts[Ix(c)]);
    m = std::max(0.0, m);
    for (int c = A; c <= B; ++c) {
      const double x = effChannel(c);
      if (!(x >= effFirst && x <= effLast)) continue;
      const int k = static_cast<int>(x);
      // Linear interpolation between effective channels k and k + 1. At effLast the last value is
      // taken, because k + 1 holds no data.
      const double v = k < effLast ? (eff.Counts[Ix(k + 1)] - eff.Counts[Ix(k)]) * (x - k) + eff.Counts[Ix(k)]
                                   : eff.Counts[Ix(k)];
      // EffectiveFloor keeps a zero or negative effective count from becoming the divisor.
      const double d = std::max(EffectiveFloor, v) / largest;
      s.Counts[Ix(c)] = (s.Counts[Ix(c)] - m) / d + m;
      s.Errors[Ix(c)] = std::min(NormalisedErrorCeiling, s.Errors[Ix(c)] / d);
    }
  } else {
    for (int c = A; c <= B; ++c) {
      // Mode 1 maps channels by the ratio of the channel widths with the effective delay
      // subtracted, takes the nearest effective channel, divides by it and scales by the effective
      // NormConst, with no baseline kept.
      const double x = c * s.ChannelWidth / eff.ChannelWidth - eff.Delay;
      // Channels more than half a channel outside the effective data are left unchanged.
      if (!(x >= effFirst - 0.5 && x < effLast + 0.5)) continue;
      const int k = std::clamp(Round(x), effFirst, effLast);
      const double d = std::max(EffectiveFloor, eff.Counts[Ix(k)]);
      s.Counts[Ix(c)] = s.Counts[Ix(c)] / d * eff.NormConst;
      // The error of the same channel as the count.
      s.Errors[Ix(c)] = std::min(NormalisedErrorCeiling, s.Errors[Ix(c)] / d * eff.NormConst);
    }
  }
  // The extremes are refreshed because the counts changed.
  s.FindMinMax();
  s.Normalized = true;
  s.NormalizedInFile = false;
}

double TransmissionFactor(double muR, double braggDegrees, int Shape) {
  // Shape 1 is the plane, 2 the sphere, and any other value the cylinder; the angle arrives in
  // degrees.
  const double theta1 = RadPerDegree * braggDegrees;
  switch (Shape) {
    case 1:
      return PlaneTransmission(muR, theta1);
    case 2:
      return SphereTransmission(muR, 2.0 * theta1);
    default:
      return CylinderTransmission(muR, theta1);
  }
}

double AbsorptionFactor(int Channel, int I, int Shape, double Abs2, double Abs1) {
  // An index outside 0..MaxSpectra or an empty slot gives a factor of 1, which leaves a count
  // unchanged.
  if (I < 0 || I > MaxSpectra || !Spectra[Ix(I)]) return 1.0;
  const TSpectrum& s = *Spectra[Ix(I)];
  const double path = TofConstant * s.FlightPath;
  // The wavelength grows linearly with the channel and is 0 when the flight path term is 0; mu R
  // is then Abs2 x lambda + Abs1.
  const double lambda = path != 0.0 ? 2.0 * s.ChannelWidth * Channel / path : 0.0;
  return TransmissionFactor(Abs2 * lambda + Abs1, s.BraggAngle, Shape);
}

void CorrectForAbsorption(int I, int A, int B) {
  if (I < 0 || I > MaxSpectra || !Spectra[Ix(I)]) {
    DialogResult = 0;
    return;
  }
  TSpectrum& s = *Spectra[Ix(I)];
  A = std::max(A, 1);
  B = std::min(B, MaxChannels);
  // smallest and largest collect the range of the factors used, for the FmtStr text. When no
  // channel gives a usable factor, that text shows the starting values 1e7 and 0.
  double smallest = 1e7;
  double largest = 0.0;
  for (int c = A; c <= B; ++c) {
    const double a = AbsorptionFactor(c, I, s.SampleShape, s.Abs2, s.Abs1);
    // A factor of 0 (a plane sample edge-on) would turn the counts infinite.
    if (!(a > 0.0) || !std::isfinite(a)) continue;
    s.Counts[Ix(c)] /= a;
    s.Errors[Ix(c)] /= a;
    smallest = std::min(smallest, a);
    largest = std::max(largest, a);
  }
  s.FindMinMax();
  s.AbsCorrected = true;
  std::string text = FormatReal(8, 4, smallest);
  text += ",  ";
  text += FormatReal(8, 4, largest);
  FmtStr = text;
}

bool CheckPhasesForAbsorption() {
  if (NoCrystalInfo || NPhases < 1) {
    ShowMsg("No phase information");
    return false;
  }
  const int n = std::min(NPhases, MaxPhases);
  // Every phase up to MaxPhases needs at least one atom; the first phase without one stops the
  // check, and its number appears in the message.
  for (int p = 1; p <= n; ++p) {
    if (Phases[Ix(p)].AtomCount < 1) {
      ShowMsg("No atomic information for phase " + std::to_string(p));
      return false;
    }
  }
  return true;
}

bool ComputeAbsorptionCoefficients(double radius, double density, const std::array<double, 7>& formulae,
                                   double& abs1, double& abs2) {
  const int n = std::min(NPhases, MaxPhases);
  if (n < 1) {
    ShowMsg("No phase information");
    return false;
  }
  // All formula counts are checked before any sum is formed, so a failure leaves abs1 and abs2 as
  // they were.
  for (int p = 1; p <= n; ++p) {
    if (!(formulae[Ix(p)] > 0.0)) {
      ShowMsg("Wrong number of formulae " + FormatRealTrim(3, formulae[Ix(p)]));
      return false;
    }
  }
  constexpr double pi = 3.14159265358979323846;
  double sum1 = 0.0, sum2 = 0.0;
  for (int p = 1; p <= n; ++p) {
    const LATTICE& phase = Phases[Ix(p)];
    const double z = formulae[Ix(p)];
    const double v = phase.Volume;
    // Without a cell the densities below have no meaning.
    if (!(v > 0.0)) {
      ShowMsg("No phase information");
      return false;
    }
    double mass = 0.0, incoherent = 0.0, absorption = 0.0;
    const int atoms = std::clamp(phase.AtomCount, 0, MaxAtoms);
    for (int j = 1; j <= atoms; ++j) {
      const ATOM& a = Atoms[Ix(j)][Ix(p)];
      mass += a.Occupation * a.Weight;
      // The incoherent part of an atom's cross-section is its scattering cross-section minus 4 pi
      // ScatLength^2, weighted by occupation.
      incoherent += a.Occupation * (a.ScatCross - 4.0 * pi * a.ScatLength * a.ScatLength);
      absorption += a.Occupation * a.AbsCross;
    }
    incoherent = z * incoherent / v;
    // Both sums are taken per formula unit and per cell volume; the absorption term is also
    // divided by TabulatedWavelength.
    absorption = z * absorption / v / TabulatedWavelength;
    // rho comes from the formula mass per cell. Both terms are scaled by radius x density / rho,
    // and the phases are averaged, not summed, at the end.
    const double rho = z * mass / v / AvogadroE24;
    if (rho == 0.0) {
      ShowMsg("Error, rho=0");
      return false;
    }
    sum1 += radius * density * incoherent / rho;
    sum2 += radius * density * absorption / rho;
  }
  abs1 = sum1 / n;
  abs2 = sum2 / n;
  return true;
}

// ---------------------------------------------------------------- tail fit

int DefaultTailBeginning() {
  if (!Spectra[0]) return 0;
  const TSpectrum& e = *Spectra[0];
  const int last = std::clamp(e.Last, 0, MaxChannels);
  // The search starts 250 channels past First and returns the first channel below 5 % of MaxCount,
  // so a MaxCount of 2000 gives a level of 100. It returns 0 when no channel qualifies.
  const double level = 0.05 * e.MaxCount;
  for (int c = std::max(e.First + 250, 1); c <= last; ++c)
    if (e.Counts[Ix(c)] < level) return c;
  return 0;
}

void StartTailFit(int beginning, int& b, int& e) {
  const TSpectrum& eff = *Spectra[0];
  // Requires Spectra[0] to exist; the tail starts at channel 2 or later.
  b = std::clamp(std::max(beginning, 2), 2, MaxChannels);
  // Channels past the end of the effective spectrum hold no data and are not fitted.
  e = std::min({std::max(IntervalLast, eff.Last - 2), eff.Last, MaxChannels});
  // Start values: p_1 is the lowest effective count, p_2 is the count at b above it (at least
  // MinCount), and p_3 = 3. LsqChi2Max is set to 1e10.
  LsqPar[1] = eff.MinCount;
  LsqPar[2] = std::max(eff.MinCount, eff.Counts[Ix(b)] - eff.MinCount);
  LsqPar[3] = 3.0;
  LsqChi2Max = 1e10;
  LsqChi2 = 0.0;
  LsqEps = 0.0;
}

double TailModel(int c, int b, int e, const std::array<double, 4>& p) {
  // x runs from 0 at b to just under 1 at e. Worked: b = 100, e = 199 and c = 150 give x = 0.5,
  // and with p = (10, 200, 3) the model is 10 + 200 e^-1.5 = 54.6.
  const double x = static_cast<double>(c - b) / std::max(1, e - b + 1);
  return p[1] + p[2] * std::exp(-x * p[3]);
}

bool RunTailIterations(int b, int e, int iterations, double step) {
  const TSpectrum& eff = *Spectra[0];
  // Every channel has the same weight, so it scales chi-squared, but the step is unchanged because
  // the matrix and the vector both carry it.
  constexpr double weight = 0.01;
  const double span = std::max(1, e - b + 1);
  for (int it = 1; it <= iterations; ++it) {
    std::array<std::array<double, 4>, 4> m{};
    std::array<double, 4> v{};
    double chi2 = 0.0;
    for (int c = b; c <= e; ++c) {
      const double x = (c - b) / span;
      const double ex = std::exp(-x * LsqPar[3]);
      const double f = LsqPar[1] + LsqPar[2] * ex;
      // The partial derivatives of the model by p_1, p_2 and p_3; index 0 is unused.
      const double d[4] = {0.0, 1.0, ex, -x * LsqPar[2] * ex};
      const double r = eff.Counts[Ix(c)] - f;
      chi2 += weight * r * r;
      for (int i = 1; i <= 3; ++i) {
        v[Ix(i)] += weight * d[i] * r;
        for (int j = i; j <= 3; ++j) m[Ix(i)][Ix(j)] += weight * d[i] * d[j];
      }
    }
    for (int i = 1; i <= 3; ++i) {
      // The diagonal is raised by 10 % to damp the step. Only the upper triangle was summed, so it
      // is mirrored here.
      m[Ix(i)][Ix(i)] *= 1.1;
      for (int j = i + 1; j <= 3; ++j) m[Ix(j)][Ix(i)] = m[Ix(i)][Ix(j)];
    }
    // Invert3x3 works on the global Matrix3, which is then read as the inverse when the step is
    // formed.
    Matrix3 = m;
    bool ok = false;
    double det = 0.0;
    Invert3x3(ok, 1, det);
    LsqDet = det;
    // A singular matrix ends the fit with false and its determinant shown; the parameters keep the
    // last completed step.
    if (!ok) {
      std::string text;
      FormatRealAuto(14, text, det);
      ShowMsg("not ok  det= " + text);
      return false;
    }
    LsqChi2 = chi2;
    double eps = 0.0;
    std::array<double, 4> delta{};
    for (int i = 1; i <= 3; ++i) {
      for (int j = 1; j <= 3; ++j) delta[Ix(i)] += Matrix3[Ix(i)][Ix(j)] * v[Ix(j)];
      eps += delta[Ix(i)] * delta[Ix(i)];
    }
    eps = std::sqrt(eps);
    // A diverging fit stops with the last sound parameters.
    if (!std::isfinite(eps) || !std::isfinite(chi2)) break;
    for (int i = 1; i <= 3; ++i) {
      LsqDelta[Ix(i)] = delta[Ix(i)];
      LsqPar[Ix(i)] += step * delta[Ix(i)];
    }
    LsqEps = eps;
    // After each step p_1 is kept at or above 0 and p_2 at or above 0.1. The loop ends early when
    // the step length falls below 0.001 or chi-squared exceeds LsqChi2Max.
    if (LsqPar[1] < 0.0) LsqPar[1] = 0.0;
    if (LsqPar[2] < 0.1) LsqPar[2] = 0.1;
    if (chi2 > LsqChi2Max || eps < 0.001) break;
  }
  return true;
}

double TailChi2PerDegree(int b, int e) { return LsqChi2 / std::max(1, e - b - 1); }

void BuildTailSpectra(int b, int e, bool replace) {
  // Spectra 4 and 3 start as copies of the effective spectrum; if DialogResult is 0 after the
  // copies, nothing further is changed.
  CopySpectrum(0, 4);
  CopySpectrum(0, 3);
  if (DialogResult == 0) return;
  const std::array<double, 4> p = LsqPar;
  TSpectrum& three = *Spectra[3];
  TSpectrum& four = *Spectra[4];
  const int first = std::clamp(three.First, 1, MaxChannels);
  const int last = std::clamp(three.Last, 1, MaxChannels);
  // Spectrum 3 is the effective spectrum without the constant p_1, floored at 1e-4 so that no
  // count is zero or negative.
  for (int c = first; c <= last; ++c) three.Counts[Ix(c)] = std::max(1e-4, three.Counts[Ix(c)] - p[1]);
  three.FindMinMax();
  three.Loaded = true;
  // Spectrum 4 keeps the measured counts before b and the fitted tail from b on, then has p_1
  // removed in the same way.
  for (int c = std::max(b, first); c <= last; ++c) four.Counts[Ix(c)] = TailModel(c, b, e, p);
  for (int c = first; c <= last; ++c) four.Counts[Ix(c)] = std::max(1e-4, four.Counts[Ix(c)] - p[1]);
  four.FindMinMax();
  four.Loaded = true;
  if (!replace) return;
  // With replace, spectrum 4 becomes the effective spectrum, and every working spectrum loses its
  // Normalized flag.
  CopySpectrum(4, 0);
  for (int k = 1; k <= MaxSpectra; ++k)
    if (Spectra[Ix(k)]) Spectra[Ix(k)]->Normalized = false;
}

void TailReport(int b, int e, bool replaced) {
  // InfoText is emptied first, so each report replaces the previous one.
  InfoText.Count = 0;
  const auto add = [](const std::string& line) {
    AddInfoLine(line);
  };
  add("   The formula= p_1 + p_2*exp(-x/p_3)");
  std::string line = " Chi^2= " + FormatReal(10, 5, TailChi2PerDegree(b, e));
  line += "   Eps= " + FormatReal(10, 5, LsqEps);
  add(line);
  line = " The fitted parameters p_i:";
  for (int i = 1; i <= 3; ++i) line += FormatReal(10, 1, LsqPar[Ix(i)]);
  add(line);
  add(" Eff.sp. with fitted tail.-> Spectrum 4.");
  add(" Eff.sp. without const    -> Spectrum 3");
  add(" Graph both them and if OK,");
  add(" repeat fitting with replace.");
  if (replaced) {
    add("   Tail replaced.");
    add("Enter and normalize the spectrum anew.");
    add("Recommend: save eff.spectrum for further use");
  }
}
