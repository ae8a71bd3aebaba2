#pragma once
// The common ground of the Rietveld model tests: the model's globals at their start,
// the fit engine, peak models and spectra made, one phase fitted over an interval of
// spectrum 1.
#include "core/analysis_state.h"
#include "core/crystal_records.h"
#include "core/least_squares.h"
#include "core/peak_model.h"
#include "core/spectrum.h"
#include "crystal/hkl.h"
#include "crystal/profile_shared.h"
#include "crystal/rietveld_model.h"

inline void ResetRietveldGlobals() {
  ResetAnalysisState();
  ResetCrystalRecords();
  ResetHklState();
  ResetRietveldModelState();
  ResetProfileSharedState();
}

// Channels first..last of spectrum 1 fitted with one phase.
inline void CreateRietveldObjects(int first, int last) {
  CreateFitObj();
  CreatePeakModels();
  CreateSpectra("");
  MainMode = 0;
  NPhases = 1;
  CurSpectrum = 1;
  IntervalFirst = first;
  IntervalLast = last;
  IntervalLength = last - first + 1;
}

inline void FreeRietveldObjects() {
  FreeSpectra();
  FreePeakModels();
  FreeFitObj();
}

// Spectrum 1 as a time-of-flight spectrum: 32 per channel, 2theta 75, flight path 10.
inline TSpectrum& TofSpectrum1() {
  TSpectrum& s = *Spectra[1];
  s.Kind = 0;
  s.ChannelWidth = 32;
  s.BraggAngle = 75;
  s.FlightPath = 10;
  return s;
}
