#pragma once
// The model function of the Rietveld refinement (MainMode 0) and the powder match
// (MainMode 2), given to the least-squares engine FitObj, and its companions.
//
// For one channel of the current spectrum the calculated count is the background plus,
// for every phase and every reflection near the channel, a peak of the phase's peak
// model divided by its width (unit area in channels, so that a reflection's integrated
// intensity does not depend on the resolution) scaled by the phase scale, multiplicity,
// d^4 (time of flight) or the inverse Lorentz factor 1 / (sin theta sin 2 theta)
// (angular), the squared structure factor (or the free squared amplitude of the powder
// match), extinction and anisotropy. The peak of an angular spectrum is placed by the
// wavelength in record 1 ("Lambda"). Derivatives go into FitObj->Params;
// the final pass (phase code 3) accumulates the R-factor sums; phase code 4 draws
// (Spectra[ModelSpectrum] at the fractional channel ModelChannel) and leaves the sums.
#include <array>
#include <string>

#include "core/analysis_state.h"
#include "core/spectrum.h"

// The sums of the R-factors by spectrum [1..4], valid after a final pass.
extern std::array<double, MaxSpectra + 1> SumAbsDiff;
extern std::array<double, MaxSpectra + 1> SumAbsNetObs;
extern std::array<double, MaxSpectra + 1> SumWeightedDiff2;
extern std::array<double, MaxSpectra + 1> SumSigma;
extern std::array<double, MaxSpectra + 1> SumAbsObs;
extern std::array<double, MaxSpectra + 1> SumWeightedObs2;

// Window code shows the progress of a fit through this hook (text1, text2 of
// FitIterationCallback); without it the texts are only kept in the two globals below.
using TIterationDisplay = void (*)(const std::string& text1, const std::string& text2);
extern TIterationDisplay IterationDisplay;
extern std::string IterationText1;
extern std::string IterationText2;

// Phase code 4 computes the value alone and leaves every derivative as it was.
void RietveldProfileFunction(double& YObs, double& Weight, double& YCalc, int N, int Phase);

// The model keeps per reflection what depends on the reflection alone (place, width,
// anisotropy, the gradient of its squared structure factor), rebuilt when what they
// come from changes. A command that changes the reflections or a spectrum's 2theta
// scale behind the model's back calls this.
void InvalidateRietveldTables();
// Test aid: every reflection visited at every channel and the structure-factor
// derivatives worked out afresh for each channel, as the plain algorithm does.
extern bool RietveldStraightforward;

// invD2Phase := 1/d^2 of reflection j of phase p from the phase's MetricTerms (also into
// CurrentInvD2, both at least 1e-7); invD2Params := the same from FitObj's records
// o+2..o+7 (A, B, C, kl, hl, hk terms as the records are named).
void CalcInvD2WithCellDerivatives(int o, int p, int j, double& invD2Phase, double& invD2Params);

// Extinction factor E of reflection j of phase p and its derivative dE by X, for the
// Bragg angle theta (degrees). Needs CurrentInvD2 of the reflection.
void CalcExtinction(int j, int p, double& E, double& dE, double theta, double X);

// Adds to the atom records of phase p (records after o) and to its moment-direction
// records the derivatives of (FCos^2 + FSin^2) FMag^2 of reflection j, times
// intensityFactor. fCos, fSin, fMag: the reflection's factors at the current values;
// CurrentInvD2 that of the reflection.
// workRoot is unused by the derivatives and kept for the callers' signature.
void StructureFactorDerivatives(int p, int j, int o, double fMag, double workRoot, double fSin, double fCos,
                                double intensityFactor);

// The phase's MetricTerms (and for a magnetic phase its MomentDirection) from FitObj.
void CopyMetricToPhase(int p);
// The engine's iteration procedure of the Rietveld and powder-match fits.
void FitIterationCallback(int N);

// FCos, FSin of reflection j of phase p from its powder-match squared amplitude, with
// the phase of the stored factors.
void AmplitudeToStructureFactor(int j, int p, double& fCos, double& fSin);
// Channel of a reflection mark of 1/d = invD in spectrum s (b: the spectrum's record base).
double DToChannelRefined(int s, int b, double invD);

// The counts reflection j of phase p adds over the channels of the current spectrum, as
// the model makes them from the engine's records: scale, spectrum correction at its
// place, multiplicity, d^4 (time of flight) or the Lorentz factor at its place, the
// intensity weight, anisotropy, and the squared structure factor with extinction (or
// the squared amplitude of the powder match). 0 where the model has no such term.
double ReflectionIntegratedIntensity(int p, int j);

// The narrowest width W0 + W1 a (+ W2 a^2) of a phase over the interval of the last
// model pass (a from -1 to 1 for time of flight, tan(theta) over the channels
// otherwise). The model floors a width at 0.001 channels: a phase whose width falls
// that low somewhere has peaks there that no longer count.
double SmallestPhaseWidth(const TSpectrum& s, double w0, double w1, double w2);

// The sums, the hook texts and the cached reflection tables back to their start.
void ResetRietveldModelState();

// The farthest a peak of any phase reaches from its centre, in channels of the current
// spectrum: the peak model's cut-off times the largest width over the interval (of the
// fit's records, or the spectrum's widths before a preparation). A reflection whose
// centre lies that far outside the interval still adds to its channels.
double PeakReachChannels();
