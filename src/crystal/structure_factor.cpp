#include "crystal/structure_factor.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/common.h"
#include "core/least_squares.h"
#include "core/param_layout.h"
#include "core/unit_powers.h"
#include "crystal/phase_metric.h"

double CurrentInvD2 = 0.0;

void ResetStructureFactorState() { CurrentInvD2 = 0.0; }

const PARREC* FitRecordsAt(int first, int count) {
  if (!FitObj || first < 1 || count < 0) return nullptr;
  const int last = std::min(FitObj->NPar, static_cast<int>(FitObj->Params.size()) - 1);
  if (first + count - 1 > last) return nullptr;
  return &FitObj->Params[static_cast<std::size_t>(first)];
}

namespace {

// Moment direction of a magnetic phase from the chosen source.
void MomentDirectionOf(int phase, int source, double e[3]) {
  const LATTICE& p = Phases[phase];
  const PARREC* r = source == 1 ? FitRecordsAt(ParamBlockOffset(MagneticParamBlock) + 3 * (phase - 1) + 1, 3)
                                : nullptr;
  for (int i = 0; i < 3; ++i) e[i] = r ? r[i].Value : p.MomentDirection[i + 1];
}

// The atom values the sum needs, gathered so that the loop over atoms reads one
// contiguous block.
struct AtomTerm {
  int Index;  // the atom's number in the phase
  double W0;  // occupation x amplitude
  double X, Y, Z;
  double T11, T12, T13, T22, T23, T33;
  bool Isotropic;
};

int SignOf(double x) { return x > 0 ? 1 : (x < 0 ? -1 : 0); }

// exp(2 pi i m x_u) for m = 0..Built[u]-1 of the three coordinates of one point (an
// atom, or an operation's translation), kept while the point stays where it is: every
// reflection of a pass reads them instead of taking sines of its own.
struct PowerSlot {
  double Key[3] = {0, 0, 0};
  int Built[3] = {0, 0, 0};
  double C[3][MaxTabulatedIndex + 1];
  double S[3][MaxTabulatedIndex + 1];
};
// Per phase, so that phases refined together do not take each other's places.
std::array<std::array<PowerSlot, MaxAtoms>, MaxPhases> AtomPowers;
std::array<std::array<PowerSlot, MaxSymmetryOperations>, MaxPhases> TranslationPowers;

// The slot holding the point, with powers up to need[u] of each coordinate.
const PowerSlot& PowersOf(PowerSlot& slot, const double key[3], const int need[3]) {
  for (int u = 0; u < 3; ++u) {
    if (!(slot.Key[u] == key[u])) {
      slot.Key[u] = key[u];
      slot.Built[u] = 0;
    }
    if (need[u] >= slot.Built[u]) {
      // Built in whole runs between restarts of the recurrence.
      const int count = std::min(MaxTabulatedIndex + 1, (need[u] / UnitPowerRestart + 1) * UnitPowerRestart);
      UnitPowers(key[u], count, slot.C[u], slot.S[u]);
      slot.Built[u] = count;
    }
  }
  return slot;
}

}  // namespace

void PrepareImagePhases(int phase, int h, int k, int l, const OperationTerms& terms, ImagePhases& f) {
  f.Terms = &terms;
  f.Phase = phase;
  f.Tabulated = false;
  f.OperationCount = 0;
  if (phase < 1 || phase > MaxPhases) return;
  const LATTICE& p = Phases[phase];
  const int nOps = std::clamp(p.OperationCount, 0, MaxSymmetryOperations);
  f.OperationCount = nOps;
  const int hkl[3] = {h, k, l};
  int hklNeed[3];
  for (int u = 0; u < 3; ++u) {
    hklNeed[u] = std::abs(hkl[u]);
    if (hklNeed[u] > MaxTabulatedIndex) return;
  }
  f.Need[0] = f.Need[1] = f.Need[2] = 0;
  for (int j = 0; j < nOps; ++j)
    for (int u = 0; u < 3; ++u) {
      const double v = terms.hr[j][u];
      // Rotations of the table's groups turn integer indices into integer indices;
      // anything else is summed with a sine of its own.
      if (!(std::fabs(v) <= MaxTabulatedIndex) || v != std::trunc(v)) return;
      const int m = static_cast<int>(std::fabs(v));
      f.Index[j][u] = static_cast<unsigned char>(m);
      f.Sign[j][u] = static_cast<signed char>(v < 0 ? -1 : 1);
      f.Need[u] = std::max(f.Need[u], m);
    }
  // exp(2 pi i hT_j) = product over the coordinates of exp(2 pi i h_u T_uj).
  for (int j = 0; j < nOps; ++j) {
    const double key[3] = {p.Translation[1][j + 1], p.Translation[2][j + 1], p.Translation[3][j + 1]};
    if (key[0] == 0 && key[1] == 0 && key[2] == 0) {
      f.TransCos[j] = 1;
      f.TransSin[j] = 0;
      continue;
    }
    PowerSlot& slot = TranslationPowers[static_cast<std::size_t>(phase - 1)][static_cast<std::size_t>(j)];
    const PowerSlot& t = PowersOf(slot, key, hklNeed);
    double c = 1, s = 0;
    for (int u = 0; u < 3; ++u) {
      const double cc = t.C[u][hklNeed[u]], ss = hkl[u] < 0 ? -t.S[u][hklNeed[u]] : t.S[u][hklNeed[u]];
      const double cn = c * cc - s * ss;
      s = c * ss + s * cc;
      c = cn;
    }
    f.TransCos[j] = c;
    f.TransSin[j] = s;
  }
  f.Tabulated = true;
}

void AtomImagePhases(const ImagePhases& f, int atom, double x, double y, double z, double* pc, double* ps) {
  const int nOps = f.OperationCount;
  if (!f.Tabulated || atom < 1 || atom > MaxAtoms) {
    const OperationTerms& t = *f.Terms;
    for (int j = 0; j < nOps; ++j) {
      const double phi = TwoPi * (t.hr[j][0] * x + t.hr[j][1] * y + t.hr[j][2] * z + t.hT[j]);
      pc[j] = std::cos(phi);
      ps[j] = std::sin(phi);
    }
    return;
  }
  const double key[3] = {x, y, z};
  PowerSlot& slot = AtomPowers[static_cast<std::size_t>(f.Phase - 1)][static_cast<std::size_t>(atom - 1)];
  const PowerSlot& a = PowersOf(slot, key, f.Need);
  for (int j = 0; j < nOps; ++j) {
    double c = f.TransCos[j], s = f.TransSin[j];
    for (int u = 0; u < 3; ++u) {
      const int m = f.Index[j][u];
      const double cc = a.C[u][m], ss = f.Sign[j][u] * a.S[u][m];
      const double cn = c * cc - s * ss;
      s = c * ss + s * cc;
      c = cn;
    }
    pc[j] = c;
    ps[j] = s;
  }
}

void MagneticOrientationFactor(int phase, int source, bool withDerivs, int h, int k, int l, double& f,
                               double& d1, double& d2, double& d3) {
  f = 1.0;
  if (phase < 1 || phase > MaxPhases || PhaseMagnetic[phase] != 1) return;
  f = 0;
  d1 = d2 = d3 = 0;
  const LATTICE& p = Phases[phase];
  double e[3], me[3];
  MomentDirectionOf(phase, source, e);
  MetricTimes(p, e, me);
  const double eLen = std::max(1.0E-7, std::sqrt(std::fabs(e[0] * me[0] + e[1] * me[1] + e[2] * me[2])));
  const double e2 = eLen * eLen;
  const int n = std::clamp(p.OperationCount, 0, MaxSymmetryOperations);
  for (int j = 1; j <= n; ++j) {
    const double q[3] = {
        static_cast<double>(Round(h * p.Rotation[1][1][j] + k * p.Rotation[2][1][j] + l * p.Rotation[3][1][j])),
        static_cast<double>(Round(h * p.Rotation[1][2][j] + k * p.Rotation[2][2][j] + l * p.Rotation[3][2][j])),
        static_cast<double>(Round(h * p.Rotation[1][3][j] + k * p.Rotation[2][3][j] + l * p.Rotation[3][3][j]))};
    double mq[3];
    MetricTimes(p, q, mq);
    const double qLen = std::max(1.0E-7, std::sqrt(std::fabs(q[0] * mq[0] + q[1] * mq[1] + q[2] * mq[2])));
    const double c = (q[0] * me[0] + q[1] * me[1] + q[2] * me[2]) / (qLen * eLen);
    if (1 - c * c <= 0) continue;
    f += (1 - c * c) / n;
    if (withDerivs) {
      // d(1 - c^2) = -2 c dc, with dc/de = G q / (|q| |e|) - c G e / |e|^2.
      const double g = -2 * c / n;
      d1 += g * (mq[0] / (qLen * eLen) - c * me[0] / e2);
      d2 += g * (mq[1] / (qLen * eLen) - c * me[1] / e2);
      d3 += g * (mq[2] / (qLen * eLen) - c * me[2] / e2);
    }
  }
  f = std::sqrt(f);
}

void CalcStructureFactor(int fromParams, int phase, int h, int k, int l, int paramBase, double& fCos,
                         double& fSin, double& fMag) {
  fCos = 0;
  fSin = 0;
  fMag = 1.0;
  if (phase < 1 || phase > MaxPhases) return;
  const LATTICE& p = Phases[phase];
  const int nOps = std::clamp(p.OperationCount, 0, MaxSymmetryOperations);
  const int nCent = std::clamp(p.CentringCount, 0, 3);
  const int nAtoms = std::clamp(p.AtomCount, 0, MaxAtoms);
  const bool magnetic = PhaseMagnetic[phase] != 0;
  const double invD2 = CurrentInvD2;

  // Gather the atoms with a non-zero weight.
  AtomTerm atoms[MaxAtoms];
  int count = 0;
  bool anyAnisotropic = false;
  const double s2 = 0.25 * invD2;
  for (int i = 1; i <= nAtoms; ++i) {
    const ATOM& a = Atoms[i][phase];
    const PARREC* r = fromParams == 1 ? FitRecordsAt(paramBase + 10 * i + 1, 10) : nullptr;
    double v[10];
    if (r) {
      for (int t = 0; t < 10; ++t) v[t] = r[t].Value;
    } else {
      const double own[10] = {a.Occupation, a.X, a.Y, a.Z, a.T11, a.T12, a.T13, a.T22, a.T23, a.T33};
      std::copy(own, own + 10, v);
    }
    double b;
    if (!magnetic) {
      b = a.ScatLength;
    } else {
      const auto& ff = a.FormFactor;
      b = MagneticAmplitude * SignOf(a.Moment) *
          (ff[1] * std::exp(-ff[2] * s2) + ff[3] * std::exp(-ff[4] * s2) + ff[5] * std::exp(-ff[6] * s2) + ff[7]);
    }
    const double w0 = v[0] * b;
    if (w0 == 0) continue;
    atoms[count++] = {i, w0, v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], a.Isotropic};
    anyAnisotropic = anyAnisotropic || !a.Isotropic;
  }

  if (count > 0 && nOps > 0) {
    // Per operation: the indices rotated into the atom's frame (h . R x = hr . x), the
    // phase of the translation, and the terms of the anisotropic exponent.
    OperationTerms terms;
    CalcOperationTerms(p, h, k, l, anyAnisotropic, terms);
    const auto& aq = terms.aq;

    // The centring translations shift every phase by the same angle, so their sum is
    // one complex factor (cSum, sSum) of the whole reflection.
    double cSum = 1, sSum = 0;
    for (int c = 1; c <= nCent; ++c) {
      const double theta = TwoPi * (h * p.Centring[1][c] + k * p.Centring[2][c] + l * p.Centring[3][c]);
      cSum += std::cos(theta);
      sSum += std::sin(theta);
    }

    ImagePhases f;
    PrepareImagePhases(phase, h, k, l, terms, f);

    // Extended precision across the atoms: hundreds of them, whose sums may cancel. The
    // images of one atom (at most 48) are summed in double.
    long double accCos = 0, accSin = 0;
    const double centringFactor = nCent + 1;
    double pc[MaxSymmetryOperations], ps[MaxSymmetryOperations];  // exp(i phi_j) of the atom
    for (int i = 0; i < count; ++i) {
      const AtomTerm& a = atoms[i];
      AtomImagePhases(f, a.Index, a.X, a.Y, a.Z, pc, ps);
      const double w = centringFactor * a.W0;
      double atomCos = 0, atomSin = 0;
      if (a.Isotropic) {
        for (int j = 0; j < nOps; ++j) {
          atomCos += pc[j];
          atomSin += ps[j];
        }
        const double wt = w * std::exp(-a.T11 * invD2 * 0.25);
        atomCos *= wt;
        atomSin *= wt;
      } else {
        for (int j = 0; j < nOps; ++j) {
          const double* q = aq[j];
          const double wt = w * std::exp(-(a.T11 * q[0] + a.T22 * q[1] + a.T33 * q[2] + a.T12 * q[3] +
                                           a.T13 * q[4] + a.T23 * q[5]));
          atomCos += wt * pc[j];
          atomSin += wt * ps[j];
        }
      }
      accCos += atomCos;
      accSin += atomSin;
    }
    const long double re = cSum * accCos - sSum * accSin;
    if (p.Centric == 1) {
      fCos = static_cast<double>(2 * re);
    } else {
      fCos = static_cast<double>(re);
      fSin = static_cast<double>(cSum * accSin + sSum * accCos);
    }
  }

  double d1 = 0, d2 = 0, d3 = 0;
  MagneticOrientationFactor(phase, fromParams, false, h, k, l, fMag, d1, d2, d3);
}

void CalcMaxFactors(double& maxF, double& maxFm, int phase) {
  maxF = 0.0001;
  maxFm = 0.0001;
  if (phase < 1 || phase > MaxPhases) return;
  LATTICE& p = Phases[phase];
  const int n = std::clamp(p.HklCount, 0, MaxHklEntries);
  for (int i = 1; i <= n; ++i) {
    const HKLREC& r = Hkls[i][phase];
    maxF = std::max(maxF, std::sqrt(r.FCos * r.FCos + r.FSin * r.FSin));
    maxFm = std::max(maxFm, r.FMag);
  }
  p.MaxF = maxF;
  p.MaxFm = maxFm;
}

void CalcOperationTerms(const LATTICE& phase, double h, double k, double l, bool withAniso, OperationTerms& t) {
  const int nOps = std::clamp(phase.OperationCount, 0, MaxSymmetryOperations);
  const double ia = phase.CellCopy[1] > 0 ? 1 / phase.CellCopy[1] : 0;
  const double ib = phase.CellCopy[2] > 0 ? 1 / phase.CellCopy[2] : 0;
  const double ic = phase.CellCopy[3] > 0 ? 1 / phase.CellCopy[3] : 0;
  for (int j = 1; j <= nOps; ++j) {
    double* r = t.hr[j - 1];
    for (int u = 1; u <= 3; ++u)
      r[u - 1] = h * phase.Rotation[1][u][j] + k * phase.Rotation[2][u][j] + l * phase.Rotation[3][u][j];
    t.hT[j - 1] = h * phase.Translation[1][j] + k * phase.Translation[2][j] + l * phase.Translation[3][j];
    if (!withAniso) continue;
    const double p1 = r[0] * ia, p2 = r[1] * ib, p3 = r[2] * ic;
    double* q = t.aq[j - 1];
    q[0] = p1 * p1;
    q[1] = p2 * p2;
    q[2] = p3 * p3;
    q[3] = 2 * p1 * p2;
    q[4] = 2 * p1 * p3;
    q[5] = 2 * p2 * p3;
  }
}
