/*
 * Holds the HTTP/1.1 wire rules the relay shares: checks on tokens and header values, ASCII case
 * folding, UTF-8 validation, trimming and repair, and parsers for status lines, header lines,
 * lengths and chunk sizes. URLs go through libcurl's URL API: parse_url sets libcurl up once and
 * yields a handle that make_target splits into the parts a request needs, and resolve_location
 * resolves a redirect against that same handle. page_headers filters the page's headers before
 * request_head writes them, and follow_redirect rewrites the request in place between hops.
 */
#include "relay/wire.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace tamber::relay {

namespace {

// Longer numbers are refused before they could overflow 64 bits.
constexpr std::size_t kMaxLengthDigits = 18;
// 15 hex digits hold at most 60 bits and 18 decimal digits stay below 10^18, so neither parser can
// overflow a 64-bit value.
constexpr std::size_t kMaxChunkSizeDigits = 15;

// Letters, digits and the fifteen listed symbols; space, separators, controls and bytes 0x80 and
// above are refused.
bool is_tchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// ASCII only and independent of locale: bytes outside A to Z, UTF-8 ones included, are left as
// they are.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Length of the UTF-8 sequence at s[i], or 0 when it is not a valid one.
std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t* cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    if (cp) *cp = b0;
    return 1;
  }
  // The lead byte fixes the length, the payload bits it carries and the smallest value that length
  // may encode; continuation bytes and lead bytes from 0xF8 up have no case and give 0.
  std::size_t len;
  char32_t v, min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, v = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, v = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, v = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b & 0x3F);
  }
  // Overlong forms, values past U+10FFFF and surrogates are refused: C0 80 decodes to 0, below
  // 0x80, and ED A0 80 decodes to 0xD800.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  if (cp) *cp = v;
  return len;
}

// ASCII tab to carriage return and space, then next line, no-break space and the listed wider
// spaces; used only by trim_unicode_space.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// libcurl's process-wide set-up, before any other call of it: every address starts in
// parse_url, and every connection from an address.
void curl_init() {
  static std::once_flag once;
  // call_once runs the set-up a single time even when pool threads reach it together.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  const CURLUcode rc = curl_url_get(u, part, &out, flags);
  // Some versions hand out a text even with an error, a failed international name among them.
  const std::unique_ptr<char, CurlFree> owned(out);
  // An error or a null text both give nullopt, so callers supply defaults with value_or or
  // or_else.
  if (rc != CURLUE_OK || !out) return std::nullopt;
  return std::string(out);
}

// True when any line has that name, compared without regard to ASCII case.
bool has_header(const std::vector<PageHeader>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const PageHeader& h) { return equals_ignore_case(h.name, name); });
}

}  // namespace

// The empty string is not a token, so an empty method or header name fails.
bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

// Tab, space and visible ASCII only: CR, LF, other controls and bytes 0x80 and above fail, so a
// value cannot end its line early; an empty value passes.
bool is_request_value(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

// Texts of different sizes never match; only ASCII letters fold.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Only space and tab are trimmed; an all-blank text becomes empty.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Walks whole sequences; an empty text counts as valid, and a sequence cut off at the end does
// not.
bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence(s, i, nullptr);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view trim_unicode_space(std::string_view s) {
  // Leading: walk forward one character at a time.
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp = 0;
    const std::size_t n = utf8_sequence(s, begin, &cp);
    if (n == 0 || !is_unicode_space(cp)) break;
    begin += n;
  }
  // Trailing: find the start of each last character by skipping continuation bytes.
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t cp = 0;
    const std::size_t n = utf8_sequence(s, start, &cp);
    // Trimming stops at an invalid sequence or a stray continuation byte, where the decoded
    // character does not end exactly at end.
    if (n == 0 || start + n != end || !is_unicode_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// Each byte that starts no valid sequence becomes U+FFFD and the scan moves on by one byte: C3 41
// gives EF BF BD followed by 41.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence(s, i, nullptr);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Takes HTTP/, a run of digits and dots, one space, three digits, then the end or a space:
// HTTP/1.1 200 OK gives 200, while HTTP/1.1 2000 and HTTP/1.1 099 fail.
std::optional<std::uint16_t> parse_status_line(std::string_view line) {
  if (!line.starts_with("HTTP/")) return std::nullopt;
  std::size_t i = 5;
  const std::size_t version_start = i;
  while (i < line.size() && ((line[i] >= '0' && line[i] <= '9') || line[i] == '.')) ++i;
  if (i == version_start || i >= line.size() || line[i] != ' ') return std::nullopt;
  ++i;
  if (i + 3 > line.size()) return std::nullopt;
  unsigned code = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    const char c = line[i + k];
    if (c < '0' || c > '9') return std::nullopt;
    code = code * 10 + static_cast<unsigned>(c - '0');
  }
  if (code < 100) return std::nullopt;
  i += 3;
  if (i < line.size() && line[i] != ' ') return std::nullopt;
  return static_cast<std::uint16_t>(code);
}

// 101 is not counted as interim, so it ends the wait for a final head.
bool is_interim(std::uint16_t status) {
  return status >= 100 && status < 200 && status != 101;
}

// The name must be a token right up to the colon, so a space before it refuses the line; the value
// is kept raw, white space included, and trimmed where it is read.
std::optional<HeaderLine> parse_header_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = line.substr(0, colon);
  if (!is_token(name)) return std::nullopt;
  return HeaderLine{std::string(name), std::string(line.substr(colon + 1))};
}

// The first line of that name wins; the view points into lines, so it lives only as long as they
// do.
std::optional<std::string_view> first_value(const std::vector<HeaderLine>& lines,
                                            std::string_view name) {
  for (const auto& l : lines) {
    if (equals_ignore_case(l.name, name)) return trim_ows(l.value);
  }
  return std::nullopt;
}

// Each lower-cased name maps to its first line's value only: when that value is not UTF-8, or
// after trimming Unicode spaces holds anything but tab, space or visible ASCII, the name is left
// out even where a later line of that name would pass.
HeaderMap shape_headers(const std::vector<HeaderLine>& lines) {
  HeaderMap map;
  for (const auto& line : lines) {
    std::string name = ascii_lower(line.name);
    if (map.contains(name)) continue;  // its entry already holds the first value
    const auto first = std::find_if(lines.begin(), lines.end(), [&](const HeaderLine& l) {
      return equals_ignore_case(l.name, name);
    });
    const std::string_view raw = first->value;
    if (!is_utf8(raw)) continue;
    const std::string_view value = trim_unicode_space(raw);
    if (!is_request_value(value)) continue;
    map.emplace(std::move(name), std::string(value));
  }
  return map;
}

// Only the last listed coding counts: gzip, chunked is chunked, while chunked, gzip is not.
bool ends_chunked(std::string_view transfer_encoding) {
  const std::size_t comma = transfer_encoding.rfind(',');
  const std::string_view last =
      comma == std::string_view::npos ? transfer_encoding : transfer_encoding.substr(comma + 1);
  return equals_ignore_case(trim_ows(last), "chunked");
}

// Plain decimal digits after trimming; a sign, an inner space or a 19th digit refuses the value.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  const std::string_view s = trim_ows(value);
  if (s.empty() || s.size() > kMaxLengthDigits) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// Extensions after a semicolon are ignored: 1A;name=x gives 26.
std::optional<std::uint64_t> parse_chunk_size(std::string_view line) {
  const std::string_view s = trim_ows(line.substr(0, line.find(';')));
  if (s.empty() || s.size() > kMaxChunkSizeDigits) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    v = v * 16 + static_cast<std::uint64_t>(d);
  }
  return v;
}

// Each transfer-encoding line overrides the one before, so the last decides; the first
// content-length line that parses sets the length and later ones are skipped.
BodyFraming body_framing(const std::vector<HeaderLine>& lines) {
  BodyFraming framing;
  for (const auto& line : lines) {
    if (equals_ignore_case(line.name, "transfer-encoding")) {
      framing.chunked = ends_chunked(line.value);
    } else if (!framing.length && equals_ignore_case(line.name, "content-length")) {
      framing.length = parse_content_length(line.value);
    }
  }
  return framing;
}

// HEAD requests, 204, 304 and every 1xx status carry no body.
bool has_body(std::string_view request_method, std::uint16_t status) {
  return !(request_method == "HEAD" || status == 204 || status == 304 ||
           (status >= 100 && status < 200));
}

// Compared exactly after trimming spaces and tabs, so GZIP or gzip, br does not count.
bool declares_gzip(const std::vector<HeaderLine>& lines) {
  const auto encoding = first_value(lines, "content-encoding");
  return encoding && (*encoding == "gzip" || *encoding == "x-gzip");
}

// Removes every line of either name, whatever its case.
void drop_encoding_lines(std::vector<HeaderLine>& lines) {
  std::erase_if(lines, [](const HeaderLine& l) {
    return equals_ignore_case(l.name, "content-encoding") ||
           equals_ignore_case(l.name, "content-length");
  });
}

void UrlFree::operator()(Curl_URL* url) const {
  curl_url_cleanup(url);
}

// CURLU_NON_SUPPORT_SCHEME lets schemes libcurl does not handle still parse; the caller judges the
// scheme.
std::expected<Url, TransportError> parse_url(const std::string& url) {
  curl_init();
  // The parser reads a C string: a NUL would silently cut the address short.
  if (url.find('\0') != std::string::npos) {
    return std::unexpected(TransportError(ErrorKind::kBadUrl, "Malformed input to a URL function"));
  }
  Url u(curl_url());
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK)
    return std::unexpected(TransportError(ErrorKind::kBadUrl, curl_url_strerror(rc)));
  return u;
}

Target make_target(Url url) {
  CURLU* u = url.get();
  Target t;
  t.url = url_part(u, CURLUPART_URL).value_or("");
  t.scheme = url_part(u, CURLUPART_SCHEME).value_or("");
  // The wire form of an international name; the name as written where it has none.
  t.host = url_part(u, CURLUPART_HOST, CURLU_PUNYCODE)
               .or_else([&] { return url_part(u, CURLUPART_HOST); })
               .value_or("");
  // CURLU_DEFAULT_PORT yields the scheme's port where none is written, and strtol turns a missing
  // one into 0; only a port other than 443 for https or 80 otherwise goes into the Host line, so
  // http on 8080 gives host:8080.
  const std::string port = url_part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  t.port = std::strtol(port.c_str(), nullptr, 10);
  const long default_port = t.scheme == "https" ? 443 : 80;
  t.host_header = t.host;
  if (t.port != default_port) t.host_header += ":" + port;
  t.path_query = url_part(u, CURLUPART_PATH).value_or("/");
  // An empty path becomes /, and any query follows after a question mark.
  if (t.path_query.empty()) t.path_query = "/";
  if (auto q = url_part(u, CURLUPART_QUERY)) t.path_query += "?" + *q;
  t.handle = std::move(url);
  return t;
}

std::optional<Url> resolve_location(const Target& from, const std::string& location) {
  if (location.find('\0') != std::string::npos) return std::nullopt;
  // A copy of the current target's handle, so a relative reference resolves against the address it
  // came from while that target stays unchanged.
  Url u(curl_url_dup(from.handle.get()));
  // An empty or fragment-only reference names the current resource; the parser would drop
  // its last path segment and query instead.
  if (location.empty() || location.front() == '#') {
    // An empty reference clears the fragment, while #x sets it to x and keeps path and query.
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

// Host and Content-Length are dropped whatever their case, since request_head writes its own; the
// check uses the name and value as given, and the value kept is trimmed of spaces and tabs.
std::expected<std::vector<PageHeader>, TransportError> page_headers(const HeaderMap& headers) {
  std::vector<PageHeader> out;
  for (const auto& [name, value] : headers) {
    const std::string lower = ascii_lower(name);
    if (lower == "host" || lower == "content-length") continue;
    if (!is_token(name) || !is_request_value(value)) {
      return std::unexpected(
          TransportError(ErrorKind::kBadHeader, "invalid header '" + name + ": " + value + "'"));
    }
    out.push_back({name, std::string(trim_ows(value))});
  }
  return out;
}

// The last transfer-encoding line decides: when it does not end in chunked the result is null,
// even where an earlier line did.
const PageHeader* chunked_framing(const std::vector<PageHeader>& headers) {
  const PageHeader* last = nullptr;
  for (const auto& h : headers) {
    if (equals_ignore_case(h.name, "transfer-encoding")) last = &h;
  }
  return last && ends_chunked(last->value) ? last : nullptr;
}

bool sends_chunked(const std::vector<PageHeader>& headers) {
  return chunked_framing(headers) != nullptr;
}

// Writes the request line, Host, the page's headers, defaults for a missing User-Agent, Accept or
// Accept-Encoding, and a length for an unchunked body, closed by the empty line; the body itself
// is never included.
std::string request_head(const Request& request, std::string_view user_agent) {
  const auto& headers = request.headers;
  std::string s;
  s.reserve(256);
  s += request.method;
  s += ' ';
  s += request.target.path_query;
  s += " HTTP/1.1\r\nHost: ";
  s += request.target.host_header;
  s += "\r\n";
  // One framing only: a server that reads another transfer-encoding line than ours, or one
  // beside a length, would find a second request inside the body.
  const PageHeader* chunked = chunked_framing(headers);
  for (const auto& h : headers) {
    if (&h != chunked && equals_ignore_case(h.name, "transfer-encoding")) continue;
    s += h.name;
    s += ": ";
    s += h.value;
    s += "\r\n";
  }
  if (!has_header(headers, "user-agent")) {
    s += "User-Agent: ";
    s += user_agent;
    s += "\r\n";
  }
  if (!has_header(headers, "accept")) s += "Accept: */*\r\n";
  // Gzip is not asked for when the page sends a Range header.
  if (!has_header(headers, "accept-encoding") && !has_header(headers, "range")) {
    s += "Accept-Encoding: gzip\r\n";
  }
  // A present but empty body still gets Content-Length: 0; with chunked framing the length is left
  // out.
  if (request.body && !chunked) {
    s += "Content-Length: ";
    s += std::to_string(request.body->size());
    s += "\r\n";
  }
  s += "\r\n";
  return s;
}

bool is_redirect_candidate(std::uint16_t status) {
  // 300 to 398 may redirect; 399 and all other statuses are treated as final.
  return status >= 300 && status <= 398;
}

bool redirect_keeps(std::string_view name) {
  // No body follows a redirect, so its framing headers go too.
  return !equals_ignore_case(name, "content-length") && !equals_ignore_case(name, "cookie") &&
         !equals_ignore_case(name, "authorization") &&
         !equals_ignore_case(name, "transfer-encoding");
}

// 301 to 303 turn any method but GET and HEAD into GET; 307 and 308 are followed only for GET,
// HEAD, OPTIONS and TRACE; other statuses are not followed. Each followed redirect loses the body
// and the headers redirect_keeps rejects.
bool follow_redirect(std::uint16_t status, Request& request) {
  const std::string& m = request.method;
  if (status == 301 || status == 302 || status == 303) {
    if (m != "GET" && m != "HEAD") request.method = "GET";
  } else if (status == 307 || status == 308) {
    if (m != "GET" && m != "HEAD" && m != "OPTIONS" && m != "TRACE") return false;
  } else {
    return false;
  }
  request.body.reset();
  std::erase_if(request.headers, [](const PageHeader& h) { return !redirect_keeps(h.name); });
  return true;
}

}  // namespace tamber::relay
