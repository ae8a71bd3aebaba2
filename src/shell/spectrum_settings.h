#pragma once
// The settings of one spectrum (channel range, analysis interval, background
// mode, calibration, peak widths, kind and file name) in an editable grid, and
// the two Info reports on the spectra and their variances.
#include <string>

// The grid editor for spectrum s (0: the effective spectrum), titled `title`.
// ok is the result of the calibration check after storing; DialogResult 0 after
// Cancel or a bad number, and then nothing is stored.
void EditSpectrumInfo(const std::string& title, int s, bool& ok);

// Info > "about the Spectrum": the editor for spectra 1..4, then the effective
// spectrum; Cancel or a failed check ends the sequence.
void ShowSpectrumSettings();

// Info > "about the Variance": for spectra 1..4 the variance file and the
// average error and count over the analysis interval.
void ShowVarianceInfo();
