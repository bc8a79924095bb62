// Content types of served files: by leading bytes first, then by extension.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tamber::assets {

// The type recognised from the body's leading bytes, if any signature matches.
std::optional<std::string_view> sniff_content_type(std::span<const std::uint8_t> body);

// The type for the text after the last "." of `path`; "text/html" for anything unlisted.
std::string_view extension_content_type(std::string_view path);

// The rule of the content server: signatures first (not for ".svg", and a recognised
// "text/plain" does not count), otherwise the extension.
std::string_view content_type(std::string_view path, std::span<const std::uint8_t> body);

}  // namespace tamber::assets
