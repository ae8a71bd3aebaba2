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

#include "core/crystal_records.h"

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

// Channels i..j of Spectra[s] become empty (count 0, error 1, x the channel number)
// and the spectrum counts as loaded.
void ResetSpectrumChannels(int s, int i, int j);
