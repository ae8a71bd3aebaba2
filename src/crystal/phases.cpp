/*
 * Keeps a phase's space-group and cell records consistent. It checks the crystal system, the
 * setting and the Bravais letter of a chosen group, and builds the rows of the cell dialog for
 * each crystal system. It turns the dialog answers back into a full cell, stores a valid cell with
 * its volume and reciprocal cell, and reports it. It also derives a magnetic moment direction from
 * entered angles and adds a ready-made aluminium phase. Phases are 1-based indices into Phases,
 * and failures show a message and set DialogResult to 0.
 */
#include "crystal/phases.h"

#include <algorithm>
#include <cmath>

#include "core/analysis_state.h"
#include "core/cell_geometry.h"
#include "core/common.h"
#include "crystal/crystallography.h"
#include "crystal/hkl.h"
#include "crystal/phase_metric.h"
#include "crystal/space_groups.h"

// Group numbers for which setting 2 is accepted, searched linearly by HasSecondSetting.
const std::array<int, 44> SecondSettingGroups = {
    3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  48,  50,  59,  68,  70,  85,  86,  88,  125,
    126, 129, 130, 133, 134, 137, 138, 141, 142, 146, 148, 155, 160, 161, 166, 167, 201, 203, 222, 224, 227, 228};

bool HasSecondSetting(int group) {
  return std::find(SecondSettingGroups.begin(), SecondSettingGroups.end(), group) != SecondSettingGroups.end();
}

char LatticeLetter(int type) {
  // Index 0..6 picks one letter, e.g. type 4 gives 'F'; any other type gives '?'.
  static constexpr char letters[] = "PABCFIR";
  return type >= 0 && type <= 6 ? letters[type] : '?';
}

std::string CrystalSystemItem(int system) {
  // Index 0 of CrystalSystems is never reached here; a system outside 1..7 gives an empty item.
  if (system < 1 || system > 7) return "";
  const TCrystalSystem& s = CrystalSystems[static_cast<size_t>(system)];
  return " " + s.Name + "  " + s.Lattices + "  " + s.Range;
}

void CheckSpaceGroupSymmetry(int phase) {
  if (phase < 1 || phase > MaxPhases) return;
  LATTICE& p = Phases[static_cast<size_t>(phase)];
  const int s = CrystalSystemOf(p.GroupNumber, p.Setting);
  // Only groups 143..194 leave the crystal system to the user; every other group has CrystalSystem
  // overwritten with what CrystalSystemOf derives.
  if (p.GroupNumber < 143 || p.GroupNumber > 194) {
    p.CrystalSystem = s;
  } else if (s != p.CrystalSystem) {
    // Trigonal groups go on either axes, so the choice is the user's.
    const TCrystalSystem& name = CrystalSystems[static_cast<size_t>(s)];
    const std::string text = "Warning, improper symmetry for this space group" + LineBreak + "for " + name.Range +
                             " better " + name.Name + " Replace?";
    if (MessageDlg(text, mtWarning, mbYes | mbNo) == mrYes) p.CrystalSystem = s;
  }
  // An unsupported second setting resets Setting to 1 and returns before the lattice check, with
  // DialogResult 0 marking the failure.
  if (p.Setting == 2 && !HasSecondSetting(p.GroupNumber)) {
    ShowMsg("No 2nd setting for " + std::to_string(p.GroupNumber));
    DialogResult = 0;
    p.Setting = 1;
    return;
  }
  const char letter = LatticeLetter(p.LatticeType);
  // The letter must be allowed for the system and also occur in the group symbol; e.g. LatticeType
  // 4 needs an 'F' in the symbol.
  bool fits = LatticeTypeAllowed(p.CrystalSystem, p.LatticeType) && p.GroupSymbol.view().find(letter) != std::string_view::npos;
  // An R group has its R lattice on hexagonal axes (obverse centring) and on
  // rhombohedral axes, where the cell is also primitive.
  if (IsRhombohedralGroup(p.GroupNumber))
    fits = (p.LatticeType == 6 && (p.CrystalSystem == 6 || p.CrystalSystem == 7)) ||
           (p.LatticeType == 0 && p.CrystalSystem == 7);
  // A mismatch only warns; no field changes.
  if (!fits)
    ShowMsg(std::string("Check: is Bravais type really ") + letter + LineBreak + " the simmetry formula= " +
            p.GroupSymbol.str());
}

namespace {

const char* const EdgeA = " A (Angs) =";
const char* const EdgeB = " B (Angs) =";
const char* const EdgeC = " C (Angs) =";

// The phase's cell with the angles its crystal system fixes.
TCell PresetCell(const LATTICE& p) {
  // SetDefaultCellAngles replaces the angles the system fixes, so both the dialog presets and
  // CellFromAnswers start from them.
  TCell cell = {p.A, p.B, p.C, p.Alpha, p.Beta, p.Gamma};
  SetDefaultCellAngles(cell[3], cell[4], cell[5], p.CrystalSystem);
  return cell;
}

}  // namespace

// Rows are 1-based with Count the last one, and their order is the order CellFromAnswers reads
// r[1..]; e.g. system 2 in setting 1 gives a, b, c, gamma as rows 1..4.
TCellRows CellDialogRows(const LATTICE& phase) {
  const TCell cell = PresetCell(phase);
  TCellRows rows;
  auto add = [&rows](const char* caption, double value) {
    ++rows.Count;
    rows.Captions[static_cast<size_t>(rows.Count)] = caption;
    rows.Presets[static_cast<size_t>(rows.Count)] = value;
  };
  switch (phase.CrystalSystem) {
    case 2:
      add(EdgeA, cell[0]);
      add(EdgeB, cell[1]);
      add(EdgeC, cell[2]);
      if (phase.Setting == 1)
        add(" gamma (Deg) =", cell[5]);
      else
        add(" beta (Deg) =", cell[4]);
      break;
    case 3:
      add(EdgeA, cell[0]);
      add(EdgeB, cell[1]);
      add(EdgeC, cell[2]);
      break;
    case 4:
    case 6:
      add(EdgeA, cell[0]);
      add(EdgeC, cell[2]);
      break;
    case 5:
      add(EdgeA, cell[0]);
      break;
    case 7:
      add(EdgeA, cell[0]);
      add(" alpha (Deg) =", cell[3]);
      break;
    default:  // triclinic
      add(EdgeA, cell[0]);
      add(EdgeB, cell[1]);
      add(EdgeC, cell[2]);
      // An angle still 0 is shown as 90, so a new triclinic phase opens with right angles.
      add(" alpha (Deg) =", cell[3] == 0 ? 90 : cell[3]);
      add(" beta (Deg) =", cell[4] == 0 ? 90 : cell[4]);
      add(" gamma (Deg) =", cell[5] == 0 ? 90 : cell[5]);
      break;
  }
  return rows;
}

// r[1..] follow the rows of CellDialogRows; edges tied by symmetry share one answer, e.g. systems
// 4 and 6 set a = b = r[1] and c = r[2].
TCell CellFromAnswers(const LATTICE& phase, const std::array<double, 7>& r) {
  TCell cell = PresetCell(phase);
  double &a = cell[0], &b = cell[1], &c = cell[2], &alpha = cell[3], &beta = cell[4], &gamma = cell[5];
  switch (phase.CrystalSystem) {
    case 2:
      a = r[1];
      b = r[2];
      c = r[3];
      alpha = 90;
      // Setting 1 takes the entered angle as gamma and setting 2 takes it as beta; the other angle
      // is set to 90.
      if (phase.Setting == 1) {
        gamma = r[4];
        beta = 90;
      } else {
        beta = r[4];
        gamma = 90;
      }
      break;
    case 3:
      a = r[1];
      b = r[2];
      c = r[3];
      break;
    case 4:
    case 6:
      a = b = r[1];
      c = r[2];
      break;
    case 5:
      a = b = c = r[1];
      break;
    case 7:
      a = b = c = r[1];
      alpha = beta = gamma = r[2];
      break;
    default:
      a = r[1];
      b = r[2];
      c = r[3];
      alpha = r[4];
      beta = r[5];
      gamma = r[6];
      break;
  }
  // Applied last, so the angles the system fixes override whatever the switch left.
  SetDefaultCellAngles(alpha, beta, gamma, phase.CrystalSystem);
  return cell;
}

bool StoreEnteredCell(int phase, const TCell& cell) {
  bool ok = phase >= 1 && phase <= MaxPhases;
  // Each edge must be positive and each angle strictly between 0 and 180 degrees; the loop stops
  // at the first failure, and a phase outside 1..MaxPhases fails before it.
  for (int i = 0; i < 3 && ok; ++i) ok = cell[i] > 0 && cell[i + 3] > 0 && cell[i + 3] < 180;
  // Angles that cannot close a cell (one above the sum of the others) leave no volume.
  if (ok) ok = CellVolume(cell) > 0;
  // On failure no field of the phase is touched.
  if (!ok) {
    ShowMsg("Wrong unit cell parameters");
    DialogResult = 0;
    return false;
  }
  LATTICE& p = Phases[static_cast<size_t>(phase)];
  p.A = cell[0];
  p.B = cell[1];
  p.C = cell[2];
  p.Alpha = cell[3];
  p.Beta = cell[4];
  p.Gamma = cell[5];
  // SavedCell[1..6] and VolumeCopy keep copies of the stored cell and volume.
  for (int i = 1; i <= 6; ++i) p.SavedCell[i] = cell[static_cast<size_t>(i - 1)];
  p.Volume = CellVolume(cell);
  p.VolumeCopy = p.Volume;
  TCell recip{};
  double recipVolume = 0;
  // Only ReciprocalCell is updated here; MetricTerms stay as they were until
  // CalcPhaseReciprocalCell derives them.
  CalcReciprocalCell(cell, recip, recipVolume, 0);
  for (int i = 1; i <= 6; ++i) p.ReciprocalCell[i] = recip[static_cast<size_t>(i - 1)];

  // Each formatter call overwrites FmtStr: take its text at once.
  std::string line = "Phase " + FormatInt(phase, 1);
  line += ":  Space group= " + FormatInt(p.GroupNumber, 3);
  line += "  Setting= " + FormatInt(p.Setting, 1);
  line += " Volume= " + FormatReal(7, 1, p.Volume);
  OutputLine(line, 1);
  // The clamp keeps the CrystalSystems index within 0..7 even for an odd stored system.
  const int system = std::clamp(p.CrystalSystem, 0, 7);
  line = CrystalSystems[static_cast<size_t>(system)].Name + " cell =";
  std::string number;
  for (int i = 0; i < 6; ++i) {
    // Edges are written 9 wide with 4 decimals, angles 7 wide with 2.
    FormatRealTo(i < 3 ? 9 : 7, i < 3 ? 4 : 2, number, cell[static_cast<size_t>(i)]);
    line += number;
  }
  OutputLine(line, 1);
  return true;
}

bool OperationsAverageAllDirections(int phase) {
  if (phase < 1 || phase > MaxPhases) return false;
  const LATTICE& p = Phases[static_cast<size_t>(phase)];
  const int n = std::clamp(p.OperationCount, 0, MaxSymmetryOperations);
  if (n == 0) return false;
  // The orientation factor averages (q R . e)^2 over the operations: it is the same
  // for every e when the average of (R e)(R e)^T is a third of the unit matrix.
  const double e[3] = {0.2672612, 0.5345225, 0.8017837};
  double t[3][3] = {};
  // Rotation[a][b][j] is element (a, b) of operation j; t builds the mean of r r^T over the n
  // operations.
  for (int j = 1; j <= n; ++j) {
    double r[3] = {};
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) r[a - 1] += p.Rotation[a][b][j] * e[b - 1];
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) t[a][b] += r[a] * r[b] / n;
  }
  // Every element must lie within 1e-6 of a third of the unit matrix; one deviation returns false.
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      if (std::fabs(t[a][b] - (a == b ? 1.0 / 3 : 0.0)) > 1e-6) return false;
  return true;
}

void SetMomentDirection(int phase) {
  if (phase < 1 || phase > MaxPhases) return;
  LATTICE& p = Phases[static_cast<size_t>(phase)];
  // Only system 5 with operations that average all directions takes this path, which ignores the
  // entered angles and sets the direction to (0, 0, 1).
  if (p.CrystalSystem == 5 && OperationsAverageAllDirections(phase)) {
    // Only the moment's size is seen in a powder pattern of such a phase.
    p.MomentDirection[1] = 0;
    p.MomentDirection[2] = 0;
    p.MomentDirection[3] = 1;
    return;
  }
  // The inverse of CalcMagneticAngles: the cosines are (G e)_i / (|a*_i| |e|) with G
  // the reciprocal metric, so e goes as G^-1 diag(a*, b*, c*) cos. The length of the
  // old direction is kept, so that the angles it shows give it back unchanged.
  const auto& m = p.MetricTerms;  // A, B, C, F, E, D
  const double g[3][3] = {{m[1], m[4] / 2, m[5] / 2}, {m[4] / 2, m[2], m[6] / 2}, {m[5] / 2, m[6] / 2, m[3]}};
  const double axes[3] = {std::sqrt(std::fabs(m[1])), std::sqrt(std::fabs(m[2])), std::sqrt(std::fabs(m[3]))};
  double v[3];
  // GridResults[1..3] are the entered angles in degrees to the three reciprocal axes.
  for (int i = 0; i < 3; ++i) v[i] = axes[i] * std::cos(GridResults[static_cast<size_t>(i + 1)] / DegPerRad);
  const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) - g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                     g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
  // A zero or non-finite determinant falls back to the plain cosines as the direction.
  if (!(std::fabs(det) > 0) || !std::isfinite(det)) {
    for (int i = 1; i <= 3; ++i) p.MomentDirection[i] = std::cos(GridResults[static_cast<size_t>(i)] / DegPerRad);
    return;
  }
  double inv[3][3];
  // The cyclic index pairs give each cofactor with its sign built in; taking rows from j and
  // columns from i yields the adjugate, divided by det.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      inv[i][j] = (g[i1][j1] * g[i2][j2] - g[i1][j2] * g[i2][j1]) / det;
    }
  double e[3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) e[i] += inv[i][j] * v[j];
  const auto length = [&g](const double* x) {
    double q = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) q += x[i] * g[i][j] * x[j];
    return std::sqrt(std::max(0.0, q));
  };
  const double old[3] = {p.MomentDirection[1], p.MomentDirection[2], p.MomentDirection[3]};
  const double oldLength = length(old), newLength = length(e);
  // e is scaled to the metric length of the old direction, or to 1 when the old one had none; e.g.
  // old length 2 and new length 0.5 give scale 4. A zero new length sets every component to 0.
  const double scale = newLength > 0 ? (oldLength > 0 ? oldLength : 1.0) / newLength : 0.0;
  for (int i = 1; i <= 3; ++i) p.MomentDirection[i] = e[i - 1] * scale;
}

bool AddAluminiumPhase() {
  // The new phase goes into slot NPhases + 1, so a full table refuses before anything changes.
  if (NPhases >= MaxPhases) {
    ShowMsg("Error, " + std::to_string(MaxPhases) + " phases already in use");
    return false;
  }
  const int k = std::max(NPhases, 0) + 1;
  LATTICE& p = Phases[static_cast<size_t>(k)];
  // The whole slot is saved so that a failed group load can restore it exactly.
  const LATTICE before = p;
  p.GroupNumber = 225;
  p.Setting = 1;
  LoadGroupTransformations(k);
  // LoadGroupTransformations reports failure through DialogResult 0, and NPhases is raised only
  // after it succeeds.
  if (DialogResult == 0) {
    p = before;
    return false;
  }
  NPhases = k;
  // The slot may have served an earlier phase: nothing of it may carry over.
  p.IsMagnetic = p.NonStdFromFile = p.NonStdFromScreen = p.NonStdFromDataBase = false;
  PhaseMagnetic[static_cast<size_t>(k)] = 0;
  p.HklCount = 0;

  // This is a cell with all edges equal to AluminiumCellEdge and right angles, stored with
  // CrystalSystem 5, the system whose dialog asks only for a.
  const TCell cell = {AluminiumCellEdge, AluminiumCellEdge, AluminiumCellEdge, 90, 90, 90};
  p.A = p.B = p.C = AluminiumCellEdge;
  p.Alpha = p.Beta = p.Gamma = 90;
  for (int i = 1; i <= 6; ++i) p.SavedCell[i] = cell[static_cast<size_t>(i - 1)];
  for (int i = 1; i <= 3; ++i) p.CellCopy[i] = AluminiumCellEdge;
  p.Volume = CellVolume(cell);
  p.VolumeCopy = p.Volume;
  p.CrystalSystem = 5;
  TCell recip{};
  double recipVolume = 0;
  CalcReciprocalCell(cell, recip, recipVolume, 0);
  for (int i = 1; i <= 6; ++i) p.ReciprocalCell[i] = recip[static_cast<size_t>(i - 1)];
  // Unlike StoreEnteredCell, this path also computes MetricTerms from the reciprocal cell.
  CalcPhaseReciprocalCell(k);
  PhaseAnisotropic[static_cast<size_t>(k)] = AnisotropyOn;
  NoCrystalInfo = false;

  p.AtomCount = 2;
  const double positions[2][3] = {{0, 0, 0}, {0.5, 0.5, 0}};
  // Atoms is indexed [atom][phase], and atoms 1 and 2 of phase k receive the two positions.
  for (int i = 1; i <= 2; ++i) {
    ATOM& atom = Atoms[static_cast<size_t>(i)][static_cast<size_t>(k)];
    atom.Name = "AL";
    atom.Occupation = 1.0;
    atom.X = positions[i - 1][0];
    atom.Y = positions[i - 1][1];
    atom.Z = positions[i - 1][2];
    bool found = false;
    CheckAtomNames("AL", k, i, found);
  }
  double dLow = 0, dHigh = 0;
  // Reflections are generated for the d range of the current working interval.
  GetIntervalDRange(dLow, dHigh);
  GenerateHkls(k, dLow, dHigh);
  // The parameter layout follows the phase count.
  SetPreparePending(15, true);
  // DialogResult 1 marks success, as opposed to the 0 set on failure.
  DialogResult = 1;
  return true;
}
