/*
 * Reads and writes spectrum files in four formats and checks a spectrum's calibration parameters.
 * It can make Poisson errors, reports isolated zero channels, builds a flux curve into spectrum 0
 * from a table and formulas, reads a d-spacing list, and keeps one fit-curve function per main
 * mode. Spectra are reached through SpectrumAt, and every caller tests the result for null.
 * ReadSpectrumData and WriteSpectrumFile report their outcome in IoOK, which is set false first so
 * that any early exit leaves it false.
 */
#include "spectra/spectrum_io.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>

#include "core/file_names.h"
#include "core/analysis_state.h"
#include "core/common.h"
#include "core/crystal_records.h"
#include "core/spectrum.h"

// Items[k-1] names file format k: the 16-bit reader is format 1, matching case 1 in
// ReadSpectrumData and WriteSpectrumFile.
const LREC FileTypeNames = [] {
  LREC l;
  l.Items[0] = " 2 bytes per word binary";
  l.Items[1] = " 4 bytes per word binary";
  l.Items[2] = " ASCII free field format";
  l.Items[3] = " ASCII  threes:  X,  Y,  [ error ]";
  l.Count = 4;
  l.Default = 1;
  return l;
}();

// Indexed by a spectrum's Kind; CheckSpectrumInfo tests flight path, channel width and Bragg angle
// for Kind 0 and the wavelength for Kind 1, so Kind 2 skips those tests.
const std::array<std::string, 3> KindNames = {"ToF", "Angular", "Any"};

const std::array<double, VanadiumTableLast + 1> VanadiumTable = [] {
  // Measured flux at table times 44..254; [43] is the time offset itself.
  constexpr double measured[] = {
      143, 163, 176, 194, 210, 222, 259, 290, 335, 395, 465, 527, 634, 770, 873,
      1020, 1217, 1403, 1621, 1839, 2120, 2391, 2697, 2921, 3239, 3728, 4151, 4526, 5102, 5689,
      6340, 7078, 8015, 8767, 9933, 10960, 12146, 13427, 14793, 15993, 17115, 18402, 19586, 20839, 21971,
      22915, 23947, 24928, 25690, 26291, 26829, 27423, 27985, 27822, 28276, 28439, 28604, 28473, 28671, 28965,
      28786, 28747, 28320, 27874, 27493, 27231, 26736, 26296, 25983, 25669, 25084, 24792, 24473, 23838, 23616,
      23178, 22909, 22396, 22028, 21597, 21508, 21067, 21087, 20477, 20352, 20145, 19922, 19660, 19801, 19588,
      19575, 19278, 19119, 19059, 19090, 18587, 18384, 17947, 17841, 17766, 17416, 17121, 17036, 16760, 16525,
      16334, 16027, 15894, 15944, 15808, 15641, 15479, 15338, 15079, 15069, 14619, 14449, 14329, 14035, 13647,
      13631, 13203, 13171, 12913, 12743, 12475, 12335, 12091, 11813, 11544, 11440, 11127, 10895, 10742, 10521,
      10374, 10106, 9850, 9726, 9523, 9302, 9160, 9018, 8795, 8746, 8611, 8527, 8298, 8158, 8020,
      7904, 7711, 7631, 7433, 7415, 7271, 7181, 6999, 6793, 6628, 6485, 6397, 6153, 6074, 5922,
      5823, 5710, 5672, 5700, 5708, 5677, 5552, 5468, 5360, 5355, 5350, 5143, 5017, 4957, 4901,
      4835, 4732, 4711, 4604, 4505, 4436, 4311, 4263, 4183, 4147, 4056, 3937, 3873, 3813, 3722,
      3638, 3612, 3502, 3473, 3530, 3557, 3533, 3435, 3490, 3424, 3373, 3352, 3266, 3226, 3186,
      3146};
  // Slot VanadiumTableFirst holds the negated offset, so the measured values must number exactly
  // Last - First for the final one to land on VanadiumTableLast; slots below First stay 0 and
  // TableValue's clamp keeps them unread.
  static_assert(std::size(measured) == VanadiumTableLast - VanadiumTableFirst);
  std::array<double, VanadiumTableLast + 1> t{};
  t[VanadiumTableFirst] = -VanadiumTimeOffset;
  for (size_t i = 0; i < std::size(measured); ++i) t[VanadiumTableFirst + 1 + i] = measured[i];
  return t;
}();

// The two flags are passed to the text writers in WriteSpectrumFile; OutputChannelsAsX reaches
// only the x-y writer of type 4.
std::string OutputFileName;
bool OutputChannelsAsX = false;
bool UseExponentFormat = false;

void ResetSpectrumIO() {
  OutputFileName.clear();
  OutputChannelsAsX = false;
  UseExponentFormat = false;
}

namespace {

// One entry per main mode, default-constructed until SetFitCurveFunction fills it.
std::array<TFitCurveFunction, MainModeCount> fitCurveFunctions;

TSpectrum* SpectrumAt(int k) {
  // Valid indices are 0..MaxSpectra; an index in range may still give null when that slot holds no
  // spectrum.
  if (k < 0 || k > MaxSpectra) return nullptr;
  return Spectra[static_cast<size_t>(k)].get();
}

// The channel range First..Last cut to the arrays.
void DataRange(const TSpectrum& s, int& first, int& last) {
  first = std::clamp(s.First, 1, MaxChannels);
  last = std::clamp(s.Last, 1, MaxChannels);
}

// Near the first channels of a wide channel the table time can fall just below
// the table: the neighbours are then taken from its ends.
double TableValue(int k) { return VanadiumTable[static_cast<size_t>(std::clamp(k, VanadiumTableFirst, VanadiumTableLast))]; }

// Computes |x|^y as exp(y ln|x|), so the sign of x is dropped.
double PowerOf(double x, double y) { return std::exp(y * std::log(std::fabs(x))); }

// Converts channel c to table time t = (c + delay) / r + offset. From t = 250 on, it uses a closed
// formula in the value named lambda, with a damping factor between 10 and 12. Below 250 it
// interpolates with a cubic through table points k-1..k+2, written around the midpoint x = f -
// 0.5. Example: if points k-1..k+2 are 0, 1, 2, 3, then a = 3 and b = 3, so c0 = 1.5, c1 = 1 and
// c2 = c3 = 0; f = 0.75 gives 1.5 + 0.25 = 1.75.
double VanadiumValue(int c, double delay, double flightPath, double channelWidth, double r) {
  const double t = (c + delay) / r + VanadiumTimeOffset;
  if (t >= 250) {
    const double lambda = (c + delay) * channelWidth / (252.7578 * flightPath);
    if (lambda >= 12) return 275564200.0 / PowerOf(lambda, 5.85);
    double v = 541240.0 / PowerOf(lambda, 3.253446);
    if (lambda > 10) {
      const double l = std::log(0.1 * lambda);
      v *= std::exp(-6.602738 * l * l);
    }
    return v;
  }
  const int k = static_cast<int>(std::trunc(t));
  const double f = t - k;
  // Exact hits and exact midpoints return early without building the full cubic.
  if (f == 0) return TableValue(k);
  const double a = TableValue(k) + TableValue(k + 1);
  const double b = TableValue(k - 1) + TableValue(k + 2);
  const double c0 = (9 * a - b) / 16;
  if (f == 0.5) return c0;
  const double d1 = TableValue(k + 1) - TableValue(k);
  const double d3 = TableValue(k + 2) - TableValue(k - 1);
  const double c1 = (27 * d1 - d3) / 24;
  const double c2 = (b - a) / 4;
  const double c3 = (d3 - 3 * d1) / 6;
  const double x = f - 0.5;
  return ((c3 * x + c2) * x + c1) * x + c0;
}

// The values of one data line; a word that is no number is passed over.
int ParseLineNumbers(const std::string& line, std::array<double, 7>& q) {
  // Missing columns read as 0. q[0] stays unused, numbers fill q[1]..q[6], and words after the
  // sixth number are not examined.
  q.fill(0.0);
  int n = 0;
  bool bad = false;
  size_t i = 0;
  while (i < line.size() && n < 6) {
    while (i < line.size() && (line[i] == ' ' || line[i] == ',' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != ',' && line[j] != '\t' && line[j] != '\r') ++j;
    if (j > i) {
      std::string word = line.substr(i, j - i);
      // A word like .5 reaches the converter as 0.5.
      if (word[0] == '.') word.insert(0, "0");
      double v = 0;
      int ok = 0;
      StrToRealCode(word, v, ok);
      if (ok == 0) bad = true;
      else q[static_cast<size_t>(++n)] = v;
    }
    i = j;
  }
  // A line of words only is text and is passed over; a word that is no number
  // among numbers would shift every later number into the wrong column.
  return bad && n > 0 ? -1 : n;
}

}  // namespace

void ReadSpectrumData(int Mode) {
  IoOK = false;
  TSpectrum* s = SpectrumAt(CurSpectrum);
  if (!s) return;
  bool ok = false;
  // Mode 2 uses VarFileFormat and every other mode uses FileFormat. Format 4 under Mode 2, or an
  // unknown format, leaves ok false.
  const int format = Mode == 2 ? s->VarFileFormat : s->FileFormat;
  const int start = std::clamp(s->First, 1, MaxChannels);
  switch (format) {
    case 1: s->ReadBinary16(ok); break;
    case 2: s->ReadBinary32(ok); break;
    case 3: s->ReadCountsText(start, ok); break;
    case 4:
      // The x-y reader always reads the spectrum's own file into the counts.
      if (Mode != 2) s->ReadXYText(start, ok);
      break;
    default: break;
  }
  IoOK = ok;
  // Runs on failure too, so the min and max are recomputed from whatever the counts now hold.
  s->FindMinMax();
}

void CheckSpectrumInfo(int s, bool& ok) {
  ok = true;
  const TSpectrum* sp = SpectrumAt(s);
  if (!sp) {
    ok = false;
    return;
  }
  const std::string tail = " for spectrum " + std::to_string(s);
  // Each failed test shows its own message, so one call can show several; ok only ever turns
  // false.
  auto fail = [&](const char* text) {
    ShowMsg(text + tail);
    ok = false;
  };
  // The tests are written as !(x > 0) so that NaN fails as well as zero and negatives; width0 is
  // not required for spectrum 0.
  if (sp->Kind == 0 && !(sp->FlightPath > 0)) fail("Wrong Flight path");
  if (sp->Kind == 1 && !(sp->Wavelength > 0)) fail("Wrong Lambda");
  if (sp->Kind == 0 && !(sp->ChannelWidth > 0)) fail("Wrong channel width");
  if (sp->Kind == 0 && !(sp->BraggAngle > 0)) fail("Wrong Bragg angle");
  if (s >= 1 && !(sp->Width0 > 0)) fail("Wrong width0");
}

void AskPoissonVariance(int I) {
  TSpectrum* s = SpectrumAt(I);
  if (!s) return;
  int first = 0, last = 0;
  DataRange(*s, first, last);
  double sum = 0;
  for (int c = first; c <= last; ++c) sum += s->Errors[static_cast<size_t>(c)];
  // A zero error sum clears HaveErrorColumn for the whole program. The question is then asked
  // whenever the flag is false, even if the errors sum to something nonzero.
  if (sum == 0) HaveErrorColumn = false;
  if (HaveErrorColumn) return;
  if (MessageDlg("Errors=0. Make Poisson variance?", mtConfirmation, mbYes | mbNo) != mrYes) return;
  // Example: a count of 99 gets error 10; a count of -5 gets sqrt(4) = 2.
  for (int c = first; c <= last; ++c)
    s->Errors[static_cast<size_t>(c)] = std::sqrt(std::fabs(s->Counts[static_cast<size_t>(c)] + 1));
}

void ReportSingleZeroes(int I) {
  const TSpectrum* s = SpectrumAt(I);
  if (!s) return;
  // The scan stays one channel inside the interval and the arrays, so c - 1 and c + 1 are always
  // valid indices.
  const int from = std::max(IntervalFirst + 1, 1);
  const int to = std::min(IntervalLast - 1, MaxChannels - 1);
  int total = 0, single = 0;
  for (int c = from; c <= to; ++c) {
    if (s->Counts[static_cast<size_t>(c)] != 0) continue;
    ++total;
    // Example: counts 5, 0, 7, 0, 0, 3 give total 3 and single 1.
    if (s->Counts[static_cast<size_t>(c - 1)] != 0 && s->Counts[static_cast<size_t>(c + 1)] != 0) ++single;
  }
  if (single == 0) return;
  std::string line = "Total number of zeroes= " + FormatInt(total, 4);
  line += ", single zeroes= " + FormatInt(single, 4);
  OutputLine(line, 1);
  ShowMsg("There are single zeroes in spectrum= " + std::to_string(single));
}

// Writes the curve into spectrum 0. A non-positive width or path, or a non-finite delay, returns
// with nothing changed. r = 128 / ChannelWidth, so width 64 gives r = 2.
void BuildVanadiumCurve(int N, double Delay, double FlightPath, double ChannelWidth) {
  TSpectrum* s = SpectrumAt(0);
  if (!s || !(ChannelWidth > 0) || !(FlightPath > 0) || !std::isfinite(Delay)) return;
  N = std::clamp(N, 0, MaxChannels);
  const double r = 128.0 / ChannelWidth;
  // cf is the channel whose table time is 45, and cl the one at 1094 capped by N; channels below
  // cf get 1.
  double x1 = (45 - VanadiumTimeOffset) * r - Delay;
  if (x1 <= 0) x1 = 1;
  const double cf = std::trunc(x1 + 0.5);
  double x2 = (1094 - VanadiumTimeOffset) * r - Delay;
  if (x2 < 0) x2 = 0;
  const int cl = static_cast<int>(std::min(std::trunc(x2), static_cast<double>(N)));
  double maxCount = 0, minCount = 1e10;
  for (int c = 1; c <= cl; ++c) {
    const double v = c < cf ? 1.0 : VanadiumValue(c, Delay, FlightPath, ChannelWidth, r);
    const int m = Round(c / r - Delay);
    // Skipped channels keep their old counts and do not enter the min or max. If none is written,
    // MinCount is left at 1e10 and MaxCount at 0.
    if (m < 1 || m > cl) continue;
    s->Counts[static_cast<size_t>(c)] = v;
    maxCount = std::max(maxCount, v);
    minCount = std::min(minCount, v);
  }
  s->MaxCount = maxCount;
  s->MinCount = minCount;
  s->First = 1;
  s->Last = std::max(cl, 1);
  s->Delay = Delay;
  s->FlightPath = FlightPath;
  s->ChannelWidth = ChannelWidth;
}

// Loaded is set before the build. Last is then forced to 1024 even when the build stopped earlier,
// so channels past cl keep whatever they held.
void SetDefaultTK4() {
  TSpectrum* s = SpectrumAt(0);
  if (!s) return;
  s->ChannelWidth = 64.0;
  s->FlightPath = 25.0;
  s->Delay = 0;
  s->Loaded = true;
  BuildVanadiumCurve(1024, 0, 25.0, 64.0);
  s->Last = 1024;
  s->AnalysisFirst = 1;
  s->AnalysisLast = 1024;
  s->FileName = "TK4-vanadium";
}

// A bad type or range returns false with IoOK false. The values checked are the squared errors
// when VarianceMode is 1 and the counts otherwise. Example: a peak of 40000 refuses type 1 but
// passes type 2.
bool WriteSpectrumFile(TSpectrum& s, int type, int first, int last, const std::string& name, int digits) {
  IoOK = false;
  if (type < 1 || type > 4 || first < 1 || last > MaxChannels || first > last) return false;
  double largest = -1e300, smallest = 1e300;
  for (int c = first; c <= last; ++c) {
    const double e = s.Errors[static_cast<size_t>(c)];
    const double v = VarianceMode == 1 ? e * e : s.Counts[static_cast<size_t>(c)];
    largest = std::max(largest, v);
    smallest = std::min(smallest, v);
  }
  const double m = std::max(std::fabs(largest), std::fabs(smallest));
  IoOK = true;
  switch (type) {
    case 1:
      if (m > 32767) {
        FormatReal(25, 0, m);
        ShowMsg("Can not save spectrum as 2 byte data, max= " + FmtStr);
        IoOK = false;
        return false;
      }
      s.WriteBinary16(first, last, name);
      break;
    case 2:
      if (m > 2147483647.0) {
        FormatReal(25, 0, m);
        ShowMsg("Can not save spectrum as 4 byte data, max= " + FmtStr);
        IoOK = false;
        return false;
      }
      s.WriteBinary32(first, last, name);
      break;
    case 3: s.WriteCountsText(first, last, name, digits, UseExponentFormat); break;
    default: s.WriteXYText(first, last, name, digits, UseExponentFormat, OutputChannelsAsX); break;
  }
  return true;
}

// Example: a range of 50 gives 1 decimal; 5 gives 2; 500 gives 0.
int ListingDecimals(const TSpectrum& s) {
  const double range = s.MaxCount - s.MinCount;
  if (range < 10) return 2;
  if (range < 100) return 1;
  return 0;
}

std::string SpectrumListingLine(const TSpectrum& s, int c, int decimals) {
  // The index is clamped, while the printed channel number stays c.
  const size_t i = static_cast<size_t>(std::clamp(c, 0, MaxChannels));
  std::string line = FormatReal(5, 0, c);
  line += FormatReal(12, 4, s.X[i]);
  line += FormatReal(11, decimals, s.Counts[i]);
  line += FormatReal(9, decimals, s.Errors[i]);
  return line;
}

// Columns are d, error, position, h, k, l. Any refused line returns with DialogResult 0 and leaves
// the old list untouched.
void ReadDSpacingFile(const std::string& FileName) {
  std::ifstream in;
  std::string refusal;
  if (!OpenInputFile(FileName, in, MaxInputFileBytes, refusal)) {
    ShowMsg(refusal.empty() ? "No file " + FileName : refusal);
    DialogResult = 0;
    return;
  }
  const TSpectrum* s = SpectrumAt(CurSpectrum);
  // Falls back to spectrum 1 when the current one is missing; with neither, every d is taken from
  // the file.
  if (!s) s = SpectrumAt(1);
  std::string line;
  std::array<double, 7> q{};
  // The list is collected apart and taken only when the whole file reads: a bad
  // line leaves the list as it was.
  std::vector<DSPREC> read;
  int lineNumber = 0;
  while (ReadTextLine(in, line)) {
    ++lineNumber;
    if (!line.empty() && line[0] == '*') continue;
    if (!line.empty() && line[0] == '/') break;
    if (const size_t star = line.find('*'); star != std::string::npos) line.resize(star);
    const int numbers = ParseLineNumbers(line, q);
    if (numbers < 0) {
      ShowMsg("Wrong data in line " + std::to_string(lineNumber) + " of " + FileName + ": " + line);
      DialogResult = 0;
      return;
    }
    if (numbers == 0) continue;
    if (std::fabs(q[1]) + std::fabs(q[3]) == 0) {
      ShowMsg("Wrong data (ds,chans or angles");
      DialogResult = 0;
      return;
    }
    if (static_cast<int>(read.size()) == MaxDSpacings) {
      ShowMsg("Too many d-spacings: the first " + std::to_string(MaxDSpacings) + " are kept");
      break;
    }
    DSPREC& e = read.emplace_back();
    e.D = q[1];
    e.Error = q[2];
    e.X = q[3];
    e.H = Round(q[4]);
    e.K = Round(q[5]);
    e.L = Round(q[6]);
    // A line without a position keeps its own d.
    if (q[3] == 0 || !s) continue;
    // The spectrum's calibration the way ChannelToD applies it: the delay is
    // added to the position (a 2theta zero shift for angles, half of it in
    // theta), so that a file written from d values reads them back.
    if (PosUnits == 1 || PosUnits == 2) {
      // Bragg's law on the theta value. Example: PosUnits 2, position 60, delay 0 and wavelength
      // 1.5 give theta 30 degrees and d = 0.5 * 1.5 / 0.5 = 1.5.
      const double a = (PosUnits == 2 ? (q[3] + s->Delay) / 2 : q[3] + s->Delay / 2) / DegPerRad;
      if (a != 0) e.D = 0.5 * s->Wavelength / std::sin(a);
    } else if (PosUnits == 3) {
      const double k = std::sin(s->BraggAngle / DegPerRad) * 505.556 * s->FlightPath;
      // Time positions use a d proportional to the shifted channel times ChannelWidth; any other
      // PosUnits keeps the file's d.
      if (k != 0) e.D = (q[3] + s->Delay) * s->ChannelWidth / k;
    }
  }
  if (read.empty()) {
    ShowMsg("No d-spacings in " + FileName);
    DialogResult = 0;
    return;
  }
  // Entry 0 of DSpacings is not written: the list starts at index 1 and DSpacingCount gives its
  // length.
  std::copy(read.begin(), read.end(), DSpacings.begin() + 1);
  DSpacingCount = static_cast<int>(read.size());
}

void SetFitCurveFunction(int mainMode, TFitCurveFunction function) {
  // Out-of-range modes are ignored without any message.
  if (mainMode < 0 || mainMode >= MainModeCount) return;
  fitCurveFunctions[static_cast<size_t>(mainMode)] = std::move(function);
}

const TFitCurveFunction& FitCurveFunction(int mainMode) {
  static const TFitCurveFunction none;
  // Returns a default-constructed function for an out-of-range mode, so callers always receive a
  // reference.
  if (mainMode < 0 || mainMode >= MainModeCount) return none;
  return fitCurveFunctions[static_cast<size_t>(mainMode)];
}
