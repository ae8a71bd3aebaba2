// Long computations of the computing code under the one guard: while they run, real
// keys, close requests and menu choices posted to the main window start nothing, and
// the guard's STOP window ends them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cmath>
#include <functional>

#include "core/busy.h"
#include "core/exchange.h"
#include "platform/layout_check.h"
#include "crystal/crystal_test_support.h"
#include "crystal/fourier_map.h"
#include "crystal/hkl.h"
#include "crystal/ui/fourier_dialogs.h"
#include "shell/shell_fixture.h"
#include "support/leaving_person.h"

namespace {

class BusyComputation : public ShellTest {
 protected:
  // The person leaves (posted events) once, then waits for the STOP window and
  // presses STOP, or asks the window system to close it (close box, Alt+F4).
  void LeaveThenStop() {
    if (leaving.PostedRounds == 0) leaving.PostToLeave();
    if (TForm* stop = BusyStopForm()) {
      stopCaption = stop->Caption();
      EXPECT_TRUE(ClippedTexts(*stop).empty());
      if (closeBox) PostClose(*stop);
      else PressButton(*stop, "Button1");
      return;
    }
    person.QueueBusy([this] { LeaveThenStop(); });
  }

  LeavingPerson leaving;
  std::string stopCaption;
  bool closeBox = false;
};

// The case of the report: so wide a range that the generation asks first; Yes, then
// STOP, or the STOP window's close box, which counts as STOP. The list stays as it
// was and the program goes on.
TEST_F(BusyComputation, HklGenerationEndsAtSTOPWithTheListAsItWas) {
  NPhases = 1;
  LATTICE& p = MakePhase(1, 1, 1, {200, 200, 200, 90, 90, 90});
  AddAtom(1, 0.1, 0.2, 0.3, 0.0);  // scatters nothing: no reflection ends the walk early
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "close box" : "STOP");
    closeBox = close;
    leaving = LeavingPerson{};
    stopCaption.clear();
    person.Texts.clear();
    p.HklCount = 1;
    Hkls[1][1].H = 7;
    person.QueueBusy([this] { LeaveThenStop(); });
    person.QueueMessageAnswer(mrYes);
    Application->ResetTerminated();
    const size_t forms = person.FormCaptions.size();
    GenerateHkls(1, 0.3, 100);  // 6e8 reflections of the range to try
    EXPECT_EQ(leaving.PostedRounds, 1);
    EXPECT_EQ(leaving.DeliveredWhileBusy, 1);
    QCoreApplication::processEvents();  // whatever is left acts now, after the generation
    const std::vector<std::string> texts = {"Too many tries for hkls. Continue?",
                                            "hkl generation stopped: the list is as it was"};
    EXPECT_EQ(person.Texts, texts);
    EXPECT_EQ(stopCaption, "Form the HKLs");
    EXPECT_EQ(BusyStopForm(), nullptr);
    EXPECT_EQ(Phases[1].HklCount, 1);
    EXPECT_EQ(Hkls[1][1].H, 7);
    EXPECT_EQ(person.FormCaptions.size(), forms) << "no menu ran";
    EXPECT_FALSE(Application->Terminated());
    EXPECT_EQ(BusyDepth(), 0);
    EXPECT_TRUE(CommandsAllowed());
  }
}

// Keys, menu choices, the close box and a graph button posted while the Fourier map
// is computed: none acts, the map and its peaks come out as without them and the
// program goes on.
TEST_F(BusyComputation, NothingStartsWhileTheFourierMapIsComputed) {
  ResetCrystalRecords();
  ResetFourierState();
  NPhases = 1;
  NoCrystalInfo = false;
  // One atom at (0.2, 0.3, 0.4) without symmetry.
  const int hkls[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
  for (const auto& h : hkls) {
    HKLREC& r = Hkls[++Phases[1].HklCount][1];
    r.H = h[0], r.K = h[1], r.L = h[2];
    const double phi = 6.283185307179586 * (0.2 * h[0] + 0.3 * h[1] + 0.4 * h[2]);
    r.FCos = std::cos(phi), r.FSin = std::sin(phi);
  }
  auto script = [this] {
    person.QueueForm([](TForm& f) {
      SelectItem(f, "RadioGroup1", fsCalculated);
      SetEditText(f, "Edit1", "0.6");
      PressButton(f, "Button1");
    });
    person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });  // the slices
  };
  script();
  ASSERT_TRUE(RunMenuCommand("&Rietveld ", "Fourier Synthesis"));
  const TFourierState quiet = SaveFourierState();
  ASSERT_GE(quiet.PeakCount, 1);

  ResetFourierState();
  const bool inD = XAxisInD;
  leaving.PostWhenBusy(person, 5);
  script();
  Application->ResetTerminated();
  const size_t forms = person.FormCaptions.size();
  ASSERT_TRUE(RunMenuCommand("&Rietveld ", "Fourier Synthesis"));
  EXPECT_EQ(leaving.PostedRounds, 1);
  EXPECT_EQ(leaving.DeliveredWhileBusy, 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(person.FormCaptions.size(), forms + 3) << "the dialog, the slices, the report";
  EXPECT_FALSE(Application->Terminated());
  EXPECT_EQ(XAxisInD, inD);
  EXPECT_EQ(FourierMap, quiet.Map);
  ASSERT_EQ(FourierPeakCount, quiet.PeakCount);
  for (int i = 1; i <= FourierPeakCount; ++i)
    EXPECT_EQ(FourierPeaks[i].Ampl, quiet.Peaks[static_cast<size_t>(i)].Ampl) << i;
  EXPECT_TRUE(CommandsAllowed());
  ResetFourierState();
  ResetCrystalRecords();
}

// "&Test" stays on while a pick waits and may run then; under a computation it may not.
TEST_F(BusyComputation, TestRunsDuringAPickButNotDuringAComputation) {
  bool duringPick = false, duringComputation = true;
  SetMainMenusEnabled(false);
  person.QueueWait([&] {
    duringPick = RunMenuCommand("&Test", "");
    ClickDone = true;
  });
  WaitForFlag(ClickDone);  // the Test menu's dialog is closed as by Cancel
  SetMainMenusEnabled(true);
  {
    BusyScope busy;
    duringComputation = RunMenuCommand("&Test", "");
  }
  EXPECT_TRUE(duringPick);
  EXPECT_FALSE(duringComputation);
  EXPECT_TRUE(RunMenuCommand("&Test", ""));
}

}  // namespace
