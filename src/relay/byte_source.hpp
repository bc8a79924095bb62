// Where a response's bytes come from: a connection in the relay, a string in tests.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace tamber::relay {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes (at least 1) into `buf`: how many, 0 at the end of the stream, or
  // the I/O error's text.
  virtual std::expected<std::size_t, std::string> read(char* buf, std::size_t size) = 0;
};

}  // namespace tamber::relay
