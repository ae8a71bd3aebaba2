// The desktop layer on real Qt widgets (offscreen), answered by the responder.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>

#include "platform/clipboard.h"
#include "platform/dialogs.h"
#include "platform/forms.h"
#include "platform/graphics.h"
#include "platform/menus.h"
#include "platform/responder.h"

namespace {

// Used by several tests below. Ok sets mrOk and then closes, while Cancel only closes. A modal run
// therefore returns mrOk only through Ok, and any other way of closing comes back as mrCancel in
// these tests.
class TwoButtonForm : public TForm {
 public:
  // The controls are added under names such as "Ok" and "Edit1" so the responder helpers
  // (SetEditText, PressButton) can find them by those strings on the shown form.
  TwoButtonForm() : TForm("TestForm") {
    Ok = Add<TButton>("Ok");
    Cancel = Add<TButton>("Cancel");
    Edit = Add<TEdit>("Edit1");
    // Side by side, as a dialog places them.
    Ok->SetBounds(10, 40, 60, 24);
    Cancel->SetBounds(80, 40, 60, 24);
    // SetModalResult must come before Close, so the modal loop already holds mrOk when the form
    // closes.
    Ok->OnClick = [this] {
      SetModalResult(mrOk);
      Close();
    };
    Cancel->OnClick = [this] { Close(); };
  }
  TButton* Ok;
  TButton* Cancel;
  TEdit* Edit;
};

}  // namespace

// The queued form callback runs while the form is shown modally. It types "3,25" and presses Ok,
// so ShowModal returns mrOk, the text outlives the hidden form, and the caption is recorded once
// with its leading space kept.
TEST(Forms, ResponderFillsAndPressesOnTheShownForm) {
  TwoButtonForm form;
  form.SetCaption(" Title");
  TScriptedResponder person;
  ResponderScope scope(&person);
  person.QueueForm([](TForm& f) {
    EXPECT_TRUE(f.Visible());
    EXPECT_TRUE(SetEditText(f, "Edit1", "3,25"));
    EXPECT_TRUE(PressButton(f, "Ok"));
  });
  EXPECT_EQ(form.ShowModal(), mrOk);
  EXPECT_EQ(form.Edit->Text(), "3,25");
  EXPECT_FALSE(form.Visible());
  ASSERT_EQ(person.FormCaptions.size(), 1u);
  EXPECT_EQ(person.FormCaptions[0], " Title");

  // Nothing queued: the form is closed as by its close box.
  EXPECT_EQ(form.ShowModal(), mrCancel);
  // A hidden control cannot be used.
  form.Edit->Hide();
  // With the edit hidden, SetEditText reports false. The callback presses nothing, so the form
  // ends as if closed by its close box, with mrCancel.
  person.QueueForm([](TForm& f) { EXPECT_FALSE(SetEditText(f, "Edit1", "x")); });
  EXPECT_EQ(form.ShowModal(), mrCancel);
}

TEST(Forms, OnCloseMayRefuseAndKeyPreviewSeesKeysFirst) {
  TwoButtonForm form;
  form.SetKeyPreview(true);
  std::string keys;
  // With KeyPreview on, the form sees each key before the focused edit. 'G' without Shift arrives
  // as 'g'. Esc (27) is zeroed here so it goes no further, while the letter still reaches the edit
  // exactly once.
  form.OnKeyPress = [&](char& key) {
    keys += key == 27 ? std::string("<esc>") : std::string(1, key);
    if (key == 27) key = 0;
  };
  int refusals = 0;
  // Only the first close is refused. refusals is 0 then, so the action becomes caNone and the form
  // stays visible. The second Close passes through.
  form.OnClose = [&](TCloseAction& action) {
    if (refusals++ == 0) action = caNone;
  };
  form.Show();
  form.Edit->Widget()->setFocus();
  PressKey(form, 'G');
  PressKey(form, VK_ESCAPE);
  EXPECT_EQ(keys, "g<esc>");
  EXPECT_EQ(form.Edit->Text(), "g");  // the edit still got the letter, once

  form.Close();
  EXPECT_TRUE(form.Visible());
  form.Close();
  EXPECT_FALSE(form.Visible());
}

TEST(Forms, EnterPressesTheDefaultButton) {
  TwoButtonForm form;
  // Once Ok is the default button, VK_RETURN pressed in the focused edit clicks it, and ShowModal
  // yields mrOk.
  form.Ok->SetDefault(true);
  TScriptedResponder person;
  ResponderScope scope(&person);
  person.QueueForm([&](TForm& f) {
    form.Edit->Widget()->setFocus();
    PressKey(f, VK_RETURN);
  });
  EXPECT_EQ(form.ShowModal(), mrOk);
}

TEST(Messages, BoxesGoThroughTheResponderWithTheirExactText) {
  TScriptedResponder person;
  ResponderScope scope(&person);
  // The single queued answer is used by the first box only. The next two boxes have none and come
  // back as mrOk and mrYes. Texts keeps each box's text in order, and Messages keeps its
  // placement: the second box is not centred and sits at x 320.
  person.QueueMessageAnswer(mrNo);
  EXPECT_EQ(ShowMessageBox({"Save the file?", mtWarning, mbYes | mbNo, true, 0, 0}), mrNo);
  EXPECT_EQ(ShowMessageBox({"No file x", mtInformation, mbOK, false, 320, 320}), mrOk);
  EXPECT_EQ(ShowMessageBox({"Go on?", mtConfirmation, mbYes | mbAbort, true, 0, 0}), mrYes);
  ASSERT_EQ(person.Texts.size(), 3u);
  EXPECT_EQ(person.Texts[0], "Save the file?");
  EXPECT_FALSE(person.Messages[1].Centred);
  EXPECT_EQ(person.Messages[1].X, 320);
}

// A real box closed with Esc: the box's own way out (No of Yes/No), or the
// answer the question gives its Esc.
TEST(Messages, EscOnARealBoxAnswersItsEscapeResult) {
  // No responder is installed, so a real box opens. The zero-delay timer fires inside the box's
  // modal loop and posts an Esc press and release to the active modal widget.
  ASSERT_EQ(CurrentResponder(), nullptr);
  struct Case {
    int escape, expected;
  } const cases[] = {{mrNone, mrNo}, {mrYes, mrYes}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escape);
    QTimer::singleShot(0, [] {
      if (QWidget* box = QApplication::activeModalWidget()) {
        QCoreApplication::postEvent(box, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        QCoreApplication::postEvent(box, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier));
      }
    });
    MessageRequest request{"Stop fitting?", mtConfirmation, mbYes | mbNo, true, 0, 0};
    request.EscapeResult = c.escape;
    EXPECT_EQ(ShowMessageBox(request), c.expected);
  }
}

TEST(FileDialogs, AnsweredOrCancelled) {
  TScriptedResponder person;
  ResponderScope scope(&person);
  // Answers are taken in order. The path answers the save dialog and replaces FileName.
  // std::nullopt answers the open dialog as Cancel, so Execute returns false and "c.dat" stays.
  person.QueueFile(std::string("/tmp/a.gph"));
  person.QueueFile(std::nullopt);
  TSaveDialog save;
  save.Title = "Save";
  save.Filter = "Files(.gph)|*.gph|All|*.*";
  save.FileName = "b.gph";
  EXPECT_TRUE(save.Execute());
  EXPECT_EQ(save.FileName, "/tmp/a.gph");
  TOpenDialog open;
  open.FileName = "c.dat";
  EXPECT_FALSE(open.Execute());
  EXPECT_EQ(open.FileName, "c.dat");
  ASSERT_EQ(person.FileDialogs.size(), 2u);
  EXPECT_TRUE(person.FileDialogs[0].Save);
  EXPECT_EQ(person.FileDialogs[0].Filter, "Files(.gph)|*.gph|All|*.*");
  EXPECT_FALSE(person.FileDialogs[1].Save);
}

TEST(FileDialogs, MultiSelectionTakesTheWholeList) {
  TScriptedResponder person;
  ResponderScope scope(&person);
  // There are four answers for four Execute calls: a list of three, a cancel, an empty list, and a
  // list of two that a single-selection dialog receives.
  person.QueueFiles(std::vector<std::string>{"/d/r1.sp", "/d/r2.sp", "/d/r3.sp"});
  person.QueueFiles(std::nullopt);
  person.QueueFiles(std::vector<std::string>{});  // nothing chosen counts as Cancel
  person.QueueFiles(std::vector<std::string>{"/d/s1.sp", "/d/s2.sp"});
  TOpenDialog group;
  group.MultiSelect = true;
  group.Title = "Group";
  group.InitialDir = "/d";
  EXPECT_TRUE(group.Execute());
  EXPECT_EQ(group.Files, (std::vector<std::string>{"/d/r1.sp", "/d/r2.sp", "/d/r3.sp"}));
  // FileName follows the first name of the chosen list.
  EXPECT_EQ(group.FileName, "/d/r1.sp");
  // Cancel and an empty choice leave the earlier names.
  EXPECT_FALSE(group.Execute());
  EXPECT_FALSE(group.Execute());
  EXPECT_EQ(group.Files.size(), 3u);
  EXPECT_EQ(group.FileName, "/d/r1.sp");
  // A single-selection dialog takes the first name of a queued list.
  TOpenDialog one;
  EXPECT_TRUE(one.Execute());
  EXPECT_EQ(one.FileName, "/d/s1.sp");
  EXPECT_EQ(one.Files, std::vector<std::string>{"/d/s1.sp"});
  ASSERT_EQ(person.FileDialogs.size(), 4u);
  EXPECT_TRUE(person.FileDialogs[0].MultiSelect);
  EXPECT_EQ(person.FileDialogs[0].Title, "Group");
  EXPECT_EQ(person.FileDialogs[0].InitialDir, "/d");
  EXPECT_FALSE(person.FileDialogs[3].MultiSelect);
}

// A responder that knows only single names still answers a group dialog.
class OneNameResponder : public TScriptedResponder {
 public:
  bool OnFileGroupDialog(const TFileDialogRequest& request, std::vector<std::string>& names) override {
    // The base TResponder handles the group dialog. The test shows it falls back to OnFileDialog
    // and wraps that one name in a list.
    return TResponder::OnFileGroupDialog(request, names);
  }
  bool OnFileDialog(const TFileDialogRequest&, std::string& name) override {
    name = "/d/only.sp";
    return true;
  }
};

TEST(FileDialogs, GroupDialogFallsBackToOneName) {
  OneNameResponder person;
  ResponderScope scope(&person);
  TOpenDialog group;
  group.MultiSelect = true;
  EXPECT_TRUE(group.Execute());
  EXPECT_EQ(group.Files, std::vector<std::string>{"/d/only.sp"});
  // A save dialog never takes several names.
  TSaveDialog save;
  save.MultiSelect = true;
  // Even with MultiSelect set, the save dialog goes the single-name way, so the answer lands in
  // FileName.
  EXPECT_TRUE(save.Execute());
  EXPECT_EQ(save.FileName, "/d/only.sp");
}

TEST(Canvas, PixelsLinesRectanglesAndText) {
  TBitmap bitmap(20, 10);
  TCanvas& canvas = bitmap.Canvas();
  // A new bitmap is white. Reading outside it gives NoPixelColor, and writing outside it is
  // dropped.
  EXPECT_EQ(canvas.Pixel(0, 0), 0xFFFFFFu);
  EXPECT_EQ(canvas.Pixel(20, 0), NoPixelColor);
  canvas.SetPixel(-1, 3, 0xFF0000);  // outside: ignored
  canvas.SetPixel(3, 4, 0x123456);
  EXPECT_EQ(canvas.Pixel(3, 4), 0x123456u);

  // A line covers its start and stops one pixel short of its end.
  canvas.Pen.Color = 0x00FF00;
  canvas.MoveTo(0, 0);
  // Pixels 0 to 4 are painted and pixel 5 is not, while the pen position moves on to x 5.
  canvas.LineTo(5, 0);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(canvas.Pixel(x, 0), 0x00FF00u) << x;
  EXPECT_EQ(canvas.Pixel(5, 0), 0xFFFFFFu);
  EXPECT_EQ(canvas.PenX(), 5);
  // From (5, 0) downward, only rows 0 to 9 of the 10-pixel-high bitmap can be painted, and row 9
  // is checked.
  canvas.LineTo(5, 100);  // runs off the bitmap: clipped
  EXPECT_EQ(canvas.Pixel(5, 9), 0x00FF00u);

  canvas.Brush.Color = 0x000000;
  canvas.Pen.Color = 0xFF0000;
  // The outline uses the pen colour over columns 10 to 13 and rows 2 to 5. The inside takes the
  // brush colour. (14, 6) stays white, so the right and bottom edges are exclusive.
  canvas.Rectangle(10, 2, 14, 6);
  EXPECT_EQ(canvas.Pixel(10, 2), 0xFF0000u);
  EXPECT_EQ(canvas.Pixel(13, 5), 0xFF0000u);
  EXPECT_EQ(canvas.Pixel(11, 3), 0x000000u);
  EXPECT_EQ(canvas.Pixel(14, 6), 0xFFFFFFu);

  TBitmap text(60, 30);
  text.Canvas().Brush.Color = 0x000000;
  text.Canvas().Font.Color = 0x00FF00;
  // The text background takes the brush colour, so (0, 0) is black. The glyph's lime must appear
  // somewhere in the first 20 columns.
  text.Canvas().TextOut(0, 0, "W");
  bool lime = false;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 20; ++x) lime = lime || text.Canvas().Pixel(x, y) == 0x00FF00u;
  EXPECT_TRUE(lime);
  EXPECT_EQ(text.Canvas().Pixel(0, 0), 0x000000u);
}

TEST(Canvas, BitmapGrowsKeepingItsPictureAndSavesAsBmp) {
  TBitmap bitmap(4, 4);
  bitmap.Canvas().SetPixel(1, 1, 0xABCDEF);
  // Growing from 4x4 to 8x6 keeps the old pixels and fills the new area with white.
  bitmap.SetSize(8, 6);
  EXPECT_EQ(bitmap.Width(), 8);
  EXPECT_EQ(bitmap.Canvas().Pixel(1, 1), 0xABCDEFu);
  EXPECT_EQ(bitmap.Canvas().Pixel(7, 5), 0xFFFFFFu);

  QTemporaryDir dir;
  const std::string name = dir.filePath("g.bmp").toStdString();
  ASSERT_TRUE(bitmap.SaveToFile(name));
  QImage back(QString::fromStdString(name));
  ASSERT_EQ(back.width(), 8);
  // The alpha byte that QImage returns is masked off before the colour is compared.
  EXPECT_EQ(back.pixel(1, 1) & 0xFFFFFFu, 0xABCDEFu);
  // Saving into a directory that does not exist returns false.
  EXPECT_FALSE(bitmap.SaveToFile(dir.filePath("missing/g.bmp").toStdString()));
}

TEST(Images, PictureFollowsTheControlAndClicksReachTheHandler) {
  TForm form;
  auto* image = form.Add<TImage>("Image2");
  // The picture follows the control's bounds, so with 516x323 the pixel (515, 322) is the last one
  // inside.
  image->SetBounds(0, 100, 516, 323);
  image->Canvas().SetPixel(515, 322, 0);
  EXPECT_EQ(image->Picture().Width(), 516);
  EXPECT_EQ(image->Canvas().Pixel(515, 322), 0u);
  int clicks = 0, cx = -1, cy = -1;
  TMouseButton which = mbMiddle;
  image->OnMouseDown = [&](TMouseButton b, TShiftState, int x, int y) {
    ++clicks;
    which = b;
    cx = x;
    cy = y;
  };
  form.Show();
  // The button and the control-relative coordinates reach OnMouseDown unchanged. Once the image is
  // hidden, a click reaches no handler.
  image->ClickAt(40, 50, mbRight);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(which, mbRight);
  EXPECT_EQ(cx, 40);
  EXPECT_EQ(cy, 50);
  image->Hide();
  image->ClickAt(1, 1);
  EXPECT_EQ(clicks, 1);
}

TEST(Controls, ListsGridsAndRadioGroups) {
  TForm form;
  auto* radio = form.Add<TRadioGroup>("RadioGroup1");
  radio->SetBounds(0, 0, 200, 100);
  int clicks = 0;
  radio->OnClick = [&] { ++clicks; };
  radio->SetItems({"a", "b", "c", "d", "e"});
  radio->SetColumns(2);
  EXPECT_EQ(radio->ItemIndex(), -1);
  // Setting the index to 3 fires OnClick once. -1 clears the choice, and 9, past the five items,
  // leaves -1.
  radio->SetItemIndex(3);
  EXPECT_EQ(radio->ItemIndex(), 3);
  EXPECT_EQ(clicks, 1);
  radio->SetItemIndex(-1);
  EXPECT_EQ(radio->ItemIndex(), -1);
  radio->SetItemIndex(9);
  EXPECT_EQ(radio->ItemIndex(), -1);

  auto* grid = form.Add<TStringGrid>("StringGrid1");
  grid->SetColCount(3);
  grid->SetRowCount(4);
  grid->SetFixedRows(1);
  // Grid cells are addressed column first: with 3 columns and 4 rows, (2, 3) is the last cell.
  // Reading out of range gives "", and writing out of range is dropped.
  grid->SetCell(2, 3, "x");
  EXPECT_EQ(grid->Cell(2, 3), "x");
  EXPECT_EQ(grid->Cell(5, 5), "");
  grid->SetCell(5, 5, "ignored");
  grid->Show();
  // The SetCell helper refuses fixed row 0 and accepts row 1.
  EXPECT_FALSE(SetCell(form, "StringGrid1", 1, 0, "fixed row"));
  EXPECT_TRUE(SetCell(form, "StringGrid1", 1, 1, "7"));
  EXPECT_EQ(grid->Cell(1, 1), "7");

  // A cell left in its editor: reading and changing the grid take the typed text
  // and close the editor, without the view's complaints about foreign editors.
  {
    // This is static because qInstallMessageHandler takes a plain function pointer, which only a
    // lambda without captures converts to.
    static std::vector<std::string> warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
      warnings.push_back(m.toStdString());
    });
    grid->SetEditing(true);
    auto* table = static_cast<QTableWidget*>(grid->Widget());
    // QTableWidget counts row first, so table cell (2, 1) is grid Cell(1, 2).
    table->setCurrentCell(2, 1);
    table->editItem(table->item(2, 1));
    auto* editor = qobject_cast<QLineEdit*>(table->indexWidget(table->currentIndex()));
    ASSERT_NE(editor, nullptr);
    editor->setText("12.5");
    // Reading the cell while its editor is open returns the typed "12.5" and closes the editor,
    // which the null index widget confirms.
    EXPECT_EQ(grid->Cell(1, 2), "12.5");
    EXPECT_EQ(table->indexWidget(table->currentIndex()), nullptr);
    // The editor is reopened, then the rows are shrunk and regrown under it. processEvents runs
    // any deferred work so its warnings are caught before the earlier handler returns.
    table->editItem(table->item(2, 1));
    grid->SetRowCount(2);
    grid->SetRowCount(4);
    QCoreApplication::processEvents();
    qInstallMessageHandler(previous);
    for (const std::string& w : warnings)
      EXPECT_TRUE(w.find("commitData") == std::string::npos && w.find("closeEditor") == std::string::npos) << w;
  }

  auto* combo = form.Add<TComboBox>("ComboBox1");
  for (auto s : {"x", "y"}) combo->Add(s);
  // Index 5 lies past the two items, so it gives -1. Index 1 selects "y".
  combo->SetItemIndex(5);
  EXPECT_EQ(combo->ItemIndex(), -1);
  combo->SetItemIndex(1);
  EXPECT_EQ(combo->Text(), "y");

  auto* checks = form.Add<TCheckListBox>("CheckListBox1");
  checks->Add("one");
  checks->Add("two");
  EXPECT_TRUE(SetChecked(form, "CheckListBox1", 1, true));
  EXPECT_FALSE(checks->Checked(0));
  EXPECT_TRUE(checks->Checked(1));
  // Index 2 lies past the two items, so SetChecked reports false.
  EXPECT_FALSE(SetChecked(form, "CheckListBox1", 2, true));
}

TEST(Controls, MemoKeepsTheBytesOfAFileItSaves) {
  QTemporaryDir dir;
  const std::string name = dir.filePath("a.ini").toStdString();
  // The bytes are written raw. Loading splits them into two lines, and saving must give back the
  // non-ASCII bytes unchanged, with each CRLF written as LF.
  const QByteArray bytes("* comment \x8f\xe0\r\nIS\r\n");
  {
    QFile f(QString::fromStdString(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  TForm form;
  auto* memo = form.Add<TMemo>("Memo1");
  ASSERT_TRUE(memo->LoadFromFile(name));
  ASSERT_EQ(memo->LineCount(), 2);
  EXPECT_EQ(memo->Line(1), "IS");
  ASSERT_TRUE(memo->SaveToFile(name));
  QFile f(QString::fromStdString(name));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("* comment \x8f\xe0\nIS\n"));
  // Loading a file that does not exist returns false.
  EXPECT_FALSE(memo->LoadFromFile(dir.filePath("none").toStdString()));
}

TEST(Menus, ItemsActOnlyWhenEnabled) {
  TForm form;
  TMainMenu menu;
  TMenuItem* file = menu.Add("File1", "&File");
  TMenuItem* exit = file->Add("Exit1", "Exit");
  TMenuItem* test = menu.Add("Test1", "&Test");
  form.SetMenu(&menu);
  int exits = 0, tests = 0;
  exit->OnClick = [&] { ++exits; };
  test->OnClick = [&] { ++tests; };
  menu.Find("Exit1")->Click();
  test->Click();
  exit->SetEnabled(false);
  // A disabled item's Click does nothing, so exits stays at 1.
  exit->Click();
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(tests, 1);
  file->Click();  // has sub-items: no action of its own
  EXPECT_EQ(menu.Find("nothing"), nullptr);
  form.SetBounds(0, 0, 630, 470);
  // The 470 pixels include the menu bar and frame. The client area must lie between 424 and 469.
  EXPECT_LT(form.ClientHeight(), 470);
  EXPECT_GE(form.ClientHeight(), 424);
}

// The drop-down menus are windows of their own, and the message boxes too: both
// take the program's font, and a box asked for at a place it would hang off the
// screen from is moved onto it.
TEST(Menus, DropDownsAndMessageBoxesTakeTheProgramsFont) {
  TForm form;
  TMainMenu menu;
  TMenuItem* file = menu.Add("File1", "&File");
  file->Add("Exit1", "Exit");
  form.SetMenu(&menu);
  // The form's font reaches the drop-down menu belonging to the File action and the menu bar
  // itself.
  form.SetFont(TFont{0x000000, 14, false, false});
  ASSERT_NE(file->Action()->menu(), nullptr);
  EXPECT_EQ(file->Action()->menu()->font().pointSize(), 14);
  EXPECT_EQ(menu.Bar()->font().pointSize(), 14);

  ASSERT_EQ(CurrentResponder(), nullptr);
  // The standard dialog font applies to message boxes. It is reset to TFont{} after the box so
  // that later tests see the default.
  SetStandardDialogFont(TFont{0x000000, 14, false, false});
  int size = 0;
  QRect shown, room;
  // After 50 ms the timer records the box's font size, its geometry and the available screen area,
  // then clicks Ok to end the box's loop.
  QTimer::singleShot(50, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    size = box->font().pointSize();
    shown = box->geometry();
    room = box->screen()->availableGeometry();
    box->button(QMessageBox::Ok)->click();
  });
  // far is at least the screen's width and height, so a box asked for at (far, far) would start
  // off the screen on both axes.
  const int far = std::max(ScreenWidth(), ScreenHeight());
  EXPECT_EQ(ShowMessageBox({"Output file failure: possibly shared or read only", mtInformation, mbOK, false, far, far}),
            mrOk);
  SetStandardDialogFont(TFont{});
  EXPECT_EQ(size, 14);
  EXPECT_TRUE(room.contains(shown)) << shown.x() << ", " << shown.y();
}

// A form larger than the screen is shown as large as the screen allows, and its
// controls scroll into view; it keeps its own size. An empty one does not scroll.
TEST(Forms, AFormLargerThanTheScreenLiesOnItAndScrolls) {
  TwoButtonForm form;
  // The form is 300 pixels wider and 200 higher than the screen. Width and Height keep these
  // values, while the shown size is capped at the screen.
  const int width = ScreenWidth() + 300, height = ScreenHeight() + 200;
  form.SetBounds(0, 0, width, height);
  form.Ok->SetBounds(width - 80, height - 40, 60, 24);
  form.Show();
  EXPECT_EQ(form.Width(), width);
  EXPECT_EQ(form.Height(), height);
  EXPECT_LE(form.ShownWidth(), ScreenWidth());
  EXPECT_LE(form.ShownHeight(), ScreenHeight());
  // The client area stays close to the full size, within 20 and 16 pixels, so the far Ok button
  // still exists and can be clicked.
  EXPECT_GE(form.ClientWidth(), width - 20);
  EXPECT_GE(form.ClientHeight(), height - 16);
  form.Ok->Click();  // still there to be pressed
  EXPECT_FALSE(form.Visible());

  TForm empty;
  empty.SetBounds(0, 0, width, height);
  empty.Show();
  // A form without controls has nothing to scroll, so its client size equals its shown size.
  EXPECT_EQ(empty.ClientWidth(), empty.ShownWidth());
  EXPECT_EQ(empty.ClientHeight(), empty.ShownHeight());
}

TEST(Clipboard, LinkGoesBesideThePlainText) {
  SetClipboardText("user's text");
  TDdeServerConv topic("Topic1");
  TDdeServerItem item(&topic, "Items1");
  item.Text = "Server Test string ";
  item.CopyToClipboard();
  // CopyToClipboard leaves the plain text as it was and adds the link, made of the name, the topic
  // and the item joined by "|" and "!".
  EXPECT_EQ(ClipboardText(), "user's text");
  EXPECT_EQ(ClipboardLink(), "rivar|Topic1!Items1");
}

TEST(Application, MainFormCloseTerminatesAndWaitsSleep) {
  TApplication& app = *Application;
  ASSERT_EQ(app.MainForm(), nullptr);
  TForm* main = nullptr;
  // The first form created becomes the MainForm, and the second does not replace it.
  app.CreateForm(main);
  TForm* second = nullptr;
  app.CreateForm(second);
  EXPECT_EQ(app.MainForm(), main);

  // No message at all: the bounded wait sleeps the whole time and reports it.
  app.ProcessMessages();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(app.HandleMessageWithin(50));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));

  // The main loop returns as soon as the person has nothing more to do.
  TScriptedResponder person;
  ResponderScope scope(&person);
  int rounds = 0;
  // Run calls the queued wait callbacks in turn. Once the queue is empty it returns without
  // setting Terminated.
  person.QueueWait([&] { ++rounds; });
  app.Run();
  EXPECT_EQ(rounds, 1);
  EXPECT_FALSE(app.Terminated());

  // Closing the main form ends the loop for good.
  main->Show();
  // Closing the main form inside the first wait ends the loop, so the second wait must never run.
  person.QueueWait([&] { main->Close(); });
  person.QueueWait([&] { ADD_FAILURE() << "the loop ran on after the main form closed"; });
  app.Run();
  EXPECT_TRUE(app.Terminated());
  second->Show();
  second->Close();  // not the main form: nothing more
  // The forms are destroyed and the flag is cleared so that later tests start with no main form
  // and no termination.
  app.DestroyForms();
  app.ResetTerminated();
  EXPECT_EQ(app.MainForm(), nullptr);
}

TEST(Forms, RealModalLoopEndsWhenAButtonIsPressed) {
  // No responder: the form's own loop runs until a click closes it.
  ASSERT_EQ(CurrentResponder(), nullptr);
  TwoButtonForm form;
  // The click comes 50 ms into the form's own modal loop. The plain Close that follows gives
  // mrCancel.
  QTimer::singleShot(50, [&] { form.Ok->Click(); });
  EXPECT_EQ(form.ShowModal(), mrOk);
  QTimer::singleShot(50, [&] { form.Close(); });
  EXPECT_EQ(form.ShowModal(), mrCancel);
}

TEST(Forms, KeysOfAFormOpenedFromAKeyAreStillPreviewed) {
  // Enter on the first form presses a button that shows a second form modally;
  // Esc there must reach the second form's preview.
  TwoButtonForm outer, inner;
  inner.SetKeyPreview(true);
  outer.SetKeyPreview(true);
  outer.Ok->SetDefault(true);
  bool innerSawEsc = false;
  inner.OnKeyPress = [&](char& key) {
    if (key == 27) {
      innerSawEsc = true;
      key = 0;
      inner.Close();
    }
  };
  outer.Ok->OnClick = [&] {
    // The timer is armed before inner.ShowModal blocks, so the Esc arrives inside the inner modal
    // loop, nested within the outer form's handling of Enter.
    QTimer::singleShot(20, [&] { PressKey(inner, VK_ESCAPE); });
    inner.ShowModal();
  };
  outer.Show();
  outer.Edit->Widget()->setFocus();
  PressKey(outer, VK_RETURN);
  EXPECT_TRUE(innerSawEsc);
}

// The growth of a larger font makes room for any text of the program's faces:
// a caption as wide and as tall at its size as its place at 10 points, grown.
TEST(Canvas, TextGrowthMakesRoomForTextOfTheLargerFont) {
  // Size 10 is the reference size, so its growth is exactly 1. For 12 and 14 the growth must be at
  // least size / 10 − 0.05, for example at least 1.35 at 14 points.
  EXPECT_EQ(TextGrowth(10), 1.0);
  EXPECT_LT(TextGrowth(8), 1.0);
  const char* const captions[] = {"OK", "Cancel", "Make the Powder Indexing", "N of Iterations =",
                                  "0.1000000+16", "Display STOP-button while fitting"};
  TBitmap bitmap(10, 10);
  TCanvas& c = bitmap.Canvas();
  for (const int size : {12, 14}) {
    const double growth = TextGrowth(size);
    EXPECT_GT(growth, size / 10.0 - 0.05) << size;
    for (const bool fixed : {false, true})
      for (const char* caption : captions) {
        c.Font = TFont{};
        c.Font.Bold = true;
        c.Font.FixedPitch = fixed;
        // Each caption is measured in bold at the default font, then at the larger size. The new
        // width and height may exceed the default ones times the growth by at most one pixel.
        const int width = c.TextWidth(caption), height = c.TextHeight(caption);
        c.Font.Size = size;
        // A pixel for the rounding of each place.
        EXPECT_LE(c.TextWidth(caption), width * growth + 1) << size << " " << caption;
        EXPECT_LE(c.TextHeight(caption), height * growth + 1) << size << " " << caption;
      }
  }
}
