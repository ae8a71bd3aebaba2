// The ".ini" command set. Each handler reads its own data lines from the command
// file, stores what they say and sets CommandHandled. A bad value gives the
// command's message and changes nothing that depends on it; every index read from
// the file is checked against its array before it is used.
#include "shell/ini_commands.h"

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
#include "core/peak_model.h"
#include "core/peak_search.h"
#include "core/spectrum.h"
#include "core/text_lines.h"
#include "crystal/atoms.h"
#include "crystal/crystallography.h"
#include "crystal/fit_setup.h"
#include "crystal/hkl.h"
#include "crystal/hkl_sets.h"
#include "crystal/parameter_block.h"
#include "crystal/phase_metric.h"
#include "crystal/phases.h"
#include "crystal/space_groups.h"
#include "indexing/cell_search.h"
#include "indexing/indexing_mode.h"
#include "shell/command_arguments.h"
#include "shell/command_files.h"
#include "spectra/normalisation.h"
#include "spectra/peak_model_tools.h"
#include "spectra/spectrum_io.h"

namespace {

using namespace command_args;

// Atoms are indexed by atom first, then by phase.
ATOM& AtomOf(int a, int p) { return Atoms[static_cast<std::size_t>(a)][static_cast<std::size_t>(p)]; }
// Clamped so a corrupt AtomCount never drives a loop past the Atoms array.
int AtomCount(int p) { return std::clamp(Phase(p).AtomCount, 0, MaxAtoms); }

// ---- Mode and counts ----

void SetMode() {
  const int n = ReadNumbers(1);
  // Accepts only exactly one number in 0..3; anything else leaves MainMode as it was, and
  // CommandHandled is set either way.
  if (n == 1 && NI(1) >= 0 && NI(1) <= 3) {
    MainMode = NI(1);
  } else {
    CommandMessage("Wrong Mode");
  }
  CommandHandled = true;
}

void SetNumberOfSpectra() {
  ReadNumbers(1);
  int n = NI(1);
  // A count outside 1..MaxSpectra is treated as 1. Only a count other than 1 that the user
  // confirms is stored.
  if (n < 1 || n > MaxSpectra) n = 1;
  if (n != 1 && MessageDlg("Are you sure you need many-spectrum analysis?", mtWarning, mbYes | mbNo) == mrYes)
    NSpectra = n;
  CommandHandled = true;
}

void SetNumberOfPhases() {
  std::string line;
  ReadDataLine(line);
  double x = 0;
  int ok = 1;
  TrimLeadingBlanks(line);
  // Only the first field is converted, up to a blank, comma or '*': "2, phases" reads as 2.
  StrToRealCode(line.substr(0, line.find_first_of(" ,*")), x, ok);
  if (ok == 0 || IsBlankStr(line)) {
    CommandMessage("N of phases: wrong data format");
  } else if (CheckIndex(Round(x), 1, MaxPhases, "Wrong number of phases")) {
    NPhases = Round(x);
  }
  CommandHandled = true;
}

void SetM2Mode() {
  ReadNumbers(2);
  M2Params[1] = N(1);
  M2Params[2] = N(2);
  M2Mode = true;
  CommandHandled = true;
}

void SetWidthAndBackgroundModes() {
  ReadNumbers(2);
  // The two modes are checked separately, so a wrong width mode does not keep a valid background
  // mode from being stored.
  if (NI(1) >= 0 && NI(1) <= 2)
    WidthMode = NI(1);
  else
    CommandMessage("Wrong Width Mode");
  if (NI(2) >= 0 && NI(2) <= 1)
    BackgroundMode = NI(2);
  else
    CommandMessage("Wrong Background Mode");
  CommandHandled = true;
}

// ---- Spectra ----

void InputSpectrum(bool angular) {
  const std::string name = ReadFileNameLine();
  // The peak mode (3) has no calibration fields, so its line holds 11 numbers against 18 in the
  // profile modes; fields from 7 on mean different things in the two layouts.
  const int need = MainMode == 3 ? 11 : 18;
  const int got = ReadNumbersOrRefuse(need);
  if (got == RefusedNumbers) return;
  if (got < need) {
    TooLittleData("IS");
    return;
  }
  const int s = NI(1);
  if (!WorkingSpectrum(s)) return;
  const int type = NI(2);
  if (!CheckIndex(type, 1, 4, "Wrong spectrum file type")) return;
  // Channels past the last one the program holds are cut, as the reader cuts a longer
  // file (and says so); a first channel below 1 is channel 1.
  const int first = std::clamp(NI(3), 1, MaxChannels);
  const int last = std::clamp(NI(4), first, MaxChannels);
  // The analysis limits are clamped but not ordered here; CheckFitInterval decides whether a..b is
  // acceptable.
  const int a = std::clamp(NI(5), 1, MaxChannels);
  const int b = std::clamp(NI(6), 1, MaxChannels);
  const bool dummy = IsDummyName(name);
  const std::string file = dummy ? name : CommandFileName(name);
  if (!dummy && !FileExists(file)) {
    // The spectrum stays as it was: a missing file must not leave a header naming data
    // that were never read.
    CommandRefused("No file " + name);
    return;
  }
  TSpectrum& sp = Spec(s);
  // ReadSpectrumData reads into CurSpectrum, so it is switched to s first. The copy in before lets
  // ReadCommandSpectrum restore both the spectrum and the current index if the read fails.
  const int oldCurrent = CurSpectrum;
  CurSpectrum = s;
  const auto before = std::make_unique<TSpectrum>(sp);
  sp.FileFormat = type;
  sp.FileName = file;
  sp.First = first;
  sp.Last = last;
  sp.AnalysisFirst = a;
  sp.AnalysisLast = b;
  sp.Kind = angular ? 1 : 0;
  VarianceMode = 0;
  // A dummy name reads no data: only the header fields set above take effect.
  if (!dummy && !ReadCommandSpectrum(*before, oldCurrent, name)) return;
  if (!dummy) HklsForOtherData[static_cast<std::size_t>(s)] = true;
  bool ok = false;
  CheckFitInterval(a, b, ok);
  if (!ok) {
    // The data are read; a refused interval must not reach the graph and the fits.
    sp.AnalysisFirst = sp.First;
    sp.AnalysisLast = sp.Last;
    return;
  }
  sp.AnalysisFirst = a;
  sp.AnalysisLast = b;
  IntervalFirst = a;
  IntervalLast = b;
  IntervalLength = b - a + 1;
  // The mode decides how the numbers from field 7 on are read; mode 1 stores none of them.
  switch (MainMode) {
    case 0:
    case 2:
      sp.FlightPath = N(7);
      sp.Delay = N(8);
      sp.ChannelWidth = N(9);
      sp.BraggAngle = N(10);
      sp.Width0 = N(11);
      sp.DeltaWidth0 = N(12);
      sp.Width1 = N(13);
      sp.Width2 = N(14);
      sp.BackgroundMode = NI(15);
      sp.Abs1 = N(16);
      sp.Abs2 = N(17);
      sp.SampleShape = NI(18);
      // For angular data, field 7 is also taken as the wavelength, and field 10 as the x value of
      // the first channel.
      if (angular) {
        sp.Wavelength = N(7);
        sp.X[static_cast<std::size_t>(sp.First)] = N(10);
      }
      break;
    case 3:
      sp.Width0 = N(7);
      sp.DeltaWidth0 = N(8);
      sp.Width1 = N(9);
      sp.Width2 = N(10);
      sp.BackgroundMode = NI(11);
      sp.Kind = 2;
      break;
    default:
      break;
  }
  AskPoissonVariance(s);
  FinishSpectrumInput(s);
  // The 2θ window is shown only for angular spectra not in format 4, and only when that window is
  // provided.
  if (sp.Kind == 1 && sp.FileFormat != 4 && CommandWindows().Specify2Theta) CommandWindows().Specify2Theta(s);
  CommandHandled = true;
}

void InputTofSpectrum() { InputSpectrum(false); }
void InputAngularSpectrum() { InputSpectrum(true); }

void InputVariance() {
  const std::string name = ReadFileNameLine();
  // Spectrum number and file format are required; a third number sets the weight mode.
  const int n = ReadLineNumbers(3);
  if (n < 2) {
    TooLittleData("IV");
    return;
  }
  const int s = NI(1);
  // Spectrum 0 is the effective spectrum: a variance line never names it.
  if (!WorkingSpectrum(s)) return;
  const std::string file = CommandFileName(name);
  if (IsDummyName(name) || !FileExists(file)) {
    CommandRefused("No file " + name);
    return;
  }
  TSpectrum& sp = Spec(s);
  sp.VarFileName = file;
  sp.VarFileFormat = NI(2);
  if (n > 2) WeightMode = NI(3);
  const int oldCurrent = CurSpectrum;
  CurSpectrum = s;
  // With VarianceMode 1, ReadSpectrumData(2) reads the named variance file for CurSpectrum.
  // CurSpectrum is put back before IoOK is checked, so a failure leaves it unchanged too.
  VarianceMode = 1;
  ReadSpectrumData(2);
  CurSpectrum = oldCurrent;
  if (!IoOK) {
    CommandRefused("Variance file " + name + " can not be read");
    return;
  }
  HaveErrorColumn = true;
  CommandHandled = true;
}

void InputEffectiveSpectrum() {
  const std::string name = ReadFileNameLine();
  // Eight numbers: format, first and last channel, normalisation constant, flight path, delay,
  // channel width and Bragg angle.
  const int n = ReadNumbersOrRefuse(8);
  if (n == RefusedNumbers) return;
  const bool dummy = IsDummyName(name);
  const std::string file = dummy ? name : CommandFileName(name);
  if (!dummy && !FileExists(file)) {
    CommandRefused("No file " + name);
    return;
  }
  if (n < 8) {
    TooLittleData("IS");
    return;
  }
  TSpectrum& eff = Spec(0);
  const auto before = std::make_unique<TSpectrum>(eff);
  eff.FileFormat = NI(1);
  eff.First = std::clamp(NI(2), 1, MaxChannels);
  eff.Last = std::clamp(NI(3), eff.First, MaxChannels);
  // The analysis range of the effective spectrum is always its whole read range.
  eff.AnalysisFirst = eff.First;
  eff.AnalysisLast = eff.Last;
  eff.NormConst = N(4);
  eff.FlightPath = N(5);
  eff.Delay = N(6);
  eff.ChannelWidth = N(7);
  eff.BraggAngle = N(8);
  eff.FileName = file;
  if (dummy) {
    CommandHandled = true;
    return;
  }
  const int oldCurrent = CurSpectrum;
  CurSpectrum = 0;
  if (!ReadCommandSpectrum(*before, oldCurrent, name)) return;
  // Reached only after a successful read; on failure ReadCommandSpectrum has already restored
  // CurSpectrum.
  CurSpectrum = oldCurrent;
  CommandHandled = true;
}

void NormaliseAndCorrect() {
  ReadNumbers(1);
  const int s = NI(1);
  if (!WorkingSpectrum(s) || SpectrumMissing(s)) return;
  CurSpectrum = s;
  NormaliseSpectrumCommand(s);
  CommandHandled = true;
}

// SNCA: the spectrum's data are normalised (and corrected for absorption, as far as
// wanted) as they stand; nothing asks about it afterwards.
void SpectrumNormalised() {
  ReadNumbers(1);
  const int s = NI(1);
  if (!WorkingSpectrum(s) || SpectrumMissing(s)) return;
  Spec(s).TakeAsNormalized();
  CommandHandled = true;
}

void AngularScale() {
  std::string line;
  ReadDataLine(line);
  // The data line is read even though its content is not used here, so the next command starts on
  // the right line.
  if (!WorkingSpectrum(CurSpectrum)) return;
  SetSpectrumAngleScale(CurSpectrum);
  CommandHandled = true;
}

// ---- Crystal data ----

// The atom count of phase p; a phase without atoms is reported (its lines are absent).
int AtomsToRead(int p) {
  const int n = AtomCount(p);
  if (n == 0) CommandMessage("0 atoms set for phase " + std::to_string(p));
  return n;
}

void EnterScatteringLengths() {
  for (int p = 1; p <= PhaseCount(); ++p) {
    const int n = AtomsToRead(p);
    for (int a = 1; a <= n; ++a) {
      ReadNumbers(1);
      // A zero in the file leaves that atom's scattering length unchanged.
      if (N(1) != 0) AtomOf(a, p).ScatLength = N(1);
    }
  }
  CommandHandled = true;
}

// The default first atom of a powder-match phase.
void DefaultMatchAtom(int p) {
  // Applies only to a phase with no atoms, giving atom 1 a name, a length and an occupation where
  // these are unset.
  if (AtomCount(p) > 0) return;
  ATOM& a = AtomOf(1, p);
  if (IsBlankStr(a.Name.view())) a.Name = "Md" + std::to_string(p);
  if (a.ScatLength == 0) a.ScatLength = 1.0;
  if (a.Occupation == 0) a.Occupation = 1.0;
}

void InputLatticeParameters() {
  for (int p = 1; p <= PhaseCount(); ++p) {
    const int got = ReadNumbersOrRefuse(11);
    if (got == RefusedNumbers) return;
    if (got < 11) {
      TooLittleData("ILP");
      return;
    }
    TCell cell = {N(1), N(2), N(3), N(4), N(5), N(6)};
    int group = NI(7);
    const int setting = NI(8);
    const int atoms = NI(9);
    // Any zero cell angle stops the command, including the phases not yet read.
    if (cell[3] * cell[4] * cell[5] == 0) {
      CommandMessage("Error, cell angle=0");
      return;
    }
    if (!CheckIndex(atoms, 0, MaxAtoms, "Wrong number of atoms, phase " + std::to_string(p) + ":")) return;
    // Group 777 means a non-standard magnetic group read from the file named on the next line.
    // Phase 1 may not use it, so there it falls back to group 1.
    if (group == 777 && p == 1) {
      CommandMessage("777 reserved only for magnetic phase (>1)");
      group = 1;
    }
    LATTICE& ph = Phase(p);
    // The phase as it was, restored whenever loading the group, reading its file or storing the
    // cell is refused.
    const LATTICE before = ph;
    if (group != 777) {
      ph.GroupNumber = group;
      ph.Setting = setting;
      // Set to 1 beforehand, so a 0 afterwards means the call refused the group.
      DialogResult = 1;
      LoadGroupTransformations(p);
      if (DialogResult == 0) {
        ph = before;
        return;
      }
      ph.CrystalSystem = CrystalSystemOf(group, setting);
      CheckSpaceGroupSymmetry(p);
    } else {
      PhaseMagnetic[static_cast<std::size_t>(p)] = 1;
      ph.IsMagnetic = true;
      SpaceGroupFileName = CommandFileName(ReadFileNameLine());
      std::ifstream f;
      std::string refusal;
      if (!OpenInputFile(SpaceGroupFileName, f, MaxInputFileBytes, refusal)) {
        CommandMessage(refusal.empty() ? "No file " + SpaceGroupFileName : refusal);
        ph = before;
        // PhaseMagnetic is kept outside LATTICE, so copying back before does not restore it; it is
        // reset here separately.
        PhaseMagnetic[static_cast<std::size_t>(p)] = before.IsMagnetic ? 1 : 0;
        return;
      }
      DialogResult = 1;
      ReadNonStandardGroupFile(f, p, true);
      if (DialogResult == 0) {
        ph = before;
        PhaseMagnetic[static_cast<std::size_t>(p)] = before.IsMagnetic ? 1 : 0;
        return;
      }
    }
    SetDefaultCellAngles(cell[3], cell[4], cell[5], ph.CrystalSystem);
    if (!StoreEnteredCell(p, cell)) {
      ph = before;
      return;
    }
    // The atom count is stored only after the cell has been accepted.
    ph.AtomCount = atoms;
    CalcPhaseReciprocalCell(p);
    NoCrystalInfo = false;
    if (MainMode == 2) DefaultMatchAtom(p);
  }
  CommandHandled = true;
}

void InputAtomicParameters() {
  if (NoCrystalInfo) {
    CommandMessage("No phase information available");
    return;
  }
  for (int p = 1; p <= PhaseCount(); ++p) {
    const int n = AtomsToRead(p);
    for (int a = 1; a <= n; ++a) {
      std::string name;
      if (!ReadDataLine(name)) {
        TooLittleData("IAP");
        return;
      }
      // The name as it stands: a one-letter name written " O" reads back the same.
      const int got = ReadNumbers(11);
      ATOM& atom = AtomOf(a, p);
      atom.Name = name;
      atom.Occupation = N(1);
      atom.X = N(2);
      atom.Y = N(3);
      atom.Z = N(4);
      atom.T11 = N(5);
      atom.T12 = N(6);
      atom.T13 = N(7);
      atom.T22 = N(8);
      atom.T23 = N(9);
      atom.T33 = N(10);
      // A length given in the file is the user's choice: it is set after the match with
      // the element table, so that the match does not ask whether to keep it.
      atom.ScatLength = 0;
      bool found = false;
      CheckAtomNames(atom.Name.str(), p, a, found);
      if (got == 11 && N(11) != 0) atom.ScatLength = N(11);
    }
  }
  FlagZeroFixedAtoms(0);
  CommandHandled = true;
}

void AtomNamesForParameterArray() {
  // In mode 0 this needs the parameter array to be initialised first; otherwise the rest of the
  // command file is stopped, not just this command.
  if (MainMode == 0 && ParamArrayReady[0] != 1) {
    CommandMessage("No atomic parameters yet initialized");
    StopCommandFile();
    return;
  }
  for (int p = 1; p <= PhaseCount(); ++p) {
    for (int a = 1; a <= AtomCount(p); ++a) {
      std::string line;
      ReadDataLine(line);
      // The name and the optional length are blank-separated fields: a name of any
      // length leaves the number whole.
      const auto [token, number] = NameAndNumberFields(line);
      ATOM& atom = AtomOf(a, p);
      // The name of the atom section is kept when it names the same element, so that
      // its label survives; another element takes the element's own name.
      std::string name = ElementSymbolOfName(token);
      // The atom's current name is kept when both names give the same element symbol and the
      // current name is not blank.
      if (ElementSymbolOfName(atom.Name.view()) == name && !IsBlankStr(atom.Name.view())) name = atom.Name.str();
      atom.Name = name;
      double x = 0;
      int ok = 1;
      if (!number.empty()) StrToRealCode(number, x, ok);
      // An unreadable length is reported, and the atom is then treated as having no length of its
      // own.
      if (!number.empty() && ok == 0) NotANumber(number);
      const bool ownLength = !number.empty() && ok != 0;
      atom.ScatLength = 0;
      bool found = false;
      CheckAtomNames(name, p, a, found);
      // A name the element table does not know keeps the length the file gives it, as
      // in the atom section; without one the atom is of no use and starts afresh.
      if (!found && !ownLength) ResetAtom(atom);
      if (ownLength) atom.ScatLength = x;
    }
  }
  PreparePhasesAndFactors();
  CommandHandled = true;
}

void SetAnisotropicPhase() {
  // The first line holds 1..6 numbers, the first being the phase. The AnisoParamsPerPhase values
  // are read before the phase is checked, so they are used up even when the phase is refused.
  const int n = ReadLineNumbers(NumBufSize);
  if (n < 1 || n > 6) {
    CommandMessage("Wrong anisotropic info");
    return;
  }
  const int p = NI(1);
  ReadNumbers(AnisoParamsPerPhase);
  if (!CheckIndex(p, 1, PhaseCount(), "Wrong anisotropic phase")) return;
  PhaseAnisotropic[static_cast<std::size_t>(p)] = true;
  AnisotropyOn = true;
  for (int i = 1; i <= AnisoParamsPerPhase; ++i) Phase(p).Anisotropy[i] = N(i);
  CommandHandled = true;
}

void SetMagneticPhase() {
  ReadNumbers(2);
  const int p = NI(1);
  const int s = NI(2);
  // As with group 777, phase 1 can never be the magnetic phase.
  if (p < 2 || p > PhaseCount()) {
    CommandMessage("Wrong magnetic phase number");
    return;
  }
  // After the phase and symmetry come the moment direction, a group file name, one ion line per
  // atom and one moment line per atom.
  if (s < 1 || s > 7) {
    CommandMessage("Wrong magnetic symmetry");
    return;
  }
  LATTICE& ph = Phase(p);
  PhaseMagnetic[static_cast<std::size_t>(p)] = 1;
  ph.IsMagnetic = true;
  ph.CrystalSystem = s;
  ReadNumbers(3);
  for (int i = 1; i <= 3; ++i) ph.MomentDirection[i] = N(i);
  const std::string name = ReadFileNameLine();
  const std::string file = IsDummyName(name) ? name : CommandFileName(name);
  // A missing group file only gives the message; the name is still stored in SpaceGroupFileName.
  if (!IsDummyName(name) && !FileExists(file)) CommandMessage("No file " + name);
  SpaceGroupFileName = file;
  for (int a = 1; a <= AtomCount(p); ++a) {
    std::string ion;
    ReadDataLine(ion);
    DeleteBlanks(ion);
    // An ion that is not found leaves that atom's form factor and ion name as they were.
    if (const MagneticIonRecord* r = FindMagneticIon(MagneticIonKey(ion))) {
      ATOM& atom = AtomOf(a, p);
      for (int i = 1; i <= 7; ++i) atom.FormFactor[i] = r->Coefficients[static_cast<std::size_t>(i - 1)];
      atom.IonName = ion;
    }
  }
  for (int a = 1; a <= AtomCount(p); ++a) {
    ReadLineNumbers(1);
    AtomOf(a, p).Moment = N(1);
  }
  CommandHandled = true;
}

// ---- Peak models ----

bool ModelNumber(int m) {
  if (m >= 0 && m < ModelCount) return true;
  CommandMessage("Most probably the real model is wrong");
  return false;
}

void RealModel(bool doubleSigned) {
  ReadNumbers(6);
  // Six numbers: first channel, last channel, edge channels, model, smoothing and spectrum.
  RealModelCommand(NI(1), NI(2), NI(3), NI(4), N(5), NI(6), doubleSigned);
}

void InputRealModel() { RealModel(false); }
void InputDoubleSignedRealModel() { RealModel(true); }

void EnteredModel(bool doubleSigned) {
  ReadNumbers(1);
  const int m = NI(1);
  if (!ModelNumber(m)) return;
  // Five figures (centre, half range, area, FWHM, centroid), then ModelPoints shape values. Both
  // are read into local arrays first, so a refused model is left untouched.
  const int n = ReadLineNumbers(5);
  std::array<double, 6> figures{};
  for (int i = 1; i <= 5; ++i) figures[static_cast<std::size_t>(i)] = N(i);
  std::array<double, ModelPoints + 1> shape{};
  if (n < 5 || ReadNumbers(ModelPoints) < ModelPoints) {
    CommandMessage("Most probably the real model is wrong");
    return;
  }
  for (int i = 1; i <= ModelPoints; ++i) shape[static_cast<std::size_t>(i)] = N(i);
  const int centre = Round(figures[1]);
  // The centre must lie in 1..ModelPoints-2 and the half range must be positive (NaN fails);
  // otherwise nothing is stored.
  if (centre < 1 || centre >= ModelPoints - 1 || !(figures[2] > 0)) {
    CommandMessage("Most probably the real model is wrong");
    return;
  }
  TPeakModel& model = *PeakModels[static_cast<std::size_t>(m)];
  model.Shape = shape;
  model.Centre = centre;
  model.HalfRange = figures[2];
  model.Area = figures[3];
  model.FWHM = figures[4];
  model.Centroid = figures[5];
  model.PositiveOnly = !doubleSigned;
  model.Kind = doubleSigned ? pkDoubleSigned : pkReal;
  CurrentPeakModel = m;
  CommandHandled = true;
}

void EnteredRealModel() { EnteredModel(false); }
void EnteredDoubleSignedModel() { EnteredModel(true); }

void EnteredSpecialModel() {
  // Model and kind, and for the kinds with a shape parameter that parameter, which
  // may stand on the same line or on the next.
  const int n = ReadLineNumbers(3);
  const int m = NI(1);
  const int k = NI(2);
  double r = N(3);
  if (n < 2) {
    TooLittleData("IESM");
    return;
  }
  if (!ModelNumber(m)) return;
  if (k < 1 || k > 10) {
    CommandMessage("Wrong number for special model");
    return;
  }
  const bool shaped = k == pkVoigt || k == pkConvExp || k == pkPseudoVoigt;
  if (shaped && n < 3) {
    if (ReadNumbers(1) < 1) {
      TooLittleData("IESM");
      return;
    }
    r = N(1);
  }
  // Kinds without a shape parameter pass the current ModelR rather than the number read.
  if (!FormSpecialModel(m, k, shaped ? r : ModelR, PseudoVoigtProduct, false)) return;
  CommandHandled = true;
}

// ---- Fit controls and parameters ----

void MainFitControls() {
  const int n = ReadLineNumbers(5);
  if (n < 3) {
    TooLittleData("IMFC");
    return;
  }
  // The other controls are those a run starts with, whatever mode was used before.
  const int mode = std::clamp(MainMode, 0, MainModeCount - 1);
  UseModeFitControls(mode);
  // A mode whose controls were never set starts from StartFitControls before the read numbers are
  // applied.
  if (!FitControlsSet[static_cast<std::size_t>(mode)]) FitControls = StartFitControls;
  FitControls.MaxIter = NI(1);
  FitControls.Step = N(2);
  FitControls.Damp = N(3);
  if (n > 3) FitControls.Delta = N(4);
  if (n > 4) FitControls.Beta = N(5);
  FitControlsSet[static_cast<std::size_t>(std::clamp(MainMode, 0, MainModeCount - 1))] = true;
  CommandHandled = true;
}

void ParametersFromFile(bool inlineBlock) {
  bool ok = true;
  // The same reader serves both commands: IP reads the array from the command file itself, and IPA
  // from a separate file.
  ReadParameterArray(IniText(), inlineBlock, ok);
  CommandHandled = true;
}

void InputParameters() { ParametersFromFile(true); }
void InputParameterFile() { ParametersFromFile(false); }

// ---- Peak analysis ----

void SetNumberOfPeaks() {
  ReadNumbers(1);
  if (!CheckIndex(NI(1), 0, MaxMarkedPoints, "Wrong number of peaks")) return;
  MarkedCount = NI(1);
  // Setting a new peak count also sets the exponentials back to 0.
  NExponentials = 0;
  CommandHandled = true;
}

void SetNumberOfExponentials() {
  ReadNumbers(1);
  if (!CheckIndex(NI(1), 0, 4, "Wrong number of exponentials")) return;
  NExponentials = NI(1);
  CommandHandled = true;
}

void PeakModelAssignments() {
  const int count = std::clamp(MarkedCount, 0, MaxMarkedPoints);
  const int n = ReadNumbers(count);
  CommandHandled = true;
  if (n < count) {
    CommandMessage("Less model numbers than peaks");
    return;
  }
  bool wrong = false;
  // If any model number is outside 1..6, every peak gets model 1, not just the wrong ones.
  for (int k = 1; k <= count; ++k) wrong = wrong || NI(k) < 1 || NI(k) > 6;
  if (wrong) CommandMessage(std::string(" Error, wrong numbers ") + " peak models");
  for (int k = 1; k <= count; ++k) PointModels[static_cast<std::size_t>(k)] = wrong ? 1 : NI(k);
}

// ---- Indexing ----

void EnterDSpacings() {
  // The first data line is kept for the message; the seven numbers may go on over
  // further lines.
  std::string header;
  const int headerLine = ReadNumberedLine(header, true);
  std::array<double, 8> head{};
  // A header starting with "/" ends the list before it begins; otherwise its seven numbers may
  // continue over the following lines.
  int n = headerLine > 0 && header[0] != '/' ? SplitNumbers(header, headerLine, 7) : 0;
  for (int i = 1; i <= n; ++i) head[static_cast<std::size_t>(i)] = N(i);
  if (n < 7 && !header.empty() && header[0] != '/') {
    const int more = ReadNumbers(7 - n);
    for (int i = 1; i <= more; ++i) head[static_cast<std::size_t>(n + i)] = N(i);
    n += more;
  }
  // ReadNumbers refills NumBuf from index 1, so the collected header is copied back before NI and
  // N read it.
  for (int i = 1; i <= 7; ++i) NumBuf[static_cast<std::size_t>(i)] = head[static_cast<std::size_t>(i)];
  if (n < 7 || NI(1) < 0 || NI(1) >= 4) {
    CommandMessage("Wrong data " + header);
    CommandHandled = true;
    return;
  }
  const int units = NI(1);
  const double flightPath = N(2), lambda = N(3), theta = N(4), delay = N(5), width = N(6);
  if (NI(7) != 0 && NI(7) != 1) CommandMessage("Warning, keylatt not in [0,1]");
  PosUnits = LineUnits = units;
  FitKinematic = NI(7);
  if (TSpectrum* sp = CurrentSpectrum()) {
    sp->FlightPath = flightPath;
    sp->Wavelength = lambda;
    sp->BraggAngle = theta;
    sp->Delay = delay;
    sp->ChannelWidth = width;
    // Units 1 and 2 mark angular data, 3 time of flight, and 0 d values as given.
    sp->Kind = units == 1 || units == 2 ? 1 : 0;
  }
  int count = 0;
  bool full = false;
  std::string line;
  // The list ends at "/", at the end of the file or, when the "/" is missing, in
  // front of the next command.
  for (int at = ReadNumberedLine(line, true); at > 0; at = ReadNumberedLine(line, true)) {
    if (!line.empty() && line[0] == '/') break;
    if (IsBlankStr(line)) continue;
    // Lines past MaxDSpacings are still read up to "/", so the rest of the list is not taken for
    // commands.
    if (count >= MaxDSpacings) {
      full = true;
      continue;
    }
    SplitNumbers(line, at, 6);
    DSPREC& e = DSpacings[static_cast<std::size_t>(++count)];
    e = DSPREC{};
    e.D = N(1);
    e.Error = N(2);
    e.X = N(3);
    e.H = NI(4);
    e.K = NI(5);
    e.L = NI(6);
    // Time of flight: d = (X + delay)*width/(505.556*L*sin θ). With L = 1, θ = 90, X = 1000, delay
    // 0 and width 1, d ≈ 1.978.
    if (e.D == 0 && units == 3) {
      // Time-of-flight channels: the calibration of the header, as the d-spacing
      // file reader applies it.
      const double k = 505.556 * flightPath * std::sin(theta / DegPerRad);
      e.D = k != 0 ? (e.X + delay) * width / k : 0;
    } else if (e.D == 0 && units != 0) {
      const double angle = units == 2 ? e.X / 2 : e.X;
      const double s = std::sin((angle + delay) / DegPerRad);
      e.D = s != 0 ? lambda * 0.5 / s : 0;
    }
  }
  if (full) CommandMessage("Only " + std::to_string(MaxDSpacings) + " d-spacings taken");
  // The list replaces any earlier one, and the marked d-spacings are then recomputed from it.
  IndexingMode = 0;
  DSpacingCount = count;
  CalcMarkedDSpacings();
  CommandHandled = true;
}

void SetSymmetries() {
  const int n = ReadNumbers(PhaseCount());
  for (int p = 1; p <= std::min(n, PhaseCount()); ++p) {
    // A wrong entry is reported and skipped; the other phases still take theirs.
    if (NI(p) < 1 || NI(p) > 7)
      CommandMessage("Wrong symmetry");
    else
      Phase(p).CrystalSystem = NI(p);
  }
  if (n < PhaseCount()) CommandMessage("Less symmetries than phases");
  CommandHandled = true;
}

void SetVolumes() {
  const int n = ReadNumbers(PhaseCount());
  for (int p = 1; p <= std::min(n, PhaseCount()); ++p) {
    // A zero volume is refused on its own; any accepted volume switches off AutoVolume.
    if (N(p) == 0) {
      CommandMessage("Wrong volumes");
    } else {
      CellVolumes[static_cast<std::size_t>(p)] = N(p);
      AutoVolume = false;
    }
  }
  if (n < PhaseCount()) CommandMessage("Less volumes than phases");
  CommandHandled = true;
}

void SetVolumeMinimizers() {
  const int n = ReadNumbers(PhaseCount());
  for (int p = 1; p <= std::min(n, PhaseCount()); ++p) VolumeMinimizers[static_cast<std::size_t>(p)] = N(p);
  if (n < PhaseCount()) CommandMessage("Less volume minimizers than phases");
  CommandHandled = true;
}

void SetHklBounds() {
  const int n = ReadNumbers(5 * PhaseCount());
  CommandHandled = true;
  for (int p = 1; p <= PhaseCount(); ++p) {
    const int b = 5 * (p - 1);
    const int hmax = NI(b + 1), hmin = NI(b + 2), kmax = NI(b + 3), kmin = NI(b + 4), lmax = NI(b + 5);
    // Five numbers per phase: hmax, hmin, kmax, kmin, lmax. The first bad phase, or too few
    // numbers, stops the command; earlier phases keep their new bounds, but AutoHklBounds is
    // cleared only when every phase passes.
    if (hmax < hmin || kmax < kmin || lmax < 0 || n < 5 * PhaseCount()) {
      CommandMessage("Wrong HKL bounds");
      return;
    }
    const auto i = static_cast<std::size_t>(p);
    HMax[i] = hmax;
    HMin[i] = hmin;
    KMax[i] = kmax;
    KMin[i] = kmin;
    LMax[i] = lmax;
  }
  AutoHklBounds = false;
}

void SetDeterministicMode() {
  for (int p = 1; p <= PhaseCount(); ++p) {
    // Phase 1's line has a seventh number, the tries per bin, which is at least 1.
    ReadNumbers(p == 1 ? 7 : 6);
    auto& bins = CellBins[static_cast<std::size_t>(p)];
    bins[1] = NI(1);
    bins[2] = NI(2);
    bins[3] = NI(3);
    bins[4] = bins[5] = bins[6] = 1;
    // The crystal system decides which read bins are used: system 1 uses all six, 2 adds bin 5, 4
    // and 6 use bins 1 and 3, 5 uses bin 1 only, and 7 copies NI(1) to all axes and NI(4) to all
    // angles.
    switch (Phase(p).CrystalSystem) {
      case 1:
        for (int i = 4; i <= 6; ++i) bins[static_cast<std::size_t>(i)] = NI(i);
        break;
      case 2: bins[5] = NI(5); break;
      case 4:
      case 6:
        bins[2] = 1;
        bins[3] = NI(3);
        break;
      case 5: bins[2] = bins[3] = 1; break;
      case 7:
        bins[2] = bins[3] = NI(1);
        bins[4] = bins[5] = bins[6] = NI(4);
        break;
      default: break;
    }
    if (p == 1) TriesPerBin = std::max(1, NI(7));
  }
  CellBinsSet = true;
  CommandHandled = true;
}

// Maps each command word to its handler; some words are aliases that share one handler.
constexpr CommandEntry IniCommands[] = {
    {"AT", AngularScale},
    {"SM", SetMode},
    {"SNS", SetNumberOfSpectra},
    {"SNP", SetNumberOfPhases},
    {"ENSSA", EnterScatteringLengths},
    {"FHKL", FormHklsCommand},
    {"GAIPA", AtomNamesForParameterArray},
    {"IS", InputTofSpectrum},
    {"IAS", InputAngularSpectrum},
    {"IV", InputVariance},
    {"IES", InputEffectiveSpectrum},
    {"IAP", InputAtomicParameters},
    {"IAI", InputAtomicParameters},
    {"ILP", InputLatticeParameters},
    {"IRM", InputRealModel},
    {"IDRM", InputDoubleSignedRealModel},
    {"IDSRM", InputDoubleSignedRealModel},
    {"IERM", EnteredRealModel},
    {"IEDRM", EnteredDoubleSignedModel},
    {"IEDM", EnteredDoubleSignedModel},
    {"IESM", EnteredSpecialModel},
    {"IMFC", MainFitControls},
    {"IZW", ZeroWeights},
    {"IPA", InputParameterFile},
    {"IP", InputParameters},
    {"NSCA", NormaliseAndCorrect},
    {"SNCA", SpectrumNormalised},
    {"SAP", SetAnisotropicPhase},
    {"SMM", SetM2Mode},
    {"SMP", SetMagneticPhase},
    {"SWBM", SetWidthAndBackgroundModes},
    {"SDM", SetDeterministicMode},
    {"SNPK", SetNumberOfPeaks},
    {"SNEK", SetNumberOfExponentials},
    {"IPMA", PeakModelAssignments},
    {"EDS", EnterDSpacings},
    {"SSAI", SetSymmetries},
    {"SV", SetVolumes},
    {"SVM", SetVolumeMinimizers},
    {"SHKLB", SetHklBounds},
};

}  // namespace

std::span<const CommandEntry> IniCommandTable() { return IniCommands; }

std::string CommandFileName(const std::string& name) {
  // The plain form of a name ("data/x.dat" for "other/../data/x.dat") when it names
  // the file too; through a linked folder only the name as written may.
  const auto existing = [](const std::string& written) {
    const std::string plain = ResolveFileName(NormalFileName(written));
    if (FileExists(plain)) return plain;
    const std::string resolved = ResolveFileName(written);
    return FileExists(resolved) ? resolved : std::string();
  };
  // A relative name is looked for beside the command file first; a file that is
  // only found from the current directory (files written before) still reads.
  const std::string native = NativeFileName(name);
  if (!native.empty() && native[0] != '/' && !CommandFileFolder.empty() && !IsDummyName(name)) {
    const std::string beside = existing(CommandFileFolder + "/" + native);
    if (!beside.empty()) return beside;
  }
  const std::string found = existing(name);
  // When no file is found, the plain resolved form is returned anyway, so the caller's FileExists
  // check reports the name as missing.
  return found.empty() ? ResolveFileName(NormalFileName(name)) : found;
}

std::pair<std::string, std::string> NameAndNumberFields(std::string_view line) {
  // Text after '*' is a remark, and only the first two blank-, comma- or tab-separated fields are
  // kept.
  line = line.substr(0, line.find('*'));
  std::vector<std::string> words;
  std::size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == ',' || c == '\t'; };
  while (i < line.size() && words.size() < 2) {
    while (i < line.size() && blank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  if (words.empty()) return {};
  // A line that starts with a number has an empty name.
  const char c = words[0][0];
  // "  2.5" gives {"", "2.5"}; "Fe 0.95" gives {"Fe", "0.95"}.
  if ((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-') return {"", words[0]};
  return {words[0], words.size() > 1 ? words[1] : std::string()};
}

// Blanks removed, upper-cased and cut to two characters, with a single letter right-aligned: "o"
// gives " O", "fe2" gives "FE", and empty gives two blanks.
std::string TwoLetterName(std::string token) {
  DeleteBlanks(token);
  for (char& c : token) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (token.size() > 2) token.resize(2);
  if (token.size() == 1) token = " " + token;
  if (token.empty()) token = "  ";
  return token;
}

void FormHklsCommand() {
  CommandHandled = true;
  if (NoCrystalInfo) {
    CommandMessage("No phase information available");
    return;
  }
  // Without the spectrum's data the interval is no interval of measured channels:
  // the d range would span every channel of the arrays.
  if (!IntervalSpectrumRead()) {
    CommandRefused("No spectrum " + std::to_string(CurSpectrum) + " read: the hkls are not formed");
    return;
  }
  GetIntervalDRange(DMin, DMax);
  for (int p = 1; p <= PhaseCount(); ++p) {
    // A phase without atoms gets one reset atom, so hkl generation always has an atom to use.
    if (Phase(p).AtomCount <= 0) {
      CommandMessage("Warning, no atomic information yet available");
      Phase(p).AtomCount = 1;
      ResetAtom(AtomOf(1, p));
    }
    GenerateHkls(p, DMin, DMax);
  }
  ReportHklGeneration();
}

void NormaliseSpectrumCommand(int s) {
  bool normalize = false, absorb = false;
  const auto ask = CommandWindows().AskNormalisation;
  // Without the normalisation window nothing is done, not even marking the data as normalised.
  if (!ask) return;
  if (!ask(normalize, absorb)) {
    // "Cancel if the spectrum already normalized": the data are taken as they stand.
    Spec(s).TakeAsNormalized();
    return;
  }
  // The shared channel range is that of the current spectrum.
  const int oldCurrent = CurSpectrum;
  CurSpectrum = s;
  int a = 0, b = 0;
  // GetEffChannelRange works on CurSpectrum, which is therefore switched to s first and restored
  // afterwards.
  GetEffChannelRange(a, b);
  if (normalize) DivideByEffSpectrum(0, s, a, b);
  if (absorb) CorrectForAbsorption(s, a, b);
  CurSpectrum = oldCurrent;
}

bool ReadCommandSpectrum(const TSpectrum& before, int oldCurrent, const std::string& name) {
  VarianceMode = 0;
  ReadSpectrumData(1);
  if (IoOK) return true;
  Spec(CurSpectrum) = before;
  CurSpectrum = oldCurrent;
  CommandRefused("Spectrum file " + name + " can not be read");
  return false;
}

void FinishSpectrumInput(int s) {
  TSpectrum& sp = Spec(s);
  bool ok = false;
  CheckSpectrumInfo(s, ok);
  // XAxisInD is cleared only when the spectrum information checks out.
  if (ok) XAxisInD = false;
  sp.Loaded = true;
  sp.Normalized = false;
  sp.AbsCorrected = false;
  sp.NormalizedInFile = false;
  // NSpectra only grows, here to include s.
  NSpectra = std::max(NSpectra, s);
}

void RealModelCommand(int i1, int i2, int edge, int m, double smoothing, int s, bool doubleSigned) {
  if (m < 0 || m >= ModelCount) {
    CommandMessage("Wrong model number " + std::to_string(m));
    return;
  }
  if (!WorkingSpectrum(s)) return;
  RealModelSource.Spectrum = s;
  RealModelSource.FirstChannel = i1;
  RealModelSource.LastChannel = i2;
  RealModelSource.EdgeChannels = edge;
  RealModelSource.Smoothing = smoothing;
  CurSpectrum = s;
  TPeakModel& model = *PeakModels[static_cast<std::size_t>(m)];
  // The old sign rule is saved so a failed derivation can restore it. ErrMsg and DialogResult are
  // reset beforehand so the failure and its message come from this call.
  const bool positive = model.PositiveOnly;
  model.PositiveOnly = !doubleSigned;
  ErrMsg.clear();
  DialogResult = 1;
  model.FromSpectrum(Spec(s), i1, i2);
  if (DialogResult == 0) {
    model.PositiveOnly = positive;
    CommandMessage(ErrMsg.empty() ? "Wrong real model" : ErrMsg);
    return;
  }
  CurrentPeakModel = m;
  CommandHandled = true;
}
