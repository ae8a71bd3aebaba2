// The example command file of the measured time-of-flight mixture 1G, end to end
// as a person would use it: Input Ini-file, a Rietveld fit from the menu, Save
// Ini-file, and Input Ini-file again, which must bring back the refined values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/code_page.h"
#include "core/least_squares.h"
#include "core/number_text.h"
#include "core/param_layout.h"
#include "core/settings_files.h"
#include "crystal/rietveld_model.h"
#include "crystal/rietveld_run.h"
#include "crystal/ui/rietveld_menu.h"
#include "shell/command_file_dialogs.h"
#include "shell/command_file_fixture.h"
#include "shell/command_file_writer.h"

namespace {

namespace fs = std::filesystem;


// a of a cubic phase from its (a*)^2 record.
double CubicEdge(const PARREC* records, int phase) { return 1 / std::sqrt(records[PhaseParamOffset(phase) + 2].Value); }
// a and c of a hexagonal phase from its (a*)^2 and (c*)^2 records.
double HexagonalA(const PARREC* records, int phase) {
  return std::sqrt(4 / (3 * records[PhaseParamOffset(phase) + 2].Value));
}
double HexagonalC(const PARREC* records, int phase) {
  return 1 / std::sqrt(records[PhaseParamOffset(phase) + 4].Value);
}

class MixtureCommandFile : public CommandFileTest {
 protected:
  void SetUp() override {
    CommandFileTest::SetUp();
    ResetParamLayoutState();
    savedIniFileName = IniFileName;
  }
  void TearDown() override {
    IniFileName = savedIniFileName;
    ResetParamLayoutState();
    CommandFileTest::TearDown();
  }

  void ChooseInMenu(int item) {
    person.QueueForm([item](TForm& f) {
      SelectItem(f, "RadioGroup1", item);
      PressButton(f, "Button1");
    });
  }

  std::string savedIniFileName;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  return text;
}

// Input, Save, Input, Save: the two saves are the same bytes, and the data keep
// their name relative to the folder of the command file.
TEST_F(MixtureCommandFile, BothExamplesSaveTheSameBytesFromTheFirstSave) {
  for (const std::string name : {"pbso4-neutron.ini", "mixture-1g-tof.ini"}) {
    person.Texts.clear();
    const std::string example = Example(name);
    const std::string folder = fs::path(example).parent_path().string();
    InputIniFile(example);
    // Nothing to warn about either: corundum's R lattice fits R-3c on hexagonal axes.
    for (const std::string& t : person.Texts) EXPECT_EQ(t.rfind("Wrong command", 0), std::string::npos) << t;
    for (const std::string& t : person.Texts) EXPECT_EQ(t.rfind("Check: is Bravais", 0), std::string::npos) << t;
    const std::string first = Joined(IniFileLines(folder));
    EXPECT_NE(first.find("\ndata/" + name.substr(0, name.find('.')) + "."), std::string::npos) << first;
    const std::string saved = Write("examples/saved-" + name, first);
    FitObj->NPar = 0;
    InputIniFile(saved);
    const std::string second = Joined(IniFileLines(folder));
    EXPECT_EQ(second, first) << name;
  }
}

TEST_F(MixtureCommandFile, FitSaveAndReadBack) {
  // The example names its data relative to its own folder: it reads as it stands.
  InputIniFile(Example("mixture-1g-tof.ini"));
  for (const std::string& t : person.Texts) EXPECT_EQ(t.rfind("Wrong command", 0), std::string::npos) << t;
  ASSERT_EQ(MainMode, 0);
  ASSERT_EQ(NPhases, 3);
  ASSERT_EQ(FitObj->NPar, 100);
  ASSERT_EQ(ParamArrayReady[0], 1);
  ASSERT_FALSE(PreparePending[0]);
  EXPECT_EQ(Spectra[1]->Last, 8501);
  const double startEdge = CubicEdge(FitObj->Params.data(), 2);
  EXPECT_NEAR(startEdge, 5.46229, 1e-4);

  // The Rietveld fit with the example's own controls (up to 40 iterations; the
  // fit ends where its steps settle).
  EXPECT_EQ(FitControls.MaxIter, 40);
  ChooseInMenu(1);                                                // Make
  person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });  // the results
  ChooseInMenu(4);                                                // Exit
  RunRietveldMenu();
  ASSERT_TRUE(FitMadeInMenu);
  const std::vector<PARREC> fitted(FitObj->Params.begin(), FitObj->Params.begin() + 101);
  // With the fluorite cell held and the flight path and delay free, the other
  // cells come back to the reference refinement's: corundum a 4.757644, c 12.98804,
  // zincite a 3.248734, c 5.204844.
  const double edge = CubicEdge(fitted.data(), 2);
  EXPECT_NEAR(edge, 5.462294, 2e-5);
  EXPECT_NEAR(HexagonalA(fitted.data(), 1) / 4.757644, 1, 5e-4);
  EXPECT_NEAR(HexagonalC(fitted.data(), 1) / 12.98804, 1, 5e-4);
  EXPECT_NEAR(HexagonalA(fitted.data(), 3) / 3.248734, 1, 5e-4);
  EXPECT_NEAR(HexagonalC(fitted.data(), 3) / 5.204844, 1, 5e-4);
  // The sample's shift in d (about +0.12 %) goes into the flight path.
  EXPECT_NEAR(fitted[1].Value / 10.366903, 1.0012, 5e-4);
  // Weight fractions from the scales: W ~ S Z M V, with the square of the centring
  // count (3 for R, 4 for F, 1 for P) that the structure factor carries once more
  // and the scale absorbs. The analysed fractions of 1G are 32.66, 31.82 and 35.51 %.
  const double zmv[4] = {0, 6 * 101.96 * 254.600, 4 * 78.075 * 162.977, 2 * 81.38 * 47.574};
  const double centrings[4] = {0, 3, 4, 1};
  double w[4] = {}, total = 0;
  for (int p = 1; p <= 3; ++p) {
    w[p] = fitted[PhaseParamOffset(p) + 1].Value * centrings[p] * centrings[p] * zmv[p];
    total += w[p];
  }
  const double published[4] = {0, 32.66, 31.82, 35.51};
  for (int p = 1; p <= 3; ++p) EXPECT_NEAR(100 * w[p] / total, published[p], 2.5) << p;
  // R_w near R_e of the data's own errors (8.75 % over this interval).
  EXPECT_LT(SumWeightedDiff2[1], 0.09);

  // Save Ini-file, then Input Ini-file of the saved file in a fresh analysis.
  const std::string saved = (dir_ / "refined.ini").string();
  person.QueueFile(saved);
  SaveIniFile();
  ASSERT_TRUE(fs::exists(saved));
  FitObj->NPar = 0;
  InputIniFile(saved);
  for (const std::string& t : person.Texts) EXPECT_EQ(t.rfind("Wrong command", 0), std::string::npos) << t;
  ASSERT_EQ(FitObj->NPar, 100);
  for (int k = 1; k <= 100; ++k) {
    EXPECT_EQ(FitObj->Params[k].N, fitted[k].N) << k;
    EXPECT_NEAR(FitObj->Params[k].Value, fitted[k].Value, 5e-5 * std::fabs(fitted[k].Value)) << k;
  }
  EXPECT_NEAR(CubicEdge(FitObj->Params.data(), 2), edge, 1e-4);
  EXPECT_NEAR(Phases[2].A, edge, 1e-4);
}

// The example refines the flight path (the sample sits about 0.12 % further out in d
// than the calibration says): the results page and the results file give it with its
// error, and the delay on the page too, each as the fit left its record.
TEST_F(MixtureCommandFile, ARefinedFlightPathIsReportedWithItsError) {
  InputIniFile(Example("mixture-1g-tof.ini"));
  ChooseInMenu(1);                                                // Make
  person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });  // the fit controls
  person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });  // the results
  ChooseInMenu(3);                                                // save them
  std::vector<std::string> page;
  ChooseInMenu(2);  // the quality of the fit
  person.QueueForm([&page](TForm& f) {
    page = Form2->Memo1->Lines();
    PressButton(f, "Button1");
  });
  person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });  // Cancel at the first cell
  RunRietveldMenu();
  ASSERT_EQ(person.PendingForms(), 0u);
  const PARREC& path = FitObj->Params[1];
  const PARREC& delay = FitObj->Params[3];
  ASSERT_LT(path.Lower, path.Upper);
  ASSERT_GT(path.Error, 0);
  // The README's sample position: 0.11-0.15 % further out than the calibration.
  EXPECT_GT(path.Value / 10.366903, 1.0011);
  EXPECT_LT(path.Value / 10.366903, 1.0015);
  const std::string pathLine =
      "   FPath = " + FormatRealTrim(6, path.Value) + " +- " + FormatRealTrim(6, path.Error) + " m";
  const std::string delayLine =
      "   Delay = " + FormatRealTrim(4, delay.Value) + " +- " + FormatRealTrim(4, delay.Error) + " ch";
  EXPECT_NE(std::find(page.begin(), page.end(), pathLine), page.end()) << testing::PrintToString(page);
  EXPECT_NE(std::find(page.begin(), page.end(), delayLine), page.end());
  const std::string saved = Protocol();
  EXPECT_NE(saved.find("\n" + pathLine + "\nD0 parameter= "), std::string::npos) << saved;
  // The Bragg angle was not refined: nothing is said of it.
  EXPECT_EQ(saved.find("dTheta0="), std::string::npos);
}

// The example's set-up on the mixture 1A (corundum 2 %, fluorite 93 %, zincite 5 %):
// the weak corundum's width slope runs until its width falls below zero at the start
// of the interval (W0 - |W1| < 0), where its peaks vanish and the fit stalls. The
// result says so by phase, names the record that would move by its phase, and does
// not offer the write-back.
TEST_F(MixtureCommandFile, AWidthFallingToZeroIsNamedByItsPhase) {
  std::ifstream in(Example("mixture-1g-tof.ini"));
  std::stringstream text;
  text << in.rdbuf();
  std::string setUp = text.str();
  const std::string data = "data/mixture-1g-tof.txt";
  setUp.replace(setUp.find(data), data.size(), "data/mixture-tof.txt");
  InputIniFile(Write("examples/mixture-1a.ini", setUp));
  std::vector<std::string> result;
  bool offered = true;
  ChooseInMenu(1);                                                // Make
  person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });  // the fit controls
  person.QueueForm([&](TForm& f) {
    result = Form2->ListBox1->Items();
    EXPECT_LE(Form2->ListBox1->NeededWidth(), Form2->ListBox1->Width());  // read without scrolling
    offered = Form2->CheckListBox1->Checked(1);
    PressButton(f, "Button1");
  });
  ChooseInMenu(4);
  RunRietveldMenu();
  ASSERT_EQ(person.PendingForms(), 0u);
  std::vector<std::string> vanishing;
  for (int p = 1; p <= 3; ++p) {
    const int o = PhaseParamOffset(p);
    const double w0 = FitObj->Params[o + 8].Value, w1 = FitObj->Params[o + 9].Value;
    if (w0 - std::fabs(w1) <= 0) vanishing.push_back("++++ Width of phase " + std::to_string(p) + " falls to zero");
  }
  ASSERT_EQ(vanishing.size(), 1u) << testing::PrintToString(result);
  EXPECT_EQ(vanishing[0], "++++ Width of phase 1 falls to zero");
  for (const std::string& line : vanishing)
    EXPECT_NE(std::find(result.begin(), result.end(), line), result.end()) << testing::PrintToString(result);
  for (const std::string& line : result)
    if (line.find("next step moves") != std::string::npos) {
      EXPECT_NE(line.find(" ph1 "), std::string::npos) << line;
    }
  EXPECT_FALSE(offered);
}

// The example carries its own parameter array. With the flight path and the delay of
// the spectrum edited since, Prepare starts from the spectrum as it now stands, taking
// the available array or preparing afresh; a fresh preparation goes on from the
// scale the array holds (as a fit leaves it), since the data are the same.
TEST_F(MixtureCommandFile, ItsOwnArrayFollowsAnEditedSpectrum) {
  for (const bool useAvailable : {true, false}) {
    SCOPED_TRACE(useAvailable ? "the available array" : "prepared afresh");
    person.Texts.clear();
    FitObj->NPar = 0;
    ResetParamLayoutState();
    InputIniFile(Example("mixture-1g-tof.ini"));
    ASSERT_EQ(ParamArrayReady[0], 1);
    const int o = PhaseParamOffset(1);
    ASSERT_EQ(FitObj->Params[1].Value, 10.367);  // the file's record, not the spectrum's 10.3669
    ParamArray[o + 1].Value = FitObj->Params[o + 1].Value = 0.546878;
    TSpectrum& s = *Spectra[1];
    s.FlightPath = 12.5;
    s.Delay = 1480;

    ChooseInMenu(0);  // Prepare
    person.QueueForm([this, useAvailable](TForm& f) {
      EXPECT_TRUE(form2.CheckListBox1->Checked(0));  // offered: the layout still holds
      SetChecked(f, "CheckListBox1", 0, useAvailable);
      PressButton(f, "Button1");
    });
    if (!useAvailable) {
      for (int p = 1; p <= 3; ++p) person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });
      person.QueueForm([](TForm& f) {  // prepared: no check of the records
        SetChecked(f, "CheckListBox1", 0, false);
        PressButton(f, "Button1");
      });
    }
    ChooseInMenu(4);  // Exit
    RunRietveldMenu();
    EXPECT_EQ(person.PendingForms(), 0u);
    for (const PARREC* r : {ParamArray.data(), FitObj->Params.data()}) {
      EXPECT_EQ(r[1].Value, 12.5);
      EXPECT_EQ(r[1].Lower, r[1].Upper);
      EXPECT_EQ(r[3].Value, 1480.0);
      EXPECT_EQ(r[3].Lower, 1479.0);
      EXPECT_EQ(r[3].Upper, 1481.0);
      EXPECT_EQ(r[o + 1].Value, 0.546878);
    }
    EXPECT_FALSE(PreparePending[0]);
  }
}

TEST_F(MixtureCommandFile, PbSulfateSetUpReads) {
  InputIniFile(Example("pbso4-neutron.ini"));
  for (const std::string& t : person.Texts) EXPECT_EQ(t.rfind("Wrong command", 0), std::string::npos) << t;
  EXPECT_EQ(MainMode, 0);
  EXPECT_EQ(Phases[1].AtomCount, 5);
  EXPECT_EQ(Spectra[1]->Kind, 1);
  EXPECT_EQ(Spectra[1]->Last, 2919);
  EXPECT_NEAR(Spectra[1]->Wavelength, 1.909, 1e-9);
  EXPECT_GT(Phases[1].HklCount, 0);
  EXPECT_TRUE(person.Texts.empty());
  EXPECT_NEAR(Spectra[1]->X[2919], 155.9, 1e-6);
}

}  // namespace
