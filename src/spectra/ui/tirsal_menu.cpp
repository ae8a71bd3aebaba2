/*
 * Runs the membrane structure menu, keeping one TirsalRun for the whole loop so that the data
 * entered, the d_max fit and the Fourier density can build on each other. Items 2 and 3 do the
 * computing under a busy scope, then show their report lines in a list box, and the fit also shows
 * a graph from NumBuf. Items 4, 5 and 7 hand their number back to the caller through Item, and
 * Cancel hands back 1. The menu's default item moves to the next step after each successful one.
 */
#include "spectra/ui/tirsal_menu.h"

#include <optional>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "core/busy.h"
#include "core/help_texts.h"
#include "core/analysis_state.h"
#include "core/common.h"
#include "core/exchange.h"
#include "core/param_layout.h"
#include "core/text_lines.h"
#include "core/ui/dialog_form.h"
#include "core/ui/dialog_helpers.h"
#include "core/ui/plotting.h"
#include "platform/dialogs.h"
#include "spectra/kesta.h"
#include "spectra/tirsal.h"

namespace {

// The position of each text here is the 1-based number that the switch in RunTirsalMode tests, so
// reordering the texts changes which action each item runs; MenuItemCount must stay equal to the
// number of texts.
const char* const MenuItems[] = {" Input the data",
                                 " Fit the d_max",
                                 " Build the Fourier distribution",
                                 " Mark the peaks",
                                 " Go to KESTA",
                                 " ... Set / Reset TIRSAL mode",
                                 " Exit",
                                 "... Enter the test data"};
constexpr int MenuItemCount = 8;

void ShowTextLines(const std::string& title, const std::vector<std::string>& lines) {
  // The record is cleared first, so each report shows only its own lines; lines past MaxInfoLines
  // are dropped without notice.
  InfoText = LBREC{};
  for (const std::string& line : lines) {
    if (InfoText.Count >= MaxInfoLines) break;
    AddInfoLine(line);
  }
  DialogTitle = title;
  OpenDialogForm(10, 620, 430, true);
  SelectHelpBlock("result_list");
  PlaceListBox(5, 5, 600, 365);
  Form2->ShowModal();
}

// NumBuf's curves of `points` values each in a graph dialog.
void ShowNumBufGraph(const std::string& title, int points, int curves) {
  DialogTitle = title;
  OpenDialogForm(10, 530, 430, false);
  SelectHelpBlock("tirsal_graph");
  PlaceOkCancelHelp(150, 380, 60);
  TImage* image = Form2->Image1;
  image->SetBounds(ScaleToForm(5), ScaleToForm(5), ScaleToForm(510), ScaleToForm(290));
  image->Show();
  // The graph draws straight from NumBuf, so the caller must have filled it with `curves` runs of
  // `points` values first.
  DrawModelAndSpectrum(image->Canvas(), points, curves, nullptr);
  Form2->ShowModal();
}

// Item 8: the data file, edited before it is taken.
void EnterTestData(TirsalRun& run) {
  DialogTitle = "Enter info";
  TOpenDialog& dialog = Form2->OpenDialog1;
  dialog.Title = DialogTitle;
  std::string name = run.DataFileName;
  RunOpenDialog(dialog, name, "Files(.txt)|*.txt|All|*.*", "txt", std::string());
  // The dialog gives back 0 on Cancel; both this return and the one after the memo leave `run`
  // exactly as it was.
  if (DialogResult == 0) return;
  std::string memo;
  if (!LoadTirsalDataText(name, memo)) return;
  std::vector<std::string> lines;
  std::istringstream in(memo);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  OpenDialogForm(10, 620, 430, false);
  SelectHelpBlock("tirsal_data");
  DialogTitle = "Check info";
  SetDialogTitle(clBlack);
  PlaceMemo(5, 600);
  Form2->Memo1->SetLines(lines);
  Form2->ShowModal();
  if (DialogResult == 0) return;
  std::string edited;
  // Each memo line gets its newline back, so the parser sees the same line layout that the file
  // had.
  for (const std::string& line : Form2->Memo1->Lines()) edited += line + "\n";
  // The name is stored only after the memo is accepted, so a cancelled entry keeps the earlier
  // file as the next default.
  run.DataFileName = name;
  ParseTirsalData(edited, run);
}

}  // namespace

void RunTirsalMode(int& Item) {
  // `item` is only the highlighted default of the next menu display.
  int item = Item == 4 ? 5 : 1;
  // The run is local, so its data and fit are lost once the loop returns, whatever the exit.
  TirsalRun run;
  run.DataFileName = TirsalDefaultDataFile;
  for (;;) {
    const int chosen = RunOptionMenu("Membrane Structure Analysis", MenuItems, MenuItemCount, item, "tirsal_menu");
    if (chosen == 0) {
      Item = 1;
      return;
    }
    std::vector<std::string> lines;
    // The d_max fit is one pass over the orders; the density stops between blocks
    // of its points.
    std::optional<BusyScope> busy;
    // The optional lets the busy scope cover only the computing, because it is reset before any
    // result dialog opens.
    if (chosen == 2 || chosen == 3) busy.emplace("Membrane Structure Analysis");
    switch (chosen) {
      case 2:
        if (FitDmax(run, lines)) {
          busy.reset();
          const int m = static_cast<int>(run.Orders.size());
          ShowTextLines("Dmax fitting", lines);
          // With two curves, capping the points at NumBufSize / 2 keeps points × 2 within NumBuf;
          // for example, 70 orders with a NumBufSize of 100 draw 50 points each.
          ShowNumBufGraph("Dmax fitting", std::min(m, NumBufSize / 2), 2);
          item = 3;
        }
        break;
      case 3:
        if (BuildFourierDensity(run, lines)) {
          busy.reset();
          MainMode = 3;
          ParamArrayMode = 3;
          std::fill(NumBuf.begin(), NumBuf.end(), 0.0);
          ShowTextLines("Fourier distribution", lines);
          item = 4;
        } else if (busy->Stopped()) {
          busy.reset();
          ShowMsg("Fourier distribution stopped: the spectra are as they were");
        }
        break;
      case 4:
      case 5:
      case 7:
        Item = chosen;
        // DialogResult 1 tells the caller that a step was chosen, which the Cancel path does not
        // set.
        DialogResult = 1;
        return;
      case 6:
        TirsalMode = !TirsalMode;
        // The variant follows the flag in the same pairing that EnterTirsalMode sets: 1 with the
        // mode on, 0 with it off.
        ArithmVariant = TirsalMode ? 1 : 0;
        StatusNote = TirsalMode ? "TIRSAL mode set" : "TIRSAL mode reset";
        break;
      case 8:
        EnterTestData(run);
        break;
      default:
        break;
    }
  }
}

void EnterTirsalMode() {
  TirsalMode = true;
  ArithmVariant = 1;
}
