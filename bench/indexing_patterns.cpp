// Indexing of line lists as measured patterns give them (tests/indexing/powder_lines.h):
// monoclinic and triclinic cells at a synchrotron and a laboratory wavelength,
// two lines missing and one impurity line, prepared with the automatic
// Volume_max, bounds and start cell and searched as the Make dialog opens,
// with and without the measures against bad reflections. Each benchmark makes
// ten runs of every cell of its system and reports the time of one run and
// how many runs ended on the true lattice. RIVAR_BENCH_VERBOSE=1 lists the
// runs that did not.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <string>

#include "../tests/indexing/indexing_run.h"
#include "../tests/indexing/powder_lines.h"
#include "../tests/indexing/reduced_cell.h"

namespace {

constexpr int kRuns = 10;

// Processor time of f: the machine may be shared.
template <class F>
double CpuSeconds(F f) {
  timespec a{}, b{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
  f();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
  return static_cast<double>(b.tv_sec - a.tv_sec) + 1e-9 * static_cast<double>(b.tv_nsec - a.tv_nsec);
}

struct Figures {
  int within = 0, distinct = 0;
  double mean = 0;
};

// The lines within three errors of their reflections and the distinct
// calculated d in the observed range, of the cell in the records.
Figures Measure() {
  RecalcAndAssignPeaks();
  Figures f;
  const double lo = DSpacings[DSpacingCount].D * 0.99, hi = DSpacings[1].D * 1.01;
  std::vector<double> ds;
  for (int j = 1; j <= Phases[1].HklCount; ++j)
    if (Hkls[j][1].D >= lo && Hkls[j][1].D <= hi) ds.push_back(Hkls[j][1].D);
  std::sort(ds.begin(), ds.end());
  for (size_t j = 0; j < ds.size(); ++j) f.distinct += j == 0 || ds[j] - ds[j - 1] > 1e-7 * ds[j];
  for (int i = 1; i <= DSpacingCount; ++i) {
    const double dev = std::fabs(DSpacings[i].D - DSpacings[i].DCalc);
    f.within += dev <= 3 * DSpacings[i].Error;
    f.mean += dev / DSpacingCount;
  }
  return f;
}

// The search's fit from the true cell alone, its edges within 0.5 %.
Figures FitTrueCell(const cell_test::Cell& t, bool measures) {
  indexing_run::EnterCell({t.a, t.b, t.c, t.alpha, t.beta, t.gamma}, 0.005);
  indexing_run::FitFromTheRecords(measures);
  return Measure();
}

bool OnTheCell(const cell_test::Cell& t, std::string& found) {
  const PARREC* r = &IndexFitObj->Params[0];
  auto deg = [](double c) { return std::acos(std::clamp(c, -1.0, 1.0)) * cell_test::kDeg; };
  const auto lattice = reduced_cell::Reduce(r[1].Value, r[2].Value, r[3].Value, deg(r[4].Value), deg(r[5].Value),
                                            deg(r[6].Value));
  char text[160];
  std::snprintf(text, sizeof text, "%.4f %.4f %.4f %.2f %.2f %.2f V %.1f", r[1].Value, r[2].Value, r[3].Value,
                deg(r[4].Value), deg(r[5].Value), deg(r[6].Value), lattice.volume);
  found = text;
  return reduced_cell::Compare(lattice, reduced_cell::Reduce(t.a, t.b, t.c, t.alpha, t.beta, t.gamma), 0.003, 0.006)
      .empty();
}

// Arguments: crystal system (2 monoclinic, 1 triclinic), instrument (0
// synchrotron, 1 laboratory), measures against bad reflections (0, 1), and
// the cell (-1 every cell of the system).
void BM_PatternIndexing(benchmark::State& state) {
  const int system = static_cast<int>(state.range(0));
  const powder_lines::Instrument& instrument = state.range(1) == 0 ? powder_lines::kSynchrotron : powder_lines::kLaboratory;
  const bool measures = state.range(2) != 0;
  const int only = static_cast<int>(state.range(3));
  const auto& cells = system == 2 ? powder_lines::MonoclinicCells() : powder_lines::TriclinicCells();
  const bool verbose = std::getenv("RIVAR_BENCH_VERBOSE") != nullptr;
  int found = 0, runs = 0, cellsFound = 0;
  double seconds = 0, slowest = 0;
  for (auto _ : state) {
    for (size_t c = 0; c < cells.size(); ++c) {
      if (only >= 0 && static_cast<int>(c) != only) continue;
      const powder_lines::KnownCell& known = cells[c];
      const auto pattern = powder_lines::MakePattern(known.cell, known.absences, instrument, known.lines,
                                                     1000 + c + 100 * static_cast<std::uint64_t>(state.range(1)));
      int cellFound = 0;
      for (int run = 0; run < kRuns; ++run) {
        indexing_run::ResetForRun();
        powder_lines::LoadPattern(pattern, system);
        if (!indexing_run::PrepareAsMenu(true)) continue;
        const double s = CpuSeconds([&] { indexing_run::SearchAsMake(run, {false, measures, false}); });
        seconds += s;
        slowest = std::max(slowest, s);
        ++runs;
        std::string cell;
        const bool ok = OnTheCell(known.cell, cell);
        cellFound += ok;
        if (!ok && verbose) {
          const Figures f = Measure();
          std::fprintf(stderr, "%s %s run %d: %s  Vmax %.0f dev %.5f within %d distinct %d\n", known.name, instrument.name,
                       run, cell.c_str(), CellVolumes[1], IndexFitObj->BestMeanDeviation, f.within, f.distinct);
          if (run == 0) {
            const Figures t = FitTrueCell(known.cell, measures);
            std::fprintf(stderr, "   true cell: dev %.5f within %d distinct %d of %d lines\n", t.mean, t.within,
                         t.distinct, DSpacingCount);
          }
        }
      }
      found += cellFound;
      cellsFound += cellFound == kRuns;
    }
  }
  state.counters["runs"] = runs;
  state.counters["found"] = found;
  state.counters["cells_every_run"] = cellsFound;
  state.counters["s_per_run"] = runs ? seconds / runs : 0;
  state.counters["s_slowest"] = slowest;
}
BENCHMARK(BM_PatternIndexing)
    ->ArgsProduct({{2, 1}, {0, 1}, {0, 1}, {-1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
