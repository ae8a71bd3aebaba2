/*
 * Builds the dialogs of the Test menu on the shared form Form2. Each routine sets DialogTitle and
 * a help block, places radio items, grids, a memo or a list box through the dialog helpers, shows
 * the form modally and then reads DialogResult, which is 0 after Cancel. TestMenu shows the twelve
 * items in a loop and hands the chosen one to a routine. Some items bring the menu back and others
 * leave it. The routines share global state: DialogResult, DialogTitle, the grid and info buffers,
 * ResFileName with its open ProtocolFile, and DebugKeys. The controls must be placed before
 * ShowModal and read only after it.
 */
#include "shell/test_menu.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/help_texts.h"
#include "core/analysis_state.h"
#include "core/common.h"
#include "core/exchange.h"
#include "core/random_estimation.h"
#include "core/ui/dialog_form.h"
#include "core/ui/dialog_helpers.h"
#include "spectra/test_data.h"

namespace {

const char* const SelectOptionText = " Select the Option ";

// TestMenu's switch numbers the items by their 1-based place in this array, so reordering the
// captions changes which routine each item starts.
const char* const TestItems[12] = {" ZazezOutput",
                                   " Membrane structure analysis",
                                   " TestRietveld",
                                   " TestAutoindexing",
                                   " TestKesta",
                                   " TestThis",
                                   " View res-file",
                                   " Make text file",
                                   " Parameter estimation + hypothesis testing",
                                   " Set debug keys",
                                   " Make calculations",
                                   " Test aniso"};

// An item of a radio menu placed by the caller, or 0 after Cancel.
int ChosenItem() {
  Form2->ShowModal();
  // DialogResult is checked before the group is read, so a cancelled menu yields 0 whatever radio
  // item was marked.
  if (DialogResult == 0) return 0;
  return SelectedItem(Form2->RadioGroup1, 1);
}

void SetItems(const char* const* items, int count, int defaultItem) {
  // count must not exceed the length of items; the captions are copied into strings and passed to
  // SetChoices together with defaultItem.
  SetChoices(std::vector<std::string>(items, items + count), defaultItem);
}

// The menu of a data-set item: title, " Select the Option ", the radio items.
int DataSetMenu(const std::string& title, const char* const* items, int count, int height) {
  DialogTitle = title;
  OpenStandardDialog(0);
  SelectHelpBlock("test_data_sets");
  MsgText = SelectOptionText;
  SetupLabel(Form2->Label9, 5, 10, LabelColor, clWhite, MsgText);
  SetItems(items, count, 1);
  // The caller passes the group height to suit its own number of data sets.
  PlaceRadioGroup(1, 1, 40, 50, 300, height);
  return ChosenItem();
}

// Repaints the whole canvas in one colour, which wipes the drawing of the previous pass before the
// next one is drawn.
void FillImage(TImage* image, int x, int y, int width, int height, TColor color) {
  image->SetBounds(x, y, width, height);
  image->Show();
  TCanvas& canvas = image->Canvas();
  canvas.Brush.Color = color;
  canvas.Brush.Style = bsSolid;
  canvas.FillRect(0, 0, canvas.Width(), canvas.Height());
}

// Five pixels form a small cross; near the canvas edge some of the arms fall outside it.
void Plus(TCanvas& canvas, int x, int y, TColor color) {
  canvas.SetPixel(x, y, color);
  canvas.SetPixel(x - 1, y, color);
  canvas.SetPixel(x + 1, y, color);
  canvas.SetPixel(x, y - 1, color);
  canvas.SetPixel(x, y + 1, color);
}

// The sample of one pass on Image2 and its histogram on Image1.
void DrawEstimationPass(const TEstimationSettings& settings, const TEstimationPass& pass) {
  FillImage(Form2->Image1, ScaleToForm(345), ScaleToForm(200), ScaleToForm(270), ScaleToForm(110), clYellow);
  FillImage(Form2->Image2, 20, ScaleToForm(85), ScaleToForm(516), ScaleToForm(110), clBlack);
  TCanvas& sample = Form2->Image2->Canvas();
  // The N sample values NumBuf[1..N] are spread over 500 scaled pixels. Example at scale 1 with N
  // = 250: step is 2, so event i is drawn at x = 2i + 5.
  const double step = static_cast<double>(ScaleToForm(500)) / settings.N;
  for (int i = 1; i <= settings.N; ++i)
    Plus(sample, Round(i * step) + 5, ScaleToForm(Round(NumBuf[static_cast<size_t>(i)])) + 5, clFuchsia);
  sample.Pen.Color = clRed;
  const int r = pass.SigmaPixels;
  // The centre line at 55 has one line SigmaPixels above it and one below, drawn across the full
  // width.
  for (int y : {55, 55 - r, 55 + r}) {
    sample.MoveTo(ScaleToForm(0), ScaleToForm(y));
    sample.LineTo(ScaleToForm(515), ScaleToForm(y));
  }
  // No event rounded into 1..100: an empty histogram.
  if (pass.HistogramMax <= 0) return;
  TCanvas& density = Form2->Image1->Canvas();
  for (int k = 1; k <= 100; ++k) {
    // Each bin of IoBlock32[1..100] becomes a percentage of the fullest bin. At scale 1, a bin
    // equal to HistogramMax sits at y = 105 - 100 = 5 and an empty bin at y = 105. Bin k is drawn
    // at x = 3k + 3, which runs from 6 to 303.
    const double share = static_cast<double>(IoBlock32[static_cast<size_t>(k)]) / pass.HistogramMax * 100;
    Plus(density, 3 * k + 3, ScaleToForm(105) - ScaleToForm(Round(share)), clBlue);
  }
}

// The results file into the memo; false, after the message every reader gives, when
// it is no regular file or too large (the memo must not stand in for it then).
bool LoadResultsMemo() {
  // Lines still buffered in the protocol stream are flushed first, so that the memo shows
  // everything written so far.
  if (ProtocolFile) std::fflush(ProtocolFile);
  if (ResFileName.empty()) return true;
  std::ifstream in;
  std::string refusal;
  // A failed open with no refusal text falls through. An unopened std::ifstream then yields no
  // lines, so the memo is shown empty.
  if (!OpenInputFile(ResFileName, in, MaxInputFileBytes, refusal) && !refusal.empty()) {
    ShowMsg(refusal);
    return false;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // The carriage return of CRLF line ends is stripped so that it does not appear in the memo.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  Form2->Memo1->SetLines(lines);
  return true;
}

}  // namespace

void TestAutoindexing() {
  const int item = DataSetMenu("Set the data for autoindexing test", IndexingTestItems, 6, 140);
  // DataSetMenu returns 0 after Cancel, and then no data set is loaded.
  if (item > 0) SetIndexingTestSet(item);
}

void TestKesta() {
  const int item = DataSetMenu("Set the data for peak analysis test", KestaTestItems, 5, 170);
  if (item > 0) SetKestaTestSpectrum(item);
}

// settings outlives the rounds of the loop. Each round rebuilds the form, runs a pass with the
// current settings and shows it. OK passes the grid values and radio choice to
// TakeEstimationAnswers, which produces the messages, and then a new round starts. Cancel leaves.
void TestRandomEstimation() {
  DialogTitle = "Test random number generator";
  SelectHelpBlock("random_estimation");
  TEstimationSettings settings;
  for (;;) {
    // Wider than the classic 560 so that no caption, number or result line is cut.
    OpenDialogForm(50, 640, 430, false);
    SelectHelpBlock("random_estimation");
    static const char* const kinds[2] = {" Uniform [0,b];   b: parameter", " Normal [a,s);  a,s: parameters"};
    SetItems(kinds, 2, settings.Choice);
    PlaceRadioGroup(1, 1, 5, 0, 300, 80);
    GridColWidths[0] = 150;
    GridColWidths[1] = 90;
    GridLabels[1] = "n of events";
    GridLabels[2] = "Tested quantity 1";
    GridLabels[3] = "Tested quantity 2";
    GridValues[1][1] = settings.N;
    GridValues[2][1] = settings.Q1;
    GridValues[3][1] = settings.Q2;
    PlaceStringGrids(310, 0, 3, 3, 1, 8);
    SetupLabel(Form2->Label5, 565, 0, LabelColor, clWhite, " Try " + std::to_string(settings.Try));
    SetupLabel(Form2->Label7, 385, 320, clBlue, clWhite, "Sample distribution density");

    // The pass runs before ShowModal so that the form opens with its sample, histogram and result
    // lines already drawn.
    const TEstimationPass pass = RunEstimationPass(settings);
    SetupLabel(Form2->Label6, 310, 65, clBlue, clWhite,
               settings.Choice == 2 ? "True parameters: a=50, sigma=20 (fixed)" : "True parameter=100");
    DrawEstimationPass(settings, pass);
    InfoText = LBREC{};
    for (const std::string& line : pass.Lines) AddInfoLine(line);
    PlaceListBox(5, 200, 330, 175);
    Form2->ShowModal();
    if (DialogResult == 0) return;
    // GridResults[1..3] take the three edited rows: number of events, quantity 1 and quantity 2.
    ReadGridResults(3, 0);
    const int choice = SelectedItem(Form2->RadioGroup1, 1);
    for (const std::string& message :
         TakeEstimationAnswers(settings, GridResults[1], GridResults[2], GridResults[3], choice))
      ShowMsg(message);
  }
}

void MakeCalculations() {
  static const char* const items[4] = {" Get arccos(X)", " Get arcsin(X)", " Get arctg(X)", " Get angles"};
  // item and x persist between rounds, so the form reopens with the last function and argument.
  int item = 1;
  double x = 0;
  for (;;) {
    DialogTitle = "Calculations";
    OpenStandardDialog(0);
    SelectHelpBlock("calculations");
    SetItems(items, 4, item);
    PlaceRadioGroup(1, 1, 5, 10, 270, 270);
    EditPrompt1 = "X = ";
    EditValue1 = FormatReal(10, 4, x);
    PlaceLabelEditPairs(10, 40, 300, 120, 1);
    Form2->ShowModal();
    if (DialogResult == 0) return;
    item = SelectedItem(Form2->RadioGroup1, 1);
    double typed = 0;
    StrToRealLoose(Form2->Edit1->Text(), typed);
    // A text that is no number keeps the last X rather than the parser's 1.001.
    if (DialogResult == 0) {
      ShowMsg("Wrong number: " + Form2->Edit1->Text());
      continue;
    }
    x = typed;
    // This is a second form for the results. OK returns to the input form and Cancel leaves the
    // calculator.
    OpenDialogForm(250, 375, 430, true);
    SelectHelpBlock("result_list");
    InfoText = LBREC{};
    for (const std::string& line : AngleCalculatorLines(item, x))
      AddInfoLine(line);
    if (InfoText.Count == 0) AddInfoLine(" Nothing to compute");
    PlaceListBox(10, 10, 340, 360);
    Form2->ShowModal();
    if (DialogResult == 0) return;
  }
}

void ViewResultsFile() {
  DialogTitle = "";
  OpenDialogForm(0, 630, 430, false);
  SelectHelpBlock("view_results");
  PlaceMemo(5, 610);
  if (!LoadResultsMemo()) {
    // Clearing DialogResult makes the caller see a refused file as a cancelled view.
    DialogResult = 0;
    return;
  }
  Form2->ShowModal();
  // Cancel keeps the file as it was; only OK replaces it by the edited text.
  if (DialogResult == 0 || ResFileName.empty()) return;
  std::string text;
  // Every memo line, the last one included, gets a "\n" terminator.
  for (const std::string& line : Form2->Memo1->Lines()) text += line + "\n";
  if (!WriteFileAtomically(ResFileName, text)) {
    ShowMsg(ResFileName + ": writing failure; the file is unchanged");
    return;
  }
  // The open file is the replaced one: later lines go to the new text.
  if (ProtocolFile) std::fclose(ProtocolFile);
  std::string refusal;
  // If reopening fails, ProtocolFile stays null; LoadResultsMemo checks for null before flushing.
  ProtocolFile = OpenOutputFile(ResFileName, true, refusal);
  if (!ProtocolFile) ShowMsg(refusal.empty() ? ResFileName + ": opening failure; " : refusal);
}

// The seven captions map to DebugKeys slots 0, 1, 2, 4, 5, 6 and 7, so slot 3 is never touched. On
// OK, every mapped slot is overwritten, and an unchecked box clears its key.
bool SetDebugKeys() {
  OpenDialogForm(250, 360, 430, false);
  SelectHelpBlock("debug_keys");
  static const char* const keys[7] = {"  Print each iteration", "  Anisotropy test", "  Indexing test",
                                      "  Powder Match test",     "  Peak Search test", "  Magnetic test",
                                      "  hkl test"};
  SetItems(keys, 7, 0);
  PlaceCheckListBox(5, 120, 240, 200);
  Form2->ShowModal();
  if (DialogResult == 0) return false;
  static const int target[7] = {0, 1, 2, 4, 5, 6, 7};
  for (int i = 0; i < 7; ++i) DebugKeys[static_cast<size_t>(target[i])] = Form2->CheckListBox1->Checked(i);
  return true;
}

int MakeTextFile() {
  std::string name;
  EditPrompt1 = "Enter filename";
  SelectHelpBlock("text_file_name");
  EnterFileName(name, 1, 1);
  if (DialogResult == 0) return 1;
  DialogTitle = "Edit the file ";
  OpenDialogForm(10, 620, 430, false);
  SelectHelpBlock("edit_file");
  PlaceMemo(0, 610);
  Form2->ShowModal();
  if (DialogResult == 0) return 2;
  if (MessageDlg("Save the file?", mtWarning, mbYes | mbNo) != mrYes) return 2;
  std::string text;
  for (const std::string& line : Form2->Memo1->Lines()) text += line + "\n";
  if (!WriteFileAtomically(name, text)) {
    // errno is read right after the failed write, so that the message names the cause of that
    // failure.
    ShowMsg(WriteFailureText(name, errno));
    return 2;
  }
  return 0;
}

// Items 6, 7 and a saved text file reopen the menu. Items 2 and 9 and a cancelled sub-dialog leave
// it directly. The remaining items end at TestMenuReflections.
void TestMenu() {
  DialogTitle = "Test";
  for (;;) {
    OpenStandardDialog(0);
    SelectHelpBlock("test_menu");
    // The menu opens with item 12 preselected.
    SetItems(TestItems, 12, 12);
    // Wide enough for the longest caption at the largest font.
    PlaceRadioGroup(1, 1, 5, 10, 380, 250);
    const int k = ChosenItem();
    if (k == 0) return;
    switch (k) {
      case 2:  // the membrane mode has its own menu
        return;
      case 3: TestRietveld(); break;
      case 4: TestAutoindexing(); break;
      case 5: TestKesta(); break;
      case 6:
        // Sub-dialogs overwrite DialogTitle, so it is reset before the menu is shown again.
        DialogTitle = "Test";
        continue;
      case 7:
        ViewResultsFile();
        DialogTitle = "Test";
        continue;
      case 8: {
        const int outcome = MakeTextFile();
        DialogTitle = "Test";
        if (outcome == 0) continue;
        if (outcome == 2) return;
        break;
      }
      case 9:
        TestRandomEstimation();
        return;
      case 10:
        if (!SetDebugKeys()) return;
        break;
      case 11: MakeCalculations(); break;
      case 12: SetTestAnisoPhase(); break;
      default: break;
    }
    TestMenuReflections();
    // DialogResult is forced to 1 even when a sub-dialog such as the data-set menu was cancelled,
    // so the caller always sees these items as completed.
    DialogResult = 1;
    return;
  }
}
