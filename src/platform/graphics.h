#pragma once
// Drawing surfaces of the desktop layer: a canvas with pen, brush, font and pixel
// access, drawing either into an off-screen bitmap or into the picture of an image
// control. Colours are 0xRRGGBB values, the same as the program's TColor.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QImage;

using TColor = std::uint32_t;

// What a canvas reports for a pixel outside its surface.
constexpr TColor NoPixelColor = 0xFFFFFFFFu;

// The system colour of button faces (the background of ordinary dialogs).
TColor ButtonFaceColor();

enum TPenStyle { psSolid, psDot, psClear };
enum TBrushStyle { bsSolid, bsClear };

struct TPen {
  TColor Color = 0x000000;
  int Width = 1;
  TPenStyle Style = psSolid;
};

struct TBrush {
  TColor Color = 0xFFFFFF;
  TBrushStyle Style = bsSolid;
};

// A font as the program describes one: size in points, bold, fixed pitch, colour.
struct TFont {
  TColor Color = 0x000000;
  int Size = 10;
  bool Bold = false;
  bool FixedPitch = false;
};

// How much more room text of `size` points takes than at 10 points: the larger
// of the width and height ratios of the program's bold faces (fixed and
// proportional), measured as they are drawn, so rounding of glyph metrics is in it.
double TextGrowth(int size);

class TBitmap;

// Draws on a surface it does not own. Coordinates are pixels from the top left;
// anything outside the surface is clipped, never written.
class TCanvas {
 public:
  // `changed` runs after every drawing operation (an image repaints itself).
  TCanvas(QImage* surface, std::function<void()> changed);
  void SetChangedHandler(std::function<void()> changed) { changed_ = std::move(changed); }
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TPen Pen;
  TBrush Brush;
  TFont Font;

  int Width() const;
  int Height() const;

  TColor Pixel(int x, int y) const;  // NoPixelColor outside the surface
  void SetPixel(int x, int y, TColor color);

  // Lines follow the usual desktop rule: LineTo draws from the pen position up to,
  // but not including, the end point, which becomes the new pen position.
  void MoveTo(int x, int y);
  void LineTo(int x, int y);
  int PenX() const { return penX_; }
  int PenY() const { return penY_; }

  // Outline with the pen, inside with the brush; covers x1..x2-1, y1..y2-1.
  void Rectangle(int x1, int y1, int x2, int y2);
  // Fills x1..x2-1, y1..y2-1 with the brush (no outline).
  void FillRect(int x1, int y1, int x2, int y2);
  // Text with its top left at (x, y) in the font; the text cell is filled with the
  // brush first unless the brush is clear.
  void TextOut(int x, int y, const std::string& text);
  int TextWidth(const std::string& text) const;
  int TextHeight(const std::string& text) const;
  // The text as it fits in `width` pixels of the font: whole, or with its middle
  // given way to an ellipsis (a long folder keeps its start and the file name).
  std::string ElidedText(const std::string& text, int width) const;

  // Copies a bitmap with its top left at (x, y).
  void Draw(int x, int y, const TBitmap& bitmap);

 private:
  void Changed() const;
  QImage* surface_;
  std::function<void()> changed_;
  int penX_ = 0;
  int penY_ = 0;
};

// An off-screen picture with its own canvas.
class TBitmap {
 public:
  TBitmap();
  TBitmap(int width, int height);
  ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const;
  int Height() const;
  // Keeps the picture in the top left corner; new area is white.
  void SetSize(int width, int height);
  TCanvas& Canvas() { return *canvas_; }

  // Writes a .bmp file through a temporary file, so a failed write leaves any
  // earlier file of that name as it was. False when the file cannot be written.
  bool SaveToFile(const std::string& fileName) const;

  QImage& Image() { return *image_; }
  const QImage& Image() const { return *image_; }

 private:
  std::unique_ptr<QImage> image_;
  std::unique_ptr<TCanvas> canvas_;
};
