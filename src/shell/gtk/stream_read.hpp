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

// `done` runs once on the main loop with every byte, or with the stream's error, or with
// over_limit once more than `limit` bytes have come: at most one byte past the limit is read.
// A missing stream reads as empty, at once.
void read_to_end(GPtr<GInputStream> in, std::size_t limit,
                 std::move_only_function<void(StreamRead)> done);

}  // namespace tamber::shell
