#pragma once
// The few dialog-toolkit and exit routines the main window needs, for builds in
// which the dialog form or the start-up module are not part of the program yet.
// With them present their own routines are used and nothing here is compiled.
#include <string>

#if __has_include("core/ui/dialog_form.h")
#include "core/ui/dialog_form.h"
#define RIVAR_HAVE_DIALOG_FORM 1
#else
#define RIVAR_HAVE_DIALOG_FORM 0
// Handles window messages (sleeping while none is queued) until a handler sets flag.
void WaitForFlag(bool& flag);
// Mode 0: an open dialog for an existing file; otherwise a save dialog.
void EnterFileName(std::string& name, int mode);
#endif

#if __has_include("shell/startup.h")
#include "shell/startup.h"
#define RIVAR_HAVE_STARTUP 1
#else
#define RIVAR_HAVE_STARTUP 0
// The exit sequence; until the start-up module is there it only ends the message loop.
void ExitProgram();
#endif
