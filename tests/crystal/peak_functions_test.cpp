// Model functions of the peak analysis: fits of synthetic spectra through the
// engine, analytic derivatives against central differences, drawing calls, and
// the edge cases of the three models.
#include "crystal/peak_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/least_squares.h"
#include "core/peak_model.h"
#include "core/spectrum.h"
#include "crystal/profile_shared.h"
#include "support/message_recorder.h"

namespace {

constexpr double Pi = std::numbers::pi;

// Independent shapes: unit area, unit full width at half maximum.
double UnitGauss(double z) {
  const double k = 4 * std::log(2.0);
  return std::sqrt(k / Pi) * std::exp(-k * z * z);
}
double Lorentz(double z) { return 1 / (Pi * (1 + z * z)); }
double LorentzD2(double z) { return (6 * z * z - 2) / (Pi * std::pow(1 + z * z, 3)); }
double NormalCdf(double u) { return 0.5 * std::erfc(-u / std::sqrt(2.0)); }

class PeakFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAnalysisState();
    ResetPeakModelGlobals();
    ResetProfileSharedState();
    ResetPeakFunctionsState();
    CreateFitObj();
    CreatePeakModels();
    CreateSpectra("");
    savedCur_ = CurSpectrum;
    savedFirst_ = IntervalFirst;
    savedLast_ = IntervalLast;
    savedLength_ = IntervalLength;
    CurSpectrum = 1;
    SetInterval(101, 300);
  }
  void TearDown() override {
    FreeSpectra();
    FreePeakModels();
    FreeFitObj();
    ResetAnalysisState();
    ResetPeakModelGlobals();
    ResetProfileSharedState();
    ResetPeakFunctionsState();
    CurSpectrum = savedCur_;
    IntervalFirst = savedFirst_;
    IntervalLast = savedLast_;
    IntervalLength = savedLength_;
  }

  static void SetInterval(int first, int last) {
    IntervalFirst = first;
    IntervalLast = last;
    IntervalLength = last - first + 1;
  }
  static TSpectrum& Spectrum(int k = 1) { return *Spectra[k]; }
  static PARREC& Rec(int k) { return FitObj->Params[k]; }
  static double T(double x) {
    return (2 * x - IntervalFirst - IntervalLast) / double(IntervalLast - IntervalFirst);
  }

  // n records at their defaults (free, wide bounds, value 0).
  static void Records(int n) {
    FitObj->NPar = n;
    FitObj->InitParArray();
  }
  static void Set(int k, double value) { Rec(k).Value = value; }
  static void Free(int k, double value, double lower, double upper) {
    Rec(k).Value = value;
    Rec(k).Lower = lower;
    Rec(k).Upper = upper;
  }
  static void Fix(int k, double value) { Free(k, value, value, value); }

  static void BuildModel(int m, int kind) {
    PeakModels[m]->Kind = kind;
    PeakModels[m]->BuildShape();
  }

  // Peak-sum records for the peaks (position, amplitude, model) with all
  // widths 0; the background records 1..6 are 0.
  struct Peak {
    double pos, amp;
    int model;
  };
  static void PeakRecords(const std::vector<Peak>& peaks) {
    const int n = static_cast<int>(peaks.size());
    MarkedCount = n;
    Records(2 * n + 18 + (M2Mode ? 2 : 0));
    for (int k = 1; k <= n; ++k) {
      PointModels[k] = peaks[k - 1].model;
      MarkedPos[k] = peaks[k - 1].pos;
      Set(6 + k, peaks[k - 1].amp);
      Set(6 + n + k, peaks[k - 1].pos);
    }
  }
  static int W0(int m) { return 2 * MarkedCount + 6 + m; }
  static int W1(int m) { return 2 * MarkedCount + 12 + m; }

  // Model value at point N with phase code 1.
  static double Value(TModelProc f, int N, int phase = 1) {
    double y, w, c;
    f(y, w, c, N, phase);
    return c;
  }

  // Largest mismatch between the analytic derivatives of `records` at the points
  // and central differences, relative to max(1, |derivative|) of that record.
  static double DerivativeMismatch(TModelProc f, const std::vector<int>& points,
                                   const std::vector<int>& records, double relStep,
                                   std::string* where = nullptr) {
    double worst = 0;
    for (int N : points) {
      Value(f, N);
      std::vector<double> analytic;
      for (int k : records) analytic.push_back(Rec(k).Deriv);
      for (std::size_t i = 0; i < records.size(); ++i) {
        PARREC& r = Rec(records[i]);
        const double v = r.Value;
        const double h = relStep * std::max(1.0, std::fabs(v));
        r.Value = v + h;
        const double up = Value(f, N);
        r.Value = v - h;
        const double down = Value(f, N);
        r.Value = v;
        const double numeric = (up - down) / (2 * h);
        const double miss = std::fabs(numeric - analytic[i]) / std::max(1.0, std::fabs(analytic[i]));
        if (miss > worst) {
          worst = miss;
          if (where)
            *where = "point " + std::to_string(N) + " record " + std::to_string(records[i]) +
                     ": analytic " + std::to_string(analytic[i]) + " numeric " +
                     std::to_string(numeric);
        }
      }
    }
    return worst;
  }

  static std::vector<int> Range(int a, int b) {
    std::vector<int> v;
    for (int k = a; k <= b; ++k) v.push_back(k);
    return v;
  }

  MessageRecorder messages_;

 private:
  int savedCur_ = 1, savedFirst_ = 1, savedLast_ = 1, savedLength_ = 1;
};

// ---- Fits of synthetic spectra ----

TEST_F(PeakFunctions, FitRecoversGaussianPeaksOnALinearBackground) {
  // Three Gaussian peaks (model 1, the default Gauss table) whose width drifts
  // linearly across the interval, on the background 50 + 0.1 ch.
  SetInterval(101, 400);
  const double pos[3] = {160.3, 248.7, 331.2};
  const double amp[3] = {5000, 8000, 3000};
  const double w0 = 8.0, w1 = 1.5;
  TSpectrum& s = Spectrum();
  for (int ch = IntervalFirst; ch <= IntervalLast; ++ch) {
    const double w = w0 + w1 * T(ch);
    double y = 50 + 0.1 * ch;
    for (int k = 0; k < 3; ++k) y += amp[k] * UnitGauss((ch - pos[k]) / w);
    s.Counts[ch] = y;
    s.Errors[ch] = std::sqrt(y);
  }
  PeakRecords({{pos[0] + 1.5, 4000, 1}, {pos[1] - 1.2, 9500, 1}, {pos[2] + 0.8, 2500, 1}});
  Free(1, 60, -1e12, 1e12);
  Free(2, 0, -1e12, 1e12);
  for (int k = 3; k <= 6; ++k) Fix(k, 0);
  Free(W0(1), 7.0, 1, 20);
  Free(W1(1), 0.0, -5, 5);
  for (int m = 2; m <= 6; ++m) {
    Fix(W0(m), 0);
    Fix(W1(m), 0);
  }
  FitObj->NPoints = IntervalLength;
  FitObj->Control.MaxIter = 30;
  FitObj->Control.EpsReq = 1e-9;
  ASSERT_TRUE(FitObj->Fit(PeakSumModelFunction, nullptr));

  EXPECT_LT(FitObj->Chi2PerDf, 1e-3);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_NEAR(Rec(6 + k).Value, amp[k - 1], 0.002 * amp[k - 1]) << "amplitude " << k;
    EXPECT_NEAR(Rec(9 + k).Value, pos[k - 1], 0.01) << "position " << k;
  }
  EXPECT_NEAR(Rec(W0(1)).Value, w0, 0.01);
  EXPECT_NEAR(Rec(W1(1)).Value, w1, 0.01);
  // The straight line in Legendre terms of t: mean level and half the rise.
  EXPECT_NEAR(Rec(1).Value, 50 + 0.1 * (101 + 400) / 2.0, 0.05);
  EXPECT_NEAR(Rec(2).Value, 0.1 * (400 - 101) / 2.0, 0.05);
  EXPECT_TRUE(messages_.texts.empty());
}

struct ExpoFitCase {
  const char* name;
  int mode;
  double p2, tau, sigma, x0;
  bool sigmaFree, x0Free;
};

void PrintTo(const ExpoFitCase& c, std::ostream* os) { *os << c.name; }

class ConvolutedExpoFit : public PeakFunctions,
                          public ::testing::WithParamInterface<ExpoFitCase> {};

// The decay starts at the first channel of the working interval (time 0): the
// same decay placed at channel 1 and at channel 733 gives the same fit.
TEST_P(ConvolutedExpoFit, RecoversTheChosenDecayTimeWhereverTheIntervalStarts) {
  const ExpoFitCase& c = GetParam();
  ConvExpFitMode = c.mode;
  const double p1 = 10;
  const int points = 500;
  TSpectrum& s = Spectrum();
  std::vector<double> atStart;
  for (int start : {1, 733}) {
    SCOPED_TRACE(start);
    for (int ch = 1; ch <= start + points; ++ch) {
      s.Counts[ch] = 1e6;  // what lies before the interval must not count
      s.Errors[ch] = 1;
    }
    for (int N = 1; N <= points; ++N) {
      const double x = N - 1;
      double y = 0;
      if (x >= c.x0) {
        if (c.mode == 0) {
          y = c.p2 * c.sigma * std::exp(-x / c.tau) * std::erf(x / c.sigma);
        } else {
          const double u = (x - c.sigma * c.sigma / c.tau - c.x0) / c.sigma;
          y = c.p2 * std::exp(-x / c.tau) * NormalCdf(u) / c.tau;
        }
      }
      s.Counts[start + N - 1] = p1 + y;
      s.Errors[start + N - 1] = std::sqrt(p1 + y);
    }
    SetInterval(start, start + points - 1);
    Records(5);
    Fix(1, p1);
    Free(2, 0.8 * c.p2, 0, 1e15);
    Free(3, 0.85 * c.tau, 1, 1000);
    if (c.sigmaFree)
      Free(4, 0.8 * c.sigma, 0.5, 100);
    else
      Fix(4, c.sigma);
    if (c.x0Free)
      Free(5, c.x0 - 1.6, 0, 100);
    else
      Fix(5, c.x0);
    FitObj->NPoints = points;
    FitObj->Control.MaxIter = 40;
    FitObj->Control.EpsReq = 1e-9;
    ASSERT_TRUE(FitObj->Fit(ConvolutedExpoModelFunction, nullptr));

    EXPECT_NEAR(Rec(3).Value, c.tau, 0.002 * c.tau);
    EXPECT_NEAR(Rec(2).Value, c.p2, 0.005 * c.p2);
    EXPECT_NEAR(Rec(4).Value, c.sigma, 0.005 * c.sigma);
    // The start is a step on a grid of whole times: it is found to within it.
    EXPECT_NEAR(Rec(5).Value, c.x0, c.x0Free ? 0.5 : 0.0);
    EXPECT_EQ(Rec(1).Value, p1);
    if (atStart.empty()) {
      for (int k = 1; k <= 5; ++k) atStart.push_back(Rec(k).Value);
    } else {
      for (int k = 1; k <= 5; ++k) EXPECT_DOUBLE_EQ(Rec(k).Value, atStart[k - 1]) << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ConvolutedExpoFit,
    ::testing::Values(ExpoFitCase{"ResolutionFit", 0, 5000, 110, 15, 0, true, false},
                      ExpoFitCase{"FitT0Mode", 1, 120000, 110, 15, 45.3, false, true},
                      ExpoFitCase{"FitT0ModeFreeWidth", 1, 120000, 110, 15, 45.3, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Derivatives ----

struct PeakSumCase {
  const char* name;
  int background;       // BackgroundMode
  bool deconvolution;
  double convolutionType;
};

void PrintTo(const PeakSumCase& c, std::ostream* os) { *os << c.name; }

class PeakSumDerivatives : public PeakFunctions,
                           public ::testing::WithParamInterface<PeakSumCase> {};

TEST_P(PeakSumDerivatives, MatchCentralDifferences) {
  const PeakSumCase& c = GetParam();
  BackgroundMode = c.background;
  DeconvolutionMode = c.deconvolution;
  ResolutionWidth = 2.5;
  ConvolutionType = c.convolutionType;
  M2Mode = true;  // a0 = a1 = 0: the m2 term adds nothing but its own derivatives
  BuildModel(1, pkLorentz);
  BuildModel(3, pkLorentz);
  // Two overlapping peaks of model 1, one of model 3.
  PeakRecords({{150.3, 900, 1}, {157.8, 400, 1}, {170.1, 650, 3}});
  const double bg[6] = {80, 12, -5, 3, 2, -1};
  const double real[6] = {80, 200, 50, 160, 30, 5};  // constant, heights, position, widths
  for (int k = 1; k <= 6; ++k) Set(k, c.background == 1 ? real[k - 1] : bg[k - 1]);
  Set(W0(1), 6);
  Set(W1(1), 1.2);
  Set(W0(3), 4);
  Set(W1(3), -0.5);
  std::vector<int> records = Range(1, 2 * 3 + 20);
  std::string where;
  // Lorentz peaks are analytic; the real background reads the Gauss table
  // smoothly, so one step serves both.
  EXPECT_LT(DerivativeMismatch(PeakSumModelFunction, Range(35, 85), records, 1e-6, &where), 1e-5)
      << where;
}

INSTANTIATE_TEST_SUITE_P(
    Variants, PeakSumDerivatives,
    ::testing::Values(PeakSumCase{"Polynomial", 0, false, 0},
                      PeakSumCase{"RealBackground", 1, false, 0},
                      PeakSumCase{"GaussResolution", 0, true, 0},
                      PeakSumCase{"MixedResolution", 0, true, 0.4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PeakFunctions, PeakSumDerivativesOfTablePeaks) {
  // Model 1 is the Gauss table, read without a step between its points; the
  // points reach the ends of both peaks.
  PeakRecords({{150.3, 900, 1}, {157.8, 400, 1}});
  Set(1, 30);
  Set(W0(1), 6);
  Set(W1(1), 1.2);
  std::string where;
  EXPECT_LT(DerivativeMismatch(PeakSumModelFunction, Range(35, 70), Range(1, 22), 1e-6, &where),
            1e-5)
      << where;
}

TEST_F(PeakFunctions, SymmetricPairsDerivativesIncludingTheCentre) {
  BuildModel(1, pkLorentz);
  MarkedCount = 3;
  Records(9);
  Set(1, 300);    // pair 1
  Set(2, -150);   // pair 2
  Set(3, -400);   // centre
  Set(4, 12.5);   // distances
  Set(5, 27.0);
  Set(6, 160.2);  // centre
  Set(7, 4.0);    // widths
  Set(8, 6.5);
  Set(9, 3.0);
  std::string where;
  EXPECT_LT(DerivativeMismatch(SymmetricPairsModelFunction, Range(20, 100), Range(1, 9), 1e-6,
                               &where),
            1e-6)
      << where;
}

struct ExpoDerivCase {
  const char* name;
  int mode;
  std::vector<int> records;
  double tolerance;
};

void PrintTo(const ExpoDerivCase& c, std::ostream* os) { *os << c.name; }

class ConvolutedExpoDerivatives : public PeakFunctions,
                                  public ::testing::WithParamInterface<ExpoDerivCase> {};

TEST_P(ConvolutedExpoDerivatives, MatchCentralDifferences) {
  const ExpoDerivCase& c = GetParam();
  ConvExpFitMode = c.mode;
  Records(5);
  Set(1, 10);
  Set(2, 1200);
  Set(3, 110);
  Set(4, 15);
  Set(5, 45.3);
  std::string where;
  EXPECT_LT(DerivativeMismatch(ConvolutedExpoModelFunction, Range(47, 160), c.records, 1e-6,
                               &where),
            c.tolerance)
      << where;
}

// The width derivative of mode 0 is a forward difference over 1e-4; mode 1
// takes the normal distribution from a table (cubic through points 0.1 apart)
// while its density is exact.
INSTANTIATE_TEST_SUITE_P(
    Modes, ConvolutedExpoDerivatives,
    ::testing::Values(ExpoDerivCase{"ResolutionFit", 0, {1, 2, 3, 4, 5}, 1e-4},
                      ExpoDerivCase{"FitT0Mode", 1, {1, 2, 3, 4, 5}, 2e-3}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Edge cases ----

TEST_F(PeakFunctions, WithoutMarkedPeaksTheModelIsTheBackground) {
  SetInterval(101, 201);
  PeakRecords({});
  for (int k = 1; k <= 6; ++k) Set(k, k);
  for (int m = 1; m <= 6; ++m) {
    Set(W0(m), 5);
    Set(W1(m), 1);
  }
  // Channel 176 is t = 0.5; the Legendre polynomials P1..P5 there.
  const double legendre[6] = {1, 0.5, -0.125, -0.4375, -0.2890625, 0.08984375};
  double expected = 0;
  for (int k = 1; k <= 6; ++k) expected += k * legendre[k - 1];
  EXPECT_NEAR(Value(PeakSumModelFunction, 76), expected, 1e-12);
  EXPECT_NEAR(ModelParts[0], expected, 1e-12);
  EXPECT_NEAR(ModelParts[1], expected, 1e-12);
  for (int k = 1; k <= 6; ++k) EXPECT_NEAR(Rec(k).Deriv, legendre[k - 1], 1e-12);
  for (int k = 7; k <= 18; ++k) EXPECT_EQ(Rec(k).Deriv, 0.0) << "width record " << k;
}

TEST_F(PeakFunctions, EveryRecordsDerivativeIsWrittenAtEachPoint) {
  // The engine uses the derivative fields as work space between calls: what a
  // point leaves there must not depend on what was there before.
  BuildModel(1, pkLorentz);
  M2Mode = true;
  PeakRecords({{150, 500, 1}, {400, 300, 1}});  // peak 2 far beyond the cut-off
  Set(W0(1), 5);
  const int used = 2 * 2 + 20;
  for (TModelProc f : {PeakSumModelFunction, SymmetricPairsModelFunction,
                       ConvolutedExpoModelFunction}) {
    FitObj->NPar = used + 5;
    Value(f, 52);
    std::vector<double> clean;
    for (int k = 1; k <= used + 5; ++k) clean.push_back(Rec(k).Deriv);
    for (int k = 1; k <= used + 5; ++k) Rec(k).Deriv = 99;
    Value(f, 52);
    for (int k = 1; k <= used + 5; ++k) EXPECT_EQ(Rec(k).Deriv, clean[k - 1]) << "record " << k;
  }
  Value(PeakSumModelFunction, 52);
  EXPECT_EQ(Rec(8).Deriv, 0.0);
  EXPECT_EQ(Rec(10).Deriv, 0.0);
  EXPECT_NE(Rec(7).Deriv, 0.0);
}

TEST_F(PeakFunctions, PeaksOfOneModelShareItsWidthRecords) {
  BuildModel(1, pkLorentz);
  PeakRecords({{150, 500, 1}, {156, 300, 1}});
  Set(W0(1), 5);
  Set(W1(1), 2);
  const int N = 53;  // channel 153, between the peaks
  auto widthDerivs = [&] {
    Value(PeakSumModelFunction, N);
    return std::pair(Rec(W0(1)).Deriv, Rec(W1(1)).Deriv);
  };
  const auto both = widthDerivs();
  Set(8, 0);
  const auto first = widthDerivs();
  Set(8, 300);
  Set(7, 0);
  const auto second = widthDerivs();
  EXPECT_NE(first.first, 0.0);
  EXPECT_NE(second.first, 0.0);
  EXPECT_NEAR(both.first, first.first + second.first, 1e-12);
  EXPECT_NEAR(both.second, first.second + second.second, 1e-12);
  EXPECT_NEAR(both.second, both.first * T(153), 1e-12);  // W1 acts through t
}

// A peak ends smoothly at its reach (Lorentz: 15 widths; Gauss table: its half
// range): over the last tenth the shape is multiplied by 10u^3 - 15u^4 + 6u^5, u
// running from 1 at 0.9 of the reach to 0 at the reach; beyond it nothing is added.
TEST_F(PeakFunctions, APeakEndsSmoothlyAtItsReach) {
  BuildModel(1, pkLorentz);
  SetInterval(1, 1000);
  const double gaussRange = PeakModels[2]->HalfRange;
  struct Case {
    int model;
    double z;
    double fraction;  // of the untapered shape; -1: nonzero, not worked out here
  };
  const Case cases[] = {{1, 13.0, 1.0},
                        {1, -13.5, 1.0},
                        {1, 14.25, 0.5},
                        {1, -14.9, (10 - 15.0 / 15 + 6.0 / 225) / 3375},  // u = 1/15
                        {1, 15.0, 0.0},
                        {1, -15.0, 0.0},
                        {2, 0.98 * gaussRange, -1},
                        {2, gaussRange, 0.0}};
  for (const Case& c : cases) {
    const double w = 4.0;
    PeakRecords({{500.0 - c.z * w, 700, c.model}});
    Set(W0(c.model), w);
    const double y = Value(PeakSumModelFunction, 500);
    const double part = ModelParts[2];
    if (c.fraction < 0) {
      EXPECT_GT(std::fabs(part), 0.0) << c.model << " at z " << c.z;
      EXPECT_GT(std::fabs(Rec(7).Deriv), 0.0);
    } else if (c.fraction > 0) {
      EXPECT_NEAR(y, 700 * Lorentz(c.z) * c.fraction, 1e-12) << c.z;
      EXPECT_NEAR(Rec(7).Deriv, Lorentz(c.z) * c.fraction, 1e-15) << c.z;
    } else {
      EXPECT_EQ(part, 0.0) << c.model << " at z " << c.z;
      EXPECT_EQ(Rec(7).Deriv, 0.0);
      EXPECT_EQ(Rec(8).Deriv, 0.0);
      EXPECT_EQ(Rec(W0(c.model)).Deriv, 0.0);
    }
  }
}

TEST_F(PeakFunctions, ResolutionBroadensTheWidth) {
  // A Lorentz peak is amp/pi at its centre and half that one effective width away.
  BuildModel(1, pkLorentz);
  struct Case {
    bool deconvolution;
    double w, r, c, effective;
  };
  const Case cases[] = {{true, 3, 4, 0, 5},   {true, 3, 4, 1, 7}, {true, 3, 4, 0.5, 6},
                        {false, 3, 4, 0, 3},  {false, 0.01, 0, 0, 0.1}, {true, 0, 0, 0, 0.1}};
  for (const Case& c : cases) {
    DeconvolutionMode = c.deconvolution;
    ResolutionWidth = c.r;
    ConvolutionType = c.c;
    PeakRecords({{200.0 - c.effective, 1000, 1}});
    Set(W0(1), c.w);
    EXPECT_NEAR(Value(PeakSumModelFunction, 100), 1000 / (2 * Pi), 1e-9)
        << "w " << c.w << " r " << c.r << " c " << c.c;
    ModelChannel = 200.0 - c.effective;
    EXPECT_NEAR(Value(PeakSumModelFunction, 100, 4), 1000 / Pi, 1e-9);
  }
}

TEST_F(PeakFunctions, M2TermAddsTheSecondDerivativeOfTheShape) {
  BuildModel(1, pkLorentz);
  M2Mode = true;
  PeakRecords({{150, 800, 1}});
  Set(W0(1), 4);
  Set(2 * 1 + 19, 2.0);  // a0
  Set(2 * 1 + 20, 3.0);  // a1
  const int N = 52;      // channel 152: z = 0.5
  const double t = T(152), a = 3.0 * t + 2.0;
  EXPECT_NEAR(Value(PeakSumModelFunction, N), 800 * Lorentz(0.5) + a * LorentzD2(0.5), 1e-12);
  EXPECT_NEAR(Rec(21).Deriv, LorentzD2(0.5), 1e-12);
  EXPECT_NEAR(Rec(22).Deriv, t * LorentzD2(0.5), 1e-12);
}

TEST_F(PeakFunctions, ObservedValueAndWeightOfThePointsChannel) {
  PeakRecords({});
  TSpectrum& s = Spectrum();
  s.Counts[130] = 44;
  s.Errors[130] = 2;
  s.Counts[131] = 7;
  s.Errors[131] = 0;
  struct Case {
    TModelProc f;
    int N;
    double y, w;
  };
  const Case cases[] = {{PeakSumModelFunction, 30, 44, 0.25},
                        {PeakSumModelFunction, 31, 7, 0},
                        {SymmetricPairsModelFunction, 30, 44, 0.25},
                        {ConvolutedExpoModelFunction, 30, 44, 0.25},  // from the interval's start too
                        {ConvolutedExpoModelFunction, 31, 7, 0}};
  for (const Case& c : cases) {
    double y = -1, w = -1, f;
    c.f(y, w, f, c.N, 1);
    EXPECT_EQ(y, c.y) << c.N;
    EXPECT_EQ(w, c.w) << c.N;
  }
}

TEST_F(PeakFunctions, DrawingEvaluatesAtTheFractionalChannelOfTheDrawnSpectrum) {
  BuildModel(1, pkLorentz);
  PeakRecords({{150, 600, 1}});
  Set(1, 20);
  Set(W0(1), 5);
  Spectrum(3).Counts[150] = 321;
  Spectrum(3).Errors[150] = 10;
  ModelSpectrum = 3;
  ModelChannel = 150.4;
  double y, w, f;
  PeakSumModelFunction(y, w, f, 7, 4);  // the point number does not place a drawn point
  EXPECT_NEAR(f, 20 + 600 * Lorentz(0.4 / 5), 1e-12);
  EXPECT_EQ(y, 321);
  EXPECT_EQ(w, 0.01);
  EXPECT_NEAR(ModelParts[2], 600 * Lorentz(0.4 / 5), 1e-12);
  EXPECT_EQ(ModelParts[0], 20);

  MarkedCount = 2;  // a centre and one pair: 6 records
  Records(6);
  Set(1, 100);
  Set(2, 50);
  Set(3, 10);    // distance
  Set(4, 150);   // centre
  Set(5, 4);
  Set(6, 2);
  SymmetricPairsModelFunction(y, w, f, 7, 4);
  EXPECT_NEAR(f, 100 * (Lorentz(10.4 / 4) + Lorentz(-9.6 / 4)) + 50 * Lorentz(0.2), 1e-12);
  EXPECT_EQ(y, 321);
}

TEST_F(PeakFunctions, DrawingAfterAFitLeavesTheFitAlone) {
  // Fit a single Lorentz peak, then draw the curve over the interval.
  BuildModel(1, pkLorentz);
  SetInterval(101, 200);
  TSpectrum& s = Spectrum();
  for (int ch = 101; ch <= 200; ++ch) {
    s.Counts[ch] = 30 + 900 * Lorentz((ch - 150.5) / 6);
    s.Errors[ch] = std::sqrt(s.Counts[ch]);
  }
  PeakRecords({{149, 700, 1}});
  Set(1, 25);
  for (int k = 2; k <= 6; ++k) Fix(k, 0);
  Free(W0(1), 5, 1, 20);
  for (int m = 1; m <= 6; ++m) Fix(W1(m), 0);
  for (int m = 2; m <= 6; ++m) Fix(W0(m), 0);
  FitObj->NPoints = IntervalLength;
  FitObj->Control.MaxIter = 20;
  ASSERT_TRUE(FitObj->Fit(PeakSumModelFunction, nullptr));
  std::vector<PARREC> before(FitObj->Params.begin() + 1, FitObj->Params.begin() + 25);
  const double chi2 = FitObj->Chi2PerDf, chiPlus = FitObj->ChiPlus, sigma = FitObj->SumSigma;
  const int iterations = FitObj->Iterations;

  ModelSpectrum = 1;
  for (double c = 101; c <= 200; c += 0.25) {
    ModelChannel = c;
    double y, w, f;
    PeakSumModelFunction(y, w, f, static_cast<int>(c) - 100, 4);
    EXPECT_NEAR(f, 30 + 900 * Lorentz((c - 150.5) / 6), 0.01) << c;
  }
  for (int k = 1; k <= 24; ++k) {
    EXPECT_EQ(Rec(k).Value, before[k - 1].Value) << k;
    EXPECT_EQ(Rec(k).Error, before[k - 1].Error) << k;
  }
  EXPECT_EQ(FitObj->Chi2PerDf, chi2);
  EXPECT_EQ(FitObj->ChiPlus, chiPlus);
  EXPECT_EQ(FitObj->SumSigma, sigma);
  EXPECT_EQ(FitObj->Iterations, iterations);
}

TEST_F(PeakFunctions, SpectrumAbscissaPlacesThePeaks) {
  BuildModel(1, pkLorentz);
  UseXAbscissa = true;
  TSpectrum& s = Spectrum();
  for (int ch = 0; ch <= MaxChannels; ++ch) s.X[ch] = 1000 + 2.0 * ch;
  s.Counts[150] = 77;
  PeakRecords({{1301, 500, 1}});  // X of channel 150.5
  Set(W0(1), 4);
  double y, w, f;
  PeakSumModelFunction(y, w, f, 50, 1);  // channel 150, X 1300
  EXPECT_NEAR(f, 500 * Lorentz(-1.0 / 4), 1e-12);
  EXPECT_EQ(y, 77);  // the count of the point's channel, not of channel 1300
  ModelChannel = 150.5;
  PeakSumModelFunction(y, w, f, 50, 4);
  EXPECT_NEAR(f, 500 * Lorentz(0), 1e-12);
}

TEST_F(PeakFunctions, CoincidingPairIsTwoPeaksWithoutDistanceDerivative) {
  BuildModel(1, pkLorentz);
  MarkedCount = 2;
  Records(6);
  Set(1, 100);  // pair
  Set(2, 40);   // centre
  Set(3, 0);    // distance 0
  Set(4, 150);
  Set(5, 5);
  Set(6, 3);
  const double f = Value(SymmetricPairsModelFunction, 52);  // channel 152
  EXPECT_NEAR(ModelParts[2], 2 * 100 * Lorentz(2.0 / 5), 1e-12);
  EXPECT_NEAR(f, 2 * 100 * Lorentz(2.0 / 5) + 40 * Lorentz(2.0 / 3), 1e-12);
  EXPECT_EQ(Rec(3).Deriv, 0.0);
  EXPECT_NEAR(Rec(1).Deriv, 2 * Lorentz(2.0 / 5), 1e-12);
}

TEST_F(PeakFunctions, ConvolutedExponentialBeforeItsStartIsTheConstant) {
  Records(5);
  Set(1, 12);
  Set(2, 1000);
  Set(3, 100);
  Set(4, 15);
  Set(5, 45);
  for (int mode : {0, 1}) {
    ConvExpFitMode = mode;
    for (int N : {1, 30, 45}) {  // times 0, 29, 44
      EXPECT_EQ(Value(ConvolutedExpoModelFunction, N), 12) << mode << " " << N;
      EXPECT_EQ(Rec(1).Deriv, 1.0);
      for (int k = 2; k <= 5; ++k) EXPECT_EQ(Rec(k).Deriv, 0.0) << k;
      EXPECT_EQ(ModelParts[0], 12);
      EXPECT_EQ(ModelParts[2], 12);
    }
    EXPECT_GT(Value(ConvolutedExpoModelFunction, 46), 12);  // time 45
    EXPECT_EQ(ModelParts[1], 12);
    EXPECT_NEAR(ModelParts[2], Value(ConvolutedExpoModelFunction, 46), 1e-12);
  }
  ConvExpFitMode = 2;  // no such start: the constant everywhere
  EXPECT_EQ(Value(ConvolutedExpoModelFunction, 100), 12);
}

TEST_F(PeakFunctions, DegenerateInputStaysFiniteAndInBounds) {
  BuildModel(1, pkLorentz);
  // A one-channel interval, a model number out of range, more marked points
  // than models are kept for.
  SetInterval(150, 150);
  PeakRecords({{150, 100, 1}, {152, 100, 1}});
  Set(W0(1), 3);
  PointModels[2] = 9;
  EXPECT_TRUE(std::isfinite(Value(PeakSumModelFunction, 1)));
  EXPECT_NEAR(Rec(8).Deriv, Lorentz(2.0 / 3), 1e-12);  // peak 2 shaped by model 1
  MarkedCount = MaxMarkedPos;
  FitObj->NPar = MaxPar;
  EXPECT_TRUE(std::isfinite(Value(PeakSumModelFunction, 1)));
  M2Mode = true;
  EXPECT_TRUE(std::isfinite(Value(PeakSumModelFunction, 1)));
  EXPECT_TRUE(std::isfinite(Value(SymmetricPairsModelFunction, 1)));
  M2Mode = false;

  // Points and drawn channels off the spectrum are skipped.
  double y, w, f;
  SetInterval(16380, 16390);
  PeakSumModelFunction(y, w, f, 10, 1);
  EXPECT_EQ(w, 0.0);
  ModelChannel = -3;
  PeakSumModelFunction(y, w, f, 1, 4);
  EXPECT_EQ(w, 0.0);
  ConvolutedExpoModelFunction(y, w, f, MaxChannels + 5, 1);
  EXPECT_EQ(w, 0.0);
  CurSpectrum = 9;  // no such spectrum
  PeakSumModelFunction(y, w, f, 1, 1);
  EXPECT_EQ(w, 0.0);
  CurSpectrum = 1;

  // Zero decay time and width of the convoluted exponential.
  Records(5);
  Set(1, 1);
  Set(2, 100);
  for (int mode : {0, 1}) {
    ConvExpFitMode = mode;
    for (int N : {1, 2, 50}) {
      EXPECT_TRUE(std::isfinite(Value(ConvolutedExpoModelFunction, N))) << mode << " " << N;
      for (int k = 1; k <= 5; ++k) EXPECT_TRUE(std::isfinite(Rec(k).Deriv)) << k;
    }
  }
  Set(3, -0.5);  // a negative decay time grows, but not past the doubles
  EXPECT_TRUE(std::isfinite(Value(ConvolutedExpoModelFunction, 16000)));

  // Without the engine nothing is computed.
  FreeFitObj();
  PeakSumModelFunction(y, w, f, 1, 1);
  SymmetricPairsModelFunction(y, w, f, 1, 1);
  ConvolutedExpoModelFunction(y, w, f, 1, 1);
  EXPECT_EQ(f, 0.0);
  EXPECT_EQ(w, 0.0);
}

}  // namespace
