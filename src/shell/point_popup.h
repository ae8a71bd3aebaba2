#pragma once
// The point popup: a small borderless window beside the graph that describes the
// channel under the last click (channel, counts, d or x, nearest reflection, width).
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/forms.h"

class TForm4 : public TForm {
 public:
  TForm4();
  TListBox* ListBox1 = nullptr;
};

extern TForm4* Form4;

// The popup's lines for a channel of the current spectrum.
std::vector<std::string> PointInfoLines(double channel);
// Fills the popup for the channel and shows it without taking the focus.
void ShowPointInfo(double channel);
// Places the popup at the main window's left + 420 and top + y.
void PlaceForm4(int y);
