// Which trial of the search is the best: the lines a cell explains within
// their errors less those it meets by chance, the mean deviation between
// cells that score alike, and the choice between the best by the score and
// the best by the mean at the end of a search.
#include <algorithm>
#include <cmath>

#include "core/cell_geometry.h"
#include "indexing/cell_search.h"
#include "indexing/search_reflections.h"

using namespace cell_search_detail;

bool TAULSM::WithinVolumes() const {
  if (!UseVolumeRestriction) return true;
  for (int p = 1; p <= CellPhases(); ++p) {
    const int base = 6 * (p - 1);
    const PARREC* r = &Params[base];
    const double v = CellVolumeFromCosines(r[4].Value, r[5].Value, r[6].Value, r[1].Value, r[2].Value, r[3].Value);
    if (v > CellVolumes[p]) return false;
  }
  return true;
}

namespace {
// Calculated d of the cells within the observed range, for counting distinct ones.
std::array<double, MaxPhases * MaxHklEntries> rangeScratch;
// Scores less than one line apart are not told apart: the mean decides.
constexpr double kScoreMargin = 1.0;
}  // namespace

// A cell explains the lines by chance the better the more reflections it has
// in the observed range: a cell several times too large meets every line
// within its error and undercuts the true cell's mean. The lines within three
// errors count less the coincidences expected by chance: line i is met by
// chance with probability 2 w_i rho(d_i) (w_i three errors), rho the density
// of distinct calculated d, which for a lattice grows as 1/d^4 and is scaled
// to their number in the observed range (de Wolff's idea, in d).
double TAULSM::ChanceDiscountedScore(int& reflections) const {
  reflections = 0;
  double dLow = 0, dHigh = 0;
  if (!LineRange(dLow, dHigh)) return 0;
  // A reflection fitted just outside the first or last line still meets it.
  const double lo = dLow * 0.99, hi = dHigh * 1.01;
  int n = 0;
  const bool copy = searchHkls.active;
  for (int p = 1; p <= CellPhases(); ++p) {
    const int count = copy ? searchHkls.count[static_cast<size_t>(p)] : HklsOf(p);
    for (int j = 1; j <= count; ++j) {
      const double d = copy ? searchHkls.d[static_cast<size_t>(p)][static_cast<size_t>(j)] : Hkls[j][p].D;
      if (d >= lo && d <= hi && n < static_cast<int>(rangeScratch.size())) rangeScratch[static_cast<size_t>(n++)] = d;
    }
  }
  std::sort(rangeScratch.begin(), rangeScratch.begin() + n);
  int distinct = 0;
  for (int j = 0; j < n; ++j)
    if (j == 0 || rangeScratch[static_cast<size_t>(j)] - rangeScratch[static_cast<size_t>(j - 1)] > 1e-7 * rangeScratch[static_cast<size_t>(j)]) ++distinct;
  const double shell = 1 / (lo * lo * lo) - 1 / (hi * hi * hi);
  double expected = 0;
  int within = 0;
  for (int i = 1; i <= LinesInUse(); ++i) {
    const DSPREC& line = DSpacings[i];
    if (line.D < 0) continue;
    const double w = 3 * (line.Error > 0 ? line.Error : ExpError);
    if (std::fabs(line.D - line.DCalc) <= w) ++within;
    const double d2 = line.D * line.D;
    if (shell > 0) expected += std::min(1.0, 2 * w * 3 * distinct / (d2 * d2 * shell));
  }
  reflections = distinct;
  return within - expected;
}

// The trial that explains more lines than chance would wins, the mean
// deciding between scores of one lattice. (By the mean alone a cell some
// times too large wins on coincidences.) Against bad reflections the lines
// within their errors also come first; the mean counts each line at most at
// three medians there.
bool TAULSM::BetterThanBest(double score, double scaled) const {
  if (!haveBestScore_) return MeanDeviation < BestMeanDeviation;
  if (std::fabs(score - bestScore_) >= kScoreMargin) return score > bestScore_;
  return scaled < bestScaled_;
}

bool TAULSM::BetterByMean() const {
  if (!meanBest_.have) return true;
  if (BadReflectionMeasures && meanBest_.within >= 0 && linesWithin_ != meanBest_.within) return linesWithin_ > meanBest_.within;
  return MeanDeviation < meanBest_.mean;
}

TAULSM::TrialFigures TAULSM::BestFigures() const {
  TrialFigures f;
  const int n = std::clamp(NPar, 0, ParCapacity());
  for (int k = 1; k <= n; ++k) f.values[static_cast<size_t>(k)] = BestValues[k];
  f.functional = BestFunctional;
  f.mean = BestMeanDeviation;
  f.largest = BestMaxDeviation;
  f.score = bestScore_;
  f.scaled = bestScaled_;
  f.within = bestWithin_;
  f.have = haveBestScore_;
  return f;
}

void TAULSM::SetBest(const TrialFigures& f) {
  const int n = std::clamp(NPar, 0, ParCapacity());
  for (int k = 1; k <= n; ++k) BestValues[k] = f.values[static_cast<size_t>(k)];
  BestFunctional = f.functional;
  BestMeanDeviation = f.mean;
  BestMaxDeviation = f.largest;
  bestScore_ = f.score;
  bestScaled_ = f.scaled;
  bestWithin_ = f.within;
  haveBestScore_ = f.have;
}

// A trial's best may have stopped short of its minimum (a try ends when the
// mean rises by a trifle), and so explain fewer lines within their errors than
// the cell can: before two bests are weighed, each is fitted on as the final
// trial would be, and the fit kept when its mean is no worse.
void TAULSM::PolishBest() {
  const int n = std::clamp(NPar, 0, ParCapacity());
  for (int k = 1; k <= n; ++k) Params[k].Value = BestValues[k];
  RefreshLinks();
  const TrialFigures saved = meanBest_;
  meanBest_.have = false;  // no giving up against the best itself
  PrepareTry();
  StepInUse = 0.5 * Control.Step;
  Phase = 1;
  FirstPoint = 1;
  Stop = false;
  ReferenceDeviation = 0;
  const PassEnd end = RunPasses(3 * Control.MaxIter);
  meanBest_ = saved;
  if (end == PassEnd::Limits && WithinVolumes() && MeanDeviation <= BestMeanDeviation) {
    int reflections = 0;
    const double score = ChanceDiscountedScore(reflections);
    TakeBest(score, ScaledMean(reflections));
  }
  for (int k = 1; k <= n; ++k) Params[k].Value = BestValues[k];
}

// The best by the mean, reduced to its sub-cells, against the best by the
// chance-discounted score, reduced likewise; the score decides as in a trial.
void TAULSM::ChooseBetweenBests() {
  PreferSubCells();
  if (!meanBest_.have) return;
  const int n = std::clamp(NPar, 0, ParCapacity());
  bool same = true;
  for (int k = 1; k <= n && same; ++k) same = meanBest_.values[static_cast<size_t>(k)] == BestValues[k];
  if (same) return;
  PolishBest();
  const TrialFigures byScore = BestFigures();
  SetBest(meanBest_);
  PreferSubCells();
  PolishBest();
  const bool keep = std::fabs(bestScore_ - byScore.score) >= kScoreMargin ? bestScore_ > byScore.score
                                                                           : bestScaled_ < byScore.scaled;
  if (!keep) SetBest(byScore);
  for (int k = 1; k <= n; ++k) Params[k].Value = BestValues[k];
}

void TAULSM::TakeBest(double score, double scaled) {
  bestScaled_ = scaled;
  bestWithin_ = BadReflectionMeasures ? linesWithin_ : -1;
  // The score to beat never falls: trials that each undercut the last by
  // less than a line must not lead step by step to a much worse one.
  bestScore_ = haveBestScore_ ? std::max(bestScore_, score) : score;
  haveBestScore_ = true;
  BestFunctional = FunctionalValue;
  BestMeanDeviation = MeanDeviation;
  BestMaxDeviation = MaxDeviation;
  for (int k = 1; k <= NPar; ++k) BestValues[k] = Params[k].Value;
}
