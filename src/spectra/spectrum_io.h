#pragma once
// What lies between the spectrum files and their dialogs: reading a spectrum by
// its file type, the checks after reading, the built-in effective spectrum of the
// TK4 diffractometer, writing a spectrum with the range check of its file type,
// the listing lines, and the reader of d-spacing list files.
#include <array>
#include <functional>
#include <string>

#include "core/exchange.h"

class TSpectrum;

// ---- Vocabulary of the spectrum dialogs ----
// " 2 bytes per word binary" .. " ASCII  threes:  X,  Y,  [ error ]", default 1.
extern const LREC FileTypeNames;
// "ToF", "Angular", "Any", by Kind.
extern const std::array<std::string, 3> KindNames;

// Incident flux of the TK4 diffractometer, VanadiumTable[43..254], by flight
// time in units of 128 microseconds plus VanadiumTimeOffset; [43] holds the
// offset itself.
constexpr int VanadiumTableFirst = 43;
constexpr int VanadiumTableLast = 254;
constexpr double VanadiumTimeOffset = 8.5;
extern const std::array<double, VanadiumTableLast + 1> VanadiumTable;

// ---- Own state (the last choices of the output dialog) ----
extern std::string OutputFileName;  // the last output file; the current directory when empty
extern bool OutputChannelsAsX;
extern bool UseExponentFormat;
void ResetSpectrumIO();

// Reads the file of Spectra[CurSpectrum] by its FileFormat (Mode 2: the variance
// by its VarFileFormat); success in IoOK; then FindMinMax. Text files start at
// the spectrum's First. A variance can be read from types 1..3 only.
void ReadSpectrumData(int Mode);

// The calibration check of spectrum s: each failed test shows its message
// followed by " for spectrum " s, and ok := false.
void CheckSpectrumInfo(int s, bool& ok);

// Sums the errors of spectrum I; when the last file read gave no errors (or they
// sum to 0), asks "Errors=0. Make Poisson variance?" and on Yes sets
// Errors := sqrt(|count + 1|) over First..Last.
void AskPoissonVariance(int I);

// Counts the empty channels of spectrum I inside the working interval and those
// between two non-empty neighbours; reports when there are such single zeroes.
void ReportSingleZeroes(int I);

// Counts of the effective spectrum Spectra[0] from the built-in vanadium curve,
// channels 1..min(N, end of the table); sets First, Last, MaxCount, MinCount and
// the calibration. A channel width or flight path that is not positive changes
// nothing.
void BuildVanadiumCurve(int N, double Delay, double FlightPath, double ChannelWidth);
// The effective spectrum becomes the vanadium curve at 64 microseconds and 25 m,
// named "TK4-vanadium".
void SetDefaultTK4();

// Writes channels first..last of s as file type 1..4 (counts, or variances when
// VarianceMode is 1); IoOK tells. False, with nothing written, when the values
// do not fit the binary type (after its message) or the type or range is wrong.
bool WriteSpectrumFile(TSpectrum& s, int type, int first, int last, const std::string& name, int digits);

// Decimals of the listing: 2 below a range of 10, 1 below 100, else 0.
int ListingDecimals(const TSpectrum& s);
// One line of the spectrum listing: channel, X, count and error.
std::string SpectrumListingLine(const TSpectrum& s, int c, int decimals);

// Reads a d-spacing list (d, error, position, h, k, l per line) into DSpacings;
// positions are converted to d with the current spectrum's calibration by
// PosUnits. DialogResult 0 after a bad line (the entries before it stay, the
// count is left alone) or when the file cannot be read. The caller sets
// IndexingMode := 0 after a successful read.
void ReadDSpacingFile(const std::string& FileName);

// The fitted model of a main mode evaluated for drawing at one channel of the
// target spectrum: (target, channel, point) -> calculated value. The fit modes
// install theirs; the fit-to-spectrum command uses it.
using TFitCurveFunction = std::function<double(int target, int channel, int point)>;
void SetFitCurveFunction(int mainMode, TFitCurveFunction function);
const TFitCurveFunction& FitCurveFunction(int mainMode);
