/*
 * Button handlers for the dialog form: the direct-lattice text, the description and look-up of a
 * space group, and the full group list. The helpers these handlers call report failure through the
 * global DialogResult, which is also the answer of the dialog that owns the button. So each
 * handler that opens a window or calls such a helper holds a KeepDialogResult for its whole run.
 * ConnectSpaceGroupButtons attaches three of the handlers to Form2.
 */
#include "crystal/ui/crystallography_buttons.h"

#include <algorithm>
#include <string>

#include "core/analysis_state.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/text_lines.h"
#include "core/ui/dialog_form.h"
#include "core/ui/text_window.h"
#include "crystal/crystallography.h"
#include "crystal/space_groups.h"

namespace {

// The handlers run inside an open dialog whose answer they must not change.
class KeepDialogResult {
 public:
  // The result is saved on construction and written back on every return path, including early
  // error returns.
  KeepDialogResult() : saved_(DialogResult) {}
  ~KeepDialogResult() { DialogResult = saved_; }
  KeepDialogResult(const KeepDialogResult&) = delete;
  KeepDialogResult& operator=(const KeepDialogResult&) = delete;

 private:
  int saved_;
};

}  // namespace

void ShowDirectLattice(const PARREC* records, int count, const std::vector<std::string>& notes) {
  KeepDialogResult keep;
  // The window is 380 wide when notes come first, and 300 otherwise.
  ShowTextForm(0, notes.empty() ? 300 : 380, 450, 1);
  for (const std::string& line : notes) Form3->Memo1->AddLine(line);
  for (const std::string& line : DirectLatticeLines(records, count)) Form3->Memo1->AddLine(line);
  SetupLabel(Form3->Label1, 5, 370, LabelColor, clWhite, " Changes through the Rietveld fit only ");
  Form3->ShowModal();
}

void BrowseClick() {
  // No result is saved here, because closing Form2 is meant to end that dialog.
  BrowseRequested = true;
  if (Form2) Form2->Close();
}

void ShowSpaceGroupClick() {
  if (!Form2) return;
  KeepDialogResult keep;
  const int k = std::clamp(CurrentPhase, 1, MaxPhases);
  LATTICE& p = Phases[static_cast<std::size_t>(k)];
  double group = 0, setting = 0;
  // Setting DialogResult to 1 first lets a failed parse inside StrToRealLoose show up as 0. The
  // saved value is still put back on exit.
  DialogResult = 1;
  StrToRealLoose(Form2->StringGrid1->Cell(0, 0), group);
  StrToRealLoose(Form2->StringGrid1->Cell(0, 1), setting);
  // An empty, zero or negative group number is rejected before the phase is touched.
  if (DialogResult == 0 || Round(group) <= 0) {
    ShowMsg("Error, wrong space group");
    return;
  }
  // The old group and setting are saved so that a failed LoadGroupTransformations can put them
  // back.
  const int oldGroup = p.GroupNumber, oldSetting = p.Setting;
  p.GroupNumber = Round(group);
  p.Setting = Round(setting);
  LoadGroupTransformations(k);
  if (DialogResult == 0) {
    // The table has no such group: the phase keeps the one it had.
    p.GroupNumber = oldGroup;
    p.Setting = oldSetting;
    return;
  }
  ShowTextForm(5, 450, 450, 1);
  Form3->SetCaption("Space group " + std::to_string(p.GroupNumber) + " information");
  for (const std::string& line : SpaceGroupDescription(k)) Form3->Memo1->AddLine(line);
  Form3->ShowModal();
}

void FindSpaceGroupClick() {
  if (!Form2) return;
  KeepDialogResult keep;
  std::string name = Form2->StringGrid1->Cell(0, 0);
  DeleteBlanks(name);
  int number = 0;
  FindSpaceGroup(name, number);
  // When the symbol is not found, the grid cell keeps what the user typed.
  if (DialogResult == 0) return;
  Form2->StringGrid1->SetCell(0, 0, FormatReal(5, 0, number));
  ShowMsg("Group " + name + "\nSpace group= " + std::to_string(number) + ", setting= 1 or 2");
}

void ListSpaceGroupsClick() {
  KeepDialogResult keep;
  ListAllSpaceGroups();
  ShowTextForm(0, 600, 435, 2);
  Form3->ListBox1->Clear();
  for (int i = 1; i <= InfoText.Count; ++i) Form3->ListBox1->Add(InfoText.Lines[static_cast<std::size_t>(i)]);
  Form3->ShowModal();
}

void ConnectSpaceGroupButtons() {
  if (!Form2) return;
  Form2->Button10->OnClick = ShowSpaceGroupClick;
  Form2->Button11->OnClick = FindSpaceGroupClick;
  Form2->Button13->OnClick = ListSpaceGroupsClick;
}
