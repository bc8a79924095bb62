/*
 * Tests the window-icon code: turning icon bitmaps into RGBA, parsing ICO directories, choosing an
 * entry for a requested size, scaling it, and turning away damaged files. The helpers build ICO
 * files in memory. png_of encodes RGBA pixels with libpng's simplified API, and solid_png fills an
 * image with one colour. ico_of writes the six-byte header, one sixteen-byte directory entry per
 * image, then the image data. colour_of gives each size its own colour, so a solid result shows
 * which source image load_window_icon took.
 */
#include "app/icon.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "embedded/test_icon_ico.hpp"

namespace tamber::app {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Rgba = std::array<std::uint8_t, 4>;

// The writer is called twice: first with a null buffer, so it only reports the size needed, then
// into a buffer of that size. The final resize keeps just the bytes actually written.
Bytes png_of(std::uint32_t w, std::uint32_t h, const Bytes& rgba) {
  png_image image;
  // The simplified API expects the structure zeroed apart from the fields set below.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // A row stride of 0 makes libpng take the rows as tightly packed, width × 4 bytes each.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
  out.resize(size);
  return out;
}

Bytes solid_png(std::uint32_t side, Rgba px) {
  Bytes rgba;
  for (std::uint32_t i = 0; i < side * side; ++i) rgba.insert(rgba.end(), px.begin(), px.end());
  return png_of(side, side, rgba);
}

// bits goes into the entry's bit-count field; it defaults to 32 so only tests about depth need to
// set it.
struct Image {
  std::uint32_t side;
  Bytes data;
  std::uint16_t bits = 32;
};

// ICO integers are little-endian: put16(b, 0x0102) appends 0x02 then 0x01.
void put16(Bytes& b, std::uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

// The header is reserved 0, type 1 and the image count. The first image's data starts right after
// the directory at 6 + 16·n, so with one image it starts at byte 22. Each later offset adds the
// size of the image before it.
Bytes ico_of(const std::vector<Image>& images) {
  Bytes b;
  put16(b, 0);
  put16(b, 1);
  put16(b, static_cast<std::uint16_t>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const Image& im : images) {
    // One byte cannot hold 256, so a side of 256 or more is written as 0, the way ICO encodes 256.
    const auto dim = static_cast<std::uint8_t>(im.side >= 256 ? 0 : im.side);
    // After width and height come the colour count and a reserved byte, both 0, then planes (1)
    // and the bit count.
    b.insert(b.end(), {dim, dim, 0, 0});
    put16(b, 1);
    put16(b, im.bits);
    put32(b, static_cast<std::uint32_t>(im.data.size()));
    put32(b, offset);
    offset += static_cast<std::uint32_t>(im.data.size());
  }
  for (const Image& im : images) b.insert(b.end(), im.data.begin(), im.data.end());
  return b;
}

std::string_view view(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// One solid colour per size, so the chosen image shows in every pixel.
Rgba colour_of(std::uint32_t side) {
  // Red is the side's low byte and green is 255 minus it. Side 32 gives {32, 223, 7, 255}, and
  // side 256 gives {0, 255, 7, 255}.
  return {static_cast<std::uint8_t>(side), static_cast<std::uint8_t>(255 - side % 256), 7, 255};
}

Bytes six_image_ico() {
  std::vector<Image> images;
  for (std::uint32_t s : {16u, 24u, 32u, 48u, 64u, 256u})
    images.push_back({s, solid_png(s, colour_of(s))});
  return ico_of(images);
}

// Size is asserted first, so a wrong-sized icon stops before the loop reads its pixels.
void expect_solid(const Icon& icon, std::uint32_t side, Rgba px) {
  ASSERT_EQ(icon.width, side);
  ASSERT_EQ(icon.height, side);
  ASSERT_EQ(icon.rgba.size(), std::size_t{side} * side * 4);
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    ASSERT_EQ((Rgba{icon.rgba[i], icon.rgba[i + 1], icon.rgba[i + 2], icon.rgba[i + 3]}), px)
        << "pixel " << i / 4;
  }
}

TEST(AppIconPixels, KeepsItsOwnAlphaAndSwapsToRgba) {
  // The second pixel's alpha is 0, yet the first has alpha, so the mask stays unused.
  const Bytes bgra = {1, 2, 3, 4, 10, 20, 30, 0};
  const Bytes mask = {0, 0, 0, 0, 0, 0, 0, 0};
  // Each pixel's first and third bytes swap, and both alphas, 4 and 0, pass through unchanged.
  EXPECT_EQ(icon_bitmaps_to_rgba(bgra, mask), (Bytes{3, 2, 1, 4, 30, 20, 10, 0}));
}

// All four alphas are 0, so alpha comes from the mask. Pixel 1 (mask byte 0) gets 255, pixels 2
// and 3 get 0, and pixel 4 gets 255 because only its first mask byte, 0, is read.
TEST(AppIconPixels, AlphaFromMaskWhenAllAlphaIsZero) {
  const Bytes bgra = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
  // Only the first byte of a mask pixel counts: 0 is opaque, anything else transparent.
  const Bytes mask = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 9, 9, 9};
  EXPECT_EQ(icon_bitmaps_to_rgba(bgra, mask),
            (Bytes{3, 2, 1, 255, 6, 5, 4, 0, 9, 8, 7, 0, 12, 11, 10, 255}));
}

// The output has one pixel per bitmap pixel. A mask pixel applies only where one exists, so the
// second pixel keeps its alpha of 0 here, and with no mask at all the single pixel keeps 0 too.
TEST(AppIconPixels, ShorterMaskCoversOnlyThePixelsBothHold) {
  const Bytes bgra = {1, 2, 3, 0, 4, 5, 6, 0};
  const Bytes mask = {0, 0, 0, 0};
  EXPECT_EQ(icon_bitmaps_to_rgba(bgra, mask), (Bytes{3, 2, 1, 255, 6, 5, 4, 0}));
  EXPECT_EQ(icon_bitmaps_to_rgba({}, mask), Bytes{});
  EXPECT_EQ(icon_bitmaps_to_rgba({1, 2, 3, 0}, {}), (Bytes{3, 2, 1, 0}));
}

struct Pick {
  int requested;
  std::uint32_t side;    // size of the result
  std::uint32_t source;  // image it is taken from
};

class AppIconSelect : public ::testing::TestWithParam<Pick> {};

// A solid result in the source's colour at the expected side shows both which image was chosen and
// that scaling kept its colour.
TEST_P(AppIconSelect, TakesTheBestImageAndScalesIt) {
  const Bytes ico = six_image_ico();
  auto icon = load_window_icon(view(ico), GetParam().requested);
  ASSERT_TRUE(icon.has_value()) << icon.error();
  expect_solid(*icon, GetParam().side, colour_of(GetParam().source));
}

std::string AppIconSelectName(const ::testing::TestParamInfo<Pick>& info) {
  const auto& p = info.param;
  return tamber::testing::case_name(info.index, "size " + std::to_string(p.requested) + " gives " +
                                                    std::to_string(p.side) + " from " +
                                                    std::to_string(p.source));
}

// Each Pick lists the size requested, the size of the result and the source side. Exact sizes map
// to themselves, and 0 and -4 fall back to 32. Other sizes come from the closest image and are
// scaled: 30 from 32, 60 from 64, and 128 from 64, which is 64 away against 128 away for 256. At
// 20, both 16 and 24 are 4 away, and 16 is taken.
INSTANTIATE_TEST_SUITE_P(AppCases, AppIconSelect,
                         ::testing::Values(Pick{16, 16, 16}, Pick{32, 32, 32}, Pick{48, 48, 48},
                                           Pick{256, 256, 256}, Pick{0, 32, 32}, Pick{-4, 32, 32},
                                           Pick{30, 30, 32}, Pick{60, 60, 64}, Pick{20, 20, 16},
                                           Pick{128, 128, 64}, Pick{300, 300, 256}),
                         AppIconSelectName);

TEST(AppIconSelect, PrefersThirtyTwoBitsAmongEqualSizes) {
  const std::vector<IcoEntry> entries = {{32, 32, 8, {}}, {32, 32, 32, {}}, {48, 48, 32, {}}};
  // The two 32-pixel entries differ only in depth, and the 32-bit one at index 1 wins. For 47, the
  // 48 entry is one away, nearer than either 32.
  EXPECT_EQ(best_icon_entry(entries, 32), 1u);
  EXPECT_EQ(best_icon_entry(entries, 47), 2u);
}

// Scaling 2×2 to 1 weights colour by alpha. The green pixels have alpha 0 and add nothing, so red
// stays 255. Alpha averages 255 / 4 = 63.75, which rounds to 64.
TEST(AppIconScale, AveragesWithPremultipliedAlpha) {
  // One opaque red pixel among three transparent green ones: red, at a quarter alpha.
  const Bytes rgba = {255, 0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0};
  const Bytes ico = ico_of({{2, png_of(2, 2, rgba)}});
  auto icon = load_window_icon(view(ico), 1);
  ASSERT_TRUE(icon.has_value()) << icon.error();
  EXPECT_EQ(icon->rgba, (Bytes{255, 0, 0, 64}));
}

// Every source sample has the same colour, so scaling 3 to 7 must reproduce it, including the half
// alpha of 128.
TEST(AppIconScale, UpscalesASolidImageUnchanged) {
  const Bytes ico = ico_of({{3, solid_png(3, {10, 20, 30, 128})}});
  auto icon = load_window_icon(view(ico), 7);
  ASSERT_TRUE(icon.has_value()) << icon.error();
  expect_solid(*icon, 7, {10, 20, 30, 128});
}

// The colour channels stay at 9 under alpha 0; they are not cleared to zero.
TEST(AppIconScale, FullyTransparentImageStaysTransparent) {
  const Bytes ico = ico_of({{32, solid_png(32, {9, 9, 9, 0})}});
  auto icon = load_window_icon(view(ico), 32);
  ASSERT_TRUE(icon.has_value()) << icon.error();
  expect_solid(*icon, 32, {9, 9, 9, 0});
}

// The raw header is read as little-endian fields: reserved 0, type 1 and six entries. The test
// then checks each directory entry and the PNG it points to.
TEST(AppIconEmbedded, IcoHoldsSixPngImages) {
  const std::span<const std::uint8_t> bytes(
      reinterpret_cast<const std::uint8_t*>(embedded::test_icon_ico.data()),
      embedded::test_icon_ico.size());
  ASSERT_GE(bytes.size(), 6u);
  EXPECT_EQ(bytes[0] | bytes[1] << 8, 0);
  EXPECT_EQ(bytes[2] | bytes[3] << 8, 1);
  EXPECT_EQ(bytes[4] | bytes[5] << 8, 6);
  auto entries = parse_ico(bytes);
  ASSERT_TRUE(entries.has_value()) << entries.error();
  const std::uint32_t sides[] = {16, 24, 32, 48, 64, 256};
  ASSERT_EQ(entries->size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    // Entry i starts at 6 + 16·i, after the six-byte header.
    const std::uint8_t* e = bytes.data() + 6 + 16 * i;
    EXPECT_EQ(e[2], 0) << "colours";
    EXPECT_EQ(e[4] | e[5] << 8, 1) << "planes";
    EXPECT_EQ((*entries)[i].width, sides[i]);
    EXPECT_EQ((*entries)[i].height, sides[i]);
    EXPECT_EQ((*entries)[i].bit_count, 32);
    const auto& d = (*entries)[i].data;
    // Thirty-three bytes cover the 8-byte PNG signature and the whole IHDR chunk: length, type, 13
    // data bytes and CRC.
    ASSERT_GE(d.size(), 33u);
    EXPECT_EQ(std::memcmp(d.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    // IHDR: the size of the entry, 8-bit RGBA.
    auto be32 = [&](std::size_t at) {
      // PNG stores its integers big-endian, unlike the ICO directory.
      return std::uint32_t{d[at]} << 24 | std::uint32_t{d[at + 1]} << 16 |
             std::uint32_t{d[at + 2]} << 8 | d[at + 3];
    };
    // Within the PNG, width sits at byte 16 and height at byte 20. Bit depth is at 24, and colour
    // type at 25, where 6 means RGBA.
    EXPECT_EQ(be32(16), sides[i]);
    EXPECT_EQ(be32(20), sides[i]);
    EXPECT_EQ(d[24], 8);
    EXPECT_EQ(d[25], 6);
  }
}

TEST(AppIconEmbedded, DefaultWindowIconIs32PixelsFromThe32PixelImage) {
  auto icon = read_default_window_icon(embedded::test_icon_ico, kLargeIconSize);
  ASSERT_TRUE(icon.has_value());
  ASSERT_EQ(icon->width, 32u);
  ASSERT_EQ(icon->height, 32u);
  ASSERT_EQ(icon->rgba.size(), 32u * 32 * 4);

  // The same pixels as the 32-pixel image decoded on its own, in RGBA order.
  const std::span<const std::uint8_t> bytes(
      reinterpret_cast<const std::uint8_t*>(embedded::test_icon_ico.data()),
      embedded::test_icon_ico.size());
  const auto entries = parse_ico(bytes);
  ASSERT_TRUE(entries.has_value());
  // Index 2 is the third size in 16, 24, 32, so the 32-pixel image.
  const IcoEntry& e32 = (*entries)[2];
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, e32.data.data(), e32.data.size()));
  image.format = PNG_FORMAT_RGBA;
  Bytes direct(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, direct.data(), 0, nullptr));
  // Byte equality with a plain libpng decode shows that no scaling or filtering is applied when
  // the sizes already match.
  EXPECT_EQ(icon->rgba, direct);
  // Rounded corners are transparent, the middle is not.
  EXPECT_EQ(icon->rgba[3], 0);
  // The pixel at (16, 16) starts at byte (16·32 + 16)·4, and the +3 picks its alpha.
  EXPECT_EQ(icon->rgba[(16 * 32 + 16) * 4 + 3], 255);
}

Bytes with_byte(Bytes b, std::size_t at, std::uint8_t v) {
  b.at(at) = v;
  return b;
}

// For every damaged input, both read_default_window_icon and load_window_icon give no icon, and
// the reader writes nothing to stdout or stderr.
TEST(AppIconDamaged, GivesNoIconAndNoMessage) {
  const Bytes good = ico_of({{32, solid_png(32, {1, 2, 3, 255})}});
  Bytes corrupt_png = good;
  // Flip bytes inside the image data: the PNG's checksums no longer hold.
  for (std::size_t i = good.size() - 20; i < good.size() - 12; ++i) corrupt_png[i] ^= 0x5A;
  Bytes truncated_image = good;
  // Cutting the last 10 bytes leaves the directory claiming more image data than the file holds.
  truncated_image.resize(good.size() - 10);
  // A zero-filled entry sized like a 32-pixel bitmap entry; it does not start with the PNG
  // signature.
  Bytes bmp_entry = ico_of({{32, Bytes(40 + 32 * 32 * 4 + 128, 0)}});
  // A 257-pixel-wide PNG is wider than the 256 an ICO entry can describe.
  Bytes too_big = ico_of({{0, png_of(257, 1, Bytes(257 * 4, 255))}});

  // Byte 2 is the type field and byte 0 is reserved. Bytes 6 + 15 and 6 + 11 are the top bytes of
  // the first entry's data offset and size, so setting either to 0x7F points far past the end.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"garbage", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'c', 'o'}},
      {"cursor type", with_byte(good, 2, 2)},
      {"reserved set", with_byte(good, 0, 1)},
      {"no images", Bytes{0, 0, 1, 0, 0, 0}},
      {"directory truncated", Bytes{0, 0, 1, 0, 6, 0, 32, 32, 0, 0}},
      {"offset outside", with_byte(good, 6 + 15, 0x7F)},
      {"size outside", with_byte(good, 6 + 11, 0x7F)},
      {"image truncated", truncated_image},
      {"image corrupt", corrupt_png},
      {"not png", bmp_entry},
      {"image too big", too_big},
  };
  for (const auto& [name, bytes] : cases) {
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // Capture covers only this call, so output from elsewhere in the loop cannot be blamed on the
    // reader.
    const auto icon = read_default_window_icon(view(bytes), 32);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(icon.has_value()) << name;
    EXPECT_EQ(err, "") << name;
    EXPECT_EQ(out, "") << name;
    EXPECT_FALSE(load_window_icon(view(bytes), 32).has_value()) << name;
  }
}

}  // namespace
}  // namespace tamber::app
