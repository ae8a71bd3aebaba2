// A new user's road through the main window, as the README leads it: an example
// read with File > Input Ini-file, looked at with Graph > the Spectrum, fitted with
// Rietveld > Rietveld Fit, saved with File > Save Ini-file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/settings_files.h"
#include "core/ui/dialog_form.h"
#include "crystal/hkl.h"
#include "crystal/rietveld_run.h"
#include "shell/command_file_fixture.h"
#include "shell/command_file_writer.h"
#include "shell/graph_area.h"
#include "shell/main_window.h"
#include "shell/point_popup.h"
#include "support/menu_answers.h"

namespace {

namespace fs = std::filesystem;

const std::string InputIni = "Input Ini-file            'i'";
const std::string WholeSpectrum = "the Spectrum               'G'";
const std::string RietveldFit = "Rietveld Fit               r";

class NewUserRoad : public CommandFileTest {
 protected:
  void SetUp() override {
    CommandFileTest::SetUp();
    ResetParamLayoutState();
    ResetRietveldRunState();
    ResetGraphArea();
    form1_ = std::make_unique<TForm1>();
    form4_ = std::make_unique<TForm4>();
    Form1 = form1_.get();
    Form4 = form4_.get();
    LayoutMainForm(1.0, 1.0);
    savedIniFileName_ = IniFileName;
    savedStartDir_ = StartDir;
    StartDir = dir_.string();
  }
  void TearDown() override {
    IniFileName = savedIniFileName_;
    StartDir = savedStartDir_;
    form4_.reset();
    form1_.reset();
    Form4 = nullptr;
    Form1 = nullptr;
    ResetGraphArea();
    ResetParamLayoutState();
    CommandFileTest::TearDown();
  }

  void ReadByMenu(const std::string& file) {
    person.QueueFile(file);
    person.QueueForm(Ok());
    ASSERT_TRUE(RunMenuCommand("&File", InputIni));
  }

  void Choose(int item) { menu_answers::QueueChoice(person, item); }
  // Prepare with the defaults, the STOP window off, no editor afterwards; the
  // interval the preparation offers is kept.
  void Prepare(int phases) {
    Choose(0);
    person.QueueForm([this](TForm& f) {
      offered_ = {Trimmed(Form2->StringGrid1->Cell(0, 0)), Trimmed(Form2->StringGrid1->Cell(1, 0))};
      SetChecked(f, "CheckListBox1", 2, false);
      PressButton(f, "Button1");
    });
    for (int p = 1; p <= phases; ++p) person.QueueForm(Ok());
    person.QueueForm([](TForm& f) {
      SetChecked(f, "CheckListBox1", 0, false);
      PressButton(f, "Button1");
    });
  }
  // Make with the controls as they stand; warned: the checks before the fit list
  // something (free thermal parameters). The result lines are kept.
  void Make(bool warned) {
    Choose(1);
    person.QueueForm(Ok());
    if (warned) person.QueueForm(Ok());
    person.QueueForm([this](TForm& f) {
      results_.emplace_back();
      for (int i = 0; i < Form2->ListBox1->Count(); ++i) results_.back().push_back(Form2->ListBox1->Item(i));
      PressButton(f, "Button1");
    });
  }
  std::vector<PARREC> Records() const {
    return std::vector<PARREC>(FitObj->Params.begin(), FitObj->Params.begin() + FitObj->NPar + 1);
  }

  std::vector<std::string> offered_;
  std::vector<std::vector<std::string>> results_;

 private:
  std::unique_ptr<TForm1> form1_;
  std::unique_ptr<TForm4> form4_;
  std::string savedIniFileName_, savedStartDir_;
};

bool Holds(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each example, read and then drawn whole, is fitted over the interval of its file
// at the first Make, without a question; a second Make moves nothing.
TEST_F(NewUserRoad, ExamplesFitTheirOwnIntervalAtTheFirstMake) {
  struct Case {
    std::string Name;
    int First, Last;   // the analysis interval the file gives
    int Channels;      // the channels of its spectrum
    bool Prepared;     // the file carries its parameter array
    bool Warned;       // the prepared array frees every thermal parameter
  };
  for (const Case& c : {Case{"pbso4-neutron.ini", 41, 2900, 2919, false, true},
                        Case{"mixture-1g-tof.ini", 1545, 5858, 8501, true, false}}) {
    SCOPED_TRACE(c.Name);
    person.Texts.clear();
    results_.clear();
    FitObj->NPar = 0;
    ParamsNotSaved.fill(false);  // the first example's fit is no concern of the second
    ReadByMenu(Example(c.Name));
    // Drawn at once, over the file's interval.
    EXPECT_EQ(PickMode, 1);
    EXPECT_EQ(IntervalFirst, c.First);
    EXPECT_EQ(IntervalLast, c.Last);
    ASSERT_TRUE(RunMenuCommand("&Graph", WholeSpectrum));
    EXPECT_EQ(IntervalFirst, 1);
    EXPECT_EQ(IntervalLast, c.Channels);

    if (!c.Prepared) Prepare(1);
    Make(c.Warned);
    Choose(4);
    ASSERT_TRUE(RunMenuCommand("&Rietveld ", RietveldFit));
    const std::vector<PARREC> first = Records();
    const double chi2 = FitObj->Chi2PerDf;
    Make(c.Warned);
    Choose(4);
    ASSERT_TRUE(RunMenuCommand("&Rietveld ", RietveldFit));
    EXPECT_EQ(person.PendingForms(), 0u);
    for (const std::string& t : person.Texts) ADD_FAILURE() << t;
    if (!c.Prepared) {
      EXPECT_EQ(offered_, (std::vector<std::string>{std::to_string(c.First), std::to_string(c.Last)}));
    }
    ASSERT_EQ(results_.size(), 2u);
    const std::string interval = "   INTERVAL = " + FormatReal(6, 0, c.First) + " -" + FormatReal(6, 0, c.Last);
    EXPECT_TRUE(Holds(results_[0], interval)) << results_[0][1];
    EXPECT_LT(menu_answers::LargestMove(first, Records()), 0.1);
    EXPECT_NEAR(FitObj->Chi2PerDf, chi2, 1e-3 * chi2);
    EXPECT_EQ(Spectra[1]->AnalysisFirst, c.First);
    EXPECT_EQ(Spectra[1]->AnalysisLast, c.Last);
  }
}

// A second angular file read after the example starts from its own x column and the
// defaults of its kind, not from the example's fitted zero and widths, its interval or
// its reflections; the graph shows no marks until hkls are formed for it.
TEST_F(NewUserRoad, ASecondSpectrumStartsFromItsOwnValues) {
  ReadByMenu(Example("pbso4-neutron.ini"));
  TSpectrum& s = *Spectra[1];
  s.Delay = 0.0503;  // as a fit's write-back leaves them
  s.Width0 = 10.65;
  s.BackgroundCoeffs[1] = 123;
  ASSERT_GT(Phases[1].HklCount, 0);
  std::string text = "* 2theta 20.00 to 79.90 deg in steps of 0.1\n";
  for (int c = 0; c < 600; ++c) text += FormatRealTrim(2, 20 + 0.1 * c) + " " + std::to_string(100 + c % 13) + " 10\n";
  const std::string second = Write("second.xye", text);

  std::vector<std::string> widths, calibration;
  const auto grid = [](std::vector<std::string>& into, int rows) {
    return [&into, rows](TForm& f) {
      for (int r = 0; r < rows; ++r) into.push_back(Trimmed(Form2->StringGrid1->Cell(0, r)));
      PressButton(f, "Button1");
    };
  };
  person.QueueFile(second);
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 3);  // x, y, error
    SelectItem(f, "RadioGroup2", 1);  // angular
    PressButton(f, "Button1");
  });
  person.QueueForm(grid(widths, 6));
  person.QueueForm(grid(calibration, 4));
  ASSERT_TRUE(RunMenuCommand("&File", "Input the Spectrum"));
  EXPECT_EQ(person.PendingForms(), 0u);
  // W0, dW0, W1, W2 of a new spectrum, and its whole channel range.
  EXPECT_EQ(widths, (std::vector<std::string>{"5", "4", "6", "6", "1", "600"}));
  // Zero shift, wavelength, angle step and the angle of channel 1.
  ASSERT_EQ(calibration.size(), 4u);
  EXPECT_EQ(std::stod(calibration[0]), 0.0);
  EXPECT_EQ(std::stod(calibration[1]), 1.54);
  EXPECT_NEAR(std::stod(calibration[2]), 0.1, 1e-9);
  EXPECT_NEAR(std::stod(calibration[3]), 20.0, 1e-9);
  EXPECT_EQ(s.BackgroundCoeffs[1], 0);
  EXPECT_EQ(s.AnalysisFirst, 1);
  EXPECT_EQ(s.AnalysisLast, 600);
  // No reflection marks of the example's phase on the new data; reflections formed
  // for it are marked.
  const auto marks = [] {
    int n = 0;
    for (int x = 0; x < GraphPicture->Width(); ++x)
      for (int y = 284; y <= 295; ++y) n += (GraphPicture->Canvas().Pixel(x, y) & 0xFFFFFF) != 0;
    return n;
  };
  EXPECT_EQ(marks(), 0);
  GenerateHkls(1, 1.0, 5.0);
  RedrawGraph();
  EXPECT_GT(marks(), 0);
}

// A fit that ends with a warning offers its write-back to the spectrum unticked,
// with the reason; the spectrum's zero and widths stay unless the person ticks it.
// A fit that ends cleanly (the mixture's, chi2/df 1.4) offers it ticked.
TEST_F(NewUserRoad, AFitEndingWithAWarningLeavesTheSpectrumAsItWas) {
  struct Case {
    std::string Example;
    int Iterations;
    bool Tick;  // the person ticks the write-back
    bool OfferedTicked;
    std::string Reason;
  };
  const std::string notConverged = " Not ticked: The process hasn't converged";
  const std::string quality = " Not ticked: The fitting quality is not good";
  for (const Case& c : {Case{"pbso4-neutron.ini", 3, false, false, notConverged},
                        Case{"pbso4-neutron.ini", 40, false, false, quality},
                        Case{"pbso4-neutron.ini", 40, true, false, quality},
                        Case{"mixture-1g-tof.ini", 40, false, true, ""}}) {
    SCOPED_TRACE(c.Example + " " + std::to_string(c.Iterations) + (c.Tick ? " ticked" : ""));
    FitObj->NPar = 0;
    ParamsNotSaved.fill(false);
    ReadByMenu(Example(c.Example));
    const TSpectrum& s = *Spectra[1];
    const double delay = s.Delay, width0 = s.Width0, width1 = s.Width1;
    const bool prepare = c.Example[0] == 'p';
    if (prepare) Prepare(1);
    bool offered = false;
    std::string reason;
    Choose(1);
    person.QueueForm([&c](TForm& f) {
      SetCell(f, "StringGrid1", 0, 0, std::to_string(c.Iterations));
      PressButton(f, "Button1");
    });
    if (prepare) person.QueueForm(Ok());  // the checks before the fit
    person.QueueForm([&](TForm& f) {
      offered = Form2->CheckListBox1->Checked(1);
      reason = Form2->Label3->Visible() ? Form2->Label3->Caption() : "";
      if (c.Tick) SetChecked(f, "CheckListBox1", 1, true);
      PressButton(f, "Button1");
    });
    Choose(4);
    ASSERT_TRUE(RunMenuCommand("&Rietveld ", RietveldFit));
    EXPECT_EQ(person.PendingForms(), 0u);
    EXPECT_EQ(offered, c.OfferedTicked);
    EXPECT_EQ(reason, c.Reason);
    // The refined widths differ from the file's: they reach the spectrum only ticked.
    const bool stored = c.Tick || c.OfferedTicked;
    EXPECT_EQ(s.Delay == delay && s.Width0 == width0 && s.Width1 == width1, !stored);
  }
}

// Save the Results writes the parameter array with them: reading the next set-up
// asks nothing about unsaved parameters. Without it, it asks.
TEST_F(NewUserRoad, SavedResultsKeepTheParameters) {
  for (const bool save : {true, false}) {
    SCOPED_TRACE(save);
    person.Texts.clear();
    ParamsNotSaved.fill(false);
    const std::string example = Example("mixture-1g-tof.ini");
    ReadByMenu(example);
    Make(false);
    if (save) Choose(3);
    Choose(4);
    ASSERT_TRUE(RunMenuCommand("&Rietveld ", RietveldFit));
    if (save) {
      EXPECT_NE(Protocol().find("*   Rietveld analysis parameters"), std::string::npos);
    }
    person.QueueMessageAnswer(mrYes);
    ReadByMenu(example);
    EXPECT_EQ(person.Texts, save ? std::vector<std::string>{} : std::vector<std::string>{"Rietveld parameters not saved. Ignore?"});
  }
}

// Each mode keeps its fit controls: an accuracy set for the indexing does not reach
// the Rietveld fit, and comes back in the indexing mode.
TEST_F(NewUserRoad, EachModeKeepsItsFitControls) {
  ReadByMenu(Example("mixture-1g-tof.ini"));
  const double rietveldEps = FitControls.EpsReq;
  ASSERT_NE(rietveldEps, 0.5);
  Choose(1);
  ASSERT_TRUE(RunMenuCommand("&Settings", "Set the Main Mode"));
  ASSERT_EQ(MainMode, 1);
  std::vector<std::string> shown;
  const auto setEps = [&shown](const std::string& eps) {
    return [&shown, eps](TForm& f) {
      shown.push_back(Trimmed(Form2->StringGrid1->Cell(0, 3)));
      if (!eps.empty()) SetCell(f, "StringGrid1", 0, 3, eps);
      PressButton(f, "Button1");
    };
  };
  person.QueueForm(setEps("0.5"));
  ASSERT_TRUE(RunMenuCommand("&Info", "about Fit Controls"));
  Choose(1);  // Make: the controls it shows, then Cancel ends the menu
  person.QueueForm([&shown](TForm& f) {
    shown.push_back(Trimmed(Form2->StringGrid1->Cell(0, 3)));
    PressButton(f, "Button2");
  });
  ASSERT_TRUE(RunMenuCommand("&Rietveld ", RietveldFit));
  Choose(1);
  ASSERT_TRUE(RunMenuCommand("&Settings", "Set the Main Mode"));
  person.QueueForm(setEps(""));
  ASSERT_TRUE(RunMenuCommand("&Info", "about Fit Controls"));
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(std::stod(shown[1]), rietveldEps);
  EXPECT_EQ(std::stod(shown[2]), 0.5);
  EXPECT_EQ(person.PendingForms(), 0u);
}

// The keywords of the commands of a command file, in order.
std::vector<std::string> Keywords(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> keys;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] == '.') keys.push_back(CommandKeyword(line));
  return keys;
}

// Save after an example's fit proposes a new file beside the start directory, never
// the example; it writes the example's commands (with the parameter array the fit
// made) and nothing the set-up did not have; the saved file reads back without a
// question, and the next Save proposes the file it wrote.
TEST_F(NewUserRoad, SaveProposesNoFileItDidNotWriteAndWritesOnlyTheSetUp) {
  for (const std::string name : {"mixture-1g-tof.ini", "pbso4-neutron.ini"}) {
    SCOPED_TRACE(name);
    FitObj->NPar = 0;
    ParamsNotSaved.fill(false);
    const std::string example = Example(name);
    ReadByMenu(example);
    if (name[0] == 'p') Prepare(1);
    Make(name[0] == 'p');
    Choose(4);
    ASSERT_TRUE(RunMenuCommand("&Rietveld ", RietveldFit));
    ASSERT_TRUE(person.Texts.empty());

    person.QueueFile(std::nullopt);
    ASSERT_TRUE(RunMenuCommand("&File", "Save Ini-file"));
    const std::string proposed = person.FileDialogs.back().FileName;
    EXPECT_EQ(proposed, (dir_ / name).string());
    EXPECT_FALSE(fs::exists(proposed));

    person.QueueFile(proposed);
    ASSERT_TRUE(RunMenuCommand("&File", "Save Ini-file"));
    std::vector<std::string> allowed = Keywords(example);
    allowed.insert(allowed.end(), {"IP", "GAIPA"});  // the array the fit made
    for (const std::string& key : Keywords(proposed))
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), key), allowed.end()) << key;
    EXPECT_EQ(Keywords(proposed).size(), Keywords(example).size() + (name[0] == 'p' ? 2u : 1u));

    person.QueueFile(std::nullopt);
    ASSERT_TRUE(RunMenuCommand("&File", "Save Ini-file"));
    EXPECT_EQ(person.FileDialogs.back().FileName, proposed);

    ParamsNotSaved.fill(false);
    ReadByMenu(proposed);
    Make(name[0] == 'p');
    Choose(4);
    ASSERT_TRUE(RunMenuCommand("&Rietveld ", RietveldFit));
    for (const std::string& t : person.Texts) ADD_FAILURE() << t;
  }
}

}  // namespace
