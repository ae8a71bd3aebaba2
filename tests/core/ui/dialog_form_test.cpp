// The dialog form and text window on real widgets, answered by the responder.
#include "core/ui/dialog_form.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/least_squares.h"
#include "core/ui/text_window.h"
#include "platform/layout_check.h"
#include "platform/responder.h"
#include "support/full_disk.h"
#include "support/layout_font.h"

namespace {

// Each test gets two fresh forms owned by the fixture and published through Form2 and Form3, a
// scripted responder that answers the forms, message boxes and file dialogs as they open, and a
// temporary directory. SetUp resets the dialog globals that earlier tests may have changed.
// TearDown removes the handlers, clears the form pointers and restores scale, font 10 and RusHelp.
class DialogFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenScale = 1.0;
    FontSize = LayoutFont();
    Form2 = &form2;
    Form3 = &form3;
    // Handlers are installed anew for every test because TearDown sets them back to empty.
    InstallDialogHandlers();
    DialogResult = 1;
    DialogTitle = "Test dialog";
    ChoiceList = LREC{};
    InfoText.Count = 0;
    EditPrompt1 = EditPrompt2 = EditPrompt3 = EditPrompt4 = "";
    EditValue1 = EditValue2 = EditValue3 = EditValue4 = "";
    ColorSampleOn = false;
  }
  void TearDown() override {
    SetMessageHandler({});
    SetMemoLineHandler({});
    Form2 = nullptr;
    Form3 = nullptr;
    ScreenScale = 1.0;
    FontSize = 10;
    RusHelp = rusHelp;
  }
  // Names a file inside the temporary directory.
  std::string Path(const char* name) const { return dir.filePath(name).toStdString(); }
  static void WriteText(const std::string& name, const std::string& text) {
    // Binary mode writes the bytes as given, with no line-end translation.
    std::ofstream(name, std::ios::binary) << text;
  }
  static std::string ReadText(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Initialised before SetUp runs, so it holds RusHelp as it was before the test, for TearDown to
  // put back.
  bool rusHelp = RusHelp;
  TForm2 form2;
  TForm3 form3;
  // The scope is built after person and, members being destroyed in reverse order, ends before
  // person does; person must stay declared first.
  TScriptedResponder person;
  ResponderScope scope{&person};
  QTemporaryDir dir;
};

// A command's dialog: two label/edit pairs and a radio group, read back the way
// every command reads its dialog.
struct Answer {
  double a = 0, b = 0;
  int choice = -1;
};
// Prompts, values and choices are set first, the standard dialog is opened and the controls
// placed, then ShowModal runs the responder's queued action. The edit texts are converted and the
// radio index read only after the form has closed.
Answer RunTwoNumberDialog() {
  EditPrompt1 = "Channel width";
  EditValue1 = "1.0";
  EditPrompt2 = "Delay";
  EditValue2 = "0";
  ChoiceList.Items[0] = "Time of flight";
  ChoiceList.Items[1] = "Angular";
  ChoiceList.Count = 2;
  ChoiceList.Default = 1;
  OpenStandardDialog(0);
  PlaceLabelEditPairs(10, 200, 40, 100, 2);
  PlaceRadioGroup(1, 1, 20, 150, 300, 80);
  Form2->ShowModal();
  Answer answer;
  StrToRealLoose(Form2->Edit1->Text(), answer.a);
  StrToRealLoose(Form2->Edit2->Text(), answer.b);
  answer.choice = Form2->RadioGroup1->ItemIndex();
  return answer;
}

// The caption carries a blank before DialogTitle. "2,5" reads as 2.5 and " -3 " as -3, so the
// loose conversion takes a comma as decimal point and ignores outer blanks. Edit3 was not placed,
// so it is hidden and cannot be typed into.
TEST_F(DialogFormTest, DialogAnsweredByThePersonIsReadBack) {
  person.QueueForm([](TForm& f) {
    EXPECT_EQ(f.Caption(), " Test dialog");
    EXPECT_TRUE(SetEditText(f, "Edit1", "2,5"));
    EXPECT_TRUE(SetEditText(f, "Edit2", " -3 "));
    EXPECT_TRUE(SelectItem(f, "RadioGroup1", 1));
    EXPECT_FALSE(SetEditText(f, "Edit3", "1"));  // not placed: hidden
    EXPECT_TRUE(PressButton(f, "Button1"));
  });
  const Answer answer = RunTwoNumberDialog();
  EXPECT_EQ(DialogResult, 1);
  EXPECT_DOUBLE_EQ(answer.a, 2.5);
  EXPECT_DOUBLE_EQ(answer.b, -3.0);
  EXPECT_EQ(answer.choice, 1);
  EXPECT_EQ(form2.Label1->Caption(), "Channel width");
  EXPECT_FALSE(form2.Visible());
}

// Every way out but a good OK must leave DialogResult 0 and the form hidden; a null action means
// the responder presses nothing, as with the close box.
TEST_F(DialogFormTest, CancelEscCloseBoxAndBadNumbersAllClearDialogResult) {
  struct Case {
    const char* what;
    TScriptedResponder::FormAction action;
  };
  const Case cases[] = {
      {"Cancel", [](TForm& f) { PressButton(f, "Button2"); }},
      {"Esc", [](TForm& f) { PressKey(f, VK_ESCAPE); }},
      {"close box (nothing pressed)", nullptr},
      {"bad number", [](TForm& f) {
         SetEditText(f, "Edit1", "1.5x");
         PressButton(f, "Button1");
       }},
  };
  for (const Case& c : cases) {
    person.QueueForm(c.action);
    const Answer answer = RunTwoNumberDialog();
    EXPECT_EQ(DialogResult, 0) << c.what;
    EXPECT_FALSE(form2.Visible()) << c.what;
    if (std::string(c.what) == "bad number") {
      EXPECT_DOUBLE_EQ(answer.a, 1.001);
    }
  }
  // An empty field is 0 and no error.
  person.QueueForm([](TForm& f) {
    SetEditText(f, "Edit1", "");
    PressButton(f, "Button1");
  });
  EXPECT_DOUBLE_EQ(RunTwoNumberDialog().a, 0.0);
  EXPECT_EQ(DialogResult, 1);
}

// Layouts are made for font 10: a larger font grows the dialog forms by as much as
// its text grows, whatever the screen, and fonts 10 and below keep the screen scale
// alone. A form grown past the screen lies on it, as large as the screen allows,
// and scrolls to its controls.
TEST_F(DialogFormTest, FormsGrowWithTheFontAndScrollPastTheScreen) {
  // At scale 1.5 as at 1.0, both scalings give the same width for 403 at fonts 8 and 10.
  for (const double scale : {1.0, 1.5})
    for (const int size : {8, 10}) {
      ScreenScale = scale;
      FontSize = size;
      EXPECT_EQ(DialogScale(), scale) << size;
      EXPECT_EQ(ScaleToForm(403), ScaleToScreen(403)) << size;
    }
  ScreenScale = 1.0;
  double last = 1.0;
  for (const int size : {12, 14}) {
    FontSize = size;
    SCOPED_TRACE("font " + std::to_string(size));
    EXPECT_GT(DialogScale(), 1.0);
    EXPECT_DOUBLE_EQ(DialogScale(), TextGrowth(size));
    EXPECT_GE(DialogScale(), last) << "a larger font never shrinks the forms";
    last = DialogScale();
  }
  FontSize = 10;
  // A form 200 wider and 150 higher than the screen keeps its size, is placed at 0,0 and shows
  // only what the screen holds, while its client area still reaches the label near the far corner.
  const int width = ScreenWidth() + 200, height = ScreenHeight() + 150;
  OpenDialogForm(0, width, height, false);
  SetupLabel(form2.Label1, width - 120, height - 60, LabelColor, clWhite, "far corner");
  form2.Show();
  EXPECT_EQ(form2.Width(), width);
  EXPECT_EQ(form2.Height(), height);
  EXPECT_EQ(form2.Left(), 0);
  EXPECT_EQ(form2.Top(), 0);
  EXPECT_LE(form2.ShownWidth(), ScreenWidth());
  EXPECT_LE(form2.ShownHeight(), ScreenHeight());
  EXPECT_GE(form2.ClientWidth(), width - 120 + form2.Label1->Width());
  EXPECT_GE(form2.ClientHeight(), height - 60 + form2.Label1->Height());
  EXPECT_TRUE(ClippedTexts(form2).empty());
  form2.Close();
  // A dialog of a main window far to the right and low is moved onto the screen,
  // in any font (one that fits keeps its place: StandardDialogGeometry).
  TForm mainWindow;
  Application->SetMainForm(&mainWindow);
  // At left + 170 the 400-wide dialog would end 270 past the right edge, so it must be moved onto
  // the screen at both fonts, as must Form3 opened as wide as the screen.
  mainWindow.SetBounds(ScreenWidth() - 300, ScreenHeight() - 200, 630, 470);
  for (const int size : {10, 14}) {
    SCOPED_TRACE("font " + std::to_string(size));
    FontSize = size;
    OpenStandardDialog(0);
    EXPECT_EQ(form2.Width(), ScaleToForm(400));
    EXPECT_GE(form2.Left(), 0);
    EXPECT_GE(form2.Top(), 0);
    EXPECT_LE(form2.Left() + form2.ShownWidth(), ScreenWidth());
    EXPECT_LE(form2.Top() + form2.ShownHeight(), ScreenHeight());
    ShowTextForm(ScreenWidth(), 350, 450, 0);
    EXPECT_LE(form3.Left() + form3.ShownWidth(), ScreenWidth());
    EXPECT_LE(form3.Top() + form3.ShownHeight(), ScreenHeight());
  }
  Application->SetMainForm(nullptr);
}

// The standard dialog opens 170 right of and 20 below the main window's corner. Its three buttons
// stand 62 apart from 110, each 60 by 20, at top 380.
TEST_F(DialogFormTest, StandardDialogGeometry) {
  TForm mainWindow;
  Application->SetMainForm(&mainWindow);
  mainWindow.SetBounds(30, 40, 630, 470);
  OpenStandardDialog(0);
  // The position is taken when the dialog opens, so the main form can be unset at once.
  Application->SetMainForm(nullptr);

  EXPECT_EQ(form2.Width(), 400);
  EXPECT_EQ(form2.Height(), 430);
  EXPECT_EQ(form2.Left(), 30 + 170);
  EXPECT_EQ(form2.Top(), 40 + 20);
  EXPECT_EQ(form2.Color(), FormColor);
  const struct {
    TButton* button;
    int x;
    const char* caption;
  } expected[] = {{form2.Button1, 110, "OK"}, {form2.Button2, 172, "Cancel"}, {form2.Button3, 234, "Help"}};
  for (const auto& e : expected) {
    EXPECT_EQ(e.button->Left(), e.x) << e.caption;
    EXPECT_EQ(e.button->Top(), 380) << e.caption;
    EXPECT_EQ(e.button->Width(), 60) << e.caption;
    EXPECT_EQ(e.button->Height(), 20) << e.caption;
    EXPECT_EQ(e.button->Caption(), e.caption);
    EXPECT_TRUE(e.button->Visible());
  }
  EXPECT_TRUE(form2.Button1->Default());
  EXPECT_FALSE(form2.Button6->Visible());
  EXPECT_FALSE(form2.Edit1->Visible());
  // Help shows the blank page.
  EXPECT_EQ(HelpLineCount, 1);
  EXPECT_EQ(HelpLines[1], " ");

  // With Save, scaled by 1.5 (halves round to even): OK at width/2 - 120, Save
  // at width/2 + 65.
  ScreenScale = 1.5;
  // A width of 630 at 1.5 is 945, and the buttons' top 380 becomes 570.
  OpenDialogForm(0, 630, 430, true);
  EXPECT_EQ(form2.Width(), 945);
  EXPECT_EQ(form2.Button1->Left(), 292);   // (315 - 120) x 1.5 = 292.5
  EXPECT_EQ(form2.Button2->Left(), 386);   // (195 + 62) x 1.5 = 385.5
  EXPECT_EQ(form2.Button6->Left(), 570);   // (315 + 65) x 1.5
  EXPECT_EQ(form2.Button6->Caption(), "Save");
  EXPECT_EQ(form2.Button1->Top(), 570);
}

// The shared form's buttons, a radio group dialog, a value grid dialog and the
// form with Save, each shown at the large fonts: no caption or value cut off,
// no button over another.
TEST_F(DialogFormTest, DialogsShowTheirTextsWholeAtLargeFonts) {
  // Every clipped text becomes a failure of its own; then OK closes the form so that ShowModal
  // returns.
  const auto look = [](TForm& f) {
    for (const std::string& line : ClippedTexts(f)) ADD_FAILURE() << line;
    PressButton(f, "Button1");
  };
  // Grid contents for the value grid dialog, shared by every scale and font in the loops.
  GridColWidths = {80, 90, 60};
  GridLabels[1] = "Lattice a";
  GridLabels[2] = "Zero shift";
  GridValues[1][1] = 5.4309;
  GridValues[2][1] = -0.125;
  for (const double scale : {1.0, 1.5})
    for (const int size : {12, 14}) {
      SCOPED_TRACE("font " + std::to_string(size) + " scale " + std::to_string(scale));
      ScreenScale = scale;
      FontSize = size;
      person.QueueForm(look);
      RunTwoNumberDialog();
      EXPECT_EQ(DialogResult, 1);
      // The row of buttons shares one width and keeps its middle.
      EXPECT_EQ(form2.Button1->Width(), form2.Button2->Width());
      EXPECT_EQ(form2.Button3->Width(), form2.Button2->Width());
      EXPECT_GE(form2.Button2->Width(), form2.Button2->CaptionWidth("Cancel"));
      // The row runs from Button1's left to Button3's right. At font 10 and scale 1 its middle is
      // (110 + 234 + 60) / 2 = 202, the point kept at every font and scale within 2 pixels of
      // rounding.
      const int middle = (form2.Button1->Left() + form2.Button3->Left() + form2.Button3->Width()) / 2;
      EXPECT_NEAR(middle, ScaleToForm(202), 2);

      OpenStandardDialog(0);
      PlaceStringGrids(10, 30, 2, 2, 1, 8);
      person.QueueForm(look);
      form2.ShowModal();

      OpenDialogForm(0, 630, 430, true);
      person.QueueForm(look);
      form2.ShowModal();
      EXPECT_GT(form2.Button6->Left(), form2.Button3->Left() + form2.Button3->Width());
    }
}

// Controls placed by an earlier dialog would show again: ResetDialogForm hides all of them,
// empties the caption and sets DialogResult back to 1.
TEST_F(DialogFormTest, EveryDialogStartsFromAnEmptyForm) {
  OpenStandardDialog(0);
  PlaceLabelEditPairs(10, 200, 40, 100, 4);
  PlaceMemo(0, 300);
  PlaceBevel(1, 1, 10, 10, 3);
  ResetDialogForm(0, 200, 200);
  for (const auto& control : form2.Controls()) EXPECT_FALSE(control->Visible()) << control->Name();
  EXPECT_EQ(form2.Caption(), "");
  EXPECT_EQ(DialogResult, 1);
}

// Default 0 selects no item, and a Default past the items makes the combo box show the last one. A
// Count of 99 is cut to MaxChoiceItems.
TEST_F(DialogFormTest, ChoicesDefaultsInRadioGroupAndComboBox) {
  ChoiceList.Items[0] = "a";
  ChoiceList.Items[1] = "b";
  ChoiceList.Items[2] = "c";
  ChoiceList.Count = 3;
  OpenStandardDialog(0);

  ChoiceList.Default = 0;  // no item selected
  PlaceRadioGroup(2, 0, 10, 10, 200, 100);
  EXPECT_EQ(form2.RadioGroup2->ItemIndex(), -1);
  EXPECT_EQ(form2.RadioGroup2->Columns(), 1);
  EXPECT_EQ(form2.RadioGroup2->Count(), 3);

  ChoiceList.Default = 7;  // beyond the items: the combo box shows the last
  PlaceComboBox(10, 150, 100);
  EXPECT_EQ(form2.ComboBox1->ItemIndex(), 2);
  EXPECT_EQ(form2.ComboBox1->DropDownCount(), 3);
  // ScratchIndex keeps the 7 asked for, not the index shown.
  EXPECT_EQ(ScratchIndex, 7);

  ChoiceList.Default = 2;
  PlaceCheckListBox(10, 200, 100, 80);
  EXPECT_EQ(form2.CheckListBox1->Count(), 3);
  // Item indexes start at 0: the third item, "c", is Item(2).
  EXPECT_EQ(form2.CheckListBox1->Item(2), "c");

  // A count beyond the item array is cut to it.
  ChoiceList.Count = 99;
  PlaceRadioGroup(1, 2, 10, 10, 200, 100);
  EXPECT_EQ(form2.RadioGroup1->Count(), MaxChoiceItems);
}

// Two grids stand side by side. The captions in StringGrid2 start at left 10, are 80 + 2 = 82 wide
// and show two rows of 21 plus 1; the values in StringGrid1 start at 10 + 82 = 92, one pixel
// lower. Values are right-aligned in 8 characters: 5 becomes "       5", 0.125 "0.125000" and 1e20
// "1E20".
TEST_F(DialogFormTest, TableGridShowsValuesAndReadsTheFirstColumnBack) {
  GridColWidths = {80, 90, 60};
  GridLabels[1] = "a";
  GridLabels[2] = "b";
  GridLabels[3] = "c";
  GridValues[1][1] = 5.0;
  GridValues[2][1] = 0.125;
  GridValues[3][1] = 1.0e20;  // too wide for 8 characters
  GridValues[1][2] = -2.0;
  GridValues[2][2] = GridValues[3][2] = 0.0;
  OpenStandardDialog(0);
  PlaceStringGrids(10, 30, 2, 3, 2, 8);
  TStringGrid* values = form2.StringGrid1;
  TStringGrid* captions = form2.StringGrid2;
  EXPECT_EQ(captions->Cell(0, 2), "c");
  EXPECT_EQ(captions->Left(), 10);
  EXPECT_EQ(captions->Width(), 82);
  EXPECT_EQ(captions->Height(), 2 * 21 + 1);
  EXPECT_EQ(values->Left(), 92);
  EXPECT_EQ(values->Top(), 31);
  // A value wider than its column widens the column: the exponent form shows whole.
  EXPECT_GE(values->ColWidth(0), 90);
  EXPECT_GE(values->ColWidth(0), values->CellTextWidth(values->Cell(0, 2)));
  EXPECT_EQ(values->ColWidth(1), 60);
  EXPECT_EQ(values->Width(), values->ColWidth(0) + 60 + 4 + 23);  // a scroll bar: 2 of 3 rows visible
  EXPECT_EQ(values->ColCount(), 2);
  EXPECT_EQ(values->RowCount(), 3);
  EXPECT_EQ(values->Cell(0, 0), "       5");
  EXPECT_EQ(values->Cell(0, 1), "0.125000");
  EXPECT_EQ(values->Cell(0, 2), "1E20");
  EXPECT_EQ(values->Cell(1, 0), "      -2");
  EXPECT_EQ(values->Cell(0, 2).find('*'), std::string::npos);

  // Negative columns: the value grid starts one row lower.
  PlaceStringGrids(10, 30, 5, 3, -2, 8);
  EXPECT_EQ(values->Top(), 51);

  // The responder types "7,5" into row 1 of the value column. ReadGridResults then reads rows 0 to
  // 2 into GridResults[1] to GridResults[3], and the shown "1E20" reads back as 1e20.
  person.QueueForm([](TForm& f) {
    SetCell(f, "StringGrid1", 0, 1, "7,5");
    PressButton(f, "Button1");
  });
  form2.ShowModal();
  ReadGridResults(3);
  EXPECT_DOUBLE_EQ(GridResults[1], 5.0);
  EXPECT_DOUBLE_EQ(GridResults[2], 7.5);
  EXPECT_DOUBLE_EQ(GridResults[3], 1.0e20);
  EXPECT_EQ(DialogResult, 1);
}

// SetupParamGrid builds 7 columns with one fixed header row over 20 rows; header cells carry a
// leading blank and empty cells hold a single blank. The width follows the row count: 596 for 20
// rows, 577 for 16.
TEST_F(DialogFormTest, ParameterGrid) {
  SetupParamGrid(form2.StringGrid1, 20);
  TStringGrid* grid = form2.StringGrid1;
  EXPECT_EQ(grid->ColCount(), 7);
  EXPECT_EQ(grid->RowCount(), 21);
  EXPECT_EQ(grid->FixedRows(), 1);
  EXPECT_EQ(grid->Width(), 596);
  EXPECT_EQ(grid->Height(), 360);
  EXPECT_EQ(grid->ColWidth(0), 120);
  EXPECT_EQ(grid->ColWidth(6), 55);
  EXPECT_EQ(grid->Cell(1, 0), " N");
  EXPECT_EQ(grid->Cell(6, 0), " b");
  EXPECT_EQ(grid->Cell(3, 20), " ");
  SetupParamGrid(grid, 16);
  EXPECT_EQ(grid->Width(), 577);
}

// A second press on Save writes nothing more: the file gets the title with its leading blank and
// the two info lines once, and TextSaved is set.
TEST_F(DialogFormTest, SaveWritesTheListOnce) {
  const std::string name = Path("run.res");
  ProtocolFile = std::fopen(name.c_str(), "w");
  ASSERT_NE(ProtocolFile, nullptr);
  InfoText.Lines[1] = "line one";
  InfoText.Lines[2] = "line two";
  InfoText.Count = 2;
  DialogTitle = "Report";
  OpenDialogForm(0, 630, 430, true);
  PlaceListBox(5, 5, 600, 360);
  EXPECT_FALSE(TextSaved);
  person.QueueForm([](TForm& f) {
    PressButton(f, "Button6");
    PressButton(f, "Button6");
    PressButton(f, "Button1");
  });
  form2.ShowModal();
  // The file is closed before it is read back, so everything written is in it.
  std::fclose(ProtocolFile);
  ProtocolFile = nullptr;
  EXPECT_TRUE(TextSaved);
  EXPECT_EQ(ReadText(name), " Report\nline one\nline two\n");
}

TEST_F(DialogFormTest, FileNameEntry) {
  WriteText(Path("old.res"), "x");
  struct Case {
    std::string typed;
    int mode;
    std::vector<int> answers;  // message boxes
    int result;
    std::string name;          // after the call
    std::string message;       // shown, if any
  };
  const std::string old = Path("old.res");
  // In mode 1 a blank entry or a name with a blank before ".res" is refused with "Wrong filename",
  // and name stays "start". Outer blanks are trimmed but inner ones kept. An existing file brings
  // a question, and No keeps the old name with result 0. Mode 2 only trims.
  const Case cases[] = {
      {"  ", 1, {}, 0, "start", "Wrong filename"},
      {" /tmp/x/ .res", 1, {}, 0, "start", "Wrong filename"},
      {" " + Path("n e w.res") + "  ", 1, {}, 1, Path("n e w.res"), ""},
      {old, 1, {mrNo}, 0, "start", old + " already exists.Overwrite?"},
      {old, 1, {mrYes}, 1, old, old + " already exists.Overwrite?"},
      {" a b ", 2, {}, 1, "a b", ""},
  };
  for (const Case& c : cases) {
    // A fresh responder for each case, so Texts holds only this case's messages.
    person = TScriptedResponder();
    for (int a : c.answers) person.QueueMessageAnswer(a);
    // c is captured by reference; the action runs inside EnterFileName, while c is still alive.
    person.QueueForm([&c](TForm& f) {
      SetEditText(f, "Edit1", c.typed);
      PressButton(f, "Button1");
    });
    std::string name = "start";
    EditPrompt1 = " ";
    EnterFileName(name, c.mode);
    EXPECT_EQ(DialogResult, c.result) << c.typed;
    EXPECT_EQ(name, c.name) << c.typed;
    // EnterFileName sets its own prompt, whatever EditPrompt1 held before.
    EXPECT_EQ(EditPrompt1, "Enter filename");
    if (!c.message.empty()) EXPECT_TRUE(person.Saw(c.message)) << c.typed;
    else EXPECT_TRUE(person.Texts.empty()) << c.typed;
  }

  // Mode 0: the open dialog.
  person = TScriptedResponder();
  // Three queued choices serve three calls. A file that does not exist gives "No file ..." and
  // result 0; an existing file is taken; no choice is a Cancel that keeps the name. The dialog
  // opens in the current name's directory, with a trailing slash.
  person.QueueFile(Path("missing.dat"));
  person.QueueFile(old);
  person.QueueFile(std::nullopt);
  DialogTitle = "Select";
  std::string name = Path("start.dat");
  EnterFileName(name, 0);
  EXPECT_EQ(DialogResult, 0);
  EXPECT_TRUE(person.Saw("No file " + Path("missing.dat")));
  EXPECT_EQ(person.FileDialogs[0].Title, "Select");
  EXPECT_EQ(person.FileDialogs[0].InitialDir, dir.path().toStdString() + "/");
  EnterFileName(name, 0);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(name, old);
  EnterFileName(name, 0);
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(name, old);
}

// The first dialog proposes no name because none.dat does not exist, and gone.dat is refused with
// a message, leaving name alone.
TEST_F(DialogFormTest, OpenAndSaveDialogs) {
  const std::string existing = Path("Spec.Dat");
  WriteText(existing, "1");
  std::string name = Path("none.dat");
  person.QueueFile(Path("gone.dat"));
  person.QueueFile("dummy");
  person.QueueFile(existing);
  RunOpenDialog(form2.OpenDialog1, name, "Spectra|*.dat", "dat", dir.path().toStdString());
  EXPECT_EQ(DialogResult, 0);
  EXPECT_TRUE(person.Saw("No file " + Path("gone.dat")));
  EXPECT_EQ(person.FileDialogs[0].FileName, "");  // proposed only when it exists
  EXPECT_EQ(name, Path("none.dat"));
  RunOpenDialog(form2.OpenDialog1, name, "Spectra|*.dat", "dat", "");
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(name, "dummy");
  RunOpenDialog(form2.OpenDialog1, name, "", "", "");
  EXPECT_EQ(name, existing);
  RunOpenDialog(form2.OpenDialog1, name, "", "", "");  // nothing queued: Cancel
  EXPECT_EQ(DialogResult, 0);
  // The fourth dialog proposes the existing name that the third call left.
  EXPECT_EQ(person.FileDialogs[3].FileName, existing);

  bool ok = false;
  DialogTitle = "Save spectrum";
  person.QueueFile(existing);
  // Saving over an existing file answered No gives DialogResult 1 but ok false. A fresh name sets
  // ok and name, and with nothing queued the save dialog is cancelled.
  person.QueueMessageAnswer(mrNo);
  RunSaveDialog(form2.SaveDialog1, name, ok);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(person.FileDialogs.back().Save);
  EXPECT_EQ(person.FileDialogs.back().Title, "Save spectrum");
  person.QueueFile(Path("fresh.dat"));
  RunSaveDialog(form2.SaveDialog1, name, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(name, Path("fresh.dat"));
  RunSaveDialog(form2.SaveDialog1, name, ok);
  EXPECT_EQ(DialogResult, 0);
  EXPECT_FALSE(ok);

  // A directory is where the dialogs open, not a name they propose.
  name = dir.path().toStdString();
  RunSaveDialog(form2.SaveDialog1, name, ok);
  EXPECT_EQ(person.FileDialogs.back().FileName, "");
  EXPECT_EQ(person.FileDialogs.back().InitialDir, dir.path().toStdString());
  RunOpenDialog(form2.OpenDialog1, name, "", "", "");
  EXPECT_EQ(person.FileDialogs.back().FileName, "");
  EXPECT_EQ(person.FileDialogs.back().InitialDir, dir.path().toStdString());
}

// RusHelp false selects the English help. The memo shows the file's lines without line ends. After
// OK the question "Save the file?" decides: No leaves the file, and Yes writes the memo with STOP
// appended and a line end after each line.
TEST_F(DialogFormTest, EditTextFileSavesOnlyWhenAsked) {
  RusHelp = false;
  const std::string name = Path("a.ini");
  WriteText(name, "* comment\nIS\n");
  const struct {
    int answer;
    std::string after;
  } cases[] = {{mrNo, "* comment\nIS\n"}, {mrYes, "* comment\nIS\nSTOP\n"}};
  for (const auto& c : cases) {
    person.QueueForm([](TForm& f) {
      auto* memo = dynamic_cast<TMemo*>(f.FindControl("Memo1"));
      ASSERT_NE(memo, nullptr);
      EXPECT_EQ(memo->Lines(), (std::vector<std::string>{"* comment", "IS"}));
      memo->AddLine("STOP");
      PressButton(f, "Button1");
    });
    person.QueueMessageAnswer(c.answer);
    EditTextFile(name);
    EXPECT_EQ(ReadText(name), c.after);
    // DialogTitle is built from the file name on every call.
    EXPECT_EQ(DialogTitle, "Edit the file " + name + " if needed");
  }
  EXPECT_TRUE(person.Saw("Save the file?"));
  EXPECT_EQ(HelpLines[1], "The input file may be edited and saved. In INI-files");
  EXPECT_EQ(HelpLines[2], "asterisc at the 1st position of the line means comment;");
  EXPECT_EQ(HelpLines[3], "command is recognized by capital letters; so Input a Spectrum = IS.");

  // Cancel: no question, file as it was.
  person = TScriptedResponder();
  // A fresh responder, so an empty Texts shows that Cancel asks nothing. A missing file is named
  // in a message and gives DialogResult 0.
  person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });
  EditTextFile(name);
  EXPECT_TRUE(person.Texts.empty());
  EditTextFile(Path("missing.ini"));
  EXPECT_TRUE(person.Saw("No file " + Path("missing.ini")));
  EXPECT_EQ(DialogResult, 0);

  // A full disk is named as such and the file stays as it was.
  if (const FullDisk disk(Path("small disk")); disk.Mounted()) {
    // This part runs only where a small disk can be mounted. The 8192-star line does not fit on
    // the filled disk; the message names the full disk, and the old content survives whole.
    const std::string full = (disk.Folder() / "set up.ini").string();
    WriteText(full, "IS\n");
    disk.Fill();
    person.QueueForm([](TForm& f) {
      dynamic_cast<TMemo*>(f.FindControl("Memo1"))->AddLine(std::string(8192, '*'));
      PressButton(f, "Button1");
    });
    person.QueueMessageAnswer(mrYes);
    EditTextFile(full);
    EXPECT_EQ(person.Texts.back(), "Output file failure: the disk is full");
    EXPECT_EQ(ReadText(full), "IS\n");
  }

  // The Russian half of the help, recoded for display.
  RusHelp = true;
  EditTextFile(Path("missing.ini"));
  EXPECT_EQ(HelpLines[1], "\u0412\u0445\u043e\u0434\u043d\u043e\u0439 \u0444\u0430\u0439\u043b"
                          " \u043c\u043e\u0436\u043d\u043e \u0438\u0441\u043f\u0440\u0430\u0432"
                          "\u0438\u0442\u044c \u0438 \u0441\u043e\u0445\u0440\u0430\u043d\u0438"
                          "\u0442\u044c. \u0412 INI-\u0444\u0430\u0439\u043b\u0430\u0445");
}

// Typing at once goes into the text, not onto a button; the next dialog without
// a memo leaves the focus to the toolkit again.
TEST_F(DialogFormTest, TheEditorHasTheKeyboardFocusWhenItOpens) {
  const std::string name = Path("f.ini");
  WriteText(name, "IS\n");
  person.QueueForm([](TForm& f) {
    auto* memo = dynamic_cast<TMemo*>(f.FindControl("Memo1"));
    ASSERT_NE(memo, nullptr);
    EXPECT_TRUE(memo->Focused());
    EXPECT_FALSE(dynamic_cast<TButton*>(f.FindControl("Button1"))->Focused());
    // A space typed now: on a focused button it would press it.
    QWidget* target = f.Widget()->focusWidget();
    ASSERT_NE(target, nullptr);
    // The key event goes to whatever widget has focus: in the memo a space changes the lines and
    // the form stays open.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(target, &press);
    EXPECT_TRUE(f.Visible());
    EXPECT_NE(memo->Lines(), std::vector<std::string>{"IS"}) << "the space went into the text";
    PressButton(f, "Button2");
  });
  EditTextFile(name);
  EXPECT_EQ(person.PendingForms(), 0u);
  OpenStandardDialog(0);
  EXPECT_EQ(Form2->ActiveControl(), nullptr);
}

// A file too large to edit by hand, a device that never ends, a pipe that never
// delivers and a folder: each refused at once with the message every reader gives.
TEST_F(DialogFormTest, EditTextFileRefusesWhatIsNoTextFile) {
  // resize_file past MaxEditedFileBytes makes a sparse file, so no 4 MB are written. /dev/zero
  // never reaches end of file, and opening a FIFO for reading blocks until a writer comes, so the
  // one-second bound catches any reader that waits. Each case must end with DialogResult 0, no
  // form shown and exactly its message.
  const std::string huge = Path("huge.res");
  WriteText(huge, "");
  std::filesystem::resize_file(huge, MaxEditedFileBytes + 1);  // sparse: nothing to write
  const std::string zero = Path("zero.ini"), fifo = Path("pipe.ini");
  std::filesystem::create_symlink("/dev/zero", zero);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {huge, huge + " is too large: more than 4 MB"},
      {zero, zero + " is not a regular file"},
      {fifo, fifo + " is not a regular file"},
      {dir.path().toStdString(), dir.path().toStdString() + " is not a regular file"},
  };
  for (const auto& [name, message] : cases) {
    person = TScriptedResponder();
    const auto start = std::chrono::steady_clock::now();
    EditTextFile(name);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0) << name;
    EXPECT_EQ(DialogResult, 0) << name;
    EXPECT_EQ(person.FormCaptions.size(), 0u) << "no form shown for " << name;
    EXPECT_EQ(person.Texts, std::vector<std::string>{message});
  }
}

// A folder given as a file name is where the open dialog starts, with no name.
TEST_F(DialogFormTest, OpenDialogStartsInsideAFolderName) {
  // A folder name opens the dialog inside that folder rather than in "/elsewhere" and proposes no
  // name; a cancel leaves name as it was.
  std::string name = dir.path().toStdString();
  person.QueueFile(std::nullopt);
  RunOpenDialog(form2.OpenDialog1, name, "All|*.*", "", "/elsewhere");
  ASSERT_EQ(person.FileDialogs.size(), 1u);
  EXPECT_EQ(person.FileDialogs[0].InitialDir, dir.path().toStdString());
  EXPECT_EQ(person.FileDialogs[0].FileName, "");
  EXPECT_EQ(name, dir.path().toStdString());
}

TEST_F(DialogFormTest, HelpShowsTheTextTableAndBringsTheButtonsBack) {
  OpenStandardDialog(0);
  SelectLanguageTexts(-2, {"first help line", "second"});
  // The first action, on Form2, presses Help, which shows Form3 modally, so the second action, on
  // Form3, runs inside that press and sees Form2's buttons hidden. Once Form3 closes the buttons
  // are back, and the first action presses OK.
  person.QueueForm([&](TForm& f) {
    EXPECT_TRUE(PressButton(f, "Button3"));  // Help: Form3 is shown meanwhile
    EXPECT_TRUE(form2.Button1->Visible());
    PressButton(f, "Button1");
  });
  person.QueueForm([&](TForm& f) {
    EXPECT_EQ(&f, &form3);
    EXPECT_FALSE(form2.Button1->Visible());
    EXPECT_EQ(form3.Memo1->Lines(), (std::vector<std::string>{"first help line", "second"}));
    EXPECT_FALSE(form3.Label1->Visible());
    PressButton(f, "Button1");
  });
  EXPECT_EQ(form2.ShowModal(), mrOk);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(person.PendingForms(), 0u);

  person.QueueForm([&](TForm&) {
    EXPECT_TRUE(form3.Label1->Visible());
    EXPECT_EQ(form3.Label1->Caption(), " To be continued ");
  });
  // ShowTextTable(1) shows Form3 with the label " To be continued "; ShowTextInForm3 puts its text
  // in the same label, on a form 350 wide with Button1 at 137.
  ShowTextTable(1);
  person.QueueForm([&](TForm&) { EXPECT_EQ(form3.Label1->Caption(), "Nothing found"); });
  ShowTextInForm3("Nothing found");
  EXPECT_EQ(form3.Width(), 350);
  EXPECT_EQ(form3.Button1->Left(), 137);
}

// ShowMsg reaches the responder as a message that is not centred; OutputLine with 2 appends one
// line per call to the memo placed on Form2.
TEST_F(DialogFormTest, MessagesAndMemoLinesGoThroughTheInstalledHandlers) {
  ShowMsg("No spectrum 2");
  ASSERT_EQ(person.Texts.size(), 1u);
  EXPECT_EQ(person.Texts[0], "No spectrum 2");
  EXPECT_FALSE(person.Messages[0].Centred);
  PlaceMemo(0, 300);
  OutputLine("first", 2);
  OutputLine("second", 2);
  EXPECT_EQ(form2.Memo1->Lines(), (std::vector<std::string>{"first", "second"}));
}

// With 13 items and ColorSampleOn, choosing item index 4 colours the sample Label11 with
// ColorChoices[5], one past the index, and places it at top 23 × 5 + 30 = 145 and left 131, with
// Blank24 as its text.
TEST_F(DialogFormTest, ColourSampleFollowsTheRadioChoice) {
  ColorSampleOn = true;
  for (int i = 0; i < 13; ++i) ChoiceList.Items[static_cast<size_t>(i)] = "colour";
  ChoiceList.Count = 13;
  ChoiceList.Default = 3;
  OpenStandardDialog(0);
  PlaceRadioGroup(1, 1, 10, 10, 120, 330);
  // PlaceRadioGroup hides the sample; a choice shows it again.
  SelectItem(form2, "RadioGroup1", 4);
  EXPECT_TRUE(form2.Label11->Visible());
  EXPECT_EQ(form2.Label11->Color(), ColorChoices[5]);
  EXPECT_EQ(form2.Label11->Top(), 23 * 5 + 30);
  EXPECT_EQ(form2.Label11->Left(), 131);
  EXPECT_EQ(form2.Label11->Caption(), Blank24);
}

// The stop window is Form2 at top 100 and 250 wide, with Button5 "STOP" at left 90.
TEST_F(DialogFormTest, StopButtonIsSeenBetweenIterations) {
  CreateFitObj();
  ASSERT_TRUE(FitObj);
  StopButtonOn = true;
  ShowStopButton();
  EXPECT_TRUE(form2.Visible());
  EXPECT_EQ(form2.Top(), 100);
  EXPECT_EQ(form2.Width(), 250);
  EXPECT_EQ(form2.Button5->Caption(), "STOP");
  EXPECT_EQ(form2.Button5->Left(), 90);

  // The person's press on STOP, or the window's close box (Alt+F4), which counts as
  // STOP and leaves the window, is queued while the fit computes; the iteration's
  // callback arms the timer and waits, so the press is handled before the timer ends it.
  for (const bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "STOP");
    FitObj->Stop = false;
    int depthAtPress = -1;
    // A queued call runs only once an event loop processes events, so the press happens inside
    // WaitForFlag, where the wait depth is above 0.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
          depthAtPress = Application->WaitDepth();
          // sendEvent delivers the close event at once to Form2's widget, as the window system
          // would.
          QCloseEvent close;  // as the window system sends it
          if (closeBox) QCoreApplication::sendEvent(form2.Widget(), &close);
          else PressButton(form2, "Button5");
        },
        Qt::QueuedConnection);
    form2.Timer1.SetInterval(1);
    WaitForFlag(ClickDone);
    EXPECT_TRUE(ClickDone);
    EXPECT_TRUE(FitObj->Stop);
    EXPECT_TRUE(form2.Visible());
    EXPECT_GT(depthAtPress, 0);
    // After the press the timer is stopped at interval 0, the wait has returned to depth 0 and the
    // window stays open for further iterations.
    EXPECT_EQ(form2.Timer1.Interval(), 0);
    EXPECT_EQ(Application->WaitDepth(), 0);
  }
  // The fit object from CreateFitObj is released before StopButtonOn is cleared, which then hides
  // Button5.
  FreeFitObj();

  StopButtonOn = false;
  ShowStopButton();
  EXPECT_FALSE(form2.Button5->Visible());
  form2.Close();
}

// The responder has nothing queued, so no event sets the flag. The wait ends on its own, counts
// one stalled wait and leaves DialogResult 0, with flag still true.
TEST_F(DialogFormTest, SilentPersonEndsAFlagWaitAsOk) {
  const int stalled = Application->StalledWaits();
  bool flag = true;
  DialogResult = 1;
  WaitForFlag(flag);
  EXPECT_TRUE(flag);
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(Application->StalledWaits(), stalled + 1);

  // Messages that never set the flag (a blinking cursor) do not keep it alive.
  QTimer ticker;
  // The ticker delivers an event every 100 ms and touches no flag; the wait must still end as
  // stalled, well under 5 s.
  QObject::connect(&ticker, &QTimer::timeout, [] {});
  ticker.start(100);
  const auto start = std::chrono::steady_clock::now();
  WaitForFlag(flag);
  EXPECT_TRUE(flag);
  EXPECT_EQ(Application->StalledWaits(), stalled + 2);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Adds the user and system CPU time of the process: 1 s and 250,000 µs in all give 1.25.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// As a plain TEST this has no fixture and so no responder, and WaitForFlag runs the real event
// loop until the timer fires. A wall time of at least 0.25 s shows that it waited out most of the
// 300 ms, and CPU under 30% of wall time shows that it slept rather than spun.
TEST(WaitForFlag, SleepsWhileNothingHappens) {
  // No responder: the real loop. A click comes after 300 ms.
  bool flag = true;
  QTimer::singleShot(300, [&flag] { flag = true; });
  const double cpuBefore = CpuSeconds();
  const auto wallBefore = std::chrono::steady_clock::now();
  WaitForFlag(flag);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  const double cpu = CpuSeconds() - cpuBefore;
  EXPECT_TRUE(flag);
  EXPECT_GE(wall, 0.25);
  // A busy loop would burn about the whole wait.
  EXPECT_LT(cpu, 0.3 * wall);
}

}  // namespace
