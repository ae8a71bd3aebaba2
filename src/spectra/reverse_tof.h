#pragma once
// Reverse time-of-flight (Fourier chopper) spectra: the runs of the positive and
// of the negative correlation signal are averaged into spectra 2 and 3, the
// negative one is scaled onto the positive one by weighted least squares, and
// their difference becomes spectrum 1.
#include <array>
#include <string>
#include <vector>

// "Positive", "Negative", " spectrum formed".
extern const std::array<std::string, 3> RtofWords;
// Shown when no file of a chosen group could be read.
inline const std::string NoGroupFileReadText = "No file of the group could be read";
constexpr int MaxGroupFiles = 200;
// Largest error of the difference: its square still fits a 32-bit count.
constexpr double MaxDifferenceError = 46340;

// Reads each file (at most the first 200) into spectrum 1 as a four-byte binary
// spectrum and averages those read into spectrum `target` (2 or 3): counts and
// errors both the mean count, the errors thus a variance. Files that fail are
// skipped. Returns the number of files read; with none the target is unchanged.
int FormGroupSpectrum(int target, const std::vector<std::string>& files);

// Two result lines in InfoText (word + " spectrum formed as Sp" N, and the range
// of spectrum N), the second, "; " and the first written to the results file.
void ReportFormedSpectrum(int N, const std::string& Word);

// One channel of the adaptation: positive count p (spectrum 2), negative n
// (spectrum 3), the weight 1 / max(sigma^2, 1) with sigma^2 the summed squared
// errors, and x := (Channel - centre) / IntervalLength.
void AdaptationPoint(int Channel, double centre, double& p, double& n, double& w, double& x);

struct TAdaptation {
  double k0 = 0, k1 = 0, chi2 = 0;
};
// Sets the working interval to first..last and scales the negative spectrum
// over it by k0 + k1 x (k1 = 0 when suppressed). False after "Error, interval
// less than 1" or "Error, determinant zero-valued"; then spectrum 3 is left as
// it was. The report goes to InfoText and the results file.
bool AdaptSpectra(int first, int last, bool suppressLinear, TAdaptation& result);

// Spectrum 1 := spectrum 2 - spectrum 3 over the channel range spectrum 1
// holds, errors sqrt of the summed variances (at most 46340); the preparation
// of every mode is pending again.
void FormFourierDifference();
