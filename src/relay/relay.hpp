// The relay worker: one page request carried out with the shell's own HTTP client.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "relay/limits.hpp"

namespace tamber::relay {

using HeaderMap = std::map<std::string, std::string>;

// The request values, moved into the worker's job.
struct RelayTaskClosure {
  std::string method;
  std::string url;
  std::optional<std::string> body;
  std::optional<HeaderMap> headers;
};

struct RelayReply {
  std::uint16_t status = 0;
  HeaderMap headers;  // lower-case name to the first value of that name
  std::string body;   // base64
};

// A reply, or the error text the page is given.
using RelayResult = std::expected<RelayReply, std::string>;

// Blocking; one call per relayed request, on a thread of the blocking pool.
RelayResult relay_fetch_blocking(RelayTaskClosure task);

// The reply's compact JSON text: status, headers, body in that order.
std::string reply_to_json(const RelayReply& reply);
// The same text, built in the body's own storage where it can be: no second copy of a body
// that may be 85 MiB of base64.
std::string reply_to_json(RelayReply&& reply);

// Appends `text` as a JSON string literal.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tamber::relay
