/*
 * Builds spectrum 1 from a file of events and writes it out as a text spectrum.
 * TransformEventsToSpectrum takes the event file name and opens the file under the
 * MaxEventFileBytes limit. AskEventSettings then collects the sampled column, the output format, a
 * left and right window for each range and the spectrum length. HistogramEvents fills a separate
 * channel array, showing progress in the caption, and that array replaces spectrum 1's counts only
 * if the run was not stopped. DialogResult is the shared outcome flag, and every path that gives
 * up sets it to 0.
 */
#include "spectra/ui/event_dialogs.h"

#include <fstream>
#include <initializer_list>
#include <memory>

#include "core/busy.h"
#include "core/file_names.h"
#include "core/array_index.h"
#include "core/help_texts.h"
#include "core/analysis_state.h"
#include "core/common.h"
#include "core/exchange.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "core/ui/dialog_helpers.h"
#include "spectra/events.h"

namespace {

// The answers of the events dialog; false after Cancel or a bad field.
bool AskEventSettings(int& column, int& format, TEventWindows& windows, int& length) {
  DialogTitle = "Transform Events to the Spectrum";
  OpenStandardDialog(0);
  SelectHelpBlock("events_settings");
  Form2->SetColor(RGBColor(0, 128, 128));
  SetupLabel(Form2->Label5, 10, 8, LabelColor, clWhite, "Check the bounds:        Left           Right");
  GridColWidths[0] = 120;
  GridColWidths[1] = 80;
  GridColWidths[2] = 80;
  const TEventWindows preset = DefaultEventWindows();
  for (int i = 1; i <= EventColumns; ++i) {
    GridLabels[Ix(i)] = " Range " + std::to_string(i);
    GridValues[Ix(i)][1] = preset.Left[Ix(i)];
    GridValues[Ix(i)][2] = preset.Right[Ix(i)];
  }
  PlaceStringGrids(10, 30, EventColumns, EventColumns, 2, 8);
  SetupLabel(Form2->Label6, 10, 150, LabelColor, clWhite, "Select the sampling");
  SetupLabel(Form2->Label7, 10, 170, LabelColor, clWhite, " column");
  SetChoices({" 1", " 2", " 3", " 4"}, 1);
  PlaceRadioGroup(1, 4, 10, 192, 200, 40);
  SetupLabel(Form2->Label8, 220, 150, LabelColor, clWhite, "Select output format");
  SetChoices({" counts", " channel, counts"}, 1);
  PlaceRadioGroup(2, 1, 220, 170, 160, 60);
  EditPrompt1 = " Enter the Spectrum Length ";
  EditValue1 = "4096";
  PlaceLabelEditPairs(10, 240, 260, 100, 1);
  Form2->ShowModal();
  if (DialogResult == 0) return false;

  const int columnItem = Form2->RadioGroup1->ItemIndex();
  const int formatItem = Form2->RadioGroup2->ItemIndex();
  // Radio item indices 0..EventColumns-1 become columns 1..EventColumns, and anything else falls
  // back to column 1. For example, index 2 gives column 3, and -1 (nothing selected) gives column
  // 1.
  column = columnItem >= 0 && columnItem < EventColumns ? columnItem + 1 : 1;
  // Only the second radio item selects format 1 (channel, counts); any other index gives the
  // counts-only format 0.
  format = formatItem == 1 ? 1 : 0;
  // The second argument picks the grid column: 0 reads the left bounds and 1 reads the right
  // bounds, for rows 1..EventColumns.
  ReadGridResults(EventColumns, 0);
  for (int i = 1; i <= EventColumns; ++i) windows.Left[Ix(i)] = GridResults[Ix(i)];
  ReadGridResults(EventColumns, 1);
  for (int i = 1; i <= EventColumns; ++i) windows.Right[Ix(i)] = GridResults[Ix(i)];
  double len = 0;
  StrToRealLoose(Form2->Edit1->Text(), len);
  // The length is rounded, so "4096.4" becomes 4096. It only shapes the written text, because all
  // MaxChannels channels are copied into spectrum 1.
  length = Round(len);
  // DialogResult is tested again after the fields are read, so a read that clears it makes the
  // answers count as refused.
  return DialogResult != 0;
}

}  // namespace

void TransformEventsToSpectrum() {
  // DialogResult starts at 1, so the early returns that clear it are the only failure signals.
  // Without spectrum 1 nothing is asked.
  DialogResult = 1;
  if (!Spectra[1]) {
    DialogResult = 0;
    return;
  }
  DialogTitle = "Transform Events to the Spectrum";
  std::string eventFile = EventFileName;
  EnterFileName(eventFile, 0);
  if (DialogResult == 0) return;
  EventFileName = eventFile;
  std::ifstream in;
  std::string refusal;
  if (!OpenInputFile(eventFile, in, MaxEventFileBytes, refusal)) {
    // The reason given by OpenInputFile is preferred, and "No file" is shown only when it gave
    // none.
    ShowMsg(refusal.empty() ? "No file " + eventFile : refusal);
    DialogResult = 0;
    return;
  }

  int column = 1, format = 0, length = 4096;
  TEventWindows windows;
  if (!AskEventSettings(column, format, windows, length)) {
    DialogResult = 0;
    return;
  }

  // The histogram is built aside and replaces the counts only when the file has
  // been read, so a cancelled command leaves spectrum 1 as it was.
  auto counts = std::make_unique<TChannelArray>();
  BusyScope busy("Events to Spectrum");
  const long long lines = HistogramEvents(in, column, windows, *counts, [](long long n) {
    Form2->SetCaption("   " + std::to_string(n) + " events read in");
  });
  in.close();
  if (busy.Stopped()) {
    ShowMsg("Events to Spectrum stopped: the spectrum is as it was");
    DialogResult = 0;
    return;
  }
  TSpectrum& s = *Spectra[1];
  // The whole histogram replaces the counts, channel by channel.
  for (int c = 1; c <= MaxChannels; ++c) s.Counts[Ix(c)] = (*counts)[Ix(c)];

  EditPrompt1 = "Output Result Spectrum Name";
  std::string output = StartDir;
  EnterFileName(output, 1);
  if (DialogResult == 0) return;
  // An output that shares the event file's base name goes to tmp.spc instead, so the input is not
  // overwritten.
  if (SameBaseName(output, eventFile)) {
    ShowMsg(output + " is input-file; output to tmp.spc");
    output = "tmp.spc";
  }
  // A failed write is only reported: spectrum 1 already holds the new counts.
  if (!WriteFileAtomically(output, EventSpectrumText(s.Counts, length, format)))
    ShowMsg("Error writing " + output);

  InfoText = LBREC{};
  InfoText.Count = 1;
  InfoText.Lines[1] = std::to_string(lines) + " events scanned for column = " + std::to_string(column);
  OpenDialogForm(10, 620, 430, true);
  SelectHelpBlock("result_list");
  PlaceListBox(5, 5, 600, 365);
  Form2->ShowModal();
  // The report closes with DialogResult 1 however its dialog was left.
  DialogResult = 1;
}
