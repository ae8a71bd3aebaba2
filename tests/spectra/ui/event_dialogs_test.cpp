// Transform > "Events to Spectrum" on real forms, with the responder playing
// the person: event files made here turned into spectrum 1 and output files.
#include "spectra/ui/event_dialogs.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "shell/shell_fixture.h"
#include "support/leaving_person.h"
#include "spectra/events.h"

namespace {

// Fixture that runs each test in its own temporary directory as the working directory, so relative
// outputs such as tmp.spc land there and are removed with it; the events state is reset at both
// ends.
class EventDialogs : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    std::random_device rd;
    // Two random_device draws make the directory name, so separate runs do not share one folder.
    dir_ = std::filesystem::temp_directory_path() / ("rivar_events_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    previousDir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);  // "tmp.spc" lands here
    ResetEvents();
    StartDir = dir_.string() + "/";
  }
  void TearDown() override {
    // The old working directory comes back before the removal, so dir_ is not current while it is
    // deleted.
    std::filesystem::current_path(previousDir_);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(dir_, ec);
    ResetEvents();
    ShellTest::TearDown();
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Write(const std::string& name, const std::string& text) const {
    // Binary mode keeps "\n" as written, so the byte-exact comparisons through Read see exactly
    // this text.
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name);
  }
  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  // The settings dialog: column item, format item, length, and cells to change.
  void AnswerSettings(int columnItem, int formatItem, const std::string& length,
                      std::vector<std::tuple<int, int, std::string>> cells = {}) {
    // Queued forms are answered in queue order, so these calls must follow the order in which the
    // command opens its dialogs. columnItem is 0-based: item 1 reports "column = 2". Cells are
    // (column, row, text); the first test puts window 3's low and high bounds in row 2, columns 0
    // and 1.
    person.QueueForm([=](TForm& f) {
      EXPECT_EQ(f.Caption(), " Transform Events to the Spectrum");
      EXPECT_EQ(f.Color(), RGBColor(0, 128, 128));
      EXPECT_TRUE(SelectItem(f, "RadioGroup1", columnItem));
      EXPECT_TRUE(SelectItem(f, "RadioGroup2", formatItem));
      EXPECT_TRUE(SetEditText(f, "Edit1", length));
      for (const auto& [col, row, text] : cells) EXPECT_TRUE(SetCell(f, "StringGrid1", col, row, text));
      EXPECT_TRUE(PressButton(f, "Button1"));
    });
  }
  void AnswerOutputName(const std::string& name) {
    person.QueueForm([=](TForm& f) {
      EXPECT_TRUE(SetEditText(f, "Edit1", name));
      EXPECT_TRUE(PressButton(f, "Button1"));
    });
  }
  void CloseReport() {
    person.QueueForm([this](TForm& f) {
      // report_ keeps the first report line, or stays empty when InfoText has no lines; the button
      // press is not checked here.
      report_ = InfoText.Count >= 1 ? InfoText.Lines[1] : "";
      PressButton(f, "Button1");
    });
  }
  void Cancel() {
    person.QueueForm([](TForm& f) { EXPECT_TRUE(PressButton(f, "Button2")); });
  }
  double Count(int c) const { return Spectra[1]->Counts[static_cast<size_t>(c)]; }

  std::filesystem::path dir_, previousDir_;
  std::string report_;
};

TEST_F(EventDialogs, HistogramsColumnWithWindowsAndWritesCounts) {
  // Column 2 sampled; window 3 = 5..6: the third event (column 3 = 7) is
  // dropped, the last is at the bound and kept. Channels: 3, 3, 12.
  const std::string events = Write("run.evf", "1 3 5\n2 3 6\n3 4 7\n* note\n4 12.4 6\n");
  person.QueueFile(events);
  AnswerSettings(1, 0, "25", {{0, 2, "5"}, {1, 2, "6"}});
  AnswerOutputName(Path("out.spc"));
  CloseReport();
  EXPECT_TRUE(RunMenuCommand("Transform", "Events to Spectrum"));
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(Count(3), 2);
  EXPECT_EQ(Count(4), 0);
  EXPECT_EQ(Count(12), 1);
  EXPECT_EQ(Count(300), 0);  // the old pattern is gone
  EXPECT_EQ(Spectra[1]->Errors[300], 1.0);  // errors are left as they were
  EXPECT_EQ(EventFileName, events);
  // Length 25 writes channels 1 to 25, ten per line in 7-character fields, with no final newline.
  // Channel 3 is the third field of line one, and channel 12 (from 12.4) is the second field of
  // line two.
  std::string expected = "      0      0      2      0      0      0      0      0      0      0\n"
                         "      0      1      0      0      0      0      0      0      0      0\n"
                         "      0      0      0      0      0";
  EXPECT_EQ(Read(Path("out.spc")), expected);
  // The "* note" line is not counted, so only the four data lines are scanned.
  EXPECT_EQ(report_, "4 events scanned for column = 2");
  // The file reads back as a counts text spectrum.
  TSpectrum back(Path("out.spc"));
  bool ok = false;
  back.ReadCountsText(1, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(back.Counts[3], 2);
  EXPECT_EQ(back.Counts[12], 1);
}

// Esc, the keys, File > Exit, Test and the close box posted while the events are
// read: the spectrum comes out as without them and the program goes on.
TEST_F(EventDialogs, NothingLeavesOrStartsWhileEventsAreRead) {
  std::string text;
  for (int i = 0; i < 25000; ++i) text += std::to_string(1 + i % 7) + " 5\n";
  const std::string events = Write("many.evf", text);
  LeavingPerson leaving;
  // The leaving attempt is posted once the command reports it is busy, so it arrives while the
  // events are being read.
  person.QueueBusy([&] { leaving.PostToLeave(); });
  person.QueueFile(events);
  AnswerSettings(0, 0, "10");
  AnswerOutputName(Path("many.spc"));
  CloseReport();
  // Terminated is cleared first, so the check below sees only what this run did.
  Application->ResetTerminated();
  const size_t forms = person.FormCaptions.size();
  EXPECT_TRUE(RunMenuCommand("Transform", "Events to Spectrum"));
  EXPECT_EQ(leaving.PostedRounds, 1);
  EXPECT_EQ(leaving.DeliveredWhileBusy, 1);
  // Anything still queued is delivered now, outside the read, before checking that nothing ended
  // the program.
  QCoreApplication::processEvents();
  EXPECT_EQ(person.FormCaptions.size(), forms + 3) << "the settings, the output name, the report";
  EXPECT_FALSE(Application->Terminated());
  EXPECT_EQ(report_, "25000 events scanned for column = 1");
  for (int c = 1; c <= 7; ++c) EXPECT_EQ(Count(c), c <= 3 ? 3572 : 3571) << c;  // 25000 = 7 x 3571 + 3
  EXPECT_TRUE(CommandsAllowed());
}

TEST_F(EventDialogs, ChannelCountsLayoutAndEmptyFile) {
  person.QueueFile(Write("empty.evf", ""));
  AnswerSettings(3, 1, "3");
  AnswerOutputName(Path("e.spc"));
  CloseReport();
  TransformEventsToSpectrum();
  // Format item 1 writes each channel with its number, in a 6-wide number field and a 9-wide count
  // field per line. An empty file still writes three zero rows for length 3 and clears spectrum 1,
  // as Count(300) shows.
  EXPECT_EQ(Read(Path("e.spc")), "     1        0\n     2        0\n     3        0\n");
  EXPECT_EQ(report_, "0 events scanned for column = 4");
  EXPECT_EQ(Count(300), 0);
}

TEST_F(EventDialogs, OutputNamedAfterTheInputGoesToTmp) {
  const std::string events = Write("same.evf", "2\n2\n");
  person.QueueFile(events);
  AnswerSettings(0, 0, "2");
  AnswerOutputName(Path("same.spc"));
  CloseReport();
  TransformEventsToSpectrum();
  // The output that takes the input's name goes to tmp.spc in the working directory, which is dir_
  // per SetUp. The two events of value 2 with length 2 give channel 1 = 0 and channel 2 = 2.
  EXPECT_TRUE(person.Saw(Path("same.spc") + " is input-file; output to tmp.spc"));
  EXPECT_FALSE(std::filesystem::exists(Path("same.spc")));
  EXPECT_EQ(Read(Path("tmp.spc")), "      0      2");
  EXPECT_EQ(Read(events), "2\n2\n");
}

TEST_F(EventDialogs, CancelAndBadFieldsLeaveSpectrumOne) {
  const std::string events = Write("run.evf", "5\n");
  const double before = Count(300);
  struct Case {
    const char* what;
    std::function<void()> script;
  };
  // Each case ends the command at a different step: the file dialog cancelled, a file that does
  // not exist, the settings cancelled, an unparsable length, or an unparsable bound.
  const Case cases[] = {
      {"file dialog", [this] { person.QueueFile(std::nullopt); }},
      {"missing file", [this] { person.QueueFile(Path("none.evf")); }},
      {"settings", [&, this] { person.QueueFile(events); Cancel(); }},
      {"bad length", [&, this] { person.QueueFile(events); AnswerSettings(0, 0, "4o96"); }},
      {"bad bound", [&, this] { person.QueueFile(events); AnswerSettings(0, 0, "10", {{1, 3, "x"}}); }},
  };
  for (const Case& c : cases) {
    c.script();
    TransformEventsToSpectrum();
    EXPECT_EQ(DialogResult, 0) << c.what;
    EXPECT_EQ(Count(300), before) << c.what;
    EXPECT_EQ(Count(5), Spectra[1]->Counts[5]) << c.what;
  }
  EXPECT_TRUE(person.Saw("No file " + Path("none.evf")));
  // No case writes an output file, not even tmp.spc.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);  // only run.evf
}

}  // namespace
