// The two-stage Fourier transform against a direct transform, and the random generator.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/fourier.h"
#include "core/numerics.h"
#include "core/random.h"
#include "support/message_recorder.h"

namespace {

// Direct DFT of (WorkG, WorkH)[1..n] with the transform's sign and scale.
void DirectDft(int n, int sign, std::vector<double>& re, std::vector<double>& im) {
  // Sized n + 1 so that results sit at 1..n like the work arrays; slot 0 stays unused.
  re.assign(n + 1, 0.0);
  im.assign(n + 1, 0.0);
  // The forward transform (sign >= 0) divides by n and the inverse does not, so forward then
  // inverse gives back the input, as the inverse test checks.
  const double scale = sign >= 0 ? 1.0 / n : 1.0;
  for (int k = 0; k < n; ++k) {
    long double sr = 0, si = 0;
    for (int j = 0; j < n; ++j) {
      // The product j * k is reduced modulo n, in long long, before it is scaled by 2 pi, which
      // keeps the angle small; for n = 100, j = k = 99 gives 9801 % 100 = 1.
      const double angle = -sign * 2 * std::numbers::pi * ((static_cast<long long>(j) * k) % n) / n;
      sr += WorkG[j + 1] * std::cos(angle) - WorkH[j + 1] * std::sin(angle);
      si += WorkG[j + 1] * std::sin(angle) + WorkH[j + 1] * std::cos(angle);
    }
    re[k + 1] = static_cast<double>(sr) * scale;
    im[k + 1] = static_cast<double>(si) * scale;
  }
}

void FillSignal(int n) {
  // Reseeding makes every call produce the same signal for a given n.
  ResetRandom();
  for (int j = 1; j <= n; ++j) {
    WorkG[j] = std::sin(0.3 * j) + RandomUniform() - 0.5;
    WorkH[j] = 0.25 * std::cos(0.07 * j * j);
  }
}

}  // namespace

TEST(Fourier, EqualsTheDirectTransformForBothSigns) {
  for (int n : {100, 12, 7}) {
    for (int sign : {1, -1}) {
      ResetNumerics();
      FillSignal(n);
      int p = 0, q = 0;
      CalcFourierTransform(n, p, q, sign);
      // Only p * q points are transformed, so the reference runs over p * q rather than n.
      ASSERT_LE(p * q, n);
      std::vector<double> re, im;
      DirectDft(p * q, sign, re, im);
      for (int k = 1; k <= p * q; ++k) {
        EXPECT_NEAR(WorkI[k], re[k], 1e-10) << n << " " << sign << " " << k;
        EXPECT_NEAR(WorkJ[k], im[k], 1e-10) << n << " " << sign << " " << k;
      }
    }
  }
}

TEST(Fourier, InverseUndoesTheForwardTransform) {
  ResetNumerics();
  FillSignal(360);
  // Copies of the input, taken before the spectrum is written back into WorkG and WorkH for the
  // inverse call.
  std::vector<double> g(WorkG.begin(), WorkG.begin() + 361), h(WorkH.begin(), WorkH.begin() + 361);
  int p = 0, q = 0;
  CalcFourierTransform(360, p, q, 1);
  for (int k = 1; k <= 360; ++k) {
    WorkG[k] = WorkI[k];
    WorkH[k] = WorkJ[k];
  }
  CalcFourierTransform(360, p, q, -1);
  for (int k = 1; k <= 360; ++k) {
    EXPECT_NEAR(WorkI[k], g[k], 1e-12);
    EXPECT_NEAR(WorkJ[k], h[k], 1e-12);
  }
}

TEST(Fourier, FactorPairFitsInsideTheGivenPoints) {
  struct Case {
    int n, p, q;
  };
  // 111: Round(sqrt) = 11 and 11 x 11 = 121 would read past the data.
  for (const Case& c : {Case{100, 10, 10}, Case{101, 10, 10}, Case{16384, 128, 128},
                        Case{16383, 127, 129}, Case{111, 10, 11}, Case{2, 1, 2}, Case{1, 1, 1}}) {
    int p = 0, q = 0;
    // 16383 = 127 x 129 uses every point, while 101 falls back to 10 x 10 = 100 and drops one.
    ChooseFourierFactors(c.n, p, q);
    EXPECT_EQ(p, c.p) << c.n;
    EXPECT_EQ(q, c.q) << c.n;
  }
  for (int n = 1; n <= 3000; ++n) {
    int p = 0, q = 0;
    ChooseFourierFactors(n, p, q);
    ASSERT_GE(p, 1);
    ASSERT_GE(q, 1);
    ASSERT_LE(p * q, n) << n;
  }
}

TEST(Fourier, NeverWritesPastTheTransformedPoints) {
  ResetNumerics();
  FillSignal(111);
  // Sentinels just past the 110 points that 10 x 11 covers: any write beyond the transformed range
  // would overwrite them.
  WorkI[111] = 7.0;
  WorkI[112] = 7.0;
  int p = 11, q = 11;  // a caller's pair that does not fit is chosen again
  CalcFourierTransform(111, p, q, 1);
  EXPECT_EQ(p * q, 110);
  EXPECT_EQ(WorkI[111], 7.0);
  EXPECT_EQ(WorkI[112], 7.0);

  MessageRecorder recorder;
  p = q = 0;
  // 16385 is one past 128 x 128 = 16384 and draws the length message; the later call with 0 points
  // must add no second message.
  CalcFourierTransform(16385, p, q, 1);
  EXPECT_TRUE(recorder.Saw("Too long array"));
  CalcFourierTransform(0, p, q, 1);
  EXPECT_EQ(recorder.texts.size(), 1u);
}

TEST(Random, SeedsStartTheSameSequence) {
  // From the generator's constants by hand: s1 = 40014 * 12345 = 493972830,
  // s2 = 40692 * 15116 - 3791 = 615096481, z = s1 - s2 + 2147483562 = 2026359911,
  // and 2026359911 / 2147483563 = 0.943597402.
  ResetRandom();
  EXPECT_NEAR(RandomUniform(), 0.943597402, 1e-9);
  EXPECT_NEAR(RandomUniform(), 0.908318861, 1e-9);
  EXPECT_NEAR(RandomUniform(), 0.146687829, 1e-9);
  ResetRandom();
  EXPECT_NEAR(RandomUniform(), 0.943597402, 1e-9);
}

TEST(Random, UniformGaussianAndIndexStatistics) {
  ResetRandom();
  const int n = 200000;
  double sum = 0, sum2 = 0, lo = 1, hi = 0;
  for (int i = 0; i < n; ++i) {
    const double u = RandomUniform();
    sum += u;
    sum2 += u * u;
    lo = std::min(lo, u);
    hi = std::max(hi, u);
  }
  EXPECT_GT(lo, 0.0);
  EXPECT_LT(hi, 1.0);
  EXPECT_NEAR(sum / n, 0.5, 0.005);
  // The mean of u^2 minus 0.5^2 is the variance, 1/12 for a uniform value.
  EXPECT_NEAR(sum2 / n - 0.25, 1.0 / 12, 0.002);

  double g1, g2, gs = 0, gs2 = 0, cross = 0;
  for (int i = 0; i < n / 2; ++i) {
    GenerateGaussPair(g1, g2);
    gs += g1 + g2;
    gs2 += g1 * g1 + g2 * g2;
    cross += g1 * g2;
  }
  EXPECT_NEAR(gs / n, 0.0, 0.01);
  // n / 2 pairs give n values, so gs2 / n estimates a variance of 1 and the cross term below a
  // correlation of 0.
  EXPECT_NEAR(gs2 / n, 1.0, 0.02);
  EXPECT_NEAR(cross / (n / 2), 0.0, 0.02);

  std::vector<int> hits(10, 0);
  for (int i = 0; i < 10000; ++i) {
    const int k = RandomIndex(10);
    ASSERT_GE(k, 0);
    ASSERT_LE(k, 9);
    ++hits[k];
  }
  for (int h : hits) EXPECT_GT(h, 0);
  // Empty and one-element ranges both yield index 0.
  EXPECT_EQ(RandomIndex(0), 0);
  EXPECT_EQ(RandomIndex(1), 0);
}
