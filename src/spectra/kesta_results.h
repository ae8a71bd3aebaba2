#pragma once
// The listing of a peak / exponential fit: the text shown by the fit menu and
// written to the results file.
#include <array>
#include <string>
#include <vector>

// Names of the convoluted-exponential records, [1..5].
extern const std::array<std::string, 6> ConvExpNames;

// The lines of the last fit's listing, from ParamArray, MarkedCount,
// PointModels, the working interval, TotalIterations and FitObj's figures.
// The symmetric-pairs variant (ArithmVariant 1) lists its own records.
std::vector<std::string> KestaResultLines();

// Writes the listing to the results file and marks the fit as saved.
void SaveKestaResults();

// The records of the symmetric-pairs variant: the last marked peak is the
// centre, the others lie at fitted distances from it. NPar = 3 MarkedCount:
// amplitudes, distances (MC - 1), the fixed centre, widths. The records go to
// the engine and to ParamArray. False, with nothing changed, when no peak is
// marked or the current spectrum is missing.
bool PrepareSymmetricPairs();

// The listing of a convoluted-exponential fit: chi-squared, Chi+, the
// iterations, a blank, then name = value +- error of records 1..n.
std::vector<std::string> ListConvExpoResults(int n);
// The start records of a new convoluted-exponential fit (B and Sig fixed) and
// the engine's controls for it; FitControls takes them back.
void SetConvExpoDefaults();
// The engine on its five records with the convoluted-exponential model and its own
// controls. The Resolution fit (ConvExpFitMode 0) starts the decay at t_0 but has no
// slope by it, so a free t_0 would only get an error without meaning: it is held at
// its value for the fit (bounds kept, error 0), and the result is true.
bool FitConvolutedExpo();
// The listing's line when t_0 was held.
inline constexpr const char* T0NotRefinedText = "t_0 held: the Resolution fit does not refine it";

// The fitted peaks into the lamellar peak table (TirsalPeaks), behind its
// entries: position and error, area |amplitude x W0| and its error, W0 and its
// error. The symmetric-pairs variant gives its pairs (distance from the
// centre, ascending), not the centre. Positions are read in the spectrum's X
// units where it has an X axis, else in channels. At most MaxTirsalPeaks
// entries; returns the number appended (a message when some did not fit).
int AppendFittedPeaksToTirsal();
