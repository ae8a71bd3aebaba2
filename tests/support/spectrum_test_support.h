/*
 * Gives each spectrum test a new temporary directory and a new TSpectrum, and resets the spectrum
 * module before and after each test so no test inherits another's switches. The helpers build
 * paths inside that directory, write raw bytes or text there, and read a file back whole. Words16
 * and Ints32 encode values low byte first for building binary inputs.
 */
#pragma once
// Fixture of the spectrum tests: a fresh temporary directory, the spectrum
// module's switches at their start values, and helpers that make small files.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/spectrum.h"
#include "support/message_recorder.h"

class SpectrumFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSpectrumModule();
    std::random_device rd;
    // Two random numbers in the name keep repeated or parallel runs from sharing a directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("rivar_spectrum_" + std::to_string(rd()) + "_" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    s = std::make_unique<TSpectrum>("");
  }
  void TearDown() override {
    ResetSpectrumModule();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(dir_, ec);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::string WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::string path = Path(name);
    // The stream closes when the function returns, so the file is complete once the path is handed
    // back.
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::string WriteText(const std::string& name, const std::string& text) const {
    std::string path = Path(name);
    std::ofstream f(path, std::ios::binary);
    f << text;
    return path;
  }
  static std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  static std::vector<std::uint8_t> Words16(const std::vector<unsigned>& words) {
    std::vector<std::uint8_t> b;
    for (unsigned w : words) {
      b.push_back(static_cast<std::uint8_t>(w & 0xFF));
      // Example: 0x1234 gives 0x34 then 0x12; bits above 16 are dropped.
      b.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return b;
  }
  static std::vector<std::uint8_t> Ints32(const std::vector<std::int32_t>& values) {
    std::vector<std::uint8_t> b;
    for (std::int32_t v : values) {
      // Going through uint32_t writes negatives as two's complement, so -1 becomes FF FF FF FF.
      auto u = static_cast<std::uint32_t>(v);
      for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
    }
    return b;
  }

  std::filesystem::path dir_;
  std::unique_ptr<TSpectrum> s;
  MessageRecorder messages;
};
