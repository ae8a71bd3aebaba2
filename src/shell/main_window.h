#pragma once
// The main window: the menu bar through which every command is reached, the graph
// area with its ten buttons and the two status lines.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/forms.h"
#include "platform/menus.h"

// Width of the graph window (header strip and graph with its side panel).
constexpr int GraphWidth = 620;

class TForm1 : public TForm {
 public:
  TForm1();
  ~TForm1() override;

  std::unique_ptr<TMainMenu> MainMenu1;
  TImage* Image1 = nullptr;  // header strip
  TImage* Image2 = nullptr;  // graph
  TImage* Image3 = nullptr;  // panel behind the graph buttons
  std::array<TButton*, 11> Buttons{};  // Button1..Button10 at [1..10]
  TLabel* Label1 = nullptr;  // status lines
  TLabel* Label2 = nullptr;

  // The top-level menu of that caption (exact, "&" included), or null.
  TMenuItem* TopMenu(const std::string& caption) const;
  // The item of that caption under the top-level menu `top`, or null.
  TMenuItem* MenuItem(const std::string& top, const std::string& caption) const;

  void Form1KeyDown(int& key, TShiftState shift);
  void FormClose(TCloseAction& action);
  void Exit1Click();
  void Image2MouseDown(TMouseButton button, TShiftState shift, int x, int y);

 private:
  void BuildMenu();
};

extern TForm1* Form1;

// ---- Layout ----
void LayoutMainForm(double formScale, double controlScale);
void LayoutForm2(double formScale, double controlScale);

// ---- Menus ----
// Captions of the top-level menus, in order.
const std::vector<std::string>& MainMenuCaptions();
// Captions of the items of one top-level menu, in order (a divider is "_____...").
std::vector<std::string> MainMenuItemCaptions(const std::string& top);
// All top-level menus but "&Test" on or off; a pick turns them off while it runs.
void SetMainMenusEnabled(bool on);
// False while a pick or a fit's STOP loop waits: no command may start then.
bool CommandsAllowed();
// Runs the command of a menu item as if it were chosen (when the menu allows it).
bool RunMenuCommand(const std::string& top, const std::string& caption);

// ---- Helpers of the menu commands ----
void ReportSpectrumInput(const std::string& what, bool withCalibration);
void RunFitMenu(int m);

// The main window's title line.
extern const char* const ProgramTitle;
