// The reduction of cells: the edge reduction of a cell (ReduceCellAxes) and
// the search's reduction of a found cell to its smallest cell that explains
// the same lines (halved edges, centrings made primitive).
#include <algorithm>
#include <cmath>

#include "core/cell_geometry.h"
#include "indexing/cell_search.h"
#include "indexing/search_reflections.h"

using namespace cell_search_detail;

namespace {

constexpr double kPi = 3.14159265358979323846;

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

namespace {

// The smaller cells of the same crystal system whose lattice holds the given
// one: new edge vectors as rows of multiples of a, b, c.
using CellTransform = std::array<std::array<double, 3>, 3>;

struct CellTransforms {
  std::array<CellTransform, 16> t{};
  int count = 0;
  void push_back(const CellTransform& x) { t[static_cast<size_t>(count++)] = x; }
  const CellTransform* begin() const { return t.data(); }
  const CellTransform* end() const { return t.data() + count; }
};

CellTransforms SubCellTransforms(int system) {
  CellTransforms list;
  const CellTransform unit{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  // One edge halved or thirded: every system whose edges are free of each other.
  for (const double part : {0.5, 1.0 / 3}) {
    for (int i = 0; i < 3; ++i) {
      CellTransform t = unit;
      t[static_cast<size_t>(i)][static_cast<size_t>(i)] = part;
      list.push_back(t);
    }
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

// A cell two or three times too large explains the lines of its sub-cell as
// well as the sub-cell does (its reflections include the sub-cell's), so the
// smaller must be reported: each sub-cell of the phase's system (an edge
// halved or thirded, a centring made primitive) is measured with the lines,
// and the one the lines speak for most (LinesFigure) replaces the found cell
// when they speak for it more. A sub-cell that explains the same lines always
// does, having half the reflections or fewer; superstructure lines the
// sub-cell leaves unexplained keep the larger cell.
void TAULSM::PreferSubCells() {
  const int n = std::clamp(NPar, 0, ParCapacity());
  std::array<double, MaxIndexPar + 1> candidate{};
  for (int round = 0; round < 8; ++round) {
    for (int k = 1; k <= n; ++k) Params[k].Value = BestValues[k];
    double mean0 = 0, max0 = 0;
    if (!MeasureCells(mean0, max0)) return;
    int distinct = 0;
    double bestFigure = LinesFigure(distinct);
    bool replaced = false;
    for (int p = 1; p <= CellPhases(); ++p) {
      const int base = 6 * (p - 1);
      const int system = Phases[p].CrystalSystem;
      PARREC* r = &Params[base];
      auto free = [&](int i) { return r[i].Lower != r[i].Upper && (r[i].N < 1 || r[i].N == base + i); };
      // No allocation: the search promises none per trial, and this runs once.
      struct {
        std::array<std::array<double, 6>, 16> c{};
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
        for (const double part : {0.5, 1.0 / 3}) {
          for (int i = 1; i <= 3; ++i) {
            if (!free(i)) continue;
            std::array<double, 6> cell{a, b, c, ca, cb, cg};
            cell[static_cast<size_t>(i - 1)] *= part;
            candidates.push_back(cell);
          }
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
          // The bounds the user gave hold for the reduced cell too.
          const double slack = i < 3 ? 1e-9 * rec.Value : 1e-9;
          if (rec.Value < rec.Lower - slack || rec.Value > rec.Upper + slack) inBounds = false;
        }
        RefreshLinks();
        double mean1 = 0, max1 = 0;
        if (inBounds && MeasureCells(mean1, max1)) {
          const double figure = LinesFigure(distinct);
          if (figure > bestFigure) {
            bestFigure = figure;
            bestFigure_ = figure;
            BestFunctional = Control.Alpha * ChiRegul + Chi2PerDf;
            BestMeanDeviation = mean1;
            BestMaxDeviation = max1;
            for (int k = 1; k <= n; ++k) candidate[static_cast<size_t>(k)] = Params[k].Value;
            replaced = true;
          }
        }
        for (int k = 1; k <= n; ++k) Params[k].Value = BestValues[k];
      }
    }
    if (replaced)
      for (int k = 1; k <= n; ++k) BestValues[k] = candidate[static_cast<size_t>(k)];
    if (!replaced) break;
  }
  for (int k = 1; k <= n; ++k) Params[k].Value = BestValues[k];
}
