#pragma once
// The estimation study of the Test menu: samples of n events from a uniform
// distribution on [0, 100] or a normal one N(50, 20^2) cut to [0, 100], the parameter
// estimated from each sample, and two given values tested by a mean criterion and a
// chi-square criterion. The dialog that shows the sample is in shell/test_menu.h.
#include <string>
#include <vector>

// The settings kept from pass to pass of one study.
struct TEstimationSettings {
  int N = 100;         // events
  int Choice = 1;      // 1 uniform, 2 normal
  double Q1 = 100.0;   // tested quantities
  double Q2 = 25.0;
  int Try = 1;
};

// One pass: the sample, its histogram and the result lines.
struct TEstimationPass {
  double Sigma = 0;
  int SigmaPixels = 0;   // Round(sigma): half the band of the sample plot
  int HistogramMax = 0;  // the largest histogram count (0 when no event lies in 1..100)
  std::vector<std::string> Lines;  // the nine result lines
};

// Draws settings.N events into NumBuf[1..N] (N within 1..16384) and their histogram of
// rounded values into IoBlock32[1..100], and makes the result lines. A tested quantity
// of 0 (no uniform distribution on [0, 0]) leaves its mean test at 0.
TEstimationPass RunEstimationPass(const TEstimationSettings& settings);

// The answers of the dialog taken into the settings: n rounded and kept within
// 5..16384, a tested quantity of 0 refused (the old one kept); the messages shown
// are returned in order.
std::vector<std::string> TakeEstimationAnswers(TEstimationSettings& settings, double n, double q1, double q2,
                                               int choice);

// The result line of the angle calculator: item 1 arccos, 2 arcsin, 3 arctan of x in
// degrees (8:2); item 4 computes nothing and gives an empty list.
std::vector<std::string> AngleCalculatorLines(int item, double x);
