#pragma once
// The common ground of the dialog tests: the dialog form on screen at a fixed scale,
// a scripted person answering, protocol lines written to a scratch file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/exchange.h"
#include "core/messages.h"
#include "core/ui/dialog_form.h"
#include "core/ui/text_window.h"
#include "platform/responder.h"
#include "support/layout_font.h"

class DialogTest : public ::testing::Test {
 protected:
  using FormAction = TScriptedResponder::FormAction;

  // Form2 (and form3 when given) on screen at scale 1, the dialog handlers installed.
  void ShowForms(TForm3* form3 = nullptr) {
    ScreenScale = 1.0;
    FontSize = LayoutFont();
    Form2 = &form2;
    if (form3 != nullptr) Form3 = form3;
    showsForm3_ = form3 != nullptr;
    InstallDialogHandlers();
  }
  void HideForms() {
    SetMessageHandler({});
    SetMemoLineHandler({});
    Form2 = nullptr;
    if (showsForm3_) Form3 = nullptr;
  }

  // Protocol lines go to a scratch file until CloseScratchProtocol.
  void OpenScratchProtocol() {
    savedProtocol_ = ProtocolFile;
    ProtocolFile = std::tmpfile();
  }
  void CloseScratchProtocol() {
    std::fclose(ProtocolFile);
    ProtocolFile = savedProtocol_;
  }

  // The row captions of the value grid on screen.
  std::vector<std::string> GridCaptions() const {
    std::vector<std::string> captions;
    for (int r = 0; r < form2.StringGrid2->RowCount(); ++r) captions.push_back(form2.StringGrid2->Cell(0, r));
    return captions;
  }

  TForm2 form2;
  TScriptedResponder person;
  ResponderScope scope{&person};

 private:
  std::FILE* savedProtocol_ = nullptr;
  bool showsForm3_ = false;
};

// The person presses OK or Cancel.
inline TScriptedResponder::FormAction Ok() {
  return [](TForm& f) { PressButton(f, "Button1"); };
}
inline TScriptedResponder::FormAction Cancel() {
  return [](TForm& f) { PressButton(f, "Button2"); };
}

// The text without leading and trailing blanks.
inline std::string Trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}
