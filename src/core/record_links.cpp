/*
 * Saves each record's link into a vector indexed like the records, with slot 0 unused. Later it
 * restores the links a fit dropped and recomputes each follower from its leader.
 */
#include "core/record_links.h"

#include <algorithm>
#include <utility>

std::vector<RecordLink> SaveRecordLinks(const PARREC* records, int n) {
  std::vector<RecordLink> links(static_cast<size_t>(std::max(n, 0)) + 1);
  for (int k = 1; k <= n; ++k) links[static_cast<size_t>(k)] = {records[k].N, records[k].A, records[k].B};
  return links;
}

void RetieRecordLinks(PARREC* records, int n, const std::vector<RecordLink>& links) {
  n = std::min(n, static_cast<int>(links.size()) - 1);
  for (int k = 1; k <= n; ++k) {
    const RecordLink& l = links[static_cast<size_t>(k)];
    PARREC& r = records[k];
    // Only a record that is now independent and whose saved leader lies before it is retied.
    if (l.N == k || l.N < 1 || l.N > k || r.N != k) continue;
    r.N = l.N;
    r.A = l.A;
    r.B = l.B;
    // Leaders come first, so a chain is followed from its root.
    const PARREC& m = records[l.N];
    r.Value = l.A * m.Value + l.B;
    r.Lower = l.A * m.Lower + l.B;
    r.Upper = l.A * m.Upper + l.B;
    // A negative A turns the bounds round, e.g. A = -1 on 2..5 gives -2..-5, so they are swapped.
    if (r.Lower > r.Upper) std::swap(r.Lower, r.Upper);
  }
}
