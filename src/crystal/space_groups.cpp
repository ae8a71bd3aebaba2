/*
 * Parses a space-group table that is embedded as text, splits it once into 1-based lines, and
 * walks it record by record. Each record is a header, a symbol line and as many operation lines as
 * the header's count. FindSpaceGroup finds a group by its symbol. LoadGroupTransformations copies
 * the group's class, centring and operations into a phase. The rest are small helpers: the default
 * atom, isotropic flags, channel reset, cleanup of the d-spacing list, and the interval's d range
 * and data test.
 */
#include "crystal/space_groups.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/analysis_state.h"
#include "crystal/rietveld_model.h"
#include "core/code_page.h"
#include "core/exchange.h"
#include "core/file_names.h"
#include "core/math_helpers.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/param_layout.h"
#include "core/spectrum.h"

// The committed table text, embedded by the build.
extern const std::string_view SpaceGroupTableText;

namespace {

// Columns first..first+width-1 (1-based) of a line, as far as the line reaches.
std::string_view Columns(std::string_view line, int first, int width) {
  // A first column below 1 wraps to a huge start in size_t and so gives an empty view; substr
  // clips the width at the line's end.
  const auto start = static_cast<std::size_t>(first - 1);
  if (start >= line.size()) return {};
  return line.substr(start, static_cast<std::size_t>(width));
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The integer of a right-aligned field; blanks read as 0.
int FieldInt(std::string_view line, int first, int width) {
  // Reads digits only up to the first non-digit, so " -12" gives -12 and "3a" gives 3.
  std::string_view s = TrimBlanks(Columns(line, first, width));
  if (s.empty()) return 0;
  bool negative = false;
  if (s.front() == '-' || s.front() == '+') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int value = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') break;
    value = value * 10 + (ch - '0');
  }
  return negative ? -value : value;
}

// Field f (1-based) of an operation line: sixteen three-column integers.
int OperationField(std::string_view line, int f) { return FieldInt(line, 3 * (f - 1) + 1, 3); }

std::string UpperCased(std::string_view s) {
  std::string result(s);
  UpperCaseCyr(result);
  return result;
}

std::vector<std::string_view> SplitTable() {
  std::vector<std::string_view> lines;
  lines.reserve(SpaceGroupTableLineCount + 1);
  // The empty element 0 makes each index equal the table's 1-based line number.
  lines.emplace_back();
  std::string_view text = SpaceGroupTableText;
  // A trailing newline adds no empty last line, because the loop stops once the text is used up.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Calls visit(headerLine, k) for each record in order until it returns true; returns
// the header line index of that record, or 0 when none.
template <class Visit>
int WalkRecords(Visit visit) {
  const auto& lines = SpaceGroupTable();
  const int last = static_cast<int>(lines.size()) - 1;
  int i = 1;
  // A header is only visited when its symbol line exists.
  while (i + 1 <= last) {
    const int k = FieldInt(lines[i], 9, 4);
    if (visit(i, k)) return i;
    i += std::max(k, 0) + 2;
  }
  return 0;
}

}  // namespace

const std::vector<std::string_view>& SpaceGroupTable() {
  // The table is split on the first call and then shared by every later call.
  static const std::vector<std::string_view> lines = SplitTable();
  return lines;
}

void FindSpaceGroup(const std::string& name, int& number) {
  // Set to 1 first and lowered to 0 only when the lookup fails.
  DialogResult = 1;
  const std::string wanted = UpperCased(name);
  const auto& lines = SpaceGroupTable();
  int found = 0;
  // An empty name would match the records that carry no symbol: it names no group.
  if (!wanted.empty()) {
    WalkRecords([&](int i, int) {
      // The seven-column field is compared as it stands after upper-casing, so blanks inside the
      // line count as part of the symbol.
      const std::string symbol = UpperCased(Columns(lines[i + 1], 35, 7));
      if (symbol != wanted) return false;
      // Second-setting headers store the number negated; the absolute value is reported.
      found = std::abs(FieldInt(lines[i], 1, 4));
      return true;
    });
  }
  if (found == 0) {
    ShowMsg("No space group with name " + name);
    DialogResult = 0;
    return;
  }
  number = found;
}

void LoadGroupTransformations(int phase) {
  DialogResult = 1;
  if (phase < 0 || phase > MaxPhases) {
    DialogResult = 0;
    return;
  }
  LATTICE& p = Phases[phase];
  if (p.GroupNumber == 0) return;
  // Setting 2 looks for the negated number: group 14 with setting 2 matches a header of -14.
  const int target = std::abs(p.GroupNumber) * (p.Setting == 2 ? -1 : 1);
  const auto& lines = SpaceGroupTable();
  const int i = WalkRecords([&](int r, int) { return FieldInt(lines[r], 1, 4) == target; });
  if (i == 0) {
    // Nothing of the phase changes, its operation count included.
    ShowMsg("No group " + std::to_string(p.GroupNumber) + ", setting " + std::to_string(p.Setting));
    DialogResult = 0;
    return;
  }
  const std::string_view header = lines[i];
  const std::string_view symbols = lines[i + 1];
  int k = FieldInt(header, 9, 4);
  if (k > MaxSymmetryOperations) {
    ShowMsg("Error, number of transformations  > 48");
    k = MaxSymmetryOperations;
  }
  // A record cut short by the end of the table loads only the operations present.
  k = std::clamp(k, 0, static_cast<int>(lines.size()) - 1 - (i + 1));

  p.ClassCode = FieldInt(header, 5, 4);
  p.Centric = FieldInt(header, 13, 4);
  p.CentringCount = std::clamp(FieldInt(header, 17, 4), 0, 3);
  p.LatticeType = FieldInt(symbols, 1, 2);
  p.SchoenfliesSymbol = TrimBlanks(Columns(symbols, 28, 7));
  p.GroupSymbol = TrimBlanks(Columns(symbols, 35, 7));
  p.OperationCount = k;

  // Each of the three centrings reads three numerator/denominator digit pairs. For example,
  // "121200" gives (1/2, 1/2, 0). A zero denominator is read as 1.
  const std::string_view digits = Columns(header, 26, 30);
  auto digit = [&](int m) {
    const auto at = static_cast<std::size_t>(m - 1);
    return at < digits.size() && digits[at] >= '0' && digits[at] <= '9' ? digits[at] - '0' : 0;
  };
  for (int c = 1; c <= 3; ++c)
    for (int t = 1; t <= 3; ++t)
      p.Centring[t][c] = static_cast<double>(digit(6 * (c - 1) + 2 * t - 1)) /
                         std::max(digit(6 * (c - 1) + 2 * t), 1);

  for (int j = 1; j <= k; ++j) {
    const std::string_view op = lines[i + 1 + j];
    for (int t = 1; t <= 3; ++t) {
      // Each row t of an operation line takes five fields: translation numerator, translation
      // denominator, then the three rotation entries of that row.
      const int base = 5 * (t - 1);
      for (int c = 1; c <= 3; ++c) p.Rotation[t][c][j] = OperationField(op, base + 2 + c);
      p.Translation[t][j] =
          static_cast<double>(OperationField(op, base + 1)) / std::max(OperationField(op, base + 2), 1);
    }
  }
}

void ResetAtom(ATOM& atom) {
  atom.Occupation = 1.0;
  atom.X = 0.345678;
  atom.Y = 0.7531;
  atom.Z = 0.314159;
  atom.T11 = atom.T12 = atom.T13 = atom.T22 = atom.T23 = atom.T33 = 0.0;
  atom.ScatLength = 1.0;
}

namespace {

bool ZeroDiagonalTail(const ATOM& atom) { return atom.T22 == 0 && atom.T33 == 0; }

}  // namespace

void FlagZeroFixedAtoms(int mode) {
  const int phases = std::clamp(NPhases, 0, MaxPhases);
  for (int p = 1; p <= phases; ++p) {
    LATTICE& phase = Phases[p];
    // CellCopy holds the edges that CalcOperationTerms divides by for the anisotropic exponent
    // terms.
    phase.CellCopy[1] = phase.A;
    phase.CellCopy[2] = phase.B;
    phase.CellCopy[3] = phase.C;
    const int atoms = std::clamp(phase.AtomCount, 0, MaxAtoms);
    const int offset = PhaseParamOffset(p);
    for (int a = 1; a <= atoms; ++a) {
      ATOM& atom = Atoms[a][p];
      if (mode == 0) {
        atom.Isotropic = ZeroDiagonalTail(atom);
      } else if (mode == 1) {
        // The atom's ten records j+1..j+10 hold T22 at j+8 and T33 at j+10.
        const int j = offset + 10 * a;
        if (MainMode == 0 && j + 10 <= MaxPar) {
          const PARREC& t22 = ParamArray[j + 8];
          const PARREC& t33 = ParamArray[j + 10];
          // An atom is only flagged isotropic when both diagonal terms are 0 and are also fixed,
          // with equal bounds, so the fit cannot move them.
          atom.Isotropic = t22.Value == 0 && t33.Value == 0 && t22.Lower == t22.Upper && t33.Lower == t33.Upper;
        } else {
          // No fit records: the atom's thermal values stay as they are in the fit.
          atom.Isotropic = ZeroDiagonalTail(atom);
        }
      } else {
        atom.Isotropic = false;
      }
    }
  }
}

void ResetSpectrumChannels(int s, int i, int j) {
  // An index out of range or an empty slot leaves everything untouched.
  if (s < 0 || s >= static_cast<int>(Spectra.size()) || !Spectra[s]) return;
  TSpectrum& spectrum = *Spectra[s];
  // The range is clipped to 0..MaxChannels. When i > j, no channel changes, but the spectrum is
  // still marked as loaded.
  for (int ch = std::max(i, 0); ch <= std::min(j, MaxChannels); ++ch) {
    spectrum.Counts[ch] = 0.0;
    spectrum.Errors[ch] = 1.0;
    spectrum.X[ch] = ch;
  }
  spectrum.Loaded = true;
}

void CalcMarkedDSpacings() {
  double& defaultError = DError;
  const int n = std::clamp(DSpacingCount, 0, MaxDSpacings);
  // Bubble sort into decreasing d using n-1 passes.
  for (int pass = 1; pass < n; ++pass)
    for (int i = 1; i < n; ++i)
      if (!(DSpacings[i].D > DSpacings[i + 1].D)) std::swap(DSpacings[i], DSpacings[i + 1]);

  for (int i = 1; i <= n; ++i) {
    const DSPREC& e = DSpacings[i];
    // Suspect entries are only reported here; the removal below drops just those with d <= 0.
    if (e.D <= 0 || e.Error < 0 || e.X < 0) {
      std::string text = "Warning, d-spacing= d=";
      text += FormatReal(10, 4, e.D);
      text += " e=";
      text += FormatReal(10, 4, e.Error);
      text += " x=";
      text += FormatReal(10, 2, e.X);
      ShowMsg(text);
    }
  }

  // The earlier entry of an equal pair gets d = 0, so 3.1, 3.1, 2.0 becomes 0, 3.1, 2.0. The
  // compaction below then keeps two entries.
  for (int i = 1; i < n; ++i)
    if (DSpacings[i].D == DSpacings[i + 1].D) DSpacings[i].D = 0;
  int kept = 0;
  for (int i = 1; i <= n; ++i)
    if (DSpacings[i].D > 0) DSpacings[++kept] = DSpacings[i];
  DSpacingCount = kept;

  double sum = 0;
  for (int i = 1; i <= kept; ++i) sum += DSpacings[i].Error;
  // Dividing by max(kept,1) keeps an emptied list from dividing by zero. Such a list sums to 0, so
  // DError becomes 1e-5 with the message.
  defaultError = sum / std::max(kept, 1);
  // With any nonzero error, the mean is kept, and entries whose own error is 0 stay at 0.
  if (sum != 0) return;
  defaultError = std::max(1e-5, defaultError);
  ShowMsg("D-errors = 0. Assigned " + FormatReal(8, 5, defaultError));
  for (int i = 1; i <= kept; ++i) DSpacings[i].Error = defaultError;
}


bool IntervalSpectrumRead() {
  const TSpectrum* s = CurSpectrum >= 1 && CurSpectrum <= MaxSpectra ? CurrentSpectrum() : nullptr;
  if (!s) return false;
  const std::string& name = s->FileName;
  const auto slash = name.find_last_of("/\\");
  // Only the file's base name, after the last slash or backslash, is tested for the placeholder.
  if (IsDummyName(slash == std::string::npos ? name : name.substr(slash + 1))) return true;
  // With First past Last, no channel is read and the result is false.
  const int first = std::clamp(s->First, 1, MaxChannels), last = std::clamp(s->Last, 1, MaxChannels);
  for (int c = first; c <= last; ++c)
    if (s->Counts[static_cast<std::size_t>(c)] != 0) return true;
  return false;
}

void GetIntervalDRange(double& dLow, double& dHigh) {
  dLow = dHigh = 0;
  const TSpectrum* spectrum = CurrentSpectrum();
  if (!spectrum) return;
  const TSpectrum& s = *spectrum;
  // Reflections just outside the interval reach into it with their peaks. Time of
  // flight converts any channel; an angular scale is known over the spectrum alone.
  const double margin = std::max(3.0, std::ceil(PeakReachChannels()));
  double first = IntervalFirst - margin, last = IntervalLast + margin;
  // Only non-zero kinds are clipped to the spectrum's channels; kind 0 converts any channel.
  if (s.Kind != 0) first = std::max(first, 1.0 * s.First), last = std::min(last, 1.0 * s.Last);
  dLow = s.ChannelToD(first);
  dHigh = s.ChannelToD(last);
  // Never below half the d of the interval's ends: a channel before the delay has none.
  dLow = s.Kind == 0 ? std::max(dLow, 0.5 * s.ChannelToD(IntervalFirst)) : dLow;
  // The swap returns the two values in increasing order whichever way d runs with the channel.
  if (dLow > dHigh) std::swap(dLow, dHigh);
}
