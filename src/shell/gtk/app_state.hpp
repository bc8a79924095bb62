// Shared state of the running application and the entry points of the back end's parts;
// GTK back end only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/acl.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/gtk/gobject.hpp"
#include "shell/gtk/single_instance.hpp"

namespace tamber::shell {

inline constexpr const char* kContentScheme = "tamber";
inline constexpr const char* kIpcScheme = "ipc";
inline constexpr const char* kContentOrigin = "tamber://localhost";

struct WindowRecord {
  GtkWidget* window = nullptr;
  WebKitWebView* webview = nullptr;
};

struct AppState {
  std::weak_ptr<AppState> self;
  Context context;
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandHandler handler;
  SetupHook setup;
  std::string invoke_key;
  std::vector<std::string> shell_scripts;  // bridge first, then the plugins' page scripts
  GPtr<WebKitWebContext> web_context;
  WebKitCacheModel cache_model = TAMBER_CACHE_MODEL;
  WebKitHardwareAccelerationPolicy hardware_acceleration = TAMBER_HARDWARE_ACCELERATION;
  // Composited frames come from the web process in shared memory: there is no GPU to share
  // buffers with.
  bool frames_in_shared_memory = false;
  std::map<std::string, WindowRecord> windows;
  int exit_code = 0;  // what App::run returns
  // This process's claim on its profile: the name on the session bus, the folder's lock.
  GPtr<GApplication> instance;
  ProfileLock profile_lock;

  // Ends the event loop; App::run then returns `code`.
  void quit(int code);

  std::string label_of(WebKitWebView* view) const;
  Plugin* find_plugin(std::string_view name) const;
  // The bridge's decision and hand-over of one call; main thread.
  void dispatch(Invoke&& call, const Origin& origin, const std::shared_ptr<ReplySlot>& slot);
};

// main_dispatch.cpp: the runtime's completions run on the GLib main loop.
void install_main_dispatcher();

// content_scheme.cpp and ipc_scheme.cpp; `state` is the AppState.
void on_content_request(WebKitURISchemeRequest* request, gpointer state);
void on_ipc_request(WebKitURISchemeRequest* request, gpointer state);

// plugins.cpp: path, event, window, webview, app, resources, image, menu, then the channel
// transport.
std::vector<std::unique_ptr<Plugin>> make_core_plugins();

}  // namespace tamber::shell
