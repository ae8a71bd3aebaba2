#pragma once
// Code page 866: the Russian help texts are stored in it. Upper case for
// Latin and Cyrillic letters, recoding for display, and the bilingual text
// tables of the dialogs' Help button.
#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

// Latin a..z and the Cyrillic small letters of code page 866 to capitals.
char UpCaseCyr(char c);
void UpperCaseCyr(std::string& s);

// The 64 letters of code page 866 (bytes 128..175, 224..239) to the same
// letters of code page 1251 (192..255); other bytes stay.
char Cp866To1251(char c);
std::string RecodeCp866To1251(std::string_view s);
// Code page 866 to UTF-8 (all 128 upper bytes); the window code shows UTF-8.
std::string Cp866ToUtf8(std::string_view s);

constexpr int MaxHelpLines = 100;
// The current text table shown by Help, HelpLines[1..HelpLineCount], UTF-8.
extern std::array<std::string, MaxHelpLines + 1> HelpLines;
extern int HelpLineCount;
// The help language: true for Russian (default), false for English.
extern bool RusHelp;

// Loads a text block: count > 0 gives `lines` = count English lines then the
// same count in Russian (code page 866); count < 0 gives |count| lines of one
// language. lines[0] is line 1. At most 100 lines are kept.
void SelectLanguageTexts(int count, std::span<const std::string_view> lines);
void SelectLanguageTexts(int count, std::initializer_list<std::string_view> lines);
