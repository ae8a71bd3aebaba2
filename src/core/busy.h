#pragma once
// The one guard of every long computation (fits, the cell search, hkl generation,
// the Fourier map, simulation, event processing). A computation holds a BusyScope
// for its whole run; while any is held the main window starts no command (no menu,
// key, close box, Test item or click on the graph), and only STOP acts. Between its
// steps the computation calls KeepGoing, which lets the window code handle what the
// person did and tells whether STOP was pressed. The computing code never talks to
// a window system: the window code installs the handlers.
#include <chrono>
#include <functional>
#include <string>

struct BusyHandlers {
  // A computation starts (outermost: no other is running).
  std::function<void(const std::string& caption, bool outermost)> Begin;
  // Handles what is queued; showStop asks for the STOP window of a computation that
  // has run long enough to need one. False once STOP was pressed.
  std::function<bool(bool showStop)> Pump;
  // The computation ends.
  std::function<void(bool outermost)> End;
};

// Installs the handlers and returns the previous ones; empty ones do nothing.
BusyHandlers SetBusyHandlers(BusyHandlers handlers);

// Number of computations under way (nested ones count each).
int BusyDepth();

class BusyScope;
// KeepGoing of the innermost computation under way; true when none is.
bool KeepGoingWhileBusy();

class BusyScope {
 public:
  // caption names the computation in its STOP window.
  explicit BusyScope(std::string caption = {});
  ~BusyScope();
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

  // False once STOP was pressed (and from then on). The first call always lets the
  // window code handle what is queued; later ones at most every few hundredths of a
  // second, so that a tight loop may call it on every step.
  bool KeepGoing();
  bool Stopped() const { return stopped_; }

 private:
  using Clock = std::chrono::steady_clock;
  std::string caption_;
  BusyScope* outer_;
  Clock::time_point started_;
  Clock::time_point nextPump_;
  bool stopped_ = false;
};
