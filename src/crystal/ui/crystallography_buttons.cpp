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
  KeepDialogResult() : saved_(DialogResult) {}
  ~KeepDialogResult() { DialogResult = saved_; }
  KeepDialogResult(const KeepDialogResult&) = delete;
  KeepDialogResult& operator=(const KeepDialogResult&) = delete;

 private:
  int saved_;
};

std::string CellLine(const char* caption, double value, double error) {
  std::string line = caption;
  line += FormatReal(11, 5, value);
  if (error != 0) line += " +-" + FormatReal(9, 5, error);
  return line;
}

}  // namespace

void ShowDirectLatticeClick() {
  KeepDialogResult keep;
  ShowTextForm(0, 300, 450, 1);
  const int phases = std::clamp(NPhases, 0, MaxPhases);
  for (int k = 1; k <= phases; ++k) {
    const LATTICE& p = Phases[static_cast<std::size_t>(k)];
    Form3->Memo1->AddLine(" UNIT CELL,  PHASE " + std::to_string(k));
    Form3->Memo1->AddLine(CellLine("  a     = ", p.A, p.CellErrors[1]));
    Form3->Memo1->AddLine(CellLine("  b     = ", p.B, p.CellErrors[2]));
    Form3->Memo1->AddLine(CellLine("  c     = ", p.C, p.CellErrors[3]));
    Form3->Memo1->AddLine(CellLine("  alpha = ", p.Alpha, p.CellErrors[4]));
    Form3->Memo1->AddLine(CellLine("  beta  = ", p.Beta, p.CellErrors[5]));
    Form3->Memo1->AddLine(CellLine("  gamma = ", p.Gamma, p.CellErrors[6]));
    Form3->Memo1->AddLine(CellLine("  V     = ", p.Volume, 0));
  }
  for (int k = 1; k <= phases; ++k) {
    if (PhaseMagnetic[static_cast<std::size_t>(k)] != 1) continue;
    CalcMagneticAngles(k, 1);
    Form3->Memo1->AddLine(" MAGNETIC ANGLES, PHASE " + std::to_string(k));
    Form3->Memo1->AddLine("  Phi_a = " + FormatReal(8, 2, GridResults[1]));
    Form3->Memo1->AddLine("  Phi_b = " + FormatReal(8, 2, GridResults[2]));
    Form3->Memo1->AddLine("  Phi_c = " + FormatReal(8, 2, GridResults[3]));
  }
  SetupLabel(Form3->Label1, 5, 370, LabelColor, clWhite, " Changes through the Rietveld fit only ");
  Form3->ShowModal();
}

void BrowseClick() {
  BrowseRequested = true;
  if (Form2) Form2->Close();
}

void ShowSpaceGroupClick() {
  if (!Form2) return;
  KeepDialogResult keep;
  const int k = std::clamp(CurrentPhase, 1, MaxPhases);
  LATTICE& p = Phases[static_cast<std::size_t>(k)];
  double group = 0, setting = 0;
  DialogResult = 1;
  StrToRealLoose(Form2->StringGrid1->Cell(0, 0), group);
  StrToRealLoose(Form2->StringGrid1->Cell(0, 1), setting);
  if (DialogResult == 0 || Round(group) <= 0) {
    ShowMsg("Error, wrong space group");
    return;
  }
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
