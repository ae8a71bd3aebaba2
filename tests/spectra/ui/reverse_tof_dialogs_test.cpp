// File > "&Make  RTOF Spectrum" through the main window, with the responder
// playing the person: groups of four-byte files made here, the adaptation and
// the difference, against values worked out by hand.
#include "spectra/ui/reverse_tof_dialogs.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdint>
#include <fstream>
#include <vector>

#include "core/settings_files.h"
#include "shell/shell_fixture.h"

namespace {

// Fixture that drives File > "&Make  RTOF Spectrum". Each helper queues one scripted answer on
// `person`, and the answers are used in the order the windows appear. A test must therefore queue
// menu, file dialogs, list windows and forms in exactly the sequence the loop shows them. Any
// answer left over shows up in PendingForms().
class RtofMenu : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // A fixed starting directory lets the tests see the first file dialog open here, and see
    // SpectrumDir move to the temporary directory once a group has been read.
    SpectrumDir = "/nowhere";
  }
  void TearDown() override {
    // The menu's default item moves on with each choice within a test (the first test expects 1
    // through 5), so the dialogs are reset before the next test starts.
    ResetReverseTofDialogs();
    SpectrumDir.clear();
    ShellTest::TearDown();
  }
  // 128 channels (one block of 512 bytes), each holding `value`.
  std::string Run(const std::string& name, std::int32_t value) const {
    // Writes 128 channels of four bytes each, 512 bytes in all, into the fixture's temporary
    // directory. The path is returned for the responder's file queue.
    const std::string path = dir.path().toStdString() + "/" + name;
    std::ofstream f(path, std::ios::binary);
    for (int c = 1; c <= 128; ++c)
      for (int b = 0; b < 4; ++b) f.put(static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * b)));
    return path;
  }
  // The menu is shown on the shared Form2, so its ItemIndex is the default the loop offered before
  // the script picks an item.
  static TRadioGroup& Menu() { return *Form2->RadioGroup1; }
  // The menu: checks the default item, then picks `item` (1-based) and OK.
  void Choose(int expectedDefault, int item) {
    // Captures by value because the lambda runs later, inside RunMenuCommand. ItemIndex is 0-based
    // while `expectedDefault` and `item` are 1-based.
    person.QueueForm([=](TForm& f) {
      EXPECT_EQ(f.Caption(), " Make a Fourier spectrum");
      EXPECT_EQ(Menu().ItemIndex(), expectedDefault - 1);
      EXPECT_TRUE(SelectItem(f, "RadioGroup1", item - 1));
      EXPECT_TRUE(PressButton(f, "Button1"));
    });
  }
  // A list window: its lines kept, then OK.
  void CloseList(std::vector<std::string>& lines) {
    person.QueueForm([&lines](TForm& f) {
      // InfoText.Lines is read from index 1 for Count entries, so index 0 is never copied. `lines`
      // is captured by reference, so the vector must outlive RunMenuCommand; the tests declare
      // theirs in the test body.
      lines.assign(InfoText.Lines.begin() + 1, InfoText.Lines.begin() + 1 + InfoText.Count);
      EXPECT_TRUE(PressButton(f, "Button1"));
    });
  }
  // With `suppress` true, item 0 of CheckListBox1 is left as the form shows it (checked, as the
  // next check asserts). With false, it is unchecked before the bounds go into Edit1 and Edit2.
  void Adapt(const std::string& first, const std::string& last, bool suppress = true) {
    person.QueueForm([=](TForm& f) {
      EXPECT_EQ(f.Caption(), "  Adapting positive and negative spectra");
      EXPECT_TRUE(Form2->CheckListBox1->Checked(0));
      if (!suppress) {
        EXPECT_TRUE(SetChecked(f, "CheckListBox1", 0, false));
      }
      EXPECT_TRUE(SetEditText(f, "Edit1", first));
      EXPECT_TRUE(SetEditText(f, "Edit2", last));
      EXPECT_TRUE(PressButton(f, "Button1"));
    });
  }
  void Cancel() {
    // Button2 is the cancel button on every form these tests close this way.
    person.QueueForm([](TForm& f) { EXPECT_TRUE(PressButton(f, "Button2")); });
  }
  static const TSpectrum& Sp(int k) { return *Spectra[static_cast<size_t>(k)]; }
  // Puts a flat spectrum on channels 1..128 with errors equal to counts, so a test can reach the
  // adaptation or the difference without reading a group of files.
  static void Preset(int k, double count) {
    TSpectrum& s = *Spectra[static_cast<size_t>(k)];
    s.First = 1;
    s.Last = 128;
    for (int c = 1; c <= 128; ++c) {
      s.Counts[static_cast<size_t>(c)] = count;
      s.Errors[static_cast<size_t>(c)] = count;
    }
  }

  // Holds every file Run makes; it is removed when the fixture is destroyed.
  QTemporaryDir dir;
};

TEST_F(RtofMenu, WholeLoopGivesTheDifferenceWorkedOutByHand) {
  // These calibration values let the settings editor shown for item 4 be accepted with OK.
  Spectra[1]->FlightPath = 10;  // a calibration the editor's check accepts
  Spectra[1]->ChannelWidth = 8;
  Spectra[1]->BraggAngle = 90;
  Spectra[1]->Width0 = 2;
  // Positive: 300 and 100, mean 200. Negative: 60, 40 and 50, mean 50.
  const std::vector<std::string> positive = {Run("p1.sp", 300), Run("p2.sp", 100)};
  const std::vector<std::string> negative = {Run("n1.sp", 60), Run("n2.sp", 40), Run("n3.sp", 50)};
  std::vector<std::string> pos, neg, adapt, rtof;
  // Item 1 reads the positive group into spectrum 2 and item 2 reads the negative group into
  // spectrum 3, as the list lines checked below show.
  Choose(1, 1);
  person.QueueFiles(positive);
  CloseList(pos);
  Choose(2, 2);
  person.QueueFiles(negative);
  CloseList(neg);
  Choose(3, 3);
  Adapt("11", "110");
  CloseList(adapt);
  // Item 4 opens the " Spectrum 1" settings editor, then forms the difference in spectrum 1. Item
  // 5 leaves the loop.
  Choose(4, 4);
  person.QueueForm([](TForm& f) {
    EXPECT_EQ(f.Caption(), " Spectrum 1");
    EXPECT_TRUE(PressButton(f, "Button1"));
  });
  CloseList(rtof);
  Choose(5, 5);
  ASSERT_TRUE(RunMenuCommand("&File", "&Make  RTOF Spectrum"));
  // Every queued answer was used and no message box appeared.
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_TRUE(person.Texts.empty());

  // The second file dialog opens where the first group was read, because reading a group updates
  // SpectrumDir.
  ASSERT_EQ(person.FileDialogs.size(), 2u);
  EXPECT_TRUE(person.FileDialogs[0].MultiSelect);
  EXPECT_EQ(person.FileDialogs[0].Title, "      Select the file group");
  EXPECT_EQ(person.FileDialogs[0].InitialDir, "/nowhere");
  EXPECT_EQ(person.FileDialogs[1].InitialDir, dir.path().toStdString());
  EXPECT_EQ(SpectrumDir, dir.path().toStdString());

  EXPECT_EQ(pos, (std::vector<std::string>{"Positive spectrum formed as Sp2", "Range= 1 - 128"}));
  EXPECT_EQ(neg, (std::vector<std::string>{"Negative spectrum formed as Sp3", "Range= 1 - 128"}));
  EXPECT_DOUBLE_EQ(Sp(2).Counts[60], 200);
  EXPECT_DOUBLE_EQ(Sp(2).Errors[60], 200);  // a variance
  // Constant weights: k0 = sum p n / sum n^2 = 200 / 50 = 4, and chi2 = 0.
  ASSERT_EQ(adapt.size(), 6u);
  EXPECT_EQ(adapt[0], "Adaptation interval = 11-110");
  EXPECT_EQ(adapt[2], "  k0 = 4.000000");
  EXPECT_EQ(adapt[3], "  k1 = 0.000000");
  EXPECT_EQ(adapt[4], "  chi2 = 0.0000");
  // The interval 11..110 holds 110 - 11 + 1 = 100 channels.
  EXPECT_EQ(IntervalLength, 100);
  EXPECT_DOUBLE_EQ(Sp(3).Counts[11], 200);
  EXPECT_DOUBLE_EQ(Sp(3).Counts[10], 50);  // outside the interval: not scaled

  EXPECT_EQ(rtof, (std::vector<std::string>{"RTOF spectrum formed as Sp1", "Range= 1 - 128"}));
  const TSpectrum& d = Sp(1);
  EXPECT_EQ(d.First, 1);
  EXPECT_EQ(d.Last, 128);
  // In the interval: 200 - 4 * 50 = 0; the variance 50 scales by 4^2, error
  // sqrt(200 + 16 * 50).
  EXPECT_DOUBLE_EQ(d.Counts[60], 0);
  EXPECT_DOUBLE_EQ(d.Errors[60], std::sqrt(1000.0));
  // Outside: 200 - 50 = 150, error sqrt(200 + 50).
  EXPECT_DOUBLE_EQ(d.Counts[120], 150);
  EXPECT_DOUBLE_EQ(d.Errors[120], std::sqrt(250.0));
  EXPECT_EQ(d.FileName, negative.back());  // the last file read
  EXPECT_TRUE(d.Loaded);
  EXPECT_EQ(d.Kind, 0);
}

// Three ways out are tried in turn: the file dialog of item 1, the adaptation form of item 3, and
// the file dialog of item 2, then Cancel on the menu. After each, the default is the item just
// chosen plus one (2, then 4).
TEST_F(RtofMenu, CancelChangesNothing) {
  Preset(2, 7);
  Preset(3, 3);
  // Channel 300 lies beyond the 128 channels Preset fills, so it holds whatever spectrum 1 had
  // from the fixture.
  const double one = Sp(1).Counts[300];
  const int first = IntervalFirst, last = IntervalLast;
  // The file dialog, the adaptation and then the menu itself cancelled.
  Choose(1, 1);
  person.QueueFiles(std::nullopt);
  Choose(2, 3);
  Cancel();
  Choose(4, 2);
  person.QueueFiles(std::nullopt);
  Cancel();
  ASSERT_TRUE(RunMenuCommand("&File", "&Make  RTOF Spectrum"));
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(Sp(1).Counts[300], one);
  EXPECT_EQ(Sp(1).Last, 1024);
  EXPECT_EQ(Sp(2).Counts[50], 7);
  EXPECT_EQ(Sp(3).Counts[50], 3);
  EXPECT_EQ(SpectrumDir, "/nowhere");
  EXPECT_EQ(IntervalFirst, first);
  EXPECT_EQ(IntervalLast, last);
  EXPECT_TRUE(person.Texts.empty());
}

// With k = 1 the difference is 9 - 4 = 5 and the error is sqrt(9 + 4) = sqrt(13). Channel 500 is 0
// because Preset fills only 1..128.
TEST_F(RtofMenu, CancelInTheSettingsEditorEndsTheLoop) {
  // No group read: the difference runs over the range spectrum 1 holds.
  Preset(2, 9);
  Preset(3, 4);
  Choose(1, 4);
  Cancel();         // the settings editor
  Choose(5, 5);     // never shown
  ASSERT_TRUE(RunMenuCommand("&File", "&Make  RTOF Spectrum"));
  // The one form left is Choose(5, 5): Cancel in the editor ended the loop before the menu came
  // back.
  EXPECT_EQ(person.PendingForms(), 1u);
  EXPECT_EQ(Sp(1).Last, 1024);
  EXPECT_DOUBLE_EQ(Sp(1).Counts[100], 5);
  EXPECT_DOUBLE_EQ(Sp(1).Errors[100], std::sqrt(13.0));
  EXPECT_DOUBLE_EQ(Sp(1).Counts[500], 0);  // beyond the groups' channels
}

// The bounds 50..40 give the interval message. A negative spectrum of zeros makes the adaptation's
// sums vanish and gives the determinant message. In both cases spectrum 3 stays unscaled and the
// menu is not shown again.
TEST_F(RtofMenu, AdaptationErrorsEndTheLoop) {
  struct Case {
    std::string first, last;
    double negative;
    std::string message;
  };
  const Case cases[] = {{"50", "40", 4, "Error, interval less than 1"},
                        {"10", "60", 0, "Error, determinant zero-valued"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh responder per case, so Texts and pending forms from the first case are not counted
    // in the second.
    person = TScriptedResponder{};
    Preset(2, 9);
    Preset(3, c.negative);
    Choose(1, 3);
    Adapt(c.first, c.last);
    Choose(4, 5);  // never shown
    ASSERT_TRUE(RunMenuCommand("&File", "&Make  RTOF Spectrum"));
    EXPECT_EQ(person.Texts, std::vector<std::string>{c.message});
    EXPECT_EQ(person.PendingForms(), 1u);
    EXPECT_EQ(Sp(3).Counts[45], c.negative);
  }
}

// Item 2 reads 201 paths into spectrum 3. The first 200 all name the same file of 2s. If the 201st
// were averaged in, channel 64 would hold (200 * 2 + 100000) / 201, about 499.5, instead of 2.
TEST_F(RtofMenu, MoreThanTwoHundredFilesUseTheFirstTwoHundred) {
  std::vector<std::string> files(200, Run("two.sp", 2));
  files.push_back(Run("big.sp", 100000));
  Choose(1, 2);
  person.QueueFiles(files);
  person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });
  Cancel();
  ASSERT_TRUE(RunMenuCommand("&File", "&Make  RTOF Spectrum"));
  EXPECT_DOUBLE_EQ(Sp(3).Counts[64], 2);
}

TEST_F(RtofMenu, AGroupWithNoReadableFileSaysSoAndKeepsTheSpectrum) {
  Preset(2, 7);
  Choose(1, 1);
  person.QueueFiles(std::vector<std::string>{dir.path().toStdString() + "/missing.sp"});
  Cancel();  // the menu again: no list window came between
  ASSERT_TRUE(RunMenuCommand("&File", "&Make  RTOF Spectrum"));
  // No form is left over, so the Cancel queued for the list window was taken by the menu. That
  // shows the list window never appeared.
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_TRUE(person.Saw("No file of the group could be read"));
  EXPECT_DOUBLE_EQ(Sp(2).Counts[64], 7);
  EXPECT_EQ(Sp(2).Last, 128);
}

}  // namespace
