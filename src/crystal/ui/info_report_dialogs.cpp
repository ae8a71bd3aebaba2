/*
 * Report commands that first check there is something to show, then put lines built by the report
 * functions into the dialog form's list box. The phase and hkl reports open one window per phase,
 * and Cancel in any window stops the rest. AskIniFileName asks for an INI file name, keeps it and
 * opens that file for editing.
 */
#include "crystal/ui/info_report_dialogs.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/help_texts.h"
#include "core/analysis_state.h"
#include "core/crystal_records.h"
#include "core/exchange.h"
#include "core/messages.h"
#include "core/param_layout.h"
#include "core/peak_search.h"
#include "core/settings_files.h"
#include "core/ui/dialog_form.h"
#include "crystal/info_reports.h"

namespace {

// Lines in the list box of the dialog form; DialogResult tells OK from Cancel.
void ShowReport(const std::string& title, const std::vector<std::string>& lines) {
  InfoText = LBREC{};
  for (const std::string& line : lines) {
    // Lines beyond MaxInfoLines are dropped.
    if (InfoText.Count >= MaxInfoLines) break;
    AddInfoLine(line);
  }
  DialogTitle = title;
  OpenDialogForm(10, 560, 430, false);
  SelectHelpBlock("result_list");
  PlaceListBox(5, 5, 540, 365);
  Form2->ShowModal();
}

}  // namespace

void ShowPhaseInformation() {
  if (!HavePhaseInformation()) {
    ShowMsg("No phase information");
    return;
  }
  // A count of zero opens no window.
  const int phases = std::clamp(NPhases, 0, MaxPhases);
  for (int p = 1; p <= phases; ++p) {
    ShowReport("Phase " + std::to_string(p) + " information", PhaseReportLines(p));
    if (DialogResult == 0) return;
  }
}

void ShowAtomicInformation() {
  if (!HavePhaseInformation()) {
    ShowMsg("No phase information");
    return;
  }
  ShowReport("Atomic information.", AtomReportLines());
}

void ShowHklInformation() {
  if (!HavePhaseInformation()) {
    ShowMsg("No phase information");
    return;
  }
  const TSpectrum* spectrum = CurrentSpectrum();
  // Without geometry the report is still shown, with a null spectrum.
  if (!SpectrumHasGeometry(spectrum)) {
    ShowMsg("No spectral info for channel calculation");
    spectrum = nullptr;
  }
  const int phases = std::clamp(NPhases, 0, MaxPhases);
  for (int p = 1; p <= phases; ++p) {
    // A phase with no hkls is skipped with a message, and the loop goes on.
    if (Phases[static_cast<size_t>(p)].HklCount <= 0) {
      ShowMsg("No hkls for phase " + std::to_string(p));
      continue;
    }
    ShowReport("Phase " + std::to_string(p) + " HKLs", HklReportLines(p, spectrum));
    if (DialogResult == 0) return;
  }
}

void ShowPointsAndModels() {
  // The count is checked against MaxReportedPoints; a negative count is shown as 0 in the title.
  if (MarkedCount > MaxReportedPoints) {
    ShowMsg("Too many points,>500");
    return;
  }
  ShowReport(std::to_string(std::max(MarkedCount, 0)) + " points and model numbers", PointReportLines());
}

void AskIniFileName() {
  std::string name = IniFileName;
  // ".ini" is added only when the part after the last slash has no dot: "a.b/run" becomes
  // "a.b/run.ini".
  const size_t slash = name.find_last_of('/');
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.find('.') == std::string::npos) name += ".ini";
  DialogTitle = "Enter INI-file name";
  EnterFileName(name, 0);
  if (DialogResult == 0) return;
  // The name is kept only after OK.
  IniFileName = name;
  EditTextFile(name);
}
