#pragma once
// Phases and their cells: the check of a space group against the crystal system
// and lattice type, the cell constraints of each crystal system, the storing of
// an entered cell, the moment direction of a magnetic phase, and the ready-made
// aluminium phase. The dialogs that ask for all this are in crystal/ui.
#include <array>
#include <string>

#include "core/cell_geometry.h"
#include "core/crystal_records.h"

// The groups of the built-in table that have a second setting.
extern const std::array<int, 44> SecondSettingGroups;
bool HasSecondSetting(int group);

// Letter of a lattice type 0..6 ("PABCFIR"); '?' outside.
char LatticeLetter(int type);

// The item of a crystal system in the phase dialog's list: " monoclinic  (PABC)  (3-15)".
std::string CrystalSystemItem(int system);

// Checks group, setting, crystal system and lattice type of the phase. Outside the
// trigonal and hexagonal groups the crystal system follows the group silently; there
// a disagreement is asked about. A second setting that the group lacks: the message,
// Setting := 1 and DialogResult := 0. A lattice type that the system or the group's
// symbol does not allow is reported and left as it is.
void CheckSpaceGroupSymmetry(int phase);

// The rows of the cell dialog of a phase: captions and the values shown, from the
// phase's cell with the angles preset by its crystal system.
struct TCellRows {
  int Count = 0;
  std::array<std::string, 7> Captions;  // [1..Count]
  std::array<double, 7> Presets{};      // [1..Count]
};
TCellRows CellDialogRows(const LATTICE& phase);

// The cell that the answers r[1..Count] to those rows give: the edges and angles the
// crystal system ties together, then the angles it fixes.
TCell CellFromAnswers(const LATTICE& phase, const std::array<double, 7>& r);

// Stores an entered cell in the phase: cell, SavedCell, Volume, VolumeCopy and the
// reciprocal cell, and two lines in the results file. The metric terms follow with
// CalcPhaseReciprocalCell, which for a magnetic phase also checks the moment direction:
// the caller runs it once that direction is known. A cell without positive edges,
// with an angle outside 0..180 or of no volume is refused with "Wrong unit cell
// parameters" and DialogResult := 0; the phase is then left as it was.
bool StoreEnteredCell(int phase, const TCell& cell);

// True when the phase's operations make the magnetic orientation factor the same for
// every moment direction (the cubic point groups).
bool OperationsAverageAllDirections(int phase);
// The three moment angles of GridResults[1..3] (degrees) into the phase's
// MomentDirection: the exact inverse of CalcMagneticAngles (phase, 0), with the
// length of the present direction kept. A cubic phase whose operations average every
// direction gets (0, 0, 1); a cubic cell with fewer operations keeps its direction.
void SetMomentDirection(int phase);

// Adds phase NPhases + 1: aluminium, Fm3m, a = 4.0494, two atoms AL, and its
// reflections over the d range of the working interval. Refused with a message when
// all phases are in use. False when nothing was added.
bool AddAluminiumPhase();

constexpr double AluminiumCellEdge = 4.0494;
