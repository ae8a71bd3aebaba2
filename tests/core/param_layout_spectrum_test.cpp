// The spectrum side of the parameter-layout tests.
#include <gtest/gtest.h>

#include "core/analysis_state.h"
#include "core/param_layout_fixture.h"
#include "core/param_layout_spectrum.h"
#include "core/spectrum.h"

// Rebuilds the spectra and makes spectrum 1 current again, so a test that moved CurSpectrum out of
// range leaves a valid index behind.
void ResetFixtureSpectra() {
  CreateSpectra("");
  CurSpectrum = 1;
}

void SetCurrentSpectrumKind(int kind) { Spectra[CurSpectrum]->Kind = kind; }
void SetCurrentSpectrumBraggAngle(double angle) { Spectra[CurSpectrum]->BraggAngle = angle; }

// Copies background coefficients 1 to 6 into the same slots, so Background[0] of the snapshot
// stays 0.
FittedSpectrumSnapshot CurrentSpectrumSnapshot() {
  const TSpectrum& s = *Spectra[CurSpectrum];
  FittedSpectrumSnapshot r;
  r.FlightPath = s.FlightPath;
  r.BraggAngle = s.BraggAngle;
  r.Delay = s.Delay;
  r.CorrectionFactor = s.CorrectionFactor;
  for (int i = 1; i <= 6; ++i) r.Background[i] = s.BackgroundCoeffs[i];
  r.Width0 = s.Width0;
  r.Width1 = s.Width1;
  return r;
}

// With CurSpectrum out of range the query answers false and the shift is dropped, so spectrum 1
// keeps the 75.0 of a fresh spectrum; kind 1 counts as angular and kind 2 does not.
TEST(ParamLayoutSpectrum, NoCurrentSpectrumIsNotAnError) {
  ResetFixtureSpectra();
  CurSpectrum = 7;  // out of range
  EXPECT_FALSE(CurrentSpectrumIsAngular());
  FittedSpectrumValues v;
  v.BraggShift = 1.0;
  ApplyFittedSpectrumValues(v);
  CurSpectrum = 1;
  EXPECT_DOUBLE_EQ(Spectra[1]->BraggAngle, 75.0);
  Spectra[1]->Kind = 1;
  EXPECT_TRUE(CurrentSpectrumIsAngular());
  Spectra[1]->Kind = 2;
  EXPECT_FALSE(CurrentSpectrumIsAngular());
}
