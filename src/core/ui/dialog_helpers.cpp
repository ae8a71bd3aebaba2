/*
 * Small shortcuts over Form2: a white label, a choice list kept in the ChoiceList global, a modal
 * list window and an option menu that returns a 1-based item number, or 0 when cancelled.
 */
#include "core/ui/dialog_helpers.h"

#include <algorithm>

#include "core/common.h"
#include "core/exchange.h"
#include "core/help_texts.h"
#include "core/ui/dialog_form.h"

void WhiteLabel(TLabel* label, int x, int y, const std::string& text) {
  SetupLabel(label, x, y, LabelColor, clWhite, text);
}

void SetChoices(const std::vector<std::string>& items, int defaultItem) {
  ChoiceList = LREC{};
  for (const std::string& item : items) {
    // Items past MaxChoiceItems are dropped silently.
    if (ChoiceList.Count >= MaxChoiceItems) break;
    ChoiceList.Items[static_cast<size_t>(ChoiceList.Count++)] = item;
  }
  ChoiceList.Default = defaultItem;
}

int SelectedItem(const TRadioGroup* group, int defaultItem) {
  const int i = group->ItemIndex();
  // ItemIndex is 0-based and -1 with nothing selected, so index 2 gives item 3 and -1 gives
  // defaultItem.
  return i >= 0 ? i + 1 : defaultItem;
}

void ShowListWindow(const std::string& header) {
  OpenDialogForm(10, 620, 430, true);
  SelectHelpBlock("result_list");
  int y = 5;
  if (!header.empty()) {
    SetupLabel(Form2->Label1, 5, 5, LabelColor, clWhite, header);
    // With a header the list starts at 28 and its height shrinks, so its bottom stays at 370.
    y = 28;
  }
  PlaceListBox(5, y, 600, 370 - y);
  Form2->ShowModal();
}

int RunOptionMenu(const std::string& title, const char* const* items, int count, int defaultItem,
                  const char* helpKey) {
  // With count clamped first, defaultItem lands in 1..count and the group is 35 to
  // MaxChoiceItems*25+10 high.
  count = std::clamp(count, 1, MaxChoiceItems);
  DialogTitle = title;
  OpenStandardDialog(0);
  SelectHelpBlock(helpKey);
  SetupLabel(Form2->Label1, 10, 8, LabelColor, clWhite, " Select the Option ");
  if (!StatusNote.empty()) SetupLabel(Form2->Label2, 10, 340, clYellow, clBlack, StatusNote);
  SetChoices(std::vector<std::string>(items, items + count), std::clamp(defaultItem, 1, count));
  PlaceRadioGroup(1, 1, 10, 30, 370, count * 25 + 10);
  Form2->ShowModal();
  if (DialogResult == 0) return 0;
  return SelectedItem(Form2->RadioGroup1, ChoiceList.Default);
}
