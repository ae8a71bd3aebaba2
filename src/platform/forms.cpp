/*
 * Puts the program's forms in Qt windows and runs the application's message loop. Each TForm owns
 * a FormWidget, whose scroll area holds a ClientWidget. When a direct child of the client moves,
 * resizes, shows or hides, one deferred LayoutClient is queued; it sizes the client, and the
 * form's canvas image then grows to match. Keys reach a form through FormWidget::keyPressEvent.
 * With key preview, they come instead through one application-wide filter, which runs the form's
 * handlers before the control sees the key. TApplication owns the adopted forms and records the
 * first one as main form. When the main form closes, the loop is ended. An installed responder
 * drives the main loop and modal forms.
 */
#include "platform/forms.h"

#include <QAbstractEventDispatcher>
#include <algorithm>
#include <vector>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QStyleFactory>
#include <QTableWidget>
#include <QTimer>

#include "platform/form_widget.h"
#include "platform/menus.h"
#include "platform/qt_bridge.h"
#include "platform/responder.h"

namespace {

// Application points here by default; CurrentApplication falls back to it when Application is set
// to null.
TApplication theApplication;

// Letters map to upper case whatever the shift state, so Qt::Key_C gives 'C'. Keys not listed, F13
// and above among them, give 0, which HandleKey treats as no key for OnKeyDown.
int ToVirtualKey(int qtKey) {
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 'A' + (qtKey - Qt::Key_A);
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return '0' + (qtKey - Qt::Key_0);
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return VK_F1 + (qtKey - Qt::Key_F1);
  switch (qtKey) {
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Delete: return VK_DELETE;
    default: return 0;
  }
}

TShiftState ToShift(Qt::KeyboardModifiers modifiers) {
  TShiftState shift = 0;
  if (modifiers & Qt::ShiftModifier) shift |= ssShift;
  if (modifiers & Qt::AltModifier) shift |= ssAlt;
  if (modifiers & Qt::ControlModifier) shift |= ssCtrl;
  return shift;
}

// Null for objects that are not widgets, and for windows that are not form windows, such as a
// message box.
FormWidget* FormOf(QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
  return dynamic_cast<FormWidget*>(widget->window());
}

// Gives a form with key preview the first look at every key meant for one of its
// controls. The key event is delivered to the control here, once, so that the
// form never sees the same key twice while Qt passes it up to the parents.
class KeyPreviewFilter : public QObject {
 public:
  // If the form's handlers consume the key, the control never receives it. Otherwise the control
  // gets the key here, and returning true stops Qt from delivering it a second time.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    // The event being delivered below passes here again, once per parent.
    if (std::find(delivering_.begin(), delivering_.end(), event) != delivering_.end()) return false;
    FormWidget* formWidget = FormOf(watched);
    if (!formWidget || !formWidget->form()->KeyPreview()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const int vk = ToVirtualKey(key->key());
    if (formWidget->form()->HandleKey(vk, ToShift(key->modifiers()), FromQString(key->text()),
                                      qobject_cast<QWidget*>(watched)))
      return true;
    // A key handled by a control may open a modal form whose own keys must be
    // previewed, so only this event is marked.
    delivering_.push_back(event);
    // The nested send may reach this filter again with other key events, for example from a modal
    // form opened by the control. Those events are previewed as usual.
    QCoreApplication::sendEvent(watched, event);
    delivering_.pop_back();
    return true;
  }

 private:
  std::vector<QEvent*> delivering_;
};

// Called by TForm's constructor and by Initialize. Nothing happens until a QCoreApplication
// exists, and the filter is installed once. It is parented to the application, so it is freed
// along with it.
void InstallKeyFilter() {
  static KeyPreviewFilter* filter = nullptr;
  if (filter || !QCoreApplication::instance()) return;
  filter = new KeyPreviewFilter;
  filter->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(filter);
}

}  // namespace

TApplication* Application = &theApplication;

TApplication& CurrentApplication() { return Application ? *Application : theApplication; }

// ---------------------------------------------------------------- widgets

ClientWidget::ClientWidget(TForm* form, QWidget* parent) : QWidget(parent), form_(form) {}

// The form colour fills the client first; transparent parts of the canvas image let it show
// through.
void ClientWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), ToQColor(form_->Color()));
  if (!canvasImage.isNull()) painter.drawImage(0, 0, canvasImage);
}

// The scroll area does not size the client (setWidgetResizable(false)); LayoutClient does.
FormWidget::FormWidget(TForm* form) : QWidget(nullptr, Qt::Window), form_(form) {
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(false);
  client_ = new ClientWidget(form, nullptr);
  scroll_->setWidget(client_);
  // The controls placed, moved, shown or hidden decide whether the client scrolls.
  client_->installEventFilter(this);
}

bool FormWidget::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    // Each new direct child of the client is watched too, so its later moves and visibility
    // changes reach the cases below.
    case QEvent::ChildAdded:
      if (watched == client_)
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
          child->installEventFilter(this);
      break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
      // Only the client's direct children trigger a layout, so the client's own resize inside
      // LayoutClient does not queue another one.
      if (watched != client_ && watched->parent() == client_) ScheduleLayout();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

// Many changes in a row queue one call. If LayoutClient runs directly first, it clears the flag,
// and the queued call then does nothing.
void FormWidget::ScheduleLayout() {
  if (layoutPending_) return;
  layoutPending_ = true;
  QMetaObject::invokeMethod(this, [this] { LayoutIfPending(); }, Qt::QueuedConnection);
}

void FormWidget::LayoutClient() {
  // Guards against re-entry from events raised by the resizes below.
  if (layingOut_) return;
  layingOut_ = true;
  layoutPending_ = false;
  int top = 0;
  if (form_->Menu() && form_->Menu()->Bar()) {
    QMenuBar* bar = form_->Menu()->Bar();
    top = bar->sizeHint().height();
    bar->setGeometry(0, 0, width(), top);
  }
  scroll_->setGeometry(0, top, width(), std::max(0, height() - top));
  // What the controls shown reach, within the form as the program made it.
  QRect reach;
  for (QWidget* child : client_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!child->isHidden()) reach |= child->geometry();
  // Example: children reach (799, 599), the form is 640x480 and the bar is 20 high. Wanted is then
  // {640, 460}. With no visible child the empty rect gives 0.
  const int wanted[2] = {std::min(std::max(0, reach.right() + 1), formSize_.width()),
                         std::min(std::max(0, reach.bottom() + 1), formSize_.height() - top)};
  int inside[2] = {scroll_->width(), scroll_->height()};
  // A scroll bar along one side narrows the other.
  const int bar = scroll_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_);
  bool across = false, down = false;
  // A second pass is needed because a bar added late can call for the other bar. Example: inside
  // 600x400, wanted 610x390, bar 16. Pass one adds the bottom bar, leaving 600x384. Pass two adds
  // the side bar, since 390 > 384, and the client becomes 610x390.
  for (int pass = 0; pass < 2; ++pass) {
    if (!down && wanted[1] > inside[1]) down = true, inside[0] -= bar;
    if (!across && wanted[0] > inside[0]) across = true, inside[1] -= bar;
  }
  // The client fills at least the visible inside and is never smaller than 1x1.
  client_->resize(std::max({1, inside[0], wanted[0]}), std::max({1, inside[1], wanted[1]}));
  form_->EnsureCanvasSize();
  layingOut_ = false;
}

void FormWidget::resizeEvent(QResizeEvent*) { LayoutClient(); }

// Qt's own close is ignored so that OnClose can refuse; HandleCloseRequest hides the form when the
// close goes ahead.
void FormWidget::closeEvent(QCloseEvent* event) {
  // The form decides (its OnClose may refuse) and hides itself.
  event->ignore();
  form_->HandleCloseRequest(true);
}

// Forms with key preview already ran their handlers in KeyPreviewFilter, so they are skipped here.
// Return goes first to a focused visible push button. Multi-line edits and tables keep Return for
// themselves. Otherwise the first visible, enabled default TButton, in Controls() order, is
// clicked.
void FormWidget::keyPressEvent(QKeyEvent* event) {
  const int vk = ToVirtualKey(event->key());
  if (!form_->KeyPreview() &&
      form_->HandleKey(vk, ToShift(event->modifiers()), FromQString(event->text()), nullptr))
    return;
  if (vk == VK_RETURN) {
    QWidget* focus = focusWidget();
    if (auto* button = qobject_cast<QPushButton*>(focus); button && button->isVisible()) {
      button->click();
      return;
    }
    if (qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QTableWidget*>(focus)) return;
    for (const auto& control : form_->Controls()) {
      auto* candidate = dynamic_cast<TButton*>(control.get());
      if (candidate && candidate->Default() && candidate->Visible() && candidate->Enabled()) {
        candidate->Click();
        return;
      }
    }
  }
  QWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------- TForm

TForm::TForm(std::string name)
    : name_(std::move(name)), widget_(std::make_unique<FormWidget>(this)), color_(ButtonFaceColor()) {
  // Installs the key filter here too, in case the form is created after Initialize.
  InstallKeyFilter();
  widget_->setWindowTitle(QString());
  widget_->SetFormSize(QSize(width_, height_));
  widget_->resize(width_, height_);
}

// The menu is detached and its bar unparented, so the form's widget, when deleted, does not take
// the bar with it.
TForm::~TForm() {
  // Controls first: their widgets are children of the form's widget.
  controls_.clear();
  if (menu_) {
    menu_->form_ = nullptr;
    if (menu_->Bar()) menu_->Bar()->setParent(nullptr);
  }
  if (!QCoreApplication::instance()) (void)widget_.release();  // Qt is gone already
}

TControl* TForm::FindControl(const std::string& name) const {
  for (const auto& control : controls_)
    if (control->Name() == name) return control.get();
  return nullptr;
}

// Width() and Height() keep the size asked for, at least 1. The window itself is clamped to the
// screen's available area less the frame. A hidden window's frame is unknown and is taken as 0
// wide and 32 high. Example: 1040 available and a height of 1200 give a window 1008 high; the
// remainder scrolls.
void TForm::SetBounds(int left, int top, int width, int height) {
  width_ = std::max(1, width);
  height_ = std::max(1, height);
  widget_->SetFormSize(QSize(width_, height_));
  // The window fits the screen it is on, its title bar included; what lies beyond
  // scrolls.
  int roomWidth = width_, roomHeight = height_;
  if (QScreen* screen = widget_->screen()) {
    const QRect room = screen->availableGeometry();
    const QSize frame = widget_->isVisible() ? widget_->frameGeometry().size() - widget_->size() : QSize(0, 32);
    roomWidth = std::max(1, std::min(width_, room.width() - frame.width()));
    roomHeight = std::max(1, std::min(height_, room.height() - frame.height()));
  }
  widget_->move(left, top);
  widget_->resize(roomWidth, roomHeight);
  widget_->LayoutClient();  // a hidden widget gets its resize event only when shown
  EnsureCanvasSize();
}
int TForm::Left() const { return widget_->x(); }
int TForm::Top() const { return widget_->y(); }
int TForm::Width() const { return width_; }
int TForm::Height() const { return height_; }
int TForm::ShownWidth() const { return widget_->width(); }
int TForm::ShownHeight() const { return widget_->height(); }
void TForm::SetLeft(int left) { widget_->move(left, Top()); }
void TForm::SetTop(int top) { widget_->move(Left(), top); }
void TForm::SetWidth(int width) { SetBounds(Left(), Top(), width, Height()); }
void TForm::SetHeight(int height) { SetBounds(Left(), Top(), Width(), height); }
// Runs any queued layout first, so controls just moved are counted.
int TForm::ClientWidth() const {
  widget_->LayoutIfPending();
  return widget_->client()->width();
}
int TForm::ClientHeight() const {
  widget_->LayoutIfPending();
  return widget_->client()->height();
}

std::string TForm::Caption() const { return FromQString(widget_->windowTitle()); }
void TForm::SetCaption(const std::string& caption) { widget_->setWindowTitle(ToQString(caption)); }

void TForm::SetColor(TColor color) {
  color_ = color;
  widget_->client()->update();
}

// fontSet_ lets a menu attached later get the same font. WindowText in the palette carries the
// font colour.
void TForm::SetFont(const TFont& font) {
  font_ = font;
  fontSet_ = true;
  widget_->setFont(ToQFont(font));
  QPalette palette = widget_->palette();
  palette.setColor(QPalette::WindowText, ToQColor(font.Color));
  widget_->setPalette(palette);
  if (menu_) menu_->ApplyFont(widget_->font());
  widget_->LayoutClient();  // the bar's height follows its font
}

// Changing window flags hides a Qt widget, so a visible form is shown again.
void TForm::SetBorderless(bool on) {
  Qt::WindowFlags flags = Qt::Window;
  if (on) flags = Qt::Tool | Qt::FramelessWindowHint;
  const bool visible = widget_->isVisible();
  widget_->setWindowFlags(flags);
  widget_->setAttribute(Qt::WA_ShowWithoutActivating, on);
  if (visible) widget_->show();
}

bool TForm::Visible() const { return widget_->isVisible(); }

void TForm::Show() {
  widget_->LayoutClient();
  widget_->show();
  widget_->raise();
  if (!widget_->testAttribute(Qt::WA_ShowWithoutActivating)) widget_->activateWindow();
  // Focus goes back to the remembered active control if that control can take it.
  if (activeControl_ && activeControl_->Visible() && activeControl_->Enabled())
    activeControl_->Widget()->setFocus(Qt::ActiveWindowFocusReason);
}

void TForm::Hide() { widget_->hide(); }

void TForm::SetModalResult(int result) { modalResult_ = result; }

// A second call while already modal returns mrCancel without showing anything. With a responder,
// pending events are flushed, OnModalForm runs, and events are flushed again. If no result was
// set, the form is closed and mrCancel returned, even when OnClose refuses.
int TForm::ShowModal() {
  if (modal_) return mrCancel;
  modal_ = true;
  modalResult_ = 0;
  widget_->setWindowModality(Qt::ApplicationModal);
  Show();
  if (TResponder* responder = CurrentResponder()) {
    CurrentApplication().ProcessMessages();
    responder->OnModalForm(*this);
    CurrentApplication().ProcessMessages();
    if (modalResult_ == 0) Close();
    if (modalResult_ == 0) modalResult_ = mrCancel;
  } else {
    // A form hidden without a result gives mrCancel. If Terminate ends the wait first, 0 is
    // returned.
    while (modalResult_ == 0 && !CurrentApplication().Terminated()) {
      CurrentApplication().HandleMessage();
      if (modalResult_ == 0 && widget_->isHidden()) modalResult_ = mrCancel;
    }
  }
  widget_->hide();
  widget_->setWindowModality(Qt::NonModal);
  modal_ = false;
  return modalResult_;
}

void TForm::Close() { HandleCloseRequest(); }

// closing_ stops a Close called from inside OnClose. A hidden non-modal form is ignored. The
// action starts as caHide, and caNone refuses the close.
bool TForm::HandleCloseRequest(bool fromWindow) {
  if (closing_) return false;
  if (!modal_ && !Visible()) return false;
  TCloseAction action = caHide;
  closing_ = true;
  closingFromWindow_ = fromWindow;
  if (OnClose) OnClose(action);
  closing_ = false;
  closingFromWindow_ = false;
  if (action == caNone) return false;
  if (modal_ && modalResult_ == 0) modalResult_ = mrCancel;
  widget_->hide();
  if (CurrentApplication().MainForm() == this) CurrentApplication().Terminate();
  return true;
}

// Returns true only when a handler consumed the key by setting it to 0. OnKeyPress gets Esc 27,
// Return 13, Backspace 8 or a one-byte text. Text of more than one byte, such as non-ASCII UTF-8,
// gives no OnKeyPress.
bool TForm::HandleKey(int key, TShiftState shift, const std::string& text, QWidget*) {
  if (OnKeyDown && key != 0) {
    OnKeyDown(key, shift);
    if (key == 0) return true;
  }
  char ch = 0;
  if (key == VK_ESCAPE) ch = 27;
  else if (key == VK_RETURN) ch = 13;
  else if (key == VK_BACK) ch = 8;
  else if (text.size() == 1) ch = text[0];
  if (OnKeyPress && ch != 0) {
    OnKeyPress(ch);
    if (ch == 0) return true;
  }
  return false;
}

// A menu attached to another form is first taken from it. The bar is made non-native so that
// LayoutClient places it inside the window.
void TForm::SetMenu(TMainMenu* menu) {
  if (menu_) {
    menu_->form_ = nullptr;
    menu_->Bar()->hide();
    menu_->Bar()->setParent(nullptr);
  }
  if (menu && menu->form_ && menu->form_ != this) menu->form_->SetMenu(nullptr);
  menu_ = menu;
  if (menu_) menu_->form_ = this;
  if (menu_ && menu_->Bar()) {
    menu_->Bar()->setParent(widget_.get());
    menu_->Bar()->setNativeMenuBar(false);
    menu_->Bar()->show();
    if (fontSet_) menu_->ApplyFont(widget_->font());
  }
  widget_->LayoutClient();
  EnsureCanvasSize();
}

// The image only grows, keeping what was drawn, and new area is transparent. Example: an image of
// 400x300 and a client of 500x250 give an image of 500x300.
void TForm::EnsureCanvasSize() {
  if (!canvas_) return;
  QImage& image = widget_->client()->canvasImage;
  const int w = std::max(image.width(), ClientWidth());
  const int h = std::max(image.height(), ClientHeight());
  if (w == image.width() && h == image.height()) return;
  QImage grown(w, h, QImage::Format_ARGB32_Premultiplied);
  grown.fill(Qt::transparent);
  if (!image.isNull()) {
    QPainter painter(&grown);
    painter.drawImage(0, 0, image);
  }
  image = std::move(grown);
}

// Made on first use. The callback repaints the client after drawing.
TCanvas& TForm::Canvas() {
  if (!canvas_) {
    canvas_ = std::make_unique<TCanvas>(&widget_->client()->canvasImage,
                                        [w = widget_->client()] { w->update(); });
    EnsureCanvasSize();
  }
  return *canvas_;
}

QWidget* TForm::Widget() const { return widget_.get(); }
QWidget* TForm::ClientWidget() const { return widget_->client(); }

// ---------------------------------------------------------------- TApplication

struct TApplication::Impl {
  int argc = 0;
  std::unique_ptr<QApplication> app;
};

TApplication::TApplication() : impl_(std::make_unique<Impl>()) {}

TApplication::~TApplication() {
  // Widgets may only be freed while Qt is up; at process exit it may be gone.
  if (!QCoreApplication::instance())
    for (auto& form : forms_) (void)form.release();
}

// A second call does nothing. Hiding the last window does not quit; the loop ends only through
// Terminate.
void TApplication::Initialize(int& argc, char** argv) {
  if (QCoreApplication::instance()) return;
  impl_->app = std::make_unique<QApplication>(argc, argv);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QApplication::setQuitOnLastWindowClosed(false);
  InstallKeyFilter();
}

// Forms are destroyed before the QApplication, while their widgets can still be freed.
void TApplication::Finalize() {
  DestroyForms();
  impl_->app.reset();
}

void TApplication::AdoptForm(std::unique_ptr<TForm> form) {
  if (!mainForm_) mainForm_ = form.get();
  forms_.push_back(std::move(form));
}

// Forms are destroyed newest first. mainForm_ is cleared before the main form's destructor runs.
void TApplication::DestroyForms() {
  while (!forms_.empty()) {
    if (forms_.back().get() == mainForm_) mainForm_ = nullptr;
    forms_.pop_back();
  }
  mainForm_ = nullptr;
}

// Returns without waiting; HandleMessage below blocks until at least one event arrives.
void TApplication::ProcessMessages() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::HandleMessage() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Example: with 50 ms and no event, the timer wakes the wait and false is returned. An event that
// arrives first stops the timer and gives true.
bool TApplication::HandleMessageWithin(int milliseconds) {
  if (!QCoreApplication::instance()) return false;
  bool guardFired = false;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&guardFired] { guardFired = true; });
  guard.start(milliseconds);
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  guard.stop();
  return !guardFired;
}

// With a responder the loop polls and asks OnWait whether to continue. Without one it blocks, and
// Terminate's wakeUp lets it see terminated_.
void TApplication::Run() {
  while (!terminated_) {
    if (TResponder* responder = CurrentResponder()) {
      ProcessMessages();
      if (terminated_) break;
      // A person with nothing more to do has left; the program itself did not
      // end, so Terminated() tells whether it would have.
      if (!responder->OnWait(wkMainLoop)) return;
    } else {
      HandleMessage();
    }
  }
}

void TApplication::Terminate() {
  terminated_ = true;
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->wakeUp();
}

// Gives the primary screen's full size, not its available area. Without a screen it falls back to
// 1024 by 768.
int ScreenWidth() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().width() : 1024;
}

int ScreenHeight() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().height() : 768;
}
