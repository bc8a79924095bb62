// GTK 3 / WebKitGTK back end of the shell: event loop, windows and web views, the content
// scheme, the IPC transport and the main-thread dispatcher.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/context.hpp"
#include "assets/asset_table.hpp"
#include "embedded/bridge_script.hpp"
#include "embedded/opener_hook_script.hpp"
#include "shell/acl.hpp"
#include "shell/app.hpp"
#include "shell/fatal.hpp"
#include "shell/gtk/app_state.hpp"
#include "shell/gtk/engine_env.hpp"
#include "shell/runtime.hpp"

namespace tamber::shell {

namespace {

// The content origin is the base for relative window addresses and the only origin that `dispatch`
// marks as the app's own. The key header carries the invoke key on IPC requests and is dropped
// from the headers a command sees.
constexpr const char* kContentScheme = "tamber";
constexpr const char* kIpcScheme = "ipc";
constexpr const char* kContentOrigin = "tamber://localhost";
constexpr const char* kKeyHeader = "Tamber-Invoke-Key";

// Returning G_SOURCE_REMOVE makes each posted task run once. Freeing the task is left to
// `drop_task`, the destroy notify, which GLib calls after the run or when the source is dropped
// unrun.
gboolean run_task(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}
void drop_task(gpointer data) {
  delete static_cast<Task*>(data);
}

// Passing nullptr targets the default main context, the one `gtk_main` iterates. Each task is
// moved to the heap because the callback takes only a pointer. When the calling thread already
// owns that context, GLib runs the task at once instead of queueing it.
void install_main_dispatcher() {
  Runtime::global().set_main_dispatcher([](Task task) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, new Task(std::move(task)),
                               drop_task);
  });
}

// Destroy notify for the GBytes built in `finish_request`. It deletes the moved-in buffer once the
// last reference to the bytes is gone.
template <class Buffer>
void free_buffer(gpointer data) {
  delete static_cast<Buffer*>(data);
}

// Finishes a scheme request; main thread only. Takes over the body without a copy.
template <class Buffer>
void finish_request(WebKitURISchemeRequest* request, int status,
                    const std::vector<std::pair<std::string, std::string>>& headers, Buffer body) {
  // The buffer moves to the heap, and the GBytes points straight into its storage, so the body is
  // never copied. The buffer lives until the memory stream and every other holder of the bytes let
  // go.
  auto* owned = new Buffer(std::move(body));
  GBytes* bytes =
      g_bytes_new_with_free_func(owned->data(), owned->size(), free_buffer<Buffer>, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  // Every header is appended as given. Content-Type is matched case-insensitively and also set as
  // the response's content type, so both places agree.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(h, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These unrefs release only this function's references. The finished request keeps what it still
  // needs.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Content scheme: each request is answered on a runtime worker; only the hand-back to the
// web view happens on the main thread.
void on_content_request(WebKitURISchemeRequest* request, gpointer user_data) {
  // The request is referenced before the hop to the worker and released only after it is finished
  // on the main thread. The URI is copied because the returned string belongs to the request. The
  // asset table is read here, on the main thread. A missing table yields a default-constructed
  // Response.
  auto* state = static_cast<AppState*>(user_data);
  g_object_ref(request);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  const assets::AssetTable* table = state->context->assets.get();
  Runtime::global().spawn([request, uri = std::move(uri), table]() mutable {
    assets::Response r = table ? assets::serve(*table, uri, kContentOrigin) : assets::Response{};
    Runtime::global().run_on_main([request, r = std::move(r)]() mutable {
      finish_request(request, r.status, r.headers, std::move(r.body));
      g_object_unref(request);
    });
  });
}

// Absent headers and a null header set both give "". Callers therefore treat a missing Origin or
// key the same as an empty one.
std::string header_or_empty(SoupMessageHeaders* h, const char* name) {
  if (!h) return {};
  const char* v = soup_message_headers_get_one(h, name);
  return v ? v : "";
}

// Success maps to 200 and failure to 400. The allowed origin echoes the request's Origin, or "*"
// when the engine sent none.
void answer_ipc(WebKitURISchemeRequest* request, const std::string& origin, bool ok,
                std::string json) {
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "application/json"},
      {"Access-Control-Allow-Origin", origin.empty() ? "*" : origin},
  };
  finish_request(request, ok ? 200 : 400, headers, std::move(json));
}

// Reads in 16 KiB chunks until the stream gives 0 (end) or a negative count. Errors are not
// collected, so a failed read just ends the body early. The read blocks the main thread.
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

// IPC transport: POST ipc://localhost/<command> with the invoke key in a header and the
// arguments as JSON. The engine sets Origin; it tells the app's own pages from others.
void on_ipc_request(WebKitURISchemeRequest* request, gpointer user_data) {
  // Order matters. A CORS preflight is answered before the key check, since preflights carry no
  // custom headers. Then the key must match exactly. Then the command comes from the path, the
  // body is parsed, and finally the call is dispatched. A missing method counts as GET.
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
  // The command is the path without its leading "/", percent-decoded: "/save%20file" gives "save
  // file". An invalid escape makes the decoder return null, which leaves the command empty.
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
  // This is a prefix test, so "application/json; charset=utf-8" also counts as JSON. Parsing
  // without exceptions yields a discarded value on bad input, which is answered with 400. Any
  // other content type passes the raw bytes on.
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
  // A view that is not in `windows` gives an empty label. The same label serves as both window and
  // web view label.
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
  // The extra reference keeps the request alive until the reply slot answers. The answer is posted
  // to the main thread, whichever thread calls the slot, and the request is released there.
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

}  // namespace

// ---- AppState --------------------------------------------------------------------------

std::string AppState::label_of(WebKitWebView* view) const {
  // Linear scan over the windows. An unknown view gives "".
  for (const auto& [label, w] : windows) {
    if (w.webview == view) return label;
  }
  return {};
}

// The first plugin with that name wins. `build` puts the core plugins first, so a core plugin
// shadows an application plugin of the same name.
Plugin* AppState::find_plugin(std::string_view name) const {
  for (const auto& p : plugins) {
    if (p->name() == name) return p.get();
  }
  return nullptr;
}

void AppState::dispatch(Invoke&& call, const Origin& origin,
                        const std::shared_ptr<ReplySlot>& slot) {
  // The command name is copied because `call` is moved into the plugin or handler below, and the
  // name is still needed for the not-found answer. The existence check for plugins goes back
  // through `find_plugin`.
  std::string command = call.command;
  auto verdict =
      check_invoke(context->access, command, call.window_label, call.webview_label, origin,
                   [this](std::string_view name) { return find_plugin(name) != nullptr; });
  if (auto* refused = std::get_if<Refused>(&verdict)) {
    call.responder.reject_text(refused->text);
    return;
  }
  // The plugin may vanish between the check and this lookup, hence the fallback rejection. The
  // handle wraps a shared owner taken from `self`.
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
  // A missing handler, or one that declines, is answered through the slot as "not found". Only
  // calls the handler took are left to the handler.
  if (!taken) slot->answer(false, nlohmann::json("command " + command + " not found").dump());
}

// ---- windows ---------------------------------------------------------------------------

namespace {

// Only navigation and new-window decisions are filtered. Response decisions and a window without a
// handler fall through to the web view's default. Returning TRUE after ignoring the decision stops
// any further handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer user_data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = static_cast<NavigationHandler*>(user_data);
  if (!*nav) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  if (!uri) return FALSE;
  NavTarget target;
  target.href = uri;
  // Relaxed, as the web view itself accepts addresses such as "/50%".
  GUri* parsed = g_uri_parse(
      uri, GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS | G_URI_FLAGS_PARSE_RELAXED),
      nullptr);
  if (parsed) {
    target.scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    if (host && *host) {
      std::string h = host;
      // An IPv6 literal regains its brackets, so the handler sees "[::1]" in the same form as it
      // appears in the address.
      if (h.find(':') != std::string::npos) h = "[" + h + "]";
      target.host = h;
    }
    g_uri_unref(parsed);
  } else if (const char* scheme = g_uri_peek_scheme(uri)) {
    target.scheme = scheme;  // interned by GLib
  }
  // The scheme is lowercased so handlers can compare it exactly. "HTTPS" and "https" then reach
  // them alike.
  for (auto& c : target.scheme) c = static_cast<char>(g_ascii_tolower(c));
  if ((*nav)(target)) {
    return FALSE;  // the web view's default handling
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Destroy notify of the decide-policy connection. It frees the handler copy when the signal is
// disconnected with its view.
void free_nav(gpointer data, GClosure*) {
  delete static_cast<NavigationHandler*>(data);
}

// Drops the record of the destroyed window. Closing the last window quits the GTK main loop, which
// makes `App::run` return.
void on_window_destroy(GtkWidget* widget, gpointer user_data) {
  auto* state = static_cast<AppState*>(user_data);
  for (auto it = state->windows.begin(); it != state->windows.end(); ++it) {
    if (it->second.window == widget) {
      state->windows.erase(it);
      break;
    }
  }
  if (state->windows.empty()) gtk_main_quit();
}

// Refuses zero sizes and buffers shorter than width × height × 4: a 16×16 icon needs 1024 bytes.
// The pixels are copied into the GBytes, and the pixbuf takes its own reference to them, hence the
// unref before returning.
GdkPixbuf* pixbuf_of(const app::Icon& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() < std::size_t(icon.width) * icon.height * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), std::size_t(icon.width) * icon.height * 4);
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                            int(icon.height), int(icon.width) * 4);
  g_bytes_unref(bytes);
  return pb;
}

}  // namespace

std::expected<void, std::string> App::create_window(WindowSettings s) {
  AppState& st = *state_;
  // Validation runs before any engine object is created, so a refused label leaves nothing behind.
  if (!valid_window_label(s.label)) {
    return std::unexpected(
        "window label must contain only alphanumeric characters, `-`, `/`, "
        "`:` and `_`: `" +
        s.label + "`");
  }
  if (st.windows.count(s.label)) {
    return std::unexpected("a window with label `" + s.label + "` already exists");
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Scripts run in the top frame only, at document start, before any page script. Shell scripts
  // (bridge and plugins) are added before the window's own, so they run first. Empty sources are
  // skipped.
  auto add_script = [ucm](const std::string& source) {
    if (source.empty()) return;
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  };
  for (const auto& script : st.shell_scripts) add_script(script);
  for (const auto& script : s.main_frame_scripts) add_script(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_hardware_acceleration_policy(settings, st.hardware_acceleration);

  // Every view shares the context built in `build`, so the content and IPC schemes registered
  // there serve it. The view keeps its own references to the manager and settings, so ours are
  // dropped.
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", st.web_context,
                              "user-content-manager", ucm, "settings", settings, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);

  // The alpha is all or nothing: any nonzero `a` makes the background opaque, and zero makes it
  // fully transparent.
  if (s.background) {
    GdkRGBA c{s.background->r / 255.0, s.background->g / 255.0, s.background->b / 255.0,
              s.background->a ? 1.0 : 0.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &c);
  }
  if (s.navigation) {
    g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy),
                          new NavigationHandler(std::move(s.navigation)), free_nav,
                          GConnectFlags(0));
  }

  // Files dropped onto the window are the shell's, not the page's: the web view would
  // otherwise navigate away to the dropped file.
  gtk_drag_dest_unset(view);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), s.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), s.width, s.height);
  if (s.min_size) {
    GdkGeometry geom{};
    geom.min_width = s.min_size->first;
    geom.min_height = s.min_size->second;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geom, GDK_HINT_MIN_SIZE);
  }
  if (s.background) {
    // The window is painted the same RGB through application-priority CSS. Alpha is ignored here.
    char css[96];
    g_snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", s.background->r,
               s.background->g, s.background->b);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
  }
  if (st.context->default_window_icon) {
    if (GdkPixbuf* pb = pixbuf_of(*st.context->default_window_icon)) {
      gtk_window_set_icon(GTK_WINDOW(window), pb);
      g_object_unref(pb);
    }
  }
  if (s.maximized) gtk_window_maximize(GTK_WINDOW(window));
  gtk_container_add(GTK_CONTAINER(window), view);
  // The destroy handler gets a raw pointer to the state and finds the record again by its widget.
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &st);

  // The record is stored before the load starts, so IPC requests from the page's first scripts
  // already resolve to this label.
  st.windows[s.label] = WindowRecord{window, WEBKIT_WEB_VIEW(view)};

  std::string url = s.url;
  if (url.find("://") == std::string::npos) {
    url = std::string(kContentOrigin) + "/" + (url.starts_with("/") ? url.substr(1) : url);
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_widget_show_all(window);
  return {};
}

namespace {
// Runs the setup hook at most once: it is moved out and cleared before the call, so a repeat call
// finds nothing to run. A failed hook ends the process through `fatal`.
gboolean run_setup(gpointer data) {
  auto* state = static_cast<AppState*>(data);
  if (state->setup) {
    auto hook = std::move(state->setup);
    state->setup = nullptr;
    App app(state->self.lock());
    auto result = hook(app);
    if (!result) fatal("failed to setup app: " + result.error());
  }
  return G_SOURCE_REMOVE;
}
}  // namespace

int App::run() {
  // The high-priority idle source fires on the main loop's first iteration, so setup runs inside
  // the loop, after `build` has finished.
  g_idle_add_full(G_PRIORITY_HIGH, run_setup, state_.get(), nullptr);
  gtk_main();
  return 0;
}

// ---- builder ---------------------------------------------------------------------------

struct Builder::Impl {
  // The key is made when the Builder is made, so `invoke_key()` returns the same key before and
  // after `build`.
  std::string key = make_invoke_key();
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandHandler handler;
  SetupHook setup;
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  impl_->plugins.push_back(std::move(plugin));
  return *this;
}
// A second call replaces the earlier handler. Only one application handler is kept.
Builder& Builder::invoke_handler(CommandHandler handler) {
  impl_->handler = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  impl_->setup = std::move(hook);
  return *this;
}
const std::string& Builder::invoke_key() const {
  return impl_->key;
}
std::size_t Builder::plugin_count() const {
  return impl_->plugins.size();
}

std::expected<App, std::string> Builder::build(app::ApplicationContext context) {
  auto state = std::make_shared<AppState>();
  // The weak self-reference lets callbacks that hold only the raw pointer recreate an App or
  // AppHandle that shares ownership.
  state->self = state;
  state->context = std::make_unique<app::ApplicationContext>(std::move(context));
  state->handler = std::move(impl_->handler);
  state->setup = std::move(impl_->setup);
  state->invoke_key = impl_->key;

  // The engine environment is applied before the toolkit starts. A failed start reports DISPLAY
  // when it is set.
  apply_engine_env(state->hardware_acceleration);
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return std::unexpected(std::string("failed to initialize the windowing system: cannot open "
                                       "display") +
                           (display ? std::string(" ") + display : std::string()));
  }
  install_main_dispatcher();

  // Core plugins first, then the channel transport, then the application's own list.
  state->plugins = make_core_plugins();
  // The application's plugins move out of the builder, and the handler and setup hook were moved
  // above. A second `build` would therefore get none of them.
  for (auto& p : impl_->plugins) state->plugins.push_back(std::move(p));
  impl_->plugins.clear();

  std::string bridge(embedded::bridge_script);
  // Only the first placeholder is replaced; 12 is the length of "@INVOKE_KEY@". A bridge without
  // the placeholder is an error. The bridge goes first in `shell_scripts`, so every page gets it
  // before any plugin script.
  auto pos = bridge.find("@INVOKE_KEY@");
  if (pos == std::string::npos) return std::unexpected("bridge script has no key slot");
  bridge.replace(pos, 12, state->invoke_key);
  state->shell_scripts.push_back(std::move(bridge));
  for (const auto& p : state->plugins) {
    std::string script = p->page_script();
    if (!script.empty()) state->shell_scripts.push_back(std::move(script));
  }

  const std::string& id = state->context->config.identifier;
  // Website data and cache live in per-application folders named by the identifier, under the
  // user's data and cache directories.
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  state->web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(state->web_context, state->cache_model);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state->web_context);
  // Both schemes are marked secure and CORS-enabled. The handlers get the raw state pointer with
  // no destroy notify, so it must outlive the web context.
  for (const char* scheme : {kContentScheme, kIpcScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(state->web_context, kContentScheme, on_content_request,
                                         state.get(), nullptr);
  webkit_web_context_register_uri_scheme(state->web_context, kIpcScheme, on_ipc_request,
                                         state.get(), nullptr);
  return App(state);
}

}  // namespace tamber::shell
