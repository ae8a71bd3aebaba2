#pragma once
// Forms and the application object. A form is a top-level window whose controls
// sit at pixel positions of its client area (below the menu bar, if it has one).
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/controls.h"
#include "platform/graphics.h"

class QWidget;
class TMainMenu;
class FormWidget;

// Key codes of the key handlers: letters and digits are their upper-case ASCII
// codes; the others as below.
constexpr int VK_BACK = 8;
constexpr int VK_TAB = 9;
constexpr int VK_RETURN = 13;
constexpr int VK_ESCAPE = 27;
constexpr int VK_SPACE = 32;
constexpr int VK_LEFT = 37;
constexpr int VK_UP = 38;
constexpr int VK_RIGHT = 39;
constexpr int VK_DOWN = 40;
constexpr int VK_DELETE = 46;
constexpr int VK_DECIMAL = 110;  // the decimal point
constexpr int VK_F1 = 112;

enum TCloseAction { caNone, caHide };

class TForm {
 public:
  explicit TForm(std::string name = "");
  virtual ~TForm();
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  const std::string& Name() const { return name_; }

  // Creates a control on this form; the form owns it.
  template <class T>
  T* Add(const std::string& name) {
    static_assert(std::is_base_of_v<TControl, T>);
    auto control = std::make_unique<T>(this, name);
    T* raw = control.get();
    controls_.push_back(std::move(control));
    return raw;
  }
  TControl* FindControl(const std::string& name) const;
  const std::vector<std::unique_ptr<TControl>>& Controls() const { return controls_; }

  // Bounds of the whole form (menu bar included), screen pixels. A form larger
  // than the screen's free room is shown as large as that room, and its client
  // area scrolls; Width and Height stay the form's own size.
  void SetBounds(int left, int top, int width, int height);
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  // The size of the window on the screen.
  int ShownWidth() const;
  int ShownHeight() const;
  void SetLeft(int left);
  void SetTop(int top);
  void SetWidth(int width);
  void SetHeight(int height);
  int ClientWidth() const;
  int ClientHeight() const;

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  // The form's font; controls without a font of their own use it.
  const TFont& Font() const { return font_; }
  void SetFont(const TFont& font);
  // A form without a frame and title (a popup); shown without taking the focus.
  void SetBorderless(bool on);

  // The control that gets the keyboard focus when the form is shown (null: the
  // first control in the tab order, as the toolkit chooses).
  void SetActiveControl(TControl* control) { activeControl_ = control; }
  TControl* ActiveControl() const { return activeControl_; }

  bool Visible() const;
  void Show();  // non-modal
  void Hide();
  // Shows the form and waits until it is closed; returns the modal result
  // (mrCancel when closed by Close, the close box or Esc handling of the program).
  int ShowModal();
  bool Modal() const { return modal_; }
  int ModalResult() const { return modalResult_; }
  // On a modal form a non-zero result ends ShowModal.
  void SetModalResult(int result);
  // Asks OnClose (which may refuse with caNone), then hides the form. Closing the
  // application's main form terminates the application.
  void Close();

  // With key preview the form's key handlers see keys before the focused control.
  void SetKeyPreview(bool on) { keyPreview_ = on; }
  bool KeyPreview() const { return keyPreview_; }
  std::function<void(int& key, TShiftState shift)> OnKeyDown;  // key := 0 swallows it
  std::function<void(char& key)> OnKeyPress;                   // key := 0 swallows it
  std::function<void(TCloseAction& action)> OnClose;

  // The main menu shown on top of the form (null: none). The form does not own it.
  void SetMenu(TMainMenu* menu);
  TMainMenu* Menu() const { return menu_; }

  // Drawing on the form's client area, under the controls; what is drawn stays.
  TCanvas& Canvas();

  QWidget* Widget() const;
  QWidget* ClientWidget() const;

  // True while OnClose answers a close request of the window system (the close
  // box, Alt+F4), false while it answers Close().
  bool ClosingFromWindow() const { return closingFromWindow_; }

  // ---- used by the layer itself ----
  bool HandleKey(int key, TShiftState shift, const std::string& text, QWidget* focus);
  bool HandleCloseRequest(bool fromWindow = false);

 private:
  void EnsureCanvasSize();
  std::string name_;
  std::unique_ptr<FormWidget> widget_;
  std::vector<std::unique_ptr<TControl>> controls_;
  TMainMenu* menu_ = nullptr;
  TControl* activeControl_ = nullptr;
  std::unique_ptr<TCanvas> canvas_;
  TColor color_;
  TFont font_;
  bool fontSet_ = false;
  int width_ = 300;
  int height_ = 200;
  bool keyPreview_ = false;
  bool modal_ = false;
  int modalResult_ = 0;
  bool closing_ = false;
  bool closingFromWindow_ = false;
  friend class FormWidget;
};

// The application: owns the forms made by CreateForm (the first becomes the main
// form) and runs the message loop.
class TApplication {
 public:
  TApplication();
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Creates the Qt application unless the process already has one.
  void Initialize(int& argc, char** argv);
  // Frees the forms, then the Qt application if Initialize made it.
  void Finalize();

  template <class T>
  void CreateForm(T*& reference) {
    auto form = std::make_unique<T>();
    reference = form.get();
    AdoptForm(std::move(form));
  }
  void AdoptForm(std::unique_ptr<TForm> form);
  void DestroyForms();  // in reverse order of creation
  TForm* MainForm() const { return mainForm_; }
  void SetMainForm(TForm* form) { mainForm_ = form; }

  // Handles messages until Terminate. With a responder installed it also returns
  // as soon as the responder has nothing more to do (Terminated() stays false).
  void Run();
  // Handles every queued message, without waiting.
  void ProcessMessages();
  // Handles the queued messages, or sleeps until one comes and handles it.
  void HandleMessage();
  // Like HandleMessage but sleeps at most `milliseconds`; false when nothing came.
  bool HandleMessageWithin(int milliseconds);
  void Terminate();
  bool Terminated() const { return terminated_; }
  void ResetTerminated() { terminated_ = false; }

  // Depth of the modeless waits under way (graph picks, the STOP loop). While it is
  // not 0 the main window refuses commands that could change the state under them.
  int WaitDepth() const { return waitDepth_; }
  void EnterWait() { ++waitDepth_; }
  void LeaveWait() { --waitDepth_; }
  // Waits that the responder left without an answer (see TResponder::OnWait).
  int StalledWaits() const { return stalledWaits_; }
  void CountStalledWait() { ++stalledWaits_; }

  std::string Title() const { return title_; }
  void SetTitle(const std::string& title) { title_ = title; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  int waitDepth_ = 0;
  int stalledWaits_ = 0;
  std::string title_ = "rivar";
};

// The program's application object; the program may point it at its own.
extern TApplication* Application;
// Application, or the layer's own object while Application is null.
TApplication& CurrentApplication();

// The form `global` points at. Before start-up has made it (a test, a tool), one
// of the caller's own is made and kept, rather than a crash.
template <class T>
T& FormOrOwn(T*& global) {
  if (!global) {
    static std::unique_ptr<T> own;
    own = std::make_unique<T>();
    global = own.get();
  }
  return *global;
}

// Screen size in pixels (for centring).
int ScreenWidth();
int ScreenHeight();
