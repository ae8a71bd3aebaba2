#pragma once
// The font the window tests lay their forms out in: 10, or the size given in
// RIVAR_LAYOUT_FONT (8, 10, 12 or 14), so that the same tests look at every form
// in a larger font. Fixtures set FontSize to it, and the clipped-text check of
// ui_test_main runs on forms shown in it.
#include <cstdlib>
#include <string>

inline int LayoutFont() {
  static const int size = [] {
    const char* text = std::getenv("RIVAR_LAYOUT_FONT");
    if (!text) return 10;
    const int n = std::atoi(text);
    return n == 8 || n == 12 || n == 14 ? n : 10;
  }();
  return size;
}
