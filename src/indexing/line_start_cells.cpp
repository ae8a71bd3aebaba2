#include "indexing/line_start_cells.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

constexpr int kLines = 200;             // as many as the list holds
constexpr int kBaseLines = 8;           // the first lines, which may stand for A, B and C
constexpr int kFirstScoreLines = 16;    // lines of the first, cheap score
constexpr int kKept = 48;               // metrics refined after the first score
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

struct Candidate {
  Metric m{};
  int count = 0;
  double figure = 0;  // sum of squared deviations in units of the tolerance
  double volume = 0;
};

bool Better(const Candidate& x, const Candidate& y) {
  if (x.count != y.count) return x.count > y.count;
  return x.figure < y.figure;
}

// The module's work arrays: the search promises no allocation.
struct Work {
  std::array<std::pair<double, double>, kLines> sorted{};
  std::array<double, kLines> q{}, sigma{}, tol{}, zoneTol{};
  int n = 0;
  std::array<double, kLines> bestDiff{};
  std::array<std::array<int, 3>, kLines> bestHkl{};
  std::array<Candidate, kKept> kept{};
  int keptCount = 0;
  std::array<Candidate, kKept> refined{};
  std::array<double, kCross> f{}, e{}, d{};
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

// Linear least squares of the six terms on the lines that the last Score
// found within tolerance, each weighted by its error. False when fewer lines
// than terms and one, or when the equations or the result are no cell.
bool Refine(Metric& m, int nLines) {
  double N[6][7] = {};
  int used = 0;
  for (int i = 0; i < nLines; ++i) {
    const size_t is = static_cast<size_t>(i);
    if (!(work.bestDiff[is] <= work.tol[is])) continue;
    const double h = work.bestHkl[is][0], k = work.bestHkl[is][1], l = work.bestHkl[is][2];
    const double x[6] = {h * h, k * k, l * l, 2 * k * l, 2 * h * l, 2 * h * k};
    const double w = 1 / std::max(work.sigma[is] * work.sigma[is], 1e-30);
    for (int r = 0; r < 6; ++r) {
      for (int c = 0; c <= r; ++c) N[r][c] += w * x[r] * x[c];
      N[r][6] += w * x[r] * work.q[is];
    }
    ++used;
  }
  if (used < 7) return false;
  for (int r = 0; r < 6; ++r)
    for (int c = r + 1; c < 6; ++c) N[r][c] = N[c][r];
  double largest = 0;
  for (int r = 0; r < 6; ++r) largest = std::max(largest, N[r][r]);
  for (int col = 0; col < 6; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 6; ++r)
      if (std::fabs(N[r][col]) > std::fabs(N[pivot][col])) pivot = r;
    if (!(std::fabs(N[pivot][col]) > 1e-12 * largest)) return false;
    for (int c = 0; c < 7; ++c) std::swap(N[col][c], N[pivot][c]);
    for (int r = 0; r < 6; ++r) {
      if (r == col) continue;
      const double f = N[r][col] / N[col][col];
      for (int c = col; c < 7; ++c) N[r][c] -= f * N[col][c];
    }
  }
  Metric x{};
  for (int r = 0; r < 6; ++r) x[static_cast<size_t>(r)] = N[r][6] / N[r][r];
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
  if (work.keptCount < kKept) {
    work.kept[static_cast<size_t>(work.keptCount++)] = c;
    return;
  }
  int worst = 0;
  for (int i = 1; i < kKept; ++i)
    if (Better(work.kept[static_cast<size_t>(worst)], work.kept[static_cast<size_t>(i)])) worst = i;
  if (Better(c, work.kept[static_cast<size_t>(worst)])) work.kept[static_cast<size_t>(worst)] = c;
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

}  // namespace

void FindLineStartCells(const double* d, const double* error, int n, double assumedError, double volumeMax,
                        const double* lower, const double* upper, LineStartCells& out) {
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
  for (int i = 0; i < nBase; ++i) {
    for (int j = i + 1; j < nBase; ++j) {
      for (int k = j + 1; k < nBase; ++k) {
        const double A = w.q[static_cast<size_t>(i)], B = w.q[static_cast<size_t>(j)], C = w.q[static_cast<size_t>(k)];
        const int nF = CrossTerms(A, B, w.n, zoneTol, false, w.f);
        const int nE = CrossTerms(A, C, w.n, zoneTol, false, w.e);
        const int nD = CrossTerms(B, C, w.n, zoneTol, true, w.d);
        for (int a = 0; a < nF; ++a) {
          for (int b = 0; b < nE; ++b) {
            for (int c = 0; c < nD; ++c) {
              Candidate cand;
              cand.m = {A, B, C, w.d[static_cast<size_t>(c)], w.e[static_cast<size_t>(b)], w.f[static_cast<size_t>(a)]};
              double g[3][3], det = 0;
              if (!DirectMetric(cand.m, g, det)) continue;
              cand.volume = 1 / std::sqrt(det);
              if (volumeMax > 0 && cand.volume > volumeMax) continue;
              cand.count = Score(cand.m, nFirst, firstTol, cand.figure);
              if (cand.count < 7) continue;
              Keep(cand);
            }
          }
        }
      }
    }
  }

  // 2. The best refined on every line, their tolerance narrowing to three errors.
  int nRefined = 0;
  for (int c = 0; c < w.keptCount; ++c) {
    Candidate cand = w.kept[static_cast<size_t>(c)];
    bool ok = true;
    for (const double rough : {kRough, kRough / 3, 0.0}) {
      const double tolMax = SetTolerances(w.n, rough);
      double figure = 0;
      if (Score(cand.m, w.n, tolMax, figure) < 0 || !Refine(cand.m, w.n)) {
        ok = false;
        break;
      }
    }
    if (!ok) continue;
    double g[3][3], det = 0;
    if (!DirectMetric(cand.m, g, det)) continue;
    cand.volume = 1 / std::sqrt(det);
    if (volumeMax > 0 && cand.volume > volumeMax) continue;
    cand.count = Score(cand.m, w.n, SetTolerances(w.n, 0), cand.figure);
    if (cand.count < 7) continue;
    w.refined[static_cast<size_t>(nRefined++)] = cand;
  }
  std::sort(w.refined.begin(), w.refined.begin() + nRefined, [](const Candidate& x, const Candidate& y) {
    if (x.count != y.count) return x.count > y.count;
    return x.volume < y.volume;
  });

  // 3. The best distinct lattices, reduced, in a setting within the bounds.
  double taken[MaxLineStartCells][3][3];
  std::array<double, MaxLineStartCells> takenVolume{};
  for (int c = 0; c < nRefined && out.count < MaxLineStartCells; ++c) {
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
    ChooseSetting(g, lower, upper, out.cell[static_cast<size_t>(out.count)]);
    out.linesExplained[static_cast<size_t>(out.count)] = cand.count;
    ++out.count;
  }
}
