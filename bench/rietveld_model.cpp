// Speed of the Rietveld and powder-match model function: one pass over 16384
// channels, two phases of 2000 reflections each, every derivative written.
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/analysis_state.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/spectrum.h"
#include "crystal/rietveld_model.h"

namespace {

constexpr int kPoints = MaxChannels;
constexpr int kHkls = 2000;
// The match holds one record per reflection: 2 x 985 nearly fill the 2000 records.
constexpr int kMatchHkls = 985;

// Two triclinic phases whose reflections spread over the spectrum; the powder
// match needs no atoms, the Rietveld mode one atom per phase.
void SetUp(int mode) {
  ResetAnalysisState();
  ResetCrystalRecords();
  ResetRietveldModelState();
  if (!FitObj) CreateFitObj();
  if (!PeakModels[1]) CreatePeakModels();
  if (!Spectra[1]) CreateSpectra("");
  MainMode = mode;
  NPhases = 2;
  CurSpectrum = 1;
  IntervalFirst = 1;
  IntervalLast = kPoints;
  IntervalLength = kPoints;
  TSpectrum& s = *Spectra[1];
  s.Kind = 0;
  s.ChannelWidth = 4;
  for (int p = 1; p <= 2; ++p) {
    LATTICE& ph = Phases[p];
    ph.OperationCount = 1;
    for (int i = 1; i <= 3; ++i) ph.Rotation[i][i][1] = 1;
    ph.CellCopy[1] = ph.CellCopy[2] = ph.CellCopy[3] = 10;
    ph.MetricTerms[1] = ph.MetricTerms[2] = ph.MetricTerms[3] = 0.01 * p;
    ph.HklCount = mode == 2 ? kMatchHkls : kHkls;
    ph.AtomCount = mode == 0 ? 1 : 0;
    Atoms[1][p].Occupation = 1;
    Atoms[1][p].ScatLength = 1;
    Atoms[1][p].Isotropic = true;
    for (int j = 1; j <= kHkls; ++j) {
      HKLREC& r = Hkls[j][p];
      r.H = 1 + j % 13;
      r.K = (j / 13) % 13;
      r.L = j / 169;
      r.Multiplicity = 2;
      r.FCos = 1;
      r.WorkValue = 1;
    }
  }
  int n = 0;
  CalcParamArraySize(n, mode);
  FitObj->NPar = n;
  FitObj->InitParArray();
  FitObj->NPoints = kPoints;
  PARREC* v = FitObj->Params.data();
  v[1].Value = 10;
  for (int p = 1; p <= 2; ++p) {
    const int o = PhaseParamOffset(p);
    v[o + 1].Value = 1;
    for (int k = 2; k <= 4; ++k) v[o + k].Value = 0.01 * p;
    v[o + 8].Value = 3;
    v[o + 9].Value = 0.5;
    if (mode == 0) v[o + 11].Value = 1;
    else
      for (int j = 1; j <= kMatchHkls; ++j) v[o + 10 + j].Value = 100;
  }
  for (int ch = 1; ch <= kPoints; ++ch) {
    s.Counts[ch] = 10;
    s.Errors[ch] = 3;
  }
}

void Pass(benchmark::State& state, int mode) {
  SetUp(mode);
  double y, w, f, total = 0;
  for (auto _ : state) {
    for (int N = 1; N <= kPoints; ++N) {
      RietveldProfileFunction(y, w, f, N, 1);
      total += f;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_RietveldPass(benchmark::State& state) { Pass(state, 0); }
void BM_PowderMatchPass(benchmark::State& state) { Pass(state, 2); }

}  // namespace

BENCHMARK(BM_RietveldPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PowderMatchPass)->Unit(benchmark::kMillisecond);
