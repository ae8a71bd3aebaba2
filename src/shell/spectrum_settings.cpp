/*
 * Edits the settings of one spectrum in Form2's shared string grid and shows the variance report.
 * FillGrid copies 14 fields of the spectrum into GridLabels and GridValues, with rows 6–9
 * relabelled for angular spectra. After OK, EditSpectrumInfo calls ReadGridResults, and
 * StoreGridResults checks the values and writes them back. CheckSpectrumInfo then decides ok.
 * ShowSpectrumSettings runs the editor over spectra 1..MaxSpectra and then spectrum 0, stopping at
 * the first Cancel or failed check.
 */
#include "shell/spectrum_settings.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/help_texts.h"
#include "core/analysis_state.h"
#include "core/capacities.h"
#include "core/code_page.h"
#include "core/exchange.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/spectrum.h"
#include "crystal/fit_setup.h"
#include "core/text_lines.h"
#include "core/ui/dialog_form.h"
#include "spectra/spectrum_io.h"

namespace {

// Rows are 1-based; index 0 of every row table is unused.
constexpr int SettingRows = 14;

// Time-of-flight captions; FillGrid replaces rows 6–9 for Kind 1.
const std::array<const char*, SettingRows + 1> TofCaptions = {
    "",
    "Beginning =",
    "End =",
    "Interval beginning =",
    "Interval end =",
    "Background Mode =",
    "Channel width (mks) =",
    "Delay(chan) =",
    "Bragg angle(deg) =",
    "Flight Path(m) =",
    "Width 0 (chan) =",
    "Delta Width0(chan) =",
    "Width 1 = ",
    "Width 2 = ",
    "ToF=0 / Angular=1 / Any=2"};

// Indexed by FileFormat 1..4; other formats show no label.
const std::array<const char*, 5> FileTypeTexts = {"", " 2 byte binary    ", " 4 byte binary    ",
                                                  " ASCII free field ", " X,Y,[err]        "};

// Null for s outside 0..MaxSpectra or a spectrum not created.
TSpectrum* SpectrumOf(int s) {
  if (s < 0 || s > MaxSpectra) return nullptr;
  return Spectra[static_cast<size_t>(s)].get();
}

// CheckFitInterval clears ok for a range it refuses.
bool ChannelRangeAccepted(int a, int b) {
  bool ok = true;
  CheckFitInterval(a, b, ok);
  return ok;
}

void FillGrid(const TSpectrum& sp) {
  const bool angular = sp.Kind == 1;
  for (int r = 1; r <= SettingRows; ++r) GridLabels[static_cast<size_t>(r)] = TofCaptions[static_cast<size_t>(r)];
  if (angular) {
    GridLabels[6] = "Angle step (deg) =";
    GridLabels[7] = "Zero shift(deg) =";
    GridLabels[8] = "1st channel angle(deg) =";
    GridLabels[9] = "Wave length(Angs) =";
  }
  // Clamped because row 8 of an angular spectrum reads X at the first channel.
  const int first = std::clamp(sp.First, 0, MaxChannels);
  const std::array<double, SettingRows + 1> values = {
      0.0,
      static_cast<double>(sp.First),
      static_cast<double>(sp.Last),
      static_cast<double>(sp.AnalysisFirst),
      static_cast<double>(sp.AnalysisLast),
      static_cast<double>(sp.BackgroundMode),
      sp.ChannelWidth,
      sp.Delay,
      angular ? sp.X[static_cast<size_t>(first)] : sp.BraggAngle,
      angular ? sp.Wavelength : sp.FlightPath,
      sp.Width0,
      sp.DeltaWidth0,
      sp.Width1,
      sp.Width2,
      static_cast<double>(sp.Kind)};
  for (int r = 1; r <= SettingRows; ++r) GridValues[static_cast<size_t>(r)][1] = values[static_cast<size_t>(r)];
}

// Channels outside the arrays would be read and written past their ends.
int ChannelOf(double v) { return std::clamp(Round(v), 1, MaxChannels); }

// Repairs the range before storing anything. Example: first 100, last 50, a 30, b 200 gives range
// 50..100 and interval 50..100. Background outside −1..7 becomes 1.
void StoreGridResults(TSpectrum& sp, const std::string& name) {
  int first = ChannelOf(GridResults[1]);
  int last = ChannelOf(GridResults[2]);
  if (first > last) std::swap(first, last);
  int a = Round(GridResults[3]);
  int b = Round(GridResults[4]);
  if (a < first || a > last) a = first;
  if (b < first || b > last) b = last;
  if (a > b) std::swap(a, b);
  int background = Round(GridResults[5]);
  if (background < -1 || background > 7) background = 1;
  // A refused range sets DialogResult 0 and leaves the spectrum unchanged.
  if (!ChannelRangeAccepted(first, last)) {
    DialogResult = 0;
    return;
  }
  // Read before row 14 overwrites Kind, so row 9 goes to the field of the kind the grid was shown
  // for.
  const bool angular = sp.Kind == 1;
  sp.First = first;
  sp.Last = last;
  sp.AnalysisFirst = a;
  sp.AnalysisLast = b;
  sp.BackgroundMode = background;
  sp.ChannelWidth = GridResults[6];
  sp.Delay = GridResults[7];
  sp.BraggAngle = GridResults[8];
  if (angular)
    sp.Wavelength = GridResults[9];
  else
    sp.FlightPath = GridResults[9];
  sp.Width0 = GridResults[10];
  sp.DeltaWidth0 = GridResults[11];
  sp.Width1 = GridResults[12];
  sp.Width2 = GridResults[13];
  sp.Kind = std::clamp(Round(GridResults[14]), 0, 2);  // only three kinds exist
  std::string fileName = name;
  TrimBlanks(fileName);
  sp.FileName = fileName;
}

std::string FileNameOf(int s) {
  const TSpectrum* sp = SpectrumOf(s);
  return sp ? sp->FileName : std::string();
}

}  // namespace

// ok is false on entry and only CheckSpectrumInfo can set it true.
void EditSpectrumInfo(const std::string& title, int s, bool& ok) {
  ok = false;
  TSpectrum* sp = SpectrumOf(s);
  if (!sp || !Form2) {
    DialogResult = 0;
    return;
  }
  DialogTitle = title;
  GridColWidths[0] = 190;
  GridColWidths[1] = 90;
  FillGrid(*sp);
  OpenDialogForm(10, 620, 430, false);
  SelectHelpBlock("spectrum_info");
  PlaceStringGrids(10, 5, SettingRows, SettingRows, 1, 10);
  SetupLabel(Form2->Label1, 10, 315, LabelColor, clWhite, "SpName=");
  SetupEdit(Form2->Edit1, 80, 313, 500, sp->FileName);
  const int type = sp->FileFormat;
  if (type >= 1 && type <= 4)
    SetupLabel(Form2->Label2, 330, 10, LabelColor, clWhite, FileTypeTexts[static_cast<size_t>(type)]);
  // The normalization and absorption notes are shown only for Kind 0.
  if (sp->Kind == 0) {
    SetupLabel(Form2->Label3, 330, 35, LabelColor, clWhite,
               std::string(sp->Normalized ? "" : " not ") + " normalized for eff.spectrum ");
    SetupLabel(Form2->Label4, 330, 60, LabelColor, clWhite,
               std::string(sp->AbsCorrected ? "" : " not ") + " corrected for absorption    ");
  }
  Form2->ShowModal();
  if (DialogResult == 0) return;
  ReadGridResults(SettingRows);
  // ReadGridResults may clear DialogResult, so it is checked again before storing.
  if (DialogResult == 0) return;  // a bad number stores nothing
  StoreGridResults(*sp, Form2->Edit1->Text());
  if (DialogResult == 0) return;
  CheckSpectrumInfo(s, ok);
}

// Spectra that are absent are skipped; the effective spectrum comes last, after spectra
// 1..MaxSpectra.
void ShowSpectrumSettings() {
  bool ok = true;
  for (int s = 1; s <= MaxSpectra; ++s) {
    if (!SpectrumOf(s)) continue;
    EditSpectrumInfo("Spectrum " + std::to_string(s) + " = " + FileNameOf(s), s, ok);
    if (DialogResult == 0 || !ok) return;
  }
  if (!SpectrumOf(0)) return;
  EditSpectrumInfo("Effective Spectrum = " + FileNameOf(0), 0, ok);
}

// One dialog per present spectrum. Cancel on any of them ends the report.
void ShowVarianceInfo() {
  DialogResult = 1;
  for (int s = 1; s <= MaxSpectra; ++s) {
    const TSpectrum* sp = SpectrumOf(s);
    if (!sp) continue;
    const int first = std::clamp(sp->AnalysisFirst, 1, MaxChannels);
    // Clamping last to at least first keeps n ≥ 1; example: interval 101..200 gives n = 100, and
    // an error sum of 50 shows 0.5.
    const int last = std::clamp(sp->AnalysisLast, first, MaxChannels);
    double errors = 0, counts = 0;
    for (int c = first; c <= last; ++c) {
      errors += sp->Errors[static_cast<size_t>(c)];
      counts += sp->Counts[static_cast<size_t>(c)];
    }
    const double n = last - first + 1;
    InfoText.Count = 2;
    InfoText.Lines[1] = " Variance " + std::to_string(s) + " = " +
                        (IsBlankStr(sp->VarFileName) ? std::string(" No file name ! ") : sp->VarFileName);
    InfoText.Lines[2] = "Interval average error/counts = " + FormatRealTrim(3, errors / n) + " / " +
                        FormatRealTrim(3, counts / n);
    DialogTitle = "Spectrum " + std::to_string(s) + " = " + sp->FileName;
    OpenDialogForm(10, 620, 430, false);
    SelectHelpBlock("variance_info");
    PlaceListBox(5, 5, 600, 365);
    Form2->ShowModal();
    if (DialogResult == 0) return;
  }
}
