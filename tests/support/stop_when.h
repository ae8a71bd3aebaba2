#pragma once
// Stands in for the window code while a computation runs: each time the computation
// lets messages be handled, STOP is pressed when `stopNow` holds. Computing code can
// so be stopped at a chosen point without a window or a clock.
#include <functional>
#include <utility>

#include "core/busy.h"

class StopWhen {
 public:
  explicit StopWhen(std::function<bool()> stopNow) : stopNow_(std::move(stopNow)) {
    previous_ = SetBusyHandlers({{}, [this](bool) { return !(Stopped = Stopped || stopNow_()); }, {}});
  }
  ~StopWhen() { SetBusyHandlers(std::move(previous_)); }
  StopWhen(const StopWhen&) = delete;
  StopWhen& operator=(const StopWhen&) = delete;

  bool Stopped = false;  // STOP was pressed

 private:
  std::function<bool()> stopNow_;
  BusyHandlers previous_;
};
