#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamber::relay {

// Standard alphabet with padding, no line breaks. `spare` bytes of capacity are kept free after
// the text.
std::string base64_encode(const char* data, std::size_t size, std::size_t spare = 0);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode(bytes.data(), bytes.size());
}

}  // namespace tamber::relay
