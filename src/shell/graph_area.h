#pragma once
// The graph window inside the main window: the header strip (Image1), the graph
// (Image2) with curves, x labels and the mark strip, the side panel (Image3) with
// the ten graph buttons, the status lines, and the modeless picks on the graph.
//
// Everything is drawn in unscaled pixels into pictures of the unscaled size, which
// are shown on the images enlarged by the screen scale; clicks arrive in scaled
// pixels, as PixelToChannel expects them.
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "core/exchange.h"
#include "platform/controls.h"
#include "platform/graphics.h"

// ---- Geometry (unscaled pixels) ----
constexpr int HeaderWidth = 620;
constexpr int HeaderHeight = 99;
constexpr int PanelLeft = 516;
constexpr int PanelWidth = 104;
constexpr int MarkStripTop = 284;      // marks run over rows 284..295
constexpr int MarkStripBottom = 295;
constexpr int MarkClearTop = 279;      // the strip is cleared as rows 279..301
constexpr int MarkClearBottom = 301;
constexpr int LabelStripTop = 301;     // x labels, rows 301..323
constexpr int GraphButtonCount = 10;
constexpr int MaxPointModels = 200;    // capacity of the marked points with a model
constexpr int PointSlot = 10;          // mark slot of marked points: the whole strip

// ---- Button masks: character n enables graph button n ----
inline const std::string MaskWholeSpectrum = "0000111111";
inline const std::string MaskInterval = "0011111111";
inline const std::string MaskPointPick = "1100000000";
inline const std::string MaskPlaneDistribution = "0000001000";
inline const std::string MaskNone = "0000000000";

// ---- Globals of the graph area ----
extern std::string ButtonMask;        // 10 characters "0"/"1"
extern std::string SavedButtonMask;
extern double ClickBoundA, ClickBoundB;  // the last bounds picked on the graph
extern int ClickX, ClickY;            // the last raw click on the graph (scaled pixels)
extern int CurrentPointIndex;         // the point whose model is being assigned
extern int CurrentPointPixel;
extern double YMin, YMax;             // y range of the graph shown
extern int IntervalMode;              // 0 whole channel ranges, 1 analysis intervals
extern int IntervalView;              // 0 the graph shows the whole spectrum, 1 the working interval
extern bool LongReflectionMarks;      // marks over the whole graph height
extern TColor GraphBackColor;         // header, labels; maroon by default
extern TColor FrameColor;
extern std::array<TColor, 7> PhaseColors;  // [1..6]: marks and curves per phase

// Unscaled pictures behind the three images; what is drawn on them is shown by
// ShowGraphPictures.
extern std::unique_ptr<TBitmap> HeaderPicture;
extern std::unique_ptr<TBitmap> GraphPicture;
extern std::unique_ptr<TBitmap> PanelPicture;

// ---- The graph ----
void SelectSpectrumView(int k);
void RedrawGraph();
void ResetMainWindow();
// A spectrum's graph stands on the screen (PickMode says one was drawn, and it is
// not blanked): picks, marks and the point popup have something to act on.
bool SpectrumGraphShown();
// Blanks the graph area, and with it the mark that a graph is shown: no pick may
// then wait for clicks on a graph that is not there.
void BlankGraph();
void ApplyButtonMask();
void PlotSpectrum(const std::string& selector, double yMin, double yMax);
// The y range of the selected spectra over the working interval.
void SelectedSpectraYRange(const std::string& selector, double& yMin, double& yMax);
void DrawXAxisLabels();
void DrawMarker(int kind, int slot, TColor colour, double channel);
void DrawModelNumber(int pixel, int n, TColor colour);
void ClearMarkStrip();
void DrawReflectionMarks();
void AfterPlot();
void FitIntervalIntoSpectrum();
void CheckRegionInInterval();
// Copies the unscaled pictures onto the images at the screen scale.
void ShowGraphPictures();

// ---- Status lines ----
void ShowStatusLines(const std::string& text1, const std::string& text2);
void HideStatusLines();

// ---- Picks (modeless, through WaitForFlag) ----
// The two bounds clicked on the graph; false (a and b unchanged) when the pick was
// left without them.
bool MarkIntervalByClicks(double& a, double& b);
// Esc, a right click on the graph and the main window's close box leave the pick
// under way: a bound pick without bounds, point marking as by "OK", the model
// assignment as by "Cancel". False when no pick waits.
bool LeavePick();
void MarkSetOfPoints();      // Mark > "Set of Points"
void AssignPointModels();    // Mark > "Assign the Models"
void ShowSetOfPoints();      // Graph > "Show Set of Points"
void ShowTheoreticalMarks(); // Graph > "Theoretical hkls or peaks "

// ---- Graph buttons and clicks ----
// Unscaled width the graph buttons need beyond their 87 pixels to show the
// longest caption whole at the present font and scale. The side panel and the
// header strip widen by as much, so the graph itself keeps its size.
int GraphButtonExtraWidth();
// Unscaled pixels the header grows by so that its two status lines, a line
// height apart, end inside it at a large font; 0 at the default font.
int HeaderExtraHeight();
void GraphButtonClick(int n);
void GraphImageMouseDown(TMouseButton button, int x, int y);
// Bitmap export: every pixel of the given colours turns black, any other white.
// The progress, when given, hears the percent done every 5 pixel columns.
void ReverseGraphColours(TBitmap& bitmap, const std::function<void(int percent)>& progress = {});
bool IsReversedColour(TColor colour);
void ExportGraphBitmap();

// Puts the module's globals back to their start values.
void ResetGraphArea();
