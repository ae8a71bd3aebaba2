#pragma once
// Graph > "Plane Distribution": the events of an event file as a scatter plot
// of two of their four columns, drawn into the main window's graph.

// Where the plot's origin lies on the graph picture (unscaled pixels); the plot
// runs PlaneWidth to the right and PlaneHeight up from it.
constexpr int PlaneOriginX = 20;
constexpr int PlaneOriginY = 310;

// The dialog, the event file name and the two passes over the file.
// DialogResult 0 after Cancel, a bad bound, a missing file or nothing to draw.
void EventPlaneDistribution();
