// Where two frames of the same size differ: the bounding box of the changed pixels, for a
// presenter that repaints only what a new frame changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tamber::shell {

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The smallest rectangle holding every pixel that differs between `a` and `b`, both `width`
// by `height` pixels of 4 bytes, rows `stride` bytes apart; nothing when they are equal.
std::optional<PixelRect> changed_rect(const std::uint8_t* a, const std::uint8_t* b, int width,
                                      int height, std::size_t stride);

}  // namespace tamber::shell
