#pragma once
// The global arrays keep the 1-based numbering of channels, items, phases and
// models (element 0 spare or the effective spectrum); Ix turns such an int number
// into their index.
#include <cstddef>

constexpr std::size_t Ix(int i) { return static_cast<std::size_t>(i); }
