#pragma once
// Readers that take a file name: the input is written to a scratch file of this
// process first. Messages are answered with OK and not shown.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/messages.h"

inline const std::string& FuzzScratchFile(const char* stem) {
  static const std::string name = [stem] {
    SetMessageHandler([](const MessageRequest&) { return static_cast<int>(mrOk); });
    return "/tmp/rivar_fuzz_" + std::string(stem) + "_" + std::to_string(::getpid());
  }();
  return name;
}

inline const std::string& WriteFuzzFile(const char* stem, const std::uint8_t* data, std::size_t size) {
  const std::string& name = FuzzScratchFile(stem);
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (f) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return name;
}
