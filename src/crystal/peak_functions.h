#pragma once
// Model functions of the peak analysis, given to the least-squares engine FitObj
// (contract of TModelProc: observed value, weight 1/sigma^2, model value, point N,
// phase code 1/3 in a fit and 4 for drawing; derivatives into FitObj->Params):
//
// - the peak sum: a background plus one peak per marked point, each shaped by
//   its peak model, with a width per model that drifts linearly across the
//   working interval and may be broadened by a resolution function;
// - symmetric pairs: a central peak and pairs of peaks placed symmetrically
//   about it, all shaped by peak model 1, without background;
// - the convoluted exponential: a constant plus an exponential decay starting at
//   a time x0, smoothed at its start by an error function or a Gaussian.
//
// Records of the peak sum (n = MarkedCount): 1..6 background; 6 + k amplitude and
// 6 + n + k position of peak k; 2n + 6 + m the width W0 and 2n + 12 + m the slope
// W1 of peak model m = 1..6; with M2Mode, 2n + 19 and 2n + 20 the m2 records a0, a1.
// Records of symmetric pairs (3n): k amplitude of pair k (k < n) or of the centre
// (k = n); n + k distance of pair k from the centre, 2n the centre itself;
// 2n + k width of pair k, 3n the width of the central peak.
// Records of the convoluted exponential: 1 constant, 2 amplitude, 3 decay time,
// 4 width, 5 start x0.

// Effective width of a peak broadened by the resolution (with DeconvolutionMode):
// ConvolutionType c mixes the sum W + R (c = 1, Lorentz-like) and the quadratic
// sum sqrt(W^2 + R^2) (c = 0, Gauss).
extern double ConvolutionType;
// The abscissa of a data channel is the spectrum's X value instead of the channel.
extern bool UseXAbscissa;
// Start of the convoluted exponential: 0 error function ("Resolution fit"),
// 1 Gaussian convolution ("Fit t_0 mode").
extern int ConvExpFitMode;

void PeakSumModelFunction(double& YObs, double& Weight, double& YCalc, int N, int Phase);
void SymmetricPairsModelFunction(double& YObs, double& Weight, double& YCalc, int N, int Phase);
// Point N is channel IntervalFirst + N - 1 of the spectrum, at time N - 1.
void ConvolutedExpoModelFunction(double& YObs, double& Weight, double& YCalc, int N, int Phase);

// ConvolutionType, UseXAbscissa and ConvExpFitMode back to their start values.
void ResetPeakFunctionsState();
