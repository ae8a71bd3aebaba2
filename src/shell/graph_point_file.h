#pragma once
// Reading a graph point file (".gph"): after comment lines, one line a channel
// with x, Exp, Fit, Difference, d, the peak indicator, the background and the
// parts. Plain text handling, no window code.
#include <istream>
#include <vector>

struct GphPoint {
  double Exp = 0, Fit = 0, Diff = 0;
};

// Reads the points of a file (at most MaxChannels); `normal` is false when a line
// after the first has fewer than 7 numbers or values above 1000 (a file not
// written by this program).
void ReadGphPoints(std::istream& in, std::vector<GphPoint>& points, bool& normal);
