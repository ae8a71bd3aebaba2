#pragma once
// The Info menu windows on the crystal data, the marked points and the command-file
// name. The lines come from crystal/info_reports.h; each window is the list box of
// the dialog form.

// One window per phase; OK goes on to the next phase, Cancel stops.
void ShowPhaseInformation();
// All atoms of all phases in one window.
void ShowAtomicInformation();
// One window of reflections per phase; OK goes on, Cancel stops.
void ShowHklInformation();
// The marked points with their model numbers.
void ShowPointsAndModels();
// The name of the command file, then the file in the text editor.
void AskIniFileName();
