#pragma once
// The layout of the parameter array: which record holds which parameter in each
// main mode, the size of the array, the offsets every user of the array computes
// indices from, and the names written into the records.
//
// Layout of modes 0 (Rietveld) and 2 (powder match):
//   1..10                the spectrum block (flight path, Bragg-angle shift, delay,
//                        six background records, spectrum correction)
//   per phase p          from PhaseParamOffset(p) + 1: ten phase records, then ten
//                        records per atom (mode 0) or one per reflection (mode 2)
//   ParamBlockOffset(0)  three magnetic records per phase (mode 0, magnetic phases)
//   ParamBlockOffset(1)  twelve anisotropy records per phase (AnisotropyOn)
//   ParamBlockOffset(2)  the two m2 records (M2Mode)
// Mode 1 (powder indexing): six cell records per phase, then three kinematic records.
// Mode 3 (peak analysis): background, amplitudes, positions, the widths of the six
// peak models, then the two m2 records.
#include <array>
#include <string>
#include <vector>

#include "core/least_squares.h"
#include "core/peak_model.h"

class TSpectrum;

inline constexpr int AnisoParamsPerPhase = 12;

// The parameter records of the current analysis, [1..MaxPar]; element 0 unused.
extern std::array<PARREC, MaxPar + 1> ParamArray;

// Peak analysis: 0 fits peaks, 1..4 the number of exponentials.
extern int NExponentials;
// Model of the peak analysis: 0 the peak sum, 1 symmetric pairs.
extern int ArithmVariant;

// Blocks of ParamBlockOffset.
inline constexpr int MagneticParamBlock = 0;
inline constexpr int AnisotropyParamBlock = 1;
inline constexpr int M2ParamBlock = 2;

// The phases a loop over Phases visits: NPhases held to 0..MaxPhases.
int PhasesInUse();

// Some phase 1..NPhases is magnetic.
bool AnyMagneticPhase();

// The number of records for `mode`; above MaxPar the message "Too many parameters - cut!"
// and n := MaxPar.
void CalcParamArraySize(int& n, int mode);
// Index before block 0 (magnetic), 1 (anisotropy) or 2 (m2) of the current mode.
int ParamBlockOffset(int block);
// Index before the first record of phase k.
int PhaseParamOffset(int k);
// Index before the block of spectrum k in a many-spectrum Rietveld fit (0 for k = 1).
int SpectrumParamOffset(int k);

// Names all records of the current mode (never past the end of ParamArray).
void MakeParamNames();
// When M2Mode, names the two m2 records.
void SetM2ParamNames();
// After a fit in modes 0 and 2: the refined spectrum and width values back into the
// current spectrum and the phases. The Bragg-angle shift (record 2) is folded into the
// spectrum's Bragg angle and then cleared in ParamArray and in the engine, so that a
// second call does not add it again; without a current spectrum it stays in the record.
// The spectrum then holds what the array says and becomes the array's source.
void StoreFittedValues();

// The width of a Rietveld or powder-match phase at a channel (width laws 0 and 1) is
// W0 + W1 a, plus W2 a^2 for data other than time of flight, where a is the
// normalised channel t (-1 at IntervalFirst, 1 at IntervalLast) for time of flight
// and tan(theta) of the channel otherwise. The spectrum's Width0 and Width1 are the
// widths at the two ends of the interval, as for every other fit.
double RietveldWidthAbscissa(const TSpectrum& s, int channel);
// W0 and W1 (W2 = 0) of the line through the spectrum's end widths; an end width
// that is not positive means a constant width.
TWidthLine RietveldStartWidths(const TSpectrum& s);

// ---- What the records of the array stand for ----
// A record means something only in the layout it was formed for: a peak marked, an
// atom added, a mode switched or a block turned on moves every record after it, even
// where the count stays. The layout of the array the program holds (ParamArray and
// the engine's records) is recorded where an array is formed or taken over; "Use
// available parameter array" and the peak fit go on only while it still holds
// (NoteParamArrayFormed records it).
// The layout `mode` has now: the mode, the record count and what decides the place
// and meaning of each record (phases with their atoms or reflections, magnetic and
// anisotropic switches, the m2 and real-background modes; in the peak analysis the
// model variant, the marked peaks with their models, or the exponentials).
std::vector<double> ParamLayoutKey(int mode);
// Why the held array does not fit the layout `mode` has now, one line; empty when
// it fits.
std::string ParamLayoutMismatch(int mode);
// A fit of `mode` exists and its records still stand for the data: its curve can be
// drawn. (Peaks marked after a peak fit would draw one peak's records as another's.)
bool FittedRecordsHold(int mode);
// The answer to "Use available parameter array" when the layout does not hold: the
// reason, then what to do.
std::string UseAvailableRefusal(const std::string& reason);

// The current spectrum (Spectra[CurSpectrum]), or null when CurSpectrum names none.
TSpectrum* CurrentSpectrum();

// What the spectrum block of a prepared Rietveld or powder-match array was taken from:
// the data (slot, file, channels, kind) and the geometry that records 1..3 stand for
// (flight path or wavelength, Bragg angle, delay or zero shift, channel width). An
// array read from text takes the spectrum that stands when its reading ends
// (NoteTextArraySource); until then, or without a spectrum, it has none (Slot -1).
struct TArraySource {
  int Slot = -1;
  std::string FileName;
  int First = 0, Last = 0, Kind = 0;
  double ChannelWidth = 0, FlightPath = 0, Wavelength = 0, BraggAngle = 0, Delay = 0;
};
extern TArraySource ArraySource;
enum class ArraySourceCheck { Holds, GeometryChanged, DataChanged };
// The current spectrum as it stands becomes the array's source (nothing without one).
void NoteArraySource();
// The array in ParamArray and the mode's engine was formed or taken over for `mode`:
// ParamArrayMode := mode; for the modes of the shared engine (all but powder indexing)
// its layout is the one `mode` has now (ParamLayoutKey) and its source the current
// spectrum (fromSpectrum) or none (read from text).
void NoteParamArrayFormed(int mode, bool fromSpectrum);
// A Rietveld or powder-match array read from text since the last call takes the
// current spectrum as its source: called where a command file ends, since a file may
// read its spectrum after its array. Later edits of that spectrum then count.
void NoteTextArraySource();
void ForgetArraySource();
// Whether the current spectrum is still what the array was taken from: other data
// (another slot, file, channel range or kind) or, on the same data, another geometry.
// Holds when the array has no source.
ArraySourceCheck CheckArraySource();

// ParamArray back to default records, NExponentials and ArithmVariant to 0, no source
// and no layout recorded.
void ResetParamLayoutState();
