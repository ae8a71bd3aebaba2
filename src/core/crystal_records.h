#pragma once
// The crystal records and the arrays that hold them: phases, atoms, reflections
// and the observed d-spacings of the indexing mode.
//
// The records are plain data (no pointers, no heap): a whole phase or atom is
// copied with "=", a list is cleared by assigning a default record, and the byte
// sizes stay those the rest of the program was designed around. Small arrays inside
// a record are 1-based like their description (Array1); strings inside a record
// have a fixed capacity and are cut at it (ShortString).
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

// N elements indexed 1..N, stored without a spare element 0 so that a record keeps
// its size. Index 0 or N + 1 is a programming error (checked in debug builds).
template <class T, int N>
struct Array1 {
  static_assert(N > 0);
  T Items[N] = {};

  T& operator[](int i) {
    assert(i >= 1 && i <= N);
    return Items[i - 1];
  }
  const T& operator[](int i) const {
    assert(i >= 1 && i <= N);
    return Items[i - 1];
  }
  static constexpr int size() { return N; }
  T* begin() { return Items; }
  T* end() { return Items + N; }
  const T* begin() const { return Items; }
  const T* end() const { return Items + N; }
  friend bool operator==(const Array1&, const Array1&) = default;
};

// A string of at most N characters held inside the record (length byte, then the
// characters). Longer texts are cut to N characters when assigned.
template <int N>
struct ShortString {
  static_assert(N > 0 && N < 256);
  std::uint8_t Length = 0;
  char Chars[N] = {};

  ShortString() = default;
  ShortString(std::string_view text) { assign(text); }
  ShortString& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  ShortString& operator=(const std::string& text) { return *this = std::string_view(text); }
  ShortString& operator=(const char* text) { return *this = std::string_view(text ? text : ""); }

  void assign(std::string_view text) {
    std::size_t n = text.size() < static_cast<std::size_t>(N) ? text.size() : static_cast<std::size_t>(N);
    std::memset(Chars, 0, sizeof Chars);
    if (n > 0) std::memcpy(Chars, text.data(), n);
    Length = static_cast<std::uint8_t>(n);
  }
  std::string_view view() const { return {Chars, Length <= N ? Length : static_cast<std::size_t>(N)}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }
  bool empty() const { return Length == 0; }
  static constexpr int capacity() { return N; }

  friend bool operator==(const ShortString& a, const ShortString& b) { return a.view() == b.view(); }
  friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }
};

constexpr int MaxPhases = 6;
constexpr int MaxAtoms = 200;          // atoms per phase
constexpr int MaxHklEntries = 4000;    // reflections per phase the array holds
constexpr int MaxDSpacings = 200;      // observed lines of the indexing mode
constexpr int MaxSymmetryOperations = 48;

// A 3 x 3 matrix for each of the 48 operations: [output coordinate][input coordinate][operation].
using OperationMatrices = Array1<Array1<Array1<double, MaxSymmetryOperations>, 3>, 3>;

// One crystal phase.
struct LATTICE {
  double A = 0, B = 0, C = 0;                  // cell edges, Angstrom
  double Alpha = 0, Beta = 0, Gamma = 0;       // cell angles, degrees
  Array1<double, 6> ReciprocalCell;            // a*, b*, c*, alpha*, beta*, gamma*
  Array1<double, 6> SavedCell;                 // direct cell kept before refined values are taken over
  Array1<double, 6> CellErrors;                // errors of a, b, c, alpha, beta, gamma after a fit
  double Volume = 0;                           // Angstrom^3
  double VolumeCopy = 0;
  double FitVolume = 0;                        // volume from the refined parameters
  // Profile values of the phase taken over from the last fit; the scale starts at 1
  // for a ready-made test phase.
  double PhaseScale = 0;
  double PhaseWidth0 = 0;
  double PhaseWidth1 = 0;
  Array1<double, 6> MetricTerms;               // (a*)^2, (b*)^2, (c*)^2, hk, hl, kl terms
  Array1<double, 6> MetricCopy;                // copy of MetricTerms
  Array1<double, 3> CellCopy;                  // a, b, c at the last cell entry or hkl generation
  double MaxF = 0;                             // largest structure-factor modulus of the list
  double MaxFm = 0;                            // largest magnetic factor of the list
  int CrystalSystem = 0;                       // 1 triclinic .. 7 rhombohedral
  int LatticeType = 0;                         // 0..6 into "PABCFIR"
  int GroupNumber = 0;                         // 0 = none
  int Setting = 0;                             // 1 or 2
  int ClassCode = 0;
  int Centric = 0;                             // 1: inversion at the origin implied
  ShortString<7> SchoenfliesSymbol;
  ShortString<7> GroupSymbol;                  // Hermann-Mauguin symbol or non-standard group name
  int AtomCount = 0;                           // 0..MaxAtoms
  int HklCount = 0;
  int OperationCount = 0;                      // 1..48
  int CentringCount = 0;                       // 0..3
  OperationMatrices Rotation;                  // [t][c][j]: x'_t = sum_c Rotation[t][c][j] x_c + Translation[t][j]
  Array1<Array1<double, MaxSymmetryOperations>, 3> Translation;  // [coordinate][operation]
  Array1<Array1<double, 3>, 3> Centring;       // [coordinate][translation]
  OperationMatrices MagneticRotation;          // operations acting on the moment of a magnetic phase
  double AnisoNorm = 0;                        // largest squared-index term of the reflection list
  double CellBoundPercent = 0;                 // width of the cell bounds of a fit, percent
  double AtomBoundPercent = 0;                 // width of the coordinate bounds of a fit, percent
  Array1<double, 3> MomentDirection;           // direction cosines of the moment (or h0, k0, l0 of the spin plane)
  Array1<double, 12> Anisotropy;
  bool IsMagnetic = false;                     // mirrors PhaseMagnetic
  bool NonStdFromFile = false;
  bool NonStdFromScreen = false;
  bool NonStdFromDataBase = false;
};

// One atom of a phase.
struct ATOM {
  double Occupation = 0;
  double X = 0, Y = 0, Z = 0;                  // fractional coordinates
  double T11 = 0, T12 = 0, T13 = 0, T22 = 0, T23 = 0, T33 = 0;  // T11 alone is B for an isotropic atom
  Array1<double, 10> ParamErrors;              // errors of occupation, x, y, z, T11..T33
  ShortString<7> Name;                         // upper case, element symbol first
  double Weight = 0;
  double Radius = 0;                           // Angstrom
  double ScatLength = 0;                       // 1e-12 cm; 0 in a magnetic phase
  double ScatCross = 0;                        // barn
  double AbsCross = 0;                         // barn
  bool FoundByFourier = false;
  Array1<double, 7> FormFactor;                // A, a, B, b, C, c, D of the magnetic form factor
  ShortString<7> IonName;                      // magnetic ion: symbol and charge
  double Moment = 0;                           // negative: reversed moment
  bool MagneticTick = false;
  bool Isotropic = false;
};

// One reflection of a phase.
struct HKLREC {
  int H = 0, K = 0, L = 0;
  int Multiplicity = 0;
  double FCos = 0;                             // real part of the structure factor
  double FSin = 0;                             // imaginary part
  double FMag = 0;                             // magnetic orientation factor
  double D = 0;                                // d-spacing, Angstrom
  double WorkValue = 1.0;                      // intensity weight of the profile model
  bool Assigned = false;
};

// One observed line of the indexing mode.
struct DSPREC {
  double D = 0;                                // observed d; negative keeps the line out of assignment
  double Error = 0;
  double DCalc = 0;
  double X = 0;                                // observed position in PosUnits
  double XCalc = 0;
  int H = 0, K = 0, L = 0;
  int HklIndex = 0;                            // index in its phase's reflection list
  int Phase = 0;
  bool Assigned = false;
};

static_assert(sizeof(int) == 4 && sizeof(double) == 8);
static_assert(sizeof(LATTICE) == 8720);
static_assert(sizeof(ATOM) == 296);
static_assert(sizeof(HKLREC) == 64);
static_assert(sizeof(DSPREC) == 64);
static_assert(std::is_trivially_copyable_v<LATTICE> && std::is_standard_layout_v<LATTICE>);
static_assert(std::is_trivially_copyable_v<ATOM> && std::is_standard_layout_v<ATOM>);
static_assert(std::is_trivially_copyable_v<HKLREC> && std::is_trivially_copyable_v<DSPREC>);

// ---- The crystal arrays ----
// Phases[0] exists and is never a phase in use.
extern std::array<LATTICE, MaxPhases + 1> Phases;                                   // [0..6]
// Atoms[atom][phase]: atom by atom, the phase the inner index.
extern std::array<std::array<ATOM, MaxPhases + 1>, MaxAtoms + 1> Atoms;            // [1..200][1..6]
// Hkls[reflection][phase]: reflection by reflection, the phase the inner index.
extern std::array<std::array<HKLREC, MaxPhases + 1>, MaxHklEntries + 1> Hkls;      // [1..4000][1..6]
extern std::array<DSPREC, MaxDSpacings + 1> DSpacings;                              // [1..200]
extern int DSpacingCount;
extern std::array<int, MaxPhases + 1> PhaseMagnetic;      // [1..6]: 1 when the phase is magnetic
extern std::array<bool, MaxPhases + 1> PhaseAnisotropic;  // [1..6]: the phase has anisotropy parameters

// Every record back to its default, every count and flag to 0.
void ResetCrystalRecords();
