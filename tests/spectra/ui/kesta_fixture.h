#pragma once
// The main window of ShellTest with the peak fitting mode's state fresh: the fit
// object, the peak models, and the peak, layout and search states cleared before
// and after each test.
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/peak_search.h"
#include "shell/shell_fixture.h"
#include "spectra/kesta.h"

class KestaShellTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    CreateFitObj();
    CreatePeakModels();
    ResetKestaState();
    ResetParamLayoutState();
    ResetPeakSearchState();
  }
  void TearDown() override {
    FreePeakModels();
    FreeFitObj();
    ResetKestaState();
    ResetParamLayoutState();
    ResetPeakSearchState();
    ShellTest::TearDown();
  }
};
