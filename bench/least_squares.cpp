// Speed of the least-squares engine on the two shapes of fit that matter:
// many narrow peaks (sparse derivatives, compressed matrix) and a full matrix of
// dense derivatives.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/least_squares.h"
#include "core/normal_matrix.h"

#ifdef RIVAR_BENCH_OPENBLAS
#include <cblas.h>
extern "C" void openblas_set_num_threads(int);
#endif

namespace {

// ---- 150 Gaussian peaks on a polynomial background, 318 records ----
// Records: 1..6 background, 7..156 positions, 157..306 heights, 307..318 the
// widths W0 and W1 of six peak models (only model 1 is used and free).
constexpr int kPeaks = 150;
constexpr int kPoints = 16384;
constexpr int kRecords = 6 + 2 * kPeaks + 12;
constexpr double kCut = 4.0;  // peaks end at 4 sigma: their derivatives are exactly 0 beyond

TParameter* peakEngine = nullptr;
std::vector<double> peakData;
std::vector<int> touched;  // peaks whose derivatives were written at the last point

double PeakShape(const double* v, int peak, double x, double* dPos, double* dHeight, double* dW0,
                 double* dW1) {
  const double c = v[6 + peak];
  const double a = v[6 + kPeaks + peak];
  const double s = v[6 + 2 * kPeaks + 1] + v[6 + 2 * kPeaks + 2] * x;
  const double u = (x - c) / s;
  const double g = std::exp(-0.5 * u * u);
  *dHeight = g;
  *dPos = a * g * u / s;
  *dW0 = a * g * u * u / s;
  *dW1 = *dW0 * x;
  return a * g;
}

void PeaksModel(double& Y, double& W, double& F, int N, int) {
  PARREC* p = peakEngine->Params.data();
  for (int k : touched) {
    p[6 + k].Deriv = 0;
    p[6 + kPeaks + k].Deriv = 0;
  }
  touched.clear();
  const double x = N;
  const double t = (x - kPoints / 2) / kPoints;
  double tp = 1, f = 0;
  for (int k = 1; k <= 6; ++k) {
    f += p[k].Value * tp;
    p[k].Deriv = tp;
    tp *= t;
  }
  double dw0 = 0, dw1 = 0;
  const double s = p[6 + 2 * kPeaks + 1].Value + p[6 + 2 * kPeaks + 2].Value * x;
  // Peaks are about 109 channels apart: only the neighbours of x can reach it.
  const int guess = static_cast<int>((x - 50) / 109.0) + 1;
  double v[kRecords + 1];
  for (int k = std::max(1, guess - 2); k <= std::min(kPeaks, guess + 2); ++k) {
    const double c = p[6 + k].Value;
    if (std::fabs(x - c) >= kCut * s) continue;
    v[6 + k] = c;
    v[6 + kPeaks + k] = p[6 + kPeaks + k].Value;
    v[6 + 2 * kPeaks + 1] = p[6 + 2 * kPeaks + 1].Value;
    v[6 + 2 * kPeaks + 2] = p[6 + 2 * kPeaks + 2].Value;
    double dp, dh, d0, d1;
    f += PeakShape(v, k, x, &dp, &dh, &d0, &d1);
    p[6 + k].Deriv = dp;
    p[6 + kPeaks + k].Deriv = dh;
    dw0 += d0;
    dw1 += d1;
    touched.push_back(k);
  }
  p[6 + 2 * kPeaks + 1].Deriv = dw0;
  p[6 + 2 * kPeaks + 2].Deriv = dw1;
  Y = peakData[N];
  W = 1 / std::max(1.0, Y);
  F = f;
}

void SetUpPeaks(TParameter& e, bool truth) {
  e.SetDefaults();
  e.NPar = kRecords;
  e.InitParArray();
  e.NPoints = kPoints;
  e.Control.Compress = 1;
  e.Control.MaxIter = 5;
  e.Control.EpsReq = -1;  // always the full 5 iterations
  e.Control.Damp = 0.01;
  const double bg[6] = {50, 10, -5, 2, 0, 0};
  for (int k = 1; k <= 6; ++k) e.Params[k].Value = bg[k - 1];
  for (int k = 1; k <= kPeaks; ++k) {
    e.Params[6 + k].Value = 50 + 109.0 * (k - 1) + (truth ? 0 : 1.5 * std::sin(k));
    e.Params[6 + kPeaks + k].Value = (truth ? 1000 : 800) + 20.0 * (k % 7);
  }
  e.Params[6 + 2 * kPeaks + 1].Value = truth ? 6.0 : 6.5;
  e.Params[6 + 2 * kPeaks + 2].Value = truth ? 1e-4 : 0;
  for (int k = 6 + 2 * kPeaks + 3; k <= kRecords; ++k) {
    e.Params[k].Lower = e.Params[k].Upper = e.Params[k].Value = 1;
  }
}

void BM_PeaksFit(benchmark::State& state) {
  TParameter e(MaxPar, MaxFreePar, MaxChannels);
  peakEngine = &e;
  touched.reserve(16);
  // The data: the model at the true parameters.
  SetUpPeaks(e, true);
  peakData.assign(kPoints + 1, 0.0);
  for (int n = 1; n <= kPoints; ++n) {
    double y, w, f;
    peakData[n] = 1;
    PeaksModel(y, w, f, n, 4);
    peakData[n] = f;
  }
  for (auto _ : state) {
    state.PauseTiming();
    SetUpPeaks(e, false);
    touched.clear();
    state.ResumeTiming();
    e.Fit(PeaksModel, NoIterationReport);
  }
  state.counters["chi2"] = e.Chi2PerDf;
  state.counters["matrix"] = e.NFree;
  state.counters["passes"] = e.Iterations + 1;
}
BENCHMARK(BM_PeaksFit)->Unit(benchmark::kMillisecond);

// ---- 314 free parameters, dense derivatives ----
// F = sum of p_k T_{k-1}(t): Chebyshev polynomials, every derivative non-zero.
TParameter* denseEngine = nullptr;

void DenseModel(double& Y, double& W, double& F, int N, int) {
  PARREC* p = denseEngine->Params.data();
  const int n = denseEngine->NPar;
  const double t = -0.999 + 1.998 * (N - 1) / (kPoints - 1);
  double t0 = 1, t1 = t, f = 0;
  for (int k = 1; k <= n; ++k) {
    const double v = k == 1 ? t0 : (k == 2 ? t1 : 2 * t * t1 - t0);
    if (k > 2) {
      t0 = t1;
      t1 = v;
    }
    p[k].Deriv = v;
    f += p[k].Value * v;
  }
  Y = std::sin(3 * t) + 0.5 * t * t;
  W = 1;
  F = f;
}

void BM_DenseFit(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TParameter e(MaxPar, MaxFreePar, MaxChannels);
  denseEngine = &e;
  for (auto _ : state) {
    state.PauseTiming();
    e.SetDefaults();
    e.NPar = n;
    e.InitParArray();
    e.NPoints = kPoints;
    e.Control.MaxIter = 1;
    state.ResumeTiming();
    e.Fit(DenseModel, NoIterationReport);
  }
  state.counters["chi2"] = e.Chi2PerDf;
  state.counters["passes"] = 2;
}
BENCHMARK(BM_DenseFit)->Arg(314)->Unit(benchmark::kMillisecond);

// The dense model alone, to tell the model's share from the engine's.
void BM_DenseModelOnly(benchmark::State& state) {
  TParameter e(MaxPar, MaxFreePar, MaxChannels);
  denseEngine = &e;
  e.NPar = 314;
  e.InitParArray();
  for (auto _ : state) {
    double y, w, f, s = 0;
    for (int N = 1; N <= kPoints; ++N) {
      DenseModel(y, w, f, N, 1);
      s += f;
    }
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_DenseModelOnly)->Unit(benchmark::kMillisecond);

// ---- The normal matrix alone: 314 dense derivatives over 16384 points ----
// The engine's accumulation (gradient, blocked dense update, mirroring) against the
// rank-k update of an optimised BLAS on the same rows, the yardstick.
class NormalMatrixProbe : public TParameter {
 public:
  using TParameter::TParameter;
  void Prepare(int n) {
    SetDefaults();
    NPar = n;
    InitParArray();
    NPoints = kPoints;
    PrepareFit();
    CheckInput();
  }
  void Sum(const std::vector<double>& rows, int n) {
    ClearSums();
    for (int N = 0; N < kPoints; ++N) {
      const double* r = rows.data() + static_cast<std::size_t>(N) * n;
      for (int k = 1; k <= n; ++k) Params[k].Deriv = r[k - 1];
      AccumulatePoint(0.5, 1.0 + 0.001 * (N % 7));
    }
    PrepareMatrix();
  }
};

std::vector<double> DenseRows(int n) {
  std::vector<double> rows(static_cast<std::size_t>(kPoints) * n);
  for (int N = 0; N < kPoints; ++N) {
    const double t = -0.999 + 1.998 * N / (kPoints - 1);
    double t0 = 1, t1 = t;
    for (int k = 0; k < n; ++k) {
      const double v = k == 0 ? t0 : (k == 1 ? t1 : 2 * t * t1 - t0);
      if (k > 1) {
        t0 = t1;
        t1 = v;
      }
      rows[static_cast<std::size_t>(N) * n + k] = v;
    }
  }
  return rows;
}

void BM_NormalMatrix(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  NormalMatrixProbe e(MaxPar, MaxFreePar, MaxChannels);
  e.Prepare(n);
  const std::vector<double> rows = DenseRows(n);
  for (auto _ : state) e.Sum(rows, n);
  benchmark::DoNotOptimize(e.Matrix.data());
}
BENCHMARK(BM_NormalMatrix)->Arg(314)->Unit(benchmark::kMillisecond);

// The blocked kernel alone on the same amount of work: one block of 64 of those
// points, its weighted copy made once, added 256 times. What the engine adds to this
// is the cost of its per-point path.
void BM_NormalMatrixKernelOnly(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  constexpr int kBlockPoints = 64;
  const std::vector<double> rows = DenseRows(n);
  const std::size_t stride = static_cast<std::size_t>(n) + 1;
  std::vector<double> d(stride * kBlockPoints), dw(stride * kBlockPoints);
  for (int b = 0; b < kBlockPoints; ++b)
    for (int k = 1; k <= n; ++k) {
      const double v = rows[static_cast<std::size_t>(b) * n + k - 1];
      d[b * stride + k] = v;
      dw[b * stride + k] = (1.0 + 0.001 * (b % 7)) * v;
    }
  std::vector<double> c(static_cast<std::size_t>(n) * n + 1);
  for (auto _ : state) {
    std::fill(c.begin(), c.end(), 0.0);
    for (int block = 0; block < kPoints / kBlockPoints; ++block)
      AddPointsToNormalMatrix(c.data(), n, d.data(), dw.data(), kBlockPoints, stride);
    benchmark::DoNotOptimize(c.data());
  }
}
BENCHMARK(BM_NormalMatrixKernelOnly)->Arg(314)->Unit(benchmark::kMillisecond);

#ifdef RIVAR_BENCH_OPENBLAS
void BM_OpenBlasRankK(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  openblas_set_num_threads(1);
  std::vector<double> rows = DenseRows(n);
  for (int N = 0; N < kPoints; ++N)
    for (int k = 0; k < n; ++k) rows[static_cast<std::size_t>(N) * n + k] *= std::sqrt(1.0 + 0.001 * (N % 7));
  std::vector<double> c(static_cast<std::size_t>(n) * n);
  for (auto _ : state) {
    // C := A^T A, A the kPoints x n rows (column-major n x kPoints, transposed).
    cblas_dsyrk(CblasColMajor, CblasUpper, CblasNoTrans, n, kPoints, 1.0, rows.data(), n, 0.0, c.data(), n);
    benchmark::DoNotOptimize(c.data());
  }
}
BENCHMARK(BM_OpenBlasRankK)->Arg(314)->Unit(benchmark::kMillisecond);
#endif

// ---- Inversion of the full 314 x 314 matrix ----
class InversionProbe : public TParameter {
 public:
  using TParameter::TParameter;
  void Load(int n) {
    NFree = n;
    FullMatrix = false;
    Control.Damp = 0;
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i)
        SetMatrixElement(i, j, (i == j ? n : 0.0) + 1.0 / (1 + std::abs(i - j)));
  }
  void Invert() { DampAndInvert(false); }
};

void BM_Invert(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  InversionProbe e(n, n, 1);
  for (auto _ : state) {
    state.PauseTiming();
    e.Load(n);
    state.ResumeTiming();
    e.Invert();
  }
}
BENCHMARK(BM_Invert)->Arg(314)->Unit(benchmark::kMillisecond);

// ---- Cost of reaching the model: plain procedure against an overriding class ----
TParameter* lineEngine = nullptr;
void LineProc(double& Y, double& W, double& F, int N, int) {
  PARREC* p = lineEngine->Params.data();
  Y = 2 + 3.0 * N;
  W = 1;
  F = p[1].Value + p[2].Value * N;
  p[1].Deriv = 1;
  p[2].Deriv = N;
}
class LineEngine : public TParameter {
 public:
  using TParameter::TParameter;
  void Model(double& Y, double& W, double& F, int N, int) override {
    Y = 2 + 3.0 * N;
    W = 1;
    F = Params[1].Value + Params[2].Value * N;
    Params[1].Deriv = 1;
    Params[2].Deriv = N;
  }
};

void SetUpLine(TParameter& e) {
  e.SetDefaults();
  e.NPar = 2;
  e.InitParArray();
  e.NPoints = kPoints;
  e.Control.MaxIter = 5;
  e.Control.EpsReq = -1;
}

void BM_LineByProcedure(benchmark::State& state) {
  TParameter e(2, 2, kPoints);
  lineEngine = &e;
  for (auto _ : state) {
    SetUpLine(e);
    e.Fit(LineProc, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * 6 * kPoints);
}
BENCHMARK(BM_LineByProcedure)->Unit(benchmark::kMicrosecond);

void BM_LineByOverride(benchmark::State& state) {
  LineEngine e(2, 2, kPoints);
  for (auto _ : state) {
    SetUpLine(e);
    e.Fit(nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * 6 * kPoints);
}
BENCHMARK(BM_LineByOverride)->Unit(benchmark::kMicrosecond);

}  // namespace
