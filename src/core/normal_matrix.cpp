/*
 * Adds up the normal-equation sums over blocks of points: c(i, j) += sum over b of d_i * dw_j for
 * rows up to each diagonal, and g(k) += sum of r * d_k. It also gathers scaled values into the
 * records those sums read. Every array is 1-based: point b's values sit at d[b * stride + k] for k
 * = 1..n, and element (i, j) sits at c[(j - 1) * n + i]. Results are added into c and g, so
 * successive blocks accumulate. Each public entry picks an implementation once, at its first call,
 * from the processor's features: AVX-512, then AVX2, then a two-lane generic build. KernelsOfLevel
 * picks a level on request.
 */
#include "core/normal_matrix.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// Built with floating-point contraction (see CMakeLists.txt): the sums below become
// fused multiply-adds where the processor has them.

namespace {

// V doubles side by side, one vector register of the target (or two, or four).
template <int V>
struct VecOf;
// vector_size is in bytes, so 16 holds two doubles, 32 four and 64 eight; lanes index like an
// array, and + and * act lane by lane.
template <>
struct VecOf<2> {
  typedef double type __attribute__((vector_size(16)));
};
template <>
struct VecOf<4> {
  typedef double type __attribute__((vector_size(32)));
};
template <>
struct VecOf<8> {
  typedef double type __attribute__((vector_size(64)));
};

// One kernel for every vector width: a tile of MR vectors of V rows by NR columns
// stays in registers over the whole block of points, so that each loaded derivative
// serves NR columns and the matrix is read and written once per block.
template <int V, int MR, int NR>
[[gnu::always_inline]] inline void AddBlock(double* c, int n, const double* d, const double* dw, int nb,
                                            std::size_t stride) {
  using Vec = typename VecOf<V>::type;
  // Unaligned vector loads and stores, spelt out: a helper taking or returning the
  // vector by value would not be inlined into the targeted kernels.
#define RIVAR_LOAD(v, p) std::memcpy(&(v), (p), sizeof(Vec))
// Adds to what is already in memory, so c keeps the sums of earlier blocks.
#define RIVAR_ADD_TO(p, v)              \
  do {                                  \
    Vec t_;                             \
    std::memcpy(&t_, (p), sizeof(Vec)); \
    t_ += (v);                          \
    std::memcpy((p), &t_, sizeof(Vec)); \
  } while (0)
  // Columns go in groups of NR, and the last group may be narrower; e.g. n = 10, NR = 4 gives
  // groups at 1, 5 and 9, the last with jn = 2.
  for (int j0 = 1; j0 <= n; j0 += NR) {
    const int jn = std::min(NR, n - j0 + 1);
    // Rows 1..rows of these columns reach their diagonal; rows below it may be
    // summed too (they are overwritten), but never past the column's end n.
    const int rows = j0 + jn - 1;
    int i0 = 1;
    // Only a full-width group uses the register tiles; a narrower one goes straight to the
    // per-column loop with i0 = 1.
    if (jn == NR) {
      // A tile of MR*V rows is taken only while its last row stays at or above the group's last
      // diagonal, and rows never exceeds n.
      for (; i0 + MR * V - 1 <= rows; i0 += MR * V) {
        // One accumulator per vector of rows and per column, summed over all nb points before c is
        // touched.
        Vec acc[MR][NR] = {};
        for (int b = 0; b < nb; ++b) {
          const double* db = d + static_cast<std::size_t>(b) * stride + i0;
          const double* wb = dw + static_cast<std::size_t>(b) * stride + j0;
          Vec x[MR];
#pragma GCC unroll 4
          for (int r = 0; r < MR; ++r) RIVAR_LOAD(x[r], db + r * V);
#pragma GCC unroll 8
          for (int q = 0; q < NR; ++q) {
            Vec s;
#pragma GCC unroll 8
            // Broadcasts column q's weighted value of point b to every lane, so one multiply
            // yields V rows' products.
            for (int l = 0; l < V; ++l) s[l] = wb[q];
#pragma GCC unroll 4
            for (int r = 0; r < MR; ++r) acc[r][q] += x[r] * s;
          }
        }
#pragma GCC unroll 8
        for (int q = 0; q < NR; ++q) {
          double* cq = c + static_cast<std::ptrdiff_t>(j0 + q - 1) * n + i0;
#pragma GCC unroll 4
          for (int r = 0; r < MR; ++r) RIVAR_ADD_TO(cq + r * V, acc[r][q]);
        }
      }
      // One vector of rows at a time.
      for (; i0 <= rows && i0 + V - 1 <= n; i0 += V) {
        Vec acc[NR] = {};
        for (int b = 0; b < nb; ++b) {
          Vec x;
          RIVAR_LOAD(x, d + static_cast<std::size_t>(b) * stride + i0);
          const double* wb = dw + static_cast<std::size_t>(b) * stride + j0;
#pragma GCC unroll 8
          for (int q = 0; q < NR; ++q) {
            Vec s;
#pragma GCC unroll 8
            for (int l = 0; l < V; ++l) s[l] = wb[q];
            acc[q] += x * s;
          }
        }
#pragma GCC unroll 8
        for (int q = 0; q < NR; ++q) RIVAR_ADD_TO(c + static_cast<std::ptrdiff_t>(j0 + q - 1) * n + i0, acc[q]);
      }
    }
    // Each column on its own from there: vectors while they fit, then single rows.
    for (int q = 0; q < jn; ++q) {
      const int j = j0 + q;
      double* cj = c + static_cast<std::ptrdiff_t>(j - 1) * n;
      int i = i0;
      // i <= j keeps the vector's first row on or above the diagonal, and i + V - 1 <= n keeps the
      // whole vector inside the column.
      for (; i <= j && i + V - 1 <= n; i += V) {
        Vec acc = {};
        for (int b = 0; b < nb; ++b) {
          Vec x;
          RIVAR_LOAD(x, d + static_cast<std::size_t>(b) * stride + i);
          Vec s;
          const double w = dw[static_cast<std::size_t>(b) * stride + j];
#pragma GCC unroll 8
          for (int l = 0; l < V; ++l) s[l] = w;
          acc += x * s;
        }
        RIVAR_ADD_TO(cj + i, acc);
      }
      for (; i <= j; ++i) {
        double sum = 0;
        for (int b = 0; b < nb; ++b)
          sum += d[static_cast<std::size_t>(b) * stride + i] * dw[static_cast<std::size_t>(b) * stride + j];
        cj[i] += sum;
      }
    }
  }
}

#undef RIVAR_LOAD
#undef RIVAR_ADD_TO

// g[k] += sum over b of r[b] d[b * stride + k], V lanes of k at a time, four points a round.
template <int V>
[[gnu::always_inline]] inline void GradientOfBlock(double* __restrict g, int n, const double* __restrict d,
                                                   const double* __restrict r, int nb, std::size_t stride) {
  using Vec = typename VecOf<V>::type;
  // Starts at row 1 like the records; e.g. n = 10, V = 4 runs vectors at k = 1 and 5 and leaves 9
  // and 10 to the scalar loop.
  int k = 1;
  for (; k + V - 1 <= n; k += V) {
    Vec acc;
    // Starts from the current g, so blocks accumulate.
    std::memcpy(&acc, g + k, sizeof(Vec));
    for (int b = 0; b < nb; ++b) {
      Vec x, s;
      std::memcpy(&x, d + static_cast<std::size_t>(b) * stride + k, sizeof(Vec));
      for (int l = 0; l < V; ++l) s[l] = r[b];
      acc += x * s;
    }
    std::memcpy(g + k, &acc, sizeof(Vec));
  }
  for (; k <= n; ++k) {
    double sum = g[k];
    for (int b = 0; b < nb; ++b) sum += r[b] * d[static_cast<std::size_t>(b) * stride + k];
    g[k] = sum;
  }
}

// Sets d[k] = s * src[idx[k]] for k = 1..n and returns how many products are non-zero. NaN counts
// as non-zero, as with the unordered compare of the vector versions.
int GatherPlain(double* d, const double* src, const int* idx, int n, double s) {
  int m = 0;
  for (int k = 1; k <= n; ++k) {
    const double v = s * src[idx[k]];
    d[k] = v;
    m += v != 0;
  }
  return m;
}

using Kernel = void (*)(double*, int, const double*, const double*, int, std::size_t);
using Gatherer = int (*)(double*, const double*, const int*, int, double);
using GradientAdder = void (*)(double*, int, const double*, const double*, int, std::size_t);

#if defined(__x86_64__) || defined(__i386__)
// target lets these bodies use AVX-512 or AVX2 with FMA without building the whole file for them,
// so they may run only after the processor check passes. The widths give tiles of 24 rows by 8
// columns here, 12 by 4 for AVX2 and 6 by 4 for the plain build.
__attribute__((target("avx512f,fma"))) void AddBlockAvx512(double* c, int n, const double* d, const double* dw,
                                                           int nb, std::size_t stride) {
  AddBlock<8, 3, 8>(c, n, d, dw, nb, stride);
}
__attribute__((target("avx2,fma"))) void AddBlockAvx2(double* c, int n, const double* d, const double* dw, int nb,
                                                      std::size_t stride) {
  AddBlock<4, 3, 4>(c, n, d, dw, nb, stride);
}
__attribute__((target("avx512f,fma"))) void GradientAvx512(double* g, int n, const double* d, const double* r,
                                                           int nb, std::size_t stride) {
  GradientOfBlock<8>(g, n, d, r, nb, stride);
}
__attribute__((target("avx2,fma"))) void GradientAvx2(double* g, int n, const double* d, const double* r, int nb,
                                                      std::size_t stride) {
  GradientOfBlock<4>(g, n, d, r, nb, stride);
}
// The derivatives lie a record (80 bytes) apart: the gather instructions fetch them
// eight (four) at a time.
__attribute__((target("avx512f"))) int GatherAvx512(double* d, const double* src, const int* idx, int n, double s) {
  const __m512d sv = _mm512_set1_pd(s), zero = _mm512_setzero_pd();
  int m = 0, k = 1;
  for (; k + 7 <= n; k += 8) {
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(idx + k));
    // Scale 8 makes each idx entry an index of doubles in src; mask 0xFF gathers all eight lanes.
    const __m512d v = _mm512_mul_pd(_mm512_mask_i32gather_pd(zero, 0xFF, at, src, 8), sv);
    _mm512_storeu_pd(d + k, v);
    // Counts the set bits of the compare mask, i.e. the non-zero products among these eight.
    m += __builtin_popcount(_mm512_cmp_pd_mask(v, zero, _CMP_NEQ_UQ));
  }
  // Shifting d and idx back by k - 1 lets GatherPlain's loop from 1 cover elements k..n; e.g. n =
  // 10 ends the vector loop at k = 9, leaving a tail of 2.
  return m + GatherPlain(d + k - 1, src, idx + k - 1, n - k + 1, s);
}
__attribute__((target("avx2"))) int GatherAvx2(double* d, const double* src, const int* idx, int n, double s) {
  const __m256d sv = _mm256_set1_pd(s), zero = _mm256_setzero_pd();
  // Every bit set in every lane: the AVX2 gather fetches a lane only where its mask's top bit is
  // set.
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  int m = 0, k = 1;
  for (; k + 3 <= n; k += 4) {
    const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(idx + k));
    const __m256d v = _mm256_mul_pd(_mm256_mask_i32gather_pd(zero, src, at, all, 8), sv);
    _mm256_storeu_pd(d + k, v);
    m += __builtin_popcount(_mm256_movemask_pd(_mm256_cmp_pd(v, zero, _CMP_NEQ_UQ)));
  }
  return m + GatherPlain(d + k - 1, src, idx + k - 1, n - k + 1, s);
}
#endif
void AddBlockPlain(double* c, int n, const double* d, const double* dw, int nb, std::size_t stride) {
  AddBlock<2, 3, 4>(c, n, d, dw, nb, stride);
}
void GradientPlain(double* g, int n, const double* d, const double* r, int nb, std::size_t stride) {
  GradientOfBlock<2>(g, n, d, r, nb, stride);
}

// Gathering needs no FMA, so only avx512f or avx2 is tested here; __builtin_cpu_init must run
// before __builtin_cpu_supports.
Gatherer ChooseGatherer() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return GatherAvx512;
  if (__builtin_cpu_supports("avx2")) return GatherAvx2;
#endif
  return GatherPlain;
}

GradientAdder ChooseGradientAdder() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("fma")) return GradientAvx512;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return GradientAvx2;
#endif
  return GradientPlain;
}

Kernel ChooseKernel() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("fma")) return AddBlockAvx512;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return AddBlockAvx2;
#endif
  return AddBlockPlain;
}

}  // namespace

bool KernelsOfLevel(VectorLevel level, NormalMatrixKernels& kernels) {
  // Reset first, so a false return leaves it default-constructed rather than holding an earlier
  // level's kernels.
  kernels = NormalMatrixKernels{};
  switch (level) {
    case VectorLevel::Plain:
      kernels = {AddBlockPlain, GradientPlain, GatherPlain};
      return true;
#if defined(__x86_64__) || defined(__i386__)
    case VectorLevel::Avx2:
      __builtin_cpu_init();
      if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return false;
      kernels = {AddBlockAvx2, GradientAvx2, GatherAvx2};
      return true;
    case VectorLevel::Avx512:
      __builtin_cpu_init();
      if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("fma")) return false;
      kernels = {AddBlockAvx512, GradientAvx512, GatherAvx512};
      return true;
#endif
    // Also reached for the AVX levels on processors other than x86, where those cases are not
    // compiled.
    default:
      return false;
  }
}

void AddPointsToNormalMatrix(double* c, int n, const double* d, const double* dw, int nb, std::size_t stride) {
  // Chosen once, at the first call; a local static is initialized only once, even with several
  // threads.
  static const Kernel kernel = ChooseKernel();
  if (n > 0 && nb > 0) kernel(c, n, d, dw, nb, stride);
}

void AddPointsToGradient(double* g, int n, const double* d, const double* r, int nb, std::size_t stride) {
  static const GradientAdder adder = ChooseGradientAdder();
  if (n > 0 && nb > 0) adder(g, n, d, r, nb, stride);
}

int GatherScaled(double* d, const double* src, const int* idx, int n, double s) {
  static const Gatherer gatherer = ChooseGatherer();
  // With n <= 0, d is left untouched and 0 is returned.
  return n > 0 ? gatherer(d, src, idx, n, s) : 0;
}
