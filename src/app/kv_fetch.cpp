/*
 * Handles the kv_fetch command. dispatch_command accepts only calls with that name and spawns a
 * RelayCommandFuture on the runtime, which runs run_kv_fetch. run_kv_fetch reads the arguments and
 * then calls kv_fetch, which checks that the url starts with the back-end base and runs the
 * blocking relay fetch on the runtime's blocking pool. Along each path the call's responder is
 * used once: it rejects with text on bad arguments, on a refused url, on a failed fetch or on a
 * join error, and otherwise resolves with the reply as JSON.
 */
#include "app/kv_fetch.hpp"

#include <utility>

namespace tamber::app {

namespace {

constexpr std::string_view kCommand = "kv_fetch";

// The bridge's readers have no map of texts; this one reads `headers` the same way.
std::expected<std::optional<relay::HeaderMap>, std::string> read_headers(
    const shell::Invoke& call) {
  const auto* payload = std::get_if<nlohmann::json>(&call.payload);
  if (!payload || !payload->is_object()) {
    return std::unexpected(
        shell::invalid_args_text(kCommand, "headers", "command arguments must be a JSON object"));
  }
  const auto it = payload->find("headers");
  // A missing or null headers argument means the request has no headers, and it is not an error.
  if (it == payload->end() || it->is_null()) return std::optional<relay::HeaderMap>{};
  if (!it->is_object()) {
    return std::unexpected(shell::invalid_args_text(kCommand, "headers",
                                                    std::string("invalid type: ") +
                                                        shell::json_type_name(*it) +
                                                        ", expected a map of strings"));
  }
  relay::HeaderMap map;
  for (const auto& [name, value] : it->items()) {
    // The first value that is not a string fails the whole argument, and its type is named in the
    // message.
    if (!value.is_string()) {
      return std::unexpected(shell::invalid_args_text(
          kCommand, "headers",
          std::string("invalid type: ") + shell::json_type_name(value) + ", expected a string"));
    }
    map.emplace(name, value.get<std::string>());
  }
  return map;
}

}  // namespace

// Each argument's error is returned as soon as it occurs, so later arguments are not read.
std::expected<RelayRequest, std::string> read_relay_request(const shell::Invoke& call) {
  RelayRequest request;
  auto url = shell::required_string_arg(call, "url");
  if (!url) return std::unexpected(std::move(url.error()));
  request.url = std::move(*url);
  auto method = shell::required_string_arg(call, "method");
  if (!method) return std::unexpected(std::move(method.error()));
  request.method = std::move(*method);
  auto body = shell::optional_string_arg(call, "body");
  if (!body) return std::unexpected(std::move(body.error()));
  request.body = std::move(*body);
  auto headers = read_headers(call);
  if (!headers) return std::unexpected(std::move(headers.error()));
  request.headers = std::move(*headers);
  return request;
}

bool relay_allowed(std::string_view url, std::string_view base) {
  // Checking the size first keeps substr within the url and refuses a url shorter than the base
  // without comparing any bytes.
  return url.size() >= base.size() && url.substr(0, base.size()) == base;
}

void kv_fetch(shell::Runtime& runtime, RelayRequest request,
              std::move_only_function<void(relay::RelayResult)> done, std::string_view base) {
  // A refused url is answered synchronously on the caller's thread, and no job is spawned.
  if (!relay_allowed(request.url, base)) {
    done(std::unexpected(std::string("nicht erlaubt")));
    return;
  }
  // The request is taken apart here, so the worker owns its own method, url, body and headers.
  relay::RelayTaskClosure closure{std::move(request.method), std::move(request.url),
                                  std::move(request.body), std::move(request.headers)};
  runtime.spawn_blocking<relay::RelayResult>(
      [closure = std::move(closure)]() mutable {
        return relay::relay_fetch_blocking(std::move(closure));
      },
      [done = std::move(done)](std::expected<relay::RelayResult, std::string> joined) mutable {
        // A join error: the job was dropped before it ran.
        if (!joined) {
          done(std::unexpected(std::move(joined.error())));
        } else {
          done(std::move(*joined));
        }
      });
}

// The call is moved into the completion callback, so its responder lives until the relay result
// arrives.
void run_kv_fetch(shell::Runtime& runtime, shell::Invoke call, std::string_view base) {
  auto request = read_relay_request(call);
  if (!request) {
    call.responder.reject_text(request.error());
    return;
  }
  kv_fetch(
      runtime, std::move(*request),
      [call = std::move(call)](relay::RelayResult result) mutable {
        if (result) {
          call.responder.resolve(relay::reply_to_json(std::move(*result)));
        } else {
          call.responder.reject_text(result.error());
        }
      },
      base);
}

bool dispatch_command(shell::Invoke&& call, shell::Runtime& runtime) {
  // The call is moved from only when the name matches, so when this returns false the call is left
  // intact for the bridge.
  if (call.command != kCommand) return false;
  runtime.spawn(RelayCommandFuture{&runtime, std::move(call)});
  return true;
}

bool dispatch_command(shell::Invoke&& call) {
  // The name is checked before the global runtime is looked up, so other commands never reach
  // Runtime::global().
  if (call.command != kCommand) return false;
  return dispatch_command(std::move(call), shell::Runtime::global());
}

bool dispatch_command_once(shell::Invoke&& call) {
  return dispatch_command(std::move(call));
}

}  // namespace tamber::app
