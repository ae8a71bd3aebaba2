#include "core/least_squares.h"
#include "core/normal_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/protocol_lines.h"
#include "core/exchange.h"
#include "support/message_recorder.h"

namespace {

// An engine whose model is a closure, so that each test keeps its data at hand.
class TestEngine : public TParameter {
 public:
  using ModelFn = std::function<void(TestEngine&, double&, double&, double&, int, int)>;
  // With the default controls and records, ready for a test's own settings.
  TestEngine(int nPar, int nMat, int nPoints) : TParameter(nPar, nMat, nPoints) {
    SetDefaults();
    InitParArray();
  }
  ModelFn model;
  std::vector<int> visited;  // points of the passes, phase * 1000 + N
  void Model(double& Y, double& W, double& F, int N, int Phase) override {
    visited.push_back(Phase * 1000 + N);
    model(*this, Y, W, F, N, Phase);
  }
  double V(int k) const { return Params[k].Value; }
};

constexpr int kOwn = -1000000;  // link index: the record's own
void SetPar(TParameter& e, int k, double lower, double value, double upper, int n = kOwn,
            double a = 1, double b = 0) {
  PARREC& p = e.Params[k];
  p.N = n == kOwn ? k : n;
  p.Lower = lower;
  p.Value = value;
  p.Upper = upper;
  p.A = a;
  p.B = b;
}

void SetFree(TParameter& e, int k, double value) { SetPar(e, k, -1e15, value, 1e15); }

// Inverse of a small dense matrix by elimination with row exchanges.
std::vector<std::vector<double>> Inverse(std::vector<std::vector<double>> a) {
  const std::size_t n = a.size();
  std::vector<std::vector<double>> r(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) r[i][i] = 1;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t i = c + 1; i < n; ++i)
      if (std::fabs(a[i][c]) > std::fabs(a[p][c])) p = i;
    std::swap(a[c], a[p]);
    std::swap(r[c], r[p]);
    const double d = a[c][c];
    for (std::size_t j = 0; j < n; ++j) {
      a[c][j] /= d;
      r[c][j] /= d;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (i == c) continue;
      const double f = a[i][c];
      for (std::size_t j = 0; j < n; ++j) {
        a[i][j] -= f * a[c][j];
        r[i][j] -= f * r[c][j];
      }
    }
  }
  return r;
}

// Weighted normal equations of a model linear in its parameters: rows X, data y, weights w.
struct Normal {
  std::vector<std::vector<double>> inv;
  std::vector<double> solution;
};
Normal SolveWeighted(const std::vector<std::vector<double>>& X, const std::vector<double>& y,
                     const std::vector<double>& w) {
  const std::size_t n = X[0].size();
  std::vector<std::vector<double>> m(n, std::vector<double>(n, 0.0));
  std::vector<double> v(n, 0.0);
  for (std::size_t p = 0; p < X.size(); ++p)
    for (std::size_t i = 0; i < n; ++i) {
      v[i] += w[p] * X[p][i] * y[p];
      for (std::size_t j = 0; j < n; ++j) m[i][j] += w[p] * X[p][i] * X[p][j];
    }
  Normal r;
  r.inv = Inverse(m);
  r.solution.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) r.solution[i] += r.inv[i][j] * v[j];
  return r;
}

// The model linear in its parameters: design rows X, data y, weights w.
TestEngine::ModelFn LinearModel(const std::vector<std::vector<double>>& X,
                                const std::vector<double>& y, const std::vector<double>& w) {
  return [&X, &y, &w](TestEngine& en, double& Y, double& W, double& F, int N, int) {
    const std::vector<double>& r = X[N - 1];
    Y = y[N - 1];
    W = w[N - 1];
    F = 0;
    for (int k = 1; k <= static_cast<int>(r.size()); ++k) {
      F += en.V(k) * r[k - 1];
      en.Params[k].Deriv = r[k - 1];
    }
  };
}

// A fixed "noise" that is not random, so every run sees the same data.
double Wiggle(int n) { return std::sin(1.7 * n + 0.3) * 0.8 + std::cos(0.37 * n * n) * 0.4; }

}  // namespace

// ---------------------------------------------------------------------------
// Records, defaults and the program-wide engine

TEST(LeastSquaresRecords, DefaultsOfRecordsAndControls) {
  PARREC p;
  EXPECT_EQ(sizeof(PARREC), 80u);
  EXPECT_EQ(p.Lower, -1e15);
  EXPECT_EQ(p.Value, 0);
  EXPECT_EQ(p.Upper, 1e15);
  EXPECT_EQ(p.A, 1.0);
  EXPECT_EQ(p.B, 0);
  EXPECT_TRUE(p.Name.empty());
  p.Name = std::string("Background_12");
  EXPECT_EQ(p.Name, "Background_");  // cut to 11 characters

  TParameter e(4, 4, 10);
  e.Control.Skip = 7;
  e.StartMode = 2;
  e.SetDefaults();
  const FITREC& c = e.Control;
  EXPECT_EQ(c.Skip, 1);
  EXPECT_EQ(c.MaxIter, 5);
  EXPECT_EQ(c.PrintPeriod, 0);
  EXPECT_EQ(c.KeepFixedRows, 0);
  EXPECT_EQ(c.Functional, 2);
  EXPECT_EQ(c.Compress, 0);
  EXPECT_EQ(c.ConvergenceMode, 0);
  EXPECT_EQ(c.NumericDerivs, 0);
  EXPECT_FALSE(c.ConstantWeights || c.ShowIterations || c.PrintMatrix || c.PrintDerivatives ||
               c.CheckDerivatives || c.ListPoints || c.PrintDiag || c.PrintFofCorr);
  EXPECT_EQ(c.EpsReq, 0.5);
  EXPECT_EQ(c.ChiLimit, 1.0);
  EXPECT_EQ(c.Step, 0.999);
  EXPECT_EQ(c.Damp, 1e-5);
  EXPECT_EQ(c.Alpha, 0);
  EXPECT_EQ(c.Delta, 1e6);
  EXPECT_EQ(c.Beta, 1e6);
  EXPECT_EQ(e.StartMode, 0);

  e.Params[3].Value = 9;
  e.Params[3].N = 1;
  e.InitParArray();
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(e.Params[k].N, k);
    EXPECT_EQ(e.Params[k].Value, 0);
  }
}

TEST(LeastSquaresRecords, CreateAndFreeTheProgramEngine) {
  ResetLeastSquaresState();
  FreeFitObj();  // nothing to free: no harm
  CreateFitObj();
  ASSERT_TRUE(FitObj);
  EXPECT_EQ(FitObj->ParCapacity(), 2000);
  EXPECT_EQ(FitObj->MatrixCapacity(), 314);
  EXPECT_EQ(FitObj->NPar, 0);
  EXPECT_EQ(FitObj->NPoints, 0);
  EXPECT_EQ(FitObj->Control.EpsReq, 0.1);
  EXPECT_EQ(FitObj->Control.Step, 0.99);
  EXPECT_EQ(FitObj->Control.Damp, 0.01);
  EXPECT_EQ(FitObj->Control.MaxIter, 5);
  EXPECT_EQ(FitObj->Params[1].N, 1);
  EXPECT_EQ(FitObj->Params[2000].N, 2000);
  EXPECT_EQ(FitObj->Params[2000].Upper, 1e15);
  EXPECT_EQ(FitControls.Step, 0.99);
  EXPECT_EQ(FitControls.Damp, 0.01);
  EXPECT_EQ(FitControls.EpsReq, 0.1);
  FreeFitObj();
  EXPECT_FALSE(FitObj);
  ResetLeastSquaresState();
}

TEST(LeastSquaresRecords, SoftenAndDiagnose) {
  TParameter e(1, 1, 1);
  e.SetDefaults();
  e.Control.MaxIter = 2;
  e.Control.Skip = 4;
  e.Soften();
  EXPECT_DOUBLE_EQ(e.Control.Damp, 1e-4);
  EXPECT_DOUBLE_EQ(e.Control.Step, 0.4995);
  EXPECT_EQ(e.Control.MaxIter, 5);
  EXPECT_EQ(e.Control.Skip, 1);
  e.Control.Damp = 0.05;
  e.Control.MaxIter = 0;
  e.Soften();
  EXPECT_DOUBLE_EQ(e.Control.Damp, 0.1);
  EXPECT_EQ(e.Control.MaxIter, 0);
  e.Control.MaxIter = 7;
  e.Soften();
  EXPECT_EQ(e.Control.MaxIter, 8);

  struct Case {
    int converged, inverted;
    double chi2, eps, chiPlus;
    std::array<bool, 6> diag;
  };
  const Case cases[] = {
      {1, 1, 3.0, 0.5, 0.5, {false, false, false, false, false, false}},
      {1, 1, 3.01, 0.51, 0.5, {false, false, false, true, true, false}},
      {0, 0, 0.05, 0.1, 0.1, {false, true, true, false, false, false}},  // Chi2 too small for [5]
      {1, 1, 0.5, 0.1, 0.8, {false, false, false, false, false, true}},
      {1, 1, 0.5, 0.1, 0.25, {false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    e.Control.EpsReq = 0.5;
    e.ConvergedOk = c.converged;
    e.InvertedOk = c.inverted;
    e.Chi2PerDf = c.chi2;
    e.EpsAchieved = c.eps;
    e.ChiPlus = c.chiPlus;
    e.Diagnose();
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(e.Diag[k], c.diag[k]) << "chi2 " << c.chi2 << " flag " << k;
  }
}

// ---------------------------------------------------------------------------
// Input check and Compress

TEST(LeastSquaresCheck, BadLinksAreRefusedBeforeAnyPoint) {
  struct Case {
    int n;
    double a;
  };
  for (Case c : {Case{0, 1.0}, Case{3, 1.0}, Case{-4, 1.0}, Case{1, 0.0}}) {
    MessageRecorder rec;
    TestEngine e(2, 2, 5);
    e.model = [](TestEngine& en, double& Y, double& W, double& F, int N, int) {
      Y = N;
      W = 1;
      F = en.V(1) + en.V(2) * N;
    };
    SetPar(e, 2, 1, 2, 3, c.n, c.a, 0);
    EXPECT_FALSE(e.Fit(nullptr, nullptr));
    EXPECT_EQ(rec.texts, std::vector<std::string>{"Wrong parameter array"}) << c.n;
    EXPECT_EQ(e.ArrayErrorText, "Wrong parameter array");
    EXPECT_EQ(e.ContinueFit, 0);
    EXPECT_TRUE(e.visited.empty());
    if (c.a != 0) {
      EXPECT_EQ(e.Params[2].Value, 2);  // a valid link would have been propagated first
    }
  }
  // N beyond the record count the engine was made for.
  MessageRecorder rec;
  TestEngine e(2, 2, 5);
  e.NPar = 3;
  EXPECT_FALSE(e.Fit(nullptr, nullptr));
  EXPECT_TRUE(rec.Saw("Wrong parameter array"));
}

TEST(LeastSquaresCheck, NoPointsNoParametersNoFreeParameters) {
  {
    MessageRecorder rec;
    TestEngine e(2, 2, 0);
    EXPECT_FALSE(e.Fit(nullptr, nullptr));
    EXPECT_EQ(rec.texts, std::vector<std::string>{"No points (or no parameters)"});
  }
  {
    MessageRecorder rec;
    TestEngine e(2, 2, 5);
    e.Control.Compress = 1;
    SetPar(e, 1, 1, 1, 1);
    SetPar(e, 2, 2, 2, 2);
    EXPECT_FALSE(e.Fit(nullptr, nullptr));
    EXPECT_TRUE(rec.texts.empty());  // the caller shows it
    EXPECT_EQ(e.ErrorText, "Error, no free parameters");
    EXPECT_EQ(e.Control.Compress, 1);
  }
}

TEST(LeastSquaresCheck, CompressPropagatesLinksAndRemovesContradictions) {
  TParameter e(4, 4, 1);
  e.SetDefaults();
  e.InitParArray();
  SetPar(e, 1, 1, 2, 3);
  SetPar(e, 2, 5, 5, 5);
  SetPar(e, 3, 0, 0, 0, 1, -2.0, 10);  // 10 - 2 * record 1: bounds swap to 4..8
  SetPar(e, 4, 0, 0, 9, 2, 1.0, 1);    // linked to a fixed record: fixed itself, made independent
  int nFree = 0;
  e.Compress(nFree);
  EXPECT_EQ(e.Params[3].Lower, 4);
  EXPECT_EQ(e.Params[3].Value, 6);
  EXPECT_EQ(e.Params[3].Upper, 8);
  EXPECT_EQ(e.Params[3].N, 1);
  EXPECT_EQ(e.Params[4].N, 4);
  EXPECT_EQ(e.Params[4].Value, 6);
  EXPECT_EQ(e.Params[4].Upper, 6);
  EXPECT_EQ(e.WarningText, "Warning! Fixing and dependence contradiction removed");
  EXPECT_FALSE(e.AllIndependent);
  EXPECT_EQ(nFree, 4);  // full-matrix mode: every record is in the matrix
  EXPECT_EQ(e.CompressionText, ".... Compression: from    4  to    4");
  e.Control.Compress = 1;
  e.Compress(nFree);
  EXPECT_EQ(nFree, 1);  // only record 1
  EXPECT_EQ(e.CompressionText, ".... Compression: from    4  to    1");
  int n = 0;
  e.FreeCount(n);
  EXPECT_EQ(n, 1);
}

// ---------------------------------------------------------------------------
// The iteration

namespace {
// y = p1 + p2 * x, x = N, exact data from (2, 3), unit weights.
void ExactLine(TestEngine& e, double& Y, double& W, double& F, int N, int) {
  Y = 2 + 3.0 * N;
  W = 1;
  F = e.V(1) + e.V(2) * N;
  e.Params[1].Deriv = 1;
  e.Params[2].Deriv = N;
}
}  // namespace

TEST(LeastSquaresFit, ExactLineMovesTheStepShareOfTheWay) {
  TestEngine e(2, 2, 10);
  e.model = ExactLine;
  e.Control.MaxIter = 1;
  e.Control.Damp = 0;
  ASSERT_TRUE(e.Fit(nullptr, nullptr));
  EXPECT_NEAR(e.V(1), 0.999 * 2, 1e-12);
  EXPECT_NEAR(e.V(2), 0.999 * 3, 1e-12);

  // With the damping a little less of the way, and closer in each further iteration.
  double last = 1;
  for (int iters = 1; iters <= 3; ++iters) {
    e.InitParArray();
    e.Control.MaxIter = iters;
    e.Control.Damp = 1e-5;
    e.Control.EpsReq = -1;
    ASSERT_TRUE(e.Fit(nullptr, nullptr));
    const double dist = std::hypot(e.V(1) - 2, e.V(2) - 3) / std::hypot(2.0, 3.0);
    if (iters == 1) {
      EXPECT_NEAR(dist, 0.001, 1e-4);
    }
    EXPECT_LT(dist, last);
    last = dist;
  }
  EXPECT_LT(e.Chi2PerDf, 1e-8);
  EXPECT_EQ(e.ConvergedOk, 1);
  e.Diagnose();
  EXPECT_FALSE(e.Diag[5]);
  EXPECT_EQ(e.Iterations, 3);
}

// Skip = 3 over 10 points, point 5 weightless, a constant fitted from 0. The first
// pass takes every point; the next ones start at 2, 3, 1 in turn, every third point.
// When the points of 3, 6, 9 lie far off, their pass is worse than the accepted
// one: the fit goes back to the values before that step and goes on over every
// point. Values by hand: the mean of all points is 10.6, of 2, 5, 8 it is 10.
TEST(LeastSquaresFit, SkipPassesStartFromEveryPointAndNeverAcceptAWorsePass) {
  static TestEngine* engine = nullptr;
  static std::vector<std::pair<int, int>> calls;  // (last point, degrees of freedom)
  struct Case {
    bool outliers;  // points 3, 6, 9 at 16, 4, 16
    std::vector<int> visited;
    std::vector<std::pair<int, int>> calls;
  };
  const std::vector<int> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  auto pass = [](int phase, std::vector<int> points) {
    for (int& n : points) n += 1000 * phase;
    return points;
  };
  auto join = [](std::initializer_list<std::vector<int>> parts) {
    std::vector<int> r;
    for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
  };
  const Case cases[] = {
      // 10 at every point: each pass is better than the last and is accepted.
      {false,
       join({pass(1, all), pass(1, {2, 5, 8}), pass(1, {3, 6, 9}), pass(1, {1, 4, 7, 10}), pass(3, all)}),
       {{10, 9 - 1}, {8, 9 / 3 - 1}, {9, 10 / 3 - 1}, {10, 10 / 3 - 1}, {10, 9 - 1}}},
      {true,
       join({pass(1, all), pass(1, {2, 5, 8}), pass(1, {3, 6, 9}), pass(1, all), pass(3, all)}),
       {{10, 10 - 1}, {8, 10 / 3 - 1}, {9, 10 / 3 - 1}, {10, 10 - 1}, {10, 10 - 1}}}};
  for (const Case& c : cases) {
    TestEngine e(1, 1, 10);
    engine = &e;
    calls.clear();
    const bool outliers = c.outliers;
    e.model = [outliers](TestEngine& en, double& Y, double& W, double& F, int N, int) {
      Y = 10;
      if (outliers && N % 3 == 0) Y = N == 6 ? 4 : 16;
      W = N == 5 && !outliers ? 0 : 1;
      F = en.V(1);
      en.Params[1].Deriv = 1;
    };
    e.Control.Skip = 3;
    e.Control.MaxIter = 4;
    e.Control.Damp = 0;
    e.Control.EpsReq = -1;
    ASSERT_TRUE(e.Fit(nullptr, [](int n) { calls.emplace_back(n, engine->DegreesOfFreedom); }));
    EXPECT_EQ(e.visited, c.visited) << outliers;
    EXPECT_EQ(calls, c.calls) << outliers;
    // With the outliers the last step went 0.999 of the way from 0.999 * 10.6 to 10.6.
    const double last = outliers ? 10.6 - 0.001 * 0.001 * 10.6 : 10;
    EXPECT_NEAR(e.V(1), last, outliers ? 1e-6 : 0.01) << outliers;
    EXPECT_EQ(e.Control.Skip, 3);  // restored
  }
}

TEST(LeastSquaresFit, RobustWeightOfAFarPoint) {
  // One point 5 sigma away, Delta 2, Beta 1: its share is 25 * 2 / (6.25 + 1).
  TestEngine e(1, 1, 3);
  e.model = [](TestEngine& en, double& Y, double& W, double& F, int N, int) {
    Y = N == 1 ? 5 : 0;
    W = 1;
    F = en.V(1);
    en.Params[1].Deriv = 1;
  };
  e.Control.MaxIter = 0;
  e.Control.Delta = 2;
  e.Control.Beta = 1;
  ASSERT_TRUE(e.Fit(nullptr, nullptr));
  EXPECT_NEAR(2 / 7.25, 0.276, 5e-4);
  EXPECT_NEAR(e.Chi2PerDf, 25 * (2 / 7.25) / 2, 1e-12);
  EXPECT_DOUBLE_EQ(e.ChiPlus, 1.0);
  EXPECT_EQ(e.Params[1].Value, 0);  // no iteration, no step
}

TEST(LeastSquaresFit, FixedParameterKeepsItsValueWithNoError) {
  for (int compress : {0, 1}) {
    TestEngine e(2, 2, 10);
    e.model = ExactLine;
    e.Control.Compress = compress;
    SetPar(e, 1, 5, 5, 5);
    ASSERT_TRUE(e.Fit(nullptr, nullptr));
    EXPECT_EQ(e.V(1), 5);
    EXPECT_EQ(e.Params[1].Error, 0);
    EXPECT_GT(e.Params[2].Error, 0);
    // Best slope through the origin shifted by 5: sum x (y - 5) / sum x^2.
    double sxy = 0, sxx = 0;
    for (int x = 1; x <= 10; ++x) {
      sxy += x * (2 + 3.0 * x - 5);
      sxx += x * x;
    }
    EXPECT_NEAR(e.V(2), sxy / sxx, 1e-6);
  }
}

TEST(LeastSquaresFit, BoundStopsAValueAndIsReportedOnlyForThatFit) {
  TestEngine e(2, 2, 10);
  e.model = ExactLine;
  SetPar(e, 2, -10, 0, 2.5);
  ASSERT_TRUE(e.Fit(nullptr, nullptr));
  EXPECT_EQ(e.V(2), 2.5);
  EXPECT_EQ(e.OnBoundary, 1);
  // The slope held on its bound, the intercept goes to the best line under it:
  // mean of y - 2.5 x = 2 + 0.5 * 5.5, chi2 = 0.25 * sum (x - 5.5)^2 / 8.
  EXPECT_NEAR(e.V(1), 4.75, 1e-6);
  EXPECT_NEAR(e.Chi2PerDf, 0.25 * 82.5 / 8, 1e-6);
  SetPar(e, 2, -10, 0, 10);
  ASSERT_TRUE(e.Fit(nullptr, nullptr));
  EXPECT_EQ(e.OnBoundary, 0);
  EXPECT_FALSE(e.Diag[3]);
  EXPECT_NEAR(e.V(2), 3, 1e-4);
}

TEST(LeastSquaresFit, ResultsOfAnEarlierFitDoNotSurvive) {
  // A fit that cannot invert its matrix leaves its bad flags set.
  TestEngine e(2, 2, 10);
  e.Control.Damp = 0;
  e.model = [](TestEngine& en, double& Y, double& W, double& F, int N, int) {
    Y = N;
    W = 1;
    F = en.V(1) * N;
    en.Params[1].Deriv = N;
    en.Params[2].Deriv = 0;
  };
  ASSERT_TRUE(e.Fit(nullptr, nullptr));
  e.Diagnose();
  ASSERT_EQ(e.ConvergedOk, 0);
  ASSERT_TRUE(e.Diag[1] && e.Diag[2]);
  // The next fit starts from clean flags, and so does one of no iterations at
  // all, which its final pass alone judges.
  for (int maxIter : {5, 0}) {
    e.InitParArray();
    e.model = ExactLine;
    e.Control.MaxIter = maxIter;
    ASSERT_TRUE(e.Fit(nullptr, nullptr)) << maxIter;
    EXPECT_EQ(e.ConvergedOk, 1) << maxIter;
    EXPECT_EQ(e.InvertedOk, 1) << maxIter;
    for (int k = 1; k <= 5; ++k) EXPECT_FALSE(e.Diag[k]) << maxIter << " flag " << k;
  }
}

TEST(LeastSquaresFit, WeightedLinearFitAgreesWithTheClosedForm) {
  // Quadratic in x with weights that vary point to point.
  const int n = 40;
  std::vector<std::vector<double>> X;
  std::vector<double> y, w;
  for (int p = 1; p <= n; ++p) {
    const double x = 0.25 * p;
    X.push_back({1, x, x * x});
    y.push_back(1.5 - 0.7 * x + 0.09 * x * x + 0.3 * Wiggle(p));
    w.push_back(1.0 / (0.2 + 0.05 * p) / (0.2 + 0.05 * p));
  }
  const Normal ref = SolveWeighted(X, y, w);
  // The errors come from the final pass, whose matrix is damped by 1e-5 on the diagonal.
  std::vector<std::vector<double>> damped(3, std::vector<double>(3, 0.0));
  for (int p = 0; p < n; ++p)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) damped[i][j] += w[p] * X[p][i] * X[p][j];
  for (int i = 0; i < 3; ++i) damped[i][i] *= 1 + 1e-5;
  const auto dampedInv = Inverse(damped);

  for (int compress : {0, 1}) {
    TestEngine e(3, 3, n);
    e.Control.Compress = compress;
    e.Control.MaxIter = 8;
    e.Control.EpsReq = -1;
    e.model = LinearModel(X, y, w);
    ASSERT_TRUE(e.Fit(nullptr, nullptr));
    for (int k = 1; k <= 3; ++k) {
      EXPECT_NEAR(e.V(k), ref.solution[k - 1], 1e-9) << k;
      const double err = std::sqrt(ref.inv[k - 1][k - 1]);
      EXPECT_NEAR(e.Params[k].Error, std::sqrt(dampedInv[k - 1][k - 1]), 1e-10 * err) << k;
      EXPECT_NEAR(e.Params[k].Error, err, 1e-3 * err) << k;
    }
    double chi = 0;
    for (int p = 0; p < n; ++p) {
      const double f = ref.solution[0] + ref.solution[1] * X[p][1] + ref.solution[2] * X[p][2];
      chi += w[p] * (y[p] - f) * (y[p] - f);
    }
    EXPECT_NEAR(e.Chi2PerDf, chi / (n - 3), 1e-9);
    EXPECT_EQ(e.DegreesOfFreedom, n - 3);
  }
}

namespace {
// Background b0 + b1 x plus a Gaussian of area-free height A at c with width s.
struct GaussCase {
  std::vector<double> y, w;
  int n = 120;
};
double GaussModel(const double* p, double x, double* d) {
  const double u = (x - p[3]) / p[4];
  const double g = std::exp(-0.5 * u * u);
  if (d) {
    d[0] = 1;
    d[1] = x;
    d[2] = g;
    d[3] = p[2] * g * u / p[4];
    d[4] = p[2] * g * u * u / p[4];
  }
  return p[0] + p[1] * x + p[2] * g;
}
// The five records of GaussModel against data y with weights w.
TestEngine::ModelFn GaussFit(const std::vector<double>& y, const std::vector<double>& w) {
  return [&y, &w](TestEngine& en, double& Y, double& W, double& F, int N, int) {
    double p[5], d[5];
    for (int k = 0; k < 5; ++k) p[k] = en.V(k + 1);
    F = GaussModel(p, N, d);
    for (int k = 0; k < 5; ++k) en.Params[k + 1].Deriv = d[k];
    Y = y[N - 1];
    W = w[N - 1];
  };
}
}  // namespace

TEST(LeastSquaresFit, GaussianOnABackgroundFindsItsTrueParameters) {
  const double truth[5] = {20, 0.05, 150, 61.3, 6.2};
  GaussCase gc;
  for (int p = 1; p <= gc.n; ++p) {
    gc.y.push_back(GaussModel(truth, p, nullptr));
    gc.w.push_back(1.0 / (1.0 + gc.y.back()));  // counting statistics
  }
  // Errors expected at the minimum: the inverse of J'WJ at the true parameters.
  std::vector<std::vector<double>> J;
  for (int p = 1; p <= gc.n; ++p) {
    double d[5];
    GaussModel(truth, p, d);
    J.push_back(std::vector<double>(d, d + 5));
  }
  const Normal ref = SolveWeighted(J, std::vector<double>(gc.n, 0.0), gc.w);

  for (int numeric : {0, 1}) {
    TestEngine e(5, 5, gc.n);
    e.Control.MaxIter = 30;
    e.Control.EpsReq = 1e-9;
    e.Control.ChiLimit = 1e-12;
    e.Control.NumericDerivs = numeric;
    const double start[5] = {15, 0, 100, 58, 8};
    for (int k = 1; k <= 5; ++k) SetFree(e, k, start[k - 1]);
    e.model = GaussFit(gc.y, gc.w);
    ASSERT_TRUE(e.Fit(nullptr, nullptr));
    for (int k = 1; k <= 5; ++k) {
      EXPECT_NEAR(e.V(k), truth[k - 1], 1e-6 * (1 + std::fabs(truth[k - 1]))) << numeric << " " << k;
      const double err = std::sqrt(ref.inv[k - 1][k - 1]);
      // Numeric derivatives with a step of 1/1024 of the value shift the errors slightly.
      EXPECT_NEAR(e.Params[k].Error, err, (numeric ? 2e-2 : 1e-4) * err) << numeric << " " << k;
    }
    EXPECT_LT(e.Chi2PerDf, 1e-10);
    EXPECT_EQ(e.ConvergedOk, 1);
  }
}

TEST(LeastSquaresFit, FixedAndLinkedParametersEqualTheSubstitutedModel) {
  // Data from one Gaussian, fitted with b1 fixed at 0.01 and s linked to c: s = 0.1 c + 0.5.
  const double truth[5] = {20, 0.05, 150, 61.3, 6.2};
  std::vector<double> y, w;
  const int n = 120;
  for (int p = 1; p <= n; ++p) {
    y.push_back(GaussModel(truth, p, nullptr) + 2 * Wiggle(p));
    w.push_back(1.0 / (1.0 + y.back()));
  }
  // The substituted model: three parameters b0, A, c.
  TestEngine sub(3, 3, n);
  sub.Control.MaxIter = 40;
  sub.Control.EpsReq = -1;
  SetFree(sub, 1, 15);
  SetFree(sub, 2, 100);
  SetFree(sub, 3, 60);
  sub.model = [&](TestEngine& en, double& Y, double& W, double& F, int N, int) {
    const double p[5] = {en.V(1), 0.01, en.V(2), en.V(3), 0.1 * en.V(3) + 0.5};
    double d[5];
    F = GaussModel(p, N, d);
    en.Params[1].Deriv = d[0];
    en.Params[2].Deriv = d[2];
    en.Params[3].Deriv = d[3] + 0.1 * d[4];
    Y = y[N - 1];
    W = w[N - 1];
  };
  ASSERT_TRUE(sub.Fit(nullptr, nullptr));

  for (int compress : {0, 1}) {
    {
      const int keep = 0;
      TestEngine e(5, 5, n);
      e.Control.MaxIter = 40;
      e.Control.EpsReq = -1;
      e.Control.Compress = compress;
      e.Control.KeepFixedRows = keep;
      SetFree(e, 1, 15);
      SetPar(e, 2, 0.01, 0.01, 0.01);
      SetFree(e, 3, 100);
      SetFree(e, 4, 60);
      SetPar(e, 5, 0, 0, 0, 4, 0.1, 0.5);
      e.model = GaussFit(y, w);
      ASSERT_TRUE(e.Fit(nullptr, nullptr));
      const std::string tag = "compress " + std::to_string(compress) + " keep " + std::to_string(keep);
      EXPECT_NEAR(e.V(1), sub.V(1), 1e-7 * std::fabs(sub.V(1))) << tag;
      EXPECT_EQ(e.V(2), 0.01);
      EXPECT_NEAR(e.V(3), sub.V(2), 1e-7 * std::fabs(sub.V(2))) << tag;
      EXPECT_NEAR(e.V(4), sub.V(3), 1e-7 * std::fabs(sub.V(3))) << tag;
      EXPECT_NEAR(e.V(5), 0.1 * sub.V(3) + 0.5, 1e-7) << tag;
      EXPECT_NEAR(e.Chi2PerDf, sub.Chi2PerDf, 1e-9 * sub.Chi2PerDf) << tag;
      EXPECT_EQ(e.DegreesOfFreedom, sub.DegreesOfFreedom) << tag;
      EXPECT_EQ(e.Params[2].Error, 0);
      EXPECT_NEAR(e.Params[1].Error, sub.Params[1].Error, 1e-7 * sub.Params[1].Error) << tag;
      EXPECT_NEAR(e.Params[3].Error, sub.Params[2].Error, 1e-7 * sub.Params[2].Error) << tag;
      EXPECT_NEAR(e.Params[4].Error, sub.Params[3].Error, 1e-7 * sub.Params[3].Error) << tag;
      EXPECT_NEAR(e.Params[5].Error, 0.1 * sub.Params[3].Error, 1e-7 * sub.Params[3].Error) << tag;
    }
  }
}

TEST(LeastSquaresFit, TooManyRecordsForTheMatrixSwitchToCompressedMode) {
  // 12 records, only 3 of them free, a matrix of order 4: the full matrix would not fit.
  const int n = 30;
  auto model = [](TestEngine& en, double& Y, double& W, double& F, int N, int) {
    const double x = 0.1 * N;
    Y = 1 + 2 * x - 0.5 * x * x + 0.01 * Wiggle(N);
    W = 4;
    F = 0;
    for (int k = 1; k <= en.NPar; ++k) {
      const double d = std::pow(x, (k - 1) % 3) * (k <= 3 ? 1 : 0.1 * k);
      F += en.V(k) * d;
      en.Params[k].Deriv = d;
    }
  };
  auto run = [&](int nPar, int nMat, int compress, std::vector<double>& out) {
    MessageRecorder rec;
    TestEngine e(nPar, nMat, n);
    e.Control.Compress = compress;
    e.Control.EpsReq = -1;
    for (int k = 4; k <= nPar; ++k) SetPar(e, k, 0, 0, 0);
    e.model = model;
    const bool ok = e.Fit(nullptr, nullptr);
    out.clear();
    for (int k = 1; k <= 3; ++k) out.push_back(e.V(k));
    for (int k = 1; k <= 3; ++k) out.push_back(e.Params[k].Error);
    EXPECT_EQ(e.Control.Compress, compress);  // the switch lasts for the fit only
    return ok;
  };
  std::vector<double> auto_, compressed;
  ASSERT_TRUE(run(12, 4, 0, auto_));
  ASSERT_TRUE(run(12, 12, 1, compressed));
  for (std::size_t i = 0; i < auto_.size(); ++i) EXPECT_NEAR(auto_[i], compressed[i], 1e-12) << i;

  // More free parameters than the matrix holds: refused with the callers' message.
  MessageRecorder rec;
  TestEngine e(6, 4, n);
  e.model = model;
  DialogResult = 1;
  EXPECT_FALSE(e.Fit(nullptr, nullptr));
  EXPECT_EQ(rec.texts,
            std::vector<std::string>{"Number of free parameters > 200\n Take shorter interval"});
  EXPECT_EQ(DialogResult, 0);
  EXPECT_TRUE(e.visited.empty());
  DialogResult = 1;
}

// ---------------------------------------------------------------------------
// Convergence modes, stop, abort and the final pass

namespace {
// One point, F = atan(p), target 0 from p = 2: Gauss-Newton overshoots and grows.
void Overshoot(TestEngine& e, double& Y, double& W, double& F, int, int) {
  Y = 0;
  W = 1;
  F = std::atan(e.V(1));
  e.Params[1].Deriv = 1 / (1 + e.V(1) * e.V(1));
}
}  // namespace

TEST(LeastSquaresFit, ConvergenceModesKeepTheLastAcceptedValues) {
  {
    TestEngine e(1, 1, 1);
    e.model = Overshoot;
    SetFree(e, 1, 2);
    e.Control.ConvergenceMode = 1;
    e.Control.MaxIter = 10;
    ASSERT_TRUE(e.Fit(nullptr, nullptr));
    EXPECT_EQ(e.Iterations, 2);
    EXPECT_EQ(e.V(1), 2);  // back where the functional was last accepted
    EXPECT_EQ(e.ContinueFit, 0);
  }
  // Guaranteed: never stuck on the rejected step, with or without damping to grow;
  // and a short fit ends no worse than it started.
  struct Case {
    double damp;
    int maxIter;
    double within;
  };
  for (const Case& c : {Case{0.01, 60, 1e-3}, Case{1e-5, 60, 1e-3}, Case{0, 60, 1e-3},
                        Case{1e-5, 5, 2.0}}) {
    TestEngine e(1, 1, 1);
    e.model = Overshoot;
    SetFree(e, 1, 2);
    e.Control.ConvergenceMode = 2;
    e.Control.MaxIter = c.maxIter;
    e.Control.Damp = c.damp;
    e.Control.EpsReq = 1e-12;
    e.Control.ChiLimit = 1e-20;
    ASSERT_TRUE(e.Fit(nullptr, nullptr));
    EXPECT_LT(std::fabs(e.V(1)), c.within) << c.damp << " " << c.maxIter;
    EXPECT_EQ(e.Control.Damp, c.damp);  // the controls come back after the fit
    EXPECT_EQ(e.Control.Step, 0.999);
  }
}

// F = atan(p) from p = 2 with p >= -1: the first Gauss-Newton step (towards
// 2 - 5 atan 2 = -3.5) ends on the bound, the next ones go back to the minimum at 0, off the bound:
// no record is said to be on a bound. With p >= 0.5 the fit ends on it, and says which.
TEST(LeastSquaresFit, TheBoundaryIsJudgedAtTheEndAndNamesItsRecords) {
  struct Case {
    double lower, end;
    std::vector<int> onBound;
  };
  for (const Case& c : {Case{-1, 0, {}}, Case{0.5, 0.5, {2}}}) {
    TestEngine e(2, 2, 1);
    e.model = [](TestEngine& en, double& Y, double& W, double& F, int, int) {
      Y = 0;
      W = 1;
      F = std::atan(en.V(2));
      en.Params[1].Deriv = 0;
      en.Params[2].Deriv = 1 / (1 + en.V(2) * en.V(2));
    };
    SetPar(e, 1, 7, 7, 7);  // fixed: on its bounds, never reported
    SetPar(e, 2, c.lower, 2, 1e15);
    e.Control.MaxIter = 30;
    e.Control.EpsReq = 1e-12;
    e.Control.ChiLimit = 1e-20;
    ASSERT_TRUE(e.Fit(nullptr, nullptr));
    EXPECT_NEAR(e.V(2), c.end, 1e-6) << c.lower;
    EXPECT_EQ(e.OnBoundary, c.onBound.empty() ? 0 : 1) << c.lower;
    EXPECT_EQ(e.BoundaryRecords, c.onBound) << c.lower;
  }
}

// F = ln(p) at one point, target 0 (p = 1). From p = 3 the full Gauss-Newton step
// lands on p = 3 - 3 ln 3 < 0, where the model is not finite.
void LogModel(TestEngine& e, double& Y, double& W, double& F, int, int) {
  Y = 0;
  W = 1;
  F = std::log(e.V(1));
  e.Params[1].Deriv = 1 / e.V(1);
}

TEST(LeastSquaresDivergence, AStepIntoNonFiniteChiSquareIsRetriedShorter) {
  for (int mode : {0, 2}) {
    TestEngine e(1, 1, 1);
    e.model = LogModel;
    SetFree(e, 1, 3);
    e.Control.ConvergenceMode = mode;
    e.Control.MaxIter = 40;
    e.Control.EpsReq = 1e-10;
    e.Control.ChiLimit = 1e-20;
    ASSERT_TRUE(e.Fit(nullptr, nullptr));
    EXPECT_FALSE(e.Diverged) << mode;
    EXPECT_FALSE(e.NothingRefined);
    EXPECT_NEAR(e.V(1), 1.0, 1e-6) << mode;
    EXPECT_TRUE(std::isfinite(e.Chi2PerDf));
    EXPECT_TRUE(std::isfinite(e.Params[1].Error));
    EXPECT_EQ(e.Control.Step, 0.999);  // the controls come back after the fit
  }
}

TEST(LeastSquaresDivergence, TheLastStepIsTakenBackWhenTheFinalPassFindsItWorse) {
  // One iteration of F = atan(p) from p = 2: the step lands near -3.5, where
  // chi-square is atan(3.5)^2 against atan(2)^2 before; the fit ends at p = 2.
  TestEngine e(1, 1, 1);
  e.model = Overshoot;
  SetFree(e, 1, 2);
  e.Control.MaxIter = 1;
  ASSERT_TRUE(e.Fit(nullptr, nullptr));
  EXPECT_EQ(e.V(1), 2.0);
  EXPECT_NEAR(e.Chi2PerDf, std::atan(2.0) * std::atan(2.0), 1e-12);
  EXPECT_FALSE(e.Diverged);
  EXPECT_TRUE(e.NothingRefined);
}

TEST(LeastSquaresDivergence, AModelThatRunsAwayEndsDivergedAtTheLastGoodValues) {
  std::FILE* file = std::tmpfile();
  ProtocolFile = file;
  // Finite only at the start value and in a narrow band around it: every step is
  // rejected until the retries are spent.
  TestEngine e(2, 2, 5);
  e.model = [](TestEngine& en, double& Y, double& W, double& F, int N, int) {
    Y = 10.0 * N;
    W = 1;
    F = std::fabs(en.V(1) - 1) < 1e-12 ? en.V(1) + en.V(2) * N : std::nan("");
    en.Params[1].Deriv = 1;
    en.Params[2].Deriv = N;
  };
  SetFree(e, 1, 1);
  SetFree(e, 2, 0);
  e.Control.MaxIter = 30;
  ASSERT_TRUE(e.Fit(nullptr, nullptr));
  EXPECT_TRUE(e.Diverged);
  EXPECT_TRUE(e.NothingRefined);
  EXPECT_EQ(e.DivergenceText, DiagDiverged);
  EXPECT_EQ(e.V(1), 1.0);
  EXPECT_EQ(e.V(2), 0.0);
  EXPECT_LE(e.Iterations, 10);  // one good pass and eight retries
  // The figures are those of the start, where chi-square is sum (10 N - 1)^2 / 3.
  EXPECT_NEAR(e.Chi2PerDf, (81.0 + 361 + 841 + 1521 + 2401) / 3, 1e-9);
  EXPECT_TRUE(std::isfinite(e.Params[1].Error));
  EXPECT_TRUE(std::isfinite(e.Params[2].Error));
  e.Diagnose();
  EXPECT_TRUE(e.Diag[1]);
  const auto lines = FileLines(file);
  ProtocolFile = nullptr;
  std::fclose(file);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "++++ The fit diverged: the last good values are kept");
}

TEST(LeastSquaresDivergence, NonFiniteStartReportsNothingNonFinite) {
  TestEngine e(1, 1, 3);
  e.model = [](TestEngine& en, double& Y, double& W, double& F, int, int) {
    Y = 1;
    W = 1;
    F = std::nan("");
    en.Params[1].Deriv = 1;
  };
  SetFree(e, 1, 2);
  e.Control.MaxIter = 5;
  ASSERT_TRUE(e.Fit(nullptr, nullptr));
  EXPECT_TRUE(e.Diverged);
  EXPECT_EQ(e.V(1), 2.0);
  EXPECT_TRUE(std::isfinite(e.Chi2PerDf));
  EXPECT_TRUE(std::isfinite(e.ChiPlus));
  EXPECT_TRUE(std::isfinite(e.Params[1].Error));
}

TEST(LeastSquaresDivergence, AFitThatMovesNothingIsToldFromConvergence) {
  // Exact data at the start: the step is zero and no value moves.
  TestEngine e(2, 2, 6);
  e.model = ExactLine;
  SetFree(e, 1, 2);
  SetFree(e, 2, 3);
  e.Control.MaxIter = 3;
  ASSERT_TRUE(e.Fit(nullptr, nullptr));
  EXPECT_TRUE(e.NothingRefined);
  EXPECT_FALSE(e.Diverged);
  // From elsewhere the same fit refines.
  SetFree(e, 2, 2.5);
  ASSERT_TRUE(e.Fit(nullptr, nullptr));
  EXPECT_FALSE(e.NothingRefined);
  EXPECT_FALSE(e.Diverged);
}

TEST(LeastSquaresFit, StopFlagEndsAfterTheCurrentIteration) {
  static TestEngine* engine = nullptr;
  TestEngine e(2, 2, 10);
  engine = &e;
  e.model = ExactLine;
  e.Control.MaxIter = 10;
  e.Control.EpsReq = -1;
  e.Stop = true;  // left from an earlier fit: cleared at the start
  ASSERT_TRUE(e.Fit(nullptr, [](int) { engine->Stop = true; }));
  EXPECT_EQ(e.Iterations, 1);
  EXPECT_NEAR(e.V(2), 0.999 * 3, 1e-3);
}

TEST(LeastSquaresFit, AllWeightsZeroAbandonsAndRestoresTheControls) {
  MessageRecorder rec;
  TestEngine e(2, 2, 10);
  e.model = [](TestEngine& en, double& Y, double& W, double& F, int N, int P) {
    ExactLine(en, Y, W, F, N, P);
    W = 0;
  };
  e.Control.Skip = 0;
  e.Control.Delta = 0;
  e.Control.ChiLimit = -1;
  DialogResult = 1;
  EXPECT_FALSE(e.Fit(nullptr, nullptr));
  EXPECT_EQ(rec.texts, std::vector<std::string>{"All errors=0.Fit stopped"});
  EXPECT_TRUE(e.Abandoned);
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(e.Control.Skip, 0);
  EXPECT_EQ(e.Control.Delta, 0);
  EXPECT_EQ(e.Control.ChiLimit, -1);
  EXPECT_EQ(e.V(1), 0);
  DialogResult = 1;
}

TEST(LeastSquaresFit, NumericDerivativesMoveAParameterStartingAtZero) {
  MessageRecorder rec;
  TestEngine e(2, 2, 10);
  e.Control.NumericDerivs = 1;
  e.Control.MaxIter = 6;
  e.Control.EpsReq = -1;
  int phase3 = 0;
  e.model = [&phase3](TestEngine& en, double& Y, double& W, double& F, int N, int P) {
    if (P == 3) ++phase3;
    Y = 2 + 3.0 * N;
    W = 1;
    F = en.V(1) + en.V(2) * N;  // no derivatives given
  };
  ASSERT_TRUE(e.Fit(nullptr, nullptr));
  EXPECT_NEAR(e.V(1), 2, 1e-6);
  EXPECT_NEAR(e.V(2), 3, 1e-6);
  // The final pass calls the model once per point with phase 3; the extra calls
  // that form the derivatives are not final-pass points.
  EXPECT_EQ(phase3, 10);
}

namespace {

// What a fit of the straight line without iterations writes to the results file
// with a progress line asked for at every iteration.
std::vector<std::string> ProtocolOfTheFinalPass(TestEngine& e) {
  std::FILE* saved = ProtocolFile;
  ProtocolFile = std::tmpfile();
  std::vector<std::string> lines;
  if (ProtocolFile) {
    e.model = ExactLine;
    e.Control.MaxIter = 0;
    e.Control.PrintPeriod = 1;
    EXPECT_TRUE(e.Fit(nullptr, nullptr));
    lines = ProtocolLines();
    std::fclose(ProtocolFile);
  }
  ProtocolFile = saved;
  return lines;
}

}  // namespace

TEST(LeastSquaresFit, ProgressAndPointListsGoToTheResultsFile) {
  // No iteration: the final pass lists the points at the start values 0, 0, where
  // F = 0, h = Y = 2 + 3N and c = h^2 with unit weights.
  TestEngine e(2, 2, 3);
  e.Control.ListPoints = true;
  const std::vector<std::string> lines = ProtocolOfTheFinalPass(e);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].rfind("Iter.= 0  chi2=       0.0000   Eps= ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "             0             0");  // the values
  EXPECT_EQ(lines[2], "    1      5.00      0.00     25.00      1.00");
  EXPECT_EQ(lines[3], "    2      8.00      0.00     64.00      1.00");
  EXPECT_EQ(lines[4], "    3     11.00      0.00    121.00      1.00");
}

TEST(LeastSquaresFit, ProtocolNumbersKeepTheirDigitsAndAnEForTheExponent) {
  // Seven significant digits, plain where short, else with an E, as a person
  // reads them. Before: 0.14917+4 and -0.12346-4, and damp 0.10000-4.
  TestEngine e(2, 2, 3);
  e.Control.Damp = 1e-5;
  SetFree(e, 1, 1491.68075453);
  SetFree(e, 2, -1.23456789e-5);
  const std::vector<std::string> lines = ProtocolOfTheFinalPass(e);
  ASSERT_EQ(lines.size(), 2u);
  const size_t damp = lines[0].find(" Damp= ");
  ASSERT_NE(damp, std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].substr(damp), " Damp=           1E-5");
  EXPECT_EQ(lines[1], "      1491.681  -1.234568E-5");
}

TEST(LeastSquaresFit, CheckedDerivativesReportTheLargestDifference) {
  TestEngine e(2, 2, 10);
  e.Control.CheckDerivatives = true;
  e.Control.MaxIter = 1;
  e.model = [](TestEngine& en, double& Y, double& W, double& F, int N, int P) {
    ExactLine(en, Y, W, F, N, P);
    en.Params[2].Deriv = N + 0.5;  // wrong by 0.5
  };
  ASSERT_TRUE(e.Fit(nullptr, nullptr));
  EXPECT_NEAR(e.MaxDerivDiff, 0.5, 1e-6);
  EXPECT_EQ(e.MaxDerivDiffIndex, 2);
}

TEST(LeastSquaresFit, SingularMatrixIsReportedWithoutDamping) {
  for (double damp : {0.0, 0.01}) {
    TestEngine e(2, 2, 10);
    e.Control.Damp = damp;
    e.model = [](TestEngine& en, double& Y, double& W, double& F, int N, int) {
      Y = 2 + 3.0 * N;
      W = 1;
      F = en.V(1) * N;
      en.Params[1].Deriv = N;
      en.Params[2].Deriv = 0;  // record 2 does nothing
    };
    ASSERT_TRUE(e.Fit(nullptr, nullptr));
    e.Diagnose();
    if (damp == 0) {
      EXPECT_EQ(e.InvertedOk, 0);
      EXPECT_TRUE(e.Diag[2]);
      EXPECT_TRUE(e.Diag[1]);
      EXPECT_EQ(e.Iterations, 1);
    } else {
      EXPECT_EQ(e.InvertedOk, 1);
      EXPECT_FALSE(e.Diag[2]);
    }
  }
}

TEST(LeastSquaresFit, ModelProcedureAndIterationProcedureAsPlainFunctions) {
  static std::unique_ptr<TParameter> engine;
  static int reports = 0;
  engine = std::make_unique<TParameter>(2, 2, 10);
  engine->SetDefaults();
  engine->InitParArray();
  engine->Control.EpsReq = 1e-6;
  engine->Control.ChiLimit = 1e-6;
  engine->Control.MaxIter = 20;
  reports = 0;
  TModelProc proc = [](double& Y, double& W, double& F, int N, int) {
    Y = 2 + 3.0 * N;
    W = 1;
    F = engine->Params[1].Value + engine->Params[2].Value * N;
    engine->Params[1].Deriv = 1;
    engine->Params[2].Deriv = N;
  };
  ASSERT_TRUE(engine->Fit(proc, [](int) { ++reports; }));
  EXPECT_NEAR(engine->Params[2].Value, 3, 1e-6);
  EXPECT_EQ(reports, engine->Iterations + 1);  // and the final pass
  EXPECT_LT(engine->Iterations, 20);           // stopped by the accuracy
  EXPECT_EQ(engine->ConvergedOk, 1);
  engine.reset();
}

// ---------------------------------------------------------------------------
// The stages, as a derived engine drives them

namespace {
class StageDriver : public TParameter {
 public:
  using TParameter::TParameter;
  // One undamped Gauss-Newton step of y = p1 + p2 x over exact data.
  void Step() {
    PrepareFit();
    ASSERT_TRUE(CheckInput());
    StepInUse = 1;
    ClearSums();
    for (int N = 1; N <= NPoints; ++N) {
      const double F = Params[1].Value + Params[2].Value * N;
      Params[1].Deriv = 1;
      Params[2].Deriv = N;
      AccumulatePoint(4 - 2.0 * N - F, 1);
    }
    PrepareMatrix();
    DampAndInvert(false);
    ASSERT_EQ(MatrixInverted, 1);
    ComputeCorrections();
    StoreDiagonal();
    ApplyStep();
    Control = SavedControl;
  }
};
}  // namespace

TEST(LeastSquaresStages, ADerivedEngineCanRunTheStagesItself) {
  StageDriver e(2, 2, 6);
  e.SetDefaults();
  e.InitParArray();
  e.Control.Damp = 0;
  e.Step();
  EXPECT_NEAR(e.Params[1].Value, 4, 1e-12);
  EXPECT_NEAR(e.Params[2].Value, -2, 1e-12);
  EXPECT_EQ(e.MatrixIndexOf(2), 2);
  EXPECT_EQ(e.DegreesOfFreedom, 4);
  // Variance of the intercept of an unweighted line over x = 1..6: sum x^2 / (n sum x^2 - (sum x)^2).
  EXPECT_NEAR(e.Params[1].Error, std::sqrt(91.0 / (6 * 91 - 21 * 21)), 1e-12);
}

TEST(LeastSquaresFit, SparseAndDensePointsSumToTheSameNormalMatrix) {
  // Hat functions: most points touch two of them (sparse sums), two points in every
  // seven touch all of them (blocked dense sums), so that each kind follows each kind.
  // Twelve parameters are weighed in line, forty with the vector units.
  for (const int nPar : {12, 40}) {
    SCOPED_TRACE(nPar);
    const int n = 200;
    std::vector<std::vector<double>> X;
    std::vector<double> y, w;
    for (int p = 1; p <= n; ++p) {
      std::vector<double> r(nPar, 0.0);
      const double x = (nPar - 1.0) * (p - 1) / (n - 1);
      for (int k = 0; k < nPar; ++k) r[k] = std::max(0.0, 1 - std::fabs(x - k));
      if (p % 7 == 0 || p % 7 == 1)
        for (int k = 0; k < nPar; ++k) r[k] += 0.01 * (k + 1);
      X.push_back(r);
      y.push_back(std::sin(x) + 0.05 * Wiggle(p));
      w.push_back(1 + 0.5 * std::cos(p));
    }
    const Normal ref = SolveWeighted(X, y, w);
    for (int compress : {0, 1}) {
      TestEngine e(nPar, nPar, n);
      e.Control.Compress = compress;
      e.Control.MaxIter = 6;
      e.Control.EpsReq = -1;
      e.model = LinearModel(X, y, w);
      ASSERT_TRUE(e.Fit(nullptr, nullptr));
      for (int k = 1; k <= nPar; ++k) {
        EXPECT_NEAR(e.V(k), ref.solution[k - 1], 1e-9) << k;
        EXPECT_NEAR(e.Params[k].Error, std::sqrt(ref.inv[k - 1][k - 1]),
                    1e-3 * std::sqrt(ref.inv[k - 1][k - 1]))
            << k;
      }
    }
  }
}

TEST(LeastSquaresFit, ConstantWeightsGiveTheUnweightedSolution) {
  const int n = 30;
  std::vector<std::vector<double>> X;
  std::vector<double> y, w;
  for (int p = 1; p <= n; ++p) {
    X.push_back({1.0, 0.1 * p});
    y.push_back(1 + 0.3 * p + Wiggle(p));
    w.push_back(p % 3 == 0 ? 100.0 : 0.5);
  }
  const Normal unweighted = SolveWeighted(X, y, std::vector<double>(n, 1.0));
  TestEngine e(2, 2, n);
  e.Control.ConstantWeights = true;
  e.Control.MaxIter = 8;
  e.Control.EpsReq = -1;
  e.model = LinearModel(X, y, w);
  ASSERT_TRUE(e.Fit(nullptr, nullptr));
  EXPECT_NEAR(e.V(1), unweighted.solution[0], 1e-8);
  EXPECT_NEAR(e.V(2), unweighted.solution[1], 1e-8);
}

TEST(LeastSquaresFit, ModulusFittingIgnoresAnOutlier) {
  // The least-modulus level of 0, 1, 2, 3, 100 is their median, 2.
  TestEngine e(1, 1, 5);
  e.Control.Functional = 1;
  e.Control.MaxIter = 60;
  e.Control.EpsReq = -1;
  SetFree(e, 1, 10);
  e.model = [](TestEngine& en, double& Y, double& W, double& F, int N, int) {
    const double data[5] = {0, 1, 2, 3, 100};
    Y = data[N - 1];
    W = 1;
    F = en.V(1);
    en.Params[1].Deriv = 1;
  };
  ASSERT_TRUE(e.Fit(nullptr, nullptr));
  EXPECT_NEAR(e.V(1), 2, 0.05);
}

// Every vector level this processor can run (a newer one runs the older ones' code),
// on the same points as the engine feeds them: each point's derivatives gathered from
// the records (a record apart, some of them 0) times sqrt(W), in blocks of up to 64
// points, then the blocks summed into the upper triangle and the gradient. Each level
// against J^T W J and J^T W r summed point by point here. Orders around every vector
// width and tile size, point counts that leave a partial block.
TEST(NormalMatrixKernel, EveryVectorLevelGivesThePlainSums) {
  constexpr int kRecord = sizeof(PARREC) / sizeof(double);
  constexpr int kBlockPoints = 64;
  const struct {
    VectorLevel level;
    const char* name;
  } levels[] = {{VectorLevel::Plain, "plain"}, {VectorLevel::Avx2, "AVX2"}, {VectorLevel::Avx512, "AVX-512"}};
  int levelsRun = 0;
  for (const auto& lv : levels) {
    NormalMatrixKernels kernels;
    if (!KernelsOfLevel(lv.level, kernels)) continue;
    ++levelsRun;
    for (int n : {1, 2, 3, 5, 7, 8, 9, 15, 17, 23, 24, 25, 31, 33, 47, 61, 100, 314})
      for (int points : {1, 5, 63, 64, 65, 150}) {
        SCOPED_TRACE(std::string(lv.name) + " n " + std::to_string(n) + " points " + std::to_string(points));
        // Point p's derivatives, weight and residual; record k's derivative sits in the
        // Deriv field of the k-th 80-byte record, matrix index i takes record idx[i].
        std::vector<std::vector<double>> J(points, std::vector<double>(n + 1, 0.0));
        std::vector<double> W(points), r(points);
        for (int p = 0; p < points; ++p) {
          W[p] = 0.5 + 0.4 * std::sin(0.7 * p);
          r[p] = Wiggle(3 * p + 1) * 10;
          for (int i = 1; i <= n; ++i) J[p][i] = (i + p) % 7 == 0 ? 0.0 : Wiggle(p * 31 + i) * (1 + 0.1 * i);
        }
        std::vector<int> idx(n + 1, 0);
        for (int i = 1; i <= n; ++i) idx[i] = (n + 1 - i) * kRecord;  // records in reverse order
        std::vector<double> records((n + 2) * kRecord, 0.0);
        const std::size_t stride = static_cast<std::size_t>(n) + 1;
        std::vector<double> block(stride * kBlockPoints), residual(kBlockPoints);
        // A guard past the matrix and the gradient: nothing may be written there.
        const std::size_t cells = static_cast<std::size_t>(n) * n + 1;
        std::vector<double> c(cells + 16), g(stride + 16);
        for (std::size_t q = 0; q < c.size(); ++q) c[q] = 0.25 * std::sin(double(q));
        for (std::size_t q = 0; q < g.size(); ++q) g[q] = 0.5 * std::cos(double(q));
        const std::vector<double> c0 = c, g0 = g;
        int inBlock = 0;
        for (int p = 0; p < points; ++p) {
          for (int i = 1; i <= n; ++i) records[idx[i]] = J[p][i];
          const double s = std::sqrt(W[p]);
          double* row = block.data() + static_cast<std::size_t>(inBlock) * stride;
          const int nonZero = kernels.Gather(row, records.data(), idx.data(), n, s);
          int expected = 0;
          for (int i = 1; i <= n; ++i) {
            ASSERT_EQ(row[i], s * J[p][i]) << "gather, point " << p << " index " << i;
            expected += J[p][i] != 0;
          }
          ASSERT_EQ(nonZero, expected) << "point " << p;
          residual[inBlock] = s * r[p];
          if (++inBlock == kBlockPoints || p == points - 1) {
            kernels.AddPoints(c.data(), n, block.data(), block.data(), inBlock, stride);
            kernels.AddGradient(g.data(), n, block.data(), residual.data(), inBlock, stride);
            inBlock = 0;
          }
        }
        for (int j = 1; j <= n; ++j) {
          double sum = 0, size = 0;
          for (int p = 0; p < points; ++p) {
            sum += W[p] * J[p][j] * r[p];
            size += std::fabs(W[p] * J[p][j] * r[p]);
          }
          ASSERT_NEAR(g[j], g0[j] + sum, 1e-13 * (size + 1)) << "gradient " << j;
          for (int i = 1; i <= j; ++i) {
            sum = size = 0;
            for (int p = 0; p < points; ++p) {
              sum += W[p] * J[p][i] * J[p][j];
              size += std::fabs(W[p] * J[p][i] * J[p][j]);
            }
            const std::size_t at = static_cast<std::size_t>(i) + static_cast<std::size_t>(j - 1) * n;
            ASSERT_NEAR(c[at], c0[at] + sum, 1e-13 * (size + 1)) << i << " " << j;
          }
        }
        EXPECT_EQ(c[0], c0[0]);
        EXPECT_EQ(g[0], g0[0]);
        for (std::size_t q = cells; q < c.size(); ++q) ASSERT_EQ(c[q], c0[q]) << "past the matrix";
        for (std::size_t q = stride; q < g.size(); ++q) ASSERT_EQ(g[q], g0[q]) << "past the gradient";
      }
  }
  EXPECT_GE(levelsRun, 1);
  // The engine's own entry points run the best of them on the same kind of points.
  const int n = 25, nb = 37;
  const std::size_t stride = n + 1;
  std::vector<double> d(stride * nb), c(static_cast<std::size_t>(n) * n + 1, 0.0);
  for (int b = 0; b < nb; ++b)
    for (int k = 1; k <= n; ++k) d[b * stride + k] = Wiggle(b * 31 + k);
  AddPointsToNormalMatrix(c.data(), n, d.data(), d.data(), nb, stride);
  double sum = 0;
  for (int b = 0; b < nb; ++b) sum += d[b * stride + 3] * d[b * stride + 20];
  EXPECT_NEAR(c[3 + 19 * n], sum, 1e-12);
}

// The Rosenbrock valley as least squares: residuals 10 (p2 - p1^2) and 1 - p1, the
// minimum 0 at (1, 1), where the errors are 1 (p1) and 2 (p2). The program-wide
// engine's rules: the damping falls after steps that do what the linear model
// promised, the fit ends once one more step would move nothing by a tenth of its
// error, and one stopped by its limit short of that says that it has not converged.
TEST(LeastSquaresFit, MarquardtDampingFollowsTheValleyAndEndsWhenSettled) {
  const auto valley = [](TestEngine& e, double& Y, double& W, double& F, int N, int) {
    Y = 0;
    W = 1;
    const double p1 = e.V(1), p2 = e.V(2);
    if (N == 1) {
      F = 10 * (p2 - p1 * p1);
      e.Params[1].Deriv = -20 * p1;
      e.Params[2].Deriv = 10;
    } else {
      F = 1 - p1;
      e.Params[1].Deriv = -1;
      e.Params[2].Deriv = 0;
    }
  };
  struct Case {
    int MaxIter;
    bool Converged;
  };
  for (const Case c : {Case{40, true}, Case{3, false}}) {
    TestEngine e(2, 2, 2);
    e.EndWhenSettled = true;
    e.model = valley;
    e.Control.Damp = 0.01;
    e.Control.Step = 0.99;
    e.Control.EpsReq = 0.1;
    e.Control.ChiLimit = 0;  // no end by chi-square: the steps decide
    e.Control.MaxIter = c.MaxIter;
    SetFree(e, 1, -1.2);
    SetFree(e, 2, 1.0);
    ASSERT_TRUE(e.Fit(nullptr, nullptr));
    e.Diagnose();
    EXPECT_EQ(e.Settled, c.Converged) << c.MaxIter;
    EXPECT_EQ(e.Diag[1], !c.Converged) << c.MaxIter;
    EXPECT_EQ(e.Control.Damp, 0.01);  // the controls come back as they were given
    if (c.Converged) {
      EXPECT_LT(e.Iterations, 40);
      EXPECT_NEAR(e.V(1), 1, 0.1 * 1.0);
      EXPECT_NEAR(e.V(2), 1, 0.1 * 2.0);
      EXPECT_LE(e.NextMove, 0.1);
    } else {
      EXPECT_GT(e.NextMove, 0.1);
    }
  }
}

// ---------------------------------------------------------------------------
// Fits as a user makes them: one peak on a sloping background from many starts

namespace {

// Counts of GaussModel over 120 channels with Poisson-sized noise from a fixed hash,
// so that every run sees the same data. Records: 1 b0, 2 b1, 3 A, 4 c (bounds
// 1..120), 5 s (bounds 0.5..30).
constexpr int kPeakPoints = 120;

double HashNormal(int n, int seed) {
  double a = std::sin(12.9898 * n + 78.233 * seed) * 43758.5453;
  double b = std::sin(4.1 * n + 7.7 * seed) * 9631.77;
  a -= std::floor(a);
  b -= std::floor(b);
  return std::sqrt(-2 * std::log(a + 1e-12)) * std::cos(2 * 3.14159265358979 * b);
}

struct PeakData {
  std::vector<double> y, w;  // [1..kPeakPoints]
  std::vector<double> minimum = std::vector<double>(6), error = std::vector<double>(6);
  double chi2 = 0;           // per degree of freedom, at the minimum
};

// The data of a seed, and its least-squares minimum by plain Gauss-Newton from the
// generating values (steps halved while they raise chi-square), with the errors from
// the inverse normal matrix there.
PeakData MakePeakData(int seed) {
  PeakData data;
  const double truth[5] = {15, 1.0 / 12, 300, 55.0 + seed % 7, 4 + 0.3 * (seed % 5)};
  data.y.assign(kPeakPoints + 1, 0);
  data.w.assign(kPeakPoints + 1, 0);
  for (int N = 1; N <= kPeakPoints; ++N) {
    const double f = GaussModel(truth, N, nullptr);
    data.y[N] = f + std::sqrt(f) * HashNormal(N, seed);
    data.w[N] = 1 / std::max(1.0, f);
  }
  auto chi2 = [&data](const double* p) {
    double s = 0;
    for (int N = 1; N <= kPeakPoints; ++N) s += data.w[N] * std::pow(data.y[N] - GaussModel(p, N, nullptr), 2);
    return s;
  };
  std::vector<double> p(truth, truth + 5);
  std::vector<std::vector<double>> inv;
  for (int round = 0; round < 100; ++round) {
    std::vector<std::vector<double>> m(5, std::vector<double>(5, 0.0));
    std::vector<double> g(5, 0.0);
    for (int N = 1; N <= kPeakPoints; ++N) {
      double d[5];
      const double h = data.y[N] - GaussModel(p.data(), N, d);
      for (int i = 0; i < 5; ++i) {
        g[i] += data.w[N] * h * d[i];
        for (int j = 0; j < 5; ++j) m[i][j] += data.w[N] * d[i] * d[j];
      }
    }
    inv = Inverse(m);
    std::vector<double> step(5, 0.0);
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) step[i] += inv[i][j] * g[j];
    double share = 1;
    std::vector<double> q(p);
    for (int tries = 0; tries < 30; ++tries, share /= 2) {
      for (int i = 0; i < 5; ++i) q[i] = p[i] + share * step[i];
      if (chi2(q.data()) <= chi2(p.data())) break;
    }
    if (chi2(q.data()) <= chi2(p.data())) p = q;
  }
  for (int i = 1; i <= 5; ++i) {
    data.minimum[i] = p[i - 1];
    data.error[i] = std::sqrt(inv[i - 1][i - 1]);
  }
  data.chi2 = chi2(p.data()) / (kPeakPoints - 5);
  return data;
}

// The program's engine (its rules and its start controls) on the data of a seed,
// started `far` away from the generating values in a direction of the seed's own.
class PeakFit : public TParameter {
 public:
  explicit PeakFit(const PeakData& d) : TParameter(5, 5, kPeakPoints), data_(d) {
    SetDefaults();
    Control.EpsReq = 0.1;
    Control.Step = 0.99;
    Control.Damp = 0.01;
    EndWhenSettled = true;
    KeepStepInsideBounds = true;
  }
  void Start(int seed, double far) {
    const double c = 55.0 + seed % 7, s = 4 + 0.3 * (seed % 5);
    InitParArray();
    const double values[6] = {0, 10, 0, 300 * std::exp(far * 0.8 * std::sin(1.3 * seed)),
                              c + far * 1.5 * s * std::cos(2.1 * seed), s * std::exp(far * 0.5 * std::sin(0.7 * seed + 1))};
    for (int k = 1; k <= 5; ++k) Params[k].Value = values[k];
    Params[4].Lower = 1, Params[4].Upper = kPeakPoints;
    Params[5].Lower = 0.5, Params[5].Upper = 30;
  }
  void Model(double& Y, double& W, double& F, int N, int) override {
    double p[5], d[5];
    for (int k = 1; k <= 5; ++k) p[k - 1] = Params[k].Value;
    F = GaussModel(p, N, d);
    for (int k = 1; k <= 5; ++k) Params[k].Deriv = d[k - 1];
    Y = data_.y[N];
    W = data_.w[N];
  }
  // The largest distance of a record from the minimum, in its errors there.
  double Distance() const {
    double d = 0;
    for (int k = 1; k <= 5; ++k) d = std::max(d, std::fabs(Params[k].Value - data_.minimum[k]) / data_.error[k]);
    return d;
  }
  bool Make() {
    const bool ok = Fit(nullptr, nullptr);
    Diagnose();
    return ok;
  }

 private:
  const PeakData& data_;
};

const std::vector<PeakData>& PeakSeeds() {
  static const std::vector<PeakData> seeds = [] {
    std::vector<PeakData> s(1);
    for (int seed = 1; seed <= 60; ++seed) s.push_back(MakePeakData(seed));
    return s;
  }();
  return seeds;
}

}  // namespace

// A fit stopped by its iteration limit is judged at its final values: one that has
// arrived (within a twentieth of an error of the minimum) says nothing of a missed
// convergence or accuracy, one still more than a fifth of an error away says that
// it has not converged. Every limit from 7 to 15, so that many fits arrive on their
// very last step; 60 data sets started one distance unit away.
TEST(LeastSquaresJudgement, AFitStoppedByItsLimitSaysWhetherItArrived) {
  for (int maxIter = 7; maxIter <= 15; ++maxIter)
    for (int seed = 1; seed <= 60; ++seed) {
      const PeakData& data = PeakSeeds()[seed];
      PeakFit e(data);
      e.Start(seed, 1.0);
      e.Control.MaxIter = maxIter;
      ASSERT_TRUE(e.Make());
      const double d = e.Distance();
      if (d < 0.05) {
        EXPECT_FALSE(e.Diag[1]) << "MaxIter " << maxIter << " seed " << seed << " distance " << d;
        EXPECT_FALSE(e.Diag[4]) << "MaxIter " << maxIter << " seed " << seed << " distance " << d;
      }
      if (d > 0.2) {
        EXPECT_TRUE(e.Diag[1]) << "MaxIter " << maxIter << " seed " << seed << " distance " << d;
      }
    }
}

// Break if inconvergence from far starts: a fit that breaks off away from the minimum
// says that it has not converged and how far one more step would go; each further
// Make from where it stopped goes on downhill instead of stopping at the same step,
// and the fits reach the minimum that free convergence reaches.
TEST(LeastSquaresJudgement, BreakIfInconvergenceSaysSoAndTheNextMakeGoesOn) {
  for (int seed = 1; seed <= 60; ++seed) {
    const PeakData& data = PeakSeeds()[seed];
    PeakFit free(data);
    free.Start(seed, 2.0);
    free.Control.MaxIter = 40;
    ASSERT_TRUE(free.Make());
    if (free.Distance() > 0.1) continue;  // a far start that lost the peak: not this test's
    PeakFit e(data);
    e.Start(seed, 2.0);
    e.Control.ConvergenceMode = 1;
    e.Control.MaxIter = 5;
    double chi2 = 1e300;
    int makes = 0;
    for (; makes < 12; ++makes) {
      ASSERT_TRUE(e.Make());
      const double d = e.Distance();
      if (d > 0.2) {
        EXPECT_TRUE(e.Diag[1]) << "seed " << seed << " Make " << makes + 1;
        if (e.BrokenOff) {
          EXPECT_GT(e.NextMove, 0.1) << "seed " << seed << " Make " << makes + 1;
        }
      }
      EXPECT_LT(e.Chi2PerDf, chi2) << "seed " << seed << " Make " << makes + 1 << ": no further step";
      chi2 = e.Chi2PerDf;
      if (!e.Diag[1]) break;
    }
    EXPECT_LT(e.Distance(), 0.1) << "seed " << seed << " after " << makes + 1 << " Makes";
  }
}

// Skip 2, 3 and 5 from far starts end where every point takes the fit (Skip 1), never
// worse: the first pass takes every point and no pass worse than the accepted one
// is accepted.
TEST(LeastSquaresJudgement, SkippingPointsNeverEndsWorseThanTakingThemAll) {
  for (int seed = 1; seed <= 60; ++seed) {
    const PeakData& data = PeakSeeds()[seed];
    double chi2[6] = {};
    for (int skip : {1, 2, 3, 5}) {
      PeakFit e(data);
      e.Start(seed, 1.5);
      e.Control.MaxIter = 40;
      e.Control.Skip = skip;
      ASSERT_TRUE(e.Make());
      chi2[skip] = e.Chi2PerDf;
      if (skip == 1) {
        // Within a tenth of an error of the minimum: chi-square within 0.1^2 / 115.
        EXPECT_NEAR(chi2[1], data.chi2, 1e-4) << "seed " << seed;
      } else {
        EXPECT_LE(chi2[skip], chi2[1] + 1e-4) << "seed " << seed << " skip " << skip;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Bounded fits: sums of decays whose amplitudes lie in boxes that hold their minimum
// or cut it off. The model is linear, so the bounded minimum is found apart from the
// engine: each record free, on its lower or on its upper bound, the free ones solved
// by the normal equations, the best of the combinations that stay inside the boxes.

namespace {

double Uniform(int seed, int i) {
  const double a = std::sin(91.7 * seed + 17.3 * i) * 43758.5453;
  return a - std::floor(a);
}

struct BoundedDecays {
  static constexpr int kPoints = 40;
  int n = 0;
  std::vector<std::vector<double>> X;  // [point][record]
  std::vector<double> y, w, lower, upper, start;
  std::vector<double> minimum;  // the bounded minimum
  std::vector<int> onBound;     // records (1-based) on a bound there
  double Chi2(const std::vector<double>& p) const {
    double s = 0;
    for (int x = 0; x < kPoints; ++x) {
      double f = 0;
      for (int v = 0; v < n; ++v) f += p[v] * X[x][v];
      s += w[x] * (y[x] - f) * (y[x] - f);
    }
    return s;
  }
};

BoundedDecays MakeBoundedDecays(int seed) {
  BoundedDecays d;
  d.n = 3 + seed % 3;
  const int n = d.n;
  std::vector<double> k(n);
  for (int v = 0; v < n; ++v) k[v] = 0.015 * std::pow(2.2, v) * (0.8 + 0.4 * Uniform(seed, v));
  for (int x = 1; x <= BoundedDecays::kPoints; ++x) {
    std::vector<double> row(n);
    double f = 0;
    for (int v = 0; v < n; ++v) {
      row[v] = std::exp(-k[v] * x);
      f += 10 * (1 + v) * row[v];
    }
    d.X.push_back(row);
    d.y.push_back(f + 0.25 * HashNormal(x, seed));
    d.w.push_back(1);
  }
  for (int v = 0; v < n; ++v) {
    const double c = 10 * (1 + v) * (0.5 + Uniform(seed, 10 + v));
    d.lower.push_back(c - 10 * Uniform(seed, 20 + v));
    d.upper.push_back(c + 10 * Uniform(seed, 30 + v));
    d.start.push_back(d.lower[v] + (d.upper[v] - d.lower[v]) * Uniform(seed, 40 + v));
  }
  double best = 1e300;
  int combinations = 1;
  for (int v = 0; v < n; ++v) combinations *= 3;
  for (int c = 0; c < combinations; ++c) {
    // State of record v: 0 free, 1 on its lower, 2 on its upper bound.
    std::vector<int> state(n), free;
    std::vector<double> p(n);
    for (int v = 0, t = c; v < n; ++v, t /= 3) {
      state[v] = t % 3;
      if (state[v] == 0) free.push_back(v);
      p[v] = state[v] == 1 ? d.lower[v] : d.upper[v];
    }
    bool inside = true;
    if (!free.empty()) {
      std::vector<std::vector<double>> Xf;
      std::vector<double> rest;
      for (int x = 0; x < BoundedDecays::kPoints; ++x) {
        std::vector<double> r;
        double held = 0;
        for (int v = 0; v < n; ++v)
          if (state[v] == 0)
            r.push_back(d.X[x][v]);
          else
            held += p[v] * d.X[x][v];
        Xf.push_back(r);
        rest.push_back(d.y[x] - held);
      }
      const Normal s = SolveWeighted(Xf, rest, d.w);
      for (std::size_t i = 0; i < free.size(); ++i) {
        const int v = free[i];
        p[v] = s.solution[i];
        inside = inside && p[v] >= d.lower[v] && p[v] <= d.upper[v];
      }
    }
    if (!inside || d.Chi2(p) >= best) continue;
    best = d.Chi2(p);
    d.minimum = p;
    d.onBound.clear();
    for (int v = 0; v < n; ++v)
      if (state[v] != 0) d.onBound.push_back(v + 1);
  }
  return d;
}

}  // namespace

// Fits from starts inside the boxes, made again while they say that they have not
// converged, as a user would: one that ends within a tenth of an error of the bounded
// minimum (chi-square within 0.01 of it) says nothing false, one more than a fifth of
// an error away says that it has not converged, and the records on bounds at the end
// are those of the minimum. Records held on a bound settle as the minimum's do: a held
// record that the others' step pulls inward is let go, and none leaves a bound outward.
TEST(LeastSquaresJudgement, BoundedFitsEndAtTheBoundedMinimumAndSaySo) {
  for (int seed = 1; seed <= 60; ++seed) {
    const BoundedDecays d = MakeBoundedDecays(seed);
    TestEngine e(d.n, d.n, BoundedDecays::kPoints);
    e.Control.EpsReq = 0.1;
    e.Control.Step = 0.99;
    e.Control.Damp = 0.01;
    e.Control.MaxIter = 40;
    e.EndWhenSettled = true;
    e.KeepStepInsideBounds = true;
    for (int v = 0; v < d.n; ++v) SetPar(e, v + 1, d.lower[v], d.start[v], d.upper[v]);
    e.model = LinearModel(d.X, d.y, d.w);
    const double minimum = d.Chi2(d.minimum);
    double excess = 1e300;
    for (int make = 1; make <= 3; ++make) {
      ASSERT_TRUE(e.Fit(nullptr, nullptr));
      e.Diagnose();
      std::vector<double> p(d.n);
      for (int v = 0; v < d.n; ++v) p[v] = e.V(v + 1);
      excess = d.Chi2(p) - minimum;
      if (excess < 0.01) {
        EXPECT_FALSE(e.Diag[1]) << "seed " << seed << " Make " << make << " next step " << e.NextMove;
      }
      if (excess > 0.04) {
        EXPECT_TRUE(e.Diag[1]) << "seed " << seed << " Make " << make << " chi2 above the minimum by " << excess;
      }
      if (!e.Diag[1]) break;
    }
    EXPECT_LT(excess, 0.04) << "seed " << seed;
    if (excess < 0.01) {
      EXPECT_EQ(e.BoundaryRecords, d.onBound) << "seed " << seed;
    }
  }
}
