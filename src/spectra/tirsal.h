#pragma once
// The lamellar structure mode: reflection orders from the data file (or from
// the peak-fit listing), the fit of the repeat distance d_max from the order
// positions, and the one-dimensional cosine Fourier density of one repeat into
// spectra 1, 3 and 4. The menu is in spectra/ui/tirsal_menu.h; the mode flag
// TirsalMode belongs to spectra/kesta.h.
#include <array>
#include <string>
#include <string_view>
#include <vector>

constexpr int MaxTirsalPeaks = 100;

// One reflection order of the peak table.
struct TirsalPeakRec {
  double Position = 0.0;
  double PositionError = 0.0;
  double Amplitude = 0.0;  // signed; the area for fitted peaks
  double AmplitudeError = 0.0;
  double Width = 0.0;  // W0 of the peak's model
  double WidthError = 0.0;
};

extern int TirsalPeakCount;                                       // N
extern std::array<TirsalPeakRec, MaxTirsalPeaks + 1> TirsalPeaks;  // [1..N]

// A fit point of the d_max fit: position q_i of order i with its error.
struct TirsalOrder {
  double Position = 0.0;
  int Order = 0;
  double Error = 0.0;
};

// What one run of the menu loop keeps: all zero at its entry.
struct TirsalRun {
  std::vector<TirsalOrder> Orders;
  double DMax = 0.0;
  double DeltaD = 0.0;
  double A = 0.0;  // scale and offset of the density
  double B = 0.0;
  // Errors of the last d_max fit of this run, 0 when none was made.
  double DMaxError = 0.0;
  double C0Error = 0.0;
  double C1Error = 0.0;
  std::string DataFileName;
  bool DataRead = false;  // the data file was taken in this run
};

inline constexpr const char* TirsalDefaultDataFile = "\\kvep\\ro_input.dat";
// Comment line in front of data line k of the data file, [1..8].
extern const std::array<const char*, 9> TirsalDataComments;

// The file's data lines, each after its comment line (the file's own comment
// lines dropped): the text shown for editing.
std::string AnnotateTirsalData(std::string_view fileText);
// Reads the file and annotates it; false, with "No file " + name, when it
// cannot be read.
bool LoadTirsalDataText(const std::string& name, std::string& memo);
// Takes the edited text: the peak table's amplitudes, d_max, delta_d, a, b and
// the order list. Lines that are missing leave their values as they were.
// Sets TirsalMode and lists the amplitudes and orders in the results file.
void ParseTirsalData(std::string_view memo, TirsalRun& run);

// The weighted straight-line fit of the order positions against the order
// numbers; d_max := 2 pi / slope. Without a data file in this run the orders
// are the positions of the peak table (fitted peaks), numbered 1, 2, ... `lines` gets the report (also written to the
// results file) and NumBuf the positions, then the fitted values. False, with
// a message and the run unchanged, when fewer than two orders are given or the
// slope vanishes.
bool FitDmax(TirsalRun& run, std::vector<std::string>& lines);
// The density rho(x) = a sum S_i cos(2 pi i x / d_max) + b and its error on the
// grid of step delta_d across one repeat (without a data file: d_max / 100,
// with a = 1 unless given), into spectra 1 (value and error),
// 3 (value - error) and 4 (value + error). False, with a message and nothing
// changed, for a grid that is empty or beyond the channels of a spectrum; false,
// without a message and nothing changed, after STOP of the computation under way.
bool BuildFourierDensity(const TirsalRun& run, std::vector<std::string>& lines);

// Grid of the density: point count and the abscissa before the first point.
void TirsalGrid(double dMax, double deltaD, int& n, double& x0);

void ResetTirsalState();
