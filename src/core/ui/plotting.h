#pragma once
// Curves are drawn into an off-screen bitmap that is then copied onto an image,
// so that a graph appears at once.
#include <array>
#include <memory>

#include "core/exchange.h"
#include "core/plot_scale.h"
#include "platform/graphics.h"

// Created by the graph code (516 x 323 for the main graph) and freed after copying.
extern std::unique_ptr<TBitmap> PlotBitmap;

// Plot background (the graph-modes dialog may change it) and grid colour.
extern TColor PlotBackColor;
constexpr TColor GridColor = clLime;

// Curves remembered by the line mode: 1..MaxPlotCurves.
constexpr int MaxPlotCurves = 5;
extern std::array<int, MaxPlotCurves + 1> LastPlotX;
extern std::array<int, MaxPlotCurves + 1> LastPlotY;

// Row of v on the current vertical scale (GraphScale, TrimCoeff).
int AxisValueToPixel(double min, double max, double v);

// Plots one point of a curve into PlotBitmap in the current PixelMode: 0 the pixel
// and its four neighbours, 1 the pixel, 2 a line from the curve's last point (the
// point with index == first only starts the curve).
void PlotPointOnBitmap(TColor colour, int x, int y, int curve, int index, int first);

// Clears PlotBitmap to the plot background and draws the dotted grid.
void DrawPlotAxes(double min, double max);

// The peak model with its spectrum pattern: `curves` curves of `points` values each,
// taken from NumBuf column by column (curve 1 in NumBuf[1..points], ...). At most 4
// curves are drawn. `marks`, when given, holds `points` values: a positive value is
// an aqua mark under its point, a negative one yellow, zero none.
void DrawModelAndSpectrum(TCanvas& canvas, int points, int curves, const double* marks);

// Puts the module's globals back to their start values.
void ResetPlotting();
