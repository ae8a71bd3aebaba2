/*
 * Checks the message layer without opening a window. A MessageRecorder captures each request and
 * hands back queued answers. The tests cover the fixed box from ShowMsg, the order of the answers
 * MessageDlg returns, and how write errors are worded.
 */
#include "core/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "core/exchange.h"

#include "support/message_recorder.h"

TEST(Messages, ShowMsgIsAnOkBoxAt320) {
  MessageRecorder recorder;
  ShowMsg("Wrong channel width");
  ASSERT_EQ(recorder.requests.size(), 1u);
  const MessageRequest& r = recorder.requests[0];
  EXPECT_EQ(r.Text, "Wrong channel width");
  EXPECT_EQ(r.Buttons, static_cast<unsigned>(mbOK));
  EXPECT_EQ(r.Type, mtCustom);  // no icon
  EXPECT_FALSE(r.Centred);
  EXPECT_EQ(r.X, 320);
  EXPECT_EQ(r.Y, 320);
}

TEST(Messages, QueuedAnswersAreReturnedInOrder) {
  MessageRecorder recorder;
  recorder.Answer(mrNo);
  recorder.Answer(mrAbort);
  EXPECT_EQ(MessageDlg("Save the file?", mtWarning, mbYes | mbNo), mrNo);
  EXPECT_EQ(MessageDlg("Zero-valued", mtWarning, mbOK | mbAbort), mrAbort);
  // With both queued answers used up, this Yes/No box gets mrYes.
  EXPECT_EQ(MessageDlg("again", mtWarning, mbYes | mbNo), mrYes);
}

// A results file on a full disk (/dev/full answers every write so) is named as
// such, once; any other failure keeps the usual text.
TEST(Messages, AFullDiskIsNamedAsSuch) {
  EXPECT_EQ(OutputFailureText(ENOSPC), "Output file failure: the disk is full");
  EXPECT_EQ(OutputFailureText(EACCES), "Output file failure: possibly shared or read only");
  EXPECT_EQ(WriteFailureText("a.ini", ENOSPC), "a.ini: writing failure; the disk is full");
  // A full quota (EDQUOT) gets the same full-disk wording as ENOSPC.
  EXPECT_EQ(WriteFailureText("a.ini", EDQUOT), "a.ini: writing failure; the disk is full");
  EXPECT_EQ(WriteFailureText("a.ini", EACCES), "a.ini: opening failure; file may be Read_Only");
  std::FILE* full = std::fopen("/dev/full", "w");
  if (!full) GTEST_SKIP() << "no /dev/full";
  MessageRecorder recorder;
  // The global protocol file is saved and put back, so later tests write to the real one.
  std::FILE* saved = ProtocolFile;
  ProtocolFile = full;
  EXPECT_FALSE(WriteProtocolLine("a line"));
  EXPECT_FALSE(WriteProtocolLine("another"));
  ProtocolFile = saved;
  std::fclose(full);
  // Two failed writes raise only one message.
  EXPECT_EQ(recorder.texts, std::vector<std::string>{"Output file failure: the disk is full"});
}
