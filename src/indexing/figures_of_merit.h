#pragma once
// How well a cell explains the observed lines: the lines it explains within
// three of their errors, the ones it leaves, and de Wolff's figure of merit M20.
//
// M20 = Q20 / (2 <eps> N20), Q = 1/d^2: Q20 that of the 20th observed line,
// <eps> the mean |Q_obs - Q_calc| of those of the first 20 lines the cell
// indexes (each against its nearest calculated Q), N20 the number of distinct
// calculated Q up to Q20. A cell that only has more reflections meets the
// lines closer by chance, and N20 takes that back. The lines of the first 20
// the cell leaves take no part in <eps> and are counted apart (de Wolff's X20):
// one impurity line would otherwise decide the figure of every cell. With
// fewer than 20 lines it is M_N over all N lines (the report names it so).
//
// The lines are taken in the order of the list (the program keeps them by
// decreasing d); a line with d <= 0 is out of the list. A line without an error
// of its own (Error <= 0) has the assumed one.
//
// The forms on arrays allocate nothing.
#include <vector>

#include "core/crystal_records.h"

// The number of first lines de Wolff's figure is taken over.
inline constexpr int DeWolffLines = 20;

struct LineFigures {
  int Lines = 0;        // lines in the list (d > 0) of the phase asked for
  int Indexed = 0;      // of them, within three errors of a calculated d
  int MLines = 0;       // N of M_N: 20, or all the lines when fewer
  int MReflections = 0;  // distinct calculated Q up to Q_N
  int MUnindexed = 0;   // of the first N lines, those not within three errors
  double M = 0;         // de Wolff's M_N; 0 without lines or reflections
};

// Q = 1/d^2 of the calculated d[0..n) into q, ascending; d <= 0 (a reflection
// without a d) is dropped. Returns the number of values written; q may be d.
int SortedQ(const double* d, int n, double* q);

// The figures of lines[0..count) against the calculated Q q[0..nq) (ascending,
// as SortedQ gives them). phase > 0: only the lines of that phase count.
// `unexplained`, when given, gets one flag per line: set for a line of the
// list that no calculated d explains within three errors.
LineFigures MeasureLines(const DSPREC* lines, int count, double assumedError, const double* q, int nq, int phase = 0,
                         bool* unexplained = nullptr);

// The same for the cells as they stand (the d the last RecalcHklDSpacings left
// in Hkls, with the absences of the reflection lists) against DSpacings, the
// error of a line without one being ExpError. phase p: its lines against its
// reflections; phase 0: every line against the reflections of every phase of
// the search. `unexplained` gets the numbers (1-based) of the lines left.
LineFigures CellLineFigures(int phase, std::vector<int>* unexplained = nullptr);

// Whether a cell with these figures is to be trusted: M_N of at least 10 and
// no more than two of the first 20 lines left (a tenth of them with fewer
// lines). Below that the cell may be a chance match, and the errors the fit
// gives it mean nothing.
bool FiguresTrustworthy(const LineFigures& f);
