#include "crystal/rietveld_model.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/least_squares.h"
#include "core/number_text.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/spectrum.h"
#include "crystal/phase_metric.h"
#include "crystal/profile_shared.h"
#include "crystal/structure_factor.h"

std::array<double, MaxSpectra + 1> SumAbsDiff{};
std::array<double, MaxSpectra + 1> SumAbsNetObs{};
std::array<double, MaxSpectra + 1> SumWeightedDiff2{};
std::array<double, MaxSpectra + 1> SumSigma{};
std::array<double, MaxSpectra + 1> SumAbsObs{};
std::array<double, MaxSpectra + 1> SumWeightedObs2{};
TIterationDisplay IterationDisplay = nullptr;
std::string IterationText1;
std::string IterationText2;

bool RietveldStraightforward = false;

namespace {

constexpr double RadToDeg = 57.29578;
constexpr double TofConstant = 505.556;  // channels per Angstrom of d, times channel width / (L sin theta)
constexpr double MinInvD = 1e-7;
constexpr double MinWidth = 0.001;
constexpr double TwoPiValue = 6.283185307179586;

// What a reflection's place and width need, worked out once per pass (or when the
// values they come from change): the channel loop then reads only the reflections
// whose reach covers the channel, found by bisection in a list sorted by position.
struct ReflectionTerm {
  double Pos = 0;          // channel of the peak
  double R = 0;            // 1/d from the refined metric
  double InvD2 = 0;        // 1/d^2 from the phase's metric terms
  double D4 = 0;           // d^4 of the time-of-flight intensity
  double CosTheta = 1;     // cos of the reflection's Bragg angle (angular data)
  double WFixed = 0;       // width of WidthMode 2, sqrt(W0 + W1 d^2)
  double WFixedSlope = 0;  // its derivative by W0 + W1 d^2 (0 on the floor)
  double AnisoW = 0;       // width added by anisotropy
  double AnisoA = 1;       // intensity factor of anisotropy
  double ExtFactor = 0;    // extinction y over F^2: (d sin theta)^3 / (sqrt(V) sin 2 theta)
  double WorkSeen = 0;     // the reflection's WorkValue when WorkRoot was taken
  double WorkRoot = 0;     // sqrt(|WorkSeen|)
  int J = 0;
  int GradientStamp = -1;  // build whose atom gradient Gradients holds
};

struct PhaseTable {
  int Count = 0;
  double MaxReach = 0;
  double MaxAnisoW = 0;                // largest width anisotropy adds, at least 0
  int LoHint = 1, HiHint = 1;          // the window of the last channel: the next starts there
  int Stride = 0;                      // gradient values per reflection
  std::vector<double> SortedPos;       // [1..Count]
  std::vector<ReflectionTerm> Terms;   // [1..Count], by increasing position
  std::vector<double> Aniso;           // Q1..Q6, M1..M3, I1..I3 of reflection j at 12 j,
                                       // apart from the terms the channel loop reads
  std::vector<double> Gradients;       // Stride values per term: d(F^2 FMag^2) by the atom
                                       // records, then by the three moment-direction records
};

std::array<PhaseTable, MaxPhases + 1> Tables;
int BuildStamp = 0;

// The table cache. The key holds everything the tables are built from: the spectrum
// (index, interval, kind, channel width, Bragg angle, angular scale), the switches
// (width mode, anisotropy, main mode, phase count, record count), records 1..3 (flight
// path or wavelength, Bragg-angle shift, zero) and per phase records o+2..o+10 (metric,
// widths, extinction or W2), the phase's metric terms and AnisoNorm, its reflection
// count with the indices of its first and last reflection, the peak model's cut-off
// and the twelve anisotropy records.
// Left out on purpose: the scale, background, correction, m2 and amplitude records,
// the structure factors, multiplicities and WorkValues (read at each channel, they
// cost nothing to read there); the atoms (the factors follow them at the start of each
// pass, as the engine changes them only between passes); the 2theta values X of an
// angular spectrum (the channel table compares its own; a command that rewrites them
// calls InvalidateRietveldTables, as the widest reach follows them).
struct PhaseKey {
  int HklCount = 0;
  int FirstHkl[3] = {0, 0, 0}, LastHkl[3] = {0, 0, 0};
  int Free10 = 0;
  double Records[9] = {};  // o+2..o+10
  double Metric[6] = {};
  double AnisoNorm = 0;
  double CutOff = 0;
  double Aniso[AnisoParamsPerPhase] = {};
};
struct TableKey {
  int SpectrumIndex = 0, First = 0, Last = 0, Kind = 0;
  int WidthMode = 0, Anisotropy = 0, MainMode = 0, NPhases = 0, NPar = 0;
  double ChannelWidth = 0, BraggAngle = 0, ChannelsPerX = 0, ChannelOffset = 0;
  double Records[3] = {};  // 1..3
  std::array<PhaseKey, MaxPhases + 1> Phase{};
};
TableKey BuiltKey;
bool TablesValid = false;

// A drawing pass: points N, N + 1, ... at x, x + 1, ... of one spectrum with one fit
// object, no other call between, ending at the interval's last channel at most. The key
// is compared when a pass starts (at point 1 or wherever the run breaks); the drawing
// loops change nothing within a pass, and a command between passes is seen at the
// next start: a loop that starts just after the interval ends is not taken as going on.
struct DrawingRun {
  const TParameter* Fit = nullptr;
  int Spectrum = -1;
  int N = 0;
  double X = 0;
  bool Open = false;
  int Offsets[MaxPhases + 1] = {};
};
DrawingRun Drawing;

// Match records set at the last point, cleared at the next one instead of the
// thousands of amplitude records.
std::array<int, MaxPar + 1> DirtyRecords{};
int DirtyCount = 0;
bool LastCallCleared = false;

int NearestChannel(double x) {
  if (!(x >= 0.5 && x < MaxChannels + 0.5)) return 0;
  // Halves away from zero, as lround, for the positive x left here.
  return static_cast<int>(x + 0.5);
}

// The peak shape with its derivatives up to the third, for the m2 term: its value
// takes the curvature and its slope the third derivative. Gauss and pseudo-Voigt
// tables come from known formulas and are evaluated from them; other tables give the
// curvature interpolated between their points (SmoothTableValue) and its step as the
// third derivative.
class ShapeWithCurvature {
 public:
  // Nothing is prepared when the curvature is not used.
  ShapeWithCurvature(const TPeakModel& m, bool used) : m_(m) {
    if (!used || m.Kind == pkLorentz || m.Kind == pkExponential) return;  // analytic already
    h_ = m.Centre > 0 ? m.HalfRange / m.Centre : 0.0;
    if (!(h_ > 0)) return;
    // Table point i lies at x = (97 - i) / 32 of the formula and at z = (i - 97) h.
    const double k = h_ * 32 > 0 ? 1 / (32 * h_) : 0.0;
    a_ = 1.1 * k * k;
    b_ = 11 * k * k;
    peak_ = m.Shape[kMid];
    if (m.Kind == pkGauss) form_ = fGauss;
    else if (m.Kind == pkPseudoVoigt) form_ = PseudoVoigtProduct ? fProduct : fMixture;
    else form_ = fTable;
    // A formula stands for the table only where it gives the table's own values.
    if (form_ != fTable)
      for (int j : {7, 25, 50}) {
        double v[4];
        Formula(j * h_, v);
        if (!(std::fabs(v[0] - m.Shape[kMid + j]) <= 1e-9 * std::fabs(peak_))) form_ = fTable;
      }
  }

  void Evaluate(double z, double& v, double& d1, double& d2, double& d3) const {
    if (form_ == fModel) {
      m_.Evaluate(z, v, d1, d2);
      d3 = AnalyticThird(z, d2);
      return;
    }
    if (!(std::fabs(z) < m_.HalfRange)) {
      v = d1 = d2 = d3 = 0;
      return;
    }
    if (form_ != fTable) {
      double f[4];
      Formula(z, f);
      v = f[0], d1 = f[1], d2 = f[2], d3 = f[3];
      return;
    }
    // The curvature runs linearly between the points' second differences; its
    // slope is the step between them.
    m_.SmoothValue(z, v, d1, d2);
    const int i = static_cast<int>(std::floor(z / h_));
    d3 = (Curvature(kMid + i + 1) - Curvature(kMid + i)) / h_;
  }

 private:
  enum Form { fModel, fGauss, fMixture, fProduct, fTable };

  double AnalyticThird(double z, double d2) const {
    const double sign = m_.Negative == 1 ? -1.0 : 1.0;
    if (m_.Kind == pkLorentz) {
      const double u = z * z + 1;
      return sign * 24 * z * (1 - z * z) / (3.141592653589793 * u * u * u * u);
    }
    if (m_.Kind == pkExponential) return -1.3862942 * d2;
    return 0.0;
  }
  // Second difference of the table at point c, by z.
  double Curvature(int c) const {
    if (c < 2 || c > ModelPoints - 1) return 0.0;
    return (m_.Shape[c + 1] - 2 * m_.Shape[c] + m_.Shape[c - 1]) / (h_ * h_);
  }
  void Formula(double z, double (&f)[4]) const {
    const double z2 = z * z;
    const double g = std::exp(-a_ * z2);
    const double g1 = -2 * a_ * z * g, g2 = (4 * a_ * a_ * z2 - 2 * a_) * g;
    const double g3 = (12 * a_ * a_ * z - 8 * a_ * a_ * a_ * z2 * z) * g;
    if (form_ == fGauss) {
      f[0] = peak_ * g, f[1] = peak_ * g1, f[2] = peak_ * g2, f[3] = peak_ * g3;
      return;
    }
    const double l = 1 / (1 + b_ * z2);
    const double l1 = -2 * b_ * z * l * l, l2 = (6 * b_ * b_ * z2 - 2 * b_) * l * l * l;
    const double l3 = 24 * b_ * b_ * z * (1 - b_ * z2) * l * l * l * l;
    if (form_ == fMixture) {
      const double e = PseudoVoigtEta;
      f[0] = peak_ * (e * g + (1 - e) * l);
      f[1] = peak_ * (e * g1 + (1 - e) * l1);
      f[2] = peak_ * (e * g2 + (1 - e) * l2);
      f[3] = peak_ * (e * g3 + (1 - e) * l3);
      return;
    }
    f[0] = peak_ * g * l;
    f[1] = peak_ * (g1 * l + g * l1);
    f[2] = peak_ * (g2 * l + 2 * g1 * l1 + g * l2);
    f[3] = peak_ * (g3 * l + 3 * g2 * l1 + 3 * g1 * l2 + g * l3);
  }

  static constexpr int kMid = 97;  // the table's middle point
  const TPeakModel& m_;
  Form form_ = fModel;
  double h_ = 0, a_ = 0, b_ = 0, peak_ = 0;
};

// The terms of a channel.
struct ChannelTerms {
  double T = 0;   // normalised channel, -1..1 over the interval
  double V = 0;   // ln u
  double Tw = 0;  // width slope abscissa (tan of the Bragg angle for angular data)
  double Xw = 0;  // width square abscissa
  double Lp = 0;  // angular: sin(2 th) sin(th)
};

// The angular terms of one channel: tan of its Bragg angle (or the cosine where that
// is not positive) and sin(2 th) sin(th).
struct AngularTerms {
  double X = 0;   // the 2theta they were made from
  double Tw = 0;
  double Lp = 0;
};

AngularTerms AngularTermsOf(double twoTheta) {
  AngularTerms a;
  a.X = twoTheta;
  const double th = twoTheta / 2 / RadToDeg;
  const double ct = std::cos(th);
  a.Tw = ct > 0 ? std::tan(th) : ct;
  a.Lp = std::sin(2 * th) * std::sin(th);
  return a;
}

// The angular terms of the interval's channels depend on the channel's 2theta alone:
// made once per spectrum and interval, each entry made again when its 2theta moves.
struct ChannelTable {
  const TSpectrum* Spec = nullptr;
  int First = 0, Last = -1;
  std::vector<AngularTerms> Terms;  // [channel - First]
  double TwMin = 0, TwMax = 0;      // range of Tw over the interval
};
ChannelTable Channels;

// The table of the interval's channels of s: made when the spectrum or interval
// changed; with `recheck` every entry is compared with its 2theta and the range of Tw
// worked out again.
void UpdateChannelTable(const TSpectrum& s, bool recheck) {
  ChannelTable& t = Channels;
  const int c1 = std::clamp(IntervalFirst, 0, MaxChannels), c2 = std::clamp(IntervalLast, 0, MaxChannels);
  const bool fresh = t.Spec != &s || t.First != c1 || t.Last != c2;
  if (!fresh && !recheck) return;
  if (fresh) {
    t.Spec = &s;
    t.First = c1;
    t.Last = c2;
    t.Terms.assign(static_cast<std::size_t>(std::max(0, c2 - c1 + 1)), AngularTerms{});
  }
  double lo = 1e300, hi = -1e300;
  for (int ch = c1; ch <= c2; ++ch) {
    AngularTerms& a = t.Terms[static_cast<std::size_t>(ch - c1)];
    if (fresh || !(a.X == s.X[ch])) a = AngularTermsOf(s.X[ch]);
    lo = std::min(lo, a.Tw);
    hi = std::max(hi, a.Tw);
  }
  t.TwMin = lo;
  t.TwMax = hi;
}

// The angular terms of a data channel: from the table when it holds them.
AngularTerms AngularTermsAt(const TSpectrum& s, int dataChannel) {
  const double twoTheta = dataChannel >= 0 && dataChannel <= MaxChannels ? s.X[dataChannel] : 0.0;
  ChannelTable& t = Channels;
  if (t.Spec == &s && dataChannel >= t.First && dataChannel <= t.Last) {
    AngularTerms& a = t.Terms[static_cast<std::size_t>(dataChannel - t.First)];
    if (!(a.X == twoTheta)) a = AngularTermsOf(twoTheta);
    return a;
  }
  return AngularTermsOf(twoTheta);
}

inline ChannelTerms ChannelTermsAt(const TSpectrum& s, double x, int dataChannel) {
  ChannelTerms c;
  const int c1 = IntervalFirst, c2 = IntervalLast;
  // The interval's two scales, divided out once for all its channels.
  static bool scaled = false;
  static int scaledFirst = 0, scaledLast = 0;
  static double perSpan = 0, perLength = 0;
  if (!scaled || c1 != scaledFirst || c2 != scaledLast) {
    scaled = true;
    scaledFirst = c1;
    scaledLast = c2;
    perSpan = c2 != c1 ? 1.0 / (c2 - c1) : 0.0;
    perLength = c2 - c1 + 1 != 0 ? 1.0 / (c2 - c1 + 1) : 0.0;
  }
  c.T = (2 * x - c1 - c2) * perSpan;
  c.V = (x - c1 + 1) * perLength;
  c.Tw = c.T;
  if (s.Kind == 0) {
    c.Xw = 0;
  } else {
    const AngularTerms a = AngularTermsAt(s, dataChannel);
    c.Tw = a.Tw;
    c.Xw = a.Tw;
    c.Lp = a.Lp;
  }
  return c;
}

// The anisotropy records of phase p, or null when they are not among the engine's.
const PARREC* AnisoRecords(const TParameter& fit, int p) {
  if (!AnisotropyOn) return nullptr;
  const int first = ParamBlockOffset(AnisotropyParamBlock) + AnisoParamsPerPhase * (p - 1) + 1;
  if (first < 1 || first + AnisoParamsPerPhase - 1 > fit.NPar) return nullptr;
  return &fit.Params[first];
}

// Walks the key (described above) with `same`, which compares an entry with the value
// the tables were built from, or stores the value; offsets[p] := the record offset of
// phase p.
template <class Same>
void WalkKey(const TParameter& fit, int spectrumIndex, const TSpectrum& s, int* offsets, Same&& same) {
  TableKey& k = BuiltKey;
  const PARREC* v = fit.Params.data();
  same(k.SpectrumIndex, spectrumIndex);
  same(k.First, IntervalFirst);
  same(k.Last, IntervalLast);
  same(k.Kind, s.Kind);
  same(k.ChannelWidth, s.ChannelWidth);
  same(k.BraggAngle, s.BraggAngle);
  same(k.ChannelsPerX, s.ChannelsPerX);
  same(k.ChannelOffset, s.ChannelOffset);
  same(k.WidthMode, WidthMode);
  same(k.Anisotropy, static_cast<int>(AnisotropyOn));
  same(k.MainMode, MainMode);
  same(k.NPhases, NPhases);
  same(k.NPar, fit.NPar);
  for (int r = 1; r <= 3; ++r) same(k.Records[r - 1], r <= fit.NPar ? v[r].Value : 0.0);
  const int phases = PhasesInUse();
  for (int p = 1; p <= phases; ++p) {
    PhaseKey& q = k.Phase[static_cast<std::size_t>(p)];
    const LATTICE& ph = Phases[p];
    const int o = offsets[p] = PhaseParamOffset(p);
    if (o + 10 <= fit.NPar) {
      for (int r = 2; r <= 10; ++r) same(q.Records[r - 2], v[o + r].Value);
      same(q.Free10, static_cast<int>(v[o + 10].Lower != v[o + 10].Upper));
    } else {
      for (int r = 2; r <= 10; ++r) same(q.Records[r - 2], o + r <= fit.NPar ? v[o + r].Value : 0.0);
      same(q.Free10, 0);
    }
    for (int i = 0; i < 6; ++i) same(q.Metric[i], ph.MetricTerms[i + 1]);
    same(q.AnisoNorm, ph.AnisoNorm);
    const int n = std::clamp(ph.HklCount, 0, MaxHklEntries);
    same(q.HklCount, n);
    const HKLREC& a = Hkls[std::max(1, n)][p];
    const HKLREC& b = Hkls[1][p];
    same(q.LastHkl[0], a.H), same(q.LastHkl[1], a.K), same(q.LastHkl[2], a.L);
    same(q.FirstHkl[0], b.H), same(q.FirstHkl[1], b.K), same(q.FirstHkl[2], b.L);
    same(q.CutOff, PeakModels[p] ? PeakModels[p]->Reach() : -1.0);
    // Without anisotropy (itself in the key) its records do not count.
    if (AnisotropyOn) {
      const PARREC* aniso = AnisoRecords(fit, p);
      for (int i = 0; i < AnisoParamsPerPhase; ++i) same(q.Aniso[i], aniso ? aniso[i].Value : 0.0);
    }
  }
}

std::uint64_t BitsOf(double x) { return std::bit_cast<std::uint64_t>(x); }
std::uint64_t BitsOf(int x) { return static_cast<std::uint32_t>(x); }

// Whether the tables were built from what the key holds now. Compared bit by bit in
// place: a value that merely looks equal (0 and -0) only rebuilds.
bool KeyUnchanged(const TParameter& fit, int spectrumIndex, const TSpectrum& s, int* offsets) {
  std::uint64_t differ = 0;
  WalkKey(fit, spectrumIndex, s, offsets, [&](const auto& built, auto now) {
    differ |= BitsOf(built) ^ BitsOf(static_cast<std::remove_cvref_t<decltype(built)>>(now));
  });
  return differ == 0;
}

void StoreKey(const TParameter& fit, int spectrumIndex, const TSpectrum& s, int* offsets) {
  WalkKey(fit, spectrumIndex, s, offsets,
          [](auto& built, auto now) { built = static_cast<std::remove_reference_t<decltype(built)>>(now); });
}

// For angular data the width W0 + W1 Tw + W2 Tw^2 where it can be largest or least
// over the interval's channels: at both ends of Tw's range and at its vertex when that
// lies inside. Returns how many (2 or 3; 0 when the interval has no channels).
int AngularWidthExtremes(double w0, double w1, double w2, std::array<double, 3>& at) {
  const ChannelTable& t = Channels;
  if (t.Last < t.First) return 0;
  const auto width = [&](double u) { return u * u * w2 + w1 * u + w0; };
  at[0] = width(t.TwMin);
  at[1] = width(t.TwMax);
  if (w2 != 0) {
    const double vertex = -w1 / (2 * w2);
    if (vertex > t.TwMin && vertex < t.TwMax) {
      at[2] = width(vertex);
      return 3;
    }
  }
  return 2;
}

// Largest base width of the phase over the interval's channels, or a bound above it.
double LargestBaseWidth(const TSpectrum& s, double w0, double w1, double w2) {
  double best = MinWidth;
  if (s.Kind == 0) return std::max({best, w0 + w1, w0 - w1});
  std::array<double, 3> at{};
  const int n = AngularWidthExtremes(w0, w1, w2, at);
  if (n == 0) return best;
  best = std::max({best, at[0], at[1]});
  if (n == 3) best = std::max(best, at[2]);
  return best;
}

}  // namespace

double SmallestPhaseWidth(const TSpectrum& s, double w0, double w1, double w2) {
  if (s.Kind == 0) return w0 - std::fabs(w1);
  std::array<double, 3> at{};
  const int n = AngularWidthExtremes(w0, w1, w2, at);
  if (n == 0) return w0;
  double least = std::min(at[0], at[1]);
  if (n == 3) least = std::min(least, at[2]);
  return least;
}

double PeakReachChannels() {
  const TSpectrum* s = CurrentSpectrum();
  if (!s) return 0.0;
  double reach = 0;
  for (int p = 1; p <= std::clamp(NPhases, 0, MaxPhases); ++p) {
    if (!PeakModels[p]) continue;
    // The widths of the fit when the engine holds the phase's records, else the
    // spectrum's widths that the preparation starts from.
    double width = std::max({MinWidth, s->Width0, s->Width1});
    const int o = PhaseParamOffset(p);
    if (FitObj && o + 10 <= FitObj->NPar && o + 10 < static_cast<int>(FitObj->Params.size())) {
      // The range of tan over the interval, for whatever spectrum the table held.
      if (s->Kind != 0) UpdateChannelTable(*s, true);
      const auto& v = FitObj->Params;
      width = std::max(width, LargestBaseWidth(*s, v[o + 8].Value, v[o + 9].Value, s->Kind == 0 ? 0.0 : v[o + 10].Value));
    }
    const double r = PeakModels[p]->Reach() * width;
    if (std::isfinite(r)) reach = std::max(reach, r);
  }
  return std::min(reach, static_cast<double>(MaxChannels));
}

namespace {

// Anisotropy of one reflection: the twelve sums over the operations.
void AnisotropyTerms(int p, const HKLREC& r, double invD2, double* out, bool angular) {
  const LATTICE& ph = Phases[p];
  const int nOps = std::clamp(ph.OperationCount, 0, MaxSymmetryOperations);
  // A list never reported has no norm yet; the terms are then taken as they stand.
  const double n = ph.AnisoNorm > 0 ? 3 * ph.AnisoNorm : 1.0;
  double s[12] = {};
  for (int op = 1; op <= nOps; ++op) {
    const double H = r.H * ph.Rotation[1][1][op] + r.K * ph.Rotation[2][1][op] + r.L * ph.Rotation[3][1][op];
    const double K = r.H * ph.Rotation[1][2][op] + r.K * ph.Rotation[2][2][op] + r.L * ph.Rotation[3][2][op];
    const double L = r.H * ph.Rotation[1][3][op] + r.K * ph.Rotation[2][3][op] + r.L * ph.Rotation[3][3][op];
    const double H2 = H * H, K2 = K * K, L2 = L * L;
    s[0] += H2 * H2;
    s[1] += K2 * K2;
    s[2] += L2 * L2;
    s[3] += H2 * K2;
    s[4] += H2 * L2;
    s[5] += K2 * L2;
    s[6] += H2 * H * K;
    s[7] += K2 * K * H;
    s[8] += L2 * H * K;
  }
  for (double& v : s) v /= n;
  s[9] = s[0];
  s[10] = s[1];
  s[11] = s[2];
  const double d25 = std::pow(invD2, 2.5), d15 = std::pow(invD2, 1.5);
  const int qDivided = angular ? 3 : 6;
  for (int i = 0; i < qDivided; ++i) s[i] /= d25;
  for (int i = 6; i < 9; ++i) s[i] /= d15;
  for (int i = 9; i < 12; ++i) s[i] = MainMode == 2 ? 0.0 : s[i] / d25;
  std::copy(s, s + 12, out);
}

// The place, width and anisotropy of every reflection of every phase, sorted by
// position; the atom gradients are marked stale.
void BuildTables(const TParameter& fit, const TSpectrum& s, bool recheckChannels) {
  ++BuildStamp;
  const PARREC* v = fit.Params.data();
  const bool angular = s.Kind != 0;
  if (angular) UpdateChannelTable(s, recheckChannels);
  const double L = fit.NPar >= 1 ? v[1].Value : 0.0;
  const double theta = s.BraggAngle + (fit.NPar >= 2 ? v[2].Value : 0.0);
  const double zero = fit.NPar >= 3 ? v[3].Value : 0.0;
  const double P = angular ? L : (s.ChannelWidth != 0 ? TofConstant / s.ChannelWidth * L * std::sin(theta / RadToDeg) : 0.0);
  for (int p = 1; p <= MaxPhases; ++p) Tables[p].Count = 0;
  for (int p = 1; p <= PhasesInUse(); ++p) {
    PhaseTable& tab = Tables[p];
    const int o = PhaseParamOffset(p);
    if (o + 10 > fit.NPar || !PeakModels[p]) continue;
    const int n = std::clamp(Phases[p].HklCount, 0, MaxHklEntries);
    if (static_cast<int>(tab.Terms.size()) < n + 1) {
      tab.Terms.resize(static_cast<std::size_t>(n) + 1);
      tab.SortedPos.resize(static_cast<std::size_t>(n) + 1);
    }
    const PARREC* aniso = AnisoRecords(fit, p);
    if (aniso && tab.Aniso.size() < 12 * (static_cast<std::size_t>(n) + 1))
      tab.Aniso.resize(12 * (static_cast<std::size_t>(n) + 1));
    const double w0 = v[o + 8].Value, w1 = v[o + 9].Value, w2 = angular ? v[o + 10].Value : 0.0;
    const double baseMax = LargestBaseWidth(s, w0, w1, w2);
    const double R = PeakModels[p]->Reach();
    double metric[MetricRecordCount];
    for (int i = 0; i < MetricRecordCount; ++i) metric[i] = v[o + FirstMetricRecord + i].Value;
    double maxReach = 0, maxAnisoW = 0;
    const double sinTheta = std::sin(theta / RadToDeg);
    const double extDenominator = std::sqrt(std::max(0.0, Phases[p].Volume)) * std::sin(2 * theta / RadToDeg);
    for (int j = 1; j <= n; ++j) {
      ReflectionTerm& t = tab.Terms[static_cast<std::size_t>(j)];
      t = ReflectionTerm{};
      t.J = j;
      const HKLREC& r = Hkls[j][p];
      const double q = InvD2FromRecordOrder(metric, r.H, r.K, r.L);
      double unused;
      CalcInvD2WithCellDerivatives(o, p, j, t.InvD2, unused);
      t.D4 = 1 / (t.InvD2 * t.InvD2);
      if (!angular && extDenominator != 0) {
        const double ds = sinTheta / std::sqrt(std::max(MinInvD, t.InvD2));
        t.ExtFactor = ds * ds * ds / extDenominator;
      }
      t.R = std::max(MinInvD, std::sqrt(std::fabs(q)));
      if (angular) {
        const double a = std::clamp(P * t.R / 2, -1.0, 1.0);
        t.Pos = s.ChannelsPerX * (2 * std::asin(a) * RadToDeg - zero) + s.ChannelOffset;
        const double c = std::min(0.9999, P * t.R / 2);
        t.CosTheta = std::sqrt(1 - c * c);
      } else {
        t.Pos = P / t.R - zero;
      }
      const double u = w1 / t.InvD2 + w0;
      t.WFixed = std::sqrt(std::max(MinWidth, u));
      t.WFixedSlope = u > MinWidth ? 0.5 / t.WFixed : 0.0;
      double wMax = WidthMode == 2 ? t.WFixed : baseMax;
      if (aniso) {
        double* q = tab.Aniso.data() + 12 * static_cast<std::size_t>(j);
        AnisotropyTerms(p, r, t.InvD2, q, angular);
        t.AnisoA = 1 + aniso[0].Value * q[9] + aniso[1].Value * q[10] + aniso[2].Value * q[11];
        for (int i = 0; i < 9; ++i) t.AnisoW += aniso[3 + i].Value * q[i];
        wMax = std::max(MinWidth, wMax + t.AnisoW);
        maxAnisoW = std::max(maxAnisoW, t.AnisoW);
      }
      maxReach = std::max(maxReach, R * wMax);
    }
    // Positions follow d, so the list is sorted already in one direction or the other
    // unless the refined metric has moved close reflections past each other.
    auto first = tab.Terms.begin() + 1, last = tab.Terms.begin() + 1 + n;
    const auto byPos = [](const ReflectionTerm& a, const ReflectionTerm& b) { return a.Pos < b.Pos; };
    if (n > 1 && tab.Terms[1].Pos > tab.Terms[static_cast<std::size_t>(n)].Pos) std::reverse(first, last);
    if (!std::is_sorted(first, last, byPos)) std::stable_sort(first, last, byPos);
    for (int i = 1; i <= n; ++i) tab.SortedPos[static_cast<std::size_t>(i)] = tab.Terms[static_cast<std::size_t>(i)].Pos;
    tab.Count = n;
    tab.LoHint = tab.HiHint = 1;
    tab.MaxReach = maxReach;
    tab.MaxAnisoW = maxAnisoW;
  }
}

// Extinction factor E and its derivative by X for y = (d sin theta)^3 F^2 / (sqrt(V) sin 2 theta).
void ExtinctionOf(double y, double X, double& E, double& dE) {
  E = 1 / std::max(MinWidth, std::sqrt(std::fabs(2 * y * X + 1)));
  dE = -E * E * E * y;
}

// First index i of sorted pos[1..n] with pos[i] >= v (strict: pos[i] > v), or n + 1.
// Channels come in increasing order: the search walks on from the last answer and
// bisects only when the value went back.
[[gnu::always_inline]] inline int FirstAtOrAbove(const double* pos, int n, double v, bool strict, int& hint) {
  const auto below = [&](int i) { return strict ? pos[i] <= v : pos[i] < v; };
  int h = hint;
  if (h < 1 || h > n + 1 || (h > 1 && !below(h - 1))) {
    const double* first = pos + 1;
    const double* last = first + n;
    h = static_cast<int>((strict ? std::upper_bound(first, last, v) : std::lower_bound(first, last, v)) - first) + 1;
  } else {
    while (h <= n && below(h)) ++h;
  }
  hint = h;
  return h;
}

// The gradient of (FCos^2 + FSin^2) FMag^2 of reflection j of phase p by its atom
// records (ten per atom from o + 11) and by the phase's three moment-direction
// records, at the records' present values: out[10 (i - 1) + t] for record t of atom i,
// out[10 AtomCount + 0..2] for the direction. Needs CurrentInvD2 of the reflection.
void SquaredFactorGradient(int p, int j, int o, double fMag, double fSin, double fCos, double* out) {
  const TParameter& fit = *FitObj;
  const PARREC* rec = fit.Params.data();
  const int nPar = std::min(fit.NPar, fit.ParCapacity());
  const LATTICE& ph = Phases[p];
  const HKLREC& r = Hkls[j][p];
  const int nOps = std::clamp(ph.OperationCount, 0, MaxSymmetryOperations);
  const int nCent = std::clamp(ph.CentringCount, 0, 3);
  const int nAtoms = std::clamp(ph.AtomCount, 0, MaxAtoms);
  const bool magnetic = PhaseMagnetic[p] != 0;
  const bool centric = ph.Centric == 1;
  const double invD2 = CurrentInvD2;
  const double s2 = 0.25 * invD2;
  const double scale = fMag * fMag;
  std::fill(out, out + 10 * nAtoms + 3, 0.0);

  OperationTerms terms;
  CalcOperationTerms(ph, r.H, r.K, r.L, true, terms);
  const auto& hr = terms.hr;
  const auto& aq = terms.aq;
  ImagePhases images;
  PrepareImagePhases(p, r.H, r.K, r.L, terms, images);
  double cSum = 1, sSum = 0;
  for (int c = 1; c <= nCent; ++c) {
    const double a = TwoPiValue * (r.H * ph.Centring[1][c] + r.K * ph.Centring[2][c] + r.L * ph.Centring[3][c]);
    cSum += std::cos(a);
    sSum += std::sin(a);
  }
  const double cf = nCent + 1;
  // d(F^2) from the derivatives of the atom's cosine and sine sums.
  auto dF2 = [&](double dC, double dS) {
    const double dRe = cSum * dC - sSum * dS;
    if (centric) return 4 * fCos * dRe;
    const double dIm = cSum * dS + sSum * dC;
    return 2 * (fCos * dRe + fSin * dIm);
  };
  for (int i = 1; i <= nAtoms; ++i) {
    const int first = o + 10 * i + 1;
    if (first + 9 > nPar) break;
    const ATOM& atom = Atoms[i][p];
    double v[10];
    for (int t = 0; t < 10; ++t) v[t] = rec[first + t].Value;
    double b;
    if (!magnetic) {
      b = atom.ScatLength;
    } else {
      const auto& ff = atom.FormFactor;
      b = MagneticAmplitude * (atom.Moment > 0 ? 1 : (atom.Moment < 0 ? -1 : 0)) *
          (ff[1] * std::exp(-ff[2] * s2) + ff[3] * std::exp(-ff[4] * s2) + ff[5] * std::exp(-ff[6] * s2) + ff[7]);
    }
    if (b == 0) continue;
    const double w = cf * b;
    double c0 = 0, s0 = 0, cx[3] = {0, 0, 0}, sx[3] = {0, 0, 0}, ct[6] = {}, st[6] = {};
    const double isoFactor = atom.Isotropic ? std::exp(-v[4] * s2) : 1.0;
    double pc[MaxSymmetryOperations], ps[MaxSymmetryOperations];
    AtomImagePhases(images, i, v[1], v[2], v[3], pc, ps);
    for (int op = 0; op < nOps; ++op) {
      const double* q = aq[op];
      const double wt = atom.Isotropic ? w * isoFactor
                                       : w * std::exp(-(v[4] * q[0] + v[7] * q[1] + v[9] * q[2] + v[5] * q[3] +
                                                        v[6] * q[4] + v[8] * q[5]));
      const double c = wt * pc[op], s = wt * ps[op];
      c0 += c;
      s0 += s;
      for (int u = 0; u < 3; ++u) {
        cx[u] -= s * TwoPiValue * hr[op][u];
        sx[u] += c * TwoPiValue * hr[op][u];
      }
      if (!atom.Isotropic)
        for (int t = 0; t < 6; ++t) {
          ct[t] -= c * q[t];
          st[t] -= s * q[t];
        }
    }
    const double occ = v[0];
    double* g = out + 10 * (i - 1);
    g[0] = scale * dF2(c0, s0);
    for (int u = 0; u < 3; ++u) g[1 + u] = scale * dF2(occ * cx[u], occ * sx[u]);
    if (atom.Isotropic) {
      g[4] = scale * dF2(-s2 * occ * c0, -s2 * occ * s0);
    } else {
      // Records T11, T12, T13, T22, T23, T33 against the exponent terms 11, 22, 33, 12, 13, 23.
      static constexpr int termOf[6] = {0, 3, 4, 1, 5, 2};
      for (int t = 0; t < 6; ++t) g[4 + t] = scale * dF2(occ * ct[termOf[t]], occ * st[termOf[t]]);
    }
  }
  if (PhaseMagnetic[p] == 1) {
    double f, d[3];
    MagneticOrientationFactor(p, 1, true, r.H, r.K, r.L, f, d[0], d[1], d[2]);
    const double f2 = fCos * fCos + fSin * fSin;
    for (int i = 0; i < 3; ++i) out[10 * nAtoms + i] = f2 * d[i];
  }
}

// Adds factor x gradient to the atom records after o and the direction records of p.
// momentFactor multiplies the moment-direction part: the direction moves FMag alone,
// which extinction does not see, so it takes E where the atoms take E + X dE.
void AddGradient(PARREC* rec, int nPar, int p, int o, const double* g, double factor, double momentFactor) {
  const int nAtoms = std::clamp(Phases[p].AtomCount, 0, MaxAtoms);
  const int last = std::min(o + 10 + 10 * nAtoms, nPar);
  for (int i = 1; i <= nAtoms; ++i) {
    const int first = o + 10 * i + 1;
    // An isotropic atom has no gradient by T12..T33: its last five stay 0.
    const int count = std::min({last - first + 1, Atoms[i][p].Isotropic ? 5 : 10});
    if (count <= 0) break;
    PARREC* r = rec + first;
    const double* gi = g + 10 * (i - 1);
    for (int t = 0; t < count; ++t) r[t].Deriv += factor * gi[t];
  }
  if (PhaseMagnetic[p] == 1) {
    const int m = ParamBlockOffset(MagneticParamBlock) + 3 * (p - 1);
    for (int i = 0; i < 3; ++i)
      if (m + 1 + i >= 1 && m + 1 + i <= nPar) rec[m + 1 + i].Deriv += momentFactor * g[10 * nAtoms + i];
  }
}

void AddStructureFactorGradient(int p, int j, int o, double fMag, double fSin, double fCos, double factor,
                                double momentFactor) {
  if (!FitObj || p < 1 || p > MaxPhases || j < 1 || j > MaxHklEntries) return;
  static std::array<double, 10 * MaxAtoms + 3> gradient;
  SquaredFactorGradient(p, j, o, fMag, fSin, fCos, gradient.data());
  AddGradient(FitObj->Params.data(), std::min(FitObj->NPar, FitObj->ParCapacity()), p, o, gradient.data(), factor,
              momentFactor);
}

// Every derivative to 0. In the powder match most records are the amplitudes
// of reflections far from the channel: those set at the last point are cleared by list.
void ClearDerivatives(TParameter& fit, bool full) {
  PARREC* rec = fit.Params.data();
  const int nPar = std::min(fit.NPar, fit.ParCapacity());
  if (full || MainMode != 2) {
    for (int k = 1; k <= nPar; ++k) rec[k].Deriv = 0.0;
    DirtyCount = 0;
    return;
  }
  int from = 1;
  for (int p = 1; p <= PhasesInUse(); ++p) {
    const int o = PhaseParamOffset(p);
    const int last = std::min(o + 10, nPar);
    for (int k = from; k <= last; ++k) rec[k].Deriv = 0.0;
    from = std::max(from, o + 11 + std::clamp(Phases[p].HklCount, 0, MaxHklEntries));
  }
  for (int k = from; k <= nPar; ++k) rec[k].Deriv = 0.0;
  for (int i = 0; i < DirtyCount; ++i)
    if (DirtyRecords[i] <= nPar) rec[DirtyRecords[i]].Deriv = 0.0;
  DirtyCount = 0;
}

// The structure factors of every reflection from the present records, at
// the start of a pass.
void RecomputeStructureFactors() {
  for (int p = 1; p <= PhasesInUse(); ++p) {
    const int o = PhaseParamOffset(p);
    const int n = std::clamp(Phases[p].HklCount, 0, MaxHklEntries);
    for (int j = 1; j <= n; ++j) {
      HKLREC& r = Hkls[j][p];
      double q;
      CalcInvD2WithCellDerivatives(o, p, j, CurrentInvD2, q);
      CalcStructureFactor(1, p, r.H, r.K, r.L, o, r.FCos, r.FSin, r.FMag);
    }
  }
}

// What every reflection of the phase shares at this channel.
struct ChannelContext {
  const TSpectrum* Spec = nullptr;
  double X = 0;           // abscissa (channel)
  ChannelTerms C;
  double K = 1;           // spectrum correction
  double LorentzG = 1;    // angular intensity factor of the channel, 1 for time of flight
  double A = 0;           // m2 coefficient
  int M2 = 0;             // record before the m2 pair, 0 without m2
  bool Angular = false;
  bool Match = false;
  bool Derivatives = true;
  bool Inside = true;     // the abscissa lies in the interval (bisection allowed)
  double Theta = 0;       // time-of-flight Bragg angle, degrees
  double SinTheta = 0, CosTheta = 1;
  double ExtAngle = 0;    // d ln(extinction y) / d theta, per degree
  double TofFactor = 0;   // 505.556 / channel width
  double L = 0;           // record 1
  double P = 0;           // channels per Angstrom of d, or the wavelength
};

// Phase p, whose records follow o: its contribution at the channel, its derivatives added.
double AddPhase(TParameter& fit, const ChannelContext& cc, int p, int o) {
  PARREC* rec = fit.Params.data();
  const int nPar = std::min(fit.NPar, fit.ParCapacity());
  PhaseTable& tab = Tables[p];
  if (o + 10 > nPar || !PeakModels[p] || tab.Count == 0) return 0.0;
  const TPeakModel& model = *PeakModels[p];
  std::optional<ShapeWithCurvature> shape;  // made only for the m2 term
  if (cc.M2 > 0) shape.emplace(model, true);
  const bool tabulated = model.Kind != pkLorentz && model.Kind != pkExponential;
  const ChannelTerms& c = cc.C;
  const double R = model.Reach(), taperFrom = TaperStart * R;
  // Scale and widths.
  const double S = rec[o + 1].Value * cc.K;
  const double w0 = rec[o + 8].Value, w1 = rec[o + 9].Value, w2 = cc.Angular ? rec[o + 10].Value : 0.0;
  const double baseRaw = c.Xw * c.Xw * w2 + w1 * c.Tw + w0;
  const double baseWidth = std::max(MinWidth, baseRaw);
  const double baseInverse = 1 / baseWidth;
  const bool baseFloored = !(baseRaw > MinWidth);
  const bool extinction = !cc.Angular && !cc.Match && rec[o + 10].Lower != rec[o + 10].Upper;
  const double Xext = rec[o + 10].Value;
  const bool aniso = AnisotropyOn && AnisoRecords(fit, p) != nullptr;
  const int anisoBase = aniso ? ParamBlockOffset(AnisotropyParamBlock) + AnisoParamsPerPhase * (p - 1) : 0;
  const bool gradients = cc.Derivatives && !cc.Match && !RietveldStraightforward;
  if (gradients) {
    const int stride = 10 * std::clamp(Phases[p].AtomCount, 0, MaxAtoms) + 3;
    if (tab.Stride != stride || tab.Gradients.size() < static_cast<std::size_t>(stride) * (tab.Count + 1)) {
      tab.Stride = stride;
      tab.Gradients.resize(static_cast<std::size_t>(stride) * (tab.Count + 1));
      for (int i = 1; i <= tab.Count; ++i) tab.Terms[static_cast<std::size_t>(i)].GradientStamp = -1;
    }
  }

  // The reflections whose reach covers the channel.
  int lo = 1, hi = tab.Count;
  if (cc.Inside && !RietveldStraightforward) {
    // The base width is the channel's own unless WidthMode 2 gives each reflection its own.
    const double reach = WidthMode == 2 ? tab.MaxReach : R * std::max(MinWidth, baseWidth + tab.MaxAnisoW);
    lo = FirstAtOrAbove(tab.SortedPos.data(), tab.Count, cc.X - reach, false, tab.LoHint);
    hi = FirstAtOrAbove(tab.SortedPos.data(), tab.Count, cc.X + reach, true, tab.HiHint) - 1;
  }
  double sum = 0;
  for (int i = lo; i <= hi; ++i) {
    ReflectionTerm& t = tab.Terms[static_cast<std::size_t>(i)];
    // Width, the channel's own unless the reflection has one.
    double W = baseWidth, iw = baseInverse;
    bool floored = baseFloored;
    if (WidthMode == 2 || aniso) {
      W = WidthMode == 2 ? t.WFixed : baseWidth;
      floored = WidthMode == 2 ? t.WFixedSlope == 0 : baseFloored;
      if (aniso) {
        const double wa = W + t.AnisoW;
        floored = floored || !(wa > MinWidth);
        W = std::max(MinWidth, wa);
      }
      iw = 1 / W;
    }
    // Reach.
    const double z = (cc.X - t.Pos) * iw;
    if (!(std::fabs(z) < R)) continue;
    const int j = t.J;
    const double* anisoTerms = aniso ? tab.Aniso.data() + 12 * static_cast<std::size_t>(j) : nullptr;
    const HKLREC& r = Hkls[j][p];
    CurrentInvD2 = t.InvD2;
    // Peak. The shape has unit area in widths: divided by W it has unit area in
    // channels, so that the integrated intensity does not depend on the width.
    double m, m1, mm, m3 = 0;
    if (cc.M2 > 0)
      shape->Evaluate(z, m, m1, mm, m3);
    else if (tabulated)
      model.SmoothTableValue(z, m, m1, mm);  // what SmoothValue gives for these kinds, inline
    else
      model.Evaluate(z, m, m1, mm);
    if (std::fabs(z) > taperFrom) TaperToReach(z, R, m, m1, mm, m3);
    const double e = cc.M2 > 0 ? cc.A * mm : 0.0;
    const double peak = (m + e) * iw;
    // Intensity factor.
    // The weight's root is taken again only when the weight changed.
    if (!(t.WorkSeen == r.WorkValue)) {
      t.WorkSeen = r.WorkValue;
      t.WorkRoot = std::sqrt(std::fabs(r.WorkValue));
    }
    const double G = std::fabs(cc.Angular ? cc.LorentzG : t.D4) * t.WorkRoot;
    const double mult = r.Multiplicity;
    const double I = mult * G * t.AnisoA;
    // Squared factor.
    double Fsq, E = 1, dE = 0, fsq0 = 0;
    if (!cc.Match) {
      fsq0 = (r.FCos * r.FCos + r.FSin * r.FSin) * r.FMag * r.FMag;
      if (extinction) {
        // CalcExtinction with the reflection's angle terms taken from the table.
        ExtinctionOf(t.ExtFactor * (r.FCos * r.FCos + r.FSin * r.FSin), Xext, E, dE);
      }
      Fsq = E * fsq0;
    } else {
      Fsq = o + 10 + j <= nPar ? rec[o + 10 + j].Value : 0.0;
    }
    // Sum.
    sum += I * Fsq * peak;
    if (!cc.Derivatives) continue;

    const double T = S * I * peak;
    if (!cc.Match) {
      if (extinction) {
        rec[o + 10].Deriv += T * fsq0 * dE;
        // E moves with the Bragg angle through y: dE/dy = X dE / y.
        rec[2].Deriv += T * fsq0 * Xext * dE * cc.ExtAngle;
      }
      // Extinction depends on F^2 too: d(E F^2) = (E + X dE) dF^2.
      const double chain = T * (E + (extinction ? Xext * dE : 0.0));
      if (gradients) {
        double* g = tab.Gradients.data() + static_cast<std::size_t>(tab.Stride) * i;
        if (t.GradientStamp != BuildStamp) {
          SquaredFactorGradient(p, j, o, r.FMag, r.FSin, r.FCos, g);
          t.GradientStamp = BuildStamp;
        }
        AddGradient(rec, nPar, p, o, g, chain, T * E);
      } else {
        AddStructureFactorGradient(p, j, o, r.FMag, r.FSin, r.FCos, chain, T * E);
      }
    }
    // Position: d/dpos of (m + a m'') / W is -(m' + a m''') / W^2.
    const double slope = m1 + (cc.M2 > 0 ? cc.A * m3 : 0.0);
    const double amp = S * I * Fsq;
    const double Dp = amp * slope * iw * iw;
    const double Dq = cc.Angular ? -Dp * 0.5 * RadToDeg * cc.Spec->ChannelsPerX * cc.P / (t.R * t.CosTheta)
                                 : Dp * cc.P * 0.5 / (t.R * t.R * t.R);
    double index[MetricRecordCount];
    MetricIndexProducts(r.H, r.K, r.L, index);
    for (int q = 0; q < MetricRecordCount; ++q) rec[o + FirstMetricRecord + q].Deriv += index[q] * Dq;
    // Widths: d/dW of (m + a m'')(z) / W is -(z (m' + a m''') + m + a m'') / W^2.
    if (!floored) {
      const double Dw = amp * (z * slope + m + e) * iw * iw;
      if (WidthMode != 2) {
        rec[o + 8].Deriv -= Dw;
        rec[o + 9].Deriv -= Dw * c.Tw;
        if (cc.Angular) rec[o + 10].Deriv -= c.Xw * c.Xw * Dw;
      } else {
        const double g = -Dw * t.WFixedSlope;
        rec[o + 9].Deriv += g / t.InvD2;
        rec[o + 8].Deriv += g;
      }
      if (aniso)
        for (int q = 0; q < 9; ++q) rec[anisoBase + 4 + q].Deriv -= Dw * anisoTerms[q];
    }
    if (aniso)
      for (int q = 0; q < 3; ++q) rec[anisoBase + 1 + q].Deriv += S * Fsq * mult * G * anisoTerms[9 + q] * peak;
    // Geometry.
    if (cc.Angular) {
      rec[3].Deriv += Dp * cc.Spec->ChannelsPerX;
      rec[1].Deriv -= Dp * t.R * RadToDeg * cc.Spec->ChannelsPerX / t.CosTheta;
    } else {
      rec[1].Deriv -= Dp * (cc.TofFactor / t.R) * cc.SinTheta;
      rec[3].Deriv += Dp;
      rec[2].Deriv -= cc.CosTheta * Dp * (cc.TofFactor / t.R) * cc.L / RadToDeg;
    }
    // Amplitude of the match.
    if (cc.Match && o + 10 + j <= nPar) {
      rec[o + 10 + j].Deriv = T;
      DirtyRecords[DirtyCount++] = o + 10 + j;
    }
    // m2.
    if (cc.M2 > 0) {
      const double T2 = amp * mm * iw;
      rec[cc.M2 + 1].Deriv += T2;
      rec[cc.M2 + 2].Deriv += c.Tw * T2;
    }
  }
  // The phase's part.
  if (cc.Derivatives) rec[o + 1].Deriv = sum * cc.K;
  return S * sum;
}

// The R-factor sums of spectrum s.
void AccumulateRFactorSums(int s, double YObs, double Weight, double YCalc, double B) {
  SumAbsDiff[s] += std::fabs(YObs - YCalc);
  SumAbsNetObs[s] += std::fabs(YObs - B);
  SumWeightedDiff2[s] += (YObs - YCalc) * (YObs - YCalc) * Weight;
  if (Weight != 0) SumSigma[s] += std::sqrt(1 / Weight);
  SumAbsObs[s] += std::fabs(YObs);
  SumWeightedObs2[s] += YObs * YObs * Weight;
}

}  // namespace

void InvalidateRietveldTables() {
  TablesValid = false;
  Drawing.Open = false;
}

void CalcInvD2WithCellDerivatives(int o, int p, int j, double& invD2Phase, double& invD2Params) {
  invD2Phase = MinInvD;
  invD2Params = 0;
  if (p < 1 || p > MaxPhases || j < 1 || j > MaxHklEntries) return;
  const HKLREC& r = Hkls[j][p];
  double phaseMetric[MetricRecordCount];
  MetricTermsInRecordOrder(Phases[p], phaseMetric);
  const double phaseValue = InvD2FromRecordOrder(phaseMetric, r.H, r.K, r.L);
  if (const PARREC* v = FitRecordsAt(o + FirstMetricRecord, MetricRecordCount)) {
    double values[MetricRecordCount];
    for (int i = 0; i < MetricRecordCount; ++i) values[i] = v[i].Value;
    invD2Params = InvD2FromRecordOrder(values, r.H, r.K, r.L);
  }
  invD2Phase = std::max(MinInvD, phaseValue);
  CurrentInvD2 = invD2Phase;
}

void CalcExtinction(int j, int p, double& E, double& dE, double theta, double X) {
  E = 1;
  dE = 0;
  if (p < 1 || p > MaxPhases || j < 1 || j > MaxHklEntries) return;
  const HKLREC& r = Hkls[j][p];
  const double th = theta / RadToDeg;
  const double s = std::sin(th) / std::sqrt(std::max(MinInvD, CurrentInvD2));
  const double denominator = std::sqrt(std::max(0.0, Phases[p].Volume)) * std::sin(2 * th);
  const double y = denominator != 0 ? s * s * s * (r.FCos * r.FCos + r.FSin * r.FSin) / denominator : 0.0;
  ExtinctionOf(y, X, E, dE);
}

void StructureFactorDerivatives(int p, int j, int o, double fMag, double /*workRoot*/, double fSin, double fCos,
                                double intensityFactor) {
  AddStructureFactorGradient(p, j, o, fMag, fSin, fCos, intensityFactor, intensityFactor);
}

void RietveldProfileFunction(double& YObs, double& Weight, double& YCalc, int N, int Phase) {
  YObs = Weight = YCalc = 0.0;
  ModelParts[0] = ModelParts[1] = 0.0;
  TParameter* fitPtr = FitObj.get();
  if (!fitPtr) return;
  TParameter& fit = *fitPtr;
  const int spectrumIndex = Phase == 4 ? ModelSpectrum : CurSpectrum;
  if (spectrumIndex < 0 || spectrumIndex > MaxSpectra || !Spectra[spectrumIndex]) return;
  const TSpectrum& spec = *Spectra[spectrumIndex];
  const int nPar = std::min(fit.NPar, fit.ParCapacity());
  PARREC* rec = fit.Params.data();
  // Drawing needs values alone; a fit needs the derivatives of every point.
  const bool derivatives = Phase != 4;
  const bool passStart = derivatives && N <= std::max(1, fit.Control.Skip);
  const bool match = MainMode == 2;

  // 1. Channel and data.
  const int ch = IntervalFirst + N - 1;
  const double x = Phase == 4 ? ModelChannel : ch;
  const int dataChannel = NearestChannel(x);
  if (dataChannel >= 1 && dataChannel <= MaxChannels) {
    YObs = spec.Counts[dataChannel];
    const double e = spec.Errors[dataChannel];
    Weight = e != 0 ? 1 / (e * e) : 0.0;
  }
  const bool continuesDrawing = Phase == 4 && Drawing.Open && TablesValid && Drawing.Fit == fitPtr &&
                                Drawing.Spectrum == spectrumIndex && N == Drawing.N + 1 && x == Drawing.X + 1 &&
                                x <= IntervalLast;
  Drawing.Open = false;
  const bool sumsWanted = Phase == 3 && spectrumIndex >= 1;
  if (sumsWanted && passStart) {
    SumAbsDiff[spectrumIndex] = SumAbsNetObs[spectrumIndex] = SumWeightedDiff2[spectrumIndex] = 0;
    SumSigma[spectrumIndex] = SumAbsObs[spectrumIndex] = SumWeightedObs2[spectrumIndex] = 0;
  }

  // 2. Derivatives.
  if (derivatives) {
    const bool fullClear =
        passStart || !LastCallCleared || fit.Control.NumericDerivs == 1 || fit.Control.CheckDerivatives;
    ClearDerivatives(fit, fullClear);
    LastCallCleared = true;
  }
  if (nPar < 10) return;

  // 3. Channel terms.
  ChannelContext cc;
  cc.Spec = &spec;
  cc.X = x;
  if (spec.Kind != 0) UpdateChannelTable(spec, false);
  cc.C = ChannelTermsAt(spec, x, dataChannel);
  cc.K = rec[10].Value != 0 ? std::exp(rec[10].Value * cc.C.V) : 1.0;
  cc.L = rec[1].Value;
  cc.Theta = spec.BraggAngle + rec[2].Value;
  cc.Angular = spec.Kind != 0;
  cc.Match = match;
  cc.Derivatives = derivatives;
  cc.Inside = x >= IntervalFirst && x <= IntervalLast;
  static double lastTheta = 0, lastSin = 0, lastCos = 1, lastExtAngle = 0;
  if (cc.Theta != lastTheta) {
    lastTheta = cc.Theta;
    lastSin = std::sin(cc.Theta / RadToDeg);
    lastCos = std::cos(cc.Theta / RadToDeg);
    // y of extinction goes with sin^2 / cos of the Bragg angle: d ln y / d theta.
    lastExtAngle = lastSin != 0 && lastCos != 0 ? (2 * lastCos / lastSin + lastSin / lastCos) / RadToDeg : 0.0;
  }
  cc.SinTheta = lastSin;
  cc.CosTheta = lastCos;
  cc.ExtAngle = lastExtAngle;
  cc.TofFactor = spec.ChannelWidth != 0 ? TofConstant / spec.ChannelWidth : 0.0;
  cc.P = cc.Angular ? cc.L : cc.TofFactor * cc.L * cc.SinTheta;
  cc.LorentzG = cc.C.Lp > 1e-6 ? 1 / cc.C.Lp : cc.C.Lp;

  // 4. m2 term.
  if (M2Mode) {
    cc.M2 = ParamBlockOffset(M2ParamBlock);
    if (cc.M2 >= 0 && cc.M2 + 2 <= nPar)
      cc.A = rec[cc.M2 + 1].Value + rec[cc.M2 + 2].Value * cc.C.Tw;
    else
      cc.M2 = 0;
  }

  // 5. Background.
  double B = 0;
  CalcBackground(0, B, cc.C.T, x);

  // Structure factors at the start of each pass, then the tables when what they are
  // built from has changed.
  if (passStart && !match) RecomputeStructureFactors();
  int checked[MaxPhases + 1];
  const int* offsets = Drawing.Offsets;
  if (!continuesDrawing) {
    offsets = checked;
    std::fill(std::begin(checked), std::end(checked), 0);
    if (!KeyUnchanged(fit, spectrumIndex, spec, checked) || passStart || !TablesValid) {
      // The 2theta of every channel is looked at again unless the values merely moved
      // within a pass (numeric derivatives).
      BuildTables(fit, spec, passStart || !TablesValid || Phase == 4);
      StoreKey(fit, spectrumIndex, spec, checked);
      TablesValid = true;
    }
    if (Phase == 4) std::copy(std::begin(checked), std::end(checked), Drawing.Offsets);
  }
  if (Phase == 4) {
    Drawing.Fit = fitPtr;
    Drawing.Spectrum = spectrumIndex;
    Drawing.N = N;
    Drawing.X = x;
    Drawing.Open = true;
  }

  // 6. Phases.
  double total = 0;
  const int phases = PhasesInUse();
  for (int p = 1; p <= phases; ++p) {
    const double part = AddPhase(fit, cc, p, offsets[p]);
    ModelParts[1 + p] = part;
    total += part;
  }
  if (match && derivatives) {
    // Flight path and Bragg-angle shift are not refined in the powder match.
    rec[1].Deriv = 0;
    rec[2].Deriv = 0;
  }

  // 7. Total.
  if (derivatives) rec[10].Deriv = cc.C.V * total;
  YCalc = total + B;
  ModelParts[1] = YCalc;

  // 8. R-factor sums.
  if (sumsWanted) AccumulateRFactorSums(spectrumIndex, YObs, Weight, YCalc, B);
}

double ReflectionIntegratedIntensity(int p, int j) {
  TParameter* fit = FitObj.get();
  const TSpectrum* s = CurrentSpectrum();
  if (!fit || !s || p < 1 || p > PhasesInUse() || j < 1 || j > std::clamp(Phases[p].HklCount, 0, MaxHklEntries))
    return 0.0;
  const int nPar = std::min(fit->NPar, fit->ParCapacity());
  const int o = PhaseParamOffset(p);
  if (nPar < 10 || o + 10 > nPar || !PeakModels[p]) return 0.0;
  int offsets[MaxPhases + 1] = {};
  if (!TablesValid || !KeyUnchanged(*fit, CurSpectrum, *s, offsets)) {
    Drawing.Open = false;
    BuildTables(*fit, *s, true);
    StoreKey(*fit, CurSpectrum, *s, offsets);
    TablesValid = true;
  }
  const PhaseTable& tab = Tables[p];
  const ReflectionTerm* t = nullptr;
  for (int i = 1; i <= tab.Count && !t; ++i)
    if (tab.Terms[static_cast<std::size_t>(i)].J == j) t = &tab.Terms[static_cast<std::size_t>(i)];
  if (!t) return 0.0;
  const PARREC* rec = fit->Params.data();
  const HKLREC& r = Hkls[j][p];
  // The factors a channel gives, taken at the reflection's place: the spectrum
  // correction and, for angular data, the Lorentz factor of the 2theta there.
  const double c1 = IntervalFirst, c2 = IntervalLast;
  const double K = rec[10].Value != 0 ? std::exp(rec[10].Value * (t->Pos - c1 + 1) / (c2 - c1 + 1)) : 1.0;
  double G = t->D4;
  const bool angular = s->Kind != 0;
  if (angular) {
    const int ch = std::clamp(static_cast<int>(std::floor(t->Pos)), 1, MaxChannels - 1);
    const double twoTheta = s->X[ch] + (t->Pos - ch) * (s->X[ch + 1] - s->X[ch]);
    const double lp = AngularTermsOf(twoTheta).Lp;
    G = lp > 1e-6 ? 1 / lp : lp;
  }
  const double I = r.Multiplicity * std::fabs(G) * std::sqrt(std::fabs(r.WorkValue)) * t->AnisoA;
  double fsq = 0;
  if (MainMode == 2) {
    fsq = o + 10 + j <= nPar ? rec[o + 10 + j].Value : 0.0;
  } else {
    const double f2 = r.FCos * r.FCos + r.FSin * r.FSin;
    double E = 1, dE = 0;
    if (!angular && rec[o + 10].Lower != rec[o + 10].Upper) ExtinctionOf(t->ExtFactor * f2, rec[o + 10].Value, E, dE);
    fsq = E * f2 * r.FMag * r.FMag;
  }
  const double area = rec[o + 1].Value * K * I * fsq;
  return std::isfinite(area) ? area : 0.0;
}

void CopyMetricToPhase(int p) {
  if (p < 1 || p > MaxPhases) return;
  const int o = PhaseParamOffset(p);
  if (const PARREC* v = FitRecordsAt(o + FirstMetricRecord, MetricRecordCount)) {
    double values[MetricRecordCount];
    for (int i = 0; i < MetricRecordCount; ++i) values[i] = v[i].Value;
    SetMetricTermsFromRecordOrder(Phases[p], values);
  }
  if (PhaseMagnetic[p] == 1)
    if (const PARREC* v = FitRecordsAt(ParamBlockOffset(MagneticParamBlock) + 3 * (p - 1) + 1, 3))
      for (int i = 1; i <= 3; ++i) Phases[p].MomentDirection[i] = v[i - 1].Value;
}

void FitIterationCallback(int /*N*/) {
  if (!FitObj) return;
  IterationText1 = " Iteration= " + std::to_string(FitObj->Iterations);
  IterationText2 = "         Chi2= " + FormatRealTrim(2, FitObj->Chi2PerDf);
  for (int p = 1; p <= PhasesInUse(); ++p) CopyMetricToPhase(p);
  if (IterationDisplay) IterationDisplay(IterationText1, IterationText2);
}

void AmplitudeToStructureFactor(int j, int p, double& fCos, double& fSin) {
  if (p < 1 || p > MaxPhases || j < 1 || j > MaxHklEntries) return;
  const PARREC* v = FitRecordsAt(PhaseParamOffset(p) + 10 + j, 1);
  const double F = v ? std::sqrt(std::fabs(v->Value)) : 0.0;
  const HKLREC& r = Hkls[j][p];
  if (Phases[p].Centric == 1) {
    fCos = r.FCos < 0 ? -F : F;
    fSin = 0;
    return;
  }
  double phi = std::atan(std::fabs(r.FSin) / std::max(1e-5, std::fabs(r.FCos)));
  if (r.FCos >= 0 && r.FSin < 0)
    phi = -phi;
  else if (r.FCos < 0 && r.FSin >= 0)
    phi = 3.141592653589793 - phi;
  else if (r.FCos < 0 && r.FSin < 0)
    phi = 3.141592653589793 + phi;
  fCos = F * std::cos(phi);
  fSin = F * std::sin(phi);
}

double DToChannelRefined(int s, int b, double invD) {
  if (s < 0 || s > MaxSpectra || !Spectra[s]) return 0.0;
  const TSpectrum& spec = *Spectra[s];
  const PARREC* v = FitRecordsAt(b + 1, 3);
  const double r = std::max(MinInvD, invD);
  const double zero = v ? v[2].Value : 0.0;
  if (spec.Kind == 0) {
    if (spec.ChannelWidth == 0) return 0.0;
    double L = Spectra[1] ? Spectra[1]->FlightPath : spec.FlightPath;
    double dtheta = 0;
    if (MainMode == 0 && v) {
      L = v[0].Value;
      dtheta = v[1].Value;
    }
    return TofConstant / spec.ChannelWidth * L * std::sin((spec.BraggAngle + dtheta) / RadToDeg) / r - zero;
  }
  // Angular marks sit where the profile places its peaks, with the wavelength the
  // profile uses: record 1 in the Rietveld mode, where it may be refined, else the
  // spectrum's own.
  const double lambda = MainMode == 0 && v ? v[0].Value : spec.Wavelength;
  const double arg = std::clamp(lambda * r / 2, -1.0, 1.0);
  return spec.ChannelsPerX * (2 * std::asin(arg) * RadToDeg - zero) + spec.ChannelOffset;
}

void ResetRietveldModelState() {
  SumAbsDiff.fill(0);
  SumAbsNetObs.fill(0);
  SumWeightedDiff2.fill(0);
  SumSigma.fill(0);
  SumAbsObs.fill(0);
  SumWeightedObs2.fill(0);
  IterationDisplay = nullptr;
  IterationText1.clear();
  IterationText2.clear();
  TablesValid = false;
  BuiltKey = TableKey{};
  Drawing = DrawingRun{};
  RietveldStraightforward = false;
  DirtyCount = 0;
  LastCallCleared = false;
  for (int p = 1; p <= MaxPhases; ++p) Tables[p].Count = 0;
  Channels = ChannelTable{};
}
