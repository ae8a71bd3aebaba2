/*
 * Wraps std::filesystem and the C clock, turning errors into plain values: "." for a current
 * directory that cannot be read, -1 for an unreadable size, false for an erase that did not
 * happen. FormatDateTime expands a small picture language over local time.
 */
#include "platform/system.h"

#include <filesystem>
#include <system_error>

std::string GetCurrentDir() {
  std::error_code error;
  const auto path = std::filesystem::current_path(error);
  return error ? std::string(".") : path.string();
}

// Any error gives -1, not only a missing file.
std::int64_t FileSizeOf(const std::string& name) {
  std::error_code error;
  const auto size = std::filesystem::file_size(name, error);
  return error ? -1 : static_cast<std::int64_t>(size);
}

bool EraseFile(const std::string& name) {
  std::error_code error;
  // remove returns false when nothing was there, so erasing a missing file reports false.
  return std::filesystem::remove(name, error) && !error;
}

std::time_t Now() { return std::time(nullptr); }

std::string FormatDateTime(const std::string& picture, std::time_t time) {
  std::tm parts{};
  // parts was zero-initialised, so if localtime_r fails every field stays 0.
  localtime_r(&time, &parts);
  auto two = [](int v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
  };
  std::string out;
  // At each position the tokens are tried in turn and the first match takes its letters, e.g.
  // "hh:nn" at 9:05 gives "09:05". A letter that starts no token, such as a lone "m", is copied.
  for (size_t i = 0; i < picture.size();) {
    const std::string rest = picture.substr(i);
    if (rest.rfind("yyyy", 0) == 0) {
      out += std::to_string(parts.tm_year + 1900);
      i += 4;
    } else if (rest.rfind("mm", 0) == 0) {
      out += two(parts.tm_mon + 1);
      i += 2;
    } else if (rest.rfind("dd", 0) == 0) {
      out += two(parts.tm_mday);
      i += 2;
    } else if (rest.rfind("hh", 0) == 0) {
      out += two(parts.tm_hour);
      i += 2;
    } else if (rest.rfind("nn", 0) == 0) {
      out += two(parts.tm_min);
      i += 2;
    } else if (rest.rfind("ss", 0) == 0) {
      out += two(parts.tm_sec);
      i += 2;
    } else {
      out += picture[i++];
    }
  }
  return out;
}
