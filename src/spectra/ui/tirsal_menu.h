#pragma once
// The lamellar structure mode's menu loop. The computing parts are in
// spectra/tirsal.h.

// "Membrane Structure Analysis" until " Mark the peaks" (Item 4), " Go to KESTA"
// (5), " Exit" (7) or Cancel (1, DialogResult 0). Entering with Item 4 makes
// " Go to KESTA" the default.
void RunTirsalMode(int& Item);
// Sets the mode flag and the symmetric-pairs variant before the loop starts.
void EnterTirsalMode();
