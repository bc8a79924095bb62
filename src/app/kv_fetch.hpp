// The application's one native command, `kv_fetch`: a page's back-end request relayed through
// the shell's own HTTP client.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "relay/backend_base.hpp"
#include "relay/relay.hpp"
#include "shell/invoke.hpp"
#include "shell/runtime.hpp"

namespace tamber::app {

using relay::BackEndBase;

// The arguments of one call.
struct RelayRequest {
  std::string url;
  std::string method;
  std::optional<std::string> body;
  std::optional<relay::HeaderMap> headers;
};

// Reads `url`, `method`, `body` and `headers` in that order; the first failure's
// invalid-arguments text.
std::expected<RelayRequest, std::string> read_relay_request(const shell::Invoke& call);

// The url begins with `base` byte for byte; nothing is parsed.
bool relay_allowed(std::string_view url, std::string_view base = BackEndBase);

// Checks the url, runs the worker on the blocking pool and hands its outcome (or the join
// error's text) to `done`, on a runtime worker thread.
void kv_fetch(shell::Runtime& runtime, RelayRequest request,
              std::move_only_function<void(relay::RelayResult)> done,
              std::string_view base = BackEndBase);

// The command task of one call: reads its arguments, runs kv_fetch, answers once.
void run_kv_fetch(shell::Runtime& runtime, shell::Invoke call, std::string_view base = BackEndBase);

// The command task of one call, spawned on the runtime: owns the call record until it answers.
struct RelayCommandFuture {
  shell::Runtime* runtime;
  shell::Invoke call;
  void operator()() { run_kv_fetch(*runtime, std::move(call)); }
};

// The command handler: takes "kv_fetch" calls (true), leaves every other call to the bridge.
bool dispatch_command(shell::Invoke&& call);
bool dispatch_command(shell::Invoke&& call, shell::Runtime& runtime);
bool dispatch_command_once(shell::Invoke&& call);

// Stateless, so it may be called any number of times.
struct CommandDispatcher {
  bool operator()(shell::Invoke&& call) const& { return dispatch_command(std::move(call)); }
  bool operator()(shell::Invoke&& call) && { return dispatch_command_once(std::move(call)); }
};

}  // namespace tamber::app
