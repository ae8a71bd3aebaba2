#pragma once
// What every profile model function shares: the parts of the point it computed
// last (read by the curve drawing and the graph point files), the spectrum and
// fractional channel of a drawing call, and the background of a channel.
#include <array>

#include "core/analysis_state.h"

// [0] the background, [1] the total, [1 + k] the part of phase k or of marked
// peak k, at the last point computed. Sized for every marked position.
inline constexpr int ModelPartCount = MaxMarkedPos + 2;
extern std::array<double, ModelPartCount> ModelParts;

// A model function called with phase code 4 (drawing, outside a fit) takes its
// data from Spectra[ModelSpectrum] and evaluates the model at the fractional
// channel ModelChannel.
extern int ModelSpectrum;
extern double ModelChannel;

// Background at a channel from the six records base + 4 .. base + 9 of FitObj
// (base 0: the Rietveld spectrum block; base -3: records 1..6 of the peak fit):
// Legendre polynomials of the normalised channel t, or with BackgroundMode 1 the
// constant plus the background peak model PeakModels[0] placed at `channel`.
// Writes the derivatives of the six records and ModelParts[0].
void CalcBackground(int base, double& B, double t, double channel);

// ModelParts, ModelSpectrum and ModelChannel back to their start values.
void ResetProfileSharedState();
