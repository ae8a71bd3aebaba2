#pragma once
// The structure factor of a reflection (nuclear or magnetic, isotropic or anisotropic
// thermal motion, summed over the symmetry operations and centring translations of the
// phase), the magnetic orientation factor, and the largest factors of a reflection list.
#include "core/crystal_records.h"

struct PARREC;

// The magnetic scattering amplitude: 0.539 x 10^-12 cm per unit of spin, that is per
// two Bohr magnetons (0.2695 per Bohr magneton). Moments are typed, stored and reported
// in Bohr magnetons; the fit's occupation record of an atom of a magnetic phase holds
// |moment| x occupation in units of spin, which the amplitude multiplies.
constexpr double MagneticAmplitude = 0.539;
constexpr double BohrMagnetonsPerSpin = 2.0;
// The occupation record of a magnetic atom from its moment (mu_B) and occupation.
inline double MomentRecordValue(double moment, double occupation) {
  return (moment < 0 ? -moment : moment) / BohrMagnetonsPerSpin * occupation;
}
// The size of the moment (mu_B) that an occupation record gives; occupation 0 counts as 1.
inline double MomentOfRecord(double record, double occupation) {
  return record * BohrMagnetonsPerSpin / (occupation != 0 ? (occupation < 0 ? -occupation : occupation) : 1.0);
}

// 1/d^2 of the reflection being computed. Every caller of CalcStructureFactor sets it
// first: the magnetic form factor and the isotropic thermal factor read it.
extern double CurrentInvD2;

// fromParams 0 takes each atom's occupation, position and thermal values from its
// record; 1 takes them from FitObj's ten records after paramBase + 10 x atom index
// (occupation, x, y, z, T11, T12, T13, T22, T23, T33), and the moment direction of a
// magnetic phase from its three magnetic records. An atom whose records lie past the
// engine's record count is taken from its own record.
//
// Every term carries the factor CentringCount + 1 on top of the sum over the centring
// translations; a centric phase (inversion implied) doubles the cosine sum and has no
// imaginary part. fMag is the magnetic orientation factor, 1 for a non-magnetic phase.
void CalcStructureFactor(int fromParams, int phase, int h, int k, int l, int paramBase, double& fCos,
                         double& fSin, double& fMag);

// f := the magnetic orientation factor of (h, k, l): the square root of the mean over the
// operations of 1 - cos^2 of the angle between the moment direction and the rotated
// scattering vector; 1 (and nothing else written) for a phase that is not magnetic.
// source 0 takes the phase's MomentDirection, 1 FitObj's three magnetic records of the
// phase. withDerivs: d1..d3 receive the derivatives of f^2 by the three direction values.
void MagneticOrientationFactor(int phase, int source, bool withDerivs, int h, int k, int l, double& f,
                               double& d1, double& d2, double& d3);

// maxF := max(0.0001, the largest |F| of the phase's list), maxFm := max(0.0001, the
// largest FMag); both also go to the phase's MaxF and MaxFm.
void CalcMaxFactors(double& maxF, double& maxFm, int phase);

// FitObj's records first..first + count - 1, or null when the engine does not exist or
// they are not all among its records 1..NPar.
const PARREC* FitRecordsAt(int first, int count);

// CurrentInvD2 back to 0.
void ResetStructureFactorState();

// Per symmetry operation of a phase, for the reflection (h, k, l): the indices rotated
// into the atoms' frame (h . R x = hr . x), the phase of the translation, and the six
// terms of the anisotropic exponent (from the edges in CellCopy). Fills entries
// 0..OperationCount-1; the anisotropic terms only when `withAniso`.
struct OperationTerms {
  double hr[MaxSymmetryOperations][3];
  double hT[MaxSymmetryOperations];
  double aq[MaxSymmetryOperations][6];
};
void CalcOperationTerms(const LATTICE& phase, double h, double k, double l, bool withAniso, OperationTerms& t);

// The largest |index| whose powers are kept in tables; larger ones are summed with a
// sine and cosine of each image.
inline constexpr int MaxTabulatedIndex = 64;

// exp(i phi_j), phi_j = 2 pi (hr_j . x + hT_j), of the images of an atom for one
// reflection. The powers exp(2 pi i m x_u) of each coordinate and of each operation's
// translation are the same for every reflection: they are kept per phase, atom number
// and operation, made by recurrence along the index and made again when a
// value moves, so that a reflection multiplies three of them per image.
struct ImagePhases {
  const OperationTerms* Terms = nullptr;
  int Phase = 0;
  int OperationCount = 0;
  bool Tabulated = false;                      // every rotated index a whole number within the tables
  int Need[3] = {0, 0, 0};                     // largest |m| per coordinate
  unsigned char Index[MaxSymmetryOperations][3];  // |m| of operation j and coordinate u
  signed char Sign[MaxSymmetryOperations][3];     // and its sign
  double TransCos[MaxSymmetryOperations], TransSin[MaxSymmetryOperations];  // exp(2 pi i hT_j)
};
// f for reflection (h, k, l) of the phase from its operation terms (which f refers to).
void PrepareImagePhases(int phase, int h, int k, int l, const OperationTerms& terms, ImagePhases& f);
// pc[j] + i ps[j] := exp(i phi_j) for j = 0..OperationCount-1 of atom number `atom`
// (1..MaxAtoms: the slot of its tables) of f's phase at (x, y, z).
void AtomImagePhases(const ImagePhases& f, int atom, double x, double y, double z, double* pc, double* ps);
