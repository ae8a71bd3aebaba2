// Peak analysis of measured time-of-flight lines through the "&Kesta" menu: the
// fluorite-rich mixture 1A read by File > Input the Spectrum, the lines (222)
// and (311) of fluorite and (110) of zincite between them found, prepared and
// fitted, and their places listed in channels, microseconds and angstroms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/peak_search.h"
#include "spectra/kesta.h"
#include "spectra/ui/kesta_fixture.h"
#include "support/measured_tof.h"
#include "support/menu_answers.h"

namespace {

const std::string DataDir = RIVAR_DATA_DIR;

class KestaMeasured : public KestaShellTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(DataDir)) GTEST_SKIP() << "no measured data beside the source tree";
    KestaShellTest::SetUp();
    ready_ = true;
  }
  void TearDown() override {
    if (ready_) KestaShellTest::TearDown();
  }
  void Choose(int item) { menu_answers::QueueChoice(person, item - 1); }
  void Ok() { menu_answers::QueueOk(person); }
  bool ready_ = false;
};

// The value after `key` in a listing line.
double After(const std::string& line, const std::string& key) {
  const size_t at = line.find(key);
  return at == std::string::npos ? NAN : std::atof(line.c_str() + at + key.size());
}

// Channels 2400-2800, the lines' widths as a person measures them on the graph
// (FWHM 25 channels here, 30 at the end), a linear background; every dialog of
// the mode as it opens.
TEST_F(KestaMeasured, FluoriteLinesSitWhereTheCellPutsThem) {
  measured_tof::QueueSpectrumInput(person, DataDir + "/mixture-tof.txt", {"25", "4", "30", "", "2400", "2800"}, 2);
  ASSERT_TRUE(RunMenuCommand("&File", "Input the Spectrum"));
  ASSERT_EQ(person.PendingForms(), 0u);

  Choose(1);  // find the peaks
  Ok();       // the search settings as proposed: the spectrum's widths
  Ok();       // the list of the peaks found
  Choose(3);  // prepare
  Ok();       // accuracies and background as proposed, a new array
  Ok();       // the parameter editor
  Choose(5);  // fit
  Ok();       // the fit controls
  Ok();       // the result, no repeat
  Choose(6);  // show the fitted parameters
  std::vector<std::string> listing;
  int listWidth = 0, needed = 0;
  person.QueueForm([&](TForm& f) {
    const auto* list = dynamic_cast<TListBox*>(f.FindControl("ListBox1"));
    ASSERT_NE(list, nullptr);
    listing = list->Items();
    listWidth = list->Width();
    needed = list->NeededWidth();
    PressButton(f, "Button1");
  });
  Choose(8);  // exit
  ASSERT_TRUE(RunMenuCommand("&Kesta", ""));
  ASSERT_EQ(person.PendingForms(), 0u);
  ASSERT_EQ(MarkedCount, 3);

  // Each place in microseconds and angstroms from its channel, by the README's
  // calibration; the listing shows them whole, without scrolling sideways.
  std::vector<double> d;
  for (const std::string& line : listing) {
    if (line.find("Pos.") == std::string::npos) continue;
    const double channel = After(line, "= "), t = measured_tof::TimeOfChannel(channel);
    EXPECT_NEAR(After(line, "t="), t, 0.051) << line;
    EXPECT_NEAR(After(line, "d="), measured_tof::DOfTime(t), 6e-6) << line;
    d.push_back(After(line, "d="));
  }
  ASSERT_EQ(d.size(), 3u) << testing::PrintToString(listing);
  EXPECT_LE(needed, listWidth);

  // (222) and (311) give one cell: d ratio sqrt(12 / 11) within 3e-4 (the Gauss
  // model leans towards each line's slow tail by a share of its own). The cell
  // lies 0.1-0.5 % above the reference: the sample sits 0.11-0.15 % further out
  // than the calibration, and the tails pull the Gaussian tops outwards.
  EXPECT_NEAR(d[2] / d[0], std::sqrt(12.0 / 11.0), 3e-4);
  for (const double a : {d[0] * std::sqrt(12.0), d[2] * std::sqrt(11.0)}) {
    EXPECT_GT(a / measured_tof::FluoriteA, 1.001);
    EXPECT_LT(a / measured_tof::FluoriteA, 1.005);
  }
  if (std::getenv("RIVAR_SHOW_FIT"))
    for (const std::string& line : listing) std::printf("%s\n", line.c_str());
  // Zincite's (110) between them, a/2 of a = 3.248734 A, in the same proportion.
  EXPECT_NEAR(d[1] / d[0], 3.248734 / 2 / (measured_tof::FluoriteA / std::sqrt(12.0)), 1e-3);
}

}  // namespace
