#pragma once
// The numbers of a CF / BK spectrum text (a correction-factor or background
// spectrum given as free-field numbers). Plain text handling, no window code.
#include <cstddef>
#include <istream>
#include <vector>

// The reading buffer of a CF/BK spectrum's text: a longer file is cut there.
inline constexpr std::size_t CfBkBufferSize = 131072;

// Reads at most CfBkBufferSize bytes of `file` and the numbers in them into
// values[1..n] (values is resized to MaxChannels + 2); returns n, at most
// MaxChannels. `full` when the text was cut (a longer file or more numbers).
int ReadCfBkValues(std::istream& file, std::vector<double>& values, bool& full);
