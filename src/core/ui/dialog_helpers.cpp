#include "core/ui/dialog_helpers.h"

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
