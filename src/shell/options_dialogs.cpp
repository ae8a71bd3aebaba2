/*
 * Dialogs behind the Settings and options commands, all built on the shared dialog form Form2:
 * each one opens it with OpenStandardDialog, places labels, radio groups, check lists or edits,
 * shows it modally and, only when DialogResult is nonzero afterwards, writes the choices back into
 * program-wide settings or spectra. DialogResult is also the result the caller sees: refused or
 * failing steps set it to 0, and some commands set it to 1 at their end. The graph choices at the
 * bottom set SpectrumSelector, PickMode, ButtonMask and the shown channel range that the graph
 * area reads. Spectra are addressed by 1-based numbers through Ix.
 */
#include "shell/options_dialogs.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string_view>
#include <vector>

#include "core/file_names.h"
#include "core/analysis_state.h"
#include "core/array_index.h"
#include "core/common.h"
#include "core/help_texts.h"
#include "core/least_squares.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "core/ui/dialog_helpers.h"
#include "core/ui/text_window.h"
#include "platform/system.h"
#include "shell/cf_bk_spectrum.h"
#include "shell/graph_area.h"
#include "shell/startup.h"

namespace {

// In the order of the MainMode values 0..3, so a radio item index indexes this array directly and
// names the mode in the results-file line.
constexpr const char* kModeNames[] = {"Rietveld Fit", "PELIX (powder indexing)", "Powder match",
                                      "KESTA (peak analysis)"};

// Null for k outside 0..MaxSpectra, otherwise whatever the slot holds, which may itself be null; k
// = 0 is accepted, so callers clamping CurSpectrum to 0..MaxSpectra may get slot 0.
TSpectrum* SpectrumAt(int k) {
  if (k < 0 || k > MaxSpectra) return nullptr;
  return Spectra[Ix(k)].get();
}

// "data" becomes "data/", "data\\" stays as it is, and an empty string becomes "/".
std::string WithSeparator(const std::string& dir) {
  if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) return dir;
  return dir + "/";
}

// The sample colour beside item i (1-based) of the colour radio group; row 0
// stands above the list for a colour that is none of the choices.
void ShowColorSample(int i, TColor colour) {
  // Row i sits at y = 23*i + 30: item 1 at 53, item 3 at 99, row 0 at 30; x 131 is just right of
  // the radio group placed at x 10 with width 115.
  SetupLabel(Form2->Label11, 131, 23 * i + 30, colour, clWhite, Blank24);
}

// The colour radio group shows samples only while the colour dialog is open.
struct ColorSampleScope {
  // The flag is cleared on every way out of the scope, cancel included; copying is deleted so that
  // no second object can clear it early.
  ColorSampleScope() { ColorSampleOn = true; }
  ~ColorSampleScope() { ColorSampleOn = false; }
  ColorSampleScope(const ColorSampleScope&) = delete;
  ColorSampleScope& operator=(const ColorSampleScope&) = delete;
};

// The shared interval is clamped to 1..MaxChannels and ordered, then set as every existing
// spectrum's analysis interval, while each whole range is only ever widened to hold it. Example:
// IntervalFirst 900, IntervalLast 100 give 100..900, and a spectrum spanning 200..2000 ends with
// First 100, Last 2000.
void SetIdenticalIntervals() {
  int first = std::clamp(IntervalFirst, 1, MaxChannels);
  int last = std::clamp(IntervalLast, 1, MaxChannels);
  if (first > last) std::swap(first, last);
  for (int k = 1; k <= MaxSpectra; ++k) {
    TSpectrum* s = SpectrumAt(k);
    if (!s) continue;
    s->AnalysisFirst = first;
    s->AnalysisLast = last;
    s->First = std::min(s->First, first);
    s->Last = std::max(s->Last, last);
  }
}

// Counts non-blank characters of SpectrumSelector from index 0 up to Ix(MaxSpectra), stopping
// early if the string is shorter.
int MarkedSpectraCount() {
  int n = 0;
  for (size_t i = 0; i < SpectrumSelector.size() && i <= Ix(MaxSpectra); ++i)
    if (SpectrumSelector[i] != ' ') ++n;
  return n;
}

// Keeps IntervalLength in step with both ends; 100..900 gives 801.
void SetShownRange(int first, int last) {
  IntervalFirst = first;
  IntervalLast = last;
  IntervalLength = IntervalLast - IntervalFirst + 1;
}

}  // namespace

// ---------------------------------------------------------------- Settings menu

void SetMainModeDialog() {
  DialogTitle = "Set the Main Mode";
  OpenStandardDialog(0);
  SelectHelpBlock("main_mode");
  WhiteLabel(Form2->Label1, 20, 20, "Specify type of the problems to be solved");
  // The second argument is the 1-based preselected item, so mode 2 preselects item 3, and an
  // out-of-range MainMode preselects none (0).
  SetChoices({kModeNames[0], kModeNames[1], kModeNames[2], kModeNames[3]},
              MainMode >= 0 && MainMode < MainModeCount ? MainMode + 1 : 0);
  PlaceRadioGroup(1, 1, 60, 60, 260, 150);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  const int mode = Form2->RadioGroup1->ItemIndex();
  // OK with no item chosen counts as a cancel, and MainMode is left unchanged.
  if (mode < 0 || mode >= MainModeCount) {
    DialogResult = 0;
    return;
  }
  // The peak list of the KESTA fit is no parameter set of the refinements.
  if (MainMode == 3 && (mode == 0 || mode == 2) && FitObj) FitObj->NPar = 0;
  MainMode = mode;
  OutputLine(std::string(kModeNames[mode]) + " set up", 1);
}

void SetNumberOfPhasesDialog() {
  DialogTitle = "   Set the number of crystal phases";
  OpenStandardDialog(0);
  SelectHelpBlock("phase_count");
  // Six captions are offered, but the preselection and the accepted index are both bounded by
  // MaxPhases.
  SetChoices({" 1", " 2", " 3", " 4", "5", "6"}, std::clamp(NPhases, 1, MaxPhases));
  PlaceRadioGroup(1, 1, 100, 40, 200, 200);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  const int index = Form2->RadioGroup1->ItemIndex();
  if (index < 0 || index >= MaxPhases) {
    DialogResult = 0;
    return;
  }
  NPhases = index + 1;
  // A new phase count marks the pending preparations of mask 1|2|4 and clears CellBinsSet.
  SetPreparePending(1 | 2 | 4, true);
  CellBinsSet = false;
  // With one phase left, phase 1 loses its magnetic flag in both places it is kept, PhaseMagnetic
  // and the Phases record.
  if (NPhases == 1) {
    PhaseMagnetic[1] = 0;
    Phases[1].IsMagnetic = false;
  }
}

void FormAndFontDialog() {
  // Parallel to the captions of the two radio groups: item index i selects scales[i] or fonts[i].
  static constexpr double scales[] = {1.0, 1.25, 1.5, 2.0};
  static constexpr int fonts[] = {8, 10, 12, 14};
  DialogTitle = "Form and Font Sizes";
  OpenStandardDialog(0);
  SelectHelpBlock("form_and_font");
  WhiteLabel(Form2->Label1, 20, 20, "   Set the screen scale ");
  // The dialog opens on the values in force, so that OK alone changes nothing; a
  // scale or font from the settings file that is not offered selects no item.
  const auto offered = [](const auto& values, double current) {
    // Returns the 1-based item whose value matches within 1e-9, or 0; ScreenScale 1.5 gives item
    // 3, 1.75 gives 0 and so no item.
    for (int i = 0; i < 4; ++i)
      if (std::fabs(values[i] - current) < 1e-9) return i + 1;
    return 0;
  };
  SetChoices({"1", "1.25", "1.5", "2"}, offered(scales, ScreenScale));
  PlaceRadioGroup(1, 1, 20, 45, 160, 130);
  WhiteLabel(Form2->Label2, 200, 20, "   Set the font size ");
  SetChoices({" Small (8)", " Regular (10)", " Large (12)", " LARGE (14)"}, offered(fonts, FontSize));
  PlaceRadioGroup(2, 1, 200, 45, 180, 130);
  SetChoices({" Use Russian Helps"}, 0);
  PlaceCheckListBox(20, 200, 250, 24);
  Form2->CheckListBox1->SetChecked(0, RusHelp);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  const int scale = Form2->RadioGroup1->ItemIndex();
  const int font = Form2->RadioGroup2->ItemIndex();
  // An index outside 0..3, when no item is chosen, keeps the old value.
  if (scale >= 0 && scale < 4) ScreenScale = scales[scale];
  if (font >= 0 && font < 4) FontSize = fonts[font];
  RusHelp = Form2->CheckListBox1->Checked(0);
}

void GraphModesDialog() {
  DialogTitle = " Graph modes";
  OpenStandardDialog(0);
  SelectHelpBlock("graph_modes");
  WhiteLabel(Form2->Label3, 20, 10, "Select the scale");
  // GraphScale is passed straight through as the preselected item and stored back as index + 1, so
  // it is kept 1-based; PixelMode is 0-based, hence +1 here and the bare index on storing.
  SetChoices({"Normal", "SQRT", "LN", "Trimmed"}, GraphScale);
  PlaceRadioGroup(1, 1, 20, 30, 160, 110);
  WhiteLabel(Form2->Label4, 200, 10, "Select the pixel mode");
  SetChoices({" 5 points ", " 1 point ", " Line "}, PixelMode + 1);
  PlaceRadioGroup(2, 1, 200, 30, 170, 110);
  EditPrompt1 = " Trimming coefficient = ";
  EditValue1 = FormatReal(7, 3, TrimCoeff);
  PlaceLabelEditPairs(20, 240, 160, 80, 1);
  SetChoices({" Graph errors of fitted spectrum", " X scale logarithmic", " Long reflection indicators",
               " Change the object colors"},
              0);
  PlaceCheckListBox(20, 200, 350, 90);
  // The fourth tick is not preset from any setting: it only asks for the colour sequence below on
  // this OK.
  TCheckListBox* ticks = Form2->CheckListBox1;
  ticks->SetChecked(0, GraphErrors);
  ticks->SetChecked(1, LogXScale);
  ticks->SetChecked(2, LongReflectionMarks);
  Form2->ShowModal();
  if (DialogResult == 0) return;

  double trim = 0.0;
  // An unreadable trimming value drops every choice of the dialog, scales and ticks included,
  // while DialogResult keeps the nonzero value ShowModal left.
  if (!StrToRealLoose(Form2->Edit1->Text(), trim)) {
    ShowMsg("Wrong trimming");
    return;
  }
  const int scale = Form2->RadioGroup1->ItemIndex();
  const int pixels = Form2->RadioGroup2->ItemIndex();
  if (scale >= 0 && scale < 4) GraphScale = scale + 1;
  if (pixels >= 0 && pixels < 3) PixelMode = pixels;
  TrimCoeff = trim;
  GraphErrors = ticks->Checked(0);
  LogXScale = ticks->Checked(1);
  LongReflectionMarks = ticks->Checked(2);
  if (!ticks->Checked(3)) return;

  // Pairs the caption shown in the colour dialog with the global colour it edits, so each global
  // can be passed by reference.
  struct ColourObject {
    const char* Name;
    TColor* Colour;
  };
  const ColourObject objects[] = {{"GRAPH BACKGROUND", &GraphBackColor}, {"TEXT BACKGROUND", &LabelColor},
                                  {"FITTED CURVE", &FitCurveColor},      {"SPECTRUM", &SpectrumColor},
                                  {"FORM", &FormColor},                  {"FRAME", &FrameColor}};
  // Colours are asked one after another; a cancel stops the sequence but keeps the colours already
  // chosen, since SelectColorDialog writes only on OK.
  for (const ColourObject& object : objects) {
    SelectColorDialog(object.Name, *object.Colour);
    if (DialogResult == 0) break;
  }
  // The modes stay set whether or not the colour sequence ran to its end.
  DialogResult = 1;
}

void SelectColorDialog(const std::string& objectName, TColor& colour) {
  DialogTitle = "Colors";
  OpenStandardDialog(0);
  SelectHelpBlock("colors");
  WhiteLabel(Form2->Label1, 10, 6, "Select the color for the ");
  SetupLabel(Form2->Label2, 215, 6, LabelColor, clYellow, objectName);
  // Looks for the 1-based entry equal to the colour's low 24 bits, skipping entry 0; no match
  // leaves current at 0, so no item is selected and the sample stands in row 0 above the list.
  int current = 0;
  for (int i = 1; i < static_cast<int>(ColorChoices.size()); ++i)
    if (ColorChoices[Ix(i)] == (colour & 0xFFFFFFu)) {
      current = i;
      break;
    }
  // Names from entry 1 on become the radio items, so item i stands for ColorChoices[Ix(i)].
  SetChoices(std::vector<std::string>(ColorChoiceNames.begin() + 1, ColorChoiceNames.end()), current);
  // Created before the radio group is placed and held until return, so ColorSampleOn is true while
  // the dialog is built and shown.
  ColorSampleScope samples;
  PlaceRadioGroup(1, 1, 10, 42, 115, 305);
  ShowColorSample(current, colour);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  // Only an item in 1..size-1 changes the colour; a cancel or no choice keeps the one passed in.
  const int chosen = SelectedItem(Form2->RadioGroup1, 0);
  if (chosen >= 1 && chosen < static_cast<int>(ColorChoices.size()))
    colour = ColorChoices[Ix(chosen)];
}

// Proposes the interval currently shown.
void ResetWeightsDialog() { ResetWeightsDialog(IntervalFirst, IntervalLast); }

void ResetWeightsDialog(int first, int last) {
  DialogTitle = "Zeroing the weights";
  OpenStandardDialog(0);
  SelectHelpBlock("reset_weights");
  WhiteLabel(Form2->Label5, 20, 20, "Errors within this range will be = 0");
  EditPrompt1 = "Beginning =";
  EditValue1 = std::to_string(first);
  EditPrompt2 = "End =";
  EditValue2 = std::to_string(last);
  PlaceLabelEditPairs(40, 160, 60, 100, 2);
  SetChoices({" Save the current spectrum as Sp.4", " Reset the weights of zero-valued counts"}, 0);
  PlaceCheckListBox(20, 130, 360, 50);
  Form2->ShowModal();
  if (DialogResult == 0) return;

  // A typing error would otherwise zero the weights from channel 1 on.
  double a = 0.0, b = 0.0;
  const bool okA = StrToRealLoose(Form2->Edit1->Text(), a);
  const bool okB = StrToRealLoose(Form2->Edit2->Text(), b);
  if (!okA || !okB) return;
  // Typed values are rounded, clamped to 1..MaxChannels and ordered: "300.6" and "120" give
  // channels 120..301.
  int c1 = std::clamp(Round(a), 1, MaxChannels);
  int c2 = std::clamp(Round(b), 1, MaxChannels);
  if (c1 > c2) std::swap(c1, c2);
  const bool saveCopy = Form2->CheckListBox1->Checked(0);
  const bool zeroCounts = Form2->CheckListBox1->Checked(1);

  // Slot 0 can be reached when CurSpectrum is 0 or below.
  const int k = std::clamp(CurSpectrum, 0, MaxSpectra);
  TSpectrum* s = SpectrumAt(k);
  if (!s) {
    DialogResult = 0;
    return;
  }
  InfoText.Count = 0;
  if (saveCopy) {
    // The copy is made before any weight is zeroed, so Spectrum 4 keeps the old weights; if
    // copying fails, nothing is zeroed.
    CopySpectrum(k, 4);
    if (DialogResult == 0) return;
    AddInfoLine("The spectrum " + std::to_string(k) + " saved as Spectrum 4");
  }
  bool interval = true;
  // This pass covers the spectrum's whole range First..Last; the typed interval is then zeroed
  // only if the user agrees, while without this tick it is always zeroed.
  if (zeroCounts) {
    const int from = std::clamp(s->First, 1, MaxChannels);
    const int to = std::clamp(s->Last, 1, MaxChannels);
    for (int c = from; c <= to; ++c)
      if (s->Counts[Ix(c)] == 0.0) s->Errors[Ix(c)] = 0.0;
    interval = MessageDlg("Should the interval weights be also reset?", mtConfirmation, mbYes | mbNo) == mrYes;
  }
  if (interval)
    for (int c = c1; c <= c2; ++c) s->Errors[Ix(c)] = 0.0;

  AddInfoLine("The weights have been zeroed");
  // The collected lines are shown before the results-file line is written.
  ShowTextForm(0, 400, 450, 2);
  Form3->ShowModal();
  // Only what was done goes to the results file.
  if (interval) OutputLine("Weights in " + std::to_string(c1) + "-" + std::to_string(c2) + " reset", 1);
  else OutputLine("Weights of zero-valued counts reset", 1);
  // Success is reported however the text window was closed.
  DialogResult = 1;
}

// ---------------------------------------------------------------- Various options

void VariousOptionsMenu() {
  // The menu reopens after each command; Quit or no choice ends with DialogResult 1, closing the
  // menu ends with 0.
  for (;;) {
    DialogTitle = "Various Options";
    OpenStandardDialog(0);
    SelectHelpBlock("various_options");
    // The preselected item 1 is Quit.
    SetChoices({"Quit", "Change the name of the Res-file", "Put a comment in the Res-file",
                 "Set the number of PELIX digits", "Set the identical spectrum intervals",
                 "Input the CF / BK spectrum"},
                1);
    PlaceRadioGroup(1, 1, 40, 40, 320, 200);
    Form2->ShowModal();
    if (DialogResult == 0) return;
    switch (Form2->RadioGroup1->ItemIndex()) {
      case 1:
        EnterResFileName();
        break;
      case 2:
        // The lines are read from Memo1 after EnterResComments returns, while Form2 still holds
        // them.
        if (EnterResComments())
          for (const std::string& line : Form2->Memo1->Lines()) OutputLine(line, 1);
        break;
      case 3:
        SetPelixDigits();
        break;
      case 4:
        SetIdenticalIntervals();
        break;
      case 5:
        InputCfBkSpectrum();
        break;
      default:
        DialogResult = 1;
        return;
    }
  }
}

void EnterResFileName() {
  std::string name = DefaultResultsFileName(StartDir, Now());
  DialogTitle = "Change the name of the Res-file";
  EditPrompt1 = "Enter ResFileName; Dir=" + StartDir;
  // The text as typed: the file made of it is StartDir + base name + ".res",
  // and that is the name the overwrite question must be about.
  SelectHelpBlock("res_file_name");
  EnterFileName(name, 2, 1);
  EditPrompt1.clear();
  if (DialogResult == 0) return;
  // Only the base name taken from the typed text counts; the new file always goes in StartDir with
  // the extension ".res".
  TrimBlanks(name);
  std::string base, oldBase;
  ExtractBaseName(name, base);
  if (IsBlankStr(base)) {
    ShowMsg("Wrong filename");
    DialogResult = 0;
    return;
  }
  ExtractBaseName(ResFileName, oldBase);
  // The base name of the file in use is refused, and the current results file stays open.
  if (base == oldBase) {
    ShowMsg("Output file name is the same");
    DialogResult = 0;
    return;
  }
  const std::string newName = WithSeparator(StartDir) + base + ".res";
  if (FileExists(newName) && !ConfirmOverwrite(newName)) {
    DialogResult = 0;
    return;
  }
  // The old file stays the results file until the new one exists.
  errno = 0;
  std::string refusal;
  std::FILE* file = OpenOutputFile(newName, false, refusal);
  if (!file) {
    ShowMsg(refusal.empty() ? OutputFailureText(errno) : refusal);
    DialogResult = 0;
    return;
  }
  // The previous file is closed only once the new one is open, so a failed open leaves output
  // going where it went.
  if (ProtocolFile) std::fclose(ProtocolFile);
  ProtocolFile = file;
  // The old file is left behind only when it holds something, as at exit.
  const std::string oldName = ResFileName;
  ResFileName = newName;
  if (!oldName.empty()) EraseIfEmpty(oldName);
}

bool EnterResComments() {
  DialogTitle = " Enter the comments ";
  // A plain form with a memo instead of the standard dialog; true only on OK.
  OpenDialogForm(10, 620, 430, false);
  SelectHelpBlock("res_comments");
  PlaceMemo(0, 590);
  Form2->ShowModal();
  return DialogResult == 1;
}

void SetPelixDigits() {
  DialogTitle = "Set the number of PELIX digits";
  OpenStandardDialog(0);
  SelectHelpBlock("pelix_digits");
  WhiteLabel(Form2->Label1, 20, 40, "Set number of digits after comma for PELIX");
  SetupEdit(Form2->Edit1, 150, 80, 80, std::to_string(PelixDigits));
  Form2->ShowModal();
  if (DialogResult == 0) return;
  double digits = 0.0;
  if (!StrToRealLoose(Form2->Edit1->Text(), digits)) return;
  // Rounded and held to 0..10: 12.7 gives 10, -1 gives 0; unreadable text leaves the setting
  // unchanged.
  PelixDigits = std::clamp(Round(digits), 0, 10);
}

void InputCfBkSpectrum() {
  // No Form2 dialog runs here, so success is set first and every failure path sets 0.
  DialogResult = 1;
  TOpenDialog dialog;
  dialog.Title = "Input the CF / BK spectrum";
  dialog.Filter = "All|*.*;|H(*.h)|*.h;|D(*.d)|*.d;|SPC(*.spc)|*.spc;|SP(*.sp)|*.sp";
  dialog.FileName = "*.sp*";
  dialog.InitialDir = SpectrumDir.empty() ? StartDir : SpectrumDir;
  if (!dialog.Execute()) {
    DialogResult = 0;
    return;
  }
  const std::string name = dialog.FileName;
  if (!FileExists(name)) {
    ShowMsg("No file " + name);
    DialogResult = 0;
    return;
  }
  std::ifstream file;
  std::string refusal;
  if (!OpenInputFile(name, file, MaxInputFileBytes, refusal)) {
    ShowMsg(refusal.empty() ? name + ": opening failure; " + LineBreak + "file may be Read_Only" : refusal);
    DialogResult = 0;
    return;
  }
  std::vector<double> values;
  bool full = false;
  // Returns the count of values read; they are stored from index 1 on, and a full buffer still
  // loads what was read.
  const int n = ReadCfBkValues(file, values, full);
  if (full) ShowMsg("Buffer full");
  if (n < 1) {
    ShowMsg("No data in " + name);
    DialogResult = 0;
    return;
  }
  TSpectrum* s = SpectrumAt(std::clamp(CurSpectrum, 0, MaxSpectra));
  if (!s) {
    DialogResult = 0;
    return;
  }
  // Values 1..n replace counts 1..n; later channels fall outside the new range set below.
  std::copy(values.begin() + 1, values.begin() + 1 + n, s->Counts.begin() + 1);
  OutputLine("Input of Cf/Bk spectrum " + name + FormatInt(n, 7) + " items", 1);
  // Whole and analysis ranges both become 1..n, so a 500-value file gives 1..500.
  s->First = s->AnalysisFirst = 1;
  s->Last = s->AnalysisLast = n;
  s->Kind = 2;
  s->Loaded = true;
  s->FindMinMax();
}

// ---------------------------------------------------------------- graph choices

void SelectPhasesToGraph() {
  DialogTitle = "Click on the phases to be graphed";
  OpenStandardDialog(0);
  SelectHelpBlock("phases_to_graph");
  WhiteLabel(Form2->Label1, 20, 20, "Click on the phases to be graphed");
  // Every phase starts ticked, so OK without changes graphs all of them.
  const int n = std::clamp(NPhases, 1, MaxPhases);
  std::vector<std::string> items;
  for (int p = 1; p <= n; ++p) items.push_back("  Phase " + std::to_string(p) + "   " + PhaseColorNames[Ix(p)]);
  SetChoices(items, 0);
  PlaceCheckListBox(20, 50, 300, 20 * n + 10);
  for (int p = 0; p < n; ++p) Form2->CheckListBox1->SetChecked(p, true);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  for (int p = 1; p <= n; ++p)
    PhasesToGraph[Ix(p)] = Form2->CheckListBox1->Checked(p - 1) ? 1 : 0;
}

void SelectSpectraToGraph() {
  DialogTitle = "Several Spectra";
  OpenStandardDialog(0);
  SelectHelpBlock("several_spectra");
  WhiteLabel(Form2->Label1, 20, 20, "Click on the spectra to be graphed");
  std::vector<std::string> items;
  // One line per spectrum slot, then "Intervals only" as item MaxSpectra, which starts ticked.
  for (int k = 1; k <= MaxSpectra; ++k) {
    const TSpectrum* s = SpectrumAt(k);
    items.push_back("  Spectrum " + std::to_string(k) + "     " + (s && s->Loaded ? s->FileName : std::string("none")));
  }
  items.push_back("     Intervals only");
  SetChoices(items, 0);
  PlaceCheckListBox(20, 50, 360, 110);
  Form2->CheckListBox1->SetChecked(MaxSpectra, true);
  Form2->ShowModal();
  if (DialogResult == 0) return;

  std::string selector = "     ";
  int lowest = 0;
  for (int k = 1; k <= MaxSpectra; ++k) {
    if (!Form2->CheckListBox1->Checked(k - 1)) continue;
    // A ticked spectrum reported missing aborts before any setting changes.
    if (SpectrumMissing(k)) {
      DialogResult = 0;
      return;
    }
    selector[Ix(k)] = 'x';
    // The lowest ticked spectrum becomes current, and its ranges set the shown range.
    if (lowest == 0) lowest = k;
  }
  if (lowest == 0) {
    ShowMsg("Error, no spectra marked");
    DialogResult = 0;
    return;
  }
  const bool intervals = Form2->CheckListBox1->Checked(MaxSpectra);
  const TSpectrum& s = *SpectrumAt(lowest);
  SpectrumSelector = selector;
  PickMode = 1;
  CurSpectrum = lowest;
  IntervalMode = intervals ? 1 : 0;
  ButtonMask = intervals ? MaskInterval : MaskWholeSpectrum;
  // With "Intervals only" the lowest spectrum's analysis interval is shown, otherwise its whole
  // range.
  if (intervals) SetShownRange(s.AnalysisFirst, s.AnalysisLast);
  else SetShownRange(s.First, s.Last);
}

// Redraw setup for the current spectrum: in whole-spectrum mode only it is marked; in interval
// mode its analysis interval is shown, and an existing selection of several spectra is kept unless
// at most one is marked or only one spectrum is loaded.
void PrepareIntervalGraph() {
  DialogResult = 1;
  const int k = std::clamp(CurSpectrum, 0, MaxSpectra);
  const TSpectrum* s = SpectrumAt(k);
  if (!s) {
    DialogResult = 0;
    return;
  }
  PickMode = 1;
  if (IntervalMode == 0) {
    SpectrumSelector = "     ";
    SpectrumSelector[Ix(k)] = 'x';
    ButtonMask = MaskWholeSpectrum;
    SetShownRange(s->First, s->Last);
    return;
  }
  ButtonMask = MaskInterval;
  SetShownRange(s->AnalysisFirst, s->AnalysisLast);
  if (MarkedSpectraCount() <= 1 || NSpectra == 1) {
    SpectrumSelector = "     ";
    SpectrumSelector[Ix(k)] = 'x';
  }
}

void PrepareFittedIntervalGraph() {
  DialogResult = 1;
  // Only all three of FitPending[0], [2] and [3] still set count as no fit; any one cleared lets
  // the graph proceed.
  if (FitPending[0] && FitPending[2] && FitPending[3]) {
    ShowMsg("No fitting has been performed");
    DialogResult = 0;
    return;
  }
  const TSpectrum* s = SpectrumAt(1);
  if (!s) {
    DialogResult = 0;
    return;
  }
  SetShownRange(s->AnalysisFirst, s->AnalysisLast);
  PickMode = 2;
  // Marks the character at index 1 only, then takes the vertical range YMin..YMax from the marked
  // spectra.
  SpectrumSelector = " x   ";
  SelectedSpectraYRange(SpectrumSelector, YMin, YMax);
}
