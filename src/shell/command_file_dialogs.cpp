#include "shell/command_file_dialogs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/help_texts.h"
#include "core/analysis_state.h"
#include "core/code_page.h"
#include "core/common.h"
#include "core/exchange.h"
#include "core/file_names.h"
#include "core/messages.h"
#include "core/settings_files.h"
#include "core/ui/dialog_form.h"
#include "core/ui/dialog_helpers.h"
#include "crystal/ui/fit_setup_dialogs.h"
#include "crystal/ui/parameter_editor_dialogs.h"
#include "shell/command_files.h"

namespace {

// A command file larger than this is no command file.
constexpr unsigned long long MaxCommandFileSize = 64ull << 20;

bool AskNormalisation(bool& normalize, bool& absorb) {
  DialogTitle = "Normalization";
  OpenStandardDialog(0);
  SelectHelpBlock("ini_normalization");
  Form2->SetColor(clGray);
  SetupLabel(Form2->Label5, 25, 100, clGray, clWhite, " Is spectrum normalizing really needed? ");
  SetupLabel(Form2->Label6, 25, 220, clGray, clWhite, " Cancel if the spectrum already normalized.");
  SetChoices({"Normalize", "Correct for absorption"}, 0);
  PlaceCheckListBox(25, 150, 250, 40);
  Form2->CheckListBox1->SetChecked(0, true);
  Form2->CheckListBox1->SetChecked(1, true);
  Form2->ShowModal();
  if (DialogResult == 0) return false;
  normalize = Form2->CheckListBox1->Checked(0);
  absorb = Form2->CheckListBox1->Checked(1);
  return true;
}

// The start form of a reading: false after Cancel.
bool AskReadingOptions(const std::string& name, bool& stepWise) {
  DialogTitle = "Input of ini-file";
  const std::string label = "Ini-file= " + name;
  // The form grows with a long path so that the name shows whole, as far as the
  // screen goes; a longer name takes more lines, and the choices move below them.
  const int width = std::clamp(20 + 8 * static_cast<int>(label.size()), 400, 1000);
  OpenDialogForm(170, std::min(width, std::max(400, static_cast<int>(ScreenWidth() / DialogScale()))), 430, false);
  SelectHelpBlock("ini_reading");
  SetupLabel(Form2->Label5, 5, 50, LabelColor, clWhite, label);
  const int labelBottom = FitLabelIntoForm(Form2->Label5, Form2->Button1->Top() - ScaleToForm(38 + 16));
  SetChoices({" Proceed step-wise ", " No error diagnostics "}, 0);
  PlaceCheckListBox(30, 100, 270, 38);
  TCheckListBox* choices = Form2->CheckListBox1;
  choices->SetPosition(choices->Left(), std::max(choices->Top(), labelBottom + ScaleToForm(8)));
  Form2->CheckListBox1->SetChecked(0, false);
  Form2->CheckListBox1->SetChecked(1, NoErrorDiagnostics);
  Form2->ShowModal();
  if (DialogResult == 0) return false;
  stepWise = Form2->CheckListBox1->Checked(0);
  NoErrorDiagnostics = Form2->CheckListBox1->Checked(1);
  return true;
}

bool HasDotInName(const std::string& name) {
  const std::string native = NativeFileName(name);
  const auto slash = native.rfind('/');
  return native.find('.', slash == std::string::npos ? 0 : slash + 1) != std::string::npos;
}

}  // namespace

void SelectIniHelpText() { SelectHelpBlock("ini_reading"); }

void InstallCommandFileDialogs() {
  CommandFileWindows windows;
  windows.AskNormalisation = AskNormalisation;
  windows.Specify2Theta = Specify2ThetaDialog;
  windows.EditCellBounds = EditUnitCellBounds;
  SetCommandFileWindows(windows);
}

void ReadIniFile(bool IniSet) {
  InstallCommandFileDialogs();
  DialogResult = 1;
  if (IniFileName == " ") IniFileName.clear();
  bool go = true;
  ConfirmUnsavedParameters(go);
  if (!go) {
    DialogResult = 0;
    return;
  }
  std::string name;
  while (true) {
    name = IniFileName;
    DialogTitle = IniSet ? "Input Ini-file" : "Input TARQ dat-file";
    // The dialog is run here rather than through RunOpenDialog: a name typed without
    // extension is completed before its existence is tested.
    TOpenDialog& dialog = Form2->OpenDialog1;
    dialog.Title = DialogTitle;
    dialog.Filter = IniSet ? "Files(.ini)|*.ini|All|*.*|Dat|*.dat" : "Files(.dat)|*.dat|All|*.*|ini|*.ini";
    dialog.DefaultExt = IniSet ? "ini" : "dat";
    dialog.InitialDir = StartDir;
    dialog.FileName = FileExists(name) ? name : std::string();
    // A folder as the last name opens the dialog inside it, as the shared open
    // dialog does, rather than in its parent with the folder proposed as a file.
    std::error_code ec;
    if (!dialog.FileName.empty() && std::filesystem::is_directory(ResolveFileName(dialog.FileName), ec)) {
      dialog.InitialDir = dialog.FileName;
      dialog.FileName.clear();
    }
    if (!dialog.Execute()) {
      DialogResult = 0;
      return;
    }
    name = dialog.FileName;
    if (!HasDotInName(name)) name += ".ini";
    if (!IniSet || HasExtension(name, ".ini")) break;
    if (MessageDlg(ExtractExtension(name) + " is no ini extention. Still proceed?", mtWarning, mbYes | mbNo) == mrYes)
      break;
  }
  if (!FileExists(name)) {
    ShowMsg("No file " + name);
    DialogResult = 0;
    return;
  }
  std::ifstream f;
  std::string refusal;
  std::ostringstream text;
  if (OpenInputFile(name, f, MaxCommandFileSize, refusal)) {
    text << f.rdbuf();
    if (f.bad()) f.close();
  }
  if (!f.is_open()) {
    ShowMsg(refusal.empty() ? name + " can not be opened" : refusal);
    DialogResult = 0;
    return;
  }
  IniFileName = name;
  ResetAnalysisState();
  bool stepWise = false;
  if (!AskReadingOptions(name, stepWise)) {
    DialogResult = 0;
    return;
  }
  DialogResult = 1;
  RunCommandFile(text.str(), name, IniSet, stepWise);
  DialogResult = 1;
}
