#pragma once
// The argument helpers of the command handlers of both command sets: the numbers a
// command read, the records they name, and the commands both sets share.
#include <algorithm>
#include <cstddef>

#include "core/analysis_state.h"
#include "core/capacities.h"
#include "core/crystal_records.h"
#include "core/number_text.h"
#include "core/spectrum.h"
#include "core/text_lines.h"
#include "shell/command_files.h"

namespace command_args {

// The i-th number read by the command, and the same rounded.
inline double N(int i) { return NumBuf[static_cast<std::size_t>(i)]; }
inline int NI(int i) { return Round(N(i)); }

inline TSpectrum& Spec(int s) { return *Spectra[static_cast<std::size_t>(s)]; }
inline LATTICE& Phase(int p) { return Phases[static_cast<std::size_t>(p)]; }
// The phase count within the phase records.
inline int PhaseCount() { return std::clamp(NPhases, 0, MaxPhases); }

// Spectrum 0 is the effective spectrum: a command naming a working spectrum never names it.
inline bool WorkingSpectrum(int s) { return CheckIndex(s, 1, MaxSpectra, "Wrong spectrum number"); }

// IZW / ZW: spectrum, first and last channel; the errors of those channels become 0,
// which gives them no weight in the fits.
inline void ZeroWeights() {
  ReadNumbers(3);
  const int s = NI(1);
  if (!WorkingSpectrum(s)) return;
  const int a = std::clamp(NI(2), 1, MaxChannels);
  const int b = std::clamp(NI(3), 1, MaxChannels);
  for (int c = a; c <= b; ++c) Spec(s).Errors[static_cast<std::size_t>(c)] = 0;
  CommandHandled = true;
}

}  // namespace command_args
