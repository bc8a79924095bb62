/*
 * Makes the random invoke key, encodes it with z85_encode, and checks window labels against a
 * fixed set of characters.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "shell/app.hpp"
#include "shell/fatal.hpp"

namespace tamber::shell {

namespace {
constexpr char kZ85[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::string z85_encode(const std::uint8_t* bytes, std::size_t size) {
  std::string out;
  out.reserve(size / 4 * 5);
  // Each whole group of four bytes, read big-endian, becomes five digits, most significant first;
  // 16 bytes give 20 characters, and a tail shorter than four adds nothing.
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    std::uint32_t v = (std::uint32_t(bytes[i]) << 24) | (std::uint32_t(bytes[i + 1]) << 16) |
                      (std::uint32_t(bytes[i + 2]) << 8) | std::uint32_t(bytes[i + 3]);
    char group[5];
    for (int k = 4; k >= 0; --k) {
      group[k] = kZ85[v % 85];
      v /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::string make_invoke_key() {
  std::uint8_t bytes[16];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted, so it is retried until all 16
  // arrive.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal(std::string("failed to read the system's random source: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return z85_encode(bytes, sizeof bytes);
}

bool valid_window_label(std::string_view label) {
  // Example: "main" and "view-1" pass; "" and "a b" fail.
  if (label.empty()) return false;
  for (char c : label) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace tamber::shell
