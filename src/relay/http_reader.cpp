/*
 * Reads HTTP/1.1 responses from a ByteSource. read_head parses the status and header lines and
 * skips interim (1xx) heads; read_body then puts the body into a BodyBuffer, gunzipping it when
 * the head declares gzip. All input passes through one growable buffer, buf_, whose unread part
 * runs from pos_ to len_; next_line takes lines from it, and the body readers take data from it.
 * consumed_ counts line bytes for the head size limit. read_body must follow read_head on the same
 * reader, because bytes read past the head stay in buf_.
 */
#include "relay/http_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "relay/limits.hpp"

namespace tamber::relay {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// Decodes a gzip body into the body buffer as it arrives.
class GzipDecoder {
 public:
  // 16 + MAX_WBITS makes zlib expect the gzip wrapper. A failed init is recorded so that feed
  // reports it.
  GzipDecoder() { ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK; }
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;
  ~GzipDecoder() {
    if (ok_) inflateEnd(&z_);
  }

  // Consumes `in`; an error text when the data is not gzip.
  std::expected<void, std::string> feed(std::string_view in, BodyBuffer& out) {
    if (!ok_) return std::unexpected(std::string("gzip decoder could not be set up"));
    // Empty input does not set started_, so a body with no bytes is not reported as truncated.
    if (in.empty()) return {};
    started_ = true;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    // Stops when the input is used up, at the end of the gzip stream (bytes after it are ignored),
    // or when the buffer reaches the limit.
    while (z_.avail_in > 0 && !ended_ && !out.full()) {
      // Asks for 256 KiB of output room; space clamps this to the limit.
      auto [p, n] = out.space(kReadChunk * 4);
      z_.next_out = reinterpret_cast<Bytef*>(p);
      // avail_out is a uInt, so the room is capped at 1 GiB to fit.
      z_.avail_out = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
      const int rc = inflate(&z_, Z_NO_FLUSH);
      // Commits exactly the bytes inflate wrote.
      out.commit(static_cast<std::size_t>(reinterpret_cast<char*>(z_.next_out) - p));
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return std::unexpected(std::string("corrupt gzip stream: ") +
                               (z_.msg ? z_.msg : "invalid data"));
      }
    }
    return {};
  }
  bool done() const { return ended_; }
  // The stream ended before the gzip trailer.
  bool truncated() const { return started_ && !ended_; }

 private:
  z_stream z_{};
  bool ok_ = false;
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace

// Where body bytes go: straight into the buffer, or through the decoder.
class ResponseReader::Sink {
 public:
  Sink(BodyBuffer& out, GzipDecoder* gzip) : out(out), gzip(gzip) {}
  std::expected<void, std::string> put(std::string_view bytes) {
    if (gzip) return gzip->feed(bytes, out);
    out.append(bytes);
    return {};
  }
  // Lets body readers stop early, leaving the rest of the stream unread.
  bool finished() const { return out.full() || (gzip && gzip->done()); }

  BodyBuffer& out;
  GzipDecoder* gzip;
};

ResponseReader::ResponseReader(ByteSource& source) : source_(source) {
  // Starts at 64 KiB; fill doubles it when a line does not fit.
  buf_.resize(kReadChunk);
}

std::expected<ResponseHead, TransportError> ResponseReader::read_head() {
  std::size_t interim_bytes = 0;
  // The error comes on interim head number kMaxInterimHeads + 1, counting from one, and is
  // reported as too many header fields.
  for (std::size_t interim = 0;; ++interim) {
    auto head = read_one_head(interim_bytes);
    // Returns an error, or the first head that is not interim.
    if (!head || !is_interim(head->status)) return head;
    if (interim == kMaxInterimHeads) return std::unexpected(too_many_header_fields());
  }
}

std::expected<void, std::string> ResponseReader::read_body(ResponseHead& head,
                                                           std::string_view request_method,
                                                           BodyBuffer& out) {
  // Checked even without a body, so the encoding lines are dropped either way.
  const bool gzip = declares_gzip(head.lines);
  if (has_body(request_method, head.status)) {
    const BodyFraming framing = body_framing(head.lines);
    std::optional<GzipDecoder> decoder;
    if (gzip) decoder.emplace();
    Sink sink(out, decoder ? &*decoder : nullptr);
    // Chunked framing wins over a declared length.
    auto r = framing.chunked ? read_chunked(sink) : read_stream(framing.length, sink);
    if (!r) return r;
    // Truncation counts only when the buffer is not full, since a full buffer stops decoding
    // early.
    if (decoder && !out.full() && decoder->truncated()) {
      return std::unexpected(std::string("unexpected end of gzip stream"));
    }
  }
  // out holds decoded bytes, so the head no longer declares gzip.
  if (gzip) drop_encoding_lines(head.lines);
  return {};
}

// Reads more bytes into the buffer; false at the end of the stream.
std::expected<bool, std::string> ResponseReader::fill() {
  // Moves the unread bytes to the front, so the free room is at the end.
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
  }
  // Grows only when no room is left, so a line longer than the buffer can still complete.
  if (len_ == buf_.size()) buf_.resize(buf_.size() * 2);
  auto n = source_.read(buf_.data() + len_, buf_.size() - len_);
  if (!n) return std::unexpected(n.error());
  len_ += *n;
  return *n > 0;
}

// The next line without its line end, in line_.
ResponseReader::LineResult ResponseReader::next_line(std::size_t limit) {
  // Bytes already searched for '\n' are not searched again after a fill.
  std::size_t scanned = 0;
  for (;;) {
    const std::string_view p = pending();
    const std::size_t nl = p.find('\n', scanned);
    if (nl != std::string_view::npos) {
      std::size_t end = nl;
      // A CR before the LF is dropped; a bare LF also ends a line.
      if (end > 0 && p[end - 1] == '\r') --end;
      // The limit applies to the line without its line end.
      if (end > limit) return LineResult::kTooLong;
      line_.assign(p.data(), end);
      pos_ += nl + 1;
      consumed_ += nl + 1;
      return LineResult::kLine;
    }
    // A line already over the limit fails without waiting for its end (+1 for a CR).
    if (p.size() > limit + 1) return LineResult::kTooLong;
    scanned = p.size();
    auto more = fill();
    if (!more) {
      error_ = more.error();
      return LineResult::kError;
    }
    // On close, the partial line stays pending for read_one_head to inspect.
    if (!*more) return LineResult::kClosed;
  }
}

std::expected<ResponseHead, TransportError> ResponseReader::head_error(LineResult r) {
  switch (r) {
    case LineResult::kTooLong:
      return std::unexpected(header_line_too_long());
    case LineResult::kClosed:
      return std::unexpected(TransportError(ErrorKind::kNetworkError,
                                            "connection closed before the response head ended"));
    default:
      return std::unexpected(TransportError(ErrorKind::kNetworkError, "", error_));
  }
}

// One head; an interim one adds its bytes to `interim_bytes`, the budget all of them share.
std::expected<ResponseHead, TransportError> ResponseReader::read_one_head(
    std::size_t& interim_bytes) {
  auto bad_status = [] { return TransportError(ErrorKind::kBadStatus, "malformed status line"); };
  ResponseHead head;
  // The head's size is measured from here, so the status line counts too.
  const std::size_t start = consumed_;
  LineResult r = next_line(kMaxHeaderLine);
  if (r == LineResult::kClosed) {
    // Text that can never become a status line is not a response cut short.
    const std::string_view got = pending();
    const std::string_view http = "HTTP/";
    // A pending "HTT" is a prefix of "HTTP/" and gives the closed-connection error; "garbage"
    // gives a bad status.
    if (!got.empty() && !got.starts_with(http) && !http.starts_with(got)) {
      return std::unexpected(bad_status());
    }
  }
  if (r != LineResult::kLine) return head_error(r);
  const auto status = parse_status_line(line_);
  if (!status) return std::unexpected(bad_status());
  head.status = *status;
  // A final head counts only its own bytes; interim heads draw on the shared budget.
  const std::size_t spent = is_interim(head.status) ? interim_bytes : 0;
  for (;;) {
    r = next_line(kMaxHeaderLine);
    if (r != LineResult::kLine) return head_error(r);
    if (spent + (consumed_ - start) > kMaxHeadBytes) {
      return std::unexpected(too_many_header_fields());
    }
    if (line_.empty()) {
      if (is_interim(head.status)) interim_bytes += consumed_ - start;
      return head;
    }
    auto parsed = parse_header_line(line_);
    // Lines that do not parse are skipped: they count toward the byte limit but not toward the
    // field limit.
    if (!parsed) continue;
    // Fails on the field after the limit.
    if (head.lines.size() == kMaxHeaderFields) return std::unexpected(too_many_header_fields());
    head.lines.push_back(std::move(*parsed));
  }
}

std::expected<void, std::string> ResponseReader::read_chunked(Sink& sink) {
  for (;;) {
    LineResult r = next_line(kMaxHeaderLine);
    if (r != LineResult::kLine) return body_error(r, "malformed chunk size line");
    const auto parsed = parse_chunk_size(line_);
    if (!parsed) return std::unexpected(std::string("malformed chunk size line"));
    std::uint64_t size = *parsed;
    // The zero-size chunk is the last one; the trailer follows.
    if (size == 0) return skip_trailer();
    while (size > 0) {
      if (pending().empty()) {
        auto more = fill();
        if (!more) return std::unexpected(more.error());
        if (!*more) return std::unexpected(std::string("connection closed inside a chunk"));
      }
      const std::string_view p = pending();
      // Takes whichever is smaller, what is left of the chunk or what is buffered.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, p.size()));
      if (auto s = sink.put(p.substr(0, n)); !s) return s;
      pos_ += n;
      size -= n;
      // Full buffer or finished gzip stream: the rest of the body is left unread.
      if (sink.finished()) return {};
    }
    r = next_line(kMaxHeaderLine);
    if (r != LineResult::kLine) return body_error(r, "malformed chunk end");
    // Chunk data must be followed directly by an empty line.
    if (!line_.empty()) return std::unexpected(std::string("malformed chunk end"));
  }
}

// Trailer fields up to the empty line; none is kept.
std::expected<void, std::string> ResponseReader::skip_trailer() {
  for (std::size_t fields = 0;; ++fields) {
    const LineResult r = next_line(kMaxHeaderLine);
    if (r != LineResult::kLine) return body_error(r, "malformed chunk trailer");
    if (line_.empty()) return {};
    // Body errors are plain text, so only the detail is kept.
    if (fields == kMaxHeaderFields) return std::unexpected(too_many_header_fields().detail);
  }
}

std::expected<void, std::string> ResponseReader::body_error(LineResult r, const char* text) {
  // I/O errors keep their own text; a close gets its own message; anything else gets the caller's
  // text.
  if (r == LineResult::kError) return std::unexpected(error_);
  if (r == LineResult::kClosed) {
    return std::unexpected(std::string("connection closed inside a chunked body"));
  }
  return std::unexpected(std::string(text));
}

// Moves what the buffer holds, then reads straight into the body buffer when no decoding
// stands between, up to `remaining` bytes (none: to the end of the stream).
std::expected<void, std::string> ResponseReader::read_stream(std::optional<std::uint64_t> remaining,
                                                             Sink& sink) {
  // With no length, UINT64_MAX stands for reading until the connection closes.
  auto left = [&] { return remaining ? *remaining : UINT64_MAX; };
  {
    const std::string_view p = pending();
    // First hands over the body bytes that were buffered along with the head.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left(), p.size()));
    if (auto s = sink.put(p.substr(0, n)); !s) return s;
    pos_ += n;
    if (remaining) *remaining -= n;
  }
  while (left() > 0 && !sink.finished()) {
    std::size_t got;
    if (sink.gzip) {
      // All buffered bytes were taken above, so buf_ is reused as scratch for compressed input.
      pos_ = len_ = 0;
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(left(), buf_.size()));
      auto n = source_.read(buf_.data(), want);
      if (!n) return std::unexpected(n.error());
      got = *n;
      if (got > 0) {
        if (auto s = sink.put(std::string_view(buf_.data(), got)); !s) return s;
      }
    } else {
      // Uncompressed data is read straight into the body buffer with no copy; the room is clamped
      // at the limit.
      auto [p, room] = sink.out.space(kReadChunk);
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left(), room));
      auto n = source_.read(p, want);
      if (!n) return std::unexpected(n.error());
      got = *n;
      sink.out.commit(got);
    }
    // End of stream is an error while a length is still owed, and the normal end otherwise.
    if (got == 0) {
      if (remaining) {
        return std::unexpected(std::string("connection closed before the end of the body"));
      }
      return {};
    }
    if (remaining) *remaining -= got;
  }
  return {};
}

}  // namespace tamber::relay
