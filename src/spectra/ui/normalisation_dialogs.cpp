/*
 * Runs the three spectrum-preparation dialogs on the shared Form2 form. Each sets DialogResult to
 * 1 on entry, clears it on every refused or failed step, and reports a successful run in the list
 * window built from InfoText. NormalizeSpectrum reads all fields first and stores them into the
 * current spectrum and the effective spectrum Spectra[0]. It then divides by the effective
 * spectrum and, optionally, corrects for absorption over the range GetEffChannelRange gives.
 * GetAbsorptionCoefficients computes Abs1 and Abs2 for a chosen spectrum, and FitEffSpectrumTail
 * iterates the tail fit in rounds the user confirms.
 */
#include "spectra/ui/normalisation_dialogs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

#include "core/array_index.h"
#include "core/help_texts.h"
#include "core/analysis_state.h"
#include "core/common.h"
#include "core/exchange.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "core/ui/dialog_helpers.h"
#include "spectra/normalisation.h"

namespace {

// All spaces are removed, inside as well as around the text: "   1.2345000" becomes "1.2345000".
std::string Trimmed(const std::string& text) {
  std::string s = text;
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

}  // namespace

void NormalizeSpectrum() {
  // Success is the default; each refusing exit below clears it.
  DialogResult = 1;
  DialogTitle = "Spectrum normalization";
  const int n = CurSpectrum;
  // A current spectrum of 0 is refused with a message. An out-of-range or missing spectrum, or a
  // missing effective spectrum, fails without one.
  if (n == 0) {
    ShowMsg("Error, make the graph of the spectrum to be normalized");
    DialogResult = 0;
    return;
  }
  if (n < 0 || n > MaxSpectra || SpectrumMissing(n) || !Spectra[0]) {
    DialogResult = 0;
    return;
  }
  TSpectrum& s = *Spectra[Ix(n)];
  TSpectrum& eff = *Spectra[0];
  // Kind 0 is the only kind normalized; any other kind is reported as angular.
  if (s.Kind != 0) {
    ShowMsg("Spectrum is angular, no normalization");
    DialogResult = 0;
    return;
  }

  OpenStandardDialog(0);
  SelectHelpBlock("normalization");
  SetupLabel(Form2->Label5, 10, 8, LabelColor, clWhite, "Click if needed:");
  SetChoices({"Correct for absorption"}, 0);
  PlaceCheckListBox(10, 30, 250, 24);
  SetupLabel(Form2->Label6, 10, 64, LabelColor, clWhite,
             "Check the spectrum " + std::to_string(n) + " and efficient one");
  EditPrompt1 = "Channel width (mks/deg) = ";
  EditPrompt2 = "Spectrum delay(chan) = ";
  EditPrompt3 = "Effic.Channel width (mks)  = ";
  EditPrompt4 = "Effic.Spectrum delay(chan) = ";
  EditValue1 = FormatRealTrim(4, s.ChannelWidth);
  EditValue2 = FormatRealTrim(4, s.Delay);
  EditValue3 = FormatRealTrim(4, eff.ChannelWidth);
  EditValue4 = FormatRealTrim(4, eff.Delay);
  PlaceLabelEditPairs(10, 270, 90, 100, 4);
  SetupLabel(Form2->Label7, 10, 188, LabelColor, clWhite, "Select the sample type");
  ChoiceList = SampleTypeNames;
  // The stored shape is 0-based and the radio items are 1-based. The default is clamped into the
  // item list, and shapeDefault keeps its 0-based form for use when no item is selected.
  ChoiceList.Default = std::clamp(s.SampleShape + 1, 1, SampleTypeNames.Count);
  const int shapeDefault = ChoiceList.Default - 1;
  PlaceRadioGroup(1, 3, 10, 210, 370, 40);
  SetupLabel(Form2->Label8, 10, 262, LabelColor, clWhite, "Specify the absorption parameters");
  GridColWidths[0] = 90;
  GridColWidths[1] = 100;
  GridLabels[1] = "Abs1 =";
  GridLabels[2] = "Abs2 =";
  GridValues[1][1] = s.Abs1;
  GridValues[2][1] = s.Abs2;
  PlaceStringGrids(10, 285, 2, 2, 1, 10);
  Form2->ShowModal();
  if (DialogResult == 0) return;

  bool correct = Form2->CheckListBox1->Checked(0);
  const int shapeItem = Form2->RadioGroup1->ItemIndex();
  // ItemIndex is negative when nothing is selected; the preset default is taken instead.
  const int shape = shapeItem >= 0 ? shapeItem : shapeDefault;
  ReadGridResults(2);
  const double abs1 = GridResults[1];
  const double abs2 = GridResults[2];
  // Every field is read before any is stored, so that a bad one changes nothing.
  std::array<double, 4> calib{};
  const std::string texts[4] = {Form2->Edit1->Text(), Form2->Edit2->Text(), Form2->Edit3->Text(),
                                Form2->Edit4->Text()};
  // The loop stops at the first field StrToRealLoose refuses, since a refused field leaves
  // DialogResult 0.
  for (size_t i = 0; i < 4 && DialogResult != 0; ++i) StrToRealLoose(texts[i], calib[i]);
  if (DialogResult == 0) return;
  // With both coefficients 0, only the correction is dropped; normalization still goes ahead.
  if (abs1 == 0.0 && abs2 == 0.0 && correct) {
    ShowMsg("Error, absorption coefficients = 0");
    correct = false;
  }
  // The product is 0 when either width is 0 (e.g. 0.5 and 0), and then nothing is stored. Negative
  // widths pass this check and are stored below as absolute values.
  if (calib[0] * calib[2] == 0.0) {
    ShowMsg("Error, channel width = 0");
    DialogResult = 0;
    return;
  }
  s.Abs1 = abs1;
  s.Abs2 = abs2;
  s.ChannelWidth = std::fabs(calib[0]);
  s.Delay = calib[1];
  eff.ChannelWidth = std::fabs(calib[2]);
  eff.Delay = calib[3];
  s.SampleShape = shape;

  // The old flags are kept so that a failed division can put them back.
  const bool wasNormalized = s.Normalized;
  const bool wasCorrected = s.AbsCorrected;
  // Yes clears the flag so the step runs again; No keeps it, and the step is then skipped below.
  if (s.Normalized && MessageDlg("Spectrum already normalized. Still proceed?", mtConfirmation, mbYes | mbNo) == mrYes)
    s.Normalized = false;
  if (correct && s.AbsCorrected &&
      MessageDlg("Spectrum already corrected for absorption. Still proceed?", mtConfirmation, mbYes | mbNo) == mrYes)
    s.AbsCorrected = false;

  int a = 0, b = 0;
  // The same channel range a..b serves the division, the absorption correction and the report.
  GetEffChannelRange(a, b);
  if (!s.Normalized && s.Kind == 0) {
    DivideByEffSpectrum(0, n, a, b);
    if (DialogResult == 0) {
      s.Normalized = wasNormalized;
      s.AbsCorrected = wasCorrected;
      return;
    }
  }
  bool corrected = false;
  std::string factors;
  if (correct && !s.AbsCorrected) {
    CorrectForAbsorption(n, a, b);
    // FmtStr is read straight after the correction, which leaves the min and max factors in it.
    factors = FmtStr;
    corrected = true;
  }

  InfoText.Count = 0;
  AddInfoLine("    Spectrum " + std::to_string(n) + ", range =   " + std::to_string(a) + " - " + std::to_string(b));
  AddInfoLine("");
  AddInfoLine(std::string("* ") + (s.Normalized ? "" : "not ") + "normalized;");
  AddInfoLine(std::string("* ") + (s.AbsCorrected ? "" : "not ") + "corrected for absorption");
  if (corrected) AddInfoLine("  Min,max absorption correction:" + factors);
  ShowListWindow();
  DialogResult = 1;
}

void GetAbsorptionCoefficients() {
  DialogResult = 1;
  if (!CheckPhasesForAbsorption()) {
    DialogResult = 0;
    return;
  }
  // The grid and the formulae array take at most six phases; any further phases are not asked for.
  const int phases = std::min(NPhases, 6);
  DialogTitle = "Calculation of absorption coefficients";
  OpenStandardDialog(0);
  SelectHelpBlock("absorption");
  SetupLabel(Form2->Label5, 10, 8, LabelColor, clWhite, "Enter the data");
  EditPrompt1 = "Spectrum number =";
  EditPrompt2 = "Effective cylinder radius(cm)=";
  EditPrompt3 = "Experimental density (g/cm3) =";
  EditValue1 = std::to_string(CurSpectrum);
  EditValue2 = "0.4";
  EditValue3 = "3.6799";
  PlaceLabelEditPairs(10, 270, 34, 100, 3);
  SetupLabel(Form2->Label6, 10, 110, LabelColor, clWhite, "Enter numbers of formulae");
  GridColWidths[0] = 150;
  GridColWidths[1] = 100;
  for (int p = 1; p <= phases; ++p) {
    GridLabels[Ix(p)] = "  For phase " + std::to_string(p);
    GridValues[Ix(p)][1] = 1.0;
  }
  PlaceStringGrids(10, 133, phases, phases, 1, 10);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  double number = 0, radius = 0, density = 0;
  StrToRealLoose(Form2->Edit1->Text(), number);
  StrToRealLoose(Form2->Edit2->Text(), radius);
  StrToRealLoose(Form2->Edit3->Text(), density);
  ReadGridResults(phases);
  // This one check also covers the three edits, since a refused field leaves DialogResult 0.
  if (DialogResult == 0) return;
  std::array<double, 7> formulae{};
  for (int p = 1; p <= phases; ++p) formulae[Ix(p)] = GridResults[Ix(p)];
  double abs1 = 0, abs2 = 0;
  // The coefficients are computed before the spectrum number is checked; a failed computation
  // stores nothing.
  if (!ComputeAbsorptionCoefficients(radius, density, formulae, abs1, abs2)) {
    DialogResult = 0;
    return;
  }
  // The number is rounded, so 2.6 picks spectrum 3, and it must name an existing spectrum.
  const int k = Round(number);
  if (k < 0 || k > MaxSpectra || !Spectra[Ix(k)]) {
    ShowMsg("No spectrum " + std::to_string(k));
    DialogResult = 0;
    return;
  }
  // On success, the chosen spectrum becomes the current one.
  CurSpectrum = k;
  Spectra[Ix(k)]->Abs1 = abs1;
  Spectra[Ix(k)]->Abs2 = abs2;
  InfoText.Count = 0;
  AddInfoLine(" Absorption coefficients:");
  // FormatReal pads to width 15; Trimmed strips the padding.
  AddInfoLine("      abs1 = " + Trimmed(FormatReal(15, 7, abs1)));
  AddInfoLine("      abs2 = " + Trimmed(FormatReal(15, 7, abs2)));
  ShowListWindow();
  DialogResult = 1;
}

void FitEffSpectrumTail() {
  DialogResult = 1;
  // Only a loaded effective spectrum can be fitted; a different graphed spectrum only draws a
  // warning.
  if (!Spectra[0] || !Spectra[0]->Loaded) {
    ShowMsg("No eff. spectrum");
    DialogResult = 0;
    return;
  }
  if (PickMode != 0 && CurSpectrum != 0) ShowMsg("Warning, the graphed spectrum is not effective");
  const int beginning = DefaultTailBeginning();

  DialogTitle = "Fitting Effective Spectrum Tail";
  OpenStandardDialog(0);
  SelectHelpBlock("eff_tail");
  SetChoices({"Replace the tail of eff. spectrum"}, 0);
  PlaceCheckListBox(10, 10, 300, 24);
  GridColWidths[0] = 180;
  GridColWidths[1] = 100;
  GridLabels[1] = " Tail beginning (chan.)= ";
  GridLabels[2] = " Number of iterations= ";
  GridLabels[3] = " Step in iterations= ";
  GridValues[1][1] = beginning;
  GridValues[2][1] = 25;
  // The step of the last run is offered again when it is positive; otherwise 0.5 is offered.
  GridValues[3][1] = LsqStep > 0.0 ? LsqStep : 0.5;
  PlaceStringGrids(10, 45, 3, 3, 1, 10);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  const bool replace = Form2->CheckListBox1->Checked(0);
  ReadGridResults(3);
  if (DialogResult == 0) return;
  const int begin = Round(GridResults[1]);
  // A runaway count would hold the program for hours.
  const int iterations = std::clamp(Round(GridResults[2]), 0, 10000);
  // The step is clamped to 1e-5..1 (a 3 becomes 1) and kept in LsqStep, so the next call offers
  // it.
  LsqStep = std::clamp(GridResults[3], 1e-5, 1.0);

  int b = 0, e = 0;
  StartTailFit(begin, b, e);
  // Each round runs the entered count of iterations and then shows chi^2 per degree of freedom.
  // Only Yes starts another round, and a failed round ends the dialog with DialogResult 0.
  for (;;) {
    if (!RunTailIterations(b, e, iterations, LsqStep)) {
      DialogResult = 0;
      return;
    }
    const std::string question = "Chi^2= " + FormatReal(10, 2, TailChi2PerDegree(b, e)) + "; Continue?";
    if (MessageDlg(question, mtConfirmation, mbYes | mbNo) != mrYes) break;
  }
  // b and e come from StartTailFit; replace decides whether the effective spectrum itself is
  // overwritten.
  BuildTailSpectra(b, e, replace);
  if (DialogResult == 0) return;
  TailReport(b, e, replace);
  DialogTitle = "Fitting Effective Spectrum Tail";
  ShowListWindow();
  DialogResult = 1;
}
