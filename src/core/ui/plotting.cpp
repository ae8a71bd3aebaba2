/*
 * Draws graph content into the off-screen PlotBitmap: single curve points in one of three pixel
 * modes, a cleared background with a dotted grid, and a separate panel of up to four curves read
 * from NumBuf with optional marks under their points. PlotPointOnBitmap and DrawPlotAxes do
 * nothing until the graph code has created PlotBitmap. Line mode remembers each curve's last point
 * in LastPlotX and LastPlotY, so a curve's points must come in order, starting with index ==
 * first. ResetPlotting frees the bitmap and clears that remembered state.
 */
#include "core/ui/plotting.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/messages.h"

std::unique_ptr<TBitmap> PlotBitmap;
TColor PlotBackColor = clBlack;
// Indexed by curve number 1..MaxPlotCurves; element 0 is never written by PlotPointOnBitmap.
std::array<int, MaxPlotCurves + 1> LastPlotX{};
std::array<int, MaxPlotCurves + 1> LastPlotY{};

// Uses the global GraphScale and TrimCoeff, so the same value can map to another row after either
// changes.
int AxisValueToPixel(double min, double max, double v) {
  return AxisValueToPixelFor(GraphScale, TrimCoeff, min, max, v);
}

void PlotPointOnBitmap(TColor colour, int x, int y, int curve, int index, int first) {
  if (!PlotBitmap) return;
  TCanvas& canvas = PlotBitmap->Canvas();
  switch (PixelMode) {
    case 1:
      canvas.SetPixel(x, y, colour);
      break;
    case 2: {
      // Curve numbers outside 1..MaxPlotCurves would index past LastPlotX, so line mode draws
      // nothing for them.
      if (curve < 1 || curve > MaxPlotCurves) return;
      // The start point only records its position; without this check it would join to the
      // previous curve's end, or to 0,0 after a reset.
      if (index != first) {
        canvas.Pen.Color = colour;
        canvas.Pen.Style = psSolid;
        canvas.Pen.Width = 1;
        canvas.MoveTo(LastPlotX[curve], LastPlotY[curve]);
        canvas.LineTo(x, y);
        canvas.SetPixel(x, y, colour);  // LineTo leaves out its end point
      }
      LastPlotX[curve] = x;
      LastPlotY[curve] = y;
      break;
    }
    // PixelMode 0 and any unknown value both draw the five-pixel cross.
    default:
      canvas.SetPixel(x, y, colour);
      canvas.SetPixel(x - 1, y, colour);
      canvas.SetPixel(x + 1, y, colour);
      canvas.SetPixel(x, y - 1, colour);
      canvas.SetPixel(x, y + 1, colour);
      break;
  }
}

namespace {

// Dotted grid: horizontal rows of single pixels every 5 columns, vertical columns at
// the x-label positions of the main graph every 5 rows.
void DrawDottedGrid(TCanvas& canvas, int width, int bottom) {
  // With integer division the fifth row can fall short of the bottom: a PlotHeight of 242 gives
  // step 60 and a last row at PlotTop + 240.
  const int step = PlotHeight / 4;
  for (int k = 1; k <= 5; ++k) {
    const int y = PlotTop + (k - 1) * step;
    if (y > bottom) break;
    for (int x = 0; x < width; x += 5) canvas.SetPixel(x, y, GridColor);
  }
  for (int k = 1; k <= 8; ++k) {
    // Columns at 34, 98, 162, ... 482, stopping at the first one that is not inside the width.
    const int x = 34 + 64 * (k - 1);
    if (x >= width) break;
    for (int y = PlotTop; y <= bottom; y += 5) canvas.SetPixel(x, y, GridColor);
  }
}

std::string Trimmed(std::string s) {
  DeleteBlanks(s);
  return s;
}

}  // namespace

// The min and max arguments are not used; the font set here stays on the canvas for any text drawn
// afterwards.
void DrawPlotAxes(double /*min*/, double /*max*/) {
  if (!PlotBitmap) return;
  TCanvas& canvas = PlotBitmap->Canvas();
  canvas.Brush.Color = PlotBackColor;
  canvas.Brush.Style = bsSolid;
  canvas.FillRect(0, 0, GraphImageWidth, GraphImageHeight);
  canvas.Font.Color = GridColor;
  canvas.Font.Bold = true;
  canvas.Font.Size = FontSize;
  DrawDottedGrid(canvas, GraphImageWidth, PlotTop + PlotHeight);
}

void DrawModelAndSpectrum(TCanvas& canvas, int points, int curves, const double* marks) {
  constexpr int MaxCurves = 4;
  constexpr int AreaRows = 290;
  if (curves > MaxCurves) {
    ShowMsg("Error, not more than 4 graphs");
    curves = MaxCurves;
  }
  DialogTitle = "Real peak model and its spectrum pattern";
  const int width = canvas.Width();
  canvas.Brush.Color = clBlack;
  canvas.Brush.Style = bsSolid;
  canvas.FillRect(0, 0, width, AreaRows);
  // The grid of the main graph, its rows stretched over this area's height.
  for (int k = 1; k <= 5; ++k) {
    // Five rows spread over the area without its top and bottom margins: a PlotTop of 20 gives
    // step 62 and rows at 20, 82, 144, 206 and 268.
    const int y = PlotTop + (k - 1) * ((AreaRows - 2 * PlotTop) / 4);
    for (int x = 0; x < width; x += 5) canvas.SetPixel(x, y, GridColor);
  }
  for (int k = 1; k <= 8; ++k) {
    const int x = 34 + 64 * (k - 1);
    for (int y = PlotTop; y < AreaRows; y += 5) canvas.SetPixel(x, y, GridColor);
  }
  // Each curve's values must lie inside NumBuf.
  const int maxPoints = curves > 0 ? static_cast<int>(NumBuf.size() - 1) / curves : 0;
  points = std::clamp(points, 0, maxPoints);
  if (curves < 1 || points < 1) return;

  // One range over all curves, so every curve shares the same vertical scale.
  double top = -1.0e300, bottom = 1.0e300;
  for (int i = 1; i <= points * curves; ++i) {
    top = std::max(top, NumBuf[i]);
    bottom = std::min(bottom, NumBuf[i]);
  }
  // The floor prevents a division by zero when all values are equal; every point then sits on the
  // lowest row.
  const double span = std::max(top - bottom, 1.0e-6);
  const double rows = AreaRows - 2 * PlotTop - 12;  // room for the marks at the bottom
  const TColor colours[MaxCurves] = {FitCurveColor, SpectrumColor, clYellow, clLime};
  // A single point gets a step of 0 and sits at x = 4; a width of 516 with 101 points gives 5.08
  // pixels per point.
  const double xStep = points > 1 ? (width - 8.0) / (points - 1) : 0.0;
  for (int c = 0; c < curves; ++c) {
    for (int i = 1; i <= points; ++i) {
      const double v = NumBuf[c * points + i];
      const int x = 4 + static_cast<int>(std::lround((i - 1) * xStep));
      // Non-finite values are drawn on the lowest row.
      const double f = std::isfinite(v) ? (v - bottom) / span : 0.0;
      const int y = PlotTop + static_cast<int>(std::lround(rows * (1.0 - f)));
      canvas.SetPixel(x, y, colours[c]);
      canvas.SetPixel(x - 1, y, colours[c]);
      canvas.SetPixel(x + 1, y, colours[c]);
      canvas.SetPixel(x, y - 1, colours[c]);
      canvas.SetPixel(x, y + 1, colours[c]);
    }
  }
  canvas.Font.Color = clWhite;
  canvas.Font.Bold = true;
  canvas.Font.Size = FontSize;
  canvas.Brush.Style = bsClear;
  // Text goes at the canvas bottom less one text height, kept between 0 and 369.
  const int textY = std::min(369, std::max(0, canvas.Height() - canvas.TextHeight("M")));
  // Each FormatReal result is read from FmtStr before the next call replaces it.
  FormatReal(10, 0, top);
  canvas.TextOut(5, textY, "Mx= " + Trimmed(FmtStr));
  FormatReal(10, 0, bottom);
  canvas.TextOut(270, textY, "Mn= " + Trimmed(FmtStr));
  // The brush is made solid again after the transparent text.
  canvas.Brush.Style = bsSolid;
  if (marks) {
    for (int i = 1; i <= points; ++i) {
      const double m = marks[i - 1];
      // marks is read from index 0 while NumBuf starts at 1; zero and NaN marks draw nothing.
      if (m == 0.0 || std::isnan(m)) continue;
      const int x = 4 + static_cast<int>(std::lround((i - 1) * xStep));
      canvas.Pen.Color = m > 0.0 ? clAqua : clYellow;
      canvas.Pen.Style = psSolid;
      canvas.MoveTo(x, 285);
      canvas.LineTo(x, 296);
    }
  }
}

// Only this module's globals are reset; PixelMode and the scale settings keep their values.
void ResetPlotting() {
  PlotBitmap.reset();
  PlotBackColor = clBlack;
  LastPlotX.fill(0);
  LastPlotY.fill(0);
}
