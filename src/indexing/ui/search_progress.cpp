#include "indexing/ui/search_progress.h"

#include "core/exchange.h"
#include "core/least_squares.h"
#include "core/ui/dialog_form.h"
#include "indexing/ui/indexing_menu.h"

const char* const IndexingModeName = "Powder Indexing";

void ShowSearchProgressWindow(const SearchProgress& lines) {
  if (!Form2) return;
  TForm2& form = *Form2;
  form.SetLeft(0);
  form.SetTop(0);
  form.SetColor(clGreen);
  form.SetCaption(IndexingModeName);
  // The current trial's cells against the lines, below the three lines.
  DrawIndexingFit(0, 0);
  SetupLabel(form.Label1, 15, 10, clBlue, clWhite, lines.Line1);
  SetupLabel(form.Label2, 115, 10, clGreen, clWhite, lines.Line2);
  SetupLabel(form.Label3, 5, 30, clRed, clBlack, lines.Line3);
  form.Timer1.SetInterval(1);
  WaitForFlag(ClickDone);
  // The dialog form's STOP button speaks to the program-wide engine; while the
  // cell search runs, the press is meant for it.
  if (FitObj && FitObj->Stop) {
    FitObj->Stop = false;
    if (IndexFitObj) IndexFitObj->Stop = true;
  }
}

void InstallSearchProgressWindow() { SetSearchProgressHandler(ShowSearchProgressWindow); }
