#pragma once
// A person who, while a fit or a search runs, tries every way to leave the program
// or to start another command: Esc, the I and R keys, File > Exit, Settings > Reset
// the Program, the Test and Pelix menus and the close box of the main window. None
// of it may act before the computation has ended.
//
// TryToLeave calls the handlers straight away; PostToLeave posts the same acts as
// real key, close and menu events, which the computation's own message handling
// delivers. A probe posted last tells whether they came while it was still busy.
#include <QCoreApplication>
#include <array>
#include <string>
#include <utility>

#include "core/busy.h"
#include "platform/forms.h"
#include "platform/menus.h"
#include "platform/responder.h"
#include "shell/graph_area.h"
#include "shell/main_window.h"

struct LeavingPerson {
  int Attempts = 0;
  int PostedRounds = 0;
  int DeliveredWhileBusy = 0;  // rounds of posted events handled during the computation

  void TryToLeave() {
    if (!Form1) return;
    ++Attempts;
    for (int key : {VK_ESCAPE, int('I'), int('R')}) Form1->Form1KeyDown(key, 0);
    for (const auto& [top, caption] : Menus())
      if (TMenuItem* item = caption.empty() ? Form1->TopMenu(top) : Form1->MenuItem(top, caption)) item->Click();
    Form1->Close();
  }

  // Graph button n enabled, then a click on it posted: outside a wait "Toggle X" (5)
  // and the buttons after it act at once; under a computation they may not.
  static void EnableGraphButton(int n) {
    ButtonMask.assign(10, '0');
    ButtonMask[static_cast<size_t>(n - 1)] = '1';
    ApplyButtonMask();
  }
  static void PostGraphButtonClick(int n) {
    if (Form1 && Form1->Buttons[static_cast<size_t>(n)]) PostMouseClick(*Form1->Buttons[static_cast<size_t>(n)], 5, 5);
  }

  // While the person's next computation runs: the attempts to leave and a
  // click on graph button n, the only button enabled.
  void PostWhenBusy(TScriptedResponder& person, int n) {
    EnableGraphButton(n);
    person.QueueBusy([this, n] {
      PostToLeave();
      PostGraphButtonClick(n);
    });
  }

  void PostToLeave() {
    if (!Form1) return;
    ++Attempts;
    ++PostedRounds;
    for (int key : {VK_ESCAPE, int('I'), int('R')}) PostKey(*Form1, key);
    for (const auto& [top, caption] : Menus())
      if (TMenuItem* item = caption.empty() ? Form1->TopMenu(top) : Form1->MenuItem(top, caption))
        PostMenuChoice(*item);
    PostClose(*Form1);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [this] { DeliveredWhileBusy += BusyDepth() > 0 ? 1 : 0; },
        Qt::QueuedConnection);
  }

 private:
  using MenuChoice = std::pair<std::string, std::string>;  // top, item ("" for the top itself)
  static const std::array<MenuChoice, 5>& Menus() {
    static const std::array<MenuChoice, 5> items = {MenuChoice{"&File", "Exit                         Esc  "},
                                                    MenuChoice{"&Settings", "Reset the Program"},
                                                    MenuChoice{"&Test", ""},
                                                    MenuChoice{"&Pelix", ""},
                                                    MenuChoice{"&Kesta", ""}};
    return items;
  }
};
