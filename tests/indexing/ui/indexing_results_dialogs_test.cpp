// The refinement dialog through the Pelix menu, played by the scripted person.
#include "indexing/ui/indexing_results_dialogs.h"

#include <gtest/gtest.h>

#include "core/analysis_state.h"
#include "core/crystal_records.h"
#include "core/param_layout.h"
#include "core/spectrum.h"
#include "indexing/cell_search.h"
#include "indexing/indexing_mode.h"
#include "pelix_menu_fixture.h"

namespace {

using PelixResults = PelixMenu;

// Choosing item 6 and cancelling its refinement dialog must leave the spectrum's flight path and
// delay exactly as they were.
TEST_F(PelixResults, CancelOfTheRefinementKeepsTheCalibration) {
  DSpacingCount = 2;
  // Two lines, each with a d and a channel, give the refinement data to work on; DSPREC{} clears
  // fields left by earlier tests.
  DSpacings[1] = DSPREC{};
  DSpacings[1].D = 4.0;
  DSpacings[1].X = 1000;
  DSpacings[2] = DSPREC{};
  DSpacings[2].D = 2.0;
  DSpacings[2].X = 500;
  TSpectrum* s = CurrentSpectrum();
  ASSERT_NE(s, nullptr);
  s->Loaded = true;
  // Taken before the run so that the exact comparisons below catch any change.
  const double path = s->FlightPath, delay = s->Delay;
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 6);
    PressButton(f, "Button1");
  });
  person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });  // the refinement dialog
  // The menu opens again after the dialog; its Cancel ends the command.
  person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });  // the menu
  ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(s->FlightPath, path);
  EXPECT_EQ(s->Delay, delay);
}

}  // namespace
