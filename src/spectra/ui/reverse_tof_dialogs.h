#pragma once
// File > "&Make  RTOF Spectrum": the menu loop that averages the positive and
// the negative file groups, adapts the two spectra and forms their difference.
#include <functional>
#include <string>

// The spectrum settings editor (title, spectrum, ok), which lives in the shell:
// the shell installs it, since this code must not call up into the shell.
// DialogResult 0 after its Cancel.
using TSpectrumEditor = std::function<void(const std::string& title, int s, bool& ok)>;
extern TSpectrumEditor RtofSpectrumEditor;

// Without an installed editor the difference is only checked (CheckSpectrumInfo).
void SetRtofSpectrumEditor(TSpectrumEditor editor);
void ResetReverseTofDialogs();

// The menu loop "Make a Fourier spectrum": until Cancel, " Exit" or an error of
// the adaptation.
void MakeFourierSpectrum();
