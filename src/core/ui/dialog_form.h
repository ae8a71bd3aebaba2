#pragma once
// The reusable dialog form: every dialog of the program is assembled on Form2
// from the exchange globals (core/exchange.h), shown modally and read back.
//
// Protocol of a command: fill the exchange globals; OpenStandardDialog(0) (or
// OpenDialogForm with its own offset and size); place the controls; show Form2
// modally; read the controls back through StrToRealLoose; one test of
// DialogResult then covers OK, Cancel, Esc, the close box and a bad number.
//
// Positions and sizes given to the routines here are unscaled pixels; each one
// is passed through ScaleToScreen.
#include <functional>
#include <string>

#include "core/exchange.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/forms.h"

class TForm2 : public TForm {
 public:
  TForm2();

  // All hidden until placed. Fixed roles: Button1 "OK", Button2 "Cancel",
  // Button3 "Help", Button5 "STOP", Button6 "Save"; Button4 and Button8..Button13
  // serve the crystallography and Fourier dialogs (their OnClick is set there).
  TButton *Button1, *Button2, *Button3, *Button4, *Button5, *Button6, *Button7, *Button8, *Button9,
      *Button10, *Button11, *Button12, *Button13;
  TStringGrid* StringGrid1;  // values
  TStringGrid* StringGrid2;  // row captions
  TImage *Image1, *Image2, *Image3;
  TBevel *Bevel1, *Bevel2, *Bevel3;
  TCheckListBox* CheckListBox1;
  TEdit *Edit1, *Edit2, *Edit3, *Edit4;
  TMemo* Memo1;
  TRadioGroup* RadioGroup2;
  TComboBox* ComboBox1;
  TListBox* ListBox1;
  TRadioGroup* RadioGroup1;
  TLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8, *Label9, *Label10, *Label11;
  TOpenDialog OpenDialog1;
  TSaveDialog SaveDialog1;
  TTimer Timer1;

  TLabel* Labels(int i) const;   // Label1..Label11, null outside
  TEdit* Edits(int i) const;     // Edit1..Edit4
  TButton* Buttons(int i) const; // Button1..Button13
  TBevel* Bevels(int i) const;   // Bevel1..Bevel3
  void HideAllControls();

  void Button1Click();  // OK
  void Button2Click();  // Cancel
  void Button3Click();  // Help
  void Button5Click();  // STOP
  void Button6Click();  // Save
  void Timer1Timer();
  void RadioGroup1Click();
  void FormKeyPress(char& key);
};

extern TForm2* Form2;

// ---- Scale of the dialog forms ----
// Positions and sizes on the dialog forms (Form2, Form3 and the STOP windows)
// are multiplied by DialogScale(): ScreenScale, times the growth of text at
// FontSize over font 10 when the font is larger, so that the layouts, made for
// font 10, keep every text whole. A form grown larger than the screen is shown
// as large as the screen allows, and its controls scroll (TForm::SetBounds).
double DialogScale();
// i x DialogScale(), rounded; ScaleToScreen at font 10 and below.
int ScaleToForm(int i);
// The room kept free on the screen for the title bar and the task bar.
constexpr int ScreenFrameRoom = 60;
// A form that sticks out of the screen (grown by the font, or widened for a long
// name) is moved onto it, to its top left corner when it is larger than the
// screen; one that lies on the screen keeps its place.
void KeepFormOnScreen(TForm& form);

// ---- Form level ----
void ResetDialogForm(int x, int width, int height);
void OpenDialogForm(int x, int width, int height, bool withSave);
void OpenStandardDialog(int keepHelp);
void SetDialogTitle(TColor fontColor);
void PlaceOkCancelHelp(int x0, int y, int width);

// The font of a placed control: FontSize, colour, weight and pitch as given.
TFont ControlFont(TColor color, bool bold, bool fixedPitch = false);

// ---- Controls: each places, fills and shows one control ----
void SetupLabel(TLabel* label, int x, int y, TColor background, TColor fontColor, const std::string& text);
// Breaks a label's text into lines that end inside the dialog form, with a right
// margin as wide as the left one, so that a long folder name is read whole. When
// the lines would reach below `bottom` (scaled pixels), the middle ones give way
// to "...". Returns the label's bottom.
int FitLabelIntoForm(TLabel* label, int bottom);
void SetupEdit(TEdit* edit, int x, int y, int width, const std::string& text);
void SetupButton(TButton* button, int x, int y, int width, int height, const std::string& caption);
void SetupBevel(TBevel* bevel, int x, int y, int width, int height);
void SetupMemo(TMemo* memo, int x, int width);
void SetupListBox(TListBox* list, int x, int y, int width, int height);
void SetupCheckListBox(TCheckListBox* list, int x, int y, int width, int height);
void SetupComboBox(TComboBox* combo, int x, int y, int width);
void SetupRadioGroup(TRadioGroup* group, int columns, int x, int y, int width, int height, TColor color);
void SetupTableGrid(int x, int y, int visibleRows, int rows, int columns, int textWidth);
// The first place for typing on the dialog form (a value grid, an edit) takes the
// keyboard focus when the form shows, so that what is typed reaches the field that
// is shown selected; a later one leaves it where it is.
void TakeTypedKeys(TControl* control);
void SetupParamGrid(TStringGrid* grid, int rows);
void ClearGridCells(TStringGrid* grid, int columns, int rows);

// ---- Form2 shortcuts ----
void PlaceRadioGroup(int kind, int columns, int x, int y, int width, int height);
void PlaceLabelEditPairs(int xLabel, int xEdit, int y, int editWidth, int n);
void PlaceStringGrids(int x, int y, int visibleRows, int rows, int columns, int textWidth);
void PlaceListBox(int x, int y, int width, int height);
void PlaceCheckListBox(int x, int y, int width, int height);
void PlaceComboBox(int x, int y, int width);
void PlaceMemo(int x, int width);
void PlaceBevel(int x, int y, int width, int height, int kind);

// Reads column `column` of the value grid, rows 0..rows-1, into
// GridResults[1..rows] through StrToRealLoose (a bad cell clears DialogResult).
void ReadGridResults(int rows, int column = 0);

// ---- Files and text ----
// Mode 1: an edit box for a new file's name (the blanks around it dropped, "Wrong
// filename" without a base name, the overwrite question); mode 2: the text as typed,
// the blanks around it dropped;
// mode 0: the open-file dialog. DialogResult 0 when nothing was accepted, and
// then `name` stays as it was. keepHelp 1 keeps the help text selected before.
void EnterFileName(std::string& name, int mode, int keepHelp = 0);
void RunOpenDialog(TOpenDialog& dialog, std::string& name, const std::string& filter,
                   const std::string& defaultExt, const std::string& initialDir);
void RunSaveDialog(TSaveDialog& dialog, std::string& name, bool& ok);
void EditTextFile(const std::string& name);
// The largest file EditTextFile opens.
constexpr unsigned long long MaxEditedFileBytes = 4ull * 1024 * 1024;

// ---- Modeless waiting ----
// The small STOP window shown (non-modal) during a long fit; the STOP button is
// on it when StopButtonOn.
void ShowStopButton();
// flag := false, then handles window messages one at a time, sleeping while none
// is queued, until a handler sets the flag. While it runs Application->WaitDepth()
// is above 0. A wait that the application's end or a silent responder gives up
// ends as by the graph's "OK": DialogResult := 0.
void WaitForFlag(bool& flag);
// Handles what is queued while a fit or a search runs, without waiting. Like
// WaitForFlag it keeps Application->WaitDepth() above 0, so that no menu, key or
// close box starts another command or frees the fit's objects meanwhile; the
// STOP button still acts.
void HandleMessagesWhileBusy();
// Lets the computing code's long loops (see core/busy.h) handle messages through
// HandleMessagesWhileBusy and show a STOP window of their own when they run long.
// Called once at start-up.
void InstallBusyHandlers();
// That STOP window while it is shown, else null.
TForm* BusyStopForm();

// Computing-code messages become message boxes, and OutputLine(text, 2) appends
// to Form2's memo. Called once at start-up.
void InstallDialogHandlers();

// The Help button shows the current text table through this routine; the help
// pages install theirs. The default shows the table in Form3.
using HelpPagesHandler = std::function<void(int more)>;
void SetHelpPagesHandler(HelpPagesHandler handler);
void ShowHelpPages(int more);
