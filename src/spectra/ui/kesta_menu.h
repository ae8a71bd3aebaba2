#pragma once
// The peak / exponential fitting mode: its menu loop and the dialogs of its
// steps. The computing parts are in spectra/kesta.h.

// The menu "PEAK / EXPONENTIAL  FITTING", until " Exit and show graphs" or Cancel
// (DialogResult 0 after Cancel).
void RunKestaMode();
// The fit item's answer while no peak is marked.
inline constexpr const char* NoPeakToFitText = "No peak marked: find or mark the peaks first";
// "Find the Peaks": the control data of the peak search, the search, the list.
void FindPeaksDialog();
// The preparation pages; DialogResult 0 after Cancel or an error.
void PreparePeakParameters();
void PrepareExpParameters();
// The fit with its STOP window and result dialog, repeated on request.
void KestaFit();
// The engine's iteration procedure of the fit.
void KestaIterationReport(int N);
// The mode's fitted curve for the spectrum dialogs' "fit a spectrum".
void InstallKestaFitCurve();
