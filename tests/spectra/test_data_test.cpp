// The reference data of the Test menu: what each set leaves in the analysis state,
// checked against the figures of the data themselves and against d-spacings, channels
// and counts worked out by hand from the cells, the calibrations and the formulas.
#include "spectra/test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/analysis_state.h"
#include "core/crystal_records.h"
#include "core/random.h"
#include "core/spectrum.h"
#include "crystal/hkl.h"
#include "support/message_recorder.h"

namespace {

// Each test starts from reset analysis, crystal, reflection and random-generator state, so the
// first random draw in PeakAnalysisSpectra is always the freshly seeded one.
class TestData : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAnalysisState();
    ResetCrystalRecords();
    ResetHklState();
    ResetRandom();
    CreateSpectra("");
  }
  // Spectra are freed before the global records are reset, and the generator is reset again so no
  // draw carries over into the next test.
  void TearDown() override {
    FreeSpectra();
    ResetCrystalRecords();
    ResetAnalysisState();
    ResetRandom();
  }
  // Records every message shown; several tests require it to stay empty.
  MessageRecorder messages;
};

TEST_F(TestData, TablesHaveTheirLengthsAndRanges) {
  // The Rietveld table holds 746 whole counts between 0 and 16000, with a peak above 10000.
  const std::vector<double>& r = RietveldTestCounts();
  ASSERT_EQ(r.size(), 746u);
  for (double c : r) {
    EXPECT_EQ(c, std::round(c));
    EXPECT_GE(c, 0);
    EXPECT_LE(c, 16000);
  }
  EXPECT_GT(*std::max_element(r.begin(), r.end()), 10000);
  const std::vector<double>& s = SmallPeakTestCounts();
  ASSERT_EQ(s.size(), 1619u);
  // The distance from begin is a 0-based index; adding 1 gives the 1-based channel 129, where
  // SetSmallPeakSpectrum puts the largest count.
  EXPECT_EQ(std::max_element(s.begin(), s.end()) - s.begin() + 1, 129);
  EXPECT_GE(*std::min_element(s.begin(), s.end()), 0);
  EXPECT_LE(*std::max_element(s.begin(), s.end()), 682);
  // These lengths reappear as the Last channel of the sets: 390 for SetHighCountSpectrum and 277
  // for SetDecaySpectrum.
  const size_t lengths[3] = {390, 415, 277};
  for (int k = 1; k <= 3; ++k) {
    const TestSpectrumRecord& rec = TestSpectrumRecordAt(k);
    EXPECT_EQ(rec.Counts.size(), lengths[k - 1]) << k;
    EXPECT_FALSE(rec.FileName.empty());
    EXPECT_LE(rec.FileName.size(), 15u);
    EXPECT_LE(rec.Title.size(), 15u);
  }
  const auto& r1 = TestSpectrumRecordAt(1).Counts;
  EXPECT_GE(*std::min_element(r1.begin(), r1.end()), -399);
  EXPECT_LT(*std::min_element(r1.begin(), r1.end()), 0);  // background taken off
  EXPECT_LE(*std::max_element(r1.begin(), r1.end()), 145387);
  const auto& r2 = TestSpectrumRecordAt(2).Counts;
  EXPECT_GE(*std::min_element(r2.begin(), r2.end()), 1504);
  EXPECT_LE(*std::max_element(r2.begin(), r2.end()), 23149);
  const auto& r3 = TestSpectrumRecordAt(3).Counts;
  EXPECT_GE(*std::min_element(r3.begin(), r3.end()), 1.847);
  EXPECT_LE(*std::max_element(r3.begin(), r3.end()), 28.7);
}

// The parser refuses a section with fewer values than its header announces, a text missing its
// sections, a value that is not a number, and a record number outside 1..3.
TEST_F(TestData, DamagedTableTextIsRefused) {
  TestSpectraTables t;
  EXPECT_FALSE(ParseTestSpectraText("RIETVELD 3\n1 2\n", t));
  EXPECT_FALSE(ParseTestSpectraText("RIETVELD 1\n1\nSMALLPEAK 1\n2\n", t));  // records missing
  EXPECT_FALSE(ParseTestSpectraText("RIETVELD 1\nx\n", t));
  EXPECT_FALSE(ParseTestSpectraText("RECORD 4 a 1 0 t\n1\n", t));
  // A complete text: a "*" line is a comment, and each RECORD line gives the number, file name,
  // two numbers and a title that runs to the end of the line, spaces included.
  EXPECT_TRUE(ParseTestSpectraText(
      "* c\nRIETVELD 1\n5\nSMALLPEAK 2\n1 2\nRECORD 1 a.spc 1 0 My title\n3\nRECORD 2 b 1 0 t\n4\nRECORD 3 c 2 0 t\n5 6\n", t));
  EXPECT_EQ(t.Records[0].Title, "My title");
  // Records is 0-based, so record 3 is Records[2].
  EXPECT_EQ(t.Records[2].Counts, (std::vector<double>{5, 6}));
}

// The d-spacing sets: count, first lines, default error and the "True:" text.
TEST_F(TestData, DSpacingSets) {
  struct Case {
    int Item;
    int Count;
    double D1, D2;
    double DefaultError;
    // Item 3 leaves NPhases at the 3 set before the call.
    int Phases;  // -1: unchanged
    const char* TrueText;
  };
  // Item 1's first two lines are the tabulated d values scaled by 1.001 and 0.999; a DefaultError
  // of -1 (item 6) means DError is not checked.
  const Case cases[] = {
      {1, 18, 3.70169 * 1.001, 3.64325 * 0.999, 0.030 / 18, 1, "True: A=5.32  B=5.22  C=5.15  b=99.3  V=141.2"},
      {2, 12, 6.5, 3.75, 0.002, 1, "True: A=6.98  B=9.18  C=6.50  V=416.6 eps=0.00197"},
      {3, 6, 2.0268, 1.4332, 0.0026 / 6, -1, "True: A=2.03"},
      {4, 30, 10.4, 5.73, 0.168 / 30, 1, "True: A=10.7  B=6  C=6.1  a=107  b=103  g=82   V=363"},
      {5, 30, 3.8, 3.291, 0.002, 2, "True: A1=4.68  B1=3.43  C1=5.13  b1=99.5  A2=6.58  V1=81  V2=285"},
      {6, 21, 5.5752, 4.3354, -1, 1, "True: unknown"},
  };
  for (const Case& c : cases) {
    // NPhases is set to 3 before every set so that a set that does not set it shows up as keeping
    // 3.
    NPhases = 3;
    // Lines left over from an earlier indexing: nothing of them may stay attached.
    for (int i = 1; i <= 40; ++i) {
      DSpacings[i].H = 1, DSpacings[i].K = 2, DSpacings[i].L = 3;
      DSpacings[i].Phase = 2, DSpacings[i].HklIndex = 7, DSpacings[i].Assigned = true;
      DSpacings[i].X = 99, DSpacings[i].DCalc = 1.5;
    }
    AutoVolume = true;
    SetIndexingTestSet(c.Item);
    SCOPED_TRACE(c.Item);
    EXPECT_FALSE(AutoVolume);  // the set's own Volume_max holds at Prepare
    EXPECT_EQ(DSpacingCount, c.Count);
    EXPECT_NEAR(DSpacings[1].D, c.D1, 1e-9);
    EXPECT_NEAR(DSpacings[2].D, c.D2, 1e-9);
    if (c.DefaultError > 0) {
      EXPECT_NEAR(DError, c.DefaultError, 1e-9);
    }
    EXPECT_EQ(NPhases, c.Phases < 0 ? 3 : c.Phases);
    EXPECT_EQ(TrueCellText, c.TrueText);
    for (int i = 1; i <= DSpacingCount; ++i) {
      const DSPREC& e = DSpacings[i];
      // The stale fields were all nonzero, so a zero sum shows that h, k, l, phase and reflection
      // index were cleared.
      EXPECT_EQ(e.H + e.K + e.L + e.Phase + e.HklIndex, 0) << i;
      EXPECT_FALSE(e.Assigned) << i;
      EXPECT_EQ(e.DCalc, 0) << i;
      if (c.Item != 1) {
        EXPECT_EQ(e.X, 0) << i;
      }
      if (i > 1) {
        // Each set lists its lines by strictly falling d.
        EXPECT_GT(DSpacings[i - 1].D, e.D);
      }
    }
  }
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(TestData, DSpacingSetDetails) {
  SetZrO2Data();
  // 3.70169 x 1.001 = 3.705392, and DError is 0.030 / 18 = 0.0016667.
  EXPECT_NEAR(DSpacings[1].D, 3.705392, 5e-7);
  EXPECT_NEAR(DSpacings[2].D, 3.639607, 5e-7);
  EXPECT_NEAR(DError, 0.0016667, 5e-8);
  EXPECT_EQ(DSpacings[1].X, 707.3);
  EXPECT_EQ(DSpacings[18].Error, 0.001);
  EXPECT_EQ(Phases[1].CrystalSystem, 2);
  EXPECT_EQ(CellVolumes[1], 150.0);

  SetMonoclinicData();  // error 0.01 / sqrt(I)
  int strongest = 0;
  for (int i = 1; i <= DSpacingCount; ++i)
    if (DSpacings[i].D == 2.4109) strongest = i;
  ASSERT_GT(strongest, 0);
  // With error 0.01 / sqrt(I), the error 0.001 of the 2.4109 line means I = 100, and the last
  // line's intensity is 11.
  EXPECT_NEAR(DSpacings[strongest].Error, 0.001, 1e-15);
  EXPECT_NEAR(DSpacings[DSpacingCount].Error, 0.01 / std::sqrt(11.0), 1e-15);  // d 1.5194

  SetTwoPhaseData();
  EXPECT_EQ(Phases[1].CrystalSystem, 2);
  EXPECT_EQ(Phases[2].CrystalSystem, 5);
  EXPECT_EQ(CellVolumes[2], 500.0);
  EXPECT_NEAR(DSpacings[DSpacingCount].D, 1.0034, 1e-12);
}

// d = (ch + delay) 64 / (505.556 x 25 x sin 75): 305 -> 1.59270, 740 -> 3.87312 and
// 1000 -> 5.23614 with the delay -1.187.
TEST_F(TestData, RietveldSet) {
  // The set must lengthen spectrum 2 past this Last, up to at least channel 905.
  Spectra[2]->Last = 500;  // shorter than the data the set puts into spectrum 2
  NSpectra = 3;
  TestRietveld();
  const TSpectrum& s1 = *Spectra[1];
  const TSpectrum& s2 = *Spectra[2];
  // Channels per unit of d; 57.29577951308232 is degrees per radian.
  const double perD = 505.556 * 25 * std::sin(75 / 57.29577951308232) / 64;
  for (int ch : {305, 740, 1000}) EXPECT_NEAR(s1.X[ch], (ch - 1.187) / perD, 1e-7) << ch;
  EXPECT_NEAR(s1.X[305], 1.59270, 5e-6);
  EXPECT_NEAR(s1.X[740], 3.87312, 5e-6);
  EXPECT_NEAR(s1.X[1000], 5.23614, 5e-6);
  EXPECT_EQ(NSpectra, 1);
  EXPECT_EQ(NPhases, 1);
  // The working interval 305..740 holds 740 - 305 + 1 = 436 channels.
  EXPECT_EQ(IntervalLength, 436);
  EXPECT_EQ(s1.AnalysisFirst, 305);
  EXPECT_EQ(s1.AnalysisLast, 740);
  // Spectrum 2 uses the same window 100 channels later, and its delay is 100 channels larger, as
  // the 101.187 below shows.
  EXPECT_EQ(s2.AnalysisFirst, 405);
  EXPECT_EQ(s2.AnalysisLast, 840);
  EXPECT_EQ(s1.FileName, "\\kvep\\z.spc");
  EXPECT_EQ(s2.FileName, "\\kvep\\zz.sp");
  EXPECT_EQ(s1.BackgroundMode, 5);
  // Spectrum 2 holds the counts up to channel 746 + 159 = 905.
  EXPECT_GE(s2.Last, 905);
  const std::vector<double>& c = RietveldTestCounts();
  // The table starts at channel 60, so entry 745 lands on 60 + 745 = 805; channel 59 is empty,
  // with error 1.
  EXPECT_EQ(s1.Counts[60], c[0]);
  EXPECT_EQ(s1.Counts[805], c[745]);
  EXPECT_EQ(s1.Counts[59], 0.0);
  EXPECT_EQ(s1.Errors[59], 1.0);
  // Spectrum 2 holds the table scaled by 1.25 from channel 160, ending at 160 + 745 = 905, with
  // errors 1.25 sqrt(c).
  EXPECT_DOUBLE_EQ(s2.Counts[160], 1.25 * c[0]);
  EXPECT_DOUBLE_EQ(s2.Errors[905], 1.25 * std::sqrt(c[745]));
  EXPECT_NEAR(s2.X[405], (405 - 101.187) / perD, 1e-7);

  // Atom names are two characters, padded on the left, as in " O".
  EXPECT_EQ(std::string(Atoms[1][1].Name.view()), "ZR");
  EXPECT_EQ(std::string(Atoms[2][1].Name.view()), " O");
  EXPECT_EQ(std::string(Atoms[4][1].Name.view()), "HF");
  EXPECT_GT(Atoms[1][1].ScatLength, 0.7);  // Zr 0.716
  EXPECT_GT(Atoms[4][1].ScatLength, 0.7);  // Hf 0.777
  EXPECT_FALSE(NoCrystalInfo);
  // Hkls is indexed [reflection][phase], so this is the last reflection of phase 1.
  EXPECT_GT(Hkls[Phases[1].HklCount][1].D, 1.577 - 1e-9);

  ASSERT_TRUE(TestMenuReflections());
  const LATTICE& p = Phases[1];
  ASSERT_EQ(p.HklCount, 40);
  const HKLREC& first = Hkls[1][1];
  // Zero only for h = 0, k = 1, l = 1 or -1.
  EXPECT_EQ(std::abs(first.H) + std::abs(first.K - 1) + std::abs(std::abs(first.L) - 1), 0);
  EXPECT_NEAR(first.D, 3.7017, 5e-5);  // by hand from the monoclinic metric: 3.701688
  // After the closing step the list reaches down to d 1.541, below the 1.577 limit the set left.
  EXPECT_GE(Hkls[40][1].D, 1.541);
}

// The triclinic phase: every reflection and its Friedel mate, 122 in d 1.541..3.895
// (counted by hand over |h|, |k|, |l| <= 8), the strongest spacing (0 1 1) 3.89094.
TEST_F(TestData, TestAnisoPhase) {
  Spectra[1]->Kind = 2;  // left so by a peak-analysis set
  SetTestAnisoPhase();
  EXPECT_EQ(Spectra[1]->Kind, 0);
  ASSERT_TRUE(TestMenuReflections());
  const LATTICE& p = Phases[1];
  EXPECT_EQ(p.CrystalSystem, 1);
  EXPECT_EQ(p.PhaseScale, 1.0);
  // The 122 reflections of the comment above are 61 Friedel pairs, each stored once with
  // multiplicity 2.
  ASSERT_EQ(p.HklCount, 61);
  for (int j = 1; j <= 61; ++j) EXPECT_EQ(Hkls[j][1].Multiplicity, 2) << j;
  EXPECT_EQ(Hkls[1][1].H, 0);
  EXPECT_EQ(std::abs(Hkls[1][1].K), 1);
  // Either (0 1 1) or (0 -1 -1).
  EXPECT_EQ(Hkls[1][1].K, Hkls[1][1].L);
  EXPECT_NEAR(Hkls[1][1].D, 3.8909, 5e-5);
  EXPECT_EQ(Spectra[1]->BackgroundMode, -1);
  EXPECT_EQ(Spectra[1]->AnalysisFirst, 301);
  EXPECT_EQ(Spectra[1]->Width0, 6.0);
  EXPECT_EQ(Atoms[2][1].ScatLength, 0.5805);
  EXPECT_FALSE(NoCrystalInfo);
}

// TestMenuReflections refuses when NoCrystalInfo is set with no phase, and when the cell has B =
// 0.
TEST_F(TestData, ClosingStepNeedsAUsableCell) {
  NoCrystalInfo = true;
  Phases[1].HklCount = 5;
  EXPECT_FALSE(TestMenuReflections());  // no phase at all
  SetTestAnisoPhase();
  Phases[1].B = 0;
  Phases[1].HklCount = 5;
  EXPECT_FALSE(TestMenuReflections());
  // A refused call leaves HklCount and NoCrystalInfo as they were and shows no message.
  EXPECT_EQ(Phases[1].HklCount, 5);
  EXPECT_TRUE(NoCrystalInfo);
  EXPECT_TRUE(messages.texts.empty());
}

// The exponential spectrum: y_1 = 1000 e^(-1/15) + 500 e^(-1/35) + 300 e^(-1/75) + 25 =
// 1742.44997, error sqrt(y_1 + 1), the first draw of the freshly seeded generator
// 0.943597402 moving it to 1760.97222.
TEST_F(TestData, PeakAnalysisSpectra) {
  // The peak-analysis sets write into CurSpectrum; SetHighCountSpectrum is the exception.
  CurSpectrum = 3;
  SetExponentialSpectrum();
  const TSpectrum& s = *Spectra[3];
  EXPECT_NEAR(s.Counts[1], 1760.97222, 1e-5);
  // The error comes from the unperturbed value, sqrt(1742.44997 + 1).
  EXPECT_NEAR(s.Errors[1], std::sqrt(1743.44997), 1e-5);
  // MaxCount is a whole number: 1761 here for a largest count near 1760.97, and 29 for the decay
  // set, whose counts stay at or below 28.7.
  EXPECT_EQ(s.MaxCount, 1761.0);
  EXPECT_EQ(s.Last, 512);
  EXPECT_EQ(s.AnalysisLast, 512);
  EXPECT_EQ(s.Kind, 2);
  EXPECT_EQ(s.FileName, "expo.spc");
  EXPECT_EQ(s.X[512], 512);

  SetSmallPeakSpectrum();
  EXPECT_EQ(s.Last, 1619);
  EXPECT_EQ(s.Width1, 6.0);
  EXPECT_EQ(s.MaxCount, 682.0);
  EXPECT_EQ(s.Counts[129], *std::max_element(SmallPeakTestCounts().begin(), SmallPeakTestCounts().end()));

  Spectra[1]->Counts[391] = 7;
  SetHighCountSpectrum();  // always spectrum 1
  EXPECT_EQ(Spectra[1]->Last, 390);
  // Record 1 has background taken off, so its minimum is negative.
  EXPECT_EQ(Spectra[1]->MinCount, -399.0);
  EXPECT_EQ(Spectra[1]->FileName, TestSpectrumRecordAt(1).FileName);
  // The absolute value keeps the error real for negative counts.
  EXPECT_EQ(Spectra[1]->Errors[1], std::sqrt(std::fabs(Spectra[1]->Counts[1]) + 1));

  SetDecaySpectrum();
  EXPECT_EQ(s.Last, 277);
  EXPECT_EQ(s.Errors[277], 0.01);
  EXPECT_EQ(s.MaxCount, 29.0);

  CurSpectrum = 0;  // the effective spectrum is never a target
  const double before = Spectra[0]->Counts[1];
  SetAsymmetricPeakSpectrum();
  EXPECT_EQ(Spectra[0]->Counts[1], before);
}

}  // namespace
