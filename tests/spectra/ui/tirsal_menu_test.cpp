// The lamellar mode through the main window's "&Tirsal" item, the responder
// playing the person: the data file is checked and taken, d_max is fitted and
// the density drawn into the spectra; the messages speak and Cancel leaves all
// alone.
#include "spectra/ui/tirsal_menu.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>

#include "core/param_layout.h"
#include "shell/shell_fixture.h"
#include "spectra/kesta.h"
#include "spectra/tirsal.h"
#include "support/leaving_person.h"
#include "support/stop_when.h"

namespace {

class TirsalMenu : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("rivar_tirsal_menu_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    ResetTirsalState();
    ResetKestaState();
    ResetParamLayoutState();
  }
  void TearDown() override {
    ResetTirsalState();
    ResetKestaState();
    ResetParamLayoutState();
    std::filesystem::remove_all(dir_);
    ShellTest::TearDown();
  }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path) << text;
    return path;
  }
  void Choose(int item) {
    person.QueueForm([item](TForm& f) {
      EXPECT_EQ(f.Caption(), " Membrane Structure Analysis");
      SelectItem(f, "RadioGroup1", item - 1);
      PressButton(f, "Button1");
    });
  }
  void Ok() {
    person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });
  }
  void Cancel() {
    person.QueueForm([](TForm& f) { PressButton(f, "Button2"); });
  }
  std::filesystem::path dir_;
};

// Repeat distance 20: q_i = 2 pi i / 20 for orders 1..4.
std::string OrdersText() {
  std::string q;
  for (int i = 1; i <= 4; ++i) q += std::to_string(2 * std::numbers::pi * i / 20.0) + " ";
  return "2\n1 -0.5\n0.1 0.1\n5\n1\n1 0\n" + q + "\n0.001 0.001 0.001 0.001\n";
}

TEST_F(TirsalMenu, DataFileFitAndDensity) {
  const std::string name = Write("ro.txt", OrdersText());
  Choose(8);
  person.QueueFile(name);
  person.QueueForm([](TForm& f) {
    const std::vector<std::string> lines = Form2->Memo1->Lines();
    ASSERT_GE(lines.size(), 16u);
    EXPECT_EQ(lines[0], "* N of reflections");
    EXPECT_EQ(lines[1], "2");
    EXPECT_EQ(lines[6], "*d_max");
    // The person doubles the first amplitude before taking the data.
    std::vector<std::string> edited = lines;
    edited[3] = "2 -0.5";
    SetMemoLines(f, "Memo1", edited);
    PressButton(f, "Button1");
  });
  Choose(2);
  person.QueueForm([](TForm& f) {
    EXPECT_NE(f.Caption().find("Dmax fitting"), std::string::npos);
    EXPECT_EQ(InfoText.Count, 12);
    // Error of the slope dq / sqrt(5) for orders 1..4, times d^2 / (2 pi).
    EXPECT_EQ(InfoText.Lines[5], " d_max=   20.0000    delta d_max=    0.0285");
    PressButton(f, "Button1");
  });
  Ok();  // the graph of positions and fitted values
  Choose(3);
  person.QueueForm([](TForm& f) {
    EXPECT_NE(f.Caption().find("Fourier distribution"), std::string::npos);
    EXPECT_EQ(InfoText.Lines[2].substr(0, 12), "   20 points");
    PressButton(f, "Button1");
  });
  Choose(7);
  ASSERT_TRUE(RunMenuCommand("&Tirsal", ""));
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_TRUE(TirsalMode);
  EXPECT_EQ(ArithmVariant, 1);
  EXPECT_EQ(MainMode, 3);
  EXPECT_EQ(ParamArrayMode, 3);
  EXPECT_EQ(TirsalPeakCount, 2);
  EXPECT_DOUBLE_EQ(TirsalPeaks[1].Amplitude, 2.0);
  // The fitted d_max (20), not the file's 5, spans the grid: x = -9..10 by 1.
  const TSpectrum& s = *Spectra[1];
  ASSERT_EQ(s.Last, 20);
  EXPECT_NEAR(s.X[1], -9.0, 1e-9);
  EXPECT_NEAR(s.X[20], 10.0, 1e-9);
  // rho(0) = 2 - 0.5, rho(10) = -2 - 0.5.
  EXPECT_NEAR(s.Counts[10], 1.5, 1e-6);
  EXPECT_NEAR(s.Counts[20], -2.5, 1e-6);
  EXPECT_NEAR(Spectra[4]->Counts[10] - Spectra[3]->Counts[10], 2 * s.Errors[10], 1e-12);
}

// Keys, menu choices, the close box and a graph button posted while the density
// is built: none acts, the density comes out as without them and the program goes
// on. STOP leaves spectra 1, 3 and 4 as they were.
TEST_F(TirsalMenu, DensityTakesNoCommandAndStopsWithTheSpectraAsTheyWere) {
  const std::string name = Write("ro.txt", OrdersText());
  // The file, the d_max fit (report and graph), the density (report unless
  // stopped), exit.
  auto script = [&](bool reported) {
    Choose(8);
    person.QueueFile(name);
    Ok();
    Choose(2);
    Ok();
    Ok();
    Choose(3);
    if (reported) Ok();
    Choose(7);
  };
  struct Density {
    std::vector<double> Counts1, Errors1, X1, Counts3, Counts4;
    bool operator==(const Density&) const = default;
  };
  auto density = [](int last) {
    Density d;
    for (int c = 1; c <= last; ++c) {
      const auto u = static_cast<size_t>(c);
      d.Counts1.push_back(Spectra[1]->Counts[u]);
      d.Errors1.push_back(Spectra[1]->Errors[u]);
      d.X1.push_back(Spectra[1]->X[u]);
      d.Counts3.push_back(Spectra[3]->Counts[u]);
      d.Counts4.push_back(Spectra[4]->Counts[u]);
    }
    return d;
  };
  script(true);
  ASSERT_TRUE(RunMenuCommand("&Tirsal", ""));
  const Density quiet = density(20);
  ASSERT_EQ(Spectra[1]->Last, 20);

  for (int k : {1, 3, 4}) FillSpectrum(k, 1024);
  LeavingPerson leaving;
  const bool inD = XAxisInD;
  leaving.PostWhenBusy(person, 5);
  script(true);
  Application->ResetTerminated();
  const size_t forms = person.FormCaptions.size();
  ASSERT_TRUE(RunMenuCommand("&Tirsal", ""));
  EXPECT_EQ(leaving.PostedRounds, 1);
  EXPECT_EQ(leaving.DeliveredWhileBusy, 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(person.FormCaptions.size(), forms + 8) << "the menu four times, the memo and the three reports";
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_FALSE(Application->Terminated());
  EXPECT_EQ(XAxisInD, inD);
  EXPECT_TRUE(density(20) == quiet);
  EXPECT_TRUE(CommandsAllowed());
  LeavingPerson::PostGraphButtonClick(5);  // now it acts
  QCoreApplication::processEvents();
  EXPECT_NE(XAxisInD, inD);

  for (int k : {1, 3, 4}) FillSpectrum(k, 1024);
  const Density before = density(24);
  script(false);
  {
    StopWhen stop([] { return true; });
    ASSERT_TRUE(RunMenuCommand("&Tirsal", ""));
    EXPECT_TRUE(stop.Stopped);
  }
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(person.Texts.back(), "Fourier distribution stopped: the spectra are as they were");
  EXPECT_TRUE(density(24) == before);
  EXPECT_EQ(Spectra[1]->Last, 1024);
}

TEST_F(TirsalMenu, MessagesAndCancel) {
  TirsalPeakCount = 1;
  TirsalPeaks[1].Amplitude = 7.0;
  const double before = Spectra[1]->Counts[300];

  // A missing file; Cancel on the check of an existing one; fits without data.
  Choose(8);
  person.QueueFile((dir_ / "none.txt").string());
  Choose(8);
  person.QueueFile(Write("ro.txt", OrdersText()));
  Cancel();
  Choose(2);
  Choose(3);
  Cancel();
  ASSERT_TRUE(RunMenuCommand("&Tirsal", ""));
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_TRUE(person.Saw("No file " + (dir_ / "none.txt").string()));
  EXPECT_TRUE(person.Saw("At least 2 orders are needed to fit d_max"));
  EXPECT_TRUE(person.Saw("Bad d_max or delta_d: no Fourier distribution"));
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(TirsalPeakCount, 1);
  EXPECT_DOUBLE_EQ(TirsalPeaks[1].Amplitude, 7.0);
  EXPECT_DOUBLE_EQ(Spectra[1]->Counts[300], before);
  EXPECT_EQ(Spectra[1]->Last, 1024);
}

TEST_F(TirsalMenu, ToggleAndReturns) {
  // The main window sets the mode; the toggle clears it, the next sets it again.
  person.QueueForm([](TForm& f) {
    EXPECT_TRUE(TirsalMode);
    SelectItem(f, "RadioGroup1", 5);
    PressButton(f, "Button1");
  });
  person.QueueForm([](TForm& f) {
    EXPECT_FALSE(TirsalMode);
    EXPECT_EQ(ArithmVariant, 0);
    EXPECT_EQ(StatusNote, "TIRSAL mode reset");
    SelectItem(f, "RadioGroup1", 5);
    PressButton(f, "Button1");
  });
  person.QueueForm([](TForm& f) {
    EXPECT_EQ(StatusNote, "TIRSAL mode set");
    PressButton(f, "Button2");
  });
  ASSERT_TRUE(RunMenuCommand("&Tirsal", ""));
  EXPECT_TRUE(TirsalMode);
  EXPECT_EQ(ArithmVariant, 1);

  // Called directly: the chosen return items, and item 4 makes item 5 the default.
  for (int chosen : {4, 5, 7}) {
    Choose(chosen);
    int item = 1;
    RunTirsalMode(item);
    EXPECT_EQ(item, chosen);
  }
  person.QueueForm([](TForm& f) {
    EXPECT_EQ(ChoiceList.Default, 5);
    PressButton(f, "Button2");
  });
  int item = 4;
  RunTirsalMode(item);
  EXPECT_EQ(item, 1);
}

}  // namespace

// ---- Orders fitted in the peak-analysis mode, density in the lamellar mode ----

#include "core/least_squares.h"
#include "core/peak_model.h"
#include "core/peak_search.h"
#include "core/random.h"
#include "spectra/simulation.h"

namespace {

// Four orders of a repeat distance: spectrum 1 has an X axis of 0.001 per
// channel from 0, so the orders at channels 101, 201, 301, 401 stand at
// q = 0.1 i and d_max = 2 pi / 0.1.
class LamellarFromFittedPeaks : public TirsalMenu {
 protected:
  void SetUp() override {
    TirsalMenu::SetUp();
    CreateFitObj();
    CreatePeakModels();
    ResetPeakSearchState();
    ResetSimulationState();
    TSpectrum& s = *Spectra[1];
    s.First = s.AnalysisFirst = 1;
    s.Last = s.AnalysisLast = 500;
    s.Kind = 2;
    s.X[1] = 0;
    s.ChannelWidth = 0.001;
    s.Width0 = s.Width1 = 6;
    s.BackgroundMode = 0;  // constant
    s.BackgroundCoeffs.fill(0.0);
    s.BackgroundCoeffs[1] = 20;
    for (int c = 0; c <= MaxChannels; ++c) s.Counts[static_cast<size_t>(c)] = 0;
    CurSpectrum = 1;
    MainMode = 3;
    // The orders as a hand marks them on the graph.
    MarkedCount = 4;
    for (int k = 1; k <= 4; ++k) {
      MarkedPos[static_cast<size_t>(k)] = 100 * k + 1;
      PointModels[static_cast<size_t>(k)] = 1;
    }
  }
  void TearDown() override {
    FreePeakModels();
    FreeFitObj();
    ResetPeakSearchState();
    ResetSimulationState();
    TirsalMenu::TearDown();
  }
  void Kesta(int item) {
    person.QueueForm([item](TForm& f) {
      EXPECT_EQ(f.Caption(), " PEAK / EXPONENTIAL  FITTING");
      SelectItem(f, "RadioGroup1", item - 1);
      PressButton(f, "Button1");
    });
  }
  static constexpr double Amplitudes[4] = {500, 400, 300, 200};  // area / W0
};

TEST_F(LamellarFromFittedPeaks, SimulateFitTheOrdersThenBuildTheDensity) {
  // 1. Simulation of the four orders (no noise), into spectrum 1, type "Any".
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup2", 2);
    PressButton(f, "Button1");
  });
  person.QueueForm([](TForm& f) {
    EXPECT_NE(f.Caption().find("Set the data for spectrum simulation"), std::string::npos);
    PressButton(f, "Button1");  // interval 1..500, constant background, no sinuses
  });
  person.QueueForm([](TForm& f) {
    EXPECT_NE(f.Caption().find("Enter peak positions, amplitudes and model numbers"), std::string::npos);
    for (int k = 0; k < 4; ++k) SetCell(f, "StringGrid1", 1, k, std::to_string(Amplitudes[k]));
    PressButton(f, "Button1");
  });
  Ok();  // widths 6 and 6
  Ok();  // background 20
  ASSERT_TRUE(RunMenuCommand("&File", "Simulate the Data"));
  ASSERT_FALSE(person.Texts.empty());
  EXPECT_EQ(person.Texts.back().substr(0, 29), " Spectrum has been simulated.");
  // A Gaussian of FWHM 6 and area 500 x 6 tops at 3000 / (6 sqrt(pi / 4 ln 2)).
  EXPECT_NEAR(Spectra[1]->Counts[101], 20 + 3000 / (6 * std::sqrt(std::numbers::pi / (4 * std::numbers::ln2))), 1.0);
  EXPECT_NEAR(Spectra[1]->X[301], 0.3, 1e-12);

  // 2. The lamellar mode sends the person to the peak fit: search, prepare
  // with the standard peak sum, fit, show and confirm the results, exit.
  MarkedCount = 0;
  Choose(5);
  Kesta(11);
  person.QueueForm([](TForm& f) {
    SelectItem(f, "RadioGroup1", 1);  // the standard peak sum
    PressButton(f, "Button1");
  });
  Kesta(1);
  Ok();  // search with widths 6
  Ok();  // the list of found peaks
  Kesta(3);
  Ok();
  Ok();  // the parameter editor
  Kesta(5);
  Ok();  // the fit controls
  Ok();
  Kesta(6);
  Ok();  // the listing, confirmed
  Kesta(8);
  ASSERT_TRUE(RunMenuCommand("&Tirsal", ""));
  ASSERT_EQ(MarkedCount, 4);
  ASSERT_EQ(TirsalPeakCount, 4);
  for (int i = 1; i <= 4; ++i) {
    const TirsalPeakRec& p = TirsalPeaks[static_cast<size_t>(i)];
    EXPECT_NEAR(p.Position, 0.1 * i, 1e-4) << i;
    EXPECT_NEAR(p.Amplitude, Amplitudes[i - 1] * 6, 0.01 * Amplitudes[i - 1] * 6) << i;
    EXPECT_NEAR(p.Width, 6, 0.05) << i;
  }

  // 3. Back in the lamellar mode: d_max from the fitted orders, then the density.
  Choose(2);
  person.QueueForm([](TForm& f) {
    EXPECT_NE(f.Caption().find("Dmax fitting"), std::string::npos);
    PressButton(f, "Button1");
  });
  Ok();  // the graph
  Choose(3);
  person.QueueForm([](TForm& f) {
    EXPECT_NE(f.Caption().find("Fourier distribution"), std::string::npos);
    EXPECT_EQ(InfoText.Lines[2].substr(0, 24), "  100 points    4 peaks;");
    PressButton(f, "Button1");
  });
  Choose(7);
  ASSERT_TRUE(RunMenuCommand("&Tirsal", ""));
  EXPECT_EQ(person.PendingForms(), 0u);
  // d_max = 2 pi / 0.1 = 62.83; 100 points from -half + d_max / 100.
  const TSpectrum& s = *Spectra[1];
  ASSERT_EQ(s.Last, 100);
  const double dMax = 2 * std::numbers::pi / 0.1;
  EXPECT_NEAR(s.X[100], dMax / 2, 0.01);
  // rho(0) = sum of the areas (a = 1, b = 0); rho(half) = sum of (-1)^i areas.
  double sum = 0, alternating = 0;
  for (int i = 1; i <= 4; ++i) {
    sum += Amplitudes[i - 1] * 6;
    alternating += (i % 2 ? -1 : 1) * Amplitudes[i - 1] * 6;
  }
  EXPECT_NEAR(s.Counts[50], sum, 0.01 * sum);
  EXPECT_NEAR(s.Counts[100], alternating, 0.02 * sum);
}


// Posted keys, menu choices, the close box and a graph button while the orders are
// simulated (noise on): none acts and the spectrum comes out as without them from
// the same random draws. STOP leaves the spectrum, its type and the draws as they were.
TEST_F(LamellarFromFittedPeaks, SimulationTakesNoCommandAndStopsWithTheSpectrumAsItWas) {
  auto script = [this](int kind) {
    person.QueueForm([kind](TForm& f) {
      SetChecked(f, "CheckListBox1", 0, true);  // with errors
      SelectItem(f, "RadioGroup2", kind);
      PressButton(f, "Button1");
    });
    person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });
    person.QueueForm([](TForm& f) {
      for (int k = 0; k < 4; ++k) SetCell(f, "StringGrid1", 1, k, std::to_string(Amplitudes[k]));
      PressButton(f, "Button1");
    });
    Ok();  // widths
    Ok();  // background
  };
  auto counts = [] { return std::vector<double>(Spectra[1]->Counts.begin() + 1, Spectra[1]->Counts.begin() + 501); };
  const long long seed1 = RandomSeed1, seed2 = RandomSeed2;
  script(2);
  ASSERT_TRUE(RunMenuCommand("&File", "Simulate the Data"));
  const std::vector<double> quiet = counts();
  ASSERT_GT(quiet[100], 100);

  for (int c = 1; c <= 500; ++c) Spectra[1]->Counts[static_cast<size_t>(c)] = 0;
  RandomSeed1 = seed1;
  RandomSeed2 = seed2;
  LeavingPerson leaving;
  const bool inD = XAxisInD;
  leaving.PostWhenBusy(person, 5);
  script(2);
  Application->ResetTerminated();
  const size_t forms = person.FormCaptions.size();
  ASSERT_TRUE(RunMenuCommand("&File", "Simulate the Data"));
  EXPECT_EQ(leaving.PostedRounds, 1);
  EXPECT_EQ(leaving.DeliveredWhileBusy, 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(person.FormCaptions.size(), forms + 5);
  EXPECT_EQ(person.Texts.back().substr(0, 29), " Spectrum has been simulated.");
  EXPECT_FALSE(Application->Terminated());
  EXPECT_EQ(XAxisInD, inD);
  EXPECT_EQ(counts(), quiet);
  EXPECT_TRUE(CommandsAllowed());

  // STOP, with the type "Time-of-flight" chosen for the spectrum of type "Any".
  for (int c = 1; c <= 500; ++c) Spectra[1]->Counts[static_cast<size_t>(c)] = 5;
  const std::vector<double> before = counts();
  const long long stopSeed1 = RandomSeed1;
  script(0);
  {
    StopWhen stop([] { return true; });
    ASSERT_TRUE(RunMenuCommand("&File", "Simulate the Data"));
    EXPECT_TRUE(stop.Stopped);
  }
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(person.Texts.back(), "Simulation stopped: the spectra are as they were");
  EXPECT_EQ(counts(), before);
  EXPECT_EQ(Spectra[1]->Kind, 2);
  EXPECT_EQ(RandomSeed1, stopSeed1);
}

}  // namespace
