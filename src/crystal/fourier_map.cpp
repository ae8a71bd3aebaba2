/*
 * Builds a Fourier density map of one phase from its structure factors, finds the map's peaks and
 * matches them to the phase's atoms, all through the module's globals. SetFourierBox fixes the
 * grid box, and CheckFourierSource must come before CalcFourierMap, because it sets the amplitude
 * sums that the difference source scales by. CalcFourierMap fills ReflectionTable through
 * BuildReflectionTable, except for a file source, which needs ReadStructureFactorFile first. It
 * then sums the grid axis by axis and stores the map scaled to 0..1000. FindMapPeaks refines local
 * maxima with CalcDensity on that same table and removes symmetry and resolution duplicates;
 * AssignPeaksToAtoms and PeaksToAtoms then relate the surviving peaks to the atoms.
 */
#include "crystal/fourier_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <span>

#include "core/busy.h"
#include "core/exchange.h"
#include "core/file_names.h"
#include "core/least_squares.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/numerics.h"
#include "core/param_layout.h"
#include "core/text_lines.h"
#include "core/unit_powers.h"
#include "crystal/rietveld_model.h"
#include "crystal/structure_factor.h"

// Grid points per axis: MapCells, or 1 along an axis whose box bounds are equal.
int NX = MapCells, NY = MapCells, NZ = MapCells;
// The flat axis of a plane map: 1 x, 2 y, 3 z, 0 for a 3D box; when two axes are flat, z wins over
// y, and y over x.
int FlatAxis = 0;
// Normalised map values, filled only inside NX x NY x NZ; every other cell stays 0.
std::vector<double> FourierMap(static_cast<std::size_t>(MapDim) * MapDim * MapDim, 0.0);
double MapMax = 0, MapMin = 0;
// Reflections of the half space with their A and B terms; ReflectionCount may be set lower than
// its size to sum fewer of them.
std::vector<TFourierRecord> ReflectionTable;
int ReflectionCount = 0;
double ResolutionX = 0, ResolutionY = 0, ResolutionZ = 0;
// Peaks are kept 1-based; slot 0 is never filled.
std::array<TFourierPeak, MaxFourierPeaks + 1> FourierPeaks;
int FourierPeakCount = 0;
// When set, the peak and assignment report lines are also written to the results output.
bool CheckPeaksAtoms = false;
bool MakePeaksAtoms = false;
int FourierAction = 0;
// Sums of observed and calculated amplitudes, set by CheckFourierSource for the difference source
// and read by AddReflectionTerm.
double ObsAmplitudeSum = 0, CalcAmplitudeSum = 0;

namespace {

// Work arrays of the map, kept between maps so that a new map of the same size
// allocates nothing.
// exp(2 pi i m t) at the grid points t of one axis for m = 0..largest, by m then point.
struct TAxisTable {
  // Cos and Sin hold Points values per m: entry m * Points + i belongs to grid point i.
  int Points = 0;
  std::vector<double> Cos, Sin;
  // A negative m reads the row of |m|, so callers must flip the sign of the sine themselves.
  const double* CosOf(int m) const { return Cos.data() + static_cast<std::size_t>(m < 0 ? -m : m) * Points; }
  const double* SinOf(int m) const { return Sin.data() + static_cast<std::size_t>(m < 0 ? -m : m) * Points; }
};

// Sizes follow the last map; CalcFourierMap resizes and zeroes each array before use.
struct TMapWorkspace {
  std::vector<int> Order;              // records by (h, k)
  std::vector<double> RowRe, RowIm;    // one (h, k) row summed over l, by z
  std::vector<double> PlaneRe, PlaneIm;  // one h summed over k and l, by (y, z)
  TAxisTable X, Y, Z;                  // the axis factors
  std::vector<double> Rho;             // the density by (x, y, z)
};
TMapWorkspace Work;

// Results lines go to output channel 0; SaveMapLayer writes to channel 1.
void Results(const std::string& line) { OutputLine(line, 0); }

// An out-of-range phase index is clamped to 0..MaxPhases rather than refused.
const LATTICE& PhaseOf(int phase) { return Phases[static_cast<std::size_t>(std::clamp(phase, 0, MaxPhases))]; }

// The operations used for the phase: identity only without a group number.
int OperationCountOf(const LATTICE& p) {
  // A count of 0 makes the callers' loops run only j = 0, the identity branch of ApplyOperation.
  if (p.GroupNumber == 0) return 0;
  return std::clamp(p.OperationCount, 1, MaxSymmetryOperations);
}
// At most three centring translations are used; 0 means the null translation only.
int CentringCountOf(const LATTICE& p) {
  if (p.GroupNumber == 0) return 0;
  return std::clamp(p.CentringCount, 0, 3);
}

// Position (x) moved by operation j and centring translation t (0 the null one);
// j = 0 is the identity.
std::array<double, 3> ApplyOperation(const LATTICE& p, int j, int t, const std::array<double, 3>& x) {
  if (j == 0) return x;
  std::array<double, 3> r{};
  for (int u = 1; u <= 3; ++u) {
    double v = p.Translation[u][j];
    for (int c = 1; c <= 3; ++c) v += p.Rotation[u][c][j] * x[static_cast<std::size_t>(c - 1)];
    if (t > 0) v += p.Centring[u][t];
    r[static_cast<std::size_t>(u - 1)] = v;
  }
  return r;
}

std::array<double, 3> IntoCell(const std::array<double, 3>& x) { return {Frac01(x[0]), Frac01(x[1]), Frac01(x[2])}; }

// Distance as the largest per-axis difference of fractional coordinates, taken as they are, with
// no wrap across cell edges.
double LargestDifference(const std::array<double, 3>& a, double x, double y, double z) {
  return std::max({std::fabs(a[0] - x), std::fabs(a[1] - y), std::fabs(a[2] - z)});
}

// Every image of x under the phase's operations and centrings (with its inverse for a
// centric phase), reduced into the cell, given to `use` until it returns true.
template <class F>
bool ForEachImage(const LATTICE& p, const std::array<double, 3>& x, F use) {
  const int ops = OperationCountOf(p);
  const int centrings = CentringCountOf(p);
  for (int t = 0; t <= centrings; ++t)
    for (int j = (ops == 0 ? 0 : 1); j <= ops; ++j) {
      const std::array<double, 3> image = ApplyOperation(p, j, t, x);
      if (use(IntoCell(image))) return true;
      if (p.Centric == 1 && use(IntoCell({-image[0], -image[1], -image[2]}))) return true;
    }
  return false;
}

double Resolution(int lo, int hi) {
  const int m = std::max(std::abs(lo), std::abs(hi));
  // An axis without indices has no detail along it: a whole cell.
  return m == 0 ? 1.0 : 1.0 / (1.4142136 * m);
}

std::string Coordinates(double x, double y, double z) {
  return FormatReal(8, 4, x) + FormatReal(8, 4, y) + FormatReal(8, 4, z);
}

}  // namespace

// All three axes flat would leave no map, so that case is refused with nothing changed.
bool SetFourierBox(double x0, double x1, double y0, double y1, double z0, double z1) {
  const bool flatX = x0 == x1, flatY = y0 == y1, flatZ = z0 == z1;
  if (flatX && flatY && flatZ) {
    ShowMsg("Error, 3 equal bound pairs");
    return false;
  }
  TFourierMapInfo& b = FourierMapInfo;
  b.X0 = x0;
  b.X1 = x1;
  b.Y0 = y0;
  b.Y1 = y1;
  b.Z0 = z0;
  b.Z1 = z1;
  // The step divides the span by MapCells while grid point i sits at x0 + (i - 1) * step, so
  // x0..x1 = 0..1 samples 0 up to 1 - step and leaves out x1, the periodic image of x0.
  b.StepX = (x1 - x0) / MapCells;
  b.StepY = (y1 - y0) / MapCells;
  b.StepZ = (z1 - z0) / MapCells;
  NX = flatX ? 1 : MapCells;
  NY = flatY ? 1 : MapCells;
  NZ = flatZ ? 1 : MapCells;
  FlatAxis = flatZ ? 3 : flatY ? 2 : flatX ? 1 : 0;
  return true;
}

// Returns false with no message for a phase outside 1..MaxPhases or an unknown source; otherwise
// the message names the missing fit or data.
bool CheckFourierSource(int phase, int source) {
  if (phase < 1 || phase > MaxPhases) return false;
  const LATTICE& p = PhaseOf(phase);
  switch (source) {
    case fsRietveld:
      // Slot 0 of FitPending belongs to the Rietveld fit and slot 2 to the powder match, whose
      // result also serves the difference map.
      if (FitPending[0]) {
        ShowMsg("No Rietveld fit performed");
        return false;
      }
      break;
    case fsPowderMatch:
    case fsDifference:
      if (FitPending[2]) {
        ShowMsg("No Powder Match performed");
        return false;
      }
      break;
    case fsFile:
      if (NoCrystalInfo) {
        ShowMsg("No phase information available");
        return false;
      }
      break;
    case fsCalculated:
      if (p.HklCount <= 0) {
        ShowMsg("No phase information available for this phase");
        return false;
      }
      break;
    default: return false;
  }
  // Sum of sqrt|fitted value| over the records after the ten phase records, against sum of |F| of
  // the calculated structure factors; their ratio scales the calculated part out of a difference
  // map.
  if (source == fsDifference) {
    ObsAmplitudeSum = 0;
    CalcAmplitudeSum = 0;
    const int n = std::clamp(p.HklCount, 0, MaxHklEntries);
    for (int j = 1; j <= n; ++j) {
      // A reflection without a fit record adds nothing to the observed sum but still counts in the
      // calculated one.
      if (const PARREC* r = FitRecordsAt(PhaseParamOffset(phase) + 10 + j, 1))
        ObsAmplitudeSum += std::sqrt(std::fabs(r->Value));
      const HKLREC& h = Hkls[static_cast<std::size_t>(j)][static_cast<std::size_t>(phase)];
      CalcAmplitudeSum += std::sqrt(h.FCos * h.FCos + h.FSin * h.FSin);
    }
  }
  return true;
}

// Each record has seven numbers: h, k, l, two that are skipped, then A and B, the same layout
// WriteStructureFactorFile produces.
bool ReadStructureFactorFile(const std::string& fileName) {
  std::ifstream f;
  std::string refusal;
  if (!OpenInputFile(fileName, f, MaxInputFileBytes, refusal)) {
    ShowMsg(refusal.empty() ? "File " + fileName + " not found" : refusal);
    return false;
  }
  // One number beyond the last record tells that the file holds more.
  std::vector<double> numbers(static_cast<std::size_t>(7 * MaxFileRecords + 2), 0.0);
  int n = 0;
  ReadRealsFromText(f, 1, 7 * MaxFileRecords + 1, numbers, n);
  // A trailing partial record is ignored: 15 numbers give two records, and the fifteenth number is
  // dropped.
  const int records = std::min(n / 7, MaxFileRecords);
  if (records == 0) {
    ShowMsg("No structure factors in " + fileName);
    return false;
  }
  // Reading one number past the limit lets a longer file be told apart from one that fits exactly.
  if (n > 7 * MaxFileRecords)
    ShowMsg("Only the first " + std::to_string(MaxFileRecords) + " structure factors taken");
  ReflectionTable.assign(static_cast<std::size_t>(records), TFourierRecord{});
  for (int r = 0; r < records; ++r) {
    const double* v = &numbers[static_cast<std::size_t>(7 * r + 1)];
    TFourierRecord& rec = ReflectionTable[static_cast<std::size_t>(r)];
    rec.H = Round(v[0]);
    rec.K = Round(v[1]);
    rec.L = Round(v[2]);
    rec.A = v[5];
    rec.B = v[6];
  }
  ReflectionCount = records;
  return true;
}

// Columns four and five are written as zeros to keep the seven-column layout that
// ReadStructureFactorFile reads back; %.10g keeps ten significant digits of A and B.
bool WriteStructureFactorFile(const std::string& fileName) {
  std::string text;
  for (int r = 0; r < ReflectionCount; ++r) {
    const TFourierRecord& rec = ReflectionTable[static_cast<std::size_t>(r)];
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, " %.10g %.10g\n", rec.A, rec.B);
    text += FormatInt(rec.H, 4) + FormatInt(rec.K, 4) + FormatInt(rec.L, 4) + "  0  0" + numbers;
  }
  return WriteFileAtomically(fileName, text);
}

// The record's A and B are replaced, not accumulated: the result is (a0 + i b0) times (c + i s),
// with b0 negated first for the Friedel mate.
void AddReflectionTerm(int j, int phase, TFourierRecord& record, double c, double s, int source, bool friedel) {
  const HKLREC& h = Hkls[static_cast<std::size_t>(j)][static_cast<std::size_t>(phase)];
  double a0 = h.FCos, b0 = h.FSin;
  // Both the powder match and the difference map start from the fitted amplitude converted to a
  // structure factor.
  if (source == fsPowderMatch || source == fsDifference) {
    AmplitudeToStructureFactor(j, phase, a0, b0);
    if (source == fsDifference) {
      // Example: observed sum 50 and calculated sum 100 give q = 0.5, so half the calculated F is
      // subtracted; max(1, ...) keeps a zero calculated sum from dividing by zero.
      const double q = ObsAmplitudeSum / std::max(1.0, CalcAmplitudeSum);
      a0 -= q * h.FCos;
      b0 -= q * h.FSin;
    }
  }
  if (friedel) b0 = -b0;
  record.A = a0 * c - b0 * s;
  record.B = b0 * c + a0 * s;
}

void BuildReflectionTable(int phase, int source) {
  const LATTICE& p = PhaseOf(phase);
  const int n = std::clamp(p.HklCount, 0, MaxHklEntries);
  const int ops = OperationCountOf(p);
  const int centrings = CentringCountOf(p);

  // Indices of image op as the row vector h R, rounded to integers; op 0 returns the listed
  // indices unchanged.
  auto transformed = [&](int j, int op) -> std::array<int, 3> {
    const HKLREC& r = Hkls[static_cast<std::size_t>(j)][static_cast<std::size_t>(phase)];
    if (op == 0) return {r.H, r.K, r.L};
    std::array<int, 3> out{};
    for (int c = 1; c <= 3; ++c)
      out[static_cast<std::size_t>(c - 1)] =
          Round(r.H * p.Rotation[1][c][op] + r.K * p.Rotation[2][c][op] + r.L * p.Rotation[3][c][op]);
    return out;
  };

  // The index box spans the largest |h|, |k| and |l| over all images, so every image fits into the
  // table unless the box is reduced below.
  int hmax = 0, kmax = 0, lmax = 0;
  for (int j = 1; j <= n; ++j)
    for (int op = (ops == 0 ? 0 : 1); op <= ops; ++op) {
      const std::array<int, 3> t = transformed(j, op);
      hmax = std::max(hmax, std::abs(t[0]));
      kmax = std::max(kmax, std::abs(t[1]));
      lmax = std::max(lmax, std::abs(t[2]));
    }
  // When the box would exceed MaxIndexProduct cells, each index bound is cut to 12; images outside
  // the cut box are then dropped, because find returns null for them.
  if (static_cast<long long>(lmax + 1) * (2 * kmax + 1) * (2 * hmax + 1) > MaxIndexProduct) {
    ShowMsg("Max indices too large; reduced.");
    hmax = std::min(hmax, 12);
    kmax = std::min(kmax, 12);
    lmax = std::min(lmax, 12);
  }

  // The whole half space, with a lookup from (h, k, l) to its record: the box of the
  // index ranges holds at most MaxIndexProduct cells, and every term of it counts.
  const int nh = 2 * hmax + 1, nk = 2 * kmax + 1;
  // slot maps a box cell to its table index, or -1 for cells outside the half space.
  const std::size_t cells = static_cast<std::size_t>(lmax + 1) * nk * nh;
  std::vector<int> slot(cells, -1);
  ReflectionTable.clear();
  // Every layer l > 0 whole, and the half of layer 0 past its origin.
  ReflectionTable.reserve(static_cast<std::size_t>(lmax) * nk * nh + (static_cast<std::size_t>(nk) * nh - 1) / 2);
  for (int l = 0; l <= lmax; ++l)
    for (int k = -kmax; k <= kmax; ++k)
      for (int h = -hmax; h <= hmax; ++h) {
        // Keeps l > 0, then k > 0 at l = 0, then h > 0 at k = l = 0; this leaves out the origin,
        // so no F(000) term enters the map.
        if (!(l > 0 || (l == 0 && k > 0) || (l == 0 && k == 0 && h > 0))) continue;
        slot[static_cast<std::size_t>((l * nk + (k + kmax)) * nh + (h + hmax))] =
            static_cast<int>(ReflectionTable.size());
        ReflectionTable.push_back({h, k, l, 0.0, 0.0});
      }
  // Null for indices outside the box or in the excluded half of layer 0.
  auto find = [&](int h, int k, int l) -> TFourierRecord* {
    if (l < 0 || l > lmax || std::abs(k) > kmax || std::abs(h) > hmax) return nullptr;
    const int s = slot[static_cast<std::size_t>((l * nk + (k + kmax)) * nh + (h + hmax))];
    return s < 0 ? nullptr : &ReflectionTable[static_cast<std::size_t>(s)];
  };

  for (int j = 1; j <= n; ++j)
    for (int t = 0; t <= centrings; ++t)
      for (int op = (ops == 0 ? 0 : 1); op <= ops; ++op) {
        const std::array<int, 3> hkl = transformed(j, op);
        double c = 1.0, s = 0.0;
        if (op != 0) {
          // The density is unchanged by x -> R x + T, so F(h R) = F(h) exp(-2 pi i h.T):
          // the shift takes the listed indices with the translation of the operation
          // that made h R (and the centring, which adds whole turns for the listed ones).
          const HKLREC& r = Hkls[static_cast<std::size_t>(j)][static_cast<std::size_t>(phase)];
          const int listed[3] = {r.H, r.K, r.L};
          double shift = 0;
          for (int u = 1; u <= 3; ++u)
            shift += listed[u - 1] * (p.Translation[u][op] + (t > 0 ? p.Centring[u][t] : 0.0));
          // Whole turns taken off first, so that an integral shift gives exactly (1, 0).
          const double ph = -TwoPi * (shift - std::floor(shift));
          c = std::cos(ph);
          s = std::sin(ph);
        }
        // Exactly one of h and -h lies in the half space (neither for 000 or outside the box), so
        // each image is stored once in its half-space form; a later image landing on the same
        // record overwrites it.
        if (TFourierRecord* r = find(hkl[0], hkl[1], hkl[2])) AddReflectionTerm(j, phase, *r, c, s, source, false);
        // F(-h R) is the conjugate of F(h R): conjugated amplitude and conjugated shift.
        if (TFourierRecord* r = find(-hkl[0], -hkl[1], -hkl[2])) AddReflectionTerm(j, phase, *r, c, -s, source, true);
      }

  // Records with both |A| and |B| below 1e-5 add nothing to the map and are removed; the slot
  // lookup is not used after this.
  std::erase_if(ReflectionTable,
                [](const TFourierRecord& r) { return std::max(std::fabs(r.A), std::fabs(r.B)) < 1e-5; });
  ReflectionCount = static_cast<int>(ReflectionTable.size());
}

// With fsFile the table read by ReadStructureFactorFile is used as it is.
bool CalcFourierMap(int& count, int phase, int source) {
  if (source != fsFile) BuildReflectionTable(phase, source);
  // A ReflectionCount lowered beforehand limits the sum to the first records of the table.
  count = ReflectionCount = std::min(ReflectionCount, static_cast<int>(ReflectionTable.size()));

  // The ranges start at 0, so they always include 0; the warning below fires when no reflection
  // has |h| + |k| + |l| = 1.
  int hl = 0, hh = 0, kl = 0, kh = 0, ll = 0, lh = 0;
  bool first = false;
  for (int r = 0; r < count; ++r) {
    const TFourierRecord& rec = ReflectionTable[static_cast<std::size_t>(r)];
    hl = std::min(hl, rec.H), hh = std::max(hh, rec.H);
    kl = std::min(kl, rec.K), kh = std::max(kh, rec.K);
    ll = std::min(ll, rec.L), lh = std::max(lh, rec.L);
    if (std::abs(rec.H) + std::abs(rec.K) + std::abs(rec.L) == 1) first = true;
  }
  ResolutionX = Resolution(hl, hh);
  ResolutionY = Resolution(kl, kh);
  ResolutionZ = Resolution(ll, lh);
  if (!first) ShowMsg("Warning!  No first reflections");
  Results("Sensitivity " + FormatReal(8, 4, FourierMapInfo.Sensitivity));
  Results("XYZ-Resolutions " + Coordinates(ResolutionX, ResolutionY, ResolutionZ));

  // The sum separates by axis: rho = Re sum_h e(h x) sum_k e(k y) sum_l (A - iB) e(l z)
  // with e(t) = exp(2 pi i t). The records are summed over l for each (h, k) row, the
  // rows over k for each h, and the h planes over x, so the cost is that of the
  // records times NZ plus the rows times NY NZ plus the distinct h times the map.
  const TFourierMapInfo& b = FourierMapInfo;
  const int nx = NX, ny = NY, nz = NZ;
  const std::size_t plane = static_cast<std::size_t>(ny) * nz;
  TMapWorkspace& w = Work;
  w.Order.resize(static_cast<std::size_t>(count));
  for (int r = 0; r < count; ++r) w.Order[static_cast<std::size_t>(r)] = r;
  // Sorting by H, then K, groups each (h, k) row together for the loops below; the order of l
  // within a row does not matter.
  std::sort(w.Order.begin(), w.Order.end(), [](int u, int v) {
    const TFourierRecord& a = ReflectionTable[static_cast<std::size_t>(u)];
    const TFourierRecord& c = ReflectionTable[static_cast<std::size_t>(v)];
    return a.H != c.H ? a.H < c.H : a.K < c.K;
  });
  // exp(2 pi i m t_i) for the grid coordinates t_i of one axis and every |m| of the
  // table, worked out once: the sums below then multiply and add only.
  auto axisTable = [](int largest, double origin, double step, int points, TAxisTable& t) {
    t.Points = points;
    t.Cos.resize(static_cast<std::size_t>(largest + 1) * points);
    t.Sin.resize(t.Cos.size());
    for (int i = 0; i < points; ++i) UnitPowers(origin + i * step, largest + 1, &t.Cos[i], &t.Sin[i], points);
  };
  // Each table covers 0..max|index| of its axis; the ranges include 0, so every index found in the
  // table has a row.
  axisTable(std::max(-hl, hh), b.X0, b.StepX, nx, w.X);
  axisTable(std::max(-kl, kh), b.Y0, b.StepY, ny, w.Y);
  axisTable(std::max(-ll, lh), b.Z0, b.StepZ, nz, w.Z);
  w.RowRe.assign(static_cast<std::size_t>(nz), 0.0);
  w.RowIm.assign(static_cast<std::size_t>(nz), 0.0);
  w.PlaneRe.assign(plane, 0.0);
  w.PlaneIm.assign(plane, 0.0);
  w.Rho.assign(static_cast<std::size_t>(nx) * plane, 0.0);
  // Outer loop: one pass per distinct h, which sums its (k, l) terms into a plane and then adds
  // that plane into every x layer.
  std::size_t at = 0;
  const std::size_t n = w.Order.size();
  while (at < n) {
    const int h = ReflectionTable[static_cast<std::size_t>(w.Order[at])].H;
    std::fill(w.PlaneRe.begin(), w.PlaneRe.end(), 0.0);
    std::fill(w.PlaneIm.begin(), w.PlaneIm.end(), 0.0);
    while (at < n && ReflectionTable[static_cast<std::size_t>(w.Order[at])].H == h) {
      const int k = ReflectionTable[static_cast<std::size_t>(w.Order[at])].K;
      std::fill(w.RowRe.begin(), w.RowRe.end(), 0.0);
      std::fill(w.RowIm.begin(), w.RowIm.end(), 0.0);
      for (; at < n; ++at) {
        const TFourierRecord& rec = ReflectionTable[static_cast<std::size_t>(w.Order[at])];
        if (rec.H != h || rec.K != k) break;
        // (A - iB)(c + i sn), with exp(-2 pi i m t) the conjugate of exp(2 pi i m t).
        const double* __restrict zc = w.Z.CosOf(rec.L);
        const double* __restrict zs = w.Z.SinOf(rec.L);
        // With s = sin(2 pi L z), which is -zs for L < 0, the row term is A c + B s in its real
        // part and A s - B c in its imaginary part; putting the sign on B and A gives the same
        // products.
        const double a = rec.A, bs = rec.L < 0 ? -rec.B : rec.B, as = rec.L < 0 ? -rec.A : rec.A;
        double* __restrict rr = w.RowRe.data();
        double* __restrict ri = w.RowIm.data();
        for (int iz = 0; iz < nz; ++iz) {
          rr[iz] += a * zc[iz] + bs * zs[iz];
          ri[iz] += as * zs[iz] - rec.B * zc[iz];
        }
      }
      const double* yc = w.Y.CosOf(k);
      const double* ys = w.Y.SinOf(k);
      // Multiplies the row by e(k y) = cos + i sin; the sine is again taken from |k| and given the
      // sign of k.
      const double ySign = k < 0 ? -1.0 : 1.0;
      for (int iy = 0; iy < ny; ++iy) {
        const double c = yc[iy], sn = ySign * ys[iy];
        double* __restrict pr = w.PlaneRe.data() + static_cast<std::size_t>(iy) * nz;
        double* __restrict pi = w.PlaneIm.data() + static_cast<std::size_t>(iy) * nz;
        const double* __restrict rr = w.RowRe.data();
        const double* __restrict ri = w.RowIm.data();
        for (int iz = 0; iz < nz; ++iz) {
          pr[iz] += rr[iz] * c - ri[iz] * sn;
          pi[iz] += rr[iz] * sn + ri[iz] * c;
        }
      }
    }
    const double* xc = w.X.CosOf(h);
    const double* xs = w.X.SinOf(h);
    const double xSign = h < 0 ? -1.0 : 1.0;
    // Only the real part of plane times e(h x) is kept, which is all the density needs.
    for (int ix = 0; ix < nx; ++ix) {
      const double c = xc[ix], sn = xSign * xs[ix];
      double* __restrict out = w.Rho.data() + static_cast<std::size_t>(ix) * plane;
      const double* __restrict pr = w.PlaneRe.data();
      const double* __restrict pi = w.PlaneIm.data();
      for (std::size_t q = 0; q < plane; ++q) out[q] += pr[q] * c - pi[q] * sn;
    }
    // FourierMap and MapMax keep the previous map; Work keeps a partial sum that the next call
    // clears.
    if (!KeepGoingWhileBusy()) return false;  // STOP: the map is not touched yet
  }

  MapMax = -1e16;
  MapMin = 1e16;
  std::fill(FourierMap.begin(), FourierMap.end(), 0.0);
  for (int ix = 1; ix <= nx; ++ix)
    for (int iy = 1; iy <= ny; ++iy)
      for (int iz = 1; iz <= nz; ++iz) {
        // Negative density is cut to 0 before it is stored and before the extrema are taken, so
        // MapMin is never below 0.
        const double rho =
            std::max(w.Rho[static_cast<std::size_t>(ix - 1) * plane + static_cast<std::size_t>(iy - 1) * nz +
                           static_cast<std::size_t>(iz - 1)],
                     0.0);
        // The tiny ramp in the running cell index keeps any two cells from being exactly equal, so
        // a flat plateau has one local maximum; for 27000 cells it reaches 0.0027 before scaling.
        MapCell(ix, iy, iz) = rho + 1e-7 * (((ix - 1) * ny + iy) * nz + iz);
        MapMax = std::max(MapMax, rho);
        MapMin = std::min(MapMin, rho);
      }
  // The map is scaled so its largest cell is 1000, except that a maximum below 1 is multiplied by
  // 1000 (0.5 becomes 500) while MapMax is still recorded as 1000.
  const double scale = 1000.0 / std::max(MapMax, 1.0);
  for (double& v : FourierMap) v *= scale;
  MapMax = 1000;
  MapMin = 0;
  return true;
}

// Density as the sum of A cos + B sin, the real part of (A - iB) e(h x), over the first count
// records of the table.
void CalcDensity(double x, double y, double z, int count, double& rho, TDensityDerivatives* d) {
  rho = 0;
  if (d) *d = TDensityDerivatives{};
  const int n = std::clamp(count, 0, static_cast<int>(ReflectionTable.size()));
  for (int r = 0; r < n; ++r) {
    const TFourierRecord& rec = ReflectionTable[static_cast<std::size_t>(r)];
    const double ph = TwoPi * (rec.H * x + rec.K * y + rec.L * z);
    const double c = std::cos(ph), s = std::sin(ph);
    const double term = rec.A * c + rec.B * s;
    rho += term;
    if (!d) continue;
    const std::array<double, 3> h{double(rec.H), double(rec.K), double(rec.L)};
    // G is the gradient over 2 pi and M the Hessian over 2 pi; the common factor cancels in M^-1
    // G, so the Newton step is unchanged. Each record adds 1e-7 to the diagonal, which keeps M
    // invertible when the terms cancel.
    const double slope = rec.B * c - rec.A * s;
    for (std::size_t u = 0; u < 3; ++u) {
      d->G[u] += h[u] * slope;
      for (std::size_t v = 0; v < 3; ++v) d->M[u][v] += -TwoPi * term * h[u] * h[v];
      d->M[u][u] += 1e-7;
    }
  }
}

// A grid point counts as a maximum when no neighbour within the grid is larger by more than 1e-7
// and it lies above Sensitivity * (MapMax - MapMin); after normalisation, Sensitivity 0.1 means
// above 100.
void IsLocalMax(bool& flag, int ix, int iy, int iz) {
  const double v = MapCell(ix, iy, iz) + 1e-7;
  flag = false;
  for (int a = std::max(1, ix - 1); a <= std::min(NX, ix + 1); ++a)
    for (int b = std::max(1, iy - 1); b <= std::min(NY, iy + 1); ++b)
      for (int c = std::max(1, iz - 1); c <= std::min(NZ, iz + 1); ++c) {
        if (a == ix && b == iy && c == iz) continue;
        if (MapCell(a, b, c) > v) return;
      }
  flag = MapCell(ix, iy, iz) > FourierMapInfo.Sensitivity * (MapMax - MapMin);
}

// Moves the peaks with nonzero amplitude to the front in their order, renumbered from 1; the
// cleared peaks are dropped.
void CompactPeaks() {
  int kept = 0;
  for (int i = 1; i <= FourierPeakCount; ++i)
    if (FourierPeaks[static_cast<std::size_t>(i)].Ampl != 0)
      FourierPeaks[static_cast<std::size_t>(++kept)] = FourierPeaks[static_cast<std::size_t>(i)];
  FourierPeakCount = kept;
}

double PeakDistance(int m, double x, double y, double z) {
  const TFourierPeak& p = FourierPeaks[static_cast<std::size_t>(m)];
  return LargestDifference({p.X, p.Y, p.Z}, x, y, z);
}

namespace {

// Newton steps from the grid point towards the density maximum near it.
TFourierPeak RefinePeak(double x, double y, double z) {
  const TFourierMapInfo& b = FourierMapInfo;
  TDensityDerivatives d;
  double rho = 0, reference = 0;
  std::array<double, 3> at{x, y, z}, last = at;
  double lastRho = 0;
  // Each step evaluates the density first; if it is lower than at the grid point, the previous
  // point is kept and the search ends.
  for (int step = 1; step <= 3; ++step) {
    CalcDensity(at[0], at[1], at[2], ReflectionCount, rho, &d);
    if (step == 1) reference = rho;
    if (rho < reference) {
      at = last;  // the step went downhill: keep the better point
      rho = lastRho;
      break;
    }
    last = at;
    lastRho = rho;
    for (int u = 1; u <= 3; ++u)
      for (int v = 1; v <= 3; ++v)
        Matrix3[static_cast<std::size_t>(u)][static_cast<std::size_t>(v)] =
            d.M[static_cast<std::size_t>(u - 1)][static_cast<std::size_t>(v - 1)];
    bool ok = false;
    double det = 0;
    // The inverse is read back from Matrix3; a singular matrix ends the search at the current
    // point.
    Invert3x3(ok, 1, det);
    if (!ok) break;
    std::array<double, 3> corr{};
    double largest = 0;
    for (int u = 1; u <= 3; ++u) {
      double s = 0;
      for (int v = 1; v <= 3; ++v) s += Matrix3[static_cast<std::size_t>(u)][static_cast<std::size_t>(v)] * d.G[static_cast<std::size_t>(v - 1)];
      corr[static_cast<std::size_t>(u - 1)] = -s;  // the Newton step climbs towards the maximum
      largest = std::max(largest, std::fabs(s));
    }
    // Converged when the full Newton correction is below 0.0001 on every axis.
    if (largest < 0.0001) break;
    const std::array<double, 3> lo{std::min(b.X0, b.X1), std::min(b.Y0, b.Y1), std::min(b.Z0, b.Z1)};
    const std::array<double, 3> hi{std::max(b.X0, b.X1), std::max(b.Y0, b.Y1), std::max(b.Z0, b.Z1)};
    for (std::size_t u = 0; u < 3; ++u) {
      // Only a tenth of the correction is applied; the new value is wrapped once into -1..1 and
      // then clamped into the box.
      double v = at[u] + 0.1 * corr[u];
      if (v > 1) v -= 1;
      if (v < -1) v += 1;
      at[u] = std::clamp(v, lo[u], hi[u]);
    }
    // The point reached by the last step is checked too and given up if it is lower.
    if (step == 3) {
      CalcDensity(at[0], at[1], at[2], ReflectionCount, rho);
      if (rho < lastRho) {
        at = last;
        rho = lastRho;
      }
    }
  }
  return {at[0], at[1], at[2], rho};
}

void ResultsPeakLine(int i) {
  const TFourierPeak& p = FourierPeaks[static_cast<std::size_t>(i)];
  Results(FormatInt(i, 4) + Coordinates(p.X, p.Y, p.Z) + FormatReal(10, 2, p.Ampl));
}

}  // namespace

// Returns false on STOP, leaving the peaks found so far; otherwise it leaves the independent peaks
// in FourierPeaks and the report written.
bool FindMapPeaks(int phase) {
  const LATTICE& p = PhaseOf(phase);
  const TFourierMapInfo& b = FourierMapInfo;
  FourierPeakCount = 0;
  if (CheckPeaksAtoms) {
    Results("Detected peaks:");
    Results("  N      X        Y        Z    Amplitude");
  }
  bool full = false;
  for (int ix = 1; ix <= NX && !full; ++ix) {
    if (!KeepGoingWhileBusy()) return false;
    for (int iy = 1; iy <= NY && !full; ++iy)
      for (int iz = 1; iz <= NZ && !full; ++iz) {
        bool flag = false;
        IsLocalMax(flag, ix, iy, iz);
        if (!flag) continue;
        // The scan stops at MaxFourierPeaks, and the message quotes 1000 as that limit.
        if (FourierPeakCount >= MaxFourierPeaks) {
          ShowMsg("More than 1000 peaks found");
          full = true;
          break;
        }
        FourierPeaks[static_cast<std::size_t>(++FourierPeakCount)] =
            RefinePeak(b.X0 + (ix - 1) * b.StepX, b.Y0 + (iy - 1) * b.StepY, b.Z0 + (iz - 1) * b.StepZ);
        if (CheckPeaksAtoms) ResultsPeakLine(FourierPeakCount);
      }
  }

  // Reduced into the cell before the comparisons, because the refined positions can lie anywhere
  // in the box.
  for (int i = 1; i <= FourierPeakCount; ++i) {
    TFourierPeak& pk = FourierPeaks[static_cast<std::size_t>(i)];
    pk.X = Frac01(pk.X);
    pk.Y = Frac01(pk.Y);
    pk.Z = Frac01(pk.Z);
  }
  // Symmetry-equivalent peaks: the first found stands for the others.
  for (int i = 1; i <= FourierPeakCount; ++i) {
    // Every image of every peak against every later peak: the longest part of a
    // search of many peaks in a group of many operations.
    if (!KeepGoingWhileBusy()) return false;
    const TFourierPeak& pk = FourierPeaks[static_cast<std::size_t>(i)];
    if (pk.Ampl == 0) continue;
    ForEachImage(p, {pk.X, pk.Y, pk.Z}, [&](const std::array<double, 3>& image) {
      for (int j = i + 1; j <= FourierPeakCount; ++j)
        if (PeakDistance(j, image[0], image[1], image[2]) < 0.03) FourierPeaks[static_cast<std::size_t>(j)].Ampl = 0;
      return false;
    });
  }
  CompactPeaks();
  for (int i = 1; i <= FourierPeakCount; ++i) {
    const TFourierPeak& a = FourierPeaks[static_cast<std::size_t>(i)];
    if (a.Ampl == 0) continue;
    for (int j = i + 1; j <= FourierPeakCount; ++j) {
      TFourierPeak& c = FourierPeaks[static_cast<std::size_t>(j)];
      // Two peaks closer than the map resolution along every axis are taken as one, and the later
      // one is cleared.
      if (c.Ampl != 0 && std::fabs(c.X - a.X) < ResolutionX && std::fabs(c.Y - a.Y) < ResolutionY &&
          std::fabs(c.Z - a.Z) < ResolutionZ)
        c.Ampl = 0;
    }
  }
  CompactPeaks();

  double largest = 0;
  AppendReportLine("Independent peaks:");
  for (int i = 1; i <= FourierPeakCount; ++i) {
    const TFourierPeak& pk = FourierPeaks[static_cast<std::size_t>(i)];
    largest = std::max(largest, pk.Ampl);
    AppendReportLine(FormatInt(i, 4) + Coordinates(pk.X, pk.Y, pk.Z) + "  Ampl= " + FormatReal(10, 2, pk.Ampl));
  }
  AppendReportLine(" Max ampl.= " + FormatReal(10, 2, largest));
  AppendReportLine("   Resolutions:");
  AppendReportLine("  in x =" + FormatReal(8, 4, ResolutionX));
  AppendReportLine("  in y =" + FormatReal(8, 4, ResolutionY));
  AppendReportLine("  in z =" + FormatReal(8, 4, ResolutionZ));
  AppendReportLine(std::to_string(FourierPeakCount) + " map peaks detected.");
  return true;
}

// Returns 0 when no peak has a nonzero amplitude or when STOP is pressed; distance stays 1e16 for
// the first case.
int NearestPeak(int phase, int atom, double& distance) {
  const LATTICE& p = PhaseOf(phase);
  const ATOM& a = Atoms[static_cast<std::size_t>(atom)][static_cast<std::size_t>(phase)];
  const std::array<double, 3> pos{a.X, a.Y, a.Z};
  const std::array<double, 3> inverse = IntoCell({-a.X, -a.Y, -a.Z});
  distance = 1e16;
  int best = 0;
  for (int i = 1; i <= FourierPeakCount; ++i) {
    // Every image of every peak against every later peak: the longest part of a
    // search of many peaks in a group of many operations.
    if (!KeepGoingWhileBusy()) return false;
    const TFourierPeak& pk = FourierPeaks[static_cast<std::size_t>(i)];
    if (pk.Ampl == 0) continue;
    ForEachImage(p, {pk.X, pk.Y, pk.Z}, [&](const std::array<double, 3>& image) {
      double d = LargestDifference(image, pos[0], pos[1], pos[2]);
      // For a centric phase the atom's inverse is also compared, reduced into the cell like the
      // images.
      if (p.Centric == 1) d = std::min(d, LargestDifference(image, inverse[0], inverse[1], inverse[2]));
      if (d < distance) {
        distance = d;
        best = i;
      }
      return false;
    });
  }
  return best;
}

// Atoms take their nearest remaining peak in atom order; a taken peak is cleared, so a later atom
// can only get a farther one. Returns false on STOP with every flag and amplitude as before.
bool AssignPeaksToAtoms(int phase) {
  const LATTICE& p = PhaseOf(phase);
  const int atoms = std::clamp(p.AtomCount, 0, MaxAtoms);
  AppendReportLine("Atom assignment");
  if (!CheckPeaksAtoms) Results("Atom assignment");
  // What the matching changes, for a STOP in its middle.
  std::vector<bool> found(static_cast<std::size_t>(atoms) + 1);
  for (int i = 1; i <= atoms; ++i)
    found[static_cast<std::size_t>(i)] = Atoms[static_cast<std::size_t>(i)][static_cast<std::size_t>(phase)].FoundByFourier;
  std::vector<double> amplitudes(static_cast<std::size_t>(FourierPeakCount) + 1);
  for (int m = 1; m <= FourierPeakCount; ++m)
    amplitudes[static_cast<std::size_t>(m)] = FourierPeaks[static_cast<std::size_t>(m)].Ampl;
  std::vector<int> missing;
  for (int i = 1; i <= atoms; ++i) {
    ATOM& a = Atoms[static_cast<std::size_t>(i)][static_cast<std::size_t>(phase)];
    double d = 1e16;
    const int m = NearestPeak(phase, i, d);
    // A zero result is told apart from STOP by asking KeepGoingWhileBusy again.
    if (m == 0 && !KeepGoingWhileBusy()) {
      for (int k = 1; k <= atoms; ++k)
        Atoms[static_cast<std::size_t>(k)][static_cast<std::size_t>(phase)].FoundByFourier = found[static_cast<std::size_t>(k)];
      for (int k = 1; k <= FourierPeakCount; ++k)
        FourierPeaks[static_cast<std::size_t>(k)].Ampl = amplitudes[static_cast<std::size_t>(k)];
      return false;
    }
    AppendReportLine(" Atom=" + a.Name.str() + Coordinates(a.X, a.Y, a.Z) + "   Phase= " + std::to_string(phase));
    if (m == 0) {
      a.FoundByFourier = false;
      AppendReportLine("******");
      missing.push_back(i);
      continue;
    }
    TFourierPeak& pk = FourierPeaks[static_cast<std::size_t>(m)];
    a.FoundByFourier = true;
    AppendReportLine("Peak=" + FormatInt(m, 4) + Coordinates(pk.X, pk.Y, pk.Z) + "  Ampl= " + FormatReal(10, 2, pk.Ampl));
    pk.Ampl = 0;  // serves no other atom
    AppendReportLine("   Distance = " + FormatReal(8, 4, d));
    // OK when the matched peak lies within 0.1 along every axis, Warning otherwise.
    AppendReportLine(d < 0.1 ? "OK" : "Warning!");
  }
  if (missing.empty()) return true;
  AppendReportLine("   Non-found atoms (" + std::to_string(phase) + ")");
  std::string line;
  // The missing atoms are listed eight per line.
  for (std::size_t k = 0; k < missing.size(); ++k) {
    line += " (" + std::to_string(missing[k]) + ") " +
            Atoms[static_cast<std::size_t>(missing[k])][static_cast<std::size_t>(phase)].Name.str();
    if (k % 8 == 7) {
      AppendReportLine(line);
      line.clear();
    }
  }
  if (!line.empty()) AppendReportLine(line);
  return true;
}

// Gives atoms 1..n the peaks ranked by their summed city-block distance to all peaks, the largest
// first, where n is the smaller of the atom and peak counts.
void PeaksToAtoms(int phase) {
  if (FourierPeakCount == 0) return;
  LATTICE& p = Phases[static_cast<std::size_t>(std::clamp(phase, 0, MaxPhases))];
  const int atoms = std::clamp(p.AtomCount, 0, MaxAtoms);
  if (atoms == 0) {
    ShowMsg("No atoms declared");
    return;
  }
  if (FourierPeakCount < atoms) ShowMsg("Less peaks than declared atoms");
  // Every score is a sum of absolute values and so at least 0; -1 marks a peak already taken.
  std::vector<double> score(static_cast<std::size_t>(FourierPeakCount + 1), 0.0);
  for (int i = 1; i <= FourierPeakCount; ++i)
    for (int j = 1; j <= FourierPeakCount; ++j) {
      const TFourierPeak& a = FourierPeaks[static_cast<std::size_t>(i)];
      const TFourierPeak& c = FourierPeaks[static_cast<std::size_t>(j)];
      score[static_cast<std::size_t>(i)] += std::fabs(a.X - c.X) + std::fabs(a.Y - c.Y) + std::fabs(a.Z - c.Z);
    }
  const int n = std::min(atoms, FourierPeakCount);
  for (int i = 1; i <= n; ++i) {
    int best = 0;
    for (int j = 1; j <= FourierPeakCount; ++j)
      if (score[static_cast<std::size_t>(j)] >= 0 && (best == 0 || score[static_cast<std::size_t>(j)] > score[static_cast<std::size_t>(best)]))
        best = j;
    if (best == 0) break;
    ATOM& a = Atoms[static_cast<std::size_t>(i)][static_cast<std::size_t>(phase)];
    const TFourierPeak& pk = FourierPeaks[static_cast<std::size_t>(best)];
    a.X = pk.X;
    a.Y = pk.Y;
    a.Z = pk.Z;
    score[static_cast<std::size_t>(best)] = -1;  // taken
  }
  AppendReportLine("Peaks taken as atom coordinates");
  for (int i = 1; i <= n; ++i) {
    const ATOM& a = Atoms[static_cast<std::size_t>(i)][static_cast<std::size_t>(phase)];
    AppendReportLine(" " + a.Name.str() + Coordinates(a.X, a.Y, a.Z));
  }
}

// Report lines always go to the info list and, with CheckPeaksAtoms, to the results as well.
void AppendReportLine(const std::string& line) {
  AddInfoLine(line);
  if (CheckPeaksAtoms) Results(line);
}

std::vector<std::string> FourierPeakLines() {
  if (FourierPeakCount == 0) {
    ShowMsg("No Fourier synthesis peaks available");
    return {};
  }
  std::vector<std::string> lines{"   Peaks found by Fourier synthesis", "", "   N       X       Y       Z   Ampl."};
  for (int i = 1; i <= FourierPeakCount; ++i) {
    const TFourierPeak& p = FourierPeaks[static_cast<std::size_t>(i)];
    lines.push_back(FormatInt(i, 4) + Coordinates(p.X, p.Y, p.Z) + FormatReal(8, 2, p.Ampl));
  }
  return lines;
}

// CheckPeaksAtoms, MakePeaksAtoms and FourierAction are reset here, but SaveFourierState and
// RestoreFourierState do not carry them.
void ResetFourierState() {
  NX = NY = NZ = MapCells;
  FlatAxis = 0;
  std::fill(FourierMap.begin(), FourierMap.end(), 0.0);
  MapMax = MapMin = 0;
  ReflectionTable.clear();
  ReflectionCount = 0;
  ResolutionX = ResolutionY = ResolutionZ = 0;
  FourierPeaks.fill(TFourierPeak{});
  FourierPeakCount = 0;
  CheckPeaksAtoms = MakePeaksAtoms = false;
  FourierAction = 0;
  ObsAmplitudeSum = CalcAmplitudeSum = 0;
}

// Captures the box, the grid, the map, the table and the peaks; the workspace is not saved.
TFourierState SaveFourierState() {
  TFourierState s;
  s.Box = FourierMapInfo;
  s.NX = NX, s.NY = NY, s.NZ = NZ, s.FlatAxis = FlatAxis;
  s.Map = FourierMap;
  s.MapMax = MapMax, s.MapMin = MapMin;
  s.Table = ReflectionTable;
  s.TableCount = ReflectionCount;
  s.ResolutionX = ResolutionX, s.ResolutionY = ResolutionY, s.ResolutionZ = ResolutionZ;
  s.Peaks = FourierPeaks;
  s.PeakCount = FourierPeakCount;
  s.ObsAmplitudeSum = ObsAmplitudeSum, s.CalcAmplitudeSum = CalcAmplitudeSum;
  return s;
}

void RestoreFourierState(const TFourierState& s) {
  FourierMapInfo = s.Box;
  NX = s.NX, NY = s.NY, NZ = s.NZ, FlatAxis = s.FlatAxis;
  FourierMap = s.Map;
  MapMax = s.MapMax, MapMin = s.MapMin;
  ReflectionTable = s.Table;
  ReflectionCount = s.TableCount;
  ResolutionX = s.ResolutionX, ResolutionY = s.ResolutionY, ResolutionZ = s.ResolutionZ;
  FourierPeaks = s.Peaks;
  FourierPeakCount = s.PeakCount;
  ObsAmplitudeSum = s.ObsAmplitudeSum, CalcAmplitudeSum = s.CalcAmplitudeSum;
}

// iz is clamped to 1..MapCells; rows run by y, each with MapCells values, and cells outside the
// computed grid print as 0.
std::vector<std::string> MapLayerLines(int iz) {
  std::vector<std::string> lines;
  iz = std::clamp(iz, 1, MapCells);
  const TFourierMapInfo& b = FourierMapInfo;
  lines.push_back("Z= " + FormatReal(8, 2, b.Z0 + (iz - 1) * b.StepZ));
  lines.push_back("Fourier XY-plane (30 x 30)");
  for (int iy = 1; iy <= MapCells; ++iy) {
    std::string line;
    for (int ix = 1; ix <= MapCells; ++ix) line += FormatReal(7, 1, MapCell(ix, iy, iz));
    lines.push_back(line);
  }
  return lines;
}

void SaveMapLayer(const std::string& caption, int iz) {
  OutputLine(caption, 1);
  for (const std::string& line : MapLayerLines(iz)) OutputLine(line, 1);
}

// Five pixels per cell, x from 125 and y upward from 180: px = 175 gives cell 10 and py = 130
// gives cell 10. The result is clamped into the computed grid.
bool MapPointAt(double px, double py, int iz, TMapPoint& point) {
  if (!(px >= 125 && px <= 279) && !(py >= 25 && py <= 180)) return false;
  // The cell whose mark is nearest, within the grid that was computed.
  point.IX = std::clamp(static_cast<int>(std::lround((px - 125) / 5)), 1, std::max(1, std::min(NX, MapCells)));
  point.IY = std::clamp(static_cast<int>(std::lround((180 - py) / 5)), 1, std::max(1, std::min(NY, MapCells)));
  const TFourierMapInfo& b = FourierMapInfo;
  point.X = b.X0 + (point.IX - 1) * b.StepX;
  point.Y = b.Y0 + (point.IY - 1) * b.StepY;
  point.Ampl = MapCell(point.IX, point.IY, std::clamp(iz, 1, MapCells));
  return true;
}

std::string MapPointCoordinatesText(const TMapPoint& point) {
  return "X,Y= " + FormatReal(6, 2, point.X) + FormatReal(6, 2, point.Y);
}

std::string MapPointAmplitudeText(const TMapPoint& point) { return "Ampl= " + FormatRealTrim(2, point.Ampl); }
