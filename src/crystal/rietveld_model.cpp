#include "crystal/rietveld_model.h"

#include <algorithm>
#include <cmath>

#include "core/least_squares.h"
#include "core/number_text.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/spectrum.h"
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

namespace {

constexpr double RadToDeg = 57.29578;
constexpr double TofConstant = 505.556;  // channels per Angstrom of d, times channel width / (L sin theta)
constexpr double MinInvD = 1e-7;
constexpr double MinWidth = 0.001;
constexpr double LorentzCutOff = 15.0;
constexpr double MagneticAmplitude = 0.539;
constexpr double TwoPiValue = 6.283185307179586;

// What a reflection's place and width need, worked out once per pass (or when the
// values they come from change): the channel loop then reads only the reflections
// whose reach covers the channel, found by bisection in a list sorted by position.
struct ReflectionTerm {
  double Pos = 0;       // channel of the peak
  double R = 0;         // 1/d from the refined metric
  double InvD2 = 0;     // 1/d^2 from the phase's metric terms
  double CosTheta = 1;  // cos of the reflection's Bragg angle (angular data)
  double WFixed = 0;    // width of WidthMode 2
  double AnisoW = 0;    // width added by anisotropy
  double AnisoA = 1;    // intensity factor of anisotropy
  double Aniso[12] = {};  // Q1..Q6, M1..M3, I1..I3
  int J = 0;
};

struct PhaseTable {
  int Count = 0;
  double MaxReach = 0;
  std::array<double, MaxHklEntries + 1> SortedPos{};
  std::array<ReflectionTerm, MaxHklEntries + 1> Terms{};
};

std::array<PhaseTable, MaxPhases + 1> Tables;

// Everything the tables are built from; a call whose key differs rebuilds them.
constexpr int KeyGlobal = 16;
constexpr int KeyPerPhase = 40;
using TableKey = std::array<double, KeyGlobal + KeyPerPhase * MaxPhases>;
TableKey BuiltKey{};
bool TablesValid = false;

// Match records set at the last point, cleared at the next one instead of the
// thousands of amplitude records.
std::array<int, MaxPar + 1> DirtyRecords{};
int DirtyCount = 0;
bool LastCallCleared = false;

int NearestChannel(double x) {
  if (!(x >= 0.5 && x < MaxChannels + 0.5)) return 0;
  return static_cast<int>(std::lround(x));
}

double CutOff(const TPeakModel& m) { return m.Kind == pkLorentz ? LorentzCutOff : m.HalfRange; }

struct ChannelTerms {
  double T = 0;       // normalised channel, -1..1 over the interval
  double V = 0;       // ln u
  double Tw = 0;      // width slope abscissa (tan of the Bragg angle for angular data)
  double Xw = 0;      // width square abscissa
  double Lp = 0;      // angular: sin(2 th) sin(th)
};

ChannelTerms ChannelTermsAt(const TSpectrum& s, double x, int dataChannel) {
  ChannelTerms c;
  const int c1 = IntervalFirst, c2 = IntervalLast;
  c.T = c2 != c1 ? (2 * x - c1 - c2) / (c2 - c1) : 0.0;
  c.V = c2 - c1 + 1 != 0 ? (x - c1 + 1) / (c2 - c1 + 1) : 0.0;
  c.Tw = c.T;
  c.Xw = WidthMode == 1 ? 0.25 * (c.T + 1) * (c.T + 1) : c.T;
  if (s.Kind == 0) {
    c.Xw = 0;
  } else {
    const double th = (dataChannel >= 0 && dataChannel <= MaxChannels ? s.X[dataChannel] : 0.0) / 2 / RadToDeg;
    const double ct = std::cos(th);
    c.Tw = ct > 0 ? std::tan(th) : ct;
    c.Xw = c.Tw;
    c.Lp = std::sin(2 * th) * std::sin(th);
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

int PhasesInUse() { return std::clamp(NPhases, 0, MaxPhases); }

void MakeKey(const TParameter& fit, int spectrumIndex, const TSpectrum& s, TableKey& key) {
  key.fill(0.0);
  const PARREC* v = fit.Params.data();
  double* k = key.data();
  k[0] = spectrumIndex;
  k[1] = IntervalFirst;
  k[2] = IntervalLast;
  k[3] = s.Kind;
  k[4] = s.ChannelWidth;
  k[5] = s.BraggAngle;
  k[6] = s.ChannelsPerX;
  k[7] = s.ChannelOffset;
  k[8] = WidthMode;
  k[9] = AnisotropyOn;
  k[10] = MainMode;
  k[11] = NPhases;
  k[12] = fit.NPar;
  for (int r = 1; r <= 3 && r <= fit.NPar; ++r) k[12 + r] = v[r].Value;
  for (int p = 1; p <= PhasesInUse(); ++p) {
    double* q = k + KeyGlobal + KeyPerPhase * (p - 1);
    const LATTICE& ph = Phases[p];
    const int o = PhaseParamOffset(p);
    for (int r = 2; r <= 10; ++r) q[r - 2] = o + r <= fit.NPar ? v[o + r].Value : 0.0;
    for (int i = 1; i <= 6; ++i) q[8 + i] = ph.MetricTerms[i];
    q[15] = ph.AnisoNorm;
    q[16] = ph.HklCount;
    q[17] = PeakModels[p] ? CutOff(*PeakModels[p]) : -1.0;
    if (const PARREC* a = AnisoRecords(fit, p))
      for (int i = 0; i < AnisoParamsPerPhase; ++i) q[18 + i] = a[i].Value;
  }
}

// Largest width of the phase's base width over the interval's channels.
double LargestBaseWidth(const TSpectrum& s, double w0, double w1, double w2) {
  double best = MinWidth;
  const int c1 = std::clamp(IntervalFirst, 0, MaxChannels), c2 = std::clamp(IntervalLast, 0, MaxChannels);
  if (s.Kind == 0) {
    best = std::max({best, w0 + w1, w0 - w1});
  } else {
    for (int ch = c1; ch <= c2; ++ch) {
      const ChannelTerms c = ChannelTermsAt(s, ch, ch);
      best = std::max(best, c.Xw * c.Xw * w2 + w1 * c.Tw + w0);
    }
  }
  return best;
}

void AnisotropyTerms(int p, const HKLREC& r, double invD2, ReflectionTerm& t, bool angular) {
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
  std::copy(s, s + 12, t.Aniso);
}

void BuildTables(const TParameter& fit, const TSpectrum& s) {
  const PARREC* v = fit.Params.data();
  const bool angular = s.Kind != 0;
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
    const PARREC* aniso = AnisoRecords(fit, p);
    const double w0 = v[o + 8].Value, w1 = v[o + 9].Value, w2 = angular ? v[o + 10].Value : 0.0;
    const double baseMax = LargestBaseWidth(s, w0, w1, w2);
    const double R = CutOff(*PeakModels[p]);
    double maxReach = 0;
    for (int j = 1; j <= n; ++j) {
      ReflectionTerm& t = tab.Terms[j];
      t = ReflectionTerm{};
      t.J = j;
      double q;
      CalcInvD2WithCellDerivatives(o, p, j, t.InvD2, q);
      t.R = std::max(MinInvD, std::sqrt(std::fabs(q)));
      if (angular) {
        const double a = std::clamp(P * t.R / 2, -1.0, 1.0);
        t.Pos = s.ChannelsPerX * (2 * std::asin(a) * RadToDeg - zero) + s.ChannelOffset;
        const double c = std::min(0.9999, P * t.R / 2);
        t.CosTheta = std::sqrt(1 - c * c);
      } else {
        t.Pos = P / t.R - zero;
      }
      t.WFixed = std::sqrt(std::max(MinWidth, w1 / t.InvD2 + w0));
      double wMax = WidthMode == 2 ? t.WFixed : baseMax;
      if (aniso) {
        AnisotropyTerms(p, Hkls[j][p], t.InvD2, t, angular);
        t.AnisoA = 1 + aniso[0].Value * t.Aniso[9] + aniso[1].Value * t.Aniso[10] + aniso[2].Value * t.Aniso[11];
        for (int i = 0; i < 9; ++i) t.AnisoW += aniso[3 + i].Value * t.Aniso[i];
        wMax = std::max(MinWidth, wMax + t.AnisoW);
      }
      maxReach = std::max(maxReach, R * wMax);
    }
    std::sort(tab.Terms.begin() + 1, tab.Terms.begin() + 1 + n,
              [](const ReflectionTerm& a, const ReflectionTerm& b) { return a.Pos < b.Pos; });
    for (int i = 1; i <= n; ++i) tab.SortedPos[i] = tab.Terms[i].Pos;
    tab.Count = n;
    tab.MaxReach = maxReach;
  }
}

// The derivative of the squared orientation factor by the three moment-direction
// records (the factor's own routine gives the terms of another form).
void OrientationSquareDerivatives(int p, int h, int k, int l, double d[3]) {
  d[0] = d[1] = d[2] = 0;
  const LATTICE& ph = Phases[p];
  const PARREC* r = FitRecordsAt(ParamBlockOffset(MagneticParamBlock) + 3 * (p - 1) + 1, 3);
  if (!r) return;
  const auto& m = ph.MetricTerms;
  const double mhk = 0.5 * m[4], mhl = 0.5 * m[5], mkl = 0.5 * m[6];
  auto times = [&](const double in[3], double out[3]) {
    out[0] = m[1] * in[0] + mhk * in[1] + mhl * in[2];
    out[1] = mhk * in[0] + m[2] * in[1] + mkl * in[2];
    out[2] = mhl * in[0] + mkl * in[1] + m[3] * in[2];
  };
  const double e[3] = {r[0].Value, r[1].Value, r[2].Value};
  double me[3];
  times(e, me);
  const double e2 = std::max(1e-14, std::fabs(e[0] * me[0] + e[1] * me[1] + e[2] * me[2]));
  const double eLen = std::sqrt(e2);
  const int n = std::clamp(ph.OperationCount, 0, MaxSymmetryOperations);
  for (int op = 1; op <= n; ++op) {
    const double q[3] = {
        std::round(h * ph.Rotation[1][1][op] + k * ph.Rotation[2][1][op] + l * ph.Rotation[3][1][op]),
        std::round(h * ph.Rotation[1][2][op] + k * ph.Rotation[2][2][op] + l * ph.Rotation[3][2][op]),
        std::round(h * ph.Rotation[1][3][op] + k * ph.Rotation[2][3][op] + l * ph.Rotation[3][3][op])};
    double mq[3];
    times(q, mq);
    const double qLen = std::max(1.0E-7, std::sqrt(std::fabs(q[0] * mq[0] + q[1] * mq[1] + q[2] * mq[2])));
    const double c = (q[0] * me[0] + q[1] * me[1] + q[2] * me[2]) / (qLen * eLen);
    if (1 - c * c <= 0) continue;
    for (int i = 0; i < 3; ++i) {
      const double dc = mq[i] / (qLen * eLen) - c * me[i] / e2;
      d[i] += -2 * c * dc / n;
    }
  }
}

void AddDeriv(PARREC* rec, int nPar, int k, double value) {
  if (k >= 1 && k <= nPar) rec[k].Deriv += value;
}

// Every derivative to 0. In the powder match most records are the amplitudes of
// reflections far from the channel: those set at the last point are cleared by list.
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

}  // namespace

void CalcInvD2WithCellDerivatives(int o, int p, int j, double& invD2Phase, double& invD2Params) {
  invD2Phase = MinInvD;
  invD2Params = 0;
  if (p < 1 || p > MaxPhases || j < 1 || j > MaxHklEntries) return;
  const HKLREC& r = Hkls[j][p];
  const double h = r.H, k = r.K, l = r.L;
  const auto& m = Phases[p].MetricTerms;
  // MetricTerms hold A, B, C, then the hk, hl, kl terms.
  const double phaseValue = h * h * m[1] + h * k * m[4] + h * l * m[5] + k * k * m[2] + k * l * m[6] + l * l * m[3];
  if (const PARREC* v = FitRecordsAt(o + 2, 6))
    invD2Params = h * h * v[0].Value + k * k * v[1].Value + l * l * v[2].Value + k * l * v[3].Value +
                  h * l * v[4].Value + h * k * v[5].Value;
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
  E = 1 / std::max(MinWidth, std::sqrt(std::fabs(2 * y * X + 1)));
  dE = -E * E * E * y;
}

void StructureFactorDerivatives(int p, int j, int o, double fMag, double /*workRoot*/, double fSin, double fCos,
                                double intensityFactor) {
  if (!FitObj || p < 1 || p > MaxPhases || j < 1 || j > MaxHklEntries) return;
  TParameter& fit = *FitObj;
  PARREC* rec = fit.Params.data();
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
  const double scale = intensityFactor * fMag * fMag;

  OperationTerms terms;
  CalcOperationTerms(ph, r.H, r.K, r.L, true, terms);
  const auto& hr = terms.hr;
  const auto& hT = terms.hT;
  const auto& aq = terms.aq;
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
    for (int op = 0; op < nOps; ++op) {
      const double phi = TwoPiValue * (hr[op][0] * v[1] + hr[op][1] * v[2] + hr[op][2] * v[3] + hT[op]);
      const double* q = aq[op];
      const double wt = atom.Isotropic ? w * isoFactor
                                       : w * std::exp(-(v[4] * q[0] + v[7] * q[1] + v[9] * q[2] + v[5] * q[3] +
                                                        v[6] * q[4] + v[8] * q[5]));
      const double c = wt * std::cos(phi), s = wt * std::sin(phi);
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
    rec[first].Deriv += scale * dF2(c0, s0);
    for (int u = 0; u < 3; ++u) rec[first + 1 + u].Deriv += scale * dF2(occ * cx[u], occ * sx[u]);
    if (atom.Isotropic) {
      rec[first + 4].Deriv += scale * dF2(-s2 * occ * c0, -s2 * occ * s0);
    } else {
      // Records T11, T12, T13, T22, T23, T33 against the exponent terms 11, 22, 33, 12, 13, 23.
      static constexpr int termOf[6] = {0, 3, 4, 1, 5, 2};
      for (int t = 0; t < 6; ++t)
        rec[first + 4 + t].Deriv += scale * dF2(occ * ct[termOf[t]], occ * st[termOf[t]]);
    }
  }
  if (magnetic && PhaseMagnetic[p] == 1) {
    const int m = ParamBlockOffset(MagneticParamBlock) + 3 * (p - 1);
    double d[3];
    OrientationSquareDerivatives(p, r.H, r.K, r.L, d);
    const double f2 = fCos * fCos + fSin * fSin;
    for (int i = 0; i < 3; ++i) AddDeriv(rec, nPar, m + 1 + i, intensityFactor * f2 * d[i]);
  }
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
  const bool passStart = Phase != 4 && N <= std::max(1, fit.Control.Skip);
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
  const bool sumsWanted = Phase == 3 && spectrumIndex >= 1;
  if (sumsWanted && passStart) {
    SumAbsDiff[spectrumIndex] = SumAbsNetObs[spectrumIndex] = SumWeightedDiff2[spectrumIndex] = 0;
    SumSigma[spectrumIndex] = SumAbsObs[spectrumIndex] = SumWeightedObs2[spectrumIndex] = 0;
  }

  // 2. Derivatives.
  const bool fullClear = Phase == 4 || passStart || !LastCallCleared || fit.Control.NumericDerivs == 1 ||
                         fit.Control.CheckDerivatives;
  ClearDerivatives(fit, fullClear);
  LastCallCleared = true;
  if (nPar < 10) return;

  // 3. Channel terms.
  const ChannelTerms c = ChannelTermsAt(spec, x, dataChannel);
  const double K = std::exp(rec[10].Value * c.V);
  const double L = rec[1].Value;
  const double theta = spec.BraggAngle + rec[2].Value;
  const bool angular = spec.Kind != 0;
  const double sinTheta = std::sin(theta / RadToDeg), cosTheta = std::cos(theta / RadToDeg);
  const double tofFactor = spec.ChannelWidth != 0 ? TofConstant / spec.ChannelWidth : 0.0;
  const double P = angular ? L : tofFactor * L * sinTheta;

  // 4. m2 term.
  int m2 = 0;
  double a = 0;
  if (M2Mode) {
    m2 = ParamBlockOffset(M2ParamBlock);
    if (m2 + 2 <= nPar)
      a = rec[m2 + 1].Value + rec[m2 + 2].Value * c.Tw;
    else
      m2 = -1;
  }

  // 5. Background.
  double B = 0;
  CalcBackground(0, B, c.T, x);

  // Structure factors at the start of each pass, then the tables when what they are
  // built from has changed.
  if (passStart && !match) {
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
  TableKey key;
  MakeKey(fit, spectrumIndex, spec, key);
  if (passStart || !TablesValid || key != BuiltKey) {
    BuildTables(fit, spec);
    BuiltKey = key;
    TablesValid = true;
  }

  // 6. Phases.
  double total = 0;
  const bool inside = x >= IntervalFirst && x <= IntervalLast;
  for (int p = 1; p <= PhasesInUse(); ++p) {
    ModelParts[1 + p] = 0;
    const int o = PhaseParamOffset(p);
    const PhaseTable& tab = Tables[p];
    if (o + 10 > nPar || !PeakModels[p] || tab.Count == 0) continue;
    const TPeakModel& model = *PeakModels[p];
    const double R = CutOff(model);
    const double S = rec[o + 1].Value * K;
    const double w0 = rec[o + 8].Value, w1 = rec[o + 9].Value, w2 = angular ? rec[o + 10].Value : 0.0;
    const double baseWidth = std::max(MinWidth, c.Xw * c.Xw * w2 + w1 * c.Tw + w0);
    const bool extinction = !angular && !match && rec[o + 10].Lower != rec[o + 10].Upper;
    const double X = rec[o + 10].Value;
    const int anisoBase = ParamBlockOffset(AnisotropyParamBlock) + AnisoParamsPerPhase * (p - 1);
    const bool aniso = AnisoRecords(fit, p) != nullptr;
    const double* first = tab.SortedPos.data() + 1;
    const double* last = first + tab.Count;
    int lo = 1, hi = tab.Count;
    if (inside) {
      lo = static_cast<int>(std::lower_bound(first, last, x - tab.MaxReach) - first) + 1;
      hi = static_cast<int>(std::upper_bound(first, last, x + tab.MaxReach) - first);
    }
    double sum = 0;
    for (int i = lo; i <= hi; ++i) {
      const ReflectionTerm& t = tab.Terms[i];
      double W = WidthMode == 2 ? t.WFixed : baseWidth;
      if (aniso) W = std::max(MinWidth, W + t.AnisoW);
      const double z = (x - t.Pos) / W;
      if (!(std::fabs(z) < R)) continue;
      const int j = t.J;
      const HKLREC& r = Hkls[j][p];
      CurrentInvD2 = t.InvD2;
      double m, m1, mm;
      model.Evaluate(z, m, m1, mm);
      const double e = m2 > 0 ? a * mm : 0.0;
      double G = angular ? (c.Lp > 1e-6 ? 1 / c.Lp : c.Lp) : 1 / (t.InvD2 * t.InvD2);
      G = std::fabs(G) * std::sqrt(std::fabs(r.WorkValue));
      const double mult = r.Multiplicity;
      const double A = t.AnisoA;
      const double T = S * mult * G * A * (m + e);
      double Fsq;
      if (!match) {
        const double fsq0 = (r.FCos * r.FCos + r.FSin * r.FSin) * r.FMag * r.FMag;
        double E = 1, dE = 0;
        if (extinction) {
          CalcExtinction(j, p, E, dE, theta, X);
          rec[o + 10].Deriv += T * fsq0 * dE;
        }
        // Extinction depends on F^2 too: d(E F^2) = (E + X dE) dF^2.
        StructureFactorDerivatives(p, j, o, r.FMag, std::sqrt(std::fabs(r.WorkValue)), r.FSin, r.FCos,
                                   T * (E + (extinction ? X * dE : 0.0)));
        Fsq = E * fsq0;
      } else {
        Fsq = o + 10 + j <= nPar ? rec[o + 10 + j].Value : 0.0;
      }
      const double Dp = S * mult * G * Fsq * A * m1 / W;
      const double Dq = angular ? -Dp * 0.5 * RadToDeg * spec.ChannelsPerX * P / (t.R * t.CosTheta)
                                : Dp * P * 0.5 / (t.R * t.R * t.R);
      const double h = r.H, k = r.K, l = r.L;
      rec[o + 2].Deriv += h * h * Dq;
      rec[o + 3].Deriv += k * k * Dq;
      rec[o + 4].Deriv += l * l * Dq;
      rec[o + 5].Deriv += k * l * Dq;
      rec[o + 6].Deriv += h * l * Dq;
      rec[o + 7].Deriv += h * k * Dq;
      if (WidthMode != 2) {
        rec[o + 8].Deriv -= Dp * z;
        rec[o + 9].Deriv -= Dp * z * c.Tw;
        if (angular) rec[o + 10].Deriv -= c.Xw * c.Xw * Dp * z;
      } else {
        const double g = -Dp * z * 0.5 / W;
        rec[o + 9].Deriv += g / t.InvD2;
        rec[o + 8].Deriv += g;
      }
      if (aniso) {
        for (int q = 0; q < 9; ++q) rec[anisoBase + 4 + q].Deriv -= Dp * z * t.Aniso[q];
        for (int q = 0; q < 3; ++q) rec[anisoBase + 1 + q].Deriv += S * Fsq * mult * G * t.Aniso[9 + q] * (m + e);
      }
      if (angular) {
        rec[3].Deriv += Dp * spec.ChannelsPerX;
        rec[1].Deriv -= Dp * t.R * RadToDeg * spec.ChannelsPerX / t.CosTheta;
      } else {
        rec[1].Deriv -= Dp * (tofFactor / t.R) * sinTheta;
        rec[3].Deriv += Dp;
        rec[2].Deriv -= cosTheta * Dp * (tofFactor / t.R) * L / RadToDeg;
      }
      sum += mult * G * Fsq * A * (m + e);
      if (match && o + 10 + j <= nPar) {
        rec[o + 10 + j].Deriv = T;
        DirtyRecords[DirtyCount++] = o + 10 + j;
      }
      if (m2 > 0) {
        const double T2 = S * Fsq * mult * G * A * mm;
        rec[m2 + 1].Deriv += T2;
        rec[m2 + 2].Deriv += c.Tw * T2;
      }
    }
    const double part = S * sum;
    total += part;
    ModelParts[1 + p] = part;
    rec[o + 1].Deriv = sum * K;
  }
  if (match) {
    // Flight path and Bragg-angle shift are not refined in the powder match.
    rec[1].Deriv = 0;
    rec[2].Deriv = 0;
  }

  // 7. Total.
  rec[10].Deriv = c.V * total;
  YCalc = total + B;
  ModelParts[1] = YCalc;

  // 8. R-factor sums.
  if (sumsWanted) {
    const int s = spectrumIndex;
    SumAbsDiff[s] += std::fabs(YObs - YCalc);
    SumAbsNetObs[s] += std::fabs(YObs - B);
    SumWeightedDiff2[s] += (YObs - YCalc) * (YObs - YCalc) * Weight;
    if (Weight != 0) SumSigma[s] += std::sqrt(1 / Weight);
    SumAbsObs[s] += std::fabs(YObs);
    SumWeightedObs2[s] += YObs * YObs * Weight;
  }
}

void CopyMetricToPhase(int p) {
  if (p < 1 || p > MaxPhases) return;
  const int o = PhaseParamOffset(p);
  if (const PARREC* v = FitRecordsAt(o + 2, 6)) {
    // The records are named A, B, C, kl, hl, hk; the phase keeps A, B, C, hk, hl, kl.
    auto& m = Phases[p].MetricTerms;
    m[1] = v[0].Value;
    m[2] = v[1].Value;
    m[3] = v[2].Value;
    m[4] = v[5].Value;
    m[5] = v[4].Value;
    m[6] = v[3].Value;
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
  double L = Spectra[1] ? Spectra[1]->FlightPath : spec.FlightPath;
  double dtheta = 0;
  double zero = v ? v[2].Value : 0.0;
  if (MainMode == 0 && v) {
    L = v[0].Value;
    dtheta = v[1].Value;
  }
  if (spec.Kind == 0) {
    if (spec.ChannelWidth == 0) return 0.0;
    return TofConstant / spec.ChannelWidth * L * std::sin((spec.BraggAngle + dtheta) / RadToDeg) / r - zero;
  }
  // Angular marks sit where the profile places its peaks.
  if (MainMode == 0 && v) L = v[0].Value;
  const double arg = std::clamp(L * r / 2, -1.0, 1.0);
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
  DirtyCount = 0;
  LastCallCleared = false;
  for (int p = 1; p <= MaxPhases; ++p) Tables[p].Count = 0;
}
