// Peak search on measured patterns and on simulated patterns with Poisson
// counts: every clear line marked at its maximum, nothing on its shoulders,
// nothing on pure noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/numerics.h"
#include "core/peak_model.h"
#include "core/peak_search.h"
#include "core/spectrum.h"

namespace {

struct Pattern {
  std::vector<double> Y, Sigma;  // channel 1 at index 0
};

// Two or three columns (x, y[, sigma]); "*" lines are comments.
bool ReadPattern(const std::string& name, Pattern& p) {
#ifdef RIVAR_DATA_DIR
  std::ifstream in(std::filesystem::path(RIVAR_DATA_DIR) / name);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '*') continue;
    std::istringstream s(line);
    double x, y, e = -1;
    if (!(s >> x >> y)) continue;
    if (!(s >> e)) e = std::sqrt(std::max(y, 1.0));
    p.Y.push_back(y);
    p.Sigma.push_back(e);
  }
  return !p.Y.empty();
#else
  (void)name;
  (void)p;
  return false;
#endif
}

// The lines a search must mark, worked out from the data alone: a channel that
// is the highest within two widths either side, standing 10 sigma above the
// lowest value within three widths; its position is the vertex of a parabola
// fitted by least squares to the top (a quarter width either side).
std::vector<double> ClearLines(const Pattern& p, int first, int last, const std::function<double(int)>& width) {
  std::vector<double> lines;
  const int n = static_cast<int>(p.Y.size());
  auto y = [&](int ch) { return p.Y[static_cast<size_t>(ch - 1)]; };
  for (int ch = first; ch <= last; ++ch) {
    const double w = width(ch);
    const int reach2 = static_cast<int>(std::ceil(2 * w)), reach3 = static_cast<int>(std::ceil(3 * w));
    if (ch - reach3 < std::max(1, first) || ch + reach3 > std::min(n, last)) continue;
    bool top = true;
    for (int j = ch - reach2; j <= ch + reach2 && top; ++j)
      if (y(j) > y(ch) || (y(j) == y(ch) && j < ch)) top = false;
    if (!top) continue;
    double low = y(ch);
    for (int j = ch - reach3; j <= ch + reach3; ++j) low = std::min(low, y(j));
    if (y(ch) - low < 10 * p.Sigma[static_cast<size_t>(ch - 1)]) continue;
    // One line, not a blend: a width away the data are below half height.
    const int r1 = static_cast<int>(std::lround(w));
    if (y(ch - r1) - low > 0.5 * (y(ch) - low) || y(ch + r1) - low > 0.5 * (y(ch) - low)) continue;
    const int h = std::max(1, static_cast<int>(std::lround(w / 4)));
    double s[5] = {0, 0, 0, 0, 0}, t[3] = {0, 0, 0};
    for (int j = -h; j <= h; ++j) {
      double xp = 1;
      for (int k = 0; k < 5; ++k, xp *= j) s[k] += xp;
      t[0] += y(ch + j);
      t[1] += j * y(ch + j);
      t[2] += j * j * y(ch + j);
    }
    // Symmetric points: s1 = s3 = 0, so b = t1 / s2 and c from the even pair.
    const double b = t[1] / s[2];
    const double c = (s[0] * t[2] - s[2] * t[0]) / (s[0] * s[4] - s[2] * s[2]);
    const double vertex = c < 0 ? std::clamp(-b / (2 * c), -1.0 * h, 1.0 * h) : 0.0;
    lines.push_back(ch + vertex);
  }
  return lines;
}

struct Outcome {
  int Lines = 0, Missed = 0, Shoulder = 0;
  std::string Detail;
};

// A mark within two channels of a local maximum of the data (smoothed over an
// eighth of a width either side) tops a line of its own.
bool AtLocalMaximum(const Pattern& p, double mark, double w) {
  const int h = std::max(1, static_cast<int>(std::lround(w / 8)));
  const int n = static_cast<int>(p.Y.size());
  auto smooth = [&](int ch) {
    double s = 0;
    for (int j = ch - h; j <= ch + h; ++j) s += p.Y[static_cast<size_t>(std::clamp(j, 1, n) - 1)];
    return s;
  };
  const int c = static_cast<int>(std::lround(mark));
  for (int ch = c - 2; ch <= c + 2; ++ch)
    if (ch - 1 >= 1 && ch + 1 <= n && smooth(ch) >= smooth(ch - 1) && smooth(ch) >= smooth(ch + 1)) return true;
  return false;
}

// Each clear line needs a mark within one channel; any other mark within two
// widths of a clear line, not on a maximum of its own, sits on its shoulder.
Outcome Judge(const Pattern& p, const std::vector<double>& lines, const std::function<double(int)>& width,
              int lead = 0) {
  Outcome o;
  o.Lines = static_cast<int>(lines.size());
  for (double line : lines) {
    bool hit = false;
    for (int k = 1; k <= MarkedCount; ++k) {
      const double d = std::fabs(MarkedPos[k] - line);
      if (d <= 1.0) {
        hit = true;
      } else if (d <= 2 * width(static_cast<int>(line)) &&
                 !AtLocalMaximum(p, MarkedPos[k] - lead, width(static_cast<int>(line)))) {
        ++o.Shoulder;
        o.Detail += " shoulder " + std::to_string(MarkedPos[k] - lead) + " of " + std::to_string(line - lead);
      }
    }
    if (!hit) {
      ++o.Missed;
      o.Detail += " missed " + std::to_string(line - lead);
    }
  }
  return o;
}

class MeasuredPeakSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPeakSearchState();
    ResetNumerics();
    CreatePeakModels();
    spectrum = std::make_unique<TSpectrum>();
  }
  void TearDown() override {
    FreePeakModels();
    ResetPeakSearchState();
    ResetNumerics();
  }
  // The counts alone (errors as nobody gave them), or with the pattern's errors
  // as a file's third column gives them.
  void Load(const Pattern& p, int lead = 0, bool withErrors = false) {
    for (int i = 0; i <= MaxChannels; ++i) spectrum->Counts[i] = 0;
    for (int i = 1; i <= lead; ++i) spectrum->Counts[i] = p.Y.front();
    for (size_t i = 0; i < p.Y.size() && lead + i + 1 <= MaxChannels; ++i) {
      spectrum->Counts[lead + i + 1] = p.Y[i];
      spectrum->Errors[lead + i + 1] = withErrors ? p.Sigma[i] : 1.0;
    }
  }
  std::unique_ptr<TSpectrum> spectrum;
  TPeakSearch searcher;
};

TEST_F(MeasuredPeakSearch, ClearLinesOfTheMeasuredPatternsAreMarkedAtTheirTops) {
  struct Case {
    const char* File;
    int First, Last;
    std::function<double(int)> Width;  // full width at half maximum, channels
    double Accuracy;
  };
  // PbSO4 from 60 to 110 degrees (widths 0.3 - 0.43 degrees, 6 - 9 channels),
  // with width guesses of 6, 8 and 10 channels; the 1G and 1A mixtures
  // over all its channels (FWHM 19.5 channels at channel 683, 32 at 6493),
  // whose lines carry exponential tails of 15 - 20 channels.
  const std::vector<Case> cases{
      {"pbso4-neutron.xye", 1000, 2000, [](int) { return 8.0; }, 1.0},
      {"pbso4-neutron.xye", 1000, 2000, [](int) { return 6.0; }, 1.0},
      {"pbso4-neutron.xye", 1000, 2000, [](int) { return 10.0; }, 1.0},
      {"mixture-1g-tof-counts.txt", 1, 8501, [](int ch) { return 19.5 + (ch - 683) * 12.5 / 5810; }, 2.0},
      {"mixture-tof-counts.txt", 1, 8501, [](int ch) { return 19.5 + (ch - 683) * 12.5 / 5810; }, 2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    Pattern p;
    if (!ReadPattern(c.File, p)) GTEST_SKIP() << "measured data not found";
    Load(p);
    searcher.Search(*spectrum, c.First, c.Last, c.Width(c.First), c.Width(c.Last), c.Accuracy);
    const std::vector<double> lines = ClearLines(p, c.First, c.Last, c.Width);
    const Outcome o = Judge(p, lines, c.Width);
    EXPECT_GE(o.Lines, 15);
    EXPECT_EQ(o.Missed, 0) << o.Detail;
    EXPECT_EQ(o.Shoulder, 0) << o.Detail;
  }
}

// Simulated patterns with Poisson counts: Gaussian lines of FWHM 5.6 channels
// over 840 channels, as an X-ray pattern with 0.28 degree lines.
struct Line {
  double Pos, Height;
};

Pattern Simulate(const std::vector<Line>& lines, double fwhm, double background, double slope, int n,
                 unsigned seed) {
  std::mt19937 random(seed);
  Pattern p;
  for (int ch = 1; ch <= n; ++ch) {
    double y = background + slope * ch;
    for (const Line& l : lines) {
      const double u = (ch - l.Pos) / fwhm;
      y += l.Height * std::exp(-4 * std::log(2.0) * u * u);
    }
    std::poisson_distribution<long> counts(y);
    p.Y.push_back(static_cast<double>(counts(random)));
    p.Sigma.push_back(std::sqrt(std::max(y, 1.0)));
  }
  return p;
}

TEST_F(MeasuredPeakSearch, SimulatedPatternsOverTheWidthGuesses) {
  const std::vector<Line> xray{{100, 66424}, {180, 12000}, {230, 3000}, {300, 800}, {380, 300}, {460, 30000},
                               {520, 150},   {600, 5000},  {700, 1500}, {760, 20000}};
  struct Case {
    const char* Name;
    std::vector<Line> Lines;
    double Background, Slope;
    int Lead;        // flat channels put in front
    int First, Last;  // the searched interval, in channels of the pattern
  };
  const std::vector<Case> cases{
      {"strong and weak lines", xray, 30, 0, 0, 1, 840},
      {"200 flat channels in front", xray, 30, 0, 200, 1, 840},
      {"78 channels round the strongest line", xray, 30, 0, 0, 61, 139},
      {"sloping background", xray, 30, 1.5, 0, 1, 840},
      {"overlapping pair and weak lines", {{200, 8000}, {213, 4000}, {400, 200}, {600, 120}}, 50, 0, 0, 1, 840},
  };
  for (const Case& c : cases)
    for (double guess : {3.0, 5.0, 7.0, 9.0}) {
      SCOPED_TRACE(std::string(c.Name) + ", width " + std::to_string(guess));
      const Pattern p = Simulate(c.Lines, 5.6, c.Background, c.Slope, 840, 1);
      Load(p, c.Lead);
      searcher.Search(*spectrum, c.First + c.Lead, c.Last + c.Lead, guess, guess, 1.0);
      // Every placed line 10 sigma above its background is marked within one
      // channel; every mark answers a placed line.
      for (const Line& l : c.Lines) {
        if (l.Pos < c.First || l.Pos > c.Last) continue;
        if (l.Height < 10 * std::sqrt(c.Background + c.Slope * l.Pos + l.Height)) continue;
        int hits = 0;
        for (int k = 1; k <= MarkedCount; ++k) hits += std::fabs(MarkedPos[k] - c.Lead - l.Pos) <= 1.0;
        EXPECT_EQ(hits, 1) << "line at " << l.Pos;
      }
      for (int k = 1; k <= MarkedCount; ++k) {
        bool placed = false;
        for (const Line& l : c.Lines) placed = placed || std::fabs(MarkedPos[k] - c.Lead - l.Pos) <= 1.5;
        EXPECT_TRUE(placed) << "mark at " << MarkedPos[k] - c.Lead;
      }
    }
}

// Lines 3 to 5 times wider than the width guess (the spectrum's widths of 5
// and 6 channels), with counting noise: the noise on a wide top bends it down
// at several points, each a curvature minimum of its own. Never two marks on
// one line, and lines of 1000 counts and more marked once each (weaker wide
// lines may fail the curvature test itself: their tops bend by 8 ln2 h / w^2
// only). A mark stands on the top, within half the line's width of its
// centre: on a wide line the curvature minimum the noise leaves need not be
// at the centre.
TEST_F(MeasuredPeakSearch, ALineWiderThanTheGuessGivesOneMark) {
  for (double guess : {5.0, 6.0})
    for (double factor : {3.0, 4.0, 5.0})
      for (double height : {150.0, 300.0, 1000.0})
        for (unsigned seed : {1u, 2u, 3u}) {
          SCOPED_TRACE("guess " + std::to_string(guess) + " x " + std::to_string(factor) + " height " +
                       std::to_string(height) + " seed " + std::to_string(seed));
          const double w = guess * factor;
          std::vector<Line> lines;
          for (int k = 0; k < 6; ++k) lines.push_back({200.3 + 10 * w * k + 0.37 * k, height * (1 + 0.2 * (k % 3))});
          const int n = static_cast<int>(lines.back().Pos + 8 * w);
          const Pattern p = Simulate(lines, w, 25, 0, n, seed);
          Load(p);
          searcher.Search(*spectrum, 1, n, guess, guess, 4.0);
          for (const Line& l : lines) {
            int hits = 0;
            for (int k = 1; k <= MarkedCount; ++k) hits += std::fabs(MarkedPos[k] - l.Pos) <= 2 * w;
            EXPECT_LE(hits, 1) << "line at " << l.Pos;
            if (height >= 1000) {
              EXPECT_EQ(hits, 1) << "line at " << l.Pos;
            }
          }
          for (int k = 1; k <= MarkedCount; ++k) {
            double off = 1e9;
            for (const Line& l : lines) off = std::min(off, std::fabs(MarkedPos[k] - l.Pos));
            EXPECT_LE(off, w / 2) << "mark at " << MarkedPos[k];
          }
        }
}

TEST_F(MeasuredPeakSearch, NothingIsMarkedOnPureNoise) {
  // Counts, and the same counts normalised by a monitor of 0.05: values 20
  // times the counts, with errors 20 times their square roots.
  for (double monitor : {1.0, 0.05})
    for (double mean : {20.0, 100.0, 1000.0})
      for (double width : {5.0, 16.0, 32.0})
        for (unsigned seed : {4u}) {
          SCOPED_TRACE("monitor " + std::to_string(monitor) + " mean " + std::to_string(mean) + " width " +
                       std::to_string(width) + " seed " + std::to_string(seed));
          Pattern p = Simulate({}, 1, mean, 0, 8000, seed);
          for (size_t i = 0; i < p.Y.size(); ++i) {
            p.Y[i] /= monitor;
            p.Sigma[i] = std::sqrt(std::max(p.Y[i] * monitor, 1.0)) / monitor;
          }
          Load(p, 0, monitor != 1.0);
          searcher.Search(*spectrum, 1, 8000, width, width, 1.0);
          EXPECT_EQ(MarkedCount, 0) << "first mark " << MarkedPos[1];
        }
}

// The 1A mixture (93 % fluorite), read with its errors and searched as the
// spectrum dialog proposes (widths 5 and 6 channels, accuracy 4, all its
// channels): its lines are 11 to 33 channels wide at half height. Each mark
// lies on a fluorite reflection, one mark to a reflection, and the strong
// lines (111) to (422) are each marked. The reflections: Fm-3m (h, k, l all
// odd or all even), a = 5.462294 A and 0.3 % more (sample position and the
// top of the asymmetric line, examples/data/README.md), t = DIFC d with
// DIFC = 505.556 L sin(theta) (L 10.366903 m, theta 75.5 deg), channel =
// t / 2 us - 1499.
TEST_F(MeasuredPeakSearch, OneMarkToAFluoriteLineWithTheSpectrumsWidths) {
  Pattern p;
  if (!ReadPattern("mixture-tof.txt", p)) GTEST_SKIP() << "measured data not found";
  Load(p, 0, true);
  searcher.Search(*spectrum, 1, 8501, 5, 6, 4);

  const double a = 5.462294 * 1.003, difc = 505.556 * 10.366903 * std::sin(75.5 * std::acos(-1.0) / 180);
  std::vector<std::pair<int, double>> reflections;  // h^2 + k^2 + l^2, channel
  for (int n = 1; n <= 100; ++n) {
    bool allowed = false;
    for (int h = 0; h * h <= n && !allowed; ++h)
      for (int k = 0; k <= h && !allowed; ++k)
        for (int l = 0; l <= k && !allowed; ++l)
          allowed = h * h + k * k + l * l == n && h % 2 == k % 2 && k % 2 == l % 2;
    const double channel = a / std::sqrt(n) * difc / 2 - 1499;
    if (allowed && channel >= 1 && channel <= 8501) reflections.push_back({n, channel});
  }
  std::vector<int> marksOf(101, 0);
  for (int k = 1; k <= MarkedCount; ++k) {
    const auto nearest = std::min_element(reflections.begin(), reflections.end(), [&](const auto& x, const auto& y) {
      return std::fabs(x.second - MarkedPos[k]) < std::fabs(y.second - MarkedPos[k]);
    });
    const double t = (MarkedPos[k] + 1499) * 2, tCell = (nearest->second + 1499) * 2;
    EXPECT_LT(std::fabs(t / tCell - 1), 0.0025) << "mark at " << MarkedPos[k] << ", nearest N " << nearest->first;
    ++marksOf[static_cast<size_t>(nearest->first)];
  }
  for (const auto& [n, channel] : reflections) {
    EXPECT_LE(marksOf[static_cast<size_t>(n)], 1) << "N " << n << " at " << channel;
    if (n <= 24) {
      EXPECT_EQ(marksOf[static_cast<size_t>(n)], 1) << "N " << n << " at " << channel;
    }
  }
}

// The PbSO4 pattern is a mean over the counters that cover each angle (3 to
// 10): its values are not counts, its errors say how many counts they stand
// for. Searched as the example offers it (widths 10 channels, accuracy 4, the
// interval 41 - 2900), the weak lines below 31 degrees that the cell gives,
// (101), (111) and (201), 12 to 17 sigma in area by the file's errors, are
// marked, their tops low by up to 0.25 degrees (asymmetric low-angle lines);
// and every mark lies on a reflection of the cell, none on the low-angle tail
// of a strong line or on the background.
TEST_F(MeasuredPeakSearch, WeakLinesOfAveragedCountsAreFoundByTheirErrors) {
  Pattern p;
  if (!ReadPattern("pbso4-neutron.xye", p)) GTEST_SKIP() << "measured data not found";
  Load(p, 0, true);
  searcher.Search(*spectrum, 41, 2900, 10, 10, 4);

  // 2theta of the file (channel 1 at 10 degrees, steps of 0.05, zero shift
  // 0.02) of the Pnma reflections (0kl: k + l even, hk0: h even, h00, 0k0, 00l
  // even) of the reference cell, lambda 1.909 A.
  constexpr double A = 8.472792, B = 5.393243, C = 6.953462, Lambda = 1.909, Deg = 57.29577951308232;
  auto twoTheta = [](int h, int k, int l) {
    const double d = 1 / std::sqrt(h * h / (A * A) + k * k / (B * B) + l * l / (C * C));
    return 2 * std::asin(Lambda / (2 * d)) * Deg - 0.02;
  };
  std::vector<double> reflections;
  for (int h = 0; h <= 12; ++h)
    for (int k = 0; k <= 8; ++k)
      for (int l = 0; l <= 10; ++l) {
        if (h + k + l == 0 || (h == 0 && (k + l) % 2 != 0) || (l == 0 && h % 2 != 0)) continue;
        if (h + l == 0 && k % 2 != 0) continue;
        const double s = Lambda / 2 * std::sqrt(h * h / (A * A) + k * k / (B * B) + l * l / (C * C));
        if (s < 1) reflections.push_back(twoTheta(h, k, l));
      }
  auto angle = [](double channel) { return 10 + (channel - 1) * 0.05; };

  for (const auto &hkl : {std::array<int, 3>{1, 0, 1}, {1, 1, 1}, {2, 0, 1}}) {
    const double t = twoTheta(hkl[0], hkl[1], hkl[2]);
    int hits = 0;
    for (int k = 1; k <= MarkedCount; ++k) hits += angle(MarkedPos[k]) > t - 0.3 && angle(MarkedPos[k]) < t + 0.05;
    EXPECT_EQ(hits, 1) << hkl[0] << hkl[1] << hkl[2] << " at " << t;
  }
  for (int k = 1; k <= MarkedCount; ++k) {
    double off = 1e9;
    for (double t : reflections) off = std::min(off, std::fabs(angle(MarkedPos[k]) - t));
    EXPECT_LT(off, 0.3) << "mark at " << angle(MarkedPos[k]);
  }
}

// One measurement, the 1G mixture, normalised (divided by the smoothed
// vanadium run, its errors with it) and as counts: searched over the example's
// interval with its widths (22 to 28 channels, accuracy 40), both give the
// same lines. The normalisation is carried by the errors; taken as counts,
// the normalised values would show their noise as lines where the vanadium is
// weak.
TEST_F(MeasuredPeakSearch, NormalisedDataGiveTheLinesOfTheirCounts) {
  Pattern normalised, counts;
  if (!ReadPattern("mixture-1g-tof.txt", normalised) || !ReadPattern("mixture-1g-tof-counts.txt", counts))
    GTEST_SKIP() << "measured data not found";
  std::vector<double> marks[2];
  for (int i = 0; i < 2; ++i) {
    Load(i == 0 ? counts : normalised, 0, true);
    searcher.Search(*spectrum, 1545, 5858, 22, 28, 40);
    marks[i].assign(MarkedPos.begin() + 1, MarkedPos.begin() + 1 + MarkedCount);
  }
  EXPECT_GE(marks[0].size(), 20u);
  for (int i = 0; i < 2; ++i)
    for (double m : marks[i]) {
      double off = 1e9;
      for (double o : marks[1 - i]) off = std::min(off, std::fabs(m - o));
      EXPECT_LE(off, 2.0) << (i == 0 ? "counts" : "normalised") << " mark at " << m;
    }
}

// A file of counts without errors gets the readers' own, sqrt(counts + 1):
// those say nothing of the counts. On low counts (backgrounds of 0.5 to 2,
// lines of 8 to 50) they give the lines found without errors; taken as a
// measure they made the counts look fewer and lost the lines of 20 and 30.
TEST_F(MeasuredPeakSearch, ErrorsTheReadersMadeLeaveTheCountsAsTheyAre) {
  for (const auto &[background, seed] : {std::pair{0.5, 5u}, {1.0, 3u}, {2.0, 1u}}) {
    SCOPED_TRACE("background " + std::to_string(background));
    const Pattern p = Simulate({{150, 8}, {300, 12}, {450, 20}, {600, 30}, {700, 50}}, 5.6, background, 0, 840, seed);
    std::vector<double> marks[2];
    for (int i = 0; i < 2; ++i) {
      Load(p);
      if (i == 1)
        for (size_t c = 0; c < p.Y.size(); ++c) spectrum->Errors[c + 1] = std::sqrt(std::fabs(p.Y[c]) + 1);
      searcher.Search(*spectrum, 1, 840, 5.6, 5.6, 1.0);
      marks[i].assign(MarkedPos.begin() + 1, MarkedPos.begin() + 1 + MarkedCount);
    }
    EXPECT_GE(marks[0].size(), 3u);
    EXPECT_EQ(marks[1], marks[0]);
  }
}

}  // namespace
