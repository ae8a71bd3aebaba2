#pragma once
// The dialogs of the peak models: forming a real model from the spectrum or an
// analytic one, showing and smoothing the models, moving them, correcting one
// by a fitted peak, and summing a spectrum interval. The computing parts are in
// spectra/peak_model_tools.h.
#include <string>

// Mode 0 "Make Real Peak Model", 1 "Make Double Signed Model", 2 after
// Mark > "Peak Model Bounds". The outcome is left in ErrMsg.
void FormRealPeakModel(int mode);
// Mark > "Peak Model Bounds": the two bounds clicked on the graph are kept for
// the real-model dialog, which then runs in mode 2.
void PeakModelBoundsMarked(double a, double b);
// Smooths WorkA[1..n] into WorkB, the person adjusting the strength. False
// (DialogResult 0) after Cancel.
bool SmoothModelStepwise(int n);
// "Transform Peak Model".
void CorrectPeakModelBySpectrum();
// "Move the Peak Models": returns the status text, empty after Cancel.
std::string MovePeakModelDialog();
// Graph > "the Peak Model".
void SmoothModelDialog();
// "Form Special Model".
void FormSpecialPeakModel();
// Mark > "Sum  Spectrum Interval" with the two clicked bounds; result in ErrMsg.
void SumSpectrumInterval(double first, double last);
