#pragma once
// The crystal menu and the dialogs that fill the phases: the group and symmetry of
// each phase, its cell, and the moment direction of a magnetic phase.

// Rietveld > "Enter Crystal Info": the menu loop "Enter the Crystal Information".
void RunCrystalInformationMenu();

// Mode 0: everything; 1: crystal system, lattice type and cell only; 2: the group
// dialog only, without the cell. DialogResult 1 when every phase was completed, 0
// after Cancel or an error (the phases completed before keep their new values).
void EnterPhaseInformation(int mode);
