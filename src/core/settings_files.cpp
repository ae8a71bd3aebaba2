#include "core/settings_files.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "core/common.h"
#include "core/spectrum.h"

std::string IniFileName;
std::string SpectrumDir;

namespace {
bool DefaultsRead = false;
TDefaultsRecord StartDefaults;
}  // namespace

const TDefaultsRecord* SpectrumDefaults() { return DefaultsRead ? &StartDefaults : nullptr; }

namespace {

// The key's line gives the text before the key, or nothing when the key is missing.
bool ValueBeforeKey(std::istream& f, std::string_view key, double& value) {
  std::string line = ReadNonCommentLine(f);
  size_t p = line.find(key);
  if (p == std::string::npos) return false;
  // A bad line must not look like a cancelled dialog to whoever runs next.
  int savedResult = DialogResult;
  StrToRealLoose(std::string_view(line).substr(0, p), value);
  DialogResult = savedResult;
  return true;
}

// The shortest text that reads back as the same number (a delay entered as 1491.69
// stays 1491.69), right-aligned in twelve columns when it is shorter.
std::string ExactText12(double x) {
  if (!std::isfinite(x)) x = 0;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
  std::string text = ec == std::errc() ? std::string(buf, end) : std::string("0");
  const std::size_t e = text.find('e');
  if (e != std::string::npos) text[e] = 'E';
  if (text.size() < 12) text.insert(0, 12 - text.size(), ' ');
  return text;
}

// Opens a settings file for reading: a missing one is no error, and anything but a
// regular file of a sensible size (a pipe would wait for good, /dev/zero never end) is
// refused with the message every reader gives.
bool OpenSettingsFile(const std::string& name, std::ifstream& f) {
  std::string refusal;
  if (OpenInputFile(name, f, MaxInputFileBytes, refusal)) return true;
  if (!refusal.empty()) ShowMsg(refusal);
  return false;
}

}  // namespace

void LoadScreenSettings(const std::string& name) {
  std::ifstream f;
  if (!OpenSettingsFile(name, f)) return;
  // An empty file keeps the name.
  std::string line;
  if (NextNonCommentLine(f, line)) IniFileName = line;
  double value = 0;
  if (ValueBeforeKey(f, "*scrsize", value)) ScreenScale = std::clamp(value, 0.64, 1.56);
  if (ValueBeforeKey(f, "*fntsize", value)) FontSize = Round(std::clamp(value, 8.0, 14.0));
  if (ValueBeforeKey(f, "*RusHelp", value)) RusHelp = std::clamp(value, 0.0, 1.0) == 1;
}

void LoadHelpLanguage(const std::string& name) {
  // A file that is none is reported when the settings are read, once.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(ResolveFileName(name), ec)) return;
  const std::string iniFileName = IniFileName;
  const double scale = ScreenScale;
  const int font = FontSize;
  LoadScreenSettings(name);
  IniFileName = iniFileName;
  ScreenScale = scale;
  FontSize = font;
}

bool SaveScreenSettings(const std::string& name) {
  std::string text = IniFileName + "\n";
  text += FormatReal(10, 4, ScreenScale) + " *scrsize\n";
  text += FormatInt(FontSize, 10) + " *fntsize\n";
  text += Blank8 + " " + (RusHelp ? "1" : "0") + " *RusHelp\n";
  return WriteFileAtomically(name, text);
}

void ReadDefaultsFile(const std::string& name, TDefaultsRecord& fields) {
  std::ifstream f;
  if (!OpenSettingsFile(name, f)) return;
  std::string line;
  if (NextNonCommentLine(f, line)) SpectrumDir = line;
  // A value outside what an instrument can have (a negative channel width, a flight
  // path of a light year) keeps the default: it would only make every spectrum wrong.
  struct Field {
    double* Value;
    double Low, High;
  };
  const Field table[] = {{&fields.ChannelWidth, 1e-6, 1e6}, {&fields.Delay, -1e6, 1e6},
                         {&fields.BraggAngle, 1e-3, 90.0},  {&fields.FlightPath, 1e-3, 1e4},
                         {&fields.Width0, -1e4, 1e4},       {&fields.Wavelength, 1e-3, 100.0}};
  for (const Field& field : table) {
    int n = 0;
    ParseRealList(n, ReadNonCommentLine(f));
    const double v = NumBuf[1];
    if (n >= 1 && v != 0 && std::isfinite(v) && v >= field.Low && v <= field.High) *field.Value = v;
  }
}

bool WriteDefaultsFile(const std::string& name, const TDefaultsRecord& fields) {
  std::string text = SpectrumDir + "\n";
  for (double v : {fields.ChannelWidth, fields.Delay, fields.BraggAngle, fields.FlightPath, fields.Width0,
                   fields.Wavelength})
    text += ExactText12(v) + "\n";
  return WriteFileAtomically(name, text);
}

bool ReadWriteDefaultsFile(const std::string& name, int mode) {
  TSpectrum* s = Spectra[1].get();
  if (!s) return true;
  TDefaultsRecord fields{s->ChannelWidth, s->Delay, s->BraggAngle, s->FlightPath, s->Width0, s->Wavelength};
  if (mode == 1) return WriteDefaultsFile(name, fields);
  if (mode != 0) return true;
  ReadDefaultsFile(name, fields);
  StartDefaults = fields;
  DefaultsRead = true;
  s->ChannelWidth = fields.ChannelWidth;
  s->Delay = fields.Delay;
  s->BraggAngle = fields.BraggAngle;
  s->FlightPath = fields.FlightPath;
  s->Width0 = fields.Width0;
  s->Wavelength = fields.Wavelength;
  return true;
}

void ResetSettingsFilesGlobals() {
  IniFileName.clear();
  SpectrumDir.clear();
  DefaultsRead = false;
}
