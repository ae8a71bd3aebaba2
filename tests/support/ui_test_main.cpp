// Test main of the window code: a real QApplication on the offscreen platform,
// so that every form and control is a real widget and nothing needs a display.
// Every modal form a test shows is looked at as a person would: a text cut off
// by its control is a failure of that test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <cctype>
#include <cstdlib>
#include <string>

#include "core/common.h"
#include "core/ui/dialog_form.h"
#include "platform/forms.h"
#include "platform/layout_check.h"
#include "platform/responder.h"
#include "support/layout_font.h"
#include "support/program_state_reset.h"

namespace {
// Each test starts from the program's start state, whatever ran before it in this process.
class FreshProgramState : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    ResetProgramState();
    FontSize = LayoutFont();
  }
};
}  // namespace

int main(int argc, char** argv) {
  // The larger fonts are looked at on a small laptop's screen, which holds the
  // grown forms; the default run keeps the offscreen platform's own screen.
  if (!std::getenv("RIVAR_TEST_DISPLAY"))
    setenv("QT_QPA_PLATFORM",
           LayoutFont() == 10 ? "offscreen" : "offscreen:configfile=" RIVAR_SOURCE_DIR "/tests/support/laptop_screen.json",
           1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // As the program's start-up does: long computations handle messages under the guard.
  InstallBusyHandlers();
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshProgramState);
  const bool report = std::getenv("RIVAR_LAYOUT_REPORT") != nullptr;
  // RIVAR_FORM_PICTURES=<folder> saves a picture of every form shown, to look at.
  const char* pictures = std::getenv("RIVAR_FORM_PICTURES");
  SetFormInspector([report, pictures](TForm& form) {
    static int n = 0;
    ++n;
    if (pictures) {
      std::string name = form.Caption();
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      const std::string file = std::string(pictures) + "/" + std::to_string(n) + name + ".png";
      // Under a real display (RIVAR_TEST_DISPLAY) the screen itself is taken, as a person sees it.
      if (std::getenv("RIVAR_TEST_DISPLAY")) {
        QApplication::processEvents();
        QThread::msleep(150);
        QApplication::processEvents();
        std::system(("import -window root '" + file + "'").c_str());
      } else {
        SaveFormImage(form, file);
      }
    }
    // Forms are looked at in the font of the run (RIVAR_LAYOUT_FONT) at scale 1.
    if (ScreenScale != 1.0 || FontSize != LayoutFont()) return;
    // A form lies on the screen, to be read whole.
    if (form.Left() < 0 || form.Top() < 0 || form.Left() + form.Width() > ScreenWidth() ||
        form.Top() + form.Height() > ScreenHeight())
      ADD_FAILURE() << "the form \"" << form.Caption() << "\" leaves the screen: " << form.Left() << ", "
                    << form.Top() << ", " << form.Width() << " x " << form.Height();
    for (const std::string& line : ClippedTexts(form)) {
      if (report) fprintf(stderr, "CLIPPED %d [%s] %s\n", n, form.Caption().c_str(), line.c_str());
      ADD_FAILURE() << "cut off on the form \"" << form.Caption() << "\": " << line;
    }
  });
  return RUN_ALL_TESTS();
}
