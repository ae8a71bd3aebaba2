#include "shell/help_pages.h"

#include <initializer_list>
#include <string_view>

#include "core/help_texts.h"
#include "core/ui/dialog_form.h"

namespace {

// Shows the blocks one after another; every page but the last says it goes on.
void ShowPages(std::initializer_list<std::string_view> keys) {
  const auto last = keys.end() - 1;
  for (auto key = keys.begin(); key != keys.end(); ++key) {
    SelectHelpBlock(*key);
    ShowHelpPages(key == last ? 0 : 1);
  }
}

}  // namespace

void General1Click() { ShowPages({"general_1", "general_2"}); }
void GettingStarted1Click() { ShowPages({"getting_started"}); }
void MenuComments1Click() { ShowPages({"menu_comments"}); }
void OperationswithGraphs1Click() { ShowPages({"graph_operations"}); }
void Examples1Click() { ShowPages({"example_set_up", "example_parameters"}); }
