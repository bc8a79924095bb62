// The core plugins, the channel transport and the opener, on GTK/GIO.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <string>

#include "embedded/opener_hook_script.hpp"
#include "shell/acl.hpp"
#include "shell/gtk/app_state.hpp"
#include "shell/gtk/engine_env.hpp"
#include "shell/opener.hpp"

namespace tamber::shell {

namespace {

using Json = nlohmann::json;
using CommandFn = std::function<std::expected<Json, std::string>(const AppHandle&, Invoke&)>;

// A plugin whose commands are a table; a command it does not offer answers a clear error.
class TablePlugin : public Plugin {
 public:
  // The table is ordered with std::less<> so that handle can look a command up by string_view
  // without building a std::string first.
  TablePlugin(std::string name, std::map<std::string, CommandFn, std::less<>> commands)
      : name_(std::move(name)), commands_(std::move(commands)) {}
  std::string name() const override { return name_; }
  // Each call ends in exactly one of resolve or reject_text. A found command runs with the
  // caller's Invoke, and its Json value is resolved as text through dump(). Its error string is
  // rejected as plain text, and a command missing from the table rejects with a message that names
  // both the command and this plugin.
  void handle(const AppHandle& app, std::string_view command, Invoke&& call) override {
    auto it = commands_.find(command);
    if (it == commands_.end()) {
      call.responder.reject_text("command " + std::string(command) + " of plugin " + name_ +
                                 " is not available in this application");
      return;
    }
    auto result = it->second(app, call);
    if (result) {
      call.responder.resolve(result->dump());
    } else {
      call.responder.reject_text(result.error());
    }
  }

 private:
  std::string name_;
  std::map<std::string, CommandFn, std::less<>> commands_;
};

// Returns null when no open window has the resolved label. A payload that is not Json, is not an
// object, or has a non-string "label" falls back to the caller's window label.
GtkWindow* window_of(const AppHandle& app, const Invoke& call) {
  auto& windows = app.state()->windows;
  // A "label" argument names another window; the calling window otherwise.
  std::string label = call.window_label;
  if (const auto* args = std::get_if<Json>(&call.payload)) {
    if (args->is_object() && args->contains("label") && (*args)["label"].is_string()) {
      label = (*args)["label"].get<std::string>();
    }
  }
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : GTK_WINDOW(it->second.window);
}

// Turns a per-window query into a command. The window is resolved first and a missing one rejects
// with "window not found", so f is never handed a null window.
CommandFn with_window(std::function<Json(GtkWindow*)> f) {
  return
      [f = std::move(f)](const AppHandle& app, Invoke& call) -> std::expected<Json, std::string> {
        GtkWindow* w = window_of(app, call);
        if (!w) return std::unexpected("window not found");
        return f(w);
      };
}

int scale_of(GtkWindow* w) {
  return gtk_widget_get_scale_factor(GTK_WIDGET(w));
}

// Sizes go out in device pixels: GTK's logical size times the widget scale factor, so 400x300 at
// scale 2 reports 800x600.
Json size_json(int width, int height, int scale) {
  return Json{{"width", width * scale}, {"height", height * scale}};
}

std::unique_ptr<Plugin> window_plugin() {
  std::map<std::string, CommandFn, std::less<>> c;
  // The allocation of the window's single child, the web view, excludes any title bar or frame. A
  // window with no child falls back to gtk_window_get_size.
  c["inner_size"] = with_window([](GtkWindow* w) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    GtkAllocation a{};
    if (child) {
      gtk_widget_get_allocation(child, &a);
    } else {
      gtk_window_get_size(w, &a.width, &a.height);
    }
    return size_json(a.width, a.height, scale_of(w));
  });
  // Frame extents include the window manager's frame. Before the window is realized there is no
  // GdkWindow and the answer is 0x0.
  c["outer_size"] = with_window([](GtkWindow* w) {
    int width = 0, height = 0;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    if (gw) {
      GdkRectangle r{};
      gdk_window_get_frame_extents(gw, &r);
      width = r.width;
      height = r.height;
    }
    return size_json(width, height, scale_of(w));
  });
  // The client area's origin in root-window coordinates, scaled like the sizes. It stays 0,0 while
  // the window is unrealized.
  c["inner_position"] = with_window([](GtkWindow* w) {
    int x = 0, y = 0;
    if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_get_origin(gw, &x, &y);
    int s = scale_of(w);
    return Json{{"x", x * s}, {"y", y * s}};
  });
  // The top-left corner of the frame extents, so it differs from inner_position by the frame's
  // left and top edges.
  c["outer_position"] = with_window([](GtkWindow* w) {
    GdkRectangle r{};
    if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_get_frame_extents(gw, &r);
    int s = scale_of(w);
    return Json{{"x", r.x * s}, {"y", r.y * s}};
  });
  // Sent as a number with a fractional part, although GTK's scale factor is always a whole number.
  c["scale_factor"] = with_window([](GtkWindow* w) { return Json(double(scale_of(w))); });
  c["title"] = with_window([](GtkWindow* w) {
    const char* t = gtk_window_get_title(w);
    return Json(t ? t : "");
  });
  c["is_maximized"] =
      with_window([](GtkWindow* w) { return Json(bool(gtk_window_is_maximized(w))); });
  // Builds one query per GdkWindowState bit. A window that is not yet realized reports false for
  // every flag.
  auto state_flag = [](GdkWindowState flag) {
    return with_window([flag](GtkWindow* w) {
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
      return Json(gw && (gdk_window_get_state(gw) & flag) != 0);
    });
  };
  c["is_fullscreen"] = state_flag(GDK_WINDOW_STATE_FULLSCREEN);
  c["is_minimized"] = state_flag(GDK_WINDOW_STATE_ICONIFIED);
  c["is_always_on_top"] = state_flag(GDK_WINDOW_STATE_ABOVE);
  c["is_focused"] = with_window([](GtkWindow* w) { return Json(bool(gtk_window_is_active(w))); });
  c["is_decorated"] =
      with_window([](GtkWindow* w) { return Json(bool(gtk_window_get_decorated(w))); });
  c["is_resizable"] =
      with_window([](GtkWindow* w) { return Json(bool(gtk_window_get_resizable(w))); });
  c["is_visible"] =
      with_window([](GtkWindow* w) { return Json(bool(gtk_widget_get_visible(GTK_WIDGET(w)))); });
  c["is_enabled"] =
      with_window([](GtkWindow* w) { return Json(bool(gtk_widget_get_sensitive(GTK_WIDGET(w)))); });
  c["is_closable"] =
      with_window([](GtkWindow* w) { return Json(bool(gtk_window_get_deletable(w))); });
  c["is_maximizable"] =
      with_window([](GtkWindow* w) { return Json(bool(gtk_window_get_resizable(w))); });
  c["is_minimizable"] = with_window([](GtkWindow*) { return Json(true); });
  // Labels come out in the windows map's key order.
  c["get_all_windows"] = [](const AppHandle& app, Invoke&) -> std::expected<Json, std::string> {
    Json labels = Json::array();
    for (const auto& [label, rec] : app.state()->windows) labels.push_back(label);
    return labels;
  };
  return std::make_unique<TablePlugin>("window", std::move(c));
}

std::unique_ptr<Plugin> webview_plugin() {
  std::map<std::string, CommandFn, std::less<>> c;
  // Each window counts as holding one web view that shares its label, so both fields carry the
  // window's label.
  c["get_all_webviews"] = [](const AppHandle& app, Invoke&) -> std::expected<Json, std::string> {
    Json list = Json::array();
    for (const auto& [label, rec] : app.state()->windows) {
      list.push_back(Json{{"windowLabel", label}, {"label", label}});
    }
    return list;
  };
  // Same measure as inner_size, but a window with no child reports 0x0 instead of the window's
  // size.
  c["webview_size"] = with_window([](GtkWindow* w) {
    GtkAllocation a{};
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(w))) gtk_widget_get_allocation(child, &a);
    return size_json(a.width, a.height, scale_of(w));
  });
  c["webview_position"] = with_window([](GtkWindow*) { return Json{{"x", 0}, {"y", 0}}; });
  return std::make_unique<TablePlugin>("webview", std::move(c));
}

std::unique_ptr<Plugin> app_plugin() {
  std::map<std::string, CommandFn, std::less<>> c;
  // The identity fields come straight from the application context, so they are the same for every
  // window and caller.
  c["name"] = [](const AppHandle& app, Invoke&) -> std::expected<Json, std::string> {
    return Json(app.context().identity.name);
  };
  c["version"] = [](const AppHandle& app, Invoke&) -> std::expected<Json, std::string> {
    return Json(app.context().identity.version);
  };
  c["identifier"] = [](const AppHandle& app, Invoke&) -> std::expected<Json, std::string> {
    return Json(app.context().identity.identifier);
  };
  c["shell_version"] = [](const AppHandle&, Invoke&) -> std::expected<Json, std::string> {
    return Json("1.0.0");
  };
  c["supports_multiple_windows"] =
      [](const AppHandle&, Invoke&) -> std::expected<Json, std::string> { return Json(true); };
  return std::make_unique<TablePlugin>("app", std::move(c));
}

// Registers only a name. With an empty table, every command sent to this plugin rejects as not
// available.
std::unique_ptr<Plugin> empty_plugin(const char* name) {
  return std::make_unique<TablePlugin>(name, std::map<std::string, CommandFn, std::less<>>{});
}

// ---- opener --------------------------------------------------------------------------

std::optional<std::string> string_member(const Invoke& call, const char* key) {
  // Yields a value only for a string member of a Json object payload. A missing member, a
  // non-string member and a non-Json payload all give nullopt, which the callers report as invalid
  // arguments.
  const auto* args = std::get_if<Json>(&call.payload);
  if (!args || !args->is_object()) return std::nullopt;
  auto it = args->find(key);
  if (it == args->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

class OpenerPlugin : public Plugin {
 public:
  std::string name() const override { return "opener"; }
  std::string page_script() const override { return std::string(embedded::opener_hook_script); }
  // Dispatches two commands by plain comparison. Anything else rejects with the same wording
  // TablePlugin uses.
  void handle(const AppHandle& app, std::string_view command, Invoke&& call) override {
    if (command == "open_url") {
      auto url = string_member(call, "url");
      if (!url) {
        call.responder.reject_text(invalid_args_text(call.command, "url", "expected a string"));
        return;
      }
      // "with" is optional and names the program to open the URL with. The view handed to the
      // scope check points into program, which outlives the check.
      auto program = string_member(call, "with");
      std::optional<std::string_view> prog;
      if (program) prog = *program;
      // The access scope is checked before anything is launched, so a URL it refuses never reaches
      // app.open_url.
      auto allowed = check_open_url_scope(app.context().access, *url, prog);
      if (!allowed) {
        call.responder.reject_text(allowed.error());
        return;
      }
      auto opened = app.open_url(*url, program);
      if (opened) {
        call.responder.resolve("null");
      } else {
        call.responder.reject_text(opened.error());
      }
      return;
    }
    if (command == "reveal_item_in_dir") {
      auto path = string_member(call, "path");
      if (!path) {
        call.responder.reject_text(invalid_args_text(call.command, "path", "expected a string"));
        return;
      }
      // Only existence is tested, so a directory is accepted as well as a file.
      if (!g_file_test(path->c_str(), G_FILE_TEST_EXISTS)) {
        call.responder.reject_text("path " + *path + " does not exist");
        return;
      }
      g_autofree gchar* dir = g_path_get_dirname(path->c_str());
      g_autofree gchar* uri = g_filename_to_uri(dir, nullptr, nullptr);
      g_autoptr(GError) error = nullptr;
      if (uri && g_app_info_launch_default_for_uri(uri, user_launch_context().get(), &error)) {
        call.responder.resolve("null");
      } else {
        call.responder.reject_text(error ? error->message : "failed to reveal the item");
      }
      return;
    }
    call.responder.reject_text("command " + std::string(command) +
                               " of plugin opener is not available in this application");
  }
};

}  // namespace

// path, event, resources, image, menu and the channel plugin exist here only as names whose tables
// are empty.
std::vector<std::unique_ptr<Plugin>> make_core_plugins() {
  std::vector<std::unique_ptr<Plugin>> p;
  p.push_back(empty_plugin("path"));
  p.push_back(empty_plugin("event"));
  p.push_back(window_plugin());
  p.push_back(webview_plugin());
  p.push_back(app_plugin());
  p.push_back(empty_plugin("resources"));
  p.push_back(empty_plugin("image"));
  p.push_back(empty_plugin("menu"));
  p.push_back(empty_plugin(kChannelPlugin.data()));
  return p;
}

// Unlike the core plugins, this one also supplies a page script, the embedded opener hook.
std::unique_ptr<Plugin> make_opener_plugin() {
  return std::make_unique<OpenerPlugin>();
}

}  // namespace tamber::shell
