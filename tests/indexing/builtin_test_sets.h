#pragma once
// The d-spacing sets of the Test menu's autoindexing item, as its tables give
// them, with the crystal systems, volumes and "True:" cells it puts in place.
#include <vector>

namespace builtin_sets {

struct TrueCell {
  double a, b, c, alpha, beta, gamma, volume;  // angstrom, degrees, angstrom^3
};

struct TestSet {
  const char* name;
  std::vector<int> systems;         // crystal system of each phase
  std::vector<double> volumes;      // Volume_max of each phase
  std::vector<double> d, errors, x;
  std::vector<TrueCell> truth;      // one per phase, from the "True:" text
  bool alternateErrors = false;     // ZrO2: d (1 + e), e = +-0.001 alternating
};

inline std::vector<TestSet> KnownCellSets() {
  std::vector<TestSet> sets;
  sets.push_back({"ZrO2",
                  {2},
                  {150.0},
                  {3.70169, 3.64325, 3.16788, 2.84455, 2.60991, 2.54369, 2.34525, 2.32216, 2.25584, 2.19429,
                   2.0686, 2.02282, 1.99292, 1.86184, 1.82162, 1.80594, 1.61282, 1.59463},
                  {0.003, 0.001, 0.002, 0.003, 0.001, 0.001, 0.001, 0.002, 0.001, 0.002, 0.002, 0.001, 0.003, 0.002,
                   0.001, 0.001, 0.002, 0.001},
                  {707.3, 696.1, 605.5, 543.8, 499.0, 486.4, 448.6, 444.1, 431.5, 419.8, 395.8, 387.0, 381.3, 356.3,
                   348.7, 345.7, 308.8, 305.4},
                  // "True: A=5.32  B=5.22  C=5.15  b=99.3  V=141.2"
                  {{5.32, 5.22, 5.15, 90, 99.3, 90, 141.2}},
                  true});
  sets.push_back({"orthorhombic",
                  {3},
                  {500.0},
                  {6.5, 3.75, 3.26, 2.92, 2.77, 2.18, 2.12, 1.965, 1.741, 1.714, 1.686, 1.629},
                  std::vector<double>(12, 0.002),
                  {},
                  // "True: A=6.98  B=9.18  C=6.50  V=416.6 eps=0.00197"
                  {{6.98, 9.18, 6.50, 90, 90, 90, 416.6}}});
  sets.push_back({"cubic",
                  {5},
                  {50.0},
                  {2.0268, 1.4332, 1.1702, 1.0134, 0.9064, 0.8275},
                  {0.0001, 0.0003, 0.0002, 0.0005, 0.0005, 0.001},
                  {},
                  // "True: A=2.03"
                  {{2.03, 2.03, 2.03, 90, 90, 90, 2.03 * 2.03 * 2.03}}});
  sets.push_back({"triclinic",
                  {1},
                  {500.0},
                  {10.4, 5.73, 5.68, 5.48, 5.21, 5.15, 4.84, 4.73, 4.66, 4.28, 4.0, 3.99, 3.71, 3.57, 3.54,
                   3.48, 3.45, 3.3, 3.26, 3.18, 3.06, 3.05, 2.978, 2.904, 2.88, 2.867, 2.838, 2.824, 2.788, 2.749},
                  {0.01, 0.003, 0.005, 0.002, 0.01, 0.005, 0.01, 0.001, 0.005, 0.008, 0.009, 0.002, 0.001, 0.01, 0.005,
                   0.01, 0.006, 0.001, 0.005, 0.006, 0.007, 0.003, 0.01, 0.009, 0.01, 0.002, 0.005, 0.002, 0.003, 0.003},
                  {},
                  // "True: A=10.7  B=6  C=6.1  a=107  b=103  g=82   V=363"
                  {{10.7, 6.0, 6.1, 107, 103, 82, 363}}});
  sets.push_back({"two phases",
                  {2, 5},
                  {100.0, 500.0},
                  {2.751, 2.53, 2.523, 2.323, 2.312, 1.959, 1.866, 1.778, 1.714, 1.581, 1.505, 1.418, 1.41, 1.375,
                   1.304, 3.8, 3.291, 2.327, 1.984, 1.9, 1.645, 1.51, 1.472, 1.343, 1.266, 1.1637, 1.1123, 1.0968,
                   1.0404, 1.0034},
                  std::vector<double>(30, 0.002),
                  {},
                  // "True: A1=4.68  B1=3.43  C1=5.13  b1=99.5  A2=6.58  V1=81  V2=285"
                  {{4.68, 3.43, 5.13, 90, 99.5, 90, 81}, {6.58, 6.58, 6.58, 90, 90, 90, 285}}});
  return sets;
}

}  // namespace builtin_sets
