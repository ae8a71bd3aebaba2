#pragma once
// The fit menu's result listing: shown with a Save button, or saved at once.

// Item 5 shows the listing of the last fit, item 6 writes it to the results
// file (asking first when it was already saved).
void ShowKestaResults(int item);

// " Select the Option ": the model variant of the next peak preparation
// (ArithmVariant 1 or 2).
void ChooseArithmVariant();
// The stand-alone fit of one convoluted exponential, repeated until Cancel.
void ConvolutedExpoFit();
