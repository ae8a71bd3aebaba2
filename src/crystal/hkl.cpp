#include "crystal/hkl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/busy.h"
#include "core/cell_geometry.h"
#include "core/common.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "crystal/phase_metric.h"
#include "crystal/rietveld_model.h"
#include "crystal/space_groups.h"
#include "crystal/structure_factor.h"

std::array<int, MaxSpectra + 1> HklFormedFirst{};
std::array<int, MaxSpectra + 1> HklFormedLast{};
std::array<bool, MaxSpectra + 1> HklsForOtherData{};

void ResetHklState() {
  HklFormedFirst.fill(0);
  HklFormedLast.fill(0);
  HklsForOtherData.fill(false);
  ResetStructureFactorState();
}

namespace {

// The list under construction, contiguous and 0-based, copied into the phase's slots
// at the end. One entry beyond MaxHkls holds the insertion that overflows.
std::array<HKLREC, MaxHkls + 1> WorkList;

// Far beyond any cell; keeps the loop bounds and their products inside int.
constexpr int MaxAxisIndex = 1000000;

// The largest index the loops visit along an edge. Any reflection of spacing d has
// |h| = |a . q| <= a / d, so past a / dMin every trial would fall below dMin: the
// loops end there (one more for rounding). Without a lower bound they reach
// nint(3 edge) + 1 (nearest integer, halves to even), about a third of an Angstrom.
int AxisIndex(double edge, double dMin) {
  if (!std::isfinite(edge)) return 0;
  double n = Round(3 * edge) + 1.0;
  if (dMin > 0 && std::isfinite(dMin)) n = std::floor(std::fabs(edge) / dMin) + 1;
  return static_cast<int>(std::clamp(n, 0.0, double(MaxAxisIndex)));
}

bool CentringAllows(const LATTICE& p, int h, int k, int l) {
  switch (p.LatticeType) {
    case 1: return IsEven(k + l);                     // A
    case 2: return IsEven(h + l);                     // B
    case 3: return IsEven(h + k);                     // C
    case 4: return IsEven(h + k) && IsEven(k + l);    // F
    case 5: return IsEven(h + k + l);                 // I
    case 6: return p.Setting != 2 || (-h + k + l) % 3 == 0;  // R, tested on hexagonal axes only
    default: return true;                             // P and anything unknown
  }
}

struct Index3 {
  int H, K, L;
  bool operator==(const Index3&) const = default;
};

int RepresentativeScore(const Index3& e) {
  int s = 0;
  if (e.K >= 0) s += 100;
  if (e.L >= 0) s += 10;
  if (std::abs(e.L) < std::abs(e.H)) s += 5;
  if (std::abs(e.K) < std::abs(e.H)) s += 3;
  if (std::abs(e.L) < std::abs(e.K)) s += 1;
  return s;
}

void WriteScratchEntries(const Index3* entries, int n) {
  char line[48];
  for (int i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line, "%5d%5d%5d", entries[i].H, entries[i].K, entries[i].L);
    OutputLine(line, 0);
  }
}

void CommitList(int phase, int n) {
  for (int i = 1; i <= n; ++i) {
    const HKLREC& w = WorkList[static_cast<std::size_t>(i - 1)];
    HKLREC& r = Hkls[i][phase];
    r.H = w.H;
    r.K = w.K;
    r.L = w.L;
    r.Multiplicity = w.Multiplicity;
    r.D = w.D;
    r.FCos = w.FCos;
    r.FSin = w.FSin;
    r.FMag = w.FMag;
  }
  Phases[phase].HklCount = n;
}

// The rotations of the phase in ints, [op][input index][output index] (transposed);
// false when one is not integral (all the table's are).
bool IntegralRotations(const LATTICE& p, int nOps, int rot[][3][3]) {
  bool integral = true;
  for (int j = 1; j <= nOps; ++j)
    for (int t = 1; t <= 3; ++t)
      for (int u = 1; u <= 3; ++u) {
        const double r = p.Rotation[t][u][j];
        const bool whole = std::isfinite(r) && r == std::trunc(r) && std::fabs(r) <= 1e6;
        rot[j - 1][t - 1][u - 1] = whole ? static_cast<int>(r) : 0;
        integral = integral && whole;
      }
  return integral;
}

// The equivalents of hkl (indices transform with the transposed rotation), each
// followed by its Friedel mate; returns their number.
int Equivalents(const LATTICE& p, int h, int k, int l, int nOps, bool integral, const int rot[][3][3],
                Index3* entries) {
  int ne = 0;
  for (int j = 0; j < nOps; ++j) {
    Index3 e;
    if (integral) {
      e = {h * rot[j][0][0] + k * rot[j][1][0] + l * rot[j][2][0],
           h * rot[j][0][1] + k * rot[j][1][1] + l * rot[j][2][1],
           h * rot[j][0][2] + k * rot[j][1][2] + l * rot[j][2][2]};
    } else {
      const int o = j + 1;
      e = {Round(h * p.Rotation[1][1][o] + k * p.Rotation[2][1][o] + l * p.Rotation[3][1][o]),
           Round(h * p.Rotation[1][2][o] + k * p.Rotation[2][2][o] + l * p.Rotation[3][2][o]),
           Round(h * p.Rotation[1][3][o] + k * p.Rotation[2][3][o] + l * p.Rotation[3][3][o])};
    }
    entries[ne++] = e;
    entries[ne++] = {-e.H, -e.K, -e.L};
  }
  return ne;
}

// The equivalent with h >= 0 that scores best; false when there is none.
bool PickRepresentative(const Index3* entries, int ne, Index3& rep) {
  int best = -1;
  for (int i = 0; i < ne; ++i) {
    if (entries[i].H < 0) continue;
    const int score = RepresentativeScore(entries[i]);
    if (score > best) {
      best = score;
      rep = entries[i];
    }
  }
  return best >= 0;
}

// Where the representative goes in the first n entries of the list, and whether
// it is there already. The list is sorted by decreasing d and every stored d comes
// from its own indices by the same formula, so a stored copy of the representative
// sits among the entries of exactly its d, where it would be inserted.
bool FindListPlace(int n, const Index3& rep, double qRep, double dRep, int& pos) {
  bool known = false;
  if (qRep > 0) {
    pos = static_cast<int>(std::partition_point(WorkList.begin(), WorkList.begin() + n,
                                                [&](const HKLREC& r) { return r.D > dRep; }) -
                           WorkList.begin());
    for (int i = pos; i < n && WorkList[static_cast<std::size_t>(i)].D == dRep && !known; ++i) {
      const HKLREC& r = WorkList[static_cast<std::size_t>(i)];
      known = r.H == rep.H && r.K == rep.K && r.L == rep.L;
    }
  } else {
    pos = n;
    for (int i = 0; i < n; ++i) {
      const HKLREC& r = WorkList[static_cast<std::size_t>(i)];
      if (r.D <= dRep && pos == n) pos = i;
      known = known || (r.H == rep.H && r.K == rep.K && r.L == rep.L);
    }
  }
  return known;
}

// The number of distinct equivalents.
int Multiplicity(const Index3* entries, int ne) {
  int multiplicity = 0;
  for (int i = 0; i < ne; ++i) {
    bool seen = false;
    for (int m = 0; m < i && !seen; ++m) seen = entries[m] == entries[i];
    if (!seen) ++multiplicity;
  }
  return multiplicity;
}

// Inserts a reflection at pos of the n entries of the list.
void InsertReflection(int pos, int n, const Index3& rep, int multiplicity, double d, double fCos, double fSin,
                      double fMag) {
  HKLREC* at = WorkList.data() + pos;
  std::memmove(at + 1, at, static_cast<std::size_t>(n - pos) * sizeof(HKLREC));
  *at = HKLREC{};
  at->H = rep.H;
  at->K = rep.K;
  at->L = rep.L;
  at->Multiplicity = multiplicity;
  at->D = d;
  at->FCos = fCos;
  at->FSin = fSin;
  at->FMag = fMag;
}

// The l of column (h, k), from 0 to nl, whose 1/d^2 may lie in qLow..qHigh: at most
// two runs of l, on either side of the values below qLow. 1/d^2 is a quadratic in l;
// the runs are widened a little so that rounding never drops a reflection, which the
// exact test of the caller then takes or leaves.
struct LRun {
  int First = 0, Last = -1;
};
using LRuns = std::array<LRun, 2>;

LRuns ColumnRuns(const TReciprocalMetric& m, int h, int k, int nl, double qLow, double qHigh) {
  LRuns runs;
  const double u = h * m.As, v = k * m.Bs;
  const double a = m.Cs * m.Cs, b = 2 * m.Cs * (u * m.CosB + v * m.CosA), c = u * u + v * v + 2 * u * v * m.CosG;
  if (!(a > 0) || !std::isfinite(a + b + c)) {
    runs[0].Last = nl;  // no quadratic to go by: the whole column
    return runs;
  }
  const double margin = 1e-9;
  const auto roots = [&](double q, double& low, double& high) {
    const double disc = b * b - 4 * a * (c - q);
    if (!(disc >= 0)) return false;
    const double r = std::sqrt(disc);
    low = (-b - r) / (2 * a);
    high = (-b + r) / (2 * a);
    return true;
  };
  const auto toIndex = [nl](double l) { return static_cast<int>(std::clamp(l, -1.0, nl + 1.0)); };
  double l1 = 0, l2 = 0;
  if (!roots(qHigh * (1 + margin), l1, l2)) return runs;
  const double slack = 1e-6 * (1 + std::fabs(l1) + std::fabs(l2));
  const int first = std::max(0, toIndex(std::ceil(l1 - slack))), last = std::min(nl, toIndex(std::floor(l2 + slack)));
  runs[0] = {first, last};
  double l3 = 0, l4 = 0;
  if (qLow > 0 && roots(qLow * (1 - margin), l3, l4)) {
    // Below qLow for every l strictly inside l3..l4.
    const int holeFirst = toIndex(std::ceil(l3 + slack)), holeLast = toIndex(std::floor(l4 - slack));
    if (holeFirst <= holeLast)
      runs = {LRun{first, std::min(last, holeFirst - 1)}, LRun{std::max(first, holeLast + 1), last}};
  }
  return runs;
}

// About how many (h, k, l) the walk visits: its columns and the lattice points of the
// shell qLow..qHigh with l >= 0 (half the shell's volume over the reciprocal cell's).
double WalkSize(const TReciprocalMetric& m, int nh, int nk, int nl, double qLow, double qHigh) {
  const double columns = (2.0 * nh + 1) * (2.0 * nk + 1);
  const double box = columns * (nl + 1.0);
  const double cosines = 1 - m.CosA * m.CosA - m.CosB * m.CosB - m.CosG * m.CosG + 2 * m.CosA * m.CosB * m.CosG;
  const double reciprocalVolume = m.As * m.Bs * m.Cs * std::sqrt(std::max(0.0, cosines));
  if (!(reciprocalVolume > 0) || !std::isfinite(reciprocalVolume)) return box;
  const double shell = 4.18879020478639 * (std::pow(qHigh, 1.5) - std::pow(std::max(0.0, qLow), 1.5));
  return std::min(box, columns + 0.5 * shell / reciprocalVolume);
}

// 1/d^2 from dMax and dMin; false for a range that holds no d (an end that is no
// number or not positive, the ends crossed) or a cell that is no number.
bool RangeOfInvD2(const TReciprocalMetric& m, double dMin, double dMax, double& qLow, double& qHigh) {
  qHigh = 1 / (dMin * dMin);
  qLow = std::isfinite(dMax) ? 1 / (dMax * dMax) : 0.0;
  return std::isfinite(dMin) && dMin > 0 && dMax >= dMin && std::isfinite(qHigh) &&
         std::isfinite(m.As + m.Bs + m.Cs + m.CosA + m.CosB + m.CosG);
}

}  // namespace

namespace {

enum class ListEnd { Complete, Stopped, Overflow };

// The list of the phase for dMin <= d <= dMax into WorkList (n entries). Stopped: STOP
// was pressed; Overflow: more than MaxHkls, the list cut at MaxHkls.
ListEnd BuildList(int phase, double dMin, double dMax, BusyScope& busy, int& n) {
  const LATTICE& p = Phases[phase];
  const int nh = AxisIndex(p.A, dMin), nk = AxisIndex(p.B, dMin), nl = AxisIndex(p.C, dMin);
  // Operations with integral rotations (all the table's) rotate indices exactly in ints.
  const int nOps = std::clamp(p.OperationCount, 0, MaxSymmetryOperations);
  int rot[MaxSymmetryOperations][3][3];
  const bool integral = IntegralRotations(p, nOps, rot);

  const TReciprocalMetric metric(p);
  const bool debug = DebugKeys[7];
  Index3 entries[2 * MaxSymmetryOperations];
  n = 0;
  double qLow = 0, qHigh = 0;
  if (!RangeOfInvD2(metric, dMin, dMax, qLow, qHigh)) return ListEnd::Complete;
  for (int h = -nh; h <= nh; ++h) {
    for (int k = -nk; k <= nk; ++k) {
      if (!busy.KeepGoing()) return ListEnd::Stopped;
      for (const LRun& run : ColumnRuns(metric, h, k, nl, qLow, qHigh)) {
        for (int l = run.First; l <= run.Last; ++l) {
          const double q = metric.InvD2(h, k, l);
          if (q <= 0) continue;
          const double d = 1 / std::sqrt(q);
          if (!(dMin <= d && d <= dMax)) continue;
          if (!CentringAllows(p, h, k, l)) continue;
          CurrentInvD2 = q;

          const int ne = Equivalents(p, h, k, l, nOps, integral, rot, entries);
          Index3 rep{};
          if (!PickRepresentative(entries, ne, rep)) continue;  // a phase without operations lists nothing
          const double qRep = metric.InvD2(rep.H, rep.K, rep.L);
          const double dRep = qRep > 0 ? 1 / std::sqrt(qRep) : d;
          int pos = n;
          const bool known = FindListPlace(n, rep, qRep, dRep, pos);
          // A known reflection is skipped whatever its factor; only the test listing
          // needs the factor of every candidate.
          if (known && !debug) continue;

          // The factor stored with a reflection is that of its own indices: an
          // equivalent's differs in phase (a conjugate, a sign) for acentric groups.
          double fCos, fSin, fMag;
          CalcStructureFactor(0, phase, rep.H, rep.K, rep.L, 0, fCos, fSin, fMag);
          if (std::sqrt(fCos * fCos + fSin * fSin) < 1e-9) continue;
          if (debug) WriteScratchEntries(entries, ne);
          if (known) continue;

          InsertReflection(pos, n, rep, Multiplicity(entries, ne), dRep, fCos, fSin, fMag);
          ++n;
          if (n > MaxHkls) {
            n = MaxHkls;
            return ListEnd::Overflow;
          }
        }
      }
    }
  }
  return ListEnd::Complete;
}

// The natural logarithm of the walk over the d range (see WalkSize); 0 for a range
// that holds no d.
double TriesOf(const LATTICE& p, double dMin, double dMax) {
  const TReciprocalMetric metric(p);
  double qLow = 0, qHigh = 0;
  if (!RangeOfInvD2(metric, dMin, dMax, qLow, qHigh)) return 0;
  const int nh = AxisIndex(p.A, dMin), nk = AxisIndex(p.B, dMin), nl = AxisIndex(p.C, dMin);
  return std::log(WalkSize(metric, nh, nk, nl, qLow, qHigh));
}

}  // namespace

void GenerateHkls(int phase, double dMin, double dMax) {
  if (phase < 1 || phase > MaxPhases) return;
  LATTICE& p = Phases[phase];
  p.CellCopy[1] = p.A;
  p.CellCopy[2] = p.B;
  p.CellCopy[3] = p.C;

  // More than e^20 reflections of the range to try ask first. More than e^30 would take
  // hours for a list that holds 2000: such a range (a d of 1e-5 A from a broken
  // calibration) is refused at once. A range that holds no d (from a calibration or cell
  // that is no number, or with its ends crossed) forms an empty list at once.
  const double tries = TriesOf(p, dMin, dMax);
  if (tries > 30) {
    ShowMsg("Curtail the interval - too many hkls");
    return;
  }
  if (tries > 20 && MessageDlg("Too many tries for hkls. Continue?", mtConfirmation, mbYes | mbNo) == mrNo) return;

  // A large cell or a small dMin may take minutes: STOP leaves the list as it was.
  BusyScope busy("Form the HKLs");
  int n = 0;
  switch (BuildList(phase, dMin, dMax, busy, n)) {
    case ListEnd::Stopped:
      ShowMsg("hkl generation stopped: the list is as it was");
      return;
    case ListEnd::Overflow:
      ShowMsg("Curtail the interval - too many hkls");
      CommitList(phase, n);
      InvalidateRietveldTables();
      return;
    case ListEnd::Complete:
      break;
  }
  CommitList(phase, n);
  InvalidateRietveldTables();
  CalcMaxFactors(p.MaxF, p.MaxFm, phase);
  if (CurSpectrum >= 1 && CurSpectrum <= MaxSpectra) {
    HklFormedFirst[static_cast<std::size_t>(CurSpectrum)] = IntervalFirst;
    HklFormedLast[static_cast<std::size_t>(CurSpectrum)] = IntervalLast;
    HklsForOtherData[static_cast<std::size_t>(CurSpectrum)] = false;
  }
}

bool HklListsWouldChange(int phases, double dMin, double dMax) {
  for (int phase = 1; phase <= std::clamp(phases, 0, MaxPhases); ++phase) {
    const LATTICE& p = Phases[phase];
    // A list too long to form without asking is taken as changed.
    if (TriesOf(p, dMin, dMax) > 20) return true;
    BusyScope busy("Form the HKLs");
    int n = 0;
    if (BuildList(phase, dMin, dMax, busy, n) != ListEnd::Complete || n != p.HklCount) return true;
    for (int i = 1; i <= n; ++i) {
      const HKLREC& w = WorkList[static_cast<std::size_t>(i - 1)];
      const HKLREC& r = Hkls[i][phase];
      if (w.H != r.H || w.K != r.K || w.L != r.L) return true;
    }
  }
  return false;
}

bool CellFromMetricRecords(const double v[6], int system, TCell& direct, TCell& recip, bool& cosinesWrong) {
  const double as = std::sqrt(std::fabs(v[0])), bs = std::sqrt(std::fabs(v[1])), cs = std::sqrt(std::fabs(v[2]));
  const double product = as * bs * cs;
  if (product == 0 || !std::isfinite(product)) return false;
  const double cas = std::min(0.99, v[3] / 2 / (bs * cs));
  const double cbs = std::min(0.99, v[4] / 2 / (as * cs));
  const double cgs = std::min(0.99, v[5] / 2 / (as * bs));
  double alpha = ArcCosSafe(cas) * DegPerRad, beta = ArcCosSafe(cbs) * DegPerRad, gamma = ArcCosSafe(cgs) * DegPerRad;
  SetDefaultCellAngles(alpha, beta, gamma, system);
  if (system == 6) gamma = 60;  // the reciprocal of the direct 120
  const TCell reciprocal = {as, bs, cs, alpha, beta, gamma};

  const double ca = std::cos(alpha / DegPerRad), cb = std::cos(beta / DegPerRad), cg = std::cos(gamma / DegPerRad);
  const double sa = std::sqrt(std::fabs(1 - ca * ca)), sb = std::sqrt(std::fabs(1 - cb * cb)),
               sg = std::sqrt(std::fabs(1 - cg * cg));
  const double direct1 = (cb * cg - ca) / std::max(1.0E-8, sb * sg);
  const double direct2 = (ca * cg - cb) / std::max(1.0E-8, sa * sg);
  const double direct3 = (ca * cb - cg) / std::max(1.0E-8, sa * sb);
  cosinesWrong = std::fabs(direct1) > 1 || std::fabs(direct2) > 1 || std::fabs(direct3) > 1;

  double volume = 0;
  CalcReciprocalCell(reciprocal, direct, volume, 0);
  CalcReciprocalCell(direct, recip, volume, 0);
  return true;
}

void MetricErrorsToCellErrors(const PARREC* rec, int first, int system, Array1<double, 6>& errors) {
  double v[6];
  for (int r = 0; r < 6; ++r) v[r] = rec[r].Value;
  double sum[6] = {};
  for (int r = 0; r < 6; ++r) {
    const int own = first + r;
    const double sigma = rec[r].Error;
    if (rec[r].N != own || sigma == 0 || !std::isfinite(sigma)) continue;
    const double step = 1e-6 * std::max(std::fabs(v[r]), 1e-6);
    auto shifted = [&](double sign, TCell& cell) {
      double w[6];
      std::copy(v, v + 6, w);
      for (int s = 0; s < 6; ++s)
        if (s == r) w[s] += sign * step;
        else if (rec[s].N == own) w[s] += sign * rec[s].A * step;
      TCell recip;
      bool wrong = false;
      return CellFromMetricRecords(w, system, cell, recip, wrong);
    };
    TCell plus, minus;
    if (!shifted(1, plus) || !shifted(-1, minus)) continue;
    for (int t = 0; t < 6; ++t) {
      const double derivative = (plus[static_cast<std::size_t>(t)] - minus[static_cast<std::size_t>(t)]) / (2 * step);
      sum[t] += derivative * sigma * derivative * sigma;
    }
  }
  for (int t = 0; t < 6; ++t) errors[t + 1] = std::sqrt(sum[t]);
}

void PreparePhasesAndFactors() {
  if (!FitObj || (MainMode != 0 && MainMode != 2)) return;
  const bool rietveld = MainMode == 0;
  const int phases = std::clamp(NPhases, 0, MaxPhases);
  for (int p = 1; p <= phases; ++p) {
    LATTICE& ph = Phases[p];
    const int base = PhaseParamOffset(p);
    const PARREC* rec = FitRecordsAt(base + 1, 10);
    if (!rec) continue;  // the fit has no records of this phase

    ph.SavedCell = {{ph.A, ph.B, ph.C, ph.Alpha, ph.Beta, ph.Gamma}};
    double v[6];
    for (int t = 0; t < 6; ++t) v[t] = rec[1 + t].Value;
    TCell direct, recip;
    bool cosinesWrong = false;
    if (!CellFromMetricRecords(v, ph.CrystalSystem, direct, recip, cosinesWrong)) {
      ShowMsg("Wrong unit cell parameters");
      continue;
    }
    ph.A = direct[0];
    ph.B = direct[1];
    ph.C = direct[2];
    ph.Alpha = direct[3];
    ph.Beta = direct[4];
    ph.Gamma = direct[5];
    for (int t = 0; t < 6; ++t) ph.ReciprocalCell[t + 1] = recip[static_cast<std::size_t>(t)];
    ph.VolumeCopy = ph.Volume;
    ph.FitVolume = CellVolume(direct);
    if (cosinesWrong) ShowMsg("Error, unit cell cosines are wrong.");
    CalcPhaseReciprocalCell(p);
    MetricErrorsToCellErrors(rec + 1, base + 2, ph.CrystalSystem, ph.CellErrors);

    const int nAtoms = std::clamp(ph.AtomCount, 0, MaxAtoms);
    if (rietveld) {
      FlagZeroFixedAtoms(1);
      for (int i = 1; i <= nAtoms; ++i) {
        const PARREC* r = FitRecordsAt(base + 10 * i + 1, 10);
        if (!r) break;
        ATOM& a = Atoms[i][p];
        if (PhaseMagnetic[p] == 1) {
          a.Moment = SignReal(a.Moment) * MomentOfRecord(r[0].Value, a.Occupation);
        } else {
          a.Occupation = r[0].Value;
        }
        a.X = r[1].Value;
        a.Y = r[2].Value;
        a.Z = r[3].Value;
        a.T11 = r[4].Value;
        a.T12 = r[5].Value;
        a.T13 = r[6].Value;
        a.T22 = r[7].Value;
        a.T23 = r[8].Value;
        a.T33 = r[9].Value;
        for (int t = 0; t < 10; ++t) a.ParamErrors[t + 1] = r[t].Error;
      }
    }

    const TReciprocalMetric metric(ph);
    const int nHkls = std::clamp(ph.HklCount, 0, MaxHklEntries);
    for (int j = 1; j <= nHkls; ++j) {
      HKLREC& r = Hkls[j][p];
      const double q = metric.InvD2(r.H, r.K, r.L);
      r.D = q > 0 ? 1 / std::sqrt(q) : 1e-6;
      CurrentInvD2 = q;
      if (rietveld) CalcStructureFactor(1, p, r.H, r.K, r.L, base, r.FCos, r.FSin, r.FMag);
    }
    if (rietveld) CalcMaxFactors(ph.MaxF, ph.MaxFm, p);

    InvalidateRietveldTables();
    if (AnisotropyOn && PhaseAnisotropic[p]) {
      if (const PARREC* r = FitRecordsAt(ParamBlockOffset(AnisotropyParamBlock) + AnisoParamsPerPhase * (p - 1) + 1,
                                         AnisoParamsPerPhase))
        for (int t = 0; t < AnisoParamsPerPhase; ++t) ph.Anisotropy[t + 1] = r[t].Value;
    }
    if (PhaseMagnetic[p] == 1) {
      if (const PARREC* r = FitRecordsAt(ParamBlockOffset(MagneticParamBlock) + 3 * (p - 1) + 1, 3))
        for (int t = 0; t < 3; ++t) ph.MomentDirection[t + 1] = r[t].Value;
    }
  }
  if (M2Mode) {
    if (const PARREC* r = FitRecordsAt(ParamBlockOffset(M2ParamBlock) + 1, 2)) {
      M2Params[1] = r[0].Value;
      M2Params[2] = r[1].Value;
    }
  }
}
