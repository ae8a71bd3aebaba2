#pragma once
// Normalisation of a time-of-flight spectrum by the effective (vanadium)
// spectrum, the absorption correction of the sample, the absorption
// coefficients from the crystal data, and the fitted tail of the effective
// spectrum. Plain computing code: the dialogs live in ui/normalisation_dialogs.
#include <array>
#include <string>

#include "core/exchange.h"

// " Cylinder", " Plane ", "Sphere", by SampleShape (0, 1, 2).
extern const LREC SampleTypeNames;

constexpr double NormalisedErrorCeiling = 46340.0;
constexpr double EffectiveFloor = 1e-6;
constexpr double TofConstant = 505.556;          // microseconds per metre and angstroem, times 2
constexpr double RadPerDegree = 0.01745329;
constexpr double TabulatedWavelength = 1.7982;   // angstroem of the tabulated absorption cross-sections
constexpr double AvogadroE24 = 0.602204;

// Transmission of a sphere, rows by mu R (SphereMuR), columns by the scattering
// angle 0, 30, .., 180 degrees, row after row.
constexpr int SphereRows = 16;
constexpr int SphereColumns = 7;
extern const std::array<double, SphereRows> SphereMuR;
extern const std::array<double, SphereRows * SphereColumns> SphereAbsTable;

// The channels A..B of the current spectrum whose flight times are covered by
// both the current and the effective spectrum, in the current calibration.
void GetEffChannelRange(int& A, int& B);

// Divides spectrum I by the effective spectrum over A..B: Mode 0 by flight
// time (linear interpolation), Mode 1 by scaled channel and NormConst of the
// effective spectrum. Sets Normalized. Without an effective spectrum: "No
// eff.spectrum", DialogResult 0, nothing changed.
void DivideByEffSpectrum(int Mode, int I, int A, int B);

// Divides counts and errors of spectrum I over A..B by the absorption factor;
// sets AbsCorrected and leaves the smallest and largest factor in FmtStr.
void CorrectForAbsorption(int I, int A, int B);

// Transmission of the sample of spectrum I at a channel for the shape
// (0 cylinder, 1 plane, 2 sphere) and mu R = Abs2 lambda + Abs1.
double AbsorptionFactor(int Channel, int I, int Shape, double Abs2, double Abs1);
// The same by mu R and the Bragg angle in degrees.
double TransmissionFactor(double muR, double braggDegrees, int Shape);

// The absorption coefficients from the crystal phases: R the radius (cm), the
// measured density (g/cm3) and the numbers of formulae per phase [1..NPhases].
// Shows the program's message and returns false on bad data.
bool ComputeAbsorptionCoefficients(double radius, double density, const std::array<double, 7>& formulae,
                                   double& abs1, double& abs2);
// "No phase information" or "No atomic information for phase " p; false then.
bool CheckPhasesForAbsorption();

// ---- The tail fit p1 + p2 exp(-x p3) of the effective spectrum ----
// The parameters are LsqPar[1..3], the last chi^2 LsqChi2, the last shift LsqEps.

// First channel from First + 250 on whose effective count is below 0.05 of the
// largest; 0 when none.
int DefaultTailBeginning();
// Fitted channel range and start values for a tail beginning at `beginning`.
void StartTailFit(int beginning, int& b, int& e);
// The model at channel c of the range b..e for the parameters p[1..3].
double TailModel(int c, int b, int e, const std::array<double, 4>& p);
// Up to `iterations` damped steps; false (after the message "not ok  det= ")
// when the normal matrix cannot be inverted.
bool RunTailIterations(int b, int e, int iterations, double step);
// chi^2 per degree of freedom of the last iteration.
double TailChi2PerDegree(int b, int e);
// Spectrum 3: the effective spectrum less p1; spectrum 4: the same with the
// fitted tail from b on. With `replace` spectrum 4 becomes the effective
// spectrum and spectra 1..4 lose their Normalized flag.
void BuildTailSpectra(int b, int e, bool replace);
// The report lines of the tail fit into InfoText.
void TailReport(int b, int e, bool replaced);
