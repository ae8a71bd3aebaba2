/*
 * Drives the menu loop that builds a Fourier difference spectrum. Each round asks for an item,
 * then does one of three things: averages a chosen file group into spectrum 2 (positive) or 3
 * (negative), adapts the two spectra over an interval, or forms their difference into spectrum 1.
 * The menu opens on the item after the last one chosen, so OK alone steps through them in order.
 * After the difference is formed, the installed RtofSpectrumEditor edits spectrum 1, or the
 * spectrum is only checked when no editor is installed. A failed adaptation or a Cancel in the
 * editor ends the whole loop, while a group that cannot be read only returns to the menu.
 */
#include "spectra/ui/reverse_tof_dialogs.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <vector>

#include "core/array_index.h"
#include "core/help_texts.h"
#include "core/analysis_state.h"
#include "core/code_page.h"
#include "core/common.h"
#include "core/exchange.h"
#include "core/file_names.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/settings_files.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "core/ui/dialog_helpers.h"
#include "spectra/reverse_tof.h"
#include "spectra/spectrum_io.h"

TSpectrumEditor RtofSpectrumEditor;

// Installing an empty function makes FormDifference fall back to CheckSpectrumInfo.
void SetRtofSpectrumEditor(TSpectrumEditor editor) { RtofSpectrumEditor = std::move(editor); }

void ResetReverseTofDialogs() { RtofSpectrumEditor = nullptr; }

namespace {

// Values start at 1, so an item equals the radio index plus one; miExit also caps the next default
// item.
enum MenuItem { miPositive = 1, miNegative, miAdapt, miDifference, miExit };

// The menu item chosen, 0 after Cancel.
int AskMenuItem(int defaultItem) {
  DialogTitle = "Make a Fourier spectrum";
  OpenStandardDialog(0);
  SelectHelpBlock("rtof_menu");
  SetChoices({" Form the positive spectrum", " Form the negative spectrum", " Adapt the both spectra",
              " Form the Fourier difference", " Exit"},
             defaultItem);
  PlaceRadioGroup(1, 1, 10, 10, 370, 5 * 25 + 10);
  SetupLabel(Form2->Label5, 10, 160, LabelColor, clWhite, " Max of positive spectrum should be greater ");
  SetupLabel(Form2->Label6, 10, 180, LabelColor, clWhite, " than that of negative one ");
  Form2->ShowModal();
  if (DialogResult == 0) return 0;
  const int item = Form2->RadioGroup1->ItemIndex();
  // Radio indexes 0..4 map to items 1..5, where index 4 is miExit. No selection (-1) falls back to
  // the default item.
  return item >= 0 && item < miExit ? item + 1 : defaultItem;
}

// Items 1 and 2: the chosen file group averaged into spectrum 2 or 3.
void FormGroup(int item) {
  // The positive group goes to spectrum 2 and the negative one to 3, leaving spectrum 1 for the
  // difference.
  const int target = item == miPositive ? 2 : 3;
  TOpenDialog dialog;
  dialog.Title = "      Select the file group";
  dialog.InitialDir = SpectrumDir;
  dialog.Filter = "All files|*";
  dialog.MultiSelect = true;
  if (!dialog.Execute() || dialog.Files.empty()) return;
  std::vector<std::string> files = dialog.Files;
  // At most MaxGroupFiles files are averaged; any further selected files are dropped.
  if (files.size() > static_cast<size_t>(MaxGroupFiles)) files.resize(Ix(MaxGroupFiles));
  // The folder of the first file becomes the start folder of the next dialog, unless its path
  // resolves to no folder.
  if (const std::string dir = std::filesystem::path(ResolveFileName(files.front())).parent_path().string();
      !dir.empty())
    SpectrumDir = dir;
  // A zero return means no file of the group was read, so the report is skipped.
  if (FormGroupSpectrum(target, files) == 0) {
    ShowMsg(NoGroupFileReadText);
    return;
  }
  // RtofWords is indexed by item-1, so items 1 and 2 take its first and second entry.
  ReportFormedSpectrum(target, RtofWords[Ix(item - 1)]);
  ShowListWindow();
}

// Item 3. False when the adaptation failed, which ends the menu loop.
bool Adapt() {
  DialogTitle = " Adapting positive and negative spectra";
  OpenStandardDialog(0);
  SelectHelpBlock("rtof_adapt");
  SetupLabel(Form2->Label5, 10, 8, LabelColor, clWhite,
             "Interval = " + std::to_string(IntervalFirst) + " - " + std::to_string(IntervalLast));
  SetChoices({"   Suppress the linear coefficient"}, 0);
  PlaceCheckListBox(10, 32, 300, 24);
  Form2->CheckListBox1->SetChecked(0, true);
  SetupLabel(Form2->Label6, 10, 66, LabelColor, clWhite, "Enter the interval bounds for adaptation");
  EditPrompt1 = "Beginning = ";
  EditPrompt2 = "End = ";
  EditValue1 = std::to_string(IntervalFirst);
  EditValue2 = std::to_string(IntervalLast);
  PlaceLabelEditPairs(10, 150, 90, 100, 2);
  Form2->ShowModal();
  if (DialogResult == 0) return true;
  const bool suppress = Form2->CheckListBox1->Checked(0);
  double first = 0, last = 0;
  // A bad number is treated as Cancel by the DialogResult check below; both paths return true and
  // keep the menu open.
  StrToRealLoose(Form2->Edit1->Text(), first);
  StrToRealLoose(Form2->Edit2->Text(), last);
  if (DialogResult == 0) return true;  // a bad number: as Cancel
  TAdaptation result;
  // The bounds are rounded to channels. Only a failed adaptation returns false and ends the menu.
  if (!AdaptSpectra(Round(first), Round(last), suppress, result)) return false;
  ShowListWindow();
  return true;
}

// Item 4. False after Cancel in the settings editor, which ends the menu loop.
bool FormDifference() {
  FormFourierDifference();
  bool ok = true;
  if (RtofSpectrumEditor) {
    // The editor reports its Cancel through DialogResult; the difference stays formed but is not
    // reported.
    RtofSpectrumEditor("Spectrum 1", 1, ok);
    if (DialogResult == 0) return false;
  } else {
    CheckSpectrumInfo(1, ok);
  }
  ReportFormedSpectrum(1, "RTOF");
  ShowListWindow();
  return true;
}

}  // namespace

void MakeFourierSpectrum() {
  // All three spectra must exist, since the groups fill 2 and 3 and the difference fills 1.
  if (!Form2 || !Spectra[1] || !Spectra[2] || !Spectra[3]) {
    DialogResult = 0;
    return;
  }
  int next = miPositive;
  for (;;) {
    const int item = AskMenuItem(next);
    if (item == 0 || item == miExit) return;
    // The next round defaults to the following item, capped at Exit; for example, after Adapt (3)
    // the menu opens on the difference (4).
    next = std::min(item + 1, static_cast<int>(miExit));
    switch (item) {
      case miPositive:
      case miNegative: FormGroup(item); break;
      case miAdapt:
        if (!Adapt()) return;
        break;
      case miDifference:
        if (!FormDifference()) return;
        break;
      default: break;
    }
  }
}
