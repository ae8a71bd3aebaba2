/*
 * Serves the help blocks from text resources compiled into the program: each language's text is
 * split into keyed blocks once, on the first lookup, and later calls search those cached lists.
 * The English list also gets the two example command files as extra blocks. Keys and lines are
 * string_views into the resource strings, so nothing is copied until SelectHelpBlock writes the
 * chosen lines into HelpLines. Lookup by key is a linear search.
 */
#include "core/help_texts.h"

#include <algorithm>
#include <utility>

#include "core/code_page.h"

extern const std::string_view HelpTextsEnglish;
extern const std::string_view HelpTextsRussian;
extern const std::string_view HelpExampleSetUp;
extern const std::string_view HelpExampleParameters;

namespace {

// The example command files are blocks of one language: they are shown as the
// program reads them.
std::vector<THelpBlock> EnglishBlocks() {
  std::vector<THelpBlock> blocks = ParseHelpBlocks(HelpTextsEnglish);
  // These blocks skip ParseHelpBlocks, so "@@" lines and trailing blank lines in the example files
  // stay as ordinary lines.
  for (const auto& [key, text] : {std::pair{std::string_view("example_set_up"), HelpExampleSetUp},
                                  std::pair{std::string_view("example_parameters"), HelpExampleParameters}}) {
    THelpBlock block{key, {}};
    std::string_view rest = text;
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (line.ends_with('\r')) line.remove_suffix(1);
      block.Lines.push_back(line);
      // On the last line, npos consumes the rest; a text ending in '\n' stops here without adding
      // an empty line.
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

const std::vector<THelpBlock>& Blocks(bool russian) {
  // Built on the first call only; the views stay valid because they point into the extern resource
  // strings.
  static const std::vector<THelpBlock> english = EnglishBlocks();
  static const std::vector<THelpBlock> russianBlocks = ParseHelpBlocks(HelpTextsRussian);
  return russian ? russianBlocks : english;
}

const THelpBlock* FindBlock(std::string_view key, bool russian) {
  const auto& blocks = Blocks(russian);
  // With duplicate keys, the first block in file order wins.
  const auto it = std::find_if(blocks.begin(), blocks.end(), [&](const THelpBlock& b) { return b.Key == key; });
  return it == blocks.end() ? nullptr : &*it;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<THelpBlock> ParseHelpBlocks(std::string_view text) {
  std::vector<THelpBlock> blocks;
  // Drops whitespace-only lines at the end of the current block; "@@ a\nx\n \n@@ b" gives a =
  // {"x"}.
  const auto closeBlock = [&] {
    if (blocks.empty()) return;
    auto& lines = blocks.back().Lines;
    while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
  };
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("@@")) {
      closeBlock();
      // The key is the rest of the line, trimmed, so "@@intro" and "@@  intro" give the same key.
      blocks.push_back({Trim(line.substr(2)), {}});
    } else if (!blocks.empty()) {
      blocks.back().Lines.push_back(line);
    }
  }
  closeBlock();
  return blocks;
}

std::vector<std::string_view> HelpBlockLines(std::string_view key, bool russian) {
  const THelpBlock* block = FindBlock(key, russian);
  return block ? block->Lines : std::vector<std::string_view>{};
}

std::vector<std::string_view> HelpBlockKeys() {
  std::vector<std::string_view> keys;
  for (const auto& block : Blocks(false)) keys.push_back(block.Key);
  return keys;
}

void SelectHelpBlock(std::string_view key) {
  const THelpBlock* english = FindBlock(key, false);
  const THelpBlock* russian = FindBlock(key, true);
  // The Russian half is taken when RusHelp is set and it exists; otherwise English, and failing
  // that Russian.
  const THelpBlock* shown = RusHelp && russian ? russian : english ? english : russian;
  if (!shown || shown->Lines.empty()) {
    SelectLanguageTexts(-1, {" "});
    return;
  }
  // The texts are UTF-8 already: they go to the table as they stand.
  const int count = std::min(static_cast<int>(shown->Lines.size()), MaxHelpLines);
  HelpLineCount = count;
  // Slots past count are cleared, so a shorter block leaves none of the previous block's lines;
  // HelpLines is indexed from 1.
  for (int i = 1; i <= MaxHelpLines; ++i)
    HelpLines[static_cast<size_t>(i)] = i <= count ? std::string(shown->Lines[static_cast<size_t>(i - 1)]) : std::string();
}
