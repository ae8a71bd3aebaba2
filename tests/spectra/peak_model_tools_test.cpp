/*
 * Tests the peak-model helpers: the text block written for a model, the sum over a channel
 * interval with its text, and the correction that moves a fitted model onto a spectrum's largest
 * count. The shared PeakModels array and its globals are created and reset before each test, then
 * freed and reset after it, so no test sees another's state.
 */
#include "spectra/peak_model_tools.h"

#include <gtest/gtest.h>

#include "core/peak_model.h"
#include "core/numerics.h"
#include "core/spectrum.h"

namespace {

class PeakModelTools : public ::testing::Test {
 protected:
  void SetUp() override {
    CreatePeakModels();
    ResetPeakModelGlobals();
  }
  void TearDown() override {
    FreePeakModels();
    ResetPeakModelGlobals();
  }
};

// A real model's block: title, two lines of number, the figures, and the 193
// values five to a line, the last line with three.
TEST_F(PeakModelTools, RealModelBlockHoldsTheWholeTable) {
  PeakModels[3]->Kind = pkReal;
  const auto lines = ModelInfoBlock(3);
  // Four head lines plus 39 value lines: 193 values at five per line make 38 full lines and one
  // line of three.
  ASSERT_EQ(lines.size(), 4u + 39u);
  EXPECT_EQ(lines[0], ".......Info for Entering the Real  Model");
  EXPECT_EQ(lines[1], "* No of model");
  EXPECT_EQ(lines[2], " 3");
  EXPECT_EQ(lines[3].rfind("96", 0), 0u);
  EXPECT_EQ(lines[3].size(), 2u + 4 * 14 + 2);
  // Every value line between the figures and the last holds five fields of 14 characters.
  for (size_t i = 4; i < lines.size() - 1; ++i) EXPECT_EQ(lines[i].size(), 5u * 14) << i;
  EXPECT_EQ(lines.back().size(), 3u * 14);
}

TEST_F(PeakModelTools, AnalyticModelBlockNamesItsKind) {
  struct Case {
    int kind;
    std::vector<std::string> lines;
  };
  ModelR = 2.5;
  const Case cases[] = {
      {pkGauss, {".......Info for Entering the Special  Model", "* No of model and type", " 2  1"}},
      {pkVoigt,
       {".......Info for Entering the Special  Model", "* No of model and type", " 2  4", "* rvoigt", "    2.5000"}},
  };
  for (const Case& c : cases) {
    PeakModels[2]->Kind = c.kind;
    EXPECT_EQ(ModelInfoBlock(2), c.lines);
  }
  PeakModels[2]->Kind = pkDoubleSigned;
  EXPECT_EQ(ModelInfoBlock(2)[0], ".......Info for Entering the Doublesigned  Model");
  // No special kind reads back as 11: the Fourier model goes point by point.
  PeakModels[2]->Kind = pkFourier;
  // A Fourier model that is PositiveOnly is written as a Real model, value table included; without
  // the flag it is written as Doublesigned.
  PeakModels[2]->PositiveOnly = true;
  std::vector<std::string> lines = ModelInfoBlock(2);
  ASSERT_EQ(lines.size(), 4u + 39u);
  EXPECT_EQ(lines[0], ".......Info for Entering the Real  Model");
  EXPECT_EQ(lines[1], "* No of model");
  PeakModels[2]->PositiveOnly = false;
  EXPECT_EQ(ModelInfoBlock(2)[0], ".......Info for Entering the Doublesigned  Model");
}

TEST_F(PeakModelTools, SumOverOneChannelIsThatChannel) {
  auto s = std::make_unique<TSpectrum>();
  s->First = 1;
  s->Last = 10;
  s->Counts[4] = 123.4;
  s->Errors[4] = 11.2;
  // The bounds are fractional and given high first, yet both land on channel 4, so the sum and
  // error are that channel's alone.
  const IntervalSum r = SumChannels(*s, 4.2, 3.8);
  EXPECT_EQ(r.First, 4);
  EXPECT_EQ(r.Last, 4);
  EXPECT_DOUBLE_EQ(r.Sum, 123.4);
  EXPECT_DOUBLE_EQ(r.Error, 11.2);
  EXPECT_EQ(IntervalSumText(r), "Sum(4,4)= 123 Err= 11");
}

TEST_F(PeakModelTools, CorrectionRefusesIntervalsOffTheChannels) {
  auto s = std::make_unique<TSpectrum>();
  std::vector<std::string> report;
  // Each call is refused: the last channel lies before the first, the interval starts at channel
  // 0, or it ends past the channels. Nothing is reported.
  EXPECT_FALSE(PrepareModelCorrection(*s, 10, 9, {}, report));
  EXPECT_FALSE(PrepareModelCorrection(*s, 0, 9, std::vector<double>(10), report));
  EXPECT_FALSE(PrepareModelCorrection(*s, 16380, 16390, std::vector<double>(11), report));
  EXPECT_TRUE(report.empty());
}

// The fitted maximum moves onto the channel of the largest count; the vacated
// entry keeps its value; the average is 0.25 fit + 0.5 count.
TEST_F(PeakModelTools, CorrectionShiftsAndAverages) {
  auto s = std::make_unique<TSpectrum>();
  const double counts[] = {0, 10, 40, 10, 0};  // channels 11..15, top on 13
  for (int j = 0; j < 5; ++j) s->Counts[11 + j] = counts[j];
  std::vector<std::string> report;
  ASSERT_TRUE(PrepareModelCorrection(*s, 11, 15, {0, 4, 8, 100, 8}, report));  // fit top on 14
  // Shift by -1: {4, 8, 100, 8, 8}.
  const double expected[] = {1 + 0, 2 + 5, 25 + 20, 2 + 5, 2 + 0};
  for (int j = 1; j <= 5; ++j) EXPECT_DOUBLE_EQ(WorkA[j], expected[j - 1]) << j;
  EXPECT_DOUBLE_EQ(RealModelSource.MaxCount, 45);
  // The smallest entry is channel 11's: 0.25 * 4 + 0.5 * 0 = 1.
  EXPECT_DOUBLE_EQ(RealModelSource.MinCount, 1);
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0], "Max sp and fit        13      4 Fmax=       100");
  EXPECT_EQ(report[1], "Max mod       3 Mmax=        45");
}

}  // namespace
