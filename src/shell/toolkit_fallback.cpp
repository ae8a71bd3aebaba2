/*
 * Supplies WaitForFlag, EnterFileName and ExitProgram only when the header's __has_include checks
 * find no dialog form or start-up module. WaitForFlag pumps window messages until a handler sets
 * the flag. EnterFileName runs a system file dialog. ExitProgram only ends the message loop.
 */
#include "shell/toolkit_fallback.h"

#include "core/exchange.h"
#include "platform/dialogs.h"
#include "platform/forms.h"
#include "platform/responder.h"

#if !RIVAR_HAVE_DIALOG_FORM
void WaitForFlag(bool& flag) {
  flag = false;
  if (!Application) return;
  Application->EnterWait();
  while (!flag) {
    Application->ProcessMessages();
    if (flag) break;
    if (TResponder* responder = CurrentResponder()) {
      const bool acted = responder->OnWait(wkFlag);
      Application->ProcessMessages();
      // When the responder did nothing and no message arrives within HandleMessageWithin's limit
      // of 1000, the wait is counted as stalled and ended by setting the flag.
      if (!acted && !flag && !Application->HandleMessageWithin(1000)) {
        Application->CountStalledWait();
        flag = true;
      }
    } else {
      Application->HandleMessage();
    }
  }
  Application->LeaveWait();
}

void EnterFileName(std::string& name, int mode) {
  DialogResult = 1;
  TOpenDialog open;
  TSaveDialog save;
  TFileDialogBase& dialog = mode == 0 ? static_cast<TFileDialogBase&>(open) : save;
  dialog.Title = DialogTitle;
  dialog.FileName = name;
  if (!dialog.Execute()) {
    DialogResult = 0;
    return;
  }
  name = dialog.FileName;
}
#endif

#if !RIVAR_HAVE_STARTUP
void ExitProgram() {
  if (Application) Application->Terminate();
}
#endif
