/*
 * Keeps the installed responder and form inspector in two file-scope variables and implements the
 * scripted responder's answers, along with the acts a person performs on a form by control name.
 * Each kind of wait (modal form, message box, file dialog, wait round) pops the front of its own
 * queue. An empty queue falls back to a default: the form left open, the first button the box has,
 * Cancel, or nothing to do. The direct acts look up a visible control of the right kind and change
 * it at once. PressKey sends Qt key events synchronously, while the Post functions queue events
 * that act only when the event loop next runs.
 */
#include "platform/responder.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include "platform/controls.h"
#include "platform/forms.h"
#include "platform/menus.h"

namespace {
// Null means the real windows run. SetResponder swaps this pointer and returns the old one, which
// lets ResponderScope put it back.
TResponder* currentResponder = nullptr;
// Empty until SetFormInspector installs one; OnModalForm calls it only when it is set.
TFormInspector formInspector;

// A control of that name that is hidden or not of kind T gives null, so an act on it fails as a
// person could not reach it either.
template <class T>
T* VisibleControl(TForm& form, const std::string& name) {
  auto* control = dynamic_cast<T*>(form.FindControl(name));
  return control && control->Visible() ? control : nullptr;
}

// Letters and digits map by offset, e.g. 'C' gives Qt::Key_A + 2. VK_F1 to VK_F1 + 11 give Key_F1
// to Key_F12. Any other code gives 0, which PressKey and PostKey treat as no key at all.
int ToQtKey(int key) {
  if (key >= 'A' && key <= 'Z') return Qt::Key_A + (key - 'A');
  if (key >= '0' && key <= '9') return Qt::Key_0 + (key - '0');
  switch (key) {
    case VK_ESCAPE: return Qt::Key_Escape;
    case VK_RETURN: return Qt::Key_Return;
    case VK_BACK: return Qt::Key_Backspace;
    case VK_TAB: return Qt::Key_Tab;
    case VK_SPACE: return Qt::Key_Space;
    case VK_LEFT: return Qt::Key_Left;
    case VK_UP: return Qt::Key_Up;
    case VK_RIGHT: return Qt::Key_Right;
    case VK_DOWN: return Qt::Key_Down;
    case VK_DELETE: return Qt::Key_Delete;
    case VK_DECIMAL: return Qt::Key_Period;
    default: return key >= VK_F1 && key < VK_F1 + 12 ? Qt::Key_F1 + (key - VK_F1) : 0;
  }
}

}  // namespace

TResponder* SetResponder(TResponder* responder) {
  TResponder* previous = currentResponder;
  currentResponder = responder;
  return previous;
}

TResponder* CurrentResponder() { return currentResponder; }

// The current inspector is moved out before the new one moves in, so the caller gets back the one
// to restore later.
TFormInspector SetFormInspector(TFormInspector inspector) {
  TFormInspector previous = std::move(formInspector);
  formInspector = std::move(inspector);
  return previous;
}

// With this default, a picked name comes back as a one-element list; Cancel leaves fileNames
// untouched.
bool TResponder::OnFileGroupDialog(const TFileDialogRequest& request, std::vector<std::string>& fileNames) {
  std::string name;
  if (!OnFileDialog(request, name)) return false;
  fileNames.assign(1, name);
  return true;
}

// ---------------------------------------------------------------- TScriptedResponder

void TScriptedResponder::OnModalForm(TForm& form) {
  // The caption is recorded before the inspector and the action run, so a form that is only
  // cancelled is still listed.
  FormCaptions.push_back(form.Caption());
  if (formInspector) formInspector(form);
  if (formActions_.empty()) return;
  FormAction action = std::move(formActions_.front());
  formActions_.pop_front();
  // An empty action still uses up its queue slot. It leaves the form to be cancelled while later
  // actions keep their order.
  if (action) action(form);
}

int TScriptedResponder::OnMessage(const MessageRequest& request) {
  Messages.push_back(request);
  Texts.push_back(request.Text);
  if (!messageAnswers_.empty()) {
    const int answer = messageAnswers_.front();
    messageAnswers_.pop_front();
    // kEscape is a marker from QueueEscape, not a modal result; EscapeAnswer decides what Esc
    // gives for this particular box.
    return answer == kEscape ? EscapeAnswer(request) : answer;
  }
  // Buttons are tried in the order OK, Yes, Cancel, No, Abort: a Yes/No/Cancel box answers mrYes,
  // and a box with none of these flags still gets mrOk.
  if (request.Buttons & mbOK) return mrOk;
  if (request.Buttons & mbYes) return mrYes;
  if (request.Buttons & mbCancel) return mrCancel;
  if (request.Buttons & mbNo) return mrNo;
  if (request.Buttons & mbAbort) return mrAbort;
  return mrOk;
}

void TScriptedResponder::QueueFile(std::optional<std::string> fileName) {
  if (fileName) fileAnswers_.push_back(std::vector<std::string>{std::move(*fileName)});
  else fileAnswers_.push_back(std::nullopt);
}

// Single and multi-selection dialogs go through the group handler and share one queue. Only the
// first name is kept: a queued {"a.dat", "b.dat"} gives "a.dat".
bool TScriptedResponder::OnFileDialog(const TFileDialogRequest& request, std::string& fileName) {
  std::vector<std::string> names;
  if (!OnFileGroupDialog(request, names)) return false;
  fileName = names.front();
  return true;
}

bool TScriptedResponder::OnFileGroupDialog(const TFileDialogRequest& request, std::vector<std::string>& fileNames) {
  // Recorded before the queue is checked, so every dialog shown is listed even when it ends in
  // Cancel.
  FileDialogs.push_back(request);
  if (fileAnswers_.empty()) return false;
  std::optional<std::vector<std::string>> answer = std::move(fileAnswers_.front());
  fileAnswers_.pop_front();
  // Both nullopt and an empty list mean Cancel, and each uses up one queued answer.
  if (!answer || answer->empty()) return false;
  fileNames = std::move(*answer);
  return true;
}

bool TScriptedResponder::OnWait(TWaitKind kind) {
  // Busy waits draw on their own queue and are not counted in Waits. This keeps actions scripted
  // for later flag or main-loop waits from being taken by a running fit.
  std::deque<WaitAction>& queue = kind == wkBusy ? busyActions_ : waitActions_;
  if (kind != wkBusy) ++Waits;
  if (queue.empty()) return false;
  WaitAction action = std::move(queue.front());
  queue.pop_front();
  // An empty queued action still returns true: the person took the round without doing anything.
  if (action) action();
  return true;
}

// Only an exact match with a whole recorded message text counts; part of a text does not.
bool TScriptedResponder::Saw(const std::string& text) const {
  for (const auto& t : Texts)
    if (t == text) return true;
  return false;
}

// ---------------------------------------------------------------- person's actions

bool SetEditText(TForm& form, const std::string& control, const std::string& text) {
  auto* edit = VisibleControl<TEdit>(form, control);
  if (!edit) return false;
  edit->SetText(text);
  return true;
}

bool PressButton(TForm& form, const std::string& control) {
  auto* button = VisibleControl<TButton>(form, control);
  // A disabled button returns false and is not clicked.
  if (!button || !button->Enabled()) return false;
  button->Click();
  return true;
}

bool SelectItem(TForm& form, const std::string& control, int index) {
  TControl* found = form.FindControl(control);
  if (!found || !found->Visible()) return false;
  // The control kinds are tried in the order radio group, list box, combo box. The list and the
  // combo then call their OnClick or OnChange handler when one is set; the radio group calls none
  // here.
  if (auto* radio = dynamic_cast<TRadioGroup*>(found)) {
    // An index outside 0..Count()-1 fails and leaves the selection as it was.
    if (index < 0 || index >= radio->Count()) return false;
    radio->SetItemIndex(index);
    return true;
  }
  if (auto* list = dynamic_cast<TListBox*>(found)) {
    if (index < 0 || index >= list->Count()) return false;
    list->SetItemIndex(index);
    if (list->OnClick) list->OnClick();
    return true;
  }
  if (auto* combo = dynamic_cast<TComboBox*>(found)) {
    if (index < 0 || index >= combo->Count()) return false;
    combo->SetItemIndex(index);
    if (combo->OnChange) combo->OnChange();
    return true;
  }
  return false;
}

bool SetChecked(TForm& form, const std::string& control, int index, bool checked) {
  auto* list = VisibleControl<TCheckListBox>(form, control);
  if (!list || index < 0 || index >= list->Count()) return false;
  list->SetChecked(index, checked);
  return true;
}

bool ClickCheck(TForm& form, const std::string& control, int index) {
  auto* list = VisibleControl<TCheckListBox>(form, control);
  if (!list || index < 0 || index >= list->Count()) return false;
  list->ClickCheck(index);
  return true;
}

bool SetCell(TForm& form, const std::string& control, int col, int row, const std::string& text) {
  auto* grid = VisibleControl<TStringGrid>(form, control);
  // Fixed rows and columns refuse writes: with one fixed column and five columns, col must lie in
  // 1..4.
  if (!grid || col < grid->FixedCols() || row < grid->FixedRows() || col >= grid->ColCount() ||
      row >= grid->RowCount())
    return false;
  grid->SetCell(col, row, text);
  return true;
}

bool SetMemoLines(TForm& form, const std::string& control, const std::vector<std::string>& lines) {
  auto* memo = VisibleControl<TMemo>(form, control);
  if (!memo) return false;
  memo->SetLines(lines);
  return true;
}

namespace {

// Only the ssShift, ssAlt and ssCtrl bits are mapped; any other bits are ignored.
Qt::KeyboardModifiers ToModifiers(unsigned shift) {
  Qt::KeyboardModifiers modifiers;
  if (shift & ssShift) modifiers |= Qt::ShiftModifier;
  if (shift & ssAlt) modifiers |= Qt::AltModifier;
  if (shift & ssCtrl) modifiers |= Qt::ControlModifier;
  return modifiers;
}

// Esc and Return give control characters 27 and 13. A letter is lower case unless ssShift is set:
// 'A' (65) gives 'a' (97). Digits and space give themselves, and keys with no text, such as
// arrows, Delete and the F-keys, give an empty string.
QString KeyText(int key, unsigned shift) {
  if (key == VK_ESCAPE) return QString(QChar(27));
  if (key == VK_RETURN) return QString(QChar(13));
  if (key >= 'A' && key <= 'Z') return QString(QChar((shift & ssShift) ? key : key + 32));
  if ((key >= '0' && key <= '9') || key == VK_SPACE) return QString(QChar(key));
  if (key == VK_DECIMAL) return QString(QChar('.'));
  return QString();
}

// The focused child takes the key; with nothing focused, the form's own widget does.
QWidget* KeyTarget(TForm& form) {
  QWidget* target = form.Widget()->focusWidget();
  return target ? target : form.Widget();
}

// Press and release happen at the same point, and the release carries NoButton as the buttons
// still held. The events are allocated with new because postEvent takes ownership of them.
void PostButtonClick(QWidget* target, const QPoint& at) {
  const QPointF local(at);
  const QPointF global(target->mapToGlobal(at));
  QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonPress, local, global, Qt::LeftButton,
                                                      Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonRelease, local, global, Qt::LeftButton,
                                                      Qt::NoButton, Qt::NoModifier));
}

}  // namespace

// sendEvent delivers at once, so the key has acted by the time this returns; stack events do here
// because sendEvent does not take ownership.
bool PressKey(TForm& form, int key, unsigned shift) {
  const int qtKey = ToQtKey(key);
  if (qtKey == 0) return false;
  const Qt::KeyboardModifiers modifiers = ToModifiers(shift);
  const QString text = KeyText(key, shift);
  QWidget* target = KeyTarget(form);
  QKeyEvent press(QEvent::KeyPress, qtKey, modifiers, text);
  QCoreApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, qtKey, modifiers, text);
  QCoreApplication::sendEvent(target, &release);
  return true;
}

// Nothing acts until the event loop runs, and a key that ToQtKey cannot map is dropped without
// notice.
void PostKey(TForm& form, int key, unsigned shift) {
  const int qtKey = ToQtKey(key);
  if (qtKey == 0) return;
  const Qt::KeyboardModifiers modifiers = ToModifiers(shift);
  const QString text = KeyText(key, shift);
  QWidget* target = KeyTarget(form);
  QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, qtKey, modifiers, text));
  QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, qtKey, modifiers, text));
}

void PostClose(TForm& form) { QCoreApplication::postEvent(form.Widget(), new QCloseEvent); }

void PostMouseClick(TControl& control, int x, int y) { PostButtonClick(control.Widget(), QPoint(x, y)); }

void PostMenuChoice(TMenuItem& item) {
  QAction* action = item.Action();
  // What a click on the menu or its accelerator ends in: the action triggered from
  // the queue (a disabled action does nothing, as on the screen).
  QMetaObject::invokeMethod(action, [action] { action->trigger(); }, Qt::QueuedConnection);
}
