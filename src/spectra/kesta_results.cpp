/*
 * Turns the results of a peak or exponential fit into listing lines and other tables, and sets up
 * the start records of two fit kinds. KestaResultLines reads ParamArray in one of two record
 * layouts chosen by ArithmVariant. MarkedCount and PointModels tell it where each peak's records
 * lie, and it adds the engine's figures from FitObj; SaveKestaResults writes those lines out.
 * PrepareSymmetricPairs fills FitObj and ParamArray together for the symmetric-pairs variant, and
 * AppendFittedPeaksToTirsal reads either layout back into TirsalPeaks. The convoluted-exponential
 * functions work on FitObj's five records: SetConvExpoDefaults, then FitConvolutedExpo, then
 * ListConvExpoResults.
 */
#include "spectra/kesta_results.h"

#include <algorithm>
#include <cmath>

#include "core/analysis_state.h"
#include "core/exchange.h"
#include "core/least_squares.h"
#include "core/number_text.h"
#include "core/param_layout.h"
#include "core/peak_model.h"
#include "core/peak_search.h"
#include "core/messages.h"
#include "core/spectrum.h"
#include "crystal/peak_functions.h"
#include "spectra/kesta.h"
#include "spectra/tirsal.h"

// Index 0 is unused so that a name's index equals its record number, and every name is eleven
// characters long so the names line up in the listing.
const std::array<std::string, 6> ConvExpNames = {"",           "Background ", "Amplitude  ",
                                                "Halflife   ", "Resolution ", "T_0        "};

namespace {

// Removes every blank, so an error figure follows its separator directly instead of carrying the
// width it was formatted to.
std::string NoBlanks(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

std::string Pad8(std::string s) {
  PadLeftTo(s, 8);
  return s;
}

// A record of ParamArray; out-of-range indices read as an empty record, so a
// damaged count can never reach past the array.
const PARREC& Rec(int k) {
  static const PARREC empty{};
  return k >= 1 && k <= MaxPar ? ParamArray[static_cast<size_t>(k)] : empty;
}

std::string ValueErr(const PARREC& r, int w, int d, int we, int de) {
  return FormatReal(w, d, r.Value) + " +- " + FormatReal(we, de, r.Error);
}

// Lists the standard layout. With mc = 3 the records are background 1..6, amplitudes 7..9,
// positions 10..12, W_0 of models 1..6 at 13..18 and W_1 at 19..24, plus two more at 25..26 in
// M2Mode; hence the bases 2 mc + 6 and 2 mc + 12.
void AddStandard(std::vector<std::string>& out, int mc) {
  out.push_back("  Background parameters  ");
  for (int b = 1; b <= 6; ++b)
    out.push_back(" Bck_" + std::to_string(b) + " = " + Pad8(FormatReal(8, 0, Rec(b).Value)) + " +- " +
                  NoBlanks(FormatReal(6, 0, Rec(b).Error)));
  const int w0Base = 2 * mc + 6, w1Base = 2 * mc + 12;
  // A peak's model number picks its W_0 record. A peak index past the PointModels array reads as
  // model 1, and any stored value is clamped into 1..MaxPeakModels, so the width record stays
  // inside the model block.
  auto modelOf = [](int k) {
    const int m = k <= MaxMarkedPoints ? PointModels[static_cast<size_t>(k)] : 1;
    return std::clamp(m, 1, MaxPeakModels);
  };
  out.push_back(" ");
  out.push_back("  Peak amplitudes (areas if W1=0)");
  for (int k = 1; k <= mc; ++k) {
    const PARREC& a = Rec(6 + k);
    const PARREC& w = Rec(w0Base + modelOf(k));
    // The area is |amplitude x W_0| of the peak's model, and its error adds the two error terms in
    // quadrature: 100 +- 5 with W_0 = 4 +- 0.2 gives 400 +- hypot(20, 20) = 28.3.
    const double area = std::fabs(a.Value * w.Value);
    const double areaErr = std::hypot(a.Error * w.Value, w.Error * a.Value);
    out.push_back(" Amp." + std::to_string(k) + " = " + Pad8(FormatReal(8, 0, a.Value)) + " +- " +
                  NoBlanks(FormatReal(7, 0, a.Error)) + "  (" + NoBlanks(FormatReal(12, 0, area)) + " +- " +
                  NoBlanks(FormatReal(10, 0, areaErr)) + ")");
  }
  out.push_back(" ");
  out.push_back("  Peak positions ");
  const TSpectrum* s = CurrentSpectrum();
  for (int k = 1; k <= mc; ++k) {
    const PARREC& p = Rec(6 + mc + k);
    // Where a current spectrum exists, its PlaceText reading of the fitted channel is appended to
    // the line.
    out.push_back(" Pos." + NoBlanks(FormatReal(4, 0, k)) + " mod" + NoBlanks(FormatReal(4, 0, modelOf(k))) + " = " +
                  FormatReal(9, 2, p.Value) + " +-" + FormatReal(7, 2, p.Error) +
                  (s ? s->PlaceText(p.Value) : std::string()));
  }
  out.push_back(" ");
  out.push_back("  Widths (2 half-lives) ");
  // All six models are listed, whether or not a marked peak uses them.
  for (int m = 1; m <= 6; ++m)
    out.push_back(" W_0 mod." + std::to_string(m) + " = " + Pad8(FormatReal(9, 2, Rec(w0Base + m).Value)) + " +- " +
                  NoBlanks(FormatReal(7, 2, Rec(w0Base + m).Error)));
  out.push_back(" ");
  for (int m = 1; m <= 6; ++m)
    out.push_back(" W_1 mod." + std::to_string(m) + " = " + Pad8(FormatReal(9, 2, Rec(w1Base + m).Value)) + " +- " +
                  NoBlanks(FormatReal(7, 2, Rec(w1Base + m).Error)));
  if (M2Mode) {
    out.push_back("        ");
    for (int k = 2 * mc + 19; k <= 2 * mc + 20; ++k)
      out.push_back(" " + Rec(k).Name.str() + " = " + Pad8(FormatReal(9, 2, Rec(k).Value)) + " +- " +
                    NoBlanks(FormatReal(7, 2, Rec(k).Error)));
  }
}

// Records: amplitudes 1..MC, distances MC+1..2MC-1, centre 2MC, widths 2MC+1..3MC.
void AddSymmetricPairs(std::vector<std::string>& out, int mc) {
  // With mc = 3 the records are amplitudes 1..3, distances 4..5, the centre 6 and widths 7..9.
  out.push_back("   Amplitudes (areas)");
  for (int k = 1; k <= mc; ++k) out.push_back(" Ampl_" + std::to_string(k) + " = " + ValueErr(Rec(k), 9, 2, 7, 2));
  out.push_back("   Positions");
  for (int k = 1; k <= mc - 1; ++k)
    out.push_back(" Delta_" + std::to_string(k) + " = " + ValueErr(Rec(mc + k), 8, 2, 6, 2));
  out.push_back(" Central position = " + ValueErr(Rec(2 * mc), 8, 2, 6, 2));
  out.push_back("   Widths");
  for (int k = 1; k <= mc; ++k)
    out.push_back(" Width_" + std::to_string(k) + " = " + ValueErr(Rec(2 * mc + k), 8, 2, 6, 2));
}

}  // namespace

std::vector<std::string> KestaResultLines() {
  std::vector<std::string> out;
  // Without a fit engine the control line shows a default-built FITREC and both chi figures stay
  // 0.
  FITREC control;
  double chi2 = 0, chiPlus = 0;
  if (FitObj) {
    control = FitObj->Control;
    chi2 = FitObj->Chi2PerDf;
    chiPlus = FitObj->ChiPlus;
  }
  out.push_back(" Interval " + std::to_string(IntervalFirst) + " - " + std::to_string(IntervalLast) + " " +
                std::to_string(TotalIterations) + " iterations");
  // Every number with an E for its exponent and whole: a delta of 1000000 would not
  // fit six columns.
  out.push_back("step=" + FormatReal(7, 4, control.Step) + ", damp= " + FormatRealShort(7, control.Damp) +
                ", delta= " + FormatRealShort(7, control.Delta) + ", beta= " + FormatRealShort(7, control.Beta));
  out.push_back(" Chi^2 = " + FormatReal(10, 2, chi2) + "      Chi+ = " + FormatReal(6, 2, chiPlus));
  out.push_back(" ");
  // The records of a fit hold at most MaxSearchPeaks peaks.
  const int mc = std::clamp(MarkedCount, 0, MaxSearchPeaks);
  // Only ArithmVariant 1 selects the symmetric-pairs layout; every other value is read as the
  // standard one.
  if (ArithmVariant == 1)
    AddSymmetricPairs(out, mc);
  else
    AddStandard(out, mc);
  return out;
}

void SaveKestaResults() {
  for (const std::string& line : KestaResultLines()) OutputLine(line, 1);
  // Clearing ParamsNotSaved[3] records that this fit's listing has been written.
  ParamsNotSaved[3] = false;
}

bool PrepareSymmetricPairs() {
  const TSpectrum* s = CurrentSpectrum();
  const int mc = std::min(MarkedCount, MaxSearchPeaks);
  // Nothing is changed before this check. The fit needs 3 mc records, and they must fit both
  // ParamArray and the engine's record array.
  if (!s || mc < 1 || !FitObj || 3 * mc > std::min(MaxPar, FitObj->ParCapacity())) return false;
  // This variant has a single width per peak and no model choice, so every marked peak is set to
  // model 1.
  for (int k = 1; k <= mc; ++k) PointModels[static_cast<size_t>(k)] = 1;
  TParameter& fit = *FitObj;
  fit.NPar = 3 * mc;
  // SetDefaults and InitParArray run after NPar is set; each of the 3 mc records is then
  // overwritten field by field below.
  fit.SetDefaults();
  fit.InitParArray();
  auto set = [&fit](int k, double lower, double value, double upper, const std::string& name) {
    PARREC& r = fit.Params[static_cast<size_t>(k)];
    r.N = k;
    r.A = 1.0;
    r.B = 0.0;
    r.Error = 0.0;
    r.Lower = lower;
    r.Value = value;
    r.Upper = upper;
    r.Name = name;
  };
  // A rounded channel outside 0..MaxChannels reads as 0 counts, which the sign test below treats
  // like a positive peak.
  auto countAt = [s](double channel) {
    const long c = std::lround(channel);
    return c >= 0 && c <= MaxChannels ? s->Counts[static_cast<size_t>(c)] : 0.0;
  };
  const double centre = MarkedPos[static_cast<size_t>(mc)];
  for (int k = 1; k < mc; ++k) {
    const std::string n = std::to_string(k);
    // The sign of the data at a marked channel decides the amplitude's side. A count >= 0 allows
    // 0..2 MaxCount starting from 1; a negative count allows -2|MinCount|..0 starting from -1.
    if (countAt(MarkedPos[static_cast<size_t>(k)]) >= 0)
      set(k, 0.0, 1.0, 2 * s->MaxCount, "A" + n);
    else
      set(k, -2 * std::fabs(s->MinCount), -1.0, 0.0, "A" + n);
    // With the centre at 500, a peak at 480 gives d = 20 and bounds 10..30. A peak at 495 gives d
    // = 5 and bounds 0..15, because the lower end is clamped at 0.
    const double d = centre - MarkedPos[static_cast<size_t>(k)];
    // A peak marked right of the centre gives a negative distance: its bounds
    // keep the sign instead of turning round.
    if (d >= 0)
      set(mc + k, std::max(d - 10, 0.0), d, std::min(d + 10, 100000.0), "delta x" + n);
    else
      set(mc + k, std::max(d - 10, -100000.0), d, std::min(d + 10, 0.0), "delta x" + n);
  }
  set(mc, -std::fabs(s->MaxCount), -1.0, 0.0, "A" + std::to_string(mc));
  set(2 * mc, centre, centre, centre, "pos xc");
  // The widths start on the spectrum's width line at their peaks.
  const TWidthLine line = WidthLineFromEnds(s->Width0, s->Width1);
  for (int k = 1; k <= mc; ++k) {
    // WidthLineT places the peak along the analysis interval. The start width is at least one
    // channel, and the upper bound is four times that width.
    const double t = WidthLineT(MarkedPos[static_cast<size_t>(k)], s->AnalysisFirst, s->AnalysisLast);
    const double width = std::max(1.0, WidthLineAt(line, t));
    set(2 * mc + k, 1.0, width, 4 * width, "sigma" + std::to_string(k));
  }
  // ParamArray receives the same 3 mc records straight away, in the layout AddSymmetricPairs
  // reads.
  for (int k = 1; k <= 3 * mc; ++k) ParamArray[static_cast<size_t>(k)] = fit.Params[static_cast<size_t>(k)];
  NoteParamArrayFormed(3, false);
  return true;
}

namespace {

// A channel position in the spectrum's X units (linear between channels) and
// the local X step per channel; the channel itself where X is not an axis.
void ChannelToAxis(const TSpectrum* s, double channel, double& x, double& perChannel) {
  // Only the step between the floor channel and the next one is used: X[10] = 2.0 and X[11] = 2.1
  // turn channel 10.4 into 2.04 with 0.1 per channel. The floor is clamped to 1..MaxChannels - 1
  // so that c + 1 stays inside X.
  x = channel;
  perChannel = 1.0;
  if (!s || s->Kind == 0) return;
  const int c = std::clamp(static_cast<int>(std::floor(channel)), 1, MaxChannels - 1);
  const double step = s->X[static_cast<size_t>(c + 1)] - s->X[static_cast<size_t>(c)];
  // A zero, NaN or infinite step leaves the channel itself and a step of 1, as for a spectrum
  // without an axis.
  if (!(step != 0) || !std::isfinite(step)) return;
  x = s->X[static_cast<size_t>(c)] + (channel - c) * step;
  perChannel = step;
}

}  // namespace

int AppendFittedPeaksToTirsal() {
  const int mc = std::clamp(MarkedCount, 0, MaxSearchPeaks);
  const TSpectrum* s = CurrentSpectrum();
  std::vector<TirsalPeakRec> found;
  if (ArithmVariant == 1) {
    // Distances are measured on the axis outwards from the centre, as |X(centre + |d|) -
    // X(centre)|. Pairs on either side at the same distance therefore land at the same position,
    // and the distance error is scaled by the local step at the peak.
    const double centre = Rec(2 * mc).Value;
    double xc = 0, unit = 1;
    ChannelToAxis(s, centre, xc, unit);
    for (int k = 1; k < mc; ++k) {
      const PARREC& a = Rec(k);
      const PARREC& d = Rec(mc + k);
      const PARREC& w = Rec(2 * mc + k);
      double x = 0, perChannel = 1;
      ChannelToAxis(s, centre + std::fabs(d.Value), x, perChannel);
      found.push_back({std::fabs(x - xc), std::fabs(d.Error * perChannel), std::fabs(a.Value * w.Value),
                       std::hypot(a.Error * w.Value, w.Error * a.Value), w.Value, w.Error});
    }
  } else {
    const int w0Base = 2 * mc + 6;
    for (int k = 1; k <= mc; ++k) {
      // This is the same model lookup as in the listing, so the area uses the W_0 that the peak
      // was fitted with.
      const int m = std::clamp(k <= MaxMarkedPoints ? PointModels[static_cast<size_t>(k)] : 1, 1, MaxPeakModels);
      const PARREC& a = Rec(6 + k);
      const PARREC& p = Rec(6 + mc + k);
      const PARREC& w = Rec(w0Base + m);
      double x = 0, perChannel = 1;
      ChannelToAxis(s, p.Value, x, perChannel);
      found.push_back({x, std::fabs(p.Error * perChannel), std::fabs(a.Value * w.Value),
                       std::hypot(a.Error * w.Value, w.Error * a.Value), w.Value, w.Error});
    }
  }
  // The sort is stable, so equal positions keep the order of their records.
  std::stable_sort(found.begin(), found.end(),
                   [](const TirsalPeakRec& a, const TirsalPeakRec& b) { return a.Position < b.Position; });
  int added = 0;
  for (const TirsalPeakRec& r : found) {
    // Entries go 1-based behind those already in the table. Once the table is full, the rest are
    // counted in the message and dropped, and the return value counts only the stored entries.
    if (TirsalPeakCount >= MaxTirsalPeaks) {
      ShowMsg("The TIRSAL peak table holds " + std::to_string(MaxTirsalPeaks) + " peaks: " +
              std::to_string(static_cast<int>(found.size()) - added) + " not taken");
      break;
    }
    TirsalPeaks[static_cast<size_t>(++TirsalPeakCount)] = r;
    ++added;
  }
  return added;
}

std::vector<std::string> ListConvExpoResults(int n) {
  std::vector<std::string> out;
  if (!FitObj) return out;
  const TParameter& fit = *FitObj;
  out.push_back("      Chi^2 = " + FormatReal(12, 2, fit.Chi2PerDf));
  out.push_back("      Chi+  = " + FormatReal(10, 2, fit.ChiPlus));
  out.push_back(std::to_string(fit.Iterations) + " iterations");
  out.push_back(" ");
  // n is cut to the records that exist both in NPar and in the engine's array; a negative n lists
  // no records.
  n = std::clamp(n, 0, std::min(fit.NPar, fit.ParCapacity()));
  for (int k = 1; k <= n; ++k) {
    const PARREC& r = fit.Params[static_cast<size_t>(k)];
    out.push_back(r.Name.str() + " = " + FormatReal(14, 3, r.Value) + " +- " + FormatReal(10, 3, r.Error));
  }
  return out;
}

bool FitConvolutedExpo() {
  if (!FitObj || FitObj->ParCapacity() < 5) return false;
  TParameter& fit = *FitObj;
  PARREC& t0 = fit.Params[5];
  const double lower = t0.Lower, upper = t0.Upper;
  // Only mode 0 with distinct bounds is held. A t_0 whose bounds are already equal stays fixed by
  // those bounds, the result is false and nothing is restored.
  const bool held = ConvExpFitMode == 0 && lower != upper;
  if (held) t0.Lower = t0.Upper = t0.Value;
  fit.Fit(ConvolutedExpoModelFunction, NoIterationReport);
  // The bounds are restored after the fit and the error is set to 0, because the value did not
  // move during the fit.
  if (held) {
    t0.Lower = lower;
    t0.Upper = upper;
    t0.Error = 0.0;
  }
  return held;
}

void SetConvExpoDefaults() {
  if (!FitObj || FitObj->ParCapacity() < 5) return;
  TParameter& fit = *FitObj;
  // The controls start from FitControls, and only MaxIter, Step and Damp are overridden before the
  // whole set is stored back.
  fit.Control = FitControls;
  fit.NPar = 5;
  // InitParArray runs before the records are filled, so for records 1..5 its bounds, values and
  // names are replaced below, while any other field keeps what it set.
  fit.InitParArray();
  fit.Control.MaxIter = 200;
  fit.Control.Step = 0.95;
  fit.Control.Damp = 0.05;
  FitControls = fit.Control;
  struct Start {
    double Lower, Value, Upper;
  };
  static constexpr Start starts[6] = {
      {}, {10, 10, 10}, {1000, 120000, 1e15}, {90, 110, 120}, {15, 15, 15}, {21, 45, 70}};
  for (int k = 1; k <= 5; ++k) {
    PARREC& r = fit.Params[static_cast<size_t>(k)];
    r.Lower = starts[k].Lower;
    r.Value = starts[k].Value;
    r.Upper = starts[k].Upper;
    r.Name = ConvExpNames[static_cast<size_t>(k)];
  }
}
