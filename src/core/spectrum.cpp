#include "core/spectrum.h"

#include <cmath>

// ---- Module globals ----
int VarianceMode = 0;
int WeightMode = 0;
bool HaveErrorColumn = false;
double SmallStatistics = 20.0;
double SpikeFitLimit = 1.25;
double SpikeLimit = 10.0;
bool SkipHeader = false;
bool SwapWords = false;
bool StartChannelOne = true;

namespace {
LREC MakeList(std::initializer_list<const char*> items, int defaultItem) {
  LREC list;
  int i = 0;
  for (const char* item : items) list.Items[i++] = item;
  list.Count = i;
  list.Default = defaultItem;
  return list;
}
LREC InitialBackgroundKinds() {
  return MakeList({"  No background", "Constant", "Linear", "Quadratic", "Cubic", "Of 4th order",
                   "Of 5th order", "  Real shape"},
                  4);
}
LREC InitialSpectrumChoices() { return MakeList({" 0 (effective)", " 1", " 2", " 3", " 4"}, 2); }
LREC InitialBackgroundSources() { return MakeList({" Polynomial", " Real background"}, 1); }
}  // namespace

LREC BackgroundKinds = InitialBackgroundKinds();
LREC SpectrumChoices = InitialSpectrumChoices();
LREC BackgroundSources = InitialBackgroundSources();

std::array<std::unique_ptr<TSpectrum>, 5> Spectra;

void ResetSpectrumModule() {
  VarianceMode = 0;
  WeightMode = 0;
  HaveErrorColumn = false;
  SmallStatistics = 20.0;
  SpikeFitLimit = 1.25;
  SpikeLimit = 10.0;
  SkipHeader = false;
  SwapWords = false;
  StartChannelOne = true;
  BackgroundKinds = InitialBackgroundKinds();
  SpectrumChoices = InitialSpectrumChoices();
  BackgroundSources = InitialBackgroundSources();
}

void CreateSpectra(const std::string& startDir) {
  for (auto& s : Spectra) s = std::make_unique<TSpectrum>(startDir);
}

void FreeSpectra() {
  for (auto& s : Spectra) s.reset();
}

// ---- TSpectrum ----

TSpectrum::TSpectrum(const std::string& AFileName) : FileName(AFileName), VarFileName(AFileName) {
  Errors.fill(1.0);
  for (int ch = 0; ch <= MaxChannels; ++ch) X[ch] = ch;
  WeightMode = 0;
  HaveErrorColumn = false;
}

void SwapWords32(std::int32_t value, std::int32_t& result) {
  std::uint32_t u = static_cast<std::uint32_t>(value);
  result = static_cast<std::int32_t>((u << 16) | (u >> 16));
}
