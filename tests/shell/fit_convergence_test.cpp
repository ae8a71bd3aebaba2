// Fits of the examples, made as a user makes them: read, Prepare, Make with the
// default controls. A Make that ends must be finished: a second Make moves no free
// record by more than a small part of its error.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/spectrum.h"
#include "crystal/hkl.h"
#include "crystal/rietveld_run.h"
#include "crystal/space_groups.h"
#include "crystal/ui/rietveld_menu.h"
#include "shell/command_file_fixture.h"
#include "shell/command_file_writer.h"
#include "support/menu_answers.h"

namespace {

namespace fs = std::filesystem;

class ExampleFits : public CommandFileTest {
 protected:
  void SetUp() override {
    CommandFileTest::SetUp();
    ResetParamLayoutState();
    ResetRietveldRunState();
  }
  void TearDown() override {
    ResetParamLayoutState();
    CommandFileTest::TearDown();
  }

  // Input Ini-file of the example where it lies: it names its data beside it.
  bool ReadExample(const std::string& example) {
    const fs::path file = fs::path(RIVAR_SOURCE_DIR) / "examples" / example;
    if (!fs::exists(file)) return false;
    InputIniFile(file.string());
    return true;
  }
  void Choose(int item) { menu_answers::QueueChoice(person, item); }
  void PressOk() { menu_answers::QueueOk(person); }
  // Prepare with every default, the STOP window off; cellPercent/atomPercent > 0 give
  // the cell and the coordinates bounds of that width, so that they are refined.
  void Prepare(int phases, double cellPercent = 0, double atomPercent = 0) {
    Choose(0);
    person.QueueForm([](TForm& f) {
      SetChecked(f, "CheckListBox1", 2, false);
      PressButton(f, "Button1");
    });
    for (int p = 1; p <= phases; ++p)
      person.QueueForm([cellPercent, atomPercent](TForm& f) {
        if (cellPercent > 0) SetCell(f, "StringGrid1", 0, 0, std::to_string(cellPercent));
        if (atomPercent > 0) SetCell(f, "StringGrid1", 0, 1, std::to_string(atomPercent));
        PressButton(f, "Button1");
      });
    person.QueueForm([](TForm& f) {  // no editor after the preparation
      SetChecked(f, "CheckListBox1", 0, false);
      PressButton(f, "Button1");
    });
    Choose(4);
    RunRietveldMenu();
    EXPECT_EQ(person.PendingForms(), 0u);
  }
  // One Make with the controls as they stand (or another iteration limit); the
  // result lines are kept. warned: the example frees every thermal parameter, which
  // the checks before the fit list.
  void Make(bool warned, int iterations = 0) {
    Choose(1);
    person.QueueForm([iterations](TForm& f) {  // the fit controls
      if (iterations > 0) SetCell(f, "StringGrid1", 0, 0, std::to_string(iterations));
      PressButton(f, "Button1");
    });
    if (warned) PressOk();
    person.QueueForm([this](TForm& f) {
      result.clear();
      for (int i = 0; i < Form2->ListBox1->Count(); ++i) result.push_back(Form2->ListBox1->Item(i));
      PressButton(f, "Button1");
    });
    Choose(4);
    RunRietveldMenu();
    EXPECT_EQ(person.PendingForms(), 0u);
  }
  std::vector<PARREC> Records() const {
    return std::vector<PARREC>(FitObj->Params.begin(), FitObj->Params.begin() + FitObj->NPar + 1);
  }
  // One Make, then a second: the first must have ended at the minimum.
  void ExpectOneMakeEndsAtTheMinimum(bool warned) {
    Make(warned);
    ExpectTheBoundaryLineNamesTheRecordsOnBounds();
    const std::vector<PARREC> first = Records();
    const double chi2 = FitObj->Chi2PerDf;
    const int iterations = TotalIterations;
    Make(warned);
    const double move = menu_answers::LargestMove(first, Records());
    if (std::getenv("RIVAR_SHOW_FIT"))
      std::printf("first chi2 %.4f in %d iterations; second chi2 %.4f, move %.3f\n", chi2,
                  iterations, FitObj->Chi2PerDf, move);
    EXPECT_LE(iterations, 40);
    EXPECT_LT(move, 0.1);
    EXPECT_NEAR(chi2, FitObj->Chi2PerDf, 1e-3 * chi2);
  }
  bool ResultSays(const std::string& line) const {
    return std::find(result.begin(), result.end(), line) != result.end();
  }
  // The boundary line stands when a free record ends on a bound, and the lines after
  // it name every such record.
  void ExpectTheBoundaryLineNamesTheRecordsOnBounds() const {
    std::vector<std::string> named, onBound;
    const auto at = std::find(result.begin(), result.end(), DiagHitBoundary);
    for (auto line = at == result.end() ? at : at + 1; line != result.end() && line->rfind("   ", 0) == 0; ++line) {
      std::istringstream words(*line);
      // A name may hold one blank ("Width0 mod1"): names are matched against the records.
      for (std::string w; words >> w;) named.push_back(w);
    }
    std::string joined;
    for (const std::string& w : named) joined += " " + w;
    for (int k = 1; k <= FitObj->NPar; ++k) {
      const PARREC& p = FitObj->Params[k];
      if (p.N == k && p.Lower != p.Upper && (p.Value == p.Lower || p.Value == p.Upper)) {
        onBound.push_back(p.Name.str());
        EXPECT_NE(joined.find(" " + p.Name.str()), std::string::npos) << p.Name.str() << " on its bound, not named";
      }
    }
    EXPECT_EQ(at != result.end(), !onBound.empty());
    if (at != result.end()) {
      EXPECT_FALSE(named.empty()) << "the boundary line names nothing";
    }
  }

  std::vector<std::string> result;
};

TEST_F(ExampleFits, LeadSulfateMakeEndsAtTheMinimum) {
  if (!ReadExample("pbso4-neutron.ini")) GTEST_SKIP() << "no example";
  Prepare(1);
  ASSERT_FALSE(PreparePending[0]);
  ExpectOneMakeEndsAtTheMinimum(true);
}

// With the cell and the coordinates refined the minimum lies far lower: an independent
// Levenberg-Marquardt fit of the same model with numeric derivatives, from the
// prepared start and from perturbed starts, ends at chi2/df 15.1013 with the spectrum
// correction well inside its bounds (0.22). One Make must get there. (That fit cut each
// peak dead at the table's end; ending the peaks smoothly over the last tenth of their
// reach gives up a little of every tail and raises the minimum to 15.1021, where a
// second Make moves nothing: within the tolerance below.)
TEST_F(ExampleFits, LeadSulfateWithCellAndCoordinatesFreeReachesTheDeeperMinimum) {
  if (!ReadExample("pbso4-neutron.ini")) GTEST_SKIP() << "no example";
  Prepare(1, 1, 10);
  ASSERT_FALSE(PreparePending[0]);
  ExpectOneMakeEndsAtTheMinimum(true);
  EXPECT_NEAR(FitObj->Chi2PerDf, 15.1013, 0.002);
  const PARREC& correction = FitObj->Params[10];
  EXPECT_GT(correction.Value, correction.Lower + 5 * correction.Error);
  EXPECT_LT(correction.Value, correction.Upper - 5 * correction.Error);
}

// What a fit refined comes back from Save Ini-file and Input Ini-file as it was: every
// record of the block (bounds, value and coefficients), the cell made of them, the zero
// shift and the coordinates; the reflections formed again from the cell read back are
// those of the cell refined, and a Make on what was read moves nothing.
TEST_F(ExampleFits, RefinedLeadSulfateSurvivesSaveAndInput) {
  if (!ReadExample("pbso4-neutron.ini")) GTEST_SKIP() << "no example";
  Prepare(1, 1, 10);
  Make(true);
  ASSERT_GT(FitObj->NPar, 50);
  const std::vector<PARREC> refined = Records();
  const LATTICE cell = Phases[1];
  const auto atoms = Atoms;
  const double zero = Spectra[1]->Delay;
  double dMin = 0, dMax = 0;
  GetIntervalDRange(dMin, dMax);
  GenerateHkls(1, dMin, dMax);
  std::vector<std::array<int, 3>> formed;
  for (int i = 1; i <= Phases[1].HklCount; ++i) formed.push_back({Hkls[i][1].H, Hkls[i][1].K, Hkls[i][1].L});

  person.QueueFile(Path("refined.ini"));
  SaveIniFile();
  ASSERT_EQ(DialogResult, 1);
  person.Texts.clear();
  InputIniFile(Path("refined.ini"));
  EXPECT_TRUE(person.Texts.empty()) << person.Texts.front();
  ASSERT_EQ(FitObj->NPar, static_cast<int>(refined.size()) - 1);
  for (std::size_t k = 1; k < refined.size(); ++k) {
    const PARREC& r = FitObj->Params[k];
    SCOPED_TRACE(refined[k].Name.str());
    EXPECT_EQ(r.N, refined[k].N);
    EXPECT_EQ(r.Lower, refined[k].Lower);
    EXPECT_EQ(r.Value, refined[k].Value);
    EXPECT_EQ(r.Upper, refined[k].Upper);
    EXPECT_EQ(r.A, refined[k].A);
    EXPECT_EQ(r.B, refined[k].B);
  }
  EXPECT_EQ(Phases[1].A, cell.A);
  EXPECT_EQ(Phases[1].B, cell.B);
  EXPECT_EQ(Phases[1].C, cell.C);
  EXPECT_EQ(Spectra[1]->Delay, zero);
  for (int a = 1; a <= cell.AtomCount; ++a) {
    EXPECT_EQ(Atoms[a][1].X, atoms[a][1].X) << a;
    EXPECT_EQ(Atoms[a][1].Y, atoms[a][1].Y) << a;
    EXPECT_EQ(Atoms[a][1].Z, atoms[a][1].Z) << a;
  }
  std::vector<std::array<int, 3>> read;
  for (int i = 1; i <= Phases[1].HklCount; ++i) read.push_back({Hkls[i][1].H, Hkls[i][1].K, Hkls[i][1].L});
  EXPECT_EQ(read, formed);
  // A Make on what was read starts at the minimum the first one reached.
  Make(true);
  EXPECT_LT(menu_answers::LargestMove(refined, Records()), 0.1);
}

TEST_F(ExampleFits, AMakeStoppedByItsLimitSaysSo) {
  if (!ReadExample("pbso4-neutron.ini")) GTEST_SKIP() << "no example";
  Prepare(1);
  Make(true, 3);
  EXPECT_TRUE(ResultSays(DiagNotConverged));
  Make(true, 40);
  EXPECT_FALSE(ResultSays(DiagNotConverged));
  EXPECT_LE(TotalIterations, 40);
}

TEST_F(ExampleFits, MixtureMakeEndsAtTheMinimum) {
  if (!ReadExample("mixture-1g-tof.ini")) GTEST_SKIP() << "no example";
  ASSERT_EQ(ParamArrayReady[0], 1);  // the example carries its parameter block
  ExpectOneMakeEndsAtTheMinimum(false);
}

}  // namespace
