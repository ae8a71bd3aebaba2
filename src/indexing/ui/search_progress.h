#pragma once
// The progress window of the cell search on the dialog form.
#include "indexing/cell_search.h"

// The mode name in captions and in the progress window.
extern const char* const IndexingModeName;  // "Powder Indexing"

// Shows the three lines on the dialog form at (0, 0), green, captioned with the
// mode name, then lets window messages through until the form's timer fires, so
// that a press on STOP ends the search.
void ShowSearchProgressWindow(const SearchProgress& lines);
// Makes the search show its progress with ShowSearchProgressWindow.
void InstallSearchProgressWindow();
