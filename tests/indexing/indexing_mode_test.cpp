// The observed-line list of the indexing mode: error transforms, deletion of close
// lines, cell-record symmetry and the mode's messages, with values worked by hand.
#include "indexing/indexing_mode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/analysis_state.h"
#include "core/param_layout.h"
#include "core/peak_search.h"
#include "core/spectrum.h"
#include "indexing/cell_search.h"
#include "support/message_recorder.h"

namespace {

class IndexingList : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAnalysisState();
    ResetIndexingModeState();
    ResetCellSearchState();
  }
  void TearDown() override {
    ResetAnalysisState();
    ResetCellSearchState();
  }
  static void SetLines(const std::vector<std::pair<double, double>>& lines) {
    DSpacingCount = static_cast<int>(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      DSpacings[i + 1] = DSPREC{};
      DSpacings[i + 1].D = lines[i].first;
      DSpacings[i + 1].Error = lines[i].second;
    }
  }
  // Spectrum 1, fresh and current, of the kind given.
  static TSpectrum& CurrentSpectrum(int kind) {
    CreateSpectra("");
    CurSpectrum = 1;
    TSpectrum& s = *Spectra[1];
    s.Kind = kind;
    return s;
  }
  // Spectrum 1, current: time of flight, 16 us channels, 25 m, 75 degrees.
  static TSpectrum& TimeOfFlightSpectrum() {
    TSpectrum& s = CurrentSpectrum(0);
    s.FlightPath = 25;
    s.BraggAngle = 75;
    s.ChannelWidth = 16;
    return s;
  }
  MessageRecorder messages;
};

TEST_F(IndexingList, ErrorTransformsByHand) {
  struct Case {
    int choice;
    double c;
    double e1, e2;  // expected errors of the lines (d 4.0, error 0.5) and (d 2.0, error 2.0)
  } cases[] = {
      {MultiplyErrors, 0.1, 0.05, 0.2},
      {ConstantErrors, 0.003, 0.003, 0.003},
      {ErrorsAsPartOfD, 0.01, 0.04, 0.02},
      // intensities 0.5 and 2: the largest is not below 1, so no normalising: c/sqrt(I)
      {IntensitiesToErrors, 0.2, 0.2 / std::sqrt(0.5), 0.2 / std::sqrt(2.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    SetLines({{4.0, 0.5}, {2.0, 2.0}});
    ASSERT_TRUE(TransformDErrorValues(c.choice, c.c));
    EXPECT_NEAR(DSpacings[1].Error, c.e1, 1e-12);
    EXPECT_NEAR(DSpacings[2].Error, c.e2, 1e-12);
    EXPECT_NEAR(ExpError, (c.e1 + c.e2) / 2, 1e-12);
  }
  // Intensities all below 1 are first divided by the largest: 0.25 and 0.5 become
  // 0.5 and 1, giving 0.1/sqrt(0.5) and 0.1.
  SetLines({{4.0, 0.25}, {2.0, 0.5}});
  ASSERT_TRUE(TransformDErrorValues(IntensitiesToErrors, 0.1));
  EXPECT_NEAR(DSpacings[1].Error, 0.1 / std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(DSpacings[2].Error, 0.1, 1e-12);
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(IndexingList, ErrorTransformRefusalsLeaveTheListAlone) {
  DSpacingCount = 0;
  EXPECT_FALSE(TransformDErrorValues(MultiplyErrors, 2));
  SetLines({{4.0, 0.5}, {2.0, 0.0}});
  EXPECT_FALSE(TransformDErrorValues(MultiplyErrors, 0));
  SetLines({{4.0, 0.0}, {2.0, 0.0}});
  EXPECT_FALSE(TransformDErrorValues(IntensitiesToErrors, 1));
  EXPECT_EQ(messages.texts, (std::vector<std::string>{"Error, no d-spacings", "Error ,const=0", "d-spacing errors=0!"}));
  EXPECT_EQ(DSpacings[1].Error, 0.0);
}

TEST_F(IndexingList, DeletingCloseLinesTakesTheLaterOfTiedPairsAndKeepsSeven) {
  // Ten lines: the pairs (4.0, 3.75) and (1.25, 1.0) are both 0.25 apart, the
  // closest; the later pair loses 1.0 first, then 3.75. All other gaps are >= 0.5.
  const std::vector<double> d{9.0, 8.0, 7.0, 6.0, 5.0, 4.0, 3.75, 2.5, 1.25, 1.0};
  std::vector<std::pair<double, double>> lines;
  for (double v : d) lines.push_back({v, 0.001});
  SetLines(lines);
  EXPECT_EQ(DefaultCloseDeletions(), 1);
  std::vector<std::pair<double, double>> removed;
  EXPECT_EQ(DeleteCloseDSpacingValues(2, &removed), 2);
  EXPECT_EQ(removed, (std::vector<std::pair<double, double>>{{1.0, 1.25}, {3.75, 4.0}}));
  ASSERT_EQ(DSpacingCount, 8);
  const double kept[] = {9.0, 8.0, 7.0, 6.0, 5.0, 4.0, 2.5, 1.25};
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(DSpacings[i].D, kept[i - 1]);
  // Asking for more than count - 7 removes only down to seven lines.
  EXPECT_EQ(DeleteCloseDSpacingValues(5), 1);
  EXPECT_EQ(DSpacingCount, 7);
  EXPECT_EQ(DeleteCloseDSpacingValues(3), 0);
  EXPECT_EQ(DSpacingCount, 7);
}

TEST_F(IndexingList, MarkedPointsClimbToTheTopOfTheirOwnLine) {
  // A weak line (400 at 1559.94) 7.4 channels below a strong blend (1941 at
  // 1567.32 and 1226 at 1568.87), all of width 5 on 20: the data dip to 361 at
  // 1562 and climb to 434 at 1563, above the weak top. A mark on either line
  // ends at the centroid of its own top: 1560.09 and 1567.97 by hand (five
  // channels round 1560 and 1568), not on the flank between them.
  TSpectrum& s = TimeOfFlightSpectrum();
  for (int c = 1; c <= 3000; ++c) {
    double y = 20;
    for (const auto& [pos, height] : {std::pair{1559.937, 401.4}, {1567.317, 1941.3}, {1568.872, 1226.0}})
      y += height * std::exp(-4 * std::log(2.0) * std::pow((c - pos) / 5, 2));
    s.Counts[c] = y;
  }
  RefinePositions = true;
  struct Case {
    double Mark, Line;
  };
  for (const Case c : {Case{1560, 1560.09}, Case{1558, 1560.09}, Case{1561, 1560.09}, Case{1566, 1567.97},
                       Case{1570, 1567.97}}) {
    SCOPED_TRACE(c.Mark);
    MarkedCount = 1;
    MarkedPos[1] = c.Mark;
    ASSERT_TRUE(MarkedPointsToDSpacings());
    ASSERT_EQ(DSpacingCount, 1);
    EXPECT_NEAR(DSpacings[1].X, c.Line, 0.005);
    EXPECT_NEAR(DSpacings[1].D, s.ChannelToD(c.Line), 1e-4);
  }
  // The same counts as an angular spectrum, 2theta 0.05 degrees a channel from
  // 10 at channel 1: the line keeps the angle of its centroid, 10 + 1559.09 x
  // 0.05 = 87.9545 degrees, and its d, 1.54 / (2 sin 43.97725), not the angle
  // of the nearest whole channel (87.95).
  s.Kind = 1;
  s.Wavelength = 1.54;
  s.Delay = 0;
  s.First = 1;
  s.Last = 3000;
  for (int c = 1; c <= 3000; ++c) s.X[c] = 10 + 0.05 * (c - 1);
  MarkedCount = 1;
  MarkedPos[1] = 1560;
  ASSERT_TRUE(MarkedPointsToDSpacings());
  EXPECT_NEAR(DSpacings[1].X, 87.9545, 0.0003);
  EXPECT_NEAR(DSpacings[1].D, 0.77 / std::sin(43.97725 / 57.29578), 1e-5);
  FreeSpectra();
}

// A found line's error is how well its peak's top gives its position: a
// tenth of the peak width the spectrum gives (Width0 10 at channel 1 to 14 at
// 2001: 12 at 1001), the channel grid (1/12 channel^2) and the counting noise
// of the top (sigma^2 / h^2 x 2 s / sqrt(pi), s = width / 2.3548), worked
// here by hand: a Gaussian of FWHM 12 on a background of 50, error
// sqrt(count); its floor within one width is 50 + h / 16. In d, on the time
// of flight (16 us channels, 25 m, 75 degrees: 1.3106e-3 A a channel) and on
// 2theta (0.05 degrees a channel, 1.54 A: dd = d / (2 tan theta) d2theta).
TEST_F(IndexingList, FoundLinesCarryTheErrorOfTheirPosition) {
  TSpectrum& s = TimeOfFlightSpectrum();
  s.First = s.AnalysisFirst = 1;
  s.Last = s.AnalysisLast = 2001;
  s.Width0 = 10;
  s.Width1 = 14;
  struct Case {
    double height, channels;  // the error in channels, by hand
  };
  const double shape = 2 * (12 / 2.3548) / std::sqrt(3.14159265358979);
  const auto noise = [&](double h) {
    const double top = 50 + h, net = h * 15 / 16;
    return top / (net * net) * shape;  // sigma^2 = top
  };
  const Case cases[] = {{20000, std::sqrt(1.44 + 1.0 / 12 + noise(20000))}, {60, std::sqrt(1.44 + 1.0 / 12 + noise(60))}};
  EXPECT_NEAR(cases[0].channels, 1.2344, 1e-4);
  EXPECT_NEAR(cases[1].channels, 1.3127, 1e-4);
  const double perChannel = 16 / (505.556 * 25 * std::sin(75 / 57.29578));
  RefinePositions = false;
  for (const Case& c : cases) {
    for (int ch = 1; ch <= 2001; ++ch) {
      s.Counts[ch] = 50 + c.height * std::exp(-4 * std::log(2.0) * std::pow((ch - 1001) / 12.0, 2));
      s.Errors[ch] = std::sqrt(s.Counts[ch]);
    }
    EXPECT_NEAR(FoundLineError(s, 1001), c.channels * perChannel, 1e-9) << c.height;
    MarkedCount = 1;
    MarkedPos[1] = 1001;
    ASSERT_TRUE(MarkedPointsToDSpacings());
    EXPECT_NEAR(DSpacings[1].Error, c.channels * perChannel, 1e-9) << c.height;
  }
  s.Kind = 1;
  s.Wavelength = 1.54;
  s.Delay = 0;
  for (int ch = 1; ch <= 2001; ++ch) s.X[ch] = 10 + 0.05 * (ch - 1);
  const double twoTheta = 60 / 57.29577951308232, d = 1.54 / (2 * std::sin(twoTheta / 2));
  EXPECT_NEAR(FoundLineError(s, 1001), d / (2 * std::tan(twoTheta / 2)) * cases[1].channels * 0.05 / 57.29577951308232,
              1e-6 * d);
  // A spectrum that gives no width, or one beyond all measure: the default error.
  for (const double w : {0.0, 1e300}) {
    s.Width0 = s.Width1 = w;
    EXPECT_EQ(FoundLineError(s, 1001), DError) << w;
  }
  FreeSpectra();
}

// "2thetas -> d" with the spectrum's wavelength changed from 1.5 to 1.54 A
// since the lines were entered: each d grows by 1.54 / 1.5 and so does a
// line's own error; a line without one takes the default error (the list's
// mean after the previous check, 0.002 here).
TEST_F(IndexingList, TwoThetasToDKeepsEachLinesOwnError) {
  TSpectrum& s = CurrentSpectrum(1);
  s.Wavelength = 1.54;
  s.Delay = 0;
  PosUnits = 2;
  DError = 0.002;
  const double angles[] = {20, 60, 100}, errors[] = {0.01, 0.001, 0};
  DSpacingCount = 3;
  for (int i = 1; i <= 3; ++i) {
    DSpacings[i] = DSPREC{};
    DSpacings[i].X = angles[i - 1];
    DSpacings[i].D = 1.5 / (2 * std::sin(angles[i - 1] / 2 / 57.29577951308232));
    DSpacings[i].Error = errors[i - 1];
  }
  ASSERT_TRUE(TwoThetasToDValues());
  ASSERT_EQ(DSpacingCount, 3);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_NEAR(DSpacings[i].D, 1.54 / (2 * std::sin(angles[i - 1] / 2 / 57.29577951308232)), 1e-5) << i;
    EXPECT_NEAR(DSpacings[i].Error, i < 3 ? errors[i - 1] * 1.54 / 1.5 : 0.002, 1e-7) << i;
  }
  EXPECT_NEAR(ExpError, (0.01 + 0.001) * 1.54 / 1.5 / 3 + 0.002 / 3, 1e-7);
  PosUnits = 0;
  FreeSpectra();
}

TEST_F(IndexingList, MemoLinesMakeEntriesAndCapTheList) {
  CurSpectrum = 0;  // no spectrum: positions stay as typed
  DSpacingCount = DSpacingsFromMemoLines({"2.0 0.01 0 1 1 0 1", "", "3.5 0.02", "  4 0.03 7"});
  ASSERT_EQ(DSpacingCount, 3);
  EXPECT_EQ(DSpacings[1].D, 4.0);  // sorted by decreasing d
  EXPECT_EQ(DSpacings[1].X, 7.0);
  EXPECT_EQ(DSpacings[3].H, 1);
  EXPECT_EQ(DSpacings[3].K, 1);
  EXPECT_EQ(DSpacings[3].Phase, 1);
  const std::vector<std::string> memo = DSpacingMemoLines();
  ASSERT_EQ(memo.size(), 3u);
  EXPECT_EQ(memo[2], "  2.0000  0.0100    0.00   1   1   0   1");

  std::vector<std::string> many;
  for (int i = 0; i < MaxDSpacings + 5; ++i) many.push_back(std::to_string(100.0 - 0.25 * i) + " 0.001");
  EXPECT_EQ(DSpacingsFromMemoLines(many), MaxDSpacings);
  EXPECT_TRUE(messages.Saw("Too many d-spacings, kept 200"));
}

TEST_F(IndexingList, ListWindowLines) {
  NPhases = 1;
  SetLines({{4.0, 0.001}});
  DSpacings[1].DCalc = 4.0005;
  DSpacings[1].X = 12.5;
  DSpacings[1].H = 1;
  DSpacings[1].Assigned = true;
  ExpError = 0.001;
  const std::vector<std::string> lines = DSpacingListLines();
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "   N   d_exp   error d_calc   ang/ch      hkl    phase");
  EXPECT_EQ(lines[1], "   1  4.0000  0.0010  4.0005   12.50   1   0   0        OK");
  EXPECT_EQ(lines[2], "Average exp-error =      0.00100");
  EXPECT_EQ(lines[3], "        Fitted data = dspacings");
  EXPECT_EQ(lines.back(), "        No cyn.par.fitting");
  // The calibration of the spectrum's own kind: time of flight, then angular.
  const auto starts = [](const std::vector<std::string>& l) {
    std::vector<std::string> words;
    for (std::size_t i = 4; i + 1 < l.size(); ++i) words.push_back(l[i].substr(8, l[i].find('=') - 7));
    return words;
  };
  EXPECT_EQ(starts(lines), (std::vector<std::string>{"Fpath=", "Bragg angle=", "Delay=", "Chan.width="}));
  CurrentSpectrum(1).Wavelength = 1.909;
  const std::vector<std::string> angularLines = DSpacingListLines();
  FreeSpectra();
  EXPECT_EQ(starts(angularLines), (std::vector<std::string>{"Lambda=", "0-shift=", "Chan.width="}));
  EXPECT_EQ(angularLines[4], "        Lambda=  1.90900");
}

TEST_F(IndexingList, CellSymmetryFixesAndLinksTheRecords) {
  std::array<PARREC, 13> r{};
  for (int k = 1; k <= 12; ++k) {
    r[k].N = k;
    r[k].Value = 0.1 * k;
    r[k].Lower = -1;
    r[k].Upper = 9;
  }
  ApplyCellSymmetry(r.data(), 2, 5);  // cubic phase 2: records 7..12
  EXPECT_EQ(r[8].N, 7);
  EXPECT_EQ(r[9].N, 7);
  EXPECT_DOUBLE_EQ(r[9].Value, r[7].Value);
  for (int k = 10; k <= 12; ++k) EXPECT_TRUE(r[k].Lower == 0 && r[k].Upper == 0 && r[k].Value == 0);
  ApplyCellSymmetry(r.data(), 1, 6);  // hexagonal: gamma 120 fixed
  EXPECT_EQ(r[2].N, 1);
  EXPECT_EQ(r[6].Value, -0.5);
  EXPECT_EQ(r[6].Lower, r[6].Upper);
  ApplyCellSymmetry(r.data(), 1, 7);  // rhombohedral: beta and gamma follow alpha
  EXPECT_EQ(r[5].N, 4);
  EXPECT_EQ(r[6].N, 4);
}

TEST_F(IndexingList, BinsTotalsAndBounds) {
  NPhases = 1;
  CellBinsSet = false;
  SetDefaultBins(1, 5);
  EXPECT_TRUE(CellBinsSet);
  EXPECT_EQ(CellBins[1][1], 50);
  EXPECT_EQ(TrialGrid[1].Bins, 50);
  EXPECT_EQ(TrialGrid[2].Bins, 1);
  CellBins[1][1] = 7;  // set by the person: kept once the defaults were given
  SetDefaultBins(1, 5);
  EXPECT_EQ(TrialGrid[1].Bins, 7);
  SetLines({{6.0, 0.001}, {2.0, 0.001}});
  EXPECT_EQ(AutoIndexBound(1, 0), 4 + 2);   // Round(3.5) = 4, halves to even
  EXPECT_EQ(AutoIndexBound(1, -1), 4 + 3);
  // A later phase gets the margin of the first.
  EXPECT_EQ(AutoIndexBound(2, 0), 4 + 2);
}

// The automatic Volume_max: the volume of a cell of the system with as many
// distinct reflections above the last line's d as there are lines, (4 pi / 3)
// V / d^3 lattice points for N * m of them (m = 2 triclinic, 4 monoclinic, 8
// orthorhombic, 24 hexagonal, twice that centred), holds 3 d_1^3 between two
// (three from the orthorhombic system up) and five times it. Worked by hand:
//   triclinic Test set, 30 lines to 2.749: V = 30 * 2 * 20.7743 * 3 / (4 pi)
//     = 297.57; 3 * 10.4^3 = 3374.6 held to 1487.9 (the cell: 363);
//   orthorhombic Test set, 12 lines to 1.629: 12 * 8 * 4.32273 * 0.238732 =
//     99.07; 3 * 6.5^3 = 823.9 held to 495.4 (the cell: 416.6);
//   PbSO4's lines from 33 degrees (Pnma), 24 to 1.501: 24 * 8 * 3.38175 *
//     0.238732 = 155.01; 3 * 3.3393^3 = 111.7 raised to 465.02 (the cell:
//     317.7; twice, 310.02, fell below it);
//   a monoclinic list of 25 lines from 21.7 to 3.0: 25 * 4 * 27 * 0.238732 =
//     644.58; 3 * 21.7^3 = 30655 (34 times a cell of 900) held to 3222.9;
//   a hexagonal list of 20 lines from 5.27 to 1.5 (first line not the cell's
//     longest d): 20 * 24 * 3.375 * 0.238732 = 386.75; 3 * 5.27^3 = 439.1
//     raised to 1160.25 (the cell: 524); I-centred, twice.
TEST_F(IndexingList, AutomaticVolumeMaxFromTheLineCount) {
  struct Case {
    const char* name;
    int system, lattice;
    double first, last;
    int lines;
    double lineVolume, volumeMax;
  };
  const Case cases[] = {
      {"triclinic set", 1, 0, 10.4, 2.749, 30, 297.57, 1488},
      {"orthorhombic set", 3, 0, 6.5, 1.629, 12, 99.07, 496},
      {"PbSO4 from 33 degrees", 3, 0, 3.3393, 1.501, 24, 155.01, 466},
      {"long monoclinic", 2, 0, 21.7, 3.0, 25, 644.58, 3223},
      {"hexagonal from 15 degrees", 6, 0, 5.27, 1.5, 20, 386.75, 1161},
      {"hexagonal, I centred", 6, 5, 5.27, 1.5, 20, 773.50, 2321},
  };
  AutoVolume = true;
  AutoHklBounds = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<double, double>> lines;
    for (int i = 0; i < c.lines; ++i) lines.push_back({c.first - (c.first - c.last) * i / (c.lines - 1), 0.001});
    SetLines(lines);
    NPhases = 1;
    Phases[1].CrystalSystem = c.system;
    Phases[1].LatticeType = c.lattice;
    EXPECT_NEAR(LineCountVolume(1), c.lineVolume, 0.01);
    AutoPhaseBounds(1);
    EXPECT_EQ(CellVolumes[1], c.volumeMax);
    EXPECT_TRUE(VolumeMaxFromLines(1));
  }
  // The report says which bound the search had: the lines', or the one entered.
  EXPECT_EQ(VolumeMaxText(1), "Volume_max =    2321 A^3 from 20 lines down to d =    1.5000 A");
  CellVolumes[1] = 500;
  EXPECT_FALSE(VolumeMaxFromLines(1));
  EXPECT_EQ(VolumeMaxText(1), "Volume_max =     500 A^3 as entered");
  // Without lines there is no volume of the lines, and the bound stays.
  SetLines({});
  EXPECT_EQ(LineCountVolume(1), 0);
  AutoPhaseBounds(1);
  EXPECT_EQ(CellVolumes[1], 500);
}

}  // namespace
