#pragma once
// An indexing run as the menu makes it, without the dialogs: a Test-menu set
// put in place as the Test menu puts it, the automatic preparation of the
// phases, and the search with the Make dialog's choices. Plain code, so that
// the tests and the benchmark run one and the same search.
#include <algorithm>
#include <array>
#include <vector>

#include "builtin_test_sets.h"
#include "core/analysis_state.h"
#include "core/common.h"
#include "core/param_layout.h"
#include "core/random.h"
#include "crystal/space_groups.h"
#include "indexing/cell_search.h"
#include "indexing/indexing_mode.h"

namespace indexing_run {

struct SearchChoice {
  bool random = false;              // random trials instead of the default grid
  bool badReflections = false;      // " Measures against bad reflections"
  bool volumeRestriction = false;   // " Use volume restriction"
  int trialsDivisor = 1;            // fewer random trials (under a sanitizer)
};

// The state a run starts from: nothing analysed, no engine, the generator at
// its start, no debug key.
inline void ResetForRun() {
  ResetCrystalRecords();
  ResetAnalysisState();
  ResetIndexingModeState();
  ResetCellSearchState();
  ResetRandom();
  DebugKeys.fill(false);
}

// What " TestAutoindexing" writes: phases, systems, volumes and the lines.
inline void LoadTestSet(const builtin_sets::TestSet& s) {
  NPhases = static_cast<int>(s.systems.size());
  for (int p = 1; p <= NPhases; ++p) {
    Phases[p].CrystalSystem = s.systems[static_cast<size_t>(p - 1)];
    Phases[p].LatticeType = 0;
    CellVolumes[p] = s.volumes[static_cast<size_t>(p - 1)];
  }
  DSpacingCount = static_cast<int>(s.d.size());
  double e = 0.001;
  for (int i = 1; i <= DSpacingCount; ++i) {
    DSPREC& line = DSpacings[i];
    line = DSPREC{};
    line.D = s.d[static_cast<size_t>(i - 1)];
    if (s.alternateErrors) {
      line.D *= 1 + e;
      e = -e;
    }
    line.Error = s.errors[static_cast<size_t>(i - 1)];
    if (!s.x.empty()) line.X = s.x[static_cast<size_t>(i - 1)];
  }
  CalcMarkedDSpacings();
}

// " Prepare": full indexing, automatic hkl bounds and start cells, the
// crystal systems already set; the Volume_max the set brought, or with
// `autoVolume` the dialog's default "Set automatically the volume".
inline bool PrepareAsMenu(bool autoVolume = false) {
  CreateIndexFitObj();
  IndexFitObj->SetDefaults();
  FitControls = IndexFitObj->Control;
  IndexingMode = 0;
  PosUnits = 0;
  FitKinematic = 0;
  AutoHklBounds = true;
  AutoVolume = autoVolume;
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
// of the mode's N of tries; no progress window, one search. Run 0 starts the
// generator where ResetRandom leaves it.
inline void SearchAsMake(int run, SearchChoice choice = {}) {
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

// An engine made as CreateIndexFitObj makes it, for tests that watch it at
// work through an override.
struct EngineAsCreated : TAULSM {
  EngineAsCreated() : TAULSM(MaxIndexPar, MaxIndexPar, 1) {
    SetDefaults();
    Control.EpsReq = 0.1;
    InitParArray();
    NPar = 0;
    TriesPerBin = 1;
  }
};

// The search's records at the prepared ones with the cell (a, b, c in
// angstrom, alpha, beta, gamma in degrees) as their values, each free edge
// bounded within the fraction `bound` of its value.
inline void EnterCell(const std::array<double, 6>& cell, double bound) {
  TAULSM& e = *IndexFitObj;
  for (int k = 1; k <= MaxIndexPar; ++k) e.Params[k] = ParamArray[k];
  for (int i = 0; i < 6; ++i) {
    PARREC& r = e.Params[i + 1];
    if (r.Lower == r.Upper) continue;
    const size_t is = static_cast<size_t>(i);
    r.Value = i < 3 ? cell[is] : std::cos(cell[is] / 57.29577951308232);
    if (i < 3) {
      r.Lower = r.Value * (1 - bound);
      r.Upper = r.Value * (1 + bound);
    }
  }
}

// The search's fit from the records as they stand: the final trial alone.
inline void FitFromTheRecords(bool measures) {
  TAULSM& e = *IndexFitObj;
  e.BestFunctional = e.BestMeanDeviation = e.BestMaxDeviation = 1e19;
  e.Control = FitControls;
  e.Control.ConvergenceMode = 1;
  e.TriesPerBin = 0;
  e.NTrials = 0;
  BadReflectionMeasures = measures;
  e.Search();
  RecalcAndAssignPeaks();
}

}  // namespace indexing_run
