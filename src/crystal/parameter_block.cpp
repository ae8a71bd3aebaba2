#include "crystal/parameter_block.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <sstream>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/crystal_records.h"
#include "core/file_names.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/peak_search.h"

const std::string ParamBlockHeader = "* Npar     BoundL     Parameter       BoundU    ai    bi";
const std::string ParamSectionTitle = ".......Info about the Parameters";

std::string ParamFileName;

namespace {

IndexingEngineAccess IndexingAccess = nullptr;
UnitCellEditor CellEditor = nullptr;

const std::string WrongArrayText = "Parameter array is wrong";

// Destination of the WriteParameterArray in progress.
struct BlockDestination {
  std::ostream* File = nullptr;
  std::vector<std::string>* Lines = nullptr;
  const PARREC* Records = nullptr;  // [0..Count], element 0 unused
  int Count = 0;
};
BlockDestination Destination;

TParameter* IndexingEngine(bool create) { return IndexingAccess ? IndexingAccess(create) : nullptr; }

// The engine whose records the mode fits: the indexing engine in mode 1, FitObj otherwise.
TParameter* ModeEngine(int mode) { return mode == 1 ? IndexingEngine(false) : FitObj.get(); }

// Exponent form of a bound or a value: 13 columns, 5 decimals, and as many more
// decimals as the number needs to read back unchanged, so that a save and a read give
// a fit its own values back. A longer field keeps a blank in front of it.
std::string ExponentField(double x) {
  std::string s;
  FormatExponentKept(13, 5, s, x);
  if (s[0] != ' ') s.insert(0, " ");
  return s;
}

// True when the text reads back as x.
bool ReadsBackAs(const std::string& text, double x) {
  double y = 0;
  int ok = 1;
  StrToRealCode(text, y, ok);
  return ok != 0 && y == x;
}

// A coefficient in 7 columns with 3 decimals. A number that fills the columns, or that
// the three decimals do not hold (a link factor of 1/3), would run into the field before
// it or read back as another number: it is written whole with a blank in front.
std::string CoefficientField(double x) {
  std::string s = FormatReal(7, 3, x);
  if (s.find('*') == std::string::npos && ReadsBackAs(s, x)) {
    if (s[0] != ' ') s.insert(0, " ");
    return s;
  }
  if (!std::isfinite(x)) {
    FormatExponent(7, 3, s, x);
  } else {
    s = ShortestRealText(x);
  }
  return " " + s;
}

// The link index right-aligned in 3 columns; a longer one is written whole (the bound
// after it always starts with a blank), so that arrays of 1000 records and more read back.
std::string LinkField(int n) {
  std::string s = std::to_string(n);
  if (s.size() < 3) s.insert(0, 3 - s.size(), ' ');
  return s;
}

void EmitLine(const std::string& line) {
  if (Destination.Lines) Destination.Lines->push_back(line);
  if (Destination.File) *Destination.File << line << '\n';
}

void WriteRecords(int first, int last) {
  for (int k = first; k <= last; ++k) WriteParamLine(k);
}

void WriteRietveldOrMatchBlock(int mode) {
  WriteRecords(1, 10);
  for (int p = 1; p <= PhasesInUse(); ++p) {
    int b = PhaseParamOffset(p);
    WriteBlockLine("*                PHASE No " + std::to_string(p));
    WriteRecords(b + 1, b + 10);
    if (mode == 0) {
      int atoms = std::clamp(Phases[p].AtomCount, 0, MaxAtoms);
      for (int a = 1; a <= atoms; ++a) {
        WriteBlockLine("*         Atom No " + std::to_string(a) + "   " + Atoms[a][p].Name.str());
        WriteRecords(b + 11 + 10 * (a - 1), b + 20 + 10 * (a - 1));
      }
    } else {
      WriteBlockLine("*         Reflection squared amplitudes");
      WriteRecords(b + 11, b + 10 + std::clamp(Phases[p].HklCount, 0, MaxHklEntries));
    }
  }
  if (mode == 0 && AnyMagneticPhase()) {
    WriteBlockLine("*        Magnetic par-s");
    int base = ParamBlockOffset(MagneticParamBlock);
    for (int p = 1; p <= PhasesInUse(); ++p) WriteRecords(base + 3 * (p - 1) + 1, base + 3 * (p - 1) + 3);
  }
  if (AnisotropyOn) {
    WriteBlockLine("*        Aniso-parameters");
    int base = ParamBlockOffset(AnisotropyParamBlock);
    for (int p = 1; p <= PhasesInUse(); ++p)
      WriteRecords(base + AnisoParamsPerPhase * (p - 1) + 1, base + AnisoParamsPerPhase * p);
  }
  if (M2Mode) {
    WriteBlockLine("*        M2 Mode parameters");
    int base = ParamBlockOffset(M2ParamBlock);
    WriteRecords(base + 1, base + 2);
  }
}

// Splits a line into words as every list reader does (blanks, commas and tabs).
std::vector<std::string_view> Words(std::string_view text, std::size_t wanted) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == ',' || c == '\t'; };
  while (words.size() < wanted) {
    while (i < text.size() && blank(text[i])) ++i;
    if (i >= text.size()) break;
    std::size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    words.push_back(text.substr(start, i - start));
  }
  return words;
}

using ParamRow = std::array<double, 6>;

bool ParseParamRow(std::string_view line, ParamRow& row) {
  std::vector<std::string_view> words = Words(line, 6);
  if (words.size() < 6) return false;
  for (std::size_t i = 0; i < 6; ++i) {
    std::string word(words[i]);
    if (word[0] == '.') word.insert(0, "0");
    int ok = 1;
    StrToRealCode(word, row[i], ok);
    if (ok == 0) return false;
  }
  return true;
}

bool IsBlankLine(const std::string& line) {
  return line.find_first_not_of(" ,") == std::string::npos;
}

// The records read; `lines` counts every parameter line, also those past the array.
struct ReadResult {
  std::vector<ParamRow> Rows;
  long long Lines = 0;
  bool Bad = false;
};

void TakeLine(const std::string& line, ReadResult& r) {
  ++r.Lines;
  ParamRow row{};
  if (!ParseParamRow(line, row)) {
    r.Bad = true;
    return;
  }
  if (static_cast<int>(r.Rows.size()) < MaxPar) r.Rows.push_back(row);
}

void ApplyPeakAnalysisRecords() {
  if (NExponentials > 0) {
    int e = std::min(NExponentials, MaxPeakModels);
    int b = 2 * NExponentials + 6;
    for (int k = 1; k <= e && b + k <= MaxPar; ++k) {
      const PARREC& r = ParamArray[b + k];
      ModelDeltaPos[k] = Round(r.Value);
      ModelDeltaW0[k] = Round((r.Upper - r.Lower) / 2);
    }
    return;
  }
  int m = std::clamp(MarkedCount, 0, MaxMarkedPos);
  int b = 2 * m + 6;
  for (int k = 1; k <= m && m + 6 + k <= MaxPar; ++k) MarkedPos[k] = ParamArray[m + 6 + k].Value;
  for (int j = 1; j <= MaxPeakModels && b + j + 6 <= MaxPar; ++j) {
    ModelDeltaW0[j] = std::fabs(ParamArray[b + j].Upper - ParamArray[b + j].Lower) / 2;
    ModelDeltaW1[j] = std::fabs(ParamArray[b + j + 6].Upper - ParamArray[b + j + 6].Lower) / 2;
  }
}

// Cell records hold reciprocal metric terms; a term above 1, or a zero reciprocal edge,
// says the block carries a direct cell that must be looked at.
bool CellRecordsNeedEditing() {
  bool needed = false;
  for (int p = 1; p <= PhasesInUse(); ++p) {
    int b = PhaseParamOffset(p);
    for (int k = b + 2; k <= b + 7 && k <= MaxPar; ++k) {
      const PARREC& r = ParamArray[k];
      for (double x : {r.Lower, r.Value, r.Upper}) {
        if (std::fabs(x) > 1) needed = true;
        if (k <= b + 4 && x == 0) needed = true;
      }
    }
  }
  return needed;
}

void PrepareIndexingEngine() {
  if (IndexingEngine(false)) return;
  TParameter* e = IndexingEngine(true);
  if (!e) return;
  e->SetDefaults();
  e->Control.EpsReq = 0.1;
  e->Control.Step = 0.99;
  e->Control.Damp = 0.01;
  e->NPar = static_cast<int>(e->Params.size()) - 1;
  e->InitParArray();
  e->NPar = 0;
  UseModeFitControls(1);
  FitControls = e->Control;
}

}  // namespace

IndexingEngineAccess SetIndexingEngineAccess(IndexingEngineAccess access) {
  IndexingEngineAccess previous = IndexingAccess;
  IndexingAccess = access;
  return previous;
}

UnitCellEditor SetUnitCellEditor(UnitCellEditor editor) {
  UnitCellEditor previous = CellEditor;
  CellEditor = editor;
  return previous;
}

std::string ParamModeLine(int mode) {
  switch (mode) {
    case 0: return "*   Rietveld analysis parameters";
    case 1: return "*   Powder indexing parameters";
    case 2: return "*   Powder match parameters";
    case 3: return "*   Peak(Exp) analysis parameters";
    default: return "";
  }
}

std::string FormatParamLine(int N, double lower, double value, double upper, double a, double b,
                            std::string_view name) {
  std::string line = LinkField(N);
  line += ExponentField(lower);
  line += ExponentField(value);
  line += ExponentField(upper);
  line += CoefficientField(a);
  line += CoefficientField(b);
  line += ' ';
  line += name.substr(0, ParName::MaxLength);
  return line;
}

void WriteParamLine(int k) {
  if (!Destination.Records || k < 1 || k > Destination.Count) return;
  const PARREC& r = Destination.Records[k];
  EmitLine(FormatParamLine(r.N, r.Lower, r.Value, r.Upper, r.A, r.B, r.Name.view()));
}

void WriteBlockLine(const std::string& text) {
  if (Destination.Records) EmitLine(text);
}

void WriteParameterArray(std::ostream& F, std::vector<std::string>& Lines, bool ToLines) {
  int mode = MainMode;
  BlockDestination saved = Destination;
  Destination = BlockDestination{};
  if (ToLines)
    Destination.Lines = &Lines;
  else
    Destination.File = &F;

  // Modes 1 and 3 write the engine's count; modes 0 and 2 follow the layout, and
  // any record past the records held is left out rather than read past them.
  int count = 0;
  TParameter* engine = ModeEngine(mode);
  if (engine && engine->Params.size() > 1) {
    Destination.Records = engine->Params.data();
    int held = static_cast<int>(engine->Params.size()) - 1;
    count = (mode == 1 || mode == 3) ? std::clamp(engine->NPar, 0, held) : held;
  } else {
    Destination.Records = ParamArray.data();
    count = MaxPar;
    if (mode == 1 || mode == 3) CalcParamArraySize(count, mode);
  }
  Destination.Count = count;

  std::string modeLine = ParamModeLine(mode);
  if (!modeLine.empty()) WriteBlockLine(modeLine);
  WriteBlockLine(ParamBlockHeader);
  if (mode == 1 || mode == 3)
    WriteRecords(1, count);
  else if (mode == 0 || mode == 2)
    WriteRietveldOrMatchBlock(mode);
  Destination = saved;
}

std::vector<std::string> ParameterBlockLines() {
  std::vector<std::string> lines;
  std::ostringstream unused;
  WriteParameterArray(unused, lines, true);
  return lines;
}

void WriteParametersSection(std::ostream& iniFile, bool Ready) {
  if (!Ready) {
    ShowMsg("No preparing yet performed" + LineBreak + "INI-file without parameters created");
    return;
  }
  iniFile << ParamSectionTitle << '\n';
  std::vector<std::string> unused;
  WriteParameterArray(iniFile, unused, false);
}

bool WriteParameterFile(const std::string& name) {
  std::string text;
  for (const std::string& line : ParameterBlockLines()) text += line + '\n';
  return WriteFileAtomically(name, text);
}

bool SplitParamLine(std::string_view line) {
  ParamRow row{};
  if (!ParseParamRow(line, row)) return false;
  for (std::size_t i = 0; i < 6; ++i) NumBuf[i + 1] = row[i];
  return true;
}

void StoreParamLine(int k) {
  if (k < 1 || k > MaxPar) return;
  PARREC& r = ParamArray[k];
  r.N = Round(NumBuf[1]);
  r.Lower = NumBuf[2];
  r.Value = NumBuf[3];
  r.Upper = NumBuf[4];
  r.A = NumBuf[5];
  r.B = NumBuf[6];
}

void ConvertIndexingAngles() {
  for (int p = 1; p <= PhasesInUse(); ++p) {
    for (int k = 6 * (p - 1) + 4; k <= 6 * p; ++k) {
      PARREC& r = ParamArray[k];
      for (double* x : {&r.Lower, &r.Value, &r.Upper})
        if (std::fabs(*x) >= 1) *x = std::cos(*x / DegPerRad);
      if (r.Lower > r.Upper) std::swap(r.Lower, r.Upper);
    }
  }
}

void ReadParameterArray(std::istream& iniFile, bool Inline, bool& Ok) {
  int mode = MainMode;
  int n = 0;
  CalcParamArraySize(n, mode);
  Ok = true;

  ReadResult read;
  std::string line;
  if (Inline) {
    // The whole block is taken from the command file even when a line is bad, so that
    // the interpreter goes on after it.
    while (read.Lines < n && NextNonCommentLine(iniFile, line)) {
      if (IsBlankLine(line)) continue;
      TakeLine(line, read);
    }
  } else {
    std::string name;
    if (NextNonCommentLine(iniFile, name)) TrimBlanks(name);
    std::ifstream file;
    std::string refusal;
    if (!OpenInputFile(name, file, MaxInputFileBytes, refusal)) {
      ShowMsg(refusal.empty() ? "No parameter file " + name : refusal);
      DialogResult = 0;
      Ok = false;
      return;
    }
    ParamFileName = name;
    while (NextNonCommentLine(file, line)) {
      if (IsBlankLine(line)) continue;
      TakeLine(line, read);
    }
  }

  // A line that is no parameter line would put nonsense into the records: nothing of
  // such a block is stored.
  if (read.Bad) {
    ShowMsg(WrongArrayText);
    Ok = false;
    return;
  }

  bool wrong = read.Rows.empty() || Round(read.Rows[0][0]) != 1 || read.Lines != n;
  for (std::size_t k = 0; k < read.Rows.size(); ++k) {
    for (std::size_t i = 0; i < 6; ++i) NumBuf[i + 1] = read.Rows[k][i];
    StoreParamLine(static_cast<int>(k) + 1);
  }
  if (wrong) ShowMsg(WrongArrayText);

  MakeParamNames();

  if (mode == 1) PrepareIndexingEngine();
  TParameter* engine = ModeEngine(mode);
  int held = engine ? static_cast<int>(engine->Params.size()) - 1 : 0;
  int copied = std::clamp(n, 0, held);
  switch (mode) {
    case 1:
      ConvertIndexingAngles();
      AutoInitParams = false;
      break;
    case 3:
      ApplyPeakAnalysisRecords();
      break;
    case 0:
    case 2:
      if (CellRecordsNeedEditing() && CellEditor) CellEditor();
      break;
    default:
      break;
  }
  if (engine) {
    engine->NPar = copied;
    for (int k = 1; k <= copied; ++k) engine->Params[k] = ParamArray[k];
  }

  if (mode >= 0 && mode < MainModeCount) {
    SetParamArrayReady(mode, wrong ? 0 : 1);
    PreparePending[mode] = false;
  }
  // Read under the present layout, the records are taken to stand for it.
  NoteParamArrayFormed(mode, false);
}

void ResetParameterBlockState() {
  ParamFileName.clear();
  Destination = BlockDestination{};
}
