/*
 * Hands the parameter block to the clipboard or to a file. The clipboard text is two address lines
 * followed by ParameterBlockLines, passed through the form's memo, whose Text joins the lines.
 * Saving offers the results file or a named file; MenuChoice records which one was taken, and IoOK
 * comes from WriteParameterFile.
 */
#include "crystal/ui/parameter_export.h"

#include "core/help_texts.h"
#include "core/analysis_state.h"
#include "core/common.h"
#include "core/exchange.h"
#include "core/messages.h"
#include "core/ui/dialog_form.h"
#include "core/ui/dialog_helpers.h"
#include "crystal/parameter_block.h"
#include "platform/clipboard.h"

int MenuChoice = 0;

std::vector<std::string> ClipboardParameterLines() {
  std::vector<std::string> lines = {"SERVER   =   RIVAR", "TOPIC    =   PARAMETERS"};
  for (std::string& line : ParameterBlockLines()) lines.push_back(std::move(line));
  return lines;
}

void SendParametersToClipboard() {
  TMemo* memo = Form2->Memo1;
  PlaceMemo(5, 290);
  memo->SetLines(ClipboardParameterLines());
  SetClipboardText(memo->Text());
}

void SaveParametersToFile() {
  // Both flags set means neither mode 0 nor mode 2 has a fit.
  if (FitPending[0] && FitPending[2]) {
    ShowMsg("No fitting yet performed");
    DialogResult = 0;
    return;
  }
  DialogTitle = "Enter the parameter file name";
  OpenStandardDialog(0);
  SelectHelpBlock("parameter_file");
  SetupLabel(Form2->Label1, 5, 150, LabelColor, clWhite, "If m.res, parameters -> res-file");
  SetChoices({" Save to res-file ", " Save to a file "}, 1);
  PlaceRadioGroup(1, 1, 20, 20, 270, 80);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  // Any item other than 1, including no selection, counts as the results file.
  const int choice = Form2->RadioGroup1->ItemIndex() == 1 ? 1 : 0;
  if (choice == 0) {
    MenuChoice = 0;
    for (const std::string& line : ParameterBlockLines()) WriteProtocolLine(line);
    return;
  }
  std::string name = ParamFileName;
  EditPrompt1 = " File name";
  EnterFileName(name, 1);
  if (DialogResult == 0) return;
  MenuChoice = 1;
  ParamFileName = name;
  IoOK = WriteParameterFile(name);
  if (!IoOK) {
    ShowMsg("Wrong filename");
    DialogResult = 0;
  }
}
