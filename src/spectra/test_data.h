#pragma once
// The built-in reference data of the Test menu and the routines that write them into
// the analysis state: a two-spectrum time-of-flight ZrO2 set for the Rietveld fit, six
// d-spacing lists for the indexing mode, five spectra for the peak analysis and a
// triclinic phase for the anisotropy and reflection tests. Nothing is asked: the data
// replace what was there. The menu itself is in shell/test_menu.h.
//
// The long count tables are committed data (src/spectra/test_spectra.txt, made by
// tools/make_test_spectra from the program's own models); the short lists are here.
#include <string>
#include <vector>

// One spectrum record of the table: file name, title, the counts of channels 1..n.
struct TestSpectrumRecord {
  std::string FileName;
  std::string Title;
  std::vector<double> Counts;
};

// The tables of test_spectra.txt: the 746 Rietveld counts, the 1619-channel small-peak
// spectrum and records 1..3 (390, 415 and 277 values). Empty when the table is damaged.
const std::vector<double>& RietveldTestCounts();
const std::vector<double>& SmallPeakTestCounts();
const TestSpectrumRecord& TestSpectrumRecordAt(int k);
// The tables parsed from a text of the form of test_spectra.txt; false on a damaged text.
struct TestSpectraTables {
  std::vector<double> Rietveld;
  std::vector<double> SmallPeak;
  TestSpectrumRecord Records[3];
};
bool ParseTestSpectraText(const std::string& text, TestSpectraTables& tables);

// ---- What the data were made from ----
// A peak of the peak-analysis spectra: channel and height relative to the strongest.
struct TestPeak {
  double Position, Height;
};
// Record 1: eight peaks, width 5 + 1 t channels (t = -1..1 across the record).
inline constexpr TestPeak HighCountPeaks[8] = {{58, 0.22},  {103, 1.0},  {141, 0.35}, {187, 0.61},
                                               {229, 0.12}, {262, 0.48}, {301, 0.27}, {344, 0.08}};
// Record 2: the asymmetric peak, a steep rise and a long tail, as four overlapping parts
// of width 7.
inline constexpr TestPeak AsymmetricPeakParts[4] = {{180, 1.0}, {185, 0.5}, {191, 0.25}, {198, 0.1}};
// The small-peak spectrum: the strongest peak first, width 6; the others of random height.
inline constexpr double SmallPeakPositions[27] = {129, 64,  97,  183, 236, 281, 344, 402, 455,
                                                  517, 583, 641, 702, 760, 815, 873, 940, 996,
                                                  1061, 1122, 1190, 1247, 1310, 1378, 1441, 1502, 1566};

// ZrO2, P2_1/c (second setting): a, b, c, alpha, beta, gamma.
inline constexpr double ZrO2Cell[6] = {5.15367, 5.21982, 5.31867, 90, 99.199, 90};
// The ZrO2 spectrum's phase scale; its peaks have the constant width (channels) that the
// set gives the spectrum, and the atoms are those of the set. A Rietveld fit prepared from
// the set differs from the model only in the scale and the background, both linear.
inline constexpr double ZrO2TestScale = 24.0;
inline constexpr double ZrO2TestWidth = 5.0;

// ---- Items of the menu ----
// The Rietveld set: spectra 1 and 2, phase 1 (ZrO2, four atoms) and its reflections
// for d 1.577..3.8889, X of both spectra in d.
void TestRietveld();
// Only the spectra and the phase of TestRietveld, without counts or reflections (the
// generator of the count table starts from them).
void SetRietveldSpectraHeaders();
void SetZrO2Phase();

// The d-spacing sets; item 1..6 of the indexing test menu.
void SetZrO2Data();
void SetOrthorhombicData();
void SetCubicData();
void SetTriclinicData();
void SetTwoPhaseData();
void SetMonoclinicData();
void SetIndexingTestSet(int item);
extern const char* const IndexingTestItems[6];

// The peak-analysis spectra; item 1..5 of the peak-analysis test menu.
void SetSmallPeakSpectrum();
void SetHighCountSpectrum();
void SetAsymmetricPeakSpectrum();
void SetExponentialSpectrum();
void SetDecaySpectrum();
void SetKestaTestSpectrum(int item);
extern const char* const KestaTestItems[5];

// Item " Test aniso": spectrum 1's header and the triclinic phase 1 with three atoms.
void SetTestAnisoPhase();

// The closing step of the menu: the reflections of phase 1 for d 1.541..3.895 with
// their structure factors, the hkl report, NoCrystalInfo := false. A phase 1 without
// a usable cell (edges, angles, volume or group) is left alone: false, nothing changed.
bool TestMenuReflections();
// Phase 1's reflections for dMin..dMax with recomputed factors and the report (the
// closing step and the end of TestRietveld).
bool FormTestReflections(double dMin, double dMax);
