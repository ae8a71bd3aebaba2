#include "crystal/fourier_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>
#include <array>

#include <unistd.h>

#include "core/analysis_state.h"
#include "core/exchange.h"
#include "core/least_squares.h"
#include "crystal/hkl.h"
#include "crystal/structure_factor.h"
#include "crystal_test_support.h"
#include "support/message_recorder.h"

namespace {

constexpr double TwoPi = 6.283185307179586;
namespace fs = std::filesystem;

class FourierMap : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAnalysisState();
    ResetCrystalRecords();
    ResetHklState();
    ResetFourierState();
    NPhases = 1;
    NoCrystalInfo = false;
    InfoText.Count = 0;
    ASSERT_TRUE(SetFourierBox(0, 1, 0, 1, 0, 1));
    dir_ = fs::temp_directory_path() / ("fourier_map_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    ResetFourierState();
    ResetCrystalRecords();
    ResetAnalysisState();
  }

  // One atom at r0 in a phase without symmetry: F(h) = exp(2 pi i h.r0) for the
  // reflections given, all in the half space.
  static void OneAtomPhase(double x, double y, double z) {
    const int hkls[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    LATTICE& p = Phases[1];
    p.GroupNumber = 0;
    p.HklCount = 0;
    for (const auto& h : hkls) {
      HKLREC& r = Hkls[++p.HklCount][1];
      r.H = h[0];
      r.K = h[1];
      r.L = h[2];
      const double phi = TwoPi * (h[0] * x + h[1] * y + h[2] * z);
      r.FCos = std::cos(phi);
      r.FSin = std::sin(phi);
    }
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Every cell of the map against the density rho at its point, with the map's own
  // clipping at 0, the ramp of 1e-7 per cell and the scaling by 1000 / max(largest, 1).
  template <class Density>
  static void ExpectMapOf(Density rho, double tolerance) {
    double largest = -1e300;
    std::vector<double> direct;
    const TFourierMapInfo& b = FourierMapInfo;
    for (int ix = 1; ix <= NX; ++ix)
      for (int iy = 1; iy <= NY; ++iy)
        for (int iz = 1; iz <= NZ; ++iz) {
          direct.push_back(rho(b.X0 + (ix - 1) * b.StepX, b.Y0 + (iy - 1) * b.StepY, b.Z0 + (iz - 1) * b.StepZ));
          largest = std::max(largest, direct.back());
        }
    const double scale = 1000 / std::max(largest, 1.0);
    std::size_t at = 0;
    for (int ix = 1; ix <= NX; ++ix)
      for (int iy = 1; iy <= NY; ++iy)
        for (int iz = 1; iz <= NZ; ++iz) {
          const double ramp = 1e-7 * (((ix - 1) * NY + iy) * NZ + iz);
          ASSERT_NEAR(MapCell(ix, iy, iz), (std::max(direct[at++], 0.0) + ramp) * scale, tolerance)
              << ix << " " << iy << " " << iz;
        }
  }

  MessageRecorder messages;
  fs::path dir_;
};

TEST_F(FourierMap, OneAtomGivesItsMaximumAtTheAtom) {
  OneAtomPhase(0.2, 0.3, 0.4);
  int count = 0;
  CalcFourierMap(count, 1, fsCalculated);
  ASSERT_EQ(count, 7);
  // At the atom every record adds cos^2 + sin^2 = 1.
  double rho = 0;
  CalcDensity(0.2, 0.3, 0.4, count, rho);
  EXPECT_NEAR(rho, 7.0, 1e-12);
  // At the origin: sum of cos(2 pi h.r0), worked out term by term.
  const double c2 = std::cos(TwoPi * 0.2), c3 = std::cos(TwoPi * 0.3), c4 = std::cos(TwoPi * 0.4);
  const double c5 = std::cos(TwoPi * 0.5), c6 = std::cos(TwoPi * 0.6), c7 = std::cos(TwoPi * 0.7);
  const double c9 = std::cos(TwoPi * 0.9);
  CalcDensity(0, 0, 0, count, rho);
  EXPECT_NEAR(rho, c2 + c3 + c4 + c5 + c6 + c7 + c9, 1e-12);

  // The grid holds 0.2, 0.3, 0.4 at cells 7, 10, 13; the map is scaled to 1000 there.
  int best = 0, bx = 0, by = 0, bz = 0;
  double top = -1;
  for (int ix = 1; ix <= NX; ++ix)
    for (int iy = 1; iy <= NY; ++iy)
      for (int iz = 1; iz <= NZ; ++iz)
        if (MapCell(ix, iy, iz) > top) {
          top = MapCell(ix, iy, iz);
          bx = ix, by = iy, bz = iz;
          ++best;
        }
  EXPECT_EQ(bx, 7);
  EXPECT_EQ(by, 10);
  EXPECT_EQ(bz, 13);
  EXPECT_NEAR(top, 1000.0, 0.1);  // with the ramp that keeps neighbours distinct
  EXPECT_EQ(MapMax, 1000);
  EXPECT_EQ(MapMin, 0);
  // Each cell is the density at its point (negatives cut) plus the ramp, times 1000/7.
  for (const auto& [x, y, z] : {std::tuple{0.5, 0.1, 0.9}, std::tuple{0.0, 0.0, 0.0}, std::tuple{0.2, 0.3, 0.8}}) {
    const int ix = static_cast<int>(std::lround(x * 30)) + 1, iy = static_cast<int>(std::lround(y * 30)) + 1,
              iz = static_cast<int>(std::lround(z * 30)) + 1;
    CalcDensity(x, y, z, count, rho);
    const double ramp = 1e-7 * (((ix - 1) * 30 + iy) * 30 + iz);
    EXPECT_NEAR(MapCell(ix, iy, iz), (std::max(rho, 0.0) + ramp) * 1000 / 7, 1e-9) << x << y << z;
  }
  // Resolution from |h|max = 1 on every axis.
  EXPECT_NEAR(ResolutionX, 1 / 1.4142136, 1e-12);

  FourierMapInfo.Sensitivity = 0.6;
  FindMapPeaks(1);
  ASSERT_GE(FourierPeakCount, 1);
  bool found = false;
  for (int i = 1; i <= FourierPeakCount; ++i)
    if (PeakDistance(i, 0.2, 0.3, 0.4) < 0.005) {
      found = true;
      EXPECT_NEAR(FourierPeaks[i].Ampl, 7.0, 1e-3);
    }
  EXPECT_TRUE(found);
  EXPECT_EQ(InfoText.Lines[1], "Independent peaks:");
  EXPECT_EQ(InfoText.Lines[InfoText.Count], std::to_string(FourierPeakCount) + " map peaks detected.");
}

TEST_F(FourierMap, PeakOffTheGridIsRefinedTowardsTheAtom) {
  OneAtomPhase(0.21, 0.32, 0.43);
  int count = 0;
  CalcFourierMap(count, 1, fsCalculated);
  FourierMapInfo.Sensitivity = 0.6;
  FindMapPeaks(1);
  double nearest = 1;
  for (int i = 1; i <= FourierPeakCount; ++i) nearest = std::min(nearest, PeakDistance(i, 0.21, 0.32, 0.43));
  // The grid point (0.2, 0.3333, 0.4333) is 0.0133 away; the Newton steps close in.
  EXPECT_LT(nearest, 0.0133);
}

TEST_F(FourierMap, NaClFromItsOwnStructureFactorsFindsBothAtoms) {
  const double a = 5.64;
  LATTICE& p = MakePhase(1, 225, 1, {a, a, a, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 0.363).Name = "NA";
  AddAtom(1, 0.5, 0.5, 0.5, 0.9577).Name = "CL";
  GenerateHkls(1, 0.9, 6.0);
  ASSERT_GT(p.HklCount, 5);
  ASSERT_EQ(p.Centric, 1);

  int count = 0;
  CalcFourierMap(count, 1, fsCalculated);
  ASSERT_GT(count, 0);
  for (int r = 0; r < count; ++r) EXPECT_NEAR(ReflectionTable[r].B, 0.0, 1e-12) << r;  // centric
  double plus = 0, minus = 0;
  CalcDensity(0.13, 0.27, 0.41, count, plus);
  CalcDensity(-0.13, -0.27, -0.41, count, minus);
  EXPECT_NEAR(plus, minus, 1e-9);
  // Chlorine scatters more: the map's maximum is at 1/2 1/2 1/2 (cell 16) or an
  // equivalent position.
  EXPECT_NEAR(MapCell(16, 16, 16), 1000.0, 0.01);
  EXPECT_NEAR(MapCell(1, 1, 16), 1000.0, 0.01);

  FourierMapInfo.Sensitivity = 0.2;
  CheckPeaksAtoms = false;
  FindMapPeaks(1);
  ASSERT_EQ(FourierPeakCount, 2);
  InfoText.Count = 0;
  AssignPeaksToAtoms(1);
  EXPECT_TRUE(Atoms[1][1].FoundByFourier);
  EXPECT_TRUE(Atoms[2][1].FoundByFourier);
  EXPECT_EQ(InfoText.Lines[1], "Atom assignment");
  int ok = 0;
  for (int i = 1; i <= InfoText.Count; ++i) ok += InfoText.Lines[i] == "OK";
  EXPECT_EQ(ok, 2);
}

// Every position of the atom's orbit in the cell, from the phase's operations and
// centrings (and the inversion of a centric phase), without repeats.
std::vector<std::array<double, 3>> Orbit(const LATTICE& p, double x, double y, double z) {
  std::vector<std::array<double, 3>> out;
  auto reduce = [](double v) { return v - std::floor(v + 1e-9); };
  for (int t = 0; t <= p.CentringCount; ++t)
    for (int j = 1; j <= p.OperationCount; ++j)
      for (int sign : {1, -1}) {
        if (sign < 0 && p.Centric != 1) continue;
        std::array<double, 3> r{};
        for (int u = 1; u <= 3; ++u) {
          double v = p.Translation[u][j] + (t > 0 ? p.Centring[u][t] : 0.0);
          v += p.Rotation[u][1][j] * x + p.Rotation[u][2][j] * y + p.Rotation[u][3][j] * z;
          r[u - 1] = reduce(sign * v);
        }
        bool seen = false;
        for (const auto& o : out) {
          double d = 0;
          for (int u = 0; u < 3; ++u) {
            const double e = std::fabs(o[u] - r[u]);
            d = std::max(d, std::min(e, 1 - e));
          }
          seen = seen || d < 1e-6;
        }
        if (!seen) out.push_back(r);
      }
  return out;
}

// The largest fractional coordinate difference between two points, modulo the cell.
double CellDistance(const std::array<double, 3>& a, double x, double y, double z) {
  const double q[3] = {x, y, z};
  double d = 0;
  for (int u = 0; u < 3; ++u) {
    const double e = std::fabs(a[u] - q[u]) - std::floor(std::fabs(a[u] - q[u]));
    d = std::max(d, std::min(e, 1 - e));
  }
  return d;
}

// The phase's listed reflections get F(h) = sum over every atom of the cell of
// b exp(2 pi i h.x), worked out here from the orbits and not by the structure-factor
// code; then the map must peak on the atoms and nowhere else.
void ExpectMapOnTheAtoms(int phase) {
  const LATTICE& p = Phases[phase];
  std::vector<std::array<double, 3>> cell;
  std::vector<double> lengths;
  for (int i = 1; i <= p.AtomCount; ++i) {
    const ATOM& a = Atoms[i][phase];
    for (const auto& r : Orbit(p, a.X, a.Y, a.Z)) {
      cell.push_back(r);
      lengths.push_back(a.ScatLength);
    }
  }
  for (int j = 1; j <= p.HklCount; ++j) {
    HKLREC& r = Hkls[j][phase];
    double c = 0, s = 0;
    for (std::size_t a = 0; a < cell.size(); ++a) {
      const double phi = TwoPi * (r.H * cell[a][0] + r.K * cell[a][1] + r.L * cell[a][2]);
      c += lengths[a] * std::cos(phi);
      s += lengths[a] * std::sin(phi);
    }
    r.FCos = c;
    r.FSin = s;
  }
  int count = 0;
  CalcFourierMap(count, phase, fsCalculated);
  ASSERT_GT(count, 0);
  // The density at each atom of the cell stands well above the map's mean of 0.
  double low = 1e300;
  for (const auto& r : cell) {
    double rho = 0;
    CalcDensity(r[0], r[1], r[2], count, rho);
    low = std::min(low, rho);
  }
  EXPECT_GT(low, 0);

  FourierMapInfo.Sensitivity = 0.25;
  FindMapPeaks(phase);
  ASSERT_GT(FourierPeakCount, 0);
  // Every independent peak sits on an atom of the cell: no ghosts. A peak is placed
  // to about a grid step (1/30); at the edge of the box the search sees no cells
  // beyond, so a peak on the face is found one step inside.
  for (int i = 1; i <= FourierPeakCount; ++i) {
    const TFourierPeak& k = FourierPeaks[i];
    double nearest = 1;
    for (const auto& r : cell) nearest = std::min(nearest, CellDistance(r, k.X, k.Y, k.Z));
    EXPECT_LT(nearest, 0.05) << "ghost at " << k.X << " " << k.Y << " " << k.Z << " ampl " << k.Ampl;
  }
  // And every declared atom is found.
  InfoText.Count = 0;
  AssignPeaksToAtoms(phase);
  for (int i = 1; i <= p.AtomCount; ++i) EXPECT_TRUE(Atoms[i][phase].FoundByFourier) << i;
  int ok = 0;
  for (int i = 1; i <= InfoText.Count; ++i) ok += InfoText.Lines[i] == "OK";
  EXPECT_EQ(ok, p.AtomCount);
}

// Groups whose operations carry translations: spinel in Fd-3m (origin choice 2,
// centric) and zircon in I41/amd (origin choice 1, not centric).
TEST_F(FourierMap, NonSymmorphicGroupsPeakOnTheirAtoms) {
  struct Site {
    const char* name;
    double x, y, z, b;
  };
  struct Case {
    const char* phase;
    int group, setting;
    TCell cell;
    std::vector<Site> sites;
  };
  const Case cases[] = {
      {"spinel", 227, 2, {8.08, 8.08, 8.08, 90, 90, 90},
       {{"MG", 0.125, 0.125, 0.125, 5.375}, {"AL", 0.5, 0.5, 0.5, 3.449}, {"O", 0.2624, 0.2624, 0.2624, 5.803}}},
      {"zircon", 141, 1, {6.60, 6.60, 5.98, 90, 90, 90},
       {{"ZR", 0, 0, 0, 7.16}, {"SI", 0, 0, 0.5, 4.149}, {"O", 0, 0.316, 0.070, 5.803}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    ResetCrystalRecords();
    ResetFourierState();
    ASSERT_TRUE(SetFourierBox(0, 1, 0, 1, 0, 1));
    MakePhase(1, c.group, c.setting, c.cell);
    for (const Site& t : c.sites) AddAtom(1, t.x, t.y, t.z, t.b).Name = t.name;
    GenerateHkls(1, 0.75, 10.0);
    ASSERT_GT(Phases[1].HklCount, 20);
    ExpectMapOnTheAtoms(1);
  }
}

TEST_F(FourierMap, OneAtomInP1HasNoGhostAtItsInvertedImage) {
  MakePhase(1, 1, 1, {4.1, 5.2, 6.3, 88, 95, 101});
  AddAtom(1, 0.1, 0.23, 0.37, 5.0).Name = "X";
  GenerateHkls(1, 0.9, 10.0);
  ASSERT_GT(Phases[1].HklCount, 20);
  ExpectMapOnTheAtoms(1);
  int count = 0;
  CalcFourierMap(count, 1, fsCalculated);
  double at = 0, inverted = 0;
  CalcDensity(0.1, 0.23, 0.37, count, at);
  CalcDensity(-0.1, -0.23, -0.37, count, inverted);
  EXPECT_LT(inverted, 0.2 * at);
}

TEST_F(FourierMap, MapEqualsTheDirectSumAtItsPoints) {
  // A table of two hundred records with indices of both signs, over a box that is
  // not the cell, against the sum of every record at the cell's point.
  ReflectionTable.clear();
  for (int l = 0; l <= 4; ++l)
    for (int k = -5; k <= 5; ++k)
      for (int h = -5; h <= 5; ++h) {
        if (!(l > 0 || (l == 0 && k > 0) || (l == 0 && k == 0 && h > 0))) continue;
        if ((h * 7 + k * 3 + l) % 3 == 0) continue;
        ReflectionTable.push_back({h, k, l, std::cos(1.3 * h - 0.7 * k + l), std::sin(0.4 * h + 1.1 * l - k)});
      }
  // A few far out along each axis and diagonal, where the axis factors come from long
  // runs of products.
  for (int m = 17; m <= 41; m += 6) {
    ReflectionTable.push_back({m, -m / 2, 1, 0.3, -0.2});
    ReflectionTable.push_back({-m / 3, m, 2, -0.25, 0.1});
    ReflectionTable.push_back({3, 1 - m / 4, m, 0.2, 0.35});
  }
  ReflectionCount = static_cast<int>(ReflectionTable.size());
  ASSERT_GT(ReflectionCount, 150);
  ASSERT_TRUE(SetFourierBox(-0.2, 0.7, 0.1, 1.3, 0.25, 0.6));
  int count = 0;
  CalcFourierMap(count, 1, fsFile);
  ASSERT_EQ(count, ReflectionCount);
  ExpectMapOf(
      [count](double x, double y, double z) {
        double rho = 0;
        CalcDensity(x, y, z, count, rho);
        return rho;
      },
      1e-9 * 1000);
}

// Index ranges whose half space holds far more than 4000 terms (h, k to 6, l to 47:
// 8027 of them): every reflection, the last layers too, is in the map, which equals the
// sum of the reflections' own terms at every point.
TEST_F(FourierMap, EveryTermOfALargeHalfSpaceCounts) {
  LATTICE& p = Phases[1];
  p.GroupNumber = 0;  // the identity only
  p.HklCount = 0;
  struct Term {
    int h, k, l;
    double a, b;
  };
  std::vector<Term> terms;
  for (int i = 0; i < 48; ++i) {
    const int h = (i * 5) % 13 - 6, k = (i * 7) % 13 - 6, l = i;
    if (l == 0 && (k < 0 || (k == 0 && h <= 0))) continue;
    terms.push_back({h, k, l, 0.5 + 0.01 * i, 0.3 - 0.02 * (i % 9)});
  }
  terms.push_back({6, 6, 47, 0.8, -0.4});
  terms.push_back({-6, -6, 45, -0.6, 0.2});
  for (const Term& t : terms) {
    HKLREC& r = Hkls[++p.HklCount][1];
    r.H = t.h, r.K = t.k, r.L = t.l;
    r.FCos = t.a, r.FSin = t.b;
  }
  ASSERT_TRUE(SetFourierBox(0, 1, 0, 1, 0, 0.9));
  int count = 0;
  CalcFourierMap(count, 1, fsCalculated);
  EXPECT_FALSE(messages.Saw("Max indices too large; reduced."));
  ASSERT_EQ(count, static_cast<int>(terms.size()));
  ExpectMapOf(
      [&terms](double x, double y, double z) {
        double rho = 0;
        for (const Term& t : terms) {
          const double phi = TwoPi * (t.h * x + t.k * y + t.l * z);
          rho += t.a * std::cos(phi) + t.b * std::sin(phi);
        }
        return rho;
      },
      1e-6);
}

TEST_F(FourierMap, BoxWithFlatAxes) {
  ASSERT_TRUE(SetFourierBox(0, 1, 0, 0.5, 0.25, 0.25));
  EXPECT_EQ(NX, 30);
  EXPECT_EQ(NY, 30);
  EXPECT_EQ(NZ, 1);
  EXPECT_EQ(FlatAxis, 3);
  EXPECT_DOUBLE_EQ(FourierMapInfo.StepY, 0.5 / 30);
  EXPECT_EQ(FourierMapInfo.StepZ, 0.0);

  ASSERT_TRUE(SetFourierBox(0.3, 0.3, 0, 1, 0, 1));
  EXPECT_EQ(FlatAxis, 1);
  EXPECT_EQ(NX, 1);

  EXPECT_FALSE(SetFourierBox(0.1, 0.1, 0.2, 0.2, 0.3, 0.3));
  EXPECT_TRUE(messages.Saw("Error, 3 equal bound pairs"));
  EXPECT_EQ(FourierMapInfo.X0, 0.3);  // unchanged
  EXPECT_EQ(NX, 1);

  // A single layer through the atom still peaks there.
  OneAtomPhase(0.2, 0.3, 0.4);
  ASSERT_TRUE(SetFourierBox(0, 1, 0, 1, 0.4, 0.4));
  int count = 0;
  CalcFourierMap(count, 1, fsCalculated);
  EXPECT_NEAR(MapCell(7, 10, 1), 1000.0, 0.01);
}

TEST_F(FourierMap, SmallDensityIsScaledByAThousand) {
  const char* text = "1 0 0 0 0 0.1 0\n";
  const std::string name = Path("small.sf");
  std::ofstream(name) << text;
  ASSERT_TRUE(ReadStructureFactorFile(name));
  int count = 0;
  CalcFourierMap(count, 1, fsFile);
  EXPECT_FALSE(messages.Saw("Warning!  No first reflections"));
  // rho(x) = 0.1 cos(2 pi x): 0.1 at x = 0, so 100 after the scaling by 1000.
  EXPECT_NEAR(MapCell(1, 1, 1), 100.0, 0.01);
}

TEST_F(FourierMap, StructureFactorFileRoundTrip) {
  const std::string name = Path("in.sf");
  std::ofstream(name) << "* comment\n 1 2 3 9 9 1.5 -0.25\n 1 2 3 9 9 2.0 0.5\n-1 0 2.2 0 0 1e-3 3\n";
  ASSERT_TRUE(ReadStructureFactorFile(name));
  ASSERT_EQ(ReflectionCount, 3);  // the same hkl twice keeps two records
  EXPECT_EQ(ReflectionTable[0].H, 1);
  EXPECT_EQ(ReflectionTable[1].A, 2.0);
  EXPECT_EQ(ReflectionTable[2].L, 2);
  EXPECT_EQ(ReflectionTable[2].B, 3.0);

  const std::string out = Path("out.sf");
  ASSERT_TRUE(WriteStructureFactorFile(out));
  const auto before = ReflectionTable;
  ReflectionTable.clear();
  ReflectionCount = 0;
  ASSERT_TRUE(ReadStructureFactorFile(out));
  ASSERT_EQ(ReflectionCount, 3);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(ReflectionTable[r].H, before[r].H);
    EXPECT_EQ(ReflectionTable[r].K, before[r].K);
    EXPECT_EQ(ReflectionTable[r].L, before[r].L);
    EXPECT_DOUBLE_EQ(ReflectionTable[r].A, before[r].A);
    EXPECT_DOUBLE_EQ(ReflectionTable[r].B, before[r].B);
  }

  // A file longer than the table: what is left out is said.
  {
    std::ofstream big(Path("big.sf"));
    for (int r = 0; r <= MaxFileRecords; ++r) big << r % 7 << " 1 2 0 0 0.5 0.25\n";
  }
  ASSERT_TRUE(ReadStructureFactorFile(Path("big.sf")));
  EXPECT_EQ(ReflectionCount, MaxFileRecords);
  EXPECT_TRUE(messages.Saw("Only the first 16250 structure factors taken"));
  ASSERT_TRUE(ReadStructureFactorFile(out));

  // A missing or empty file leaves the table alone.
  EXPECT_FALSE(ReadStructureFactorFile(Path("missing.sf")));
  std::ofstream(Path("empty.sf")) << "1 2 3\n";
  EXPECT_FALSE(ReadStructureFactorFile(Path("empty.sf")));
  EXPECT_EQ(ReflectionCount, 3);
}

TEST_F(FourierMap, LargeIndicesAreReduced) {
  LATTICE& p = Phases[1];
  p.HklCount = 1;
  Hkls[1][1] = HKLREC{};
  Hkls[1][1].H = 20;
  Hkls[1][1].K = 20;
  Hkls[1][1].L = 20;
  Hkls[1][1].FCos = 1;
  int count = 0;
  CalcFourierMap(count, 1, fsCalculated);
  EXPECT_TRUE(messages.Saw("Max indices too large; reduced."));
  EXPECT_TRUE(messages.Saw("Warning!  No first reflections"));
  EXPECT_EQ(count, 0);  // (20 20 20) lies outside the reduced table
}

TEST_F(FourierMap, SourceChecks) {
  struct Case {
    int source;
    std::string message;
  } cases[] = {{fsRietveld, "No Rietveld fit performed"},
               {fsPowderMatch, "No Powder Match performed"},
               {fsDifference, "No Powder Match performed"},
               {fsCalculated, "No phase information available for this phase"}};
  FitPending.fill(true);
  for (const Case& c : cases) {
    messages.texts.clear();
    EXPECT_FALSE(CheckFourierSource(1, c.source));
    EXPECT_TRUE(messages.Saw(c.message)) << c.message;
  }
  NoCrystalInfo = true;
  EXPECT_FALSE(CheckFourierSource(1, fsFile));
  EXPECT_TRUE(messages.Saw("No phase information available"));
  FitPending[0] = false;
  EXPECT_TRUE(CheckFourierSource(1, fsRietveld));
}

TEST_F(FourierMap, PeaksBecomeAtomsAndAreListed) {
  EXPECT_TRUE(FourierPeakLines().empty());
  EXPECT_TRUE(messages.Saw("No Fourier synthesis peaks available"));

  FourierPeakCount = 3;
  FourierPeaks[1] = {0.1, 0.1, 0.1, 50};
  FourierPeaks[2] = {0.2, 0.1, 0.1, 40};
  FourierPeaks[3] = {0.9, 0.8, 0.7, 30};
  PeaksToAtoms(1);
  EXPECT_TRUE(messages.Saw("No atoms declared"));

  Phases[1].AtomCount = 2;
  PeaksToAtoms(1);
  // Scores 2.2, 2.1 and 4.1: the highest first.
  EXPECT_EQ(Atoms[1][1].X, 0.9);
  EXPECT_EQ(Atoms[2][1].X, 0.1);
  Phases[1].AtomCount = 4;
  messages.texts.clear();
  PeaksToAtoms(1);
  EXPECT_TRUE(messages.Saw("Less peaks than declared atoms"));

  const auto lines = FourierPeakLines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "   N       X       Y       Z   Ampl.");
  EXPECT_EQ(lines[3], "   1  0.1000  0.1000  0.1000   50.00");
}

TEST_F(FourierMap, CompactPeaksDropsZeroAmplitudes) {
  FourierPeakCount = 4;
  FourierPeaks[1] = {0.1, 0, 0, 5};
  FourierPeaks[2] = {0.2, 0, 0, 0};
  FourierPeaks[3] = {0.3, 0, 0, 7};
  FourierPeaks[4] = {0.4, 0, 0, 0};
  CompactPeaks();
  ASSERT_EQ(FourierPeakCount, 2);
  EXPECT_EQ(FourierPeaks[2].X, 0.3);
  EXPECT_DOUBLE_EQ(PeakDistance(2, 0.1, 0.05, -0.2), 0.2);
}

}  // namespace
