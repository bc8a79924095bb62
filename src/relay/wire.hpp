// Text rules of the HTTP exchange, kept apart from the I/O so that tests can call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "relay/relay.hpp"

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

// "HTTP/<version> <3 digits>[ <reason>]"; the code, or none when the line is malformed.
std::optional<std::uint16_t> parse_status_line(std::string_view line);

// A header line of the response head: its name and value, or none when the line is dropped.
std::optional<HeaderLine> parse_header_line(std::string_view line);

// One entry per lower-case name: the first line's value, when it is valid and visible ASCII.
HeaderMap shape_headers(const std::vector<HeaderLine>& lines);

// True when the last comma-separated element of a transfer-encoding value is "chunked".
bool ends_chunked(std::string_view transfer_encoding);

}  // namespace tamber::relay
