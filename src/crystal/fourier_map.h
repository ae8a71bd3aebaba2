#pragma once
// The Fourier synthesis of one phase: the table of Fourier coefficients (from the
// fitted or calculated structure factors, or from a structure-factor file), the
// three-dimensional density map over a box of the cell, the search of its peaks with
// their merging by symmetry and resolution, and the comparison of the peaks with the
// declared atoms. The dialogs and the layer display are in crystal/ui.
#include <array>
#include <string>
#include <vector>

#include "core/analysis_state.h"

// Cells 1..MapCells along each axis are used; the map array is 0..MapCells + 1.
inline constexpr int MapCells = 30;
inline constexpr int MapDim = MapCells + 2;
inline constexpr int MaxFourierPeaks = 1000;
// The largest box of indices, (lmax + 1)(2 kmax + 1)(2 hmax + 1), that a synthesis
// builds its table over; the table holds the half of it with every term.
inline constexpr int MaxIndexProduct = 8125;
// Records taken from a structure-factor file: both Friedel mates of the largest box.
inline constexpr int MaxFileRecords = 2 * MaxIndexProduct;

// Where the structure factors come from (the order of the dialog's radio items).
enum TFourierSource {
  fsRietveld = 0,
  fsPowderMatch = 1,
  fsFile = 2,
  fsDifference = 3,
  fsCalculated = 4,
};

// One Fourier coefficient: density term A cos(2 pi h.x) + B sin(2 pi h.x).
struct TFourierRecord {
  int H = 0, K = 0, L = 0;
  double A = 0, B = 0;
};

struct TFourierPeak {
  double X = 0, Y = 0, Z = 0;
  double Ampl = 0;
};

// Gradient and second-derivative matrix of the density, scaled so that a Newton step
// in fractional coordinates is -M^-1 g.
struct TDensityDerivatives {
  std::array<double, 3> G{};
  std::array<std::array<double, 3>, 3> M{};
};

// ---- State of the synthesis (persists until the next one) ----
extern int NX, NY, NZ;   // 30, or 1 along a flat axis
extern int FlatAxis;     // 0 none, 1 x, 2 y, 3 z: the last axis found flat
// [ix][iy][iz] flattened, 0..MapDim - 1 each; see MapCell.
extern std::vector<double> FourierMap;
extern double MapMax, MapMin;
extern std::vector<TFourierRecord> ReflectionTable;  // [0..ReflectionCount - 1]
extern int ReflectionCount;
extern double ResolutionX, ResolutionY, ResolutionZ;
extern std::array<TFourierPeak, MaxFourierPeaks + 1> FourierPeaks;  // [1..FourierPeakCount]
extern int FourierPeakCount;
extern bool CheckPeaksAtoms;
extern bool MakePeaksAtoms;
extern int FourierAction;  // 0 synthesis, 1 show the peaks
extern double ObsAmplitudeSum, CalcAmplitudeSum;

inline double& MapCell(int ix, int iy, int iz) {
  return FourierMap[(static_cast<std::size_t>(ix) * MapDim + static_cast<std::size_t>(iy)) * MapDim +
                    static_cast<std::size_t>(iz)];
}

// The box x0..x1, y0..y1, z0..z1 into FourierMapInfo with its steps and the grid
// counts. All three pairs equal: "Error, 3 equal bound pairs", false, nothing changed.
bool SetFourierBox(double x0, double x1, double y0, double y1, double z0, double z1);

// The checks of a source before the synthesis; the message and false when it cannot
// be used. For the difference source also ObsAmplitudeSum and CalcAmplitudeSum.
bool CheckFourierSource(int phase, int source);

// Reads a structure-factor file: seven numbers a record (h, k, l, two unused, A, B),
// each record one table entry as read. False (table unchanged) when the file cannot be
// read or holds no record. At most MaxFileRecords records are taken, with the message
// "Only the first " + MaxFileRecords + " structure factors taken" when there are more.
bool ReadStructureFactorFile(const std::string& fileName);
// Writes the table in the same form; through a temporary file renamed at the end.
bool WriteStructureFactorFile(const std::string& fileName);

// One table record from reflection j of the phase, with the phase factor (c, s).
void AddReflectionTerm(int j, int phase, TFourierRecord& record, double c, double s, int source, bool friedel);

// Builds the table (all sources but the file, whose table is already read), then the
// map, scaled to 0..1000. count := ReflectionCount. False when STOP ended it between
// two x layers: the map is left as it was, the table and resolutions are the new ones
// (the caller puts back its TFourierState).
void BuildReflectionTable(int phase, int source);
bool CalcFourierMap(int& count, int phase, int source);

// The Fourier sum of the first `count` table records at (x, y, z); with derivatives
// when `d` is given.
void CalcDensity(double x, double y, double z, int count, double& rho, TDensityDerivatives* d = nullptr);

// ---- Peaks ----
void IsLocalMax(bool& flag, int ix, int iy, int iz);
void CompactPeaks();
// The largest coordinate difference of peak m from (x, y, z).
double PeakDistance(int m, double x, double y, double z);
// False when STOP ended it (between two x layers of the search or two peaks of the
// merging): the peak list is then incomplete and the caller puts back its state.
bool FindMapPeaks(int phase);
// The peak nearest to atom `atom` of the phase among those with nonzero amplitude,
// 0 when none; distance := the largest coordinate difference (1e16 when none).
int NearestPeak(int phase, int atom, double& distance);
// Matches each atom of the phase with its nearest peak (which then serves no other).
// False when STOP ended it: the atoms' marks and the peaks are then as they were.
bool AssignPeaksToAtoms(int phase);
void PeaksToAtoms(int phase);
// A report line into InfoText, and with CheckPeaksAtoms into the results file.
void AppendReportLine(const std::string& line);
// The lines of " Show the peaks"; empty (after "No Fourier synthesis peaks
// available") when there are none.
std::vector<std::string> FourierPeakLines();

// "Save the Map": the lines of layer iz for the results file: "Z= " + its height
// (8:2), "Fourier XY-plane (30 x 30)", then one line per row y of the layer holding
// its 30 values along x (7:1 each).
std::vector<std::string> MapLayerLines(int iz);
// Writes the caption of the map form and those lines to the results file.
void SaveMapLayer(const std::string& caption, int iz);

// A click on the map image at (px, py), in unscaled pixels of the slice display
// (cell (ix, iy) is drawn at (125 + 5 ix, 180 - 5 iy)): the nearest cell, kept in
// the grid, its x and y, and its value in layer iz. False outside the map area.
struct TMapPoint {
  int IX = 0, IY = 0;
  double X = 0, Y = 0, Ampl = 0;
};
bool MapPointAt(double px, double py, int iz, TMapPoint& point);
// The two texts of a map point: "X,Y= " with x and y (6:2 each), "Ampl= " with its
// value (2 decimals, blanks trimmed).
std::string MapPointCoordinatesText(const TMapPoint& point);
std::string MapPointAmplitudeText(const TMapPoint& point);

// Every global of the module back to its start value.
void ResetFourierState();

// What a synthesis changes: the box with its grid, the table, the map and the peaks.
// A synthesis ended by STOP puts it back, so that the map, its peaks and the figures
// shown from them still belong together.
struct TFourierState {
  TFourierMapInfo Box;
  int NX = 0, NY = 0, NZ = 0, FlatAxis = 0;
  std::vector<double> Map;
  double MapMax = 0, MapMin = 0;
  std::vector<TFourierRecord> Table;
  int TableCount = 0;
  double ResolutionX = 0, ResolutionY = 0, ResolutionZ = 0;
  std::array<TFourierPeak, MaxFourierPeaks + 1> Peaks{};
  int PeakCount = 0;
  double ObsAmplitudeSum = 0, CalcAmplitudeSum = 0;
};
TFourierState SaveFourierState();
void RestoreFourierState(const TFourierState& state);
