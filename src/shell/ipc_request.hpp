// The bridge's transport request, as the platform hands it over, and what the bridge reads
// from it: the command, the invoke key, the calling origin and the arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/acl.hpp"
#include "shell/invoke.hpp"

namespace tamber::shell {

// The address is ipc://localhost/<command>, the command percent-encoded.
inline constexpr std::string_view kInvokeKeyHeader = "Tamber-Invoke-Key";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct IpcRequest {
  std::string uri;
  std::string method;
  HeaderList headers;
  // The first header of that name, compared ASCII case-insensitively.
  std::optional<std::string_view> header(std::string_view name) const;
};

// A call the bridge may hand on once its arguments are read.
struct IpcCall {
  std::string command;
  Origin origin;
  bool json_arguments = false;  // the body is JSON (Content-Type application/json)
  HeaderList headers;           // the request's, without the invoke key
};

// Checks the invoke key first, then the address; the error is the text the page's promise
// rejects with.
std::expected<IpcCall, std::string> parse_ipc_request(const IpcRequest& request,
                                                      std::string_view invoke_key,
                                                      std::string_view content_origin);

// The most bytes of arguments one call may carry: the relay's body limit (64 MiB, the largest
// body it handles either way) and 1 MiB for the address, method, headers and JSON around them.
// Bodies are read only up to this.
inline constexpr std::size_t kMaxArgumentBytes = (std::size_t{64} << 20) + (std::size_t{1} << 20);

// What a call's arguments of `body_bytes` hold while it is in flight: the bytes read, and
// while they are parsed the parser's copy of a string and the value made of it.
constexpr std::size_t argument_cost(std::size_t body_bytes) {
  return 3 * body_bytes + 4096;
}

// The calls in flight share two budgets, whatever their number, so no page can make the
// process hold more: one limit's worth for large arguments, and one for small ones, so that
// large ones never crowd them out. A call that does not fit is refused with the limit's text.
inline constexpr std::size_t kSmallArgumentBytes = std::size_t{1} << 20;
inline constexpr std::size_t kLargeArgumentBudget = argument_cost(kMaxArgumentBytes);
inline constexpr std::size_t kSmallArgumentBudget = 16 * argument_cost(kSmallArgumentBytes);

// The refusal of a call whose arguments are longer than `limit` bytes.
std::string arguments_too_long_text(std::size_t limit);

// The body as the call's arguments: parsed JSON, or the bytes as they are.
std::expected<Payload, std::string> parse_ipc_arguments(bool json, std::vector<std::uint8_t> body);

// Every answer's headers, and the preflight's: the CORS grant for the calling origin (the
// request's Origin header, empty when it had none).
HeaderList ipc_answer_headers(std::string_view origin);
HeaderList ipc_preflight_headers(std::string_view origin);

}  // namespace tamber::shell
