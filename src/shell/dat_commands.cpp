// The ".dat" command set: command files of the older format. Many of its commands
// carry values this program has no use for; their numbers are read and dropped so
// that the lines after them stay in step.
#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <memory>
#include <vector>

#include "core/analysis_state.h"
#include "core/cell_geometry.h"
#include "core/common.h"
#include "core/exchange.h"
#include "core/file_names.h"
#include "core/least_squares.h"
#include "core/messages.h"
#include "core/number_text.h"
#include "core/param_layout.h"
#include "core/spectrum.h"
#include "core/text_lines.h"
#include "crystal/crystallography.h"
#include "crystal/hkl.h"
#include "crystal/parameter_block.h"
#include "crystal/space_groups.h"
#include "shell/command_arguments.h"
#include "shell/command_files.h"
#include "shell/dat_commands.h"
#include "shell/ini_commands.h"
#include "spectra/normalisation.h"
#include "spectra/spectrum_io.h"

namespace {

using namespace command_args;

// Clamped to 0..MaxSpectra so that the per-spectrum loops below stay inside arrays sized
// MaxSpectra + 1, whatever an earlier INSP command left in NSpectra.
int SpectrumCount() { return std::clamp(NSpectra, 0, MaxSpectra); }

// Handler for commands whose values this program does not use: it reads Count numbers so that the
// following lines stay in step, then marks the command handled.
template <int Count>
void Dropped() {
  ReadNumbers(Count);
  CommandHandled = true;
}

// IS reads five numbers and then a file-name line. The file is checked before the spectrum index,
// so a missing file is refused with its name even when the index is also wrong.
void InputSpectrum() {
  ReadNumbers(5);
  // The first channel is clamped to 1..MaxChannels and the last to first..MaxChannels, so the
  // interval is never empty. For example, 0 and 0 give 1 and 1, an interval of length 1.
  const int first = std::clamp(NI(1), 1, MaxChannels);
  const int last = std::clamp(NI(2), first, MaxChannels);
  const int type = NI(3);
  const int s = NI(5);
  const std::string name = ReadFileNameLine();
  const std::string file = CommandFileName(name);
  if (name.empty() || !FileExists(file)) {
    CommandRefused("No file " + name);
    return;
  }
  if (!WorkingSpectrum(s) || !CheckIndex(type, 1, 4, "Wrong spectrum file type")) return;
  TSpectrum& sp = Spec(s);
  // A snapshot of the spectrum and the previous current spectrum are taken before any field
  // changes and handed to ReadCommandSpectrum.
  const auto before = std::make_unique<TSpectrum>(sp);
  const int oldCurrent = CurSpectrum;
  CurSpectrum = s;
  sp.FileFormat = type;
  sp.FileName = file;
  sp.First = sp.AnalysisFirst = first;
  sp.Last = sp.AnalysisLast = last;
  sp.Kind = 0;
  // If the data cannot be read, the command returns before IntervalFirst, IntervalLast and
  // IntervalLength change, and the command stays unhandled.
  if (!ReadCommandSpectrum(*before, oldCurrent, name)) return;
  IntervalFirst = first;
  IntervalLast = last;
  IntervalLength = last - first + 1;
  FinishSpectrumInput(s);
  CommandHandled = true;
}

// SCDM reads 13 numbers. Indices 5 to 7 and 11 are never read back, so those values are dropped.
void SetControls() {
  ReadNumbers(13);
  const int mode = std::clamp(MainMode, 0, MainModeCount - 1);
  UseModeFitControls(mode);
  // A mode whose controls were never set starts from StartFitControls. Fields that the command
  // does not carry therefore keep those start values, not values left over from another mode.
  if (!FitControlsSet[static_cast<std::size_t>(mode)]) FitControls = StartFitControls;
  FitControls.Skip = NI(1);
  FitControls.MaxIter = NI(2);
  FitControls.EpsReq = N(3);
  FitControls.ChiLimit = N(4);
  FitControls.Step = N(8);
  FitControls.Damp = N(9);
  FitControls.PrintPeriod = NI(10);
  FitControls.Delta = N(12);
  FitControls.Beta = N(13);
  FitControlsSet[static_cast<std::size_t>(std::clamp(MainMode, 0, MainModeCount - 1))] = true;
  CommandHandled = true;
}

void InputAngleAndChannel() {
  // All lines first: a calibration that is no number changes no spectrum.
  std::array<std::array<double, 2>, MaxSpectra + 1> read{};
  // The spectrum count and the clamp are the same in both loops, so each spectrum whose values
  // were read is exactly one spectrum that gets written.
  for (int s = 1; s <= SpectrumCount(); ++s) {
    if (ReadNumbersOrRefuse(3) == RefusedNumbers) return;
    read[static_cast<std::size_t>(s)] = {N(1), N(2)};
  }
  for (int s = 1; s <= SpectrumCount(); ++s) {
    Spec(s).ChannelWidth = read[static_cast<std::size_t>(s)][0];
    Spec(s).BraggAngle = read[static_cast<std::size_t>(s)][1];
  }
  CommandHandled = true;
}

// IESN reads eleven numbers and then one more data line. Both are consumed before the spectrum is
// checked, so a rejected spectrum still leaves the next command at the head of the text.
void NormaliseEffective() {
  ReadNumbers(11);
  const int s = NI(3);
  std::string unused;
  ReadDataLine(unused);
  if (!WorkingSpectrum(s) || SpectrumMissing(s)) return;
  CurSpectrum = s;
  NormaliseSpectrumCommand(s);
  CommandHandled = true;
}

// FPM and FDSPM differ only in the last flag. This function does not set CommandHandled; only
// RealModelCommand receives the values.
void PeakModel(bool doubleSigned) {
  ReadNumbers(9);
  RealModelCommand(NI(2), NI(3), NI(4), NI(6), N(5), NI(9), doubleSigned);
}
void FormPeakModel() { PeakModel(false); }
void FormDoubleSignedPeakModel() { PeakModel(true); }

// All counts are checked, and room is checked for the whole set, before any phase is changed. A
// bad value in any phase leaves every AtomCount as it was.
void SetNumberOfAtoms() {
  const int n = PhaseCount();
  ReadNumbers(n);
  std::array<int, MaxPhases + 1> counts{};
  for (int p = 1; p <= n; ++p) {
    counts[static_cast<std::size_t>(p)] = NI(p);
    if (!CheckIndex(NI(p), 0, MaxAtoms, "Wrong number of atoms, phase " + std::to_string(p) + ":")) return;
  }
  if (!ParameterRoomFor(counts, n)) return;
  for (int p = 1; p <= n; ++p) Phase(p).AtomCount = counts[static_cast<std::size_t>(p)];
  CommandHandled = true;
}

// Shared by ISGI and ESGI. The group and setting are stored before LoadGroupTransformations is
// called, because the loader works from the phase index.
void SetGroup(int p, int group, int setting) {
  LATTICE& ph = Phase(p);
  ph.GroupNumber = group;
  ph.Setting = setting;
  // The symmetry comes with the number, so that reflections can be formed; a pair the
  // table lacks is reported by the loader and the numbers stay as the file gives them.
  LoadGroupTransformations(p);
  ph.CrystalSystem = CrystalSystemOf(group, setting);
  NoCrystalInfo = false;
}

void InputGroups() {
  // One more number than there are phases is read; only the first PhaseCount are used.
  ReadNumbers(PhaseCount() + 1);
  for (int p = 1; p <= PhaseCount(); ++p) {
    // A negative group number selects setting 2 and a positive one setting 1. For example, -225
    // gives group 225 in setting 2. The clamp keeps std::abs away from the lowest int.
    const int g = std::clamp(NI(p), -999999, 999999);
    SetGroup(p, std::abs(g), g < 0 ? 2 : 1);
  }
  CommandHandled = true;
}

void EnterGroups() {
  // ESGI takes a pair for each phase: group 2p-1 then setting 2p. For example, phase 2 uses values
  // 3 and 4. One extra number is read after the pairs.
  ReadNumbers(2 * PhaseCount() + 1);
  for (int p = 1; p <= PhaseCount(); ++p) SetGroup(p, NI(2 * p - 1), NI(2 * p));
  CommandHandled = true;
}

// One line of two values per spectrum. Each bound is clamped to 1..MaxChannels on its own; nothing
// here orders them.
void SetIntervals() {
  for (int s = 1; s <= SpectrumCount(); ++s) {
    ReadNumbers(2);
    Spec(s).AnalysisFirst = std::clamp(NI(1), 1, MaxChannels);
    Spec(s).AnalysisLast = std::clamp(NI(2), 1, MaxChannels);
  }
  CommandHandled = true;
}

// BHKL and FHKL both end in FormHklsCommand. They differ only in how many leading numbers are read
// and dropped (2 or 17).
void FormHklsAfter(int dropped) {
  ReadNumbers(dropped);
  FormHklsCommand();
}
void BuildHkls() { FormHklsAfter(2); }
void FormHkls() { FormHklsAfter(17); }

void FirstAndLast() {
  // Only the next data line is read. A bound given as 0, or missing because the line is short or
  // is a command title, leaves that end of the current spectrum's interval as it was.
  ReadLineNumbers(2);
  if (!WorkingSpectrum(CurSpectrum)) return;
  TSpectrum& sp = Spec(CurSpectrum);
  if (NI(1) != 0) sp.AnalysisFirst = std::clamp(NI(1), 1, MaxChannels);
  if (NI(2) != 0) sp.AnalysisLast = std::clamp(NI(2), 1, MaxChannels);
  CommandHandled = true;
}

void InputVariance() {
  ReadNumbers(3);
  const int type = NI(1);
  const int s = NI(3);
  const std::string name = ReadFileNameLine();
  const std::string file = CommandFileName(name);
  if (name.empty() || !FileExists(file)) {
    CommandRefused("No file " + name);
    return;
  }
  if (!WorkingSpectrum(s)) return;
  CurSpectrum = s;
  // VarianceMode is set before ReadSpectrumData(2), which reads the file named in VarFileName.
  // When IoOK is false afterwards, the command is refused with the file's name.
  VarianceMode = 1;
  Spec(s).VarFileFormat = type;
  Spec(s).VarFileName = file;
  ReadSpectrumData(2);
  if (!IoOK) {
    CommandRefused("Variance file " + name + " can not be read");
    return;
  }
  CommandHandled = true;
}

void InputNumberOfSpectra() {
  ReadNumbers(1);
  if (!CheckIndex(NI(1), 1, MaxSpectra, "Wrong number of spectra")) return;
  NSpectra = NI(1);
  CommandHandled = true;
}

void NormaliseBySpectrum() {
  // Every one of the ten values must be a number. A refusal leaves both spectrum 0 and the target
  // spectrum untouched.
  if (ReadNumbersOrRefuse(10) == RefusedNumbers) return;
  const int s = NI(7);
  if (!WorkingSpectrum(s)) return;
  Spec(0).ChannelWidth = N(5);
  Spec(0).Delay = N(6);
  CurSpectrum = s;
  Spec(s).ChannelWidth = N(8);
  Spec(s).Delay = N(9);
  // The division runs over the spectrum's full First..Last range, not its analysis interval.
  DivideByEffSpectrum(0, s, Spec(s).First, Spec(s).Last);
  CommandHandled = true;
}

void AbsorptionCorrection() {
  ReadNumbers(6);
  const int s = NI(6);
  if (!WorkingSpectrum(s)) return;
  CurSpectrum = s;
  TSpectrum& sp = Spec(s);
  sp.SampleShape = NI(1);
  sp.FlightPath = N(2);
  sp.Abs1 = N(3);
  sp.Abs2 = N(4);
  CorrectForAbsorption(s, sp.First, sp.Last);
  CommandHandled = true;
}

// INPAP reads the phase count, then a line of atom counts, then a line of reflection counts. All
// are read before anything is stored, so the following command stays in place even when a value is
// refused.
void InputPhaseAtomsAndHkls() {
  ReadNumbers(1);
  const int n = NI(1);
  if (!CheckIndex(n, 1, MaxPhases, "Wrong number of phases")) return;
  ReadNumbers(n);
  std::array<int, MaxPhases + 1> atoms{};
  bool ok = true;
  for (int p = 1; p <= n; ++p) {
    atoms[static_cast<std::size_t>(p)] = NI(p);
    // Because of the && short-circuit, CheckIndex stops being called after the first failure, so
    // only the first bad count produces a message.
    ok = ok && CheckIndex(NI(p), 0, MaxAtoms, "Wrong number of atoms, phase " + std::to_string(p) + ":");
  }
  ReadNumbers(n);
  std::array<int, MaxPhases + 1> hkls{};
  for (int p = 1; p <= n; ++p) {
    hkls[static_cast<std::size_t>(p)] = NI(p);
    ok = ok && CheckIndex(NI(p), 0, MaxHkls, "Wrong number of reflections, phase " + std::to_string(p) + ":");
  }
  if (!ok || !ParameterRoomFor(atoms, n)) return;
  NPhases = n;
  for (int p = 1; p <= n; ++p) {
    Phase(p).AtomCount = atoms[static_cast<std::size_t>(p)];
    Phase(p).HklCount = hkls[static_cast<std::size_t>(p)];
  }
  CommandHandled = true;
}


void SetWidthMode() {
  ReadNumbers(1);
  // A mode outside 0..2 gives a message, leaves WidthMode unchanged and still marks the command
  // handled.
  if (NI(1) < 0 || NI(1) > 2) {
    CommandMessage("Wrong Width Mode");
    CommandHandled = true;
    return;
  }
  WidthMode = NI(1);
  CommandHandled = true;
}

void SkipLine() {
  std::string line;
  ReadDataLine(line);
  CommandHandled = true;
}

void SetNumberOfPhases() {
  ReadNumbers(1);
  // The phase count is forced into 1..4, so a bad value is corrected instead of refused.
  NPhases = std::clamp(NI(1), 1, 4);
  CommandHandled = true;
}

// Keyword table for the .dat set. The command loop looks up each title's capital letters here.
// OMAD is accepted without reading any data.
constexpr CommandEntry DatCommands[] = {
    {"IS", InputSpectrum},
    {"SMRI", Dropped<1>},
    {"SCDM", SetControls},
    {"IAC", InputAngleAndChannel},
    {"IESN", NormaliseEffective},
    {"FPM", FormPeakModel},
    {"FDSPM", FormDoubleSignedPeakModel},
    {"SNA", SetNumberOfAtoms},
    {"ISGI", InputGroups},
    {"ESGI", EnterGroups},
    {"ICSA", InputAtomNames},
    {"SSIB", SetIntervals},
    {"IIPF", InputOldParameterFile},
    {"BHKL", BuildHkls},
    {"FHKL", FormHkls},
    {"FS", FirstAndLast},
    {"OMAD", [] { CommandHandled = true; }},
    {"DCVP", Dropped<1>},
    {"DIEA", Dropped<1>},
    {"GRFD", Dropped<3>},
    {"GFD", Dropped<3>},
    {"ISV", InputVariance},
    {"INSP", InputNumberOfSpectra},
    {"NFS", NormaliseBySpectrum},
    {"AC", AbsorptionCorrection},
    {"INPAP", InputPhaseAtomsAndHkls},
    {"ZW", ZeroWeights},
    {"SMW", SetWidthMode},
    {"UPF", SkipLine},
    {"SNP", SetNumberOfPhases},
};

}  // namespace

std::span<const CommandEntry> DatCommandTable() { return DatCommands; }

bool ParameterRoomFor(const std::array<int, MaxPhases + 1>& atoms, int phases) {
  // The Rietveld layout: the spectrum block, then ten records per phase and ten per atom.
  long long n = 10;
  for (int p = 1; p <= std::clamp(phases, 0, MaxPhases); ++p) n += 10 + 10LL * atoms[static_cast<std::size_t>(p)];
  if (n <= MaxPar) return true;
  CommandMessage("Too many atoms for " + std::to_string(MaxPar) + " parameters");
  return false;
}

void InputAtomNames() {
  // One leading number is read and dropped before the names.
  ReadNumbers(1);
  int counter = 0;
  std::vector<std::string> tokens;
  std::size_t next = 0;
  bool ended = false;
  // The next name token; false when the file has no more.
  auto token = [&](std::string& t) {
    while (next >= tokens.size()) {
      std::string line;
      if (ended || !NextNonCommentLine(IniText(), line)) {
        ended = true;
        return false;
      }
      TrimLeadingBlanks(line);
      const auto star = line.find('*');
      if (star != std::string::npos) line.resize(star);
      tokens.clear();
      next = 0;
      std::string word;
      for (char c : line + " ") {
        if (c == ' ' || c == ',') {
          if (!word.empty()) tokens.push_back(word);
          word.clear();
        } else {
          word += c;
        }
      }
    }
    t = tokens[next++];
    return true;
  };
  // Tokens are taken phase by phase, one per atom, using each phase's AtomCount, so SNA or INPAP
  // must have set the counts beforehand.
  for (int p = 1; p <= PhaseCount(); ++p) {
    bool flagged = false;
    for (int a = 1; a <= std::clamp(Phase(p).AtomCount, 0, MaxAtoms); ++a) {
      std::string t;
      // Running out of tokens reports too little data but still marks ICSA handled. Atoms already
      // named keep their names.
      if (!token(t)) {
        TooLittleData("ICSA");
        CommandHandled = true;
        return;
      }
      ATOM& atom = Atoms[static_cast<std::size_t>(a)][static_cast<std::size_t>(p)];
      double x = 0;
      int ok = 1;
      StrToRealCode(t, x, ok);
      // A token that parses as a number becomes that atom's scattering length under a placeholder
      // name NN1, NN2, and so on. The counter runs on across phases.
      if (ok != 0) {
        atom.ScatLength = x;
        atom.Name = "NN" + std::to_string(++counter);
        flagged = true;
        continue;
      }
      const std::string name = TwoLetterName(t);
      atom.Name = name;
      if (IsBlankStr(name)) {
        flagged = true;
        continue;
      }
      // An element index of 0 means no match; the atom keeps its name and its previous scattering
      // length.
      const int e = ElementIndex(name);
      if (e == 0)
        CommandMessage("No match in Mendeleev table for " + name);
      else
        atom.ScatLength = ElementScatLengths[static_cast<std::size_t>(e)];
    }
    if (flagged) CommandMessage("Blank atom name[s], replaced by NN, phase " + std::to_string(p));
  }
  CommandHandled = true;
}

void ReorderOldPhaseRecords(int n) {
  // New b+2..b+7 take the old b+2, b+5, b+7, b+6, b+4, b+3.
  constexpr std::array<int, 6> oldOf = {2, 5, 7, 6, 4, 3};
  // newOf maps each old record index to its new index. It starts as the identity, so records
  // outside the six moved per phase keep their index.
  std::vector<int> newOf(static_cast<std::size_t>(n) + 1);
  for (int k = 0; k <= n; ++k) newOf[static_cast<std::size_t>(k)] = k;
  for (int p = 1; p <= PhaseCount(); ++p) {
    const int b = PhaseParamOffset(p);
    // Stops at the first phase whose block would reach past n.
    if (b + 7 > n) break;
    // The six old records are copied out before any are written, because the old and new positions
    // overlap.
    std::array<PARREC, 6> moved;
    for (int i = 0; i < 6; ++i) {
      moved[static_cast<std::size_t>(i)] = ParamArray[static_cast<std::size_t>(b + oldOf[static_cast<std::size_t>(i)])];
      newOf[static_cast<std::size_t>(b + oldOf[static_cast<std::size_t>(i)])] = b + 2 + i;
    }
    for (int i = 0; i < 6; ++i) ParamArray[static_cast<std::size_t>(b + 2 + i)] = moved[static_cast<std::size_t>(i)];
  }
  // Every link follows the record it named, so that it keeps naming the same quantity.
  for (int k = 1; k <= n; ++k) {
    PARREC& r = ParamArray[static_cast<std::size_t>(k)];
    if (r.N >= 1 && r.N <= n) r.N = newOf[static_cast<std::size_t>(r.N)];
  }
  // Reordering can leave a record linked to a later independent one, so the links are rerooted
  // afterwards.
  RerootForwardLinks(n);
}

void RerootForwardLinks(int n) {
  n = std::clamp(n, 0, MaxPar);
  auto rec = [](int k) -> PARREC& { return ParamArray[static_cast<std::size_t>(k)]; };
  for (int k = 1; k <= n; ++k) {
    const int j = rec(k).N;
    // Only links pointing forward, to a record that is itself independent, with a nonzero factor
    // are rerooted.
    if (j <= k || j > n || rec(j).N != j || rec(k).A == 0) continue;
    // Record k becomes the independent one of the group that named j:
    // x = A_x j + B_x and k = A_k j + B_k give x = (A_x / A_k) k + B_x - A_x B_k / A_k.
    const double a = rec(k).A, b = rec(k).B;
    double lower = a * rec(j).Lower + b, upper = a * rec(j).Upper + b;
    // A negative factor reverses the interval, so the bounds are swapped back into order.
    if (lower > upper) std::swap(lower, upper);
    for (int x = k + 1; x <= n; ++x) {
      PARREC& r = rec(x);
      if (x == j || r.N != j) continue;
      r.N = k;
      r.B = r.B - r.A * b / a;
      r.A = r.A / a;
    }
    rec(j).N = k;
    rec(j).A = 1 / a;
    rec(j).B = -b / a;
    rec(k).N = k;
    rec(k).A = 1;
    rec(k).B = 0;
    rec(k).Lower = lower;
    rec(k).Upper = upper;
  }
}

void InputOldParameterFile() {
  int n = 0;
  // n is the parameter count that CalcParamArraySize gives for the present phases and atoms.
  // Exactly n rows are needed.
  CalcParamArraySize(n, 0);
  std::string name = ReadFileNameLine();
  std::ifstream file;
  // A name line of "0" means the rows follow inline in the command file itself instead of in a
  // separate file.
  const bool inlineBlock = name == "0";
  if (!inlineBlock) {
    std::string refusal;
    if (!OpenInputFile(name, file, MaxInputFileBytes, refusal)) {
      CommandRefused(refusal.empty() ? "No parameter file " + name : refusal);
      return;
    }
  }
  std::istream& in = inlineBlock ? IniText() : static_cast<std::istream&>(file);
  std::vector<std::array<double, 6>> rows;
  std::string line;
  while (static_cast<int>(rows.size()) < n && NextNonCommentLine(in, line)) {
    if (IsBlankStr(line)) continue;
    const auto star = line.find('*');
    if (star != std::string::npos) line.resize(star);
    int m = 0;
    ParseRealList(m, line);
    // Missing columns default to 0, except the fifth, which defaults to 1.
    std::array<double, 6> row = {0, 0, 0, 0, 1, 0};
    for (int i = 1; i <= std::min(m, 6); ++i) row[static_cast<std::size_t>(i - 1)] = N(i);
    rows.push_back(row);
    // A first row whose leading value rounds to 0 ends the reading at once, and the check below
    // then rejects the array.
    if (rows.size() == 1 && Round(row[0]) == 0) break;
  }
  // The command is marked handled before the check, so a malformed array gets only the "Wrong
  // parameter array" message.
  CommandHandled = true;
  if (n < 1 || rows.empty() || Round(rows[0][0]) == 0 || static_cast<int>(rows.size()) < n) {
    CommandMessage("Wrong parameter array");
    return;
  }
  for (int k = 1; k <= n; ++k) {
    for (int i = 0; i < 6; ++i) NumBuf[static_cast<std::size_t>(i + 1)] = rows[static_cast<std::size_t>(k - 1)][static_cast<std::size_t>(i)];
    StoreParamLine(k);
  }
  SetParamArrayReady(0, 1);
  PreparePending[0] = false;
  NoteParamArrayFormed(0, false);
  ReorderOldPhaseRecords(n);

  bool cellLike = false;
  for (int p = 1; p <= PhaseCount(); ++p) {
    const int b = PhaseParamOffset(p);
    // Any of the three records after b+1 in a phase with a magnitude of 1 or more makes the array
    // look like it holds a cell. Only then is the bounds editor opened, if the window code
    // installed it.
    for (int k = b + 2; k <= b + 4 && k <= n; ++k) cellLike = cellLike || std::fabs(ParamArray[static_cast<std::size_t>(k)].Value) >= 1;
  }
  if (cellLike && CommandWindows().EditCellBounds) CommandWindows().EditCellBounds();

  for (int p = 1; p <= PhaseCount(); ++p) {
    for (int a = 1; a <= std::clamp(Phase(p).AtomCount, 0, MaxAtoms); ++a) {
      ATOM& atom = Atoms[static_cast<std::size_t>(a)][static_cast<std::size_t>(p)];
      // Placeholder names keep the length given for them.
      if (atom.Name.view().rfind("NN", 0) == 0) continue;
      // The length came from the table: matching again must not ask about it.
      const double length = atom.ScatLength;
      atom.ScatLength = 0;
      bool found = false;
      CheckAtomNames(atom.Name.str(), p, a, found);
      // When the atom's name is not matched again, the saved length is put back, so the rematch
      // never loses a value.
      if (!found) atom.ScatLength = length;
    }
  }
  MakeParamNames();
  if (FitObj) {
    // The fit object's records are filled only up to the room it holds, whichever of n and that
    // room is smaller.
    const int held = static_cast<int>(FitObj->Params.size()) - 1;
    FitObj->NPar = std::clamp(n, 0, held);
    for (int k = 1; k <= FitObj->NPar; ++k) FitObj->Params[static_cast<std::size_t>(k)] = ParamArray[static_cast<std::size_t>(k)];
  }
  PreparePhasesAndFactors();
}
