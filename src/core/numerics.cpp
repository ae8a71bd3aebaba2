#include "core/numerics.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/messages.h"
#include "core/number_text.h"
#include "core/text_lines.h"

TWorkArray WorkA{}, WorkB{}, WorkC{}, WorkD{}, WorkE{}, WorkF{}, WorkG{}, WorkH{}, WorkI{}, WorkJ{};
std::array<std::array<double, 4>, 4> Matrix3{};
std::array<double, 4> Vector3{};

void ResetNumerics() {
  for (TWorkArray* w : {&WorkA, &WorkB, &WorkC, &WorkD, &WorkE, &WorkF, &WorkG, &WorkH, &WorkI,
                        &WorkJ})
    w->fill(0.0);
  for (auto& row : Matrix3) row.fill(0.0);
  Vector3.fill(0.0);
}

namespace {

// Highest usable 1-based index of a span whose element 0 is unused.
int Top(std::size_t size) {
  return size == 0 ? 0 : static_cast<int>(std::min<std::size_t>(size - 1, 1u << 30));
}

}  // namespace

double Frac01(double x) {
  double r = x;
  if (x > 1.0)
    r = x - std::trunc(x);
  else if (x < 0.0)
    r = 1.0 + x - std::trunc(x);
  if (std::fabs(r - 1.0) < 0.03) r = 0.0;
  return r;
}

void Invert3x3(bool& ok, int mode, double& det) {
  auto& m = Matrix3;
  det = m[1][1] * m[2][2] * m[3][3] + m[1][2] * m[2][3] * m[3][1] + m[1][3] * m[2][1] * m[3][2] -
        m[1][3] * m[2][2] * m[3][1] - m[1][1] * m[2][3] * m[3][2] - m[1][2] * m[2][1] * m[3][3];
  if (det == 0.0 || !std::isfinite(det)) {
    ok = false;
    return;
  }
  ok = true;
  // c[i][j]: cofactor of element (i, j); the inverse is its transpose over det.
  std::array<std::array<double, 4>, 4> c{};
  c[1][1] = m[2][2] * m[3][3] - m[2][3] * m[3][2];
  c[1][2] = m[2][3] * m[3][1] - m[2][1] * m[3][3];
  c[1][3] = m[2][1] * m[3][2] - m[2][2] * m[3][1];
  c[2][2] = m[1][1] * m[3][3] - m[1][3] * m[3][1];
  c[2][3] = m[1][2] * m[3][1] - m[1][1] * m[3][2];
  c[3][3] = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  if (mode == 1) {
    c[2][1] = c[1][2];
    c[3][1] = c[1][3];
    c[3][2] = c[2][3];
  } else {
    c[2][1] = m[1][3] * m[3][2] - m[1][2] * m[3][3];
    c[3][1] = m[1][2] * m[2][3] - m[1][3] * m[2][2];
    c[3][2] = m[1][3] * m[2][1] - m[1][1] * m[2][3];
  }
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) m[i][j] = c[j][i] / det;
}

double ErfSeries(double x) {
  if (std::fabs(x) > 3.9) return x > 0 ? 1.0 : -1.0;
  const double x2 = x * x;
  const double limit = 1e-7 * std::fabs(x);
  double power = x;  // (-1)^k x^(2k+1) / k!
  double sum = 0.0;
  for (int k = 0; k < 60; ++k) {
    const double term = power / (2 * k + 1);
    if (std::fabs(term) < limit) break;
    sum += term;
    power *= -x2 / (k + 1);
  }
  return 1.128379 * sum;
}

namespace {

// Phi(x) - 0.5 at x = 0, 0.1, ..., 3.4: abscissas at [1..35], values at [36..70].
std::array<double, 71> MakeNormalTable() {
  std::array<double, 71> t{};
  for (int i = 0; i < 35; ++i) {
    const double x = 0.1 * i;
    t[i + 1] = x;
    t[i + 36] = 0.5 * std::erf(x / std::sqrt(2.0));
  }
  return t;
}

const std::array<double, 71> NormalTable = MakeNormalTable();

}  // namespace

void CalcNormalCdfPdf(double x, double& cdf, double& pdf) {
  double half = 0.0;
  InterpolateTable(NormalTable, 35, half, std::fabs(x));
  cdf = x >= 0 ? 0.5 + half : 0.5 - half;
  pdf = 0.3989423 * std::exp(-std::min(277.0, x * x / 2));
}

bool InterpolateTable(std::span<const double> table, int n, double& y, double x) {
  y = 0.0;
  if (n < 1 || 2 * static_cast<long long>(n) > Top(table.size())) return false;
  const double* xs = table.data();      // xs[1..n]
  const double* ys = table.data() + n;  // ys[1..n]
  if (n == 1) {
    y = ys[1];
    return true;
  }
  const bool ascending = xs[n] >= xs[1];
  auto before = [ascending](double a, double b) { return ascending ? a < b : a > b; };
  // Beyond the table: its end value.
  if (!before(xs[1], x)) {
    y = ys[1];
    return true;
  }
  if (!before(x, xs[n])) {
    y = ys[n];
    return true;
  }
  // Interval j with x between xs[j] and xs[j+1], by bisection.
  int lo = 1, hi = n;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (before(x, xs[mid]))
      hi = mid;
    else
      lo = mid;
  }
  const int j = lo;
  const double h1 = xs[j + 1] - xs[j];
  if (h1 == 0.0) {
    y = ys[j];
    return true;
  }
  const double t = (x - xs[j]) / h1;
  const double linear = ys[j] + t * (ys[j + 1] - ys[j]);
  if (j == 1 || j == n - 1) {
    y = linear;
    return true;
  }
  // Natural cubic spline through the four points j-1..j+2: the second
  // derivatives at the two inner points from the 2x2 spline system.
  const double h0 = xs[j] - xs[j - 1];
  const double h2 = xs[j + 2] - xs[j + 1];
  if (h0 == 0.0 || h2 == 0.0) {
    y = linear;
    return true;
  }
  const double r1 = (ys[j + 1] - ys[j]) / h1 - (ys[j] - ys[j - 1]) / h0;
  const double r2 = (ys[j + 2] - ys[j + 1]) / h2 - (ys[j + 1] - ys[j]) / h1;
  const double a11 = (h0 + h1) / 3, a12 = h1 / 6, a22 = (h1 + h2) / 3;
  const double det = a11 * a22 - a12 * a12;
  if (det == 0.0) {
    y = linear;
    return true;
  }
  const double m1 = (r1 * a22 - a12 * r2) / det;
  const double m2 = (a11 * r2 - a12 * r1) / det;
  const double u = xs[j + 1] - x, v = x - xs[j];
  y = (m1 * u * u * u + m2 * v * v * v) / (6 * h1) + (ys[j] / h1 - m1 * h1 / 6) * u +
      (ys[j + 1] / h1 - m2 * h1 / 6) * v;
  return true;
}

void LocalDerivativesOf(std::span<const double> a, int n, int i, double& y, double& d1,
                        double& d2) {
  y = d1 = d2 = 0.0;
  n = std::min(n, Top(a.size()));
  if (i < 1 || i > n) return;
  y = a[i];
  if (i == 1 || i == n) return;
  if (i == 2 || i == n - 1 || n < 5) {
    // A parabola through three points: the value stays.
    d1 = (a[i + 1] - a[i - 1]) / 2;
    d2 = a[i + 1] - 2 * a[i] + a[i - 1];
    return;
  }
  // Quadratic least squares over five points (Savitzky-Golay).
  y = (-3 * a[i - 2] + 12 * a[i - 1] + 17 * a[i] + 12 * a[i + 1] - 3 * a[i + 2]) / 35;
  d1 = (-2 * a[i - 2] - a[i - 1] + a[i + 1] + 2 * a[i + 2]) / 10;
  d2 = (2 * a[i - 2] - a[i - 1] - 2 * a[i] - a[i + 1] + 2 * a[i + 2]) / 7;
}

void LocalDerivatives(int n, int i, double& y, double& d1, double& d2) {
  LocalDerivativesOf(WorkA, n, i, y, d1, d2);
}

void FilterBySign(std::span<double> buffer, int& n, int mode) {
  n = std::clamp(n, 0, Top(buffer.size()));
  int kept = 0;
  for (int i = 1; i <= n; ++i) {
    const double v = buffer[i];
    const bool keep = mode < 0 ? v >= 0 : mode == 0 ? v != 0 : v <= 0;
    if (keep) buffer[++kept] = v;
  }
  n = kept;
}

void SortReals(std::span<double> buffer, int& n, int mode) {
  n = std::clamp(n, 0, Top(buffer.size()));
  if (n < 1) return;
  double* first = buffer.data() + 1;
  if (mode < 0) {
    std::sort(first, first + n, std::greater<>());
  } else if (mode > 0) {
    std::sort(first, first + n);
  } else {
    for (int i = 1; i < n; ++i)
      if (buffer[i] == buffer[i + 1]) buffer[i] = MissingValue;
    int kept = 0;
    for (int i = 1; i <= n; ++i)
      if (buffer[i] != MissingValue) buffer[++kept] = buffer[i];
    n = kept;
  }
}

void FindMinMaxInRange(std::span<const double> a, int first, int& posMin, int& posMax,
                       double& min, double& max, int last) {
  const int top = Top(a.size());
  posMin = posMax = 0;
  min = max = 0.0;
  if (top < 1) return;
  first = std::clamp(first, 1, top);
  last = std::min(last, top);
  posMin = posMax = first;
  min = max = a[first];
  for (int i = first + 1; i <= last; ++i) {
    if (a[i] < min) {
      min = a[i];
      posMin = i;
    }
    if (a[i] > max) {
      max = a[i];
      posMax = i;
    }
  }
}

void PeakFWHM(std::span<const double> buffer, int first, double& width, int last) {
  width = -1.0;
  last = std::min(last, Top(buffer.size()));
  if (first < 1 || first > last) return;
  const double top = buffer[first];
  if (!(top > 0)) return;
  const double half = top / 2;
  // Differences below this count as flat: no crossing is divided by ~0.
  constexpr double tiny = 1e-10;
  double left = 0.0, right = 0.0;
  bool haveLeft = false, haveRight = false;
  for (int i = first - 1; i >= 1; --i)
    if (buffer[i] <= half) {
      left = i + (half - buffer[i]) / std::max(buffer[i + 1] - buffer[i], tiny);
      haveLeft = true;
      break;
    }
  for (int i = first + 1; i <= last; ++i)
    if (buffer[i] <= half) {
      right = i - (half - buffer[i]) / std::max(buffer[i - 1] - buffer[i], tiny);
      haveRight = true;
      break;
    }
  if (!haveLeft || !haveRight) return;
  const double w = right - left;
  if (w >= 0.25) width = w;
}

namespace {

// Scratch of RefinePeakMaximum: the peak above its background.
TWorkArray NetPeak{};

// Highest local maximum of a[lo..hi] that is not an end of first..last.
int HighestLocalMax(std::span<const double> a, int first, int last, int lo, int hi) {
  lo = std::max(lo, first + 1);
  hi = std::min(hi, last - 1);
  int best = 0;
  for (int i = lo; i <= hi; ++i)
    if (a[i] >= a[i - 1] && a[i] >= a[i + 1] && (best == 0 || a[i] > a[best])) best = i;
  return best;
}

}  // namespace

// The search ring of 5 points catches a guess that is already on the peak; the
// wider ring of 48 catches a guess from a coarser grid (a marked point, a
// compressed search). The background is the chord between the valleys on either
// side, which keeps a sloping background out of the centroid, and the centroid
// (not the top channel) is the position: it uses every point of the peak and so
// gives sub-channel precision.
bool RefinePeakMaximum(std::span<const double> a, int first, int last, double guess,
                       double& centre, double& width) {
  centre = guess;
  width = -1.0;
  first = std::max(first, 1);
  last = std::min(last, Top(a.size()));
  if (last - first < 2 || !std::isfinite(guess)) return false;
  const int g = Round(std::clamp(guess, static_cast<double>(first), static_cast<double>(last)));
  int top = HighestLocalMax(a, first, last, g - 5, g + 5);
  if (top == 0) top = HighestLocalMax(a, first, last, g - 48, g + 48);
  if (top == 0) return false;
  int lo = top, hi = top;
  while (lo > first && a[lo - 1] <= a[lo]) --lo;
  while (hi < last && a[hi + 1] <= a[hi]) ++hi;
  const double slope = hi > lo ? (a[hi] - a[lo]) / (hi - lo) : 0.0;
  double sum = 0.0, moment = 0.0;
  const int n = hi - lo + 1;
  for (int i = lo; i <= hi; ++i) {
    const double net = std::max(0.0, a[i] - (a[lo] + slope * (i - lo)));
    NetPeak[i - lo + 1] = net;
    sum += net;
    moment += net * i;
  }
  if (!(sum > 0)) return false;
  PeakFWHM(NetPeak, top - lo + 1, width, n);
  if (width < 0) return false;
  centre = moment / sum;
  return true;
}

void MedianReals(std::span<const double> array, int n, double& m) {
  m = 0.0;
  n = std::min({n, Top(array.size()), WorkLength});
  if (n < 1) return;
  if (array.data() != WorkB.data())
    std::copy(array.begin() + 1, array.begin() + 1 + n, WorkB.begin() + 1);
  std::sort(WorkB.begin() + 1, WorkB.begin() + 1 + n, std::greater<>());
  m = n % 2 == 1 ? WorkB[(n + 1) / 2] : (WorkB[n / 2] + WorkB[n / 2 + 1]) / 2;
}

bool RebinArray(int n, int& m, double factor) {
  m = 0;
  if (n > 8192) {
    ShowMsg("Too long array");
    return false;
  }
  if (n < 1 || !(factor > 0) || !std::isfinite(factor)) return false;
  // More output points than a work array holds.
  if (n / factor > WorkLength || Round(n / factor) + 2 > WorkLength) {
    ShowMsg("Too long array");
    return false;
  }
  m = Round(n / factor) + 2;
  std::fill(WorkB.begin() + 1, WorkB.begin() + 1 + m, 0.0);
  // The position of part k never decreases with k, so each run of parts that
  // share a position is found by bisection and added at once: the same sums as
  // part by part, at a few dozen roundings per channel instead of a thousand.
  for (int i = 1; i <= n; ++i) {
    const double part = WorkA[i] * 0.001;
    auto position = [i, factor](int k) { return Round((k * 0.001 + i) / factor) + 1; };
    int k = 0;
    while (k <= 999) {
      const int j = position(k);
      int lo = k, hi = 999;  // the last k of the run lies in lo..hi
      while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (position(mid) == j)
          lo = mid;
        else
          hi = mid - 1;
      }
      if (j >= 1 && j <= m) WorkB[j] += part * (lo - k + 1);
      k = lo + 1;
    }
  }
  return true;
}

void CalcRegionMoments(std::span<const double> array, int first1, double& x0, double& slope,
                       double& level, int last2, int first2, int last1) {
  x0 = slope = level = 0.0;
  const int top = Top(array.size());
  const int ranges[2][2] = {{std::max(first1, 1), std::min(last1, top)},
                            {std::max(first2, 1), std::min(last2, top)}};
  double count = 0.0, sx = 0.0, sy = 0.0;
  for (const auto& r : ranges)
    for (int i = r[0]; i <= r[1]; ++i) {
      count += 1;
      sx += i;
      sy += array[i];
    }
  if (count == 0) return;
  x0 = sx / count;
  level = sy / count;
  double sxy = 0.0, sxx = 0.0;
  for (const auto& r : ranges)
    for (int i = r[0]; i <= r[1]; ++i) {
      sxy += (i - x0) * array[i];
      sxx += (i - x0) * (i - x0);
    }
  slope = sxx > 0 ? sxy / sxx : 0.0;
}
