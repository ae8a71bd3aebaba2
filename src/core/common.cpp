/*
 * Defines the shared screen, scratch and fit-workspace globals with their start-up values.
 * ResetCommonGlobals writes those same values back, along with RusHelp, FmtStr, NumBuf and the
 * help lines, so each initial value here must match the reset.
 */
#include "core/common.h"

#include <algorithm>

double ScreenScale = 1.0;
int FontSize = 10;

const std::string Blank8(8, ' ');
const std::string Blank24(24, ' ');
// One line feed: the message boxes of this system break lines at it.
const std::string LineBreak = "\n";

std::array<bool, 8> DebugKeys{};
std::array<bool, 8> DebugKeys2{};

double ScratchReal = 0, ScratchX = 0, ScratchY = 0;
int ScratchIndex = 0;
std::string ErrMsg;
std::string StatusNote;
std::string AskedFileName;
std::fstream WorkTextFile;
bool IoOK = true;
std::array<std::int16_t, 257> IoBlock16{};
std::array<std::int32_t, 129> IoBlock32{};

std::array<double, 4> LsqPar{}, LsqParLow{}, LsqParHigh{}, LsqDelta{}, LsqDeriv{};
double LsqChi2 = 0, LsqChi2Max = 0, LsqEps = 0, LsqDet = 0, LsqYObs = 0, LsqYCalc = 0, LsqWeight = 0, LsqStep = 0;

// For example, 100 at ScreenScale 1.25 gives 125.
int ScaleToScreen(int i) { return Round(i * ScreenScale); }

void ResetCommonGlobals() {
  ScreenScale = 1.0;
  FontSize = 10;
  RusHelp = true;
  DebugKeys.fill(false);
  DebugKeys2.fill(false);
  FmtStr.clear();
  NumBuf.fill(0);
  HelpLines.fill(std::string());
  HelpLineCount = 0;
  ScratchReal = ScratchX = ScratchY = 0;
  ScratchIndex = 0;
  ErrMsg.clear();
  StatusNote.clear();
  AskedFileName.clear();
  // After the close, clear() drops any failbit or eofbit left by the last use, so the next open
  // starts with a good stream.
  if (WorkTextFile.is_open()) WorkTextFile.close();
  WorkTextFile.clear();
  IoOK = true;
  IoBlock16.fill(0);
  IoBlock32.fill(0);
  for (auto* a : {&LsqPar, &LsqParLow, &LsqParHigh, &LsqDelta, &LsqDeriv}) a->fill(0);
  LsqChi2 = LsqChi2Max = LsqEps = LsqDet = LsqYObs = LsqYCalc = LsqWeight = LsqStep = 0;
}
