#include "platform/layout_check.h"

#include <algorithm>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QCoreApplication>
#include <QListWidget>
#include <QMenuBar>
#include <QResizeEvent>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QWidget>

#include "platform/forms.h"
#include "platform/menus.h"
#include "platform/qt_bridge.h"

namespace {

std::string Describe(const QWidget* w, const QString& text) {
  const std::string name = w->objectName().isEmpty() ? w->metaObject()->className() : FromQString(w->objectName());
  return name + ": " + FromQString(text.trimmed());
}

// The widest line of the text.
int TextWidth(const QFont& font, const QString& text) {
  int widest = 0;
  for (const QString& line : text.split(QLatin1Char('\n')))
    widest = std::max(widest, QFontMetrics(font).horizontalAdvance(line.trimmed()));
  return widest;
}

void CheckTable(const QTableWidget* table, std::vector<std::string>& out) {
  const int margin = 2 * table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 2;
  for (int r = 0; r < table->rowCount(); ++r)
    for (int c = 0; c < table->columnCount(); ++c) {
      const QTableWidgetItem* item = table->item(r, c);
      if (!item || item->text().trimmed().isEmpty()) continue;
      const QFont font = item->data(Qt::FontRole).isValid() ? item->font() : table->font();
      if (TextWidth(font, item->text()) + margin > table->columnWidth(c)) out.push_back(Describe(table, item->text()));
    }
  // Text in columns beyond the visible width that no scroll bar reaches.
  if (table->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff) return;
  int left = 0;
  for (int c = 0; c < table->columnCount(); ++c) {
    const int right = left + table->columnWidth(c);
    if (right > table->viewport()->width() + 1)
      for (int r = 0; r < table->rowCount(); ++r)
        if (const QTableWidgetItem* item = table->item(r, c); item && !item->text().trimmed().isEmpty()) {
          out.push_back(Describe(table, "beyond the grid: " + item->text()));
          break;
        }
    left = right;
  }
}

void CheckList(const QListWidget* list, std::vector<std::string>& out) {
  const int indicator = list->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, list) + 8;
  for (int i = 0; i < list->count(); ++i) {
    const QListWidgetItem* item = list->item(i);
    if (!item || item->text().trimmed().isEmpty()) continue;
    const bool checkable = item->data(Qt::CheckStateRole).isValid();
    // A report list scrolls sideways to its long lines.
    if (!checkable && list->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff) continue;
    int needed = TextWidth(list->font(), item->text()) + (checkable ? indicator : 4);
    // The item as the list draws it: indicator, margins and text.
    if (checkable) needed = std::max(needed, list->sizeHintForIndex(list->model()->index(i, 0)).width());
    if (needed > list->viewport()->width()) out.push_back(Describe(list, item->text()));
  }
  // Rows below the bottom of a list that cannot scroll to them, and of a list of
  // ticks, which is placed to show all of them.
  bool ticks = false;
  for (int i = 0; i < list->count() && !ticks; ++i) ticks = list->item(i)->data(Qt::CheckStateRole).isValid();
  if (list->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && !ticks) return;
  int bottom = 0;
  for (int i = 0; i < list->count(); ++i) {
    bottom += list->sizeHintForRow(i) + 2 * list->spacing();
    if (bottom > list->viewport()->height()) {
      out.push_back(Describe(list, "below the list: " + list->item(i)->text()));
      break;
    }
  }
}

// A top-level menu that the bar pushed behind its extension button ("››") at
// the bar's present width.
void CheckMenuBar(QMenuBar* bar, std::vector<std::string>& out) {
  // The bar lays out its items on resize events, which a hidden window does not get.
  QResizeEvent resize(bar->size(), bar->size());
  QCoreApplication::sendEvent(bar, &resize);
  const int right = bar->contentsRect().right();
  for (QAction* action : bar->actions()) {
    if (!action->isVisible() || action->isSeparator()) continue;
    const QRect place = bar->actionGeometry(action);
    if (place.isEmpty() || place.right() > right)
      out.push_back("menu bar: " + FromQString(action->text()) + " hidden behind the extension (bar width " +
                    std::to_string(bar->width()) + ")");
  }
}

}  // namespace

std::vector<std::string> ClippedTexts(const TForm& form) {
  std::vector<std::string> out;
  // A window the screen holds narrower than the form has its last menus behind
  // the extension button, where they are still reached: the screen is too narrow,
  // not the form.
  if (form.Menu() && form.Menu()->Bar() && form.ShownWidth() >= form.Width()) CheckMenuBar(form.Menu()->Bar(), out);
  const QWidget* client = form.ClientWidget();
  if (!client) return out;
  (void)form.ClientWidth();  // the client's extent laid out for the controls as they stand
  const QRect area = client->rect();
  // A push button that lies over another hides part of its caption.
  std::vector<const QPushButton*> buttons;
  for (const QPushButton* b : client->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
    if (b->isVisibleTo(client) && !b->geometry().isEmpty()) buttons.push_back(b);
  for (size_t i = 0; i < buttons.size(); ++i)
    for (size_t j = i + 1; j < buttons.size(); ++j)
      if (buttons[i]->geometry().intersects(buttons[j]->geometry()))
        out.push_back(Describe(buttons[j], buttons[j]->text() + " covers " + buttons[i]->text()));
  for (const QWidget* w : client->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(client)) continue;
    // A control that reaches past the form, for those placed on the form itself.
    if (w->parentWidget() == client && !w->geometry().isEmpty() &&
        (w->geometry().right() > area.right() + 1 || w->geometry().bottom() > area.bottom() + 1)) {
      QString text;
      if (const auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
      else if (const auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
      out.push_back(Describe(w, "past the edge of the form " + text));
    }
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
      if (!label->wordWrap() && !label->text().trimmed().isEmpty() &&
          TextWidth(label->font(), label->text()) > label->contentsRect().width())
        out.push_back(Describe(label, label->text()));
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
      if (!button->text().trimmed().isEmpty() && button->sizeHint().width() > button->width() + 1) {
        // A push button keeps its text readable with a little less than its frame.
        const bool push = !qobject_cast<const QRadioButton*>(button) && !qobject_cast<const QCheckBox*>(button);
        if (!push || TextWidth(button->font(), button->text()) + 4 > button->width())
          out.push_back(Describe(button, button->text()) + " (needs " + std::to_string(button->sizeHint().width()) +
                        ", has " + std::to_string(button->width()) + ")");
      }
    } else if (const auto* table = qobject_cast<const QTableWidget*>(w)) {
      CheckTable(table, out);
    } else if (const auto* list = qobject_cast<const QListWidget*>(w)) {
      CheckList(list, out);
    }
  }
  return out;
}

bool SaveFormImage(const TForm& form, const std::string& fileName) {
  const QWidget* client = form.ClientWidget();
  if (!client) return false;
  return const_cast<QWidget*>(client)->grab().save(ToQString(fileName), "PNG");
}
