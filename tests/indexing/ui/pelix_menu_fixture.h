#pragma once
// The "&Pelix" menu through the main window: the indexing state reset around
// each test, and the person's two commonest answers.
#include "indexing/cell_search.h"
#include "indexing/indexing_mode.h"
#include "shell/shell_fixture.h"
#include "support/menu_answers.h"

class PelixMenu : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ResetCellSearchState();
    ResetIndexingModeState();
  }
  void TearDown() override {
    ResetCellSearchState();
    ShellTest::TearDown();
  }
  void Choose(int item) { menu_answers::QueueChoice(person, item); }
  void Ok() { menu_answers::QueueOk(person); }
};

