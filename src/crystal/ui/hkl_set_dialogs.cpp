/*
 * Fill the reflection lists and space groups of phases. FormHklSet generates lists over a d range
 * for the ticked phases, and InputHklSetFromFile reads one phase's list from a file; both show the
 * generation report and mark the powder-match arrays for preparation. A phase's non-standard group
 * comes from a file, from counts and text lines typed on screen and parsed back, or from a name in
 * the data base. DMin and DMax keep their values between calls and give the next defaults.
 * DialogResult reports the outcome: 0 on Cancel or refused input, 1 on success in most paths.
 */
#include "crystal/ui/hkl_set_dialogs.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "core/file_names.h"
#include "core/help_texts.h"
#include "core/analysis_state.h"
#include "core/common.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "core/ui/dialog_helpers.h"
#include "core/ui/text_window.h"
#include "crystal/hkl.h"
#include "crystal/fit_setup.h"
#include "crystal/hkl_sets.h"
#include "crystal/space_groups.h"

namespace {

std::string Number(double x) { return FormatRealTrim(4, x); }

// The phases whose lists are formed: phase 1 at least, even before any phase is set.
int PhasesToForm() { return std::clamp(NPhases, 1, MaxPhases); }

// The generation report (also written to the results file) in a list box.
void ShowHklReport() {
  // The whole record is reset before the report lines go in.
  InfoText = LBREC{};
  for (const std::string& line : ReportHklGeneration())
    AddInfoLine(line);
  OpenStandardDialog(0);
  SelectHelpBlock("result_list");
  PlaceListBox(5, 10, 380, 340);
  Form2->ShowModal();
}

// One operation as formulae ("-x+0.5,y,-z"); the parser reads it back.
std::string OperationText(const LATTICE& p, int j) {
  // Each output coordinate t lists the axes whose rounded rotation entry is nonzero, with that
  // entry's sign, then the translation: a row with -1 on x and translation 0.5 gives "-x+0.5".
  static const char axes[] = {'x', 'y', 'z'};
  std::string text;
  for (int t = 1; t <= 3; ++t) {
    std::string f;
    for (int c = 1; c <= 3; ++c) {
      const int r = Round(p.Rotation[t][c][j]);
      if (r == 0) continue;
      if (r < 0) f += '-';
      else if (!f.empty()) f += '+';
      f += axes[c - 1];
    }
    const double tr = p.Translation[t][j];
    if (tr != 0) {
      const std::string number = Number(tr);
      // A plus appears only between an axis term and a positive translation; a negative number
      // brings its own minus, and a lone translation has no sign.
      if (tr > 0 && !f.empty()) f += '+';
      f += number;
    }
    // A row with no axis and no translation is written "0".
    if (f.empty()) f = "0";
    text += (t > 1 ? "," : "") + f;
  }
  return text;
}

}  // namespace

void FormHklSet() {
  const int phases = PhasesToForm();
  for (int phase = 1; phase <= phases; ++phase) {
    const size_t ph = static_cast<size_t>(phase);
    // Either answer lets the forming go on: Yes also resets the phase's first atom record, and
    // both set AtomCount to 1.
    if (Phases[ph].AtomCount != 0) continue;
    const int answer = MessageDlg("No atomic information for phase " + std::to_string(phase) + ". Still form?",
                                  mtConfirmation, mbYes | mbNo);
    if (answer == mrYes) ResetAtom(Atoms[1][ph]);
    Phases[ph].AtomCount = 1;
  }
  // An index outside 0..MaxSpectra gives no current spectrum, so the interval's d range is not
  // read.
  const TSpectrum* current = CurSpectrum >= 0 && CurSpectrum <= MaxSpectra
                                 ? Spectra[static_cast<size_t>(CurSpectrum)].get()
                                 : nullptr;
  // Short-d time-of-flight data reach below 0.5 A: the interval's own range is offered.
  if (current && current->Loaded && IntervalSpectrumRead()) GetIntervalDRange(DMin, DMax);
  // "Not above zero" also catches NaN; the fallback is 0.5.
  if (!(DMin > 0)) DMin = 0.5;
  // A reversed range scales DMax by 10: DMin 0.5 and DMax 0.3 give 3; DMax 0 stays 0, and the grid
  // then offers 20.
  if (DMax < DMin) DMax = 10 * DMax;

  DialogTitle = "Form hkl";
  OpenStandardDialog(0);
  SelectHelpBlock("form_hkl");
  WhiteLabel(Form2->Label1, 5, 5, "Select the symmetry");
  SetChoices({"Use the actual symmetry", "Use the triclinic symmetry"}, std::clamp(HklSymmetryChoice, 0, 1) + 1);
  PlaceRadioGroup(1, 1, 5, 28, 300, 60);
  GridLabels[1] = "dmin =";
  GridValues[1][1] = DMin == 0 ? 0.75 : DMin;
  GridLabels[2] = "dmax =";
  GridValues[2][1] = DMax == 0 ? 20 : DMax;
  GridColWidths[0] = 100;
  GridColWidths[1] = 100;
  PlaceStringGrids(5, 125, 2, 2, 1, 8);
  const TSpectrum* first = Spectra[1].get();
  // The channel range of spectrum 1 is only displayed; without that spectrum it reads 0 - 0.
  const int from = first ? first->AnalysisFirst : 0, to = first ? first->AnalysisLast : 0;
  WhiteLabel(Form2->Label2, 5, 98, " hkl forming in d-range");
  WhiteLabel(Form2->Label3, 5, 180, FormatReal(8, 0, from) + "  -  " + FormatReal(8, 0, to) + " channels");
  WhiteLabel(Form2->Label4, 5, 205, " hkl forming for the phases: ");
  std::vector<std::string> items;
  for (int phase = 1; phase <= phases; ++phase) items.push_back("   Phase " + std::to_string(phase));
  SetChoices(items, 0);
  PlaceCheckListBox(5, 228, 200, 20 * phases + 6);
  // All phases start ticked.
  for (int i = 0; i < phases; ++i) Form2->CheckListBox1->SetChecked(i, true);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  // The choice is kept 0-based for the next opening, where 1 is added back.
  HklSymmetryChoice = std::clamp(Form2->RadioGroup1->ItemIndex(), 0, 1);
  ReadGridResults(2);
  if (DialogResult == 0) return;
  const double dmin = GridResults[1], dmax = GridResults[2];
  // Negative values are refused but zero is allowed; DMin is stored before dmax is checked, so a
  // bad dmax still leaves the new DMin.
  if (dmin < 0) {
    ShowMsg("Wrong d_min " + Number(dmin));
    DialogResult = 0;
    return;
  }
  DMin = dmin;
  if (dmax < 0) {
    ShowMsg("Wrong d_max " + Number(dmax));
    DialogResult = 0;
    return;
  }
  DMax = dmax;
  // A reversed entry is swapped: 5 and 1 become the range 1..5.
  if (DMax < DMin) std::swap(DMin, DMax);
  for (int phase = 1; phase <= phases; ++phase) {
    if (!Form2->CheckListBox1->Checked(phase - 1)) continue;
    LATTICE& p = Phases[static_cast<size_t>(phase)];
    // The current cell lengths are copied into CellCopy[1..3] of each ticked phase before its list
    // is generated.
    p.CellCopy[1] = p.A;
    p.CellCopy[2] = p.B;
    p.CellCopy[3] = p.C;
    GenerateHkls(phase, DMin, DMax);
  }
  ShowHklReport();
  // Only the powder match has a record per reflection; the other arrays stay prepared.
  SetPreparePending(1 << 2, true);
  DialogResult = 1;
}

void InputHklSetFromFile() {
  double dLow = 0, dHigh = 0;
  GetIntervalDRange(dLow, dHigh);
  // The defaults come from the interval: dmin at most 999, dmax at least 0.5, swapped if reversed.
  DMin = std::min(999.0, dLow);
  DMax = std::max(0.5, dHigh);
  if (DMax < DMin) std::swap(DMin, DMax);

  DialogTitle = "Input hkl set from a file";
  OpenStandardDialog(0);
  SelectHelpBlock("hkl_file");
  WhiteLabel(Form2->Label5, 5, 5, "Select the phase");
  SetChoices({" 1", " 2", " 3", " 4"}, 1);
  PlaceRadioGroup(1, 4, 5, 28, 300, 45);
  EditPrompt1 = "dmin =";
  EditValue1 = FormatReal(8, 4, DMin);
  EditPrompt2 = "dmax =";
  EditValue2 = FormatReal(10, 4, DMax);
  EditPrompt3 = "hkl file name =";
  EditValue3 = "";
  PlaceLabelEditPairs(5, 130, 90, 240, 3);
  WhiteLabel(Form2->Label6, 5, 165, "Check the d-range of input hkls");
  Form2->ShowModal();
  if (DialogResult == 0) return;
  // Four phases are always offered, whatever NPhases is; the index is clamped to 0..3 and shifted
  // to 1..4.
  const int phase = std::clamp(Form2->RadioGroup1->ItemIndex(), 0, 3) + 1;
  double dmin = 0, dmax = 0;
  StrToRealLoose(Form2->Edit1->Text(), dmin);
  StrToRealLoose(Form2->Edit2->Text(), dmax);
  if (DialogResult == 0) return;
  std::string name = Form2->Edit3->Text();
  TrimBlanks(name);
  std::ifstream f;
  std::string refusal;
  // The file is opened before the d values are checked, so a missing file is reported first; the
  // refusal text from OpenInputFile wins over "No file".
  if (!OpenInputFile(name, f, MaxInputFileBytes, refusal)) {
    ShowMsg(refusal.empty() ? "No file " + name : refusal);
    DialogResult = 0;
    return;
  }
  if (dmin < 0) {
    ShowMsg("Wrong d_min " + Number(dmin));
    DialogResult = 0;
    return;
  }
  DMin = dmin;
  // Unlike "Form hkl", a reversed range is refused here, not swapped.
  if (dmax < 0 || dmax < DMin) {
    ShowMsg("Wrong d_max " + Number(dmax));
    DialogResult = 0;
    return;
  }
  DMax = dmax;
  // Here No cancels, whereas "Form hkl" goes on after either answer.
  if (Phases[static_cast<size_t>(phase)].AtomCount == 0 &&
      MessageDlg("No atomic information for phase " + std::to_string(phase) + ". Proceed?", mtConfirmation,
                 mbYes | mbNo) != mrYes) {
    DialogResult = 0;
    return;
  }
  // The opened stream goes to ReadHklFile, which reads it for the chosen phase.
  ReadHklFile(f, phase);
  ShowHklReport();
  // Only the powder match has a record per reflection; the other arrays stay prepared.
  SetPreparePending(1 << 2, true);
  DialogResult = 1;
}

void ReadNonStandardSpaceGroup(int phase, bool fromCommandFile) {
  if (!fromCommandFile) {
    DialogTitle = "Non-standard space group file";
    std::string name = SpaceGroupFileName;
    EnterFileName(name, 0);
    if (DialogResult == 0) return;
    SpaceGroupFileName = name;
  }
  std::ifstream f;
  std::string refusal;
  // A file name taken from a command file is opened as it stands, with no prompt.
  if (!OpenInputFile(SpaceGroupFileName, f, MaxInputFileBytes, refusal)) {
    ShowMsg(refusal.empty() ? "No file " + SpaceGroupFileName : refusal);
    DialogResult = 0;
    return;
  }
  ReadNonStandardGroupFile(f, phase, fromCommandFile);
  // A failed read or a command-file call returns without the confirmation window, leaving
  // DialogResult as the reader set it.
  if (DialogResult == 0 || fromCommandFile) return;
  ShowTextForm(250, 350, 450, 1);
  // When no text form is available, only DialogResult is set.
  if (Form3) {
    Form3->Memo1->AddLine("Non-standard group read in.");
    Form3->Memo1->AddLine("See INFO about phase");
    Form3->ShowModal();
  }
  DialogResult = 1;
}

void EnterSpaceGroupFromScreen(int phase) {
  if (phase < 1 || phase > MaxPhases) {
    DialogResult = 0;
    return;
  }
  // The dialogs work on a copy; only a fully parsed entry is written back to the phase, so Cancel
  // or bad lines leave it untouched.
  LATTICE work = Phases[static_cast<size_t>(phase)];
  DialogTitle = "Enter space group info";
  OpenStandardDialog(0);
  SelectHelpBlock("space_group_screen");
  const char* const rows[] = {"Laue", "Setting", "Number of translations", "Number of transformations"};
  const double values[] = {static_cast<double>(work.ClassCode), static_cast<double>(work.Setting),
                           static_cast<double>(work.CentringCount), static_cast<double>(work.OperationCount)};
  for (size_t r = 1; r <= 4; ++r) {
    GridLabels[r] = rows[r - 1];
    GridValues[r][1] = values[r - 1];
  }
  GridColWidths[0] = 200;
  GridColWidths[1] = 80;
  PlaceStringGrids(5, 5, 4, 4, 1, 8);
  SetChoices({std::string("Non-") + "Centrosymmetric", "Centrosymmetric"}, work.Centric == 1 ? 2 : 1);
  PlaceRadioGroup(1, 1, 5, 105, 300, 55);
  WhiteLabel(Form2->Label1, 5, 170, " Translations as strings with 3 numbers");
  WhiteLabel(Form2->Label2, 5, 192, "  Example: 0,  0.5,  0.5");
  WhiteLabel(Form2->Label3, 5, 220, " Transformations as strings with formulae:");
  WhiteLabel(Form2->Label4, 5, 242, "  Example:  -x,     y+0.5,    -z+0.5");
  WhiteLabel(Form2->Label5, 5, 270, " Later check the input: Info about phases");
  Form2->ShowModal();
  if (DialogResult == 0) return;
  ReadGridResults(4);
  if (DialogResult == 0) return;
  work.ClassCode = Round(GridResults[1]);
  work.Setting = Round(GridResults[2]);
  // Translations are clamped to 0..3 and operations to 1..MaxSymmetryOperations: typing 5
  // translations gives 3.
  work.CentringCount = std::clamp(Round(GridResults[3]), 0, 3);
  work.OperationCount = std::clamp(Round(GridResults[4]), 1, MaxSymmetryOperations);
  // Centric becomes 1 when "Centrosymmetric" (the second item) is chosen.
  work.Centric = std::clamp(Form2->RadioGroup1->ItemIndex(), 0, 1);

  DialogTitle = "Enter strings with data";
  OpenStandardDialog(0);
  SelectHelpBlock("space_group_strings");
  PlaceMemo(5, 380);
  // The memo is pre-filled with the translations first, then the operations, in the order the
  // lines are read back.
  for (int c = 1; c <= work.CentringCount; ++c)
    Form2->Memo1->AddLine(FormatReal(6, 3, work.Centring[1][c]) + FormatReal(6, 3, work.Centring[2][c]) +
                          FormatReal(6, 3, work.Centring[3][c]));
  for (int j = 1; j <= work.OperationCount; ++j) Form2->Memo1->AddLine(OperationText(work, j));
  Form2->ShowModal();
  if (DialogResult == 0) return;
  const std::vector<std::string> lines = Form2->Memo1->Lines();
  auto wrong = [] {
    ShowMsg("Wrong space group data");
    DialogResult = 0;
  };
  // There must be at least as many lines as both counts together, and extra lines are ignored: 2
  // translations and 4 operations need 6 lines.
  if (static_cast<int>(lines.size()) < work.CentringCount + work.OperationCount) return wrong();
  for (int c = 1; c <= work.CentringCount; ++c) {
    int n = 0;
    ParseRealList(n, lines[static_cast<size_t>(c - 1)]);
    // Each translation line must hold exactly three numbers, which the parser leaves in
    // NumBuf[1..3].
    if (n != 3) return wrong();
    for (int t = 1; t <= 3; ++t) work.Centring[t][c] = NumBuf[static_cast<size_t>(t)];
  }
  for (int j = 1; j <= work.OperationCount; ++j)
    if (!ParseSymmetryOperation(lines[static_cast<size_t>(work.CentringCount + j - 1)], j, work)) return wrong();
  Phases[static_cast<size_t>(phase)] = work;
  DialogResult = 1;
}

void FindNonStandardSpaceGroup(int phase) {
  DialogTitle = "Non-standard space group";
  OpenStandardDialog(0);
  SelectHelpBlock("nonstandard_group");
  WhiteLabel(Form2->Label5, 5, 20, "Enter the name of non-standard space group");
  EditPrompt1 = "->";
  EditValue1 = "";
  PlaceLabelEditPairs(5, 40, 60, 200, 1);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  // The name goes on as typed, without trimming, and TakeNonStandardGroup decides the outcome.
  TakeNonStandardGroup(Form2->Edit1->Text(), phase);
}
