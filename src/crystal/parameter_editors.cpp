/*
 * Turns parameter records into the text of the parameter grid and dialogs, and reads edited texts
 * back. ParamGridLayout gives each row of ParamArray its caption and decimal count, following the
 * record layout of MainMode. ParamRowCells formats a record for display with that count.
 * ReadParamRows checks each edited row with CheckParamRow before writing it into the records, and
 * restores the unrounded stored number for any cell left as it was shown. StoreParamArrayInFit,
 * the fit-control helpers, the report lines and the cell helpers share ParamArray and the phase
 * tables with the parameter block module.
 */
#include "crystal/parameter_editors.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/analysis_state.h"
#include "core/exchange.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/param_layout.h"
#include "core/record_links.h"
#include "crystal/fit_setup.h"
#include "crystal/space_groups.h"

namespace {

// FormatGridNumber uses this to strip the padding that the fixed-width formatters put around a
// number.
std::string WithoutBlanks(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

// Dialog fields are read leniently; a bad one must not leave DialogResult cleared,
// since the grid goes on being shown.
bool ReadNumber(std::string_view text, double& x) {
  const int saved = DialogResult;
  const bool ok = StrToRealLoose(text, x);
  DialogResult = saved;
  return ok;
}

// Row 0 is unused, so the range is clipped to 1..rows.size()-1. With 11 rows, SetRows(rows, 8, 12,
// 4) sets rows 8 to 10 and ignores the rest, so a layout longer than the grid is safe.
void SetRows(std::vector<ParamGridRow>& rows, int first, int last, int decimals) {
  const int n = static_cast<int>(rows.size()) - 1;
  for (int k = std::max(first, 1); k <= std::min(last, n); ++k) rows[static_cast<size_t>(k)].Decimals = decimals;
}

void SetCaption(std::vector<ParamGridRow>& rows, int k, const std::string& caption) {
  if (k >= 1 && k < static_cast<int>(rows.size())) rows[static_cast<size_t>(k)].Caption = caption;
}

// Clamped so that a negative or oversized NPhases never indexes past Phases or Atoms.
int PhaseCount() { return std::clamp(NPhases, 0, MaxPhases); }

// Spectrum records 1..10 come first. Then each phase has a block at PhaseParamOffset(p): record
// b+1, the six cell records b+2..b+7 and b+8..b+10. In mode 2 its reflection amplitudes follow,
// and in mode 0 ten records per atom.
void SpectrumAndPhaseRows(std::vector<ParamGridRow>& rows) {
  if (MainMode == 2) {
    SetRows(rows, 1, 1, 6);
    SetRows(rows, 2, 2, 0);
  } else {
    SetRows(rows, 1, 1, 5);
    SetRows(rows, 2, 3, 2);
  }
  SetRows(rows, 4, 9, 1);
  SetRows(rows, 10, 10, 3);
  for (int p = 1; p <= PhaseCount(); ++p) {
    const int b = PhaseParamOffset(p);
    // The caption appends the phase number to record b+1's own name, so each phase's first record
    // is told apart in the grid.
    if (b + 1 < static_cast<int>(rows.size()))
      SetCaption(rows, b + 1, ParamArray[static_cast<size_t>(b + 1)].Name.str() + std::to_string(p));
    SetRows(rows, b + 1, b + 1, 5);
    SetRows(rows, b + 2, b + 7, 6);
    SetRows(rows, b + 8, b + 10, 2);
    const LATTICE& ph = Phases[static_cast<size_t>(p)];
    if (MainMode == 2) {
      // HklCount is not clamped here; SetRows clips the range to the grid.
      SetRows(rows, b + 11, b + 10 + ph.HklCount, 4);
      continue;
    }
    const bool magnetic = PhaseMagnetic[static_cast<size_t>(p)] != 0;
    for (int a = 1; a <= std::clamp(ph.AtomCount, 0, MaxAtoms); ++a) {
      // Atom a starts at b+11+10(a-1), the same range the block writer uses. Atom 2, for example,
      // takes records b+21..b+30.
      const int first = b + 10 + 10 * (a - 1) + 1;
      const ATOM& atom = Atoms[static_cast<size_t>(a)][static_cast<size_t>(p)];
      std::string sign;
      // In a magnetic phase the atom caption is prefixed with the sign of its moment, e.g. "-3Fe"
      // for atom 3 with a negative moment.
      if (magnetic) sign = atom.Moment < 0 ? "-" : "+";
      SetCaption(rows, first, sign + std::to_string(a) + std::string(atom.Name.view()));
      SetRows(rows, first, first + 3, 5);
      SetRows(rows, first + 4, first + 9, 4);
    }
  }
  // The magnetic block holds three records per phase in use. For a non-magnetic phase those rows
  // stay but lose their captions.
  if (MainMode == 0 && AnyMagneticPhase()) {
    const int m = ParamBlockOffset(MagneticParamBlock);
    SetRows(rows, m + 1, m + 3 * PhaseCount(), 4);
    for (int p = 1; p <= PhaseCount(); ++p)
      if (PhaseMagnetic[static_cast<size_t>(p)] == 0)
        for (int j = 1; j <= 3; ++j) SetCaption(rows, m + 3 * (p - 1) + j, "");
  }
  if (AnisotropyOn) {
    const int a = ParamBlockOffset(AnisotropyParamBlock);
    SetRows(rows, a + 1, a + AnisoParamsPerPhase * PhaseCount(), 4);
  }
  if (M2Mode) {
    const int m = ParamBlockOffset(M2ParamBlock);
    SetRows(rows, m + 1, m + 2, 6);
  }
}


}  // namespace

std::string ParamEditorModeName(int mode) {
  switch (mode) {
    case 0: return "Rietveld analysis";
    case 1: return "PowderIndexing";
    case 2: return "PowderMatch";
    case 3: return "KESTA";
    default: return "";
  }
}

// Zero always prints as "0". Otherwise a magnitude between 10^-d and 100000 is printed fixed and
// any other in exponent form. With d=3, 2.5 gives "2.500", 7 gives "7", and 0.0004 goes to
// exponent form.
std::string FormatGridNumber(int d, double x) {
  if (x == 0) return "0";
  d = std::clamp(d, 0, 15);
  const double ax = std::fabs(x);
  std::string s;
  if (ax <= 100000 && ax >= std::pow(10.0, -d)) {
    if (x == std::trunc(x)) return std::to_string(static_cast<long long>(x));
    FormatRealTo(10, d, s, x);
  } else {
    // Not the parameter block's letterless mantissa: "-0.100000+16" reads as
    // -0.1 at a glance, "-1E15" does not.
    s = FormatRealE(7, x);
  }
  return WithoutBlanks(s);
}

// Rows run 0..n, with n clamped to MaxPar. Each caption starts as the record's name, and the
// mode's branch then sets decimals and may replace captions.
std::vector<ParamGridRow> ParamGridLayout(int n) {
  n = std::clamp(n, 0, MaxPar);
  std::vector<ParamGridRow> rows(static_cast<size_t>(n) + 1);
  for (int k = 1; k <= n; ++k) rows[static_cast<size_t>(k)].Caption = ParamArray[static_cast<size_t>(k)].Name.str();
  switch (MainMode) {
    case 0:
    case 2:
      SpectrumAndPhaseRows(rows);
      break;
    case 1:
      // Mode 1 has six records per phase. The last three are the angle records that
      // ConvertIndexingAngles turns into cosines, hence six decimals.
      for (int p = 1; p <= PhaseCount(); ++p) {
        const int b = 6 * (p - 1);
        SetRows(rows, b + 1, b + 3, 5);
        SetRows(rows, b + 4, b + 6, 6);
      }
      if (FitKinematic == 1) SetRows(rows, 6 * PhaseCount() + 1, 6 * PhaseCount() + 3, 5);
      break;
    case 3: {
      if (ConvolutedExpoMode) {
        SetRows(rows, 1, 5, 2);
        break;
      }
      // Mode 3 layout with m marked points: rows 1..m+6, the marked positions m+7..2m+6, then two
      // groups of six. ApplyPeakAnalysisRecords reads those groups as half-widths. With m=2 the
      // rows are 1..8, 9..10, 11..16 and 17..22, and in M2Mode also 23..24.
      const int m = std::max(MarkedCount, 0);
      SetRows(rows, 1, m + 6, 2);
      SetRows(rows, m + 7, 2 * m + 6, 3);
      SetRows(rows, 2 * m + 7, 2 * m + 12, 3);
      SetRows(rows, 2 * m + 13, 2 * m + 18, 4);
      if (M2Mode) SetRows(rows, 2 * m + 19, 2 * m + 20, 5);
      break;
    }
    default:
      break;
  }
  return rows;
}

// cells[0] is unused. Only a record with N >= k, which is not linked to an earlier record, gets a
// flag. " *W" means the value is outside its bounds or the bounds are reversed. " *B" means the
// value sits on a bound of a non-empty interval: lower 1, value 1, upper 2 gives "k *B". A record
// with lower, value and upper all equal gets no flag.
std::array<std::string, 7> ParamRowCells(const PARREC& r, int k, int decimals) {
  std::array<std::string, 7> cells;
  std::string n = std::to_string(r.N);
  if (r.N >= k) {
    if (r.Lower > r.Value || r.Value > r.Upper || r.Lower > r.Upper)
      n += " *W";
    else if (r.Lower < r.Upper && (r.Value == r.Lower || r.Value == r.Upper))
      n += " *B";
  }
  cells[1] = n;
  cells[2] = FormatGridNumber(decimals, r.Lower);
  cells[3] = FormatGridNumber(decimals, r.Value);
  cells[4] = FormatGridNumber(decimals, r.Upper);
  cells[5] = FormatGridNumber(decimals, r.A);
  cells[6] = FormatGridNumber(decimals, r.B);
  return cells;
}

bool CheckParamRow(int k, const std::array<std::string, 7>& cells, PARREC& out, std::string& fault) {
  fault.clear();
  // The flag letters and stars added by ParamRowCells are blanked so that a shown link cell reads
  // back as its number.
  std::string ncell = cells[1];
  for (char& c : ncell)
    if (c == '*' || c == 'B' || c == 'W') c = ' ';
  double n = 0, lower = 0, value = 0, upper = 0, a = 0, b = 0;
  // A link index below 1 names no record: refused like one to a later record.
  if (!ReadNumber(ncell, n) || n > k || n < 1 || n != std::trunc(n)) fault = " Wrong n number";
  // Each field is read even after a failure, and a later fault text overwrites an earlier one, so
  // the message names the last bad field.
  if (!ReadNumber(cells[2], lower)) fault = " Wrong lower bound";
  if (!ReadNumber(cells[3], value)) fault = " Wrong parameter value";
  if (!ReadNumber(cells[4], upper)) fault = " Wrong upper bound";
  if (!ReadNumber(cells[5], a)) fault = " Wrong a coefficient";
  if (!ReadNumber(cells[6], b)) fault = " Wrong b coefficient";
  // Only an independent record (n == k) must have a=1, b=0 and lower <= value <= upper; a linked
  // record's bounds are not checked.
  if (fault.empty() && static_cast<int>(n) == k) {
    if (a != 1 || b != 0) fault = " Independent par. has a=1,b=0";
    if (value < lower) fault = " Wrong parameter value";
    if (upper < value) fault = " Wrong upper bound";
  }
  // On failure out is untouched; on success only N, the bounds, the value and the coefficients are
  // set, and the name and other fields stay.
  if (!fault.empty()) return false;
  out.N = static_cast<int>(n);
  out.Lower = lower;
  out.Value = value;
  out.Upper = upper;
  out.A = a;
  out.B = b;
  return true;
}

std::vector<std::string> ReadParamRows(const std::vector<std::array<std::string, 7>>& cells, int n,
                                       const std::vector<std::array<std::string, 7>>* shown, PARREC* records,
                                       bool editedOnly) {
  std::vector<std::string> report;
  if (!records) records = ParamArray.data();
  // n is clipped both to MaxPar and to the rows of cells, so a short cell table is never read
  // past.
  n = std::clamp(n, 0, std::min(MaxPar, static_cast<int>(cells.size()) - 1));
  for (int k = 1; k <= n; ++k) {
    if (editedOnly && shown && static_cast<size_t>(k) < shown->size() &&
        cells[static_cast<size_t>(k)] == (*shown)[static_cast<size_t>(k)])
      continue;
    const PARREC old = records[k];
    PARREC r = old;
    std::string fault;
    // A bad row is reported and its record left as it was, while the remaining rows are still
    // stored.
    if (!CheckParamRow(k, cells[static_cast<size_t>(k)], r, fault)) {
      report.push_back("Parameter " + std::to_string(k) + fault);
      continue;
    }
    if (shown && static_cast<size_t>(k) < shown->size()) {
      // The grid shows the numbers rounded: a cell left as it was shown keeps the
      // record's own number, so that OK on an untouched grid changes nothing.
      const auto same = [&](int c) {
        return cells[static_cast<size_t>(k)][static_cast<size_t>(c)] == (*shown)[static_cast<size_t>(k)][static_cast<size_t>(c)];
      };
      // Taken from the typed numbers before any old bound is restored.
      const bool fixedAtValue = r.Lower == r.Value && r.Upper == r.Value;
      // An old bound comes back only while it still fits the new value. With an old lower of
      // 0.12345 shown as "0.123" and the value edited to 0.5, the lower becomes 0.12345 again.
      if (same(2) && old.Lower <= r.Value) r.Lower = old.Lower;
      if (same(4) && old.Upper >= r.Value) r.Upper = old.Upper;
      if (same(3)) {
        if (fixedAtValue)
          r.Lower = r.Upper = r.Value = old.Value;  // held at the value as it stands
        else if (old.Value >= r.Lower && old.Value <= r.Upper)
          r.Value = old.Value;
      }
      if (same(5)) r.A = old.A;
      if (same(6)) r.B = old.B;
    }
    records[k] = r;
  }
  return report;
}

// The count is clamped to the fit's capacity and to MaxPar. The record links are saved before
// Compress and re-tied after it, and the result is copied back so that ParamArray and the fit hold
// the same records.
void StoreParamArrayInFit(TParameter& fit, int n) {
  n = std::clamp(n, 0, std::min(fit.ParCapacity(), MaxPar));
  for (int k = 1; k <= n; ++k) fit.Params[static_cast<size_t>(k)] = ParamArray[static_cast<size_t>(k)];
  fit.NPar = n;
  int nFree = 0;
  const std::vector<RecordLink> links = SaveRecordLinks(fit.Params.data(), n);
  fit.Compress(nFree);
  RetieRecordLinks(fit.Params.data(), n, links);
  for (int k = 1; k <= n; ++k) ParamArray[static_cast<size_t>(k)] = fit.Params[static_cast<size_t>(k)];
}

// The order of the eight values matches the indices that StoreFitControls reads.
std::array<double, 8> FitControlValues(const FITREC& c) {
  return {static_cast<double>(c.MaxIter), c.Step, c.Damp, c.EpsReq, c.Delta, c.Beta, c.Alpha,
          static_cast<double>(c.Skip)};
}

void StoreFitControls(FITREC& c, const std::array<double, 8>& v, int convergenceItem, int functionalItem,
                      bool constantWeights) {
  c.ConstantWeights = constantWeights;
  // The radio items stand for the modes in their own order, so that OK without a
  // change keeps the modes as they were.
  c.ConvergenceMode = std::clamp(convergenceItem, 0, 2);
  // Item 0 stores Functional 1 and item 1 stores 2. MaxIter is kept at 0 or more, Step is capped
  // at 1, and Skip is at least 1, so v[7]=0 stores 1.
  c.Functional = std::clamp(functionalItem, 0, 1) + 1;
  c.MaxIter = std::max(Round(v[0]), 0);
  c.Step = std::min(v[1], 1.0);
  c.Damp = v[2];
  c.EpsReq = v[3];
  c.Delta = v[4];
  c.Beta = v[5];
  c.Alpha = v[6];
  c.Skip = Round(std::max(v[7], 1.0));
}

std::vector<std::string> ParametersAndErrorsLines(const TParameter& fit) {
  std::vector<std::string> lines;
  // NPar is clamped to the fit's capacity before records are read.
  const int n = std::clamp(fit.NPar, 0, fit.ParCapacity());
  for (int k = 1; k <= n; ++k) {
    const PARREC& r = fit.Params[static_cast<size_t>(k)];
    lines.push_back(FormatReal(5, 0, k) + FormatValueAndError(15, 12, 4, r.Value, r.Error));
  }
  return lines;
}

std::vector<std::string> FitQualityLines(const TParameter& fit) {
  auto okText = [](bool ok) { return std::string(ok ? "OK" : "NOT OK"); };
  std::string chi2 = FormatReal(10, 2, fit.Chi2PerDf);
  // When the formatted text is all blanks, find_first_not_of gives npos and the whole string is
  // erased.
  chi2.erase(0, chi2.find_first_not_of(' ') == std::string::npos ? chi2.size() : chi2.find_first_not_of(' '));
  return {
      " Convergence=    " + okText(fit.ConvergedOk != 0),
      " Mat.Inversion=  " + okText(fit.InvertedOk != 0),
      " GN-iterations=  " + std::to_string(fit.Iterations),
      " Chi_regul    =  " + FormatReal(10, 2, fit.ChiRegul),
      " Par on boundary= " + okText(fit.OnBoundary == 0),
      " Chi2/df =       " + chi2,
      " Chi+   =        " + FormatReal(5, 2, fit.ChiPlus),
      " Eps achieved=   " + FormatReal(8, 1, fit.EpsAchieved),
      " Good par.=      " + FormatReal(5, 2, fit.GoodPart),
      " Chi-deviation=  " + FormatReal(5, 2, fit.ChiDev),
  };
}

// Returns the first of a phase's six cell records, or 0 for a phase out of range, a mode without
// cells, or six records running past MaxPar. In mode 1 it is offset+1; in modes 0 and 2 it is
// offset+2, which matches b+2..b+7.
int PhaseCellRecordIndex(int phase) {
  if (phase < 1 || phase > PhaseCount()) return 0;
  if (MainMode != 0 && MainMode != 1 && MainMode != 2) return 0;
  const int first = PhaseParamOffset(phase) + (MainMode == 1 ? 1 : 2);
  if (first < 1 || first + 5 > MaxPar) return 0;
  return first;
}

void ApplyCrystalSystemRestrictions(int phase, int s) {
  const int first = PhaseCellRecordIndex(phase);
  if (first == 0) return;
  // The same rules as the preparation of the mode's fit; the cell search holds a
  // monoclinic cell with b unique whatever the phase's setting.
  if (MainMode == 1)
    ImposeCellConstraints(ParamArray.data(), first, s, 2, CellRecordLayout::Indexing);
  else
    ImposeCellConstraints(s, Phases[static_cast<size_t>(phase)].Setting, first);
}

// Each other phase's six cell records are linked to phase 1's record in the same position with a=1
// and b=0. Phase 2's fourth record, for example, gets N = first+3.
void LinkUnitCells() {
  const int first = PhaseCellRecordIndex(1);
  if (first == 0) return;
  for (int p = 2; p <= PhaseCount(); ++p) {
    const int other = PhaseCellRecordIndex(p);
    if (other == 0) continue;
    for (int j = 0; j < 6; ++j) {
      PARREC& r = ParamArray[static_cast<size_t>(other + j)];
      r.N = first + j;
      r.A = 1;
      r.B = 0;
    }
  }
}

// The 18 texts come three per cell quantity, as lower, current and upper: i=7 gives j=2 in the
// middle column, so it goes to CellNow[2]. A text left as shown keeps the stored number, and
// nothing is stored unless all 18 read.
bool ReadCellBoundTexts(const std::array<std::string, 18>& texts, const std::array<std::string, 18>* shown) {
  std::array<double, 18> x{};
  for (size_t i = 0; i < texts.size(); ++i) {
    if (shown && (*shown)[i] == texts[i]) {
      const size_t j = i / 3;
      x[i] = i % 3 == 0 ? CellLower[j] : i % 3 == 1 ? CellNow[j] : CellUpper[j];
      continue;
    }
    if (!ReadNumber(texts[i], x[i])) {
      ShowMsg("Wrong number=" + texts[i]);
      return false;
    }
    // The current value of a quantity (the middle column) may not be zero.
    if (i % 3 == 1 && x[i] == 0) {
      ShowMsg("Wrong number=0");
      return false;
    }
  }
  for (size_t j = 0; j < 6; ++j) {
    CellLower[j] = x[3 * j];
    CellNow[j] = x[3 * j + 1];
    CellUpper[j] = x[3 * j + 2];
  }
  return true;
}
