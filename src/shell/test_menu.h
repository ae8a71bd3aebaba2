#pragma once
// The "&Test" menu of the main window: built-in reference data for every mode, the
// estimation study of the random generator, an angle calculator, the debug switches,
// the results file in an editor and a new text file. The data and their loaders are
// in spectra/test_data.h, the study in core/random_estimation.h.

void TestMenu();

// The items that open dialogs of their own.
void TestAutoindexing();
void TestKesta();
void TestRandomEstimation();
void MakeCalculations();
// The results file in an editor: OK writes the edited text over the file (through a
// temporary file) and keeps it open for the following lines; Cancel leaves it alone.
void ViewResultsFile();
// The seven debug switches from a check list; false after Cancel.
bool SetDebugKeys();
// A new text file typed into a memo. 0: saved; 1: the name was not accepted; 2: the
// editor was cancelled, the save declined or the file could not be written.
int MakeTextFile();
