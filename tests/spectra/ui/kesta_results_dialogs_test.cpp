// The fit results through the peak fitting menu, the responder playing the
// person: the listing is shown, saved by its button or by the menu item, the
// second save asks first, and Cancel leaves everything as it was.
#include "spectra/ui/kesta_results_dialogs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "shell/shell_fixture.h"
#include "spectra/kesta.h"
#include "spectra/kesta_results.h"
#include "support/protocol_lines.h"

namespace {

class KestaResultsDialogs : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    CreateFitObj();
    ResetKestaState();
    ResetParamLayoutState();
    ResetPeakSearchState();
    results_ = std::tmpfile();
    ProtocolFile = results_;
    CurSpectrum = 1;
    // A fitted set of three peaks, the second of model 2.
    MarkedCount = 3;
    PointModels[1] = 1, PointModels[2] = 2, PointModels[3] = 1;
    auto set = [](int k, double v, double e) { ParamArray[k].Value = v, ParamArray[k].Error = e; };
    set(7, 1000, 20);
    set(8, 2500.2, 30.4);
    set(9, -300, 10);
    set(10, 120.256, 0.031);
    set(13, 4.0, 0.1);
    set(14, 6.0, 0.2);
    PreparePending[3] = false;
    FitPending[3] = false;
    ParamsNotSaved[3] = true;
  }
  void TearDown() override {
    ProtocolFile = nullptr;
    if (results_) std::fclose(results_);
    FreeFitObj();
    ResetKestaState();
    ResetParamLayoutState();
    ResetPeakSearchState();
    ShellTest::TearDown();
  }

  void Choose(int item) {
    person.QueueForm([item](TForm& f) {
      SelectItem(f, "RadioGroup1", item - 1);
      PressButton(f, "Button1");
    });
  }
  // The listing form: its lines are kept, then `button` is pressed (and Save first when asked).
  void OnListing(const std::string& button, bool save) {
    person.QueueForm([this, button, save](TForm& f) {
      auto& form = dynamic_cast<TForm2&>(f);
      EXPECT_EQ(f.Caption(), " Output of fitting results");
      shown.clear();
      for (int i = 0; i < form.ListBox1->Count(); ++i) shown.push_back(form.ListBox1->Item(i));
      if (save) {
        EXPECT_TRUE(PressButton(f, "Button6"));
      }
      PressButton(f, button);
    });
  }
  void RunMenu() {
    ASSERT_TRUE(RunMenuCommand("&Kesta", ""));
    EXPECT_EQ(person.PendingForms(), 0u);
  }

  std::FILE* results_ = nullptr;
  std::vector<std::string> shown;
};

TEST_F(KestaResultsDialogs, ShowListsTheFitAndOkLeavesItUnsaved) {
  Choose(6);
  OnListing("Button1", false);
  Choose(8);
  RunMenu();
  EXPECT_EQ(shown, KestaResultLines());
  ASSERT_GE(shown.size(), 16u);
  EXPECT_EQ(shown[13], " Amp.1 =     1000 +- 20  (4000 +- 128)");
  EXPECT_EQ(shown[14], " Amp.2 =     2500 +- 30  (15001 +- 532)");
  EXPECT_TRUE(ParamsNotSaved[3]);
  EXPECT_TRUE(ProtocolLines().empty());
}

TEST_F(KestaResultsDialogs, SaveButtonWritesTheListing) {
  Choose(6);
  OnListing("Button1", true);
  Choose(8);
  RunMenu();
  EXPECT_FALSE(ParamsNotSaved[3]);
  std::vector<std::string> expected = {" Output of fitting results"};
  for (const std::string& l : KestaResultLines()) expected.push_back(l);
  EXPECT_EQ(ProtocolLines(), expected);
}

TEST_F(KestaResultsDialogs, SaveItemWritesAndAsksTheSecondTime) {
  Choose(7);
  Choose(7);
  person.QueueMessageAnswer(mrNo);  // already saved: do not save again
  Choose(8);
  RunMenu();
  EXPECT_FALSE(ParamsNotSaved[3]);
  EXPECT_TRUE(person.Saw("Results already saved Still save?"));
  EXPECT_EQ(ProtocolLines(), KestaResultLines());  // written once only

  // Yes writes it again.
  person.QueueMessageAnswer(mrYes);
  ShowKestaResults(6);
  EXPECT_EQ(ProtocolLines().size(), 2 * KestaResultLines().size());
}

TEST_F(KestaResultsDialogs, CancelChangesNothing) {
  const PARREC before = ParamArray[7];
  Choose(6);
  OnListing("Button2", false);
  Choose(8);
  RunMenu();
  EXPECT_TRUE(ParamsNotSaved[3]);
  EXPECT_FALSE(FitPending[3]);
  EXPECT_EQ(ParamArray[7].Value, before.Value);
  EXPECT_EQ(ParamArray[7].Error, before.Error);
  EXPECT_TRUE(ProtocolLines().empty());
  EXPECT_FALSE(shown.empty());
}

TEST_F(KestaResultsDialogs, GateStopsBeforeAnyFit) {
  FitPending[3] = true;
  Choose(7);
  Choose(8);
  RunMenu();
  EXPECT_TRUE(person.Saw("First make the fitting"));
  EXPECT_TRUE(ProtocolLines().empty());
  EXPECT_TRUE(ParamsNotSaved[3]);
}

}  // namespace
