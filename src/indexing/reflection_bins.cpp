#include "indexing/reflection_bins.h"

#include <cmath>

AssignmentOrder assignmentOrder;

int NearestBinned(const ReflectionBins& bins, double x, double& best) {
  best = 1e18;
  int found = -1;
  // Without branches on the distances, which no predictor guesses; a tie is rare.
  auto look = [&](int b) {
    for (int s = bins.start[static_cast<size_t>(b)], e = bins.start[static_cast<size_t>(b) + 1]; s < e; ++s) {
      const size_t ss = static_cast<size_t>(s);
      const double diff = bins.taken[ss] ? 1e300 : std::fabs(bins.d[ss] - x);
      if (diff == best && found >= 0) [[unlikely]] {
        const size_t fs = static_cast<size_t>(found);
        if (bins.phase[ss] < bins.phase[fs] || (bins.phase[ss] == bins.phase[fs] && bins.index[ss] < bins.index[fs])) found = s;
        continue;
      }
      const bool nearer = diff < best;
      found = nearer ? s : found;
      best = nearer ? diff : best;
    }
  };
  const int home = bins.BinOf(x);
  look(home);
  // Outwards, from one bin with items to the next, while a bin can still hold
  // a reflection as near as the best.
  int down = bins.below[static_cast<size_t>(home)], up = bins.above[static_cast<size_t>(home)];
  for (;;) {
    bool any = false;
    if (down >= 0 && x - (bins.low + (down + 1) * bins.width) <= best) {
      look(down);
      down = bins.below[static_cast<size_t>(down)];
      any = true;
    }
    if (up < kBins && (bins.low + up * bins.width) - x <= best) {
      look(up);
      up = bins.above[static_cast<size_t>(up)];
      any = true;
    }
    if (!any) break;
  }
  return found;
}

