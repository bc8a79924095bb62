#include "shell/ipc_request.hpp"

namespace tamber::shell {

namespace {

char ascii_lower(char c) {
  // Only ASCII letters change, so header names, schemes and hosts compare the same under any
  // locale.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "%XX" becomes its byte; a broken escape or a NUL byte makes no name.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A '%' needs two characters after it; near the end hi becomes -1, which forces lo to -1 and
    // rejects the name, as with "ab%4".
    int hi = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    int lo = hi >= 0 ? hex_value(text[i + 2]) : -1;
    if (lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    // Example: "a%20b" decodes to "a b"; "%zz" gives no name.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The command of ipc://localhost/<command>; query and fragment are not part of it.
std::optional<std::string> command_of(std::string_view uri) {
  constexpr std::string_view kScheme = "ipc://";
  if (uri.size() < kScheme.size() || !ascii_iequals(uri.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  std::string_view rest = uri.substr(kScheme.size());
  // Cut before the first '?' or '#'; with neither present, find_first_of gives npos and the whole
  // rest stays.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || !ascii_iequals(rest.substr(0, slash), "localhost")) {
    return std::nullopt;
  }
  auto command = percent_decode(rest.substr(slash + 1));
  if (!command || command->empty()) return std::nullopt;
  return command;
}

}  // namespace

std::optional<std::string_view> IpcRequest::header(std::string_view name) const {
  for (const auto& [n, value] : headers) {
    // Linear scan; the first matching name wins over later duplicates.
    if (ascii_iequals(n, name)) return value;
  }
  return std::nullopt;
}

std::expected<IpcCall, std::string> parse_ipc_request(const IpcRequest& request,
                                                      std::string_view invoke_key,
                                                      std::string_view content_origin) {
  // A missing header gives an empty optional, which compares unequal to any key, so the request is
  // refused.
  if (request.header(kInvokeKeyHeader) != invoke_key) {
    return std::unexpected("invalid invoke key");
  }
  auto command = command_of(request.uri);
  if (!command) return std::unexpected("invalid IPC address " + request.uri);
  IpcCall call;
  call.command = std::move(*command);
  call.origin = origin_from_header(request.header("Origin"), content_origin);
  // The prefix match is case-sensitive: "application/json; charset=utf-8" counts,
  // "Application/JSON" does not.
  call.json_arguments = request.header("Content-Type").value_or("").starts_with("application/json");
  for (const auto& [name, value] : request.headers) {
    // The key is left out under any letter case of its name.
    if (!ascii_iequals(name, kInvokeKeyHeader)) call.headers.emplace_back(name, value);
  }
  return call;
}

std::string arguments_too_long_text(std::size_t limit) {
  return "command arguments longer than " + std::to_string(limit) + " bytes";
}

std::expected<Payload, std::string> parse_ipc_arguments(bool json, std::vector<std::uint8_t> body) {
  if (!json) return Payload(std::move(body));
  // Parsing without exceptions yields a discarded value on bad input, an empty body included,
  // instead of throwing.
  auto value = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (value.is_discarded()) return std::unexpected("invalid JSON in command arguments");
  return Payload(std::move(value));
}

HeaderList ipc_answer_headers(std::string_view origin) {
  // An empty origin becomes "*".
  return {{"Content-Type", "application/json"},
          {"Access-Control-Allow-Origin", origin.empty() ? "*" : std::string(origin)}};
}

HeaderList ipc_preflight_headers(std::string_view origin) {
  return {{"Access-Control-Allow-Origin", origin.empty() ? "*" : std::string(origin)},
          {"Access-Control-Allow-Methods", "POST"},
          {"Access-Control-Allow-Headers", "Content-Type, " + std::string(kInvokeKeyHeader)},
          {"Access-Control-Max-Age", "600"}};
}

}  // namespace tamber::shell
