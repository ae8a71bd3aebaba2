/*
 * Writes the built-in reference data of the Test menus into the analysis state, replacing what was
 * there without asking. The long count tables are parsed once, on first use, from one constant
 * text; a damaged text leaves every table empty, and the setters that need a table then change
 * nothing. The Rietveld set fills spectra 1 and 2, makes phase 1 the four-atom ZrO2 phase and
 * forms its reflections over spectrum 1's working interval. The indexing sets overwrite DSpacings,
 * crystal systems and cell volumes and end with CalcMarkedDSpacings. The peak-analysis sets write
 * counts, errors and ranges into one existing spectrum.
 */
#include "spectra/test_data.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string_view>

#include "core/analysis_state.h"
#include "core/cell_geometry.h"
#include "core/common.h"
#include "core/crystal_records.h"
#include "core/random.h"
#include "core/spectrum.h"
#include "crystal/crystallography.h"
#include "crystal/fit_setup.h"
#include "crystal/hkl.h"
#include "crystal/phase_metric.h"
#include "crystal/space_groups.h"
#include "crystal/structure_factor.h"

// The committed count tables, carried in the program as one constant text.
extern const std::string_view TestSpectraText;

// Labels in the order of the cases of SetIndexingTestSet, so label i-1 belongs to item i.
const char* const IndexingTestItems[6] = {" Set ZrO2 data", " Set OrthoRhombic", " Set Cubic", " Set Triclinic",
                                          " Set 2 Phases(Monoc+Cub)", " Set Monoclinic(intensities)"};
// Labels in the order of the cases of SetKestaTestSpectrum, label i-1 for item i.
const char* const KestaTestItems[5] = {" Set small peak spectrum", " Set High-Count Spectrum",
                                       " Set Assymmetric-Peak Spectrum", " Set exponential spectrum",
                                       " Set Two-Exponential Decay"};

// ---- The count tables ----

namespace {

// Reads exactly n whitespace-separated numbers, across line breaks; false at the first missing,
// unreadable or non-finite value, with values then only partly filled. An n of 0 or less gives an
// empty vector and true.
bool ReadValues(std::istream& in, int n, std::vector<double>& values) {
  values.clear();
  values.reserve(static_cast<size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    double v = 0;
    if (!(in >> v) || !std::isfinite(v)) return false;
    values.push_back(v);
  }
  return true;
}

// Parsed once, on the first call; on failure the partly filled result is replaced by empty tables,
// so each accessor then returns empty vectors.
const TestSpectraTables& Tables() {
  static const TestSpectraTables tables = [] {
    TestSpectraTables t;
    if (!ParseTestSpectraText(std::string(TestSpectraText), t)) t = TestSpectraTables{};
    return t;
  }();
  return tables;
}

}  // namespace

// Sections: "RIETVELD n", "SMALLPEAK n" and "RECORD k name n unused title", each
// followed by its n values; lines starting with "*" are comments.
bool ParseTestSpectraText(const std::string& text, TestSpectraTables& tables) {
  tables = TestSpectraTables{};
  std::istringstream in(text);
  std::string line;
  // Slot 0 is RIETVELD, 1 is SMALLPEAK, 2..4 are records 1..3; the parse succeeds only when all
  // five sections appeared. A repeated section overwrites the earlier one.
  bool seen[5] = {};
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '*') continue;
    std::istringstream head(line);
    std::string key;
    if (!(head >> key)) continue;
    int n = 0;
    if (key == "RIETVELD" || key == "SMALLPEAK") {
      if (!(head >> n) || n < 1 || n > MaxChannels) return false;
      std::vector<double>& v = key == "RIETVELD" ? tables.Rietveld : tables.SmallPeak;
      // The values come from the outer stream, not from the header line, so they may span any
      // number of lines. The next getline reads the rest of the line holding the last value, which
      // is skipped only when it is empty or blank.
      if (!ReadValues(in, n, v)) return false;
      seen[key == "RIETVELD" ? 0 : 1] = true;
    } else if (key == "RECORD") {
      int k = 0;
      double unused = 0;
      std::string name;
      // The number after n is read only to be discarded; k outside 1..3 or n outside
      // 1..MaxChannels fails the whole text.
      if (!(head >> k >> name >> n >> unused) || k < 1 || k > 3 || n < 1 || n > MaxChannels) return false;
      TestSpectrumRecord& r = tables.Records[k - 1];
      r.FileName = name;
      // The title is the rest of the header line, with its leading blanks skipped.
      std::getline(head >> std::ws, r.Title);
      if (!ReadValues(in, n, r.Counts)) return false;
      seen[1 + k] = true;
    } else {
      // Any other first word fails the whole text.
      return false;
    }
  }
  return std::all_of(std::begin(seen), std::end(seen), [](bool b) { return b; });
}

const std::vector<double>& RietveldTestCounts() { return Tables().Rietveld; }
const std::vector<double>& SmallPeakTestCounts() { return Tables().SmallPeak; }
// A k outside 1..3 gets a static empty record, so callers see empty Counts rather than an
// out-of-range index.
const TestSpectrumRecord& TestSpectrumRecordAt(int k) {
  static const TestSpectrumRecord none;
  return k >= 1 && k <= 3 ? Tables().Records[k - 1] : none;
}

// ---- Phases ----

namespace {

struct AtomRow {
  const char* Name;
  double Occupation, X, Y, Z, T11;
};

// Group, cell, crystal system, symmetry, volume and reciprocal cell of phase 1.
void SetTestPhase(int group, int setting, const double (&cell)[6], int atomCount) {
  LATTICE& p = Phases[1];
  p.A = cell[0], p.B = cell[1], p.C = cell[2];
  p.Alpha = cell[3], p.Beta = cell[4], p.Gamma = cell[5];
  p.GroupNumber = group;
  p.Setting = setting;
  p.AtomCount = atomCount;
  p.CrystalSystem = CrystalSystemOf(group, setting);
  p.PhaseScale = 1.0;
  // Called once GroupNumber and Setting hold the new values.
  LoadGroupTransformations(1);
  const TCell direct = {cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]};
  p.Volume = CellVolume(direct);
  p.VolumeCopy = p.Volume;
  for (int i = 1; i <= 3; ++i) p.CellCopy[i] = cell[i - 1];
  TCell recip{};
  double volume = 0;
  // Volume comes from CellVolume, while FitVolume takes the volume that CalcReciprocalCell returns
  // with the reciprocal cell.
  CalcReciprocalCell(direct, recip, volume, 0);
  for (int i = 1; i <= 6; ++i) p.ReciprocalCell[i] = recip[static_cast<size_t>(i - 1)];
  p.FitVolume = volume;
  CalcPhaseReciprocalCell(1);
}

void SetTestAtom(int i, const AtomRow& row) {
  ATOM& a = Atoms[static_cast<size_t>(i)][1];
  a.Name = row.Name;
  a.Occupation = row.Occupation;
  a.X = row.X, a.Y = row.Y, a.Z = row.Z;
  a.T11 = row.T11;
  // Cleared so that no anisotropic term of an earlier set stays on the atom.
  a.T12 = a.T13 = a.T22 = a.T23 = a.T33 = 0;
  // T11 alone: the isotropic B.
  a.Isotropic = true;
}

// Header fields the Rietveld and anisotropy sets share.
void SetTofHeader(TSpectrum& s, int analysisFirst, int analysisLast, int backgroundMode, double width0,
                  double deltaWidth0) {
  // A time-of-flight spectrum, whatever an earlier set made of it.
  s.Kind = 0;
  s.FileFormat = 1;
  s.First = 1;
  s.AnalysisFirst = analysisFirst;
  s.AnalysisLast = analysisLast;
  s.BackgroundMode = backgroundMode;
  s.Loaded = true;
  s.ChannelWidth = 64.0;
  s.BraggAngle = 75.0;
  s.FlightPath = 25.0;
  s.Width0 = width0;
  s.DeltaWidth0 = deltaWidth0;
  s.Width1 = 0;
  s.Width2 = 0;
  // Background coefficients and correction factor are zeroed so that no fit of earlier data
  // carries over.
  s.BackgroundCoeffs.fill(0.0);
  s.CorrectionFactor = 0.0;
}

}  // namespace

void SetZrO2Phase() {
  NPhases = 1;
  // Group 14, setting 2, four atoms; Zr and Hf share one site with occupations 0.98 and 0.02.
  SetTestPhase(14, 2, ZrO2Cell, 4);
  static const AtomRow rows[4] = {{"Zr", 0.98, 0.2758, 0.0404, 0.2089, 0.15},
                                  {"O", 1.0, 0.069, 0.342, 0.345, 0.4},
                                  {"O", 1.0, 0.451, 0.758, 0.479, 0.2},
                                  {"Hf", 0.02, 0.2758, 0.0404, 0.2089, 0.15}};
  for (int i = 1; i <= 4; ++i) {
    SetTestAtom(i, rows[i - 1]);
    ATOM& a = Atoms[static_cast<size_t>(i)][1];
    std::string name = rows[i - 1].Name;
    UpperCaseCyr(name);
    DeleteBlanks(name);
    // The name is upper-cased and stripped of blanks, and a one-letter name gets a leading space
    // before the lookup: "O" becomes " O" and "Zr" becomes "ZR".
    if (name.size() == 1) name = " " + name;
    const int e = ElementIndex(name);
    a.Name = name;
    // An element the table lacks keeps its normalized name but gets no scattering, radius, weight
    // or cross-section data.
    if (e < 1) continue;
    const size_t k = static_cast<size_t>(e);
    a.ScatLength = ElementScatLengths[k];
    a.Radius = ElementRadii[k];
    a.Weight = ElementWeights[k];
    a.ScatCross = ElementScatCross[k];
    a.AbsCross = ElementAbsCross[k];
  }
}

void SetRietveldSpectraHeaders() {
  for (int k = 1; k <= 2; ++k) {
    TSpectrum& s = *Spectra[static_cast<size_t>(k)];
    // Channels 1..1024 of both spectra are zeroed with unit errors, so that channels outside the
    // table's span hold no earlier counts.
    for (int ch = 1; ch <= 1024; ++ch) {
      s.Counts[static_cast<size_t>(ch)] = 0.0;
      s.Errors[static_cast<size_t>(ch)] = 1.0;
    }
    // Spectrum 1 is analysed over 305..740 and spectrum 2 over 405..840, the same interval moved
    // by the 100 channels between their counts.
    SetTofHeader(s, k == 1 ? 305 : 405, k == 1 ? 740 : 840, 5, 5.0, 4.0);
    s.Normalized = s.AbsCorrected = s.NormalizedInFile = false;
  }
  Spectra[1]->Last = 1024;
  Spectra[1]->FileName = "\\kvep\\z.spc";
  Spectra[1]->Delay = -1.187;
  // Spectrum 2 holds the same data 100 channels later; its range must cover them.
  Spectra[2]->Last = std::max(Spectra[2]->Last, 1024);
  // The range is also kept within MaxChannels.
  Spectra[2]->Last = std::min(Spectra[2]->Last, MaxChannels);
  Spectra[2]->FileName = "\\kvep\\zz.sp";
  Spectra[2]->Delay = -101.187;
}

void TestRietveld() {
  // Both spectra must exist; otherwise nothing is changed.
  if (!Spectra[1] || !Spectra[2]) return;
  SetRietveldSpectraHeaders();
  NSpectra = 1;
  NPhases = 1;
  const std::vector<double>& counts = RietveldTestCounts();
  // At most 746 counts are used. Count j goes to channel j+59 of spectrum 1 and j+159 of spectrum
  // 2, so j=1 lands in channels 60 and 160. Spectrum 2 gets 1.25 times the count and the error,
  // and a negative count gets error 0.
  const int n = std::min(static_cast<int>(counts.size()), 746);
  for (int j = 1; j <= n; ++j) {
    const double c = counts[static_cast<size_t>(j - 1)];
    const size_t ch1 = static_cast<size_t>(j + 59), ch2 = static_cast<size_t>(j + 159);
    Spectra[1]->Counts[ch1] = c;
    Spectra[1]->Errors[ch1] = std::sqrt(std::max(c, 0.0));
    Spectra[2]->Counts[ch2] = 1.25 * c;
    Spectra[2]->Errors[ch2] = 1.25 * std::sqrt(std::max(c, 0.0));
  }
  SetZrO2Phase();
  // The set is analysed on spectrum 1's interval, 305..740 (436 channels): the working
  // interval is put there before the reflections are formed, so that they are known to
  // stand for it and a Prepare right after offers it.
  CurSpectrum = 1;
  IntervalFirst = Spectra[1]->AnalysisFirst;
  IntervalLast = Spectra[1]->AnalysisLast;
  IntervalLength = IntervalLast - IntervalFirst + 1;
  // Formed after the working interval is set.
  FormTestReflections(1.577, 3.8889);
  for (int k = 1; k <= 2; ++k) {
    TSpectrum& s = *Spectra[static_cast<size_t>(k)];
    // X becomes d only after phase 1 is set, over First..Last kept within 1..MaxChannels.
    for (int ch = std::max(s.First, 1); ch <= std::min(s.Last, MaxChannels); ++ch)
      s.X[static_cast<size_t>(ch)] = s.ChannelToD(ch);
  }
}

void SetTestAnisoPhase() {
  // The header is written only when spectrum 1 exists; the phase is set in any case.
  if (Spectra[1]) {
    TSpectrum& s = *Spectra[1];
    SetTofHeader(s, 301, 750, -1, 6.0, 5.0);
    s.Last = 1024;
    s.Delay = 0;
  }
  static const double cell[6] = {4.0, 5.0, 6.0, 80, 100, 110};
  SetTestPhase(1, 1, cell, 3);
  static const AtomRow rows[3] = {
      {"H", 1.0, 0.1, 0.2, 0.3, 0.15}, {"O", 1.0, 0, 0.3, 0.6, 0.4}, {"O", 1.0, 0.4, 0.75, 0.5, 0.2}};
  for (int i = 1; i <= 3; ++i) SetTestAtom(i, rows[i - 1]);
  // Atom 1 takes the first entry of ElementScatLengths; both oxygens get the fixed 0.5805.
  Atoms[1][1].ScatLength = ElementScatLengths[1];
  Atoms[2][1].ScatLength = 0.5805;
  Atoms[3][1].ScatLength = 0.5805;
}

// ---- Reflections ----

namespace {

// Edges and angles must be finite and positive, and angles below 180; the group must be at least
// 1, with at least one operation and a finite positive volume.
bool UsableCell(const LATTICE& p) {
  const double v[6] = {p.A, p.B, p.C, p.Alpha, p.Beta, p.Gamma};
  for (int i = 0; i < 6; ++i)
    if (!std::isfinite(v[i]) || v[i] <= 0 || (i >= 3 && v[i] >= 180)) return false;
  return p.GroupNumber >= 1 && p.OperationCount >= 1 && std::isfinite(p.Volume) && p.Volume > 0;
}

}  // namespace

bool FormTestReflections(double dMin, double dMax) {
  // An unusable cell returns false before any reflection or report is made.
  if (!UsableCell(Phases[1])) return false;
  GenerateHkls(1, dMin, dMax);
  // The generated count is kept within 0..MaxHklEntries before the hkl table is indexed.
  const int n = std::clamp(Phases[1].HklCount, 0, MaxHklEntries);
  for (int j = 1; j <= n; ++j) {
    HKLREC& r = Hkls[static_cast<size_t>(j)][1];
    // A reflection with d of 0 or less is skipped, since 1/d² would not be finite.
    if (r.D <= 0) continue;
    // The shared 1/d² is set for each reflection just before its structure factor is computed.
    CurrentInvD2 = 1 / (r.D * r.D);
    CalcStructureFactor(0, 1, r.H, r.K, r.L, 0, r.FCos, r.FSin, r.FMag);
  }
  ReportHklGeneration();
  NoCrystalInfo = false;
  return true;
}

bool TestMenuReflections() { return FormTestReflections(1.541, 3.895); }

// ---- d-spacing sets ----

namespace {

// Entry i := d and error (and x); the other fields cleared so that no index, phase or
// assignment of an earlier list stays attached to a new line.
void SetLine(int i, double d, double error, double x = 0) {
  DSPREC& e = DSpacings[static_cast<size_t>(i)];
  // The whole entry is reset first, so only d, error and x carry the new values.
  e = DSPREC{};
  e.D = d;
  e.Error = error;
  e.X = x;
}

void SetLines(const double* d, const double* error, int n, double commonError = -1) {
  for (int i = 1; i <= n; ++i) SetLine(i, d[i - 1], commonError >= 0 ? commonError : error[i - 1]);
  DSpacingCount = n;
}

void Finish(const char* trueCell) {
  // Runs only after the entries and DSpacingCount are in place.
  CalcMarkedDSpacings();
  TrueCellText = trueCell;
}

}  // namespace

void SetZrO2Data() {
  static const double d[18] = {3.70169, 3.64325, 3.16788, 2.84455, 2.60991, 2.54369, 2.34525, 2.32216, 2.25584,
                               2.19429, 2.0686,  2.02282, 1.99292, 1.86184, 1.82162, 1.80594, 1.61282, 1.59463};
  static const double e[18] = {0.003, 0.001, 0.002, 0.003, 0.001, 0.001, 0.001, 0.002, 0.001,
                               0.002, 0.002, 0.001, 0.003, 0.002, 0.001, 0.001, 0.002, 0.001};
  static const double x[18] = {707.3, 696.1, 605.5, 543.8, 499.0, 486.4, 448.6, 444.1, 431.5,
                               419.8, 395.8, 387.0, 381.3, 356.3, 348.7, 345.7, 308.8, 305.4};
  // Each line is moved by a part in a thousand, alternately up and down.
  double sign = 1;
  for (int i = 1; i <= 18; ++i) {
    SetLine(i, (1 + 0.001 * sign) * d[i - 1], e[i - 1], x[i - 1]);
    sign = -sign;
  }
  DSpacingCount = 18;
  NPhases = 1;
  Phases[1].CrystalSystem = 2;
  // The volume 150 lies just above the true cell's 141.2.
  CellVolumes[1] = 150.0;
  Finish("True: A=5.32  B=5.22  C=5.15  b=99.3  V=141.2");
}

void SetOrthorhombicData() {
  static const double d[12] = {6.5, 3.75, 3.26, 2.92, 2.77, 2.18, 2.12, 1.965, 1.741, 1.714, 1.686, 1.629};
  SetLines(d, nullptr, 12, 0.002);
  NPhases = 1;
  Phases[1].CrystalSystem = 3;
  CellVolumes[1] = 500.0;
  Finish("True: A=6.98  B=9.18  C=6.50  V=416.6 eps=0.00197");
}

void SetCubicData() {
  static const double d[6] = {2.0268, 1.4332, 1.1702, 1.0134, 0.9064, 0.8275};
  static const double e[6] = {0.0001, 0.0003, 0.0002, 0.0005, 0.0005, 0.001};
  SetLines(d, e, 6);
  Phases[1].CrystalSystem = 5;
  CellVolumes[1] = 50.0;
  Finish("True: A=2.03");
}

void SetTriclinicData() {
  static const double d[30] = {10.4, 5.73, 5.68, 5.48, 5.21, 5.15, 4.84, 4.73, 4.66,  4.28,  4.0,   3.99,  3.71, 3.57,  3.54,
                               3.48, 3.45, 3.3,  3.26, 3.18, 3.06, 3.05, 2.978, 2.904, 2.88, 2.867, 2.838, 2.824, 2.788, 2.749};
  static const double e[30] = {0.01,  0.003, 0.005, 0.002, 0.01,  0.005, 0.01,  0.001, 0.005, 0.008,
                               0.009, 0.002, 0.001, 0.01,  0.005, 0.01,  0.006, 0.001, 0.005, 0.006,
                               0.007, 0.003, 0.01,  0.009, 0.01,  0.002, 0.005, 0.002, 0.003, 0.003};
  SetLines(d, e, 30);
  NPhases = 1;
  Phases[1].CrystalSystem = 1;
  CellVolumes[1] = 500.0;
  Finish("True: A=10.7  B=6  C=6.1  a=107  b=103  g=82   V=363");
}

void SetTwoPhaseData() {
  static const double d[30] = {2.751, 2.53,  2.523, 2.323, 2.312, 1.959,  1.866,  1.778,  1.714,  1.581,
                               1.505, 1.418, 1.41,  1.375, 1.304, 3.8,    3.291,  2.327,  1.984,  1.9,
                               1.645, 1.51,  1.472, 1.343, 1.266, 1.1637, 1.1123, 1.0968, 1.0404, 1.0034};
  SetLines(d, nullptr, 30, 0.002);
  NPhases = 2;
  Phases[1].CrystalSystem = 2;
  Phases[2].CrystalSystem = 5;
  CellVolumes[1] = 100.0;
  CellVolumes[2] = 500.0;
  Finish("True: A1=4.68  B1=3.43  C1=5.13  b1=99.5  A2=6.58  V1=81  V2=285");
}

void SetMonoclinicData() {
  static const double dI[21][2] = {{5.5752, 5},  {4.3354, 14}, {3.8625, 2},  {3.609, 86},  {3.3639, 81}, {3.281, 5},
                                   {2.7809, 77}, {2.5963, 18}, {2.4109, 100}, {2.3678, 67}, {2.3235, 32}, {2.1655, 11},
                                   {2.0175, 8},  {1.928, 15},  {1.8997, 4},  {1.803, 7},   {1.7808, 10}, {1.7285, 1},
                                   {1.7024, 4},  {1.5905, 3},  {1.5194, 11}};
  // The error is 0.01/√intensity, so intensity 100 gives 0.001 and intensity 1 gives 0.01:
  // stronger lines get smaller errors.
  for (int i = 1; i <= 21; ++i) SetLine(i, dI[i - 1][0], 0.01 / std::sqrt(dI[i - 1][1]));
  DSpacingCount = 21;
  NPhases = 1;
  Phases[1].CrystalSystem = 2;
  CellVolumes[1] = 500.0;
  Finish("True: unknown");
}

void SetIndexingTestSet(int item) {
  // Each set brings its own Volume_max: left automatic, Prepare would replace
  // it by 3 d_1^3 (nine times the triclinic cell), far too loose a bound for
  // the search to end on the set's cell.
  if (item >= 1 && item <= 6) AutoVolume = false;
  // Items outside 1..6 change nothing, AutoVolume included.
  switch (item) {
    case 1: SetZrO2Data(); break;
    case 2: SetOrthorhombicData(); break;
    case 3: SetCubicData(); break;
    case 4: SetTriclinicData(); break;
    case 5: SetTwoPhaseData(); break;
    case 6: SetMonoclinicData(); break;
    default: break;
  }
}

// ---- Peak-analysis spectra ----

namespace {

// Channels 1..n of spectrum k as a spectrum of any kind with the given range of counts.
TSpectrum* KestaTarget(int k) {
  // Null for k outside 1..MaxSpectra or an unallocated spectrum; callers then change nothing.
  if (k < 1 || k > MaxSpectra || !Spectra[static_cast<size_t>(k)]) return nullptr;
  return Spectra[static_cast<size_t>(k)].get();
}

void SetAnySpectrum(TSpectrum& s, int n, double maxCount, double minCount, const std::string& name) {
  s.First = s.AnalysisFirst = 1;
  s.Last = s.AnalysisLast = n;
  s.Loaded = true;
  // Kind 2 is "Any" in the order of KindNames. MaxCount and MinCount are taken as given, not
  // computed from the counts.
  s.Kind = 2;
  s.MaxCount = maxCount;
  s.MinCount = minCount;
  s.FileName = name;
}

void SetCountsFrom(TSpectrum& s, const std::vector<double>& counts, bool withX, double fixedError = -1) {
  const int n = std::min(static_cast<int>(counts.size()), MaxChannels);
  for (int i = 1; i <= n; ++i) {
    const double c = counts[static_cast<size_t>(i - 1)];
    s.Counts[static_cast<size_t>(i)] = c;
    // A positive fixedError replaces the count-based error √(|c| + 1), which gives 1 for c = 0 and
    // 10 for c = 99.
    s.Errors[static_cast<size_t>(i)] = fixedError > 0 ? fixedError : std::sqrt(std::fabs(c) + 1);
    if (withX) s.X[static_cast<size_t>(i)] = i;
  }
}

void SetRecordSpectrum(int target, int record, double maxCount, double minCount, double fixedError = -1) {
  TSpectrum* s = KestaTarget(target);
  const TestSpectrumRecord& r = TestSpectrumRecordAt(record);
  // A missing spectrum or an empty record leaves everything unchanged.
  if (!s || r.Counts.empty()) return;
  SetCountsFrom(*s, r.Counts, true, fixedError);
  SetAnySpectrum(*s, static_cast<int>(r.Counts.size()), maxCount, minCount, r.FileName);
}

}  // namespace

void SetSmallPeakSpectrum() {
  TSpectrum* s = KestaTarget(CurSpectrum);
  const std::vector<double>& counts = SmallPeakTestCounts();
  if (!s || counts.empty()) return;
  // X is not written here, so the spectrum keeps its earlier X values.
  SetCountsFrom(*s, counts, false);
  s->Width0 = 6.0;
  s->Width1 = 6.0;
  SetAnySpectrum(*s, static_cast<int>(counts.size()), 682.0, 0, "small.spc");
}

// Always spectrum 1, whatever CurSpectrum is; the given MinCount is -399.
void SetHighCountSpectrum() { SetRecordSpectrum(1, 1, 145387.0, -399.0); }

void SetAsymmetricPeakSpectrum() { SetRecordSpectrum(CurSpectrum, 2, 23149.0, 0); }

void SetExponentialSpectrum() {
  TSpectrum* s = KestaTarget(CurSpectrum);
  if (!s) return;
  for (int i = 1; i <= 512; ++i) {
    // At i = 1 the terms give 935.5 + 485.9 + 296.0 + 25 ≈ 1742.4, and by i = 512 only about 25.3
    // remain.
    const double y = 1000 * std::exp(-i / 15.0) + 500 * std::exp(-i / 35.0) + 300 * std::exp(-i / 75.0) + 25;
    const double error = std::sqrt(y + 1);
    const size_t c = static_cast<size_t>(i);
    s->Errors[c] = error;
    s->X[c] = i;
    // Uniform noise of up to half an error either way, clipped at 0, so each call gives different
    // counts.
    s->Counts[c] = std::max(0.0, y + (RandomUniform() - 0.5) * error);
  }
  SetAnySpectrum(*s, 512, 1761.0, 0, "expo.spc");
}

// Record 3 with every error fixed at 0.01 instead of the count-based one.
void SetDecaySpectrum() { SetRecordSpectrum(CurSpectrum, 3, 29.0, 0, 0.01); }

void SetKestaTestSpectrum(int item) {
  switch (item) {
    case 1: SetSmallPeakSpectrum(); break;
    case 2: SetHighCountSpectrum(); break;
    case 3: SetAsymmetricPeakSpectrum(); break;
    case 4: SetExponentialSpectrum(); break;
    case 5: SetDecaySpectrum(); break;
    // Items outside 1..5 change nothing.
    default: break;
  }
}
