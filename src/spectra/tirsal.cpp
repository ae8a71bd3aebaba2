#include "spectra/tirsal.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

#include "core/busy.h"
#include "core/file_names.h"
#include "core/exchange.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/spectrum.h"
#include "core/text_lines.h"
#include "spectra/kesta.h"

int TirsalPeakCount = 0;
std::array<TirsalPeakRec, MaxTirsalPeaks + 1> TirsalPeaks{};

const std::array<const char*, 9> TirsalDataComments = {
    "",        "* N of reflections",           "* Si ...  with signes", "* delta_Si ...", "*d_max",
    "*delta_d - step for Fourier", "* a b", "* qi ...", "* delta_qi ..."};

namespace {

bool IsDataLine(const std::string& line) { return !line.empty() && line[0] != '*' && !IsBlankStr(line); }

// The data lines of a text, in order.
std::vector<std::string> DataLines(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  std::string line;
  while (ReadTextLine(in, line))
    if (IsDataLine(line)) lines.push_back(line);
  return lines;
}

std::string NoBlanks(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

}  // namespace

std::string AnnotateTirsalData(std::string_view fileText) {
  std::string memo;
  const std::vector<std::string> lines = DataLines(fileText);
  for (size_t k = 0; k < lines.size(); ++k) {
    if (k + 1 < TirsalDataComments.size()) memo += std::string(TirsalDataComments[k + 1]) + "\n";
    memo += lines[k] + "\n";
  }
  return memo;
}

bool LoadTirsalDataText(const std::string& name, std::string& memo) {
  std::ifstream f;
  std::string refusal;
  if (!OpenInputFile(name, f, MaxInputFileBytes, refusal)) {
    ShowMsg(refusal.empty() ? "No file " + name : refusal);
    return false;
  }
  std::ostringstream text;
  text << f.rdbuf();
  memo = AnnotateTirsalData(text.str());
  return true;
}

void ParseTirsalData(std::string_view memo, TirsalRun& run) {
  const std::vector<std::string> lines = DataLines(memo);
  int n = 0;
  // Numbers of data line k (1-based) in NumBuf[1..n]; false when the line is missing.
  auto take = [&](size_t k) {
    n = 0;
    if (k > lines.size()) return false;
    ParseRealList(n, lines[k - 1]);
    return true;
  };
  if (take(1) && n >= 1) TirsalPeakCount = std::clamp(Round(NumBuf[1]), 0, MaxTirsalPeaks);
  const auto peaks = static_cast<int>(TirsalPeakCount);
  if (take(2))
    for (int i = 1; i <= std::min(n, peaks); ++i) TirsalPeaks[static_cast<size_t>(i)].Amplitude = NumBuf[static_cast<size_t>(i)];
  if (take(3))
    for (int i = 1; i <= std::min(n, peaks); ++i)
      TirsalPeaks[static_cast<size_t>(i)].AmplitudeError = NumBuf[static_cast<size_t>(i)];
  if (take(4) && n >= 1) run.DMax = NumBuf[1];
  if (take(5) && n >= 1) run.DeltaD = NumBuf[1];
  if (take(6)) {
    if (n >= 1) run.A = NumBuf[1];
    if (n >= 2) run.B = NumBuf[2];
  }
  if (take(7)) {
    run.Orders.assign(static_cast<size_t>(n), TirsalOrder{});
    for (int i = 1; i <= n; ++i) {
      TirsalOrder& o = run.Orders[static_cast<size_t>(i - 1)];
      o.Position = NumBuf[static_cast<size_t>(i)];
      o.Order = i;
    }
  }
  if (take(8))
    for (int i = 1; i <= std::min(n, static_cast<int>(run.Orders.size())); ++i)
      run.Orders[static_cast<size_t>(i - 1)].Error = NumBuf[static_cast<size_t>(i)];
  TirsalMode = true;
  run.DataRead = true;

  for (int i = 1; i <= TirsalPeakCount; ++i) {
    const TirsalPeakRec& p = TirsalPeaks[static_cast<size_t>(i)];
    OutputLine("New Area = " + FormatReal(9, 3, p.Amplitude) + FormatReal(9, 3, p.AmplitudeError), 1);
  }
  for (const TirsalOrder& o : run.Orders)
    OutputLine(FormatInt(o.Order, 3) + "New  q*i= " + FormatReal(10, 4, o.Position) + " dq*i= " +
                   FormatReal(10, 4, o.Error),
               1);
}

bool FitDmax(TirsalRun& run, std::vector<std::string>& lines) {
  // Without a data file the orders are the fitted peaks of the table, in the
  // order of their positions.
  if (run.Orders.empty() && !run.DataRead)
    for (int i = 1; i <= TirsalPeakCount; ++i) {
      const TirsalPeakRec& p = TirsalPeaks[static_cast<size_t>(i)];
      run.Orders.push_back({p.Position, i, p.PositionError});
    }
  const int m = static_cast<int>(run.Orders.size());
  if (m < 2) {
    ShowMsg("At least 2 orders are needed to fit d_max");
    return false;
  }
  double sw = 0, swx = 0, swx2 = 0, swy = 0, swxy = 0;
  for (const TirsalOrder& o : run.Orders) {
    const double e = std::max(1e-4, o.Error);
    const double w = 1.0 / (e * e);
    const double x = o.Order;
    sw += w, swx += w * x, swx2 += w * x * x, swy += w * o.Position, swxy += w * x * o.Position;
  }
  const double d = std::max(1e-6, sw * swx2 - swx * swx);
  const double c0 = (swx2 * swy - swx * swxy) / d;
  const double e0 = std::sqrt(swx2 / d);
  const double c1 = (sw * swxy - swx * swy) / d;
  const double e1 = std::sqrt(sw / d);
  if (c1 == 0.0 || !std::isfinite(c1)) {
    ShowMsg("The orders give no slope: d_max not fitted");
    return false;
  }
  // The covariance of intercept and slope is -Swx / D.
  const double correlation = -swx / std::sqrt(swx2 * sw);

  std::vector<double> f(static_cast<size_t>(m)), dif(static_cast<size_t>(m)), chi(static_cast<size_t>(m));
  double chiSum = 0, chiPlus = 0;
  for (int k = 0; k < m; ++k) {
    const TirsalOrder& o = run.Orders[static_cast<size_t>(k)];
    f[static_cast<size_t>(k)] = c0 + c1 * o.Order;
    dif[static_cast<size_t>(k)] = o.Position - f[static_cast<size_t>(k)];
    // The same floor as the weights: a zero error must not divide.
    const double r = dif[static_cast<size_t>(k)] / std::max(1e-4, o.Error);
    chi[static_cast<size_t>(k)] = r * r;
    chiSum += r * r;
    if (dif[static_cast<size_t>(k)] >= 0) chiPlus += r * r;
  }
  // Two orders leave no degree of freedom: their line passes through both.
  const double chi2 = m > 2 ? chiSum / (m - 2) : 0.0;
  const double chi2Plus = chiPlus / std::max(1e-4, chiSum);
  const double twoPi = 2.0 * std::numbers::pi;
  run.DMax = twoPi / c1;
  run.DMaxError = twoPi / (c1 * c1) * e1;
  run.C0Error = e0;
  run.C1Error = e1;

  lines.clear();
  lines.push_back(" chi^2= " + NoBlanks(FormatReal(18, 2, chi2)) + "   chi2+= " + FormatReal(8, 2, chi2Plus));
  lines.push_back(" c1_true= " + FormatReal(10, 5, c1) + " +- " + FormatReal(10, 7, e1));
  lines.push_back(" c0_true= " + FormatReal(10, 5, c0) + " +- " + FormatReal(10, 7, e0));
  lines.push_back(" correlation = " + FormatReal(10, 5, correlation));
  lines.push_back(" d_max=" + FormatReal(10, 4, run.DMax) + "    delta d_max=" + FormatReal(10, 4, run.DMaxError));
  lines.push_back(" ");
  lines.push_back("  X     Y      F      dif     chi^2      err ");
  lines.push_back(" ");
  for (int k = 0; k < m; ++k) {
    const TirsalOrder& o = run.Orders[static_cast<size_t>(k)];
    const auto u = static_cast<size_t>(k);
    lines.push_back(FormatInt(o.Order, 3) + FormatReal(7, 4, o.Position) + FormatReal(7, 4, f[u]) +
                    FormatReal(10, 5, dif[u]) + FormatReal(10, 2, chi[u]) + FormatReal(8, 4, o.Error));
  }
  for (const std::string& line : lines) OutputLine(line, 1);
  const int shown = std::min(m, NumBufSize / 2);
  for (int k = 1; k <= shown; ++k) {
    NumBuf[static_cast<size_t>(k)] = run.Orders[static_cast<size_t>(k - 1)].Position;
    NumBuf[static_cast<size_t>(shown + k)] = f[static_cast<size_t>(k - 1)];
  }
  return true;
}

void TirsalGrid(double dMax, double deltaD, int& n, double& x0) {
  n = Round(dMax / deltaD);
  x0 = -Round(dMax / 2.0 / deltaD) * deltaD;
  if (n % 2 != 0) {
    x0 -= deltaD;
    ++n;
  }
}

bool BuildFourierDensity(const TirsalRun& given, std::vector<std::string>& lines) {
  // Peaks fitted in this session carry no grid step and no scale: one hundred
  // points across the repeat, the areas as they are.
  TirsalRun run = given;
  if (!run.DataRead) {
    if (!(run.DeltaD > 0)) run.DeltaD = run.DMax / 100;
    if (run.A == 0) run.A = 1;
  }
  const double half = run.DMax / 2.0;
  // Round clamps to the int range, so the grid's size is checked on the quotient.
  const double steps = run.DeltaD > 0 ? run.DMax / run.DeltaD : 0.0;
  if (!(run.DMax > 0) || !(run.DeltaD > 0) || !std::isfinite(steps) || steps < 0.5 || steps > MaxChannels - 1) {
    ShowMsg("Bad d_max or delta_d: no Fourier distribution");
    return false;
  }
  if (!Spectra[1] || !Spectra[3] || !Spectra[4]) return false;
  int n = 0;
  double x0 = 0;
  TirsalGrid(run.DMax, run.DeltaD, n, x0);
  n = std::clamp(n, 1, MaxChannels);

  TSpectrum& s1 = *Spectra[1];
  TSpectrum& s3 = *Spectra[3];
  TSpectrum& s4 = *Spectra[4];
  const double pi = std::numbers::pi;
  const double a = run.A;
  const double ed = run.DMaxError, e0 = run.C0Error, e1 = run.C1Error;
  // The points are worked out apart and taken when all are done: STOP between
  // blocks of points leaves the spectra as they were.
  std::vector<double> rhos(static_cast<size_t>(n) + 1), sigmas(static_cast<size_t>(n) + 1);
  constexpr int BlockPoints = 512;
  for (int j = 1; j <= n; ++j) {
    const double x = x0 + j * run.DeltaD;
    double rho = 0, variance = 0;
    for (int i = 1; i <= TirsalPeakCount; ++i) {
      const TirsalPeakRec& p = TirsalPeaks[static_cast<size_t>(i)];
      const double angle = pi * i * x / half;
      const double c = std::cos(angle), s = std::sin(angle);
      rho += p.Amplitude * c;
      const double t1 = a * p.AmplitudeError * c;
      const double t2 = pi * i * std::fabs(p.Amplitude * s) * a * x / (half * half) * ed;
      variance += t1 * t1 + t2 * t2 + e1 * e1 + (c * e0) * (c * e0);
    }
    rhos[static_cast<size_t>(j)] = a * rho + run.B;
    sigmas[static_cast<size_t>(j)] = std::sqrt(variance);
    if ((j % BlockPoints == 0 || j == n) && !KeepGoingWhileBusy()) return false;
  }
  for (int j = 1; j <= n; ++j) {
    const auto u = static_cast<size_t>(j);
    const double rho = rhos[u], sigma = sigmas[u];
    s1.X[u] = x0 + j * run.DeltaD;
    s1.Counts[u] = rho;
    s1.Errors[u] = sigma;
    s3.Counts[u] = rho - sigma;
    s3.Errors[u] = 1.0;
    s4.Counts[u] = rho + sigma;
    s4.Errors[u] = 1.0;
  }
  // The bands rho - sigma and rho + sigma lie on the same grid as the density: each of
  // the three spectra has its range, kind and axis (a stale one would be drawn or read
  // with a range and an axis of earlier data).
  // They hold the density now, not the data read before: their own names, as the
  // simulated spectra have theirs.
  const char* names[] = {"Rho_sp", "Rho-sigma_sp", "Rho+sigma_sp"};
  int named = 0;
  for (TSpectrum* t : {&s1, &s3, &s4}) {
    t->First = t->AnalysisFirst = 1;
    t->Last = t->AnalysisLast = n;
    t->Kind = 2;
    t->Loaded = true;
    t->FileName = names[named++];
    if (t != &s1) std::copy(s1.X.begin() + 1, s1.X.begin() + n + 1, t->X.begin() + 1);
    t->FindMinMax();
  }

  OutputLine("          RHO-DISTRIBUTION    d_left - d_right =" + FormatReal(8, 4, -half) + FormatReal(8, 4, half), 1);
  OutputLine(std::string("    n") + "      d" + "     F" + "   error", 1);

  lines.clear();
  lines.push_back("d-left - d_right : " + FormatReal(8, 4, -half) + FormatReal(8, 4, half));
  lines.push_back(FormatInt(n, 5) + " points" + FormatInt(TirsalPeakCount, 5) + " peaks;   file= " + run.DataFileName);
  // The density's own extremes: the spectrum's MinCount is never above 0.
  const auto [low, high] = std::minmax_element(rhos.begin() + 1, rhos.begin() + n + 1);
  lines.push_back(" Max,min =  " + FormatReal(12, 4, *high) + FormatReal(12, 4, *low));
  lines.push_back("    d= " + FormatReal(10, 4, run.DMax) + "    delta_d= " + FormatReal(10, 4, run.DeltaD));
  return true;
}

void ResetTirsalState() {
  TirsalPeakCount = 0;
  TirsalPeaks.fill(TirsalPeakRec{});
}
