// Names that are no ordinary file: devices that never end, a pipe that never
// delivers, a directory, a file above the reader's limit. Each reader refuses them at
// once with a message naming the file and leaves the state as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/file_names.h"
#include "core/param_layout.h"
#include "core/spectrum.h"
#include "spectra/spectrum_io.h"
#include "shell/command_file_fixture.h"

namespace {

class HostileFiles : public CommandFileTest {
 protected:
  struct Hostile {
    std::string Path;
    std::string Message;
  };

  // The same five kinds under names ending in `ext`: /dev/zero and /dev/urandom
  // through links (a command-file name gets ".ini" added when it has no dot).
  std::vector<Hostile> MakeHostile(const std::string& ext) {
    namespace fs = std::filesystem;
    std::vector<Hostile> list;
    for (const char* device : {"/dev/zero", "/dev/urandom"}) {
      const std::string link = Path(fs::path(device).filename().string() + ext);
      fs::create_symlink(device, link);
      list.push_back({link, link + " is not a regular file"});
    }
    const std::string fifo = Path("pipe" + ext);
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    list.push_back({fifo, fifo + " is not a regular file"});
    const std::string dir = Path("folder" + ext);
    fs::create_directory(dir);
    list.push_back({dir, dir + " is not a regular file"});
    // Sparse: no disk space, and nothing of it is read.
    const std::string big = Path("big" + ext);
    Write("big" + ext, "");
    fs::resize_file(big, MaxInputFileBytes + 1);
    list.push_back({big, big + " is too large: more than 64 MB"});
    return list;
  }

  static double SecondsOf(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

TEST_F(HostileFiles, InputIniFileRefusesEachAtOnce) {
  for (const Hostile& h : MakeHostile(".ini")) {
    SCOPED_TRACE(h.Path);
    MainMode = 3;
    IniFileName = "before.ini";
    person.Texts.clear();
    // A pipe read would block for good; the rest would read without end.
    EXPECT_LT(SecondsOf([&] { InputIniFile(h.Path); }), 1.0);
    EXPECT_EQ(person.Texts, std::vector<std::string>{h.Message});
    EXPECT_EQ(DialogResult, 0);
    EXPECT_EQ(IniFileName, "before.ini");
    EXPECT_EQ(MainMode, 3);
  }
}

// A command file naming them as a text spectrum or as a parameter file.
TEST_F(HostileFiles, CommandFileReadersRefuseEachAtOnce) {
  for (const Hostile& h : MakeHostile(".dat")) {
    SCOPED_TRACE(h.Path);
    const bool directory = std::filesystem::is_directory(h.Path);
    // Spectra have always met a directory, their first name, as one that cannot be opened.
    const std::string spectrumMessage = directory ? h.Path + ": opening failure; " + LineBreak + "file may be Read_Only"
                                                  : h.Message;
    person.Texts.clear();
    Spectra[1]->Counts[3] = 7;
    EXPECT_LT(SecondsOf([&] {
                Run("Set the Mode\n1\nInput the Spectrum\n" + h.Path + "\n1 3 1 6 1 6 10 0 4 75 5 4 6 6 3 0 0 0\n");
              }),
              1.0);
    ASSERT_FALSE(person.Texts.empty());
    EXPECT_EQ(person.Texts.front(), spectrumMessage);
    EXPECT_EQ(Spectra[1]->Counts[3], 7);

    person.Texts.clear();
    ParamArray[1].Value = 0.25;
    EXPECT_LT(SecondsOf([&] { Run("IPA\n" + h.Path + "\n"); }), 1.0);
    ASSERT_FALSE(person.Texts.empty());
    EXPECT_EQ(person.Texts.front(), h.Message);
    EXPECT_EQ(ParamArray[1].Value, 0.25);
  }
}

TEST_F(HostileFiles, DSpacingReaderRefusesEachAtOnce) {
  for (const Hostile& h : MakeHostile(".dsp")) {
    SCOPED_TRACE(h.Path);
    person.Texts.clear();
    DSpacingCount = 2;
    EXPECT_LT(SecondsOf([&] { ReadDSpacingFile(h.Path); }), 1.0);
    EXPECT_EQ(person.Texts, std::vector<std::string>{h.Message});
    EXPECT_EQ(DialogResult, 0);
    EXPECT_EQ(DSpacingCount, 2);
  }
}

}  // namespace
