#pragma once
// Message boxes and the open and save dialogs. Every one goes through the
// responder when one is installed.
#include <string>
#include <vector>

#include "core/messages.h"

struct TFont;

// Shows a message box (centred, or with its top left at X, Y) and returns the
// button pressed. Suitable as the message handler of the computing code.
int ShowMessageBox(const MessageRequest& request);

// The font of the message boxes and the file dialogs (the program's font size);
// until it is set they take the desktop's.
void SetStandardDialogFont(const TFont& font);

class TFileDialogBase {
 public:
  std::string Title;
  std::string FileName;    // proposed before Execute, chosen after it
  std::string InitialDir;
  std::string Filter;      // "description|mask|description|mask..."
  std::string DefaultExt;  // without the dot
  // Open dialogs only: several existing files may be chosen at once.
  bool MultiSelect = false;
  std::vector<std::string> Files;  // every name chosen, FileName the first
  // True when a name was chosen (in FileName and Files), false after Cancel,
  // which leaves both as they were.
  bool Execute();

 protected:
  explicit TFileDialogBase(bool save) : save_(save) {}

 private:
  bool save_;
};

class TOpenDialog : public TFileDialogBase {
 public:
  TOpenDialog() : TFileDialogBase(false) {}
};

class TSaveDialog : public TFileDialogBase {
 public:
  TSaveDialog() : TFileDialogBase(true) {}
};
