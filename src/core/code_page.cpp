/*
 * Handles text in code page 866: upper-casing its letters and recoding it to code page 1251 or
 * UTF-8. Help lines are loaded into HelpLines from a list that holds a first block and,
 * optionally, a second block that follows it and is converted from code page 866 to UTF-8.
 */
#include "core/code_page.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

// Used from 1 to MaxHelpLines; element 0 is spare.
std::array<std::string, MaxHelpLines + 1> HelpLines;
int HelpLineCount = 0;
bool RusHelp = true;

namespace {

// Unicode of the bytes 128..255 of code page 866.
constexpr std::uint16_t Cp866Upper[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407,
    0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};

// Writes one byte below 0x80, two below 0x800 and three otherwise, which covers the table's codes:
// 0x0410 becomes 0xD0 0x90.
void AppendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

template <typename Line>
void SelectLines(int count, std::span<const Line> lines) {
  int n = std::min(std::abs(count), MaxHelpLines);
  bool russian = RusHelp && count > 0;
  size_t offset = russian ? static_cast<size_t>(count) : 0;
  HelpLineCount = n;
  for (int i = 1; i <= MaxHelpLines; ++i) {
    size_t k = offset + static_cast<size_t>(i) - 1;
    std::string_view line = i <= n && k < lines.size() ? std::string_view(lines[k]) : std::string_view();
    HelpLines[static_cast<size_t>(i)] = russian ? Cp866ToUtf8(line) : std::string(line);
  }
}

}  // namespace

// Bytes 160..175 move to 128..143 and 224..239 to 144..159, so 0xA0 becomes 0x80; other non-Latin
// bytes are unchanged.
char UpCaseCyr(char c) {
  unsigned u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') return static_cast<char>(u - 32);
  if (u >= 160 && u <= 175) return static_cast<char>(u - 32);
  if (u >= 224 && u <= 239) return static_cast<char>(u - 80);
  return c;
}

void UpperCaseCyr(std::string& s) {
  for (char& c : s) c = UpCaseCyr(c);
}

// Bytes 128..175 rise by 64 and 224..239 by 16, so 0x80 becomes 0xC0; other bytes are kept as they
// are.
char Cp866To1251(char c) {
  unsigned u = static_cast<unsigned char>(c);
  if (u >= 128 && u <= 175) return static_cast<char>(u + 64);
  if (u >= 224 && u <= 239) return static_cast<char>(u + 16);
  return c;
}

std::string RecodeCp866To1251(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Cp866To1251(c);
  return out;
}

std::string Cp866ToUtf8(std::string_view s) {
  std::string out;
  // Each byte of 128 or above takes two or three UTF-8 bytes.
  out.reserve(s.size() * 2);
  for (char c : s) {
    unsigned u = static_cast<unsigned char>(c);
    AppendUtf8(out, u < 128 ? u : Cp866Upper[u - 128]);
  }
  return out;
}

void SelectLanguageTexts(int count, std::span<const std::string_view> lines) { SelectLines(count, lines); }

// The span views the list's elements, which stay alive for this call.
void SelectLanguageTexts(int count, std::initializer_list<std::string_view> lines) {
  SelectLines(count, std::span<const std::string_view>(lines.begin(), lines.size()));
}
