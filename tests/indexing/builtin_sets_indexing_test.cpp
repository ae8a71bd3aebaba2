// The d-spacing sets of the Test menu, loaded as the Test menu loads them,
// prepared with the automatic bounds and start cells and searched as the Make
// dialog leaves the search: each must come out as the lattice of its "True:"
// text in every one of ten runs from other generator starts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "builtin_test_sets.h"
#include "indexing_run_support.h"

using namespace builtin_sets;

namespace {

// Ten runs from other generator starts in a Release build; under a sanitizer
// two, and none of the two-phase set, whose grid has five times the trials
// and takes many seconds there.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRuns = 2;
constexpr int kTwoPhaseRuns = 0;
#else
constexpr int kRuns = 10;
constexpr int kTwoPhaseRuns = 10;
#endif

class BuiltinSets : public indexing_run::IndexingRun {
 protected:
  static void Load(const TestSet& s) { indexing_run::LoadTestSet(s); }

  // The "True:" texts round the edges to 0.01 - 0.1 angstrom and the angles to
  // a degree or a tenth.
  static std::string Mismatch(int p, const TrueCell& t) {
    return IndexingRun::Mismatch(p, {t.a, t.b, t.c, t.alpha, t.beta, t.gamma}, 0.012, 0.02);
  }

  // The Make dialog as a user leaves it: the default grid of trials, with
  // " Use volume restriction" ticked.
  void ExpectTrueCells(const TestSet& s, int run, bool autoVolume = false, bool measures = false) {
    Load(s);
    ASSERT_TRUE(Prepare(autoVolume)) << (messages.texts.empty() ? "" : messages.texts.back());
    Search(run, {false, measures, true});
    for (int p = 1; p <= NPhases; ++p) {
      const std::string why = Mismatch(p, s.truth[p - 1]);
      EXPECT_TRUE(why.empty()) << "phase " << p << why << "  dev " << IndexFitObj->BestMeanDeviation;
    }
  }
};

struct SetRun {
  int set;  // index into KnownCellSets()
  int run;
  bool measures = false;  // " Measures against bad reflections"
};

class EachSetRun : public BuiltinSets, public ::testing::WithParamInterface<SetRun> {};

TEST_P(EachSetRun, EndsOnTheTrueCell) {
  ExpectTrueCells(KnownCellSets()[GetParam().set], GetParam().run, false, GetParam().measures);
}

// Each set in ten runs, with and without the measures against bad reflections.
std::vector<SetRun> SetRuns() {
  std::vector<SetRun> runs;
  for (const bool measures : {false, true})
    for (int set = 0; set <= 4; ++set)
      for (int run = 0; run < (set == 4 ? kTwoPhaseRuns : kRuns); ++run) runs.push_back({set, run, measures});
  return runs;
}

INSTANTIATE_TEST_SUITE_P(BuiltinSets, EachSetRun, ::testing::ValuesIn(SetRuns()),
                         [](const ::testing::TestParamInfo<SetRun>& info) {
                           std::string name = KnownCellSets()[info.param.set].name;
                           for (char& ch : name)
                             if (ch == ' ') ch = '_';
                           return name + (info.param.measures ? "_measures" : "") + "_run" + std::to_string(info.param.run);
                         });

// With the dialog's default "Set automatically the volume" (from the count of
// lines, several times the cell) a larger cell meets the lines closer by
// chance; the search still ends on the true cell. The two-phase set is left
// out: each of its phases takes the bound of all thirty lines, and it is found
// in 8 of 10 runs so (its own bounds, which the Test menu brings, find it in
// every run).
class AutoVolumeRun : public BuiltinSets, public ::testing::WithParamInterface<SetRun> {};

TEST_P(AutoVolumeRun, EndsOnTheTrueCell) { ExpectTrueCells(KnownCellSets()[GetParam().set], GetParam().run, true); }

std::vector<SetRun> AutoVolumeRuns() {
  std::vector<SetRun> runs;
  for (int set = 0; set <= 3; ++set)
    for (int run = 0; run < kRuns; ++run) runs.push_back({set, run});
  return runs;
}

INSTANTIATE_TEST_SUITE_P(BuiltinSets, AutoVolumeRun, ::testing::ValuesIn(AutoVolumeRuns()),
                         [](const ::testing::TestParamInfo<SetRun>& info) {
                           std::string name = KnownCellSets()[info.param.set].name;
                           for (char& ch : name)
                             if (ch == ' ') ch = '_';
                           return name + "_run" + std::to_string(info.param.run);
                         });

// The two-phase set: the preparation takes both phases (the cubic F-like phase
// 2 was refused, and its start cell capped at 3.54 A), phase 2's bounds reach
// its cell, and from the true cells the search keeps both, every line on its
// own phase.
TEST_F(BuiltinSets, TwoPhaseSetIsPreparedWithBoundsThatHoldBothCells) {
  const TestSet s = KnownCellSets()[4];
  Load(s);
  ASSERT_TRUE(Prepare()) << (messages.texts.empty() ? "" : messages.texts.back());
  EXPECT_TRUE(messages.texts.empty());
  // Both phases start from d_1 + 0.25 = 4.05 with room up to 8.1 A, and take
  // indices up to Round(3.8 / 1.0034 + 0.5) + 2 = 6.
  for (int p = 1; p <= 2; ++p) {
    const PARREC& a = IndexFitObj->Params[6 * (p - 1) + 1];
    EXPECT_NEAR(a.Value, 4.05, 1e-12);
    EXPECT_NEAR(a.Upper, 8.1, 1e-12);
    EXPECT_EQ(HMax[p], 6);
  }
  TAULSM& e = *IndexFitObj;
  const TrueCell& m = s.truth[0];
  e.Params[1].Value = m.a;
  e.Params[2].Value = m.b;
  e.Params[3].Value = m.c;
  e.Params[5].Value = std::cos(m.beta / 57.29577951308232);
  for (int k = 7; k <= 9; ++k) e.Params[k].Value = s.truth[1].a;
  e.Control = FitControls;
  e.TriesPerBin = 0;
  e.NTrials = 0;
  e.Search();
  RecalcAndAssignPeaks();
  EXPECT_TRUE(Mismatch(1, m).empty()) << Mismatch(1, m);
  EXPECT_TRUE(Mismatch(2, s.truth[1]).empty()) << Mismatch(2, s.truth[1]);
  EXPECT_LT(e.BestMeanDeviation, 0.0005);
  // Every line on a reflection of one of the two cells; the cubic one holds
  // the 3.8 A line (1 1 1 of a = 6.58).
  for (int i = 1; i <= DSpacingCount; ++i) EXPECT_NEAR(DSpacings[i].DCalc, DSpacings[i].D, 0.0015) << i;
  EXPECT_EQ(DSpacings[1].Phase, 2);
}

// A cubic phase beside another has only its size to find, and every start of
// it takes the edge at which its lines meet its reflections best: in a few
// random tries every drawn start has it on its cell (3.8 sqrt 3 = 6.5818 A;
// its lines give 6.579 to 6.582), whatever the other phase's start. (Sized on
// a ladder of rungs some 4 % apart, it started off its cell in most tries.)
TEST_F(BuiltinSets, TwoPhaseSetCubicPhaseStartsAtTheEdgeItsLinesGive) {
  // The cubic edge at the first pass of every try after the entered cell's.
  struct Watched : indexing_run::EngineAsCreated {
    void Model(double& Y, double& W, double& F, int N, int phase) override {
      if (N == 1 && Iterations == 0 && ++tries > 1) edges.push_back(Params[7].Value);
      TAULSM::Model(Y, W, F, N, phase);
    }
    int tries = 0;
    std::vector<double> edges;
  };
  const TestSet s = KnownCellSets()[4];
  for (int run = 0; run < 6; ++run) {
    Load(s);
    IndexFitObj = std::make_unique<Watched>();
    ASSERT_TRUE(Prepare());
    Search(run, {true, false, true, 500});
    // The drawn starts: trials 2 .. NTrials (then the entered cell again, and
    // the fits of the best).
    const auto& edges = static_cast<Watched&>(*IndexFitObj).edges;
    const size_t drawn = static_cast<size_t>(IndexFitObj->NTrials - 1);
    ASSERT_GE(edges.size(), drawn);
    for (size_t t = 0; t < drawn; ++t) EXPECT_NEAR(edges[t], 3.8 * std::sqrt(3.0), 0.003) << "run " << run << " try " << t;
  }
}

// With only three lines of its own (3.8, 3.291, 2.327 A) the cubic phase's
// edge is not decided by the lines (coincidences of other sizes score as
// well), and it is sized against the other phase in each try: both cells are
// still found.
TEST_F(BuiltinSets, TwoPhaseSetWithThreeCubicLinesFindsBothCells) {
  if (kTwoPhaseRuns == 0) GTEST_SKIP() << "a whole two-phase search takes many seconds under the sanitizers";
  TestSet s = KnownCellSets()[4];
  s.d.resize(18);
  s.errors.resize(18);
  ExpectTrueCells(s, 0);
}

}  // namespace
