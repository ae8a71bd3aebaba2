#pragma once
// The report of an indexing run: the fitted cells with their errors, the reduced
// cells, the centring likelihoods, the index table of the observed lines and the
// nearest lines of the other phases. Also the time-of-flight calibration fit on
// lines of known d. The windows that show them are in indexing/ui.
#include <array>
#include <string>
#include <vector>

#include "core/crystal_records.h"
#include "indexing/cell_search.h"
#include "indexing/figures_of_merit.h"

// "  " + N + " of " + M + " lines indexed": the lines within three errors of a
// calculated d.
std::string LinesIndexedText(const LineFigures& f);
// "  M20     = " + de Wolff's figure (M_N with fewer than 20 lines), and how many
// of those lines it leaves out as not indexed.
std::string FigureOfMeritText(const LineFigures& f);
// Under the figures of a cell that may be a chance match.
inline const std::string DoubtfulCellText = "  Doubtful cell: its errors hold only if it is right";
// Heads the lines of the index table that no reflection explains.
inline const std::string NotIndexedHeader = "Not indexed (beyond 3 errors):";
// The question after a round of the search: "Chi^2 =  ", "d-diff(A)=", the
// cells with the lines they index and M20, "Stop fitting?".
std::string StopFittingQuestion(const LineFigures& f);

// The best cells over the rounds of one Make: a round that ends on cells the
// lines speak for less than for an earlier round's (the search's own figure,
// TAULSM::BestLinesFigure) gives the earlier cells back, with their errors,
// so what is shown and stored is never worse than what was already found.
class BestOfRounds {
 public:
  // After a round, with the reflections recalculated and assigned for the
  // cells of IndexFitObj and `figure` the search's figure of them: keeps them
  // unless an earlier round's figure was higher, else puts the kept ones back
  // (and assigns again). The figures of merit of the cells standing.
  LineFigures TakeRound(double figure);

 private:
  bool have_ = false;
  double figure_ = 0;
  std::array<PARREC, MaxIndexPar + 1> params_{};
  std::array<double, MaxIndexPar + 1> bestValues_{};
  double functional_ = 0, mean_ = 0, largest_ = 0;
};

// "  " + Label + Value (10:Decimals) + "  +- " + Error (7:Decimals).
std::string FormatValueError(int Decimals, const std::string& Label, double Value, double Error);
// P[k], k = 1..6 (A, B, C, F, I, R): the fraction of all observed lines whose
// indices obey the centring condition; 0 for types the crystal system excludes.
void CentringProbabilities(int Phase, std::array<double, 7>& P);
// The report pages: one per phase, then one with the kinematic parameters, the
// index table and the nearest lines of the other phases. Stores the volumes.
std::vector<std::vector<std::string>> IndexingReportPages();
// Heads the last page when more phases are entered than the search holds.
inline const std::string TooManyIndexPhasesText = "Only phases 1-4 are indexed; phases above 4 are not listed";
// Appends the report to the results file while the indexing parameters are
// marked not saved, then clears the mark. False when nothing was written.
bool SaveIndexingResults();

// ---- Flight-path refinement ----
// Works in the three-parameter fit workspace of core/common.h: LsqPar[1..3] are
// the flight path (m), the Bragg angle (deg) and the delay (channels).
// d of line N and its three derivatives with the current LsqPar; W the channel width.
void FlightPathModel(int N, double W);
// Angular data: LsqPar[1] the wavelength, LsqPar[3] the zero shift (degrees,
// added to the line's 2theta); d = lambda / (2 sin((2theta + zero) / 2)) of line
// N and its derivatives (none for LsqPar[2]). A theta line counts twice its X.
void WavelengthModel(int N);
// Refines LsqPar from the lines within LsqParLow..LsqParHigh. Time of flight:
// choice 1 fits the flight path and the delay (the Bragg angle held), choice 2
// the angle and the delay (the flight path held). Angular: choice 1 fits the
// wavelength and the zero shift, choice 2 the zero shift alone. False, with
// "Determinant not ok = " and the determinant, when the matrix could not be
// inverted (LsqPar keeps the values reached).
bool RefineFlightPathValues(int Choice, double W, bool Angular = false);

// ---- Reflection listing ----
// h, k, l in the conventional order of the crystal system: tetragonal,
// hexagonal and rhombohedral put the larger of |h|, |k| first; cubic as well,
// then the larger of K and l second.
void OrderHklBySystem(int h, int k, int l, int system, int& H, int& K, int& L);
// The window of one phase: the header, every reflection with DFrom <= d <= DTo
// by decreasing d with the nearest observed line, the count + " reflections"
// and "N of error-resolved ones = ". The records are not reordered.
std::vector<std::string> ReflectionListingLines(int Phase, double DFrom, double DTo);
