// The reference data of the Test menu run through the analysis modes they were made
// for: the ZrO2 spectrum refined back to its cell by the Rietveld menu, the d-spacing
// sets indexed by the Pelix menu, the peak-analysis records fitted by the KESTA menu.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "core/cell_geometry.h"
#include "core/crystal_records.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/peak_search.h"
#include "core/random.h"
#include "crystal/hkl.h"
#include "crystal/phase_metric.h"
#include "crystal/peak_functions.h"
#include "crystal/profile_shared.h"
#include "crystal/rietveld_model.h"
#include "crystal/rietveld_run.h"
#include "crystal/ui/rietveld_menu.h"
#include "indexing/cell_search.h"
#include "indexing/indexing_mode.h"
#include "shell/shell_fixture.h"
#include "spectra/kesta.h"
#include "spectra/test_data.h"

namespace {

class ReferenceFits : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ResetCrystalRecords();
    ResetHklState();
    ResetRietveldModelState();
    ResetProfileSharedState();
    ResetParamLayoutState();
    ResetRietveldRunState();
    ResetCellSearchState();
    ResetIndexingModeState();
    ResetKestaState();
    ResetPeakSearchState();
    ResetRandom();
    CreateFitObj();
    CreatePeakModels();
    protocol = std::tmpfile();
    ProtocolFile = protocol;
  }
  void TearDown() override {
    ProtocolFile = nullptr;
    std::fclose(protocol);
    FreePeakModels();
    FreeFitObj();
    ResetCellSearchState();
    ResetKestaState();
    ResetParamLayoutState();
    ResetRietveldModelState();
    ResetCrystalRecords();
    ShellTest::TearDown();
  }
  void Choose(int index) {
    person.QueueForm([index](TForm& f) {
      EXPECT_TRUE(SelectItem(f, "RadioGroup1", index));
      PressButton(f, "Button1");
    });
  }
  void Ok() {
    person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });
  }
  std::FILE* protocol = nullptr;
};

// Phase 1's cell moved to a, b, c, beta, with everything that follows from it.
void SetPhaseCell(double a, double b, double c, double beta) {
  LATTICE& p = Phases[1];
  p.A = a, p.B = b, p.C = c, p.Beta = beta;
  const TCell cell = {a, b, c, p.Alpha, beta, p.Gamma};
  p.Volume = CellVolume(cell);
  TCell recip{};
  double volume = 0;
  CalcReciprocalCell(cell, recip, volume, 0);
  for (int i = 1; i <= 6; ++i) p.ReciprocalCell[i] = recip[static_cast<size_t>(i - 1)];
  CalcPhaseReciprocalCell(1);
}

// The spectrum was made from ZrO2Cell; a start 0.3 % off is refined back to it. The
// person fixes the thermal parameters in the parameter editor between the preparation
// and the fit, as one does while the scale is still far from its value.
TEST_F(ReferenceFits, RietveldSetRefinesToItsCell) {
  TestRietveld();
  ASSERT_TRUE(TestMenuReflections());
  Spectra[1]->Normalized = Spectra[1]->AbsCorrected = true;
  SetPhaseCell(ZrO2Cell[0] * 1.003, ZrO2Cell[1] * 0.997, ZrO2Cell[2] * 1.003, ZrO2Cell[4]);

  Choose(0);  // Prepare
  person.QueueForm([](TForm& f) {
    SetChecked(f, "CheckListBox1", 2, false);  // no STOP window
    PressButton(f, "Button1");
  });
  person.QueueForm([](TForm& f) {  // phase page: cell bounds 3 %, atoms fixed
    SetCell(f, "StringGrid1", 0, 0, "3");
    SetCell(f, "StringGrid1", 0, 1, "0");
    PressButton(f, "Button1");
  });
  person.QueueForm([](TForm& f) {  // " Check the prepared parameters" off: no editor
    SetChecked(f, "CheckListBox1", 0, false);
    PressButton(f, "Button1");
  });
  Choose(4);  // Exit
  RunRietveldMenu();
  ASSERT_EQ(person.PendingForms(), 0u);

  const int o = PhaseParamOffset(1);
  person.QueueForm([o](TForm& f) {  // Info > about Parameters: B of the four atoms fixed
    for (int a = 1; a <= 4; ++a) {
      const int row = o + 10 * a + 5;
      const std::string value = Form2->StringGrid1->Cell(3, row);
      SetCell(f, "StringGrid1", 2, row, value);
      SetCell(f, "StringGrid1", 4, row, value);
    }
    PressButton(f, "Button1");
  });
  ASSERT_TRUE(RunMenuCommand("&Info", "about Parameters"));
  ASSERT_EQ(FitObj->Params[o + 15].Lower, FitObj->Params[o + 15].Upper);

  Choose(1);  // Make
  person.QueueForm([](TForm& f) {
    EXPECT_EQ(f.Caption(), " Check the Fit Controls");
    SetCell(f, "StringGrid1", 0, 0, "40");  // GN-iter.: enough to converge from 0.3 % off
    PressButton(f, "Button1");
  });
  std::vector<std::string> result;
  person.QueueForm([&](TForm& f) {
    for (int i = 0; i < Form2->ListBox1->Count(); ++i) result.push_back(Form2->ListBox1->Item(i));
    PressButton(f, "Button1");
  });
  Choose(4);  // Exit
  RunRietveldMenu();
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_FALSE(FitPending[0]);
  ASSERT_GE(result.size(), 2u);
  EXPECT_EQ(result[1], "   INTERVAL =    305 -   740");
  // Within three errors of the cell (the counts carry Poisson noise), the errors
  // themselves a few in 1e4 of an edge.
  const LATTICE& p = Phases[1];
  const double cell[4] = {p.A, p.B, p.C, p.Beta}, expected[4] = {ZrO2Cell[0], ZrO2Cell[1], ZrO2Cell[2], ZrO2Cell[4]};
  for (int k = 0; k < 4; ++k) {
    const double error = p.CellErrors[static_cast<size_t>(k < 3 ? k + 1 : 5)];
    EXPECT_GT(error, 0) << k;
    EXPECT_LT(error, k < 3 ? 5e-4 : 5e-3) << k;
    EXPECT_NEAR(cell[k], expected[k], 3 * error) << k;
  }
}

// ---- Indexing ----

// Two settings of one lattice have the same lattice-vector lengths: the shortest
// twelve (each vector with its negative) and the volume stand for the reduced cell.
struct LatticeLengths {
  std::vector<double> Lengths;
  double Volume;
};

LatticeLengths LengthsOf(const TCell& c) {
  const double rad = 57.29577951308232;
  const double ca = std::cos(c[3] / rad), cb = std::cos(c[4] / rad), cg = std::cos(c[5] / rad);
  const double sg = std::sin(c[5] / rad);
  const double cx = c[2] * cb, cy = c[2] * (ca - cb * cg) / sg;
  const double basis[3][3] = {{c[0], 0, 0},
                              {c[1] * cg, c[1] * sg, 0},
                              {cx, cy, std::sqrt(std::max(0.0, c[2] * c[2] - cx * cx - cy * cy))}};
  std::vector<double> lengths;
  for (int i = -3; i <= 3; ++i)
    for (int j = -3; j <= 3; ++j)
      for (int k = -3; k <= 3; ++k) {
        if (i == 0 && j == 0 && k == 0) continue;
        double s = 0;
        for (int t = 0; t < 3; ++t) {
          const double v = i * basis[0][t] + j * basis[1][t] + k * basis[2][t];
          s += v * v;
        }
        lengths.push_back(std::sqrt(s));
      }
  std::sort(lengths.begin(), lengths.end());
  lengths.resize(12);
  return {lengths, CellVolume(c)};
}

struct IndexCase {
  const char* Name;
  int Item;
  TCell TrueCell;     // from the "True:" text
  double Tolerance;   // the rounding of that text
  int Tries;
};

class IndexingSets : public ReferenceFits, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(IndexingSets, ReachTheirTrueCell) {
  const IndexCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  // Thousands of trials take many seconds under the sanitizers; the optimised build runs them.
  if (c.Tries > 1000) GTEST_SKIP() << "long search";
#endif
  CurSpectrum = 0;
  NPhases = 1;
  SetIndexingTestSet(c.Item);
  Choose(1);  // Prepare
  Choose(1);  // full powder indexing
  person.QueueForm([](TForm& f) {
    // The box opens unchecked: the volume the set puts in place holds.
    const TCheckListBox* checks = dynamic_cast<const TCheckListBox*>(f.FindControl("CheckListBox1"));
    ASSERT_NE(checks, nullptr);
    EXPECT_FALSE(checks->Checked(1));
    PressButton(f, "Button1");
  });
  Ok();  // hkl bounds and volume
  Ok();  // start cell
  Ok();  // " Data prepared"
  Choose(2);  // Make
  const int tries = c.Tries;
  person.QueueForm([tries](TForm& f) {
    SetCell(f, "StringGrid1", 0, 0, std::to_string(tries));
    SetChecked(f, "CheckListBox1", 1, false);  // random trials
    SetChecked(f, "CheckListBox1", 3, false);  // no progress window
    PressButton(f, "Button1");
  });
  person.QueueMessageAnswer(mrYes);  // stop once a fit is good
  ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
  EXPECT_EQ(person.PendingForms(), 0u);
  const LATTICE& p = Phases[1];
  const LatticeLengths found = LengthsOf({p.A, p.B, p.C, p.Alpha, p.Beta, p.Gamma});
  const LatticeLengths expected = LengthsOf(c.TrueCell);
  for (size_t i = 0; i < 12; ++i) EXPECT_NEAR(found.Lengths[i], expected.Lengths[i], 2 * c.Tolerance) << i;
  EXPECT_NEAR(found.Volume, expected.Volume, 3 * c.Tolerance * expected.Volume / expected.Lengths[0]);
}

INSTANTIATE_TEST_SUITE_P(
    TestMenu, IndexingSets,
    ::testing::Values(IndexCase{"Cubic", 3, {2.03, 2.03, 2.03, 90, 90, 90}, 0.005, 100},
                      IndexCase{"Orthorhombic", 2, {6.98, 9.18, 6.50, 90, 90, 90}, 0.01, 10000},
                      IndexCase{"ZrO2", 1, {5.32, 5.22, 5.15, 90, 99.3, 90}, 0.01, 1000},
                      IndexCase{"Triclinic", 4, {10.7, 6, 6.1, 107, 103, 82}, 0.06, 2000}),
    [](const ::testing::TestParamInfo<IndexCase>& info) { return std::string(info.param.Name); });

// ---- Peak analysis ----

// A peak-analysis spectrum fitted with one peak model at the channels it was made from,
// marked 1.5 channels off as a hand on the graph does: every position comes back and
// the heights keep their proportions (amplitude over the strongest one, the widths
// being those of one model) where they are known.
struct KestaCase {
  const char* Name;
  int Item;
  std::vector<TestPeak> Peaks;  // in channel order; height < 0: not known
  double Width;
  int BackgroundDegree;
  double PositionTolerance;
};

// The small-peak spectrum: only the strongest height is fixed, the others were drawn.
std::vector<TestPeak> SmallPeaks() {
  std::vector<TestPeak> peaks;
  for (double p : SmallPeakPositions) peaks.push_back({p, p == SmallPeakPositions[0] ? 1.0 : -1.0});
  std::sort(peaks.begin(), peaks.end(), [](const TestPeak& a, const TestPeak& b) { return a.Position < b.Position; });
  return peaks;
}

class KestaRecords : public ReferenceFits, public ::testing::WithParamInterface<KestaCase> {};

TEST_P(KestaRecords, FitToTheirPeaks) {
  const KestaCase& c = GetParam();
  CurSpectrum = 1;
  SetKestaTestSpectrum(c.Item);
  TSpectrum& s = *Spectra[1];
  s.Width0 = s.Width1 = c.Width;
  s.BackgroundMode = c.BackgroundDegree;
  s.FindMinMax();
  const int n = static_cast<int>(c.Peaks.size());
  MarkedCount = n;
  for (int k = 1; k <= n; ++k) {
    MarkedPos[k] = c.Peaks[k - 1].Position + (k % 2 ? 1.5 : -1.5);
    PointModels[k] = 1;
  }
  auto choose = [this](int index) {
    person.QueueForm([index](TForm& f) {
      EXPECT_EQ(f.Caption(), " PEAK / EXPONENTIAL  FITTING");
      SelectItem(f, "RadioGroup1", index);
      PressButton(f, "Button1");
    });
  };
  choose(2);  // prepare
  Ok();
  Ok();  // the parameter editor
  choose(4);  // fit
  Ok();  // the fit controls
  Ok();
  choose(7);  // exit
  ASSERT_TRUE(RunMenuCommand("&Kesta", ""));
  EXPECT_EQ(person.PendingForms(), 0u);
  ASSERT_EQ(MarkedCount, n);
  ASSERT_FALSE(FitPending[3]);
  // The points are kept in channel order, as the peaks are listed.
  int strongest = 1;
  for (int k = 1; k <= n; ++k)
    if (c.Peaks[k - 1].Height > c.Peaks[strongest - 1].Height) strongest = k;
  for (int k = 1; k <= n; ++k) {
    EXPECT_NEAR(ParamArray[6 + n + k].Value, c.Peaks[k - 1].Position, c.PositionTolerance) << k;
    if (c.Peaks[k - 1].Height >= 0) {
      EXPECT_NEAR(ParamArray[6 + k].Value / ParamArray[6 + strongest].Value, c.Peaks[k - 1].Height, 0.05) << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    TestMenu, KestaRecords,
    ::testing::Values(KestaCase{"HighCount", 2, {std::begin(HighCountPeaks), std::end(HighCountPeaks)}, 5.0, 0, 0.2},
                      KestaCase{"AsymmetricPeak", 3,
                                {std::begin(AsymmetricPeakParts), std::end(AsymmetricPeakParts)}, 7.0, 2, 0.2},
                      // Peaks of 17 to 84 counts on a background of 10 to 50: a channel.
                      KestaCase{"SmallPeaks", 1, SmallPeaks(), 6.0, 4, 1.0}),
    [](const ::testing::TestParamInfo<KestaCase>& info) { return std::string(info.param.Name); });

// ---- Exponential records ----
//
// The least-squares minimum of the exponential records, found without the program's
// engine: for given half-lives the background and the amplitudes enter the model
// linearly, so they are solved exactly (within their lower bounds, by trying each set
// of them held on its bound); the half-lives are searched on a grid over their bounds
// and refined from the best grid points by Nelder-Mead kept inside the bounds. The
// model itself (each decay's shape, where it ends) is the program's, read through the
// peak-sum model function with the records set.
class IndependentExponentialMinimum {
 public:
  // The records of FitObj as prepared: e exponentials on a constant background.
  explicit IndependentExponentialMinimum(int e) : e_(e) {
    const PARREC* p = FitObj->Params.data();
    for (int k = 0; k <= e_; ++k) lower_.push_back(p[k == 0 ? 1 : 6 + k].Lower);
    for (int m = 1; m <= e_; ++m) {
      lo_.push_back(p[2 * e_ + 6 + m].Lower);
      hi_.push_back(p[2 * e_ + 6 + m].Upper);
    }
    points_ = FitObj->NPoints;
  }
  int DegreesOfFreedom() const { return points_ - (1 + 2 * e_); }
  // The smallest chi-square (sum) over background and amplitudes for the half-lives.
  double Chi2(const std::vector<double>& widths) const {
    PARREC* p = FitObj->Params.data();
    for (int m = 1; m <= e_; ++m) p[2 * e_ + 6 + m].Value = widths[static_cast<size_t>(m - 1)];
    // chi-square of coefficients c: yy - 2 c.b + c.G.c, with the columns' weighted
    // products G and their products b with the counts.
    const int n = e_ + 1;  // background, amplitudes
    std::vector<double> G(static_cast<size_t>(n * n), 0.0), b(static_cast<size_t>(n), 0.0), col(b);
    double yy = 0;
    for (int N = 1; N <= points_; ++N) {
      double Y = 0, W = 0, F = 0;
      PeakSumModelFunction(Y, W, F, N, 1);
      for (int j = 0; j < n; ++j) col[static_cast<size_t>(j)] = p[j == 0 ? 1 : 6 + j].Deriv;
      yy += W * Y * Y;
      for (int u = 0; u < n; ++u) {
        b[static_cast<size_t>(u)] += W * col[static_cast<size_t>(u)] * Y;
        for (int v = 0; v < n; ++v) G[static_cast<size_t>(u * n + v)] += W * col[static_cast<size_t>(u)] * col[static_cast<size_t>(v)];
      }
    }
    const auto g = [&G, n](int u, int v) { return G[static_cast<size_t>(u * n + v)]; };
    double best = 1e300;
    for (int held = 0; held < (1 << n); ++held) {
      // The coefficients not held solved with the held ones on their lower bounds.
      std::vector<int> fr;
      for (int j = 0; j < n; ++j)
        if (!(held >> j & 1)) fr.push_back(j);
      const size_t f = fr.size();
      std::vector<std::vector<double>> a(f, std::vector<double>(f + 1, 0.0));
      for (size_t u = 0; u < f; ++u) {
        for (size_t v = 0; v < f; ++v) a[u][v] = g(fr[u], fr[v]);
        a[u][f] = b[static_cast<size_t>(fr[u])];
        for (int j = 0; j < n; ++j)
          if (held >> j & 1) a[u][f] -= lower_[static_cast<size_t>(j)] * g(fr[u], j);
      }
      bool ok = true;
      for (size_t c = 0; c < f && ok; ++c) {
        size_t piv = c;
        for (size_t r = c + 1; r < f; ++r)
          if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
        std::swap(a[c], a[piv]);
        ok = a[c][c] != 0;
        for (size_t r = 0; r < f && ok; ++r) {
          if (r == c) continue;
          const double q = a[r][c] / a[c][c];
          for (size_t v = c; v <= f; ++v) a[r][v] -= q * a[c][v];
        }
      }
      if (!ok) continue;
      std::vector<double> c(lower_);
      for (size_t u = 0; u < f; ++u) {
        c[static_cast<size_t>(fr[u])] = a[u][f] / a[u][u];
        ok = ok && c[static_cast<size_t>(fr[u])] >= lower_[static_cast<size_t>(fr[u])];
      }
      if (!ok) continue;
      double chi = yy;
      for (int u = 0; u < n; ++u) {
        chi -= 2 * c[static_cast<size_t>(u)] * b[static_cast<size_t>(u)];
        for (int v = 0; v < n; ++v) chi += c[static_cast<size_t>(u)] * g(u, v) * c[static_cast<size_t>(v)];
      }
      best = std::min(best, chi);
    }
    return best;
  }
  // chi2/df at the minimum, and its half-lives.
  double Minimum(std::vector<double>& widths) const {
    const int grid = e_ == 3 ? 8 : 20;
    std::vector<std::pair<double, std::vector<double>>> nodes;
    std::vector<int> at(static_cast<size_t>(e_), 0);
    for (;;) {
      std::vector<double> x(static_cast<size_t>(e_));
      for (size_t m = 0; m < x.size(); ++m) x[m] = lo_[m] + (hi_[m] - lo_[m]) * (at[m] + 0.5) / grid;
      nodes.emplace_back(Chi2(x), x);
      size_t m = 0;
      while (m < at.size() && ++at[m] == grid) at[m++] = 0;
      if (m == at.size()) break;
    }
    std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    double best = 1e300;
    for (size_t t = 0; t < 4; ++t) {
      double chi = 0;
      const std::vector<double> x = NelderMead(nodes[t].second, chi);
      if (chi < best) {
        best = chi;
        widths = x;
      }
    }
    return best / DegreesOfFreedom();
  }

 private:
  std::vector<double> Inside(std::vector<double> x) const {
    for (size_t m = 0; m < x.size(); ++m) x[m] = std::clamp(x[m], lo_[m], hi_[m]);
    return x;
  }
  std::vector<double> NelderMead(const std::vector<double>& start, double& chi) const {
    const size_t d = start.size();
    std::vector<std::vector<double>> s(d + 1, start);
    for (size_t m = 0; m < d; ++m) s[m + 1][m] += (s[m + 1][m] + 0.05 * (hi_[m] - lo_[m]) <= hi_[m] ? 1 : -1) * 0.05 * (hi_[m] - lo_[m]);
    std::vector<double> f(d + 1);
    for (size_t i = 0; i <= d; ++i) f[i] = Chi2(s[i]);
    for (int round = 0; round < 2000; ++round) {
      std::vector<size_t> o(d + 1);
      for (size_t i = 0; i <= d; ++i) o[i] = i;
      std::sort(o.begin(), o.end(), [&f](size_t a, size_t b) { return f[a] < f[b]; });
      if (f[o[d]] - f[o[0]] <= 1e-10 * f[o[0]]) break;
      std::vector<double> c(d, 0.0);
      for (size_t i = 0; i < d; ++i)
        for (size_t m = 0; m < d; ++m) c[m] += s[o[i]][m] / d;
      const auto along = [&](double t) {
        std::vector<double> x(d);
        for (size_t m = 0; m < d; ++m) x[m] = c[m] + t * (s[o[d]][m] - c[m]);
        return Inside(x);
      };
      const std::vector<double> xr = along(-1);
      const double fr = Chi2(xr);
      if (fr < f[o[0]]) {
        const std::vector<double> xe = along(-2);
        const double fe = Chi2(xe);
        s[o[d]] = fe < fr ? xe : xr;
        f[o[d]] = std::min(fe, fr);
      } else if (fr < f[o[d - 1]]) {
        s[o[d]] = xr;
        f[o[d]] = fr;
      } else {
        const std::vector<double> xc = along(0.5);
        const double fc = Chi2(xc);
        if (fc < f[o[d]]) {
          s[o[d]] = xc;
          f[o[d]] = fc;
        } else {
          for (size_t i = 1; i <= d; ++i) {
            for (size_t m = 0; m < d; ++m) s[o[i]][m] = s[o[0]][m] + 0.5 * (s[o[i]][m] - s[o[0]][m]);
            f[o[i]] = Chi2(s[o[i]]);
          }
        }
      }
    }
    const size_t b = static_cast<size_t>(std::min_element(f.begin(), f.end()) - f.begin());
    chi = f[b];
    return s[b];
  }
  int e_;
  int points_ = 0;
  std::vector<double> lower_, lo_, hi_;
};

// The two-decay and three-exponential spectra fitted as a user fits them: prepared
// with the half-lives 10-20 % off and accuracies that hold the minimum of the counts
// (or the default accuracy of 4 channels, which does not), made, and made again while
// the result says that the fit has not converged. The fit ends within 1 % of the
// minimum in chi2/df and says nothing false: a half-life on its bound is named, and
// none is said to be on one when the minimum lies inside the bounds.
struct ExponentialCase {
  const char* Name;
  int Item;
  std::vector<double> Starts;   // 2 half-lives, channels
  std::vector<double> Deltas;   // their accuracies
  std::string OnBound;          // the record that ends on its bound, or ""
};

class ExponentialRecords : public ReferenceFits, public ::testing::WithParamInterface<ExponentialCase> {
 protected:
  void Choose(int index) {
    person.QueueForm([index](TForm& f) {
      SelectItem(f, "RadioGroup1", index);
      PressButton(f, "Button1");
    });
  }
  // Prepare (a new array, the prepared array shown and accepted), one Make (the fit
  // controls accepted) whose result page is kept, or both, then Exit.
  void Run(const ExponentialCase* prepare, std::vector<std::string>* result) {
    if (prepare) {
      Choose(3);
      const ExponentialCase c = *prepare;
      person.QueueForm([c](TForm& f) {
        SetChecked(f, "CheckListBox1", 0, false);
        SelectItem(f, "RadioGroup1", static_cast<int>(c.Starts.size()) - 1);
        for (size_t m = 0; m < c.Starts.size(); ++m) {
          SetCell(f, "StringGrid1", static_cast<int>(m), 0, std::to_string(c.Starts[m]));
          SetCell(f, "StringGrid1", static_cast<int>(m), 1, std::to_string(c.Deltas[m]));
        }
        PressButton(f, "Button1");
      });
      person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });  // the prepared array
    }
    if (result) {
      Choose(4);
      person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });  // the fit controls
      person.QueueForm([result](TForm& f) {
        result->clear();
        for (int i = 0; i < Form2->ListBox1->Count(); ++i) result->push_back(Form2->ListBox1->Item(i));
        PressButton(f, "Button1");
      });
    }
    Choose(7);
    ASSERT_TRUE(RunMenuCommand("&Kesta", ""));
    EXPECT_EQ(person.PendingForms(), 0u);
  }
};

bool Says(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&text](const std::string& l) { return l.find(text) != std::string::npos; });
}

TEST_P(ExponentialRecords, FitToTheMinimumOfTheirCounts) {
  const ExponentialCase& c = GetParam();
  CurSpectrum = 1;
  SetKestaTestSpectrum(c.Item);
  Spectra[1]->FindMinMax();
  Run(&c, nullptr);
  std::vector<std::string> result;
  int makes = 0;
  do {
    Run(nullptr, &result);
  } while (++makes < 3 && Says(result, DiagNotConverged));
  ASSERT_FALSE(FitPending[3]);
  EXPECT_LE(makes, 2) << c.Name;
  EXPECT_FALSE(Says(result, DiagNotConverged)) << c.Name;
  EXPECT_EQ(Says(result, DiagHitBoundary), !c.OnBound.empty()) << c.Name;
  if (!c.OnBound.empty()) {
    const auto at = std::find(result.begin(), result.end(), DiagHitBoundary);
    ASSERT_NE(at, result.end());
    ASSERT_NE(at + 1, result.end());
    EXPECT_EQ(at[1], "   " + c.OnBound) << c.Name;
  }
  const double chi2 = FitObj->Chi2PerDf;
  const int e = static_cast<int>(c.Starts.size());
  const IndependentExponentialMinimum reference(e);
  ASSERT_EQ(reference.DegreesOfFreedom(), FitObj->DegreesOfFreedom);
  std::vector<double> widths;
  const double minimum = reference.Minimum(widths);
  if (std::getenv("RIVAR_SHOW_FIT")) std::printf("%s: fit %.5f in %d makes, minimum %.5f at %.2f %.2f %.2f\n", c.Name, chi2, makes, minimum, widths[0], widths[1], widths.size() > 2 ? widths[2] : 0.0);
  EXPECT_LT(chi2, 1.01 * minimum) << c.Name;
  EXPECT_GT(chi2, 0.99 * minimum) << c.Name;
}

// Minima of the counts (2 half-lives): three exponentials 20.21, 49.13, 104.64 at chi2/df
// 0.0829 (uniform noise of the errors' size); two decays 34.65, 110.86 at 0.332.
INSTANTIATE_TEST_SUITE_P(
    TestMenu, ExponentialRecords,
    ::testing::Values(ExponentialCase{"ThreeExponentials", 4, {18, 45, 95}, {10, 20, 30}, ""},
                      ExponentialCase{"ThreeFromBelow", 4, {16, 39, 84}, {10, 20, 40}, ""},
                      ExponentialCase{"ThreeFromAbove", 4, {24, 59, 126}, {10, 20, 40}, ""},
                      ExponentialCase{"ThreeCrossed", 4, {18, 59, 84}, {10, 20, 40}, ""},
                      ExponentialCase{"ThreeDefaultAccuracy", 4, {18, 45, 95}, {4, 4, 4}, "Width0 mod3"},
                      ExponentialCase{"ThreeDefaultOnThreeBounds", 4, {16.2, 36, 76}, {4, 4, 4},
                                      "Width0 mod1 Width0 mod2 Width0 mod3"},
                      ExponentialCase{"ThreeDefaultOnTwoBounds", 4, {16.2, 49.5, 114}, {4, 4, 4},
                                      "Width0 mod1 Width0 mod3"},
                      ExponentialCase{"TwoDecays", 5, {30, 100}, {10, 30}, ""},
                      ExponentialCase{"TwoFromBelow", 5, {28, 89}, {10, 30}, ""},
                      ExponentialCase{"TwoFromAbove", 5, {41, 133}, {10, 30}, ""},
                      ExponentialCase{"TwoCrossed", 5, {41, 89}, {10, 30}, ""},
                      ExponentialCase{"TwoDefaultAccuracy", 5, {30, 100}, {4, 4}, "Width0 mod2"}),
    [](const ::testing::TestParamInfo<ExponentialCase>& info) { return std::string(info.param.Name); });

// The two-phase set: a monoclinic and a face-centred cubic phase searched together
// on the default grid of trials, with the volume restriction. Each start takes the
// sizes of its two cells at which the lines are explained best, so that a start of
// about the right shapes begins near both cells at once; the monoclinic cell (V 81
// under a Volume_max of 100) is found as well as the cubic one.
TEST_F(ReferenceFits, TwoPhaseSetReachesBothCells) {
#if defined(__SANITIZE_ADDRESS__)
  // 10 240 trials take many seconds under the sanitizers; the optimised build runs them.
  GTEST_SKIP() << "long search";
#endif
  CurSpectrum = 0;
  SetIndexingTestSet(5);
  ASSERT_EQ(NPhases, 2);
  Choose(1);  // Prepare
  Choose(1);  // full powder indexing
  for (int p = 1; p <= 2; ++p) {
    person.QueueForm([](TForm& f) {
      SetChecked(f, "CheckListBox1", 1, false);  // the volumes the set puts in place
      PressButton(f, "Button1");
    });
    Ok();  // hkl bounds and volume
    Ok();  // start cell
  }
  Ok();  // " Data prepared"
  Choose(2);  // Make
  person.QueueForm([](TForm& f) {
    SetChecked(f, "CheckListBox1", 3, false);
    SetChecked(f, "CheckListBox1", 4, true);
    PressButton(f, "Button1");
  });
  Ok();                              // the bins of phase 1
  Ok();                              // and of phase 2
  person.QueueMessageAnswer(mrYes);  // Total N of tries
  person.QueueMessageAnswer(mrYes);  // Stop fitting?
  ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
  EXPECT_EQ(person.PendingForms(), 0u);
  const LATTICE& cubic = Phases[2];
  EXPECT_NEAR(cubic.A, 6.58, 0.01);
  const LATTICE& p1 = Phases[1];
  const LatticeLengths found = LengthsOf({p1.A, p1.B, p1.C, p1.Alpha, p1.Beta, p1.Gamma});
  const LatticeLengths expected = LengthsOf({4.68, 3.43, 5.13, 90, 99.5, 90});
  for (size_t i = 0; i < 12; ++i) EXPECT_NEAR(found.Lengths[i], expected.Lengths[i], 0.02) << i;
}

}  // namespace

namespace {

// The Test menu's Rietveld set, prepared and made as a user does with every default
// (the fit controls' iteration limit as the row says). Its spectrum was made from the
// set's own phase and widths with scale ZrO2TestScale, so the fit ends at that model:
// values within three errors of the generating ones, R_p of a few per cent, chi2 per
// degree of freedom near 1 (Poisson counts), and a Make after it moves nothing.
// From the prepared scale of 1 one Make finishes, with the default iteration limit
// (and its softened repeat) as with forty.
struct DefaultMakeCase {
  const char* Name;
  int Iterations;  // 0: the default limit
  int MakesToFinish;
};

class TestRietveldSet : public ReferenceFits, public ::testing::WithParamInterface<DefaultMakeCase> {
 protected:
  // One Make; the result page is kept. The set leaves every thermal parameter free,
  // which the checks before the fit list on a page of their own.
  std::vector<std::string> Make(int iterations) {
    Choose(1);
    person.QueueForm([iterations](TForm& f) {
      if (iterations > 0) SetCell(f, "StringGrid1", 0, 0, std::to_string(iterations));
      PressButton(f, "Button1");
    });
    Ok();
    std::vector<std::string> result;
    person.QueueForm([&result](TForm& f) {
      for (int i = 0; i < Form2->ListBox1->Count(); ++i) result.push_back(Form2->ListBox1->Item(i));
      PressButton(f, "Button1");
    });
    Choose(4);
    RunRietveldMenu();
    EXPECT_EQ(person.PendingForms(), 0u);
    return result;
  }
  static bool Says(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_P(TestRietveldSet, MakeEndsAtItsModel) {
  const DefaultMakeCase& c = GetParam();
  person.QueueForm([](TForm& f) {  // " TestRietveld"
    SelectItem(f, "RadioGroup1", 2);
    PressButton(f, "Button1");
  });
  ASSERT_TRUE(RunMenuCommand("&Test", ""));
  // As a user goes on: the graph of the set's interval, then Rietveld Fit and Prepare,
  // which offers that interval; the reflections stand for it, so nothing is reformed.
  ASSERT_TRUE(RunMenuCommand("&Graph", "the Spectrum Interval   'g'"));
  EXPECT_EQ(IntervalFirst, 305);
  EXPECT_EQ(IntervalLast, 740);
  person.QueueMessageAnswer(mrYes);  // not normalized, not corrected: proceed
  Choose(0);  // Prepare with every default, the STOP window off
  person.QueueForm([](TForm& f) {
    EXPECT_EQ(std::stoi(Form2->StringGrid1->Cell(0, 0)), 305);
    EXPECT_EQ(std::stoi(Form2->StringGrid1->Cell(1, 0)), 740);
    SetChecked(f, "CheckListBox1", 2, false);
    PressButton(f, "Button1");
  });
  Ok();
  person.QueueForm([](TForm& f) {
    SetChecked(f, "CheckListBox1", 0, false);
    PressButton(f, "Button1");
  });
  Choose(4);
  ASSERT_TRUE(RunMenuCommand("&Rietveld ", "Rietveld Fit               r"));
  ASSERT_EQ(person.PendingForms(), 0u);
  ASSERT_FALSE(PreparePending[0]);
  const std::vector<std::string> asked = {"Spectrum  not normalized;  not corrected for absorption. Proceed?"};
  EXPECT_EQ(person.Texts, asked);

  const int o = PhaseParamOffset(1);
  const int hf = o + 10 * 4 + 5, zr = o + 10 + 5;
  EXPECT_EQ(FitObj->Params[hf].N, zr) << "Hf on the Zr site vibrates with it";
  for (int k = o + 2; k <= o + 7; ++k) EXPECT_EQ(FitObj->Params[k].Lower, FitObj->Params[k].Upper) << k;

  std::vector<std::string> result;
  for (int m = 1; m <= c.MakesToFinish; ++m) {
    result = Make(c.Iterations);
    EXPECT_EQ(Says(result, DiagNotConverged), m < c.MakesToFinish) << "Make " << m;
  }
  EXPECT_LE(TotalIterations, 40);
  std::vector<PARREC> first(FitObj->Params.begin(), FitObj->Params.begin() + FitObj->NPar + 1);
  const double rp = 100 * SumAbsDiff[1];
  EXPECT_GT(rp, 1.0);
  EXPECT_LT(rp, 5.0);
  EXPECT_NEAR(FitObj->Chi2PerDf, 1.0, 0.15);

  struct Expected {
    int Record;
    double Value;
  };
  const Expected model[] = {{3, -1.187},         {10, 0},           {o + 1, ZrO2TestScale}, {o + 8, ZrO2TestWidth},
                            {o + 9, 0},          {zr, 0.15},        {o + 20 + 5, 0.4},      {o + 30 + 5, 0.2}};
  for (const Expected& e : model) {
    const PARREC& r = FitObj->Params[e.Record];
    ASSERT_NE(r.Lower, r.Upper) << r.Name.str();
    EXPECT_NEAR(r.Value, e.Value, 3 * r.Error) << r.Name.str();
  }

  result = Make(c.Iterations);
  EXPECT_FALSE(Says(result, DiagNotConverged));
  for (int k = 1; k <= FitObj->NPar; ++k) {
    const PARREC& r = FitObj->Params[k];
    if (r.N != k || r.Lower == r.Upper) continue;
    EXPECT_LT(std::fabs(r.Value - first[k].Value), 0.1 * r.Error) << r.Name.str();
  }
}

INSTANTIATE_TEST_SUITE_P(TestMenu, TestRietveldSet,
                         ::testing::Values(DefaultMakeCase{"DefaultLimit", 0, 1},
                                           DefaultMakeCase{"FortyIterations", 40, 1}),
                         [](const ::testing::TestParamInfo<DefaultMakeCase>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
