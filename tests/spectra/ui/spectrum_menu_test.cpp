// The File menu's spectrum items and the start-up's effective spectrum, through
// the main window.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "core/analysis_state.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "platform/responder.h"
#include "shell/main_window.h"
#include "shell/shell_fixture.h"
#include "shell/startup.h"
#include "spectra/spectrum_io.h"

namespace {

// Form2 points at the fixture's dialog form during each test, and each test writes its files into
// its own temporary directory, which QTemporaryDir removes when the fixture is destroyed.
class SpectrumMenu : public ShellTest {
 protected:
  // The dialog form exists from start-up on, as in the program.
  void SetUp() override {
    ShellTest::SetUp();
    Form2 = &form2;
  }
  void TearDown() override {
    Form2 = nullptr;
    ShellTest::TearDown();
  }
  std::string WriteFile(const std::string& name, const std::string& text) const {
    const std::string path = dir.path().toStdString() + "/" + name;
    // The file is opened in binary mode so the text is written with the line endings as given. The
    // temporary stream is flushed and closed at the end of the statement, before the path is
    // returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  QTemporaryDir dir;
  TForm2 form2;
};

TEST_F(SpectrumMenu, InputTheSpectrumReadsThroughTheDialogAndReports) {
  MainMode = 0;
  CurSpectrum = 0;  // the effective spectrum was current: spectrum 1 is read
  const std::string file = WriteFile("menu.sp", "0 5 9 12 30 12 9 5 0\n");
  person.QueueFile(file);
  person.QueueForm([](TForm& f) {
    EXPECT_EQ(f.Caption(), " Spectrum 1 input");
    SelectItem(f, "RadioGroup1", 2);
    SelectItem(f, "RadioGroup2", 0);
    PressButton(f, "Button1");
  });
  person.QueueMessageAnswer(mrYes);  // Poisson variance
  // These two OK presses answer the two forms that follow the read.
  for (int i = 0; i < 2; ++i) person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });
  ASSERT_TRUE(RunMenuCommand("&File", "Input the Spectrum"));
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(CurSpectrum, 1);
  const TSpectrum& s = *Spectra[1];
  EXPECT_EQ(s.FileName, file);
  EXPECT_EQ(s.Last, 9);
  EXPECT_DOUBLE_EQ(s.Counts[5], 30.0);
  // With Poisson variance chosen, the error is sqrt(counts + 1): a count of 30 gives sqrt(31).
  EXPECT_DOUBLE_EQ(s.Errors[5], std::sqrt(31.0));
  EXPECT_EQ(Form1->Label1->Caption(), "The spectrum read in.  Poisson variance set up");

  // Cancel: the spectrum stays as read.
  person.QueueFile(std::nullopt);
  ASSERT_TRUE(RunMenuCommand("&File", "Input the Spectrum"));
  EXPECT_EQ(Spectra[1]->FileName, file);
}

TEST_F(SpectrumMenu, EffectiveSpectrumAndOutputItems) {
  // The comma operator runs the selection first, then the button press.
  person.QueueForm([](TForm& f) { SelectItem(f, "RadioGroup1", 1), PressButton(f, "Button1"); });
  ASSERT_TRUE(RunMenuCommand("&File", "Input Effective Spectrum"));
  EXPECT_EQ(Spectra[0]->FileName, "TK4-vanadium");
  EXPECT_EQ(CurSpectrum, 1);

  person.QueueForm([](TForm& f) {
    EXPECT_EQ(f.Caption(), " Output of the current spectrum (1) ToF");
    PressButton(f, "Button2");
  });
  ASSERT_TRUE(RunMenuCommand("&File", "Output the Spectrum"));
  EXPECT_EQ(person.PendingForms(), 0u);
  // Button2 cancels the output dialog, and DialogResult 0 records that.
  EXPECT_EQ(DialogResult, 0);
}

TEST(SpectrumStartUp, TheEffectiveSpectrumStartsAsTheVanadiumCurve) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto previousDir = std::filesystem::current_path();
  // The program starts in an empty temporary directory, so it reads no files left from elsewhere.
  std::filesystem::current_path(dir.path().toStdString());
  TScriptedResponder person;
  ResponderScope scope(&person);
  person.QueueForm([](TForm& form) {
    SelectItem(form, "RadioGroup1", 2);  // go on
    PressButton(form, "Button1");
  });
  std::string name;
  double count73 = 0;
  // The wait callback reads spectrum 0 while the program is running, then chooses Exit so that
  // RunProgram returns.
  person.QueueWait([&] {
    name = Spectra[0]->FileName;
    count73 = Spectra[0]->Counts[73];
    RunMenuCommand("&File", "Exit                         Esc  ");
  });
  char arg0[] = "rivar";
  char* argv[] = {arg0, nullptr};
  RunProgram(1, argv);
  // The old directory is restored before any check runs.
  std::filesystem::current_path(previousDir);
  EXPECT_EQ(name, "TK4-vanadium");
  EXPECT_DOUBLE_EQ(count73, 163.0);
}

}  // namespace
