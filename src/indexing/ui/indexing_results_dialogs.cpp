#include "indexing/ui/indexing_results_dialogs.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/crystal_records.h"
#include "core/exchange.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/param_layout.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "indexing/indexing_results.h"

void ShowIndexingResults(int Mode) {
  if (Mode == 3) {
    SaveIndexingResults();
    return;
  }
  const int saved = DialogResult;
  for (const auto& page : IndexingReportPages()) {
    OpenDialogForm(10, 620, 430, false);
    DialogTitle = "Indexing results";
    SetDialogTitle(clBlack);
    PlaceMemo(5, 600);
    for (const std::string& line : page) OutputLine(line, 2);
    Form2->ShowModal();
    if (DialogResult == 0) break;
  }
  DialogResult = saved;
}

void RefineFlightPath() {
  TSpectrum* s = CurrentSpectrum();
  if (!s || !s->Loaded) {
    ShowMsg("No spectrum (or any) " + std::to_string(CurSpectrum));
    return;
  }
  const int lines = std::clamp(DSpacingCount, 0, MaxDSpacings);
  if (lines == 0) {
    ShowMsg("No d-spacing array");
    return;
  }
  double channels = 0;
  for (int i = 1; i <= lines; ++i) channels += std::fabs(DSpacings[static_cast<size_t>(i)].X);
  if (channels <= 1) {
    ShowMsg("No channels in d-spacing array");
    return;
  }
  const bool tof = s->Kind == 0;
  OpenStandardDialog(0);
  DialogTitle = tof ? "Fitting FPath, Theta, Delay" : "Fitting Lambda, Zero_shift";
  SetDialogTitle(clBlack);
  ChoiceList = LREC{};
  ChoiceList.Items[0] = tof ? " Fit  FlightPath and Delay" : " Fit  Lambda";
  ChoiceList.Items[1] = tof ? " Fit  Theta and Delay" : " Fit  Zero_shift ";
  ChoiceList.Count = 2;
  ChoiceList.Default = 1;
  SetupLabel(Form2->Label1, 10, 5, LabelColor, clWhite, "Select parameters to be fitted (only 2)");
  PlaceRadioGroup(1, 1, 10, 25, 370, 60);
  SetupLabel(Form2->Label2, 10, 95, LabelColor, clWhite, "Enter parameters and their bounds");
  SetupLabel(Form2->Label3, 10, 115, clYellow, clBlack, " Lower           Initial             Upper");
  SetupLabel(Form2->Label4, 10, 135, LabelColor, clWhite, " Bound         Parameter      Bound");
  const char* const rows[] = {" F-Path(m)", " Theta(deg)", " Delay(chan)"};
  const double values[] = {s->FlightPath, s->BraggAngle, s->Delay};
  const double spread[] = {0.1, 3.0, 1.0};
  GridColWidths[0] = 90;
  for (size_t c = 1; c <= 3; ++c) GridColWidths[c] = 75;
  for (size_t i = 1; i <= 3; ++i) {
    GridLabels[i] = rows[i - 1];
    GridValues[i][1] = values[i - 1] - spread[i - 1];
    GridValues[i][2] = values[i - 1];
    GridValues[i][3] = values[i - 1] + spread[i - 1];
  }
  PlaceStringGrids(10, 155, 3, 3, 3, 10);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  const int index = Form2->RadioGroup1->ItemIndex();
  const int choice = index == 1 ? 2 : 1;
  double v[4][4] = {};
  for (int c = 0; c < 3; ++c) {
    ReadGridResults(3, c);
    for (size_t i = 1; i <= 3; ++i) v[i][c + 1] = GridResults[i];
  }
  if (DialogResult == 0) return;
  for (size_t i = 1; i <= 3; ++i) {
    LsqParLow[i] = v[i][1];
    LsqPar[i] = v[i][2];
    LsqParHigh[i] = v[i][3];
  }
  RefineFlightPathValues(choice, s->ChannelWidth);

  InfoText.Count = 0;
  auto add = [](const std::string& t) {
    if (InfoText.Count < MaxInfoLines) InfoText.Lines[static_cast<size_t>(++InfoText.Count)] = t;
  };
  add(" Fitting finished.");
  add(" Chi2= " + FormatRealTrim(5, LsqChi2 / 2) + "   Eps= " + FormatRealTrim(6, LsqEps));
  add("   FPath = " + FormatRealTrim(5, LsqPar[1]));
  add("   Theta = " + FormatRealTrim(5, LsqPar[2]));
  add("   Delay = " + FormatRealTrim(5, LsqPar[3]));
  OpenDialogForm(10, 620, 430, false);
  DialogTitle = "Fitting FPath, Theta, Delay";
  SetDialogTitle(clBlack);
  PlaceListBox(5, 5, 600, 200);
  ChoiceList = LREC{};
  ChoiceList.Items[0] = " UpDate the fitted parameters";
  ChoiceList.Count = 1;
  ChoiceList.Default = 1;
  PlaceCheckListBox(5, 215, 370, 24);
  Form2->CheckListBox1->SetChecked(0, false);
  Form2->ShowModal();
  if (DialogResult == 0 || !Form2->CheckListBox1->Checked(0)) return;
  s->FlightPath = LsqPar[1];
  s->BraggAngle = LsqPar[2];
  s->Delay = LsqPar[3];
}
