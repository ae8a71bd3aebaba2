#pragma once
// A test's parameter layout: the main mode and phase count it sets, on an empty
// parameter array, put back as they were when the test ends.
#include "core/analysis_state.h"
#include "core/param_layout.h"

class LayoutGuard {
 public:
  LayoutGuard(int mode, int phases) : savedMode_(MainMode), savedPhases_(NPhases) {
    ResetParamLayoutState();
    MainMode = mode;
    NPhases = phases;
  }
  ~LayoutGuard() {
    MainMode = savedMode_;
    NPhases = savedPhases_;
    ResetParamLayoutState();
  }
  LayoutGuard(const LayoutGuard&) = delete;
  LayoutGuard& operator=(const LayoutGuard&) = delete;

 private:
  int savedMode_;
  int savedPhases_;
};
