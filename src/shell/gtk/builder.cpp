// The builder, the running application and its handle: the event loop, the web context with
// the two schemes, and the setup hook once the loop is ready.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "embedded/bridge_script.hpp"
#include "shell/app.hpp"
#include "shell/fatal.hpp"
#include "shell/gtk/app_state.hpp"
#include "shell/gtk/downloads.hpp"
#include "shell/gtk/engine_env.hpp"
#include "shell/gtk/gobject.hpp"
#include "shell/gtk/quirks.hpp"
#include "shell/gtk/single_instance.hpp"

namespace tamber::shell {

std::string AppState::label_of(WebKitWebView* view) const {
  for (const auto& [label, w] : windows) {
    if (w.webview == view) return label;
  }
  return {};
}

Plugin* AppState::find_plugin(std::string_view name) const {
  for (const auto& p : plugins) {
    if (p->name() == name) return p.get();
  }
  return nullptr;
}

void AppState::quit(int code) {
  exit_code = code;
  gtk_main_quit();
}

namespace {

// The profile lives in folders named by the application identifier; the schemes answer from
// the state, which outlives the loop.
GPtr<WebKitWebContext> make_web_context(AppState& state) {
  const std::string& id = state.context.identity.identifier;
  g_autofree gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
  g_autofree gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  GPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data));
  webkit_web_context_set_cache_model(context.get(), state.cache_model);
  register_app_scheme(context.get(), kContentScheme, on_content_request, &state);
  register_app_scheme(context.get(), kIpcScheme, on_ipc_request, &state);
  connect_downloads(context.get());
  return context;
}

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
  // Before the first window, whose web view opens the profile and starts the engine.
  if (std::optional<int> ended = claim_profile(*state_)) return *ended;
  g_idle_add_full(G_PRIORITY_HIGH, run_setup, state_.get(), nullptr);
  gtk_main();
  return state_->exit_code;
}

struct Builder::Impl {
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

std::expected<App, std::string> Builder::build(Context context) {
  auto state = std::make_shared<AppState>();
  state->self = state;
  state->context = std::move(context);
  state->handler = std::move(impl_->handler);
  state->setup = std::move(impl_->setup);
  state->invoke_key = impl_->key;

  // Before GTK starts threads of its own, and long before the web context launches the
  // engine's processes, which inherit the environment.
  state->frames_in_shared_memory = frames_in_shared_memory(state->hardware_acceleration);
  apply_engine_env(state->hardware_acceleration, state->frames_in_shared_memory);
  // The Wayland app_id and the X11 class, by which the desktop finds the entry named by the
  // identifier and with it the icon. GTK takes the class from the program name as it starts,
  // with a capital first letter, so the class is set once it has started.
  const char* id = state->context.identity.identifier.c_str();
  g_set_prgname(id);
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return std::unexpected(std::string("failed to initialize the windowing system: cannot open "
                                       "display") +
                           (display ? std::string(" ") + display : std::string()));
  }
  gdk_set_program_class(id);
  install_main_dispatcher();

  // Core plugins first, then the channel transport, then the application's own list.
  state->plugins = make_core_plugins();
  for (auto& p : impl_->plugins) state->plugins.push_back(std::move(p));
  impl_->plugins.clear();

  std::string bridge(embedded::bridge_script);
  auto pos = bridge.find("@INVOKE_KEY@");
  if (pos == std::string::npos) return std::unexpected("bridge script has no key slot");
  bridge.replace(pos, 12, state->invoke_key);
  state->shell_scripts.push_back(std::move(bridge));
  for (const auto& p : state->plugins) {
    std::string script = p->page_script();
    if (!script.empty()) state->shell_scripts.push_back(std::move(script));
  }

  // Engine settings read from the environment must be in place before this point.
  state->web_context = make_web_context(*state);
  return App(state);
}

// ---- handle ----------------------------------------------------------------------------

const Context& AppHandle::context() const {
  return state_->context;
}

bool AppHandle::has_plugin(std::string_view name) const {
  return state_->find_plugin(name) != nullptr;
}

std::expected<void, std::string> AppHandle::open_url(const std::string& url,
                                                     std::optional<std::string> program) const {
  g_autoptr(GError) error = nullptr;
  bool ok;
  if (program) {
    gchar* argv[] = {program->data(), const_cast<gchar*>(url.c_str()), nullptr};
    g_auto(GStrv) envp = user_environ();
    ok = g_spawn_async(nullptr, argv, envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error);
  } else {
    ok = g_app_info_launch_default_for_uri(url.c_str(), user_launch_context().get(), &error);
  }
  if (ok) return {};
  return std::unexpected(error ? std::string(error->message) : "failed to open " + url);
}

}  // namespace tamber::shell
