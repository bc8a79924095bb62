// Windows and their web views, and the navigation hook that asks the window's handler.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

#include "shell/app.hpp"
#include "shell/gtk/app_state.hpp"
#include "shell/gtk/context_menu.hpp"
#include "shell/gtk/crash_screen.hpp"
#include "shell/gtk/engine_env.hpp"
#include "shell/gtk/frame_navigation.hpp"
#include "shell/gtk/gobject.hpp"
#include "shell/gtk/present_changes.hpp"
#include "shell/gtk/quirks.hpp"

namespace tamber::shell {

namespace {

void on_window_destroy(GtkWidget* widget, gpointer user_data) {
  auto* state = static_cast<AppState*>(user_data);
  for (auto it = state->windows.begin(); it != state->windows.end(); ++it) {
    if (it->second.window == widget) {
      state->windows.erase(it);
      break;
    }
  }
  if (state->windows.empty()) state->quit(0);
}

GPtr<GdkPixbuf> pixbuf_of(const Icon& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() < std::size_t(icon.width) * icon.height * 4) {
    return nullptr;
  }
  g_autoptr(GBytes) bytes =
      g_bytes_new(icon.rgba.data(), std::size_t(icon.width) * icon.height * 4);
  return GPtr<GdkPixbuf>(gdk_pixbuf_new_from_bytes(
      bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width), int(icon.height), int(icon.width) * 4));
}

void add_main_frame_script(WebKitUserContentManager* ucm, const std::string& source) {
  if (source.empty()) return;
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
}

// The shell's scripts first, then the window's own; a floating reference, like any new widget.
GtkWidget* new_web_view(const AppState& st, WindowSettings& s) {
  g_autoptr(WebKitUserContentManager) ucm = webkit_user_content_manager_new();
  for (const auto& script : st.shell_scripts) add_main_frame_script(ucm, script);
  for (const auto& script : s.main_frame_scripts) add_main_frame_script(ucm, script);
  add_select_style(ucm);

  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_hardware_acceleration_policy(settings, st.hardware_acceleration);
  // Composite only what changed: the page's animated canvas would otherwise have the whole
  // view composited again on every frame.
  set_engine_feature(settings, "UseDamagingInformationForCompositing", true);
  // Without a GPU the engine would still draw the page's canvas through its GPU painter on the
  // software renderer, which costs several times what painting it on the CPU does.
  if (st.frames_in_shared_memory)
    set_engine_feature(settings, "CanvasUsesAcceleratedDrawing", false);

  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", st.web_context.get(),
                              "user-content-manager", ucm, "settings", settings, nullptr));
  if (s.background) {
    GdkRGBA c{s.background->r / 255.0, s.background->g / 255.0, s.background->b / 255.0,
              s.background->a ? 1.0 : 0.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &c);
  }
  if (s.navigation) connect_navigation(WEBKIT_WEB_VIEW(view), std::move(s.navigation));
  connect_link_menu(WEBKIT_WEB_VIEW(view));
  use_own_option_menu(WEBKIT_WEB_VIEW(view));
  if (st.frames_in_shared_memory) present_changes_only(WEBKIT_WEB_VIEW(view));
  // Files dropped onto the window are the shell's, not the page's: the web view would
  // otherwise navigate away to the dropped file.
  gtk_drag_dest_unset(view);
  return view;
}

// A toplevel: GTK keeps it until it is destroyed.
GtkWidget* new_window(const AppState& st, const WindowSettings& s) {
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
    char css[96];
    g_snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", s.background->r,
               s.background->g, s.background->b);
    g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  if (st.context.default_window_icon) {
    if (GPtr<GdkPixbuf> pb = pixbuf_of(*st.context.default_window_icon)) {
      gtk_window_set_icon(GTK_WINDOW(window), pb.get());
    }
  }
  if (s.maximized) gtk_window_maximize(GTK_WINDOW(window));
  return window;
}

// A path of the content, or an address as it stands.
std::string address_of(const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  return std::string(kContentOrigin) + "/" + (url.starts_with("/") ? url.substr(1) : url);
}

}  // namespace

std::expected<void, std::string> App::create_window(WindowSettings s) {
  AppState& st = *state_;
  if (!valid_window_label(s.label)) {
    return std::unexpected(
        "window label must contain only alphanumeric characters, `-`, `/`, "
        "`:` and `_`: `" +
        s.label + "`");
  }
  if (st.windows.count(s.label)) {
    return std::unexpected("a window with label `" + s.label + "` already exists");
  }
  GtkWidget* view = new_web_view(st, s);
  GtkWidget* window = new_window(st, s);
  // The overlay carries what the shell shows over the page (the download panel).
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), view);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  connect_crash_screen(WEBKIT_WEB_VIEW(view), address_of(s.url));
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &st);
  st.windows[s.label] = WindowRecord{window, WEBKIT_WEB_VIEW(view)};

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address_of(s.url).c_str());
  gtk_widget_show_all(window);
  return {};
}

}  // namespace tamber::shell
