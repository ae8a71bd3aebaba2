/*
 * Connects the parameter layout to the current spectrum: CurrentSpectrum returns
 * Spectra[CurSpectrum], or null when that index is out of range, and both public functions answer
 * false or do nothing without one.
 */
#include "core/param_layout_spectrum.h"

#include "core/analysis_state.h"
#include "core/spectrum.h"

namespace {
TSpectrum* CurrentSpectrum() {
  if (CurSpectrum < 0 || CurSpectrum >= static_cast<int>(Spectra.size())) return nullptr;
  return Spectra[CurSpectrum].get();
}
}  // namespace

bool CurrentSpectrumIsAngular() {
  const TSpectrum* s = CurrentSpectrum();
  return s && s->Kind == 1;
}

void ApplyFittedSpectrumValues(const FittedSpectrumValues& v) {
  TSpectrum* s = CurrentSpectrum();
  if (!s) return;
  s->FlightPath = v.FlightPath;
  // The Bragg value is a shift, so it adds up over repeated applications, while the other fields
  // are replaced.
  s->BraggAngle += v.BraggShift;
  s->Delay = v.Delay;
  s->CorrectionFactor = v.CorrectionFactor;
  for (int i = 1; i <= 6; ++i) s->BackgroundCoeffs[i] = v.Background[i];
  if (v.HaveWidths) {
    s->Width0 = v.Width0;
    s->Width1 = v.Width0 + v.Width1Step;
  }
}
