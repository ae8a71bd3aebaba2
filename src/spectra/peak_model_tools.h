#pragma once
// The user's tools around the seven peak models: copying and moving them,
// forming an analytic model, the region checks of a real model, the correction
// of a model by a fitted peak, summing a spectrum interval and the model
// information block of a command file. The dialogs that drive them are in
// spectra/ui/peak_model_dialogs.h.
#include <cstdio>
#include <string>
#include <vector>

class TSpectrum;

// ---- Globals of the peak-model tools ----
// The two channel bounds last marked with Mark > "Peak Model Bounds" (0 before).
extern int ModelBoundFirst, ModelBoundLast;
// The model last chosen in a model dialog.
extern int CurrentPeakModel;

// Puts the globals back to their start values.
void ResetPeakModelTools();

// The seven model names of the model choices: "Model 0(Bckg)", "Model 1" .. "Model 6".
std::string PeakModelName(int m);

// Copies the table, the figures, PositiveOnly, Kind and Negative of model `from`
// to model `to` (both 0..6; anything else does nothing).
void CopyPeakModel(int from, int to);
// Left model to right one, or model 1 to 2..6 with `toAll`; returns the message
// text (also written to the results file).
std::string MovePeakModels(int from, int to, bool toAll);

// Forming a real model with 0 background channels asks first when the larger
// end count of the region (at least 1) exceeds 25.
bool NeedsBackgroundQuestion(const TSpectrum& s, int first, int last);

// Model m := the analytic kind (1..11) with r and the pseudo-Voigt product switch;
// a true `negative` sets Negative := 1 (it is never cleared here). False, with
// the model unchanged, when BuildShape refused the shape.
bool FormSpecialModel(int m, int kind, double r, bool product, bool negative);
// The line of the results file after a special model.
std::string SpecialModelReport(int m);

// Sum of the counts and root of the summed squared errors over a...b; the bounds
// are rounded, clipped to the spectrum's channels and put in order.
struct IntervalSum {
  int First = 0, Last = 0;
  double Sum = 0.0, Error = 0.0;
};
IntervalSum SumChannels(const TSpectrum& s, double a, double b);
// "Sum(b,e)= S Err= E".
std::string IntervalSumText(const IntervalSum& r);

// The correction of a model by a fitted peak over channels i1..i2: `fitted`
// holds the fitted curve at each channel (n = i2 - i1 + 1 values). It is shifted
// by whole channels so that its maximum falls on the channel of the largest count
// (vacated entries keep their values), then averaged with the counts:
// 0.25 fit + 0.5 count. The result goes to WorkA[1..n] and its range to
// RealModelSource; the protocol lines are returned in `report`.
// False (nothing changed) for an empty interval, one off the spectrum's
// channels or one longer than the work arrays.
bool PrepareModelCorrection(const TSpectrum& s, int i1, int i2, std::vector<double> fitted,
                            std::vector<std::string>& report);
// The straight line through the points 1..3 and n-2..n of WorkB is subtracted,
// values cut at 0 for a PositiveOnly model, and model m tabulated from them.
// The n value lines for the results file are appended to `report`.
void FinishModelCorrection(int m, int n, std::vector<std::string>& report);

// The information block of model n (0..6) as command-file lines.
std::vector<std::string> ModelInfoBlock(int n);
// Writes the block into an open command file.
void WriteModelInfoBlock(int n, std::FILE* file);
