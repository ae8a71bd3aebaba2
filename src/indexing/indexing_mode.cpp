#include "indexing/indexing_mode.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/analysis_state.h"
#include "core/cell_geometry.h"
#include "core/math_helpers.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/param_layout.h"
#include "core/spectrum.h"
#include "core/text_lines.h"
#include "crystal/fit_setup.h"
#include "crystal/hkl_sets.h"
#include "crystal/space_groups.h"
#include "indexing/cell_search.h"
#include "indexing/line_start_cells.h"

int DSourceChoice = 1;
bool RefinePositions = true;
int LineUnits = 0;
std::array<int, MaxPhases + 1> MinPhaseLines{};
std::array<std::array<int, 7>, MaxPhases + 1> CellBins{};
int TriesPerBin = 1;
std::array<double, MaxPhases + 1> AutoVolumes{};

void ResetIndexingModeState() {
  DSourceChoice = 1;
  RefinePositions = true;
  LineUnits = 0;
  MinPhaseLines.fill(0);
  for (auto& row : CellBins) row.fill(1);
  TriesPerBin = 1;
  AutoVolumes.fill(0);
}

namespace {

const char* const ModeName = "Powder Indexing";

int LineCount() { return std::clamp(DSpacingCount, 0, MaxDSpacings); }

int PhaseCount() { return std::clamp(NPhases, 1, MaxIndexPhases); }

// Angle in degrees of a stored cosine (a value outside -1..1 is taken at its limit).
double CosToDegrees(double c) {
  const double s = c < 0 ? -1.0 : 1.0;
  return std::acos(s * std::min(std::abs(c), 1.0)) * DegPerRad;
}

void Fix(PARREC& r, double value) {
  r.Value = r.Lower = r.Upper = value;
}


void MeanExpError() {
  double sum = 0;
  for (int i = 1; i <= LineCount(); ++i) sum += DSpacings[i].Error;
  ExpError = sum / std::max(1, LineCount());
}

}  // namespace

// ---------------------------------------------------------------------------
// The observed-line list

void SortAndCheckLines() {
  CalcMarkedDSpacings();
  MeanExpError();
}

bool TransformDErrorValues(int choice, double c) {
  const int n = LineCount();
  if (n == 0) {
    ShowMsg("Error, no d-spacings");
    return false;
  }
  if (c == 0) {
    ShowMsg("Error ,const=0");
    return false;
  }
  switch (choice) {
    case MultiplyErrors:
      for (int i = 1; i <= n; ++i) DSpacings[i].Error *= c;
      break;
    case IntensitiesToErrors: {
      double m = std::abs(DSpacings[1].Error);
      for (int i = 1; i <= n; ++i) m = std::max(m, DSpacings[i].Error);
      if (m == 0) {
        ShowMsg("d-spacing errors=0!");
        return false;
      }
      for (int i = 1; i <= n; ++i) {
        double e = DSpacings[i].Error;
        if (m < 1) e /= m;
        DSpacings[i].Error = c / std::sqrt(std::max(std::abs(e), 1e-6));
      }
      break;
    }
    case ConstantErrors:
      for (int i = 1; i <= n; ++i) DSpacings[i].Error = c;
      break;
    case ErrorsAsPartOfD:
      for (int i = 1; i <= n; ++i) DSpacings[i].Error = DSpacings[i].D * c;
      break;
    default:
      return false;
  }
  MeanExpError();
  return true;
}

int DefaultCloseDeletions() { return std::max(1, Round(LineCount() / 10.0)); }

int DeleteCloseDSpacingValues(double value, std::vector<std::pair<double, double>>* removed) {
  const int count = LineCount();
  const int n = std::max(0, std::min(Round(value), std::max(0, count - 7)));
  for (int k = 1; k <= n; ++k) {
    double best = 100000;
    int at = 0;
    for (int i = 2; i <= count; ++i) {
      const double g = std::abs(DSpacings[i].D - DSpacings[i - 1].D);
      if (g <= best) {
        best = g;
        at = i;
      }
    }
    if (at > 0) {
      if (removed) removed->emplace_back(DSpacings[at].D, DSpacings[at - 1].D);
      DSpacings[at].D = 1000.0 * k;
    }
  }
  int kept = 0;
  for (int i = 1; i <= count; ++i)
    if (DSpacings[i].D < 1000) DSpacings[++kept] = DSpacings[i];
  DSpacingCount = kept;
  SortAndCheckLines();
  return count - kept;
}

bool TwoThetasToDValues() {
  const int n = LineCount();
  if (n == 0) {
    ShowMsg("No thetas");
    return false;
  }
  const TSpectrum* s = CurrentSpectrum();
  if (!s || s->Wavelength == 0) {
    ShowMsg("No lambda");
    return false;
  }
  for (int i = 1; i <= n; ++i) {
    DSPREC& line = DSpacings[i];
    const double before = line.D;
    if (s->Kind == 1) {
      // The position is an angle here, not a channel: Bragg's law on it directly.
      const double theta = PosUnits == 1 ? line.X + s->Delay / 2 : (line.X + s->Delay) / 2;
      const double sn = std::sin(std::max(1e-5, theta) / DegPerRad);
      line.D = sn > 0 ? s->Wavelength / 2 / sn : 1e-5;
    } else {
      line.D = s->ChannelToD(line.X);
    }
    // A line keeps its own error (in angstrom, as every line holds it), scaled
    // with its d: the default error would make a found low-angle line ten
    // times more precise than it is and a high-angle one ten times less.
    line.Error = line.Error > 0 && before > 0 ? line.Error * line.D / before : DError;
  }
  SortAndCheckLines();
  return true;
}

namespace {

// How well a peak's top gives a line's position, in channels: a tenth of the
// peak's width (the peak's asymmetry and its neighbours move the top by about
// that), the channel grid the top is found on (uniform over a channel), and
// the counting noise of the top (the bound a Gaussian of that width and
// height sets, sqrt(2 s / sqrt(pi)) sigma / h channels for s its standard
// deviation). The width is the one the peak search is given: Width0 at the
// start of the analysis interval to Width1 (Width0 when not positive) at its
// end. 0 when the spectrum gives no width.
double PeakPositionError(const TSpectrum& s, double pos) {
  const double span = std::max(1, s.AnalysisLast - s.AnalysisFirst);
  const double end = s.Width1 > 0 ? s.Width1 : s.Width0;
  const double width = s.Width0 + (end - s.Width0) * std::clamp((pos - s.AnalysisFirst) / span, 0.0, 1.0);
  if (!(width > 0) || !std::isfinite(width) || !(std::fabs(pos) <= MaxChannels)) return 0;
  double e2 = 0.01 * width * width + 1.0 / 12;
  const int ch = Round(pos);
  const int reach = std::max(1, Round(std::min(width, double(MaxChannels))));
  const int lo = std::max({ch - reach, s.First, 0}), hi = std::min({ch + reach, s.Last, MaxChannels});
  if (ch >= lo && ch <= hi) {
    double floor = s.Counts[ch];
    for (int i = lo; i <= hi; ++i) floor = std::min(floor, s.Counts[i]);
    const double height = s.Counts[ch] - floor, sigma = s.Errors[ch];
    if (height > 0 && sigma > 0) e2 += (sigma / height) * (sigma / height) * 2 * (width / 2.3548) / std::sqrt(std::numbers::pi);
  }
  return std::sqrt(e2);
}

}  // namespace

double FoundLineError(const TSpectrum& s, double pos) {
  const double e = PeakPositionError(s, pos);
  if (!(e > 0) || !std::isfinite(e)) return DError;
  const double error = std::fabs(s.ChannelToD(pos + e) - s.ChannelToD(pos - e)) / 2;
  return error > 0 && std::isfinite(error) ? error : DError;
}

bool MarkedPointsToDSpacings() {
  const TSpectrum* s = CurrentSpectrum();
  const int marks = std::clamp(MarkedCount, 0, MaxMarkedPos);
  if (marks == 0 || !s) {
    ShowMsg("Error, no marked points (peaks)");
    return false;
  }
  DSpacingCount = 0;
  for (int j = 1; j <= marks && DSpacingCount < MaxDSpacings; ++j) {
    const double m = MarkedPos[j];
    if (!(m >= 3 && m <= 16381)) continue;
    int ch = Round(m);
    double pos = ch;
    if (RefinePositions) {
      // Up to the top of the line the mark is on, at most three channels: the
      // largest count of the window may lie on the flank of a stronger
      // neighbour, and a centroid there sits on neither line.
      int top = ch;
      const int step = s->Counts[ch + 1] > s->Counts[ch] ? 1 : s->Counts[ch - 1] > s->Counts[ch] ? -1 : 0;
      while (step != 0 && std::abs(top + step - ch) <= 3 && s->Counts[top + step] > s->Counts[top]) top += step;
      ch = top;
      double sum = 0, weighted = 0;
      for (int i = -2; i <= 2; ++i) {
        const double a = std::abs(s->Counts[std::clamp(ch + i, 0, MaxChannels)]);
        sum += a;
        weighted += i * a;
      }
      pos = ch + weighted / std::max(sum, 1.0);
      MarkedPos[j] = Round(pos);
    }
    DSPREC& line = DSpacings[++DSpacingCount];
    line = DSPREC{};
    line.D = s->ChannelToD(pos);
    line.Error = FoundLineError(*s, pos);
    line.X = s->Kind == 1 ? s->XAt(pos) : pos;
  }
  return true;
}

bool PhaseReflectionsToDSpacings(int phase) {
  if (phase < 1 || phase > MaxPhases || Phases[phase].HklCount <= 0) {
    ShowMsg("No hkls for phase " + std::to_string(phase));
    return false;
  }
  const TSpectrum* s = CurrentSpectrum();
  const int n = std::min({Phases[phase].HklCount, MaxDSpacings, MaxHklEntries});
  for (int j = 1; j <= n; ++j) {
    DSPREC& line = DSpacings[j];
    line = DSPREC{};
    line.D = Hkls[j][phase].D;
    line.Error = DError;
    line.X = s ? s->DToChannel(line.D) : 0;
  }
  DSpacingCount = n;
  return true;
}

std::vector<std::string> DSpacingListLines() {
  static const TSpectrum none;
  const TSpectrum& s = CurrentSpectrum() ? *CurrentSpectrum() : none;
  std::vector<std::string> lines;
  const char* const calc = PosUnits == 0 ? " d_calc " : PosUnits == 3 ? " ch_calc " : " ang_calc ";
  lines.push_back(std::string("   N   d_exp   error") + calc + "  ang/ch      hkl    phase");
  for (int i = 1; i <= LineCount(); ++i) {
    const DSPREC& e = DSpacings[i];
    std::string t = FormatInt(i, 4) + FormatReal(8, 4, e.D) + FormatReal(8, 4, e.Error);
    t += PosUnits == 0 ? FormatReal(8, 4, e.DCalc) : FormatReal(8, 2, e.XCalc);
    t += FormatReal(8, 2, e.X) + FormatInt(e.H, 4) + FormatInt(e.K, 4) + FormatInt(e.L, 4);
    t += NPhases > 1 ? FormatInt(e.Phase, 4) : std::string("    ");
    if (e.Assigned) t += "    OK";
    lines.push_back(t);
  }
  const std::string pad(8, ' ');
  const char* const kinds[] = {"dspacings", "thetas", "2thetas", "TOFchans"};
  lines.push_back("Average exp-error = " + FormatReal(12, 5, ExpError));
  lines.push_back(pad + "Fitted data = " + kinds[std::clamp(PosUnits, 0, 3)]);
  // The calibration of the spectrum's kind: an angular one has no flight path or
  // Bragg angle, a time-of-flight one no wavelength.
  if (s.Kind == 1) {
    lines.push_back(pad + "Lambda= " + FormatReal(8, 5, s.Wavelength));
    lines.push_back(pad + "0-shift= " + FormatReal(14, 4, s.Delay));
  } else {
    lines.push_back(pad + "Fpath= " + FormatReal(9, 4, s.FlightPath));
    lines.push_back(pad + "Bragg angle= " + FormatReal(8, 2, s.BraggAngle));
    lines.push_back(pad + "Delay= " + FormatReal(14, 4, s.Delay));
  }
  lines.push_back(pad + "Chan.width= " + FormatReal(8, 4, s.ChannelWidth));
  lines.push_back(pad + (FitKinematic == 0 ? "No " : "") + "cyn.par.fitting");
  return lines;
}

std::vector<std::string> DSpacingMemoLines() {
  std::vector<std::string> lines;
  for (int i = 1; i <= LineCount(); ++i) {
    const DSPREC& e = DSpacings[i];
    lines.push_back(FormatReal(8, 4, e.D) + FormatReal(8, 4, e.Error) + FormatReal(8, 2, e.X) +
                    FormatInt(e.H, 4) + FormatInt(e.K, 4) + FormatInt(e.L, 4) + FormatInt(e.Phase, 4));
  }
  return lines;
}

int DSpacingsFromMemoLines(const std::vector<std::string>& lines) {
  const TSpectrum* s = CurrentSpectrum();
  int count = 0;
  bool tooMany = false;
  for (const std::string& text : lines) {
    int n = 0;
    ParseRealList(n, text);
    if (n <= 0) continue;
    if (count >= MaxDSpacings) {
      tooMany = true;
      break;
    }
    double v[8] = {};
    for (int k = 1; k <= std::min(n, 7); ++k) v[k] = NumBuf[k];
    DSPREC& e = DSpacings[++count];
    e = DSPREC{};
    e.D = v[1];
    e.Error = v[2];
    e.X = v[3];
    e.H = Round(v[4]);
    e.K = Round(v[5]);
    e.L = Round(v[6]);
    e.Phase = Round(v[7]);
    if (s && s->Loaded && e.D > 0 && e.X == 0) e.X = s->DToChannel(e.D);
  }
  if (tooMany) ShowMsg("Too many d-spacings, kept " + std::to_string(MaxDSpacings));
  DSpacingCount = count;
  SortAndCheckLines();
  return DSpacingCount;
}

// ---------------------------------------------------------------------------
// Cell records

void ApplyCellSymmetry(PARREC* r, int phase, int system) {
  // The search holds a monoclinic cell with b unique (setting 2).
  ImposeCellConstraints(r, 6 * (phase - 1) + 1, system, 2, CellRecordLayout::Indexing);
}

void SetDefaultBins(int phase, int system) {
  if (phase < 1 || phase > MaxIndexPhases) return;
  if (!CellBinsSet) {
    auto& bins = CellBins[phase];
    bins.fill(1);
    TriesPerBin = 1;
    const bool first = phase == 1;
    switch (system) {
      case 1: bins[1] = bins[2] = bins[3] = 6; bins[4] = bins[5] = bins[6] = 2; break;
      // A lone monoclinic phase has its edges in bins of about 0.8 A: with 8
      // (about 1.2 A) a P2_1/c cell, whose h0l and 0k0 absences thin out the
      // lines, was reached in a third of the runs only. Beside other phases the
      // grid is their product, and 8 keeps it within a few seconds.
      case 2: bins[1] = bins[2] = bins[3] = PhaseCount() == 1 ? 12 : 8; bins[5] = 4; break;
      case 3: bins[1] = bins[2] = bins[3] = first ? 16 : 4; break;
      case 4:
      case 6: bins[1] = bins[3] = first ? 40 : 4; break;
      case 5: bins[1] = first ? 50 : 5; break;
      case 7: bins[1] = 40; bins[4] = 40; break;
      default: break;
    }
    // One flag for all phases: it is raised once the last phase has its defaults.
    if (phase >= PhaseCount()) CellBinsSet = true;
  }
  for (int i = 1; i <= 6; ++i) TrialGrid[6 * (phase - 1) + i].Bins = std::max(1, CellBins[phase][i]);
  if (IndexFitObj) IndexFitObj->TriesPerBin = TriesPerBin;
}

void CheckPhaseLineCounts(bool& ok) {
  ok = true;
  RecalcAndAssignPeaks();
  CalcPhaseDeviations();
  if (PhaseCount() == 1) return;
  for (int p = 1; p <= PhaseCount(); ++p)
    if (PhaseLineCount[p] < MinPhaseLines[p]) ok = false;
}

int MinLinesForParameters(int system) {
  switch (system) {
    case 1: return 6;
    case 2: return 4;
    case 3: return 3;
    case 5: return 1;
    default: return 2;
  }
}

int TrialsForSystem(int system) {
  switch (system) {
    case 1: return 4000;
    case 2: return 3000;
    case 5: return 1000;
    default: return 2000;
  }
}

int AutoIndexBound(int, int indexingMode) {
  const int n = LineCount();
  if (n == 0 || DSpacings[n].D <= 0) return 0;
  // Every phase gets the margin of the first: a later phase may well have the
  // larger cell, and without the margin its lines of small d have no reflection.
  const int extra = indexingMode == -1 ? 3 : 2;
  return Round(DSpacings[1].D / DSpacings[n].D + 0.5) + extra;
}

namespace {

void DefaultCellRecords(PARREC* r, int phase, int system);

// Lattice points (one of each +- pair) of a primitive cell for each distinct d:
// the operations of the Laue group of the crystal system, halved.
int PointsPerDistinctD(int system) {
  switch (system) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    case 4: return 8;
    case 5: return 24;
    case 6: return 12;
    case 7: return 6;
    default: return 1;
  }
}

// Lattice points of the cell per primitive one: A, B, C and I centring two, F four.
int CentringFactor(int latticeType) {
  switch (latticeType) {
    case 1:
    case 2:
    case 3:
    case 5: return 2;
    case 4: return 4;
    default: return 1;
  }
}

// The smallest observed d of the lines in use, and their number.
int LinesDownTo(double& dLast) {
  int n = 0;
  dLast = 0;
  for (int i = 1; i <= LineCount(); ++i) {
    const double d = DSpacings[i].D;
    if (!(d > 0)) continue;
    dLast = n == 0 ? d : std::min(dLast, d);
    ++n;
  }
  return n;
}

}  // namespace

double LineCountVolume(int p) {
  if (p < 1 || p > MaxPhases) return 0;
  double dLast = 0;
  const int n = LinesDownTo(dLast);
  if (n == 0) return 0;
  // (4 pi / 3) V / d^3 points within 1/d, two of them (+-) for each point counted.
  const double perPoint = 2.0 * PointsPerDistinctD(Phases[p].CrystalSystem) * CentringFactor(Phases[p].LatticeType);
  return n * perPoint * dLast * dLast * dLast * 3 / (4 * 3.14159265358979323846);
}

double LinesVolumeMax(int p) {
  const double v = LineCountVolume(p);
  if (!(v > 0) || LineCount() < 1) return 0;
  const double d1 = DSpacings[1].D;
  const double floor = Phases[p].CrystalSystem >= 3 ? 3 : 2;
  return std::ceil(std::clamp(3 * d1 * d1 * d1, floor * v, 5 * v));
}

namespace {

// The largest index bound whose box of reflections (h from -n, k from -n or
// 0 by the system, l from 0, each to n) the list of a phase holds.
int LargestIndexBound(int p) {
  const int system = Phases[p].CrystalSystem;
  const bool hFromZero = system == 3 || system == 4 || system == 5;
  const bool kFromZero = hFromZero || system == 2 || system == 6;
  int n = 1;
  while ((hFromZero ? n + 2 : 2 * n + 3) * (kFromZero ? n + 2 : 2 * n + 3) * (n + 2) <= MaxHklEntries) ++n;
  return n;
}

}  // namespace

double LinesLongestEdge(int p) {
  const int system = p >= 1 && p <= MaxPhases ? Phases[p].CrystalSystem : 0;
  if (p != 1 || PhaseCount() != 1 || system < 1 || system > 3 || LineCount() < 1) return 0;
  const double edge = DSpacings[1].D + 0.25;
  // Bounds wide enough for any cell of the lines; the angles as the start
  // cell has them.
  std::array<PARREC, 7> wide{};
  DefaultCellRecords(wide.data(), 1, system);
  std::array<PARREC, 6> cell{};
  for (int i = 0; i < 6; ++i) cell[static_cast<size_t>(i)] = wide[static_cast<size_t>(i + 1)];
  for (int i = 0; i < 3; ++i) cell[static_cast<size_t>(i)].Upper = 4 * edge;
  LineStartCells starts;
  StartCellsFromTheLines(cell.data(), starts);
  // The cells that explain (nearly) the most lines, less those of twice the
  // volume of the smallest of them (which hold it as a sub-cell).
  int most = 0;
  for (int c = 0; c < starts.count; ++c) most = std::max(most, starts.linesExplained[static_cast<size_t>(c)]);
  auto volumeOf = [&](int c) {
    const auto& v = starts.cell[static_cast<size_t>(c)];
    return CellVolumeFromCosines(v[3], v[4], v[5], v[0], v[1], v[2]);
  };
  double smallest = 1e300;
  for (int c = 0; c < starts.count; ++c)
    if (starts.linesExplained[static_cast<size_t>(c)] >= most - 1) smallest = std::min(smallest, volumeOf(c));
  double longest = 0;
  for (int c = 0; c < starts.count; ++c)
    if (starts.linesExplained[static_cast<size_t>(c)] >= most - 1 && volumeOf(c) <= 1.5 * smallest)
      for (int i = 0; i < 3; ++i) longest = std::max(longest, starts.cell[static_cast<size_t>(c)][static_cast<size_t>(i)]);
  return longest;
}

bool VolumeMaxFromLines(int p) {
  return p >= 1 && p <= MaxPhases && AutoVolumes[p] > 0 && CellVolumes[p] == AutoVolumes[p];
}

std::string VolumeMaxText(int p) {
  if (p < 1 || p > MaxPhases) return "";
  std::string text = "Volume_max =" + FormatReal(8, 0, CellVolumes[p]) + " A^3";
  if (!VolumeMaxFromLines(p)) return text + " as entered";
  double dLast = 0;
  const int n = LinesDownTo(dLast);
  return text + " from " + std::to_string(n) + " lines down to d =" + FormatReal(10, 4, dLast) + " A";
}

void AutoPhaseBounds(int p) {
  if (p < 1 || p > MaxIndexPhases) return;
  // Every phase from all the lines: any of them may own most of them.
  if (AutoVolume && LineCount() > 0) {
    CellVolumes[p] = LinesVolumeMax(p);
    AutoVolumes[p] = CellVolumes[p];
  }
  if (AutoHklBounds) {
    int n = AutoIndexBound(p, IndexingMode);
    // An edge the cells of the lines have beyond the first line's d needs
    // indices up to itself over the last line's d.
    const double longest = LinesLongestEdge(p), dLast = LineCount() > 0 ? DSpacings[LineCount()].D : 0;
    if (dLast > 0 && longest > DSpacings[1].D)
      n = std::max(n, std::min(Round(longest / dLast + 0.5) + (IndexingMode == -1 ? 3 : 2), LargestIndexBound(p)));
    HMax[p] = KMax[p] = LMax[p] = n;
    HMin[p] = KMin[p] = -n;
  }
  ClampIndexBounds(p);
}

void ClampIndexBounds(int p) {
  const int system = Phases[p].CrystalSystem;
  if (system == 3 || system == 4 || system == 5) {
    HMin[p] = std::max(HMin[p], 0);
    KMin[p] = std::max(KMin[p], 0);
  }
  if (system == 2 || system == 6) KMin[p] = std::max(KMin[p], 0);
}

namespace {

// The start cell of phase p from the first line, within the Part's bounds.
void DefaultCellRecords(PARREC* r, int phase, int system) {
  const int b = 6 * (phase - 1);
  // Every phase from the largest d: any phase may own that line, and an edge
  // capped by the second line (as once for phase 2) shuts out most real cells.
  const double edge = (LineCount() > 0 ? DSpacings[1].D : 0.0) + 0.25;
  for (int i = 1; i <= 3; ++i) {
    PARREC& e = r[b + i];
    e.Value = edge;
    e.Lower = 2.0;
    e.Upper = 2 * edge;
  }
  const double c90 = 0, c135 = std::cos(135 / DegPerRad);
  for (int i = 4; i <= 6; ++i) {
    PARREC& e = r[b + i];
    e.Value = c90;
    e.Lower = system == 7 ? 0 : c135;
    e.Upper = system == 7 ? std::cos(45 / DegPerRad) : c90;
  }
  if (system == 1) {
    r[b + 6].Lower = std::cos(115 / DegPerRad);
    r[b + 6].Upper = std::cos(75 / DegPerRad);
  }
  if (system == 6) Fix(r[b + 6], -0.5);
}

}  // namespace

void InitialCellRecords(PARREC* r, int phase, int system) {
  DefaultCellRecords(r, phase, system);
  const int b = 6 * (phase - 1);
  const double edge = (LineCount() > 0 ? DSpacings[1].D : 0.0) + 0.25;
  // The first line need not be the first order of the longest edge.
  const double longest = LinesLongestEdge(phase);
  if (1.1 * longest > 2 * edge)
    for (int i = 1; i <= 3; ++i) r[b + i].Upper = 1.1 * longest;
}

void SetVolumeScales() {
  if (!IndexFitObj) return;
  const double n = std::max(1, LineCount());
  for (int p = 1; p <= PhaseCount(); ++p) {
    const int b = 6 * (p - 1);
    const double abc = IndexFitObj->Params[b + 1].Value * IndexFitObj->Params[b + 2].Value *
                       IndexFitObj->Params[b + 3].Value;
    VolumeScale[p] = VolumeMinKind == 1 ? 1 / std::max(abc / n, 1.0)
                                        : 1 / std::max(std::pow(std::max(abc / n, 0.0), 0.677777), 1.0);
  }
}

void StoreIndexedCells() {
  if (!IndexFitObj) return;
  for (int p = 1; p <= PhaseCount(); ++p) {
    const int b = 6 * (p - 1);
    const PARREC* r = &IndexFitObj->Params[b];
    double v[7], e[7];
    for (int i = 1; i <= 6; ++i) {
      v[i] = r[i].Value;
      e[i] = r[i].Error;
    }
    LATTICE& ph = Phases[p];
    if (ph.CrystalSystem == 2 && ph.Setting == 1) {
      // Searched with b unique; the phase is kept with c unique.
      std::swap(v[2], v[3]);
      std::swap(e[2], e[3]);
      const double cb = v[5], eb = e[5];
      v[5] = v[4];
      e[5] = e[4];
      v[6] = cb;
      e[6] = eb;
      v[4] = 0;
      e[4] = 0;
    }
    ph.Volume = CellVolumeFromCosines(v[4], v[5], v[6], v[1], v[2], v[3]);
    ph.A = v[1];
    ph.B = v[2];
    ph.C = v[3];
    ph.Alpha = CosToDegrees(v[4]);
    ph.Beta = CosToDegrees(v[5]);
    ph.Gamma = CosToDegrees(v[6]);
    for (int i = 1; i <= 3; ++i) ph.CellErrors[i] = e[i];
    for (int i = 4; i <= 6; ++i)
      ph.CellErrors[i] = e[i] * DegPerRad / std::sqrt(std::max(1 - v[i] * v[i], 1e-12));
    const TCell cell{ph.A, ph.B, ph.C, ph.Alpha, ph.Beta, ph.Gamma};
    TCell recip{};
    double rv = 0;
    CalcReciprocalCell(cell, recip, rv, 0);
    for (int i = 1; i <= 6; ++i) ph.ReciprocalCell[i] = recip[static_cast<size_t>(i - 1)];
    for (int i = 1; i <= 3; ++i) ph.CellCopy[i] = cell[static_cast<size_t>(i - 1)];
  }
  NoCrystalInfo = false;
  FitPending[1] = false;
}

bool FinishIndexingPreparation(std::vector<std::string>& info) {
  if (!IndexFitObj) CreateIndexFitObj();
  TAULSM& e = *IndexFitObj;
  const int n = PhaseCount();
  e.NPoints = LineCount();
  e.NPar = 6 * n + 3 * FitKinematic;
  e.NTrials = 0;
  for (int p = 1; p <= n; ++p) e.NTrials += TrialsForSystem(Phases[p].CrystalSystem);
  for (int k = 1; k <= MaxIndexPar; ++k) e.Params[k] = ParamArray[k];
  MakeParamNames();
  SetParamArrayReady(1, 1);
  GenerateHklSets(IndexingMode == 1 ? 1 : 0);
  int total = 0;
  for (int p = 1; p <= n; ++p) total += std::max(Phases[p].HklCount, 0);
  if (total == 0) {
    ShowMsg("No hkls generated");
    return false;
  }
  // The lines are shared among the phases: only all reflections together must
  // outnumber them. (Each phase against every line refused a centred cubic
  // phase, whose few reflections hold its own lines well.) A phase without any
  // reflection can take no line at all.
  bool empty = false;
  for (int p = 1; p <= n; ++p) empty = empty || Phases[p].HklCount <= 0;
  if (total < LineCount() || empty) {
    ShowMsg("Error, more ds than hkls " + std::to_string(LineCount()) + " < " + std::to_string(total));
    return false;
  }
  RecalcHklDSpacings();
  info.clear();
  for (int p = 1; p <= n; ++p) {
    const int s = Phases[p].CrystalSystem;
    MinPhaseLines[p] = s == 1 ? 7 : s == 2 ? 5 : s == 3 ? 4 : 3;
    info.push_back("For " + std::to_string(Phases[p].HklCount) + " reflections hkls generated");
    info.push_back(" for phase " + std::to_string(p));
  }
  e.BestFunctional = e.BestMeanDeviation = e.BestMaxDeviation = 1e19;
  if (IndexingMode == 1) {
    FitControls.ConvergenceMode = 0;
    FitControls.MaxIter = 30;
    FitControls.Step = 0.25;
  } else {
    FitControls.MaxIter = 8;
    FitControls.Step = 0.95;
    FitControls.Damp = 0.025;
    FitControls.ConvergenceMode = 1;
    FitControls.Alpha = 1.0;
    FitControls.ChiLimit = 0;
  }
  PreparePending[1] = false;
  info.push_back(" Data prepared");
  return true;
}

std::string IndexingModeCaption(int mode) {
  switch (mode) {
    case -1: return " Indexing only";
    case 1: return " Unit cell determination";
    default: return " Full powder indexing";
  }
}

std::vector<std::string> IndexingHeaderLines() {
  std::vector<std::string> lines;
  lines.push_back(std::string(72, '*'));
  lines.push_back(std::string("* Starting ") + ModeName + "     Mode= " + IndexingModeCaption(IndexingMode));
  for (int p = 1; p <= PhaseCount(); ++p) {
    const int system = std::clamp(Phases[p].CrystalSystem, 1, 7);
    const std::string ps = std::to_string(p);
    lines.push_back("* Phase " + FormatInt(p, 1) + "  Minimizer = " + FormatReal(12, 6, VolumeMinimizers[p]) +
                    "  symmetry= " + CrystalSystems[static_cast<size_t>(system)].Name);
    lines.push_back("  HKL_max/min_ph" + ps + FormatInt(HMax[p], 5) + FormatInt(HMin[p], 4) + FormatInt(KMax[p], 5) +
                    FormatInt(KMin[p], 4) + FormatInt(LMax[p], 5) + "    V_max=" + FormatReal(7, 0, CellVolumes[p]) +
                    "   N_ref=" + FormatInt(Phases[p].HklCount, 5));
    const PARREC* r = IndexFitObj ? &IndexFitObj->Params[6 * (p - 1)] : &ParamArray[6 * (p - 1)];
    std::string hi = "  Par_max_ph" + ps, lo = "  Par_min_ph" + ps;
    for (int i = 1; i <= 3; ++i) {
      hi += FormatReal(8, 2, r[i].Upper);
      lo += FormatReal(8, 2, r[i].Lower);
    }
    for (int i = 4; i <= 6; ++i) {
      hi += FormatReal(8, 2, CosToDegrees(r[i].Lower));
      lo += FormatReal(8, 2, CosToDegrees(r[i].Upper));
    }
    lines.push_back(hi);
    lines.push_back(lo);
  }
  lines.push_back("* N of trials = " + FormatInt(TotalTries, 8));
  return lines;
}

std::vector<std::string> IndexingFitLabels() {
  std::vector<std::string> labels;
  if (!IndexFitObj) return labels;
  for (int p = 1; p <= PhaseCount(); ++p) {
    const PARREC* r = &IndexFitObj->Params[6 * (p - 1)];
    std::string t = "Parameters, ph" + std::to_string(p) + " = ";
    for (int i = 1; i <= 3; ++i) t += FormatReal(8, 3, r[i].Value);
    for (int i = 4; i <= 6; ++i) t += FormatReal(8, 2, CosToDegrees(r[i].Value));
    t += "      V= " +
         FormatReal(8, 1, CellVolumeFromCosines(r[4].Value, r[5].Value, r[6].Value, r[1].Value, r[2].Value, r[3].Value));
    labels.push_back(t);
  }
  return labels;
}

IndexingFitPicture IndexingFitTicks(int Width) {
  IndexingFitPicture pic;
  const int n = LineCount();
  if (n == 0) return pic;
  pic.DFirst = DSpacings[1].D;
  pic.DLast = DSpacings[n].D;
  const double span = pic.DFirst - pic.DLast;
  auto column = [&](double d) {
    return span > 0 ? static_cast<int>(std::lround((d - pic.DLast) / span * Width)) : Width / 2;
  };
  for (int i = 1; i <= n; ++i)
    if (DSpacings[i].D > 0) pic.Observed.push_back(column(DSpacings[i].D));
  for (int p = 1; p <= PhaseCount(); ++p) {
    std::vector<int> ticks;
    const int count = std::clamp(Phases[p].HklCount, 0, MaxHklEntries);
    for (int j = 1; j <= count; ++j) {
      const double d = Hkls[j][p].D;
      if (d >= pic.DLast && d <= pic.DFirst) ticks.push_back(column(d));
    }
    pic.Calculated.push_back(std::move(ticks));
  }
  return pic;
}
