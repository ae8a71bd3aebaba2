#pragma once
// The graph point file (".gph"): the shown graph of the current spectrum as a
// text table that other programs can redraw, written from the graph button and
// read back and drawn from the Graph menu; and the comment texts written onto
// the graph.
#include <string>
#include <vector>

class TBitmap;

// Longest stored comment line and the most lines kept.
constexpr int GraphCommentLength = 63;
constexpr int MaxGraphComments = 200;

// ---- Globals of the graph files ----
extern std::vector<std::string> GraphComments;  // "text\column\row[Cn]"

// Puts the module's globals back to their start values.
void ResetGraphFiles();

// The text of the ".gph" file for the current spectrum over the working
// interval: five comment lines, then one line per channel.
std::string GphFileText();

// Mode 0 writes the graph point file named in AskedFileName (through a
// temporary file); mode 1 asks for a file name and draws the file on `image`.
// DialogResult 0 when nothing was written or drawn.
void SaveOrLoadGphFile(TBitmap& image, int mode);

// The graph button "---> GPH-file": asks for the name, then writes the file.
void SaveGraphPointFile();

// Graph > "a GPH-file": reads a graph point file and draws it on the graph.
void DrawGphFile();

// Draws one comment line "text\column\row[Cn]" on `image`; false after the
// message when the separators are wrong or absent.
bool DrawGraphComment(TBitmap& image, const std::string& line);

// Mark > "Put Comments on the Graph": the comment memo, then the comments drawn.
void PutCommentsOnGraph();
