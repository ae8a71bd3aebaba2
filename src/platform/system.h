#pragma once
// Files, the current directory and the clock, as the program needs them.
#include <cstdint>
#include <ctime>
#include <string>

std::string GetCurrentDir();
bool FileExists(const std::string& name);
// Size in bytes, -1 when the file does not exist.
std::int64_t FileSizeOf(const std::string& name);
bool EraseFile(const std::string& name);

std::time_t Now();
// Local time in a picture of "yyyy", "mm", "dd", "hh", "nn" (minutes), "ss";
// other characters are copied. FormatDateTime("dd", t) + FormatDateTime("hhnn", t).
std::string FormatDateTime(const std::string& picture, std::time_t time);
