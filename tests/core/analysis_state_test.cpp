/*
 * Tests the shared analysis globals against each function that changes them: the full reset and
 * the values it restores, the per-mode pending flags, peak-model renumbering, the
 * unsaved-parameters question, the checks and copying of spectra, the atom reset and the
 * pixel-to-channel conversion. A MessageRecorder stands in for message boxes, so the tests can
 * read their texts and give answers. Every test starts from fresh spectra and a reset state, and
 * the spectra are freed after it, so no test sees another's changes.
 */
#include "core/analysis_state.h"

#include <gtest/gtest.h>

#include "core/exchange.h"
#include "core/spectrum.h"
#include "support/message_recorder.h"

namespace {

class AnalysisState : public ::testing::Test {
 protected:
  // Spectra must exist before the reset, and each test below indexes Spectra[1..4].
  void SetUp() override {
    CreateSpectra("/tmp");
    ResetAnalysisState();
    ParamsNotSaved.fill(false);  // the reset keeps the peak-analysis entry
  }
  void TearDown() override { FreeSpectra(); }
};

TEST_F(AnalysisState, ResetSetsTheListedValues) {
  // Spoil everything the reset is meant to restore.
  MainMode = 2;
  NSpectra = 3;
  NPhases = 4;
  GraphScale = 3;
  TrimCoeff = 9;
  MarkedCount = 7;
  PickMode = 5;
  DError = 1;
  PosUnits = 2;
  CurSpectrum = 3;
  SpectrumSelector = "  x   ";
  ParamsNotSaved = {true, true, true, true};
  PreparePending = {false, false, false, false};
  FitPending = {false, false, false, false};
  PhaseMagnetic[2] = 1;
  PhaseAnisotropic[3] = true;
  HMax[6] = 9;
  CellVolumes[1] = 1;
  Phases[2].Anisotropy[12] = 5;
  PointModels[200] = 4;
  TrialGrid[27].Bins = 9;
  FourierMapInfo.StepZ = 1;
  Smoother = 3;
  PelixDigits = 2;

  ResetAnalysisState();

  // Every value set above differs from its reset value, so each expectation below fails if the
  // reset skips that field.
  EXPECT_EQ(MainMode, 2) << "the main mode is not part of the reset";
  EXPECT_EQ(NSpectra, 1);
  EXPECT_EQ(NPhases, 1);
  EXPECT_EQ(GraphScale, 1);
  EXPECT_DOUBLE_EQ(TrimCoeff, 0.5);
  EXPECT_EQ(MarkedCount, 0);
  EXPECT_EQ(PickMode, 0);
  EXPECT_DOUBLE_EQ(DError, 0.001);
  EXPECT_EQ(PosUnits, 0);
  EXPECT_EQ(CurSpectrum, 1);
  // The mark sits at index 1, the same number as CurSpectrum after the reset.
  EXPECT_EQ(SpectrumSelector, " x    ");
  EXPECT_FALSE(ParamsNotSaved[0]);
  EXPECT_FALSE(ParamsNotSaved[1]);
  EXPECT_FALSE(ParamsNotSaved[2]);
  EXPECT_TRUE(ParamsNotSaved[3]) << "the peak-analysis entry is kept";
  for (int m = 0; m < 4; ++m) {
    EXPECT_TRUE(PreparePending[m]);
    EXPECT_TRUE(FitPending[m]);
  }
  EXPECT_TRUE(NoCrystalInfo);
  EXPECT_EQ(PhaseMagnetic[2], 0);
  EXPECT_FALSE(PhaseAnisotropic[3]);
  EXPECT_EQ(HMax[6], 4);
  EXPECT_EQ(HMin[6], -4);
  EXPECT_EQ(LMax[6], 4);
  EXPECT_DOUBLE_EQ(CellVolumes[1], 5000.0);
  EXPECT_DOUBLE_EQ(Phases[2].Anisotropy[12], 0.0);
  EXPECT_EQ(PointModels[200], 1);
  EXPECT_EQ(TrialGrid[27].Bins, 1);
  EXPECT_DOUBLE_EQ(FourierMapInfo.StepZ, 1.0 / 30);
  EXPECT_DOUBLE_EQ(FourierMapInfo.Scale, 0.1);
  EXPECT_DOUBLE_EQ(Smoother, 1.0);
  EXPECT_EQ(PelixDigits, 5);
}

TEST_F(AnalysisState, PendingMasksSetOnlyTheirModes) {
  // Bit m of the mask selects mode m, so 15 clears all four flags first and only the bits of 5 can
  // turn true.
  SetPreparePending(15, false);
  SetPreparePending(5, true);  // modes 0 and 2
  EXPECT_TRUE(PreparePending[0]);
  EXPECT_FALSE(PreparePending[1]);
  EXPECT_TRUE(PreparePending[2]);
  EXPECT_FALSE(PreparePending[3]);
  // Only entry 2 becomes 1, and entry 0 keeps its reset value of 0.
  SetParamArrayReady(2, 1);
  EXPECT_EQ(ParamArrayReady[0], 0);
  EXPECT_EQ(ParamArrayReady[2], 1);
}

TEST_F(AnalysisState, CheckPeakModelsRenumbersAndMovesTolerances) {
  int count = -1;
  CheckPeakModels(count);
  EXPECT_EQ(count, 0) << "no marked points";

  MarkedCount = 3;
  PointModels[1] = 1;
  PointModels[2] = 3;
  PointModels[3] = 6;
  for (int m = 1; m <= 6; ++m) {
    ModelDeltaPos[m] = 10 * m;
    ModelDeltaW0[m] = 100 * m;
    ModelDeltaW1[m] = 1000 * m;
  }
  // Models 1, 3 and 6 become 1, 2 and 3, and each model's tolerances move with it: model 3's 30,
  // 300 and 3000 go to slot 2, and model 6's 60, 600 and 6000 to slot 3. The count is the 3 models
  // that are in use.
  CheckPeakModels(count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(PointModels[1], 1);
  EXPECT_EQ(PointModels[2], 2);
  EXPECT_EQ(PointModels[3], 3);
  EXPECT_DOUBLE_EQ(ModelDeltaPos[2], 30);
  EXPECT_DOUBLE_EQ(ModelDeltaPos[3], 60);
  EXPECT_DOUBLE_EQ(ModelDeltaW0[3], 600);
  EXPECT_DOUBLE_EQ(ModelDeltaW1[2], 3000);
}

TEST_F(AnalysisState, CheckPeakModelsRepairsBadNumbersAndIgnoresAHugeCount) {
  MessageRecorder messages;
  MarkedCount = 100000;  // must not read past the 200 entries
  PointModels.fill(1);
  PointModels[5] = 9;
  int count = 0;
  // The count is capped at the 200 entries; model 9 is reported and set to 1, so every point then
  // uses model 1 and the count of models in use is 1.
  CheckPeakModels(count);
  EXPECT_TRUE(messages.Saw("Wrong peak model number=9"));
  EXPECT_EQ(PointModels[5], 1);
  EXPECT_EQ(count, 1);
}

TEST_F(AnalysisState, UnsavedParametersNameEveryModeAndYesClearsThemAll) {
  MessageRecorder messages;
  bool ok = true;
  // With no flag set, the answer is yes at once and no box is shown.
  ConfirmUnsavedParameters(ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(messages.texts.empty());

  ParamsNotSaved = {true, false, true, false};
  // Flags 0 and 2 are each named in the one question, and Cancel leaves every flag set.
  messages.Answer(mrCancel);
  ConfirmUnsavedParameters(ok);
  EXPECT_FALSE(ok);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], "Rietveld parameters not saved.\n PowderMatch  parameters not saved. Ignore?");
  EXPECT_EQ(messages.requests[0].Buttons, static_cast<unsigned>(mbYes | mbCancel));
  EXPECT_TRUE(ParamsNotSaved[0]);

  // Yes clears all four flags, not only those that were named.
  messages.Answer(mrYes);
  ConfirmUnsavedParameters(ok);
  EXPECT_TRUE(ok);
  for (bool b : ParamsNotSaved) EXPECT_FALSE(b);
}

TEST_F(AnalysisState, MissingSpectraAndTheDummyPlaceholder) {
  MessageRecorder messages;
  Spectra[2]->Loaded = false;
  Spectra[2]->FileName = "/data/dummy";
  // An unloaded spectrum with a dummy name counts as present and raises no message.
  EXPECT_FALSE(SpectrumMissing(2));
  EXPECT_TRUE(messages.texts.empty());

  Spectra[2]->FileName = "/data/run1.dat";
  EXPECT_TRUE(SpectrumMissing(2));
  EXPECT_TRUE(messages.Saw("No spectrum 2"));

  Spectra[3]->Counts[10] = 7;
  // DialogResult starts at 1, so the 0 proves that the copy from the missing spectrum refused and
  // set it.
  DialogResult = 1;
  CopySpectrum(2, 3);
  EXPECT_EQ(DialogResult, 0);
  EXPECT_DOUBLE_EQ(Spectra[3]->Counts[10], 7) << "the target stays untouched";
}

TEST_F(AnalysisState, CopySpectrumTakesDataHeaderAndInterval) {
  Spectra[1]->Counts[5] = 11;
  Spectra[1]->Errors[5] = 2;
  Spectra[1]->X[5] = 3;
  Spectra[1]->FlightPath = 12.5;
  Spectra[1]->AnalysisFirst = 4;
  Spectra[1]->AnalysisLast = 40;
  // Beyond the point arrays, the copy also carries the flight path and both interval bounds into
  // the target.
  CopySpectrum(1, 4);
  EXPECT_DOUBLE_EQ(Spectra[4]->Counts[5], 11);
  EXPECT_DOUBLE_EQ(Spectra[4]->Errors[5], 2);
  EXPECT_DOUBLE_EQ(Spectra[4]->X[5], 3);
  EXPECT_DOUBLE_EQ(Spectra[4]->FlightPath, 12.5);
  EXPECT_EQ(Spectra[4]->AnalysisFirst, 4);
  EXPECT_EQ(Spectra[4]->AnalysisLast, 40);
}

TEST_F(AnalysisState, ZeroErrorsInTheIntervalAskOkOrAbort) {
  MessageRecorder messages;
  TSpectrum& s = *Spectra[1];
  s.AnalysisFirst = 1;
  s.AnalysisLast = 10;
  s.Counts.fill(0);
  s.Errors.fill(0);
  s.Counts[3] = 5;
  // Only point 3 has counts, and every error in the interval 1..10 is zero; the recorder answers
  // Abort.
  messages.Answer(mrAbort);
  CheckSpectrumInterval(1);
  EXPECT_TRUE(messages.Saw("Zero-valued errors at spectrum interval 1"));
  EXPECT_EQ(DialogResult, 0);

  s.Errors[3] = 1;
  // DialogResult is 1 once point 3 has an error, although every other point in the interval still
  // has zero counts and zero errors.
  CheckSpectrumInterval(1);
  EXPECT_EQ(DialogResult, 1);
}

TEST_F(AnalysisState, ResetAllAtomsClearsTheFirstHundredOfEachPhase) {
  ATOM spoilt;
  spoilt.Name = "FE3";
  spoilt.Occupation = 0.5;
  spoilt.X = 0.25;
  spoilt.T11 = 1.5;
  spoilt.T33 = 0.7;
  spoilt.ScatLength = 0.95;
  spoilt.FormFactor[3] = 2.0;
  spoilt.Moment = 4.0;
  Atoms[1][1] = spoilt;
  Atoms[100][6] = spoilt;
  Atoms[101][6] = spoilt;
  ResetAllAtoms();
  // The first index is the atom and the second the phase, so [100][6] is the last atom that is
  // reset and [101][6] lies just beyond.
  for (const ATOM* a : {&Atoms[1][1], &Atoms[100][6]}) {
    EXPECT_EQ(a->Name.str(), " ");
    EXPECT_DOUBLE_EQ(a->Occupation, 1.0);
    EXPECT_DOUBLE_EQ(a->X, 0.0);
    // The reset puts 0.2 into T11 and 0 into T33, so the diagonal thermal terms do not all share
    // one default.
    EXPECT_DOUBLE_EQ(a->T11, 0.2);
    EXPECT_DOUBLE_EQ(a->T33, 0.0);
    EXPECT_DOUBLE_EQ(a->ScatLength, 0.0);
    EXPECT_DOUBLE_EQ(a->FormFactor[3], 0.0);
    EXPECT_DOUBLE_EQ(a->Moment, 1.0);
  }
  EXPECT_EQ(Atoms[101][6].Name.str(), "FE3") << "only the first 100 atoms";
}

TEST_F(AnalysisState, PixelToChannelAtScaleOne) {
  IntervalFirst = 1;
  IntervalLength = 1024;
  // The fixture's reset sets GraphScale to 1; both points fit channel = 1 + 2 × (pixel − 2), for
  // example 1 + 2 × 256 = 513.
  EXPECT_DOUBLE_EQ(PixelToChannel(2), 1.0);
  EXPECT_DOUBLE_EQ(PixelToChannel(258), 513.0);
}

}  // namespace
