/*
 * Builds the indexing result windows on the shared dialog form Form2: the report pages, a fit of
 * the current spectrum's calibration against the observed lines, and one reflection listing per
 * phase. Each window is made the same way: open the form, pick a help block, set the title, place
 * the controls, then ShowModal. DialogResult is read after every modal run and after grid reads,
 * and 0 ends the action. Data moves through globals: GridLabels and GridValues fill the grids,
 * ReadGridResults fills GridResults, LsqPar with its bounds carries the fit, and InfoText feeds
 * the list boxes.
 */
#include "indexing/ui/indexing_results_dialogs.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/help_texts.h"
#include "core/analysis_state.h"
#include "core/common.h"
#include "core/crystal_records.h"
#include "core/exchange.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/param_layout.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "core/ui/dialog_helpers.h"
#include "indexing/cell_search.h"
#include "indexing/indexing_results.h"

namespace {

// A check list of one item at (x, y).
void PlaceOneCheck(const std::string& item, int x, int y, bool checked) {
  // The item becomes the choice list before the check list box is placed, and its tick is set only
  // after placing.
  SetChoices({item}, 1);
  PlaceCheckListBox(x, y, 370, 24);
  Form2->CheckListBox1->SetChecked(0, checked);
}

}  // namespace

void ShowIndexingResults(int Mode) {
  if (Mode == 3) {
    SaveIndexingResults();
    return;
  }
  // Cancel on a page zeroes DialogResult to stop the loop, so the value is restored at the end and
  // the caller never sees that Cancel.
  const int saved = DialogResult;
  for (const auto& page : IndexingReportPages()) {
    OpenDialogForm(10, 620, 430, false);
    SelectHelpBlock("indexing_results");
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
  // The count is clamped to 0..MaxDSpacings so the 1-based loops below stay inside the array.
  const int lines = std::clamp(DSpacingCount, 0, MaxDSpacings);
  if (lines == 0) {
    ShowMsg("No d-spacing array");
    return;
  }
  double channels = 0;
  // A line's channel position is X; a summed magnitude of 1 or less, such as all zeros, means
  // there is nothing to fit.
  for (int i = 1; i <= lines; ++i) channels += std::fabs(DSpacings[static_cast<size_t>(i)].X);
  if (channels <= 1) {
    ShowMsg("No channels in d-spacing array");
    return;
  }
  // Angular data are fitted with their own model, d = lambda / (2 sin((2theta +
  // zero) / 2)): the time-of-flight one would give them a flight path.
  const bool tof = s->Kind == 0;
  const std::string title = tof ? "Fitting FPath, Theta, Delay" : "Fitting Lambda, Zero_shift";
  OpenStandardDialog(0);
  SelectHelpBlock("flight_path_refinement");
  DialogTitle = title;
  SetDialogTitle(clBlack);
  SetChoices({tof ? " Fit  FlightPath and Delay" : " Fit  Lambda", tof ? " Fit  Theta and Delay" : " Fit  Zero_shift "}, 1);
  SetupLabel(Form2->Label1, 10, 5, LabelColor, clWhite, "Select parameters to be fitted (only 2)");
  PlaceRadioGroup(1, 1, 10, 25, 370, 60);
  SetupLabel(Form2->Label2, 10, 95, LabelColor, clWhite, "Enter parameters and their bounds");
  SetupLabel(Form2->Label3, 10, 115, clYellow, clBlack, " Lower           Initial             Upper");
  SetupLabel(Form2->Label4, 10, 135, LabelColor, clWhite, " Bound         Parameter      Bound");
  // Angular rows: the wavelength and the zero shift (kept in the spectrum's
  // delay); the middle row has no meaning there and is left out.
  const int rows = tof ? 3 : 2;
  // rowOf maps the three time-of-flight rows to parameters 1, 2 and 3, while angularRows maps the
  // two angular rows to parameters 1 and 3. For example, angular row 2 gives i = 3, so it shows "
  // Zero(deg)" with Delay ± 0.5.
  const char* const names[] = {tof ? " F-Path(m)" : " Lambda(A)", " Theta(deg)", tof ? " Delay(chan)" : " Zero(deg)"};
  const double values[] = {tof ? s->FlightPath : s->Wavelength, s->BraggAngle, s->Delay};
  const double spread[] = {tof ? 0.1 : 0.01, 3.0, tof ? 1.0 : 0.5};
  const size_t rowOf[] = {1, 2, 3};
  const size_t angularRows[] = {1, 3};
  GridColWidths[0] = 90;
  for (size_t c = 1; c <= 3; ++c) GridColWidths[c] = 75;
  for (int r = 1; r <= rows; ++r) {
    const size_t i = tof ? rowOf[r - 1] : angularRows[r - 1];
    GridLabels[static_cast<size_t>(r)] = names[i - 1];
    // Each bound starts one spread from the current value, e.g. a 10 m flight path gives 9.9, 10
    // and 10.1.
    GridValues[static_cast<size_t>(r)][1] = values[i - 1] - spread[i - 1];
    GridValues[static_cast<size_t>(r)][2] = values[i - 1];
    GridValues[static_cast<size_t>(r)][3] = values[i - 1] + spread[i - 1];
  }
  PlaceStringGrids(10, 155, rows, rows, 3, 10);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  const int index = Form2->RadioGroup1->ItemIndex();
  // Radio item 1 selects fit choice 2, and any other index selects choice 1.
  const int choice = index == 1 ? 2 : 1;
  // The array is indexed [row][column] from 1, and index 0 is unused.
  double v[4][4] = {};
  for (int c = 0; c < 3; ++c) {
    ReadGridResults(rows, c);
    for (int r = 1; r <= rows; ++r) v[r][c + 1] = GridResults[static_cast<size_t>(r)];
  }
  // This is checked again after the grid reads, before any LsqPar value is changed.
  if (DialogResult == 0) return;
  for (int r = 1; r <= rows; ++r) {
    const size_t i = tof ? rowOf[r - 1] : angularRows[r - 1];
    LsqParLow[i] = v[r][1];
    LsqPar[i] = v[r][2];
    LsqParHigh[i] = v[r][3];
  }
  // In angular mode parameter 2 has no grid row, so it is pinned to the Bragg angle with equal
  // bounds.
  if (!tof) LsqPar[2] = LsqParLow[2] = LsqParHigh[2] = s->BraggAngle;
  RefineFlightPathValues(choice, s->ChannelWidth, !tof);

  InfoText.Count = 0;
  auto add = [](const std::string& t) {
    AddInfoLine(t);
  };
  add(" Fitting finished.");
  add(" Chi2= " + FormatRealTrim(5, LsqChi2 / 2) + "   Eps= " + FormatRealTrim(6, LsqEps));
  if (tof) {
    add("   FPath = " + FormatRealTrim(5, LsqPar[1]));
    add("   Theta = " + FormatRealTrim(5, LsqPar[2]));
    add("   Delay = " + FormatRealTrim(5, LsqPar[3]));
  } else {
    add("   Lambda = " + FormatRealTrim(5, LsqPar[1]));
    add("   Zero_shift = " + FormatRealTrim(5, LsqPar[3]));
  }
  OpenDialogForm(10, 620, 430, false);
  SelectHelpBlock("result_list");
  DialogTitle = title;
  SetDialogTitle(clBlack);
  PlaceListBox(5, 5, 600, 200);
  PlaceOneCheck(" UpDate the fitted parameters", 5, 215, false);
  Form2->ShowModal();
  // The spectrum changes only when the form is confirmed and the tick, which starts off, is set.
  if (DialogResult == 0 || !Form2->CheckListBox1->Checked(0)) return;
  if (tof) {
    s->FlightPath = LsqPar[1];
    s->BraggAngle = LsqPar[2];
  } else {
    s->Wavelength = LsqPar[1];
  }
  // Delay is written in both modes, because in angular mode parameter 3 is the zero shift kept in
  // the spectrum's delay.
  s->Delay = LsqPar[3];
}

void PrintAllReflections() {
  const int lines = std::clamp(DSpacingCount, 0, MaxDSpacings);
  if (lines == 0) {
    ShowMsg("No d-spacings");
    return;
  }
  OpenStandardDialog(0);
  SelectHelpBlock("reflection_list_options");
  DialogTitle = " Show all the reflections";
  SetDialogTitle(clBlack);
  GridLabels[1] = " Interval beginning (A) = ";
  GridLabels[2] = " Interval end (A) = ";
  // The defaults run from the last line's d minus 0.1 Å to the first line's d plus 0.01 Å.
  GridValues[1][1] = DSpacings[static_cast<size_t>(lines)].D - 0.1;
  GridValues[2][1] = DSpacings[1].D + 0.01;
  GridColWidths[0] = 180;
  GridColWidths[1] = 100;
  PlaceStringGrids(10, 10, 2, 2, 1, 10);
  SetupLabel(Form2->Label1, 10, 80, LabelColor, clWhite, " Average experimental error = " + FormatRealTrim(5, ExpError));
  PlaceOneCheck(" Save all reflections to res-file ", 10, 110, true);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  const bool save = Form2->CheckListBox1->Checked(0);
  ReadGridResults(2);
  if (DialogResult == 0) return;
  // The bounds are put in order, so reversed entries give the same interval.
  const double from = std::min(GridResults[1], GridResults[2]), to = std::max(GridResults[1], GridResults[2]);
  if (save) {
    const std::string caption = "CALCULATED Ds TO D_exp";
    OutputLine(std::string(40 - caption.size(), ' ') + caption, 1);
    OutputLine(ReflectionListingLines(0, 0, 0).front(), 1);
  }
  const int saved = DialogResult;
  // The phase count is clamped to at least 1, so one window still appears when NPhases is 0.
  for (int p = 1; p <= std::clamp(NPhases, 1, MaxIndexPhases); ++p) {
    const std::vector<std::string> listing = ReflectionListingLines(p, from, to);
    if (save)
      for (size_t i = 1; i < listing.size(); ++i) OutputLine(listing[i], 1);
    InfoText.Count = 0;
    for (const std::string& line : listing)
      AddInfoLine(line);
    OpenDialogForm(5, 480, 430, false);
    SelectHelpBlock("reflection_list");
    Form2->SetTop(ScaleToForm(20));
    DialogTitle = " Show all the reflections";
    SetDialogTitle(clBlack);
    PlaceListBox(5, 5, 450, 370);
    Form2->ShowModal();
    // A phase's lines are already written when its window opens, so Cancel here stops only the
    // phases after it.
    if (DialogResult == 0) break;
  }
  DialogResult = saved;
}
