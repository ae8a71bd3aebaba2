// Peak-shape models: tabulation and normalisation, table and analytic values,
// real models from a spectrum region, and the seven models of the run.
#include "core/peak_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

#include "core/common.h"
#include "core/numerics.h"
#include "core/random.h"
#include "core/smoothing.h"
#include "core/spectrum.h"
#include "support/message_recorder.h"

namespace {

class PeakModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPeakModelGlobals();
    ResetNumerics();
    ResetSmoothing();
    ResetSpectrumModule();
    ResetRandom();
    ErrMsg.clear();
    DialogResult = 1;
  }
  void TearDown() override {
    FreePeakModels();
    ResetPeakModelGlobals();
    ResetSpectrumModule();
  }

  // Trapezoid area of the table's magnitude in abscissa units (both end points are 0).
  static double TableArea(const TPeakModel& m) {
    double s = 0;
    for (int i = 1; i <= ModelPoints; ++i) s += std::fabs(m.Shape[i]);
    return s * m.HalfRange / m.Centre;
  }

  // The abscissa beyond `from` (in direction dir) where TableValue falls to half
  // of its value at 0, by bisection between the last point above and the first below.
  static double HalfCrossing(const TPeakModel& m, double dir) {
    double v0, d1, d2;
    m.TableValue(0, v0, d1, d2);
    const double half = v0 / 2;
    const double step = m.HalfRange / m.Centre / 4;
    double inside = 0, outside = 0, v;
    for (double x = 0; x <= m.HalfRange; x += step) {
      m.TableValue(dir * x, v, d1, d2);
      if (v < half) {
        outside = x;
        break;
      }
      inside = x;
    }
    for (int it = 0; it < 60; ++it) {
      const double mid = (inside + outside) / 2;
      m.TableValue(dir * mid, v, d1, d2);
      (v < half ? outside : inside) = mid;
    }
    return dir * (inside + outside) / 2;
  }

  // A spectrum with a Gaussian peak of the given height and sigma at `centre` on a
  // flat background; errors are the square roots of the counts.
  static std::unique_ptr<TSpectrum> PeakSpectrum(double height, double centre, double sigma,
                                                 double background = 100) {
    auto s = std::make_unique<TSpectrum>("");
    for (int ch = 1; ch <= 2000; ++ch) {
      s->Counts[ch] = background + height * std::exp(-0.5 * std::pow((ch - centre) / sigma, 2));
      s->Errors[ch] = std::sqrt(s->Counts[ch] + 1);
    }
    return s;
  }
};

}  // namespace

// Half-way between two points the quadratic is taken about the point at an even
// distance from the centre. On a cubic table f(d) = d^3 the quadratic through
// d0-1, d0, d0+1 misses f by s^3 - s at d0 + s, so a half-way point t reads
// t^3 + 3/8 about the point below and t^3 - 3/8 about the point above.
TEST_F(PeakModel, TableValueHalfWayTakesTheEvenPoint) {
  TPeakModel m;
  m.Kind = 0;
  m.HalfRange = 6;  // 1/16 between points: every half-way abscissa is exact
  m.Centre = 96;
  for (int i = 1; i <= ModelPoints; ++i) m.Shape[i] = std::pow(i - 97, 3);
  const double h = m.HalfRange / m.Centre;
  for (double t : {0.5, 1.5, 2.5, 3.5, 40.5, 41.5, 88.5, 89.5, -0.5, -1.5, -2.5, -41.5, -88.5}) {
    const double below = std::floor(t);
    const bool aboutBelow = std::fmod(std::fabs(below), 2.0) == 0;
    const double expected = t * t * t + (aboutBelow ? 0.375 : -0.375);
    double v, d1, d2;
    m.TableValue(t * h, v, d1, d2);
    EXPECT_NEAR(v, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << "t = " << t;
    // Just off half-way the nearer point is taken, whichever is even.
    for (double eps : {-1e-9, 1e-9}) {
      const double nearer = eps > 0 ? below + 1 : below;
      const double s = t + eps - nearer;
      m.TableValue((t + eps) * h, v, d1, d2);
      const double off = std::pow(t + eps, 3) - (s * s * s - s);
      EXPECT_NEAR(v, off, 1e-6 * std::max(1.0, std::fabs(off))) << "t = " << t << " eps = " << eps;
    }
  }
}

TEST_F(PeakModel, CreateGivesANormalisedGauss) {
  TPeakModel m;
  EXPECT_EQ(m.Kind, pkGauss);
  EXPECT_TRUE(m.PositiveOnly);
  EXPECT_EQ(m.Negative, 0);
  EXPECT_EQ(m.Centre, 96);
  // The half width of exp(-1.1 x^2) is sqrt(ln 2 / 1.1) = 0.79382, 32 points per unit.
  EXPECT_NEAR(m.FWHM, 2 * std::sqrt(std::log(2.0) / 1.1) * 32, 0.1);
  EXPECT_NEAR(m.HalfRange, 96 / m.FWHM, 1e-12);
  EXPECT_NEAR(TableArea(m), 1.0, 1e-3);
  for (int i = 1; i <= ModelPoints; ++i) EXPECT_LE(m.Shape[i], m.Shape[97]) << i;
  EXPECT_EQ(m.Shape[1], 0.0);
  EXPECT_EQ(m.Shape[193], 0.0);
  EXPECT_NEAR(m.Shape[97 + 20], m.Shape[97 - 20], 1e-15);
  // Area of the raw shape: sqrt(pi / 1.1) in units of x, i.e. 1.69 / 1.5876 FWHMs.
  EXPECT_NEAR(m.Area, std::sqrt(std::numbers::pi / 1.1) / (m.FWHM / 32), 2e-3);
}

TEST_F(PeakModel, TableValueAtTheCentreTheEndsAndBeyond) {
  TPeakModel m;
  double v, d1, d2;
  m.TableValue(0, v, d1, d2);
  EXPECT_EQ(v, m.Shape[97]);
  EXPECT_NEAR(d1, 0.0, 1e-12);
  EXPECT_LT(d2, 0.0);
  for (double x : {m.HalfRange * 1.0001, -m.HalfRange * 1.5, 1e300}) {
    m.TableValue(x, v, d1, d2);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(d1, 0.0);
    EXPECT_EQ(d2, 0.0);
  }
  // Within three points of an end: the nearest table value, no slope.
  const double h = m.HalfRange / m.Centre;
  m.TableValue(-95 * h, v, d1, d2);
  EXPECT_EQ(v, m.Shape[2]);
  EXPECT_EQ(d1, 0.0);
  m.TableValue(94.2 * h, v, d1, d2);
  EXPECT_EQ(v, m.Shape[191]);
  EXPECT_EQ(d2, 0.0);
  // Between points the slope agrees with the values.
  double vp, vm;
  m.TableValue(0.3 + 1e-6, vp, d1, d2);
  m.TableValue(0.3 - 1e-6, vm, d1, d2);
  m.TableValue(0.3, v, d1, d2);
  EXPECT_NEAR(d1, (vp - vm) / 2e-6, 1e-4 * std::fabs(d1));
}

// The fits read a table smoothly: on its points the table's own values and the
// central difference of the neighbours as slope; nowhere a step in value or slope
// (where TableValue's quadratic steps by parts in 1e6 half-way between points); the
// curvature runs between the points' second differences.
TEST_F(PeakModel, SmoothTableValueRunsThroughThePointsWithoutAStep) {
  for (int kind : {pkGauss, pkIAEA, pkVaro, pkConvExp}) {
    SCOPED_TRACE(ModelKindNames[kind + 1]);
    TPeakModel m;
    m.Kind = kind;
    m.BuildShape();
    const double h = m.HalfRange / m.Centre;
    double v, d1, d2, vl, dl, unused;
    for (int i = 2; i <= 192; ++i) {
      const double x = (i - 97) * h;
      m.SmoothTableValue(x, v, d1, d2);
      EXPECT_NEAR(v, m.Shape[i], 1e-12 * m.Shape[97]) << i;
      EXPECT_NEAR(d1, (m.Shape[i + 1] - m.Shape[i - 1]) / (2 * h), 1e-9 * m.Shape[97] / h) << i;
      EXPECT_NEAR(d2, (m.Shape[i + 1] - 2 * m.Shape[i] + m.Shape[i - 1]) / (h * h), 1e-6 * m.Shape[97] / (h * h)) << i;
      // Left and right of a point and of the half-way mark the value and slope agree.
      for (double at : {x, x + h / 2}) {
        const double e = 1e-9 * h;
        m.SmoothTableValue(at - e, vl, dl, unused);
        m.SmoothTableValue(at + e, v, d1, unused);
        EXPECT_NEAR(v, vl, 1e-8 * m.Shape[97]) << at;
        EXPECT_NEAR(d1, dl, 1e-6 * m.Shape[97] / h) << at;
      }
    }
    for (double x : {m.HalfRange * 1.0001, -m.HalfRange * 1.5, std::numeric_limits<double>::quiet_NaN()}) {
      m.SmoothTableValue(x, v, d1, d2);
      EXPECT_EQ(v, 0.0);
      EXPECT_EQ(d1, 0.0);
    }
  }
  // A table without a range (an edited model) reads as nothing, and ends nothing.
  TPeakModel m;
  m.HalfRange = 0;
  double v = 1, d1 = 1, d2 = 1, d3 = 1;
  m.SmoothTableValue(0, v, d1, d2);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(d1, 0.0);
  TaperToReach(0.5, 0, v, d1, d2, d3);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(d1, 0.0);
  EXPECT_EQ(d3, 1.0);
}

// 10u^3 - 15u^4 + 6u^5 over the last tenth of the reach (u = 1 at 0.9, 0 at the end),
// worked out at u = 1/2 and u = 1/4; the slope of the taper enters d1 and d3.
TEST(PeakTaper, EndsAPeakSmoothlyOverTheLastTenthOfItsReach) {
  struct Case {
    double z, s, dsdz;  // the taper and its slope by z for a reach of 10 (span 1)
  };
  const Case cases[] = {{8.5, 1, 0},      {-9.0, 1, 0},          {9.5, 0.5, -1.875},
                        {-9.5, 0.5, 1.875}, {9.75, 0.103515625, -1.0546875}, {10.0, 0, 0}};
  for (const Case& c : cases) {
    double v = 2, d1 = 3, d2 = 5, d3 = 7;
    TaperToReach(c.z, 10, v, d1, d2, d3);
    EXPECT_NEAR(v, 2 * c.s, 1e-15) << c.z;
    EXPECT_NEAR(d1, 3 * c.s + 2 * c.dsdz, 1e-14) << c.z;
    EXPECT_NEAR(d2, 5 * c.s, 1e-15) << c.z;
    EXPECT_NEAR(d3, 7 * c.s + 5 * c.dsdz, 1e-14) << c.z;
  }
}

TEST_F(PeakModel, EveryKindHasItsHalfMaximumOneUnitWide) {
  for (int kind = pkGauss; kind <= pkFourier; ++kind) {
    for (double r : {1.0, 6.0}) {
      if (r != 1.0 && kind != pkVoigt && kind != pkConvExp) continue;
      ModelR = r;
      TPeakModel m;
      m.Kind = kind;
      m.BuildShape();
      EXPECT_NEAR(TableArea(m), 1.0, 0.01) << kind;
      int top = 1;
      for (int i = 1; i <= ModelPoints; ++i)
        if (std::fabs(m.Shape[i]) > std::fabs(m.Shape[top])) top = i;
      EXPECT_EQ(top, 97) << kind;
      const double width = HalfCrossing(m, 1) - HalfCrossing(m, -1);
      EXPECT_NEAR(width, 1.0, 0.03) << ModelKindNames[kind + 1] << " r " << r;
    }
  }
}

TEST_F(PeakModel, KindTablesAndNames) {
  EXPECT_EQ(ModelKindNames[pkDoubleSigned + 1], "Double-signed");
  EXPECT_EQ(ModelKindNames[pkReal + 1], "Real");
  EXPECT_EQ(ModelKindNames[pkPseudoVoigt + 1], "Pseudo-Voigt");
  EXPECT_EQ(ModelKindNames[pkFourier + 1], "Fourier");
  EXPECT_EQ(ModelKindDescriptions[9], " Sum of Gauss and Lorenz");

  // IAEA: maximum 8647 at raw point 77 moves to 97: raw point 1 lands on 21.
  TPeakModel m;
  m.Kind = pkIAEA;
  m.BuildShape();
  EXPECT_NEAR(m.Shape[97] * m.Area, 8647, 1e-9);
  EXPECT_NEAR(m.Shape[22] * m.Area, 2, 1e-9);
  EXPECT_NEAR(m.Shape[121] * m.Area, 0, 1e-9);  // raw point 101
  EXPECT_NEAR(m.Shape[120] * m.Area, 8, 1e-9);
  // Detector4: 23196 at raw 47; Varo: 5656 at raw 98, one point left of raw.
  m.Kind = pkDetector4;
  m.BuildShape();
  EXPECT_NEAR(m.Shape[97] * m.Area, 23196, 1e-9);
  EXPECT_NEAR(m.Shape[98] * m.Area, 23176, 1e-9);
  m.Kind = pkVaro;
  m.BuildShape();
  EXPECT_NEAR(m.Shape[97] * m.Area, 5656, 1e-9);
  EXPECT_NEAR(m.Shape[96] * m.Area, 4884, 1e-9);
  EXPECT_EQ(m.Shape[193], 0.0);
  // A kind outside 1..11 leaves the table.
  const auto before = m.Shape;
  m.Kind = 12;
  m.BuildShape();
  EXPECT_EQ(m.Shape, before);
}

TEST_F(PeakModel, PseudoVoigtProductAndMixture) {
  TPeakModel gauss;
  TPeakModel pv;
  pv.Kind = pkPseudoVoigt;
  PseudoVoigtProduct = false;
  PseudoVoigtEta = 1.0;  // all Gauss
  pv.BuildShape();
  for (int i = 1; i <= ModelPoints; ++i) EXPECT_NEAR(pv.Shape[i], gauss.Shape[i], 1e-12) << i;
  PseudoVoigtEta = 0.0;  // all Lorentz 1 / (11 x^2 + 1): half width sqrt(1/11) * 32 points
  pv.BuildShape();
  EXPECT_NEAR(pv.FWHM, 2 * 32 / std::sqrt(11.0), 0.5);
  PseudoVoigtProduct = true;
  pv.BuildShape();
  EXPECT_LT(pv.FWHM, gauss.FWHM);  // the product is narrower than either factor
}

TEST_F(PeakModel, LorentzEvaluatesAnalyticallyAndNegativeFlipsEverything) {
  TPeakModel m;
  m.Kind = pkLorentz;
  m.BuildShape();
  double v, d1, d2;
  m.Evaluate(0, v, d1, d2);
  EXPECT_NEAR(v, 1 / std::numbers::pi, 1e-15);
  EXPECT_EQ(d1, 0.0);
  EXPECT_NEAR(d2, -2 / std::numbers::pi, 1e-15);
  m.Evaluate(1, v, d1, d2);
  EXPECT_NEAR(v, 1 / (2 * std::numbers::pi), 1e-15);
  EXPECT_NEAR(d1, -2 / (4 * std::numbers::pi), 1e-15);
  EXPECT_NEAR(d2, 4 / (8 * std::numbers::pi), 1e-15);
  m.Negative = 1;
  m.Evaluate(0, v, d1, d2);
  EXPECT_NEAR(v, -1 / std::numbers::pi, 1e-15);
  EXPECT_NEAR(d2, 2 / std::numbers::pi, 1e-15);
  m.Evaluate(1, v, d1, d2);
  EXPECT_NEAR(d1, 2 / (4 * std::numbers::pi), 1e-15);
}

TEST_F(PeakModel, ExponentialEvaluatesAnalyticallyAndStaysFinite) {
  TPeakModel m;
  m.Kind = pkExponential;
  m.BuildShape();
  const double k = 1.3862942;  // 2 ln 2
  double v, d1, d2;
  m.Evaluate(0, v, d1, d2);
  EXPECT_DOUBLE_EQ(v, 1.0);
  EXPECT_DOUBLE_EQ(d1, -k);
  EXPECT_NEAR(d2, 1.9218, 1e-4);
  m.Evaluate(-1, v, d1, d2);
  EXPECT_NEAR(v, 4.0, 1e-6);
  m.Evaluate(1, v, d1, d2);
  EXPECT_NEAR(v, 0.25, 1e-7);
  for (double x : {-1e6, -1e300, 1e6}) {
    m.Evaluate(x, v, d1, d2);
    EXPECT_TRUE(std::isfinite(v) && std::isfinite(d1) && std::isfinite(d2)) << x;
  }
  m.Negative = 1;
  m.Evaluate(0, v, d1, d2);
  EXPECT_DOUBLE_EQ(v, -1.0);
  EXPECT_DOUBLE_EQ(d1, k);
  // Other kinds come from the table and ignore Negative.
  m.Kind = pkGauss;
  m.BuildShape();
  double t, td1, td2;
  m.Evaluate(0.2, v, d1, d2);
  m.TableValue(0.2, t, td1, td2);
  EXPECT_EQ(v, t);
  EXPECT_GT(v, 0.0);
}

TEST_F(PeakModel, VoigtAndConvExpSurviveAnyShapeParameter) {
  MessageRecorder recorder;
  for (double r : {-2.0, -5.0, 0.0, 1e-9, 50.0}) {
    for (int kind : {pkVoigt, pkConvExp}) {
      ModelR = r;
      TPeakModel m;
      m.Kind = kind;
      m.BuildShape();
      for (int i = 1; i <= ModelPoints; ++i) ASSERT_TRUE(std::isfinite(m.Shape[i])) << r;
      EXPECT_NEAR(TableArea(m), 1.0, 0.01) << r << " " << kind;
    }
  }
  EXPECT_TRUE(recorder.texts.empty());
}

TEST_F(PeakModel, IllegalTableKeepsThePreviousShape) {
  MessageRecorder recorder;
  TPeakModel m;  // Gauss
  const auto before = m.Shape;
  const double fwhm = m.FWHM;
  for (int i = 1; i <= 50; ++i) WorkB[i] = 100 * std::sin(i * std::numbers::pi / 51);
  WorkB[20] = std::numeric_limits<double>::infinity();
  m.TabulateRealModel(50);
  ASSERT_EQ(recorder.texts.size(), 1u);
  EXPECT_EQ(recorder.texts[0].rfind("Illegal model ", 0), 0u);
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(m.Shape, before);
  EXPECT_EQ(m.FWHM, fwhm);
  EXPECT_EQ(m.Kind, pkGauss);
}

TEST_F(PeakModel, RealModelRegionLengthAndStatistics) {
  auto s = PeakSpectrum(1000, 500, 6);
  struct Case {
    int first, last;
    const char* message;
  };
  for (const Case& c : {Case{496, 503, "Error, lack of points (<9) for model"},
                        Case{100, 1124, "Model interval too long, use compression to make < 1024"},
                        Case{0, 0, "Error, lack of points (<9) for model"}}) {
    TPeakModel m;
    const auto before = m.Shape;
    DialogResult = 1;
    m.FromSpectrum(*s, c.first, c.last);
    EXPECT_EQ(DialogResult, 0) << c.first;
    EXPECT_EQ(ErrMsg, c.message);
    EXPECT_EQ(m.Shape, before);
  }
  // A maximum of 50 is not above 3 x SmallStatistics = 60.
  auto weak = PeakSpectrum(20, 500, 6, 30);
  TPeakModel m;
  m.FromSpectrum(*weak, 470, 530);
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(ErrMsg, " Too low statistics for model 50");
  EXPECT_NEAR(RealModelSource.MaxCount, 50, 1e-9);
  EXPECT_NEAR(RealModelSource.MinCount, 30, 0.01);
}

TEST_F(PeakModel, RealModelOversamplesShortRegions) {
  auto s = PeakSpectrum(5000, 500, 6);
  struct Case {
    int first, last, n;
  };
  // Round(180 / 60) = 3; Round(180 / 9) = 20; Round(180 / 400) = 0: no oversampling.
  for (const Case& c : {Case{470, 529, 180}, Case{496, 504, 180}, Case{300, 699, 400}}) {
    TPeakModel m;
    RealModelSource.FirstChannel = c.first;
    RealModelSource.LastChannel = c.last;
    int n = 0;
    DialogResult = 1;
    m.PrepareRealModel(*s, n);
    EXPECT_EQ(DialogResult, 1) << ErrMsg;
    EXPECT_EQ(n, c.n) << c.first;
  }
}

TEST_F(PeakModel, RealModelReproducesAGaussianPeak) {
  // A Gaussian of sigma 6 channels over 470..529 (edges one channel each, on a
  // background of 100). Unsmoothed (Smoothing 0 keeps the data), the model is
  // the Gauss peak with its width as the unit: at 1 FWHM from the centre the
  // value is exp(-4 ln 2) = 1/16 of the top.
  auto s = PeakSpectrum(5000, 500, 6);
  TPeakModel m;  // (Create puts RealModelSource to its start values)
  RealModelSource.Smoothing = 0.0;
  m.FromSpectrum(*s, 470, 529);
  ASSERT_EQ(DialogResult, 1) << ErrMsg;
  EXPECT_EQ(m.Kind, pkReal);
  EXPECT_EQ(RealModelSource.FirstChannel, 470);
  EXPECT_NEAR(TableArea(m), 1.0, 0.01);
  EXPECT_NEAR(HalfCrossing(m, 1) - HalfCrossing(m, -1), 1.0, 0.03);
  double v0, v1, d1, d2;
  m.TableValue(0, v0, d1, d2);
  m.TableValue(1.0, v1, d1, d2);
  EXPECT_NEAR(v1 / v0, 1.0 / 16, 0.005);
  m.TableValue(-0.5, v1, d1, d2);
  EXPECT_NEAR(v1 / v0, 0.5, 0.02);

  // Smoothed to the target of the real models the top is rounded off, but the
  // table keeps its unit width and area and stays non-negative.
  RealModelSource.Smoothing = 1.0;
  TPeakModel smooth;
  smooth.FromSpectrum(*s, 470, 529);
  ASSERT_EQ(DialogResult, 1) << ErrMsg;
  EXPECT_NEAR(TableArea(smooth), 1.0, 0.01);
  EXPECT_NEAR(HalfCrossing(smooth, 1) - HalfCrossing(smooth, -1), 1.0, 0.03);
  for (int i = 1; i <= ModelPoints; ++i) EXPECT_GE(smooth.Shape[i], 0.0);
}

TEST_F(PeakModel, DoubleSignedModelKeepsNegativeValues) {
  // A peak with a negative side lobe, on no background.
  auto s = std::make_unique<TSpectrum>("");
  for (int ch = 1; ch <= 1000; ++ch) {
    const double x = (ch - 500) / 5.0;
    s->Counts[ch] = 2000 * std::exp(-0.5 * x * x) - 600 * std::exp(-0.5 * (x - 2.5) * (x - 2.5));
    s->Errors[ch] = 1.0;
  }
  TPeakModel m;
  RealModelSource.EdgeChannels = 0;
  m.PositiveOnly = false;
  m.FromSpectrum(*s, 470, 535);
  ASSERT_EQ(DialogResult, 1) << ErrMsg;
  EXPECT_EQ(m.Kind, pkDoubleSigned);
  double least = 0;
  for (int i = 1; i <= ModelPoints; ++i) least = std::min(least, m.Shape[i]);
  EXPECT_LT(least, -0.05 * m.Shape[97]);
  // The one-signed model of the same region cuts the lobe off.
  TPeakModel p;
  p.FromSpectrum(*s, 470, 535);
  ASSERT_EQ(DialogResult, 1) << ErrMsg;
  EXPECT_EQ(p.Kind, pkReal);
  for (int i = 1; i <= ModelPoints; ++i) EXPECT_GE(p.Shape[i], 0.0);
}

TEST_F(PeakModel, ZeroValuedRealModelIsRefused) {
  TPeakModel m;
  const auto before = m.Shape;
  for (int i = 1; i <= 100; ++i) WorkB[i] = 0.005;
  m.TabulateRealModel(100);
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(ErrMsg, "Error, zero-valued peak model");
  EXPECT_EQ(m.Shape, before);
  m.TabulateRealModel(0);
  EXPECT_EQ(ErrMsg, "Error, zero-valued peak model");
}

TEST_F(PeakModel, EdgeChannelsCountTheQuietChannelsAtBothEnds) {
  auto s = std::make_unique<TSpectrum>("");
  for (int ch = 1; ch <= 100; ++ch) {
    s->Counts[ch] = 100;
    s->Errors[ch] = 10;
  }
  int k = 0;
  TPeakModel::CountPeakEdgeChannels(*s, 20, 60, k);
  EXPECT_EQ(k, 3);  // both neighbours on each side stay within two errors
  s->Counts[22] = 160;  // (60 / 21 = 2.9) the second channel on the left jumps
  TPeakModel::CountPeakEdgeChannels(*s, 20, 60, k);
  EXPECT_EQ(k, 2);
  s->Counts[59] = 150;  // (50 / 21 = 2.4) the first on the right
  TPeakModel::CountPeakEdgeChannels(*s, 20, 60, k);
  EXPECT_EQ(k, 1);
  for (auto [first, last] : {std::pair{0, 0}, std::pair{-5, 40}, std::pair{16380, 16390}}) {
    TPeakModel::CountPeakEdgeChannels(*s, first, last, k);
    EXPECT_EQ(k, 1) << first;
  }
}

TEST_F(PeakModel, SevenModelsFromStartUpToExit) {
  RealModelSource.FirstChannel = 77;
  CreatePeakModels();
  for (const auto& m : PeakModels) {
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Kind, pkGauss);
    EXPECT_NEAR(m->FWHM, 50.8, 0.1);
  }
  EXPECT_EQ(RealModelSource.FirstChannel, 0);  // Create gives the start values
  EXPECT_EQ(RealModelSource.EdgeChannels, 1);
  EXPECT_EQ(RealModelSource.Smoothing, 1.0);
  FreePeakModels();
  for (const auto& m : PeakModels) EXPECT_EQ(m, nullptr);
  EXPECT_EQ(PseudoVoigtEta, 0.5);
  EXPECT_TRUE(PseudoVoigtProduct);
}
