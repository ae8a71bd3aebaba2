/*
 * Builds menu bars and drop-down menus out of QAction, QMenu and QMenuBar objects. Each TMenuItem
 * owns its action, owns the drop-down it creates when it gets its first sub-item, and owns its
 * sub-items. TMainMenu owns the top-level items and the bar. Clicks travel from QAction::triggered
 * to OnClick, and fonts are pushed down the item tree, because drop-downs do not inherit the
 * form's font.
 */
#include "platform/menus.h"

#include <algorithm>

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QResizeEvent>

#include "platform/forms.h"
#include "platform/qt_bridge.h"

TMenuItem::TMenuItem(std::string name, std::string caption)
    : name_(std::move(name)), caption_(std::move(caption)), action_(new QAction(ToQString(caption_))) {
  if (caption_ == "-") action_->setSeparator(true);
  // OnClick is read when the action fires, so a handler set after construction still runs.
  QObject::connect(action_, &QAction::triggered, [this] {
    if (OnClick) OnClick();
  });
}

TMenuItem::~TMenuItem() {
  // Sub-items go first, so their actions are gone before this item's menu is destroyed.
  items_.clear();
  // Qt objects are deleted only while an application object exists; otherwise the menu is released
  // and the action is not deleted.
  if (QCoreApplication::instance()) {
    menu_.reset();
    delete action_;
  } else {
    (void)menu_.release();
  }
}

void TMenuItem::SetCaption(const std::string& caption) {
  caption_ = caption;
  action_->setText(ToQString(caption));
}

bool TMenuItem::Enabled() const { return action_->isEnabled(); }
void TMenuItem::SetEnabled(bool on) { action_->setEnabled(on); }
bool TMenuItem::Checked() const { return action_->isChecked(); }
void TMenuItem::SetChecked(bool on) {
  // Qt ignores setChecked on an action that is not checkable, so checkability is switched on
  // first.
  action_->setCheckable(true);
  action_->setChecked(on);
}
bool TMenuItem::Visible() const { return action_->isVisible(); }
void TMenuItem::SetVisible(bool on) { action_->setVisible(on); }
void TMenuItem::SetShortCut(const std::string& keys) {
  action_->setShortcut(QKeySequence(QString::fromStdString(keys)));
}

TMenuItem* TMenuItem::Add(const std::string& name, const std::string& caption) {
  if (!menu_) {
    // The first sub-item turns this item into a drop-down by giving its action a menu.
    menu_ = std::make_unique<QMenu>();
    action_->setMenu(menu_.get());
  }
  items_.push_back(std::make_unique<TMenuItem>(name, caption));
  menu_->addAction(items_.back()->Action());
  return items_.back().get();
}

void TMenuItem::ApplyFont(const QFont& font) {
  if (menu_) menu_->setFont(font);
  for (auto& item : items_) item->ApplyFont(font);
}

void TMainMenu::ApplyFont(const QFont& font) {
  bar_->setFont(font);
  for (auto& item : items_) item->ApplyFont(font);
}

TMenuItem* TMenuItem::Find(const std::string& name) {
  if (name_ == name) return this;
  for (auto& item : items_)
    if (TMenuItem* found = item->Find(name)) return found;
  return nullptr;
}

void TMenuItem::Click() {
  // Only a leaf item that is enabled and is not a separator fires; firing goes through the action,
  // so OnClick runs as it would on a real click.
  if (!action_->isEnabled() || !items_.empty() || action_->isSeparator()) return;
  action_->trigger();
}

TMainMenu::TMainMenu() : bar_(new QMenuBar) {}

TMainMenu::~TMainMenu() {
  // Detaching from the form first keeps the form from holding a pointer to a destroyed menu.
  if (form_) form_->SetMenu(nullptr);
  items_.clear();
  if (QCoreApplication::instance()) delete bar_;
}

TMenuItem* TMainMenu::Add(const std::string& name, const std::string& caption) {
  items_.push_back(std::make_unique<TMenuItem>(name, caption));
  bar_->addAction(items_.back()->Action());
  return items_.back().get();
}

int TMainMenu::NeededWidth() const {
  // The bar's own row layout, made at a width where nothing is pushed out; the
  // right edge of the last item plus the margin and frame it keeps on the left.
  const QSize size = bar_->size();
  const auto layOut = [this](const QSize& to) {
    bar_->resize(to);
    QResizeEvent event(to, to);
    QCoreApplication::sendEvent(bar_, &event);
  };
  // At a width of 10000 the bar keeps every item in its row; a height of at least 1 keeps the
  // layout from being empty.
  layOut(QSize(10000, std::max(size.height(), 1)));
  int right = 0;
  for (QAction* action : bar_->actions())
    if (action->isVisible()) right = std::max(right, bar_->actionGeometry(action).right() + 1);
  QStyle* style = bar_->style();
  const int margin = style->pixelMetric(QStyle::PM_MenuBarPanelWidth, nullptr, bar_) +
                     style->pixelMetric(QStyle::PM_MenuBarHMargin, nullptr, bar_);
  // The bar is laid out again at its original size, so measuring leaves it as it was.
  layOut(size);
  return right + margin + 1;
}

TMenuItem* TMainMenu::Find(const std::string& name) {
  for (auto& item : items_)
    if (TMenuItem* found = item->Find(name)) return found;
  return nullptr;
}
