/*
 * Builds 1-based element columns from one included row table and matches atom names against them,
 * filling the atom records in Atoms. It also formats symmetry operations as text and computes
 * moment angles from a phase's metric terms. DirectLatticeLines turns the edited fit records into
 * cell and angle report lines, propagating the errors of the independent records. The
 * site-symmetry routines row-reduce the (R - I) conditions of the operations that fix a site into
 * parameter ties, and LinkImage writes symmetry links into ParamArray. The globals Phases, Atoms,
 * ParamArray and InfoText are shared with the rest of the program, and CurrentPhase and
 * BrowseRequested hold the state of the dialog buttons.
 */
#include "crystal/crystallography.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/analysis_state.h"
#include "core/cell_geometry.h"
#include "core/code_page.h"
#include "core/exchange.h"
#include "core/math_helpers.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/param_layout.h"
#include "crystal/hkl.h"
#include "crystal/phase_metric.h"
#include "crystal/phases.h"
#include "crystal/space_groups.h"
#include "crystal/structure_factor.h"

namespace {

// One row per element, in atomic-number order; row 0 of the table is element 1, while the exported
// columns are indexed by atomic number.
struct ElementRow {
  const char* Symbol;
  double Weight, Radius, ScatLength, ScatCross, AbsCross;
};

constexpr ElementRow ElementRows[] = {
#include "crystal/element_table.inc"
};
// Column and SymbolColumn read ElementRows[i - 1] for i up to ElementCount, so the table must hold
// exactly that many rows.
static_assert(std::size(ElementRows) == ElementCount, "the element table holds elements 1..100");

// Copies the field chosen by a member pointer into a 1-based array whose slot 0 stays 0; e.g.
// Column(&ElementRow::Weight)[1] is the first row's weight.
template <class Field>
constexpr std::array<double, ElementCount + 1> Column(Field field) {
  std::array<double, ElementCount + 1> column{};
  for (int i = 1; i <= ElementCount; ++i) column[static_cast<std::size_t>(i)] = ElementRows[i - 1].*field;
  return column;
}

// Slot 0 is left as an empty view, and ElementIndex never looks at it.
constexpr std::array<std::string_view, ElementCount + 1> SymbolColumn() {
  std::array<std::string_view, ElementCount + 1> column{};
  for (int i = 1; i <= ElementCount; ++i) column[static_cast<std::size_t>(i)] = ElementRows[i - 1].Symbol;
  return column;
}

bool ValidPhase(int phase) { return phase >= 1 && phase <= MaxPhases; }

// Upper-cases ASCII letters only, so the result does not depend on the locale.
char UpperAscii(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

}  // namespace

const std::array<std::string_view, ElementCount + 1> ElementSymbols = SymbolColumn();
const std::array<double, ElementCount + 1> ElementWeights = Column(&ElementRow::Weight);
const std::array<double, ElementCount + 1> ElementRadii = Column(&ElementRow::Radius);
const std::array<double, ElementCount + 1> ElementScatLengths = Column(&ElementRow::ScatLength);
const std::array<double, ElementCount + 1> ElementScatCross = Column(&ElementRow::ScatCross);
const std::array<double, ElementCount + 1> ElementAbsCross = Column(&ElementRow::AbsCross);

int CurrentPhase = 1;
bool BrowseRequested = false;

void ResetCrystallographyState() {
  CurrentPhase = 1;
  BrowseRequested = false;
}

// ---- Element table ----

std::string ElementSymbolOfName(std::string_view name) {
  // Example: "fe1" gives "FE1", whose second character is a letter, so "FE"; "O2" gives " O"
  // because '2' is not A..Z.
  std::string s;
  for (char ch : name)
    if (ch != ' ') s += UpperAscii(ch);
  if (s.size() >= 2 && s[1] >= 'A' && s[1] <= 'Z') return s.substr(0, 2);
  return std::string(" ") + (s.empty() ? ' ' : s[0]);
}

int ElementIndex(std::string_view symbol) {
  // Linear search from atomic number 1; returns the first match, and 0 means no element because
  // slot 0 is never compared.
  for (int i = 1; i <= ElementCount; ++i)
    if (ElementSymbols[static_cast<std::size_t>(i)] == symbol) return i;
  return 0;
}

void CheckAtomNames(const std::string& name, int phase, int atom, bool& found) {
  found = false;
  const std::string symbol = ElementSymbolOfName(name);
  const int e = ElementIndex(symbol);
  // An unknown symbol leaves the atom untouched and found false.
  if (e == 0) {
    ShowMsg("No match in Mendeleev table for " + symbol);
    return;
  }
  // A known symbol with a phase or atom index out of range returns silently with found false.
  if (!ValidPhase(phase) || atom < 1 || atom > MaxAtoms) return;
  ATOM& a = Atoms[static_cast<std::size_t>(atom)][static_cast<std::size_t>(phase)];
  const auto i = static_cast<std::size_t>(e);
  a.Name = name;
  a.Weight = ElementWeights[i];
  a.Radius = ElementRadii[i];
  a.ScatCross = ElementScatCross[i];
  a.AbsCross = ElementAbsCross[i];
  const double standard = ElementScatLengths[i];
  bool keep = false;
  // The user is asked only when the stored length is non-zero, differs from the standard by more
  // than 1e-7, and the phase is not magnetic. In every other case the standard length is written
  // without asking.
  if (a.ScatLength != 0 && std::fabs(a.ScatLength - standard) > 1.0E-7 &&
      PhaseMagnetic[static_cast<std::size_t>(phase)] != 1) {
    std::string question = "Atom " + name + ", phase " + std::to_string(phase) + ": b = ";
    question += FormatRealTrim(4, a.ScatLength);
    question += ", standard b = ";
    question += FormatRealTrim(4, standard);
    question += "\nScattering length non-standard\nKeep (Yes) or change to standard (No)?";
    keep = MessageDlg(question, mtConfirmation, mbYes | mbNo) == mrYes;
  }
  // keep is true only on a Yes answer, so any other dialog result also restores the standard
  // length.
  if (!keep) a.ScatLength = standard;
  found = true;
}

bool CheckPhaseAtomNames(int phase) {
  if (!ValidPhase(phase)) return false;
  bool all = true;
  // The count is clamped to 0..MaxAtoms so that it cannot index past Atoms.
  const int n = std::clamp(Phases[static_cast<std::size_t>(phase)].AtomCount, 0, MaxAtoms);
  for (int i = 1; i <= n; ++i) {
    bool found = false;
    // Checking continues after a failure, so each unknown name shows its own message.
    CheckAtomNames(Atoms[static_cast<std::size_t>(i)][static_cast<std::size_t>(phase)].Name.str(), phase, i, found);
    all = all && found;
  }
  return all;
}

// Stops at the first unknown name, so only that one is reported.
bool AtomListNamesKnown(const std::vector<AtomListEntry>& entries) {
  for (const AtomListEntry& entry : entries) {
    const std::string symbol = ElementSymbolOfName(entry.Name);
    if (ElementIndex(symbol) == 0) {
      ShowMsg("No match in Mendeleev table for " + symbol);
      return false;
    }
  }
  return true;
}

// ---- Symmetry operations ----

namespace {

// The four-character translation slot: blank for no translation, else the value
// with two decimals cut to four characters, a leading "0" of a positive value
// turned into the plus sign (0.5 -> "+.50", -0.25 -> "-0.2").
std::string TranslationSlot(double t) {
  // Below 0.005 the two-decimal text would read 0.00, so the slot stays blank.
  if (std::fabs(t) < 0.005) return "    ";  // prints as 0.00: no translation
  std::string s = FormatReal(4, 2, t);
  if (t > 0) {
    // A value of 1 or more has no leading 0 to give up: the sign goes in front.
    s = t < 1 ? "+" + s.substr(1) : "+" + s;
  }
  // Truncates or pads to exactly four characters so that every row is ten characters wide and the
  // columns line up.
  s.resize(4, ' ');
  return s;
}

std::string RotationSlot(double r, char letter) {
  // Only the sign of the rounded coefficient is shown, so any non-zero value prints as a signed
  // letter in two characters.
  const int v = Round(r);
  if (v < 0) return std::string("-") + letter;
  if (v > 0) return std::string("+") + letter;
  return "  ";
}

}  // namespace

void FormatSymmetryOperation(int j, int phase, std::string& text) {
  text.clear();
  // Phase 0 is accepted as well as 1..MaxPhases, so Phases[0] can be described.
  if (!ValidPhase(phase) && phase != 0) return;
  if (j < 1 || j > MaxSymmetryOperations) return;
  const LATTICE& p = Phases[static_cast<std::size_t>(phase)];
  const char letters[] = {'x', 'y', 'z'};
  // Row t gives the new coordinate t: three rotation slots, with the translation slot placed right
  // after the diagonal one. For example, row 2 of y is "  " + "+y" + "    " + "  ".
  for (int t = 1; t <= 3; ++t) {
    if (t > 1) text += ",  ";
    for (int u = 1; u <= 3; ++u) {
      text += RotationSlot(p.Rotation[t][u][j], letters[u - 1]);
      if (u == t) text += TranslationSlot(p.Translation[t][j]);
    }
  }
  // Only a plus that opens a row is blanked, here and after each ",  "; a plus preceded by blank
  // slots stays, as in "    +y".
  if (!text.empty() && text[0] == '+') text[0] = ' ';
  for (std::size_t at = text.find(",  +"); at != std::string::npos; at = text.find(",  +", at + 1)) text[at + 3] = ' ';
}

double ArcCosPhase(double x) {
  // NaN gives pi/2, values beyond ±1 are clamped, and |x| < 1e-7 gives exactly pi/2.
  if (std::isnan(x)) return std::acos(0.0);
  x = std::clamp(x, -1.0, 1.0);
  if (std::fabs(x) < 1.0E-7) return std::acos(0.0);
  return std::acos(x);
}

void MomentAngles(const double m[7], const double e[4], double angles[4]) {
  // sqrt(e G e): the cross terms m[4..6] carry the full 2 g_ij, which is why the projections below
  // halve them. The 1e-6 floor keeps a zero direction finite, and such a direction then gives 90°
  // angles.
  const double length = std::sqrt(std::max(1.0E-6, m[1] * e[1] * e[1] + m[2] * e[2] * e[2] + m[3] * e[3] * e[3] +
                                                       m[4] * e[1] * e[2] + m[5] * e[1] * e[3] + m[6] * e[2] * e[3]));
  // Projections of the moment on the directions of a*, b*, c*: (G e)_i / |a*_i| with G
  // the reciprocal metric, taken from the metric terms themselves so that storing the
  // angles (SetMomentDirection) is their exact inverse.
  const double pa = (m[1] * e[1] + m[4] / 2 * e[2] + m[5] / 2 * e[3]) / std::max(1.0E-5, std::sqrt(std::fabs(m[1])));
  const double pb = (m[4] / 2 * e[1] + m[2] * e[2] + m[6] / 2 * e[3]) / std::max(1.0E-5, std::sqrt(std::fabs(m[2])));
  const double pc = (m[5] / 2 * e[1] + m[6] / 2 * e[2] + m[3] * e[3]) / std::max(1.0E-5, std::sqrt(std::fabs(m[3])));
  // Example: m = (1,1,1,0,0,0) and e = (1,0,0) give a length of 1, pa = 1, pb = pc = 0, so the
  // angles are 0°, 90° and 90°.
  angles[1] = DegPerRad * ArcCosPhase(pa / length);
  angles[2] = DegPerRad * ArcCosPhase(pb / length);
  angles[3] = DegPerRad * ArcCosPhase(pc / length);
}

void CalcMagneticAngles(int phase, int source) {
  if (!ValidPhase(phase)) return;
  const LATTICE& p = Phases[static_cast<std::size_t>(phase)];
  double e[4] = {0, p.MomentDirection[1], p.MomentDirection[2], p.MomentDirection[3]};
  if (source == 1) {
    // Each phase has three consecutive records in the magnetic block. When FitRecordsAt returns
    // null, MomentDirection is kept.
    if (const PARREC* r = FitRecordsAt(ParamBlockOffset(MagneticParamBlock) + 3 * (phase - 1) + 1, 3))
      for (int i = 1; i <= 3; ++i) e[i] = r[i - 1].Value;
  }
  const double m[7] = {0, p.MetricTerms[1], p.MetricTerms[2], p.MetricTerms[3],
                       p.MetricTerms[4], p.MetricTerms[5], p.MetricTerms[6]};
  double angles[4];
  MomentAngles(m, e, angles);
  for (int i = 1; i <= 3; ++i) GridResults[static_cast<std::size_t>(i)] = angles[i];
}

namespace {

std::string LatticeLine(const char* caption, double value, double error) {
  std::string line = caption;
  line += FormatReal(11, 5, value);
  // A zero error prints no "+-" part.
  if (error != 0) line += " +-" + FormatReal(9, 5, error);
  return line;
}

// First-order errors of f's three results from the independent records among
// rec[first..first + count - 1]: a step of one also moves the records linked to it.
template <class F>
std::array<double, 4> PropagatedErrors(const PARREC* rec, int first, int count, F f) {
  // sum[0] is never filled, so slot 0 of the result is 0.
  std::array<double, 4> sum{};
  for (int r = first; r < first + count; ++r) {
    const double sigma = rec[r].Error;
    // Only records that are their own reference (N == r) and carry a finite, non-zero error are
    // varied; the linked records move with them.
    if (rec[r].N != r || sigma == 0 || !std::isfinite(sigma)) continue;
    // The step is relative, with a floor: a value of 2 gives a step of 2e-6, and a value of 0
    // gives 1e-12.
    const double step = 1e-6 * std::max(std::fabs(rec[r].Value), 1e-6);
    std::array<double, 4> plus{}, minus{};
    for (const double sign : {1.0, -1.0}) {
      // f sees the window 0-based in v, so count must not exceed the eight slots.
      double v[8] = {};
      for (int k = first; k < first + count; ++k)
        v[k - first] = rec[k].Value + (k == r ? sign * step : rec[k].N == r ? sign * rec[k].A * step : 0.0);
      (sign > 0 ? plus : minus) = f(v);
    }
    for (int i = 1; i <= 3; ++i) {
      const double derivative = (plus[i] - minus[i]) / (2 * step);
      // The central-difference derivative times sigma is summed in quadrature over the independent
      // records.
      sum[i] += derivative * sigma * derivative * sigma;
    }
  }
  for (double& x : sum) x = std::sqrt(x);
  return sum;
}

}  // namespace

std::vector<std::string> DirectLatticeLines(const PARREC* rec, int count) {
  std::vector<std::string> lines;
  const int phases = std::clamp(NPhases, 0, MaxPhases);
  // True when records first..first + n - 1 lie inside rec[1..count].
  const auto has = [count](int first, int n) { return first >= 1 && first + n - 1 <= count; };
  // The metric of each phase, later used for its moment angles; it starts from MetricTerms and
  // takes the edited metric records in modes 0 and 2.
  std::vector<std::array<double, 7>> metrics(static_cast<std::size_t>(phases) + 1);
  for (int k = 1; k <= phases; ++k) {
    const LATTICE& p = Phases[static_cast<std::size_t>(k)];
    TCell cell{p.A, p.B, p.C, p.Alpha, p.Beta, p.Gamma};
    Array1<double, 6> errors = p.CellErrors;
    auto& m = metrics[static_cast<std::size_t>(k)];
    for (int i = 1; i <= 6; ++i) m[static_cast<std::size_t>(i)] = p.MetricTerms[i];
    const int o = PhaseParamOffset(k);
    if (MainMode == 1 && has(o + 1, 6)) {
      // a, b, c and the cosines of the angles.
      for (int i = 0; i < 6; ++i) {
        const PARREC& r = rec[o + 1 + i];
        if (i < 3) {
          cell[static_cast<std::size_t>(i)] = r.Value;
          // An error is shown only for an independent record, one whose N is its own number.
          errors[i + 1] = r.N == o + 1 + i ? r.Error : 0.0;
        } else {
          const double c = std::clamp(r.Value, -1.0, 1.0), sine = std::sqrt(1 - c * c);
          cell[static_cast<std::size_t>(i)] = std::acos(c) * DegPerRad;
          // d(acos c)/dc = -1/sin, so sigma_angle = sigma_c / sine in degrees. For example, c = 0
          // with sigma 0.001 gives about 0.057°; at sine 0 the error is 0.
          errors[i + 1] = r.N == o + 1 + i && sine > 0 ? r.Error / sine * DegPerRad : 0.0;
        }
      }
    } else if ((MainMode == 0 || MainMode == 2) && has(o + 2, 6)) {
      double v[6];
      for (int i = 0; i < 6; ++i) v[i] = rec[o + 2 + i].Value;
      TCell recip;
      bool wrong = false;
      // When the metric records do not give a cell, the phase keeps its stored cell, errors and
      // metric.
      if (CellFromMetricRecords(v, p.CrystalSystem, cell, recip, wrong)) {
        MetricErrorsToCellErrors(rec + o + 2, o + 2, p.CrystalSystem, errors);
        for (int i = 0; i < 6; ++i) m[static_cast<std::size_t>(MetricTermOfRecord[i])] = v[i];
      }
    }
    lines.push_back(" UNIT CELL,  PHASE " + std::to_string(k));
    const char* captions[6] = {"  a     = ", "  b     = ", "  c     = ", "  alpha = ", "  beta  = ", "  gamma = "};
    for (int i = 0; i < 6; ++i) lines.push_back(LatticeLine(captions[i], cell[static_cast<std::size_t>(i)], errors[i + 1]));
    lines.push_back(LatticeLine("  V     = ", CellVolume(cell), 0));
  }
  // Magnetic angles are reported only in mode 0.
  if (MainMode != 0) return lines;
  const int base = ParamBlockOffset(MagneticParamBlock);
  for (int k = 1; k <= phases; ++k) {
    if (PhaseMagnetic[static_cast<std::size_t>(k)] != 1) continue;
    const LATTICE& p = Phases[static_cast<std::size_t>(k)];
    const auto& m = metrics[static_cast<std::size_t>(k)];
    const int first = base + 3 * (k - 1) + 1;
    // The lambda closes over this phase's metric, so PropagatedErrors varies only the three
    // direction records.
    const auto angles = [&m](const double* v) {
      const double e[4] = {0, v[0], v[1], v[2]};
      std::array<double, 4> out{};
      MomentAngles(m.data(), e, out.data());
      return out;
    };
    double e[3] = {p.MomentDirection[1], p.MomentDirection[2], p.MomentDirection[3]};
    std::array<double, 4> errors{};
    // Without records the stored direction is used and all errors stay 0, so no "+-" is printed.
    if (has(first, 3)) {
      for (int i = 0; i < 3; ++i) e[i] = rec[first + i].Value;
      errors = PropagatedErrors(rec, first, 3, angles);
    }
    const std::array<double, 4> a = angles(e);
    lines.push_back(" MAGNETIC ANGLES, PHASE " + std::to_string(k));
    const char* captions[3] = {"  Phi_a = ", "  Phi_b = ", "  Phi_c = "};
    for (int i = 1; i <= 3; ++i) {
      std::string line = captions[i - 1] + FormatReal(8, 2, a[static_cast<std::size_t>(i)]);
      if (errors[static_cast<std::size_t>(i)] != 0) line += " +-" + FormatReal(6, 2, errors[static_cast<std::size_t>(i)]);
      lines.push_back(line);
    }
  }
  return lines;
}

// ---- Site symmetry ----

double TypedFraction(double x) {
  // Twenty-fourths cover both twelfths and eighths. Example: 0.333 × 24 = 7.992 is within 0.012 of
  // 8, so the result is 1/3; 0.3 × 24 = 7.2 is not, so 0.3 is kept.
  const double k = std::round(x * 24);
  return std::fabs(x * 24 - k) <= 24 * 5e-4 ? k / 24 : x;
}

namespace {

// The distance to the nearest integer, so whole-cell differences count as zero; 0.98 gives -0.02.
double Wrapped(double d) { return d - std::round(d); }

// Reduced row echelon form over the columns from the last to the first: pivots fall
// on the later parameters, which then follow the earlier, free ones. For each column:
// free, fixed (by the site alone, or tied to several others), or linked to one earlier
// free column with the factor in A.
template <size_t N>
std::array<ParameterTie, N> TiesFromRows(std::vector<std::array<double, N>> rows) {
  std::array<ParameterTie, N> ties{};
  std::array<int, N> pivotRow;
  pivotRow.fill(-1);
  size_t rank = 0;
  // Gauss-Jordan elimination with partial pivoting on the largest magnitude, clearing the pivot
  // column in every other row. Each pivot row then gives its column only in terms of non-pivot
  // columns.
  for (int col = static_cast<int>(N) - 1; col >= 0 && rank < rows.size(); --col) {
    const auto c = static_cast<size_t>(col);
    size_t best = rank;
    for (size_t r = rank; r < rows.size(); ++r)
      if (std::fabs(rows[r][c]) > std::fabs(rows[best][c])) best = r;
    // A column with no usable pivot stays free.
    if (std::fabs(rows[best][c]) < 1e-9) continue;
    std::swap(rows[rank], rows[best]);
    const double pivot = rows[rank][c];
    for (double& v : rows[rank]) v /= pivot;
    for (size_t r = 0; r < rows.size(); ++r) {
      if (r == rank) continue;
      const double f = rows[r][c];
      if (f != 0)
        for (size_t u = 0; u < N; ++u) rows[r][u] -= f * rows[rank][u];
    }
    pivotRow[c] = static_cast<int>(rank++);
  }
  for (size_t col = 0; col < N; ++col) {
    const int r = pivotRow[col];
    if (r < 0) continue;  // free
    int sources = 0;
    size_t source = 0;
    for (size_t u = 0; u < N; ++u)
      if (u != col && std::fabs(rows[static_cast<size_t>(r)][u]) > 1e-9) ++sources, source = u;
    ParameterTie& tie = ties[col];
    // Example: the single row (1,-1,0) (x = y) pivots on column 1 and becomes (-1,1,0). y then has
    // one source, x, which is free and earlier, so Kind 2 with A = 1.
    if (sources == 1 && source < col && pivotRow[source] < 0) {
      tie.Kind = 2;
      tie.Source = static_cast<int>(source);
      tie.A = -rows[static_cast<size_t>(r)][source];
    } else {
      tie.Kind = 1;
      // With no other terms the row forces this parameter to a constant.
      tie.Source = sources == 0 ? -1 : 0;  // -1: the site alone sets it
    }
  }
  return ties;
}

}  // namespace

std::vector<SiteRotation> SiteOperations(const LATTICE& ph, const double x[3]) {
  constexpr double tolerance = 1e-4;
  const double site[3] = {TypedFraction(x[0]), TypedFraction(x[1]), TypedFraction(x[2])};
  std::vector<SiteRotation> found;
  const int operations = std::clamp(ph.OperationCount, 0, MaxSymmetryOperations);
  // Pass 1 adds no centring vector; pass c > 1 adds vector c - 1.
  const int centrings = std::clamp(ph.CentringCount, 0, 3) + 1;
  const int inversions = ph.Centric == 1 ? 2 : 1;
  for (int i = 1; i <= inversions; ++i)
    for (int c = 1; c <= centrings; ++c)
      for (int j = 1; j <= operations; ++j) {
        const double sign = i == 1 ? 1.0 : -1.0;
        bool fixesSite = true;
        SiteRotation m{};
        for (int t = 1; t <= 3 && fixesSite; ++t) {
          double image = ph.Translation[t][j] + (c > 1 ? ph.Centring[t][c - 1] : 0.0);
          for (int u = 1; u <= 3; ++u) image += ph.Rotation[t][u][j] * site[u - 1];
          image *= sign;
          // The image is compared with the site modulo cell translations, within 1e-4.
          fixesSite = std::fabs(Wrapped(image - site[t - 1])) < tolerance;
          for (int u = 1; u <= 3; ++u)
            m[static_cast<size_t>(t - 1)][static_cast<size_t>(u - 1)] = sign * ph.Rotation[t][u][j];
        }
        if (fixesSite) found.push_back(m);
      }
  // The identity fallback keeps the list non-empty, so FullSiteOccupation never divides by zero.
  if (found.empty()) found.push_back(SiteRotation{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
  return found;
}

bool OriginFreeAlong(const LATTICE& phase, int axis) {
  if (phase.Centric == 1 || axis < 0 || axis > 2) return false;
  const int i = axis + 1;
  for (int j = 1; j <= std::clamp(phase.OperationCount, 0, MaxSymmetryOperations); ++j)
    for (int t = 1; t <= 3; ++t)
      if (phase.Rotation[t][i][j] != (t == i ? 1.0 : 0.0)) return false;
  return true;
}

double FullSiteOccupation(const LATTICE& phase, const double x[3]) {
  // Example: a site on an inversion centre in a group with two operations gives 1/2.
  return 1.0 / static_cast<double>(SiteOperations(phase, x).size());
}

std::array<ParameterTie, 3> CoordinateTies(const LATTICE& phase, const double x[3]) {
  std::vector<std::array<double, 3>> rows;
  for (const SiteRotation& m : SiteOperations(phase, x))
    for (size_t t = 0; t < 3; ++t) {
      std::array<double, 3> r = m[t];
      r[t] -= 1.0;
      // Rows of zeros carry no condition and are dropped.
      if (std::fabs(r[0]) + std::fabs(r[1]) + std::fabs(r[2]) > 0) rows.push_back(r);
    }
  std::array<ParameterTie, 3> ties = TiesFromRows<3>(rows);
  // The offset keeps a linked coordinate on its site (x, -x + 1/2 and the like).
  const double site[3] = {TypedFraction(x[0]), TypedFraction(x[1]), TypedFraction(x[2])};
  for (size_t c = 0; c < 3; ++c)
    if (ties[c].Kind == 2) ties[c].B = site[c] - ties[c].A * site[static_cast<size_t>(ties[c].Source)];
  return ties;
}

std::array<ParameterTie, 6> AnisotropicTies(const LATTICE& phase, const double x[3]) {
  // The exponent is q T q^T with q_u = (h R)_u / edge_u: in the tensor beta_uv =
  // T_uv / (edge_u edge_v) a site operation R keeps R beta R^T = beta.
  const double edge[3] = {phase.CellCopy[1] > 0 ? phase.CellCopy[1] : 1.0,
                          phase.CellCopy[2] > 0 ? phase.CellCopy[2] : 1.0,
                          phase.CellCopy[3] > 0 ? phase.CellCopy[3] : 1.0};
  // Column of each T term, in the order T11, T12, T13, T22, T23, T33.
  constexpr int column[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
  // Each site operation gives one equation per pair u <= v, six in all; rows below 1e-12 are
  // dropped.
  std::vector<std::array<double, 6>> rows;
  for (const SiteRotation& m : SiteOperations(phase, x))
    for (size_t u = 0; u < 3; ++u)
      for (size_t v = u; v < 3; ++v) {
        // (R beta R^T)_uv - beta_uv as a combination of the six T terms.
        std::array<double, 6> r{};
        for (size_t a = 0; a < 3; ++a)
          for (size_t b = 0; b < 3; ++b) {
            const double f = m[u][a] * m[v][b];
            if (f != 0) r[static_cast<size_t>(column[a][b])] += f / (edge[a] * edge[b]);
          }
        r[static_cast<size_t>(column[u][v])] -= 1.0 / (edge[u] * edge[v]);
        double size = 0;
        for (double c : r) size += std::fabs(c);
        if (size > 1e-12) rows.push_back(r);
      }
  return TiesFromRows<6>(rows);
}

// ---- Coordinate links ----

namespace {

// Links the coordinate records of image atom `image` of phase `imagePhase` to those
// of atom `source` of `sourcePhase` by operation j, centring pass c and sign s of the
// symmetry `sym`. Records past the array are left alone.
void LinkImage(const LATTICE& sym, int imagePhase, int image, int sourcePhase, int source, double s, int c, int j) {
  // Each atom owns ten records, with its coordinates at base + 1..base + 3.
  const int imageBase = PhaseParamOffset(imagePhase) + 10 * image + 1;
  const int sourceBase = PhaseParamOffset(sourcePhase) + 10 * source + 1;
  if (imageBase < 1 || sourceBase < 1 || imageBase + 3 > MaxPar || sourceBase + 3 > MaxPar) return;
  for (int t = 1; t <= 3; ++t) {
    PARREC& rec = ParamArray[static_cast<std::size_t>(imageBase + t)];
    const double centring = c > 1 ? sym.Centring[t][c - 1] : 0.0;
    for (int u = 1; u <= 3; ++u) {
      const double r = sym.Rotation[t][u][j];
      if (r == 0) continue;
      // A special position stays an independent (usually fixed) value.
      if (IsSimpleFraction(rec.Value)) continue;
      rec.N = sourceBase + u;
      // The sign of the inversion pass applies to rotation, translation and centring alike: value
      // = A × source + B.
      rec.A = s * r;
      rec.B = s * (sym.Translation[t][j] + centring);
    }
  }
}

}  // namespace

void LinkAtomParamsBySymmetry(int p) {
  if (p < 2 || p > MaxPhases) return;
  const LATTICE& sym = Phases[static_cast<std::size_t>(p - 1)];
  const int images = std::clamp(Phases[static_cast<std::size_t>(p)].AtomCount, 0, MaxAtoms);
  const int sources = std::clamp(sym.AtomCount, 0, MaxAtoms);
  const int inversions = sym.Centric == 1 ? 2 : 1;
  const int centrings = std::clamp(sym.CentringCount, 0, 3) + 1;
  const int operations = std::clamp(sym.OperationCount, 0, MaxSymmetryOperations);
  int n = 0;
  // Images are counted over ticked source atoms, then inversion, centring and operation. For
  // example, one ticked atom, centric, no centring and four operations take images 1..8.
  for (int a = 1; a <= sources; ++a) {
    if (!Atoms[static_cast<std::size_t>(a)][static_cast<std::size_t>(p - 1)].MagneticTick) continue;
    for (int i = 1; i <= inversions; ++i)
      for (int c = 1; c <= centrings; ++c)
        for (int j = 1; j <= operations; ++j) {
          if (++n > images) return;
          LinkImage(sym, p, n, p - 1, a, i == 1 ? 1.0 : -1.0, c, j);
        }
  }
}

void LinkExpandedAtomParams(int p) {
  if (!ValidPhase(p)) return;
  const LATTICE& sym = Phases[static_cast<std::size_t>(p)];
  const int na = std::clamp(ExpandAtomCount, 0, MaxAtoms);
  const int no = std::clamp(ExpandOperationCount, 0, MaxSymmetryOperations);
  const int nc = std::clamp(ExpandCentringPasses, 0, 4);
  const int ni = std::clamp(ExpandInversionPasses, 0, 2);
  const int count = std::clamp(sym.AtomCount, 0, MaxAtoms);
  for (int i = 1; i <= ni; ++i)
    for (int c = 1; c <= nc; ++c)
      for (int j = 1; j <= no; ++j)
        for (int a = 1; a <= na; ++a) {
          // The inversion pass is outermost and the atom innermost. Example: na = 3, no = 4, nc =
          // 1, with i = 1, c = 1, j = 2, a = 1, gives image 4.
          const int m = ((i - 1) * nc + (c - 1)) * no * na + (j - 1) * na + a;
          // Stops once an image number passes the phase's atom count.
          if (m > count) return;
          LinkImage(sym, p, m, p, a, i == 1 ? 1.0 : -1.0, c, j);
        }
}

// ---- Texts of the space-group buttons ----

std::vector<std::string> SpaceGroupDescription(int phase) {
  std::vector<std::string> lines;
  if (!ValidPhase(phase)) return lines;
  const LATTICE& p = Phases[static_cast<std::size_t>(phase)];
  lines.push_back(std::string(1, LatticeLetter(p.LatticeType)) + "-lattice,  " + (p.Centric == 1 ? "" : "non ") +
                  "Centrosymmetric");
  lines.push_back(p.SchoenfliesSymbol.str() + "  " + p.GroupSymbol.str());
  const int centrings = std::clamp(p.CentringCount, 0, 3);
  lines.push_back("   Translation vectors,  " + std::to_string(centrings) + " item[s]");
  for (int c = 1; c <= centrings; ++c) {
    std::string line;
    // Each centring vector is printed as three columns five characters wide.
    for (int t = 1; t <= 3; ++t) line += FormatReal(5, 2, p.Centring[t][c]);
    lines.push_back(line);
  }
  const int operations = std::clamp(p.OperationCount, 0, MaxSymmetryOperations);
  lines.push_back("   Transformations (" + std::to_string(operations) + " item[s])");
  for (int j = 1; j <= operations; ++j) {
    std::string text;
    FormatSymmetryOperation(j, phase, text);
    lines.push_back(text);
  }
  return lines;
}

void ListAllSpaceGroups() {
  const auto& table = SpaceGroupTable();
  const int last = static_cast<int>(table.size()) - 1;
  InfoText.Count = 0;
  int i = 1;
  // Reading starts at entry 1. Each group is a header line, a symbol line and count further lines,
  // hence the step of count + 2.
  while (i + 1 <= last && InfoText.Count < MaxInfoLines) {
    const std::string_view head = table[static_cast<std::size_t>(i)];
    const int number = std::atoi(std::string(head.substr(0, 4)).c_str());
    const int count = head.size() >= 12 ? std::atoi(std::string(head.substr(8, 4)).c_str()) : 0;
    // A negative group number marks setting 2; its absolute value is the group number.
    const int setting = number < 0 ? 2 : 1;
    const std::string_view symbolLine = table[static_cast<std::size_t>(i + 1)];
    std::string symbol(symbolLine.size() > 34 ? symbolLine.substr(34, 7) : std::string_view());
    while (!symbol.empty() && symbol.back() == ' ') symbol.pop_back();
    UpperCaseCyr(symbol);
    const int system = CrystalSystemOf(std::abs(number), setting);
    std::string name = system >= 1 && system <= 7 ? CrystalSystems[static_cast<std::size_t>(system)].Name : "";
    // The crystal-system name is padded or cut to 14 characters, so the numbers line up.
    name.resize(14, ' ');
    AddInfoLine(name + FormatReal(4, 0, std::abs(number)) + "  setting= " + std::to_string(setting) + "   " + symbol);
    i += std::max(count, 0) + 2;
  }
}
