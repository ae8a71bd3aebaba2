/*
 * Wraps the Qt application clipboard for plain text and for an item link "rivar|topic!item" kept
 * under a private format. Every function does nothing or returns empty text when no
 * QGuiApplication exists.
 */
#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/qt_bridge.h"

std::string ClipboardText() {
  if (!QGuiApplication::instance()) return {};
  return FromQString(QGuiApplication::clipboard()->text());
}

void SetClipboardText(const std::string& text) {
  if (!QGuiApplication::instance()) return;
  QGuiApplication::clipboard()->setText(ToQString(text));
}

std::string TDdeServerItem::Link() const {
  // A null conversation gives an empty topic, as in "rivar|!item".
  return std::string("rivar|") + (conversation_ ? conversation_->Name : std::string()) + "!" + Name;
}

void TDdeServerItem::CopyToClipboard() const {
  if (!QGuiApplication::instance()) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Setting mime data replaces every format, so the ones there are copied over.
  auto* data = new QMimeData;
  if (const QMimeData* current = clipboard->mimeData())
    for (const QString& format : current->formats())
      if (format != LinkMimeType) data->setData(format, current->data(format));
  data->setData(LinkMimeType, QByteArray::fromStdString(Link()));
  clipboard->setMimeData(data);
}

std::string ClipboardLink() {
  if (!QGuiApplication::instance()) return {};
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data || !data->hasFormat(LinkMimeType)) return {};
  return data->data(LinkMimeType).toStdString();
}
