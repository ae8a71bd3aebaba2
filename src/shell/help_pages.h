#pragma once
// The Help menu of the main window: the general pages, the first steps, the
// menu comments, the graph operations and two example command files.

void General1Click();                 // "General": the profile formula, then the modes
void GettingStarted1Click();          // "Getting Started"
void MenuComments1Click();            // "Menu Comments"
void OperationswithGraphs1Click();    // "Operations with Graphs"
void Examples1Click();                // "Examples of INI-files"
