#pragma once
// The atom entry of the crystal menu: the atom list of each phase, one value
// dialog per atom, the magnetic ion and its form factor in a magnetic phase, and
// the transfer of atoms to the next phase.

// simulate 0: "Enter the atomic information"; 1: "   Simulate atomic information",
// the same with random positions. DialogResult 1 on completion, 0 on Cancel or an
// error; atoms stored before a Cancel keep their new values.
void EnterAtomicInformation(int simulate);
void SimulateAtomicInformation();
