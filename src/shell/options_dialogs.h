#pragma once
// The option dialogs of the Settings menu, the results-file options, and the
// choices of what the graph shows. Each one sets a few globals of the analysis
// state or of the display and leaves DialogResult 1 after OK, 0 after Cancel or
// a refused value (and then changes nothing).
#include <array>
#include <string>

#include "core/exchange.h"

// Names of the colour choice list, [1..13], beside the values of ColorChoices.
inline constexpr std::array<const char*, 14> ColorChoiceNames = {
    "",     "Black", "Maroon", "Green", "Navy",    "Teal", "Gray",
    "Red",  "Lime",  "Yellow", "Blue",  "Fuchsia", "Aqua", "White"};

// Names of the marker colours of phases 1..6 (those of PhaseColors).
inline constexpr std::array<const char*, 7> PhaseColorNames = {"",     "Lime", "Red", "Yellow",
                                                               "White", "Blue", "Teal"};

// Settings > "Set the Main Mode": MainMode from a radio group; the results file
// notes the new mode.
void SetMainModeDialog();
// Settings > "Number of Phases": NPhases 1..6.
void SetNumberOfPhasesDialog();
// Settings > "Form and Font Sizes": ScreenScale, FontSize and the help language.
// The caller lays the forms out again.
void FormAndFontDialog();
// Settings > "Scale Mode": graph scale, pixel mode, trimming coefficient, error
// bars, log x scale, long reflection marks, and on request the six colours.
void GraphModesDialog();
// One colour of the display: `colour` takes the choice after OK.
void SelectColorDialog(const std::string& objectName, TColor& colour);
// Zeroes the weights (errors) of the current spectrum over a channel range
// proposed as first..last, optionally of its zero counts and after saving it
// as spectrum 4. The first form proposes the working interval.
void ResetWeightsDialog(int first, int last);
void ResetWeightsDialog();
// Settings > "Various Options ": the results file, comments, PELIX digits,
// identical spectrum intervals and the CF/BK spectrum, until "Quit".
void VariousOptionsMenu();
// A new results file in the start directory; the old one is closed.
void EnterResFileName();
// " Enter the comments ": a wide memo on the dialog form. True after OK; the
// caller writes the memo's lines (Form2->Memo1) to the results file.
bool EnterResComments();
// Digits after the decimal point in the indexing reports, 0..10.
void SetPelixDigits();
// Reads every number of a text file as the counts of the current spectrum from
// channel 1 on.
void InputCfBkSpectrum();
// Ticks of the phases whose reflection marks are drawn (PhasesToGraph).
void SelectPhasesToGraph();
// Graph > "Several Spectra     's'": the spectra drawn together and whether
// their analysis intervals or whole channel ranges are shown.
void SelectSpectraToGraph();
// The spectrum graph of the current spectrum (Graph > 'G', 'g' and the graph's
// "Next Spectr"): whole channel range or analysis interval after IntervalMode.
void PrepareIntervalGraph();
// Graph > "the Fitted Interval": spectrum 1's analysis interval with the fit.
void PrepareFittedIntervalGraph();
