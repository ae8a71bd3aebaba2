#pragma once
// The dialogs of normalisation, absorption correction and the effective
// spectrum's tail. Each leaves its answer in DialogResult: 0 after Cancel,
// Esc, a bad number or a refused step.

// "Spectrum normalization" of the current spectrum: divides it by the effective
// spectrum and, when chosen, corrects it for absorption; reports in a list window.
void NormalizeSpectrum();

// "Calculation of absorption coefficients" from the crystal phases; stores
// Abs1 and Abs2 of the chosen spectrum.
void GetAbsorptionCoefficients();

// "Fitting Effective Spectrum Tail": fits p1 + p2 exp(-x p3) to the tail of the
// effective spectrum, puts the results into spectra 3 and 4 and, when chosen,
// replaces the effective spectrum.
void FitEffSpectrumTail();
