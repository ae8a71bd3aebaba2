/*
 * Draws the spectrum graph and runs the mouse picks on it. Drawing goes into three off-screen
 * pictures (header, graph and side panel), which ShowPicture stretches onto Form1's three images.
 * PlotSpectrum builds them in a fixed order: the curves on a temporary PlotBitmap copied into
 * GraphPicture, then the axis labels, the panel, the buttons, the header, and finally the marks
 * through AfterPlot. Picks such as interval clicks, point marking and model assignment wait on
 * ClickDone, which the mouse handler and the graph buttons set together with DialogResult.
 * Throughout, PickScope saves and restores PickMode, ButtonMask and the menus. The whole file
 * shares the globals IntervalFirst/Last/Length, PickMode, ButtonMask, CurSpectrum and
 * SpectrumSelector.
 */
#include "shell/graph_area.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "core/array_index.h"
#include "core/busy.h"
#include "core/analysis_state.h"
#include "core/common.h"
#include "core/help_texts.h"
#include "core/messages.h"
#include "core/plot_scale.h"
#include "core/spectrum.h"
#include "core/ui/plotting.h"
#include "platform/forms.h"
#include "platform/system.h"
#include "spectra/spectrum_io.h"
#include "crystal/hkl.h"
#include "crystal/profile_shared.h"
#include "core/param_layout.h"
#include "crystal/rietveld_model.h"
#include "shell/main_window.h"
#include "shell/graph_files.h"
#include "shell/options_dialogs.h"
#include "shell/point_popup.h"
#include "core/ui/dialog_form.h"
#include "shell/startup.h"

namespace {
// Clamped to MaxHklEntries so that loops over a phase's reflections stay inside the table.
int HklCount(int p) { return std::clamp(Phases[Ix(p)].HklCount, 0, MaxHklEntries); }
const HKLREC& HklAt(int p, int r) { return Hkls[Ix(r)][Ix(p)]; }
// The sentinel that tells TextAt to draw with a clear brush instead of filling the text's cell.
constexpr TColor NoBackground = NoPixelColor;

// Seven colours; DrawReflectionMarks uses entries 1..6, one per phase.
std::array<TColor, 7> InitialPhaseColors() {
  return {clBlack, clLime, clRed, clYellow, clWhite, clBlue, clTeal};
}
}  // namespace

// A string of '0' and '1', one character per graph button, that ApplyButtonMask turns into enabled
// states.
std::string ButtonMask = MaskNone;
std::string SavedButtonMask = MaskNone;
// The interval set by the last successful MarkIntervalByClicks.
double ClickBoundA = 0.0, ClickBoundB = 0.0;
// Pixel position of the last click in pick modes 3 and 4.
int ClickX = 0, ClickY = 0;
// The point and its pixel column currently shown while models are being assigned in pick mode 5.
int CurrentPointIndex = 0;
int CurrentPointPixel = 0;
double YMin = 0.0, YMax = 1.0;
int IntervalMode = 0;
int IntervalView = 0;
bool LongReflectionMarks = false;
TColor GraphBackColor = clMaroon;
TColor FrameColor = clMaroon;
std::array<TColor, 7> PhaseColors = InitialPhaseColors();
std::unique_ptr<TBitmap> HeaderPicture;
std::unique_ptr<TBitmap> GraphPicture;
std::unique_ptr<TBitmap> PanelPicture;

// Puts the graph settings back to their start values. The pictures are kept and only resized when
// next drawn.
void ResetGraphArea() {
  ButtonMask = MaskNone;
  SavedButtonMask = MaskNone;
  ClickBoundA = ClickBoundB = 0.0;
  ClickX = ClickY = 0;
  CurrentPointIndex = CurrentPointPixel = 0;
  YMin = 0.0;
  YMax = 1.0;
  IntervalMode = 0;
  IntervalView = 0;
  LongReflectionMarks = false;
  GraphBackColor = clMaroon;
  FrameColor = clMaroon;
  PhaseColors = InitialPhaseColors();
}

namespace {

// Only views 0..4 can hold a spectrum. Any other index gives nullptr, which the callers treat as
// "nothing to draw".
TSpectrum* SpectrumAt(int k) {
  if (k < 0 || k > 4) return nullptr;
  return Spectra[Ix(k)].get();
}

// A view counts as selected when its character, the one SelectSpectrumView sets to 'x', exists in
// the selector and is not a blank. A selector too short to reach that character selects nothing
// there.
bool Selected(const std::string& selector, int k) {
  const size_t pos = Ix(k) + 1;  // character k + 1, 1-based
  return pos - 1 < selector.size() && selector[pos - 1] != ' ';
}

int ChannelPixel(double channel) { return ChannelToPixel(channel, IntervalFirst, IntervalLength); }

// Creates the picture on first use and resizes it when the size has changed, so callers can draw
// without checking.
TBitmap& EnsurePicture(std::unique_ptr<TBitmap>& picture, int width, int height) {
  if (!picture) picture = std::make_unique<TBitmap>(width, height);
  if (picture->Width() != width || picture->Height() != height) picture->SetSize(width, height);
  return *picture;
}

// Shows an unscaled picture on an image enlarged to the image's size.
void ShowPicture(TImage* image, const TBitmap* picture) {
  if (!image || !picture) return;
  QImage& target = image->Picture().Image();
  {
    QPainter painter(&target);
    // The whole picture is scaled into the image's full rectangle. The painter is closed by its
    // scope before the repaint below.
    painter.drawImage(QRect(0, 0, target.width(), target.height()), picture->Image());
  }
  image->Canvas().SetPixel(0, 0, image->Canvas().Pixel(0, 0));  // repaint
}

void FillRect(TCanvas& canvas, int x1, int y1, int x2, int y2, TColor colour) {
  canvas.Brush.Style = bsSolid;
  canvas.Brush.Color = colour;
  canvas.FillRect(x1, y1, x2, y2);
}

// Bold text on `background`; NoBackground draws it over what is there.
// Returns where the text ends, for a value that follows its caption.
int TextAt(TCanvas& canvas, int x, int y, const std::string& text, TColor colour, int size,
            TColor background) {
  canvas.Font.Color = colour;
  canvas.Font.Size = size;
  canvas.Font.Bold = true;
  canvas.Font.FixedPitch = false;
  // The brush is cleared for NoBackground and set back to solid after the text, because FillRect
  // and other drawing on the same canvas expect a solid brush.
  canvas.Brush.Style = background == NoBackground ? bsClear : bsSolid;
  canvas.Brush.Color = background;
  canvas.TextOut(x, y, text);
  canvas.Brush.Style = bsSolid;
  return x + canvas.TextWidth(text);
}

// TextAt for a text that must end `room` pixels after x: a longer one gives up
// its middle.
int TextWithin(TCanvas& canvas, int x, int y, const std::string& text, TColor colour, int size, int room) {
  // The font is set before ElidedText measures, so the cut is made with the same font that TextAt
  // then draws in.
  canvas.Font.Size = size;
  canvas.Font.Bold = true;
  canvas.Font.FixedPitch = false;
  return TextAt(canvas, x, y, canvas.ElidedText(text, room), colour, size, NoBackground);
}

std::string BaseFileName(const std::string& name) {
  // Both separators are accepted, so a name written with backslashes is also reduced to its last
  // part.
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string ModeName(int mode) {
  switch (mode) {
    case 0: return "Rietveld analysis";
    case 1: return "PowderIndexing";
    case 2: return "PowderMatch";
    case 3: return "KESTA";
    default: return " ";
  }
}

// Draws the selected spectra of the working interval on PlotBitmap.
// On a fitted-interval graph: the fitted model of the current mode over the working
// interval, evaluated for drawing (phase code 4).
void DrawFittedCurve(double yMin, double yMax, int curve) {
  const int mode = std::clamp(MainMode, 0, MainModeCount - 1);
  const TFitCurveFunction& model = FitCurveFunction(mode);
  // Mode 1 has no fitted curve, and neither does a mode whose fitted records or model function are
  // absent.
  if (mode == 1 || !FittedRecordsHold(mode) || !model) return;
  const int k = std::clamp(CurSpectrum, 0, MaxSpectra);
  if (!SpectrumAt(k)) return;
  const int first = std::max(1, IntervalFirst);
  const int last = std::min(MaxChannels, IntervalLast);
  for (int c = first; c <= last; ++c) {
    // ModelSpectrum and ModelChannel are set for every channel before the model call.
    ModelSpectrum = k;
    ModelChannel = c;
    // The third argument is the channel's position inside the interval: 1 at IntervalFirst.
    const double value = model(k, c, c - IntervalFirst + 1);
    PlotPointOnBitmap(FitCurveColor, ChannelPixel(c), AxisValueToPixel(yMin, yMax, value), curve, c, first);
  }
}

void DrawSpectrumCurves(const std::string& selector, double yMin, double yMax) {
  DrawPlotAxes(yMin, yMax);
  // The selected views are counted first, because a single selected spectrum is drawn in
  // SpectrumColor while several use PlotColors.
  int selectedCount = 0;
  for (int k = 0; k <= 4; ++k)
    if (Selected(selector, k)) ++selectedCount;
  const int first = std::max(1, IntervalFirst);
  const int last = std::min(MaxChannels, IntervalLast);
  int curve = 0;
  for (int k = 0; k <= 4; ++k) {
    if (!Selected(selector, k)) continue;
    const TSpectrum* s = SpectrumAt(k);
    // The curve number advances even for a selected view without a spectrum, so later curves keep
    // the number of their place in the selector.
    ++curve;
    if (!s) continue;
    const TColor colour =
        selectedCount == 1 ? SpectrumColor : (k == 0 ? PlotColors[5] : PlotColors[Ix(k)]);
    for (int c = first; c <= last; ++c) {
      const int x = ChannelPixel(c);
      const int y = AxisValueToPixel(yMin, yMax, s->Counts[Ix(c)]);
      PlotPointOnBitmap(colour, x, y, std::min(curve, MaxPlotCurves), c, first);
    }
  }
  // On a fitted-interval graph (PickMode 2), the model is drawn as the curve after the last
  // spectrum.
  if (PickMode == 2) DrawFittedCurve(yMin, yMax, std::min(curve + 1, MaxPlotCurves));
}


// The status lines' first row and least spacing, and the least spacing of the
// header's own rows, unscaled.
constexpr int StatusRow = 67;
constexpr int StatusSpacing = 15;
constexpr int HeaderRowSpacing = 17;

// The height of the header's text in the header picture.
int HeaderTextHeight() {
  TBitmap probe(1, 1);
  TCanvas& canvas = probe.Canvas();
  canvas.Font.Size = FontSize;
  canvas.Font.Bold = true;
  canvas.Font.FixedPitch = false;
  // "Xg" gives the full height of the font, both above and below the line.
  return canvas.TextHeight("Xg");
}

// The spacing of the header's rows: its font's height at a large font.
int HeaderRowStep() { return std::max(HeaderRowSpacing, HeaderTextHeight()); }

// The first status line's row, unscaled: below the header's fourth row.
int StatusRowTop() {
  const int text = HeaderTextHeight();
  const int step = std::max(HeaderRowSpacing, text);
  // Example: with text 14 high, step is 17, so 67 - 51 - 15 + 51 + 15 = 67, the nominal row. With
  // text 20 high: 67 - 51 - 15 + 60 + 20 = 81.
  return StatusRow - 3 * HeaderRowSpacing - StatusSpacing + 3 * step + std::max(StatusSpacing, text);
}

// The status lines' label in their font.
TLabel* StatusLabel() {
  TLabel* label = Form1->Label1;
  // The font is set on the label so that LineHeight and OneLineHeight measure the font the status
  // lines are shown in.
  label->SetFont(ControlFont(clYellow, true));
  return label;
}

// The spacing of the status lines in screen pixels: the height of their font.
int StatusLineStep() { return std::max(ScaleToScreen(StatusSpacing), StatusLabel()->LineHeight()); }

void DrawHeader(const std::string& selector, double yMin, double yMax) {
  // The header widens with the buttons and grows down by the room that HeaderExtraHeight finds for
  // the status lines.
  const int width = HeaderWidth + GraphButtonExtraWidth();
  const int height = HeaderHeight + HeaderExtraHeight();
  TBitmap& header = EnsurePicture(HeaderPicture, width, height);
  TCanvas& canvas = header.Canvas();
  FillRect(canvas, 0, 0, width, height, GraphBackColor);
  std::string numbers;
  int count = 0, only = 0;
  for (int k = 0; k <= 4; ++k) {
    if (!Selected(selector, k)) continue;
    ++count;
    only = k;
    numbers += (numbers.empty() ? "" : " ") + std::to_string(k);
  }
  // A value starts at its place or, at a large font, just after its caption,
  // which it would otherwise paint over. The texts leave the filled strip
  // behind them as it is: at a large font a line's background would cover the
  // commas of the line above.
  constexpr int gap = 4;
  // The rows a font's height apart, which a large font needs.
  const int step = HeaderRowStep();
  const int row[4] = {1, 1 + step, 1 + 2 * step, 1 + 3 * step};
  // The file names end inside the header.
  const int right = width - gap;
  // With one spectrum the full file name is shown. It starts at x = 185, or after the caption when
  // the caption is longer.
  if (count == 1) {
    const int end = TextAt(canvas, 21, row[0], "SPECTRUM " + std::to_string(only) + ";    FILE = ", clLime, FontSize,
                           NoBackground);
    const TSpectrum* s = SpectrumAt(only);
    const int x = std::max(185, end);
    TextWithin(canvas, x, row[0], s ? s->FileName : std::string(" "), clWhite, FontSize, right - x);
  } else {
    int end = TextAt(canvas, 21, row[0], "SPECTRA " + numbers, clLime, FontSize, NoBackground) + gap;
    int left = 0;
    // left counts the names still to be drawn. Each name gets an equal share of what remains: for
    // example, 300 pixels with three names to come gives 100 to the next one.
    for (int k = 1; k <= 4; ++k) left += Selected(selector, k) && SpectrumAt(k) ? 1 : 0;
    for (int k = 1; k <= 4; ++k) {
      const TSpectrum* s = SpectrumAt(k);
      if (!Selected(selector, k) || !s) continue;
      // What is left of the row is shared by the names still to come.
      const int x = std::max(185 + 100 * (k - 1), end);
      end = TextWithin(canvas, x, row[0], BaseFileName(s->FileName) + ",", PlotColors[Ix(k)], FontSize,
                       (right - x) / std::max(1, left--)) + gap;
    }
  }
  const int channelsEnd = TextAt(canvas, 21, row[1], "CHANNELS  =  ", clLime, FontSize, NoBackground);
  const int rangeEnd = TextAt(canvas, 21, row[2], "MAX,MIN =", clLime, FontSize, NoBackground) + gap;
  const int modeEnd = TextAt(canvas, 21, row[3], "MODE =", clLime, FontSize, NoBackground) + gap;
  TextAt(canvas, std::max(125, channelsEnd), row[1], std::to_string(IntervalFirst) + "  :  " + std::to_string(IntervalLast),
         clWhite, FontSize, NoBackground);
  // FormatRealTrim leaves its text in FmtStr, so each value is copied out before the next call
  // overwrites it.
  FormatRealTrim(0, yMax);
  std::string range = FmtStr + ", ";
  FormatRealTrim(0, yMin);
  range += FmtStr;
  TextAt(canvas, std::max(100, rangeEnd), row[2], range, clWhite, FontSize, NoBackground);
  TextAt(canvas, std::max(80, modeEnd), row[3], ModeName(MainMode), clWhite, FontSize, NoBackground);
}

void DrawSidePanel() {
  const int width = PanelWidth + GraphButtonExtraWidth();
  TBitmap& panel = EnsurePicture(PanelPicture, width, GraphImageHeight);
  // With the default maroon background the panel is filled green; with any other background the
  // panel takes that colour too.
  FillRect(panel.Canvas(), 0, 0, width, GraphImageHeight,
           GraphBackColor != clMaroon ? GraphBackColor : clGreen);
}

void ShowPopupFor(double channel) {
  if (Form4) ShowPointInfo(channel);
}

}  // namespace

void ShowGraphPictures() {
  if (!Form1) return;
  ShowPicture(Form1->Image1, HeaderPicture.get());
  ShowPicture(Form1->Image2, GraphPicture.get());
  ShowPicture(Form1->Image3, PanelPicture.get());
}

// ---------------------------------------------------------------------------
// Status lines

void ShowStatusLines(const std::string& text1, const std::string& text2) {
  // Hides the label of an empty text and shows the others one font line apart, starting at
  // StatusRowTop.
  if (!Form1) return;
  TLabel* labels[2] = {Form1->Label1, Form1->Label2};
  const std::string* texts[2] = {&text1, &text2};
  // A line of the font apart: at a large font the second would cover the first.
  const int step = StatusLineStep();
  const int top = StatusRowTop();
  for (int i = 0; i < 2; ++i) {
    TLabel* label = labels[i];
    if (texts[i]->empty()) {
      label->Hide();
      continue;
    }
    label->SetPosition(ScaleToScreen(21), ScaleToScreen(top) + i * step);
    label->SetColor(clBlue);
    label->SetFont(ControlFont(clYellow, true));
    label->SetCaption(*texts[i]);
    label->Show();
  }
}

void HideStatusLines() {
  if (!Form1) return;
  Form1->Label1->Hide();
  Form1->Label2->Hide();
}

// ---------------------------------------------------------------------------
// The graph

void SelectSpectrumView(int k) {
  // Shows view k alone over its spectrum's analysis interval, in pick mode 1 with the
  // whole-spectrum buttons. With no spectrum there, the interval is left as it was.
  const TSpectrum* s = SpectrumAt(k);
  if (s) {
    IntervalFirst = s->AnalysisFirst;
    IntervalLast = s->AnalysisLast;
    IntervalLength = IntervalLast - IntervalFirst + 1;
  }
  PickMode = 1;
  CurSpectrum = k;
  SpectrumSelector = "     ";
  SpectrumSelector[Ix(k)] = 'x';
  ButtonMask = MaskWholeSpectrum;
}

void SelectedSpectraYRange(const std::string& selector, double& yMin, double& yMax) {
  // Starts from extremes so that any count replaces them. Example: counts 3..50 give 0 to 50; an
  // empty interval or all-zero counts give 0 to 1.
  yMax = -1.0e14;
  yMin = 1.0e14;
  const int first = std::max(1, IntervalFirst);
  const int last = std::min(MaxChannels, IntervalLast);
  for (int k = 0; k <= 4; ++k) {
    const TSpectrum* s = SpectrumAt(k);
    if (!Selected(selector, k) || !s) continue;
    for (int c = first; c <= last; ++c) {
      const double v = s->Counts[Ix(c)];
      yMax = std::max(yMax, v);
      yMin = std::min(yMin, v);
    }
  }
  if (yMax < 1.0) yMax = 1.0;
  yMin = std::min(0.0, yMin);
}

void RedrawGraph() {
  // When any selected spectrum 1..4 is missing, nothing is cleared or redrawn.
  for (int k = 1; k <= 4; ++k)
    if (Selected(SpectrumSelector, k) && SpectrumMissing(k)) return;
  ResetMainWindow();
  // The length is recomputed because callers change IntervalFirst and IntervalLast directly.
  IntervalLength = IntervalLast - IntervalFirst + 1;
  SelectedSpectraYRange(SpectrumSelector, YMin, YMax);
  PlotSpectrum(SpectrumSelector, YMin, YMax);
}

// True only while a pick mode is set and the graph image is visible.
bool SpectrumGraphShown() { return PickMode != 0 && Form1 && Form1->Image2->Visible(); }

void BlankGraph() {
  ResetMainWindow();
  // Inside a pick loop the loop itself puts the mode back.
  if (PickMode == 1 || PickMode == 2) PickMode = 0;
}

void ResetMainWindow() {
  // The point popup and the dialog form are closed first, then the graph's buttons, images and
  // status lines are hidden, and the area is filled with the button colour.
  if (Form2) Form2->Close();
  if (Form4) Form4->Close();
  if (!Form1) return;
  for (int n = 1; n <= GraphButtonCount; ++n) Form1->Buttons[Ix(n)]->Hide();
  Form1->Image1->Hide();
  Form1->Image2->Hide();
  Form1->Image3->Hide();
  HideStatusLines();
  TCanvas& canvas = Form1->Canvas();
  FillRect(canvas, 0, 0, ScaleToScreen(620 + GraphButtonExtraWidth()), ScaleToScreen(424 + HeaderExtraHeight()), ButtonFaceColor());
}

namespace {

// Entry 0 is empty so that button n reads caption n.
const char* const GraphButtonCaptions[GraphButtonCount + 1] = {
    "",     "OK",         "Cancel",     "Next Interval", "Previous",    "Toggle X",
    "---> GPH-file", "-> BMP-file", "Plot phases", "Next Spectr", "Zoom"};
const char* const PlotPeaksCaption = "Plot peaks";  // button 8 in the peak-analysis mode

}  // namespace

int GraphButtonExtraWidth() {
  if (!Form1 || ScreenScale <= 0) return 0;
  const TButton* button = Form1->Buttons[Ix(1)];
  int needed = button->CaptionWidth(PlotPeaksCaption);
  for (int n = 1; n <= GraphButtonCount; ++n) needed = std::max(needed, button->CaptionWidth(GraphButtonCaptions[n]));
  // The widest caption, in design pixels, beyond the buttons' design width of 87. Example: 120
  // screen pixels at scale 1.25 is 96, so the extra width is 9.
  const int width = static_cast<int>(std::ceil(needed / ScreenScale));
  return std::max(0, width - 87);
}

int HeaderExtraHeight() {
  if (!Form1 || ScreenScale <= 0) return 0;
  const int bottom = ScaleToScreen(StatusRowTop()) + StatusLineStep() + StatusLabel()->OneLineHeight();
  // The extra design height the header needs for the second status line to end inside it. Never
  // negative.
  const int extra = static_cast<int>(std::ceil((bottom - ScaleToScreen(HeaderHeight)) / ScreenScale));
  return std::max(0, extra);
}

void ApplyButtonMask() {
  if (!Form1) return;
  // A shorter mask is padded with '0', which disables the buttons it does not mention.
  if (ButtonMask.size() < GraphButtonCount) ButtonMask.resize(GraphButtonCount, '0');
  const int width = ScaleToScreen(87 + GraphButtonExtraWidth());
  const int down = HeaderExtraHeight();
  for (int n = 1; n <= GraphButtonCount; ++n) {
    TButton* button = Form1->Buttons[Ix(n)];
    button->SetCaption(n == 8 && MainMode == 3 ? PlotPeaksCaption : GraphButtonCaptions[n]);
    // Each row ends where the next begins: rounding the height on its own would
    // let neighbours overlap by a pixel at scale 1.5.
    const int top = ScaleToScreen(80 + down + 25 * n);
    button->SetBounds(ScaleToScreen(525), top, width, ScaleToScreen(80 + down + 25 * (n + 1)) - top);
    // Mask character n - 1 enables button n.
    button->SetEnabled(ButtonMask[Ix(n - 1)] == '1');
    button->Show();
  }
}

void PlotSpectrum(const std::string& selector, double yMin, double yMax) {
  if (!Form1) return;
  // What is drawn here is a graph to pick on, whoever drew it.
  if (PickMode == 0) PickMode = 1;
  // The form is laid out again on every plot, so the extra width and height follow the current
  // fonts.
  LayoutMainForm(ScreenScale, ScreenScale);
  Form1->Image1->Show();
  Form1->Image2->Show();
  Form1->Image3->Show();

  // A fresh PlotBitmap is used for each plot and freed once it has been copied into GraphPicture.
  PlotBitmap = std::make_unique<TBitmap>(GraphImageWidth, GraphImageHeight);
  DrawSpectrumCurves(selector, yMin, yMax);
  TBitmap& graph = EnsurePicture(GraphPicture, GraphImageWidth, GraphImageHeight);
  graph.Canvas().Draw(0, 0, *PlotBitmap);
  PlotBitmap.reset();
  DrawXAxisLabels();

  DrawSidePanel();
  ApplyButtonMask();
  DrawHeader(selector, yMin, yMax);
  ShowGraphPictures();

  // A new plot turns the reflection marks of the first six phases back on.
  for (int p = 1; p <= std::min(NPhases, 6); ++p) PhasesToGraph[Ix(p)] = 1;
  AfterPlot();
}

void DrawXAxisLabels() {
  TBitmap& graph = EnsurePicture(GraphPicture, GraphImageWidth, GraphImageHeight);
  TCanvas& canvas = graph.Canvas();
  // The label strip is cleared first, so labels from an earlier scale do not remain.
  FillRect(canvas, 0, LabelStripTop, 595, GraphImageHeight + 1, GraphBackColor);
  const TSpectrum* s = SpectrumAt(CurSpectrum);
  const int kind = s ? s->Kind : 0;
  for (int k = 1; k <= 8; ++k) {
    // Eight labels, 64 pixels apart, starting at pixel 34.
    const double channel = PixelToChannelAt(34 + 64 * (k - 1), IntervalFirst, IntervalLength);
    // The rounded channel indexes X, so it is kept inside 0..MaxChannels.
    const int rounded = std::clamp(Round(channel), 0, MaxChannels);
    if (XAxisInD && s) {
      FormatReal(8, 2, kind == 2 ? s->X[Ix(rounded)] : s->ChannelToD(channel));
    } else if (kind == 1 && s) {
      FormatReal(8, 2, s->X[Ix(rounded)]);
    } else {
      FormatReal(6, 0, channel);
    }
    TextAt(canvas, 12 + 64 * (k - 1), LabelStripTop, FmtStr, clWhite, 8, GraphBackColor);
  }
  std::string title = "Time channels";
  if (kind == 2) title = " ";
  else if (XAxisInD) title = "d (angstroem)";
  else if (kind == 1) title = "angle (2theta)";
  // Two rows lower than the title's nominal 309: there its letters ran into the
  // digits of the labels above. Drawn without a background, so that it does not
  // cut the labels' cells.
  TextAt(canvas, 200, 311, title, clWhite, 8, NoBackground);
  ShowPicture(Form1 ? Form1->Image2 : nullptr, GraphPicture.get());
}

void ClearMarkStrip() {
  TBitmap& graph = EnsurePicture(GraphPicture, GraphImageWidth, GraphImageHeight);
  FillRect(graph.Canvas(), 0, MarkClearTop, GraphImageWidth, MarkClearBottom + 1, clBlack);
  ShowPicture(Form1 ? Form1->Image2 : nullptr, GraphPicture.get());
}

void DrawMarker(int kind, int slot, TColor colour, double channel) {
  // No markers are drawn on a logarithmic x axis.
  if (LogXScale) return;
  TBitmap& graph = EnsurePicture(GraphPicture, GraphImageWidth, GraphImageHeight);
  const int x = ChannelPixel(channel);
  int top = MarkStripTop, bottom = MarkStripBottom;
  if (LongReflectionMarks) {
    top = 1;
    bottom = 296;
  } else if (slot >= 1 && slot <= 6) {
    // Phase slots share the 12-pixel strip. Example: 3 phases give 4 pixels each, so slot 2 runs
    // from MarkStripTop + 4 to + 7.
    const int h = 12 / std::max(1, NPhases);
    top = MarkStripTop + (slot - 1) * h;
    bottom = top + h - 1;
  }
  TCanvas& canvas = graph.Canvas();
  // Any kind other than 1 draws in black, which erases a marker drawn before at the same place.
  canvas.Pen.Color = kind == 1 ? colour : clBlack;
  canvas.Pen.Style = psSolid;
  canvas.Pen.Width = 1;
  canvas.MoveTo(x, top);
  canvas.LineTo(x, bottom + 1);
  ShowPicture(Form1 ? Form1->Image2 : nullptr, GraphPicture.get());
}

void DrawModelNumber(int pixel, int n, TColor colour) {
  TBitmap& graph = EnsurePicture(GraphPicture, GraphImageWidth, GraphImageHeight);
  TextAt(graph.Canvas(), pixel - 2, 278, std::to_string(n), colour, 8, clBlack);
  ShowPicture(Form1 ? Form1->Image2 : nullptr, GraphPicture.get());
}

void DrawReflectionMarks() {
  ClearMarkStrip();
  // View 0 gets no reflection marks, and neither does a spectrum whose reflections were formed for
  // other data.
  if (CurSpectrum == 0) return;
  const TSpectrum* s = SpectrumAt(CurSpectrum);
  if (!s || HklsForOtherData[Ix(CurSpectrum)]) return;
  const int phases = std::clamp(NPhases, 0, 6);
  for (int p = 1; p <= phases; ++p) {
    if (PhasesToGraph[Ix(p)] != 1) continue;
    for (int r = 1; r <= HklCount(p); ++r) {
      const double d = HklAt(p, r).D;
      // The negated test also skips a d that is NaN.
      if (!(d > 0.0)) continue;
      const double channel = s->DToChannel(d);
      if (channel >= IntervalFirst && channel <= IntervalLast)
        DrawMarker(1, p, PhaseColors[Ix(p)], channel);
    }
  }
}

void AfterPlot() {
  // Modes 0 and 2 show reflections; the other modes show the marked points, if any.
  if (MainMode == 0 || MainMode == 2) {
    DrawReflectionMarks();
  } else if (MarkedCount > 0) {
    ShowSetOfPoints();
  }
}

void FitIntervalIntoSpectrum() {
  const TSpectrum* s = SpectrumAt(CurSpectrum);
  if (s) FitIntervalIntoRange(IntervalFirst, IntervalLast, IntervalLength, s->First, s->Last);
  RedrawGraph();
}

void CheckRegionInInterval() {
  const TSpectrum* s = SpectrumAt(CurSpectrum);
  if (s && (IntervalFirst < s->AnalysisFirst || IntervalLast > s->AnalysisLast))
    ShowStatusLines("Region exceeds the fitted interval", "");
}

// ---------------------------------------------------------------------------
// Picks

namespace {

// Menus and buttons off for the length of a pick, and back as they were after it.
class PickScope {
 public:
  // Saves the mode and the mask, disables the menus and installs the pick's mask. The destructor
  // undoes this in reverse on every way out of the pick, including early returns.
  PickScope(int mode, const std::string& mask) : savedMode_(PickMode) {
    SavedButtonMask = ButtonMask;
    savedMask_ = ButtonMask;
    ButtonMask = mask;
    ApplyButtonMask();
    SetMainMenusEnabled(false);
    PickMode = mode;
  }
  ~PickScope() {
    PickMode = savedMode_;
    SetMainMenusEnabled(true);
    ButtonMask = savedMask_;
    SavedButtonMask = savedMask_;
    ApplyButtonMask();
    HideStatusLines();
  }
  PickScope(const PickScope&) = delete;
  PickScope& operator=(const PickScope&) = delete;

 private:
  int savedMode_;
  std::string savedMask_;
};

std::string PointCountLine() { return "Number of points = " + std::to_string(MarkedCount); }

bool InInterval(double channel) { return channel >= IntervalFirst && channel <= IntervalLast; }

}  // namespace

bool MarkIntervalByClicks(double& a, double& b) {
  PickScope scope(3, MaskNone);
  // A click sets DialogResult to 1; leaving the pick (or a wait given up) to 0.
  ShowStatusLines("Click on the beginning", "");
  // DialogResult is preset to 1 so that only LeavePick, which sets 0, ends the pick instead of
  // giving a click.
  DialogResult = 1;
  WaitForFlag(ClickDone);
  if (DialogResult == 0) return false;
  const double first = PixelToChannel(ClickX) - 1.0;
  ShowStatusLines("Click on the beginning", "Click on the end");
  WaitForFlag(ClickDone);
  if (DialogResult == 0) return false;
  const double second = PixelToChannel(ClickX) - 1.0;
  // The two clicks may come in either order. Example: channels 500 then 200 give a = 200 and b =
  // 500, clamped to 1..MaxChannels.
  a = std::max(1.0, std::min(first, second));
  b = std::min(static_cast<double>(MaxChannels), std::max(first, second));
  ClickBoundA = a;
  ClickBoundB = b;
  return true;
}

bool LeavePick() {
  // Only a pick loop waiting for the person: not a computation's STOP loop, which
  // runs in the mode of the graph shown.
  if (!Application || Application->WaitDepth() == 0 || BusyDepth() > 0) return false;
  switch (PickMode) {
    // Ends an interval pick as a cancel: ClickDone is set together with DialogResult 0.
    case 3:
      DialogResult = 0;
      ClickDone = true;
      return true;
    // Pick mode 4 (marking points) ends through OK, and mode 5 (model assignment) through Cancel.
    // These are the same buttons that end those loops.
    case 4:
      GraphButtonClick(1);  // "OK"
      return true;
    case 5:
      GraphButtonClick(2);  // "Cancel"
      return true;
    default:
      return false;
  }
}

void ShowSetOfPoints() {
  if (!SpectrumGraphShown()) return;
  ClearMarkStrip();
  if (MarkedCount <= 0) {
    ShowStatusLines(" No points ", "");
    return;
  }
  // The count is capped by the room in MarkedPos; index 0 is not used.
  const int count = std::min(MarkedCount, static_cast<int>(MarkedPos.size()) - 1);
  for (int i = 1; i <= count; ++i)
    if (InInterval(MarkedPos[Ix(i)]))
      DrawMarker(1, PointSlot, clWhite, MarkedPos[Ix(i)]);
}

void MarkSetOfPoints() {
  if (LogXScale) return;
  if (!SpectrumGraphShown()) {
    ShowStatusLines("Error, no graph on the screen", "");
    return;
  }
  DialogResult = 1;
  // The scope keeps the current pick mode, which is restored when marking ends.
  PickScope scope(PickMode, MaskPointPick);
  ClearMarkStrip();
  if (MarkedCount > 0) {
    ShowSetOfPoints();
    if (MessageDlg("Reset the counter?", mtConfirmation, mbYes | mbNo) == mrYes) {
      SpectrumSelector = "     ";
      SpectrumSelector[Ix(std::clamp(CurSpectrum, 0, 4))] = 'x';
      std::fill(PointModels.begin() + 1, PointModels.end(), 1);
      MarkedCount = 0;
      // RedrawGraph can change PickMode, so the marking mode is put back and the point-pick mask
      // applied again.
      const int mode = PickMode;
      RedrawGraph();
      PickMode = mode;
      ButtonMask = MaskPointPick;
      ApplyButtonMask();
    }
  }
  ShowStatusLines("Click on the point", PointCountLine());
  // In mode 4 a click stores ClickX and ends the wait with DialogResult 1, Cancel removes the last
  // point, and OK ends the loop with DialogResult 0.
  PickMode = 4;
  DialogResult = 1;
  for (;;) {
    WaitForFlag(ClickDone);
    if (DialogResult == 0) break;
    // Once the limit is reached, further clicks only repeat the message; the loop keeps waiting
    // for OK.
    if (MarkedCount >= MaxPointModels) {
      ShowMsg("Not more than " + std::to_string(MaxPointModels) + " points");
      ShowStatusLines("Click on the point", PointCountLine());
      continue;
    }
    ++MarkedCount;
    const double channel = std::round(PixelToChannel(ClickX) - 1.0);
    MarkedPos[Ix(MarkedCount)] = channel;
    if (InInterval(channel)) DrawMarker(1, PointSlot, clWhite, channel);
    ShowStatusLines("Click on the point", PointCountLine());
    ShowPopupFor(channel);
  }
}

void AssignPointModels() {
  if (LogXScale) return;
  if (MarkedCount <= 0 || (PickMode != 1 && PickMode != 2) || !SpectrumGraphShown()) {
    ShowStatusLines("Error, no graph on the screen or no peaks", "");
    return;
  }
  PickScope scope(PickMode, MaskPointPick);
  ShowSetOfPoints();
  ShowStatusLines("Check the model assignments",
                  "Click on OK for next;  on number - to change the model");
  PickMode = 5;
  const int count = std::min(MarkedCount, MaxPointModels);
  for (int k = 1; k <= count; ++k) {
    CurrentPointPixel = ChannelPixel(MarkedPos[Ix(k)]);
    CurrentPointIndex = k;
    DrawModelNumber(CurrentPointPixel, PointModels[Ix(k)], clFuchsia);
    // Each point waits with DialogResult 0. A click on the graph cycles the model without ending
    // the wait; OK moves to the next point, and Cancel sets 1 and stops.
    DialogResult = 0;
    WaitForFlag(ClickDone);
    if (DialogResult == 1) break;
  }
}

void ShowTheoreticalMarks() {
  if (!SpectrumGraphShown()) return;
  // A mode whose fit is still pending has no parameters to place the marks with.
  if (MainMode >= 0 && MainMode <= 3 && FitPending[Ix(MainMode)]) {
    ShowMsg("No parameters");
    return;
  }
  if (MainMode == 3) {
    ClearMarkStrip();
    const int count = std::min(MarkedCount, static_cast<int>(MarkedPos.size()) - 1);
    for (int i = 1; i <= count; ++i)
      if (InInterval(MarkedPos[Ix(i)]))
        DrawMarker(1, PointSlot, clLime, MarkedPos[Ix(i)]);
  }
  if (MainMode == 0 || MainMode == 2) {
    // The reflections from the refined cell and geometry, in white in the phase's slot.
    ClearMarkStrip();
    const int base = SpectrumParamOffset(CurSpectrum);
    for (int p = 1; p <= std::clamp(NPhases, 1, MaxPhases); ++p) {
      const int o = PhaseParamOffset(p);
      const int n = std::clamp(Phases[Ix(p)].HklCount, 0, MaxHklEntries);
      for (int j = 1; j <= n; ++j) {
        double fromPhase = 0, fromRecords = 0;
        CalcInvD2WithCellDerivatives(o, p, j, fromPhase, fromRecords);
        const double channel = DToChannelRefined(CurSpectrum, base, std::sqrt(fromRecords));
        if (InInterval(channel)) DrawMarker(1, p, clWhite, channel);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Graph buttons and clicks

bool IsReversedColour(TColor colour) {
  // Only the colour bits are compared; the top byte is ignored.
  switch (colour & 0xFFFFFFu) {
    case clYellow:
    case clAqua:
    case clFuchsia:
    case clRed:
    case clLime:
    case clWhite:
    case clBlue:
      return true;
    default:
      return false;
  }
}

void ReverseGraphColours(TBitmap& bitmap, const std::function<void(int percent)>& progress) {
  QImage& image = bitmap.Image();
  const int width = image.width();
  for (int x = 0; x < width; ++x) {
    // Progress is reported every five columns as a percent of the width.
    if (progress && x % 5 == 0) progress(100 * x / width);
    for (int y = 0; y < image.height(); ++y) {
      const TColor c = static_cast<TColor>(image.pixel(x, y)) & 0xFFFFFFu;
      // The listed colours become black and every other pixel white.
      image.setPixel(x, y, IsReversedColour(c) ? 0xFF000000u : 0xFFFFFFFFu);
    }
  }
}

void ExportGraphBitmap() {
  if (!GraphPicture) return;
  EditPrompt1 = "Enter BMP-Filename";
  // The default name is m.bmp in the current folder. The dialog can change it, and DialogResult 0
  // cancels.
  std::string name = GetCurrentDir() + "/m.bmp";
  SelectHelpBlock("bmp_file");
  EnterFileName(name, 1, 1);
  if (DialogResult == 0) return;
  if (MessageDlg("Reverse the colors?", mtConfirmation, mbYes | mbNo) == mrYes) {
    // The graph itself turns black on white, with the progress in a small window.
    ResetDialogForm(250, 200, 100);
    Form2->SetTop(ScaleToForm(250));
    Form2->Show();
    ReverseGraphColours(*GraphPicture,
                        [](int percent) { Form2->SetCaption(" " + std::to_string(percent) + " %"); });
    Form2->Close();
    ShowPicture(Form1 ? Form1->Image2 : nullptr, GraphPicture.get());
  }
  // The graph as it is shown, at the screen scale.
  const TBitmap& shown = Form1 ? Form1->Image2->Picture() : *GraphPicture;
  if (!shown.SaveToFile(name)) ShowMsg(name + ": writing failure");
}

namespace {

void PageInterval(bool forward) {
  if (forward) {
    // Example: interval 101..200 of length 100 moves forward to 201..300 and back to 1..100,
    // before FitIntervalIntoSpectrum adjusts it to the spectrum.
    IntervalFirst = IntervalLast + 1;
    IntervalLast = IntervalFirst + IntervalLength - 1;
  } else {
    IntervalLast = IntervalFirst - 1;
    IntervalFirst = IntervalLast - (IntervalLength - 1);
  }
  FitIntervalIntoSpectrum();
  CheckRegionInInterval();
}

void RemoveLastPoint() {
  if (MarkedCount <= 0) return;
  const double channel = MarkedPos[Ix(MarkedCount)];
  // The marker is redrawn in black to erase it, but only when it lies in the shown interval.
  if (InInterval(channel)) DrawMarker(0, PointSlot, clBlack, channel);
  --MarkedCount;
  ShowStatusLines("Click on the point", PointCountLine());
  if (MarkedCount > 0) ShowPopupFor(MarkedPos[Ix(MarkedCount)]);
}

void ZoomByClicks() {
  if (LogXScale) return;
  double a = 0, b = 0;
  if (!MarkIntervalByClicks(a, b)) return;
  IntervalFirst = Round(a);
  IntervalLast = Round(b);
  IntervalLength = IntervalLast - IntervalFirst + 1;
  // Mask indices 2 and 3 enable Next Interval and Previous for the zoomed view.
  ButtonMask[2] = '1';
  ButtonMask[3] = '1';
  RedrawGraph();
  // The fits take the spectrum's own interval (Mark > Interval Bounds sets it).
  const TSpectrum* s = SpectrumAt(CurSpectrum);
  if (s)
    ShowStatusLines("Zoom: the view only; fits keep " + std::to_string(s->AnalysisFirst) + " : " +
                        std::to_string(s->AnalysisLast),
                    "");
}

}  // namespace

void GraphButtonClick(int n) {
  if (n < 1 || n > GraphButtonCount) return;
  // A button whose mask character is not '1' does nothing, even when its click arrives.
  if (ButtonMask.size() < Ix(n) || ButtonMask[Ix(n - 1)] != '1')
    return;
  // Under a running wait (a fit's STOP loop) only the pick's own OK and Cancel act:
  // the others redraw or start a pick of their own.
  if (n >= 3 && Application && Application->WaitDepth() > 0) return;
  switch (n) {
    case 1:
      // OK ends the current wait with DialogResult 0, which the pick loops read as their end.
      DialogResult = 0;
      ClickDone = true;
      break;
    case 2:
      if (PickMode == 4) {
        RemoveLastPoint();
      } else if (PickMode == 5) {
        DialogResult = 1;
        ClickDone = true;
        TBitmap& graph = EnsurePicture(GraphPicture, GraphImageWidth, GraphImageHeight);
        // After Cancel in model assignment, the bottom of the graph from row 280 is blanked, which
        // removes the model numbers.
        FillRect(graph.Canvas(), 0, 280, GraphImageWidth, GraphImageHeight + 1, clBlack);
        ShowPicture(Form1 ? Form1->Image2 : nullptr, GraphPicture.get());
      }
      break;
    case 3:
      PageInterval(true);
      break;
    case 4:
      PageInterval(false);
      break;
    case 5:
      if (!LogXScale) {
        XAxisInD = !XAxisInD;
        DrawXAxisLabels();
      }
      break;
    case 6:
      if (MainMode != 1) SaveGraphPointFile();
      break;
    case 7:
      ExportGraphBitmap();
      break;
    case 8:
      if (MainMode == 1) break;
      if (FitPending[Ix(std::clamp(MainMode, 0, 3))] || PickMode != 2) {
        ShowStatusLines("No fit", "");
        break;
      }
      // Partial curves need the model functions evaluated outside a fit.
      AfterPlot();
      break;
    case 9:
      // Cycles through views 1..4, with 4 wrapping to 1. From view 0 the next is 1.
      CurSpectrum = CurSpectrum >= 4 ? 1 : CurSpectrum + 1;
      PrepareIntervalGraph();
      // Redraws only if PrepareIntervalGraph leaves DialogResult nonzero.
      if (DialogResult) RedrawGraph();
      break;
    case 10:
      ZoomByClicks();
      break;
  }
}

void GraphImageMouseDown(TMouseButton button, int x, int y) {
  // A computation may be changing what the graph shows: no popup, pick or redraw.
  if (BusyDepth() > 0) return;
  // A right click first ends a waiting pick. Otherwise, when no wait is running, it resets the
  // view to the spectrum's analysis interval and redraws it with the marked points.
  if (button == mbRight) {
    if (LeavePick()) return;
    if (Application && Application->WaitDepth() > 0) return;
    const TSpectrum* s = SpectrumAt(CurSpectrum);
    if (s) {
      IntervalFirst = s->AnalysisFirst;
      IntervalLast = s->AnalysisLast;
    }
    RedrawGraph();
    if (MarkedCount > 0) ShowSetOfPoints();
    return;
  }
  switch (PickMode) {
    case 1:
    case 2: {
      // The clicked channel is kept in ScratchReal even on a logarithmic axis. Only a linear axis
      // shows the popup and ends the wait.
      ScratchReal = PixelToChannel(x) - 1.0;
      if (!LogXScale) {
        const double channel = std::round(ScratchReal);
        if (InInterval(channel)) ShowPopupFor(channel);
        ClickDone = true;
      }
      break;
    }
    case 3:
    case 4:
      ClickX = x;
      ClickY = y;
      // A dialog opened meanwhile (the Test menu) may have left DialogResult at 0,
      // which would read as the pick's end.
      DialogResult = 1;
      ClickDone = true;
      break;
    case 5:
      if (MarkedCount > 0 && CurrentPointIndex >= 1 && CurrentPointIndex <= MaxPointModels) {
        int& model = PointModels[Ix(CurrentPointIndex)];
        // Each click moves the current point's model to the next one in 1..6, wrapping 6 back to
        // 1, and redraws the number in lime.
        model = model >= 6 ? 1 : model + 1;
        DrawModelNumber(CurrentPointPixel, model, clLime);
        DialogResult = 1;
      }
      break;
    default:
      break;
  }
}
