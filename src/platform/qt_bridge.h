#pragma once
// Conversions between the layer's plain types and Qt's. Used only inside
// src/platform.
#include <QColor>
#include <QFont>
#include <QString>
#include <string>

#include "platform/graphics.h"

// Texts of the program are UTF-8, except the help texts recoded for display to
// the Windows Cyrillic code page; a text that is not valid UTF-8 is read that way.
QString ToQString(const std::string& text);
std::string FromQString(const QString& text);

inline QColor ToQColor(TColor c) { return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }
inline TColor FromQColor(const QColor& c) {
  return (TColor(c.red()) << 16) | (TColor(c.green()) << 8) | TColor(c.blue());
}

QFont ToQFont(const TFont& font);

// Writes `bytes` to `fileName` through a temporary file in the same directory.
bool SaveBytesAtomically(const std::string& fileName, const QByteArray& bytes);
