#include "platform/qt_bridge.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QSaveFile>
#include <unistd.h>

#include <cerrno>

namespace {

bool IsValidUtf8(const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int extra;
    if (c < 0x80) extra = 0;
    else if ((c & 0xE0) == 0xC0 && c >= 0xC2) extra = 1;
    else if ((c & 0xF0) == 0xE0) extra = 2;
    else if ((c & 0xF8) == 0xF0 && c <= 0xF4) extra = 3;
    else return false;
    if (i + extra >= n && extra > 0) return false;
    for (int k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

QString ToQString(const std::string& text) {
  if (IsValidUtf8(text)) return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QString out;
  out.reserve(static_cast<qsizetype>(text.size()));
  for (char ch : text) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (b >= 0xC0) out.append(QChar(char16_t(0x0410 + (b - 0xC0))));
    else if (b == 0xA8) out.append(QChar(char16_t(0x0401)));
    else if (b == 0xB8) out.append(QChar(char16_t(0x0451)));
    else out.append(QChar(char16_t(b)));
  }
  return out;
}

std::string FromQString(const QString& text) { return text.toUtf8().toStdString(); }

// The dialogs were laid out for the narrow sans-serif face of the desktop they
// were first drawn on; a condensed face keeps their texts inside their places.
const QString& ProportionalFamily() {
  static const QString family = [] {
    const QStringList installed = QFontDatabase::families();
    for (const char* name : {"DejaVu Sans Condensed", "Nimbus Sans Narrow", "Liberation Sans Narrow"})
      if (installed.contains(QString::fromLatin1(name))) return QString::fromLatin1(name);
    return QString();
  }();
  return family;
}

QFont ToQFont(const TFont& font) {
  QFont f = font.FixedPitch ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
  if (font.FixedPitch) {
    f.setFixedPitch(true);
    f.setStyleHint(QFont::Monospace);
  } else if (!ProportionalFamily().isEmpty()) {
    f.setFamily(ProportionalFamily());
  }
  f.setPointSize(font.Size > 0 ? font.Size : 10);
  f.setBold(font.Bold);
  return f;
}

bool SaveBytesAtomically(const std::string& fileName, const QByteArray& bytes) {
  QSaveFile file(QString::fromStdString(fileName));
  // Unbuffered, and synced here: the commit takes no notice of a failed flush or sync,
  // so a full disk would put an empty file in place of the old one and call it saved.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
  errno = 0;
  bool ok = file.write(bytes) == bytes.size();
  ok = ok && ::fsync(file.handle()) == 0;
  if (!ok) {
    const int error = errno != 0 ? errno : EIO;
    file.cancelWriting();
    errno = error;
    return false;
  }
  errno = 0;
  if (file.commit()) return true;
  if (errno == 0) errno = EIO;
  return false;
}
