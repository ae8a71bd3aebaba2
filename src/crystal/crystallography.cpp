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
#include "crystal/phases.h"
#include "crystal/space_groups.h"
#include "crystal/structure_factor.h"

namespace {

struct ElementRow {
  const char* Symbol;
  double Weight, Radius, ScatLength, ScatCross, AbsCross;
};

constexpr ElementRow ElementRows[] = {
#include "crystal/element_table.inc"
};
static_assert(std::size(ElementRows) == ElementCount, "the element table holds elements 1..100");

template <class Field>
constexpr std::array<double, ElementCount + 1> Column(Field field) {
  std::array<double, ElementCount + 1> column{};
  for (int i = 1; i <= ElementCount; ++i) column[static_cast<std::size_t>(i)] = ElementRows[i - 1].*field;
  return column;
}

constexpr std::array<std::string_view, ElementCount + 1> SymbolColumn() {
  std::array<std::string_view, ElementCount + 1> column{};
  for (int i = 1; i <= ElementCount; ++i) column[static_cast<std::size_t>(i)] = ElementRows[i - 1].Symbol;
  return column;
}

bool ValidPhase(int phase) { return phase >= 1 && phase <= MaxPhases; }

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
  std::string s;
  for (char ch : name)
    if (ch != ' ') s += UpperAscii(ch);
  if (s.size() >= 2 && s[1] >= 'A' && s[1] <= 'Z') return s.substr(0, 2);
  return std::string(" ") + (s.empty() ? ' ' : s[0]);
}

int ElementIndex(std::string_view symbol) {
  for (int i = 1; i <= ElementCount; ++i)
    if (ElementSymbols[static_cast<std::size_t>(i)] == symbol) return i;
  return 0;
}

void CheckAtomNames(const std::string& name, int phase, int atom, bool& found) {
  found = false;
  const std::string symbol = ElementSymbolOfName(name);
  const int e = ElementIndex(symbol);
  if (e == 0) {
    ShowMsg("No match in Mendeleev table for " + symbol);
    return;
  }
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
  if (a.ScatLength != 0 && std::fabs(a.ScatLength - standard) > 1.0E-7 &&
      PhaseMagnetic[static_cast<std::size_t>(phase)] != 1) {
    std::string question = "Atom " + name + ", phase " + std::to_string(phase) + ": b = ";
    question += FormatRealTrim(4, a.ScatLength);
    question += ", standard b = ";
    question += FormatRealTrim(4, standard);
    question += "\nScattering length non-standard\nKeep (Yes) or change to standard (No)?";
    keep = MessageDlg(question, mtConfirmation, mbYes | mbNo) == mrYes;
  }
  if (!keep) a.ScatLength = standard;
  found = true;
}

bool CheckPhaseAtomNames(int phase) {
  if (!ValidPhase(phase)) return false;
  bool all = true;
  const int n = std::clamp(Phases[static_cast<std::size_t>(phase)].AtomCount, 0, MaxAtoms);
  for (int i = 1; i <= n; ++i) {
    bool found = false;
    CheckAtomNames(Atoms[static_cast<std::size_t>(i)][static_cast<std::size_t>(phase)].Name.str(), phase, i, found);
    all = all && found;
  }
  return all;
}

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
  if (std::fabs(t) < 0.005) return "    ";  // prints as 0.00: no translation
  std::string s = FormatReal(4, 2, t);
  if (t > 0) {
    // A value of 1 or more has no leading 0 to give up: the sign goes in front.
    s = t < 1 ? "+" + s.substr(1) : "+" + s;
  }
  s.resize(4, ' ');
  return s;
}

std::string RotationSlot(double r, char letter) {
  const int v = Round(r);
  if (v < 0) return std::string("-") + letter;
  if (v > 0) return std::string("+") + letter;
  return "  ";
}

}  // namespace

void FormatSymmetryOperation(int j, int phase, std::string& text) {
  text.clear();
  if (!ValidPhase(phase) && phase != 0) return;
  if (j < 1 || j > MaxSymmetryOperations) return;
  const LATTICE& p = Phases[static_cast<std::size_t>(phase)];
  const char letters[] = {'x', 'y', 'z'};
  for (int t = 1; t <= 3; ++t) {
    if (t > 1) text += ",  ";
    for (int u = 1; u <= 3; ++u) {
      text += RotationSlot(p.Rotation[t][u][j], letters[u - 1]);
      if (u == t) text += TranslationSlot(p.Translation[t][j]);
    }
  }
  if (!text.empty() && text[0] == '+') text[0] = ' ';
  for (std::size_t at = text.find(",  +"); at != std::string::npos; at = text.find(",  +", at + 1)) text[at + 3] = ' ';
}

double ArcCosPhase(double x) {
  if (std::isnan(x)) return std::acos(0.0);
  x = std::clamp(x, -1.0, 1.0);
  if (std::fabs(x) < 1.0E-7) return std::acos(0.0);
  return std::acos(x);
}

void CalcMagneticAngles(int phase, int source) {
  if (!ValidPhase(phase)) return;
  const LATTICE& p = Phases[static_cast<std::size_t>(phase)];
  double e[4] = {0, p.MomentDirection[1], p.MomentDirection[2], p.MomentDirection[3]};
  if (source == 1) {
    if (const PARREC* r = FitRecordsAt(ParamBlockOffset(MagneticParamBlock) + 3 * (phase - 1) + 1, 3))
      for (int i = 1; i <= 3; ++i) e[i] = r[i - 1].Value;
  }
  const auto& m = p.MetricTerms;  // A, B, C, F, E, D
  const double length = std::sqrt(std::max(1.0E-6, m[1] * e[1] * e[1] + m[2] * e[2] * e[2] + m[3] * e[3] * e[3] +
                                                       m[4] * e[1] * e[2] + m[5] * e[1] * e[3] + m[6] * e[2] * e[3]));
  // Projections of the moment on the directions of a*, b*, c*: (G e)_i / |a*_i| with G
  // the reciprocal metric, taken from the metric terms themselves so that storing the
  // angles (SetMomentDirection) is their exact inverse.
  const double pa = (m[1] * e[1] + m[4] / 2 * e[2] + m[5] / 2 * e[3]) / std::max(1.0E-5, std::sqrt(std::fabs(m[1])));
  const double pb = (m[4] / 2 * e[1] + m[2] * e[2] + m[6] / 2 * e[3]) / std::max(1.0E-5, std::sqrt(std::fabs(m[2])));
  const double pc = (m[5] / 2 * e[1] + m[6] / 2 * e[2] + m[3] * e[3]) / std::max(1.0E-5, std::sqrt(std::fabs(m[3])));
  GridResults[1] = DegPerRad * ArcCosPhase(pa / length);
  GridResults[2] = DegPerRad * ArcCosPhase(pb / length);
  GridResults[3] = DegPerRad * ArcCosPhase(pc / length);
}

// ---- Coordinate links ----

namespace {

// Links the coordinate records of image atom `image` of phase `imagePhase` to those
// of atom `source` of `sourcePhase` by operation j, centring pass c and sign s of the
// symmetry `sym`. Records past the array are left alone.
void LinkImage(const LATTICE& sym, int imagePhase, int image, int sourcePhase, int source, double s, int c, int j) {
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
          const int m = ((i - 1) * nc + (c - 1)) * no * na + (j - 1) * na + a;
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
  while (i + 1 <= last && InfoText.Count < MaxInfoLines) {
    const std::string_view head = table[static_cast<std::size_t>(i)];
    const int number = std::atoi(std::string(head.substr(0, 4)).c_str());
    const int count = head.size() >= 12 ? std::atoi(std::string(head.substr(8, 4)).c_str()) : 0;
    const int setting = number < 0 ? 2 : 1;
    const std::string_view symbolLine = table[static_cast<std::size_t>(i + 1)];
    std::string symbol(symbolLine.size() > 34 ? symbolLine.substr(34, 7) : std::string_view());
    while (!symbol.empty() && symbol.back() == ' ') symbol.pop_back();
    UpperCaseCyr(symbol);
    const int system = CrystalSystemOf(std::abs(number), setting);
    std::string name = system >= 1 && system <= 7 ? CrystalSystems[static_cast<std::size_t>(system)].Name : "";
    name.resize(14, ' ');
    AddInfoLine(name + FormatReal(4, 0, std::abs(number)) + "  setting= " + std::to_string(setting) + "   " + symbol);
    i += std::max(count, 0) + 2;
  }
}
