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

TEST_F(PelixMenu, EnteredCubicLinesArePreparedAndSearchedToTheirCell) {
  const double a = 5.431;
  NPhases = 1;
  CurSpectrum = 0;
  Choose(0);  // Enter D-spacings
  person.QueueForm([](TForm& f) {
    EXPECT_EQ(f.Caption(), " Form the d-distribution");
    SelectItem(f, "RadioGroup1", 3);  // read from screen
    PressButton(f, "Button1");
  });
  person.QueueForm([a](TForm& f) {
    SetMemoLines(f, "Memo1", CubicLines(a));
    PressButton(f, "Button1");
  });
  Ok();       // the list window
  Choose(1);  // Prepare
  Choose(1);  // Full powder indexing
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 4);  // cubic
    SelectItem(f, "RadioGroup2", 0);  // P
    for (int i : {0, 1, 2, 4}) SetChecked(f, "CheckListBox1", i, true);
    SetChecked(f, "CheckListBox1", 3, false);
    SetChecked(f, "CheckListBox1", 5, false);
    PressButton(f, "Button1");
  });
  Ok();  // hkl bounds and volume
  person.QueueForm([](TForm& f) {
    SetCell(f, "StringGrid1", 2, 0, "7.0");  // upper bound of a
    PressButton(f, "Button1");
  });
  Ok();       // " Data prepared"
  Choose(2);  // Make
  person.QueueForm([](TForm& f) {
    SetCell(f, "StringGrid1", 0, 0, "300");
    SetChecked(f, "CheckListBox1", 1, false);  // random trials
    SetChecked(f, "CheckListBox1", 3, false);  // no progress window
    PressButton(f, "Button1");
  });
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

// Esc, the keys, File > Exit, Test and the close box while the cell search runs,
// with its progress window or without (then the guard's own STOP window), called
// straight away or posted as real events: the search ends as without them and the
// program goes on.
class PelixSearchPerson : public PelixMenu, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(PelixSearchPerson, NothingLeavesOrStartsDuringTheSearch) {
  const bool posted = std::get<0>(GetParam());
  const bool progress = std::get<1>(GetParam());
  const double a = 5.431;
  NPhases = 1;
  CurSpectrum = 0;
  Choose(0);
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 3);
    PressButton(f, "Button1");
  });
  person.QueueForm([a](TForm& f) {
    // A line of no cubic cell keeps the search from ending at its first trial.
    std::vector<std::string> lines = CubicLines(a);
    lines.push_back("2.0123 0.001");
    SetMemoLines(f, "Memo1", lines);
    PressButton(f, "Button1");
  });
  Ok();
  Choose(1);
  Choose(1);
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 4);
    SelectItem(f, "RadioGroup2", 0);
    for (int i : {0, 1, 2, 4}) SetChecked(f, "CheckListBox1", i, true);
    SetChecked(f, "CheckListBox1", 3, false);
    SetChecked(f, "CheckListBox1", 5, false);
    PressButton(f, "Button1");
  });
  Ok();
  person.QueueForm([](TForm& f) {
    SetCell(f, "StringGrid1", 2, 0, "7.0");
    PressButton(f, "Button1");
  });
  Ok();
  Choose(2);
  person.QueueForm([progress](TForm& f) {
    SetCell(f, "StringGrid1", 0, 0, "6");      // few trials: progress after each
    SetChecked(f, "CheckListBox1", 1, false);
    SetChecked(f, "CheckListBox1", 3, progress);  // the progress window
    PressButton(f, "Button1");
  });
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
