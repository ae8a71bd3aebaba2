#include "core/ui/dialog_form.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/analysis_state.h"
#include "core/busy.h"
#include "core/common.h"
#include "core/file_names.h"
#include "core/help_texts.h"
#include "core/least_squares.h"
#include "core/text_lines.h"
#include "core/ui/text_window.h"
#include "platform/responder.h"

TForm2* Form2 = nullptr;

namespace {

// Start-up creates Form2; a routine called before that (a test, a tool) gets one
// of its own rather than a crash.
TForm2& DialogForm() { return FormOrOwn(Form2); }

HelpPagesHandler& HelpHandler() {
  static HelpPagesHandler handler;
  return handler;
}

// The items of ChoiceList, as many as it counts.
std::vector<std::string> ChoiceItems() {
  const int count = std::clamp(ChoiceList.Count, 0, MaxChoiceItems);
  return {ChoiceList.Items.begin(), ChoiceList.Items.begin() + count};
}

int S(int i) { return ScaleToForm(i); }

// Form2 is the STOP window of a fit (from ShowStopButton until the next dialog).
bool stopWindowShown = false;

// The growth of the text at a font size over font 10; the measure needs the
// window system, so it is taken once per size.
double FontGrowth(int size) {
  static int measuredSize = 0;
  static double growth = 1.0;
  if (size <= 10) return 1.0;
  if (size != measuredSize) {
    growth = std::max(1.0, TextGrowth(size));
    measuredSize = size;
  }
  return growth;
}

// The text of one value of the table grid: never asterisks.
std::string GridValueText(int textWidth, double v) {
  std::string text;
  if (std::isfinite(v) && v == std::trunc(v)) text = FormatReal(textWidth, 0, v);
  else FormatRealAuto(textWidth, text, v);
  if (text.find('*') != std::string::npos && std::isfinite(v)) text = FormatRealE(7, v);
  return text;
}

std::string DirectoryOf(const std::string& name) {
  const std::string native = NativeFileName(name);
  const size_t slash = native.find_last_of('/');
  return slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
}

}  // namespace

double DialogScale() {
  const double growth = FontGrowth(FontSize);
  if (growth <= 1.0 || ScreenScale <= 0) return ScreenScale;
  // Not held back by a small screen: there the form scrolls, where a smaller
  // layout would cut its texts.
  return ScreenScale * growth;
}

int ScaleToForm(int i) { return Round(i * DialogScale()); }

void KeepFormOnScreen(TForm& form) {
  const int left = std::max(0, std::min(form.Left(), ScreenWidth() - form.Width()));
  const int top = std::max(0, std::min(form.Top(), ScreenHeight() - ScreenFrameRoom - form.Height()));
  if (left != form.Left() || top != form.Top()) form.SetBounds(left, top, form.Width(), form.Height());
}

TFont ControlFont(TColor color, bool bold, bool fixedPitch) {
  TFont font;
  font.Color = color;
  font.Size = FontSize;
  font.Bold = bold;
  font.FixedPitch = fixedPitch;
  return font;
}

// ---------------------------------------------------------------- TForm2

TForm2::TForm2() : TForm("Form2") {
  TButton** buttons[] = {&Button1, &Button2, &Button3,  &Button4,  &Button5,  &Button6, &Button7,
                         &Button8, &Button9, &Button10, &Button11, &Button12, &Button13};
  for (int i = 0; i < 13; ++i) *buttons[i] = Add<TButton>("Button" + std::to_string(i + 1));
  StringGrid1 = Add<TStringGrid>("StringGrid1");
  StringGrid2 = Add<TStringGrid>("StringGrid2");
  Image1 = Add<TImage>("Image1");
  Image2 = Add<TImage>("Image2");
  Image3 = Add<TImage>("Image3");
  Bevel1 = Add<TBevel>("Bevel1");
  Bevel2 = Add<TBevel>("Bevel2");
  Bevel3 = Add<TBevel>("Bevel3");
  CheckListBox1 = Add<TCheckListBox>("CheckListBox1");
  Edit1 = Add<TEdit>("Edit1");
  Edit2 = Add<TEdit>("Edit2");
  Edit3 = Add<TEdit>("Edit3");
  Edit4 = Add<TEdit>("Edit4");
  Memo1 = Add<TMemo>("Memo1");
  RadioGroup2 = Add<TRadioGroup>("RadioGroup2");
  ComboBox1 = Add<TComboBox>("ComboBox1");
  ListBox1 = Add<TListBox>("ListBox1");
  RadioGroup1 = Add<TRadioGroup>("RadioGroup1");
  TLabel** labels[] = {&Label1, &Label2, &Label3, &Label4,  &Label5, &Label6,
                       &Label7, &Label8, &Label9, &Label10, &Label11};
  for (int i = 0; i < 11; ++i) *labels[i] = Add<TLabel>("Label" + std::to_string(i + 1));
  HideAllControls();

  SetKeyPreview(true);
  Button1->OnClick = [this] { Button1Click(); };
  Button2->OnClick = [this] { Button2Click(); };
  Button3->OnClick = [this] { Button3Click(); };
  Button5->OnClick = [this] { Button5Click(); };
  Button6->OnClick = [this] { Button6Click(); };
  Timer1.OnTimer = [this] { Timer1Timer(); };
  RadioGroup1->OnClick = [this] { RadioGroup1Click(); };
  OnKeyPress = [this](char& key) { FormKeyPress(key); };
  // Closing a dialog by anything but OK (its close box, or a responder that
  // leaves it open) is a Cancel. The close box of a fit's STOP window is its STOP:
  // hidden, the window would leave a running fit with nothing to end it.
  OnClose = [this](TCloseAction& action) {
    if (Modal()) {
      if (ModalResult() != mrOk) DialogResult = 0;
      return;
    }
    if (stopWindowShown && ClosingFromWindow()) {
      Button5Click();
      action = caNone;
    }
  };
}

TLabel* TForm2::Labels(int i) const {
  TLabel* const all[] = {Label1, Label2, Label3, Label4, Label5, Label6, Label7, Label8, Label9, Label10, Label11};
  return i >= 1 && i <= 11 ? all[i - 1] : nullptr;
}

TEdit* TForm2::Edits(int i) const {
  TEdit* const all[] = {Edit1, Edit2, Edit3, Edit4};
  return i >= 1 && i <= 4 ? all[i - 1] : nullptr;
}

TButton* TForm2::Buttons(int i) const {
  TButton* const all[] = {Button1, Button2, Button3,  Button4,  Button5,  Button6, Button7,
                          Button8, Button9, Button10, Button11, Button12, Button13};
  return i >= 1 && i <= 13 ? all[i - 1] : nullptr;
}

TBevel* TForm2::Bevels(int i) const {
  TBevel* const all[] = {Bevel1, Bevel2, Bevel3};
  return i >= 1 && i <= 3 ? all[i - 1] : nullptr;
}

void TForm2::HideAllControls() {
  for (const auto& control : Controls()) control->Hide();
}

void TForm2::Button1Click() {
  SetModalResult(mrOk);
  Close();
  DialogResult = 1;
}

void TForm2::Button2Click() {
  SetModalResult(mrCancel);
  Close();
  DialogResult = 0;
}

void TForm2::FormKeyPress(char& key) {
  if (key != 27) return;
  key = 0;
  SetModalResult(mrCancel);
  Close();
  DialogResult = 0;
}

void TForm2::Button3Click() {
  Button1->Hide();
  Button2->Hide();
  Button3->Hide();
  ShowHelpPages(0);
}

void TForm2::Button5Click() {
  if (FitObj) FitObj->Stop = true;
}

void TForm2::Button6Click() {
  if (TextSaved) return;
  WriteProtocolLine(Caption());
  for (int i = 0; i < ListBox1->Count(); ++i) WriteProtocolLine(ListBox1->Item(i));
  TextSaved = true;
}

void TForm2::Timer1Timer() {
  Timer1.SetInterval(0);
  ClickDone = true;
}

void TForm2::RadioGroup1Click() {
  if (!ColorSampleOn) return;
  const int i = RadioGroup1->ItemIndex() + 1;
  if (i < 1 || i >= static_cast<int>(ColorChoices.size())) return;
  SetupLabel(Label11, 131, 23 * i + 30, ColorChoices[static_cast<size_t>(i)], clWhite, Blank24);
}

// ---------------------------------------------------------------- form level

void ResetDialogForm(int x, int width, int height) {
  TForm2& form = DialogForm();
  if (form.Visible() && !form.Modal()) form.Close();
  stopWindowShown = false;
  const TForm* main = CurrentApplication().MainForm();
  const int left = (main && main != &form ? main->Left() : 0) + S(x);
  const int top = (main && main != &form ? main->Top() : 0) + S(20);
  form.SetBounds(left, top, S(width), S(height));
  KeepFormOnScreen(form);
  form.SetCaption("");
  form.SetColor(FormColor);
  form.HideAllControls();
  form.CheckListBox1->OnClickCheck = nullptr;  // a dialog's own reaction stays with it
  form.SetActiveControl(nullptr);
  DialogResult = 1;
}

void OpenDialogForm(int x, int width, int height, bool withSave) {
  if (withSave) TextSaved = false;
  ResetDialogForm(x, width, height);
  SetDialogTitle(clBlack);
  Form2->SetColor(FormColor);
  const int x0 = width / 2 - (withSave ? 120 : 90);
  PlaceOkCancelHelp(x0, 380, 60);
  if (!withSave) return;
  SetupButton(Form2->Button6, width / 2 + 65, 380, 60, 20, "Save");
  // Just right of Help, however wide a large font made the row.
  TButton* help = Form2->Button3;
  Form2->Button6->SetBounds(std::max(Form2->Button6->Left(), help->Left() + help->Width() + 1), help->Top(),
                            std::max(Form2->Button6->Width(), help->Width()), help->Height());
}

void OpenStandardDialog(int keepHelp) {
  OpenDialogForm(170, 400, 430, false);
  if (keepHelp == 0) SelectLanguageTexts(-1, {" "});
}

void SetDialogTitle(TColor fontColor) {
  TForm2& form = DialogForm();
  form.SetCaption(" " + DialogTitle);
  form.SetFont(ControlFont(fontColor, true, true));
}

void PlaceOkCancelHelp(int x0, int y, int width) {
  TForm2& form = DialogForm();
  TButton* const row[3] = {form.Button1, form.Button2, form.Button3};
  const char* const captions[3] = {"OK", "Cancel", "Help"};
  for (int i = 0; i < 3; ++i) SetupButton(row[i], x0 + i * (width + 2), y, width, 20, captions[i]);
  // At a large font the row takes the widest caption's width for each button
  // and keeps its middle, its left end on the form.
  int w = 0, h = 0;
  for (const TButton* b : row) w = std::max(w, b->Width()), h = std::max(h, b->Height());
  if (w > S(width) || h > S(20)) {
    const int gap = S(2);
    const int middle = S(x0) + (3 * S(width) + 2 * gap) / 2;
    const int left = std::max(gap, middle - (3 * w + 2 * gap) / 2);
    for (int i = 0; i < 3; ++i) row[i]->SetBounds(left + i * (w + gap), S(y), w, h);
  }
  form.Button1->SetDefault(true);
}

// ---------------------------------------------------------------- controls

void SetupLabel(TLabel* label, int x, int y, TColor background, TColor fontColor, const std::string& text) {
  if (!label) return;
  label->SetPosition(S(x), S(y));
  label->SetColor(background);
  label->SetFont(ControlFont(fontColor, true));
  label->SetCaption(text);
  label->Show();
}

int FitLabelIntoForm(TLabel* label, int bottom) {
  if (!label) return 0;
  const int width = DialogForm().ClientWidth() - 2 * label->Left();
  const std::string text = label->Caption();
  if (label->TextWidth(text) > width) {
    std::vector<std::string> lines =
        BreakIntoLines(text, width, [label](std::string_view line) { return label->TextWidth(line); });
    const auto join = [&lines] {
      std::string joined;
      for (const std::string& line : lines) joined += (joined.empty() ? "" : "\n") + line;
      return joined;
    };
    label->SetCaption(join());
    const int lineHeight = std::max(1, label->Height() / static_cast<int>(lines.size()));
    const size_t room = static_cast<size_t>(std::max(3, (bottom - label->Top()) / lineHeight));
    if (lines.size() > room) {
      const size_t tail = (room - 1) / 2;
      const size_t head = room - 1 - tail;
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(head), lines.end() - static_cast<std::ptrdiff_t>(tail));
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(head), "...");
      label->SetCaption(join());
    }
  }
  return label->Top() + label->Height();
}

void SetupEdit(TEdit* edit, int x, int y, int width, const std::string& text) {
  if (!edit) return;
  edit->SetBounds(S(x), S(y), S(width), S(20));
  edit->SetFont(ControlFont(clBlack, false));
  edit->SetText(text);
  edit->Show();
  TakeTypedKeys(edit);
}

void SetupButton(TButton* button, int x, int y, int width, int height, const std::string& caption) {
  if (!button) return;
  button->SetFont(ControlFont(clBlack, true));
  button->SetCaption(caption);
  // At a large font or a small scale the caption sets the least size.
  const int least = button->CaptionWidth(caption);
  const int tall = button->CaptionHeight();
  button->SetBounds(S(x), S(y), std::max(S(width), least), std::max(S(height), tall));
  button->SetDefault(false);
  button->Show();
}

void SetupBevel(TBevel* bevel, int x, int y, int width, int height) {
  if (!bevel) return;
  bevel->SetBounds(S(x), S(y), S(width), S(height));
  bevel->Show();
}

void SetupMemo(TMemo* memo, int x, int width) {
  if (!memo) return;
  memo->SetBounds(S(x), S(2), S(width), S(360));
  memo->SetColor(clBlack);
  memo->SetFont(ControlFont(clAqua, true, true));
  memo->Clear();
  memo->Show();
}

void SetupListBox(TListBox* list, int x, int y, int width, int height) {
  if (!list) return;
  list->SetBounds(S(x), S(y), S(width), S(height));
  list->SetColor(clBlack);
  list->SetFont(ControlFont(clAqua, true, true));
  // Only this dialog's lines: an earlier report must not stay in the list.
  list->Clear();
  const int count = std::clamp(InfoText.Count, 0, MaxInfoLines);
  for (int i = 1; i <= count; ++i) list->Add(InfoText.Lines[static_cast<size_t>(i)]);
  list->Show();
}

void SetupCheckListBox(TCheckListBox* list, int x, int y, int width, int height) {
  if (!list) return;
  list->SetBounds(S(x), S(y), S(width), S(height));
  list->SetColor(clYellow);
  list->SetFont(ControlFont(clBlack, true));
  list->Clear();
  for (const std::string& item : ChoiceItems()) list->Add(item);
  list->Show();
}

void SetupComboBox(TComboBox* combo, int x, int y, int width) {
  if (!combo) return;
  combo->SetBounds(S(x), S(y), S(width), S(22));
  combo->SetColor(clBlack);
  combo->SetFont(ControlFont(clAqua, true));
  combo->Clear();
  const std::vector<std::string> items = ChoiceItems();
  const int count = static_cast<int>(items.size());
  combo->SetDropDownCount(std::min(8, count));
  for (const std::string& item : items) combo->Add(item);
  ScratchIndex = ChoiceList.Default;
  combo->SetItemIndex(std::min(ChoiceList.Default, count) - 1);
  combo->Show();
}

void SetupRadioGroup(TRadioGroup* group, int columns, int x, int y, int width, int height, TColor color) {
  if (!group) return;
  group->SetBounds(S(x), S(y), S(width), S(height));
  group->SetColor(color);
  group->SetFont(ControlFont(clWhite, true));
  group->SetColumns(columns <= 0 ? 1 : columns);
  group->SetItems(ChoiceItems());
  group->Show();
  group->SetItemIndex(ChoiceList.Default - 1);
}

void ClearGridCells(TStringGrid* grid, int columns, int rows) {
  if (!grid) return;
  columns = std::min(columns, grid->ColCount());
  rows = std::min(rows, grid->RowCount());
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) grid->SetCell(c, r, " ");
}

void TakeTypedKeys(TControl* control) {
  if (!control || !control->Owner() || control->Owner()->ActiveControl()) return;
  control->Owner()->SetActiveControl(control);
}

void SetupTableGrid(int x, int y, int visibleRows, int rows, int columns, int textWidth) {
  TForm2& form = DialogForm();
  rows = std::clamp(rows, 1, MaxGridRows);
  const int c = std::clamp(std::abs(columns), 1, MaxGridColumns);
  const int height = std::min(rows, std::max(1, visibleRows)) * 21 + 1;

  TStringGrid* captions = form.StringGrid2;
  captions->SetColCount(2);
  captions->SetRowCount(rows);
  captions->SetFixedRows(0);
  captions->SetFixedCols(1);
  captions->SetFixedColor(clMaroon);
  captions->SetColor(clMaroon);
  captions->SetFont(ControlFont(clWhite, true));
  captions->SetShowBorder(false);
  captions->SetScrollBars(false, false);
  captions->SetEditing(false);
  captions->SetRowHeight(S(21));
  // A caption or a value wider than its column widens the column, so that the
  // whole text shows in every font the program is drawn with.
  int captionWidth = S(GridColWidths[0]);
  for (int r = 1; r <= rows; ++r)
    captionWidth = std::max(captionWidth, captions->CellTextWidth(GridLabels[static_cast<size_t>(r)]));
  captions->SetColWidth(0, captionWidth);
  captions->SetBounds(S(x), S(y), captionWidth + S(2), S(height));
  for (int r = 1; r <= rows; ++r) captions->SetCell(0, r - 1, GridLabels[static_cast<size_t>(r)]);
  captions->Show();

  TStringGrid* values = form.StringGrid1;
  values->SetFont(ControlFont(clBlack, true));
  std::array<int, MaxGridColumns + 1> columnWidth{};
  int width = S(2 * c);
  for (int j = 1; j <= c; ++j) {
    int w = S(GridColWidths[static_cast<size_t>(j)]);
    for (int r = 1; r <= rows; ++r)
      w = std::max(w, values->CellTextWidth(GridValueText(textWidth, GridValues[static_cast<size_t>(r)][static_cast<size_t>(j)])));
    columnWidth[static_cast<size_t>(j)] = w;
    width += w;
  }
  if (visibleRows < rows) width += S(23);
  values->SetFixedRows(0);
  values->SetFixedCols(0);
  values->SetColCount(c);
  values->SetRowCount(rows);
  values->SetColor(ButtonFaceColor());
  values->SetShowBorder(false);
  values->SetScrollBars(false, visibleRows < rows);
  values->SetRowFollower(captions);
  values->SetEditing(true);
  values->SetRowHeight(S(21));
  for (int j = 0; j < c; ++j) values->SetColWidth(j, columnWidth[static_cast<size_t>(j + 1)]);
  values->SetBounds(S(x) + captionWidth + S(2), S(columns < 0 ? y + 21 : y + 1), width, S(height));
  ClearGridCells(values, c, rows);
  for (int r = 1; r <= rows; ++r)
    for (int j = 0; j < c; ++j)
      values->SetCell(j, r - 1, GridValueText(textWidth, GridValues[static_cast<size_t>(r)][static_cast<size_t>(j + 1)]));
  values->Show();
  values->SelectCell(0, 0);
  TakeTypedKeys(values);
}

void SetupParamGrid(TStringGrid* grid, int rows) {
  if (!grid) return;
  rows = std::max(0, rows);
  grid->SetBounds(S(5), S(0), S(rows > 16 ? 596 : 577), S(360));
  grid->SetColCount(7);
  grid->SetRowCount(rows + 1);
  grid->SetFixedCols(0);
  grid->SetFixedRows(1);
  grid->SetColor(clBlack);
  grid->SetFixedColor(clBlack);
  grid->SetFont(ControlFont(clLime, true));
  grid->SetScrollBars(true, true);
  grid->SetRowFollower(nullptr);
  ClearGridCells(grid, 7, rows + 1);
  const int widths[] = {120, 50, 95, 100, 95, 55, 55};
  for (int j = 0; j < 7; ++j) grid->SetColWidth(j, S(widths[j]));
  const char* headers[] = {" N", "Lower limit", "Parameter", "Upper limit", " a", " b"};
  for (int j = 1; j <= 6; ++j) grid->SetCell(j, 0, headers[j - 1]);
  grid->SetEditing(true);
  grid->Show();
  TakeTypedKeys(grid);
}

// ---------------------------------------------------------------- shortcuts

void PlaceRadioGroup(int kind, int columns, int x, int y, int width, int height) {
  TForm2& form = DialogForm();
  if (kind == 1) SetupRadioGroup(form.RadioGroup1, columns, x, y, width, height, LabelColor);
  else SetupRadioGroup(form.RadioGroup2, columns, x, y, width, height, clTeal);
  form.Label11->Hide();
}

void PlaceLabelEditPairs(int xLabel, int xEdit, int y, int editWidth, int n) {
  TForm2& form = DialogForm();
  const std::string* prompts[] = {&EditPrompt1, &EditPrompt2, &EditPrompt3, &EditPrompt4};
  const std::string* values[] = {&EditValue1, &EditValue2, &EditValue3, &EditValue4};
  n = std::clamp(n, 0, 4);
  for (int i = 1; i <= n; ++i) {
    SetupLabel(form.Labels(i), xLabel, y + 23 * (i - 1), LabelColor, clWhite, *prompts[i - 1]);
    SetupEdit(form.Edits(i), xEdit, y + 23 * (i - 1) - 2, editWidth, *values[i - 1]);
  }
}

void PlaceStringGrids(int x, int y, int visibleRows, int rows, int columns, int textWidth) {
  SetupTableGrid(x, y, visibleRows, rows, columns, textWidth);
}

void PlaceListBox(int x, int y, int width, int height) { SetupListBox(DialogForm().ListBox1, x, y, width, height); }

void PlaceCheckListBox(int x, int y, int width, int height) {
  SetupCheckListBox(DialogForm().CheckListBox1, x, y, width, height);
}

void PlaceComboBox(int x, int y, int width) { SetupComboBox(DialogForm().ComboBox1, x, y, width); }

void PlaceMemo(int x, int width) {
  SetupMemo(DialogForm().Memo1, x, width);
  // A memo on the dialog form is there to be typed into: keys typed at once must
  // not land on the OK or Cancel button.
  DialogForm().SetActiveControl(DialogForm().Memo1);
}

void PlaceBevel(int x, int y, int width, int height, int kind) {
  SetupBevel(DialogForm().Bevels(std::clamp(kind, 1, 3)), x, y, width, height);
}

void ReadGridResults(int rows, int column) {
  TForm2& form = DialogForm();
  rows = std::clamp(rows, 0, MaxGridRows);
  for (int r = 0; r < rows; ++r)
    StrToRealLoose(form.StringGrid1->Cell(column, r), GridResults[static_cast<size_t>(r + 1)]);
}

// ---------------------------------------------------------------- files and text

namespace {

// A directory proposed as the name (the start directory that start-up gives the
// file names) is where the dialog opens, with no name proposed.
void ProposeDirectory(TFileDialogBase& dialog) {
  std::error_code ec;
  if (dialog.FileName.empty() || !std::filesystem::is_directory(ResolveFileName(dialog.FileName), ec)) return;
  dialog.InitialDir = dialog.FileName;
  dialog.FileName.clear();
}

}  // namespace

void EnterFileName(std::string& name, int mode, int keepHelp) {
  TForm2& form = DialogForm();
  if (mode == 0) {
    DialogResult = 1;
    form.OpenDialog1.Title = DialogTitle;
    form.OpenDialog1.FileName = name;
    form.OpenDialog1.InitialDir = DirectoryOf(name);
    if (!form.OpenDialog1.Execute()) {
      DialogResult = 0;
      return;
    }
    const std::string chosen = form.OpenDialog1.FileName;
    if (!FileExists(chosen)) {
      ShowMsg("No file " + chosen);
      DialogResult = 0;
      return;
    }
    name = chosen;
    return;
  }

  OpenStandardDialog(keepHelp);
  if (EditPrompt1.empty() || EditPrompt1 == " ") EditPrompt1 = "Enter filename";
  SetupLabel(form.Label1, 5, 30, LabelColor, clWhite, EditPrompt1);
  // A prompt that names a long folder takes more lines; the edit goes below them.
  const int promptBottom = FitLabelIntoForm(form.Label1, form.Button1->Top() - S(30));
  SetupEdit(form.Edit1, 30, 50, 260, name);
  form.Edit1->SetPosition(form.Edit1->Left(), std::max(form.Edit1->Top(), promptBottom + S(4)));
  form.ShowModal();
  if (DialogResult == 0) return;
  std::string typed = form.Edit1->Text();
  // Blanks inside a name are part of it (a folder "my data"); those around it are not.
  TrimBlanks(typed);
  if (mode == 1) {
    std::string base;
    ExtractBaseName(typed, base);
    if (IsBlankStr(base)) {
      ShowMsg("Wrong filename");
      DialogResult = 0;
      return;
    }
    if (!ConfirmOverwrite(typed)) {
      DialogResult = 0;
      return;
    }
  }
  name = typed;
}

void RunOpenDialog(TOpenDialog& dialog, std::string& name, const std::string& filter,
                   const std::string& defaultExt, const std::string& initialDir) {
  DialogResult = 1;
  dialog.Filter = filter;
  dialog.DefaultExt = defaultExt;
  dialog.InitialDir = initialDir;
  dialog.FileName = FileExists(name) ? name : std::string();
  ProposeDirectory(dialog);
  if (!dialog.Execute()) {
    DialogResult = 0;
    return;
  }
  // The name is kept as chosen: on this file system its case is part of it.
  const std::string chosen = dialog.FileName;
  if (!FileExists(chosen) && !IsDummyName(chosen)) {
    ShowMsg("No file " + chosen);
    DialogResult = 0;
    return;
  }
  name = chosen;
}

void RunSaveDialog(TSaveDialog& dialog, std::string& name, bool& ok) {
  DialogResult = 1;
  ok = true;
  dialog.Title = DialogTitle;
  dialog.FileName = name;
  ProposeDirectory(dialog);
  if (!dialog.Execute()) {
    DialogResult = 0;
    ok = false;
    return;
  }
  name = dialog.FileName;
  if (FileExists(name)) ok = ConfirmOverwrite(name);
}

void EditTextFile(const std::string& name) {
  TForm2& form = DialogForm();
  DialogTitle = "Edit the file " + name + " if needed";
  OpenDialogForm(10, 620, 430, false);
  SelectHelpBlock("edit_file");
  PlaceMemo(0, 610);
  const std::string file = ResolveFileName(name);
  // A memo holds a command file or a results file with ease; a file of many megabytes
  // is no text to edit by hand and would only stall the window, and a device or a pipe
  // would be read without end or wait for good.
  std::ifstream probe;
  std::string refusal;
  if (!OpenInputFile(name, probe, MaxEditedFileBytes, refusal)) {
    ShowMsg(refusal.empty() ? "No file " + name : refusal);
    DialogResult = 0;
    return;
  }
  probe.close();
  if (!form.Memo1->LoadFromFile(file)) {
    ShowMsg("No file " + name);
    DialogResult = 0;
    return;
  }
  form.ShowModal();
  if (DialogResult == 0) return;
  if (MessageDlg("Save the file?", mtWarning, mbYes | mbNo) != mrYes) return;
  if (!form.Memo1->SaveToFile(file)) ShowMsg(OutputFailureText(errno));
}

// ---------------------------------------------------------------- waiting

void ShowStopButton() {
  TForm2& form = DialogForm();
  ResetDialogForm(300, 250, 150);
  form.SetTop(S(100));
  if (StopButtonOn) SetupButton(form.Button5, 90, 90, 70, 20, "STOP");
  form.Show();
  stopWindowShown = true;
}

void WaitForFlag(bool& flag) {
  using Clock = std::chrono::steady_clock;
  // How long a responder may stay silent while only unrelated messages (a cursor
  // blink, a repaint) come before the wait is given up.
  constexpr auto silenceLimit = std::chrono::seconds(2);
  std::optional<Clock::time_point> silentSince;
  flag = false;
  CurrentApplication().EnterWait();
  while (!flag) {
    CurrentApplication().ProcessMessages();
    if (flag) break;
    if (CurrentApplication().Terminated()) {
      DialogResult = 0;
      flag = true;
      break;
    }
    if (TResponder* responder = CurrentResponder()) {
      if (responder->OnWait(wkFlag)) {
        silentSince.reset();
        continue;
      }
      // The person does nothing: only the program's own timers can end the wait.
      if (!silentSince) silentSince = Clock::now();
      const bool cameSomething = CurrentApplication().HandleMessageWithin(1000);
      if (!flag && (!cameSomething || Clock::now() - *silentSince > silenceLimit)) {
        CurrentApplication().CountStalledWait();
        DialogResult = 0;
        flag = true;
      }
    } else {
      CurrentApplication().HandleMessage();
    }
  }
  CurrentApplication().LeaveWait();
}

void HandleMessagesWhileBusy() {
  // Whoever pumps is busy, even a caller that holds no scope of its own.
  BusyScope busy;
  TApplication& app = CurrentApplication();
  app.EnterWait();
  app.ProcessMessages();
  if (TResponder* responder = CurrentResponder())
    if (responder->OnWait(wkBusy)) app.ProcessMessages();
  app.LeaveWait();
}

namespace {

// The STOP window of a computation that has none of its own. It is a form apart:
// the dialog form may still hold the controls of the command that started it.
std::unique_ptr<TForm> busyStopForm;
bool busyStopPressed = false;
bool busyStopShown = false;
std::string busyCaption;

TForm& MakeBusyStopForm() {
  if (!busyStopForm) {
    busyStopForm = std::make_unique<TForm>("BusyStop");
    TForm& f = *busyStopForm;
    f.SetColor(clBlue);
    TLabel* label = f.Add<TLabel>("Label1");
    label->SetColor(clBlue);
    label->SetFontColor(clWhite);
    TButton* stop = f.Add<TButton>("Button1");
    stop->SetCaption("STOP");
    stop->OnClick = [] { busyStopPressed = true; };
    // Its close box (or Alt+F4) is STOP too: hidden, it would leave the
    // computation with nothing to end it. The window stays until the end.
    f.OnClose = [&f](TCloseAction& action) {
      if (!f.ClosingFromWindow()) return;
      busyStopPressed = true;
      action = caNone;
    };
  }
  // Placed at every showing: the scale or the font may have changed since.
  TForm& f = *busyStopForm;
  f.SetBounds(S(300), S(100), S(250), S(110));
  KeepFormOnScreen(f);
  f.FindControl("Label1")->SetBounds(S(10), S(10), S(230), S(20));
  f.FindControl("Button1")->SetBounds(S(90), S(50), S(70), S(20));
  return f;
}

void BeginBusy(const std::string& caption, bool outermost) {
  if (!outermost) return;
  busyStopPressed = false;
  busyStopShown = false;
  busyCaption = caption;
}

bool PumpWhileBusy(bool showStop) {
  if (showStop && !busyStopShown && !busyCaption.empty()) {
    TForm& f = MakeBusyStopForm();
    f.SetCaption(busyCaption);
    if (auto* label = dynamic_cast<TLabel*>(f.FindControl("Label1"))) label->SetCaption(" " + busyCaption);
    f.Show();
    busyStopShown = true;
  }
  HandleMessagesWhileBusy();
  return !busyStopPressed;
}

void EndBusy(bool outermost) {
  if (!outermost) return;
  if (busyStopShown && busyStopForm) busyStopForm->Hide();
  busyStopShown = false;
  busyCaption.clear();
}

}  // namespace

void InstallBusyHandlers() { SetBusyHandlers({BeginBusy, PumpWhileBusy, EndBusy}); }

TForm* BusyStopForm() { return busyStopShown ? busyStopForm.get() : nullptr; }

// ---------------------------------------------------------------- hooks

void InstallDialogHandlers() {
  SetMessageHandler(&ShowMessageBox);
  SetMemoLineHandler([](const std::string& text) { DialogForm().Memo1->AddLine(text); });
}

void SetHelpPagesHandler(HelpPagesHandler handler) { HelpHandler() = std::move(handler); }

void ShowHelpPages(int more) {
  if (HelpHandler()) HelpHandler()(more);
  else ShowTextTable(more);
}
