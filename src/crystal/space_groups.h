#pragma once
// The built-in space-group table and its lookup, and the small routines of the crystal
// and fit code that share this module: default atom, isotropic-atom flags, the d range
// of the working interval, the reset of spectrum channels and the clean-up of the
// observed d-spacing list.
//
// The table: records back to back, each a 55-character header (number, negative for the
// second setting; class code; operation count k; centric flag; number of extra centring
// translations; five six-digit translation slots), a symbol line (thirteen two-column
// codes, the first the lattice type; Schoenflies symbol in columns 28-34; Hermann-Mauguin
// symbol from column 35) and k operation lines of sixteen three-column integers.
#include <string>
#include <string_view>
#include <vector>

#include "core/cell_geometry.h"
#include "core/crystal_records.h"

struct PARREC;

constexpr int SpaceGroupTableLineCount = 2962;

// Lines 1..SpaceGroupTableLineCount of the table; element 0 is empty.
const std::vector<std::string_view>& SpaceGroupTable();

// The absolute number of the first record whose Hermann-Mauguin symbol equals name
// (compared upper-cased, not trimmed). DialogResult 1 when found; otherwise 0, the
// message "No space group with name " + name, and number unchanged.
void FindSpaceGroup(const std::string& name, int& number);

// Loads the symmetry of the phase's GroupNumber and Setting from the table. DialogResult
// 1 on success or when the phase has no group (0); 0 with the message "No group " + n +
// ", setting " + s when the pair is not in the table, the phase left as it was.
void LoadGroupTransformations(int phase);

// The default atom: occupation 1, a general position, no thermal motion, scattering
// length 1; the record's other fields (name, element data, moment) are kept.
void ResetAtom(ATOM& atom);

// For every phase in use CellCopy := a, b, c, and each atom's Isotropic flag := its T22
// and T33 are both 0: mode 0 from the atom record, mode 1 from the atom's fit records in
// ParamArray, which must also be fixed (lower = upper). Any other mode clears the flag.
// Outside the Rietveld layout, or past the end of the array, an atom has no fit records
// and is judged from its own record.
void FlagZeroFixedAtoms(int mode);

// Channels i..j of Spectra[s] become empty (count 0, error 1, x the channel number)
// and the spectrum counts as loaded.
void ResetSpectrumChannels(int s, int i, int j);

// The observed d-spacing list: sorted by decreasing d, entries with d <= 0, a negative
// error or a negative position reported, the first of two equal neighbours and every
// entry with d <= 0 removed. DError (the default error of a new line) becomes the mean
// error; when the errors sum to 0 it becomes at least 1e-5, with the message
// "D-errors = 0. Assigned " + value, and every entry gets it.
void CalcMarkedDSpacings();

// d at the channels 3 beyond each end of the working interval (kept within the current
// spectrum's channels), in increasing order; 0 and 0 without a current spectrum.
void GetIntervalDRange(double& dLow, double& dHigh);
// The current spectrum holds measured counts (or is the placeholder "DUMMY", whose
// channels the user gave): only then is its interval a d range of the data.
bool IntervalSpectrumRead();

// ---- Cell of a phase and its bounds, from and to the six cell records of a fit ----
// Each is a, b, c (angstrom), alpha, beta, gamma (degrees).
extern TCell CellNow;    // the cell of the current parameter values
extern TCell CellSaved;  // CellNow when the bounds were taken
extern TCell CellLower;
extern TCell CellUpper;
void ResetCellGlobals();

// Direct cell from the six metric values (a*)^2, (b*)^2, (c*)^2, 2b*c*cos(alpha*),
// 2a*c*cos(beta*), 2a*b*cos(gamma*). False, the cell untouched, when a squared length
// is above 1; a squared length of 0 gives a zero cell. nearlyOrthogonal takes the edges
// as 1/a*, 1/b*, 1/c* (the bounds of a phase that is not triclinic).
bool CellFromMetricValues(const std::array<double, 6>& values, bool nearlyOrthogonal, TCell& cell);
// Powder indexing: a, b, c, cos(alpha), cos(beta), cos(gamma).
void CellFromIndexingValues(const std::array<double, 6>& values, TCell& cell);
// CellSaved times factor, the angles then fixed by the phase's crystal system.
void ScaleCellBounds(int phase, double factor, TCell& cell);
// Each lower/upper pair of CellLower/CellUpper in increasing order; gamma 120 for a
// hexagonal phase.
void OrderCellBounds(int phase);
// CellLower/CellUpper into the bounds of the six metric records cell[0..5] (whose
// values are the current ones); the bounds always enclose the values.
void CellBoundsToMetricBounds(PARREC* cell);

// The same on the six cell records of a phase given directly: the Rietveld and powder
// match metric records, or with indexing the records a, b, c, cos alpha, cos beta,
// cos gamma. CellFromRecords fills GridResults[1..6] with the values, CellNow, CellSaved,
// CellLower, CellUpper; a zero cell gives "Wrong unit cell " + phase (message and
// results-file line) and DialogResult 0.
void CellFromRecords(int phase, const PARREC* cell, bool indexing);
// Mode 0 takes the bounds as CellBoundPercent around the current cell; any other mode
// is the edited cell: when CellNow differs from CellSaved (the cell CellFromRecords
// found), the records take its values (in the metric or indexing form); the bounds are
// those of CellLower/CellUpper as they stand, an edge or angle whose bounds are equal
// fixed at its value. The bounds are widened where needed so that each
// record's bounds enclose its value; a right angle is a term of exactly 0.
void CellBoundsToRecords(int phase, int mode, PARREC* cell, bool indexing);

// The same on the phase's cell records in ParamArray: with powder indexing (MainMode 1)
// its six records a, b, c, cos alpha, cos beta, cos gamma; in Rietveld and powder match
// the six metric records that follow its scale record. Peak analysis, a phase not in
// use or records past the end of the array have no cell: CellFromParameters then gives
// "Wrong unit cell " + phase and DialogResult 0, CellBoundsToParameters does nothing.
void CellFromParameters(int phase);
void CellBoundsToParameters(int phase, int mode);
