// The default window icon: read from the embedded .ico the way the executable's icon
// resource is read on Windows.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/icon.hpp"

namespace tamber::app {

using Icon = shell::Icon;

// The size of a large icon on this platform.
inline constexpr int kLargeIconSize = 32;

// The pixel rules of an icon's colour and mask bitmaps (32 bits per pixel each): when every
// alpha byte of `bgra` is 0, alpha comes from the mask (first byte 0: opaque, else
// transparent) for as many pixels as both hold; then blue and red swap places.
std::vector<std::uint8_t> icon_bitmaps_to_rgba(std::vector<std::uint8_t> bgra,
                                               std::span<const std::uint8_t> mask);

// One image of an .ico file's directory.
struct IcoEntry {
  std::uint32_t width = 0;  // 256 where the directory says 0
  std::uint32_t height = 0;
  std::uint16_t bit_count = 0;
  std::span<const std::uint8_t> data;
};

std::expected<std::vector<IcoEntry>, std::string> parse_ico(std::span<const std::uint8_t> bytes);

// The index of the image the system would pick for a size x size icon: the least size
// difference, then the colour depth nearest 32 bits, then the first.
std::size_t best_icon_entry(std::span<const IcoEntry> entries, int size);

// Reads the icon at `large_icon_size` (a value below 1 means 32), scaling the best image when
// none has that size.
std::expected<Icon, std::string> load_window_icon(std::string_view ico_bytes, int large_icon_size);

// The same; any failure gives no icon.
std::optional<Icon> read_default_window_icon(std::string_view ico_bytes, int large_icon_size);

}  // namespace tamber::app
