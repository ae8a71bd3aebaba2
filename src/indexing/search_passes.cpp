// The passes of one try of the search: the objective of a line, the cell
// terms after a pass, the pass over the lines into the normal equations, the
// passes of a try until it converges or is given up, and the final pass that
// gives the errors.
#include <algorithm>
#include <cmath>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/spectrum.h"
#include "indexing/cell_search.h"
#include "indexing/search_reflections.h"

using namespace cell_search_detail;

namespace {

const char* const kAllZeroText = "All errors=0.Fit stopped";
constexpr double kTofFactor = 505.556;
// A try is given up when it cannot come within kGiveUpAbove times the best's
// mean deviation in the passes it has left.
constexpr double kGiveUpAbove = 2.0;
// Lines beyond this many errors off their reflection (or three median
// deviations of the pass, when more) lose weight. Closer limits lock a try
// into the assignment it started with: the lines it misassigns then cannot
// pull it over to the right one.
constexpr double kWeightLimit = 10.0;
// A rise of the criterion by at most this part still counts as a step closer
// when the lines' mean deviation fell.
constexpr double kRiseKept = 1.05;
// The median deviation, in the lines' errors, of a try whose cell explains
// most lines: from there on lines beyond the limit lose weight. (Earlier it
// narrows the basin a try converges from.)
constexpr double kCellFound = 5.0;

}  // namespace

double TAULSM::PositionOf(double d, double& f, bool derivatives) {
  const int nk = 6 * CellPhases();
  const bool kinematic = FitKinematic == 1 && nk + 3 <= NPar;
  const TSpectrum* sp = CurSpectrum >= 0 && CurSpectrum < static_cast<int>(Spectra.size())
                            ? Spectra[CurSpectrum].get()
                            : nullptr;
  const double spWavelength = sp ? sp->Wavelength : 1.54;
  const double spFlightPath = sp ? sp->FlightPath : 25.0;
  const double spDelay = sp ? sp->Delay : 0.0;
  const double spBragg = sp ? sp->BraggAngle : 75.0;
  const double lambda = kinematic ? Params[nk + 1].Value : spWavelength;
  const double flightPath = kinematic ? Params[nk + 1].Value : spFlightPath;
  const double shift = kinematic ? Params[nk + 3].Value : spDelay;
  double width = PosUnits == 3 && sp ? sp->ChannelWidth : 1.0;
  if (width == 0) width = 1.0;
  f = 1.0;
  double xCalc = d;
  if (PosUnits == 1 || PosUnits == 2) {
    const double u = PosUnits;  // 1 theta, 2 two-theta
    const double s = std::clamp(lambda / (2 * d), -1.0, 1.0);
    const double root = std::sqrt(std::max(1 - s * s, 1e-4));
    // The zero shift is in 2theta degrees, as the spectrum's (2theta Bragg =
    // 2theta observed + shift): a theta position takes half of it.
    xCalc = u * std::asin(s) * DegPerRad - u / 2 * shift;
    f = -u * DegPerRad * s / (d * root);
    if (kinematic && derivatives) {
      Params[nk + 1].Deriv = u * DegPerRad / (2 * d * root);
      Params[nk + 2].Deriv = 0;
      Params[nk + 3].Deriv = -u / 2;
    }
  } else if (PosUnits == 3) {
    // The channel is linear in d: the factor is the channel per angstrom.
    const double k = kTofFactor * flightPath * std::sin(spBragg / DegPerRad) / width;
    xCalc = k * d - shift;
    f = k;
    if (kinematic && derivatives) {
      Params[nk + 1].Deriv = kTofFactor * std::sin(spBragg / DegPerRad) * d / width;
      Params[nk + 2].Deriv = 0;
      Params[nk + 3].Deriv = -1;
    }
  }
  return xCalc;
}

void TAULSM::Model(double& Y, double& W, double& F, int N, int phase) {
  for (int k = 1; k <= NPar; ++k) Params[k].Deriv = 0;
  Y = 0;
  W = 0;
  F = 0;
  if (N < 1 || N > LinesInUse()) return;
  if (N == 1 && IndexingMode != 1) {
    if (searchHkls.active)
      RecalcAndAssignInSearch();
    else
      RecalcAndAssignPeaks();
    ReferenceDeviation = MedianResidual(phase);
  }
  DSPREC& line = DSpacings[N];
  const int p = line.Phase;
  const int index = IndexingMode == 1 ? N : line.HklIndex;
  Y = PosUnits == 0 ? line.D : line.X;
  // A line kept out of the assignment, or one without a reflection of a phase
  // that has cell records, has nothing to be fitted against.
  const int cellPhases = CellPhases();
  if (line.D < 0 || p < 1 || p > cellPhases || index < 1 || index > HklsOf(p)) {
    F = Y;
    return;
  }
  // Every line weighs by its own error, in the search as in the final pass: one
  // assumed error for all let the lines of large error pull the cell as hard as
  // the exact ones. A line without an error of its own has the assumed one
  // while searching. A line fitted by its position has its error (in
  // angstrom) turned into the position's unit.
  const double error = LineError(line, phase);
  if (error == 0) {
    F = Y;
    return;
  }

  int rh, rk, rl;
  // The search's own terms of the cell describe these records only when this
  // engine is the one whose records the cells are.
  const bool searchTerms = searchHkls.active && this == IndexFitObj.get();
  if (searchHkls.active) {
    const size_t ps = static_cast<size_t>(p), is = static_cast<size_t>(index);
    rh = searchHkls.h[ps][is];
    rk = searchHkls.k[ps][is];
    rl = searchHkls.l[ps][is];
    double& rd = searchHkls.d[ps][is];
    // The d of the pass's assignment stand while the cell has not moved since.
    const SearchMetric& sm = cellsHeld_ ? searchMetrics[ps] : SearchMetricNow(p);
    if (searchHkls.dGeneration[ps] != sm.generation) rd = DOf(sm.m, rh, rk, rl, rd);
    WorkHkl.H = rh;
    WorkHkl.K = rk;
    WorkHkl.L = rl;
    WorkHkl.D = rd;
  } else {
    HKLREC& r = Hkls[index][p];
    WorkHkl = r;
    CalcHklDSpacing(p);
    r.D = WorkHkl.D;
    rh = r.H;
    rk = r.K;
    rl = r.L;
  }
  const double d = WorkHkl.D;

  double xCalc = 0;
  if (d > 1e-6) {
    const int base = 6 * (p - 1);
    double der[6];
    if (searchTerms) {
      CellDerivatives(DerivativeTermsNow(p), rh, rk, rl, d, der);
    } else {
      double v[6];
      for (int i = 0; i < 6; ++i) v[i] = Params[base + 1 + i].Value;
      CellDerivatives(MakeDerivativeTerms(v), rh, rk, rl, d, der);
    }
    line.DCalc = d;
    double f = 1.0;
    xCalc = PositionOf(d, f, true);
    if (PosUnits != 0) line.XCalc = xCalc;
    for (int i = 0; i < 6; ++i) Params[base + 1 + i].Deriv = der[i] * f;
  }
  W = 1 / (error * error);
  F = PosUnits == 0 ? d : xCalc;
  if (ReferenceDeviation > 0 && (ReferenceDeviation <= kCellFound || BadReflectionMeasures)) {
    // A line far beyond its error, by the scale of the pass (the median of the
    // lines' deviations in their errors), keeps the weight of a line at that
    // limit: one impurity line pulls the cell no harder than a line 10 errors
    // off. Only once the try's cell explains most lines (against bad
    // reflections always): before that the lines are weighed as they stand.
    const double limit = std::max(kWeightLimit, 3 * ReferenceDeviation);
    const double r = std::fabs(Y - F) / error;
    if (r > limit) W *= (limit / r) * (limit / r);
  }

  if (DebugKeys[2]) {
    std::string text = FormatInt(N, 5);
    std::string s;
    for (double x : {Y, F, W, d}) {
      FormatRealTo(12, 5, s, x);
      text += s;
    }
    // FormatInt returns one shared buffer: one piece at a time.
    for (int x : {rh, rk, rl}) text += FormatInt(x, 4);
    text += FormatInt(p, 3);
    OutputLine(text, 0);
  }
}

void TAULSM::AfterIteration(int) {
  const double alpha = Control.Alpha;
  for (int p = 1; p <= CellPhases(); ++p) {
    const double w = alpha * VolumeMinimizers[p] * VolumeScale[p];
    double q = VolumeMinKind == 0 ? 0.0 : 1.0;
    const int base = 6 * (p - 1);
    const double abc = Params[base + 1].Value * Params[base + 2].Value * Params[base + 3].Value;
    for (int i = base + 1; i <= base + 3; ++i) {
      const double v = Params[i].Value;
      const int m = MatrixIndexOf(i);
      if (VolumeMinKind == 0) {
        if (m) SetMatrixElement(m, m, MatrixElement(m, m) + w * v);
        q += w * v * v;
      } else {
        q *= v;
        if (m && v != 0) SetMatrixElement(m, m, MatrixElement(m, m) + 0.5 * w * abc / v);
      }
    }
    // The volume term of either kind carries the phase's weight, so that a
    // minimiser of 0 leaves the functional alone.
    if (VolumeMinKind != 0) q *= w;
    ChiRegul += q;
  }
}

// Against bad reflections the scale of a pass is its median deviation, which
// a few bad lines cannot move: the pass down-weights the lines beyond three of
// it, and the mean counts each line at most at three medians, so that one
// impurity line cannot make the true cell look worse than a wrong one that
// happens to have a reflection near it. (A mean of down-weighted deviations
// would lower its own limit pass after pass.)
void TAULSM::RobustDeviation() {
  const int n = robustCount_;
  double* v = passDev_.data();
  std::nth_element(v, v + n / 2, v + n);
  const double limit = 3 * v[n / 2];
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += std::min(v[i], limit);
  MeanDeviation = sum / n;
}

double TAULSM::MedianResidual(int phase) {
  int n = 0;
  for (int i = 1; i <= LinesInUse(); ++i) {
    const DSPREC& line = DSpacings[i];
    const double error = LineErrorInD(line, phase);
    if (line.D < 0 || error == 0) continue;
    residuals_[static_cast<size_t>(n++)] = std::fabs(line.D - line.DCalc) / error;
  }
  if (n == 0) return 0;
  double* v = residuals_.data();
  std::nth_element(v, v + n / 2, v + n);
  return v[n / 2];
}

// One pass over the lines into the normal equations, then damping and
// inversion. False when every line had weight 0.
bool TAULSM::RunSearchPass(bool finalPass) {
  robustCount_ = 0;
  linesWithin_ = 0;
  ClearSums();
  ChiRegul = 0;
  MeanDeviation = 0;
  MaxDeviation = 0;
  const int skip = finalPass ? 1 : Control.Skip;
  const int start = finalPass ? 1 : FirstPoint;
  const double goodLimit = 1 + std::sqrt(18.0 / std::max(NPoints, 1));
  const double delta = Control.Delta, beta = Control.Beta;
  double chiSum = 0, chiPlus = 0;
  int good = 0, visited = 0, lastN = start;
  // The cells stand still while the points are summed: their terms are made
  // once here, not looked up again for every line.
  if (searchHkls.active && this == IndexFitObj.get()) {
    for (int p = 1, n = CellPhases(); p <= n; ++p) SearchMetricNow(p);
    cellsHeld_ = true;
  }
  for (int N = start; N <= NPoints; N += skip) {
    lastN = N;
    ++visited;
    double Y = 0, W = 0, F = 0;
    Model(Y, W, F, N, Phase);
    if (W == 0) {
      ++SkippedPoints;
      continue;
    }
    const double diff = Y - F;
    const double ad = std::fabs(diff);
    const double r = ad * std::sqrt(W);
    MeanDeviation += ad;
    if (BadReflectionMeasures && robustCount_ < MaxDSpacings) passDev_[robustCount_++] = ad;
    if (N <= LinesInUse()) {
      const DSPREC& line = DSpacings[N];
      if (std::fabs(line.D - line.DCalc) <= 3 * LineErrorInD(line, Phase)) ++linesWithin_;
    }
    MaxDeviation = std::max(MaxDeviation, ad);
    double chi = r * r;
    if (r >= delta) {
      const double q = r / delta;
      const double c = (beta + 1) / (q * q + beta);
      W *= c;
      chi *= c;
    }
    chiSum += chi;
    if (chi < goodLimit) ++good;
    if (diff > 0) chiPlus += chi;
    AccumulatePoint(diff, W);
  }
  cellsHeld_ = false;
  if (SkippedPoints == visited) {
    ShowMsg(kAllZeroText);
    Abandoned = true;
    return false;
  }
  passCount_ = visited - SkippedPoints;
  PrepareMatrix();
  Chi2PerDf = chiSum / DegreesOfFreedom;
  ChiPlus = chiPlus / std::max(chiSum, 1e-6);
  // The mean over the lines this pass used (with Skip > 1 a pass sees only some).
  MeanDeviation /= std::max(passCount_, 1);
  if (BadReflectionMeasures && robustCount_ > 0) RobustDeviation();
  GoodPart = static_cast<double>(good) / std::max(1, NPoints);
  AfterIteration(lastN);
  DampAndInvert(finalPass);
  return true;
}

TAULSM::PassEnd TAULSM::RunPasses(int iterationLimit) {
  haveAcceptedPass_ = false;
  for (;;) {
    ConvergedOk = 1;
    if (!RunSearchPass(false)) return PassEnd::Abandoned;
    if (MatrixInverted == 0) {
      ConvergedOk = 0;
      InvertedOk = 0;
      return PassEnd::Try;
    }
    if (FullMatrix && !CheckInverse()) {
      ConvergedOk = 0;
      return PassEnd::Try;
    }
    // PrintPeriod is the per-trial protocol switch here, not the engine's
    // per-iteration listing.
    const int printPeriod = Control.PrintPeriod;
    Control.PrintPeriod = 0;
    ComputeCorrections();
    Control.PrintPeriod = printPeriod;
    StoreDiagonal();
    FunctionalValue = Control.Alpha * ChiRegul + Chi2PerDf;
    const double criterion = Control.Functional == 0   ? MaxDeviation
                             : Control.Functional == 1 ? MeanDeviation
                                                       : FunctionalValue;
    // A pass whose criterion rises by a trifle goes on when its lines moved
    // closer (the mean deviation fell): once some lines weigh less than
    // others, the criterion of one pass is not quite that of the next.
    const bool closer = haveAcceptedPass_ && criterion <= kRiseKept * PreviousFunctional && MeanDeviation < acceptedMean_;
    if (Control.ConvergenceMode == 1 && criterion > PreviousFunctional && !closer) {
      ContinueFit = 0;
      if (!haveAcceptedPass_) return PassEnd::Try;
      // Measured lines never fit exactly: near its optimum the least-squares
      // step may raise the criterion by a trifle. The try has converged; its
      // result is the pass before, with that pass's figures.
      RestoreAcceptedValues();
      MeanDeviation = acceptedMean_;
      MaxDeviation = acceptedMax_;
      linesWithin_ = acceptedWithin_;
      FunctionalValue = acceptedFunctional_;
      return PassEnd::Limits;
    }
    if (Control.ConvergenceMode == 2 && criterion > PreviousFunctional) {
      Control.Step /= 2;
      Control.Damp = std::min(2 * Control.Damp, 100.0);
      Control.Skip = 1;
      return PassEnd::Try;
    }
    // A try that would still be well above the best's mean after the passes
    // left, even if each of them cut its mean by the square of what the last
    // pass did, ends in a minimum of its own and is given up. Most tries end
    // so (a try that has settled soonest), and their passes were most of a
    // search's time.
    // Measured against the smallest mean of the tries so far, whichever the best is.
    const bool haveMeanBest = bestMean_ < 1e19;
    const double giveUpAbove = haveAcceptedPass_ && haveMeanBest ? kGiveUpAbove * bestMean_ : 0;
    if (haveAcceptedPass_ && haveMeanBest && MeanDeviation > giveUpAbove && linesWithin_ <= bestMeanWithin_) {
      const double rate = std::min(1.0, MeanDeviation / acceptedMean_);
      double reach = MeanDeviation;
      for (int left = iterationLimit - Iterations - 1; left > 0 && reach > giveUpAbove; --left) reach *= rate * rate;
      if (reach > giveUpAbove) return PassEnd::Try;
    }
    PreviousFunctional = criterion;
    acceptedMean_ = MeanDeviation;
    acceptedMax_ = MaxDeviation;
    acceptedWithin_ = linesWithin_;
    acceptedFunctional_ = FunctionalValue;
    haveAcceptedPass_ = true;
    ApplyStep();
    ++FirstPoint;
    if (FirstPoint > Control.Skip) FirstPoint = 1;
    ++Iterations;
    if (ContinueFit != 1 || InvertedOk == 0) return PassEnd::Try;
    if (Stop) return PassEnd::Search;
    if (!(Iterations < iterationLimit &&
          (EpsAchieved > Control.EpsReq || FunctionalValue > Control.ChiLimit)))
      return PassEnd::Limits;
  }
}

// Mean and largest deviation of the current records, measured as a search pass
// measures them (with its own assignment). False when the pass could not run.
bool TAULSM::MeasureCells(double& mean, double& largest) {
  Phase = 1;
  const int skip = Control.Skip;
  Control.Skip = 1;
  FirstPoint = 1;
  ReferenceDeviation = 0;
  const bool passed = RunSearchPass(true);
  Control.Skip = skip;
  mean = MeanDeviation;
  largest = MaxDeviation;
  return passed;
}

// The engine's final pass over the best values: every line with its own error,
// no step, the variances of the inverse into the records' errors.
void TAULSM::ComputeErrors() {
  Phase = 3;
  const int skip = Control.Skip;
  Control.Skip = 1;
  FirstPoint = 1;
  InvertedOk = 1;
  for (int k = 1; k <= NPar; ++k) Params[k].Error = 0;
  // Against bad reflections the pass takes its scale from its own assignment
  // of the best values; the last trial's is of no use here.
  ReferenceDeviation = 0;
  const bool passed = RunSearchPass(true);
  Control.Skip = skip;
  if (!passed) return;
  if (MatrixInverted == 0) {
    InvertedOk = 0;
    return;
  }
  if (FullMatrix && !CheckInverse()) ConvergedOk = 0;
  StoreDiagonal();
  // StoreDiagonal leaves the increments of the last step in Gradient; none is taken.
  for (int k = 1; k <= NPar; ++k) Gradient[k] = 0;
}
