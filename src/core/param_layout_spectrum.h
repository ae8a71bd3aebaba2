#pragma once
// The spectrum side of the parameter layout: what the names and the fitted values
// need of the current spectrum. Kept in its own file so that the layout does not
// include the spectrum's declarations next to the engine's.
#include <array>

// True when the current spectrum is angular (kind 1).
bool CurrentSpectrumIsAngular();

// Refined values of the spectrum block and of phase 1's widths.
struct FittedSpectrumValues {
  double FlightPath = 0;
  double BraggShift = 0;                  // added to the Bragg angle
  double Delay = 0;
  double CorrectionFactor = 0;
  std::array<double, 7> Background{};     // [1..6]
  bool HaveWidths = false;
  double Width0 = 0;                      // already held at 0.01 at least
  double Width1Step = 0;                  // Width1 := Width0 + this
};

// Into the current spectrum; nothing happens when there is none.
void ApplyFittedSpectrumValues(const FittedSpectrumValues& v);
