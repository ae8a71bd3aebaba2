#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/peak_search.h"
#include "core/text_lines.h"
#include "shell/command_file_fixture.h"

namespace {

TEST(CommandKeywordTest, CapitalsAloneMakeTheKeyword) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".......Set the Mode", "SM"},
      {".......Set M2 Mode", "SMM"},
      {"Set Number of Peaks for Kesta", "SNPK"},
      {"set the Mode", "M"},
      {".......Info about the Angular  Spectrum", "IAS"},
      {"   ", ""},
  };
  for (const auto& [line, key] : cases) EXPECT_EQ(CommandKeyword(line), key) << line;
}

TEST_F(CommandFileTest, MessagesOfTheIniCommands) {
  struct Case {
    std::string text;
    std::string message;  // shown first
  };
  const std::vector<Case> cases = {
      {"set the Mode\n2\n", "Wrong command set the Mode"},
      {"Set the Mode\n7\n", "Wrong Mode"},
      {"Input the Spectrum\nDUMMY\n1 3 1 100 1 100 10 0 4 75 1 1 1 1 1 0 0\n", "INI: Too little data in IS-command"},
      {"Set the Width and Background Modes\n3 1\n", "Wrong Width Mode"},
      {"Set the Width and Background Modes\n1 2\n", "Wrong Background Mode"},
      {"Set Number of Phases\nabc\n", "N of phases: wrong data format"},
      {"Set Number of Phases\n7\n", "Wrong number of phases 7"},
      {"Input Lattice Par\n4 4 4 90 0 90 225 1 1 0 0\n", "Error, cell angle=0"},
      {"Input Lattice Par\n4 4 4 90 90 90 777 1 1 0 0\n", "777 reserved only for magnetic phase (>1)"},
      {"Input Lattice Par\n4 4 4 90 90 90 225 1 201 0 0\n", "Wrong number of atoms, phase 1: 201"},
      {"Input the Atomic Parameters\nFE\n1 0 0 0 0.3\n", "No phase information available"},
      {"Form the HKLs\n", "No phase information available"},
      {"Set Anisotropic Phase\n1 2 3 4 5 6 7\n", "Wrong anisotropic info"},
      {"Set Anisotropic Phase\n3\n1 2 3 4 5 6 7 8 9 10 11 12\n", "Wrong anisotropic phase 3"},
      {"Set Magnetic Phase\n1 2\n", "Wrong magnetic phase number"},
      {"Input Zero Weights\n0 1 10\n", "Wrong spectrum number 0"},
      {"Input the Variance\nX.VAR\n0 3\n", "Wrong spectrum number 0"},
      {"Input the Variance\nNOFILE.VAR\n1 3\n", "No file NOFILE.VAR"},
      {"Normalize the Spectrum and Correct for Absorption\n5\n", "Wrong spectrum number 5"},
      {"Input the Real Model\n1 10 2 7 1 1\n", "Wrong model number 7"},
      {"Input the Real Model\n1 10 2 1 1 0\n", "Wrong spectrum number 0"},
      {"Info for Entering the Real Model\n-1\n", "Most probably the real model is wrong"},
      {"Info for Entering the Real Model\n2\n96 3 1 10 0\n1 2 3\n", "Most probably the real model is wrong"},
      {"Info for Entering the Special Model\n-2 1\n", "Most probably the real model is wrong"},
      {"Info for Entering the Special Model\n2 11\n", "Wrong number for special model"},
      {"Set Number of Peaks for Kesta\n201\n", "Wrong number of peaks 201"},
      {"Set Number of Peaks for Kesta\n2\nInput Peak Model Assignments\n1\n", "Less model numbers than peaks"},
      {"Set Number of Peaks for Kesta\n2\nInput Peak Model Assignments\n1 7\n", " Error, wrong numbers  peak models"},
      {"Input the Main Fit Controls\n5 0.5\n", "INI: Too little data in IMFC-command"},
      {"Enter D-Spacings\n4 1 1 1 0 1 0\n", "Wrong data 4 1 1 1 0 1 0"},
      {"Set the Volumes\n0\n", "Wrong volumes"},
      {"Set the HKL Bounds\n1 2 3 1 4\n", "Wrong HKL bounds"},
      {"Set the Symmetries for AutoIndexing\n8\n", "Wrong symmetry"},
  };
  for (const Case& c : cases) {
    person.Texts.clear();
    Run(c.text);
    ASSERT_FALSE(person.Texts.empty()) << c.text;
    EXPECT_EQ(person.Texts.front(), c.message) << c.text;
  }
}

TEST_F(CommandFileTest, ShortSpectrumCommandIsReportedAndThenWrong) {
  Run("Input the Spectrum\nDUMMY\n1 3 1 100 1 100 10 0 4 75 1 1 1 1 1 0 0\n");
  ASSERT_EQ(person.Texts.size(), 2u);
  EXPECT_EQ(person.Texts[1].rfind("Wrong command ", 0), 0u);
  EXPECT_NE(Protocol().find("Line 1 not carried out: Input the Spectrum"), std::string::npos);
}

TEST_F(CommandFileTest, CommentsBlankLinesAndStopChangeNothing) {
  MarkedCount = 0;
  Run("* a comment\n\n   \n.......Set M2 Mode\n0.5 0.25\n*\n\nSTOP\nSet the Mode\n2\n");
  EXPECT_TRUE(person.Texts.empty());
  EXPECT_TRUE(M2Mode);
  EXPECT_DOUBLE_EQ(M2Params[1], 0.5);
  EXPECT_DOUBLE_EQ(M2Params[2], 0.25);
  EXPECT_EQ(MainMode, 0);  // after STOP nothing is read
  EXPECT_NE(Protocol().find("test.ini input"), std::string::npos);
}

TEST_F(CommandFileTest, NoErrorDiagnosticsSkipsWrongLinesSilently) {
  NoErrorDiagnostics = true;
  Run("Nonsense\nSet the Mode\n3\n");
  EXPECT_TRUE(person.Texts.empty());
  EXPECT_EQ(MainMode, 3);
  EXPECT_NE(Protocol().find("Line 1 not carried out: Nonsense"), std::string::npos);
}

TEST_F(CommandFileTest, AbortOnWrongCommandEndsTheReading) {
  person.QueueMessageAnswer(mrAbort);
  Run("Nonsense\nSet the Mode\n3\n");
  EXPECT_EQ(MainMode, 0);
}

TEST_F(CommandFileTest, StepWiseShowsEachCommandAndAbortStops) {
  person.QueueMessageAnswer(mrOk);
  person.QueueMessageAnswer(mrAbort);
  ResetAnalysisState();
  RunCommandFile("Set the Mode\n3\nSet M2 Mode\n1 2\n", "t.ini", true, true);
  ASSERT_EQ(person.Texts.size(), 2u);
  EXPECT_EQ(person.Texts[0], "Set the Mode");
  EXPECT_EQ(MainMode, 3);
  EXPECT_FALSE(M2Mode);
}

TEST_F(CommandFileTest, NumberOfSpectraAsksOnlyForMany) {
  NSpectra = 2;
  Run("Set Number of Spectra\n1\n");
  EXPECT_TRUE(person.Texts.empty());
  Run("Set Number of Spectra\n7\n");
  EXPECT_TRUE(person.Texts.empty());
  person.QueueMessageAnswer(mrYes);
  Run("Set Number of Spectra\n3\n");
  ASSERT_EQ(person.Texts.size(), 1u);
  EXPECT_EQ(person.Texts[0], "Are you sure you need many-spectrum analysis?");
  EXPECT_EQ(NSpectra, 3);
}

TEST_F(CommandFileTest, PeakModelAssignments) {
  Run("Set Number of Peaks for Kesta\n3\nInput Peak Model Assignments\n2 3 6\n");
  EXPECT_EQ(MarkedCount, 3);
  EXPECT_EQ(PointModels[1], 2);
  EXPECT_EQ(PointModels[3], 6);
  Run("Set Number of Peaks for Kesta\n2\nInput Peak Model Assignments\n0 3\n");
  EXPECT_EQ(PointModels[1], 1);
  EXPECT_EQ(PointModels[2], 1);
}

TEST_F(CommandFileTest, MainFitControlsWithFourNumbersKeepBeta) {
  NumBuf[5] = 777;  // a stale value of an earlier reading
  Run("Input the Main Fit Controls\n7 0.5 0.02 33\n");
  EXPECT_EQ(FitControls.MaxIter, 7);
  EXPECT_DOUBLE_EQ(FitControls.Step, 0.5);
  EXPECT_DOUBLE_EQ(FitControls.Damp, 0.02);
  EXPECT_DOUBLE_EQ(FitControls.Delta, 33);
  EXPECT_NE(FitControls.Beta, 777);
  EXPECT_TRUE(FitControlsSet[0]);
}

TEST_F(CommandFileTest, AtomNamesWithoutParameterArrayStopTheReading) {
  Run("Get Atomic Info from Par.Array\nFE\nSet the Mode\n3\n");
  ASSERT_EQ(person.Texts.size(), 1u);
  EXPECT_EQ(person.Texts[0], "No atomic parameters yet initialized");
  EXPECT_EQ(MainMode, 0);
}

TEST_F(CommandFileTest, ZeroWeightsStayInsideTheSpectrum) {
  Spectra[2]->Errors.fill(1.0);
  Run("Input Zero Weights\n2 16380 99999\n");
  EXPECT_EQ(Spectra[2]->Errors[16384], 0.0);
  EXPECT_EQ(Spectra[2]->Errors[16379], 1.0);
}

}  // namespace
