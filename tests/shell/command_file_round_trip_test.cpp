// Save Ini-file and Input Ini-file together: a state built here is written, read
// back into a fresh analysis, compared to the precision the file carries, and
// written again to the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/peak_search.h"
#include "core/spectrum.h"
#include "crystal/crystal_test_support.h"
#include "crystal/fit_setup.h"
#include "crystal/hkl.h"
#include "crystal/parameter_block.h"
#include "crystal/space_groups.h"
#include "indexing/cell_search.h"
#include "indexing/indexing_mode.h"
#include "shell/command_file_fixture.h"
#include "shell/command_file_writer.h"
#include "spectra/kesta.h"

namespace {

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  return text;
}

class CommandFileRoundTrip : public CommandFileTest {
 protected:
  void SetUp() override {
    CommandFileTest::SetUp();
    ResetParamLayoutState();
    ResetParameterBlockState();
    FitControls = FITREC{};
    StartDir = dir_.string();
  }
  void TearDown() override {
    FreeIndexFitObj();
    FreeFitObj();
    ResetParamLayoutState();
    CommandFileTest::TearDown();
  }

  // Spectrum 1 read afresh from an x-y file of 500 channels from 20 degrees in `step`
  // degrees, in the Rietveld mode with every other state at its start.
  bool ReadAngularSpectrum(double step) {
    ResetAnalysisState();
    MainMode = 0;
    CurSpectrum = 1;
    std::string xy;
    for (int c = 1; c <= 500; ++c)
      xy += std::to_string(20 + step * (c - 1)) + " " + std::to_string(100 + c % 7) + " 10\n";
    TSpectrum& a = *Spectra[1];
    a = TSpectrum(StartDir);
    a.FileName = Write("angular.xye", xy);
    a.FileFormat = 4;
    bool ok = false;
    a.ReadXYText(1, ok);
    return ok;
  }

  // A counts-text spectrum of `channels` channels: a background with a few peaks.
  std::string SpectrumFile(const std::string& name, int channels) {
    std::string text;
    for (int c = 1; c <= channels; ++c) {
      double y = 50;
      for (int p : {400, 900, 1500, 2200}) y += 800 * std::exp(-0.5 * (c - p) * (c - p) / 36.0);
      text += std::to_string(static_cast<int>(y)) + (c % 10 == 0 ? "\n" : " ");
    }
    return Write(name, text);
  }

  TSpectrum& TofSpectrum(int channels) {
    CurSpectrum = 1;
    TSpectrum& s = *Spectra[1];
    s.FileName = SpectrumFile("run1.dat", channels);
    s.VarFileName = StartDir;
    s.FileFormat = 3;
    s.First = 1;
    s.Last = channels;
    s.AnalysisFirst = 100;
    s.AnalysisLast = channels - 100;
    s.Kind = 0;
    s.FlightPath = 10.366903;
    s.Delay = 1499;
    s.ChannelWidth = 2;
    s.BraggAngle = 75.5;
    s.Width0 = 4.5;
    s.DeltaWidth0 = 2.25;
    s.Width1 = 5.125;
    s.Width2 = 3.5;
    s.BackgroundMode = 3;
    bool ok = false;
    s.ReadCountsText(1, ok);
    EXPECT_TRUE(ok);
    IntervalFirst = s.AnalysisFirst;
    IntervalLast = s.AnalysisLast;
    IntervalLength = IntervalLast - IntervalFirst + 1;
    return s;
  }

  // Writes the state, reads it back into a fresh analysis and writes it again.
  // The two files are returned; the state is the one read.
  std::pair<std::string, std::string> SaveReadSave() {
    const std::string first = Joined(IniFileLines());
    ResetCrystalRecords();
    ResetAnalysisState();
    ResetParamLayoutState();
    FitObj->NPar = 0;
    FreeIndexFitObj();
    FitControls = FITREC{};
    MarkedCount = 0;
    for (const auto& m : PeakModels) *m = TPeakModel();
    Run(first);
    const std::string second = Joined(IniFileLines());
    return {first, second};
  }

  // The hkls of every phase over the analysis interval, as Form the HKLs makes them.
  static void FormHkls() {
    NoCrystalInfo = false;
    double dMin = 0, dMax = 0;
    GetIntervalDRange(dMin, dMax);
    for (int p = 1; p <= NPhases; ++p) GenerateHkls(p, dMin, dMax);
  }
  // The Rietveld or powder-match preparation of every phase, cells 0.5 %, atoms 1 %.
  static bool PrepareCrystalArray() {
    int n = 0;
    return SizeParameterArray(n) &&
           FillParameterArray(std::vector<PhasePrepareChoice>(NPhases + 1, PhasePrepareChoice{0.5, 1.0, false, false}));
  }
  // Writes, reads and writes again: the two files are the same, and nothing was a
  // wrong command. The first file is returned.
  std::string ExpectSameFileAfterReading() {
    person.Texts.clear();
    const auto [first, second] = SaveReadSave();
    ExpectNoWrongCommand(person.Texts);
    EXPECT_EQ(second, first);
    return first;
  }
  // The records of ParamArray named and loaded into the engine, as the menus do.
  static void LoadEngine(TParameter& engine, int n) {
    MakeParamNames();
    engine.NPar = n;
    for (int k = 1; k <= n; ++k) engine.Params[k] = ParamArray[k];
  }

  static void ExpectNoWrongCommand(const std::vector<std::string>& texts) {
    for (const std::string& t : texts) EXPECT_EQ(t.rfind("Wrong command", 0), std::string::npos) << t;
  }
};

TEST_F(CommandFileRoundTrip, RietveldWithTwoPhasesAndAtoms) {
  MainMode = 0;
  TofSpectrum(3000);
  NPhases = 2;
  WidthMode = 1;
  // Cells whose metric terms the parameter block carries exactly (to its five
  // digits), so that the cell the reading takes from the block is the cell written.
  // One-letter names as the reader stores them.
  MakePhase(1, 167, 2, {4.08248, 4.08248, 12.5, 90, 90, 120});
  AddAtom(1, 0, 0, 0.3522, 0.3449, 0.3).Name = "AL";
  AddAtom(1, 0.3064, 0, 0.25, 0.5803, 0.4).Name = " O";
  MakePhase(2, 225, 1, {5.0, 5.0, 5.0, 90, 90, 90});
  AddAtom(2, 0, 0, 0, 0.47, 0.5).Name = "CA";
  AddAtom(2, 0.25, 0.25, 0.25, 0.5654, 0.6).Name = " F";
  FormHkls();
  ASSERT_TRUE(PrepareCrystalArray());
  FitControls.MaxIter = 8;
  FitControls.Step = 0.75;
  FitControls.Damp = 0.002;
  const std::vector<PARREC> records(FitObj->Params.begin() + 1, FitObj->Params.begin() + 1 + FitObj->NPar);
  ExpectSameFileAfterReading();

  EXPECT_EQ(MainMode, 0);
  EXPECT_EQ(NPhases, 2);
  EXPECT_EQ(WidthMode, 1);
  const TSpectrum& s = *Spectra[1];
  EXPECT_EQ(CurSpectrum, 1);
  EXPECT_EQ(s.First, 1);
  EXPECT_EQ(s.Last, 3000);
  EXPECT_EQ(s.AnalysisFirst, 100);
  EXPECT_EQ(s.AnalysisLast, 2900);
  EXPECT_NEAR(s.FlightPath, 10.366903, 1e-9);
  EXPECT_NEAR(s.Delay, 1499, 1e-9);
  EXPECT_NEAR(s.BraggAngle, 75.5, 1e-9);
  EXPECT_NEAR(s.Width1, 5.125, 1e-9);
  EXPECT_NEAR(s.Counts[900], 850, 1.0);
  EXPECT_NEAR(Phases[1].A, 4.08248, 1e-5);
  EXPECT_NEAR(Phases[1].C, 12.5, 1e-5);
  EXPECT_NEAR(Phases[1].Gamma, 120, 1e-4);
  EXPECT_EQ(Phases[1].GroupNumber, 167);
  EXPECT_EQ(Phases[2].GroupNumber, 225);
  EXPECT_EQ(Phases[1].AtomCount, 2);
  EXPECT_EQ(Atoms[2][1].Name.str(), " O");
  EXPECT_NEAR(Atoms[2][1].X, 0.3064, 1e-9);
  EXPECT_NEAR(Atoms[1][2].ScatLength, 0.47, 1e-9);
  EXPECT_NEAR(Atoms[2][2].T11, 0.6, 1e-9);
  EXPECT_GT(Phases[1].HklCount, 0);
  EXPECT_EQ(FitControls.MaxIter, 8);
  EXPECT_NEAR(FitControls.Damp, 0.002, 1e-12);
  ASSERT_EQ(FitObj->NPar, static_cast<int>(records.size()));
  EXPECT_EQ(ParamArrayReady[0], 1);
  for (int k = 1; k <= FitObj->NPar; ++k) {
    const PARREC& was = records[static_cast<std::size_t>(k - 1)];
    const PARREC& r = FitObj->Params[k];
    EXPECT_EQ(r.N, was.N) << k;
    // Five digits of a mantissa of 0.1 to 1 in the exponent form.
    for (auto [got, want] : {std::pair{r.Lower, was.Lower}, {r.Value, was.Value}, {r.Upper, was.Upper}})
      EXPECT_NEAR(got, want, 5e-5 * std::fabs(want)) << k;
    EXPECT_NEAR(r.A, was.A, 5e-4) << k;
  }
}

// Saved before Prepare: no parameter block, so no atom names for it either, and
// everything after the atoms (the hkls, the fit controls) reads back.
TEST_F(CommandFileRoundTrip, SetUpSavedBeforePrepare) {
  MainMode = 0;
  TofSpectrum(3000);
  NPhases = 1;
  MakePhase(1, 225, 1, {5.0, 5.0, 5.0, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 0.47, 0.5).Name = "CA";
  AddAtom(1, 0.25, 0.25, 0.25, 0.5654, 0.6).Name = "F";
  FitControls.MaxIter = 8;
  FitControls.Step = 0.75;
  FitControls.Damp = 0.002;
  const std::string first = ExpectSameFileAfterReading();
  EXPECT_EQ(first.find("Get Atomic Info"), std::string::npos);
  EXPECT_FALSE(SawPrefix("No atomic parameters yet initialized"));
  EXPECT_EQ(Phases[1].AtomCount, 2);
  EXPECT_GT(Phases[1].HklCount, 0);
  EXPECT_EQ(FitControls.MaxIter, 8);
  EXPECT_DOUBLE_EQ(FitControls.Step, 0.75);
  EXPECT_DOUBLE_EQ(FitControls.Damp, 0.002);
}

// Values typed with more digits than the columns show, or refined by a fit, come
// back from Save and Input as they were, and the next save is the same file.
TEST_F(CommandFileRoundTrip, TypedAndRefinedDigitsSurviveSaveAndInput) {
  using Field = double& (*)();
  struct Case {
    const char* Name;
    Field Get;
    double Value;
  };
  const Case tof[] = {
      {"flight path", []() -> double& { return Spectra[1]->FlightPath; }, 10.3669031234567},
      {"delay", []() -> double& { return Spectra[1]->Delay; }, 1499.3725},
      {"channel width", []() -> double& { return Spectra[1]->ChannelWidth; }, 2.56},
      {"Bragg angle", []() -> double& { return Spectra[1]->BraggAngle; }, 75.4321},
      {"width 0", []() -> double& { return Spectra[1]->Width0; }, 4.125},
      {"delta width 0", []() -> double& { return Spectra[1]->DeltaWidth0; }, 2.0625},
      {"width 1", []() -> double& { return Spectra[1]->Width1; }, 12.0625},
      {"width 2", []() -> double& { return Spectra[1]->Width2; }, 0.00125},
      {"absorption 1", []() -> double& { return Spectra[1]->Abs1; }, 0.0012345},
      {"beta", []() -> double& { return Phases[1].Beta; }, 101.234},
      {"x", []() -> double& { return Atoms[1][1].X; }, 0.33333},
      {"y", []() -> double& { return Atoms[1][1].Y; }, 0.16667},
      {"occupation", []() -> double& { return Atoms[1][1].Occupation; }, 0.83333},
      {"T11", []() -> double& { return Atoms[1][1].T11; }, 0.4567},
      {"scattering length", []() -> double& { return Atoms[1][1].ScatLength; }, 0.581234},
      {"damp", []() -> double& { return FitControls.Damp; }, 1.5e-12},
      {"delta", []() -> double& { return FitControls.Delta; }, 0.005},
  };
  MainMode = 0;
  TofSpectrum(3000);
  NPhases = 1;
  MakePhase(1, 14, 2, {5.1, 6.2, 7.3, 90, 100, 90});
  AddAtom(1, 0.1, 0.2, 0.3, 0.5, 0.5).Name = "CA";
  for (const Case& c : tof) c.Get() = c.Value;
  ExpectSameFileAfterReading();
  for (const Case& c : tof) EXPECT_NEAR(c.Get(), c.Value, 1e-8 * std::fabs(c.Value)) << c.Name;

  // The angular calibration: a zero shift of -0.0813 degrees, not -0.08.
  ASSERT_TRUE(ReadAngularSpectrum(0.0125));
  TSpectrum& a = *Spectra[1];
  a.First = 1, a.Last = 500, a.AnalysisFirst = 10, a.AnalysisLast = 490;
  a.Kind = 1;
  IntervalFirst = 10, IntervalLast = 490, IntervalLength = 481;
  const Case angular[] = {
      {"wavelength", []() -> double& { return Spectra[1]->Wavelength; }, 1.540562},
      {"zero shift", []() -> double& { return Spectra[1]->Delay; }, -0.0813},
      {"angle step", []() -> double& { return Spectra[1]->ChannelWidth; }, 0.0125},
  };
  for (const Case& c : angular) c.Get() = c.Value;
  const std::string first = ExpectSameFileAfterReading();
  for (const Case& c : angular) EXPECT_NEAR(c.Get(), c.Value, 1e-8 * std::fabs(c.Value)) << c.Name;
  // Values the columns hold keep the columns' layout.
  EXPECT_NE(first.find("\n   1.540562    -0.0813   0.0125 20.0000\n"), std::string::npos) << first;
}

// An atom whose name the element table does not match ("Oxy12" reads as "OX") keeps
// the scattering length the file gives it, in the atom section and in the atom names
// that follow the parameter block alike; the next save writes the same file.
TEST_F(CommandFileRoundTrip, AnUnmatchedAtomNameKeepsItsScatteringLength) {
  MainMode = 0;
  TofSpectrum(3000);
  NPhases = 1;
  MakePhase(1, 225, 1, {5.0, 5.0, 5.0, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 0.47, 0.5).Name = "CA";
  AddAtom(1, 0.25, 0.25, 0.25, 0.5805, 0.6).Name = "Oxy12";
  FormHkls();
  ASSERT_TRUE(PrepareCrystalArray());
  person.Texts.clear();
  const auto [first, second] = SaveReadSave();
  EXPECT_NE(first.find("Get Atomic Info from Par.Array"), std::string::npos);
  EXPECT_EQ(second, first);
  // The atom section and the atom names each say so once.
  EXPECT_EQ(std::count(person.Texts.begin(), person.Texts.end(), "No match in Mendeleev table for OX"), 2);
  EXPECT_EQ(Atoms[2][1].Name.str(), "Oxy12");
  EXPECT_EQ(Atoms[2][1].ScatLength, 0.5805);
  EXPECT_EQ(Atoms[1][1].ScatLength, 0.47);
  EXPECT_EQ(Atoms[2][1].X, 0.25);
}

TEST_F(CommandFileRoundTrip, AnisotropyAndM2Mode) {
  MainMode = 0;
  TofSpectrum(3000);
  NPhases = 1;
  MakePhase(1, 225, 1, {5.0, 5.0, 5.0, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 0.47, 0.5).Name = "CA";
  FormHkls();
  AnisotropyOn = true;
  PhaseAnisotropic[1] = true;
  for (int i = 1; i <= 12; ++i) Phases[1].Anisotropy[i] = 0.125 * i;
  M2Mode = true;
  M2Params[1] = 1.5;
  M2Params[2] = -0.25;
  ASSERT_TRUE(PrepareCrystalArray());
  const int records = FitObj->NPar;
  ExpectSameFileAfterReading();
  EXPECT_TRUE(AnisotropyOn);
  EXPECT_TRUE(PhaseAnisotropic[1]);
  EXPECT_NEAR(Phases[1].Anisotropy[12], 1.5, 1e-9);
  EXPECT_TRUE(M2Mode);
  EXPECT_NEAR(M2Params[2], -0.25, 1e-9);
  EXPECT_EQ(FitObj->NPar, records);
}

TEST_F(CommandFileRoundTrip, MagneticPhase) {
  MainMode = 0;
  TofSpectrum(3000);
  NPhases = 2;
  MakePhase(1, 225, 1, {5.0, 5.0, 5.0, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 0.47, 0.5).Name = "CA";
  MakePhase(2, 225, 1, {5.0, 5.0, 5.0, 90, 90, 90});
  ATOM& mn = AddAtom(2, 0, 0, 0, 0, 0.5);
  mn.Name = "MN";
  mn.IonName = "MN3";
  mn.Moment = -4;
  PhaseMagnetic[2] = 1;
  Phases[2].IsMagnetic = true;
  Phases[2].CrystalSystem = 5;
  Phases[2].MomentDirection[3] = 1;
  SpaceGroupFileName = "DUMMY";
  FormHkls();
  ASSERT_TRUE(PrepareCrystalArray());
  const int records = FitObj->NPar;
  ExpectSameFileAfterReading();
  EXPECT_EQ(PhaseMagnetic[2], 1);
  EXPECT_NEAR(Atoms[1][2].Moment, -4, 1e-4);
  EXPECT_EQ(FitObj->NPar, records);
}

TEST_F(CommandFileRoundTrip, PowderMatch) {
  MainMode = 2;
  TofSpectrum(3000);
  NPhases = 1;
  MakePhase(1, 225, 1, {5.0, 5.0, 5.0, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 0.47, 0.5).Name = "CA";
  FormHkls();
  ASSERT_TRUE(PrepareCrystalArray());
  const int records = FitObj->NPar;
  ExpectSameFileAfterReading();
  EXPECT_EQ(MainMode, 2);
  EXPECT_EQ(FitObj->NPar, records);
}

TEST_F(CommandFileRoundTrip, IndexingWithDSpacings) {
  MainMode = 1;
  NPhases = 1;
  Phases[1].CrystalSystem = 5;
  TSpectrum& s = *Spectra[1];
  CurSpectrum = 1;
  s.FlightPath = 10.366903;
  s.Delay = 1499;
  s.ChannelWidth = 2;
  s.BraggAngle = 75.5;
  PosUnits = 0;
  const double a = 5.4626;
  const int hkl[][3] = {{1, 1, 1}, {2, 0, 0}, {2, 2, 0}, {3, 1, 1}, {2, 2, 2}, {4, 0, 0}, {3, 3, 1}, {4, 2, 0}};
  DSpacingCount = 0;
  for (const auto& h : hkl) {
    DSPREC& d = DSpacings[++DSpacingCount];
    d.D = a / std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    d.Error = 0.001;
    d.X = s.DToChannel(d.D);
  }
  VolumeMinimizers[1] = 0.25;
  AutoHklBounds = false;
  HMax[1] = 4, HMin[1] = 0, KMax[1] = 4, KMin[1] = 0, LMax[1] = 4;
  CreateIndexFitObj();
  InitialCellRecords(ParamArray.data(), 1, 5);
  ApplyCellSymmetry(ParamArray.data(), 1, 5);
  ParamArray[1].Value = 5.4;
  LoadEngine(*IndexFitObj, 6);
  TriesPerBin = 2;
  CellBins[1] = {0, 5, 1, 1, 1, 1, 1};  // a cubic cell has bins in a alone
  ExpectSameFileAfterReading();
  EXPECT_EQ(MainMode, 1);
  ASSERT_EQ(DSpacingCount, 8);
  EXPECT_NEAR(DSpacings[3].D, a / std::sqrt(8.0), 5e-5);
  EXPECT_NEAR(DSpacings[3].Error, 0.001, 1e-9);
  EXPECT_NEAR(Spectra[1]->FlightPath, 10.3669, 1e-5);
  EXPECT_EQ(Phases[1].CrystalSystem, 5);
  EXPECT_FALSE(AutoHklBounds);
  EXPECT_EQ(HMax[1], 4);
  EXPECT_TRUE(AutoVolume);
  EXPECT_NEAR(VolumeMinimizers[1], 0.25, 1e-9);
  EXPECT_EQ(TriesPerBin, 2);
  ASSERT_TRUE(IndexFitObj);
  EXPECT_EQ(IndexFitObj->NPar, 6);
  EXPECT_NEAR(IndexFitObj->Params[1].Value, 5.4, 1e-9);
  EXPECT_EQ(IndexFitObj->Params[2].N, 1);
  EXPECT_EQ(CellBins[1][1], 5);
}

TEST_F(CommandFileRoundTrip, PeakAnalysisWithSeveralModels) {
  MainMode = 3;
  TofSpectrum(3000);
  const double peaks[] = {400, 900, 1500, 2200};
  MarkedCount = 4;
  for (int k = 1; k <= 4; ++k) MarkedPos[k] = peaks[k - 1];
  PointModels[1] = 1, PointModels[2] = 2, PointModels[3] = 2, PointModels[4] = 3;
  PeakModels[2]->Kind = pkLorentz;
  PeakModels[2]->BuildShape();
  ModelR = 0.5;
  PeakModels[3]->Kind = pkVoigt;
  PeakModels[3]->BuildShape();
  ASSERT_TRUE(BuildPeakParameters());
  LoadEngine(*FitObj, KestaRecordCount());
  const int records = FitObj->NPar;
  ASSERT_GT(records, 0);
  ExpectSameFileAfterReading();
  EXPECT_EQ(MainMode, 3);
  EXPECT_EQ(MarkedCount, 4);
  EXPECT_EQ(PointModels[4], 3);
  EXPECT_EQ(PeakModels[2]->Kind, pkLorentz);
  EXPECT_EQ(PeakModels[3]->Kind, pkVoigt);
  EXPECT_NEAR(ModelR, 0.5, 1e-9);
  EXPECT_EQ(FitObj->NPar, records);
  EXPECT_NEAR(MarkedPos[3], 1500, 1e-6);
  EXPECT_EQ(Spectra[1]->Kind, 2);
}

TEST_F(CommandFileRoundTrip, PeakAnalysisWithExponentials) {
  MainMode = 3;
  TofSpectrum(3000);
  NExponentials = 2;
  ExpPositions[1] = 900, ExpPositions[2] = 1500;
  ModelDeltaPos[1] = 20, ModelDeltaPos[2] = 30;
  ModelDeltaW0[1] = 5, ModelDeltaW0[2] = 8;
  // Marked points left from a peak fit: no assignments, which the reader would take
  // for a peak count that the file does not give.
  MarkedCount = 2;
  PointModels[1] = 1, PointModels[2] = 2;
  BuildExpParameters(0);
  LoadEngine(*FitObj, KestaRecordCount());
  const int records = FitObj->NPar;
  const std::string first = ExpectSameFileAfterReading();
  EXPECT_NE(first.find(".......Set Number of Exponentials for Kesta\n2\n"), std::string::npos);
  EXPECT_EQ(first.find(".......Input Peak Model Assignments"), std::string::npos);
  EXPECT_EQ(NExponentials, 2);
  EXPECT_EQ(FitObj->NPar, records);
  // The half-lives and their ranges come back from the width records.
  EXPECT_EQ(ModelDeltaPos[2], 30);
  EXPECT_EQ(ModelDeltaW0[2], 8);
}

TEST_F(CommandFileRoundTrip, LamellarModeKeepsItsPeakSet) {
  // The lamellar mode fits its reflection orders as peaks of the peak analysis.
  MainMode = 3;
  TirsalMode = true;
  TofSpectrum(3000);
  MarkedCount = 3;
  MarkedPos[1] = 400, MarkedPos[2] = 900, MarkedPos[3] = 1500;
  for (int k = 1; k <= 3; ++k) PointModels[k] = 1;
  ASSERT_TRUE(BuildPeakParameters());
  LoadEngine(*FitObj, KestaRecordCount());
  const std::string first = ExpectSameFileAfterReading();
  TirsalMode = false;
  EXPECT_EQ(first.find(".......Input Peak Model Assignments"), std::string::npos);
  EXPECT_EQ(MarkedCount, 3);
  EXPECT_NEAR(MarkedPos[2], 900, 1e-6);
}

TEST_F(CommandFileRoundTrip, SpectrumFilesOfBothKinds) {
  // Time of flight: a variance file, an effective spectrum and the normalisation.
  MainMode = 0;
  TSpectrum& s = TofSpectrum(3000);
  std::string values;
  for (int c = 1; c <= 3000; ++c) values += "4\n";
  s.VarFileName = Write("run1.var", values);
  s.VarFileFormat = 3;
  WeightMode = 1;
  s.Normalized = true;
  TSpectrum& eff = *Spectra[0];
  eff.FileName = Write("vanad.dat", values);
  eff.FileFormat = 3;
  eff.First = 1;
  eff.Last = 3000;
  eff.NormConst = 2;
  eff.FlightPath = 10.366903;
  eff.Delay = 1499;
  eff.ChannelWidth = 2;
  eff.BraggAngle = 75.5;
  person.Texts.clear();
  person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });  // normalise and correct
  auto [first, second] = SaveReadSave();
  ExpectNoWrongCommand(person.Texts);
  EXPECT_EQ(second, first);
  EXPECT_NE(first.find(".......Normalize the Spectrum and Correct for Absorption"), std::string::npos);
  EXPECT_EQ(Spectra[1]->VarFileFormat, 3);
  EXPECT_EQ(WeightMode, 1);
  EXPECT_TRUE(Spectra[1]->Normalized);
  EXPECT_EQ(Spectra[0]->Last, 3000);
  EXPECT_NEAR(Spectra[0]->NormConst, 2, 1e-9);

  // Angular: an x-y file gives the angle of every channel.
  ASSERT_TRUE(ReadAngularSpectrum(0.1));
  TSpectrum& a = *Spectra[1];
  a.First = 1;
  a.Last = 500;
  a.AnalysisFirst = 10;
  a.AnalysisLast = 490;
  a.Kind = 1;
  a.Wavelength = 1.909;
  a.Delay = 0.02;
  a.ChannelWidth = 0.1;
  IntervalFirst = 10, IntervalLast = 490, IntervalLength = 481;
  person.Texts.clear();
  std::tie(first, second) = SaveReadSave();
  ExpectNoWrongCommand(person.Texts);
  EXPECT_EQ(second, first);
  EXPECT_NE(first.find(".......Info about the Angular  Spectrum"), std::string::npos);
  EXPECT_NE(first.find("   1.90900     0.02   0.100 20.0000"), std::string::npos);
  EXPECT_EQ(Spectra[1]->Kind, 1);
  EXPECT_NEAR(Spectra[1]->Wavelength, 1.909, 1e-9);
  EXPECT_NEAR(Spectra[1]->X[500], 69.9, 1e-6);
}

// Blanks inside folder and file names are part of the names: Save Ini-file writes them
// and Input Ini-file finds the spectrum, its variance and the effective spectrum again,
// whether they lie beside the command file (written relative to it) or elsewhere.
TEST_F(CommandFileRoundTrip, FileNamesKeepTheirInnerBlanks) {
  namespace fs = std::filesystem;
  struct Case {
    std::string DataFolder, Spectrum, Variance, Effective, IniFolder;
    std::string SpectrumLine;  // as the command file names the spectrum
  };
  const Case cases[] = {
      {"my data", "pattern one.dat", "pattern one.var", "vanadium run.dat", "my data", "pattern one.dat"},
      {"my data", "run  7 .dat", "errors of run 7.var", "v.dat", "set ups", ""},
      {"a b/c  d", "x.dat", "x y.var", "e f.dat", "a b", "c  d/x.dat"},
  };
  std::string counts, values;
  for (int c = 1; c <= 3000; ++c) counts += std::to_string(50 + c % 11) + "\n", values += "4\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.DataFolder + " | " + c.Spectrum);
    fs::create_directories(dir_ / c.DataFolder);
    fs::create_directories(dir_ / c.IniFolder);
    ResetAnalysisState();
    MainMode = 0;
    TSpectrum& s = TofSpectrum(3000);
    s.FileName = Write(c.DataFolder + "/" + c.Spectrum, counts);
    s.VarFileName = Write(c.DataFolder + "/" + c.Variance, values);
    s.VarFileFormat = 3;
    WeightMode = 1;
    TSpectrum& eff = *Spectra[0];
    eff.FileName = Write(c.DataFolder + "/" + c.Effective, values);
    eff.FileFormat = 3;
    eff.First = 1, eff.Last = 3000;
    eff.FlightPath = 10, eff.Delay = 0, eff.ChannelWidth = 2, eff.BraggAngle = 75;
    const std::string ini = Path(c.IniFolder + "/set up.ini");
    person.Texts.clear();
    person.QueueFile(ini);
    SaveIniFile();
    ASSERT_EQ(DialogResult, 1);
    std::ifstream in(ini);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string spectrumLine = c.SpectrumLine.empty() ? s.FileName : c.SpectrumLine;
    EXPECT_NE(text.find("\n" + spectrumLine + "\n"), std::string::npos) << text;

    ResetAnalysisState();
    *Spectra[1] = TSpectrum(StartDir);
    *Spectra[0] = TSpectrum(StartDir);
    person.Texts.clear();
    InputIniFile(ini);
    ExpectNoWrongCommand(person.Texts);
    for (const std::string& t : person.Texts) EXPECT_EQ(t.rfind("No file", 0), std::string::npos) << t;
    EXPECT_EQ(Spectra[1]->FileName, Path(c.DataFolder + "/" + c.Spectrum));
    EXPECT_EQ(Spectra[1]->VarFileName, Path(c.DataFolder + "/" + c.Variance));
    EXPECT_EQ(Spectra[0]->FileName, Path(c.DataFolder + "/" + c.Effective));
    EXPECT_EQ(Spectra[1]->Counts[2999], 50 + 2999 % 11);
    EXPECT_EQ(Spectra[1]->Errors[5], 2);  // sqrt of the variance 4
  }
}

// A command file in one folder naming its data through another ("../data/run.dat")
// gives the spectrum the plain name, and a save elsewhere writes it plainly.
TEST_F(CommandFileRoundTrip, NamesOutsideTheFolderAreWrittenPlainly) {
  namespace fs = std::filesystem;
  fs::create_directories(dir_ / "data");
  fs::create_directories(dir_ / "other");
  fs::create_directories(dir_ / "saved");
  const std::string counts = SpectrumFile("data/run.dat", 3000);
  MainMode = 0;
  TSpectrum& s = TofSpectrum(3000);
  s.FileName = Path("other/../data/./run.dat");
  person.QueueFile(Path("other/set.ini"));
  SaveIniFile();
  std::ifstream first(Path("other/set.ini"));
  const std::string written((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>());
  EXPECT_NE(written.find("\n" + Path("data/run.dat") + "\n"), std::string::npos) << written;

  // The same set-up naming its data relative to its own folder.
  std::string relative = written;
  relative.replace(relative.find(Path("data/run.dat")), Path("data/run.dat").size(), "../data/run.dat");
  Write("other/relative.ini", relative);
  ResetAnalysisState();
  InputIniFile(Path("other/relative.ini"));
  EXPECT_EQ(Spectra[1]->FileName, counts);
  person.QueueFile(Path("saved/set.ini"));
  SaveIniFile();
  std::ifstream second(Path("saved/set.ini"));
  const std::string again((std::istreambuf_iterator<char>(second)), std::istreambuf_iterator<char>());
  EXPECT_NE(again.find("\n" + counts + "\n"), std::string::npos) << again;
  EXPECT_EQ(again.find("/../"), std::string::npos) << again;
}

TEST_F(CommandFileRoundTrip, EveryTitleIsACommandOfTheReader) {
  std::set<std::string> keywords{"STOP"};
  for (const CommandEntry& entry : IniCommandTable()) keywords.insert(std::string(entry.Keyword));
  std::vector<std::string> titles;
  for (const char* line : IniFrameLines)
    if (line[0] == '.') titles.push_back(line);
  // A state that writes every section of the crystal modes, then the other modes.
  MainMode = 0;
  TofSpectrum(3000);
  Spectra[1]->VarFileName = Write("run1.var", "1\n");
  Spectra[1]->Normalized = true;
  Spectra[0]->FileName = Write("vanad.dat", "1\n");
  NPhases = 2;
  MakePhase(1, 225, 1, {5.4626, 5.4626, 5.4626, 90, 90, 90});
  AddAtom(1, 0, 0, 0, 0.47, 0.5).Name = "CA";
  MakePhase(2, 225, 1, {5.4626, 5.4626, 5.4626, 90, 90, 90});
  AddAtom(2, 0, 0, 0, 0.47, 0.5).Name = "MN";
  PhaseMagnetic[2] = 1;
  AnisotropyOn = true;
  PhaseAnisotropic[1] = true;
  M2Mode = true;
  PeakModels[0]->Kind = pkLorentz;
  PeakModels[1]->Kind = pkReal;
  FitObj->NPar = 1;
  for (int mode : {0, 2, 3, 1}) {
    MainMode = mode;
    if (mode == 3) {
      MarkedCount = 2;
      PointModels[1] = 1, PointModels[2] = 2;
    }
    if (mode == 1) {
      AutoVolume = AutoHklBounds = false;
      CreateIndexFitObj();
      IndexFitObj->NPar = 1;
    }
    if (mode == 0) Spectra[1]->Kind = 1;
    for (const std::string& line : IniFileLines())
      if (line.rfind(".......", 0) == 0) titles.push_back(line);
    Spectra[1]->Kind = 0;
  }
  MarkedCount = 2;
  NExponentials = 1;
  MainMode = 3;
  for (const std::string& line : IniFileLines())
    if (line.rfind(".......", 0) == 0) titles.push_back(line);

  std::set<std::string> seen;
  for (const std::string& title : titles) {
    const std::string key = CommandKeyword(title);
    seen.insert(key);
    EXPECT_TRUE(keywords.count(key)) << title << " -> " << key;
  }
  // Every command the writer has: spot the ones a state above could miss.
  for (const char* key : {"SM",   "SNP", "SNPK", "SNEK",  "IS",   "IAS",  "IV",   "IES",  "NSCA", "SWBM",  "ILP",
                          "SMP",  "SAP", "SMM",  "IAP",   "FHKL", "IERM", "IESM", "IPMA", "IP",   "GAIPA", "EDS",
                          "SSAI", "SV",  "SVM",  "SHKLB", "SDM",  "IMFC", "STOP", "IDRM", "IZW"})
    EXPECT_TRUE(seen.count(key)) << key;
}

}  // namespace
