/*
 * Builds the text of the indexing results: one page per phase with its fit figures, cell, reduced
 * cell and likely centrings, then a last page with the kinematic parameters, the index table, the
 * lines no phase explains and, with several phases, the nearest lines between phases. It also
 * keeps the best of repeated search rounds, refines a flight path or wavelength with its zero
 * shift by damped least squares over the lines, and lists a phase's reflections against the
 * observed lines. All of it reads the shared fit engine IndexFitObj, the 1-based DSpacings, Phases
 * and Hkls, and the Lsq globals. IndexingReportPages recalculates the reflections before it takes
 * any figures. The refinement starts from whatever LsqPar and its bounds already hold.
 */
#include "indexing/indexing_results.h"

#include <algorithm>
#include <cmath>

#include "core/analysis_state.h"
#include "core/cell_geometry.h"
#include "core/common.h"
#include "core/crystal_records.h"
#include "core/exchange.h"
#include "core/math_helpers.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/numerics.h"
#include "core/spectrum.h"
#include "indexing/cell_search.h"
#include "indexing/indexing_mode.h"

namespace {

// The phases the report covers: NPhases held to 1..MaxIndexPhases, so a run with NPhases 0 still
// reports phase 1 and phases past the search's limit are left out.
int ReportPhases() { return std::clamp(NPhases, 1, MaxIndexPhases); }
int Lines() { return std::clamp(DSpacingCount, 0, MaxDSpacings); }

// Cell records hold cosines. The clamp makes rounding just past ±1 give 0 or 180 degrees instead
// of NaN.
double CosToDeg(double c) { return std::acos(std::clamp(c, -1.0, 1.0)) * DegPerRad; }

// The mean deviation of the lines in angstrom, as "Dif(A)" and "d-diff(A)"
// say: the search's own mean is in the unit of the fitted positions, degrees
// or channels when the lines are fitted by their angles or channels.
double MeanDeviationInD() {
  const TAULSM& e = *IndexFitObj;
  // PosUnits 0 means the lines were fitted as d, so the search's mean is already in angstrom.
  if (PosUnits == 0) return e.BestMeanDeviation;
  double sum = 0;
  int n = 0;
  for (int i = 1; i <= Lines(); ++i) {
    const DSPREC& line = DSpacings[static_cast<size_t>(i)];
    // Only lines with a d and a reported phase count. When none counts, the search's own mean is
    // returned.
    if (line.D <= 0 || line.Phase < 1 || line.Phase > ReportPhases()) continue;
    sum += std::fabs(line.D - line.DCalc);
    ++n;
  }
  return n > 0 ? sum / n : e.BestMeanDeviation;
}
// Error of an angle from the error e of its cosine: |d acos(c)/dc| = 1/sin, then degrees. The
// 1e-12 floor keeps c = ±1 finite. E.g. c = 0 and e = 0.001 give 0.0573 degrees.
double AngleError(double c, double e) { return e * DegPerRad / std::sqrt(std::max(1 - c * c, 1e-12)); }

// Reflection conditions of the centred types 1..6, in the order of the letters A, B, C, F, I, R
// that PhasePage prints; any other type gives false. A negative sum's remainder is 0 exactly when
// it divides, so signs need no care.
bool CentringHolds(int type, int h, int k, int l) {
  switch (type) {
    case 1: return (k + l) % 2 == 0;
    case 2: return (h + l) % 2 == 0;
    case 3: return (h + k) % 2 == 0;
    case 4: return (k + l) % 2 == 0 && (h + k) % 2 == 0;
    case 5: return (h + k + l) % 2 == 0;
    case 6: return (-h + k + l) % 3 == 0;
    default: return false;
  }
}

// r[1..3] are the phase's edges and r[4..6] the cosines of alpha, beta and gamma, from its block
// of six records starting at 6(p-1).
void PhasePage(int p, const LineFigures& all, std::vector<std::string>& out) {
  const TAULSM& e = *IndexFitObj;
  const PARREC* r = &e.Params[static_cast<size_t>(6 * (p - 1))];
  LATTICE& ph = Phases[static_cast<size_t>(p)];
  // Mode -1 gets no Chi2/df line.
  if (IndexingMode != -1) out.push_back("  Chi2/df = " + FormatRealTrim(4, e.BestFunctional));
  out.push_back("  Dif(A)  = " + FormatRealTrim(5, MeanDeviationInD()));
  // What tells a right cell from a chance one: the mean deviation alone does not.
  const LineFigures own = ReportPhases() > 1 ? CellLineFigures(p) : all;
  // The overall count of indexed lines appears on the first page only. With several phases, each
  // page's figure of merit uses that phase's own lines.
  if (p == 1) out.push_back(LinesIndexedText(all));
  out.push_back(FigureOfMeritText(own));
  if (!FiguresTrustworthy(own)) out.push_back(DoubtfulCellText);
  out.push_back("  " + VolumeMaxText(p));
  out.emplace_back();
  // The volume is stored in the phase as well as printed.
  ph.Volume = CellVolumeFromCosines(r[4].Value, r[5].Value, r[6].Value, r[1].Value, r[2].Value, r[3].Value);
  out.push_back("    Phase No " + std::to_string(p) + "   Vol= " + FormatReal(8, 2, ph.Volume));
  out.emplace_back();
  const int digits = std::clamp(PelixDigits, 0, 10);
  out.push_back(FormatValueError(digits, "A = ", r[1].Value, r[1].Error));
  out.push_back(FormatValueError(digits, "B = ", r[2].Value, r[2].Error));
  out.push_back(FormatValueError(digits, "C = ", r[3].Value, r[3].Error));
  out.emplace_back();
  const char* const angles[] = {"alpha = ", "beta  = ", "gamma = "};
  for (int i = 4; i <= 6; ++i)
    out.push_back(FormatValueError(2, angles[i - 4], CosToDeg(r[i].Value), AngleError(r[i].Value, r[i].Error)));
  out.emplace_back();
  const int system = ph.CrystalSystem;
  if (system == 1 || system == 2) {
    // Reduced on copies: the fitted records stay as they are.
    double a = r[1].Value, b = r[2].Value, c = r[3].Value, ca = r[4].Value, cb = r[5].Value, cg = r[6].Value, v = 0;
    // Triclinic (1) goes through the reduction twice and monoclinic (2) once. CellUnchanged after
    // each call tells whether that pass altered the cell, and the cell is printed only when some
    // pass did.
    ReduceCellAxes(a, b, c, ca, cb, cg, v, system);
    bool changed = !CellUnchanged;
    if (system == 1) {
      ReduceCellAxes(a, b, c, ca, cb, cg, v, system);
      changed = changed || !CellUnchanged;
    }
    if (changed) {
      out.push_back("The most rectangular unit cell.  Vol= " + FormatReal(6, 1, v));
      out.push_back(FormatReal(8, 4, a) + FormatReal(8, 4, b) + FormatReal(8, 4, c));
      out.push_back(FormatReal(8, 2, CosToDeg(ca)) + FormatReal(8, 2, CosToDeg(cb)) + FormatReal(8, 2, CosToDeg(cg)));
    }
  }
  // A centring other than the phase's own is suggested when more than 90% of the lines obey it. k
  // picks its letter from "PABCFIR", so k = 3 prints C.
  std::array<double, 7> prob{};
  CentringProbabilities(p, prob);
  for (int k = 1; k <= 6; ++k)
    if (prob[static_cast<size_t>(k)] > 0.9 && k != ph.LatticeType)
      out.push_back(std::string("Probability for ") + "PABCFIR"[k] + "= " + FormatReal(6, 2, prob[static_cast<size_t>(k)]));
}

// Builds the table per phase: each line with its system-ordered indices, d, fitted d, difference
// and (dif/Error)^2, which is 0 for a line without error. Then come the phase's deviation figures,
// visible reflections and index ranges, and last the lines of no phase.
void IndexTable(const std::vector<int>& unexplained, std::vector<std::string>& out) {
  // Fills PhaseDevSum, PhaseDevMax and PhaseLineCount, read below.
  CalcPhaseDeviations();
  const int phases = ReportPhases();
  for (int p = 1; p <= phases; ++p) {
    if (phases > 1) out.push_back("        Phase " + std::to_string(p));
    out.push_back("   N    h    k    l           d_exp     d_fit      Dif.   chi2");
    // The start values lie outside any real index, so the first line sets both bounds.
    int lo[3] = {1000, 1000, 1000}, hi[3] = {-1000, -1000, -1000};
    int count = 0;
    for (int i = 1; i <= Lines(); ++i) {
      const DSPREC& d = DSpacings[static_cast<size_t>(i)];
      if (d.Phase != p) continue;
      ++count;
      int hkl[3];
      OrderHklBySystem(d.H, d.K, d.L, Phases[static_cast<size_t>(p)].CrystalSystem, hkl[0], hkl[1], hkl[2]);
      for (int j = 0; j < 3; ++j) {
        lo[j] = std::min(lo[j], hkl[j]);
        hi[j] = std::max(hi[j], hkl[j]);
      }
      const double dif = d.DCalc - d.D;
      const double chi = d.Error != 0 ? (dif / d.Error) * (dif / d.Error) : 0.0;
      out.push_back(FormatReal(4, 0, i) + FormatReal(5, 0, hkl[0]) + FormatReal(5, 0, hkl[1]) + FormatReal(5, 0, hkl[2]) +
                    FormatReal(12, 5, d.D) + FormatReal(10, 5, d.DCalc) + FormatReal(10, 5, dif) + FormatReal(6, 1, chi));
    }
    const size_t ps = static_cast<size_t>(p);
    out.push_back("Average  d - d_calc (A) = " + FormatReal(12, 5, PhaseDevSum[ps]));
    out.push_back("Max      d - d_calc (A) = " + FormatReal(12, 5, PhaseDevMax[ps]));
    out.push_back("Average exp_error   (A) = " + FormatReal(12, 5, ExpError));
    int visible = 0;
    CollectPhaseDValues(visible, p);
    out.push_back("N(d-visible) / N(d_exp) = " + std::to_string(visible) + " / " + std::to_string(count));
    auto range = [&](int j) { return "(" + std::to_string(lo[j]) + "," + std::to_string(hi[j]) + ")"; };
    out.push_back("  Phase " + std::to_string(p) + "  real hkl range:" + "      " + range(0) + ",  " + range(1) + ",  " +
                  range(2));
    // Mean deviation per line, and lines per unit of mean deviation: larger is better.
    const double dev = std::max(PhaseDevSum[ps], 1e-5);
    const int n = std::max(PhaseLineCount[ps], 1);
    out.push_back("   phase chi2/N(d) = " + FormatReal(12, 5, dev / n));
    out.push_back("  Criterion = " + FormatReal(12, 2, PhaseLineCount[ps] / dev));
  }
  if (unexplained.empty()) return;
  out.push_back(NotIndexedHeader);
  // unexplained holds 1-based line numbers from CellLineFigures; each is printed with its d.
  for (int i : unexplained) out.push_back(FormatReal(4, 0, i) + FormatReal(27, 5, DSpacings[static_cast<size_t>(i)].D));
}

// For each line of phase 1, finds the nearest d among lines of another phase. Lines with no phase
// (below 1) are not candidates.
void NearestLines(std::vector<std::string>& out) {
  out.push_back("Closest to ds of phase 1 among others");
  for (int i = 1; i <= Lines(); ++i) {
    const DSPREC& a = DSpacings[static_cast<size_t>(i)];
    if (a.Phase != 1) continue;
    int best = 0;
    double dist = 1e15;
    for (int j = 1; j <= Lines(); ++j) {
      const DSPREC& b = DSpacings[static_cast<size_t>(j)];
      if (j == i || b.Phase < 1 || b.Phase == 1) continue;
      const double g = std::fabs(a.D - b.D);
      if (g < dist) {
        dist = g;
        best = j;
      }
    }
    if (best == 0) continue;  // no line of another phase at all
    const DSPREC& b = DSpacings[static_cast<size_t>(best)];
    out.push_back(FormatReal(9, 5, a.D) + " closest= " + FormatReal(9, 5, b.D) + "  phase " + std::to_string(b.Phase));
  }
}

}  // namespace

namespace {
// The figure is taken over the lines indexed: how many of the first it left out.
std::string UnindexedRemark(const LineFigures& f) {
  // No remark when all of the first MLines lines were indexed.
  if (f.MUnindexed == 0) return "";
  return "  (" + std::to_string(f.MUnindexed) + " of the first " + std::to_string(f.MLines) + " not indexed)";
}
}  // namespace

std::string LinesIndexedText(const LineFigures& f) {
  return "  " + std::to_string(f.Indexed) + " of " + std::to_string(f.Lines) + " lines indexed";
}

std::string FigureOfMeritText(const LineFigures& f) {
  std::string label = "  M" + std::to_string(f.MLines);
  // Pads the label to ten characters so the "=" lines up: "  M20" gets five spaces.
  label.resize(std::max<size_t>(label.size(), 10), ' ');
  return label + "= " + FormatRealTrim(1, f.M) + UnindexedRemark(f);
}

// Builds the question shown while fitting: chi-square, the mean deviation in angstrom, each
// phase's edges, volume and angles, the line figures, and a doubt when FiguresTrustworthy says so.
// The "phN: " prefix is added only with several phases.
std::string StopFittingQuestion(const LineFigures& f) {
  const TAULSM& e = *IndexFitObj;
  std::string q = "Chi^2 =  " + FormatReal(12, 2, e.BestFunctional) + "\n" + "d-diff(A)=" +
                  FormatReal(10, 5, MeanDeviationInD()) + "\n";
  // Short lines: a message box breaks a long one where it likes.
  const int phases = ReportPhases();
  for (int p = 1; p <= phases; ++p) {
    const PARREC* r = &e.Params[static_cast<size_t>(6 * (p - 1))];
    const std::string ph = phases > 1 ? "ph" + std::to_string(p) + ": " : "";
    const double v = CellVolumeFromCosines(r[4].Value, r[5].Value, r[6].Value, r[1].Value, r[2].Value, r[3].Value);
    q += ph + "a, b, c = " + FormatRealTrim(4, r[1].Value) + "  " + FormatRealTrim(4, r[2].Value) + "  " +
         FormatRealTrim(4, r[3].Value) + "    V = " + FormatRealTrim(1, v) + "\n";
    q += ph + "angles  = " + FormatRealTrim(2, CosToDeg(r[4].Value)) + "  " + FormatRealTrim(2, CosToDeg(r[5].Value)) +
         "  " + FormatRealTrim(2, CosToDeg(r[6].Value)) + "\n";
  }
  q += std::to_string(f.Indexed) + " of " + std::to_string(f.Lines) + " lines indexed,  M" +
       std::to_string(f.MLines) + " = " + FormatRealTrim(1, f.M) + UnindexedRemark(f) + "\n";
  if (!FiguresTrustworthy(f)) q += "A doubtful cell\n";
  return q + "Stop fitting?";
}

// Keeps the best of repeated rounds, where the higher figure wins. A round at least as good as the
// kept one is copied from the engine. A worse round has the kept records, BestValues, functional
// and deviations written back into the engine, and its peaks reassigned. So the engine always ends
// on the best round. E.g. with 12.0 kept, a new 9.5 restores and a new 12.0 is taken. Only the
// first n records, the fewer of both sizes, are copied.
LineFigures BestOfRounds::TakeRound(double figure) {
  TAULSM& e = *IndexFitObj;
  const size_t n = std::min(params_.size(), e.Params.size());
  // Equal figures take the new round: a search without trials gives none.
  if (!have_ || !(figure < figure_)) {
    have_ = true;
    figure_ = figure;
    std::copy_n(e.Params.begin(), n, params_.begin());
    bestValues_ = BestValues;
    functional_ = e.BestFunctional;
    mean_ = e.BestMeanDeviation;
    largest_ = e.BestMaxDeviation;
    return CellLineFigures(0);
  }
  std::copy_n(params_.begin(), n, e.Params.begin());
  BestValues = bestValues_;
  e.BestFunctional = functional_;
  e.BestMeanDeviation = mean_;
  e.BestMaxDeviation = largest_;
  RecalcAndAssignPeaks();
  return CellLineFigures(0);
}

// Value in ten columns and error in seven, both with Decimals places.
std::string FormatValueError(int Decimals, const std::string& Label, double Value, double Error) {
  return "  " + Label + FormatReal(10, Decimals, Value) + "  +- " + FormatReal(7, Decimals, Error);
}

// P[t] is the share of all listed lines, whatever their phase, whose indices obey centring t. It
// is filled for each type the system allows. P[0] and disallowed types stay 0, and a phase out of
// range or no lines leaves all zeros.
void CentringProbabilities(int Phase, std::array<double, 7>& P) {
  P.fill(0);
  if (Phase < 1 || Phase > MaxPhases || Lines() == 0) return;
  const int system = Phases[static_cast<size_t>(Phase)].CrystalSystem;
  for (int t = 1; t <= 6; ++t) {
    if (!LatticeTypeAllowed(system, t)) continue;
    int hits = 0;
    for (int i = 1; i <= Lines(); ++i) {
      const DSPREC& d = DSpacings[static_cast<size_t>(i)];
      if (CentringHolds(t, d.H, d.K, d.L)) ++hits;
    }
    P[static_cast<size_t>(t)] = double(hits) / Lines();
  }
}

std::vector<std::vector<std::string>> IndexingReportPages() {
  std::vector<std::vector<std::string>> pages;
  // Empty without a fit engine.
  if (!IndexFitObj) return pages;
  const int phases = ReportPhases();
  // The reflections of the cells as they stand, for the figures of merit.
  RecalcHklDSpacings();
  std::vector<int> unexplained;
  const LineFigures all = CellLineFigures(0, &unexplained);
  for (int p = 1; p <= phases; ++p) {
    pages.emplace_back();
    PhasePage(p, all, pages.back());
  }
  std::vector<std::string> last;
  // The cell search holds four phases: the others were not indexed and are not listed.
  if (NPhases > MaxIndexPhases) {
    last.push_back(TooManyIndexPhasesText);
    last.emplace_back();
  }
  if (FitKinematic == 1) {
    // The kinematic records follow the phases' blocks of six. k[1] prints as flight path or
    // wavelength, and k[3] as delay or zero shift.
    const PARREC* k = &IndexFitObj->Params[static_cast<size_t>(6 * phases)];
    last.push_back("    Cynematic parameters");
    last.push_back(FormatValueError(5, "Flight path (or lambda) = ", k[1].Value, k[1].Error));
    last.push_back(FormatValueError(5, "Delay (or zero shift)   = ", k[3].Value, k[3].Error));
  }
  IndexTable(unexplained, last);
  if (phases > 1) NearestLines(last);
  pages.push_back(std::move(last));
  return pages;
}

bool SaveIndexingResults() {
  // Writes only when results are unsaved and an engine exists. The flag is cleared after writing,
  // so the same results go out once.
  if (!ParamsNotSaved[1] || !IndexFitObj) return false;
  for (const auto& page : IndexingReportPages())
    for (const std::string& line : page) OutputLine(line, 3);
  ParamsNotSaved[1] = false;
  return true;
}

// ---- Flight-path refinement ----

void FlightPathModel(int N, double W) {
  // Time-of-flight model: d = t / (K sin(theta) L), with t = (x + delay) W. Here L = LsqPar[1],
  // theta = LsqPar[2] in degrees and delay = LsqPar[3]. LsqDeriv gets the partials of d by each of
  // the three.
  constexpr double K = 505.556;
  const double x = DSpacings[static_cast<size_t>(std::clamp(N, 0, MaxDSpacings))].X;
  const double theta = LsqPar[2] / DegPerRad;
  const double s = K * std::sin(theta), c = K * std::cos(theta);
  const double k = s * LsqPar[1];
  const double t = (x + LsqPar[3]) * W;
  if (k == 0) {
    // A zero flight path or angle has no d; the line then adds nothing.
    LsqYCalc = 0;
    LsqDeriv.fill(0);
    return;
  }
  LsqYCalc = t / k;
  LsqDeriv[1] = -t * s / (k * k);
  LsqDeriv[2] = -(t / (k * k)) * c * LsqPar[1] / DegPerRad;
  LsqDeriv[3] = W / k;
}

// Bragg's law: d = lambda / (2 sin theta), with lambda = LsqPar[1] and the zero shift LsqPar[3]
// added to 2theta. LsqDeriv[2] stays 0. E.g. lambda 1.5406 at 2theta 30 gives 1.5406 / (2 sin 15)
// = 2.976.
void WavelengthModel(int N) {
  const DSPREC& line = DSpacings[static_cast<size_t>(std::clamp(N, 0, MaxDSpacings))];
  // The position is 2theta (theta for theta data), the zero shift added to it.
  const double twoTheta = (PosUnits == 1 ? 2 * line.X : line.X) + LsqPar[3];
  const double half = twoTheta / 2 / DegPerRad;
  const double s = std::sin(half);
  LsqDeriv.fill(0);
  if (!(s > 1e-6)) {
    // No angle, no d: the line adds nothing.
    LsqYCalc = 0;
    return;
  }
  LsqYCalc = LsqPar[1] / (2 * s);
  LsqDeriv[1] = 1 / (2 * s);
  // The partial by 2theta in degrees is -d cos/sin, halved for theta and divided by DegPerRad.
  LsqDeriv[3] = -LsqYCalc * std::cos(half) / s / (2 * DegPerRad);
}

// Damped Gauss-Newton fit of LsqPar[1..3] to the lines' d, starting from LsqPar and kept within
// LsqParLow..LsqParHigh. W goes to the time-of-flight model. Returns false only when the normal
// matrix cannot be inverted, after its message.
bool RefineFlightPathValues(int Choice, double W, bool Angular) {
  // Held parameters: time of flight holds the Bragg angle (choice 1) or the
  // flight path (choice 2); angular data have no Bragg angle, and choice 2
  // holds the wavelength as well.
  std::array<bool, 4> held{};
  if (Angular) {
    held[2] = true;
    held[1] = Choice == 2;
  } else {
    held[Choice == 2 ? 1 : 2] = true;
  }
  for (size_t j = 1; j <= 3; ++j) {
    // Reversed bounds are swapped. A held parameter's bounds both become its value, so the clamp
    // below cannot move it.
    if (LsqParLow[j] > LsqParHigh[j]) std::swap(LsqParLow[j], LsqParHigh[j]);
    if (held[j]) LsqParLow[j] = LsqParHigh[j] = LsqPar[j];
  }
  LsqStep = 0.15;
  LsqChi2Max = 1e10;
  for (int iter = 1; iter <= 100; ++iter) {
    LsqChi2 = 0;
    Vector3.fill(0);
    for (auto& row : Matrix3) row.fill(0);
    for (int i = 1; i <= Lines(); ++i) {
      const DSPREC& line = DSpacings[static_cast<size_t>(i)];
      const double y = line.D;
      // The weight is 1/Error. A line with zero error gets weight 0 and adds nothing.
      double w = line.Error;
      if (w != 0) w = 1 / w;
      if (Angular)
        WavelengthModel(i);
      else
        FlightPathModel(i, W);
      // Zeroed partials keep held parameters out of the normal equations.
      for (size_t j = 1; j <= 3; ++j)
        if (held[j]) LsqDeriv[j] = 0;
      for (size_t j = 1; j <= 3; ++j) {
        Vector3[j] += (y - LsqYCalc) * w * LsqDeriv[j];
        for (size_t k = 1; k <= 3; ++k) Matrix3[j][k] += w * LsqDeriv[j] * LsqDeriv[k];
      }
      LsqChi2 += (y - LsqYCalc) * (y - LsqYCalc) * w;
    }
    // A held parameter's row and column become those of the identity. The matrix stays invertible,
    // and with a zero right-hand side its step is 0.
    for (size_t f = 1; f <= 3; ++f) {
      if (!held[f]) continue;
      for (size_t j = 1; j <= 3; ++j) Matrix3[f][j] = Matrix3[j][f] = 0;
      Matrix3[f][f] = 1;
    }
    // Raising the diagonal by 10% damps the step. Together with LsqStep 0.15, only 15% of each
    // solved change is applied.
    for (size_t j = 1; j <= 3; ++j) Matrix3[j][j] *= 1.1;
    bool ok = false;
    Invert3x3(ok, 1, LsqDet);
    if (!ok) {
      ShowMsg("Determinant not ok = " + FormatRealTrim(6, LsqDet));
      return false;
    }
    LsqEps = 0;
    for (size_t j = 1; j <= 3; ++j) {
      LsqDelta[j] = 0;
      // Matrix3 is read here as the inverse of the normal matrix.
      for (size_t k = 1; k <= 3; ++k) LsqDelta[j] += Matrix3[j][k] * Vector3[k];
      LsqPar[j] = std::clamp(LsqPar[j] + LsqStep * LsqDelta[j], LsqParLow[j], LsqParHigh[j]);
      LsqEps += LsqDelta[j] * LsqDelta[j];
    }
    LsqEps = std::sqrt(LsqEps);
    // Stops after 100 passes, when the step norm falls below 0.001, or when chi-square exceeds
    // LsqChi2Max (1e10).
    if (LsqChi2 > LsqChi2Max || LsqEps < 0.001) break;
  }
  return true;
}

// ---- Reflection listing ----

void OrderHklBySystem(int h, int k, int l, int system, int& H, int& K, int& L) {
  H = h;
  K = k;
  L = l;
  // Systems 4, 6 and 7 put the larger of |h| and |k| first. System 5 also moves K and l so the
  // larger comes second: (1, 2, 3) becomes (2, 1, 3), then (2, 3, 1).
  if (system == 4 || system == 6 || system == 7) {
    if (std::abs(h) < std::abs(k)) std::swap(H, K);
  } else if (system == 5) {
    if (std::abs(k) > std::abs(h)) std::swap(H, K);
    if (std::abs(K) < l) std::swap(K, L);
  }
}

std::vector<std::string> ReflectionListingLines(int Phase, double DFrom, double DTo) {
  std::vector<std::string> out;
  out.push_back(" h    k   l    [phase]      d      d_exp.   d_out");
  // Only the header is returned for a phase out of range. Reversed d limits are swapped.
  if (Phase < 1 || Phase > MaxPhases) return out;
  if (DFrom > DTo) std::swap(DFrom, DTo);
  const size_t ph = static_cast<size_t>(Phase);
  const int n = std::clamp(Phases[ph].HklCount, 0, MaxHklEntries);
  // By decreasing d without moving the records: the lines keep their indices.
  std::vector<int> order(static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) order[static_cast<size_t>(j)] = j + 1;
  // stable_sort keeps equal d in their stored order.
  std::stable_sort(order.begin(), order.end(), [ph](int x, int y) {
    return Hkls[static_cast<size_t>(x)][ph].D > Hkls[static_cast<size_t>(y)][ph].D;
  });
  const bool several = ReportPhases() > 1;
  int count = 0;
  for (int j : order) {
    const HKLREC& r = Hkls[static_cast<size_t>(j)][ph];
    if (r.D < DFrom || r.D > DTo) continue;
    ++count;
    int h, k, l;
    OrderHklBySystem(r.H, r.K, r.L, Phases[ph].CrystalSystem, h, k, l);
    std::string t = FormatInt(h, 5);
    t += FormatInt(k, 5);
    t += FormatInt(l, 5);
    t += several ? FormatInt(Phase, 5) : std::string(5, ' ');
    t += FormatReal(10, 5, r.D);
    // Finds the nearest observed line with a d; on ties the first one wins.
    int best = 0;
    double dist = 0;
    for (int i = 1; i <= Lines(); ++i) {
      const DSPREC& line = DSpacings[static_cast<size_t>(i)];
      if (line.D <= 0) continue;
      const double g = std::fabs(line.D - r.D);
      if (best == 0 || g < dist) {
        best = i;
        dist = g;
      }
    }
    if (best != 0) {
      const DSPREC& line = DSpacings[static_cast<size_t>(best)];
      // Within 1.4 errors the line is this reflection's ("d_exp."); farther
      // it is only the nearest ("d_out").
      if (!(1.4 * line.Error > dist)) t += std::string(6, ' ');
      t += FormatReal(9, 5, line.D);
    }
    out.push_back(t);
  }
  // Counts only the reflections inside the d range. CollectPhaseDValues gives the error-resolved
  // count.
  out.push_back(std::to_string(count) + " reflections");
  int resolved = 0;
  CollectPhaseDValues(resolved, Phase);
  out.push_back("N of error-resolved ones = " + std::to_string(resolved));
  return out;
}
