// Powder indexing of a measured pattern through the "&Pelix" menu, as a user
// meets it: PbSO4 on the constant-wavelength neutron diffractometer D1A
// (1.909 A), its lines found by the program's own peak search with the
// widths of the example's command file, every dialog as it opens but for the
// crystal system; then the cell searched again near the one found, within
// 2 % bounds, and the lines fitted as d-spacings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../reduced_cell.h"
#include "core/analysis_state.h"
#include "core/crystal_records.h"
#include "core/peak_model.h"
#include "core/peak_search.h"
#include "core/random.h"
#include "indexing/cell_search.h"
#include "indexing/figures_of_merit.h"
#include "indexing/indexing_mode.h"
#include "indexing/ui/indexing_menu.h"
#include "pelix_menu_fixture.h"

namespace {

const std::string DataDir = RIVAR_DATA_DIR;

// The reference refinement: Pnma, a b c in angstrom; the calibration.
constexpr double RefA = 8.472792, RefB = 5.393243, RefC = 6.953462;
constexpr double Lambda = 1.909, Zero = 0.020;  // 2theta Bragg = 2theta file + Zero
constexpr double Deg = 57.29577951308232;

// 2theta in the file of a line of spacing d.
double FileTwoTheta(double d) { return 2 * std::asin(Lambda / (2 * d)) * Deg - Zero; }

// The reflections Pnma allows (0kl: k + l even, hk0: h even, h00, 0k0, 00l
// even), as 2theta in the file, from the reference cell.
std::vector<double> ReferenceLines(double dMin) {
  std::vector<double> lines;
  for (int h = 0; h <= 8; ++h)
    for (int k = 0; k <= 8; ++k)
      for (int l = 0; l <= 8; ++l) {
        if (h + k + l == 0 || (h == 0 && (k + l) % 2 != 0) || (l == 0 && h % 2 != 0)) continue;
        if (h + l == 0 && k % 2 != 0) continue;
        const double d = 1 / std::sqrt(h * h / (RefA * RefA) + k * k / (RefB * RefB) + l * l / (RefC * RefC));
        if (d >= dMin) lines.push_back(FileTwoTheta(d));
      }
  return lines;
}

class MeasuredIndexing : public MeasuredPelixMenu {
 protected:
  // The spectrum as the example's command file gives it: the calibration
  // (wavelength, 2theta step, zero shift) and the expected peak widths (10
  // channels at both ends, accuracy 4); the analysis interval 2theta 15 .. 79
  // degrees (the lines of d above 1.5 A).
  static bool LoadPattern() {
    TSpectrum& s = *Spectra[1];
    StartChannelOne = true;
    s.FileName = DataDir + "/pbso4-neutron.xye";
    bool ok = false;
    s.ReadXYText(1, ok);
    if (!ok) return false;
    s.Loaded = true;
    s.Kind = 1;
    s.Wavelength = Lambda;
    s.ChannelWidth = 0.05;
    s.Delay = Zero;
    s.Width0 = 10;
    s.DeltaWidth0 = 4;
    s.Width1 = 10;
    s.AnalysisFirst = 101;
    s.AnalysisLast = 1381;
    s.FindMinMax();
    CurSpectrum = 1;
    NPhases = 1;
    return true;
  }
  // The lines: "find peaks" as 2thetas, the peak search's dialog as it opens.
  void FindLines() {
    Choose(0);
    person.QueueForm([](TForm& f) {
      SelectItem(f, "RadioGroup1", 2);  // find peaks
      SelectItem(f, "RadioGroup2", 2);  // 2_thetas
      PressButton(f, "Button1");
    });
    Ok();                              // Find the Peaks
    Ok();                              // the list of the points found
    person.QueueMessageAnswer(mrYes);  // N peaks found. Proceed?
    Ok();                              // the list window
    Choose(12);                        // Exit
    ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
    ASSERT_EQ(person.PendingForms(), 0u);
  }
  // Prepare full indexing of an orthorhombic cell, the tick " Fit d-spacings"
  // as given; `bounds` > 0: the cell as it stands (no automatic start), its
  // edges bounded within that fraction of their values; else every dialog as
  // it opens.
  void PrepareOrthorhombic(bool fitD, double bounds = 0) {
    Choose(1);
    Choose(1);  // " Full powder indexing"
    person.QueueForm([fitD, bounds](TForm& f) {
      SelectItem(f, "RadioGroup1", 2);  // orthorhombic
      if (fitD) SetChecked(f, "CheckListBox1", 4, true);
      if (bounds > 0) SetChecked(f, "CheckListBox1", 2, false);  // "Initialize automatically parameters "
      PressButton(f, "Button1");
    });
    Ok();  // bounds and Volume_max
    if (bounds > 0) {
      person.QueueForm([bounds](TForm& f) {
        auto& form = dynamic_cast<TForm2&>(f);
        for (int i = 0; i < 3; ++i) {
          const double v = std::stod(form.StringGrid1->Cell(1, i));
          SetCell(f, "StringGrid1", 0, i, std::to_string(v * (1 - bounds)));
          SetCell(f, "StringGrid1", 2, i, std::to_string(v * (1 + bounds)));
        }
        PressButton(f, "Button1");
      });
    } else {
      Ok();  // the cell and its bounds
    }
    Ok();  // " Data prepared"
  }
  // Make with its dialog and the bins as they open; `trials` false: no
  // trials, the cell as it stands refined.
  void Make(bool trials = true) {
    Choose(2);
    if (trials) {
      Ok();                              // Make
      Ok();                              // the bins
      person.QueueMessageAnswer(mrYes);  // Total N of tries
    } else {
      person.QueueForm([](TForm& f) {
        SetCell(f, "StringGrid1", 0, 0, "0");
        SetChecked(f, "CheckListBox1", 1, false);
        PressButton(f, "Button1");
      });
    }
    person.QueueMessageAnswer(mrYes);  // Stop fitting?
    Choose(12);                        // Exit
    ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
    ASSERT_EQ(person.PendingForms(), 0u);
  }
  static reduced_cell::Lattice Found() {
    const LATTICE& p = Phases[1];
    return reduced_cell::Reduce(p.A, p.B, p.C, p.Alpha, p.Beta, p.Gamma);
  }
};

// de Wolff's M20 of the reference cell on the lines, worked here from its
// definition: Q = 1/d^2, <eps> the mean |Q_obs - Q_calc| of the first 20
// lines against the nearest reflection of a primitive cell (every h k l, as
// the search knows no absences), N20 the distinct Q_calc up to Q_20.
double ReferenceM20() {
  std::vector<double> q;
  for (int h = 0; h <= 10; ++h)
    for (int k = 0; k <= 10; ++k)
      for (int l = 0; l <= 10; ++l)
        if (h + k + l > 0) q.push_back(h * h / (RefA * RefA) + k * k / (RefB * RefB) + l * l / (RefC * RefC));
  std::sort(q.begin(), q.end());
  const int n = std::min(DSpacingCount, 20);
  double eps = 0;
  for (int i = 1; i <= n; ++i) {
    const double qObs = 1 / (DSpacings[i].D * DSpacings[i].D);
    double nearest = 1e9;
    for (double c : q) nearest = std::min(nearest, std::fabs(c - qObs));
    eps += nearest / n;
  }
  const double q20 = 1 / (DSpacings[n].D * DSpacings[n].D);
  int distinct = 0;
  for (size_t j = 0; j < q.size() && q[j] <= q20; ++j)
    if (j == 0 || q[j] - q[j - 1] > 1e-9) ++distinct;
  return q20 / (2 * eps * distinct);
}

TEST_F(MeasuredIndexing, LeadSulfateCellWithTheDialogsAsTheyOpen) {
  ASSERT_TRUE(LoadPattern());
  ASSERT_NO_FATAL_FAILURE(FindLines());
  // Every line sits on a reflection Pnma allows in the reference cell: within
  // 0.25 degrees (the low-angle lines are asymmetric, their tops up to 0.25
  // degrees low), within 0.1 above 45 degrees; its d is that of its angle.
  // Its error says how far off it may be: over the lines the deviations from
  // the reference cell come to about one error each (root mean square of
  // deviation / error between 0.5 and 2), and no line is more than five
  // errors off (the (101) at 20.2 degrees, 0.21 low, is the farthest); an
  // error of 0.001 A for every line would put it 56 errors off.
  const std::vector<double> reference = ReferenceLines(1.45);
  ASSERT_GE(DSpacingCount, 24);
  double squares = 0, offInD = 0;
  for (int i = 1; i <= DSpacingCount; ++i) {
    const DSPREC& line = DSpacings[i];
    double off = 1e9;
    for (double t : reference)
      if (std::fabs(t - line.X) < std::fabs(off)) off = t - line.X;
    offInD += std::fabs(line.D - Lambda / (2 * std::sin((line.X + off + Zero) / (2 * Deg)))) / DSpacingCount;
    EXPECT_LT(std::fabs(off), line.X > 45 ? 0.1 : 0.25) << "line " << i << " at " << line.X;
    const double theta = (line.X + Zero) / (2 * Deg);
    EXPECT_NEAR(line.D, Lambda / (2 * std::sin(theta)), 1e-6 * line.D) << i;
    // The error in 2theta: d 2theta = 2 tan(theta) dd / d (radians).
    const double z = off / (2 * std::tan(theta) * line.Error / line.D * Deg);
    EXPECT_LT(std::fabs(z), 5) << "line " << i << " at " << line.X << " error " << line.Error;
    squares += z * z;
  }
  const double rms = std::sqrt(squares / DSpacingCount);
  EXPECT_GT(rms, 0.5);
  EXPECT_LT(rms, 2.0);
  // " Average exp-error" is the mean of the lines' errors.
  double mean = 0;
  for (int i = 1; i <= DSpacingCount; ++i) mean += DSpacings[i].Error / DSpacingCount;
  EXPECT_NEAR(ExpError, mean, 1e-12);

  // The search with the automatic Volume_max, bounds and start cell and the
  // default grid, on the 2thetas as entered, finds the lattice of PbSO4, axes
  // in some order: the edges within 0.15 % and the volume within 0.3 % of the
  // reference (every line top is low by the asymmetry, most at low angles,
  // and no zero shift is fitted: the cell comes out a little large).
  PrepareOrthorhombic(false);
  EXPECT_TRUE(AutoVolume);
  ASSERT_NO_FATAL_FAILURE(Make());
  EXPECT_EQ(PosUnits, 2);
  EXPECT_EQ(TotalTries, 16 * 16 * 16);
  const reduced_cell::Lattice truth = reduced_cell::Reduce(RefA, RefB, RefC, 90, 90, 90);
  const reduced_cell::Lattice found = Found();
  EXPECT_EQ(reduced_cell::Compare(found, truth, 0.0015, 0.003), "");
  // Every line is indexed, as the reference cell indexes them (each within
  // 0.25 degrees of an allowed reflection above); de Wolff's M20 is above 10
  // (a cell to be trusted) and at least the reference cell's on these lines,
  // worked here from the definition (8.1: the low-angle tops lie low, and
  // the fitted cell meets them closer).
  const LineFigures f = CellLineFigures(0);
  EXPECT_EQ(f.Lines, DSpacingCount);
  EXPECT_EQ(f.Indexed, DSpacingCount);
  const double referenceM20 = ReferenceM20();
  EXPECT_GT(referenceM20, 8);
  EXPECT_GE(f.M, 10);
  EXPECT_GE(f.M, referenceM20);
  const std::string indexed = std::to_string(DSpacingCount) + " of " + std::to_string(DSpacingCount) + " lines indexed";
  // The question gives the mean deviation in angstrom, as it says, not the
  // search's in degrees: below the reference cell's mean |d - d_ref| over the
  // lines (0.0057 A; the fitted cell meets them closer), above half of it
  // (the search's mean in degrees is 0.05).
  bool asked = false;
  for (const std::string& t : person.Texts) {
    if (t.rfind("Chi^2 = ", 0) != 0) continue;
    asked = true;
    EXPECT_NE(t.find(indexed), std::string::npos) << t;
    EXPECT_EQ(t.find("doubtful"), std::string::npos) << t;
    const size_t at = t.find("d-diff(A)=");
    ASSERT_NE(at, std::string::npos) << t;
    const double shown = std::stod(t.substr(at + 10, 10));
    EXPECT_LT(shown, offInD) << t;
    EXPECT_GT(shown, 0.5 * offInD) << t;
  }
  EXPECT_TRUE(asked);

  // Searched again near the cell found, on the 2thetas, its edges bounded
  // within 2 % and the default grid: it stays on the minimum the reference
  // cell refines to (on the 2thetas, no trials, the lines assigned again on
  // every pass), not on a bound.
  PrepareOrthorhombic(false, 0.02);
  Make();
  const reduced_cell::Lattice again = Found();
  EXPECT_EQ(reduced_cell::Compare(again, found, 2e-4, 3e-4), "");
  std::array<double, 3> axes{Phases[1].A, Phases[1].B, Phases[1].C};
  for (double& edge : axes) {
    double nearest = 0;
    for (double r : {RefA, RefB, RefC})
      if (std::fabs(r - edge) < std::fabs(nearest - edge)) nearest = r;
    edge = nearest;
  }
  Phases[1].A = axes[0];
  Phases[1].B = axes[1];
  Phases[1].C = axes[2];
  PrepareOrthorhombic(false, 0.02);
  Make(false);
  EXPECT_EQ(reduced_cell::Compare(Found(), again, 2e-4, 3e-4), "");

  // The same lines fitted as d-spacings weigh alike (each by its error in
  // d): the same lattice within 0.02 %.
  PrepareOrthorhombic(true);
  Make();
  EXPECT_EQ(PosUnits, 0);
  EXPECT_EQ(reduced_cell::Compare(Found(), found, 2e-4, 3e-4), "");

  for (const std::string& t : person.Texts)
    if (t.find("peaks found. Proceed?") == std::string::npos && t.rfind("Total N of tries= ", 0) != 0 &&
        t.rfind("Chi^2 = ", 0) != 0 && t.find("parameters not saved. Ignore?") == std::string::npos)
      ADD_FAILURE() << t;
  if (std::getenv("RIVAR_SHOW_INDEXING")) {
    for (int i = 1; i <= DSpacingCount; ++i)
      std::printf("%3d d %.4f error %.5f 2theta %.3f  %d %d %d\n", i, DSpacings[i].D, DSpacings[i].Error, DSpacings[i].X,
                  DSpacings[i].H, DSpacings[i].K, DSpacings[i].L);
    std::printf("cell %.5f %.5f %.5f V %.3f  lines %d of %d  M %.2f (reference %.2f) rms %.2f off %.5f\n",
                found.edges[0], found.edges[1], found.edges[2], found.volume, f.Indexed, f.Lines, f.M, referenceM20, rms,
                offInD);
  }
}

}  // namespace
