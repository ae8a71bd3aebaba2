/*
 * Forms, corrects, moves and smooths the peak models, and sums a spectrum interval, each through
 * the shared Form2 form with its answer in DialogResult. Models are picked by number through
 * SetModelChoices, whose radio positions count from 1 at the first listed model. Real models and
 * corrections run in three stages. First the data are prepared into the work arrays. Then
 * SmoothModelStepwise lets the user adjust the smoothing while watching a graph. Finally
 * TabulateRealModel or FinishModelCorrection stores the result. The graph form is built by
 * OpenGraphForm followed by ShowGraphImage, which hands back a black canvas to draw on.
 */
#include "spectra/ui/peak_model_dialogs.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/analysis_state.h"
#include "core/array_index.h"
#include "core/code_page.h"
#include "core/common.h"
#include "core/exchange.h"
#include "core/help_texts.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/numerics.h"
#include "core/peak_model.h"
#include "core/smoothing.h"
#include "core/spectrum.h"
#include "core/text_lines.h"
#include "core/ui/dialog_form.h"
#include "core/ui/dialog_helpers.h"
#include "core/ui/plotting.h"
#include "crystal/peak_functions.h"
#include "crystal/profile_shared.h"
#include "spectra/peak_model_tools.h"

namespace {

// This is the image size in form units before ScaleToForm; DrawStepwise maps its rows into this
// height.
constexpr int GraphWidth = 516;
constexpr int GraphHeight = 323;

// Clamping keeps the index inside Spectra. The pointer can still be null, so callers check it
// together with Loaded.
TSpectrum* CurrentSpectrum() {
  const int k = std::clamp(CurSpectrum, 0, MaxSpectra);
  return Spectra[Ix(k)].get();
}

// Model numbers outside 0..ModelCount-1 fall to the nearest end.
TPeakModel& Model(int m) { return *PeakModels[Ix(std::clamp(m, 0, ModelCount - 1))]; }

// Lists models first..ModelCount-1 and turns a model number into a radio position: with first 0,
// model 1 is item 2; with first 1, model 1 is item 1.
void SetModelChoices(int first, int defaultModel) {
  std::vector<std::string> items;
  for (int m = first; m < ModelCount; ++m) items.push_back(PeakModelName(m));
  SetChoices(items, defaultModel - first + 1);
}

// A form wide enough for the graph image, OK and Cancel under everything.
void OpenGraphForm(int height) {
  OpenDialogForm(10, 530, height, false);
  SelectHelpBlock("peak_model_graph");
  PlaceOkCancelHelp(150, height - 50, 60);
  Form2->Button3->Hide();
}

// The black fill wipes whatever the image showed on the previous pass.
TCanvas& ShowGraphImage() {
  TImage* image = Form2->Image1;
  image->SetBounds(ScaleToForm(5), ScaleToForm(5), ScaleToForm(GraphWidth), ScaleToForm(GraphHeight));
  image->Show();
  TCanvas& canvas = image->Canvas();
  canvas.Brush.Color = clBlack;
  canvas.Brush.Style = bsSolid;
  canvas.FillRect(0, 0, canvas.Width(), canvas.Height());
  return canvas;
}

// NumBuf[1..193] := the model's shape x 1000, shown looking down for a negative model.
void ModelToNumBuf(const TPeakModel& model) {
  const double sign = model.Negative == 1 ? -1.0 : 1.0;
  for (int i = 1; i <= ModelPoints; ++i) NumBuf[Ix(i)] = sign * 1000.0 * model.Shape[Ix(i)];
}

// Kind -1 maps to the first name, and kinds past 11 take the name of kind 11.
std::string KindName(int kind) { return ModelKindNames[Ix(std::clamp(kind, -1, 11) + 1)]; }

// The adaptive smoother with the scale of the target smoothing, whose strength
// it continues: the weights follow the counting statistics of the values.
void SmoothScaled(int n, double s) {
  // The values are scaled so that the largest magnitude becomes 1000 (a top of 25 gives a factor
  // of 40). WorkA and WorkB are divided back afterwards, and all-zero data keep a factor of 1.
  double top = 0.0;
  for (int i = 1; i <= n; ++i) top = std::max(top, std::fabs(WorkA[Ix(i)]));
  const double scale = top > 0 ? 1000.0 / top : 1.0;
  for (int i = 1; i <= n; ++i) WorkA[Ix(i)] *= scale;
  double rough = 0.0, fit = 0.0;
  SmoothAdaptive(n, false, s, rough, fit);
  for (int i = 1; i <= n; ++i) {
    WorkA[Ix(i)] /= scale;
    WorkB[Ix(i)] /= scale;
  }
}

void DrawStepwise(TCanvas& canvas, int n) {
  const double hi = RealModelSource.MaxCount;
  const double lo = RealModelSource.MinCount;
  // Rows run from GraphHeight-10 at MinCount up to 10 at MaxCount. With a range of 0..200, a value
  // of 100 gives f = 0.5 and row 323-10-151.5, which rounds to 162. Non-finite values sit on the
  // bottom line, and an empty or inverted range uses a span of 1.
  const double span = hi > lo ? hi - lo : 1.0;
  auto row = [&](double v) {
    const double f = std::isfinite(v) ? (v - lo) / span : 0.0;
    return std::clamp(static_cast<int>(std::lround(GraphHeight - 10 - f * (GraphHeight - 20))), 0, GraphHeight - 1);
  };
  for (int i = 1; i <= n; ++i) {
    // x runs up to 512 across the 516-wide image. WorkA is plotted in PlotColors[2] and WorkB in
    // PlotColors[3].
    const int x = Round(512.0 * i / std::max(1, n));
    canvas.SetPixel(x, row(WorkA[Ix(i)]), PlotColors[2]);
    canvas.SetPixel(x, row(WorkB[Ix(i)]), PlotColors[3]);
  }
}

}  // namespace

bool SmoothModelStepwise(int n) {
  n = std::clamp(n, 1, WorkLength);
  double s = SmoothStrength;
  // Quit is preselected on the first pass; after that, the last choice stays selected.
  int choice = 2;  // " Quit"
  bool ok = true;
  // Each pass smooths with the current strength and redraws. For example, More twice from 1 gives
  // 2.25, and Less once gives about 0.667.
  for (;;) {
    SmoothScaled(n, s);
    DialogTitle = "Smoothing of the peak model";
    OpenGraphForm(470);
    DrawStepwise(ShowGraphImage(), n);
    SetChoices({" Less smoothing", " More smoothing", " Quit"}, choice + 1);
    PlaceRadioGroup(1, 3, 5, 333, 516, 35);
    SetupLabel(Form2->Label1, 5, 372, LabelColor, clWhite, "Click on Less or More, then on OK");
    SetupLabel(Form2->Label2, 5, 392, LabelColor, clWhite, "If model is good, click on Quit, then on OK");
    Form2->ShowModal();
    if (DialogResult == 0) {
      ok = false;
      break;
    }
    choice = SelectedItem(Form2->RadioGroup1, choice + 1) - 1;
    if (choice == 2) break;
    // The strength weighs the smoothness against the data: less smoothing lowers it.
    if (choice == 0) s /= 1.5;
    else s *= 1.5;
  }
  // The last strength is recorded even after Cancel; SmoothStrength itself is not changed here.
  RealModelSource.Smoothing = s;
  if (!ok) DialogResult = 0;
  return ok;
}

void FormRealPeakModel(int mode) {
  // Mode 0 forms a positive-only model and mode 2 asks between one- and double-signed; any other
  // mode forms a model that is not positive-only.
  TSpectrum* spectrum = CurrentSpectrum();
  if (!spectrum || !spectrum->Loaded) {
    ErrMsg = "Error, no spectrum";
    DialogResult = 0;
    return;
  }
  TSpectrum& s = *spectrum;
  DialogTitle = "Forming the real peak model";
  OpenStandardDialog(0);
  SelectHelpBlock("real_peak_model");
  SetupLabel(Form2->Label1, 10, 8, LabelColor, clWhite, "Select the number of the model");
  SetModelChoices(0, 1);
  PlaceRadioGroup(1, 1, 10, 30, 370, 7 * 25 + 10);
  // A spectrum with negative counts preselects the double-signed model.
  const int signDefault = s.MinCount < 0 ? 1 : 0;
  if (mode == 2) {
    SetChoices({"Form one-signed model", "Form double-signed model"}, signDefault + 1);
    PlaceRadioGroup(2, 1, 10, 230, 370, 60);
  }
  Form2->ShowModal();
  if (DialogResult == 0) return;
  const int m = SelectedItem(Form2->RadioGroup1, 2) - 1;
  const bool positive = mode == 0 || (mode == 2 && SelectedItem(Form2->RadioGroup2, signDefault + 1) == 1);
  // CurrentPeakModel and PositiveOnly are set before the bounds dialog, so a later Cancel leaves
  // them changed.
  CurrentPeakModel = m;
  TPeakModel& model = Model(m);
  model.PositiveOnly = positive;

  int edge = 1;
  // The background-channel default is counted from the marked bounds
  // ModelBoundFirst..ModelBoundLast.
  TPeakModel::CountPeakEdgeChannels(s, ModelBoundFirst, ModelBoundLast, edge);
  GridColWidths[0] = 190;
  GridColWidths[1] = 80;
  GridLabels[1] = "The beginning (in chan.) =";
  GridLabels[2] = "The end (in chan.) =";
  GridLabels[3] = "Background channels =";
  GridValues[1][1] = ModelBoundFirst;
  GridValues[2][1] = ModelBoundLast;
  GridValues[3][1] = edge;
  OpenStandardDialog(0);
  SelectHelpBlock("real_peak_model");
  SetupLabel(Form2->Label1, 10, 8, LabelColor, clWhite, "Enter the data for peak model");
  PlaceStringGrids(10, 30, 3, 3, 1, 10);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  ReadGridResults(3);
  if (DialogResult == 0) return;
  const int first = Round(GridResults[1]);
  const int last = Round(GridResults[2]);
  edge = Round(GridResults[3]);
  // Bounds off the channel arrays (0 and 0 before any marking) would read past them.
  if (first >= last || first < 1 || last > MaxChannels || edge < 0) {
    ErrMsg = "Wrong bounds " + std::to_string(first) + "," + std::to_string(last);
    DialogResult = 0;
    return;
  }
  // A count of 0 is questioned only where NeedsBackgroundQuestion asks for it; No restores it to
  // 1.
  if (edge == 0 && NeedsBackgroundQuestion(s, first, last)) {
    if (MessageDlg("No background channels Still proceed?\nIf no, set to default", mtConfirmation, mbYes | mbNo) !=
        mrYes)
      edge = 1;
  }
  // The source record is filled before PrepareRealModel, which returns the point count in n.
  RealModelSource.Spectrum = std::clamp(CurSpectrum, 0, MaxSpectra);
  RealModelSource.FirstChannel = first;
  RealModelSource.LastChannel = last;
  RealModelSource.EdgeChannels = edge;
  int n = 0;
  model.PrepareRealModel(s, n);
  if (DialogResult == 0) return;
  if (!SmoothModelStepwise(n)) return;
  // DialogResult is reset to 1 so the check after TabulateRealModel reflects only that call.
  DialogResult = 1;
  model.TabulateRealModel(n);
  if (DialogResult == 0) return;
  // ErrMsg doubles as the log line for the formed model.
  ErrMsg = "Real model " + std::to_string(m) + " formed, [" + std::to_string(first) + "," + std::to_string(last) + "]";
  OutputLine(ErrMsg, 1);
}

void PeakModelBoundsMarked(double a, double b) {
  // The marked positions may come in either order: 120.4 and 87.6 give bounds 88 and 120.
  ModelBoundFirst = Round(std::min(a, b));
  ModelBoundLast = Round(std::max(a, b));
  FormRealPeakModel(2);
}

void CorrectPeakModelBySpectrum() {
  // A set FitPending[3] is refused with the message shown, as is more than one marked peak.
  if (FitPending[3]) {
    ShowMsg("No KESTA fitted peak for model correction");
    DialogResult = 0;
    return;
  }
  if (MarkedCount > 1) {
    ShowMsg("Only 1 peak should be fitted");
    DialogResult = 0;
    return;
  }
  TSpectrum* spectrum = CurrentSpectrum();
  if (!spectrum || !spectrum->Loaded) {
    ErrMsg = "Error, no spectrum";
    DialogResult = 0;
    return;
  }
  OpenStandardDialog(0);
  SelectHelpBlock("correct_peak_model");
  SetupLabel(Form2->Label1, 10, 8, LabelColor, clWhite, "Correction of peak model by using the spectrum data");
  SetupLabel(Form2->Label2, 10, 30, LabelColor, clWhite, "Tick the model to be corrected");
  SetModelChoices(1, 1);
  PlaceRadioGroup(1, 2, 10, 52, 370, 90);
  SetupLabel(Form2->Label3, 10, 152, LabelColor, clWhite, "Spectrum interval with peak model");
  GridColWidths[0] = 120;
  GridColWidths[1] = 100;
  GridLabels[1] = "Interval beginning";
  GridLabels[2] = "Interval end";
  GridValues[1][1] = IntervalFirst;
  GridValues[2][1] = IntervalLast;
  PlaceStringGrids(10, 175, 2, 2, 1, 10);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  // With the list starting at model 1, the radio position is the model number itself.
  const int m = SelectedItem(Form2->RadioGroup1, 1);
  ReadGridResults(2);
  if (DialogResult == 0) return;
  const int i1 = Round(GridResults[1]);
  const int i2 = Round(GridResults[2]);
  // Channels 100..160 give n = 61; n must be at least 1 and no more than WorkLength.
  const int n = i2 - i1 + 1;
  if (n < 1 || i1 < 1 || i2 > MaxChannels || n > WorkLength) {
    ShowMsg("Wrong bounds " + std::to_string(i1) + "," + std::to_string(i2));
    DialogResult = 0;
    return;
  }
  // The fitted peak-sum curve drawn at each channel.
  std::vector<double> fitted(Ix(n));
  // PeakSumModelFunction reads the spectrum and channel from ModelSpectrum and ModelChannel, so
  // both are set before each call; the fitted value comes back in f.
  ModelSpectrum = std::clamp(CurSpectrum, 0, MaxSpectra);
  for (int i = i1; i <= i2; ++i) {
    ModelChannel = i;
    double y = 0.0, w = 1.0, f = 0.0;
    PeakSumModelFunction(y, w, f, i, 4);
    fitted[Ix(i - i1)] = f;
  }
  std::vector<std::string> report;
  // A refused preparation returns with DialogResult as it stands, and its report is written only
  // on success.
  if (!PrepareModelCorrection(*spectrum, i1, i2, fitted, report)) return;
  for (const std::string& line : report) OutputLine(line, 1);
  report.clear();
  // Here the stepwise smoothing always starts from strength 1.
  SmoothStrength = 1.0;
  SmoothModelStepwise(n);  // its Cancel keeps the smoothing shown
  // DialogResult is reset to 1 so FinishModelCorrection runs even after a Cancel in the smoothing.
  DialogResult = 1;
  FinishModelCorrection(m, n, report);
  for (const std::string& line : report) OutputLine(line, 1);
}

std::string MovePeakModelDialog() {
  DialogTitle = "Peak Model Moving";
  // By default, model 1 is on the left and model 2 on the right, and the tick box starts cleared.
  OpenStandardDialog(1);
  SelectHelpBlock("move_peak_model");
  SetupLabel(Form2->Label1, 10, 8, LabelColor, clWhite, "Left peak model is moved to right one");
  SetModelChoices(0, 1);
  PlaceRadioGroup(1, 1, 10, 30, 180, 7 * 25 + 10);
  SetModelChoices(0, 2);
  PlaceRadioGroup(2, 1, 200, 30, 180, 7 * 25 + 10);
  SetChoices({"Move Model 1 to all the models"}, 0);
  PlaceCheckListBox(10, 230, 370, 24);
  Form2->CheckListBox1->SetChecked(0, false);
  Form2->ShowModal();
  // Cancel returns an empty string and moves nothing.
  if (DialogResult == 0) return {};
  const int from = SelectedItem(Form2->RadioGroup1, 2) - 1;
  const int to = SelectedItem(Form2->RadioGroup2, 3) - 1;
  const bool all = Form2->CheckListBox1->Checked(0);
  // MovePeakModels' own text goes to MsgText. The returned line names the move; with the box
  // ticked, it reports the all-models copy whatever the radios show.
  MsgText = MovePeakModels(from, to, all);
  return all ? "All the models = model 1" : std::to_string(from) + "th model -> " + std::to_string(to);
}

void SmoothModelDialog() {
  // Models 1 to 6 are shown first and model 0 last.
  static constexpr int Order[] = {1, 2, 3, 4, 5, 6, 0};
  for (const int m : Order) {
    TPeakModel& model = Model(m);
    ModelToNumBuf(model);
    DialogTitle = "Model " + std::to_string(m) + " = " + KindName(model.Kind);
    // Only these two kinds show their R value, which is formatted with its spaces removed.
    if (model.Kind == pkVoigt || model.Kind == pkConvExp) {
      std::string r;
      FormatRealTo(12, 5, r, ModelR);
      std::erase(r, ' ');
      DialogTitle += "  R=" + r;
    }
    // The title is kept across the drawing and set again before SetDialogTitle paints it.
    const std::string title = DialogTitle;
    OpenGraphForm(430);
    DrawModelAndSpectrum(ShowGraphImage(), ModelPoints, 1, nullptr);
    DialogTitle = title;
    SetDialogTitle(clBlack);
    SetChoices({" Smooth the model "}, 0);
    PlaceCheckListBox(5, 335, 250, 24);
    Form2->CheckListBox1->SetChecked(0, false);
    Form2->ShowModal();
    if (DialogResult == 0) return;
    // An unticked box moves on to the next model; Cancel ends the whole walk.
    if (!Form2->CheckListBox1->Checked(0)) continue;
    // The range of the shown shape scales the smoothing graph, and the edge channels and smoothing
    // are reset for a full-length model.
    double hi = -1e300, lo = 1e300;
    for (int i = 1; i <= ModelPoints; ++i) {
      WorkA[Ix(i)] = NumBuf[Ix(i)];
      hi = std::max(hi, WorkA[Ix(i)]);
      lo = std::min(lo, WorkA[Ix(i)]);
    }
    RealModelSource.MaxCount = hi;
    RealModelSource.MinCount = lo;
    RealModelSource.EdgeChannels = 0;
    RealModelSource.Smoothing = 1.0;
    SmoothStrength = 1.0;
    // Cancel in the smoothing ends the walk without tabulating this model.
    if (!SmoothModelStepwise(ModelPoints)) return;
    DialogResult = 1;
    model.TabulateRealModel(ModelPoints);
    if (DialogResult == 0) return;
  }
}

void FormSpecialPeakModel() {
  for (;;) {
    DialogTitle = "Select special model type and number";
    OpenDialogForm(170, 400, 470, false);
    PlaceOkCancelHelp(110, 420, 60);
    SelectHelpBlock("special_peak_model");
    // The type default follows model 1's kind when it lies in 1..11; otherwise it is Gauss.
    const int k1 = PeakModels[1] ? PeakModels[1]->Kind : pkGauss;
    const int kindDefault = k1 >= 1 && k1 <= 11 ? k1 : pkGauss;
    std::vector<std::string> kinds;
    for (int k = 1; k <= 11; ++k) kinds.push_back(KindName(k));
    SetChoices(kinds, kindDefault);
    PlaceRadioGroup(1, 2, 5, 10, 240, 170);
    Form2->RadioGroup1->SetCaption(" Type ");
    SetModelChoices(0, 1);
    PlaceRadioGroup(2, 1, 250, 10, 145, 170);
    Form2->RadioGroup2->SetCaption(" Number ");
    SetChoices({" Make negative model ", " PseudoVoigt=Gauss top,Lorentz bottom "}, 0);
    PlaceCheckListBox(10, 190, 375, 42);
    Form2->CheckListBox1->SetChecked(0, false);
    Form2->CheckListBox1->SetChecked(1, PseudoVoigtProduct);
    GridColWidths[0] = 220;
    GridColWidths[1] = 80;
    GridLabels[1] = "Enter  r   (Voigt,CoExp,PseudoV)=";
    GridValues[1][1] = ModelR;
    PlaceStringGrids(10, 245, 1, 1, 1, 10);
    SetupLabel(Form2->Label1, 10, 280, LabelColor, clWhite, " For Voigt use r<10, for CoExp r<15 ");
    Form2->ShowModal();
    if (DialogResult == 0) return;
    const int kind = SelectedItem(Form2->RadioGroup1, kindDefault);
    // The number list starts at model 0, so the position is one above the model number, and the
    // default position 2 is model 1.
    const int m = SelectedItem(Form2->RadioGroup2, 2) - 1;
    const bool negative = Form2->CheckListBox1->Checked(0);
    const bool product = Form2->CheckListBox1->Checked(1);
    ReadGridResults(1);
    if (DialogResult == 0) return;
    // A refused forming ends the dialog.
    if (!FormSpecialModel(m, kind, GridResults[1], product, negative)) return;

    // The new shape, looking down when negative.
    TPeakModel& model = Model(m);
    ModelToNumBuf(model);
    OpenGraphForm(400);
    DrawModelAndSpectrum(ShowGraphImage(), ModelPoints, 1, nullptr);
    // Kinds from 9 on get a blank name in the preview title.
    DialogTitle = "Model" + std::to_string(m) + " = " + (kind < 9 ? KindName(kind) : std::string(" "));
    SetDialogTitle(clBlack);
    Form2->ShowModal();
    // The preview's own answer is ignored, since the model is already formed.
    DialogResult = 1;
    OutputLine(SpecialModelReport(m), 1);
    // Only Voigt and ConvExp, which use r, offer to form the model again.
    if (kind != pkVoigt && kind != pkConvExp) return;
    if (MessageDlg("Repeat the model forming?", mtConfirmation, mbYes | mbNo) != mrYes) return;
  }
}

void SumSpectrumInterval(double first, double last) {
  TSpectrum* spectrum = CurrentSpectrum();
  if (!spectrum || !spectrum->Loaded) {
    ErrMsg = "Error, no spectrum";
    DialogResult = 0;
    return;
  }
  DialogTitle = "Summing the spectrum interval";
  GridColWidths[0] = 190;
  GridColWidths[1] = 80;
  GridLabels[1] = "The beginning (in chan.) =";
  GridLabels[2] = "The end (in chan.) =";
  GridValues[1][1] = first;
  GridValues[2][1] = last;
  OpenStandardDialog(0);
  SelectHelpBlock("sum_interval");
  PlaceStringGrids(10, 30, 2, 2, 1, 10);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  ReadGridResults(2);
  if (DialogResult == 0) return;
  // The grid values go to SumChannels unrounded; the text of the sum is kept in ErrMsg and logged.
  ErrMsg = IntervalSumText(SumChannels(*spectrum, GridResults[1], GridResults[2]));
  OutputLine(ErrMsg, 1);
}
