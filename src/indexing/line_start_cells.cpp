#include "indexing/line_start_cells.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

constexpr int kLines = 200;             // as many as the list holds
constexpr int kBaseLines = 8;           // the first lines, which may stand for A, B and C
constexpr int kFirstScoreLines = 16;    // lines of the first, cheap score
constexpr int kFoundStarts = 16;       // distinct lattices returned
constexpr int kDoubledMetrics = 8;     // refined again with each axis doubled
constexpr int kKept = 160;              // metrics refined after the first score
constexpr int kKeptMonoclinic = 240;    // of a monoclinic cell, whose zones add more
constexpr int kCross = 32;              // values of one cross term per choice of A, B, C
constexpr int kZoneTerms = 6;          // of them tried, by how well their zone explains the lines
constexpr int kMaxReflections = 6000;   // hkl a metric may look through
// Relative part of a line's tolerance while the metric is still rough: a line
// merged with a close one may stand some 0.5 % off in Q for A, B or C.
constexpr double kRough = 0.003;
// A zone has few reflections among the first lines, so that a wider
// tolerance still tells its true cross term, and lets the lines whose
// reflections a base line 0.5 % off moves count for it.
constexpr double kZoneRough = 0.01;

// A reciprocal metric: A, B, C, D, E, F as in the header.
using Metric = std::array<double, 6>;

// The terms of a metric that a candidate fits: all six, or A, B, C and E of
// a monoclinic cell with b unique.
constexpr int kAllTerms = 0x3f;
constexpr int kMonoclinicTerms = 0x17;
constexpr int kRectangularTerms = 0x07;

struct Candidate {
  Metric m{};
  int count = 0;
  double figure = 0;  // sum of squared deviations in units of the tolerance
  double volume = 0;
  int terms = kAllTerms;
  double chance = 0;  // of the lines counted, those a cell of its volume meets by chance
};

// The lines a metric explains, less those it would meet by chance: a cell
// several times too large explains most lines within the wide tolerances of
// the first scores.
double Merit(const Candidate& x) { return x.count - x.chance; }

bool Better(const Candidate& x, const Candidate& y) {
  if (Merit(x) != Merit(y)) return Merit(x) > Merit(y);
  return x.figure < y.figure;
}

// The module's work arrays: the search promises no allocation.
struct Work {
  std::array<std::pair<double, double>, kLines> sorted{};
  std::array<double, kLines> q{}, sigma{}, tol{}, zoneTol{};
  int n = 0;
  std::array<double, kLines> bestDiff{};
  std::array<std::array<int, 3>, kLines> bestHkl{};
  std::array<Candidate, kKeptMonoclinic> kept{};
  int keptCount = 0, keptLimit = kKept;
  std::array<Candidate, kKeptMonoclinic + 6 * kDoubledMetrics> refined{};
  std::array<double, kCross> f{}, e{}, d{};
  int refinedCount = 0;
  // The inputs of the last refined candidates.
  bool cached = false;
  int cachedSystem = 0, cachedN = 0;
  double cachedVolumeMax = 0;
  std::array<double, kLines> cachedQ{}, cachedSigma{};
};
Work work;

// The direct metric (the inverse of the reciprocal one) and det M = 1/V^2;
// false when M is not positive definite.
bool DirectMetric(const Metric& m, double g[3][3], double& det) {
  const double A = m[0], B = m[1], C = m[2], D = m[3], E = m[4], F = m[5];
  const double c00 = B * C - D * D, c01 = E * D - F * C, c02 = F * D - B * E;
  det = A * c00 + F * c01 + E * c02;
  if (!(A > 0 && A * B - F * F > 0 && det > 0)) return false;
  g[0][0] = c00 / det;
  g[0][1] = g[1][0] = c01 / det;
  g[0][2] = g[2][0] = c02 / det;
  g[1][1] = (A * C - E * E) / det;
  g[1][2] = g[2][1] = (F * E - A * D) / det;
  g[2][2] = (A * B - F * F) / det;
  return true;
}

// Sets each line's tolerance: three errors and `rough` of its Q; the largest.
double SetTolerances(int nLines, double rough, std::array<double, kLines>& tol = work.tol) {
  double largest = 0;
  for (int i = 0; i < nLines; ++i) {
    tol[static_cast<size_t>(i)] = 3 * work.sigma[static_cast<size_t>(i)] + rough * work.q[static_cast<size_t>(i)];
    largest = std::max(largest, tol[static_cast<size_t>(i)]);
  }
  return largest;
}

// The lines 0..nLines-1 a lattice of the volume would meet within their
// tolerances by chance: N(Q) = (2 pi / 3) V Q^(3/2) points (one of each +-
// pair) lie within Q, `perQ` of them at each distinct Q (2 in a monoclinic
// lattice).
double ChanceCount(double volume, int nLines, double perQ) {
  double sum = 0;
  for (int i = 0; i < nLines; ++i) {
    const double rho = 3.14159265358979323846 * volume * std::sqrt(work.q[static_cast<size_t>(i)]) / perQ;
    sum += std::min(1.0, 2 * work.tol[static_cast<size_t>(i)] * rho);
  }
  return sum;
}

// The lines 0..nLines-1 within their tolerance of a reflection of the metric;
// each line keeps its nearest reflection. -1 when the metric is no cell or
// would look through too many reflections.
int Score(const Metric& m, int nLines, double tolMax, double& figure) {
  double g[3][3], det = 0;
  figure = 0;
  if (nLines < 1 || !DirectMetric(m, g, det)) return -1;
  const double* q = work.q.data();
  const double qMax = q[nLines - 1] + tolMax;
  // |h| = |s . a| <= |s| a for a reflection s of the lattice.
  const double s = std::sqrt(qMax);
  const double hm = s * std::sqrt(g[0][0]), km = s * std::sqrt(g[1][1]), lm = s * std::sqrt(g[2][2]);
  if ((2 * hm + 1) * (2 * km + 1) * (2 * lm + 1) > 2.0 * kMaxReflections) return -1;
  const int hMax = static_cast<int>(hm), kMax = static_cast<int>(km), lMax = static_cast<int>(lm);
  for (int i = 0; i < nLines; ++i) work.bestDiff[static_cast<size_t>(i)] = std::numeric_limits<double>::infinity();
  const double A = m[0], B = m[1], C = m[2], D = m[3], E = m[4], F = m[5];
  // One of each +- pair: h > 0, or h = 0 and k > 0, or h = k = 0 and l > 0.
  for (int h = 0; h <= hMax; ++h) {
    for (int k = h ? -kMax : 0; k <= kMax; ++k) {
      const double qhk = h * h * A + k * k * B + 2.0 * h * k * F;
      const double lin = 2.0 * (k * D + h * E);
      for (int l = (h || k) ? -lMax : 1; l <= lMax; ++l) {
        const double Q = qhk + l * (l * C + lin);
        if (Q > qMax) continue;
        int i = static_cast<int>(std::lower_bound(q, q + nLines, Q - tolMax) - q);
        for (; i < nLines && q[i] <= Q + tolMax; ++i) {
          const size_t is = static_cast<size_t>(i);
          const double diff = std::fabs(q[i] - Q);
          if (diff < work.bestDiff[is]) {
            work.bestDiff[is] = diff;
            work.bestHkl[is] = {h, k, l};
          }
        }
      }
    }
  }
  int count = 0;
  for (int i = 0; i < nLines; ++i) {
    const size_t is = static_cast<size_t>(i);
    if (work.bestDiff[is] <= work.tol[is]) {
      ++count;
      const double x = work.bestDiff[is] / std::max(work.tol[is], 1e-300);
      figure += x * x;
    }
  }
  return count;
}

// The lines 0..nLines-1 within their tolerance of a reflection of the zone
// with the two-dimensional metric (q1, q2, x): Q = h^2 q1 + k^2 q2 + 2hk x.
// With the sum of squared deviations in units of the tolerance; -1 when the
// metric is no zone.
int ZoneScore(double q1, double q2, double x, int nLines, double tolMax, double& figure) {
  figure = 0;
  const double det = q1 * q2 - x * x;
  if (nLines < 1 || !(q1 > 0 && det > 0)) return -1;
  const double* q = work.q.data();
  const double qMax = q[nLines - 1] + tolMax;
  const double hm = std::sqrt(qMax * q2 / det), km = std::sqrt(qMax * q1 / det);
  if ((2 * hm + 1) * (2 * km + 1) > 2.0 * kMaxReflections) return -1;
  const int hMax = static_cast<int>(hm), kMax = static_cast<int>(km);
  for (int i = 0; i < nLines; ++i) work.bestDiff[static_cast<size_t>(i)] = std::numeric_limits<double>::infinity();
  for (int h = 0; h <= hMax; ++h) {
    for (int k = h ? -kMax : 1; k <= kMax; ++k) {
      const double Q = h * h * q1 + k * k * q2 + 2.0 * h * k * x;
      if (Q > qMax) continue;
      int i = static_cast<int>(std::lower_bound(q, q + nLines, Q - tolMax) - q);
      for (; i < nLines && q[i] <= Q + tolMax; ++i)
        work.bestDiff[static_cast<size_t>(i)] = std::min(work.bestDiff[static_cast<size_t>(i)], std::fabs(q[i] - Q));
    }
  }
  // A line counts once within the wide tolerance and once more within the
  // narrow one: the wide one alone does not part lines 1 % apart.
  int count = 0;
  for (int i = 0; i < nLines; ++i) {
    const size_t is = static_cast<size_t>(i);
    if (work.bestDiff[is] <= work.zoneTol[is]) {
      count += work.bestDiff[is] <= work.tol[is] ? 2 : 1;
      const double r = work.bestDiff[is] / std::max(work.zoneTol[is], 1e-300);
      figure += r * r;
    }
  }
  return count;
}

// Linear least squares of the terms (bits of `terms`: A, B, C, D, E, F) on
// the lines that the last Score found within tolerance, each weighted by its
// error; the other terms keep their values. False when fewer lines than terms
// and one, or when the equations or the result are no cell.
bool Refine(Metric& m, int nLines, int terms = kAllTerms) {
  int index[6], nt = 0;
  for (int t = 0; t < 6; ++t)
    if (terms & (1 << t)) index[nt++] = t;
  double N[6][7] = {};
  int used = 0;
  for (int i = 0; i < nLines; ++i) {
    const size_t is = static_cast<size_t>(i);
    if (!(work.bestDiff[is] <= work.tol[is])) continue;
    const double h = work.bestHkl[is][0], k = work.bestHkl[is][1], l = work.bestHkl[is][2];
    const double all[6] = {h * h, k * k, l * l, 2 * k * l, 2 * h * l, 2 * h * k};
    double y = work.q[is];
    for (int t = 0; t < 6; ++t)
      if (!(terms & (1 << t))) y -= all[t] * m[static_cast<size_t>(t)];
    double x[6];
    for (int r = 0; r < nt; ++r) x[r] = all[index[r]];
    const double w = 1 / std::max(work.sigma[is] * work.sigma[is], 1e-30);
    for (int r = 0; r < nt; ++r) {
      for (int c = 0; c <= r; ++c) N[r][c] += w * x[r] * x[c];
      N[r][6] += w * x[r] * y;
    }
    ++used;
  }
  if (used < nt + 1) return false;
  for (int r = 0; r < nt; ++r)
    for (int c = r + 1; c < nt; ++c) N[r][c] = N[c][r];
  double largest = 0;
  for (int r = 0; r < nt; ++r) largest = std::max(largest, N[r][r]);
  for (int col = 0; col < nt; ++col) {
    int pivot = col;
    for (int r = col + 1; r < nt; ++r)
      if (std::fabs(N[r][col]) > std::fabs(N[pivot][col])) pivot = r;
    if (!(std::fabs(N[pivot][col]) > 1e-12 * largest)) return false;
    for (int c = 0; c < 7; ++c) std::swap(N[col][c], N[pivot][c]);
    for (int r = 0; r < nt; ++r) {
      if (r == col) continue;
      const double f = N[r][col] / N[col][col];
      for (int c = col; c < 7; ++c) N[r][c] -= f * N[col][c];
    }
  }
  Metric x = m;
  for (int r = 0; r < nt; ++r) x[static_cast<size_t>(index[r])] = N[r][6] / N[r][r];
  double g[3][3], det = 0;
  if (!DirectMetric(x, g, det)) return false;
  m = x;
  return true;
}

// The cross term x of the zone of q1 and q2 (q1 <= q2): the sizes of
// (q_m - q1 - q2) / 2 over the lines with |q_m - q1 - q2| <= 2 q1, and 0, close
// ones once; of them the kZoneTerms whose zones explain most lines, each with
// both signs when `bothSigns` (a zone's lines do not tell the sign of its
// term). In a reduced basis |2x| <= q1; a line that merged with a close one
// can take a vector of that basis away, and the next basis has terms up to
// twice as large. Returns how many.
int CrossTerms(double q1, double q2, int nLines, double tolMax, bool bothSigns, std::array<double, kCross>& out) {
  std::array<double, kCross> size{};
  int count = 0;
  size[static_cast<size_t>(count++)] = 0;
  const double base = q1 + q2, reach = q1;
  for (int i = 0; i < work.n && count < kCross; ++i) {
    const size_t is = static_cast<size_t>(i);
    const double v = 0.5 * (work.q[is] - base), close = 1.5 * work.sigma[is];
    if (v > reach + close) break;
    if (std::fabs(v) > reach + close) continue;
    bool seen = false;
    for (int c = 0; c < count && !seen; ++c) seen = std::fabs(size[static_cast<size_t>(c)] - std::fabs(v)) <= close;
    if (!seen) size[static_cast<size_t>(count++)] = std::fabs(v);
  }
  // The best zones: their line count, then the sum of squared deviations.
  std::array<std::pair<int, double>, kCross> rank{};
  std::array<int, kCross> order{};
  for (int c = 0; c < count; ++c) {
    double figure = 0;
    rank[static_cast<size_t>(c)] = {ZoneScore(q1, q2, size[static_cast<size_t>(c)], nLines, tolMax, figure), figure};
    order[static_cast<size_t>(c)] = c;
  }
  std::sort(order.begin(), order.begin() + count, [&](int x, int y) {
    const auto& rx = rank[static_cast<size_t>(x)];
    const auto& ry = rank[static_cast<size_t>(y)];
    return rx.first != ry.first ? rx.first > ry.first : rx.second < ry.second;
  });
  int n = 0;
  for (int c = 0; c < std::min(count, kZoneTerms) && n + 2 <= kCross; ++c) {
    const double v = size[static_cast<size_t>(order[static_cast<size_t>(c)])];
    if (rank[static_cast<size_t>(order[static_cast<size_t>(c)])].first < 0) break;
    out[static_cast<size_t>(n++)] = v;
    if (bothSigns && v != 0) out[static_cast<size_t>(n++)] = -v;
  }
  return n;
}

void Keep(const Candidate& c) {
  if (work.keptCount < work.keptLimit) {
    work.kept[static_cast<size_t>(work.keptCount++)] = c;
    return;
  }
  int worst = 0;
  for (int i = 1; i < work.keptLimit; ++i)
    if (Better(work.kept[static_cast<size_t>(worst)], work.kept[static_cast<size_t>(i)])) worst = i;
  if (Better(c, work.kept[static_cast<size_t>(worst)])) work.kept[static_cast<size_t>(worst)] = c;
}

// Lattice points (one of each +- pair) at each distinct Q of a metric that
// fits the terms: 1 triclinic, 2 monoclinic, 4 orthorhombic.
double PointsPerQ(int terms) { return terms == kMonoclinicTerms ? 2 : terms == kRectangularTerms ? 4 : 1; }

// The metric scored on the first lines and kept when it explains seven of
// them and its cell is within Volume_max.
void ScoreAndKeep(const Metric& metric, int terms, int nFirst, double firstTol, double volumeMax) {
  Candidate cand;
  cand.m = metric;
  cand.terms = terms;
  double g[3][3], det = 0;
  if (!DirectMetric(cand.m, g, det)) return;
  cand.volume = 1 / std::sqrt(det);
  if (volumeMax > 0 && cand.volume > volumeMax) return;
  cand.count = Score(cand.m, nFirst, firstTol, cand.figure);
  cand.chance = ChanceCount(cand.volume, nFirst, PointsPerQ(terms));
  if (cand.count >= 7) Keep(cand);
}

// Buerger reduction of a direct metric: no edge may be shortened by adding or
// subtracting another, nor the longest by the sum of all three with signs.
void ReduceMetric(double g[3][3]) {
  for (int pass = 0; pass < 200; ++pass) {
    bool changed = false;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        if (i == j || !(2 * std::fabs(g[i][j]) > g[j][j] * (1 + 1e-9))) continue;
        // b_i := b_i - r b_j.
        const double r = std::round(g[i][j] / g[j][j]);
        g[i][i] += r * r * g[j][j] - 2 * r * g[i][j];
        for (int k = 0; k < 3; ++k) {
          if (k == i) continue;
          g[i][k] -= r * g[j][k];
          g[k][i] = g[i][k];
        }
        changed = true;
      }
    }
    int longest = 0;
    for (int i = 1; i < 3; ++i)
      if (g[i][i] > g[longest][longest]) longest = i;
    for (int s1 = -1; s1 <= 1 && !changed; s1 += 2) {
      for (int s2 = -1; s2 <= 1 && !changed; s2 += 2) {
        const double c[3] = {1.0, static_cast<double>(s1), static_cast<double>(s2)};
        double len = 0, dot[3] = {};
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) {
            len += c[i] * c[j] * g[i][j];
            dot[i] += c[j] * g[i][j];
          }
        if (!(len < g[longest][longest] * (1 - 1e-9))) continue;
        // The coefficient of the longest edge in the sum is +-1: still a basis.
        const double sign = c[longest];
        for (int i = 0; i < 3; ++i) {
          if (i == longest) continue;
          g[i][longest] = g[longest][i] = sign * dot[i];
        }
        g[longest][longest] = len;
        changed = true;
      }
    }
    if (!changed) return;
  }
}

// How far a cell lies outside the records' bounds (edges relative, cosines
// as they are); a fixed record does not count.
double Outside(const std::array<double, 6>& v, const double* lower, const double* upper) {
  double outside = 0;
  for (int i = 0; i < 6; ++i) {
    if (lower[i] == upper[i]) continue;
    const double x = v[static_cast<size_t>(i)];
    const double beyond = std::max(0.0, lower[i] - x) + std::max(0.0, x - upper[i]);
    outside += i < 3 ? beyond / x : beyond;
  }
  return outside;
}

// The cell of three lattice vectors given by their metric (dot products),
// with edges 1 and 2 reversed by `flips`: reversing an edge turns its two
// angles into their supplements.
std::array<double, 6> CellOf(const double m[3][3], int flips) {
  const double s1 = flips & 1 ? -1.0 : 1.0, s2 = flips & 2 ? -1.0 : 1.0;
  const double a = std::sqrt(m[0][0]), b = std::sqrt(m[1][1]), c = std::sqrt(m[2][2]);
  return {a, b, c, s1 * s2 * m[1][2] / (b * c), s2 * m[0][2] / (a * c), s1 * m[0][1] / (a * b)};
}

// The setting that lies best within the records' bounds: the reduced cell's
// edges in some order, some reversed; when none of those fits (the automatic
// bounds hold no reduced setting of a cell with an angle near 60 degrees),
// edges that are sums and differences of the reduced ones, the shortest
// that fit. The cell is then brought within the bounds.
void ChooseSetting(const double g[3][3], const double* lower, const double* upper, std::array<double, 6>& cell) {
  static constexpr int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  double bestOutside = std::numeric_limits<double>::infinity();
  for (const auto& o : kOrders) {
    double m[3][3];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) m[r][c] = g[o[r]][o[c]];
    for (int flips = 0; flips < 4; ++flips) {
      const std::array<double, 6> v = CellOf(m, flips);
      const double outside = Outside(v, lower, upper);
      if (outside < bestOutside) {
        bestOutside = outside;
        cell = v;
      }
    }
  }
  if (bestOutside > 0) {
    // One of each +- pair of the vectors with coefficients -1, 0, 1.
    int vectors[13][3], count = 0;
    for (int i = -1; i <= 1; ++i)
      for (int j = -1; j <= 1; ++j)
        for (int k = -1; k <= 1; ++k)
          if (i > 0 || (i == 0 && (j > 0 || (j == 0 && k > 0)))) {
            vectors[count][0] = i;
            vectors[count][1] = j;
            vectors[count++][2] = k;
          }
    auto dot = [&](const int* u, const int* v) {
      double sum = 0;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) sum += u[r] * v[c] * g[r][c];
      return sum;
    };
    double bestLength = std::numeric_limits<double>::infinity();
    for (int x = 0; x < count; ++x)
      for (int y = 0; y < count; ++y)
        for (int z = 0; z < count; ++z) {
          const int* u[3] = {vectors[x], vectors[y], vectors[z]};
          const int det = u[0][0] * (u[1][1] * u[2][2] - u[1][2] * u[2][1]) -
                          u[0][1] * (u[1][0] * u[2][2] - u[1][2] * u[2][0]) +
                          u[0][2] * (u[1][0] * u[2][1] - u[1][1] * u[2][0]);
          if (det != 1 && det != -1) continue;
          double m[3][3];
          for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m[r][c] = dot(u[r], u[c]);
          const double length = std::sqrt(m[0][0]) + std::sqrt(m[1][1]) + std::sqrt(m[2][2]);
          for (int flips = 0; flips < 4; ++flips) {
            const std::array<double, 6> v = CellOf(m, flips);
            const double outside = Outside(v, lower, upper);
            if (outside < bestOutside || (outside == bestOutside && length < bestLength)) {
              bestOutside = outside;
              bestLength = length;
              cell = v;
            }
          }
        }
  }
  for (int i = 0; i < 6; ++i)
    if (lower[i] != upper[i])
      cell[static_cast<size_t>(i)] = std::clamp(cell[static_cast<size_t>(i)], std::min(lower[i], upper[i]),
                                                std::max(lower[i], upper[i]));
}

// The reduced metric's edges, shortest first, and its volume: two cells of
// one lattice agree in them.
bool SameLattice(const double g1[3][3], double v1, const double g2[3][3], double v2) {
  double e1[3] = {g1[0][0], g1[1][1], g1[2][2]}, e2[3] = {g2[0][0], g2[1][1], g2[2][2]};
  std::sort(e1, e1 + 3);
  std::sort(e2, e2 + 3);
  for (int i = 0; i < 3; ++i)
    if (std::fabs(e1[i] - e2[i]) > 0.01 * e1[i]) return false;
  return std::fabs(v1 - v2) <= 0.01 * v1;
}

// Monoclinic cells (b unique): Q = h^2 A + k^2 B + l^2 C + 2hl E. The zones
// hk0 and 0kl have no cross term: a line (h00 with h 1 or 2) gives A, a line
// (0k0) or the difference of two (lines with the same h and l) gives B, and
// the zone of A and B is scored by the lines it explains. a and c play the
// same part, so the zone found may be either. With the zone, each line less
// h^2 A + k^2 B for small h and k leaves l^2 C + 2hl E: the values left with
// h = 0 are C (or 4 C), a pair left with h = 1 is C - 2E and C + 2E, and the
// values with h = 1 or 2 give E for a C. Each metric is scored on the first
// lines and the best are kept for refinement. An orthorhombic cell is the
// same with E = 0 (`rectangular`), where every h leaves l^2 C.
constexpr int kAxisLines = 10;        // lines that give A and B, alone or in pairs
constexpr int kZones = 48;            // zones of A and B taken further by their score
constexpr int kSupportedAxes = 24;    // values of B taken further with every A
constexpr int kFirstLineAxes = 8;     // and the first four lines as B or 4 B, whatever their support
constexpr int kRestLines = 32;        // lines whose rest gives C and E
constexpr int kZoneCross = 12;        // pairs (C, E) scored per zone
constexpr int kSlices = 512;          // slices of the values left, for lookups

struct MonoclinicWork {
  std::array<double, 2 * kAxisLines> a{};
  std::array<double, 2 * kAxisLines + 3 * kAxisLines * kAxisLines> b{};
  struct Zone {
    double a = 0, b = 0;
    double count = 0;
  };
  std::array<Zone, kZones + (kSupportedAxes + kFirstLineAxes) * 2 * kAxisLines + 4 * kFirstLineAxes * kFirstScoreLines> zones{};
  int zoneCount = 0;
  // Values left by the lines for h = 0, 1, 2, with their tolerances and
  // lines; sorted by value once all are in.
  struct Rest {
    double value, tol;
    int line;
  };
  std::array<std::array<Rest, kRestLines * 12>, 3> sorted{};
  std::array<int, 3> restCount{};
  std::array<std::array<int, kSlices + 1>, 3> sliceStart{};
  std::array<unsigned, kLines> seen{};
  unsigned stamp = 0;
  struct Pair {
    double c, e;
    double support;
  };
  std::array<Pair, kZoneCross> top{};
  int topCount = 0;
};
MonoclinicWork mono;

// Adds v to list[0..n) unless a value within rel of it is there.
template <size_t N>
void AddDistinct(std::array<double, N>& list, int& n, double v, double rel) {
  if (!(v > 0) || n >= static_cast<int>(N)) return;
  for (int i = 0; i < n; ++i)
    if (std::fabs(list[static_cast<size_t>(i)] - v) <= rel * v) return;
  list[static_cast<size_t>(n++)] = v;
}

// Whether a line j < n other than `skip` lies within tol of q, or q within tol of 0.
bool LineAt(double q, double tol, int n, int skip) {
  if (std::fabs(q) <= tol) return true;
  const double* qs = work.q.data();
  int i = static_cast<int>(std::lower_bound(qs, qs + n, q - tol) - qs);
  for (; i < n && qs[i] <= q + tol; ++i)
    if (i != skip) return true;
  return false;
}

// Lines j < n that h^2 A + k^2 B explains within twice their tolerance, less
// those it would meet by chance (pi / (4 sqrt(A B)) values per unit of Q).
double RectangularZoneScore(double A, double B, int n) {
  double count = 0;
  const double rho = 3.14159265358979323846 / (4 * std::sqrt(A * B));
  for (int j = 0; j < n; ++j) {
    const double q = work.q[static_cast<size_t>(j)], tol = 2 * work.tol[static_cast<size_t>(j)];
    bool hit = false;
    for (int h = 0; h * h * A <= q + tol && !hit; ++h)
      for (int k = h == 0 ? 1 : 0; h * h * A + k * k * B <= q + tol && !hit; ++k)
        hit = std::fabs(q - h * h * A - k * k * B) <= tol;
    count += hit - std::min(1.0, 2 * tol * rho);
  }
  return count;
}

void MonoclinicCandidates(int nFirst, double firstTol, double volumeMax, bool rectangular) {
  Work& w = work;
  MonoclinicWork& m = mono;
  const int nAxis = std::min(kAxisLines, w.n);
  int na = 0, nb = 0;
  for (int i = 0; i < nAxis; ++i) {
    const double q = w.q[static_cast<size_t>(i)];
    AddDistinct(m.a, na, q, 0.002);
    AddDistinct(m.a, na, q / 4, 0.002);
    AddDistinct(m.b, nb, q, 0.002);
    AddDistinct(m.b, nb, q / 4, 0.002);
  }
  for (int i = 0; i < nAxis; ++i)
    for (int j = i + 1; j < nAxis; ++j) {
      const double dq = w.q[static_cast<size_t>(j)] - w.q[static_cast<size_t>(i)];
      AddDistinct(m.b, nb, dq, 0.002);
      AddDistinct(m.b, nb, dq / 3, 0.002);
      AddDistinct(m.b, nb, dq / 4, 0.002);
    }
  // 1. The zones of A and B: those that explain most of the first lines
  // beyond chance, and
  // every A with each of the values of B that most pairs of lines are apart
  // by (a line less B or 4 B is another line, or 0): the zone hk0 holds few
  // lines of a cell with a long c, and a zone of a tiny B explains many by
  // chance.
  m.zoneCount = 0;
  auto addZone = [&](double A, double B, double count) {
    for (int z = 0; z < m.zoneCount; ++z)
      if (m.zones[static_cast<size_t>(z)].a == A && m.zones[static_cast<size_t>(z)].b == B) return;
    int at = -1;
    if (m.zoneCount < kZones) {
      at = m.zoneCount++;
    } else {
      at = 0;
      for (int z = 1; z < m.zoneCount; ++z)
        if (m.zones[static_cast<size_t>(z)].count < m.zones[static_cast<size_t>(at)].count) at = z;
      if (m.zones[static_cast<size_t>(at)].count >= count) return;
    }
    m.zones[static_cast<size_t>(at)] = {A, B, count};
  };
  for (int i = 0; i < na; ++i)
    for (int j = 0; j < nb; ++j) {
      const double A = m.a[static_cast<size_t>(i)], B = m.b[static_cast<size_t>(j)];
      if (std::fabs(A - B) > 0.002 * A) addZone(A, B, RectangularZoneScore(A, B, nFirst));
    }
  std::array<int, 2 * kAxisLines + 3 * kAxisLines * kAxisLines> support{}, order{};
  for (int j = 0; j < nb; ++j) {
    const double B = m.b[static_cast<size_t>(j)];
    int count = 0;
    for (int i = 0; i < nFirst; ++i) {
      const double q = w.q[static_cast<size_t>(i)], tol = 2 * w.tol[static_cast<size_t>(i)];
      count += LineAt(q - B, tol, nFirst, i) || LineAt(q - 4 * B, tol, nFirst, i);
    }
    support[static_cast<size_t>(j)] = count;
    order[static_cast<size_t>(j)] = j;
  }
  std::sort(order.begin(), order.begin() + nb, [&](int x, int y) {
    return support[static_cast<size_t>(x)] != support[static_cast<size_t>(y)] ? support[static_cast<size_t>(x)] > support[static_cast<size_t>(y)]
                                                                                : m.b[static_cast<size_t>(x)] > m.b[static_cast<size_t>(y)];
  });
  // The first lines of a cell with a long b are often its 0k0 (020 and 040
  // of a 2_1 axis): few pairs of lines are B or 4 B apart there. (Their zones
  // crowd more metrics into the kept ones: a monoclinic search keeps more.)
  const int scored = m.zoneCount;
  const int supported = std::min(nb, kSupportedAxes);
  const int firstLineAxes = std::min(nb, kFirstLineAxes);
  for (int j = 0; j < firstLineAxes; ++j) {
    bool taken = false;
    for (int ob = 0; ob < supported && !taken; ++ob) taken = order[static_cast<size_t>(ob)] == j;
    if (!taken) order[static_cast<size_t>(supported + j)] = j;
    else order[static_cast<size_t>(supported + j)] = -1;
  }
  for (int ob = 0; ob < supported + firstLineAxes; ++ob)
    for (int i = 0; i < na && order[static_cast<size_t>(ob)] >= 0; ++i) {
      const double A = m.a[static_cast<size_t>(i)], B = m.b[static_cast<size_t>(order[static_cast<size_t>(ob)])];
      bool seen = false;
      for (int z = 0; z < scored && !seen; ++z) seen = m.zones[static_cast<size_t>(z)].a == A && m.zones[static_cast<size_t>(z)].b == B;
      if (!seen && std::fabs(A - B) > 0.002 * A && m.zoneCount < static_cast<int>(m.zones.size()))
        m.zones[static_cast<size_t>(m.zoneCount++)] = {A, B, 0};
    }
  // With such a B, a line less B or 4 B may be 100 (110 and 120 seen, 100
  // not: missed, or the first orders of a and c both absent); and with A
  // from the first lines (100 and 200 of a long a), a line less A or 4 A
  // may be 010 (absent by a 2_1 axis).
  for (int j = 0; j < firstLineAxes; ++j) {
    const double B = m.b[static_cast<size_t>(j)], A0 = j < na ? m.a[static_cast<size_t>(j)] : 0;
    for (int i = 0; i < std::min(kFirstScoreLines, w.n); ++i)
      for (const double k2 : {1.0, 4.0}) {
        const double A = w.q[static_cast<size_t>(i)] - k2 * B, B0 = w.q[static_cast<size_t>(i)] - k2 * A0;
        if (A > 2 * B && m.zoneCount < static_cast<int>(m.zones.size())) m.zones[static_cast<size_t>(m.zoneCount++)] = {A, B, 0};
        if (A0 > 0 && B0 > 2 * A0 && m.zoneCount < static_cast<int>(m.zones.size())) m.zones[static_cast<size_t>(m.zoneCount++)] = {A0, B0, 0};
      }
  }
  const int nRest = std::min(kRestLines, w.n);
  for (int z = 0; z < m.zoneCount; ++z) {
    const double A = m.zones[static_cast<size_t>(z)].a, B = m.zones[static_cast<size_t>(z)].b;
    // 2. What the lines leave for l^2 C + 2hl E, by h.
    // A line the zone explains by itself (a rest of 0) says nothing of C and E.
    m.restCount.fill(0);
    for (int j = 0; j < nRest; ++j) {
      const double q = w.q[static_cast<size_t>(j)], tol = w.tol[static_cast<size_t>(j)];
      bool ofZone = false;
      for (int h = 0; h <= 4 && !ofZone; ++h)
        for (int k = 0; k < 12 && !ofZone; ++k) {
          const double r = q - h * h * A - k * k * B;
          if (r < -tol) break;
          ofZone = r <= tol;
        }
      if (ofZone) continue;
      for (int h = 0; h <= 2; ++h)
        for (int k = 0; k < 12; ++k) {
          const double r = q - h * h * A - k * k * B;
          if (r <= tol) break;
          int& n = m.restCount[static_cast<size_t>(h)];
          if (n < static_cast<int>(m.sorted[0].size())) m.sorted[static_cast<size_t>(h)][static_cast<size_t>(n++)] = {r, tol, j};
        }
    }
    // 3. (C, E): from a pair left with h = 1 (C - 2E and C + 2E), or a value
    // left with h = 0 (C, or 4 C) with one left with h = 1 or 2; the pairs
    // that most lines confirm are scored.
    // The values of each h sorted, for the lookups of the support.
    double restTol = 0;
    for (int h = 0; h <= 2; ++h) {
      const int n = m.restCount[static_cast<size_t>(h)];
      auto& sorted = m.sorted[static_cast<size_t>(h)];
      for (int t = 0; t < n; ++t) restTol = std::max(restTol, sorted[static_cast<size_t>(t)].tol);
      std::sort(sorted.begin(), sorted.begin() + n,
                [](const MonoclinicWork::Rest& x, const MonoclinicWork::Rest& y) { return x.value < y.value; });
    }
    // Where each slice of the values begins, so that a lookup goes straight to
    // its slice: the first value of each h at or above slice * width.
    double top = 0;
    for (int h = 0; h <= 2; ++h)
      if (m.restCount[static_cast<size_t>(h)] > 0)
        top = std::max(top, m.sorted[static_cast<size_t>(h)][static_cast<size_t>(m.restCount[static_cast<size_t>(h)] - 1)].value);
    const double width = std::max(top, 1e-12) / kSlices, inverseWidth = 1 / width;
    for (int h = 0; h <= 2; ++h) {
      const auto& sorted = m.sorted[static_cast<size_t>(h)];
      auto& first = m.sliceStart[static_cast<size_t>(h)];
      int at = 0;
      for (int slice = 0; slice <= kSlices; ++slice) {
        while (at < m.restCount[static_cast<size_t>(h)] && sorted[static_cast<size_t>(at)].value < slice * width) ++at;
        first[static_cast<size_t>(slice)] = at;
      }
    }
    m.topCount = 0;
    auto firstAbove = [&](int h, double v) {
      const auto& sorted = m.sorted[static_cast<size_t>(h)];
      const int n = m.restCount[static_cast<size_t>(h)];
      if (!(v > 0)) return 0;
      if (v >= top) return v > top ? n : static_cast<int>(std::lower_bound(sorted.begin(), sorted.begin() + n, v,
                                                                         [](const MonoclinicWork::Rest& x, double y) { return x.value < y; }) -
                                                        sorted.begin());
      int at = m.sliceStart[static_cast<size_t>(h)][static_cast<size_t>(static_cast<int>(v * inverseWidth))];
      while (at < n && sorted[static_cast<size_t>(at)].value < v) ++at;
      return at;
    };
    // The lines (distinct) some value of which C or E explains, less the
    // values expected that near by chance (those of its h around it); with
    // `refit` C and E are fitted to those values first (C and E made of one
    // or two values carry their errors into C +- 4E). With E = 0 the values
    // C - 2hE and C + 2hE are one, and its chance is counted once.
    auto support = [&](double& C, double& E, bool refit) -> double {
      static constexpr double kAlpha[6] = {1, 4, 1, 1, 1, 1}, kBeta[6] = {0, 0, -2, 2, -4, 4};
      static constexpr int kH[6] = {0, 0, 1, 1, 2, 2};
      for (int pass = 0; pass < (refit ? 2 : 1); ++pass) {
        ++m.stamp;
        double lines = 0;
        double n00 = 0, n01 = 0, n11 = 0, y0 = 0, y1 = 0;
        for (int u = 0; u < 6; ++u) {
          if (E == 0 && (u == 3 || u == 5)) continue;
          const int h = kH[u];
          const auto& sorted = m.sorted[static_cast<size_t>(h)];
          const double t = kAlpha[u] * C + kBeta[u] * E, window = 20 * restTol;
          const int around = firstAbove(h, t + window) - firstAbove(h, t - window);
          for (int at = firstAbove(h, t - restTol); at < m.restCount[static_cast<size_t>(h)] && sorted[static_cast<size_t>(at)].value <= t + restTol; ++at) {
            const MonoclinicWork::Rest& r = sorted[static_cast<size_t>(at)];
            if (std::fabs(r.value - t) > r.tol || m.seen[static_cast<size_t>(r.line)] == m.stamp) continue;
            m.seen[static_cast<size_t>(r.line)] = m.stamp;
            ++lines;
            const double w = 1 / (r.tol * r.tol);
            n00 += w * kAlpha[u] * kAlpha[u];
            n01 += w * kAlpha[u] * kBeta[u];
            n11 += w * kBeta[u] * kBeta[u];
            y0 += w * kAlpha[u] * r.value;
            y1 += w * kBeta[u] * r.value;
          }
          lines -= around / 20.0;
        }
        if (pass == 1 || !refit) return lines;
        const double det = n00 * n11 - n01 * n01;
        if (n11 > 0 && det > 1e-12 * n00 * n11) {
          C = (y0 * n11 - y1 * n01) / det;
          E = std::fabs((n00 * y1 - n01 * y0) / det);
        } else if (n00 > 0) {
          C = (y0 - n01 * E) / n00;
        }
      }
      return 0;
    };
    auto offer = [&](double C, double E) {
      // A reduced pair of a and c: |2E| at most A and C (and some room for errors).
      if (!(C > 0) || E < 0 || E > 0.6 * std::min(A, C)) return;
      if (support(C, E, false) < 2) return;
      const double n = support(C, E, true);
      for (int u = 0; u < m.topCount; ++u) {
        auto& x = m.top[static_cast<size_t>(u)];
        if (std::fabs(x.c - C) <= 0.002 * C && std::fabs(x.e - E) <= 0.002 * C) {
          if (n > x.support) x = {C, E, n};
          return;
        }
      }
      int at = m.topCount;
      if (m.topCount < kZoneCross) {
        ++m.topCount;
      } else {
        at = 0;
        for (int u = 1; u < m.topCount; ++u)
          if (m.top[static_cast<size_t>(u)].support < m.top[static_cast<size_t>(at)].support) at = u;
        if (m.top[static_cast<size_t>(at)].support >= n) return;
      }
      m.top[static_cast<size_t>(at)] = {C, E, n};
    };
    // The pairs come from the first lines; every line confirms them. |2E| is
    // at most 0.6 A (see offer): the two values of a pair lie within 2.4 A.
    const int nBaseRest = std::min(kFirstScoreLines, w.n);
    const auto& r1 = m.sorted[1];
    for (int s1 = 0; s1 < m.restCount[1] && !rectangular; ++s1) {
      if (r1[static_cast<size_t>(s1)].line >= nBaseRest) continue;
      const double lo = r1[static_cast<size_t>(s1)].value;
      for (int s2 = s1 + 1; s2 < m.restCount[1] && r1[static_cast<size_t>(s2)].value - lo <= 2.4 * A; ++s2) {
        const double hi = r1[static_cast<size_t>(s2)].value;
        if (hi > lo && r1[static_cast<size_t>(s2)].line < nBaseRest && r1[static_cast<size_t>(s1)].line != r1[static_cast<size_t>(s2)].line)
          offer(0.5 * (lo + hi), 0.25 * (hi - lo));
      }
    }
    // A rectangular cell (orthorhombic) has E = 0, and every h leaves l^2 C.
    for (int h0 = 0; h0 <= (rectangular ? 2 : 0); ++h0)
      for (int s0 = 0; s0 < m.restCount[static_cast<size_t>(h0)]; ++s0) {
        const auto& r0 = m.sorted[static_cast<size_t>(h0)][static_cast<size_t>(s0)];
        if (r0.line >= nBaseRest) continue;
        for (const double C : {r0.value, 0.25 * r0.value}) {
          // A value of C that no other line's rest confirms (0kl of l 1 or 2) is
          // taken only with E from a pair above.
          double c = C, e0 = 0;
          if (support(c, e0, false) < 1) continue;
          offer(C, 0);
          if (rectangular) continue;
          // E from a value C +- 2hE, |E| at most 0.6 min(A, C).
          const double eMax = 0.6 * std::min(A, C);
          for (int h = 1; h <= 2; ++h) {
            const auto& rh = m.sorted[static_cast<size_t>(h)];
            for (int t = firstAbove(h, C - 2 * h * eMax); t < m.restCount[static_cast<size_t>(h)] && rh[static_cast<size_t>(t)].value <= C + 2 * h * eMax; ++t)
              if (rh[static_cast<size_t>(t)].line < nBaseRest) offer(C, std::fabs(rh[static_cast<size_t>(t)].value - C) / (2 * h));
          }
        }
      }
    for (int u = 0; u < m.topCount; ++u)
      ScoreAndKeep({A, B, m.top[static_cast<size_t>(u)].c, 0, rectangular ? 0.0 : m.top[static_cast<size_t>(u)].e, 0},
                   rectangular ? kRectangularTerms : kMonoclinicTerms, nFirst, firstTol, volumeMax);
  }
}

// The other way round, for a cell whose first lines are of the zone h0l
// (a long c with no absences there): A and C from two of the first lines
// (or a quarter of them), E from the lines at A + C +- 2E, and then B from
// what the lines leave over the zone's values (k^2 B with k 1 or 2), the
// value most lines confirm first.
constexpr int kObliqueBases = 8;      // lines that give A and C
constexpr int kZonePoints = 64;       // values of the zone h0l taken off the lines
constexpr int kAxisTries = 4;         // values of B scored per zone

struct ObliqueWork {
  std::array<double, kZonePoints> z{};
  std::array<std::pair<double, int>, kLines * kZonePoints> rests{};  // value, line
  std::array<double, kCross> e{};
  std::array<std::pair<double, double>, kAxisTries> best{};  // support, B
  std::array<unsigned, kLines> seen{};
  unsigned stamp = 0;
};
ObliqueWork oblique;

void ObliqueZoneCandidates(int nFirst, double firstTol, double zoneTol, double volumeMax) {
  Work& w = work;
  ObliqueWork& o = oblique;
  const int nBase = std::min(kObliqueBases, w.n);
  double restTol = 0;
  for (int j = 0; j < w.n; ++j) restTol = std::max(restTol, w.tol[static_cast<size_t>(j)]);
  for (int i = 0; i < nBase; ++i)
    for (int j = i + 1; j < nBase; ++j)
      for (int si = 1; si <= 4; si += 3)
        for (int sj = 1; sj <= 4; sj += 3) {
          const double A = w.q[static_cast<size_t>(i)] / si, C = w.q[static_cast<size_t>(j)] / sj;
          const int ne = CrossTerms(std::min(A, C), std::max(A, C), w.n, zoneTol, false, o.e);
          for (int t = 0; t < ne; ++t) {
            const double E = o.e[static_cast<size_t>(t)];
            if (A * C - E * E <= 0) continue;
            // The zone's values below the first lines, and what each line leaves over them.
            int nz = 0;
            const int nAll = std::min(w.n, kLines);
            const double top = w.q[static_cast<size_t>(nAll - 1)];
            for (int h = 0; h <= 2; ++h)
              for (int l = h == 0 ? 0 : -3; l <= 3 && nz < kZonePoints; ++l) {
                const double z = h * h * A + l * l * C + 2.0 * h * l * E;
                if (z < top) o.z[static_cast<size_t>(nz++)] = z;
              }
            int nr = 0;
            for (int m = 0; m < nAll; ++m)
              for (int u = 0; u < nz && nr < static_cast<int>(o.rests.size()); ++u) {
                const double r = w.q[static_cast<size_t>(m)] - o.z[static_cast<size_t>(u)];
                if (r > w.tol[static_cast<size_t>(m)]) o.rests[static_cast<size_t>(nr++)] = {r, m};
              }
            std::sort(o.rests.begin(), o.rests.begin() + nr);
            // The lines that leave k^2 B (k 1 to 3) over some zone value, less
            // the values expected near k^2 B by chance (the rests around it).
            auto support = [&](double B) {
              ++o.stamp;
              double lines = 0;
              for (int k = 1; k <= 3; ++k) {
                const double target = k * k * B, window = 20 * restTol;
                auto from = std::lower_bound(o.rests.begin(), o.rests.begin() + nr, std::make_pair(target - window, -1));
                int around = 0;
                for (auto it = from; it != o.rests.begin() + nr && it->first <= target + window; ++it) {
                  ++around;
                  if (std::fabs(it->first - target) > w.tol[static_cast<size_t>(it->second)] ||
                      o.seen[static_cast<size_t>(it->second)] == o.stamp)
                    continue;
                  o.seen[static_cast<size_t>(it->second)] = o.stamp;
                  ++lines;
                }
                lines -= around / 20.0;
              }
              return lines;
            };
            int nBest = 0;
            for (int u = 0; u < nr; ++u) {
              if (o.rests[static_cast<size_t>(u)].second >= nFirst) continue;
              for (int k = 1; k <= 2; ++k) {
                const double B = o.rests[static_cast<size_t>(u)].first / (k * k);
                bool seen = false;
                for (int v = 0; v < nBest && !seen; ++v) seen = std::fabs(o.best[static_cast<size_t>(v)].second - B) <= 0.002 * B;
                if (seen) continue;
                const double n = support(B);
                if (n < 1.5) continue;
                int at = nBest;
                if (nBest < kAxisTries) {
                  ++nBest;
                } else {
                  at = 0;
                  for (int v = 1; v < nBest; ++v)
                    if (o.best[static_cast<size_t>(v)].first < o.best[static_cast<size_t>(at)].first) at = v;
                  if (o.best[static_cast<size_t>(at)].first >= n) continue;
                }
                o.best[static_cast<size_t>(at)] = {n, B};
              }
            }
            for (int v = 0; v < nBest; ++v) {
              const double B = o.best[static_cast<size_t>(v)].second;
              // The zone as the lines have it, or with the first orders of a or c left out.
              const double zones[3][3] = {{A, C, E}, {A / 4, C, E / 2}, {A, C / 4, E / 2}};
              for (const auto& zz : zones) ScoreAndKeep({zz[0], B, zz[1], 0, zz[2], 0}, kMonoclinicTerms, nFirst, firstTol, volumeMax);
            }
          }
        }
}

// The lattice vectors with coefficients -2..2, one of each +- pair: the
// candidates for the edges of a setting of higher symmetry.
struct LatticeVectors {
  std::array<std::array<int, 3>, 62> c{};
  int count = 0;
  LatticeVectors() {
    for (int i = -2; i <= 2; ++i)
      for (int j = -2; j <= 2; ++j)
        for (int k = -2; k <= 2; ++k)
          if (i > 0 || (i == 0 && (j > 0 || (j == 0 && k > 0)))) c[static_cast<size_t>(count++)] = {i, j, k};
  }
};
const LatticeVectors latticeVectors;

int Determinant(const std::array<int, 3>& u, const std::array<int, 3>& v, const std::array<int, 3>& w) {
  return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0]);
}

// Angles within this cosine of 90 degrees count as right: the metric is
// fitted to the lines, and the search's fit mends what is left.
constexpr double kRightAngle = 0.01;

// The cell of the lattice of the direct metric g in the setting of `system`:
// 2 monoclinic (b on the twofold axis, a and c the shortest pair across it,
// beta obtuse), 3 orthorhombic (three edges at right angles). A primitive
// setting first; else one of twice the volume (a centred cell, which the
// search's primitive cell of the system then is). False when the metric has
// not the symmetry.
bool SystemSetting(const double g[3][3], int system, std::array<double, 6>& cell) {
  const LatticeVectors& lv = latticeVectors;
  std::array<double, 62> len{};
  auto dot = [&](const std::array<int, 3>& u, const std::array<int, 3>& v) {
    double sum = 0;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) sum += u[static_cast<size_t>(r)] * v[static_cast<size_t>(c)] * g[r][c];
    return sum;
  };
  for (int i = 0; i < lv.count; ++i) len[static_cast<size_t>(i)] = std::sqrt(dot(lv.c[static_cast<size_t>(i)], lv.c[static_cast<size_t>(i)]));
  auto right = [&](int i, int j) {
    return std::fabs(dot(lv.c[static_cast<size_t>(i)], lv.c[static_cast<size_t>(j)])) <=
           kRightAngle * len[static_cast<size_t>(i)] * len[static_cast<size_t>(j)];
  };
  double bestLength = std::numeric_limits<double>::infinity();
  int bestDet = 3, bu = -1, bv = -1, bw = -1;
  for (int u = 0; u < lv.count; ++u) {
    for (int v = 0; v < lv.count; ++v) {
      if (v == u || !right(u, v)) continue;
      for (int w = v + 1; w < lv.count; ++w) {
        if (w == u || !right(u, w) || (system == 3 && !right(v, w))) continue;
        const int det = std::abs(Determinant(lv.c[static_cast<size_t>(v)], lv.c[static_cast<size_t>(u)], lv.c[static_cast<size_t>(w)]));
        if (det < 1 || det > 2) continue;
        const double length = len[static_cast<size_t>(u)] + len[static_cast<size_t>(v)] + len[static_cast<size_t>(w)];
        if (det < bestDet || (det == bestDet && length < bestLength)) {
          bestDet = det;
          bestLength = length;
          bu = u;
          bv = v;
          bw = w;
        }
      }
    }
  }
  if (bu < 0) return false;
  const auto& U = lv.c[static_cast<size_t>(bu)];
  std::array<int, 3> V = lv.c[static_cast<size_t>(bv)], W = lv.c[static_cast<size_t>(bw)];
  if (system == 2) {
    // The shortest pair across the axis: v and w reduced in their plane.
    for (int step = 0; step < 100; ++step) {
      if (dot(V, V) > dot(W, W)) std::swap(V, W);
      const double r = std::round(dot(V, W) / dot(V, V));
      if (r == 0) break;
      for (int i = 0; i < 3; ++i) W[static_cast<size_t>(i)] -= static_cast<int>(r) * V[static_cast<size_t>(i)];
    }
  }
  const double a = std::sqrt(dot(V, V)), b = std::sqrt(dot(U, U)), c = std::sqrt(dot(W, W));
  double cosBeta = system == 2 ? dot(V, W) / (a * c) : 0.0;
  if (cosBeta > 0) cosBeta = -cosBeta;  // w reversed
  cell = {a, b, c, 0.0, cosBeta, 0.0};
  return true;
}

// Steps 1 and 2 of FindLineStartCells on the work's lines: the candidate
// metrics, refined and sorted best first; their number.
int RefinedCandidates(double volumeMax, int system) {
  Work& w = work;
  // 1. A, B, C from three of the first lines (A <= B <= C: the lines' order is
  // no constraint on the cell, whose edges are named by the setting at the
  // end); the cross terms from the lines where the sums of two of them, plus
  // or minus twice the term, fall. Two of the three can be taken not negative
  // by reversing an axis; the third keeps its sign.
  const int nBase = std::min(kBaseLines, w.n), nFirst = std::min(kFirstScoreLines, w.n);
  SetTolerances(w.n, kRough);
  double firstTol = 0;
  for (int i = 0; i < nFirst; ++i) firstTol = std::max(firstTol, w.tol[static_cast<size_t>(i)]);
  const double zoneTol = SetTolerances(w.n, kZoneRough, work.zoneTol);
  w.keptCount = 0;
  w.keptLimit = system == 2 ? kKeptMonoclinic : kKept;
  if (system == 2) {
    MonoclinicCandidates(nFirst, firstTol, volumeMax, false);
    ObliqueZoneCandidates(nFirst, firstTol, zoneTol, volumeMax);
  }
  if (system == 3) MonoclinicCandidates(nFirst, firstTol, volumeMax, true);
  for (int i = 0; i < nBase; ++i) {
    for (int j = i + 1; j < nBase; ++j) {
      for (int k = j + 1; k < nBase; ++k) {
        const double A = w.q[static_cast<size_t>(i)], B = w.q[static_cast<size_t>(j)], C = w.q[static_cast<size_t>(k)];
        const int nF = CrossTerms(A, B, w.n, zoneTol, false, w.f);
        const int nE = CrossTerms(A, C, w.n, zoneTol, false, w.e);
        const int nD = CrossTerms(B, C, w.n, zoneTol, true, w.d);
        for (int a = 0; a < nF; ++a) {
          for (int b = 0; b < nE; ++b) {
            for (int c = 0; c < nD; ++c)
              ScoreAndKeep({A, B, C, w.d[static_cast<size_t>(c)], w.e[static_cast<size_t>(b)], w.f[static_cast<size_t>(a)]},
                           kAllTerms, nFirst, firstTol, volumeMax);
          }
        }
      }
    }
  }

  // 2. The best refined on every line, their tolerance narrowing to three errors.
  auto refine = [&](Candidate& cand, double from) {
    for (const double rough : {from, from / 3, from / 9, 0.0}) {
      const double tolMax = SetTolerances(w.n, rough);
      double figure = 0;
      if (Score(cand.m, w.n, tolMax, figure) < 0 || !Refine(cand.m, w.n, cand.terms)) return false;
    }
    double g[3][3], det = 0;
    if (!DirectMetric(cand.m, g, det)) return false;
    cand.volume = 1 / std::sqrt(det);
    if (volumeMax > 0 && cand.volume > volumeMax) return false;
    cand.count = Score(cand.m, w.n, SetTolerances(w.n, 0), cand.figure);
    cand.chance = ChanceCount(cand.volume, w.n, PointsPerQ(cand.terms));
    return cand.count >= 7;
  };
  auto byMerit = [](const Candidate& x, const Candidate& y) {
    if (Merit(x) != Merit(y)) return Merit(x) > Merit(y);
    return x.volume < y.volume;
  };
  int nRefined = 0;
  for (int c = 0; c < w.keptCount; ++c) {
    Candidate cand = w.kept[static_cast<size_t>(c)];
    if (refine(cand, kRough)) w.refined[static_cast<size_t>(nRefined++)] = cand;
  }
  std::sort(w.refined.begin(), w.refined.begin() + nRefined, byMerit);
  // A metric may be a sub-cell's that leaves a few weak lines (of odd h, say)
  // off: the best are refined again with each axis doubled or four times as
  // long (a* divided, its cross terms with it), and kept when they explain
  // more lines.
  const int refinedFirst = nRefined;
  for (int c = 0, doubled = 0; c < refinedFirst && doubled < kDoubledMetrics; ++c) {
    // Distinct metrics only: many choices of lines refine to one.
    bool again = false;
    for (int u = 0; u < c && !again; ++u) {
      bool same = true;
      for (int t = 0; t < 6 && same; ++t)
        same = std::fabs(w.refined[static_cast<size_t>(u)].m[static_cast<size_t>(t)] - w.refined[static_cast<size_t>(c)].m[static_cast<size_t>(t)]) <=
               1e-3 * w.refined[static_cast<size_t>(c)].m[0];
      again = same;
    }
    if (again) continue;
    ++doubled;
    for (int axis = 0; axis < 3 && nRefined < static_cast<int>(w.refined.size()); ++axis)
      for (const double times : {2.0, 4.0}) {
        if (nRefined >= static_cast<int>(w.refined.size())) break;
        Candidate cand = w.refined[static_cast<size_t>(c)];
        // Terms A, B, C, D (kl), E (hl), F (hk): the axis's own divided by the
        // square of the factor, those that hold its index by the factor.
        static constexpr int kHoldsAxis[3][2] = {{4, 5}, {3, 5}, {3, 4}};
        cand.m[static_cast<size_t>(axis)] /= times * times;
        for (const int t : kHoldsAxis[axis]) cand.m[static_cast<size_t>(t)] /= times;
        // The lines the sub-cell left off may stand a percent away at first.
        if (refine(cand, kZoneRough) && cand.count > w.refined[static_cast<size_t>(c)].count)
          w.refined[static_cast<size_t>(nRefined++)] = cand;
      }
  }
  std::sort(w.refined.begin(), w.refined.begin() + nRefined, byMerit);

  return nRefined;
}

}  // namespace

void FindLineStartCells(const double* d, const double* error, int n, double assumedError, double volumeMax,
                        const double* lower, const double* upper, LineStartCells& out, int system) {
  out.count = 0;
  Work& w = work;
  w.n = 0;
  for (int i = 0; i < n && w.n < kLines; ++i) {
    if (!(d[i] > 0)) continue;
    // A line given as exact is taken as known to a millionth.
    const double sd = std::max(std::fabs(error[i] > 0 ? error[i] : assumedError), 1e-6 * d[i]);
    const double q = 1 / (d[i] * d[i]);
    w.sorted[static_cast<size_t>(w.n++)] = {q, 2 * q * sd / d[i]};
  }
  std::sort(w.sorted.begin(), w.sorted.begin() + w.n);
  for (int i = 0; i < w.n; ++i) {
    w.q[static_cast<size_t>(i)] = w.sorted[static_cast<size_t>(i)].first;
    w.sigma[static_cast<size_t>(i)] = w.sorted[static_cast<size_t>(i)].second;
  }
  // Six terms need more lines than six to be tested at all.
  if (w.n < 8) return;
  // The same lines of the same system as the last time (the preparation looks
  // at the cells of the lines before the search starts from them): only the
  // settings within the bounds are made again.
  bool again = w.cached && w.cachedSystem == system && w.cachedVolumeMax == volumeMax && w.cachedN == w.n;
  for (int i = 0; i < w.n && again; ++i)
    again = w.cachedQ[static_cast<size_t>(i)] == w.q[static_cast<size_t>(i)] && w.cachedSigma[static_cast<size_t>(i)] == w.sigma[static_cast<size_t>(i)];
  int nRefined = w.refinedCount;
  if (!again) {
    nRefined = RefinedCandidates(volumeMax, system);
    w.cached = true;
    w.cachedSystem = system;
    w.cachedVolumeMax = volumeMax;
    w.cachedN = w.n;
    w.cachedQ = w.q;
    w.cachedSigma = w.sigma;
    w.refinedCount = nRefined;
  }

  // 3. The best distinct lattices, reduced, in a setting within the bounds.
  double taken[kFoundStarts][3][3];
  std::array<double, kFoundStarts> takenVolume{};
  for (int c = 0; c < nRefined && out.count < kFoundStarts; ++c) {
    const Candidate& cand = w.refined[static_cast<size_t>(c)];
    double g[3][3], det = 0;
    if (!DirectMetric(cand.m, g, det)) continue;
    ReduceMetric(g);
    bool seen = false;
    for (int t = 0; t < out.count && !seen; ++t) seen = SameLattice(taken[t], takenVolume[static_cast<size_t>(t)], g, cand.volume);
    if (seen) continue;
    for (int r = 0; r < 3; ++r)
      for (int s = 0; s < 3; ++s) taken[out.count][r][s] = g[r][s];
    takenVolume[static_cast<size_t>(out.count)] = cand.volume;
    std::array<double, 6>& cell = out.cell[static_cast<size_t>(out.count)];
    if (system == 2 || system == 3) {
      if (!SystemSetting(g, system, cell)) continue;
      for (int i = 0; i < 6; ++i)
        if (lower[i] != upper[i])
          cell[static_cast<size_t>(i)] = std::clamp(cell[static_cast<size_t>(i)], std::min(lower[i], upper[i]),
                                                    std::max(lower[i], upper[i]));
    } else {
      ChooseSetting(g, lower, upper, cell);
    }
    out.linesExplained[static_cast<size_t>(out.count)] = cand.count;
    ++out.count;
  }
}

void ForgetLineStartCells() { work.cached = false; }
