#pragma once
// The settings file (rivar.fn: last command file, screen scale, font size, help
// language) and the defaults file (rivar.def: spectrum directory and the
// calibration of spectrum 1), read at start-up and written at exit.
#include <string>

// The last command file; the default name of the command-file dialogs.
extern std::string IniFileName;
// The directory of the spectrum files.
extern std::string SpectrumDir;

// Missing or unreadable file: nothing changes. A name that is no regular file, or a file
// above MaxInputFileBytes, is refused with its message. Values out of range are clamped.
void LoadScreenSettings(const std::string& name);
// Only the help language of the settings file: the first dialog of a run, before the
// settings are read, already speaks the saved language.
void LoadHelpLanguage(const std::string& name);
// Written through a temporary file; a failure is skipped silently.
bool SaveScreenSettings(const std::string& name);  // false when it could not be written
// The six calibration fields of spectrum 1 kept in the defaults file.
struct TDefaultsRecord {
  double ChannelWidth = 0;
  double Delay = 0;
  double BraggAngle = 0;
  double FlightPath = 0;
  double Width0 = 0;
  double Wavelength = 0;
};
// Reads SpectrumDir and the fields; a field whose line is missing, empty or 0
// keeps its value. A missing file changes nothing; a name that is no regular file, or a
// file above MaxInputFileBytes, is refused with its message.
void ReadDefaultsFile(const std::string& name, TDefaultsRecord& fields);
// Writes SpectrumDir and the fields through a temporary file; a failure is
// skipped silently.
bool WriteDefaultsFile(const std::string& name, const TDefaultsRecord& fields);

// The calibration a spectrum read from a new file starts from: TSpectrum's, with
// what the defaults file gave at start-up. Empty until the defaults file was read.
const TDefaultsRecord* SpectrumDefaults();

// Mode 0 reads the defaults file into SpectrumDir and Spectra[1] (and
// SpectrumDefaults), mode 1 writes them. Nothing happens while Spectra[1] does not
// exist.
bool ReadWriteDefaultsFile(const std::string& name, int mode);  // false when mode 1 could not write

void ResetSettingsFilesGlobals();
