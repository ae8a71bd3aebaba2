// The cell search's object and globals, the progress window and the search
// driver (the multi-start loop over the trials). Its parts: the starts
// (search_starts.cpp, start_sizes.cpp), the passes of a try
// (search_passes.cpp), the ranking of the trials (trial_ranking.cpp), the
// reduction of cells (cell_reduction.cpp), the routines on the cells
// (reflection_assignment.cpp) and the d kernels (d_spacing_kernels.h).
#include "indexing/cell_search.h"

#include <algorithm>
#include <cmath>

#include "core/analysis_state.h"
#include "core/busy.h"
#include "core/cell_geometry.h"
#include "core/common.h"
#include "core/random.h"
#include "core/spectrum.h"
#include "crystal/parameter_block.h"
#include "indexing/search_reflections.h"

using namespace cell_search_detail;

std::unique_ptr<TAULSM> IndexFitObj;

namespace {

// The parameter block of the indexing mode is this engine's records: the block
// reader creates the engine, the writer takes its records.
TParameter* IndexingEngine(bool create) {
  if (create) CreateIndexFitObj();
  return IndexFitObj.get();
}
[[maybe_unused]] const IndexingEngineAccess PreviousIndexingAccess = SetIndexingEngineAccess(IndexingEngine);

}  // namespace

std::array<double, MaxIndexPar + 1> BestValues{};
double ExpError = 0.001;
bool BadReflectionMeasures = false;
bool UseVolumeRestriction = false;
bool DisplayCurrentFitting = true;
int VolumeMinKind = 0;
std::array<double, MaxPhases + 1> VolumeScale{1, 1, 1, 1, 1, 1, 1};
std::array<int, MaxPhases + 1> HklIdxMin{}, HklIdxMax{};
bool CellUnchanged = true;
std::array<double, MaxPhases + 1> PhaseDevSum{}, PhaseDevMax{};
std::array<int, MaxPhases + 1> PhaseLineCount{};
int IndexingMode = 0;
std::array<double, MaxPhases + 1> PhaseDMin{}, PhaseDMax{};
HKLREC WorkHkl;

namespace {

const char* const kWrongArrayText = "Wrong parameter array";
// The errors of the figure by which tries are compared, in the lines' own: a
// try's cell stands a little short of where it converges.
constexpr double kWidenedErrors = 2.0;

SearchProgressHandler progressHandler;

}  // namespace

// ---------------------------------------------------------------------------
// Progress window

SearchProgressHandler SetSearchProgressHandler(SearchProgressHandler handler) {
  SearchProgressHandler previous = std::move(progressHandler);
  progressHandler = std::move(handler);
  return previous;
}

SearchProgress SearchProgressLines(long long Tries, long long OfTries) {
  SearchProgress s;
  const TAULSM* e = IndexFitObj.get();
  const double bestF = e ? e->BestFunctional : 1e19;
  const double bestDev = e ? e->BestMeanDeviation : 1e19;
  const char* unit = PosUnits == 0 ? "Angst" : PosUnits == 3 ? "Chan." : "Degr.";
  s.Line1 = " " + std::to_string(Tries) + " tries";
  s.Line2 = " out of " + std::to_string(OfTries) + ";      Total N= " + std::to_string(TotalTries + Tries);
  std::string f, dev, err;
  FormatRealTo(12, 2, f, bestF);
  FormatRealTo(10, 5, dev, bestDev);
  FormatRealTo(12, 5, err, ExpError);
  s.Line3 = " R= " + f + "     Eps(" + unit + ")= " + dev + "     exp.error = " + err;
  return s;
}

void ShowProgress(long long Tries, long long OfTries) {
  if (!progressHandler) return;
  progressHandler(SearchProgressLines(Tries, OfTries));
}

// ---------------------------------------------------------------------------
// The search engine

TAULSM::TAULSM(int nPar, int nMat, int nPoints) : TParameter(nPar, nMat, nPoints) {
  NTrials = 1000;
  BestFunctional = 1e19;
  BestMeanDeviation = 1e19;
  BestMaxDeviation = 1e19;
}

int TAULSM::CellPhases() const { return std::min({PhasesInUse(), MaxIndexPhases, NPar / 6}); }


void TAULSM::RefreshLinks() {
  for (int k = 1; k <= NPar; ++k) {
    PARREC& p = Params[k];
    if (p.N >= 1 && p.N < k) p.Value = p.A * Params[p.N].Value + p.B;
  }
}

// What the engine's preparation resets before each fit, for the tries after the
// first: the records' structure does not change between tries, so links, bounds
// and the matrix layout stay as the first preparation left them. The controls
// saved by the first preparation are the ones the search gives back; changes
// made on the way (a rejected step's shorter step and stronger damping) hold
// only for the rest of the search.
void TAULSM::PrepareTry() { ResetFitState(); }


void TAULSM::Search() {
  modelProc_ = nullptr;
  iterationProc_ = nullptr;
  if (NPar > MaxIndexPar) {
    ShowMsg(kWrongArrayText);
    DialogResult = 0;
    return;
  }
  const int n = std::clamp(NPar, 0, ParCapacity());
  for (int k = 1; k <= n; ++k) startValues_[k] = Params[k].Value;
  if (IndexingMode != 1) BeginSearchReflections();
  struct EndGuard {
    ~EndGuard() { EndSearchReflections(); }
  } endGuard;
  if (TriesPerBin > 0) InitTrialGrid();
  SetVolumeFloors();
  MakeLineStarts();
  // A repeated search has to beat the best of the earlier ones.
  if (BestMeanDeviation >= 1e19) haveBestFigure_ = false;
  for (Candidates& c : candidates_) c.count = 0;
  if (haveBestFigure_) {
    Candidate& k = candidates_[0].list[0];
    for (int j = 1; j <= n; ++j) k.values[static_cast<size_t>(j)] = BestValues[j];
    k.dCalc.fill(0);
    k.figure = bestFigure_;
    k.fitted = false;
    candidates_[0].count = 1;
  }
  bestMean_ = 1e19;
  bestMeanWithin_ = -1;

  NTrials = std::max(NTrials, 0);
  const int tries = std::max(0, TriesPerBin - 1) + 1;
  // The progress counts tries, as the bins' total does (each grid cell is
  // tried TriesPerBin times).
  const long long plannedTries = static_cast<long long>(NTrials) * tries;
  const long long progressEvery = std::max(1LL, std::min(100LL, plannedTries / 3));
  TriesMade = 0;
  bool prepared = false, checked = false, ended = false, abandoned = false;
  // The tries after the entered cell's first start from the cells built from
  // the lines, at their own size; then the trials go on as drawn.
  const int lineTries = lineStarts_.count;
  // (In 64 bits: a grid of INT_MAX - 1 cells and the lines' tries overflow an Integer.)
  for (long long s = 1; s <= static_cast<long long>(NTrials) + 1 + lineTries && !ended; ++s) {
    const bool lineStart = s >= 2 && s <= lineTries + 1;
    const int t = s <= lineTries + 1 ? 1 : static_cast<int>(s - lineTries);
    for (int attempt = 1; attempt <= (lineStart ? 1 : tries) && !ended; ++attempt) {
      const long long made = std::min(plannedTries, static_cast<long long>(t - 1) * tries + attempt);
      const bool counted = made > TriesMade;
      TriesMade = std::max(TriesMade, made);
      // a. The final trial starts again from the entered values, longer and
      // with a shorter step.
      const bool final = !lineStart && t == NTrials + 1;
      const int limit = final ? 3 * Control.MaxIter : Control.MaxIter;
      const double step = final ? 0.5 * Control.Step : Control.Step;
      if (final)
        for (int k = 1; k <= n; ++k) Params[k].Value = startValues_[k];
      else if (lineStart)
        TakeLineStart(static_cast<int>(s - 2));
      else if (t > 1)
        NewStartValues(t);  // b
      // c.
      RefreshLinks();
      if (!prepared) {
        PrepareFit();
        prepared = true;
        if (!CheckInput()) {
          if (!ErrorText.empty()) ShowMsg(ErrorText);
          ended = true;
          break;
        }
        checked = true;
      } else {
        PrepareTry();
      }
      // More skipping than lines would leave passes with no lines at all.
      Control.Skip = std::min(Control.Skip, std::max(NPoints, 1));
      StepInUse = step;
      // d.
      if (FitCellsIntoVolumes(t > 1 && !final && !lineStart)) {
        // e - h.
        Phase = 1;
        FirstPoint = 1;
        Stop = false;
        if (Control.MaxIter == 0) {
          ended = true;
          break;
        }
        ReferenceDeviation = 0;
        const PassEnd end = RunPasses(limit);
        if (end == PassEnd::Abandoned) {
          abandoned = ended = true;
          break;
        }
        if (end == PassEnd::Search) {
          ended = true;
          break;
        }
        if (end == PassEnd::Limits && WithinVolumes()) {
          int distinct = 0;
          const double widened = LinesFigure(distinct, kWidenedErrors);
          const double own = LinesFigure(distinct);
          if (MeanDeviation < bestMean_) {
            bestMean_ = MeanDeviation;
            bestMeanWithin_ = linesWithin_;
          }
          OfferCandidate(widened, own, final);
        }
      }
      // i.
      if (IndexingMode != 1) {
        if (DisplayCurrentFitting && counted && TriesMade % progressEvery == 0) ShowProgress(TriesMade, plannedTries);
        else if (!KeepGoingWhileBusy()) Stop = true;  // STOP of the program-wide guard
        if (BestMeanDeviation < 1e-5 || Stop) {
          ended = true;
          break;
        }
      }
      // j. One line for each of the trials; the tries from the lines' cells
      // are extra tries of the first.
      if (Control.PrintPeriod != 0 && !lineStart) {
        std::string line = "trial=" + FormatInt(t, 6) + " Ftot=";
        std::string s;
        FormatRealTo(15, 2, s, BestFunctional);
        line += s + " dev=";
        FormatRealTo(10, 5, s, BestMeanDeviation);
        line += s;
        FormatRealTo(10, 5, s, BestMaxDeviation);
        line += s;
        OutputLine(line, 0);
      }
      // k.
      if (BestFunctional < Control.ChiLimit || BestMeanDeviation < 1e-4) ended = true;
    }
  }

  // 4. The best values (or, when no trial has produced one, the entered values)
  // with their errors.
  if (prepared) Control = SavedControl;
  const bool haveBest = BestMeanDeviation < 1e19;
  for (int k = 1; k <= n; ++k) Params[k].Value = haveBest ? BestValues[k] : startValues_[k];
  // After "All errors=0" the errors are not tried again with the same message.
  if (checked && !abandoned && haveBest && IndexingMode != 1 && Control.MaxIter > 0) ChooseAmongCandidates();
  if (checked && !abandoned) ComputeErrors();
}

// ---------------------------------------------------------------------------
// The object and the module

void CreateIndexFitObj() {
  if (IndexFitObj) return;
  IndexFitObj = std::make_unique<TAULSM>(MaxIndexPar, MaxIndexPar, DSpacingCount);
  TAULSM& e = *IndexFitObj;
  e.SetDefaults();
  e.Control.EpsReq = 0.1;
  e.NPar = MaxIndexPar;
  e.InitParArray();
  e.NPar = 0;
  e.TriesPerBin = 1;
}

void FreeIndexFitObj() { IndexFitObj.reset(); }

void ResetCellSearchState() {
  IndexFitObj.reset();
  BestValues.fill(0);
  ExpError = 0.001;
  BadReflectionMeasures = false;
  UseVolumeRestriction = false;
  DisplayCurrentFitting = true;
  VolumeMinKind = 0;
  VolumeScale.fill(1.0);
  HklIdxMin.fill(0);
  HklIdxMax.fill(0);
  CellUnchanged = true;
  PhaseDevSum.fill(0);
  PhaseDevMax.fill(0);
  PhaseLineCount.fill(0);
  IndexingMode = 0;
  PhaseDMin.fill(0);
  PhaseDMax.fill(0);
  WorkHkl = HKLREC{};
  progressHandler = nullptr;
  ForgetLineStartCells();
}
