// Reflection generation and structure factors of large phases.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/analysis_state.h"
#include "core/cell_geometry.h"
#include "core/crystal_records.h"
#include "core/messages.h"
#include "crystal/hkl.h"
#include "crystal/phase_metric.h"
#include "crystal/space_groups.h"
#include "crystal/structure_factor.h"

namespace {

void MakePhase(int group, const TCell& cell) {
  ResetCrystalRecords();
  NPhases = 1;
  MainMode = 0;
  LATTICE& p = Phases[1];
  p.GroupNumber = group;
  p.Setting = 1;
  LoadGroupTransformations(1);
  p.CrystalSystem = CrystalSystemOf(group, 1);
  p.A = cell[0], p.B = cell[1], p.C = cell[2];
  p.Alpha = cell[3], p.Beta = cell[4], p.Gamma = cell[5];
  TCell recip;
  double volume = 0;
  CalcReciprocalCell(cell, recip, volume, 0);
  // TCell counts from 0 and ReciprocalCell from 1, so recip[0] goes to ReciprocalCell[1] and so on
  // up to recip[5] in ReciprocalCell[6].
  for (int t = 0; t < 6; ++t) p.ReciprocalCell[t + 1] = recip[static_cast<std::size_t>(t)];
  CalcPhaseReciprocalCell(1);
  p.CellCopy[1] = cell[0], p.CellCopy[2] = cell[1], p.CellCopy[3] = cell[2];
}

// The cell is always cubic: a on all three edges and all three angles 90.
void MakeCubicPhase(int group, double a) { MakePhase(group, {a, a, a, 90, 90, 90}); }

// Fills atoms 1..count of phase 1 from one generator seeded at 12345, so each call with the same
// count gives the same positions.
void AddAtoms(int count, bool anisotropic) {
  LATTICE& p = Phases[1];
  p.AtomCount = count;
  // A fixed pseudo-random layout, the same in every run.
  unsigned s = 12345;
  auto next = [&] {
    // The multiply wraps modulo 2^32 in unsigned arithmetic; bits 8 to 23 divided by 65536 give a
    // value in [0, 1).
    s = s * 1103515245u + 12345u;
    return ((s >> 8) & 0xFFFF) / 65536.0;
  };
  for (int i = 1; i <= count; ++i) {
    ATOM& a = Atoms[i][1];
    // The atom is reset whole, so fields set by an earlier layout do not carry over.
    a = ATOM{};
    a.Occupation = 1;
    a.X = next();
    a.Y = next();
    a.Z = next();
    // Scattering lengths fall in [0.3, 1.3).
    a.ScatLength = 0.3 + next();
    a.T11 = anisotropic ? 0.01 : 0.5;
    a.T22 = anisotropic ? 0.012 : 0;
    a.T33 = anisotropic ? 0.014 : 0;
    a.T12 = anisotropic ? 0.002 : 0;
    a.Isotropic = !anisotropic;
  }
}

// Fm3m with a = 19 and d from 0.45: about 1900 reflections from about 2 million trials.
void BM_GenerateFm3m(benchmark::State& state) {
  // Every message request is answered with mrOk during the run; the previous handler is put back
  // at the end.
  const MessageHandler previous = SetMessageHandler([](const MessageRequest&) { return static_cast<int>(mrOk); });
  MakeCubicPhase(225, 19.0);
  AddAtoms(2, false);
  for (auto _ : state) {
    // Generation is inside the timed loop, so each iteration rebuilds the whole reflection list of
    // phase 1.
    GenerateHkls(1, 0.45, 20.0);
    benchmark::DoNotOptimize(Phases[1].HklCount);
  }
  state.counters["reflections"] = Phases[1].HklCount;
  SetMessageHandler(previous);
}
BENCHMARK(BM_GenerateFm3m)->Unit(benchmark::kMillisecond);

// Aluminium with the d range of a time-of-flight spectrum: the everyday case.
void BM_GenerateAluminium(benchmark::State& state) {
  MakeCubicPhase(225, 4.0494);
  AddAtoms(2, false);
  for (auto _ : state) {
    GenerateHkls(1, 0.5, 4.0);
    benchmark::DoNotOptimize(Phases[1].HklCount);
  }
  state.counters["reflections"] = Phases[1].HklCount;
}
BENCHMARK(BM_GenerateAluminium)->Unit(benchmark::kMicrosecond);

// 200 atoms x 4000 reflections of an Fm3m phase (24 listed operations, 4 centrings).
void StructureFactors(benchmark::State& state, int group, bool anisotropic) {
  MakeCubicPhase(group, 19.0);
  AddAtoms(200, anisotropic);
  // Triples with h >= k >= l >= 0, taken in order of h; up to h = H there are (H+1)(H+2)(H+3)/6 of
  // them, 3654 for H = 26 and 4060 for H = 27, so the 4000 cap is reached within h = 27.
  std::vector<std::array<int, 3>> hkls;
  for (int h = 0; h < 40 && hkls.size() < 4000; ++h)
    for (int k = 0; k <= h && hkls.size() < 4000; ++k)
      for (int l = 0; l <= k && hkls.size() < 4000; ++l)
        if (h + k + l > 0) hkls.push_back({h, k, l});
  const TReciprocalMetric metric(Phases[1]);
  double sum = 0;
  for (auto _ : state) {
    for (const auto& r : hkls) {
      // 1/d^2 goes into the shared CurrentInvD2 before each structure factor and is set anew for
      // every reflection, so it never holds the previous reflection's value.
      CurrentInvD2 = metric.InvD2(r[0], r[1], r[2]);
      double fCos, fSin, fMag;
      CalcStructureFactor(0, 1, r[0], r[1], r[2], 0, fCos, fSin, fMag);
      sum += fCos + fSin;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["reflections"] = static_cast<double>(hkls.size());
  // The rate counts reflections times 200 atoms times the phase's operation count per second.
  state.counters["terms/s"] = benchmark::Counter(
      static_cast<double>(hkls.size()) * 200 * Phases[1].OperationCount * state.iterations(), benchmark::Counter::kIsRate);
}
void BM_StructureFactorsFm3mIsotropic(benchmark::State& state) { StructureFactors(state, 225, false); }
void BM_StructureFactorsFm3mAnisotropic(benchmark::State& state) { StructureFactors(state, 225, true); }
void BM_StructureFactorsP1(benchmark::State& state) { StructureFactors(state, 1, false); }
BENCHMARK(BM_StructureFactorsFm3mIsotropic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StructureFactorsFm3mAnisotropic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StructureFactorsP1)->Unit(benchmark::kMillisecond);

// The recalculation at the start of each refinement pass: every reflection of a Pnma
// phase of 20 sites (4 on the mirror, 16 general) with d from 0.635 Angstrom, about 1900.
void BM_StructureFactorsPnma20Sites(benchmark::State& state) {
  MakePhase(62, {10.2, 7.6, 11.3, 90, 90, 90});
  LATTICE& p = Phases[1];
  p.AtomCount = 20;
  for (int i = 1; i <= 20; ++i) {
    ATOM& a = Atoms[i][1];
    a = ATOM{};
    a.Occupation = 1;
    // Positions are fractional parts of multiples of i; the first four atoms get y = 0.25.
    a.X = std::fmod(0.137 * i, 1.0);
    a.Y = i <= 4 ? 0.25 : std::fmod(0.291 * i, 1.0);
    a.Z = std::fmod(0.419 * i, 1.0);
    // T11 cycles through 0.3 to 0.5 in steps of 0.05 over five atoms, and scattering lengths
    // through 3 to 9 over seven.
    a.T11 = 0.3 + 0.05 * ((i - 1) % 5);
    a.ScatLength = 3.0 + ((i - 1) % 7);
    a.Isotropic = true;
  }
  // The reflections are generated once, outside the timing, so only the structure factors are
  // measured.
  GenerateHkls(1, 0.635, 4.5);
  const int n = p.HklCount;
  const TReciprocalMetric metric(p);
  double sum = 0;
  for (auto _ : state) {
    for (int j = 1; j <= n; ++j) {
      HKLREC& r = Hkls[j][1];
      CurrentInvD2 = metric.InvD2(r.H, r.K, r.L);
      // Results are stored back into each reflection record, so the timed loop includes those
      // writes.
      CalcStructureFactor(0, 1, r.H, r.K, r.L, 0, r.FCos, r.FSin, r.FMag);
      sum += r.FCos;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["reflections"] = n;
}
BENCHMARK(BM_StructureFactorsPnma20Sites)->Unit(benchmark::kMillisecond);

}  // namespace
