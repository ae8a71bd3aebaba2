#pragma once
// One measured spectrum: its header (file names, channel range, calibration) and
// the channel arrays, with the readers and writers of the four spectrum file types.
//
// File types: 1 unsigned 16-bit words, 2 signed 32-bit integers (both little-endian,
// one value per channel from channel 1, in blocks of 512 bytes, an optional header of
// 1024 bytes), 3 free-field counts text, 4 x-y text with an optional error column.
#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/capacities.h"
#include "core/exchange.h"

// Arrays indexed by channel 0..MaxChannels; channel 0 is never data.
using TChannelArray = std::array<double, MaxChannels + 1>;

class TSpectrum {
 public:
  // Create(AFileName): every field at its start value, both file names AFileName.
  // Also clears WeightMode and HaveErrorColumn.
  explicit TSpectrum(const std::string& AFileName = std::string());

  std::string FileName;
  std::string VarFileName;
  int FileFormat = 2;     // file type of the spectrum, 1..4
  int VarFileFormat = 2;  // file type of the variance
  int First = 1;          // channels holding data
  int Last = MaxChannels;
  int AnalysisFirst = 1;  // the spectrum's own analysis interval
  int AnalysisLast = MaxChannels;
  double MaxCount = 1.0;  // set by FindMinMax
  double MinCount = 0.0;  // never above 0
  int Kind = 0;           // 0 time-of-flight, 1 angular (X holds 2theta), 2 any
  double NormConst = 1.0;
  double Abs1 = 0.00147;  // absorption coefficients
  double Abs2 = 0.00893;
  int SampleShape = 0;
  bool Loaded = true;
  bool Normalized = false;
  bool AbsCorrected = false;
  // Normalized (and AbsCorrected) because the data were read so, as the person or the
  // command file said: nothing here divided them. A saved set-up says so again.
  bool NormalizedInFile = false;
  int BackgroundMode = 3;  // background degree: item of BackgroundKinds less 2
  std::array<double, 7> BackgroundCoeffs{};  // [1..6]
  double CorrectionFactor = 0.0;
  double ChannelWidth = 64.0;  // microseconds; angular: angle step in degrees
  double Delay = 0.0;          // channels; angular: zero shift in degrees
  double BraggAngle = 75.0;    // degrees
  double FlightPath = 25.0;    // metres
  double Width0 = 5.0;
  double DeltaWidth0 = 4.0;
  double Width1 = 6.0;
  double Width2 = 6.0;
  double Wavelength = 1.54;  // angstrom
  double Reserved1 = 0.0;
  double Reserved2 = 0.0;
  double XFirst = 1.0;  // x range of an x-y text file
  double XLast = static_cast<double>(MaxChannels);
  double XStep = 1.0;
  double ChannelOffset = 0.0;  // channel = ChannelOffset + ChannelsPerX * X
  double ChannelsPerX = 1.0;
  TChannelArray Counts{};
  TChannelArray Errors{};  // standard deviations, never variances
  TChannelArray X{};       // abscissa per channel
  bool DoubleSigned = false;

  // Readers: ok reports success; on failure the spectrum is left as it was.
  void ReadBinary16(bool& ok);
  void ReadBinary32(bool& ok);
  void ReadCountsText(int start, bool& ok);
  void ReadXYText(int start, bool& ok);

  // Writers: set IoOK. The file is written under a temporary name and renamed.
  void WriteBinary16(int first, int last, const std::string& name);
  void WriteBinary32(int first, int last, const std::string& name);
  void WriteCountsText(int first, int last, const std::string& name, int decimals, bool expFormat);
  void WriteXYText(int first, int last, const std::string& name, int decimals, bool expFormat,
                   bool xAsX);

  void FindMinMax();
  // The data are taken as normalised and corrected for absorption as they stand (the
  // person or the command file says so); data divided here stay marked as such.
  void TakeAsNormalized();
  // Where a (fractional) channel lies on the spectrum's own scale, for peak lists:
  // "  2theta=  45.678  d= 1.98765" (angular, 2theta of the x scale), "  t=  12345.6
  // d= 1.98765" (time of flight in microseconds), empty for a spectrum of kind "any".
  std::string PlaceText(double channel) const;
  double ChannelToD(double ch) const;
  // X at a fractional channel: interpolated between the two channels around it
  // when both hold data, else X of the nearest channel.
  double XAt(double ch) const;
  double DToChannel(double d) const;
  void RemoveSpikes(int first, int last, int& spikes, int& zeroSpikes);

  // The same readers over file contents held in memory (fuzzing, tests).
  void ReadBinary16Memory(const std::uint8_t* data, std::size_t size, bool& ok);
  void ReadBinary32Memory(const std::uint8_t* data, std::size_t size, bool& ok);
  void ReadCountsTextMemory(const char* data, std::size_t size, int start, bool& ok);
  void ReadXYTextMemory(const char* data, std::size_t size, int start, bool& ok);

 private:
  // The rest of a binary read of n values.
  void StoreBinaryValues(int n, bool& ok);
  void ReadCountsTextIn(std::string_view text, int start, bool& ok);
  void ReadXYTextIn(std::string_view text, int start, bool& ok);
};

// Exchanges the two 16-bit halves of a four-byte value (bytes b0 b1 b2 b3 become
// b2 b3 b0 b1).
void SwapWords32(std::int32_t value, std::int32_t& result);

// ---- Globals of the spectrum module ----
// 0: the readers fill counts (and errors from them); 1: the file holds the variance:
// the readers take VarFileName and fill only Errors, the writers write Errors squared.
extern int VarianceMode;
// A number giving the error in a text file: 0 the error, 1 a variance, 2 an inverse variance.
extern int WeightMode;
extern bool HaveErrorColumn;    // the last read file gave errors of its own
extern double SmallStatistics;  // spike removal: neighbour sums below are not judged
extern double SpikeFitLimit;    // largest chi-square of the line through the neighbours
extern double SpikeLimit;       // chi-square above which a channel is a spike
extern bool SkipHeader;         // binary files: skip a header of 1024 bytes
extern bool SwapWords;          // four-byte files: exchange the 16-bit halves
extern bool StartChannelOne;    // x-y text: first line to the start channel, else to Round(x)

extern LREC BackgroundKinds;
extern LREC SpectrumChoices;
extern LREC BackgroundSources;

// Spectra[0] the effective spectrum, 1..4 the working spectra; they live from
// start-up (CreateSpectra) to exit (FreeSpectra).
extern std::array<std::unique_ptr<TSpectrum>, 5> Spectra;
void CreateSpectra(const std::string& startDir);
void FreeSpectra();

// Puts the module's switches, limits and choice lists back to their start values.
void ResetSpectrumModule();
