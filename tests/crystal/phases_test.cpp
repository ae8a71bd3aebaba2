#include "crystal/phases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/protocol_lines.h"
#include "core/analysis_state.h"
#include "core/cell_geometry.h"
#include "core/exchange.h"
#include "core/spectrum.h"
#include "crystal/crystal_test_support.h"
#include "crystal/crystallography.h"
#include "crystal/space_groups.h"
#include "support/message_recorder.h"

namespace {

class Phases_ : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCrystalRecords();
    ResetAnalysisState();
    DialogResult = 1;
    savedProtocol_ = ProtocolFile;
    ProtocolFile = std::tmpfile();
  }
  void TearDown() override {
    std::fclose(ProtocolFile);
    ProtocolFile = savedProtocol_;
    ResetCrystalRecords();
    ResetAnalysisState();
  }

  // Phase 1 with a group loaded from the table, then the system and type of a dialog.
  static LATTICE& Loaded(int group, int setting, int system, int type) {
    LATTICE& p = Phases[1];
    p.GroupNumber = group;
    p.Setting = setting;
    LoadGroupTransformations(1);
    p.CrystalSystem = system;
    p.LatticeType = type;
    return p;
  }


  MessageRecorder messages;

 private:
  std::FILE* savedProtocol_ = nullptr;
};

TEST_F(Phases_, TrigonalGroupOnTheOtherAxesIsAskedAbout) {
  const std::string warning = "Warning, improper symmetry for this space group\nfor (143-167) better rhombohedral Replace?";
  // R-3m in setting 1 is on rhombohedral axes: Yes takes them.
  Loaded(166, 1, 6, 0);
  messages.Answer(mrYes);
  CheckSpaceGroupSymmetry(1);
  ASSERT_FALSE(messages.texts.empty());
  EXPECT_EQ(messages.texts[0], warning);
  EXPECT_EQ(messages.requests[0].Buttons, mbYes | mbNo);
  EXPECT_EQ(Phases[1].CrystalSystem, 7);
  EXPECT_EQ(DialogResult, 1);

  // No keeps the user's choice.
  messages.texts.clear();
  Loaded(166, 1, 6, 0);
  messages.Answer(mrNo);
  CheckSpaceGroupSymmetry(1);
  EXPECT_EQ(messages.texts.at(0), warning);
  EXPECT_EQ(Phases[1].CrystalSystem, 6);

  // Setting 2 is on hexagonal axes: no question, and its R lattice fits.
  messages.texts.clear();
  Loaded(166, 2, 6, 6);
  CheckSpaceGroupSymmetry(1);
  EXPECT_EQ(Phases[1].CrystalSystem, 6);
  EXPECT_TRUE(messages.texts.empty());

  // A hexagonal group taken as rhombohedral names the hexagonal range.
  messages.texts.clear();
  Loaded(194, 1, 7, 0);
  messages.Answer(mrYes);
  CheckSpaceGroupSymmetry(1);
  EXPECT_EQ(messages.texts.at(0),
            "Warning, improper symmetry for this space group\nfor (168-194) better hexagonal Replace?");
  EXPECT_EQ(Phases[1].CrystalSystem, 6);
}

TEST_F(Phases_, OutsideTheTrigonalGroupsTheSystemFollowsTheGroupSilently) {
  struct Case {
    int Group, Setting, ChosenSystem, Type, System;
  };
  const Case cases[] = {{14, 2, 5, 0, 2}, {62, 1, 1, 0, 3}, {225, 1, 4, 4, 5}, {139, 1, 5, 5, 4}, {2, 1, 3, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Group);
    messages.texts.clear();
    Loaded(c.Group, c.Setting, c.ChosenSystem, c.Type);
    CheckSpaceGroupSymmetry(1);
    EXPECT_EQ(Phases[1].CrystalSystem, c.System);
    EXPECT_EQ(Phases[1].Setting, c.Setting);
    EXPECT_EQ(DialogResult, 1);
    EXPECT_TRUE(messages.texts.empty());
  }
}

TEST_F(Phases_, SecondSettingMissingResetsTheSetting) {
  Phases[1].GroupNumber = 2;
  Phases[1].Setting = 2;
  Phases[1].GroupSymbol = "P-1";
  CheckSpaceGroupSymmetry(1);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], "No 2nd setting for 2");
  EXPECT_EQ(Phases[1].Setting, 1);
  EXPECT_EQ(DialogResult, 0);

  int seconds = 0;
  for (int g = 1; g <= 230; ++g) seconds += HasSecondSetting(g);
  EXPECT_EQ(seconds, 44);
  EXPECT_TRUE(HasSecondSetting(3) && HasSecondSetting(15) && HasSecondSetting(228));
  EXPECT_FALSE(HasSecondSetting(16) || HasSecondSetting(225));
}

TEST_F(Phases_, BravaisTypeIsCheckedAgainstSystemAndSymbol) {
  struct Case {
    int Group, Type;
    const char* Message;  // null: none
  };
  const Case cases[] = {
      {225, 4, nullptr},
      {225, 0, "Check: is Bravais type really P\n the simmetry formula= Fm3m"},  // allowed, not in the symbol
      {225, 1, "Check: is Bravais type really A\n the simmetry formula= Fm3m"},  // not a cubic lattice
      {62, 0, nullptr},
      {62, 5, "Check: is Bravais type really I\n the simmetry formula= Pnma"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Group) + " " + std::to_string(c.Type));
    messages.texts.clear();
    Loaded(c.Group, 1, 1, c.Type);
    CheckSpaceGroupSymmetry(1);
    if (c.Message) {
      ASSERT_EQ(messages.texts.size(), 1u);
      EXPECT_EQ(messages.texts[0], c.Message);
    } else {
      EXPECT_TRUE(messages.texts.empty());
    }
    EXPECT_EQ(Phases[1].LatticeType, c.Type);  // reported, never changed
    EXPECT_EQ(DialogResult, 1);
  }
}

// The trigonal and hexagonal groups, where the system is the user's choice of axes.
TEST_F(Phases_, LatticeLetterOfTrigonalGroupsOnEitherAxes) {
  struct Case {
    int Group, Setting, System, Type;
    const char* Message;  // null: none
  };
  const Case cases[] = {
      {167, 2, 6, 6, nullptr},  // corundum, R-3c on hexagonal axes
      {167, 1, 7, 0, nullptr},  // the same group on rhombohedral axes: a primitive cell
      {167, 1, 7, 6, nullptr},
      {148, 2, 6, 6, nullptr},
      {160, 2, 6, 6, nullptr},
      {166, 2, 6, 0, "Check: is Bravais type really P\n the simmetry formula= R-3m"},  // centring lost
      {166, 2, 6, 4, "Check: is Bravais type really F\n the simmetry formula= R-3m"},
      {164, 1, 6, 0, nullptr},  // P-3m1
      {164, 1, 6, 6, "Check: is Bravais type really R\n the simmetry formula= P-3m1"},
      {194, 1, 6, 0, nullptr},
      {194, 1, 6, 6, "Check: is Bravais type really R\n the simmetry formula= P63/mmc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Group) + " " + std::to_string(c.Setting) + " " + std::to_string(c.Type));
    messages.texts.clear();
    Loaded(c.Group, c.Setting, c.System, c.Type);
    CheckSpaceGroupSymmetry(1);
    if (c.Message)
      EXPECT_EQ(messages.texts, std::vector<std::string>{c.Message});
    else
      EXPECT_TRUE(messages.texts.empty());
    EXPECT_EQ(Phases[1].CrystalSystem, c.System);
    EXPECT_EQ(Phases[1].LatticeType, c.Type);
  }
  // The table's own lattice of each R group in both settings fits.
  for (int group : {146, 148, 155, 160, 161, 166, 167})
    for (int setting : {1, 2}) {
      SCOPED_TRACE(std::to_string(group) + " " + std::to_string(setting));
      messages.texts.clear();
      LATTICE& p = Phases[1];
      p.GroupNumber = group;
      p.Setting = setting;
      LoadGroupTransformations(1);
      p.CrystalSystem = CrystalSystemOf(group, setting);
      CheckSpaceGroupSymmetry(1);
      EXPECT_TRUE(messages.texts.empty());
    }
}

TEST_F(Phases_, CrystalSystemItemsShowNameLatticesAndRange) {
  EXPECT_EQ(CrystalSystemItem(1), " triclinic    (1-2)");
  EXPECT_EQ(CrystalSystemItem(2), " monoclinic  (PABC)  (3-15)");
  EXPECT_EQ(CrystalSystemItem(7), " rhombohedral  (PR)  (143-167)");
  EXPECT_EQ(CrystalSystemItem(0), "");
  EXPECT_EQ(LatticeLetter(0), 'P');
  EXPECT_EQ(LatticeLetter(6), 'R');
  EXPECT_EQ(LatticeLetter(7), '?');
}

// The rows each crystal system asks for and the cell its answers make.
TEST_F(Phases_, CellConstraintsByCrystalSystem) {
  struct Case {
    int System, Setting;
    std::vector<std::string> Captions;
    std::vector<double> Answers;
    TCell Cell;
  };
  const std::string A = " A (Angs) =", B = " B (Angs) =", C = " C (Angs) =";
  const Case cases[] = {
      {1, 1, {A, B, C, " alpha (Deg) =", " beta (Deg) =", " gamma (Deg) ="}, {5, 6, 7, 80, 85, 95}, {5, 6, 7, 80, 85, 95}},
      {2, 1, {A, B, C, " gamma (Deg) ="}, {5, 6, 7, 100}, {5, 6, 7, 90, 90, 100}},
      {2, 2, {A, B, C, " beta (Deg) ="}, {5, 6, 7, 100}, {5, 6, 7, 90, 100, 90}},
      {3, 1, {A, B, C}, {5, 6, 7}, {5, 6, 7, 90, 90, 90}},
      {4, 1, {A, C}, {4, 6}, {4, 4, 6, 90, 90, 90}},
      {5, 1, {A}, {4}, {4, 4, 4, 90, 90, 90}},
      {6, 1, {A, C}, {3, 5}, {3, 3, 5, 90, 90, 120}},
      {7, 1, {A, " alpha (Deg) ="}, {5, 60}, {5, 5, 5, 60, 60, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.System) + "/" + std::to_string(c.Setting));
    LATTICE p;
    p.CrystalSystem = c.System;
    p.Setting = c.Setting;
    p.A = p.B = p.C = 1;
    p.Alpha = p.Beta = p.Gamma = 70;  // overwritten wherever the system fixes them
    const TCellRows rows = CellDialogRows(p);
    ASSERT_EQ(rows.Count, static_cast<int>(c.Captions.size()));
    std::array<double, 7> answers{};
    for (int r = 1; r <= rows.Count; ++r) {
      EXPECT_EQ(rows.Captions[static_cast<size_t>(r)], c.Captions[static_cast<size_t>(r - 1)]);
      answers[static_cast<size_t>(r)] = c.Answers[static_cast<size_t>(r - 1)];
    }
    const TCell cell = CellFromAnswers(p, answers);
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(cell[static_cast<size_t>(i)], c.Cell[static_cast<size_t>(i)]) << i;
  }
}

TEST_F(Phases_, CellPresetsFixTheAnglesOfTheSystem) {
  LATTICE p;
  p.A = 5;
  // A triclinic cell never entered shows 90 where its angles are 0.
  p.CrystalSystem = 1;
  p.Beta = 100;
  TCellRows rows = CellDialogRows(p);
  EXPECT_EQ(rows.Presets[4], 90);
  EXPECT_EQ(rows.Presets[5], 100);
  EXPECT_EQ(rows.Presets[6], 90);
  // Hexagonal: gamma is 120 whatever was stored; the rows show a and c.
  p.CrystalSystem = 6;
  p.C = 8;
  p.Gamma = 90;
  rows = CellDialogRows(p);
  EXPECT_EQ(rows.Presets[1], 5);
  EXPECT_EQ(rows.Presets[2], 8);
  // Monoclinic setting 1 shows the stored gamma; rhombohedral shows alpha as stored.
  p.CrystalSystem = 2;
  p.Setting = 1;
  p.Gamma = 104;
  EXPECT_EQ(CellDialogRows(p).Presets[4], 104);
  p.CrystalSystem = 7;
  p.Alpha = 0;
  EXPECT_EQ(CellDialogRows(p).Presets[2], 0);
}

TEST_F(Phases_, StoredCellGivesVolumeReciprocalCellAndReport) {
  Phases[1].GroupNumber = 194;
  Phases[1].Setting = 1;
  Phases[1].CrystalSystem = 6;
  ASSERT_TRUE(StoreEnteredCell(1, {3, 3, 5, 90, 90, 120}));
  const LATTICE& p = Phases[1];
  // V = a^2 c sin(120), a* = 2 / (a sqrt 3), c* = 1/c, gamma* = 60.
  const double volume = 9 * 5 * std::sqrt(3.0) / 2;
  EXPECT_NEAR(p.Volume, volume, 1e-4);
  EXPECT_EQ(p.VolumeCopy, p.Volume);
  EXPECT_NEAR(p.ReciprocalCell[1], 2 / (3 * std::sqrt(3.0)), 1e-5);
  EXPECT_NEAR(p.ReciprocalCell[2], 2 / (3 * std::sqrt(3.0)), 1e-5);
  EXPECT_NEAR(p.ReciprocalCell[3], 0.2, 1e-6);
  EXPECT_EQ(p.ReciprocalCell[4], 90);
  EXPECT_EQ(p.ReciprocalCell[5], 90);
  EXPECT_NEAR(p.ReciprocalCell[6], 60, 1e-4);
  const double saved[] = {3, 3, 5, 90, 90, 120};
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(p.SavedCell[i], saved[i - 1]);
  EXPECT_EQ(p.A, 3);
  EXPECT_EQ(p.Gamma, 120);
  EXPECT_TRUE(messages.texts.empty());

  const auto lines = ProtocolLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Phase 1:  Space group= 194  Setting= 1 Volume=    39.0");
  EXPECT_EQ(lines[1], "hexagonal cell =   3.0000   3.0000   5.0000  90.00  90.00 120.00");
}

TEST_F(Phases_, WrongCellIsRefusedAndThePhaseKept) {
  Phases[1].A = Phases[1].B = Phases[1].C = 2;
  Phases[1].Alpha = Phases[1].Beta = Phases[1].Gamma = 90;
  Phases[1].Volume = 8;
  const TCell cells[] = {
      {0, 3, 3, 90, 90, 90},      // a zero edge
      {3, 3, 3, 90, 0, 90},       // a zero angle
      {-3, 3, 3, 90, 90, 90},     // a negative edge would give a negative volume
      {3, 3, 3, 90, 90, 180},     // flat
      {3, 3, 3, 10, 10, 170},     // angles that close no cell
  };
  for (const TCell& cell : cells) {
    messages.texts.clear();
    DialogResult = 1;
    EXPECT_FALSE(StoreEnteredCell(1, cell));
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], "Wrong unit cell parameters");
    EXPECT_EQ(DialogResult, 0);
    EXPECT_EQ(Phases[1].A, 2);
    EXPECT_EQ(Phases[1].Volume, 8);
  }
  EXPECT_TRUE(ProtocolLines().empty());
}

// Storing the moment angles is the exact inverse of showing them: a tetragonal
// direction (0.6, 0.3, 1.0) comes back unchanged (storing the cosines as the direction
// turned it into (0.661, 0.331, 0.673)).
TEST_F(Phases_, MomentDirectionFromAngles) {
  for (const TCell& cell : {TCell{3, 3, 5, 90, 90, 90}, TCell{4, 5, 6, 90, 100, 90}, TCell{3, 3, 5, 90, 90, 120}}) {
    MakePhase(2, cell[5] == 120 ? 191 : cell[4] != 90 ? 10 : 123, 1, cell);
    Phases[2].MomentDirection = Array1<double, 3>{{0.6, 0.3, 1.0}};
    CalcMagneticAngles(2, 0);
    SetMomentDirection(2);
    EXPECT_NEAR(Phases[2].MomentDirection[1], 0.6, 1e-9);
    EXPECT_NEAR(Phases[2].MomentDirection[2], 0.3, 1e-9);
    EXPECT_NEAR(Phases[2].MomentDirection[3], 1.0, 1e-9);
  }
  // Orthorhombic, angles that fit together (60, 90, 30 degrees): shown again as typed.
  MakePhase(2, 47, 1, {4, 5, 6, 90, 90, 90});
  GridResults[1] = 60;
  GridResults[2] = 90;
  GridResults[3] = 30;
  SetMomentDirection(2);
  CalcMagneticAngles(2, 0);
  EXPECT_NEAR(GridResults[1], 60, 1e-6);
  EXPECT_NEAR(GridResults[2], 90, 1e-6);
  EXPECT_NEAR(GridResults[3], 30, 1e-6);
}

// A cubic phase with the full cubic operations sees no direction: (0, 0, 1). A cubic
// cell with fewer operations (a magnetic cell of MnO type read from a group file)
// keeps the direction it has.
TEST_F(Phases_, CubicMomentDirectionOnlyForCubicOperations) {
  MakePhase(2, 225, 1, {4, 4, 4, 90, 90, 90});
  EXPECT_TRUE(OperationsAverageAllDirections(2));
  Phases[2].MomentDirection = Array1<double, 3>{{1, -1, 0}};
  GridResults[1] = GridResults[2] = GridResults[3] = 50;
  SetMomentDirection(2);
  EXPECT_EQ(Phases[2].MomentDirection[3], 1);
  EXPECT_EQ(Phases[2].MomentDirection[1], 0);

  Phases[2].OperationCount = 1;  // identity only
  EXPECT_FALSE(OperationsAverageAllDirections(2));
  Phases[2].MomentDirection = Array1<double, 3>{{1, -1, 0}};
  CalcMagneticAngles(2, 0);
  SetMomentDirection(2);
  EXPECT_NEAR(Phases[2].MomentDirection[1], 1, 1e-9);
  EXPECT_NEAR(Phases[2].MomentDirection[2], -1, 1e-9);
  EXPECT_NEAR(Phases[2].MomentDirection[3], 0, 1e-9);
}

TEST_F(Phases_, AluminiumPhase) {
  NPhases = 1;
  AnisotropyOn = true;
  // The slot held a magnetic phase with reflections once.
  Phases[2].IsMagnetic = true;
  Phases[2].NonStdFromFile = true;
  Phases[2].HklCount = 17;
  PhaseMagnetic[2] = 1;
  PreparePending.fill(false);
  ASSERT_TRUE(AddAluminiumPhase());

  EXPECT_EQ(NPhases, 2);
  const LATTICE& p = Phases[2];
  EXPECT_EQ(p.GroupNumber, 225);
  EXPECT_EQ(p.Setting, 1);
  EXPECT_EQ(p.CrystalSystem, 5);
  EXPECT_EQ(p.LatticeType, 4);
  EXPECT_EQ(p.GroupSymbol, "Fm3m");
  EXPECT_EQ(p.OperationCount, 24);
  EXPECT_EQ(p.CentringCount, 3);
  EXPECT_EQ(p.Centric, 1);
  const double a = 4.0494;
  for (double edge : {p.A, p.B, p.C, p.SavedCell[1], p.SavedCell[3], p.CellCopy[2]}) EXPECT_EQ(edge, a);
  for (double angle : {p.Alpha, p.Beta, p.Gamma, p.SavedCell[4], p.SavedCell[6]}) EXPECT_EQ(angle, 90);
  EXPECT_NEAR(p.Volume, a * a * a, 1e-9);
  EXPECT_NEAR(p.Volume, 66.4006, 1e-4);
  EXPECT_EQ(p.VolumeCopy, p.Volume);
  for (int i = 1; i <= 3; ++i) EXPECT_NEAR(p.ReciprocalCell[i], 1 / a, 1e-12);
  for (int i = 4; i <= 6; ++i) EXPECT_EQ(p.ReciprocalCell[i], 90);
  for (int i = 1; i <= 3; ++i) EXPECT_NEAR(p.MetricTerms[i], 1 / (a * a), 1e-12);
  for (int i = 4; i <= 6; ++i) EXPECT_EQ(p.MetricTerms[i], 0);
  EXPECT_TRUE(PhaseAnisotropic[2]);
  EXPECT_FALSE(p.IsMagnetic || p.NonStdFromFile);
  EXPECT_EQ(PhaseMagnetic[2], 0);
  EXPECT_EQ(p.HklCount, 0);
  EXPECT_FALSE(NoCrystalInfo);
  EXPECT_TRUE(PreparePending[0] && PreparePending[2]);

  ASSERT_EQ(p.AtomCount, 2);
  const double positions[2][3] = {{0, 0, 0}, {0.5, 0.5, 0}};
  for (int i = 1; i <= 2; ++i) {
    const ATOM& atom = Atoms[static_cast<size_t>(i)][2];
    EXPECT_EQ(atom.Name, "AL");
    EXPECT_EQ(atom.Occupation, 1.0);
    EXPECT_EQ(atom.X, positions[i - 1][0]);
    EXPECT_EQ(atom.Y, positions[i - 1][1]);
    EXPECT_EQ(atom.Z, positions[i - 1][2]);
  }
  EXPECT_TRUE(messages.texts.empty());
}

// d of a cubic F cell: a / sqrt(h^2 + k^2 + l^2) for h, k, l all even or all odd.
TEST_F(Phases_, AluminiumReflectionsOverTheWorkingInterval) {
  const int savedFirst = IntervalFirst, savedLast = IntervalLast;
  CreateSpectra("/tmp");
  TSpectrum& s = *Spectra[1];
  // d = channel / 1000 (up to the sine of 90 / 57.29578), 1.1 .. 2.5 with the 3 extra channels.
  s.Kind = 0;
  s.FlightPath = 1;
  s.BraggAngle = 90;
  s.ChannelWidth = 0.505556;
  s.Delay = 0;
  s.First = 1;
  s.Last = 4000;
  CurSpectrum = 1;
  IntervalFirst = 1103;
  IntervalLast = 2497;
  // The coherent length the element table gives aluminium.
  Atoms[1][2].ScatLength = Atoms[2][2].ScatLength = 0.3449;
  NPhases = 1;
  const bool added = AddAluminiumPhase();
  FreeSpectra();
  IntervalFirst = savedFirst;
  IntervalLast = savedLast;
  ASSERT_TRUE(added);

  struct Reflection {
    int H, K, L, Multiplicity;
  };
  const Reflection expected[] = {{1, 1, 1, 8}, {2, 0, 0, 6}, {2, 2, 0, 12}, {3, 1, 1, 24}, {2, 2, 2, 8}};
  ASSERT_EQ(Phases[2].HklCount, 5);
  for (int j = 1; j <= 5; ++j) {
    const HKLREC& r = Hkls[static_cast<size_t>(j)][2];
    const Reflection& e = expected[j - 1];
    std::array<int, 3> indices = {std::abs(r.H), std::abs(r.K), std::abs(r.L)};
    std::sort(indices.rbegin(), indices.rend());
    EXPECT_EQ(indices, (std::array<int, 3>{e.H, e.K, e.L})) << j;
    EXPECT_EQ(r.Multiplicity, e.Multiplicity) << j;
    // cos(90 / 57.29578) is not quite 0: d of a mixed reflection is off by about 1e-8.
    EXPECT_NEAR(r.D, 4.0494 / std::sqrt(e.H * e.H + e.K * e.K + e.L * e.L), 1e-7) << j;
  }
}

TEST_F(Phases_, NoAluminiumPhaseBeyondSixPhases) {
  NPhases = MaxPhases;
  const LATTICE before = Phases[MaxPhases];
  EXPECT_FALSE(AddAluminiumPhase());
  EXPECT_EQ(NPhases, MaxPhases);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], "Error, 6 phases already in use");
  EXPECT_EQ(std::memcmp(&Phases[MaxPhases], &before, sizeof before), 0);
  EXPECT_TRUE(NoCrystalInfo);
}

}  // namespace
