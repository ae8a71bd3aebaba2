#pragma once
// What a person would see cut off on a form: a label, a button, a radio or check
// item, a list line or a grid cell whose text is wider than its place, and any
// control that reaches past the edge of the form, and a menu of the menu bar
// pushed out of sight (unless the screen itself is narrower than the form). Used by
// tests on every form they show.
#include <string>
#include <vector>

class TForm;

// One line per clipped text: "<control>: <text>".
std::vector<std::string> ClippedTexts(const TForm& form);

// The form as drawn, saved as a PNG file (for looking at dialogs in tests).
bool SaveFormImage(const TForm& form, const std::string& fileName);
