/*
 * Tests the graph plotting routines: turning an axis value into a bitmap row, drawing the dotted
 * grid, plotting single points in each pixel mode, and drawing several model curves with marks
 * under them. The routines depend on shared globals (GraphScale, TrimCoeff, PixelMode,
 * PlotBitmap), so every test starts from the values SetUp sets. Each test calls DrawPlotAxes
 * before plotting, so the bitmap is black apart from the lime grid when points are checked.
 */
#include "core/ui/plotting.h"

#include <gtest/gtest.h>

#include <set>

#include "core/analysis_state.h"
#include "core/text_lines.h"
#include "support/message_recorder.h"

namespace {

class PlottingTest : public ::testing::Test {
 protected:
  // Resets the shared plotting state and makes a fresh bitmap, so no test sees pixels or curve
  // state left by an earlier one.
  void SetUp() override {
    ResetPlotting();
    GraphScale = 1;
    TrimCoeff = 0.5;
    PixelMode = 0;
    PlotBitmap = std::make_unique<TBitmap>(GraphImageWidth, GraphImageHeight);
  }
  void TearDown() override {
    ResetPlotting();
    GraphScale = 1;
    PixelMode = 0;
  }
  // Masks to the low 24 bits so that only the RGB part of a pixel is compared with the colour
  // constants.
  static TColor At(int x, int y) { return PlotBitmap->Canvas().Pixel(x, y) & 0xFFFFFF; }
};

TEST_F(PlottingTest, LinearRowsOnTheCurrentScale) {
  // The rows run from 275 at the minimum to 3 at the maximum, so 272 pixels span the range. A
  // value above the maximum gives a negative row, which is off the bitmap.
  EXPECT_EQ(AxisValueToPixel(0, 100, 0), 275);
  EXPECT_EQ(AxisValueToPixel(0, 100, 50), 139);
  EXPECT_EQ(AxisValueToPixel(0, 100, 100), 3);
  EXPECT_EQ(AxisValueToPixel(0, 100, 150), -133);
  GraphScale = 2;
  // On scale 2 the value 25 gets the row that 50 gets on scale 1, so the range covered is halved.
  EXPECT_EQ(AxisValueToPixel(0, 100, 25), 139);
  GraphScale = 3;
  EXPECT_EQ(AxisValueToPixel(0, 99, 9), 145);
  GraphScale = 4;
  TrimCoeff = 0.5;
  EXPECT_EQ(AxisValueToPixel(0, 100, 70), 3);
  TrimCoeff = 0.0;  // no division by zero
  EXPECT_EQ(AxisValueToPixel(0, 100, 70), 3);
}

TEST_F(PlottingTest, AxesLeaveLimeOnlyOnTheGridOnBlack) {
  // Paint something first: the axes must clear it.
  PlotBitmap->Canvas().SetPixel(100, 100, clRed);
  // Grid rows are 68 pixels apart (272 / 4) and grid columns 64 pixels apart, starting at x = 34.
  // Every fifth pixel along them is lit.
  DrawPlotAxes(0, 100);
  const std::set<int> gridRows = {3, 71, 139, 207, 275};
  const std::set<int> gridColumns = {34, 98, 162, 226, 290, 354, 418, 482};
  int lime = 0;
  for (int y = 0; y < GraphImageHeight; ++y)
    for (int x = 0; x < GraphImageWidth; ++x) {
      const TColor c = At(x, y);
      if (c == clBlack) continue;
      // ASSERT stops the scan at the first pixel that is neither black nor lime, so one wrong
      // colour does not flood the output.
      ASSERT_EQ(c, clLime) << x << "," << y;
      const bool onRow = gridRows.count(y) && x % 5 == 0;
      // Column dots start at y = 3, so (y - 3) % 5 picks the lit rows of a column. They end at
      // 273, which is before row 275.
      const bool onColumn = gridColumns.count(x) && (y - 3) % 5 == 0;
      EXPECT_TRUE(onRow || onColumn) << x << "," << y;
      ++lime;
    }
  // Every dot of the five rows and eight columns is there.
  EXPECT_EQ(At(0, 3), clLime);
  EXPECT_EQ(At(515, 275), clLime);
  EXPECT_EQ(At(34, 8), clLime);
  EXPECT_EQ(At(482, 273), clLime);
  EXPECT_EQ(At(1, 3), clBlack);
  // Rows: 104 dots (x = 0..515); columns: 55 dots (y = 3..273); (290, 3) is both.
  EXPECT_EQ(lime, 5 * 104 + 8 * 55 - 1);
}

TEST_F(PlottingTest, LinearScaleOnTheBitmap) {
  DrawPlotAxes(0, 100);
  PixelMode = 1;
  // row = round(275 - 272 v / 100): 0 -> 275, 50 -> 139, 100 -> 3, 150 -> -133 (off)
  const std::pair<double, int> cases[] = {{0, 275}, {50, 139}, {100, 3}, {25, 207}};
  int x = 101;
  for (auto [v, row] : cases) {
    PlotPointOnBitmap(clAqua, x, AxisValueToPixel(0, 100, v), 1, 1, 1);
    EXPECT_EQ(At(x, row), clAqua) << v;
    EXPECT_NE(At(x, row - 1), clAqua) << v;
    EXPECT_NE(At(x, row + 1), clAqua) << v;
    x += 2;
  }
  PlotPointOnBitmap(clAqua, x, AxisValueToPixel(0, 100, 150), 1, 1, 1);
  // The value 150 maps to row -133, so nothing may appear anywhere in that column.
  for (int y = 0; y < GraphImageHeight; ++y) EXPECT_NE(At(x, y), clAqua) << y;
}

TEST_F(PlottingTest, FlatCurveLandsOnTheBottomRow) {
  DrawPlotAxes(42, 42);
  PixelMode = 1;
  // The range has zero height (42 to 42). The test requires that this gives the bottom row, 275,
  // for every point rather than an undefined row.
  for (int x = 10; x < 20; ++x) PlotPointOnBitmap(clAqua, x, AxisValueToPixel(42, 42, 42), 1, x, 10);
  for (int x = 10; x < 20; ++x) {
    EXPECT_EQ(At(x, 275), clAqua);
    EXPECT_EQ(At(x, 274), clBlack);
  }
}

TEST_F(PlottingTest, PixelModes) {
  DrawPlotAxes(0, 1);
  PixelMode = 0;  // the pixel and its four neighbours
  PlotPointOnBitmap(clRed, 50, 50, 1, 1, 1);
  for (auto [x, y] : {std::pair{50, 50}, {49, 50}, {51, 50}, {50, 49}, {50, 51}})
    EXPECT_EQ(At(x, y), clRed);
  EXPECT_EQ(At(49, 49), clBlack);
  EXPECT_EQ(At(52, 50), clBlack);

  PixelMode = 2;  // lines: the first point only starts the curve
  // The later calls continue from (100, 40) and then from (110, 40). This shows that each call
  // remembers its point as the start of the next line.
  PlotPointOnBitmap(clYellow, 100, 40, 2, 7, 7);
  EXPECT_EQ(At(100, 40), clBlack);
  PlotPointOnBitmap(clYellow, 110, 40, 2, 8, 7);
  for (int x = 100; x <= 110; ++x) EXPECT_EQ(At(x, 40), clYellow) << x;
  PlotPointOnBitmap(clYellow, 110, 60, 2, 9, 7);
  for (int y = 40; y <= 60; ++y) EXPECT_EQ(At(110, y), clYellow) << y;
  // Another curve keeps its own last point; a curve number out of range draws nothing.
  PlotPointOnBitmap(clAqua, 200, 100, 3, 1, 1);
  PlotPointOnBitmap(clAqua, 200, 110, 3, 2, 1);
  // (200, 105) lies halfway along the vertical line from (200, 100) to (200, 110), drawn on curve
  // 3.
  EXPECT_EQ(At(200, 105), clAqua);
  PlotPointOnBitmap(clAqua, 300, 100, 6, 2, 1);
  PlotPointOnBitmap(clAqua, 300, 100, 0, 2, 1);
  EXPECT_EQ(At(300, 100), clBlack);

  // Points off the bitmap are clipped, not written.
  PixelMode = 0;
  // No expectation follows. Both calls must return without writing outside the bitmap, even for a
  // very large row.
  PlotPointOnBitmap(clRed, -5, -133, 1, 1, 1);
  PlotPointOnBitmap(clRed, 600, 1000000, 1, 1, 1);
}

TEST_F(PlottingTest, ModelAndSpectrumDrawsAtMostFourCurves) {
  MessageRecorder messages;
  TBitmap image(516, 400);
  const int points = 10;
  for (int c = 0; c < 5; ++c)
    for (int i = 1; i <= points; ++i) NumBuf[static_cast<size_t>(c * points + i)] = c * 10.0 + i;
  DrawModelAndSpectrum(image.Canvas(), points, 5, nullptr);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], "Error, not more than 4 graphs");
  EXPECT_EQ(DialogTitle, "Real peak model and its spectrum pattern");
  // The maximum 40 of curve 4 is on the top row; curve 5 (values 41..50) is left out.
  bool aboveTop = false;
  // Rows 0 to 2 lie above the top grid row. A coloured pixel there would mean a value above the
  // scale's maximum was drawn.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 516; ++x) {
      const TColor c = image.Canvas().Pixel(x, y) & 0xFFFFFF;
      if (c != clBlack && c != clLime) aboveTop = true;
    }
  EXPECT_FALSE(aboveTop);
}

TEST_F(PlottingTest, ModelAndSpectrumMarks) {
  MessageRecorder messages;
  TBitmap image(516, 400);
  for (int i = 1; i <= 3; ++i) NumBuf[static_cast<size_t>(i)] = i;
  const double marks[3] = {1.0, 0.0, -2.0};
  DrawModelAndSpectrum(image.Canvas(), 3, 1, marks);
  EXPECT_TRUE(messages.texts.empty());
  // Points at x = 4, 258, 512: an aqua mark under the first, a yellow one under the last.
  EXPECT_EQ(image.Canvas().Pixel(4, 290) & 0xFFFFFF, clAqua);
  EXPECT_EQ(image.Canvas().Pixel(512, 290) & 0xFFFFFF, clYellow);
  EXPECT_NE(image.Canvas().Pixel(258, 290) & 0xFFFFFF, clAqua);
  EXPECT_NE(image.Canvas().Pixel(258, 290) & 0xFFFFFF, clYellow);
}

}  // namespace
