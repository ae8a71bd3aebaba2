/*
 * Checks the record types and global tables of the crystal data: field offsets fix the memory
 * layout, one-based array indexing is mapped onto zero-based Items, and short strings are cut to
 * their capacity and survive copying. ResetCrystalRecords is expected to return the shared global
 * tables, counts and flags to their start state.
 */
#include "core/crystal_records.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

// The records keep their fields in the order of their description; the offsets of a
// few anchors pin that order (a swapped or resized field moves them).
TEST(CrystalRecords, FieldOrderOfTheRecords) {
  EXPECT_EQ(offsetof(LATTICE, A), 0u);
  EXPECT_EQ(offsetof(LATTICE, ReciprocalCell), 48u);
  EXPECT_EQ(offsetof(LATTICE, Volume), 192u);
  EXPECT_EQ(offsetof(LATTICE, MetricTerms), 240u);
  EXPECT_EQ(offsetof(LATTICE, MaxF), 360u);
  EXPECT_EQ(offsetof(LATTICE, CrystalSystem), 376u);
  EXPECT_EQ(offsetof(LATTICE, AtomCount), 416u);
  EXPECT_EQ(offsetof(LATTICE, Rotation), 432u);
  // Translation follows the whole Rotation block: 3456 is 3 x 3 x 48 entries of 8 bytes each.
  EXPECT_EQ(offsetof(LATTICE, Translation), 432u + 3456u);
  EXPECT_EQ(offsetof(LATTICE, IsMagnetic), 8712u);

  EXPECT_EQ(offsetof(ATOM, ParamErrors), 80u);
  EXPECT_EQ(offsetof(ATOM, Name), 160u);
  EXPECT_EQ(offsetof(ATOM, FormFactor), 216u);
  EXPECT_EQ(offsetof(ATOM, Moment), 280u);

  EXPECT_EQ(offsetof(HKLREC, FCos), 16u);
  EXPECT_EQ(offsetof(HKLREC, Assigned), 56u);
  EXPECT_EQ(offsetof(DSPREC, H), 40u);
  EXPECT_EQ(offsetof(DSPREC, Assigned), 60u);
}

TEST(CrystalRecords, OneBasedArraysInsideTheRecord) {
  LATTICE phase;
  // On each axis index 1 maps to Items[0] and the top index to the last item (48 to Items[47]), so
  // writes at both ends check the offset by one.
  phase.Rotation[1][1][1] = 1.0;
  phase.Rotation[3][2][48] = -1.0;
  phase.Translation[3][48] = 0.5;
  phase.Centring[3][3] = 0.25;
  // Operation j of row t, column c: the last index runs fastest, as in the description.
  EXPECT_EQ(phase.Rotation.Items[0].Items[0].Items[0], 1.0);
  EXPECT_EQ(phase.Rotation.Items[2].Items[1].Items[47], -1.0);
  EXPECT_EQ(phase.Translation.Items[2].Items[47], 0.5);
  EXPECT_EQ(phase.Centring.Items[2].Items[2], 0.25);
  EXPECT_EQ(phase.Anisotropy.size(), 12);
}

TEST(CrystalRecords, ShortStringsAreCutAtTheirCapacity) {
  ATOM atom;
  atom.Name = "FE1";
  EXPECT_EQ(atom.Name, "FE1");
  EXPECT_EQ(atom.Name.str(), std::string("FE1"));
  // A nine-character input keeps only its first seven characters, so the name holds at most seven.
  atom.Name = std::string("OXYGEN123");
  EXPECT_EQ(atom.Name.str(), "OXYGEN1");
  atom.Name = "";
  EXPECT_TRUE(atom.Name.empty());

  LATTICE phase;
  phase.GroupSymbol = "Fm3m";
  LATTICE copy = phase;
  EXPECT_EQ(copy.GroupSymbol, "Fm3m");
}

TEST(CrystalRecords, ResetClearsRecordsCountsAndFlags) {
  // The globals persist between tests; entries deep in each table are set so that the reset is
  // seen to cover the whole table, not only its start.
  Phases[2].AtomCount = 5;
  Phases[2].GroupSymbol = "P21/c";
  Atoms[200][6].X = 0.5;
  Hkls[4000][6].D = 1.2;
  Hkls[4000][6].WorkValue = 3.0;
  DSpacings[200].D = 2.0;
  DSpacingCount = 7;
  PhaseMagnetic[3] = 1;
  PhaseAnisotropic[6] = true;

  ResetCrystalRecords();

  EXPECT_EQ(Phases[2].AtomCount, 0);
  EXPECT_TRUE(Phases[2].GroupSymbol.empty());
  EXPECT_EQ(Atoms[200][6].X, 0.0);
  EXPECT_EQ(Hkls[4000][6].D, 0.0);
  EXPECT_EQ(Hkls[4000][6].WorkValue, 1.0);  // the intensity weight starts at 1
  EXPECT_EQ(DSpacings[200].D, 0.0);
  EXPECT_EQ(DSpacingCount, 0);
  EXPECT_EQ(PhaseMagnetic[3], 0);
  EXPECT_FALSE(PhaseAnisotropic[6]);
}
