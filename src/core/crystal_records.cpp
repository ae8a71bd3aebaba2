/*
 * Defines the crystal arrays and ResetCrystalRecords, which clears them by assigning default
 * records, element 0 included.
 */
#include "core/crystal_records.h"

std::array<LATTICE, MaxPhases + 1> Phases;
std::array<std::array<ATOM, MaxPhases + 1>, MaxAtoms + 1> Atoms;
std::array<std::array<HKLREC, MaxPhases + 1>, MaxHklEntries + 1> Hkls;
std::array<DSPREC, MaxDSpacings + 1> DSpacings;
int DSpacingCount = 0;
std::array<int, MaxPhases + 1> PhaseMagnetic{};
std::array<bool, MaxPhases + 1> PhaseAnisotropic{};

void ResetCrystalRecords() {
  Phases.fill(LATTICE{});
  // Each row is one atom or reflection and holds one entry per phase.
  for (auto& row : Atoms) row.fill(ATOM{});
  for (auto& row : Hkls) row.fill(HKLREC{});
  DSpacings.fill(DSPREC{});
  DSpacingCount = 0;
  PhaseMagnetic.fill(0);
  PhaseAnisotropic.fill(false);
}
