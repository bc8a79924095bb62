#include "shell/frame_diff.hpp"

#include <cstring>

namespace tamber::shell {

namespace {

bool row_equal(const std::uint8_t* a, const std::uint8_t* b, int width) {
  return std::memcmp(a, b, std::size_t(width) * 4) == 0;
}

std::uint32_t pixel(const std::uint8_t* row, int x) {
  std::uint32_t p;
  std::memcpy(&p, row + std::size_t(x) * 4, 4);
  return p;
}

}  // namespace

std::optional<PixelRect> changed_rect(const std::uint8_t* a, const std::uint8_t* b, int width,
                                      int height, std::size_t stride) {
  if (width <= 0 || height <= 0) return std::nullopt;
  // Whole rows first: memcmp runs through the unchanged bulk of a frame at memory speed.
  int top = 0;
  while (top < height && row_equal(a + top * stride, b + top * stride, width)) ++top;
  if (top == height) return std::nullopt;
  int bottom = height - 1;
  while (row_equal(a + bottom * stride, b + bottom * stride, width)) --bottom;

  // Within the changed rows, only the pixels outside the columns found so far need a look.
  int left = width;
  int right = -1;
  for (int y = top; y <= bottom; ++y) {
    const std::uint8_t* ra = a + y * stride;
    const std::uint8_t* rb = b + y * stride;
    int x = 0;
    while (x < left && pixel(ra, x) == pixel(rb, x)) ++x;
    if (x < left) left = x;
    int r = width - 1;
    while (r > right && pixel(ra, r) == pixel(rb, r)) --r;
    if (r > right) right = r;
  }
  return PixelRect{left, top, right - left + 1, bottom - top + 1};
}

}  // namespace tamber::shell
