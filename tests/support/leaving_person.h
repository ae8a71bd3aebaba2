#pragma once
// A person who, while a fit or a search runs, tries every way to leave the program
// or to start another command: Esc, the I and R keys, File > Exit, Settings > Reset
// the Program and the close box of the main window. None of it may act before the
// fit has ended.
#include <string>

#include "platform/forms.h"
#include "platform/menus.h"
#include "shell/main_window.h"

struct LeavingPerson {
  int Attempts = 0;

  void TryToLeave() {
    if (!Form1) return;
    ++Attempts;
    for (int key : {VK_ESCAPE, int('I'), int('R')}) Form1->Form1KeyDown(key, 0);
    for (const auto& [top, caption] : {std::pair<std::string, std::string>{"&File", "Exit                         Esc  "},
                                       {"&Settings", "Reset the Program"}})
      if (TMenuItem* item = Form1->MenuItem(top, caption)) item->Click();
    Form1->Close();
  }
};
