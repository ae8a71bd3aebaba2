#pragma once
// Numerical tools shared by the whole program: the ten work arrays, the 3x3
// system of the small fits, the error function and the normal distribution,
// table interpolation, local derivatives, sorts, median, peak width, rebinning
// and sums over channel regions. The smoothers live in smoothing.h, the
// Fourier transform in fourier.h and the random generator in random.h.
//
// Arrays keep 1-based indices: a span of size capacity + 1 whose element 0 is
// unused. Every routine stays inside the span it is given.
#include <array>
#include <span>

constexpr int WorkLength = 16384;
using TWorkArray = std::array<double, WorkLength + 1>;  // [1..16384]

// ---- Globals of the numerics module ----
// Callers fill a work array, call a routine and read the result, without
// allocating. WorkA: input of the smoothers; WorkB: their output (also rebin
// and median work); WorkC, WorkD: the peak search; WorkE, WorkF: the peak models;
// WorkG/WorkH: real and imaginary input of the Fourier transform, WorkI/WorkJ its
// output.
extern TWorkArray WorkA, WorkB, WorkC, WorkD, WorkE, WorkF, WorkG, WorkH, WorkI, WorkJ;
// The 3x3 system of the small fits, [1..3][1..3] and [1..3]; Invert3x3 works in place.
extern std::array<std::array<double, 4>, 4> Matrix3;
extern std::array<double, 4> Vector3;

// Clears the work arrays and the 3x3 system.
void ResetNumerics();

// x less its whole part, brought into [0, 1); results within 0.03 of 1 become 0.
double Frac01(double x);

// Determinant of Matrix3 by the rule of Sarrus; ok is false (and Matrix3 left
// alone) when it is 0, else Matrix3 becomes its inverse. Mode 1 takes the matrix
// as symmetric and mirrors the cofactors.
void Invert3x3(bool& ok, int mode, double& det);

// erf(x) by its Maclaurin series; sign(x) beyond |x| > 3.9.
double ErfSeries(double x);
// Standard normal distribution: cdf from a 35-point table (0..3.4, clamped
// beyond it), pdf analytic.
void CalcNormalCdfPdf(double x, double& cdf, double& pdf);

// The table holds n abscissas (ascending or descending) at [1..n] followed by n
// ordinates at [n+1..2n]. Cubic through the four points round the interval of x,
// linear in the first and last interval, the end value beyond the table. False
// (y := 0) when the table does not fit its span or n < 1.
bool InterpolateTable(std::span<const double> table, int n, double& y, double x);

// Value, first and second derivative at point i of WorkA[1..n]: five-point
// Savitzky-Golay formulas, three-point ones at 2 and n-1, the value itself with
// zero derivatives at 1 and n. Points outside 1..n give zeros.
void LocalDerivatives(int n, int i, double& y, double& d1, double& d2);
// The same over any 1-based array (the smoothers use it on their scratch data).
void LocalDerivativesOf(std::span<const double> a, int n, int i, double& y, double& d1,
                        double& d2);

// Keeps, in order, the values >= 0 (mode -1), non-zero (0) or <= 0 (1) of
// buffer[1..n]; n becomes their count.
void FilterBySign(std::span<double> buffer, int& n, int mode);
// Mode -1 sorts buffer[1..n] descending, 1 ascending; mode 0 drops every value
// equal to its right neighbour (and any missing-value marker).
void SortReals(std::span<double> buffer, int& n, int mode);

// Minimum and maximum of a[first..last] with their first positions. A first
// beyond last gives the value at first for both; a first below 1 gives position 1.
void FindMinMaxInRange(std::span<const double> a, int first, int& posMin, int& posMax,
                       double& min, double& max, int last);

// Full width at half maximum (in points) of the peak whose top is point `first`
// of buffer[1..last], from the linearly interpolated half-height crossings on both
// sides; -1 when a side has no crossing or the width is below 0.25.
void PeakFWHM(std::span<const double> buffer, int first, double& width, int last);

// Looks for the highest local maximum of a[first..last] within 5 points of guess,
// then within 48; above the straight background through the two valleys that
// bound it, gives its centroid and its width (PeakFWHM). False when no maximum
// with positive net area and a measurable width is found.
bool RefinePeakMaximum(std::span<const double> a, int first, int last, double guess,
                       double& centre, double& width);

// Median of array[1..n] (copied to WorkB and sorted descending there); 0 for n < 1.
void MedianReals(std::span<const double> array, int n, double& m);

// Compresses WorkA[1..n] by factor into WorkB[1..m]. Refuses n > 8192 with "Too
// long array"; a factor <= 0 or more than 16384 output points give false, m = 0.
bool RebinArray(int n, int& m, double factor);

// Straight background through the two ranges first1..last1 and first2..last2 of
// array: mean channel x0, mean value level and the least-squares slope about x0
// (0 when the channels do not spread).
void CalcRegionMoments(std::span<const double> array, int first1, double& x0, double& slope,
                       double& level, int last2, int first2, int last1);
