#pragma once
// The computing side of the Rietveld and powder-match fit runs: the R-factors made
// from the model's sums, the checks of large errors after a fit, and the report
// lines written to the dialog memo (mode 2) or the results file (any other mode).
// The menu, the STOP window and the result pages are in crystal/ui/rietveld_menu.h.
#include <string>
#include <vector>

#include "core/least_squares.h"

// Eight blanks that start several report lines.
extern const std::string ReportPrefix;
// Iterations summed over the repeats of one fit run.
extern int TotalIterations;
// The results of the last fit were written to the results file.
extern bool FitResultsSaved;

// Report lines of a fit that went wrong.
inline const std::string FitDivergedText = "++++ Diverged: last good values kept";
inline const std::string NothingRefinedText = "++++ Nothing was refined";
// Under "The process hasn't converged": Break if inconvergence ended the fit.
inline const std::string BrokenOffText = "   broken off at a step uphill";

// The engine's diagnosis of its last fit, as the reports print it: not converged (with
// how far one more step would move which record, and a break at a step uphill),
// matrix, quality, accuracy, and the records that ended on a bound by their names.
std::vector<std::string> FitDiagnosisLines();
// The model floors a phase's width at this many channels: its peaks there vanish.
inline constexpr double VanishingWidth = 0.001;
// "++++ Width of phase p falls to zero" for each phase of a Rietveld or powder-match
// fit whose width W0 + W1 a (+ W2 a^2) reaches the floor somewhere in the interval:
// a weak phase's width slope can run there, and the fit then stalls.
std::vector<std::string> VanishingWidthLines();

// The last fit went to values that are not numbers; the records before it were put back.
extern bool LastFitDiverged;
// The last fit moved no free record (or had none).
extern bool LastFitMovedNothing;

// Why the last fit's values are not to be taken into the spectrum unasked: the first
// warning the fit ended with (diverged, stopped, not converged, matrix, quality, a
// bound reached), without its leading marks; empty for a fit that ended cleanly.
std::string FitEndWarning();

// The records 0..NPar of the engine, to judge a fit by and to go back to.
std::vector<PARREC> SnapshotFitRecords();
// True when a value, an error or chi^2 of the engine is not a finite number.
bool FitHasNonFiniteValues();
// True when no free, independent record of the engine differs from the snapshot.
bool FitMovedNothing(const std::vector<PARREC>& before);
// The snapshot back into the engine.
void RestoreFitRecords(const std::vector<PARREC>& before);

// The six sums of the current spectrum made afresh over the working interval from
// the engine's present values (the model's final pass), then ComputeRFactors.
void RefreshRFactors();
// Volume of every phase from its present cell.
void RefreshPhaseVolumes();

// The R-factor sums of spectrum s turned into ratios: SumAbsNetObs := R_b,
// SumAbsDiff := R_p, SumWeightedDiff2 := R_w, SumSigma := R_e (each denominator at
// least 0.01).
void ComputeRFactors(int s);

// text := value (10:dec) + " +- " + err (10:dec).
void FormatValueWithError(int dec, std::string& text, double err, double value);

// Peaks that a fit can tell apart: every reflection counts 1 / (1 + overlap with its
// neighbours within three widths).
void CountEfficientPeaks(double& n);

// The diagnosis and the figures of the fit from InfoText line n on; n := next line.
void AppendFitResultLines(int& n);

// The quality of the fit: interval, iterations, chi^2, R-factors, peaks, free count.
void WriteFitQuality(int mode);
void WriteUnitCellReport(int phase, int mode);
// The twelve anisotropy records of the phase and the two m2 records, value and error.
void WriteAnisotropyReport(int phase, int mode);
// " Mag.moment angles,hkl (degr.)": the three moment-direction records of the phase
// with their angles to a*, b*, c*.
void WriteMagneticAngles(int phase, int mode);
// "Mag.moment = " of an atom of a magnetic phase from its occupation record (|moment|
// x occupation in units of spin), in Bohr magnetons ("mu_B").
std::string MagneticMomentText(const std::string& label, double value, double error, double occupation);
// The Area column of "Save the Results": the counts that reflection j of phase p adds
// over the spectrum, as the model makes them (ReflectionIntegratedIntensity).
double ReflectionArea(int p, int j);
// The line above a phase's reflection table that says what the Area holds, e.g.
// "   Area = counts over the channels: scale x corr. x mult x d^4 x F^2 x extinction".
std::string ReflectionAreaText(int p);
// Per phase the relative weight of its structure factors (NumBuf[1..NPhases]).
void RelativePhaseWeights();

// Record k with an error of half its value or more: the question whether to fix it.
void CheckRelativeError(int k);
// CheckRelativeError over the background, anisotropy and m2 records.
void CheckLargeErrors();

// The calibration records of spectrum 1 that the fit refined (free), each with its
// error: "   FPath = " and "  dTheta0= " of time of flight or "  Lambda = " of an
// angular spectrum, and with `withZero` "   Delay = " or " 0-shift = " too.
std::vector<std::string> RefinedCalibrationLines(bool withZero);

// Kind 0: the fit results to the results file; kind 1: the distances between atoms.
void SaveFitResults(int kind);
void SaveAtomicDistances(int p);

// The module's globals back to their initial values.
void ResetRietveldRunState();
