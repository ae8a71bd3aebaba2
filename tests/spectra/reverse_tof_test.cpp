// Reverse time-of-flight spectra: group averages of four-byte files made here,
// the weighted adaptation of the negative spectrum and the Fourier difference,
// against values worked out from the formulas by hand.
#include "spectra/reverse_tof.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/analysis_state.h"
#include "core/spectrum.h"
#include "support/spectrum_test_support.h"

namespace {

class ReverseTof : public SpectrumFiles {
 protected:
  void SetUp() override {
    SpectrumFiles::SetUp();
    ResetAnalysisState();
    CreateSpectra(Path(""));
  }
  void TearDown() override {
    FreeSpectra();
    ResetAnalysisState();
    SpectrumFiles::TearDown();
  }
  // A four-byte file of 128 channels (one block), channel c holding f(c).
  template <class F>
  std::string Block(const std::string& name, F f) {
    std::vector<std::uint8_t> bytes;
    for (int c = 1; c <= 128; ++c) {
      const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(f(c)));
      for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    }
    return WriteBytes(name, bytes);
  }
  static TSpectrum& Sp(int k) { return *Spectra[static_cast<size_t>(k)]; }
  MessageRecorder messages;
};

TEST_F(ReverseTof, GroupIsTheMeanOfTheFilesRead) {
  const std::string a = Block("a.sp", [](int c) { return 10 * c; });
  const std::string b = Block("b.sp", [](int c) { return 3 * c + 1; });
  EXPECT_EQ(FormGroupSpectrum(2, {a, Path("missing.sp"), b}), 2);
  const TSpectrum& s = Sp(2);
  EXPECT_EQ(s.First, 1);
  EXPECT_EQ(s.Last, 128);
  EXPECT_EQ(s.AnalysisFirst, 2);
  EXPECT_EQ(s.AnalysisLast, 127);
  EXPECT_TRUE(s.Loaded);
  EXPECT_EQ(s.Counts[1], 0);  // channel 1 of a binary file is no data
  EXPECT_DOUBLE_EQ(s.Counts[2], (20 + 7) / 2.0);
  EXPECT_DOUBLE_EQ(s.Counts[100], (1000 + 301) / 2.0);
  EXPECT_DOUBLE_EQ(s.Errors[100], s.Counts[100]);  // a variance
  EXPECT_EQ(CurSpectrum, 1);
  EXPECT_EQ(Sp(1).FileName, b);

  ReportFormedSpectrum(2, RtofWords[0]);
  ASSERT_EQ(InfoText.Count, 2);
  EXPECT_EQ(InfoText.Lines[1], "Positive spectrum formed as Sp2");
  EXPECT_EQ(InfoText.Lines[2], "Range= 1 - 128");
}

TEST_F(ReverseTof, GroupTakesAtMostTwoHundredFiles) {
  const std::string one = Block("one.sp", [](int) { return 4; });
  const std::string nine = Block("nine.sp", [](int) { return 904; });
  std::vector<std::string> files(200, one);
  files.push_back(nine);  // the 201st is not read
  EXPECT_EQ(FormGroupSpectrum(3, files), 200);
  EXPECT_DOUBLE_EQ(Sp(3).Counts[50], 4);
  // No file read: the spectrum keeps the group it held.
  EXPECT_EQ(FormGroupSpectrum(3, {Path("none.sp")}), 0);
  EXPECT_DOUBLE_EQ(Sp(3).Counts[50], 4);
  EXPECT_EQ(Sp(3).Last, 128);
}

TEST_F(ReverseTof, GroupReadsCountsAfterAVarianceInput) {
  const std::string a = Block("a.sp", [](int) { return 12; });
  VarianceMode = 1;  // left so by "Input the Variance"
  Sp(1).Last = 40;
  EXPECT_EQ(FormGroupSpectrum(2, {a}), 1);
  EXPECT_EQ(Sp(2).Last, 128);
  EXPECT_DOUBLE_EQ(Sp(2).Counts[100], 12);
}

class Adaptation : public ReverseTof {
 protected:
  // Spectra 2 and 3 over channels 1..100 with errors 0 (unit weights).
  template <class P, class N>
  void Fill(P p, N n) {
    for (int k : {2, 3}) {
      Sp(k).First = 1;
      Sp(k).Last = 100;
    }
    for (int c = 1; c <= 100; ++c) {
      Sp(2).Counts[static_cast<size_t>(c)] = p(c);
      Sp(3).Counts[static_cast<size_t>(c)] = n(c);
      Sp(2).Errors[static_cast<size_t>(c)] = 0;
      Sp(3).Errors[static_cast<size_t>(c)] = 0;
    }
  }
};

TEST_F(Adaptation, SuppressedLinearTermScalesByOneFactor) {
  // p = 2 n over 11..30: k0 = sum p n / sum n^2 = 2, chi2 0; outside untouched.
  Fill([](int c) { return 2.0 * (c + 5); }, [](int c) { return c + 5.0; });
  TAdaptation r;
  ASSERT_TRUE(AdaptSpectra(11, 30, true, r));
  EXPECT_DOUBLE_EQ(r.k0, 2);
  EXPECT_EQ(r.k1, 0);
  EXPECT_NEAR(r.chi2, 0, 1e-20);
  EXPECT_EQ(IntervalLength, 20);
  EXPECT_DOUBLE_EQ(Sp(3).Counts[20], 50);
  EXPECT_DOUBLE_EQ(Sp(3).Counts[31], 36);
  EXPECT_EQ(InfoText.Lines[1], "Adaptation interval = 11-30");
  EXPECT_EQ(InfoText.Lines[3], "  k0 = 2.000000");
  EXPECT_EQ(InfoText.Lines[6], "Make graphs of spectrum2 on spectrum3");
}

TEST_F(Adaptation, LinearFactorAndWeightedChiSquare) {
  // p = n (3 + 0.5 x), x = (c - 30.5) / 20 over 21..40: an exact fit.
  Fill([](int c) { return 10.0 * (3 + 0.5 * (c - 30.5) / 20); }, [](int) { return 10.0; });
  TAdaptation r;
  ASSERT_TRUE(AdaptSpectra(21, 40, false, r));
  EXPECT_NEAR(r.k0, 3, 1e-12);
  EXPECT_NEAR(r.k1, 0.5, 1e-12);
  EXPECT_NEAR(r.chi2, 0, 1e-18);
  // Suppressed on the same data: k0 = mean of 3 + 0.5 x = 3, and chi2 =
  // sum (5 x)^2 / 20 with unit weights; sum_{j=1..10} (j - 0.5)^2 = 332.5 on
  // each side of the centre, so sum x^2 = 2 * 332.5 / 400 = 1.6625.
  Fill([](int c) { return 10.0 * (3 + 0.5 * (c - 30.5) / 20); }, [](int) { return 10.0; });
  ASSERT_TRUE(AdaptSpectra(21, 40, true, r));
  EXPECT_NEAR(r.k0, 3, 1e-12);
  EXPECT_NEAR(r.chi2, 25 * 1.6625 / 20, 1e-9);
}

TEST_F(Adaptation, VariancesWeighAsTheyAreAndScaleWithTheSquareOfTheFactor) {
  // Errors hold variances (the counts themselves). Two channels: p = 30, 20
  // with variances 30, 20; n = 10, 20 with variances 10, 20. Weights
  // 1 / (30 + 10) and 1 / (20 + 20): k0 = sum w p n / sum w n^2
  // = (300/40 + 400/40) / (100/40 + 400/40) = 700 / 500 = 1.4.
  Fill([](int c) { return c == 11 ? 30.0 : 20.0; }, [](int c) { return c == 11 ? 10.0 : 20.0; });
  for (int c = 11; c <= 12; ++c) {
    Sp(2).Errors[static_cast<size_t>(c)] = Sp(2).Counts[static_cast<size_t>(c)];
    Sp(3).Errors[static_cast<size_t>(c)] = Sp(3).Counts[static_cast<size_t>(c)];
  }
  TAdaptation r;
  ASSERT_TRUE(AdaptSpectra(11, 12, true, r));
  EXPECT_NEAR(r.k0, 1.4, 1e-12);
  EXPECT_NEAR(Sp(3).Counts[11], 14, 1e-12);
  EXPECT_NEAR(Sp(3).Errors[11], 10 * 1.4 * 1.4, 1e-12);
  EXPECT_NEAR(Sp(3).Errors[12], 20 * 1.4 * 1.4, 1e-12);
  // chi2 with the scaled variances: ((30 - 14)^2 / (30 + 19.6) + (20 - 28)^2 / (20 + 39.2)) / 2.
  EXPECT_NEAR(r.chi2, (256 / 49.6 + 64 / 59.2) / 2, 1e-12);
}

TEST_F(Adaptation, ErrorsLeaveTheNegativeSpectrum) {
  Fill([](int c) { return c; }, [](int) { return 0.0; });
  TAdaptation r;
  EXPECT_FALSE(AdaptSpectra(11, 30, true, r));
  EXPECT_TRUE(messages.Saw("Error, determinant zero-valued"));
  // One channel: x = 0 there, so S1 = S2 = 0 and D = 0 with the linear term.
  Fill([](int c) { return c; }, [](int) { return 7.0; });
  EXPECT_FALSE(AdaptSpectra(15, 15, false, r));
  EXPECT_DOUBLE_EQ(Sp(3).Counts[15], 7);
  EXPECT_FALSE(AdaptSpectra(30, 29, true, r));
  EXPECT_TRUE(messages.Saw("Error, interval less than 1"));
}

TEST_F(Adaptation, DifferenceOverTheRangeOfSpectrumOne) {
  Fill([](int c) { return 100.0 + c; }, [](int c) { return 2.0 * c; });
  Sp(2).Errors[5] = 9;
  Sp(3).Errors[5] = 16;
  Sp(2).Errors[6] = 3e9;  // the error stays below 46340
  Sp(3).Errors[7] = -40;  // |9 - 40| under the root
  Sp(2).Errors[7] = 9;
  Sp(1).First = 5;
  Sp(1).Last = 60;
  Sp(1).Counts[61] = 1234;
  Sp(1).Normalized = true;
  Sp(1).Kind = 1;
  PreparePending.fill(false);
  FormFourierDifference();
  EXPECT_DOUBLE_EQ(Sp(1).Counts[5], 95);
  EXPECT_DOUBLE_EQ(Sp(1).Errors[5], 5);
  EXPECT_DOUBLE_EQ(Sp(1).Errors[6], 46340);
  EXPECT_DOUBLE_EQ(Sp(1).Errors[7], std::sqrt(31.0));
  EXPECT_DOUBLE_EQ(Sp(1).Counts[60], 40);
  EXPECT_EQ(Sp(1).Counts[61], 1234);
  EXPECT_EQ(Sp(1).AnalysisFirst, 5);
  EXPECT_EQ(Sp(1).AnalysisLast, 60);
  EXPECT_FALSE(Sp(1).Normalized);
  EXPECT_EQ(Sp(1).Kind, 0);
  for (bool pending : PreparePending) EXPECT_TRUE(pending);
}

}  // namespace
