#pragma once
// Lattices compared through their shortest vectors: the three successive minima
// (the edges of the reduced cell), the volume and the next shortest lattice
// vectors (which carry the angles), so that any two cells of one lattice agree
// whatever edges and angles the search happened to report.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace reduced_cell {

struct Lattice {
  std::array<double, 3> edges{};  // successive minima, shortest first
  double volume = 0;
  std::vector<double> shortest;   // lengths of the shortest vectors (one of each +- pair)
};

inline Lattice Reduce(double a, double b, double c, double alphaDeg, double betaDeg, double gammaDeg) {
  const double r = 3.14159265358979323846 / 180;
  const double ca = std::cos(alphaDeg * r), cb = std::cos(betaDeg * r), cg = std::cos(gammaDeg * r);
  const double sg = std::sin(gammaDeg * r);
  using V = std::array<double, 3>;
  const V va{a, 0, 0}, vb{b * cg, b * sg, 0};
  const double cx = c * cb, cy = c * (ca - cb * cg) / sg;
  const V vc{cx, cy, std::sqrt(std::max(c * c - cx * cx - cy * cy, 0.0))};
  std::vector<V> vs;
  const int n = 4;
  for (int i = -n; i <= n; ++i)
    for (int j = -n; j <= n; ++j)
      for (int k = -n; k <= n; ++k) {
        // One of each +- pair.
        if (i < 0 || (i == 0 && (j < 0 || (j == 0 && k <= 0)))) continue;
        vs.push_back({i * va[0] + j * vb[0] + k * vc[0], i * va[1] + j * vb[1] + k * vc[1], k * vc[2] + j * vb[2]});
      }
  auto len = [](const V& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
  std::sort(vs.begin(), vs.end(), [&](const V& x, const V& y) { return len(x) < len(y); });
  auto cross = [](const V& x, const V& y) {
    return V{x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
  };
  const double volume = std::fabs(va[0] * vb[1] * vc[2]);
  Lattice out;
  out.volume = volume;
  const V& m1 = vs[0];
  size_t i2 = 1;
  while (i2 < vs.size() && len(cross(m1, vs[i2])) < 1e-6 * len(m1) * len(vs[i2])) ++i2;
  const V& m2 = vs[i2];
  const V n12 = cross(m1, m2);
  size_t i3 = i2 + 1;
  while (i3 < vs.size() &&
         std::fabs(n12[0] * vs[i3][0] + n12[1] * vs[i3][1] + n12[2] * vs[i3][2]) < 1e-6 * volume)
    ++i3;
  out.edges = {len(m1), len(m2), len(vs[i3])};
  for (size_t i = 0; i < 10 && i < vs.size(); ++i) out.shortest.push_back(len(vs[i]));
  return out;
}

// Empty when the two lattices agree within the relative tolerance (edges and
// shortest vectors) and volumeTolerance (volume); otherwise what differs.
inline std::string Compare(const Lattice& found, const Lattice& truth, double tolerance, double volumeTolerance) {
  auto rel = [](double x, double y) { return std::fabs(x - y) / std::max(std::fabs(y), 1e-12); };
  std::string why;
  for (int i = 0; i < 3; ++i)
    if (rel(found.edges[i], truth.edges[i]) > tolerance)
      why += " edge " + std::to_string(i + 1) + ": " + std::to_string(found.edges[i]) + " vs " +
             std::to_string(truth.edges[i]);
  if (rel(found.volume, truth.volume) > volumeTolerance)
    why += " volume " + std::to_string(found.volume) + " vs " + std::to_string(truth.volume);
  for (size_t i = 0; i < found.shortest.size() && i < truth.shortest.size(); ++i)
    if (rel(found.shortest[i], truth.shortest[i]) > tolerance) {
      why += " vector " + std::to_string(i + 1) + ": " + std::to_string(found.shortest[i]) + " vs " +
             std::to_string(truth.shortest[i]);
      break;
    }
  return why;
}

}  // namespace reduced_cell
