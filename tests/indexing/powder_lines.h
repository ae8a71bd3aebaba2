#pragma once
// Line lists of known cells as a measured powder pattern gives them: the first
// reflections of the cell (with the absences of its space group) in 2theta at
// a wavelength, peaks closer than three errors seen as one, every position off
// by a Gaussian error of the instrument, two lines missing and one impurity
// line that belongs to no reflection of the cell. d comes from the inverse of
// the direct metric tensor (cell_test::ReferenceD), not from the search's own
// formulas; the noise from a generator of the list's own, so that a list is the
// same on every machine.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "cell_search_support.h"
#include "core/analysis_state.h"
#include "crystal/space_groups.h"

namespace powder_lines {

enum class Absences {
  None,
  P21,   // 0k0 with k odd absent
  P21c,  // and h0l with l odd absent
};

struct Instrument {
  const char* name;
  double wavelength;  // angstrom
  double sigma;       // error of a 2theta position, degrees
};
inline constexpr Instrument kSynchrotron{"synchrotron", 0.41, 0.003};
inline constexpr Instrument kLaboratory{"laboratory", 1.54, 0.01};

struct Pattern {
  std::vector<double> d, error;  // the list, largest d first
  double impurity = 0;           // d of the impurity line
  std::vector<double> missing;   // d of the two lines left out
};

// splitmix64: the same numbers on every platform.
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : state_(seed) {}
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  double Gauss() {
    const double u = 1 - Uniform(), v = Uniform();
    return std::sqrt(-2 * std::log(u)) * std::cos(2 * 3.14159265358979323846 * v);
  }

 private:
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t state_;
};

inline bool Absent(Absences absences, int h, int k, int l) {
  if (absences == Absences::None) return false;
  if (h == 0 && l == 0 && k % 2 != 0) return true;
  return absences == Absences::P21c && k == 0 && l % 2 != 0;
}

inline double TwoTheta(double d, double wavelength) {
  return 2 * std::asin(wavelength / (2 * d)) * cell_test::kDeg;
}

inline double DOfTwoTheta(double twoTheta, double wavelength) {
  return wavelength / (2 * std::sin(twoTheta / 2 / cell_test::kDeg));
}

// The first `lines` lines of the cell as the instrument sees them.
inline Pattern MakePattern(const cell_test::Cell& cell, Absences absences, const Instrument& instrument, int lines,
                           std::uint64_t seed) {
  Noise noise(seed);
  // Every reflection with d above a cut that leaves enough lines; |h| <= a / d.
  std::vector<double> positions;
  for (double cut = 4.0;; cut *= 0.9) {
    positions.clear();
    const int hMax = static_cast<int>(cell.a / cut) + 1, kMax = static_cast<int>(cell.b / cut) + 1,
              lMax = static_cast<int>(cell.c / cut) + 1;
    for (int h = 0; h <= hMax; ++h)
      for (int k = -kMax; k <= kMax; ++k)
        for (int l = -lMax; l <= lMax; ++l) {
          // One of each +- pair.
          if (h == 0 && (k < 0 || (k == 0 && l <= 0))) continue;
          if (Absent(absences, h, k, l)) continue;
          const double d = cell_test::ReferenceD(cell, h, k, l);
          if (d >= cut) positions.push_back(TwoTheta(d, instrument.wavelength));
        }
    std::sort(positions.begin(), positions.end());
    int distinct = positions.empty() ? 0 : 1;
    for (size_t i = 1; i < positions.size(); ++i) distinct += positions[i] - positions[i - 1] > 3 * instrument.sigma;
    if (distinct >= lines + 4) break;
  }
  // Peaks closer than three errors are one line, at their mean.
  std::vector<double> peaks;
  for (size_t i = 0; i < positions.size();) {
    size_t j = i + 1;
    while (j < positions.size() && positions[j] - positions[j - 1] <= 3 * instrument.sigma) ++j;
    double sum = 0;
    for (size_t m = i; m < j; ++m) sum += positions[m];
    peaks.push_back(sum / static_cast<double>(j - i));
    i = j;
  }
  peaks.resize(static_cast<size_t>(lines + 2));
  Pattern pattern;
  for (int m = 0; m < 2; ++m) {
    const size_t at = static_cast<size_t>(noise.Uniform() * static_cast<double>(peaks.size()));
    pattern.missing.push_back(DOfTwoTheta(peaks[at], instrument.wavelength));
    peaks.erase(peaks.begin() + static_cast<long>(at));
  }
  // The impurity: anywhere in the list's range, at least five errors from
  // every reflection of the cell.
  double impurity = 0;
  for (;;) {
    impurity = peaks.front() + noise.Uniform() * (peaks.back() - peaks.front());
    bool clear = true;
    for (double x : positions) clear = clear && std::fabs(x - impurity) > 5 * instrument.sigma;
    if (clear) break;
  }
  peaks.push_back(impurity);
  std::sort(peaks.begin(), peaks.end());
  const double sigmaRad = instrument.sigma / cell_test::kDeg;
  for (double x : peaks) {
    const double observed = x == impurity ? x : x + instrument.sigma * noise.Gauss();
    const double d = DOfTwoTheta(observed, instrument.wavelength);
    // d = lambda / (2 sin theta): |dd / d(2theta)| = d cot(theta) / 2.
    pattern.d.push_back(d);
    pattern.error.push_back(d / std::tan(observed / 2 / cell_test::kDeg) * sigmaRad / 2);
    if (x == impurity) pattern.impurity = d;
  }
  return pattern;
}

// The list as the lines of one phase of the crystal system; no Volume_max
// given (the preparation sets it).
inline void LoadPattern(const Pattern& pattern, int system) {
  NPhases = 1;
  Phases[1].CrystalSystem = system;
  Phases[1].LatticeType = 0;
  DSpacingCount = 0;
  for (size_t i = 0; i < pattern.d.size() && DSpacingCount < MaxDSpacings; ++i) {
    DSPREC& line = DSpacings[++DSpacingCount];
    line = DSPREC{};
    line.D = pattern.d[i];
    line.Error = pattern.error[i];
  }
  CalcMarkedDSpacings();
}

// Cells of the tests and the bench: monoclinic of 400 - 1000 A^3 with one
// edge of 15 - 25 A and beta of 95 - 125 degrees, the first six with the
// absences of P2_1/c and the others of P2_1; triclinic of 200 - 600 A^3.
struct KnownCell {
  const char* name;
  cell_test::Cell cell;
  Absences absences;
  int lines;
};

inline const std::vector<KnownCell>& MonoclinicCells() {
  static const std::vector<KnownCell> cells = {
      {"m1", {6.293, 15.341, 5.85, 90, 110.8, 90}, Absences::P21c, 25},
      {"m2", {18.573, 9.654, 5.068, 90, 97.04, 90}, Absences::P21c, 28},
      {"m3", {15.046, 6.071, 7.968, 90, 103.02, 90}, Absences::P21c, 30},
      {"m4", {20.943, 6.906, 5.884, 90, 97.62, 90}, Absences::P21c, 26},
      {"m5", {9.668, 18.595, 4.714, 90, 95.08, 90}, Absences::P21c, 29},
      {"m6", {4.398, 21.74, 9.393, 90, 96.73, 90}, Absences::P21c, 27},
      {"m7", {6.486, 23.253, 5.446, 90, 95.24, 90}, Absences::P21, 30},
      {"m8", {8.224, 5.132, 20.863, 90, 96.88, 90}, Absences::P21, 25},
      {"m9", {7.465, 19.964, 5.542, 90, 107.99, 90}, Absences::P21, 28},
      {"m10", {16.414, 4.457, 9.663, 90, 97.87, 90}, Absences::P21, 26},
      {"m11", {4.653, 18.15, 8.125, 90, 101.02, 90}, Absences::P21, 30},
      {"m12", {5.078, 21.415, 6.911, 90, 108.99, 90}, Absences::P21, 27},
  };
  return cells;
}

inline const std::vector<KnownCell>& TriclinicCells() {
  static const std::vector<KnownCell> cells = {
      {"t1", {5.758, 6.69, 7.947, 79.65, 90.94, 109.15}, Absences::None, 25},
      {"t2", {4.365, 8.01, 8.897, 106.73, 93.72, 99.17}, Absences::None, 28},
      {"t3", {6.142, 7.782, 11.79, 87.27, 102.67, 75.19}, Absences::None, 30},
      {"t4", {4.188, 8.078, 10.276, 80.34, 83.47, 102.46}, Absences::None, 26},
      {"t5", {5.791, 8.9, 9.067, 91.26, 90.29, 82.11}, Absences::None, 29},
      {"t6", {6.62, 8.525, 10.367, 85.24, 103.99, 87.43}, Absences::None, 27},
      {"t7", {5.33, 10.049, 11.57, 69.4, 83.64, 105.16}, Absences::None, 30},
      {"t8", {5.641, 6.976, 10.99, 101.16, 82.5, 83.88}, Absences::None, 25},
      {"t9", {6.63, 7.557, 9.144, 86.0, 73.21, 80.07}, Absences::None, 28},
      {"t10", {6.259, 9.732, 10.134, 64.81, 89.86, 72.96}, Absences::None, 26},
      {"t11", {6.551, 7.754, 9.549, 88.66, 84.63, 112.78}, Absences::None, 30},
      {"t12", {7.334, 7.403, 8.853, 83.05, 111.64, 86.33}, Absences::None, 27},
  };
  return cells;
}

}  // namespace powder_lines
