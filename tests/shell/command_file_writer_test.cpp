// The command-file writer: the lines of each section against lines written out by
// hand, the conditions of the sections, the frame, and the save and frame commands
// run by a scripted person.
#include "shell/command_file_writer.h"
#include "shell/command_file_dialogs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/analysis_state.h"
#include "core/code_page.h"
#include "core/common.h"
#include "core/crystal_records.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/settings_files.h"
#include "core/spectrum.h"
#include "crystal/parameter_block.h"
#include "indexing/cell_search.h"
#include "indexing/indexing_mode.h"
#include "platform/responder.h"
#include "support/dialog_test_fixture.h"
#include "support/full_disk.h"

namespace {

namespace fs = std::filesystem;

// Reads the file back one line per element, with line endings stripped. A file that cannot be
// opened gives an empty vector, because the first getline already fails. Tests use this to compare
// what was saved on disk with IniFileLines().
std::vector<std::string> FileLinesOf(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The index of the first line equal to `text`, or -1.
int IndexOf(const std::vector<std::string>& lines, const std::string& text) {
  // A linear scan that returns the first match, so a title written twice is found where it first
  // appears. Returning -1 lets tests state that a section is absent with EXPECT_EQ(..., -1).
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == text) return static_cast<int>(i);
  return -1;
}

// The lines that follow the title up to the next title (a line starting with ".").
std::vector<std::string> SectionOf(const std::vector<std::string>& lines, const std::string& title) {
  std::vector<std::string> section;
  int i = IndexOf(lines, title);
  // An absent title gives an empty section, so a comparison with expected lines fails cleanly
  // instead of reading past the vector.
  if (i < 0) return section;
  // rfind(".", 0) only matches at position 0, so this stops at the next line that begins with a
  // dot. Lines beginning with "*" stay in the section. Example: in the Rietveld file, the section
  // of ".......Set Number of Phases" is {"2"}, because the following ".......Info about the
  // Spectrum" begins with a dot.
  for (std::size_t k = static_cast<std::size_t>(i) + 1; k < lines.size() && lines[k].rfind(".", 0) != 0; ++k)
    section.push_back(lines[k]);
  return section;
}

// Each test starts from reset analysis, crystal, layout and parameter-block state, with fresh
// spectra, peak models and fit object. StartDir points at a directory of the test's own. TearDown
// frees these in reverse order, restores the two saved globals and deletes the directory.
class CommandFileWriter : public DialogTest {
 protected:
  void SetUp() override {
    ShowForms();
    ResetAnalysisState();
    ResetCrystalRecords();
    ResetParamLayoutState();
    ResetParameterBlockState();
    // The process id in the name keeps separate test processes from sharing one directory.
    dir = fs::temp_directory_path() / ("rivar-cmdwrite-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Tests overwrite StartDir here and IniFileName through SaveIniFile; both are put back in
    // TearDown so later tests see the old values.
    savedStartDir = StartDir;
    savedIniFileName = IniFileName;
    StartDir = dir.string();
    // Spectra are created only after StartDir names the test directory.
    CreateSpectra(StartDir);
    CreatePeakModels();
    CreateFitObj();
    // Clears fit controls left by an earlier test, so each file's fit-control line starts from the
    // same default.
    FitControls = FITREC{};
  }
  void TearDown() override {
    FreeFitObj();
    FreePeakModels();
    FreeSpectra();
    ResetParamLayoutState();
    ResetCrystalRecords();
    ResetAnalysisState();
    StartDir = savedStartDir;
    IniFileName = savedIniFileName;
    HideForms();
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Spectrum 1 of the time-of-flight mixture, current, with its calibration.
  static TSpectrum& Spectrum1() {
    // Makes spectrum 1 current; CountsBeyondTheArraysAreNotFollowed shows that a current index of
    // 0 or 7 gives no spectrum section. It returns a reference so tests can change fields
    // afterwards. Traced into the Rietveld file: spectrum number 1, FileFormat 3, First/Last 1 and
    // 3000 and AnalysisFirst/Last 100 and 2900 become "   1   3      1   3000    100   2900".
    // FlightPath, Delay, ChannelWidth and BraggAngle become "  10.366903  1499.00     2.0
    // 75.500".
    CurSpectrum = 1;
    TSpectrum& s = *Spectra[1];
    s.FileName = "/data/run1.dat";
    s.FileFormat = 3;
    s.First = 1;
    s.Last = 3000;
    s.AnalysisFirst = 100;
    s.AnalysisLast = 2900;
    s.Kind = 0;
    s.FlightPath = 10.366903;
    s.Delay = 1499;
    s.ChannelWidth = 2;
    s.BraggAngle = 75.5;
    return s;
  }

  // Builds a cell with A equal to B and alpha and beta at 90, with Setting 1 in the "sett" column.
  // A Gamma of 0 makes the writer drop all cell, atom and hkl sections (see
  // ConditionalSectionsOfTheCrystalModes).
  static void SetPhase(int p, int group, double a, double c, double gamma) {
    LATTICE& L = Phases[p];
    L.GroupNumber = group;
    L.Setting = 1;
    L.A = L.B = a;
    L.C = c;
    L.Alpha = L.Beta = 90;
    L.Gamma = gamma;
  }
  static void SetAtom(int p, const char* name, double x, double y, double z, double b, double scat) {
    // AtomCount is raised first and then used as the 1-based atom index, so successive calls fill
    // atoms 1, 2, and so on. The array is indexed [atom][phase].
    ATOM& t = Atoms[++Phases[p].AtomCount][p];
    // Clears values left in the slot, so moments or ion names from another test never leak in.
    t = ATOM{};
    t.Name = name;
    t.Occupation = 1;
    t.X = x;
    t.Y = y;
    t.Z = z;
    t.T11 = b;
    t.ScatLength = scat;
  }

  // Corundum and fluorite with two atoms each.
  static void TwoPhases() {
    // Two phases of two atoms each, so every atom-dependent section has two entries per phase.
    NPhases = 2;
    SetPhase(1, 167, 4.7589, 12.991, 120);
    SetAtom(1, "AL", 0, 0, 0.3522, 0.3, 0.3449);
    SetAtom(1, "O", 0.3064, 0, 0.25, 0.4, 0.5803);
    SetPhase(2, 225, 5.4626, 5.4626, 90);
    SetAtom(2, "CA", 0, 0, 0, 0.5, 0.47);
    SetAtom(2, "F", 0.25, 0.25, 0.25, 0.6, 0.5654);
  }

  // dir is the test's working directory; the two strings hold the globals that SetUp replaces.
  fs::path dir;
  std::string savedStartDir, savedIniFileName;
};

// The full Rietveld file is compared as a whole vector, which checks the order and count of lines
// as well as their text. No parameter array is prepared here, so the file has no parameter
// section.
TEST_F(CommandFileWriter, RietveldFileLineByLine) {
  MainMode = 0;
  Spectrum1();
  TwoPhases();
  const std::vector<std::string> expected = {
      ".......Set the Mode",
      "* 0=Rietveld  1=Powder index. 2=PowderMatch  3=Kesta",
      "  0",
      ".......Set Number of Phases",
      "2",
      ".......Info about the  Spectrum",
      "* filename",
      "/data/run1.dat",
      "* NofSp; SpTyp; a1,   a2,  a11,  a22",
      "   1   3      1   3000    100   2900",
      "* Fpath(m)  delay(chan)  chwidth(mks)  Bragg(th)",
      "  10.366903  1499.00     2.0    75.500",
      "* W0,   dW0,  W1,  W2, dback  abs1  abs2    shape(0=cyl.)",
      "   5.00    4.00   6.000   6.000    3  0.00147  0.00893   0",
      ".......Set the Width and Background Modes",
      "    0    0",
      ".......Info about the Lattice Parameters",
      "* A  B  C  alpha  beta  gamma of phase 1",
      "   4.75890    4.75890   12.99100   90.00   90.00  120.00",
      "* nsg  sett  n_atoms  keycos  cpw",
      " 167   1    2   0        0",
      "* A  B  C  alpha  beta  gamma of phase 2",
      "   5.46260    5.46260    5.46260   90.00   90.00   90.00",
      "* nsg  sett  n_atoms  keycos  cpw",
      " 225   1    2   0        0",
      ".......Info about the Atomic Parameters",
      "* Element name;     atom 1,  phase 1",
      "AL",
      "* Occ   x        y       z     t11   t12  t13  t22  t23  t33  scat",
      "  1.000   0.0000   0.0000   0.3522    0.300    0.000    0.000    0.000    0.000    0.000        0.34490",
      "* Element name;     atom 2,  phase 1",
      "O",
      "* Occ   x        y       z     t11   t12  t13  t22  t23  t33  scat",
      "  1.000   0.3064   0.0000   0.2500    0.400    0.000    0.000    0.000    0.000    0.000        0.58030",
      "* Element name;     atom 1,  phase 2",
      "CA",
      "* Occ   x        y       z     t11   t12  t13  t22  t23  t33  scat",
      "  1.000   0.0000   0.0000   0.0000    0.500    0.000    0.000    0.000    0.000    0.000        0.47000",
      "* Element name;     atom 2,  phase 2",
      "F",
      "* Occ   x        y       z     t11   t12  t13  t22  t23  t33  scat",
      "  1.000   0.2500   0.2500   0.2500    0.600    0.000    0.000    0.000    0.000    0.000        0.56540",
      ".......Form the HKLs",
      ".......Info about the Main Fit Controls",
      "*  N_iter    step       damp         delta         beta",
      "      5   0.999000    0.0000100000     1000000.00     1000000.00",
      ".......STOP",
  };
  // The writer reports through the scripted person that no parameters were prepared; that single
  // text is checked next.
  EXPECT_EQ(IniFileLines(), expected);
  // Without a prepared parameter array the file is complete without that section,
  // and without the atom names that only a prepared array can take.
  EXPECT_EQ(person.Texts,
            std::vector<std::string>{"No preparing yet performed" + LineBreak + "INI-file without parameters created"});
}

// The parameter array is prepared the way the program prepares it: CalcParamArraySize returns the
// count in n, then NPar is set before InitParArray. Each value 0.5*k differs from the others, so
// any misplaced parameter would change the block.
TEST_F(CommandFileWriter, ParameterSectionFollowsTheAtoms) {
  MainMode = 0;
  Spectrum1();
  TwoPhases();
  int n = 0;
  CalcParamArraySize(n, 0);
  FitObj->NPar = n;
  FitObj->InitParArray();
  for (int k = 1; k <= n; ++k) FitObj->Params[k].Value = 0.5 * k;
  const std::vector<std::string> lines = IniFileLines();
  const std::vector<std::string> block = ParameterBlockLines();
  const int title = IndexOf(lines, ".......Info about the Parameters");
  ASSERT_GT(title, IndexOf(lines, ".......Info about the Atomic Parameters"));
  ASSERT_LT(title, IndexOf(lines, ".......Get Atomic Info from Par.Array"));
  // Guards the slice below from running past the end of the file.
  ASSERT_LE(title + 1 + block.size(), lines.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + title + 1, lines.begin() + title + 1 + block.size()), block);
  // The line right after the block must be the next title, so the block carries no extra lines.
  EXPECT_EQ(lines[static_cast<std::size_t>(title) + 1 + block.size()], ".......Get Atomic Info from Par.Array");
  EXPECT_TRUE(person.Texts.empty());
}

TEST_F(CommandFileWriter, ConditionalSectionsOfTheCrystalModes) {
  // The variance error type "1" in the expected section comes from WeightMode 1. Normalized true
  // produces the "Normalize the Spectrum" section with isp 1.
  MainMode = 2;  // powder match: hkls formed after the atoms, no atom names from the array
  TSpectrum& s = Spectrum1();
  TwoPhases();
  s.VarFileName = "/data/run1.var";
  s.VarFileFormat = 3;
  WeightMode = 1;
  s.Normalized = true;
  // Spectra[0] is the effective spectrum. Its FileFormat 3, First/Last 1 and 12000 and NormConst
  // 2.5, followed by its calibration, form the values line "   3      1  12000    2.500 ...".
  TSpectrum& eff = *Spectra[0];
  eff.FileName = "/data/vanad.dat";
  eff.FileFormat = 3;
  eff.First = 1;
  eff.Last = 12000;
  eff.NormConst = 2.5;
  eff.FlightPath = 10.366903;
  eff.Delay = 1499;
  eff.ChannelWidth = 2;
  eff.BraggAngle = 75.5;
  std::vector<std::string> lines = IniFileLines();
  EXPECT_EQ(
      SectionOf(lines, ".......Info about the Variance"),
      (std::vector<std::string>{"* filename", "/data/run1.var", "* NofSp;   SpTyp;   Error type", "   1   3   1"}));
  EXPECT_EQ(SectionOf(lines, ".......Info about the Effective Spectrum"),
            (std::vector<std::string>{"* filename", "/data/vanad.dat",
                                      "* SpTyp; a1, a2, Ncons, Fpath(m), delay(chan),  chwidth(mks), Bragg(th)",
                                      "   3      1  12000    2.500   10.366903  1499.00     2.0    75.500"}));
  EXPECT_EQ(SectionOf(lines, ".......Normalize the Spectrum and Correct for Absorption"),
            (std::vector<std::string>{"* isp", "   1"}));
  EXPECT_EQ(IndexOf(lines, ".......Spectrum Normalized and Corrected for Absorption"), -1);
  // Two phases of two atoms each give 4 atoms times 4 lines, so 16 lines plus the title. The hkl
  // title therefore sits at 17 past the atom title: in this mode nothing lies between them.
  EXPECT_EQ(IndexOf(lines, ".......Form the HKLs"), IndexOf(lines, ".......Info about the Atomic Parameters") + 17);
  // Data taken as normalised as they were read are said to be so: reading the file
  // divides nothing and asks nothing.
  s.Normalized = false;
  // Marking the data as normalised when read switches the file to the "Spectrum Normalized and
  // Corrected" section and removes the one that asks for normalising.
  s.TakeAsNormalized();
  lines = IniFileLines();
  EXPECT_EQ(SectionOf(lines, ".......Spectrum Normalized and Corrected for Absorption"),
            (std::vector<std::string>{"* isp", "   1"}));
  EXPECT_EQ(IndexOf(lines, ".......Normalize the Spectrum and Correct for Absorption"), -1);
  s.NormalizedInFile = false;
  // Powder-match mode never writes the atom names from the parameter array, whatever the
  // normalization.
  EXPECT_EQ(IndexOf(lines, ".......Get Atomic Info from Par.Array"), -1);

  // The built-in vanadium curve and an unnamed variance are no files to read.
  eff.FileName = "TK4-vanadium";
  // A variance name equal to the start directory counts as no variance file.
  s.VarFileName = StartDir;
  s.Normalized = false;
  lines = IniFileLines();
  for (const char* title : {".......Info about the Variance", ".......Info about the Effective Spectrum",
                            ".......Normalize the Spectrum and Correct for Absorption"})
    EXPECT_EQ(IndexOf(lines, title), -1) << title;
  // Nor is the start directory a spectrum: without one there is no spectrum section.
  s.FileName = StartDir;
  // The lattice section remains, so only the spectrum section depends on the file name.
  lines = IniFileLines();
  EXPECT_EQ(IndexOf(lines, ".......Info about the  Spectrum"), -1);
  EXPECT_NE(IndexOf(lines, ".......Info about the Lattice Parameters"), -1);

  // Phases without a cell: no cell, atoms or hkls, which the reader would refuse.
  Phases[2].Gamma = 0;
  // One phase without a cell removes these sections for all phases, not only for phase 2; Gamma is
  // put back afterwards.
  lines = IniFileLines();
  for (const char* title : {".......Info about the Lattice Parameters", ".......Info about the Atomic Parameters",
                            ".......Form the HKLs"})
    EXPECT_EQ(IndexOf(lines, title), -1) << title;
  Phases[2].Gamma = 90;

  // A phase without atoms drops the atom names of the Rietveld file.
  MainMode = 0;
  // The file ends with the hkl title, the fit-control title, its comment line, its values and
  // STOP. That puts "Form the HKLs" fifth from the end.
  Phases[2].AtomCount = 0;
  lines = IniFileLines();
  EXPECT_EQ(IndexOf(lines, ".......Get Atomic Info from Par.Array"), -1);
  EXPECT_EQ(lines[lines.size() - 5], ".......Form the HKLs");
}

// Phase 2 is made magnetic with symmetry 5 and moment direction (0,0,1). Its two atoms get ion
// names and moments, which are written with four decimals, for example -4.25 as "   -4.2500".
TEST_F(CommandFileWriter, MagneticAnisotropicAndM2Sections) {
  MainMode = 0;
  Spectrum1();
  TwoPhases();
  PhaseMagnetic[2] = 1;
  Phases[2].CrystalSystem = 5;
  Phases[2].MomentDirection[1] = 0;
  Phases[2].MomentDirection[2] = 0;
  Phases[2].MomentDirection[3] = 1;
  SpaceGroupFileName = "mag.spg";
  Atoms[1][2].IonName = "MN3";
  Atoms[2][2].IonName = "FE2";
  Atoms[1][2].Moment = 3.5;
  Atoms[2][2].Moment = -4.25;
  AnisotropyOn = true;
  PhaseAnisotropic[1] = true;
  // The twelve anisotropy values 0.125*i are written six per line, over two lines.
  for (int i = 1; i <= 12; ++i) Phases[1].Anisotropy[i] = 0.125 * i;
  M2Mode = true;
  M2Params[1] = 1.5;
  M2Params[2] = -0.25;
  const std::vector<std::string> lines = IniFileLines();
  EXPECT_EQ(SectionOf(lines, ".......Set Magnetic Phase"),
            (std::vector<std::string>{"* phase N   symmetry", "    2    5", "* h0    k0    l0",
                                      "    0.00     0.00     1.00", "* mag.space group filename", "mag.spg", "MN3",
                                      "FE2", "* Magnetic moments", "    3.5000", "   -4.2500"}));
  EXPECT_EQ(SectionOf(lines, ".......Set Anisotropic Phase"),
            (std::vector<std::string>{"* Anis-phase N", "    1", "* anis_pars: 1...9",
                                      "      0.125      0.250      0.375      0.500      0.625      0.750",
                                      "      0.875      1.000      1.125      1.250      1.375      1.500"}));
  EXPECT_EQ(SectionOf(lines, ".......Set M2 Mode"),
            (std::vector<std::string>{"* m\"_pars: 1...2", "      1.500     -0.250"}));
  // A group read from a file: its name follows the phase's numbers, where the
  // reader looks for it.
  Phases[2].GroupNumber = 777;
  // Four lines per phase make 8, and the group file name is the ninth line, directly after phase
  // 2's numbers line at index 7. The order checks below use `lines`, taken before the group number
  // was changed.
  const std::vector<std::string> cells = SectionOf(IniFileLines(), ".......Info about the Lattice Parameters");
  ASSERT_EQ(cells.size(), 9u);
  EXPECT_EQ(cells[7], " 777   1    2   0        0");
  EXPECT_EQ(cells[8], "mag.spg");
  // In the order the reader needs: cell, magnetic phase, anisotropy, m2, atoms.
  EXPECT_LT(IndexOf(lines, ".......Info about the Lattice Parameters"), IndexOf(lines, ".......Set Magnetic Phase"));
  // The magnetic section must follow the cells and come before the anisotropy section.
  EXPECT_LT(IndexOf(lines, ".......Set Magnetic Phase"), IndexOf(lines, ".......Set Anisotropic Phase"));
  EXPECT_LT(IndexOf(lines, ".......Set Anisotropic Phase"), IndexOf(lines, ".......Set M2 Mode"));
  EXPECT_LT(IndexOf(lines, ".......Set M2 Mode"), IndexOf(lines, ".......Info about the Atomic Parameters"));
}

TEST_F(CommandFileWriter, SpectrumKindsAndTheirCalibrationLines) {
  MainMode = 0;
  TSpectrum& s = Spectrum1();
  s.Kind = 1;
  s.Wavelength = 1.5;
  s.Delay = 0.05;
  s.ChannelWidth = 0.05;
  // For an angular spectrum the last calibration value is the position of the first channel,
  // X[First].
  s.X[s.First] = 10;
  std::vector<std::string> lines = IniFileLines();
  std::vector<std::string> section = SectionOf(lines, ".......Info about the Angular  Spectrum");
  ASSERT_EQ(section.size(), 8u);
  EXPECT_EQ(section[4], "* Lambda(A) 0-shift(deg) chan_width(deg)  2Theta(a1)");
  // An angular section has 8 lines: filename comment and name, numbers comment and line,
  // calibration comment and line, widths comment and line. Index 5 is the calibration values.
  EXPECT_EQ(section[5], "   1.50000     0.05   0.050 10.0000");

  // 2theta of 100 degrees and more is written wider, never as asterisks.
  s.X[s.First] = 152.25;
  // 152.25 takes 8 characters at four decimals and is written whole, with a blank kept before it.
  lines = IniFileLines();
  section = SectionOf(lines, ".......Info about the Angular  Spectrum");
  ASSERT_EQ(section.size(), 8u);
  EXPECT_EQ(section[5], "   1.50000     0.05   0.050 152.2500");

  // A spectrum of kind "any" keeps the calibration line that the Rietveld reader
  // takes, so that the widths line is not read as the calibration.
  s.Kind = 2;
  // The calibration of the time-of-flight spectrum is restored, so that kind 2 is checked against
  // the same line as in RietveldFileLineByLine.
  s.BraggAngle = 75.5;
  s.FlightPath = 10.366903;
  s.Delay = 1499;
  s.ChannelWidth = 2;
  lines = IniFileLines();
  section = SectionOf(lines, ".......Info about the  Spectrum");
  ASSERT_EQ(section.size(), 8u);
  EXPECT_EQ(section[5], "  10.366903  1499.00     2.0    75.500");

  // The peak-analysis reader takes the widths line only.
  MainMode = 3;
  // In mode 3 the section has 6 lines: no calibration pair, and the widths line has no absorption
  // or shape columns.
  lines = IniFileLines();
  EXPECT_EQ(SectionOf(lines, ".......Info about the  Spectrum"),
            (std::vector<std::string>{"* filename", "/data/run1.dat", "* NofSp; SpTyp; a1,   a2,  a11,  a22",
                                      "   1   3      1   3000    100   2900", "* W0,   dW0,  W1,  W2, dback",
                                      "   5.00    4.00   6.000   6.000    3"}));
}

TEST_F(CommandFileWriter, WideNumbersKeepABlankInFront) {
  struct Case {
    int width, decimals;
    double x;
    const char* text;
  };
  // IniReal right-aligns a fixed-point value in the width and never cuts it: 123.4567 needs 8
  // characters in a width of 7 and is written whole. 1e30 takes a mantissa-and-exponent form.
  for (const Case& c :
       {Case{7, 4, 1.5, " 1.5000"}, Case{7, 4, 10.0, "10.0000"}, Case{7, 4, 123.4567, "123.4567"},
        Case{9, 4, 12000.5, "12000.5000"}, Case{8, 2, -1234.5, "-1234.50"}, Case{7, 1, 1e30, "0.1000000+31"}})
    EXPECT_EQ(IniReal(c.width, c.decimals, c.x), c.text) << c.x;
  // Digits the column would cut are kept, as many as read back as the same number
  // (up to maxDecimals); a value the column holds is written as the column writes it.
  struct Kept {
    int width, decimals;
    double x;
    int maxDecimals;
    const char* text;
  };
  // When the column's decimals would lose digits, the width grows by the number of extra decimals.
  // Example: -0.0813 with width 8 and 2 decimals keeps 4 decimals, 2 more, and is padded to 10
  // characters. 119.999993 with maxDecimals 4 rounds to 120.0000, so the column's own " 120.00" is
  // written.
  for (const Kept& c : {Kept{8, 2, -0.0813, 15, "   -0.0813"}, Kept{8, 2, 1499.0, 15, " 1499.00"},
                        Kept{8, 2, 0.02, 15, "    0.02"}, Kept{7, 1, 2.56, 15, "    2.56"},
                        Kept{10, 5, 10.3669031234567, 400, "  10.3669031234567"}, Kept{7, 3, 0.0125, 15, "  0.0125"},
                        Kept{15, 10, 1.5e-12, 15, "   0.0000000000015"}, Kept{7, 2, 119.999993, 4, " 120.00"},
                        Kept{7, 2, 101.23456, 4, " 101.2346"}, Kept{10, 5, 4.08248293, 5, "   4.08248"},
                        Kept{9, 3, 0.0, 15, "    0.000"}, Kept{7, 1, 1e30, 15, "0.1000000+31"},
                        Kept{8, 2, 0.1395038123456789, 400, "    0.1395038123456789"},
                        Kept{8, 2, 1.5e-25, 400, " 1.5e-25"}})
    EXPECT_EQ(IniRealKept(c.width, c.decimals, c.x, c.maxDecimals), c.text) << c.x;
  // No number: a word that reads as 0 and keeps the numbers after it in place.
  EXPECT_EQ(IniReal(8, 3, std::nan("")), "     NaN");
  // A width too small for the word still gives the whole word.
  EXPECT_EQ(IniReal(2, 3, -HUGE_VAL), "-Inf");
  EXPECT_EQ(IniInt(12345, 4), "12345");
  EXPECT_EQ(IniInt(7, 4), "   7");
  std::string line = "   1.0000";
  // A blank is inserted before a field that does not begin with one, so "9999.2500" stays apart
  // from the number before it; "   2.0" is appended as it stands.
  AppendField(line, "9999.2500");
  AppendField(line, "   2.0");
  EXPECT_EQ(line, "   1.0000 9999.2500   2.0");

  // Channels of 10000 and more in the effective spectrum and as d-spacing positions.
  MainMode = 1;
  // In indexing mode with d-spacing positions in channels, positions of 10000 and more must stay
  // apart from the error column.
  NPhases = 1;
  Phases[1].CrystalSystem = 5;
  TSpectrum& s = Spectrum1();
  PosUnits = 3;
  DSpacingCount = 2;
  DSpacings[1].D = 2.0857;
  DSpacings[1].Error = 0.001;
  DSpacings[1].X = 9999.25;
  DSpacings[2].D = 1.6014;
  DSpacings[2].Error = 0.0012;
  DSpacings[2].X = 12000.5;
  (void)s;
  // (void)s: only Spectrum1's side effects are needed, making spectrum 1 current and giving its
  // calibration.
  const std::vector<std::string> lines = IniFileLines();
  const int at = IndexOf(lines, "*  d      err    ang/chan");
  ASSERT_GE(at, 0);
  EXPECT_EQ(lines[static_cast<std::size_t>(at) + 1], "   2.0857   0.0010 9999.2500");
  // The d-spacing list ends with a "/" line after the last entry.
  EXPECT_EQ(lines[static_cast<std::size_t>(at) + 2], "   1.6014   0.0012 12000.5000");
  EXPECT_EQ(lines[static_cast<std::size_t>(at) + 3], "/");
}

TEST_F(CommandFileWriter, IndexingFileHoldsNoSpectrumOrCrystal) {
  MainMode = 1;
  NPhases = 1;
  Phases[1].CrystalSystem = 4;
  Spectrum1();
  PosUnits = 3;
  FitKinematic = 0;
  DSpacingCount = 1;
  DSpacings[1].D = 2.5;
  DSpacings[1].Error = 0.002;
  DSpacings[1].X = 5000;
  VolumeMinimizers[1] = 0.5;
  AutoHklBounds = false;
  HMax[1] = 5, HMin[1] = -5, KMax[1] = 4, KMin[1] = 0, LMax[1] = 6;
  // Data type 3 comes from PosUnits 3, and flight path, Bragg angle, delay and channel width come
  // from spectrum 1. Symmetry 4 is the phase's CrystalSystem, and the bounds line is HMax, HMin,
  // KMax, KMin, LMax. The expected file has no spectrum, lattice or atom sections.
  const std::vector<std::string> expected = {
      ".......Set the Mode",
      "* 0=Rietveld  1=Powder index. 2=PowderMatch  3=Kesta",
      "  1",
      ".......Enter D-Spacings",
      "         3 * data_type: 0-ds  1-theta  2-2theta  3-TOFchans",
      "  10.366903 * Fpath",
      "   1.54000 * lambda",
      "    75.500 * theta (Bragg angle)",
      " 1499.0000 * 0-shift (delay)",
      "    2.0000 * channel width",
      "         0 * if 1 = fit cynematic parameters; 0 = no",
      "*  d      err    ang/chan",
      "   2.5000   0.0020 5000.0000",
      "/",
      ".......Set Number of Phases",
      "  1",
      ".......Set the Symmetries for AutoIndexing",
      "* 1=tricl 2=monocl 3=orthorh 4=tetra 5=cubic 6=hexa 7=rhombohed",
      "  4",
      ".......Set the Volume Minimizers",
      "* multiples providing for \"most rectangular\" unit cell",
      "      0.5000000",
      ".......Set the HKL Bounds",
      "* hmax  hmin kmax  kmin  lmax   (lmin=0)",
      "   5  -5   4   0   6",
      ".......Info about the Main Fit Controls",
      "*  N_iter    step       damp         delta         beta",
      "      5   0.999000    0.0000100000     1000000.00     1000000.00",
      ".......STOP",
  };
  EXPECT_EQ(IniFileLines(), expected);

  // Volumes set by hand are written (volumes left to the search are not), and the
  // deterministic search with its bins.
  AutoVolume = false;
  // With AutoVolume off, the hand-set volume is written under "Set the Volumes".
  CellVolumes[1] = 123.45;
  CreateIndexFitObj();
  IndexFitObj->TriesPerBin = 1;
  // The tries count in the deterministic line is 3, taken from the global TriesPerBin; the 1 set
  // on IndexFitObj does not appear in it.
  TriesPerBin = 3;
  for (int i = 1; i <= 6; ++i) CellBins[1][i] = i;
  const std::vector<std::string> lines = IniFileLines();
  // The index fit object is freed as soon as the lines are taken, before the checks, so it never
  // outlives the test.
  FreeIndexFitObj();
  EXPECT_EQ(SectionOf(lines, ".......Set the Volumes"),
            (std::vector<std::string>{"* for all the phases", "     123.45"}));
  EXPECT_EQ(SectionOf(lines, ".......Set Deterministic Mode"),
            (std::vector<std::string>{"* N of steps in each bin", "* for the phase 1 also number of tries in each bin",
                                      "   1   2   3   4   5   6    3"}));
}

TEST_F(CommandFileWriter, PeakAnalysisAssignmentsAndModels) {
  MainMode = 3;
  Spectrum1().Kind = 2;
  MarkedCount = 45;
  // Odd points use model 1 and even points model 2. The assignments are written 30 per line, so
  // the 45 points give a line of 30 and a line of 15.
  for (int k = 1; k <= 45; ++k) PointModels[k] = k % 2 == 1 ? 1 : 2;
  PeakModels[2]->Kind = pkLorentz;
  std::vector<std::string> lines = IniFileLines();
  EXPECT_EQ(SectionOf(lines, ".......Set Number of Peaks for Kesta"), std::vector<std::string>{"45"});
  std::string first, second;
  // Each assignment is written as a blank followed by its model number.
  for (int k = 1; k <= 30; ++k) first += k % 2 == 1 ? " 1" : " 2";
  for (int k = 31; k <= 45; ++k) second += k % 2 == 1 ? " 1" : " 2";
  EXPECT_EQ(SectionOf(lines, ".......Input Peak Model Assignments"), (std::vector<std::string>{first, second}));
  EXPECT_EQ(SectionOf(lines, ".......Info for Entering the Special  Model"),
            (std::vector<std::string>{"* No of model and type", " 2  2"}));
  // No lattice, atoms or hkls in this mode.
  for (const char* title : {".......Set Number of Phases", ".......Info about the Lattice Parameters",
                            ".......Info about the Atomic Parameters", ".......Form the HKLs"})
    EXPECT_EQ(IndexOf(lines, title), -1) << title;

  // One model in use: no assignments; exponentials instead of peaks.
  for (int k = 1; k <= 45; ++k) PointModels[k] = 1;
  // With every point on model 1 the assignments are dropped. A count of exponentials replaces the
  // peak count.
  NExponentials = 2;
  lines = IniFileLines();
  EXPECT_EQ(IndexOf(lines, ".......Input Peak Model Assignments"), -1);
  EXPECT_EQ(IndexOf(lines, ".......Set Number of Peaks for Kesta"), -1);
  EXPECT_EQ(SectionOf(lines, ".......Set Number of Exponentials for Kesta"), std::vector<std::string>{"2"});
}

// The counts are far beyond the data that were set. Every mode, including 7, which is not one of
// the four named modes, must still give a file that ends with STOP.
TEST_F(CommandFileWriter, CountsBeyondTheArraysAreNotFollowed) {
  Spectrum1();
  TwoPhases();
  NPhases = 9;
  Phases[1].AtomCount = 500;
  DSpacingCount = 999;
  MarkedCount = 5000;
  for (int mode : {0, 1, 2, 3, 7}) {
    MainMode = mode;
    const std::vector<std::string> lines = IniFileLines();
    ASSERT_FALSE(lines.empty()) << mode;
    EXPECT_EQ(lines.back(), ".......STOP") << mode;
  }
  // The current spectrum names no working spectrum: no spectrum section.
  MainMode = 0;
  // Index 0 is the effective spectrum and 7 has no data, so neither yields a spectrum section,
  // even when Spectra[0] has a file name.
  for (int current : {0, 7}) {
    CurSpectrum = current;
    Spectra[0]->FileName = "/data/vanad.dat";
    EXPECT_EQ(IndexOf(IniFileLines(), ".......Info about the  Spectrum"), -1) << current;
  }
}

TEST_F(CommandFileWriter, FrameOfFortyNineLines) {
  const std::vector<std::string> expected = {
      ".......Set Number of Phases",
      "1",
      ".......Input the Spectrum",
      "* filename",
      "",
      "* NofSp; SpTyp;   a1,    a2,   a11,  a22,",
      "    1              1",
      "* Fpath(m), delay(chan), chwidth(mks), Bragg(th),",
      "",
      "*   w0,   dw0,  w1,   w2, dback    abs1    abs2    shape(0=cyl.)",
      "                                    0       0.1",
      ".......Input the Variance",
      "* filename",
      "",
      "* NofSp; SpTyp;",
      "",
      ".......Input the Effective Spectrum",
      "* filename",
      "",
      "*  SpTyp;    a1,   a2,   Ncons,",
      "                           1",
      "* Fpath(m), delay(chan), chwidth(mks), Bragg(th),",
      "",
      ".......Normalize the Spectrum and Correct for Absorption",
      "* isp",
      "",
      ".......Input the Double-signed Real Model",
      "*   i1   i2   Lbck  nmod   rsm      Nsp",
      "                                     1",
      ".......Input Zero Weights",
      "*   isp   i1   i2",
      "     1",
      ".......Input Lattice Par",
      "*    a         b       c     alpha beta gamma",
      "",
      "* nsg sett nat  keycos coW",
      "                        1",
      ".......Input the Atomic Parameters",
      "* Element name;     atom 1,  phase 1",
      "",
      "* Occ   x        y       z     t11   t12  t13 t22 t23 t33",
      "                                      0   0    0   0   0",
      "*.......Input about the Parameters",
      "* parameter filename",
      "",
      ".......Form HKLs",
      ".......Input the Main Fit Controls",
      "*  N_iter    step       damp",
      "      6  0.990000   0.0100000000",
  };
  const fs::path name = dir / "frame";
  // Records the command-file help before the language texts change, so the form can be checked to
  // show that help.
  SelectIniHelpText();
  const int commandFileHelpLines = HelpLineCount;
  const std::string firstHelpLine = HelpLines[1];
  SelectLanguageTexts(-1, {" "});
  // The queued action runs when the form is shown: it types the name into Edit1 and presses
  // Button1, after which DialogResult is 1.
  person.QueueForm([&](TForm& f) {
    EXPECT_EQ(f.Caption(), " Frame for INI-file");
    EXPECT_EQ(HelpLineCount, commandFileHelpLines);  // the help on command files
    EXPECT_EQ(HelpLines[1], firstHelpLine);
    SetEditText(f, "Edit1", name.string());
    PressButton(f, "Button1");
  });
  MakeIniFrame();
  EXPECT_EQ(DialogResult, 1);
  // The name has no extension and is used as given.
  EXPECT_EQ(FileLinesOf(name), expected);  // no extension added
  EXPECT_TRUE(person.Texts.empty());

  // Cancel writes nothing.
  const fs::path other = dir / "other.ini";
  // Button2 cancels: DialogResult is 0 and no file is created.
  person.QueueForm([&](TForm& f) {
    SetEditText(f, "Edit1", other.string());
    PressButton(f, "Button2");
  });
  MakeIniFrame();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_FALSE(fs::exists(other));
}

TEST_F(CommandFileWriter, SaveAsksAboutTheExtension) {
  MainMode = 3;
  MarkedCount = 0;
  const fs::path txt = dir / "setup.txt";
  // Mode 3 with no marked points gives a short file. The answer No to the extension question keeps
  // ".txt".
  person.QueueFile(txt.string());
  person.QueueMessageAnswer(mrNo);  // keep the name
  ErrMsg.clear();
  SaveIniFile();
  ASSERT_FALSE(person.FileDialogs.empty());
  EXPECT_EQ(person.FileDialogs.back().Title, "Saving ini-file");
  EXPECT_EQ(person.FileDialogs.back().Filter, "Files(.ini)|*.ini|All|*.*");
  EXPECT_TRUE(person.Saw("Extention not .ini;  Replace?"));
  EXPECT_EQ(IniFileName, txt.string());
  // On success ErrMsg names the file, and the saved lines equal IniFileLines() taken with no
  // folder.
  EXPECT_EQ(ErrMsg, txt.string() + " ini-file created");
  const std::vector<std::string> lines = FileLinesOf(txt);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), ".......STOP");
  EXPECT_EQ(lines, IniFileLines());

  // The two answers are used in order: Yes to overwrite the existing file, then Yes to add ".ini".
  // The name becomes setup.txt.ini.
  person.QueueFile(txt.string());
  person.QueueMessageAnswer(mrYes);  // the old file: overwrite
  person.QueueMessageAnswer(mrYes);  // add ".ini"
  SaveIniFile();
  EXPECT_EQ(IniFileName, txt.string() + ".ini");
  EXPECT_TRUE(fs::exists(txt.string() + ".ini"));
  // The dialog proposes the last saved name, here the previous IniFileName.
  EXPECT_EQ(person.FileDialogs.back().FileName, txt.string());  // the last name is proposed

  // A directory as the last name only opens the dialog there.
  IniFileName = dir.string();
  // When IniFileName is a directory, the dialog opens in it with an empty name. nullopt cancels
  // that dialog.
  person.QueueFile(std::nullopt);
  SaveIniFile();
  EXPECT_EQ(person.FileDialogs.back().FileName, "");
  EXPECT_EQ(person.FileDialogs.back().InitialDir, dir.string());
  IniFileName = txt.string() + ".ini";

  // Cancel, and a declined overwrite, write nothing.
  const fs::path ini = dir / "again.ini";
  // A cancelled dialog writes nothing and leaves DialogResult at 0.
  person.QueueFile(std::nullopt);
  SaveIniFile();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_FALSE(fs::exists(ini));
  { std::ofstream(ini) << "old\n"; }
  // Declining the overwrite keeps the old content and leaves IniFileName unchanged.
  person.QueueFile(ini.string());
  person.QueueMessageAnswer(mrNo);
  SaveIniFile();
  EXPECT_EQ(FileLinesOf(ini), std::vector<std::string>{"old"});
  EXPECT_EQ(IniFileName, txt.string() + ".ini");
}

// A save on a full disk says so (a small file system of its own, which needs the right
// to mount one), keeps the old file and the fitted parameters marked unsaved.
TEST_F(CommandFileWriter, SaveOnAFullDiskSaysTheDiskIsFull) {
  // The small file system is mounted only where the process may mount one; otherwise the test is
  // skipped.
  const FullDisk disk(dir / "small disk");
  if (!disk.Mounted()) GTEST_SKIP() << "no right to mount a file system";
  const fs::path ini = disk.Folder() / "setup.ini";
  { std::ofstream(ini) << "old\n"; }
  // The disk is filled after the old file is written, so the old file exists but the new one
  // cannot be written.
  disk.Fill();
  MainMode = 3;
  MarkedCount = 0;
  person.QueueFile(ini.string());
  person.QueueMessageAnswer(mrYes);  // overwrite the old file
  SaveIniFile();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_TRUE(person.Saw(ini.string() + ": writing failure; the disk is full")) << person.Texts.back();
  EXPECT_EQ(FileLinesOf(ini), std::vector<std::string>{"old"});
  // The failed save leaves no ".tmp~" file beside the target.
  EXPECT_FALSE(fs::exists(ini.string() + ".tmp~"));
}

TEST_F(CommandFileWriter, SaveNamesDataBesideItRelativelyAndKeepsTheParameters) {
  MainMode = 0;
  Spectrum1().FileName = (dir / "data" / "run1.dat").string();
  TwoPhases();
  int n = 0;
  CalcParamArraySize(n, 0);
  FitObj->NPar = n;
  FitObj->InitParArray();
  // The parameters are marked unsaved before the save; a save that writes the parameter block
  // clears the mark.
  ParamsNotSaved[0] = true;
  const fs::path ini = dir / "setup.ini";
  person.QueueFile(ini.string());
  SaveIniFile();
  const std::vector<std::string> lines = FileLinesOf(ini);
  const int title = IndexOf(lines, ".......Info about the  Spectrum");
  ASSERT_GE(title, 0);
  // The spectrum lies under the folder of the saved file, so its name is written relative to that
  // folder.
  EXPECT_EQ(lines[static_cast<std::size_t>(title) + 2], "data/run1.dat");
  // The parameter block is in the file: reading another one asks nothing.
  EXPECT_FALSE(ParamsNotSaved[0]);
  bool go = false;
  // With nothing unsaved, the confirmation sets go to true without showing any text.
  ConfirmUnsavedParameters(go);
  EXPECT_TRUE(go);
  EXPECT_TRUE(person.Texts.empty());
  // A file outside the folder keeps its name as it stands.
  Spectra[1]->FileName = "/elsewhere/run1.dat";
  // IniFileLines with a folder applies the same rule, and a path outside that folder stays
  // absolute.
  const std::vector<std::string> outside = IniFileLines(dir.string());
  EXPECT_EQ(outside[static_cast<std::size_t>(IndexOf(outside, ".......Info about the  Spectrum")) + 2],
            "/elsewhere/run1.dat");
}

}  // namespace
