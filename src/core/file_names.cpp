#include "core/file_names.h"

#include <unistd.h>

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

void ExtractBaseName(std::string_view name, std::string& base) {
  std::string_view last = LastComponent(name);
  size_t dot = last.rfind('.');
  base = std::string(dot == std::string_view::npos ? last : last.substr(0, dot));
}

std::string ExtractExtension(std::string_view name) {
  std::string_view last = LastComponent(name);
  size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(last.substr(dot));
}

std::string NativeFileName(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::string ResolveFileName(std::string_view name) {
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
    start = slash + 1;
    if (part.empty()) continue;
    fs::path next = resolved / part;
    if (!Exists(next) && part != "." && part != "..") {
      std::string found = FindEntry(resolved, part);
      if (found.empty()) return native;
      next = resolved / found;
    }
    resolved = next;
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
  std::string target = NativeFileName(name);
  if (target.empty()) return false;
  std::string temp = target + ".tmp~";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fflush(f) == 0 && ok;
  ok = ::fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (ok) ok = std::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) std::remove(temp.c_str());
  return ok;
}

void EraseIfEmpty(std::string_view name) {
  std::string file = ResolveFileName(name);
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return;
  auto size = fs::file_size(file, ec);
  if (!ec && size < 4) fs::remove(file, ec);
}
