/*
 * Tests of the command-file reader: how a title line turns into a command keyword, which message
 * each command shows on bad input, and what state a good reading leaves. Most tests use the
 * CommandFileTest fixture. Its Run reads a text as a command file, and `person` stands in for the
 * user: it records every message in Texts and answers with queued replies, files and form actions.
 * Protocol returns the reading's log. Texts keeps growing across calls, so tests that look at the
 * first message clear it before each run. Tests that need the measured data file are skipped when
 * it is absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/peak_search.h"
#include "core/text_lines.h"
#include "spectra/normalisation.h"
#include "shell/command_file_fixture.h"
#include "shell/ini_commands.h"
#include "platform/layout_check.h"
#include "core/ui/dialog_form.h"
#include "core/peak_model.h"
#include "core/crystal_records.h"

namespace {

// CommandKeyword keeps only the capital letters of a title. Leading dots, blanks, small letters
// and digits drop out: "Set M2 Mode" gives "SMM", "set the Mode" gives only "M", and a blank line
// gives the empty keyword.
TEST(CommandKeywordTest, CapitalsAloneMakeTheKeyword) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".......Set the Mode", "SM"},
      {".......Set M2 Mode", "SMM"},
      {"Set Number of Peaks for Kesta", "SNPK"},
      {"set the Mode", "M"},
      {".......Info about the Angular  Spectrum", "IAS"},
      {"   ", ""},
  };
  // Streaming the line names the failing case in the report.
  for (const auto& [line, key] : cases) EXPECT_EQ(CommandKeyword(line), key) << line;
}

// Each case reads its `before` commands and then the tested command, and checks the first message
// shown together with the line reference after it.
TEST_F(CommandFileTest, MessagesOfTheIniCommands) {
  struct Case {
    std::string text;
    std::string message;  // shown first
    std::string before = {};  // commands in front of the one tested
  };
  // The two peak-model cases first set two peaks, so one model number is too few and model 7 is
  // out of range.
  const std::vector<Case> cases = {
      {"set the Mode\n2\n", "Wrong command set the Mode"},
      {"Set the Mode\n7\n", "Wrong Mode"},
      {"Input the Spectrum\nDUMMY\n1 3 1 100 1 100 10 0 4 75 1 1 1 1 1 0 0\n", "INI: Too little data in IS-command"},
      {"Set the Width and Background Modes\n3 1\n", "Wrong Width Mode"},
      {"Set the Width and Background Modes\n1 2\n", "Wrong Background Mode"},
      {"Set Number of Phases\nabc\n", "N of phases: wrong data format"},
      {"Set Number of Phases\n7\n", "Wrong number of phases 7"},
      {"Input Lattice Par\n4 4 4 90 0 90 225 1 1 0 0\n", "Error, cell angle=0"},
      {"Input Lattice Par\n4 4 4 90 90 90 777 1 1 0 0\n", "777 reserved only for magnetic phase (>1)"},
      {"Input Lattice Par\n4 4 4 90 90 90 225 1 201 0 0\n", "Wrong number of atoms, phase 1: 201"},
      {"Input the Atomic Parameters\nFE\n1 0 0 0 0.3\n", "No phase information available"},
      {"Form the HKLs\n", "No phase information available"},
      {"Set Anisotropic Phase\n1 2 3 4 5 6 7\n", "Wrong anisotropic info"},
      {"Set Anisotropic Phase\n3\n1 2 3 4 5 6 7 8 9 10 11 12\n", "Wrong anisotropic phase 3"},
      {"Set Magnetic Phase\n1 2\n", "Wrong magnetic phase number"},
      {"Input Zero Weights\n0 1 10\n", "Wrong spectrum number 0"},
      {"Input the Variance\nX.VAR\n0 3\n", "Wrong spectrum number 0"},
      {"Input the Variance\nNOFILE.VAR\n1 3\n", "No file NOFILE.VAR"},
      {"Normalize the Spectrum and Correct for Absorption\n5\n", "Wrong spectrum number 5"},
      {"Input the Real Model\n1 10 2 7 1 1\n", "Wrong model number 7"},
      {"Input the Real Model\n1 10 2 1 1 0\n", "Wrong spectrum number 0"},
      {"Info for Entering the Real Model\n-1\n", "Most probably the real model is wrong"},
      {"Info for Entering the Real Model\n2\n96 3 1 10 0\n1 2 3\n", "Most probably the real model is wrong"},
      {"Info for Entering the Special Model\n-2 1\n", "Most probably the real model is wrong"},
      {"Info for Entering the Special Model\n2 11\n", "Wrong number for special model"},
      {"Set Number of Peaks for Kesta\n201\n", "Wrong number of peaks 201"},
      {"Input Peak Model Assignments\n1\n", "Less model numbers than peaks", "Set Number of Peaks for Kesta\n2\n"},
      {"Input Peak Model Assignments\n1 7\n", " Error, wrong numbers  peak models", "Set Number of Peaks for Kesta\n2\n"},
      {"Input the Main Fit Controls\n5 0.5\n", "INI: Too little data in IMFC-command"},
      {"Enter D-Spacings\n4 1 1 1 0 1 0\n", "Wrong data 4 1 1 1 0 1 0"},
      {"Set the Volumes\n0\n", "Wrong volumes"},
      {"Set the HKL Bounds\n1 2 3 1 4\n", "Wrong HKL bounds"},
      {"Set the Symmetries for AutoIndexing\n8\n", "Wrong symmetry"},
  };
  for (const Case& c : cases) {
    // Messages pile up across Run calls, so each case starts from an empty list to make front()
    // its own message.
    person.Texts.clear();
    Run(c.before + c.text);
    ASSERT_FALSE(person.Texts.empty()) << c.text;
    // The message, then the line of the command that gave it.
    const std::string& shown = person.Texts.front();
    // The command title is the first line of the case text.
    const std::string command = c.text.substr(0, c.text.find('\n'));
    // rfind with position 0 is a prefix test. "Wrong command" messages end with the bare line
    // number and do not repeat the title.
    const bool wrong = c.message.rfind("Wrong command", 0) == 0;
    const std::string line = "Line " + std::to_string(1 + std::count(c.before.begin(), c.before.end(), '\n'));
    // The expected text is message, LineBreak, "Line N", and then ": title" unless it is a
    // wrong-command message.
    EXPECT_EQ(shown, c.message + LineBreak + line + (wrong ? "" : ": " + command)) << c.text;
  }
}

TEST_F(CommandFileTest, ShortSpectrumCommandIsReportedAndThenWrong) {
  Run("Input the Spectrum\nDUMMY\n1 3 1 100 1 100 10 0 4 75 1 1 1 1 1 0 0\n");
  ASSERT_EQ(person.Texts.size(), 2u);
  EXPECT_EQ(person.Texts[1].rfind("Wrong command ", 0), 0u);
  EXPECT_NE(Protocol().find("Line 1 not carried out: Input the Spectrum"), std::string::npos);
}

// Lines starting with '*', empty and blank lines, and a dotted title change nothing. STOP ends the
// reading, so the "Set the Mode 2" after it is never read.
TEST_F(CommandFileTest, CommentsBlankLinesAndStopChangeNothing) {
  MarkedCount = 0;
  Run("* a comment\n\n   \n.......Set M2 Mode\n0.5 0.25\n*\n\nSTOP\nSet the Mode\n2\n");
  EXPECT_TRUE(person.Texts.empty());
  EXPECT_TRUE(M2Mode);
  // M2Params is indexed from 1: the first number read goes to [1].
  EXPECT_DOUBLE_EQ(M2Params[1], 0.5);
  EXPECT_DOUBLE_EQ(M2Params[2], 0.25);
  EXPECT_EQ(MainMode, 0);  // after STOP nothing is read
  // The protocol records that the reading was input of test.ini.
  EXPECT_NE(Protocol().find("test.ini input"), std::string::npos);
}

// With NoErrorDiagnostics set, an unknown title shows no message. It is still logged as not
// carried out, and the reading goes on to the next command.
TEST_F(CommandFileTest, NoErrorDiagnosticsSkipsWrongLinesSilently) {
  NoErrorDiagnostics = true;
  Run("Nonsense\nSet the Mode\n3\n");
  EXPECT_TRUE(person.Texts.empty());
  EXPECT_EQ(MainMode, 3);
  EXPECT_NE(Protocol().find("Line 1 not carried out: Nonsense"), std::string::npos);
}

// Answering the wrong-command message with Abort ends the reading before "Set the Mode", so the
// mode stays 0.
TEST_F(CommandFileTest, AbortOnWrongCommandEndsTheReading) {
  person.QueueMessageAnswer(mrAbort);
  Run("Nonsense\nSet the Mode\n3\n");
  EXPECT_EQ(MainMode, 0);
}

// RunCommandFile is called directly after ResetAnalysisState, with the name t.ini and both flags
// true. Each title is shown before it runs. Ok lets "Set the Mode" run, and Abort on the second
// title stops before Set M2 Mode. That makes exactly two messages, the first being the bare title.
TEST_F(CommandFileTest, StepWiseShowsEachCommandAndAbortStops) {
  person.QueueMessageAnswer(mrOk);
  person.QueueMessageAnswer(mrAbort);
  ResetAnalysisState();
  RunCommandFile("Set the Mode\n3\nSet M2 Mode\n1 2\n", "t.ini", true, true);
  ASSERT_EQ(person.Texts.size(), 2u);
  EXPECT_EQ(person.Texts[0], "Set the Mode");
  EXPECT_EQ(MainMode, 3);
  EXPECT_FALSE(M2Mode);
}

// Starting from 2 spectra, setting 1 or 7 brings no message. Setting 3 asks for confirmation, and
// after Yes the count becomes 3.
TEST_F(CommandFileTest, NumberOfSpectraAsksOnlyForMany) {
  NSpectra = 2;
  Run("Set Number of Spectra\n1\n");
  EXPECT_TRUE(person.Texts.empty());
  Run("Set Number of Spectra\n7\n");
  EXPECT_TRUE(person.Texts.empty());
  person.QueueMessageAnswer(mrYes);
  Run("Set Number of Spectra\n3\n");
  ASSERT_EQ(person.Texts.size(), 1u);
  EXPECT_EQ(person.Texts[0], "Are you sure you need many-spectrum analysis?");
  EXPECT_EQ(NSpectra, 3);
}

// Three peaks with models 2, 3 and 6. MarkedCount takes the number of peaks, and PointModels is
// indexed from 1.
TEST_F(CommandFileTest, PeakModelAssignments) {
  Run("Set Number of Peaks for Kesta\n3\nInput Peak Model Assignments\n2 3 6\n");
  EXPECT_EQ(MarkedCount, 3);
  EXPECT_EQ(PointModels[1], 2);
  EXPECT_EQ(PointModels[3], 6);
  // With the line "0 3" for two peaks, both peaks end with model 1.
  Run("Set Number of Peaks for Kesta\n2\nInput Peak Model Assignments\n0 3\n");
  EXPECT_EQ(PointModels[1], 1);
  EXPECT_EQ(PointModels[2], 1);
}

// NumBuf[5] holds a number left from an earlier reading. With only four numbers given, Beta must
// not pick it up. FitControlsSet[0] marks that the controls were set.
TEST_F(CommandFileTest, MainFitControlsWithFourNumbersKeepBeta) {
  NumBuf[5] = 777;  // a stale value of an earlier reading
  Run("Input the Main Fit Controls\n7 0.5 0.02 33\n");
  EXPECT_EQ(FitControls.MaxIter, 7);
  EXPECT_DOUBLE_EQ(FitControls.Step, 0.5);
  EXPECT_DOUBLE_EQ(FitControls.Damp, 0.02);
  EXPECT_DOUBLE_EQ(FitControls.Delta, 33);
  EXPECT_NE(FitControls.Beta, 777);
  EXPECT_TRUE(FitControlsSet[0]);
}

TEST_F(CommandFileTest, AtomNamesWithoutParameterArrayStopTheReading) {
  Run("Get Atomic Info from Par.Array\nFE\nSet the Mode\n3\n");
  ASSERT_EQ(person.Texts.size(), 1u);
  EXPECT_EQ(person.Texts[0], "No atomic parameters yet initialized" + LineBreak + "Line 1: Get Atomic Info from Par.Array");
  EXPECT_EQ(MainMode, 0);
}

// The zero-weight range 16380 to 99999 is cut at the spectrum's end. Channel 16384 gets weight 0
// while 16379, just below the range, keeps its error of 1.
TEST_F(CommandFileTest, ZeroWeightsStayInsideTheSpectrum) {
  Spectra[2]->Errors.fill(1.0);
  Run("Input Zero Weights\n2 16380 99999\n");
  EXPECT_EQ(Spectra[2]->Errors[16384], 0.0);
  EXPECT_EQ(Spectra[2]->Errors[16379], 1.0);
}

}  // namespace

namespace {

// The parameter block of one phase with two atoms: 40 records, the scale free.
std::string FluoriteParameters() {
  // 1/a² of the cubic edge 5.4631 used by the set-up below, written into three of the phase
  // records.
  const double aStar2 = 1 / (5.4631 * 5.4631);
  // v[0] is only a filler so that v[k] is record k. The loop starts at 1, so 41 entries give 40
  // records, the count the test later expects in FitObj->NPar.
  std::vector<double> v = {0, 10.366903, 0, 1499, 1, 0, 0, 0, 0, 0, 1,   // spectrum block
                           1, aStar2, aStar2, aStar2, 0, 0, 0, 5, 4, 6,   // phase
                           1, 0, 0, 0, 0.5, 0, 0, 0, 0, 0,                // Ca
                           1, 0.25, 0.25, 0.25, 0.6, 0, 0, 0, 0, 0};      // F
  std::string text = "*   Rietveld analysis parameters\n* Npar     BoundL     Parameter       BoundU    ai    bi\n";
  // Each record is written as number, lower bound, value, upper bound, then "1 0" for the ai and
  // bi columns of the header. Fixed records have both bounds equal to the value. Only record 11,
  // the scale per the block's own comment, gets the range 0 to 100.
  for (std::size_t k = 1; k < v.size(); ++k) {
    const double x = v[k];
    const bool free = k == 11;
    text += std::to_string(k) + " " + std::to_string(free ? 0.0 : x) + " " + std::to_string(x) + " " +
            std::to_string(free ? 100.0 : x) + " 1 0\n";
  }
  return text;
}

// A whole hand-written Rietveld set-up of one fluorite phase on the measured time-of-flight file,
// ending with the parameter block above.
TEST_F(CommandFileTest, HandWrittenRietveldSetUpOfMeasuredData) {
  const std::string data = std::string(RIVAR_DATA_DIR) + "/mixture-tof.txt";
  if (!std::filesystem::exists(data)) GTEST_SKIP() << "no measured data";
  // Lines starting with '*' are comments inside the command file. The spectrum, lattice and atom
  // blocks each take several data lines after their title.
  const std::string text = "*  fluorite in the 1A mixture, bank 1\n"
                           ".......Set the Mode\n* 0=Rietveld  1=Powder index. 2=PowderMatch  3=Kesta\n0\n"
                           ".......Set Number of Phases\n1\n"
                           ".......Input the Spectrum\n* filename\n" + data + "\n"
                           "* NofSp; SpTyp; a1,   a2,  a11,  a22\n1 4 1 8501 200 8300\n"
                           "* Fpath(m)  delay(chan)  chwidth(mks)  Bragg(th)\n10.366903 1499 2 75.5\n"
                           "* W0,   dW0,  W1,  W2, dback  abs1  abs2    shape(0=cyl.)\n5 4 6 6 3 0.00147 0.00893 0\n"
                           ".......Set the Width and Background Modes\n1 0\n"
                           ".......Input the Main Fit Controls\n8 0.5 0.02\n"
                           ".......Input Lattice Par\n* A  B  C  alpha  beta  gamma of phase 1\n"
                           "5.4631 5.4631 5.4631 90 90 90\n* nsg  sett  n_atoms  keycos  cpw\n225 1 2 0 0\n"
                           ".......Input the Atomic Parameters\n* Element name;     atom 1,  phase 1\nCa\n"
                           "1 0 0 0 0.5 0 0 0 0 0 0\nF\n1 0.25 0.25 0.25 0.6 0 0 0 0 0 0\n"
                           ".......Form the HKLs\n"
                           ".......Info about the Parameters\n" + FluoriteParameters() + "STOP\n";
  Run(text);
  // Any message at all fails the test, each one reported.
  for (const std::string& t : person.Texts) ADD_FAILURE() << "unexpected message: " << t;
  const TSpectrum& s = *Spectra[1];
  // The spectrum line's numbers land in spectrum 1: format 4, analysis from channel 200, working
  // interval up to 8300.
  EXPECT_EQ(CurSpectrum, 1);
  EXPECT_EQ(s.FileFormat, 4);
  EXPECT_EQ(s.AnalysisFirst, 200);
  EXPECT_EQ(IntervalLast, 8300);
  EXPECT_DOUBLE_EQ(s.FlightPath, 10.366903);
  EXPECT_DOUBLE_EQ(s.Delay, 1499);
  // Channel 4000 lies at (4000 + 1499) * 2 us, d = 10998 / 5074.11 (the file's calibration).
  EXPECT_NEAR(s.ChannelToD(4000), 10998 / 5074.11, 2e-4);
  EXPECT_GT(s.Counts[4000], 0);
  EXPECT_EQ(WidthMode, 1);
  EXPECT_EQ(FitControls.MaxIter, 8);
  EXPECT_EQ(Phases[1].GroupNumber, 225);
  EXPECT_EQ(Phases[1].AtomCount, 2);
  EXPECT_EQ(Atoms[2][1].Name.str(), "F");
  // More than 10 reflections must be formed from the cell and group 225.
  EXPECT_GT(Phases[1].HklCount, 10);
  // Fluorite (111) at d = a / sqrt(3) is among the reflections.
  bool found111 = false;
  // The scan over all reflections of phase 1 looks for d within 1e-3 of a/√3 ≈ 3.154.
  for (int i = 1; i <= Phases[1].HklCount; ++i)
    found111 = found111 || std::fabs(Hkls[static_cast<std::size_t>(i)][1].D - 5.4631 / std::sqrt(3.0)) < 1e-3;
  EXPECT_TRUE(found111);
  // The parameter block marked the array ready and gave the fit its 40 parameters.
  EXPECT_EQ(ParamArrayReady[0], 1);
  EXPECT_EQ(FitObj->NPar, 40);
  EXPECT_NEAR(Phases[1].A, 5.4631, 1e-4);
  // Nine dotted titles make "9 commands read". STOP and the comment lines are not counted.
  EXPECT_NE(Protocol().find("9 commands read, 0 not carried out"), std::string::npos) << Protocol();
}

// A calibration or a cell that is no number ("nan", "inf", "1e999") refuses its command
// with a message naming the word and its line; nothing is read in its place, and the
// reflections that follow ask nothing and are not formed from it.
TEST_F(CommandFileTest, CalibrationOrCellThatIsNoNumberIsRefused) {
  // The same measured file is needed as above; without it the test is skipped.
  const std::string data = std::string(RIVAR_DATA_DIR) + "/mixture-tof.txt";
  if (!std::filesystem::exists(data)) GTEST_SKIP() << "no measured data";
  const std::string calibration = "10.366903 1499 2 75.5", cell = "5.4631 5.4631 5.4631 90 90 90";
  const auto setUp = [&](const std::string& calibrationLine, const std::string& cellLine) {
    return ".......Set the Mode\n0\n.......Set Number of Phases\n1\n"
           ".......Input the Spectrum\n" + data + "\n1 4 1 8501 200 8300\n" + calibrationLine +
           "\n5 4 6 6 3 0.00147 0.00893 0\n"
           ".......Input Lattice Par\n" + cellLine + "\n225 1 2 0 0\n"
           ".......Input the Atomic Parameters\nCa\n1 0 0 0 0.5 0 0 0 0 0 0\nF\n1 0.25 0.25 0.25 0.6 0 0 0 0 0 0\n"
           ".......Form the HKLs\nSTOP\n";
  };
  struct Case {
    std::string Calibration, Cell, Word;
    int Line;        // of the word
    std::string Then;  // the next message
  };
  // Each case spoils one word, either in the calibration or in the cell. A bad calibration blocks
  // the spectrum and so the HKLs. A bad cell leaves no phase information.
  const Case cases[] = {
      {"nan 1499 2 75.5", cell, "nan", 8, "No spectrum 1 read: the hkls are not formed"},
      {"10.366903 1e999 2 75.5", cell, "1e999", 8, "No spectrum 1 read: the hkls are not formed"},
      {"10.366903 1499 -inf 75.5", cell, "-inf", 8, "No spectrum 1 read: the hkls are not formed"},
      {calibration, "nan 5.4631 5.4631 90 90 90", "nan", 11, "No phase information available"},
      {calibration, "5.4631 5.4631 5.4631 90 inf 90", "inf", 11, "No phase information available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Calibration + " | " + c.Cell);
    person.Texts.clear();
    // The elapsed time is bounded at 2 seconds, and no message may speak of "Too many tries".
    // Together these check that a refused number is not read again and again.
    const auto start = std::chrono::steady_clock::now();
    Run(setUp(c.Calibration, c.Cell));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
    // The text expected after "Line N: " is the spoiled line itself.
    const std::string line = c.Line == 8 ? c.Calibration : c.Cell;
    ASSERT_GE(person.Texts.size(), 2u);
    // Unlike a plain misread, no "read as 0" follows here: the command is refused instead of
    // taking a value.
    EXPECT_EQ(person.Texts[0], "\"" + c.Word + "\" is no number" + LineBreak + "Line " + std::to_string(c.Line) + ": " + line);
    // Only the start of the second message is compared; the line reference after it is not
    // checked.
    EXPECT_EQ(person.Texts[1].rfind(c.Then, 0), 0u) << person.Texts[1];
    for (const std::string& t : person.Texts) EXPECT_EQ(t.find("Too many tries"), std::string::npos);
    // No reflections may be formed from a refused calibration or cell.
    EXPECT_EQ(Phases[1].HklCount, 0);
  }
  // The same file with numbers reads without a message.
  person.Texts.clear();
  Run(setUp(calibration, cell));
  // The streamed text is only built when the check fails, so front() is reached only when Texts is
  // not empty.
  EXPECT_TRUE(person.Texts.empty()) << person.Texts.front();
  EXPECT_GT(Phases[1].HklCount, 10);
}

// A command file naming 20000 channels of a file that holds them: the channels the
// program has are read, the message says what was left out, and the interval ends at
// the last channel instead of failing its check.
TEST_F(CommandFileTest, ChannelsBeyondTheLastOneAreCutWithAMessage) {
  // Channel c holds c % 50, so the kept last channel 16384 must hold 34. That tells the cut from a
  // shift of the data.
  std::string counts;
  for (int c = 1; c <= 20000; ++c) counts += std::to_string(c % 50) + "\n";
  const std::string file = Write("long.dat", counts);
  // The spectrum line names channels 1 to 20000 and an analysis interval of 100 to 20000.
  Run("Set the Mode\n3\nInput the Spectrum\n" + file + "\n1 3 1 20000 100 20000 5 4 6 6 3\n");
  // 20000 − 16384 = 3616 channels are reported as left out. A counts file then brings the Poisson
  // question.
  EXPECT_EQ(person.Texts, (std::vector<std::string>{file + ": 16384 points read, 3616 points left out" + LineBreak +
                                                        "(the program holds 16384 channels)",
                                                    "Errors=0. Make Poisson variance?"}));
  const TSpectrum& s = *Spectra[1];
  // The spectrum end, its analysis end and the working interval are all clipped to 16384. The
  // interval start of 100 is kept.
  EXPECT_EQ(s.Last, 16384);
  EXPECT_EQ(s.Counts[16384], 16384 % 50);
  EXPECT_EQ(s.AnalysisFirst, 100);
  EXPECT_EQ(s.AnalysisLast, 16384);
  EXPECT_EQ(IntervalLast, 16384);
  EXPECT_NE(Protocol().find("2 commands read, 0 not carried out"), std::string::npos) << Protocol();
}

// The file is written as Run7.dat but named run7.DAT in the command. It is found all the same, and
// the name kept is the one on disk.
TEST_F(CommandFileTest, SpectrumNamesKeepTheirCaseAndAreFoundWithoutIt) {
  Write("Run7.dat", "10\n20\n30\n40\n50\n60\n");
  const std::string head = "Set the Mode\n1\nInput the Spectrum\n";
  Run(head + Path("run7.DAT") + "\n1 3 1 6 1 6 10 0 4 75 5 4 6 6 3 0 0 0\n");
  // A counts file has no errors of its own: the reader offers Poisson errors.
  EXPECT_EQ(person.Texts, std::vector<std::string>{"Errors=0. Make Poisson variance?"});
  EXPECT_EQ(Spectra[1]->FileName, Path("Run7.dat"));
  // Counts are indexed from 1: the third value of the file is channel 3.
  EXPECT_DOUBLE_EQ(Spectra[1]->Counts[3], 30);
}

TEST_F(CommandFileTest, FileEndingInsideACommandLeavesAWorkableState) {
  Write("RUN8.DAT", "10\n20\n30\n40\n50\n60\n");
  // A name set in advance shows that reading spectrum 2 replaces it.
  Spectra[2]->FileName = "before";
  // The effective spectrum names a file that is gone, then the file ends in a cell line.
  Run("Set the Mode\n1\nInput the Spectrum\n" + Path("RUN8.DAT") + "\n2 3 1 6 1 6 10 0 4 75 5 4 6 6 3 0 0 0\n" +
      "Input the Spectrum\n" + Path("GONE.DAT") + "\n3 3 1 6 1 6 10 0 4 75 5 4 6 6 3 0 0 0\n" +
      "Set Number of Phases\n1\nInput Lattice Par\n4 4 4 90 90");
  // The lines of the text are: spectrum 2's title at 3, spectrum 3's title at 6 with a missing
  // file, and the lattice title at 11, whose cell line ends after five numbers. That line has too
  // little data and is then also taken as a wrong command.
  const std::vector<std::string> expected = {"Errors=0. Make Poisson variance?",
                                             "No file " + Path("GONE.DAT") + LineBreak + "Line 6: Input the Spectrum",
                                             "INI: Too little data in ILP-command" + LineBreak + "Line 11: Input Lattice Par",
                                             "Wrong command Input Lattice Par" + LineBreak + "Line 11"};
  EXPECT_EQ(person.Texts, expected);
  EXPECT_EQ(Spectra[2]->FileName, Path("RUN8.DAT"));
  // The missing file leaves spectrum 3 as it was, equal to the still unused spectrum 4.
  EXPECT_EQ(Spectra[3]->FileName, Spectra[4]->FileName);  // untouched
  // The current spectrum stays the last one read, and no crystal information was set up.
  EXPECT_EQ(CurSpectrum, 2);
  EXPECT_TRUE(NoCrystalInfo);
  const std::string protocol = Protocol();
  EXPECT_NE(protocol.find("Line 6 not carried out: Input the Spectrum"), std::string::npos) << protocol;
  EXPECT_NE(protocol.find("Line 11 not carried out: Input Lattice Par"), std::string::npos) << protocol;
}

// The start form of a reading names a file of a deep folder whole, on the screen,
// with its choices below the name, in the default font and in the largest.
TEST_F(CommandFileTest, StartFormShowsALongNameWholeOnTheScreen) {
  // Six nested long folder names make the file name longer than 200 characters, wider than any
  // form.
  std::filesystem::path deep = Path("");
  for (int i = 0; i < 6; ++i) deep /= "a_folder_with_a_rather_long_name_" + std::to_string(i);
  std::filesystem::create_directories(deep);
  const std::string name = (deep / "setup.ini").string();
  std::ofstream(name) << "Set the Mode\n2\n";
  ASSERT_GT(name.size(), 200u) << "a name wider than the widest form";
  // The same reading is checked at font sizes 10 and 14. The queued form action runs when the
  // start form appears.
  for (const int size : {10, 14}) {
    SCOPED_TRACE("font " + std::to_string(size));
    FontSize = size;
    person.QueueFile(name);
    person.QueueForm([&name](TForm& f) {
      // (the rest of the form is looked at on a screen that holds it, in the runs
      // at the large fonts)
      for (const std::string& line : ClippedTexts(f)) EXPECT_NE(line.rfind("Label5", 0), 0u) << line;
      EXPECT_GE(f.Left(), 0);
      EXPECT_LE(f.Left() + f.Width(), ScreenWidth());
      const TLabel* label = Form2->Label5;
      std::string shown = label->Caption();
      // The caption may be wrapped with '\n'. Without those breaks it must give back the whole
      // name.
      shown.erase(std::remove(shown.begin(), shown.end(), '\n'), shown.end());
      EXPECT_EQ(shown, "Ini-file= " + name);
      // The check list must start below the bottom of the wrapped label.
      EXPECT_GT(Form2->CheckListBox1->Top(), label->Top() + label->Height());
      PressButton(f, "Button1");
    });
    // After Button1 the file is read, setting the mode to 2, and no queued form is left unused.
    ReadIniFile(true);
    EXPECT_EQ(MainMode, 2);
    EXPECT_EQ(person.PendingForms(), 0u);
  }
  // The font is reset to 10 so later tests see the default.
  FontSize = 10;
}

// Choosing a .txt file asks whether to proceed. No opens the dialog again; the second time Yes
// goes on, and Ok on the start form reads the file.
TEST_F(CommandFileTest, OpeningAskedAboutOtherExtensionsAndStartForm) {
  const std::string txt = Write("setup.txt", "Set the Mode\n3\n");
  person.QueueFile(txt);
  person.QueueMessageAnswer(mrNo);  // not this one: the open dialog again
  person.QueueFile(txt);
  person.QueueMessageAnswer(mrYes);
  person.QueueForm(Ok());
  ReadIniFile(true);
  ASSERT_FALSE(person.Texts.empty());
  EXPECT_EQ(person.Texts.front(), ".txt is no ini extention. Still proceed?");
  ASSERT_EQ(person.FileDialogs.size(), 2u);
  // With argument true the dialog lists .ini files first.
  EXPECT_EQ(person.FileDialogs[0].Filter, "Files(.ini)|*.ini|All|*.*|Dat|*.dat");
  EXPECT_EQ(MainMode, 3);
  EXPECT_EQ(IniFileName, txt);

  // A name typed without extension is opened with ".ini".
  Write("plain.ini", "Set the Mode\n2\n");
  // A name without an extension opens plain.ini. Checking item 1 of the list on the start form
  // sets NoErrorDiagnostics.
  person.QueueFile(Path("plain"));
  person.QueueForm([](TForm& f) {
    SetChecked(f, "CheckListBox1", 1, true);
    PressButton(f, "Button1");
  });
  ReadIniFile(true);
  EXPECT_EQ(MainMode, 2);
  EXPECT_TRUE(NoErrorDiagnostics);
  EXPECT_EQ(person.FormCaptions.back(), " Input of ini-file");

  // Cancel on the start form reads nothing.
  person.QueueFile(Path("plain.ini"));
  person.QueueForm(Cancel());
  // The mode is set back to 0 first, because the reading before left it at 2.
  MainMode = 0;
  ReadIniFile(true);
  // Cancel on the start form leaves DialogResult at 0 and reads nothing.
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(MainMode, 0);

  person.Texts.clear();
  // With argument false a missing file brings only "No file …", and the dialog lists .dat files
  // first.
  person.QueueFile(Path("none.ini"));
  ReadIniFile(false);
  EXPECT_EQ(person.Texts, std::vector<std::string>{"No file " + Path("none.ini")});
  EXPECT_EQ(person.FileDialogs.back().Filter, "Files(.dat)|*.dat|All|*.*|ini|*.ini");
}

// A peak fit not yet saved: opening a command file asks first; Cancel opens nothing
// and keeps the fit, Yes gives it up and goes on to the open dialog.
TEST_F(CommandFileTest, UnsavedPeakFitIsAskedAboutBeforeOpening) {
  // ParamsNotSaved[3] marks an unsaved peak fit. Cancel on the question opens no dialog, keeps the
  // flag, and reads nothing.
  const std::string ini = Write("setup.ini", "Set the Mode\n3\n");
  ParamsNotSaved[3] = true;
  person.QueueMessageAnswer(mrCancel);
  ReadIniFile(true);
  EXPECT_EQ(person.Texts, std::vector<std::string>{"KESTA parameters not saved. Ignore?"});
  EXPECT_TRUE(person.FileDialogs.empty());
  EXPECT_EQ(DialogResult, 0);
  EXPECT_TRUE(ParamsNotSaved[3]);
  EXPECT_EQ(MainMode, 0);

  person.Texts.clear();
  // Yes gives up the fit: the flag clears, one open dialog follows, and the chosen file is read.
  person.QueueMessageAnswer(mrYes);
  person.QueueFile(ini);
  person.QueueForm(Ok());
  ReadIniFile(true);
  EXPECT_EQ(person.Texts, std::vector<std::string>{"KESTA parameters not saved. Ignore?"});
  EXPECT_EQ(person.FileDialogs.size(), 1u);
  EXPECT_FALSE(ParamsNotSaved[3]);
  EXPECT_EQ(MainMode, 3);
}

// "Cancel if the spectrum already normalized": the data stay as they are and are
// taken as normalised. A file can say so without a dialog.
TEST_F(CommandFileTest, NormalisationCancelAndTheNormalisedCommandTakeTheDataAsTheyStand) {
  // Two routes run on a fresh spectrum each time: Cancel on the normalisation form, and the
  // command that declares the data normalised. Both must leave the counts unchanged and set all
  // three flags.
  for (const bool dialog : {true, false}) {
    ShellLikeSpectrum();
    // The flags are cleared first so that the run itself must set them.
    Spectra[1]->Normalized = Spectra[1]->AbsCorrected = Spectra[1]->NormalizedInFile = false;
    const auto before = Spectra[1]->Counts;
    person.FormCaptions.clear();
    if (dialog) person.QueueForm(Cancel());
    Run(dialog ? "Normalize the Spectrum and Correct for Absorption\n1\n"
               : "Spectrum Normalized and Corrected for Absorption\n1\n");
    // Only the dialog route shows a form; the declaring command shows none.
    EXPECT_EQ(person.FormCaptions.size(), dialog ? 1u : 0u);
    EXPECT_EQ(Spectra[1]->Counts, before);
    EXPECT_TRUE(Spectra[1]->Normalized && Spectra[1]->AbsCorrected && Spectra[1]->NormalizedInFile) << dialog;
    EXPECT_TRUE(person.Texts.empty());
  }
  // Spectrum 7 is refused by the declaring command too, naming its line.
  Run("Spectrum Normalized and Corrected for Absorption\n7\n");
  EXPECT_EQ(person.Texts.front(), "Wrong spectrum number 7" + LineBreak + "Line 1: Spectrum Normalized and Corrected for Absorption");
}

// Ok with the first check box cleared normalises the spectrum without the absorption correction.
TEST_F(CommandFileTest, NormalisationWithOkDividesByTheEffectiveSpectrum) {
  ShellLikeSpectrum();
  person.QueueForm([](TForm& f) {
    SetChecked(f, "CheckListBox1", 1, false);
    PressButton(f, "Button1");
  });
  // Spectrum 0 serves as the effective spectrum on channels 1 to 800. Its counts run 1.01 to 9, so
  // no divisor is zero.
  TSpectrum& eff = *Spectra[0];
  eff.First = 1;
  eff.Last = 800;
  for (int c = 1; c <= 800; ++c) eff.Counts[static_cast<std::size_t>(c)] = 1 + c / 100.0;
  eff.Loaded = true;
  Run("Normalize the Spectrum and Correct for Absorption\n1\n");
  EXPECT_TRUE(Spectra[1]->Normalized);
  EXPECT_FALSE(Spectra[1]->AbsCorrected);
  const auto byCommand = Spectra[1]->Counts;
  // The same by hand: the channels the spectrum shares with the effective one.
  ShellLikeSpectrum();
  CurSpectrum = 1;
  int a = 0, b = 0;
  GetEffChannelRange(a, b);
  EXPECT_EQ(b, 800);
  DivideByEffSpectrum(0, 1, a, b);
  EXPECT_EQ(byCommand, Spectra[1]->Counts);
  // Channel 703 lies in the shared range and is changed. Channel 901 lies beyond 800 and keeps the
  // value 5 + c % 7 that ShellLikeSpectrum leaves.
  EXPECT_NE(byCommand[703], 5 + 703 % 7);
  EXPECT_EQ(byCommand[901], 5 + 901 % 7);
}

TEST_F(CommandFileTest, DSpacingsFromAnglesAndTheirCapacity) {
  // The first line of the list gives 1.909 and puts positions in units 2. The entry "0 0.001 60"
  // gives d from 2θ = 60, the entry "2.5 0.001 0" gives d directly, and "/" ends the list.
  Run("Set the Mode\n1\nEnter D-Spacings\n2 0 1.909 0 0 0 0\n0 0.001 60\n2.5 0.001 0\n/\nSet M2 Mode\n1 1\n");
  ASSERT_EQ(DSpacingCount, 2);
  // The larger d, 2.5, comes first although it was entered second. From the angle, d = 1.909 / (2
  // sin 30°) = 1.909.
  EXPECT_NEAR(DSpacings[1].D, 2.5, 1e-12);
  // 57.29578 is degrees per radian.
  EXPECT_NEAR(DSpacings[2].D, 1.909 * 0.5 / std::sin(30 / 57.29578), 1e-9);  // 2theta 60: theta 30
  EXPECT_EQ(PosUnits, 2);
  EXPECT_TRUE(M2Mode);  // the "/" ended the list, the next command was read

  std::string many = "Set the Mode\n1\nEnter D-Spacings\n0 0 1 0 0 0 1\n";
  // 205 distinct d values, falling in steps of 0.01, exceed the list's capacity.
  for (int k = 1; k <= 205; ++k) many += std::to_string(10.0 - k * 0.01) + " 0.001 0\n";
  Run(many);
  // Only 200 are kept, and the message says so.
  EXPECT_EQ(DSpacingCount, 200);
  EXPECT_TRUE(SawPrefix("Only 200 d-spacings taken"));
}

TEST_F(CommandFileTest, SpectrumNumbersGoWhereTheModeSays) {
  // In mode 0 the angular spectrum goes to slot 2, the number on its line. The first number of the
  // next line lands both in Wavelength and in FlightPath.
  Run("Set the Mode\n0\n.......Info about the Angular  Spectrum\nDUMMY\n2 4 1 100 5 90\n"
      "1.909 0.02 0.05 10\n5 4 6 6 2 0.1 0.2 1\n");
  const TSpectrum& a = *Spectra[2];
  EXPECT_EQ(CurSpectrum, 2);
  EXPECT_EQ(a.Kind, 1);
  EXPECT_DOUBLE_EQ(a.Wavelength, 1.909);
  EXPECT_DOUBLE_EQ(a.FlightPath, 1.909);
  EXPECT_DOUBLE_EQ(a.Delay, 0.02);
  EXPECT_DOUBLE_EQ(a.ChannelWidth, 0.05);
  EXPECT_DOUBLE_EQ(a.BraggAngle, 10);
  EXPECT_DOUBLE_EQ(a.X[1], 10);
  EXPECT_DOUBLE_EQ(a.Width2, 6);
  EXPECT_EQ(a.BackgroundMode, 2);
  EXPECT_DOUBLE_EQ(a.Abs1, 0.1);
  EXPECT_DOUBLE_EQ(a.Abs2, 0.2);
  EXPECT_EQ(a.SampleShape, 1);
  EXPECT_EQ(IntervalFirst, 5);
  // Channels 5 to 90 make an interval of 90 − 5 + 1 = 86.
  EXPECT_EQ(IntervalLength, 86);
  EXPECT_GE(NSpectra, 2);

  // In mode 3 the line after the spectrum line gives three widths, their spread and the background
  // mode. The spectrum's kind becomes 2 instead of 1.
  Run("Set the Mode\n3\nInput the Spectrum\nDUMMY\n1 4 1 100 5 90\n7 6 5 4 1\n");
  const TSpectrum& k = *Spectra[1];
  EXPECT_DOUBLE_EQ(k.Width0, 7);
  EXPECT_DOUBLE_EQ(k.DeltaWidth0, 6);
  EXPECT_DOUBLE_EQ(k.Width1, 5);
  EXPECT_DOUBLE_EQ(k.Width2, 4);
  EXPECT_EQ(k.BackgroundMode, 1);
  EXPECT_EQ(k.Kind, 2);

  // A refused interval reaches neither the spectrum nor the working interval.
  IntervalFirst = 1;
  // The interval 90 to 91 is refused. Neither the spectrum's analysis start nor the working
  // interval may take 90.
  Run("Set the Mode\n3\nInput the Spectrum\nDUMMY\n3 4 1 100 90 91\n7 6 5 4 1\n");
  EXPECT_EQ(Spectra[3]->AnalysisFirst, 1);
  EXPECT_EQ(IntervalFirst, 1);
}

}  // namespace

namespace {

// NameAndNumberFields splits a line at blanks or a comma into a name and a number. '*' starts a
// comment, leading blanks are skipped, and a missing field comes back empty.
TEST(AtomNameLineTest, NameAndNumberAreBlankSeparatedFields) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"Pb12      0.9401", "Pb12", "0.9401"},
      {" O      0.5805", "O", "0.5805"},
      {"Pb123456,0.9401 * a comment", "Pb123456", "0.9401"},
      {"ZN", "ZN", ""},
      {"        0.3449", "", "0.3449"},
      {"", "", ""},
  };
  for (const auto& [line, name, number] : cases) {
    const auto [gotName, gotNumber] = NameAndNumberFields(line);
    EXPECT_EQ(gotName, name) << line;
    EXPECT_EQ(gotNumber, number) << line;
  }
}

// Eight atoms in one phase carry names of 1 to 8 characters. Each must get the scattering length
// given by the line that starts with its name.
TEST_F(CommandFileTest, AtomNamesOfAnyLengthKeepTheirScatteringLength) {
  // Names of 1 to 8 characters; an atom name holds 7.
  const std::vector<std::string> names = {"O", "Pb", "Pb1", "Pb12", "Pb123", "Pb1234", "Pb12345", "Pb123456"};
  // The lattice line sets group 1 and 8 atoms, matching the eight names below.
  std::string text = "Set the Mode\n2\nSet Number of Phases\n1\nInput Lattice Par\n5 5 5 90 90 90 1 1 8 0 0\n";
  text += "Input the Atomic Parameters\n";
  for (const std::string& n : names) text += n + "\n1 0 0 0 0.5 0 0 0 0 0 0\n";
  text += "Get Atomic Info from Par.Array\n";
  for (const std::string& n : names) text += n + "      0.9401\n";
  Run(text);
  for (const std::string& t : person.Texts) ADD_FAILURE() << t;
  for (std::size_t a = 1; a <= names.size(); ++a) {
    const ATOM& atom = Atoms[a][1];
    // A stored name keeps at most 7 characters: "Pb123456" is kept as "Pb12345", the same as the
    // atom before it. It still gets 0.9401.
    EXPECT_EQ(atom.Name.str(), names[a - 1].substr(0, 7)) << a;
    EXPECT_DOUBLE_EQ(atom.ScatLength, 0.9401) << names[a - 1];
  }
}

TEST_F(CommandFileTest, MisreadsGiveOneMessageNamingTheirLine) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Set the Mode\n* the mode\nabc\n", "\"abc\" is no number, read as 0" + LineBreak + "Line 3: abc"},
      {"Input the Main Fit Controls\n5 x1 0.01 a b\n", "\"x1\" is no number, read as 0" + LineBreak + "Line 2: 5 x1 0.01 a b"},
      {"* a set-up\n\n.......Info about the  Spectrum\nnofile.dat\n1 4 1 100 1 100 10 0 4 75 1 1 1 1 1 0 0 0\n",
       "No file nofile.dat" + LineBreak + "Line 3: .......Info about the  Spectrum"},
      {"Set the Mode\n0\nFoo Bar\n", "Wrong command Foo Bar" + LineBreak + "Line 3"},
      {"Enter D-Spacings\n0 0 1 0 0 0 0\n1.5 0.01 0\nabc 0.01 0\n/\n",
       "\"abc\" is no number, read as 0" + LineBreak + "Line 4: abc 0.01 0"},
  };
  for (const Case& c : cases) {
    person.Texts.clear();
    Run(c.text);
    ASSERT_FALSE(person.Texts.empty()) << c.text;
    EXPECT_EQ(person.Texts.front(), c.message) << c.text;
    // The reading goes on in step: nothing after it is a wrong command.
    EXPECT_FALSE(SawPrefix("Wrong command") && c.message.rfind("Wrong command", 0) != 0) << c.text;
  }
}

TEST_F(CommandFileTest, ShapeParameterOnTheModelLineOrMissing) {
  // On the line of the model number and kind: taken, and the next command is read.
  Run(".......Info for Entering the Special  Model\n 1  5  12\n.......Input the Main Fit Controls\n7 0.5 0.02\n");
  EXPECT_TRUE(person.Texts.empty());
  EXPECT_EQ(PeakModels[1]->Kind, pkConvExp);
  EXPECT_DOUBLE_EQ(ModelR, 12);
  EXPECT_EQ(FitControls.MaxIter, 7);
  // Missing before the next title: reported once, and the next command is not swallowed.
  person.Texts.clear();
  // Without the third number the next line is a dotted title, and the command is reported as too
  // little data.
  Run(".......Info for Entering the Special  Model\n 2  5\n.......Set the Mode\n2\n");
  ASSERT_FALSE(person.Texts.empty());
  EXPECT_EQ(person.Texts[0],
            "INI: Too little data in IESM-command" + LineBreak + "Line 1: .......Info for Entering the Special  Model");
  // Exactly two messages appear, and the mode of 2 shows that the following title was still read
  // as a command.
  EXPECT_EQ(person.Texts.size(), 2u);  // and the command counts as not carried out
  EXPECT_EQ(MainMode, 2);
}

TEST_F(CommandFileTest, FormTheHklsNeedsTheSpectrumRead) {
  Run("Set Number of Phases\n1\nInput Lattice Par\n5 5 5 90 90 90 225 1 1 0 0\n"
      ".......Info about the  Spectrum\nnofile.dat\n1 4 1 100 1 100 10 0 4 75 1 1 1 1 1 0 0 0\n"
      ".......Form the HKLs\n");
  EXPECT_EQ(person.Texts, (std::vector<std::string>{
                              "No file nofile.dat" + LineBreak + "Line 5: .......Info about the  Spectrum",
                              "No spectrum 1 read: the hkls are not formed" + LineBreak + "Line 8: .......Form the HKLs"}));
  EXPECT_EQ(Phases[1].HklCount, 0);
}

TEST_F(CommandFileTest, DSpacingsFromTimeOfFlightChannels) {
  // The mixture's calibration: 505.556 L sin(theta) = 5074.11 channels x us per Angstrom.
  Run("Set the Mode\n1\nEnter D-Spacings\n3 10.366903 0 75.5 1499 2 0\n0 0.001 1000\n0 0.001 2000\n/\n");
  EXPECT_TRUE(person.Texts.empty());
  ASSERT_EQ(DSpacingCount, 2);
  for (int k = 1; k <= 2; ++k) {
    const double channel = DSpacings[k].X;
    // Either order of the two entries is accepted, so each entry is checked against its own
    // channel.
    EXPECT_TRUE(channel == 1000 || channel == 2000) << channel;
    EXPECT_NEAR(DSpacings[k].D, (channel + 1499) * 2 / 5074.11, 1e-6) << channel;
  }
  // A list without its "/" ends in front of the next command.
  Run("Set the Mode\n1\nEnter D-Spacings\n0 0 1 0 0 0 0\n1.5 0.01 0\n.......Set the Mode\n2\n");
  EXPECT_TRUE(person.Texts.empty());
  EXPECT_EQ(DSpacingCount, 1);
  EXPECT_EQ(MainMode, 2);
}

TEST_F(CommandFileTest, OpenDialogStartsInsideTheLastFolder) {
  const std::string saved = IniFileName;
  // With the last name being a folder, the open dialog starts inside it and offers no file name. A
  // null queued file leaves the dialog without a choice.
  IniFileName = dir_.string();
  person.QueueFile(std::nullopt);
  ReadIniFile(true);
  ASSERT_FALSE(person.FileDialogs.empty());
  EXPECT_EQ(person.FileDialogs.back().InitialDir, dir_.string());
  EXPECT_EQ(person.FileDialogs.back().FileName, "");
  // The saved name is put back for later tests.
  IniFileName = saved;
}

TEST_F(CommandFileTest, RelativeNamesAreFoundBesideTheCommandFile) {
  std::filesystem::create_directories(dir_ / "set" / "data");
  Write("set/data/run.dat", "10 20 30 40 50 60\n");
  // The command file in set/ names its data as data/run.dat, which is taken relative to the
  // command file's own folder.
  const std::string ini = Write("set/run.ini", "Set the Mode\n3\nInput the Spectrum\ndata/run.dat\n1 3 1 6 1 6 5 4 6 6 3\n");
  InputIniFile(ini);
  for (const std::string& t : person.Texts) EXPECT_EQ(t.find("No file"), std::string::npos) << t;
  // All six counts stand on one line, and the third one is channel 3.
  EXPECT_EQ(Spectra[1]->Counts[3], 30);
}

}  // namespace
