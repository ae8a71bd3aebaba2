// The fit results through the peak fitting menu, the responder playing the
// person: the listing is shown, saved by its button or by the menu item, the
// second save asks first, and Cancel leaves everything as it was.
#include "spectra/ui/kesta_results_dialogs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "crystal/peak_functions.h"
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
    NoteParamArrayFormed(3, false);  // the records stand for these peaks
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

namespace {

class KestaVariants : public KestaResultsDialogs {
 protected:
  void SetUp() override {
    KestaResultsDialogs::SetUp();
    TSpectrum& s = *Spectra[1];
    s.First = s.AnalysisFirst = 1;
    s.Last = s.AnalysisLast = 400;
    for (int c = 1; c <= 400; ++c) {
      const double x = c - 1.0;
      s.Counts[c] = 10 + (x >= 45 ? 1000 * std::exp(-(x - 45) / 100) : 0);
      s.Errors[c] = std::sqrt(s.Counts[c]);
    }
    s.FindMinMax();
    FitObj->NPoints = 400;
  }
  void Ok() {
    person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });
  }
  void Cancel() {
    person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });
  }
};

TEST_F(KestaVariants, ConvolutedExpoFitKeepsBAndSigFixed) {
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 0);  // new initial parameters
    PressButton(f, "Button1");
  });
  person.QueueForm([](TForm& f) {
    auto& form = dynamic_cast<TForm2&>(f);
    EXPECT_EQ(f.Caption(), " Enter initial parameters");
    EXPECT_EQ(form.Label1->Caption(), "Par_name   Low_bound   Curr_value  Up_bound");
    SelectItem(f, "RadioGroup1", 1);  // "Fit t_0 mode"
    PressButton(f, "Button1");
  });
  Ok();  // fit controls
  std::vector<std::string> listed;
  person.QueueForm([&listed](TForm& f) {
    auto& form = dynamic_cast<TForm2&>(f);
    for (int i = 0; i < form.ListBox1->Count(); ++i) listed.push_back(form.ListBox1->Item(i));
    PressButton(f, "Button2");  // to graphing
  });
  ConvolutedExpoFit();
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(ConvExpFitMode, 1);
  ASSERT_EQ(FitObj->NPar, 5);
  EXPECT_EQ(FitControls.MaxIter, 200);
  EXPECT_DOUBLE_EQ(FitControls.Step, 0.95);
  EXPECT_DOUBLE_EQ(FitControls.Damp, 0.05);
  for (int k : {1, 4}) {
    const PARREC& r = ParamArray[k];
    EXPECT_EQ(r.Lower, r.Value) << k;
    EXPECT_EQ(r.Upper, r.Value) << k;
  }
  EXPECT_EQ(ParamArray[1].Value, 10);
  EXPECT_EQ(ParamArray[4].Value, 15);
  EXPECT_EQ(ParamArray[5].Name, "t_0");
  EXPECT_GE(ParamArray[3].Value, 90);
  EXPECT_LE(ParamArray[3].Value, 120);
  ASSERT_EQ(listed.size(), 9u);
  EXPECT_EQ(listed[3], " ");
  EXPECT_EQ(listed[4].substr(0, 4), "B = ");
  const std::vector<std::string> written = ProtocolLines();
  ASSERT_EQ(written.size(), 11u);
  EXPECT_EQ(written[0], "");
  EXPECT_EQ(written[1], "    Exponential analysis;");
  EXPECT_EQ(std::vector<std::string>(written.begin() + 2, written.end()), listed);
}

TEST_F(KestaVariants, ConvolutedExpoCancelChangesNothing) {
  FitObj->NPar = 5;
  FitObj->Params[2].Value = 777;
  Cancel();
  ConvolutedExpoFit();
  EXPECT_EQ(FitObj->Params[2].Value, 777);
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 1);  // "Use the old ones"
    PressButton(f, "Button1");
  });
  Cancel();  // the grid
  ConvolutedExpoFit();
  EXPECT_EQ(FitObj->Params[2].Value, 777);
  EXPECT_TRUE(ProtocolLines().empty());
}

// The fit takes the iteration limit of its controls (the defaults say 200), and
// Cancel there fits nothing and keeps the records. The Resolution fit holds t_0,
// which it does not refine, and says so; the t_0 mode refines it.
TEST_F(KestaVariants, ConvolutedExpoFitRunsItsControls) {
  struct Case {
    int Mode;        // 0 "Resolution fit", 1 "Fit t_0 mode"
    int Iterations;  // typed into the controls
  };
  for (const Case c : {Case{0, 3}, Case{1, 2}}) {
    SCOPED_TRACE(c.Mode);
    person.QueueForm([](TForm& f) {
      SelectItem(f, "RadioGroup1", 0);  // new initial parameters
      PressButton(f, "Button1");
    });
    person.QueueForm([c](TForm& f) {
      SelectItem(f, "RadioGroup1", c.Mode);
      PressButton(f, "Button1");
    });
    person.QueueForm([c](TForm& f) {
      EXPECT_EQ(f.Caption(), " Check the Fit Controls");
      SetCell(f, "StringGrid1", 0, 0, std::to_string(c.Iterations));
      PressButton(f, "Button1");
    });
    std::vector<std::string> listed;
    person.QueueForm([&listed](TForm& f) {
      auto& form = dynamic_cast<TForm2&>(f);
      for (int i = 0; i < form.ListBox1->Count(); ++i) listed.push_back(form.ListBox1->Item(i));
      PressButton(f, "Button2");
    });
    ConvolutedExpoFit();
    EXPECT_EQ(person.PendingForms(), 0u);
    ASSERT_GE(listed.size(), 9u);
    EXPECT_EQ(listed[2], std::to_string(c.Iterations) + " iterations");
    EXPECT_EQ(FitObj->Iterations, c.Iterations);
    const PARREC& t0 = ParamArray[5];
    const bool held = c.Mode == 0;
    EXPECT_EQ(listed.back() == T0NotRefinedText, held);
    // Bounds as entered: 21 .. 70 about the start 45.
    EXPECT_EQ(t0.Lower, 21);
    EXPECT_EQ(t0.Upper, 70);
    if (held) {
      EXPECT_EQ(t0.Value, 45);
      EXPECT_EQ(t0.Error, 0);
    } else {
      EXPECT_GT(t0.Error, 0);
      EXPECT_LT(t0.Error, 5);
    }
  }
  // Cancel in the controls.
  const std::vector<PARREC> before(FitObj->Params.begin(), FitObj->Params.begin() + 6);
  const int mode = ConvExpFitMode;
  const size_t written = ProtocolLines().size();
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 1);  // the old ones
    PressButton(f, "Button1");
  });
  person.QueueForm([mode](TForm& f) {
    SetCell(f, "StringGrid1", 1, 2, "95");  // T typed
    SelectItem(f, "RadioGroup1", 1 - mode);
    PressButton(f, "Button1");
  });
  Cancel();
  ConvolutedExpoFit();
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(ConvExpFitMode, mode);
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(FitObj->Params[k].Value, before[k].Value) << k;
  EXPECT_EQ(ProtocolLines().size(), written);
}

TEST_F(KestaVariants, ArithmVariantChosenOrLeftOnCancel) {
  Cancel();
  ChooseArithmVariant();
  EXPECT_EQ(ArithmVariant, 0);
  Ok();
  ChooseArithmVariant();
  EXPECT_EQ(ArithmVariant, 1);
  EXPECT_EQ(MainMode, 3);
  EXPECT_EQ(ParamArrayMode, 3);
  // The empty second item is the standard peak sum, not the pairs function.
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 1);
    PressButton(f, "Button1");
  });
  ChooseArithmVariant();
  EXPECT_EQ(ArithmVariant, 0);
}

}  // namespace

namespace {

TEST_F(KestaVariants, ConvolutedExpoFromTheMenu) {
  FitPending[3] = true;
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 8);  // " ...Make convoluted_expo fitting"
    PressButton(f, "Button1");
  });
  Ok();      // new initial parameters
  Ok();      // the grid as proposed
  Ok();      // fit controls
  Cancel();  // the listing: to graphing
  person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });  // default item 8: exit
  RunMenu();
  EXPECT_TRUE(ConvolutedExpoMode);
  EXPECT_FALSE(FitPending[3]);
  EXPECT_EQ(ParamArray[4].Value, 15);
  EXPECT_EQ(ProtocolLines()[1], "    Exponential analysis;");
}

}  // namespace
