#pragma once
// The control menu of the Rietveld fit (MainMode 0) and the powder match (MainMode 2):
// preparation, the fit run with its STOP window and result dialog, the result pages
// and the report to the results file. The report lines themselves are made in
// crystal/rietveld_run.h.

// Set when the last RunRietveldMenu made a fit (the graph's buttons follow it).
extern bool FitMadeInMenu;

void RunRietveldMenu();
void RunRietveldFit();
// Warnings before a fit; DialogResult 0 when the person declines to fit.
void PreFitChecks();
void ShowFittingResults();
// "Make new background / unit cell / atomic parameters" on ParamArray; DialogResult 0
// after Cancel.
void EditSeparateParameters();
// Does nothing: parameters are not read back from the clipboard.
void LoadParametersFromClipboard();
