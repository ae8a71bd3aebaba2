// The graph point file reader takes whatever a file holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/capacities.h"
#include "shell/graph_point_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The bytes go to the reader as an in-memory stream, zero bytes included, so no scratch file is
  // needed.
  std::istringstream in{std::string(reinterpret_cast<const char*>(data), size)};
  std::vector<GphPoint> points;
  bool normal = true;
  ReadGphPoints(in, points, normal);
  // No file may yield more points than there are channels.
  if (points.size() > static_cast<std::size_t>(MaxChannels)) std::abort();
  return 0;
}
