/*
 * Builds the main window's menu bar from one static table of captions and commands, and lays out
 * the window and its images at the screen scale. Every click, and every shortcut key, which
 * reaches a command through RunMenuCommand by its exact top and item caption, passes through
 * Guarded. Guarded refuses to run while a computation is busy and, except for "&Test", while the
 * menus are off or a wait loop runs. A caption in the table therefore serves as a key: changing
 * one means changing Form1KeyDown too. The commands share the program's globals, above all
 * CurSpectrum, ButtonMask, DialogResult (0 after a cancel) and ErrMsg.
 */
#include "shell/main_window.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>

#include "core/analysis_state.h"
#include "core/busy.h"
#include "core/common.h"
#include "core/exchange.h"
#include "core/messages.h"
#include "core/spectrum.h"
#include "platform/dialogs.h"
#include "shell/command_file_dialogs.h"
#include "shell/command_file_writer.h"
#include "shell/graph_area.h"
#include "shell/graph_files.h"
#include "shell/help_pages.h"
#include "shell/spectrum_settings.h"
#include "shell/options_dialogs.h"
#include "shell/plane_distribution.h"
#include "shell/point_popup.h"
#include "core/ui/dialog_form.h"
#include "crystal/fit_setup.h"
#include "crystal/hkl.h"
#include "crystal/space_groups.h"
#include "crystal/ui/fit_setup_dialogs.h"
#include "crystal/ui/fourier_dialogs.h"
#include "crystal/ui/info_report_dialogs.h"
#include "crystal/ui/parameter_editor_dialogs.h"
#include "crystal/ui/phase_dialogs.h"
#include "crystal/ui/rietveld_menu.h"
#include "indexing/ui/indexing_menu.h"
#include "shell/startup.h"
#include "shell/test_menu.h"
#include "spectra/ui/kesta_menu.h"
#include "spectra/ui/tirsal_menu.h"
#include "spectra/ui/event_dialogs.h"
#include "spectra/ui/normalisation_dialogs.h"
#include "spectra/ui/peak_model_dialogs.h"
#include "spectra/ui/reverse_tof_dialogs.h"
#include "spectra/ui/spectrum_dialogs.h"
#include "spectra/ui/spectrum_function_dialogs.h"
#include "spectra/ui/simulation_dialogs.h"

// The destructor resets this pointer to null when it points to the form being destroyed, so the
// functions below check it before each use.
TForm1* Form1 = nullptr;
const char* const ProgramTitle = "RIVAR  -  analysis of powder diffraction spectra";

namespace {

using Command = std::function<void()>;

// One drop-down entry. A Divider entry has no command, and BuildMenu adds it disabled.
struct ItemSpec {
  std::string Caption;
  Command Run;
  bool Divider = false;
};

// When Items is empty the top-level item is bound to Run; otherwise the table gives nullptr here
// and BuildMenu never reads it.
struct TopSpec {
  std::string Caption;
  std::vector<ItemSpec> Items;  // empty: the top-level item itself is the command
  Command Run;
};

// BuildMenu adds every divider with this caption, the fixed name "N1" and the item disabled.
const std::string DividerCaption = "______________________________";

// Kept by SetMainMenusEnabled and read by CommandsAllowed, so shortcut keys and RunMenuCommand
// obey the same off state as the menu items.
bool menusEnabled = true;


// "status ErrMsg": clear ErrMsg, run the command, show ErrMsg afterwards.
Command WithErrMsg(Command command) {
  // The lambda holds its own copy of the command. If ErrMsg ends up empty, the status line is
  // overwritten with an empty line.
  return [command] {
    ErrMsg.clear();
    command();
    ShowStatusLines(ErrMsg, "");
  };
}

bool GraphShown() {
  if (SpectrumGraphShown()) return true;
  ShowStatusLines("Error, no graph on the screen", "");
  return false;
}

// A command on two bounds clicked on the shown graph (not on a logarithmic x
// scale), followed by a redraw.
void WithClickedBounds(void (*command)(double first, double last)) {
  // ErrMsg is set as well because the callers wrap this in WithErrMsg, whose final ShowStatusLines
  // would otherwise replace GraphShown's message with an empty line.
  if (!GraphShown()) {
    ErrMsg = "Error, no graph on the screen";
    return;
  }
  // On a logarithmic x scale it returns silently: no command and no redraw.
  if (LogXScale) return;
  double a = 0, b = 0;
  if (!MarkIntervalByClicks(a, b)) return;
  command(a, b);
  RedrawGraph();
}

// ---- File ----

void InputTheSpectrum() {
  // Slot 0 is the effective spectrum, so an ordinary input into slot 0 goes to slot 1 instead.
  CurSpectrum = std::max(1, CurSpectrum);
  // Empty when the slot holds no spectrum yet, so any file read into it then counts as new data.
  const std::string before = Spectra[static_cast<size_t>(CurSpectrum)] ? Spectra[static_cast<size_t>(CurSpectrum)]->FileName : "";
  InputSpectrum(1);
  if (DialogResult == 0) return;
  // The reflections of the last data are no marks of a new file's.
  if (Spectra[static_cast<size_t>(CurSpectrum)]->FileName != before) HklsForOtherData[static_cast<size_t>(CurSpectrum)] = true;
  SelectSpectrumView(CurSpectrum);
  RedrawGraph();
  ReportSpectrumInput("Spectrum ", true);
}

void InputTheVariance() {
  CurSpectrum = std::max(1, CurSpectrum);
  // The argument chooses what is read: 0 for the effective spectrum, 1 for a spectrum and 2 for a
  // variance, matching the report made after each call.
  InputSpectrum(2);
  if (DialogResult != 0) ReportSpectrumInput("Variance ", false);
}

void InputEffectiveSpectrum() {
  InputSpectrum(0);
  if (DialogResult != 0) ReportSpectrumInput("Effective spectrum ", true);
  // CurSpectrum becomes 1 even after a cancel.
  CurSpectrum = 1;
}

void GraphTheSpectrum(int view, const std::string& mask);

// A set-up read with its spectrum is drawn at once, over the interval it gives.
void InputIniFile() {
  // true reads the ".ini" set; the TARQ item passes false for the ".dat" set.
  ReadIniFile(true);
  const bool read = DialogResult != 0;
  // Cancelled, or refused before anything was read: a graph that was shown stays.
  if (!read && PickMode != 0) {
    RedrawGraph();
    return;
  }
  BlankGraph();
  // Outside MainMode 1, and only when the interval's spectrum was read, the interval view is drawn
  // with the interval button mask.
  if (read && MainMode != 1 && IntervalSpectrumRead()) GraphTheSpectrum(1, MaskInterval);
}

void InputTheNextSpectrum() {
  // Cycles through slots 1 to 4: 4 goes back to 1, and 0 goes to 1.
  CurSpectrum = CurSpectrum >= 4 ? 1 : CurSpectrum + 1;
  InputTheSpectrum();
}

// ---- Settings ----

void ResetWeights() {
  if (!GraphShown()) return;
  double a = 0, b = 0;
  if (!MarkIntervalByClicks(a, b)) return;
  // The clicked x values are rounded to whole channels before the dialog gets them.
  ResetWeightsDialog(Round(a), Round(b));
  RedrawGraph();
}

void FormAndFontSizes() {
  FormAndFontDialog();
  // Both scales are equal here; LayoutMainForm uses a separate form scale and control scale for
  // the other calls.
  LayoutMainForm(ScreenScale, ScreenScale);
  LayoutForm2(ScreenScale, ScreenScale);
  ResetMainWindow();
  if (PickMode != 0) RedrawGraph();
}

void ResetTheProgram() {
  ResetAnalysisState();
  BlankGraph();
}

// ---- Graph ----

void GraphTheSpectrum(int view, const std::string& mask) {
  // The whole-spectrum and interval views need an ordinary spectrum, so slot 0 is replaced by slot
  // 1.
  if (CurSpectrum == 0) CurSpectrum = 1;
  // View 0 is the whole spectrum and view 1 the interval, as the two Graph items pass them; the
  // mode follows the view.
  IntervalView = view;
  IntervalMode = view;
  ButtonMask = mask;
  PrepareIntervalGraph();
  if (DialogResult != 0) RedrawGraph();
}

void GraphFittedInterval() {
  IntervalView = 1;
  PrepareFittedIntervalGraph();
  if (DialogResult == 0) return;
  // The menus are switched back on only after the preparation was accepted.
  SetMainMenusEnabled(true);
  PlotSpectrum(SpectrumSelector, YMin, YMax);
}

void GraphSeveralSpectra() {
  SelectSpectraToGraph();
  if (DialogResult == 0) return;
  SetMainMenusEnabled(true);
  RedrawGraph();
}

void GraphEffectiveSpectrum() {
  // When the effective spectrum is absent, the view and CurSpectrum stay as they were.
  if (SpectrumMissing(0)) return;
  IntervalView = 0;
  CurSpectrum = 0;
  SelectSpectrumView(0);
  RedrawGraph();
}

// ---- Mark ----

void MarkIntervalBounds() {
  if (!GraphShown() || LogXScale) return;
  double a = 0, b = 0;
  if (!MarkIntervalByClicks(a, b)) return;
  // Clicks at 101.4 and 250.6 give channels 101 and 251, so IntervalLength is 251 - 101 + 1 = 151.
  const int first = Round(a);
  const int last = Round(b);
  bool accepted = false;
  // A refused interval leaves every global and the spectrum's bounds unchanged.
  CheckFitInterval(first, last, accepted);
  if (!accepted) return;
  IntervalView = 1;
  IntervalFirst = first;
  IntervalLast = last;
  IntervalLength = last - first + 1;
  // The clamp keeps the index within the five slots 0..4.
  TSpectrum* s = Spectra[static_cast<size_t>(std::clamp(CurSpectrum, 0, 4))].get();
  if (s) {
    s->AnalysisFirst = first;
    s->AnalysisLast = last;
  }
  SetPreparePending(15, true);
  ButtonMask = MaskInterval;
  RedrawGraph();
}

// ---- Rietveld ----

void RietveldFit() {
  ErrMsg.clear();
  // MainMode 0 is chosen for the Rietveld fit; PowderMatch uses 2. RunFitMenu(m) looks at
  // FitPending[m - 1], which is index 0 here and 2 for PowderMatch.
  MainMode = 0;
  RunRietveldMenu();
  if (FitMadeInMenu) ButtonMask = "0000111111";
  RunFitMenu(1);
}

void PowderMatch() {
  ErrMsg.clear();
  MainMode = 2;
  RunRietveldMenu();
  if (FitMadeInMenu) ButtonMask = "0000111111";
  RunFitMenu(3);
}

void Kesta() {
  // Kesta mode sets its own mask. The saved one is put back only when the mode ends with
  // DialogResult not 0; after a cancel the mode's mask stays.
  SavedButtonMask = ButtonMask;
  InstallKestaFitCurve();
  RunKestaMode();
  if (DialogResult == 0) return;
  ButtonMask = SavedButtonMask;
  // Index 3 of FitPending belongs to this mode; while a fit is pending the graph is not redrawn.
  if (!FitPending[3]) RedrawGraph();
  ShowSetOfPoints();
}

void ClearedStatusThen(Command command) {
  HideStatusLines();
  command();
}

// The whole menu: captions exact, as the program's users know them.
const std::vector<TopSpec>& MenuTable() {
  // Built once, on the first call. MainMenuCaptions, MainMenuItemCaptions and BuildMenu all read
  // this same instance.
  static const std::vector<TopSpec> table = {
      {"&File",
       {{"Input the Spectrum", InputTheSpectrum},
        {"Input the Variance", InputTheVariance},
        {"Input Effective Spectrum", InputEffectiveSpectrum},
        {"Input the Next Spectrum", InputTheNextSpectrum},
        {"Simulate the Data", [] {
           // The editor is installed before each simulation; it edits spectrum k under the caption
           // "Spectrum k", and the ok flag it receives is not looked at.
           SimulationSpectrumEditor = [](int k) {
             bool ok = false;
             EditSpectrumInfo("Spectrum " + std::to_string(k), k, ok);
           };
           SimulateSpectrum();
           // The view is switched and redrawn only when a graph is shown.
           if (PickMode != 0) {
             SelectSpectrumView(CurSpectrum);
             RedrawGraph();
           }
         }},
        {"&Make  RTOF Spectrum", [] { SetRtofSpectrumEditor(EditSpectrumInfo); MakeFourierSpectrum(); }},
        {"&Show the Spectrum", ShowSpectrum},
        {"Output the Spectrum", OutputSpectrum},
        {"&Make the fit a spectrum", WithErrMsg(MakeFitSpectrum)},
        {"Assign 2thetas to channels", [] { Specify2ThetaDialog(CurSpectrum); }},
        {DividerCaption, nullptr, true},
        {"Input Ini-file            'i'", InputIniFile},
        {"Input TARQ dat-file", WithErrMsg([] { ReadIniFile(false); })},
        {"Save Ini-file", WithErrMsg(SaveIniFile)},
        {"Make a Frame of INI-File", MakeIniFrame},
        {"Exit                         Esc  ", [] { if (Form1) Form1->Exit1Click(); }}},
       nullptr},
      {"&Settings",
       {{"Set the Main Mode", [] { SetMainModeDialog(); BlankGraph(); }},
        {"Number of Phases", SetNumberOfPhasesDialog},
        {"Scale Mode", [] { GraphModesDialog(); if (PickMode != 0) RedrawGraph(); }},
        {"Analysis Modes", SetFitModesDialog},
        {"Reset Weights", ResetWeights},
        {"Form and Font Sizes", FormAndFontSizes},
        {"Reset the Program", ResetTheProgram},
        {"Various Options ", VariousOptionsMenu}},
       nullptr},
      {"&Graph",
       {{"the Spectrum               'G'", [] { GraphTheSpectrum(0, MaskWholeSpectrum); }},
        {"the Spectrum Interval   'g'", [] { GraphTheSpectrum(1, MaskInterval); }},
        {"the Fitted Interval", GraphFittedInterval},
        {"the Peak Model", SmoothModelDialog},
        {"the Effective Spectrum", GraphEffectiveSpectrum},
        {"the Errors", [] {}},
        {"Several Spectra     's'", GraphSeveralSpectra},
        {"Plane Distribution", [] {
           EventPlaneDistribution();
           if (DialogResult != 0) {
             ButtonMask = MaskPlaneDistribution;
             ApplyButtonMask();
           }
         }},
        {"Theoretical hkls or peaks ", ShowTheoreticalMarks},
        {"a GPH-file", [] { DrawGphFile(); if (DialogResult != 0) { ButtonMask = MaskNone; ApplyButtonMask(); } }},
        {"Show Set of Points", ShowSetOfPoints}},
       nullptr},
      {"&Mark",
       {{"Interval Bounds", MarkIntervalBounds},
        {"Peak Model Bounds", WithErrMsg([] { WithClickedBounds(PeakModelBoundsMarked); })},
        {"Set of Points", MarkSetOfPoints},
        {"Assign the Models", AssignPointModels},
        {"Sum  Spectrum Interval", WithErrMsg([] { WithClickedBounds(SumSpectrumInterval); })},
        {"Put Comments on the Graph", PutCommentsOnGraph}},
       nullptr},
      {"&PeakModels",
       {{"Form Special Model", FormSpecialPeakModel},
        {"Make Real Peak Model", WithErrMsg([] { FormRealPeakModel(0); })},
        {"Make Double Signed Model", WithErrMsg([] { FormRealPeakModel(1); })},
        {"Move the Peak Models", [] {
           const std::string status = MovePeakModelDialog();
           if (!status.empty()) ShowStatusLines(status, "");
         }},
        {"Transform Peak Model", CorrectPeakModelBySpectrum}},
       nullptr},
      {"Transform",
       {{"Normalize the Spectrum", [] { NormalizeSpectrum(); RedrawGraph(); }},
        {"Fit the Tail of Effective Spectrum ", [] { FitEffSpectrumTail(); if (DialogResult != 0) RedrawGraph(); }},
        {"Spectrum Functions", [] { RunSpectrumFunctions(); if (PickMode != 0) RedrawGraph(); }},
        {"Spectrum Arithmetic", [] { RunSpectrumArithmetic(); if (PickMode != 0) RedrawGraph(); }},
        {"Get Absorption Coefficients", GetAbsorptionCoefficients},
        {"Events to Spectrum", TransformEventsToSpectrum},
        {"Build Background by Marked Points", BuildBackgroundCommand}},
       nullptr},
      {"&Rietveld ",
       {{"Enter Crystal Info", [] { ClearedStatusThen(RunCrystalInformationMenu); }},
        {"Rietveld Fit               r", RietveldFit},
        {"Powder Match", PowderMatch},
        {"Fourier Synthesis", [] { ClearedStatusThen(RunFourierSynthesis); }}},
       nullptr},
      {"&Info",
       {{"about the Spectrum", ShowSpectrumSettings},
        {"about the Variance", ShowVarianceInfo},
        {"about Phases", ShowPhaseInformation},
        {"about Atoms", ShowAtomicInformation},
        {"about HKLs", ShowHklInformation},
        {"about Parameters", WithErrMsg(EditParameterArray)},
        {"about Par.Errors", ShowParametersAndErrors},
        {"about Fit Controls", EditFitControls},
        {"about Fit Quality", ShowFitQuality},
        {"about d-spacings", ShowDSpacings},
        {"about INI-file", AskIniFileName},
        {"about Set of Points", ShowPointsAndModels}},
       nullptr},
      {"&Pelix", {}, [] { ErrMsg.clear(); RunPowderIndexing(); }},
      {"&Kesta", {}, Kesta},
      {"&Help",
       {{"General", General1Click},
        {"Getting Started", GettingStarted1Click},
        {"Menu Comments", MenuComments1Click},
        {"Operations with Graphs", OperationswithGraphs1Click},
        {"Examples of INI-files", Examples1Click}},
       nullptr},
      {"&Test", {}, TestMenu},
      {"&Tirsal", {}, [] {
         // Item 4 means: mark the interval bounds and the set of points, then show the mode again.
         // The loop ends on any other item, and the checks below act on that item.
         EnterTirsalMode();
         int item = 1;
         for (;;) {
           RunTirsalMode(item);
           if (item != 4) break;
           MarkIntervalBounds();
           MarkSetOfPoints();
         }
         if (item == 1) return;  // Cancel
         // Item 5 hands over to Kesta, which restores the saved mask itself.
         if (item == 5) {
           Kesta();  // keeps the graph button mask
           return;   // and shows the set of points with the fit
         }
         // The other items redraw unless the fit of index 3 is pending, then show the set of
         // points.
         if (!FitPending[3]) RedrawGraph();
         ShowSetOfPoints();
       }},
  };
  return table;
}

// Must equal the "&Test" caption in the table; MenuMayRun and SetMainMenusEnabled compare against
// it.
const std::string TestMenuCaption = "&Test";

// A name for a menu item made of the letters and digits of its caption.
std::string ItemName(const std::string& caption, int index) {
  // "&Show the Spectrum" with index 7 gives "ShowtheSpectrum7". The running index, shared by top
  // and sub items, keeps the names distinct even when captions reduce to the same letters.
  std::string name;
  for (char c : caption)
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  // A caption with no letters or digits still gets a name, e.g. "N12".
  if (name.empty()) name = "N";
  return name + std::to_string(index);
}

// "&Test" stays on during a pick, so it may run while one waits; never while a
// computation is under way, whose data it would overwrite.
bool MenuMayRun(const std::string& top) {
  // A busy computation blocks every menu, "&Test" included.
  if (BusyDepth() > 0) return false;
  return top == TestMenuCaption || CommandsAllowed();
}

// Runs a command of the main window unless a computation, a pick or a STOP loop is
// under way.
void Guarded(const std::string& top, const Command& command) {
  // An empty command is skipped quietly.
  if (!command) return;
  if (!MenuMayRun(top)) return;
  command();
}

}  // namespace

// ---------------------------------------------------------------------------

const std::vector<std::string>& MainMenuCaptions() {
  // The captions are collected once, in table order.
  static const std::vector<std::string> captions = [] {
    std::vector<std::string> c;
    for (const auto& t : MenuTable()) c.push_back(t.Caption);
    return c;
  }();
  return captions;
}

// An unknown caption, or a top that is itself a command, gives an empty list; a divider's caption
// is included.
std::vector<std::string> MainMenuItemCaptions(const std::string& top) {
  std::vector<std::string> captions;
  for (const auto& t : MenuTable())
    if (t.Caption == top)
      for (const auto& item : t.Items) captions.push_back(item.Caption);
  return captions;
}

bool CommandsAllowed() {
  if (!menusEnabled || BusyDepth() > 0) return false;
  // Without an application object there is no wait loop to block on.
  return !Application || Application->WaitDepth() == 0;
}

void SetMainMenusEnabled(bool on) {
  menusEnabled = on;
  if (!Form1 || !Form1->MainMenu1) return;
  for (int i = 0; i < Form1->MainMenu1->Count(); ++i) {
    TMenuItem* item = Form1->MainMenu1->Item(i);
    // "&Test" is never switched off, so it stays usable during a pick.
    if (item->Caption() != TestMenuCaption) item->SetEnabled(on);
  }
}

bool RunMenuCommand(const std::string& top, const std::string& caption) {
  if (!Form1) return false;
  // An empty caption names the top-level item itself, which is how commands such as "&Kesta" are
  // reached.
  TMenuItem* item = caption.empty() ? Form1->TopMenu(top) : Form1->MenuItem(top, caption);
  if (!item) return false;
  TMenuItem* topItem = Form1->TopMenu(top);
  // A sub-item can only run while its top menu is enabled as well as itself.
  if (!item->Enabled() || (topItem && !topItem->Enabled())) return false;
  if (!MenuMayRun(top)) return false;
  // Click runs the item's OnClick, which goes through Guarded and checks again.
  item->Click();
  return true;
}

// ---------------------------------------------------------------------------

TForm1::TForm1() : TForm("Form1") {
  Image1 = Add<TImage>("Image1");
  Image2 = Add<TImage>("Image2");
  Image3 = Add<TImage>("Image3");
  // Buttons are numbered from 1, so slot 0 of Buttons is left unset.
  for (int n = 1; n <= GraphButtonCount; ++n) {
    TButton* button = Add<TButton>("Button" + std::to_string(n));
    // Each handler holds its own button number by value.
    button->OnClick = [n] { GraphButtonClick(n); };
    button->Hide();
    Buttons[static_cast<size_t>(n)] = button;
  }
  Label1 = Add<TLabel>("Label1");
  Label2 = Add<TLabel>("Label2");
  Label1->Hide();
  Label2->Hide();
  Image2->OnMouseDown = [this](TMouseButton button, TShiftState shift, int x, int y) {
    Image2MouseDown(button, shift, x, y);
  };
  BuildMenu();
  // Key preview lets the form see key presses before the focused control, so the shortcuts in
  // Form1KeyDown work anywhere in the window.
  SetKeyPreview(true);
  OnKeyDown = [this](int& key, TShiftState shift) { Form1KeyDown(key, shift); };
  OnClose = [this](TCloseAction& action) { FormClose(action); };
  SetCaption(ProgramTitle);
  SetColor(ButtonFaceColor());
}

TForm1::~TForm1() {
  // The form stops using the menu before the MainMenu1 member is destroyed, which happens after
  // this body.
  SetMenu(nullptr);
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::BuildMenu() {
  // A new menu replaces any earlier one.
  MainMenu1 = std::make_unique<TMainMenu>();
  int index = 0;
  for (const auto& top : MenuTable()) {
    TMenuItem* topItem = MainMenu1->Add(ItemName(top.Caption, ++index), top.Caption);
    if (top.Items.empty()) {
      const std::string caption = top.Caption;
      Command run = top.Run;
      // Top-level commands are guarded under their own caption.
      topItem->OnClick = [caption, run] { Guarded(caption, run); };
      continue;
    }
    for (const auto& item : top.Items) {
      if (item.Divider) {
        TMenuItem* divider = topItem->Add("N1", item.Caption);
        divider->SetEnabled(false);
        continue;
      }
      TMenuItem* menuItem = topItem->Add(ItemName(item.Caption, ++index), item.Caption);
      // Sub-items are guarded under their top caption, which lets every "&Test" item run during a
      // pick.
      const std::string caption = top.Caption;
      Command run = item.Run;
      menuItem->OnClick = [caption, run] { Guarded(caption, run); };
    }
  }
  SetMenu(MainMenu1.get());
}

// Captions are compared exactly, "&" and trailing blanks included; the first match wins.
TMenuItem* TForm1::TopMenu(const std::string& caption) const {
  if (!MainMenu1) return nullptr;
  for (int i = 0; i < MainMenu1->Count(); ++i)
    if (MainMenu1->Item(i)->Caption() == caption) return MainMenu1->Item(i);
  return nullptr;
}

TMenuItem* TForm1::MenuItem(const std::string& top, const std::string& caption) const {
  TMenuItem* t = TopMenu(top);
  if (!t) return nullptr;
  for (int i = 0; i < t->Count(); ++i)
    if (t->Item(i)->Caption() == caption) return t->Item(i);
  return nullptr;
}

void TForm1::Form1KeyDown(int& key, TShiftState shift) {
  const bool shifted = (shift & ssShift) != 0;
  const char* top = nullptr;
  const char* caption = nullptr;
  // Letter keys arrive as upper-case codes; shift separates 'G' from 'g' and turns off the other
  // letters.
  switch (key) {
    case 'G':
      top = "&Graph";
      caption = shifted ? "the Spectrum               'G'" : "the Spectrum Interval   'g'";
      break;
    case 'S':
      if (!shifted) top = "&Graph", caption = "Several Spectra     's'";
      break;
    case 'I':
      if (!shifted) top = "&File", caption = "Input Ini-file            'i'";
      break;
    case 'R':
      if (!shifted) top = "&Rietveld ", caption = "Rietveld Fit               r";
      break;
    case VK_ESCAPE:
      // Escape first ends a running pick and consumes the key; only when none is running does it
      // ask to exit.
      if (LeavePick()) {
        key = 0;
        return;
      }
      top = "&File";
      caption = "Exit                         Esc  ";
      break;
    default:
      return;
  }
  if (!top) return;
  // The key is consumed even when RunMenuCommand then refuses the command.
  key = 0;
  // The keys obey the menus: nothing runs while they are off.
  RunMenuCommand(top, caption);
}

void TForm1::Exit1Click() {
  if (!CommandsAllowed()) return;
  ExitProgram();
}

void TForm1::FormClose(TCloseAction& action) {
  // The exit sequence ends the application itself when the user confirms.
  action = caNone;
  // During a pick the close box ends the pick; a second one asks about leaving.
  if (LeavePick()) return;
  Exit1Click();
}

void TForm1::Image2MouseDown(TMouseButton button, TShiftState /*shift*/, int x, int y) {
  GraphImageMouseDown(button, x, y);
}

// ---------------------------------------------------------------------------

namespace {
// Image2 ends at unscaled x 516 and Image3 starts there, so both edges go through the same
// ScaleToScreen value and meet without a gap.
void SizeImage(TImage* image, int x, int y, int width, int height) {
  // Edges rounded, not sizes: images that meet unscaled meet at every scale.
  image->SetBounds(ScaleToScreen(x), ScaleToScreen(y), ScaleToScreen(x + width) - ScaleToScreen(x),
                   ScaleToScreen(y + height) - ScaleToScreen(y));
  // The bottom-right pixel makes the picture take the new size at once.
  image->Canvas().SetPixel(image->Width() - 1, image->Height() - 1, clBlack);
}
}  // namespace

void LayoutMainForm(double formScale, double controlScale) {
  if (!Form1) return;
  // The font first: the menu bar is measured in it. Its drop-down menus, the
  // message boxes and the file dialogs take it too.
  TFont font = Form1->Font();
  font.Size = FontSize;
  Form1->SetFont(font);
  SetStandardDialogFont(font);
  // ScreenScale is switched between formScale for the window's own size and controlScale for its
  // contents, and it is left at controlScale on return.
  ScreenScale = formScale;
  // Wide enough for the whole menu bar: a narrower window would hide the last
  // menus behind the bar's extension button.
  const int menuWidth = Form1->Menu() ? Form1->Menu()->NeededWidth() : 0;
  // And wide enough for the graph buttons, which widen at a large font.
  ScreenScale = controlScale;
  const int extra = GraphButtonExtraWidth();
  // 630 is the unscaled graph width, widened by the extra the buttons need.
  const int graphWidth = ScaleToScreen(630 + extra);
  // And tall enough for the header's status lines.
  const int down = HeaderExtraHeight();
  ScreenScale = formScale;
  // The width is the largest of the base width, the menu bar width and the graph width; the height
  // grows with the header.
  Form1->SetBounds(0, 0, std::max({ScaleToScreen(630), menuWidth, graphWidth}), ScaleToScreen(470 + down));
  Form1->SetCaption(ProgramTitle);
  Form1->SetColor(ButtonFaceColor());
  ScreenScale = controlScale;
  // Image1 is 99 + down tall, so Image2 and Image3 start one unscaled pixel below it, at 100 +
  // down.
  SizeImage(Form1->Image1, 0, 0, GraphWidth + extra, 100 - 1 + down);
  SizeImage(Form1->Image2, 0, 100 + down, 620 - 104, 323);
  SizeImage(Form1->Image3, 516, 100 + down, 104 + extra, 323);
}

void LayoutForm2(double formScale, double controlScale) {
  // The form's size uses formScale while its images use controlScale, matching LayoutMainForm.
  ScreenScale = formScale;
  if (Form2) Form2->SetBounds(0, 0, ScaleToScreen(320), ScaleToScreen(516));
  ScreenScale = controlScale;
  if (!Form2) return;
  SizeImage(Form2->Image1, 0, 1, 310, 290);
  SizeImage(Form2->Image2, 0, 80, 516, 300);
  SizeImage(Form2->Image3, 0, 0, 516, 50);
}

void ReportSpectrumInput(const std::string& what, bool withCalibration) {
  // A report whose text starts with "Effective" always describes slot 0; any other uses the
  // current slot, clamped to 0..4.
  const int k = what.rfind("Effective", 0) == 0 ? 0 : std::clamp(CurSpectrum, 0, 4);
  const TSpectrum* s = Spectra[static_cast<size_t>(k)].get();
  if (!s) return;
  // InfoText lines are counted from 1; a missing line becomes empty.
  const std::string line1 = InfoText.Count >= 1 ? InfoText.Lines[1] : std::string();
  std::string line2 = InfoText.Count >= 2 ? InfoText.Lines[2] : std::string();
  // For Kind 1 the second status line is replaced by a fixed note.
  if (s->Kind == 1) line2 = "  2thetas, channel width=const";
  ShowStatusLines(line1, line2);
  const bool variance = what.rfind("Variance", 0) == 0;
  OutputLine(what + (variance ? s->VarFileName : s->FileName) + " input.", 1);
  if (!withCalibration) return;
  // FormatReal's text is shared: each field is copied before the next is made.
  const auto field = [](int width, int decimals, double v) { return std::string(FormatReal(width, decimals, v)); };
  // Kind 0 gives four fields of widths 11, 7, 10 and 11; any kind other than 0 or 1 gives no
  // calibration lines.
  if (s->Kind == 0) {
    OutputLine("Flight path  delay  ch-width  Bragg angle", 1);
    OutputLine(field(11, 5, s->FlightPath) + field(7, 1, s->Delay) + field(10, 1, s->ChannelWidth) +
                   field(11, 3, s->BraggAngle),
               1);
  } else if (s->Kind == 1) {
    OutputLine("   Lambda    zero ", 1);
    // The zero shift is in degrees of 2theta, where a tenth is far too coarse:
    // a measured -0.08 must not be reported as 0.0.
    OutputLine(field(11, 5, s->Wavelength) + field(9, 4, s->Delay), 1);
  }
}

void RunFitMenu(int m) {
  HideStatusLines();
  if (!ErrMsg.empty()) ShowStatusLines(ErrMsg, "");
  // RietveldFit passes 1 and PowderMatch 3, giving indices 0 and 2; the clamp keeps any other m
  // within FitPending's first four entries.
  const int mode = std::clamp(m - 1, 0, 3);
  if (DialogResult != 0 && !FitPending[static_cast<size_t>(mode)]) {
    // Five blanks, one per slot 0..4, with 'x' at the current one: CurSpectrum 2 gives "  x  ".
    SpectrumSelector = "     ";
    SpectrumSelector[static_cast<size_t>(std::clamp(CurSpectrum, 0, 4))] = 'x';
    RedrawGraph();
  }
}
