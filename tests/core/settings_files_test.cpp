/*
 * Checks the two settings files: the screen settings file (start file name, screen scale, font
 * size, help language) and the defaults file (spectrum folder plus six calibration values of the
 * first spectrum). Each test gets its own empty temporary folder and fresh globals from the common
 * and settings-files modules, plus newly created spectra. It then calls the save and load
 * functions and compares the file text or the globals with worked values. The message recorder
 * shows which calls put up a message; most tests expect none.
 */
#include "core/settings_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/common.h"
#include "core/spectrum.h"
#include "support/message_recorder.h"

namespace fs = std::filesystem;

namespace {

class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name make the folder unique, so parallel runs and separate tests
    // never share a file.
    dir = fs::temp_directory_path() / ("rivar_settings_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers of an earlier run with the same pid and name would otherwise change what the
    // loaders find.
    fs::remove_all(dir);
    fs::create_directories(dir);
    ResetCommonGlobals();
    ResetSettingsFilesGlobals();
    // The defaults file reads and writes Spectra[1], so spectra must exist before any defaults
    // test; TearDown frees them.
    CreateSpectra(dir.string());
    // Starting from 1 lets a test see whether a load changed DialogResult, which ClampsAndKeeps
    // checks after every bad line.
    DialogResult = 1;
  }
  void TearDown() override {
    FreeSpectra();
    ResetCommonGlobals();
    ResetSettingsFilesGlobals();
    fs::remove_all(dir);
  }
  std::string Path(const char* name) const { return (dir / name).string(); }
  // Binary mode writes "\r\n" and tabs exactly as given, so the loaders see Windows line ends
  // unchanged.
  void Write(const char* name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
  std::string Read(const char* name) {
    std::ifstream f(dir / name, std::ios::binary);
    // A missing file gives an empty string rather than an error.
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  fs::path dir;
  MessageRecorder recorder;  // only a refused name shows a message here
};

// The first line is IniFileName as it stands, even with spaces and a trailing slash. Each value
// follows right-aligned in ten columns before its key, the scale with four decimals.
TEST_F(SettingsFiles, DefaultsWrittenAsFourLines) {
  IniFileName = "/data/run 1/";
  SaveScreenSettings(Path("rivar.fn"));
  EXPECT_EQ(Read("rivar.fn"),
            "/data/run 1/\n"
            "    1.0000 *scrsize\n"
            "        10 *fntsize\n"
            "         1 *RusHelp\n");
  ScreenScale = 1.25;
  FontSize = 12;
  RusHelp = false;
  // A second save replaces the file instead of appending, so only the new four lines remain.
  SaveScreenSettings(Path("rivar.fn"));
  EXPECT_EQ(Read("rivar.fn"),
            "/data/run 1/\n"
            "    1.2500 *scrsize\n"
            "        12 *fntsize\n"
            "         0 *RusHelp\n");
  EXPECT_TRUE(recorder.texts.empty());
}

TEST_F(SettingsFiles, SettingsRoundTrip) {
  IniFileName = "C:\\RIVAR\\TEST.INI";
  ScreenScale = 1.5;
  FontSize = 14;
  RusHelp = false;
  SaveScreenSettings(Path("rivar.fn"));
  // The globals are reset and IniFileName is changed so that each expected value can only come
  // from the file.
  ResetCommonGlobals();
  IniFileName = "x";
  LoadScreenSettings(Path("rivar.fn"));
  EXPECT_EQ(IniFileName, "C:\\RIVAR\\TEST.INI");
  EXPECT_EQ(ScreenScale, 1.5);
  EXPECT_EQ(FontSize, 14);
  EXPECT_FALSE(RusHelp);
}

TEST_F(SettingsFiles, ClampsAndKeeps) {
  struct {
    const char* text;
    double scale;
    int font;
    bool rus;
  } cases[] = {
      {"a\n2.0 *scrsize\n20 *fntsize\n0 *RusHelp\n", 1.56, 14, false},
      {"a\n0.1 *scrsize\n7 *fntsize\n5 *RusHelp\n", 0.64, 8, true},
      {"a\n1,25 *scrsize\n10.6 *fntsize\n-1 *RusHelp\n", 1.25, 11, false},
      // Not a number: 1.001 before clamping.
      {"a\nbig *scrsize\nx *fntsize\ny *RusHelp\n", 1.001, 8, true},
      // A line without its key keeps the setting; comment lines are skipped.
      {"a\n* note\n1.5 scrsize\n*12 *fntsize\n12 *fntsize\n", 1.0, 12, true},
      // Windows line ends and tabs.
      {"a\r\n1.25\t*scrsize\r\n12 *fntsize\r\n0 *RusHelp\r\n", 1.25, 12, false},
      {"a\n", 1.0, 10, true},
  };
  for (const auto& c : cases) {
    // Each case starts from the defaults, which the last case shows are 1.0, 10 and true.
    ResetCommonGlobals();
    Write("rivar.fn", c.text);
    DialogResult = 1;
    LoadScreenSettings(Path("rivar.fn"));
    EXPECT_EQ(IniFileName, "a");
    EXPECT_DOUBLE_EQ(ScreenScale, c.scale) << c.text;
    EXPECT_EQ(FontSize, c.font) << c.text;
    EXPECT_EQ(RusHelp, c.rus) << c.text;
    EXPECT_EQ(DialogResult, 1) << c.text;  // a bad line does not end the program
  }
  EXPECT_TRUE(recorder.texts.empty());
}

TEST_F(SettingsFiles, MissingOrEmptySettingsFileChangesNothing) {
  IniFileName = "keep";
  ScreenScale = 1.25;
  LoadScreenSettings(Path("none.fn"));
  Write("empty.fn", "");
  LoadScreenSettings(Path("empty.fn"));
  EXPECT_EQ(IniFileName, "keep");
  EXPECT_EQ(ScreenScale, 1.25);
}

// Names that are no settings file: a pipe (which would block the start for good), a
// device that never ends, a folder, a file above the readers' limit (sparse: nothing
// of it is written or read). Each is refused at once with the readers' message, and
// nothing changes.
TEST_F(SettingsFiles, NoRegularFileIsReadAndEachIsNamed) {
  // Opening a FIFO for reading with no writer blocks, so a loader that opened it would fail the
  // one-second check below.
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_directory(dir / "folder");
  Write("big", "");
  // The file is made sparse and one byte over MaxInputFileBytes, so the size check refuses it
  // without reading.
  fs::resize_file(dir / "big", MaxInputFileBytes + 1);
  const std::pair<const char*, const char*> cases[] = {{"pipe", " is not a regular file"},
                                                       {"zero", " is not a regular file"},
                                                       {"folder", " is not a regular file"},
                                                       {"big", " is too large: more than 64 MB"}};
  for (const auto& [name, refusal] : cases) {
    recorder.texts.clear();
    IniFileName = "keep";
    ScreenScale = 1.25;
    SpectrumDir = "data";
    Spectra[1]->FlightPath = 12.5;
    const auto start = std::chrono::steady_clock::now();
    LoadScreenSettings(Path(name));
    // Both readers get the same name, so two identical refusal messages are expected.
    ReadWriteDefaultsFile(Path(name), 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0) << name;
    EXPECT_EQ(recorder.texts, std::vector<std::string>(2, Path(name) + refusal));
    EXPECT_EQ(IniFileName, "keep");
    EXPECT_EQ(ScreenScale, 1.25);
    EXPECT_EQ(SpectrumDir, "data");
    EXPECT_EQ(Spectra[1]->FlightPath, 12.5);
  }
}

TEST_F(SettingsFiles, UnwritableFilesAreSkippedSilently) {
  // The folder does not exist: the save must neither create it nor show a message.
  const std::string name = (dir / "missing dir" / "rivar.fn").string();
  SaveScreenSettings(name);
  ReadWriteDefaultsFile((dir / "missing dir" / "rivar.def").string(), 1);
  EXPECT_FALSE(fs::exists(dir / "missing dir"));
  EXPECT_TRUE(recorder.texts.empty());
  // An existing file stays whole when it cannot be replaced.
  Write("rivar.fn", "old\n");
  // A read-only folder makes replacing the file fail. Permissions come back before reading so
  // TearDown can delete the folder.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  SaveScreenSettings(Path("rivar.fn"));
  fs::permissions(dir, fs::perms::owner_all);
  // Root ignores the permission bits, so the save may succeed there and the check is skipped.
  if (::geteuid() != 0) {
    EXPECT_EQ(Read("rivar.fn"), "old\n");
  }
}

// The folder line is followed by six numbers right-aligned in twelve columns, with no trailing
// zeros added.
TEST_F(SettingsFiles, DefaultsFileFormatAndRoundTrip) {
  TSpectrum& s = *Spectra[1];
  SpectrumDir = "/data/spectra";
  s.ChannelWidth = 10.24;
  s.Delay = -12.5;
  s.BraggAngle = 88.3;
  s.FlightPath = 18.72;
  s.Width0 = 3.5;
  s.Wavelength = 1.0666;
  ReadWriteDefaultsFile(Path("rivar.def"), 1);
  // Every value with the digits it was entered with.
  EXPECT_EQ(Read("rivar.def"),
            "/data/spectra\n"
            "       10.24\n"
            "       -12.5\n"
            "        88.3\n"
            "       18.72\n"
            "         3.5\n"
            "      1.0666\n");
  // Fresh spectra hold the default values, so each field read below must come from the file.
  FreeSpectra();
  CreateSpectra(dir.string());
  SpectrumDir.clear();
  ReadWriteDefaultsFile(Path("rivar.def"), 0);
  const TSpectrum& t = *Spectra[1];
  EXPECT_EQ(SpectrumDir, "/data/spectra");
  EXPECT_DOUBLE_EQ(t.ChannelWidth, 10.24);
  EXPECT_DOUBLE_EQ(t.Delay, -12.5);
  EXPECT_DOUBLE_EQ(t.BraggAngle, 88.3);
  EXPECT_DOUBLE_EQ(t.FlightPath, 18.72);
  EXPECT_DOUBLE_EQ(t.Width0, 3.5);
  EXPECT_EQ(t.Wavelength, 1.0666);
  // A calibration of many digits, and numbers that need an exponent, read back exact.
  for (const double v : {1491.69, 10.366903, 1.0 / 3, 2.5e-7, -123456.789}) {
    Spectra[1]->Delay = v;
    ReadWriteDefaultsFile(Path("rivar.def"), 1);
    Spectra[1]->Delay = 0.5;
    ReadWriteDefaultsFile(Path("rivar.def"), 0);
    EXPECT_EQ(Spectra[1]->Delay, v);
  }
}

TEST_F(SettingsFiles, DefaultsKeepTheFieldsOfZeroEmptyAndMissingLines) {
  TSpectrum& s = *Spectra[1];
  const double flight = s.FlightPath, bragg = s.BraggAngle, w0 = s.Width0, lambda = s.Wavelength;
  // A "*" comment line is skipped, CRLF endings are accepted, the exponent form reads as 20, and
  // "3.0 * delay" gives its leading number. The four missing lines keep their fields.
  Write("rivar.def", "* spectra\r\n/data\r\n 2.000E+0001\r\n 3.0 * delay\r\n");
  ReadWriteDefaultsFile(Path("rivar.def"), 0);
  EXPECT_EQ(SpectrumDir, "/data");
  EXPECT_EQ(s.ChannelWidth, 20.0);
  EXPECT_EQ(s.Delay, 3.0);
  EXPECT_EQ(s.BraggAngle, bragg);
  EXPECT_EQ(s.FlightPath, flight);
  EXPECT_EQ(s.Width0, w0);
  EXPECT_EQ(s.Wavelength, lambda);

  Write("rivar.def", "/d\n64\n1\n\n0\nx\n2.5\n");
  ReadWriteDefaultsFile(Path("rivar.def"), 0);
  EXPECT_EQ(s.BraggAngle, bragg);   // empty line
  EXPECT_EQ(s.FlightPath, 25.0);    // 0
  EXPECT_EQ(s.Width0, w0);          // no number
  EXPECT_EQ(s.Wavelength, 2.5);

  // A missing file leaves SpectrumDir from the previous read and shows no message.
  ReadWriteDefaultsFile(Path("none.def"), 0);
  EXPECT_EQ(SpectrumDir, "/d");
  EXPECT_TRUE(recorder.texts.empty());
}

// Values no instrument can have keep the defaults, field by field.
TEST_F(SettingsFiles, DefaultsOutsideSensibleRangesKeepTheDefaults) {
  TSpectrum& s = *Spectra[1];
  struct {
    double ChannelWidth, Delay, BraggAngle, FlightPath, Width0, Wavelength;
  } before{s.ChannelWidth, s.Delay, s.BraggAngle, s.FlightPath, s.Width0, s.Wavelength};
  // Each line is outside the range its field accepts (or is "nan"), so each field keeps its value
  // independently of the others.
  Write("rivar.def", "/d\n-64\n1e300\n95\n-3\n1e9\nnan\n");
  ReadWriteDefaultsFile(Path("rivar.def"), 0);
  EXPECT_EQ(s.ChannelWidth, before.ChannelWidth);  // negative
  EXPECT_EQ(s.Delay, before.Delay);                // beyond a million channels
  EXPECT_EQ(s.BraggAngle, before.BraggAngle);      // beyond 90 degrees
  EXPECT_EQ(s.FlightPath, before.FlightPath);      // negative
  EXPECT_EQ(s.Width0, before.Width0);              // enormous
  EXPECT_EQ(s.Wavelength, before.Wavelength);      // no number
  // Values near the edges of the ranges, negative Delay and Width0 among them, are all taken.
  Write("rivar.def", "/d\n0.5\n-1.5e5\n89.5\n9000\n-2\n99\n");
  ReadWriteDefaultsFile(Path("rivar.def"), 0);
  EXPECT_EQ(s.ChannelWidth, 0.5);
  EXPECT_EQ(s.Delay, -1.5e5);
  EXPECT_EQ(s.BraggAngle, 89.5);
  EXPECT_EQ(s.FlightPath, 9000.0);
  EXPECT_EQ(s.Width0, -2.0);
  EXPECT_EQ(s.Wavelength, 99.0);
}

TEST_F(SettingsFiles, DefaultsWithoutSpectraDoNothing) {
  FreeSpectra();
  SpectrumDir = "/x";
  // With no spectra, writing creates no file and reading leaves SpectrumDir untouched.
  ReadWriteDefaultsFile(Path("rivar.def"), 1);
  EXPECT_FALSE(fs::exists(dir / "rivar.def"));
  Write("rivar.def", "/y\n1\n");
  ReadWriteDefaultsFile(Path("rivar.def"), 0);
  EXPECT_EQ(SpectrumDir, "/x");
}

}  // namespace
