/*
 * Writes the shown interval of the current spectrum as a ".gph" text table, reads such tables back
 * and draws them, and writes user comment lines onto the graph bitmap. GphFileText scales the
 * interval's counts so that the largest magnitude becomes 1000. It then calls the current mode's
 * fit function once per channel and writes one line per channel: x, Exp, Fit, scaled difference,
 * d, peak indicator, background and parts. SaveGraphPointFile stores the chosen name in
 * AskedFileName before SaveOrLoadGphFile mode 0 writes to it. DrawGphFile goes through mode 1 to
 * LoadGphFile, which paints the points and resets the working interval to the number of points
 * read. The comment lines persist in GraphComments, so they can be edited again in the memo.
 */
#include "shell/graph_files.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>

#include "core/help_texts.h"
#include "core/analysis_state.h"
#include "core/param_layout.h"
#include "core/code_page.h"
#include "core/common.h"
#include "core/crystal_records.h"
#include "core/exchange.h"
#include "core/file_names.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/peak_search.h"
#include "core/plot_scale.h"
#include "core/spectrum.h"
#include "core/text_lines.h"
#include "core/ui/dialog_form.h"
#include "crystal/profile_shared.h"
#include "platform/graphics.h"
#include "shell/graph_area.h"
#include "shell/graph_point_file.h"
#include "shell/main_window.h"
#include "spectra/spectrum_io.h"

// Kept between calls so the comment memo reopens with the last comments; PutCommentsOnGraph caps
// the list at MaxGraphComments lines of at most GraphCommentLength characters.
std::vector<std::string> GraphComments;

void ResetGraphFiles() { GraphComments.clear(); }

namespace {

const char* const GphTitle = "Enter the gph-file name";
const char* const CommentsHead = ".enter comments below dashed line; See Help";
const char* const CommentsDashes = "- - - - - - - - - - - - - - - - - - - -";
// Colour of the 3x3 squares that mark the experimental points in DrawGphPoints.
constexpr TColor clFuchsia = RGBColor(255, 0, 255);

std::string RightAligned(std::string text, int width) {
  PadLeftTo(text, width);
  return text;
}

// A number field of at least `width` characters that begins with a blank: a value
// too wide widens its field rather than print asterisks or run into the field
// before it, so that the file reads back to the points it was written from.
std::string GphField(int width, int decimals, double v) {
  if (!std::isfinite(v)) v = 0.0;
  // Widens the field one character at a time, up to 24 extra, until the text has no overflow
  // asterisks and keeps its leading blank. For example, width 8 with 0 decimals and v = 123456789
  // is accepted at width 10.
  for (int w = width; w <= width + 24; ++w) {
    std::string text = FormatReal(w, decimals, v);
    if (text.find('*') == std::string::npos && !text.empty() && text[0] == ' ') return text;
  }
  // Only a value too wide even for width+24 reaches this point; it is written in exponent form
  // behind a blank, so it stays a separate field.
  std::string text;
  FormatExponent(14, 6, text, v);
  return " " + text;
}

// Keeps every phase loop inside the Phases and Hkls arrays, even when NPhases is out of range.
int ClampedPhaseCount() { return std::clamp(NPhases, 0, MaxPhases); }

// The parts written after the background: phases in the profile modes, marked
// peaks in the peak mode.
int PartCount() {
  if (MainMode == 0 || MainMode == 2) return ClampedPhaseCount();
  // Parts are read from ModelParts[p + 1], and index 0 is the background, so the cap
  // ModelPartCount - 2 keeps p + 1 within the array.
  if (MainMode == 3) return std::clamp(MarkedCount, 0, ModelPartCount - 2);
  return 0;
}

// For each channel of first..last the first phase with a reflection there.
std::vector<int> PeakIndicators(const TSpectrum& s, int first, int last) {
  // One entry per channel of first..last; 0 means no reflection falls there.
  std::vector<int> marks(static_cast<size_t>(last - first + 1), 0);
  if (MainMode != 0 && MainMode != 2) return marks;
  if (s.Kind != 2 && s.ChannelWidth == 0) return marks;  // no calibration to place reflections
  for (int p = 1; p <= ClampedPhaseCount(); ++p) {
    const int count = std::clamp(Phases[static_cast<size_t>(p)].HklCount, 0, MaxHklEntries);
    for (int r = 1; r <= count; ++r) {
      const double d = Hkls[static_cast<size_t>(r)][static_cast<size_t>(p)].D;
      // Written as !(d > 0) so that a NaN d is skipped as well as zero or negative ones.
      if (!(d > 0.0)) continue;
      const int c = Round(s.DToChannel(d));
      if (c < first || c > last) continue;
      int& mark = marks[static_cast<size_t>(c - first)];
      // Phases are visited in increasing order, so the lowest-numbered phase with a reflection on
      // a channel keeps the mark.
      if (mark == 0) mark = p;
    }
  }
  return marks;
}

// Picks the x column: for Kind 0 with a d axis, the d text; for Kind 1, X with 2 decimals; for
// Kind 2 with a d axis, X with 3 decimals, or none above 999; otherwise the channel number.
std::string XField(const TSpectrum& s, int c, const std::string& dText) {
  if (s.Kind == 0 && XAxisInD) return RightAligned(dText, 7);
  if (s.Kind == 1) return GphField(7, 2, s.X[static_cast<size_t>(c)]);
  if (s.Kind == 2 && XAxisInD) {
    const double x = s.X[static_cast<size_t>(c)];
    return GphField(7, std::fabs(x) > 999.0 ? 0 : 3, x);
  }
  return FormatInt(c, 7);
}

// Comment line: text, "\", column, "\", row, optional "C" or "c" and a colour.
struct CommentPlace {
  std::string Text;
  int Column = 1;
  int Row = 1;
  int Colour = 3;
};

// Example: "Peak\12\3C2" gives text "Peak", column 12, row 3, colour 2. A missing backslash or a
// column or row that is not a number returns false, and a colour outside 1..6 stays 3.
bool ParseComment(const std::string& line, CommentPlace& place) {
  const size_t first = line.find('\\');
  if (first == std::string::npos) return false;
  const size_t second = line.find('\\', first + 1);
  if (second == std::string::npos) return false;
  place.Text = line.substr(0, first);
  double column = 1, row = 1, colour = 3;
  if (!StrToRealLoose(line.substr(first + 1, second - first - 1), column)) return false;
  std::string rest = line.substr(second + 1);
  // The optional colour marker is searched only after the second backslash, so a "C" in the text
  // itself is never taken as the marker.
  const size_t mark = rest.find_first_of("Cc");
  std::string rowText = rest.substr(0, mark);
  if (!StrToRealLoose(rowText, row)) return false;
  place.Colour = 3;
  if (mark != std::string::npos && StrToRealLoose(rest.substr(mark + 1), colour)) {
    const int n = Round(colour);
    if (n >= 1 && n <= 6) place.Colour = n;
  }
  // Far outside the graph is as good as anywhere outside it, and keeps the pixel
  // arithmetic in range.
  place.Column = std::clamp(Round(column), -1000, 1000);
  place.Row = std::clamp(Round(row), -1000, 1000);
  return true;
}

void ShowGraphImage() {
  if (Form1) Form1->Image2->Show();
  ShowGraphPictures();
}

// Created on first use with the fixed graph size and shared by the drawing, the gph loading and
// the comments.
TBitmap& GraphImage() {
  if (!GraphPicture) GraphPicture = std::make_unique<TBitmap>(GraphImageWidth, GraphImageHeight);
  return *GraphPicture;
}


// Vertical scale of a drawn ".gph" file: -10 at the bottom row, 1000 at the top.
int GphRow(double v, int height) {
  // Worked values: v = 1000 gives row 0, v = -10 gives row height-1, and v = 495 gives t = 0.5,
  // the middle row. Values outside -10..1000 stick to the edge rows.
  const double t = (1000.0 - std::clamp(v, -10.0, 1000.0)) / 1010.0;
  return Round(t * (height - 1));
}

void DrawGphPoints(TBitmap& image, const std::vector<GphPoint>& points) {
  TCanvas& canvas = image.Canvas();
  const int width = image.Width();
  const int height = image.Height();
  canvas.Brush.Style = bsSolid;
  canvas.Brush.Color = clBlack;
  canvas.FillRect(0, 0, width, height + 1);
  const int n = static_cast<int>(points.size());
  // Spreads the n points evenly over the width: with width 101 and n = 11, point i lands on column
  // 10*i. A single point sits at column 0.
  auto column = [&](int i) { return n > 1 ? Round(static_cast<double>(i) * (width - 1) / (n - 1)) : 0; };
  // Drawing order sets what stays visible: difference pixels first, then the experimental squares,
  // then the fit line on top of both.
  for (int i = 0; i < n; ++i)
    canvas.SetPixel(column(i), GphRow(points[static_cast<size_t>(i)].Diff, height), clAqua);
  canvas.Brush.Color = clFuchsia;
  for (int i = 0; i < n; ++i) {
    const int x = column(i);
    const int y = GphRow(points[static_cast<size_t>(i)].Exp, height);
    canvas.FillRect(x - 1, y - 1, x + 2, y + 2);
  }
  canvas.Pen.Color = clAqua;
  canvas.Pen.Width = 1;
  canvas.Pen.Style = psSolid;
  for (int i = 0; i < n; ++i) {
    const int x = column(i);
    const int y = GphRow(points[static_cast<size_t>(i)].Fit, height);
    // Starting the path at the first point keeps the line from running in from wherever the pen
    // was left.
    if (i == 0) canvas.MoveTo(x, y);
    canvas.LineTo(x, y);
  }
  // Sets the end pixel of the fit path explicitly, so the last fit point shows even when the path
  // has no length.
  if (n > 0) canvas.SetPixel(canvas.PenX(), canvas.PenY(), clAqua);
}

void LoadGphFile(TBitmap& image) {
  DialogTitle = GphTitle;
  // Offered default is m.gph in StartDir; EnterFileName leaves DialogResult at 0 when the user
  // cancels.
  std::string name = StartDir + "/m.gph";
  EnterFileName(name, 0);
  if (DialogResult == 0) return;
  std::ifstream file;
  std::string refusal;
  if (!OpenInputFile(name, file, MaxInputFileBytes, refusal)) {
    ShowMsg(refusal.empty() ? name + " can not be opened" : refusal);
    DialogResult = 0;
    return;
  }
  std::vector<GphPoint> points;
  bool normal = true;
  ReadGphPoints(file, points, normal);
  if (points.empty()) {
    ShowMsg("gph.file is empty");
    DialogResult = 0;
    return;
  }
  // A file that does not look like this program's output is still drawn; it only gets the warning.
  if (!normal) ShowMsg(name + " is not a normal gph.file");
  // The working interval becomes 1..number of points, so later graph operations refer to the
  // points just read.
  IntervalFirst = 1;
  IntervalLast = static_cast<int>(points.size());
  IntervalLength = IntervalLast;
  PickMode = 0;
  DrawGphPoints(image, points);
  ShowGraphImage();
  DialogResult = 1;
}

}  // namespace

std::string GphFileText() {
  std::string text =
      "*    Meaning of columns:\n"
      "* Channel (or d (angstroem) or angle (2theta))\n"
      "* Exp., Fit and Difference values (scaled to 1000)\n"
      "* d and Peak indicators (0 or 1)\n"
      "* Background and single phases\n";
  // CurSpectrum is clamped before indexing; without a spectrum the file holds only the five header
  // lines.
  const int k = std::clamp(CurSpectrum, 0, MaxSpectra);
  const TSpectrum* sp = Spectra[static_cast<size_t>(k)].get();
  if (!sp) return text;
  const TSpectrum& s = *sp;
  // Keeps the interval inside 1..MaxChannels with last >= first, so every index used below is
  // valid.
  const int first = std::clamp(IntervalFirst, 1, MaxChannels);
  const int last = std::clamp(IntervalLast, first, MaxChannels);

  double top = 0, bottom = 0;
  // Both extremes start from the first channel's count. Counts -50..400 give scale 400 and factor
  // 2.5; counts -800..400 give 800, so Exp always lies within ±1000.
  for (int c = first; c <= last; ++c) {
    const double v = s.Counts[static_cast<size_t>(c)];
    if (c == first || v > top) top = v;
    if (c == first || v < bottom) bottom = v;
  }
  double scale = std::max(top, std::fabs(bottom));
  if (!(scale > 0.0)) scale = 1.0;  // an empty interval: counts stay as they are
  const double factor = 1000.0 / scale;

  const int mode = std::clamp(MainMode, 0, MainModeCount - 1);
  const TFitCurveFunction& model = FitCurveFunction(mode);
  // Without a usable fit (mode 1, no fitted records, or an empty function), Fit, background and
  // parts are written as 0.
  const bool fitted = mode != 1 && FittedRecordsHold(mode) && model;
  const int parts = PartCount();
  const std::vector<int> marks = PeakIndicators(s, first, last);

  for (int c = first; c <= last; ++c) {
    const size_t i = static_cast<size_t>(c);
    double fit = 0, background = 0;
    if (fitted) {
      // The model function reads ModelSpectrum and ModelChannel, which must be set before each
      // call. Its third argument is the channel's position in the working interval, and the call
      // fills ModelParts, with the background at index 0.
      ModelSpectrum = k;
      ModelChannel = c;
      fit = model(k, c, c - IntervalFirst + 1);
      background = ModelParts[0];
    }
    const double exp = s.Counts[i] * factor;
    const double fitScaled = fit * factor;
    // The 0.01 floor keeps the division below from being by zero; the difference column is the
    // residual in units of the scaled error.
    const double error = std::max(s.Errors[i] * factor, 0.01);
    // d is capped at 99 so it fits the 8-wide, 4-decimal field; Kind 2 spectra write " 0" instead.
    const std::string dText = s.Kind == 2 ? RightAligned(" 0", 8) : FormatReal(8, 4, std::min(s.ChannelToD(c), 99.0));
    std::string line = XField(s, c, dText);
    line += GphField(8, 0, exp);
    line += GphField(8, 0, fitScaled);
    line += GphField(8, 1, (exp - fitScaled) / error);
    line += dText;
    line += FormatInt(marks[static_cast<size_t>(c - first)], 2);
    line += GphField(8, 0, background * factor);
    for (int p = 1; p <= parts; ++p) {
      // Each part is written on top of the background, so every phase curve lies above the
      // background line.
      const double part = fitted ? ModelParts[static_cast<size_t>(p + 1)] + background : 0.0;
      line += GphField(8, 0, part * factor);
    }
    text += line;
    text += '\n';
  }
  return text;
}

void SaveOrLoadGphFile(TBitmap& image, int mode) {
  // Starts at 1 so that a caller sees 0 only when the write or the load actually failed.
  DialogResult = 1;
  if (mode == 1) {
    LoadGphFile(image);
    return;
  }
  // Blanks the selector and puts an 'x' only at the current spectrum's index before the text is
  // built.
  SpectrumSelector = std::string(MaxSpectra + 1, ' ');
  SpectrumSelector[static_cast<size_t>(std::clamp(CurSpectrum, 0, MaxSpectra))] = 'x';
  if (!WriteFileAtomically(AskedFileName, GphFileText())) {
    ShowMsg(WriteFailureText(AskedFileName, errno));
    DialogResult = 0;
  }
}

void SaveGraphPointFile() {
  if (!Form2) return;
  const int k = std::clamp(CurSpectrum, 0, MaxSpectra);
  std::string name = AskedFileName;
  // With no name asked yet, the default is the spectrum file's base name plus ".gph" in StartDir.
  if (name.empty()) {
    std::string base;
    if (Spectra[static_cast<size_t>(k)]) ExtractBaseName(Spectra[static_cast<size_t>(k)]->FileName, base);
    name = StartDir + "/" + base + ".gph";
  }
  DialogTitle = GphTitle;
  Form2->SaveDialog1.Filter = "Files(.gph)|All|*.*";
  bool ok = true;
  RunSaveDialog(Form2->SaveDialog1, name, ok);
  if (DialogResult == 0 || !ok) return;
  // Only the file part is checked for a dot: "out/run.1/plot" gets ".gph" appended, but "plot.txt"
  // is kept as it stands.
  const size_t slash = name.find_last_of("/\\");
  const std::string fileOnly = slash == std::string::npos ? name : name.substr(slash + 1);
  if (fileOnly.find('.') == std::string::npos) name += ".gph";
  AskedFileName = name;
  SaveOrLoadGphFile(GraphImage(), 0);
}

void DrawGphFile() { SaveOrLoadGphFile(GraphImage(), 1); }

bool DrawGraphComment(TBitmap& image, const std::string& line) {
  CommentPlace place;
  if (!ParseComment(line, place)) {
    ShowMsg("Wrong or absent x,y separators");
    return false;
  }
  TCanvas& canvas = image.Canvas();
  canvas.Brush.Style = bsClear;
  canvas.Font.Size = 8;
  canvas.Font.Bold = false;
  canvas.Font.FixedPitch = false;
  canvas.Font.Color = PlotColors[static_cast<size_t>(place.Colour)];
  // Columns are 8 pixels apart and rows 16, with a 7-pixel top offset: column 3, row 2 draws at
  // (16, 23). Values below 1 place text left of or above the image.
  canvas.TextOut((place.Column - 1) * 8, 7 + (place.Row - 1) * 16, place.Text);
  // The clear brush used for the text would otherwise stay set for later fills on the same canvas.
  canvas.Brush.Style = bsSolid;
  return true;
}

void PutCommentsOnGraph() {
  if (!Form2) return;
  DialogTitle = " Put Comments on the Graph ";
  OpenDialogForm(10, 620, 430, false);
  SelectHelpBlock("graph_comments");
  PlaceMemo(0, 590);
  TMemo* memo = Form2->Memo1;
  memo->AddLine(CommentsHead);
  memo->AddLine(CommentsDashes);
  for (const std::string& comment : GraphComments) memo->AddLine(comment);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  const std::vector<std::string> lines = memo->Lines();
  GraphComments.clear();
  // Starts at the third memo line, skipping the header and the dashed line that were written above
  // the comments.
  for (size_t i = 2; i < lines.size() && GraphComments.size() < static_cast<size_t>(MaxGraphComments); ++i)
    GraphComments.push_back(lines[i].substr(0, GraphCommentLength));
  TBitmap& image = GraphImage();
  for (const std::string& comment : GraphComments)
    if (!comment.empty() && comment != " ") DrawGraphComment(image, comment);
  ShowGraphImage();
}
