// Formatting and reading numbers: every report line and every text spectrum goes
// through these.
#include <benchmark/benchmark.h>

#include <array>
#include <sstream>
#include <string>

#include "core/common.h"

namespace {

void BM_FormatReal(benchmark::State& state) {
  double x = 1234.5678;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatReal(12, 4, x).data());
    x += 0.001;
  }
}
BENCHMARK(BM_FormatReal);

void BM_StrToRealCode(benchmark::State& state) {
  double x = 0;
  int ok = 0;
  for (auto _ : state) {
    StrToRealCode("  -1234.5678E-3", x, ok);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_StrToRealCode);

// A counts text of 16384 channels, eight numbers a line.
void BM_ReadRealsFromText16384(benchmark::State& state) {
  std::string text;
  for (int i = 1; i <= NumBufSize; ++i) {
    text += FormatReal(10, 1, i * 3.7);
    text += i % 8 == 0 ? "\r\n" : ",";
  }
  static std::array<double, NumBufSize + 1> a;
  for (auto _ : state) {
    std::istringstream f(text);
    int n = 0;
    ReadRealsFromText(f, 1, NumBufSize, a, n);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * NumBufSize);
}
BENCHMARK(BM_ReadRealsFromText16384);

}  // namespace
