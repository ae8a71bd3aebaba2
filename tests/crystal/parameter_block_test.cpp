/*
 * Checks how the parameter block is written as fixed-width text lines and read back: the number
 * format of each record, the comment lines each analysis mode adds, round trips through streams
 * and files, and how reading reacts to bad, short, long or missing input. A record line holds a
 * three-column link index, then lower bound, value and upper bound in exponent fields of 13
 * columns or more, then the coefficients a and b and a name cut to 11 characters. The fixture
 * saves and restores the global fit objects, hook pointers, marked points and model widths that
 * the reader writes. Each test sets its mode and phase count with a LayoutGuard, whose destructor
 * resets the layout before TearDown runs.
 */
#include "crystal/parameter_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/peak_search.h"
#include "crystal/layout_guard.h"
#include "indexing/cell_search.h"
#include "support/message_recorder.h"

namespace {

// The single message expected whenever a block is rejected or has the wrong length.
const std::string Wrong = "Parameter array is wrong";

// The fit objects and the flags the reader writes, put back after each test.
class ParameterBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Moving the fit objects out leaves them null. A test then has none unless it calls
    // CreateFitObj or installs an access hook that creates one.
    savedFitObj_ = std::move(FitObj);
    savedIndex_ = std::move(IndexFitObj);
    // Both setters return the hook they replace; that hook is kept here and reinstalled in
    // TearDown.
    savedAccess_ = SetIndexingEngineAccess(nullptr);
    savedEditor_ = SetUnitCellEditor(nullptr);
    savedMarked_ = MarkedCount;
    savedModels_ = PointModels;
    savedMarkedPos_ = MarkedPos;
    savedW0_ = ModelDeltaW0;
    savedW1_ = ModelDeltaW1;
    savedPos_ = ModelDeltaPos;
    ResetParameterBlockState();
    // Reading must turn these flags: MissingParameterFile expects PreparePending[0] still true,
    // and the wrong-count tests expect ParamArrayReady to stay 0.
    ParamArrayReady.fill(0);
    PreparePending.fill(true);
    // The random seed and the test name make the directory unique per test, so runs do not share
    // or delete each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("parameter_block_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    FitObj = std::move(savedFitObj_);
    IndexFitObj = std::move(savedIndex_);
    SetIndexingEngineAccess(savedAccess_);
    SetUnitCellEditor(savedEditor_);
    MarkedCount = savedMarked_;
    PointModels = savedModels_;
    MarkedPos = savedMarkedPos_;
    ModelDeltaW0 = savedW0_;
    ModelDeltaW1 = savedW1_;
    ModelDeltaPos = savedPos_;
    M2Mode = false;
    AnisotropyOn = false;
    FitKinematic = 0;
    // These flags and counts are set directly by single tests and are not part of the saved state,
    // so they are cleared here.
    PhaseMagnetic.fill(0);
    PhaseAnisotropic.fill(false);
    for (int p = 1; p <= MaxPhases; ++p) {
      Phases[p].AtomCount = 0;
      Phases[p].HklCount = 0;
    }
    ParamArrayReady.fill(0);
    PreparePending.fill(false);
    ResetParameterBlockState();
    std::filesystem::remove_all(dir_);
  }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  void WriteText(const std::string& name, const std::string& text) const {
    std::ofstream(PathOf(name)) << text;
  }

  // Records 1..n set to own-index records fixed at 0, so that each line is easy to work out.
  static void FixedRecords(int n) {
    for (int k = 1; k <= n; ++k) {
      ParamArray[k] = PARREC{};
      ParamArray[k].N = k;
      ParamArray[k].Lower = ParamArray[k].Value = ParamArray[k].Upper = 0;
    }
  }

  std::unique_ptr<TParameter> savedFitObj_;
  std::unique_ptr<TAULSM> savedIndex_;
  IndexingEngineAccess savedAccess_ = nullptr;
  UnitCellEditor savedEditor_ = nullptr;
  int savedMarked_ = 0;
  std::array<int, MaxMarkedPoints + 1> savedModels_{};
  std::array<double, MaxMarkedPos + 1> savedMarkedPos_{};
  std::array<double, MaxPeakModels + 1> savedW0_{}, savedW1_{}, savedPos_{};
  std::filesystem::path dir_;
};

// A record fixed at 0 with link k: the three numbers 0.00000+0, a = 1, b = 0.
std::string FixedLine(const std::string& link, const std::string& name) {
  // The caller pads the link to its width, e.g. "  4". The name is passed already padded or cut as
  // the formatter gives it.
  return link + "    0.00000+0    0.00000+0    0.00000+0  1.000  0.000 " + name;
}

TEST_F(ParameterBlockTest, ExponentFieldsAndCoefficientsInTheirWidths) {
  struct Case {
    double x;
    const char* text;  // 13 columns, or more with a blank in front
  };
  // The first field begins at column 3, after the three-column link. A mantissa with five decimals
  // and a signed exponent without an E fills 13 columns; for example, 5 becomes 0.50000+1.
  const Case cases[] = {
      {5, "    0.50000+1"},     {10, "    0.10000+2"},   {0.05, "    0.50000-1"},
      {0, "    0.00000+0"},     {-250, "   -0.25000+3"}, {1, "    0.10000+1"},
      {0.1, "    0.10000+0"},   {1e-5, "    0.10000-4"}, {-1e15, "  -0.10000+16"},
      // Digits the five decimals would cut are written too.
      {123456.7, "  0.1234567+6"}, {-8.4652525, " -0.84652525+1"},
      {1.0 / 3, " 0.3333333333333333+0"}, {0.1395038e-7, "  0.1395038-7"},
  };
  for (const Case& c : cases) {
    const std::string line = FormatParamLine(1, c.x, 0, 0, 1, 0, "");
    const std::string text = c.text;
    // c.x is passed as the lower bound, which is the first number field of the line.
    EXPECT_EQ(line.substr(3, text.size()), text) << c.x;
    EXPECT_EQ(line[3 + text.size()], ' ') << c.x;  // the next field starts apart
  }
  // Coefficients in 7 columns; a number filling them keeps a blank before it, one
  // the three decimals do not hold is written whole.
  EXPECT_EQ(FormatParamLine(2, 0, 0, 0, 2.5, -0.125, "X").substr(42), "  2.500 -0.125 X");
  EXPECT_EQ(FormatParamLine(2, 0, 0, 0, -12.5, 100, "X").substr(42), " -12.500 100.000 X");
  EXPECT_EQ(FormatParamLine(2, 0, 0, 0, 1234.5, 0, "X").substr(42), " 1234.5  0.000 X");
  EXPECT_EQ(FormatParamLine(2, 0, 0, 0, -1.0 / 3, 0.0626, "X").substr(42), " -0.3333333333333333 0.0626 X");
  // A link index of four digits is written whole.
  EXPECT_EQ(FormatParamLine(1234, 0, 0, 0, 1, 0, "T33"), FixedLine("1234", "T33"));
  // The name is cut to 11 characters: "Long name c".
  EXPECT_EQ(FormatParamLine(7, 0, 0, 0, 1, 0, "Long name cut here"), FixedLine("  7", "Long name c"));
}

TEST_F(ParameterBlockTest, RietveldBlockLines) {
  // Mode 0 with one phase, one atom and M2 mode gives 32 records: 10 global, 10 for the phase, 10
  // for the atom and 2 for M2. The 37 lines are those records plus five comment lines.
  LayoutGuard layout(0, 1);
  Phases[1].AtomCount = 1;
  Atoms[1][1].Name = "FE1";
  M2Mode = true;
  FixedRecords(32);
  MakeParamNames();
  // Free, with the usual example numbers.
  PARREC& r1 = ParamArray[1];
  r1.Lower = 1;
  r1.Value = 0.1;
  r1.Upper = 1e-5;
  r1.A = -12.5;
  r1.B = 0.25;
  PARREC& r2 = ParamArray[2];
  r2.Lower = 0.05;
  r2.Value = -250;
  r2.Upper = 5;
  // Linked to record 1: 2 x value(1) - 1.
  PARREC& r3 = ParamArray[3];
  // Record 3 links to record 1, so its line shows link 1 instead of 3.
  r3.N = 1;
  r3.Lower = -1e15;
  r3.Value = 10;
  r3.Upper = 1e15;
  r3.A = 2;
  r3.B = -1;

  std::vector<std::string> lines = ParameterBlockLines();
  ASSERT_EQ(lines.size(), 37u);
  EXPECT_EQ(lines[0], "*   Rietveld analysis parameters");
  EXPECT_EQ(lines[1], "* Npar     BoundL     Parameter       BoundU    ai    bi");
  EXPECT_EQ(lines[2], "  1    0.10000+1    0.10000+0    0.10000-4 -12.500  0.250 FlightPath");
  EXPECT_EQ(lines[3], "  2    0.50000-1   -0.25000+3    0.50000+1  1.000  0.000 dTheta0");
  // ±1e15 needs a two-digit exponent, which widens the field by one column.
  EXPECT_EQ(lines[4], "  1  -0.10000+16    0.10000+2   0.10000+16  2.000 -1.000 Delay");
  EXPECT_EQ(lines[5], FixedLine("  4", "Bckg-const"));
  EXPECT_EQ(lines[11], FixedLine(" 10", "Spectr.Corr"));
  EXPECT_EQ(lines[12], "*                PHASE No 1");
  EXPECT_EQ(lines[13], FixedLine(" 11", "Scale Phase"));
  EXPECT_EQ(lines[22], FixedLine(" 20", "Extinction"));
  EXPECT_EQ(lines[23], "*         Atom No 1   FE1");
  EXPECT_EQ(lines[24], FixedLine(" 21", "Occupation"));
  EXPECT_EQ(lines[33], FixedLine(" 30", "T33"));
  EXPECT_EQ(lines[34], "*        M2 Mode parameters");
  EXPECT_EQ(lines[35], FixedLine(" 31", "m\"_0     "));
  EXPECT_EQ(lines[36], FixedLine(" 32", "m\"_1     "));

  // The same lines through a text file, and as a command-file section.
  std::ostringstream file;
  std::vector<std::string> unused;
  // The file form is the same lines, each ending in a newline. The unused list stays empty here.
  WriteParameterArray(file, unused, false);
  EXPECT_TRUE(unused.empty());
  std::string joined;
  for (const std::string& l : lines) joined += l + "\n";
  EXPECT_EQ(file.str(), joined);
  std::ostringstream ini;
  WriteParametersSection(ini, true);
  // The section form adds one heading line in front of the same text.
  EXPECT_EQ(ini.str(), ".......Info about the Parameters\n" + joined);
}

TEST_F(ParameterBlockTest, GroupCommentsOfEachMode) {
  // Only lines starting with '*' are kept, so each case checks which group headings its mode
  // writes.
  auto comments = []() {
    std::vector<std::string> found;
    for (const std::string& l : ParameterBlockLines())
      if (l[0] == '*') found.push_back(l);
    return found;
  };
  {
    LayoutGuard layout(0, 2);
    Phases[1].AtomCount = 2;
    Atoms[1][1].Name = "O1";
    Atoms[2][1].Name = "O2";
    // Phase 2 has no atoms but is magnetic, so it gets a magnetic group and no atom headings.
    Phases[2].AtomCount = 0;
    PhaseMagnetic[2] = 1;
    AnisotropyOn = true;
    std::vector<std::string> expected = {
        "*   Rietveld analysis parameters", ParamBlockHeader, "*                PHASE No 1",
        "*         Atom No 1   O1",         "*         Atom No 2   O2",
        "*                PHASE No 2",      "*        Magnetic par-s",
        "*        Aniso-parameters"};
    EXPECT_EQ(comments(), expected);
    // 10 + 30 + 10 records, 6 magnetic, 24 anisotropy, 8 comment lines.
    EXPECT_EQ(ParameterBlockLines().size(), 8u + 80u);
  }
  {
    LayoutGuard layout(2, 1);
    Phases[1].HklCount = 3;
    AnisotropyOn = false;
    PhaseMagnetic.fill(0);
    std::vector<std::string> expected = {"*   Powder match parameters", ParamBlockHeader,
                                         "*                PHASE No 1", "*         Reflection squared amplitudes"};
    EXPECT_EQ(comments(), expected);
    EXPECT_EQ(ParameterBlockLines().size(), 4u + 23u);
  }
  {
    LayoutGuard layout(3, 0);
    MarkedCount = 2;
    std::vector<std::string> expected = {"*   Peak(Exp) analysis parameters", ParamBlockHeader};
    EXPECT_EQ(comments(), expected);
    // By the record count in the peak-analysis test, 2 marked points give 6 background + 2
    // amplitudes + 2 positions + 12 widths = 22 records.
    EXPECT_EQ(ParameterBlockLines().size(), 2u + 22u);
  }
}

TEST_F(ParameterBlockTest, WriteThenReadKeepsEveryFieldAsWritten) {
  // 99 atoms: 1010 records, so four-digit link indices are part of the block.
  LayoutGuard layout(0, 1);
  // 10 global + 10 phase + 99 × 10 atom records = 1010.
  Phases[1].AtomCount = 99;
  CreateFitObj();
  const int n = 1010;
  MakeParamNames();
  for (int k = 1; k <= n; ++k) {
    PARREC& r = FitObj->Params[k];
    // The name is taken before the record is reset, so each record keeps the name MakeParamNames
    // gave it.
    ParName name = ParamArray[k].Name;
    r = PARREC{};
    // Every seventh record links to its predecessor and gets a = 1/3 and b = -0.0626. For example,
    // 1001 = 7 × 143, so record 1001 links to 1000.
    r.N = k % 7 == 0 ? k - 1 : k;
    r.Lower = -0.001234567 * k;
    r.Value = 3.14159265 * k;
    r.Upper = 98765.4321 * k;
    r.A = k % 7 == 0 ? 1.0 / 3 : 1;
    r.B = k % 7 == 0 ? -0.0626 : 0;
    r.Name = name;
  }
  FitObj->NPar = n;
  std::vector<std::string> written = ParameterBlockLines();

  std::stringstream ini;
  for (const std::string& l : written) ini << l << "\n";
  ini << "NEXT COMMAND\n";
  // Resetting the layout before reading means every value checked below must come from the text.
  // AtomCount is set again so the expected block length matches.
  ResetParamLayoutState();
  Phases[1].AtomCount = 99;
  MessageRecorder messages;
  bool ok = false;
  // The true argument reads the block from the stream itself and stops after its last record line.
  // That leaves "NEXT COMMAND" for the caller.
  ReadParameterArray(ini, true, ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(messages.texts.empty());
  std::string rest;
  std::getline(ini, rest);
  EXPECT_EQ(rest, "NEXT COMMAND");  // the block, and only the block, was taken

  // Each field reads back as the number written.
  EXPECT_EQ(ParamArray[1000].N, 1000);
  EXPECT_EQ(ParamArray[1001].N, 1000);
  EXPECT_EQ(ParamArray[1000].Value, 3.14159265 * 1000);
  EXPECT_EQ(ParamArray[1000].Lower, -0.001234567 * 1000);
  EXPECT_EQ(ParamArray[1000].Upper, 98765.4321 * 1000);
  EXPECT_EQ(ParamArray[7].A, 1.0 / 3);
  EXPECT_EQ(ParamArray[7].B, -0.0626);
  EXPECT_EQ(ParamArray[1].Name, "FlightPath");
  EXPECT_EQ(FitObj->NPar, n);
  EXPECT_EQ(FitObj->Params[1000].Value, 3.14159265 * 1000);
  // A successful read marks mode 0 ready, clears its pending preparation, records the mode and
  // copies the values into FitObj.
  EXPECT_EQ(ParamArrayReady[0], 1);
  EXPECT_FALSE(PreparePending[0]);
  EXPECT_EQ(ParamArrayMode, 0);
  // A second trip changes no number and writes the same lines.
  const auto first = ParamArray;
  std::vector<std::string> again = ParameterBlockLines();
  std::stringstream ini2;
  for (const std::string& l : again) ini2 << l << "\n";
  ReadParameterArray(ini2, true, ok);
  EXPECT_TRUE(ok);
  for (int k = 1; k <= n; ++k) {
    EXPECT_EQ(ParamArray[k].N, first[k].N) << k;
    EXPECT_EQ(ParamArray[k].Lower, first[k].Lower) << k;
    EXPECT_EQ(ParamArray[k].Value, first[k].Value) << k;
    EXPECT_EQ(ParamArray[k].Upper, first[k].Upper) << k;
    EXPECT_EQ(ParamArray[k].A, first[k].A) << k;
    EXPECT_EQ(ParamArray[k].B, first[k].B) << k;
  }
  EXPECT_EQ(ParameterBlockLines(), again);
}

TEST_F(ParameterBlockTest, BadLinesLeaveTheArrayAsItWas) {
  const std::string good = "  1    0.10000+1    0.10000+0    0.10000+2  1.000  0.000 Occupation\n";
  const char* const badLines[] = {
      "  1    0.10000+1    0.10000+0    0.10000+2  1.000\n",                   // five numbers
      "  1    0.10000+1    0.1000x+0    0.10000+2  1.000  0.000 X\n",         // a bad character
      "  1    0.10000+1    0.10000+0    0.10000+2*******  0.000 X\n",         // asterisks
      "  1    0.10000+1    0.10000+0    0.10000+2-10.000  0.000 X\n",         // fields run together
      "  1    0.10000+1    0.10000+999  0.10000+2  1.000  0.000 X\n",         // overflows
      "FlightPath 1 2 3 4 5\n",
  };
  LayoutGuard layout(1, 1);
  FixedRecords(10);
  // Value 42 and the ready flag of mode 1 are set so that an unchanged array and flag prove a
  // rejected read stored nothing.
  ParamArray[3].Value = 42;
  SetParamArrayReady(1, 1);
  const auto before = ParamArray;
  for (const char* bad : badLines) {
    // The bad line second of six.
    std::stringstream ini;
    // The block is six lines, as mode 1 with one phase has six records. The bad line comes second,
    // so a good line has already been read before it.
    ini << good << bad;
    for (int i = 0; i < 4; ++i) ini << good;
    ini << "NEXT\n";
    MessageRecorder messages;
    bool ok = true;
    ReadParameterArray(ini, true, ok);
    EXPECT_FALSE(ok) << bad;
    EXPECT_EQ(messages.texts, std::vector<std::string>{Wrong}) << bad;
    // memcmp compares every byte of the array, so any field written from the good first line would
    // show up.
    EXPECT_EQ(std::memcmp(&before, &ParamArray, sizeof before), 0) << bad;
    EXPECT_EQ(ParamArrayReady[1], 1) << bad;
    std::string rest;
    std::getline(ini, rest);
    // Even after a bad line the reader consumes the whole six-line block, leaving the next line
    // for the caller.
    EXPECT_EQ(rest, "NEXT") << bad;
  }
}

TEST_F(ParameterBlockTest, WrongCountOrFirstLinkIsStoredButNotReady) {
  LayoutGuard layout(1, 1);  // six records
  struct Case {
    int lines;
    int firstLink;
  };
  // The cases are: one line short, a first link that is not 1, and two lines too many. Each is
  // kept but reported, in contrast to a bad line, which is rejected whole.
  for (Case c : {Case{5, 1}, Case{6, 2}, Case{8, 1}}) {
    std::string text = "*   Powder indexing parameters\n" + ParamBlockHeader + "\n";
    for (int k = 1; k <= c.lines; ++k)
      text += FormatParamLine(k == 1 ? c.firstLink : k, 0, 0.1 * k, 0, 1, 0, "") + "\n";
    WriteText("cell.par", text);
    // The false argument takes the stream's line as a file name. The leading blank in front of the
    // path is accepted.
    std::stringstream ini(" " + PathOf("cell.par") + "\n");
    MessageRecorder messages;
    bool ok = false;
    ReadParameterArray(ini, false, ok);
    // ok stays true and the lines are stored, but the block is not marked ready for mode 1.
    EXPECT_TRUE(ok);
    EXPECT_EQ(messages.texts, std::vector<std::string>{Wrong}) << c.lines;
    EXPECT_EQ(ParamArrayReady[1], 0);
    EXPECT_EQ(ParamArray[1].N, c.firstLink);
    EXPECT_DOUBLE_EQ(ParamArray[c.lines].Value, 0.1 * c.lines);  // every line stored
    EXPECT_EQ(ParamFileName, PathOf("cell.par"));
  }
}

TEST_F(ParameterBlockTest, MissingParameterFile) {
  LayoutGuard layout(0, 0);
  const auto before = ParamArray;
  for (std::string name : {std::string("   "), PathOf("none.par")}) {
    std::stringstream ini(name + "\n");
    MessageRecorder messages;
    // DialogResult is set to 1 first, so its reset to 0 shows the reader clears it when no file is
    // found.
    DialogResult = 1;
    bool ok = true;
    ReadParameterArray(ini, false, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(DialogResult, 0);
    // A blank name shows in the message as nothing after the text.
    std::string shown = name == "   " ? "" : name;
    EXPECT_EQ(messages.texts, std::vector<std::string>{"No parameter file " + shown});
    EXPECT_EQ(std::memcmp(&before, &ParamArray, sizeof before), 0);
  }
  EXPECT_TRUE(PreparePending[0]);
}

TEST_F(ParameterBlockTest, AFileLongerThanTheArrayStopsAtItsEnd) {
  LayoutGuard layout(0, 0);  // ten records
  std::string text;
  // MaxPar + 5 lines are written, so reading must stop at the array's last slot, MaxPar.
  for (int k = 1; k <= MaxPar + 5; ++k) text += FormatParamLine(k, 0, k, 0, 1, 0, "P") + "\n";
  WriteText("long.par", text);
  std::stringstream ini(PathOf("long.par") + "\n");
  MessageRecorder messages;
  bool ok = false;
  ReadParameterArray(ini, false, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(messages.texts, std::vector<std::string>{Wrong});
  EXPECT_DOUBLE_EQ(ParamArray[MaxPar].Value, MaxPar);
  EXPECT_EQ(ParamArray[MaxPar].N, MaxPar);
  EXPECT_EQ(ParamArrayReady[0], 0);
}

TEST_F(ParameterBlockTest, IndexingAnglesInDegreesBecomeCosines) {
  LayoutGuard layout(1, 1);
  // The hook creates the indexing fit object on demand and returns it, so the reader can fill it.
  SetIndexingEngineAccess([](bool create) -> TParameter* {
    if (create) CreateIndexFitObj();
    return IndexFitObj.get();
  });
  AutoInitParams = true;
  std::stringstream ini;
  ini << FormatParamLine(1, 3, 4, 5, 1, 0, " A") << "\n"
      << FormatParamLine(2, 3, 4, 5, 1, 0, " B") << "\n"
      << FormatParamLine(3, 3, 4, 5, 1, 0, " C") << "\n"
      << FormatParamLine(4, 90, 90, 90, 1, 0, "") << "\n"     // a right angle
      << FormatParamLine(5, 60, 0.5, 120, 1, 0, "") << "\n"   // cosine already
      << FormatParamLine(6, 0.1, 0.2, 0.3, 1, 0, "") << "\n";
  MessageRecorder messages;
  bool ok = false;
  ReadParameterArray(ini, true, ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(messages.texts.empty());
  EXPECT_NEAR(ParamArray[4].Value, 0, 1e-6);
  EXPECT_NEAR(ParamArray[4].Lower, 0, 1e-6);
  // cos 120 = -0.5 and cos 60 = 0.5 swap into ascending order; 0.5 itself stays.
  EXPECT_NEAR(ParamArray[5].Lower, -0.5, 1e-6);
  EXPECT_NEAR(ParamArray[5].Upper, 0.5, 1e-6);
  EXPECT_DOUBLE_EQ(ParamArray[5].Value, 0.5);
  EXPECT_DOUBLE_EQ(ParamArray[6].Value, 0.2);
  EXPECT_EQ(ParamArray[4].Name, "cos(alpha)");
  ASSERT_TRUE(IndexFitObj);
  EXPECT_EQ(IndexFitObj->NPar, 6);
  EXPECT_DOUBLE_EQ(IndexFitObj->Params[1].Value, 4);
  EXPECT_NEAR(IndexFitObj->Params[5].Lower, -0.5, 1e-6);
  // Reading clears AutoInitParams.
  EXPECT_FALSE(AutoInitParams);
  EXPECT_EQ(ParamArrayReady[1], 1);
  EXPECT_EQ(ParamArrayMode, 1);
  // The indexing block is written from the indexing engine.
  std::vector<std::string> lines = ParameterBlockLines();
  // The 8 lines are 2 comment lines and the 6 records, with values from the indexing engine; those
  // are 3, 4 and 5 in the first record.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "*   Powder indexing parameters");
  EXPECT_EQ(lines[2], "  1    0.30000+1    0.40000+1    0.50000+1  1.000  0.000  A");
}

TEST_F(ParameterBlockTest, PeakAnalysisWidthsAndPositionsFromTheRecords) {
  LayoutGuard layout(3, 0);
  MarkedCount = 1;  // 20 records: 6 background, 1 amplitude, 1 position, 12 widths
  PointModels[1] = 1;
  CreateFitObj();
  std::stringstream ini;
  for (int k = 1; k <= 20; ++k) {
    double value = k == 8 ? 123.25 : 0;
    // Each width record gets bounds of value ± k. The reader takes the half-span, so record 9 (±9)
    // gives ModelDeltaW0[1] = 9 and record 15 gives ModelDeltaW1[1] = 15.
    double half = k >= 9 ? k : 0;  // record 8 + j: W0 of model j = j + 8; 14 + j: W1 = j + 14
    ini << FormatParamLine(k, value - half, value, value + half, 1, 0, "") << "\n";
  }
  MessageRecorder messages;
  bool ok = false;
  ReadParameterArray(ini, true, ok);
  EXPECT_EQ(messages.texts, std::vector<std::string>{});
  EXPECT_DOUBLE_EQ(MarkedPos[1], 123.25);
  for (int j = 1; j <= 6; ++j) {
    EXPECT_DOUBLE_EQ(ModelDeltaW0[j], 8 + j) << j;
    EXPECT_DOUBLE_EQ(ModelDeltaW1[j], 14 + j) << j;
  }
  EXPECT_EQ(FitObj->NPar, 20);
}

TEST_F(ParameterBlockTest, CellRecordsOfADirectCellOpenTheEditor) {
  // The counter is static so the lambda needs no capture and can convert to the UnitCellEditor
  // function pointer.
  static int opened = 0;
  SetUnitCellEditor([] { ++opened; });
  LayoutGuard layout(0, 1);
  for (double cellTerm : {0.04, 5.0}) {
    opened = 0;
    std::stringstream ini;
    for (int k = 1; k <= 20; ++k) {
      // Records 12 to 14 are the second to fourth records of the phase block, which starts at
      // record 11.
      double v = (k >= 12 && k <= 14) ? cellTerm : 0;
      ini << FormatParamLine(k, v, v, v, 1, 0, "") << "\n";
    }
    MessageRecorder messages;
    bool ok = false;
    ReadParameterArray(ini, true, ok);
    // Only the case with values of 5.0 opens the editor; values of 0.04 do not.
    EXPECT_EQ(opened, cellTerm > 1 ? 1 : 0) << cellTerm;
  }
}

TEST_F(ParameterBlockTest, SectionWithoutPreparation) {
  LayoutGuard layout(0, 0);
  MessageRecorder messages;
  std::ostringstream ini;
  // With no prepared array nothing is written, and the message says the INI file was created
  // without parameters.
  WriteParametersSection(ini, false);
  EXPECT_EQ(ini.str(), "");
  EXPECT_EQ(messages.texts, std::vector<std::string>{"No preparing yet performed" + LineBreak +
                                                      "INI-file without parameters created"});
}

TEST_F(ParameterBlockTest, ParameterFileReplacesTheOldOne) {
  LayoutGuard layout(1, 1);
  FixedRecords(6);
  MakeParamNames();
  const std::string name = PathOf("out.par");
  // The old, longer text must be gone completely, with nothing left over after the new block.
  WriteText("out.par", "old text that is longer than nothing\n");
  ASSERT_TRUE(WriteParameterFile(name));
  std::ifstream in(name);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "*   Powder indexing parameters\n" + ParamBlockHeader + "\n" + FixedLine("  1", " A") +
                            "\n" + FixedLine("  2", " B") + "\n" + FixedLine("  3", " C") + "\n" +
                            FixedLine("  4", "cos(alpha)") + "\n" + FixedLine("  5", "cos( beta)") + "\n" +
                            FixedLine("  6", "cos(gamma)") + "\n");
}

}  // namespace
