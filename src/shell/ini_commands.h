#pragma once
// The handlers of the ".ini" command set, and the steps the ".dat" set shares
// with it.
#include <string>
#include <string_view>
#include <utility>

// FHKL: the reflections of every phase over the d range of the working interval.
void FormHklsCommand();
// The normalisation question and then normalisation and absorption correction of
// spectrum s over the channels it shares with the effective spectrum.
void NormaliseSpectrumCommand(int s);
class TSpectrum;
// Reads the file of the current spectrum (set up by the command). On failure the
// spectrum becomes `before` again, CurSpectrum oldCurrent, and the command is refused.
bool ReadCommandSpectrum(const TSpectrum& before, int oldCurrent, const std::string& name);
// What follows the reading of a working spectrum: loaded, not normalised, not
// corrected, the x axis back to channels when the calibration passes, NSpectra.
void FinishSpectrumInput(int s);
// Spectrum file name of a command file, in its plain form (no "dir/.." steps): the
// name as written when it exists, else the existing file that matches it without
// regard to case; a relative name beside the command file first.
std::string CommandFileName(const std::string& name);
// A real peak model (IRM, FPM): model m from channels i1..i2 of spectrum s.
void RealModelCommand(int i1, int i2, int edge, int m, double smoothing, int s, bool doubleSigned);
// The element name of an atom-name token: blanks removed, upper-cased, two
// characters (a one-letter name gets a blank in front).
std::string TwoLetterName(std::string token);
// The name and the number of an atom-name line: the first two blank-separated
// fields (the name empty when the line starts with a number); text after "*" ignored.
std::pair<std::string, std::string> NameAndNumberFields(std::string_view line);
