/*
 * Collects the settings of a 3-D Fourier synthesis in one dialog: the structure-factor source, the
 * x, y and z box, the action, the peak options and the sensitivity. " Show the peaks" only lists
 * the peaks of the last map. Otherwise the box is set, a phase is chosen and the source is checked
 * (a file source also reads a file). The map is then computed and shown layer by layer, its peaks
 * are found and matched to atoms, and a report follows. The steps share FourierMapInfo, InfoText,
 * Form2 and DialogResult, and a STOP in any busy step brings back the map state saved before the
 * box changed.
 */
#include "crystal/ui/fourier_dialogs.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

#include "core/busy.h"
#include "core/help_texts.h"
#include "core/analysis_state.h"
#include "core/common.h"
#include "core/exchange.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/ui/dialog_form.h"
#include "core/ui/dialog_helpers.h"
#include "core/ui/text_window.h"
#include "crystal/fourier_map.h"
#include "crystal/hkl.h"

namespace {

// The report lines collected in InfoText, in the dialog form's list box.
void ShowReportLines(const std::string& header) {
  OpenDialogForm(10, 620, 430, true);
  SelectHelpBlock("result_list");
  WhiteLabel(Form2->Label1, 5, 5, header);
  PlaceListBox(5, 28, 600, 342);
  Form2->ShowModal();
}

// The phase of the synthesis: 1, or the choice of " Select the phase "; 0 on Cancel.
int ChoosePhase() {
  // NPhases is clamped, so a count that is unset or too large still offers 1..MaxPhases; with one
  // phase no dialog opens and DialogResult is left as it was.
  const int phases = std::clamp(NPhases, 1, MaxPhases);
  if (phases == 1) return 1;
  DialogTitle = " Select the phase ";
  std::vector<std::string> items;
  for (int k = 1; k <= phases; ++k) items.push_back(" " + std::to_string(k));
  SetChoices(items, 1);
  OpenStandardDialog(0);
  SelectHelpBlock("fourier_phase");
  // The group grows 25 units per phase plus 10, so three phases give a height of 85.
  PlaceRadioGroup(1, 1, 10, 10, 370, 25 * phases + 10);
  Form2->ShowModal();
  if (DialogResult == 0) return 0;
  return SelectedItem(Form2->RadioGroup1, 1);
}

// The static name is the default shown at the next call; the result is false on Cancel or when
// ReadStructureFactorFile fails.
bool ChooseStructureFactorFile() {
  static std::string fileName;
  DialogTitle = " Enter experimental str.factor file name ";
  EnterFileName(fileName, 0);
  if (DialogResult == 0) return false;
  return ReadStructureFactorFile(fileName);
}

// The image points of a layer: a fuchsia pixel above the sensitivity, a plus sign
// above half the maximum, a larger star above three quarters.
void DrawLayer(TCanvas& canvas, int iz) {
  canvas.Brush.Color = clBlack;
  canvas.FillRect(0, 0, canvas.Width(), canvas.Height());
  // The test uses the absolute value, so negative density is drawn as well: with Sensitivity 0.3
  // and MapMax 1000, cells with |value| up to 300 are skipped.
  const double level = FourierMapInfo.Sensitivity * MapMax;
  for (int ix = 1; ix <= NX; ++ix)
    for (int iy = 1; iy <= NY; ++iy) {
      const double v = std::fabs(MapCell(ix, iy, iz));
      if (v <= level) continue;
      // Cells are 5 units apart and iy runs upward: ix=1, iy=1 lands at (130, 175) before
      // ScaleToForm.
      const int x = ScaleToForm(125 + 5 * ix), y = ScaleToForm(180 - 5 * iy);
      canvas.SetPixel(x, y, clFuchsia);
      // The thresholds nest: a cell above 0.75 of the maximum gets the pixel, the plus and the
      // star.
      if (v > 0.5 * MapMax)
        for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) canvas.SetPixel(x + dx, y + dy, clYellow);
      if (v > 0.75 * MapMax)
        for (const auto& [dx, dy] : {std::pair{2, 0}, {-2, 0}, {0, 2}, {0, -2}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}})
          canvas.SetPixel(x + dx, y + dy, clAqua);
    }
}

// Two fixed-width numbers joined by " -", shared by the header label and the title of a saved
// layer.
std::string Range(double a, double b) { return FormatReal(5, 2, a) + " -" + FormatReal(5, 2, b); }

}  // namespace

void ShowMapSlices() {
  const TFourierMapInfo& b = FourierMapInfo;
  int iz = 1;
  // OK on layer NZ moves iz past NZ and ends the loop; Back never takes iz below 1.
  while (iz >= 1 && iz <= NZ) {
    FourierMapInfo.Layer = iz;
    DialogTitle = "  Fourier synthesis.  XYZ-Range:";
    OpenDialogForm(10, 620, 430, false);
    SelectHelpBlock("fourier_slices");
    TForm2& f = *Form2;
    WhiteLabel(f.Label1, 10, 5, "  Fourier synthesis.  XYZ-Range:" + Range(b.X0, b.X1) + Range(b.Y0, b.Y1) + Range(b.Z0, b.Z1));
    WhiteLabel(f.Label2, 10, 28, "Max amplitude = 1000");
    WhiteLabel(f.Label3, 10, 51, "Click on graph points to get their X,Y");
    WhiteLabel(f.Label4, 10, 74, "Use OK and BACK buttons to go along Z");
    WhiteLabel(f.Label5, 290, 100, "X");
    WhiteLabel(f.Label6, 110, 20 + 100, "Y");
    WhiteLabel(f.Label7, 300, 5 + 100, "Z= " + FormatReal(6, 3, b.Z0 + (iz - 1) * b.StepZ));
    f.Image1->SetBounds(ScaleToForm(10), ScaleToForm(100), ScaleToForm(300), ScaleToForm(200));
    f.Image1->Show();
    DrawLayer(f.Image1->Canvas(), iz);
    // iz is captured by value, so a click reads the layer on show; pixel positions are divided by
    // DialogScale to get back to unscaled form units.
    f.Image1->OnMouseDown = [&f, iz](TMouseButton, TShiftState, int px, int py) {
      TMapPoint point;
      if (!MapPointAt(px / DialogScale(), py / DialogScale(), iz, point)) return;
      f.Label8->SetCaption(MapPointCoordinatesText(point));
      f.Label8->Show();
      f.Label9->SetCaption(MapPointAmplitudeText(point));
      f.Label9->Show();
    };
    // The two result labels stay blank until a click fills them.
    WhiteLabel(f.Label8, 320, 150, " ");
    WhiteLabel(f.Label9, 320, 172, " ");
    bool back = false;
    SetupButton(f.Button4, 320, 300, 80, 25, "Back");
    SetupButton(f.Button12, 410, 300, 100, 25, "Save the Map");
    f.Button12->OnClick = [iz] { SaveMapLayer("  Fourier synthesis.  XYZ-Range:" + Range(FourierMapInfo.X0, FourierMapInfo.X1) +
                                              Range(FourierMapInfo.Y0, FourierMapInfo.Y1) +
                                              Range(FourierMapInfo.Z0, FourierMapInfo.Z1), iz); };
    // Back closes the form like OK but raises the flag, and DialogResult 1 keeps the loop going
    // one layer down.
    f.Button4->OnClick = [&f, &back] {
      back = true;
      f.SetModalResult(mrOk);
      f.Close();
      DialogResult = 1;
    };
    f.ShowModal();
    // The handlers are cleared after each modal run because the Back handler holds a reference to
    // the local flag, which ends with this pass of the loop.
    f.Image1->OnMouseDown = nullptr;
    f.Button4->OnClick = nullptr;
    f.Button12->OnClick = nullptr;
    if (DialogResult == 0) break;
    iz += back ? -1 : 1;
    // Back on the first layer shows layer 1 again.
    if (back && iz < 1) iz = 1;
  }
}

void WriteFourierPeaks() {
  const std::vector<std::string> lines = FourierPeakLines();
  // With no peaks nothing is shown and InfoText stays as it was.
  if (lines.empty()) return;
  InfoText.Count = 0;
  for (const std::string& line : lines)
    AddInfoLine(line);
  ShowReportLines("   Output of Fourier results");
}

void RunFourierSynthesis() {
  TFourierMapInfo& b = FourierMapInfo;
  DialogTitle = "3-dimensional Fourier synthesis";
  OpenDialogForm(10, 620, 430, false);
  SelectHelpBlock("fourier_synthesis");
  TForm2& f = *Form2;
  WhiteLabel(f.Label1, 10, 5, " Take the structure factors from: ");
  // The powder match is preselected when MainMode is 2; otherwise the Rietveld source is.
  SetChoices({" Rietveld fitting", " powder match", " a file", " as difference", " calculated"}, MainMode == 2 ? 2 : 1);
  PlaceRadioGroup(1, 1, 10, 28, 250, 140);
  WhiteLabel(f.Label2, 280, 5, " Check the range of bin coordinates ");
  GridColWidths[0] = 90;
  GridColWidths[1] = 70;
  GridColWidths[2] = 70;
  const char* rows[] = {" x0 - x1", " y0 - y1", " z0 - z1"};
  // Grid row r takes the lower bound in column 1 and the upper bound in column 2.
  const double bounds[3][2] = {{b.X0, b.X1}, {b.Y0, b.Y1}, {b.Z0, b.Z1}};
  for (int r = 1; r <= 3; ++r) {
    GridLabels[static_cast<std::size_t>(r)] = rows[r - 1];
    GridValues[static_cast<std::size_t>(r)][1] = bounds[r - 1][0];
    GridValues[static_cast<std::size_t>(r)][2] = bounds[r - 1][1];
  }
  PlaceStringGrids(280, 28, 3, 3, 2, 10);
  SetChoices({" Fourier synthesis", " Show the peaks"}, 1);
  PlaceRadioGroup(2, 1, 10, 180, 250, 60);
  SetChoices({" Check Peaks <> Atoms and replace", " Make found peaks atomic coordinates"}, 0);
  PlaceCheckListBox(10, 250, 330, 44);
  EditPrompt1 = " Sensitivity=";
  EditValue1 = FormatRealTrim(3, b.Sensitivity);
  PlaceLabelEditPairs(280, 420, 120, 80, 1);
  WhiteLabel(f.Label3, 280, 145, " Level from Max for analyzing peaks ");
  f.ShowModal();
  if (DialogResult == 0) return;

  // An index of -1 (nothing selected) counts as the first item.
  const int source = std::max(f.RadioGroup1->ItemIndex(), 0);
  FourierAction = std::max(f.RadioGroup2->ItemIndex(), 0);
  CheckPeaksAtoms = f.CheckListBox1->Checked(0);
  MakePeaksAtoms = f.CheckListBox1->Checked(1);
  // Listing the peaks ignores the box and the sensitivity just typed.
  if (FourierAction == 1) {
    WriteFourierPeaks();
    return;
  }
  std::array<double, 7> box{};
  // Column c of row r goes to box[2(r-1)+c]: r=2, c=1 gives box[3], y0; box[0] stays unused.
  for (int c = 1; c <= 2; ++c) {
    ReadGridResults(3, c - 1);
    for (int r = 1; r <= 3; ++r) box[static_cast<std::size_t>(2 * (r - 1) + c)] = GridResults[static_cast<std::size_t>(r)];
  }
  double sensitivity = b.Sensitivity;
  StrToRealLoose(f.Edit1->Text(), sensitivity);
  // DialogResult is checked again after the grid and number reads and ends the command when it is
  // 0.
  if (DialogResult == 0) return;
  // Both copies are taken before SetFourierBox changes the box, for the two ways back below.
  const TFourierMapInfo saved = b;
  const TFourierState before = SaveFourierState();
  if (!SetFourierBox(box[1], box[2], box[3], box[4], box[5], box[6])) return;
  b.Sensitivity = sensitivity;

  // This is unusable when the phase was cancelled, the source does not suit the phase, or no
  // structure-factor file was read.
  const int phase = ChoosePhase();
  const bool usable = phase != 0 && CheckFourierSource(phase, source) &&
                      (source != fsFile || ChooseStructureFactorFile());
  if (!usable) {
    // The old box comes back but the new sensitivity stays; SetFourierBox is called again so its
    // work matches the restored box.
    const double kept = b.Sensitivity;
    b = saved;  // the box of the map that still stands
    b.Sensitivity = kept;
    SetFourierBox(b.X0, b.X1, b.Y0, b.Y1, b.Z0, b.Z1);
    return;
  }
  // Only these three sources prepare phases and factors here; the file and calculated sources do
  // not.
  if (source == fsRietveld || source == fsPowderMatch || source == fsDifference) PreparePhasesAndFactors();

  OutputLine("", 0);
  OutputLine("3-Dimensional Fourier Synthesis", 0);
  OutputLine("X,Y,Z range = " + FormatReal(8, 4, b.X0) + " - " + FormatReal(8, 4, b.X1) + FormatReal(8, 4, b.Y0) +
                 " - " + FormatReal(8, 4, b.Y1) + FormatReal(8, 4, b.Z0) + " - " + FormatReal(8, 4, b.Z1),
             0);
  InfoText.Count = 0;
  // STOP in the map or in its peak search: the map, its peaks and the box go back to
  // those of the last synthesis, which still belong together.
  auto stopped = [&] {
    const double kept = b.Sensitivity;
    RestoreFourierState(before);
    b.Sensitivity = kept;
    InfoText.Count = 0;
    const std::string text = "Fourier synthesis stopped: the map and its peaks are as they were";
    OutputLine(text, 0);
    ShowMsg(text);
  };
  int count = 0;
  bool done = false;
  {
    // The busy scope ends with the block, before the slice dialog opens.
    BusyScope busy("Fourier Synthesis");
    done = CalcFourierMap(count, phase, source);
  }
  if (!done) return stopped();
  ShowMapSlices();
  {
    BusyScope busy("Fourier Synthesis");
    done = FindMapPeaks(phase);
  }
  if (!done) return stopped();
  // Matching runs only when some phase has atoms and peaks were found; otherwise done is still
  // true from the peak search.
  bool anyAtoms = false;
  for (int k = 1; k <= std::clamp(NPhases, 1, MaxPhases); ++k) anyAtoms = anyAtoms || Phases[static_cast<std::size_t>(k)].AtomCount > 0;
  if (anyAtoms && FourierPeakCount > 0) {
    BusyScope busy("Fourier Synthesis");
    done = AssignPeaksToAtoms(phase);
  }
  if (!done) return stopped();
  if (MakePeaksAtoms) PeaksToAtoms(phase);
  // The report shows InfoText, emptied before the map was computed.
  ShowReportLines("3-dimensional Fourier synthesis");
}
