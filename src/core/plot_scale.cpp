#include "core/plot_scale.h"

#include <algorithm>
#include <cmath>

int PlotHeight = 272;

namespace {
// A row outside this band is off the bitmap anyway; clamping first keeps the
// conversion to int defined for huge values.
constexpr double RowLimit = 1.0e6;

// Rounds halves to even, as the program's Round does.
int ToIntClamped(double value, int ifNaN) {
  if (std::isnan(value)) return ifNaN;
  return static_cast<int>(std::nearbyint(std::clamp(value, -RowLimit, RowLimit)));
}
}  // namespace

int AxisValueToPixelFor(int graphScale, double trimCoeff, double min, double max, double v) {
  if (std::isnan(v) || std::isnan(min) || std::isnan(max)) return PlotTop + PlotHeight;
  const double span = std::max(1.0, max - min);
  const double t = v - min;
  double f;
  switch (graphScale) {
    case ScaleSqrt:
      f = std::sqrt(std::fabs(t) / span);
      break;
    case ScaleLog:
      f = std::log(std::max(t, 1.0)) / std::log(span + 1.0);
      break;
    case ScaleTrimmed: {
      const double level = span * trimCoeff;
      if (!(level > 0.0))  // a zero trim puts everything above the minimum on top
        f = t > 0.0 ? 1.0 : (t < 0.0 ? -RowLimit : 0.0);
      else
        f = std::min(level, t) / level;
      break;
    }
    default:
      f = t / span;
      break;
  }
  const double h = PlotHeight;
  return ToIntClamped(h + PlotTop - h * f, PlotTop + PlotHeight);
}

int ChannelToPixel(double c, int first, int length) {
  if (length < 1) length = 1;
  const double x = (c - first + 1.0) * GraphPlotWidth / length;
  return GraphLeft + ToIntClamped(x, 0);
}

void FitIntervalIntoRange(int& first, int& last, int length, int rangeFirst, int rangeLast) {
  if (length < 1) length = 1;
  if (first >= rangeFirst && last <= rangeLast) return;
  if (last > rangeLast) {
    last = rangeLast;
    first = std::max(rangeLast - length + 1, rangeFirst);
  } else if (first < rangeFirst) {
    first = rangeFirst;
    last = std::min(rangeFirst + length - 1, rangeLast);
  }
}

void ResetPlotScale() { PlotHeight = 272; }

double PixelToChannelAt(double x, int first, int length) {
  return first + (x - GraphLeft) * length / GraphPlotWidth;
}
