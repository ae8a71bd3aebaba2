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
