/*
 * Draws the events of an event file as a scatter plot of two chosen columns on the main window's
 * graph picture. EventPlaneDistribution asks for bounds, column pair and scale flags through
 * AskPlaneSettings, then for the file name. It then reads the file twice: ScanPlaneEvents counts
 * the events and finds the extremes, and after a rewind TEventReader feeds each event to
 * PlaneAxisPixel and Mark. A header with the maxima follows. Both passes run under one BusyScope,
 * so a stop in either leaves DialogResult 0 and nothing new on screen.
 */
#include "shell/plane_distribution.h"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "core/busy.h"
#include "core/file_names.h"
#include "core/array_index.h"
#include "core/help_texts.h"
#include "core/analysis_state.h"
#include "core/common.h"
#include "core/exchange.h"
#include "core/plot_scale.h"
#include "core/ui/dialog_form.h"
#include "core/ui/dialog_helpers.h"
#include "shell/graph_area.h"
#include "spectra/events.h"

namespace {

// The header's maxima, each in a field 12 wide written by FormatRealAuto.
std::string Number(double x) {
  std::string s;
  FormatRealAuto(12, s, x);
  return s;
}

// Builds the Form2 dialog from the shared grid, choice and check-list globals: a 2×2 grid of X and
// Y bounds (0..1000000 and 0..1000001 proposed), six column pairs and four scale flags. Returns
// false after Cancel and then leaves p untouched.
bool AskPlaneSettings(TPlaneSettings& p) {
  DialogTitle = "Plane distribution";
  OpenStandardDialog(0);
  SelectHelpBlock("plane_distribution");
  SetupLabel(Form2->Label5, 10, 8, LabelColor, clWhite, " Set the bounds ");
  GridColWidths[0] = 60;
  GridColWidths[1] = 110;
  GridColWidths[2] = 110;
  GridLabels[1] = " X";
  GridLabels[2] = " Y";
  GridValues[1][1] = 0;
  GridValues[1][2] = 1000000;
  GridValues[2][1] = 0;
  GridValues[2][2] = 1000001;
  PlaceStringGrids(10, 30, 2, 2, 2, 10);
  SetupLabel(Form2->Label6, 10, 95, LabelColor, clWhite, " Specify column combination in the event file ");
  SetChoices({" 1  2", " 1  3", " 1  4", " 2  3", " 2  4", " 3  4"}, 1);
  PlaceRadioGroup(1, 3, 10, 117, 370, 60);
  SetupLabel(Form2->Label7, 10, 190, LabelColor, clWhite, " Select the scale;  default = normal ");
  SetChoices({" X axis logarithmic", " Y axis logarithmic", " XY axes reversed", " point as point image"}, 0);
  PlaceCheckListBox(10, 212, 250, 80);
  Form2->ShowModal();
  if (DialogResult == 0) return false;
  // The first read gives the lower bound of both rows and the second the upper one, in the order
  // the fields below take them.
  ReadGridResults(2, 0);
  p.XLow = GridResults[1];
  p.YLow = GridResults[2];
  ReadGridResults(2, 1);
  p.XHigh = GridResults[1];
  p.YHigh = GridResults[2];
  // The selection, shifted down by one, picks the pair that PlaneColumns writes into XColumn and
  // YColumn.
  PlaneColumns(SelectedItem(Form2->RadioGroup1, 1) - 1, p.XColumn, p.YColumn);
  p.XLog = Form2->CheckListBox1->Checked(0);
  p.YLog = Form2->CheckListBox1->Checked(1);
  p.Reversed = Form2->CheckListBox1->Checked(2);
  p.PointImage = Form2->CheckListBox1->Checked(3);
  // DialogResult is tested again rather than returning true, so a value refused while the grid was
  // read still counts as Cancel.
  return DialogResult != 0;
}

// One fuchsia pixel for a point image, otherwise a five-pixel plus centred on (x, y).
void Mark(TCanvas& canvas, int x, int y, bool point) {
  canvas.SetPixel(x, y, clFuchsia);
  if (point) return;
  canvas.SetPixel(x - 1, y, clFuchsia);
  canvas.SetPixel(x + 1, y, clFuchsia);
  canvas.SetPixel(x, y - 1, clFuchsia);
  canvas.SetPixel(x, y + 1, clFuchsia);
}

}  // namespace

void EventPlaneDistribution() {
  DialogResult = 1;
  TPlaneSettings p;
  if (!AskPlaneSettings(p)) {
    DialogResult = 0;
    return;
  }
  EditPrompt1 = "Enter the event file name";
  AskedFileName = StartDir + "/mor.evf";
  SelectHelpBlock("event_file_name");
  EnterFileName(AskedFileName, 2, 1);
  if (DialogResult == 0) return;
  const std::string name = AskedFileName;
  std::ifstream in;
  std::string refusal;
  // The size cap MaxEventFileBytes applies; a refusal text from OpenInputFile is shown in place of
  // the plain "No file" message.
  if (!OpenInputFile(name, in, MaxEventFileBytes, refusal)) {
    ShowMsg(refusal.empty() ? "No file " + name : refusal);
    DialogResult = 0;
    return;
  }

  BusyScope busy("Plane Distribution");
  // First pass: only counts events and finds the extremes, reporting progress through the
  // callback.
  TPlaneExtremes e = ScanPlaneEvents(in, p, [](long long n) {
    ShowStatusLines(std::to_string(n) + " events read in", "");
  });
  ShowStatusLines(std::to_string(e.Counted) + " events read in", "");
  if (busy.Stopped()) {
    ShowMsg("Plane Distribution stopped");
    DialogResult = 0;
    return;
  }
  // After the swap XMax is the extent of the horizontal axis, as the drawing loop also swaps x and
  // y.
  if (p.Reversed) {
    std::swap(e.XMax, e.YMax);
    std::swap(e.XMin, e.YMin);
  }
  // With no event inside the bounds the extremes keep their start values; that
  // is as empty a plot as a zero maximum.
  if (e.Counted == 0 || !(e.XMax > 0) || !(e.YMax > 0)) {
    ShowMsg("X_max (or Y_max) = 0");
    DialogResult = 0;
    return;
  }

  // The bitmap is made once and kept; each run clears it to white before drawing.
  if (!GraphPicture) GraphPicture = std::make_unique<TBitmap>(GraphImageWidth, GraphImageHeight);
  TCanvas& canvas = GraphPicture->Canvas();
  canvas.Brush.Color = clWhite;
  canvas.Brush.Style = bsSolid;
  canvas.FillRect(0, 0, GraphPicture->Width(), GraphPicture->Height());
  PickMode = 0;
  // The first pass read to the end of the file, which sets the stream's fail state; without
  // clear() the seekg to the start would fail and nothing would be drawn.
  in.clear();
  in.seekg(0);
  TEventReader reader(in);
  std::array<double, EventColumns + 1> ev{};
  long long drawn = 0;
  while (reader.Next(ev)) {
    if (!PlaneEventInside(p, ev)) continue;
    double x = ev[Ix(p.XColumn)], y = ev[Ix(p.YColumn)];
    if (p.Reversed) std::swap(x, y);
    int px = 0, py = 0;
    // A value that PlaneAxisPixel cannot place on its axis is skipped, not clamped.
    if (!PlaneAxisPixel(x, e.XMax, p.XLog, PlaneWidth, px) || !PlaneAxisPixel(y, e.YMax, p.YLog, PlaneHeight, py))
      continue;
    // Canvas y grows downward, so py is subtracted from the origin: px = 0, py = 0 lands on (20,
    // 310), and larger py moves up.
    Mark(canvas, PlaneOriginX + px, PlaneOriginY - py, p.PointImage);
    // The stop request is polled only after every 10000 drawn points, which keeps the check cheap.
    if (++drawn % 10000 == 0 && !busy.KeepGoing()) break;
  }
  if (busy.Stopped()) {
    // What is drawn so far stays off the screen.
    ShowMsg("Plane Distribution stopped");
    DialogResult = 0;
    return;
  }
  ShowStatusLines(std::to_string(e.Counted) + " events read in", std::to_string(drawn) + " points graphed");

  // Made once, widened by GraphButtonExtraWidth, and repainted in full on each run.
  if (!HeaderPicture) HeaderPicture = std::make_unique<TBitmap>(HeaderWidth + GraphButtonExtraWidth(), HeaderHeight);
  TCanvas& header = HeaderPicture->Canvas();
  header.Brush.Color = GraphBackColor;
  header.Brush.Style = bsSolid;
  header.FillRect(0, 0, HeaderPicture->Width(), HeaderPicture->Height());
  header.Font = TFont{clWhite, 10, true, true};
  header.TextOut(10, 5, "X-Maximum = " + Number(e.XMax));
  header.TextOut(10, 25, "Y-Maximum = " + Number(e.YMax));
  header.TextOut(10, 45, p.Reversed ? "XY - graph (reversed)" : "YX - graph");
  header.TextOut(10, 65, name + " " + std::to_string(e.Counted) + " events");
  std::string logs = std::string(p.XLog ? "X-log " : "") + (p.YLog ? "Y-log" : "");
  if (!logs.empty()) header.TextOut(300, 45, logs);
  ShowGraphPictures();
  DialogResult = 1;
}
