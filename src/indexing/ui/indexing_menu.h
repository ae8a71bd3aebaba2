#pragma once
// The powder-indexing menu of the main window ("&Pelix") and its dialogs: the
// entry, display and editing of the observed lines, the preparation of the phases
// and of the cell search, and the search driver.

// The menu loop.
void RunPowderIndexing();
// "Form the d-distribution": the lines from a file, the marked points, the
// screen or a phase's reflections. DialogResult 0 after Cancel or a failure.
void FormDSpacingDistribution();
// " Prepare the Powder Indexing": the phases, bounds and start cells.
void PrepareIndexing();
// " Make the Powder Indexing": the search and the run's header.
void MakeIndexing();
// The list window "Dspacings".
void ShowDSpacings();
void EditDSpacings();
void ChangeDSpacings();
void TransformDErrors();
void DeleteCloseDSpacings();
void TwoThetasToD();
// The fitted cells as labels on the dialog form.
void DrawIndexingFit(int Trial, int NTrials);

// The captions of the menu items, [0..12].
extern const char* const IndexingMenuItems[13];
