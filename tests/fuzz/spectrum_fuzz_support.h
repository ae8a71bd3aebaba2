#pragma once
// Shared set-up of the spectrum reader fuzz targets: the first input byte
// chooses the reading switches, the next two the start channel, the rest is
// the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/messages.h"
#include "core/spectrum.h"

struct SpectrumFuzzInput {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  int start = 1;
};

inline TSpectrum& FuzzSpectrum() {
  static std::unique_ptr<TSpectrum> s = [] {
    SetMessageHandler([](const MessageRequest&) { return static_cast<int>(mrOk); });
    return std::make_unique<TSpectrum>("fuzz");
  }();
  return *s;
}

inline SpectrumFuzzInput TakeSwitches(const std::uint8_t* data, std::size_t size) {
  SpectrumFuzzInput in;
  if (size < 3) {
    in.data = data;
    in.size = size;
    return in;
  }
  std::uint8_t flags = data[0];
  SkipHeader = flags & 1;
  SwapWords = flags & 2;
  StartChannelOne = !(flags & 4);
  VarianceMode = (flags >> 3) & 1;
  WeightMode = (flags >> 4) % 3;
  // Start channels around both ends and outside them.
  in.start = static_cast<int>(data[1] | (data[2] << 8)) - 100;
  in.data = data + 3;
  in.size = size - 3;
  return in;
}

// Whatever the file held, the spectrum stays usable by the routines that follow a read.
inline void CheckAfterRead(TSpectrum& s, bool ok) {
  if (ok && (s.First < 1 || s.Last > MaxChannels || s.First > s.Last)) std::abort();
  s.FindMinMax();
  int spikes = 0, zeroSpikes = 0;
  s.RemoveSpikes(s.First, s.Last, spikes, zeroSpikes);
  for (int kind = 0; kind <= 2; ++kind) {
    s.Kind = kind;
    volatile double d = s.ChannelToD(s.First) + s.ChannelToD(s.Last);
    (void)d;
  }
  s.Kind = 0;
}
