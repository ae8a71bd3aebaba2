#pragma once
// The vertical scales and the horizontal channel geometry shared by every graph.
// Plain arithmetic, no drawing: the bitmap code and the click handlers both use it.

// Curve rows run from PlotTop (3) down to PlotTop + PlotHeight (275).
extern int PlotHeight;                 // 272
constexpr int PlotTop = 3;
// The main graph: 512 plot columns starting at GraphLeft inside a 516 x 323 image.
constexpr int GraphLeft = 2;
constexpr int GraphPlotWidth = 512;
constexpr int GraphImageWidth = 516;
constexpr int GraphImageHeight = 323;

// Vertical scale modes of GraphScale.
enum : int { ScaleLinear = 1, ScaleSqrt = 2, ScaleLog = 3, ScaleTrimmed = 4 };

// Row of the value v on a graph whose y range is min..max, for the given scale mode
// and trim coefficient. Rows above the range go above PlotTop (modes 1, 2); the result
// is always a finite row within +-1e6, whatever v holds.
int AxisValueToPixelFor(int graphScale, double trimCoeff, double min, double max, double v);

// Unscaled pixel column of channel c when the graph shows first..first+length-1.
int ChannelToPixel(double c, int first, int length);

// Puts the interval [first, last] of the given length inside the channel range
// [rangeFirst, rangeLast], keeping the length where the range allows.
void FitIntervalIntoRange(int& first, int& last, int length, int rangeFirst, int rangeLast);

// Reset of this module's globals.
void ResetPlotScale();

// Channel (fractional) at the unscaled pixel column x of the main graph, counted as
// the click handlers count it: one more than the inverse of ChannelToPixel (a pick
// subtracts the one).
double PixelToChannelAt(double x, int first, int length);
