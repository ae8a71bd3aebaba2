#pragma once
// The computing side of the parameter-array, fit-control and cell-bound editors:
// what each grid row shows, the checks of an edited row, the store into ParamArray
// and the engine, the fit controls read back, the report lines of the read-only
// windows and the restrictions of a crystal system on a phase's cell records.
// The grids themselves are in crystal/ui/parameter_editor_dialogs.h.
#include <array>
#include <string>
#include <vector>

#include "core/least_squares.h"

// "Rietveld analysis", "PowderIndexing", "PowderMatch", "KESTA".
std::string ParamEditorModeName(int mode);

// A number of the grid with d decimals: 0 is "0"; up to 100000 and at least 10^-d
// in magnitude, fixed with d decimals (the integer when it has no fraction);
// otherwise the exponent form of width 15 with 6 decimals. No blanks.
std::string FormatGridNumber(int d, double x);

// One row of the parameter grid: caption and the decimals of its numbers.
struct ParamGridRow {
  std::string Caption;
  int Decimals = 4;
};
// Rows 1..n of the grid of MainMode (element 0 unused), from ParamArray, the phases
// and the mode switches.
std::vector<ParamGridRow> ParamGridLayout(int n);

// Cells 1..6 of row k (N with its marker, lower, value, upper, a, b; element 0
// unused) for the record r.
std::array<std::string, 7> ParamRowCells(const PARREC& r, int k, int decimals);

// The six edited cells of row k read into out (name and error kept from out as
// given). False with the text of the last fault, e.g. " Wrong n number".
bool CheckParamRow(int k, const std::array<std::string, 7>& cells, PARREC& out, std::string& fault);

// Rows 1..n (cells[k]) checked; each right row is stored into records[k]
// (ParamArray when null), each faulty one reported as "Parameter " + k + its fault
// and left as it was. Returns the report (empty when all rows are right). With shown
// (the texts the grid was filled with), a cell left unchanged keeps the record's
// unrounded number; with editedOnly too, a row left as shown is not read at all.
std::vector<std::string> ReadParamRows(const std::vector<std::array<std::string, 7>>& cells, int n,
                                       const std::vector<std::array<std::string, 7>>* shown = nullptr,
                                       PARREC* records = nullptr, bool editedOnly = false);

// The records 1..n of ParamArray into the engine (count n, at most its capacity),
// then the engine's compression; the propagated records come back into ParamArray.
void StoreParamArrayInFit(TParameter& fit, int n);

// The values of the fit-control grid, in the order of its rows: iterations, step,
// damp, required accuracy, delta, beta, alpha, skip.
std::array<double, 8> FitControlValues(const FITREC& c);
// The edited controls into c. convergenceItem and functionalItem are the 0-based
// items of the two radio groups.
void StoreFitControls(FITREC& c, const std::array<double, 8>& values, int convergenceItem, int functionalItem,
                      bool constantWeights);

// "Check the Parameters and Errors": one line per record 1..NPar of the engine.
std::vector<std::string> ParametersAndErrorsLines(const TParameter& fit);
// "Check the Fit Quality": the quality figures of the engine's last fit.
std::vector<std::string> FitQualityLines(const TParameter& fit);

// Index of the first of the phase's six cell records in ParamArray in MainMode, or 0
// where the mode has none.
int PhaseCellRecordIndex(int phase);
// The restrictions of crystal system s (1 triclinic .. 7 rhombohedral) on the six
// cell records of the phase: records cleared and links set. Nothing without records.
void ApplyCrystalSystemRestrictions(int phase, int s);
// Links the cell records of phases 2..NPhases to those of phase 1.
void LinkUnitCells();

// The 18 texts of a phase's cell grid (row-major: a, b, c, alpha, beta, gamma, each
// lower, value, upper) into CellLower, CellNow, CellUpper. With shown (the texts the
// grid was filled with), a text left as it was keeps the unrounded number the global
// holds, so that OK without an edit changes no record. False with the message
// "Wrong number=" + the text (or "Wrong number=0" for a zero cell value); the cell
// globals are then unchanged.
bool ReadCellBoundTexts(const std::array<std::string, 18>& texts,
                        const std::array<std::string, 18>* shown = nullptr);
