// Rietveld fits of measured patterns driven through the control menu by a scripted
// person: the three-phase time-of-flight mixture 1G and the PbSO4 neutron pattern.
#include "crystal/ui/rietveld_menu.h"

#include "support/dialog_test_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "crystal/crystal_test_support.h"
#include "crystal/hkl.h"
#include "crystal/rietveld_run.h"
#include "crystal/rietveld_test_support.h"
#include "platform/forms.h"
#include "platform/responder.h"
#include "shell/graph_area.h"
#include "shell/main_window.h"
#include "shell/point_popup.h"

namespace {

const std::string DataDir = RIVAR_DATA_DIR;

// The mixture's calibration: channel ch is centred at (ch + 1499) 2 us, d = tau / 5074.11.
constexpr double ChannelsPerAngstrom = 5074.11 / 2;
constexpr double Delay = 1499;
int ChannelOfD(double d) { return static_cast<int>(d * ChannelsPerAngstrom - Delay + 0.5); }

// Reference cells of the mixture.
constexpr double CorundumA = 4.757644, CorundumC = 12.98804, FluoriteA = 5.462294, ZinciteA = 3.248734,
                 ZinciteC = 5.204844;

class MeasuredFit : public DialogTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(DataDir)) GTEST_SKIP() << "no measured data beside the source tree";
    ShowForms();
    ResetRietveldGlobals();
    ResetRietveldRunState();
    ResetParamLayoutState();
    form1_ = std::make_unique<TForm1>();
    form4_ = std::make_unique<TForm4>();
    Form1 = form1_.get();
    Form4 = form4_.get();
    LayoutMainForm(1.0, 1.0);
    file_ = std::tmpfile();
    ProtocolFile = file_;
  }
  void TearDown() override {
    if (!file_) return;
    ProtocolFile = nullptr;
    std::fclose(file_);
    HideForms();
    Form4 = nullptr;
    form4_.reset();
    Form1 = nullptr;
    form1_.reset();
    FreeRietveldObjects();
    ResetGraphArea();
    ResetRietveldModelState();
    ResetParamLayoutState();
    ResetCrystalRecords();
    ResetAnalysisState();
  }

  static void ReadPattern(TSpectrum& s, const std::string& name) {
    StartChannelOne = true;
    s.FileName = DataDir + "/" + name;
    bool ok = false;
    s.ReadXYText(1, ok);
    ASSERT_TRUE(ok) << name;
    s.FindMinMax();
  }

  void Choose(int item) {
    person.QueueForm([item](TForm& f) {
      EXPECT_TRUE(SelectItem(f, "RadioGroup1", item));
      PressButton(f, "Button1");
    });
  }
  // "Check the Fit Controls" with the iteration limit, step and damping.
  // Every skip-th channel in the iterations (all of them in the final pass) keeps the fit quick.
  void Controls(int iterations, double step, double damp, int skip = 10, int convergence = -1) {
    person.QueueForm([=](TForm& f) {
      if (convergence >= 0) SelectItem(f, "RadioGroup1", convergence);
      SetCell(f, "StringGrid1", 0, 7, std::to_string(skip));
      EXPECT_EQ(f.Caption(), " Check the Fit Controls");
      SetCell(f, "StringGrid1", 0, 0, std::to_string(iterations));
      SetCell(f, "StringGrid1", 0, 1, std::to_string(step));
      SetCell(f, "StringGrid1", 0, 2, std::to_string(damp));
      PressButton(f, "Button1");
    });
  }
  // Make: the controls, the fit, OK on the result dialog.
  void Make(int iterations, double step, double damp, int skip = 10) {
    Choose(1);
    Controls(iterations, step, damp, skip);
    person.QueueForm([this](TForm& f) {
      lastResult.clear();
      for (int i = 0; i < form2.ListBox1->Count(); ++i) lastResult.push_back(form2.ListBox1->Item(i));
      PressButton(f, "Button1");
    });
  }

  // Rows of the parameter grid as the person edits them: lower, value, upper.
  // "=" as a bound: the value; factors other than 0 set the bounds as multiples of it.
  struct RowEdit {
    std::string Lower, Value, Upper;
    double LowerFactor = 0, UpperFactor = 0;
  };
  // "Check Parameter Array" (or the editor after Prepare when fromMenu is false).
  void EditRows(std::map<int, RowEdit> edits, bool fromMenu = true) {
    if (fromMenu) Choose(11);
    person.QueueForm([this, edits](TForm& f) {
      for (const auto& [row, e] : edits) {
        const std::string value = e.Value.empty() ? form2.StringGrid1->Cell(3, row) : e.Value;
        SetCell(f, "StringGrid1", 3, row, value);
        const double v = std::atof(value.c_str());
        SetCell(f, "StringGrid1", 2, row,
                e.LowerFactor != 0 ? std::to_string(v * e.LowerFactor) : e.Lower == "=" ? value : e.Lower);
        SetCell(f, "StringGrid1", 4, row,
                e.UpperFactor != 0 ? std::to_string(v * e.UpperFactor) : e.Upper == "=" ? value : e.Upper);
      }
      PressButton(f, "Button1");
    });
  }
  static RowEdit Fixed(const std::string& value = "") { return {"=", value, "="}; }

  // To look at a fit: the main window's graph saved to RIVAR_FIT_PNG, and the window
  // shown for RIVAR_FIT_SHOW_SECONDS.
  static void ShowFitIfAsked() {
    const char* png = std::getenv("RIVAR_FIT_PNG");
    if (!png) return;
    Form1->Show();
    RedrawGraph();
    GraphPicture->SaveToFile(png);
    const int seconds = std::getenv("RIVAR_FIT_SHOW_SECONDS") ? std::atoi(std::getenv("RIVAR_FIT_SHOW_SECONDS")) : 0;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
         std::chrono::steady_clock::now() < until;)
      CurrentApplication().ProcessMessages();
  }

  std::unique_ptr<TForm1> form1_;
  std::unique_ptr<TForm4> form4_;
  std::FILE* file_ = nullptr;
  std::vector<std::string> lastResult;
};

TEST_F(MeasuredFit, MixtureOneGCellsFromTheMenu) {
  // Channels of d 1.2 .. 2.9 A: the strong low-index zincite lines pin its cell.
  const int first = ChannelOfD(1.2), last = ChannelOfD(2.9);
  CreateRietveldObjects(first, last);
  TSpectrum& s = *Spectra[1];
  ReadPattern(s, "mixture-1g-tof.txt");
  s.Kind = 0;
  s.ChannelWidth = 2;
  s.Delay = Delay;
  s.BraggAngle = 75.5;
  s.FlightPath = 10.366903;
  s.Width0 = 25;
  s.DeltaWidth0 = 40;
  s.Normalized = s.AbsCorrected = true;
  s.AnalysisFirst = first;
  s.AnalysisLast = last;
  // Gaussian convoluted with a decaying exponential, as the peaks of this bank.
  ModelR = 12;
  NPhases = 3;
  for (int p = 1; p <= 3; ++p) {
    PeakModels[static_cast<size_t>(p)]->Kind = pkConvExp;
    PeakModels[static_cast<size_t>(p)]->BuildShape();
  }
  // Corundum and zincite 0.3 % off their reference cells, fluorite at its own. The
  // structure factor sums over every operation: an atom takes the occupation of its
  // site's multiplicity over the general one.
  const double off = 1.003;
  MakePhase(1, 167, 2, {CorundumA * off, CorundumA * off, CorundumC * off, 90, 90, 120});
  AddAtom(1, 0, 0, 0.35228, 0.3449, 0.32, 12.0 / 36);
  AddAtom(1, 0.3064, 0, 0.25, 0.5805, 0.33, 18.0 / 36);
  MakePhase(2, 225, 1, {FluoriteA, FluoriteA, FluoriteA, 90, 90, 90});
  AddAtom(2, 0, 0, 0, 0.470, 0.41, 4.0 / 192);
  AddAtom(2, 0.25, 0.25, 0.25, 0.5654, 0.62, 8.0 / 192);
  MakePhase(3, 186, 1, {ZinciteA * off, ZinciteA * off, ZinciteC * off, 90, 90, 120});
  AddAtom(3, 1.0 / 3, 2.0 / 3, 0, 0.568, 0.454, 2.0 / 12);
  AddAtom(3, 1.0 / 3, 2.0 / 3, 0.3805, 0.5805, 0.732, 2.0 / 12);
  for (int p = 1; p <= 3; ++p) GenerateHkls(p, 1.21, 2.89);

  const int o1 = PhaseParamOffset(1), o2 = PhaseParamOffset(2), o3 = PhaseParamOffset(3);
  // Prepare: the interval, a page per phase (cell 2 %, atoms 1 %, background degree 2).
  Choose(0);
  person.QueueForm([&](TForm& f) {
    SetCell(f, "StringGrid1", 0, 0, std::to_string(first));
    SetCell(f, "StringGrid1", 1, 0, std::to_string(last));
    PressButton(f, "Button1");
  });
  for (int p = 1; p <= 3; ++p)
    person.QueueForm([](TForm& f) {
      SetCell(f, "StringGrid1", 0, 0, "2");
      SetCell(f, "StringGrid1", 0, 1, "1");
      SetCell(f, "StringGrid1", 0, 2, "2");
      PressButton(f, "Button1");
    });
  person.QueueForm(Ok());  // "Parameter array prepared", checking ticked
  // Stage 1 in the editor: start scales and widths, every position record held; the
  // scale, background and intensity records free.
  std::map<int, RowEdit> stage1 = {{3, Fixed()}, {10, Fixed("0")}};
  const char* scales[] = {"0.5", "1", "70"};
  for (int p = 1; p <= 3; ++p) {
    const int o = PhaseParamOffset(p);
    const double scale = std::atof(scales[p - 1]);
    stage1[o + 1] = {std::to_string(scale / 100), scales[p - 1], std::to_string(scale * 100)};
    stage1[o + 2] = Fixed();
    if (p != 2) stage1[o + 4] = Fixed();
    stage1[o + 8] = Fixed("25");
    stage1[o + 9] = Fixed("3");
    for (int k = o + 11; k <= o + 30; ++k) stage1[k] = Fixed();
  }
  EditRows(stage1, false);
  Make(3, 0.99, 0.01);
  // Stage 2: the cells of corundum and zincite, the flight path and the delay.
  std::map<int, RowEdit> stage2 = {{1, {"10.2", "", "10.5"}}, {3, {"1480", "", "1520"}}};
  for (int o : {o1, o3}) {
    stage2[o + 2] = {"", "", "", 0.96, 1.04};
    stage2[o + 4] = {"", "", "", 0.96, 1.04};
  }
  EditRows(stage2);
  Make(5, 0.99, 0.01);
  // Stage 3: the widths too, with a softer step.
  std::map<int, RowEdit> stage3;
  for (int o : {o1, o2, o3}) {
    stage3[o + 8] = {"5", "", "60"};
    stage3[o + 9] = {"-50", "", "50"};
  }
  EditRows(stage3);
  Make(6, 0.5, 0.1);
  // Show the Quality: the first page, then Cancel.
  std::vector<std::string> quality;
  Choose(2);
  person.QueueForm([&](TForm& f) {
    for (int i = 0; i < form2.Memo1->LineCount(); ++i) quality.push_back(form2.Memo1->Line(i));
    PressButton(f, "Button2");
  });
  Choose(4);  // Exit
  RunRietveldMenu();
  EXPECT_EQ(person.PendingForms(), 0u);
  for (const std::string& t : person.Texts) ADD_FAILURE() << t;
  if (std::getenv("RIVAR_SHOW_FIT")) {
    for (const std::string& line : lastResult) std::printf("%s\n", line.c_str());
    for (const std::string& line : quality) std::printf("%s\n", line.c_str());
  }
  const LATTICE &corundum = Phases[1], &fluorite = Phases[2], &zincite = Phases[3];
  if (std::getenv("RIVAR_SHOW_FIT"))
    std::printf("corundum %.5f %.5f  fluorite %.5f  zincite %.5f %.5f  L %.5f delay %.2f\n", corundum.A, corundum.C,
              fluorite.A, zincite.A, zincite.C, ParamArray[1].Value, ParamArray[3].Value);
  EXPECT_NEAR(fluorite.A / FluoriteA, 1, 1e-5);  // the grid shows the record to 6 decimals
  EXPECT_NEAR(corundum.A / CorundumA, 1, 0.0005);
  // Stage 1 held a* of both hexagonal cells; b* and the hk term must follow a* again
  // once it is freed, or c takes up the misfit (0.11 % short).
  EXPECT_NEAR(corundum.C / CorundumC, 1, 0.0005);
  EXPECT_EQ(ParamArray[o1 + 3].N, o1 + 2);
  EXPECT_EQ(ParamArray[o3 + 7].N, o3 + 2);
  EXPECT_NEAR(zincite.A / ZinciteA, 1, 0.0005);
  EXPECT_NEAR(zincite.C / ZinciteC, 1, 0.0005);
  // The fit describes the pattern: R_w (spectrum 1) near R_e of the data's own errors
  // (8.75 % over this interval).
  EXPECT_LT(SumWeightedDiff2[1], 0.09);
  ShowFitIfAsked();
  (void)o2;
}

// PbSO4, D1A, 1.909 A: from the reference structure with the cell 0.3 % off, the cell
// comes back to within 0.1 %, the zero shift free, every B positive.
TEST_F(MeasuredFit, LeadSulfateCellAndThermalParametersFromTheMenu) {
  // 2theta 40 .. 155 degrees in steps of 0.05 from 10 at channel 1.
  const int first = 601, last = 2901;
  const int cellFirst = 1001, cellLast = 2001;  // 60 .. 110 degrees
  CreateRietveldObjects(first, last);
  TSpectrum& s = *Spectra[1];
  ReadPattern(s, "pbso4-neutron.xye");
  s.Kind = 1;
  // The 2theta step comes from the file's own x axis (the channel width stays unset).
  s.Wavelength = 1.909;
  s.Delay = 0;
  s.Width0 = 10;
  s.DeltaWidth0 = 9;
  s.AnalysisFirst = first;
  s.AnalysisLast = last;
  const double a = 8.472792, b = 5.393243, c = 6.953462, off = 1.003;
  MakePhase(1, 62, 1, {a * off, b * off, c * off, 90, 90, 90});
  // The sum runs over all eight operations: an atom on the mirror (4c) meets each of
  // its images twice and takes half the occupation.
  AddAtom(1, 0.187433, 0.25, 0.167074, 0.9401, 1.0, 0.5);
  AddAtom(1, 0.066682, 0.25, 0.684283, 0.2847, 1.0, 0.5);
  AddAtom(1, -0.092399, 0.25, 0.595187, 0.5805, 1.0, 0.5);
  AddAtom(1, 0.193982, 0.25, 0.543155, 0.5805, 1.0, 0.5);
  AddAtom(1, 0.081047, 0.026986, 0.808873, 0.5805, 1.0);
  GenerateHkls(1, 1.909 / 2 / std::sin(77.4 / 57.29578), 1.909 / 2 / std::sin(20.1 / 57.29578));
  const int o = PhaseParamOffset(1);
  const auto interval = [this](int from, int to) {
    person.QueueForm([from, to](TForm& f) {
      SetCell(f, "StringGrid1", 0, 0, std::to_string(from));
      SetCell(f, "StringGrid1", 1, 0, std::to_string(to));
      PressButton(f, "Button1");
    });
  };

  // A 0.3 % error of the cell moves the peaks above 100 degrees by more than their
  // width, and below 60 degrees the peaks are asymmetric: the cell is first found from
  // 60 to 110 degrees.
  Choose(0);
  interval(cellFirst, cellLast);
  person.QueueForm([](TForm& f) {
    SetCell(f, "StringGrid1", 0, 0, "2");
    SetCell(f, "StringGrid1", 0, 1, "1");
    SetCell(f, "StringGrid1", 0, 2, "3");
    PressButton(f, "Button1");
  });
  person.QueueForm(Ok());
  // Stage 1: scale and background, the rest held at the reference structure.
  std::map<int, RowEdit> stage1 = {{3, Fixed()}, {10, Fixed("0")}};
  // The peak term is per unit width, so the scale grows with the width in channels
  // (about 30 here): a bound near the start would hold it low and drive every B negative.
  stage1[o + 1] = {"0.00001", "0.001", "1000"};
  for (int k = o + 2; k <= o + 4; ++k) stage1[k] = Fixed();
  stage1[o + 8] = Fixed("10");
  stage1[o + 9] = Fixed("-5");
  stage1[o + 10] = Fixed("3");
  for (int k = o + 11; k <= o + 60; ++k) stage1[k] = Fixed();
  EditRows(stage1, false);
  Make(4, 0.99, 0.01, 1);
  // Stage 2: the cell too.
  std::map<int, RowEdit> stage2;
  for (int k = o + 2; k <= o + 4; ++k) stage2[k] = {"", "", "", 0.98, 1.02};
  EditRows(stage2);
  Make(6, 0.99, 0.01, 1);
  // Stage 3: the whole interval with the array as it stands; the widths and the five B.
  Choose(0);
  interval(first, last);
  std::map<int, RowEdit> stage3;
  stage3[o + 8] = {"1", "", "30"};
  stage3[o + 9] = {"-30", "", "30"};
  stage3[o + 10] = {"-30", "", "30"};
  for (int i = 1; i <= 5; ++i) stage3[o + 10 * i + 5] = {"-5", "", "10"};
  EditRows(stage3);
  Choose(1);
  Controls(6, 0.99, 0.01, 1);
  person.QueueForm(Ok());  // the warning: no thermal parameter held
  person.QueueForm(Ok());
  // Stage 4: the zero shift too.
  EditRows({{3, {"-1", "", "1"}}});
  Choose(1);
  Controls(8, 0.99, 0.01, 1);
  person.QueueForm(Ok());  // the warning: no thermal parameter held
  person.QueueForm([this](TForm& f) {
    lastResult.clear();
    for (int i = 0; i < form2.ListBox1->Count(); ++i) lastResult.push_back(form2.ListBox1->Item(i));
    PressButton(f, "Button1");
  });
  Choose(4);
  RunRietveldMenu();
  EXPECT_EQ(person.PendingForms(), 0u);
  // Reflections lie outside the first interval; the second
  // preparation asks before it goes on from unsaved parameters.
  for (const std::string& t : person.Texts)
    if (t.find("hkls beyond the spectrum interval") == std::string::npos && t != "Rietveld parameters not saved. Ignore?")
      ADD_FAILURE() << t;
  const LATTICE& ph = Phases[1];
  if (std::getenv("RIVAR_SHOW_FIT")) {
    for (const std::string& line : lastResult) std::printf("%s\n", line.c_str());
    std::printf("cell %.5f %.5f %.5f zero %.4f  R_p %.4f R_w %.4f\n", ph.A, ph.B, ph.C, ParamArray[3].Value,
                SumAbsDiff[1], SumWeightedDiff2[1]);
    for (int i = 1; i <= 5; ++i) std::printf("B%d %.3f\n", i, ParamArray[static_cast<size_t>(o + 10 * i + 5)].Value);
  }
  EXPECT_NEAR(ph.A / a, 1, 0.001);
  EXPECT_NEAR(ph.B / b, 1, 0.001);
  EXPECT_NEAR(ph.C / c, 1, 0.001);
  // Without an asymmetry term the zero shift takes up the low-angle peak shifts
  // (0.13 degrees against the calibration's 0.02) and the cell follows it by -0.09 %.
  EXPECT_NEAR(ParamArray[3].Value, 0.02, 0.2);
  // Every B positive and near the published structure's (Pb, S, O1, O2, O3).
  const double reference[5] = {1.816, 0.864, 2.241, 1.794, 1.732};
  for (int i = 1; i <= 5; ++i) {
    const double B = ParamArray[static_cast<size_t>(o + 10 * i + 5)].Value;
    EXPECT_GT(B, 0.0) << i;
    EXPECT_NEAR(B, reference[i - 1], 0.3) << i;
  }
  ShowFitIfAsked();
}

}  // namespace
