// The IPC scheme: the bridge's calls arrive as POST ipc://localhost/<command> with the invoke
// key in a header and the arguments as JSON; the engine sets Origin, which tells the app's own
// pages from others. Everything the headers and the address decide is decided before the body
// is touched. The body is then counted, up to a limit, and read once the calls in flight have
// room for it, without blocking the main loop.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/acl.hpp"
#include "shell/byte_budget.hpp"
#include "shell/gtk/app_state.hpp"
#include "shell/gtk/gobject.hpp"
#include "shell/gtk/scheme_response.hpp"
#include "shell/gtk/stream_read.hpp"
#include "shell/ipc_request.hpp"
#include "shell/runtime.hpp"

namespace tamber::shell {

namespace {

void answer_ipc(WebKitURISchemeRequest* request, const std::string& origin, bool ok,
                std::string json) {
  finish_request(request, ok ? 200 : 400, ipc_answer_headers(origin), std::move(json));
}

void refuse(WebKitURISchemeRequest* request, const std::string& origin, const std::string& text) {
  answer_ipc(request, origin, false, nlohmann::json(text).dump());
}

IpcRequest ipc_request_of(WebKitURISchemeRequest* request) {
  IpcRequest r;
  r.uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  r.method = method ? method : "GET";
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) r.headers.emplace_back(name, value);
  }
  return r;
}

// The access decision; it depends on the command, the caller and the table, never on the
// arguments, so it can be made before the body is read.
Verdict verdict_of(const AppState& state, std::string_view command, std::string_view window_label,
                   std::string_view webview_label, const Origin& origin) {
  return check_invoke(
      state.context.access, command, window_label, webview_label, origin,
      [&state](std::string_view name) { return state.find_plugin(name) != nullptr; });
}

// Hands a call with its arguments to the bridge; the answer goes back on the main thread. The
// arguments' lease on the budget ends once the answer is handed to the engine.
void hand_over(AppState& state, GPtr<WebKitURISchemeRequest> request, IpcCall parsed,
               Payload payload, const std::string& label, const std::string& origin,
               ByteBudget::Lease lease) {
  Invoke call;
  call.command = parsed.command;
  call.payload = std::move(payload);
  call.window_label = label;
  call.webview_label = label;
  call.headers = std::move(parsed.headers);
  auto slot =
      std::make_shared<ReplySlot>([request = std::move(request), origin, lease = std::move(lease)](
                                      bool ok, std::string json) mutable {
        Runtime::global().run_on_main([request = std::move(request), origin, ok,
                                       json = std::move(json), lease = std::move(lease)]() mutable {
          answer_ipc(request.get(), origin, ok, std::move(json));
        });
      });
  call.responder = Responder(slot);
  state.dispatch(std::move(call), parsed.origin, slot);
  // Nobody holds the call any more: answer rather than leave the page waiting.
  if (!slot->answered() && slot.use_count() == 1) {
    slot->answer(false, nlohmann::json("command " + parsed.command + " was dropped").dump());
  }
}

// A call that passed every check that needs no body, on its way to its arguments.
struct PendingCall {
  std::shared_ptr<AppState> self;
  GPtr<WebKitURISchemeRequest> request;
  IpcCall parsed;
  std::string label;
  std::string origin;
  ByteBudget::Lease lease;  // what the call holds and will hold, as far as it is known
  bool large = false;
};
using Pending = std::unique_ptr<PendingCall>;

const std::shared_ptr<ByteBudget>& small_budget() {
  static const auto budget = ByteBudget::make(kSmallArgumentBudget);
  return budget;
}

const std::shared_ptr<ByteBudget>& large_budget() {
  static const auto budget = ByteBudget::make(kLargeArgumentBudget);
  return budget;
}

// Reserves what a body of `bytes` so far will cost; a body that outgrows the small arguments
// moves to the large budget.
bool admit(PendingCall& call, std::size_t bytes) {
  const std::size_t cost = argument_cost(bytes);
  if (bytes <= kSmallArgumentBytes || call.large) return call.lease.grow(cost);
  auto lease = large_budget()->try_acquire(cost);
  if (!lease) return false;
  call.lease = std::move(*lease);
  call.large = true;
  return true;
}

void refuse_unread(const PendingCall& call, const StreamError& error) {
  refuse(call.request.get(), call.origin,
         error.over_limit ? arguments_too_long_text(kMaxArgumentBytes)
                          : "failed to read the command arguments: " + error.message);
}

GPtr<GInputStream> body_of(const PendingCall& call) {
  return GPtr<GInputStream>(webkit_uri_scheme_request_get_http_body(call.request.get()));
}

void read_arguments(Pending call, std::size_t size, ByteBudget::Lease lease) {
  GPtr<GInputStream> body = body_of(*call);
  read_to_end(
      std::move(body), kMaxArgumentBytes,
      [call = std::move(call), lease = std::move(lease)](StreamRead body) mutable {
        if (!body) {
          refuse_unread(*call, body.error());
          return;
        }
        // Parsing a long body takes a while: a worker does it, the main loop goes on.
        Runtime::global().spawn(
            [call = std::move(call), lease = std::move(lease), bytes = std::move(*body)]() mutable {
              auto payload = parse_ipc_arguments(call->parsed.json_arguments, std::move(bytes));
              Runtime::global().run_on_main([call = std::move(call), lease = std::move(lease),
                                             payload = std::move(payload)]() mutable {
                if (!payload) {
                  refuse(call->request.get(), call->origin, payload.error());
                  return;
                }
                hand_over(*call->self, std::move(call->request), std::move(call->parsed),
                          std::move(*payload), call->label, call->origin, std::move(lease));
              });
            });
      },
      size);
}

// The first walk through the body only counts it, reserving what the call will hold as it goes;
// the second keeps it. A call that finds no room is refused at once, so that the engine lets
// go of its body too.
void count_arguments(Pending call) {
  GPtr<GInputStream> body = body_of(*call);
  PendingCall& c = *call;
  count_to_end(
      std::move(body), kMaxArgumentBytes, [&c](std::size_t bytes) { return admit(c, bytes); },
      [call = std::move(call)](StreamCount size) mutable {
        if (!size) {
          refuse_unread(*call, size.error());
          return;
        }
        ByteBudget::Lease lease = std::move(call->lease);
        read_arguments(std::move(call), *size, std::move(lease));
      });
}

}  // namespace

void on_ipc_request(WebKitURISchemeRequest* request, gpointer user_data) {
  auto* state = static_cast<AppState*>(user_data);
  const IpcRequest r = ipc_request_of(request);
  const std::string origin(r.header("Origin").value_or(""));
  if (r.method == "OPTIONS") {
    finish_request(request, 204, ipc_preflight_headers(origin), std::string());
    return;
  }
  auto parsed = parse_ipc_request(r, state->invoke_key, kContentOrigin);
  if (!parsed) {
    refuse(request, origin, parsed.error());
    return;
  }
  std::string label = state->label_of(webkit_uri_scheme_request_get_web_view(request));
  // A call the bridge would refuse whatever its arguments costs no body read.
  const Verdict early = verdict_of(*state, parsed->command, label, label, parsed->origin);
  if (const auto* refused = std::get_if<Refused>(&early)) {
    refuse(request, origin, refused->text);
    return;
  }
  auto lease = small_budget()->try_acquire(argument_cost(0));
  if (!lease) {
    refuse(request, origin, arguments_too_long_text(kMaxArgumentBytes));
    return;
  }
  auto call = std::make_unique<PendingCall>(PendingCall{state->self.lock(), add_ref(request),
                                                        std::move(*parsed), std::move(label),
                                                        origin, std::move(*lease)});
  count_arguments(std::move(call));
}

// The bridge's decision: refused, a plugin command, or the application's handler.
void AppState::dispatch(Invoke&& call, const Origin& origin,
                        const std::shared_ptr<ReplySlot>& slot) {
  std::string command = call.command;
  auto verdict = verdict_of(*this, command, call.window_label, call.webview_label, origin);
  if (auto* refused = std::get_if<Refused>(&verdict)) {
    call.responder.reject_text(refused->text);
    return;
  }
  if (auto* run = std::get_if<RunPlugin>(&verdict)) {
    if (Plugin* p = find_plugin(run->plugin)) {
      p->handle(AppHandle(self.lock()), run->command, std::move(call));
    } else {
      call.responder.reject_text("plugin " + run->plugin + " not found");
    }
    return;
  }
  // An application command: the handler answers it, or leaves it for the bridge to refuse.
  bool taken = handler && handler(std::move(call));
  if (!taken) slot->answer(false, nlohmann::json("command " + command + " not found").dump());
}

}  // namespace tamber::shell
