// The computing side of the spectrum dialogs: the vanadium curve, the reading by
// file type, the checks after reading, the range check of the output and the
// d-spacing list reader.
#include "spectra/spectrum_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/crystal_records.h"
#include "core/spectrum.h"
#include "support/spectrum_test_support.h"

namespace {

class SpectrumIO : public SpectrumFiles {
 protected:
  void SetUp() override {
    SpectrumFiles::SetUp();
    ResetAnalysisState();
    ResetSpectrumIO();
    CreateSpectra(Path(""));
    CurSpectrum = 1;
  }
  void TearDown() override {
    FreeSpectra();
    ResetAnalysisState();
    DialogResult = 1;
    SpectrumFiles::TearDown();
  }
  MessageRecorder messages;
};

// Expected values worked out from the curve's formula with the table by hand
// (and checked with a separate script): table times t = c / r + 8.5.
TEST_F(SpectrumIO, DefaultTK4FollowsTheTableAndTheWavelengthLaw) {
  TSpectrum& e = *Spectra[0];
  e.Counts[1] = 123.0;
  e.Counts[1500] = 7.0;
  SetDefaultTK4();
  EXPECT_EQ(e.FileName, "TK4-vanadium");
  EXPECT_TRUE(e.Loaded);
  EXPECT_EQ(e.First, 1);
  EXPECT_EQ(e.Last, 1024);
  EXPECT_EQ(e.AnalysisFirst, 1);
  EXPECT_EQ(e.AnalysisLast, 1024);
  EXPECT_DOUBLE_EQ(e.ChannelWidth, 64.0);
  EXPECT_DOUBLE_EQ(e.FlightPath, 25.0);
  EXPECT_DOUBLE_EQ(e.Delay, 0.0);
  // Channel 1: Round(0.5) = 0 lies outside the stored range, so it keeps its content.
  EXPECT_DOUBLE_EQ(e.Counts[1], 123.0);
  for (int c = 2; c <= 72; ++c) EXPECT_DOUBLE_EQ(e.Counts[c], 1.0) << c;
  EXPECT_DOUBLE_EQ(e.Counts[1500], 7.0);
  const struct {
    int channel;
    double value;
  } cases[] = {
      {73, 163.0},                 // t = 45: T(45) itself
      {74, 169.625},               // t = 45.5: (9 (163 + 176) - (143 + 194)) / 16
      {75, 176.0},                 // t = 46
      {189, 28965.0},              // t = 103, the peak of the table
      {482, 3364.6875},            // t = 249.5, the last table point
      {483, 3091.6883386024074},   // t = 250: 541240 / lambda^3.253446, lambda = 4.89195
      {1000, 289.38027417285224},  // lambda = 10.128 > 10: times exp(-6.602738 ln^2(0.1 lambda))
      {1024, 265.8349259923759},
  };
  for (const auto& c : cases) EXPECT_NEAR(e.Counts[c.channel], c.value, 1e-9 * c.value) << c.channel;
  EXPECT_DOUBLE_EQ(e.MaxCount, 28965.0);
  EXPECT_DOUBLE_EQ(e.MinCount, 1.0);
}

TEST_F(SpectrumIO, VanadiumCurveAtOtherWidthsDelaysAndLengths) {
  TSpectrum& e = *Spectra[0];
  // Beyond lambda 12 the steeper law: 275564200 / lambda^5.85.
  BuildVanadiumCurve(2048, 0, 25.0, 64.0);
  EXPECT_EQ(e.Last, 2048);
  EXPECT_NEAR(e.Counts[1200], 124.34560040142694, 1e-9);

  // Width 32: four channels per table step; t = 45.25 takes the cubic at x = -0.25:
  // c0 = 169.625, c1 = 12.5, c2 = -0.5, c3 = 2.
  BuildVanadiumCurve(1024, 0, 25.0, 32.0);
  EXPECT_NEAR(e.Counts[147], 166.4375, 1e-12);
  EXPECT_DOUBLE_EQ(e.Counts[146], 163.0);

  // A delay of 10 channels moves the start to channel 63, and channels whose
  // Round(c / 2 - 10) is below 1 are left alone.
  e.Counts.fill(-5.0);
  BuildVanadiumCurve(1024, 10, 25.0, 64.0);
  EXPECT_DOUBLE_EQ(e.Counts[21], -5.0);
  EXPECT_DOUBLE_EQ(e.Counts[22], 1.0);
  EXPECT_DOUBLE_EQ(e.Counts[62], 1.0);
  EXPECT_DOUBLE_EQ(e.Counts[63], 163.0);
  EXPECT_DOUBLE_EQ(e.Counts[64], 169.625);
  EXPECT_DOUBLE_EQ(e.Delay, 10.0);

  // Very wide channels reach below the table's start; nothing is read outside it.
  BuildVanadiumCurve(1024, 0, 25.0, 128.0 / 0.31);
  EXPECT_TRUE(std::isfinite(e.MaxCount));
  // A zero width changes nothing.
  const double before = e.Counts[100];
  BuildVanadiumCurve(1024, 0, 25.0, 0.0);
  EXPECT_DOUBLE_EQ(e.Counts[100], before);
}

TEST_F(SpectrumIO, ReadSpectrumDataByFileType) {
  TSpectrum& s = *Spectra[1];
  s.FileName = WriteText("counts.txt", "5 6 7\n8\n");
  s.FileFormat = 3;
  s.First = 3;
  ReadSpectrumData(1);
  EXPECT_TRUE(IoOK);
  EXPECT_EQ(s.First, 3);
  EXPECT_EQ(s.Last, 6);
  EXPECT_DOUBLE_EQ(s.Counts[6], 8.0);
  EXPECT_DOUBLE_EQ(s.MaxCount, 8.0);

  // A variance can not be an x-y file: that reader would fill the counts.
  s.VarFileName = s.FileName = WriteText("xy.txt", "1 100\n2 200\n");
  s.VarFileFormat = 4;
  ReadSpectrumData(2);
  EXPECT_FALSE(IoOK);
  EXPECT_DOUBLE_EQ(s.Counts[3], 5.0);
  s.FileFormat = 7;
  ReadSpectrumData(1);
  EXPECT_FALSE(IoOK);
}

TEST_F(SpectrumIO, PoissonVarianceIsAskedOnlyWithoutAnErrorColumn) {
  TSpectrum& s = *Spectra[1];
  s.First = 1;
  s.Last = 3;
  s.Counts[1] = 3;
  s.Counts[2] = 8;
  s.Counts[3] = -5;
  s.Errors.fill(0.0);
  HaveErrorColumn = true;  // but the errors sum to 0: asked all the same
  messages.Answer(mrYes);
  AskPoissonVariance(1);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], "Errors=0. Make Poisson variance?");
  EXPECT_DOUBLE_EQ(s.Errors[1], 2.0);
  EXPECT_DOUBLE_EQ(s.Errors[2], 3.0);
  EXPECT_DOUBLE_EQ(s.Errors[3], 2.0);  // sqrt(|-5 + 1|)

  HaveErrorColumn = true;  // errors present now: no question
  AskPoissonVariance(1);
  EXPECT_EQ(messages.texts.size(), 1u);

  HaveErrorColumn = false;  // a counts text file: asked; No keeps the errors
  messages.Answer(mrNo);
  s.Errors[2] = 7;
  AskPoissonVariance(1);
  EXPECT_EQ(messages.texts.size(), 2u);
  EXPECT_DOUBLE_EQ(s.Errors[2], 7.0);
}

TEST_F(SpectrumIO, SingleZeroesAreCountedInsideTheWorkingInterval) {
  std::FILE* f = std::tmpfile();
  ProtocolFile = f;
  TSpectrum& s = *Spectra[2];
  for (int c = 1; c <= 20; ++c) s.Counts[c] = 10;
  // Zeroes at 1 (the interval's edge, not looked at), 5 (single), 9-10 (a pair), 14 (single).
  for (int c : {1, 5, 9, 10, 14}) s.Counts[c] = 0;
  IntervalFirst = 1;
  IntervalLast = 20;
  ReportSingleZeroes(2);
  ProtocolFile = nullptr;
  std::rewind(f);
  char line[200] = {};
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  std::fclose(f);
  EXPECT_STREQ(line, "Total number of zeroes=    4, single zeroes=    2\n");
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], "There are single zeroes in spectrum= 2");

  s.Counts[5] = s.Counts[14] = 10;  // only the pair: nothing reported
  ReportSingleZeroes(2);
  EXPECT_EQ(messages.texts.size(), 1u);
}

TEST_F(SpectrumIO, CalibrationCheckNamesEachFault) {
  TSpectrum& s = *Spectra[2];
  bool ok = false;
  CheckSpectrumInfo(2, ok);
  EXPECT_TRUE(ok);
  s.FlightPath = 0;
  s.BraggAngle = -1;
  s.Width0 = 0;
  CheckSpectrumInfo(2, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(messages.texts, (std::vector<std::string>{"Wrong Flight path for spectrum 2",
                                                      "Wrong Bragg angle for spectrum 2",
                                                      "Wrong width0 for spectrum 2"}));
  messages.texts.clear();
  Spectra[0]->Width0 = 0;  // not judged for the effective spectrum
  Spectra[0]->Kind = 1;
  Spectra[0]->Wavelength = 0;
  CheckSpectrumInfo(0, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(messages.texts, std::vector<std::string>{"Wrong Lambda for spectrum 0"});
}

TEST_F(SpectrumIO, OutputRangeOfTheBinaryTypes) {
  TSpectrum& s = *Spectra[1];
  s.First = 1;
  s.Last = 4;
  s.Counts[1] = 0;
  s.Counts[2] = 32767;
  s.Counts[3] = 5;
  s.Counts[4] = 1;
  const std::string name = Path("out.spc");
  VarianceMode = 0;
  EXPECT_TRUE(WriteSpectrumFile(s, 1, 1, 4, name, 0));
  EXPECT_TRUE(IoOK);
  EXPECT_EQ(ReadAll(name).size(), 8u);

  s.Counts[2] = 32768;
  const std::string refused = Path("refused.spc");
  EXPECT_FALSE(WriteSpectrumFile(s, 1, 1, 4, refused, 0));
  EXPECT_FALSE(IoOK);
  EXPECT_FALSE(std::filesystem::exists(refused));
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], "Can not save spectrum as 2 byte data, max=                     32768");

  // Errors are judged and written as variances: 200^2 does not fit two bytes.
  VarianceMode = 1;
  s.Errors[3] = 200;
  EXPECT_FALSE(WriteSpectrumFile(s, 1, 1, 4, refused, 0));
  s.Errors.fill(1.0);
  s.Errors[3] = 3;
  EXPECT_TRUE(WriteSpectrumFile(s, 3, 1, 4, Path("var.txt"), 0));
  EXPECT_EQ(ReadAll(Path("var.txt")), "1 1 9 1 \n");

  // Four bytes hold 2147483647 but not one more.
  VarianceMode = 0;
  s.Counts[2] = 2147483647.0;
  EXPECT_TRUE(WriteSpectrumFile(s, 2, 1, 4, name, 0));
  s.Counts[4] = -2147483648.0;
  EXPECT_FALSE(WriteSpectrumFile(s, 2, 1, 4, refused, 0));
  EXPECT_EQ(messages.texts.back(), "Can not save spectrum as 4 byte data, max=                2147483648");
}

TEST_F(SpectrumIO, ListingLineAndDecimals) {
  TSpectrum& s = *Spectra[1];
  s.X[5] = 1.5;
  s.Counts[5] = 123.456;
  s.Errors[5] = 11.1;
  EXPECT_EQ(SpectrumListingLine(s, 5, 0), "    5      1.5000        123       11");
  EXPECT_EQ(SpectrumListingLine(s, 5, 2), "    5      1.5000     123.46    11.10");
  s.MinCount = -1;
  for (const auto& [max, decimals] : {std::pair{8.9, 2}, {9.0, 1}, {98.9, 1}, {99.0, 0}}) {
    s.MaxCount = max;
    EXPECT_EQ(ListingDecimals(s), decimals) << max;
  }
}

TEST_F(SpectrumIO, DSpacingFileWithADelayReadsBackTheDValuesItWasWrittenFrom) {
  // Positions worked out from d by hand: time of flight ch = k d / width - delay
  // with k = 505.556 L sin(theta); angles 2theta = 2 asin(lambda / 2d) - zero.
  TSpectrum& s = *Spectra[1];
  s.ChannelWidth = 8;
  s.FlightPath = 10;
  s.BraggAngle = 75.5;
  s.Wavelength = 1.909;
  const double ds[2] = {2.0, 1.25};
  for (const int units : {1, 2, 3}) {
    for (const double delay : {-1.187, 0.35}) {
      SCOPED_TRACE("units " + std::to_string(units) + " delay " + std::to_string(delay));
      s.Delay = delay;
      std::string text;
      for (const double d : ds) {
        double pos;
        if (units == 3) {
          pos = 505.556 * 10 * std::sin(75.5 / DegPerRad) * d / 8 - delay;
        } else {
          const double twoTheta = 2 * std::asin(1.909 / (2 * d)) * DegPerRad - delay;
          pos = units == 2 ? twoTheta : twoTheta / 2;
        }
        text += "0 0 " + std::to_string(pos) + "\n";
      }
      PosUnits = units;
      ReadDSpacingFile(WriteText("delay.dsp", text));
      ASSERT_EQ(DSpacingCount, 2);
      EXPECT_NEAR(DSpacings[1].D, 2.0, 2e-5);
      EXPECT_NEAR(DSpacings[2].D, 1.25, 2e-5);
    }
  }
}

TEST_F(SpectrumIO, DSpacingFilePositionsByUnits) {
  TSpectrum& s = *Spectra[1];
  s.ChannelWidth = 64;
  s.Delay = 0;
  s.FlightPath = 25;
  s.BraggAngle = 75;
  s.Wavelength = 1.54;
  const std::string name = WriteText("lines.dsp",
                                     "* d     err    pos   h k l\n"
                                     "2.5  0.01  1000  1 1 0\n"
                                     "no numbers here\n"
                                     "\n"
                                     "3.0, 0.02   * comment\n"
                                     "4.0 0.03 60 2.6 -1 0\n");
  struct Case {
    int units;
    double d1, d3;  // d of the first and third line
  };
  // TOF: 64000 / (505.556 x 25 x sin 75 deg) = 5.24236; angles 60 deg: 2theta
  // gives d = 1.54, theta 60 gives 0.5 x 1.54 / sin 60.
  const Case cases[] = {{0, 2.5, 4.0}, {1, 0.77 / std::sin(1000 / DegPerRad), 0.77 / std::sin(60 / DegPerRad)},
                        {2, 0.77 / std::sin(500 / DegPerRad), 1.54}, {3, 5.24236, 60 * 64 / (505.556 * 25 * std::sin(75 / DegPerRad))}};
  for (const Case& c : cases) {
    PosUnits = c.units;
    DSpacingCount = 0;
    DialogResult = 1;
    ReadDSpacingFile(name);
    EXPECT_EQ(DialogResult, 1);
    ASSERT_EQ(DSpacingCount, 3) << c.units;
    EXPECT_NEAR(DSpacings[1].D, c.d1, 1e-5) << c.units;
    EXPECT_DOUBLE_EQ(DSpacings[2].D, 3.0) << "no position: its own d";
    EXPECT_NEAR(DSpacings[3].D, c.d3, 1e-5) << c.units;
  }
  EXPECT_DOUBLE_EQ(DSpacings[1].Error, 0.01);
  EXPECT_DOUBLE_EQ(DSpacings[1].X, 1000);
  EXPECT_EQ(DSpacings[1].H, 1);
  EXPECT_EQ(DSpacings[1].K, 1);
  EXPECT_EQ(DSpacings[3].H, 3);
  EXPECT_EQ(DSpacings[3].K, -1);
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(SpectrumIO, DSpacingFileStopsAtALineWithoutDOrPosition) {
  PosUnits = 0;
  DSpacingCount = 7;
  DSpacings[1].D = 3.5;
  ReadDSpacingFile(WriteText("bad.dsp", "2.0 0.1\n0 0.1 0\n1.0\n"));
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(messages.texts, std::vector<std::string>{"Wrong data (ds,chans or angles"});
  EXPECT_EQ(DSpacingCount, 7);
  EXPECT_DOUBLE_EQ(DSpacings[1].D, 3.5) << "a refused file leaves the list as it was";

  // An empty file, a file of comments, and a word that is no number: refused,
  // the list as it was.
  messages.texts.clear();
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"empty.dsp", ""}, {"comments.dsp", "* only\n\n* comments\n"}}) {
    DialogResult = 1;
    ReadDSpacingFile(WriteText(name, text));
    EXPECT_EQ(DialogResult, 0) << name;
    EXPECT_EQ(messages.texts.back(), "No d-spacings in " + Path(name));
  }
  DialogResult = 1;
  ReadDSpacingFile(WriteText("words.dsp", "2.0 0.1\n2.5 abc 100\n"));
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(messages.texts.back(), "Wrong data in line 2 of " + Path("words.dsp") + ": 2.5 abc 100");
  EXPECT_EQ(DSpacingCount, 7);
  EXPECT_DOUBLE_EQ(DSpacings[1].D, 3.5);

  // More lines than the list holds: the first 200 are kept.
  std::string many;
  for (int i = 1; i <= 205; ++i) many += std::to_string(i) + "\n";
  DialogResult = 1;
  ReadDSpacingFile(WriteText("many.dsp", many));
  EXPECT_EQ(DSpacingCount, MaxDSpacings);
  EXPECT_DOUBLE_EQ(DSpacings[200].D, 200.0);

  DialogResult = 1;
  ReadDSpacingFile(Path("missing.dsp"));
  EXPECT_EQ(DialogResult, 0);
}

}  // namespace
