#pragma once
// Smoothing and background estimation of a spectrum region: WorkA[1..n] in,
// WorkB[1..n] out (numerics.h). WorkA is left as it was.

// ---- Globals of the smoothing module ----
extern double SmoothFitTerm;       // fit measure of the last SmoothRegularized
extern double SmoothnessTerm;      // smoothness measure of the last SmoothRegularized
extern bool SmoothClip;            // the last SmoothRegularized kept its result below the data
extern double SmoothStrength;      // strength chosen by the last SmoothToTarget
extern double BackgroundStrength;  // signed strength chosen by the last EstimateBackground

// Puts the smoothing figures back to their start values.
void ResetSmoothing();

// Penalised least squares on the signed square roots of the data, reweighted
// over `iterations` passes: a and b weigh the local curvature and the residual
// in the first pass. A strength >= 0 keeps the result at or below the data in
// every pass (a background); a negative one smooths without that clip.
// Nothing is smoothed for n < 5.
void SmoothRegularized(int n, int iterations, double a, double b, double strength);

// Background under WorkA[1..n]: SmoothRegularized over the strengths 0.05,
// 0.025, ... (15 halvings of 0.1), keeping the one whose result is smoothest.
// belowData is the caller's background switch: false smooths without the clip.
void EstimateBackground(int n, int iterations, bool belowData = true);

// Weighted fit to WorkA[1..n] with the penalty strength / n on the second
// differences. The weights follow the counting statistics of the data, or are
// the values the caller left in WorkB[1..n] (givenWeights). Straight lines pass
// unchanged. rough and fit are the figures of MeasureSmoothness.
void SmoothAdaptive(int n, bool givenWeights, double strength, double& rough, double& fit);

// Searches the SmoothAdaptive strength whose fit figure lies in [0.25, 0.875]
// times target with the smoothest result, smooths with it and mixes the result
// with the data (mix 1: smoothed only). failed (and WorkB = WorkA) when the
// maximum lies on an end point or the region is flat.
void SmoothToTarget(int n, bool& failed, double target, double mix);

// fit: mean of (B - A)^2 / max(|A|, 1); rough: sum over the inner points of
// c^2 / (m^2 + 1), c the second difference of B and m its mean absolute slope there.
void MeasureSmoothness(int n, double& fit, double& rough);
