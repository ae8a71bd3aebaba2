#pragma once
// The one point through which every wait for a person passes: modal forms,
// message boxes, open and save dialogs, and the modeless waits (graph picks, the
// STOP loop, the main loop). Without a responder the real windows run. A test
// installs a responder that plays the person: it fills controls and presses
// buttons of the form being shown, answers message boxes, picks file names,
// clicks images, and records every message text. With one installed nothing
// ever blocks.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/messages.h"

class TControl;
class TForm;
class TMenuItem;

struct TFileDialogRequest {
  bool Save = false;        // a save dialog, else an open dialog
  std::string Title;
  std::string FileName;     // proposed name
  std::string InitialDir;
  std::string Filter;       // "description|mask|description|mask..."
  std::string DefaultExt;
  bool MultiSelect = false;  // an open dialog taking several files
};

enum TWaitKind {
  wkMainLoop,  // the application's message loop is idle
  wkFlag,      // WaitForFlag: a graph pick or the STOP loop
  wkBusy,      // a fit or a search handles what was queued between its steps
};

class TResponder {
 public:
  virtual ~TResponder() = default;
  // A modal form is shown with all its controls placed. The person fills controls
  // and presses a button (which closes the form). A form still open when this
  // returns is closed as by its close box (modal result mrCancel).
  virtual void OnModalForm(TForm& form) = 0;
  // A message box: returns the button pressed (mrOk, mrYes, mrNo, mrCancel, mrAbort).
  virtual int OnMessage(const MessageRequest& request) = 0;
  // An open or save dialog: true and the chosen name, or false for Cancel.
  virtual bool OnFileDialog(const TFileDialogRequest& request, std::string& fileName) = 0;
  // A multi-selection open dialog: true and the chosen names, or false for
  // Cancel. By default the person picks one name as in OnFileDialog.
  virtual bool OnFileGroupDialog(const TFileDialogRequest& request, std::vector<std::string>& fileNames);
  // The program waits without a modal form, after handling what was queued. The
  // person acts (clicks an image, presses a button or a key, picks a menu item) and
  // returns true, or returns false when there is nothing to do. Then the main loop
  // returns from TApplication::Run (without terminating the application), and a
  // flag wait sleeps until the next message; if none comes within a second it is
  // given up as by the graph's "OK" (see WaitForFlag and StalledWaits).
  virtual bool OnWait(TWaitKind kind) = 0;
};

// Called with every modal form the scripted responder is shown, before it acts;
// tests check there what a person would see (see layout_check.h).
using TFormInspector = std::function<void(TForm&)>;
TFormInspector SetFormInspector(TFormInspector inspector);

// Installs a responder (null: the real windows) and returns the previous one.
TResponder* SetResponder(TResponder* responder);
TResponder* CurrentResponder();

// Keeps a responder installed for the life of a scope.
class ResponderScope {
 public:
  explicit ResponderScope(TResponder* responder) : previous_(SetResponder(responder)) {}
  ~ResponderScope() { SetResponder(previous_); }
  ResponderScope(const ResponderScope&) = delete;
  ResponderScope& operator=(const ResponderScope&) = delete;

 private:
  TResponder* previous_;
};

// A responder driven by queues of answers, for tests.
//   Forms: each modal form takes the next action; with none left it is closed
//   (Cancel). Messages: the next queued answer, else the first of OK, Yes, Cancel,
//   No, Abort that the box has. File dialogs: the next queued answer (nullopt =
//   Cancel), else Cancel; a single-selection dialog takes the first name of a
//   queued list, a multi-selection one all of them. Waits: the next queued
//   action, else nothing.
class TScriptedResponder : public TResponder {
 public:
  using FormAction = std::function<void(TForm&)>;
  using WaitAction = std::function<void()>;

  void QueueForm(FormAction action) { formActions_.push_back(std::move(action)); }
  void QueueMessageAnswer(int answer) { messageAnswers_.push_back(answer); }
  // The next message box is closed with Esc: it answers what its Esc gives.
  void QueueEscape() { messageAnswers_.push_back(kEscape); }
  void QueueFile(std::optional<std::string> fileName);
  void QueueFiles(std::optional<std::vector<std::string>> fileNames) {
    fileAnswers_.push_back(std::move(fileNames));
  }
  void QueueWait(WaitAction action) { waitActions_.push_back(std::move(action)); }
  // What the person does while a fit or a search runs; kept apart from the waits,
  // so that picks scripted for later are not taken by the running command.
  void QueueBusy(WaitAction action) { busyActions_.push_back(std::move(action)); }

  void OnModalForm(TForm& form) override;
  int OnMessage(const MessageRequest& request) override;
  bool OnFileDialog(const TFileDialogRequest& request, std::string& fileName) override;
  bool OnFileGroupDialog(const TFileDialogRequest& request, std::vector<std::string>& fileNames) override;
  bool OnWait(TWaitKind kind) override;

  bool Saw(const std::string& text) const;
  size_t PendingForms() const { return formActions_.size(); }

  // Everything the person was shown, in order.
  std::vector<MessageRequest> Messages;
  std::vector<std::string> Texts;          // texts of the message boxes
  std::vector<std::string> FormCaptions;   // captions of the modal forms
  std::vector<TFileDialogRequest> FileDialogs;
  int Waits = 0;                           // wait rounds offered to the person

 private:
  std::deque<FormAction> formActions_;
  static constexpr int kEscape = -27;
  std::deque<int> messageAnswers_;
  std::deque<std::optional<std::vector<std::string>>> fileAnswers_;
  std::deque<WaitAction> waitActions_;
  std::deque<WaitAction> busyActions_;
};

// What a person does on a form, by control name (for scripted answers). Each
// returns false when the form has no visible control of that name and kind.
bool SetEditText(TForm& form, const std::string& control, const std::string& text);
bool PressButton(TForm& form, const std::string& control);
bool SelectItem(TForm& form, const std::string& control, int index);  // radio group, list, combo
bool SetChecked(TForm& form, const std::string& control, int index, bool checked);  // check list
bool ClickCheck(TForm& form, const std::string& control, int index);  // a click on an item's box
bool SetCell(TForm& form, const std::string& control, int col, int row, const std::string& text);
bool SetMemoLines(TForm& form, const std::string& control, const std::vector<std::string>& lines);
bool PressKey(TForm& form, int key, unsigned shift = 0);  // a key on the focused control

// The same acts as real events posted to the window system's queue: they act only
// when the program next handles its messages, as a person's key press, click or menu
// choice would while a computation runs.
void PostKey(TForm& form, int key, unsigned shift = 0);
void PostClose(TForm& form);  // the close box
void PostMouseClick(TControl& control, int x, int y);  // left button down and up
void PostMenuChoice(TMenuItem& item);
