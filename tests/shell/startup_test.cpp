// The whole run, start-up to exit, on real forms, with the responder playing the person.
#include "shell/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/help_texts.h"
#include "core/least_squares.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "platform/controls.h"
#include "platform/forms.h"
#include "platform/responder.h"
#include "shell/main_window.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string ReadText(const fs::path& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Items of the start-up radio group.
constexpr int kChangeName = 0, kAbort = 1, kGoOn = 2, kComments = 3;

// Each test runs with its own temporary folder as the working directory, so the settings, defaults
// and results files the program writes land there. SetUp clears ParamsNotSaved and SpectrumDir so
// no earlier run's state carries into the next.
class StartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a valid temporary folder the change of directory below would fail, so the test stops
    // here.
    ASSERT_TRUE(dir.isValid());
    previousDir = fs::current_path();
    fs::current_path(dir.path().toStdString());
    ParamsNotSaved.fill(false);
    SpectrumDir.clear();
  }
  void TearDown() override {
    fs::current_path(previousDir);
    ParamsNotSaved.fill(false);
  }

  // The person picks `item` of the start-up dialog and presses OK.
  void ChooseInStartUpDialog(int item) {
    // Each start-up step checks the form caption, so an answer that lands on a different form
    // fails at once.
    person.QueueForm([item](TForm& form) {
      ASSERT_EQ(form.Caption(), " Enter file name");
      ASSERT_TRUE(SelectItem(form, "RadioGroup1", item));
      ASSERT_TRUE(PressButton(form, "Button1"));
    });
  }
  // Once the main loop runs, the person chooses File > Exit.
  void ExitFromMenu() {
    // The menu item text must match exactly, padding included.
    person.QueueWait([] { ASSERT_TRUE(RunMenuCommand("&File", "Exit                         Esc  ")); });
  }
  std::vector<fs::path> ResultsFiles() const {
    std::vector<fs::path> found;
    // Only the top level of the folder is listed, and only names ending in .res count.
    for (const auto& entry : fs::directory_iterator(dir.path().toStdString()))
      if (entry.path().extension() == ".res") found.push_back(entry.path());
    return found;
  }
  fs::path File(const char* name) const { return fs::path(dir.path().toStdString()) / name; }
  // The run: Help of the results-file dialog, then Abort; the lines the Help showed.
  std::vector<std::string> HelpOfTheFirstDialog() {
    // shown is captured by reference and is filled when the second form, the Help page, opens.
    std::vector<std::string> shown;
    // Abort is selected, then Button3 opens Help; once the Help form is closed, Button1 confirms
    // Abort and the run ends.
    person.QueueForm([](TForm& form) {
      ASSERT_TRUE(SelectItem(form, "RadioGroup1", kAbort));
      ASSERT_TRUE(PressButton(form, "Button3"));
      ASSERT_TRUE(PressButton(form, "Button1"));
    });
    person.QueueForm([&shown](TForm& form) {
      // The Help form must hold a TMemo named Memo1, since a failed dynamic_cast gives null here.
      shown = dynamic_cast<TMemo*>(form.FindControl("Memo1"))->Lines();
      ASSERT_TRUE(PressButton(form, "Button1"));
    });
    RunProgram(1, argv);
    // Both queued forms being used up proves the Help page really opened.
    EXPECT_EQ(person.PendingForms(), 0u);
    return shown;
  }

  QTemporaryDir dir;
  fs::path previousDir;
  TScriptedResponder person;
  // scope is declared after person, so the person already exists when the scope installs it.
  ResponderScope scope{&person};
  // argv is a one-argument array ended by null, matching RunProgram(1, argv).
  char arg0[6] = "rivar";
  char* argv[2] = {arg0, nullptr};
};

TEST(ResultsFileName, DayHourAndMinute) {
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 5;
  t.tm_hour = 14;
  t.tm_min = 7;
  t.tm_isdst = -1;
  // mktime reads the fields as local time, and tm_isdst -1 lets it settle daylight saving, so the
  // hour stays 14.
  const std::time_t time = std::mktime(&t);
  // The name is m followed by day, hour and minute, two digits each: day 5 at 14:07 gives m051407.
  EXPECT_EQ(DefaultResultsFileName("/data", time), "/data/m051407.res");
  EXPECT_EQ(DefaultResultsFileName("/data/", time), "/data/m051407.res") << "no second separator";
}

TEST_F(StartUp, GoOnWithCommentsKeepsTheResultsFile) {
  ChooseInStartUpDialog(kComments);
  person.QueueForm([](TForm& form) {
    EXPECT_EQ(form.Caption(), "  Enter the comments ");
    ASSERT_TRUE(SetMemoLines(form, "Memo1", {"sample A", "run 7"}));
    ASSERT_TRUE(PressButton(form, "Button1"));
  });
  ChooseInStartUpDialog(kGoOn);
  ExitFromMenu();
  // The run may cross a minute boundary, so the name of either the minute before or the minute
  // after is accepted.
  const std::time_t before = std::time(nullptr);
  EXPECT_EQ(RunProgram(1, argv), 0);
  const std::time_t after = std::time(nullptr);

  const auto files = ResultsFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].string();
  EXPECT_TRUE(name == DefaultResultsFileName(dir.path().toStdString(), before) ||
              name == DefaultResultsFileName(dir.path().toStdString(), after))
      << name;
  // The comments reach the results file as lines, each ended by a newline.
  EXPECT_EQ(ReadText(files[0]), "sample A\nrun 7\n");
  EXPECT_TRUE(fs::exists(File("rivar.fn")));
  EXPECT_TRUE(fs::exists(File("rivar.def")));
  // Null FitObj and spectra show that the normal exit path released them.
  EXPECT_EQ(FitObj, nullptr) << "exit frees the engine";
  EXPECT_EQ(Spectra[1], nullptr) << "exit frees the spectra";
}

TEST_F(StartUp, ExitRightAwayLeavesNoEmptyResultsFileAndWritesTheSettings) {
  ChooseInStartUpDialog(kGoOn);
  ExitFromMenu();
  RunProgram(1, argv);
  // Nothing was written to the results file, so none is left after exit.
  EXPECT_TRUE(ResultsFiles().empty()) << "an empty results file is deleted";
  const std::string settings = ReadText(File("rivar.fn"));
  // Layout: the folder on the first line, then scale, font size and help flag, each right-aligned
  // in ten columns and followed by its starred key.
  EXPECT_EQ(settings, dir.path().toStdString() + "\n    1.0000 *scrsize\n        10 *fntsize\n         1 *RusHelp\n");
  const std::string defaults = ReadText(File("rivar.def"));
  EXPECT_EQ(defaults.substr(0, defaults.find('\n')), dir.path().toStdString());
}

// A settings file that cannot be written (here a folder stands in its place) is
// named at exit, and the program still ends.
TEST_F(StartUp, SettingsThatCannotBeWrittenAreNamed) {
  // A directory at the settings path makes opening it for writing fail.
  fs::create_directory(File("rivar.fn"));
  ChooseInStartUpDialog(kGoOn);
  ExitFromMenu();
  RunProgram(1, argv);
  EXPECT_TRUE(fs::exists(File("rivar.def")));
  const std::string dirText = dir.path().toStdString();
  // If the check fails, the last message is printed to show what was said instead.
  EXPECT_TRUE(person.Saw("Settings not saved:\n" + dirText + "/rivar.fn")) << (person.Texts.empty() ? "" : person.Texts.back());
}

TEST_F(StartUp, SettingsAreWrittenAfterTheDefaults) {
  ChooseInStartUpDialog(kGoOn);
  ExitFromMenu();
  RunProgram(1, argv);
  ASSERT_TRUE(fs::exists(File("rivar.def")));
  ASSERT_TRUE(fs::exists(File("rivar.fn")));
  // Equal times also pass, since both files may be written within one clock tick.
  EXPECT_LE(fs::last_write_time(File("rivar.def")), fs::last_write_time(File("rivar.fn")));
}

TEST_F(StartUp, GoOnOverwritesAResultsFileOfTheSameMinuteWithoutAsking) {
  // Both names of the minute the test may run in hold an older report.
  const std::time_t now = std::time(nullptr);
  // The current minute and the next are both covered, because the start may fall into the next
  // minute.
  for (std::time_t t : {now, now + 60})
    std::ofstream(DefaultResultsFileName(dir.path().toStdString(), t)) << "old report\n";
  ChooseInStartUpDialog(kGoOn);
  person.QueueWait([] { WriteProtocolLine("new report"); });
  ExitFromMenu();
  RunProgram(1, argv);
  // The person recorded no message, so the file was overwritten without a question.
  EXPECT_TRUE(person.Texts.empty()) << "no question before overwriting";
  int fresh = 0;
  // Exactly one file carries the new line; the other keeps its old report.
  for (const fs::path& file : ResultsFiles())
    if (ReadText(file) == "new report\n") ++fresh;
  EXPECT_EQ(fresh, 1);
}

TEST_F(StartUp, AScreenScaleFromTheSettingsFileLaysOutBothFormsAgain) {
  // Scale 1.5 comes from this file, and the window width read below shows it was applied.
  std::ofstream(File("rivar.fn")) << "last.ini\n    1.5000 *scrsize\n        12 *fntsize\n         0 *RusHelp\n";
  ChooseInStartUpDialog(kGoOn);
  int width = 0;
  // The width is read while the main loop waits, after the forms are laid out.
  person.QueueWait([&width] { width = Form1->Width(); });
  ExitFromMenu();
  RunProgram(1, argv);
  EXPECT_EQ(width, 945) << "630 pixels at scale 1.5";
  // At exit the file is written back with the same lines it was read with.
  EXPECT_EQ(ReadText(File("rivar.fn")),
            "last.ini\n    1.5000 *scrsize\n        12 *fntsize\n         0 *RusHelp\n");
}

// Its Help explains the dialog itself, after the two lines on scale and font.
TEST_F(StartUp, HelpShowsThePageOfTheResultsFileDialog) {
  const std::vector<std::string> shown = HelpOfTheFirstDialog();
  // The page shown must match the start_up block in the language RusHelp holds.
  const auto block = HelpBlockLines("start_up", RusHelp);
  EXPECT_EQ(shown, std::vector<std::string>(block.begin(), block.end()));
  const auto english = HelpBlockLines("start_up", false);
  ASSERT_GE(english.size(), 10u);
  EXPECT_EQ(english[0], "Select coefficients (1, 1.25, or 1.5) for extending form sizes.");
  bool namesItsItems = false;
  // The English text must mention the Go on choice somewhere, with a blank on each side.
  for (std::string_view line : english) namesItsItems = namesItsItems || line.find(" Go on ") != std::string_view::npos;
  EXPECT_TRUE(namesItsItems);
}

// The help language saved last time holds from the first dialog on.
TEST_F(StartUp, TheFirstDialogHelpsInTheSavedLanguage) {
  const bool saved = RusHelp;
  for (const bool russian : {false, true}) {
    // RusHelp is set against the file's flag, so the pages can only match if the file is read
    // before the first dialog.
    RusHelp = !russian;
    std::ofstream(File("rivar.fn")) << "/x.ini\n    1.0000 *scrsize\n        10 *fntsize\n         "
                                    << (russian ? 1 : 0) << " *RusHelp\n";
    const std::vector<std::string> shown = HelpOfTheFirstDialog();
    const auto block = HelpBlockLines("start_up", russian);
    EXPECT_EQ(shown, std::vector<std::string>(block.begin(), block.end())) << russian;
  }
  // RusHelp is global and the loop changed it, so it is restored.
  RusHelp = saved;
}

TEST_F(StartUp, AbortAndCancelCreateNothing) {
  ChooseInStartUpDialog(kAbort);
  RunProgram(1, argv);
  EXPECT_TRUE(ResultsFiles().empty());
  // Not even the settings file is written when the start is aborted.
  EXPECT_FALSE(fs::exists(File("rivar.fn")));

  // Cancel with "Go on" selected ends the program as well.
  person.QueueForm([](TForm& form) {
    ASSERT_TRUE(SelectItem(form, "RadioGroup1", kGoOn));
    // Button2 is Cancel; it ends the run even though Go on is selected.
    ASSERT_TRUE(PressButton(form, "Button2"));
  });
  RunProgram(1, argv);
  EXPECT_TRUE(ResultsFiles().empty());
  EXPECT_FALSE(fs::exists(File("rivar.fn")));
}

TEST_F(StartUp, ALongStartFolderIsShownWholeAboveTheChoices) {
  // Three long folder names make a path too long for one line of the label.
  const fs::path deep = fs::path(dir.path().toStdString()) / "results_of_the_neutron_runs_of_the_spring_campaign" /
                        "sample_B_hydrated" / "second_attempt_after_the_furnace_repair";
  fs::create_directories(deep);
  fs::current_path(deep);
  person.QueueForm([&deep](TForm& form) {
    ASSERT_EQ(form.Caption(), " Enter file name");
    std::string shown = Form2->Label1->Caption();
    EXPECT_NE(shown.find('\n'), std::string::npos);
    // The label breaks the path across lines; with the breaks removed it must read as the whole
    // folder followed by the start of the m name.
    std::erase(shown, '\n');
    EXPECT_EQ(shown.rfind("Output file:  " + deep.string() + "/m", 0), 0u) << shown;
    // The radio group starts at or below the bottom of the label, so the wrapped lines are not
    // covered.
    EXPECT_GE(Form2->RadioGroup1->Top(), Form2->Label1->Top() + Form2->Label1->Height());
    ASSERT_TRUE(SelectItem(form, "RadioGroup1", kAbort));
    ASSERT_TRUE(PressButton(form, "Button1"));
  });
  RunProgram(1, argv);
  EXPECT_EQ(person.PendingForms(), 0u);
}

TEST_F(StartUp, ChangedNameIsUsed) {
  ChooseInStartUpDialog(kChangeName);
  person.QueueForm([](TForm& form) {
    // The leading blank is dropped and the inner blank kept, as the file name my run.res shows.
    ASSERT_TRUE(SetEditText(form, "Edit1", " my run.res"));
    ASSERT_TRUE(PressButton(form, "Button1"));
  });
  ChooseInStartUpDialog(kGoOn);
  person.QueueWait([] {
    // ProtocolFile is open by the time the main loop waits after Go on.
    ASSERT_NE(ProtocolFile, nullptr);
    WriteProtocolLine("fit report");
  });
  ExitFromMenu();
  RunProgram(1, argv);
  EXPECT_EQ(ReadText(File("my run.res")), "fit report\n") << "the blank inside the name is kept";
}

TEST_F(StartUp, AResultsFileThatCannotBeCreatedReturnsToTheDialog) {
  ChooseInStartUpDialog(kChangeName);
  person.QueueForm([this](TForm& form) {
    // The name lies inside a folder that does not exist, so the file cannot be created.
    ASSERT_TRUE(SetEditText(form, "Edit1", File("missing/dir/x.res").string()));
    ASSERT_TRUE(PressButton(form, "Button1"));
  });
  ChooseInStartUpDialog(kGoOn);
  // After the failure message the start-up dialog opens again, and Abort there ends the run.
  ChooseInStartUpDialog(kAbort);  // back in the dialog after the failure
  RunProgram(1, argv);
  EXPECT_TRUE(person.Saw("Output file failure: possibly shared or read only"));
  EXPECT_EQ(person.PendingForms(), 0u);
  // No settings file is written, because the run ended from the start-up dialog.
  EXPECT_FALSE(fs::exists(File("rivar.fn")));
}

// A pipe would block the start for good and /dev/zero never end: as the settings file,
// the defaults file or the results file each is refused at once with its message, and
// the exit puts regular files in place of the settings (the device itself untouched).
TEST_F(StartUp, SettingsFilesThatAreNoRegularFilesAreRefusedAtOnce) {
  // mkfifo with mode 0600 makes a named pipe; opening it to read would wait until a writer
  // appears.
  const auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  // A link to /dev/zero gives a character device that reads zeros without end.
  const auto zero = [](const fs::path& p) { fs::create_symlink("/dev/zero", p); };
  struct Case {
    std::function<void(const fs::path&)> Settings, Defaults;
  };
  // Each special file is tried once as the settings file and once as the defaults file.
  const Case cases[] = {{fifo, zero}, {zero, fifo}};
  for (const Case& c : cases) {
    // The previous case's files are removed first, so each case starts with only its two special
    // files.
    for (const char* name : {"rivar.fn", "rivar.def"}) fs::remove(File(name));
    c.Settings(File("rivar.fn"));
    c.Defaults(File("rivar.def"));
    person.Texts.clear();
    ChooseInStartUpDialog(kGoOn);
    ExitFromMenu();
    const auto start = std::chrono::steady_clock::now();
    RunProgram(1, argv);
    // Five seconds bound the run; an open that blocked on the pipe would take longer.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    // Each file is named exactly once, the settings file first.
    EXPECT_EQ(person.Texts, (std::vector<std::string>{File("rivar.fn").string() + " is not a regular file",
                                                       File("rivar.def").string() + " is not a regular file"}));
    EXPECT_EQ(person.PendingForms(), 0u);
    // symlink_status looks at the path itself, so a regular file must now stand where the link or
    // pipe was.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(File("rivar.fn"))));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(File("rivar.def"))));
    // The device itself is still a character file.
    EXPECT_TRUE(fs::is_character_file("/dev/zero"));
    // The device lends the new file none of its permissions (/dev/zero is writable by all).
    for (const char* name : {"rivar.fn", "rivar.def"})
      EXPECT_EQ(fs::status(File(name)).permissions() & fs::perms::others_write, fs::perms::none) << name;
  }
}

TEST_F(StartUp, APipeAsTheResultsFileIsRefusedAtOnce) {
  const fs::path pipe = File("pipe.res");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ChooseInStartUpDialog(kChangeName);
  person.QueueForm([&pipe](TForm& form) {
    ASSERT_TRUE(SetEditText(form, "Edit1", pipe.string()));
    ASSERT_TRUE(PressButton(form, "Button1"));
  });
  // The pipe already exists, so the overwrite question comes first; Yes leads on to the refusal.
  person.QueueMessageAnswer(mrYes);  // it exists: overwrite?
  ChooseInStartUpDialog(kGoOn);
  ChooseInStartUpDialog(kAbort);  // back in the dialog after the refusal
  RunProgram(1, argv);
  EXPECT_TRUE(person.Saw(pipe.string() + " is not a regular file"));
  EXPECT_EQ(person.PendingForms(), 0u);
  // The pipe is left in place.
  EXPECT_TRUE(fs::is_fifo(pipe));
}

TEST_F(StartUp, DecliningTheUnsavedParametersQuestionKeepsTheProgramRunning) {
  ChooseInStartUpDialog(kGoOn);
  // Menu, Esc and the close box ask the same question; Cancel keeps the program.
  person.QueueWait([] {
    // Unsaved parameters make every exit route ask before leaving.
    ParamsNotSaved[0] = true;
    ASSERT_TRUE(RunMenuCommand("&File", "Exit                         Esc  "));
  });
  person.QueueMessageAnswer(mrCancel);
  person.QueueWait([] {
    ASSERT_NE(Spectra[1], nullptr) << "still running with its state";
    // The Escape key through the key handler is the second route; key is passed by reference.
    int key = VK_ESCAPE;
    Form1->Form1KeyDown(key, TShiftState{});
  });
  person.QueueMessageAnswer(mrCancel);
  person.QueueWait([] {
    ASSERT_NE(Spectra[1], nullptr);
    // Closing the form is the third route.
    Form1->Close();
  });
  person.QueueMessageAnswer(mrCancel);
  person.QueueWait([] {
    ASSERT_NE(Spectra[1], nullptr);
    // Cancel keeps the window shown, not only the program's state.
    ASSERT_TRUE(Form1->Visible());
    ASSERT_TRUE(RunMenuCommand("&File", "Exit                         Esc  "));
  });
  // Yes to the fourth question lets the program exit.
  person.QueueMessageAnswer(mrYes);
  RunProgram(1, argv);
  int questions = 0;
  for (const std::string& text : person.Texts)
    if (text == "Rietveld parameters not saved. Ignore?") ++questions;
  // Four questions: the menu, Esc, closing the form, and the menu again.
  EXPECT_EQ(questions, 4);
  EXPECT_EQ(Spectra[1], nullptr) << "Yes leaves the program";
  EXPECT_TRUE(fs::exists(File("rivar.fn")));
}

}  // namespace
