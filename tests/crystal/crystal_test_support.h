#pragma once
// Builds small phases for the reflection and structure-factor tests.
#include "core/analysis_state.h"
#include "core/cell_geometry.h"
#include "core/crystal_records.h"
#include "crystal/phase_metric.h"
#include "crystal/space_groups.h"

// Phase `phase` with the group's symmetry and the cell, its reciprocal cell, metric
// terms and CellCopy; no atoms.
inline LATTICE& MakePhase(int phase, int group, int setting, const TCell& cell) {
  LATTICE& p = Phases[phase];
  p.GroupNumber = group;
  p.Setting = setting;
  LoadGroupTransformations(phase);
  p.CrystalSystem = CrystalSystemOf(group, setting);
  p.A = cell[0];
  p.B = cell[1];
  p.C = cell[2];
  p.Alpha = cell[3];
  p.Beta = cell[4];
  p.Gamma = cell[5];
  p.Volume = CellVolume(cell);
  p.VolumeCopy = p.Volume;
  TCell recip;
  double volume = 0;
  CalcReciprocalCell(cell, recip, volume, 0);
  for (int t = 0; t < 6; ++t) p.ReciprocalCell[t + 1] = recip[static_cast<std::size_t>(t)];
  CalcPhaseReciprocalCell(phase);
  p.CellCopy[1] = cell[0];
  p.CellCopy[2] = cell[1];
  p.CellCopy[3] = cell[2];
  p.AtomCount = 0;
  return p;
}

// Appends an isotropic atom (T11 acts as B) to the phase.
inline ATOM& AddAtom(int phase, double x, double y, double z, double scatLength, double b = 0,
                     double occupation = 1.0) {
  LATTICE& p = Phases[phase];
  ATOM& a = Atoms[++p.AtomCount][phase];
  a = ATOM{};
  a.Occupation = occupation;
  a.X = x;
  a.Y = y;
  a.Z = z;
  a.T11 = b;
  a.ScatLength = scatLength;
  a.Isotropic = true;
  return a;
}
