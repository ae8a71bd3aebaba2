// The parameter-array and fit-control grids answered by a scripted person.
#include "crystal/ui/parameter_editor_dialogs.h"

#include "support/dialog_test_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "core/analysis_state.h"
#include "core/crystal_records.h"
#include "core/common.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/ui/dialog_form.h"
#include "core/ui/text_window.h"
#include "platform/responder.h"

namespace {

class ParameterEditorDialogs : public DialogTest {
 protected:
  void SetUp() override {
    ShowForms();
    ResetAnalysisState();
    ResetParamLayoutState();
    MainMode = 3;  // peak analysis: 10 + 2 * marked + 12 records
    ParamArrayMode = 3;
    NExponentials = 0;
    MarkedCount = 0;
    CreateFitObj();
    CalcParamArraySize(n, 3);
    for (int k = 1; k <= n; ++k) {
      ParamArray[k].N = k;
      ParamArray[k].Lower = 0;
      ParamArray[k].Value = 1;
      ParamArray[k].Upper = 2;
    }
    FitObj->NPar = n;
  }
  void TearDown() override {
    HideForms();
    FreeFitObj();
    ResetParamLayoutState();
    ResetAnalysisState();
  }

  int n = 0;
  TForm3 form3;
};

TEST_F(ParameterEditorDialogs, EditedRecordsLandInTheArrayAndTheEngine) {
  ASSERT_GE(n, 3);
  person.QueueForm([](TForm& f) {
    SetCell(f, "StringGrid1", 3, 1, "1.5");
    SetCell(f, "StringGrid1", 1, 2, "1");  // linked to record 1
    SetCell(f, "StringGrid1", 5, 2, "2");
    SetCell(f, "StringGrid1", 6, 2, "0.25");
    PressButton(f, "Button1");
  });
  EditParameterArray();
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(person.FormCaptions.at(0), " Parameter array. Mode= KESTA");
  EXPECT_DOUBLE_EQ(ParamArray[1].Value, 1.5);
  EXPECT_EQ(ParamArray[2].N, 1);
  EXPECT_DOUBLE_EQ(ParamArray[2].A, 2);
  EXPECT_EQ(FitObj->NPar, n);
  EXPECT_DOUBLE_EQ(FitObj->Params[1].Value, 1.5);
  // The link is propagated by the compression: 2 * 1.5 + 0.25.
  EXPECT_DOUBLE_EQ(FitObj->Params[2].Value, 3.25);
}

// The Rietveld grid with its "Show direct lattice" tick at scale 1 (the test
// main looks at the form), the open bounds readable as -1E15 and 1E15.
TEST_F(ParameterEditorDialogs, RietveldGridShowsItsTickAndOpenBounds) {
  MainMode = ParamArrayMode = 0;
  NPhases = 1;
  Phases[1].AtomCount = 1;
  CalcParamArraySize(n, 0);
  ASSERT_GE(n, 30);
  for (int k = 1; k <= n; ++k) {
    ParamArray[k].N = k;
    ParamArray[k].Lower = -1E15;
    ParamArray[k].Value = 0.5;
    ParamArray[k].Upper = 1E15;
  }
  FitObj->NPar = n;
  std::string lower, upper;
  bool tickShown = false;
  person.QueueForm([&](TForm& f) {
    const auto* grid = dynamic_cast<TStringGrid*>(f.FindControl("StringGrid1"));
    ASSERT_NE(grid, nullptr);
    lower = grid->Cell(2, 1);
    upper = grid->Cell(4, 1);
    const auto* tick = dynamic_cast<TCheckListBox*>(f.FindControl("CheckListBox1"));
    tickShown = tick && tick->Visible() && tick->Count() == 1;
    PressButton(f, "Button2");
  });
  EditParameterArray();
  EXPECT_EQ(lower, "-1E15");
  EXPECT_EQ(upper, "1E15");
  EXPECT_TRUE(tickShown);
}

TEST_F(ParameterEditorDialogs, FaultyRowsAreReportedAndChangeNothing) {
  person.QueueForm([](TForm& f) {
    SetCell(f, "StringGrid1", 1, 2, "3");     // link to a later record
    SetCell(f, "StringGrid1", 2, 3, "abc");   // bad number
    SetCell(f, "StringGrid1", 2, 4, "5");     // lower above upper
    PressButton(f, "Button1");
  });
  std::vector<std::string> report;
  person.QueueForm([&](TForm&) {
    for (int i = 1; i <= InfoText.Count; ++i) report.push_back(InfoText.Lines[i]);
  });
  std::string shownAgain;
  person.QueueForm([&](TForm& f) {
    shownAgain = Form2->StringGrid1->Cell(1, 2);
    PressButton(f, "Button2");
  });
  const PARREC before2 = ParamArray[2], before3 = ParamArray[3], before4 = ParamArray[4];
  EditParameterArray();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(report, (std::vector<std::string>{"Parameter 2 Wrong n number", "Parameter 3 Wrong lower bound",
                                              "Parameter 4 Wrong parameter value"}));
  EXPECT_EQ(person.FormCaptions.at(1), "  +++Parameter array is wrong ");
  EXPECT_EQ(shownAgain, "2");
  EXPECT_EQ(ParamArray[2].N, before2.N);
  EXPECT_DOUBLE_EQ(ParamArray[3].Lower, before3.Lower);
  EXPECT_DOUBLE_EQ(ParamArray[4].Lower, before4.Lower);
  EXPECT_EQ(person.PendingForms(), 0u);
}

TEST_F(ParameterEditorDialogs, NoParametersAndCancel) {
  person.QueueForm([](TForm& f) {
    SetCell(f, "StringGrid1", 3, 1, "1.7");
    PressButton(f, "Button2");
  });
  EditParameterArray();
  EXPECT_DOUBLE_EQ(ParamArray[1].Value, 1);
  FitObj->NPar = 0;
  ErrMsg.clear();
  EditParameterArray();
  EXPECT_EQ(ErrMsg, "No parameters");
  EXPECT_EQ(person.FormCaptions.size(), 1u);
}

TEST_F(ParameterEditorDialogs, FitControlsEditedAndCancelled) {
  const FITREC before = FitControls;
  person.QueueForm([](TForm& f) {
    SetCell(f, "StringGrid1", 0, 1, "12");
    PressButton(f, "Button2");
  });
  EditFitControls();
  EXPECT_EQ(FitControls.MaxIter, before.MaxIter);

  person.QueueForm([](TForm& f) {
    SetCell(f, "StringGrid1", 0, 0, "12");
    SetCell(f, "StringGrid1", 0, 1, "1.5");
    SetCell(f, "StringGrid1", 0, 7, "0");
    SelectItem(f, "RadioGroup1", 2);
    SelectItem(f, "RadioGroup2", 0);
    SetChecked(f, "CheckListBox1", 0, true);
    SetChecked(f, "CheckListBox1", 1, true);
    PressButton(f, "Button1");
  });
  EditFitControls();
  EXPECT_EQ(person.FormCaptions.back(), " Check the Fit Controls");
  EXPECT_EQ(FitControls.MaxIter, 12);
  EXPECT_DOUBLE_EQ(FitControls.Step, 1.0);
  EXPECT_EQ(FitControls.Skip, 1);
  EXPECT_EQ(FitControls.ConvergenceMode, 2);
  EXPECT_EQ(FitControls.Functional, 1);
  EXPECT_TRUE(FitControls.ConstantWeights);
  EXPECT_EQ(NonEquidistantChannels, 1);
  EXPECT_DOUBLE_EQ(FitControls.Damp, before.Damp);
}

}  // namespace

namespace {

// The cell editor ("Make new unit cell parameters") on the records of each mode: the
// metric of an orthorhombic Rietveld phase a = 5, b = 6, c = 7, and the cell records
// of a hexagonal phase of powder indexing a = b = 3, c = 5.
class CellEditor : public DialogTest {
 protected:
  void SetUp() override {
    ShowForms();
    ResetAnalysisState();
    ResetParamLayoutState();
    ResetCrystalRecords();
    NPhases = 1;
  }
  void TearDown() override {
    HideForms();
    ResetCrystalRecords();
    ResetParamLayoutState();
    ResetAnalysisState();
  }
  static void Set(int k, int n, double lower, double value, double upper) {
    PARREC& r = ParamArray[static_cast<size_t>(k)];
    r.N = n, r.A = 1, r.B = 0, r.Lower = lower, r.Value = value, r.Upper = upper;
  }
  void RietveldRecords() {
    MainMode = 0;
    Phases[1].CrystalSystem = 3;
    const double edges[3] = {5, 6, 7};
    for (int i = 0; i < 3; ++i)
      Set(12 + i, 12 + i, 1 / std::pow(edges[i] * 1.01, 2), 1 / std::pow(edges[i], 2), 1 / std::pow(edges[i] * 0.99, 2));
    for (int k = 15; k <= 17; ++k) Set(k, k, 0, 0, 0);
  }
  void IndexingRecords() {
    MainMode = 1;
    Phases[1].CrystalSystem = 6;
    Set(1, 1, 2.9, 3, 3.1);
    Set(2, 1, 2.9, 3, 3.1);
    Set(3, 3, 4.8, 5, 5.2);
    Set(4, 4, 0, 0, 0);
    Set(5, 5, 0, 0, 0);
    Set(6, 6, -0.5, -0.5, -0.5);
  }
  static bool FixedAt(int k, double v) {
    const PARREC& r = ParamArray[static_cast<size_t>(k)];
    return r.Lower == v && r.Value == v && r.Upper == v;
  }
  // The grid as the person leaves it: row, column (0 lower, 1 value, 2 upper), text.
  void Edit(std::vector<std::tuple<int, int, std::string>> cells) {
    person.QueueForm([cells](TForm& f) {
      EXPECT_EQ(dynamic_cast<TForm2&>(f).Label1->Caption(), " Edit unit cell parameters if needed");
      for (const auto& [row, col, text] : cells) EXPECT_TRUE(SetCell(f, "StringGrid1", col, row, text));
      PressButton(f, "Button1");
    });
    EditUnitCellBounds();
    EXPECT_EQ(DialogResult, 1);
    EXPECT_EQ(person.PendingForms(), 0u);
    EXPECT_TRUE(person.Texts.empty()) << person.Texts[0];
  }
};

// A typed b goes into (b*)^2; c typed with equal bounds is fixed there; the right
// angles stay fixed at exactly 0.
TEST_F(CellEditor, TypedMetricCellReachesTheRecords) {
  RietveldRecords();
  Edit({{1, 1, "6.1"}, {2, 0, "7.2"}, {2, 1, "7.2"}, {2, 2, "7.2"}});
  EXPECT_NEAR(ParamArray[12].Value, 1 / 25.0, 1e-15);
  EXPECT_NEAR(ParamArray[13].Value, 1 / 37.21, 1e-15);
  EXPECT_LT(ParamArray[13].Lower, ParamArray[13].Upper);
  const PARREC& c = ParamArray[14];
  EXPECT_NEAR(c.Value, 1 / 51.84, 1e-15);
  EXPECT_EQ(c.Lower, c.Value);
  EXPECT_EQ(c.Upper, c.Value);
  for (int k = 15; k <= 17; ++k) EXPECT_TRUE(FixedAt(k, 0.0)) << k;
}

// a typed 3.1; c typed 5.2 with equal bounds is fixed there; the right angles and the
// 120 degrees of gamma stay fixed exactly, b stays tied to a.
TEST_F(CellEditor, TypedIndexingCellReachesTheRecords) {
  IndexingRecords();
  Edit({{0, 1, "3.1"}, {2, 0, "5.2"}, {2, 1, "5.2"}, {2, 2, "5.2"}});
  EXPECT_EQ(ParamArray[1].Value, 3.1);
  EXPECT_EQ(ParamArray[1].Lower, 2.9);
  EXPECT_EQ(ParamArray[2].N, 1);
  EXPECT_TRUE(FixedAt(3, 5.2));
  EXPECT_TRUE(FixedAt(4, 0.0));
  EXPECT_TRUE(FixedAt(5, 0.0));
  EXPECT_TRUE(FixedAt(6, -0.5));
}

// OK without an edit changes no value, and no fixed record.
TEST_F(CellEditor, OkAsShownKeepsTheRecords) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    if (mode == 0)
      RietveldRecords();
    else
      IndexingRecords();
    const std::array<PARREC, MaxPar + 1> before = ParamArray;
    Edit({});
    for (int k = 1; k <= 17; ++k) {
      EXPECT_EQ(ParamArray[static_cast<size_t>(k)].Value, before[static_cast<size_t>(k)].Value) << k;
      const bool wasFixed = before[static_cast<size_t>(k)].Lower == before[static_cast<size_t>(k)].Upper;
      EXPECT_EQ(ParamArray[static_cast<size_t>(k)].Lower == ParamArray[static_cast<size_t>(k)].Upper, wasFixed) << k;
    }
  }
}

// "Set restrictions of new symmetry type", hexagonal, in the indexing mode: gamma
// shows 120 and OK is taken.
TEST_F(CellEditor, HexagonalRestrictionOfTheIndexingMode) {
  IndexingRecords();
  Set(2, 2, 2.9, 3, 3.1);
  Set(6, 6, -0.2, 0.1, 0.3);  // a triclinic gamma
  person.QueueForm([](TForm& f) {
    SetChecked(f, "CheckListBox1", 0, true);
    PressButton(f, "Button1");
  });
  person.QueueForm([](TForm& f) {
    EXPECT_TRUE(SelectItem(f, "ComboBox1", 5));  // hexagonal
    PressButton(f, "Button1");
  });
  std::string gamma;
  person.QueueForm([&gamma](TForm& f) {
    gamma = Form2->StringGrid1->Cell(1, 5);
    PressButton(f, "Button1");
  });
  EditUnitCellBounds();
  EXPECT_EQ(DialogResult, 1);
  EXPECT_TRUE(person.Texts.empty()) << person.Texts[0];
  EXPECT_NEAR(std::atof(gamma.c_str()), 120.0, 1e-4);
  EXPECT_TRUE(FixedAt(6, -0.5));
  EXPECT_EQ(ParamArray[2].N, 1);
}

}  // namespace

namespace {

// "Show direct lattice" in the Rietveld grid: a click shows the cell of the records as
// edited so far, (a*)^2 typed as 1/16 giving a = 4 with the error of its record
// (sigma 1e-5: 1e-5 / (2 / 64) = 0.00032), and the grid is there again to go on.
TEST_F(ParameterEditorDialogs, DirectLatticeOfTheEditedRecords) {
  ShowForms(&form3);
  MainMode = ParamArrayMode = 0;
  NPhases = 1;
  Phases[1].CrystalSystem = 3;
  CalcParamArraySize(n, 0);
  const int o = PhaseParamOffset(1);
  const double metric[6] = {1.0 / 25, 1.0 / 36, 1.0 / 49, 0, 0, 0};
  for (int i = 0; i < 6; ++i) {
    PARREC& r = ParamArray[static_cast<size_t>(o + 2 + i)];
    r.N = o + 2 + i, r.Lower = r.Value = r.Upper = metric[i];
  }
  ParamArray[static_cast<size_t>(o + 2)].Lower = 0.01;  // (a*)^2 free
  ParamArray[static_cast<size_t>(o + 2)].Upper = 0.1;
  ParamArray[static_cast<size_t>(o + 2)].Error = 1e-5;
  FitObj->NPar = n;
  std::vector<std::string> shown;
  bool tickedAfter = true;
  person.QueueForm([&](TForm& f) {
    EXPECT_TRUE(SetCell(f, "StringGrid1", 3, o + 2, "0.0625"));
    EXPECT_TRUE(SetCell(f, "StringGrid1", 3, o + 3, "0.02"));  // below its bound: does not read
    EXPECT_TRUE(SetCell(f, "StringGrid1", 4, o + 4, "0.03"));  // the value as shown stays 1/49
    EXPECT_TRUE(ClickCheck(f, "CheckListBox1", 0));
    tickedAfter = form2.CheckListBox1->Checked(0);
    PressButton(f, "Button2");
  });
  person.QueueForm([&](TForm& f) {
    EXPECT_EQ(&f, static_cast<TForm*>(Form3));
    shown = Form3->Memo1->Lines();
    PressButton(f, "Button1");
  });
  EditParameterArray();
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_FALSE(tickedAfter);
  ASSERT_GE(shown.size(), 11u);
  EXPECT_EQ(shown[0], " Rows that do not read, taken as they were:");
  EXPECT_EQ(shown[1], "  Parameter " + std::to_string(o + 3) + " Wrong parameter value");
  EXPECT_EQ(shown[2], "");
  EXPECT_EQ(shown[3], " UNIT CELL,  PHASE 1");
  EXPECT_EQ(shown[4], "  a     =     4.00000 +-  0.00032");
  EXPECT_EQ(shown[5], "  b     =     6.00000");
  EXPECT_EQ(shown[6], "  c     =     7.00000");
  EXPECT_EQ(shown[10], "  V     =   168.00000");
  EXPECT_EQ(ParamArray[static_cast<size_t>(o + 2)].Value, 1.0 / 25);  // Cancel kept the record
  HideForms();
}

}  // namespace
