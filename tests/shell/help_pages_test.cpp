// The Help menu pages and the help blocks of the dialogs, in both languages.
#include "shell/help_pages.h"

#include <gtest/gtest.h>

#include <cctype>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/code_page.h"
#include "core/help_texts.h"
#include "core/ui/text_window.h"
#include "crystal/ui/parameter_editor_dialogs.h"
#include "shell/options_dialogs.h"
#include "shell/plane_distribution.h"
#include "shell/test_menu.h"
#include "spectra/ui/peak_model_dialogs.h"
#include "shell/shell_fixture.h"

namespace fs = std::filesystem;

namespace {

struct ShownPage {
  std::vector<std::string> Lines;
  bool Continued = false;
};

// Characters of a UTF-8 line, as the help window counts them.
size_t Characters(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

class HelpPages : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    savedRusHelp = RusHelp;
  }
  void TearDown() override {
    RusHelp = savedRusHelp;
    ShellTest::TearDown();
  }

  // The pages a menu item shows, each closed with its OK.
  std::vector<ShownPage> PagesOf(const std::function<void()>& item, int pages) {
    std::vector<ShownPage> shown;
    for (int i = 0; i < pages; ++i)
      person.QueueForm([&shown](TForm& f) {
        ShownPage page;
        page.Lines = dynamic_cast<TMemo*>(f.FindControl("Memo1"))->Lines();
        auto* label = dynamic_cast<TLabel*>(f.FindControl("Label1"));
        page.Continued = label->Visible() && label->Caption() == " To be continued ";
        shown.push_back(page);
        PressButton(f, "Button1");
      });
    item();
    EXPECT_EQ(person.PendingForms(), 0u);
    return shown;
  }

  bool savedRusHelp = true;
};

struct DialogHelp {
  const char* Key;
  std::function<void()> Open;
  int FormsBefore = 0;  // forms passed with OK before the one with the Help button
};

// The Help button of a dialog shows the block of that dialog, in the language
// of the switch; Cancel then leaves the dialog.
TEST_F(HelpPages, DialogsShowTheirOwnPage) {
  const std::vector<DialogHelp> dialogs = {
      {"main_mode", SetMainModeDialog},
      {"phase_count", SetNumberOfPhasesDialog},
      {"form_and_font", FormAndFontDialog},
      {"graph_modes", GraphModesDialog},
      {"reset_weights", [] { ResetWeightsDialog(1, 10); }},
      {"various_options", VariousOptionsMenu},
      {"res_comments", [] { EnterResComments(); }},
      {"pelix_digits", SetPelixDigits},
      {"phases_to_graph", SelectPhasesToGraph},
      {"several_spectra", SelectSpectraToGraph},
      {"test_menu", TestMenu},
      {"calculations", MakeCalculations},
      {"debug_keys", [] { SetDebugKeys(); }},
      {"sum_interval", [] { SumSpectrumInterval(10, 20); }},
      // File names asked for on the edit form: each has a page of its own.
      {"res_file_name", EnterResFileName},
      {"text_file_name", [] { MakeTextFile(); }},
      {"event_file_name", EventPlaneDistribution, 1},
      {"bmp_file",
       [] {
         ShowSpectrum(1);
         ExportGraphBitmap();
       }},
  };
  for (const bool russian : {false, true}) {
    RusHelp = russian;
    for (const DialogHelp& dialog : dialogs) {
      SCOPED_TRACE(std::string(dialog.Key) + (russian ? " ru" : " en"));
      std::vector<std::string> shown;
      for (int i = 0; i < dialog.FormsBefore; ++i) person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });
      person.QueueForm([](TForm& f) {
        PressButton(f, "Button3");
        PressButton(f, "Button2");
      });
      person.QueueForm([&shown](TForm& f) {
        shown = dynamic_cast<TMemo*>(f.FindControl("Memo1"))->Lines();
        PressButton(f, "Button1");
      });
      dialog.Open();
      EXPECT_EQ(person.PendingForms(), 0u);
      const auto block = HelpBlockLines(dialog.Key, russian);
      ASSERT_FALSE(block.empty());
      EXPECT_EQ(shown, std::vector<std::string>(block.begin(), block.end()));
    }
  }
}

struct MenuPage {
  const char* Item;
  void (*Run)();
  std::vector<size_t> Lengths;
  std::vector<std::string> Openings;  // English
};

const std::vector<MenuPage>& MenuPages() {
  static const std::vector<MenuPage> pages = {
      {"General", General1Click, {62, 49},
       {"A normalized neutron diffraction spectrum with nph phases is:", ""}},
      {"Getting Started", GettingStarted1Click, {28},
       {"The simplest Rietveld analysis can be carried out as follows."}},
      {"Menu Comments", MenuComments1Click, {13}, {"FILE    = for in/output of spectra and INI-files."}},
      {"Operations with Graphs", OperationswithGraphs1Click, {19},
       {"Clicking on a graph point displays its channel, counts, etc."}},
      {"Examples of INI-files", Examples1Click, {52, 78}, {".......Set the Mode", ".......Input the Parameters"}},
  };
  return pages;
}

TEST_F(HelpPages, MenuItemsShowTheirPagesInTheChosenLanguage) {
  for (const MenuPage& item : MenuPages()) {
    SCOPED_TRACE(item.Item);
    RusHelp = false;
    const auto english = PagesOf(item.Run, static_cast<int>(item.Lengths.size()));
    RusHelp = true;
    const auto russian = PagesOf(item.Run, static_cast<int>(item.Lengths.size()));
    ASSERT_EQ(english.size(), item.Lengths.size());
    ASSERT_EQ(russian.size(), item.Lengths.size());
    for (size_t p = 0; p < item.Lengths.size(); ++p) {
      EXPECT_EQ(english[p].Lines.size(), item.Lengths[p]);
      EXPECT_EQ(russian[p].Lines.size(), item.Lengths[p]);
      if (!item.Openings[p].empty()) {
        EXPECT_EQ(english[p].Lines[0], item.Openings[p]);
      }
      // Only the last page is without the note that the text goes on.
      EXPECT_EQ(english[p].Continued, p + 1 < item.Lengths.size());
      EXPECT_EQ(russian[p].Continued, p + 1 < item.Lengths.size());
    }
    const bool examples = item.Run == Examples1Click;
    for (size_t p = 0; p < item.Lengths.size(); ++p) {
      if (examples) {
        EXPECT_EQ(russian[p].Lines, english[p].Lines) << "one language: the same text";
      } else {
        EXPECT_NE(russian[p].Lines, english[p].Lines);
      }
    }
  }
  RusHelp = false;
  const auto comments = PagesOf(MenuComments1Click, 1);
  EXPECT_EQ(comments[0].Lines.back(), "TEST    = for initializing test data.");
  const auto examples = PagesOf(Examples1Click, 2);
  EXPECT_EQ(examples[1].Lines.back(), ".......STOP");
  // Cyrillic text, as written, in the Russian half.
  RusHelp = true;
  const auto started = PagesOf(GettingStarted1Click, 1);
  EXPECT_EQ(started[0].Lines[0], "Простейший анализ по Ритвельду выполняется так.");
  // Both languages give one recipe: the same steps on the same lines, and the same
  // order of freeing (0 % fixes; the cell at 1 %, then the coordinates at 10 %).
  RusHelp = false;
  const auto english = PagesOf(GettingStarted1Click, 1);
  const auto recipe = [](const std::vector<std::string>& lines) {
    std::vector<std::string> marks;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].size() > 3 && lines[i][0] == ' ' && std::isdigit(static_cast<unsigned char>(lines[i][1])))
        marks.push_back(std::to_string(i) + ":" + lines[i].substr(1, 2));
      for (const char* step : {"0 %", "(1 %)", "(10 %)"}) {
        const std::size_t at = lines[i].find(step);
        if (at != std::string::npos && (at == 0 || lines[i][at - 1] != '1')) marks.push_back(step);
      }
    }
    return marks;
  };
  EXPECT_EQ(recipe(started[0].Lines), recipe(english[0].Lines));
  EXPECT_EQ(recipe(english[0].Lines), (std::vector<std::string>{"1:1.", "8:2.", "11:3.", "0 %", "0 %", "15:4.",
                                                                "(1 %)", "(10 %)", "21:5.", "25:6."}));
}

// Every block: both halves of one length (the example command files have one
// language), not blank, at most 100 lines, each line within the help window.
TEST(HelpBlocks, EveryBlockHasBothHalvesThatFitTheWindow) {
  const auto keys = HelpBlockKeys();
  ASSERT_GE(keys.size(), 60u);
  std::set<std::string_view> seen;
  for (std::string_view key : keys) {
    SCOPED_TRACE(std::string(key));
    EXPECT_TRUE(seen.insert(key).second) << "key twice";
    const auto english = HelpBlockLines(key, false);
    const auto russian = HelpBlockLines(key, true);
    if (!key.starts_with("example_")) {
      EXPECT_EQ(russian.size(), english.size());
    }
    EXPECT_GE(english.size(), 1u);
    EXPECT_LE(english.size(), static_cast<size_t>(MaxHelpLines));
    bool text = false;
    for (std::string_view line : english) text = text || line.find_first_not_of(' ') != std::string_view::npos;
    EXPECT_TRUE(text);
    for (const auto& half : {english, russian})
      for (std::string_view line : half) EXPECT_LE(Characters(line), 70u) << line;
  }
  EXPECT_TRUE(HelpBlockLines("no such block", false).empty());
}

TEST(HelpBlocks, LanguageSwitchAndSingleLanguageBlocks) {
  const bool saved = RusHelp;
  RusHelp = false;
  SelectHelpBlock("no_comments");
  EXPECT_EQ(HelpLineCount, 1);
  EXPECT_EQ(HelpLines[1], "No comments are needed.");
  RusHelp = true;
  SelectHelpBlock("no_comments");
  EXPECT_EQ(HelpLines[1], "Комментарии не нужны.");
  // The example has no Russian half: the same text in both settings.
  SelectHelpBlock("example_set_up");
  EXPECT_EQ(HelpLines[1], ".......Set the Mode");
  EXPECT_EQ(HelpLineCount, 52);
  // An unknown key gives the blank page, and nothing of the earlier block stays.
  SelectHelpBlock("no such block");
  EXPECT_EQ(HelpLineCount, 1);
  EXPECT_EQ(HelpLines[1], " ");
  EXPECT_EQ(HelpLines[2], "");
  RusHelp = saved;
}

TEST(HelpBlocks, FormAndFontPageListsTheOfferedScalesAndFonts) {
  const auto lines = HelpBlockLines("form_and_font", false);
  std::string text;
  for (std::string_view l : lines) text.append(l).append("\n");
  for (const char* offered : {"1, 1.25, 1.5, or 2", "8, 10, 12, or 14"})
    EXPECT_NE(text.find(offered), std::string::npos) << offered;
}

std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every dialog of the program: the form it opens is followed by the loading of its
// own help block (or, by name, the blank page), and every key it asks for exists.
// Russian texts no longer hide in the code as byte escapes.
TEST(HelpBlocks, EveryDialogLoadsABlockOfItsOwn) {
  const fs::path src = fs::path(RIVAR_SOURCE_DIR) / "src";
  const std::regex opening(R"((OpenStandardDialog\(0\)|OpenDialogForm\())");
  const std::regex lookup(R"re(SelectHelpBlock\("([A-Za-z0-9_ ]+)"\))re");
  std::set<std::string> keys;
  for (std::string_view key : HelpBlockKeys()) keys.insert(std::string(key));
  int dialogs = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (entry.path().extension() != ".cpp") continue;
    const std::string file = entry.path().filename().string();
    if (file == "dialog_form.cpp" || file == "help_texts.cpp") continue;
    const std::string text = FileText(entry.path());
    EXPECT_EQ(text.find("SelectLanguageTexts(2"), std::string::npos) << file;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), lookup); it != std::sregex_iterator(); ++it)
      EXPECT_TRUE(keys.contains((*it)[1].str())) << file << ": no block " << (*it)[1].str();
    std::istringstream lines(text);
    std::vector<std::string> all;
    for (std::string l; std::getline(lines, l);) all.push_back(l);
    for (size_t i = 0; i < all.size(); ++i) {
      if (!std::regex_search(all[i], opening) || all[i].find("void ") != std::string::npos) continue;
      ++dialogs;
      bool loaded = false;
      for (size_t j = i; j < std::min(all.size(), i + 4) && !loaded; ++j)
        loaded = all[j].find("SelectHelpBlock(") != std::string::npos ||
                 all[j].find("SelectLanguageTexts(-1, {\" \"})") != std::string::npos;
      EXPECT_TRUE(loaded) << file << ":" << i + 1 << " opens a dialog without its help";
    }
  }
  EXPECT_GE(dialogs, 60);
}

}  // namespace
