/*
 * Keeps the two seeds as shared globals. Every uniform draw advances both, and the normal pairs
 * and indices draw from it, so the order of all calls fixes the sequence.
 */
#include "core/random.h"

#include <algorithm>
#include <cmath>

#include "core/number_text.h"

long long RandomSeed1 = 12345;
long long RandomSeed2 = 67890;

void ResetRandom() {
  RandomSeed1 = 12345;
  RandomSeed2 = 67890;
}

double RandomUniform() {
  // Schrage's decomposition keeps each product below 2^31.
  RandomSeed1 = 40014 * (RandomSeed1 % 53668) - 12211 * (RandomSeed1 / 53668);
  if (RandomSeed1 < 0) RandomSeed1 += 2147483563;
  RandomSeed2 = 40692 * (RandomSeed2 % 52774) - 3791 * (RandomSeed2 / 52774);
  if (RandomSeed2 < 0) RandomSeed2 += 2147483399;
  long long z = RandomSeed1 - RandomSeed2;
  // Folding the difference into 1..2147483562 keeps the scaled result strictly between 0 and 1.
  if (z < 1) z += 2147483562;
  return static_cast<double>(z) * (1.0 / 2147483563.0);
}

void GenerateGaussPair(double& g1, double& g2) {
  double u, v, s;
  do {
    u = 2 * RandomUniform() - 1;
    v = 2 * RandomUniform() - 1;
    s = u * u + v * v;
  } while (!(s > 0 && s <= 1));
  const double f = std::sqrt(-2 * std::log(s) / s);
  g1 = u * f;
  g2 = v * f;
}

int RandomIndex(int n) {
  if (n < 1) return 0;
  return std::max(0, std::min(n - 1, Round(n * RandomUniform())));
}
