/*
 * Dialogs that read a spectrum, a variance or the effective spectrum from a file, check its
 * calibration and widths, and write, list or rebuild a spectrum from a fit. InputSpectrum drives
 * the reading in a fixed order: file name, reading options, the reading itself, widths and bounds,
 * calibration, channel x values, then FinishInput. Each dialog step returns early once
 * DialogResult is 0, and ReadChosenSpectrum restores the spectrum from a copy when the reading is
 * refused. The steps share state through globals: Form2, ChoiceList, the grid arrays, InfoText,
 * the interval bounds and the reading flags.
 */
#include "spectra/ui/spectrum_dialogs.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <memory>

#include "core/analysis_state.h"
#include "core/array_index.h"
#include "core/common.h"
#include "core/exchange.h"
#include "core/help_texts.h"
#include "core/settings_files.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "core/ui/dialog_helpers.h"
#include "spectra/spectrum_io.h"

namespace {

// Open-dialog filter: pairs of a description and its pattern, separated by '|'.
const char* const SpectrumFilter = "All|*.*;|H(*.h)|*.h;|D(*.d)|*.d;|SPC(*.spc)|*.spc;|SP(*.sp)|*.sp";
const char* const ListingHeader = " Channel     X-value             Counts        Error";
// Channels per listing window; ShowSpectrum opens one window for each block of this many channels.
constexpr int ListingPageLines = 2000;

// Creates the shared dialog form on first use, so callers can set the open dialog before any
// standard dialog has been opened.
TForm2& Form() {
  if (!Form2) ResetDialogForm(170, 400, 430);
  return *Form2;
}

// A radio dialog of ChoiceList under an optional label, with the help block
// `helpKey`: the 0-based item, or -1 after Cancel.
int AskChoice(const std::string& label, const char* helpKey) {
  OpenStandardDialog(0);
  SelectHelpBlock(helpKey);
  int y = 10;
  if (!label.empty()) {
    SetupLabel(Form2->Label1, 10, 10, LabelColor, clWhite, label);
    y = 35;
  }
  // The group height grows by 25 per choice plus a margin of 10, so 3 choices take 85.
  PlaceRadioGroup(1, 1, 10, y, 370, 25 * ChoiceList.Count + 10);
  Form2->ShowModal();
  if (DialogResult == 0) return -1;
  // SelectedItem counts from 1, so 1 is subtracted; a Default of 0 is raised to 1 so the fallback
  // always names a real item.
  return SelectedItem(Form2->RadioGroup1, std::max(ChoiceList.Default, 1)) - 1;
}

// InfoText lines are filled from index 1, and Count is set to 2 even when the second line is
// empty.
void SetInfoLines(const std::string& first, const std::string& second) {
  InfoText.Count = 2;
  InfoText.Lines[1] = first;
  InfoText.Lines[2] = second;
}

// 2theta of every channel from the first channel's angle and the angle step.
void FillAngleScale(TSpectrum& s) {
  // A channel range outside 1..MaxChannels is pulled into it before the array is touched.
  const int first = std::clamp(s.First, 1, MaxChannels);
  const int last = std::clamp(s.Last, 1, MaxChannels);
  s.Kind = 1;
  // The angle of the first channel is the base of the scale. For example x0 = 10, a width of 0.05
  // and first = 1 give channel 3 the angle 10.1.
  const double x0 = s.X[Ix(first)];
  for (int c = first; c <= last; ++c) s.X[Ix(c)] = (c - first) * s.ChannelWidth + x0;
}

// The angle step of an angular spectrum: the step of its x column when the file
// gave one, else the channel width.
double AngleStep(const TSpectrum& s) {
  const int first = std::clamp(s.First, 1, MaxChannels);
  const int last = std::clamp(s.Last, first, MaxChannels);
  // Type 4 files carry their own x column. The mean step over the range is taken: X = 10 at
  // channel 1 and 20 at channel 101 gives 0.1.
  if (s.FileFormat == 4 && last > first) {
    const double step = (s.X[Ix(last)] - s.X[Ix(first)]) / (last - first);
    // A zero or non-finite step, such as one from equal end values, falls back to the channel
    // width.
    if (std::isfinite(step) && step != 0) return step;
  }
  return s.ChannelWidth;
}

// A spectrum read from another file than the one it held starts from the defaults
// of its kind, not from the calibration, widths, background and interval of the
// last file (a fit may have refined them for other data): the defaults file gives
// the instrument's values, an x column the angle step. Only the angle step of an
// angular file without x values is kept: nothing else says it.
void StartFromDefaults(TSpectrum& s) {
  // A spectrum as created; its constructor clears the reading flags, which stay.
  static const std::unique_ptr<const TSpectrum> fresh = [] {
    // The reading flags are saved and then put back, so building the template does not alter the
    // current reading. The lambda runs only on the first call.
    const bool errorColumn = HaveErrorColumn;
    const int weightMode = WeightMode;
    auto created = std::make_unique<const TSpectrum>();
    HaveErrorColumn = errorColumn;
    WeightMode = weightMode;
    return created;
  }();
  const TSpectrum& d = *fresh;
  // Saved before ChannelWidth is overwritten, because an angular file without x values has no
  // other source for its step.
  const double angleStep = s.ChannelWidth;
  s.Width0 = d.Width0;
  s.DeltaWidth0 = d.DeltaWidth0;
  s.Width1 = d.Width1;
  s.Width2 = d.Width2;
  s.BackgroundMode = d.BackgroundMode;
  s.BackgroundCoeffs = d.BackgroundCoeffs;
  s.CorrectionFactor = d.CorrectionFactor;
  s.Abs1 = d.Abs1;
  s.Abs2 = d.Abs2;
  s.SampleShape = d.SampleShape;
  s.ChannelWidth = d.ChannelWidth;
  s.Delay = d.Delay;
  s.BraggAngle = d.BraggAngle;
  s.FlightPath = d.FlightPath;
  s.Wavelength = d.Wavelength;
  // When a defaults record exists, its width and wavelength always win. Its time-of-flight
  // calibration is used only for Kind 0.
  if (const TDefaultsRecord* u = SpectrumDefaults()) {
    s.Width0 = u->Width0;
    s.Wavelength = u->Wavelength;
    if (s.Kind == 0) {
      s.ChannelWidth = u->ChannelWidth;
      s.Delay = u->Delay;
      s.BraggAngle = u->BraggAngle;
      s.FlightPath = u->FlightPath;
    }
  }
  // An angular spectrum has no delay; its step comes from the x column for type 4, otherwise from
  // the width saved above.
  if (s.Kind == 1) {
    s.Delay = 0;
    s.ChannelWidth = s.FileFormat == 4 ? AngleStep(s) : angleStep;
  }
  // The analysis interval restarts as the whole range just read.
  s.AnalysisFirst = s.First;
  s.AnalysisLast = s.Last;
}

// Width information, the spectrum's analysis bounds and its background mode.
void CheckWidthsAndBounds(TSpectrum& s) {
  // Column widths of the label and value columns of the grid.
  GridColWidths[0] = 170;
  GridColWidths[1] = 70;
  const char* const labels[] = {"Width B (chan) = ", "Delta WidthB (chan) = ", "Width E (chan) = ",
                                "Width 2 = ",        "Beginning (chan) = ",    "End (chan) = "};
  // Bounds left from a longer spectrum are shown inside the channels just read.
  const int lo = std::clamp(s.First, 1, MaxChannels);
  // hi is at least lo, so the clamps below always have a valid range even when Last < First.
  const int hi = std::clamp(s.Last, lo, MaxChannels);
  // Example: with channels 1..500 read and a stored AnalysisLast of 1000, the grid shows 500.
  const int shownFirst = std::clamp(s.AnalysisFirst, lo, hi);
  const int shownLast = std::clamp(s.AnalysisLast, shownFirst, hi);
  const double values[] = {s.Width0, s.DeltaWidth0, s.Width1, s.Width2,
                           static_cast<double>(shownFirst), static_cast<double>(shownLast)};
  // Grid rows are filled from index 1; row r shows labels[r-1] and values[r-1].
  for (size_t r = 1; r <= 6; ++r) {
    GridLabels[r] = labels[r - 1];
    GridValues[r][1] = values[r - 1];
  }
  OpenStandardDialog(0);
  SelectHelpBlock("widths_and_bounds");
  SetupLabel(Form2->Label1, 10, 8, LabelColor, clWhite, "Check width information, analysis bounds");
  PlaceStringGrids(10, 30, 6, 6, 1, 10);
  SetupLabel(Form2->Label2, 10, 170, LabelColor, clWhite, "Select the background mode");
  ChoiceList = BackgroundKinds;
  // Background modes start at -1 and radio items at 1, so mode m is item m+2. Mode -1 is item 1,
  // clamped to the list length.
  ChoiceList.Default = std::clamp(s.BackgroundMode + 2, 1, ChoiceList.Count);
  PlaceRadioGroup(1, 2, 10, 192, 370, 120);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  // Converted to 0-based here and to a mode at the assignment below (item 0 gives mode -1),
  // matching the +2 used for the default.
  const int item = SelectedItem(Form2->RadioGroup1, ChoiceList.Default) - 1;
  // Parses the six grid cells into GridResults[1..6]; DialogResult 0 means a cell was not a
  // number.
  ReadGridResults(6);
  if (DialogResult == 0) return;  // a bad number stores nothing
  s.BackgroundMode = item - 1;
  s.Width0 = GridResults[1];
  s.DeltaWidth0 = GridResults[2];
  s.Width1 = GridResults[3];
  s.Width2 = GridResults[4];
  // The bounds stay inside the channels that hold data.
  int a = std::clamp(Round(GridResults[5]), lo, hi);
  int b = std::clamp(Round(GridResults[6]), lo, hi);
  if (a > b) std::swap(a, b);
  s.AnalysisFirst = a;
  s.AnalysisLast = b;
}

// Steps after the data are in: the interval, the settings check, the summary lines.
void FinishInput(int Mode, TSpectrum& s, int fileType) {
  // Narrows the global interval to the spectrum's channels. Interval 100..900 with channels 1..500
  // becomes 100..500, length 401; a disjoint pair is swapped so that the length stays positive.
  IntervalFirst = std::max(IntervalFirst, s.First);
  IntervalLast = std::min(IntervalLast, s.Last);
  if (IntervalFirst > IntervalLast) std::swap(IntervalFirst, IntervalLast);
  IntervalLength = IntervalLast - IntervalFirst + 1;
  bool ok = true;
  if (Mode == 2) {
    SetInfoLines("Variance read in", "");
  } else if (Mode == 1) {
    // A working spectrum replaces the interval with its full range and clears the correction flags
    // of the old data.
    XAxisInD = false;
    IntervalFirst = s.First;
    IntervalLast = s.Last;
    IntervalLength = s.Last - s.First + 1;
    // The check's verdict goes to IoOK only; DialogResult is still set to 1 below.
    CheckSpectrumInfo(CurSpectrum, ok);
    IoOK = ok;
    s.Loaded = true;
    s.Normalized = false;
    s.AbsCorrected = false;
    s.NormalizedInFile = false;
    // Formats below 4 are binary or plain count files, and the summary tells that Poisson variance
    // was set up for them.
    const std::string second = s.FileFormat < 4 ? "  Poisson variance set up" : "";
    SetInfoLines("The spectrum read in." + second, second);
    ReportSingleZeroes(CurSpectrum);
    // A type 4 file gave x values that must stay; other angular files get their scale from the
    // first angle and the step.
    if (fileType != 4 && s.Kind == 1) FillAngleScale(s);
  } else {
    CheckSpectrumInfo(0, ok);
    IoOK = ok;
    SetInfoLines("Effective spectrum available", "");
  }
  // Reaching this point counts as success for the caller whatever the check found.
  DialogResult = 1;
}

// The file type and the kind chosen in the reading dialog.
struct TReadingChoice {
  // Defaults used only until AskReadingOptions fills the choice.
  int FileType = 1;
  int Kind = 0;
};

// The open dialog: false after Cancel; the chosen directory is remembered.
bool AskSpectrumFile(const std::string& title, std::string& name) {
  Form().OpenDialog1.Title = title;
  // The dialog starts in the last remembered spectrum directory.
  RunOpenDialog(Form().OpenDialog1, name, SpectrumFilter, "", SpectrumDir);
  if (DialogResult == 0) return false;
  // Only a non-empty parent is kept, so a bare file name does not clear the remembered directory.
  if (const std::string dir = std::filesystem::path(ResolveFileName(name)).parent_path().string(); !dir.empty())
    SpectrumDir = dir;
  return true;
}

// The file type, the spectrum type and the reading options; the options are
// stored at once, the type and kind only returned. False after any Cancel.
bool AskReadingOptions(const std::string& title, int Mode, const TSpectrum& s, TReadingChoice& choice) {
  // The effective spectrum and the variance have no x-y text type.
  const int typeCount = Mode == 1 ? 4 : 3;
  // A variance keeps its own format apart from the spectrum's.
  const int currentType = Mode == 2 ? s.VarFileFormat : s.FileFormat;
  DialogTitle = title;
  OpenStandardDialog(0);
  SelectHelpBlock("input_spectrum");
  SetupLabel(Form2->Label1, 10, 8, LabelColor, clWhite, "Select the file type:");
  ChoiceList = FileTypeNames;
  ChoiceList.Count = typeCount;
  // The remembered type is clamped to the types shown. A variance last read as type 4 is offered
  // as type 3.
  ChoiceList.Default = std::clamp(currentType, 1, typeCount);
  // Kept apart because ChoiceList is refilled for the later groups, and its Default would no
  // longer belong to this group.
  const int typeDefault = ChoiceList.Default;
  PlaceRadioGroup(1, 1, 10, 30, 370, 25 * typeCount + 10);
  // The next control goes 20 below the type group. With 4 types: 30 + 100 + 20 = 150.
  int y = 30 + 25 * typeCount + 20;
  const int kindDefault = std::clamp(s.Kind, 0, 2);
  if (Mode == 1) {
    SetupLabel(Form2->Label2, 10, y, LabelColor, clWhite, "Select the spectrum type:");
    // Kind 0..2 maps to items 1..3.
    SetChoices({" ToF Spectrum", " Angular distribution", " Any spectrum"}, kindDefault + 1);
    PlaceRadioGroup(2, 1, 10, y + 22, 370, 85);
    y += 22 + 85 + 10;
  }
  // The fourth box has no stored state; it only triggers the error-type question below.
  SetChoices({" Skip the header ", " Reverse the bytes ", " Starting channel = 1 ", " Specify error type if ASCII"}, 0);
  PlaceCheckListBox(10, y, 370, 4 * 18 + 6);
  Form2->CheckListBox1->SetChecked(0, SkipHeader);
  Form2->CheckListBox1->SetChecked(1, SwapWords);
  Form2->CheckListBox1->SetChecked(2, StartChannelOne);
  Form2->ShowModal();
  if (DialogResult == 0) return false;
  choice.FileType = SelectedItem(Form2->RadioGroup1, typeDefault);
  // Only the working spectrum lets the user change the kind; the other modes keep it.
  choice.Kind = Mode == 1 ? SelectedItem(Form2->RadioGroup2, kindDefault + 1) - 1 : s.Kind;
  SkipHeader = Form2->CheckListBox1->Checked(0);
  SwapWords = Form2->CheckListBox1->Checked(1);
  StartChannelOne = Form2->CheckListBox1->Checked(2);
  if (Form2->CheckListBox1->Checked(3)) {
    SetChoices({" Errors", " Squared errors", " Inversed squared errors"}, 1);
    // AskChoice is 0-based, so Errors gives WeightMode 0, Squared errors 1 and Inversed squared
    // errors 2.
    const int weight = AskChoice("Select the error type:", "error_type");
    if (weight < 0) return false;
    WeightMode = weight;
  }
  return true;
}

// The reading and its checks. What the dialogs chose goes into the spectrum only
// now, so that a Cancel before leaves it as it was; a refused reading puts it all
// back. False when the input ends here.
bool ReadChosenSpectrum(int Mode, TSpectrum& s, const std::string& name, const TReadingChoice& choice) {
  // A full copy taken before any field changes, so a refused reading can undo the file name,
  // format, kind and data together.
  const auto saved = std::make_unique<TSpectrum>(s);
  const bool savedErrorColumn = HaveErrorColumn;
  const auto restore = [&] {
    s = *saved;
    HaveErrorColumn = savedErrorColumn;
    DialogResult = 0;
  };
  // Compared before FileName is overwritten. Rereading the same file keeps the refined calibration
  // and widths.
  const bool newFile = Mode == 1 && name != s.FileName;
  if (Mode == 2) {
    s.VarFileName = name;
    s.VarFileFormat = choice.FileType;
  } else {
    s.FileName = name;
    s.FileFormat = choice.FileType;
  }
  s.Kind = choice.Kind;
  // A dummy name keeps the new name and format without reading any data, and counts as success.
  if (IsDummyName(name)) return true;
  ReadSpectrumData(Mode);
  // A zero maximum is treated like a failed reading.
  if (!IoOK || s.MaxCount == 0) {
    restore();
    ShowMsg("++++ Error, wrong reading");
    return false;
  }
  // A positive maximum below 1 is raised to 1, and the user may still abort, which restores
  // everything.
  if (s.MaxCount < 1) {
    s.MaxCount = 1.0;
    if (MessageDlg("Poor data scale, max < 1", mtWarning, mbYes | mbAbort) != mrYes) {
      restore();
      return false;
    }
  }
  // A variance file gives the errors, whatever its type.
  if (Mode == 2) HaveErrorColumn = true;
  // Run after the reading, because the defaults use the First, Last, X and format that the file
  // supplied.
  if (newFile) StartFromDefaults(s);
  AskPoissonVariance(CurSpectrum);
  return true;
}

// The x of every channel: d from the calibration for a time-of-flight spectrum,
// and a warning when two neighbours coincide.
void CheckChannelXs(TSpectrum& s) {
  const int first = std::clamp(s.First, 1, MaxChannels);
  const int last = std::clamp(s.Last, 1, MaxChannels);
  // Only time-of-flight channels get d from the calibration; angular X values are kept as read or
  // scaled.
  if (s.Kind == 0)
    for (int c = first; c <= last; ++c) s.X[Ix(c)] = s.ChannelToD(c);
  // Neighbours are compared in order, and only the first coincidence is reported.
  for (int c = first; c < last; ++c)
    if (s.X[Ix(c)] == s.X[Ix(c + 1)]) {
      ShowMsg("Coinciding Xs (ds or thetas)");
      break;
    }
}

}  // namespace

void InputSpectrum(int Mode) {
  // Success by default; each dialog below sets 0 on Cancel.
  DialogResult = 1;
  // Out-of-range modes or spectrum numbers fail at once, before any dialog opens.
  if (Mode < 0 || Mode > 2 || CurSpectrum < 0 || CurSpectrum > MaxSpectra) {
    DialogResult = 0;
    return;
  }
  const std::string title = std::string(Mode == 1 ? "Spectrum " : Mode == 2 ? "Variance " : "Effective spectrum ") +
                            std::to_string(CurSpectrum) + " input";
  DialogTitle = title;
  if (Mode == 0) {
    VarianceMode = 0;
    // Item 0 reads a file and item 1 builds the TK4 spectrum; the default is the first item.
    SetChoices({"Read a new effective spectrum", "Set up the TK4 effective spectrum"}, 1);
    const int item = AskChoice("", "effective_spectrum_choice");
    if (item < 0) return;
    // The effective spectrum is always spectrum 0 from here on; the caller restores CurSpectrum.
    CurSpectrum = 0;
    if (item == 1) {
      SetDefaultTK4();
      // The TK4 spectrum skips every dialog and is finished with its own stored format.
      FinishInput(Mode, *Spectra[0], Spectra[0]->FileFormat);
      return;
    }
  } else {
    VarianceMode = Mode == 1 ? 0 : 1;
  }
  TSpectrum* sp = Spectra[Ix(CurSpectrum)].get();
  if (!sp) {
    DialogResult = 0;
    return;
  }
  TSpectrum& s = *sp;
  // The dialog is seeded with the file last read into this slot.
  std::string name = Mode == 2 ? s.VarFileName : s.FileName;
  if (!AskSpectrumFile(title, name)) return;
  TReadingChoice choice;
  if (!AskReadingOptions(title, Mode, s, choice)) return;
  if (!ReadChosenSpectrum(Mode, s, name, choice)) return;
  // Widths and analysis bounds apply only to a working spectrum. Cancelling them ends the input
  // before the calibration step.
  if (Mode == 1) {
    CheckWidthsAndBounds(s);
    if (DialogResult == 0) return;
  }
  // Variances and spectra of any kind have no calibration to check.
  if (Mode != 2 && s.Kind != 2) {
    CheckTOFInfo(Mode);
    if (DialogResult == 0) return;
    // An x-y file already supplied the channel x values.
    if (choice.FileType != 4) CheckChannelXs(s);
  }
  FinishInput(Mode, s, choice.FileType);
}

void CheckTOFInfo(int Mode) {
  // No calibration is asked when MainMode is 3.
  if (MainMode == 3) return;
  if (CurSpectrum < 0 || CurSpectrum > MaxSpectra || !Spectra[Ix(CurSpectrum)]) return;
  TSpectrum& s = *Spectra[Ix(CurSpectrum)];
  // Only Kind 0 (time of flight) and Kind 1 (angular) have a calibration.
  if (s.Kind != 0 && s.Kind != 1) return;
  const bool angular = s.Kind == 1;
  // Index of the first valid channel, where an angular spectrum keeps its starting angle.
  const size_t firstX = Ix(std::clamp(s.First, 1, MaxChannels));
  GridColWidths[0] = 170;
  GridColWidths[1] = 90;
  if (angular) {
    GridLabels[1] = "Zero shift (deg) =";
    GridLabels[2] = "Lambda (angst) = ";
    GridLabels[3] = "Angle step (deg) = ";
    GridLabels[4] = "Angle at chan1 (deg) = ";
    GridValues[1][1] = s.Delay;
    GridValues[2][1] = s.Wavelength;
    // The step shown is the x column's mean step for type 4 files, otherwise the channel width.
    GridValues[3][1] = AngleStep(s);
    GridValues[4][1] = s.X[firstX];
  } else {
    GridLabels[1] = "Channel width (mks) = ";
    GridLabels[2] = "Spectrum delay (chan) =";
    GridLabels[3] = "Bragg angle (deg) = ";
    GridLabels[4] = "Flight Path(m) =";
    GridValues[1][1] = s.ChannelWidth;
    GridValues[2][1] = s.Delay;
    GridValues[3][1] = s.BraggAngle;
    GridValues[4][1] = s.FlightPath;
  }
  OpenStandardDialog(0);
  SelectHelpBlock("tof_info");
  SetupLabel(Form2->Label1, 10, 8, LabelColor, clWhite,
             angular ? "Check the angular information:" : "Check the TOF - information:");
  PlaceStringGrids(10, 30, 4, 4, 1, 10);
  // The warning lines go under the four-row grid, 23 apart; y then moves past them to the optional
  // check box.
  int y = 130;
  if (angular) {
    SetupLabel(Form2->Label2, 10, y, LabelColor, clWhite, "Warning: the spectrum is 2theta array.");
    SetupLabel(Form2->Label3, 10, y + 23, LabelColor, clWhite, "Zero shift also 2theta");
    // The angular model takes neutron scattering lengths and one wavelength.
    SetupLabel(Form2->Label4, 10, y + 46, LabelColor, clWhite, "The model is for neutrons: no X-ray form");
    SetupLabel(Form2->Label5, 10, y + 69, LabelColor, clWhite, "factors, K-alpha2 or polarisation.");
    y += 96;
  }
  if (Mode == 0) {
    SetChoices({"Take spectrum 1 TOF data"}, 0);
    PlaceCheckListBox(10, y, 250, 24);
  }
  Form2->ShowModal();
  if (DialogResult == 0) return;
  // Copying from spectrum 1 takes the four time-of-flight values and skips the grid. It needs
  // spectrum 1 to exist and to differ from the current one.
  if (Mode == 0 && Form2->CheckListBox1->Checked(0) && CurSpectrum != 1 && Spectra[1]) {
    const TSpectrum& one = *Spectra[1];
    s.ChannelWidth = one.ChannelWidth;
    s.Delay = one.Delay;
    s.BraggAngle = one.BraggAngle;
    s.FlightPath = one.FlightPath;
    return;
  }
  // A bad number leaves every field unchanged.
  ReadGridResults(4);
  if (DialogResult == 0) return;  // a bad number stores nothing
  if (angular) {
    s.Delay = GridResults[1];
    s.Wavelength = GridResults[2];
    s.ChannelWidth = GridResults[3];
    // Stored where it was shown, so that the angle scale starts from it.
    s.X[firstX] = GridResults[4];
  } else {
    s.ChannelWidth = GridResults[1];
    s.Delay = GridResults[2];
    s.BraggAngle = GridResults[3];
    s.FlightPath = GridResults[4];
  }
}

void OutputSpectrum() {
  DialogResult = 1;
  const int k = CurSpectrum;
  if (SpectrumMissing(k)) {
    DialogResult = 0;
    return;
  }
  TSpectrum& s = *Spectra[Ix(k)];
  DialogTitle = "Output of the current spectrum (" + std::to_string(k) + ") " +
                KindNames[Ix(std::clamp(s.Kind, 0, 2))];
  // Angular spectra always default to writing channels as x, since their x is the angle.
  if (s.Kind == 1) OutputChannelsAsX = true;
  OpenStandardDialog(0);
  SelectHelpBlock("output_spectrum");
  SetupLabel(Form2->Label1, 10, 8, LabelColor, clWhite, "Specify the output type");
  ChoiceList = FileTypeNames;
  PlaceRadioGroup(1, 1, 10, 30, 370, 110);
  SetupLabel(Form2->Label2, 10, 152, LabelColor, clWhite, "First set all options");
  SetupButton(Form2->Button7, 250, 150, 80, 20, "Browse");
  // The Browse button runs the form's Button1Click handler.
  Form2->Button7->OnClick = [] { Form2->Button1Click(); };
  EditPrompt1 = "Digit number after comma =";
  // The digit count defaults to 0.
  EditValue1 = "0";
  PlaceLabelEditPairs(10, 250, 182, 60, 1);
  SetChoices({" Use format:   +-.zzzzzz+-E", " Output only interval  ", " Output channels as X, e.g. as d "}, 0);
  PlaceCheckListBox(10, 210, 370, 62);
  Form2->CheckListBox1->SetChecked(2, OutputChannelsAsX);
  SetChoices({"   Output of spectrum counts", "   Output of spectrum errors"}, 1);
  PlaceRadioGroup(2, 1, 10, 285, 370, 60);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  // The file type is 1-based, matching FileTypeNames.
  const int type = SelectedItem(Form2->RadioGroup1, 1);
  // 0 writes counts and 1 writes errors; the value also picks the word in the summary line.
  VarianceMode = SelectedItem(Form2->RadioGroup2, 1) - 1;
  UseExponentFormat = Form2->CheckListBox1->Checked(0);
  const bool onlyInterval = Form2->CheckListBox1->Checked(1);
  OutputChannelsAsX = Form2->CheckListBox1->Checked(2);
  // Read now, because the save dialog below runs before the number is parsed.
  const std::string digitText = Form2->Edit1->Text();
  const int first = onlyInterval ? s.AnalysisFirst : s.First;
  const int last = onlyInterval ? s.AnalysisLast : s.Last;

  // An empty output name starts the save dialog in the working directory.
  if (OutputFileName.empty()) OutputFileName = std::filesystem::current_path().string();
  Form2->SaveDialog1.Filter = "Files(.spc)|*.spc|All|*.*";
  bool ok = true;
  RunSaveDialog(Form2->SaveDialog1, OutputFileName, ok);
  if (DialogResult == 0 || !ok) {
    DialogResult = 0;
    return;
  }
  double digits = 0;
  // Counts outside 0..20, or text that is not a number, are reported, and writing goes on with 0
  // digits.
  if (!StrToRealLoose(digitText, digits) || digits < 0 || digits > 20) {
    ShowMsg("N of digits wrong= " + digitText);
    digits = 0;
    DialogResult = 1;
  }

  if (!WriteSpectrumFile(s, type, first, last, OutputFileName, Round(digits))) {
    DialogResult = 0;
    return;
  }
  // IoOK after the write picks the summary: the saved object and its number, or a failure notice.
  const std::string line1 = IoOK ? (VarianceMode == 1 ? "Variance " : "Spectrum ") + std::to_string(k)
                                 : std::string("Writing failure. Not ");
  const std::string line2 = "saved to " + OutputFileName;
  OutputLine(line2 + " " + line1, 1);
  SetInfoLines(line1, line2);
  ShowListWindow();
  DialogResult = IoOK ? 1 : 0;
}

void ShowSpectrum() {
  DialogResult = 1;
  const int k = CurSpectrum;
  if (SpectrumMissing(k)) {
    DialogResult = 0;
    return;
  }
  const TSpectrum& s = *Spectra[Ix(k)];
  const int decimals = ListingDecimals(s);
  const int first = std::clamp(s.First, 1, MaxChannels);
  const int last = std::clamp(s.Last, 1, MaxChannels);
  // One window per 2000 channels. Channels 1..4500 give pages starting at 1, 2001 and 4001, the
  // last holding 500 lines.
  for (int page = first; page <= last; page += ListingPageLines) {
    DialogTitle = "Spectrum " + std::to_string(k) + " " + s.FileName;
    InfoText.Count = 0;
    // Each page is rebuilt from an empty InfoText and stops at the page size or the last channel.
    for (int c = page; c <= last && InfoText.Count < ListingPageLines; ++c)
      AddInfoLine(SpectrumListingLine(s, c, decimals));
    ShowListWindow(ListingHeader);
    // Cancelling a page stops the listing without showing the rest.
    if (DialogResult == 0) return;
  }
}

void MakeFitSpectrum() {
  DialogResult = 1;
  const TFitCurveFunction& model = FitCurveFunction(MainMode);
  // No fit counts as done when pending flags 0, 2 and 3 are all set, or when the mode has no model
  // function.
  if ((FitPending[0] && FitPending[2] && FitPending[3]) || !model) {
    ShowMsg("No fitting has been performed");
    DialogResult = 0;
    return;
  }
  DialogTitle.clear();
  OpenStandardDialog(0);
  SelectHelpBlock("fit_to_spectrum");
  SetupLabel(Form2->Label1, 10, 8, LabelColor, clWhite, "A separate spectrum will be built");
  SetupLabel(Form2->Label2, 10, 31, LabelColor, clWhite, "   using the fitted parameters");
  // The items are spectrum numbers 1..4. The default is the spectrum after the current one
  // (CurSpectrum 2 offers 3), or 1 when CurSpectrum is MaxSpectra or above.
  SetChoices({"1", "2", "3", "4"}, CurSpectrum >= MaxSpectra ? 1 : std::max(CurSpectrum, 0) + 1);
  PlaceRadioGroup(1, 1, 10, 60, 200, 110);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  const int target = SelectedItem(Form2->RadioGroup1, ChoiceList.Default);
  // The target first becomes a full copy, so everything except the counts in the analysis bounds
  // comes from the current spectrum.
  CopySpectrum(CurSpectrum, target);
  if (DialogResult == 0) return;
  TSpectrum& t = *Spectra[Ix(target)];
  const int first = std::clamp(t.AnalysisFirst, 1, MaxChannels);
  const int last = std::clamp(t.AnalysisLast, 1, MaxChannels);
  // The third argument counts from the interval start: with IntervalFirst 100, channel 100 is
  // point 1.
  for (int c = first; c <= last; ++c) t.Counts[Ix(c)] = model(target, c, c - IntervalFirst + 1);
  // The stored minimum and maximum are refreshed after the counts change.
  t.FindMinMax();
  ErrMsg = "  Fit -> spectrum " + std::to_string(target);
}
