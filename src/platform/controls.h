#pragma once
// Controls of a form: each is a real Qt widget placed at the pixel position the
// program gives (already scaled). A control belongs to one form, which creates it
// with TForm::Add<T>(name) and frees it with the form.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics.h"

class QWidget;
class QTimer;
class TForm;

enum TMouseButton { mbLeft, mbRight, mbMiddle };
enum TShiftFlag : unsigned { ssShift = 1u, ssAlt = 2u, ssCtrl = 4u };
using TShiftState = unsigned;

class TControl {
 public:
  virtual ~TControl();
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  const std::string& Name() const { return name_; }
  TForm* Owner() const { return owner_; }

  void SetBounds(int left, int top, int width, int height);
  void SetPosition(int left, int top);
  void SetSize(int width, int height);
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;

  // Visible is the control's own setting; a control on a hidden form keeps it.
  bool Visible() const;
  void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Enabled() const;
  void SetEnabled(bool enabled);
  // Whether keys typed into the form go to this control.
  bool Focused() const;

  TColor Color() const { return color_; }
  void SetColor(TColor color);  // background
  const TFont& Font() const { return font_; }
  void SetFont(const TFont& font);
  void SetFontColor(TColor color);
  // Width of one line of text in the control's font.
  int TextWidth(std::string_view text) const;
  // Height of one line of text in the control's font.
  int LineHeight() const;

  QWidget* Widget() const { return widget_; }

 protected:
  TControl(TForm* owner, std::string name, QWidget* widget, int backgroundRole, int textRole);
  virtual void FontChanged() {}
  virtual void Resized() {}

 private:
  void ApplyPalette();
  TForm* owner_;
  std::string name_;
  QWidget* widget_;
  int backgroundRole_;
  int textRole_;
  TColor color_ = 0xFFFFFF;
  bool colorSet_ = false;
  TFont font_;
  bool fontSet_ = false;
};

class TLabel : public TControl {
 public:
  TLabel(TForm* owner, std::string name);
  std::string Caption() const;
  void SetCaption(const std::string& text);
  // On (the default) the label takes the size of its text.
  void SetAutoSize(bool on);
  // The height the label takes, in its font, for one line of text.
  int OneLineHeight() const;

 protected:
  void FontChanged() override;

 private:
  bool autoSize_ = true;
};

class TButton : public TControl {
 public:
  TButton(TForm* owner, std::string name);
  std::string Caption() const;
  void SetCaption(const std::string& text);
  // The width that shows this caption whole in the button's font, frame included.
  int CaptionWidth(const std::string& caption) const;
  // The height that shows one line of caption whole in the button's font.
  int CaptionHeight() const;
  // The default button is pressed by Enter anywhere on its form except in a memo or grid.
  bool Default() const { return default_; }
  void SetDefault(bool on);
  // Presses the button as a person would (nothing when hidden or disabled).
  void Click();
  std::function<void()> OnClick;

 private:
  bool default_ = false;
};

class TEdit : public TControl {
 public:
  TEdit(TForm* owner, std::string name);
  std::string Text() const;
  void SetText(const std::string& text);
  void SetReadOnly(bool on);
  std::function<void()> OnChange;
};

class TMemo : public TControl {
 public:
  TMemo(TForm* owner, std::string name);
  void Clear();
  void AddLine(const std::string& line);
  int LineCount() const;
  std::string Line(int index) const;  // 0-based
  std::vector<std::string> Lines() const;
  void SetLines(const std::vector<std::string>& lines);
  std::string Text() const;
  void SetReadOnly(bool on);
  // The file's bytes are kept as they are: a text that is not UTF-8 is read and
  // written back byte for byte. Saving goes through a temporary file.
  bool LoadFromFile(const std::string& fileName);
  bool SaveToFile(const std::string& fileName) const;

 private:
  bool latin1_ = false;
};

class TListBox : public TControl {
 public:
  TListBox(TForm* owner, std::string name);
  void Clear();
  void Add(const std::string& item);
  int Count() const;
  std::string Item(int index) const;
  std::vector<std::string> Items() const;
  int ItemIndex() const;  // -1 when none
  void SetItemIndex(int index);
  // Without scroll bars the list shows only what fits; a list that must show
  // everything is sized with NeededWidth and NeededHeight.
  void SetScrollBarsOff();
  // Outer size that shows every item whole in the list's font, without scrolling.
  int NeededWidth() const;
  int NeededHeight() const;
  std::function<void()> OnClick;
};

class TComboBox : public TControl {
 public:
  TComboBox(TForm* owner, std::string name);
  void Clear();
  void Add(const std::string& item);
  int Count() const;
  std::string Item(int index) const;
  int ItemIndex() const;
  void SetItemIndex(int index);
  std::string Text() const;
  void SetDropDownCount(int count);
  int DropDownCount() const;
  std::function<void()> OnChange;
};

class TCheckListBox : public TControl {
 public:
  TCheckListBox(TForm* owner, std::string name);
  void Clear();
  void Add(const std::string& item);
  int Count() const;
  std::string Item(int index) const;
  bool Checked(int index) const;
  void SetChecked(int index, bool checked);
  // What a person's click on an item's box does: the tick toggles, then OnClickCheck.
  void ClickCheck(int index);
  // Runs with the item's index when a person ticks or unticks it (not after SetChecked).
  std::function<void(int index)> OnClickCheck;

 private:
  bool settingByProgram_ = false;
};

// Items in `Columns` columns, filled column by column.
class TRadioGroup : public TControl {
 public:
  TRadioGroup(TForm* owner, std::string name);
  ~TRadioGroup() override;
  std::string Caption() const;
  void SetCaption(const std::string& text);
  void ClearItems();
  void AddItem(const std::string& item);
  void SetItems(const std::vector<std::string>& items);
  int Count() const;
  std::string Item(int index) const;
  int Columns() const { return columns_; }
  void SetColumns(int columns);
  int ItemIndex() const { return itemIndex_; }
  // -1 selects nothing. A change of selection runs OnClick, whether made by a
  // person or by the program, as desktop radio groups do.
  void SetItemIndex(int index);
  std::function<void()> OnClick;

 protected:
  void FontChanged() override;

 private:
  struct Impl;
  void Arrange();
  std::unique_ptr<Impl> impl_;
  int columns_ = 1;
  int itemIndex_ = -1;
};

// Cells are addressed (column, row), both from 0; fixed rows and columns are the
// top rows and left columns, shown in the button-face colour and not editable.
class TStringGrid : public TControl {
 public:
  TStringGrid(TForm* owner, std::string name);
  // Pixels a cell needs to show the text whole in the grid's font.
  int CellTextWidth(const std::string& text) const;
  // Widens every column that holds a text wider than itself.
  void FitColumnsToText();
  int ColCount() const;
  int RowCount() const;
  void SetColCount(int count);
  void SetRowCount(int count);
  int FixedCols() const { return fixedCols_; }
  int FixedRows() const { return fixedRows_; }
  void SetFixedCols(int count);
  void SetFixedRows(int count);
  std::string Cell(int col, int row) const;  // empty outside the grid
  void SetCell(int col, int row, const std::string& text);
  // The cell shown selected, where typing goes once the grid has the focus.
  void SelectCell(int col, int row);
  int ColWidth(int col) const;
  void SetColWidth(int col, int width);
  void SetDefaultColWidth(int width);
  void SetRowHeight(int height);  // of every row, grid line included
  void SetEditing(bool on);
  void SetFixedColor(TColor color);
  void SetShowBorder(bool on);
  // Scroll bars shown when the cells need them (the default), or never.
  void SetScrollBars(bool horizontal, bool vertical);
  // `follower` scrolls its rows together with this grid (a caption column
  // beside a value grid); null ends it.
  void SetRowFollower(TStringGrid* follower);

 protected:
  void FontChanged() override;

 private:
  void RefreshFixed();
  // A cell editor still open takes its text into the cell and closes, before the
  // grid is read or changed under it.
  void FinishEditing() const;
  int fixedCols_ = 0;
  int fixedRows_ = 0;
  bool editing_ = false;
  TStringGrid* follower_ = nullptr;
  TColor fixedColor_;
};

enum TBevelShape { bsBox, bsFrame, bsLowered };

class TBevel : public TControl {
 public:
  TBevel(TForm* owner, std::string name);
  void SetShape(TBevelShape shape);
};

// A picture the size of the control with a canvas to draw on; the picture takes
// the control's size whenever that changes, keeping what was drawn.
class TImage : public TControl {
 public:
  TImage(TForm* owner, std::string name);
  ~TImage() override;
  TCanvas& Canvas() { return picture_->Canvas(); }
  TBitmap& Picture() { return *picture_; }
  bool SaveToFile(const std::string& fileName) const { return picture_->SaveToFile(fileName); }
  // Sends a real mouse press to the image at (x, y), as a person's click would.
  void ClickAt(int x, int y, TMouseButton button = mbLeft, TShiftState shift = 0);
  std::function<void(TMouseButton, TShiftState, int x, int y)> OnMouseDown;

  void PictureResized();  // the widget's geometry changed

 protected:
  void Resized() override { PictureResized(); }

 private:
  std::unique_ptr<TBitmap> picture_;
};

// Runs OnTimer every Interval milliseconds while enabled; interval 0 stops it.
class TTimer {
 public:
  TTimer();
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;
  int Interval() const { return interval_; }
  void SetInterval(int milliseconds);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on);
  std::function<void()> OnTimer;

 private:
  void Update();
  std::unique_ptr<QTimer> timer_;
  int interval_ = 0;
  bool enabled_ = true;
};
