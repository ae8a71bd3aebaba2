#pragma once
// The dialogs of the fit set-up: the preparation of the parameter array, the fit
// modes, the 2theta axis of angular spectra and the links between phases. The
// Rietveld control menu calls them; the computing steps are in crystal/fit_setup.h.

// A one-column grid of n rows under MsgText, labels from GridLabels, values from
// GridValues; after OK GridResults[1..n] hold the cells.
void EnterGridValues(int n);
// The first 2theta and the step of spectrum s; OK sets its angular scale.
void Specify2ThetaDialog(int s);
// Width law, background mode, anisotropy, m2 and deconvolution switches.
void SetFitModesDialog();
// The pages of the preparation; DialogResult 0 (the earlier array kept) after Cancel
// or an error. editAfter: the person asked to check the prepared parameters.
void PrepareParameterArray(bool& editAfter);
// Links of scale, cell or width records between two phases, until Cancel.
void ImposePhaseLinks();
