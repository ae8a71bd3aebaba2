/*
 * Two menu loops that run operations on spectra. RunSpectrumFunctions shows a function menu and
 * then, for the chosen item, a second dialog giving the result spectrum, the auxiliary numbers and
 * the item's own controls. It copies the current spectrum into that result spectrum and runs the
 * operation on the copy. RunSpectrumArithmetic repeats the same shape with an operation menu and
 * an operand dialog. Both loops go on until Cancel or the exit item, and they remember the last
 * choices in globals such as LastFunctionItem, LastResultSpectrum, Smoother and the Fourier flags,
 * so each dialog opens with the previous answers.
 */
#include "spectra/ui/spectrum_function_dialogs.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "core/help_texts.h"
#include "core/analysis_state.h"
#include "core/array_index.h"
#include "core/common.h"
#include "core/exchange.h"
#include "core/spectrum.h"
#include "core/text_lines.h"
#include "core/ui/dialog_form.h"
#include "core/ui/dialog_helpers.h"
#include "core/ui/plotting.h"
#include "core/ui/text_window.h"
#include "spectra/spectrum_functions.h"

namespace {

// Values 1..8 follow the order of the items in the function menu, so SelectedItem maps straight
// onto them.
enum FunctionItem {
  fiCompress = 1,
  fiOutliers,
  fiSmooth,
  fiEnvelope,
  fiFourier,
  fiInterpolate,
  fiSpecial,
  fiExit,
};

const char* const OptionPrompt = " Select the option";

// Creates the shared dialog form on first use.
TForm2& Form() {
  if (!Form2) ResetDialogForm(170, 400, 430);
  return *Form2;
}

// Grid labels and values use 1-based rows; the value goes in column 1.
void SetGridRow(int row, const std::string& label, double value) {
  GridLabels[Ix(row)] = label;
  GridValues[Ix(row)][1] = value;
}

// ---------------------------------------------------------------- function menu

// The first dialog: the item chosen, or 0 for Cancel and the exit item.
int AskFunctionItem() {
  DialogTitle = "Function of Spectrum " + std::to_string(CurSpectrum);
  SetChoices({"Compress the spectrum", "Correct the marked outliers", "Smooth the spectrum",
              "Build the envelope from below", "Make Fourier transform", "Interpolate the spectrum",
              "Special analysis", "       E X I T"},
             LastFunctionItem);
  OpenStandardDialog(0);
  SelectHelpBlock("spectrum_functions");
  TForm2& f = Form();
  SetupLabel(f.Label1, 10, 8, LabelColor, clWhite, OptionPrompt);
  // StatusNote reports the result of the last smoothing or envelope, shown in blue; it is hidden
  // when empty.
  if (!StatusNote.empty()) SetupLabel(f.Label2, 10, 30, clWhite, clBlue, StatusNote);
  PlaceRadioGroup(1, 1, 10, 55, 370, 230);
  SetupLabel(f.Label3, 10, 300, LabelColor, clWhite, "To shift the spectrum click on Interpolate,");
  SetupLabel(f.Label4, 10, 325, LabelColor, clWhite, "To convert Sp(chan) to Sp(d) click on Interpolate");
  f.ShowModal();
  if (DialogResult == 0) return 0;
  const int item = SelectedItem(f.RadioGroup1, ChoiceList.Default);
  // The exit item 8 and Cancel both give 0, which ends the loop.
  return item == fiExit ? 0 : item;
}

void DrawBothSpectra(TImage* image, int T) {
  const TSpectrum& a = *Spectra[Ix(CurSpectrum)];
  const TSpectrum& b = *Spectra[Ix(T)];
  // Bounds are put in order and clamped, so reversed analysis bounds still draw.
  const int first = std::clamp(std::min(a.AnalysisFirst, a.AnalysisLast), 1, MaxChannels);
  const int last = std::clamp(std::max(a.AnalysisFirst, a.AnalysisLast), 1, MaxChannels);
  // The step keeps the points within half the buffer, so both curves fit. With 4000 channels past
  // first and a half buffer of 1000: step 5, 801 points.
  const int step = (last - first) / (NumBufSize / 2) + 1;
  const int points = (last - first) / step + 1;
  for (int i = 1; i <= points; ++i) {
    const int c = first + (i - 1) * step;
    // The first half of NumBuf holds the current spectrum, the second half the result spectrum T,
    // at the same channels.
    NumBuf[Ix(i)] = a.Counts[c];
    NumBuf[Ix(points + i)] = b.Counts[c];
  }
  DrawModelAndSpectrum(image->Canvas(), points, 2, nullptr);
}

// Passes of the smoothing (mode 0) or the envelope (1) until Quit or Cancel.
void RunSmoothing(int mode, int T, int subtractChoice) {
  // Only the first pass searches; later passes reuse what that search set up.
  bool search = true;
  // The radio group defaults to Quit, then keeps the user's last choice.
  int choice = 3;
  for (;;) {
    if (!SmoothSpectrumPass(mode, T, search)) return;
    search = false;
    OpenStandardDialog(0);
    SelectHelpBlock("smoothing");
    TForm2& f = Form();
    SetupLabel(f.Label1, 10, 5, LabelColor, clWhite, " Graph of both spectra");
    f.Image1->SetBounds(ScaleToForm(10), ScaleToForm(28), ScaleToForm(370), ScaleToForm(200));
    f.Image1->Show();
    DrawBothSpectra(f.Image1, T);
    DialogTitle = " Set the smoother ";
    SetDialogTitle(clBlack);
    GridColWidths[0] = 150;
    GridColWidths[1] = 90;
    SetGridRow(1, " Smoother= ", Smoother);
    PlaceStringGrids(10, 235, 1, 1, 1, 10);
    // The cell text before the dialog is kept to tell a typed value from an untouched one.
    const std::string shown = f.StringGrid1->Cell(0, 0);
    SetChoices({" Less smoothing", " More smoothing", " Quit + Put Res to Spec" + std::to_string(T)}, choice);
    PlaceRadioGroup(1, 1, 10, 265, 370, 100);
    f.ShowModal();
    if (DialogResult == 0) return;
    choice = SelectedItem(f.RadioGroup1, choice);
    const std::string typed = f.StringGrid1->Cell(0, 0);
    ReadGridResults(1);
    if (DialogResult == 0) return;
    // Quit keeps the last pass in T and writes the status note. The envelope is subtracted only
    // when the user asked for it.
    if (choice == 3) {
      StatusNote = (mode == 0 ? "The smooothed spectrum 1 put to spectrum " : "Envelope from below put to spectrum ") +
                   std::to_string(T);
      if (mode == 1 && SubtractEnvelope) SubtractEnvelopeFrom(T, subtractChoice);
      return;
    }
    // The smoothers weigh the curvature by the strength: a larger one smooths more.
    if (typed != shown) Smoother = GridResults[1];
    else if (choice == 1) Smoother /= 1.25;
    else Smoother *= 1.25;
    SmootherPositive = Smoother > 0;
  }
}

void RunOutlierCorrection() {
  if (MarkedCount <= 0) {
    CorrectMarkedOutliers(0);  // says that nothing is marked
    return;
  }
  DialogTitle = "Count correction";
  SetChoices({"Set to zero", "Replace by halfsum"}, 1);
  OpenStandardDialog(0);
  SelectHelpBlock("outlier_correction");
  SetupLabel(Form().Label1, 10, 10, LabelColor, clWhite, "Specify the correction mode");
  PlaceRadioGroup(1, 1, 10, 35, 370, 70);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  // Item 1 sets marked points to zero and item 2 replaces them by the half-sum, passed as 0 and 1.
  CorrectMarkedOutliers(SelectedItem(Form2->RadioGroup1, 1) - 1);
}

void RunSpecialAnalysis(int T) {
  int sourceFirst = 0, sourceLast = 0;
  // Checks the new bounds and supplies the source channel range used by the analysis.
  if (!CheckSpecialBounds(NewFirst, NewLast, sourceFirst, sourceLast)) return;
  // Channel count of the energy axis, shown before the user confirms.
  const int n = NewLast - NewFirst + 1;
  DialogTitle = " Special analysis";
  SetChoices({" t -> E,  E=(m*C)/t^2 ", " t -> v,  E=(C)/t "}, 1);
  OpenStandardDialog(0);
  SelectHelpBlock("special_analysis");
  TForm2& f = Form();
  SetupLabel(f.Label1, 10, 10, LabelColor, clWhite, "Secify the energy channel mode");
  PlaceRadioGroup(1, 1, 10, 35, 370, 70);
  GridColWidths[0] = 150;
  GridColWidths[1] = 90;
  SetGridRow(1, " Coefficient C = ", 1.0);
  PlaceStringGrids(10, 120, 1, 1, 1, 10);
  SetupLabel(f.Label2, 10, 155, LabelColor, clWhite, "Number of channels in E-axis = " + std::to_string(n));
  f.ShowModal();
  if (DialogResult == 0) return;
  // 0 is the t -> E conversion and 1 the t -> v conversion.
  const int mode = SelectedItem(f.RadioGroup1, 1) - 1;
  ReadGridResults(1);
  if (DialogResult == 0) return;
  SpecialAnalysis(T, NewFirst, NewLast, mode, GridResults[1], sourceFirst, sourceLast);
}

// The second dialog: the result spectrum, the auxiliary data and the item's own
// controls. Returns the number of grid rows placed.
int PlaceFunctionDialog(int item) {
  const TSpectrum& cur = *Spectra[Ix(CurSpectrum)];
  // Only interpolation and the special analysis show rows 4 and 5, the new bounds.
  const bool fiveRows = item == fiInterpolate || item == fiSpecial;
  // Taken from the function menu's list before SetChoices below replaces it.
  DialogTitle = ChoiceList.Items[Ix(item - 1)];
  OpenStandardDialog(0);
  SelectHelpBlock("function_data");
  TForm2& f = Form();
  SetupLabel(f.Label1, 10, 8, LabelColor, clWhite, " Put the result to Spectrum: ");
  SetChoices({"1", "2", "3", "4"}, LastResultSpectrum);
  PlaceRadioGroup(1, 4, 10, 30, 370, 40);
  SetupLabel(f.Label2, 10, 80, LabelColor, clWhite, " Enter auxiliary data ");
  GridColWidths[0] = 150;
  GridColWidths[1] = 90;
  switch (item) {
    // Compression starts from a factor of 2; the value becomes K after OK.
    case fiCompress: SetGridRow(1, " Compressor= ", 2); break;
    case fiOutliers: SetGridRow(1, " Marked points= ", MarkedCount); break;
    case fiSmooth:
    case fiEnvelope: SetGridRow(1, " Smoother= ", Smoother); break;
    case fiFourier: SetGridRow(1, " Fraction for smooth ", FourierFraction); break;
    default: SetGridRow(1, " ", 0); break;
  }
  // Compression offers the whole spectrum; the other items offer the analysis bounds.
  SetGridRow(2, " Interval_I1 ", item == fiCompress ? cur.First : cur.AnalysisFirst);
  SetGridRow(3, " Interval_I2 ", item == fiCompress ? cur.Last : cur.AnalysisLast);
  SetGridRow(4, " New I1 = ", cur.First);
  SetGridRow(5, " New I2 = ", cur.Last);
  // Rows 4 and 5 are always filled but are shown only for the five-row items.
  const int rows = fiveRows ? 5 : 3;
  PlaceStringGrids(10, 102, rows, rows, 1, 10);
  if (item == fiEnvelope) {
    SetupLabel(f.Label3, 10, 225, LabelColor, clWhite, " Subtract the envelope, send the result to:");
    // The default, item 3, subtracts nothing.
    SetChoices({" Spectrum 4", " Current spectrum", " No subtraction"}, 3);
    PlaceRadioGroup(2, 1, 10, 248, 370, 85);
  } else if (item == fiFourier) {
    SetChoices({" Find periodicities", " Smooth the data", " Make Real of Fourier"}, 1);
    PlaceCheckListBox(10, 225, 370, 70);
    f.CheckListBox1->SetChecked(0, FindPeriodicities);
    f.CheckListBox1->SetChecked(1, FourierSmoothData);
    f.CheckListBox1->SetChecked(2, MakeRealFourier);
  } else if (item == fiInterpolate) {
    SetupLabel(f.Label3, 10, 225, LabelColor, clWhite, " Select the interpolation mode ");
    SetChoices({" Simple interpolation", " Spectrum(d) -> Spectrum(chan)", " Spectrum(chan) -> Spectrum(d)",
                " Build the background by marked points"},
               1);
    PlaceRadioGroup(2, 1, 10, 248, 370, 110);
  }
  return rows;
}

// The values read after OK go to the remembered choices; false on wrong new bounds.
bool StoreFunctionData(int item) {
  const TForm2& f = Form();
  if (item == fiSmooth || item == fiEnvelope) {
    Smoother = GridResults[1];
    SmootherPositive = Smoother > 0;
  }
  if (item == fiFourier) {
    FindPeriodicities = f.CheckListBox1->Checked(0);
    FourierSmoothData = f.CheckListBox1->Checked(1);
    MakeRealFourier = f.CheckListBox1->Checked(2);
    // The smoothing fraction is capped at 1.
    FourierFraction = std::min(1.0, GridResults[1]);
  }
  if (item == fiInterpolate || item == fiSpecial) {
    // New bounds are clamped to 1..MaxInterval and must span at least two channels: 10..10 is
    // refused.
    NewFirst = std::max(1, Round(GridResults[4]));
    NewLast = std::min(MaxInterval, Round(GridResults[5]));
    if (NewLast <= NewFirst) {
      ShowMsg("Wrong new spectrum bounds");
      return false;
    }
  }
  if (item == fiInterpolate) {
    // Only interpolation uses the old bounds, from rows 2 and 3.
    OldFirst = Round(GridResults[2]);
    OldLast = Round(GridResults[3]);
  }
  return true;
}

// The operation of the item on the copy of the current spectrum in T.
void RunFunctionOperation(int item, int T, int K, int subChoice) {
  // Every operation works on this copy in T, so the current spectrum itself is untouched.
  CopySpectrum(CurSpectrum, T);
  switch (item) {
    case fiCompress:
      CompressSpectrum(K, T);
      if (DialogResult != 0) {
        DialogTitle = "Compression";
        ShowListWindow();
      }
      break;
    case fiOutliers: RunOutlierCorrection(); break;
    // Mode 0 ignores the subtraction choice; 3 is passed.
    case fiSmooth: RunSmoothing(0, T, 3); break;
    case fiEnvelope: RunSmoothing(1, T, subChoice); break;
    case fiFourier: {
      bool listed = false;
      FourierTransformSpectrum(T, listed);
      if (listed) {
        DialogTitle = "Periods detected";
        ShowListWindow();
      }
      break;
    }
    case fiInterpolate:
      // Items 1..4 of the interpolation group choose simple interpolation, d to channel, channel
      // to d, or a background built from marked points.
      if (subChoice == 1) InterpolateSpectrum(T, NewFirst, NewLast);
      else if (subChoice == 2) ConvertChannelAxis(T, NewFirst, NewLast, 0);
      else if (subChoice == 3) ConvertChannelAxis(T, NewFirst, NewLast, 1);
      else BuildBackgroundCommand();
      break;
    case fiSpecial: RunSpecialAnalysis(T); break;
    default: break;
  }
}

// The second dialog and the operation; false when the loop must end.
bool RunFunctionItem(int item) {
  const int rows = PlaceFunctionDialog(item);
  TForm2& f = Form();
  f.ShowModal();
  // Cancelling the second dialog returns to the function menu instead of ending the loop.
  if (DialogResult == 0) return true;
  // The items are "1".."4", so the item number is the result spectrum number.
  const int T = SelectedItem(f.RadioGroup1, LastResultSpectrum);
  const int subChoice = SelectedItem(f.RadioGroup2, item == fiEnvelope ? 3 : 1);
  ReadGridResults(rows);
  if (DialogResult == 0) return true;
  LastResultSpectrum = T;
  // The compressor is at least 1; a typed 0 or a negative becomes 1.
  const int K = std::max(1, Round(GridResults[1]));
  // Items 1 and 2 of the envelope group subtract, and item 3 does not.
  if (item == fiEnvelope) SubtractEnvelope = subChoice != 3;
  // Wrong new bounds end the whole loop, not just this item.
  if (!StoreFunctionData(item)) return false;
  RunFunctionOperation(item, T, K, subChoice);
  // After an operation runs, the menu defaults to the exit item.
  LastFunctionItem = fiExit;
  return true;
}

// ---------------------------------------------------------------- arithmetic menu

const char* ArithmeticFormula(int op) {
  // The formula shown at the top of the operand dialog.
  switch (op) {
    case aoMove: return "sp_i  - > sp_j";
    case aoAdd:
    case aoSubtract:
    case aoMultiply:
    case aoDivide: return "sp_i * sp_j -> sp_4";
    case aoConstant: return " c  - > sp_i";
    case aoWithConstant: return "sp_i * c  - > sp_i";
    case aoExchange: return "sp_i < - > sp_j";
    case aoErrorsToCounts: return "sp_i.e < - > sp_j.y";
    case aoLogarithm: return "ln( sp_i)  - > sp_i";
    default: return "sqrt( sp_i)  - > err_i";
  }
}

// True for Move, the four two-spectrum operations, Exchange and errors-to-counts, which all show
// the sp j group.
bool UsesSecondSpectrum(int op) {
  return op == aoMove || (op >= aoAdd && op <= aoDivide) || op == aoExchange || op == aoErrorsToCounts;
}

// The first dialog: the operation chosen, or 0 for Cancel and the exit item.
int AskArithmeticItem() {
  DialogTitle = "Spectrum arithmetic";
  SetChoices({"Move the spectra", "   Add the spectra", "   Subtract the spectra", "   Multiply the spectra",
              "   Divide the spectra", "Make constant spectrum/errors", "Operation: spectrum * constant",
              "   Exchange 2 spectra", "Turn errors to counts", "LN of the spectrum", "  Make Poisson variance",
              "           E X I T "},
             LastArithmeticItem);
  OpenStandardDialog(0);
  SelectHelpBlock("spectrum_arithmetic");
  TForm2& f = Form();
  PlaceRadioGroup(1, 1, 10, 10, 370, 350);
  f.ShowModal();
  if (DialogResult == 0) return 0;
  const int op = SelectedItem(f.RadioGroup1, ChoiceList.Default);
  // Item 12 is the exit item, returned as 0 like Cancel.
  return op == 12 ? 0 : op;
}

// The second dialog: the formula, sp i (and sp j), and the operation's own controls.
void PlaceOperandDialog(int op) {
  // Taken from the operation menu's list before SetChoices replaces it.
  DialogTitle = ChoiceList.Items[Ix(op - 1)];
  OpenStandardDialog(0);
  SelectHelpBlock("arithmetic_operands");
  TForm2& f = Form();
  SetupLabel(f.Label1, 10, 8, LabelColor, clWhite, ArithmeticFormula(op));
  const std::initializer_list<std::string> spectra = {"   Eff.", "Spectrum 1", "Spectrum 2", "Spectrum 3",
                                                      "Spectrum 4"};
  SetupLabel(f.Label2, 10, 32, LabelColor, clWhite, "Select sp i");
  // Item 1 is the effective spectrum 0, so spectrum k is item k+1.
  SetChoices(spectra, std::clamp(CurSpectrum, 0, MaxSpectra) + 1);
  PlaceRadioGroup(1, 1, 10, 55, 180, 140);
  if (UsesSecondSpectrum(op)) {
    SetupLabel(f.Label3, 200, 32, LabelColor, clWhite, "Select sp j");
    // sp j defaults to item 3, Spectrum 2.
    SetChoices(spectra, 3);
    PlaceRadioGroup(2, 1, 200, 55, 180, 140);
  }
  if (op == aoSubtract) {
    SetChoices({"Suppress negative values in difference"}, 1);
    PlaceCheckListBox(10, 205, 370, 25);
    f.CheckListBox1->SetChecked(0, SuppressNegative);
  }
  if (op == aoConstant || op == aoWithConstant) {
    EditPrompt1 = " Constant = ";
    EditValue1 = "1";
    PlaceLabelEditPairs(10, 150, 205, 100, 1);
    SetChoices({" Apply operation to errors"}, 1);
    PlaceCheckListBox(10, 232, 370, 25);
    f.CheckListBox1->SetChecked(0, ApplyToErrors);
  }
  if (op == aoWithConstant) {
    SetupLabel(f.Label3, 200, 32, LabelColor, clWhite, " Select operation ");
    // The constant operation lives in the second radio group, which is free because this operation
    // has no sp j.
    SetChoices({" + const", " - const (res>0)", " * const", " / const", " - min", " shift C"}, 1);
    PlaceRadioGroup(2, 1, 200, 55, 180, 140);
  }
}

// One arithmetic pass: false when the loop ends.
bool RunArithmeticPass() {
  const int op = AskArithmeticItem();
  if (op == 0) return false;
  PlaceOperandDialog(op);
  TForm2& f = Form();
  const bool second = UsesSecondSpectrum(op);
  const bool withConstant = op == aoConstant || op == aoWithConstant;
  f.ShowModal();
  if (DialogResult == 0) return true;
  // i and j are spectrum numbers 0..4, 0 being the effective spectrum. Single-spectrum operations
  // pass i as j.
  const int i = SelectedItem(f.RadioGroup1, 1) - 1;
  const int j = second ? SelectedItem(f.RadioGroup2, 3) - 1 : i;
  // The constant operation is 0-based: 0 is + const and 5 is shift C.
  const int constantOp = op == aoWithConstant ? SelectedItem(f.RadioGroup2, 1) - 1 : 0;
  double C = 0.0;
  if (withConstant) {
    StrToRealLoose(f.Edit1->Text(), C);
    if (DialogResult == 0) return true;
    ApplyToErrors = f.CheckListBox1->Checked(0);
  }
  if (op == aoSubtract) SuppressNegative = f.CheckListBox1->Checked(0);
  RunArithmeticOperation(op, i, j, C, constantOp);
  // After a run, the menu defaults to the exit item.
  LastArithmeticItem = 12;
  return true;
}

}  // namespace

void RunSpectrumFunctions() {
  // Without a current spectrum, nothing opens.
  if (SpectrumMissing(CurSpectrum)) {
    DialogResult = 0;
    return;
  }
  for (;;) {
    const int item = AskFunctionItem();
    if (item == 0) break;
    // The next menu defaults to the following item. A cancelled Smooth (3) offers Envelope (4); a
    // completed run resets the default to exit.
    LastFunctionItem = item + 1;
    if (!RunFunctionItem(item)) break;
  }
}

void RunSpectrumArithmetic() {
  while (RunArithmeticPass()) {
  }
  // After the arithmetic, spectrum 1 is always current.
  CurSpectrum = 1;
}

void BuildBackgroundCommand() {
  // The text window opens only when the background was built.
  if (!BuildBackgroundByMarkedPoints()) return;
  ShowTextForm(250, 350, 450, 1);
  Form3->Memo1->AddLine("Background put to Spectrum 2");
  Form3->Memo1->AddLine("The current spectrum without background");
  Form3->Memo1->AddLine("put to Spectrum 4");
  Form3->ShowModal();
}
