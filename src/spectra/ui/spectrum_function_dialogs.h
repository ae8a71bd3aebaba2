#pragma once
// The menus of the spectrum functions and of the arithmetic between spectra;
// the work itself is in spectra/spectrum_functions.h.

// "Function of Spectrum ": loops until Cancel or its exit item. Does nothing when
// the current spectrum is missing.
void RunSpectrumFunctions();

// "Spectrum arithmetic": loops until Cancel or its exit item; CurSpectrum is 1
// afterwards.
void RunSpectrumArithmetic();

// The main window's "Build Background by Marked Points": the background through
// the marked points and the text window that tells where the results went.
void BuildBackgroundCommand();
