/*
 * Builds reflection lists outside the space-group generation and parses symmetry operations
 * written as coordinate formulae. GenerateHklSets forms each phase's indices from the centring and
 * crystal-system invariants, or copies the indexed lines. With UseSpaceGroup it then runs
 * RemoveEquivalentHkls and SortHklsByD, in that order. ReadHklFile fills a list from a file,
 * keeping only entries inside the shared DMin..DMax. ReadNonStandardGroupFile and
 * TakeNonStandardGroup both pass each operation text through ParseSymmetryOperation into a copy of
 * the phase, which they store, with DialogResult 1, only when every part has been read.
 */
#include "crystal/hkl_sets.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/array_index.h"
#include "core/analysis_state.h"
#include "core/common.h"
#include "crystal/hkl.h"
#include "crystal/phase_metric.h"
#include "crystal/structure_factor.h"

// ReadHklFile uses these as the accepted d interval; while both are 0 it stores nothing, since a
// finite positive 1/d² gives d > 0.
double DMin = 0, DMax = 0;

void ResetHklSetState() {
  DMin = 0;
  DMax = 0;
}

namespace {

bool ValidPhase(int phase) { return phase >= 1 && phase <= MaxPhases; }

// Drops spaces and tabs and upper-cases the rest, so " -x, y+1/2 " becomes "-X,Y+1/2", the form
// ParseAxisTerm searches.
std::string UpperNoBlanks(std::string_view text) {
  std::string s;
  for (char c : text)
    if (c != ' ' && c != '\t') s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool HasDigit(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A plain number of the common grammar that holds at least one digit.
bool ReadPlainNumber(std::string_view s, double& x) {
  // A text with no digit, such as "-" or ".", is refused before StrToRealCode sees it; the result
  // must also be finite.
  if (!HasDigit(s)) return false;
  int ok = 0;
  StrToRealCode(s, x, ok);
  return ok == 1 && std::isfinite(x);
}

// The translation left in a formula once its axis terms are cut out: a number or a
// fraction such as 1/2 or -1/3.
bool ReadTranslation(std::string_view s, double& t) {
  // Without a slash the whole rest is one number; otherwise both sides must read as numbers and
  // the divisor must be nonzero: "-1/3" gives -1 / 3 = -0.3333.
  const auto slash = s.find('/');
  if (slash == std::string_view::npos) return ReadPlainNumber(s, t);
  double num = 0, den = 0;
  if (!ReadPlainNumber(s.substr(0, slash), num) || !ReadPlainNumber(s.substr(slash + 1), den)) return false;
  if (den == 0) return false;
  t = num / den;
  return std::isfinite(t);
}

}  // namespace

// ---------------------------------------------------------------------------
// Operations as coordinate formulae

int ParseAxisTerm(std::string& formula, char axis) {
  // The signed forms are tried first so that the sign is cut out with the letter, which leaves a
  // bare axis matching only a leading term. Example: "0.5-X" has no "+X", so "-X" is cut, leaving
  // "0.5" and returning -1. Only the first match is cut, so a repeated axis leaves a letter that
  // the caller refuses.
  const char plus[] = {'+', axis, 0};
  const char minus[] = {'-', axis, 0};
  const char bare[] = {axis, 0};
  if (auto p = formula.find(plus); p != std::string::npos) {
    formula.erase(p, 2);
    return 1;
  }
  if (auto p = formula.find(minus); p != std::string::npos) {
    formula.erase(p, 2);
    return -1;
  }
  if (auto p = formula.find(bare); p != std::string::npos) {
    formula.erase(p, 1);
    return 1;
  }
  return 0;
}

// Row t of Rotation (one per formula) holds the coefficients of X, Y, Z in columns 1..3 of
// operation j. Example: "-x, y+1/2, -z+1/2" gives rows (-1,0,0), (0,1,0), (0,0,-1) and
// translations 0, 0.5, 0.5. The row is cleared before any check, so a failed text leaves operation
// j zero in the phase passed in.
bool ParseSymmetryOperation(std::string_view text, int j, LATTICE& phase) {
  const std::string s = UpperNoBlanks(text);
  auto fail = [&s] {
    ShowMsg("Poor syntax= " + s);
    DialogResult = 0;
    return false;
  };
  if (j < 1 || j > MaxSymmetryOperations) return fail();
  for (int t = 1; t <= 3; ++t) {
    for (int c = 1; c <= 3; ++c) phase.Rotation[t][c][j] = 0;
    phase.Translation[t][j] = 0;
  }
  // The text splits at its first two commas; a text with fewer than two fails.
  const auto first = s.find(',');
  if (first == std::string::npos) return fail();
  const auto second = s.find(',', first + 1);
  if (second == std::string::npos) return fail();
  const std::string formulae[3] = {s.substr(0, first), s.substr(first + 1, second - first - 1),
                                   s.substr(second + 1)};
  for (int t = 1; t <= 3; ++t) {
    std::string rest = formulae[t - 1];
    phase.Rotation[t][1][j] = ParseAxisTerm(rest, 'X');
    phase.Rotation[t][2][j] = ParseAxisTerm(rest, 'Y');
    phase.Rotation[t][3][j] = ParseAxisTerm(rest, 'Z');
    // After the axis terms are cut, any character other than signs, digits, points, slashes and
    // commas means an unknown letter or a second term for one axis; an empty rest means no
    // translation.
    if (rest.find_first_not_of("+,-./0123456789") != std::string::npos) return fail();
    if (rest.empty()) continue;
    double translation = 0;
    if (!ReadTranslation(rest, translation)) return fail();
    phase.Translation[t][j] = translation;
  }
  return true;
}

bool ParseSymmetryOperation(std::string_view text, int j, int phase) {
  // A phase outside 1..MaxPhases sets DialogResult 0 without a message.
  if (!ValidPhase(phase)) {
    DialogResult = 0;
    return false;
  }
  return ParseSymmetryOperation(text, j, Phases[Ix(phase)]);
}

// ---------------------------------------------------------------------------
// hkl files

void ReadHklFile(std::istream& f, int phase) {
  if (!ValidPhase(phase)) return;
  LATTICE& p = Phases[Ix(phase)];
  const TReciprocalMetric metric(p);
  const bool withAtoms = p.AtomCount > 0;
  const int capacity = std::min(MaxHklFileRecords, MaxHklEntries);
  double weight = 1;
  int n = 0;
  std::string line;
  while (ReadTextLine(f, line)) {
    // A line starting with '*' is skipped, one starting with '/' ends the reading, and text after
    // a later '*' is ignored.
    if (line.empty() || line[0] == '*') continue;
    if (line[0] == '/') break;
    if (const auto star = line.find('*'); star != std::string::npos) line.resize(star);
    int count = 0;
    ParseRealList(count, line);
    if (count == 0) continue;
    // Values missing from a line stay 0, so "1 0 0" stores multiplicity 0. The weight is updated
    // before the d filter, so a weight on a dropped line still carries on to later lines.
    double v[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < std::min(count, 4); ++i) v[i] = NumBuf[Ix(i + 1)];
    if (count >= 5) weight = NumBuf[5];
    const int h = Round(v[0]), k = Round(v[1]), l = Round(v[2]);
    const double q = metric.InvD2(h, k, l);
    // A q that is zero, negative or not a number gives no d and the line is dropped. Once capacity
    // records are stored, every further line is dropped, but reading goes on to the end.
    if (!(q > 0) || n >= capacity) continue;
    const double d = 1 / std::sqrt(q);
    if (!(DMin <= d && d <= DMax)) continue;
    // Records fill slots 1..n in file order; slots past n keep their earlier contents, and
    // HklCount marks the end.
    HKLREC& r = Hkls[Ix(++n)][Ix(phase)];
    r.H = h;
    r.K = k;
    r.L = l;
    r.Multiplicity = Round(v[3]);
    // The weight is stored in WorkValue rounded to an integer.
    r.WorkValue = Round(weight);
    r.D = d;
    r.FCos = r.FSin = r.FMag = 0;
    // CurrentInvD2 is set to this reflection's 1/d² before its factors are computed; without atoms
    // the factors stay 0.
    CurrentInvD2 = q;
    if (withAtoms) CalcStructureFactor(0, phase, h, k, l, 0, r.FCos, r.FSin, r.FMag);
  }
  p.HklCount = n;
  // The list now belongs to the current spectrum's data, so its marks may be drawn again.
  if (CurSpectrum >= 1 && CurSpectrum <= MaxSpectra) HklsForOtherData[Ix(CurSpectrum)] = false;
}

// ---------------------------------------------------------------------------
// Lists by crystal system

namespace {

// Beyond any sensible index; keeps the invariants' products inside int.
constexpr int MaxSetIndex = 1000;

bool SetCentringAllows(int type, int h, int k, int l) {
  switch (type) {
    case 0: return true;
    case 1: return IsEven(k + l);
    case 2: return IsEven(h + l);
    case 3: return IsEven(h + k);
    case 4: return IsEven(h + k) && IsEven(k + l);
    case 5: return IsEven(h + k + l);
    case 6: return (-h + k + l) % 3 == 0;
    default: return false;
  }
}

// (h2, k2, l2) already listed stands for (h, k, l) in the crystal system.
bool SameByCrystalSystem(int system, int h2, int k2, int l2, int h, int k, int l) {
  // Two index triples count as one when the system's invariants agree: equal squares (3); h² + k²
  // and l² (4); h² + k² + l² (5); h² + k² + hk and l² (6); the sum of squares and of pairwise
  // products (7). Case 2 adds hl to the squares, and case 1 only pairs (h,k,0) with (-h,-k,0).
  // Example for 6: (1,0,0), (0,1,0) and (1,-1,0) all give 1. In case 5, (3,0,0) and (2,2,1) both
  // give 9.
  switch (system) {
    case 1: return h2 == -h && k2 == -k && l2 == 0 && l == 0;
    case 2: return h2 * h2 == h * h && k2 * k2 == k * k && l2 * l2 == l * l && h2 * l2 == h * l;
    case 3: return h2 * h2 == h * h && k2 * k2 == k * k && l2 * l2 == l * l;
    case 4: return h2 * h2 + k2 * k2 == h * h + k * k && l2 * l2 == l * l;
    case 5: return h2 * h2 + k2 * k2 + l2 * l2 == h * h + k * k + l * l;
    case 6: return h2 * h2 + k2 * k2 + h2 * k2 == h * h + k * k + h * k && l2 * l2 == l * l;
    case 7: return h2 * h2 + k2 * k2 + l2 * l2 == h * h + k * k + l * l && h2 * k2 + h2 * l2 + k2 * l2 == h * k + h * l + k * l;
    default: return false;
  }
}

void GeneratePhaseSet(int phase) {
  const size_t ph = Ix(phase);
  LATTICE& p = Phases[ph];
  const int system = p.CrystalSystem;
  auto limit = [](int v) { return std::clamp(v, -MaxSetIndex, MaxSetIndex); };
  int hMin = limit(HMin[ph]), kMin = limit(KMin[ph]);
  const int hMax = limit(HMax[ph]), kMax = limit(KMax[ph]), lMax = limit(LMax[ph]);
  // Systems 2 and 6 start k at 0, and systems 3, 4 and 5 start both h and k at 0. l always runs
  // over 0..LMax, with every bound clamped to ±MaxSetIndex.
  if (system == 2 || system == 6) kMin = std::max(kMin, 0);
  if (system == 3 || system == 4 || system == 5) {
    hMin = std::max(hMin, 0);
    kMin = std::max(kMin, 0);
  }
  int n = 0;
  // A lattice type outside "PABCFIR" allows nothing: no need to walk the loops.
  const bool anyAllowed = p.LatticeType >= 0 && p.LatticeType <= 6;
  for (int h = hMin; anyAllowed && h <= hMax; ++h) {
    for (int k = kMin; k <= kMax; ++k) {
      for (int l = 0; l <= lMax; ++l) {
        // In the plane l = 0 only half is walked: the origin, (h≤0, 0, 0) and (0, k<0, 0) are
        // skipped, e.g. (-2,0,0) as the partner of (2,0,0).
        if (l == 0 && ((h <= 0 && k == 0) || (h == 0 && k < 0))) continue;
        if (!SetCentringAllows(p.LatticeType, h, k, l)) continue;
        bool duplicate = false;
        // Each candidate is compared with every entry kept so far, so the work grows with the
        // square of the list.
        for (int m = 1; m <= n && !duplicate; ++m) {
          const HKLREC& e = Hkls[Ix(m)][ph];
          duplicate = SameByCrystalSystem(system, e.H, e.K, e.L, h, k, l);
        }
        if (duplicate) continue;
        // A new reflection: nothing of the one that stood here before (its factors,
        // multiplicity, d) belongs to it.
        Hkls[Ix(++n)][ph] = HKLREC{h, k, l};
        // The message comes as soon as the list is full, whether or not more indices would have
        // followed, and the phase keeps the MaxHklEntries found.
        if (n >= MaxHklEntries) {
          ShowMsg("Phase" + std::to_string(phase) + " D-interval too large");
          p.HklCount = n;
          return;
        }
      }
    }
  }
  p.HklCount = n;
}

}  // namespace

void GenerateHklSets(int indexingMode) {
  const int phases = std::clamp(NPhases, 0, MaxPhases);
  if (indexingMode == 1) {
    // Mode 1 gives every phase the same list: the indices of the first observed lines (at most
    // MaxDSpacings and MaxHklEntries), with no space-group step.
    const int n = std::clamp(DSpacingCount, 0, std::min(MaxDSpacings, MaxHklEntries));
    for (int phase = 1; phase <= phases; ++phase) {
      for (int i = 1; i <= n; ++i) {
        const DSPREC& s = DSpacings[Ix(i)];
        Hkls[Ix(i)][Ix(phase)] = HKLREC{s.H, s.K, s.L};
      }
      Phases[Ix(phase)].HklCount = n;
    }
    return;
  }
  for (int phase = 1; phase <= phases; ++phase) GeneratePhaseSet(phase);
  if (!UseSpaceGroup) return;
  // Without crystal information the lists stay as formed by crystal system, after the message.
  if (NoCrystalInfo) {
    ShowMsg("No space group set up");
    return;
  }
  RemoveEquivalentHkls();
  SortHklsByD();
}

void RemoveEquivalentHkls() {
  const int phases = std::clamp(NPhases, 0, MaxPhases);
  std::vector<char> removed;
  for (int phase = 1; phase <= phases; ++phase) {
    const size_t ph = Ix(phase);
    LATTICE& p = Phases[ph];
    const int n = std::clamp(p.HklCount, 0, MaxHklEntries);
    const int ops = std::clamp(p.OperationCount, 0, MaxSymmetryOperations);
    // A flag of its own, not the D := -777 mark, so that no record's value can pose
    // as one.
    removed.assign(Ix(n) + 1, 0);
    for (int i = 1; i <= n; ++i) {
      const HKLREC& a = Hkls[Ix(i)][ph];
      for (int j = 1; j <= ops; ++j) {
        // Indices transform by the transpose of the rotation: h' = h R[1][1] + k R[2][1] + l
        // R[3][1], and likewise for k' and l'. Example: "-x,y,-z" maps (1,2,3) to (-1,2,-3), which
        // is removed if it stands later in the list. Translations play no part. Only entries after
        // i are marked, so the first of each set stays, and a marked entry still serves as a
        // source.
        const int h = Round(a.H * p.Rotation[1][1][j] + a.K * p.Rotation[2][1][j] + a.L * p.Rotation[3][1][j]);
        const int k = Round(a.H * p.Rotation[1][2][j] + a.K * p.Rotation[2][2][j] + a.L * p.Rotation[3][2][j]);
        const int l = Round(a.H * p.Rotation[1][3][j] + a.K * p.Rotation[2][3][j] + a.L * p.Rotation[3][3][j]);
        for (int m = i + 1; m <= n; ++m) {
          const HKLREC& b = Hkls[Ix(m)][ph];
          if (b.H == h && b.K == k && b.L == l) removed[Ix(m)] = 1;
        }
      }
    }
    // Kept entries move down in their order, so the list stays compact.
    int kept = 0;
    for (int i = 1; i <= n; ++i) {
      if (removed[Ix(i)]) continue;
      ++kept;
      if (kept != i) Hkls[Ix(kept)][ph] = Hkls[Ix(i)][ph];
    }
    p.HklCount = kept;
  }
}

void SortHklsByD() {
  const int phases = std::clamp(NPhases, 0, MaxPhases);
  for (int phase = 1; phase <= phases; ++phase) {
    const size_t ph = Ix(phase);
    const int n = std::clamp(Phases[ph].HklCount, 0, MaxHklEntries);
    // Neighbour swaps keep records of equal d in their order; an insertion sort does
    // the same swaps without repeating whole passes.
    for (int i = 2; i <= n; ++i) {
      const HKLREC r = Hkls[Ix(i)][ph];
      int m = i - 1;
      // The strict < stops at an equal D, so records of equal D keep their order, and the list
      // runs from the largest D down.
      while (m >= 1 && Hkls[Ix(m)][ph].D < r.D) {
        Hkls[Ix(m + 1)][ph] = Hkls[Ix(m)][ph];
        --m;
      }
      Hkls[Ix(m + 1)][ph] = r;
    }
  }
}

// ---------------------------------------------------------------------------
// Non-standard groups

namespace {

void WrongGroupData() {
  // Every failure of the group readers returns through here, leaving DialogResult 0.
  ShowMsg("Wrong space group data");
  DialogResult = 0;
}

// The next line that is not a comment; false at the end of the file.
bool NextGroupLine(std::istream& f, std::string& line) { return NextNonCommentLine(f, line); }

// count operation lines into operations 1..count of the phase.
bool ReadOperationLines(std::istream& f, int count, LATTICE& work) {
  std::string line;
  for (int j = 1; j <= count; ++j) {
    if (!NextGroupLine(f, line)) {
      WrongGroupData();
      return false;
    }
    // A blank line gets its own message and then fails the parse, so "Poor syntax= " and "Wrong
    // space group data" follow it.
    if (IsBlankStr(line)) ShowMsg("Error, blank line in space group");
    if (!ParseSymmetryOperation(line, j, work)) {
      WrongGroupData();
      return false;
    }
  }
  return true;
}

}  // namespace

void ReadNonStandardGroupFile(std::istream& f, int phase, bool fromCommandFile) {
  DialogResult = 0;
  if (!ValidPhase(phase)) return;
  // Worked on a copy: a file that fails half-way leaves the phase as it was.
  LATTICE work = Phases[Ix(phase)];
  std::string line;
  int n = 0;
  if (!NextGroupLine(f, line)) return WrongGroupData();
  ParseRealList(n, line);
  // The header must hold exactly six numbers.
  if (n != 6) return WrongGroupData();
  const int classCode = Round(NumBuf[1]), translations = Round(NumBuf[2]), operations = Round(NumBuf[3]);
  const int centric = Round(NumBuf[4]), lattice = Round(NumBuf[5]), system = Round(NumBuf[6]);
  // Counts, lattice type and system index arrays and letter tables elsewhere.
  if (translations < 0 || operations < 1 || lattice < 0 || lattice > 6 || system < 1 || system > 7)
    return WrongGroupData();
  work.ClassCode = classCode;
  // After the range check, translations above 3 and operations above MaxSymmetryOperations are cut
  // rather than refused.
  work.CentringCount = std::min(translations, 3);
  work.OperationCount = std::min(operations, MaxSymmetryOperations);
  work.Centric = centric;
  work.LatticeType = lattice;
  work.CrystalSystem = system;
  for (int c = 1; c <= work.CentringCount; ++c) {
    if (!NextGroupLine(f, line)) return WrongGroupData();
    ParseRealList(n, line);
    // Each centring line must hold exactly three numbers, the coordinates of one translation.
    if (n != 3) return WrongGroupData();
    for (int t = 1; t <= 3; ++t) work.Centring[t][c] = NumBuf[Ix(t)];
  }
  if (!ReadOperationLines(f, work.OperationCount, work)) return;
  const bool magnetic = PhaseMagnetic[Ix(phase)] == 1;
  if (magnetic && !ReadOperationLines(f, work.OperationCount, work)) return;
  // The spin plane is read only from a command file. A missing line is read as an empty one; fewer
  // than three numbers give a message and zeros for the rest; more than three keep the first
  // three.
  if (fromCommandFile && magnetic) {
    if (!NextGroupLine(f, line)) line.clear();
    ParseRealList(n, line);
    if (n != 3) ShowMsg("Suspicious mag.spin plane info");
    for (int t = 1; t <= 3; ++t) work.MomentDirection[t] = t <= n ? NumBuf[Ix(t)] : 0.0;
  }
  // The phase is replaced only here, after every line has been read.
  Phases[Ix(phase)] = work;
  DialogResult = 1;
}

// Records follow each other without a gap: "P21/N", with 2 operations, fills strings 0..10 (9 +
// 2), so "TEST" starts at 11 and its 4 operations end at string 23, the last of the 24.
const std::array<const char*, NonStdGroupBaseSize> NonStdGroupBase = {
    "P21/N", "777", "1", "0", "1", "1", "0", "2", "0 0 0 0 0 0 0 0 0", "x,y,z", "0.5-x, y+0.5, -z+0.5",
    "TEST",  "777", "2", "7", "2", "0", "3", "4", "1 2 3 4 5 6 7 8 9", "x,y,z", "0.5-x+z, y+0.5, x-z+0.5",
    "-x,y,z", "0.5-z, y, x+0.5"};

void TakeNonStandardGroup(const std::string& name, int phase) {
  DialogResult = 0;
  if (!ValidPhase(phase)) return;
  const std::string key = UpperNoBlanks(name);
  // Only the names are matched: a number string of a record must not pass for one.
  int start = 0;
  bool found = false;
  // The walk steps from name to name by 9 plus the record's operation count: 0, then 11, then 24,
  // where it stops. The test r + 8 < size makes sure a whole header remains before field 7 is
  // read.
  for (int r = 0; r + 8 < NonStdGroupBaseSize && !found;) {
    if (key == NonStdGroupBase[Ix(r)]) {
      start = r;
      found = true;
      break;
    }
    r += 9 + std::atoi(NonStdGroupBase[Ix(r + 7)]);
  }
  if (!found) {
    ShowMsg("No group " + key);
    return;
  }
  auto field = [start](int i) { return std::string(NonStdGroupBase[Ix(start + i)]); };
  auto number = [&field](int i) { return std::atoi(field(i).c_str()); };
  LATTICE work = Phases[Ix(phase)];
  work.GroupSymbol = field(0);
  work.SchoenfliesSymbol = "";
  // The record's number field is not used: every group taken from the table gets group number 1
  // and an empty Schoenflies symbol.
  work.GroupNumber = 1;
  work.Setting = number(2);
  work.LatticeType = number(3);
  work.ClassCode = number(4);
  work.Centric = number(5);
  work.CentringCount = std::clamp(number(6), 0, 3);
  int operations = number(7);
  if (operations > MaxSymmetryOperations) {
    ShowMsg("Error, number of transformations  > 48");
    operations = MaxSymmetryOperations;
  }
  // The record holds no more operation strings than the table has left.
  operations = std::clamp(operations, 0, NonStdGroupBaseSize - start - 9);
  // For "TEST", at 11, that leaves 24 - 11 - 9 = 4 operation strings.
  work.OperationCount = operations;
  int n = 0;
  ParseRealList(n, field(8));
  // Field 8 holds three numbers per translation: translation c takes numbers 3(c-1)+1..3c, so
  // translation 2 reads numbers 4, 5, 6, and any number the string lacks gives 0.
  for (int c = 1; c <= work.CentringCount; ++c)
    for (int t = 1; t <= 3; ++t) {
      const int i = 3 * (c - 1) + t;
      work.Centring[t][c] = i <= n ? NumBuf[Ix(i)] : 0.0;
    }
  for (int j = 1; j <= operations; ++j)
    if (!ParseSymmetryOperation(field(8 + j), j, work)) return WrongGroupData();
  Phases[Ix(phase)] = work;
  DialogResult = 1;
}
