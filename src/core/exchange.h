#pragma once
// The dialog exchange globals: a command fills them, the dialog form shows them,
// and the command reads the answer back from them. Arrays keep the 1-based
// indices of their description (element 0 unused unless said).
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// An RGB colour, 0xRRGGBB.
using TColor = std::uint32_t;
constexpr TColor RGBColor(unsigned r, unsigned g, unsigned b) { return (r << 16) | (g << 8) | b; }
constexpr TColor clBlack = RGBColor(0, 0, 0);
constexpr TColor clWhite = RGBColor(255, 255, 255);
constexpr TColor clMaroon = RGBColor(128, 0, 0);
constexpr TColor clGreen = RGBColor(0, 128, 0);
constexpr TColor clNavy = RGBColor(0, 0, 128);
constexpr TColor clTeal = RGBColor(0, 128, 128);
constexpr TColor clLime = RGBColor(0, 255, 0);
constexpr TColor clAqua = RGBColor(0, 255, 255);
constexpr TColor clYellow = RGBColor(255, 255, 0);
constexpr TColor clRed = RGBColor(255, 0, 0);
constexpr TColor clBlue = RGBColor(0, 0, 255);
constexpr TColor clFuchsia = RGBColor(255, 0, 255);
constexpr TColor clGray = RGBColor(128, 128, 128);

constexpr int MaxChoiceItems = 13;
constexpr int MaxGridRows = 100;
constexpr int MaxGridColumns = 10;
constexpr int MaxInfoLines = 2005;

// Items of a radio group, check list or combo box; Default is 1-based.
struct LREC {
  std::array<std::string, MaxChoiceItems> Items;
  int Count = 0;
  int Default = 0;
};

// Report lines shown in the dialog form's list box, Lines[1..Count].
struct LBREC {
  std::array<std::string, MaxInfoLines + 1> Lines;
  int Count = 0;
};

// ---- Exchange globals of the dialog form ----
extern std::string DialogTitle;
extern LREC ChoiceList;
extern std::string EditPrompt1, EditPrompt2, EditPrompt3, EditPrompt4;
extern std::string EditValue1, EditValue2, EditValue3, EditValue4;
extern std::array<std::string, MaxGridRows + 1> GridLabels;                // [1..100]
extern std::array<int, MaxGridColumns + 1> GridColWidths;                  // [0..10]
extern std::array<std::array<double, MaxGridColumns + 1>, MaxGridRows + 1> GridValues;  // [1..100][1..10]
extern std::array<double, MaxGridRows + 1> GridResults;                    // from element 1
extern std::string MsgText;
extern LBREC InfoText;
// Appends a line to InfoText; lines past its capacity are dropped.
void AddInfoLine(const std::string& line);
extern int DialogResult;   // 1 after OK (and whenever a dialog is opened), 0 after Cancel, Esc or a bad number
extern bool TextSaved;     // the Save button already wrote this dialog's text
extern bool ClickDone;     // flag of WaitForFlag
extern bool ColorSampleOn; // colour-chooser mode of the radio group

// ---- Colours of forms and labels (the options dialogs change them) ----
extern TColor FormColor;   // dialog background, green by default
extern TColor LabelColor;  // background of white label texts, maroon by default
extern TColor FitCurveColor;  // aqua by default
extern TColor SpectrumColor;  // fuchsia by default
// The colour choice list, [1..13]: Black, Maroon, Green, Navy, Teal, Gray, Red,
// Lime, Yellow, Blue, Fuchsia, Aqua, White.
extern const std::array<TColor, 14> ColorChoices;
// Colours of spectra 1..6 in the graph header and of the graph comments, [1..6].
extern const std::array<TColor, 7> PlotColors;

// ---- The results file of the run ----
extern std::FILE* ProtocolFile;  // open from start-up to exit; null when there is none
extern std::string ResFileName;

// Mode 2 appends the text to the dialog form's memo (through the handler the
// window code installs); any other mode writes it as one line to ProtocolFile.
// A write error is reported once, and the run goes on.
void OutputLine(const std::string& text, int mode);
using MemoLineHandler = std::function<void(const std::string&)>;
void SetMemoLineHandler(MemoLineHandler handler);
// Writes one line to ProtocolFile; false after an I/O error (reported once).
bool WriteProtocolLine(const std::string& text);
