/*
 * Wraps QImage and QPainter in the program's drawing types and supplies font measurements for
 * sizing. TCanvas draws on an image it does not own, and after each drawing call it runs a changed
 * handler that the owner can set later. TBitmap owns both an image and a canvas pointed at that
 * image, so the image object must stay at the same address for the bitmap's whole life. Colours
 * cross the boundary as 0xRRGGBB: alpha is added on write and masked off on read.
 */
#include "platform/graphics.h"

#include <QApplication>
#include <QBuffer>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <cstdlib>

#include "platform/qt_bridge.h"

TColor ButtonFaceColor() {
  // Without a Qt application there is no palette to ask, so a fixed colour is returned instead.
  if (QApplication::instance()) return FromQColor(QApplication::palette().color(QPalette::Button));
  return 0xF0F0F0;
}

double TextGrowth(int size) {
  // The base metrics below are those of TFont's default size, 10, so that size is exactly 1.
  if (size == 10) return 1.0;
  // Every letter and digit, so that the ratio is that of running text.
  const QString sample = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,=()");
  double growth = 0;
  // Both proportional and fixed pitch are measured, and the larger ratio of the two wins. For
  // example, a width ratio of 1200/1000 = 1.2 against a height ratio of 1.15 gives 1.2.
  for (bool fixed : {false, true}) {
    TFont font;
    font.Bold = true;
    font.FixedPitch = fixed;
    const QFontMetrics base(ToQFont(font));
    font.Size = size;
    const QFontMetrics grown(ToQFont(font));
    growth = std::max({growth, static_cast<double>(grown.horizontalAdvance(sample)) / base.horizontalAdvance(sample),
                       static_cast<double>(grown.height()) / base.height()});
  }
  return growth;
}

// ---------------------------------------------------------------- TCanvas

TCanvas::TCanvas(QImage* surface, std::function<void()> changed)
    : surface_(surface), changed_(std::move(changed)) {}

void TCanvas::Changed() const {
  if (changed_) changed_();
}

int TCanvas::Width() const { return surface_->width(); }
int TCanvas::Height() const { return surface_->height(); }

TColor TCanvas::Pixel(int x, int y) const {
  if (!surface_->valid(x, y)) return NoPixelColor;
  // Masking off alpha lets the result compare equal to TColor values. NoPixelColor keeps its top
  // byte set, so it can never match a real pixel.
  return surface_->pixel(x, y) & 0xFFFFFFu;
}

void TCanvas::SetPixel(int x, int y, TColor color) {
  if (!surface_->valid(x, y)) return;
  // The alpha is forced to opaque so that Pixel reads back exactly the colour that was written.
  surface_->setPixel(x, y, 0xFF000000u | (color & 0xFFFFFFu));
  Changed();
}

void TCanvas::MoveTo(int x, int y) {
  penX_ = x;
  penY_ = y;
}

void TCanvas::LineTo(int x, int y) {
  const int x0 = penX_, y0 = penY_;
  // The pen position moves even when nothing is drawn, so a clear pen still keeps a polyline's
  // joins.
  penX_ = x;
  penY_ = y;
  if (Pen.Style == psClear) return;
  if (Pen.Width > 1) {
    QPainter painter(surface_);
    painter.setPen(QPen(ToQColor(Pen.Color), Pen.Width, Pen.Style == psDot ? Qt::DotLine : Qt::SolidLine));
    painter.drawLine(x0, y0, x, y);
    Changed();
    return;
  }
  // Bresenham, leaving out the end point so that joined segments touch once.
  const int dx = std::abs(x - x0), dy = -std::abs(y - y0);
  const int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
  int err = dx + dy;
  int cx = x0, cy = y0;
  const unsigned rgb = 0xFF000000u | (Pen.Color & 0xFFFFFFu);
  // The loop stops on reaching (x, y) before plotting it. From (0,0) to (3,1) it plots (0,0),
  // (1,0) and (2,1); a zero-length line plots nothing. A dotted pen plots the even steps only.
  for (int step = 0; cx != x || cy != y; ++step) {
    if ((Pen.Style != psDot || step % 2 == 0) && surface_->valid(cx, cy)) surface_->setPixel(cx, cy, rgb);
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      cx += sx;
    }
    if (e2 <= dx) {
      err += dx;
      cy += sy;
    }
  }
  Changed();
}

void TCanvas::FillRect(int x1, int y1, int x2, int y2) {
  if (Brush.Style == bsClear) return;
  // Reversed corners are swapped, so the fill covers the same area whichever corners are given; a
  // zero width or height fills nothing.
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  QPainter painter(surface_);
  painter.fillRect(QRect(x1, y1, x2 - x1, y2 - y1), ToQColor(Brush.Color));
  Changed();
}

void TCanvas::Rectangle(int x1, int y1, int x2, int y2) {
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  if (Brush.Style != bsClear) {
    QPainter painter(surface_);
    painter.fillRect(QRect(x1, y1, x2 - x1, y2 - y1), ToQColor(Brush.Color));
  }
  // With a one-pixel pen, the rectangle shrunk by one keeps the outline inside x1..x2-1 and
  // y1..y2-1, the area the brush filled. An empty rectangle gets no outline.
  if (Pen.Style != psClear && x2 > x1 && y2 > y1) {
    QPainter painter(surface_);
    QPen pen(ToQColor(Pen.Color));
    pen.setWidth(1);
    pen.setStyle(Pen.Style == psDot ? Qt::DotLine : Qt::SolidLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1));
  }
  // The handler runs even when a clear brush and a clear pen drew nothing.
  Changed();
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
  QPainter painter(surface_);
  // Text keeps the pure colours of its font, as the graph's colour reversal and
  // the pixel readers expect: no blended edge pixels.
  QFont font = ToQFont(Font);
  font.setStyleStrategy(QFont::NoAntialias);
  painter.setFont(font);
  const QFontMetrics metrics(font);
  const QString qtext = ToQString(text);
  if (Brush.Style != bsClear)
    painter.fillRect(QRect(x, y, metrics.horizontalAdvance(qtext), metrics.height()), ToQColor(Brush.Color));
  painter.setPen(ToQColor(Font.Color));
  // drawText places the baseline, so adding the ascent puts the top of the text cell at y.
  painter.drawText(x, y + metrics.ascent(), qtext);
  Changed();
}

int TCanvas::TextWidth(const std::string& text) const {
  return QFontMetrics(ToQFont(Font)).horizontalAdvance(ToQString(text));
}

// The text is ignored: every string reports the font's line height.
int TCanvas::TextHeight(const std::string&) const { return QFontMetrics(ToQFont(Font)).height(); }

std::string TCanvas::ElidedText(const std::string& text, int width) const {
  // A negative width is clamped to 0 before eliding.
  return FromQString(QFontMetrics(ToQFont(Font)).elidedText(ToQString(text), Qt::ElideMiddle, std::max(0, width)));
}

void TCanvas::Draw(int x, int y, const TBitmap& bitmap) {
  QPainter painter(surface_);
  painter.drawImage(x, y, bitmap.Image());
  Changed();
}

// ---------------------------------------------------------------- TBitmap

TBitmap::TBitmap() : TBitmap(0, 0) {}

TBitmap::TBitmap(int width, int height)
    : image_(std::make_unique<QImage>(std::max(0, width), std::max(0, height), QImage::Format_RGB32)),
      canvas_(std::make_unique<TCanvas>(image_.get(), nullptr)) {
  // Every new bitmap starts white; negative sizes were clamped to 0 above.
  image_->fill(Qt::white);
}

TBitmap::~TBitmap() = default;

int TBitmap::Width() const { return image_->width(); }
int TBitmap::Height() const { return image_->height(); }

void TBitmap::SetSize(int width, int height) {
  width = std::max(0, width);
  height = std::max(0, height);
  if (width == image_->width() && height == image_->height()) return;
  QImage grown(width, height, QImage::Format_RGB32);
  grown.fill(Qt::white);
  if (!image_->isNull()) {
    QPainter painter(&grown);
    painter.drawImage(0, 0, *image_);
  }
  *image_ = std::move(grown);
}

bool TBitmap::SaveToFile(const std::string& fileName) const {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // The BMP is encoded in memory first, so an encoding failure touches no file.
  if (!image_->save(&buffer, "BMP")) return false;
  return SaveBytesAtomically(fileName, bytes);
}
