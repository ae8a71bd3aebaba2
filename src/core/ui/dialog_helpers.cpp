#include "core/help_texts.h"
#include "core/ui/dialog_helpers.h"

#include <algorithm>

#include "core/common.h"
#include "core/exchange.h"
#include "core/ui/dialog_form.h"

void WhiteLabel(TLabel* label, int x, int y, const std::string& text) {
  SetupLabel(label, x, y, LabelColor, clWhite, text);
}

void SetChoices(const std::vector<std::string>& items, int defaultItem) {
  ChoiceList = LREC{};
  for (const std::string& item : items) {
    if (ChoiceList.Count >= MaxChoiceItems) break;
    ChoiceList.Items[static_cast<size_t>(ChoiceList.Count++)] = item;
  }
  ChoiceList.Default = defaultItem;
}

int RunOptionMenu(const std::string& title, const char* const* items, int count, int defaultItem) {
  count = std::clamp(count, 1, MaxChoiceItems);
  DialogTitle = title;
  OpenStandardDialog(0);
  SelectHelpBlock("choice_menu");
  SetupLabel(Form2->Label1, 10, 8, LabelColor, clWhite, " Select the Option ");
  if (!StatusNote.empty()) SetupLabel(Form2->Label2, 10, 340, clYellow, clBlack, StatusNote);
  ChoiceList = LREC{};
  for (int i = 0; i < count; ++i) ChoiceList.Items[static_cast<size_t>(ChoiceList.Count++)] = items[i];
  ChoiceList.Default = std::clamp(defaultItem, 1, count);
  PlaceRadioGroup(1, 1, 10, 30, 370, count * 25 + 10);
  Form2->ShowModal();
  if (DialogResult == 0) return 0;
  const int index = Form2->RadioGroup1->ItemIndex();
  return index >= 0 ? index + 1 : ChoiceList.Default;
}
