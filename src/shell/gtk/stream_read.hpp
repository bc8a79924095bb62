// Reads a GIO input stream to its end on the main loop without blocking it, up to a limit.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "shell/gtk/gobject.hpp"

namespace tamber::shell {

struct StreamError {
  bool over_limit = false;  // the stream holds more than the limit; its rest was not read
  std::string message;      // the stream's own error text otherwise
};

using StreamRead = std::expected<std::vector<std::uint8_t>, StreamError>;
using StreamCount = std::expected<std::size_t, StreamError>;

// `done` runs once on the main loop with every byte, or with the stream's error, or with
// over_limit once more than `limit` bytes have come: at most one byte past the limit is read.
// `expected` is how many bytes the caller knows to come; the buffer is made that size at once.
// A missing stream reads as empty, at once.
void read_to_end(GPtr<GInputStream> in, std::size_t limit,
                 std::move_only_function<void(StreamRead)> done, std::size_t expected = 0);

// The same walk through the stream, keeping nothing but the number of bytes. After each piece
// `admit` is asked with the bytes so far; false ends the walk as over_limit.
void count_to_end(GPtr<GInputStream> in, std::size_t limit,
                  std::move_only_function<bool(std::size_t)> admit,
                  std::move_only_function<void(StreamCount)> done);

}  // namespace tamber::shell
