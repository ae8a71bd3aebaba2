// The atom list, magnetic ions, transfers and expansion of atoms, without dialogs.
#include "crystal/atoms.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/random.h"
#include "support/message_recorder.h"

namespace {

class AtomsTest : public ::testing::Test {
 protected:
  // NPhases is 2, so phase 1 has phase 2 as its next phase for transfers and expansion.
  void SetUp() override {
    ResetCrystalRecords();
    ResetAtomExpansion();
    NPhases = 2;
  }
  void TearDown() override {
    ResetCrystalRecords();
    ResetAtomExpansion();
  }

  // Adds an atom to the end of a phase. Atom indices start at 1, so the count is raised first and
  // then used as the slot. Occupation is set to 1, which the coincidence test relies on.
  static ATOM& Put(int phase, const std::string& name, double x, double y, double z, bool tick = false) {
    const int i = ++Phases[phase].AtomCount;
    ATOM& a = Atoms[i][phase];
    a.Name = name;
    a.Occupation = 1.0;
    a.X = x;
    a.Y = y;
    a.Z = z;
    a.MagneticTick = tick;
    return a;
  }

  // Records the messages shown during each test, so the tests can check them without dialogs
  // appearing.
  MessageRecorder messages;
};

TEST_F(AtomsTest, ListLinesGiveNamesAndMagneticTicks) {
  // Names are trimmed and upper-cased, and a trailing '=' (spaces allowed before it) sets the
  // magnetic tick. Blank lines are dropped, so six lines give four entries.
  const auto entries = ParseAtomList({"FE=", "", "  o ", "   ", "mn =", "O2"});
  ASSERT_EQ(entries.size(), 4u);
  const std::vector<std::pair<std::string, bool>> expected = {{"FE", true}, {"O", false}, {"MN", true}, {"O2", false}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i].Name, expected[i].first);
    EXPECT_EQ(entries[i].Magnetic, expected[i].second);
  }
  // A line holding only the tick is empty.
  EXPECT_TRUE(ParseAtomList({"=", " = "}).empty());
}

TEST_F(AtomsTest, StoredListSetsCountAndRefusesMoreThanTheArrayHolds) {
  // The blank line is skipped but the repeated "O" is kept, so three atoms are stored.
  ASSERT_TRUE(StoreAtomList(1, ParseAtomList({"FE=", "", "O", "O"})));
  EXPECT_EQ(Phases[1].AtomCount, 3);
  EXPECT_EQ(Atoms[1][1].Name, "FE");
  EXPECT_TRUE(Atoms[1][1].MagneticTick);
  EXPECT_EQ(Atoms[3][1].Name, "O");
  EXPECT_FALSE(Atoms[3][1].MagneticTick);
  EXPECT_EQ(AtomListLines(1), (std::vector<std::string>{"FE", "O", "O"}));

  std::vector<AtomListEntry> tooMany(MaxAtoms + 1, AtomListEntry{"O", false});
  // A list one longer than MaxAtoms is refused as a whole: the count and the earlier atoms are
  // unchanged.
  EXPECT_FALSE(StoreAtomList(1, tooMany));
  EXPECT_EQ(Phases[1].AtomCount, 3);
  EXPECT_EQ(Atoms[1][1].Name, "FE");
  tooMany.pop_back();
  EXPECT_TRUE(StoreAtomList(1, tooMany));
  EXPECT_EQ(Phases[1].AtomCount, MaxAtoms);
}

TEST_F(AtomsTest, IonKeysFromChargeSignsOrDigits) {
  const struct {
    const char* ion;
    int charge;
    const char* key;
  } cases[] = {
      {"MN+++", 3, "MN3"}, {"MN3", 3, "MN3"},   {"mn +++", 3, "MN3"}, {"V+++", 3, "V 3"},
      {"U4", 4, "U 4"},    {"FE", 0, "FE0"},    {"FE++", 2, "FE2"},   {"MN++++++", 6, ""},
      {"GD7", 7, ""},      {"", 0, "  0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IonCharge(c.ion), c.charge) << c.ion;
    EXPECT_EQ(MagneticIonKey(c.ion), c.key) << c.ion;
  }
  EXPECT_EQ(IonDisplayText("MN3"), "MN+++");
  EXPECT_EQ(IonDisplayText("FE+++"), "FE+++");
  // A digit is shown as that many '+' signs. The padding space of "U 4" is kept, and text already
  // written with signs is returned unchanged.
  EXPECT_EQ(IonDisplayText("U 4"), "U ++++");
}

TEST_F(AtomsTest, IonTableHoldsThePublishedJ0Coefficients) {
  std::set<std::string> keys;
  // Each key is read as exactly three characters. Their number matching MagneticIonCount means no
  // key appears twice.
  for (const auto& ion : MagneticIons) keys.insert(std::string(ion.Key, 3));
  EXPECT_EQ(keys.size(), static_cast<size_t>(MagneticIonCount));
  EXPECT_EQ(std::string(MagneticIons.front().Key), "SC0");
  EXPECT_EQ(std::string(MagneticIons.back().Key), "U 5");
  // Mn2+ and Fe3+ as tabulated for the spherical <j0> form factor.
  const MagneticIonRecord* mn = FindMagneticIon("MN2");
  ASSERT_NE(mn, nullptr);
  const std::array<double, 7> mn2 = {0.4220, 17.684, 0.5948, 6.005, 0.0043, -0.609, -0.0219};
  for (size_t c = 0; c < 7; ++c) EXPECT_NEAR(mn->Coefficients[c], mn2[c], 1e-6) << c;
  const MagneticIonRecord* fe = FindMagneticIon("FE3");
  ASSERT_NE(fe, nullptr);
  EXPECT_NEAR(fe->Coefficients[0], 0.3972, 1e-6);
  EXPECT_NEAR(fe->Coefficients[1], 13.2442, 1e-6);
  // <j0>(0) = A + B + C + D is close to 1 for every ion.
  for (const auto& ion : MagneticIons) {
    const auto& k = ion.Coefficients;
    // For Mn2+, 0.4220 + 0.5948 + 0.0043 - 0.0219 = 0.9992.
    EXPECT_NEAR(k[0] + k[2] + k[4] + k[6], 1.0, 0.01) << ion.Key;
  }
  EXPECT_NE(FindMagneticIon("V 3"), nullptr);
  EXPECT_EQ(FindMagneticIon("MN6"), nullptr);
  EXPECT_EQ(FindMagneticIon("XX1"), nullptr);
}

TEST_F(AtomsTest, CopyKeepsTheTargetsErrorsAndIsotropicFlag) {
  ATOM& src = Put(1, "FE", 0.1, 0.2, 0.3, true);
  src.ParamErrors[1] = 0.5;
  src.Isotropic = true;
  src.Moment = -4.0;
  ATOM& dst = Atoms[5][2];
  dst.ParamErrors[1] = 0.25;
  dst.Isotropic = false;
  // Arguments as used here: source atom 1 and target atom 5, source phase 1 and target phase 2.
  // Name, position, moment and tick are copied; the target's ParamErrors and Isotropic flag are
  // not.
  CopyAtomRecord(1, 5, 1, 2);
  EXPECT_EQ(dst.Name, "FE");
  EXPECT_EQ(dst.X, 0.1);
  EXPECT_EQ(dst.Moment, -4.0);
  EXPECT_TRUE(dst.MagneticTick);
  EXPECT_EQ(dst.ParamErrors[1], 0.25);
  EXPECT_FALSE(dst.Isotropic);
}

TEST_F(AtomsTest, TransfersToTheNextPhase) {
  Put(1, "FE", 0.1, 0.2, 0.3, true);
  Put(1, "O", 0.5, 0.5, 0.5);
  Put(1, "MN", 0.7, 0.1, 0.0, true);

  AtomTransfer all;
  all.CopyAll = true;
  ASSERT_TRUE(TransferAtoms(1, all));
  EXPECT_EQ(Phases[2].AtomCount, 3);
  EXPECT_EQ(Atoms[2][2].Name, "O");

  // Magnetic atoms need a magnetic next phase; nothing is copied without one.
  AtomTransfer magnetic;
  magnetic.CopyMagnetic = true;
  Phases[2].AtomCount = 0;
  // A refused magnetic transfer returns false and leaves the target phase's count unchanged.
  EXPECT_FALSE(TransferAtoms(1, magnetic));
  EXPECT_TRUE(messages.Saw("Error, phase 2 not magnetic"));
  EXPECT_EQ(Phases[2].AtomCount, 0);

  PhaseMagnetic[2] = 1;
  ASSERT_TRUE(TransferAtoms(1, magnetic));
  EXPECT_EQ(Phases[2].AtomCount, 2);
  // Only the ticked atoms are copied, and they are packed from index 1 in their original order, so
  // MN becomes atom 2.
  EXPECT_EQ(Atoms[1][2].Name, "FE");
  EXPECT_EQ(Atoms[2][2].Name, "MN");
  EXPECT_EQ(Atoms[2][2].X, 0.7);

  for (int i = 1; i <= 3; ++i) Atoms[i][1].MagneticTick = false;
  messages.texts.clear();
  // With no ticked atoms the transfer still succeeds. It empties the target and reports one
  // message.
  ASSERT_TRUE(TransferAtoms(1, magnetic));
  EXPECT_EQ(Phases[2].AtomCount, 0);
  EXPECT_EQ(messages.texts, std::vector<std::string>{"No ticked magnetic atoms"});

  // The last phase has no next one: nothing to do.
  EXPECT_TRUE(TransferAtoms(MaxPhases, all));
}

// Two operations (x, y, z) and (-x, -y, z + 1/2), centring (1/2, 1/2, 0), centric.
void MakeSymmetricPhase(int k) {
  // Rotation is indexed [row][column][operation], Translation [axis][operation] and Centring
  // [axis][centring]. Operation 1 is the identity, and operation 2 is diag(-1, -1, 1) with z
  // shifted by 1/2.
  LATTICE& p = Phases[k];
  p.OperationCount = 2;
  p.CentringCount = 1;
  p.Centric = 1;
  p.GroupNumber = 60;
  p.CrystalSystem = 3;
  for (int t = 1; t <= 3; ++t) p.Rotation[t][t][1] = 1;
  p.Rotation[1][1][2] = -1;
  p.Rotation[2][2][2] = -1;
  p.Rotation[3][3][2] = 1;
  p.Translation[3][2] = 0.5;
  p.Centring[1][1] = 0.5;
  p.Centring[2][1] = 0.5;
}

TEST_F(AtomsTest, ExpansionWritesEveryImageAndTurnsTheTargetToP1) {
  MakeSymmetricPhase(1);
  Put(1, "FE", 0.1, 0.2, 0.3, true);
  Put(1, "O", 0.0, 0.0, 0.0);
  Phases[2].OperationCount = 4;
  Phases[2].AtomCount = 7;

  ASSERT_TRUE(ExpandAtomsBySymmetry(1, 1));  // the ticked FE only
  const LATTICE& out = Phases[2];
  // 2 operations × 2 centrings (none and (1/2, 1/2, 0)) × 2 for the centre of symmetry gives 8
  // images. The source's untouched O is left out, since only ticked atoms are expanded here.
  EXPECT_EQ(out.AtomCount, 2 * 2 * 2);
  EXPECT_EQ(out.GroupNumber, 1);
  EXPECT_EQ(out.OperationCount, 1);
  EXPECT_EQ(out.Centric, 0);
  EXPECT_EQ(ExpandOperationCount, 4);
  // The target's previous operation and atom counts (4 and 7) are kept in these globals.
  EXPECT_EQ(ExpandAtomCount, 7);
  // Images in the order inversion pass, centring pass, operation (worked by hand).
  const double expected[8][3] = {{0.1, 0.2, 0.3},    {-0.1, -0.2, 0.8},  {0.6, 0.7, 0.3},   {0.4, 0.3, 0.8},
                                 {-0.1, -0.2, -0.3}, {0.1, 0.2, -0.8},   {-0.6, -0.7, -0.3}, {-0.4, -0.3, -0.8}};
  for (int n = 1; n <= 8; ++n) {
    const ATOM& a = Atoms[n][2];
    EXPECT_EQ(a.Name, "FE");
    EXPECT_NEAR(a.X, expected[n - 1][0], 1e-12) << n;
    EXPECT_NEAR(a.Y, expected[n - 1][1], 1e-12) << n;
    EXPECT_NEAR(a.Z, expected[n - 1][2], 1e-12) << n;
  }

  // Mode 2 appends to the phase itself: the atoms there stand for the identity.
  ASSERT_TRUE(ExpandAtomsBySymmetry(1, 2));
  // Both atoms are expanded. Indices 3 and 4 hold operation 2 applied to FE and then O: the O at
  // the origin gets z = 0 + 1/2.
  EXPECT_EQ(Phases[1].AtomCount, 2 * 2 * 2 * 2);
  EXPECT_EQ(Atoms[3][1].Name, "FE");
  EXPECT_NEAR(Atoms[3][1].Z, 0.8, 1e-12);
  EXPECT_EQ(Atoms[4][1].Name, "O");
  EXPECT_NEAR(Atoms[4][1].Z, 0.5, 1e-12);
}

TEST_F(AtomsTest, ExpansionBeyondTheArrayIsRefused) {
  MakeSymmetricPhase(1);
  // 26 atoms times 8 images makes 208, more than the 200 the message names.
  for (int i = 0; i < 26; ++i) Put(1, "O", 0.01 * i, 0, 0);  // 8 x 26 = 208 images
  Phases[2].AtomCount = 3;
  AtomTransfer full;
  full.FullSet = true;
  TransferAtoms(1, full);
  EXPECT_TRUE(messages.Saw("Error, more than 200 atoms"));
  // A refused expansion leaves the target untouched: its count stays 3 and it is not turned into
  // group 1.
  EXPECT_EQ(Phases[2].AtomCount, 3);
  EXPECT_EQ(Phases[2].GroupNumber, 0);
}

TEST_F(AtomsTest, CoincidingAtomsOnlyWhenBothFullyOccupied) {
  Put(1, "FE", 0.25, 0.25, 0.25);
  Put(1, "O", 0.5, 0.5, 0.5);
  ATOM& third = Put(1, "MN", 0.25, 0.25, 0.25);
  // Atoms 1 and 3 share a position and both have occupation 1.
  EXPECT_TRUE(HasCoincidingAtoms(1));
  third.Occupation = 0.5;
  Atoms[1][1].Occupation = 0.5;
  EXPECT_FALSE(HasCoincidingAtoms(1));
  third.Occupation = 1.0;
  Atoms[1][1].Occupation = 1.0;
  // A difference of 0.01 in one coordinate is enough for the atoms not to coincide.
  third.Z = 0.26;
  EXPECT_FALSE(HasCoincidingAtoms(1));
}

TEST_F(AtomsTest, SimulatedPositionsAreNewUniformDrawsInTheCell) {
  // Resets the random generator, so the draws are the same on every run.
  ResetRandom();
  for (int i = 0; i < 50; ++i) {
    ATOM& a = Put(1, "O", 0.3, 0.3, 0.3);
    a.Occupation = 0.75;
    a.T11 = 0.4;
  }
  SimulateAtomPositions(1);
  std::vector<double> first;
  for (int i = 1; i <= 50; ++i) {
    const ATOM& a = Atoms[i][1];
    for (double v : {a.X, a.Y, a.Z}) {
      EXPECT_GT(v, 0.0);
      EXPECT_LT(v, 1.0);
      first.push_back(v);
    }
    EXPECT_EQ(a.Occupation, 0.75);
    EXPECT_EQ(a.T11, 0.4);
  }
  // All 150 coordinates must differ, so no value was reused and the starting 0.3 was not kept.
  EXPECT_EQ(std::set<double>(first.begin(), first.end()).size(), first.size());
  SimulateAtomPositions(1);
  // A second call draws again instead of keeping the first positions.
  EXPECT_NE(Atoms[1][1].X, first[0]);
}

TEST_F(AtomsTest, SetupLine) {
  Phases[1].AtomCount = 3;
  // The count is right-aligned in four characters, followed by the phase number.
  EXPECT_EQ(AtomSetupLine(1), "   3 atom[s] set up, phase= 1");
  Phases[2].AtomCount = 120;
  EXPECT_EQ(AtomSetupLine(2), " 120 atom[s] set up, phase= 2");
}

}  // namespace
