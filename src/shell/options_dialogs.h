#pragma once
// Dialogs of the Settings menu and of start-up that set program options.

// " Enter the comments ": a wide memo on the dialog form. True after OK; the
// caller writes the memo's lines (Form2->Memo1) to the results file.
bool EnterResComments();
