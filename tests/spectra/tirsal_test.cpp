// Reflection orders of the lamellar mode: the data file, the repeat-distance fit
// and the one-dimensional density.
#include "spectra/tirsal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <random>
#include <sstream>

#include "core/exchange.h"
#include "core/spectrum.h"
#include "core/text_lines.h"
#include "spectra/kesta.h"
#include "support/message_recorder.h"

namespace {

constexpr double Pi = std::numbers::pi;

class Tirsal : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("rivar_tirsal_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    ResetTirsalState();
    ResetKestaState();
    CreateSpectra(dir_.string() + "/");
    ProtocolFile = std::tmpfile();
  }
  void TearDown() override {
    if (ProtocolFile) std::fclose(ProtocolFile);
    ProtocolFile = nullptr;
    FreeSpectra();
    ResetTirsalState();
    ResetKestaState();
    std::filesystem::remove_all(dir_);
  }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path) << text;
    return path;
  }
  std::string Protocol() {
    std::string text;
    std::rewind(ProtocolFile);
    for (int c; (c = std::fgetc(ProtocolFile)) != EOF;) text += static_cast<char>(c);
    return text;
  }
  std::filesystem::path dir_;
  MessageRecorder messages;
};

// Orders of repeat distance d: q_i = offset + 2 pi i / d, each with error dq.
std::string OrdersFile(double d, double offset, int m, double dq) {
  std::ostringstream f;
  f.precision(12);
  f << "* made by the test\n3\n1.5 -0.5 0.25\n0.1 0.05 0.02\n10\n0.5\n2 1\n";
  for (int i = 1; i <= m; ++i) f << offset + 2 * Pi * i / d << ' ';
  f << "\n* errors\n";
  for (int i = 1; i <= m; ++i) f << dq << ' ';
  f << '\n';
  return f.str();
}

TEST_F(Tirsal, DataFileIsReadAndItsOrdersFitBackToTheRepeatDistance) {
  const std::string name = Write("ro.txt", OrdersFile(40.0, 0.003, 5, 0.001));
  std::string memo;
  ASSERT_TRUE(LoadTirsalDataText(name, memo));
  // Each data line follows its comment; the file's own comments are gone.
  EXPECT_EQ(memo.rfind("* N of reflections\n3\n* Si ...  with signes\n1.5 -0.5 0.25\n", 0), 0u);
  EXPECT_EQ(memo.find("made by the test"), std::string::npos);
  EXPECT_NE(memo.find("* delta_qi ...\n0.001"), std::string::npos);

  TirsalRun run;
  ParseTirsalData(memo, run);
  EXPECT_TRUE(TirsalMode);
  ASSERT_EQ(TirsalPeakCount, 3);
  EXPECT_DOUBLE_EQ(TirsalPeaks[2].Amplitude, -0.5);
  EXPECT_DOUBLE_EQ(TirsalPeaks[3].AmplitudeError, 0.02);
  EXPECT_DOUBLE_EQ(run.DMax, 10.0);
  EXPECT_DOUBLE_EQ(run.DeltaD, 0.5);
  EXPECT_DOUBLE_EQ(run.A, 2.0);
  EXPECT_DOUBLE_EQ(run.B, 1.0);
  ASSERT_EQ(run.Orders.size(), 5u);
  EXPECT_EQ(run.Orders[4].Order, 5);
  EXPECT_NEAR(run.Orders[4].Error, 0.001, 1e-15);
  EXPECT_NE(Protocol().find("New Area =    -0.500    0.050"), std::string::npos);

  std::vector<std::string> lines;
  ASSERT_TRUE(FitDmax(run, lines));
  EXPECT_NEAR(run.DMax, 40.0, 1e-6);
  // Equal weights w over x = 1..5: D = 50 w^2, error of the slope sqrt(5 w / D) = dq / sqrt(10).
  const double e1 = 0.001 / std::sqrt(10.0);
  EXPECT_NEAR(run.C1Error, e1, 1e-12);
  EXPECT_NEAR(run.C0Error, 0.001 * std::sqrt(55.0 / 50.0), 1e-12);
  EXPECT_NEAR(run.DMaxError, 40.0 * 40.0 / (2 * Pi) * e1, 1e-9);
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], " chi^2= 0.00   chi2+=     0.00");
  EXPECT_EQ(lines[1].substr(0, 20), " c1_true=    0.15708");
  EXPECT_EQ(lines[2].substr(0, 20), " c0_true=    0.00300");
  // Correlation -Swx / sqrt(Sw Swx2) = -15 / sqrt(5 * 55).
  EXPECT_EQ(lines[3], " correlation = " + std::string("  -0.90453"));
  EXPECT_EQ(lines[4], " d_max=   40.0000    delta d_max=    0.0805");
  EXPECT_EQ(lines[6], "  X     Y      F      dif     chi^2      err ");
  EXPECT_EQ(lines[8].substr(0, 17), "  1 0.1601 0.1601");
  // The positions, then the fitted values, for the drawing.
  EXPECT_NEAR(NumBuf[5], 0.003 + 2 * Pi * 5 / 40, 1e-12);
  EXPECT_NEAR(NumBuf[10], 0.003 + 2 * Pi * 5 / 40, 1e-9);
  EXPECT_NE(Protocol().find(" d_max=   40.0000"), std::string::npos);
}

TEST_F(Tirsal, ChiSquaredOfScatteredOrders) {
  // y = 1, 3, 2 with unit errors: line 1 + 0.5 x, residuals -0.5, 1, -0.5.
  TirsalRun run;
  run.Orders = {{1.0, 1, 1.0}, {3.0, 2, 1.0}, {2.0, 3, 1.0}};
  std::vector<std::string> lines;
  ASSERT_TRUE(FitDmax(run, lines));
  EXPECT_NEAR(run.DMax, 4 * Pi, 1e-12);
  EXPECT_EQ(lines[0], " chi^2= 1.50   chi2+=     0.67");
  EXPECT_EQ(lines[8], "  1 1.0000 1.5000  -0.50000      0.25  1.0000");
}

TEST_F(Tirsal, FitNeedsTwoOrdersAndTwoAreExact) {
  TirsalRun run;
  run.DMax = 7.0;
  run.Orders = {{0.3, 1, 0.0}};
  std::vector<std::string> lines;
  EXPECT_FALSE(FitDmax(run, lines));
  EXPECT_TRUE(messages.Saw("At least 2 orders are needed to fit d_max"));
  EXPECT_DOUBLE_EQ(run.DMax, 7.0);
  EXPECT_TRUE(lines.empty());

  // Two orders with zero errors: the floors keep every number finite.
  run.Orders = {{0.2, 1, 0.0}, {0.4, 2, 0.0}};
  ASSERT_TRUE(FitDmax(run, lines));
  EXPECT_NEAR(run.DMax, 2 * Pi / 0.2, 1e-6);
  EXPECT_EQ(lines[0].substr(0, 12), " chi^2= 0.00");
  EXPECT_EQ(lines[0].find("*"), std::string::npos);
}

TEST_F(Tirsal, MissingFileChangesNothing) {
  TirsalPeakCount = 2;
  std::string memo = "kept";
  EXPECT_FALSE(LoadTirsalDataText((dir_ / "none.dat").string(), memo));
  EXPECT_TRUE(messages.Saw("No file " + (dir_ / "none.dat").string()));
  EXPECT_EQ(memo, "kept");
  EXPECT_EQ(TirsalPeakCount, 2);
  EXPECT_FALSE(TirsalMode);
}

TEST_F(Tirsal, ShortOrOversizedDataKeepsTheTableInBounds) {
  TirsalPeaks[2].Amplitude = 9.0;
  TirsalRun run;
  run.DMax = 5.0;
  // Two amplitudes announced, one given; no d_max line and later.
  ParseTirsalData("2\n4\n", run);
  EXPECT_EQ(TirsalPeakCount, 2);
  EXPECT_DOUBLE_EQ(TirsalPeaks[1].Amplitude, 4.0);
  EXPECT_DOUBLE_EQ(TirsalPeaks[2].Amplitude, 9.0);
  EXPECT_DOUBLE_EQ(run.DMax, 5.0);
  EXPECT_TRUE(run.Orders.empty());

  std::string many = "500\n";
  for (int i = 0; i < 500; ++i) many += "1 ";
  ParseTirsalData(many + "\n", run);
  EXPECT_EQ(TirsalPeakCount, MaxTirsalPeaks);
  ParseTirsalData("-3\n", run);
  EXPECT_EQ(TirsalPeakCount, 0);
}

struct GridCase {
  double dMax, deltaD;
  int n;
  double first, last;
};

TEST_F(Tirsal, GridAcrossOneRepeat) {
  // Even: -half + step .. half. Odd: one more point, starting a step earlier
  // than Round(half / step) would put it (Round takes halves to even).
  const GridCase cases[] = {{10, 1, 10, -4, 5}, {9, 1, 10, -4, 5}, {7, 1, 8, -4, 3}, {8, 0.5, 16, -3.5, 4}};
  for (const GridCase& c : cases) {
    int n = 0;
    double x0 = 0;
    TirsalGrid(c.dMax, c.deltaD, n, x0);
    EXPECT_EQ(n, c.n) << c.dMax;
    EXPECT_DOUBLE_EQ(x0 + c.deltaD, c.first) << c.dMax;
    EXPECT_DOUBLE_EQ(x0 + n * c.deltaD, c.last) << c.dMax;
  }
}

TEST_F(Tirsal, DensityIsTheCosineSumWithItsErrors) {
  TirsalPeakCount = 2;
  TirsalPeaks[1].Amplitude = 2.0, TirsalPeaks[1].AmplitudeError = 0.2;
  TirsalPeaks[2].Amplitude = -1.0, TirsalPeaks[2].AmplitudeError = 0.1;
  TirsalRun run;
  run.DMax = 8.0, run.DeltaD = 1.0, run.A = 0.5, run.B = 3.0;
  run.DataFileName = "ro.txt";
  // Spectra 3 and 4 held a longer time-of-flight spectrum before, spectrum 1 a file.
  for (int k : {3, 4}) {
    TSpectrum& old = *Spectra[k];
    old.Kind = 0, old.First = old.AnalysisFirst = 5, old.Last = old.AnalysisLast = 900;
    old.Loaded = false;
    for (int c = 1; c <= 900; ++c) old.X[c] = 0.01 * c;
  }
  Spectra[1]->FileName = "data/run1.txt";
  std::vector<std::string> lines;
  ASSERT_TRUE(BuildFourierDensity(run, lines));
  const TSpectrum& s1 = *Spectra[1];
  // The density and its two bands: points 1..8 at x = -3..4, of any kind, named for
  // what they hold.
  const std::map<int, std::string> names = {{1, "Rho_sp"}, {3, "Rho-sigma_sp"}, {4, "Rho+sigma_sp"}};
  for (int k : {1, 3, 4}) {
    SCOPED_TRACE(k);
    const TSpectrum& s = *Spectra[k];
    EXPECT_EQ(s.FileName, names.at(k));
    EXPECT_TRUE(s.Loaded);
    EXPECT_EQ(s.First, 1);
    EXPECT_EQ(s.AnalysisFirst, 1);
    EXPECT_EQ(s.Last, 8);
    EXPECT_EQ(s.AnalysisLast, 8);
    EXPECT_EQ(s.Kind, 2);
    for (int j = 1; j <= 8; ++j) EXPECT_EQ(s.X[j], j - 4.0);
  }
  // rho(x) = 0.5 (2 cos(pi x / 4) - cos(pi x / 2)) + 3 at x = -3..4.
  struct Point {
    int j;
    double x, rho, variance;
  };
  const double r = std::sqrt(0.5);
  const Point points[] = {
      {4, 0, 0.5 * (2 - 1) + 3, 0.01 + 0.0025},
      {6, 2, 0.5 * (0 + 1) + 3, 0 + 0.0025},
      {8, 4, 0.5 * (-2 - 1) + 3, 0.01 + 0.0025},
      {1, -3, 0.5 * (2 * -r - 0) + 3, 0.01 * 0.5 + 0},
  };
  for (const Point& p : points) {
    EXPECT_DOUBLE_EQ(s1.X[p.j], p.x);
    EXPECT_NEAR(s1.Counts[p.j], p.rho, 1e-12) << p.x;
    EXPECT_NEAR(s1.Errors[p.j], std::sqrt(p.variance), 1e-12) << p.x;
    EXPECT_NEAR(Spectra[3]->Counts[p.j], p.rho - std::sqrt(p.variance), 1e-12);
    EXPECT_NEAR(Spectra[4]->Counts[p.j], p.rho + std::sqrt(p.variance), 1e-12);
    EXPECT_DOUBLE_EQ(Spectra[3]->Errors[p.j], 1.0);
  }
  // The maximum lies at x = 1: 0.5 (2 cos(pi/4) - 0) + 3.
  EXPECT_NEAR(s1.MaxCount, 3.0 + std::sqrt(0.5), 1e-12);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "d-left - d_right :  -4.0000  4.0000");
  EXPECT_EQ(lines[1], "    8 points    2 peaks;   file= ro.txt");
  // The density's own extremes: 3 + sqrt(0.5) at x = 1, 0.5 (-2 - 1) + 3 at x = 4.
  EXPECT_EQ(lines[2], " Max,min =        3.7071      1.5000");
  EXPECT_NE(Protocol().find("          RHO-DISTRIBUTION    d_left - d_right = -4.0000  4.0000\n    n      d     F   error\n"),
            std::string::npos);

  // The errors of a d_max fit: at x = 2 the d_max term of order 1 is
  // pi |2 sin(pi/2)| 0.5 x 2 / 16 e_d; every order adds e1^2 and (c e0)^2.
  run.DMaxError = 0.4, run.C1Error = 0.1, run.C0Error = 0.2;
  ASSERT_TRUE(BuildFourierDensity(run, lines));
  const double t2 = Pi * 2.0 * 0.5 * 2.0 / 16.0 * 0.4;
  EXPECT_NEAR(Spectra[1]->Errors[6], std::sqrt(0.0025 + t2 * t2 + 2 * 0.01 + 0.04), 1e-12);
}

TEST_F(Tirsal, BadGridChangesNoSpectrum) {
  TirsalPeakCount = 1;
  TirsalPeaks[1].Amplitude = 1.0;
  Spectra[1]->Counts[1] = 42.0;
  const int last = Spectra[1]->Last;
  const GridCase bad[] = {{0, 1, 0, 0, 0}, {10, 0, 0, 0, 0}, {-4, 1, 0, 0, 0}, {1e6, 1, 0, 0, 0}, {1, 5, 0, 0, 0}};
  for (const GridCase& c : bad) {
    TirsalRun run;
    run.DMax = c.dMax, run.DeltaD = c.deltaD, run.A = 1;
    run.DataRead = true;  // the grid as the file gave it
    std::vector<std::string> lines;
    EXPECT_FALSE(BuildFourierDensity(run, lines)) << c.dMax << " " << c.deltaD;
  }
  EXPECT_TRUE(messages.Saw("Bad d_max or delta_d: no Fourier distribution"));
  EXPECT_DOUBLE_EQ(Spectra[1]->Counts[1], 42.0);
  EXPECT_EQ(Spectra[1]->Last, last);
}

}  // namespace
