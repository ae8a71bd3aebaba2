#include "spectra/ui/kesta_results_dialogs.h"

#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/exchange.h"
#include "core/messages.h"
#include "core/ui/dialog_form.h"
#include "platform/dialogs.h"
#include "spectra/kesta_results.h"

void ShowKestaResults(int item) {
  if (item == 6) {
    if (!ParamsNotSaved[3] &&
        MessageDlg(std::string("Results already saved") + " Still save?", mtConfirmation, mbYes | mbNo) != mrYes)
      return;
    SaveKestaResults();
    return;
  }
  const std::vector<std::string> lines = KestaResultLines();
  DialogTitle = "Output of fitting results";
  OpenDialogForm(120, 420, 430, true);
  InfoText = LBREC{};
  for (const std::string& line : lines)
    if (InfoText.Count < MaxInfoLines) InfoText.Lines[static_cast<size_t>(++InfoText.Count)] = line;
  PlaceListBox(10, 10, 390, 360);
  Form2->ShowModal();
  // The Save button wrote the listing already, whichever way the form closed.
  if (TextSaved) ParamsNotSaved[3] = false;
}
