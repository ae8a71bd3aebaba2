#pragma once
// Command files: plain text that replays a whole set-up. Each command is a title
// line, recognised by its capital letters alone, followed by the data lines its
// handler reads. Two command sets share the reader: the ".ini" set and the older
// ".dat" set; each is a table of keyword and handler.
//
// This part is computing code without windows: the few dialogs a command opens on
// purpose are reached through the hooks below, which the window code installs
// (command_file_dialogs.h). Without them those commands act as after Cancel.
#include <istream>
#include <span>
#include <string>
#include <string_view>

struct CommandEntry {
  std::string_view Keyword;
  void (*Handler)();
};

// The tick " No error diagnostics ", kept from one reading to the next.
extern bool NoErrorDiagnostics;
// Set by every handler that carried out its command; cleared before each command.
extern bool CommandHandled;
// The folder of the command file being read (empty outside a reading or for a bare
// name): the file names it holds are relative to it.
extern std::string CommandFileFolder;

// The dialogs that a command opens on purpose.
struct CommandFileWindows {
  // NSCA, IESN: the normalisation question; false after Cancel, else the ticks.
  bool (*AskNormalisation)(bool& normalize, bool& absorb) = nullptr;
  // IAS: the "Specify 2theta" dialog of spectrum s.
  void (*Specify2Theta)(int s) = nullptr;
  // IIPF: the unit-cell bounds editor.
  void (*EditCellBounds)() = nullptr;
};
void SetCommandFileWindows(const CommandFileWindows& windows);
const CommandFileWindows& CommandWindows();

// The keyword of a command line: its characters A..Z in order.
std::string CommandKeyword(std::string_view line);

std::span<const CommandEntry> IniCommandTable();
std::span<const CommandEntry> DatCommandTable();

// Runs the commands of an opened file (text of the whole file) against the table of
// the set: the name line in the results file, the atoms reset, the command loop
// (step-wise with an OK/Abort box per command), then the final preparation. The
// analysis state is reset by the caller before.
void RunCommandFile(std::string_view text, const std::string& name, bool iniSet, bool stepWise);

// ---- For the handlers ----
// The command file being read.
std::istream& IniText();
// Ends the reading after the current command.
void StopCommandFile();
// n numbers of the data lines into NumBuf[1..n] (cleared first, so that a short
// read never leaves old values); returns how many were read. The reading stops in
// front of a line that is the title of a command, which stays for the command loop;
// a word that is no number counts as 0 and is reported once with its line.
int ReadNumbers(int n);
// The same for numbers that nothing may stand in for (a calibration, a cell): a word
// that is no number ("nan", "inf", "1e999", text) refuses the command with a message
// naming the word and its line, and RefusedNumbers is returned. The numbers are all
// read, so that the next command stays in its place.
inline constexpr int RefusedNumbers = -1;
int ReadNumbersOrRefuse(int n);
// The next non-comment, non-blank line split into NumBuf (at most `max` numbers,
// the rest of NumBuf[1..max] cleared); returns how many. -1 at the end of the file,
// 0 (the line left unread) when it is the title of a command.
int ReadLineNumbers(int max);
// The next non-comment line and its number in the file; 0 at the end of the file
// (line then " "), and with stopAtCommand also before the title of a command,
// which stays for the command loop.
int ReadNumberedLine(std::string& line, bool stopAtCommand);
// The numbers of a data line (text after "*" ignored) into NumBuf[1..max], the rest
// of NumBuf[1..max] cleared; a word that is no number counts as 0 and is reported
// once with the line. Returns how many were stored.
int SplitNumbers(const std::string& line, int lineNumber, int max);
// The next non-comment line; false at the end of the file (line then " ").
bool ReadDataLine(std::string& line);
// A file-name line: the blanks around the name dropped, those inside it and the case
// kept. Empty at the end of the file.
std::string ReadFileNameLine();
// Shows text with ShowMsg, with the line number and text of the command during a
// reading, and records it under the command in the results file.
void CommandMessage(const std::string& text);
// A word where a number belongs (one message per command).
void NotANumber(const std::string& word);
// A command that was understood but could not be carried out (a file it names is
// missing): its message, no "Wrong command " box, and the line noted in the results file.
void CommandRefused(const std::string& text);
// "INI: Too little data in " + keyword + "-command".
void TooLittleData(std::string_view keyword);
// True when 1 <= k <= count; otherwise the message what + " " + k and false.
bool CheckIndex(int k, int first, int last, const std::string& what);
