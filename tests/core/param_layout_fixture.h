#pragma once
// Helpers of the parameter-layout tests. The spectrum side lives in its own file
// because the spectrum's and the engine's declarations are not included together.
#include <array>

// Layout state for a test: mode 0, one phase without atoms or reflections, no
// magnetism, anisotropy, m2 or marked points; a fresh time-of-flight spectrum 1 as
// the current one; an empty parameter array and a fresh engine.
void ResetLayoutFixture();
// Phase p with its atom and reflection counts.
void SetPhase(int p, int atoms, int hkls);

void ResetFixtureSpectra();
void SetCurrentSpectrumKind(int kind);
void SetCurrentSpectrumBraggAngle(double angle);

struct FittedSpectrumSnapshot {
  double FlightPath = 0, BraggAngle = 0, Delay = 0, CorrectionFactor = 0;
  std::array<double, 7> Background{};
  double Width0 = 0, Width1 = 0;
};
FittedSpectrumSnapshot CurrentSpectrumSnapshot();

void SetEngineRecord2(double value);
double EngineRecord2();
