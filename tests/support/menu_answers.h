#pragma once
// Answers a scripted person gives the program's menus, shared by the window
// tests and the window benchmarks: a choice of the menu's radio group then OK,
// OK alone, and how far a Make moved the free records.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/least_squares.h"
#include "platform/responder.h"

namespace menu_answers {

// Item `index` (from 0) of the form's radio group, then OK.
inline void QueueChoice(TScriptedResponder& person, int index) {
  person.QueueForm([index](TForm& f) {
    SelectItem(f, "RadioGroup1", index);
    PressButton(f, "Button1");
  });
}

inline void QueueOk(TScriptedResponder& person) {
  person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });
}

// The largest move of a free record (its own master, not fixed) between two
// states, in errors of the later one.
inline double LargestMove(const std::vector<PARREC>& before, const std::vector<PARREC>& after) {
  double worst = 0;
  for (size_t k = 1; k < std::min(before.size(), after.size()); ++k) {
    const PARREC& r = after[k];
    if (r.N != static_cast<int>(k) || r.Lower == r.Upper) continue;
    worst = std::max(worst, std::fabs(r.Value - before[k].Value) / std::max(r.Error, 1e-300));
  }
  return worst;
}

}  // namespace menu_answers
