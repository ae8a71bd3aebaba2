#pragma once
// The dense update of the normal matrix by a block of points, on the vector units
// of the processor the program runs on (chosen once at run time, so one binary runs
// on older processors too).
#include <cstddef>

// Adds sum over the nb points b of dw_b[i] * d_b[j]... for 1 <= i <= j <= n to the
// upper triangle of c, whose element (i, j) is c[i + (j - 1) * n]. Point b's values
// are d[b * stride + k] and dw[b * stride + k] for k = 1..n (dw the weighted ones).
// Elements just below the diagonal may be written too; the caller mirrors the upper
// triangle over them.
void AddPointsToNormalMatrix(double* c, int n, const double* d, const double* dw, int nb, std::size_t stride);

// The gradient of those points: g[k] += sum over the nb points b of r[b] * d[b * stride + k],
// k = 1..n.
void AddPointsToGradient(double* g, int n, const double* d, const double* r, int nb, std::size_t stride);

// A point's weighted derivatives: d[k] := s * src[idx[k]], k = 1..n (src the records'
// derivatives, idx where each matrix index finds its own). Returns how many are not 0.
int GatherScaled(double* d, const double* src, const int* idx, int n, double s);

// The three kernels of one vector level. The functions above run the best level this
// processor has; tests run every level it can on the same points.
enum class VectorLevel { Plain, Avx2, Avx512 };
struct NormalMatrixKernels {
  void (*AddPoints)(double* c, int n, const double* d, const double* dw, int nb, std::size_t stride) = nullptr;
  void (*AddGradient)(double* g, int n, const double* d, const double* r, int nb, std::size_t stride) = nullptr;
  int (*Gather)(double* d, const double* src, const int* idx, int n, double s) = nullptr;
};
// The kernels of `level`; false (and no kernels) when this processor cannot run them.
bool KernelsOfLevel(VectorLevel level, NormalMatrixKernels& kernels);
