// The HTTP/1.1 response reader over a byte source: status line and head with their limits,
// interim responses, and the body by content-length, chunks or the end of the stream, gzip
// decoded where the head declares it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relay/body_buffer.hpp"
#include "relay/byte_source.hpp"
#include "relay/error.hpp"
#include "relay/wire.hpp"

namespace tamber::relay {

struct ResponseHead {
  std::uint16_t status = 0;
  std::vector<HeaderLine> lines;  // in arrival order, without the dropped ones
};

class ResponseReader {
 public:
  explicit ResponseReader(ByteSource& source);
  ResponseReader(const ResponseReader&) = delete;
  ResponseReader& operator=(const ResponseReader&) = delete;

  // The head of the response, after any interim ones.
  std::expected<ResponseHead, TransportError> read_head();

  // The body that follows `head` into `out`, cut at the body limit without error; nothing is
  // read where the request or the status allows no body. A gzip body is decoded, and the
  // content-encoding and content-length lines leave `head`. Errors are the I/O error's text.
  std::expected<void, std::string> read_body(ResponseHead& head, std::string_view request_method,
                                             BodyBuffer& out);

 private:
  enum class LineResult { kLine, kTooLong, kClosed, kError };
  class Sink;

  std::string_view pending() const { return {buf_.data() + pos_, len_ - pos_}; }
  std::expected<bool, std::string> fill();
  LineResult next_line(std::size_t limit);
  std::expected<ResponseHead, TransportError> head_error(LineResult r);
  std::expected<ResponseHead, TransportError> read_one_head(std::size_t& interim_bytes);
  std::expected<void, std::string> skip_trailer();
  std::expected<void, std::string> read_chunked(Sink& sink);
  std::expected<void, std::string> body_error(LineResult r, const char* text);
  std::expected<void, std::string> read_stream(std::optional<std::uint64_t> remaining, Sink& sink);

  ByteSource& source_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::size_t consumed_ = 0;  // bytes of the lines read so far, line ends included
  std::string line_;
  std::string error_;
};

}  // namespace tamber::relay
