#include "shell/command_files.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/exchange.h"
#include "core/file_names.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/text_lines.h"
#include "crystal/hkl.h"

bool NoErrorDiagnostics = false;
bool CommandHandled = false;
std::string CommandFileFolder;

namespace {

CommandFileWindows Windows;
std::istringstream* Current = nullptr;
std::string_view CurrentText;  // the text of the file being read
int CommandLine = 0;           // the line number of the command being carried out
bool NumberComplained = false; // one message for the words of a command that are no numbers
// A read that refuses words that are no numbers: the first such word and its line.
bool StrictRead = false;
std::string RefusedWord, RefusedLine;
int RefusedLineNumber = 0;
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

// Where the line count of the current file stands: a position and the number of
// the line that starts there. Counted on from there, so that a long file is walked once.
std::size_t CountedAt = 0;
int CountedLine = 1;

// The number of the line that starts at text position `at` (1 for the first line).
int LineNumberAt(std::size_t at) {
  at = std::min(at, CurrentText.size());
  if (at < CountedAt) {
    CountedAt = 0;
    CountedLine = 1;
  }
  CountedLine += static_cast<int>(std::count(CurrentText.begin() + static_cast<std::ptrdiff_t>(CountedAt),
                                             CurrentText.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  CountedAt = at;
  return CountedLine;
}

std::size_t ReadPosition() {
  const std::streamoff at = IniText().tellg();
  return at < 0 ? CurrentText.size() : static_cast<std::size_t>(at);
}

bool IsListBlank(char c) { return c == ' ' || c == ',' || c == '\t'; }

// The words of a data line (text after "*" dropped).
std::vector<std::string> WordsOf(std::string_view line) {
  line = line.substr(0, line.find('*'));
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsListBlank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !IsListBlank(line[i])) ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

bool WordValue(std::string word, double& x) {
  if (word[0] == '.') word.insert(0, "0");
  int ok = 1;
  x = 0;
  StrToRealCode(word, x, ok);
  if (ok == 0) x = 0;
  return ok != 0;
}

// A line that holds no number but the capitals of a command of the set in use (or
// the dots of a title): the start of the next command, which a number read must not
// swallow.
bool IsCommandTitle(std::string_view line) {
  const std::vector<std::string> words = WordsOf(line);
  if (words.empty()) return false;
  double x = 0;
  for (const std::string& w : words)
    if (WordValue(w, x)) return false;
  const std::string key = CommandKeyword(line);
  if (key.empty()) return false;
  if (line.find_first_not_of(' ') != std::string_view::npos && line[line.find_first_not_of(' ')] == '.') return true;
  if (key == "STOP") return true;
  for (const CommandEntry& e : IniCommandTable())
    if (e.Keyword == key) return true;
  for (const CommandEntry& e : DatCommandTable())
    if (e.Keyword == key) return true;
  return false;
}

// The numbers of one data line into NumBuf[first..]; at most `max` in all. A word
// that is no number counts as 0 and is reported with its line.
int StoreWords(const std::string& line, int lineNumber, int first, int max) {
  int n = 0;
  for (const std::string& w : WordsOf(line)) {
    if (first + n > max) break;
    double x = 0;
    const bool number = WordValue(w, x);
    if (!number && StrictRead) {
      if (RefusedWord.empty()) RefusedWord = w, RefusedLine = line, RefusedLineNumber = lineNumber;
    } else if (!number && !NumberComplained) {
      NumberComplained = true;
      ShowMsg("\"" + w + "\" is no number, read as 0" + LineBreak + "Line " + std::to_string(lineNumber) + ": " +
              line);
      OutputLine("  Line " + std::to_string(lineNumber) + ": \"" + w + "\" is no number, read as 0", 1);
    }
    NumBuf[static_cast<std::size_t>(first + n)] = x;
    ++n;
  }
  return n;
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

int ReadNumbersOrRefuse(int n) {
  StrictRead = true;
  RefusedWord.clear();
  const int got = ReadNumbers(n);
  StrictRead = false;
  if (RefusedWord.empty()) return got;
  // The line that holds the word, which is not always the command's line.
  const std::string where = "Line " + std::to_string(RefusedLineNumber) + ": " + RefusedLine;
  ShowMsg("\"" + RefusedWord + "\" is no number" + LineBreak + where);
  OutputLine("  \"" + RefusedWord + "\" is no number  (" + where + ")", 1);
  CommandHandled = true;
  Refused = true;
  return RefusedNumbers;
}

int ReadNumbers(int n) {
  n = std::clamp(n, 0, NumBufSize);
  std::fill(NumBuf.begin() + 1, NumBuf.begin() + 1 + n, 0.0);
  int got = 0;
  std::istream& in = IniText();
  std::string line;
  while (got < n) {
    const std::size_t at = ReadPosition();
    if (!ReadTextLine(in, line)) break;
    if (line.empty() || line[0] == '*') continue;
    if (line[0] == '/') break;
    if (IsCommandTitle(line)) {
      // Fewer numbers than the command needs: the next command stays where it is.
      in.clear();
      in.seekg(static_cast<std::streamoff>(at));
      break;
    }
    // Numbers beyond the count on the last line are dropped, as every reader does.
    got += StoreWords(line, LineNumberAt(at), got + 1, n);
  }
  return got;
}

int ReadNumberedLine(std::string& line, bool stopAtCommand) {
  std::istream& in = IniText();
  while (true) {
    const std::size_t at = ReadPosition();
    if (!ReadTextLine(in, line)) {
      line = " ";
      return 0;
    }
    if (!line.empty() && line[0] == '*') continue;
    if (line.size() > 255) line.resize(255);
    if (stopAtCommand && IsCommandTitle(line)) {
      in.clear();
      in.seekg(static_cast<std::streamoff>(at));
      return 0;
    }
    return LineNumberAt(at);
  }
}

int SplitNumbers(const std::string& line, int lineNumber, int max) {
  max = std::clamp(max, 0, NumBufSize);
  std::fill(NumBuf.begin() + 1, NumBuf.begin() + 1 + max, 0.0);
  return StoreWords(line, lineNumber, 1, max);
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
  std::size_t at = ReadPosition();
  while (true) {
    at = ReadPosition();
    if (!ReadDataLine(line)) return -1;
    if (!IsBlankStr(line)) break;
  }
  if (IsCommandTitle(line)) {
    IniText().clear();
    IniText().seekg(static_cast<std::streamoff>(at));
    return 0;
  }
  return StoreWords(line, LineNumberAt(at), 1, max);
}

std::string ReadFileNameLine() {
  std::string name;
  if (!ReadDataLine(name)) return "";
  TrimBlanks(name);
  return name;
}

void CommandMessage(const std::string& text) {
  // During a reading the message names the command's line.
  const std::string where =
      Current && CommandLine > 0 ? "Line " + std::to_string(CommandLine) + ": " + CurrentCommand : std::string();
  ShowMsg(where.empty() ? text : text + LineBreak + where);
  OutputLine("  " + text + (where.empty() ? "" : "  (" + where + ")"), 1);
}

void NotANumber(const std::string& word) {
  if (NumberComplained) return;
  NumberComplained = true;
  CommandMessage("\"" + word + "\" is no number");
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
  CurrentText = text;
  CountedAt = 0;
  CountedLine = 1;
  // Names in the file are relative to the file's own folder.
  {
    const std::string native = NativeFileName(name);
    const auto slash = native.rfind('/');
    CommandFileFolder = slash == std::string::npos ? std::string() : native.substr(0, slash == 0 ? 1 : slash);
  }
  StopRequested = false;
  MainMode = 0;
  OutputLine(name + " input", 1);
  ResetAllAtoms();
  // A command file describes a whole analysis: the peak models of the last one do
  // not stay (a file names every model that is not Gauss, and Save writes them so).
  for (auto& model : PeakModels)
    if (model) *model = TPeakModel();

  int commands = 0;
  int failed = 0;
  bool stopped = false;
  std::string line;
  while (!StopRequested) {
    // The next line that is no comment, and where it starts.
    std::size_t at = 0;
    bool more = false;
    while ((at = ReadPosition(), ReadTextLine(in, line))) {
      if (!line.empty() && line[0] == '*') continue;
      if (line.size() > 255) line.resize(255);
      more = true;
      break;
    }
    if (!more) break;
    // Blank lines separate sections of a file; they are no command.
    if (IsBlankStr(line)) continue;
    const int lineNumber = LineNumberAt(at);
    if (stepWise && MessageDlg(line, mtInformation, mbOK | mbAbort) == mrAbort) {
      stopped = true;
      break;
    }
    const std::string key = CommandKeyword(line);
    CommandHandled = false;
    Refused = false;
    if (key == "STOP") break;
    CurrentCommand = line;
    CommandLine = lineNumber;
    NumberComplained = false;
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
          MessageDlg("Wrong command " + line + LineBreak + "Line " + std::to_string(lineNumber), mtInformation, mbOK | mbAbort) == mrAbort) {
        stopped = true;
        break;
      }
    }
  }
  if (StopRequested) stopped = true;
  Current = nullptr;
  CommandLine = 0;
  CommandFileFolder.clear();
  OutputLine("  " + std::to_string(commands) + " commands read, " + std::to_string(failed) + " not carried out" +
                 (stopped ? ", reading stopped" : ""),
             1);

  NoteTextArraySource();
  if ((MainMode == 0 || MainMode == 2) && ParamArrayReady[static_cast<std::size_t>(MainMode)] == 1 && !NoCrystalInfo)
    PreparePhasesAndFactors();
  if (MainMode != 1 && PickMode != 0) PickMode = 1;
}
