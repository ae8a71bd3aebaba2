#pragma once
// The reflections of all phases binned by d, so that a line looks for its
// nearest free reflection only in the bins near it instead of through every
// reflection. Used by the assignment of the lines and by the sizing of starts.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/crystal_records.h"

// The assignment of every line at once: the free reflections of all phases
// binned by d, so that a line looks only at the bins near it instead of at
// every reflection. The bins span the observed d range with a margin; the
// first and the last also hold everything below and above it.
constexpr int kBins = 256;
constexpr int kBinned = MaxPhases * MaxHklEntries;
struct ReflectionBins {
  std::array<int, kBins + 1> start{};  // items of bin b: start[b] .. start[b + 1] - 1
  std::array<double, kBinned> d{};
  std::array<int, kBinned> phase{}, index{};
  std::array<unsigned char, kBinned> taken{};
  std::array<int, kBins> below{}, above{};  // nearest bins with items, or -1 and kBins
  std::array<unsigned short, kBinned> bin{};
  double low = 0, inverseWidth = 1, width = 1;
  int BinOf(double x) const {
    const double f = (x - low) * inverseWidth;
    if (!(f > 0)) return 0;  // below the range, or not a number
    return f >= kBins - 1 ? kBins - 1 : static_cast<int>(f);
  }
};

// Fills the bins from the d of every reflection of phases 1..phases (counts[p]
// reflections each) for lines between dLow and dHigh; `dOf(p, j)` is the d of reflection j of phase p, +infinity when it is taken.
template <class DOfReflection>
void FillReflectionBins(ReflectionBins& bins, int phases, const int* counts, double dLow, double dHigh, DOfReflection dOf) {
  const double margin = 0.1 * (dHigh - dLow) + 0.01;
  bins.low = dLow - margin;
  bins.width = (dHigh - dLow + 2 * margin) / kBins;
  bins.inverseWidth = 1 / bins.width;
  // Most of a list falls into the end bins: their counts are kept apart, as
  // a count raised item after item in memory waits on its last raise.
  std::array<int, kBins + 1> count{};
  int total = 0, first = 0, last = 0;
  for (int p = 1; p <= phases; ++p) {
    for (int j = 1; j <= counts[p]; ++j) {
      const double d = dOf(p, j);
      if (d == std::numeric_limits<double>::infinity()) continue;
      const int b = bins.BinOf(d);
      bins.bin[static_cast<size_t>(total++)] = static_cast<unsigned short>(b);
      if (b == 0) ++first; else if (b == kBins - 1) ++last; else ++count[static_cast<size_t>(b)];
    }
  }
  count[0] += first;
  count[kBins - 1] += last;
  int at = 0;
  for (int b = 0; b < kBins; ++b) {
    bins.start[static_cast<size_t>(b)] = at;
    at += count[static_cast<size_t>(b)];
    count[static_cast<size_t>(b)] = bins.start[static_cast<size_t>(b)];
  }
  bins.start[kBins] = at;
  first = count[0];
  last = count[kBins - 1];
  // The items of a bin keep the order of phase, then reflection, as the
  // tie rule wants it.
  int k = 0;
  for (int p = 1; p <= phases; ++p) {
    for (int j = 1; j <= counts[p]; ++j) {
      const double d = dOf(p, j);
      if (d == std::numeric_limits<double>::infinity()) continue;
      const int b = bins.bin[static_cast<size_t>(k++)];
      const size_t slot = static_cast<size_t>(b == 0 ? first++ : b == kBins - 1 ? last++ : count[static_cast<size_t>(b)]++);
      bins.d[slot] = d;
      bins.phase[slot] = p;
      bins.index[slot] = j;
      bins.taken[slot] = 0;
    }
  }
  // The nearest bins that hold anything, below and above each bin.
  int filled = -1;
  for (int b = 0; b < kBins; ++b) {
    bins.below[static_cast<size_t>(b)] = filled;
    if (bins.start[static_cast<size_t>(b) + 1] > bins.start[static_cast<size_t>(b)]) filled = b;
  }
  filled = kBins;
  for (int b = kBins - 1; b >= 0; --b) {
    bins.above[static_cast<size_t>(b)] = filled;
    if (bins.start[static_cast<size_t>(b) + 1] > bins.start[static_cast<size_t>(b)]) filled = b;
  }
}

// The nearest free reflection to x: the smallest distance, then the lower
// phase, then the earlier reflection. -1 when every reflection is taken; best
// := its distance.
int NearestBinned(const ReflectionBins& bins, double x, double& best);

// Scratch of AssignNearerFirst: the assignment promises no allocation.
struct AssignmentOrder {
  std::array<int, MaxDSpacings + 1> order{}, slot{};
  std::array<double, MaxDSpacings + 1> distance{};
  std::array<int, kBinned> takenBy{};  // the line that took a reflection
};
extern AssignmentOrder assignmentOrder;

// Each line i = 1..n of d = lineD(i) (d < 0: left out) takes the nearest free
// reflection of the bins, as a line in list order would; but where two lines
// want one reflection the nearer takes it (of equal ones the earlier line),
// and the other the nearest one left. (In list order one impurity line takes
// the reflection of a true line after it, that line the next one, and so on.)
// A line that oneLine(i, t, d, free) tells to be one line with the line t
// that took its reflection (of d; the nearest reflection left stands `free`
// from line i) shares it: a line marked twice takes no other reflection.
// keep(s) tells whether reflection s, once taken, is closed to the others;
// take(i, s) is told each line's reflection, -1 when every one is taken.
template <class LineD, class OneLine, class Keep, class Take>
void AssignNearerFirst(ReflectionBins& bins, int n, LineD lineD, OneLine oneLine, Keep keep, Take take) {
  AssignmentOrder& a = assignmentOrder;
  int m = 0;
  for (int i = 1; i <= n; ++i) {
    const double d = lineD(i);
    if (d < 0) continue;
    a.slot[static_cast<size_t>(i)] = NearestBinned(bins, d, a.distance[static_cast<size_t>(i)]);
    a.order[static_cast<size_t>(m++)] = i;
  }
  auto before = [&](int x, int y) {
    const double dx = a.distance[static_cast<size_t>(x)], dy = a.distance[static_cast<size_t>(y)];
    return dx < dy || (dx == dy && x < y);
  };
  std::sort(a.order.begin(), a.order.begin() + m, before);
  for (int k = 0; k < m; ++k) {
    const int i = a.order[static_cast<size_t>(k)];
    int& s = a.slot[static_cast<size_t>(i)];
    if (s >= 0 && bins.taken[static_cast<size_t>(s)]) {
      // Taken by a nearer line: the nearest one left, and the line waits its turn again.
      const int was = s;
      s = NearestBinned(bins, lineD(i), a.distance[static_cast<size_t>(i)]);
      const double dWas = bins.d[static_cast<size_t>(was)];
      if (std::fabs(lineD(i) - dWas) < a.distance[static_cast<size_t>(i)] && oneLine(i, a.takenBy[static_cast<size_t>(was)], dWas, a.distance[static_cast<size_t>(i)])) {
        s = was;
        take(i, s);
        continue;
      }
      int j = k;
      while (j + 1 < m && before(a.order[static_cast<size_t>(j + 1)], i)) {
        a.order[static_cast<size_t>(j)] = a.order[static_cast<size_t>(j + 1)];
        ++j;
      }
      a.order[static_cast<size_t>(j)] = i;
      if (j != k) {
        --k;
        continue;
      }
    }
    if (s >= 0 && keep(s)) {
      bins.taken[static_cast<size_t>(s)] = 1;
      a.takenBy[static_cast<size_t>(s)] = i;
    }
    take(i, s);
  }
}
