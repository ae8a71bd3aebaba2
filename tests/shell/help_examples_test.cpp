// The two example command files of Help > Examples of INI-files are real set-ups:
// the text the page shows runs through Input Ini-file without a complaint.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "core/analysis_state.h"
#include "core/help_texts.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "crystal/fit_setup.h"
#include "shell/command_file_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string BlockText(std::string_view key) {
  std::string text;
  for (std::string_view line : HelpBlockLines(key, false)) text.append(line).append("\n");
  return text;
}

class HelpExamples : public CommandFileTest {
 protected:
  void SetUp() override {
    CommandFileTest::SetUp();
    ResetParamLayoutState();
  }
  void TearDown() override {
    ResetParamLayoutState();
    CommandFileTest::TearDown();
  }
};

TEST_F(HelpExamples, BothExamplesReadWithoutComplaint) {
  const fs::path data = fs::path(RIVAR_DATA_DIR) / "pbso4-neutron.xye";
  if (!fs::exists(data)) GTEST_SKIP() << "no measured data at " << data;
  // The example names the measured pattern of the examples as the program's folder
  // holds it: saved there, as is, it reads it.
  const std::string setUp = BlockText("example_set_up");
  const std::string named = "examples/data/pbso4-neutron.xye";
  ASSERT_NE(setUp.find("\n" + named + "\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(fs::path(RIVAR_SOURCE_DIR) / named));
  fs::create_directories(dir_ / "examples");
  fs::create_directory_symlink(fs::path(RIVAR_DATA_DIR), dir_ / "examples" / "data");
  InputIniFile(Write("example-1.ini", setUp));
  for (const std::string& t : person.Texts) ADD_FAILURE() << "message: " << t;
  EXPECT_EQ(MainMode, 0);
  EXPECT_EQ(NPhases, 1);
  EXPECT_EQ(Phases[1].AtomCount, 5);
  EXPECT_EQ(Spectra[1]->Kind, 1);
  EXPECT_GT(Phases[1].HklCount, 0);
  EXPECT_EQ(FitControls.MaxIter, 40);
  // The structure factor sums every atom over the 8 operations of Pnma: a 4c site
  // takes 4/8, the general 8d site 8/8.
  for (int a = 1; a <= 4; ++a) EXPECT_DOUBLE_EQ(Atoms[static_cast<size_t>(a)][1].Occupation, 0.5) << a;
  EXPECT_DOUBLE_EQ(Atoms[5][1].Occupation, 1.0);
  // The four atoms on the mirror hold half a site: no warning at Prepare.
  EXPECT_TRUE(SiteOccupationWarnings().empty());

  // The second example: the parameter block of the same set-up, 70 records
  // (10 of the spectrum, 10 of the phase, 10 for each of the 5 atoms).
  InputIniFile(Write("example-2.ini", BlockText("example_parameters")));
  for (const std::string& t : person.Texts) ADD_FAILURE() << "message: " << t;
  const double a = 8.47279, b = 5.39324, c = 6.95346;
  const int o = PhaseParamOffset(1);
  EXPECT_NEAR(ParamArray[static_cast<size_t>(o + 2)].Value, 1 / (a * a), 1e-6);
  EXPECT_NEAR(ParamArray[static_cast<size_t>(o + 3)].Value, 1 / (b * b), 1e-6);
  EXPECT_NEAR(ParamArray[static_cast<size_t>(o + 4)].Value, 1 / (c * c), 1e-6);
  // Atom 5, O in the general position: y free, occupation fixed.
  const PARREC& y5 = ParamArray[static_cast<size_t>(o + 10 * 5 + 3)];
  EXPECT_NEAR(y5.Value, 0.027, 1e-9);
  EXPECT_LT(y5.Lower, y5.Upper);
  const PARREC& occ5 = ParamArray[static_cast<size_t>(o + 10 * 5 + 1)];
  EXPECT_EQ(occ5.Lower, occ5.Upper);
  EXPECT_DOUBLE_EQ(occ5.Value, 1.0);
  EXPECT_DOUBLE_EQ(ParamArray[static_cast<size_t>(o + 10 + 1)].Value, 0.5);
}

}  // namespace
