#pragma once
// Handlers of the ".dat" set that tests and the fuzzer reach directly.
#include <array>

#include "core/crystal_records.h"

// ICSA: the atom names of all phases as tokens; a number stands for a blank name
// with that scattering length.
void InputAtomNames();
// IIPF: the Rietveld parameter array in the older order of the cell records.
void InputOldParameterFile();
// The cell records of every phase from the older order into the present one; every
// link follows the record it named.
void ReorderOldPhaseRecords(int n);
// A record linked to a later independent record (which the engine refuses) becomes
// the independent one of its group: the later record and the group's other members
// are linked to it with coefficients that give the same values.
void RerootForwardLinks(int n);
// True when the Rietveld parameter array of these atom counts fits; else the message.
bool ParameterRoomFor(const std::array<int, MaxPhases + 1>& atoms, int phases);
