/*
 * Works on the atom records Atoms[i][phase] and the phase data in Phases: it turns typed atom
 * lists into names and magnetic ticks, builds magnetic-ion table keys, copies atoms between
 * phases, expands atoms by a phase's symmetry into a P1 phase, and randomizes or checks positions.
 * Atom and phase numbers are 1-based; ValidPhase and AtomCountOf keep every index inside the
 * arrays. ExpandAtomsBySymmetry keeps the target's former counts in the Expand globals.
 * TransferAtoms runs copies and expansions in a fixed order, and each of them writes phase k + 1
 * from atom 1.
 */
#include "crystal/atoms.h"

#include <algorithm>
#include <cctype>

#include "core/analysis_state.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/random.h"

const std::array<MagneticIonRecord, MagneticIonCount> MagneticIons = {{
#include "crystal/magnetic_ions_table.inc"
}};

// Zero until the first expansion; ResetAtomExpansion sets them back.
int ExpandOperationCount = 0;
int ExpandCentringPasses = 0;
int ExpandAtomCount = 0;
int ExpandInversionPasses = 0;

void ResetAtomExpansion() {
  ExpandOperationCount = 0;
  ExpandCentringPasses = 0;
  ExpandAtomCount = 0;
  ExpandInversionPasses = 0;
}

namespace {

// Only upper-case letters count, since it is applied to text already converted by UpperNoBlanks.
bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }

std::string UpperNoBlanks(std::string_view text) {
  std::string s;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
      s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool ValidPhase(int k) { return k >= 1 && k <= MaxPhases; }

// A stored count outside 0..MaxAtoms is clamped, so loops never read past the array.
int AtomCountOf(int phase) { return std::clamp(Phases[phase].AtomCount, 0, MaxAtoms); }

}  // namespace

// The view compares exactly three characters, so a key of any other length, including an empty one
// from MagneticIonKey, finds nothing.
const MagneticIonRecord* FindMagneticIon(std::string_view key) {
  for (const MagneticIonRecord& ion : MagneticIons)
    if (key == std::string_view(ion.Key, 3)) return &ion;
  return nullptr;
}

int IonCharge(std::string_view ion) {
  // A plus count takes priority over digits: "FE+++" gives 3, "MN2" gives 2, "FE3+" gives 1, "FE"
  // gives 0.
  const std::string_view head = ion.substr(0, std::min<std::size_t>(ion.size(), 10));
  const int plus = static_cast<int>(std::count(head.begin(), head.end(), '+'));
  if (plus > 0) return plus;
  for (char c : ion)
    if (c >= '0' && c <= '9') return c - '0';
  return 0;
}

std::string MagneticIonKey(std::string_view ion) {
  const int charge = IonCharge(ion);
  // A digit above 5 yields an empty key, which FindMagneticIon never matches.
  if (charge > 5) return {};
  const std::string s = UpperNoBlanks(ion);
  std::string key;
  // The charge comes from the raw text and the letters from the upper-cased text: "o2" gives "O 2"
  // and "mn 3" gives "MN3".
  key += s.empty() ? ' ' : s[0];
  key += s.size() > 1 && IsLetter(s[1]) ? s[1] : ' ';
  key += static_cast<char>('0' + charge);
  return key;
}

std::string IonDisplayText(std::string_view ionName) {
  std::string s;
  for (char c : ionName) {
    // Each digit becomes that many "+", so "0" disappears from the result.
    if (c >= '0' && c <= '9') s.append(static_cast<std::size_t>(c - '0'), '+');
    else s += c;
  }
  return s;
}

std::vector<AtomListEntry> ParseAtomList(const std::vector<std::string>& lines) {
  std::vector<AtomListEntry> entries;
  for (const std::string& line : lines) {
    AtomListEntry entry;
    // The "=" sets the tick, then becomes a blank that UpperNoBlanks drops: "fe =" gives "FE",
    // magnetic.
    entry.Magnetic = line.find('=') != std::string::npos;
    std::string text = line;
    std::replace(text.begin(), text.end(), '=', ' ');
    entry.Name = UpperNoBlanks(text);
    // Lines that are blank after this are skipped, so entry numbers follow only the non-empty
    // lines.
    if (entry.Name.empty()) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string> AtomListLines(int phase) {
  std::vector<std::string> lines;
  if (!ValidPhase(phase)) return lines;
  const int n = AtomCountOf(phase);
  for (int i = 1; i <= n; ++i) {
    // Blank names are left out, so a line's position can differ from its atom number.
    const std::string name = UpperNoBlanks(Atoms[i][phase].Name.view());
    if (!name.empty()) lines.push_back(name);
  }
  return lines;
}

bool StoreAtomList(int phase, const std::vector<AtomListEntry>& entries) {
  // Too many entries are refused before any atom is written.
  if (!ValidPhase(phase) || entries.size() > static_cast<std::size_t>(MaxAtoms)) return false;
  int i = 0;
  for (const AtomListEntry& entry : entries) {
    // Fields other than the name and tick are kept, and atoms past the new count are left as they
    // were.
    ATOM& atom = Atoms[++i][phase];
    atom.Name = entry.Name;
    atom.MagneticTick = entry.Magnetic;
  }
  Phases[phase].AtomCount = i;
  return true;
}

void CopyAtomRecord(int srcAtom, int dstAtom, int srcPhase, int dstPhase) {
  if (srcAtom < 1 || srcAtom > MaxAtoms || dstAtom < 1 || dstAtom > MaxAtoms) return;
  if (!ValidPhase(srcPhase) || !ValidPhase(dstPhase)) return;
  ATOM& target = Atoms[dstAtom][dstPhase];
  // ParamErrors and Isotropic are saved before the whole-record copy and then put back.
  const Array1<double, 10> errors = target.ParamErrors;
  const bool isotropic = target.Isotropic;
  target = Atoms[srcAtom][srcPhase];
  target.ParamErrors = errors;
  target.Isotropic = isotropic;
}

bool ExpandAtomsBySymmetry(int k, int mode) {
  if (!ValidPhase(k) || mode < 0 || mode > 2) return false;
  // Modes 0 and 1 need a phase k + 1, so the last phase can only be expanded with mode 2.
  const int target = mode == 2 ? k : k + 1;
  if (!ValidPhase(target)) return false;
  const LATTICE& source = Phases[k];
  const int atoms = AtomCountOf(k);
  const int operations = std::clamp(source.OperationCount, 0, MaxSymmetryOperations);
  // CentringCount is clamped to 0..3; pass 1 adds no centring vector, and pass c adds vector c -
  // 1.
  const int centrings = std::clamp(source.CentringCount, 0, 3) + 1;
  // A phase with Centric == 1 gets a second pass with every coordinate negated.
  const int inversions = source.Centric == 1 ? 2 : 1;

  int taken = 0;
  for (int a = 1; a <= atoms; ++a)
    if (mode != 1 || Atoms[a][k].MagneticTick) ++taken;
  const int start = mode == 2 ? atoms : 0;
  // Two inversion passes, two centring passes, four operations and three atoms give 48 images;
  // mode 2 skips operation 1 of the first pass, which the present atoms stand for, so 45 are
  // appended after 3.
  const int images = inversions * centrings * operations * taken - (mode == 2 && operations > 0 ? taken : 0);
  if (start + images > MaxAtoms) {
    ShowMsg("Error, more than 200 atoms");
    return false;
  }

  // Positions are read before any write: in mode 2 the source atoms are also targets.
  std::array<std::array<double, 3>, MaxAtoms + 1> position{};
  for (int a = 1; a <= atoms; ++a) position[a] = {Atoms[a][k].X, Atoms[a][k].Y, Atoms[a][k].Z};

  int n = start;
  for (int inv = 1; inv <= inversions; ++inv) {
    const double sign = inv == 1 ? 1.0 : -1.0;
    for (int c = 1; c <= centrings; ++c) {
      const int firstOp = mode == 2 && inv == 1 && c == 1 ? 2 : 1;
      for (int j = firstOp; j <= operations; ++j) {
        for (int a = 1; a <= atoms; ++a) {
          if (mode == 1 && !Atoms[a][k].MagneticTick) continue;
          ++n;
          // The whole record is copied first, so the image keeps the name and other fields; its
          // coordinates are set below.
          CopyAtomRecord(a, n, k, target);
          std::array<double, 3> image{};
          for (int t = 1; t <= 3; ++t) {
            // The sign also negates the translation and centring: x = (0.1, 0.2, 0.3), identity
            // rotation, zero translation, centring (0.5, 0.5, 0) on the inverted pass gives (-0.6,
            // -0.7, -0.3).
            double v = source.Translation[t][j] + (c > 1 ? source.Centring[t][c - 1] : 0.0);
            for (int u = 1; u <= 3; ++u) v += source.Rotation[t][u][j] * position[a][u - 1];
            image[t - 1] = sign * v;
          }
          ATOM& atom = Atoms[n][target];
          atom.X = image[0];
          atom.Y = image[1];
          atom.Z = image[2];
        }
      }
    }
  }

  LATTICE& out = Phases[target];
  // Read from the target before it is rewritten; in modes 0 and 1 these are phase k + 1's own
  // former counts.
  ExpandOperationCount = out.OperationCount;
  ExpandCentringPasses = out.CentringCount + 1;
  ExpandAtomCount = out.AtomCount;
  ExpandInversionPasses = out.Centric + 1;
  // In mode 2, n includes the original atoms.
  out.AtomCount = n;
  // The target becomes P1: one operation, no centring, acentric; its operation tables themselves
  // are not cleared.
  out.CrystalSystem = 1;
  out.GroupNumber = 1;
  out.Setting = 1;
  out.Centric = 0;
  out.CentringCount = 0;
  out.OperationCount = 1;
  return true;
}

bool TransferAtoms(int k, const AtomTransfer& transfer) {
  const int next = k + 1;
  // With no valid phase k or k + 1 nothing is done, and the result is still true.
  if (!ValidPhase(k) || !ValidPhase(next)) return true;
  const auto nextMagnetic = [&] {
    if (PhaseMagnetic[next] == 1) return true;
    ShowMsg("Error, phase " + std::to_string(next) + " not magnetic");
    return false;
  };

  // Each ticked step writes phase k + 1 from atom 1, so a later step replaces what an earlier one
  // wrote.
  if (transfer.CopyAll) {
    const int n = AtomCountOf(k);
    for (int i = 1; i <= n; ++i) CopyAtomRecord(i, i, k, next);
    Phases[next].AtomCount = n;
  }
  // A failed expansion only shows its message; the remaining steps still run.
  if (transfer.FullSet) ExpandAtomsBySymmetry(k, 0);
  if (transfer.CopyMagnetic) {
    if (!nextMagnetic()) return false;
    const int count = AtomCountOf(k);
    int n = 0;
    for (int i = 1; i <= count; ++i)
      if (Atoms[i][k].MagneticTick) CopyAtomRecord(i, ++n, k, next);
    Phases[next].AtomCount = n;
    if (n == 0) ShowMsg("No ticked magnetic atoms");
  }
  if (transfer.FullMagneticSet) {
    if (!nextMagnetic()) return false;
    ExpandAtomsBySymmetry(k, 1);
    if (Phases[next].AtomCount == 0) ShowMsg("No ticked magnetic atoms");
  }
  return true;
}

void SimulateAtomPositions(int phase) {
  if (!ValidPhase(phase)) return;
  const int n = AtomCountOf(phase);
  for (int i = 1; i <= n; ++i) {
    ATOM& atom = Atoms[i][phase];
    atom.X = RandomUniform();
    atom.Y = RandomUniform();
    atom.Z = RandomUniform();
  }
}

bool HasCoincidingAtoms(int phase) {
  if (!ValidPhase(phase)) return false;
  const int n = AtomCountOf(phase);
  for (int i = 1; i <= n; ++i) {
    const ATOM& a = Atoms[i][phase];
    // Only occupations of exactly 1.0 are compared, and positions must match exactly, so images
    // one lattice translation apart are not found.
    if (a.Occupation != 1.0) continue;
    for (int j = i + 1; j <= n; ++j) {
      const ATOM& b = Atoms[j][phase];
      if (b.Occupation == 1.0 && a.X == b.X && a.Y == b.Y && a.Z == b.Z) return true;
    }
  }
  return false;
}

std::string AtomSetupLine(int phase) {
  // The stored AtomCount is reported as it is, without clamping.
  const int n = ValidPhase(phase) ? Phases[phase].AtomCount : 0;
  return FormatInt(n, 4) + " atom[s] set up, phase= " + std::to_string(phase);
}
