// The screen in place of a web view whose web process has ended (crashed, killed, or out of
// memory). The engine keeps the view's last frame and starts no new process by itself; this
// screen is the way back. It never reloads on its own, so a page that ends again at once
// cannot loop.
#include "shell/gtk/crash_screen.hpp"

#include <gtk/gtk.h>

#include <string>
#include <utility>

#include "shell/gtk/downloads.hpp"
#include "shell/gtk/style.hpp"

namespace tamber::shell {

namespace {

constexpr const char* kDataKey = "tamber-crash-screen";

// The page's look: window #1C1C1E, text, and its main button in lilac.
constexpr const char* kCss = R"css(
#crash-screen {
  background-color: #1C1C1E;
  color: #F5F5F7;
  font-family: -apple-system, "Helvetica Neue", Arial, sans-serif;
}
#crash-screen label { font-size: 15px; }
#crash-screen button {
  background-image: linear-gradient(135deg, #B48AF7, #8F5BEA);
  border: none; border-radius: 11px;
  padding: 10px 26px;
  box-shadow: 0 0 0 1px rgba(212,181,254,.35), 0 4px 22px rgba(143,91,234,.55),
              inset 0 1px 0 rgba(255,255,255,.35);
  outline-color: #D4B5FE; outline-style: solid; outline-width: 2px; outline-offset: 3px;
  -gtk-outline-radius: 13px;
}
#crash-screen button:hover {
  box-shadow: 0 0 0 1px rgba(212,181,254,.5), 0 6px 30px rgba(143,91,234,.75),
              inset 0 1px 0 rgba(255,255,255,.35);
}
#crash-screen button label { color: #FFFFFF; font-size: 14px; font-weight: 600; }
)css";

struct Screen {
  WebKitWebView* view = nullptr;
  std::string start_uri;
  GtkWidget* holder = nullptr;  // in the overlay, over the whole view
  GtkWidget* button = nullptr;
  bool reloading = false;  // the button was pressed; the new page has not finished loading
  guint refocus = 0;       // the idle that gives the button the keyboard once more
  ~Screen() {
    if (refocus) g_source_remove(refocus);
  }
};

void install_css() {
  static const bool added = (add_screen_css(kCss), true);
  (void)added;
}

void on_reload(GtkButton*, gpointer data) {
  auto* s = static_cast<Screen*>(data);
  s->reloading = true;
  webkit_web_view_load_uri(s->view, s->start_uri.c_str());
}

void build(Screen* s, GtkOverlay* overlay) {
  install_css();
  s->holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_name(s->holder, "crash-screen");
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(box, TRUE);
  gtk_widget_set_margin_start(box, 24);
  gtk_widget_set_margin_end(box, 24);
  GtkWidget* text = gtk_label_new("Die Seite wurde unerwartet beendet.");
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
  s->button = gtk_button_new_with_label("Neu laden");
  gtk_widget_set_halign(s->button, GTK_ALIGN_CENTER);
  g_signal_connect(s->button, "clicked", G_CALLBACK(on_reload), s);
  gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), s->button, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(s->holder), box);
  gtk_widget_show_all(box);
  gtk_widget_set_no_show_all(s->holder, TRUE);
  gtk_overlay_add_overlay(overlay, s->holder);
}

gboolean refocus_button(gpointer data) {
  auto* s = static_cast<Screen*>(data);
  s->refocus = 0;
  if (!gtk_widget_get_visible(s->holder)) return G_SOURCE_REMOVE;
  GtkWidget* top = gtk_widget_get_toplevel(s->button);
  if (GTK_IS_WINDOW(top)) gtk_window_set_focus(GTK_WINDOW(top), nullptr);
  gtk_widget_grab_focus(s->button);
  return G_SOURCE_REMOVE;
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  auto* s = static_cast<Screen*>(data);
  GtkWidget* overlay = gtk_widget_get_parent(GTK_WIDGET(view));
  if (gtk_widget_in_destruction(GTK_WIDGET(view)) || !overlay || !GTK_IS_OVERLAY(overlay) ||
      gtk_widget_in_destruction(overlay)) {
    return;
  }
  if (!s->holder) build(s, GTK_OVERLAY(overlay));
  s->reloading = false;
  panel_close(view);
  // Above whatever the overlay got since.
  gtk_overlay_reorder_overlay(GTK_OVERLAY(overlay), s->holder, -1);
  gtk_widget_show(s->holder);
  // The view stays shown under the screen: a hidden view's page would load as one in the
  // background (not painted, its timers held back) and show its frame from before the end
  // until it painted anew. It only keeps out of the keyboard (`on_view_focus`).
  gtk_widget_grab_focus(s->button);
  // A select list open at the end has just closed, and screen readers are told, once the main
  // loop is idle, that the keyboard went back to where it was before the list: the view. The
  // button takes it again after that, so they follow it there.
  if (!s->refocus) s->refocus = g_idle_add_full(G_PRIORITY_LOW, refocus_button, s, nullptr);
}

// Tab does not move the keyboard into the covered view: the button keeps it.
gboolean on_view_focus(GtkWidget*, GtkDirectionType, gpointer data) {
  auto* s = static_cast<Screen*>(data);
  if (!s->holder || !gtk_widget_get_visible(s->holder)) return FALSE;
  gtk_widget_grab_focus(s->button);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* s = static_cast<Screen*>(data);
  if (!s->reloading || event != WEBKIT_LOAD_FINISHED) return;
  s->reloading = false;
  gtk_widget_hide(s->holder);
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

}  // namespace

void connect_crash_screen(WebKitWebView* view, std::string start_uri) {
  auto* s = new Screen{view, std::move(start_uri)};
  g_object_set_data_full(G_OBJECT(view), kDataKey, s,
                         [](gpointer d) { delete static_cast<Screen*>(d); });
  // After every other handler, so that a select list open at the end has closed first.
  g_signal_connect_after(view, "web-process-terminated", G_CALLBACK(on_terminated), s);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), s);
  g_signal_connect(view, "focus", G_CALLBACK(on_view_focus), s);
}

}  // namespace tamber::shell
