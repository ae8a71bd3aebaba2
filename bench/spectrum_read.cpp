// Reading a full spectrum of 16384 channels in each of the four file types.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "core/common.h"
#include "core/spectrum.h"

namespace {

// Writes the four files once, in a temporary directory removed at exit.
class SpectrumFiles {
 public:
  SpectrumFiles() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("rivar_bench_spectrum_" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    TSpectrum s("");
    std::mt19937 gen(3);
    for (int ch = 1; ch <= MaxChannels; ++ch) {
      s.Counts[ch] = 1000.0 + 800.0 * std::sin(ch * 0.01) + static_cast<double>(gen() % 100);
      s.Errors[ch] = std::sqrt(s.Counts[ch]);
      s.X[ch] = 0.3 + ch * 0.0002;
    }
    s.First = 1;
    s.Last = MaxChannels;
    s.FindMinMax();
    s.WriteBinary16(1, MaxChannels, Name(1));
    s.WriteBinary32(1, MaxChannels, Name(2));
    s.WriteCountsText(1, MaxChannels, Name(3), 2, false);
    s.WriteXYText(1, MaxChannels, Name(4), 2, false, true);
  }
  ~SpectrumFiles() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Name(int type) const { return (dir_ / ("spectrum." + std::to_string(type))).string(); }

 private:
  std::filesystem::path dir_;
};

const SpectrumFiles& Files() {
  static SpectrumFiles files;
  return files;
}

void ReadType(benchmark::State& state, int type) {
  auto s = std::make_unique<TSpectrum>(Files().Name(type));
  bool ok = false;
  for (auto _ : state) {
    switch (type) {
      case 1: s->ReadBinary16(ok); break;
      case 2: s->ReadBinary32(ok); break;
      case 3: s->ReadCountsText(1, ok); break;
      default: s->ReadXYText(1, ok); break;
    }
    if (!ok || s->Last != MaxChannels) state.SkipWithError("reading failed");
    benchmark::DoNotOptimize(s->Counts.data());
  }
  state.SetItemsProcessed(state.iterations() * MaxChannels);
}

void BM_ReadBinary16(benchmark::State& state) { ReadType(state, 1); }
void BM_ReadBinary32(benchmark::State& state) { ReadType(state, 2); }
void BM_ReadCountsText(benchmark::State& state) { ReadType(state, 3); }
void BM_ReadXYText(benchmark::State& state) { ReadType(state, 4); }

}  // namespace

BENCHMARK(BM_ReadBinary16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadBinary32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadCountsText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadXYText)->Unit(benchmark::kMicrosecond);
