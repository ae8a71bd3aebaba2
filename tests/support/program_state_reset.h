/*
 * Brings the shared globals of every module back to their start values through one inline function
 * that the tests call. It runs the common and analysis resets first, then sets a few globals by
 * hand, then calls each module's own reset in turn. Every call takes no arguments, so the function
 * acts only through shared state.
 */
#pragma once
// Every module's shared state back at the program's start, so that a test sees the
// same globals whichever tests ran before it in the same process.
#include "core/analysis_state.h"
#include "core/common.h"
#include "core/crystal_records.h"
#include "core/least_squares.h"
#include "core/numerics.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/peak_search.h"
#include "core/plot_scale.h"
#include "core/random.h"
#include "core/settings_files.h"
#include "core/smoothing.h"
#include "core/spectrum.h"
#include "core/ui/plotting.h"
#include "crystal/atoms.h"
#include "crystal/crystallography.h"
#include "crystal/fit_setup.h"
#include "crystal/fourier_map.h"
#include "crystal/hkl.h"
#include "crystal/hkl_sets.h"
#include "crystal/parameter_block.h"
#include "crystal/peak_functions.h"
#include "crystal/profile_shared.h"
#include "crystal/rietveld_model.h"
#include "crystal/rietveld_run.h"
#include "crystal/space_groups.h"
#include "crystal/structure_factor.h"
#include "indexing/cell_search.h"
#include "indexing/indexing_mode.h"
#include "shell/graph_area.h"
#include "shell/graph_files.h"
#include "spectra/events.h"
#include "spectra/kesta.h"
#include "spectra/peak_model_tools.h"
#include "spectra/simulation.h"
#include "spectra/spectrum_functions.h"
#include "spectra/spectrum_io.h"
#include "spectra/tirsal.h"
#include "spectra/ui/reverse_tof_dialogs.h"

// Holds no state of its own. Every effect goes through the module resets and the assignments
// below, so a global that none of them touches keeps whatever an earlier test left in it.
inline void ResetProgramState() {
  ResetCommonGlobals();
  ResetAnalysisState();
  // What the analysis reset keeps on purpose, a new run of the program starts without.
  MainMode = 0;
  ParamArrayMode = 0;
  // Clears every entry of the array, so none of them reads as unsaved.
  ParamsNotSaved.fill(false);
  // The chained assignment gives all three interval values 1, not 0.
  IntervalFirst = IntervalLast = IntervalLength = 1;
  ResetCrystalRecords();
  ResetAllAtoms();
  ResetLeastSquaresState();
  ResetNumerics();
  ResetParamLayoutState();
  ResetPeakModelGlobals();
  ResetPeakSearchState();
  ResetPlotScale();
  ResetRandom();
  ResetSettingsFilesGlobals();
  ResetSmoothing();
  ResetSpectrumModule();
  ResetPlotting();
  ResetAtomExpansion();
  ResetCellGlobals();
  ResetCrystallographyState();
  ResetFitSetupState();
  ResetFourierState();
  ResetHklState();
  ResetHklSetState();
  ResetParameterBlockState();
  ResetPeakFunctionsState();
  ResetProfileSharedState();
  ResetRietveldModelState();
  ResetRietveldRunState();
  ResetStructureFactorState();
  ResetCellSearchState();
  ResetIndexingModeState();
  ResetGraphArea();
  ResetGraphFiles();
  ResetEvents();
  ResetKestaState();
  ResetPeakModelTools();
  ResetSimulationState();
  ResetSpectrumFunctions();
  ResetSpectrumIO();
  ResetTirsalState();
  ResetReverseTofDialogs();
}
