#include "shell/options_dialogs.h"

#include <string_view>

#include "core/common.h"
#include "core/ui/dialog_form.h"

namespace {
constexpr std::string_view kCommentsHelp[] = {
    "Type the comment lines; they are written to the results file.",
    "\x82\xa2\xa5\xa4\xa8\xe2\xa5 \xe1\xe2\xe0\xae\xaa\xa8 \xaa\xae\xac\xac\xa5\xad\xe2\xa0\xe0\xa8\xef; "
    "\xae\xad\xa8 \xa1\xe3\xa4\xe3\xe2 \xa7\xa0\xaf\xa8\xe1\xa0\xad\xeb \xa2 \xe4\xa0\xa9\xab "
    "\xe0\xa5\xa7\xe3\xab\xec\xe2\xa0\xe2\xae\xa2.",
};
}  // namespace

bool EnterResComments() {
  DialogTitle = " Enter the comments ";
  OpenDialogForm(10, 620, 430, false);
  SelectLanguageTexts(1, kCommentsHelp);
  PlaceMemo(0, 590);
  Form2->ShowModal();
  return DialogResult == 1;
}
