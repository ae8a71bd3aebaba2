#include "platform/layout_check.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QListWidget>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QWidget>

#include "platform/forms.h"
#include "platform/qt_bridge.h"

namespace {

std::string Describe(const QWidget* w, const QString& text) {
  const std::string name = w->objectName().isEmpty() ? w->metaObject()->className() : FromQString(w->objectName());
  return name + ": " + FromQString(text.trimmed());
}

int TextWidth(const QFont& font, const QString& text) { return QFontMetrics(font).horizontalAdvance(text.trimmed()); }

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
    const int needed = TextWidth(list->font(), item->text()) + (checkable ? indicator : 4);
    if (needed > list->viewport()->width()) out.push_back(Describe(list, item->text()));
  }
}

}  // namespace

std::vector<std::string> ClippedTexts(const TForm& form) {
  std::vector<std::string> out;
  const QWidget* client = form.ClientWidget();
  if (!client) return out;
  const QRect area = client->rect();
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
