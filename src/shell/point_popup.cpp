/*
 * Shows a small popup describing one channel of the current spectrum. PointInfoLines builds the
 * text: channel, counts, then d and the nearest reflection or the x value, then a peak width.
 * PlaceForm4 sets the popup's position and list style in unscaled units. ShowPointInfo fills the
 * list and grows the form to fit it. The width comes from RefinePeakMaximum when that succeeds,
 * otherwise from SecondMomentWidth.
 */
#include "shell/point_popup.h"

#include <algorithm>
#include <cmath>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/numerics.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "shell/main_window.h"

// Null until the application creates the form; PlaceForm4 and ShowPointInfo return early while it
// is.
TForm4* Form4 = nullptr;

TForm4::TForm4() : TForm("Form4") {
  SetBorderless(true);
  SetColor(clGreen);
  ListBox1 = Add<TListBox>("ListBox1");
}

namespace {
// Clamped so a corrupt count never drives the reflection loop past MaxHklEntries.
int HklCount(int p) { return std::clamp(Phases[static_cast<size_t>(p)].HklCount, 0, MaxHklEntries); }
const HKLREC& HklAt(int p, int r) { return Hkls[static_cast<size_t>(r)][static_cast<size_t>(p)]; }

// Width of the peak around channel c: the square root of the count-weighted second
// moment over c - 3 .. c + 3 (the counts above the lowest of the seven).
double SecondMomentWidth(const TSpectrum& s, int c) {
  // The seven-channel window is clipped to 1..MaxChannels. Example with c = 10 and counts
  // 2,2,4,10,4,2,2: floor 2, weights 2,8,2 at 9..11, mean 10, moment 4, width √(4/12) ≈ 0.58. A
  // flat window gives sum 0 and width 0.
  const int lo = std::max(1, c - 3), hi = std::min(MaxChannels, c + 3);
  double floor = s.Counts[static_cast<size_t>(lo)];
  for (int i = lo; i <= hi; ++i) floor = std::min(floor, s.Counts[static_cast<size_t>(i)]);
  double sum = 0.0, mean = 0.0;
  for (int i = lo; i <= hi; ++i) {
    const double w = s.Counts[static_cast<size_t>(i)] - floor;
    sum += w;
    mean += w * i;
  }
  if (!(sum > 0.0)) return 0.0;
  mean /= sum;
  double moment = 0.0;
  for (int i = lo; i <= hi; ++i) {
    const double w = s.Counts[static_cast<size_t>(i)] - floor;
    moment += w * (i - mean) * (i - mean);
  }
  return std::sqrt(moment / sum);
}

}  // namespace

std::vector<std::string> PointInfoLines(double channel) {
  std::vector<std::string> lines;
  // A missing spectrum gives no lines at all.
  const int k = std::clamp(CurSpectrum, 0, 4);
  const TSpectrum* s = Spectra[static_cast<size_t>(k)].get();
  if (!s) return lines;
  const int c = std::clamp(Round(channel), 1, MaxChannels);
  const size_t ci = static_cast<size_t>(c);

  FormatReal(6, 0, c);
  std::string line = " Channel =  " + FmtStr;
  // Kind 1 spectra also show the x value of the channel after the channel number.
  if (s->Kind == 1) {
    FormatReal(10, 2, s->X[ci]);
    line += "-" + FmtStr;
  }
  lines.push_back(line);
  FormatReal(18, 1, s->Counts[ci]);
  lines.push_back(" Counts  =  " + FmtStr);

  if (s->Kind == 0 || s->Kind == 1) {
    const double d = s->ChannelToD(c);
    FormatReal(10, 4, d);
    lines.push_back(" d       =  " + FmtStr);
    // Spectrum 0 gets no hkl line. For the others the search takes the first reflection found, and
    // only a strictly smaller gap replaces it, so ties keep the lowest phase and index.
    if (k != 0) {
      int bestPhase = 0, bestIndex = 0;
      double bestGap = 0.0;
      const int phases = std::clamp(NPhases, 1, 6);
      for (int p = 1; p <= phases; ++p)
        for (int r = 1; r <= HklCount(p); ++r) {
          const double gap = std::fabs(d - HklAt(p, r).D);
          if (bestPhase == 0 || gap < bestGap) {
            bestPhase = p;
            bestIndex = r;
            bestGap = gap;
          }
        }
      if (bestPhase > 0) {
        const HKLREC& h = HklAt(bestPhase, bestIndex);
        line = " hkls    =  " + std::to_string(h.H) + " " + std::to_string(h.K) + " " +
               std::to_string(h.L);
        // The phase number is added only when more than one phase exists.
        if (phases > 1) line += " (" + std::to_string(bestPhase) + ")";
        lines.push_back(line);
      }
    }
  } else {
    FormatReal(10, 4, s->X[ci]);
    lines.push_back(" X      =  " + FmtStr);
  }
  double centre = 0.0, width = 0.0;
  // When the refinement fails the line is relabelled "2nd Mom", so the two width measures are
  // never shown under one name.
  if (RefinePeakMaximum(s->Counts, s->First, s->Last, c, centre, width)) {
    FormatReal(10, 1, width);
    lines.push_back(" Width   =  " + FmtStr);
  } else {
    FormatReal(10, 1, SecondMomentWidth(*s, c));
    lines.push_back(" 2nd Mom = " + FmtStr);
  }
  return lines;
}

void PlaceForm4(int y) {
  if (!Form4 || !Form1) return;
  Form4->SetBounds(Form1->Left() + ScaleToScreen(420), Form1->Top() + ScaleToScreen(y),
                   ScaleToScreen(200), ScaleToScreen(90));
  TListBox* list = Form4->ListBox1;
  list->SetBounds(ScaleToScreen(5), ScaleToScreen(5), ScaleToScreen(190), ScaleToScreen(80));
  list->SetColor(clBlack);
  list->SetFont(ControlFont(clAqua, true, true));
  list->SetScrollBarsOff();
}

void ShowPointInfo(double channel) {
  if (!Form4) return;
  PlaceForm4(44);
  TListBox* list = Form4->ListBox1;
  list->Clear();
  for (const auto& line : PointInfoLines(channel)) list->Add(line);
  // The lines are fixed-width fields (counts in 18 columns, the 2theta after the
  // channel) that outgrow 190 pixels in the fixed-pitch font: the popup grows to
  // show them whole, keeping its right edge over the graph's right edge.
  const int width = std::max(list->Width(), list->NeededWidth());
  const int height = std::max(list->Height(), list->NeededHeight());
  list->SetSize(width, height);
  const int margin = ScaleToScreen(5);
  // Without the main window, the popup's own right edge is kept instead of the graph's.
  const int right = Form1 ? Form1->Left() + ScaleToScreen(620) : Form4->Left() + Form4->Width();
  // The left edge only moves left: at width 250 plus margins 5 it becomes min(left, right − 260).
  Form4->SetBounds(std::min(Form4->Left(), right - width - 2 * margin), Form4->Top(), width + 2 * margin,
                   height + 2 * margin);
  list->Show();
  Form4->Show();
}
