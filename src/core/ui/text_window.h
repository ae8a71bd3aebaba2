#pragma once
// The text window: long texts, reports and help pages, shown modally on Form3.
#include <string>

#include "platform/controls.h"
#include "platform/forms.h"

class TForm3 : public TForm {
 public:
  TForm3();
  TMemo* Memo1;
  TLabel* Label1;
  TButton* Button1;  // "OK": closes the window
  TListBox* ListBox1;
};

extern TForm3* Form3;

// Closes Form3 and lays it out at `left`, top 0, width x height, green, with the
// memo (mode 1) or the list box (mode 2) placed and empty, and the OK button.
// The caller fills it and shows it modally. Sizes are unscaled pixels.
void ShowTextForm(int left, int width, int height, int mode);
// A short text in a label of the text window, shown modally.
void ShowTextInForm3(const std::string& text);
// The current text table (HelpLines) on Form3, modally; `more` = 1 adds the note
// " To be continued ". Afterwards Form2's OK, Cancel and Help are shown again.
void ShowTextTable(int more);
