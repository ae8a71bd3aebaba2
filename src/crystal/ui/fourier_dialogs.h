#pragma once
// Rietveld > "Fourier Synthesis": the dialog of the synthesis, the choice of the
// phase and of a structure-factor file, the layer-by-layer display of the map on the
// dialog form, and the report of its peaks.

// The menu command.
void RunFourierSynthesis();

// The map layer by layer on Form2's image: OK goes to the next z, "Back" to the
// previous one; the last layer or Cancel ends.
void ShowMapSlices();

// The peaks of the last synthesis in a list window (" Show the peaks").
void WriteFourierPeaks();
