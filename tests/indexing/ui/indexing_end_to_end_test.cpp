// A whole indexing through the "&Pelix" menu: a simulated time-of-flight
// spectrum of a monoclinic phase, its peaks found by "find peaks", indexed,
// the flight path refined from the indexed lines, and every calculated line
// listed against the observed ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../cell_search_support.h"
#include "core/analysis_state.h"
#include "core/crystal_records.h"
#include "core/peak_search.h"
#include "indexing/cell_search.h"
#include "indexing/indexing_mode.h"
#include "indexing/ui/indexing_menu.h"
#include "pelix_menu_fixture.h"
#include "support/protocol_lines.h"

namespace {

const cell_test::Cell kCell{4.8, 5.6, 6.3, 90, 102, 90};
constexpr double kFlightPath = 25.0, kBragg = 75.0, kWidth = 16.0, kFwhm = 5.0, kDMin = 2.0;

// The distinct d of the cell above kDMin (unique axis b), from the metric tensor.
std::vector<double> TrueDs() {
  std::vector<double> ds;
  for (int h = -4; h <= 4; ++h)
    for (int k = 0; k <= 4; ++k)
      for (int l = 0; l <= 4; ++l) {
        if (h == 0 && k == 0 && l == 0) continue;
        const double d = cell_test::ReferenceD(kCell, h, k, l);
        if (d >= kDMin) ds.push_back(d);
      }
  std::sort(ds.rbegin(), ds.rend());
  ds.erase(std::unique(ds.begin(), ds.end(), [](double a, double b) { return std::fabs(a - b) < 1e-9; }), ds.end());
  return ds;
}

class PelixEndToEnd : public PelixMenu {
 protected:
  void SetUp() override {
    PelixMenu::SetUp();
    ResetCrystalRecords();
    ResetPeakSearchState();
    results_ = std::tmpfile();
    ProtocolFile = results_;
    // Gaussian peaks of different heights on a flat background.
    TSpectrum& s = *Spectra[1];
    s.Kind = 0;
    s.FlightPath = kFlightPath;
    s.BraggAngle = kBragg;
    s.ChannelWidth = kWidth;
    s.Delay = 0;
    s.First = s.AnalysisFirst = 1;
    s.Last = s.AnalysisLast = 5200;
    s.Width0 = s.Width1 = kFwhm;
    s.DeltaWidth0 = 1;
    s.Loaded = true;
    const std::vector<double> ds = TrueDs();
    for (int c = 1; c <= s.Last; ++c) s.Counts[c] = 20;
    for (size_t i = 0; i < ds.size(); ++i) {
      const double centre = s.DToChannel(ds[i]);
      const double height = 400 + 1600 * std::fabs(std::sin(1.3 * static_cast<double>(i + 1)));
      for (int c = std::max(1, int(centre) - 20); c <= std::min(s.Last, int(centre) + 20); ++c) {
        const double x = (c - centre) / kFwhm;
        s.Counts[c] += height * std::exp(-4 * std::log(2.0) * x * x);
      }
    }
    for (int c = 1; c <= s.Last; ++c) s.Errors[c] = std::sqrt(s.Counts[c]);
    s.FindMinMax();
    CurSpectrum = 1;
    NPhases = 1;
    Phases[1].CrystalSystem = 2;
  }
  void TearDown() override {
    ProtocolFile = nullptr;
    std::fclose(results_);
    ResetPeakSearchState();
    ResetCrystalRecords();
    PelixMenu::TearDown();
  }
  std::FILE* results_ = nullptr;
};

TEST_F(PelixEndToEnd, FoundPeaksAreIndexedCalibratedAndListed) {
  // Enter D-spacings from the peaks found on the spectrum.
  Choose(0);
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 2);  // find peaks
    SelectItem(f, "RadioGroup2", 0);  // d-spacings
    PressButton(f, "Button1");
  });
  Ok();                              // the peak-search controls
  Ok();                              // the list of the points found
  person.QueueMessageAnswer(mrYes);  // N peaks found. Proceed?
  Ok();                              // the list window
  // Prepare: full indexing of a monoclinic P cell, automatic bounds and cell.
  Choose(1);
  Choose(1);
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 1);
    SelectItem(f, "RadioGroup2", 0);
    for (int i : {0, 1, 2, 4}) SetChecked(f, "CheckListBox1", i, true);
    for (int i : {3, 5}) SetChecked(f, "CheckListBox1", i, false);
    PressButton(f, "Button1");
  });
  person.QueueForm([](TForm& f) {
    SetCell(f, "StringGrid1", 0, 5, "250");  // Volume_max, 1.5 times the cell's
    PressButton(f, "Button1");
  });
  Ok();  // start cell
  Ok();  // " Data prepared"
  // Make: the default grid, no progress window, the volume restriction.
  Choose(2);
  person.QueueForm([](TForm& f) {
    SetChecked(f, "CheckListBox1", 3, false);
    SetChecked(f, "CheckListBox1", 4, true);
    PressButton(f, "Button1");
  });
  Ok();                              // the bins
  person.QueueMessageAnswer(mrYes);  // Total N of tries
  person.QueueMessageAnswer(mrYes);  // Stop fitting?
  // Refine the flight path and the delay from a start 0.05 m and 0.5 channel off.
  Choose(6);
  person.QueueForm([](TForm& f) {
    EXPECT_EQ(f.Caption(), " Fitting FPath, Theta, Delay");
    SelectItem(f, "RadioGroup1", 0);
    SetCell(f, "StringGrid1", 1, 0, "25.05");
    SetCell(f, "StringGrid1", 1, 2, "0.5");
    PressButton(f, "Button1");
  });
  person.QueueForm([](TForm& f) {
    PressButton(f, "Button1");
  });
  // Print all reflections, saved to the results file.
  Choose(5);
  Ok();  // the interval, save ticked
  std::vector<std::string> listing;
  person.QueueForm([&listing](TForm& f) {
    auto& form = dynamic_cast<TForm2&>(f);
    for (int i = 0; i < form.ListBox1->Count(); ++i) listing.push_back(form.ListBox1->Item(i));
    PressButton(f, "Button1");
  });
  ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
  EXPECT_EQ(person.PendingForms(), 0u);

  // The lines: one per resolved peak, each at a true d.
  const std::vector<double> truth = TrueDs();
  ASSERT_GE(DSpacingCount, 12);
  for (int i = 1; i <= DSpacingCount; ++i) {
    double nearest = 1e9;
    for (double d : truth) nearest = std::min(nearest, std::fabs(d - DSpacings[i].D));
    EXPECT_LT(nearest, 0.004) << "line " << i << " d " << DSpacings[i].D;
  }
  // The cell: the lattice of kCell (edges, volume) within 0.2 %.
  const double volume = kCell.a * kCell.b * kCell.c * std::sin(kCell.beta / cell_test::kDeg);
  EXPECT_NEAR(Phases[1].Volume, volume, 0.003 * volume);
  std::vector<double> edges{Phases[1].A, Phases[1].B, Phases[1].C};
  std::sort(edges.begin(), edges.end());
  EXPECT_NEAR(edges[1], kCell.b, 0.01);
  // The calibration: back to 25 m and no delay.
  EXPECT_NEAR(Spectra[1]->FlightPath, kFlightPath, 0.003);
  EXPECT_NEAR(Spectra[1]->Delay, 0.0, 0.2);
  EXPECT_EQ(Spectra[1]->BraggAngle, kBragg);

  // The listing: the header, one line per calculated reflection within the
  // interval (the true d above the last line less 0.1), each observed line
  // given as d_exp beside its reflection, and the count.
  ASSERT_GE(listing.size(), 4u);
  EXPECT_EQ(listing[0], " h    k   l    [phase]      d      d_exp.   d_out");
  const double from = DSpacings[DSpacingCount].D - 0.1, to = DSpacings[1].D + 0.01;
  int expected = 0;
  for (double d : truth) expected += d >= from + 0.002 && d <= to - 0.002;
  const std::string countLine = listing[listing.size() - 2];
  const int listed = std::stoi(countLine);
  EXPECT_EQ(countLine, std::to_string(listed) + " reflections");
  EXPECT_GE(listed, expected);
  EXPECT_EQ(listed, static_cast<int>(listing.size()) - 3);
  EXPECT_EQ(listing.back().rfind("N of error-resolved ones = ", 0), 0u);
  for (int i = 1; i <= DSpacingCount; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "%9.5f", DSpacings[i].D);
    bool asExp = false;
    for (size_t j = 1; j + 2 < listing.size(); ++j) {
      const std::string& l = listing[j];
      // h, k, l, phase 5 each, d 10, then d_exp 9 (d_out after six blanks).
      asExp = asExp || (l.size() == 39 && l.substr(30) == text);
    }
    EXPECT_TRUE(asExp) << "line " << i << " " << text;
  }
  const std::vector<std::string> file = ProtocolLines();
  const auto at = std::find(file.begin(), file.end(), "                  CALCULATED Ds TO D_exp");
  ASSERT_NE(at, file.end());
  EXPECT_EQ(*(at + 1), listing[0]);
  EXPECT_EQ(file.back(), listing.back());
}

}  // namespace
