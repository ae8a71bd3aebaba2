#pragma once
// The window side of the command files: the open dialog and the small form that
// starts a reading, and the dialogs a command opens on purpose.

// File > "Input Ini-file" (iniSet) and "Input TARQ dat-file". DialogResult 0 when
// the reading was refused or cancelled before the first command, else 1.
void ReadIniFile(bool IniSet);

// The help on command files that the Help button of their dialogs shows.
void SelectIniHelpText();

// Installs the dialogs of the commands (normalisation question, 2theta dialog,
// cell-bounds editor) into the interpreter. Called once at start-up.
void InstallCommandFileDialogs();
