#include "core/messages.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(MessageDlg("again", mtWarning, mbYes | mbNo), mrYes);
}
