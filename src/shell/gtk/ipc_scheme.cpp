// The IPC scheme: POST ipc://localhost/<command> with the invoke key in a header and the
// arguments as JSON. The engine sets Origin; it tells the app's own pages from others.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/acl.hpp"
#include "shell/gtk/app_state.hpp"
#include "shell/gtk/scheme_response.hpp"
#include "shell/runtime.hpp"

namespace tamber::shell {

namespace {

constexpr const char* kKeyHeader = "Tamber-Invoke-Key";

std::string header_or_empty(SoupMessageHeaders* h, const char* name) {
  if (!h) return {};
  const char* v = soup_message_headers_get_one(h, name);
  return v ? v : "";
}

void answer_ipc(WebKitURISchemeRequest* request, const std::string& origin, bool ok,
                std::string json) {
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "application/json"},
      {"Access-Control-Allow-Origin", origin.empty() ? "*" : origin},
  };
  finish_request(request, ok ? 200 : 400, headers, std::move(json));
}

std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> out;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return out;
  std::uint8_t buf[16384];
  for (;;) {
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  g_object_unref(in);
  return out;
}

}  // namespace

void on_ipc_request(WebKitURISchemeRequest* request, gpointer user_data) {
  auto* state = static_cast<AppState*>(user_data);
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  std::string origin = header_or_empty(h, "Origin");
  const char* method_c = webkit_uri_scheme_request_get_http_method(request);
  std::string method = method_c ? method_c : "GET";
  if (method == "OPTIONS") {
    finish_request(request, 204,
                   {{"Access-Control-Allow-Origin", origin.empty() ? "*" : origin},
                    {"Access-Control-Allow-Methods", "POST"},
                    {"Access-Control-Allow-Headers", std::string("Content-Type, ") + kKeyHeader},
                    {"Access-Control-Max-Age", "600"}},
                   std::string());
    return;
  }
  if (header_or_empty(h, kKeyHeader) != state->invoke_key) {
    answer_ipc(request, origin, false, nlohmann::json("invalid invoke key").dump());
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string command;
  if (path && path[0] == '/') {
    char* decoded = g_uri_unescape_string(path + 1, nullptr);
    if (decoded) {
      command = decoded;
      g_free(decoded);
    }
  }
  std::vector<std::uint8_t> body = read_body(request);
  Payload payload;
  std::string content_type = header_or_empty(h, "Content-Type");
  if (content_type.rfind("application/json", 0) == 0) {
    payload = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (std::get<nlohmann::json>(payload).is_discarded()) {
      answer_ipc(request, origin, false,
                 nlohmann::json("invalid JSON in command arguments").dump());
      return;
    }
  } else {
    payload = std::move(body);
  }

  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  std::string label = state->label_of(view);

  Invoke call;
  call.command = command;
  call.payload = std::move(payload);
  call.window_label = label;
  call.webview_label = label;
  if (h) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) {
      if (g_ascii_strcasecmp(name, kKeyHeader) == 0) continue;
      call.headers.emplace_back(name, value);
    }
  }
  g_object_ref(request);
  auto slot = std::make_shared<ReplySlot>([request, origin](bool ok, std::string json) mutable {
    Runtime::global().run_on_main([request, origin, ok, json = std::move(json)]() mutable {
      answer_ipc(request, origin, ok, std::move(json));
      g_object_unref(request);
    });
  });
  call.responder = Responder(slot);
  state->dispatch(std::move(call), Origin{origin == kContentOrigin, origin}, slot);
  // Nobody holds the call any more: answer rather than leave the page waiting.
  if (!slot->answered() && slot.use_count() == 1) {
    slot->answer(false, nlohmann::json("command " + command + " was dropped").dump());
  }
}

// The bridge's decision: refused, a plugin command, or the application's handler.
void AppState::dispatch(Invoke&& call, const Origin& origin,
                        const std::shared_ptr<ReplySlot>& slot) {
  std::string command = call.command;
  auto verdict =
      check_invoke(context.access, command, call.window_label, call.webview_label, origin,
                   [this](std::string_view name) { return find_plugin(name) != nullptr; });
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
