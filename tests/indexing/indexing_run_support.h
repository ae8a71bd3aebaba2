#pragma once
// An indexing run as the menu makes it, without the dialogs: the automatic
// preparation of the phases, the search with the Make dialog's choices, and
// the found cells compared with known ones as lattices.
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
#include "reduced_cell.h"
#include "support/message_recorder.h"

namespace indexing_run {

struct KnownCell {
  double a, b, c, alpha, beta, gamma;  // angstrom, degrees
};

struct SearchChoice {
  bool random = false;              // random trials instead of the default grid
  bool badReflections = false;      // " Measures against bad reflections"
  bool volumeRestriction = false;   // " Use volume restriction"
  int trialsDivisor = 1;            // fewer random trials (under a sanitizer)
};

class IndexingRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCrystalRecords();
    ResetAnalysisState();
    ResetIndexingModeState();
    ResetCellSearchState();
    ResetRandom();
    DebugKeys.fill(false);
  }
  void TearDown() override {
    ResetCellSearchState();
    ResetCrystalRecords();
    ResetAnalysisState();
  }

  // " Prepare": full indexing, automatic hkl bounds and start cells, the
  // Volume_max and crystal systems already set.
  static bool Prepare() {
    CreateIndexFitObj();
    IndexFitObj->SetDefaults();
    FitControls = IndexFitObj->Control;
    IndexingMode = 0;
    PosUnits = 0;
    FitKinematic = 0;
    AutoHklBounds = true;
    AutoVolume = false;
    AutoInitParams = true;
    UseSpaceGroup = false;
    for (int k = 1; k <= MaxIndexPar; ++k) {
      ParamArray[k] = PARREC{};
      ParamArray[k].N = k;
    }
    for (int p = 1; p <= NPhases; ++p) {
      AutoPhaseBounds(p);
      InitialCellRecords(ParamArray.data(), p, Phases[p].CrystalSystem);
      ApplyCellSymmetry(ParamArray.data(), p, Phases[p].CrystalSystem);
    }
    std::vector<std::string> info;
    return FinishIndexingPreparation(info);
  }

  // " Make": the Make dialog's deterministic trials on the default bins (each
  // start drawn at random within its bin), or with `random` the random trials
  // of the mode's N of tries; no progress window, one search.
  static void Search(int run, SearchChoice choice = {}) {
    TAULSM& e = *IndexFitObj;
    RandomSeed1 = 12345 + 7919 * run;
    RandomSeed2 = 67890 + 104729 * run;
    e.BestFunctional = e.BestMeanDeviation = e.BestMaxDeviation = 1e19;
    for (int k = 1; k <= MaxIndexPar; ++k) e.Params[k] = ParamArray[k];
    e.Control = FitControls;
    e.Control.ConvergenceMode = 1;
    e.NTrials = 0;
    for (int p = 1; p <= NPhases; ++p) e.NTrials += TrialsForSystem(Phases[p].CrystalSystem);
    e.NTrials /= std::max(choice.trialsDivisor, 1);
    CellBinsSet = false;
    for (int p = 1; p <= NPhases; ++p) SetDefaultBins(p, Phases[p].CrystalSystem);
    e.TriesPerBin = choice.random ? 0 : TriesPerBin;
    DisplayCurrentFitting = false;
    BadReflectionMeasures = choice.badReflections;
    UseVolumeRestriction = choice.volumeRestriction;
    SetVolumeScales();
    e.Search();
    RecalcAndAssignPeaks();
  }

  // Empty when phase p's cell is the lattice of t within the tolerances.
  static std::string Mismatch(int p, const KnownCell& t, double tolerance, double volumeTolerance) {
    const PARREC* r = &IndexFitObj->Params[6 * (p - 1)];
    auto deg = [](double c) { return std::acos(std::clamp(c, -1.0, 1.0)) * 180 / 3.14159265358979323846; };
    const auto found = reduced_cell::Reduce(r[1].Value, r[2].Value, r[3].Value, deg(r[4].Value), deg(r[5].Value),
                                            deg(r[6].Value));
    const auto truth = reduced_cell::Reduce(t.a, t.b, t.c, t.alpha, t.beta, t.gamma);
    std::string why = reduced_cell::Compare(found, truth, tolerance, volumeTolerance);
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
