// The example command file of the measured time-of-flight mixture 1G, end to end
// as a person would use it: Input Ini-file, a Rietveld fit from the menu, Save
// Ini-file, and Input Ini-file again, which must bring back the refined values.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/code_page.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/settings_files.h"
#include "crystal/rietveld_model.h"
#include "crystal/rietveld_run.h"
#include "crystal/ui/rietveld_menu.h"
#include "shell/command_file_dialogs.h"
#include "shell/command_file_fixture.h"
#include "shell/command_file_writer.h"

namespace {

namespace fs = std::filesystem;

std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// a of a cubic phase from its (a*)^2 record.
double CubicEdge(const PARREC* records, int phase) { return 1 / std::sqrt(records[PhaseParamOffset(phase) + 2].Value); }
// a and c of a hexagonal phase from its (a*)^2 and (c*)^2 records.
double HexagonalA(const PARREC* records, int phase) {
  return std::sqrt(4 / (3 * records[PhaseParamOffset(phase) + 2].Value));
}
double HexagonalC(const PARREC* records, int phase) {
  return 1 / std::sqrt(records[PhaseParamOffset(phase) + 4].Value);
}

class MixtureCommandFile : public CommandFileTest {
 protected:
  void SetUp() override {
    CommandFileTest::SetUp();
    ResetParamLayoutState();
    savedIniFileName = IniFileName;
  }
  void TearDown() override {
    IniFileName = savedIniFileName;
    ResetParamLayoutState();
    CommandFileTest::TearDown();
  }

  void ChooseInMenu(int item) {
    person.QueueForm([item](TForm& f) {
      SelectItem(f, "RadioGroup1", item);
      PressButton(f, "Button1");
    });
  }

  std::string savedIniFileName;
};

TEST_F(MixtureCommandFile, FitSaveAndReadBack) {
  const fs::path data = fs::path(RIVAR_DATA_DIR) / "mixture-1g-tof.txt";
  if (!fs::exists(data)) GTEST_SKIP() << "no measured data at " << data;
  // The example names the spectrum from the directory the program runs in; here it
  // is named by the data folder the build knows.
  std::string text = FileText(fs::path(RIVAR_SOURCE_DIR) / "examples" / "mixture-1g-tof.ini");
  const std::string named = "../shared/data/mixture-1g-tof.txt";
  ASSERT_NE(text.find(named), std::string::npos);
  text.replace(text.find(named), named.size(), data.string());
  const std::string setup = Write("mixture-1g.ini", text);

  InputIniFile(setup);
  for (const std::string& t : person.Texts) EXPECT_EQ(t.rfind("Wrong command", 0), std::string::npos) << t;
  ASSERT_EQ(MainMode, 0);
  ASSERT_EQ(NPhases, 3);
  ASSERT_EQ(FitObj->NPar, 100);
  ASSERT_EQ(ParamArrayReady[0], 1);
  ASSERT_FALSE(PreparePending[0]);
  EXPECT_EQ(Spectra[1]->Last, 8501);
  const double startEdge = CubicEdge(FitObj->Params.data(), 2);
  EXPECT_NEAR(startEdge, 5.46229, 1e-4);

  // A few iterations of the Rietveld fit.
  FitControls.MaxIter = 2;
  ChooseInMenu(1);                                                // Make
  person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });  // the results
  ChooseInMenu(4);                                                // Exit
  RunRietveldMenu();
  ASSERT_TRUE(FitMadeInMenu);
  const std::vector<PARREC> fitted(FitObj->Params.begin(), FitObj->Params.begin() + 101);
  // The cells move out with the sample's shift in d: fluorite a = 5.4623 at the
  // calibration, about 5.470 at the Gaussian centres of the asymmetric peaks and
  // 5.479 at their maxima. The ratios between the cells stay those of the
  // reference refinement: c/a 2.72993 (corundum) and 1.60211 (zincite), fluorite
  // a / corundum a 1.14811.
  const double edge = CubicEdge(fitted.data(), 2);
  EXPECT_GT(edge, 5.468);
  EXPECT_LT(edge, 5.49);
  const double corundumA = HexagonalA(fitted.data(), 1);
  EXPECT_NEAR(HexagonalC(fitted.data(), 1) / corundumA, 2.72993, 2.72993 * 2e-3);
  EXPECT_NEAR(HexagonalC(fitted.data(), 3) / HexagonalA(fitted.data(), 3), 1.60211, 1.60211 * 2e-3);
  EXPECT_NEAR(edge / corundumA, 1.14811, 1.14811 * 2e-3);
  // Weight fractions from the scales: W ~ S Z M V, with the square of the centring
  // count (3 for R, 4 for F, 1 for P) that the structure factor carries once more
  // and the scale absorbs. The analysed fractions of 1G are 32.66, 31.82 and 35.51 %.
  const double zmv[4] = {0, 6 * 101.96 * 254.600, 4 * 78.075 * 162.977, 2 * 81.38 * 47.574};
  const double centrings[4] = {0, 3, 4, 1};
  double w[4] = {}, total = 0;
  for (int p = 1; p <= 3; ++p) {
    w[p] = fitted[PhaseParamOffset(p) + 1].Value * centrings[p] * centrings[p] * zmv[p];
    total += w[p];
  }
  const double published[4] = {0, 32.66, 31.82, 35.51};
  for (int p = 1; p <= 3; ++p) EXPECT_NEAR(100 * w[p] / total, published[p], 1.5) << p;
  EXPECT_LT(SumWeightedDiff2[1], 0.15);  // R_w of a symmetric profile on asymmetric peaks

  // Save Ini-file, then Input Ini-file of the saved file in a fresh analysis.
  const std::string saved = (dir_ / "refined.ini").string();
  person.QueueFile(saved);
  SaveIniFile();
  ASSERT_TRUE(fs::exists(saved));
  FitObj->NPar = 0;
  InputIniFile(saved);
  for (const std::string& t : person.Texts) EXPECT_EQ(t.rfind("Wrong command", 0), std::string::npos) << t;
  ASSERT_EQ(FitObj->NPar, 100);
  for (int k = 1; k <= 100; ++k) {
    EXPECT_EQ(FitObj->Params[k].N, fitted[k].N) << k;
    EXPECT_NEAR(FitObj->Params[k].Value, fitted[k].Value, 5e-5 * std::fabs(fitted[k].Value)) << k;
  }
  EXPECT_NEAR(CubicEdge(FitObj->Params.data(), 2), edge, 1e-4);
  EXPECT_NEAR(Phases[2].A, edge, 1e-4);
}

TEST_F(MixtureCommandFile, PbSulfateSetUpReads) {
  const fs::path data = fs::path(RIVAR_DATA_DIR) / "pbso4-neutron.xye";
  if (!fs::exists(data)) GTEST_SKIP() << "no measured data at " << data;
  std::string text = FileText(fs::path(RIVAR_SOURCE_DIR) / "examples" / "pbso4-neutron.ini");
  const std::string named = "../shared/data/pbso4-neutron.xye";
  ASSERT_NE(text.find(named), std::string::npos);
  text.replace(text.find(named), named.size(), data.string());
  InputIniFile(Write("pbso4.ini", text));
  for (const std::string& t : person.Texts) EXPECT_EQ(t.rfind("Wrong command", 0), std::string::npos) << t;
  EXPECT_EQ(MainMode, 0);
  EXPECT_EQ(Phases[1].AtomCount, 5);
  EXPECT_EQ(Spectra[1]->Kind, 1);
  EXPECT_EQ(Spectra[1]->Last, 2919);
  EXPECT_NEAR(Spectra[1]->Wavelength, 1.909, 1e-9);
  EXPECT_GT(Phases[1].HklCount, 0);
  EXPECT_TRUE(person.Texts.empty());
  EXPECT_NEAR(Spectra[1]->X[2919], 155.9, 1e-6);
}

}  // namespace
