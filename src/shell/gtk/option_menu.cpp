// The select's look and its drop-down list. The engine's theme draws selects in the desktop's
// colours, and its own list reads group labels as markup; both are the shell's here. The list
// is a toolkit menu: it places itself on every desktop and screen readers read its rows.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/gtk/quirks.hpp"
#include "shell/gtk/style.hpp"

namespace tamber::shell {

namespace {

// User level: the page's own rules still decide colours, border, radius, padding and height;
// only what the theme would otherwise take over is set, with !important, as a user rule
// loses to every author rule without it. The page's `background` shorthand resets the
// image, so the arrow sits in background-image under !important too.
constexpr const char* kSelectCss = R"css(
select:not([multiple]):is(:not([size]), [size="0"], [size="1"]) {
  -webkit-appearance: none !important;
  appearance: none !important;
  background-image:
    linear-gradient(to top right, transparent calc(50% - 1.5px), currentColor calc(50% - .5px),
      currentColor calc(50% + .5px), transparent calc(50% + 1.5px)),
    linear-gradient(to top left, transparent calc(50% - 1.5px), currentColor calc(50% - .5px),
      currentColor calc(50% + .5px), transparent calc(50% + 1.5px)) !important;
  background-size: 5px 6px, 5px 6px !important;
  background-position: right 8px center, right 3px center !important;
  background-repeat: no-repeat !important;
  background-origin: padding-box !important;
  padding-inline-end: 24px !important;
  text-indent: 4px !important;
}
)css";

// The list's look, after the page's fields and accents. The list's own window gets no
// shadow, so that it sits exactly at its select.
constexpr const char* kListCss = R"css(
window.tamber-list, window.tamber-list decoration {
  background: none; border: none; border-radius: 0; box-shadow: none; margin: 0; padding: 0;
}
menu.tamber-list {
  background-color: #111113; border: 1px solid #2a2a2d; border-radius: 0; margin: 0;
  padding: 4px 0; box-shadow: none;
  font-family: "Helvetica Neue", Arial, sans-serif; font-size: 13px;
}
menu.tamber-list menuitem {
  min-height: 24px; margin: 0 4px; padding: 0 10px 0 8px; border: none; border-radius: 6px;
  background: none; box-shadow: none; text-shadow: none; color: #f5f5f7;
}
menu.tamber-list menuitem:hover { background-color: #3d2b5e; }
menu.tamber-list menuitem label { color: #f5f5f7; text-shadow: none; }
menu.tamber-list menuitem:disabled label { color: #6e6e73; }
/* Headings start where the items' check mark does. */
menu.tamber-list menuitem.heading label { color: #8e8e93; font-weight: 600; margin-left: -16px; }
menu.tamber-list menuitem check {
  min-width: 12px; min-height: 12px; margin: 0 4px 0 0; padding: 0; border: none;
  background: none; box-shadow: none; color: #b48af7; -gtk-icon-source: none;
  -gtk-icon-shadow: none;
}
menu.tamber-list menuitem check:checked {
  -gtk-icon-source: -gtk-icontheme("object-select-symbolic");
}
menu.tamber-list arrow {
  min-height: 16px; border: none; background: #111113; color: #8e8e93;
}
menu.tamber-list arrow:hover { background: #3d2b5e; }
)css";

constexpr int kGap = 2;  // between the select and the list
constexpr gint64 kTypeAheadUs = 1000000;

struct List {
  WebKitOptionMenu* menu = nullptr;  // a reference of our own
  WebKitWebView* view = nullptr;     // likewise
  GtkWidget* popup = nullptr;        // the GtkMenu, likewise
  std::vector<GtkWidget*> rows;      // one per engine item, in its order
  gulong close_id = 0;
  gulong load_id = 0;
  gulong gone_id = 0;
  std::string typed;
  gint64 typed_at = 0;
  bool done = false;
};

void ensure_css() {
  static const bool added = (add_screen_css(kListCss), true);
  (void)added;
}

bool choosable(const List& l, int i) {
  return i >= 0 && i < int(l.rows.size()) && gtk_widget_is_sensitive(l.rows[i]);
}

int current(const List& l) {
  GtkWidget* item = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(l.popup));
  auto it = std::find(l.rows.begin(), l.rows.end(), item);
  return it == l.rows.end() ? -1 : int(it - l.rows.begin());
}

gboolean release(gpointer data) {
  auto* l = static_cast<List*>(data);
  gtk_widget_destroy(l->popup);
  g_object_unref(l->popup);
  delete l;
  return G_SOURCE_REMOVE;
}

// Chooses `row` (or nothing for -1) and closes, telling the engine unless it closed the list
// itself. The menu is taken down at once and destroyed from the main loop: this may run inside
// one of its own signals.
void finish(List* l, int row, bool engine_closed = false) {
  if (l->done) return;
  l->done = true;
  g_signal_handler_disconnect(l->menu, l->close_id);
  g_signal_handler_disconnect(l->view, l->load_id);
  g_signal_handler_disconnect(l->view, l->gone_id);
  if (choosable(*l, row)) {
    webkit_option_menu_select_item(l->menu, guint(row));
    webkit_option_menu_activate_item(l->menu, guint(row));
  }
  gtk_menu_popdown(GTK_MENU(l->popup));
  if (!engine_closed) webkit_option_menu_close(l->menu);
  g_object_unref(l->menu);
  g_object_unref(l->view);
  g_idle_add(release, l);
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
  auto* l = static_cast<List*>(data);
  auto it = std::find(l->rows.begin(), l->rows.end(), GTK_WIDGET(item));
  if (it != l->rows.end()) finish(l, int(it - l->rows.begin()));
}

gboolean cancel_if_open(gpointer data) {
  finish(static_cast<List*>(data), -1);
  return G_SOURCE_REMOVE;
}

// The menu deactivates before the chosen item's activate signal: whether anything was chosen
// is known only afterwards.
void on_deactivate(GtkMenuShell*, gpointer data) {
  auto* l = static_cast<List*>(data);
  if (!l->done) g_idle_add(cancel_if_open, l);
}

// The engine closes the list itself, e.g. when its select goes away.
void on_menu_close(WebKitOptionMenu*, gpointer data) {
  finish(static_cast<List*>(data), -1, true);
}

// The engine keeps its list open when the page navigates or its process ends; a select list
// belongs to the page it was opened on.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) finish(static_cast<List*>(data), -1);
}

void on_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  finish(static_cast<List*>(data), -1);
}

void highlight(List* l, int row) {
  if (!choosable(*l, row)) return;
  // Selecting again scrolls the row into view once the list has its final size.
  gtk_menu_shell_deselect(GTK_MENU_SHELL(l->popup));
  gtk_menu_shell_select_item(GTK_MENU_SHELL(l->popup), l->rows[row]);
}

// Type-ahead: the next choosable row whose label starts with what was typed within the last
// second; a repeated first letter moves on to the next row with that letter.
void type_ahead(List* l, gunichar c, guint32 time_ms) {
  gint64 now = gint64(time_ms) * 1000;
  if (now - l->typed_at > kTypeAheadUs) l->typed.clear();
  l->typed_at = now;
  char buf[8];
  l->typed.append(buf, g_unichar_to_utf8(c, buf));
  g_autofree char* prefix = g_utf8_casefold(l->typed.c_str(), -1);
  int n = int(l->rows.size());
  int at = current(*l);
  int start = g_utf8_strlen(l->typed.c_str(), -1) == 1 ? at + 1 : std::max(at, 0);
  for (int k = 0; k < n; ++k) {
    int i = (start + k) % n;
    if (!choosable(*l, i)) continue;
    g_autofree char* label =
        g_utf8_casefold(gtk_menu_item_get_label(GTK_MENU_ITEM(l->rows[i])), -1);
    if (g_str_has_prefix(label, prefix)) {
      highlight(l, i);
      return;
    }
  }
}

// The nearest choosable row from `from` in steps of `step`, or -1.
int step_from(const List& l, int from, int step) {
  for (int i = from; i >= 0 && i < int(l.rows.size()); i += step) {
    if (choosable(l, i)) return i;
  }
  return -1;
}

// Rows in view, one less: what a page key moves by.
int page_rows(const List& l) {
  int row = l.rows.empty() ? 0 : gtk_widget_get_allocated_height(l.rows.front());
  int height = gtk_widget_get_allocated_height(gtk_widget_get_toplevel(l.popup));
  return row > 0 ? std::max(1, height / row - 1) : 1;
}

// Home/End, Enter and Escape are the menu's own. The arrows stop at the ends as a select list
// does, where the menu would wrap round; page keys move by a page with or without scrolling.
gboolean on_key_press(GtkWidget*, GdkEventKey* e, gpointer data) {
  auto* l = static_cast<List*>(data);
  if (l->done) return TRUE;
  int at = current(*l);
  int last = int(l->rows.size()) - 1;
  switch (e->keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
      finish(l, -1);
      return TRUE;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      highlight(l, step_from(*l, at - 1, -1));
      return TRUE;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      highlight(l, step_from(*l, at + 1, 1));
      return TRUE;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up: {
      int i = step_from(*l, std::max(0, at - page_rows(*l)), -1);
      highlight(l, i >= 0 ? i : step_from(*l, 0, 1));
      return TRUE;
    }
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down: {
      int i = step_from(*l, std::min(last, at + page_rows(*l)), 1);
      highlight(l, i >= 0 ? i : step_from(*l, last, -1));
      return TRUE;
    }
    default:
      break;
  }
  if (e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return FALSE;
  gunichar c = gdk_keyval_to_unicode(e->keyval);
  if (c == ' ' && (l->typed.empty() || gint64(e->time) * 1000 - l->typed_at > kTypeAheadUs)) {
    finish(l, current(*l));
    return TRUE;
  }
  if (c && g_unichar_isprint(c)) {
    type_ahead(l, c, e->time);
    return TRUE;
  }
  return FALSE;
}

void on_popped_up(GtkMenu*, gpointer, gpointer, gboolean, gboolean, gpointer data) {
  auto* l = static_cast<List*>(data);
  if (!l->done) highlight(l, current(*l));
}

// Below the select, or above it where the list does not fit below and there is more room
// above. Where the desktop does not tell the window's place (Wayland), the window is taken
// to start at the top of its monitor; the compositor still keeps the list on the screen.
bool opens_above(const List& l, GtkWidget* top, int y, int height) {
  // The menu asks its rows only once it is shown; their heights, its padding and border.
  GtkStyleContext* style = gtk_widget_get_style_context(l.popup);
  GtkBorder pad, border;
  gtk_style_context_get_padding(style, GTK_STATE_FLAG_NORMAL, &pad);
  gtk_style_context_get_border(style, GTK_STATE_FLAG_NORMAL, &border);
  int natural = pad.top + pad.bottom + border.top + border.bottom;
  for (GtkWidget* row : l.rows) {
    int h = 0;
    gtk_widget_get_preferred_height(row, nullptr, &h);
    natural += h;
  }
  GdkWindow* window = gtk_widget_get_window(top);
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(window), window);
  if (!monitor) return false;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  int below = area.y + area.height - (oy + y + height + kGap);
  int above = oy + y - kGap - area.y;
  return natural > below && above > below;
}

gboolean on_show_option_menu(WebKitWebView* view, WebKitOptionMenu* menu, GdkEvent*,
                             GdkRectangle* rect, gpointer) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!gtk_widget_is_toplevel(top) || !gtk_widget_get_realized(top)) return FALSE;
  ensure_css();
  auto* l = new List;
  l->menu = WEBKIT_OPTION_MENU(g_object_ref(menu));
  l->view = WEBKIT_WEB_VIEW(g_object_ref(view));
  l->popup = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
  gtk_style_context_add_class(gtk_widget_get_style_context(l->popup), "tamber-list");
  gtk_style_context_add_class(gtk_widget_get_style_context(gtk_widget_get_toplevel(l->popup)),
                              "tamber-list");
  gtk_menu_attach_to_widget(GTK_MENU(l->popup), GTK_WIDGET(view), nullptr);

  int chosen = -1;
  guint n = webkit_option_menu_get_n_items(menu);
  for (guint i = 0; i < n; ++i) {
    WebKitOptionMenuItem* item = webkit_option_menu_get_item(menu, i);
    const char* label = webkit_option_menu_item_get_label(item);
    if (!label) label = "";
    GtkWidget* row;
    if (webkit_option_menu_item_is_group_label(item)) {
      // Plain text: the engine's own list reads these labels as markup.
      row = gtk_menu_item_new_with_label(label);
      gtk_style_context_add_class(gtk_widget_get_style_context(row), "heading");
      gtk_widget_set_sensitive(row, FALSE);
      atk_object_set_role(gtk_widget_get_accessible(row), ATK_ROLE_HEADING);
    } else {
      row = gtk_check_menu_item_new_with_label(label);
      bool selected = webkit_option_menu_item_is_selected(item);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(row), selected);
      gtk_widget_set_sensitive(row, webkit_option_menu_item_is_enabled(item));
      if (selected && chosen < 0 && gtk_widget_is_sensitive(row)) chosen = int(i);
    }
    gtk_widget_show(row);
    gtk_menu_shell_append(GTK_MENU_SHELL(l->popup), row);
    l->rows.push_back(row);
  }
  // Connected once the checks are set as the page has them: setting one activates the item.
  for (GtkWidget* row : l->rows) {
    g_signal_connect(row, "activate", G_CALLBACK(on_item_activate), l);
  }
  if (chosen < 0) chosen = step_from(*l, 0, 1);
  g_signal_connect(l->popup, "deactivate", G_CALLBACK(on_deactivate), l);
  g_signal_connect(l->popup, "key-press-event", G_CALLBACK(on_key_press), l);
  g_signal_connect(l->popup, "popped-up", G_CALLBACK(on_popped_up), l);
  l->close_id = g_signal_connect(menu, "close", G_CALLBACK(on_menu_close), l);
  l->load_id = g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), l);
  l->gone_id = g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_gone), l);

  // Placed against the select's rectangle in the window, as the toolkit's own menus are: the
  // only placement a Wayland compositor honours.
  GdkRectangle at = *rect;
  gtk_widget_translate_coordinates(GTK_WIDGET(view), top, rect->x, rect->y, &at.x, &at.y);
  gtk_widget_set_size_request(l->popup, rect->width, -1);
  bool up = opens_above(*l, top, at.y, at.height);
  g_object_set(l->popup, "anchor-hints",
               GdkAnchorHints(GDK_ANCHOR_FLIP_Y | GDK_ANCHOR_SLIDE_X | GDK_ANCHOR_RESIZE_Y),
               "rect-anchor-dy", up ? -kGap : kGap, nullptr);
  // Opened from the keyboard, the engine hands over no event; the menu takes its seat from one.
  GdkEvent* trigger = webkit_option_menu_get_event(menu);
  trigger = trigger ? gdk_event_copy(trigger) : gdk_event_new(GDK_KEY_PRESS);
  if (trigger->type == GDK_KEY_PRESS && !trigger->key.window) {
    trigger->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(top)));
    trigger->key.time = GDK_CURRENT_TIME;
    if (GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(top)))
      gdk_event_set_device(trigger, gdk_seat_get_keyboard(seat));
  }
  gtk_menu_popup_at_rect(GTK_MENU(l->popup), gtk_widget_get_window(top), &at,
                         up ? GDK_GRAVITY_NORTH_WEST : GDK_GRAVITY_SOUTH_WEST,
                         up ? GDK_GRAVITY_SOUTH_WEST : GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  // Without a grab of the seat the menu does not show.
  if (!gtk_widget_get_visible(l->popup)) {
    finish(l, -1);
    return TRUE;
  }
  highlight(l, chosen);
  return TRUE;
}

}  // namespace

void add_select_style(WebKitUserContentManager* ucm) {
  WebKitUserStyleSheet* sheet =
      webkit_user_style_sheet_new(kSelectCss, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(ucm, sheet);
  webkit_user_style_sheet_unref(sheet);
}

void use_own_option_menu(WebKitWebView* view) {
  g_signal_connect(view, "show-option-menu", G_CALLBACK(on_show_option_menu), nullptr);
}

}  // namespace tamber::shell
