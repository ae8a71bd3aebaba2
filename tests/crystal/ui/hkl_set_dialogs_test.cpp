// The hkl-set dialogs and the non-standard group sources of the phase dialog, answered
// by a scripted person on the offscreen platform.
#include "crystal/ui/hkl_set_dialogs.h"

#include "support/dialog_test_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "core/ui/text_window.h"
#include "crystal/hkl_sets.h"
#include "crystal/phases.h"
#include "crystal/ui/phase_dialogs.h"
#include "platform/responder.h"

namespace {

using FormAction = TScriptedResponder::FormAction;

// Fixture for the hkl-set and phase dialogs: each test starts from reset crystal, analysis and
// hkl-set state, and gets its own scratch directory for input files.
class HklSetDialogs : public DialogTest {
 protected:
  void SetUp() override {
    // form3 is handed to ShowForms so the phase dialog's report window can be scripted; the
    // group-file test reads its Memo1.
    ShowForms(&form3);
    ResetCrystalRecords();
    ResetAnalysisState();
    ResetHklSetState();
    // Set after the resets because PhaseDialogReadsAGroupFile expects the file dialog to propose
    // "vt.spg".
    SpaceGroupFileName = "vt.spg";  // a reset of the analysis keeps the last group file
    // Cleared so a test can tell that forming or reading a set marked element 0 again.
    PreparePending.fill(false);
    OpenScratchProtocol();
    std::random_device rd;
    // Two random_device draws in the name keep concurrent test runs out of each other's
    // directories.
    dir_ = std::filesystem::temp_directory_path() / ("rivar_hklsets_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    CloseScratchProtocol();
    HideForms();
    ResetCrystalRecords();
    ResetAnalysisState();
    ResetHklSetState();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(dir_, ec);
  }

  // Writes text into the scratch directory and returns the full path; the temporary ofstream is
  // closed at the end of the statement, so the file is complete before the path is used.
  std::string WriteFile(const std::string& name, const std::string& text) const {
    const std::string path = (dir_ / name).string();
    std::ofstream(path) << text;
    return path;
  }

  // The phase dialog of one phase (group dialog only) with one source ticked.
  FormAction PhaseWithSource(int source) {
    // source is captured by value because the lambda runs later, when the person reaches the form;
    // index 1 is the file source, 2 the screen and 3 the data base, as the tests below tick them.
    return [source](TForm& f) {
      EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 0, "14"));
      EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 1, "1"));
      EXPECT_TRUE(SelectItem(f, "ComboBox1", 1));     // monoclinic
      EXPECT_TRUE(SelectItem(f, "RadioGroup1", 0));   // P
      EXPECT_TRUE(SetChecked(f, "CheckListBox1", source, true));
      PressButton(f, "Button1");
    };
  }

  // The ready-made phase, with the scattering length of aluminium in both atoms.
  static void AluminiumPhase() {
    // NPhases is zeroed first so the added phase becomes phase 1.
    NPhases = 0;
    ASSERT_TRUE(AddAluminiumPhase());
    // The first index is the atom and the second the phase, so both atoms of phase 1 get the same
    // length.
    Atoms[1][1].ScatLength = Atoms[2][1].ScatLength = 0.345;
  }

  // Must run inside a queued form callback, while the report window still holds its list.
  std::vector<std::string> ReportLines() const {
    std::vector<std::string> lines;
    for (int i = 0; i < form2.ListBox1->Count(); ++i) lines.push_back(form2.ListBox1->Item(i));
    return lines;
  }

  TForm3 form3;
  std::filesystem::path dir_;
};

TEST_F(HklSetDialogs, FormHklForTheAluminiumPhase) {
  AluminiumPhase();
  person.QueueForm([this](TForm& f) {
    EXPECT_EQ(f.Caption(), " Form hkl");
    EXPECT_EQ(form2.Label1->Caption(), "Select the symmetry");
    ASSERT_EQ(form2.RadioGroup1->Count(), 2);
    EXPECT_EQ(form2.RadioGroup1->Item(1), "Use the triclinic symmetry");
    EXPECT_EQ(form2.StringGrid2->Cell(0, 0), "dmin =");
    ASSERT_EQ(form2.CheckListBox1->Count(), 1);
    EXPECT_EQ(form2.CheckListBox1->Item(0), "   Phase 1");
    EXPECT_TRUE(form2.CheckListBox1->Checked(0));
    SelectItem(f, "RadioGroup1", 1);
    SetCell(f, "StringGrid1", 0, 0, "2.5");  // taken in increasing order
    SetCell(f, "StringGrid1", 0, 1, "1.5");
    PressButton(f, "Button1");
  });
  std::vector<std::string> report;
  // The report is copied inside the callback because the list is read while that form is up.
  person.QueueForm([&](TForm& f) {
    report = ReportLines();
    PressButton(f, "Button1");
  });
  FormHklSet();

  // The typed 2.5 and 1.5 come back swapped into DMin 1.5 and DMax 2.5.
  EXPECT_EQ(DialogResult, 1);
  EXPECT_TRUE(person.Texts.empty());
  EXPECT_EQ(HklSymmetryChoice, 1);
  EXPECT_EQ(DMin, 1.5);
  EXPECT_EQ(DMax, 2.5);
  // a = 4.0494: d(111) = 2.3379 and d(200) = 2.0247 lie in 1.5..2.5, d(220) = 1.4317 not.
  ASSERT_EQ(Phases[1].HklCount, 2);
  EXPECT_NEAR(Hkls[1][1].D, 4.0494 / std::sqrt(3.0), 1e-4);
  ASSERT_EQ(report.size(), 2u);
  // rfind at position 0 is a starts-with test, leaving the d values that follow unchecked.
  EXPECT_EQ(report[0].rfind("Phase1: 2 hkls formed, d:", 0), 0u) << report[0];
  EXPECT_EQ(report[1], " Altogether 2 hkls");
  EXPECT_TRUE(PreparePending[0]);
}

// Short-d time-of-flight data: dmin is offered from the interval, below 0.5 A.
TEST_F(HklSetDialogs, FormHklOffersTheIntervalsShortestD) {
  AluminiumPhase();
  // Spectrum 1 is moved out and put back at the end, so later tests see the original.
  auto saved = std::move(Spectra[1]);
  Spectra[1] = std::make_unique<TSpectrum>("x");
  TSpectrum& s = *Spectra[1];
  s.Loaded = true;
  s.Kind = 0;
  s.ChannelWidth = 10;  // d = channel x 10 / (505.556 x 10 x sin 90)
  s.FlightPath = 10;
  s.BraggAngle = 90;
  s.Delay = 0;
  s.First = 1;
  s.Last = 1000;
  s.Counts[300] = 1;  // data read: only then is the interval a d range of them
  CurSpectrum = 1;
  IntervalFirst = 150;
  IntervalLast = 600;
  // From the calibration above: d per channel is 10 / 5055.56 A, so channel 150 gives 0.2967 A and
  // channel 147 gives 0.2908 A.
  const double perChannel = 10 / 5055.56;
  double shown = 0;
  person.QueueForm([&](TForm& f) {
    shown = std::atof(form2.StringGrid1->Cell(0, 0).c_str());
    // Button2 leaves the form without building a set; only the offered dmin matters here.
    PressButton(f, "Button2");
  });
  FormHklSet();
  EXPECT_LT(shown, 0.5);
  EXPECT_NEAR(shown, 147 * perChannel, 2e-3);  // three channels of margin without peak widths
  Spectra[1] = std::move(saved);
}

TEST_F(HklSetDialogs, FormHklAsksAboutAtomsAndRefusesANegativeRange) {
  AluminiumPhase();
  Phases[1].AtomCount = 0;
  person.QueueMessageAnswer(mrNo);
  person.QueueForm([](TForm& f) {
    SetCell(f, "StringGrid1", 0, 0, "-1");
    PressButton(f, "Button1");
  });
  // Taken before the call so the refused range can be shown to leave the hkl count as it was.
  const int before = Phases[1].HklCount;
  FormHklSet();
  EXPECT_EQ(DialogResult, 0);
  // The atom question comes first, and the rejected dmin is echoed with four decimals.
  EXPECT_EQ(person.Texts,
            (std::vector<std::string>{"No atomic information for phase 1. Still form?", "Wrong d_min -1.0000"}));
  EXPECT_EQ(Phases[1].AtomCount, 1);
  EXPECT_EQ(Phases[1].HklCount, before);
}

// The name typed keeps its inner blanks; those around it go.
TEST_F(HklSetDialogs, HklSetFromAFile) {
  AluminiumPhase();
  // Two blanks inside the name test that inner blanks survive; the leading '*' line is a comment;
  // 220 (d = 1.4317) lies below dmin 1.5, so two of the three hkls are kept.
  const std::string path = WriteFile("al  one.hkl", "* aluminium\n1 1 1 8 5\n2 0 0 6\n2 2 0 12\n");
  person.QueueForm([&](TForm& f) {
    EXPECT_EQ(f.Caption(), " Input hkl set from a file");
    ASSERT_EQ(form2.RadioGroup1->Count(), 4);
    EXPECT_EQ(form2.Label1->Caption(), "dmin =");
    EXPECT_EQ(form2.Label3->Caption(), "hkl file name =");
    EXPECT_EQ(form2.Label6->Caption(), "Check the d-range of input hkls");
    SetEditText(f, "Edit1", "1.5");
    SetEditText(f, "Edit2", "2.5");
    // Blanks around the path must be trimmed before the file is opened.
    SetEditText(f, "Edit3", "  " + path + " ");
    PressButton(f, "Button1");
  });
  person.QueueForm(Ok());  // the report
  InputHklSetFromFile();
  EXPECT_EQ(DialogResult, 1);
  EXPECT_TRUE(person.Texts.empty());
  ASSERT_EQ(Phases[1].HklCount, 2);
  EXPECT_EQ(Hkls[1][1].Multiplicity, 8);
  EXPECT_EQ(Hkls[2][1].WorkValue, 5);
  EXPECT_NE(Hkls[1][1].FCos, 0);  // the phase has atoms
  EXPECT_TRUE(PreparePending[0]);

  // A missing file changes nothing.
  person.QueueForm([&](TForm& f) {
    // A name in the scratch directory that was never written.
    SetEditText(f, "Edit3", (dir_ / "none.hkl").string());
    PressButton(f, "Button1");
  });
  InputHklSetFromFile();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(person.Texts, std::vector<std::string>{"No file " + (dir_ / "none.hkl").string()});
  EXPECT_EQ(Phases[1].HklCount, 2);
}

TEST_F(HklSetDialogs, PhaseDialogReadsAGroupFile) {
  // The second operation -x,y+1/2,-z gives the Rotation[1][1][2] = -1 and Translation[2][2] = 0.5
  // checked below.
  const std::string path = WriteFile("mono.spg", "2 0 2 1 3 2\nx,y,z\n-x,y+1/2,-z\n");
  person.QueueForm(PhaseWithSource(1));
  // Answers the open-file dialog with the written file; the dialog's proposed name is checked
  // below to be the old SpaceGroupFileName.
  person.QueueFile(path);
  std::vector<std::string> shown;
  person.QueueForm([&](TForm& f) {
    shown = form3.Memo1->Lines();
    PressButton(f, "Button1");
  });
  EnterPhaseInformation(2);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_TRUE(person.Texts.empty());
  ASSERT_EQ(person.FileDialogs.size(), 1u);
  EXPECT_EQ(person.FileDialogs[0].FileName, "vt.spg");
  EXPECT_EQ(SpaceGroupFileName, path);
  EXPECT_EQ(shown, (std::vector<std::string>{"Non-standard group read in.", "See INFO about phase"}));
  const LATTICE& p = Phases[1];
  EXPECT_TRUE(p.NonStdFromFile);
  EXPECT_EQ(p.OperationCount, 2);
  EXPECT_EQ(p.Rotation[1][1][2], -1);
  EXPECT_EQ(p.Translation[2][2], 0.5);
  EXPECT_EQ(p.LatticeType, 0);  // the dialog's choice follows the file
}

TEST_F(HklSetDialogs, PhaseDialogTakesAGroupFromTheDataBase) {
  person.QueueForm(PhaseWithSource(3));
  person.QueueForm([this](TForm& f) {
    EXPECT_EQ(form2.Label5->Caption(), "Enter the name of non-standard space group");
    EXPECT_EQ(form2.Label1->Caption(), "->");
    // Typed in lower case; the stored symbol is upper case.
    SetEditText(f, "Edit1", "p21/n");
    PressButton(f, "Button1");
  });
  EnterPhaseInformation(2);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(Phases[1].GroupSymbol, "P21/N");
  EXPECT_EQ(Phases[1].OperationCount, 2);

  // An unknown name: the message, and the phase as it was.
  const LATTICE before = Phases[1];
  person.QueueForm(PhaseWithSource(3));
  person.QueueForm([](TForm& f) {
    SetEditText(f, "Edit1", "Pnma");
    PressButton(f, "Button1");
  });
  EnterPhaseInformation(2);
  EXPECT_EQ(DialogResult, 0);
  // The message shows the name upper-cased, as it was looked up.
  EXPECT_EQ(person.Texts, std::vector<std::string>{"No group PNMA"});
  EXPECT_EQ(Phases[1].GroupSymbol, before.GroupSymbol);
}

TEST_F(HklSetDialogs, PhaseDialogTakesAGroupFromTheScreen) {
  person.QueueForm(PhaseWithSource(2));
  person.QueueForm([this](TForm& f) {
    EXPECT_EQ(f.Caption(), " Enter space group info");
    EXPECT_EQ(form2.StringGrid2->Cell(0, 3), "Number of transformations");
    EXPECT_EQ(form2.RadioGroup1->Item(0), "Non-Centrosymmetric");
    EXPECT_EQ(form2.Label4->Caption(), "  Example:  -x,     y+0.5,    -z+0.5");
    SetCell(f, "StringGrid1", 0, 0, "2");
    SetCell(f, "StringGrid1", 0, 1, "1");
    SetCell(f, "StringGrid1", 0, 2, "1");
    SetCell(f, "StringGrid1", 0, 3, "2");
    SelectItem(f, "RadioGroup1", 1);
    PressButton(f, "Button1");
  });
  std::vector<std::string> preset;
  person.QueueForm([&](TForm& f) {
    EXPECT_EQ(f.Caption(), " Enter strings with data");
    preset = form2.Memo1->Lines();
    // The first memo line is the centring translation, giving Centring[2][1] = 0.5; the next two
    // are the operations.
    SetMemoLines(f, "Memo1", {"0, 0.5, 0.5", "x,y,z", "-x, y+1/2, -z"});
    PressButton(f, "Button1");
  });
  EnterPhaseInformation(2);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_TRUE(person.Texts.empty());
  // The slots shown before typing: an empty translation and two empty operations.
  EXPECT_EQ(preset, (std::vector<std::string>{" 0.000 0.000 0.000", "0,0,0", "0,0,0"}));
  const LATTICE& p = Phases[1];
  EXPECT_EQ(p.ClassCode, 2);
  EXPECT_EQ(p.Centric, 1);
  EXPECT_EQ(p.CentringCount, 1);
  EXPECT_EQ(p.Centring[2][1], 0.5);
  EXPECT_EQ(p.OperationCount, 2);
  // The -z of the second operation.
  EXPECT_EQ(p.Rotation[3][3][2], -1);
  EXPECT_EQ(p.Translation[2][2], 0.5);

  // Shown again, the operations read back as they were typed; a bad line is refused.
  person.QueueForm(PhaseWithSource(2));
  // Ok() accepts the space group form with its values unchanged, so the memo shows the stored
  // group.
  person.QueueForm(Ok());
  person.QueueForm([&](TForm& f) {
    preset = form2.Memo1->Lines();
    // "-x y z" has no commas and is refused with the syntax message.
    SetMemoLines(f, "Memo1", {"0 0.5 0.5", "x,y,z", "-x y z"});
    PressButton(f, "Button1");
  });
  EnterPhaseInformation(2);
  // 1/2 typed earlier reads back as a decimal, and the first operation keeps its plain form.
  EXPECT_EQ(preset, (std::vector<std::string>{" 0.000 0.500 0.500", "x,y,z", "-x,y+0.5000,-z"}));
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(person.Texts, (std::vector<std::string>{"Poor syntax= -XYZ", "Wrong space group data"}));
  // The refused entry leaves the translation stored by the first run.
  EXPECT_EQ(Phases[1].Translation[2][2], 0.5);
}

}  // namespace
