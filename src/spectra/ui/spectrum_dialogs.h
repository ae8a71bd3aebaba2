#pragma once
// The dialogs that bring a spectrum into one of the five spectrum objects and
// take it out again. Each leaves its answer in DialogResult: 0 after any Cancel,
// Esc, bad number or failed reading.

// Mode 0 the effective spectrum (CurSpectrum is left at 0; the caller sets it
// back), 1 the current working spectrum, 2 its variance. On success InfoText
// holds the two summary lines of the reading.
void InputSpectrum(int Mode);

// The calibration of the current spectrum: time-of-flight or angular by its Kind;
// nothing in the peak-analysis mode or for a spectrum of any kind. Mode 0 offers
// to take the time-of-flight data of spectrum 1.
void CheckTOFInfo(int Mode);

// The current spectrum to a file of type 1..4.
void OutputSpectrum();

// The channels of the current spectrum, page by page.
void ShowSpectrum();

// A copy of the current spectrum whose counts are the fitted model of the
// current main mode.
void MakeFitSpectrum();
