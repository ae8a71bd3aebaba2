#pragma once
// Links between parameter records kept across fits. The engine unties a record whose
// leader is held for a fit (it becomes independent with the leader's value); the
// caller's ties must come back afterwards, so that a stage which frees the leader
// again moves its followers with it.
#include <vector>

#include "core/least_squares.h"

// The links (N, A, B) of records[1..n], and those links put back on the records that
// a fit or the editor's check made independent, with the values and bounds of their
// leaders.
struct RecordLink {
  int N = 0;
  double A = 1, B = 0;
};
std::vector<RecordLink> SaveRecordLinks(const PARREC* records, int n);
void RetieRecordLinks(PARREC* records, int n, const std::vector<RecordLink>& links);
