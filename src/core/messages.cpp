/*
 * Routes every message box and question through one replaceable handler. The public functions pack
 * their arguments into a MessageRequest, and Dispatch hands it to the handler kept in a
 * function-local static, or to DefaultHandler while that is empty. ShowMsg and ConfirmOverwrite
 * sit on top of these, and the failure-text helpers only build strings from an errno value.
 */
#include "core/messages.h"

#include <cerrno>

#include <cstdio>
#include <utility>

#include "core/file_names.h"

namespace {

// With mbYes | mbNo this answers mrYes, so ConfirmOverwrite overwrites while no handler is
// installed; an empty button set gives mrNone.
int DefaultHandler(const MessageRequest& request) {
  std::fprintf(stderr, "%s\n", request.Text.c_str());
  if (request.Buttons & mbOK) return mrOk;
  if (request.Buttons & mbYes) return mrYes;
  if (request.Buttons & mbCancel) return mrCancel;
  if (request.Buttons & mbNo) return mrNo;
  if (request.Buttons & mbAbort) return mrAbort;
  return mrNone;
}

// A function-local static, so it is built on first use whatever order globals start in; it starts
// empty.
MessageHandler& Handler() {
  static MessageHandler handler;
  return handler;
}

int Dispatch(const MessageRequest& request) {
  const MessageHandler& handler = Handler();
  return handler ? handler(request) : DefaultHandler(request);
}

}  // namespace

MessageHandler SetMessageHandler(MessageHandler handler) {
  return std::exchange(Handler(), std::move(handler));
}

int MessageDlg(const std::string& text, TMsgDlgType type, unsigned buttons) {
  // The fields in order are text, type, buttons, centred, X = 0 and Y = 0; EscapeResult keeps
  // mrNone.
  return Dispatch(MessageRequest{text, type, buttons, true, 0, 0});
}

int MessageDlgEscape(const std::string& text, TMsgDlgType type, unsigned buttons, int escapeResult) {
  MessageRequest request{text, type, buttons, true, 0, 0};
  request.EscapeResult = escapeResult;
  return Dispatch(request);
}

// E.g. Yes | No with no EscapeResult gives mrNo, and Yes alone gives mrOk.
int EscapeAnswer(const MessageRequest& request) {
  if (request.EscapeResult != mrNone) return request.EscapeResult;
  if (request.Buttons & mbCancel) return mrCancel;
  if (request.Buttons & mbNo) return mrNo;
  if (request.Buttons & mbAbort) return mrAbort;
  return mrOk;
}

int MessageDlgPos(const std::string& text, TMsgDlgType type, unsigned buttons, int x, int y) {
  return Dispatch(MessageRequest{text, type, buttons, false, x, y});
}

void ShowMsg(const std::string& text) { MessageDlgPos(text, mtCustom, mbOK, 320, 320); }

void ShowMsgOrLog(const std::string& text) { ShowMsg(text); }

bool ConfirmOverwrite(const std::string& name) {
  if (!FileExists(name)) return true;
  // Any answer but mrNo counts as consent, Cancel or mrNone from a handler included.
  return MessageDlg(name + " already exists.Overwrite?", mtWarning, mbYes | mbNo) != mrNo;
}

std::string WriteFailureText(const std::string& name, int errorNumber) {
  if (errorNumber == ENOSPC || errorNumber == EDQUOT) return name + ": writing failure; the disk is full";
  return name + ": opening failure; file may be Read_Only";
}

std::string OutputFailureText(int errorNumber) {
  if (errorNumber == ENOSPC || errorNumber == EDQUOT) return "Output file failure: the disk is full";
  return "Output file failure: possibly shared or read only";
}
