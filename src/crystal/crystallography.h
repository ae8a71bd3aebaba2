#pragma once
// Phase routines shared by the crystal dialogs, the fit set-up and the reports: the
// element table and the matching of atom names against it, the text of a symmetry
// operation, the moment angles of a magnetic phase, the links that tie the
// coordinate records of symmetry images to their source atoms, and the texts shown
// by the space-group buttons of the dialog form.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/least_squares.h"
#include "crystal/atoms.h"

// ---- The element table, [1..ElementCount] in order of atomic number ----
constexpr int ElementCount = 100;
// Upper case, two characters; a one-letter symbol is preceded by a blank (" O").
extern const std::array<std::string_view, ElementCount + 1> ElementSymbols;
extern const std::array<double, ElementCount + 1> ElementWeights;      // atomic mass units
extern const std::array<double, ElementCount + 1> ElementRadii;        // angstrom
extern const std::array<double, ElementCount + 1> ElementScatLengths;  // coherent, 1e-12 cm
extern const std::array<double, ElementCount + 1> ElementScatCross;    // barn
extern const std::array<double, ElementCount + 1> ElementAbsCross;     // barn

// The element symbol of an atom name: upper-cased, blanks removed, its first two
// characters when the second is a letter A..Z, else a blank and the first character.
std::string ElementSymbolOfName(std::string_view name);
// The index 1..ElementCount of an element symbol as ElementSymbols holds it; 0 when none.
int ElementIndex(std::string_view symbol);

// Matches the atom's name with the element table. Found: the atom takes the name,
// the element's weight, radius and cross-sections, and the standard scattering
// length; a non-zero length differing from the standard one by more than 1e-7 in a
// non-magnetic phase is kept or replaced as the user answers. Not found: the message
// "No match in Mendeleev table for " + symbol, the atom unchanged, found false.
void CheckAtomNames(const std::string& name, int phase, int atom, bool& found);
// CheckAtomNames on atoms 1..AtomCount of the phase, by their stored names; false
// when a name did not match (the rest are still checked).
bool CheckPhaseAtomNames(int phase);
// True when every name of the list has an element; else the message of the first
// one that has none.
bool AtomListNamesKnown(const std::vector<AtomListEntry>& entries);

// ---- Symmetry operations ----
// The text of operation j of the phase: three rows of ten characters joined by ",  ",
// e.g. "-x+.50    ,    +y      ,    -z+.50" with the leading plus signs blanked.
void FormatSymmetryOperation(int j, int phase, std::string& text);

// acos with the rule of ArcCosSafe and a tolerance of its own around 0.
double ArcCosPhase(double x);

// The angles (degrees) between the phase's moment direction and a*, b*, c* into
// GridResults[1..3]. source 0 takes MomentDirection, 1 the phase's three magnetic
// records in FitObj (MomentDirection when the engine lacks them).
void CalcMagneticAngles(int phase, int source);
// The same angles into angles[1..3] for the direction e[1..3] in the metric m[1..6]
// (A, B, C, then the hk, hl and kl cross terms, the order of MetricTerms).
void MomentAngles(const double m[7], const double e[4], double angles[4]);

// "Show Direct Lattice" from the records rec[1..count] of the current mode (as edited):
// per phase " UNIT CELL,  PHASE " + p, a, b, c, alpha, beta, gamma with their errors
// (from the independent records' errors) and the volume; in the Rietveld mode, per
// magnetic phase " MAGNETIC ANGLES, PHASE " + p with the moment angles and their errors.
// A phase without records in rec shows its own cell.
std::vector<std::string> DirectLatticeLines(const PARREC* rec, int count);

// ---- Site symmetry ----
// A coordinate typed with three or four decimals near a twelfth or an eighth (0.333,
// 0.667, 0.1667, 0.083) stands for that fraction: with the typed value no operation
// maps the site onto itself, and it would be taken for a general position.
double TypedFraction(double x);
using SiteRotation = std::array<std::array<double, 3>, 3>;
// The rotation parts (sign of the inversion pass included) of every operation, centring
// and inversion pass of the phase that maps the position x onto itself, modulo cell
// translations; the identity is always among them. Their number is the general
// multiplicity over the site's multiplicity.
std::vector<SiteRotation> SiteOperations(const LATTICE& phase, const double x[3]);
// True when the group leaves the origin free along the axis (0 x, 1 y, 2 z): no
// inversion, and every operation keeps the axis (a polar direction). Then the
// coordinates along it are known only up to a common shift, and one atom's must be held.
bool OriginFreeAlong(const LATTICE& phase, int axis);
// The occupation of a fully occupied site at x: the structure factor sums each atom
// over every operation, so an atom on a special position meets itself that often.
double FullSiteOccupation(const LATTICE& phase, const double x[3]);

// How the site symmetry ties one parameter of an atom: free, fixed, or following an
// earlier parameter of the same atom (value = A x source + B).
struct ParameterTie {
  int Kind = 0;    // 0 free, 1 fixed, 2 linked
  int Source = 0;  // linked: the earlier parameter (0-based); fixed: -1 when the site alone sets it
  double A = 1, B = 0;
};
// Ties of x, y, z: the site operations leave only the displacements in the null space
// of their (R - I); dependent coordinates follow earlier free ones or are fixed.
std::array<ParameterTie, 3> CoordinateTies(const LATTICE& phase, const double x[3]);
// Ties of the anisotropic terms T11, T12, T13, T22, T23, T33 (in this order): the site
// operations keep the tensor (R T R^T = T), with the exponent's terms divided by the
// cell edges. A term the site sets to zero is fixed, one equal to a multiple of an
// earlier free term is linked to it (B = 0); a term the site ties to several others is
// fixed at its value.
std::array<ParameterTie, 6> AnisotropicTies(const LATTICE& phase, const double x[3]);

// ---- Coordinate links of symmetry images in ParamArray (Rietveld layout) ----
// Ties the coordinate records of phase p's atoms to the ticked atoms of phase p - 1
// by the symmetry of phase p - 1; only atoms 1..AtomCount of phase p are written.
void LinkAtomParamsBySymmetry(int p);
// Ties the images a mode-2 expansion appended to phase p to the atoms it had before.
void LinkExpandedAtomParams(int p);

// ---- State of the dialog-form buttons ----
// The phase that the space-group buttons act on.
extern int CurrentPhase;
// Set by the "Browse" button.
extern bool BrowseRequested;
void ResetCrystallographyState();

// ---- Texts of the space-group buttons ----
// The lines of "Show Space Gr." for the phase as loaded: lattice and centric flag,
// the two symbols, the centring vectors and the operations.
std::vector<std::string> SpaceGroupDescription(int phase);
// One line per record of the space-group table into InfoText: crystal system, number,
// setting and symbol in upper case. InfoText.Count := the number of lines.
void ListAllSpaceGroups();
