#include "shell/graph_point_file.h"

#include <string>

#include "core/capacities.h"
#include "core/text_lines.h"

void ReadGphPoints(std::istream& in, std::vector<GphPoint>& points, bool& normal) {
  points.clear();
  normal = true;
  std::string line;
  while (ReadTextLine(in, line)) {
    if ((!line.empty() && line[0] == '*') || IsBlankStr(line)) continue;
    if (static_cast<int>(points.size()) >= MaxChannels) break;  // the working interval's capacity
    int n = 0;
    ParseRealList(n, line);
    // Fewer numbers than a field leaves stale values in the buffer: they count as 0.
    for (int i = n + 1; i <= 4; ++i) NumBuf[static_cast<size_t>(i)] = 0.0;
    if (!points.empty() && (n < 7 || NumBuf[2] > 1000.0 || NumBuf[3] > 1000.0)) normal = false;
    points.push_back({NumBuf[2], NumBuf[3], NumBuf[4]});
  }
}
