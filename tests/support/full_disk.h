// A small file system of its own, to see what a save says when the disk is full.
// Mounting one needs the right to: Mounted() tells whether the test can go on.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <string>

class FullDisk {
 public:
  explicit FullDisk(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=16k") == 0;
  }
  ~FullDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  bool Mounted() const { return mounted_; }
  const std::filesystem::path& Folder() const { return folder_; }
  // Takes the room that is left, to the last block.
  void Fill() const {
    std::ofstream filler(folder_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    for (int k = 0; k < 8 && filler; ++k) filler.write(block.data(), static_cast<std::streamsize>(block.size())) << std::flush;
  }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};
