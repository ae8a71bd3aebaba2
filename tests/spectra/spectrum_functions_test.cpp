// The spectrum functions and the arithmetic on small spectra made here, with
// results worked out by hand.
#include "spectra/spectrum_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/fourier.h"
#include "core/peak_search.h"
#include "core/spectrum.h"
#include "support/message_recorder.h"

namespace {

// Every test starts from fresh spectra and reset globals, because the functions under test read
// and write shared state (Spectra, MarkedCount, MarkedPos, DialogResult, StatusNote, InfoText)
// rather than taking it as arguments.
class SpectrumFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSpectrumFunctions();
    ResetPeakSearchState();
    // Each slot gets a new TSpectrum, so counts, bounds and the Loaded flag from an earlier test
    // cannot leak into the next one.
    for (auto& s : Spectra) s = std::make_unique<TSpectrum>("");
    // Spectrum 1 is the current one here; the axis-conversion test relies on this when it names
    // spectrum 1 as the output.
    CurSpectrum = 1;
    MarkedCount = 0;
    StatusNote.clear();
    // Refusals are detected by DialogResult dropping to 0, so it must start at 1.
    DialogResult = 1;
    ProtocolFile = nullptr;
  }
  void TearDown() override {
    for (auto& s : Spectra) s.reset();
    MarkedCount = 0;
    StatusNote.clear();
    DialogResult = 1;
  }
  // Channels first..last of spectrum k with the given counts, errors sqrt of the counts.
  static TSpectrum& Fill(int k, std::initializer_list<double> counts, int first = 1) {
    // Negative counts still get a real error, since the square root is taken of the absolute
    // value: -3 gives sqrt(3).
    TSpectrum& s = *Spectra[static_cast<size_t>(k)];
    int c = first;
    for (double v : counts) {
      s.Counts[c] = v;
      s.Errors[c] = std::sqrt(std::fabs(v));
      ++c;
    }
    // Display and analysis bounds are both set to the filled range; after the loop c is one past
    // the last filled channel.
    s.First = s.AnalysisFirst = first;
    s.Last = s.AnalysisLast = c - 1;
    s.Loaded = true;
    // Refreshes MinCount and MaxCount so that they describe the counts just written.
    s.FindMinMax();
    return s;
  }
  // Records each message shown and supplies the answer given by Answer() to the next question;
  // Saw() checks that a text was shown.
  MessageRecorder messages;
};

// ---------------------------------------------------------------- compression

TEST_F(SpectrumFunctions, CompressionByTwoSumsPairsAndRescalesTheCalibration) {
  TSpectrum& s = *Spectra[1];
  for (int c = 1; c <= 1024; ++c) {
    s.Counts[c] = c;
    // Errors are half the counts, so the first pair combines 0.5 and 1.0 into sqrt(0.25 + 1).
    s.Errors[c] = 0.5 * c;
    s.X[c] = 10.0 * c;
  }
  s.First = s.AnalysisFirst = 1;
  s.Last = s.AnalysisLast = 1024;
  s.ChannelWidth = 64;
  s.Delay = 10;
  s.Width0 = 6;
  s.DeltaWidth0 = 4;
  *Spectra[2] = s;
  // The factor comes first and the target second: spectrum 1 (the current one) is compressed by 2
  // into spectrum 2.
  CompressSpectrum(2, 2);
  const TSpectrum& t = *Spectra[2];
  EXPECT_EQ(t.First, 1);
  EXPECT_EQ(t.Last, 512);
  EXPECT_EQ(t.AnalysisLast, 512);
  EXPECT_DOUBLE_EQ(t.Counts[1], 3.0);     // 1 + 2
  EXPECT_DOUBLE_EQ(t.Counts[512], 2047.0);  // 1023 + 1024
  EXPECT_DOUBLE_EQ(t.Errors[1], std::sqrt(0.25 + 1.0));
  // New channel 3 holds the pair 5 and 6 and takes the X of channel 5, which is 10 * 5.
  EXPECT_DOUBLE_EQ(t.X[3], 50.0);  // X of channel 5, the first of the pair
  EXPECT_DOUBLE_EQ(t.Counts[513], 0.0);
  // Channels past the new end are cleared to count 0 and error 1, even channel 1024, which held
  // data before.
  EXPECT_DOUBLE_EQ(t.Errors[1024], 1.0);
  // Compression by 2 doubles ChannelWidth and halves Delay, Width0 and DeltaWidth0.
  EXPECT_DOUBLE_EQ(t.ChannelWidth, 128.0);
  EXPECT_DOUBLE_EQ(t.Delay, 5.0);
  EXPECT_DOUBLE_EQ(t.Width0, 3.0);
  EXPECT_DOUBLE_EQ(t.DeltaWidth0, 2.0);
  EXPECT_DOUBLE_EQ(t.MaxCount, 2047.0);
  ASSERT_EQ(InfoText.Count, 3);
  EXPECT_EQ(InfoText.Lines[1], "Spectrum 1  2-compressed to Spectrum 2");
  EXPECT_EQ(InfoText.Lines[2], "New bounds= 1 - 512");
  EXPECT_EQ(InfoText.Lines[3], "New max= 2047");
  EXPECT_DOUBLE_EQ(Spectra[1]->Counts[1], 1.0);  // the source stays
}

// The bins are counted from channel 1 rather than from First, so with a factor of 3 the first bin,
// 1..3, holds only channel 3.
TEST_F(SpectrumFunctions, CompressionOfARangeNotStartingAtOneKeepsEveryChannel) {
  // Channels 3..9 by 3: bins 1..3, 4..6, 7..9 -> new channels 1..3.
  Fill(1, {1, 2, 3, 4, 5, 6, 7}, 3);
  CompressSpectrum(3, 3);
  const TSpectrum& t = *Spectra[3];
  EXPECT_EQ(t.First, 1);
  EXPECT_EQ(t.Last, 3);
  EXPECT_DOUBLE_EQ(t.Counts[1], 1.0);            // channel 3 alone
  EXPECT_DOUBLE_EQ(t.Counts[2], 2.0 + 3.0 + 4.0);  // channels 4..6
  EXPECT_DOUBLE_EQ(t.Counts[3], 5.0 + 6.0 + 7.0);  // channels 7..9
  EXPECT_DOUBLE_EQ(t.Counts[4], 0.0);
}

TEST_F(SpectrumFunctions, CompressionFactorBelowOneIsRefused) {
  Fill(1, {1, 2, 3});
  // A snapshot of the target, to show that a refused call writes nothing.
  const double before = Spectra[2]->Counts[1];
  CompressSpectrum(0, 2);
  EXPECT_TRUE(messages.Saw("Wrong compression factor"));
  EXPECT_EQ(DialogResult, 0);
  EXPECT_DOUBLE_EQ(Spectra[2]->Counts[1], before);
}

// ---------------------------------------------------------------- outliers

TEST_F(SpectrumFunctions, OutliersAreCorrectedOnlyStrictlyInsideTheRange) {
  // Channel 3 (500) is the outlier between neighbours 20 and 40 with errors 3 and 4; channels 1
  // and 6 are the range ends.
  TSpectrum& s = Fill(1, {10, 20, 500, 40, 50, 900});
  s.Errors[2] = 3.0;
  s.Errors[4] = 4.0;
  MarkedCount = 3;
  MarkedPos[1] = 3.2;  // inside
  MarkedPos[2] = 1;    // first channel: left alone
  MarkedPos[3] = 6;    // last channel: left alone
  // With argument 1 the marked channel gets the mean of its neighbours, (20 + 40) / 2 = 30, with
  // error sqrt(3^2 + 4^2) / 2; the return value counts the corrected channels.
  EXPECT_EQ(CorrectMarkedOutliers(1), 1);
  EXPECT_DOUBLE_EQ(s.Counts[3], 30.0);
  EXPECT_DOUBLE_EQ(s.Errors[3], 2.5);  // sqrt(9 + 16) / 2
  EXPECT_DOUBLE_EQ(s.Counts[1], 10.0);
  EXPECT_DOUBLE_EQ(s.Counts[6], 900.0);
  EXPECT_TRUE(messages.Saw("1 spectrum blunder(s) corrected"));

  MarkedCount = 1;
  MarkedPos[1] = 5;
  // With argument 0 the marked channel is zeroed and given error 1.
  EXPECT_EQ(CorrectMarkedOutliers(0), 1);
  EXPECT_DOUBLE_EQ(s.Counts[5], 0.0);
  EXPECT_DOUBLE_EQ(s.Errors[5], 1.0);

  MarkedCount = 0;
  // With no marks the call returns -1, shows a message and sets DialogResult to 0.
  EXPECT_EQ(CorrectMarkedOutliers(0), -1);
  EXPECT_TRUE(messages.Saw("No marked points."));
  EXPECT_EQ(DialogResult, 0);
}

// ---------------------------------------------------------------- smoothing

TEST_F(SpectrumFunctions, EnvelopeStaysBelowTheDataAndIsSubtracted) {
  // A sloped background 100 + 0.2c, a Gaussian peak of height 400 at channel 100 with sigma 4, and
  // a sine ripple of amplitude 5.
  TSpectrum& s = *Spectra[1];
  for (int c = 1; c <= 200; ++c) {
    s.Counts[c] = 100.0 + 0.2 * c + 400.0 * std::exp(-0.5 * std::pow((c - 100) / 4.0, 2)) + 5.0 * std::sin(c);
    s.Errors[c] = 10.0;
  }
  s.First = s.AnalysisFirst = 1;
  s.Last = s.AnalysisLast = 200;
  *Spectra[2] = s;
  // Builds the lower envelope of spectrum 1 into spectrum 2 and reports success; Smoother and
  // SmootherPositive are set along the way.
  ASSERT_TRUE(SmoothSpectrumPass(1, 2, true));
  EXPECT_GT(Smoother, 0.0);
  EXPECT_TRUE(SmootherPositive);
  const TSpectrum& env = *Spectra[2];
  // The tolerance allows for rounding, since the envelope may touch the data.
  for (int c = 1; c <= 200; ++c) EXPECT_LE(env.Counts[c], s.Counts[c] + 1e-9) << c;
  EXPECT_LT(env.Counts[100], 200.0);  // the peak is not part of the background
  // The difference between spectrum 1 and the envelope lands in spectrum 4.
  SubtractEnvelopeFrom(2, 1);
  for (int c = 1; c <= 200; ++c) {
    EXPECT_GE(Spectra[4]->Counts[c], 0.0);
    EXPECT_NEAR(Spectra[4]->Counts[c], s.Counts[c] - env.Counts[c], 1e-9);
  }
  EXPECT_GT(Spectra[4]->Counts[100], 200.0);
}

// ---------------------------------------------------------------- Fourier

TEST_F(SpectrumFunctions, FourierAmplitudesOfFourPoints) {
  // F_k = 1/4 sum y_j exp(-2 pi i j k / 4): F_0 = 2.5, F_1 = (-2 + 2i) / 4.
  Fill(1, {1, 2, 3, 4});
  // Starts true to show that the call clears it when no periodicity list is produced.
  bool listed = true;
  // Four points give N/2 = 2 amplitudes: |F_0| = 2.5 and |F_1| = sqrt(4 + 4) / 4 = sqrt(0.5).
  FourierTransformSpectrum(2, listed);
  const TSpectrum& t = *Spectra[2];
  EXPECT_FALSE(listed);
  EXPECT_EQ(t.First, 1);
  EXPECT_EQ(t.Last, 2);
  EXPECT_EQ(t.AnalysisLast, 2);
  EXPECT_NEAR(t.Counts[1], 2.5, 1e-12);
  EXPECT_NEAR(t.Counts[2], std::sqrt(0.5), 1e-12);
  EXPECT_DOUBLE_EQ(t.Errors[2], 1.0);
  EXPECT_EQ(StatusNote, "|Fourier| -> spectr.2");

  // With MakeRealFourier set, the real parts go to the target instead: Re F_1 = -2 / 4 = -0.5.
  MakeRealFourier = true;
  FourierTransformSpectrum(3, listed);
  const TSpectrum& r = *Spectra[3];
  EXPECT_NEAR(r.Counts[1], 2.5, 1e-12);
  EXPECT_NEAR(r.Counts[2], -0.5, 1e-12);
  // Fill made each error sqrt of its count, so the mean squared error is (1 + 2 + 3 + 4) / 4.
  EXPECT_NEAR(r.Errors[1], std::sqrt((1 + 2 + 3 + 4) / 4.0), 1e-12);  // root mean square error
  EXPECT_DOUBLE_EQ(r.MinCount, 0.0);
}

TEST_F(SpectrumFunctions, FourierSmoothingRemovesTheHighestFrequencies) {
  int p = 0, q = 0;
  // Splits the length 16 into two factors whose product must be 16.
  ChooseFourierFactors(16, p, q);
  ASSERT_EQ(p * q, 16);
  // A level of 50 with a cosine at frequency 7 of 16, which the smoothing with
  // fraction 1 (c = min(8 - 3, 8) = 5 pairs) removes whole.
  TSpectrum& s = *Spectra[1];
  for (int j = 0; j < 16; ++j) {
    // cos(2 pi 7 j / 16) puts all of the ripple into frequency 7, one of the pairs the smoothing
    // drops.
    s.Counts[j + 1] = 50.0 + 10.0 * std::cos(2 * M_PI * 7 * j / 16.0);
    s.Errors[j + 1] = 1.0;
  }
  s.First = s.AnalysisFirst = 1;
  s.Last = s.AnalysisLast = 16;
  FourierSmoothData = true;
  FourierFraction = 1.0;
  bool listed = false;
  // Besides the modulus in spectrum 2, the smoothed real part goes to spectrum 3 and the smoothed
  // modulus to spectrum 4.
  FourierTransformSpectrum(2, listed);
  for (int c = 1; c <= 16; ++c) {
    EXPECT_NEAR(Spectra[3]->Counts[c], 50.0, 1e-9) << c;  // real part
    EXPECT_NEAR(Spectra[4]->Counts[c], 50.0, 1e-9) << c;  // modulus: nothing imaginary is left
    EXPECT_DOUBLE_EQ(Spectra[4]->Errors[c], 1.0);
  }
  EXPECT_EQ(StatusNote, "|Fourier| -> spectr.2.   Smooth -> spectr.4");
}

TEST_F(SpectrumFunctions, FourierOfAFullLengthIntervalAsksBeforeShortening) {
  TSpectrum& s = *Spectra[1];
  s.First = s.AnalysisFirst = 1;
  s.Last = s.AnalysisLast = MaxChannels;
  for (int c = 1; c <= MaxChannels; ++c) s.Counts[c] = 7.0;
  // A sentinel that shows whether the target was written.
  Spectra[2]->Counts[1] = -3.0;
  messages.Answer(mrNo);
  bool listed = false;
  FourierTransformSpectrum(2, listed);
  // Answering No leaves the target alone and sets DialogResult to 0.
  EXPECT_TRUE(messages.Saw("Interval too long. Set it to 16384 ?"));
  EXPECT_EQ(DialogResult, 0);
  EXPECT_DOUBLE_EQ(Spectra[2]->Counts[1], -3.0);

  messages.Answer(mrYes);
  // Reset because the refusal above left it at 0.
  DialogResult = 1;
  FourierTransformSpectrum(2, listed);
  EXPECT_NEAR(Spectra[2]->Counts[1], 7.0, 1e-9);
  // After shortening to 16384 points, half of them, 8192 amplitudes, are kept.
  EXPECT_EQ(Spectra[2]->Last, 8192);
}

TEST_F(SpectrumFunctions, PeriodicitiesAreListed) {
  TSpectrum& s = *Spectra[1];
  // A cosine with a period of 16 channels on a level of 100, over 512 channels.
  for (int c = 1; c <= 512; ++c) s.Counts[c] = 100.0 + 50.0 * std::cos(2 * M_PI * c / 16.0);
  s.First = s.AnalysisFirst = 1;
  s.Last = s.AnalysisLast = 512;
  FindPeriodicities = true;
  bool listed = false;
  FourierTransformSpectrum(2, listed);
  ASSERT_TRUE(listed);
  EXPECT_EQ(InfoText.Lines[1], "    area     pos  width  period");
  // The amplitude peak of a period of 16 lies at point 512/16 + 1 = 33; the search
  // reads it as the period 2 (256 - 2) / 32 = 15.9.
  ASSERT_EQ(InfoText.Count, 2);
  const std::string& line = InfoText.Lines[2];
  // The row has fixed columns of width 8: the position starts at index 8 and the period at index
  // 23.
  ASSERT_EQ(line.size(), 31u);
  EXPECT_NEAR(std::stod(line.substr(8, 8)), 33.0, 0.5);
  EXPECT_NEAR(std::stod(line.substr(23, 8)), 15.9, 0.15);
}

// ---------------------------------------------------------------- interpolation

TEST_F(SpectrumFunctions, InterpolationShiftsAndStretches) {
  TSpectrum& s = *Spectra[1];
  for (int c = 1; c <= 30; ++c) {
    s.Counts[c] = 3.0 * c;
    s.Errors[c] = c;
  }
  s.First = s.AnalysisFirst = 1;
  s.Last = s.AnalysisLast = 30;
  // Shift: channels 11..20 onto 1..10.
  OldFirst = 11;
  OldLast = 20;
  InterpolateSpectrum(2, 1, 10);
  const TSpectrum& t = *Spectra[2];
  for (int m = 1; m <= 10; ++m) {
    EXPECT_NEAR(t.Counts[m], 3.0 * (m + 10), 1e-9) << m;
    // The error is scaled by k, the ratio of source span to target span; here 9 / 9 = 1.
    EXPECT_DOUBLE_EQ(t.Errors[m], m + 10.0) << m;  // k = 1
  }
  EXPECT_EQ(t.First, 1);
  EXPECT_EQ(t.Last, 10);
  EXPECT_EQ(t.AnalysisLast, 10);
  // Stretch: channels 1..5 onto 101..109, k = 0.5; a straight line stays straight.
  OldFirst = 1;
  OldLast = 5;
  InterpolateSpectrum(3, 101, 109);
  const TSpectrum& u = *Spectra[3];
  // Target channel m reads source position 1 + 0.5 (m - 101), since k = (5 - 1) / (109 - 101) =
  // 0.5.
  for (int m = 101; m <= 109; ++m) EXPECT_NEAR(u.Counts[m], 3.0 * (1 + 0.5 * (m - 101)), 1e-9) << m;
  // Channel 103 maps to source channel 2, whose error of 2 is multiplied by k = 0.5.
  EXPECT_DOUBLE_EQ(u.Errors[103], 0.5 * 2.0);  // k times the error of source channel 2
}

TEST_F(SpectrumFunctions, InterpolationOfALongSpectrumIsCut) {
  TSpectrum& s = *Spectra[1];
  s.First = 1;
  s.Last = 10000;
  OldFirst = 1;
  OldLast = 10000;
  InterpolateSpectrum(2, 1, 100);
  EXPECT_TRUE(messages.Saw("Interpolated array too long; cut to 8192"));
  // The cut is written back into the global OldLast.
  EXPECT_EQ(OldLast, 8192);
}

// ---------------------------------------------------------------- axis conversion

TEST_F(SpectrumFunctions, ChannelToDConversionKeepsTheSum) {
  TSpectrum& s = *Spectra[1];
  // 400 counts in channels 3..6 and nothing elsewhere, so conservation of the sum is easy to
  // check.
  for (int c = 3; c <= 6; ++c) s.Counts[c] = 100.0;
  s.First = s.AnalysisFirst = 1;
  s.Last = s.AnalysisLast = 10;
  OldFirst = 1;
  OldLast = 10;
  // Mode 1 converts channels to d-spacing; mode 0, used in the next test, goes the other way.
  ConvertChannelAxis(2, 1, 12, 1);
  const TSpectrum& t = *Spectra[2];
  // k = 11/9, b = -2/9: the parts of channels 3..6 land in Round(k x + b) + 1 = 4..9.
  double sum = 0.0;
  for (int m = 1; m <= 12; ++m) sum += t.Counts[m];
  EXPECT_NEAR(sum, 400.0, 1e-9);
  EXPECT_DOUBLE_EQ(t.Counts[3], 0.0);
  EXPECT_DOUBLE_EQ(t.Counts[10], 0.0);
  // The message shows the sum before and after the conversion.
  EXPECT_TRUE(messages.Saw("400.00   400.00"));
  EXPECT_EQ(t.First, 1);
  EXPECT_EQ(t.Last, 12);
  // The source's ChannelWidth of 64 is stretched by k = 11/9.
  EXPECT_NEAR(t.ChannelWidth, 64.0 * 11.0 / 9.0, 1e-9);
  // X of channel Round(k + b) + 1 = 2 is the d-spacing of channel 1.
  EXPECT_NEAR(t.X[2], s.ChannelToD(1), 1e-12);
}

TEST_F(SpectrumFunctions, DToChannelNeedsAdAxisAndTheBufferQuestion) {
  TSpectrum& s = Fill(1, {1, 2, 3, 4});
  for (int c = 1; c <= 4; ++c) s.X[c] = 0.5 * c;
  // 150 cannot be a d-spacing, so the d-to-channel conversion refuses.
  s.X[3] = 150.0;  // no d-spacing
  OldFirst = 1;
  OldLast = 4;
  ConvertChannelAxis(2, 1, 8, 0);
  EXPECT_TRUE(messages.Saw("Spectrum is no d-one. Check it"));

  messages.Answer(mrNo);
  // The output is the current spectrum 1, which needs spectrum 4 as a buffer; answering No aborts
  // before anything changes.
  ConvertChannelAxis(1, 1, 8, 1);
  EXPECT_TRUE(messages.Saw("Current spectrum is output one. Can spectrum 4 be used as buffer? If no, abort."));
  EXPECT_EQ(Spectra[1]->Last, 4);
  EXPECT_DOUBLE_EQ(Spectra[1]->Counts[1], 1.0);
}

// ---------------------------------------------------------------- background

TEST_F(SpectrumFunctions, BackgroundThroughMarkedPoints) {
  TSpectrum& s = *Spectra[1];
  for (int c = 1; c <= 20; ++c) {
    s.Counts[c] = 10.0 + 2.0 * c + (c == 10 ? 100.0 : 0.0);
    s.Errors[c] = 3.0;
  }
  s.First = s.AnalysisFirst = 1;
  s.Last = s.AnalysisLast = 20;
  MarkedCount = 3;
  // The marks are out of order, yet the result is still the straight line through them.
  MarkedPos[1] = 20;  // marked out of order
  MarkedPos[2] = 1;
  MarkedPos[3] = 5;
  // No means the background is built but not subtracted from the current spectrum.
  messages.Answer(mrNo);
  ASSERT_TRUE(BuildBackgroundByMarkedPoints());
  EXPECT_TRUE(messages.Saw("Should the background be subtracted from spectrum?"));
  for (int c = 1; c <= 20; ++c) {
    EXPECT_NEAR(Spectra[2]->Counts[c], 10.0 + 2.0 * c, 1e-9) << c;
    // Spectrum 4 gets the data minus the background, keeping the data errors of 3.
    EXPECT_NEAR(Spectra[4]->Counts[c], c == 10 ? 100.0 : 0.0, 1e-9) << c;
    EXPECT_DOUBLE_EQ(Spectra[4]->Errors[c], 3.0);
  }
  EXPECT_DOUBLE_EQ(s.Counts[10], 130.0);  // No: the current spectrum stays
  EXPECT_EQ(Spectra[2]->Last, 20);

  // Yes subtracts in place: 130 - (10 + 20) = 100.
  messages.Answer(mrYes);
  ASSERT_TRUE(BuildBackgroundByMarkedPoints());
  EXPECT_NEAR(s.Counts[10], 100.0, 1e-9);

  MarkedCount = 1;
  // One marked point is too few to draw a background.
  EXPECT_FALSE(BuildBackgroundByMarkedPoints());
  EXPECT_TRUE(messages.Saw("Too few (or no) marked points"));
}

// ---------------------------------------------------------------- time to energy

TEST_F(SpectrumFunctions, SpecialAnalysisMapsTimeOntoVelocity) {
  Fill(1, {1000, 2000});
  int a = 0, b = 0;
  // Start and end both at 5 lie outside the filled channels 1..2 and are rejected; 1..10 is
  // clipped to 1..2 in a and b.
  EXPECT_FALSE(CheckSpecialBounds(5, 5, a, b));
  EXPECT_TRUE(messages.Saw("Wrong spectrum bounds"));
  ASSERT_TRUE(CheckSpecialBounds(1, 10, a, b));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  // E = 20 / t: t in [1, 2) gives E in (10, 20], t in [2, 3) gives (6.67, 10].
  SpecialAnalysis(2, 1, 10, 1, 20.0, a, b);
  const TSpectrum& t = *Spectra[2];
  double sum = 0.0;
  for (int c = 1; c <= 30; ++c) sum += t.Counts[c];
  EXPECT_NEAR(sum, 3000.0, 1e-6);
  // Round(E) = 20 for t = 1.000 .. 1.025: 26 parts of 1.
  EXPECT_NEAR(t.Counts[21], 26.0, 1e-9);
  EXPECT_NEAR(t.X[21], 3300000.0 / (1.025 * 1.025), 1e-6);
  EXPECT_EQ(t.First, 1);
  EXPECT_EQ(t.Last, 10);
}

// ---------------------------------------------------------------- arithmetic

struct BinaryCase {
  // Fields: the arithmetic operation code, the SuppressNegative setting, and the expected count
  // and error.
  int Operation;
  bool Suppress;
  double Y, E;  // expected at the channel with y_i = 12, e_i = 3, y_j = 4, e_j = 2
};

TEST_F(SpectrumFunctions, BinaryOperationsPropagateErrors) {
  // Error propagation with y_i = 12, e_i = 3, y_j = 4, e_j = 2: sum and difference give sqrt(9 +
  // 4), the product sqrt((4*3)^2 + (12*2)^2), and the quotient that over 4^2.
  const BinaryCase cases[] = {
      {aoAdd, false, 16.0, std::sqrt(13.0)},
      {aoSubtract, false, 8.0, std::sqrt(13.0)},
      {aoMultiply, false, 48.0, std::sqrt(144.0 + 576.0)},        // (4*3)^2 + (12*2)^2
      {aoDivide, false, 3.0, std::sqrt(144.0 + 576.0) / 16.0},    // divided by y_j^2
  };
  for (const BinaryCase& k : cases) {
    SCOPED_TRACE(k.Operation);
    TSpectrum& a = Fill(1, {12, 1});
    TSpectrum& b = Fill(2, {4, 5});
    a.Errors[1] = 3;
    b.Errors[1] = 2;
    SuppressNegative = k.Suppress;
    // The result goes to spectrum 4; the check below shows that spectrum 1 is not changed.
    RunArithmeticOperation(k.Operation, 1, 2, 0, 0);
    EXPECT_NEAR(Spectra[4]->Counts[1], k.Y, 1e-12);
    EXPECT_NEAR(Spectra[4]->Errors[1], k.E, 1e-12);
    EXPECT_EQ(Spectra[4]->Last, 2);
    EXPECT_DOUBLE_EQ(a.Counts[1], 12.0);
  }
  // Negative difference, suppressed or not; a zero divisor gives 0 with error 0.
  RunArithmeticOperation(aoSubtract, 1, 2, 0, 0);
  EXPECT_DOUBLE_EQ(Spectra[4]->Counts[2], -4.0);
  SuppressNegative = true;
  RunArithmeticOperation(aoSubtract, 1, 2, 0, 0);
  EXPECT_DOUBLE_EQ(Spectra[4]->Counts[2], 0.0);
  // A zero divisor yields count 0 and error 0 rather than a division by zero.
  Spectra[2]->Counts[2] = 0.0;
  RunArithmeticOperation(aoDivide, 1, 2, 0, 0);
  EXPECT_DOUBLE_EQ(Spectra[4]->Counts[2], 0.0);
  EXPECT_DOUBLE_EQ(Spectra[4]->Errors[2], 0.0);
}

// Fields: the constant operation code, the constant, whether it acts on the errors, and the
// expected results for both channels.
struct ConstantCase {
  int Op;
  double C;
  bool ToErrors;
  double Y1, E1, Y2, E2;  // results of channels holding (10, 2) and (4, 1)
};

TEST_F(SpectrumFunctions, OperationsWithAConstant) {
  // coSubtractPositive clips 4 - 6 to 0 and keeps the error; coSubtractMin takes off the minimum
  // count 4; with ToErrors the constant acts on the errors only.
  const ConstantCase cases[] = {
      {coAdd, 3, false, 13, 2, 7, 1},
      {coSubtractPositive, 6, false, 4, 2, 0, 1},
      {coMultiply, 2, false, 20, 4, 8, 2},
      {coDivide, 2, false, 5, 1, 2, 0.5},
      {coDivide, 0, false, 10, 2, 4, 1},  // a zero constant changes nothing
      {coSubtractMin, 0, false, 6, 2, 0, 1},
      {coAdd, 3, true, 10, 5, 4, 4},
      {coMultiply, 2, true, 10, 4, 4, 2},
  };
  for (const ConstantCase& k : cases) {
    SCOPED_TRACE(testing::Message() << k.Op << " " << k.C << " " << k.ToErrors);
    TSpectrum& s = Fill(1, {10, 4});
    s.Errors[1] = 2;
    s.Errors[2] = 1;
    ApplyToErrors = k.ToErrors;
    // With a constant, sp_i and sp_j are the same, and the spectrum is changed in place.
    RunArithmeticOperation(aoWithConstant, 1, 1, k.C, k.Op);
    EXPECT_DOUBLE_EQ(s.Counts[1], k.Y1);
    EXPECT_DOUBLE_EQ(s.Errors[1], k.E1);
    EXPECT_DOUBLE_EQ(s.Counts[2], k.Y2);
    EXPECT_DOUBLE_EQ(s.Errors[2], k.E2);
  }
}

TEST_F(SpectrumFunctions, ShiftMovesCountsAndErrorsAndEmptiesTheVacatedChannels) {
  TSpectrum& s = Fill(1, {1, 2, 3, 4, 5});
  // Shifting by +2 moves counts and errors up; the vacated channels 1 and 2 get count 0 and error
  // 1.
  RunArithmeticOperation(aoWithConstant, 1, 1, 2, coShift);
  const double expected[] = {0, 0, 1, 2, 3};
  for (int c = 1; c <= 5; ++c) EXPECT_DOUBLE_EQ(s.Counts[c], expected[c - 1]) << c;
  EXPECT_DOUBLE_EQ(s.Errors[1], 1.0);
  EXPECT_DOUBLE_EQ(s.Errors[3], 1.0);  // sqrt of the count 1 that moved here
  // Shifting back by -2 restores 1, 2, 3 in channels 1..3; the counts pushed past channel 5 by the
  // first shift are gone, so channels 4 and 5 are 0.
  RunArithmeticOperation(aoWithConstant, 1, 1, -2, coShift);
  EXPECT_DOUBLE_EQ(s.Counts[1], 1.0);
  EXPECT_DOUBLE_EQ(s.Counts[3], 3.0);
  EXPECT_DOUBLE_EQ(s.Counts[5], 0.0);
}

TEST_F(SpectrumFunctions, SingleSpectrumOperations) {
  // The expected values fit ln(1 + y) with error e / (1 + y): a zero count stays 0 with its error
  // unchanged, and e^2 - 1 gives 2.
  TSpectrum& s = Fill(1, {0, std::exp(2.0) - 1.0, 8});
  s.Errors[1] = 0.7;
  s.Errors[2] = 2.0 * std::exp(2.0);
  RunArithmeticOperation(aoLogarithm, 1, 1, 0, 0);
  EXPECT_DOUBLE_EQ(s.Counts[1], 0.0);  // ln of a zero count
  EXPECT_DOUBLE_EQ(s.Errors[1], 0.7);  // error unchanged
  EXPECT_NEAR(s.Counts[2], 2.0, 1e-12);
  EXPECT_NEAR(s.Errors[2], 2.0, 1e-12);

  TSpectrum& p = Fill(2, {8, -3});
  // The expected errors fit sqrt(|y + 1|): 8 gives 3 and -3 gives sqrt(2).
  RunArithmeticOperation(aoPoissonVariance, 2, 2, 0, 0);
  EXPECT_DOUBLE_EQ(p.Errors[1], 3.0);
  EXPECT_DOUBLE_EQ(p.Errors[2], std::sqrt(2.0));

  TSpectrum& c = Fill(3, {8, 9});
  ApplyToErrors = false;
  // Without ApplyToErrors the constant replaces the counts and the errors become 1; with it, only
  // the errors are replaced.
  RunArithmeticOperation(aoConstant, 3, 3, 2.5, 0);
  EXPECT_DOUBLE_EQ(c.Counts[2], 2.5);
  EXPECT_DOUBLE_EQ(c.Errors[2], 1.0);
  ApplyToErrors = true;
  RunArithmeticOperation(aoConstant, 3, 3, 0.5, 0);
  EXPECT_DOUBLE_EQ(c.Counts[2], 2.5);
  EXPECT_DOUBLE_EQ(c.Errors[2], 0.5);
}

TEST_F(SpectrumFunctions, MoveExchangeAndErrorsToCounts) {
  TSpectrum& a = Fill(1, {4, 9, 16}, 3);
  a.X[3] = 1.5;
  TSpectrum& b = Fill(2, {1, 1, 1, 1, 1, 1});
  // The exchange covers only the interval of sp_i, channels 3..5, including X.
  RunArithmeticOperation(aoExchange, 1, 2, 0, 0);
  EXPECT_DOUBLE_EQ(b.Counts[3], 4.0);
  EXPECT_DOUBLE_EQ(b.X[3], 1.5);
  EXPECT_DOUBLE_EQ(a.Counts[3], 1.0);
  EXPECT_DOUBLE_EQ(b.Counts[6], 1.0);  // outside the interval of sp_i

  // Moving copies spectrum 2, with its bounds 1..6, into spectrum 3.
  RunArithmeticOperation(aoMove, 2, 3, 0, 0);
  const TSpectrum& m = *Spectra[3];
  EXPECT_DOUBLE_EQ(m.Counts[4], 9.0);
  EXPECT_EQ(m.First, 1);
  EXPECT_EQ(m.Last, 6);
  EXPECT_EQ(m.AnalysisLast, 6);

  RunArithmeticOperation(aoErrorsToCounts, 2, 4, 0, 0);
  EXPECT_DOUBLE_EQ(Spectra[4]->Counts[3], b.Errors[3]);
}

TEST_F(SpectrumFunctions, AMissingSpectrumEndsTheOperation) {
  Fill(1, {5});
  Spectra[3]->Loaded = false;
  // A sentinel that shows the operation stopped before writing its result.
  Spectra[4]->Counts[1] = -1.0;
  RunArithmeticOperation(aoAdd, 1, 3, 0, 0);
  EXPECT_TRUE(messages.Saw("No spectrum 3"));
  EXPECT_EQ(DialogResult, 0);
  EXPECT_DOUBLE_EQ(Spectra[4]->Counts[1], -1.0);
  // The constant spectrum needs no data in sp_i.
  DialogResult = 1;
  // aoConstant on an unloaded spectrum still succeeds and marks it as loaded.
  RunArithmeticOperation(aoConstant, 3, 3, 2, 0);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_TRUE(Spectra[3]->Loaded);
}

}  // namespace
