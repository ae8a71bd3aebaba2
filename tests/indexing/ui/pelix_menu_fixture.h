#pragma once
// The "&Pelix" menu through the main window: the indexing state reset around
// each test, and the person's two commonest answers.
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/analysis_state.h"
#include "core/crystal_records.h"
#include "core/peak_model.h"
#include "core/peak_search.h"
#include "core/random.h"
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


// A measured pattern indexed through the menu: the records, the peak search and
// the peak models fresh, the search's protocol into a scratch file; skipped
// where the data do not lie beside the source tree.
class MeasuredPelixMenu : public PelixMenu {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(RIVAR_DATA_DIR)) GTEST_SKIP() << "no measured data beside the source tree";
    PelixMenu::SetUp();
    ResetCrystalRecords();
    ResetPeakSearchState();
    ResetRandom();
    CreatePeakModels();
    results_ = std::tmpfile();
    ProtocolFile = results_;
  }
  void TearDown() override {
    if (!results_) return;
    ProtocolFile = nullptr;
    std::fclose(results_);
    FreePeakModels();
    ResetPeakSearchState();
    ResetCrystalRecords();
    StartChannelOne = false;
    PelixMenu::TearDown();
  }
  std::FILE* results_ = nullptr;
};
