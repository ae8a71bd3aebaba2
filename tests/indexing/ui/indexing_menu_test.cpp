// The "&Pelix" menu through the main window, played by the scripted person.
#include "indexing/ui/indexing_menu.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <tuple>

#include <cmath>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/crystal_records.h"
#include "core/math_helpers.h"
#include "core/param_layout.h"
#include "core/ui/dialog_form.h"
#include "indexing/cell_search.h"
#include "indexing/indexing_mode.h"
#include "shell/shell_fixture.h"
#include "support/leaving_person.h"
#include "pelix_menu_fixture.h"

namespace {

// The lines of a primitive cubic cell, a / sqrt(h^2 + k^2 + l^2), typed on the screen.
std::vector<std::string> CubicLines(double a) {
  std::vector<std::string> lines;
  for (int s : {1, 2, 3, 4, 5, 6, 8, 9, 10}) lines.push_back(std::to_string(a / std::sqrt(double(s))) + " 0.001");
  return lines;
}

// Types the lines on the screen.
void QueueTypedLines(TScriptedResponder& person, const std::vector<std::string>& lines) {
  menu_answers::QueueChoice(person, 0);  // Enter D-spacings
  person.QueueForm([](TForm& f) {
    EXPECT_EQ(f.Caption(), " Form the d-distribution");
    SelectItem(f, "RadioGroup1", 3);  // read from screen
    PressButton(f, "Button1");
  });
  person.QueueForm([lines](TForm& f) {
    SetMemoLines(f, "Memo1", lines);
    PressButton(f, "Button1");
  });
  menu_answers::QueueOk(person);  // the list window
}

// Prepares full indexing of a P cell of the system (radio index), automatic
// bounds and start; `cell` acts on the cell dialog.
void QueuePrepare(TScriptedResponder& person, int system, TScriptedResponder::FormAction cell) {
  menu_answers::QueueChoice(person, 1);  // Prepare
  menu_answers::QueueChoice(person, 1);  // Full powder indexing
  person.QueueForm([system](TForm& f) {
    SelectItem(f, "RadioGroup1", system);
    SelectItem(f, "RadioGroup2", 0);  // P
    for (int i : {0, 1, 2, 4}) SetChecked(f, "CheckListBox1", i, true);
    SetChecked(f, "CheckListBox1", 3, false);
    SetChecked(f, "CheckListBox1", 5, false);
    PressButton(f, "Button1");
  });
  menu_answers::QueueOk(person);  // hkl bounds and volume
  person.QueueForm(std::move(cell));
  menu_answers::QueueOk(person);  // " Data prepared"
}

// The lines typed, their cubic P search prepared (a up to 7 A), then Make:
// `trials` random trials, with the progress window or without.
void QueueCubicMake(TScriptedResponder& person, const std::vector<std::string>& lines, int trials, bool progress) {
  QueueTypedLines(person, lines);
  QueuePrepare(person, 4, [](TForm& f) {
    SetCell(f, "StringGrid1", 2, 0, "7.0");  // upper bound of a
    PressButton(f, "Button1");
  });
  menu_answers::QueueChoice(person, 2);  // Make
  person.QueueForm([trials, progress](TForm& f) {
    SetCell(f, "StringGrid1", 0, 0, std::to_string(trials));
    SetChecked(f, "CheckListBox1", 1, false);     // random trials
    SetChecked(f, "CheckListBox1", 3, progress);  // the progress window
    PressButton(f, "Button1");
  });
}

TEST_F(PelixMenu, EnteredCubicLinesArePreparedAndSearchedToTheirCell) {
  const double a = 5.431;
  NPhases = 1;
  CurSpectrum = 0;
  QueueCubicMake(person, CubicLines(a), 300, false);
  person.QueueMessageAnswer(mrYes);  // Stop fitting?
  ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
  EXPECT_EQ(person.PendingForms(), 0u);

  ASSERT_EQ(DSpacingCount, 9);
  EXPECT_EQ(IndexingMode, 0);
  EXPECT_EQ(MainMode, 1);
  EXPECT_EQ(Phases[1].CrystalSystem, 5);
  EXPECT_NEAR(Phases[1].A, a, 0.001);
  EXPECT_NEAR(Phases[1].C, a, 0.001);
  EXPECT_NEAR(Phases[1].Gamma, 90.0, 1e-4);
  EXPECT_FALSE(PreparePending[1]);
  EXPECT_FALSE(FitPending[1]);
  EXPECT_TRUE(ParamsNotSaved[1]);
  for (int i = 1; i <= DSpacingCount; ++i) {
    const DSPREC& line = DSpacings[i];
    EXPECT_TRUE(line.Assigned);
    EXPECT_EQ(line.H * line.H + line.K * line.K + line.L * line.L,
              std::lround(a * a / (line.D * line.D)));
  }
  bool asked = false;
  for (const std::string& t : person.Texts) asked = asked || t.rfind("Chi^2 =  ", 0) == 0;
  EXPECT_TRUE(asked);
}

// The cell dialog shows an angle's bounds in the angle's own order (its lower
// bound is the upper cosine) and reads them back so; bounds typed the wrong
// way round are exchanged with the message.
TEST_F(PelixMenu, CellDialogShowsAngleBoundsInTheirOrder) {
  NPhases = 1;
  CurSpectrum = 0;
  struct Case {
    const char *lower, *upper;
    bool exchanged;
  } const cases[] = {{"95", "120", false}, {"120", "95", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lower);
    person.Texts.clear();
    QueueTypedLines(person, CubicLines(5.431));
    QueuePrepare(person, 1, [c](TForm& f) {  // monoclinic: beta free within 90 .. 135
      auto& form = dynamic_cast<TForm2&>(f);
      EXPECT_NEAR(std::stod(form.StringGrid1->Cell(0, 4)), 90, 1e-5);
      EXPECT_NEAR(std::stod(form.StringGrid1->Cell(2, 4)), 135, 1e-5);
      SetCell(f, "StringGrid1", 0, 4, c.lower);
      SetCell(f, "StringGrid1", 2, 4, c.upper);
      PressButton(f, "Button1");
    });
    ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
    EXPECT_EQ(person.PendingForms(), 0u);
    EXPECT_NEAR(ParamArray[5].Lower, std::cos(120 / DegPerRad), 1e-12);
    EXPECT_NEAR(ParamArray[5].Upper, std::cos(95 / DegPerRad), 1e-12);
    EXPECT_EQ(person.Saw("Wrong parameter bounds 5 Exchanged."), c.exchanged);
  }
}

// The bins dialog shows the total of trials as the bins stand, and again for
// the counts typed on "Calculate new N" (each count at least one, as OK takes
// them; a cell that is no number leaves the total); the grid then runs that
// many trials.
TEST_F(PelixMenu, BinsDialogCalculatesTheTotalAsTyped) {
  NPhases = 1;
  CurSpectrum = 0;
  QueueTypedLines(person, CubicLines(5.431));
  QueuePrepare(person, 4, [](TForm& f) {
    SetCell(f, "StringGrid1", 2, 0, "7.0");
    PressButton(f, "Button1");
  });
  menu_answers::QueueChoice(person, 2);  // Make
  person.QueueForm([](TForm& f) {
    SetChecked(f, "CheckListBox1", 1, true);   // deterministic trials
    SetChecked(f, "CheckListBox1", 3, false);
    PressButton(f, "Button1");
  });
  std::vector<std::string> totals;
  person.QueueForm([&totals](TForm& f) {
    auto& form = dynamic_cast<TForm2&>(f);
    auto total = [&] { totals.push_back(form.Label2->Visible() ? form.Label2->Caption() : ""); };
    total();  // cubic: 50 bins in a, 1 elsewhere, 1 try
    SetCell(f, "StringGrid1", 0, 0, "20");
    SetCell(f, "StringGrid1", 0, 6, "2");
    PressButton(f, "Button7");
    total();
    SetCell(f, "StringGrid1", 0, 1, "x");
    PressButton(f, "Button7");
    total();
    SetCell(f, "StringGrid1", 0, 1, "-3");
    PressButton(f, "Button7");
    total();
    EXPECT_TRUE(form.Visible());
    PressButton(f, "Button1");
  });
  person.QueueMessageAnswer(mrYes);  // Total N of tries= 40
  person.QueueMessageAnswer(mrYes);  // Stop fitting?
  ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(totals, (std::vector<std::string>{" Total N of tries= 50 ", " Total N of tries= 40 ",
                                               " Total N of tries= 40 ", " Total N of tries= 40 "}));
  EXPECT_TRUE(person.Saw("Total N of tries= 40"));
  // The exact lines end the search on its first try: the tries made count.
  EXPECT_EQ(TotalTries, 1);
  EXPECT_NEAR(Phases[1].A, 5.431, 0.001);
}

// After each round the question shows the cell with the lines it indexes and
// its figure of merit; No goes on, Esc stops as everywhere else.
TEST_F(PelixMenu, StopFittingShowsTheCellAndEscStops) {
  const double a = 5.431;
  NPhases = 1;
  CurSpectrum = 0;
  QueueCubicMake(person, CubicLines(a), 50, false);
  person.QueueMessageAnswer(mrNo);  // Stop fitting? No: another round
  person.QueueEscape();             // Stop fitting? Esc
  ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
  EXPECT_EQ(person.PendingForms(), 0u);
  std::vector<std::string> questions;
  for (const MessageRequest& m : person.Messages)
    if (m.Text.find("Stop fitting?") != std::string::npos) questions.push_back(m.Text);
  ASSERT_EQ(questions.size(), 2u) << "Esc on the second question ends the rounds";
  EXPECT_EQ(TotalTries, 2);  // each round ends on its first try (exact lines)
  EXPECT_NEAR(Phases[1].A, a, 0.001);
  for (const std::string& q : questions) {
    EXPECT_EQ(q.rfind("Chi^2 =  ", 0), 0u) << q;
    EXPECT_NE(q.find("\na, b, c = 5.4310  5.4310  5.4310    V = 160.2\nangles  = 90.00  90.00  90.00\n"),
              std::string::npos)
        << q;
    // Nine lines of a cubic cell, exact to 1e-6 A: M9 huge.
    EXPECT_NE(q.find("\n9 of 9 lines indexed,  M9 = "), std::string::npos) << q;
    EXPECT_EQ(q.find("doubtful"), std::string::npos) << q;
  }
}

// Esc, the keys, File > Exit, Test and the close box while the cell search runs,
// with its progress window or without (then the guard's own STOP window), called
// straight away or posted as real events: the search ends as without them and the
// program goes on.
class PelixSearchPerson : public PelixMenu, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(PelixSearchPerson, NothingLeavesOrStartsDuringTheSearch) {
  const bool posted = std::get<0>(GetParam());
  const bool progress = std::get<1>(GetParam());
  NPhases = 1;
  CurSpectrum = 0;
  // A line of no cubic cell keeps the search from ending at its first trial;
  // few trials: progress after each.
  std::vector<std::string> lines = CubicLines(5.431);
  lines.push_back("2.0123 0.001");
  QueueCubicMake(person, lines, 6, progress);
  LeavingPerson leaving;
  for (int i = 0; i < 3; ++i) {
    auto act = [&] { posted ? leaving.PostToLeave() : leaving.TryToLeave(); };
    if (progress) person.QueueWait(act);
    else person.QueueBusy(act);
  }
  person.QueueMessageAnswer(mrYes);
  Application->ResetTerminated();
  const size_t formsBefore = person.FormCaptions.size();
  const size_t pending = person.PendingForms();
  ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
  EXPECT_EQ(leaving.DeliveredWhileBusy, leaving.PostedRounds);
  QCoreApplication::processEvents();  // whatever is left acts now, outside the search
  EXPECT_EQ(person.FormCaptions.size(), formsBefore + pending + 1) << "only the forms queued and the menu left";
  EXPECT_GT(leaving.Attempts, 0);
  EXPECT_FALSE(Application->Terminated());
  EXPECT_TRUE(CommandsAllowed());
  EXPECT_EQ(MainMode, 1);
  EXPECT_FALSE(FitPending[1]) << "the search ended as without the person";
}

INSTANTIATE_TEST_SUITE_P(CalledOrPostedWithOrWithoutProgress, PelixSearchPerson,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()));

// The drawing of the search's fit handles no message: an Esc waiting in the queue
// must not end the program under the search.
TEST_F(PelixMenu, DrawingTheFitHandlesNoMessage) {
  bool handled = false;
  QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { handled = true; }, Qt::QueuedConnection);
  DrawIndexingFit(0, 0);
  EXPECT_FALSE(handled);
  QCoreApplication::processEvents();
  EXPECT_TRUE(handled);
}

// The picture of the search's fit grows with the font like the dialogs, whole on
// its form and the form on the screen.
TEST_F(PelixMenu, FitPictureStaysOnTheScreenAtEveryFont) {
  for (const int size : {10, 14}) {
    SCOPED_TRACE("font " + std::to_string(size));
    FontSize = size;
    DrawIndexingFit(0, 0);
    const TForm& f = *Form2;
    const TImage& image = *Form2->Image1;
    EXPECT_EQ(image.Width(), ScaleToForm(640));
    EXPECT_LE(image.Left() + image.Width(), f.ClientWidth());
    EXPECT_LE(image.Top() + image.Height(), f.ClientHeight());
    // The window on the screen; grown past it, the picture scrolls.
    EXPECT_LE(f.Left() + f.ShownWidth(), ScreenWidth());
    EXPECT_LE(f.Top() + f.ShownHeight(), ScreenHeight());
    Form2->Hide();
  }
  FontSize = 10;
}

TEST_F(PelixMenu, CancelChangesNothing) {
  DSpacingCount = 2;
  DSpacings[1].D = 4.0;
  DSpacings[1].Error = 0.5;
  DSpacings[2].D = 2.0;
  DSpacings[2].Error = 0.25;
  const auto before = DSpacings;
  // The menu itself, then each editing dialog, cancelled.
  person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });
  ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
  for (int item : {7, 8, 10}) {
    Choose(item);
    person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });
    person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });
    ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
  }
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(DSpacingCount, 2);
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(DSpacings[i].D, before[i].D);
    EXPECT_EQ(DSpacings[i].Error, before[i].Error);
  }
}

TEST_F(PelixMenu, MenuMessages) {
  struct Case {
    int item;
    const char* text;
  } cases[] = {{2, "First make the preparation"},
               {9, "First make the preparation"},
               {7, "Error, no d-spacings"},
               {8, "No d-spacings"},
               {10, "Error, no d-spacings"},
               {11, "No thetas"},
               {1, "Error, no d-spacings for indexing"}};
  DSpacingCount = 0;
  PreparePending[1] = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Choose(c.item);
    ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
    EXPECT_TRUE(person.Saw(c.text));
  }
  // Marked points are needed for that source.
  MarkedCount = 0;
  Choose(0);
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 1);
    PressButton(f, "Button1");
  });
  ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
  EXPECT_TRUE(person.Saw("Error, no marked points (peaks)"));
}

TEST_F(PelixMenu, ChangeCellParametersEditsTheBoundsTheSearchUses) {
  NPhases = 1;
  MainMode = 1;
  Phases[1].CrystalSystem = 5;
  CreateIndexFitObj();
  for (int k = 1; k <= 6; ++k) {
    ParamArray[k] = PARREC{};
    ParamArray[k].N = k;
  }
  for (int k = 1; k <= 3; ++k) {
    ParamArray[k].Lower = 4;
    ParamArray[k].Value = 5;
    ParamArray[k].Upper = 6;
  }
  PreparePending[1] = false;
  Choose(9);
  person.QueueForm([](TForm& f) {
    auto& form = dynamic_cast<TForm2&>(f);
    EXPECT_EQ(form.Label1->Caption(), " Edit unit cell parameters if needed");
    SetCell(f, "StringGrid1", 2, 0, "7.5");  // upper bound of a
    PressButton(f, "Button1");
  });
  ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_DOUBLE_EQ(ParamArray[1].Upper, 7.5);
  EXPECT_DOUBLE_EQ(IndexFitObj->Params[1].Upper, 7.5);
  EXPECT_DOUBLE_EQ(IndexFitObj->Params[1].Value, 5.0);
}

TEST_F(PelixMenu, FoundPeaksAreAskedForAndSearchedAgainOnNo) {
  CurSpectrum = 1;
  Spectra[1]->Width0 = Spectra[1]->Width1 = 6;
  Spectra[1]->DeltaWidth0 = 1;
  Spectra[1]->Loaded = true;
  Choose(0);
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 2);  // find peaks
    PressButton(f, "Button1");
  });
  int searches = 0;
  for (int pass = 0; pass < 2; ++pass) {
    person.QueueForm([&searches](TForm& f) {
      ++searches;
      PressButton(f, "Button1");  // the peak-search controls
    });
    Ok();  // the points found
    person.QueueMessageAnswer(pass == 0 ? mrNo : mrYes);
  }
  Ok();  // the list window
  MainMode = 1;
  ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(searches, 2);
  EXPECT_TRUE(person.Saw("1 peaks found. Proceed? If NO - retry."));
  // The one peak of the spectrum, at channel 300, is the line.
  ASSERT_EQ(DSpacingCount, 1);
  EXPECT_NEAR(DSpacings[1].X, 300, 0.5);
  EXPECT_EQ(MainMode, 1);  // the peak search does not leave the mode
}

// Lines entered as 2thetas are fitted as d-spacings while " Fit d-spacings" is
// ticked and as 2thetas again once it is not.
TEST_F(PelixMenu, FitDSpacingsTickChoosesBetweenDAndTheEnteredAngles) {
  NPhases = 1;
  CurSpectrum = 0;
  Choose(0);  // Enter D-spacings
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 3);  // read from screen
    SelectItem(f, "RadioGroup2", 2);  // 2_thetas
    PressButton(f, "Button1");
  });
  person.QueueForm([](TForm& f) {
    SetMemoLines(f, "Memo1", {"3.1356 0.001 28.44", "1.9202 0.001 47.30", "1.6375 0.001 56.12"});
    PressButton(f, "Button1");
  });
  Ok();  // the list window
  ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
  EXPECT_EQ(PosUnits, 2);
  for (bool fitD : {true, false, true, false}) {
    Choose(1);  // Prepare
    Choose(1);  // Full powder indexing
    person.QueueForm([fitD](TForm& f) {
      SetChecked(f, "CheckListBox1", 4, fitD);
      PressButton(f, "Button1");
    });
    person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });  // the bounds: Cancel
    ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
    EXPECT_EQ(person.PendingForms(), 0u);
    EXPECT_EQ(PosUnits, fitD ? 0 : 2) << fitD;
  }
}

TEST_F(PelixMenu, AngularDataAreCalibratedInWavelengthAndZeroShift) {
  CurSpectrum = 1;
  Spectra[1]->Kind = 1;
  Spectra[1]->Loaded = true;
  Spectra[1]->Wavelength = 1.54;
  DSpacingCount = 2;
  DSpacings[1] = DSPREC{};
  DSpacings[1].D = 2.0;
  DSpacings[1].X = 45.3;
  DSpacings[2] = DSpacings[1];
  DSpacings[2].D = 1.5;
  DSpacings[2].X = 61.8;
  Choose(6);
  person.QueueForm([](TForm& f) {
    auto& form = dynamic_cast<TForm2&>(f);
    EXPECT_EQ(f.Caption(), " Fitting Lambda, Zero_shift");
    EXPECT_EQ(form.StringGrid1->RowCount(), 2);
    EXPECT_EQ(form.StringGrid2->Cell(0, 0), " Lambda(A)");
    EXPECT_EQ(form.StringGrid2->Cell(0, 1), " Zero(deg)");
    PressButton(f, "Button2");
  });
  ASSERT_TRUE(RunMenuCommand("&Pelix", ""));
  EXPECT_EQ(person.PendingForms(), 0u);
}

}  // namespace
