#pragma once
// Reflection lists made otherwise than by the space-group generation: read from an hkl
// file, or formed by crystal system for simulation and indexing (with the removal of
// symmetry equivalents and the sort by d). And the symmetry of groups that the built-in
// table lacks: operations written as coordinate formulae, the non-standard group file
// and the small data base of named groups. The dialogs are in crystal/ui.
#include <array>
#include <istream>
#include <string>
#include <string_view>

#include "core/crystal_records.h"

// The d range of the last forming or reading of an hkl set.
extern double DMin, DMax;

// The stored records of one reading of an hkl file.
inline constexpr int MaxHklFileRecords = 1000;

// ---- Operations as coordinate formulae ----
// Finds the term of one axis ('X', 'Y' or 'Z') in an upper-cased formula without
// blanks: "+X" gives +1, else "-X" -1, else "X" +1, else 0. The term found is cut out.
int ParseAxisTerm(std::string& formula, char axis);

// Operation j (1..48) of the phase from a text such as "-x, y+1/2, -z+1/2": its rotation
// rows and translation, cleared first. A syntax error: "Poor syntax= " + the text
// upper-cased without blanks, DialogResult 0 and false.
bool ParseSymmetryOperation(std::string_view text, int j, LATTICE& phase);
bool ParseSymmetryOperation(std::string_view text, int j, int phase);

// ---- hkl files ----
// Reads the records h, k, l, multiplicity [, weight] of an hkl file into the phase's
// list: those with DMin <= d <= DMax, at most MaxHklFileRecords, in the file's order,
// with their factors when the phase has atoms. A missing weight keeps the previous
// record's (1 before the first). HklCount := the number stored.
void ReadHklFile(std::istream& f, int phase);

// ---- Lists by crystal system ----
// For every phase: the indices HMin..HMax, KMin..KMax, 0..LMax that the centring
// allows, one of each set with the same crystal-system invariants (d and factors are
// left to the caller); or, with indexingMode 1 (the lines already indexed), the indices
// of the observed lines. With UseSpaceGroup the symmetry equivalents are then removed
// and the lists sorted. The mode is passed in: it belongs to the indexing code above.
void GenerateHklSets(int indexingMode);
// Removes, in each phase's list, every later entry that an operation of the phase
// maps an earlier entry onto. Multiplicities stay.
void RemoveEquivalentHkls();
// Each phase's list by decreasing D (the values the records hold), stable.
void SortHklsByD();

// ---- Non-standard groups ----
// A non-standard group file: header (class code, translations, operations, centric
// flag, lattice type, crystal system), one line per centring translation, one per
// operation (a magnetic phase has a second block of operations), and, for a command
// file and a magnetic phase, the spin plane. DialogResult 1 on success; otherwise 0
// after the message, and the phase is as it was.
void ReadNonStandardGroupFile(std::istream& f, int phase, bool fromCommandFile);

// The built-in data base of named non-standard groups: name, number, setting, lattice
// type, class code, centric flag, translations, operations, the translation string,
// then one string per operation, record after record.
inline constexpr int NonStdGroupBaseSize = 24;
extern const std::array<const char*, NonStdGroupBaseSize> NonStdGroupBase;

// Takes the group of that name (upper-cased, blanks removed) from the data base into
// the phase. "No group " + name when there is none; DialogResult 1 on success, else 0
// and the phase as it was.
void TakeNonStandardGroup(const std::string& name, int phase);

// DMin, DMax back to 0.
void ResetHklSetState();
