/*
 * Runs one pass of the estimation study and takes the dialog's answers for the next pass. A pass
 * draws the sample into NumBuf, computes the estimate and the two criteria over it, counts its
 * rounded values into IoBlock32 and formats the lines. Both buffers are overwritten on each pass.
 */
#include "core/random_estimation.h"

#include <algorithm>
#include <cmath>

#include "core/common.h"
#include "core/random.h"

TEstimationPass RunEstimationPass(const TEstimationSettings& settings) {
  TEstimationPass pass;
  // A setting of 0 or less still draws one event, so the divisions by n below stay defined.
  const int n = std::clamp(settings.N, 1, NumBufSize);
  const bool uniform = settings.Choice != 2;
  const double q1 = settings.Q1, q2 = settings.Q2;
  double sum = 0, maxX = 0, t1 = 0, t2 = 0;
  for (int i = 1; i <= n; ++i) {
    double x = 0;
    if (uniform) {
      x = 100 * RandomUniform();
    } else {
      double g1 = 0, g2 = 0;
      GenerateGaussPair(g1, g2);
      // The deviate is clipped into the plot range, e.g. g1 = 3 gives 110, which is kept as 100.
      x = std::min(100.0, std::max(0.0, 50 + 20 * g1));
    }
    NumBuf[static_cast<size_t>(i)] = x;
    sum += x;
    maxX = std::max(maxX, x);
  }
  // For the uniform case sigma is 100/sqrt(12), about 28.87; the normal case takes the unclipped
  // 20.
  const double sigma = uniform ? 100 * std::sqrt(1.0 / 12) : 20.0;
  // A uniform [0, b] sample has mean b/2, so twice the mean estimates b (a mean of 49 gives 98);
  // the normal mean estimates a directly.
  const double estimate = uniform ? 2 * sum / n : sum / n;
  double c = 0;
  int h = 0;
  for (int i = 1; i <= n; ++i) {
    const double x = NumBuf[static_cast<size_t>(i)];
    if (uniform) {
      // A uniform distribution on [0, 0] has no test: its sum stays 0.
      if (q1 != 0) t1 += std::sqrt(12.0) * (x - q1 / 2) / q1;
      if (q2 != 0) t2 += std::sqrt(12.0) * (x - q2 / 2) / q2;
    } else {
      // This is the squared distance from the tested value in sigmas. Averaged below, it comes out
      // about 1 when that value is the true centre.
      t1 += ((x - q1) / sigma) * ((x - q1) / sigma);
      t2 += ((x - q2) / sigma) * ((x - q2) / sigma);
    }
    c += (x - 50) / sigma;
    // Events within one sigma of 50 give the confidence percentage.
    if (x >= 50 - sigma && x <= 50 + sigma) ++h;
  }
  c /= n;
  t1 /= n;
  t2 /= n;
  pass.Sigma = sigma;
  pass.SigmaPixels = Round(sigma);

  for (int k = 1; k <= 100; ++k) IoBlock32[static_cast<size_t>(k)] = 0;
  for (int i = 1; i <= n; ++i) {
    const int k = Round(NumBuf[static_cast<size_t>(i)]);
    if (k >= 1 && k <= 100) ++IoBlock32[static_cast<size_t>(k)];
  }
  for (int k = 1; k <= 100; ++k) pass.HistogramMax = std::max(pass.HistogramMax, static_cast<int>(IoBlock32[static_cast<size_t>(k)]));

  std::vector<std::string>& l = pass.Lines;
  l.push_back("Average estimate " + std::string(uniform ? "of b" : "of a") + " = " + FormatReal(8, 2, estimate));
  l.push_back(uniform ? "Max estimate     = " + FormatReal(8, 2, maxX) : "Parameter s fixed (not estimated)");
  // (n + 1)/n scales up the sample maximum, which lies below b, e.g. n = 100 and a max of 99 give
  // 99.99.
  l.push_back(uniform ? "UnBias Max estim.= " + FormatReal(8, 2, (n + 1) * maxX / n) : " ");
  l.push_back("Sigma = " + FormatReal(8, 2, sigma));
  l.push_back("Confidence interval = " + FormatReal(7, 0, 100.0 * h / n) + "%");
  l.push_back("Sample max= " + std::to_string(pass.HistogramMax));
  l.push_back("Mean criterion =" + FormatReal(8, 3, c) + " <" + FormatReal(6, 3, 1 / std::sqrt(n)));
  l.push_back(std::string(uniform ? "Mean 1,2 tests =" : "Chi2 1,2 tests =") + FormatReal(8, 3, t1) + "," +
              FormatReal(8, 3, t2));
  l.push_back(uniform ? "Upper mean =   " + FormatReal(8, 3, 1 / std::sqrt(n))
                      : "Upper chi2 =   " + FormatReal(8, 3, std::sqrt(2.0 / n) + 1));
  return pass;
}

std::vector<std::string> TakeEstimationAnswers(TEstimationSettings& settings, double n, double q1, double q2,
                                               int choice) {
  std::vector<std::string> messages;
  // Clamping before Round keeps the conversion to int defined for huge answers.
  int events = Round(std::clamp(n, -1e9, 1e9));
  if (events < 5) {
    events = 5;
    messages.push_back("Error, n should be > 4");
  }
  if (events > NumBufSize) {
    messages.push_back("The maximum admissible n = 16384");
    events = NumBufSize;
  }
  settings.N = events;
  if (q1 == 0 || q2 == 0) messages.push_back("Error, a tested quantity should not be 0");
  if (q1 != 0) settings.Q1 = q1;
  if (q2 != 0) settings.Q2 = q2;
  settings.Choice = choice == 2 ? 2 : 1;
  settings.Try += 1;
  return messages;
}

std::vector<std::string> AngleCalculatorLines(int item, double x) {
  double radians = 0;
  switch (item) {
    case 1: radians = ArcCosSafe(x); break;
    case 2: radians = ArcSinSafe(x); break;
    case 3: radians = std::atan(x); break;
    default: return {};
  }
  return {FormatReal(8, 2, radians * DegPerRad)};
}
