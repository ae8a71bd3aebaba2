#include "crystal/hkl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "crystal/structure_factor.h"
#include "crystal_test_support.h"
#include "support/message_recorder.h"
#include "support/reference_metric.h"

namespace {

using Hkl = std::tuple<int, int, int>;

class HklGeneration : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAnalysisState();
    ResetCrystalRecords();
    ResetHklState();
    NPhases = 1;
    MainMode = 0;
    DebugKeys.fill(false);
  }
  void TearDown() override {
    FreeFitObj();
    DebugKeys.fill(false);
    ResetCrystalRecords();
    ResetAnalysisState();
  }

  static std::vector<Hkl> List(int phase = 1) {
    std::vector<Hkl> v;
    for (int i = 1; i <= Phases[phase].HklCount; ++i) v.emplace_back(Hkls[i][phase].H, Hkls[i][phase].K, Hkls[i][phase].L);
    return v;
  }
  static const HKLREC* Find(int h, int k, int l, int phase = 1) {
    for (int i = 1; i <= Phases[phase].HklCount; ++i)
      if (Hkls[i][phase].H == h && Hkls[i][phase].K == k && Hkls[i][phase].L == l) return &Hkls[i][phase];
    return nullptr;
  }
  static void ExpectSortedByDecreasingD(int phase = 1) {
    for (int i = 2; i <= Phases[phase].HklCount; ++i) ASSERT_GE(Hkls[i - 1][phase].D, Hkls[i][phase].D) << i;
  }

  MessageRecorder messages;
};

TEST_F(HklGeneration, AluminiumInFm3m) {
  const double a = 4.0494;
  MakePhase(1, 225, 1, {a, a, a, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 0.3449);
  AddAtom(1, 0.5, 0.5, 0, 0.3449);
  CurSpectrum = 2;
  IntervalFirst = 301;
  IntervalLast = 750;
  GenerateHkls(1, 1.1, 4.5);  // holds 100 (4.05) and 110 (2.86), which the centring removes

  const std::vector<Hkl> expected = {{1, 1, 1}, {2, 0, 0}, {2, 2, 0}, {3, 1, 1}, {2, 2, 2}};
  EXPECT_EQ(List(), expected);
  const int multiplicities[] = {8, 6, 12, 24, 8};
  for (int i = 1; i <= Phases[1].HklCount; ++i) {
    const HKLREC& r = Hkls[i][1];
    SCOPED_TRACE(i);
    EXPECT_EQ(r.Multiplicity, multiplicities[i - 1]);
    EXPECT_NEAR(r.D, a / std::sqrt(r.H * r.H + r.K * r.K + r.L * r.L), 1e-7);
    // Both atoms sit on the same orbit: twice 768 b (no thermal motion).
    EXPECT_NEAR(std::hypot(r.FCos, r.FSin), 2 * 768 * 0.3449, 1e-9);
    EXPECT_EQ(r.FSin, 0.0);
    EXPECT_EQ(r.FMag, 1.0);
  }
  EXPECT_NEAR(Phases[1].MaxF, 2 * 768 * 0.3449, 1e-9);
  EXPECT_EQ(Phases[1].MaxFm, 1.0);
  EXPECT_EQ(Phases[1].CellCopy[1], a);
  EXPECT_EQ(HklFormedFirst[2], 301);
  EXPECT_EQ(HklFormedLast[2], 750);
  EXPECT_EQ(HklFormedFirst[1], 0);
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(HklGeneration, MultiplicitiesOfCubicAndHexagonalHolohedries) {
  MakePhase(1, 221, 1, {4, 4, 4, 90, 90, 90});  // Pm3m
  AddAtom(1, 0, 0, 0, 1.0);
  GenerateHkls(1, 1.0, 5.0);
  const std::map<Hkl, int> cubic = {{{1, 0, 0}, 6},  {{1, 1, 0}, 12}, {{1, 1, 1}, 8},
                                    {{2, 1, 0}, 24}, {{2, 1, 1}, 24}, {{3, 2, 1}, 48}};
  for (const auto& [hkl, m] : cubic) {
    const auto [h, k, l] = hkl;
    SCOPED_TRACE(testing::Message() << h << k << l);
    const HKLREC* r = Find(h, k, l);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Multiplicity, m);
  }
  ExpectSortedByDecreasingD();

  // P6/mmm, a = 3, c = 5: the multiplicity of each d (its representative's indices are
  // the scoring rule's business; h^2 + hk + k^2 and l fix d).
  ResetCrystalRecords();
  MakePhase(1, 191, 1, {3, 3, 5, 90, 90, 120});
  AddAtom(1, 0, 0, 0, 1.0);
  GenerateHkls(1, 0.9, 6.0);
  auto dOf = [](int hk2, int l) { return 1 / std::sqrt(4.0 * hk2 / (3 * 9) + l * l / 25.0); };
  struct Case {
    int hk2, l, m;  // h^2 + hk + k^2
  };
  const Case hexagonal[] = {{0, 1, 2}, {1, 0, 6}, {1, 1, 12}, {3, 0, 6}, {1, 2, 12}, {7, 0, 12}, {7, 1, 24}};
  for (const Case& c : hexagonal) {
    SCOPED_TRACE(testing::Message() << c.hk2 << " " << c.l);
    int found = 0;
    for (int i = 1; i <= Phases[1].HklCount; ++i) {
      if (std::fabs(Hkls[i][1].D - dOf(c.hk2, c.l)) > 1e-6) continue;
      ++found;
      EXPECT_EQ(Hkls[i][1].Multiplicity, c.m);
    }
    EXPECT_EQ(found, 1);
  }
}

TEST_F(HklGeneration, CentringConditionsByLatticeType) {
  // P1 with one atom lists every Friedel pair once; the lattice letter alone decides
  // which pairs stay. Counted by brute force over all indices of the sphere.
  struct Case {
    int type, setting;
    bool (*allowed)(int, int, int);
  };
  const Case cases[] = {
      {0, 1, [](int, int, int) { return true; }},
      {1, 1, [](int, int k, int l) { return (k + l) % 2 == 0; }},
      {2, 1, [](int h, int, int l) { return (h + l) % 2 == 0; }},
      {3, 1, [](int h, int k, int) { return (h + k) % 2 == 0; }},
      {4, 1, [](int h, int k, int l) { return (h + k) % 2 == 0 && (k + l) % 2 == 0; }},
      {5, 1, [](int h, int k, int l) { return (h + k + l) % 2 == 0; }},
      {6, 1, [](int, int, int) { return true; }},  // rhombohedral axes: nothing removed
      {6, 2, [](int h, int k, int l) { return (-h + k + l) % 3 == 0; }},
  };
  const double a = 3.0, dMin = 0.9;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " setting " << c.setting);
    ResetCrystalRecords();
    MakePhase(1, 1, 1, {a, a, a, 90, 90, 90});
    Phases[1].LatticeType = c.type;
    Phases[1].Setting = c.setting;
    AddAtom(1, 0, 0, 0, 1.0);
    GenerateHkls(1, dMin, 100);
    int pairs = 0;
    for (int h = -4; h <= 4; ++h)
      for (int k = -4; k <= 4; ++k)
        for (int l = -4; l <= 4; ++l) {
          const int n2 = h * h + k * k + l * l;
          if (n2 > 0 && a / std::sqrt(n2) >= dMin && c.allowed(h, k, l)) ++pairs;
        }
    EXPECT_EQ(Phases[1].HklCount, pairs / 2);
    for (int i = 1; i <= Phases[1].HklCount; ++i) {
      const HKLREC& r = Hkls[i][1];
      EXPECT_TRUE(c.allowed(r.H, r.K, r.L)) << r.H << r.K << r.L;
      EXPECT_EQ(r.Multiplicity, 2);
    }
  }
}

TEST_F(HklGeneration, VanishingFactorsAndEqualSpacings) {
  // Pm3m with opposite amplitudes at 0,0,0 and 1/2,1/2,1/2: F = 0 for h + k + l even,
  // which the P lattice allows.
  MakePhase(1, 221, 1, {4, 4, 4, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 1.0);
  AddAtom(1, 0.5, 0.5, 0.5, -1.0);
  GenerateHkls(1, 1.3, 5.0);
  // 300 and 221 share d in exact arithmetic; see 333 and 511 below for their order.
  EXPECT_EQ(List(), (std::vector<Hkl>{{1, 0, 0}, {1, 1, 1}, {2, 1, 0}, {3, 0, 0}, {2, 2, 1}}));

  // P1 in a cubic cell: 100, 010 and 001 share d exactly and are three entries; the one
  // found later stands first (the loops meet -100 first, then 0-10, then 001).
  ResetCrystalRecords();
  MakePhase(1, 1, 1, {4, 4, 4, 90, 90, 90});
  AddAtom(1, 0.1, 0.2, 0.3, 1.0);
  GenerateHkls(1, 3.5, 5.0);
  EXPECT_EQ(List(), (std::vector<Hkl>{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}));
  // The factor belongs to the listed 1 0 0, not to -1 0 0 that the loops met first.
  const double phi = 2 * 3.14159265358979323846 * 0.1;
  EXPECT_NEAR(Hkls[3][1].FSin, std::sin(phi), 1e-13);

  // Cubic 333 and 511: equal in exact arithmetic, both listed. The reciprocal angles of
  // 90 degrees leave cosines of about 1e-8 (90 / 57.29578), so 333, with all its cross
  // terms positive, comes out with the slightly smaller d and stands after 511.
  ResetCrystalRecords();
  MakePhase(1, 221, 1, {4, 4, 4, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 1.0);
  GenerateHkls(1, 0.76, 0.78);
  EXPECT_EQ(List(), (std::vector<Hkl>{{5, 1, 1}, {3, 3, 3}}));
  EXPECT_NEAR(Hkls[1][1].D, Hkls[2][1].D, 1e-7);
}

TEST_F(HklGeneration, CentricPhaseHasNoImaginaryParts) {
  MakePhase(1, 2, 1, {4.1, 5.2, 6.3, 81, 97, 104});  // P-1
  AddAtom(1, 0.11, 0.27, 0.39, 0.6, 0.4);
  AddAtom(1, 0.71, 0.05, 0.83, -0.3, 0.9);
  GenerateHkls(1, 1.2, 10);
  ASSERT_GT(Phases[1].HklCount, 20);
  for (int i = 1; i <= Phases[1].HklCount; ++i) {
    EXPECT_EQ(Hkls[i][1].FSin, 0.0);
    EXPECT_EQ(Hkls[i][1].Multiplicity, 2);
  }
  ExpectSortedByDecreasingD();
}

// The factor kept with a reflection is that of its own indices. In P1 the loops meet
// (-h, -k, -l) before the listed (h, k, l) for many reflections: their conjugate must
// not be stored. Worked out by hand: F = sum of b exp(2 pi i (h x + k y + l z)).
TEST_F(HklGeneration, FactorsBelongToTheListedIndices) {
  MakePhase(1, 1, 1, {4.1, 5.2, 6.3, 81, 97, 104});
  AddAtom(1, 0.11, 0.27, 0.39, 0.6);
  AddAtom(1, 0.71, 0.05, 0.83, -0.3);
  GenerateHkls(1, 1.2, 10);
  ASSERT_GT(Phases[1].HklCount, 20);
  int acentric = 0;
  for (int i = 1; i <= Phases[1].HklCount; ++i) {
    const HKLREC& r = Hkls[i][1];
    double c = 0, s = 0;
    for (int a = 1; a <= 2; ++a) {
      const ATOM& atom = Atoms[a][1];
      const double phi = 2 * M_PI * (r.H * atom.X + r.K * atom.Y + r.L * atom.Z);
      c += atom.ScatLength * std::cos(phi);
      s += atom.ScatLength * std::sin(phi);
    }
    EXPECT_NEAR(r.FCos, c, 1e-12) << r.H << r.K << r.L;
    EXPECT_NEAR(r.FSin, s, 1e-12) << r.H << r.K << r.L;
    if (std::fabs(s) > 0.05) ++acentric;
  }
  EXPECT_GT(acentric, 10);
}

// Time-of-flight backscattering reaches d below a third of an Angstrom: every
// reflection down to dMin is listed. Pm-3m, a = 4: one reflection per h >= k >= l >= 0
// with 4 / sqrt(h^2 + k^2 + l^2) in 0.251 .. 0.3.
TEST_F(HklGeneration, ReflectionsDownToASmallDMin) {
  MakePhase(1, 221, 1, {4, 4, 4, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 1.0);
  GenerateHkls(1, 0.251, 0.3);
  std::set<Hkl> expected;
  for (int h = 0; h <= 16; ++h)
    for (int k = 0; k <= h; ++k)
      for (int l = 0; l <= k; ++l) {
        const double d = 4 / std::sqrt(double(h * h + k * k + l * l));
        if (d >= 0.251 && d <= 0.3) expected.insert({h, k, l});
      }
  std::set<Hkl> got;
  for (const Hkl& r : List()) {
    auto [h, k, l] = r;
    int v[3] = {std::abs(h), std::abs(k), std::abs(l)};
    std::sort(v, v + 3);
    got.insert({v[2], v[1], v[0]});
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(static_cast<int>(List().size()), static_cast<int>(expected.size()));
  EXPECT_NE(Find(15, 0, 0), nullptr);  // beyond the reach nint(3 a) + 1 = 13
  EXPECT_TRUE(messages.texts.empty());

  // A dMin that would need e^20 trials asks first; No keeps the list.
  const int kept = Phases[1].HklCount;
  messages.Answer(mrNo);
  GenerateHkls(1, 0.002, 0.3);
  EXPECT_EQ(messages.texts, std::vector<std::string>{"Too many tries for hkls. Continue?"});
  EXPECT_EQ(Phases[1].HklCount, kept);
}

TEST_F(HklGeneration, MagneticPhaseWithoutMomentsHasAnEmptyList) {
  MakePhase(1, 47, 1, {4, 5, 6, 90, 90, 90});
  PhaseMagnetic[1] = 1;
  Phases[1].MomentDirection[3] = 1;
  ATOM& atom = AddAtom(1, 0, 0, 0, 0.0);
  atom.FormFactor = Array1<double, 7>{{0.4, 10, 0.6, 2, 0, 0, 0.01}};
  atom.Moment = 0;
  Phases[1].HklCount = 5;
  GenerateHkls(1, 1, 10);
  EXPECT_EQ(Phases[1].HklCount, 0);

  // With a moment the reflections come back, 00l among them with FMag 0.
  atom.Moment = -4;
  GenerateHkls(1, 1, 10);
  ASSERT_NE(Find(0, 0, 1), nullptr);
  EXPECT_NEAR(Find(0, 0, 1)->FMag, 0.0, 1e-12);
  EXPECT_NEAR(Find(1, 0, 0)->FMag, 1.0, 1e-12);
  EXPECT_LT(Find(1, 0, 0)->FCos, 0.0);
}

TEST_F(HklGeneration, SlotFieldsOutsideTheListStayAsTheyWere) {
  MakePhase(1, 221, 1, {4, 4, 4, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 1.0);
  Hkls[1][1].WorkValue = 3.5;
  Hkls[1][1].Assigned = true;
  Hkls[1][2].H = 9;  // another phase's slot
  GenerateHkls(1, 1.9, 5.0);
  EXPECT_EQ(List(), (std::vector<Hkl>{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {2, 0, 0}}));
  EXPECT_EQ(Hkls[1][1].WorkValue, 3.5);
  EXPECT_TRUE(Hkls[1][1].Assigned);
  EXPECT_EQ(Hkls[1][2].H, 9);
}

TEST_F(HklGeneration, TooManyTriesAskFirst) {
  MakePhase(1, 221, 1, {4, 4, 4, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 1.0);
  GenerateHkls(1, 1.9, 5.0);
  ASSERT_EQ(Phases[1].HklCount, 4);
  // A cell of 2000 A: the range holds (4 pi / 3)(1.9^-3 - 5^-3) 2000^3 / 2 = 2.3e9 > e^20
  // reflections with l >= 0.
  MakePhase(1, 221, 1, {2000, 2000, 2000, 90, 90, 90});
  Phases[1].AtomCount = 1;
  Phases[1].HklCount = 4;
  messages.Answer(mrNo);
  GenerateHkls(1, 1.9, 5.0);
  EXPECT_EQ(messages.texts, std::vector<std::string>{"Too many tries for hkls. Continue?"});
  EXPECT_EQ(Phases[1].HklCount, 4);
  EXPECT_EQ(List(), (std::vector<Hkl>{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {2, 0, 0}}));
}

// The walk visits only what the d range allows, and nothing of it is missed: in P1
// every pair (h k l), (-h -k -l) with d in the range is one reflection. The pairs are
// counted here from the inverse of the direct metric.
TEST_F(HklGeneration, TheWalkMissesNoReflectionOfTheRange) {
  struct Case {
    TCell Cell;
    double DMin, DMax;
  };
  const Case cases[] = {
      {{5.1, 6.3, 7.7, 70, 100, 115}, 1.2, 3.0},       // triclinic, a shell with a hole
      {{5.1, 6.3, 7.7, 70, 100, 115}, 2.05, 2.06},     // a thin shell
      {{3.2, 3.2, 11.5, 90, 90, 120}, 0.9, 1e9},       // hexagonal, no hole
      {{9.7, 4.1, 5.3, 90, 128.5, 90}, 1.5, 1.6},      // monoclinic, oblique
      {{5.5, 5.5, 5.5, 88.2, 88.2, 88.2}, 0.7, 0.75},  // rhombohedral axes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Cell[5]);
    MakePhase(1, 1, 1, c.Cell);
    AddAtom(1, 0.11, 0.23, 0.37, 1.0);
    int pairs = 0;
    const int reach = static_cast<int>(std::max({c.Cell[0], c.Cell[1], c.Cell[2]}) / c.DMin) + 2;
    for (int h = -reach; h <= reach; ++h)
      for (int k = -reach; k <= reach; ++k)
        for (int l = -reach; l <= reach; ++l) {
          const double q = ReferenceInvD2(c.Cell.data(), h, k, l);
          if (q <= 0) continue;
          const double d = 1 / std::sqrt(q);
          ASSERT_GT(std::fabs(d - c.DMin), 1e-9) << "no d on the edges";
          ASSERT_GT(std::fabs(d - c.DMax), 1e-9) << "no d on the edges";
          if (d >= c.DMin && d <= c.DMax) ++pairs;
        }
    ASSERT_EQ(pairs % 2, 0);
    ASSERT_LE(pairs / 2, MaxHkls);
    GenerateHkls(1, c.DMin, c.DMax);
    EXPECT_EQ(Phases[1].HklCount, pairs / 2);
    ExpectSortedByDecreasingD();
    EXPECT_TRUE(messages.texts.empty());
  }
}

// A range that holds no d, from a calibration that is no number or ends crossed, forms
// an empty list at once and asks nothing; one that would hold more than e^30 reflections
// (a d of 1e-5 A) is refused at once with the list as it was.
TEST_F(HklGeneration, AnEmptyOrAbsurdRangeFormsNothingAtOnce) {
  MakePhase(1, 1, 1, {4, 5, 6, 90, 90, 90});
  AddAtom(1, 0.1, 0.2, 0.3, 1.0);
  const double nan = std::nan(""), inf = HUGE_VAL;
  struct Case {
    double DMin, DMax;
    int Count;             // after the call
    const char* Message;   // shown, or none
  };
  const Case cases[] = {{nan, 5, 0, nullptr},   {1, nan, 0, nullptr},     {inf, inf, 0, nullptr},
                        {3, 2, 0, nullptr},     {0, 5, 0, nullptr},       {-1, 5, 0, nullptr},
                        {1e-300, 5, 0, nullptr}, {1e-5, 5, 3, "Curtail the interval - too many hkls"},
                        {1e-5, inf, 3, "Curtail the interval - too many hkls"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.DMin) + " " + std::to_string(c.DMax));
    messages.texts.clear();
    Phases[1].HklCount = 3;
    GenerateHkls(1, c.DMin, c.DMax);
    EXPECT_EQ(messages.texts, c.Message ? std::vector<std::string>{c.Message} : std::vector<std::string>{});
    EXPECT_EQ(Phases[1].HklCount, c.Count);
  }
}

TEST_F(HklGeneration, MoreThanMaxHklsCurtailsTheList) {
  MakePhase(1, 1, 1, {30, 30, 30, 90, 90, 90});
  AddAtom(1, 0.1, 0.2, 0.3, 1.0);
  Phases[1].MaxF = 77;
  CurSpectrum = 1;
  IntervalFirst = 5;
  GenerateHkls(1, 1.2, 100);
  EXPECT_EQ(messages.texts, std::vector<std::string>{"Curtail the interval - too many hkls"});
  EXPECT_EQ(Phases[1].HklCount, MaxHkls);
  ExpectSortedByDecreasingD();
  EXPECT_EQ(Phases[1].MaxF, 77);        // no maxima
  EXPECT_EQ(HklFormedFirst[1], 0);      // no interval record
  EXPECT_EQ(Hkls[MaxHkls + 1][1].H, 0); // nothing written past the cut
}

TEST_F(HklGeneration, HklTestSwitchListsTheEquivalents) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::FILE* saved = ProtocolFile;
  ProtocolFile = file;
  MakePhase(1, 1, 1, {4, 4, 4, 90, 90, 90});
  AddAtom(1, 0.1, 0.2, 0.3, 1.0);
  DebugKeys[7] = true;
  GenerateHkls(1, 3.5, 5.0);  // candidates -100, 0-10, 001, 010, 100 (l >= 0 only)
  ProtocolFile = saved;
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  std::fclose(file);
  EXPECT_EQ(text,
            "   -1    0    0\n    1    0    0\n"
            "    0   -1    0\n    0    1    0\n"
            "    0    0    1\n    0    0   -1\n"
            "    0    1    0\n    0   -1    0\n"
            "    1    0    0\n   -1    0    0\n");
  EXPECT_EQ(Phases[1].HklCount, 3);
}

// ---- Refined parameters back into the phases ----

class PrepareFactors : public HklGeneration {
 protected:
  // A Rietveld layout of phase 1 in ParamArray and the engine, records from the phase as
  // it stands; the T22 and T33 records of an isotropic atom fixed at 0.
  void StartEngine() {
    CreateFitObj();
    int n = 0;
    CalcParamArraySize(n, MainMode);
    FitObj->NPar = n;
    for (int i = 1; i <= n; ++i) FitObj->Params[i].N = i;
    for (int a = 1; a <= Phases[1].AtomCount; ++a)
      if (Atoms[a][1].Isotropic)
        for (int t : {8, 10}) Rec(PhaseParamOffset(1) + 10 * a + t).Lower = Rec(PhaseParamOffset(1) + 10 * a + t).Upper = 0;
    const int base = PhaseParamOffset(1);
    double metric[MetricRecordCount];
    MetricTermsInRecordOrder(Phases[1], metric);
    for (int t = 0; t < MetricRecordCount; ++t) Rec(base + FirstMetricRecord + t).Value = metric[t];
    for (int a = 1; a <= Phases[1].AtomCount; ++a) {
      const ATOM& atom = Atoms[a][1];
      const double v[10] = {atom.Occupation, atom.X, atom.Y, atom.Z, atom.T11,
                            atom.T12, atom.T13, atom.T22, atom.T23, atom.T33};
      for (int t = 0; t < 10; ++t) Rec(base + 10 * a + 1 + t).Value = v[t];
    }
    for (int i = 1; i <= n; ++i) ParamArray[static_cast<std::size_t>(i)] = Rec(i);
  }
  static PARREC& Rec(int i) { return FitObj->Params[static_cast<std::size_t>(i)]; }
};

TEST_F(PrepareFactors, RefinedCellAndAtomsRecomputeTheReflections) {
  const double a0 = 4.0494, a1 = 4.1;
  MakePhase(1, 225, 1, {a0, a0, a0, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 0.3449);
  GenerateHkls(1, 1.1, 3.0);
  ASSERT_EQ(Phases[1].HklCount, 5);
  StartEngine();
  const int base = PhaseParamOffset(1);
  // Cubic: (b*)^2 and (c*)^2 follow (a*)^2; only its error counts.
  Rec(base + 2).Value = 1 / (a1 * a1);
  Rec(base + 2).Error = 1e-5;
  for (int i : {base + 3, base + 4}) {
    Rec(i).N = base + 2;
    Rec(i).Value = 1 / (a1 * a1);
    Rec(i).Error = 1.0;
  }
  Rec(base + 11).Value = 0.9;   // occupation
  Rec(base + 15).Value = 0.6;   // B
  Rec(base + 11).Error = 0.05;
  PreparePhasesAndFactors();

  const LATTICE& p = Phases[1];
  EXPECT_TRUE(messages.texts.empty());
  EXPECT_EQ(p.SavedCell, (Array1<double, 6>{{a0, a0, a0, 90, 90, 90}}));
  EXPECT_NEAR(p.A, a1, 1e-9);
  EXPECT_NEAR(p.C, a1, 1e-9);
  EXPECT_EQ(p.Alpha, 90);
  EXPECT_EQ(p.Gamma, 90);
  EXPECT_NEAR(p.FitVolume, a1 * a1 * a1, 1e-7);
  EXPECT_EQ(p.VolumeCopy, p.Volume);
  EXPECT_NEAR(p.MetricTerms[1], 1 / (a1 * a1), 1e-15);
  // a = v^(-1/2): sigma_a = sigma_v / (2 v^(3/2)), the same for b and c.
  const double sigmaA = 1e-5 / 2 * std::pow(a1, 3);
  for (int t = 1; t <= 3; ++t) EXPECT_NEAR(p.CellErrors[t], sigmaA, 1e-6 * sigmaA);
  for (int t = 4; t <= 6; ++t) EXPECT_EQ(p.CellErrors[t], 0);
  EXPECT_EQ(Atoms[1][1].Occupation, 0.9);
  EXPECT_EQ(Atoms[1][1].T11, 0.6);
  EXPECT_EQ(Atoms[1][1].ParamErrors[1], 0.05);

  const std::vector<Hkl> order = {{1, 1, 1}, {2, 0, 0}, {2, 2, 0}, {3, 1, 1}, {2, 2, 2}};
  EXPECT_EQ(List(), order);  // indices and order kept
  for (int i = 1; i <= 5; ++i) {
    const HKLREC& r = Hkls[i][1];
    const double n2 = r.H * r.H + r.K * r.K + r.L * r.L;
    EXPECT_NEAR(r.D, a1 / std::sqrt(n2), 1e-7);
    EXPECT_NEAR(r.FCos, 768 * 0.9 * 0.3449 * std::exp(-0.6 * n2 / (a1 * a1) / 4), 1e-6);
  }
  EXPECT_NEAR(p.MaxF, Hkls[1][1].FCos, 1e-12);
}

TEST_F(PrepareFactors, HexagonalAndMonoclinicCellsFromTheirRecords) {
  MakePhase(1, 191, 1, {3, 3, 5, 90, 90, 120});
  StartEngine();
  const int base = PhaseParamOffset(1);
  // a* of a = 3.2: 2 / (a sqrt 3); the cross term of gamma* plays no part.
  const double as = 2 / (3.2 * std::sqrt(3.0));
  Rec(base + 2).Value = Rec(base + 3).Value = as * as;
  Rec(base + 7).Value = 0;
  PreparePhasesAndFactors();
  EXPECT_NEAR(Phases[1].A, 3.2, 1e-6);
  EXPECT_NEAR(Phases[1].B, 3.2, 1e-6);
  EXPECT_NEAR(Phases[1].C, 5, 1e-9);
  EXPECT_NEAR(Phases[1].Gamma, 120, 1e-4);
  EXPECT_NEAR(Phases[1].ReciprocalCell[6], 60, 1e-4);

  FreeFitObj();
  ResetCrystalRecords();
  MakePhase(1, 14, 2, {5, 6, 7, 90, 100, 90});
  StartEngine();
  PreparePhasesAndFactors();
  EXPECT_NEAR(Phases[1].A, 5, 1e-6);
  EXPECT_NEAR(Phases[1].B, 6, 1e-6);
  EXPECT_NEAR(Phases[1].C, 7, 1e-6);
  EXPECT_NEAR(Phases[1].Beta, 100, 1e-4);
  EXPECT_NEAR(Phases[1].Alpha, 90, 1e-9);
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(PrepareFactors, BadCellsAreReported) {
  MakePhase(1, 1, 1, {4, 5, 6, 90, 90, 90});
  StartEngine();
  const int base = PhaseParamOffset(1);
  Rec(base + 3).Value = 0;  // (b*)^2
  PreparePhasesAndFactors();
  EXPECT_EQ(messages.texts, std::vector<std::string>{"Wrong unit cell parameters"});
  EXPECT_EQ(Phases[1].A, 4);
  EXPECT_EQ(Phases[1].FitVolume, 0);

  // Reciprocal cosines of -0.9 each: the direct cosines come out near 9. A warning.
  messages.texts.clear();
  const double s = 0.25;
  for (int i : {base + 2, base + 3, base + 4}) Rec(i).Value = s * s;
  for (int i : {base + 5, base + 6, base + 7}) Rec(i).Value = 2 * s * s * -0.9;
  PreparePhasesAndFactors();
  EXPECT_EQ(messages.texts, std::vector<std::string>{"Error, unit cell cosines are wrong."});
  EXPECT_TRUE(std::isfinite(Phases[1].A));
}

TEST_F(PrepareFactors, MagneticMomentsDirectionsAndModes) {
  MakePhase(1, 47, 1, {4, 5, 6, 90, 90, 90});
  PhaseMagnetic[1] = 1;
  Phases[1].MomentDirection[3] = 1;
  ATOM& atom = AddAtom(1, 0, 0, 0, 0.0, 0, 0.5);
  atom.Moment = -3;
  atom.FormFactor = Array1<double, 7>{{0, 0, 0, 0, 0, 0, 1}};
  GenerateHkls(1, 1.5, 7);
  StartEngine();
  const int base = PhaseParamOffset(1);
  const int m = ParamBlockOffset(MagneticParamBlock);
  ASSERT_EQ(FitObj->NPar, m + 3);
  Rec(base + 11).Value = 2.0;  // occupation x moment
  Rec(m + 1).Value = 1;        // the moment turns to a*
  Rec(m + 2).Value = 0;
  Rec(m + 3).Value = 0;
  PreparePhasesAndFactors();
  EXPECT_EQ(atom.Moment, -8.0);  // sign kept, 2.0 spins / 0.5 = 8 mu_B
  EXPECT_EQ(atom.Occupation, 0.5);
  EXPECT_EQ(Phases[1].MomentDirection, (Array1<double, 3>{{1, 0, 0}}));
  // The factors already use the records: 100 is now along the moment.
  const HKLREC* r = Find(1, 0, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_NEAR(r->FMag, 0.0, 1e-12);
  EXPECT_NEAR(r->FCos, 2.0 * 0.539 * -1 * 8, 1e-12);  // 4 operations, inversion doubles

  // Powder match refreshes d only; indexing has no such records and nothing changes.
  MainMode = 2;
  Hkls[1][1].FCos = 12345;
  Hkls[1][1].D = 0;
  PreparePhasesAndFactors();
  EXPECT_EQ(Hkls[1][1].FCos, 12345);
  EXPECT_GT(Hkls[1][1].D, 1.5);
  MainMode = 1;
  Hkls[1][1].D = 0;
  PreparePhasesAndFactors();
  EXPECT_EQ(Hkls[1][1].D, 0);
}

}  // namespace

namespace {

// A cell of 200 A edges between d = 40 and 250 A: the loops end at |h| = a / dMin,
// so no question and no endless run (to nint(3 a) + 1 they would try 9e8 indices).
// The list is that of a 5 A cell between 1 and 6.25 A, every d times 40.
TEST_F(HklGeneration, LargeCellLoopsEndWhereDFallsBelowDMin) {
  const auto phaseOfEdge = [](double a) {
    MakePhase(1, 221, 1, {a, a, a, 90, 90, 90});
    AddAtom(1, 0, 0, 0, 1.0);
    AddAtom(1, 0.31, 0.17, 0.05, 0.6);
  };
  phaseOfEdge(5);
  GenerateHkls(1, 1.0, 6.25);
  std::vector<HKLREC> small;
  for (int i = 1; i <= Phases[1].HklCount; ++i) small.push_back(Hkls[i][1]);
  ASSERT_GT(small.size(), 20u);

  phaseOfEdge(200);
  GenerateHkls(1, 40.0, 250.0);
  EXPECT_TRUE(messages.texts.empty());
  ASSERT_EQ(Phases[1].HklCount, static_cast<int>(small.size()));
  for (int i = 1; i <= Phases[1].HklCount; ++i) {
    const HKLREC& r = Hkls[i][1];
    const HKLREC& s = small[static_cast<size_t>(i - 1)];
    SCOPED_TRACE(i);
    EXPECT_EQ(std::make_tuple(r.H, r.K, r.L, r.Multiplicity), std::make_tuple(s.H, s.K, s.L, s.Multiplicity));
    EXPECT_NEAR(r.D, 40 * s.D, 1e-9);
  }
}

}  // namespace
