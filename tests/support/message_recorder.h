#pragma once
// Plays the person at the message boxes of the computing code: records every
// text shown and answers from a queue (or with the first sensible button).
#include <deque>
#include <string>
#include <vector>

#include "core/messages.h"

class MessageRecorder {
 public:
  MessageRecorder() {
    previous_ = SetMessageHandler([this](const MessageRequest& request) {
      requests.push_back(request);
      texts.push_back(request.Text);
      if (!answers.empty()) {
        int answer = answers.front();
        answers.pop_front();
        return answer;
      }
      if (request.Buttons & mbOK) return static_cast<int>(mrOk);
      if (request.Buttons & mbYes) return static_cast<int>(mrYes);
      return static_cast<int>(mrCancel);
    });
  }
  ~MessageRecorder() { SetMessageHandler(previous_); }
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  // Answers for the next boxes, in order (mrYes, mrNo, mrCancel, mrAbort, mrOk).
  void Answer(int result) { answers.push_back(result); }
  bool Saw(const std::string& text) const {
    for (const auto& t : texts)
      if (t == text) return true;
    return false;
  }

  std::vector<MessageRequest> requests;
  std::vector<std::string> texts;
  std::deque<int> answers;

 private:
  MessageHandler previous_;
};
