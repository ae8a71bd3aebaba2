#pragma once
// The common routines: every module formats, parses and reads text through
// these, and shares the scratch globals below.
#include <array>
#include <cstdint>
#include <fstream>
#include <string>

#include "core/code_page.h"
#include "core/exchange.h"
#include "core/file_names.h"
#include "core/math_helpers.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/text_lines.h"

// ---- Screen ----
// Form positions and sizes are multiplied by ScreenScale (1, 1.25 or 1.5;
// 0.64..1.56 from the settings file); FontSize is 8, 10, 12 or 14.
extern double ScreenScale;
extern int FontSize;
// i x ScreenScale, rounded.
int ScaleToScreen(int i);

// ---- Initialised texts ----
extern const std::string Blank8;
extern const std::string Blank24;
// Line break inside message texts.
extern const std::string LineBreak;

// ---- Switches of the Test menu ----
extern std::array<bool, 8> DebugKeys;    // [0..7]
extern std::array<bool, 8> DebugKeys2;   // [1..7]

// ---- Scratch globals shared by many modules ----
extern double ScratchReal, ScratchX, ScratchY;
extern int ScratchIndex;
extern std::string ErrMsg;         // error of the last command, shown in the status lines
extern std::string StatusNote;     // note shown in the menus of the fit modes
extern std::string AskedFileName;  // the last name asked for in a file dialog
extern std::fstream WorkTextFile;  // the shared work text file
extern bool IoOK;
extern std::array<std::int16_t, 257> IoBlock16;  // [1..256], one 512-byte block
extern std::array<std::int32_t, 129> IoBlock32;  // [1..128], one 512-byte block

// ---- The 3-parameter fit workspace ----
extern std::array<double, 4> LsqPar, LsqParLow, LsqParHigh, LsqDelta, LsqDeriv;  // [1..3]
extern double LsqChi2, LsqChi2Max, LsqEps, LsqDet, LsqYObs, LsqYCalc, LsqWeight, LsqStep;

// Puts every global of the common routines back to its start-up value.
void ResetCommonGlobals();
