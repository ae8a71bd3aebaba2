#pragma once
// The least-squares engine: damped Gauss-Newton (Marquardt) over parameter
// records with bounds, fixing and linear links. It knows nothing of spectra or
// crystals; a model procedure gives it, point by point, the observed value, the
// weight, the model value and the derivatives (written into Params[k].Deriv).
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/capacities.h"

// Capacities of the program-wide engine.
inline constexpr int MaxPar = 2000;       // parameter records
inline constexpr int MaxFreePar = 314;    // order of the normal matrix

// A parameter name of at most 11 characters, stored in the record itself so that
// records stay plain data (copied by the thousand between the array and the engine).
// Longer names are cut to 11 characters.
class ParName {
 public:
  static constexpr int MaxLength = 11;
  ParName() { text_[0] = '\0'; }
  ParName(std::string_view s) { Assign(s); }  // NOLINT: implicit on purpose
  ParName(const char* s) { Assign(s ? std::string_view(s) : std::string_view()); }  // NOLINT
  ParName(const std::string& s) { Assign(s); }  // NOLINT
  ParName& operator=(std::string_view s) { Assign(s); return *this; }
  ParName& operator=(const char* s) { Assign(s ? std::string_view(s) : std::string_view()); return *this; }
  ParName& operator=(const std::string& s) { Assign(s); return *this; }
  std::string_view view() const { return std::string_view(text_); }
  std::string str() const { return std::string(text_); }
  operator std::string() const { return str(); }  // NOLINT
  const char* c_str() const { return text_; }
  bool empty() const { return text_[0] == '\0'; }
  std::size_t size() const { return std::strlen(text_); }
  friend bool operator==(const ParName& a, const ParName& b) { return a.view() == b.view(); }
  friend bool operator==(const ParName& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ParName& a, const char* b) { return a.view() == std::string_view(b); }
  friend bool operator==(const ParName& a, const std::string& b) { return a.view() == b; }

 private:
  void Assign(std::string_view s) {
    std::size_t n = s.size() < MaxLength ? s.size() : MaxLength;
    if (n) std::memcpy(text_, s.data(), n);
    text_[n] = '\0';
  }
  char text_[MaxLength + 1];
};

// One fit parameter. N = own index: independent; N < own index: linked,
// Value = A * Value[N] + B; N = 0 or N > own index: invalid. Lower = Upper fixes it.
struct PARREC {
  int N = 0;  // InitParArray sets the own index
  double Lower = -1e15;
  double Value = 0;
  double Upper = 1e15;
  double A = 1.0;
  double B = 0;
  double Error = 0;
  double Deriv = 0;  // written by the model procedure; also a work field of the engine
  ParName Name;
};
static_assert(sizeof(PARREC) == 80, "a parameter record is 80 bytes");

// The fit controls; the member defaults are those of TParameter::SetDefaults.
struct FITREC {
  int Skip = 1;
  int MaxIter = 5;
  int PrintPeriod = 0;
  int KeepFixedRows = 0;   // full-matrix mode: 0 takes fixed and linked rows out of the matrix
  int Functional = 2;      // 0 square root, 1 modulus (robust), 2 least squares
  int Compress = 0;        // 0 full-matrix mode, 1 only free parameters in the matrix
  int ConvergenceMode = 0; // 0 free, 1 break if inconvergence, 2 guaranteed
  int NumericDerivs = 0;   // 1: the engine differentiates numerically
  bool ConstantWeights = false;
  bool ShowIterations = false;
  bool PrintMatrix = false;
  bool PrintDerivatives = false;
  bool CheckDerivatives = false;
  bool ListPoints = false;
  bool PrintDiag = false;
  bool PrintFofCorr = false;
  double EpsReq = 0.5;
  double ChiLimit = 1.0;  // negative: 1 + ChiDev
  double Step = 0.999;
  double Damp = 1e-5;
  double Alpha = 0;
  double Delta = 1e6;
  double Beta = 1e6;
};

// ModelProc (var Y, W, F: Double; N, Phase: Integer): point N's observed value,
// weight (1/sigma^2, 0 skips the point) and model value; derivatives go into the
// engine's Params[k].Deriv. Phase: 1 iterating, 3 final pass, 4 drawing.
using TModelProc = void (*)(double& Y, double& W, double& F, int N, int Phase);
// IterationProc (N: Integer): called once per iteration with the last point.
using TIterationProc = void (*)(int N);

// The iteration procedure for callers that report nothing.
void NoIterationReport(int N);

// Diagnosis texts printed by the fit reports.
extern const std::string DiagNotConverged;     // "++++ The process hasn't converged"
extern const std::string DiagNotInverted;      // "++++ The matrix can't be inverted"
extern const std::string DiagQualityNotGood;   // ".... The fitting quality is not good"
extern const std::string DiagAccuracyMissed;   // ".... Min. accuracy not reached"
extern const std::string DiagHitBoundary;      // ".... Parameter(s) hit the boundary:"
extern const std::string DiagMatrixVector;     // ".... LS matrix and vector"
extern const std::string DiagInverseVector;    // ".... Inverse LS matrix + vector"
extern const std::string DiagMaxDerivDiff;     // ".... Max (num. - anal.) deriv. = "
extern const std::string DiagMaxDerDiff;       // ".... Max der. diff. = "
// The engine's own line when a fit diverged (also in DivergenceText).
extern const std::string DiagDiverged;         // "++++ The fit diverged: the last good values are kept"

class TParameter {
 public:
  // NPar records, a normal matrix of order NMat, NPoints points. Neither the
  // controls nor the records are set: call SetDefaults and InitParArray.
  TParameter(int NPar, int NMat, int NPoints);
  virtual ~TParameter() = default;
  TParameter(const TParameter&) = delete;
  TParameter& operator=(const TParameter&) = delete;

  void SetDefaults();
  void InitParArray();
  // The fit. A null model procedure calls the virtual Model; a null iteration
  // procedure reports nothing. Returns false when no fit was made or the fit
  // was abandoned (all weights 0).
  bool Fit(TModelProc modelProc, TIterationProc iterationProc);
  void Soften();
  void Diagnose();
  void FreeCount(int& n) const;
  // Links and bounds propagated, contradictions removed, matrix order counted.
  void Compress(int& nFree);

  // Overridden by derived engines; they do nothing here and Fit calls Model only
  // when it is given no model procedure.
  virtual void Model(double& Y, double& W, double& F, int N, int Phase);
  virtual void AfterIteration(int N);

  // Element (i, j) of the normal matrix (matrix indices 1..NFree).
  double MatrixElement(int i, int j) const { return Matrix[i + (j - 1) * NFree]; }
  void SetMatrixElement(int i, int j, double v) { Matrix[i + (j - 1) * NFree] = v; }
  // Matrix index of record k (0 when the record is not in the matrix).
  int MatrixIndexOf(int k) const;

  int ParCapacity() const { return parCapacity_; }
  int MatrixCapacity() const { return matCapacity_; }

  // ---- Fields, in the order of the record description ----
  std::string CompressionText;
  std::string WarningText;
  std::string ErrorText;
  std::string ArrayErrorText;
  FITREC Control;
  int ContinueFit = 1;
  int ConvergedOk = 0;
  int InvertedOk = 0;
  int OnBoundary = 0;
  int Iterations = 0;
  int DegreesOfFreedom = 1;
  int Decoupled = 0;
  int SkippedPoints = 0;
  double Chi2PerDf = 0;
  double ChiPlus = 0;
  double EpsAchieved = 0;
  double GoodPart = 0;
  double ChiRegul = 0;
  double ChiDev = 0;
  double ConditionFigure = 0;
  std::vector<PARREC> Params;  // [0..capacity], element 0 unused
  int NPar = 0;
  int NFree = 0;
  int NPoints = 0;
  int StartMode = 0;  // start-value mode of the multi-start search; SetDefaults clears it
  std::array<bool, 6> Diag{};  // [1..5]
  double WorkElement = 0;
  bool Stop = false;
  std::vector<double> Gradient;  // [0..capacity]
  double SumSigma = 0;
  double FofCorr = 0;
  double StepInUse = 0;  // Control.Step at the start; halved with it when a step is rejected
  int Phase = 1;
  int MatrixInverted = 0;
  bool FullMatrix = true;
  bool AllIndependent = true;
  double FunctionalValue = 0;
  double PreviousFunctional = 1e16;
  FITREC SavedControl;
  std::vector<double> Matrix;        // [0..NMat*NMat], (i, j) at i + (j - 1) * NFree
  std::vector<double> Diagonal;      // [0..capacity]
  std::vector<double> NumericDeriv;  // [0..capacity]

  // Debug aid of CheckDerivatives: largest |supplied - numeric| and its record.
  double MaxDerivDiff = 0;
  int MaxDerivDiffIndex = 0;
  // Set when the fit was abandoned because every weight was 0.
  bool Abandoned = false;
  // Outcome of the last fit beyond the flags above. Diverged: chi-square became
  // worse or not finite and could not be brought back within the retries (or was
  // not finite at the start); the last good values are kept and DivergenceText holds
  // the engine's line. NothingRefined: no free parameter moved, which callers must
  // not report as convergence.
  bool Diverged = false;
  bool NothingRefined = false;
  std::string DivergenceText;
  // The largest move of a free record in the last step, in its errors. A fit ends
  // early once a step moves every free record by less than SettledMove of its error.
  // Whatever ended it, a fit is judged at its final values: one more step, taken
  // from the final pass's normal equations, that would move a free record by more
  // than SettledMove of its error means that it has not converged; a smaller one
  // means that it stands at its minimum (Settled). Both rules hold when
  // EndWhenSettled is set (the program-wide engine sets it).
  double LargestMove = 0;
  bool Settled = false;
  bool EndWhenSettled = false;
  static constexpr double SettledMove = 0.1;
  // One more step from the final values: the largest move of a free record in its
  // errors and that record (0 when none was judged).
  double NextMove = 0;
  int NextMoveRecord = 0;
  // Break if inconvergence ended the fit at a step that raised chi-square. A further
  // fit from the same values starts with the damping that step called for.
  bool BrokenOff = false;
  // The free, independent records that ended on a bound (their indices, in order);
  // OnBoundary is set when there is one.
  std::vector<int> BoundaryRecords;
  // A step that would take a record past its bound is shortened as a whole, so that
  // the records move along the step's direction and the first to meet its bound ends
  // on it (the program-wide engine sets it). Otherwise each record is clamped alone.
  bool KeepStepInsideBounds = false;
  // Free convergence lowers the damping after every accepted step down to this floor.
  static constexpr double DampFloor = 1e-6;

 protected:
  // ---- Stages of the fit; the cell search calls them on its own ----
  // Step 1 of the fit: save the controls, reset the results, Compress.
  virtual void PrepareFit();
  // Puts the iteration state and the result flags back to their start before a fit
  // (or a further try of a search over the same records).
  void ResetFitState();
  // Step 2: false (with the message) when no fit can be made.
  virtual bool CheckInput();
  // Clears the sums of a pass.
  virtual void ClearSums();
  // Adds one point (residual h, weight W, derivatives in Params[].Deriv) to the
  // normal equations; folds links in compressed mode.
  void AccumulatePoint(double h, double W);
  // Mirrors the matrix, takes out fixed and linked rows (full-matrix mode), sets
  // DegreesOfFreedom and ChiDev.
  virtual void PrepareMatrix();
  // Marquardt damping and inversion in place; sets MatrixInverted.
  virtual void DampAndInvert(bool finalPass);
  // Full-matrix check of the inverse; false when it is not positive definite.
  virtual bool CheckInverse();
  // Increments from the inverse and the gradient (by matrix index).
  virtual void ComputeCorrections();
  // Condition figure; increments into Gradient[k] and variances into Diagonal[k]
  // by record; errors of the records.
  virtual void StoreDiagonal();
  // Takes the step: values moved by StepInUse * increment, clamped, links
  // refreshed; accuracy EpsAchieved.
  virtual void ApplyStep();
  // Replaces Params[].Deriv by numeric derivatives at point N (F: model value).
  void NumericDerivatives(double F, int N);
  // The model procedure given to Fit, or the virtual Model.
  void CallModel(double& Y, double& W, double& F, int N, int Phase) {
    if (modelProc_)
      modelProc_(Y, W, F, N, Phase);
    else
      Model(Y, W, F, N, Phase);
  }

  // One pass over the points from FirstPoint; false when every weight was 0.
  bool RunIteration(bool finalPass);
  // The steps of a pass: the sums over its points (returns the points visited,
  // lastN the last), its figures, the taking back of a last step the final pass
  // finds worse (true when the final pass must run again), the errors of the final
  // pass, and the judgement of an ordinary pass.
  int SumPoints(bool finalPass, int& lastN);
  void TakePassFigures(bool finite);
  bool TakeBackLastStep(bool finite);
  void FinishFinalPass(bool finite);
  void WriteProgressLine();
  void RestoreAcceptedValues();
  // True when the sums of the pass hold no infinity or NaN.
  bool SumsAreFinite() const;
  // The normal equations and figures of the last accepted pass, kept so that a
  // rejected step can be retried from them with more damping and a shorter step.
  void SaveAcceptedPass();
  void RestoreAcceptedPass();
  void RestoreAcceptedPassWithoutHeld();
  void MarkDiverged();
  // Records on a bound whose step goes outward held there (held_), the increments
  // solved again without them; false when the reduced matrix cannot be inverted.
  bool HoldRecordsAtBounds(bool finalPass);
  double DistanceLeft();
  // The verdict on an ordinary pass.
  enum class Verdict { Accept, Retry, Reanchor, End };
  Verdict JudgePass(bool finite);
  // True when this pass and the last accepted one summed the same points with the
  // same kind of weights, so that their chi-squares can be compared.
  bool PassComparable() const;
  // The record at matrix index k when it is free and independent (its step is its
  // own), else 0.
  int FreeRecordAt(int k) const;
  // Increments (by matrix index, into increment_) from the inverse in Matrix and the gradient.
  void SolveIncrements();
  // The final pass's judgement: NextMove from its normal equations, Settled and
  // ConvergedOk by it; the errors stay those of the whole inverse.
  void JudgeNextStep();
  // OnBoundary and BoundaryRecords from the present values.
  void FindBoundaryRecords();
  // The share of the step (StepInUse times the increments in Gradient) that the
  // records can take before the first of them meets its bound, which is `limit`
  // (0 and a share of 1 when none does). A record on its bound, or within a thousandth
  // of its step from it, is clamped alone and holds no other back.
  double StepShareInsideBounds(int& limit) const;

  int FirstPoint = 1;      // first point of the next pass
  double GradientNorm = 0; // sqrt(sum Gradient^2 / NFree) of the last pass
  TModelProc modelProc_ = nullptr;
  TIterationProc iterationProc_ = nullptr;

 private:
  void BuildIndexMaps();
  void FlushBlock();
  void AccumulateAsDense(double h, double W);
  void AddSparsePoint(int m);
  const double* FoldLinkedDerivatives();

  int parCapacity_ = 0;
  int matCapacity_ = 0;
  // Matrix index -> record and record -> matrix index (0: not in the matrix).
  std::vector<int> matRecord_;
  std::vector<int> derivIndex_;  // by matrix index: its record's Deriv, in doubles from Params[0].Deriv
  std::vector<int> recMatrix_;
  // Linked records, highest first, for folding derivatives in compressed mode.
  std::vector<int> linkedDesc_;
  // Per-point work: derivatives by record and the non-zero ones by matrix index.
  std::vector<double> recDeriv_;
  std::vector<int> nzIndex_;
  std::vector<double> nzValue_;
  // Dense points are gathered in blocks and added to the matrix together, so
  // that the matrix passes through the cache once per block, not once per point.
  std::vector<double> block_;          // [point in block][matrix index]: sqrt(W) d
  std::vector<double> blockResidual_;  // [point in block]: sqrt(W) h
  int blockCount_ = 0;
  bool denseRun_ = false;  // the last point with a non-zero derivative was dense and long
  std::vector<double> increment_;   // by matrix index
  std::vector<char> pivotUsed_;
  std::vector<char> held_;      // by matrix index: held on its bound for this step
  bool reduced_ = false;        // the matrix holds the inverse without the held records
  std::vector<double> sweepColumn_;
  std::vector<double> acceptedValues_;
  bool haveAccepted_ = false;
  std::vector<double> savedMatrix_;    // undamped normal matrix of the accepted pass
  std::vector<double> savedGradient_;  // by matrix index
  std::vector<double> savedDiagonal_;  // by matrix index
  struct PassFigures {
    double Chi2PerDf = 0, ChiPlus = 0, GoodPart = 0, ChiDev = 0, GradientNorm = 0, Functional = 0;
    int DegreesOfFreedom = 1, Decoupled = 0, SkippedPoints = 0;
  } savedFigures_;
  bool haveSavedPass_ = false;
  int savedSkip_ = 1;                  // points skipped by the accepted pass
  bool savedConstW_ = false;           // the accepted pass had constant weights
  int passSkip_ = 0;                   // points skipped by the present pass (0: Control.Skip)
  bool passConstW_ = false;            // the present pass had constant weights
  // Values and functional of the best pass over every point with the measured weights:
  // the final pass, over those too, goes back to them when it finds itself worse.
  std::vector<double> fullValues_;
  double fullFunctional_ = 0;
  bool haveFull_ = false;
  // Where Break if inconvergence last stopped and the damping that its rejected step
  // called for.
  std::vector<double> breakValues_;
  int breakNPar_ = 0;
  double breakDamp_ = 0;
  bool firstStep_ = false;             // no step of this fit has been accepted yet
  std::vector<double> nextStep_;       // by matrix index: the step the final pass would take
  std::vector<double> nextStepError_;  // by matrix index: the errors its moves are judged in
  bool finalRetaken_ = false;          // the last step was taken back before the final pass
  int retries_ = 0;                    // rejected passes in a row
  bool stepTaken_ = false;             // the last pass took a step from an accepted point
  bool settledAtReject_ = false;       // the last pass rejected a step
  double rejectedMove_ = 0;            // its largest move in errors
  double failedDamp_ = 0;              // damping of the last step that made chi-square worse
  double predictedDrop_ = 0;           // drop of chi-square (sum) the last step's quadratic model promised
  std::vector<double> startValues_;    // values when the fit began
  // Sums of a pass.
  double sumChi_ = 0, sumChiPlus_ = 0;
  int goodCount_ = 0;
};

// The program-wide engine of the Rietveld, powder-match, simulation and peak fits,
// and the program-wide copy of the fit controls.
extern std::unique_ptr<TParameter> FitObj;
extern FITREC FitControls;
// FitControls as CreateFitObj made them: where a mode's controls start when a command
// file sets some of them.
extern FITREC StartFitControls;

// Start-up: FitObj for MaxPar records, MaxFreePar in the matrix, MaxChannels
// points, with its defaults (EpsReq 0.1, Step 0.99, Damp 0.01) and all records
// initialised; FitControls := its controls.
void CreateFitObj();
// Exit: frees FitObj (nothing happens when it does not exist).
void FreeFitObj();
// Puts the module's globals back to their initial values (tests).
void ResetLeastSquaresState();
