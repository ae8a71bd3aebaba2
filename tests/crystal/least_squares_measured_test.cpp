// The least-squares engine on measured data: the fluorite-rich time-of-flight
// mixture "1A" with its three phases (fluorite, corundum, zincite), every cell 0.2 %
// off, the default Gaussian peaks and the program's fit controls, 30 iterations in
// one fit. Taking every step as it came, the fit ran to a chi-square of NaN; it must
// come to the sample's cell (or stop at its last good values and say so), and no
// figure it reports may be infinite or NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/spectrum.h"
#include "crystal/fit_setup.h"
#include "crystal/hkl.h"
#include "crystal/rietveld_model.h"
#include "crystal_test_support.h"
#include "rietveld_test_support.h"
#include "support/message_recorder.h"

namespace {

#ifndef RIVAR_DATA_DIR
#define RIVAR_DATA_DIR ""
#endif

TEST(LeastSquaresMeasured, Mixture1AFromCellsOffByTwoPerMille) {
  const std::filesystem::path file = std::filesystem::path(RIVAR_DATA_DIR) / "mixture-tof.txt";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no measured data at " << file;
  MessageRecorder messages;
  ResetRietveldGlobals();
  ResetFitSetupState();
  // d from 0.9 to 3.0 Angstrom: channels d * 5074.11 / 2 - 1499.
  const int first = 790, last = 6110;
  CreateRietveldObjects(first, last);
  TSpectrum& s = *Spectra[1];
  s.FileName = file.string();
  bool ok = false;
  s.ReadXYText(1, ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(s.Last, 8501);
  s.Kind = 0;
  s.ChannelWidth = 2;
  s.Delay = 1499;
  s.BraggAngle = 75.5;
  s.FlightPath = 10.366903;
  s.FindMinMax();

  const double a = 5.462294 * 1.002;  // fluorite
  MakePhase(1, 225, 1, {a, a, a, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 4.70, 0.41).Name = "CA";
  AddAtom(1, 0.25, 0.25, 0.25, 5.654, 0.62).Name = "F";
  GenerateHkls(1, 0.85, 3.2);
  ASSERT_GT(Phases[1].HklCount, 10);
  // Corundum (R-3c, hexagonal axes) and zincite (P63mc).
  NPhases = 3;
  const double off = 1.002;
  MakePhase(2, 167, 2, {4.757644 * off, 4.757644 * off, 12.98804 * off, 90, 90, 120});
  AddAtom(2, 0, 0, 0.35228, 3.449, 0.32).Name = "AL";
  AddAtom(2, 0.3064, 0, 0.25, 5.805, 0.33).Name = "O";
  GenerateHkls(2, 0.85, 3.2);
  MakePhase(3, 186, 1, {3.248734 * off, 3.248734 * off, 5.204844 * off, 90, 90, 120});
  AddAtom(3, 1.0 / 3, 2.0 / 3, 0, 5.680, 0.454).Name = "ZN";
  AddAtom(3, 1.0 / 3, 2.0 / 3, 0.3805, 5.805, 0.732).Name = "O";
  GenerateHkls(3, 0.85, 3.2);
  PreparePhasesAndFactors();

  SetDefaultFitControls();
  std::vector<PhasePrepareChoice> choices(NPhases + 1);
  for (auto& c : choices) c.CellPercent = 2.0;
  ASSERT_TRUE(FillParameterArray(choices));
  FitObj->Control = FitControls;
  FitObj->Control.MaxIter = 30;
  FitObj->NPoints = IntervalLength;
  const int o = PhaseParamOffset(1);
  const double startMetric = FitObj->Params[o + 2].Value;
  ASSERT_NEAR(startMetric, 1 / (a * a), 1e-12);

  FitObj->Fit(RietveldProfileFunction, FitIterationCallback);
  FitObj->Diagnose();

  EXPECT_TRUE(std::isfinite(FitObj->Chi2PerDf));
  EXPECT_TRUE(std::isfinite(FitObj->ChiPlus));
  EXPECT_TRUE(std::isfinite(FitObj->EpsAchieved) || FitObj->EpsAchieved == 1e16);
  for (int k = 1; k <= FitObj->NPar; ++k) {
    EXPECT_TRUE(std::isfinite(FitObj->Params[k].Value)) << k;
    EXPECT_TRUE(std::isfinite(FitObj->Params[k].Error)) << k;
  }
  if (FitObj->Diverged) {
    // Stopped: at values that were good, and saying so.
    EXPECT_EQ(FitObj->DivergenceText, DiagDiverged);
    EXPECT_TRUE(FitObj->Diag[1]);
  } else {
    // Near the least-squares minimum of this model, a = 5.4786: +0.3 % on the
    // reference, as the symmetric profile goes to the maxima of the asymmetric peaks.
    // Thirty iterations do not quite finish (two scales and three widths reach their
    // bounds on the way, and how far a fit has come by then depends on how the bounds
    // hold them), and the diagnosis says so.
    const double refined = 1 / std::sqrt(FitObj->Params[o + 2].Value);
    EXPECT_NEAR(refined, 5.4786, 0.0025);
    EXPECT_EQ(FitObj->Diag[1], !FitObj->Settled);
    EXPECT_LT(FitObj->Chi2PerDf, 1e3);
  }
  FreeRietveldObjects();
  ResetRietveldModelState();
  ResetCrystalRecords();
  ResetAnalysisState();
}

}  // namespace


