// The size of a start: a drawn start (its shape kept) is put between the
// volumes a cell of the lines can have, or at the size at which it explains
// the lines best; a phase whose records fix its shape takes the edge its
// lines give.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/cell_geometry.h"
#include "core/random.h"
#include "indexing/cell_search.h"
#include "indexing/search_reflections.h"

using namespace cell_search_detail;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Sizes a start of several phases is tried at: about 1 % apart on an edge
// over a twentyfold range of volume.
constexpr int kCellSizes = 40;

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
// Sizes a lone phase of fixed shape starts from.
constexpr int kFixedShapeStarts = 8;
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

// The sizes of phase p's shape `unit` (edge a = 1) with edges sLow .. sHigh
// at which most lines meet a reflection, at least 1 % apart, each moved to
// the mean size of its lines and scored (FixedShapeScore); false when there
// are no lines or no sizes. `distinct`: the distinct unit d; lo .. hi: the
// scored d range.
struct FixedShapeSizes {
  std::array<double, kSizeCandidates> size{}, score{};
  int count = 0, distinct = 0;
  double lo = 0, hi = 0;
};

bool ScoreFixedShapeSizes(int p, const std::array<double, 6>& unit, double sLow, double sHigh, FixedShapeSizes& out) {
  out.count = 0;
  double dLow = 0, dHigh = 0;
  if (!(sHigh > 0) || !(sHigh >= sLow) || !LineRange(dLow, dHigh)) return false;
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
  out.lo = dLow * 0.99;
  out.hi = dHigh * 1.01;
  out.distinct = distinct;
  out.count = candidates;
  for (int c = 0; c < candidates; ++c) {
    double& s = candidate[static_cast<size_t>(c)];
    out.score[static_cast<size_t>(c)] = FixedShapeScore(s, distinct, out.lo, out.hi);
    if (s < sLow || s > sHigh) out.score[static_cast<size_t>(c)] = -1e300;
    out.size[static_cast<size_t>(c)] = s;
  }
  return true;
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
  if (!(unitVolume > 0)) return f.edge;
  static FixedShapeSizes sizes;
  if (!ScoreFixedShapeSizes(p, unit, std::cbrt(vMin / unitVolume), std::cbrt(vMax / unitVolume), sizes)) return f.edge;
  const int candidates = sizes.count, distinct = sizes.distinct;
  const double lo = sizes.lo, hi = sizes.hi;
  const auto& candidate = sizes.size;
  const auto& score = sizes.score;
  int best = -1;
  for (int c = 0; c < candidates; ++c)
    if (best < 0 || score[static_cast<size_t>(c)] > score[static_cast<size_t>(best)]) best = c;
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
                     [&](int, int j) { return s.d[static_cast<size_t>(j)]; });
  const bool anyOther = phases > 1;
  if (anyOther)
    FillReflectionBins(s.others, phases, otherCount.data(), dLow, dHigh,
                       [&](int q, int j) { return c.d[static_cast<size_t>(q)][static_cast<size_t>(j)]; });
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

}  // namespace

// A lone phase whose records fix its shape (a cubic cell) starts from the
// sizes at which its lines meet its reflections: edge a = d_i / d(hkl, a = 1)
// for the lines and reflections of the lattice, the sizes most lines agree on
// scored by the lines they explain beyond chance, the best first. (From the
// grid's draws a cubic F cell was reached or not by where the bins fell, and
// a start 1.5 % off its edge stays off: the lines of small d take the
// neighbours of their reflections.)
void TAULSM::MakeFixedShapeStarts() {
  PARREC* r = &Params[0];
  int free = 0;
  for (int k = 1; k <= 6; ++k) free += r[k].Lower != r[k].Upper && (r[k].N < 1 || r[k].N == k);
  const PARREC& a = r[1];
  if (free != 1 || a.Lower == a.Upper || (a.N >= 1 && a.N != 1) || !(a.Value > 0) || !searchHkls.active) return;
  std::array<double, 6> unit{};
  for (int i = 0; i < 6; ++i) unit[static_cast<size_t>(i)] = r[i + 1].Value;
  for (int i = 1; i < 3; ++i) unit[static_cast<size_t>(i)] /= a.Value;
  unit[0] = 1;
  const double unitVolume = CellVolumeFromCosines(unit[3], unit[4], unit[5], 1, unit[1], unit[2]);
  if (!(unitVolume > 0)) return;
  const double vMax = CellVolumes[1];
  const double sLow = std::max(std::min(a.Lower, a.Upper), std::cbrt(volumeFloor_[1] / unitVolume));
  double sHigh = std::max(a.Lower, a.Upper);
  if (vMax > 0) sHigh = std::min(sHigh, std::cbrt(vMax / unitVolume));
  // Alone, the phase owns every line.
  explainedSearch = searchNumber;
  explainedBefore.fill(false);
  static FixedShapeSizes sizes;
  if (!ScoreFixedShapeSizes(1, unit, sLow, sHigh, sizes)) return;
  std::array<int, kSizeCandidates> order{};
  for (int c = 0; c < sizes.count; ++c) order[static_cast<size_t>(c)] = c;
  std::sort(order.begin(), order.begin() + sizes.count,
            [](int x, int y) { return sizes.score[static_cast<size_t>(x)] > sizes.score[static_cast<size_t>(y)]; });
  for (int c = 0; c < std::min(sizes.count, kFixedShapeStarts) && lineStarts_.count < MaxLineStartCells; ++c) {
    const size_t at = static_cast<size_t>(order[static_cast<size_t>(c)]);
    const double edge = sizes.size[at];
    if (!(sizes.score[at] > 0) || edge < sLow || edge > sHigh) break;
    auto& cell = lineStarts_.cell[static_cast<size_t>(lineStarts_.count)];
    cell = unit;
    for (int i = 0; i < 3; ++i) cell[static_cast<size_t>(i)] *= edge;
    lineStarts_.linesExplained[static_cast<size_t>(lineStarts_.count)] = 0;
    ++lineStarts_.count;
  }
}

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
    // The bounds of the edges hold whatever the size: a factor f on the
    // edges stays within Lower / edge .. Upper / edge of each free one.
    double fLo = 0, fHi = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
      const PARREC& r = Params[base + 1 + i];
      if (r.Lower == r.Upper || !(v[i] > 0)) continue;
      fLo = std::max(fLo, r.Lower / v[i]);
      fHi = std::min(fHi, r.Upper / v[i]);
    }
    if (fLo > fHi) fLo = fHi = 1;
    double target = volume;
    const double edge = decidedEdge[static_cast<size_t>(p)];
    if (edge > 0)
      target = volume * std::pow(edge / v[0], 3);
    else if (sizeStarts && vMax > 0 && (phases > 1 || Phases[p].CrystalSystem == 2) && vMin < vMax)
      target = volume * std::pow(BestCellSize(p, v, std::max(std::cbrt(vMin / volume), fLo),
                                              std::min(std::cbrt(vMax / volume), fHi), kCellSizes),
                                 3);
    else if (drawVolume && vMax > 0 && (volume > vMax || volume < vMin))
      target = vMin + RandomUniform() * (vMax - vMin);
    else if (drawVolume && vMax <= 0 && volume < vMin)
      target = vMin * (1 + RandomUniform());
    else if (vMax > 0 && volume > vMax)
      target = vMax;
    if (target != volume) {
      const double f = std::clamp(std::cbrt(target / volume), fLo, fHi);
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
