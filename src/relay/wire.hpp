// Text rules of the HTTP exchange, kept apart from the I/O so that tests can call them: tokens
// and values, status and header lines, body framing, the request head, addresses and redirects.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "relay/error.hpp"
#include "relay/relay.hpp"

struct Curl_URL;  // libcurl's parsed address

namespace tamber::relay {

// One response header line: the name as received, the bytes after the first colon.
struct HeaderLine {
  std::string name;
  std::string value;
};

bool is_token(std::string_view s);          // one or more token characters
bool is_request_value(std::string_view s);  // tab, space and 0x21..0x7E only
bool equals_ignore_case(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view s);
std::string_view trim_ows(std::string_view s);  // spaces and tabs
bool is_utf8(std::string_view s);
// Strips Unicode white space from both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view s);
// Invalid sequences become U+FFFD, so that error texts stay valid JSON strings.
std::string lossy_utf8(std::string_view s);

// --- the response ---

// "HTTP/<version> <3 digits>[ <reason>]"; the code, or none when the line is malformed.
std::optional<std::uint16_t> parse_status_line(std::string_view line);

// 1xx responses other than 101 come before the real one.
bool is_interim(std::uint16_t status);

// A header line of the response head: its name and value, or none when the line is dropped.
std::optional<HeaderLine> parse_header_line(std::string_view line);

// The value of the first line named `name` (any letter case), without spaces and tabs around it.
std::optional<std::string_view> first_value(const std::vector<HeaderLine>& lines,
                                            std::string_view name);

// One entry per lower-case name: the first line's value, when it is valid and visible ASCII.
HeaderMap shape_headers(const std::vector<HeaderLine>& lines);

// True when the last comma-separated element of a transfer-encoding value is "chunked".
bool ends_chunked(std::string_view transfer_encoding);

// A content-length value: decimal digits, few enough not to overflow, between spaces and tabs.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// A chunk-size line: hex digits, few enough not to overflow, between spaces and tabs; any
// extension after ';' is ignored.
std::optional<std::uint64_t> parse_chunk_size(std::string_view line);

// How the body of a response is delimited: chunked by the last transfer-encoding line, else by
// the first content-length line that parses, else by the end of the stream.
struct BodyFraming {
  bool chunked = false;
  std::optional<std::uint64_t> length;
};
BodyFraming body_framing(const std::vector<HeaderLine>& lines);

// False for the answer to HEAD and for 1xx, 204 and 304, whatever their head announces.
bool has_body(std::string_view request_method, std::uint16_t status);

// The first content-encoding line says exactly "gzip" or "x-gzip".
bool declares_gzip(const std::vector<HeaderLine>& lines);
// A decoded body's content-encoding and content-length lines no longer describe it.
void drop_encoding_lines(std::vector<HeaderLine>& lines);

// --- addresses ---

struct UrlFree {
  void operator()(Curl_URL* url) const;
};
using Url = std::unique_ptr<Curl_URL, UrlFree>;

// The parser's own text on failure.
std::expected<Url, TransportError> parse_url(const std::string& url);

// A parsed request address and the parts of it that a request needs.
struct Target {
  Url handle;
  std::string url;  // the address as the error texts give it
  std::string scheme;
  std::string host;  // the wire form of an international name
  long port = 0;
  std::string host_header;  // the host, and the port when it is not the scheme's
  std::string path_query;

  bool http() const { return scheme == "http" || scheme == "https"; }
};
Target make_target(Url url);

// A redirect's location resolved against the current address; none when it cannot be.
std::optional<Url> resolve_location(const Target& from, const std::string& location);

// --- the request ---

struct PageHeader {
  std::string name;   // as the page gave it
  std::string value;  // trimmed
};

// The page's headers as they go out: host and content-length skipped, every other name and
// value checked; the first invalid one is the error.
std::expected<std::vector<PageHeader>, TransportError> page_headers(const HeaderMap& headers);

// The page's last transfer-encoding header, when it ends in chunked: the one that goes out and
// frames the body; none when the body goes out by its length. Other transfer-encoding headers
// are not sent.
const PageHeader* chunked_framing(const std::vector<PageHeader>& headers);
bool sends_chunked(const std::vector<PageHeader>& headers);

// One request of a call.
struct Request {
  Target target;
  std::string method;
  std::vector<PageHeader> headers;
  std::optional<std::string> body;
};

// Request line, Host, the page's headers (of their transfer-encoding ones only the framing
// one), the client's own where the page gave none, and the body's length unless it goes out
// chunked; up to and including the empty line.
std::string request_head(const Request& request, std::string_view user_agent);

// --- redirects ---

// 300 to 398: a redirect, or the final response when the rule below does not follow it.
bool is_redirect_candidate(std::uint16_t status);

// Whether a page header goes along to a redirect's target.
bool redirect_keeps(std::string_view name);

// Applies the method, body and header rule of a redirect with `status`: true when it is
// followed, with `request` made ready for its next hop but for its target; false, with
// `request` untouched, when the response is final.
bool follow_redirect(std::uint16_t status, Request& request);

}  // namespace tamber::relay
