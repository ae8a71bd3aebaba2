#include "shell/command_file_writer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/file_names.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/settings_files.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "crystal/parameter_block.h"
#include "indexing/cell_search.h"
#include "indexing/indexing_mode.h"
#include "platform/system.h"
#include "shell/command_file_dialogs.h"
#include "spectra/peak_model_tools.h"

const std::array<const char*, 49> IniFrameLines = {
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

std::string IniReal(int width, int decimals, double x) {
  // A value that is no number is named as such: the readers take the word as 0 and
  // the numbers after it stay in their places (asterisks would start a comment).
  if (!std::isfinite(x)) {
    std::string s = std::isnan(x) ? "NaN" : x > 0 ? "Inf" : "-Inf";
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
    return s;
  }
  std::string s = FormatReal(width, decimals, x);
  if (s.find('*') == std::string::npos) return s;
  s = FormatRealTrim(decimals, x);
  if (s.find('*') != std::string::npos) FormatExponent(0, std::max(decimals, 7), s, x);
  return s;
}

std::string IniRealKept(int width, int decimals, double x, int maxDecimals) {
  if (!std::isfinite(x) || x == 0) return IniReal(width, decimals, x);
  // The fewest decimals that read back as x; the column's decimals when they do.
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  if (ec != std::errc()) return IniReal(width, decimals, x);
  std::string s(buf, end);
  const auto point = s.find('.');
  const int needed = point == std::string::npos ? 0 : static_cast<int>(s.size() - point - 1);
  if (needed <= decimals) return IniReal(width, decimals, x);
  // A tiny value in the exponent form rather than a line of zeros.
  if (needed > 20 && needed <= maxDecimals) {
    s = ShortestRealText(x);
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
    return s;
  }
  if (needed > std::max(decimals, maxDecimals)) {
    // Past the cap, trailing zeros down to the column's decimals are dropped.
    s = FormatRealTrim(std::max(decimals, maxDecimals), x);
    const auto dot = s.find('.');
    if (s.find('*') != std::string::npos || dot == std::string::npos) return IniReal(width, decimals, x);
    std::size_t last = s.size();
    while (last > dot + 1 + static_cast<std::size_t>(decimals) && s[last - 1] == '0') --last;
    s.resize(last);
  }
  const int extra = static_cast<int>(s.size() - s.find('.') - 1) - decimals;
  if (extra <= 0) return IniReal(width, decimals, x);
  if (static_cast<int>(s.size()) < width + extra) s.insert(0, static_cast<std::size_t>(width + extra) - s.size(), ' ');
  return s;
}

std::string IniInt(long long i, int width) {
  std::string s = std::to_string(i);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
  return s;
}

void AppendField(std::string& line, const std::string& field) {
  if (!line.empty() && line.back() != ' ' && !field.empty() && field.front() != ' ') line += ' ';
  line += field;
}

namespace {

const std::string Title = ".......";

// One data line built field by field.
struct Fields {
  std::string Text;
  Fields& R(int width, int decimals, double x, int maxDecimals = 400) {
    AppendField(Text, IniRealKept(width, decimals, x, maxDecimals));
    return *this;
  }
  Fields& I(long long i, int width) {
    AppendField(Text, IniInt(i, width));
    return *this;
  }
  Fields& S(const std::string& text) {
    Text += text;
    return *this;
  }
  // The same after a blank.
  Fields& Then(int width, int decimals, double x, int maxDecimals = 400) {
    return S(" ").R(width, decimals, x, maxDecimals);
  }
  Fields& ThenI(long long i, int width) { return S(" ").I(i, width); }
};

int PhasesInUse() { return std::clamp(NPhases, 0, MaxPhases); }
int AtomsOf(int p) { return std::clamp(Phases[p].AtomCount, 0, MaxAtoms); }

// A name that stands for a file: the start directory (the name every spectrum is
// created with) and any other directory name no file.
bool NamesAFile(const std::string& name) {
  if (IsBlankStr(name) || name == StartDir) return false;
  std::error_code ec;
  return !std::filesystem::is_directory(ResolveFileName(name), ec);
}

class IniWriter {
 public:
  std::vector<std::string> Lines;
  std::string Folder;  // the folder of the file written; names inside it are written relative

  // A file inside the folder of the command file is named relative to it, so that
  // the set-up moves with its folder; any other name is written in its plain form
  // ("data/run.dat", not "other/../data/run.dat").
  std::string FileNameFor(const std::string& name) const {
    if (IsBlankStr(name) || IsDummyName(name)) return name;
    const std::string plain = NormalFileName(name);
    if (Folder.empty()) return plain;
    std::error_code ec;
    const auto file = std::filesystem::absolute(NativeFileName(name), ec).lexically_normal();
    const auto folder = std::filesystem::absolute(NativeFileName(Folder), ec).lexically_normal();
    if (ec) return plain;
    const auto relative = file.lexically_relative(folder);
    if (relative.empty() || *relative.begin() == ".." || relative.is_absolute()) return plain;
    return relative.generic_string();
  }

  void Line(std::string text) { Lines.push_back(std::move(text)); }
  void Command(const std::string& title) { Line(Title + title); }

  void Write() {
    const int mode = MainMode;
    Command("Set the Mode");
    Line("* 0=Rietveld  1=Powder index. 2=PowderMatch  3=Kesta");
    Line(IniInt(mode, 3));
    const bool crystal = mode == 0 || mode == 2;
    if (crystal) {
      Command("Set Number of Phases");
      Line(std::to_string(NPhases));
    }
    if (mode == 3 && NExponentials == 0) {
      Command("Set Number of Peaks for Kesta");
      Line(std::to_string(MarkedCount));
    }
    if (mode == 3 && NExponentials > 0) {
      Command("Set Number of Exponentials for Kesta");
      Line(std::to_string(NExponentials));
    }
    if (mode == 1) {
      IndexingSections();
      End();
      return;
    }
    if (mode != 0 && mode != 2 && mode != 3) {
      End();
      return;
    }
    // The effective spectrum is never the spectrum of a command file.
    TSpectrum* s = CurSpectrum >= 1 && CurSpectrum <= MaxSpectra ? CurrentSpectrum() : nullptr;
    if (s && NamesAFile(s->FileName)) SpectrumSection(*s);
    if (s && NamesAFile(s->VarFileName)) {
      Command("Info about the Variance");
      Line("* filename");
      Line(FileNameFor(s->VarFileName));
      Line("* NofSp;   SpTyp;   Error type");
      Line(Fields{}.I(CurSpectrum, 4).I(s->VarFileFormat, 4).I(WeightMode, 4).Text);
    }
    const TSpectrum* eff = Spectra[0].get();
    if (crystal && s && s->Kind == 0 && eff && NamesAFile(eff->FileName) && eff->FileName != "TK4-vanadium") {
      Command("Info about the Effective Spectrum");
      Line("* filename");
      Line(FileNameFor(eff->FileName));
      Line("* SpTyp; a1, a2, Ncons, Fpath(m), delay(chan),  chwidth(mks), Bragg(th)");
      Line(Fields{}
               .I(eff->FileFormat, 4)
               .I(eff->First, 7)
               .I(eff->Last, 7)
               .R(9, 3, eff->NormConst)
               .R(11, 5, eff->FlightPath)
               .Then(8, 2, eff->Delay)
               .Then(7, 1, eff->ChannelWidth)
               .Then(9, 3, eff->BraggAngle)
               .Text);
    }
    // Data divided here are divided again when the file is read; data read normalised
    // are said to be so, and nothing asks.
    if (crystal && s && s->Kind == 0 && NamesAFile(s->FileName) && s->Normalized) {
      Command(s->NormalizedInFile ? "Spectrum Normalized and Corrected for Absorption"
                                  : "Normalize the Spectrum and Correct for Absorption");
      Line("* isp");
      Line(IniInt(CurSpectrum, 4));
    }
    Command("Set the Width and Background Modes");
    Line(Fields{}.I(WidthMode, 5).I(BackgroundMode, 5).Text);
    if (crystal) CrystalSections(mode);
    if (mode == 3 && MarkedCount > 0) PeakModelSections();
    const bool block = Parameters();
    // The atom names go with the parameter block only: without a prepared array the
    // reader stops at them and the rest of the file would be lost.
    if (mode == 0 && block && CellsDefined() && AllPhasesHaveAtoms()) AtomNamesSection();
    if (mode == 0 && CellsDefined()) Command("Form the HKLs");
    End();
  }

 private:
  void SpectrumSection(const TSpectrum& s) {
    const bool crystal = MainMode == 0 || MainMode == 2;
    const bool angular = s.Kind == 1;
    Command(std::string("Info about the ") + (angular ? "Angular " : "") + " Spectrum");
    Line("* filename");
    Line(FileNameFor(s.FileName));
    Line("* NofSp; SpTyp; a1,   a2,  a11,  a22");
    Line(Fields{}
             .I(CurSpectrum, 4)
             .I(s.FileFormat, 4)
             .I(s.First, 7)
             .I(s.Last, 7)
             .I(s.AnalysisFirst, 7)
             .I(s.AnalysisLast, 7)
             .Text);
    if (crystal) {
      // The reader takes the calibration in the Rietveld and powder-match modes
      // whatever the kind, so a spectrum of kind "any" keeps its time-of-flight
      // fields here too rather than let the widths line stand in for them.
      if (angular) {
        // The 2theta of the first channel is its place on the angle scale.
        const double firstAngle = s.X[static_cast<std::size_t>(std::clamp(s.First, 0, MaxChannels))];
        Line("* Lambda(A) 0-shift(deg) chan_width(deg)  2Theta(a1)");
        Line(
            Fields{}.R(10, 5, s.Wavelength).Then(8, 2, s.Delay).Then(7, 3, s.ChannelWidth).Then(7, 4, firstAngle).Text);
      } else {
        Line("* Fpath(m)  delay(chan)  chwidth(mks)  Bragg(th)");
        Line(Fields{}
                 .R(10, 5, s.FlightPath)
                 .Then(8, 2, s.Delay)
                 .Then(7, 1, s.ChannelWidth)
                 .Then(9, 3, s.BraggAngle)
                 .Text);
      }
    }
    // The widths and the background mode; the crystal modes add the absorption.
    Fields widths;
    widths.R(7, 2, s.Width0).Then(7, 2, s.DeltaWidth0).Then(7, 3, s.Width1).Then(7, 3, s.Width2);
    widths.ThenI(s.BackgroundMode, 4);
    if (crystal) {
      Line("* W0,   dW0,  W1,  W2, dback  abs1  abs2    shape(0=cyl.)");
      Line(widths.Then(8, 5, s.Abs1).Then(8, 5, s.Abs2).ThenI(s.SampleShape, 3).Text);
    } else {
      Line("* W0,   dW0,  W1,  W2, dback");
      Line(widths.Text);
    }
  }

  void CrystalSections(int mode) {
    const int phases = PhasesInUse();
    // Phases without a cell are not written: the reader refuses a cell angle of 0,
    // and without the cells it has nowhere to put the atoms.
    const bool cells = CellsDefined();
    if (cells) Command("Info about the Lattice Parameters");
    for (int p = 1; p <= phases && cells; ++p) {
      const LATTICE& L = Phases[p];
      Line("* A  B  C  alpha  beta  gamma of phase " + std::to_string(p));
      // With a parameter block the reading takes the cell from its metric terms: digits
      // past a hundred-thousandth of an angstrom, or a ten-thousandth of a degree, would
      // be the noise of that conversion and change the file at every save.
      Line(Fields{}
               .R(10, 5, L.A, 5)
               .Then(10, 5, L.B, 5)
               .Then(10, 5, L.C, 5)
               .Then(7, 2, L.Alpha, 4)
               .Then(7, 2, L.Beta, 4)
               .Then(7, 2, L.Gamma, 4)
               .Text);
      Line("* nsg  sett  n_atoms  keycos  cpw");
      Line(Fields{}.I(L.GroupNumber, 4).I(L.Setting, 4).I(AtomsOf(p), 5).S("   0        0").Text);
      // A group read from a file names that file on the next line.
      if (L.GroupNumber == 777 && p > 1) Line(FileNameFor(SpaceGroupFileName));
    }
    for (int p = 1; p <= phases && cells; ++p) {
      if (PhaseMagnetic[p] != 1) continue;
      const LATTICE& L = Phases[p];
      Command("Set Magnetic Phase");
      Line("* phase N   symmetry");
      Line(Fields{}.I(p, 5).I(L.CrystalSystem, 5).Text);
      Line("* h0    k0    l0");
      Line(Fields{}
               .R(8, 2, L.MomentDirection[1])
               .Then(8, 2, L.MomentDirection[2])
               .Then(8, 2, L.MomentDirection[3])
               .Text);
      Line("* mag.space group filename");
      Line(FileNameFor(SpaceGroupFileName));
      for (int a = 1; a <= AtomsOf(p); ++a) Line(Atoms[a][p].IonName.str());
      Line("* Magnetic moments");
      for (int a = 1; a <= AtomsOf(p); ++a) Line(IniRealKept(10, 4, Atoms[a][p].Moment));
    }
    if (AnisotropyOn) {
      for (int p = 1; p <= phases; ++p) {
        if (!PhaseAnisotropic[p]) continue;
        Command("Set Anisotropic Phase");
        Line("* Anis-phase N");
        Line(IniInt(p, 5));
        Line("* anis_pars: 1...9");
        Fields first, second;
        for (int i = 1; i <= 6; ++i) first.Then(10, 3, Phases[p].Anisotropy[i]);
        for (int i = 7; i <= 12; ++i) second.Then(10, 3, Phases[p].Anisotropy[i]);
        Line(first.Text);
        Line(second.Text);
      }
    }
    if (M2Mode) {
      Command("Set M2 Mode");
      Line("* m\"_pars: 1...2");
      Line(Fields{}.Then(10, 3, M2Params[1]).Then(10, 3, M2Params[2]).Text);
    }
    if (cells) Command("Info about the Atomic Parameters");
    for (int p = 1; p <= phases && cells; ++p) {
      for (int a = 1; a <= AtomsOf(p); ++a) {
        const ATOM& t = Atoms[a][p];
        Line("* Element name;     atom " + std::to_string(a) + ",  phase " + std::to_string(p));
        Line(t.Name.str());
        Line("* Occ   x        y       z     t11   t12  t13  t22  t23  t33  scat");
        Fields line;
        line.R(7, 3, t.Occupation).S(" ");
        for (double v : {t.X, t.Y, t.Z}) line.R(8, 4, v).S(" ");
        for (double v : {t.T11, t.T12, t.T13, t.T22, t.T23, t.T33}) line.R(8, 3, v).S(" ");
        Line(line.R(14, 5, t.ScatLength).Text);
      }
    }
    if (mode == 2 && cells) Command("Form the HKLs");
    for (int m = 0; m <= std::min(phases, ModelCount - 1); ++m) ModelBlock(m);
  }

  void ModelBlock(int m) {
    if (!PeakModels[static_cast<std::size_t>(m)] || PeakModels[static_cast<std::size_t>(m)]->Kind == pkGauss) return;
    for (std::string& line : ModelInfoBlock(m)) Line(std::move(line));
  }

  void PeakModelSections() {
    int models = 0;
    CheckPeakModels(models);
    // The reader takes one number for each marked point; points past the
    // assignment table have model 1.
    const int marked = std::clamp(MarkedCount, 0, MaxMarkedPos);
    // The reader takes as many assignments as the peak count it was given, and a
    // file of exponentials gives none.
    if (models > 1 && NExponentials == 0) {
      Command("Input Peak Model Assignments");
      Fields line;
      for (int k = 1; k <= marked; ++k) {
        line.I(k <= MaxMarkedPoints ? PointModels[k] : 1, 2);
        if (k % 30 == 0 || k == marked) {
          Line(line.Text);
          line.Text.clear();
        }
      }
    }
    for (int m = 1; m <= std::min(models, MaxPeakModels); ++m) ModelBlock(m);
  }

  // True when the parameter block was written.
  bool Parameters() {
    TParameter* engine = MainMode == 1 ? static_cast<TParameter*>(IndexFitObj.get()) : FitObj.get();
    const bool ready = engine && engine->NPar > 0;
    std::ostringstream block;
    WriteParametersSection(block, ready);
    std::istringstream in(block.str());
    std::string line;
    while (std::getline(in, line)) Line(line);
    return ready;
  }

  static bool CellsDefined() {
    if (PhasesInUse() < 1) return false;
    for (int p = 1; p <= PhasesInUse(); ++p)
      if (Phases[p].Alpha * Phases[p].Beta * Phases[p].Gamma == 0) return false;
    return true;
  }

  static bool AllPhasesHaveAtoms() {
    for (int p = 1; p <= PhasesInUse(); ++p)
      if (AtomsOf(p) < 1) return false;
    return true;
  }

  void AtomNamesSection() {
    Command("Get Atomic Info from Par.Array");
    Line("* atom names for phases 1,2,. & scat.lengths(if non-stand.)");
    for (int p = 1; p <= PhasesInUse(); ++p) {
      if (NPhases > 1) Line("* Phase" + std::to_string(p));
      for (int a = 1; a <= AtomsOf(p); ++a)
        Line(Fields{}.S(Atoms[a][p].Name.str()).R(12, 4, Atoms[a][p].ScatLength).Text);
    }
  }

  void IndexingSections() {
    const TSpectrum* s = CurrentSpectrum();
    const TSpectrum defaults;
    const TSpectrum& c = s ? *s : defaults;
    const int phases = PhasesInUse();
    Command("Enter D-Spacings");
    Line(Fields{}.I(PosUnits, 10).S(" * data_type: 0-ds  1-theta  2-2theta  3-TOFchans").Text);
    Line(Fields{}.R(10, 5, c.FlightPath).S(" * Fpath").Text);
    Line(Fields{}.R(10, 5, c.Wavelength).S(" * lambda").Text);
    Line(Fields{}.R(10, 3, c.BraggAngle).S(" * theta (Bragg angle)").Text);
    Line(Fields{}.R(10, 4, c.Delay).S(" * 0-shift (delay)").Text);
    Line(Fields{}.R(10, 4, c.ChannelWidth).S(" * channel width").Text);
    Line(Fields{}.I(FitKinematic, 10).S(" * if 1 = fit cynematic parameters; 0 = no").Text);
    Line("*  d      err    ang/chan");
    for (int k = 1; k <= std::clamp(DSpacingCount, 0, MaxDSpacings); ++k) {
      const DSPREC& d = DSpacings[k];
      Line(Fields{}.R(9, 4, d.D).R(9, 4, d.Error).R(9, 4, d.X).Text);
    }
    Line("/");
    Command("Set Number of Phases");
    Line(IniInt(NPhases, 3));
    Command("Set the Symmetries for AutoIndexing");
    Line("* 1=tricl 2=monocl 3=orthorh 4=tetra 5=cubic 6=hexa 7=rhombohed");
    for (int p = 1; p <= phases; ++p) Line(IniInt(Phases[p].CrystalSystem, 3));
    // Volumes and bounds left to the search are not written: reading them back
    // would fix them (and a volume of 0 reads as wrong).
    if (!AutoVolume) {
      Command("Set the Volumes");
      Line("* for all the phases");
      for (int p = 1; p <= phases; ++p) Line(IniRealKept(10, 1, CellVolumes[p]));
    }
    Command("Set the Volume Minimizers");
    Line("* multiples providing for \"most rectangular\" unit cell");
    for (int p = 1; p <= phases; ++p) Line(IniRealKept(15, 7, VolumeMinimizers[p]));
    if (!AutoHklBounds) {
      Command("Set the HKL Bounds");
      Line("* hmax  hmin kmax  kmin  lmax   (lmin=0)");
      for (int p = 1; p <= phases; ++p)
        Line(Fields{}.I(HMax[p], 4).I(HMin[p], 4).I(KMax[p], 4).I(KMin[p], 4).I(LMax[p], 4).Text);
    }
    if (IndexFitObj && IndexFitObj->TriesPerBin != 0) {
      Command("Set Deterministic Mode");
      Line("* N of steps in each bin");
      Line("* for the phase 1 also number of tries in each bin");
      for (int p = 1; p <= phases; ++p) {
        Fields line;
        for (int i = 1; i <= 6; ++i) line.I(CellBins[p][i], 4);
        // The tries of the search's settings, which the reader sets again.
        if (p == 1) line.I(TriesPerBin, 5);
        Line(line.Text);
      }
    }
    Parameters();
  }

  void End() {
    Command("Info about the Main Fit Controls");
    Line("*  N_iter    step       damp         delta         beta");
    Line(Fields{}
             .I(FitControls.MaxIter, 7)
             .Then(10, 6, FitControls.Step)
             .Then(15, 10, FitControls.Damp)
             .R(15, 2, FitControls.Delta)
             .R(15, 2, FitControls.Beta)
             .Text);
    Command("STOP");
  }
};

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  return text;
}

}  // namespace

std::string SavedIniFileName;

std::string ProposedIniFileName() {
  if (IsBlankStr(IniFileName)) return std::string();
  std::error_code ec;
  if (IniFileName == SavedIniFileName || std::filesystem::is_directory(ResolveFileName(IniFileName), ec))
    return IniFileName;
  std::string base = std::filesystem::path(NativeFileName(IniFileName)).stem().string();
  if (base.empty()) base = "setup";
  const std::string folder = StartDir.empty() ? GetCurrentDir() : StartDir;
  for (int k = 1;; ++k) {
    const std::string name = folder + "/" + base + (k == 1 ? "" : "-" + std::to_string(k)) + ".ini";
    if (!FileExists(name) || k >= 1000) return name;
  }
}

std::vector<std::string> IniFileLines(const std::string& folder) {
  IniWriter writer;
  writer.Folder = folder;
  writer.Write();
  return std::move(writer.Lines);
}

void SaveIniFile() {
  DialogTitle = "Saving ini-file";
  MsgText = "Enter the name for ini-file";
  TSaveDialog& dialog = Form2->SaveDialog1;
  dialog.Filter = "Files(.ini)|*.ini|All|*.*";
  dialog.DefaultExt.clear();
  std::string name = ProposedIniFileName();
  dialog.InitialDir = StartDir;
  bool ok = false;
  RunSaveDialog(dialog, name, ok);
  if (DialogResult == 0 || !ok || IsBlankStr(name)) {
    DialogResult = 0;
    return;
  }
  if (!HasExtension(name, ".ini") && MessageDlg("Extention not .ini;  Replace?", mtWarning, mbYes | mbNo) == mrYes) {
    name += ".ini";
    // The name with ".ini" added is another file: it gets the question of its own.
    if (!ConfirmOverwrite(name)) {
      DialogResult = 0;
      return;
    }
  }
  IniFileName = name;
  SavedIniFileName = name;
  const std::string native = NativeFileName(name);
  const auto slash = native.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : native.substr(0, slash == 0 ? 1 : slash);
  const std::vector<std::string> lines = IniFileLines(folder);
  if (!WriteFileAtomically(name, JoinLines(lines))) {
    ShowMsg(WriteFailureText(name, errno));
    ErrMsg = name + " not written";
    DialogResult = 0;
    return;
  }
  // A parameter block in the file keeps the fitted parameters of this mode.
  const TParameter* engine = MainMode == 1 ? static_cast<TParameter*>(IndexFitObj.get()) : FitObj.get();
  if (engine && engine->NPar > 0 && MainMode >= 0 && MainMode < MainModeCount)
    ParamsNotSaved[static_cast<std::size_t>(MainMode)] = false;
  ErrMsg = IniFileName + " ini-file created";
}

void MakeIniFrame() {
  DialogTitle = "Frame for INI-file";
  SelectIniHelpText();
  std::string name = GetCurrentDir() + "/";
  EnterFileName(name, 1, 1);
  if (DialogResult == 0) return;
  std::vector<std::string> lines(IniFrameLines.begin(), IniFrameLines.end());
  if (!WriteFileAtomically(name, JoinLines(lines))) {
    ShowMsg(WriteFailureText(name, errno));
    DialogResult = 0;
  }
}
