/*
 * Formats the information reports as lists of text lines. They cover a phase's cell, reciprocal
 * cell, volume and symmetry; the atoms of all phases; a phase's reflection list with channel
 * positions; and the marked points. Each function reads the global Phases, Atoms and Hkls records,
 * and the phase reports return an empty list for a phase outside 1..NPhases. Symmetry lines come
 * from FormatSymmetryOperation, which takes a phase index. The magnetic set is printed by copying
 * the phase into slot 0 for the duration and restoring that slot afterwards.
 */
#include "crystal/info_reports.h"

#include <algorithm>
#include <cmath>

#include "core/analysis_state.h"
#include "core/param_layout.h"
#include "core/cell_geometry.h"
#include "core/common.h"
#include "core/math_helpers.h"
#include "core/crystal_records.h"
#include "core/number_text.h"
#include "core/peak_search.h"
#include "core/spectrum.h"
#include "crystal/crystallography.h"
#include "crystal/phases.h"

namespace {

// Formats values[0..n-1] in fields of the given width and decimals, with the gap between
// neighbours only: three values give three fields and two gaps.
std::string Joined(int width, int decimals, const double* values, int n, const std::string& gap) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += gap;
    s += FormatReal(width, decimals, values[i]);
  }
  return s;
}

// A thermal term in 9 columns: 9:4, or up to three digits with an E for the exponent
// where four decimals would show fewer than three of them (anisotropic terms are often
// below 0.01).
std::string ThermalText(double t) {
  const double a = std::fabs(t);
  // Zero and 0.01 <= |t| < 10000 take the fixed form. A value such as 0.005 or 12345 takes the
  // exponent form, padded on the left to 8 and led by a blank to fill 9 columns.
  if (t == 0 || (a >= 0.01 && a < 10000)) return FormatReal(9, 4, t);
  std::string s = FormatRealE(3, t);
  PadLeftTo(s, 8);
  return " " + s;
}

// NPhases is clamped to 0..MaxPhases, so an oversized count never lets a phase index run past the
// arrays.
bool PhaseInUse(int p) { return p >= 1 && p <= std::clamp(NPhases, 0, MaxPhases); }

// The operations of a phase's magnetic set, written as the symmetry operations are;
// Phases[0] serves as the scratch phase and is put back afterwards.
void AddMagneticOperations(int p, int count, std::vector<std::string>& lines) {
  // Slot 0 is saved whole and put back, so whatever it held before the report is kept.
  // Translations are cleared, so the magnetic operations show only their rotation parts.
  const LATTICE saved = Phases[0];
  LATTICE& scratch = Phases[0];
  scratch = Phases[static_cast<size_t>(p)];
  scratch.Rotation = scratch.MagneticRotation;
  scratch.Translation = {};
  std::string text;
  for (int j = 1; j <= count; ++j) {
    // Index 0 points FormatSymmetryOperation at the scratch copy, which now carries the magnetic
    // rotations.
    FormatSymmetryOperation(j, 0, text);
    lines.push_back(text);
  }
  Phases[0] = saved;
}

}  // namespace

bool HavePhaseInformation() { return !NoCrystalInfo && NPhases >= 1; }

std::vector<std::string> PhaseReportLines(int p) {
  std::vector<std::string> lines;
  if (!PhaseInUse(p)) return lines;
  const LATTICE& ph = Phases[static_cast<size_t>(p)];
  const double edges[] = {ph.A, ph.B, ph.C};
  const double angles[] = {ph.Alpha, ph.Beta, ph.Gamma};
  // ReciprocalCell[1..3] are the inverse edges and [4..6] the inverse angles, in degrees.
  const double recEdges[] = {ph.ReciprocalCell[1], ph.ReciprocalCell[2], ph.ReciprocalCell[3]};
  const double recAngles[] = {ph.ReciprocalCell[4], ph.ReciprocalCell[5], ph.ReciprocalCell[6]};
  double cosines[3];
  // The angles are held in degrees; dividing by DegPerRad gives the radians cos needs.
  for (int i = 0; i < 3; ++i) cosines[i] = std::cos(recAngles[i] / DegPerRad);
  lines.push_back("Direct lattice  = " + Joined(9, 5, edges, 3, " "));
  lines.push_back(std::string(17, ' ') + Joined(9, 2, angles, 3, " "));
  lines.push_back("Inverse lattice =  " + Joined(7, 4, recEdges, 3, "   "));
  lines.push_back(std::string(19, ' ') + Joined(7, 4, cosines, 3, "   "));
  lines.push_back("                  (" + Joined(7, 2, recAngles, 3, "   ") + ")");
  // A cell never entered has no volume; its inverse is shown as 0 rather than infinity.
  const double inverse = ph.Volume > 0 ? 1.0 / ph.Volume : 0.0;
  lines.push_back("Volume = " + FormatReal(8, 2, ph.Volume) + "    Volume inverse = " + FormatReal(8, 5, inverse));
  lines.push_back("Number of atoms = " + std::to_string(ph.AtomCount));
  lines.push_back("Number of hkls = " + std::to_string(ph.HklCount));
  // With no space group the report stops after the counts, with a warning.
  if (ph.GroupNumber == 0) {
    lines.push_back("Warning, no space group");
    return lines;
  }
  lines.push_back("Space group = " + std::to_string(ph.GroupNumber) + "  Setting = " + std::to_string(ph.Setting));
  const std::string system =
      ph.CrystalSystem >= 1 && ph.CrystalSystem <= 7 ? CrystalSystems[static_cast<size_t>(ph.CrystalSystem)].Name : "?";
  lines.push_back(std::string(ph.Centric == 0 ? "non " : "") + "C-symmetric   " + system + "   " +
                  LatticeLetter(ph.LatticeType));
  const bool magnetic = PhaseMagnetic[static_cast<size_t>(p)] != 0;
  lines.push_back(std::to_string(ph.ClassCode) + (magnetic ? "   Magnetic" : ""));
  lines.push_back("");
  const int translations = std::clamp(ph.CentringCount, 0, 3);
  lines.push_back("   Translations,  " + std::to_string(translations) + " item[s]");
  std::string centring;
  for (int t = 1; t <= translations; ++t)
    for (int c = 1; c <= 3; ++c) centring += FormatReal(5, 2, ph.Centring[c][t]);
  lines.push_back(centring);
  const int operations = std::clamp(ph.OperationCount, 0, MaxSymmetryOperations);
  lines.push_back("   Symmetries (" + std::to_string(operations) + " item[s])");
  std::string text;
  for (int j = 1; j <= operations; ++j) {
    FormatSymmetryOperation(j, p, text);
    lines.push_back(text);
  }
  if (magnetic) {
    lines.push_back("   Magnetic symmetry set");
    AddMagneticOperations(p, operations, lines);
    lines.push_back("   h0   k0   l0   for mag. moment plane");
    const double plane[] = {ph.MomentDirection[1], ph.MomentDirection[2], ph.MomentDirection[3]};
    lines.push_back(Joined(8, 2, plane, 3, ""));
  }
  if (PhaseAnisotropic[static_cast<size_t>(p)]) {
    lines.push_back("   Anisotropic, aXYZ, aHKL, aGaBeAl");
    for (int row = 0; row < 3; ++row) {
      std::string s;
      // Anisotropy[1..12] prints as three rows of four.
      for (int i = 1; i <= 4; ++i) s += FormatReal(9, 3, ph.Anisotropy[row * 4 + i]);
      lines.push_back(s);
    }
  }
  return lines;
}

std::vector<std::string> AtomReportLines() {
  std::vector<std::string> lines;
  const int phases = std::clamp(NPhases, 0, MaxPhases);
  for (int p = 1; p <= phases; ++p) {
    const size_t pi = static_cast<size_t>(p);
    // Atom counts are clamped to 0..MaxAtoms, and a phase with none gets one line saying so.
    const int count = std::clamp(Phases[pi].AtomCount, 0, MaxAtoms);
    if (count == 0) {
      lines.push_back("No atoms for phase " + std::to_string(p));
      continue;
    }
    const bool magnetic = PhaseMagnetic[pi] != 0;
    for (int a = 1; a <= count; ++a) {
      const ATOM& at = Atoms[static_cast<size_t>(a)][pi];
      // The phase heading is repeated before every atom, so each atom block stands alone.
      lines.push_back("PHASE " + std::to_string(p) + (magnetic ? " magnetic" : ""));
      lines.push_back("  (occupation, X, Y, Z, Tij) =");
      const double xyz[] = {at.X, at.Y, at.Z};
      const double t[] = {at.T11, at.T12, at.T13, at.T22, at.T23, at.T33};
      // The thermal terms on a line of their own: one line of all ten would run past
      // the report's width.
      lines.push_back(FormatReal(7, 4, at.Occupation) + Joined(8, 4, xyz, 3, ""));
      std::string thermal;
      for (double v : t) thermal += ThermalText(v);
      lines.push_back(thermal);
      lines.push_back("Weight = " + FormatReal(9, 1, at.Weight) + "  Radius = " + FormatReal(9, 2, at.Radius));
      lines.push_back("  Scatt. = " + FormatReal(10, 5, at.ScatLength));
      lines.push_back("Absor1 = " + FormatReal(9, 2, at.ScatCross) + "  Absor2 = " + FormatReal(9, 2, at.AbsCross));
      if (magnetic)
        lines.push_back("Mag.moment= " + FormatReal(8, 3, at.Moment) + " mu_B  Ionname= " + at.IonName.str());
      lines.push_back("");
    }
  }
  return lines;
}

bool SpectrumHasGeometry(const TSpectrum* spectrum) {
  if (!spectrum) return false;
  // Kind 0 needs a positive channel width, flight path and Bragg angle; kind 1 needs a positive
  // wavelength and channel width. Any other kind passes, and a missing spectrum fails.
  if (spectrum->Kind == 0)
    return spectrum->ChannelWidth > 0 && spectrum->FlightPath > 0 && spectrum->BraggAngle > 0;
  if (spectrum->Kind == 1) return spectrum->Wavelength > 0 && spectrum->ChannelWidth > 0;
  return true;
}

std::vector<std::string> HklReportLines(int p, const TSpectrum* spectrum) {
  std::vector<std::string> lines;
  if (!PhaseInUse(p)) return lines;
  const size_t pi = static_cast<size_t>(p);
  const LATTICE& ph = Phases[pi];
  const bool geometry = SpectrumHasGeometry(spectrum);
  lines.push_back("Max Structure Factor = " + FormatReal(10, 5, ph.MaxF));
  lines.push_back("Max Magnetic Factor = " + FormatReal(10, 5, ph.MaxFm));
  lines.push_back("    N   h   k   l  mult.   dk     chan.   Abs(F)   Fcos    Fsin     Fm");
  const int count = std::clamp(ph.HklCount, 0, MaxHklEntries);
  for (int n = 1; n <= count; ++n) {
    const HKLREC& r = Hkls[static_cast<size_t>(n)][pi];
    // DToChannel runs only with a usable geometry and a positive D; otherwise the channel shows 0.
    const double channel = geometry && r.D > 0 ? spectrum->DToChannel(r.D) : 0.0;
    // |F| is recomputed from the two components rather than taken from FMag: FCos 3 and FSin 4
    // give 5.
    const double f = std::sqrt(r.FCos * r.FCos + r.FSin * r.FSin);
    lines.push_back(FormatInt(n, 4) + FormatInt(r.H, 4) + FormatInt(r.K, 4) + FormatInt(r.L, 4) +
                    FormatInt(r.Multiplicity, 4) + FormatReal(10, 4, r.D) + FormatReal(10, 1, channel) +
                    FormatReal(9, 3, f) + FormatReal(8, 3, r.FCos) + FormatReal(8, 3, r.FSin) +
                    FormatReal(8, 3, r.FMag));
  }
  return lines;
}

std::vector<std::string> PointReportLines() {
  std::vector<std::string> lines;
  // Lists at most MaxReportedPoints points and never reads past the MaxMarkedPos stored positions.
  const int count = std::clamp(MarkedCount, 0, std::min(MaxReportedPoints, MaxMarkedPos));
  const TSpectrum* s = CurrentSpectrum();
  for (int k = 1; k <= count; ++k) {
    // Models are held for the first MaxMarkedPoints points only.
    const int model = k <= MaxMarkedPoints ? PointModels[static_cast<size_t>(k)] : 0;
    const double channel = MarkedPos[static_cast<size_t>(k)];
    // The channel prints rounded to the nearest whole number; the place text is added only when
    // there is a current spectrum.
    lines.push_back(std::to_string(static_cast<long long>(std::lround(channel))) + "   " + std::to_string(model) +
                    (s ? s->PlaceText(channel) : std::string()));
  }
  return lines;
}
