#pragma once
// Clipboard text and the main window's data-exchange item. Linux has no
// data-exchange server; the item keeps its names and text, and its link is put on
// the clipboard in the application's own format beside whatever is there.
#include <string>

std::string ClipboardText();
void SetClipboardText(const std::string& text);

// The private clipboard format of the item's link.
inline constexpr const char* LinkMimeType = "application/x-rivar-link";

class TDdeServerConv {
 public:
  explicit TDdeServerConv(std::string name) : Name(std::move(name)) {}
  std::string Name;  // the conversation (topic)
};

class TDdeServerItem {
 public:
  TDdeServerItem(const TDdeServerConv* conversation, std::string name)
      : conversation_(conversation), Name(std::move(name)) {}
  // "application|topic!item"
  std::string Link() const;
  // Adds the link to the clipboard in LinkMimeType; the other formats (plain text
  // among them) stay as they were.
  void CopyToClipboard() const;

 private:
  const TDdeServerConv* conversation_;

 public:
  std::string Name;
  std::string Text;
};

// The link last put on the clipboard by CopyToClipboard (empty when none).
std::string ClipboardLink();
