// Powder indexing of a measured pattern through the "&Pelix" menu: PbSO4 on the
// constant-wavelength neutron diffractometer D1A (1.909 A), its lines found by
// the program's own peak search, the cell searched with the bounds of one who
// knows only that it is below 400 A^3, then searched again near the cell found
// on the lines' 2thetas.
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

class MeasuredIndexing : public PelixMenu {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(DataDir)) GTEST_SKIP() << "no measured data beside the source tree";
    PelixMenu::SetUp();
    ResetCrystalRecords();
    ResetPeakSearchState();
    ResetRandom();
    CreatePeakModels();
    results_ = std::tmpfile();
    ProtocolFile = results_;
  }
  void TearDown() override {
    if (!results_) return;
    ProtocolFile = nullptr;
    std::fclose(results_);
    FreePeakModels();
    ResetPeakSearchState();
    ResetCrystalRecords();
    StartChannelOne = false;
    PelixMenu::TearDown();
  }
  // Prepare full indexing of an orthorhombic P cell: fitted as d-spacings or
  // as the entered 2thetas; the start cell automatic, or the one the cell
  // dialog is given (none: the cell as it stands), its edges bounded within
  // the fraction `bounds` of their values (0: the bounds as they stand).
  void PrepareOrthorhombic(bool fitD, bool automaticStart, const std::array<double, 3>* start = nullptr,
                           double bounds = 0) {
    Choose(1);
    Choose(1);  // " Full powder indexing"
    person.QueueForm([=](TForm& f) {
      SelectItem(f, "RadioGroup1", 2);  // orthorhombic
      SelectItem(f, "RadioGroup2", 0);  // P
      SetChecked(f, "CheckListBox1", 0, true);  // hkl bounds from the lines
      SetChecked(f, "CheckListBox1", 1, false);
      SetChecked(f, "CheckListBox1", 2, automaticStart);
      SetChecked(f, "CheckListBox1", 3, false);
      SetChecked(f, "CheckListBox1", 4, fitD);
      SetChecked(f, "CheckListBox1", 5, false);
      PressButton(f, "Button1");
    });
    person.QueueForm([](TForm& f) {
      SetCell(f, "StringGrid1", 0, 5, "400");  // Volume_max
      PressButton(f, "Button1");
    });
    person.QueueForm([start, bounds](TForm& f) {
      auto& form = dynamic_cast<TForm2&>(f);
      for (int i = 0; i < 3; ++i) {
        if (start) SetCell(f, "StringGrid1", 1, i, std::to_string((*start)[static_cast<size_t>(i)]));
        const double v = std::stod(form.StringGrid1->Cell(1, i));
        if (bounds > 0) {
          SetCell(f, "StringGrid1", 0, i, std::to_string(v * (1 - bounds)));
          SetCell(f, "StringGrid1", 2, i, std::to_string(v * (1 + bounds)));
        }
      }
      PressButton(f, "Button1");
    });
    Ok();  // " Data prepared"
  }
  // Make: a grid of trials, `bins` a cell edge (0: the default bins; -1: no
  // trials, the cell as it stands refined), the volume restriction, no
  // progress window.
  void Make(int bins) {
    Choose(2);
    person.QueueForm([bins](TForm& f) {
      if (bins < 0) SetCell(f, "StringGrid1", 0, 0, "0");
      SetChecked(f, "CheckListBox1", 1, bins >= 0);
      SetChecked(f, "CheckListBox1", 3, false);
      SetChecked(f, "CheckListBox1", 4, true);
      PressButton(f, "Button1");
    });
    if (bins >= 0) {
      person.QueueForm([bins](TForm& f) {
        for (int r = 0; r < 3 && bins > 0; ++r) SetCell(f, "StringGrid1", 0, r, std::to_string(bins));
        PressButton(f, "Button1");
      });
      person.QueueMessageAnswer(mrYes);  // Total N of tries
    }
    person.QueueMessageAnswer(mrYes);  // Stop fitting?
    Choose(12);                        // Exit
  }
  // The spectrum and its calibration: the wavelength, the 2theta step and the
  // zero shift; the lines of d above 1.5 A, 2theta 15 .. 79 degrees.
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
    s.AnalysisFirst = 101;
    s.AnalysisLast = 1381;
    s.FindMinMax();
    CurSpectrum = 1;
    NPhases = 1;
    return true;
  }
  // The lines: "find peaks" as 2thetas, with the pattern's peak widths (11
  // channels at the start, 8 at the end, 3 of accuracy); `sensitivity` empty
  // leaves the dialog's own.
  void FindLines(const std::string& sensitivity) {
    Choose(0);
    person.QueueForm([](TForm& f) {
      SelectItem(f, "RadioGroup1", 2);  // find peaks
      SelectItem(f, "RadioGroup2", 2);  // 2_thetas
      PressButton(f, "Button1");
    });
    person.QueueForm([sensitivity](TForm& f) {
      SetCell(f, "StringGrid1", 0, 0, "11");
      SetCell(f, "StringGrid1", 0, 1, "8");
      SetCell(f, "StringGrid1", 0, 2, "3");
      if (!sensitivity.empty()) SetCell(f, "StringGrid1", 0, 3, sensitivity);
      PressButton(f, "Button1");
    });
    Ok();                              // the list of the points found
    person.QueueMessageAnswer(mrYes);  // N peaks found. Proceed?
    Ok();                              // the list window
  }
  static reduced_cell::Lattice Found() {
    const LATTICE& p = Phases[1];
    return reduced_cell::Reduce(p.A, p.B, p.C, p.Alpha, p.Beta, p.Gamma);
  }
  std::FILE* results_ = nullptr;
};

TEST_F(MeasuredIndexing, LeadSulfateCellFromItsFoundLines) {
  ASSERT_TRUE(LoadPattern());
  // The widths run from 0.55 to 0.4 degrees; the sensitivity is lowered from
  // 1 to 0.7 for the weak lines below 31 degrees (101, 111, 201).
  FindLines("0.7");
  // The search: the automatic bounds and start cell, on d-spacings, a grid of
  // 12^3 trials (11 to 16 bins an edge find the lattice, 10 do not). On
  // 2thetas the low-angle lines, which pin the cell, weigh least, and grids of
  // 12 or 20 bins an edge end on wrong cells.
  PrepareOrthorhombic(true, true);
  Make(12);
  ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
  ASSERT_EQ(person.PendingForms(), 0u);

  // Every line sits on a reflection of the reference cell: within 0.25 degrees
  // (the low-angle lines are asymmetric, their tops up to 0.25 degrees low),
  // within 0.1 above 45 degrees; its d is that of its angle.
  const std::vector<double> reference = ReferenceLines(1.45);
  ASSERT_GE(DSpacingCount, 24);
  for (int i = 1; i <= DSpacingCount; ++i) {
    const DSPREC& line = DSpacings[i];
    double off = 1e9;
    for (double t : reference) off = std::min(off, std::fabs(t - line.X));
    EXPECT_LT(off, line.X > 45 ? 0.1 : 0.25) << "line " << i << " at " << line.X;
    EXPECT_NEAR(line.D, Lambda / (2 * std::sin((line.X + Zero) / (2 * Deg))), 1e-6 * line.D) << i;
    EXPECT_TRUE(line.Assigned) << i;
  }
  // The search finds the lattice of PbSO4, axes in some order: the edges
  // within 0.7 %, the volume within 1.2 %. The first line (101, weak, 0.24
  // degrees low) is taken as 010 (the search knows no extinctions) and pulls b
  // 0.66 % long; fitted as d-spacings the low-angle lines weigh most.
  const reduced_cell::Lattice truth = reduced_cell::Reduce(RefA, RefB, RefC, 90, 90, 90);
  const reduced_cell::Lattice searched = Found();
  EXPECT_EQ(reduced_cell::Compare(searched, truth, 0.007, 0.012), "");
  EXPECT_LT(IndexFitObj->BestMeanDeviation, 0.004);  // angstrom

  // The cell searched again near the one found, on the 2thetas: its edges
  // bounded within 2 %, a grid of 3 x 3 x 3 trials. The cell comes within
  // 0.1 % (edges) and 0.25 % (volume: every line top is low by the asymmetry,
  // most at low angles, and no zero shift is fitted).
  PrepareOrthorhombic(false, false, nullptr, 0.02);
  Make(3);
  ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
  ASSERT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(PosUnits, 2);
  EXPECT_EQ(TotalTries, 27);
  const reduced_cell::Lattice found = Found();
  EXPECT_EQ(reduced_cell::Compare(found, truth, 0.001, 0.0025), "");
  const double foundDeviation = IndexFitObj->BestMeanDeviation;  // degrees
  EXPECT_LT(foundDeviation, 0.05);
  int assigned = 0;
  for (int i = 1; i <= DSpacingCount; ++i) assigned += DSpacings[i].Assigned;
  EXPECT_EQ(assigned, DSpacingCount);

  // It is the minimum of the criterion the reference cell refines to (on the
  // 2thetas, no trials, the lines assigned again on every pass), the
  // reference edges given in the order of the found axes.
  std::array<double, 3> start{};
  for (int i = 0; i < 3; ++i) {
    const double edge = i == 0 ? Phases[1].A : i == 1 ? Phases[1].B : Phases[1].C;
    for (double r : {RefA, RefB, RefC})
      if (std::fabs(r - edge) < 0.05 * r) start[static_cast<size_t>(i)] = r;
    ASSERT_GT(start[static_cast<size_t>(i)], 0) << "axis " << i << " " << edge;
  }
  PrepareOrthorhombic(false, false, &start, 0.02);
  Make(-1);
  ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
  ASSERT_EQ(person.PendingForms(), 0u);
  const reduced_cell::Lattice fromReference = Found();
  EXPECT_EQ(reduced_cell::Compare(found, fromReference, 1e-4, 1e-4), "");
  EXPECT_NEAR(IndexFitObj->BestMeanDeviation, foundDeviation, 1e-4);

  for (const std::string& t : person.Texts)
    if (t.find("peaks found. Proceed?") == std::string::npos && t.rfind("Total N of tries= ", 0) != 0 &&
        t.rfind("Chi^2 = ", 0) != 0 && t.find("parameters not saved. Ignore?") == std::string::npos)
      ADD_FAILURE() << t;
  if (std::getenv("RIVAR_SHOW_INDEXING")) {
    for (int i = 1; i <= DSpacingCount; ++i)
      std::printf("%3d d %.4f 2theta %.3f  %d %d %d\n", i, DSpacings[i].D, DSpacings[i].X, DSpacings[i].H,
                  DSpacings[i].K, DSpacings[i].L);
    for (const auto* l : {&searched, &found})
      std::printf("cell %.5f %.5f %.5f V %.3f\n", l->edges[0], l->edges[1], l->edges[2], l->volume);
    std::printf("reference refined %.5f %.5f %.5f V %.3f dev %.5f\n", Phases[1].A, Phases[1].B, Phases[1].C,
                Phases[1].Volume, IndexFitObj->BestMeanDeviation);
  }
}

// The same pattern as a user meets it: the peak search with its own
// sensitivity (23 lines: the weak 101 is not among them), and every dialog as
// it opens but for the crystal system and the tick that fits the lines as
// d-spacings; the search has the automatic Volume_max, bounds and start cell
// and the default grid.
TEST_F(MeasuredIndexing, LeadSulfateLatticeWithTheDialogsAsTheyOpen) {
  ASSERT_TRUE(LoadPattern());
  FindLines("");
  Choose(1);
  Choose(1);  // " Full powder indexing"
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 2);  // orthorhombic
    SelectItem(f, "RadioGroup2", 0);  // P
    SetChecked(f, "CheckListBox1", 4, true);  // fit d-spacings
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
  EXPECT_GE(DSpacingCount, 20);
  EXPECT_TRUE(AutoVolume);
  EXPECT_EQ(TotalTries, 16 * 16 * 16);
  // The lattice within the tolerances of the search above.
  const reduced_cell::Lattice truth = reduced_cell::Reduce(RefA, RefB, RefC, 90, 90, 90);
  EXPECT_EQ(reduced_cell::Compare(Found(), truth, 0.007, 0.012), "");
  EXPECT_LT(IndexFitObj->BestMeanDeviation, 0.004);  // angstrom
}

}  // namespace
