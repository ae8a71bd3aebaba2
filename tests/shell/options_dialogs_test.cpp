// The option dialogs answered by the scripted person on the offscreen platform.
#include "shell/options_dialogs.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "core/code_page.h"
#include "core/least_squares.h"
#include "core/ui/dialog_form.h"
#include "core/ui/text_window.h"
#include "platform/layout_check.h"
#include "shell/shell_fixture.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary mode, so line endings stay exactly as written. A file that cannot
// be opened yields an empty string, because streaming an unopened buffer inserts no characters.
std::string ReadText(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every global an option dialog may set, to see that a refusal changed nothing.
struct OptionState {
  // A snapshot of every global an option dialog may set. Tests compare one taken before a refused
  // dialog with one taken after, so a dialog that leaks even one assignment fails the comparison.
  int mainMode, nPhases, fontSize, graphScale, pixelMode, pelixDigits, pickMode, curSpectrum;
  int intervalFirst, intervalLast, intervalMode;
  double screenScale, trimCoeff;
  bool rusHelp, graphErrors, logX, longMarks;
  std::array<TColor, 6> colours;
  std::array<int, MaxPhases + 1> phasesToGraph;
  std::string selector, resFileName;
  double errorSum, countSum;

  // Copies the globals in declaration order. The spectra are folded into two sums instead of being
  // copied whole.
  static OptionState Now() {
    OptionState s{MainMode,     NPhases,       FontSize,     GraphScale,      PixelMode,  PelixDigits,
                  PickMode,     CurSpectrum,   IntervalFirst, IntervalLast,   IntervalMode, ScreenScale,
                  TrimCoeff,    RusHelp,       GraphErrors,  LogXScale,       LongReflectionMarks,
                  {GraphBackColor, LabelColor, FitCurveColor, SpectrumColor, FormColor, FrameColor},
                  PhasesToGraph, SpectrumSelector, ResFileName, 0.0, 0.0};
    // Covers spectra 0 to 4 and every channel. Weighting each value by its channel number means a
    // value moved to another channel usually changes the sum, not only a changed total.
    for (int k = 0; k <= 4; ++k)
      for (int c = 1; c <= MaxChannels; ++c) {
        s.errorSum += Spectra[static_cast<size_t>(k)]->Errors[static_cast<size_t>(c)] * c;
        s.countSum += Spectra[static_cast<size_t>(k)]->Counts[static_cast<size_t>(c)] * c;
      }
    return s;
  }
  // The defaulted comparison checks every member, including the arrays and strings. The double
  // sums are compared exactly, which holds because both snapshots add the same values in the same
  // order.
  bool operator==(const OptionState&) const = default;
};

class OptionsTest : public ShellTest {
 protected:
  // Each test starts with the fixture's own Form2 and Form3, a temporary start directory and a
  // fresh results file in it. Every global changed here is saved first and restored in TearDown.
  void SetUp() override {
    ShellTest::SetUp();
    Form2 = &form2_;
    Form3 = &form3_;
    ASSERT_TRUE(dir.isValid());
    saved_ = {GraphBackColor, LabelColor, FitCurveColor, SpectrumColor, FormColor, FrameColor};
    savedRusHelp_ = RusHelp;
    savedStartDir_ = StartDir;
    savedResFileName_ = ResFileName;
    savedProtocol_ = ProtocolFile;
    // Dialogs that build or check file names do so relative to StartDir. Pointing it at the
    // temporary directory keeps their files out of the real one.
    StartDir = dir.path().toStdString();
    ResFileName = StartDir + "/run.res";
    // Mode "w" truncates, so every test starts with an empty run.res. Tests rely on this when they
    // expect Results() to be "".
    ProtocolFile = std::fopen(ResFileName.c_str(), "w");
    ASSERT_NE(ProtocolFile, nullptr);
  }
  void TearDown() override {
    // Closes only the file this fixture opened before putting back the saved pointer. A dialog may
    // have replaced ProtocolFile, and then the current one is closed.
    if (ProtocolFile) std::fclose(ProtocolFile);
    ProtocolFile = savedProtocol_;
    ResFileName = savedResFileName_;
    StartDir = savedStartDir_;
    RusHelp = savedRusHelp_;
    GraphBackColor = saved_[0];
    LabelColor = saved_[1];
    FitCurveColor = saved_[2];
    SpectrumColor = saved_[3];
    FormColor = saved_[4];
    FrameColor = saved_[5];
    // The colour dialog can switch the sample display on, so it is switched off for the next test.
    ColorSampleOn = false;
    Form2 = nullptr;
    Form3 = nullptr;
    ShellTest::TearDown();
  }

  std::string Results() const {
    // The protocol is a buffered FILE. Without the flush, lines just written could still be in
    // memory and missing from what ReadText returns.
    std::fflush(ProtocolFile);
    return ReadText(ResFileName);
  }
  std::string Path(const std::string& name) const { return StartDir + "/" + name; }

  // The person fills the dialog with `fill` and presses OK.
  void AnswerOk(std::function<void(TForm&)> fill) {
    // The scripted person runs queued handlers in the order forms appear. `fill` is captured by
    // value, so it outlives this call. An ASSERT inside the handler only leaves the handler; the
    // test then continues with whatever state followed.
    person.QueueForm([fill](TForm& form) {
      fill(form);
      ASSERT_TRUE(PressButton(form, "Button1"));
    });
  }
  void AnswerCancel() {
    // Button2 is the Cancel button of these forms, and Button1, used in AnswerOk, is OK.
    person.QueueForm([](TForm& form) { ASSERT_TRUE(PressButton(form, "Button2")); });
  }
  void Choose(const std::string& radio, int index) {
    AnswerOk([radio, index](TForm& form) { ASSERT_TRUE(SelectItem(form, radio, index)); });
  }

  // QTemporaryDir removes the directory and everything written in it when the fixture is
  // destroyed. SetUp asserts it was created.
  QTemporaryDir dir;

 private:
  // Owned by the fixture; the Form2 and Form3 globals point at them only between SetUp and
  // TearDown.
  TForm2 form2_;
  TForm3 form3_;
  std::array<TColor, 6> saved_{};
  bool savedRusHelp_ = true;
  std::string savedStartDir_, savedResFileName_;
  std::FILE* savedProtocol_ = nullptr;
};

std::vector<std::string> RadioItems(const TRadioGroup* group) {
  // The item captions in order, so a whole radio group can be checked with one vector comparison.
  std::vector<std::string> items;
  for (int i = 0; i < group->Count(); ++i) items.push_back(group->Item(i));
  return items;
}

std::vector<std::string> CheckItems(const TCheckListBox* list) {
  std::vector<std::string> items;
  // A ticked item gets " [x]" appended, so one comparison checks both the captions and which are
  // ticked.
  for (int i = 0; i < list->Count(); ++i) items.push_back(list->Item(i) + (list->Checked(i) ? " [x]" : ""));
  return items;
}

// ---------------------------------------------------------------- refusals

TEST_F(OptionsTest, CancelInEveryDialogChangesNothing) {
  // A fit object with 12 parameters in mode 3 is the state in which an accepted mode change would
  // empty it. Keeping NPar at 12 shows that cancelling the main-mode dialog did not.
  CreateFitObj();
  MainMode = 3;
  FitObj->NPar = 12;
  // Each entry is a dialog reached directly, without the menu. Lambdas wrap the two dialogs that
  // take arguments.
  const std::vector<std::pair<std::string, std::function<void()>>> dialogs = {
      {"main mode", SetMainModeDialog},
      {"phases", SetNumberOfPhasesDialog},
      {"form and font", FormAndFontDialog},
      {"graph modes", GraphModesDialog},
      {"colour", [] { SelectColorDialog("FRAME", FrameColor); }},
      {"weights", [] { ResetWeightsDialog(); }},
      {"various options", VariousOptionsMenu},
      {"res file name", EnterResFileName},
      {"pelix digits", SetPelixDigits},
      {"phases to graph", SelectPhasesToGraph},
      {"spectra to graph", SelectSpectraToGraph},
  };
  const OptionState before = OptionState::Now();
  // One Cancel is queued per dialog. A pending count of zero afterwards shows the dialog showed
  // exactly one form and consumed that Cancel.
  for (const auto& [name, dialog] : dialogs) {
    AnswerCancel();
    dialog();
    EXPECT_EQ(DialogResult, 0) << name;
    EXPECT_TRUE(OptionState::Now() == before) << name;
    EXPECT_EQ(person.PendingForms(), 0u) << name;
  }
  EXPECT_EQ(FitObj->NPar, 12);
  // No dialog wrote to the results file and none showed a message.
  EXPECT_EQ(Results(), "");
  EXPECT_TRUE(person.Texts.empty());
  FreeFitObj();
}

// ---------------------------------------------------------------- Settings menu

TEST_F(OptionsTest, MainModeFromKestaEmptiesTheFitObjectOnlyForTheRefinements) {
  CreateFitObj();
  struct Case {
    int from, to;
    bool emptied;
  };
  // Each case is from, to, and whether the fit object is emptied. Only leaving mode 3 for mode 2
  // or 0 empties it. 3 to 1, 1 to 0 and 0 to 3 keep all 12 parameters.
  const Case cases[] = {{3, 2, true}, {3, 0, true}, {3, 1, false}, {1, 0, false}, {0, 3, false}};
  for (const Case& c : cases) {
    MainMode = c.from;
    FitObj->NPar = 12;
    // NPar is reset to 12 before each case, so each case's result does not depend on the one
    // before.
    AnswerOk([&c](TForm& form) {
      EXPECT_EQ(Form2->RadioGroup1->ItemIndex(), c.from) << "the current mode is proposed";
      ASSERT_TRUE(SelectItem(form, "RadioGroup1", c.to));
    });
    SetMainModeDialog();
    EXPECT_EQ(DialogResult, 1);
    EXPECT_EQ(MainMode, c.to);
    EXPECT_EQ(FitObj->NPar, c.emptied ? 0 : 12) << c.from << " -> " << c.to;
  }
  EXPECT_EQ(RadioItems(Form2->RadioGroup1),
            (std::vector<std::string>{"Rietveld Fit", "PELIX (powder indexing)", "Powder match",
                                      "KESTA (peak analysis)"}));
  // Each accepted change writes "<name of the new mode> set up" with the captions above. Traced
  // over the cases, the targets 2, 0, 1, 0, 3 give Powder match, Rietveld Fit, PELIX, Rietveld
  // Fit, KESTA in that order.
  EXPECT_EQ(Results(),
            "Powder match set up\nRietveld Fit set up\nPELIX (powder indexing) set up\n"
            "Rietveld Fit set up\nKESTA (peak analysis) set up\n");
  FreeFitObj();
}

TEST_F(OptionsTest, NumberOfPhases) {
  NPhases = 2;
  // Phase 1 is marked magnetic both in PhaseMagnetic and in the Phases record. This shows which of
  // the two the dialog clears and when.
  PhaseMagnetic[1] = 1;
  Phases[1].IsMagnetic = true;
  CellBinsSet = true;
  PreparePending.fill(false);
  AnswerOk([](TForm& form) {
    EXPECT_EQ(form.Caption(), "    Set the number of crystal phases");
    EXPECT_EQ(RadioItems(Form2->RadioGroup1), (std::vector<std::string>{" 1", " 2", " 3", " 4", "5", "6"}));
    // Item index is the number of phases minus one, so two phases propose index 1 and choosing
    // index 3 sets four.
    EXPECT_EQ(Form2->RadioGroup1->ItemIndex(), 1);
    ASSERT_TRUE(SelectItem(form, "RadioGroup1", 3));
  });
  SetNumberOfPhasesDialog();
  EXPECT_EQ(NPhases, 4);
  EXPECT_EQ(PhaseMagnetic[1], 1) << "several phases keep the magnetic flag";
  // Raising the count marks the first three entries of PreparePending and leaves the last
  // unmarked. It also clears CellBinsSet.
  EXPECT_EQ(PreparePending, (std::array<bool, 4>{true, true, true, false}));
  EXPECT_FALSE(CellBinsSet);

  // Going back to one phase clears the magnetic flag in both places, while several phases keep it.
  Choose("RadioGroup1", 0);
  SetNumberOfPhasesDialog();
  EXPECT_EQ(NPhases, 1);
  EXPECT_EQ(PhaseMagnetic[1], 0);
  EXPECT_FALSE(Phases[1].IsMagnetic);
}

TEST_F(OptionsTest, FormAndFontSizes) {
  // Scale 1.0 and font 10 correspond to scale item 0 and font item 1. The next answer picks scale
  // item 2, which gives 1.5, and font item 3, which gives 14.
  RusHelp = true;
  ScreenScale = 1.0;
  FontSize = 10;
  AnswerOk([](TForm& form) {
    EXPECT_EQ(Form2->RadioGroup1->ItemIndex(), 0) << "the scale in force (1) proposed";
    EXPECT_EQ(Form2->RadioGroup2->ItemIndex(), 1) << "the font in force (10) proposed";
    EXPECT_EQ(RadioItems(Form2->RadioGroup2), (std::vector<std::string>{" Small (8)", " Regular (10)",
                                                                        " Large (12)", " LARGE (14)"}));
    EXPECT_EQ(CheckItems(Form2->CheckListBox1), (std::vector<std::string>{" Use Russian Helps [x]"}));
    ASSERT_TRUE(SelectItem(form, "RadioGroup1", 2));
    ASSERT_TRUE(SelectItem(form, "RadioGroup2", 3));
    ASSERT_TRUE(SetChecked(form, "CheckListBox1", 0, false));
  });
  FormAndFontDialog();
  EXPECT_EQ(ScreenScale, 1.5);
  EXPECT_EQ(FontSize, 14);
  EXPECT_FALSE(RusHelp);

  // From the menu both forms are laid out again at the new scale.
  AnswerOk([](TForm& form) {
    EXPECT_EQ(Form2->RadioGroup1->ItemIndex(), 2);
    EXPECT_EQ(Form2->RadioGroup2->ItemIndex(), 3);
    // Scale item 3 is 2.0. The font is not touched, so its proposal of 14 is kept on OK.
    ASSERT_TRUE(SelectItem(form, "RadioGroup1", 3));
  });
  ASSERT_TRUE(RunMenuCommand("&Settings", "Form and Font Sizes"));
  EXPECT_EQ(ScreenScale, 2.0);
  EXPECT_EQ(FontSize, 14) << "OK keeps the font in force";
  EXPECT_FALSE(RusHelp) << "the tick proposed as it was";
  // Both images are 516 wide at scale 1, so scale 2 doubles them. This shows the menu path lays
  // the forms out again, which the direct dialog call does not need to.
  EXPECT_EQ(Form1->Image2->Width(), 2 * 516);
  EXPECT_EQ(Form2->Image2->Width(), 2 * 516);

  // A scale read from the settings file that the dialog does not offer stays on OK.
  ScreenScale = 1.1;
  // ItemIndex -1 means no item is selected. OK without a selection leaves the unlisted 1.1 in
  // force instead of picking a default.
  AnswerOk([](TForm&) { EXPECT_EQ(Form2->RadioGroup1->ItemIndex(), -1); });
  FormAndFontDialog();
  EXPECT_EQ(ScreenScale, 1.1);
  EXPECT_EQ(FontSize, 14);
}

TEST_F(OptionsTest, GraphModesStoreTheChoices) {
  GraphScale = 1;
  PixelMode = 0;
  TrimCoeff = 0.5;
  GraphErrors = true;
  // GraphScale 1 is proposed as item 0, and the later answer of item 3 stores 4, so the stored
  // scale is the index plus one. PixelMode is stored as its index.
  AnswerOk([](TForm& form) {
    EXPECT_EQ(form.Caption(), "  Graph modes");
    EXPECT_EQ(Form2->RadioGroup1->ItemIndex(), 0);
    EXPECT_EQ(Form2->RadioGroup2->ItemIndex(), 0);
    EXPECT_EQ(Form2->Label1->Caption(), " Trimming coefficient = ");
    EXPECT_EQ(Form2->Edit1->Text(), "  0.500");
    EXPECT_EQ(CheckItems(Form2->CheckListBox1),
              (std::vector<std::string>{" Graph errors of fitted spectrum [x]", " X scale logarithmic",
                                        " Long reflection indicators", " Change the object colors"}));
    ASSERT_TRUE(SelectItem(form, "RadioGroup1", 3));
    ASSERT_TRUE(SelectItem(form, "RadioGroup2", 2));
    // A comma decimal is accepted: "0,25" is stored as 0.25.
    ASSERT_TRUE(SetEditText(form, "Edit1", "0,25"));
    ASSERT_TRUE(SetChecked(form, "CheckListBox1", 0, false));
    ASSERT_TRUE(SetChecked(form, "CheckListBox1", 1, true));
    ASSERT_TRUE(SetChecked(form, "CheckListBox1", 2, true));
  });
  GraphModesDialog();
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(GraphScale, 4);
  EXPECT_EQ(PixelMode, 2);
  EXPECT_DOUBLE_EQ(TrimCoeff, 0.25);
  EXPECT_FALSE(GraphErrors);
  EXPECT_TRUE(LogXScale);
  EXPECT_TRUE(LongReflectionMarks);
  // Only the graph modes form was shown, because item 3 ("Change the object colors") stayed
  // unticked.
  EXPECT_EQ(person.FormCaptions.size(), 1u) << "no colours asked";
}

TEST_F(OptionsTest, GraphModesRefuseABadTrimmingCoefficient) {
  // The form also selects a scale, ticks the log scale and asks for colours. A bad trimming value
  // must refuse all of it, and no colour form may follow.
  const OptionState before = OptionState::Now();
  AnswerOk([](TForm& form) {
    ASSERT_TRUE(SelectItem(form, "RadioGroup1", 2));
    ASSERT_TRUE(SetEditText(form, "Edit1", "0.2x"));
    ASSERT_TRUE(SetChecked(form, "CheckListBox1", 1, true));
    ASSERT_TRUE(SetChecked(form, "CheckListBox1", 3, true));
  });
  GraphModesDialog();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(person.Texts, std::vector<std::string>{"Wrong trimming"});
  EXPECT_TRUE(OptionState::Now() == before);
  EXPECT_EQ(person.FormCaptions.size(), 1u) << "no colours asked";
}

TEST_F(OptionsTest, ColourSequenceRunsInOrderAndStopsAtCancel) {
  // The colours are named after the captions of the colour dialog, where the items are Black 0,
  // Maroon 1, Green 2, Navy 3, Teal 4, Gray 5, Red 6, Lime 7, Yellow 8, Blue 9, Fuchsia 10, Aqua
  // 11 and White 12.
  const TColor white = RGBColor(255, 255, 255), navy = RGBColor(0, 0, 128), teal = RGBColor(0, 128, 128);
  const TColor gray = RGBColor(128, 128, 128), lime = RGBColor(0, 255, 0), yellow = RGBColor(255, 255, 0);
  std::vector<std::string> objects;
  // Each call queues one colour form. The handler records which object the form names and picks an
  // item by index.
  auto colour = [&](int item) {
    AnswerOk([&objects, item](TForm& form) {
      objects.push_back(Form2->Label2->Caption());
      ASSERT_TRUE(SelectItem(form, "RadioGroup1", item));
    });
  };
  auto tickColours = [this] {
    // Ticks only "Change the object colors" in the graph modes form. On OK this starts the colour
    // forms for the six objects in turn.
    AnswerOk([](TForm& form) { ASSERT_TRUE(SetChecked(form, "CheckListBox1", 3, true)); });
  };

  // The whole sequence: every object takes its colour.
  tickColours();
  // White, Navy, Teal, Gray, Lime and Yellow are assigned in order to the background, text
  // background, fitted curve, spectrum, form and frame.
  for (int item : {12, 3, 4, 5, 7, 8}) colour(item);
  GraphModesDialog();
  EXPECT_EQ(objects, (std::vector<std::string>{"GRAPH BACKGROUND", "TEXT BACKGROUND", "FITTED CURVE",
                                               "SPECTRUM", "FORM", "FRAME"}));
  EXPECT_EQ(GraphBackColor, white);
  EXPECT_EQ(LabelColor, navy);
  EXPECT_EQ(FitCurveColor, teal);
  EXPECT_EQ(SpectrumColor, gray);
  EXPECT_EQ(FormColor, lime);
  EXPECT_EQ(FrameColor, yellow);

  // Cancel at the third object ends it there.
  objects.clear();
  tickColours();
  colour(1);  // maroon
  colour(0);  // black
  // The third colour form is cancelled, so the objects after it keep the colours set in the first
  // pass. The colour(2) queued after it is never shown.
  AnswerCancel();
  colour(2);  // never asked
  GraphModesDialog();
  EXPECT_EQ(DialogResult, 1) << "the modes themselves were accepted";
  EXPECT_EQ(objects, (std::vector<std::string>{"GRAPH BACKGROUND", "TEXT BACKGROUND"}));
  EXPECT_EQ(GraphBackColor, RGBColor(128, 0, 0));
  EXPECT_EQ(LabelColor, RGBColor(0, 0, 0));
  EXPECT_EQ(FitCurveColor, teal);
  EXPECT_EQ(FrameColor, yellow);
  // The one form left is the unused colour answer, which shows nothing was asked after the Cancel.
  EXPECT_EQ(person.PendingForms(), 1u);
}

TEST_F(OptionsTest, ColourDialogProposesTheCurrentColourAndShowsSamples) {
  TColor colour = RGBColor(0, 255, 255);
  AnswerOk([](TForm& form) {
    const std::vector<std::string> names = {"Black", "Maroon", "Green", "Navy",    "Teal", "Gray", "Red",
                                            "Lime",  "Yellow", "Blue",  "Fuchsia", "Aqua", "White"};
    EXPECT_EQ(RadioItems(Form2->RadioGroup1), names);
    EXPECT_EQ(Form2->Label1->Caption(), "Select the color for the ");
    EXPECT_EQ(Form2->Label2->Caption(), "SPECTRUM");
    // The current colour, Aqua, is proposed as its item, and a sample label is shown beside it.
    EXPECT_EQ(Form2->RadioGroup1->ItemIndex(), 11) << "Aqua";
    EXPECT_TRUE(Form2->Label11->Visible());
    EXPECT_EQ(Form2->Label11->Color(), RGBColor(0, 255, 255));
    // The sample sits at 23 times (index + 1) plus 30 before scaling. For Aqua at 11 that is
    // 23·12+30 = 306. After choosing Red at 6 it moves to 23·7+30 = 191.
    EXPECT_EQ(Form2->Label11->Top(), ScaleToForm(23 * 12 + 30));
    ASSERT_TRUE(SelectItem(form, "RadioGroup1", 6));
    EXPECT_EQ(Form2->Label11->Color(), RGBColor(255, 0, 0)) << "the sample follows the choice";
    EXPECT_EQ(Form2->Label11->Top(), ScaleToForm(23 * 7 + 30));
  });
  SelectColorDialog("SPECTRUM", colour);
  EXPECT_EQ(colour, RGBColor(255, 0, 0));
  // The sample display is switched off when the colour dialog ends, so radio groups in later forms
  // show none.
  EXPECT_FALSE(ColorSampleOn) << "other radio groups show no samples";

  // A colour that is none of the choices: nothing proposed, the colour kept on a bare OK.
  colour = RGBColor(1, 2, 3);
  AnswerOk([](TForm&) { EXPECT_EQ(Form2->RadioGroup1->ItemIndex(), -1); });
  SelectColorDialog("FORM", colour);
  EXPECT_EQ(colour, RGBColor(1, 2, 3));
}

// ---------------------------------------------------------------- weights

class WeightsTest : public OptionsTest {
 protected:
  // Interval 100 to 110 on spectrum 1 is what the dialog proposes. Zero counts are placed at 5,
  // 50, 105 and 500, so the zero-count option has targets both inside the interval (105) and
  // outside it.
  void SetUp() override {
    OptionsTest::SetUp();
    CurSpectrum = 1;
    IntervalFirst = 100;
    IntervalLast = 110;
    for (int c : {5, 50, 105, 500}) Spectra[1]->Counts[static_cast<size_t>(c)] = 0.0;
  }
  // The weight of channel c of spectrum k; the tests treat a zeroed weight as an error of 0.
  static double Error(int k, int c) { return Spectra[static_cast<size_t>(k)]->Errors[static_cast<size_t>(c)]; }
  // The list window at the end: its lines are kept for the test.
  void ExpectListWindow() {
    // The final list window's lines are copied into listLines. The handler presses no button.
    person.QueueForm([this](TForm& form) {
      auto* list = dynamic_cast<TListBox*>(form.FindControl("ListBox1"));
      ASSERT_NE(list, nullptr);
      for (int i = 0; i < list->Count(); ++i) listLines.push_back(list->Item(i));
    });
  }
  std::vector<std::string> listLines;
};

TEST_F(WeightsTest, TheRangeIsZeroedAndReported) {
  AnswerOk([](TForm& form) {
    EXPECT_EQ(form.Caption(), " Zeroing the weights");
    EXPECT_EQ(Form2->Label5->Caption(), "Errors within this range will be = 0");
    EXPECT_EQ(Form2->Label1->Caption(), "Beginning =");
    EXPECT_EQ(Form2->Label2->Caption(), "End =");
    EXPECT_EQ(Form2->Edit1->Text(), "100");
    EXPECT_EQ(Form2->Edit2->Text(), "110");
    EXPECT_EQ(CheckItems(Form2->CheckListBox1),
              (std::vector<std::string>{" Save the current spectrum as Sp.4", " Reset the weights of zero-valued counts"}));
    // 220.4 and 200,6 are given in reverse order, and the second with a comma. They round to 220
    // and 201 and are put in order, so 201 to 220 are zeroed and 200 and 221 keep 1.0.
    ASSERT_TRUE(SetEditText(form, "Edit1", "220.4"));
    ASSERT_TRUE(SetEditText(form, "Edit2", "200,6"));  // reversed, comma decimal
  });
  ExpectListWindow();
  ResetWeightsDialog();
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(Error(1, 200), 1.0);
  for (int c = 201; c <= 220; ++c) EXPECT_EQ(Error(1, c), 0.0) << c;
  EXPECT_EQ(Error(1, 221), 1.0);
  // Channel 105 has a zero count but lies outside 201 to 220. The zero-count option is not ticked,
  // so it keeps its weight.
  EXPECT_EQ(Error(1, 105), 1.0) << "zero counts untouched";
  EXPECT_EQ(listLines, std::vector<std::string>{"The weights have been zeroed"});
  EXPECT_EQ(Results(), "Weights in 201-220 reset\n");
}

TEST_F(WeightsTest, ZeroCountsWithAndWithoutTheInterval) {
  FillSpectrum(4, 1024);
  // No is answered first and Yes second. All weights of spectrum 1 are set to 2.0 at the start of
  // each pass, so the Yes pass does not see the No pass's zeros.
  for (int answer : {mrNo, mrYes}) {
    SCOPED_TRACE(answer == mrYes ? "Yes" : "No");
    for (int c = 1; c <= 1024; ++c) Spectra[1]->Errors[static_cast<size_t>(c)] = 2.0;
    listLines.clear();
    AnswerOk([](TForm& form) {
      // Item 0 saves spectrum 1 as spectrum 4 and item 1 resets the weights of zero counts. With
      // both ticked, a question about the interval follows.
      ASSERT_TRUE(SetChecked(form, "CheckListBox1", 0, true));
      ASSERT_TRUE(SetChecked(form, "CheckListBox1", 1, true));
    });
    person.QueueMessageAnswer(answer);
    ExpectListWindow();
    ResetWeightsDialog();
    EXPECT_EQ(person.Texts.back(), "Should the interval weights be also reset?");
    for (int c : {5, 50, 105, 500}) EXPECT_EQ(Error(1, c), 0.0) << c;
    EXPECT_EQ(Error(1, 6), 2.0);
    EXPECT_EQ(Error(1, 100), answer == mrYes ? 0.0 : 2.0);
    EXPECT_EQ(Error(1, 110), answer == mrYes ? 0.0 : 2.0);
    EXPECT_EQ(Error(1, 111), 2.0);
    // The copy was taken before any weight was zeroed.
    EXPECT_EQ(Error(4, 105), 2.0);
    EXPECT_EQ(Spectra[4]->Counts[105], 0.0);
    EXPECT_EQ(listLines,
              (std::vector<std::string>{"The spectrum 1 saved as Spectrum 4", "The weights have been zeroed"}));
  }
  // The results file is not reset between the passes, so this checks the lines both passes wrote
  // together.
  EXPECT_EQ(Results(), "Weights of zero-valued counts reset\nWeights in 100-110 reset\n");
}

TEST_F(WeightsTest, ABadChannelChangesNothing) {
  const OptionState before = OptionState::Now();
  // "11O" ends in a letter O, not a zero. The bad channel refuses the whole dialog before any
  // weight changes.
  AnswerOk([](TForm& form) { ASSERT_TRUE(SetEditText(form, "Edit2", "11O")); });
  ResetWeightsDialog();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_TRUE(OptionState::Now() == before);
  // Only the weights form was shown: a refused dialog opens no list window.
  EXPECT_EQ(person.FormCaptions.size(), 1u) << "no list window";
  EXPECT_EQ(Results(), "");
}

TEST_F(WeightsTest, MenuProposesThePickedRange) {
  ShowSpectrum(1);
  // Two clicks on the graph are queued, and the menu command waits for them to pick the range. The
  // picked bounds are read from ClickBoundA and ClickBoundB after the run.
  person.QueueWait([] { Form1->Image2->ClickAt(130, 50); });
  person.QueueWait([] { Form1->Image2->ClickAt(258, 50); });
  std::string first, last;
  AnswerOk([&](TForm&) {
    first = Form2->Edit1->Text();
    last = Form2->Edit2->Text();
  });
  ExpectListWindow();
  ASSERT_TRUE(RunMenuCommand("&Settings", "Reset Weights"));
  // The edits propose the rounded click bounds. Both ends are zeroed and the channel past the end
  // keeps 1.0, so the range is inclusive.
  EXPECT_EQ(first, std::to_string(Round(ClickBoundA)));
  EXPECT_EQ(last, std::to_string(Round(ClickBoundB)));
  ASSERT_LT(Round(ClickBoundA), Round(ClickBoundB));
  EXPECT_EQ(Error(1, Round(ClickBoundA)), 0.0);
  EXPECT_EQ(Error(1, Round(ClickBoundB)), 0.0);
  EXPECT_EQ(Error(1, Round(ClickBoundB) + 1), 1.0);
  EXPECT_EQ(PickMode, 1) << "the graph is drawn again";
}

// ---------------------------------------------------------------- various options

TEST_F(OptionsTest, PelixDigitsAreRoundedAndCapped) {
  // Each pair is typed text and expected digits. 3.6 rounds to 4, 25 is capped at 10, -2 is raised
  // to 0, and blanks around 7 are ignored.
  const std::pair<std::string, int> cases[] = {{"3.6", 4}, {"25", 10}, {"-2", 0}, {" 7 ", 7}};
  for (const auto& [text, digits] : cases) {
    PelixDigits = 5;
    AnswerOk([&text](TForm& form) {
      EXPECT_EQ(Form2->Edit1->Text(), "5");
      ASSERT_TRUE(SetEditText(form, "Edit1", text));
    });
    SetPelixDigits();
    EXPECT_EQ(PelixDigits, digits) << text;
  }
  PelixDigits = 5;
  // Text that is no number is refused, with DialogResult 0 and the earlier 5 kept.
  AnswerOk([](TForm& form) { ASSERT_TRUE(SetEditText(form, "Edit1", "six")); });
  SetPelixDigits();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(PelixDigits, 5);
}

TEST_F(OptionsTest, VariousOptionsLoopUntilQuit) {
  FillSpectrum(2, 1024);
  // Spectrum 2 spans 100 to 1000, narrower than the interval 50 to 2000, while spectrum 3 spans 1
  // to 4000, which already holds it. This shows when identical intervals widen a spectrum's
  // bounds.
  Spectra[2]->First = 100;
  Spectra[2]->Last = 1000;
  Spectra[3]->First = 1;
  Spectra[3]->Last = 4000;
  IntervalFirst = 50;
  IntervalLast = 2000;
  // The menu runs its choices one after another until Quit, and the queued forms follow that
  // order. First come identical intervals, then a comment with its memo form, then PELIX digits
  // cancelled, and last the menu again, where the OK takes the proposed Quit.
  Choose("RadioGroup1", 4);  // identical intervals
  Choose("RadioGroup1", 2);  // a comment
  AnswerOk([](TForm& form) { ASSERT_TRUE(SetMemoLines(form, "Memo1", {"first line", "second line"})); });
  Choose("RadioGroup1", 3);  // PELIX digits, cancelled: the menu comes back
  AnswerCancel();
  AnswerOk([](TForm&) {
    EXPECT_EQ(RadioItems(Form2->RadioGroup1),
              (std::vector<std::string>{"Quit", "Change the name of the Res-file", "Put a comment in the Res-file",
                                        "Set the number of PELIX digits", "Set the identical spectrum intervals",
                                        "Input the CF / BK spectrum"}));
    EXPECT_EQ(Form2->RadioGroup1->ItemIndex(), 0) << "Quit proposed";
  });
  VariousOptionsMenu();
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(person.PendingForms(), 0u);
  // Only the two comment lines were written; the identical intervals and the cancelled digits
  // wrote nothing.
  EXPECT_EQ(Results(), "first line\nsecond line\n");
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(Spectra[static_cast<size_t>(k)]->AnalysisFirst, 50) << k;
    EXPECT_EQ(Spectra[static_cast<size_t>(k)]->AnalysisLast, 2000) << k;
  }
  EXPECT_EQ(Spectra[2]->First, 50) << "widened to hold the interval";
  EXPECT_EQ(Spectra[2]->Last, 2000);
  EXPECT_EQ(Spectra[3]->First, 1);
  EXPECT_EQ(Spectra[3]->Last, 4000) << "already wide enough";
  EXPECT_EQ(Spectra[1]->Last, 2000);
}

TEST_F(OptionsTest, NewResultsFileReplacesTheOldOne) {
  // The line goes to the current run.res, which must keep it after the name changes.
  WriteProtocolLine("old line");
  const std::string old = ResFileName;
  AnswerOk([this](TForm& form) {
    EXPECT_EQ(Form2->Label1->Caption(), "Enter ResFileName; Dir=" + StartDir);
    const std::string proposed = Form2->Edit1->Text();
    // The proposal is StartDir, then "/m", then six more characters and a four-character ending.
    // Only its shape is checked, not its contents.
    EXPECT_EQ(proposed.rfind(StartDir + "/m", 0), 0u) << proposed;
    EXPECT_EQ(proposed.size(), StartDir.size() + 2 + 6 + 4) << proposed;
    // The typed directory and ending are dropped. The name is placed in StartDir with ".res", so
    // this becomes "new run.res" there.
    ASSERT_TRUE(SetEditText(form, "Edit1", "/elsewhere/new run.txt"));
  });
  EnterResFileName();
  EXPECT_EQ(DialogResult, 1);
  // The blank inside the name is part of it.
  EXPECT_EQ(ResFileName, Path("new run.res")) << "always in the start directory";
  WriteProtocolLine("new line");
  // The old file was closed with its line intact, and new lines go only to the new file.
  EXPECT_EQ(ReadText(old), "old line\n");
  EXPECT_EQ(Results(), "new line\n");
  EXPECT_TRUE(EditPrompt1.empty()) << "the next file dialog has its own prompt";

  // A results file that holds nothing is not left behind by the next change.
  for (const char* name : {"quiet", "  last one  "}) {
    AnswerOk([name](TForm& form) { ASSERT_TRUE(SetEditText(form, "Edit1", name)); });
    EnterResFileName();
    EXPECT_EQ(DialogResult, 1);
  }
  EXPECT_EQ(ResFileName, Path("last one.res"));
  EXPECT_EQ(ReadText(Path("new run.res")), "new line\n");
  EXPECT_FALSE(std::filesystem::exists(Path("quiet.res")));
}

TEST_F(OptionsTest, ResultsFileNamesThatAreRefused) {
  // An existing results file that a refused name must leave unchanged.
  std::ofstream(Path("kept.res")) << "earlier results\n";
  struct Case {
    std::string typed;
    std::string message;  // empty: the overwrite question, answered No
  };
  // The first two name the current run.res once the directory and ending are dropped. The blank
  // name is refused outright, and "kept" exists, so the overwrite question is asked and answered
  // No.
  const Case cases[] = {{"/other/dir/run.res", "Output file name is the same"},
                        {"run.txt", "Output file name is the same"},
                        {"  ", "Wrong filename"},
                        {"kept", ""}};
  for (const Case& c : cases) {
    const OptionState before = OptionState::Now();
    AnswerOk([&c](TForm& form) { ASSERT_TRUE(SetEditText(form, "Edit1", c.typed)); });
    if (c.message.empty()) person.QueueMessageAnswer(mrNo);
    // Texts is cleared before each case, so exactly one message per refusal is counted.
    person.Texts.clear();
    EnterResFileName();
    EXPECT_EQ(DialogResult, 0) << c.typed;
    ASSERT_EQ(person.Texts.size(), 1u) << c.typed;
    if (!c.message.empty()) {
      EXPECT_EQ(person.Texts[0], c.message);
    }
    // Each refusal leaves the name and every other option as it was. The lines below show that the
    // old protocol file is still open and written to.
    EXPECT_TRUE(OptionState::Now() == before) << c.typed;
  }
  EXPECT_EQ(ReadText(Path("kept.res")), "earlier results\n");
  WriteProtocolLine("still here");
  EXPECT_EQ(Results(), "still here\n");
}

TEST_F(OptionsTest, TheFolderOfTheResultsFileIsReadWholeHoweverLong) {
  // A folder far wider than the form, and one that no form could hold.
  const std::string deep = StartDir + "/results_of_the_neutron_runs_of_the_spring_campaign/sample_B_hydrated/" +
                           "second_attempt_after_the_furnace_repair/rietveld";
  // Three thousand characters in one folder name, more than any form could show in full.
  const std::string absurd = StartDir + "/" + std::string(3000, 'x');
  // The prompt and the edit below it (the form's own buttons are laid out for the default font).
  const auto clipped = [](TForm& form) {
    for (const std::string& line : ClippedTexts(form))
      if (line.rfind("Label1", 0) == 0 || line.rfind("Edit1", 0) == 0) ADD_FAILURE() << line;
  };
  for (const int size : {10, 12, 14}) {
    SCOPED_TRACE("font " + std::to_string(size));
    FontSize = size;
    StartDir = deep;
    person.QueueForm([&deep, &clipped](TForm& form) {
      clipped(form);
      std::string shown = Form2->Label1->Caption();
      // The long folder is broken over several lines. Joined again it is the whole text, so the
      // breaks remove no characters.
      EXPECT_NE(shown.find('\n'), std::string::npos);
      std::erase(shown, '\n');
      EXPECT_EQ(shown, "Enter ResFileName; Dir=" + deep);
      // The edit is placed below the prompt's last line instead of on top of it.
      EXPECT_GE(Form2->Edit1->Top(), Form2->Label1->Top() + Form2->Label1->Height());
      PressButton(form, "Button2");
    });
    EnterResFileName();
    EXPECT_EQ(DialogResult, 0);
    // Past what the form can hold, the middle gives way; both ends stay.
    StartDir = absurd;
    person.QueueForm([&clipped](TForm& form) {
      clipped(form);
      const std::string shown = Form2->Label1->Caption();
      EXPECT_EQ(shown.rfind("Enter ResFileName; Dir=", 0), 0u);
      // Past what the form holds, the middle of the caption is replaced by a line of "...". The
      // opening words and the final 'x' remain, and the edit still ends above the OK button.
      EXPECT_NE(shown.find("\n...\n"), std::string::npos);
      EXPECT_EQ(shown.back(), 'x');
      EXPECT_LE(Form2->Edit1->Top() + Form2->Edit1->Height(), Form2->Button1->Top());
      PressButton(form, "Button2");
    });
    EnterResFileName();
    EXPECT_EQ(DialogResult, 0);
  }
  // TearDown does not restore FontSize, so the default is put back here.
  FontSize = 10;
}

// ---------------------------------------------------------------- CF/BK spectrum

class CfBkTest : public OptionsTest {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    // Binary mode keeps the CRLF line endings of the test text as written.
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name);
  }
};

TEST_F(CfBkTest, EveryNumberIsTheNextChannel) {
  // A comma separates numbers here instead of marking a decimal: "40,5" gives the two channels 40
  // and 5. Tabs and blanks separate too, and the line starting with '*' is skipped, so six values
  // fill channels 1 to 6.
  const std::string name = Write("bk.sp", "10 20 30\r\n* a comment line\r\n40,5\t50\r\n");
  CurSpectrum = 1;
  person.QueueFile(name);
  InputCfBkSpectrum();
  ASSERT_EQ(DialogResult, 1);
  ASSERT_EQ(person.FileDialogs.size(), 1u);
  // The file dialog proposes "*.sp*" with the listed filters.
  EXPECT_EQ(person.FileDialogs[0].FileName, "*.sp*");
  EXPECT_EQ(person.FileDialogs[0].Filter, "All|*.*;|H(*.h)|*.h;|D(*.d)|*.d;|SPC(*.spc)|*.spc;|SP(*.sp)|*.sp");
  const TSpectrum& s = *Spectra[1];
  // The values in the order they appear in the file, one channel each.
  const double expected[] = {10, 20, 30, 40, 5, 50};
  for (int c = 1; c <= 6; ++c) EXPECT_EQ(s.Counts[static_cast<size_t>(c)], expected[c - 1]) << c;
  EXPECT_EQ(s.First, 1);
  EXPECT_EQ(s.Last, 6);
  EXPECT_EQ(s.AnalysisFirst, 1);
  EXPECT_EQ(s.AnalysisLast, 6);
  // The input marks the spectrum as kind 2, sets both the data and analysis ranges to 1 to 6, and
  // sets MaxCount to the largest value, 50.
  EXPECT_EQ(s.Kind, 2);
  EXPECT_EQ(s.MaxCount, 50.0);
  EXPECT_EQ(Results(), "Input of Cf/Bk spectrum " + name + "      6 items\n");
}

TEST_F(CfBkTest, ALongFileIsCutAtTheBuffer) {
  // 17 characters a line: 131072 = 7710 x 17 + 2, so the text ends in "10".
  std::string text;
  // 10000 lines of 17 characters are far more than the 131072-character buffer holds. Only 7710
  // whole lines and the first two characters of the next fit.
  for (int i = 0; i < 10000; ++i) text += "1000000000000000\n";
  person.QueueFile(Write("long.h", text));
  CurSpectrum = 2;
  InputCfBkSpectrum();
  EXPECT_EQ(person.Texts, std::vector<std::string>{"Buffer full"});
  const TSpectrum& s = *Spectra[2];
  // The two characters left over, "10", become the value of channel 7711.
  EXPECT_EQ(s.Last, 7711);
  EXPECT_EQ(s.Counts[7710], 1.0e15);
  EXPECT_EQ(s.Counts[7711], 10.0);

  // More numbers than channels: the channels are filled, the rest refused.
  text.clear();
  // Number i goes to channel i, and 20000 lines of two characters fit inside the buffer. Here the
  // limit is the channel count, and the last channel holds MaxChannels % 7.
  for (int i = 1; i <= 20000; ++i) text += std::to_string(i % 7) + "\n";
  person.QueueFile(Write("many.d", text));
  person.Texts.clear();
  InputCfBkSpectrum();
  EXPECT_EQ(person.Texts, std::vector<std::string>{"Buffer full"});
  EXPECT_EQ(s.Last, MaxChannels);
  EXPECT_EQ(s.Counts[MaxChannels], MaxChannels % 7);
}

TEST_F(CfBkTest, NothingReadChangesNothing) {
  const OptionState before = OptionState::Now();
  // A cancelled file dialog refuses the input without a message. The missing file and the file
  // with only a comment each give one message.
  person.QueueFile(std::nullopt);
  InputCfBkSpectrum();
  EXPECT_EQ(DialogResult, 0);
  person.QueueFile(Path("missing.sp"));
  InputCfBkSpectrum();
  EXPECT_EQ(DialogResult, 0);
  person.QueueFile(Write("empty.sp", "* only a comment\n"));
  InputCfBkSpectrum();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(person.Texts, (std::vector<std::string>{"No file " + Path("missing.sp"), "No data in " + Path("empty.sp")}));
  EXPECT_TRUE(OptionState::Now() == before);
  EXPECT_EQ(Results(), "");
}

// ---------------------------------------------------------------- graph choices

TEST_F(OptionsTest, PhasesToGraph) {
  NPhases = 3;
  // Phase k is shown when PhasesToGraph[k] is 1. The list shows each phase with its colour, and
  // unticking item 1 clears phase 2.
  PhasesToGraph.fill(1);
  AnswerOk([](TForm& form) {
    EXPECT_EQ(CheckItems(Form2->CheckListBox1),
              (std::vector<std::string>{"  Phase 1   Lime [x]", "  Phase 2   Red [x]", "  Phase 3   Yellow [x]"}));
    ASSERT_TRUE(SetChecked(form, "CheckListBox1", 1, false));
  });
  SelectPhasesToGraph();
  EXPECT_EQ(PhasesToGraph[1], 1);
  EXPECT_EQ(PhasesToGraph[2], 0);
  EXPECT_EQ(PhasesToGraph[3], 1);
}

class SpectraChoiceTest : public OptionsTest {
 protected:
  void SetUp() override {
    OptionsTest::SetUp();
    // Spectrum 3 gets 2048 channels with analysis interval 300 to 700. Spectra 2 and 4 are not
    // loaded, and spectrum 4 has a file name, so a missing spectrum can be ticked.
    FillSpectrum(3, 2048);
    Spectra[3]->AnalysisFirst = 300;
    Spectra[3]->AnalysisLast = 700;
    Spectra[2]->Loaded = false;
    Spectra[4]->Loaded = false;
    Spectra[4]->FileName = "/tmp/nothing.sp";
  }
  void Tick(std::vector<int> items, bool intervals) {
    AnswerOk([items, intervals](TForm& form) {
      for (int i : items) ASSERT_TRUE(SetChecked(form, "CheckListBox1", i, true));
      // Item 4 is "Intervals only". It is set explicitly on every call, so each call states the
      // interval mode it wants.
      ASSERT_TRUE(SetChecked(form, "CheckListBox1", 4, intervals));
    });
  }
};

TEST_F(SpectraChoiceTest, TheTickedSpectraAreSelected) {
  std::vector<std::string> items;
  AnswerOk([&items](TForm&) {
    EXPECT_EQ(Form2->Label1->Caption(), "Click on the spectra to be graphed");
    items = CheckItems(Form2->CheckListBox1);
    // Items 2 and 0 are spectra 3 and 1. Intervals only stays ticked as proposed, so interval mode
    // 1 is used.
    ASSERT_TRUE(SetChecked(*Form2, "CheckListBox1", 2, true));
    ASSERT_TRUE(SetChecked(*Form2, "CheckListBox1", 0, true));
  });
  SelectSpectraToGraph();
  EXPECT_EQ(items, (std::vector<std::string>{"  Spectrum 1     /tmp/RUN1.DAT", "  Spectrum 2     none",
                                             "  Spectrum 3     /tmp/RUN3.DAT", "  Spectrum 4     none",
                                             "     Intervals only [x]"}));
  EXPECT_EQ(DialogResult, 1);
  // Position k of the selector marks spectrum k, and position 0 is unused. The first marked
  // spectrum becomes CurSpectrum, whose interval is shown.
  EXPECT_EQ(SpectrumSelector, " x x ");
  EXPECT_EQ(CurSpectrum, 1);
  EXPECT_EQ(PickMode, 1);
  EXPECT_EQ(IntervalMode, 1);
  EXPECT_EQ(IntervalFirst, 1);
  EXPECT_EQ(IntervalLast, 1024);

  // Spectrum 3 alone without intervals shows its whole 2048 channels.
  Tick({2}, false);
  SelectSpectraToGraph();
  EXPECT_EQ(SpectrumSelector, "   x ");
  EXPECT_EQ(CurSpectrum, 3);
  EXPECT_EQ(IntervalMode, 0);
  EXPECT_EQ(IntervalFirst, 1);
  EXPECT_EQ(IntervalLast, 2048);
  EXPECT_EQ(IntervalLength, 2048);

  // With intervals, spectrum 3's analysis interval 300 to 700 is used and the interval buttons are
  // offered.
  Tick({2}, true);
  SelectSpectraToGraph();
  EXPECT_EQ(IntervalMode, 1);
  EXPECT_EQ(IntervalFirst, 300);
  EXPECT_EQ(IntervalLast, 700);
  EXPECT_EQ(ButtonMask, MaskInterval);
}

TEST_F(SpectraChoiceTest, NothingOrAMissingSpectrumIsRefused) {
  const OptionState before = OptionState::Now();
  // Nothing ticked and a ticked spectrum 4 that is not loaded are both refused with their own
  // message, leaving every option as it was.
  Tick({}, true);
  SelectSpectraToGraph();
  EXPECT_EQ(DialogResult, 0);
  Tick({0, 3}, true);
  SelectSpectraToGraph();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(person.Texts, (std::vector<std::string>{"Error, no spectra marked", "No spectrum 4"}));
  EXPECT_TRUE(OptionState::Now() == before);
}

TEST_F(SpectraChoiceTest, SeveralSpectraFromTheMenuDrawThem) {
  Tick({0, 2}, false);
  // The menu item marks the two spectra and draws them in the graph image.
  ASSERT_TRUE(RunMenuCommand("&Graph", "Several Spectra     's'"));
  EXPECT_TRUE(Form1->Image2->Visible());
  EXPECT_EQ(SpectrumSelector, " x x ");
  EXPECT_DOUBLE_EQ(YMax, 1010.0);  // the peak of both spectra at channel 300
}

TEST_F(SpectraChoiceTest, SpectrumGraphFollowsTheIntervalMode) {
  CurSpectrum = 3;
  SpectrumSelector = " x x ";
  // NSpectra and SpectrumSelector decide which spectra stay marked. With several loaded and
  // several marked, interval mode keeps the selection.
  NSpectra = 3;
  IntervalMode = 1;
  PrepareIntervalGraph();
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(PickMode, 1);
  EXPECT_EQ(SpectrumSelector, " x x ") << "several marked spectra stay marked";
  EXPECT_EQ(ButtonMask, MaskInterval);
  EXPECT_EQ(IntervalFirst, 300);
  EXPECT_EQ(IntervalLast, 700);

  // With only one spectrum loaded, the selection shrinks to the current spectrum, 3.
  NSpectra = 1;
  PrepareIntervalGraph();
  EXPECT_EQ(SpectrumSelector, "   x ");

  NSpectra = 3;
  // A selection that marks only spectrum 1 is replaced by the current spectrum, 3, instead of
  // kept.
  SpectrumSelector = " x   ";
  PrepareIntervalGraph();
  EXPECT_EQ(SpectrumSelector, "   x ") << "one marked spectrum gives way to the current one";

  // Whole-spectrum mode always shows only the current spectrum over all its channels, with the
  // whole-spectrum buttons.
  IntervalMode = 0;
  SpectrumSelector = " x x ";
  PrepareIntervalGraph();
  EXPECT_EQ(SpectrumSelector, "   x ");
  EXPECT_EQ(ButtonMask, MaskWholeSpectrum);
  EXPECT_EQ(IntervalFirst, 1);
  EXPECT_EQ(IntervalLast, 2048);

  // The menu's 'g' and 'G' choose the mode themselves.
  CurSpectrum = 3;
  ASSERT_TRUE(RunMenuCommand("&Graph", "the Spectrum Interval   'g'"));
  EXPECT_EQ(IntervalMode, 1);
  EXPECT_EQ(IntervalFirst, 300);
  EXPECT_TRUE(Form1->Image2->Visible());
  ASSERT_TRUE(RunMenuCommand("&Graph", "the Spectrum               'G'"));
  EXPECT_EQ(IntervalMode, 0);
  EXPECT_EQ(IntervalLast, 2048);
}

TEST_F(OptionsTest, FittedIntervalNeedsAFit) {
  FitPending.fill(true);
  // Every FitPending entry is true except entry 1, which does not count as a fit. So the graph is
  // refused with its message and nothing changes.
  FitPending[1] = false;  // an indexing run is no fit of a spectrum
  const OptionState before = OptionState::Now();
  PrepareFittedIntervalGraph();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(person.Texts, std::vector<std::string>{"No fitting has been performed"});
  EXPECT_TRUE(OptionState::Now() == before);

  // Clearing entry 2 counts as a fit. The graph then shows spectrum 1 over its analysis interval,
  // 200 to 400, with pick mode 2 and a y axis starting at 0.
  FitPending[2] = false;
  Spectra[1]->AnalysisFirst = 200;
  Spectra[1]->AnalysisLast = 400;
  ASSERT_TRUE(RunMenuCommand("&Graph", "the Fitted Interval"));
  EXPECT_EQ(PickMode, 2);
  EXPECT_EQ(SpectrumSelector, " x   ");
  EXPECT_EQ(IntervalFirst, 200);
  EXPECT_EQ(IntervalLast, 400);
  EXPECT_DOUBLE_EQ(YMax, 1010.0);
  EXPECT_EQ(YMin, 0.0);
  EXPECT_TRUE(Form1->Image2->Visible());
}

TEST_F(OptionsTest, SettingsMenuRunsTheDialogs) {
  // The spectrum is shown first, so the test can see that the main-mode change hides the image.
  ShowSpectrum(1);
  Choose("RadioGroup1", 3);
  ASSERT_TRUE(RunMenuCommand("&Settings", "Set the Main Mode"));
  EXPECT_EQ(MainMode, 3);
  EXPECT_FALSE(Form1->Image2->Visible()) << "the window is reset";

  // Item 4 gives five phases, the same index-plus-one rule as in the phases dialog.
  Choose("RadioGroup1", 4);
  ASSERT_TRUE(RunMenuCommand("&Settings", "Number of Phases"));
  EXPECT_EQ(NPhases, 5);

  ShowSpectrum(1);
  // Scale item 1 gives GraphScale 2, and the graph that was showing is drawn again.
  AnswerOk([](TForm& form) { ASSERT_TRUE(SelectItem(form, "RadioGroup1", 1)); });
  ASSERT_TRUE(RunMenuCommand("&Settings", "Scale Mode"));
  EXPECT_EQ(GraphScale, 2);
  EXPECT_TRUE(Form1->Image2->Visible()) << "redrawn";

  // The various options menu proposes Quit, so an OK without changes ends it after one form.
  AnswerOk([](TForm&) {});  // Quit
  ASSERT_TRUE(RunMenuCommand("&Settings", "Various Options "));
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(person.FormCaptions.back(), " Various Options");
}

}  // namespace
