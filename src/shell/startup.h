#pragma once
// Program start-up and exit: the entry sequence that creates the four forms, the
// results-file dialog that builds the analysis objects, and the exit sequence that
// frees them and writes the settings and defaults files.
#include <ctime>
#include <string>

// The whole run: entry sequence, message loop, halt. Returns the process exit code.
int RunProgram(int argc, char** argv);

// First layout of the main window and the dialog form.
void InitialLayout();

// Asks for the results file and creates the analysis state. On return DialogResult
// is non-zero when the program is to run.
void StartUpDialog();

// The exit sequence of File > Exit, Esc and the close box. Does nothing (the program
// runs on) when the user declines to leave unsaved parameters.
void ExitProgram();

// "m" + day + hour and minute + ".res" in the directory `dir` (which may end in a
// separator), for the time `t`.
std::string DefaultResultsFileName(const std::string& dir, std::time_t t);
