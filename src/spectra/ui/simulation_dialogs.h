#pragma once
// The dialogs of the simulation: the choices of a simulated spectrum with its set-up
// menu, and the bounds of a simulated d-spacing list (powder indexing).
#include <functional>

struct TSimulationSwitches;

// The spectrum settings editor and the parameter-array editor belong to the window
// code above this one; the main window installs them before it starts a simulation.
// Either may be empty: its item of the set-up menu then does nothing.
extern std::function<void(int spectrum)> SimulationSpectrumEditor;
extern std::function<void()> SimulationParameterEditor;

// "Spectrum simulation": the switches, the target spectrum and its type, then (except
// in powder indexing, which simulates a d-spacing list) the set-up menu and the
// simulation itself. DialogResult 0 after Cancel, with the spectra unchanged.
void SimulateSpectrum();

// The anisotropic spectrum with the convolution of the set-up menu: the sums
// reported, " Repeat?" asks for another convolution and runs again. False when
// no spectrum was made (STOP or no model).
bool SimulateAnisotropicSpectrum();

// The peak data of a peak-analysis spectrum (MainMode 3): the interval, the
// background mode and the sinus switch, one line per marked peak (position,
// amplitude, model), the widths of each model, the background and the m2
// parameters; the records are built from them. False after Cancel or a bad
// entry, with the spectrum's interval and the records as they were.
bool SimulatePeakData(TSimulationSwitches& sw);

// "  Set the bounds for d-s " and the hkl bounds of every phase, then the list.
void SimulateDSpacings();
