// The Info report windows answered by a scripted person.
#include "crystal/ui/info_report_dialogs.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/crystal_records.h"
#include "core/exchange.h"
#include "core/peak_search.h"
#include "core/settings_files.h"
#include "core/ui/dialog_form.h"
#include "platform/responder.h"
#include "support/layout_font.h"

namespace {

// Fixture with two phases of 4 A cubic cells and Form2 pointing at its own form; TearDown clears
// the message handler and Form2 so nothing reaches the form after it is destroyed.
class InfoReportDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenScale = 1.0;
    FontSize = LayoutFont();
    Form2 = &form2;
    InstallDialogHandlers();
    ResetAnalysisState();
    ResetCrystalRecords();
    NoCrystalInfo = false;
    NPhases = 2;
    for (int p = 1; p <= 2; ++p) {
      Phases[p].A = Phases[p].B = Phases[p].C = 4;
      // 64 is 4 cubed, matching the cell lengths.
      Phases[p].Volume = 64;
    }
  }
  void TearDown() override {
    SetMessageHandler({});
    Form2 = nullptr;
    ResetCrystalRecords();
    ResetAnalysisState();
    MarkedCount = 0;
  }

  TForm2 form2;
};

TEST_F(InfoReportDialogs, PhaseWindowsGoOnWithOkAndStopAtCancel) {
  {
    TScriptedResponder person;
    ResponderScope scope(&person);
    person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });
    person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });
    ShowPhaseInformation();
    ASSERT_EQ(person.FormCaptions.size(), 2u);
    EXPECT_EQ(person.FormCaptions[0], " Phase 1 information");
    EXPECT_EQ(person.FormCaptions[1], " Phase 2 information");
    EXPECT_EQ(InfoText.Lines[1], "Direct lattice  =   4.00000   4.00000   4.00000");
    // Lines is 1-based, so Lines[Count] is the last line.
    EXPECT_EQ(InfoText.Lines[InfoText.Count], "Warning, no space group");
  }
  TScriptedResponder person;
  ResponderScope scope(&person);
  // Button2 on the first window stops the loop, so the second phase is never shown and nothing
  // stays queued.
  person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });
  ShowPhaseInformation();
  EXPECT_EQ(person.FormCaptions.size(), 1u);
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_DOUBLE_EQ(Phases[1].A, 4);  // a report changes nothing
}

TEST_F(InfoReportDialogs, WithoutPhasesOnlyAMessage) {
  // With no crystal info, each of the three calls only gives the message and opens no window.
  NoCrystalInfo = true;
  TScriptedResponder person;
  ResponderScope scope(&person);
  ShowPhaseInformation();
  ShowAtomicInformation();
  ShowHklInformation();
  EXPECT_TRUE(person.FormCaptions.empty());
  EXPECT_EQ(person.Texts, (std::vector<std::string>{"No phase information", "No phase information",
                                                    "No phase information"}));
}

TEST_F(InfoReportDialogs, AtomWindowAndHklWindowsWithoutSpectrum) {
  TScriptedResponder person;
  ResponderScope scope(&person);
  person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });
  ShowAtomicInformation();
  ASSERT_EQ(person.FormCaptions.size(), 1u);
  EXPECT_EQ(person.FormCaptions[0], " Atomic information.");
  // One line per phase, the second saying it has no atoms.
  EXPECT_EQ(InfoText.Count, 2);
  EXPECT_EQ(InfoText.Lines[2], "No atoms for phase 2");

  Phases[2].HklCount = 1;
  Hkls[1][2].H = 2;
  Hkls[1][2].Multiplicity = 6;
  Hkls[1][2].D = 2;
  // With no current spectrum, channels cannot be computed and the channel columns stay zero.
  CurSpectrum = 0;  // no spectrum: no channels
  person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });
  ShowHklInformation();
  // Phase 1 has no hkls, so only phase 2 gets a window.
  EXPECT_TRUE(person.Saw("No spectral info for channel calculation"));
  EXPECT_TRUE(person.Saw("No hkls for phase 1"));
  ASSERT_EQ(person.FormCaptions.size(), 2u);
  EXPECT_EQ(person.FormCaptions[1], " Phase 2 HKLs");
  EXPECT_EQ(InfoText.Lines[4], "   1   2   0   0   6    2.0000       0.0    0.000   0.000   0.000   0.000");
}

TEST_F(InfoReportDialogs, PointsWindowAndTooManyPoints) {
  MarkedCount = 1;
  // 41.5 is shown rounded as "42".
  MarkedPos[1] = 41.5;
  PointModels[1] = 2;
  TScriptedResponder person;
  ResponderScope scope(&person);
  person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });
  ShowPointsAndModels();
  ASSERT_EQ(person.FormCaptions.size(), 1u);
  EXPECT_EQ(person.FormCaptions[0], " 1 points and model numbers");
  EXPECT_EQ(InfoText.Count, 1);
  EXPECT_EQ(InfoText.Lines[1], "42   2");

  // 501 is over the limit of 500, so only the message appears and no window is added.
  MarkedCount = 501;
  ShowPointsAndModels();
  EXPECT_EQ(person.FormCaptions.size(), 1u);
  EXPECT_TRUE(person.Saw("Too many points,>500"));
}

TEST_F(InfoReportDialogs, IniFileNameCancelKeepsTheName) {
  IniFileName = "/tmp/somewhere/run";
  TScriptedResponder person;
  ResponderScope scope(&person);
  // nullopt cancels the file dialog; the proposed name has ".ini" added to the current name.
  person.QueueFile(std::nullopt);
  AskIniFileName();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(IniFileName, "/tmp/somewhere/run");
  ASSERT_EQ(person.FileDialogs.size(), 1u);
  EXPECT_EQ(person.FileDialogs[0].Title, "Enter INI-file name");
  EXPECT_EQ(person.FileDialogs[0].FileName, "/tmp/somewhere/run.ini");
}

TEST_F(InfoReportDialogs, ChosenIniFileIsShownForEditing) {
  // The process id keeps this directory apart from other runs.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("rivar_info_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "a.ini").string();
  std::ofstream(file) << "* comment\nIS\n";
  IniFileName = (dir / "b.ini").string();
  TScriptedResponder person;
  ResponderScope scope(&person);
  person.QueueFile(file);
  person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });
  // Answers the "Save the file?" question after the editing window closes.
  person.QueueMessageAnswer(mrNo);  // not saved
  AskIniFileName();
  EXPECT_EQ(IniFileName, file);
  EXPECT_EQ(person.FormCaptions.size(), 1u);
  EXPECT_TRUE(person.Saw("Save the file?"));
  std::filesystem::remove_all(dir);
}

}  // namespace
