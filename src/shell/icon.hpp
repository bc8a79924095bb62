// A window icon as the shell hands it to the platform.
#pragma once

#include <cstdint>
#include <vector>

namespace tamber::shell {

// RGBA pixels, rows top-down.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const Icon&, const Icon&) = default;
};

}  // namespace tamber::shell
