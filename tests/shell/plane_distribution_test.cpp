// Graph > "Plane Distribution" on the main window with the responder playing
// the person: event files made here scattered over the graph picture.
#include "shell/plane_distribution.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "shell/shell_fixture.h"
#include "spectra/events.h"

namespace {

class PlaneDistributionDialog : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("rivar_plane_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    ShellTest::TearDown();
  }
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The settings (column item, ticked switches, cells to change) and the file name.
  void Answer(int columnItem, std::vector<int> ticks, const std::string& file,
              std::vector<std::tuple<int, int, std::string>> cells = {}) {
    person.QueueForm([=](TForm& f) {
      EXPECT_EQ(f.Caption(), " Plane distribution");
      EXPECT_TRUE(SelectItem(f, "RadioGroup1", columnItem));
      for (int t : ticks) EXPECT_TRUE(SetChecked(f, "CheckListBox1", t, true));
      for (const auto& [col, row, text] : cells) EXPECT_TRUE(SetCell(f, "StringGrid1", col, row, text));
      EXPECT_TRUE(PressButton(f, "Button1"));
    });
    person.QueueForm([=](TForm& f) {
      EXPECT_TRUE(SetEditText(f, "Edit1", file));
      EXPECT_TRUE(PressButton(f, "Button1"));
    });
  }
  static int Fuchsia() {
    int n = 0;
    for (int x = 0; x < GraphPicture->Width(); ++x)
      for (int y = 0; y < GraphPicture->Height(); ++y) n += GraphAt(x, y) == clFuchsia;
    return n;
  }
  std::filesystem::path dir_;
};

TEST_F(PlaneDistributionDialog, DrawsEventsInsideTheBounds) {
  // Columns 1 and 2, maxima 474 and 297, so a value is its own pixel; the
  // negative x and the short last event are not drawn.
  const std::string file = Write("mor.evf", "474 297 0 0\n237 99 1 1\n-5 10 0 0\n0 0 0 0\n7 7 7\n");
  Answer(0, {3}, file);
  EXPECT_TRUE(RunMenuCommand("&Graph", "Plane Distribution"));
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(ButtonMask, MaskPlaneDistribution);
  EXPECT_EQ(PickMode, 0);
  // Pixels: x 474/474 * 474 = 474, y 297; 237 -> 237, 99 -> 99; 0 -> 0.
  EXPECT_EQ(GraphAt(PlaneOriginX + 474, PlaneOriginY - 297), clFuchsia);
  EXPECT_EQ(GraphAt(PlaneOriginX + 237, PlaneOriginY - 99), clFuchsia);
  EXPECT_EQ(GraphAt(PlaneOriginX, PlaneOriginY), clFuchsia);
  EXPECT_EQ(Fuchsia(), 3);  // point images: one pixel each
  EXPECT_EQ(GraphAt(5, 5), clWhite);
}

TEST_F(PlaneDistributionDialog, ProposesAFileInTheStartDirectory) {
  const std::string savedStartDir = StartDir;
  StartDir = dir_.string();
  person.QueueForm([](TForm& f) { EXPECT_TRUE(PressButton(f, "Button1")); });
  person.QueueForm([this](TForm& f) {
    EXPECT_EQ(Form2->Edit1->Text(), (dir_ / "mor.evf").string());
    EXPECT_TRUE(PressButton(f, "Button2"));
  });
  EventPlaneDistribution();
  StartDir = savedStartDir;
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(person.PendingForms(), 0u);
}

TEST_F(PlaneDistributionDialog, ReversedAxesAndCrossMarks) {
  // Columns 2 and 4 reversed: the fourth column runs along x.
  const std::string file = Write("r.evf", "0 10 0 100\n0 5 0 50\n");
  Answer(4, {2}, file);
  EventPlaneDistribution();
  EXPECT_EQ(DialogResult, 1);
  // x from column 4 (max 100), y from column 2 (max 10).
  EXPECT_EQ(GraphAt(PlaneOriginX + 474, PlaneOriginY - 297), clFuchsia);
  EXPECT_EQ(GraphAt(PlaneOriginX + 237, PlaneOriginY - 148), clFuchsia);  // 148.5 -> 148
  EXPECT_EQ(GraphAt(PlaneOriginX + 238, PlaneOriginY - 148), clFuchsia);  // cross
  EXPECT_EQ(Fuchsia(), 10);
}

TEST_F(PlaneDistributionDialog, NothingToDrawAndCancel) {
  // Only negative values: outside the default bounds.
  Answer(0, {}, Write("neg.evf", "-1 -2 -3 -4\n"));
  EventPlaneDistribution();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_TRUE(person.Saw("X_max (or Y_max) = 0"));
  // Every event at zero: a zero maximum.
  Answer(0, {}, Write("zero.evf", "0 0 0 0\n"));
  EventPlaneDistribution();
  EXPECT_EQ(DialogResult, 0);
  Answer(0, {}, (dir_ / "none.evf").string());
  EventPlaneDistribution();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_TRUE(person.Saw("No file " + (dir_ / "none.evf").string()));
  person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });
  ButtonMask = MaskWholeSpectrum;
  EXPECT_TRUE(RunMenuCommand("&Graph", "Plane Distribution"));
  EXPECT_EQ(ButtonMask, MaskWholeSpectrum);
  // A bad bound ends the command as Cancel does.
  person.QueueForm([](TForm& f) {
    SetCell(f, "StringGrid1", 1, 0, "1e6x");
    PressButton(f, "Button1");
  });
  EventPlaneDistribution();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(person.PendingForms(), 0u);
}

}  // namespace
