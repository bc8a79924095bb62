// Reads a GIO input stream to its end on the main loop without blocking it.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "shell/gtk/gobject.hpp"

namespace tamber::shell {

using StreamRead = std::expected<std::vector<std::uint8_t>, std::string>;

// `done` runs once on the main loop with every byte, or with the stream's error text; a
// missing stream reads as empty, at once.
void read_to_end(GPtr<GInputStream> in, std::move_only_function<void(StreamRead)> done);

}  // namespace tamber::shell
