/*
 * Defines the dialog exchange globals and colour tables, and routes output. Mode 2 goes to the
 * handler from SetMemoLineHandler, and any other mode goes to ProtocolFile.
 */
#include "core/exchange.h"

#include <cerrno>

#include <utility>

#include "core/messages.h"

std::string DialogTitle;
LREC ChoiceList;
std::string EditPrompt1, EditPrompt2, EditPrompt3, EditPrompt4;
std::string EditValue1, EditValue2, EditValue3, EditValue4;
std::array<std::string, MaxGridRows + 1> GridLabels;
std::array<int, MaxGridColumns + 1> GridColWidths{};
std::array<std::array<double, MaxGridColumns + 1>, MaxGridRows + 1> GridValues{};
std::array<double, MaxGridRows + 1> GridResults{};
std::string MsgText;
LBREC InfoText;
int DialogResult = 1;
bool TextSaved = false;
bool ClickDone = false;
bool ColorSampleOn = false;

void AddInfoLine(const std::string& line) {
  // The pre-increment puts the first line at index 1. Once Count reaches MaxInfoLines, further
  // lines are silently dropped.
  if (InfoText.Count < MaxInfoLines) InfoText.Lines[static_cast<size_t>(++InfoText.Count)] = line;
}

TColor FormColor = clGreen;
TColor LabelColor = clMaroon;
TColor FitCurveColor = clAqua;
TColor SpectrumColor = clFuchsia;
// Element 0 holds 0, so the 13 choices keep their 1-based indices.
const std::array<TColor, 14> ColorChoices = {0,       clBlack, clMaroon, clGreen,   clNavy, clTeal,  clGray,
                                             clRed,   clLime,  clYellow, clBlue,    clFuchsia, clAqua, clWhite};
const std::array<TColor, 7> PlotColors = {0, clRed, clFuchsia, clAqua, clYellow, clLime, clWhite};

std::FILE* ProtocolFile = nullptr;
std::string ResFileName;

namespace {
// The handler is a function-local static, so it is constructed on first use rather than at an
// unknown point of static initialisation.
MemoLineHandler& MemoHandler() {
  static MemoLineHandler handler;
  return handler;
}
bool protocolErrorShown = false;
}  // namespace

void SetMemoLineHandler(MemoLineHandler handler) { MemoHandler() = std::move(handler); }

bool WriteProtocolLine(const std::string& text) {
  if (!ProtocolFile) return false;
  // errno is cleared so that OutputFailureText sees the error of this write. ok is false if fputs,
  // the line feed or the flush fails.
  errno = 0;
  bool ok = std::fputs(text.c_str(), ProtocolFile) >= 0 && std::fputc('\n', ProtocolFile) != EOF &&
            std::fflush(ProtocolFile) == 0;
  if (!ok && !protocolErrorShown) {
    protocolErrorShown = true;
    ShowMsg(OutputFailureText(errno));
  }
  return ok;
}

void OutputLine(const std::string& text, int mode) {
  if (mode == 2) {
    // With no handler installed, the text is dropped.
    if (MemoHandler()) MemoHandler()(text);
    return;
  }
  WriteProtocolLine(text);
}
