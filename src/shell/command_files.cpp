#include "shell/command_files.h"

#include <algorithm>
#include <sstream>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/exchange.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/text_lines.h"
#include "crystal/hkl.h"

bool NoErrorDiagnostics = false;
bool CommandHandled = false;

namespace {

CommandFileWindows Windows;
std::istringstream* Current = nullptr;
bool StopRequested = false;
bool Refused = false;  // the command was understood but not carried out
std::string CurrentCommand;  // the command line being carried out

// An empty stream for handlers called outside a reading.
std::istringstream& NoText() {
  static std::istringstream none;
  none.clear();
  none.str("");
  return none;
}

}  // namespace

void SetCommandFileWindows(const CommandFileWindows& windows) { Windows = windows; }
const CommandFileWindows& CommandWindows() { return Windows; }

std::string CommandKeyword(std::string_view line) {
  std::string key;
  ExtractCapitals(line, key);
  return key;
}

std::istream& IniText() { return Current ? static_cast<std::istream&>(*Current) : NoText(); }

void StopCommandFile() { StopRequested = true; }

int ReadNumbers(int n) {
  n = std::clamp(n, 0, NumBufSize);
  std::fill(NumBuf.begin() + 1, NumBuf.begin() + 1 + n, 0.0);
  if (n == 0) return 0;
  int got = 0;
  ReadRealsFromText(IniText(), 1, n, NumBuf, got);
  return got;
}

bool ReadDataLine(std::string& line) {
  if (NextNonCommentLine(IniText(), line)) return true;
  line = " ";
  return false;
}

int ReadLineNumbers(int max) {
  max = std::clamp(max, 0, NumBufSize);
  std::fill(NumBuf.begin() + 1, NumBuf.begin() + 1 + max, 0.0);
  std::string line;
  if (!ReadDataLine(line)) return -1;
  const auto star = line.find('*');
  if (star != std::string::npos) line.resize(star);
  int n = 0;
  ParseRealList(n, line);
  return std::min(n, max);
}

std::string ReadFileNameLine() {
  std::string name;
  if (!ReadDataLine(name)) return "";
  DeleteBlanks(name);
  return name;
}

void CommandMessage(const std::string& text) {
  ShowMsg(text);
  OutputLine("  " + text, 1);
}

void CommandRefused(const std::string& text) {
  CommandMessage(text);
  CommandHandled = true;
  Refused = true;
}

void TooLittleData(std::string_view keyword) {
  CommandMessage("INI: Too little data in " + std::string(keyword) + "-command");
}

bool CheckIndex(int k, int first, int last, const std::string& what) {
  if (k >= first && k <= last) return true;
  CommandMessage(what + " " + std::to_string(k));
  return false;
}

void RunCommandFile(std::string_view text, const std::string& name, bool iniSet, bool stepWise) {
  const std::span<const CommandEntry> table = iniSet ? IniCommandTable() : DatCommandTable();
  std::istringstream in{std::string(text)};
  Current = &in;
  StopRequested = false;
  MainMode = 0;
  OutputLine(name + " input", 1);
  ResetAllAtoms();

  int commands = 0;
  int failed = 0;
  std::size_t counted = 0;
  std::ptrdiff_t newlines = 0;
  bool stopped = false;
  std::string line;
  while (!StopRequested) {
    if (!NextNonCommentLine(in, line)) break;
    // Blank lines separate sections of a file; they are no command.
    if (IsBlankStr(line)) continue;
    // The line number of the command: the line ends before the read position, counted
    // on from the last command so that a long file is walked once.
    const std::streamoff at = in.tellg();
    const std::size_t end = at < 0 ? text.size() : static_cast<std::size_t>(at);
    newlines += std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                           text.begin() + static_cast<std::ptrdiff_t>(end), '\n');
    counted = end;
    const int lineNumber = static_cast<int>(newlines) + (at < 0 ? 1 : 0);
    if (stepWise && MessageDlg(line, mtInformation, mbOK | mbAbort) == mrAbort) {
      stopped = true;
      break;
    }
    const std::string key = CommandKeyword(line);
    CommandHandled = false;
    Refused = false;
    if (key == "STOP") break;
    CurrentCommand = line;
    ++commands;
    for (const CommandEntry& entry : table)
      if (entry.Keyword == key) entry.Handler();
    if (CommandHandled && Refused) {
      ++failed;
      OutputLine("  Line " + std::to_string(lineNumber) + " not carried out: " + line, 1);
    } else if (!CommandHandled) {
      ++failed;
      // The results file keeps where a reading went wrong, also when nobody is asked.
      OutputLine("  Line " + std::to_string(lineNumber) + " not carried out: " + line, 1);
      if (!NoErrorDiagnostics && !StopRequested &&
          MessageDlg("Wrong command " + line, mtInformation, mbOK | mbAbort) == mrAbort) {
        stopped = true;
        break;
      }
    }
  }
  if (StopRequested) stopped = true;
  Current = nullptr;
  OutputLine("  " + std::to_string(commands) + " commands read, " + std::to_string(failed) + " not carried out" +
                 (stopped ? ", reading stopped" : ""),
             1);

  if ((MainMode == 0 || MainMode == 2) && ParamArrayReady[static_cast<std::size_t>(MainMode)] == 1 && !NoCrystalInfo)
    PreparePhasesAndFactors();
  if (MainMode != 1 && PickMode != 0) PickMode = 1;
}
