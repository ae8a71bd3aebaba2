#include "shell/startup.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "core/help_texts.h"
#include "core/analysis_state.h"
#include "core/common.h"
#include "core/least_squares.h"
#include "core/peak_model.h"
#include "core/random.h"
#include "core/settings_files.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "core/ui/dialog_helpers.h"
#include "core/ui/text_window.h"
#include "crystal/fourier_map.h"
#include "crystal/parameter_block.h"
#include "crystal/space_groups.h"
#include "indexing/cell_search.h"
#include "platform/clipboard.h"
#include "platform/dialogs.h"
#include "platform/forms.h"
#include "platform/system.h"
#include "shell/graph_area.h"
#include "shell/main_window.h"
#include "shell/options_dialogs.h"
#include "shell/point_popup.h"
#include "spectra/events.h"
#include "spectra/peak_model_tools.h"
#include "spectra/spectrum_io.h"

namespace {

// The start directory with one separator at its end.
std::string DirWithSeparator(const std::string& dir) {
  if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) return dir;
  return dir + "/";
}

// The main window's data-exchange server: one conversation with one item.
TDdeServerConv Topic1("Topic1");
TDdeServerItem Items1(&Topic1, "Items1");

// Step 13: every phase back to the default phase.
void ResetPhaseDefaults() {
  for (int k = 1; k <= MaxPhases; ++k) {
    LATTICE& p = Phases[k];
    p.CrystalSystem = 1;
    p.LatticeType = 0;
    p.GroupNumber = 1;
    p.Setting = 1;
    p.Centric = 0;
    p.AtomCount = 0;
    p.HklCount = 0;
    LoadGroupTransformations(k);
    p.MomentDirection[1] = 0;
    p.MomentDirection[2] = 0;
    p.MomentDirection[3] = 1;
    p.A = p.B = p.C = 4.0;
    p.Alpha = p.Beta = p.Gamma = 90.0;
    for (int j = 1; j <= MaxSymmetryOperations; ++j)
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) p.MagneticRotation[r][c][j] = r == c ? 1.0 : 0.0;
    p.IsMagnetic = false;
    p.NonStdFromFile = p.NonStdFromScreen = p.NonStdFromDataBase = false;
  }
}

// Step 15: every reflection record cleared, its intensity weight back to 1.
void ResetReflections() {
  for (int i = 1; i <= MaxHklEntries; ++i)
    for (int k = 1; k <= MaxPhases; ++k) Hkls[i][k] = HKLREC{};
}

}  // namespace

std::string DefaultResultsFileName(const std::string& dir, std::time_t t) {
  return DirWithSeparator(dir) + "m" + FormatDateTime("dd", t) + FormatDateTime("hhnn", t) + ".res";
}

void InitialLayout() {
  LayoutMainForm(2.0, 1.0);
  LayoutForm2(2.0, 1.0);
  LayoutForm2(1.0, 1.0);
  ScreenScale = 1.0;
  ResetMainWindow();
}

namespace {

// The dialog loop of the results file: false when the program is to end.
bool AskResultsFile(int& defaultItem, bool& commentsConfirmed) {
  for (;;) {
    DialogTitle = "Enter file name";
    OpenDialogForm(0, 630, 430, false);
    SelectHelpBlock("start_up");
    Form2->SetColor(ButtonFaceColor());
    SetupLabel(Form2->Label4, 10, 40, ButtonFaceColor(), clNavy, "The analysis results are saved in an output file ");
    SetupLabel(Form2->Label3, 10, 58, ButtonFaceColor(), clNavy, "Standard output file name = m(day hour min).res");
    SetChoices({"Change the file name", "Abort", "Go on", " Put comments to the output file "}, defaultItem);
    SetupRadioGroup(Form2->RadioGroup1, 1, 200, 135, 260, 150, LabelColor);
    SetupLabel(Form2->Label1, 10, 76, ButtonFaceColor(), clNavy, "Output file:  " + ResFileName);
    // A long folder takes more lines, and the choices move down below them.
    const int nameBottom = FitLabelIntoForm(Form2->Label1, Form2->Button1->Top() - ScaleToForm(150 + 8));
    Form2->RadioGroup1->SetPosition(Form2->RadioGroup1->Left(),
                                    std::max(Form2->RadioGroup1->Top(), nameBottom + ScaleToForm(8)));
    const int result = Form2->ShowModal();
    // Cancel or Esc is no choice of an item: it ends the program like "Abort".
    const int item = result == mrOk ? Form2->RadioGroup1->ItemIndex() : 1;
    defaultItem = 3;
    switch (item) {
      case 0:
        EnterFileName(ResFileName, 1);
        if (DialogResult == 0) return false;
        break;
      case 2:
        return true;
      case 3:
        commentsConfirmed = EnterResComments();
        break;
      default:
        DialogResult = 0;
        return false;
    }
  }
}

}  // namespace

void StartUpDialog() {
  MainMode = 0;
  DialogResult = 1;
  if (SpectrumDir.empty()) SpectrumDir = StartDir;
  int defaultItem = 3;
  const std::string dir = DirWithSeparator(StartDir);
  ResFileName = DefaultResultsFileName(StartDir, Now());
  Form2->OpenDialog1.Title = "   Select the file";
  bool commentsConfirmed = false;
  // The Help of the first dialog in the language the person chose last time.
  if (FileExists(dir + "rivar.fn")) LoadHelpLanguage(dir + "rivar.fn");

  // A results file that cannot be created sends the user back to the dialog:
  // nothing of the analysis exists yet, so the program cannot run without it.
  for (;;) {
    if (!AskResultsFile(defaultItem, commentsConfirmed)) {
      DialogResult = 0;
      return;
    }
    errno = 0;
    std::string refusal;
    ProtocolFile = OpenOutputFile(ResFileName, false, refusal);
    IoOK = ProtocolFile != nullptr;
    if (IoOK) break;
    ShowMsg(refusal.empty() ? OutputFailureText(errno) : refusal);
  }
  if (commentsConfirmed)
    for (const std::string& line : Form2->Memo1->Lines()) WriteProtocolLine(line);

  if (FileExists(dir + "rivar.fn")) LoadScreenSettings(dir + "rivar.fn");
  if (ScreenScale != 1.0) {
    LayoutMainForm(ScreenScale, ScreenScale);
    LayoutForm2(ScreenScale, ScreenScale);
  } else if (FontSize != 10) {
    // The first layout again, in the font of the settings: the menus show in it
    // from the start.
    LayoutMainForm(2.0, 1.0);
  }
  CreateSpectra(StartDir);
  if (FileExists(dir + "rivar.def")) ReadWriteDefaultsFile(dir + "rivar.def", 0);
  CreatePeakModels();
  CreateFitObj();
  FourierPeakCount = 0;
  ResetPhaseDefaults();
  ResetAllAtoms();
  for (int k = 1; k <= MaxPhases; ++k) ResetAtom(Atoms[1][k]);
  ResetReflections();
  ModelBoundFirst = ModelBoundLast = 0;
  ParamFileName = StartDir;  // the parameter-file dialogs open in the start directory
  SetDefaultTK4();
  SelectHelpBlock("no_comments");
  if (TMenuItem* divider = Form1->MainMenu1->Find("N1")) divider->SetEnabled(false);
  IntervalFirst = Spectra[1]->AnalysisFirst;
  IntervalLast = Spectra[1]->AnalysisLast;
  IntervalLength = IntervalLast - IntervalFirst + 1;
  Items1.Text = "Server Test string ";
  Items1.CopyToClipboard();
  ResetAnalysisState();
  DialogResult = 1;
}

void ExitProgram() {
  bool ok = true;
  ConfirmUnsavedParameters(ok);
  if (!ok) return;
  FreeIndexFitObj();
  FreePeakSearcher();
  FreeFitObj();
  FreePeakModels();
  const std::string dir = DirWithSeparator(StartDir);
  std::string notWritten;
  if (!ReadWriteDefaultsFile(dir + "rivar.def", 1)) notWritten += "\n" + dir + "rivar.def";
  FreeSpectra();
  if (ProtocolFile) {
    std::fclose(ProtocolFile);
    ProtocolFile = nullptr;
  }
  EraseIfEmpty(ResFileName);
  if (!SaveScreenSettings(dir + "rivar.fn")) notWritten += "\n" + dir + "rivar.fn";
  // The settings of this run are lost for the next one: the person should know.
  if (!notWritten.empty()) ShowMsg("Settings not saved:" + notWritten);
  Application->Terminate();
}

int RunProgram(int argc, char** argv) {
  ResetRandom();
  TApplication& application = *Application;
  application.ResetTerminated();
  application.Initialize(argc, argv);
  SetMessageHandler(ShowMessageBox);
  InstallDialogHandlers();
  InstallBusyHandlers();

  ScreenScale = 1.0;
  FontSize = 10;
  StartDir = GetCurrentDir();
  IniFileName = StartDir;
  EventFileName = StartDir;

  application.CreateForm(Form1);
  application.CreateForm(Form4);
  application.CreateForm(Form2);
  application.CreateForm(Form3);
  InitialLayout();
  StartUpDialog();
  if (DialogResult != 0) {
    Form1->Show();
    application.Run();
  }
  application.Finalize();
  application.ResetTerminated();  // the object outlives the run (tests run several)
  Form1 = nullptr;
  Form4 = nullptr;
  Form2 = nullptr;
  Form3 = nullptr;
  SetMessageHandler(nullptr);
  return 0;
}
