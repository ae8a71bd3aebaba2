#pragma once
// The reflection list of a phase: every reflection within a d interval that the lattice
// centring allows and whose structure factor does not vanish, one representative per
// set of symmetry-equivalent reflections, with its multiplicity, d and factors, sorted
// by decreasing d. And the step that takes refined parameters back into the phases and
// atoms and recomputes every reflection.
#include <array>

#include "core/analysis_state.h"
#include "core/cell_geometry.h"
#include "core/crystal_records.h"
#include "core/least_squares.h"

// The largest list generation keeps for a phase (the array holds MaxHklEntries for the
// lists formed by crystal system).
inline constexpr int MaxHkls = 2000;

// The working interval of the current spectrum when its reflections were last formed,
// by spectrum [1..4]; the fit control compares them with the present interval.
extern std::array<int, MaxSpectra + 1> HklFormedFirst;
extern std::array<int, MaxSpectra + 1> HklFormedLast;
// By spectrum: another file was read into it since the lists were formed, so they
// belong to other data; the graph draws no marks of them until they are formed (or
// read) again for it.
extern std::array<bool, MaxSpectra + 1> HklsForOtherData;

// Forms the list of the phase for dMin <= d <= dMax: HklCount and Hkls (H, K, L,
// Multiplicity, D, FCos, FSin, FMag; WorkValue and Assigned of the slots stay), then
// MaxF, MaxFm and the interval record. The loops visit the (h, k, l) whose d may lie
// in the range and no others (|h| up to a / dMin, and in each column of h and k the l
// of the shell). More than e^20 of them ask "Too many tries for hkls. Continue?" first;
// No leaves the list as it was. More than e^30 (hours of work for a list of 2000) give
// "Curtail the interval - too many hkls" at once with the list as it was; a range that
// holds no d (an end that is no number, the ends crossed) gives an empty list at once.
// More than MaxHkls reflections: "Curtail the interval - too many hkls", the list cut at
// MaxHkls, and nothing further. The stored factors are those of the representative's
// own indices. A run that STOP ends (see core/busy.h) says so and leaves the list as it was.
void GenerateHkls(int phase, double dMin, double dMax);

// True when forming the lists of phases 1..phases for dMin..dMax anew would give
// other reflections than they hold (a list that would need asking, or STOP, counts as
// changed). Nothing is stored.
bool HklListsWouldChange(int phases, double dMin, double dMax);

// The cell of six metric values (a*)^2, (b*)^2, (c*)^2, 2b*c*cos(alpha*),
// 2a*c*cos(beta*), 2a*b*cos(gamma*) of a phase of the crystal system. False for a zero
// (or undefined) reciprocal volume; cosinesWrong when a direct-cell cosine comes out
// beyond 1 in magnitude.
bool CellFromMetricRecords(const double v[6], int system, TCell& direct, TCell& recip, bool& cosinesWrong);
// First-order errors of a, b, c, alpha, beta, gamma (errors[1..6]) from the errors of
// the six metric records rec[0..5] (own indices first..first + 5). Only independent
// records carry an error; a step of one also moves the records linked to it.
void MetricErrorsToCellErrors(const PARREC* rec, int first, int system, Array1<double, 6>& errors);

// After a fit (Rietveld or powder match): each phase's cell from its six metric records
// in FitObj (with their errors carried into CellErrors), in Rietveld mode the atoms from
// their records, then d of every reflection and, in Rietveld mode, its factors; the
// anisotropy, m2 and moment-direction values from their records. A phase whose squared
// reciprocal edges give a zero product is skipped after "Wrong unit cell parameters".
// Nothing happens without an engine or in the other modes, whose records hold no cell
// of this form.
void PreparePhasesAndFactors();

// The interval records and CurrentInvD2 back to 0.
void ResetHklState();
