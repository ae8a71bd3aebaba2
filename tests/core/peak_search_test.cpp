// Peak search on spectra whose peaks the test places, and the periodicity search.
#include "core/peak_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/numerics.h"
#include "core/peak_model.h"
#include "core/random.h"
#include "core/spectrum.h"
#include "core/text_lines.h"
#include "support/message_recorder.h"

namespace {

struct Placed {
  double Pos, Fwhm, Height;
};

double Gauss(double x, const Placed& p) {
  const double u = (x - p.Pos) / p.Fwhm;
  return p.Height * std::exp(-4 * std::log(2.0) * u * u);
}

// How the marked points answer the placed peaks: each placed peak is matched to
// the nearest marked point within `reach` channels.
struct Match {
  int Matched = 0, Missed = 0, Extra = 0;
  double MaxError = 0.0;
};

Match Compare(const std::vector<Placed>& peaks, double reach) {
  Match m;
  std::vector<bool> used(static_cast<size_t>(MarkedCount) + 1, false);
  for (const Placed& p : peaks) {
    int best = 0;
    for (int k = 1; k <= MarkedCount; ++k)
      if (best == 0 || std::fabs(MarkedPos[k] - p.Pos) < std::fabs(MarkedPos[best] - p.Pos)) best = k;
    if (best > 0 && std::fabs(MarkedPos[best] - p.Pos) <= reach) {
      ++m.Matched;
      used[static_cast<size_t>(best)] = true;
      m.MaxError = std::max(m.MaxError, std::fabs(MarkedPos[best] - p.Pos));
    } else {
      ++m.Missed;
    }
  }
  for (int k = 1; k <= MarkedCount; ++k) m.Extra += used[static_cast<size_t>(k)] ? 0 : 1;
  return m;
}

bool Marked(double channel) {
  for (int k = 1; k <= MarkedCount; ++k)
    if (std::fabs(MarkedPos[k] - channel) < 1e-9) return true;
  return false;
}

bool Ascending() {
  for (int k = 2; k <= MarkedCount; ++k)
    if (!(MarkedPos[k] > MarkedPos[k - 1])) return false;
  return true;
}

class PeakSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPeakSearchState();
    ResetNumerics();
    ResetRandom();
    CreatePeakModels();
    spectrum = std::make_unique<TSpectrum>();
  }
  void TearDown() override {
    FreePeakModels();
    ResetPeakSearchState();
    ResetNumerics();
    ResetRandom();
  }

  // Gaussians on background + slope x channel over all channels; with noise,
  // each channel gets a normal deviate of its own square root (counting noise).
  void Fill(const std::vector<Placed>& peaks, double background, double slope, bool noise) {
    for (int i = 1; i <= MaxChannels; ++i) {
      double y = background + slope * i;
      for (const Placed& p : peaks)
        if (std::fabs(i - p.Pos) < 8 * p.Fwhm) y += Gauss(i, p);
      if (noise) {
        double g1, g2;
        GenerateGaussPair(g1, g2);
        y += std::sqrt(y) * g1;
      }
      spectrum->Counts[i] = y;
    }
  }

  // Peaks of one width, 12 to 40 widths apart, of heights between the given
  // bounds, over channels 100..last.
  static std::vector<Placed> Scatter(double width, double minHeight, double maxHeight, int last) {
    std::vector<Placed> peaks;
    double pos = 100;
    for (;;) {
      pos += width * (12 + 28 * RandomUniform());
      if (pos > last - 12 * width) break;
      peaks.push_back({pos, width, minHeight + (maxHeight - minHeight) * RandomUniform()});
    }
    return peaks;
  }

  void Search(int first, int last, double w0, double w1, double accuracy) {
    searcher.Search(*spectrum, first, last, w0, w1, accuracy);
  }

  std::unique_ptr<TSpectrum> spectrum;
  TPeakSearch searcher;
};

// Clean Gaussians: every one found, nothing else. Compressed segments (widths
// above 8 channels) give positions of working points, a fraction of a
// compression step from the centre.
TEST_F(PeakSearch, FindsEveryPlacedPeakOnACleanBackground) {
  struct Case {
    double Width;
    double Tolerance;
  };
  for (const Case c : {Case{4, 0.6}, Case{8, 0.6}, Case{12, 0.85}, Case{16, 1.1}, Case{32, 2.1}}) {
    SCOPED_TRACE("width " + std::to_string(c.Width));
    ResetRandom();
    const std::vector<Placed> peaks = Scatter(c.Width, 600, 4000, 12000);
    Fill(peaks, 100, 0.01, false);
    Search(1, 12000, c.Width, c.Width, 1.0);
    const Match m = Compare(peaks, 3 * c.Tolerance);
    EXPECT_EQ(m.Missed, 0);
    EXPECT_EQ(m.Extra, 0);
    EXPECT_LE(m.MaxError, c.Tolerance);
    EXPECT_TRUE(Ascending());
  }
}

TEST_F(PeakSearch, WorkingPointsAreSpectrumChannelsWithoutCompression) {
  Fill({{1000, 5, 2000}, {1101, 5, 800}, {3333, 8, 5000}}, 50, 0, false);
  Search(1, 4000, 5, 8, 1.0);
  ASSERT_EQ(MarkedCount, 3);
  EXPECT_DOUBLE_EQ(MarkedPos[1], 1000);
  EXPECT_DOUBLE_EQ(MarkedPos[2], 1101);
  EXPECT_DOUBLE_EQ(MarkedPos[3], 3333);
}

TEST_F(PeakSearch, FindsStrongPeaksInCountingNoise) {
  struct Case {
    double Width;
    double Tolerance;
  };
  for (const Case c : {Case{5, 1.0}, Case{6, 1.0}, Case{16, 1.6}}) {
    SCOPED_TRACE("width " + std::to_string(c.Width));
    ResetRandom();
    const std::vector<Placed> peaks = Scatter(c.Width, 500, 4500, 16000);
    Fill(peaks, 100, 0.005, true);
    Search(1, 16000, c.Width, c.Width, 1.0);
    const Match m = Compare(peaks, 3 * c.Tolerance);
    EXPECT_EQ(m.Missed, 0);
    EXPECT_LE(m.MaxError, c.Tolerance);
    // Noise may pass for a weak peak now and then, but rarely.
    EXPECT_LE(m.Extra, static_cast<int>(peaks.size()) / 8) << "of " << peaks.size();
    EXPECT_TRUE(Ascending());
  }
}

TEST_F(PeakSearch, CountRangesOfTheSegments) {
  // Low counts (pair sums, straight background), middle counts (smoothing
  // background) and counts scaled down from above 10000: every peak found.
  struct Case {
    const char* Name;
    double Background, Height;
    bool Noise;
    double Tolerance;
  };
  for (const Case c : {Case{"low", 5, 40, true, 1.0}, Case{"middle", 100, 1000, true, 1.0},
                       Case{"high", 1e4, 2e6, false, 0.0}, Case{"high noisy", 1e4, 2e6, true, 1.0}}) {
    SCOPED_TRACE(c.Name);
    ResetRandom();
    std::vector<Placed> peaks;
    for (int k = 0; k < 12; ++k) peaks.push_back({1000.0 + 100 * k, 6, c.Height * (1 + 0.1 * k)});
    Fill(peaks, c.Background, 0, c.Noise);
    Search(900, 2300, 6, 6, 1.0);
    const Match m = Compare(peaks, 3);
    EXPECT_EQ(m.Missed, 0);
    EXPECT_EQ(m.Extra, 0);
    EXPECT_LE(m.MaxError, c.Tolerance);
  }
}

// Marks within one channel of each other are one peak at their mean; marks further
// apart stay, also in a row of steps just over a channel.
TEST(PeakMarks, WithinOneChannelAreMerged) {
  struct Case {
    std::vector<double> Marks, Merged;
  };
  const Case cases[] = {
      {{100, 100.8, 150, 151, 152.5, 300}, {100.4, 150.5, 152.5, 300}},
      {{10, 11, 11.5}, {10.833333333333334}},  // 11.5 is within one of the mean 10.5
      {{10, 11.25, 12.5}, {10, 11.25, 12.5}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    MarkedCount = static_cast<int>(c.Marks.size());
    for (std::size_t k = 0; k < c.Marks.size(); ++k) MarkedPos[k + 1] = c.Marks[k];
    MergeMarksWithinOneChannel();
    ASSERT_EQ(MarkedCount, static_cast<int>(c.Merged.size()));
    for (std::size_t k = 0; k < c.Merged.size(); ++k) EXPECT_NEAR(MarkedPos[k + 1], c.Merged[k], 1e-12) << k;
  }
  MarkedCount = 0;
}

TEST_F(PeakSearch, NothingToSearchGivesNoPointsAndNoMessage) {
  MessageRecorder messages;
  struct Case {
    const char* Name;
    int First, Last;
    double Background;
  };
  for (const Case c : {Case{"interval not longer than the width", 995, 1001, 100},
                       Case{"reversed interval", 3000, 100, 100}, Case{"flat counts", 1, 16384, 1000},
                       Case{"empty spectrum", 1, 16384, 0}}) {
    SCOPED_TRACE(c.Name);
    Fill({}, c.Background, 0, false);
    if (c.First > 900) Fill({{998, 5, 5000}}, c.Background, 0, false);
    MarkedCount = 7;
    Search(c.First, c.Last, 5, 5, 1.0);
    EXPECT_EQ(MarkedCount, 0);
  }
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(PeakSearch, IntervalBoundsOutsideTheChannelsAreClamped) {
  Fill({{200, 5, 2000}, {16300, 5, 2000}}, 50, 0, false);
  Search(-100, 400, 5, 5, 1.0);
  ASSERT_EQ(MarkedCount, 1);
  EXPECT_DOUBLE_EQ(MarkedPos[1], 200);
  Search(16000, 1000000, 5, 5, 1.0);
  ASSERT_EQ(MarkedCount, 1);
  EXPECT_DOUBLE_EQ(MarkedPos[1], 16300);
}

TEST_F(PeakSearch, StopsAtTheLimitOfOneFit) {
  struct Case {
    int Placed;
    int Expected;
    bool Message;
  };
  for (const Case c : {Case{149, 149, false}, Case{150, 150, true}, Case{200, 150, true}}) {
    SCOPED_TRACE(std::to_string(c.Placed) + " peaks");
    MessageRecorder messages;
    std::vector<Placed> peaks;
    for (int k = 0; k < c.Placed; ++k) peaks.push_back({60.0 + 80 * k, 4, 1000.0 + 10 * (k % 7)});
    Fill(peaks, 50, 0, false);
    MarkedPos.fill(-1.0);
    Search(1, MaxChannels, 4, 4, 1.0);
    ASSERT_EQ(MarkedCount, c.Expected);
    for (int k = 1; k <= c.Expected; ++k) EXPECT_DOUBLE_EQ(MarkedPos[k], peaks[k - 1].Pos);
    EXPECT_EQ(MarkedPos[c.Expected + 1], -1.0);  // nothing written behind the list
    if (c.Message) {
      ASSERT_EQ(messages.texts.size(), 1u);
      EXPECT_EQ(messages.texts[0], "150 peaks already found, search stopped");
    } else {
      EXPECT_TRUE(messages.texts.empty());
    }
  }
}

TEST_F(PeakSearch, CloseWeakPairsMergeWithinTheWidthAccuracy) {
  // Two low peaks 3 channels apart: kept apart when the accuracy is 1 channel
  // (pairs closer than 2 merge), one point at their mean when it is 4.
  Fill({{500, 2, 40}, {503, 2, 40}}, 3, 0, false);
  Search(400, 700, 2, 2, 1.0);
  ASSERT_EQ(MarkedCount, 2);
  EXPECT_NEAR(MarkedPos[2] - MarkedPos[1], 2, 1e-9);  // pair sums put both half a channel low
  const double mean = (MarkedPos[1] + MarkedPos[2]) / 2;
  Search(400, 700, 2, 2, 4.0);
  ASSERT_EQ(MarkedCount, 1);
  EXPECT_NEAR(MarkedPos[1], mean, 0.01);
}

TEST_F(PeakSearch, ATooWideIsolatedPeakIsSplitOnlyWhenItsTopIsFlat) {
  // Two unresolved lines of the expected width 4, 4 channels apart, with a
  // narrow neighbour in the same segment: split into c -/+ max(3, round(4/2))
  // when the accuracy is fine, left whole when it is coarse. A single line 3.5 times the width guess is one line, never two.
  struct Case {
    bool Doublet;
    double Neighbour, Accuracy;
    bool Split;
  };
  for (const Case c : {Case{true, 1020, 0.5, true}, Case{true, 1020, 2.0, false}, Case{false, 1020, 0.5, false}}) {
    SCOPED_TRACE(std::string(c.Doublet ? "doublet" : "single") + " neighbour " + std::to_string(c.Neighbour) +
                 " accuracy " + std::to_string(c.Accuracy));
    if (c.Doublet)
      Fill({{998, 4, 2000}, {1002, 4, 2000}, {c.Neighbour, 4, 1000}}, 50, 0, false);
    else
      Fill({{1000, 14, 2000}, {c.Neighbour, 4, 1000}}, 50, 0, false);
    Search(900, 1200, 4, 4, c.Accuracy);
    EXPECT_EQ(Marked(997), c.Split);
    EXPECT_EQ(Marked(1003), c.Split);
    EXPECT_EQ(Marked(1000), !c.Split);
    EXPECT_EQ(MarkedCount, c.Split ? 3 : 2);
    EXPECT_TRUE(Ascending());
  }
}

TEST_F(PeakSearch, AShoulderIsFoundInTheResidual) {
  // 6 channels beside a peak of width 5 the shoulder has no curvature minimum
  // of its own; it stands out once the main peak is stripped.
  for (double ratio : {0.3, 0.5}) {
    SCOPED_TRACE(ratio);
    Fill({{1000, 5, 3000}, {1006, 5, 3000 * ratio}}, 100, 0, false);
    Search(900, 1100, 5, 5, 1.0);
    ASSERT_EQ(MarkedCount, 2);
    EXPECT_DOUBLE_EQ(MarkedPos[1], 1000);
    EXPECT_DOUBLE_EQ(MarkedPos[2], 1006);
  }
}

TEST_F(PeakSearch, LinesWithADipBetweenTheirTopsAreMarkedApart) {
  // Lines of width 5, 7.4 channels (1.5 widths) apart, with the width guess 5:
  // the sum dips between the tops, so each is marked within a channel and
  // nothing between them. The last row is a weak line below a strong blend of
  // two lines 1.55 channels apart (one mark), as d 2.0444 / 2.0541 / 2.0562 of
  // a monoclinic time-of-flight pattern; its dip is only 15 %.
  struct Case {
    std::vector<Placed> Lines;
    bool Noise;
    std::vector<double> Marks;
  };
  const std::vector<Case> cases{
      {{{1000.3, 5, 1500}, {1007.7, 5, 1500}}, false, {1000.3, 1007.7}},
      {{{1000.3, 5, 1200}, {1007.7, 5, 1700}}, false, {1000.3, 1007.7}},
      {{{1000.3, 5, 1700}, {1007.7, 5, 1200}}, false, {1000.3, 1007.7}},
      {{{1000.3, 5, 1500}, {1007.7, 5, 1500}}, true, {1000.3, 1007.7}},
      {{{1000.3, 5, 1000}, {1007.7, 5, 1400}}, true, {1000.3, 1007.7}},
      {{{1559.937, 5, 401.4}, {1567.317, 5, 1941.3}, {1568.872, 5, 1226}}, false, {1559.937, 1567.9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Lines[0].Height) + " / " + std::to_string(c.Lines[1].Height) +
                 (c.Noise ? " noise" : ""));
    Fill(c.Lines, 20, 0, c.Noise);
    Search(c.Lines[0].Pos - 100, c.Lines[0].Pos + 100, 5, 5, 1.0);
    ASSERT_EQ(MarkedCount, static_cast<int>(c.Marks.size()));
    for (size_t k = 0; k < c.Marks.size(); ++k) EXPECT_NEAR(MarkedPos[k + 1], c.Marks[k], 1.0);
  }
}

TEST_F(PeakSearch, ResolutionScalesTheMergingDistance) {
  // Limit 2 W (1/E1 + 1/E2) |resolution| with W = 5, E = sqrt(counts + 1) of about
  // 56 and 41: 0.42 channels per unit of resolution against a gap of 6.
  Fill({{1000, 5, 3000}, {1006, 5, 1500}}, 100, 0, false);
  PeakResolution = 10;
  Search(900, 1100, 5, 5, 1.0);
  ASSERT_EQ(MarkedCount, 2);
  PeakResolution = 20;
  Search(900, 1100, 5, 5, 1.0);
  ASSERT_EQ(MarkedCount, 1);
  EXPECT_DOUBLE_EQ(MarkedPos[1], 1003);
}

TEST_F(PeakSearch, WidthLineFollowsTheChannelsOfTheInterval) {
  // Widths growing from 5 at channel 5000 to 8 at 6000: the line reaches zero
  // far below the interval, which must not matter inside it.
  std::vector<Placed> peaks;
  for (int k = 0; k < 6; ++k) {
    const double c = 5100 + 150 * k;
    peaks.push_back({c, 5 + 3 * (c - 5000) / 1000, 2000});
  }
  Fill(peaks, 100, 0, false);
  Search(5000, 6000, 5, 8, 1.0);
  EXPECT_NEAR(WidthSlope, 3.0 / 999, 1e-12);  // from channel 5000 to 5999
  EXPECT_NEAR(WidthAtZero, 8 - 5999 * 3.0 / 999, 1e-9);
  const Match m = Compare(peaks, 2);
  EXPECT_EQ(m.Missed, 0);
  EXPECT_EQ(m.Extra, 0);
  EXPECT_LE(m.MaxError, 0.0);
}

TEST_F(PeakSearch, WidthsGrowingAlongTheIntervalAreFollowed) {
  // Clear lines five widths apart whose width grows along the interval as the
  // search is told: every line marked within a channel, no mark beside them.
  struct Case {
    double Begin, End;
    int Last;
  };
  for (const Case c : {Case{4, 24, 4000}, Case{4, 40, 6000}, Case{6, 6, 3000}, Case{12, 12, 5000}}) {
    SCOPED_TRACE(std::to_string(c.Begin) + " to " + std::to_string(c.End));
    const int first = 1;
    auto width = [&](double ch) { return c.Begin + (c.End - c.Begin) * (ch - first) / (c.Last - first); };
    std::vector<Placed> peaks;
    for (double pos = 60.3; pos < c.Last - 4 * width(pos); pos += 5 * width(pos))
      peaks.push_back({pos, width(pos), 1500.0 + 500 * (peaks.size() % 3)});
    Fill(peaks, 60, 0, false);
    Search(first, c.Last, c.Begin, c.End, 1.0);
    const Match m = Compare(peaks, 3);
    EXPECT_EQ(m.Missed, 0) << "of " << peaks.size();
    EXPECT_EQ(m.Extra, 0);
    EXPECT_LE(m.MaxError, 1.0);
    EXPECT_TRUE(Ascending());
  }
}

TEST_F(PeakSearch, LinesWiderThanTheWidthGuessAreMarkedAtTheirTops) {
  // Clear lines 2 to 4 times as wide as the guess (of 5 channels, and of 10
  // and 16 where the segments are compressed), at fractional positions: one
  // mark each, within a channel of the top; with counting noise up to 3 times.
  for (double guess : {5.0, 10.0, 16.0}) {
    for (double factor : {2.0, 3.0, 4.0}) {
      for (bool noise : {false, true}) {
        if (noise && factor > 3) continue;
        SCOPED_TRACE(std::to_string(guess) + " x " + std::to_string(factor) + (noise ? " noise" : ""));
        ResetRandom();
        const double w = guess * factor;
        std::vector<Placed> peaks;
        for (int k = 0; k < 8; ++k) peaks.push_back({300.37 + 8 * w * k + 0.29 * k, w, 1200.0 + 300 * (k % 3)});
        Fill(peaks, 60, 0, noise);
        Search(1, static_cast<int>(peaks.back().Pos + 6 * w), guess, guess, 1.0);
        const Match m = Compare(peaks, 3 * w);
        EXPECT_EQ(m.Missed, 0);
        EXPECT_EQ(m.Extra, 0);
        EXPECT_LE(m.MaxError, 1.0);
      }
    }
  }
}

TEST_F(PeakSearch, SensitivityRaisesEveryThreshold) {
  std::vector<Placed> peaks;
  for (int k = 0; k < 20; ++k) peaks.push_back({500.0 + 150 * k, 6, k % 2 ? 3000.0 : 60.0});
  Fill(peaks, 100, 0, true);
  std::vector<Placed> strong;
  for (const Placed& p : peaks)
    if (p.Height > 1000) strong.push_back(p);
  int found[2];
  const double sensitivity[2] = {0.5, 3.0};
  for (int i = 0; i < 2; ++i) {
    PeakSensitivity = sensitivity[i];
    Search(400, 3600, 6, 6, 1.0);
    found[i] = MarkedCount;
    EXPECT_EQ(Compare(strong, 2).Missed, 0);
  }
  EXPECT_GT(found[0], found[1]);
  EXPECT_EQ(found[1], static_cast<int>(strong.size()));
  EXPECT_DOUBLE_EQ(PeakSensitivity, 3.0);  // kept between searches
}

TEST_F(PeakSearch, WithoutPeakModelsAGaussShapeStandsIn) {
  ResetRandom();
  const std::vector<Placed> peaks = Scatter(6, 300, 3000, 8000);
  Fill(peaks, 100, 0.01, true);
  Search(1, 8000, 6, 6, 1.0);
  const std::vector<double> withModels(MarkedPos.begin() + 1, MarkedPos.begin() + 1 + MarkedCount);
  FreePeakModels();
  Search(1, 8000, 6, 6, 1.0);
  const std::vector<double> without(MarkedPos.begin() + 1, MarkedPos.begin() + 1 + MarkedCount);
  EXPECT_EQ(without, withModels);
  EXPECT_FALSE(withModels.empty());
}

TEST(PeakSearcherObject, CreatedOnFirstUseAndFreedAtExit) {
  ResetPeakSearchState();
  EXPECT_FALSE(PeakSearcherCreated);
  FreePeakSearcher();  // never created: nothing happens
  MarkedCount = 5;
  PeakSensitivity = 2.0;
  PeakResolution = 3.0;
  SearchWindow = 64;
  CreatePeakSearcher();
  ASSERT_TRUE(PeakSearcher);
  EXPECT_TRUE(PeakSearcherCreated);
  EXPECT_EQ(MarkedCount, 0);
  EXPECT_DOUBLE_EQ(PeakSensitivity, 1.0);
  EXPECT_DOUBLE_EQ(PeakResolution, 1.0);
  EXPECT_EQ(SearchWindow, 128);
  TPeakSearch* first = PeakSearcher.get();
  MarkedCount = 3;
  CreatePeakSearcher();  // a second command reuses it
  EXPECT_EQ(PeakSearcher.get(), first);
  EXPECT_EQ(MarkedCount, 3);
  FreePeakSearcher();
  EXPECT_FALSE(PeakSearcher);
  EXPECT_FALSE(PeakSearcherCreated);
  ResetPeakSearchState();
}

TEST(PeakSearcherObject, ModelTolerancesStartAtTheirDefaults) {
  ModelDeltaPos[3] = 1;
  ResetPeakSearchState();
  for (int m = 1; m <= MaxPeakModels; ++m) {
    EXPECT_DOUBLE_EQ(ModelDeltaPos[m], 5.0);
    EXPECT_DOUBLE_EQ(ModelDeltaW0[m], 4.0);
    EXPECT_DOUBLE_EQ(ModelDeltaW1[m], 100.0);
  }
}

// ---- Periodicities of a Fourier amplitude curve ----

class BufferSearch : public ::testing::Test {
 protected:
  static constexpr int N = 258;  // M = 256 points searched
  static constexpr int M = N - 2;
  void SetUp() override {
    ResetPeakSearchState();
    NumBuf.fill(0.0);
  }
  void TearDown() override {
    ResetPeakSearchState();
    NumBuf.fill(0.0);
  }
  static void FillBuffer(const std::vector<Placed>& peaks, double base) {
    for (int j = 1; j <= N; ++j) {
      double y = base;
      for (const Placed& p : peaks) y += Gauss(j, p);
      NumBuf[j] = y;
    }
  }
  static double PeriodAt(double position) { return 2.0 * M / (position - 1); }
};

TEST_F(BufferSearch, PeaksBecomePeriodsAndCloseOnesMerge) {
  // 11 and 21 stand alone; 41 and 47 differ by 256 (1/40 - 1/46) = 0.83 < 3 in
  // half periods and merge; 61 lies below the shortest period (256 / 60 < 5).
  const std::vector<Placed> peaks{{11, 3, 500}, {21, 3, 400}, {41, 3, 300}, {47, 3, 300}, {61, 3, 800}};
  FillBuffer(peaks, 10);
  TPeakSearch searcher;
  PeakResolution = 2.0;
  searcher.SearchInBuffer(N, 1.0, 5.0, 0.0);  // no merging
  EXPECT_DOUBLE_EQ(PeakResolution, 1.0);
  ASSERT_EQ(PeriodCount, 4);
  const TPeriodPeak c = PeriodPeaks[3], d = PeriodPeaks[4];
  const double expected[4] = {11, 21, 41, 47};
  for (int k = 1; k <= 4; ++k) {
    EXPECT_NEAR(PeriodPeaks[k].Position, expected[k - 1], 0.05) << k;
    EXPECT_NEAR(PeriodPeaks[k].Period, PeriodAt(PeriodPeaks[k].Position), 1e-9) << k;
    EXPECT_NEAR(PeriodPeaks[k].Width, 1.5, 0.2) << k;  // half the width at half height
    EXPECT_GT(PeriodPeaks[k].Area, 0);
  }

  FillBuffer(peaks, 10);
  searcher.SearchInBuffer(N, 1.0, 5.0, 3.0);
  ASSERT_EQ(PeriodCount, 3);
  EXPECT_NEAR(PeriodPeaks[1].Period, 51.2, 0.3);
  EXPECT_NEAR(PeriodPeaks[2].Period, 25.6, 0.1);
  const TPeriodPeak& merged = PeriodPeaks[3];
  EXPECT_NEAR(merged.Area, c.Area + d.Area, 1e-6);
  EXPECT_NEAR(merged.Position, (c.Area * c.Position + d.Area * d.Position) / (c.Area + d.Area), 1e-9);
  EXPECT_NEAR(merged.Period, PeriodAt(merged.Position), 1e-9);
  EXPECT_DOUBLE_EQ(merged.Width, std::max(c.Width, d.Width));
}

TEST_F(BufferSearch, ScaleStretchesThePeriods) {
  FillBuffer({{21, 3, 400}}, 10);
  TPeakSearch searcher;
  searcher.SearchInBuffer(N, 2.5, 5.0, 3.0);
  ASSERT_EQ(PeriodCount, 1);
  EXPECT_NEAR(PeriodPeaks[1].Period, 2.5 * 25.6, 0.1);
}

TEST_F(BufferSearch, FirstPointsGiveTheLongestPeriod) {
  // A large value at points 2 and 3 is a period longer than the curve holds.
  FillBuffer({}, 10);
  NumBuf[2] = 400;
  NumBuf[3] = 200;
  TPeakSearch searcher;
  searcher.SearchInBuffer(N, 1.0, 5.0, 3.0);
  ASSERT_GE(PeriodCount, 1);
  const double position = NumBuf[3] / (NumBuf[2] + NumBuf[3]) + 2;
  EXPECT_NEAR(PeriodPeaks[1].Position, position, 1e-6);
  EXPECT_NEAR(PeriodPeaks[1].Period, PeriodAt(position), 1e-6);
  EXPECT_DOUBLE_EQ(PeriodPeaks[1].Width, 1.0);
}

TEST_F(BufferSearch, FlatOrTooShortBuffersGiveNothing) {
  TPeakSearch searcher;
  FillBuffer({}, 10);
  searcher.SearchInBuffer(N, 1.0, 5.0, 3.0);
  EXPECT_EQ(PeriodCount, 0);
  FillBuffer({{3, 1, 400}}, 10);
  searcher.SearchInBuffer(5, 1.0, 5.0, 3.0);
  EXPECT_EQ(PeriodCount, 0);
  searcher.SearchInBuffer(NumBufSize + 100, 1.0, 5.0, 3.0);  // clamped to the buffer
  EXPECT_GE(PeriodCount, 0);
}

}  // namespace
