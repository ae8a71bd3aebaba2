/*
 * Shows message boxes and open or save file dialogs through Qt, or hands the request to the
 * installed responder, whose answer is returned as given. Without a responder or a QApplication,
 * both give a cancel answer: mrCancel or false. The font kept by SetStandardDialogFont is shared
 * by both kinds of dialog and applied only after it has been set.
 */
#include "platform/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <optional>

#include "platform/graphics.h"
#include "platform/qt_bridge.h"
#include "platform/responder.h"

namespace {

// mtInformation, mtCustom and any value the switch does not list all get "Information".
const char* CaptionOf(TMsgDlgType type) {
  switch (type) {
    case mtWarning: return "Warning";
    case mtError: return "Error";
    case mtConfirmation: return "Confirm";
    case mtInformation:
    case mtCustom: break;
  }
  return "Information";
}

// "desc|mask|desc|mask" to Qt's "desc (mask);;desc (mask)".
QString ToQtFilter(const std::string& filter) {
  const QStringList parts = ToQString(filter).split(QChar('|'));
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString masks = parts[i + 1];
    masks.replace(QChar(';'), QChar(' '));
    out << parts[i] + " (" + masks + ")";
  }
  // A last description with no mask, as in "Text|*.txt|Other", gets "Other (*)". An empty last
  // part, left by a trailing "|", is dropped.
  if (parts.size() % 2 == 1 && !parts.back().isEmpty()) out << parts.back() + " (*)";
  return out.join(";;");
}

// Function-local static, so it is built on first use; it stays empty until SetStandardDialogFont
// runs.
std::optional<QFont>& StandardDialogFont() {
  static std::optional<QFont> font;
  return font;
}

}  // namespace

void SetStandardDialogFont(const TFont& font) { StandardDialogFont() = ToQFont(font); }

int ShowMessageBox(const MessageRequest& request) {
  if (TResponder* responder = CurrentResponder()) return responder->OnMessage(request);
  if (!QApplication::instance()) return mrCancel;

  QMessageBox box;
  if (StandardDialogFont()) box.setFont(*StandardDialogFont());
  box.setWindowTitle(CaptionOf(request.Type));
  box.setText(ToQString(request.Text));
  switch (request.Type) {
    case mtWarning: box.setIcon(QMessageBox::Warning); break;
    case mtError: box.setIcon(QMessageBox::Critical); break;
    case mtConfirmation: box.setIcon(QMessageBox::Question); break;
    case mtInformation: box.setIcon(QMessageBox::Information); break;
    case mtCustom: box.setIcon(QMessageBox::NoIcon); break;
  }
  struct Choice {
    unsigned flag;
    QMessageBox::StandardButton button;
    int result;
  };
  // One table serves three steps: choosing the buttons shown, choosing the escape button, and
  // mapping the click back to a result.
  const Choice choices[] = {{mbYes, QMessageBox::Yes, mrYes},
                            {mbNo, QMessageBox::No, mrNo},
                            {mbOK, QMessageBox::Ok, mrOk},
                            {mbCancel, QMessageBox::Cancel, mrCancel},
                            {mbAbort, QMessageBox::Abort, mrAbort}};
  QMessageBox::StandardButtons buttons;
  for (const Choice& c : choices)
    if (request.Buttons & c.flag) buttons |= c.button;
  // When no flag in the table is set, the box still gets an OK button so it can be answered; that
  // click returns mrOk.
  if (!buttons) buttons = QMessageBox::Ok;
  box.setStandardButtons(buttons);
  // The escape button is set only when the escape result belongs to a button that is shown;
  // mrCancel with mbYes|mbNo leaves Qt's own choice.
  for (const Choice& c : choices)
    if (request.EscapeResult != mrNone && c.result == request.EscapeResult && (request.Buttons & c.flag))
      box.setEscapeButton(box.button(c.button));
  if (!request.Centred) {
    // At its place, or as near as the screen lets the whole box be seen.
    box.adjustSize();
    QPoint at(request.X, request.Y);
    if (const QScreen* screen = box.screen()) {
      const QRect room = screen->availableGeometry();
      // Example: available right edge 1919 and a 400-wide box. X=1700 becomes min(1700, 1520) =
      // 1520, and X=-50 becomes the left edge 0.
      at.setX(std::max(room.left(), std::min(at.x(), room.right() + 1 - box.width())));
      at.setY(std::max(room.top(), std::min(at.y(), room.bottom() + 1 - box.height() - 32)));
    }
    box.move(at);
  }
  box.exec();
  // clickedButton() is null when no button was clicked, so the loop matches nothing.
  QAbstractButton* clicked = box.clickedButton();
  for (const Choice& c : choices)
    if (clicked && clicked == box.button(c.button)) return c.result;
  // Closed by Esc or the close box: the box's way out.
  return EscapeAnswer(request);
}

// Open dialogs alone honour MultiSelect. Files and FileName are assigned only after a successful
// choice, so Cancel leaves them untouched.
bool TFileDialogBase::Execute() {
  const bool multi = MultiSelect && !save_;
  TFileDialogRequest request{save_, Title, FileName, InitialDir, Filter, DefaultExt, multi};
  if (TResponder* responder = CurrentResponder()) {
    std::vector<std::string> chosen;
    if (multi) {
      // An empty group counts as Cancel. A single name from OnFileDialog is kept even if it is
      // empty.
      if (!responder->OnFileGroupDialog(request, chosen) || chosen.empty()) return false;
    } else {
      std::string name;
      if (!responder->OnFileDialog(request, name)) return false;
      chosen.push_back(name);
    }
    Files = chosen;
    FileName = Files.front();
    return true;
  }
  if (!QApplication::instance()) return false;

  QString start = ToQString(FileName);
  // A relative FileName keeps only its last part under InitialDir: "/data" with "sub/a.txt" starts
  // at "/data/a.txt". An absolute FileName is used as it stands.
  if (!InitialDir.empty() && QFileInfo(start).isRelative())
    start = ToQString(InitialDir) + "/" + QFileInfo(start).fileName();
  else if (start.isEmpty())
    start = ToQString(InitialDir);
  QFileDialog dialog(nullptr, ToQString(Title), start, ToQtFilter(Filter));
  if (StandardDialogFont()) dialog.setFont(*StandardDialogFont());
  dialog.setAcceptMode(save_ ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save_ ? QFileDialog::AnyFile : multi ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  // The program asks about overwriting itself.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  if (!DefaultExt.empty()) dialog.setDefaultSuffix(ToQString(DefaultExt));
  if (!FileName.empty()) dialog.selectFile(ToQString(FileName));
  // Rejected, or accepted with no selection, gives false and keeps the old names.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  std::vector<std::string> chosen;
  for (const QString& name : dialog.selectedFiles()) chosen.push_back(FromQString(name));
  Files = chosen;
  FileName = Files.front();
  return true;
}
