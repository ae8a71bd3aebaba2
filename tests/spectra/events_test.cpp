// Event lists: the histogram of one column with windows on the others, the
// text of the event spectrum, and the event reader and binning of the plane
// distribution.
#include "spectra/events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

namespace {

struct Histogram {
  std::unique_ptr<TChannelArray> counts = std::make_unique<TChannelArray>();
  long long lines = 0;
  double operator[](int c) const { return (*counts)[static_cast<size_t>(c)]; }
  double Total() const {
    double t = 0;
    for (double v : *counts) t += v;
    return t;
  }
};

Histogram Histo(const std::string& text, int column, const TEventWindows& w = DefaultEventWindows()) {
  Histogram h;
  std::istringstream in(text);
  h.lines = HistogramEvents(in, column, w, *h.counts);
  return h;
}

TEST(EventHistogram, CountsTheChosenColumnByHand) {
  // Column 1 with default windows: 5 twice, 6 (5.5 rounds to even), 2 (2.5 to
  // even), 7; 0, 16001 and -3 fall outside 1..16000; 16000 is kept. The event
  // "5 -1" has column 2 outside 0..16384 and is dropped. The comment line is
  // no read line; the empty line and the line "abc" are.
  const std::string text =
      "* header\n5 1 2 3\n5,2\t3\n5.5\n2.5 0 0 0\n7 16384\n0\n16001 1\n-3\n16000 1 1 1\n5 -1\n\nabc\n";
  Histogram h = Histo(text, 1);
  EXPECT_EQ(h.lines, 12);
  EXPECT_EQ(h[5], 2);
  EXPECT_EQ(h[6], 1);
  EXPECT_EQ(h[2], 1);
  EXPECT_EQ(h[7], 1);
  EXPECT_EQ(h[16000], 1);
  EXPECT_EQ(h.Total(), 6);  // "abc" reads as 0: outside the channels
}

TEST(EventHistogram, WindowsApplyToTheOtherColumnsOnly) {
  TEventWindows w = DefaultEventWindows();
  w.Left[1] = 10;  // window of the chosen column: not applied
  w.Right[1] = 10;
  w.Left[3] = 100;
  w.Right[3] = 200;
  // Column 1 as channel; column 3 must lie in 100..200 (both bounds kept);
  // a fifth number takes no part; an event without a third column is judged by
  // the columns it has.
  const std::string text = "3 0 100 0\n3 0 200 0 99999\n3 0 200.5 0\n3 0 99.9\n4 0\n8\n";
  Histogram h = Histo(text, 1, w);
  EXPECT_EQ(h.lines, 6);
  EXPECT_EQ(h[3], 2);
  EXPECT_EQ(h[4], 1);
  EXPECT_EQ(h[8], 1);
  EXPECT_EQ(h.Total(), 4);
  // Column 2 chosen: column 1 lies in 10..10 only for the event "10 4".
  Histogram h2 = Histo("10 4 150\n11 4 150\n10 4\n10\n", 2, w);
  EXPECT_EQ(h2[4], 2);
  EXPECT_EQ(h2.Total(), 2);  // "10" alone has no column 2
}

TEST(EventHistogram, EmptyAndBinaryFilesCountNothing) {
  Histogram empty = Histo("", 2);
  EXPECT_EQ(empty.lines, 0);
  EXPECT_EQ(empty.Total(), 0);
  std::string bytes;
  for (int i = 0; i < 4096; ++i) bytes += static_cast<char>((i * 37) & 0xff);
  Histogram h;
  h.lines = HistogramEventsMemory(bytes.data(), bytes.size(), 1, DefaultEventWindows(), *h.counts);
  EXPECT_GE(h.lines, 1);
  EXPECT_EQ((*h.counts)[0], 0);
}

TEST(EventSpectrumText, CountsLayoutTenToALine) {
  auto counts = std::make_unique<TChannelArray>();
  for (int c = 1; c <= 30; ++c) (*counts)[static_cast<size_t>(c)] = c;
  const std::string text = EventSpectrumText(*counts, 25, 0);
  std::string expected;
  for (int c = 1; c <= 25; ++c) {
    std::string v = std::to_string(c);
    expected += std::string(7 - v.size(), ' ') + v;
    if (c == 10 || c == 20) expected += "\n";
  }
  EXPECT_EQ(text, expected);  // two lines of ten, a last line of five without a line end
  EXPECT_EQ(EventSpectrumText(*counts, 20, 0).back(), '\n');
  EXPECT_EQ(EventSpectrumText(*counts, 0, 0), "");
}

TEST(EventSpectrumText, ChannelCountsLayout) {
  auto counts = std::make_unique<TChannelArray>();
  (*counts)[1] = 12;
  (*counts)[3] = 4567;
  EXPECT_EQ(EventSpectrumText(*counts, 3, 1), "     1       12\n     2        0\n     3     4567\n");
  // The length never passes the spectrum's capacity.
  const std::string full = EventSpectrumText(*counts, 20000, 1);
  EXPECT_EQ(std::count(full.begin(), full.end(), '\n'), MaxChannels);
}

TEST(EventFileNames, SameBaseName) {
  EXPECT_TRUE(SameBaseName("/data/run1.evf", "/out/RUN1.spc"));
  EXPECT_TRUE(SameBaseName("run1.evf", "run1.evf"));
  EXPECT_FALSE(SameBaseName("/data/run1.evf", "/data/run2.evf"));
}

TEST(EventReader, GroupsOfFourAcrossLines) {
  std::istringstream in("* comment\n1 2\n3 4 5 * note 9 9\n\n6 7,8\n9 10 11\n");
  TEventReader r(in);
  std::array<double, 5> e{};
  ASSERT_TRUE(r.Next(e));
  EXPECT_EQ(e[1], 1);
  EXPECT_EQ(e[4], 4);
  ASSERT_TRUE(r.Next(e));
  EXPECT_EQ(e[1], 5);
  EXPECT_EQ(e[2], 6);
  EXPECT_EQ(e[4], 8);
  EXPECT_FALSE(r.Next(e));  // 9 10 11: a short last event ends the reading
  std::istringstream slash("1 2 3 4\n/\n5 6 7 8\n");
  TEventReader r2(slash);
  EXPECT_TRUE(r2.Next(e));
  EXPECT_FALSE(r2.Next(e));
}

TEST(PlaneDistribution, ColumnsBoundsAndExtremes) {
  const int pairs[6][2] = {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
  for (int i = 0; i < 6; ++i) {
    int x = 0, y = 0;
    PlaneColumns(i, x, y);
    EXPECT_EQ(x, pairs[i][0]);
    EXPECT_EQ(y, pairs[i][1]);
  }
  TPlaneSettings p;  // columns 1 and 2, defaults 0..1000000 and 0..1000001
  // Kept: (10, 20), (0, 1000001) on both bounds, (500, 5). Dropped: a negative
  // x, an x above 1000000, a negative y.
  std::istringstream in("10 20 0 0\n0 1000001 9 9\n-1 5 0 0\n1000000.5 5 0 0\n500 5 7 7\n3 -2 0 0\n");
  TPlaneExtremes r = ScanPlaneEvents(in, p);
  EXPECT_EQ(r.Counted, 3);
  EXPECT_EQ(r.XMax, 500);
  EXPECT_EQ(r.XMin, 0);
  EXPECT_EQ(r.YMax, 1000001);
  EXPECT_EQ(r.YMin, 5);
  p.XColumn = 3;
  p.YColumn = 4;
  std::istringstream in2("10 20 0 0\n0 1000001 9 9\n500 5 7 7\n");
  TPlaneExtremes r2 = ScanPlaneEvents(in2, p);
  EXPECT_EQ(r2.Counted, 3);
  EXPECT_EQ(r2.XMax, 9);
  EXPECT_EQ(r2.YMin, 0);
}

TEST(PlaneDistribution, AxisBinning) {
  struct Case {
    double v, max;
    bool log;
    int span;
    bool placed;
    int pixel;
  };
  const Case cases[] = {
      {0, 100, false, 474, true, 0},      {100, 100, false, 474, true, 474},
      {50, 100, false, 474, true, 237},   {25, 100, false, 297, true, 74},  // 74.25
      {10, 1000, true, 297, true, 99},    // log 10 / log 1000 = 1/3 of 297
      {1000, 1000, true, 474, true, 474}, {0.5, 1000, true, 474, true, 0},
      {0, 1000, true, 474, false, 0},     {-5, 1000, true, 474, false, 0},
      {5, 0, false, 474, false, 0},       {5, -1, false, 474, false, 0},
  };
  for (const Case& c : cases) {
    int pixel = -1;
    EXPECT_EQ(PlaneAxisPixel(c.v, c.max, c.log, c.span, pixel), c.placed) << c.v << " " << c.max;
    if (c.placed) {
      EXPECT_EQ(pixel, c.pixel) << c.v << " " << c.max;
    }
  }
}

}  // namespace
