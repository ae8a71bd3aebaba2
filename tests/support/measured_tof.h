#pragma once
// The measured time-of-flight patterns of examples/data read as a person reads
// them: File > Input the Spectrum, x, y, error text of time of flight, and the
// calibration of the data's README typed into its dialog.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "platform/responder.h"

namespace measured_tof {

// examples/data/README.md: channels of 2 us, delay 1499 channels, Bragg angle
// 75.5 deg, flight path 10.366903 m; fluorite Fm-3m a = 5.462294 A.
constexpr double ChannelWidth = 2, Delay = 1499, BraggAngle = 75.5, FlightPath = 10.366903;
constexpr double FluoriteA = 5.462294;

inline double TimeOfChannel(double channel) { return (channel + Delay) * ChannelWidth; }
// t = 505.556 L sin(theta) d (us, m, A).
inline double DOfTime(double t) {
  return t / (505.556 * FlightPath * std::sin(BraggAngle * std::numbers::pi / 180));
}

// Queues the answers of File > Input the Spectrum for `path`: the widths dialog
// takes `widths` (its six rows W_B, dW_B, W_E, W_2, first and last channel; an
// empty entry or a short list leaves the rest as proposed) and the background
// item `background` (-1: as proposed).
inline void QueueSpectrumInput(TScriptedResponder& person, const std::string& path,
                               const std::vector<std::string>& widths = {}, int background = -1) {
  person.QueueFile(path);
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 3);  // ASCII threes: X, Y, [ error ]
    SelectItem(f, "RadioGroup2", 0);  // time of flight
    PressButton(f, "Button1");
  });
  person.QueueForm([widths, background](TForm& f) {
    for (size_t r = 0; r < widths.size(); ++r)
      if (!widths[r].empty()) SetCell(f, "StringGrid1", 0, static_cast<int>(r), widths[r]);
    if (background >= 0) SelectItem(f, "RadioGroup1", background);
    PressButton(f, "Button1");
  });
  person.QueueForm([](TForm& f) {
    SetCell(f, "StringGrid1", 0, 0, "2");
    SetCell(f, "StringGrid1", 0, 1, "1499");
    SetCell(f, "StringGrid1", 0, 2, "75.5");
    SetCell(f, "StringGrid1", 0, 3, "10.366903");
    PressButton(f, "Button1");
  });
}

}  // namespace measured_tof
