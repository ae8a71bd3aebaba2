// Parameters to the clipboard and to files, answered by a scripted person.
#include "crystal/ui/parameter_export.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/exchange.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/peak_search.h"
#include "core/ui/dialog_form.h"
#include "crystal/parameter_block.h"
#include "platform/clipboard.h"
#include "platform/responder.h"
#include "support/layout_font.h"

namespace {

// Reads the whole file into one string, so a test can compare a written file with the expected
// block in a single check.
std::string ReadAll(const std::string& name) {
  std::ifstream in(name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fixture sets peak analysis (mode 3) with no marked peaks and fills record k with the value k
// in both the parameter array and the fit object. Each test therefore has n distinct values to
// find in what is exported.
class ParameterExport : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenScale = 1.0;
    FontSize = LayoutFont();
    Form2 = &form2;
    InstallDialogHandlers();
    ResetAnalysisState();
    ResetParamLayoutState();
    ResetParameterBlockState();
    MainMode = 3;
    ParamArrayMode = 3;
    MarkedCount = 0;
    CreateFitObj();
    CalcParamArraySize(n, 3);
    for (int k = 1; k <= n; ++k) ParamArray[k].Value = k;
    FitObj->NPar = n;
    for (int k = 1; k <= n; ++k) FitObj->Params[k] = ParamArray[k];
    // The process id in the directory name keeps test processes running at the same time out of
    // each other's files. TearDown removes the whole directory.
    dir = std::filesystem::temp_directory_path() / ("rivar_export_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // Clears the message handler so that a later test does not start with one left over from this
    // fixture.
    SetMessageHandler({});
    Form2 = nullptr;
    FreeFitObj();
    ResetParamLayoutState();
    ResetParameterBlockState();
    ResetAnalysisState();
    std::filesystem::remove_all(dir);
  }

  TForm2 form2;
  int n = 0;
  std::filesystem::path dir;
};

// The clipboard holds two address lines and then the same block that files receive. A missing
// final newline is added before comparing, so the check does not depend on the clipboard keeping
// it. Parsed back, there are 2 address lines, 2 heading lines (the third names the peak mode) and
// one line per record.
TEST_F(ParameterExport, ClipboardTextIsAddressedBlock) {
  ASSERT_GT(n, 0);
  SetClipboardText("old");
  SendParametersToClipboard();
  std::string expected = "SERVER   =   RIVAR\nTOPIC    =   PARAMETERS\n";
  for (const std::string& line : ParameterBlockLines()) expected += line + "\n";
  std::string text = ClipboardText();
  if (!text.empty() && text.back() != '\n') text += '\n';
  EXPECT_EQ(text, expected);
  const std::vector<std::string> lines = ClipboardParameterLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[2], "*   Peak(Exp) analysis parameters");
  EXPECT_EQ(lines.size(), 2u + 2u + static_cast<size_t>(n));
}

// With both the first and the third pending flags set, the save is refused with a message, before
// any dialog is shown.
TEST_F(ParameterExport, NoFitYetIsRefused) {
  FitPending[0] = FitPending[2] = true;
  TScriptedResponder person;
  ResponderScope scope(&person);
  SaveParametersToFile();
  EXPECT_TRUE(person.Saw("No fitting yet performed"));
  EXPECT_TRUE(person.FormCaptions.empty());
}

// Item 1 of the first dialog chooses a named file, and the second dialog takes the name. The file
// then holds exactly the block, and the stored file name becomes the typed one.
TEST_F(ParameterExport, NamedFileAfterRietveldFitOnly) {
  FitPending[0] = false;
  FitPending[2] = true;
  const std::string name = (dir / "P1.PAR").string();
  ParamFileName = "old.par";
  TScriptedResponder person;
  ResponderScope scope(&person);
  person.QueueForm([](TForm& f) {
    EXPECT_TRUE(SelectItem(f, "RadioGroup1", 1));
    PressButton(f, "Button1");
  });
  person.QueueForm([&](TForm& f) {
    EXPECT_TRUE(SetEditText(f, "Edit1", name));
    PressButton(f, "Button1");
  });
  SaveParametersToFile();
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(MenuChoice, 1);
  EXPECT_TRUE(IoOK);
  EXPECT_EQ(ParamFileName, name);
  std::string expected;
  for (const std::string& line : ParameterBlockLines()) expected += line + "\n";
  EXPECT_EQ(ReadAll(name), expected);
}

// Cancel in the first dialog, or OK there and then Cancel in the name dialog, keeps the old name
// and writes no file.
TEST_F(ParameterExport, CancelInEitherDialogChangesNothing) {
  FitPending[0] = false;
  ParamFileName = "old.par";
  TScriptedResponder person;
  ResponderScope scope(&person);
  person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });
  SaveParametersToFile();
  EXPECT_EQ(DialogResult, 0);
  person.QueueForm([](TForm& f) {
    EXPECT_TRUE(SelectItem(f, "RadioGroup1", 1));
    PressButton(f, "Button1");
  });
  person.QueueForm([&](TForm& f) {
    EXPECT_TRUE(SetEditText(f, "Edit1", (dir / "X.PAR").string()));
    PressButton(f, "Button2");
  });
  SaveParametersToFile();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(ParamFileName, "old.par");
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(ParameterExport, ResultsFileGetsTheBlock) {
  FitPending[2] = false;
  const std::string res = (dir / "m.res").string();
  // The protocol file is swapped for a scratch file and restored afterwards, so the rest of the
  // program keeps its own protocol.
  std::FILE* saved = ProtocolFile;
  ProtocolFile = std::fopen(res.c_str(), "w");
  ASSERT_NE(ProtocolFile, nullptr);
  TScriptedResponder person;
  ResponderScope scope(&person);
  person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });  // default: res-file
  SaveParametersToFile();
  std::fclose(ProtocolFile);
  ProtocolFile = saved;
  EXPECT_EQ(MenuChoice, 0);
  EXPECT_EQ(person.FormCaptions.size(), 1u);  // no file dialog
  std::string expected;
  for (const std::string& line : ParameterBlockLines()) expected += line + "\n";
  EXPECT_EQ(ReadAll(res), expected);
}

// A name inside directories that do not exist cannot be opened. The save reports a wrong filename
// and clears the I/O flag.
TEST_F(ParameterExport, UnwritableFileSaysWrongFilename) {
  FitPending[0] = false;
  TScriptedResponder person;
  ResponderScope scope(&person);
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 1);
    PressButton(f, "Button1");
  });
  const std::string name = (dir / "no" / "such" / "P.PAR").string();
  person.QueueForm([&](TForm& f) {
    SetEditText(f, "Edit1", name);
    PressButton(f, "Button1");
  });
  SaveParametersToFile();
  EXPECT_FALSE(IoOK);
  EXPECT_TRUE(person.Saw("Wrong filename"));
}

}  // namespace
