/*
 * Tests the Rietveld run's reporting: R factors computed in place from accumulated sums,
 * value-with-error text, interatomic distances and magnetic moment angles written to the protocol
 * file, the refusal to save before a fit, and offering to fix parameters with large relative
 * errors. The fixture resets the shared global state and creates the fit object with one phase. It
 * then points ProtocolFile at a temporary file whose lines each test reads back. MessageRecorder
 * captures message texts and supplies scripted answers.
 */
#include "crystal/rietveld_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/exchange.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "crystal/rietveld_model.h"
#include "crystal_test_support.h"
#include "support/message_recorder.h"
#include "support/protocol_lines.h"

namespace {

class RietveldRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAnalysisState();
    ResetCrystalRecords();
    ResetRietveldModelState();
    ResetRietveldRunState();
    CreateFitObj();
    MainMode = 0;
    NPhases = 1;
    file = std::tmpfile();
    ProtocolFile = file;
  }
  void TearDown() override {
    // ProtocolFile is detached before the file is closed, so the global never points at a closed
    // stream.
    ProtocolFile = nullptr;
    std::fclose(file);
    FreeFitObj();
    ResetRietveldModelState();
    ResetCrystalRecords();
    ResetAnalysisState();
  }
  std::vector<std::string> ResultLines() { return FileLines(file); }
  std::FILE* file = nullptr;
  MessageRecorder messages;
};

// ComputeRFactors overwrites the sums of phase 1 with the factors. The first case gives rp =
// 5/100, rb = 5/50, rw = sqrt(4/400) and re = 20/100. In the second, every zero denominator is
// replaced by 0.01, so rp = 0.02/0.01 = 2 and rw = sqrt(0.0001/0.01) = 0.1.
TEST_F(RietveldRun, RFactorsFromTheSums) {
  struct Case {
    double absDiff, absNetObs, wDiff2, sigma, absObs, wObs2;
    double rp, rb, rw, re;
  };
  const Case cases[] = {
      {5, 50, 4, 20, 100, 400, 0.05, 0.1, 0.1, 0.2},
      // All observed counts 0: every denominator is 0.01.
      {0.02, 0, 0.0001, 0.03, 0, 0, 2, 2, 0.1, 3},
  };
  for (const Case& c : cases) {
    SumAbsDiff[1] = c.absDiff;
    SumAbsNetObs[1] = c.absNetObs;
    SumWeightedDiff2[1] = c.wDiff2;
    SumSigma[1] = c.sigma;
    SumAbsObs[1] = c.absObs;
    SumWeightedObs2[1] = c.wObs2;
    ComputeRFactors(1);
    EXPECT_NEAR(SumAbsDiff[1], c.rp, 1e-12);
    EXPECT_NEAR(SumAbsNetObs[1], c.rb, 1e-12);
    EXPECT_NEAR(SumWeightedDiff2[1], c.rw, 1e-12);
    EXPECT_NEAR(SumSigma[1], c.re, 1e-12);
  }
}

TEST_F(RietveldRun, ValueWithError) {
  std::string text;
  // The error comes before the value in the arguments; both are printed with five decimals in
  // ten-character fields.
  FormatValueWithError(5, text, 0.00012, 4.0);
  EXPECT_EQ(text, "   4.00000 +-    0.00012");
}

// Three atoms of a cubic cell a = 4 at (0,0,0), (1/2,0,0), (1/2,1/2,0): the distances
// are 2, 2 sqrt 2 and 2 Angstrom.
TEST_F(RietveldRun, AtomicDistancesOfThreeAtoms) {
  MakePhase(1, 221, 1, {4, 4, 4, 90, 90, 90});
  const double xyz[3][3] = {{0, 0, 0}, {0.5, 0, 0}, {0.5, 0.5, 0}};
  for (auto& p : xyz) AddAtom(1, p[0], p[1], p[2], 1.0);
  // Each coordinate is also written into the fit parameters: atom a's x, y and z sit at o + 10a +
  // 2..4, so atom 2's y is parameter o + 23.
  const int o = PhaseParamOffset(1);
  for (int a = 1; a <= 3; ++a)
    for (int c = 0; c < 3; ++c) FitObj->Params[static_cast<size_t>(o + 10 * a + 2 + c)].Value = xyz[a - 1][c];
  // A cleared FitPending[0] marks a fit as done; set, it makes the save refuse, as the next test
  // shows.
  FitPending[0] = false;
  SaveFitResults(1);
  const std::vector<std::string> lines = ResultLines();
  // There is a header, one line per pair (1-2, 1-3, 2-3) and a blank line. The errors are zero
  // because no parameter error was set.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "     Distances between atoms (in Angst)");
  EXPECT_NE(lines[1].find("   1(") , std::string::npos);
  EXPECT_NE(lines[1].find("Distance=  2.00000  Err=  0.00000"), std::string::npos) << lines[1];
  // Atoms 1 and 3 differ by (2, 2, 0) Angstrom, giving sqrt 8 = 2.82843.
  EXPECT_NE(lines[2].find("Distance=  2.82843"), std::string::npos) << lines[2];
  // The third pair, 2-3, differs only by 0.5 x 4 = 2 Angstrom along y.
  EXPECT_NE(lines[3].find("-  3("), std::string::npos) << lines[3];
  EXPECT_NE(lines[3].find("Distance=  2.00000"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[4], "");
}

TEST_F(RietveldRun, NothingSavedBeforeAFit) {
  FitPending[0] = true;
  SaveFitResults(0);
  EXPECT_EQ(messages.texts, std::vector<std::string>{"No fit yet performed"});
  EXPECT_TRUE(ResultLines().empty());
}

TEST_F(RietveldRun, LargeErrorsAreOfferedForFixing) {
  FitObj->NPar = 10;
  // The seventh field acts as the error: 1.5 is 75% of the value 2.0 and is asked about, while 0.5
  // is 25% and is not.
  FitObj->Params[4] = PARREC{4, -1e15, 2.0, 1e15, 1, 0, 1.5, 0, "Bckg-const"};
  FitObj->Params[5] = PARREC{5, -1e15, 2.0, 1e15, 1, 0, 0.5, 0, "Bckg-linear"};
  // One scripted yes suffices because only one parameter crosses the 50% line. Fixing sets both
  // bounds to the value, and the other parameter's bounds stay as given.
  messages.Answer(mrYes);
  CheckLargeErrors();
  EXPECT_EQ(messages.texts, std::vector<std::string>{"Bckg-const parameter 4: error more than 50%!\nfix it?"});
  EXPECT_EQ(FitObj->Params[4].Lower, 2.0);
  EXPECT_EQ(FitObj->Params[4].Upper, 2.0);
  EXPECT_EQ(FitObj->Params[5].Upper, 1e15);
}

}  // namespace

namespace {

// The moment in the reports is in Bohr magnetons: the model's amplitude 0.539 per unit
// is two magnetons' worth, and the record holds |moment| x occupation.
TEST_F(RietveldRun, MomentReportedInBohrMagnetons) {
  // The record value is divided by the occupation and doubled: 1.25/0.5 x 2 = 5.0 and 0.05/0.5 x 2
  // = 0.2. The second call shows a negative error printed as its magnitude and the prefix kept
  // exactly as passed.
  EXPECT_EQ(MagneticMomentText("Mag.moment = ", 1.25, 0.05, 0.5), "Mag.moment =   5.0000  +- 0.2000 mu_B");
  EXPECT_EQ(MagneticMomentText("Mag.moment= ", 2.3, -0.1, 1.0), "Mag.moment=   4.6000  +- 0.2000 mu_B");
}

// The moment-angle lines of a tetragonal magnetic phase whose refined direction is c*.
TEST_F(RietveldRun, MagneticAngleLines) {
  // There are two identical tetragonal phases and only phase 2 is magnetic, so the parameter
  // layout holds a magnetic block for it.
  NPhases = 2;
  MakePhase(1, 123, 1, {3, 3, 5, 90, 90, 90});
  MakePhase(2, 123, 1, {3, 3, 5, 90, 90, 90});
  PhaseMagnetic[2] = 1;
  int n = 0;
  CalcParamArraySize(n, 0);
  FitObj->NPar = n;
  FitObj->InitParArray();
  // The parameter three past m is reported as Phi_c. A refined direction along c* gives angle 0 to
  // c and 90 to a.
  const int m = ParamBlockOffset(MagneticParamBlock) + 3;
  FitObj->Params[static_cast<size_t>(m + 3)].Value = 1;
  FitObj->Params[static_cast<size_t>(m + 3)].Error = 0.25;
  WriteMagneticAngles(2, 1);
  WriteMagneticAngles(1, 1);  // not magnetic: nothing
  const std::vector<std::string> lines = ResultLines();
  // There is a header plus Phi_a, Phi_b and Phi_c for phase 2; phase 1 adds nothing.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], " Mag.moment angles,hkl (degr.)");
  EXPECT_EQ(lines[1], "Phi_a =  0.00000 +-0.00000 ( 90.00)");
  EXPECT_EQ(lines[3], "Phi_c =  1.00000 +-0.25000 (  0.00)");
}

}  // namespace
