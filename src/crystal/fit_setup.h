#pragma once
// Fit set-up of the Rietveld fit and the powder match: the parameter array filled
// with starting values, bounds, fixings and links that follow the crystal data, the
// checks of the fit interval and of the phases, the report after hkl generation and
// the 2theta scale of angular spectra. The dialogs that collect the choices live in
// crystal/ui/fit_setup_dialogs.h; everything here runs without them.
#include <string>
#include <vector>

#include "core/crystal_records.h"
#include "core/least_squares.h"

class TSpectrum;

// The error text of CheckPhasesHaveAtomsAndHkls (shown by its caller, not here).
extern std::string PhaseCheckText;

// The answers of one phase's page of the preparation.
struct PhasePrepareChoice {
  double CellPercent = 0;       // " For Unit Cell parameters(%)"
  double AtomPercent = 0;       // " For Atomic parameters(%)"
  bool SymmetryLinks = false;   // "Impose symmetry links on atom coordinates"
  bool PhaseLinks = false;      // "Impose links between phases"
};

// The six cell records of a phase: the metric of Rietveld and powder match ((a*)^2,
// (b*)^2, (c*)^2, then the kl, hl and hk cross terms) or the cell of powder indexing
// (a, b, c, cos alpha, cos beta, cos gamma).
enum class CellRecordLayout { Metric, Indexing };

// The cell constraints of a crystal system on the six cell records first..first + 5 of
// records (indexed as ParamArray): right angles fixed at exactly 0, equal terms linked
// to the first of them (value and bounds taken over), gamma of a hexagonal cell 120
// (cos gamma fixed at -0.5, or the hk term linked to (a*)^2). The unique axis of a
// monoclinic cell is c in setting 1 and b in setting 2.
void ImposeCellConstraints(PARREC* records, int first, int system, int setting, CellRecordLayout layout);
// The same on the metric records of ParamArray.
void ImposeCellConstraints(int system, int setting, int first);

// The first and last channel of a fit interval: at least three channels and at most
// MaxChannels; otherwise the message and ok false.
void CheckFitInterval(int a, int b, bool& ok);

// DialogResult 1, or 0 with PhaseCheckText set when a phase has no atoms (Rietveld),
// no reflections, or more than 2000 of them.
void CheckPhasesHaveAtomsAndHkls();

// The report after hkl generation: the lines go to the results file and are
// returned; the warnings are shown. Each phase's AnisoNorm is set.
std::vector<std::string> ReportHklGeneration();

// Kind 1 and X of every channel of Spectra[s] from X[First] and ChannelWidth.
void SetSpectrumAngleScale(int s);
// The values of Specify2ThetaDialog stored: X[First], ChannelWidth, ChannelsPerX,
// ChannelOffset, then SetSpectrumAngleScale.
void StoreSpectrumAngles(int s, double firstAngle, double step);

// The six background records base..base + 5 of ParamArray from the current spectrum
// and the working interval.
void SetBackgroundParams(int base);

// The ten records of every atom of the phase after the phase records at offset.
void PrepareAtomRecords(int phase, int offset);

// One line per atom whose occupation exceeds a full site of its position (site
// multiplicity / general multiplicity: the structure factor sums every atom over all
// operations), naming the atom and the occupation of a full site.
std::vector<std::string> SiteOccupationWarnings();
// Rietveld mode: those lines in one message and in the results file.
void WarnSiteOccupations();

// The controls of the mode's fits when they have not yet been set.
void SetDefaultFitControls();

// The interval the preparation offers: the working interval when it lies within the
// spectrum's channels, else the spectrum's own analysis interval held inside them.
void OfferedFitInterval(const TSpectrum& s, int& first, int& last);

// The fit interval of the preparation: both channels within the spectrum's channels
// (else "Wrong spectrum bound - " + the value, DialogResult 0, false), stored in order
// as the spectrum's analysis interval and the working interval.
bool StoreFitInterval(TSpectrum& s, double first, double last);

// Every anisotropic phase's atoms expanded to all their symmetry images ("Symmetry
// already triclinic" for group 1). True when some phase was expanded.
bool ExpandAnisotropicPhases();

// "Use available parameter array": the engine's records go on as they are while the
// layout they were formed for holds (ParamLayoutMismatch); the preparation is then
// done. Another layout would misalign every record after the change: the message says
// why, DialogResult 0, nothing changed but the preparation marked pending, false.
bool UseAvailableParameterArray();

// Records 1..3 (flight path or wavelength, Bragg-angle shift, delay or zero shift)
// of ParamArray and the engine as a new preparation makes them, when the current
// spectrum is no longer the data or the geometry the array was taken from; the
// spectrum then becomes its source.
void FollowSpectrumGeometry();

// Rietveld and powder match: an array taken from other data (another spectrum read
// into the slot, another slot) is no longer ready for its mode and must be prepared
// again; one whose spectrum geometry was edited since must be prepared again.
void CheckPreparedSpectrum();

// The parameter count of the current mode into the engine, with the warning when it
// exceeds the interval. False without an engine.
bool SizeParameterArray(int& n);

// Steps after the pages of the preparation: spectrum records, phase records with
// their constraints, atom or amplitude records, magnetic, anisotropy and m2 blocks,
// names; then the array is copied into the engine. The coordinates of an atom on a
// special position that its site symmetry fixes are fixed, those it couples are linked.
// linkExpanded: the images of the last expansion of phase 1 are linked to their
// atoms; a phase whose page asked for symmetry links gets its coordinates tied to the
// ticked atoms of the phase before it. choices[p] holds phase p's page
// (index 0 unused). False, with the message, DialogResult 0 and ParamArray and the
// engine as they were, when too many parameters are free.
bool FillParameterArray(const std::vector<PhasePrepareChoice>& choices, bool linkExpanded = false);

// Every record of the right phase that is not fixed is linked to the same record of
// the left phase, for the ticked groups: scale, the six cell records, the three width
// records.
void LinkPhaseRecords(int left, int right, bool scale, bool cell, bool width);

// The module's globals back to their initial values.
void ResetFitSetupState();
