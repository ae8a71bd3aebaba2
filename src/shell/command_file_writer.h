#pragma once
// Writing command files of the ".ini" set: the current set-up of the analysis
// (File > "Save Ini-file"), which File > "Input Ini-file" rebuilds, and the empty
// template of the most common commands (File > "Make a Frame of INI-File").
//
// Every number of a data line is kept apart from the one before it by at least
// one blank, and a number too wide for its column is written wider rather than
// as asterisks, so that whatever the writer writes reads back.
#include <array>
#include <string>
#include <vector>

// The command file of the current analysis state, line by line. Calls the
// routines a save calls (CheckPeakModels, the parameter section's message).
// File names inside `folder` (the folder of the file to be written) are written
// relative to it.
std::vector<std::string> IniFileLines(const std::string& folder = std::string());

// The frame: 49 lines, written one per line.
extern const std::array<const char*, 49> IniFrameLines;

// A real in `width` columns with `decimals` decimals, or wider (in the exponent
// form when even that fails) where it would print as asterisks.
std::string IniReal(int width, int decimals, double x);
// The same for a value that a user typed or a fit refined: where the column's
// decimals would cut it, as many more decimals as read back as the same number
// (the readers take blank-separated numbers, so the wider field reads back), up
// to `maxDecimals`.
std::string IniRealKept(int width, int decimals, double x, int maxDecimals = 400);
// An integer right-aligned in `width` columns, or as wide as it needs.
std::string IniInt(long long i, int width);
// Appends a number field to a data line with a blank in front when the line and
// the field would otherwise touch.
void AppendField(std::string& line, const std::string& field);

// The file the last Save wrote (empty before the first).
extern std::string SavedIniFileName;
// The name Save proposes: the file it wrote last while that is still the set-up's
// command file; for a set-up read from any other file (an example, a colleague's) a
// name in the start directory that no file has yet, made from the read file's name,
// so that a Save never overwrites what it did not write. A directory is proposed as
// it stands (the dialog opens there).
std::string ProposedIniFileName();

// The menu commands. SaveIniFile leaves its result in ErrMsg.
void SaveIniFile();
void MakeIniFrame();
