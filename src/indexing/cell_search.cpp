#include "indexing/cell_search.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <limits>

#include "core/analysis_state.h"
#include "core/busy.h"
#include "core/cell_geometry.h"
#include "core/common.h"
#include "core/random.h"
#include "core/spectrum.h"
#include "crystal/parameter_block.h"

std::unique_ptr<TAULSM> IndexFitObj;


namespace {

// The parameter block of the indexing mode is this engine's records: the block
// reader creates the engine, the writer takes its records.
TParameter* IndexingEngine(bool create) {
  if (create) CreateIndexFitObj();
  return IndexFitObj.get();
}
[[maybe_unused]] const IndexingEngineAccess PreviousIndexingAccess = SetIndexingEngineAccess(IndexingEngine);

}  // namespace

std::array<double, MaxIndexPar + 1> BestValues{};
double ExpError = 0.001;
bool BadReflectionMeasures = false;
bool UseVolumeRestriction = false;
bool DisplayCurrentFitting = true;
int VolumeMinKind = 0;
std::array<double, MaxPhases + 1> VolumeScale{1, 1, 1, 1, 1, 1, 1};
std::array<int, MaxPhases + 1> HklIdxMin{}, HklIdxMax{};
bool CellUnchanged = true;
std::array<double, MaxPhases + 1> PhaseDevSum{}, PhaseDevMax{};
std::array<int, MaxPhases + 1> PhaseLineCount{};
int IndexingMode = 0;
std::array<double, MaxPhases + 1> PhaseDMin{}, PhaseDMax{};
HKLREC WorkHkl;

namespace {

// A line takes its reflection: d, indices, place in the phase's list.
void TakeReflection(DSPREC& line, double d, int h, int k, int l, int phase, int index) {
  line.DCalc = d;
  line.H = h;
  line.K = k;
  line.L = l;
  line.HklIndex = index;
  line.Phase = phase;
  line.Assigned = true;
}

const char* const kWrongArrayText = "Wrong parameter array";
const char* const kAllZeroText = "All errors=0.Fit stopped";
constexpr double kPi = 3.14159265358979323846;
constexpr double kTofFactor = 505.556;
// Sizes a start of several phases is tried at: about 1 % apart on an edge
// over a twentyfold range of volume.
constexpr int kCellSizes = 40;
// A try is given up when it cannot come within kGiveUpAbove times the best's
// mean deviation in the passes it has left.
constexpr double kGiveUpAbove = 2.0;

SearchProgressHandler progressHandler;

// The cell terms of one phase that do not depend on h, k, l, so that a list of
// reflections costs a few multiplications each.
struct CellMetric {
  int System = 0;
  double K = 0;  // systems 1, 2, 7: d = K / sqrt(D); 5: a
  double T1 = 0, T2 = 0, T3 = 0, T4 = 0, T5 = 0, T6 = 0;  // D = h^2 T1 + k^2 T2 + l^2 T3 + hk T4 + hl T5 + kl T6
  bool Degenerate = false;  // an edge of 0 in a system whose formula divides by it
};

CellMetric MakeMetric(const double* v, int system) {
  const double a = v[0], b = v[1], c = v[2], ca = v[3], cb = v[4], cg = v[5];
  CellMetric m;
  m.System = system;
  switch (system) {
    case 1: {
      const double vp = std::max(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg, 0.0);
      const double abc = a * b * c;
      m.K = abc * std::sqrt(vp);
      m.T1 = b * b * c * c * (1 - ca * ca);
      m.T2 = a * a * c * c * (1 - cb * cb);
      m.T3 = a * a * b * b * (1 - cg * cg);
      m.T4 = 2 * abc * c * (ca * cb - cg);
      m.T5 = 2 * abc * b * (ca * cg - cb);
      m.T6 = 2 * abc * a * (cb * cg - ca);
      break;
    }
    case 2: {
      const double vp = std::max(1 - cb * cb, 0.0);
      const double abc = a * b * c;
      m.K = abc * std::sqrt(vp);
      m.T1 = b * b * c * c;
      m.T2 = a * a * c * c * (1 - cb * cb);
      m.T3 = a * a * b * b;
      m.T5 = -2 * abc * b * cb;
      break;
    }
    case 3:
    case 4:
      m.Degenerate = a == 0 || b == 0 || c == 0;
      if (!m.Degenerate) {
        m.T1 = 1 / (a * a);
        m.T2 = 1 / (b * b);
        m.T3 = 1 / (c * c);
      }
      break;
    case 5:
      m.K = a;
      break;
    case 6:
      m.Degenerate = a == 0 || c == 0;
      if (!m.Degenerate) {
        m.T1 = 4.0 / 3.0 / (a * a);
        m.T3 = 1 / (c * c);
      }
      break;
    case 7: {
      const double vp = std::max(1 - 3 * ca * ca + 2 * ca * ca * ca, 0.0);
      m.K = a * std::sqrt(vp);
      m.T1 = 1 - ca * ca;
      m.T4 = 2 * (ca * ca - ca);
      break;
    }
    default:
      break;
  }
  return m;
}

// d of (h, k, l); `unchanged` for a system outside 1..7. A reflection whose
// denominator is not positive (0 0 0 among them) gets d = 0 in every system.
inline double DOf(const CellMetric& m, int h, int k, int l, double unchanged) {
  const double H = h, K = k, L = l;
  switch (m.System) {
    case 1:
    case 2: {
      const double D = H * H * m.T1 + K * K * m.T2 + L * L * m.T3 + H * K * m.T4 + H * L * m.T5 + K * L * m.T6;
      return D > 0 ? m.K / std::sqrt(D) : 0.0;
    }
    case 3:
    case 4:
    case 6: {
      if (m.Degenerate) return 0.0;
      const double q = m.System == 6 ? L * L * m.T3 + (H * H + H * K + K * K) * m.T1
                                     : H * H * m.T1 + K * K * m.T2 + L * L * m.T3;
      return q > 0 ? 1 / std::sqrt(q) : 0.0;
    }
    case 5: {
      const double s = H * H + K * K + L * L;
      return s > 0 ? m.K / std::sqrt(s) : 0.0;
    }
    case 7: {
      const double D = m.T1 * (H * H + K * K + L * L) + m.T4 * (H * K + K * L + H * L);
      return D > 0 ? m.K / std::sqrt(D) : 0.0;
    }
    default:
      return unchanged;
  }
}

// a, b, c, cos alpha, cos beta, cos gamma of the phase: its records in
// IndexFitObj, or its own cell when the object holds none for it.
void PhaseCell(int phase, double* v) {
  const int base = 6 * (phase - 1);
  if (IndexFitObj && phase >= 1 && base + 6 <= IndexFitObj->NPar &&
      base + 6 <= IndexFitObj->ParCapacity()) {
    for (int i = 0; i < 6; ++i) v[i] = IndexFitObj->Params[base + 1 + i].Value;
    return;
  }
  const LATTICE& p = Phases[std::clamp(phase, 0, MaxPhases)];
  v[0] = p.A;
  v[1] = p.B;
  v[2] = p.C;
  v[3] = std::cos(p.Alpha / DegPerRad);
  v[4] = std::cos(p.Beta / DegPerRad);
  v[5] = std::cos(p.Gamma / DegPerRad);
}

int PhasesInUse() { return std::clamp(NPhases, 0, MaxPhases); }
int LinesInUse() { return std::clamp(DSpacingCount, 0, MaxDSpacings); }
int HklsOf(int phase) { return std::clamp(Phases[phase].HklCount, 0, MaxHklEntries); }

// Derivatives of d by a, b, c, cos alpha, cos beta, cos gamma from the triclinic
// form 1/d^2 = N / V' (valid for every system; links fold them onto the free
// records). N and its derivatives are sums over h^2, k^2, l^2, hk, hl, kl with
// weights that depend on the cell alone: these are worked out once per cell,
// so that a reflection costs a few products and no division.
struct DerivativeTerms {
  // Row i: the weights of h^2, k^2, l^2, hk, hl, kl in d(d)/dx_i / (-d^3 / 2).
  double R[6][6] = {};
  bool degenerate = true;  // V' not positive or an edge of 0: all derivatives 0
};

DerivativeTerms MakeDerivativeTerms(const double* v) {
  DerivativeTerms t;
  const double a = v[0], b = v[1], c = v[2], ca = v[3], cb = v[4], cg = v[5];
  const double vp = 1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg;
  if (!(vp > 0) || a == 0 || b == 0 || c == 0) return t;
  t.degenerate = false;
  const double ia = 1 / a, ib = 1 / b, ic = 1 / c, iv = 1 / vp;
  const double sa = 1 - ca * ca, sb = 1 - cb * cb, sg = 1 - cg * cg;
  const double xab = ca * cb - cg, xac = ca * cg - cb, xbc = cb * cg - ca;
  const double iab = ia * ib, iac = ia * ic, ibc = ib * ic;
  // N and its derivatives by the edges and the cosines.
  const double n[6] = {sa * ia * ia, sb * ib * ib, sg * ic * ic, 2 * xab * iab, 2 * xac * iac, 2 * xbc * ibc};
  const double na[6] = {-2 * ia * n[0], 0, 0, -ia * n[3], -ia * n[4], 0};
  const double nb[6] = {0, -2 * ib * n[1], 0, -ib * n[3], 0, -ib * n[5]};
  const double nc[6] = {0, 0, -2 * ic * n[2], 0, -ic * n[4], -ic * n[5]};
  const double nca[6] = {-2 * ca * ia * ia, 0, 0, 2 * cb * iab, 2 * cg * iac, -2 * ibc};
  const double ncb[6] = {0, -2 * cb * ib * ib, 0, 2 * ca * iab, -2 * iac, 2 * cg * ibc};
  const double ncg[6] = {0, 0, -2 * cg * ic * ic, -2 * iab, 2 * ca * iac, 2 * cb * ibc};
  const double dVca = -2 * ca + 2 * cb * cg, dVcb = -2 * cb + 2 * ca * cg, dVcg = -2 * cg + 2 * ca * cb;
  // dQ/dx with Q = N / V': dN/dx / V' for an edge, (dN/dx V' - N dV'/dx) / V'^2 for a cosine.
  for (int j = 0; j < 6; ++j) {
    t.R[0][j] = na[j] * iv;
    t.R[1][j] = nb[j] * iv;
    t.R[2][j] = nc[j] * iv;
    t.R[3][j] = (nca[j] - n[j] * dVca * iv) * iv;
    t.R[4][j] = (ncb[j] - n[j] * dVcb * iv) * iv;
    t.R[5][j] = (ncg[j] - n[j] * dVcg * iv) * iv;
  }
  return t;
}

// dd/dx = -d^3/2 * dQ/dx. All 0 for a degenerate cell.
inline void CellDerivatives(const DerivativeTerms& t, int h, int k, int l, double d, double* out) {
  if (t.degenerate) {
    for (int i = 0; i < 6; ++i) out[i] = 0;
    return;
  }
  const double H = h, K = k, L = l;
  const double x[6] = {H * H, K * K, L * L, H * K, H * L, K * L};
  const double f = -0.5 * d * d * d;
  for (int i = 0; i < 6; ++i) {
    const double* r = t.R[i];
    out[i] = f * (r[0] * x[0] + r[1] * x[1] + r[2] * x[2] + r[3] * x[3] + r[4] * x[4] + r[5] * x[5]);
  }
}

// Two doubles side by side: the plain x86-64 target has 16-byte vector
// registers, and the compiler does not pair the assignment scan by itself.
typedef double Pair __attribute__((vector_size(16)));
inline Pair LoadPair(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline Pair AbsPair(Pair x) { return x < 0 ? -x : x; }
inline Pair MinPair(Pair a, Pair b) { return a < b ? a : b; }

// Reflection d-values gathered phase by phase for the assignment scan; a
// reflection already taken holds +infinity, which is never nearer than the
// starting distance.
std::array<std::array<double, MaxHklEntries + 1>, MaxPhases + 1> gatheredD;

// The assignment of every line at once: the free reflections of all phases
// binned by d, so that a line looks only at the bins near it instead of at
// every reflection. The bins span the observed d range with a margin; the
// first and the last also hold everything below and above it.
constexpr int kBins = 256;
constexpr int kBinned = MaxPhases * MaxHklEntries;
struct ReflectionBins {
  std::array<int, kBins + 1> start{};  // items of bin b: start[b] .. start[b + 1] - 1
  std::array<double, kBinned> d{};
  std::array<int, kBinned> phase{}, index{};
  std::array<unsigned char, kBinned> taken{};
  std::array<int, kBins> below{}, above{};  // nearest bins with items, or -1 and kBins
  std::array<unsigned short, kBinned> bin{};
  double low = 0, inverseWidth = 1, width = 1;
  int BinOf(double x) const {
    const double f = (x - low) * inverseWidth;
    if (!(f > 0)) return 0;  // below the range, or not a number
    return f >= kBins - 1 ? kBins - 1 : static_cast<int>(f);
  }
};
ReflectionBins bins;

// `dOf(p, j)` is the d of reflection j of phase p, +infinity when it is taken.
template <class DOfReflection>
void FillReflectionBins(ReflectionBins& bins, int phases, const int* counts, double dLow, double dHigh, DOfReflection dOf) {
  const double margin = 0.1 * (dHigh - dLow) + 0.01;
  bins.low = dLow - margin;
  bins.width = (dHigh - dLow + 2 * margin) / kBins;
  bins.inverseWidth = 1 / bins.width;
  // Most of a list falls into the end bins: their counts are kept apart, as
  // a count raised item after item in memory waits on its last raise.
  std::array<int, kBins + 1> count{};
  int total = 0, first = 0, last = 0;
  for (int p = 1; p <= phases; ++p) {
    for (int j = 1; j <= counts[p]; ++j) {
      const double d = dOf(p, j);
      if (d == std::numeric_limits<double>::infinity()) continue;
      const int b = bins.BinOf(d);
      bins.bin[static_cast<size_t>(total++)] = static_cast<unsigned short>(b);
      if (b == 0) ++first; else if (b == kBins - 1) ++last; else ++count[static_cast<size_t>(b)];
    }
  }
  count[0] += first;
  count[kBins - 1] += last;
  int at = 0;
  for (int b = 0; b < kBins; ++b) {
    bins.start[static_cast<size_t>(b)] = at;
    at += count[static_cast<size_t>(b)];
    count[static_cast<size_t>(b)] = bins.start[static_cast<size_t>(b)];
  }
  bins.start[kBins] = at;
  first = count[0];
  last = count[kBins - 1];
  // The items of a bin keep the order of phase, then reflection, as the
  // tie rule wants it.
  int k = 0;
  for (int p = 1; p <= phases; ++p) {
    for (int j = 1; j <= counts[p]; ++j) {
      const double d = dOf(p, j);
      if (d == std::numeric_limits<double>::infinity()) continue;
      const int b = bins.bin[static_cast<size_t>(k++)];
      const size_t slot = static_cast<size_t>(b == 0 ? first++ : b == kBins - 1 ? last++ : count[static_cast<size_t>(b)]++);
      bins.d[slot] = d;
      bins.phase[slot] = p;
      bins.index[slot] = j;
      bins.taken[slot] = 0;
    }
  }
  // The nearest bins that hold anything, below and above each bin.
  int filled = -1;
  for (int b = 0; b < kBins; ++b) {
    bins.below[static_cast<size_t>(b)] = filled;
    if (bins.start[static_cast<size_t>(b) + 1] > bins.start[static_cast<size_t>(b)]) filled = b;
  }
  filled = kBins;
  for (int b = kBins - 1; b >= 0; --b) {
    bins.above[static_cast<size_t>(b)] = filled;
    if (bins.start[static_cast<size_t>(b) + 1] > bins.start[static_cast<size_t>(b)]) filled = b;
  }
}

// The observed d range of the lines that take part; false when none does.
bool LineRange(double& dLow, double& dHigh) {
  dLow = 1e300;
  dHigh = 0;
  for (int i = 1; i <= LinesInUse(); ++i) {
    const double d = DSpacings[i].D;
    if (d < 0) continue;
    dLow = std::min(dLow, d);
    dHigh = std::max(dHigh, d);
  }
  return dLow <= dHigh;
}

// While a search runs, its passes work on a contiguous copy of the phases'
// reflections: the list itself holds one record of every phase side by side,
// so that reading one phase strides through all of them. The list is brought
// up to date when the search ends.
struct SearchReflections {
  bool active = false;
  std::array<int, MaxPhases + 1> count{};
  std::array<std::array<int, MaxHklEntries + 1>, MaxPhases + 1> h{}, k{}, l{};
  std::array<std::array<double, MaxHklEntries + 1>, MaxPhases + 1> d{};
  // h^2, k^2, l^2, hk, hl, kl of each reflection: d of every system is then
  // K / sqrt of their sum weighted by the cell's terms.
  std::array<std::array<std::array<double, MaxHklEntries + 1>, MaxPhases + 1>, 6> products{};
  // Per phase, the cell generation d was last computed with in full (0: none).
  std::array<std::uint64_t, MaxPhases + 1> dGeneration{};
  // The reflections the last assignment took, to be freed by the next.
  std::array<int, MaxDSpacings + 1> takenPhase{}, takenIndex{};
  int taken = 0;
};
SearchReflections searchHkls;
// Counts the searches, for what is worked out once per search.
long searchNumber = 0;

// The weights of h^2, k^2, l^2, hk, hl, kl and the factor K of d = K / sqrt(sum)
// of a system's metric; false for a system outside 1..7. A degenerate cell
// gives weights 0 and so d = 0, as DOf gives.
bool GeneralForm(const CellMetric& m, double* w, double& K) {
  for (int i = 0; i < 6; ++i) w[i] = 0;
  K = 1;
  switch (m.System) {
    case 1:
    case 2:
      K = m.K;
      w[0] = m.T1, w[1] = m.T2, w[2] = m.T3, w[3] = m.T4, w[4] = m.T5, w[5] = m.T6;
      return true;
    case 3:
    case 4:
      if (!m.Degenerate) w[0] = m.T1, w[1] = m.T2, w[2] = m.T3;
      return true;
    case 5:
      K = m.K;
      w[0] = w[1] = w[2] = 1;
      return true;
    case 6:
      if (!m.Degenerate) w[0] = w[1] = w[3] = m.T1, w[2] = m.T3;
      return true;
    case 7:
      K = m.K;
      w[0] = w[1] = w[2] = m.T1;
      w[3] = w[4] = w[5] = m.T4;
      return true;
    default:
      return false;
  }
}

// The reflections of smallest and largest d of a list, as a scan in order finds
// them: the first of the smallest below 100, else the first; the first of the
// largest above 0, else the last.
struct DEnds {
  int iMin = 1, iMax = 1;
  double dMin = 100.0, dMax = 0;
};

// Reflection j of d x, next in the scan.
inline void TakeEnds(double x, int j, DEnds& e) {
  if (x < e.dMin) {
    e.dMin = x;
    e.iMin = j;
  }
  if (x > e.dMax) {
    e.dMax = x;
    e.iMax = j;
  }
}

// Continues a scan over d[from..to] (indices of the list, 1-based).
inline void ScanEnds(const double* d, int from, int to, DEnds& e) {
  for (int j = from; j <= to; ++j) TakeEnds(d[j], j, e);
}

// d of reflections from..n into d[from..n] with the weights w and the factor K;
// with `kEnds` the ends of the list are scanned on the way (iMax starting at
// n): the scan rides on the computation, while the values are at hand.
template <bool kEnds>
void DValuesFrom(const double* const* x, const double* w, double K, int from, int n, double* d, DEnds& ends) {
  for (int j = from; j <= n; ++j) {
    const double D = x[0][j] * w[0] + x[1][j] * w[1] + x[2][j] * w[2] + x[3][j] * w[3] + x[4][j] * w[4] +
                     x[5][j] * w[5];
    const double v = D > 0 ? K / std::sqrt(D) : 0.0;
    d[j] = v;
    if constexpr (kEnds) TakeEnds(v, j, ends);
  }
}

// d of reflections 1..n into d[1..n].
using DKernel = void (*)(const double* const* x, const double* w, double K, int n, double* d, DEnds& ends);

template <bool kEnds>
void DValuesPlain(const double* const* x, const double* w, double K, int n, double* d, DEnds& ends) {
  DValuesFrom<kEnds>(x, w, K, 1, n, d, ends);
}

#if defined(__x86_64__)
// Four reflections at a time: the square root and the division are most of
// the cost of a pass over the reflections. Each lane keeps its own first
// smallest and largest; the lanes are joined by value, then by place.
template <bool kEnds>
__attribute__((target("avx2,fma"))) void DValuesAvx2(const double* const* x, const double* w, double K, int n,
                                                     double* d, DEnds& ends) {
  const __m256d w0 = _mm256_set1_pd(w[0]), w1 = _mm256_set1_pd(w[1]), w2 = _mm256_set1_pd(w[2]);
  const __m256d w3 = _mm256_set1_pd(w[3]), w4 = _mm256_set1_pd(w[4]), w5 = _mm256_set1_pd(w[5]);
  const __m256d k = _mm256_set1_pd(K), zero = _mm256_setzero_pd();
  __m256d lowD = _mm256_set1_pd(ends.dMin), highD = _mm256_set1_pd(ends.dMax);
  __m256d lowAt = _mm256_setzero_pd(), highAt = _mm256_setzero_pd();
  __m256d at = _mm256_setr_pd(1, 2, 3, 4);
  const __m256d four = _mm256_set1_pd(4);
  int j = 1;
  for (; j + 3 <= n; j += 4) {
    __m256d D = _mm256_mul_pd(_mm256_loadu_pd(x[0] + j), w0);
    D = _mm256_fmadd_pd(_mm256_loadu_pd(x[1] + j), w1, D);
    D = _mm256_fmadd_pd(_mm256_loadu_pd(x[2] + j), w2, D);
    D = _mm256_fmadd_pd(_mm256_loadu_pd(x[3] + j), w3, D);
    D = _mm256_fmadd_pd(_mm256_loadu_pd(x[4] + j), w4, D);
    D = _mm256_fmadd_pd(_mm256_loadu_pd(x[5] + j), w5, D);
    const __m256d positive = _mm256_cmp_pd(D, zero, _CMP_GT_OQ);
    // A denominator not positive is replaced by 1 before the root and its d cleared after.
    const __m256d safe = _mm256_blendv_pd(_mm256_set1_pd(1.0), D, positive);
    const __m256d v = _mm256_and_pd(_mm256_div_pd(k, _mm256_sqrt_pd(safe)), positive);
    _mm256_storeu_pd(d + j, v);
    if constexpr (kEnds) {
      const __m256d lower = _mm256_cmp_pd(v, lowD, _CMP_LT_OQ), higher = _mm256_cmp_pd(v, highD, _CMP_GT_OQ);
      lowD = _mm256_blendv_pd(lowD, v, lower);
      lowAt = _mm256_blendv_pd(lowAt, at, lower);
      highD = _mm256_blendv_pd(highD, v, higher);
      highAt = _mm256_blendv_pd(highAt, at, higher);
      at = _mm256_add_pd(at, four);
    }
  }
  if constexpr (kEnds) {
    alignas(32) double ld[4], la[4], hd[4], ha[4];
    _mm256_store_pd(ld, lowD);
    _mm256_store_pd(la, lowAt);
    _mm256_store_pd(hd, highD);
    _mm256_store_pd(ha, highAt);
    // A lane whose place is 0 found nothing beyond the start values.
    for (int t = 0; t < 4; ++t) {
      const int i = static_cast<int>(la[t]);
      if (i > 0 && (ld[t] < ends.dMin || (ld[t] == ends.dMin && i < ends.iMin))) {
        ends.dMin = ld[t];
        ends.iMin = i;
      }
      const int h = static_cast<int>(ha[t]);
      if (h > 0 && (hd[t] > ends.dMax || (hd[t] == ends.dMax && h < ends.iMax))) {
        ends.dMax = hd[t];
        ends.iMax = h;
      }
    }
  }
  DValuesFrom<kEnds>(x, w, K, j, n, d, ends);
}
#endif

template <bool kEnds>
DKernel ChooseDKernel() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return DValuesAvx2<kEnds>;
#endif
  return DValuesPlain<kEnds>;
}
const DKernel dKernel = ChooseDKernel<false>(), dEndsKernel = ChooseDKernel<true>();

// d of reflections 1..n of phase p of the search's copy with the metric m,
// into d[1..n], and their ends; a system outside 1..7 leaves d as it is and
// only scans it.
DEnds SearchDValuesAndEnds(int p, int n, const CellMetric& m, double* d) {
  DEnds ends;
  ends.iMax = n;
  double w[6], K = 1;
  if (!GeneralForm(m, w, K)) {
    ScanEnds(d, 1, n, ends);
    return ends;
  }
  const size_t ps = static_cast<size_t>(p);
  const double* x[6];
  for (size_t i = 0; i < 6; ++i) x[i] = searchHkls.products[i][ps].data();
  dEndsKernel(x, w, K, n, d, ends);
  return ends;
}

// The same without the ends, where the caller scans them itself.
void SearchDValues(int p, int n, const CellMetric& m, double* d) {
  double w[6], K = 1;
  if (!GeneralForm(m, w, K)) return;
  const size_t ps = static_cast<size_t>(p);
  const double* x[6];
  for (size_t i = 0; i < 6; ++i) x[i] = searchHkls.products[i][ps].data();
  DEnds unused;
  dKernel(x, w, K, n, d, unused);
}

// The nearest free reflection to x: the smallest distance, then the lower
// phase, then the earlier reflection. -1 when every reflection is taken.
int NearestBinned(const ReflectionBins& bins, double x, double& best) {
  best = 1e18;
  int found = -1;
  // Without branches on the distances, which no predictor guesses; a tie is rare.
  auto look = [&](int b) {
    for (int s = bins.start[static_cast<size_t>(b)], e = bins.start[static_cast<size_t>(b) + 1]; s < e; ++s) {
      const size_t ss = static_cast<size_t>(s);
      const double diff = bins.taken[ss] ? 1e300 : std::fabs(bins.d[ss] - x);
      if (diff == best && found >= 0) [[unlikely]] {
        const size_t fs = static_cast<size_t>(found);
        if (bins.phase[ss] < bins.phase[fs] || (bins.phase[ss] == bins.phase[fs] && bins.index[ss] < bins.index[fs])) found = s;
        continue;
      }
      const bool nearer = diff < best;
      found = nearer ? s : found;
      best = nearer ? diff : best;
    }
  };
  const int home = bins.BinOf(x);
  look(home);
  // Outwards, from one bin with items to the next, while a bin can still hold
  // a reflection as near as the best.
  int down = bins.below[static_cast<size_t>(home)], up = bins.above[static_cast<size_t>(home)];
  for (;;) {
    bool any = false;
    if (down >= 0 && x - (bins.low + (down + 1) * bins.width) <= best) {
      look(down);
      down = bins.below[static_cast<size_t>(down)];
      any = true;
    }
    if (up < kBins && (bins.low + up * bins.width) - x <= best) {
      look(up);
      up = bins.above[static_cast<size_t>(up)];
      any = true;
    }
    if (!any) break;
  }
  return found;
}

// One reduction step of a cell that is not monoclinic: edge x shortened by edge y
// when x -/+ y is strictly shorter. Edges are indices 0..2 into e; the cosine of
// the angle between edges i and j is cosines[3 - i - j] (alpha between b and c, ...).
void ReduceStep(double* e, double* cosines, int x, int y, int z) {
  double& c1 = cosines[3 - x - y];  // angle between x and y
  double& c2 = cosines[3 - x - z];  // between x and z
  double& c3 = cosines[3 - y - z];  // between y and z
  const int code = 4 * (c3 < 0) + 2 * (c2 < 0) + (c1 < 0);
  // Reversing one edge replaces its two angles by their supplements.
  switch (code) {
    case 2:
    case 3:  // reverse x
      c1 = -c1;
      c2 = -c2;
      break;
    case 4:
    case 5:  // reverse y
      c1 = -c1;
      c3 = -c3;
      break;
    case 6:
    case 7:  // reverse z
      c2 = -c2;
      c3 = -c3;
      break;
    default:
      break;
  }
  const bool obtuse = c1 < 0;  // only the angle between x and y may be obtuse now
  auto skew = [](double c) { return std::fabs(std::acos(std::clamp(c, -1.0, 1.0)) - kPi / 2) >= 0.001; };
  if (!skew(c1) && !skew(c2) && !skew(c3)) return;
  // y along the first axis, x in the first plane; x - s*y with s the sign of
  // the x-y cosine is the shorter of x - y and x + y.
  const double lx = e[x], ly = e[y];
  const double s = obtuse ? -1.0 : 1.0;
  const double len2 = lx * lx + ly * ly - 2 * s * lx * ly * c1;
  if (!(len2 >= 0)) return;
  const double len = std::sqrt(len2);
  if (!(len < lx) || len == 0) return;
  const double newC1 = (lx * c1 - s * ly) / len;
  const double newC2 = (lx * c2 - s * ly * c3) / len;
  e[x] = len;
  c1 = std::clamp(newC1, -1.0, 1.0);
  c2 = std::clamp(newC2, -1.0, 1.0);
  CellUnchanged = false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Routines on the cells

void CalcHklDSpacing(int phase) {
  if (phase < 1 || phase > MaxPhases) return;
  double v[6];
  PhaseCell(phase, v);
  const CellMetric m = MakeMetric(v, Phases[phase].CrystalSystem);
  WorkHkl.D = DOf(m, WorkHkl.H, WorkHkl.K, WorkHkl.L, WorkHkl.D);
}

void RecalcHklDSpacings() {
  for (int p = 1; p <= PhasesInUse(); ++p) {
    const int n = HklsOf(p);
    double v[6];
    PhaseCell(p, v);
    const CellMetric m = MakeMetric(v, Phases[p].CrystalSystem);
    HklIdxMin[p] = 1;
    HklIdxMax[p] = n;
    double dMin = 100.0, dMax = 0;
    for (int j = 1; j <= n; ++j) {
      HKLREC& r = Hkls[j][p];
      r.D = DOf(m, r.H, r.K, r.L, r.D);
      if (r.D < dMin) {
        dMin = r.D;
        HklIdxMin[p] = j;
      }
      if (r.D > dMax) {
        dMax = r.D;
        HklIdxMax[p] = j;
      }
      r.Assigned = false;
    }
    PhaseDMin[p] = dMin;
    PhaseDMax[p] = dMax;
  }
}

void AssignPeaksToHkls(int first) {
  const int lines = LinesInUse();
  int from = 1, to = lines;
  if (first != 0) {
    if (first < 1 || first > lines) return;
    from = to = first;
  }
  if (IndexingMode == 1) {
    for (int i = from; i <= to && i <= MaxHklEntries; ++i) {
      DSPREC& line = DSpacings[i];
      const HKLREC& r = Hkls[i][1];
      TakeReflection(line, r.D, r.H, r.K, r.L, 1, i);
    }
    return;
  }
  const int phases = PhasesInUse();
  constexpr double taken = std::numeric_limits<double>::infinity();
  double dLow = 0, dHigh = 0;
  if (first == 0 && LineRange(dLow, dHigh)) {
    {
      std::array<int, MaxPhases + 1> counts{};
      for (int p = 1; p <= phases; ++p) counts[static_cast<size_t>(p)] = HklsOf(p);
      FillReflectionBins(bins, phases, counts.data(), dLow, dHigh, [](int p, int j) {
        const HKLREC& r = Hkls[j][p];
        return r.Assigned ? std::numeric_limits<double>::infinity() : r.D;
      });
      for (int i = 1; i <= lines; ++i) {
        DSPREC& line = DSpacings[i];
        if (line.D < 0) continue;
        double best = 1e18;
        const int s = NearestBinned(bins, line.D, best);
        const int bestPhase = s >= 0 ? bins.phase[static_cast<size_t>(s)] : 1;
        const int bestIndex = s >= 0 ? bins.index[static_cast<size_t>(s)] : 1;
        HKLREC& r = Hkls[bestIndex][bestPhase];
        if (s >= 0 && bestIndex != HklIdxMin[bestPhase] && bestIndex != HklIdxMax[bestPhase] &&
            !BadReflectionMeasures) {
          r.Assigned = true;
          bins.taken[static_cast<size_t>(s)] = 1;
        }
        TakeReflection(line, r.D, r.H, r.K, r.L, bestPhase, bestIndex);
      }
      return;
    }
  }
  for (int p = 1; p <= phases; ++p) {
    const int n = HklsOf(p);
    double* g = gatheredD[p].data();
    for (int j = 1; j <= n; ++j) g[j] = Hkls[j][p].Assigned ? taken : Hkls[j][p].D;
  }
  for (int i = from; i <= to; ++i) {
    DSPREC& line = DSpacings[i];
    if (line.D < 0) continue;
    const double di = line.D;
    double best = 1e18;
    int bestPhase = 1, bestIndex = 1;
    for (int p = 1; p <= phases; ++p) {
      const int n = HklsOf(p);
      const double* g = gatheredD[p].data();
      int j = 1;
      // Blocks of eight: their nearest distance is found two lanes at a time,
      // and only a block that can improve on the best is looked into, in
      // order, so that ties keep the earlier reflection.
      const Pair dd = {di, di};
      for (; j + 8 <= n + 1; j += 8) {
        const Pair m = MinPair(MinPair(AbsPair(LoadPair(g + j) - dd), AbsPair(LoadPair(g + j + 2) - dd)),
                               MinPair(AbsPair(LoadPair(g + j + 4) - dd), AbsPair(LoadPair(g + j + 6) - dd)));
        if (!(std::min(m[0], m[1]) < best)) continue;
        for (int t = j; t < j + 8; ++t) {
          const double diff = std::fabs(g[t] - di);
          if (diff < best) {
            best = diff;
            bestPhase = p;
            bestIndex = t;
          }
        }
      }
      for (; j <= n; ++j) {
        const double diff = std::fabs(g[j] - di);
        if (diff < best) {
          best = diff;
          bestPhase = p;
          bestIndex = j;
        }
      }
    }
    HKLREC& r = Hkls[bestIndex][bestPhase];
    // The reflections at both ends of a phase's range stay open to every line,
    // as do all of them when bad reflections are guarded against.
    if (best < 1e18 && bestIndex != HklIdxMin[bestPhase] && bestIndex != HklIdxMax[bestPhase] &&
        !BadReflectionMeasures) {
      r.Assigned = true;
      gatheredD[bestPhase][bestIndex] = taken;
    }
    TakeReflection(line, r.D, r.H, r.K, r.L, bestPhase, bestIndex);
  }
}

void RecalcAndAssignPeaks() {
  RecalcHklDSpacings();
  AssignPeaksToHkls(0);
}

namespace {

// The terms of a phase's current cell, made again only when the cell moved:
// the metric of d, and the weights of d's derivatives once a pass asks for them.
// `generation` counts the cells the phase has had.
struct SearchMetric {
  std::array<double, 6> v{};
  CellMetric m;
  DerivativeTerms derivatives;
  std::uint64_t generation = 0;
  bool valid = false, haveDerivatives = false;
};
std::array<SearchMetric, MaxPhases + 1> searchMetrics;

const SearchMetric& SearchMetricNow(int p) {
  SearchMetric& s = searchMetrics[static_cast<size_t>(p)];
  double v[6];
  PhaseCell(p, v);
  bool same = s.valid;
  for (int i = 0; i < 6 && same; ++i) same = v[i] == s.v[static_cast<size_t>(i)];
  if (!same) {
    for (int i = 0; i < 6; ++i) s.v[static_cast<size_t>(i)] = v[i];
    s.m = MakeMetric(v, Phases[p].CrystalSystem);
    s.valid = true;
    s.haveDerivatives = false;
    ++s.generation;
  }
  return s;
}

const CellMetric& MetricNow(int p) { return SearchMetricNow(p).m; }

const DerivativeTerms& DerivativeTermsNow(int p) {
  SearchMetric& s = searchMetrics[static_cast<size_t>(p)];
  if (!s.haveDerivatives) {
    s.derivatives = MakeDerivativeTerms(s.v.data());
    s.haveDerivatives = true;
  }
  return s.derivatives;
}

// RecalcAndAssignPeaks on the search's copy of the reflections, with the same
// results: ranges and end reflections of each phase, the lines' reflections,
// and the flags of the reflections taken.
void RecalcAndAssignInSearch() {
  SearchReflections& c = searchHkls;
  const int phases = PhasesInUse();
  for (int p = 1; p <= phases; ++p) {
    const size_t ps = static_cast<size_t>(p);
    const int n = c.count[ps];
    const SearchMetric& sm = SearchMetricNow(p);
    const DEnds e = SearchDValuesAndEnds(p, n, sm.m, c.d[ps].data());
    c.dGeneration[ps] = sm.generation;
    HklIdxMin[ps] = e.iMin;
    HklIdxMax[ps] = e.iMax;
    PhaseDMin[ps] = e.dMin;
    PhaseDMax[ps] = e.dMax;
  }
  for (int t = 0; t < c.taken; ++t) Hkls[c.takenIndex[static_cast<size_t>(t)]][c.takenPhase[static_cast<size_t>(t)]].Assigned = false;
  c.taken = 0;
  double dLow = 0, dHigh = 0;
  if (!LineRange(dLow, dHigh)) return;
  FillReflectionBins(bins, phases, c.count.data(), dLow, dHigh, [&c](int p, int j) { return c.d[static_cast<size_t>(p)][static_cast<size_t>(j)]; });
  for (int i = 1; i <= LinesInUse(); ++i) {
    DSPREC& line = DSpacings[i];
    if (line.D < 0) continue;
    double best = 1e18;
    const int s = NearestBinned(bins, line.D, best);
    const int p = s >= 0 ? bins.phase[static_cast<size_t>(s)] : 1;
    const int j = s >= 0 ? bins.index[static_cast<size_t>(s)] : 1;
    if (s >= 0 && j != HklIdxMin[static_cast<size_t>(p)] && j != HklIdxMax[static_cast<size_t>(p)] && !BadReflectionMeasures) {
      bins.taken[static_cast<size_t>(s)] = 1;
      Hkls[j][p].Assigned = true;
      c.takenPhase[static_cast<size_t>(c.taken)] = p;
      c.takenIndex[static_cast<size_t>(c.taken)] = j;
      ++c.taken;
    }
    const size_t ps = static_cast<size_t>(p), js = static_cast<size_t>(j);
    if (c.count[ps] >= j) {
      TakeReflection(line, c.d[ps][js], c.h[ps][js], c.k[ps][js], c.l[ps][js], p, j);
    } else {  // no reflection at all: the record as it stands
      const HKLREC& r = Hkls[j][p];
      TakeReflection(line, r.D, r.H, r.K, r.L, p, j);
    }
  }
}

// Takes the copy for the search's passes: every flag cleared, as a
// recalculation would; the list takes the copy's d back at the end.
void BeginSearchReflections() {
  ++searchNumber;
  SearchReflections& c = searchHkls;
  for (SearchMetric& m : searchMetrics) m.valid = false;
  c.dGeneration.fill(0);
  const int phases = PhasesInUse();
  for (int p = 1; p <= MaxPhases; ++p) c.count[static_cast<size_t>(p)] = p <= phases ? HklsOf(p) : 0;
  for (int p = 1; p <= phases; ++p) {
    const size_t ps = static_cast<size_t>(p);
    for (int j = 1; j <= c.count[ps]; ++j) {
      HKLREC& r = Hkls[j][p];
      const size_t js = static_cast<size_t>(j);
      c.h[ps][js] = r.H;
      c.k[ps][js] = r.K;
      c.l[ps][js] = r.L;
      const double h = r.H, k = r.K, l = r.L;
      c.products[0][ps][js] = h * h;
      c.products[1][ps][js] = k * k;
      c.products[2][ps][js] = l * l;
      c.products[3][ps][js] = h * k;
      c.products[4][ps][js] = h * l;
      c.products[5][ps][js] = k * l;
      c.d[ps][js] = r.D;
      r.Assigned = false;
    }
  }
  c.taken = 0;
  c.active = true;
}

// The volume of a start: with its shape kept, the cell is tried at a ladder
// of sizes between the volumes it may have, each measured by the assignment
// rule (the lines' mean distance from the reflections they take), and the
// size that explains the lines best is where the try starts. A drawn volume
// hit the true one closely enough for a try to recover in one start of eight
// or so; a cell of the right shape now starts at about the right size. Phase
// p's reflections are binned once at unit size, and a line of d looks for
// d / f among them at size f; the other phases stand as their records are.
struct ScaleScan {
  ReflectionBins own, others;
  std::array<double, MaxHklEntries + 1> d{};
  // Reflections taken while one size is measured, to be freed again.
  std::array<int, MaxDSpacings + 1> slot{};
  std::array<double, MaxDSpacings + 1> otherDistance{};
};
ScaleScan scaleScan;

// A phase whose records fix its shape (a cubic cell: one free edge) has
// nothing to search but its size, and its size is where the lines meet its
// reflections: edge a = d_line / d_reflection(a = 1). When the lines decide
// it, every start of the phase takes the size that explains them best beyond
// chance, found once per search. (On a ladder of sizes some 4 % apart it
// mostly started off its cell, and the other phases were sized against its
// drawn start.)
constexpr int kSizeCandidates = 16;
constexpr double kDecidingLines = 1.0;
constexpr double kDecidedLines = 4.0;
constexpr int kSizePairs = 1 << 15;
struct FixedShapeSize {
  long search = -1;  // the search it was found for
  std::array<double, 6> shape{};
  double vMin = 0, vMax = 0;
  double edge = 0;  // the best edge a; 0 when no line meets a reflection
};
std::array<FixedShapeSize, MaxPhases + 1> fixedShapeSizes;
struct SizePair {
  double s;       // edge a at which the line meets the reflection
  double within;  // three errors of the line, relative to its d
  int line;
};
std::array<SizePair, kSizePairs> sizePairs;
std::array<double, MaxHklEntries + 1> unitD;  // distinct d at a = 1, ascending
std::array<int, MaxDSpacings + 1> lineSeen;
// Lines a phase sized before in this search explains at its edge: a later
// phase is sized on the others (two cubic phases do not take one edge).
std::array<bool, MaxDSpacings + 1> explainedBefore;
long explainedSearch = -1;

// The unit d nearest to line d at edge s, and how far off the line it is.
double UnitMiss(double d, double s, int distinct, double& nearest) {
  const double* first = unitD.data() + 1;
  const double* last = first + distinct;
  const double* at = std::lower_bound(first, last, d / s);
  nearest = 1e300;
  if (at != last) nearest = *at;
  if (at != first && std::fabs(*(at - 1) * s - d) < std::fabs(nearest * s - d)) nearest = *(at - 1);
  return std::fabs(nearest * s - d);
}

// How well edge a = s explains the lines: each line within three errors of a
// reflection counts by its closeness (a Gaussian of its errors), less what
// chance would give at the density of distinct d the cell has (see
// ChanceDiscountedScore). `s` moves to the mean size of the lines it meets.
double FixedShapeScore(double& s, int distinct, double lo, double hi, const bool* only = nullptr) {
  const double* first = unitD.data() + 1;
  const double* last = first + distinct;
  const double shell = 1 / (lo * lo * lo) - 1 / (hi * hi * hi);
  double score = 0;
  for (int round = 0; round < 2; ++round) {
    double sum = 0, weights = 0;
    score = 0;
    const int inRange = static_cast<int>(std::lower_bound(first, last, hi / s) - std::lower_bound(first, last, lo / s));
    for (int i = 1; i <= LinesInUse(); ++i) {
      const DSPREC& line = DSpacings[i];
      if (line.D <= 0 || explainedBefore[static_cast<size_t>(i)] || (only && !only[i])) continue;
      const double error = line.Error > 0 ? line.Error : ExpError;
      double nearest = 0;
      const double miss = UnitMiss(line.D, s, distinct, nearest);
      const double d2 = line.D * line.D;
      // A Gaussian within three errors averages 0.417 over them by chance.
      if (shell > 0) score -= 0.417 * std::min(1.0, 2 * 3 * error * 3 * inRange / (d2 * d2 * shell));
      if (miss > 3 * error) continue;
      const double z = miss / error;
      score += std::exp(-0.5 * z * z);
      const double w = 1 / (error * error);
      sum += w * line.D / nearest;
      weights += w;
    }
    if (round == 0 && weights > 0 && !only) s = sum / weights;
  }
  return score;
}

// The best edge of phase p's shape for volumes between vMin and vMax.
double BestFixedShapeEdge(int p, const double* shape, double vMin, double vMax) {
  FixedShapeSize& f = fixedShapeSizes[static_cast<size_t>(p)];
  const double a = shape[0];
  const std::array<double, 6> unit{1, shape[1] / a, shape[2] / a, shape[3], shape[4], shape[5]};
  if (f.search == searchNumber && f.shape == unit && f.vMin == vMin && f.vMax == vMax) return f.edge;
  f.search = searchNumber;
  f.shape = unit;
  f.vMin = vMin;
  f.vMax = vMax;
  f.edge = 0;
  if (explainedSearch != searchNumber) {
    explainedSearch = searchNumber;
    explainedBefore.fill(false);
  }
  const double unitVolume = CellVolumeFromCosines(unit[3], unit[4], unit[5], 1, unit[1], unit[2]);
  double dLow = 0, dHigh = 0;
  if (!(unitVolume > 0) || !LineRange(dLow, dHigh)) return f.edge;
  const double sLow = std::cbrt(vMin / unitVolume), sHigh = std::cbrt(vMax / unitVolume);
  const int n = searchHkls.count[static_cast<size_t>(p)];
  SearchDValues(p, n, MakeMetric(unit.data(), Phases[p].CrystalSystem), unitD.data());
  // One reflection of each d: the others give the same sizes.
  std::sort(unitD.begin() + 1, unitD.begin() + 1 + n);
  int distinct = 0;
  for (int j = 1; j <= n; ++j) {
    const double d = unitD[static_cast<size_t>(j)];
    if (d > 0 && (distinct == 0 || d > unitD[static_cast<size_t>(distinct)] * (1 + 1e-9))) unitD[static_cast<size_t>(++distinct)] = d;
  }
  int pairs = 0;
  for (int i = 1; i <= LinesInUse(); ++i) {
    const DSPREC& line = DSpacings[i];
    if (line.D <= 0 || explainedBefore[static_cast<size_t>(i)]) continue;
    const double within = 3 * (line.Error > 0 ? line.Error : ExpError) / line.D;
    for (int j = 1; j <= distinct && pairs < kSizePairs; ++j) {
      const double s = line.D / unitD[static_cast<size_t>(j)];
      if (s >= sLow && s <= sHigh) sizePairs[static_cast<size_t>(pairs++)] = {s, within, i};
    }
  }
  std::sort(sizePairs.begin(), sizePairs.begin() + pairs, [](const SizePair& x, const SizePair& y) { return x.s < y.s; });
  double widest = 0;
  for (int k = 0; k < pairs; ++k) widest = std::max(widest, sizePairs[static_cast<size_t>(k)].within);
  // The sizes at which most lines meet a reflection within three errors, at
  // least 1 % apart, are scored.
  std::array<double, kSizeCandidates> candidate{};
  std::array<int, kSizeCandidates> votes{};
  int candidates = 0;
  lineSeen.fill(-1);
  int from = 0;
  for (int k = 0; k < pairs; ++k) {
    const double centre = sizePairs[static_cast<size_t>(k)].s;
    while (sizePairs[static_cast<size_t>(from)].s < centre * (1 - widest)) ++from;
    int lines = 0;
    for (int m = from; m < pairs && sizePairs[static_cast<size_t>(m)].s <= centre * (1 + widest); ++m) {
      const SizePair& q = sizePairs[static_cast<size_t>(m)];
      if (std::fabs(q.s - centre) > q.within * centre || lineSeen[static_cast<size_t>(q.line)] == k) continue;
      lineSeen[static_cast<size_t>(q.line)] = k;
      ++lines;
    }
    int at = -1;
    for (int c = 0; c < candidates && at < 0; ++c)
      if (std::fabs(candidate[static_cast<size_t>(c)] - centre) < 0.01 * centre) at = c;
    if (at >= 0) {
      if (votes[static_cast<size_t>(at)] >= lines) continue;
    } else if (candidates < kSizeCandidates) {
      at = candidates++;
    } else {
      at = 0;
      for (int c = 1; c < candidates; ++c)
        if (votes[static_cast<size_t>(c)] < votes[static_cast<size_t>(at)]) at = c;
      if (votes[static_cast<size_t>(at)] >= lines) continue;
    }
    votes[static_cast<size_t>(at)] = lines;
    candidate[static_cast<size_t>(at)] = centre;
  }
  const double lo = dLow * 0.99, hi = dHigh * 1.01;
  std::array<double, kSizeCandidates> score{};
  int best = -1;
  for (int c = 0; c < candidates; ++c) {
    double& s = candidate[static_cast<size_t>(c)];
    score[static_cast<size_t>(c)] = FixedShapeScore(s, distinct, lo, hi);
    if (s < sLow || s > sHigh) score[static_cast<size_t>(c)] = -1e300;
    if (best < 0 || score[static_cast<size_t>(c)] > score[static_cast<size_t>(best)]) best = c;
  }
  // The lines decide the edge when it explains kDecidedLines lines beyond
  // chance and no other size comes within a line of it on those lines (as
  // trials are told apart; a size that explains other lines may be another
  // phase's). A phase with fewer lines of its own is sized on the ladder
  // against the others instead.
  if (best < 0 || !(score[static_cast<size_t>(best)] >= kDecidedLines)) return f.edge;
  const double sBest = candidate[static_cast<size_t>(best)];
  std::array<bool, MaxDSpacings + 1> ofBest{};
  for (int i = 1; i <= LinesInUse(); ++i) {
    const DSPREC& line = DSpacings[i];
    double nearest = 0;
    ofBest[static_cast<size_t>(i)] = line.D > 0 && !explainedBefore[static_cast<size_t>(i)] &&
                                     UnitMiss(line.D, sBest, distinct, nearest) <= 3 * (line.Error > 0 ? line.Error : ExpError);
  }
  for (int c = 0; c < candidates; ++c) {
    double s = candidate[static_cast<size_t>(c)];
    if (c != best && std::fabs(s - sBest) > 0.01 * sBest &&
        FixedShapeScore(s, distinct, lo, hi, ofBest.data()) > score[static_cast<size_t>(best)] - kDecidingLines)
      return f.edge;
  }
  f.edge = sBest;
  for (int i = 1; i <= LinesInUse() && f.edge > 0; ++i) {
    const DSPREC& line = DSpacings[i];
    double nearest = 0;
    if (line.D > 0 && UnitMiss(line.D, f.edge, distinct, nearest) <= 3 * (line.Error > 0 ? line.Error : ExpError))
      explainedBefore[static_cast<size_t>(i)] = true;
  }
  return f.edge;
}

// Mean line distance at each size f of phase p's cell `shape` (edges times
// f), for `count` sizes from fLow to fHigh in equal ratios; the best f.
double BestCellSize(int p, const double* shape, double fLow, double fHigh, int count) {
  ScaleScan& s = scaleScan;
  SearchReflections& c = searchHkls;
  const int phases = PhasesInUse();
  double dLow = 0, dHigh = 0;
  if (!LineRange(dLow, dHigh) || !(fLow > 0) || !(fHigh >= fLow)) return 1.0;
  std::array<int, MaxPhases + 1> ends0{}, ends1{};  // smallest-d and largest-d reflection
  std::array<int, MaxPhases + 1> ownCount{}, otherCount{};
  for (int q = 1; q <= phases; ++q) {
    const size_t qs = static_cast<size_t>(q);
    const int n = c.count[qs];
    const CellMetric m = q == p ? MakeMetric(shape, Phases[q].CrystalSystem) : MetricNow(q);
    double* d = q == p ? s.d.data() : c.d[qs].data();
    double dMin = 100.0, dMax = 0;
    ends0[qs] = 1;
    ends1[qs] = n;
    if (q == p) std::copy(c.d[qs].begin() + 1, c.d[qs].begin() + 1 + n, d + 1);
    SearchDValues(q, n, m, d);
    for (int j = 1; j <= n; ++j) {
      const double x = d[j];
      if (x < dMin) {
        dMin = x;
        ends0[qs] = j;
      }
      if (x > dMax) {
        dMax = x;
        ends1[qs] = j;
      }
    }
    (q == p ? ownCount : otherCount)[qs] = n;
  }
  FillReflectionBins(s.own, phases, ownCount.data(), dLow / fHigh, dHigh / fLow,
                     [&s](int, int j) { return s.d[static_cast<size_t>(j)]; });
  const bool anyOther = phases > 1;
  if (anyOther)
    FillReflectionBins(s.others, phases, otherCount.data(), dLow, dHigh,
                       [&c](int q, int j) { return c.d[static_cast<size_t>(q)][static_cast<size_t>(j)]; });
  int lineCount = 0;
  for (int i = 1; i <= LinesInUse(); ++i) lineCount += DSpacings[i].D >= 0;
  double bestMean = 1e300, bestF = 1.0;
  // The ladder starts at a random place within its first rung, as a start is
  // drawn at random within its bin; from the top, where the best size mostly
  // lies, so that the sizes after it can be given up early.
  const double ratio = std::pow(fLow / fHigh, 1.0 / std::max(count, 1));
  double f = fHigh * std::pow(ratio, RandomUniform());
  // The other phases do not change with the size: each line's distance from
  // them is measured once, by the same rule among themselves.
  std::array<double, MaxDSpacings + 1>& otherDistance = s.otherDistance;
  int held = 0;
  for (int i = 1; i <= LinesInUse(); ++i) {
    double bt = 1e18;
    const double x = DSpacings[i].D;
    const int st = anyOther && x >= 0 ? NearestBinned(s.others, x, bt) : -1;
    otherDistance[static_cast<size_t>(i)] = bt;
    if (st < 0) continue;
    const int q = s.others.phase[static_cast<size_t>(st)], j = s.others.index[static_cast<size_t>(st)];
    if (j != ends0[static_cast<size_t>(q)] && j != ends1[static_cast<size_t>(q)] && !BadReflectionMeasures) {
      s.others.taken[static_cast<size_t>(st)] = 1;
    }
  }
  for (int step = 0; step < count; ++step, f *= ratio) {
    held = 0;
    int lines = 0;
    double sum = 0;
    const double bound = bestMean * lineCount;
    for (int i = 1; i <= LinesInUse(); ++i) {
      const double x = DSpacings[i].D;
      if (x < 0) continue;
      double bo = 1e18;
      const int so = NearestBinned(s.own, x / f, bo);
      bo *= f;
      const double bt = otherDistance[static_cast<size_t>(i)];
      if (so < 0 && bt >= 1e18) continue;
      ++lines;
      if (so < 0 || bt < bo) {
        sum += bt;
      } else {
        sum += bo;
        const int j = s.own.index[static_cast<size_t>(so)];
        if (j != ends0[static_cast<size_t>(p)] && j != ends1[static_cast<size_t>(p)] && !BadReflectionMeasures) {
          s.slot[static_cast<size_t>(held++)] = so;
          s.own.taken[static_cast<size_t>(so)] = 1;
        }
      }
      if (sum > bound) break;  // this size cannot beat the best any more
    }
    for (int t = 0; t < held; ++t) s.own.taken[static_cast<size_t>(s.slot[static_cast<size_t>(t)])] = 0;
    const double mean = sum / std::max(lines, 1);
    if (lines > 0 && mean < bestMean) {
      bestMean = mean;
      bestF = f;
    }
  }
  return bestF;
}

void EndSearchReflections() {
  SearchReflections& c = searchHkls;
  if (!c.active) return;
  c.active = false;
  for (int p = 1; p <= PhasesInUse(); ++p)
    for (int j = 1; j <= c.count[static_cast<size_t>(p)]; ++j) Hkls[j][p].D = c.d[static_cast<size_t>(p)][static_cast<size_t>(j)];
}

}  // namespace

void CalcPhaseDeviations() {
  PhaseDevSum.fill(0);
  PhaseDevMax.fill(0);
  PhaseLineCount.fill(0);
  for (int i = 1; i <= LinesInUse(); ++i) {
    const DSPREC& line = DSpacings[i];
    const int p = line.Phase;
    if (p < 1 || p > MaxPhases) continue;  // a line never assigned
    ++PhaseLineCount[p];
    const double g = std::fabs(line.D - line.DCalc);
    PhaseDevMax[p] = std::max(g, PhaseDevMax[p]);
    PhaseDevSum[p] += g;
  }
  for (int p = 1; p <= MaxPhases; ++p) PhaseDevSum[p] /= std::max(PhaseLineCount[p], 1);
}

void CollectPhaseDValues(int& count, int phase) {
  count = 0;
  const int lines = LinesInUse();
  if (lines < 1 || phase < 1 || phase > MaxPhases) return;
  const double dFirst = DSpacings[1].D, dLast = DSpacings[lines].D;
  const int n = HklsOf(phase);
  for (int j = 1; j <= n && count < NumBufSize; ++j) {
    const double d = Hkls[j][phase].D;
    if (dLast - 0.001 <= d && d <= dFirst + 0.01) NumBuf[++count] = d;
  }
  std::sort(NumBuf.begin() + 1, NumBuf.begin() + 1 + count);
  const double limit = 1.4 * ExpError;
  while (count > 1) {
    int at = 0;
    double smallest = 0;
    for (int i = 1; i < count; ++i) {
      const double gap = NumBuf[i + 1] - NumBuf[i];
      if (at == 0 || gap < smallest) {
        smallest = gap;
        at = i;
      }
    }
    if (smallest > limit) break;
    NumBuf[at] = 0.5 * (NumBuf[at] + NumBuf[at + 1]);
    for (int i = at + 1; i < count; ++i) NumBuf[i] = NumBuf[i + 1];
    --count;
  }
}

void ReduceCellAxes(double& A, double& B, double& C, double& CosAlpha, double& CosBeta,
                    double& CosGamma, double& Volume, int System) {
  CellUnchanged = true;
  if (System == 2) {
    const bool aLonger = A >= C;
    const double L = aLonger ? A : C, S = aLonger ? C : A;
    double beta = std::acos(std::clamp(CosBeta, -1.0, 1.0));
    if (beta > kPi / 2) beta = kPi - beta;
    const double x = L * std::cos(beta) - S, y = L * std::sin(beta);
    const double len = std::sqrt(x * x + y * y);
    if (len < L && len > 0) {
      (aLonger ? A : C) = len;
      CosBeta = x / len;
      CellUnchanged = false;
    }
  } else {
    double e[3] = {A, B, C};
    double cs[3] = {CosAlpha, CosBeta, CosGamma};
    enum { a, b, c };
    if (std::max(e[a], e[b]) <= e[c]) {
      ReduceStep(e, cs, a, b, c);
      if (e[a] <= e[b]) {
        ReduceStep(e, cs, c, a, b);
        ReduceStep(e, cs, b, c, a);
      } else {
        ReduceStep(e, cs, b, c, a);
        ReduceStep(e, cs, c, a, b);
      }
    }
    if (std::max(e[a], e[c]) <= e[b]) {
      ReduceStep(e, cs, a, c, b);
      if (e[a] <= e[c]) {
        ReduceStep(e, cs, b, a, c);
        ReduceStep(e, cs, c, b, a);
      } else {
        ReduceStep(e, cs, c, b, a);
        ReduceStep(e, cs, b, a, c);
      }
    }
    if (std::max(e[b], e[c]) <= e[a]) {
      ReduceStep(e, cs, c, b, a);
      if (e[b] <= e[c]) {
        ReduceStep(e, cs, b, a, c);
        ReduceStep(e, cs, a, c, b);
      } else {
        ReduceStep(e, cs, a, c, b);
        ReduceStep(e, cs, b, a, c);
      }
    }
    A = e[a];
    B = e[b];
    C = e[c];
    CosAlpha = cs[0];
    CosBeta = cs[1];
    CosGamma = cs[2];
  }
  Volume = CellVolumeFromCosines(CosAlpha, CosBeta, CosGamma, A, B, C);
}

// ---------------------------------------------------------------------------
// Progress window

SearchProgressHandler SetSearchProgressHandler(SearchProgressHandler handler) {
  SearchProgressHandler previous = std::move(progressHandler);
  progressHandler = std::move(handler);
  return previous;
}

SearchProgress SearchProgressLines(int Trial, int NTrials) {
  SearchProgress s;
  const TAULSM* e = IndexFitObj.get();
  const double bestF = e ? e->BestFunctional : 1e19;
  const double bestDev = e ? e->BestMeanDeviation : 1e19;
  const char* unit = PosUnits == 0 ? "Angst" : PosUnits == 3 ? "Chan." : "Degr.";
  s.Line1 = " " + std::to_string(Trial) + " tries";
  s.Line2 = " out of " + std::to_string(NTrials) + ";      Total N= " + std::to_string(TotalTries);
  std::string f, dev, err;
  FormatRealTo(12, 2, f, bestF);
  FormatRealTo(10, 5, dev, bestDev);
  FormatRealTo(12, 5, err, ExpError);
  s.Line3 = " R= " + f + "     Eps(" + unit + ")= " + dev + "     exp.error = " + err;
  return s;
}

void ShowProgress(int Trial, int NTrials) {
  if (!progressHandler) return;
  progressHandler(SearchProgressLines(Trial, NTrials));
}

// ---------------------------------------------------------------------------
// The search engine

TAULSM::TAULSM(int nPar, int nMat, int nPoints) : TParameter(nPar, nMat, nPoints) {
  NTrials = 1000;
  BestFunctional = 1e19;
  BestMeanDeviation = 1e19;
  BestMaxDeviation = 1e19;
}

int TAULSM::CellPhases() const { return std::min({PhasesInUse(), MaxIndexPhases, NPar / 6}); }

void TAULSM::Model(double& Y, double& W, double& F, int N, int phase) {
  for (int k = 1; k <= NPar; ++k) Params[k].Deriv = 0;
  Y = 0;
  W = 0;
  F = 0;
  if (N < 1 || N > LinesInUse()) return;
  if (N == 1 && IndexingMode != 1) {
    if (searchHkls.active)
      RecalcAndAssignInSearch();
    else
      RecalcAndAssignPeaks();
    if (BadReflectionMeasures) ReferenceDeviation = MedianLineDeviation();
  }
  DSPREC& line = DSpacings[N];
  const int p = line.Phase;
  const int index = IndexingMode == 1 ? N : line.HklIndex;
  Y = PosUnits == 0 ? line.D : line.X;
  // A line kept out of the assignment, or one without a reflection of a phase
  // that has cell records, has nothing to be fitted against.
  const int cellPhases = CellPhases();
  if (line.D < 0 || p < 1 || p > cellPhases || index < 1 || index > HklsOf(p)) {
    F = Y;
    return;
  }
  W = phase != 3 ? ExpError : line.Error;
  if (W != 0) W = 1 / (W * W);

  if (BadReflectionMeasures && ReferenceDeviation > 0) {
    // A line more than three median deviations off its reflection loses
    // weight as the square of the excess, so that it pulls no more than a line
    // at the limit would; the lines within the limit keep theirs. (Dividing by
    // the distance in angstrom raised the weight of every line less than 1 A
    // off.) The median is that of the pass's own assignment, in angstrom.
    const double g = std::fabs(line.D - line.DCalc);
    const double limit = 3 * ReferenceDeviation;
    if (g > limit) W *= (limit / g) * (limit / g);
  }

  const int nk = 6 * cellPhases;
  const bool kinematic = FitKinematic == 1 && nk + 3 <= NPar;
  const TSpectrum* sp = CurSpectrum >= 0 && CurSpectrum < static_cast<int>(Spectra.size())
                            ? Spectra[CurSpectrum].get()
                            : nullptr;
  const double spWavelength = sp ? sp->Wavelength : 1.54;
  const double spFlightPath = sp ? sp->FlightPath : 25.0;
  const double spDelay = sp ? sp->Delay : 0.0;
  const double spBragg = sp ? sp->BraggAngle : 75.0;
  const double lambda = kinematic ? Params[nk + 1].Value : spWavelength;
  const double flightPath = kinematic ? Params[nk + 1].Value : spFlightPath;
  const double shift = kinematic ? Params[nk + 3].Value : spDelay;
  double width = PosUnits == 3 && sp ? sp->ChannelWidth : 1.0;
  if (width == 0) width = 1.0;

  int rh, rk, rl;
  // The search's own terms of the cell describe these records only when this
  // engine is the one whose records the cells are.
  const bool searchTerms = searchHkls.active && this == IndexFitObj.get();
  if (searchHkls.active) {
    const size_t ps = static_cast<size_t>(p), is = static_cast<size_t>(index);
    rh = searchHkls.h[ps][is];
    rk = searchHkls.k[ps][is];
    rl = searchHkls.l[ps][is];
    double& rd = searchHkls.d[ps][is];
    // The d of the pass's assignment stand while the cell has not moved since.
    const SearchMetric& sm = cellsHeld_ ? searchMetrics[ps] : SearchMetricNow(p);
    if (searchHkls.dGeneration[ps] != sm.generation) rd = DOf(sm.m, rh, rk, rl, rd);
    WorkHkl.H = rh;
    WorkHkl.K = rk;
    WorkHkl.L = rl;
    WorkHkl.D = rd;
  } else {
    HKLREC& r = Hkls[index][p];
    WorkHkl = r;
    CalcHklDSpacing(p);
    r.D = WorkHkl.D;
    rh = r.H;
    rk = r.K;
    rl = r.L;
  }
  const double d = WorkHkl.D;

  double xCalc = 0;
  if (d > 1e-6) {
    const int base = 6 * (p - 1);
    double der[6];
    if (searchTerms) {
      CellDerivatives(DerivativeTermsNow(p), rh, rk, rl, d, der);
    } else {
      double v[6];
      for (int i = 0; i < 6; ++i) v[i] = Params[base + 1 + i].Value;
      CellDerivatives(MakeDerivativeTerms(v), rh, rk, rl, d, der);
    }
    line.DCalc = d;
    double f = 1.0;
    if (PosUnits == 1 || PosUnits == 2) {
      const double u = PosUnits;  // 1 theta, 2 two-theta
      const double s = std::clamp(lambda / (2 * d), -1.0, 1.0);
      const double root = std::sqrt(std::max(1 - s * s, 1e-4));
      // The zero shift is in 2theta degrees, as the spectrum's (2theta Bragg =
      // 2theta observed + shift): a theta position takes half of it.
      xCalc = u * std::asin(s) * DegPerRad - u / 2 * shift;
      f = -u * DegPerRad * s / (d * root);
      if (kinematic) {
        Params[nk + 1].Deriv = u * DegPerRad / (2 * d * root);
        Params[nk + 2].Deriv = 0;
        Params[nk + 3].Deriv = -u / 2;
      }
    } else if (PosUnits == 3) {
      // The channel is linear in d: the factor is the channel per angstrom.
      const double k = kTofFactor * flightPath * std::sin(spBragg / DegPerRad) / width;
      xCalc = k * d - shift;
      f = k;
      if (kinematic) {
        Params[nk + 1].Deriv = kTofFactor * std::sin(spBragg / DegPerRad) * d / width;
        Params[nk + 2].Deriv = 0;
        Params[nk + 3].Deriv = -1;
      }
    }
    if (PosUnits != 0) line.XCalc = xCalc;
    for (int i = 0; i < 6; ++i) Params[base + 1 + i].Deriv = der[i] * f;
  }
  F = PosUnits == 0 ? d : xCalc;

  if (DebugKeys[2]) {
    std::string text = FormatInt(N, 5);
    std::string s;
    for (double x : {Y, F, W, d}) {
      FormatRealTo(12, 5, s, x);
      text += s;
    }
    // FormatInt returns one shared buffer: one piece at a time.
    for (int x : {rh, rk, rl}) text += FormatInt(x, 4);
    text += FormatInt(p, 3);
    OutputLine(text, 0);
  }
}

void TAULSM::AfterIteration(int) {
  const double alpha = Control.Alpha;
  for (int p = 1; p <= CellPhases(); ++p) {
    const double w = alpha * VolumeMinimizers[p] * VolumeScale[p];
    double q = VolumeMinKind == 0 ? 0.0 : 1.0;
    const int base = 6 * (p - 1);
    const double abc = Params[base + 1].Value * Params[base + 2].Value * Params[base + 3].Value;
    for (int i = base + 1; i <= base + 3; ++i) {
      const double v = Params[i].Value;
      const int m = MatrixIndexOf(i);
      if (VolumeMinKind == 0) {
        if (m) SetMatrixElement(m, m, MatrixElement(m, m) + w * v);
        q += w * v * v;
      } else {
        q *= v;
        if (m && v != 0) SetMatrixElement(m, m, MatrixElement(m, m) + 0.5 * w * abc / v);
      }
    }
    // The volume term of either kind carries the phase's weight, so that a
    // minimiser of 0 leaves the functional alone.
    if (VolumeMinKind != 0) q *= w;
    ChiRegul += q;
  }
}

void TAULSM::InitTrialGrid() {
  const int n = NPar;
  constexpr long long cap = 1LL << 62;
  place_[n + 1] = 1;
  for (int k = n; k >= 1; --k) {
    TrialBin& g = TrialGrid[k];
    g.Bins = std::max(g.Bins, 1);
    const long long next = place_[k + 1];
    place_[k] = next > cap / g.Bins ? cap : next * g.Bins;
  }
  for (int k = 1; k <= n; ++k) {
    TrialBin& g = TrialGrid[k];
    g.Width = (Params[k].Upper - Params[k].Lower) / g.Bins;
    g.Place = static_cast<int>(std::min<long long>(place_[k], INT_MAX));
  }
  NTrials = static_cast<int>(std::min<long long>(place_[1], INT_MAX - 1));
}

void TAULSM::NewStartValues(int trial) {
  const int n = NPar;
  if (TriesPerBin > 0) {
    long long c = trial - 1;
    for (int k = 1; k <= n; ++k) {
      long long digit = c;
      if (k < n) {
        digit = c / place_[k + 1];
        c -= digit * place_[k + 1];
      }
      PARREC& p = Params[k];
      p.Value = p.Lower + (RandomUniform() + static_cast<double>(digit)) * TrialGrid[k].Width;
    }
    return;
  }
  if (StartMode == 0) {
    for (int k = 1; k <= n; ++k) {
      PARREC& p = Params[k];
      p.Value = p.Lower + RandomUniform() * (p.Upper - p.Lower);
    }
  } else if (StartMode == 1) {
    for (int k = 1; k <= n; ++k) {
      PARREC& p = Params[k];
      double g1, g2;
      GenerateGaussPair(g1, g2);
      const double g = g1 / 3;
      if (g >= 0)
        p.Value = std::min(p.Value + g * (p.Upper - p.Value), p.Upper);
      else
        p.Value = std::max(p.Value + g * (p.Value - p.Lower), p.Lower);
    }
  }
}

void StartCellsFromTheLines(const PARREC* cell, LineStartCells& out) {
  std::array<double, MaxDSpacings> d{}, error{};
  const int lines = LinesInUse();
  for (int i = 1; i <= lines; ++i) {
    d[static_cast<size_t>(i - 1)] = DSpacings[i].D;
    error[static_cast<size_t>(i - 1)] = DSpacings[i].Error;
  }
  double lower[6], upper[6];
  for (int i = 0; i < 6; ++i) {
    lower[i] = cell[i].Lower;
    upper[i] = cell[i].Upper;
  }
  FindLineStartCells(d.data(), error.data(), lines, ExpError, CellVolumes[1], lower, upper, out);
}

// A triclinic start drawn on the grid must land within some 5 % per edge and
// 5 degrees per angle of the cell, which the automatic bounds seldom give; a
// lone triclinic phase starts its first tries from cells built from the lines.
void TAULSM::MakeLineStarts() {
  lineStarts_.count = 0;
  if (IndexingMode == 1 || NTrials < 1 || CellPhases() != 1 || Phases[1].CrystalSystem != 1) return;
  StartCellsFromTheLines(&Params[1], lineStarts_);
}

// Start i of the lines; records beyond the cell start from the entered values.
void TAULSM::TakeLineStart(int i) {
  const auto& cell = lineStarts_.cell[static_cast<size_t>(i)];
  for (int k = 1; k <= NPar; ++k) {
    PARREC& p = Params[k];
    if (p.Lower == p.Upper) continue;
    p.Value = k <= 6 ? cell[static_cast<size_t>(k - 1)] : startValues_[k];
  }
}

void TAULSM::RefreshLinks() {
  for (int k = 1; k <= NPar; ++k) {
    PARREC& p = Params[k];
    if (p.N >= 1 && p.N < k) p.Value = p.A * Params[p.N].Value + p.B;
  }
}

// What the engine's preparation resets before each fit, for the tries after the
// first: the records' structure does not change between tries, so links, bounds
// and the matrix layout stay as the first preparation left them. The controls
// saved by the first preparation are the ones the search gives back; changes
// made on the way (a rejected step's shorter step and stronger damping) hold
// only for the rest of the search.
void TAULSM::PrepareTry() { ResetFitState(); }

// The smallest volume a cell of one phase can have and still give each of its
// lines a reflection of its own: a primitive cell of volume V has about
// (2 pi / 3) V (1/d_last^3 - 1/d_first^3) pairs of reflections between the
// observed d range, and a cell of higher symmetry fewer distinct d. With
// several phases the lines are shared; each phase is given its part. A third
// off, for lines that overlap or belong to no phase.
void TAULSM::SetVolumeFloors() {
  double dFirst = 0, dLast = 1e300;
  int lines = 0;
  for (int i = 1; i <= LinesInUse(); ++i) {
    const double d = DSpacings[i].D;
    if (!(d > 0)) continue;
    ++lines;
    dFirst = std::max(dFirst, d);
    dLast = std::min(dLast, d);
  }
  const int phases = std::max(CellPhases(), 1);
  const double shell = lines > 1 ? 1 / (dLast * dLast * dLast) - 1 / (dFirst * dFirst * dFirst) : 0;
  for (int p = 1; p <= MaxIndexPhases; ++p) {
    double floor = 0;
    if (shell > 0) floor = 2.0 / 3.0 * 3 * (static_cast<double>(lines) / phases) / (2 * kPi * shell);
    // A bound above Volume_max would leave no room: the bound the user gave holds.
    if (CellVolumes[p] > 0 && floor >= CellVolumes[p]) floor = 0.5 * CellVolumes[p];
    volumeFloor_[p] = floor;
  }
}

bool TAULSM::FitCellsIntoVolumes(bool drawVolume) {
  // With several phases (or a monoclinic one) a drawn start is sized against
  // the lines. A phase whose records fix its shape (one free record, its edge
  // a) and whose lines decide its edge takes that edge, and is sized first, so
  // that the others are sized against it.
  const int phases = CellPhases();
  const bool sizeStarts = drawVolume && searchHkls.active;
  std::array<int, MaxIndexPhases + 1> order{};
  std::array<double, MaxIndexPhases + 1> decidedEdge{};
  for (int p = 1; p <= phases; ++p) {
    const int base = 6 * (p - 1);
    const double vMax = CellVolumes[p], vMin = volumeFloor_[p];
    int free = 0;
    for (int k = base + 1; k <= base + 6; ++k) free += Params[k].Lower != Params[k].Upper && (Params[k].N < 1 || Params[k].N == k);
    const PARREC& a = Params[base + 1];
    if (sizeStarts && phases > 1 && vMax > 0 && vMin < vMax && free == 1 && Phases[p].CrystalSystem != 2 && a.Lower != a.Upper &&
        (a.N < 1 || a.N == base + 1) && a.Value > 0) {
      double v[6];
      for (int i = 0; i < 6; ++i) v[i] = Params[base + 1 + i].Value;
      decidedEdge[static_cast<size_t>(p)] = BestFixedShapeEdge(p, v, vMin, vMax);
    }
  }
  int placed = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (int p = 1; p <= phases; ++p)
      if ((decidedEdge[static_cast<size_t>(p)] > 0) == (pass == 0)) order[static_cast<size_t>(placed++)] = p;
  for (int o = 0; o < phases; ++o) {
    const int p = order[static_cast<size_t>(o)];
    const int base = 6 * (p - 1);
    double v[6];
    for (int i = 0; i < 6; ++i) v[i] = Params[base + 1 + i].Value;
    double volume = 0;
    if (Phases[p].CrystalSystem == 2)
      ReduceCellAxes(v[0], v[1], v[2], v[3], v[4], v[5], volume, 2);
    else
      volume = CellVolumeFromCosines(v[3], v[4], v[5], v[0], v[1], v[2]);
    if (!(volume > 0)) return false;
    const double vMax = CellVolumes[p], vMin = volumeFloor_[p];
    // A start outside the volumes a cell can have is given a volume drawn
    // between them, its shape kept. (Shrunk onto Volume_max, nearly every
    // start of a loose bound sat some 7 % out on each edge, farther than a try
    // recovers.) With several phases a try has to start near every phase's
    // cell at once, which drawn sizes seldom give together: there each start
    // takes, its shape kept, the size between the two volumes at which the
    // lines are explained best. So does a monoclinic start: from a drawn size
    // its four records seldom reach the cell (a triclinic start fared worse
    // from the best size than from a drawn one). The entered cell is only
    // shrunk onto the bound.
    double target = volume;
    const double edge = decidedEdge[static_cast<size_t>(p)];
    if (edge > 0)
      target = volume * std::pow(edge / v[0], 3);
    else if (sizeStarts && vMax > 0 && (phases > 1 || Phases[p].CrystalSystem == 2) && vMin < vMax)
      target = volume * std::pow(BestCellSize(p, v, std::cbrt(vMin / volume), std::cbrt(vMax / volume), kCellSizes), 3);
    else if (drawVolume && vMax > 0 && (volume > vMax || volume < vMin))
      target = vMin + RandomUniform() * (vMax - vMin);
    else if (drawVolume && vMax <= 0 && volume < vMin)
      target = vMin * (1 + RandomUniform());
    else if (vMax > 0 && volume > vMax)
      target = vMax;
    if (target != volume) {
      const double f = std::cbrt(target / volume);
      for (int i = 0; i < 3; ++i) v[i] *= f;
    }
    // Fixed records keep their value; linked ones follow their masters (before
    // the next phase is sized against this one).
    for (int i = 0; i < 6; ++i) {
      PARREC& r = Params[base + 1 + i];
      if (r.Lower != r.Upper) r.Value = v[i];
    }
    RefreshLinks();
  }
  return true;
}

bool TAULSM::WithinVolumes() const {
  if (!UseVolumeRestriction) return true;
  for (int p = 1; p <= CellPhases(); ++p) {
    const int base = 6 * (p - 1);
    const PARREC* r = &Params[base];
    const double v = CellVolumeFromCosines(r[4].Value, r[5].Value, r[6].Value, r[1].Value, r[2].Value, r[3].Value);
    if (v > CellVolumes[p]) return false;
  }
  return true;
}

namespace {
// Calculated d of the cells within the observed range, for counting distinct ones.
std::array<double, MaxPhases * MaxHklEntries> rangeScratch;
// Scores less than one line apart are not told apart: the mean decides.
constexpr double kScoreMargin = 1.0;
}  // namespace

// A cell explains the lines by chance the better the more reflections it has
// in the observed range: a cell several times too large meets every line
// within its error and undercuts the true cell's mean. The lines within three
// errors count less the coincidences expected by chance: line i is met by
// chance with probability 2 w_i rho(d_i) (w_i three errors), rho the density
// of distinct calculated d, which for a lattice grows as 1/d^4 and is scaled
// to their number in the observed range (de Wolff's idea, in d).
double TAULSM::ChanceDiscountedScore(int& reflections) const {
  reflections = 0;
  double dLow = 0, dHigh = 0;
  if (!LineRange(dLow, dHigh)) return 0;
  // A reflection fitted just outside the first or last line still meets it.
  const double lo = dLow * 0.99, hi = dHigh * 1.01;
  int n = 0;
  const bool copy = searchHkls.active;
  for (int p = 1; p <= CellPhases(); ++p) {
    const int count = copy ? searchHkls.count[static_cast<size_t>(p)] : HklsOf(p);
    for (int j = 1; j <= count; ++j) {
      const double d = copy ? searchHkls.d[static_cast<size_t>(p)][static_cast<size_t>(j)] : Hkls[j][p].D;
      if (d >= lo && d <= hi && n < static_cast<int>(rangeScratch.size())) rangeScratch[static_cast<size_t>(n++)] = d;
    }
  }
  std::sort(rangeScratch.begin(), rangeScratch.begin() + n);
  int distinct = 0;
  for (int j = 0; j < n; ++j)
    if (j == 0 || rangeScratch[static_cast<size_t>(j)] - rangeScratch[static_cast<size_t>(j - 1)] > 1e-7 * rangeScratch[static_cast<size_t>(j)]) ++distinct;
  const double shell = 1 / (lo * lo * lo) - 1 / (hi * hi * hi);
  double expected = 0;
  int within = 0;
  for (int i = 1; i <= LinesInUse(); ++i) {
    const DSPREC& line = DSpacings[i];
    if (line.D < 0) continue;
    const double w = 3 * (line.Error > 0 ? line.Error : ExpError);
    if (std::fabs(line.D - line.DCalc) <= w) ++within;
    const double d2 = line.D * line.D;
    if (shell > 0) expected += std::min(1.0, 2 * w * 3 * distinct / (d2 * d2 * shell));
  }
  reflections = distinct;
  return within - expected;
}

// The trial that explains more lines than chance would wins, the mean
// deciding between scores of one lattice. (By the mean alone a cell some
// times too large wins on coincidences.) Against bad reflections the lines
// within their errors also come first; the mean counts each line at most at
// three medians there.
bool TAULSM::BetterThanBest(double score, double scaled) const {
  if (!haveBestScore_) return MeanDeviation < BestMeanDeviation;
  if (std::fabs(score - bestScore_) >= kScoreMargin) return score > bestScore_;
  return scaled < bestScaled_;
}

bool TAULSM::BetterByMean() const {
  if (!meanBest_.have) return true;
  if (BadReflectionMeasures && meanBest_.within >= 0 && linesWithin_ != meanBest_.within) return linesWithin_ > meanBest_.within;
  return MeanDeviation < meanBest_.mean;
}

TAULSM::TrialFigures TAULSM::BestFigures() const {
  TrialFigures f;
  const int n = std::clamp(NPar, 0, ParCapacity());
  for (int k = 1; k <= n; ++k) f.values[static_cast<size_t>(k)] = BestValues[k];
  f.functional = BestFunctional;
  f.mean = BestMeanDeviation;
  f.largest = BestMaxDeviation;
  f.score = bestScore_;
  f.scaled = bestScaled_;
  f.within = bestWithin_;
  f.have = haveBestScore_;
  return f;
}

void TAULSM::SetBest(const TrialFigures& f) {
  const int n = std::clamp(NPar, 0, ParCapacity());
  for (int k = 1; k <= n; ++k) BestValues[k] = f.values[static_cast<size_t>(k)];
  BestFunctional = f.functional;
  BestMeanDeviation = f.mean;
  BestMaxDeviation = f.largest;
  bestScore_ = f.score;
  bestScaled_ = f.scaled;
  bestWithin_ = f.within;
  haveBestScore_ = f.have;
}

// A trial's best may have stopped short of its minimum (a try ends when the
// mean rises by a trifle), and so explain fewer lines within their errors than
// the cell can: before two bests are weighed, each is fitted on as the final
// trial would be, and the fit kept when its mean is no worse.
void TAULSM::PolishBest() {
  const int n = std::clamp(NPar, 0, ParCapacity());
  for (int k = 1; k <= n; ++k) Params[k].Value = BestValues[k];
  RefreshLinks();
  const TrialFigures saved = meanBest_;
  meanBest_.have = false;  // no giving up against the best itself
  PrepareTry();
  StepInUse = 0.5 * Control.Step;
  Phase = 1;
  FirstPoint = 1;
  Stop = false;
  ReferenceDeviation = 0;
  const PassEnd end = RunPasses(3 * Control.MaxIter);
  meanBest_ = saved;
  if (end == PassEnd::Limits && WithinVolumes() && MeanDeviation <= BestMeanDeviation) {
    int reflections = 0;
    const double score = ChanceDiscountedScore(reflections);
    TakeBest(score, ScaledMean(reflections));
  }
  for (int k = 1; k <= n; ++k) Params[k].Value = BestValues[k];
}

// The best by the mean, reduced to its sub-cells, against the best by the
// chance-discounted score, reduced likewise; the score decides as in a trial.
void TAULSM::ChooseBetweenBests() {
  PreferSubCells();
  if (!meanBest_.have) return;
  const int n = std::clamp(NPar, 0, ParCapacity());
  bool same = true;
  for (int k = 1; k <= n && same; ++k) same = meanBest_.values[static_cast<size_t>(k)] == BestValues[k];
  if (same) return;
  PolishBest();
  const TrialFigures byScore = BestFigures();
  SetBest(meanBest_);
  PreferSubCells();
  PolishBest();
  const bool keep = std::fabs(bestScore_ - byScore.score) >= kScoreMargin ? bestScore_ > byScore.score
                                                                           : bestScaled_ < byScore.scaled;
  if (!keep) SetBest(byScore);
  for (int k = 1; k <= n; ++k) Params[k].Value = BestValues[k];
}

void TAULSM::TakeBest(double score, double scaled) {
  bestScaled_ = scaled;
  bestWithin_ = BadReflectionMeasures ? linesWithin_ : -1;
  // The score to beat never falls: trials that each undercut the last by
  // less than a line must not lead step by step to a much worse one.
  bestScore_ = haveBestScore_ ? std::max(bestScore_, score) : score;
  haveBestScore_ = true;
  BestFunctional = FunctionalValue;
  BestMeanDeviation = MeanDeviation;
  BestMaxDeviation = MaxDeviation;
  for (int k = 1; k <= NPar; ++k) BestValues[k] = Params[k].Value;
}

// One pass over the lines into the normal equations, then damping and
// inversion. False when every line had weight 0.
// Against bad reflections the scale of a pass is its median deviation, which
// a few bad lines cannot move: the pass down-weights the lines beyond three of
// it, and the mean counts each line at most at three medians, so that one
// impurity line cannot make the true cell look worse than a wrong one that
// happens to have a reflection near it. (A mean of down-weighted deviations
// would lower its own limit pass after pass.)
void TAULSM::RobustDeviation() {
  const int n = robustCount_;
  double* v = passDev_.data();
  std::nth_element(v, v + n / 2, v + n);
  const double limit = 3 * v[n / 2];
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += std::min(v[i], limit);
  MeanDeviation = sum / n;
}

double TAULSM::MedianLineDeviation() {
  int n = 0;
  for (int i = 1; i <= LinesInUse(); ++i) {
    const DSPREC& line = DSpacings[i];
    if (line.D >= 0) medianScratch_[n++] = std::fabs(line.D - line.DCalc);
  }
  if (n == 0) return 0;
  double* v = medianScratch_.data();
  std::nth_element(v, v + n / 2, v + n);
  return v[n / 2];
}

bool TAULSM::RunSearchPass(bool finalPass) {
  robustCount_ = 0;
  linesWithin_ = 0;
  ClearSums();
  ChiRegul = 0;
  MeanDeviation = 0;
  MaxDeviation = 0;
  const int skip = finalPass ? 1 : Control.Skip;
  const int start = finalPass ? 1 : FirstPoint;
  const double goodLimit = 1 + std::sqrt(18.0 / std::max(NPoints, 1));
  const double delta = Control.Delta, beta = Control.Beta;
  double chiSum = 0, chiPlus = 0;
  int good = 0, visited = 0, lastN = start;
  // The cells stand still while the points are summed: their terms are made
  // once here, not looked up again for every line.
  if (searchHkls.active && this == IndexFitObj.get()) {
    for (int p = 1, n = CellPhases(); p <= n; ++p) SearchMetricNow(p);
    cellsHeld_ = true;
  }
  for (int N = start; N <= NPoints; N += skip) {
    lastN = N;
    ++visited;
    double Y = 0, W = 0, F = 0;
    Model(Y, W, F, N, Phase);
    if (W == 0) {
      ++SkippedPoints;
      continue;
    }
    const double diff = Y - F;
    const double ad = std::fabs(diff);
    const double r = ad * std::sqrt(W);
    MeanDeviation += ad;
    if (BadReflectionMeasures && robustCount_ < MaxDSpacings) passDev_[robustCount_++] = ad;
    if (N <= LinesInUse()) {
      // In angstrom whatever the position unit; a line without an error of its
      // own has the assumed one.
      const DSPREC& line = DSpacings[N];
      const double error = line.Error > 0 ? line.Error : ExpError;
      if (std::fabs(line.D - line.DCalc) <= 3 * error) ++linesWithin_;
    }
    MaxDeviation = std::max(MaxDeviation, ad);
    double chi = r * r;
    if (r >= delta) {
      const double q = r / delta;
      const double c = (beta + 1) / (q * q + beta);
      W *= c;
      chi *= c;
    }
    chiSum += chi;
    if (chi < goodLimit) ++good;
    if (diff > 0) chiPlus += chi;
    AccumulatePoint(diff, W);
  }
  cellsHeld_ = false;
  if (SkippedPoints == visited) {
    ShowMsg(kAllZeroText);
    Abandoned = true;
    return false;
  }
  passCount_ = visited - SkippedPoints;
  PrepareMatrix();
  Chi2PerDf = chiSum / DegreesOfFreedom;
  ChiPlus = chiPlus / std::max(chiSum, 1e-6);
  // The mean over the lines this pass used (with Skip > 1 a pass sees only some).
  MeanDeviation /= std::max(passCount_, 1);
  if (BadReflectionMeasures && robustCount_ > 0) RobustDeviation();
  GoodPart = static_cast<double>(good) / std::max(1, NPoints);
  AfterIteration(lastN);
  DampAndInvert(finalPass);
  return true;
}

TAULSM::PassEnd TAULSM::RunPasses(int iterationLimit) {
  haveAcceptedPass_ = false;
  for (;;) {
    ConvergedOk = 1;
    if (!RunSearchPass(false)) return PassEnd::Abandoned;
    if (MatrixInverted == 0) {
      ConvergedOk = 0;
      InvertedOk = 0;
      return PassEnd::Try;
    }
    if (FullMatrix && !CheckInverse()) {
      ConvergedOk = 0;
      return PassEnd::Try;
    }
    // PrintPeriod is the per-trial protocol switch here, not the engine's
    // per-iteration listing.
    const int printPeriod = Control.PrintPeriod;
    Control.PrintPeriod = 0;
    ComputeCorrections();
    Control.PrintPeriod = printPeriod;
    StoreDiagonal();
    FunctionalValue = Control.Alpha * ChiRegul + Chi2PerDf;
    const double criterion = Control.Functional == 0   ? MaxDeviation
                             : Control.Functional == 1 ? MeanDeviation
                                                       : FunctionalValue;
    if (Control.ConvergenceMode == 1 && criterion > PreviousFunctional) {
      ContinueFit = 0;
      if (!haveAcceptedPass_) return PassEnd::Try;
      // Measured lines never fit exactly: near its optimum the least-squares
      // step may raise the criterion by a trifle. The try has converged; its
      // result is the pass before, with that pass's figures.
      RestoreAcceptedValues();
      MeanDeviation = acceptedMean_;
      MaxDeviation = acceptedMax_;
      linesWithin_ = acceptedWithin_;
      FunctionalValue = acceptedFunctional_;
      return PassEnd::Limits;
    }
    if (Control.ConvergenceMode == 2 && criterion > PreviousFunctional) {
      Control.Step /= 2;
      Control.Damp = std::min(2 * Control.Damp, 100.0);
      Control.Skip = 1;
      return PassEnd::Try;
    }
    // A try that would still be well above the best's mean after the passes
    // left, even if each of them cut its mean by the square of what the last
    // pass did, ends in a minimum of its own and is given up. Most tries end
    // so (a try that has settled soonest), and their passes were most of a
    // search's time.
    // Measured against the best by the mean, which a score-best may exceed.
    const bool haveMeanBest = meanBest_.have && meanBest_.mean < 1e19;
    const double giveUpAbove =
        haveAcceptedPass_ && haveMeanBest
            ? kGiveUpAbove * meanBest_.mean
            : 0;
    if (haveAcceptedPass_ && haveMeanBest && MeanDeviation > giveUpAbove &&
        (!BadReflectionMeasures || linesWithin_ <= meanBest_.within)) {
      const double rate = std::min(1.0, MeanDeviation / acceptedMean_);
      double reach = MeanDeviation;
      for (int left = iterationLimit - Iterations - 1; left > 0 && reach > giveUpAbove; --left) reach *= rate * rate;
      if (reach > giveUpAbove) return PassEnd::Try;
    }
    PreviousFunctional = criterion;
    acceptedMean_ = MeanDeviation;
    acceptedMax_ = MaxDeviation;
    acceptedWithin_ = linesWithin_;
    acceptedFunctional_ = FunctionalValue;
    haveAcceptedPass_ = true;
    ApplyStep();
    ++FirstPoint;
    if (FirstPoint > Control.Skip) FirstPoint = 1;
    ++Iterations;
    if (ContinueFit != 1 || InvertedOk == 0) return PassEnd::Try;
    if (Stop) return PassEnd::Search;
    if (!(Iterations < iterationLimit &&
          (EpsAchieved > Control.EpsReq || FunctionalValue > Control.ChiLimit)))
      return PassEnd::Limits;
  }
}

// Mean and largest deviation of the current records, measured as a search pass
// measures them (with its own assignment). False when the pass could not run.
bool TAULSM::MeasureCells(double& mean, double& largest) {
  Phase = 1;
  const int skip = Control.Skip;
  Control.Skip = 1;
  FirstPoint = 1;
  ReferenceDeviation = 0;
  const bool passed = RunSearchPass(true);
  Control.Skip = skip;
  mean = MeanDeviation;
  largest = MaxDeviation;
  return passed;
}

namespace {

// The smaller cells of the same crystal system whose lattice holds the given
// one: new edge vectors as rows of multiples of a, b, c.
using CellTransform = std::array<std::array<double, 3>, 3>;

struct CellTransforms {
  std::array<CellTransform, 8> t{};
  int count = 0;
  void push_back(const CellTransform& x) { t[static_cast<size_t>(count++)] = x; }
  const CellTransform* begin() const { return t.data(); }
  const CellTransform* end() const { return t.data() + count; }
};

CellTransforms SubCellTransforms(int system) {
  CellTransforms list;
  const CellTransform unit{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  // One edge halved: every system whose edges are free of each other.
  for (int i = 0; i < 3; ++i) {
    CellTransform t = unit;
    t[i][i] = 0.5;
    list.push_back(t);
  }
  if (system == 2 || system == 1) {
    // A centring made primitive: a or c replaced by (a + c)/2 keeps b unique.
    list.push_back({{{0.5, 0, 0.5}, {0, 1, 0}, {0, 0, 1}}});
    list.push_back({{{1, 0, 0}, {0, 1, 0}, {0.5, 0, 0.5}}});
  }
  if (system == 1) {
    list.push_back({{{0.5, 0.5, 0}, {0, 1, 0}, {0, 0, 1}}});
    list.push_back({{{1, 0, 0}, {0, 0.5, 0.5}, {0, 0, 1}}});
    list.push_back({{{0.5, 0.5, 0.5}, {0, 1, 0}, {0, 0, 1}}});
  }
  return list;
}

}  // namespace

// A cell twice or three times too large explains the lines of its sub-cell as
// well as the sub-cell does (its reflections include the sub-cell's), so the
// smallest of the two must be reported: each sub-cell of the phase's system
// that measures as well as the found cell (within a tenth, and as many lines
// within their errors) replaces it. A
// superstructure line the sub-cell leaves unexplained raises its mean far
// beyond that.
void TAULSM::PreferSubCells() {
  const int n = std::clamp(NPar, 0, ParCapacity());
  for (int round = 0; round < 8; ++round) {
    for (int k = 1; k <= n; ++k) Params[k].Value = BestValues[k];
    double mean0 = 0, max0 = 0;
    if (!MeasureCells(mean0, max0)) return;
    const int within0 = linesWithin_;
    bool replaced = false;
    for (int p = 1; p <= CellPhases() && !replaced; ++p) {
      const int base = 6 * (p - 1);
      const int system = Phases[p].CrystalSystem;
      PARREC* r = &Params[base];
      auto free = [&](int i) { return r[i].Lower != r[i].Upper && (r[i].N < 1 || r[i].N == base + i); };
      // No allocation: the search promises none per trial, and this runs once.
      struct {
        std::array<std::array<double, 6>, 8> c{};
        int count = 0;
        void push_back(const std::array<double, 6>& x) { c[static_cast<size_t>(count++)] = x; }
        const std::array<double, 6>* begin() const { return c.data(); }
        const std::array<double, 6>* end() const { return c.data() + count; }
      } candidates;
      const double a = BestValues[base + 1], b = BestValues[base + 2], c = BestValues[base + 3];
      const double ca = BestValues[base + 4], cb = BestValues[base + 5], cg = BestValues[base + 6];
      if (system == 1 || system == 2) {
        // Through the metric: G' = T G T^t.
        const double g[3][3] = {{a * a, a * b * cg, a * c * cb}, {a * b * cg, b * b, b * c * ca}, {a * c * cb, b * c * ca, c * c}};
        for (const CellTransform& t : SubCellTransforms(system)) {
          double h[3][3] = {};
          for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
              for (int u = 0; u < 3; ++u)
                for (int v = 0; v < 3; ++v) h[i][j] += t[static_cast<size_t>(i)][static_cast<size_t>(u)] * g[u][v] * t[static_cast<size_t>(j)][static_cast<size_t>(v)];
          const double e0 = std::sqrt(h[0][0]), e1 = std::sqrt(h[1][1]), e2 = std::sqrt(h[2][2]);
          std::array<double, 6> cell{e0, e1, e2, h[1][2] / (e1 * e2), h[0][2] / (e0 * e2), h[0][1] / (e0 * e1)};
          if (system == 2) {
            double vol = 0;
            ReduceCellAxes(cell[0], cell[1], cell[2], cell[3], cell[4], cell[5], vol, 2);
            if (cell[4] > 0) cell[4] = -cell[4];  // beta kept obtuse, as the bounds have it
          }
          candidates.push_back(cell);
        }
      } else {
        // Edges linked to a follow it; an edge fixed by the user stays.
        for (int i = 1; i <= 3; ++i) {
          if (!free(i)) continue;
          std::array<double, 6> cell{a, b, c, ca, cb, cg};
          cell[static_cast<size_t>(i - 1)] *= 0.5;
          candidates.push_back(cell);
        }
        // A centred tetragonal cell and the triple hexagonal one have a smaller
        // cell of their own system with a turned through 45 or 30 degrees.
        if ((system == 4 || system == 6) && free(1)) {
          std::array<double, 6> cell{a, b, c, ca, cb, cg};
          cell[0] /= system == 4 ? std::sqrt(2.0) : std::sqrt(3.0);
          candidates.push_back(cell);
        }
      }
      for (const auto& cell : candidates) {
        bool inBounds = true;
        for (int i = 0; i < 6; ++i) {
          PARREC& rec = r[i + 1];
          if (rec.Lower == rec.Upper) continue;
          rec.Value = cell[static_cast<size_t>(i)];
          // A sub-cell may well be shorter than the lower bound of an edge;
          // the angles must stay where the system allows them.
          if (i >= 3 && (rec.Value < rec.Lower - 1e-9 || rec.Value > rec.Upper + 1e-9)) inBounds = false;
        }
        RefreshLinks();
        double mean1 = 0, max1 = 0;
        if (inBounds && MeasureCells(mean1, max1) && mean1 <= 1.1 * mean0 + 1e-9 &&
            (!BadReflectionMeasures || linesWithin_ >= within0)) {
          bestWithin_ = BadReflectionMeasures ? linesWithin_ : -1;
          int reflections = 0;
          bestScore_ = ChanceDiscountedScore(reflections);
          bestScaled_ = mean1 * std::max(reflections, 1);
                  BestFunctional = Control.Alpha * ChiRegul + Chi2PerDf;
          BestMeanDeviation = mean1;
          BestMaxDeviation = max1;
          for (int k = 1; k <= n; ++k) BestValues[k] = Params[k].Value;
          replaced = true;
          break;
        }
        for (int k = 1; k <= n; ++k) Params[k].Value = BestValues[k];
      }
    }
    if (!replaced) break;
  }
  for (int k = 1; k <= n; ++k) Params[k].Value = BestValues[k];
}

// The engine's final pass over the best values: every line with its own error,
// no step, the variances of the inverse into the records' errors.
void TAULSM::ComputeErrors() {
  Phase = 3;
  const int skip = Control.Skip;
  Control.Skip = 1;
  FirstPoint = 1;
  InvertedOk = 1;
  for (int k = 1; k <= NPar; ++k) Params[k].Error = 0;
  // Against bad reflections the pass takes its scale from its own assignment
  // of the best values; the last trial's is of no use here.
  ReferenceDeviation = 0;
  const bool passed = RunSearchPass(true);
  Control.Skip = skip;
  if (!passed) return;
  if (MatrixInverted == 0) {
    InvertedOk = 0;
    return;
  }
  if (FullMatrix && !CheckInverse()) ConvergedOk = 0;
  StoreDiagonal();
  // StoreDiagonal leaves the increments of the last step in Gradient; none is taken.
  for (int k = 1; k <= NPar; ++k) Gradient[k] = 0;
}

void TAULSM::Search() {
  modelProc_ = nullptr;
  iterationProc_ = nullptr;
  if (NPar > MaxIndexPar) {
    ShowMsg(kWrongArrayText);
    DialogResult = 0;
    return;
  }
  const int n = std::clamp(NPar, 0, ParCapacity());
  for (int k = 1; k <= n; ++k) startValues_[k] = Params[k].Value;
  if (IndexingMode != 1) BeginSearchReflections();
  struct EndGuard {
    ~EndGuard() { EndSearchReflections(); }
  } endGuard;
  if (TriesPerBin > 0) InitTrialGrid();
  SetVolumeFloors();
  MakeLineStarts();
  if (BestMeanDeviation >= 1e19) {
    bestWithin_ = -1;
    haveBestScore_ = false;
  }
  meanBest_ = TrialFigures{};

  NTrials = std::max(NTrials, 0);
  const int tries = std::max(0, TriesPerBin - 1) + 1;
  const int progressEvery = std::max(1, std::min(100, NTrials / 3));
  bool prepared = false, checked = false, ended = false, abandoned = false;
  for (int t = 1; t <= NTrials + 1 && !ended; ++t) {
    for (int attempt = 1; attempt <= tries && !ended; ++attempt) {
      // a. The final trial starts again from the entered values, longer and
      // with a shorter step.
      const bool final = t == NTrials + 1;
      const int limit = final ? 3 * Control.MaxIter : Control.MaxIter;
      const double step = final ? 0.5 * Control.Step : Control.Step;
      // The first tries after the entered cell start from the cells built from
      // the lines (in place of as many grid cells), at their own size.
      const bool lineStart = !final && t > 1 && attempt == 1 && t - 2 < lineStarts_.count;
      if (final)
        for (int k = 1; k <= n; ++k) Params[k].Value = startValues_[k];
      else if (lineStart)
        TakeLineStart(t - 2);
      else if (t > 1)
        NewStartValues(t);  // b
      // c.
      RefreshLinks();
      if (!prepared) {
        PrepareFit();
        prepared = true;
        if (!CheckInput()) {
          if (!ErrorText.empty()) ShowMsg(ErrorText);
          ended = true;
          break;
        }
        checked = true;
      } else {
        PrepareTry();
      }
      // More skipping than lines would leave passes with no lines at all.
      Control.Skip = std::min(Control.Skip, std::max(NPoints, 1));
      StepInUse = step;
      // d.
      if (FitCellsIntoVolumes(t > 1 && !final && !lineStart)) {
        // e - h.
        Phase = 1;
        FirstPoint = 1;
        Stop = false;
        if (Control.MaxIter == 0) {
          ended = true;
          break;
        }
        ReferenceDeviation = 0;
        const PassEnd end = RunPasses(limit);
        if (end == PassEnd::Abandoned) {
          abandoned = ended = true;
          break;
        }
        if (end == PassEnd::Search) {
          TotalTries = t;
          ended = true;
          break;
        }
        if (end == PassEnd::Limits && WithinVolumes()) {
          int reflections = 0;
          const double score = ChanceDiscountedScore(reflections);
          const double scaled = ScaledMean(reflections);
          if (BetterByMean()) {
            meanBest_.have = true;
            meanBest_.mean = MeanDeviation;
            meanBest_.largest = MaxDeviation;
            meanBest_.functional = FunctionalValue;
            meanBest_.within = BadReflectionMeasures ? linesWithin_ : -1;
            meanBest_.score = score;
            meanBest_.scaled = scaled;
            for (int k = 1; k <= n; ++k) meanBest_.values[static_cast<size_t>(k)] = Params[k].Value;
          }
          if (BetterThanBest(score, scaled)) TakeBest(score, scaled);
        }
      }
      // i.
      if (IndexingMode != 1) {
        if (DisplayCurrentFitting && t % progressEvery == 0) ShowProgress(t, NTrials);
        else if (!KeepGoingWhileBusy()) Stop = true;  // STOP of the program-wide guard
        if (BestMeanDeviation < 1e-5 || Stop) {
          if (Stop) TotalTries = t;
          ended = true;
          break;
        }
      }
      // j.
      if (Control.PrintPeriod != 0) {
        std::string line = "trial=" + FormatInt(t, 6) + " Ftot=";
        std::string s;
        FormatRealTo(15, 2, s, BestFunctional);
        line += s + " dev=";
        FormatRealTo(10, 5, s, BestMeanDeviation);
        line += s;
        FormatRealTo(10, 5, s, BestMaxDeviation);
        line += s;
        OutputLine(line, 0);
      }
      // k.
      if (BestFunctional < Control.ChiLimit || BestMeanDeviation < 1e-4) ended = true;
    }
  }

  // 4. The best values (or, when no trial has produced one, the entered values)
  // with their errors.
  if (prepared) Control = SavedControl;
  const bool haveBest = BestMeanDeviation < 1e19;
  for (int k = 1; k <= n; ++k) Params[k].Value = haveBest ? BestValues[k] : startValues_[k];
  // After "All errors=0" the errors are not tried again with the same message.
  if (checked && !abandoned && haveBest && IndexingMode != 1 && Control.MaxIter > 0) ChooseBetweenBests();
  if (checked && !abandoned) ComputeErrors();
}

// ---------------------------------------------------------------------------
// The object and the module

void CreateIndexFitObj() {
  if (IndexFitObj) return;
  IndexFitObj = std::make_unique<TAULSM>(MaxIndexPar, MaxIndexPar, DSpacingCount);
  TAULSM& e = *IndexFitObj;
  e.SetDefaults();
  e.Control.EpsReq = 0.1;
  e.NPar = MaxIndexPar;
  e.InitParArray();
  e.NPar = 0;
  e.TriesPerBin = 1;
}

void FreeIndexFitObj() { IndexFitObj.reset(); }

void ResetCellSearchState() {
  IndexFitObj.reset();
  BestValues.fill(0);
  ExpError = 0.001;
  BadReflectionMeasures = false;
  UseVolumeRestriction = false;
  DisplayCurrentFitting = true;
  VolumeMinKind = 0;
  VolumeScale.fill(1.0);
  HklIdxMin.fill(0);
  HklIdxMax.fill(0);
  CellUnchanged = true;
  PhaseDevSum.fill(0);
  PhaseDevMax.fill(0);
  PhaseLineCount.fill(0);
  IndexingMode = 0;
  PhaseDMin.fill(0);
  PhaseDMax.fill(0);
  WorkHkl = HKLREC{};
  progressHandler = nullptr;
}
