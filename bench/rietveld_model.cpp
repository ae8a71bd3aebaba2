// Speed of the Rietveld and powder-match model function.
//
// - Two synthetic triclinic phases of 2000 reflections each over 16384 channels, every
//   derivative written (the model's worst case in reflections).
// - A real structure: 20 sites of an orthorhombic Pnma phase, about 2000 reflections
//   over 10,000 time-of-flight channels, a pass with every derivative (phase code 1)
//   and a pass without (phase code 4, as the curve drawing calls it).
// - A small cell: ZrO2 (P21/c, 3 sites, about 290 reflections) over the same channels,
//   and on a constant-wavelength pattern of 10,000 steps.
// - The simulation built on it at its worst: the two triclinic phases into all 16384
//   channels with noise, and the anisotropic sum of 441 cells over them.
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/analysis_state.h"
#include "core/cell_geometry.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/spectrum.h"
#include "crystal/hkl.h"
#include "crystal/phase_metric.h"
#include "crystal/profile_shared.h"
#include "crystal/rietveld_model.h"
#include "crystal/space_groups.h"
#include "spectra/simulation.h"

namespace {

constexpr int kPoints = MaxChannels;
constexpr int kHkls = 2000;
// The match holds one record per reflection: 2 x 985 nearly fill the 2000 records.
constexpr int kMatchHkls = 985;

// The objects made, the state cleared; `phases` phases of `mode` fitted over channels
// 1..channels of spectrum 1, a time-of-flight spectrum.
TSpectrum& CreateObjects(int mode, int phases, int channels) {
  ResetAnalysisState();
  ResetCrystalRecords();
  ResetHklState();
  ResetRietveldModelState();
  if (!FitObj) CreateFitObj();
  if (!PeakModels[1]) CreatePeakModels();
  if (!Spectra[1]) CreateSpectra("");
  MainMode = mode;
  NPhases = phases;
  CurSpectrum = 1;
  IntervalFirst = 1;
  IntervalLast = channels;
  IntervalLength = channels;
  TSpectrum& s = *Spectra[1];
  s.Kind = 0;
  return s;
}

// Two triclinic phases whose reflections spread over the spectrum; the powder
// match needs no atoms, the Rietveld mode one atom per phase.
void SetUp(int mode) {
  TSpectrum& s = CreateObjects(mode, 2, kPoints);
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

// ---- Real structures over 10,000 time-of-flight channels ----

constexpr int kChannels = 10000;

struct Site {
  double X, Y, Z, B, ScatLength;
};

// One phase of the group with its cell and sites, reflections for d in dMin..dMax, the
// Rietveld records at the phase's values, and a spectrum of 10,000 channels on which
// d = 0.5 .. 4.5 Angstrom spread (flight path 10, 2theta 90, 2.3 microseconds a channel).
void SetUpStructure(int group, int setting, const TCell& cell, const Site* sites, int nSites, double dMin) {
  TSpectrum& s = CreateObjects(0, 1, kChannels);
  s.ChannelWidth = 2.3;
  s.BraggAngle = 90;
  s.FlightPath = 10;
  s.Delay = 0;

  LATTICE& p = Phases[1];
  p.GroupNumber = group;
  p.Setting = setting;
  LoadGroupTransformations(1);
  p.CrystalSystem = CrystalSystemOf(group, setting);
  p.A = cell[0], p.B = cell[1], p.C = cell[2];
  p.Alpha = cell[3], p.Beta = cell[4], p.Gamma = cell[5];
  p.Volume = p.VolumeCopy = CellVolume(cell);
  TCell recip;
  double volume = 0;
  CalcReciprocalCell(cell, recip, volume, 0);
  for (int t = 0; t < 6; ++t) p.ReciprocalCell[t + 1] = recip[static_cast<std::size_t>(t)];
  CalcPhaseReciprocalCell(1);
  p.CellCopy[1] = cell[0], p.CellCopy[2] = cell[1], p.CellCopy[3] = cell[2];
  p.AtomCount = 0;
  for (int i = 0; i < nSites; ++i) {
    ATOM& a = Atoms[++p.AtomCount][1];
    a = ATOM{};
    a.Occupation = 1;
    a.X = sites[i].X, a.Y = sites[i].Y, a.Z = sites[i].Z;
    a.T11 = sites[i].B;
    a.ScatLength = sites[i].ScatLength;
    a.Isotropic = true;
  }
  GenerateHkls(1, dMin, 4.5);

  int n = 0;
  CalcParamArraySize(n, 0);
  FitObj->NPar = n;
  FitObj->InitParArray();
  FitObj->NPoints = kChannels;
  PARREC* v = FitObj->Params.data();
  v[1].Value = s.FlightPath;
  v[4].Value = 50;
  const int o = PhaseParamOffset(1);
  v[o + 1].Value = 1e-3;
  double metric[MetricRecordCount];
  MetricTermsInRecordOrder(p, metric);
  for (int i = 0; i < MetricRecordCount; ++i) v[o + FirstMetricRecord + i].Value = metric[i];
  // Extinction off, as the preparation leaves it.
  v[o + 10].Lower = v[o + 10].Upper = 0;
  // Widths of 10 to 30 channels across the interval (about 0.5 % of d).
  v[o + 8].Value = 20;
  v[o + 9].Value = 10;
  for (int i = 1; i <= p.AtomCount; ++i) {
    const ATOM& a = Atoms[i][1];
    const double values[10] = {a.Occupation, a.X, a.Y, a.Z, a.T11, 0, 0, 0, 0, 0};
    for (int t = 0; t < 10; ++t) v[o + 10 * i + 1 + t].Value = values[t];
  }
  for (int ch = 1; ch <= kChannels; ++ch) {
    s.Counts[ch] = 100;
    s.Errors[ch] = 10;
  }
}

// 4 sites on the mirror (4c) and 16 in general positions (8d) of Pnma.
void SetUpPnma20() {
  Site sites[20];
  for (int i = 0; i < 20; ++i) {
    const double f = i + 1;
    sites[i] = {std::fmod(0.137 * f, 1.0), i < 4 ? 0.25 : std::fmod(0.291 * f, 1.0), std::fmod(0.419 * f, 1.0),
                0.3 + 0.05 * (i % 5), 3.0 + (i % 7)};
  }
  SetUpStructure(62, 1, {10.2, 7.6, 11.3, 90, 90, 90}, sites, 20, 0.635);
}

// ZrO2, baddeleyite.
void SetUpZrO2() {
  const Site sites[3] = {{0.2758, 0.0411, 0.2082, 0.3, 7.16},
                         {0.0703, 0.3359, 0.3406, 0.4, 5.803},
                         {0.4423, 0.7549, 0.4789, 0.4, 5.803}};
  SetUpStructure(14, 1, {5.1505, 5.2116, 5.3173, 90, 99.23, 90}, sites, 3, 0.83);
}

// The same ZrO2 on a constant-wavelength pattern: 2theta from 10 to 110 degrees in
// steps of 0.01, wavelength 1.54, widths of 5 to 8 channels.
void SetUpZrO2Angular() {
  SetUpZrO2();
  TSpectrum& s = *Spectra[1];
  s.Kind = 1;
  s.ChannelsPerX = 100;
  s.ChannelOffset = -1000;
  s.Wavelength = 1.54;
  for (int ch = 1; ch <= kChannels; ++ch) s.X[ch] = 10 + 0.01 * ch;
  PARREC* v = FitObj->Params.data();
  v[1].Value = 1.54;
  const int o = PhaseParamOffset(1);
  v[o + 8].Value = 5;
  v[o + 9].Value = 1;
  v[o + 10].Value = 0;
}

void StructurePass(benchmark::State& state, void (*setUp)(), bool derivatives) {
  setUp();
  double y, w, f, total = 0;
  ModelSpectrum = 1;
  for (auto _ : state) {
    for (int N = 1; N <= kChannels; ++N) {
      if (derivatives) {
        RietveldProfileFunction(y, w, f, N, 1);
      } else {
        ModelChannel = IntervalFirst + N - 1;
        RietveldProfileFunction(y, w, f, N, 4);
      }
      total += f;
    }
    benchmark::DoNotOptimize(total);
  }
  state.counters["reflections"] = Phases[1].HklCount;
  state.SetItemsProcessed(state.iterations() * kChannels);
}

void BM_Pnma20SitesWithDerivatives(benchmark::State& state) { StructurePass(state, SetUpPnma20, true); }
void BM_Pnma20SitesValuesOnly(benchmark::State& state) { StructurePass(state, SetUpPnma20, false); }
void BM_ZrO2WithDerivatives(benchmark::State& state) { StructurePass(state, SetUpZrO2, true); }
void BM_ZrO2ValuesOnly(benchmark::State& state) { StructurePass(state, SetUpZrO2, false); }
void BM_ZrO2AngularWithDerivatives(benchmark::State& state) { StructurePass(state, SetUpZrO2Angular, true); }
void BM_ZrO2AngularValuesOnly(benchmark::State& state) { StructurePass(state, SetUpZrO2Angular, false); }

void SetUpSimulation() {
  SetUp(0);
  for (int p = 1; p <= 2; ++p) {
    LATTICE& ph = Phases[p];
    ph.A = ph.B = ph.C = 10 / std::sqrt(0.01 * p);
    ph.Alpha = ph.Beta = ph.Gamma = 90;
  }
  TSpectrum& s = *Spectra[1];
  s.First = s.AnalysisFirst = 1;
  s.Last = s.AnalysisLast = kPoints;
  ResetSimulationState();
  SimulationSwitches.WithErrors = true;
  SimulationSwitches.SinglePhase = 1;
  AnisoConvolution.Kind = cvGaussian;
  AnisoConvolution.StepA = 0.01;
}

void BM_SimulateSpectrum(benchmark::State& state) {
  SetUpSimulation();
  for (auto _ : state) benchmark::DoNotOptimize(FillSimulatedSpectrum());
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_SimulateAnisotropicSpectrum(benchmark::State& state) {
  SetUpSimulation();
  double aniso = 0, initial = 0;
  for (auto _ : state) benchmark::DoNotOptimize(MakeAnisotropicSpectrum(aniso, initial));
  state.SetItemsProcessed(state.iterations() * kPoints * 442);
}

}  // namespace

BENCHMARK(BM_SimulateSpectrum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimulateAnisotropicSpectrum)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RietveldPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PowderMatchPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pnma20SitesWithDerivatives)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pnma20SitesValuesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZrO2WithDerivatives)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZrO2ValuesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZrO2AngularWithDerivatives)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZrO2AngularValuesOnly)->Unit(benchmark::kMillisecond);
