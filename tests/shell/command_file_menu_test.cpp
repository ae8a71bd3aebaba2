#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/analysis_state.h"
#include "core/settings_files.h"
#include "shell/command_files.h"
#include "shell/shell_fixture.h"
#include "support/dialog_test_fixture.h"

namespace {

TEST_F(ShellTest, KeyIAndTheFileMenuReadCommandFiles) {
  const std::string ini = "/tmp/rivar_menu_" + std::to_string(::getpid()) + ".ini";
  const std::string dat = "/tmp/rivar_menu_" + std::to_string(::getpid()) + ".dat";
  std::ofstream(ini) << ".......Set the Mode\n3\n";
  std::ofstream(dat) << "SMW\n2\n";
  const std::string savedName = IniFileName;

  person.QueueFile(ini);
  person.QueueForm(Ok());
  int key = 'I';
  Form1->Form1KeyDown(key, 0);
  // The handler zeroes a key it has handled.
  EXPECT_EQ(key, 0);
  EXPECT_EQ(MainMode, 3);
  EXPECT_EQ(IniFileName, ini);
  EXPECT_EQ(person.FileDialogs.back().DefaultExt, "ini");

  person.QueueFile(dat);
  person.QueueForm(Ok());
  ASSERT_TRUE(RunMenuCommand("&File", "Input TARQ dat-file"));
  EXPECT_EQ(WidthMode, 2);
  EXPECT_EQ(MainMode, 0);  // a reading starts from the Rietveld mode
  EXPECT_EQ(person.FileDialogs.back().DefaultExt, "dat");

  IniFileName = savedName;
  std::remove(ini.c_str());
  std::remove(dat.c_str());
}

}  // namespace
