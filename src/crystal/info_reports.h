#pragma once
// The text of the Info menu reports on the crystal data and the marked points. Each
// routine returns the lines of one window; the windows are in crystal/ui.
#include <string>
#include <vector>

class TSpectrum;

// True when there is a phase to report on (NPhases at least 1, crystal data entered).
bool HavePhaseInformation();

// Cell, counts and symmetry of phase p (1..NPhases). A phase without a space group
// ends after its counts with "Warning, no space group".
std::vector<std::string> PhaseReportLines(int p);

// Every atom of every phase in use, a blank line between atoms.
std::vector<std::string> AtomReportLines();

// The reflections of phase p with their channel in `spectrum`; channel 0 without one.
std::vector<std::string> HklReportLines(int p, const TSpectrum* spectrum);

// True when the spectrum's calibration can turn a d-spacing into a channel.
bool SpectrumHasGeometry(const TSpectrum* spectrum);

// Largest number of marked points the points report lists.
inline constexpr int MaxReportedPoints = 500;
// One line per marked point: the rounded channel, three blanks and its model number.
std::vector<std::string> PointReportLines();
