/*
 * Shows, saves and sets up fits from the fit menu. All three dialogs talk to the user through the
 * shared Form2 form, read each answer from DialogResult and return early whenever it is 0.
 * ShowKestaResults either saves the last fit's listing or shows it in a list box, then updates the
 * saved flags. ChooseArithmVariant sets ArithmVariant and switches MainMode and ParamArrayMode to
 * 3. ConvolutedExpoFit cycles through a five-row parameter grid, the fit-control dialog,
 * FitConvolutedExpo and a result window until any of them is cancelled.
 */
#include "spectra/ui/kesta_results_dialogs.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/help_texts.h"
#include "core/analysis_state.h"
#include "core/array_index.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/exchange.h"
#include "core/messages.h"
#include "core/ui/dialog_form.h"
#include "core/ui/dialog_helpers.h"
#include "crystal/peak_functions.h"
#include "crystal/ui/parameter_editor_dialogs.h"
#include "platform/dialogs.h"
#include "spectra/kesta.h"
#include "spectra/kesta_results.h"

void ShowKestaResults(int item) {
  if (item == 6) {
    // ParamsNotSaved[3] false means the listing was already saved; in that case any answer but Yes
    // returns without saving.
    if (!ParamsNotSaved[3] &&
        MessageDlg(std::string("Results already saved") + " Still save?", mtConfirmation, mbYes | mbNo) != mrYes)
      return;
    SaveKestaResults();
    return;
  }
  const std::vector<std::string> lines = KestaResultLines();
  DialogTitle = "Output of fitting results";
  // As wide as the other result pages: the positions' t (or 2theta) and d stand
  // at the right of their lines.
  OpenDialogForm(10, 620, 430, true);
  SelectHelpBlock("result_list");
  // The shared info record is emptied first, so the list box holds only this fit's lines.
  InfoText = LBREC{};
  for (const std::string& line : lines)
    AddInfoLine(line);
  PlaceListBox(10, 10, 590, 360);
  Form2->ShowModal();
  // Confirmed results of the lamellar mode join its peak table once.
  if (DialogResult == 1 && TirsalMode && ParamsNotSaved[3] && !TextSaved && !FitInTirsalTable) {
    AppendFittedPeaksToTirsal();
    FitInTirsalTable = true;
  }
  // The Save button wrote the listing already, whichever way the form closed.
  if (TextSaved) ParamsNotSaved[3] = false;
}

namespace {

}  // namespace

void ChooseArithmVariant() {
  DialogTitle = "Non-Standard Arithm-Function";
  OpenStandardDialog(0);
  SelectHelpBlock("arithm_variant");
  SetupLabel(Form2->Label1, 10, 8, LabelColor, clWhite, " Select the Option ");
  SetChoices({"For membrane structure analysis, Var 1", ""}, 1);
  PlaceRadioGroup(1, 1, 10, 30, 370, 70);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  // The empty second item has no model of its own: it is the standard peak sum.
  ArithmVariant = SelectedItem(Form2->RadioGroup1, 1) == 1 ? 1 : 0;
  // These are reached only after OK, so Cancel leaves the variant and both modes unchanged.
  MainMode = 3;
  ParamArrayMode = 3;
}

void ConvolutedExpoFit() {
  // The dialogs below read and write parameter records 1 to 5, so a missing fit object or fewer
  // than five slots ends the call before any dialog opens.
  if (!FitObj || FitObj->ParCapacity() < 5) return;
  TParameter& fit = *FitObj;
  DialogTitle = "Convoluted exponential";
  OpenStandardDialog(0);
  SelectHelpBlock("convexp_start");
  SetChoices({"Create new initial parameters", "Use the old ones"}, 1);
  PlaceRadioGroup(1, 1, 10, 10, 370, 60);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  // The defaults are written before the grid is filled, so the grid then shows them; the second
  // item keeps whatever records 1 to 5 already hold.
  if (SelectedItem(Form2->RadioGroup1, 1) == 1) SetConvExpoDefaults();
  fit.NPar = 5;

  static const char* const rows[] = {"B", "A", "T", "Sig", "t_0"};
  // Each pass fills the grid from the records as the last fit left them, so OK in the result
  // window refines from the fitted values; Cancel in any dialog of the pass leaves the loop.
  for (;;) {
    DialogTitle = "Enter initial parameters";
    OpenStandardDialog(0);
    SelectHelpBlock("convexp_parameters");
    SetupLabel(Form2->Label1, 10, 8, LabelColor, clWhite, "Par_name   Low_bound   Curr_value  Up_bound");
    for (int k = 1; k <= 5; ++k) {
      const PARREC& r = fit.Params[Ix(k)];
      GridLabels[Ix(k)] = rows[k - 1];
      GridValues[Ix(k)][1] = r.Lower;
      GridValues[Ix(k)][2] = r.Value;
      GridValues[Ix(k)][3] = r.Upper;
    }
    GridColWidths[0] = 50;
    GridColWidths[1] = 80;
    GridColWidths[2] = 80;
    GridColWidths[3] = 90;
    PlaceStringGrids(10, 30, 5, 5, 3, 10);
    // The default item is ConvExpFitMode + 1 clamped to 1..2: a stored 0 preselects "Resolution
    // fit", while 1 or more preselects "Fit t_0 mode".
    SetChoices({"Resolution fit", "Fit t_0 mode"}, std::clamp(ConvExpFitMode + 1, 1, 2));
    PlaceRadioGroup(1, 2, 10, 180, 370, 40);
    Form2->ShowModal();
    if (DialogResult == 0) return;
    const int mode = SelectedItem(Form2->RadioGroup1, ChoiceList.Default) - 1;
    std::array<std::array<double, 4>, 6> grid{};
    for (int col = 1; col <= 3; ++col) {
      // One grid column is read per call (bounds, then values, then upper bounds) and copied out
      // of GridResults before the next call refills it.
      ReadGridResults(5, col - 1);
      for (int k = 1; k <= 5; ++k) grid[Ix(k)][Ix(col)] = GridResults[Ix(k)];
    }
    // A bad cell leaves the records as they are.
    if (DialogResult == 0) return;
    // The fit runs with the controls of its own dialog; Cancel there fits nothing.
    EditFitControls();
    if (DialogResult == 0) return;
    // The mode, bounds and values are stored only after the fit controls are accepted.
    ConvExpFitMode = mode;
    for (int k = 1; k <= 5; ++k) {
      PARREC& r = fit.Params[Ix(k)];
      r.N = k;
      r.A = 1.0;
      r.B = 0.0;
      r.Lower = grid[Ix(k)][1];
      r.Value = grid[Ix(k)][2];
      r.Upper = grid[Ix(k)][3];
      r.Name = rows[k - 1];
    }
    fit.NPar = 5;
    fit.Control = FitControls;
    fit.Stop = false;
    NoteParamArrayFormed(3, false);
    // The returned flag says t_0 was held; its only effect here is to add T0NotRefinedText to the
    // listing.
    const bool t0Held = FitConvolutedExpo();
    for (int k = 1; k <= 5; ++k) ParamArray[Ix(k)] = fit.Params[Ix(k)];
    std::vector<std::string> lines = ListConvExpoResults(5);
    if (t0Held) lines.push_back(T0NotRefinedText);
    // The same lines go to the output log, after a blank line and a heading, before they are shown
    // in the window.
    OutputLine("", 1);
    OutputLine("    Exponential analysis;", 1);
    for (const std::string& line : lines) OutputLine(line, 1);

    DialogTitle = "Convoluted exponential";
    OpenDialogForm(120, 420, 430, true);
    SelectHelpBlock("convexp_progress");
    InfoText = LBREC{};
    for (const std::string& line : lines)
      AddInfoLine(line);
    PlaceListBox(10, 10, 390, 300);
    SetupLabel(Form2->Label1, 10, 320, clYellow, clBlack, "Click on OK to continue fitting,");
    SetupLabel(Form2->Label2, 10, 340, clYellow, clBlack, "or on Cancel to go to graphing");
    Form2->ShowModal();
    if (DialogResult == 0) return;
  }
}
