#pragma once
// Capacities that several modules size their arrays by.

// Channels of a spectrum (1..MaxChannels; channel 0 is never data), and so the
// points of a fit.
inline constexpr int MaxChannels = 16384;
