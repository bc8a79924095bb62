#include "relay/relay.hpp"

#include <curl/curl.h>
#include <poll.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "relay/base64.hpp"
#include "relay/tls_roots.hpp"
#include "relay/wire.hpp"

namespace tamber::relay {

namespace {

constexpr std::size_t kMaxHeaderLine = 102'400;
constexpr std::size_t kMaxHeaderFields = 100;
constexpr int kMaxFollowed = 4;
constexpr long kConnectTimeoutMs = 30'000;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kJsonSlack = 16 * 1024;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

const std::string& default_user_agent() {
  static const std::string agent =
      std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version;
  return agent;
}

std::string error_text(std::string_view url, std::string_view kind, std::string_view detail,
                       std::string_view cause = {}) {
  std::string s;
  if (!url.empty()) {
    s += url;
    s += ": ";
  }
  s += kind;
  if (!detail.empty()) {
    s += ": ";
    s += detail;
  }
  if (!cause.empty()) {
    s += ": ";
    s += cause;
  }
  return s;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

// One request target, parsed.
struct Target {
  UrlHandle handle;
  std::string url;  // the address as the error texts give it
  std::string scheme;
  std::string host;
  long port = 0;
  std::string host_header;
  std::string path_query;
};

// Fills the parts of an already parsed address; fails only for an unknown scheme. Its error
// names `request_url` when given: after a redirect, errors still name the call's own address.
std::expected<Target, std::string> make_target(UrlHandle handle,
                                               const std::string* request_url = nullptr) {
  Target t;
  t.url = url_part(handle.get(), CURLUPART_URL).value_or("");
  t.scheme = url_part(handle.get(), CURLUPART_SCHEME).value_or("");
  if (t.scheme != "http" && t.scheme != "https") {
    return std::unexpected(error_text(request_url ? *request_url : t.url, "Unknown Scheme",
                                      "unknown scheme '" + t.scheme + "'"));
  }
  // The wire form of an international name; the name as written where it has none.
  t.host = url_part(handle.get(), CURLUPART_HOST, CURLU_PUNYCODE)
               .or_else([&] { return url_part(handle.get(), CURLUPART_HOST); })
               .value_or("");
  const std::string port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  t.port = std::strtol(port.c_str(), nullptr, 10);
  const long default_port = t.scheme == "https" ? 443 : 80;
  t.host_header = t.host;
  if (t.port != default_port) t.host_header += ":" + port;
  t.path_query = url_part(handle.get(), CURLUPART_PATH).value_or("/");
  if (t.path_query.empty()) t.path_query = "/";
  if (auto q = url_part(handle.get(), CURLUPART_QUERY)) t.path_query += "?" + *q;
  t.handle = std::move(handle);
  return t;
}

std::expected<UrlHandle, std::string> parse_url(const std::string& url) {
  // The parser reads a C string: a NUL would silently cut the address short.
  if (url.find('\0') != std::string::npos) {
    return std::unexpected(std::string("Malformed input to a URL function"));
  }
  UrlHandle u(curl_url());
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  return u;
}

// The location resolved against the current address.
std::optional<UrlHandle> resolve(const Target& from, const std::string& location) {
  if (location.find('\0') != std::string::npos) return std::nullopt;
  UrlHandle u(curl_url_dup(from.handle.get()));
  // An empty or fragment-only reference names the current resource; the parser would drop
  // its last path segment and query instead.
  if (location.empty() || location.front() == '#') {
    const char* fragment = location.empty() ? nullptr : location.c_str() + 1;
    if (curl_url_set(u.get(), CURLUPART_FRAGMENT, fragment, 0) != CURLUE_OK) return std::nullopt;
    return u;
  }
  if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  return u;
}

bool is_tls_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// A connection made by libcurl (resolution, connect time-out, TLS against the built-in roots);
// the HTTP/1.1 exchange on it is ours, so that every byte of it follows our rules.
class Connection {
 public:
  // Errors name `url`, the call's address.
  static std::expected<Connection, std::string> open(const Target& t, const std::string& url) {
    Connection c;
    c.curl_ = curl_easy_init();
    if (!c.curl_) return std::unexpected(error_text(url, "Network Error", "out of memory"));
    CURL* h = c.curl_;
    const std::string endpoint = t.scheme + "://" + t.host + ":" + std::to_string(t.port) + "/";
    curl_easy_setopt(h, CURLOPT_URL, endpoint.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, c.errbuf_.get());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // also keeps the environment's proxy out
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    const std::string_view roots = tls_roots_pem();
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));  // never the system's store
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    c.errbuf_[0] = '\0';
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
      const std::string cause = c.cause(rc);
      curl_off_t connected = 0;
      curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
      if (rc == CURLE_COULDNT_RESOLVE_HOST) {
        return std::unexpected(error_text(url, "Dns Failed", "", cause));
      }
      if (is_tls_failure(rc) || (t.scheme == "https" && connected > 0)) {
        return std::unexpected(
            error_text(url, "Connection Failed", "tls connection init failed", cause));
      }
      if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_OPERATION_TIMEDOUT) {
        return std::unexpected(error_text(url, "Connection Failed", "", cause));
      }
      return std::unexpected(error_text(url, "Network Error", "", cause));
    }
    curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &c.socket_);
    return c;
  }

  Connection(Connection&& o) noexcept
      : curl_(std::exchange(o.curl_, nullptr)), socket_(o.socket_), errbuf_(std::move(o.errbuf_)) {}
  Connection& operator=(Connection&&) = delete;
  ~Connection() {
    if (curl_) curl_easy_cleanup(curl_);
  }

  std::expected<void, std::string> send_all(std::string_view data) {
    while (!data.empty()) {
      std::size_t n = 0;
      errbuf_[0] = '\0';
      const CURLcode rc = curl_easy_send(curl_, data.data(), data.size(), &n);
      if (rc == CURLE_AGAIN) {
        wait(POLLOUT);
        continue;
      }
      if (rc != CURLE_OK) return std::unexpected(cause(rc));
      data.remove_prefix(n);
    }
    return {};
  }

  // Bytes read, 0 at the end of the stream.
  std::expected<std::size_t, std::string> recv(char* buf, std::size_t size) {
    for (;;) {
      std::size_t n = 0;
      errbuf_[0] = '\0';
      const CURLcode rc = curl_easy_recv(curl_, buf, size, &n);
      if (rc == CURLE_OK) return n;
      if (rc == CURLE_AGAIN) {
        wait(POLLIN);
        continue;
      }
      return std::unexpected(cause(rc));
    }
  }

 private:
  Connection() : errbuf_(std::make_unique<char[]>(CURL_ERROR_SIZE)) {}

  std::string cause(CURLcode rc) const {
    if (errbuf_[0] != '\0') return errbuf_.get();
    return curl_easy_strerror(rc);
  }

  // No time-out: a stalled peer holds the call until the connection ends.
  void wait(short events) {
    pollfd p{static_cast<int>(socket_), events, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
  }

  CURL* curl_ = nullptr;
  curl_socket_t socket_ = CURL_SOCKET_BAD;
  std::unique_ptr<char[]> errbuf_;
};

[[noreturn]] void out_of_memory() {
  std::fputs("relay: out of memory for a response body\n", stderr);
  std::abort();
}

// The decoded body: one buffer that grows as data arrives, never past the limit. Past 1 MiB it
// lives in its own mapping, which grows by remapping pages instead of copying them and goes back
// to the system whole when released; a heap block of that size could stay resident after free.
class BodyBuffer {
 public:
  BodyBuffer() = default;
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;
  ~BodyBuffer() {
    if (mapped_) {
      ::munmap(data_, capacity_);
    } else {
      std::free(data_);
    }
  }

  bool full() const { return size_ == kBodyLimit; }
  std::size_t size() const { return size_; }
  const char* data() const { return data_; }

  // Free space at the end, at least `want` bytes where the limit allows.
  std::pair<char*, std::size_t> space(std::size_t want) {
    want = std::min(want, kBodyLimit - size_);
    if (capacity_ - size_ < want) {
      std::size_t cap = std::max<std::size_t>(capacity_ * 2, 16 * 1024);
      grow(std::min(std::max(cap, size_ + want), kBodyLimit));
    }
    return {data_ + size_, capacity_ - size_};
  }
  void commit(std::size_t n) { size_ += n; }

  // Copies as much of `bytes` as the limit allows.
  void append(std::string_view bytes) {
    while (!bytes.empty() && !full()) {
      auto [p, n] = space(bytes.size());
      n = std::min(n, bytes.size());
      std::memcpy(p, bytes.data(), n);
      commit(n);
      bytes.remove_prefix(n);
    }
  }

 private:
  static constexpr std::size_t kMapFrom = 1 << 20;

  void grow(std::size_t cap) {
    if (cap < kMapFrom) {
      void* p = std::realloc(data_, cap);
      if (!p) out_of_memory();
      data_ = static_cast<char*>(p);
    } else if (mapped_) {
      void* p = ::mremap(data_, capacity_, cap, MREMAP_MAYMOVE);
      if (p == MAP_FAILED) out_of_memory();
      data_ = static_cast<char*>(p);
    } else {
      void* p = ::mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) out_of_memory();
      if (size_ > 0) std::memcpy(p, data_, size_);
      std::free(data_);
      data_ = static_cast<char*>(p);
      mapped_ = true;
    }
    capacity_ = cap;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;
};

// Decodes a gzip body into the body buffer as it arrives.
class GzipSink {
 public:
  GzipSink() { ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK; }
  GzipSink(const GzipSink&) = delete;
  GzipSink& operator=(const GzipSink&) = delete;
  ~GzipSink() {
    if (ok_) inflateEnd(&z_);
  }

  // Consumes `in`; an error text when the data is not gzip.
  std::expected<void, std::string> feed(std::string_view in, BodyBuffer& out) {
    if (!ok_) return std::unexpected(std::string("gzip decoder could not be set up"));
    if (in.empty()) return {};
    started_ = true;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    while (z_.avail_in > 0 && !ended_ && !out.full()) {
      auto [p, n] = out.space(kReadChunk * 4);
      z_.next_out = reinterpret_cast<Bytef*>(p);
      z_.avail_out = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
      const int rc = inflate(&z_, Z_NO_FLUSH);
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

struct ResponseHead {
  std::uint16_t status = 0;
  std::vector<HeaderLine> lines;
};

// Reads one response from a connection: head, then body.
class ResponseReader {
 public:
  ResponseReader(Connection& conn, const std::string& url) : conn_(conn), url_(url) {
    buf_.resize(kReadChunk);
  }

  std::expected<ResponseHead, std::string> read_head() {
    for (;;) {
      auto head = read_one_head();
      if (!head) return head;
      // Interim responses (100 Continue and the like) precede the real one.
      if (head->status >= 100 && head->status < 200 && head->status != 101) continue;
      return head;
    }
  }

  // Reads the body into `out`, decoding gzip when `gzip`. Errors are the I/O error's text.
  std::expected<void, std::string> read_body(const ResponseHead& head, bool no_body, bool gzip,
                                             BodyBuffer& out) {
    if (no_body) return {};
    bool chunked = false;
    std::optional<std::uint64_t> length;
    for (const auto& line : head.lines) {
      if (equals_ignore_case(line.name, "transfer-encoding")) {
        chunked = ends_chunked(line.value);
      } else if (!length && equals_ignore_case(line.name, "content-length")) {
        length = parse_length(trim_ows(line.value));
      }
    }
    GzipSink gz;
    auto sink = [&](std::string_view bytes) -> std::expected<void, std::string> {
      if (gzip) return gz.feed(bytes, out);
      out.append(bytes);
      return {};
    };
    auto finished = [&] { return out.full() || (gzip && gz.done()); };
    std::expected<void, std::string> r;
    if (chunked) {
      r = read_chunked(sink, finished);
    } else if (length) {
      r = read_counted(*length, sink, finished, gzip, out);
    } else {
      r = read_to_end(sink, finished, gzip, out);
    }
    if (!r) return r;
    if (gzip && !out.full() && gz.truncated()) {
      return std::unexpected(std::string("unexpected end of gzip stream"));
    }
    return {};
  }

 private:
  enum class LineResult { kLine, kTooLong, kClosed, kError };

  static std::optional<std::uint64_t> parse_length(std::string_view s) {
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
  }

  std::string_view pending() const { return {buf_.data() + pos_, len_ - pos_}; }

  // Reads more bytes into the buffer; false at the end of the stream.
  std::expected<bool, std::string> fill() {
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
      len_ -= pos_;
      pos_ = 0;
    }
    if (len_ == buf_.size()) buf_.resize(buf_.size() * 2);
    auto n = conn_.recv(buf_.data() + len_, buf_.size() - len_);
    if (!n) return std::unexpected(n.error());
    len_ += *n;
    return *n > 0;
  }

  // The next line without its line end, in line_.
  LineResult next_line(std::size_t limit) {
    std::size_t scanned = 0;
    for (;;) {
      const std::string_view p = pending();
      const std::size_t nl = p.find('\n', scanned);
      if (nl != std::string_view::npos) {
        std::size_t end = nl;
        if (end > 0 && p[end - 1] == '\r') --end;
        if (end > limit) return LineResult::kTooLong;
        line_.assign(p.data(), end);
        pos_ += nl + 1;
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
      if (!*more) return LineResult::kClosed;
    }
  }

  std::expected<ResponseHead, std::string> head_error(LineResult r) {
    switch (r) {
      case LineResult::kTooLong:
        return std::unexpected(
            error_text(url_, "Network Error", "header field longer than 102400 bytes"));
      case LineResult::kClosed:
        return std::unexpected(
            error_text(url_, "Network Error", "connection closed before the response head ended"));
      default:
        return std::unexpected(error_text(url_, "Network Error", "", error_));
    }
  }

  std::expected<ResponseHead, std::string> read_one_head() {
    ResponseHead head;
    LineResult r = next_line(kMaxHeaderLine);
    if (r == LineResult::kClosed) {
      // Text that can never become a status line is not a response cut short.
      const std::string_view got = pending();
      const std::string_view http = "HTTP/";
      if (!got.empty() && !got.starts_with(http) && !http.starts_with(got)) {
        return std::unexpected(error_text(url_, "Bad Status", "malformed status line"));
      }
    }
    if (r != LineResult::kLine) return head_error(r);
    const auto status = parse_status_line(line_);
    if (!status) return std::unexpected(error_text(url_, "Bad Status", "malformed status line"));
    head.status = *status;
    for (;;) {
      r = next_line(kMaxHeaderLine);
      if (r != LineResult::kLine) return head_error(r);
      if (line_.empty()) return head;
      auto parsed = parse_header_line(line_);
      if (!parsed) continue;
      if (head.lines.size() == kMaxHeaderFields) {
        return std::unexpected(
            error_text(url_, "Bad Header", "more than 100 header fields in response"));
      }
      head.lines.push_back(std::move(*parsed));
    }
  }

  template <class Sink, class Finished>
  std::expected<void, std::string> read_chunked(Sink& sink, Finished& finished) {
    for (;;) {
      LineResult r = next_line(kMaxHeaderLine);
      if (r != LineResult::kLine) return body_error(r, "malformed chunk size line");
      const std::string_view size_text =
          trim_ows(std::string_view(line_).substr(0, std::min(line_.size(), line_.find(';'))));
      std::uint64_t size = 0;
      if (size_text.empty() || size_text.size() > 15) {
        return std::unexpected(std::string("malformed chunk size line"));
      }
      for (char c : size_text) {
        int d;
        if (c >= '0' && c <= '9') {
          d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
          d = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
          d = c - 'A' + 10;
        } else {
          return std::unexpected(std::string("malformed chunk size line"));
        }
        size = size * 16 + static_cast<std::uint64_t>(d);
      }
      if (size == 0) {
        // Trailer fields up to the empty line.
        for (;;) {
          r = next_line(kMaxHeaderLine);
          if (r != LineResult::kLine) return body_error(r, "malformed chunk trailer");
          if (line_.empty()) return {};
        }
      }
      while (size > 0) {
        if (pending().empty()) {
          auto more = fill();
          if (!more) return std::unexpected(more.error());
          if (!*more) return std::unexpected(std::string("connection closed inside a chunk"));
        }
        const std::string_view p = pending();
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, p.size()));
        if (auto s = sink(p.substr(0, n)); !s) return s;
        pos_ += n;
        size -= n;
        if (finished()) return {};
      }
      r = next_line(kMaxHeaderLine);
      if (r != LineResult::kLine) return body_error(r, "malformed chunk end");
      if (!line_.empty()) return std::unexpected(std::string("malformed chunk end"));
    }
  }

  std::expected<void, std::string> body_error(LineResult r, const char* text) {
    if (r == LineResult::kError) return std::unexpected(error_);
    if (r == LineResult::kClosed)
      return std::unexpected(std::string("connection closed inside a chunked body"));
    return std::unexpected(std::string(text));
  }

  // Moves what the buffer holds, then reads straight into the body buffer when no decoding
  // stands between, up to `remaining` bytes (none: to the end of the stream).
  template <class Sink, class Finished>
  std::expected<void, std::string> read_stream(std::optional<std::uint64_t> remaining, Sink& sink,
                                               Finished& finished, bool gzip, BodyBuffer& out) {
    auto left = [&] { return remaining ? *remaining : UINT64_MAX; };
    {
      const std::string_view p = pending();
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left(), p.size()));
      if (auto s = sink(p.substr(0, n)); !s) return s;
      pos_ += n;
      if (remaining) *remaining -= n;
    }
    while (left() > 0 && !finished()) {
      std::size_t got;
      if (gzip) {
        pos_ = len_ = 0;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(left(), buf_.size()));
        auto n = conn_.recv(buf_.data(), want);
        if (!n) return std::unexpected(n.error());
        got = *n;
        if (got > 0) {
          if (auto s = sink(std::string_view(buf_.data(), got)); !s) return s;
        }
      } else {
        auto [p, room] = out.space(kReadChunk);
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left(), room));
        auto n = conn_.recv(p, want);
        if (!n) return std::unexpected(n.error());
        got = *n;
        out.commit(got);
      }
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

  template <class Sink, class Finished>
  std::expected<void, std::string> read_counted(std::uint64_t length, Sink& sink,
                                                Finished& finished, bool gzip, BodyBuffer& out) {
    return read_stream(length, sink, finished, gzip, out);
  }
  template <class Sink, class Finished>
  std::expected<void, std::string> read_to_end(Sink& sink, Finished& finished, bool gzip,
                                               BodyBuffer& out) {
    return read_stream(std::nullopt, sink, finished, gzip, out);
  }

  Connection& conn_;
  const std::string& url_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::string line_;
  std::string error_;
};

struct PageHeader {
  std::string name;   // as the page gave it
  std::string value;  // trimmed
};

bool has_header(const std::vector<PageHeader>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const PageHeader& h) { return equals_ignore_case(h.name, name); });
}

bool sends_chunked(const std::vector<PageHeader>& headers) {
  const PageHeader* last = nullptr;
  for (const auto& h : headers) {
    if (equals_ignore_case(h.name, "transfer-encoding")) last = &h;
  }
  return last && ends_chunked(last->value);
}

std::string request_head(const std::string& method, const Target& t,
                         const std::vector<PageHeader>& headers, const std::string* body,
                         bool chunked) {
  std::string s;
  s.reserve(256);
  s += method;
  s += ' ';
  s += t.path_query;
  s += " HTTP/1.1\r\nHost: ";
  s += t.host_header;
  s += "\r\n";
  for (const auto& h : headers) {
    s += h.name;
    s += ": ";
    s += h.value;
    s += "\r\n";
  }
  if (!has_header(headers, "user-agent")) {
    s += "User-Agent: ";
    s += default_user_agent();
    s += "\r\n";
  }
  if (!has_header(headers, "accept")) s += "Accept: */*\r\n";
  if (!has_header(headers, "accept-encoding") && !has_header(headers, "range")) {
    s += "Accept-Encoding: gzip\r\n";
  }
  if (body && !chunked) {
    s += "Content-Length: ";
    s += std::to_string(body->size());
    s += "\r\n";
  }
  s += "\r\n";
  return s;
}

std::expected<void, std::string> send_request(Connection& conn, const std::string& method,
                                              const Target& t,
                                              const std::vector<PageHeader>& headers,
                                              const std::string* body) {
  const bool chunked = sends_chunked(headers);
  std::string head = request_head(method, t, headers, body, chunked);
  if (chunked) {
    // The page asked for chunked framing; an absent body still needs its last chunk.
    if (body && !body->empty()) {
      char size_line[32];
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", body->size());
      head += size_line;
      if (auto r = conn.send_all(head); !r) return r;
      if (auto r = conn.send_all(*body); !r) return r;
      return conn.send_all("\r\n0\r\n\r\n");
    }
    head += "0\r\n\r\n";
    return conn.send_all(head);
  }
  if (body && body->size() <= 16 * 1024) {
    head += *body;
    return conn.send_all(head);
  }
  if (auto r = conn.send_all(head); !r) return r;
  if (body) return conn.send_all(*body);
  return {};
}

std::optional<std::string> first_value(const std::vector<HeaderLine>& lines,
                                       std::string_view name) {
  for (const auto& l : lines) {
    if (equals_ignore_case(l.name, name)) return std::string(trim_ows(l.value));
  }
  return std::nullopt;
}

bool redirect_keeps(const PageHeader& h) {
  // No body follows a redirect, so its framing headers go too.
  return !equals_ignore_case(h.name, "content-length") && !equals_ignore_case(h.name, "cookie") &&
         !equals_ignore_case(h.name, "authorization") &&
         !equals_ignore_case(h.name, "transfer-encoding");
}

RelayResult fetch(RelayTaskClosure task) {
  global_init();

  std::vector<PageHeader> headers;
  if (task.headers) {
    for (auto& [name, value] : *task.headers) {
      const std::string lower = ascii_lower(name);
      if (lower == "host" || lower == "content-length") continue;
      if (!is_token(name) || !is_request_value(value)) {
        return std::unexpected(
            error_text("", "Bad Header", "invalid header '" + name + ": " + value + "'"));
      }
      headers.push_back({name, std::string(trim_ows(value))});
    }
    task.headers.reset();
  }

  auto parsed = parse_url(task.url);
  if (!parsed) return std::unexpected(error_text("", "Bad URL", parsed.error()));
  auto target = make_target(std::move(*parsed));
  if (!target) return std::unexpected(target.error());
  // Every transport error names the address the call asked for, also after redirects.
  const std::string request_url = target->url;

  std::string method = std::move(task.method);
  // The method goes into the request line as given; a non-token one could smuggle in lines.
  if (!is_token(method)) {
    return std::unexpected(error_text(request_url, "Network Error", "invalid HTTP method"));
  }
  std::optional<std::string> body = std::move(task.body);
  for (int followed = 0;; ++followed) {
    auto conn = Connection::open(*target, request_url);
    if (!conn) return std::unexpected(conn.error());
    if (auto sent = send_request(*conn, method, *target, headers, body ? &*body : nullptr); !sent) {
      return std::unexpected(error_text(request_url, "Network Error", "", sent.error()));
    }
    ResponseReader reader(*conn, request_url);
    auto head = reader.read_head();
    if (!head) return std::unexpected(head.error());

    const std::uint16_t status = head->status;
    if (status >= 300 && status <= 398) {
      if (followed == kMaxFollowed) {
        return std::unexpected(
            error_text(request_url, "Too Many Redirects", "reached max redirects (5)"));
      }
      if (auto location = first_value(head->lines, "location")) {
        auto next = resolve(*target, *location);
        if (!next) {
          return std::unexpected(
              error_text(request_url, "Bad URL", "Bad redirection: " + *location));
        }
        bool follow = false;
        if (status == 301 || status == 302 || status == 303) {
          if (method != "GET" && method != "HEAD") method = "GET";
          follow = true;
        } else if (status == 307 || status == 308) {
          follow = method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
        }
        if (follow) {
          body.reset();
          std::erase_if(headers, [](const PageHeader& h) { return !redirect_keeps(h); });
          auto t = make_target(std::move(*next), &request_url);
          if (!t) return std::unexpected(t.error());
          target = std::move(t);
          continue;
        }
      }
    }

    // The final response.
    const auto encoding = first_value(head->lines, "content-encoding");
    const bool gzip = encoding && (*encoding == "gzip" || *encoding == "x-gzip");
    const bool no_body =
        method == "HEAD" || status == 204 || status == 304 || (status >= 100 && status < 200);
    BodyBuffer bytes;
    if (auto r = reader.read_body(*head, no_body, gzip, bytes); !r) {
      return std::unexpected(r.error());
    }
    if (gzip) {
      std::erase_if(head->lines, [](const HeaderLine& l) {
        return equals_ignore_case(l.name, "content-encoding") ||
               equals_ignore_case(l.name, "content-length");
      });
    }
    RelayReply reply;
    reply.status = status;
    reply.headers = shape_headers(head->lines);
    // Room for the JSON text's head, so the command can build it in this string.
    reply.body = base64_encode(bytes.data(), bytes.size(), kJsonSlack);
    return reply;
  }
}

}  // namespace

RelayResult relay_fetch_blocking(RelayTaskClosure task) {
  auto result = fetch(std::move(task));
  // Addresses and causes may carry bytes of the server's; the page gets valid text.
  if (!result && !is_utf8(result.error())) return std::unexpected(lossy_utf8(result.error()));
  return result;
}

}  // namespace tamber::relay
