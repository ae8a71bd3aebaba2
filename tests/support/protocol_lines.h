#pragma once
// The lines written so far to the results file (ProtocolFile), without their line ends.
#include <cstdio>
#include <string>
#include <vector>

#include "core/exchange.h"

inline std::vector<std::string> ProtocolLines() {
  std::vector<std::string> lines;
  if (!ProtocolFile) return lines;
  std::fflush(ProtocolFile);
  std::rewind(ProtocolFile);
  std::string line;
  for (int c; (c = std::fgetc(ProtocolFile)) != EOF;) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The lines of a results file read from its start, without their line ends.
inline std::vector<std::string> FileLines(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::vector<std::string> lines;
  char buf[512];
  while (std::fgets(buf, sizeof buf, file)) {
    std::string l(buf);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    lines.push_back(l);
  }
  return lines;
}

// The whole text of a results file.
inline std::string FileText(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int ch; (ch = std::fgetc(file)) != EOF;) text += static_cast<char>(ch);
  return text;
}
