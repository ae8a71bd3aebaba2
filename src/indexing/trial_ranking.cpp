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
// The part of the lines taken to belong to no reflection of the cells
// (impurities, lines of other phases): the floor of a line's evidence.
constexpr double kStrayLines = 0.002;
constexpr double kSqrtTwoPi = 2.5066282746310002;

}  // namespace

// A line's error is in angstrom, whatever the unit its position is fitted in
// (the list, the report and the figures take it so; a found line's error is
// made in angstrom).
double TAULSM::LineErrorInD(const DSPREC& line, int phase) const {
  double error = line.Error;
  if (phase != 3 && !(error > 0)) error = ExpError;
  return std::fabs(error);
}

double TAULSM::LineError(const DSPREC& line, int phase) {
  double error = LineErrorInD(line, phase);
  if (PosUnits != 0 && line.D > 0) {
    double f = 1.0;
    PositionOf(line.D, f, false);
    error *= std::fabs(f);
  }
  return error;
}

// A cell explains lines by chance the better the more reflections it has in
// the observed range: a cell several times too large meets every line within
// its error (the impurity line too), and a sub-cell explains most lines of a
// cell twice its size. Each line counts as the chance of finding it where it
// stands: on a reflection of the cells, seen with a Gaussian error, against a
// line drawn at random from the cells' d distribution, whose density rho
// grows as 1/d^4 and holds the distinct calculated d of the observed range
// (so that a line on its reflection counts log(1 / (sqrt(2 pi) sigma rho)),
// de Wolff's balance of precision and density); or a line no reflection
// explains, kStrayLines of them. A cell twice too large loses log 2 on every
// line and gains one stray line at most; a sub-cell that leaves a line many
// errors off loses far more than it gains.
double TAULSM::LinesFigure(int& distinct, double widen) {
  distinct = 0;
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
  for (int j = 0; j < n; ++j)
    if (j == 0 || rangeScratch[static_cast<size_t>(j)] - rangeScratch[static_cast<size_t>(j - 1)] > 1e-7 * rangeScratch[static_cast<size_t>(j)]) ++distinct;
  const double shell = 1 / (lo * lo * lo) - 1 / (hi * hi * hi);
  double figure = 0;
  for (int i = 1; i <= LinesInUse(); ++i) {
    const DSPREC& line = DSpacings[i];
    if (line.D < 0) continue;
    const double sigma = widen * LineErrorInD(line, 1);
    double onReflection = 0;
    if (sigma > 0 && distinct > 0 && shell > 0) {
      const double z = (line.D - line.DCalc) / sigma;
      const double d2 = line.D * line.D;
      const double rho = 3.0 * distinct / (d2 * d2 * shell);
      onReflection = std::exp(-0.5 * z * z) / (kSqrtTwoPi * sigma * rho);
    }
    figure += std::log((1 - kStrayLines) * onReflection + kStrayLines);
  }
  return figure;
}

void TAULSM::TakeBest(double figure) {
  bestFigure_ = figure;
  haveBestFigure_ = true;
  BestFunctional = FunctionalValue;
  BestMeanDeviation = MeanDeviation;
  BestMaxDeviation = MaxDeviation;
  for (int k = 1; k <= NPar; ++k) BestValues[k] = Params[k].Value;
}

// Two trials ended on the same cells when every line has the same calculated
// d within two of its errors; the better figure is kept. (A cell twice too
// large has the calculated d of its sub-cell and so counts as the same.)
bool TAULSM::SameCells(const Candidate& k) {
  for (int i = 1; i <= LinesInUse(); ++i) {
    const DSPREC& line = DSpacings[i];
    if (line.D >= 0 && std::fabs(k.dCalc[static_cast<size_t>(i)] - line.DCalc) > 2 * LineErrorInD(line, 1)) return false;
  }
  return true;
}

bool TAULSM::OfferTo(Candidates& c, double figure, bool fitted) {
  const int n = std::clamp(NPar, 0, ParCapacity());
  int at = -1;
  for (int i = 0; i < c.count && at < 0; ++i)
    if (SameCells(c.list[static_cast<size_t>(i)])) at = i;
  if (at >= 0) {
    if (!(figure > c.list[static_cast<size_t>(at)].figure)) return false;
  } else if (c.count < kCandidates) {
    at = c.count++;
  } else {
    at = 0;
    for (int i = 1; i < c.count; ++i)
      if (c.list[static_cast<size_t>(i)].figure < c.list[static_cast<size_t>(at)].figure) at = i;
    if (!(figure > c.list[static_cast<size_t>(at)].figure)) return false;
  }
  Candidate& k = c.list[static_cast<size_t>(at)];
  for (int j = 1; j <= n; ++j) k.values[static_cast<size_t>(j)] = Params[j].Value;
  for (int i = 1; i <= LinesInUse(); ++i) k.dCalc[static_cast<size_t>(i)] = DSpacings[i].DCalc;
  k.figure = figure;
  k.fitted = fitted;
  k.functional = FunctionalValue;
  k.mean = MeanDeviation;
  k.largest = MaxDeviation;
  return true;
}

void TAULSM::OfferCandidate(double widened, double own, bool fitted) {
  OfferTo(candidates_[1], own, fitted);
  // Meanwhile the best by the widened figure stands as the best, for the
  // progress window and a search that is stopped.
  if (OfferTo(candidates_[0], widened, fitted) && (!haveBestFigure_ || widened > bestFigure_)) TakeBest(widened);
}

void TAULSM::ChooseAmongCandidates() {
  const int n = std::clamp(NPar, 0, ParCapacity());
  int chosen = -1;
  double chosenFigure = 0;
  std::array<double, MaxIndexPar + 1> chosenValues{};
  double chosenMean = 0, chosenLargest = 0, chosenFunctional = 0;
  const double savedMean = bestMean_;
  bestMean_ = 1e19;  // no giving up against the others
  for (int c = 0; c < candidates_[0].count + candidates_[1].count; ++c) {
    const bool first = c < candidates_[0].count;
    const Candidate& k = first ? candidates_[0].list[static_cast<size_t>(c)]
                               : candidates_[1].list[static_cast<size_t>(c - candidates_[0].count)];
    if (!first) {
      // Once is enough for a try on both lists.
      bool twice = false;
      for (int i = 0; i < candidates_[0].count && !twice; ++i)
        twice = candidates_[0].list[static_cast<size_t>(i)].values == k.values;
      if (twice) continue;
    }
    // Fitted on as the final trial fits: three times the passes, half the step.
    for (int j = 1; j <= n; ++j) Params[j].Value = k.values[static_cast<size_t>(j)];
    RefreshLinks();
    if (!k.fitted) {
      PrepareTry();
      StepInUse = 0.5 * Control.Step;
      Phase = 1;
      FirstPoint = 1;
      Stop = false;
      ReferenceDeviation = 0;
      const PassEnd end = RunPasses(3 * Control.MaxIter);
      if (end == PassEnd::Abandoned) break;
      if (end != PassEnd::Limits || !WithinVolumes())
        for (int j = 1; j <= n; ++j) Params[j].Value = k.values[static_cast<size_t>(j)];
    }
    double mean = 0, largest = 0;
    if (!MeasureCells(mean, largest)) break;
    int distinct = 0;
    const double figure = LinesFigure(distinct);
    if (chosen < 0 || figure > chosenFigure) {
      chosen = c;
      chosenFigure = figure;
      chosenMean = mean;
      chosenLargest = largest;
      chosenFunctional = Control.Alpha * ChiRegul + Chi2PerDf;
      for (int j = 1; j <= n; ++j) chosenValues[static_cast<size_t>(j)] = Params[j].Value;
    }
  }
  bestMean_ = savedMean;
  if (chosen >= 0) {
    for (int j = 1; j <= n; ++j) Params[j].Value = chosenValues[static_cast<size_t>(j)];
    FunctionalValue = chosenFunctional;
    MeanDeviation = chosenMean;
    MaxDeviation = chosenLargest;
    TakeBest(chosenFigure);
    PreferSubCells();
  }
  for (int j = 1; j <= n; ++j) Params[j].Value = BestValues[j];
}
