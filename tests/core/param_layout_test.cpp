/*
 * Tests the layout of the parameter array: its size per main mode from CalcParamArraySize, the
 * offsets of phases, spectra and the magnetic, anisotropy and m2 blocks, the record names written
 * by MakeParamNames, and StoreFittedValues copying fitted records back into the current spectrum
 * and the phases. Each test starts from ResetLayoutFixture through SetUp, changes the globals it
 * needs, and reads records through ParamArray. The message recorder collects reported texts, so
 * tests can check for the cut message or for silence.
 */
#include "core/param_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/crystal_records.h"
#include "core/least_squares.h"
#include "core/spectrum.h"
#include "support/message_recorder.h"

namespace {

// Layout state for a test: mode 0, one phase without atoms or reflections, no
// magnetism, anisotropy, m2 or marked points; a fresh time-of-flight spectrum 1 as
// the current one; an empty parameter array and a fresh engine.
void ResetLayoutFixture() {
  // Sets every global the layout reads, so no test depends on what an earlier one left behind.
  ResetCrystalRecords();
  ResetParamLayoutState();
  MainMode = 0;
  NPhases = 1;
  NSpectra = 1;
  MarkedCount = 0;
  NExponentials = 0;
  ModelsInUse = 1;
  BackgroundMode = 0;
  FitKinematic = 0;
  ArithmVariant = 0;
  AnisotropyOn = false;
  M2Mode = false;
  ConvolutedExpoMode = false;
  // Model 1 for every marked point; tests that need another model set it themselves.
  for (auto& m : PointModels) m = 1;
  CreateSpectra("");
  CurSpectrum = 1;
  // A fresh engine, whose Params copy of the records is read by the store tests.
  CreateFitObj();
}

// Phase p with its atom and reflection counts.
void SetPhase(int p, int atoms, int hkls) {
  Phases[p].AtomCount = atoms;
  Phases[p].HklCount = hkls;
}

// Returns record k's name as a std::string, so it compares with the C strings of the tables.
std::string NameOf(int k) { return ParamArray[k].Name.str(); }

struct NamedRecord {
  int Index;
  const char* Name;
};

// Prints the record index when a name differs, so a failing table points to its row.
void ExpectNames(const std::vector<NamedRecord>& table) {
  for (const auto& r : table) EXPECT_EQ(NameOf(r.Index), r.Name) << "record " << r.Index;
}

// Starts n at -1, a value no layout size takes, and returns what CalcParamArraySize writes for the
// given mode.
int Size(int mode) {
  int n = -1;
  CalcParamArraySize(n, mode);
  return n;
}

// SetUp resets the layout state before every test; messages gathers the texts reported during that
// test.
class ParamLayout : public ::testing::Test {
 protected:
  void SetUp() override { ResetLayoutFixture(); }
  MessageRecorder messages;
};

TEST_F(ParamLayout, RietveldOnePhaseThreeAtoms) {
  SetPhase(1, 3, 0);
  // 50 = 10 spectrum records + 10 phase records + 3 atoms of 10 records each. With no magnetism,
  // anisotropy or m2, the three blocks all start at the end of the array.
  EXPECT_EQ(Size(0), 50);
  EXPECT_EQ(PhaseParamOffset(1), 10);
  EXPECT_EQ(ParamBlockOffset(MagneticParamBlock), 50);
  EXPECT_EQ(ParamBlockOffset(AnisotropyParamBlock), 50);
  EXPECT_EQ(ParamBlockOffset(M2ParamBlock), 50);

  MakeParamNames();
  ExpectNames({{1, "FlightPath"}, {2, "dTheta0"}, {3, "Delay"}, {4, "Bckg-const"}, {9, "Bckgr.5"},
               {10, "Spectr.Corr"}, {11, "Scale Phase"}, {12, "(a*)^2"}, {15, "2b*c*cos_a*"},
               {17, "2a*b*cos_g*"}, {18, "Width 0"}, {19, "Width 1"}, {20, "Extinction"},
               {21, "Occupation"}, {22, "X"}, {30, "T33"}, {31, "Occupation"}, {41, "Occupation"},
               {50, "T33"}});
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(ParamLayout, AngularSpectrumAndRealBackgroundNames) {
  SetPhase(1, 1, 0);
  // Kind 1 is an angular spectrum: records 1 to 3 are renamed, record 20 becomes a third width,
  // and background mode 1 names records 5 to 9 as a background peak.
  Spectra[CurSpectrum]->Kind = 1;
  BackgroundMode = 1;
  MakeParamNames();
  ExpectNames({{1, "Lambda"}, {2, ""}, {3, "Zero-shift"}, {4, "Bckg-const"}, {5, "Ampl_b0"},
               {6, "Ampl_b1"}, {7, "Pos_b"}, {8, "Width_b0"}, {9, "Width_b1"}, {10, "Spectr.Corr"},
               {20, "Width 2"}});
}

TEST_F(ParamLayout, MagneticPhaseWithAnisotropyAndM2) {
  SetPhase(1, 3, 0);
  PhaseMagnetic[1] = 1;
  PhaseAnisotropic[1] = true;
  AnisotropyOn = true;
  M2Mode = true;

  // 67 = 50 + 3 magnetic records (Phi_a to Phi_c) + 12 anisotropy records + 2 m2 records, each
  // block starting where the one before it ends. The atoms of a magnetic phase name their
  // occupation OccMagM.
  EXPECT_EQ(Size(0), 67);
  EXPECT_EQ(ParamBlockOffset(MagneticParamBlock), 50);
  EXPECT_EQ(ParamBlockOffset(AnisotropyParamBlock), 53);
  EXPECT_EQ(ParamBlockOffset(M2ParamBlock), 65);

  MakeParamNames();
  ExpectNames({{21, "OccMagM"}, {31, "OccMagM"}, {51, "Phi_a Phase"}, {52, "Phi_b"}, {53, "Phi_c"},
               {54, "AnisX    "}, {57, "Anisotr_H"}, {60, "AniGamma "}, {65, "AniL2    "},
               {66, "m\"_0     "}, {67, "m\"_1     "}});
}

TEST_F(ParamLayout, TwoPhasesMagneticAndAnisotropicBlocks) {
  SetPhase(1, 1, 0);
  SetPhase(2, 2, 0);
  NPhases = 2;
  PhaseMagnetic[2] = 1;
  AnisotropyOn = true;
  PhaseAnisotropic[1] = true;
  PhaseAnisotropic[2] = false;

  // 10 + 20 + 30 records, 6 magnetic, 24 anisotropy.
  EXPECT_EQ(Size(0), 90);
  // Phase 2 starts after the 10 spectrum records and phase 1's 10 + 10 records.
  EXPECT_EQ(PhaseParamOffset(2), 30);
  // 66 = 60 + 6: the magnetic block holds 3 records for every phase, not only for magnetic phases.
  EXPECT_EQ(ParamBlockOffset(AnisotropyParamBlock), 66);

  MakeParamNames();
  // Blocks hold 3 and 12 records for every phase. The slots of a phase without the flag are named
  // with a blank, as 61 to 63 for the non-magnetic phase 1 and 79 to 90 for the non-anisotropic
  // phase 2. With two phases, the first anisotropy name carries the phase digit.
  ExpectNames({{31, "Scale Phase"}, {21, "Occupation"}, {41, "OccMagM"}, {51, "OccMagM"},
               {61, " "}, {62, " "}, {63, " "}, {64, "Phi_a Phase"}, {65, "Phi_b"}, {66, "Phi_c"},
               {67, "AnisX   1"}, {68, "AnisY    "}, {78, "AniL2    "}, {79, " "}, {90, " "}});
}

TEST_F(ParamLayout, SecondAnisotropicPhaseCarriesItsDigit) {
  SetPhase(1, 0, 0);
  SetPhase(2, 0, 0);
  NPhases = 2;
  AnisotropyOn = true;
  PhaseAnisotropic[1] = PhaseAnisotropic[2] = true;
  MakeParamNames();
  int base = ParamBlockOffset(AnisotropyParamBlock);
  // 30 = 10 spectrum records + two atomless phases of 10; with no magnetic phase the magnetic
  // block is empty here.
  EXPECT_EQ(base, 30);
  EXPECT_EQ(NameOf(base + 1), "AnisX   1");
  // Each anisotropic phase has 12 records, so phase 2's first name is at base + 13, and only that
  // first name carries the digit.
  EXPECT_EQ(NameOf(base + 13), "AnisX   2");
  EXPECT_EQ(NameOf(base + 14), "AnisY    ");
}

TEST_F(ParamLayout, PowderIndexingTwoPhasesWithKinematics) {
  MainMode = 1;
  NPhases = 2;
  FitKinematic = 1;
  // 15 = 2 phases of 6 cell records + 3 kinematic records at the end. Cell names carry the phase
  // digit only when there is more than one phase.
  EXPECT_EQ(Size(1), 15);
  EXPECT_EQ(PhaseParamOffset(2), 6);
  EXPECT_EQ(ParamBlockOffset(MagneticParamBlock), 10);

  MakeParamNames();
  ExpectNames({{1, " A1"}, {2, " B1"}, {3, " C1"}, {4, "cos(alpha1)"}, {5, "cos( beta1)"},
               {6, "cos(gamma1)"}, {7, " A2"}, {10, "cos(alpha2)"}, {12, "cos(gamma2)"},
               {13, "FlightPath"}, {14, "Theta"}, {15, "Delay(ch)"}});

  Spectra[CurSpectrum]->Kind = 1;
  // The three kinematic names follow the kind of the current spectrum, as in the Rietveld layout.
  MakeParamNames();
  ExpectNames({{13, "Lambda"}, {14, ""}, {15, "0-shift"}});
}

TEST_F(ParamLayout, PowderIndexingOnePhaseHasNoDigits) {
  MainMode = 1;
  NPhases = 1;
  FitKinematic = 0;
  EXPECT_EQ(Size(1), 6);
  MakeParamNames();
  ExpectNames({{1, " A"}, {3, " C"}, {4, "cos(alpha)"}, {5, "cos( beta)"}, {6, "cos(gamma)"}});
}

TEST_F(ParamLayout, PeakAnalysisSizes) {
  MainMode = 3;
  struct Case {
    int Marked, Exponentials;
    bool Convoluted;
    int Variant;
    bool M2;
    int Size, M2Offset;
  };
  // Sizes trace as 2n + 18 for n marked points (60 gives 138), or 3n with variant 1 (180); m2 adds
  // 2, with its block at the size before them. When exponentials are set they take the place of
  // the points (2 gives 22), and the convoluted mode gives 5 unless variant 1 makes it 3n.
  const Case cases[] = {
      {60, 0, false, 0, false, 138, 138},
      {60, 0, false, 1, false, 180, 180},
      {60, 0, false, 0, true, 140, 138},   // m2 records at 2n + 19 and 2n + 20
      {60, 2, false, 0, false, 22, 22},
      {60, 0, true, 0, false, 5, 5},
      {60, 0, true, 1, true, 182, 180},   // the variant replaces the size, m2 adds to it
      {0, 0, false, 0, false, 18, 18},
  };
  for (const auto& c : cases) {
    MarkedCount = c.Marked;
    NExponentials = c.Exponentials;
    ConvolutedExpoMode = c.Convoluted;
    ArithmVariant = c.Variant;
    M2Mode = c.M2;
    EXPECT_EQ(Size(3), c.Size) << c.Marked << " " << c.Exponentials << " " << c.Variant;
    EXPECT_EQ(ParamBlockOffset(M2ParamBlock), c.M2Offset);
    EXPECT_EQ(PhaseParamOffset(1), 10);
  }
}

TEST_F(ParamLayout, PeakAnalysisNames) {
  MainMode = 3;
  MarkedCount = 60;
  for (int i = 1; i <= 60; ++i) PointModels[i] = 1;
  PointModels[2] = 2;
  M2Mode = true;
  MakeParamNames();
  // Layout with 60 points: 6 background records, 60 amplitudes, 60 positions carrying their
  // point's model, then two sets of 6 width slots, with only the slots of models in use named.
  ExpectNames({{1, "Bckg-const"}, {2, "Bckg-linear"}, {6, "Bckgr.5"}, {7, " Ampl.1"}, {66, " Ampl.60"},
               {67, "Pos1 mod1"}, {68, "Pos2 mod2"}, {126, "Pos60 mod1"}, {127, "Width0 mod1"},
               {128, "Width0 mod2"}, {129, ""}, {132, ""}, {133, "Width1 mod1"}, {134, "Width1 mod2"},
               {135, ""}, {138, ""}, {139, "m\"_0     "}, {140, "m\"_1     "}});
  // After naming, ModelsInUse is 2, the model given to point 2, which is why two of each six width
  // slots carry names.
  EXPECT_EQ(ModelsInUse, 2);

  BackgroundMode = 1;
  // Background mode 1 renames records 2 to 6 as a background peak; record 1 keeps its constant.
  MakeParamNames();
  ExpectNames({{1, "Bckg-const"}, {2, "Ampl_b0"}, {4, "Pos_b"}, {6, "Width_b1"}});

  // Exponentials name their own records, not those of the marked points.
  BackgroundMode = 0;
  M2Mode = false;
  NExponentials = 2;
  MakeParamNames();
  ExpectNames({{7, " Ampl.1"}, {8, " Ampl.2"}, {9, "Pos1 mod1"}, {10, "Pos2 mod2"}, {11, "Width0 mod1"},
               {12, "Width0 mod2"}, {13, ""}, {17, "Width1 mod1"}, {18, "Width1 mod2"}, {19, ""}});
}

TEST_F(ParamLayout, PowderMatchReflectionNames) {
  MainMode = 2;
  SetPhase(1, 0, 3);
  Hkls[1][1].D = 12.345;
  Hkls[2][1].D = 2.3456;
  Hkls[3][1].D = 123.45;  // too wide for the field of 7
  SetPhase(2, 0, 1);
  Hkls[1][2].D = 0.98765;
  NPhases = 2;

  // In this mode a phase has its 10 records plus one per reflection and no atom records: 10 + (10
  // + 3) + (10 + 1). Names give the phase number and the reflection's D.
  EXPECT_EQ(Size(2), 10 + 13 + 11);
  EXPECT_EQ(PhaseParamOffset(2), 23);
  MakeParamNames();
  ExpectNames({{11, "Scale Phase"}, {20, "Extinction"}, {21, "SF1d=12.345"}, {22, "SF1d=2.3456"},
               {23, "SF1d=******"}, {24, "Scale Phase"}, {34, "SF2d=0.9877"}});
}

TEST_F(ParamLayout, PowderMatchKeepsBlocksInsideTheArrayWithAMagneticPhase) {
  MainMode = 2;
  SetPhase(1, 0, 5);
  PhaseMagnetic[1] = 1;
  AnisotropyOn = true;
  PhaseAnisotropic[1] = true;
  M2Mode = true;
  int n = Size(2);
  // 39 = 10 + (10 + 5) + 12 anisotropy + 2 m2. The anisotropy block begins right at the phase end,
  // 25, so no magnetic records lie between.
  EXPECT_EQ(n, 10 + 15 + 12 + 2);
  EXPECT_EQ(ParamBlockOffset(AnisotropyParamBlock), 25);
  EXPECT_EQ(ParamBlockOffset(M2ParamBlock) + 2, n);
  MakeParamNames();
  EXPECT_EQ(NameOf(26), "AnisX    ");
  EXPECT_EQ(NameOf(n), "m\"_1     ");
}

TEST_F(ParamLayout, SpectrumBlocksOfAManySpectrumFit) {
  SetPhase(1, 3, 0);
  EXPECT_EQ(SpectrumParamOffset(1), 0);
  // After the first spectrum, blocks start at 50, the size of this one-spectrum layout, and follow
  // 13 records apart.
  EXPECT_EQ(SpectrumParamOffset(2), 50);
  EXPECT_EQ(SpectrumParamOffset(3), 63);
  MainMode = 2;  // the same in every mode
  EXPECT_EQ(SpectrumParamOffset(4), 76);
}

TEST_F(ParamLayout, SizeAboveTheCapIsCutAndNamingStopsAtTheEnd) {
  NPhases = 6;
  for (int p = 1; p <= 6; ++p) SetPhase(p, 200, 0);
  AnisotropyOn = true;
  M2Mode = true;
  // 6 phases of 200 atoms far exceed the cap: the size is cut to MaxPar and the cut is reported
  // once.
  EXPECT_EQ(Size(0), MaxPar);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], "Too many parameters - cut!");

  // Phase 1 alone runs from 11 to 2020: record 2000 is T33 of its atom 198, and
  // nothing after it is touched.
  PARREC sentinel;
  sentinel.Name = "unchanged";
  // Record 0 lies outside the named records, which start at 1, so the sentinel shows naming leaves
  // it alone.
  ParamArray[0] = sentinel;
  MakeParamNames();
  EXPECT_EQ(NameOf(2000), "T33");
  EXPECT_EQ(NameOf(1991), "Occupation");
  EXPECT_EQ(NameOf(0), "unchanged");
  StoreFittedValues();  // reads only records inside the array
}

TEST_F(ParamLayout, CapInPowderMatchAndPeakAnalysis) {
  MainMode = 2;
  NPhases = 1;
  SetPhase(1, 0, 4000);
  for (int i = 1; i <= 4000; ++i) Hkls[i][1].D = 1.0;
  // 4000 reflections also hit the cap in powder-match mode, and the names run up to the cut.
  EXPECT_EQ(Size(2), MaxPar);
  MakeParamNames();
  EXPECT_EQ(NameOf(2000), "SF1d=1.0000");

  MainMode = 3;
  MarkedCount = 992;
  // Points above 200 keep model 1 from the fixture.
  for (int i = 1; i <= 200; ++i) PointModels[i] = 1;
  M2Mode = true;
  EXPECT_EQ(Size(3), MaxPar);  // 2 x 992 + 18 + 2 = 2004
  MakeParamNames();
  // 998 = 6 background records + 992 amplitudes; positions fill 999 to 1990, and the first width
  // slot lands at 1991.
  EXPECT_EQ(NameOf(998), " Ampl.992");
  EXPECT_EQ(NameOf(999), "Pos1 mod1");
  EXPECT_EQ(NameOf(1990), "Pos992 mod1");
  EXPECT_EQ(NameOf(1991), "Width0 mod1");
  // One cut message from each capped Size call.
  EXPECT_EQ(messages.texts.size(), 2u);
}

TEST_F(ParamLayout, StoreFittedValuesIntoSpectrumAndPhases) {
  SetPhase(1, 1, 0);
  SetPhase(2, 0, 0);
  NPhases = 2;
  Spectra[CurSpectrum]->BraggAngle = 75.0;
  ParamArray[1].Value = 24.5;
  ParamArray[2].Value = 0.5;
  ParamArray[3].Value = -2.0;
  for (int i = 4; i <= 9; ++i) ParamArray[i].Value = i * 10.0;
  ParamArray[10].Value = 0.125;
  ParamArray[18].Value = -1.0;  // "Width 0" of phase 1
  ParamArray[19].Value = 2.5;   // "Width 1" of phase 1
  ParamArray[38].Value = 3.0;   // "Width 0" of phase 2 (offset 30)
  ParamArray[39].Value = -0.5;
  // The engine's copy of record 2 is set too, so the test can see both copies cleared.
  FitObj->Params[2].Value = 0.5;
  IntervalFirst = 100;
  IntervalLast = 600;

  StoreFittedValues();
  const TSpectrum& s = *Spectra[CurSpectrum];
  EXPECT_DOUBLE_EQ(s.FlightPath, 24.5);
  // The store adds record 2 to the Bragg angle: 75.0 + 0.5.
  EXPECT_DOUBLE_EQ(s.BraggAngle, 75.5);
  EXPECT_DOUBLE_EQ(s.Delay, -2.0);
  EXPECT_DOUBLE_EQ(s.CorrectionFactor, 0.125);
  for (int i = 1; i <= 6; ++i) EXPECT_DOUBLE_EQ(s.BackgroundCoeffs[i], (i + 3) * 10.0);
  // Phase 1's widths at the ends of the interval, W0 -+ W1: -3.5 (held at 0.01) and 1.5.
  EXPECT_DOUBLE_EQ(s.Width0, 0.01);
  EXPECT_DOUBLE_EQ(s.Width1, 1.5);
  EXPECT_DOUBLE_EQ(Phases[1].PhaseWidth0, 0.01);
  EXPECT_DOUBLE_EQ(Phases[1].PhaseWidth1, 2.5);
  // Phase 2's widths are stored as given, including a negative W1; only phase 1's widths feed the
  // spectrum.
  EXPECT_DOUBLE_EQ(Phases[2].PhaseWidth0, 3.0);
  EXPECT_DOUBLE_EQ(Phases[2].PhaseWidth1, -0.5);

  // The shift is in the Bragg angle now; neither copy of record 2 still holds it.
  EXPECT_EQ(ParamArray[2].Value, 0.0);
  EXPECT_EQ(FitObj->Params[2].Value, 0.0);
  // A second store adds the cleared shift, 0, so the angle stays 75.5.
  StoreFittedValues();
  EXPECT_DOUBLE_EQ(Spectra[CurSpectrum]->BraggAngle, 75.5);
}

TEST_F(ParamLayout, RefinedWavelengthOfAnAngularSpectrumIsStored) {
  SetPhase(1, 1, 0);
  NPhases = 1;
  TSpectrum& s = *Spectra[CurSpectrum];
  s.Kind = 1;
  s.FlightPath = 25;
  s.Wavelength = 1.909;
  ParamArray[1].Value = 1.9105;
  StoreFittedValues();
  // For an angular spectrum record 1 goes to the wavelength, and the flight path is left as it
  // was.
  EXPECT_DOUBLE_EQ(s.Wavelength, 1.9105);
  EXPECT_DOUBLE_EQ(s.FlightPath, 25.0);
}

TEST_F(ParamLayout, StoreFittedValuesLeavesOtherModesAlone) {
  SetPhase(1, 1, 0);
  Spectra[CurSpectrum]->BraggAngle = 75.0;
  ParamArray[2].Value = 0.5;
  for (int mode : {1, 3}) {
    MainMode = mode;
    // Modes 1 and 3 write nothing back: the angle stays 75.0 and record 2 keeps its shift.
    StoreFittedValues();
    EXPECT_DOUBLE_EQ(Spectra[CurSpectrum]->BraggAngle, 75.0);
    EXPECT_EQ(ParamArray[2].Value, 0.5);
  }
}

// Without a current spectrum the names are those of a time-of-flight spectrum and
// the fitted values have nowhere to go; neither is an error.
TEST_F(ParamLayout, NoCurrentSpectrumIsNotAnError) {
  CurSpectrum = 7;  // out of range
  MakeParamNames();
  EXPECT_EQ(NameOf(1), "FlightPath");
  ParamArray[2].Value = 1.0;
  StoreFittedValues();
  EXPECT_EQ(ParamArray[2].Value, 1.0);  // no spectrum took the shift: it is kept
  CurSpectrum = 1;
  // 75.0 is the angle of a fresh spectrum, so the out-of-range store changed nothing in spectrum
  // 1.
  EXPECT_DOUBLE_EQ(Spectra[1]->BraggAngle, 75.0);
  Spectra[1]->Kind = 1;
  MakeParamNames();
  EXPECT_EQ(NameOf(1), "Lambda");
  Spectra[1]->Kind = 2;
  MakeParamNames();
  // Kind 2 is named like a time-of-flight spectrum; only kind 1 switches to the angular names.
  EXPECT_EQ(NameOf(1), "FlightPath");
  EXPECT_TRUE(messages.texts.empty());
}

}  // namespace
