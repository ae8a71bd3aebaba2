#pragma once
// Transform > "Events to Spectrum": an event list file histogrammed into
// spectrum 1 and written as a text spectrum.

// The whole command: the event file, the windows and sampled column, the output
// name and the report. DialogResult 0 after Cancel, Esc or a bad field.
void TransformEventsToSpectrum();
