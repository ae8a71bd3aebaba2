#pragma once
// Small steps every crystal and spectra dialog takes before it is shown.
#include <string>
#include <vector>

#include "platform/controls.h"

// A label in white on the label colour.
void WhiteLabel(TLabel* label, int x, int y, const std::string& text);

// The check or radio items of the next dialog; items past the list's capacity are dropped.
// `defaultItem` is 1-based like every item number of the dialogs; 0 preselects none.
void SetChoices(const std::vector<std::string>& items, int defaultItem);

// The ticked item of a radio group, 1-based; `defaultItem` when none is ticked.
int SelectedItem(const TRadioGroup* group, int defaultItem);

// InfoText in the list box of the dialog form, under `header` when there is one,
// with OK, Cancel, Help and Save.
void ShowListWindow(const std::string& header = "");

// The menu dialog of a mode: title, " Select the Option ", the status note in yellow
// when there is one, and one radio item per entry with `defaultItem` (1-based)
// preselected; its Help shows the block `helpKey`. Returns the chosen item (the
// default when none is ticked), or 0 after Cancel or Esc.
int RunOptionMenu(const std::string& title, const char* const* items, int count, int defaultItem,
                  const char* helpKey = "choice_menu");
