#pragma once
// The parameter array of a fit handed to the outside world as a parameter block: an
// addressed text on the clipboard, or the block in the results file or a parameter file.
#include <string>
#include <vector>

// The radio item chosen in the file export: 0 the results file, 1 a named file.
extern int MenuChoice;

// The two address lines and the block, as they go to the clipboard.
std::vector<std::string> ClipboardParameterLines();
// The address lines and the block on the system clipboard (plain text), through the
// dialog form's memo; the form is not shown.
void SendParametersToClipboard();
// The block to the results file or to a file the person names (ParamFileName).
// "No fitting yet performed" when neither the Rietveld fit nor the powder match has
// been fitted. IoOK tells whether the named file was written. DialogResult 0 after
// Cancel, and then nothing changes.
void SaveParametersToFile();
