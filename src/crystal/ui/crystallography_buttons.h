#pragma once
#include <string>
#include <vector>

#include "core/least_squares.h"

// The crystallography buttons of the dialog form: the direct lattice, the
// description and look-up of a space group, the list of all groups, and "Browse".
// Each handler runs while the dialog that placed its button is open, and leaves that
// dialog's DialogResult as it found it.

// "Show Direct Lattice": the cells of the phases and the moment angles of the magnetic
// ones, with their errors, from the records rec[1..count] (DirectLatticeLines), in the
// text window, after the lines of notes (a wider window then).
void ShowDirectLattice(const PARREC* records, int count, const std::vector<std::string>& notes = {});
// Button9 "Browse": BrowseRequested := true and Form2 closes.
void BrowseClick();
// Button10: the group and setting of the value grid's first two cells are loaded into
// CurrentPhase and described in the text window.
void ShowSpaceGroupClick();
// Button11: the symbol typed in the grid's first cell is looked up; the cell gets the
// group number.
void FindSpaceGroupClick();
// Button13: every group of the built-in table in the text window's list.
void ListSpaceGroupsClick();

// The handlers of Form2's Button10, Button11 and Button13.
void ConnectSpaceGroupButtons();
