/*
 * Encodes bytes as standard padded Base64 in a single pass, writing straight into the string's
 * storage.
 */
#include "relay/base64.hpp"

namespace tamber::relay {

std::string base64_encode(const char* data, std::size_t size, std::size_t spare) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* in = reinterpret_cast<const unsigned char*>(data);
  // Every started group of 3 bytes gives 4 characters: a size of 4 gives 8.
  const std::size_t out_size = (size + 2) / 3 * 4;
  std::string out;
  // The spare capacity lets the caller append after the text without a reallocation.
  out.reserve(out_size + spare);
  // Written once in full: no zero fill of a buffer that may be 85 MiB.
  out.resize_and_overwrite(out_size, [&](char* o, std::size_t) {
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
      // Packs three bytes into one 24-bit group; four 6-bit indices are taken from it.
      const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
      *o++ = kAlphabet[v >> 18];
      *o++ = kAlphabet[(v >> 12) & 63];
      *o++ = kAlphabet[(v >> 6) & 63];
      *o++ = kAlphabet[v & 63];
    }
    // One byte left gives two characters and "==", two bytes left give three characters and "=".
    if (size - i == 1) {
      const unsigned v = in[i] << 16;
      *o++ = kAlphabet[v >> 18];
      *o++ = kAlphabet[(v >> 12) & 63];
      *o++ = '=';
      *o++ = '=';
    } else if (size - i == 2) {
      const unsigned v = (in[i] << 16) | (in[i + 1] << 8);
      *o++ = kAlphabet[v >> 18];
      *o++ = kAlphabet[(v >> 12) & 63];
      *o++ = kAlphabet[(v >> 6) & 63];
      *o++ = '=';
    }
    // All out_size characters have been written, so the whole size is kept.
    return out_size;
  });
  return out;
}

}  // namespace tamber::relay
