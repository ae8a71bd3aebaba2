// The start values of the search's trials: the cells of the deterministic
// grid, random starts, and the start cells built from the lines.
#include <algorithm>
#include <climits>

#include "core/cell_geometry.h"
#include "core/random.h"
#include "indexing/cell_search.h"
#include "indexing/search_reflections.h"

using namespace cell_search_detail;

namespace {
// Start cells of the lines that also start with each edge doubled.
constexpr int kDoubledStarts = 4;
}  // namespace

void TAULSM::InitTrialGrid() {
  const int n = NPar;
  constexpr long long cap = 1LL << 62;
  place_[n + 1] = 1;
  for (int k = n; k >= 1; --k) {
    TrialBin& g = TrialGrid[k];
    g.Bins = std::max(g.Bins, 1);
    const long long next = place_[k + 1];
    place_[k] = next > cap / g.Bins ? cap : next * g.Bins;
  }
  for (int k = 1; k <= n; ++k) {
    TrialBin& g = TrialGrid[k];
    g.Width = (Params[k].Upper - Params[k].Lower) / g.Bins;
    g.Place = static_cast<int>(std::min<long long>(place_[k], INT_MAX));
  }
  NTrials = static_cast<int>(std::min<long long>(place_[1], INT_MAX - 1));
}

void TAULSM::NewStartValues(int trial) {
  const int n = NPar;
  if (TriesPerBin > 0) {
    long long c = trial - 1;
    for (int k = 1; k <= n; ++k) {
      long long digit = c;
      if (k < n) {
        digit = c / place_[k + 1];
        c -= digit * place_[k + 1];
      }
      PARREC& p = Params[k];
      p.Value = p.Lower + (RandomUniform() + static_cast<double>(digit)) * TrialGrid[k].Width;
    }
    return;
  }
  if (StartMode == 0) {
    for (int k = 1; k <= n; ++k) {
      PARREC& p = Params[k];
      p.Value = p.Lower + RandomUniform() * (p.Upper - p.Lower);
    }
  } else if (StartMode == 1) {
    for (int k = 1; k <= n; ++k) {
      PARREC& p = Params[k];
      double g1, g2;
      GenerateGaussPair(g1, g2);
      const double g = g1 / 3;
      if (g >= 0)
        p.Value = std::min(p.Value + g * (p.Upper - p.Value), p.Upper);
      else
        p.Value = std::max(p.Value + g * (p.Value - p.Lower), p.Lower);
    }
  }
}

void StartCellsFromTheLines(const PARREC* cell, LineStartCells& out) {
  std::array<double, MaxDSpacings> d{}, error{};
  const int lines = LinesInUse();
  for (int i = 1; i <= lines; ++i) {
    d[static_cast<size_t>(i - 1)] = DSpacings[i].D;
    error[static_cast<size_t>(i - 1)] = DSpacings[i].Error;
  }
  double lower[6], upper[6];
  for (int i = 0; i < 6; ++i) {
    lower[i] = cell[i].Lower;
    upper[i] = cell[i].Upper;
  }
  FindLineStartCells(d.data(), error.data(), lines, ExpError, CellVolumes[1], lower, upper, out,
                     Phases[1].CrystalSystem);
}

// A triclinic start drawn on the grid must land within some 5 % per edge and
// 5 degrees per angle of the cell, which the automatic bounds seldom give, and
// a monoclinic one with an edge of 20 A little better: a lone phase of these
// systems (and an orthorhombic one) starts its first tries from cells built
// from the lines; a lone phase of fixed shape from the sizes they give.
void TAULSM::MakeLineStarts() {
  lineStarts_.count = 0;
  const int system = Phases[1].CrystalSystem;
  if (IndexingMode == 1 || NTrials < 1 || CellPhases() != 1) return;
  if (system < 1 || system > 3) {
    MakeFixedShapeStarts();
    return;
  }
  StartCellsFromTheLines(&Params[1], lineStarts_);
  // A cell of the lines may be a sub-cell of theirs that leaves a few weak
  // lines (those of odd h, say) a little off: the best also start with each
  // edge doubled, and the figure of the lines decides between the two.
  const int found = lineStarts_.count;
  for (int i = 0; i < std::min(found, kDoubledStarts); ++i)
    for (int e = 0; e < 3 && lineStarts_.count < MaxLineStartCells; ++e) {
      auto cell = lineStarts_.cell[static_cast<size_t>(i)];
      cell[static_cast<size_t>(e)] *= 2;
      const PARREC& r = Params[1 + e];
      const double volume = CellVolumeFromCosines(cell[3], cell[4], cell[5], cell[0], cell[1], cell[2]);
      if (r.Lower == r.Upper || cell[static_cast<size_t>(e)] > r.Upper || (CellVolumes[1] > 0 && volume > CellVolumes[1]))
        continue;
      lineStarts_.cell[static_cast<size_t>(lineStarts_.count)] = cell;
      lineStarts_.linesExplained[static_cast<size_t>(lineStarts_.count)] = 0;
      ++lineStarts_.count;
    }
}

// Start i of the lines; records beyond the cell start from the entered values.
void TAULSM::TakeLineStart(int i) {
  const auto& cell = lineStarts_.cell[static_cast<size_t>(i)];
  for (int k = 1; k <= NPar; ++k) {
    PARREC& p = Params[k];
    if (p.Lower == p.Upper) continue;
    p.Value = k <= 6 ? cell[static_cast<size_t>(k - 1)] : startValues_[k];
  }
}
