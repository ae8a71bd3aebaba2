#pragma once
// Windows of the indexing results: the report pages, its saving, and the
// flight-path refinement dialog.

// Mode 2 shows the report pages one by one (Cancel ends them); mode 3 appends
// the report to the results file while the indexing parameters are not saved.
void ShowIndexingResults(int Mode);
// "Refine Flight Path (or Lambda)": the dialog, the fit and, on the tick, the
// new calibration of the current spectrum.
void RefineFlightPath();
// " Print all reflections": the interval dialog, then one window per phase with
// every calculated reflection against the nearest observed line, also written
// to the results file when " Save all reflections to res-file " is ticked.
void PrintAllReflections();
