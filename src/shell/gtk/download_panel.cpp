// The download panel: this run's downloads in the top-right corner of the window, over the
// web view, in the page's dark look. It never takes the keyboard: the page keeps the focus
// while the panel opens, updates and closes.
#include <gtk/gtk.h>

#include <map>
#include <string>

#include "shell/download_name.hpp"
#include "shell/gtk/downloads.hpp"
#include "shell/gtk/engine_env.hpp"
#include "shell/gtk/style.hpp"

namespace tamber::shell {

namespace {

// Seconds the panel stays open after the last download ended, the pointer not on it.
constexpr guint kCloseAfterSeconds = 5;
// Requested width of the panel's box in pixels; its height follows the rows, given as -1 in
// panel_of.
constexpr int kWidth = 360;
// Key under which the Panel hangs on the overlay, so an overlay has at most one panel and frees it
// through free_panel when the overlay goes.
constexpr const char* kDataKey = "tamber-download-panel";

// The page's colours: window #1C1C1E, hairlines, text, muted text, lilac, success, error.
constexpr const char* kCss = R"css(
#download-panel {
  background-color: #1C1C1E;
  border: 1px solid rgba(255,255,255,.1);
  border-radius: 12px;
  box-shadow: 0 10px 30px rgba(0,0,0,.55);
  margin: 12px 16px 28px 16px;
  padding: 12px 0 6px 0;
  color: #F5F5F7;
  font-family: "Helvetica Neue", Arial, sans-serif;
  font-size: 13px;
}
#download-panel .title { font-weight: 600; padding: 0 16px 8px 16px; }
#download-panel scrolledwindow, #download-panel viewport { background: none; border: none; }
#download-panel .row { padding: 10px 16px; border-top: 1px solid rgba(255,255,255,.08); }
#download-panel .name { font-weight: 500; }
#download-panel .size, #download-panel .dot { color: #A1A1A6; font-size: 12px; }
#download-panel .state { font-size: 12px; color: #A1A1A6; }
#download-panel .state.ok { color: #7ee2a8; }
#download-panel .state.err { color: #FF8A8A; }
#download-panel button {
  background: none; border: none; box-shadow: none; outline: none;
  padding: 0; margin: 0 0 0 12px; min-height: 0; min-width: 0;
  color: #D4B5FE; font-size: 12px;
}
#download-panel button label { color: #D4B5FE; }
#download-panel button:hover label { color: #F5F5F7; }
#download-panel progressbar trough {
  min-height: 4px; border: none; border-radius: 2px; background-color: rgba(255,255,255,.08);
}
#download-panel progressbar progress {
  min-height: 4px; border: none; border-radius: 2px;
  background-image: linear-gradient(to right, #B48AF7, #8F5BEA);
}
)css";

// One download's widgets and the row they show. The Open and reveal buttons get this struct's
// address, which stays valid because std::map keeps each element at one address across later
// inserts.
struct RowWidgets {
  GtkWidget* box = nullptr;
  GtkWidget* name = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* line = nullptr;  // state, size and buttons
  GtkWidget* state = nullptr;
  GtkWidget* error = nullptr;  // why it failed, on a line of its own
  GtkWidget* dot = nullptr;
  GtkWidget* size = nullptr;
  GtkWidget* open = nullptr;
  GtkWidget* reveal = nullptr;
  // The data last passed to panel_add_row or panel_update_row; fill draws from it and the buttons
  // read its path at click time.
  DownloadRow row;
};

// One per overlay, found or made by panel_of and owned by the overlay's object data; rows are
// never removed, so reopening shows every row added since.
struct Panel {
  GtkWidget* holder = nullptr;  // the event box in the overlay
  GtkWidget* rows = nullptr;
  // Keyed by the id panel_add_row returns; ids start at 1, so the 0 returned when there is no
  // panel names no row.
  std::map<int, RowWidgets> lines;
  int next_id = 1;
  // Source id of the one-second close tick, 0 when none runs; it is set to 0 at each removal so
  // the source is never removed twice.
  guint close_timer = 0;
  guint idle_seconds = 0;  // since the last download ended, the pointer not on the panel

  // The tick holds a pointer to this Panel, so it must stop before the Panel is freed with its
  // overlay.
  ~Panel() {
    if (close_timer) g_source_remove(close_timer);
  }
  bool visible() const { return gtk_widget_get_visible(holder); }
  // True while any row is still running; schedule_close starts no countdown then.
  bool running() const {
    for (const auto& [id, line] : lines) {
      if (line.row.state == DownloadRow::State::running) return true;
    }
    return false;
  }
};

// Stops the countdown and hides the panel; the rows stay for the next time it is shown.
void close_panel(Panel* p) {
  if (p->close_timer) {
    g_source_remove(p->close_timer);
    p->close_timer = 0;
  }
  gtk_widget_hide(p->holder);
}

// The event box has no window of its own, so gtk_widget_get_window gives an ancestor's window, the
// same one its allocation is measured in; the test is half-open, so a pointer at a.x + a.width is
// off the panel.
bool pointer_on(GtkWidget* holder) {
  GdkWindow* window = gtk_widget_get_window(holder);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(holder));
  if (!window || !seat) return false;
  int x = 0, y = 0;
  gdk_window_get_device_position(window, gdk_seat_get_pointer(seat), &x, &y, nullptr);
  GtkAllocation a{};
  gtk_widget_get_allocation(holder, &a);
  return x >= a.x && y >= a.y && x < a.x + a.width && y < a.y + a.height;
}

// Once a second: the pointer on the panel starts the count again.
gboolean on_close_tick(gpointer data) {
  auto* p = static_cast<Panel*>(data);
  // With kCloseAfterSeconds at 5 and the pointer away, ticks count 1 to 5 and the fifth closes;
  // one tick with the pointer on the panel sets 0, so five more ticks away are needed.
  p->idle_seconds = pointer_on(p->holder) ? 0 : p->idle_seconds + 1;
  if (p->idle_seconds < kCloseAfterSeconds) return G_SOURCE_CONTINUE;
  // Cleared first so close_panel does not remove the source that is running now; returning
  // G_SOURCE_REMOVE ends it.
  p->close_timer = 0;
  close_panel(p);
  return G_SOURCE_REMOVE;
}

// Closing waits until nothing runs and the pointer has been elsewhere for a while.
void schedule_close(Panel* p) {
  // Called after every add and update, so each change drops the old tick and restarts the full
  // count.
  if (p->close_timer) {
    g_source_remove(p->close_timer);
    p->close_timer = 0;
  }
  p->idle_seconds = 0;
  // No countdown while a download runs or the panel is hidden; the update that ends the last
  // running row starts it.
  if (p->running() || !p->visible()) return;
  p->close_timer = g_timeout_add_seconds(1, on_close_tick, p);
}

// Left-aligned, empty label carrying the class the stylesheet styles it by.
GtkWidget* label(const char* css_class) {
  GtkWidget* l = gtk_label_new(nullptr);
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(l), css_class);
  return l;
}

// The desktop's default handler, as the opener uses it.
void launch(GtkWidget* state, const std::string& path) {
  // A path that cannot become a URI, or a launch that fails, leads to a warning and replaces the
  // row's state text with a message in place of "Fertig".
  g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  g_autoptr(GError) error = nullptr;
  if (uri && g_app_info_launch_default_for_uri(uri, user_launch_context().get(), &error)) return;
  g_warning("download: %s", error ? error->message : path.c_str());
  gtk_label_set_text(GTK_LABEL(state), "Kein Programm zum Öffnen gefunden.");
}

void on_open(GtkButton*, gpointer data) {
  auto* line = static_cast<RowWidgets*>(data);
  launch(line->state, line->row.path);
}

void on_reveal(GtkButton*, gpointer data) {
  auto* line = static_cast<RowWidgets*>(data);
  // Opens the file's parent folder with its default handler.
  g_autofree gchar* dir = g_path_get_dirname(line->row.path.c_str());
  launch(line->state, dir);
}

GtkWidget* link_button(const char* text, GCallback handler, RowWidgets* line) {
  GtkWidget* b = gtk_button_new_with_label(text);
  gtk_button_set_relief(GTK_BUTTON(b), GTK_RELIEF_NONE);
  // Clicks act without moving the keyboard away from the page.
  gtk_widget_set_can_focus(b, FALSE);
  gtk_widget_set_focus_on_click(b, FALSE);
  g_signal_connect(b, "clicked", handler, line);
  return b;
}

// Three cases by state: running shows the bar and the received size, plus " von " and the total
// when it is known; done shows "Fertig", the dot, the size and both buttons; any other state hides
// the whole line and shows the error text below it.
void fill(RowWidgets& w) {
  const DownloadRow& r = w.row;
  gtk_label_set_text(GTK_LABEL(w.name), r.name.c_str());
  gtk_widget_set_tooltip_text(w.name, r.name.c_str());
  bool running = r.state == DownloadRow::State::running;
  bool done = r.state == DownloadRow::State::done;
  gtk_widget_set_visible(w.bar, running);
  gtk_widget_set_visible(w.open, done);
  gtk_widget_set_visible(w.reveal, done);
  std::string size;
  if (running) {
    size = download_size_text(r.received);
    // A total of 0 adds nothing, so only the received size shows.
    if (r.total) size += " von " + download_size_text(r.total);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w.bar), r.progress);
  } else if (done) {
    size = download_size_text(r.received);
  } else {
    gtk_label_set_text(GTK_LABEL(w.error), r.error.c_str());
  }
  gtk_widget_set_visible(w.state, done);
  gtk_widget_set_visible(w.error, !running && !done);
  gtk_widget_set_visible(w.line, running || done);
  gtk_widget_set_visible(w.size, !size.empty());
  // The dot only separates "Fertig" from a size.
  gtk_widget_set_visible(w.dot, done && !size.empty());
  gtk_label_set_text(GTK_LABEL(w.size), size.c_str());
}

// Built hidden-state agnostic: show_all shows every part, then fill hides what the row's state
// does not use.
void build_row(Panel* p, RowWidgets& w) {
  w.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_style_context_add_class(gtk_widget_get_style_context(w.box), "row");
  w.name = label("name");
  gtk_label_set_ellipsize(GTK_LABEL(w.name), PANGO_ELLIPSIZE_MIDDLE);
  w.bar = gtk_progress_bar_new();
  GtkWidget* line = w.line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  w.state = label("state");
  // This label always has the "ok" class; fill shows it only for done rows.
  gtk_style_context_add_class(gtk_widget_get_style_context(w.state), "ok");
  gtk_label_set_text(GTK_LABEL(w.state), "Fertig");
  w.error = label("state");
  gtk_style_context_add_class(gtk_widget_get_style_context(w.error), "err");
  // The error sits on its own line under the row and wraps at about 40 characters.
  gtk_label_set_line_wrap(GTK_LABEL(w.error), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(w.error), 40);
  w.dot = label("dot");
  gtk_label_set_text(GTK_LABEL(w.dot), " · ");
  w.size = label("size");
  w.open = link_button("Öffnen", G_CALLBACK(on_open), &w);
  w.reveal = link_button("Im Ordner zeigen", G_CALLBACK(on_reveal), &w);
  gtk_box_pack_start(GTK_BOX(line), w.state, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(line), w.dot, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(line), w.size, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(line), w.open, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(line), w.reveal, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(w.box), w.name, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(w.box), w.bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(w.box), line, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(w.box), w.error, FALSE, FALSE, 0);
  gtk_widget_show_all(w.box);
  // Newest first.
  gtk_box_pack_start(GTK_BOX(p->rows), w.box, FALSE, FALSE, 0);
  // pack_start appends at the end; moving the box to position 0 puts the newest download on top.
  gtk_box_reorder_child(GTK_BOX(p->rows), w.box, 0);
}

bool escape_for(Panel* p, const GdkEventKey* event) {
  return event->keyval == GDK_KEY_Escape && p->visible();
}

// Before the page: Escape with the pointer on the panel closes it, and the page still gets
// the key.
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* p = static_cast<Panel*>(data);
  // Returns FALSE, so the key still goes on to the page.
  if (escape_for(p, event) && pointer_on(p->holder)) close_panel(p);
  return FALSE;
}

// After the page: the engine hands a key back to the window only when the page left it
// unused, so an Escape that closed the page's own dialog never reaches here.
gboolean on_unused_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* p = static_cast<Panel*>(data);
  if (!escape_for(p, event)) return FALSE;
  close_panel(p);
  // Consumed: the Escape was spent on closing the panel.
  return TRUE;
}

// A click anywhere on the page closes the panel; the page still gets the click.
gboolean on_page_click(GtkWidget*, GdkEventButton*, gpointer data) {
  auto* p = static_cast<Panel*>(data);
  // FALSE lets the page handle the click as well.
  if (p->visible()) close_panel(p);
  return FALSE;
}

// The static's initializer runs add_screen_css once per process, when the first panel is made;
// later calls do nothing.
void install_css() {
  static const bool added = (add_screen_css(kCss), true);
  (void)added;
}

void free_panel(gpointer data) {
  delete static_cast<Panel*>(data);
}

// Returns null when the view's parent is not a GtkOverlay, so panel_add_row then returns 0 and
// panel_update_row does nothing.
Panel* panel_of(WebKitWebView* view) {
  if (!view) return nullptr;
  GtkWidget* overlay = gtk_widget_get_parent(GTK_WIDGET(view));
  if (!overlay || !GTK_IS_OVERLAY(overlay)) return nullptr;
  if (auto* p = static_cast<Panel*>(g_object_get_data(G_OBJECT(overlay), kDataKey))) return p;

  install_css();
  auto* p = new Panel;
  p->holder = gtk_event_box_new();
  // No window of its own, so only the styled box inside paints; pointer_on relies on this too.
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(p->holder), FALSE);
  // End and start alignment put the panel in the overlay's top-right corner.
  gtk_widget_set_halign(p->holder, GTK_ALIGN_END);
  gtk_widget_set_valign(p->holder, GTK_ALIGN_START);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_name(box, "download-panel");
  gtk_widget_set_size_request(box, kWidth, -1);
  atk_object_set_name(gtk_widget_get_accessible(box), "Downloads");
  GtkWidget* title = label("title");
  gtk_label_set_text(GTK_LABEL(title), "Downloads");
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroll), TRUE);
  // The list grows with its rows up to 420 pixels, then scrolls vertically only.
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroll), 420);
  // Neither the scroller nor its viewport can take focus, which keeps the panel out of keyboard
  // traversal.
  gtk_widget_set_can_focus(scroll, FALSE);
  p->rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(scroll), p->rows);
  if (GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(scroll))) {
    gtk_widget_set_can_focus(viewport, FALSE);
  }
  gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), scroll, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(p->holder), box);
  gtk_widget_show_all(box);
  // A show_all on the window leaves the panel hidden; only panel_add_row shows it.
  gtk_widget_set_no_show_all(p->holder, TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), p->holder);

  GtkWidget* window = gtk_widget_get_toplevel(overlay);
  // Connected on the toplevel: on_key runs before the window's default handler passes the key to
  // the page, on_unused_key after it.
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), p);
  g_signal_connect_after(window, "key-press-event", G_CALLBACK(on_unused_key), p);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_page_click), p);
  g_object_set_data_full(G_OBJECT(overlay), kDataKey, p, free_panel);
  return p;
}

}  // namespace

// Each new row shows the panel again, even after it was closed.
int panel_add_row(WebKitWebView* view, const DownloadRow& row) {
  Panel* p = panel_of(view);
  if (!p) return 0;
  int id = p->next_id++;
  // operator[] makes the entry in place, so the buttons' pointer to w stays valid.
  RowWidgets& w = p->lines[id];
  w.row = row;
  build_row(p, w);
  fill(w);
  gtk_widget_show(p->holder);
  // A running row starts no timer; a row that arrives already done or failed starts the countdown
  // at once.
  schedule_close(p);
  return id;
}

void panel_update_row(WebKitWebView* view, int id, const DownloadRow& row) {
  Panel* p = panel_of(view);
  if (!p) return;
  auto it = p->lines.find(id);
  if (it == p->lines.end()) return;
  it->second.row = row;
  fill(it->second);
  schedule_close(p);
}

// Only looks up an existing panel and never makes one, so closing a view that never downloaded
// builds nothing.
void panel_close(WebKitWebView* view) {
  GtkWidget* overlay = view ? gtk_widget_get_parent(GTK_WIDGET(view)) : nullptr;
  if (!overlay) return;
  if (auto* p = static_cast<Panel*>(g_object_get_data(G_OBJECT(overlay), kDataKey))) close_panel(p);
}

}  // namespace tamber::shell
