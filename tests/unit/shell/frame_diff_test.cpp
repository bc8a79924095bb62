/*
 * Checks changed_rect, which compares two frames of 4-byte pixels stored row by row with a stride
 * and returns the smallest rectangle holding every differing pixel, or nothing when no pixel
 * differs. Frame builds both sides filled with the same byte, and set changes one pixel. diff
 * passes both buffers together with the first frame's width, height and stride.
 */
#include "shell/frame_diff.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tamber::shell {
namespace {

struct Frame {
  int width;
  int height;
  // Row length in bytes is four per pixel plus any padding, so row y starts at y * stride.
  std::size_t stride;
  std::vector<std::uint8_t> bytes;
  Frame(int w, int h, std::size_t padding = 0)
      : width(w), height(h), stride(std::size_t(w) * 4 + padding), bytes(stride * h, 0x20) {}
  // Stores the four bytes of v, in host byte order, over pixel (x, y).
  void set(int x, int y, std::uint32_t v) { std::memcpy(&bytes[y * stride + x * 4], &v, 4); }
};

std::optional<PixelRect> diff(const Frame& a, const Frame& b) {
  return changed_rect(a.bytes.data(), b.bytes.data(), a.width, a.height, a.stride);
}

TEST(FrameDiff, EqualFramesHaveNoChange) {
  Frame a(64, 16), b(64, 16);
  EXPECT_EQ(diff(a, b), std::nullopt);
}

TEST(FrameDiff, BoundingBoxOfChangedPixels) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> changed;
    PixelRect want;
  };
  // Each rect reads as x, y, width, height. For (30,2), (10,4) and (50,7), the box spans x 10..50
  // and y 2..7, which gives {10, 2, 41, 6}.
  const std::vector<Case> cases = {
      {"one pixel", {{5, 3}}, {5, 3, 1, 1}},
      {"the first pixel", {{0, 0}}, {0, 0, 1, 1}},
      {"the last pixel", {{63, 15}}, {63, 15, 1, 1}},
      {"two corners", {{0, 0}, {63, 15}}, {0, 0, 64, 16}},
      // A later row reaching further left, and one further right, than the first changed row.
      {"rows widen the box", {{30, 2}, {10, 4}, {50, 7}}, {10, 2, 41, 6}},
      {"a row changed only right of the box so far", {{10, 1}, {12, 1}, {40, 3}}, {10, 1, 31, 3}},
      {"a row changed only left of the box so far", {{40, 1}, {3, 3}}, {3, 1, 38, 3}},
  };
  for (const auto& c : cases) {
    Frame a(64, 16), b(64, 16);
    for (auto [x, y] : c.changed) b.set(x, y, 0x12345678);
    EXPECT_EQ(diff(a, b), c.want) << c.what;
  }
}

TEST(FrameDiff, OneChangedByteCountsAsAChangedPixel) {
  Frame a(8, 4), b(8, 4);
  b.bytes[2 * b.stride + 6 * 4 + 3] ^= 1;  // the alpha byte of pixel (6, 2)
  EXPECT_EQ(diff(a, b), (PixelRect{6, 2, 1, 1}));
}

// With 16 bytes of padding the stride is 48. Offset 32 of row 1 lies past the 8 pixels, so it must
// be ignored.
TEST(FrameDiff, BytesPastTheRowAreNotPixels) {
  Frame a(8, 4, 16), b(8, 4, 16);
  b.bytes[1 * b.stride + 8 * 4 + 2] = 0x77;  // in the padding after row 1
  EXPECT_EQ(diff(a, b), std::nullopt);
  b.set(7, 1, 1);
  EXPECT_EQ(diff(a, b), (PixelRect{7, 1, 1, 1}));
}

TEST(FrameDiff, EmptyFrames) {
  Frame a(1, 1), b(1, 1);
  // A zero width or a zero height gives no rectangle, even though each buffer holds one pixel.
  EXPECT_EQ(changed_rect(a.bytes.data(), b.bytes.data(), 0, 1, 4), std::nullopt);
  EXPECT_EQ(changed_rect(a.bytes.data(), b.bytes.data(), 1, 0, 4), std::nullopt);
}

}  // namespace
}  // namespace tamber::shell
