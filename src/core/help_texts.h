#pragma once
// The help blocks of the dialogs and the Help menu. Their texts are kept as
// UTF-8 resource files (src/help/help_english.txt, help_russian.txt) compiled
// into the program; a block is asked for by its key.
#include <string>
#include <string_view>
#include <vector>

// Loads the block `key` into the text table HelpLines, in the language of
// RusHelp. A block with no Russian half shows its one text in both languages;
// an unknown key gives the blank page.
void SelectHelpBlock(std::string_view key);

// The lines of one half of a block (empty when the block has no such half).
std::vector<std::string_view> HelpBlockLines(std::string_view key, bool russian);

// Every key of the English file, in the order of the file.
std::vector<std::string_view> HelpBlockKeys();

// The lines of a block file: "@@ key" starts a block; text before the first key
// is a note on the file. Trailing empty lines of a block are dropped.
struct THelpBlock {
  std::string_view Key;
  std::vector<std::string_view> Lines;
};
std::vector<THelpBlock> ParseHelpBlocks(std::string_view text);
