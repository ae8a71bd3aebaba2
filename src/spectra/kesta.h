#pragma once
// The peak and exponential fit of the current spectrum's working interval: the
// peaks turned from reflections, the parameter records of a peak or exponential
// fit, the storing of a fit and the fitted curve for drawing. The menu and its
// dialogs are in spectra/ui/kesta_menu.h.
#include <array>

#include "core/peak_search.h"
#include "crystal/rietveld_run.h"  // TotalIterations

// " Position (chan)" of each exponential, [1..6].
extern std::array<double, MaxPeakModels + 1> ExpPositions;
// Iterations of the last fit, repeats included.
// The lamellar mode is on: the preparation takes its softer fit controls.
extern bool TirsalMode;
// The last fit's peaks are in the lamellar peak table already (cleared by
// each fit, so that showing the listing twice does not add them twice).
extern bool FitInTirsalTable;

// The channels of every phase's reflections inside the analysis interval of the
// current spectrum become the marked points (model number = phase), sorted, with
// neighbours within one channel merged; at most MaxSearchPeaks are kept.
// StatusNote := count + " peaks formed".
void TurnHklsToPeaks();

// The peak-fit records for the marked points (record count 2 MarkedCount + 18,
// + 2 with M2Mode). The points are sorted, duplicates and points outside the
// analysis interval dropped. False, with "Width0 = 0. See: INFO about spectrum"
// and PreparePending[3] set, when the spectrum has no width.
bool BuildPeakParameters();
// The exponential-fit records from NExponentials, ModelDeltaPos (2 half-lives),
// ModelDeltaW0 and ExpPositions; backgroundDegree -1 (none) or 0 (constant).
void BuildExpParameters(int backgroundDegree);
// The record count of the present layout.
int KestaRecordCount();

// After each fit pass: ParamArray := the engine's records, the background into
// the spectrum. FinishKestaFit once the repeats are over: the spectrum's widths
// follow model 1 (standard variant) and the pending flags say a fit exists.
void StoreKestaRecords();
void FinishKestaFit();

// The fitted peak sum at a channel of spectrum `target` (drawing call).
double KestaFitCurve(int target, int channel, int point);

void ResetKestaState();
