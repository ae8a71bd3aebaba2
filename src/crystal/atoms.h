#pragma once
// The atoms of the phases, apart from their dialogs: the atom list as typed, the
// magnetic ions and their form factors, the transfer of atoms to the next phase,
// the random positions of a simulation and the checks and report lines of the
// atom entry.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/crystal_records.h"

// One magnetic ion: symbol in two characters (a one-letter symbol followed by a
// blank), charge digit, then A, a, B, b, C, c, D of its <j0> form factor
// A exp(-a s^2) + B exp(-b s^2) + C exp(-c s^2) + D.
struct MagneticIonRecord {
  char Key[4];
  std::array<double, 7> Coefficients;
};

constexpr int MagneticIonCount = 81;
extern const std::array<MagneticIonRecord, MagneticIonCount> MagneticIons;

// The ion record of a three-character key, or null.
const MagneticIonRecord* FindMagneticIon(std::string_view key);

// The charge of an ion as typed: the number of "+" among its first 10 characters,
// or, when there is none, its first digit (0 when none).
int IonCharge(std::string_view ion);
// The table key of an ion as typed: the element symbol (upper case, blanks
// removed; a one-letter symbol gets a blank after it) and the charge digit. Empty
// when the charge is above 5.
std::string MagneticIonKey(std::string_view ion);
// The ion name with every charge digit written as that many "+" ("MN3" -> "MN+++").
std::string IonDisplayText(std::string_view ionName);

// One name of the atom list: upper case without blanks; "=" anywhere ticks the
// atom as magnetic.
struct AtomListEntry {
  std::string Name;
  bool Magnetic = false;
};
// The names of the list's lines in order; empty lines are skipped.
std::vector<AtomListEntry> ParseAtomList(const std::vector<std::string>& lines);
// The list of a phase as the dialog shows it: one name per line, empty names left out.
std::vector<std::string> AtomListLines(int phase);
// Atoms 1..n of the phase get the entries' names and magnetic ticks and the
// phase's AtomCount := n; element data are not touched. False, nothing changed,
// when there are more entries than MaxAtoms.
bool StoreAtomList(int phase, const std::vector<AtomListEntry>& entries);

// Atoms[srcAtom][srcPhase] into Atoms[dstAtom][dstPhase], every field except
// ParamErrors and Isotropic, which the target keeps.
void CopyAtomRecord(int srcAtom, int dstAtom, int srcPhase, int dstPhase);

// Counts of the last expansion's target phase before it became a P1 phase: its
// OperationCount, CentringCount + 1, AtomCount and Centric + 1. The parameter links
// of the expanded atoms read them.
extern int ExpandOperationCount;
extern int ExpandCentringPasses;
extern int ExpandAtomCount;
extern int ExpandInversionPasses;
void ResetAtomExpansion();

// The symmetry images of phase k's atoms as atom records: mode 0 all atoms into
// phase k + 1, mode 1 the atoms with MagneticTick into phase k + 1, mode 2 all
// atoms appended to phase k (the atoms there stand for the identity). The target
// becomes a P1 phase that keeps its lattice type, symbols and stored operations.
// Images are not brought back into the cell. False, nothing changed, with the
// message "Error, more than 200 atoms", when the images would not fit.
bool ExpandAtomsBySymmetry(int k, int mode);

// The transfer choices of the list dialog, in the order they are carried out.
struct AtomTransfer {
  bool CopyAll = false;
  bool FullSet = false;
  bool CopyMagnetic = false;
  bool FullMagneticSet = false;
};
// Carries out the ticked transfers from phase k to k + 1 with their messages.
// False (the rest not done) when a magnetic transfer meets a next phase that is
// not magnetic: "Error, phase " + (k + 1) + " not magnetic".
bool TransferAtoms(int k, const AtomTransfer& transfer);

// Uniform random X, Y, Z for atoms 1..AtomCount of the phase.
void SimulateAtomPositions(int phase);

// True when two atoms of the phase, both fully occupied, stand at the same X, Y, Z.
bool HasCoincidingAtoms(int phase);

// The results-file line of a phase: AtomCount (width 4) + " atom[s] set up, phase= " + k.
std::string AtomSetupLine(int phase);
