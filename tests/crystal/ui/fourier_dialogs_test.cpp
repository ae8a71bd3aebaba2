// The Fourier synthesis dialogs answered by a scripted person on the offscreen platform.
#include "crystal/ui/fourier_dialogs.h"

#include "support/dialog_test_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/ui/dialog_form.h"
#include "crystal/fourier_map.h"
#include "crystal/crystal_test_support.h"
#include "crystal/hkl.h"
#include "platform/responder.h"
#include "support/protocol_lines.h"
#include "support/stop_when.h"

namespace {

using FormAction = TScriptedResponder::FormAction;

class FourierDialogs : public DialogTest {
 protected:
  void SetUp() override {
    ShowForms();
    ResetCrystalRecords();
    ResetAnalysisState();
    ResetFourierState();
    NPhases = 1;
    NoCrystalInfo = false;
    OpenScratchProtocol();
    // One atom at (0.2, 0.3, 0.4) without symmetry.
    const int hkls[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    for (const auto& h : hkls) {
      HKLREC& r = Hkls[++Phases[1].HklCount][1];
      r.H = h[0], r.K = h[1], r.L = h[2];
      const double phi = 6.283185307179586 * (0.2 * h[0] + 0.3 * h[1] + 0.4 * h[2]);
      r.FCos = std::cos(phi), r.FSin = std::sin(phi);
    }
  }
  void TearDown() override {
    CloseScratchProtocol();
    HideForms();
    ResetFourierState();
    ResetCrystalRecords();
    ResetAnalysisState();
  }

  // The synthesis dialog: source item, z bounds, sensitivity, OK.
  static FormAction Synthesis(int source, const std::string& z0, const std::string& z1, const std::string& sensitivity,
                              int action = 0) {
    return [=](TForm& f) {
      EXPECT_TRUE(SelectItem(f, "RadioGroup1", source));
      EXPECT_TRUE(SelectItem(f, "RadioGroup2", action));
      EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 2, z0));
      EXPECT_TRUE(SetCell(f, "StringGrid1", 1, 2, z1));
      EXPECT_TRUE(SetEditText(f, "Edit1", sensitivity));
      PressButton(f, "Button1");
    };
  }
  static FormAction Press(const std::string& button) {
    return [=](TForm& f) { EXPECT_TRUE(PressButton(f, button)); };
  }

};

TEST_F(FourierDialogs, SynthesisStepsThroughLayersAndReportsThePeak) {
  person.QueueForm(Synthesis(fsCalculated, "0", "1", "0.6"));
  int layers = 0;
  FormAction next = [&](TForm& f) {
    ++layers;
    EXPECT_TRUE(PressButton(f, "Button1"));
  };
  person.QueueForm(next);           // layer 1 -> 2
  person.QueueForm([&](TForm& f) {  // back to layer 1
    EXPECT_EQ(FourierMapInfo.Layer, 2);
    EXPECT_TRUE(PressButton(f, "Button4"));
  });
  person.QueueForm([&](TForm& f) {  // layer 1 again: a click shows X, Y, then Cancel
    EXPECT_EQ(FourierMapInfo.Layer, 1);
    PressButton(f, "Button2");
  });
  RunFourierSynthesis();
  EXPECT_EQ(layers, 1);
  EXPECT_DOUBLE_EQ(FourierMapInfo.Sensitivity, 0.6);
  ASSERT_GE(FourierPeakCount, 1);
  bool found = false;
  for (int i = 1; i <= FourierPeakCount; ++i) found = found || PeakDistance(i, 0.2, 0.3, 0.4) < 0.005;
  EXPECT_TRUE(found);
  ASSERT_GE(person.FormCaptions.size(), 5u);
  EXPECT_EQ(person.FormCaptions[0], " 3-dimensional Fourier synthesis");
  EXPECT_EQ(InfoText.Lines[1], "Independent peaks:");

  // " Show the peaks" lists them.
  person.QueueForm(Synthesis(fsCalculated, "0", "1", "0.6", 1));
  RunFourierSynthesis();
  EXPECT_EQ(InfoText.Lines[1], "   Peaks found by Fourier synthesis");
  EXPECT_EQ(InfoText.Count, 3 + FourierPeakCount);
}

// On the layer of the atom (z = 0.4, layer 13) a click on its mark (x = 0.2, y = 0.3:
// cell 7, 10) reads the map's maximum, and "Save the Map" writes the layer.
TEST_F(FourierDialogs, MapPointAndSaveTheMap) {
  person.QueueForm(Synthesis(fsCalculated, "0", "1", "0.6"));
  for (int layer = 1; layer < 13; ++layer) person.QueueForm(Press("Button1"));
  std::string coordinates, amplitude;
  person.QueueForm([&](TForm& f) {
    EXPECT_EQ(FourierMapInfo.Layer, 13);
    EXPECT_EQ(form2.Button12->Caption(), "Save the Map");
    form2.Image1->OnMouseDown(mbLeft, {}, ScaleToForm(125 + 5 * 7), ScaleToForm(180 - 5 * 10));
    coordinates = form2.Label8->Caption();
    amplitude = form2.Label9->Caption();
    EXPECT_TRUE(PressButton(f, "Button12"));
    PressButton(f, "Button2");
  });
  RunFourierSynthesis();
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(coordinates, "X,Y=   0.20  0.30");
  ASSERT_EQ(amplitude.rfind("Ampl= ", 0), 0u);
  EXPECT_NEAR(std::atof(amplitude.substr(6).c_str()), 1000, 0.5);  // the map's top, scaled to 1000

  const std::vector<std::string> lines = ProtocolLines();
  size_t at = 0;
  while (at < lines.size() && lines[at].rfind("  Fourier synthesis.  XYZ-Range:", 0) != 0) ++at;
  ASSERT_LT(at + 32, lines.size());
  EXPECT_EQ(lines[at + 1], "Z=     0.40");
  EXPECT_EQ(lines[at + 2], "Fourier XY-plane (30 x 30)");
  for (int row = 1; row <= 30; ++row) EXPECT_EQ(lines[at + 2 + row].size(), 30u * 7) << row;
  // Row y = 0.3 holds the top at x = 0.2.
  EXPECT_NEAR(std::atof(lines[at + 2 + 10].substr(6 * 7, 7).c_str()), 1000, 0.5);
}

TEST_F(FourierDialogs, BadInputEndsWithItsMessageAndKeepsTheMap) {
  // Three flat axes.
  person.QueueForm([](TForm& f) {
    for (int r = 0; r < 3; ++r) {
      SetCell(f, "StringGrid1", 0, r, "0.5");
      SetCell(f, "StringGrid1", 1, r, "0.5");
    }
    PressButton(f, "Button1");
  });
  RunFourierSynthesis();
  EXPECT_TRUE(person.Saw("Error, 3 equal bound pairs"));
  EXPECT_EQ(FourierMapInfo.X1, 1.0);

  // No Rietveld fit yet: the box stays as it was.
  FitPending.fill(true);
  person.QueueForm(Synthesis(fsRietveld, "0.25", "0.25", "0.3"));
  RunFourierSynthesis();
  EXPECT_TRUE(person.Saw("No Rietveld fit performed"));
  EXPECT_EQ(NZ, 30);
  EXPECT_EQ(FourierMapInfo.Z1, 1.0);

  // Cancel changes nothing.
  person.QueueForm(Press("Button2"));
  RunFourierSynthesis();
  EXPECT_EQ(FourierPeakCount, 0);

  // No peaks to show.
  person.QueueForm(Synthesis(fsCalculated, "0", "1", "0.6", 1));
  RunFourierSynthesis();
  EXPECT_TRUE(person.Saw("No Fourier synthesis peaks available"));
}

// STOP in the map, in the peak search after the slices were shown, or in the
// matching of the peaks with the atoms: the box, the table, the map and the peaks of
// the last synthesis stand again, so that the peaks shown are those of the map; only
// the new sensitivity is kept, and the atoms keep their marks.
TEST_F(FourierDialogs, StopInTheMapOrItsPeaksLeavesTheLastSynthesis) {
  person.QueueForm(Synthesis(fsCalculated, "0", "1", "0.6"));
  person.QueueForm(Press("Button2"));  // the slices
  RunFourierSynthesis();
  ASSERT_GE(FourierPeakCount, 1);
  const TFourierState last = SaveFourierState();
  const std::string stopped = "Fourier synthesis stopped: the map and its peaks are as they were";
  enum Where { InMap, InPeaks, InMatching };
  for (const Where where : {InMap, InPeaks, InMatching}) {
    SCOPED_TRACE(where);
    const bool inPeaks = where != InMap;
    if (where == InMatching) AddAtom(1, 0.2, 0.3, 0.4, 1.0);  // the atom the map was made from
    bool slicesShown = false;
    person.QueueForm(Synthesis(fsCalculated, "0", "0.5", "0.3"));
    if (inPeaks)
      person.QueueForm([&](TForm& f) {
        slicesShown = true;
        EXPECT_EQ(NZ, 30);
        EXPECT_DOUBLE_EQ(FourierMapInfo.Z1, 0.5);
        PressButton(f, "Button2");
      });
    // The matching writes its head line first.
    const auto matching = [] {
      for (int i = 1; i <= InfoText.Count; ++i)
        if (InfoText.Lines[static_cast<size_t>(i)] == "Atom assignment") return true;
      return false;
    };
    const size_t messages = person.Texts.size();
    {
      StopWhen stop([&] { return where == InMap || (where == InPeaks && slicesShown) || matching(); });
      RunFourierSynthesis();
      EXPECT_TRUE(stop.Stopped);
    }
    EXPECT_FALSE(Atoms[1][1].FoundByFourier);
    for (int i = 1; i <= FourierPeakCount; ++i) EXPECT_EQ(FourierPeaks[i].Ampl, last.Peaks[i].Ampl);
    EXPECT_EQ(slicesShown, inPeaks);
    EXPECT_EQ(person.PendingForms(), 0u);
    ASSERT_EQ(person.Texts.size(), messages + 1) << inPeaks;
    EXPECT_EQ(person.Texts.back(), stopped);
    EXPECT_EQ(ProtocolLines().back(), stopped);
    EXPECT_DOUBLE_EQ(FourierMapInfo.Z1, 1.0);
    EXPECT_DOUBLE_EQ(FourierMapInfo.StepZ, 1.0 / 30);
    EXPECT_DOUBLE_EQ(FourierMapInfo.Sensitivity, 0.3);
    EXPECT_EQ(FourierMap, last.Map) << inPeaks;
    EXPECT_EQ(ReflectionCount, last.TableCount);
    EXPECT_EQ(ResolutionZ, last.ResolutionZ);
    ASSERT_EQ(FourierPeakCount, last.PeakCount);
    for (int i = 1; i <= FourierPeakCount; ++i) EXPECT_EQ(PeakDistance(i, last.Peaks[i].X, last.Peaks[i].Y, last.Peaks[i].Z), 0);
    EXPECT_EQ(InfoText.Count, 0);
  }
}

}  // namespace
