#include "core/file_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/text_lines.h"

namespace fs = std::filesystem;

namespace {

std::string_view LastComponent(std::string_view name) {
  size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The entry of `dir` named `part` without regard to case; empty when none.
std::string FindEntry(const fs::path& dir, const std::string& part) {
  std::error_code ec;
  fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec);
  if (ec) return {};
  for (const auto& entry : it) {
    std::string candidate = entry.path().filename().string();
    if (SameText(candidate, part)) return candidate;
  }
  return {};
}

}  // namespace

std::string ExtractExtension(std::string_view name) {
  std::string_view last = LastComponent(name);
  size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(last.substr(dot));
}

void ExtractBaseName(std::string_view name, std::string& base) {
  std::string_view last = LastComponent(name);
  base = std::string(last.substr(0, last.size() - ExtractExtension(last).size()));
}

std::string NativeFileName(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::string NormalFileName(std::string_view name) {
  const std::string native = NativeFileName(name);
  std::string plain = fs::path(native).lexically_normal().generic_string();
  // "run/" keeps no trailing slash; "." and an empty result are no file name.
  if (plain.size() > 1 && plain.back() == '/') plain.pop_back();
  return plain.empty() || plain == "." ? native : plain;
}

std::string ResolveFileName(std::string_view name) {
  // "\" is an ordinary character of a name here: a file that exists as written is
  // that file, before the name is read as a Windows path.
  if (name.find('\\') != std::string_view::npos && Exists(fs::path(name))) return std::string(name);
  std::string native = NativeFileName(name);
  if (native.empty() || Exists(native)) return native;
  // Walk the parts, matching each one that does not exist as written.
  fs::path resolved;
  std::string part;
  size_t start = 0;
  if (native[0] == '/') {
    resolved = "/";
    start = 1;
  }
  while (start <= native.size()) {
    size_t slash = native.find('/', start);
    if (slash == std::string::npos) slash = native.size();
    part = native.substr(start, slash - start);
    if (!part.empty()) {
      fs::path next = resolved / part;
      if (!Exists(next) && part != "." && part != "..") {
        std::string found = FindEntry(resolved, part);
        // A new file keeps the directories found so far and the rest as typed.
        if (found.empty()) return (resolved / native.substr(start)).string();
        next = resolved / found;
      }
      resolved = next;
    }
    start = slash + 1;
  }
  return resolved.string();
}

bool FileExists(std::string_view name) {
  if (name.empty()) return false;
  return Exists(ResolveFileName(name));
}

bool HasExtension(std::string_view name, std::string_view ext) { return SameText(ExtractExtension(name), ext); }

bool IsDummyName(std::string_view name) {
  size_t first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  size_t last = name.find_last_not_of(' ');
  return SameText(name.substr(first, last - first + 1), "DUMMY");
}

bool WriteFileAtomically(std::string_view name, std::string_view text) {
  if (name.empty()) return false;
  std::string target = ResolveFileName(name);
  std::string temp = target + ".tmp~";
  // What a save killed mid-way left behind goes first, whatever this save does; it is
  // unlinked, never written through, as it may be anything now (a link, a pipe).
  ::unlink(temp.c_str());
  // The rename would replace a read-only file that writing in place may not.
  struct stat old {};
  bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target.c_str(), W_OK) != 0)) {
    errno = EACCES;
    return false;
  }
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  std::FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!f) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    errno = error;
    return false;
  }
  // The first step that fails says why (a full disk shows at the write, the flush or
  // the sync); the clean-up after it must not overwrite that.
  int error = 0;
  const auto step = [&error](bool done) {
    if (!done && error == 0) error = errno != 0 ? errno : EIO;
    return done;
  };
  errno = 0;
  bool ok = step(std::fwrite(text.data(), 1, text.size(), f) == text.size());
  // A regular file keeps its permissions; what stood there otherwise (a device, a pipe)
  // lends the new file none of its own.
  if (exists && S_ISREG(old.st_mode)) ok = step(::fchmod(fileno(f), old.st_mode & 07777) == 0) && ok;
  ok = step(std::fflush(f) == 0) && ok;
  ok = step(::fsync(fileno(f)) == 0) && ok;
  ok = step(std::fclose(f) == 0) && ok;
  if (ok) ok = step(std::rename(temp.c_str(), target.c_str()) == 0);
  if (!ok) std::remove(temp.c_str());
  errno = error;
  return ok;
}

void EraseIfEmpty(std::string_view name) {
  std::string file = ResolveFileName(name);
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return;
  auto size = fs::file_size(file, ec);
  if (!ec && size < 4) fs::remove(file, ec);
}

namespace {

// The refusal of what stat tells of a file; empty when it may be read.
std::string InputRefusal(std::string_view name, const struct stat& st, unsigned long long maxBytes) {
  if (!S_ISREG(st.st_mode)) return std::string(name) + " is not a regular file";
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    const unsigned long long mb = maxBytes >> 20;
    return std::string(name) + " is too large: more than " +
           (mb > 0 ? std::to_string(mb) + " MB" : std::to_string(maxBytes) + " bytes");
  }
  return {};
}

}  // namespace

bool OpenInputFile(std::string_view name, std::ifstream& in, unsigned long long maxBytes, std::string& refusal) {
  refusal.clear();
  if (in.is_open()) in.close();
  if (name.empty()) return false;
  const std::string file = ResolveFileName(name);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  refusal = InputRefusal(name, st, maxBytes);
  if (!refusal.empty()) return false;
  in.clear();
  in.open(file, std::ios::binary);
  return in.is_open();
}

std::FILE* OpenOutputFile(std::string_view name, bool append, std::string& refusal) {
  refusal.clear();
  if (name.empty()) return nullptr;
  const std::string file = ResolveFileName(name);
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    refusal = std::string(name) + " is not a regular file";
    return nullptr;
  }
  // Without blocking, and checked once open: the name may have become a pipe meanwhile.
  const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  const int fd = ::open(file.c_str(), flags, 0666);
  if (fd < 0) {
    const int error = errno;
    if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) refusal = std::string(name) + " is not a regular file";
    errno = error;
    return nullptr;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    refusal = std::string(name) + " is not a regular file";
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, append ? "a" : "w");
  if (!f) ::close(fd);
  return f;
}

std::FILE* OpenInputFile(std::string_view name, unsigned long long maxBytes, std::string& refusal) {
  refusal.clear();
  if (name.empty()) return nullptr;
  const std::string file = ResolveFileName(name);
  // Without blocking: a pipe would wait here for a writer that never comes.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) refusal = InputRefusal(name, st, maxBytes);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(refusal = InputRefusal(name, st, maxBytes)).empty()) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) ::close(fd);
  return f;
}
