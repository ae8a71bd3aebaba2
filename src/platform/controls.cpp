/*
 * Wraps Qt widgets as form controls. Each TControl owns one QWidget, parented to its form's client
 * widget, and passes position, size, visibility, colour and font through to it. After font and
 * size changes it calls the FontChanged and Resized hooks, so subclasses can lay themselves out
 * again. Each subclass picks its widget and the palette roles for background and text, and
 * connects Qt signals to its std::function handlers, with text converted through ToQString and
 * FromQString. TMemo remembers when a loaded file was not valid UTF-8 and saves Latin-1 bytes
 * back. TStringGrid closes any open cell editor before cells are read or changed, and TTimer runs
 * its QTimer only while enabled with a positive interval.
 */
#include "platform/controls.h"

#include <QMetaObject>

#include <QAbstractItemDelegate>

#include <QStyle>

#include <QFontMetrics>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>

#include "platform/forms.h"
#include "platform/qt_bridge.h"

namespace {

// Paints the QImage that `picture` points to at the widget's top-left corner. Once `picture` is
// set, it reports resizes to its TImage and turns mouse presses into OnMouseDown calls using the
// control's button and shift flags.
class ImageWidget : public QWidget {
 public:
  ImageWidget(TImage* image, QWidget* parent) : QWidget(parent), image_(image) {}
  // Null until TImage's constructor points it at the bitmap's image. While it is null, nothing is
  // painted and resizes do not reach the TImage.
  QImage* picture = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (picture) painter.drawImage(0, 0, *picture);
  }
  // The guard skips resizes that come before TImage has created its picture_, so PictureResized
  // never runs on a TImage still under construction.
  void resizeEvent(QResizeEvent*) override {
    if (picture) image_->PictureResized();
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (!image_->OnMouseDown) return;
    // Any button other than right or middle, such as a side button, is reported as mbLeft.
    TMouseButton button = mbLeft;
    if (event->button() == Qt::RightButton) button = mbRight;
    else if (event->button() == Qt::MiddleButton) button = mbMiddle;
    TShiftState shift = 0;
    if (event->modifiers() & Qt::ShiftModifier) shift |= ssShift;
    if (event->modifiers() & Qt::AltModifier) shift |= ssAlt;
    if (event->modifiers() & Qt::ControlModifier) shift |= ssCtrl;
    // The position is in widget coordinates, which are the picture's pixels because paintEvent
    // draws the picture at (0, 0).
    const QPoint at = event->position().toPoint();
    image_->OnMouseDown(button, shift, at.x(), at.y());
  }

 private:
  TImage* image_;
};

// A group box that runs onResize after Qt's own resize handling, so TRadioGroup can place its
// radio buttons again for the new size.
class RadioBoxWidget : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;
  std::function<void()> onResize;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QGroupBox::resizeEvent(event);
    if (onResize) onResize();
  }
};

// True only when the bytes survive a round trip to QString and back to UTF-8 unchanged. Any
// sequence the conversion cannot carry over makes the two byte arrays differ.
bool ValidUtf8(const QByteArray& bytes) {
  const std::string text = bytes.toStdString();
  return ToQString(text).toUtf8() == bytes;
}

}  // namespace

// ---------------------------------------------------------------- TControl

TControl::TControl(TForm* owner, std::string name, QWidget* widget, int backgroundRole, int textRole)
    : owner_(owner), name_(std::move(name)), widget_(widget), backgroundRole_(backgroundRole), textRole_(textRole) {
  // Coordinates later passed to SetBounds and SetPosition are relative to the form's client
  // widget.
  widget_->setParent(owner_->ClientWidget());
  widget_->setObjectName(QString::fromStdString(name_));
  widget_->show();
}

// The widget is deleted only while a QCoreApplication exists; after the application object is
// gone, it is left as it is.
TControl::~TControl() {
  if (QCoreApplication::instance()) delete widget_;
}

// A negative width or height becomes 0. Resized runs after the new geometry is set, so subclasses
// such as TImage read the new size.
void TControl::SetBounds(int left, int top, int width, int height) {
  widget_->setGeometry(left, top, std::max(0, width), std::max(0, height));
  Resized();
}
// Only moves the widget, so Resized is not called.
void TControl::SetPosition(int left, int top) { widget_->move(left, top); }
void TControl::SetSize(int width, int height) {
  widget_->resize(std::max(0, width), std::max(0, height));
  Resized();
}
int TControl::Left() const { return widget_->x(); }
int TControl::Top() const { return widget_->y(); }
int TControl::Width() const { return widget_->width(); }
int TControl::Height() const { return widget_->height(); }

// Measured in the widget's current font, including any font set through SetFont.
int TControl::TextWidth(std::string_view text) const {
  return QFontMetrics(widget_->font()).horizontalAdvance(ToQString(std::string(text)));
}

int TControl::LineHeight() const { return QFontMetrics(widget_->font()).height(); }

bool TControl::Visible() const { return !widget_->isHidden(); }
void TControl::SetVisible(bool visible) { widget_->setVisible(visible); }
bool TControl::Enabled() const { return widget_->isEnabled(); }
void TControl::SetEnabled(bool enabled) { widget_->setEnabled(enabled); }
// True only when this exact widget holds its window's focus widget; focus on a child of it does
// not count.
bool TControl::Focused() const { return widget_->window()->focusWidget() == widget_; }

// color_ and colorSet_ are kept so that ApplyPalette, which SetFont also runs, reapplies the
// background colour.
void TControl::SetColor(TColor color) {
  color_ = color;
  colorSet_ = true;
  ApplyPalette();
}

void TControl::SetFont(const TFont& font) {
  font_ = font;
  fontSet_ = true;
  widget_->setFont(ToQFont(font));
  ApplyPalette();
  FontChanged();
}

// Changes only the colour, on a copy of the current font, so SetFont also reapplies the font and
// runs FontChanged.
void TControl::SetFontColor(TColor color) {
  TFont font = font_;
  font.Color = color;
  SetFont(font);
}

// Starts from the widget's current palette and overwrites only the roles the program has set;
// every other role keeps the style's colour.
void TControl::ApplyPalette() {
  QPalette palette = widget_->palette();
  if (colorSet_) {
    palette.setColor(static_cast<QPalette::ColorRole>(backgroundRole_), ToQColor(color_));
    // Widgets using the Window role, such as QLabel and QFrame, paint no background of their own
    // unless auto-fill is turned on.
    if (backgroundRole_ == QPalette::Window) widget_->setAutoFillBackground(true);
  }
  if (fontSet_) {
    palette.setColor(static_cast<QPalette::ColorRole>(textRole_), ToQColor(font_.Color));
    // When the text role is something else, such as ButtonText or Text, the font colour is also
    // written to WindowText.
    if (textRole_ != QPalette::WindowText) palette.setColor(QPalette::WindowText, ToQColor(font_.Color));
  }
  widget_->setPalette(palette);
}

// ---------------------------------------------------------------- TLabel

TLabel::TLabel(TForm* owner, std::string name)
    : TControl(owner, std::move(name), new QLabel, QPalette::Window, QPalette::WindowText) {}

std::string TLabel::Caption() const { return FromQString(static_cast<QLabel*>(Widget())->text()); }

void TLabel::SetCaption(const std::string& text) {
  auto* label = static_cast<QLabel*>(Widget());
  // Plain text keeps Qt from reading a caption that looks like HTML as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setText(ToQString(text));
  // With auto-size on, the label takes its new text's size hint; with it off, the label keeps its
  // bounds and the text may be cut.
  if (autoSize_) label->adjustSize();
}

// Uses a throwaway QLabel in the same font, with a text that has both a tall capital and a
// descender, so its size hint height matches what an auto-sized one-line label gets.
int TLabel::OneLineHeight() const {
  // Measured as the label lays out its text, which may add to the font's height.
  QLabel probe;
  probe.setFont(Widget()->font());
  probe.setTextFormat(Qt::PlainText);
  probe.setText(QStringLiteral("Xg"));
  return probe.sizeHint().height();
}

// Turning auto-size on resizes the label at once; turning it off keeps the current size.
void TLabel::SetAutoSize(bool on) {
  autoSize_ = on;
  if (on) Widget()->adjustSize();
}

void TLabel::FontChanged() {
  if (autoSize_) Widget()->adjustSize();
}

// ---------------------------------------------------------------- TButton

TButton::TButton(TForm* owner, std::string name)
    : TControl(owner, std::move(name), new QPushButton, QPalette::Button, QPalette::ButtonText) {
  // OnClick is read when the signal fires, so a handler assigned after construction still runs.
  QObject::connect(static_cast<QPushButton*>(Widget()), &QPushButton::clicked, [this] {
    if (OnClick) OnClick();
  });
}

std::string TButton::Caption() const { return FromQString(static_cast<QPushButton*>(Widget())->text()); }
void TButton::SetCaption(const std::string& text) { static_cast<QPushButton*>(Widget())->setText(ToQString(text)); }

// Text advance plus twice PM_DefaultFrameWidth plus one PM_ButtonMargin. For example, text 50,
// frame 2 and margin 6 give 50 + 4 + 6 = 60.
int TButton::CaptionWidth(const std::string& caption) const {
  const QWidget* button = Widget();
  const QStyle* style = button->style();
  // The frame and half the style's margin on each side: the text stays clear of
  // the frame without the width the style would add for looks.
  const int margins = 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button) +
                      style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
  return QFontMetrics(button->font()).horizontalAdvance(ToQString(caption)) + margins;
}

// For example, a line height of 16 and a frame width of 2 give 16 + 4 = 20.
int TButton::CaptionHeight() const {
  const QWidget* button = Widget();
  return LineHeight() + 2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
}

void TButton::SetDefault(bool on) {
  default_ = on;
  // Only draws the default frame: Enter is handled by the form.
  static_cast<QPushButton*>(Widget())->setDefault(on);
}

// QPushButton::click emits clicked, which reaches OnClick through the constructor's connection.
void TButton::Click() {
  if (!Visible() || !Enabled()) return;
  static_cast<QPushButton*>(Widget())->click();
}

// ---------------------------------------------------------------- TEdit

TEdit::TEdit(TForm* owner, std::string name)
    : TControl(owner, std::move(name), new QLineEdit, QPalette::Base, QPalette::Text) {
  // textChanged fires for typing and for SetText alike, so OnChange also runs on changes made by
  // the program.
  QObject::connect(static_cast<QLineEdit*>(Widget()), &QLineEdit::textChanged, [this] {
    if (OnChange) OnChange();
  });
}

std::string TEdit::Text() const { return FromQString(static_cast<QLineEdit*>(Widget())->text()); }
void TEdit::SetText(const std::string& text) { static_cast<QLineEdit*>(Widget())->setText(ToQString(text)); }
void TEdit::SetReadOnly(bool on) { static_cast<QLineEdit*>(Widget())->setReadOnly(on); }

// ---------------------------------------------------------------- TMemo

TMemo::TMemo(TForm* owner, std::string name)
    : TControl(owner, std::move(name), new QPlainTextEdit, QPalette::Base, QPalette::Text) {
  // Long lines stay on one line on screen and scroll sideways.
  static_cast<QPlainTextEdit*>(Widget())->setLineWrapMode(QPlainTextEdit::NoWrap);
}

void TMemo::Clear() {
  static_cast<QPlainTextEdit*>(Widget())->clear();
  // Resets the encoding, so the next save writes UTF-8 unless a later LoadFromFile finds bytes
  // that are not UTF-8.
  latin1_ = false;
}

// Leaves latin1_ alone, so an appended line is saved in the encoding of the file that was loaded.
void TMemo::AddLine(const std::string& line) {
  static_cast<QPlainTextEdit*>(Widget())->appendPlainText(ToQString(line));
}

// Empty text gives no lines rather than one empty line. Otherwise, n newlines give n + 1 parts:
// "a\nb\n" gives "a", "b", "". After a Latin-1 load, each line goes back to its Latin-1 bytes,
// matching the file.
std::vector<std::string> TMemo::Lines() const {
  const QString text = static_cast<QPlainTextEdit*>(Widget())->toPlainText();
  std::vector<std::string> lines;
  if (text.isEmpty()) return lines;
  for (const QString& line : text.split(QChar('\n')))
    lines.push_back(latin1_ ? line.toLatin1().toStdString() : FromQString(line));
  return lines;
}

// Rebuilds the whole line list on every call.
int TMemo::LineCount() const { return static_cast<int>(Lines().size()); }

// An index outside the lines gives an empty string.
std::string TMemo::Line(int index) const {
  const auto lines = Lines();
  if (index < 0 || index >= static_cast<int>(lines.size())) return {};
  return lines[static_cast<size_t>(index)];
}

// Joins the lines with '\n' and adds no trailing newline; an empty vector gives empty text. The
// encoding resets to UTF-8.
void TMemo::SetLines(const std::vector<std::string>& lines) {
  QStringList list;
  for (const auto& line : lines) list << ToQString(line);
  static_cast<QPlainTextEdit*>(Widget())->setPlainText(list.join(QChar('\n')));
  latin1_ = false;
}

std::string TMemo::Text() const { return FromQString(static_cast<QPlainTextEdit*>(Widget())->toPlainText()); }
void TMemo::SetReadOnly(bool on) { static_cast<QPlainTextEdit*>(Widget())->setReadOnly(on); }

// Returns false only when the file cannot be opened, and latin1_ is then left unchanged. CRLF
// becomes LF, and one trailing newline is dropped, which SaveToFile adds back. For example,
// "a\r\nb\r\n" is shown as two lines and saved as "a\nb\n".
bool TMemo::LoadFromFile(const std::string& fileName) {
  QFile file(QString::fromStdString(fileName));
  if (!file.open(QIODevice::ReadOnly)) return false;
  QByteArray bytes = file.readAll();
  bytes.replace("\r\n", "\n");
  if (bytes.endsWith('\n')) bytes.chop(1);
  // Latin-1 maps each byte to one character, so toLatin1 on save gives back the same bytes.
  latin1_ = !ValidUtf8(bytes);
  const QString text = latin1_ ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
  static_cast<QPlainTextEdit*>(Widget())->setPlainText(text);
  return true;
}

bool TMemo::SaveToFile(const std::string& fileName) const {
  const QString text = static_cast<QPlainTextEdit*>(Widget())->toPlainText();
  QByteArray bytes = latin1_ ? text.toLatin1() : text.toUtf8();
  // An empty memo saves an empty file rather than a lone newline.
  if (!bytes.isEmpty()) bytes.append('\n');
  return SaveBytesAtomically(fileName, bytes);
}

// ---------------------------------------------------------------- TListBox

TListBox::TListBox(TForm* owner, std::string name)
    : TControl(owner, std::move(name), new QListWidget, QPalette::Base, QPalette::Text) {
  auto* list = static_cast<QListWidget*>(Widget());
  // Single selection means ItemIndex names the one chosen row.
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  // itemClicked fires only for mouse clicks on an item, not for SetItemIndex or keyboard moves.
  QObject::connect(list, &QListWidget::itemClicked, [this] {
    if (OnClick) OnClick();
  });
}

void TListBox::Clear() { static_cast<QListWidget*>(Widget())->clear(); }

void TListBox::SetScrollBarsOff() {
  auto* list = static_cast<QListWidget*>(Widget());
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// Widest item text plus the margins noted below. For example, widest 80, frame 1 and spacing 0
// give 80 + 4 + 2 + 0 + 4 = 90.
int TListBox::NeededWidth() const {
  const auto* list = static_cast<QListWidget*>(Widget());
  const QFontMetrics metrics(list->font());
  int widest = 0;
  for (int i = 0; i < list->count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(list->item(i)->text()));
  // The item's own margins (as the layout check counts them) and the frame.
  return widest + 4 + 2 * list->frameWidth() + 2 * list->spacing() + 4;
}

// Adds each row's size hint (a negative hint counts as 0) plus spacing above and below it, then
// the frame on both sides and 2. For example, three rows of 18 with frame 1 and spacing 0 give 54
// + 2 + 2 = 58.
int TListBox::NeededHeight() const {
  const auto* list = static_cast<QListWidget*>(Widget());
  int height = 0;
  for (int i = 0; i < list->count(); ++i) height += std::max(list->sizeHintForRow(i), 0) + 2 * list->spacing();
  return height + 2 * list->frameWidth() + 2;
}
void TListBox::Add(const std::string& item) { static_cast<QListWidget*>(Widget())->addItem(ToQString(item)); }
int TListBox::Count() const { return static_cast<QListWidget*>(Widget())->count(); }
// An index out of range yields a null item and so an empty string.
std::string TListBox::Item(int index) const {
  QListWidgetItem* item = static_cast<QListWidget*>(Widget())->item(index);
  return item ? FromQString(item->text()) : std::string();
}
std::vector<std::string> TListBox::Items() const {
  std::vector<std::string> items;
  for (int i = 0; i < Count(); ++i) items.push_back(Item(i));
  return items;
}
int TListBox::ItemIndex() const { return static_cast<QListWidget*>(Widget())->currentRow(); }
// An index out of range clears the current row to -1.
void TListBox::SetItemIndex(int index) {
  static_cast<QListWidget*>(Widget())->setCurrentRow(index >= 0 && index < Count() ? index : -1);
}

// ---------------------------------------------------------------- TComboBox

TComboBox::TComboBox(TForm* owner, std::string name)
    : TControl(owner, std::move(name), new QComboBox, QPalette::Base, QPalette::Text) {
  auto* combo = static_cast<QComboBox*>(Widget());
  // activated fires only for a choice made by a person, not for SetItemIndex, so OnChange does not
  // run on program changes.
  QObject::connect(combo, &QComboBox::activated, [this] {
    if (OnChange) OnChange();
  });
}

void TComboBox::Clear() { static_cast<QComboBox*>(Widget())->clear(); }
void TComboBox::Add(const std::string& item) { static_cast<QComboBox*>(Widget())->addItem(ToQString(item)); }
int TComboBox::Count() const { return static_cast<QComboBox*>(Widget())->count(); }
std::string TComboBox::Item(int index) const {
  if (index < 0 || index >= Count()) return {};
  return FromQString(static_cast<QComboBox*>(Widget())->itemText(index));
}
int TComboBox::ItemIndex() const { return static_cast<QComboBox*>(Widget())->currentIndex(); }
void TComboBox::SetItemIndex(int index) {
  // An index out of range sets -1, so no item is shown.
  static_cast<QComboBox*>(Widget())->setCurrentIndex(index >= 0 && index < Count() ? index : -1);
}
std::string TComboBox::Text() const { return FromQString(static_cast<QComboBox*>(Widget())->currentText()); }
// Counts below 1 become 1.
void TComboBox::SetDropDownCount(int count) { static_cast<QComboBox*>(Widget())->setMaxVisibleItems(std::max(1, count)); }
int TComboBox::DropDownCount() const { return static_cast<QComboBox*>(Widget())->maxVisibleItems(); }

// ---------------------------------------------------------------- TCheckListBox

TCheckListBox::TCheckListBox(TForm* owner, std::string name)
    : TControl(owner, std::move(name), new QListWidget, QPalette::Base, QPalette::Text) {
  auto* list = static_cast<QListWidget*>(Widget());
  // Passing `list` as the context object ends the connection when the list widget is destroyed.
  QObject::connect(list, &QListWidget::itemChanged, list, [this, list](QListWidgetItem* item) {
    // itemChanged fires for any change to an item, and the flag hides changes made through
    // SetChecked.
    if (!settingByProgram_ && OnClickCheck) OnClickCheck(list->row(item));
  });
}

void TCheckListBox::Clear() { static_cast<QListWidget*>(Widget())->clear(); }
void TCheckListBox::Add(const std::string& item) {
  auto* entry = new QListWidgetItem(ToQString(item));
  entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
  // The check state is set before the item joins the list, so adding an item does not run
  // OnClickCheck.
  entry->setCheckState(Qt::Unchecked);
  static_cast<QListWidget*>(Widget())->addItem(entry);
}
int TCheckListBox::Count() const { return static_cast<QListWidget*>(Widget())->count(); }
std::string TCheckListBox::Item(int index) const {
  QListWidgetItem* item = static_cast<QListWidget*>(Widget())->item(index);
  return item ? FromQString(item->text()) : std::string();
}
bool TCheckListBox::Checked(int index) const {
  QListWidgetItem* item = static_cast<QListWidget*>(Widget())->item(index);
  return item && item->checkState() == Qt::Checked;
}
// The flag is raised only around the change; an index with no item changes nothing.
void TCheckListBox::SetChecked(int index, bool checked) {
  settingByProgram_ = true;
  if (QListWidgetItem* item = static_cast<QListWidget*>(Widget())->item(index))
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  settingByProgram_ = false;
}
// The flag stays false here, so the toggle reaches OnClickCheck through itemChanged.
void TCheckListBox::ClickCheck(int index) {
  if (QListWidgetItem* item = static_cast<QListWidget*>(Widget())->item(index))
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

// ---------------------------------------------------------------- TRadioGroup

struct TRadioGroup::Impl {
  // Parented to the group box, so the box owns it.
  QButtonGroup* group = nullptr;
  // Kept in add order; each button's position in the vector equals its id in the group.
  std::vector<QRadioButton*> buttons;
};

TRadioGroup::TRadioGroup(TForm* owner, std::string name)
    : TControl(owner, std::move(name), new RadioBoxWidget, QPalette::Window, QPalette::WindowText),
      impl_(std::make_unique<Impl>()) {
  auto* box = static_cast<RadioBoxWidget*>(Widget());
  // Lets a resize of the box place the buttons again.
  box->onResize = [this] { Arrange(); };
  impl_->group = new QButtonGroup(box);
  impl_->group->setExclusive(true);
  // The id is the vector index given in AddItem, so itemIndex_ tracks the clicked button.
  // setChecked does not emit idClicked, so SetItemIndex causes no second OnClick.
  QObject::connect(impl_->group, &QButtonGroup::idClicked, [this](int id) {
    itemIndex_ = id;
    if (OnClick) OnClick();
  });
}

// Clears the callback before impl_ is destroyed; the widget is deleted later by ~TControl, and a
// resize then must not call Arrange.
TRadioGroup::~TRadioGroup() { static_cast<RadioBoxWidget*>(Widget())->onResize = nullptr; }

std::string TRadioGroup::Caption() const { return FromQString(static_cast<QGroupBox*>(Widget())->title()); }
void TRadioGroup::SetCaption(const std::string& text) { static_cast<QGroupBox*>(Widget())->setTitle(ToQString(text)); }

// Each button leaves the group before it is deleted. The selection resets to -1 without running
// OnClick, and ids restart at 0 on the next AddItem.
void TRadioGroup::ClearItems() {
  for (QRadioButton* button : impl_->buttons) {
    impl_->group->removeButton(button);
    delete button;
  }
  impl_->buttons.clear();
  itemIndex_ = -1;
}

void TRadioGroup::AddItem(const std::string& item) {
  // An id equal to the current count keeps ids at 0..n-1 in add order. show() is needed because
  // the box may already be visible.
  auto* button = new QRadioButton(ToQString(item), Widget());
  const int id = static_cast<int>(impl_->buttons.size());
  impl_->group->addButton(button, id);
  impl_->buttons.push_back(button);
  button->show();
  Arrange();
}

// Leaves nothing selected and runs no OnClick.
void TRadioGroup::SetItems(const std::vector<std::string>& items) {
  ClearItems();
  for (const auto& item : items) AddItem(item);
}

int TRadioGroup::Count() const { return static_cast<int>(impl_->buttons.size()); }

std::string TRadioGroup::Item(int index) const {
  if (index < 0 || index >= Count()) return {};
  return FromQString(impl_->buttons[static_cast<size_t>(index)]->text());
}

// Column counts below 1 become 1.
void TRadioGroup::SetColumns(int columns) {
  columns_ = std::max(1, columns);
  Arrange();
}

void TRadioGroup::SetItemIndex(int index) {
  // Any value out of range means no selection.
  if (index < -1 || index >= Count()) index = -1;
  if (index == -1) {
    // An exclusive group cannot uncheck its last button.
    impl_->group->setExclusive(false);
    for (QRadioButton* button : impl_->buttons) button->setChecked(false);
    impl_->group->setExclusive(true);
    itemIndex_ = -1;
    return;
  }
  // OnClick runs only when the index actually changes. For example, calling SetItemIndex(2) while
  // item 2 is already selected runs nothing.
  const bool changed = index != itemIndex_;
  impl_->buttons[static_cast<size_t>(index)]->setChecked(true);
  itemIndex_ = index;
  if (changed && OnClick) OnClick();
}

void TRadioGroup::FontChanged() { Arrange(); }

// Places the buttons below a title one font line plus 2 pixels tall, with rows = ceil(n /
// columns), filled column by column. For example, 5 items in 2 columns in a 208x100 box with font
// height 14 give top 16, 3 rows, column width 100 and row height 26. Item 3 goes to (106, 16) with
// size 96x26.
void TRadioGroup::Arrange() {
  const int n = Count();
  // With no items there is nothing to place, and this also avoids dividing by zero rows.
  if (n == 0) return;
  QWidget* box = Widget();
  const int top = box->fontMetrics().height() + 2;
  const int rows = (n + columns_ - 1) / columns_;
  const int columnWidth = std::max(1, (box->width() - 8) / columns_);
  const int rowHeight = std::max(1, (box->height() - top - 4) / rows);
  for (int i = 0; i < n; ++i) {
    const int column = i / rows, row = i % rows;
    impl_->buttons[static_cast<size_t>(i)]->setGeometry(6 + column * columnWidth, top + row * rowHeight,
                                                       columnWidth - 4, rowHeight);
  }
}

// ---------------------------------------------------------------- TStringGrid

TStringGrid::TStringGrid(TForm* owner, std::string name)
    : TControl(owner, std::move(name), new QTableWidget, QPalette::Base, QPalette::Text),
      fixedColor_(ButtonFaceColor()) {
  auto* table = static_cast<QTableWidget*>(Widget());
  // With both headers hidden, cell (0, 0) is at the widget's top-left corner.
  table->horizontalHeader()->hide();
  table->verticalHeader()->hide();
  // Lowering the header minimums to 4 lets the minimum of 4 used by SetRowHeight and
  // SetDefaultColWidth take effect.
  table->verticalHeader()->setMinimumSectionSize(4);
  table->horizontalHeader()->setMinimumSectionSize(4);
  table->verticalHeader()->setDefaultSectionSize(21);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  // Editing stays off until SetEditing(true).
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Text wider than its cell is cut at the cell's edge, not shortened.
  table->setTextElideMode(Qt::ElideNone);
  table->setWordWrap(false);
  // Only this grid drives the follower, which gets the same vertical scroll bar value; scrolling
  // the follower does not move this grid.
  QObject::connect(table->verticalScrollBar(), &QScrollBar::valueChanged, [this](int value) {
    if (follower_) static_cast<QTableWidget*>(follower_->Widget())->verticalScrollBar()->setValue(value);
  });
  table->setColumnCount(5);
  table->setRowCount(5);
}

// Leading and trailing blanks are not counted. For example, text 40 wide with a focus-frame margin
// of 2 gives 40 + 4 + 4 = 48.
int TStringGrid::CellTextWidth(const std::string& text) const {
  const QWidget* table = Widget();
  const int margin = 2 * table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 4;
  return QFontMetrics(table->font()).horizontalAdvance(ToQString(text).trimmed()) + margin;
}

// With no current cell or no open editor, it does nothing.
void TStringGrid::FinishEditing() const {
  auto* table = static_cast<QTableWidget*>(Widget());
  const QModelIndex current = table->currentIndex();
  if (!current.isValid()) return;
  QWidget* editor = table->indexWidget(current);
  if (!editor) return;
  // The view's own slots, as a focus change would call them; a grid changed with an
  // editor left open makes the view commit later into a cell that is gone.
  QMetaObject::invokeMethod(table, "commitData", Qt::DirectConnection, Q_ARG(QWidget*, editor));
  QMetaObject::invokeMethod(table, "closeEditor", Qt::DirectConnection, Q_ARG(QWidget*, editor),
                            Q_ARG(QAbstractItemDelegate::EndEditHint, QAbstractItemDelegate::NoHint));
}

// Only widens columns, never narrows them, checking every item in each column.
void TStringGrid::FitColumnsToText() {
  auto* table = static_cast<QTableWidget*>(Widget());
  for (int c = 0; c < table->columnCount(); ++c) {
    int width = table->columnWidth(c);
    for (int r = 0; r < table->rowCount(); ++r)
      if (const QTableWidgetItem* item = table->item(r, c)) width = std::max(width, CellTextWidth(FromQString(item->text())));
    table->setColumnWidth(c, width);
  }
}

int TStringGrid::ColCount() const { return static_cast<QTableWidget*>(Widget())->columnCount(); }
int TStringGrid::RowCount() const { return static_cast<QTableWidget*>(Widget())->rowCount(); }

// Any open editor is closed first, and negative counts become 0. RefreshFixed then creates items
// for new cells and styles the fixed ones.
void TStringGrid::SetColCount(int count) {
  FinishEditing();
  static_cast<QTableWidget*>(Widget())->setColumnCount(std::max(0, count));
  RefreshFixed();
}

void TStringGrid::SetRowCount(int count) {
  FinishEditing();
  static_cast<QTableWidget*>(Widget())->setRowCount(std::max(0, count));
  RefreshFixed();
}

// The editor is finished even when the cell is out of range and nothing is selected.
void TStringGrid::SelectCell(int col, int row) {
  FinishEditing();
  auto* table = static_cast<QTableWidget*>(Widget());
  if (row < 0 || row >= table->rowCount() || col < 0 || col >= table->columnCount()) return;
  table->setCurrentCell(row, col);
}

// Not limited by ColCount; cells past the grid simply do not exist.
void TStringGrid::SetFixedCols(int count) {
  fixedCols_ = std::max(0, count);
  RefreshFixed();
}

void TStringGrid::SetFixedRows(int count) {
  fixedRows_ = std::max(0, count);
  RefreshFixed();
}

// Even a read first commits an open editor, so the text includes typing still in progress. Out of
// range, the item is null and the result is empty.
std::string TStringGrid::Cell(int col, int row) const {
  FinishEditing();
  QTableWidgetItem* item = static_cast<QTableWidget*>(Widget())->item(row, col);
  return item ? FromQString(item->text()) : std::string();
}

// Cells out of range are ignored. A cell without an item gets one here, styled as fixed when it
// lies in the fixed rows or columns.
void TStringGrid::SetCell(int col, int row, const std::string& text) {
  FinishEditing();
  auto* table = static_cast<QTableWidget*>(Widget());
  if (col < 0 || row < 0 || col >= table->columnCount() || row >= table->rowCount()) return;
  QTableWidgetItem* item = table->item(row, col);
  if (!item) {
    item = new QTableWidgetItem;
    table->setItem(row, col, item);
    const bool fixed = col < fixedCols_ || row < fixedRows_;
    if (fixed) {
      item->setFlags(item->flags() & ~Qt::ItemIsEditable);
      item->setBackground(ToQColor(fixedColor_));
    }
  }
  item->setText(ToQString(text));
}

int TStringGrid::ColWidth(int col) const { return static_cast<QTableWidget*>(Widget())->columnWidth(col); }
void TStringGrid::SetColWidth(int col, int width) {
  static_cast<QTableWidget*>(Widget())->setColumnWidth(col, std::max(0, width));
}
// The minimum of 4 matches the header minimum set in the constructor.
void TStringGrid::SetDefaultColWidth(int width) {
  static_cast<QTableWidget*>(Widget())->horizontalHeader()->setDefaultSectionSize(std::max(4, width));
}
void TStringGrid::SetRowHeight(int height) {
  static_cast<QTableWidget*>(Widget())->verticalHeader()->setDefaultSectionSize(std::max(4, height));
}

// AllEditTriggers lets any trigger open an editor; fixed cells stay read-only because their items
// lack ItemIsEditable.
void TStringGrid::SetEditing(bool on) {
  FinishEditing();
  editing_ = on;
  static_cast<QTableWidget*>(Widget())->setEditTriggers(on ? QAbstractItemView::AllEditTriggers
                                                            : QAbstractItemView::NoEditTriggers);
}

void TStringGrid::SetFixedColor(TColor color) {
  fixedColor_ = color;
  RefreshFixed();
}

void TStringGrid::SetShowBorder(bool on) {
  static_cast<QTableWidget*>(Widget())->setFrameShape(on ? QFrame::StyledPanel : QFrame::NoFrame);
}

void TStringGrid::SetScrollBars(bool horizontal, bool vertical) {
  auto* table = static_cast<QTableWidget*>(Widget());
  table->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  table->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void TStringGrid::SetRowFollower(TStringGrid* follower) { follower_ = follower; }

// A font change leaves row heights and column widths as they are.
void TStringGrid::FontChanged() {}

// Visits every cell and creates any missing item, so empty fixed cells also show the fixed colour.
// Cells that are not fixed get the editable flag and default brush back, so lowering the fixed
// counts undoes the styling.
void TStringGrid::RefreshFixed() {
  auto* table = static_cast<QTableWidget*>(Widget());
  for (int row = 0; row < table->rowCount(); ++row)
    for (int col = 0; col < table->columnCount(); ++col) {
      QTableWidgetItem* item = table->item(row, col);
      if (!item) {
        item = new QTableWidgetItem;
        table->setItem(row, col, item);
      }
      const bool fixed = col < fixedCols_ || row < fixedRows_;
      if (fixed) {
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        item->setBackground(ToQColor(fixedColor_));
      } else {
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        item->setBackground(QBrush());
      }
    }
}

// ---------------------------------------------------------------- TBevel

TBevel::TBevel(TForm* owner, std::string name)
    : TControl(owner, std::move(name), new QFrame, QPalette::Window, QPalette::WindowText) {
  auto* frame = static_cast<QFrame*>(Widget());
  // Clicks pass through the bevel to whatever lies beneath it.
  frame->setAttribute(Qt::WA_TransparentForMouseEvents);
  SetShape(bsBox);
}

void TBevel::SetShape(TBevelShape shape) {
  auto* frame = static_cast<QFrame*>(Widget());
  switch (shape) {
    case bsBox: frame->setFrameStyle(QFrame::Box | QFrame::Sunken); break;
    case bsFrame: frame->setFrameStyle(QFrame::Box | QFrame::Raised); break;
    case bsLowered: frame->setFrameStyle(QFrame::Panel | QFrame::Sunken); break;
  }
  // Lowering on every shape change keeps the frame behind sibling controls placed over it.
  frame->lower();
}

// ---------------------------------------------------------------- TImage

// The widget keeps only the pointer until the picture exists.
TImage::TImage(TForm* owner, std::string name)
    : TControl(owner, std::move(name), new ImageWidget(this, nullptr), QPalette::Window, QPalette::WindowText),
      picture_(std::make_unique<TBitmap>(0, 0)) {
  auto* widget = static_cast<ImageWidget*>(Widget());
  // Any drawing on the canvas schedules a repaint of the widget.
  picture_->Canvas().SetChangedHandler([widget] { widget->update(); });
  // The picture starts at 0x0. Setting this pointer turns on painting and resize forwarding, so
  // the picture takes a size at the next resize or SetBounds.
  widget->picture = &picture_->Image();
}

TImage::~TImage() = default;

// Runs both from the widget's resizeEvent and from Resized after SetBounds or SetSize, so a single
// change may resize the picture twice.
void TImage::PictureResized() {
  if (!picture_) return;
  picture_->SetSize(Width(), Height());
  Widget()->update();
}

// Does nothing while hidden. The press and release are delivered synchronously, and the press
// reaches ImageWidget::mousePressEvent and so OnMouseDown.
void TImage::ClickAt(int x, int y, TMouseButton button, TShiftState shift) {
  if (!Visible()) return;
  // Mirrors the mapping in mousePressEvent, so an unknown button becomes the left button.
  Qt::MouseButton qtButton = button == mbRight ? Qt::RightButton : button == mbMiddle ? Qt::MiddleButton : Qt::LeftButton;
  Qt::KeyboardModifiers modifiers;
  if (shift & ssShift) modifiers |= Qt::ShiftModifier;
  if (shift & ssAlt) modifiers |= Qt::AltModifier;
  if (shift & ssCtrl) modifiers |= Qt::ControlModifier;
  const QPointF local(x, y);
  // The button is held during the press; no button is held in the release.
  QMouseEvent press(QEvent::MouseButtonPress, local, Widget()->mapToGlobal(local), qtButton, qtButton, modifiers);
  QCoreApplication::sendEvent(Widget(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, Widget()->mapToGlobal(local), qtButton, Qt::NoButton,
                      modifiers);
  QCoreApplication::sendEvent(Widget(), &release);
}

// ---------------------------------------------------------------- TTimer

TTimer::TTimer() : timer_(std::make_unique<QTimer>()) {
  QObject::connect(timer_.get(), &QTimer::timeout, [this] {
    if (OnTimer) OnTimer();
  });
}

TTimer::~TTimer() {
  // When no QCoreApplication exists anymore, the QTimer is released from the unique_ptr rather
  // than destroyed.
  if (!QCoreApplication::instance()) (void)timer_.release();
}

void TTimer::SetInterval(int milliseconds) {
  // Negative values become 0, which stops the timer.
  interval_ = std::max(0, milliseconds);
  Update();
}

void TTimer::SetEnabled(bool on) {
  enabled_ = on;
  Update();
}

// start() restarts the countdown even when the timer is already running, so SetInterval or
// SetEnabled(true) resets the wait. Since enabled_ starts true, the timer runs as soon as a
// positive interval is set.
void TTimer::Update() {
  if (enabled_ && interval_ > 0) timer_->start(interval_);
  else timer_->stop();
}
