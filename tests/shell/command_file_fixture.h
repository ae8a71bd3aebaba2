#pragma once
// The command-file reader on the offscreen platform: the objects of start-up, a
// fresh analysis, a scratch directory for the files a command names, and a scripted
// person answering every dialog.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/analysis_state.h"
#include "core/crystal_records.h"
#include "core/least_squares.h"
#include "core/peak_model.h"
#include "core/spectrum.h"
#include "shell/command_file_dialogs.h"
#include "shell/command_files.h"
#include "support/dialog_test_fixture.h"

class CommandFileTest : public DialogTest {
 protected:
  void SetUp() override {
    ShowForms();
    OpenScratchProtocol();
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("rivar_cmd_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    CreateSpectra(dir_.string());
    CreatePeakModels();
    CreateFitObj();
    ResetCrystalRecords();
    ResetAnalysisState();
    NoErrorDiagnostics = false;
    InstallCommandFileDialogs();
  }
  void TearDown() override {
    SetCommandFileWindows({});
    FreeSpectra();
    FreePeakModels();
    ResetCrystalRecords();
    ResetAnalysisState();
    CloseScratchProtocol();
    HideForms();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Runs text as a command file of the set, without the step-wise boxes.
  void Run(const std::string& text, bool iniSet = true) {
    ResetAnalysisState();
    RunCommandFile(text, "test.ini", iniSet, false);
  }
  // File > Input Ini-file of `path`: the open dialog, then OK on the start form.
  void InputIniFile(const std::string& path) {
    person.QueueFile(path);
    person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });
    ReadIniFile(true);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // An example as a clone holds it: examples/<name> in the scratch directory with the
  // measured data in data/ beside it, to be read from another current directory.
  std::string Example(const std::string& name) const {
    const std::filesystem::path folder = dir_ / "examples";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(std::filesystem::path(RIVAR_SOURCE_DIR) / "examples" / name, folder / name,
                               std::filesystem::copy_options::overwrite_existing);
    if (!std::filesystem::exists(folder / "data"))
      std::filesystem::create_directory_symlink(std::filesystem::path(RIVAR_DATA_DIR), folder / "data");
    return (folder / name).string();
  }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name);
  }
  // The lines written to the results file so far.
  std::string Protocol() const {
    std::fflush(ProtocolFile);
    std::rewind(ProtocolFile);
    std::string text;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, ProtocolFile)) text += buffer;
    std::fseek(ProtocolFile, 0, SEEK_END);
    return text;
  }
  // Spectrum 1: time of flight, counts 5..11 over channels 1..1000, calibrated as the
  // effective spectrum.
  static void ShellLikeSpectrum() {
    TSpectrum& s = *Spectra[1];
    s.First = s.AnalysisFirst = 1;
    s.Last = s.AnalysisLast = 1000;
    s.Kind = 0;
    for (int c = 1; c <= 1000; ++c) {
      s.Counts[static_cast<std::size_t>(c)] = 5 + c % 7;
      s.Errors[static_cast<std::size_t>(c)] = 1;
    }
    s.Loaded = true;
  }
  bool SawPrefix(const std::string& prefix) const {
    for (const std::string& t : person.Texts)
      if (t.rfind(prefix, 0) == 0) return true;
    return false;
  }

  std::filesystem::path dir_;
};
