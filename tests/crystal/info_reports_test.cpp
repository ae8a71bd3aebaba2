// The Info report lines for a small hand-made phase, atom, reflection and point set.
#include "crystal/info_reports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/crystal_records.h"
#include "core/peak_search.h"
#include "core/spectrum.h"
#include "crystal/crystallography.h"

namespace {

// Each test starts from two phases in use: phase 1 is fully filled in, and phase 2 is counted but
// has no atoms. Tests then change single fields of this setup.
class InfoReports : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first, so fields not set below hold their reset state and nothing carries
    // over from an earlier test.
    ResetCrystalRecords();
    NoCrystalInfo = false;
    NPhases = 2;
    LATTICE& p = Phases[1];
    p.A = 4;
    p.B = 5;
    p.C = 6;
    p.Alpha = 90;
    p.Beta = 90;
    p.Gamma = 120;
    // ReciprocalCell is 1-based, so recip[0] lands in ReciprocalCell[1]. The angles 60, 120, 60
    // appear in the report twice: in brackets, and as the row 0.5000, -0.5000, 0.5000, which
    // matches their cosines.
    const double recip[] = {0.25, 0.2, 0.16667, 60, 120, 60};
    for (int i = 1; i <= 6; ++i) p.ReciprocalCell[i] = recip[i - 1];
    p.Volume = 100;
    p.AtomCount = 1;
    p.HklCount = 1;
    p.GroupNumber = 225;
    p.Setting = 1;
    p.Centric = 1;
    p.CrystalSystem = 5;
    p.LatticeType = 4;
    p.ClassCode = 7;
    p.CentringCount = 1;
    // One centring vector (0, 0.5, 0.5) is kept in column 1 of Centring. It prints as the
    // translation line " 0.00 0.50 0.50".
    p.Centring[1][1] = 0;
    p.Centring[2][1] = 0.5;
    p.Centring[3][1] = 0.5;
    p.OperationCount = 1;
    // Operation 1 is the identity rotation. Its expected text comes from FormatSymmetryOperation,
    // so the test does not fix that format itself.
    for (int t = 1; t <= 3; ++t) p.Rotation[t][t][1] = 1;
    p.MaxF = 5;
    p.MaxFm = 0.5;
  }
  // Restores NPhases and MarkedCount, which SetUp and the point test change.
  void TearDown() override {
    ResetCrystalRecords();
    NPhases = 1;
    MarkedCount = 0;
  }
};

TEST_F(InfoReports, PhaseLinesOfAFullPhase) {
  std::string identity;
  // Volume inverse 0.01000 is 1 / 100 from Volume.
  FormatSymmetryOperation(1, 1, identity);
  const std::vector<std::string> expected = {
      "Direct lattice  =   4.00000   5.00000   6.00000",
      "                     90.00     90.00    120.00",
      "Inverse lattice =   0.2500    0.2000    0.1667",
      "                    0.5000   -0.5000    0.5000",
      "                  (  60.00    120.00     60.00)",
      "Volume =   100.00    Volume inverse =  0.01000",
      "Number of atoms = 1",
      "Number of hkls = 1",
      "Space group = 225  Setting = 1",
      "C-symmetric   cubic   F",
      "7",
      "",
      "   Translations,  1 item[s]",
      " 0.00 0.50 0.50",
      "   Symmetries (1 item[s])",
      identity,
  };
  EXPECT_EQ(PhaseReportLines(1), expected);
}

TEST_F(InfoReports, PhaseWithoutGroupStopsAfterItsCounts) {
  // Without a space group the report ends after its nine header and count lines, and the ninth is
  // a warning. Phase 3 lies beyond NPhases = 2, so it yields no lines.
  Phases[1].GroupNumber = 0;
  const std::vector<std::string> lines = PhaseReportLines(1);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[7], "Number of hkls = 1");
  EXPECT_EQ(lines[8], "Warning, no space group");
  EXPECT_TRUE(PhaseReportLines(3).empty());  // not in use
}

TEST_F(InfoReports, MagneticNonCentricAndAnisotropicPhase) {
  Phases[1].Centric = 0;
  PhaseMagnetic[1] = 1;
  PhaseAnisotropic[1] = true;
  for (int t = 1; t <= 3; ++t) Phases[1].MagneticRotation[t][t][1] = -1;
  Phases[1].MomentDirection[3] = 1;
  // The twelve anisotropy values 0.5 to 6.0 print four per line, so at[5] to at[7] hold them and
  // at + 8 is the end of the report.
  for (int i = 1; i <= 12; ++i) Phases[1].Anisotropy[i] = i * 0.5;
  // Phases[0] is copied before the call, so the memcmp at the end shows that the report puts this
  // scratch record back byte for byte after using it.
  const LATTICE scratchBefore = Phases[0];
  const std::vector<std::string> lines = PhaseReportLines(1);
  EXPECT_EQ(lines[9], "non C-symmetric   cubic   F");
  EXPECT_EQ(lines[10], "7   Magnetic");
  // The magnetic block is found by its heading. lines[15] is the identity symmetry line, so at[1]
  // must differ from it, because MagneticRotation is minus the identity.
  const auto at = std::find(lines.begin(), lines.end(), "   Magnetic symmetry set");
  ASSERT_NE(at, lines.end());
  EXPECT_NE(at[1], lines[15]);  // the inverted moment, not the identity
  EXPECT_EQ(at[1].find('x') != std::string::npos, true);
  EXPECT_EQ(at[2], "   h0   k0   l0   for mag. moment plane");
  EXPECT_EQ(at[3], "    0.00    0.00    1.00");
  EXPECT_EQ(at[4], "   Anisotropic, aXYZ, aHKL, aGaBeAl");
  EXPECT_EQ(at[5], "    0.500    1.000    1.500    2.000");
  EXPECT_EQ(at[7], "    4.500    5.000    5.500    6.000");
  EXPECT_EQ(at + 8, lines.end());
  EXPECT_EQ(std::memcmp(&Phases[0], &scratchBefore, sizeof(LATTICE)), 0);  // scratch put back
}

TEST_F(InfoReports, AtomLinesPerPhase) {
  ATOM& a = Atoms[1][1];
  a.Occupation = 1;
  a.X = 0.25;
  a.Y = 0.5;
  // Anisotropic terms read with three digits: fixed from 0.01 on, below with an E for
  // the exponent (was -0.400-3 and 0.785-2).
  a.T11 = 0.0123, a.T12 = -0.0004, a.T22 = 0.00785, a.T33 = 0.025;
  // 26.98 is expected as "27.0", with one decimal. The scattering length is expected with five
  // decimals.
  a.Weight = 26.98;
  a.Radius = 1.43;
  a.ScatLength = 0.3449;
  a.ScatCross = 1.5;
  a.AbsCross = 0.23;
  const std::vector<std::string> expected = {
      "PHASE 1",
      "  (occupation, X, Y, Z, Tij) =",
      " 1.0000  0.2500  0.5000  0.0000",
      "   0.0123    -4E-4   0.0000  7.85E-3   0.0000   0.0250",
      "Weight =      27.0  Radius =      1.43",
      "  Scatt. =    0.34490",
      "Absor1 =      1.50  Absor2 =      0.23",
      "",
      "No atoms for phase 2",
  };
  EXPECT_EQ(AtomReportLines(), expected);

  // Giving phase 2 one magnetic atom replaces "No atoms for phase 2" with a nine-line block:
  // header, label, coordinates, Tij, weight, scattering, absorption, moment and blank. That gives
  // 8 + 9 = 17 lines.
  PhaseMagnetic[2] = 1;
  Phases[2].AtomCount = 1;
  // The first index is the atom and the second the phase, so this is atom 1 of phase 2.
  Atoms[1][2].Moment = 5;
  Atoms[1][2].IonName = "FE3";
  const std::vector<std::string> lines = AtomReportLines();
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[8], "PHASE 2 magnetic");
  EXPECT_EQ(lines[15], "Mag.moment=    5.000 mu_B  Ionname= FE3");  // as typed
}

TEST_F(InfoReports, HklLinesWithAndWithoutChannels) {
  HKLREC& r = Hkls[1][1];
  r.H = r.K = r.L = 1;
  r.Multiplicity = 8;
  r.D = 2.3379;
  // With FCos 3 and FSin 4 the expected Abs(F) is sqrt(9 + 16) = 5.000.
  r.FCos = 3;
  r.FSin = 4;
  r.FMag = 0.5;
  TSpectrum tof;
  tof.Kind = 0;
  tof.BraggAngle = 90;
  tof.FlightPath = 10;
  tof.ChannelWidth = 505.556;
  tof.Delay = 0;
  // channel = sin(90 deg) * 505.556 * d * 10 / 505.556 = 10 d
  const std::vector<std::string> withChannel = HklReportLines(1, &tof);
  ASSERT_EQ(withChannel.size(), 4u);
  EXPECT_EQ(withChannel[0], "Max Structure Factor =    5.00000");
  EXPECT_EQ(withChannel[1], "Max Magnetic Factor =    0.50000");
  EXPECT_EQ(withChannel[2], "    N   h   k   l  mult.   dk     chan.   Abs(F)   Fcos    Fsin     Fm");
  EXPECT_EQ(withChannel[3], "   1   1   1   1   8    2.3379      23.4    5.000   3.000   4.000   0.500");
  // Without a spectrum only the channel column changes, to 0.0.
  EXPECT_EQ(HklReportLines(1, nullptr)[3], "   1   1   1   1   8    2.3379       0.0    5.000   3.000   4.000   0.500");
  // A zero flight path counts as no geometry, just as a null spectrum does.
  tof.FlightPath = 0;
  EXPECT_FALSE(SpectrumHasGeometry(&tof));
  EXPECT_FALSE(SpectrumHasGeometry(nullptr));
}

TEST_F(InfoReports, PointLinesRoundTheChannel) {
  MarkedCount = 2;
  MarkedPos[1] = 100.4;
  MarkedPos[2] = 200.6;
  PointModels[1] = 1;
  PointModels[2] = 3;
  // Positions round to the nearest channel (100.4 to 100, 200.6 to 201), each followed by its
  // model number.
  EXPECT_EQ(PointReportLines(), (std::vector<std::string>{"100   1", "201   3"}));
  MarkedCount = 0;
  EXPECT_TRUE(PointReportLines().empty());
}

}  // namespace
