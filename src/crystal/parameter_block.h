#pragma once
// The parameter block: the parameter array of a fit as text, one record a line, with
// a mode comment, a column header and comment lines between the groups of a phase.
// The command-file writer, the parameter files, the results file and the clipboard
// text all use the writer here; the command file (inline block or a named parameter
// file) and the ".dat" files read it back through the reader here.
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

class TParameter;

// The column header of every block.
extern const std::string ParamBlockHeader;  // "* Npar     BoundL     Parameter       BoundU    ai    bi"
// Title of the block in a command file.
extern const std::string ParamSectionTitle;  // ".......Info about the Parameters"

// The parameter file name last used: the default of the file export, set by IPA.
extern std::string ParamFileName;

// The engine of the indexing mode lives in the indexing module, above this one, so
// that module (or start-up) installs the access: access(false) returns the engine or
// null, access(true) creates it first when it does not exist. Without an access the
// indexing mode has no engine: the writer takes ParamArray, the reader copies nowhere.
using IndexingEngineAccess = TParameter* (*)(bool create);
IndexingEngineAccess SetIndexingEngineAccess(IndexingEngineAccess access);

// The unit-cell bounds editor, opened by the reader when cell records look like a
// cell rather than reciprocal terms. It is window code; it installs itself here.
using UnitCellEditor = void (*)();
UnitCellEditor SetUnitCellEditor(UnitCellEditor editor);

// ---- Writing ----
// The mode line of MainMode ("" for a mode without one).
std::string ParamModeLine(int mode);
// One parameter line of record k of the records written (see WriteParameterArray).
std::string FormatParamLine(int N, double lower, double value, double upper, double a, double b,
                            std::string_view name);
// The block: to F with line ends, or added to Lines when ToLines. The records are those
// of the engine of the mode (the indexing engine in mode 1, FitObj otherwise), or of
// ParamArray when that engine does not exist.
void WriteParameterArray(std::ostream& F, std::vector<std::string>& Lines, bool ToLines);
// The block as lines.
std::vector<std::string> ParameterBlockLines();
// One parameter line (record k of the records written) or one comment line to the
// destination of the WriteParameterArray in progress; nothing outside it.
void WriteParamLine(int k);
void WriteBlockLine(const std::string& text);
// The command-file section: when Ready the title and the block to iniFile; otherwise
// the message "No preparing yet performed" / "INI-file without parameters created".
void WriteParametersSection(std::ostream& iniFile, bool Ready);
// The block as a parameter file, written in one piece over any old file. False when
// the file could not be written (the old one then stays).
bool WriteParameterFile(const std::string& name);

// ---- Reading ----
// Splits a parameter line into NumBuf[1..6] (link, lower, value, upper, a, b). False,
// with NumBuf unchanged, when the line does not begin with six finite numbers.
bool SplitParamLine(std::string_view line);
// NumBuf[1..6] into record k of ParamArray (the name and other fields are kept).
void StoreParamLine(int k);
// Indexing arrays: angle records given in degrees (magnitude 1 or more) become cosines.
void ConvertIndexingAngles();
// The commands IP (Inline: the block follows in the command file) and IPA (the next
// command-file line names a parameter file). Ok false when the parameter file is
// missing or a line is no parameter line; then nothing is stored. A block of the wrong
// length or first link is stored but not marked ready.
void ReadParameterArray(std::istream& iniFile, bool Inline, bool& Ok);

// The module's globals back to their initial values (the installed hooks stay).
void ResetParameterBlockState();
