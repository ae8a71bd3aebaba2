#pragma once
// The dialogs that form or read a phase's reflection list, and the three sources of a
// non-standard group: a file, the screen and the built-in data base.

// "Form hkl": the lists of the ticked phases over a d range.
void FormHklSet();

// "Input hkl set from a file": one phase's list from an hkl file.
void InputHklSetFromFile();

// The group of the phase from a non-standard group file: from the phase dialog the
// name is asked first (SpaceGroupFileName is the default and keeps the choice); from a
// command file SpaceGroupFileName is read as it stands. DialogResult 0 on failure.
void ReadNonStandardSpaceGroup(int phase, bool fromCommandFile);

// The group of the phase typed on the screen: counts first, then the translations and
// operations as text lines.
void EnterSpaceGroupFromScreen(int phase);

// The group of the phase by name from the built-in data base.
void FindNonStandardSpaceGroup(int phase);
