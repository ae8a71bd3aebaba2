#include "core/least_squares.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/busy.h"
#include "core/common.h"
#include "core/exchange.h"
#include "core/messages.h"
#include "core/normal_matrix.h"
#include "core/number_text.h"

std::unique_ptr<TParameter> FitObj;
FITREC FitControls;
FITREC StartFitControls;

const std::string DiagNotConverged = "++++ The process hasn't converged";
const std::string DiagNotInverted = "++++ The matrix can't be inverted";
const std::string DiagQualityNotGood = ".... The fitting quality is not good";
const std::string DiagAccuracyMissed = ".... Min. accuracy not reached";
const std::string DiagHitBoundary = ".... Parameter(s) hit the boundary:";
const std::string DiagMatrixVector = ".... LS matrix and vector";
const std::string DiagInverseVector = ".... Inverse LS matrix + vector";
const std::string DiagMaxDerivDiff = ".... Max (num. - anal.) deriv. = ";
const std::string DiagMaxDerDiff = ".... Max der. diff. = ";
const std::string DiagDiverged = "++++ The fit diverged: the last good values are kept";

namespace {

const char* const kNoPointsText = "No points (or no parameters)";
const char* const kWrongArrayText = "Wrong parameter array";
const char* const kNoFreeText = "Error, no free parameters";
const char* const kContradictionText = "Warning! Fixing and dependence contradiction removed";
const char* const kAllZeroText = "All errors=0.Fit stopped";
const char* const kTooManyFreeText = "Number of free parameters > 200";
const char* const kTooManyFreeHint = " Take shorter interval";

// Points gathered before they are added to the matrix together: the tiles of the
// matrix stay in registers over a block.
constexpr int kBlock = 64;

// Points with fewer derivatives are always gathered with the list of the non-zero
// ones: a run of dense points would not pay for itself.
constexpr int kDenseRun = 16;

// Rejected passes in a row, each retried from the last good point with more damping
// and half the step, before the fit is given up as diverged.
constexpr int kMaxRetries = 8;

// Report pieces by value, from the common formatters (which never write the
// locale's decimal comma); those return one shared buffer, which the next call
// in the same expression would overwrite.
std::string Fixed(double x, int width, int decimals) {
  std::string s;
  FormatRealTo(width, decimals, s, x);
  return s;
}

std::string Whole(long long v, int width) { return FormatInt(v, width); }

// A number of the protocol lines in 14 columns, seven significant digits, plain
// where that is short and else with an E for its exponent (1491.681, 1.234568E-5).
std::string Sci(double x) {
  std::string s = FormatRealShort(7, x);
  PadLeftTo(s, 13);
  return " " + s;
}

// The texts text(1..count) to the results file, perLine of them to a line.
template <class Text>
void WriteLines(int count, int perLine, Text text) {
  std::string line;
  for (int i = 1; i <= count; ++i) {
    line += text(i);
    if (i % perLine == 0 || i == count) {
      OutputLine(line, 0);
      line.clear();
    }
  }
}

// y[0..n) -= f * x[0..n). Unrolled so that the compiler pairs the lanes.
inline void SubtractScaled(double* __restrict y, const double* __restrict x, double f, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    y[i] -= f * x[i];
    y[i + 1] -= f * x[i + 1];
    y[i + 2] -= f * x[i + 2];
    y[i + 3] -= f * x[i + 3];
  }
  for (; i < n; ++i) y[i] -= f * x[i];
}

}  // namespace

void NoIterationReport(int) {}

// ---------------------------------------------------------------------------
// Construction and set-up

TParameter::TParameter(int nPar, int nMat, int nPoints) {
  parCapacity_ = std::max(nPar, 0);
  matCapacity_ = std::max(nMat, 0);
  NPar = parCapacity_;
  NPoints = nPoints;
  const std::size_t np = static_cast<std::size_t>(parCapacity_) + 1;
  const std::size_t nm = static_cast<std::size_t>(matCapacity_) + 1;
  Params.assign(np, PARREC{});
  Gradient.assign(np, 0.0);
  Diagonal.assign(np, 0.0);
  NumericDeriv.assign(np, 0.0);
  Matrix.assign(static_cast<std::size_t>(matCapacity_) * matCapacity_ + 1, 0.0);
  matRecord_.assign(nm, 0);
  derivIndex_.assign(nm, 0);
  recMatrix_.assign(np, 0);
  recDeriv_.assign(np, 0.0);
  nzIndex_.assign(nm, 0);
  nzValue_.assign(nm, 0.0);
  block_.assign(nm * kBlock, 0.0);
  blockResidual_.assign(kBlock, 0.0);
  increment_.assign(nm, 0.0);
  pivotUsed_.assign(nm, 0);
  held_.assign(nm, 0);
  sweepColumn_.assign(nm, 0.0);
  acceptedValues_.assign(np, 0.0);
  startValues_.assign(np, 0.0);
  fullValues_.assign(np, 0.0);
  breakValues_.assign(np, 0.0);
  nextStep_.assign(nm, 0.0);
  nextStepError_.assign(nm, 0.0);
  BoundaryRecords.reserve(np);
  savedMatrix_.assign(static_cast<std::size_t>(matCapacity_) * matCapacity_ + 1, 0.0);
  savedGradient_.assign(nm, 0.0);
  savedDiagonal_.assign(nm, 0.0);
  linkedDesc_.reserve(np);
}

void TParameter::SetDefaults() {
  Control = FITREC{};
  StartMode = 0;
}

void TParameter::InitParArray() {
  const int n = std::min(NPar, parCapacity_);
  for (int i = 1; i <= n; ++i) {
    Params[i] = PARREC{};
    Params[i].N = i;
  }
}

void TParameter::Model(double&, double&, double&, int, int) {}
void TParameter::AfterIteration(int) {}

void TParameter::FreeCount(int& n) const {
  const int np = std::min(NPar, parCapacity_);
  n = np;
  for (int i = 1; i <= np; ++i) {
    const PARREC& p = Params[i];
    if (p.Lower == p.Upper || p.N != i) --n;
  }
}

void TParameter::Compress(int& nFree) {
  const int np = std::min(NPar, parCapacity_);
  AllIndependent = true;
  for (int i = 1; i <= np; ++i) {
    PARREC& p = Params[i];
    if (p.N == i) continue;
    AllIndependent = false;
    // Invalid links are left for the input check; only real masters are read.
    if (p.N >= 1 && p.N < i) {
      const PARREC& m = Params[p.N];
      p.Lower = p.A * m.Lower + p.B;
      p.Value = p.A * m.Value + p.B;
      p.Upper = p.A * m.Upper + p.B;
      if (p.Lower > p.Upper) std::swap(p.Lower, p.Upper);
    }
  }
  for (int i = 1; i <= np; ++i) {
    PARREC& p = Params[i];
    if (p.Lower > p.Upper) std::swap(p.Lower, p.Upper);
    if (p.N >= 1 && p.N < i && p.Lower == p.Upper) {
      p.N = i;
      WarningText = kContradictionText;
    }
  }
  nFree = np;
  if (Control.Compress == 1) {
    for (int i = 1; i <= np; ++i) {
      const PARREC& p = Params[i];
      if (p.Lower == p.Upper)
        --nFree;
      else if (!AllIndependent && p.N != i)
        --nFree;
    }
  }
  CompressionText = ".... Compression: from " + Whole(np, 4) + "  to " + Whole(nFree, 4);
}

int TParameter::MatrixIndexOf(int k) const {
  if (k < 1 || k > parCapacity_) return 0;
  return recMatrix_[k];
}

void TParameter::BuildIndexMaps() {
  std::fill(recMatrix_.begin(), recMatrix_.end(), 0);
  linkedDesc_.clear();
  int k = 0;
  for (int i = 1; i <= NPar; ++i) {
    const PARREC& p = Params[i];
    const bool linked = p.N != i;
    if (FullMatrix || !(p.Lower == p.Upper || linked)) {
      ++k;
      matRecord_[k] = i;
      recMatrix_[i] = k;
    }
  }
  for (int i = NPar; i >= 1; --i)
    if (Params[i].N != i) linkedDesc_.push_back(i);
  // Where each matrix index finds its record's derivative, counted in doubles from
  // that of record 0 (records are plain data of 80 bytes, one after another).
  constexpr int perRecord = sizeof(PARREC) / sizeof(double);
  static_assert(sizeof(PARREC) % sizeof(double) == 0, "records hold whole doubles");
  for (int j = 1; j <= k; ++j) derivIndex_[static_cast<std::size_t>(j)] = matRecord_[static_cast<std::size_t>(j)] * perRecord;
}

// ---------------------------------------------------------------------------
// Stages

void TParameter::ResetFitState() {
  Control.Skip = std::max(Control.Skip, 1);
  if (Control.Delta == 0) Control.Delta = 1.0;
  InvertedOk = 1;
  Iterations = 0;
  EpsAchieved = 1e16;
  SumSigma = 0;
  ConditionFigure = 1e16;
  ChiRegul = 0;
  ContinueFit = 1;
  PreviousFunctional = 1e16;
  // Results of an earlier fit must not survive into this one.
  ConvergedOk = 0;
  OnBoundary = 0;
  Diag.fill(false);
  Abandoned = false;
  Diverged = false;
  NothingRefined = false;
  DivergenceText.clear();
  LargestMove = 0;
  Settled = false;
  NextMove = 0;
  NextMoveRecord = 0;
  BrokenOff = false;
  BoundaryRecords.clear();
  haveSavedPass_ = false;
  haveFull_ = false;
  passSkip_ = 0;
  finalRetaken_ = false;
  retries_ = 0;
  failedDamp_ = 0;
}

void TParameter::PrepareFit() {
  SavedControl = Control;
  ResetFitState();
  MaxDerivDiff = 0;
  MaxDerivDiffIndex = 0;
  haveAccepted_ = false;
  FullMatrix = Control.Compress == 0;
  CompressionText.clear();
  WarningText.clear();
  ErrorText.clear();
  ArrayErrorText.clear();
  Compress(NFree);
  // A full matrix of all records may not fit although the free parameters do;
  // the compressed matrix gives the same solution.
  if (FullMatrix && NFree > matCapacity_) {
    Control.Compress = 1;
    FullMatrix = false;
    Compress(NFree);
  }
}

bool TParameter::CheckInput() {
  if (NPoints <= 0 || NPar <= 0) {
    ShowMsg(kNoPointsText);
    return false;
  }
  bool bad = NPar > parCapacity_;
  for (int i = 1; i <= std::min(NPar, parCapacity_) && !bad; ++i) {
    const PARREC& p = Params[i];
    if (p.N > i || p.N < 1 || p.A == 0) bad = true;
  }
  if (bad) {
    ArrayErrorText = kWrongArrayText;
    ContinueFit = 0;
    ShowMsg(kWrongArrayText);
    return false;
  }
  if (NFree == 0) {
    ErrorText = kNoFreeText;
    return false;
  }
  if (NFree > matCapacity_) {
    // The callers' own refusal of too many free parameters, in case one slipped past.
    ShowMsg(kTooManyFreeText + LineBreak + kTooManyFreeHint);
    DialogResult = 0;
    return false;
  }
  BuildIndexMaps();
  return true;
}

void TParameter::ClearSums() {
  const int np = NPar;
  std::fill(Gradient.begin(), Gradient.begin() + np + 1, 0.0);
  std::fill(Diagonal.begin(), Diagonal.begin() + np + 1, 0.0);
  std::fill(Matrix.begin(), Matrix.begin() + static_cast<std::ptrdiff_t>(NFree) * NFree + 1, 0.0);
  for (int i = 1; i <= np; ++i) Params[i].Deriv = 0;
  SkippedPoints = 0;
  sumChi_ = 0;
  sumChiPlus_ = 0;
  goodCount_ = 0;
  blockCount_ = 0;
}

void TParameter::AccumulatePoint(double h, double W) {
  const int n = NFree;
  // Points come in runs of one kind: after a dense point a long one is taken as dense.
  if (denseRun_) {
    AccumulateAsDense(h, W);
    return;
  }
  // A point enters the sums as its derivatives times sqrt(W): the product of two of
  // them is the matrix term W d_i d_j, so that one copy serves both sides of the
  // blocked update. They go straight into the next slot of the block; a sparse point
  // leaves the slot unused.
  const double s = std::sqrt(W);
  double* __restrict pd = block_.data() + static_cast<std::size_t>(blockCount_) * (n + 1);
  int* __restrict nzi = nzIndex_.data();
  double* __restrict nzv = nzValue_.data();
  int m = 0;
  auto gather = [&](auto derivOf) {
    for (int k = 1; k <= n; ++k) {
      const double d = s * derivOf(k);
      pd[k] = d;
      if (d != 0) {
        nzi[m] = k;
        nzv[m] = d;
        ++m;
      }
    }
  };
  if (FullMatrix) {
    gather([&](int k) { return Params[k].Deriv; });
  } else if (linkedDesc_.empty()) {
    gather([&](int k) { return Params[matRecord_[k]].Deriv; });
  } else {
    const double* rd = FoldLinkedDerivatives();
    gather([&](int k) { return rd[matRecord_[k]]; });
  }
  if (m == 0) return;
  const double hs = h * s;
  if (4 * m > n) {
    // Dense point: kept for the blocked update.
    denseRun_ = n >= kDenseRun;
    blockResidual_[static_cast<std::size_t>(blockCount_)] = hs;
    if (++blockCount_ == kBlock) FlushBlock();
    return;
  }
  double* __restrict g = Gradient.data();
  for (int t = 0; t < m; ++t) g[nzi[t]] += hs * nzv[t];
  AddSparsePoint(m);
}

// Linked records pass their derivative on to their masters, highest first so that
// chains of links fold completely; the derivatives by record.
const double* TParameter::FoldLinkedDerivatives() {
  double* rd = recDeriv_.data();
  for (int i = 1; i <= NPar; ++i) rd[i] = Params[i].Deriv;
  for (int i : linkedDesc_) rd[Params[i].N] += Params[i].A * rd[i];
  return rd;
}

// The products of the m listed non-zero weighted derivatives, upper triangle.
void TParameter::AddSparsePoint(int m) {
  const int n = NFree;
  const int* __restrict nzi = nzIndex_.data();
  const double* __restrict nzv = nzValue_.data();
  double* __restrict a = Matrix.data();
  for (int tj = 0; tj < m; ++tj) {
    const int j = nzi[tj];
    const double dj = nzv[tj];
    double* __restrict cj = a + static_cast<std::ptrdiff_t>(j - 1) * n;
    for (int ti = 0; ti <= tj; ++ti) cj[nzi[ti]] += dj * nzv[ti];
  }
}

// A point taken as dense: its weighted derivatives gathered into the block and only
// counted, which is all the per-point work of a dense run (its gradient terms and
// matrix products are made for the whole block at once); a point that turns out
// sparse is listed from the gathered values and summed as sparse. The sums are those
// of the other road either way.
[[gnu::noinline]] void TParameter::AccumulateAsDense(double h, double W) {
  const int n = NFree;
  const double s = std::sqrt(W);
  double* __restrict pd = block_.data() + static_cast<std::size_t>(blockCount_) * (n + 1);
  int m = 0;
  if (FullMatrix || linkedDesc_.empty())
    m = GatherScaled(pd, &Params[0].Deriv, derivIndex_.data(), n, s);
  else
    m = GatherScaled(pd, FoldLinkedDerivatives(), matRecord_.data(), n, s);
  if (m == 0) return;
  const double hs = h * s;
  denseRun_ = 4 * m > n;
  if (denseRun_) {
    blockResidual_[static_cast<std::size_t>(blockCount_)] = hs;
    if (++blockCount_ == kBlock) FlushBlock();
    return;
  }
  int* __restrict nzi = nzIndex_.data();
  double* __restrict nzv = nzValue_.data();
  double* __restrict g = Gradient.data();
  m = 0;
  for (int k = 1; k <= n; ++k)
    if (pd[k] != 0) {
      nzi[m] = k;
      nzv[m] = pd[k];
      g[k] += hs * pd[k];
      ++m;
    }
  AddSparsePoint(m);
}

// Adds the gathered dense points to the upper triangle and to the gradient, all of
// them at once.
void TParameter::FlushBlock() {
  const int nb = blockCount_;
  blockCount_ = 0;
  const std::size_t stride = static_cast<std::size_t>(NFree) + 1;
  AddPointsToNormalMatrix(Matrix.data(), NFree, block_.data(), block_.data(), nb, stride);
  AddPointsToGradient(Gradient.data(), NFree, block_.data(), blockResidual_.data(), nb, stride);
}

void TParameter::PrepareMatrix() {
  FlushBlock();
  const int n = NFree;
  double* a = Matrix.data();
  auto at = [a, n](int i, int j) -> double& { return a[i + static_cast<std::ptrdiff_t>(j - 1) * n]; };
  for (int j = 1; j <= n; ++j)
    for (int i = j + 1; i <= n; ++i) at(i, j) = at(j, i);

  Decoupled = 0;
  if (FullMatrix) {
    if (Control.KeepFixedRows == 0) {
      // A linked record becomes part of its master: d(master) += A * d(linked).
      for (int i : linkedDesc_) {
        const int mi = Params[i].N;
        const double c = Params[i].A;
        const double mii = at(i, i), mmi = at(mi, i);
        for (int j = 1; j <= n; ++j) {
          if (j == mi || j == i) continue;
          at(mi, j) += c * at(i, j);
          at(j, mi) = at(mi, j);
        }
        at(mi, mi) += 2 * c * mmi + c * c * mii;
        Gradient[mi] += c * Gradient[i];
      }
      for (int i = 1; i <= n; ++i) {
        const PARREC& p = Params[i];
        if (p.N != i || p.Lower == p.Upper) {
          for (int j = 1; j <= n; ++j) {
            at(i, j) = 0;
            at(j, i) = 0;
          }
          at(i, i) = 1;
          Gradient[i] = 0;
          ++Decoupled;
        }
      }
    } else {
      for (int i : linkedDesc_) {
        Gradient[Params[i].N] += Params[i].A * Gradient[i];
        Gradient[i] = 0;
        ++Decoupled;
      }
      for (int i = 1; i <= n; ++i)
        if (Params[i].Lower == Params[i].Upper) {
          Gradient[i] = 0;
          ++Decoupled;
        }
    }
  }
  for (int k = 1; k <= n; ++k) Diagonal[k] = at(k, k);
  // The gradient of parameters that cannot move says nothing about convergence.
  double g2 = 0;
  for (int k = 1; k <= n; ++k) g2 += Gradient[k] * Gradient[k];
  GradientNorm = std::sqrt(g2 / std::max(1, n - Decoupled));

  const int used = (NPoints - SkippedPoints) / (passSkip_ > 0 ? passSkip_ : Control.Skip);
  DegreesOfFreedom = std::max(1, used - NFree + Decoupled);
  ChiDev = std::sqrt(2.0 / DegreesOfFreedom);
  if (Control.ChiLimit < 0) Control.ChiLimit = 1 + ChiDev;
}

void TParameter::DampAndInvert(bool finalPass) {
  const int n = NFree;
  double* a = Matrix.data();
  auto at = [a, n](int i, int j) -> double& { return a[i + static_cast<std::ptrdiff_t>(j - 1) * n]; };
  if (Control.Damp != 0) {
    const double damp = finalPass ? 1e-5 : Control.Damp;
    for (int k = 1; k <= n; ++k) {
      if (FullMatrix) {
        const PARREC& p = Params[k];
        if (p.Lower == p.Upper) continue;
        if (Control.KeepFixedRows == 0 && p.N != k) continue;
      }
      double d = std::fabs(at(k, k)) * (1 + damp);
      if (std::fabs(d) < 1e-7) d = damp;
      at(k, k) = d;
    }
  }

  // Gauss-Jordan elimination on the diagonal, in its symmetric (sweep) form: each
  // pivot keeps the matrix symmetric, so only the upper triangle is worked on,
  // column by column. Sweeping every index leaves minus the inverse.
  std::vector<char>& used = pivotUsed_;
  used.assign(static_cast<std::size_t>(n) + 1, 0);
  double* __restrict v = sweepColumn_.data();
  MatrixInverted = 1;
  for (int round = 1; round <= n; ++round) {
    int p = 0;
    double best = -1;
    for (int k = 1; k <= n; ++k)
      if (!used[k] && std::fabs(at(k, k)) > best) {
        best = std::fabs(at(k, k));
        p = k;
      }
    if (best < 1e-16) {
      MatrixInverted = 0;
      return;
    }
    used[p] = 1;
    const double d = at(p, p);
    for (int i = 1; i <= p; ++i) v[i] = at(i, p);
    for (int i = p + 1; i <= n; ++i) v[i] = at(p, i);
    for (int j = 1; j <= n; ++j) {
      const double f = v[j] / d;
      if (j == p || f == 0) continue;
      SubtractScaled(a + static_cast<std::ptrdiff_t>(j - 1) * n + 1, v + 1, f, j);
    }
    for (int i = 1; i < p; ++i) at(i, p) = v[i] / d;
    for (int i = p + 1; i <= n; ++i) at(p, i) = v[i] / d;
    at(p, p) = -1 / d;
  }
  for (int j = 1; j <= n; ++j) {
    at(j, j) = -at(j, j);
    for (int i = 1; i < j; ++i) {
      at(i, j) = -at(i, j);
      at(j, i) = at(i, j);
    }
  }
}

bool TParameter::CheckInverse() {
  const int n = NFree;
  for (int i = 1; i <= n; ++i)
    if (MatrixElement(i, i) < 0) return false;
  for (int i = 1; i <= n; ++i)
    for (int j = i + 1; j <= n; ++j) {
      const double aii = MatrixElement(i, i), ajj = MatrixElement(j, j), aij = MatrixElement(i, j);
      const double q = std::max({aii, ajj, std::fabs(aij)});
      if (q == 0) return false;
      if (!(aii / q * ajj - aij / q * aij > 0)) return false;
    }
  return true;
}

void TParameter::ComputeCorrections() {
  const int n = NFree;
  SolveIncrements();
  if (Control.PrintPeriod != 0 && Iterations % Control.PrintPeriod == 0) WriteProgressLine();
  if (Control.PrintMatrix) {
    double big = 0;
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) big = std::max(big, std::fabs(MatrixElement(i, j)));
    OutputLine(DiagInverseVector + "  norm.c.= " + Sci(big), 0);
    const double s = big > 0 ? big : 1;
    for (int i = 1; i <= n; ++i)
      WriteLines(n, 10, [&](int j) { return Fixed(MatrixElement(i, j) / s, 8, 4); });
    WriteLines(n, 10, [this](int i) { return Sci(Gradient[i]); });
  }
  double f = 0;
  for (int i = 1; i <= n; ++i) f += MatrixElement(i, i) * Diagonal[i];
  FofCorr = f / std::max(1, n);
  if (Control.PrintFofCorr) OutputLine("FofCorr= " + Sci(FofCorr), 0);
}

void TParameter::StoreDiagonal() {
  const int n = NFree;
  double bigNormal = 0, bigInverse = 0;
  for (int k = 1; k <= n; ++k) {
    bigNormal = std::max(bigNormal, Diagonal[k]);
    bigInverse = std::max(bigInverse, MatrixElement(k, k));
  }
  ConditionFigure = bigNormal * bigInverse;
  // Compressed matrix indices never exceed their record numbers, so records are
  // filled from the top down without overwriting what is still to be read.
  for (int rec = NPar; rec >= 1; --rec) {
    const int k = recMatrix_[rec];
    Gradient[rec] = k ? increment_[k] : 0.0;
    Diagonal[rec] = k ? MatrixElement(k, k) : 0.0;
  }
  for (int rec = 1; rec <= NPar; ++rec) {
    PARREC& p = Params[rec];
    p.Error = p.Lower == p.Upper ? 0.0 : std::sqrt(std::fabs(Diagonal[rec]));
  }
  if (!AllIndependent)
    for (int rec = 1; rec <= NPar; ++rec) {
      PARREC& p = Params[rec];
      if (p.N >= 1 && p.N < rec) p.Error = std::fabs(p.A * Params[p.N].Error);
    }
}

void TParameter::ApplyStep() {
  for (int rec = 1; rec <= NPar; ++rec) acceptedValues_[rec] = Params[rec].Value;
  haveAccepted_ = true;
  int limit = 0;
  const double share = KeepStepInsideBounds ? StepShareInsideBounds(limit) : 1.0;
  for (int rec = 1; rec <= NPar; ++rec) {
    PARREC& p = Params[rec];
    p.Deriv = p.Value;
    const double step = StepInUse * Gradient[rec];
    p.Value += share * step;
    if (p.Value < p.Lower) p.Value = p.Lower;
    if (p.Value > p.Upper) p.Value = p.Upper;
  }
  if (limit) {
    PARREC& p = Params[limit];
    p.Value = Gradient[limit] > 0 ? p.Upper : p.Lower;
  }
  if (haveSavedPass_) {
    // The drop of chi-square the quadratic model of the accepted pass promised for
    // this step (as taken: shortened, held and clamped).
    const int n = NFree;
    double lin = 0, quad = 0;
    for (int i = 1; i <= n; ++i) {
      const int ri = FreeRecordAt(i);
      if (ri == 0) continue;
      const PARREC& pi = Params[ri];
      const double di = pi.Value - pi.Deriv;
      lin += di * savedGradient_[i];
      const double* col = savedMatrix_.data() + static_cast<std::ptrdiff_t>(i - 1) * n;
      double row = 0;
      for (int j = 1; j <= n; ++j) {
        const int rj = FreeRecordAt(j);
        if (rj == 0) continue;
        const PARREC& pj = Params[rj];
        row += col[j] * (pj.Value - pj.Deriv);
      }
      quad += di * row;
    }
    predictedDrop_ = 2 * lin - quad;
  }
  if (!AllIndependent)
    for (int rec = 1; rec <= NPar; ++rec) {
      PARREC& p = Params[rec];
      if (p.N >= 1 && p.N < rec) p.Value = p.A * Params[p.N].Value + p.B;
    }
  double r = 0;
  LargestMove = 0;
  for (int rec = 1; rec <= NPar; ++rec) {
    const PARREC& p = Params[rec];
    if (p.N == rec && Diagonal[rec] != 0) {
      const double dv = p.Value - p.Deriv;
      r += dv * dv * Diagonal[rec];
      // The damped inverse understates the variance by about the damping factor.
      if (p.Lower != p.Upper && Diagonal[rec] > 0)
        LargestMove = std::max(LargestMove, std::fabs(dv) / std::sqrt(Diagonal[rec] * (1 + std::fabs(Control.Damp))));
    }
  }
  const double R = std::sqrt(std::fabs(r) / std::max(1, NFree - Decoupled));
  EpsAchieved = std::sqrt(R) * std::sqrt(GradientNorm);
  if (Control.PrintDiag) {
    OutputLine("Diag= " + Sci(GradientNorm) + Sci(R) + Sci(EpsAchieved) + Sci(Chi2PerDf), 0);
    WriteLines(NPar, 5, [this](int rec) { return Sci(Diagonal[rec]); });
  }
}

double TParameter::StepShareInsideBounds(int& limit) const {
  // Clamping each record alone would turn the step: the others would move as if the
  // clamped one had gone on, and a fit from a poor start could be thrown against
  // bounds that its minimum is far from.
  double share = 1;
  limit = 0;
  for (int rec = 1; rec <= NPar; ++rec) {
    const PARREC& p = Params[rec];
    if (p.N != rec || p.Lower == p.Upper) continue;
    const double step = StepInUse * Gradient[rec];
    const double room = step > 0 ? p.Upper - p.Value : p.Value - p.Lower;
    if (step == 0 || !(room > 0)) continue;
    const double q = room / std::fabs(step);
    if (q < share && q >= 1e-3) {
      share = q;
      limit = rec;
    }
  }
  return share;
}

void TParameter::RestoreAcceptedValues() {
  if (!haveAccepted_) return;
  for (int rec = 1; rec <= NPar; ++rec) Params[rec].Value = acceptedValues_[rec];
}

void TParameter::NumericDerivatives(double F, int N) {
  // Calls that only perturb a parameter are not points of the final pass.
  const int phase = Phase == 3 ? 1 : Phase;
  for (int rec = 1; rec <= NPar; ++rec) {
    PARREC& p = Params[rec];
    if (p.Lower == p.Upper) {
      NumericDeriv[rec] = 0;
      continue;
    }
    const double v = p.Value;
    double dv = v / 1024;
    // A parameter at 0 still needs a step, or it could never move.
    if (dv == 0) dv = 1.0 / 1024;
    p.Value = v + dv;
    double y = 0, w = 0, f = 0;
    CallModel(y, w, f, N, phase);
    NumericDeriv[rec] = (f - F) / dv;
    p.Value = v;
  }
}

void TParameter::WriteProgressLine() {
  OutputLine("Iter.= " + std::to_string(Iterations) + "  chi2= " + Fixed(Chi2PerDf, 12, 4) +
                 "   Eps= " + Sci(EpsAchieved) + " Step= " + Fixed(Control.Step, 8, 4) +
                 " Damp= " + Sci(Control.Damp),
             0);
  WriteLines(NPar, 5, [this](int rec) { return Sci(Params[rec].Value); });
}

// ---------------------------------------------------------------------------
// The fit

int TParameter::SumPoints(bool finalPass, int& lastN) {
  ClearSums();
  // A pass with nothing accepted before it (the first, or the one after a pass over
  // other points proved nothing) takes every point: it is what later passes are
  // judged against, and a first step from a share of the points may lose a peak.
  const int skip = finalPass || !haveSavedPass_ ? 1 : Control.Skip;
  const double goodLimit = 1 + std::sqrt(18.0 / NPoints);
  const bool numeric = Control.NumericDerivs == 1;
  const bool check = Control.CheckDerivatives;
  const bool constW = Control.ConstantWeights && Iterations > 0 && !finalPass;
  passSkip_ = skip;
  passConstW_ = constW;
  const double constWeight = SumSigma > 0 ? std::pow(DegreesOfFreedom / SumSigma, 2) : 1.0;
  const int functional = Control.Functional;
  const double delta = Control.Delta, beta = Control.Beta;
  lastN = FirstPoint;
  int visited = 0;
  for (int N = FirstPoint; N <= NPoints; N += skip) {
    lastN = N;
    ++visited;
    double Y = 0, W = 0, F = 0;
    CallModel(Y, W, F, N, Phase);
    if (W == 0) {
      ++SkippedPoints;
      continue;
    }
    W = std::fabs(W);
    if (Iterations == 0) SumSigma += 1 / std::sqrt(W);
    if (constW) W = constWeight;
    if (numeric || check) {
      // The perturbed calls overwrite the supplied derivatives.
      if (check)
        for (int k = 1; k <= NPar; ++k) recDeriv_[k] = Params[k].Deriv;
      NumericDerivatives(F, N);
      if (check) {
        for (int k = 1; k <= NPar; ++k) {
          if (Params[k].Lower == Params[k].Upper) continue;
          const double diff = std::fabs(recDeriv_[k] - NumericDeriv[k]);
          if (diff > MaxDerivDiff) {
            MaxDerivDiff = diff;
            MaxDerivDiffIndex = k;
          }
        }
      }
      for (int k = 1; k <= NPar; ++k) Params[k].Deriv = numeric ? NumericDeriv[k] : recDeriv_[k];
    }
    if (Control.PrintDerivatives) {
      std::string line = Whole(N, 5);
      for (int k = 1; k <= NPar; ++k) line += Sci(Params[k].Deriv);
      OutputLine(line, 0);
    }
    const double h = Y - F;
    const double s1 = std::sqrt(W);
    const double a = std::fabs(h) * s1;
    double c;
    if (functional == 0) {
      W = std::sqrt(s1) / std::max(a * std::sqrt(a), 1e-6);
      c = h * h * W;
    } else if (functional == 1) {
      W = s1 / std::max(std::fabs(h), 1e-6);
      c = h * h * W;
    } else {
      c = a * a;
      if (a >= delta) {
        const double q = a / delta;
        const double g = (beta + 1) / (q * q + beta);
        W *= g;
        c *= g;
      }
    }
    sumChi_ += c;
    if (c < goodLimit) ++goodCount_;
    if (h > 0) sumChiPlus_ += c;
    AccumulatePoint(h, W);
    if (Control.ListPoints && finalPass)
      OutputLine(Whole(N, 5) + Fixed(Y, 10, 2) + Fixed(F, 10, 2) + Fixed(c, 10, 2) +
                     Fixed(1 / std::sqrt(W), 10, 2),
                 0);
  }
  return visited;
}

void TParameter::TakePassFigures(bool finite) {
  if (finite) {
    Chi2PerDf = sumChi_ / DegreesOfFreedom;
    ChiPlus = sumChiPlus_ / std::max(sumChi_, 1e-6);
    GoodPart = static_cast<double>(goodCount_) / std::max(1, NPoints);
  } else if (haveSavedPass_) {
    // The figures of a pass that ran away say nothing: keep those of the last good one.
    RestoreAcceptedPass();
  } else {
    Chi2PerDf = 0;
    ChiPlus = 0;
    GoodPart = 0;
  }
}

bool TParameter::TakeBackLastStep(bool finite) {
  // The final pass runs where the last step went, which no pass has judged yet. A
  // step that left chi-square worse than the best pass over the same points and
  // weights, or not finite, is taken back: the pass runs again at those best values.
  const bool worse = !finite || (haveFull_ && Control.Alpha * ChiRegul + Chi2PerDf >
                                                  fullFunctional_ * (1 + 1e-10));
  if (!worse || !haveAccepted_ || finalRetaken_) return false;
  finalRetaken_ = true;
  if (haveFull_) {
    for (int rec = 1; rec <= NPar; ++rec) Params[rec].Value = fullValues_[rec];
  } else {
    RestoreAcceptedValues();
  }
  haveAccepted_ = false;
  return true;
}

void TParameter::FinishFinalPass(bool finite) {
  // A pass not finite even after the taking back ends the fit as diverged.
  if (!finite) {
    ConvergedOk = 0;
    InvertedOk = 0;
    MarkDiverged();
    return;
  }
  // Kept for the step the fit would take next, which judges where it ended.
  SaveAcceptedPass();
  DampAndInvert(true);
  if (MatrixInverted == 0) {
    InvertedOk = 0;
    return;
  }
  SolveIncrements();
  std::copy(increment_.begin(), increment_.begin() + NFree + 1, nextStep_.begin());
  // A record on its bound that the step pushes outward stays there: the step of the
  // others is solved without it (or, if that cannot be solved, the whole step judges),
  // and the whole inverse is made again for the errors.
  // Its moves are judged in the errors that the records have while the held ones stay
  // on their bounds: with those free, a record could seem to stand within a tenth of
  // an error of a minimum that lies far across its bounds.
  const bool heldSolved = HoldRecordsAtBounds(true);
  if (heldSolved)
    std::copy(increment_.begin(), increment_.begin() + NFree + 1, nextStep_.begin());
  else
    std::fill(held_.begin(), held_.begin() + NFree + 1, 0);
  if (heldSolved && MatrixInverted != 0)
    for (int k = 1; k <= NFree; ++k) nextStepError_[k] = std::sqrt(std::fabs(MatrixElement(k, k)));
  if (reduced_ || MatrixInverted == 0) {
    RestoreAcceptedPass();
    DampAndInvert(true);
    if (MatrixInverted == 0) {
      InvertedOk = 0;
      return;
    }
  }
  if (FullMatrix && !CheckInverse()) ConvergedOk = 0;
  std::fill(increment_.begin(), increment_.end(), 0.0);
  StoreDiagonal();
  if (!heldSolved)
    for (int k = 1; k <= NFree; ++k) nextStepError_[k] = Params[FullMatrix ? k : matRecord_[k]].Error;
  for (int k = 1; k <= NPar; ++k)
    if (!std::isfinite(Params[k].Error)) {
      Params[k].Error = 0;
      InvertedOk = 0;
    }
  JudgeNextStep();
}

int TParameter::FreeRecordAt(int k) const {
  const int rec = FullMatrix ? k : matRecord_[k];
  const PARREC& p = Params[rec];
  return p.N == rec && p.Lower != p.Upper ? rec : 0;
}

void TParameter::SolveIncrements() {
  const int n = NFree;
  // The inverse is symmetric: column i holds row i, contiguous.
  for (int i = 1; i <= n; ++i) {
    const double* ci = Matrix.data() + static_cast<std::ptrdiff_t>(i - 1) * n;
    double s = 0;
    for (int j = 1; j <= n; ++j) s += ci[j] * Gradient[j];
    increment_[i] = s;
  }
}

void TParameter::JudgeNextStep() {
  NextMove = 0;
  NextMoveRecord = 0;
  for (int k = 1; k <= NFree; ++k) {
    const int rec = FreeRecordAt(k);
    if (held_[k] || rec == 0 || !(nextStepError_[k] > 0)) continue;
    const PARREC& p = Params[rec];
    const double target = std::clamp(p.Value + nextStep_[k], p.Lower, p.Upper);
    const double move = std::fabs(target - p.Value) / nextStepError_[k];
    if (std::isfinite(move) && move > NextMove) {
      NextMove = move;
      NextMoveRecord = rec;
    }
  }
  const bool standing = NextMove <= SettledMove;
  if (EndWhenSettled) {
    // However the fit ended (settled, by its limit, by the accuracy asked for, by a
    // step uphill or by STOP), this step says whether it stands at its minimum.
    Settled = standing;
    if (!standing) ConvergedOk = 0;
  } else if (BrokenOff && !standing) {
    ConvergedOk = 0;
  }
}

void TParameter::FindBoundaryRecords() {
  BoundaryRecords.clear();
  const int np = std::min(NPar, parCapacity_);
  for (int rec = 1; rec <= np; ++rec) {
    const PARREC& p = Params[rec];
    if (p.N == rec && p.Lower != p.Upper && (p.Value == p.Lower || p.Value == p.Upper)) BoundaryRecords.push_back(rec);
  }
  OnBoundary = BoundaryRecords.empty() ? 0 : 1;
}

bool TParameter::PassComparable() const {
  return passSkip_ <= 1 && savedSkip_ <= 1 && passConstW_ == savedConstW_;
}

// Accepts the pass, or rejects it and retreats to the last accepted one, or ends the fit.
TParameter::Verdict TParameter::JudgePass(bool finite) {
  const double value = Control.Alpha * ChiRegul + Chi2PerDf;
  bool reject = !finite || !std::isfinite(value);
  if (!reject && haveSavedPass_ && value > PreviousFunctional * (1 + 1e-10)) {
    if (!PassComparable()) {
      // Over other points (Skip) or weights a higher chi-square may come from the
      // points alone. No pass worse than the last accepted one is accepted: the fit
      // goes back to the accepted values, sums them over every point and judges its
      // steps from there on every point.
      RestoreAcceptedValues();
      haveSavedPass_ = false;
      Control.Skip = 1;
      FirstPoint = 1;
      return Verdict::Reanchor;
    }
    reject = true;
  }
  // A step of less than a tenth of the errors that does not lower chi-square: the
  // fit stands at its minimum (within what the model's own roughness lets one see).
  if (reject && finite && haveSavedPass_) {
    settledAtReject_ = true;
    rejectedMove_ = LargestMove;
  }
  // Until its first step goes downhill a fit retries it as free convergence does: a
  // Make that stopped where it started (as every further one would) would be of no use.
  if (reject && Control.ConvergenceMode == 1 && !(firstStep_ && finite)) {
    // Break if inconvergence: go back to where things were better and end. The fit
    // says so unless the rejected step was too small to matter (the final pass judges);
    // a further fit from here starts with the damping a retry would have taken.
    ContinueFit = 0;
    RestoreAcceptedValues();
    if (haveSavedPass_) RestoreAcceptedPass();
    if (!finite) {
      MarkDiverged();
    } else {
      BrokenOff = true;
      breakDamp_ = std::min(1e4, std::max(1e-3, 10 * Control.Damp));
    }
    return Verdict::End;
  }
  if (reject) {
    if (!haveSavedPass_ || retries_ >= kMaxRetries) {
      RestoreAcceptedValues();
      if (haveSavedPass_) RestoreAcceptedPass();
      ContinueFit = 0;
      MarkDiverged();
      return Verdict::End;
    }
    ++retries_;
    RestoreAcceptedValues();
    RestoreAcceptedPass();
    if (Control.ConvergenceMode == 2) {
      // Guaranteed convergence keeps the shorter step for the rest of the fit.
      Control.Step /= 2;
      StepInUse = Control.Step;
      Control.Damp = std::min(100.0, 2 * Control.Damp);
    } else {
      // Marquardt: more damping turns the step towards the gradient and shortens it;
      // a pass that ran to infinities gets half the step as well.
      if (!finite) StepInUse /= 2;
      failedDamp_ = Control.Damp;
      Control.Damp = std::min(1e4, std::max(1e-3, 10 * Control.Damp));
    }
    Control.Skip = 1;
    FirstPoint = 1;
    return Verdict::Retry;
  }
  if (Control.ConvergenceMode != 2) {
    // Back towards the requested step once the fit is going down again.
    StepInUse = std::min(SavedControl.Step, 2 * StepInUse);
    // Marquardt: a step that did what the linear model promised lets the next one
    // trust the model more; one that did half of it keeps the damping, and one that
    // did less gets more (a fixed damping creeps along a curved valley, one lowered
    // after every step overshoots it and retries). The damping does not go back below
    // twice the one at which a step last failed, which is forgotten step by step.
    if (haveSavedPass_ && Control.Damp > 0) {
      double factor = 0.1;
      if (PassComparable() && predictedDrop_ > 0) {
        const double rho = (PreviousFunctional - value) * DegreesOfFreedom / predictedDrop_;
        factor = rho > 0.75 ? 0.1 : rho > 0.25 ? 1.0 : 2.0;
      }
      Control.Damp = std::min(1e4, std::max({DampFloor, factor * Control.Damp, 2 * failedDamp_}));
      failedDamp_ /= 4;
    }
  }
  retries_ = 0;
  if (haveSavedPass_) firstStep_ = false;
  FunctionalValue = value;
  PreviousFunctional = value;
  SaveAcceptedPass();
  if (passSkip_ <= 1 && !passConstW_ && !Control.ConstantWeights) {
    for (int rec = 1; rec <= NPar; ++rec) fullValues_[rec] = Params[rec].Value;
    fullFunctional_ = value;
    haveFull_ = true;
  }
  return Verdict::Accept;
}

bool TParameter::RunIteration(bool finalPass) {
  stepTaken_ = false;
  settledAtReject_ = false;
  int lastN = FirstPoint;
  const int visited = SumPoints(finalPass, lastN);
  if (SkippedPoints == visited) {
    ShowMsg(kAllZeroText);
    Abandoned = true;
    return false;
  }

  PrepareMatrix();
  const bool finite = SumsAreFinite();
  TakePassFigures(finite);
  if (iterationProc_) iterationProc_(lastN);

  if (finalPass) {
    if (TakeBackLastStep(finite)) return RunIteration(true);
    FinishFinalPass(finite);
    return true;
  }

  const Verdict verdict = JudgePass(finite);
  if (verdict == Verdict::End || verdict == Verdict::Reanchor) return true;

  DampAndInvert(false);
  if (MatrixInverted == 0) {
    ConvergedOk = 0;
    InvertedOk = 0;
    return true;
  }
  ComputeCorrections();
  if (!HoldRecordsAtBounds(false)) {
    ConvergedOk = 0;
    InvertedOk = 0;
    return true;
  }
  StoreDiagonal();
  ApplyStep();
  stepTaken_ = verdict == Verdict::Accept;
  if (stepTaken_) {
    ++FirstPoint;
    if (FirstPoint > Control.Skip) FirstPoint = 1;
  }
  return true;
}

// A record on a bound that the step pushes outward would be clamped back, and the
// other records would move as if it had gone on: the step is solved again with such
// records held where they are. False when the reduced matrix cannot be inverted.
bool TParameter::HoldRecordsAtBounds(bool finalPass) {
  const int n = NFree;
  std::fill(held_.begin(), held_.begin() + n + 1, 0);
  reduced_ = false;
  if (!haveSavedPass_) return true;
  const auto record = [this](int k) -> const PARREC* {
    const int rec = FreeRecordAt(k);
    return rec ? &Params[rec] : nullptr;
  };
  const auto solve = [this, finalPass]() {
    RestoreAcceptedPassWithoutHeld();
    reduced_ = true;
    DampAndInvert(finalPass);
    if (MatrixInverted == 0) return false;
    SolveIncrements();
    return true;
  };
  // Holding one record may send another against its bound, and a record held while
  // others moved may want back inside once they have: the holds are settled as the
  // bounded quadratic minimum's (every record on its bound either held there with its
  // slope outward, or stepping inward). Records are let go one at a time, the one
  // whose slope points inward most first, so that the holds cannot chase each other;
  // should they still, the last rounds only hold, and the step never leaves a bound.
  const int releasingRounds = 2 * n + 2;
  for (int round = 0;; ++round) {
    bool added = false;
    for (int k = 1; k <= n; ++k) {
      const PARREC* p = record(k);
      if (!p || held_[k]) continue;
      const double step = increment_[k];
      if ((step > 0 && p->Value >= p->Upper) || (step < 0 && p->Value <= p->Lower)) {
        held_[k] = 1;
        added = true;
      }
    }
    if (added) {
      if (!solve()) return false;
      continue;
    }
    if (round >= releasingRounds) return true;
    // The slope of chi-square at a held record, the others having taken their step:
    // inward means that it would leave its bound.
    int release = 0;
    double most = 0;
    for (int k = 1; k <= n; ++k) {
      const PARREC* p = record(k);
      if (!p || !held_[k]) continue;
      const double* mk = savedMatrix_.data() + static_cast<std::ptrdiff_t>(k - 1) * n;
      double slope = savedGradient_[k];
      for (int j = 1; j <= n; ++j)
        if (!held_[j]) slope -= mk[j] * increment_[j];
      const bool inward = (p->Value >= p->Upper && slope < 0) || (p->Value <= p->Lower && slope > 0);
      const double size = std::fabs(slope) / std::sqrt(std::max(std::fabs(mk[k]), 1e-300));
      if (inward && size > most) {
        most = size;
        release = k;
      }
    }
    if (release == 0) return true;
    held_[release] = 0;
    if (!solve()) return false;
  }
}

// The largest distance, in errors, between where the last step went and where the
// undamped step from the same point goes (the quadratic model's minimum).
double TParameter::DistanceLeft() {
  if (!haveSavedPass_ || !haveAccepted_) return 1e300;
  const int n = NFree;
  RestoreAcceptedPassWithoutHeld();
  DampAndInvert(true);  // the final pass's damping
  if (MatrixInverted == 0) return 1e300;
  double worst = 0;
  for (int i = 1; i <= n; ++i) {
    const int rec = FreeRecordAt(i);
    if (held_[i] || rec == 0) continue;
    const PARREC& p = Params[rec];
    const double* ci = Matrix.data() + static_cast<std::ptrdiff_t>(i - 1) * n;
    double step = 0;
    for (int j = 1; j <= n; ++j) step += ci[j] * Gradient[j];
    const double variance = ci[i];
    if (!(variance > 0)) continue;
    const double target = std::clamp(acceptedValues_[rec] + step, p.Lower, p.Upper);
    worst = std::max(worst, std::fabs(target - p.Value) / std::sqrt(variance));
  }
  return worst;
}

bool TParameter::SumsAreFinite() const {
  if (!std::isfinite(sumChi_) || !std::isfinite(sumChiPlus_)) return false;
  const int n = NFree;
  for (int k = 1; k <= n; ++k)
    if (!std::isfinite(Gradient[k])) return false;
  // Any NaN or infinity makes the sum NaN; products of huge finite terms may
  // overflow the sum without being a fault, so each element is looked at.
  const double* a = Matrix.data() + 1;
  const std::ptrdiff_t nn = static_cast<std::ptrdiff_t>(n) * n;
  for (std::ptrdiff_t i = 0; i < nn; ++i)
    if (!std::isfinite(a[i])) return false;
  return true;
}

void TParameter::SaveAcceptedPass() {
  const int n = NFree;
  std::copy(Matrix.begin(), Matrix.begin() + static_cast<std::ptrdiff_t>(n) * n + 1, savedMatrix_.begin());
  std::copy(Gradient.begin(), Gradient.begin() + n + 1, savedGradient_.begin());
  std::copy(Diagonal.begin(), Diagonal.begin() + n + 1, savedDiagonal_.begin());
  savedFigures_ = {Chi2PerDf, ChiPlus, GoodPart, ChiDev, GradientNorm, FunctionalValue,
                   DegreesOfFreedom, Decoupled, SkippedPoints};
  savedSkip_ = passSkip_ > 0 ? passSkip_ : Control.Skip;
  savedConstW_ = passConstW_;
  haveSavedPass_ = true;
}

void TParameter::RestoreAcceptedPass() {
  const int n = NFree;
  std::copy(savedMatrix_.begin(), savedMatrix_.begin() + static_cast<std::ptrdiff_t>(n) * n + 1, Matrix.begin());
  std::copy(savedGradient_.begin(), savedGradient_.begin() + n + 1, Gradient.begin());
  std::copy(savedDiagonal_.begin(), savedDiagonal_.begin() + n + 1, Diagonal.begin());
  const PassFigures& f = savedFigures_;
  Chi2PerDf = f.Chi2PerDf;
  ChiPlus = f.ChiPlus;
  GoodPart = f.GoodPart;
  ChiDev = f.ChiDev;
  GradientNorm = f.GradientNorm;
  FunctionalValue = f.Functional;
  DegreesOfFreedom = f.DegreesOfFreedom;
  Decoupled = f.Decoupled;
  SkippedPoints = f.SkippedPoints;
}

// The saved normal equations with every held record taken out (its row and column
// cleared, a unit diagonal, no gradient), so the step is solved for the others only.
void TParameter::RestoreAcceptedPassWithoutHeld() {
  RestoreAcceptedPass();
  const int n = NFree;
  double* a = Matrix.data();
  for (int k = 1; k <= n; ++k) {
    if (!held_[k]) continue;
    for (int j = 1; j <= n; ++j) {
      a[k + static_cast<std::ptrdiff_t>(j - 1) * n] = 0;
      a[j + static_cast<std::ptrdiff_t>(k - 1) * n] = 0;
    }
    a[k + static_cast<std::ptrdiff_t>(k - 1) * n] = 1;
    Gradient[k] = 0;
  }
}

void TParameter::MarkDiverged() {
  Diverged = true;
  ConvergedOk = 0;
  DivergenceText = DiagDiverged;
}

bool TParameter::Fit(TModelProc modelProc, TIterationProc iterationProc) {
  // No command may start while the fit runs, whatever its callback lets through.
  BusyScope busy;
  modelProc_ = modelProc;
  iterationProc_ = iterationProc;
  PrepareFit();
  if (!CheckInput()) {
    Control = SavedControl;
    return false;
  }
  // More skipping than points would leave passes with no points at all.
  Control.Skip = std::min(Control.Skip, NPoints);
  Stop = false;
  // Sound until an iteration or the final checks say otherwise (a fit of no
  // iterations is judged by its final pass alone).
  ConvergedOk = 1;
  StepInUse = Control.Step;
  FirstPoint = 1;
  Phase = 1;
  for (int k = 1; k <= NPar; ++k) startValues_[k] = Params[k].Value;
  // A fit from where Break if inconvergence stopped the last one does not take the
  // same step uphill again.
  firstStep_ = EndWhenSettled;
  if (EndWhenSettled && Control.ConvergenceMode == 1 && breakNPar_ == NPar &&
      std::equal(breakValues_.begin() + 1, breakValues_.begin() + NPar + 1, startValues_.begin() + 1))
    Control.Damp = std::max(Control.Damp, breakDamp_);
  bool ok = true;
  if (Control.MaxIter > 0) {
    for (;;) {
      ConvergedOk = 1;
      if (!RunIteration(false)) {
        ok = false;
        break;
      }
      if (Control.ShowIterations)
        ShowMsg(std::to_string(Iterations) + " " + Fixed(FunctionalValue, 12, 4) + "-" +
                std::to_string(DegreesOfFreedom));
      ++Iterations;
      // A full step from an accepted point that moved nothing by a tenth of its error:
      // the minimum. A strongly damped step is short without being near it.
      // A required accuracy finer than that is the caller's to ask for (0 asks nothing).
      const double settle = Control.EpsReq > 0 ? std::min(SettledMove, Control.EpsReq) : SettledMove;
      // A damped step is short in the flat directions of a valley without being near
      // its bottom: a small step is checked against the undamped one.
      Settled = EndWhenSettled && ((stepTaken_ && LargestMove < settle && DistanceLeft() < settle / 2) ||
                                   (settledAtReject_ && rejectedMove_ < settle));
      // The accuracy figure shrinks with the damping too: a fit that would end by it
      // while the undamped step still goes far would stop short of its minimum.
      const bool accurate = EpsAchieved <= Control.EpsReq && FunctionalValue <= Control.ChiLimit &&
                            (!EndWhenSettled || Settled || DistanceLeft() < SettledMove);
      if (ContinueFit != 1 || InvertedOk == 0 || Iterations >= Control.MaxIter || Settled || accurate || Stop) break;
    }
  }
  if (ok) {
    Phase = 3;
    if (Control.PrintPeriod != 0) WriteProgressLine();
    Control.Skip = 1;
    FirstPoint = 1;
    for (int k = 1; k <= NPar; ++k) Params[k].Error = 0;
    if (InvertedOk) ok = RunIteration(true);
  }
  if (ok) {
    NothingRefined = true;
    for (int k = 1; k <= NPar && NothingRefined; ++k) {
      const PARREC& p = Params[k];
      if (p.N == k && p.Lower != p.Upper && p.Value != startValues_[k]) NothingRefined = false;
    }
    if (Diverged) {
      ConvergedOk = 0;
      OutputLine(DivergenceText, 0);
    }
    FindBoundaryRecords();
  }
  breakNPar_ = 0;
  if (ok && BrokenOff) {
    breakNPar_ = NPar;
    for (int k = 1; k <= NPar; ++k) breakValues_[k] = Params[k].Value;
  }
  if (ok && Control.CheckDerivatives)
    OutputLine(DiagMaxDerivDiff + Sci(MaxDerivDiff) + "  (" + std::to_string(MaxDerivDiffIndex) + ")", 0);
  Control = SavedControl;
  if (!ok) DialogResult = 0;
  return ok;
}

void TParameter::Soften() {
  Control.Damp = std::min(0.1, 10 * Control.Damp);
  Control.Step /= 2;
  Control.Skip = 1;
  if (Control.MaxIter != 0) {
    ++Control.MaxIter;
    if (Control.MaxIter >= 2 && Control.MaxIter <= 4) Control.MaxIter = 5;
  }
}

void TParameter::Diagnose() {
  Diag[1] = ConvergedOk != 1;
  Diag[2] = InvertedOk != 1;
  Diag[3] = Chi2PerDf > 3.0;
  // A fit whose steps settled has the accuracy its errors allow, whatever the
  // gradient of the pass before its last step said.
  Diag[4] = EpsAchieved > Control.EpsReq && !Settled;
  Diag[5] = (ChiPlus < 0.25 || ChiPlus > 0.75) && Chi2PerDf > 0.1;
}

// ---------------------------------------------------------------------------
// The program-wide engine

void CreateFitObj() {
  FitObj = std::make_unique<TParameter>(MaxPar, MaxFreePar, MaxChannels);
  FitObj->NPoints = 0;
  FitObj->SetDefaults();
  FitObj->Control.EpsReq = 0.1;
  FitObj->Control.Step = 0.99;
  FitObj->Control.Damp = 0.01;
  FitObj->EndWhenSettled = true;
  FitObj->KeepStepInsideBounds = true;
  FitObj->NPar = MaxPar;
  FitObj->InitParArray();
  FitObj->NPar = 0;
  FitControls = FitObj->Control;
  StartFitControls = FitControls;
}

void FreeFitObj() { FitObj.reset(); }

void ResetLeastSquaresState() {
  FitObj.reset();
  FitControls = FITREC{};
}
