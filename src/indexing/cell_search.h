#pragma once
// The cell search of powder indexing: a multi-start least-squares fit of the cells
// of up to four phases to the observed lines (DSpacings). Every pass renews the
// indexing (which line belongs to which reflection of which phase), so the
// assignment follows the cells as they move. Also the routines the indexing mode
// calls on the cells: d of a reflection by crystal system, recalculation and
// assignment of all reflections, per-phase deviations, the resolvable calculated
// lines of a phase and the edge reduction of a cell.
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "core/crystal_records.h"
#include "core/least_squares.h"
#include "indexing/line_start_cells.h"

// Records of a search: 6 cell records for each of at most 4 phases, then 3
// kinematic records (wavelength or flight path, Bragg angle, zero shift or delay).
inline constexpr int MaxIndexPhases = 4;
inline constexpr int MaxIndexPar = 27;

class TAULSM : public TParameter {
 public:
  // The engine's records, matrix and points; 1000 trials and no best yet.
  TAULSM(int NPar, int NMat, int NPoints);

  // The whole multi-start search with the current records and controls; leaves
  // the best values in the records with their errors.
  void Search();

  // The objective for point N, the N-th observed line.
  void Model(double& Y, double& W, double& F, int N, int phase) override;
  // Adds the volume-minimisation terms after each pass.
  void AfterIteration(int N) override;

  // ---- Fields added to the engine ----
  double BestFunctional = 1e19;
  // During a pass the running sum of |observed - calculated|, after it their mean.
  double MeanDeviation = 0;
  double BestMeanDeviation = 1e19;
  double MaxDeviation = 0;
  double BestMaxDeviation = 1e19;
  // The scale of the weights of a pass: the median over the lines of
  // |observed - calculated| in units of each line's error, renewed with the
  // assignment at the start of each pass; 0 (no line down-weighted) until then.
  double ReferenceDeviation = 0;
  int NTrials = 1000;
  // 0: random trials; n > 0: trials on the grid of TrialGrid, each cell n times.
  int TriesPerBin = 0;
  // The tries of the trials 1..NTrials the last search made: up to NTrials
  // times the tries per bin, fewer when it ended early. The tries from the
  // lines' cells go with trial 1, the final trial with the last.
  long long TriesMade = 0;
  // How well the lines speak for the best trial's cells (see LinesFigure).
  double BestLinesFigure() const { return bestFigure_; }

 private:
  enum class PassEnd { Limits, Try, Search, Abandoned };

  void InitTrialGrid();
  void NewStartValues(int trial);
  void RefreshLinks();
  void PrepareTry();
  void SetVolumeFloors();
  bool FitCellsIntoVolumes(bool drawVolume);
  PassEnd RunPasses(int iterationLimit);
  bool RunSearchPass(bool finalPass);
  bool WithinVolumes() const;
  void ComputeErrors();
  bool MeasureCells(double& mean, double& largest);
  void PreferSubCells();
  int CellPhases() const;
  void MakeLineStarts();
  void MakeFixedShapeStarts();
  void TakeLineStart(int i);

  // A lone triclinic, monoclinic or orthorhombic phase: cells built from the
  // lines (and the best of them with an edge doubled); a lone phase of fixed
  // shape (cubic): the sizes its lines give. The starts of the tries after
  // the entered cell's before the drawn ones.
  LineStartCells lineStarts_;

  std::array<double, MaxIndexPar + 1> startValues_{};
  // Per phase, the smallest volume a cell explaining its share of the lines can have.
  std::array<double, MaxIndexPhases + 1> volumeFloor_{};
  // Mixed-radix place values of the grid; 64 bits, as the product of the bins of
  // many records overflows an Integer.
  std::array<long long, MaxIndexPar + 2> place_{};
  int passCount_ = 0;  // points with a weight in the current pass
  // Set while a pass sums its points: the cells do not move meanwhile.
  bool cellsHeld_ = false;
  // The figures of the last pass whose step was taken, and whether the try has one.
  double acceptedMean_ = 0, acceptedMax_ = 0, acceptedFunctional_ = 0;
  bool haveAcceptedPass_ = false;
  // The lines of the current pass (and of the accepted one) within three
  // times their error.
  int linesWithin_ = 0, acceptedWithin_ = 0;
  // The evidence of the lines for the best trial's cells (LinesFigure);
  // whether there is a best (none before the first).
  double bestFigure_ = 0;
  bool haveBestFigure_ = false;
  // The smallest mean deviation of the tries that ended, and the lines within
  // their errors of that try: a try that cannot come near it is given up.
  double bestMean_ = 1e19;
  int bestMeanWithin_ = -1;
  // How well the lines are explained by the cells of the records, as each
  // line's chance of standing where it does: on a reflection within its
  // error (times `widen`), against a line drawn at random from the cells' d
  // distribution, or a line no reflection explains. Higher is better;
  // `distinct` := the distinct calculated d in the observed range.
  double LinesFigure(int& distinct, double widen = 1.0);
  // The best few distinct trials by the figure with widened errors (a try
  // stops before its cell has quite converged, which the lines' own errors
  // would punish), and the best few by the figure with the lines' own errors
  // (a widened figure favours cells that meet many lines loosely): at the
  // end each is fitted on as the final trial fits and they are weighed with
  // the lines' own errors.
  static constexpr int kCandidates = 6;
  struct Candidate {
    std::array<double, MaxIndexPar + 1> values{};
    std::array<double, MaxDSpacings + 1> dCalc{};  // of each line; 0: not known
    double figure = 0, functional = 0, mean = 0, largest = 0;
    bool fitted = false;  // by the final trial already
  };
  struct Candidates {
    std::array<Candidate, kCandidates> list{};
    int count = 0;
  };
  std::array<Candidates, 2> candidates_{};  // by the widened figure, by the own
  // The ended try as a candidate with its widened and its own figure;
  // `fitted` when the try was the final trial's.
  void OfferCandidate(double widened, double own, bool fitted);
  // Into one list; false when the try does not get in.
  bool OfferTo(Candidates& c, double figure, bool fitted);
  // Whether the lines' calculated d of the candidate are those of the last pass.
  bool SameCells(const Candidate& k);
  // Each candidate fitted on and measured; the best of them becomes the best
  // trial, reduced to its smallest cell.
  void ChooseAmongCandidates();
  void TakeBest(double figure);
  // A line's error: its own, or the assumed one while searching (`phase` 1)
  // when it has none; in the unit the lines are fitted in (angstrom, or that
  // of their positions: the error in d times the position's change with d),
  // and in angstrom.
  double LineError(const DSPREC& line, int phase);
  double LineErrorInD(const DSPREC& line, int phase) const;
  // Against bad reflections: the deviations of the current pass.
  std::array<double, MaxDSpacings> passDev_{};
  int robustCount_ = 0;
  void RobustDeviation();
  // The median over the lines of |observed - calculated| in units of each
  // line's error, with the current assignment.
  std::array<double, MaxDSpacings> residuals_{};
  double MedianResidual(int phase);
  // The position of d in PosUnits, and f := its derivative by d; with
  // `derivatives` the kinematic records' derivatives are stored.
  double PositionOf(double d, double& f, bool derivatives);
};

// Created by the indexing mode on first use, freed at exit.
extern std::unique_ptr<TAULSM> IndexFitObj;
// Creates IndexFitObj when it does not exist: 27 records and a matrix of 27, with
// the engine defaults, required accuracy 0.1, all records initialised, no record
// in use and one try per bin. NPoints is the current number of lines.
void CreateIndexFitObj();
// Frees IndexFitObj (nothing happens when it does not exist).
void FreeIndexFitObj();

// ---- Globals of the search ----
extern std::array<double, MaxIndexPar + 1> BestValues;  // [1..27]
extern double ExpError;               // assumed error of an observed position ("exp.error")
extern bool BadReflectionMeasures;    // " Measures against bad reflections"
extern bool UseVolumeRestriction;     // " Use volume restriction"
extern bool DisplayCurrentFitting;    // " Display current fitting"
extern int VolumeMinKind;             // 0 " as A^2+B^2+C^2 ", 1 " as ABC "
extern std::array<double, MaxPhases + 1> VolumeScale;    // [1..6]
extern std::array<int, MaxPhases + 1> HklIdxMin, HklIdxMax;  // reflection of smallest, largest d
extern bool CellUnchanged;            // ReduceCellAxes changed nothing
extern std::array<double, MaxPhases + 1> PhaseDevSum, PhaseDevMax;  // [1..6]
extern std::array<int, MaxPhases + 1> PhaseLineCount;                // [1..6]
// -1 indexing only, 0 full indexing, 1 cell from known hkls.
extern int IndexingMode;
// d range of each phase's reflections after the last recalculation, [1..6]. (The
// scalar DMin and DMax are the d range of hkl forming.)
extern std::array<double, MaxPhases + 1> PhaseDMin, PhaseDMax;
// The scratch reflection of CalcHklDSpacing.
extern HKLREC WorkHkl;

// ---- Routines on the cells ----
// d of WorkHkl with the phase's current cell (IndexFitObj's records, or the
// phase's own cell when the object has none); result in WorkHkl.D.
void CalcHklDSpacing(int phase);
// d of every reflection of every phase; PhaseDMin/PhaseDMax, HklIdxMin/HklIdxMax;
// every reflection's assigned flag cleared.
void RecalcHklDSpacings();
// Assigns observed line `first` (0: every line) to the nearest reflection not yet
// taken, of any phase.
void AssignPeaksToHkls(int first);
void RecalcAndAssignPeaks();
// The start cells built from the lines in use, within the bounds of the cell
// records `cell`[0..5] (a, b, c, cos alpha, cos beta, cos gamma) and phase 1's
// Volume_max.
void StartCellsFromTheLines(const PARREC* cell, LineStartCells& out);

// PhaseDevSum (means), PhaseDevMax and PhaseLineCount of the assigned lines.
void CalcPhaseDeviations();
// The phase's calculated d within the observed range, sorted, close ones merged,
// into NumBuf[1..count].
void CollectPhaseDValues(int& count, int phase);
// One reduction pass of the cell edges; Volume := the volume of the result.
void ReduceCellAxes(double& A, double& B, double& C, double& CosAlpha, double& CosBeta,
                    double& CosGamma, double& Volume, int System);

// ---- Progress window ----
// The three lines of the progress window; the window code shows them on the
// dialog form and processes window messages, so that its STOP button can set
// IndexFitObj->Stop.
struct SearchProgress {
  std::string Line1, Line2, Line3;
};
using SearchProgressHandler = std::function<void(const SearchProgress&)>;
// Installs the handler and returns the previous one; without one nothing is shown.
SearchProgressHandler SetSearchProgressHandler(SearchProgressHandler handler);
// Tries made of the planned, counted as the bins' total counts them (every
// trial's tries per bin); the total over the rounds adds the tries made to
// TotalTries.
void ShowProgress(long long Tries, long long OfTries);
// The texts of the progress window for the current state.
SearchProgress SearchProgressLines(long long Tries, long long OfTries);

// Puts the module's globals back to their initial values and frees IndexFitObj.
void ResetCellSearchState();
