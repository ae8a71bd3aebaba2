/*
 * Test fixture for indexing runs. Each test starts from ResetForRun and ends with the cell search,
 * crystal records and analysis state cleared. Prepare and Search forward to the menu-style
 * preparation and the Make-style search. Mismatch reads a phase's fitted cell from IndexFitObj,
 * reduces it and the known cell, and compares them as lattices.
 */
#pragma once
// The fixture of an indexing run (indexing_run.h) with the found cells
// compared with known ones as lattices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/exchange.h"
#include "core/param_layout.h"
#include "core/random.h"
#include "crystal/space_groups.h"
#include "indexing/cell_search.h"
#include "indexing/indexing_mode.h"
#include "indexing_run.h"
#include "reduced_cell.h"
#include "support/message_recorder.h"

namespace indexing_run {

struct KnownCell {
  double a, b, c, alpha, beta, gamma;  // angstrom, degrees
};

class IndexingRun : public ::testing::Test {
 protected:
  void SetUp() override { ResetForRun(); }
  void TearDown() override {
    ResetCellSearchState();
    ResetCrystalRecords();
    ResetAnalysisState();
  }

  static bool Prepare(bool autoVolume = false) { return PrepareAsMenu(autoVolume); }
  static void Search(int run, SearchChoice choice = {}) { SearchAsMake(run, choice); }

  // Empty when phase p's cell is the lattice of t within the tolerances.
  static std::string Mismatch(int p, const KnownCell& t, double tolerance, double volumeTolerance) {
    // Each phase has six parameters at offset 6 * (p - 1). For example, p = 1 gives Params[0].
    // r[1..3] are edges and r[4..6] are angle cosines.
    const PARREC* r = &IndexFitObj->Params[6 * (p - 1)];
    // Clamping keeps acos defined when rounding pushes a cosine just past ±1.
    auto deg = [](double c) { return std::acos(std::clamp(c, -1.0, 1.0)) * 180 / 3.14159265358979323846; };
    const auto found = reduced_cell::Reduce(r[1].Value, r[2].Value, r[3].Value, deg(r[4].Value), deg(r[5].Value),
                                            deg(r[6].Value));
    const auto truth = reduced_cell::Reduce(t.a, t.b, t.c, t.alpha, t.beta, t.gamma);
    std::string why = reduced_cell::Compare(found, truth, tolerance, volumeTolerance);
    // Only on failure, the found edges and angles are appended to the reason.
    if (!why.empty()) {
      why += "  found";
      for (int i = 1; i <= 3; ++i) why += " " + std::to_string(r[i].Value);
      for (int i = 4; i <= 6; ++i) why += " " + std::to_string(deg(r[i].Value));
    }
    return why;
  }

  MessageRecorder messages;
};

}  // namespace indexing_run
