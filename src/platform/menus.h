#pragma once
// The main menu of a form: top-level items (with or without sub-items) and their
// items. A top-level item without sub-items acts when clicked. "&" marks the
// accelerator letter of a caption.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QFont;
class QMenu;
class QMenuBar;
class TForm;

class TMenuItem {
 public:
  TMenuItem(std::string name, std::string caption);
  ~TMenuItem();
  TMenuItem(const TMenuItem&) = delete;
  TMenuItem& operator=(const TMenuItem&) = delete;

  const std::string& Name() const { return name_; }
  std::string Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  bool Enabled() const;
  void SetEnabled(bool on);
  bool Checked() const;
  void SetChecked(bool on);
  bool Visible() const;
  void SetVisible(bool on);
  // A key sequence in Qt's portable text form, e.g. "Ctrl+O"; empty for none.
  void SetShortCut(const std::string& keys);

  // Adds a sub-item; the item owns it. A caption "-" makes a separator.
  TMenuItem* Add(const std::string& name, const std::string& caption);
  int Count() const { return static_cast<int>(items_.size()); }
  TMenuItem* Item(int index) const { return items_.at(static_cast<size_t>(index)).get(); }
  TMenuItem* Find(const std::string& name);  // this item or any below it

  // Chooses the item as a person would: nothing when it is disabled or has sub-items.
  void Click();
  std::function<void()> OnClick;

  QAction* Action() const { return action_; }

 private:
  friend class TMainMenu;
  // The drop-down menus are windows of their own: they take no font from the form.
  void ApplyFont(const QFont& font);
  std::string name_;
  std::string caption_;
  QAction* action_;
  std::unique_ptr<QMenu> menu_;
  std::vector<std::unique_ptr<TMenuItem>> items_;
};

class TMainMenu {
 public:
  TMainMenu();
  ~TMainMenu();
  TMainMenu(const TMainMenu&) = delete;
  TMainMenu& operator=(const TMainMenu&) = delete;

  TMenuItem* Add(const std::string& name, const std::string& caption);
  int Count() const { return static_cast<int>(items_.size()); }
  TMenuItem* Item(int index) const { return items_.at(static_cast<size_t>(index)).get(); }
  TMenuItem* Find(const std::string& name);

  // The bar shown by TForm::SetMenu (the form's widget becomes its parent).
  QMenuBar* Bar() const { return bar_; }
  // Width the bar needs to show every visible top-level item in one row, in the
  // form's font; a narrower bar hides the last items behind its extension button.
  int NeededWidth() const;

 private:
  friend class TForm;
  // The form's font for the bar and every drop-down menu.
  void ApplyFont(const QFont& font);
  TForm* form_ = nullptr;  // the form showing this menu
  QMenuBar* bar_;
  std::vector<std::unique_ptr<TMenuItem>> items_;
};
