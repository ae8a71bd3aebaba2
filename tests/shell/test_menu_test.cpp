// The "&Test" menu run end to end by a scripted person: each item, what it leaves in
// the analysis state, and how the menu goes on after it.
#include "shell/test_menu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/crystal_records.h"
#include "core/exchange.h"
#include "core/ui/dialog_form.h"
#include "core/random.h"
#include "crystal/hkl.h"
#include "shell/shell_fixture.h"
#include "spectra/test_data.h"
#include "support/full_disk.h"

namespace {

using Action = TScriptedResponder::FormAction;

// Fixture that starts each test with crystal records, reflection state, the random generator and
// all debug keys reset, and gives each test its own empty folder that TearDown deletes with
// everything in it.
class TestMenuTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ResetCrystalRecords();
    ResetHklState();
    ResetRandom();
    DebugKeys.fill(false);
    // The process id in the folder name keeps test processes that run at the same time from
    // sharing or deleting each other's files.
    dir = std::filesystem::temp_directory_path() / ("rivar_testmenu_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // A test may leave the results file open inside dir, so it is closed before remove_all deletes
    // the folder.
    if (ProtocolFile) std::fclose(ProtocolFile);
    ProtocolFile = nullptr;
    ResFileName.clear();
    std::filesystem::remove_all(dir);
    // Debug keys and crystal records are cleared again so a test that changes them leaves nothing
    // behind for the next fixture.
    DebugKeys.fill(false);
    ResetCrystalRecords();
    ShellTest::TearDown();
  }

  // The menu: item k ticked and OK.
  Action Item(int k) {
    // Every pass through the menu made with Item also checks its caption, its item count and that
    // the last entry is preselected; k counts from 1, while the radio group counts from 0.
    return [this, k](TForm& f) {
      EXPECT_EQ(f.Caption(), " Test");
      EXPECT_EQ(Form2->RadioGroup1->Count(), 12);
      EXPECT_EQ(Form2->RadioGroup1->ItemIndex(), 11);  // " Test aniso" preselected
      EXPECT_TRUE(SelectItem(f, "RadioGroup1", k - 1));
      PressButton(f, "Button1");
    };
  }
  // Choose ticks entry k (counting from 1) on whatever radio form comes next, without the checks
  // that Item makes on the main menu.
  static Action Choose(int k) {
    return [k](TForm& f) {
      EXPECT_TRUE(SelectItem(f, "RadioGroup1", k - 1));
      PressButton(f, "Button1");
    };
  }
  static Action Press(const char* button) {
    return [button](TForm& f) { PressButton(f, button); };
  }
  // Forms are answered in queue order; the final check fails if the menu closed before it used
  // every queued answer.
  void Run(const std::vector<Action>& actions) {
    for (const Action& a : actions) person.QueueForm(a);
    ASSERT_TRUE(RunMenuCommand("&Test", ""));
    EXPECT_EQ(person.PendingForms(), 0u);
  }
  // Copies the result list box line by line so the lines can still be compared after the form has
  // moved on.
  std::vector<std::string> ListLines() const {
    std::vector<std::string> lines;
    for (int i = 0; i < Form2->ListBox1->Count(); ++i) lines.push_back(Form2->ListBox1->Item(i));
    return lines;
  }
  // Reads the whole file as raw bytes, so line endings are compared exactly as written.
  static std::string FileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir;
};

// Each item with the person's answers after it and what the state shows afterwards.
TEST_F(TestMenuTest, ItemsAndWhatFollowsThem) {
  // One table row: Before changes the state after the per-case reset, Item is the menu entry to
  // tick, and Answers are the forms that follow it.
  struct Case {
    const char* Name;
    std::function<void()> Before;
    std::vector<Action> Answers;  // after the menu's own choice
    int Item;
    std::function<void()> Check;
  };
  const std::vector<Case> cases = {
      {"ZazezOutput without a phase changes nothing", [] {}, {}, 1,
       [] {
         EXPECT_TRUE(NoCrystalInfo);
         EXPECT_EQ(Phases[1].HklCount, 0);
       }},
      {"ZazezOutput forms the reflections of phase 1", [] { SetTestAnisoPhase(); }, {}, 1,
       [] {
         EXPECT_EQ(Phases[1].HklCount, 61);
         EXPECT_FALSE(NoCrystalInfo);
       }},
      {"Membrane item ends the menu", [] { SetTestAnisoPhase(); }, {}, 2,
       [] {
         EXPECT_EQ(Phases[1].HklCount, 0);
         EXPECT_TRUE(NoCrystalInfo);
       }},
      {"TestRietveld and the closing step", [] {}, {}, 3,
       [] {
         EXPECT_EQ(Phases[1].HklCount, 40);
         EXPECT_NEAR(Hkls[1][1].D, 3.7017, 5e-5);
         EXPECT_EQ(NSpectra, 1);
         EXPECT_EQ(IntervalLength, 436);
         // The check compares channel 1024 against a linear conversion from channel to x; 75 /
         // 57.29577951308232 turns 75 degrees into radians for std::sin.
         EXPECT_NEAR(Spectra[1]->X[1024], (1024 - 1.187) * 64 / (505.556 * 25 * std::sin(75 / 57.29577951308232)), 1e-7);
       }},
      {"Autoindexing ZrO2 set", [] {}, {Choose(1)}, 4,
       [] {
         EXPECT_EQ(DSpacingCount, 18);
         EXPECT_EQ(TrueCellText, "True: A=5.32  B=5.22  C=5.15  b=99.3  V=141.2");
       }},
      {"Autoindexing cancelled still closes", [] { SetTestAnisoPhase(); }, {Press("Button2")}, 4,
       [] {
         EXPECT_EQ(DSpacingCount, 0);
         EXPECT_EQ(Phases[1].HklCount, 61);
       }},
      {"Peak analysis: exponential spectrum", [] { CurSpectrum = 2; }, {Choose(4)}, 5,
       [] {
         EXPECT_EQ(Spectra[2]->Last, 512);
         EXPECT_EQ(Spectra[2]->MaxCount, 1761.0);
       }},
      {"TestThis shows the menu again", [] {}, {Press("Button2")}, 6, [] { EXPECT_TRUE(NoCrystalInfo); }},
      {"Debug keys from the ticks", [] { DebugKeys[3] = true; },
       {[](TForm& f) {
         EXPECT_EQ(Form2->CheckListBox1->Count(), 7);
         for (int i = 0; i < 7; ++i) EXPECT_FALSE(Form2->CheckListBox1->Checked(i));
         EXPECT_EQ(Form2->CheckListBox1->Item(3), "  Powder Match test");
         SetChecked(f, "CheckListBox1", 3, true);
         SetChecked(f, "CheckListBox1", 6, true);
         PressButton(f, "Button1");
       }},
       10,
       [] {
         // As the test expects it, list entry i lands in key i + 1, and key 3, set before the run
         // and left unticked, stays true.
         EXPECT_EQ(DebugKeys, (std::array<bool, 8>{false, false, false, true, true, false, false, true}));
       }},
      {"Debug keys cancelled", [] { DebugKeys[0] = true; }, {Press("Button2")}, 10,
       [] { EXPECT_TRUE(DebugKeys[0]); }},
      {"Test aniso", [] {}, {}, 12, [] { EXPECT_EQ(Phases[1].HklCount, 61); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from no phase and no d-spacings, so a case does not depend on the cases
    // before it.
    ResetCrystalRecords();
    NoCrystalInfo = true;
    DSpacingCount = 0;
    c.Before();
    // Ticking the item on the menu is always the first answer; the case's own answers come after
    // it.
    std::vector<Action> actions = {Item(c.Item)};
    actions.insert(actions.end(), c.Answers.begin(), c.Answers.end());
    Run(actions);
    c.Check();
  }
}

// Item(12) is the only answer queued, so the test stays open and runs its pick while the main
// menus are disabled.
TEST_F(TestMenuTest, TestStaysOpenDuringAPick) {
  SetMainMenusEnabled(false);
  person.QueueForm(Item(12));
  EXPECT_TRUE(RunMenuCommand("&Test", ""));
  EXPECT_EQ(Phases[1].HklCount, 61);
  SetMainMenusEnabled(true);
}

TEST_F(TestMenuTest, Calculator) {
  std::vector<std::vector<std::string>> shown;
  // Each calc answer picks an operation, types X and presses OK on the calculations form.
  auto calc = [](int item, const char* x) {
    return [item, x](TForm& f) {
      EXPECT_EQ(f.Caption(), " Calculations");
      SelectItem(f, "RadioGroup1", item - 1);
      SetEditText(f, "Edit1", x);
      PressButton(f, "Button1");
    };
  };
  // shown is captured by reference so the lines recorded inside the run are there after Run
  // returns; button is copied because the answer runs later.
  auto result = [&](const char* button) {
    return [&, button](TForm& f) {
      shown.push_back(ListLines());
      PressButton(f, button);
    };
  };
  // A text that is no number is refused before anything is computed.
  Run({Item(11), calc(1, "abc"), calc(1, "0.5"), result("Button1"), calc(3, "1"), result("Button1"), calc(1, "2"),
       result("Button1"), calc(4, "1"), result("Button1"),
       [](TForm& f) {
         // The kept item and X come back on the next pass.
         EXPECT_EQ(Form2->RadioGroup1->ItemIndex(), 3);
         // The kept X comes back formatted as a 10-character field with four decimals, not as the
         // "1" that was typed.
         EXPECT_EQ(Form2->Edit1->Text(), "    1.0000");
         PressButton(f, "Button2");
       }});
  // "abc" brought the message and the calculations form back with no result form, so only the four
  // numeric inputs produced results.
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0], std::vector<std::string>{"   60.00"});
  EXPECT_EQ(shown[1], std::vector<std::string>{"   45.00"});
  EXPECT_EQ(shown[2], std::vector<std::string>{"    0.00"});
  EXPECT_EQ(shown[3], std::vector<std::string>{" Nothing to compute"});
  EXPECT_EQ(person.Texts, std::vector<std::string>{"Wrong number: abc"});
}

TEST_F(TestMenuTest, EstimationStudy) {
  std::vector<std::string> first;
  Run({Item(9),
       [&](TForm& f) {
         EXPECT_EQ(f.Caption(), " Test random number generator");
         first = ListLines();
         EXPECT_EQ(Form2->Label5->Caption(), " Try 1");
         EXPECT_EQ(Form2->Label6->Caption(), "True parameter=100");
         // Events 5 pixels apart; the sigma band at 55 - 29 and 55 + 29 (at the
         // form's scale).
         TCanvas& c = Form2->Image2->Canvas();
         EXPECT_EQ(c.Pixel(100, ScaleToForm(26)) & 0xFFFFFF, clRed & 0xFFFFFF);
         EXPECT_EQ(c.Pixel(100, ScaleToForm(84)) & 0xFFFFFF, clRed & 0xFFFFFF);
         // y is the pixel row of event 20 at the form's scale, plus 5; the colour check is skipped
         // where that row falls on the sigma band or the centre line, which are drawn in other
         // colours.
         const int y = ScaleToForm(Round(NumBuf[20])) + 5;
         if (y != ScaleToForm(26) && y != ScaleToForm(55) && y != ScaleToForm(84)) {
           EXPECT_EQ(c.Pixel(Round(20 * ScaleToForm(500) / 100.0) + 5, y) & 0xFFFFFF, clFuchsia & 0xFFFFFF);
         }
         // An n of 3 and a tested quantity of 0 bring the first two error messages before the
         // second try.
         SetCell(f, "StringGrid1", 0, 0, "3");
         SetCell(f, "StringGrid1", 0, 1, "0");
         PressButton(f, "Button1");
       },
       [&](TForm& f) {
         EXPECT_EQ(Form2->Label5->Caption(), " Try 2");
         // After the invalid n, the cell's text, once leading blanks are skipped, begins with 5.
         EXPECT_EQ(Form2->StringGrid1->Cell(0, 0).find("5"), Form2->StringGrid1->Cell(0, 0).find_first_not_of(' '));
         // 20000 is above the allowed maximum of 16384 and brings the third message.
         SetCell(f, "StringGrid1", 0, 0, "20000");
         SelectItem(f, "RadioGroup1", 1);
         PressButton(f, "Button1");
       },
       [&](TForm& f) {
         EXPECT_EQ(Form2->Label6->Caption(), "True parameters: a=50, sigma=20 (fixed)");
         EXPECT_EQ(ListLines()[1], "Parameter s fixed (not estimated)");
         PressButton(f, "Button2");
       }});
  ASSERT_EQ(first.size(), 9u);
  EXPECT_EQ(first[0], "Average estimate of b =   102.89");
  EXPECT_EQ(first[1], "Max estimate     =    99.72");
  EXPECT_EQ(first[8], "Upper mean =      0.100");
  // The messages are expected in the order in which the inputs were refused across both tries.
  EXPECT_EQ(person.Texts, (std::vector<std::string>{"Error, n should be > 4", "Error, a tested quantity should not be 0",
                                                    "The maximum admissible n = 16384"}));
}

TEST_F(TestMenuTest, ResultsFileRewrittenOnlyOnOk) {
  const std::filesystem::path res = dir / "m1.res";
  ResFileName = res.string();
  // The results file is opened for writing in the test folder and given two lines, which the memo
  // is expected to show.
  ProtocolFile = std::fopen(ResFileName.c_str(), "w");
  ASSERT_NE(ProtocolFile, nullptr);
  std::fputs("line one\nline two\n", ProtocolFile);

  // Cancel: the file stays as it was, whatever was typed.
  Run({Item(7),
       [](TForm& f) {
         EXPECT_EQ(Form2->Memo1->Lines(), (std::vector<std::string>{"line one", "line two"}));
         SetMemoLines(f, "Memo1", {"typed"});
         PressButton(f, "Button2");
       },
       Press("Button2")});
  // After a cancel, later output still goes on the end of the same file.
  OutputLine("line three", 1);
  // ProtocolFile is buffered, so it is flushed before the file is read back.
  std::fflush(ProtocolFile);
  EXPECT_EQ(FileText(res), "line one\nline two\nline three\n");

  // OK: the edited text, and the following lines after it.
  Run({Item(7),
       [](TForm& f) {
         SetMemoLines(f, "Memo1", {"edited", "text"});
         PressButton(f, "Button1");
       },
       Press("Button2")});
  OutputLine("after", 1);
  std::fflush(ProtocolFile);
  EXPECT_EQ(FileText(res), "edited\ntext\nafter\n");
  EXPECT_TRUE(person.Texts.empty());
}

TEST_F(TestMenuTest, NewTextFile) {
  const std::filesystem::path name = dir / "new.txt";
  auto typeName = [](std::string n) {
    return [n](TForm& f) {
      SetEditText(f, "Edit1", n);
      PressButton(f, "Button1");
    };
  };
  auto typeText = [](TForm& f) {
    EXPECT_EQ(f.Caption(), " Edit the file ");
    SetMemoLines(f, "Memo1", {"first", "second"});
    PressButton(f, "Button1");
  };
  // Saved: the menu comes back.
  person.QueueMessageAnswer(mrYes);
  Run({Item(8), typeName(name.string()), typeText, Press("Button2")});
  EXPECT_EQ(FileText(name), "first\nsecond\n");

  // A name that cannot be written: the message, nothing else.
  const std::string bad = (dir / "no_such_dir" / "x.txt").string();
  person.QueueMessageAnswer(mrYes);
  // No menu answer follows the editor here, because after the opening error the menu ends.
  Run({Item(8), typeName(bad), typeText});
  EXPECT_EQ(person.Texts.back(), bad + ": opening failure; file may be Read_Only");
  EXPECT_FALSE(std::filesystem::exists(bad));

  // A full disk is named as such, and leaves no part of the file.
  if (const FullDisk disk(dir / "small disk"); disk.Mounted()) {
    disk.Fill();
    const std::string full = (disk.Folder() / "note one.txt").string();
    person.QueueMessageAnswer(mrYes);
    Run({Item(8), typeName(full), typeText});
    EXPECT_EQ(person.Texts.back(), full + ": writing failure; the disk is full");
    EXPECT_FALSE(std::filesystem::exists(full));
  }

  // Declined: the menu ends and the file is not written.
  const std::filesystem::path other = dir / "other.txt";
  // mrNo declines to save; the menu ends with no file written and no further forms.
  person.QueueMessageAnswer(mrNo);
  Run({Item(8), typeName(other.string()), typeText});
  EXPECT_FALSE(std::filesystem::exists(other));

  // A name without base name: "Wrong filename" and the closing step.
  SetTestAnisoPhase();
  // A blank name is refused before the editor form appears, so the name form is the only answer
  // after the menu item.
  Run({Item(8), typeName("  ")});
  EXPECT_EQ(person.Texts.back(), "Wrong filename");
  EXPECT_EQ(Phases[1].HklCount, 61);
}

}  // namespace
