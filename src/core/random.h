#pragma once
// The program's random numbers: L'Ecuyer's combined generator (two
// multiplicative congruential generators whose difference has a period of about
// 2.3E18), normal deviates by the polar method, and random indices.

// ---- Globals of the random module ----
// The two seeds; 12345 and 67890 at start-up, so every run draws the same sequence.
extern long long RandomSeed1;
extern long long RandomSeed2;

// Puts the seeds back to 12345 and 67890.
void ResetRandom();

// Uniform deviate in (0, 1).
double RandomUniform();
// Two independent standard normal deviates (polar Box-Muller).
void GenerateGaussPair(double& g1, double& g2);
// A whole number 0..n-1 (0 for n < 1).
int RandomIndex(int n);
