/*
 * Reads one bounded chunk of a CF/BK spectrum text and parses its numbers into a 1-based array,
 * reporting whether anything was cut.
 */
#include "shell/cf_bk_spectrum.h"

#include <sstream>
#include <string>

#include "core/capacities.h"
#include "core/text_lines.h"

int ReadCfBkValues(std::istream& file, std::vector<double>& values, bool& full) {
  std::string buffer(CfBkBufferSize, '\0');
  file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  buffer.resize(static_cast<size_t>(file.gcount()));
  // A file of exactly CfBkBufferSize bytes is not full: peek must find one more byte past the
  // buffer.
  full = buffer.size() == CfBkBufferSize && file.peek() != std::char_traits<char>::eof();
  // One slot more than the channels tells a text with too many numbers.
  values.assign(static_cast<size_t>(MaxChannels) + 2, 0.0);
  std::istringstream text(buffer);
  int n = 0;
  ReadRealsFromText(text, 1, MaxChannels + 1, values, n);
  if (n > MaxChannels) {
    n = MaxChannels;
    full = true;
  }
  // A negative count from the reader comes back as 0.
  return n < 0 ? 0 : n;
}
