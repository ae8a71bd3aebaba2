#pragma once
// Messages and questions of the computing code. The code here never talks to a
// window system: it hands each message to the installed handler. The program
// installs one that shows a real message box (src/platform); tests install one
// that records the text and answers like a person would.
#include <functional>
#include <string>

// mtCustom: a box without an icon.
enum TMsgDlgType { mtInformation, mtWarning, mtError, mtConfirmation, mtCustom };

// Button set of a message box, a bit per button.
enum TMsgButton : unsigned {
  mbYes = 1u << 0,
  mbNo = 1u << 1,
  mbOK = 1u << 2,
  mbCancel = 1u << 3,
  mbAbort = 1u << 4,
};

// What a message box returns: the button pressed.
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrYes = 6, mrNo = 7 };

struct MessageRequest {
  std::string Text;
  TMsgDlgType Type = mtInformation;
  unsigned Buttons = mbOK;
  bool Centred = true;  // false: at (X, Y), in unscaled screen pixels
  int X = 0;
  int Y = 0;
  // What Esc and the close box answer; mrNone: the box's own way out (see EscapeAnswer).
  int EscapeResult = mrNone;
};

// The answer of Esc or the close box: EscapeResult when the question sets one,
// else the first of Cancel, No, Abort that the box has, else OK.
int EscapeAnswer(const MessageRequest& request);

using MessageHandler = std::function<int(const MessageRequest&)>;

// Installs the handler and returns the previous one. An empty handler restores
// the default, which writes the text to standard error and presses the first of
// OK, Yes, Cancel, No, Abort that the box has.
MessageHandler SetMessageHandler(MessageHandler handler);

// Shows a message box centred on the screen and returns the button pressed.
int MessageDlg(const std::string& text, TMsgDlgType type, unsigned buttons);
// A question whose Esc (and close box) answers `escapeResult`: where Esc is to
// end what the question would otherwise go on with.
int MessageDlgEscape(const std::string& text, TMsgDlgType type, unsigned buttons, int escapeResult);
// The same at a screen position (unscaled pixels).
int MessageDlgPos(const std::string& text, TMsgDlgType type, unsigned buttons, int x, int y);

// A modal OK box without icon at 320, 320: the program's ordinary error and
// information message.
void ShowMsg(const std::string& text);

// The same box as ShowMsg.
void ShowMsgOrLog(const std::string& text);
// True when the file does not exist; otherwise asks name + " already
// exists.Overwrite?" (Yes/No) and gives true unless the answer is No.
bool ConfirmOverwrite(const std::string& name);
// The message of a file that could not be written, from the system's error number:
// a full disk is named as such, anything else is "possibly shared or read only".
std::string OutputFailureText(int errorNumber);
// The message of a file of that name that could not be written: a full disk is named
// as such, anything else is name + ": opening failure; file may be Read_Only".
std::string WriteFailureText(const std::string& name, int errorNumber);
