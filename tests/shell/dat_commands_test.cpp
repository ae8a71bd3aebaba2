/*
 * Tests the reading of ".dat" command files. Each test feeds a short command text through the
 * fixture's Run or RunCommandFile, then checks the global state (phases, atoms, spectra, the
 * parameter array, the fit object) and the messages collected in person.Texts. A command reads its
 * numbers from the lines after it, and a message names the line of the command itself. The
 * parameter tests build blocks with ParamLines in the old record order and check that reading
 * moves each phase's metric records into the present order while links keep naming the same
 * quantities.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "crystal/crystallography.h"
#include "shell/command_file_fixture.h"
#include "shell/dat_commands.h"

namespace {

using DatCommandTest = CommandFileTest;

// Parameter lines "N lower value upper a b" for records 1..n; value v[k].
std::string ParamLines(const std::vector<double>& v, const std::vector<int>& links) {
  // Record k gets lower = value = upper = v[k], A = 1 and B = 0; index 0 is skipped, so callers
  // size both vectors one past the last record.
  std::ostringstream s;
  for (std::size_t k = 1; k < v.size(); ++k)
    s << links[k] << " " << v[k] << " " << v[k] << " " << v[k] << " 1 0\n";
  return s.str();
}

TEST_F(DatCommandTest, NumberOfPhasesIsKeptWithinOneToFour) {
  // Out-of-range counts are clamped rather than refused: 0 becomes 1 and 9 becomes 4.
  Run("SNP\n0\n", false);
  EXPECT_EQ(NPhases, 1);
  Run("SNP\n9\n", false);
  EXPECT_EQ(NPhases, 4);
}

TEST_F(DatCommandTest, NegativeGroupNumberMeansTheSecondSetting) {
  // The numbers after ISGI are the groups of phases 1 and 2; a minus sign only selects setting 2
  // and is dropped from the group number.
  Run("SNP\n2\nISGI\n-62 14 0\n", false);
  EXPECT_EQ(Phases[1].GroupNumber, 62);
  EXPECT_EQ(Phases[1].Setting, 2);
  EXPECT_EQ(Phases[2].GroupNumber, 14);
  EXPECT_EQ(Phases[2].Setting, 1);
  EXPECT_EQ(Phases[2].CrystalSystem, 2);
  EXPECT_FALSE(NoCrystalInfo);
}

TEST_F(DatCommandTest, FirstAndLastChannelOnlyWhereNotZero) {
  CurSpectrum = 1;
  Spectra[1]->AnalysisFirst = 10;
  Spectra[1]->AnalysisLast = 900;
  RunCommandFile("FS\n0 0\n", "t.dat", false, false);
  EXPECT_EQ(Spectra[1]->AnalysisFirst, 10);
  EXPECT_EQ(Spectra[1]->AnalysisLast, 900);
  // A zero in the FS line leaves that bound as it was, so "0 500" moves only the last channel.
  RunCommandFile("FS\n0 500\n", "t.dat", false, false);
  EXPECT_EQ(Spectra[1]->AnalysisFirst, 10);
  EXPECT_EQ(Spectra[1]->AnalysisLast, 500);
}

TEST_F(DatCommandTest, AtomNameTokens) {
  Run("SNP\n2\nSNA\n2 1\nICSA\n0\n2.5 fe\n* a comment\n  XQ\n", false);
  EXPECT_EQ(Atoms[1][1].Name.str(), "NN1");
  EXPECT_DOUBLE_EQ(Atoms[1][1].ScatLength, 2.5);
  EXPECT_EQ(Atoms[2][1].Name.str(), "FE");
  EXPECT_DOUBLE_EQ(Atoms[2][1].ScatLength, ElementScatLengths[static_cast<std::size_t>(ElementIndex("FE"))]);
  const std::vector<std::string> expected = {"Blank atom name[s], replaced by NN, phase 1" + LineBreak + "Line 5: ICSA",
                                             "No match in Mendeleev table for XQ" + LineBreak + "Line 5: ICSA"};
  EXPECT_EQ(person.Texts, expected);
}

TEST_F(DatCommandTest, CountsBeyondTheArraysAreRefused) {
  // Texts are cleared between runs because messages pile up across them.
  Run("SNP\n1\nSNA\n201\n", false);
  EXPECT_EQ(person.Texts.front(), "Wrong number of atoms, phase 1: 201" + LineBreak + "Line 3: SNA");
  EXPECT_EQ(Phases[1].AtomCount, 0);
  person.Texts.clear();
  // INPAP reads the phase count, then a line of atom counts and a line of reflection counts. 200 +
  // 200 atoms do not fit the 2000 records, so the command is dropped and NPhases stays 1.
  Run("INPAP\n6\n200 200 0 0 0 0\n0 0 0 0 0 0\n", false);
  EXPECT_EQ(person.Texts.front(), "Too many atoms for 2000 parameters" + LineBreak + "Line 1: INPAP");
  EXPECT_EQ(NPhases, 1);
  person.Texts.clear();
  Run("INPAP\n7\n", false);
  EXPECT_EQ(person.Texts.front(), "Wrong number of phases 7" + LineBreak + "Line 1: INPAP");
  person.Texts.clear();
  Run("INPAP\n2\n1 2\n30 40\n", false);
  EXPECT_TRUE(person.Texts.empty());
  EXPECT_EQ(NPhases, 2);
  EXPECT_EQ(Phases[2].AtomCount, 2);
  EXPECT_EQ(Phases[2].HklCount, 40);
}

// One phase without atoms: 20 records, the phase block from 11.
TEST_F(DatCommandTest, OldParameterOrderAndItsLinks) {
  std::vector<double> v(21);
  std::vector<int> links(21);
  for (int k = 1; k <= 20; ++k) {
    // k/1000 marks each value with its own record index, so a moved value shows where it came
    // from.
    v[static_cast<std::size_t>(k)] = k / 1000.0;
    links[static_cast<std::size_t>(k)] = k;
  }
  links[18] = 15;  // a width record tied to the old b+5
  links[16] = 12;  // old b+6 tied to b+2, which does not move
  Run("SNP\n1\nIIPF\n0\n" + ParamLines(v, links), false);
  ASSERT_EQ(ParamArrayReady[0], 1);
  const int b = PhaseParamOffset(1);
  ASSERT_EQ(b, 10);
  // New record b+2+i takes old b+oldOf[i]; for i = 1, record 13 holds old 15's value, 0.015.
  const int oldOf[] = {2, 5, 7, 6, 4, 3};
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(ParamArray[b + 2 + i].Value, (b + oldOf[i]) / 1000.0) << i;
  // Independent records name themselves at their new places.
  EXPECT_EQ(ParamArray[b + 3].N, b + 3);
  EXPECT_EQ(ParamArray[b + 7].N, b + 7);
  // A link keeps naming the quantity it named: old b+5 is now b+3.
  EXPECT_EQ(ParamArray[18].N, b + 3);
  EXPECT_EQ(ParamArray[b + 5].N, b + 2);
  EXPECT_EQ(FitObj->NPar, 20);
  EXPECT_EQ(FitObj->Params[b + 3].Value, ParamArray[b + 3].Value);
}

// A rhombohedral cell in the old order ties hl (old b+4) and hk (old b+6) to kl (old
// b+3); in the present order kl comes last, so the links turn round and keep every value.
TEST_F(DatCommandTest, ReorderedLinksStayBackwardAndKeepTheirValues) {
  std::vector<double> v(21);
  std::vector<int> links(21);
  for (int k = 1; k <= 20; ++k) {
    v[static_cast<std::size_t>(k)] = k / 1000.0;
    links[static_cast<std::size_t>(k)] = k;
  }
  links[14] = 13;
  links[16] = 13;
  v[14] = v[13];
  std::string lines = ParamLines(v, links);
  // kl free within 0..1, hk = 2 kl + 0.5.
  const auto at = [&lines](int k) {
    std::size_t pos = 0;
    for (int i = 1; i < k; ++i) pos = lines.find('\n', pos) + 1;
    return pos;
  };
  // at(k) skips k-1 newlines to find where record k's line starts; offsets are taken afresh after
  // each replace.
  std::size_t pos = at(16);
  // Old hk (record 16) gets A = 2 and B = 0.5: 2 x 0.013 + 0.5 = 0.526.
  lines.replace(pos, lines.find('\n', pos) - pos, "13 0.526 0.526 0.526 2 0.5");
  pos = at(13);
  lines.replace(pos, lines.find('\n', pos) - pos, "13 0 0.013 1 1 0");
  Run("SNP\n1\nIIPF\n0\n" + lines, false);
  ASSERT_EQ(ParamArrayReady[0], 1);
  // After reading, every link names its own record or an earlier one.
  for (int k = 1; k <= 20; ++k) {
    const PARREC& r = ParamArray[k];
    EXPECT_GE(r.N, 1) << k;
    EXPECT_LE(r.N, k) << k;
  }
  // New order: b+5 hk, b+6 hl, b+7 kl. hk is now the free one, with kl's bounds mapped.
  const PARREC& hk = ParamArray[15];
  const PARREC& hl = ParamArray[16];
  const PARREC& kl = ParamArray[17];
  EXPECT_EQ(hk.N, 15);
  // hk takes kl's bounds through hk = 2 kl + 0.5: 0 gives 0.5, and 1 gives 2.5.
  EXPECT_DOUBLE_EQ(hk.Lower, 0.5);
  EXPECT_DOUBLE_EQ(hk.Upper, 2.5);
  EXPECT_EQ(kl.N, 15);
  EXPECT_EQ(hl.N, 15);
  // kl is recovered from hk by the inverted relation, (0.526 - 0.5) / 2 = 0.013; hl, tied to kl
  // with A = 1 and B = 0, gets the same value.
  EXPECT_NEAR(kl.A * hk.Value + kl.B, 0.013, 1e-12);
  EXPECT_NEAR(hl.A * hk.Value + hl.B, 0.013, 1e-12);
}

TEST_F(DatCommandTest, WrongOldParameterArrays) {
  // The first block links record 1 to record 0; the second holds only two records. Both are
  // refused at the IIPF line, and the block stays not ready.
  const std::vector<std::string> files = {
      "SNP\n1\nIIPF\n0\n0 1 1 1 1 0\n",
      "SNP\n1\nIIPF\n0\n1 1 1 1 1 0\n2 1 1 1 1 0\n",
  };
  for (const std::string& text : files) {
    person.Texts.clear();
    Run(text, false);
    ASSERT_FALSE(person.Texts.empty()) << text;
    EXPECT_EQ(person.Texts.front(), "Wrong parameter array" + LineBreak + "Line 3: IIPF");
    EXPECT_EQ(ParamArrayReady[0], 0);
  }
}

TEST_F(DatCommandTest, MissingFilesGiveTheirCommandsMessageAlone) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"IIPF\nGONE.PAR\n", "No parameter file GONE.PAR" + LineBreak + "Line 1: IIPF"},
      {"IS\n1 100 3 0 1\nGONE.DAT\n", "No file GONE.DAT" + LineBreak + "Line 1: IS"},
      {"ISV\n3 0 1\nGONE.VAR\n", "No file GONE.VAR" + LineBreak + "Line 1: ISV"},
  };
  for (const auto& [text, message] : cases) {
    person.Texts.clear();
    Run(text, false);
    // Comparing the whole vector checks that the command's own message comes with no second one.
    EXPECT_EQ(person.Texts, std::vector<std::string>{message}) << text;
  }
  EXPECT_NE(Protocol().find("not carried out: IIPF"), std::string::npos);
}

TEST_F(DatCommandTest, DroppedNumbersKeepTheLinesInStep) {
  // SMRI, DCVP, GRFD (two lines), GFD, UPF (one line of any text) and OMAD (none) must each take
  // exactly their data lines; a line too many or too few would leave SMW reading the wrong line.
  Run("SMRI\n1\nDCVP\n2\nGRFD\n1 2\n3\nGFD\n1 2 3\nUPF\nanything at all\nOMAD\nSMW\n2\n", false);
  EXPECT_TRUE(person.Texts.empty());
  EXPECT_EQ(WidthMode, 2);
}

// Two phases, one atom each: the same set-up as a ".dat" file (old record order) and
// as an ".ini" file (present order) reads into the same state.
TEST_F(DatCommandTest, DatFileReadsLikeTheEquivalentIniFile) {
  const double aF = 5.4631, aZ = 3.2498, cZ = 5.2066;
  // The metric records hold reciprocal squares: for the cubic phase, 1 / 5.4631^2 ≈ 0.0335 on each
  // diagonal.
  const double fluorite = 1 / (aF * aF);
  const double zincA = 4 / (3 * aZ * aZ), zincC = 1 / (cZ * cZ);
  // Metric records in the present order: (a*)^2, (b*)^2, (c*)^2, hk, hl, kl.
  const std::vector<std::vector<double>> metric = {{fluorite, fluorite, fluorite, 0, 0, 0},
                                                   {zincA, zincA, zincC, zincA, 0, 0}};
  const std::vector<std::vector<double>> atom = {{1, 0, 0, 0, 0.5, 0, 0, 0, 0, 0},
                                                 {1, 1.0 / 3, 2.0 / 3, 0, 0.4, 0, 0, 0, 0, 0}};
  std::vector<double> now(51), old(51);
  std::vector<int> links(51);
  for (int k = 1; k <= 50; ++k) links[static_cast<std::size_t>(k)] = k;
  for (int k = 1; k <= 10; ++k) now[static_cast<std::size_t>(k)] = old[static_cast<std::size_t>(k)] = 0.001 * k;
  const int oldOf[] = {2, 5, 7, 6, 4, 3};
  for (int p = 0; p < 2; ++p) {
    // Phase p fills 20 records from b = 10 + 20p: the metric at b+2..b+7 and the one atom's ten
    // values at b+11..b+20.
    const int b = 10 + 20 * p;
    now[static_cast<std::size_t>(b + 1)] = old[static_cast<std::size_t>(b + 1)] = 1.0;
    for (int i = 0; i < 6; ++i) {
      now[static_cast<std::size_t>(b + 2 + i)] = metric[p][static_cast<std::size_t>(i)];
      old[static_cast<std::size_t>(b + oldOf[i])] = metric[p][static_cast<std::size_t>(i)];
    }
    for (int k = 8; k <= 10; ++k) now[static_cast<std::size_t>(b + k)] = old[static_cast<std::size_t>(b + k)] = 0.1 * k;
    for (int i = 0; i < 10; ++i)
      now[static_cast<std::size_t>(b + 11 + i)] = old[static_cast<std::size_t>(b + 11 + i)] = atom[p][static_cast<std::size_t>(i)];
  }
  const std::string ini =
      "Set Number of Phases\n2\n"
      "Input Lattice Par\n5.4631 5.4631 5.4631 90 90 90 225 1 1 0 0\n"
      "3.2498 3.2498 5.2066 90 90 120 186 1 1 0 0\n"
      "Input the Atomic Parameters\nCA\n1 0 0 0 0.5 0 0 0 0 0 0\nZN\n1 0.3333 0.6667 0 0.4 0 0 0 0 0 0\n"
      "Input the Parameters\n" +
      ParamLines(now, links);
  // The same set-up in old commands: one atom per phase, group and setting pairs for ESGI, the
  // atom names on one comma-separated line, then the block in old order.
  const std::string dat = "SNP\n2\nSNA\n1 1\nESGI\n225 1 186 1 0\nICSA\n0\nCA, ZN\nIIPF\n0\n" + ParamLines(old, links);

  Run(ini);
  // The streamed front() is only evaluated when the assertion fails, which is when Texts holds a
  // message.
  ASSERT_TRUE(person.Texts.empty()) << person.Texts.front();
  // Copies are kept because the dat run overwrites the same globals.
  const auto paramsIni = ParamArray;
  const auto phasesIni = Phases;
  const auto atomsIni = Atoms;
  Run(dat, false);
  ASSERT_TRUE(person.Texts.empty()) << person.Texts.front();
  for (int k = 1; k <= 50; ++k) {
    EXPECT_EQ(ParamArray[k].N, paramsIni[k].N) << k;
    EXPECT_DOUBLE_EQ(ParamArray[k].Value, paramsIni[k].Value) << k;
  }
  for (int p = 1; p <= 2; ++p) {
    EXPECT_EQ(Phases[p].GroupNumber, phasesIni[p].GroupNumber);
    EXPECT_EQ(Phases[p].CrystalSystem, phasesIni[p].CrystalSystem);
    EXPECT_EQ(Phases[p].OperationCount, phasesIni[p].OperationCount);
    EXPECT_NEAR(Phases[p].A, phasesIni[p].A, 1e-9);
    EXPECT_NEAR(Phases[p].C, phasesIni[p].C, 1e-9);
    EXPECT_NEAR(Phases[p].Gamma, phasesIni[p].Gamma, 1e-9);
    EXPECT_EQ(Atoms[1][p].Name.str(), atomsIni[1][p].Name.str());
    EXPECT_DOUBLE_EQ(Atoms[1][p].ScatLength, atomsIni[1][p].ScatLength);
    EXPECT_DOUBLE_EQ(Atoms[1][p].Y, atomsIni[1][p].Y);
  }
  EXPECT_NEAR(Phases[1].A, aF, 1e-4);
  EXPECT_NEAR(Phases[2].C, cZ, 1e-4);
  // Y is within 1e-6 of 2/3, not the 0.6667 typed in the ini atom line, so the atom records set
  // the coordinates.
  EXPECT_NEAR(Atoms[1][2].Y, 2.0 / 3, 1e-6);
}

}  // namespace
