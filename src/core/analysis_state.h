#pragma once
// The analysis state: what is being analysed and how far the analysis has come.
// Every command reads and writes it directly. Globals that other modules own but
// that the reset writes are declared here too, grouped by their owner, so that
// the reset can stay in one place.
#include <array>
#include <string>

#include "core/crystal_records.h"
#include "core/peak_search.h"
#include "core/settings_files.h"

constexpr int MaxSpectra = 4;       // working spectra 1..4; 0 is the effective spectrum
constexpr int MaxMarkedPoints = 200;  // PointModels
constexpr int MainModeCount = 4;      // 0 Rietveld, 1 indexing, 2 powder match, 3 peak analysis

// ---- Main variables ----
extern int MainMode;
extern int NSpectra;
extern int NPhases;
extern int CurSpectrum;
extern int IntervalFirst, IntervalLast, IntervalLength;  // working channel interval
extern int PickMode;                                     // 0 = no graph
extern std::string SpectrumSelector;  // "x" at position k + 1 marks Spectra[k] for drawing
extern int ParamArrayMode;
extern std::array<int, MainModeCount> ParamArrayReady;
extern std::array<bool, MainModeCount> PreparePending;
extern std::array<bool, MainModeCount> FitPending;
extern std::array<bool, MainModeCount> ParamsNotSaved;
extern bool NoCrystalInfo;
extern std::array<int, MaxMarkedPoints + 1> PointModels;  // [1..200]
extern int ModelsInUse;
extern std::string StartDir;  // SpectrumDir is kept with the settings files
extern std::string SpaceGroupFileName;  // "vt.spg"
extern bool StopButtonOn;
extern std::array<bool, MainModeCount> FitControlsSet;
// FitControls hold the controls of one mode at a time; each mode keeps its own (an
// indexing accuracy must not become the Rietveld one). A command of mode m calls this
// before it reads or sets FitControls: the controls of the mode in use are kept, and
// m's come back when they were set.
void UseModeFitControls(int mode);
extern bool XAxisInD;

// ---- Graph options (plotting and the graph area) ----
extern int GraphScale;  // 1 linear, 2 square root, 3 logarithmic, 4 trimmed
extern double TrimCoeff;
extern bool GraphErrors;
extern bool LogXScale;
extern int PixelMode;   // 0 five pixels, 1 one pixel, 2 lines
extern std::array<int, MaxPhases + 1> PhasesToGraph;
extern int PelixDigits;

// ---- Profile model and fit set-up ----
extern int WidthMode;
extern int BackgroundMode;
extern int RietveldProfileSwitch;
extern int FitKinematic;
extern bool ConvolutedExpoMode;
extern bool M2Mode;
extern std::array<double, 3> M2Params;  // [1..2]
extern bool AnisotropyOn;
extern bool DeconvolutionMode;
extern double ResolutionWidth;
extern int NonEquidistantChannels;  // switch of the model functions, set in the fit-control editor
extern double MergeThreshold;       // "merging close peaks(chan) = "
extern double WeakPeakLevel;        // "zeroing weak peaks level"

// ---- Peak search and peak analysis ----
// The marked points, sensitivity, resolution and per-model tolerances are the
// peak search's (peak_search.h).
extern int ResolutionFitCount;

// ---- Spectrum functions ----
extern double Smoother;  // " Smoother= "

// ---- Powder indexing ----
extern std::string TrueCellText;
extern bool AutoHklBounds, AutoVolume, AutoInitParams;
extern double DError;
extern int PosUnits;  // 0 d, 1 theta, 2 2theta, 3 time-of-flight channel
extern bool UseSpaceGroup;
extern bool CellBinsSet;
extern int TotalTries;       // trials of the cell search
extern int SearchRestarts;   // restarts of the cell search
struct TrialBin {
  double Width = 0.0;
  int Bins = 1;
  int Place = 0;
};
extern std::array<TrialBin, 28> TrialGrid;  // [1..27]
extern std::array<int, MaxPhases + 1> HMax, HMin, KMax, KMin, LMax;
extern std::array<double, MaxPhases + 1> CellVolumes;
extern std::array<double, MaxPhases + 1> VolumeMinimizers;

// ---- hkl sets ----
extern int HklSymmetryChoice;

// ---- Fourier synthesis ----
struct TFourierMapInfo {
  double Sensitivity = 0.0;  // peak level as a fraction of the map's range
  double X0 = 0, X1 = 1, Y0 = 0, Y1 = 1, Z0 = 0, Z1 = 1;
  double StepX = 1.0 / 30, StepY = 1.0 / 30, StepZ = 1.0 / 30;
  int Layer = 0;
  double Scale = 0.1;
};
extern TFourierMapInfo FourierMapInfo;

// Settings > "Reset the Program" and the last step of start-up.
void ResetAnalysisState();

// Clears the first 100 atom records of each phase to the default atom.
void ResetAllAtoms();

void SetPreparePending(int mask, bool value);
void SetFitPending(int mask, bool value);
void SetParamArrayReady(int mode, int value);

// Asks before leaving an analysis whose fitted parameters were not saved.
void ConfirmUnsavedParameters(bool& ok);
// Makes the model numbers of the marked points contiguous from 1; count := the largest.
void CheckPeakModels(int& count);
// Checks the analysis interval of Spectra[k]; the verdict is left in DialogResult.
void CheckSpectrumInterval(int k);
// Channel at a horizontal pixel of the graph.
double PixelToChannel(int x);
bool SpectrumMissing(int k);
void CopySpectrumHeader(int i, int j);
void CopySpectrum(int i, int j);
