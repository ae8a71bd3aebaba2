// Reading a full spectrum of 16384 channels in each of the four file types.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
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
    // The random suffix gives each run its own directory.
    dir_ = std::filesystem::temp_directory_path() / ("rivar_bench_spectrum_" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    TSpectrum s("");
    // A fixed seed makes the files the same on every run; counts lie between 200 and 1899 (1000 ±
    // 800 plus 0..99).
    std::mt19937 gen(3);
    for (int ch = 1; ch <= MaxChannels; ++ch) {
      s.Counts[ch] = 1000.0 + 800.0 * std::sin(ch * 0.01) + static_cast<double>(gen() % 100);
      s.Errors[ch] = std::sqrt(s.Counts[ch]);
      // X rises from 0.3002 to 3.5768 over 16384 channels.
      s.X[ch] = 0.3 + ch * 0.0002;
    }
    s.First = 1;
    s.Last = MaxChannels;
    s.FindMinMax();
    // File types 1 to 4 here match the names given by Name() and the cases in ReadType.
    s.WriteBinary16(1, MaxChannels, Name(1));
    s.WriteBinary32(1, MaxChannels, Name(2));
    s.WriteCountsText(1, MaxChannels, Name(3), 2, false);
    s.WriteXYText(1, MaxChannels, Name(4), 2, false, true);
  }
  ~SpectrumFiles() {
    std::error_code ec;
    // The error_code overload reports a failed removal in ec instead of throwing from the
    // destructor.
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Name(int type) const { return (dir_ / ("spectrum." + std::to_string(type))).string(); }

 private:
  std::filesystem::path dir_;
};

const SpectrumFiles& Files() {
  // The function-local static writes the files on first use only and removes them when the program
  // exits.
  static SpectrumFiles files;
  return files;
}

void ReadType(benchmark::State& state, int type) {
  // The spectrum holds the file name, and each iteration reads the same file again.
  auto s = std::make_unique<TSpectrum>(Files().Name(type));
  bool ok = false;
  for (auto _ : state) {
    switch (type) {
      case 1: s->ReadBinary16(ok); break;
      case 2: s->ReadBinary32(ok); break;
      case 3: s->ReadCountsText(1, ok); break;
      default: s->ReadXYText(1, ok); break;
    }
    // A read that returns fewer channels counts as a failure, like a false ok.
    if (!ok || s->Last != MaxChannels) state.SkipWithError("reading failed");
    benchmark::DoNotOptimize(s->Counts.data());
  }
  state.SetItemsProcessed(state.iterations() * MaxChannels);
}

// Yardsticks on the same files: the bytes read and copied, the bytes read and taken
// as an array of numbers, and the text read by a general-purpose number loader.
std::string Slurp(const std::string& name) {
  std::string bytes;
  // If the file cannot be opened, the result is empty, so the yardsticks then copy or parse
  // nothing.
  if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    bytes.resize(static_cast<std::size_t>(std::ftell(f)));
    std::rewind(f);
    // Resizing to the count fread returns drops any tail that was not read.
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
  }
  return bytes;
}

void BM_MemoryCopyOfFile(benchmark::State& state) {
  const std::string name = Files().Name(static_cast<int>(state.range(0)));
  std::vector<char> copy(static_cast<std::size_t>(MaxChannels) * 4);
  for (auto _ : state) {
    const std::string bytes = Slurp(name);
    // The copy is capped at the buffer's 4 bytes a channel, so a longer file copies only its first
    // 4*MaxChannels bytes.
    std::memcpy(copy.data(), bytes.data(), std::min(bytes.size(), copy.size()));
    benchmark::DoNotOptimize(copy.data());
  }
}

// What no reader of a binary file can go below: the bytes read and copied, and the
// two channel arrays (counts and errors, 8 bytes a channel each) written once.
void BM_FileAndOutputFloor(benchmark::State& state) {
  const std::string name = Files().Name(static_cast<int>(state.range(0)));
  auto s = std::make_unique<TSpectrum>(name);
  for (auto _ : state) {
    const std::string bytes = Slurp(name);
    benchmark::DoNotOptimize(bytes.data());
    // Zeroing both arrays stands for the cost of writing each channel's count and error once.
    std::memset(s->Counts.data(), 0, sizeof(double) * MaxChannels);
    std::memset(s->Errors.data(), 0, sizeof(double) * MaxChannels);
    benchmark::DoNotOptimize(s->Counts.data());
    benchmark::DoNotOptimize(s->Errors.data());
  }
}

void BM_PlainArrayRead16(benchmark::State& state) {
  std::vector<std::uint16_t> words(MaxChannels);
  std::vector<double> values(MaxChannels);
  for (auto _ : state) {
    std::FILE* f = std::fopen(Files().Name(1).c_str(), "rb");
    const std::size_t n = std::fread(words.data(), 2, words.size(), f);
    std::fclose(f);
    // Each 16-bit word is widened to a double with no other conversion.
    for (std::size_t i = 0; i < n; ++i) values[i] = words[i];
    benchmark::DoNotOptimize(values.data());
  }
}

void BM_StrtodLoader(benchmark::State& state) {
  const std::string name = Files().Name(static_cast<int>(state.range(0)));
  std::vector<double> values;
  // Room for three numbers a channel keeps push_back from reallocating for files that hold no more
  // than that.
  values.reserve(3 * MaxChannels);
  for (auto _ : state) {
    const std::string text = Slurp(name);
    values.clear();
    const char* p = text.c_str();
    char* end = nullptr;
    for (;;) {
      const double v = std::strtod(p, &end);
      // strtod leaves end at p when nothing parses, so the loop stops at the end of the text or at
      // the first text that is not a number.
      if (end == p) break;
      values.push_back(v);
      p = end;
    }
    benchmark::DoNotOptimize(values.data());
  }
}

void BM_ReadBinary16(benchmark::State& state) { ReadType(state, 1); }
void BM_ReadBinary32(benchmark::State& state) { ReadType(state, 2); }
void BM_ReadCountsText(benchmark::State& state) { ReadType(state, 3); }
void BM_ReadXYText(benchmark::State& state) { ReadType(state, 4); }

}  // namespace

// Arguments are file types: 1 and 2 are the binary files, 3 and 4 the text files.
BENCHMARK(BM_MemoryCopyOfFile)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FileAndOutputFloor)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainArrayRead16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StrtodLoader)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadBinary16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadBinary32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadCountsText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadXYText)->Unit(benchmark::kMicrosecond);
