// The d kernels of the cell search against d worked out apart from them, from
// the inverse metric of the cell, for every crystal system they serve; the
// kernel this processor takes gives the plain loop's results to the last bit.
#include "indexing/d_spacing_kernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "cell_search_support.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// d from the inverse metric; 0 0 0 has none (0, as the kernels give it).
double IndependentD(const std::array<double, 6>& c, int h, int k, int l) {
  if (h == 0 && k == 0 && l == 0) return 0;
  return cell_test::ReferenceD({c[0], c[1], c[2], c[3], c[4], c[5]}, h, k, l);
}

struct Reflections {
  std::vector<std::array<int, 3>> hkl;
  std::array<std::vector<double>, 6> rows;  // h^2, k^2, l^2, hk, hl, kl, 1-based
  void Add(int h, int k, int l) {
    hkl.push_back({h, k, l});
    const double H = h, K = k, L = l;
    const double x[6] = {H * H, K * K, L * L, H * K, H * L, K * L};
    for (int i = 0; i < 6; ++i) {
      if (rows[static_cast<size_t>(i)].empty()) rows[static_cast<size_t>(i)].push_back(0);
      rows[static_cast<size_t>(i)].push_back(x[i]);
    }
  }
  int Count() const { return static_cast<int>(hkl.size()); }
};

// d of the list by a kernel, with or without the ends.
std::vector<double> DValuesBy(DKernel kernel, const Reflections& r, const double* w, double K, DEnds& ends) {
  std::vector<double> d(static_cast<size_t>(r.Count()) + 1, -1.0);
  const double* x[6];
  for (size_t i = 0; i < 6; ++i) x[i] = r.rows[i].data();
  ends = DEnds{};
  ends.iMax = r.Count();
  kernel(x, w, K, r.Count(), d.data(), ends);
  return d;
}

TEST(DSpacingKernels, EverySystemAgreesWithTheInverseMetricOnEveryPath) {
  struct Case {
    const char* name;
    int system;
    std::array<double, 6> cell;  // angstrom, degrees
  } const cases[] = {
      {"triclinic", 1, {5.1, 6.2, 7.3, 100, 95, 85}},
      {"monoclinic", 2, {7.12, 5.23, 6.45, 90, 103.5, 90}},
      {"orthorhombic", 3, {5.1, 6.7, 8.3, 90, 90, 90}},
      {"tetragonal", 4, {4.05, 4.05, 6.3, 90, 90, 90}},
      {"cubic", 5, {5.431, 5.431, 5.431, 90, 90, 90}},
      {"hexagonal", 6, {3.21, 3.21, 5.21, 90, 90, 120}},
      {"rhombohedral", 7, {5.05, 5.05, 5.05, 72, 72, 72}},
  };
  // Lists of every length modulo the four lanes, with 0 0 0 (no d) among the
  // reflections and, in the symmetric systems, reflections of equal d whose
  // order decides the ends.
  for (const Case& c : cases)
    for (int extra = 0; extra < 4; ++extra) {
      SCOPED_TRACE(std::string(c.name) + " +" + std::to_string(extra));
      Reflections r;
      // Indices up to 3: products such as 3 x 5 are not exact in binary, so a
      // fused multiply-add would round them otherwise than the plain loop.
      for (int h = -3; h <= 3; ++h)
        for (int k = -3; k <= 3; ++k)
          for (int l = 0; l <= 3; ++l) r.Add(h, k, l);
      for (int e = 0; e < extra; ++e) r.Add(e + 4, 1, 0);
      const double cosines[3] = {std::cos(c.cell[3] * kPi / 180), std::cos(c.cell[4] * kPi / 180),
                                 std::cos(c.cell[5] * kPi / 180)};
      const double v[6] = {c.cell[0], c.cell[1], c.cell[2], cosines[0], cosines[1], cosines[2]};
      const CellMetric m = MakeMetric(v, c.system);
      double w[6] = {}, K = 1;
      ASSERT_TRUE(GeneralForm(m, w, K));
      for (bool withEnds : {false, true}) {
        DEnds plainEnds, chosenEnds;
        const std::vector<double> plain = DValuesBy(PlainDKernel(withEnds), r, w, K, plainEnds);
        const std::vector<double> chosen = DValuesBy(ChosenDKernel(withEnds), r, w, K, chosenEnds);
        DEnds scanned;
        scanned.iMax = r.Count();
        for (int j = 1; j <= r.Count(); ++j) {
          const auto& hkl = r.hkl[static_cast<size_t>(j - 1)];
          const double expected = IndependentD(c.cell, hkl[0], hkl[1], hkl[2]);
          EXPECT_NEAR(plain[static_cast<size_t>(j)], expected, 1e-12 * std::max(expected, 1.0))
              << hkl[0] << hkl[1] << hkl[2];
          // Not close: the same. A search must not end elsewhere on another processor.
          EXPECT_EQ(chosen[static_cast<size_t>(j)], plain[static_cast<size_t>(j)]) << hkl[0] << hkl[1] << hkl[2];
          TakeEnds(plain[static_cast<size_t>(j)], j, scanned);
        }
        if (!withEnds) continue;
        for (const DEnds* e : {&plainEnds, &chosenEnds}) {
          EXPECT_EQ(e->iMin, scanned.iMin);
          EXPECT_EQ(e->iMax, scanned.iMax);
          EXPECT_EQ(e->dMin, scanned.dMin);
          EXPECT_EQ(e->dMax, scanned.dMax);
        }
      }
    }
}

}  // namespace
