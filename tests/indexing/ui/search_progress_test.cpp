// The cell search's progress window on the real dialog form, and STOP.
#include "indexing/ui/search_progress.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QWidget>
#include <QCoreApplication>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/least_squares.h"
#include "core/ui/dialog_form.h"
#include "platform/responder.h"
#include "support/layout_font.h"

namespace {

class SearchProgressWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenScale = 1.0;
    FontSize = LayoutFont();
    Form2 = &form2;
    ResetCellSearchState();
    CreateIndexFitObj();
    CreateFitObj();
  }
  void TearDown() override {
    form2.Close();
    Form2 = nullptr;
    FreeFitObj();
    ResetCellSearchState();
    StopButtonOn = false;
  }
  TForm2 form2;
};

// STOP, or the window's close box (Alt+F4), which counts as STOP: the window stays.
TEST_F(SearchProgressWindow, ShowsTheLinesAndPassesSTOPToTheSearch) {
  for (const bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "STOP");
    IndexFitObj->Stop = false;
    StopButtonOn = true;
    ShowStopButton();
    InstallSearchProgressWindow();
    // The press comes while the window lets messages through.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
          QCloseEvent close;  // as the window system sends it
          if (closeBox) QCoreApplication::sendEvent(form2.Widget(), &close);
          else PressButton(form2, "Button5");
        },
        Qt::QueuedConnection);
    ShowProgress(3, 9);
    EXPECT_TRUE(IndexFitObj->Stop);
    EXPECT_FALSE(FitObj->Stop);
    EXPECT_TRUE(form2.Visible());
  }
  EXPECT_EQ(form2.Left(), 0);
  EXPECT_EQ(form2.Top(), 0);
  EXPECT_EQ(form2.Caption(), "Powder Indexing");
  EXPECT_EQ(form2.Color(), clGreen);
  const SearchProgress expected = SearchProgressLines(3, 9);
  struct {
    TLabel* label;
    const std::string& text;
    int left, top;
    TColor back;
  } cases[] = {{form2.Label1, expected.Line1, 15, 10, clBlue},
               {form2.Label2, expected.Line2, 115, 10, clGreen},
               {form2.Label3, expected.Line3, 5, 30, clRed}};
  for (const auto& c : cases) {
    EXPECT_TRUE(c.label->Visible());
    EXPECT_EQ(c.label->Caption(), c.text);
    EXPECT_EQ(c.label->Left(), c.left);
    EXPECT_EQ(c.label->Top(), c.top);
    EXPECT_EQ(c.label->Color(), c.back);
  }
  EXPECT_EQ(form2.Timer1.Interval(), 0);

  // Without a press the search goes on.
  IndexFitObj->Stop = false;
  ShowProgress(4, 9);
  EXPECT_FALSE(IndexFitObj->Stop);
}

}  // namespace
