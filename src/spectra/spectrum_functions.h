#pragma once
// Functions of whole spectra (compression, outlier correction, smoothing and the
// envelope, Fourier transform, interpolation, axis conversion, the background
// through marked points, the time-to-energy map) and the arithmetic between
// spectra. Each routine works on the five spectra of the analysis state and is
// callable without any window: questions and messages go through
// core/messages.h, list-window lines through InfoText.
#include <string>

constexpr int MaxInterval = 16384;  // longest channel range one operation handles

// ---- Remembered choices (kept for the run) ----
extern int LastFunctionItem;    // preselected item of the function menu, 1..8
extern int LastResultSpectrum;  // preselected result spectrum, 1..4
extern int LastArithmeticItem;  // preselected item of the arithmetic menu, 1..12
extern bool SmootherPositive;   // Smoother > 0
extern double FourierFraction;  // share of the coefficients kept by the Fourier smoothing, <= 1
extern bool FindPeriodicities;  // " Find periodicities"
extern bool FourierSmoothData;  // " Smooth the data"
extern bool MakeRealFourier;    // " Make Real of Fourier"
extern bool SubtractEnvelope;   // the envelope is subtracted after it is built
extern int NewFirst, NewLast;   // new bounds of the interpolation items
extern int OldFirst, OldLast;   // their source interval
extern bool SuppressNegative;   // " Suppress negative values in difference"
extern bool ApplyToErrors;      // " Apply operation to errors"

// Start-up values of the choices above (Smoother belongs to the analysis state).
void ResetSpectrumFunctions();

// ---- Function items; the current spectrum is the source, T the result ----

// Sums each K channels of the current spectrum into one channel of T.
// "Wrong compression factor" and DialogResult 0 for K < 1. InfoText gets the
// three report lines.
void CompressSpectrum(int K, int T);

// Mode 0 sets each marked channel strictly inside First..Last of the current
// spectrum to an empty channel, mode 1 replaces it by the half sum of its
// neighbours. Gives the number of channels corrected (after its message), -1
// after "No marked points." (DialogResult 0).
int CorrectMarkedOutliers(int Mode);

// One pass of the smoothing (Mode 0) or of the envelope from below (Mode 1) of
// the current spectrum's analysis interval into the same channels of T. With
// searchStrength the strength is first searched and stored in Smoother; the
// pass then uses Smoother. False when there is nothing to smooth.
bool SmoothSpectrumPass(int Mode, int T, bool searchStrength);
// The current spectrum less the envelope in T over the analysis interval (floored
// at 0 when SmootherPositive), into spectrum 4 (SubtractChoice 1) or the current
// spectrum (2); 3 does nothing.
void SubtractEnvelopeFrom(int T, int SubtractChoice);

// Fourier amplitudes (or real parts) of the current spectrum's analysis interval
// into T, with the periodicity search and the Fourier smoothing when chosen.
// With periodicities found, InfoText holds the list and periodsListed is true.
// DialogResult 0 when the user declines shortening a too long interval.
void FourierTransformSpectrum(int T, bool& periodsListed);

// Channels OldFirst..OldLast of the current spectrum stretched (or shifted) onto
// newFirst..newLast of T by table interpolation.
void InterpolateSpectrum(int T, int newFirst, int newLast);

// Rebins OldFirst..OldLast of the current spectrum onto newFirst..newLast of T,
// Mode 0 from a d axis (X must hold d-spacings), 1 to a d axis.
void ConvertChannelAxis(int T, int newFirst, int newLast, int Mode);

// The background through the marked points: spectrum 2 gets the background,
// spectrum 4 the current spectrum less it (the current one too when the user
// agrees). False after its message when it could not be built.
bool BuildBackgroundByMarkedPoints();

// First or Last of the current spectrum's range shortened to at most
// MaxInterval / 2 channels for the time-to-energy map (after its message); the
// channel count n of the energy axis is newLast - newFirst + 1. False after
// "Wrong spectrum bounds".
bool CheckSpecialBounds(int newFirst, int newLast, int& sourceFirst, int& sourceLast);
// The time axis of sourceFirst..sourceLast of the current spectrum mapped onto an
// energy (Mode 0: E = C (n / t)^2) or velocity (Mode 1: E = C / t) axis in T.
void SpecialAnalysis(int T, int newFirst, int newLast, int Mode, double C, int sourceFirst,
                     int sourceLast);

// ---- Arithmetic ----
enum TArithmeticOperation {
  aoMove = 1,
  aoAdd,
  aoSubtract,
  aoMultiply,
  aoDivide,
  aoConstant,
  aoWithConstant,
  aoExchange,
  aoErrorsToCounts,
  aoLogarithm,
  aoPoissonVariance,
};

// Operations of "Operation: spectrum * constant", in the order of their radio items.
enum TConstantOperation { coAdd = 0, coSubtractPositive, coMultiply, coDivide, coSubtractMin, coShift };

// Runs one arithmetic item on spectra i and j (0 the effective spectrum). The
// binary operations write spectrum 4; the constant ones use C and, for
// aoWithConstant, constantOp. Spectra that must exist are tested first (the test
// shows "No spectrum " k and DialogResult becomes 0). Writes the results-file line.
void RunArithmeticOperation(int operation, int i, int j, double C, int constantOp);

// The line written to the results file for an arithmetic item.
std::string ArithmeticReportLine(int operation, int i, int j, double C);
