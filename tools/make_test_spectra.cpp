// Makes src/spectra/test_spectra.txt, the count tables of the Test menu, from the
// program's own models: the ZrO2 time-of-flight spectrum from the Rietveld profile of
// the test phase, the peak-analysis spectra from the peak sum, each on a polynomial
// background with Poisson noise drawn from the program's random generator (seeded as
// at start-up). Built with -DRIVAR_TOOLS=ON; run as
//   build/make_test_spectra > src/spectra/test_spectra.txt
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/crystal_records.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/peak_search.h"
#include "core/random.h"
#include "core/spectrum.h"
#include "crystal/hkl.h"
#include "crystal/peak_functions.h"
#include "crystal/profile_shared.h"
#include "crystal/rietveld_model.h"
#include "spectra/test_data.h"

namespace {

PARREC& Rec(int k) { return FitObj->Params[static_cast<size_t>(k)]; }

// The ZrO2 noise comes from a stream of its own; the peak-analysis tables go on from
// the state in which an earlier ZrO2 table, drawn from the start-up seeds, left the
// stream, so that they stay as they are.
constexpr long long ZrO2Seed1 = 24690, ZrO2Seed2 = 135780;
constexpr long long PeakTablesSeed1 = 1048164408, PeakTablesSeed2 = 870007665;

// Poisson deviate: products of uniforms (exact) over pieces of mean at most 30.
double Poisson(double mean) {
  if (!(mean > 0)) return 0;
  double total = 0;
  while (mean > 0) {
    const double piece = std::min(mean, 30.0);
    mean -= piece;
    const double limit = std::exp(-piece);
    double p = RandomUniform();
    int k = 0;
    while (p > limit) {
      p *= RandomUniform();
      ++k;
    }
    total += k;
  }
  return total;
}

void Print(const char* head, const std::vector<double>& v, int decimals) {
  std::printf("%s\n", head);
  for (size_t i = 0; i < v.size(); ++i) std::printf("%.*f%s", decimals, v[i], (i % 10 == 9 || i + 1 == v.size()) ? "\n" : " ");
}

void SetInterval(TSpectrum& s, int first, int last) {
  IntervalFirst = s.AnalysisFirst = first;
  IntervalLast = s.AnalysisLast = last;
  IntervalLength = last - first + 1;
}

// ---- ZrO2: the Rietveld profile over channels 60..805 of spectrum 1 ----
std::vector<double> RietveldCounts() {
  MainMode = 0;
  CurSpectrum = 1;
  SetRietveldSpectraHeaders();
  SetZrO2Phase();
  TSpectrum& s = *Spectra[1];
  SetInterval(s, 60, 805);
  GenerateHkls(1, 0.75, 4.6);
  int n = 0;
  CalcParamArraySize(n, MainMode);
  FitObj->NPar = n;
  FitObj->InitParArray();
  FitObj->NPoints = IntervalLength;
  Rec(1).Value = s.FlightPath;
  Rec(3).Value = s.Delay;
  // A fifth-order background falling across the spectrum.
  const double background[6] = {70, -45, 18, -9, 4, -2};
  const int o = PhaseParamOffset(1);
  const LATTICE& ph = Phases[1];
  Rec(o + 1).Value = ZrO2TestScale;
  for (int t = 0; t < 6; ++t) Rec(o + 2 + t).Value = ph.MetricTerms[t == 3 ? 6 : t == 5 ? 4 : t + 1];
  Rec(o + 8).Value = ZrO2TestWidth;
  Rec(o + 9).Value = 0;
  for (int i = 1; i <= ph.AtomCount; ++i) {
    const ATOM& a = Atoms[static_cast<size_t>(i)][1];
    const double v[10] = {a.Occupation, a.X, a.Y, a.Z, a.T11, a.T12, a.T13, a.T22, a.T23, a.T33};
    for (int t = 0; t < 10; ++t) Rec(o + 10 * i + 1 + t).Value = v[t];
  }
  for (int k = 1; k <= n; ++k) Rec(k).Lower = Rec(k).Upper = Rec(k).Value;
  auto profile = [&] {
    std::vector<double> y(static_cast<size_t>(IntervalLength));
    for (int N = 1; N <= IntervalLength; ++N) {
      double obs = 0, w = 0, f = 0;
      RietveldProfileFunction(obs, w, f, N, 1);
      y[static_cast<size_t>(N - 1)] = f;
    }
    return y;
  };
  for (int i = 0; i < 6; ++i) Rec(4 + i).Value = Rec(4 + i).Lower = Rec(4 + i).Upper = background[i];
  std::vector<double> y = profile();
  for (double& v : y) v = std::max(0.0, Poisson(v));
  return y;
}

// ---- The peak sum over channels 1..n of spectrum 1 ----
std::vector<double> PeakSumCounts(int channels, const std::vector<TestPeak>& peaks, double width0, double width1,
                                  const double (&background)[6], double targetTop) {
  MainMode = 3;
  CurSpectrum = 1;
  TSpectrum& s = *Spectra[1];
  s.Kind = 2;
  s.First = 1;
  s.Last = channels;
  SetInterval(s, 1, channels);
  const int np = static_cast<int>(peaks.size());
  MarkedCount = np;
  for (int k = 1; k <= np; ++k) {
    MarkedPos[static_cast<size_t>(k)] = peaks[static_cast<size_t>(k - 1)].Position;
    PointModels[static_cast<size_t>(k)] = 1;
  }
  ModelsInUse = 1;
  const int n = 2 * np + 18;
  FitObj->NPar = n;
  FitObj->InitParArray();
  FitObj->NPoints = IntervalLength;
  for (int k = 1; k <= n; ++k) Rec(k).Value = 0;
  for (int k = 1; k <= np; ++k) {
    Rec(6 + k).Value = peaks[static_cast<size_t>(k - 1)].Height;
    Rec(6 + np + k).Value = peaks[static_cast<size_t>(k - 1)].Position;
  }
  Rec(2 * np + 6 + 1).Value = width0;
  Rec(2 * np + 12 + 1).Value = width1;
  for (int k = 1; k <= n; ++k) Rec(k).Lower = Rec(k).Upper = Rec(k).Value;
  auto profile = [&] {
    std::vector<double> y(static_cast<size_t>(channels));
    for (int N = 1; N <= channels; ++N) {
      double obs = 0, w = 0, f = 0;
      PeakSumModelFunction(obs, w, f, N, 1);
      y[static_cast<size_t>(N - 1)] = f;
    }
    return y;
  };
  const std::vector<double> bare = profile();
  const double top = *std::max_element(bare.begin(), bare.end());
  for (int k = 1; k <= np; ++k) Rec(6 + k).Value = Rec(6 + k).Lower = Rec(6 + k).Upper = Rec(6 + k).Value * targetTop / top;
  for (int i = 0; i < 6; ++i) Rec(1 + i).Value = Rec(1 + i).Lower = Rec(1 + i).Upper = background[i];
  return profile();
}

}  // namespace

int main() {
  ResetAnalysisState();
  ResetCrystalRecords();
  ResetHklState();
  ResetRietveldModelState();
  ResetProfileSharedState();
  ResetRandom();
  CreateFitObj();
  CreatePeakModels();
  CreateSpectra("");

  std::printf("* The count tables of the Test menu, made by tools/make_test_spectra.cpp from the\n"
              "* program's Rietveld profile and peak sum with Poisson noise; do not edit by hand.\n");
  RandomSeed1 = ZrO2Seed1;
  RandomSeed2 = ZrO2Seed2;
  Print("RIETVELD 746", RietveldCounts(), 0);
  RandomSeed1 = PeakTablesSeed1;
  RandomSeed2 = PeakTablesSeed2;

  // Small peaks on a falling background; the strongest at channel 129.
  {
    std::vector<TestPeak> peaks = {{SmallPeakPositions[0], 1.0}};
    for (int k = 1; k < 27; ++k) peaks.push_back({SmallPeakPositions[k], 0.03 + 0.12 * RandomUniform()});
    const double background[6] = {24, -19, 7, -3, 1, 0};
    const std::vector<double> model = PeakSumCounts(1619, peaks, 6.0, 0.0, background, 560);
    // Noise drawn again until the strongest channel is the top of the strongest peak.
    std::vector<double> y;
    do {
      y = model;
      for (double& v : y) v = Poisson(v);
    } while (std::max_element(y.begin(), y.end()) - y.begin() != 128);
    Print("SMALLPEAK 1619", y, 0);
  }
  // Record 1: strong peaks with a large flat background taken off again, so that the
  // noise leaves a few channels below zero.
  {
    const std::vector<TestPeak> peaks(std::begin(HighCountPeaks), std::end(HighCountPeaks));
    const double background[6] = {12000, 0, 0, 0, 0, 0};
    std::vector<double> y = PeakSumCounts(390, peaks, 5.0, 1.0, background, 125000);
    for (double& v : y) v = Poisson(v) - 12000;
    Print("RECORD 1 hicount.spc 390 0.0 High counts", y, 0);
  }
  // Record 2: one asymmetric peak on a sloping background.
  {
    const std::vector<TestPeak> peaks(std::begin(AsymmetricPeakParts), std::end(AsymmetricPeakParts));
    const double background[6] = {1900, -300, 60, 0, 0, 0};
    std::vector<double> y = PeakSumCounts(415, peaks, 7.0, 0.0, background, 21000);
    for (double& v : y) v = Poisson(v);
    Print("RECORD 2 asympeak.spc 415 0.0 Asymmetric peak", y, 0);
  }
  // Record 3: two exponential decays on a constant, errors 0.01.
  {
    std::vector<double> y(277);
    for (int i = 1; i <= 277; ++i) {
      const double v = 19.17 * std::exp(-(i - 1) / 25.0) + 7.9 * std::exp(-(i - 1) / 80.0) + 1.61;
      y[static_cast<size_t>(i - 1)] = v + 0.02 * (RandomUniform() - 0.5);
    }
    Print("RECORD 3 decay.spc 277 0.0 Two decays", y, 4);
  }
  FreeSpectra();
  FreePeakModels();
  FreeFitObj();
  return 0;
}
