#pragma once
// The grids that edit the parameter array, the fit controls and the cell bounds, and
// the read-only windows of the fitted values and the fit quality. They work on
// ParamArray and on the engine of the current mode (IndexFitObj in powder indexing,
// else FitObj); the checks are in crystal/parameter_editors.h.

class TParameter;

// The engine of MainMode (IndexFitObj in mode 1, else FitObj); null when none exists.
TParameter* ModeFitObject();

// "Parameter array. Mode= ": the grid of the mode's records, shown again until every
// row is right; then ParamArray and the engine are updated. ErrMsg "No parameters"
// when the engine holds none. DialogResult 0 after Cancel.
void EditParameterArray();
// "Check the Fit Controls": FitControls edited. DialogResult 0 after Cancel, then
// nothing changes.
void EditFitControls();
// The values and errors of the engine's records.
void ShowParametersAndErrors();
// The quality figures of the engine's last fit.
void ShowFitQuality();
// The cell of each phase with its bounds; the crystal-system restrictions and the
// links between the cells of several phases.
void EditUnitCellBounds();
