#pragma once
// The computing side of the powder-indexing mode: the observed-line list
// (DSpacings) and its conversions, the cell records of a search (symmetry links,
// bins, start cells) and the run's header in the results file. The menu and its
// dialogs are in indexing/ui.
#include <array>
#include <string>
#include <vector>

#include "core/crystal_records.h"
#include "core/least_squares.h"

class TSpectrum;

// ---- Globals of the mode ----
// Data source of "Form the d-distribution", 1..5 (1 "file with d's").
extern int DSourceChoice;
// " Refine peak positions (if from graph)".
extern bool RefinePositions;
// The unit of the lines' positions as they were entered (PosUnits of the
// entry): a preparation without "Fit d-spacings" fits them in it again.
extern int LineUnits;
// Lines a phase needs before a search counts it as found, [1..6].
extern std::array<int, MaxPhases + 1> MinPhaseLines;
// Bins of the deterministic trials per phase and cell record, [1..6][1..6].
extern std::array<std::array<int, 7>, MaxPhases + 1> CellBins;
// Tries in each bin of the deterministic trials.
extern int TriesPerBin;
// The Volume_max the lines last gave each phase, [1..6] (0 when none): see
// LinesVolumeMax. A phase whose CellVolumes still holds it searched with the
// bound of its lines; otherwise with the one the user entered.
extern std::array<double, MaxPhases + 1> AutoVolumes;

// Puts the mode's globals back to their initial values.
void ResetIndexingModeState();

// ---- The observed-line list ----
// The list sorted and checked (CalcMarkedDSpacings), then ExpError := the mean
// error of its lines: the "Average exp-error" shown under it is theirs.
void SortAndCheckLines();
// "Take errors" choices of TransformDErrors, 0-based as the radio items.
enum DErrorTransform { MultiplyErrors = 0, IntensitiesToErrors = 1, ConstantErrors = 2, ErrorsAsPartOfD = 3 };
// Applies a transform with constant c to every line's error, then ExpError := the
// mean error. False, with the message and the list unchanged, when there are no
// lines ("Error, no d-spacings"), c is 0 ("Error ,const=0") or every intensity is 0
// ("d-spacing errors=0!").
bool TransformDErrorValues(int choice, double c);
// Default of "N of ds to be deleted": max(1, Round(count / 10)).
int DefaultCloseDeletions();
// Removes the closer line of the n closest adjacent pairs, never leaving fewer
// than 7 lines, then sorts and checks the list. The number removed; `removed`, when
// given, gets each removed d with the d it was closest to, in the order removed.
int DeleteCloseDSpacingValues(double n, std::vector<std::pair<double, double>>* removed = nullptr);
// Every line's d from its position with the current spectrum's calibration; a
// line with an error and a d keeps its error scaled as its d, the others take
// DError. False with "No thetas" (no lines) or "No lambda".
bool TwoThetasToDValues();
// The error, in angstrom, of a line found on spectrum s at channel `pos`: how
// well the peak's top gives its position (a tenth of the peak width the
// spectrum gives there, the channel grid and the counting noise of the top),
// turned into d. DError when the spectrum gives no usable width.
double FoundLineError(const TSpectrum& s, double pos);
// The marked points as lines (peak centroids when RefinePositions), each with
// the error of its position (FoundLineError); false with
// "Error, no marked points (peaks)" when there are none.
bool MarkedPointsToDSpacings();
// The reflections of a phase as lines; false with "No hkls for phase " + phase.
bool PhaseReflectionsToDSpacings(int phase);

// Lines of the list window ("Dspacings").
std::vector<std::string> DSpacingListLines();
// Memo lines of the editor: d, error, x, h, k, l, phase.
std::vector<std::string> DSpacingMemoLines();
// Each line with numbers becomes an entry (at most MaxDSpacings; the rest are
// refused with "Too many d-spacings, kept " + MaxDSpacings); then the list is
// sorted and checked. The number of entries.
int DSpacingsFromMemoLines(const std::vector<std::string>& lines);

// ---- Cell records ----
// Fixed angles and links of the phase's six records of `records` by crystal system.
void ApplyCellSymmetry(PARREC* records, int phase, int system);
// Default bins (once while CellBinsSet is False), then copies the phase's bins
// into TrialGrid.
void SetDefaultBins(int phase, int system);
// After RecalcAndAssignPeaks: every phase has at least MinPhaseLines lines.
void CheckPhaseLineCounts(bool& ok);
// Lines a phase needs before the warning of the preparation (6 triclinic, 4
// monoclinic, 3 orthorhombic, 1 cubic, 2 otherwise).
int MinLinesForParameters(int system);
// Trials of a search for one phase of the crystal system.
int TrialsForSystem(int system);
// Automatic index bound of a phase: Round(d_1 / d_last + 0.5) + 2 (3 when only
// indexing).
int AutoIndexBound(int phase, int indexingMode);
// The volume of a cell of phase p's crystal system and lattice type that has
// as many distinct reflections with d above the last line's as there are
// lines: a lattice of volume V has (4 pi / 3) V / d^3 points within 1/d, and
// each distinct d stands for as many of them as the system's Laue group has
// operations (2 triclinic, 4 monoclinic, ..., 48 cubic), twice or four times
// as many in a centred lattice. 0 without lines.
double LineCountVolume(int p);
// The automatic Volume_max of phase p: 3 d_1^3 held between two (three from
// the orthorhombic system up) and five times LineCountVolume, rounded up to a
// whole A^3. (3 d_1^3 alone fell below the cell when the first line was not
// its longest d, and lay tens of times above it for a cell with one long
// edge.) The cell of the lines is seldom more than the line count's volume
// (some lines unobserved, merged or absent by the space group); the glide
// planes of the higher systems leave out whole halves of zones (PbSO4, Pnma,
// 24 lines from 33 degrees: 2.05 times); five times leaves room for lists of
// the strongest lines only.
double LinesVolumeMax(int p);
// The longest edge of the best cells the lines give a lone phase of the
// triclinic, monoclinic or orthorhombic system (0 for any other): the first
// line need not be the first order of the longest edge (left out by the space
// group, or not seen), and the automatic bounds of the edges and the indices
// make room for it.
double LinesLongestEdge(int p);
// Whether phase p searches with the Volume_max its lines gave (AutoVolumes),
// not one entered by the user.
bool VolumeMaxFromLines(int p);
// The report's line on phase p's volume bound: "Volume_max =  1234 A^3 from
// 25 lines down to d =   2.7490 A" or "Volume_max =   500 A^3 as entered".
std::string VolumeMaxText(int p);
// With AutoVolume the Volume_max LinesVolumeMax of phase p (kept in
// AutoVolumes), with AutoHklBounds its automatic index bounds (wider when
// LinesLongestEdge is beyond the first line); then the lower bounds its
// crystal system raises to 0.
void AutoPhaseBounds(int p);
// Raises the lower index bounds of the phase to 0 where its crystal system asks.
void ClampIndexBounds(int phase);
// Start cell of phase p: edges d_1 + 0.25 within 2 .. 2 (d_1 + 0.25), or up
// to 1.1 LinesLongestEdge when that is more, with the system's angles.
void InitialCellRecords(PARREC* records, int phase, int system);
// The per-phase scale of the volume term of the search.
void SetVolumeScales();
// The cells of the phases from the engine's records, with volumes, reciprocal
// cells and errors; clears the crystal-data-missing and fit-pending flags.
void StoreIndexedCells();
// The end of the preparation, after the phase dialogs: the engine's counts and
// records (from ParamArray), the reflections of every phase, the check that
// they outnumber the lines, the line minimums of the phases, no best yet and
// the fit controls of the indexing mode. False after its message; `info` gets
// the lines of the information window.
bool FinishIndexingPreparation(std::vector<std::string>& info);
// The run's header lines for the results file.
std::vector<std::string> IndexingHeaderLines();
// Caption of an indexing mode -1, 0, 1.
std::string IndexingModeCaption(int mode);
// The three texts of the fit graph's phase labels, one per phase.
std::vector<std::string> IndexingFitLabels();

// The tick diagram of the fit graph: the observed lines and each phase's
// calculated reflections between the last and the first observed d, as pixel
// columns 0..Width (smallest d on the left).
struct IndexingFitPicture {
  double DFirst = 0, DLast = 0;           // first (largest) and last observed d
  std::vector<int> Observed;              // one column per observed line
  std::vector<std::vector<int>> Calculated;  // per phase, one per reflection in range
};
IndexingFitPicture IndexingFitTicks(int Width);
