/*
 * Reports and checks the results of a Rietveld or powder-match fit held in FitObj: it snapshots
 * and restores fit records, tests for non-finite or unmoved values, derives R-factors from the
 * model's sums, and writes the text for the info panel and the output. Records are reached through
 * Record, which yields null outside 1..MaxPar or past Params, so ValueOf and ErrorOf read 0 there.
 * ComputeRFactors turns the accumulated sums into ratios in place, so the reports that print R_p,
 * R_b, R_w and R_e expect it to have run once after a final model pass. SaveFitResults chains the
 * per-phase reports and the parameter block, then marks the results saved.
 */
#include "crystal/rietveld_run.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/cell_geometry.h"
#include "core/crystal_records.h"
#include "core/exchange.h"
#include "core/least_squares.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/param_layout.h"
#include "core/spectrum.h"
#include "core/text_lines.h"
#include "crystal/crystallography.h"
#include "crystal/parameter_block.h"
#include "crystal/rietveld_model.h"
#include "crystal/structure_factor.h"

// Indent of the figure lines in WriteFitQuality.
const std::string ReportPrefix = "        ";
// Iteration count printed by AppendFitResultLines and WriteFitQuality.
int TotalIterations = 0;
// Set by SaveFitResults. A later save asks for confirmation while it is true.
bool FitResultsSaved = false;
// Read by the reports. When true, they print FitDivergedText, leave out the chi^2 figures in the
// info panel, and drop the next-step and accuracy lines of the diagnosis.
bool LastFitDiverged = false;
// When true, the reports add NothingRefinedText.
bool LastFitMovedNothing = false;

namespace {

// Null for index 0, for indices above MaxPar or past the end of Params, and when no fit exists.
// Every accessor below relies on this instead of checking bounds itself.
PARREC* Record(int k) {
  if (!FitObj || k < 1 || k > MaxPar || k >= static_cast<int>(FitObj->Params.size())) return nullptr;
  return &FitObj->Params[static_cast<size_t>(k)];
}
double ValueOf(int k) {
  const PARREC* r = Record(k);
  return r ? r->Value : 0.0;
}
double ErrorOf(int k) {
  const PARREC* r = Record(k);
  return r ? r->Error : 0.0;
}
// Out-of-range spectrum numbers fall onto 0 or MaxSpectra, so the R-factor arrays are never
// indexed outside their size.
size_t SpectrumIndex(int s) { return static_cast<size_t>(std::clamp(s, 0, MaxSpectra)); }
int PhaseCount() { return std::clamp(NPhases, 0, MaxPhases); }

bool Finite(double x) { return std::isfinite(x); }

}  // namespace

std::vector<PARREC> SnapshotFitRecords() {
  if (!FitObj) return {};
  const int n = std::clamp(FitObj->NPar, 0, FitObj->ParCapacity());
  // Record 0 is copied too, so the snapshot holds n+1 entries and entry k is record k, as
  // FitMovedNothing and RestoreFitRecords index it.
  return std::vector<PARREC>(FitObj->Params.begin(), FitObj->Params.begin() + n + 1);
}

bool FitHasNonFiniteValues() {
  if (!FitObj) return false;
  // A non-finite chi^2 alone is enough, even when every record is finite.
  if (!Finite(FitObj->Chi2PerDf)) return true;
  const int n = std::clamp(FitObj->NPar, 0, FitObj->ParCapacity());
  for (int k = 1; k <= n; ++k) {
    const PARREC& r = FitObj->Params[static_cast<size_t>(k)];
    if (!Finite(r.Value) || !Finite(r.Error)) return true;
  }
  return false;
}

// Only records that are free and stand for themselves count. N == k means the record follows no
// other, and Lower < Upper means it is not fixed. An empty snapshot makes n negative, so the
// result is true.
bool FitMovedNothing(const std::vector<PARREC>& before) {
  if (!FitObj) return true;
  const int n = std::min(std::clamp(FitObj->NPar, 0, FitObj->ParCapacity()), static_cast<int>(before.size()) - 1);
  for (int k = 1; k <= n; ++k) {
    const PARREC& r = FitObj->Params[static_cast<size_t>(k)];
    // An exact comparison: any change at all, however small, counts as a move.
    if (r.N == k && r.Lower < r.Upper && r.Value != before[static_cast<size_t>(k)].Value) return false;
  }
  return true;
}

void RestoreFitRecords(const std::vector<PARREC>& before) {
  if (!FitObj) return;
  // Starts at 1, so record 0 keeps its current content. Never copies more than the snapshot holds
  // or the fit can take.
  const int n = std::min(FitObj->ParCapacity(), static_cast<int>(before.size()) - 1);
  for (int k = 1; k <= n; ++k) FitObj->Params[static_cast<size_t>(k)] = before[static_cast<size_t>(k)];
}

void RefreshRFactors() {
  if (!FitObj || CurSpectrum < 1 || CurSpectrum > MaxSpectra || !Spectra[static_cast<size_t>(CurSpectrum)]) return;
  // The engine may have ended without its final pass (a matrix that cannot be
  // inverted): the sums are then made here, from the values it leaves.
  const int points = IntervalLast - IntervalFirst + 1;
  // Phase code 3 runs the model over every channel of the interval so that it accumulates the
  // R-factor sums. The outputs y, w and f are discarded.
  for (int N = 1; N <= points; ++N) {
    double y = 0, w = 0, f = 0;
    RietveldProfileFunction(y, w, f, N, 3);
  }
  // Must follow the pass, because it overwrites the sums with ratios.
  ComputeRFactors(CurSpectrum);
}

void RefreshPhaseVolumes() {
  for (int p = 1; p <= PhaseCount(); ++p) {
    LATTICE& ph = Phases[static_cast<size_t>(p)];
    const double v = CellVolume({ph.A, ph.B, ph.C, ph.Alpha, ph.Beta, ph.Gamma});
    // A non-finite or non-positive volume, such as one from degenerate angles, leaves the previous
    // volume in place.
    if (std::isfinite(v) && v > 0) ph.Volume = v;
  }
}

// Not idempotent: a second call on the same sums would divide the ratios again. Each denominator
// is floored at 0.01, so empty sums give 0 rather than a division by zero.
void ComputeRFactors(int s) {
  const size_t i = SpectrumIndex(s);
  // R_b needs the numerator of R_p before R_p replaces it.
  SumAbsNetObs[i] = SumAbsDiff[i] / std::max(0.01, SumAbsNetObs[i]);
  // Example: SumAbsDiff 50, SumAbsNetObs 400 and SumAbsObs 1000 give R_b = 50/400 = 0.125 on the
  // line above, then R_p = 50/1000 = 0.05 here.
  SumAbsDiff[i] = SumAbsDiff[i] / std::max(0.01, SumAbsObs[i]);
  // R_w is a square root of the weighted ratio. R_e divides by the same unweighted observed sum as
  // R_p.
  SumWeightedDiff2[i] = std::sqrt(SumWeightedDiff2[i] / std::max(0.01, SumWeightedObs2[i]));
  SumSigma[i] = SumSigma[i] / std::max(0.01, SumAbsObs[i]);
}

void FormatValueWithError(int dec, std::string& text, double err, double value) {
  text = FormatValueAndError(10, 10, dec, value, err);
}

// Counts reflections weighted by how isolated they are. Each peak adds 1/(1 + overlap), where
// overlap sums exp(-(dc/w)^2/2) over the other peaks within 3w channels. An isolated peak counts
// 1, and two peaks at the same channel count 0.5 each, 1 in all.
void CountEfficientPeaks(double& n) {
  n = 0;
  const TSpectrum* s = CurrentSpectrum();
  if (!s) return;
  std::vector<double> c;
  for (int p = 1; p <= PhaseCount(); ++p) {
    const int count = std::clamp(Phases[static_cast<size_t>(p)].HklCount, 0, MaxHklEntries);
    // Channels come from the current spectrum's DToChannel for every reflection of every phase.
    for (int j = 1; j <= count; ++j) c.push_back(s->DToChannel(Hkls[static_cast<size_t>(j)][static_cast<size_t>(p)].D));
  }
  std::sort(c.begin(), c.end());
  // The width is taken from spectrum 1's Width0, not from the current spectrum, and never falls
  // below 1 channel.
  const double w = std::max(1.0, Spectra[1] ? Spectra[1]->Width0 : 1.0);
  for (size_t i = 0; i < c.size(); ++i) {
    double overlap = 0;
    // Sorted channels: the neighbours within 3w are found on both sides.
    for (size_t j = i; j-- > 0 && c[i] - c[j] <= 3 * w;) overlap += std::exp(-std::min(77.0, std::pow((c[i] - c[j]) / w, 2) / 2));
    for (size_t j = i + 1; j < c.size() && c[j] - c[i] <= 3 * w; ++j)
      overlap += std::exp(-std::min(77.0, std::pow((c[i] - c[j]) / w, 2) / 2));
    n += 1 / (1 + overlap);
  }
}

std::vector<std::string> VanishingWidthLines() {
  std::vector<std::string> lines;
  const TSpectrum* s = CurrentSpectrum();
  if (!FitObj || !s || (MainMode != 0 && MainMode != 2)) return lines;
  const TParameter& fit = *FitObj;
  for (int p = 1; p <= PhaseCount(); ++p) {
    const int o = PhaseParamOffset(p);
    // Stops at the first phase whose block, up to its record o+10, lies past the available
    // records. Later phases are not checked.
    if (o + 10 > std::min(fit.NPar, fit.ParCapacity())) break;
    const auto v = [&](int k) { return fit.Params[static_cast<size_t>(o + k)].Value; };
    // Records o+8, o+9 and o+10 are passed as W0, W1 and W2. For Kind 0 (time of flight) W2 is
    // passed as 0.
    if (SmallestPhaseWidth(*s, v(8), v(9), s->Kind == 0 ? 0.0 : v(10)) <= VanishingWidth)
      lines.push_back("++++ Width of phase " + std::to_string(p) + " falls to zero");
  }
  return lines;
}

std::vector<std::string> FitDiagnosisLines() {
  std::vector<std::string> lines;
  if (!FitObj) return lines;
  const TParameter& fit = *FitObj;
  const bool phases = MainMode == 0 || MainMode == 2;
  const int records = std::min(fit.NPar, fit.ParCapacity());
  // The phase whose block holds record k (0: none).
  const auto phaseOf = [&](int k) {
    int of = 0;
    for (int p = 1; phases && p <= PhaseCount(); ++p)
      if (k > PhaseParamOffset(p)) of = p;
    return of;
  };
  // A name every phase has ("Width 1", "Scale Phase") is told apart by its phase.
  const auto name = [&](int k) {
    // Unnamed records, and indices outside the capacity, become "Par k".
    const std::string n = k >= 1 && k <= fit.ParCapacity() ? fit.Params[static_cast<size_t>(k)].Name.str() : "";
    if (n.empty()) return "Par " + std::to_string(k);
    int same = 0;
    for (int j = 1; j <= records; ++j) same += fit.Params[static_cast<size_t>(j)].Name.str() == n;
    const int p = phaseOf(k);
    // Example: with "Width 1" present in two phase blocks, record k of phase 2 reads "Width 1
    // ph2". A unique name is left as it is.
    return same > 1 && p > 0 ? n + " ph" + std::to_string(p) : n;
  };
  if (fit.Diag[1]) {
    lines.push_back(DiagNotConverged);
    if (fit.BrokenOff) lines.push_back(BrokenOffText);
    // The next-step line is shown only for a move beyond SettledMove with a known record, and
    // never after divergence.
    if (fit.NextMove > TParameter::SettledMove && fit.NextMoveRecord > 0 && !LastFitDiverged)
      lines.push_back("   next step moves " + name(fit.NextMoveRecord) + " " + FormatRealTrim(1, fit.NextMove) +
                      " errors");
  }
  for (const std::string& line : VanishingWidthLines()) lines.push_back(line);
  if (fit.Diag[2]) lines.push_back(DiagNotInverted);
  if (fit.Diag[3] || fit.Diag[5]) lines.push_back(DiagQualityNotGood);
  // Far from its minimum (stopped, out of iterations) a fit has not the accuracy asked for.
  if (fit.Diag[4] && !LastFitDiverged) lines.push_back(DiagAccuracyMissed);
  if (fit.OnBoundary == 1) {
    lines.push_back(DiagHitBoundary);
    // Three names a line; a long list (amplitudes of a powder match) ends with a count.
    constexpr size_t perLine = 3, listed = 30;
    const std::vector<int>& on = fit.BoundaryRecords;
    for (size_t i = 0; i < on.size() && i < listed; i += perLine) {
      std::string line = "  ";
      // Example: 35 records on a bound give ten lines of three names (30 names), then "and 5
      // more".
      for (size_t j = i; j < std::min({i + perLine, on.size(), listed}); ++j) line += " " + name(on[j]);
      lines.push_back(line);
    }
    if (on.size() > listed) lines.push_back("   and " + std::to_string(on.size() - listed) + " more");
  }
  return lines;
}

std::string FitEndWarning() {
  if (!FitObj) return std::string();
  std::string line;
  // Only the first matching condition is kept, in this order of priority.
  if (LastFitDiverged) line = FitDivergedText;
  else if (FitObj->Stop) line = "++++ Stopped before the end";
  else if (FitObj->Diag[1]) line = DiagNotConverged;
  else if (const std::vector<std::string> widths = VanishingWidthLines(); !widths.empty()) line = widths.front();
  else if (FitObj->Diag[2]) line = DiagNotInverted;
  else if (FitObj->Diag[3] || FitObj->Diag[5]) line = DiagQualityNotGood;
  else if (FitObj->OnBoundary == 1) line = "++++ Parameter(s) at a bound";
  const std::size_t text = line.find_first_not_of(".+ ");
  // Strips the leading dots, plus signs and spaces of the message texts. For example, "++++
  // Stopped before the end" becomes "Stopped before the end". An empty or all-marker line gives an
  // empty string.
  return text == std::string::npos ? std::string() : line.substr(text);
}

// n is the next InfoText line to fill. It advances only while it lies within 1..MaxInfoLines, so
// lines past the end are dropped and Count stays at the last written line.
void AppendFitResultLines(int& n) {
  if (!FitObj) return;
  const auto add = [&n](const std::string& line) {
    if (n >= 1 && n <= MaxInfoLines) InfoText.Lines[static_cast<size_t>(n++)] = line;
  };
  add(" ");
  add(FitObj->CompressionText);
  if (LastFitDiverged) add(FitDivergedText);
  if (LastFitMovedNothing) add(NothingRefinedText);
  for (const std::string& line : FitDiagnosisLines()) add(line);
  add(" ");
  if (LastFitDiverged) {
    add("  Iterations= " + FormatReal(5, 0, TotalIterations));
  } else {
    // A chi^2 too large for its field still shows its digits, not asterisks.
    std::string chi2 = FormatReal(8, 2, FitObj->Chi2PerDf);
    if (chi2.find('*') != std::string::npos) {
      // Falls back to a short form padded to the same 8 characters when the fixed format overflows
      // into asterisks.
      chi2 = FormatRealShort(7, FitObj->Chi2PerDf);
      PadLeftTo(chi2, 8);
    }
    add("  Ch2/df= " + chi2 + "     Ch+= " + FormatReal(5, 2, FitObj->ChiPlus));
    // Eps is the largest step over its error: far from convergence it runs to
    // millions, near it a few hundredths, which one decimal would show as 0.0.
    std::string eps = FormatRealShort(7, FitObj->EpsAchieved);
    PadLeftTo(eps, 12);
    add("  Eps= " + eps + "       Iterations= " + FormatReal(5, 0, TotalIterations));
  }
  InfoText.Count = n - 1;
}

// mode is passed straight to OutputLine. Only mode 0 adds step and damping. The R-factor arrays
// are printed multiplied by 100, so they must already hold the ratios from ComputeRFactors.
void WriteFitQuality(int mode) {
  if (!FitObj) return;
  const auto out = [mode](const std::string& line) { OutputLine(line, mode); };
  out("    Interval = " + FormatReal(6, 0, IntervalFirst) + " - " + FormatReal(6, 0, IntervalLast));
  std::string line = ReportPrefix + std::to_string(TotalIterations) + " iterations";
  if (mode == 0) {
    // Every number with an E for its exponent, as many digits as it has.
    line += ", step=" + FormatReal(7, 4, FitObj->Control.Step) + ", damp= " + FormatRealShort(7, FitObj->Control.Damp);
  }
  out(line);
  const size_t s = SpectrumIndex(CurSpectrum);
  const double figures[] = {FitObj->Chi2PerDf, FitObj->ChiPlus, SumAbsDiff[s], SumAbsNetObs[s], SumWeightedDiff2[s],
                            SumSigma[s]};
  bool finite = true;
  // One non-finite figure suppresses all six printed figures.
  for (double x : figures) finite = finite && Finite(x);
  if (LastFitDiverged) out(FitDivergedText);
  if (LastFitMovedNothing) out(NothingRefinedText);
  for (const std::string& l : FitDiagnosisLines()) out(l);
  if (!finite) {
    // Figures made from values that are not numbers would print as plausible ones.
    out("    No figures: values not numbers");
  } else {
    out(ReportPrefix + "Chi^2 = " + FormatRealTrim(2, FitObj->Chi2PerDf));
    out(ReportPrefix + "Chi+  = " + FormatRealTrim(2, FitObj->ChiPlus));
    out("");
    out("    R - factors");
    out(ReportPrefix + "R_p = " + FormatReal(8, 2, 100 * SumAbsDiff[s]) + "%");
    out(ReportPrefix + "R_b = " + FormatReal(8, 2, 100 * SumAbsNetObs[s]) + "%");
    out(ReportPrefix + "R_w = " + FormatReal(8, 2, 100 * SumWeightedDiff2[s]) + "%");
    out(ReportPrefix + "R_e = " + FormatReal(8, 2, 100 * SumSigma[s]) + "%");
  }
  out("");
  double peaks = 0;
  CountEfficientPeaks(peaks);
  out("Number of efficient peaks: " + FormatReal(7, 1, peaks));
  int free = 0;
  FitObj->FreeCount(free);
  out("Number of free parameters= " + std::to_string(free));
  if (PhaseCount() > 1) {
    out("");
    out("Interphase ABS Str.Fac.Relations");
    // Fills NumBuf[1..PhaseCount] with each phase's weight relative to the largest.
    RelativePhaseWeights();
    for (int p = 1; p <= PhaseCount(); ++p)
      out("  Phase" + std::to_string(p) + "=" + FormatReal(9, 4, NumBuf[static_cast<size_t>(p)]));
  }
}

void WriteUnitCellReport(int phase, int mode) {
  if (phase < 1 || phase > MaxPhases) return;
  const LATTICE& ph = Phases[static_cast<size_t>(phase)];
  const auto out = [mode](const std::string& line) { OutputLine(line, mode); };
  out("    Unit cell parameters");
  out(" Phase " + std::to_string(phase) + " Vol= " + FormatRealTrim(2, ph.Volume));
  out("");
  const char* labels[6] = {" A     = ", " B     = ", " C     = ", " alpha = ", " beta  = ", " gamma = "};
  const double values[6] = {ph.A, ph.B, ph.C, ph.Alpha, ph.Beta, ph.Gamma};
  for (int i = 0; i < 6; ++i) {
    std::string text;
    // Cell edges get 5 decimals and angles 2. CellErrors runs from 1 to 6 in the same order as
    // values.
    FormatValueWithError(i < 3 ? 5 : 2, text, ph.CellErrors[i + 1], values[i]);
    out(labels[i] + text);
  }
  out("");
}

void WriteAnisotropyReport(int phase, int mode) {
  if (phase < 1 || phase > PhaseCount() || !AnisotropyOn) return;
  const auto out = [mode](const std::string& line) { OutputLine(line, mode); };
  out("   Anisotropic parameters, phase=" + std::to_string(phase));
  const auto line = [&](int k) {
    const PARREC* r = Record(k);
    if (!r) return;
    out(r->Name.str() + " = " + FormatValueAndError(10, 10, 4, r->Value, r->Error));
  };
  // Each phase owns AnisoParamsPerPhase consecutive records after the block offset. Records that
  // do not exist are skipped silently by line.
  const int start = ParamBlockOffset(AnisotropyParamBlock) + AnisoParamsPerPhase * (phase - 1);
  for (int i = 1; i <= AnisoParamsPerPhase; ++i) line(start + i);
  // In M2 mode the two records of the M2 block follow, and they are the same for every phase.
  if (M2Mode) {
    const int m2 = ParamBlockOffset(M2ParamBlock);
    line(m2 + 1);
    line(m2 + 2);
  }
}

void WriteMagneticAngles(int phase, int mode) {
  if (phase < 1 || phase > PhaseCount() || PhaseMagnetic[static_cast<size_t>(phase)] != 1) return;
  const auto out = [mode](const std::string& line) { OutputLine(line, mode); };
  out(" Mag.moment angles,hkl (degr.)");
  // Leaves the three angles of the phase in GridResults[1..3], which are read below.
  CalcMagneticAngles(phase, 1);
  const char letters[] = {'a', 'b', 'c'};
  const int start = ParamBlockOffset(MagneticParamBlock) + 3 * (phase - 1);
  for (int i = 1; i <= 3; ++i) {
    const double angle = GridResults[static_cast<size_t>(i)];
    const PARREC* r = Record(start + i);
    // Without a fit record, the phase's stored MomentDirection is shown with an error of 0.
    const double value = r ? r->Value : Phases[static_cast<size_t>(phase)].MomentDirection[i];
    const double error = r ? r->Error : 0.0;
    out(std::string("Phi_") + letters[i - 1] + " = " + FormatReal(8, 5, value) + " +-" + FormatReal(7, 5, error) + " (" +
        FormatReal(6, 2, angle) + ")");
  }
}

double ReflectionArea(int p, int j) { return ReflectionIntegratedIntensity(p, j); }

std::string ReflectionAreaText(int p) {
  const TSpectrum* s = CurrentSpectrum();
  const int o = PhaseParamOffset(p);
  const PARREC* ext = Record(o + 10);
  std::string text = "   Area = counts over the channels: scale x corr. x mult x ";
  text += s && s->Kind != 0 ? "Lorentz" : "d^4";
  text += MainMode == 2 ? " x amplitude" : " x F^2";
  // Extinction is named only outside the powder match, for Kind 0, and when record o+10 of the
  // phase is not fixed.
  if (MainMode != 2 && s && s->Kind == 0 && ext && ext->Lower != ext->Upper) text += " x extinction";
  if (AnisotropyOn && PhaseAnisotropic[static_cast<size_t>(std::clamp(p, 0, MaxPhases))]) text += " x anisotropy";
  return text;
}

std::string MagneticMomentText(const std::string& label, double value, double error, double occupation) {
  // The error goes in as its absolute value, so a negative stored error still prints a positive
  // moment error.
  return label + FormatReal(8, 4, MomentOfRecord(value, occupation)) + "  +-" +
         FormatReal(7, 4, MomentOfRecord(std::fabs(error), occupation)) + " mu_B";
}

void RelativePhaseWeights() {
  // Starting at 1e-6 keeps the division below finite. When every weight is 0, every phase gets 0.
  double largest = 1.0E-6;
  for (int p = 1; p <= PhaseCount(); ++p) {
    const LATTICE& ph = Phases[static_cast<size_t>(p)];
    // A magnetic phase by its largest magnetic factor, a nuclear one by its largest
    // structure factor times its scale.
    const double w = PhaseMagnetic[static_cast<size_t>(p)] == 1 ? ph.MaxFm : ph.MaxF * ValueOf(PhaseParamOffset(p) + 1);
    NumBuf[static_cast<size_t>(p)] = std::isfinite(w) ? std::fabs(w) : 0.0;
    largest = std::max(largest, NumBuf[static_cast<size_t>(p)]);
  }
  // Example: weights 200 and 50 become 1.0 and 0.25.
  for (int p = 1; p <= PhaseCount(); ++p) NumBuf[static_cast<size_t>(p)] /= largest;
}

void CheckRelativeError(int k) {
  PARREC* r = Record(k);
  if (!r) return;
  // Asks only when the error reaches half the value and both are non-zero. For example, value 0.02
  // with error 0.015 asks, while value 0 never asks.
  if (std::fabs(r->Error) >= 0.5 * std::fabs(r->Value) && std::fabs(r->Value * r->Error) > 0) {
    const std::string q = r->Name.str() + " parameter " + std::to_string(k) + ": error more than 50%!" + "\n" + "fix it?";
    // Answering yes fixes the record by setting both bounds to its current value, which the fit
    // treats as Lower == Upper.
    if (MessageDlg(q, mtConfirmation, mbYes | mbNo) == mrYes) r->Lower = r->Upper = r->Value;
  }
}

void CheckLargeErrors() {
  // Records 4 to 9, the ones SaveFitResults prints under the background line.
  for (int k = 4; k <= 9; ++k) CheckRelativeError(k);
  if (AnisotropyOn)
    for (int p = 1; p <= PhaseCount(); ++p) {
      if (!PhaseAnisotropic[static_cast<size_t>(p)]) continue;
      const int start = ParamBlockOffset(AnisotropyParamBlock) + AnisoParamsPerPhase * (p - 1);
      // Checks the first nine records of each anisotropic phase's block.
      for (int i = 1; i <= 9; ++i) CheckRelativeError(start + i);
    }
  if (M2Mode) {
    const int start = ParamBlockOffset(M2ParamBlock);
    CheckRelativeError(start + 1);
    CheckRelativeError(start + 2);
  }
}

void SaveAtomicDistances(int p) {
  if (p < 1 || p > PhaseCount()) return;
  const LATTICE& ph = Phases[static_cast<size_t>(p)];
  const int n = std::clamp(ph.AtomCount, 0, MaxAtoms);
  if (n < 2) return;
  // The phase heading is printed only when there is more than one phase.
  if (NPhases > 1) OutputLine("Phase =" + FormatInt(p, 2), 1);
  // The direct-cell metric gives the distances in Angstrom; the errors of the
  // diagonal terms come from the refined edges.
  constexpr double rad = 3.141592653589793 / 180;
  // A, B and C are squared edges. F, E and D are the cross terms 2ab cos gamma, 2ac cos beta and
  // 2bc cos alpha, so the quadratic form of the fractional differences gives d^2 in square
  // Angstrom.
  const double A = ph.A * ph.A, B = ph.B * ph.B, C = ph.C * ph.C;
  const double F = 2 * ph.A * ph.B * std::cos(ph.Gamma * rad), E = 2 * ph.A * ph.C * std::cos(ph.Beta * rad),
               D = 2 * ph.B * ph.C * std::cos(ph.Alpha * rad);
  // sA, sB and sC are the errors of the squared edges, 2a sigma_a and so on.
  const double sA = 2 * ph.A * ph.CellErrors[1], sB = 2 * ph.B * ph.CellErrors[2], sC = 2 * ph.C * ph.CellErrors[3];
  const int o = PhaseParamOffset(p);
  const auto name = [p](int a) {
    std::string s = Atoms[static_cast<size_t>(a)][static_cast<size_t>(p)].Name.str();
    return s.size() >= 3 ? s : std::string(3 - s.size(), ' ') + s;
  };
  for (int i = 1; i < n; ++i)
    for (int j = i + 1; j <= n; ++j) {
      // Atom a has the ten records from o+10a+1. Its coordinates x, y and z are at offsets 2, 3
      // and 4, as in the atom listing of SaveFitResults.
      const int ri = o + 10 * i, rj = o + 10 * j;
      const double dx = ValueOf(ri + 2) - ValueOf(rj + 2), dy = ValueOf(ri + 3) - ValueOf(rj + 3),
                   dz = ValueOf(ri + 4) - ValueOf(rj + 4);
      const auto var = [&](int off) { return std::pow(ErrorOf(ri + off), 2) + std::pow(ErrorOf(rj + off), 2); };
      const double vx = var(2), vy = var(3), vz = var(4);
      // fabs keeps the square root real when rounding or odd angles make the form slightly
      // negative.
      const double d = std::sqrt(std::fabs(A * dx * dx + B * dy * dy + C * dz * dz + F * dx * dy + E * dx * dz + D * dy * dz));
      // The error adds, per axis, the edge term dx^2 sA^2 and the coordinate term (2 dx A)^2 times
      // the summed variances of both atoms. Cross terms are not included. The sum is divided by d,
      // which is floored at 1e-5 for coincident atoms.
      const double err = std::sqrt(dx * dx * sA * sA + std::pow(2 * dx * A, 2) * vx + dy * dy * sB * sB +
                                   std::pow(2 * dy * B, 2) * vy + dz * dz * sC * sC + std::pow(2 * dz * C, 2) * vz) /
                         std::max(1.0e-5, d);
      OutputLine("Atoms " + FormatInt(i, 3) + "(" + name(i) + ") -" + FormatInt(j, 3) + "(" + name(j) +
                     ")   Distance= " + FormatReal(8, 5, d) + "  Err= " + FormatReal(8, 5, err),
                 1);
    }
  OutputLine("", 1);
}

std::vector<std::string> RefinedCalibrationLines(bool withZero) {
  std::vector<std::string> out;
  const TSpectrum* s = CurrentSpectrum();
  // Kind 1 reads Lambda and the zero shift. Every other kind reads flight path, dTheta0 and delay.
  const bool angular = s && s->Kind == 1;
  struct Row {
    int record;
    const char* label;
    int decimals;
    const char* unit;
  };
  const Row tof[] = {{1, "   FPath = ", 6, " m"}, {2, "  dTheta0= ", 4, " deg"}, {3, "   Delay = ", 4, " ch"}};
  const Row ang[] = {{1, "  Lambda = ", 6, " A"}, {3, " 0-shift = ", 4, " deg"}};
  for (const Row& row : angular ? std::span<const Row>(ang) : std::span<const Row>(tof)) {
    const PARREC* r = Record(row.record);
    // Record 3 is the zero shift or the delay, and it is shown only when withZero is set.
    // SaveFitResults passes false because it prints record 3 on its D0 line anyway.
    if (!r || (row.record == 3 && !withZero)) continue;
    if (r->N != row.record || r->Lower == r->Upper) continue;  // fixed or following another
    out.push_back(row.label + FormatRealTrim(row.decimals, r->Value) + " +- " + FormatRealTrim(row.decimals, r->Error) +
                  row.unit);
  }
  return out;
}

void SaveFitResults(int kind) {
  // The clamp keeps the index into FitPending and ParamsNotSaved within MainModeCount.
  const int mode = std::clamp(MainMode, 0, MainModeCount - 1);
  if (!FitObj || FitPending[static_cast<size_t>(mode)]) {
    ShowMsg("No fit yet performed");
    return;
  }
  if (kind == 1) {
    // kind 1 writes only the interatomic distances and leaves the saved flags unchanged.
    OutputLine("     Distances between atoms (in Angst)", 1);
    for (int p = 1; p <= PhaseCount(); ++p)
      if (Phases[static_cast<size_t>(p)].AtomCount >= 2) SaveAtomicDistances(p);
    return;
  }
  if (FitResultsSaved &&
      MessageDlg(std::string("Results already saved") + " Still save?", mtConfirmation, mbYes | mbNo) != mrYes)
    return;
  const TSpectrum* s = CurrentSpectrum();
  const auto out = [](const std::string& line) { OutputLine(line, 1); };
  out(std::string(MainMode == 2 ? "Powder match" : "Rietveld analysis") + " of " + (s ? s->FileName : std::string()));
  WriteFitQuality(0);
  out(std::string(" background:") + (BackgroundMode == 1 ? "Real" : "Polynomial"));
  for (int k = 4; k <= 9; ++k) out(FormatReal(14, 5, ValueOf(k)) + " +- " + FormatReal(12, 5, ErrorOf(k)));
  // A refined flight path or wavelength has no line of its own below: it is given here.
  for (const std::string& line : RefinedCalibrationLines(false)) out(line);
  out("D0 parameter= " + FormatReal(12, 5, ValueOf(3)) + " +- " + FormatReal(12, 5, ErrorOf(3)));
  out("Sp.Corr. par= " + FormatReal(12, 5, ValueOf(10)) + " +- " + FormatReal(12, 5, ErrorOf(10)));
  out(" Parameters:  PhaseScale     W0       W1       W2");
  for (int p = 1; p <= PhaseCount(); ++p) {
    const int o = PhaseParamOffset(p);
    // Scale and the three width records of each phase, written as one row of values and one row of
    // errors.
    const int recs[4] = {o + 1, o + 8, o + 9, o + 10};
    std::string values = "Phase" + FormatInt(p, 2) + " ", errors = "     +-  ";
    for (int r : recs) {
      values += FormatReal(12, 6, ValueOf(r));
      errors += FormatReal(12, 6, ErrorOf(r));
    }
    out(values);
    out(errors);
  }
  for (int p = 1; p <= PhaseCount(); ++p) {
    WriteUnitCellReport(p, 1);
    if (MainMode == 0) WriteMagneticAngles(p, 1);
    if (PhaseAnisotropic[static_cast<size_t>(p)]) WriteAnisotropyReport(p, 1);
  }
  for (int p = 1; p <= PhaseCount(); ++p) {
    const LATTICE& ph = Phases[static_cast<size_t>(p)];
    out(ReflectionAreaText(p));
    out("   h   k   l  mul      dk        Area");
    const int count = std::clamp(ph.HklCount, 0, MaxHklEntries);
    for (int j = 1; j <= count; ++j) {
      const HKLREC& r = Hkls[static_cast<size_t>(j)][static_cast<size_t>(p)];
      // The reflection's counts as the model computes them from the current records, not a stored
      // value.
      const double area = ReflectionArea(p, j);
      out(FormatInt(r.H, 4) + FormatInt(r.K, 4) + FormatInt(r.L, 4) + FormatInt(r.Multiplicity, 5) +
          FormatReal(10, 5, r.D) + FormatReal(12, 2, area));
    }
  }
  if (MainMode == 0)
    for (int p = 1; p <= PhaseCount(); ++p) {
      out("Atomic parameters,   phase " + std::to_string(p));
      const int o = PhaseParamOffset(p);
      const char* labels[10] = {"Occupation= ", "X         = ", "Y         = ", "Z         = ", "T11       = ",
                                "T12       = ", "T13       = ", "T22       = ", "T23       = ", "T33       = "};
      for (int a = 1; a <= std::clamp(Phases[static_cast<size_t>(p)].AtomCount, 0, MaxAtoms); ++a) {
        const ATOM& atom = Atoms[static_cast<size_t>(a)][static_cast<size_t>(p)];
        out(std::string("Atom = ") + atom.Name.str());
        for (int t = 0; t < 10; ++t) {
          // Atom a's record for column t. In a magnetic phase, the first record is shown as a
          // moment and the occupation comes from the atom itself.
          const int r = o + 10 * a + 1 + t;
          if (t == 0 && PhaseMagnetic[static_cast<size_t>(p)] == 1) {
            out(labels[t] + FormatReal(10, 5, atom.Occupation));
            out(MagneticMomentText("Mag.moment= ", ValueOf(r), ErrorOf(r), atom.Occupation));
            continue;
          }
          out(labels[t] + FormatValueAndError(10, 10, 5, ValueOf(r), ErrorOf(r)));
        }
      }
    }
  out("CELL link angle, ATOMIC = ");
  out("dlink,dangle,datom= " + FormatReal(10, 5, 0.1) + FormatReal(10, 5, 0.2) + FormatReal(10, 5, 0.3));
  // The parameter array as a command file or a parameter file takes it back: with it
  // the fitted parameters are saved, and leaving the analysis asks nothing about them.
  for (const std::string& line : ParameterBlockLines()) out(line);
  // Only a full save clears the unsaved flag of the mode and sets FitResultsSaved, which the next
  // save asks about.
  ParamsNotSaved[static_cast<size_t>(mode)] = false;
  FitResultsSaved = true;
}

// Clears the iteration count and the three run flags. The parameter records and R-factor sums are
// left unchanged.
void ResetRietveldRunState() {
  TotalIterations = 0;
  FitResultsSaved = false;
  LastFitDiverged = false;
  LastFitMovedNothing = false;
}
