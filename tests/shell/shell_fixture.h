/*
 * Gives each shell test freshly reset analysis, graph and plotting state, the three forms created
 * and published through their global pointers, a scripted person installed to answer every wait,
 * and spectrum 1 filled before the test body runs. TearDown works roughly in reverse: the message
 * handler and responder scope go first, each global form pointer is cleared around the release of
 * the form it points to, then the spectra are freed and the shared state reset again, so no test
 * sees another test's forms or counts.
 */
#pragma once
// A main window with its popup and the dialog form on the offscreen platform,
// spectrum 1 filled with a small pattern over channels 1..1024, and a scripted
// person answering every wait.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "core/ui/plotting.h"
#include "platform/dialogs.h"
#include "platform/responder.h"
#include "shell/graph_area.h"
#include "shell/main_window.h"
#include "shell/point_popup.h"
#include "support/layout_font.h"

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAnalysisState();
    ResetGraphArea();
    ResetPlotting();
    ScreenScale = 1.0;
    FontSize = LayoutFont();
    CreateSpectra("/tmp");
    form1_ = std::make_unique<TForm1>();
    form4_ = std::make_unique<TForm4>();
    form2_ = std::make_unique<TForm2>();
    Form1 = form1_.get();
    Form4 = form4_.get();
    Form2 = form2_.get();
    LayoutMainForm(1.0, 1.0);
    scope_ = std::make_unique<ResponderScope>(&person);
    previousHandler_ = SetMessageHandler(ShowMessageBox);  // as the program does
    FillSpectrum(1, 1024);
  }
  void TearDown() override {
    SetMessageHandler(previousHandler_);
    scope_.reset();
    Form2 = nullptr;
    form2_.reset();
    Form4 = nullptr;
    form4_.reset();
    form1_.reset();
    Form1 = nullptr;
    FreeSpectra();
    ResetGraphArea();
    ResetAnalysisState();
    ScreenScale = 1.0;
  }

  // Counts 10 + a peak of 1000 at channel 300 over channels 1..last.
  static void FillSpectrum(int k, int last) {
    TSpectrum& s = *Spectra[static_cast<size_t>(k)];
    s.FileName = "/tmp/RUN" + std::to_string(k) + ".DAT";
    s.First = 1;
    s.Last = last;
    s.AnalysisFirst = 1;
    s.AnalysisLast = last;
    for (int c = 1; c <= last; ++c) {
      // A Gaussian of width 6 channels on a flat 10: channel 300 gets 1010, channel 306 gets 10 +
      // 1000/e, about 378, and far from 300 the counts settle at 10.
      const double x = (c - 300) / 6.0;
      s.Counts[static_cast<size_t>(c)] = 10.0 + 1000.0 * std::exp(-x * x);
      s.Errors[static_cast<size_t>(c)] = 1.0;
    }
    // Recomputed after filling so the stored extremes match the new counts.
    s.FindMinMax();
  }

  static void ShowSpectrum(int k) {
    SelectSpectrumView(k);
    RedrawGraph();
  }

  // The top byte is masked off, so comparisons use the 24-bit colour alone.
  static TColor GraphAt(int x, int y) { return GraphPicture->Canvas().Pixel(x, y) & 0xFFFFFF; }

  TScriptedResponder person;

 private:
  std::unique_ptr<TForm1> form1_;
  std::unique_ptr<TForm4> form4_;
  std::unique_ptr<TForm2> form2_;
  std::unique_ptr<ResponderScope> scope_;
  MessageHandler previousHandler_;
};
