// Powder indexing of a measured time-of-flight pattern as a user meets it: the
// fluorite-rich mixture 1A read by File > Input the Spectrum, its lines found by
// the program's own peak search with the widths read off the graph, the cubic F
// cell searched with every other dialog as it opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/crystal_records.h"
#include "core/peak_model.h"
#include "core/peak_search.h"
#include "core/random.h"
#include "indexing/cell_search.h"
#include "indexing/indexing_mode.h"
#include "pelix_menu_fixture.h"
#include "support/measured_tof.h"

namespace {

const std::string DataDir = RIVAR_DATA_DIR;

class MeasuredTofIndexing : public MeasuredPelixMenu {
 protected:
  // The spectrum read, and its lines found as d-spacings, the widths at the
  // start and the end as given (empty: as the dialog opens); the Pelix menu
  // answers queued.
  void FindLines(const std::string& first, const std::string& last) {
    measured_tof::QueueSpectrumInput(person, DataDir + "/mixture-tof.txt");
    ASSERT_TRUE(RunMenuCommand("&File", "Input the Spectrum"));
    ASSERT_EQ(person.PendingForms(), 0u);
    Choose(0);
    person.QueueForm([](TForm& f) {
      SelectItem(f, "RadioGroup1", 2);  // find peaks, as d-spacings
      PressButton(f, "Button1");
    });
    person.QueueForm([first, last](TForm& f) {
      if (!first.empty()) SetCell(f, "StringGrid1", 0, 0, first);
      if (!last.empty()) SetCell(f, "StringGrid1", 0, 1, last);
      PressButton(f, "Button1");
    });
    Ok();                              // the list of the points found
    person.QueueMessageAnswer(mrYes);  // N peaks found. Proceed?
    Ok();                              // the list window
  }
  // Full indexing of a cubic cell of the centring (0 P, 4 F), every other
  // dialog as it opens, one round.
  void IndexCubic(int centring) {
    Choose(1);
    Choose(1);  // " Full powder indexing"
    person.QueueForm([centring](TForm& f) {
      SelectItem(f, "RadioGroup1", 4);  // cubic
      SelectItem(f, "RadioGroup2", centring);
      PressButton(f, "Button1");
    });
    Ok();  // bounds and Volume_max
    Ok();  // the cell and its bounds
    Ok();  // " Data prepared"
    Choose(2);
    Ok();                              // Make
    Ok();                              // the bins
    person.QueueMessageAnswer(mrYes);  // Total N of tries
    person.QueueMessageAnswer(mrYes);  // Stop fitting?
    Choose(12);
    ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
    ASSERT_EQ(person.PendingForms(), 0u);
  }
};

// de Wolff's figures of a cubic F cell for lines d (descending) with errors e,
// worked out here from the cell alone: a line is indexed within three of its
// errors of the nearest reflection (h, k, l all even or all odd); M20 = Q20 /
// (2 <eps> N20) over the indexed lines of the first 20, N20 the distinct
// reflections with Q <= Q20.
struct Figures {
  int indexed = 0, firstLeft = 0;
  double m20 = 0;
};
Figures CubicFFigures(const std::vector<double>& d, const std::vector<double>& e, double a) {
  std::set<int> sums;
  for (int h = 0; h <= 15; ++h)
    for (int k = 0; k <= h; ++k)
      for (int l = 0; l <= k; ++l)
        if (h + k + l > 0 && h % 2 == k % 2 && k % 2 == l % 2) sums.insert(h * h + k * k + l * l);
  const auto nearest = [&](double line) {
    double best = 1e9;
    for (int n : sums) best = std::fabs(a / std::sqrt(n) - line) < std::fabs(best - line) ? a / std::sqrt(n) : best;
    return best;
  };
  Figures f;
  const size_t first = std::min<size_t>(20, d.size());
  double eps = 0;
  int counted = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    const double calc = nearest(d[i]);
    const bool indexed = std::fabs(calc - d[i]) <= 3 * e[i];
    f.indexed += indexed;
    if (i >= first) continue;
    if (!indexed) {
      ++f.firstLeft;
      continue;
    }
    eps += std::fabs(1 / (d[i] * d[i]) - 1 / (calc * calc));
    ++counted;
  }
  const double q20 = 1 / (d[first - 1] * d[first - 1]);
  int n20 = 0;
  for (int n : sums) n20 += n / (a * a) <= q20 * (1 + 1e-12);
  f.m20 = q20 / (2 * (eps / counted) * n20);
  return f;
}

TEST_F(MeasuredTofIndexing, FluoriteCellFromItsFoundLines) {
  // The lines are 11-20 channels wide (FWHM) at the start and 25-33 at the end.
  ASSERT_NO_FATAL_FAILURE(FindLines("12", "30"));
  ASSERT_NO_FATAL_FAILURE(IndexCubic(4));

  // Each line's d from its channel by the README's calibration.
  std::vector<double> d, e;
  for (int i = 1; i <= DSpacingCount; ++i) {
    e.push_back(DSpacings[i].Error > 0 ? DSpacings[i].Error : ExpError);
    EXPECT_NEAR(DSpacings[i].D, measured_tof::DOfTime(measured_tof::TimeOfChannel(DSpacings[i].X)), 1e-5) << i;
    d.push_back(DSpacings[i].D);
  }
  ASSERT_GE(d.size(), 20u);
  ASSERT_TRUE(std::is_sorted(d.rbegin(), d.rend()));

  // The peak tops lie 0.26-0.30 % above the reference cell (the sample 0.11-0.15 %
  // out, the tops 0.15 % above the Gaussian centres); the cell found from them
  // within 0.2-0.4 %.
  const double a = Phases[1].A;
  EXPECT_GT(a / measured_tof::FluoriteA, 1.002);
  EXPECT_LT(a / measured_tof::FluoriteA, 1.004);
  // The question after the round gives the cell's figures as worked out here.
  const Figures f = CubicFFigures(d, e, a);
  char expected[120];
  std::snprintf(expected, sizeof expected, "%d of %zu lines indexed,  M20 = %.1f  (%d of the first 20 not indexed)",
                f.indexed, d.size(), f.m20, f.firstLeft);
  bool asked = false;
  for (const std::string& t : person.Texts)
    if (t.rfind("Chi^2 = ", 0) == 0) {
      asked = true;
      EXPECT_NE(t.find(expected), std::string::npos) << t << "\nexpected " << expected;
    }
  EXPECT_TRUE(asked);
  if (std::getenv("RIVAR_SHOW_INDEXING")) std::printf("%s  a = %.5f\n", expected, a);
  // Every line the cell leaves is a line of zincite or corundum, no fluorite line.
  EXPECT_GE(f.indexed, static_cast<int>(d.size()) - 6);
}

// The peak search's dialog as it opens (widths of 5 and 6 channels, far
// narrower than these lines: each top's error comes out 2-5 times too small,
// 0.0002-0.0005 A; each top is marked once), then cubic
// F or P with every dialog as it opens: the cell of the tops, 5.478-5.481 A,
// in both (once a = 4.54 for F and 5.49, "2 of 27 lines indexed", for P).
TEST_F(MeasuredTofIndexing, FluoriteCellFromTheDefaultPeakSearch) {
  ASSERT_NO_FATAL_FAILURE(FindLines("", ""));
  Choose(12);
  ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
  ASSERT_EQ(person.PendingForms(), 0u);
  for (const int centring : {4, 0}) {
    SCOPED_TRACE(centring == 4 ? "F" : "P");
    ASSERT_NO_FATAL_FAILURE(IndexCubic(centring));
    EXPECT_GT(Phases[1].A, 5.478);
    EXPECT_LT(Phases[1].A, 5.481);
  }
}

}  // namespace
