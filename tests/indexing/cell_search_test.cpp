#include "indexing/cell_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cell_search_support.h"
#include "core/analysis_state.h"
#include "core/common.h"
#include "core/exchange.h"
#include "core/random.h"
#include "core/spectrum.h"
#include "support/message_recorder.h"

using namespace cell_test;

namespace {

class CellSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCrystalRecords();
    ResetAnalysisState();
    ResetCellSearchState();
    ResetRandom();
    DebugKeys.fill(false);
    NPhases = 1;
    CreateIndexFitObj();
    e = IndexFitObj.get();
  }
  void TearDown() override {
    ResetCellSearchState();
    ResetCrystalRecords();
    ResetAnalysisState();
  }

  // A search over the current lines with `par` records and the controls of a
  // full indexing run.
  void Prepare(int par, int trials) {
    IndexingControls(*e);
    e->NPar = par;
    e->NPoints = DSpacingCount;
    e->NTrials = trials;
    e->TriesPerBin = 0;
    DisplayCurrentFitting = false;
  }

  // Every line assigned, to a reflection whose d is that of the true cell at
  // the line's h, k, l within the line's own error.
  void ExpectIndexed(const Cell& truth) {
    for (int i = 1; i <= DSpacingCount; ++i) {
      const DSPREC& line = DSpacings[i];
      SCOPED_TRACE("line " + std::to_string(i));
      EXPECT_TRUE(line.Assigned);
      EXPECT_EQ(line.Phase, 1);
      EXPECT_NEAR(ReferenceD(truth, line.H, line.K, line.L), line.D, 0.0006);
      EXPECT_NEAR(line.DCalc, line.D, 0.001);
    }
  }

  TAULSM* e = nullptr;
  MessageRecorder messages;
};

// ---- The search finds known cells again ----

TEST_F(CellSearch, FindsACubicCellFromItsLines) {
  const Cell truth{5.431, 5.431, 5.431, 90, 90, 90};
  FillHkls(1, 5, truth, CubicHkls(6));
  ObserveLines(1, 9);
  CubicRecords(*e, 1, 4.0, 4.5, 7.0);
  Prepare(6, 200);
  e->Search();
  EXPECT_NEAR(e->Params[1].Value, truth.a, 0.001);
  EXPECT_DOUBLE_EQ(e->Params[2].Value, e->Params[1].Value);
  EXPECT_LT(e->BestMeanDeviation, 0.0005);
  EXPECT_GT(e->Params[1].Error, 0);
  ExpectIndexed(truth);
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(CellSearch, FindsATetragonalCellFromItsLines) {
  const Cell truth{4.05, 4.05, 6.30, 90, 90, 90};
  FillHkls(1, 4, truth, TetragonalHkls(5, 7));
  ObserveLines(1, 12);
  TetragonalRecords(*e, 1, 3.5, 3.6, 4.8, 5.5, 7.4, 7.5);
  Prepare(6, 400);
  e->Search();
  EXPECT_NEAR(e->Params[1].Value, truth.a, 0.002);
  EXPECT_NEAR(e->Params[3].Value, truth.c, 0.002);
  EXPECT_LT(e->BestMeanDeviation, 0.0005);
  ExpectIndexed(truth);
}

TEST_F(CellSearch, DeterministicGridFindsTheCubicCell) {
  const Cell truth{5.431, 5.431, 5.431, 90, 90, 90};
  FillHkls(1, 5, truth, CubicHkls(6));
  ObserveLines(1, 9);
  CubicRecords(*e, 1, 4.0, 4.5, 7.0);
  Prepare(6, 0);
  e->TriesPerBin = 1;
  TrialGrid[1].Bins = 30;
  e->Search();
  // 30 bins of 0.1 on a, one on every other record.
  EXPECT_EQ(e->NTrials, 30);
  EXPECT_EQ(TrialGrid[1].Place, 30);
  EXPECT_EQ(TrialGrid[2].Place, 1);
  EXPECT_NEAR(TrialGrid[1].Width, 0.1, 1e-12);
  EXPECT_NEAR(e->Params[1].Value, truth.a, 0.001);
  ExpectIndexed(truth);
}

}  // namespace
