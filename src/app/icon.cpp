/*
 * Turns an embedded .ico into one square window icon of the requested size. parse_ico checks the
 * header and every directory entry against the file's bounds. best_icon_entry chooses an image,
 * and decode_png expands it to BGRA through libpng's simplified API, refusing non-PNG data and
 * images wider or taller than 256 pixels. If the image is not already square at the target size,
 * scale resamples it. The mask is then derived from the alpha channel, and icon_bitmaps_to_rgba
 * produces the final RGBA bytes.
 */
#include "app/icon.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tamber::app {
namespace {

// Both readers decode little-endian values; the caller must make sure 2 or 4 bytes are readable at
// p.
std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Icon images are at most 256 pixels square; anything larger is a damaged file.
constexpr std::uint32_t kMaxImageSide = 256;

// Holds 4 bytes per pixel in blue, green, red, alpha order, row by row with no padding between
// rows.
struct Bitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;
};

std::expected<Bitmap, std::string> decode_png(std::span<const std::uint8_t> data) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The signature is checked before libpng is called, so other image formats inside an .ico get
  // their own error text.
  if (data.size() < sizeof kSignature || std::memcmp(data.data(), kSignature, 8) != 0) {
    return std::unexpected("icon image is not PNG-compressed");
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
    return std::unexpected(std::string("icon image: ") + image.message);
  }
  if (image.width == 0 || image.height == 0 || image.width > kMaxImageSide ||
      image.height > kMaxImageSide) {
    png_image_free(&image);
    return std::unexpected("icon image has an invalid size");
  }
  image.format = PNG_FORMAT_BGRA;
  // With the BGRA format set, PNG_IMAGE_SIZE gives width times height times 4 bytes, and a row
  // stride of 0 below asks libpng for packed rows.
  Bitmap bmp{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, bmp.bgra.data(), 0, nullptr)) {
    std::string message = std::string("icon image: ") + image.message;
    png_image_free(&image);
    return std::unexpected(std::move(message));
  }
  return bmp;
}

// Area-weighted resampling along one axis of a premultiplied float image.
std::vector<float> resample_axis(const std::vector<float>& src, std::uint32_t src_len,
                                 std::uint32_t dst_len, std::uint32_t other_len, bool along_x) {
  // Each output sample collects the source samples it overlaps, weighted by the share of the step
  // they cover. For example, scaling 48 to 32 gives a step of 1.5, so output 1 spans 1.5 to 3.0
  // and takes source 1 at 1/3 and source 2 at 2/3.
  std::vector<float> dst(static_cast<std::size_t>(dst_len) * other_len * 4, 0.0f);
  const double step = static_cast<double>(src_len) / dst_len;
  for (std::uint32_t i = 0; i < dst_len; ++i) {
    const double start = i * step;
    const double end = start + step;
    const auto first = static_cast<std::uint32_t>(std::floor(start));
    const auto last = std::min(src_len, static_cast<std::uint32_t>(std::ceil(end)));
    for (std::uint32_t j = first; j < last; ++j) {
      const double w = (std::min<double>(j + 1, end) - std::max<double>(j, start)) / step;
      if (w <= 0) continue;
      for (std::uint32_t o = 0; o < other_len; ++o) {
        // When along_x is set, rows of other_len run across the x axis. Otherwise the buffer holds
        // src_len rows, each other_len pixels wide.
        const std::size_t s = along_x ? (static_cast<std::size_t>(o) * src_len + j)
                                      : (static_cast<std::size_t>(j) * other_len + o);
        const std::size_t d = along_x ? (static_cast<std::size_t>(o) * dst_len + i)
                                      : (static_cast<std::size_t>(i) * other_len + o);
        for (int c = 0; c < 4; ++c) dst[d * 4 + c] += static_cast<float>(w) * src[s * 4 + c];
      }
    }
  }
  return dst;
}

// Colours are premultiplied by alpha before resampling, so that transparent pixels lend no colour
// to their neighbours. The image is resampled across x and then across y, and divided back by
// alpha at the end; a pixel whose alpha is 0 gets black.
Bitmap scale(const Bitmap& in, std::uint32_t size) {
  const std::size_t n = static_cast<std::size_t>(in.width) * in.height;
  std::vector<float> px(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    const float a = in.bgra[i * 4 + 3] / 255.0f;
    for (int c = 0; c < 3; ++c) px[i * 4 + c] = in.bgra[i * 4 + c] * a;
    px[i * 4 + 3] = in.bgra[i * 4 + 3];
  }
  px = resample_axis(px, in.width, size, in.height, true);
  // After the first pass each row already has size pixels, so the second pass walks columns of
  // that width.
  px = resample_axis(px, in.height, size, size, false);
  Bitmap out{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
  for (std::size_t i = 0; i < static_cast<std::size_t>(size) * size; ++i) {
    const float alpha = px[i * 4 + 3];
    const float a = alpha / 255.0f;
    for (int c = 0; c < 3; ++c) {
      const float v = a > 0 ? px[i * 4 + c] / a : 0.0f;
      // Rounding and clamping keep float error from wrapping past 0 or 255.
      out.bgra[i * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
    out.bgra[i * 4 + 3] = static_cast<std::uint8_t>(std::clamp(std::lround(alpha), 0L, 255L));
  }
  return out;
}

// The AND mask the system keeps beside a colour image: set where the image is transparent.
std::vector<std::uint8_t> mask_of(const Bitmap& bmp) {
  // Whole 4-byte pixels are set to 0xFF where alpha is 0 and left at 0 elsewhere, matching the
  // mask layout that icon_bitmaps_to_rgba reads.
  std::vector<std::uint8_t> mask(bmp.bgra.size(), 0);
  for (std::size_t i = 0; i + 3 < bmp.bgra.size(); i += 4) {
    if (bmp.bgra[i + 3] == 0) std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(i), 4, 0xFF);
  }
  return mask;
}

}  // namespace

std::vector<std::uint8_t> icon_bitmaps_to_rgba(std::vector<std::uint8_t> bgra,
                                               std::span<const std::uint8_t> mask) {
  const std::size_t pixels = bgra.size() / 4;
  bool any_alpha = false;
  for (std::size_t i = 0; i < pixels; ++i) {
    if (bgra[i * 4 + 3] != 0) {
      any_alpha = true;
      break;
    }
  }
  if (!any_alpha) {
    // Only pixels present in both buffers take alpha from the mask; any pixels past the end of the
    // mask keep alpha 0.
    const std::size_t both = std::min(pixels, mask.size() / 4);
    for (std::size_t i = 0; i < both; ++i) bgra[i * 4 + 3] = mask[i * 4] == 0 ? 0xFF : 0x00;
  }
  for (std::size_t i = 0; i < pixels; ++i) std::swap(bgra[i * 4], bgra[i * 4 + 2]);
  return bgra;
}

std::expected<std::vector<IcoEntry>, std::string> parse_ico(std::span<const std::uint8_t> bytes) {
  // The header is 6 bytes: a reserved word of 0, a type of 1 and an image count. Each image then
  // has a 16-byte directory entry, so a single image needs at least 22 bytes.
  if (bytes.size() < 6) return std::unexpected("icon file is too short");
  const std::uint8_t* p = bytes.data();
  if (le16(p) != 0 || le16(p + 2) != 1) return std::unexpected("not an icon file");
  const std::uint16_t count = le16(p + 4);
  if (count == 0) return std::unexpected("icon file holds no image");
  if (bytes.size() < 6 + std::size_t{16} * count) {
    return std::unexpected("icon directory is truncated");
  }
  std::vector<IcoEntry> entries;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t* e = p + 6 + std::size_t{16} * i;
    const std::uint32_t size = le32(e + 8);
    const std::uint32_t offset = le32(e + 12);
    // Offset is checked first so that bytes.size() - offset cannot underflow, and an image of zero
    // length is refused.
    if (size == 0 || offset > bytes.size() || size > bytes.size() - offset) {
      return std::unexpected("icon image lies outside the file");
    }
    entries.push_back(IcoEntry{.width = e[0] == 0 ? 256u : e[0],
                               .height = e[1] == 0 ? 256u : e[1],
                               .bit_count = le16(e + 6),
                               .data = bytes.subspan(offset, size)});
  }
  return entries;
}

// For a target of 32 and entries of 16x16 at 32 bits, 32x32 at 8 bits and 32x32 at 32 bits, the
// size differences are 32, 0 and 0 and the depth distances are 0, 24 and 0, so index 2 wins. Given
// an empty span it returns 0, but parse_ico never returns an empty list.
std::size_t best_icon_entry(std::span<const IcoEntry> entries, int size) {
  std::size_t best = 0;
  long best_diff = -1;
  long best_depth = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const long diff = std::labs(static_cast<long>(entries[i].width) - size) +
                      std::labs(static_cast<long>(entries[i].height) - size);
    const long depth = std::labs(32L - entries[i].bit_count);
    if (best_diff < 0 || diff < best_diff || (diff == best_diff && depth < best_depth)) {
      best = i;
      best_diff = diff;
      best_depth = depth;
    }
  }
  return best;
}

std::expected<Icon, std::string> load_window_icon(std::string_view ico_bytes, int large_icon_size) {
  // A size below 1 falls back to 32; for example, 0 gives a 32x32 icon.
  const auto size =
      static_cast<std::uint32_t>(large_icon_size < 1 ? kLargeIconSize : large_icon_size);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(ico_bytes.data()),
                                            ico_bytes.size());
  auto entries = parse_ico(bytes);
  if (!entries) return std::unexpected(entries.error());
  const IcoEntry& entry = (*entries)[best_icon_entry(*entries, static_cast<int>(size))];
  auto decoded = decode_png(entry.data);
  if (!decoded) return std::unexpected(decoded.error());
  Bitmap colour = std::move(*decoded);
  // Scaling happens only when the chosen image does not already match the target in both sides.
  if (colour.width != size || colour.height != size) colour = scale(colour, size);
  const std::vector<std::uint8_t> mask = mask_of(colour);
  return Icon{size, size, icon_bitmaps_to_rgba(std::move(colour.bgra), mask)};
}

// The error text from load_window_icon is discarded here.
std::optional<Icon> read_default_window_icon(std::string_view ico_bytes, int large_icon_size) {
  auto icon = load_window_icon(ico_bytes, large_icon_size);
  if (!icon) return std::nullopt;
  return std::move(*icon);
}

}  // namespace tamber::app
