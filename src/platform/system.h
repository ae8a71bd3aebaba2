#pragma once
// The current directory, file sizes and the clock, as the program needs them
// (existence tests and safe writing are among the common routines).
#include <cstdint>
#include <ctime>
#include <string>

std::string GetCurrentDir();
// Size in bytes, -1 when the file does not exist.
std::int64_t FileSizeOf(const std::string& name);
bool EraseFile(const std::string& name);

std::time_t Now();
// Local time in a picture of "yyyy", "mm", "dd", "hh", "nn" (minutes), "ss";
// other characters are copied. FormatDateTime("dd", t) + FormatDateTime("hhnn", t).
std::string FormatDateTime(const std::string& picture, std::time_t time);
