#pragma once
// Synthetic data for testing the analyses: a spectrum computed from the model of the
// current main mode with optional counting noise, and the d-spacing list of a phase
// for powder indexing with optional errors and deletions. The dialogs that collect the
// choices live in spectra/ui/simulation_dialogs.h; everything here runs without them.
#include <array>
#include <vector>

#include "core/least_squares.h"

// The switches of one simulation run, as the person ticked them.
struct TSimulationSwitches {
  bool WithErrors = false;           // "  Simulate with errors"
  bool UseEffective = false;         // "  Use the effective spectrum"
  bool SinglePhaseWithBackground = false;
  bool SinglePhaseNoBackground = false;
  bool Only2Thetas = false;
  bool Anisotropic = false;
  bool DoubleSigned = false;         // "  Simulate doublesigned spectrum"
  bool Sinuses = false;              // "  Simulate sinuses" (peak analysis)
  bool DisturbAfter = false;         // "Disturb initial parameters by 5% after simulation"
  int SinglePhase = 1;
  int Target = 1;                    // spectrum 1..4 that receives the data
};

// The d-spacing list's bounds and options.
struct TDSpacingSimulation {
  double DMinimum = 1.0;
  double DMaximum = 5.0;
  double Error = 0.001;        // relative: a d may move by up to Error * d
  double DeletePercent = 10;
  int MaxCount = 30;
  bool Disturb = false;
  bool Delete = false;
};

// The convolution of the anisotropic spectrum: the weight function over the
// 21 x 21 grid of cells and its steps and widths.
enum TConvolutionKind { cvGaussian = 1, cvLorentzian, cvConstant, cvLinear, cvPeriodic, cvRandom };
struct TAnisoConvolution {
  int Kind = cvGaussian;
  double StepA = 0.01;       // " Step in A" (angstroem per grid step)
  double StepGamma = 0.1;    // " Step in Gamma" (degrees per grid step)
  double LinkLeft = 3.0;     // widths along A, below and above the cell
  double LinkRight = 3.0;
  double AngleLeft = 3.0;    // widths along Gamma, below and above
  double AngleRight = 3.0;
};

// ---- Globals of the simulation module ----
extern TSimulationSwitches SimulationSwitches;
extern TDSpacingSimulation DSpacingSimulation;
extern TAnisoConvolution AnisoConvolution;

// Both back to their start values.
void ResetSimulationState();

// One channel of the simulated spectrum: sigma := sqrt(|y| + 1), count := y + sigma g,
// cut to >= 0 unless doubleSigned. g is the normal deviate (0 without noise).
void SimulatedChannel(double y, double g, bool doubleSigned, double& count, double& error);

// y := sum over the marked peaks k of amplitude_k sin(channel 2 pi / period_k), the
// amplitude and the period from the engine's records of the peak sum (6 + k and
// 6 + n + k); a period of 0 adds nothing.
void SimulateSinusSum(double& y, int channel);

// Fills the analysis interval of Spectra[SimulationSwitches.Target] from the model of
// the current main mode (0 and 2 the Rietveld and powder-match function, 3 the peak sum
// or the sinuses) and sets its DoubleSigned flag from the switches. X of those channels:
// d of a time-of-flight spectrum (in every mode), an even axis from X[1] in steps of the
// channel width for other spectra in the peak analysis, else as it was. False, with the
// spectrum unchanged, when there is no engine, no such spectrum, or the mode has no
// spectrum model. STOP of the computation under way (between blocks of channels)
// also gives false with the spectrum and the random generator as they were.
bool FillSimulatedSpectrum();

// Every record 1..n that is not fixed (Lower <> Upper) moves by s max(|Value| / 20,
// 0.05), s = +1 or -1 at random, and is clamped back to a bound it crosses.
void DisturbParameterRecords(PARREC* records, int n);

// The peak data of a simulated peak-analysis spectrum: one entry per peak
// (position in channels, amplitude as in the fit records, i.e. area / W0, peak
// model 1..6), the width at the start and end of the analysis interval per
// model [1..6], the six background parameters and the two m2 parameters.
struct TSimulatedPeak {
  double Position = 0.0;
  double Amplitude = 0.0;
  int Model = 1;
};
struct TSimulatedPeakData {
  std::vector<TSimulatedPeak> Peaks;
  std::array<double, 7> WidthBegin{}, WidthEnd{};
  std::array<double, 7> Background{};
  std::array<double, 3> M2{};
};
// Marks the peaks (MarkedPos, PointModels) and builds the peak-fit records of
// the current spectrum's analysis interval with these values, into ParamArray
// and the engine. False, with the message of the record building, when the
// width of model 1 at the start is 0 or no peak lies inside the interval.
bool SetSimulatedPeakRecords(const TSimulatedPeakData& data);

// Weight of grid cell (i, j), i along A and j along Gamma (-10..10 each).
double AnisoWeight(const TAnisoConvolution& c, int i, int j);

// The anisotropic spectrum of phase SimulationSwitches.SinglePhase: for the
// 21 x 21 cells with A + i StepA and Gamma + j StepGamma, the Rietveld profile
// over the analysis interval of spectrum 1 summed with AnisoWeight; spectrum 1
// receives the sum ("Aniso_sp"), spectrum 3 the profile of the initial cell
// ("True_sp"); the engine's records and the phase's cell are restored.
// sumAniso and sumTrue are the sums of the two over the interval. False, with
// nothing changed, without an engine, a phase or spectra 1 and 3, or after STOP
// of the computation under way (between two cells).
bool MakeAnisotropicSpectrum(double& sumAniso, double& sumTrue);

// FindMinMax of the target, then " Spectrum has been simulated." with "      Max= ".
void ReportSimulatedSpectrum();

// The reflections of every phase within [DMinimum, DMaximum], from the index bounds
// HMin..LMax and the phases' cells, disturbed and thinned as asked, into DSpacings
// (decreasing d); the phases keep the reflection lists made for it. The messages of a
// failure give false and leave everything as it was: DSpacings, the phases'
// reflection lists, the index bounds and the random generator.
bool MakeSimulatedDSpacings();
