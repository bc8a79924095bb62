// The select's look and its drop-down list. The engine's theme draws selects in the desktop's
// colours, and its own list reads group labels as markup; both are the shell's here.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/gtk/quirks.hpp"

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

// The list's look, after the page's fields and accents.
constexpr double kBg[] = {0x11 / 255.0, 0x11 / 255.0, 0x13 / 255.0};
constexpr double kBorder[] = {0x2a / 255.0, 0x2a / 255.0, 0x2d / 255.0};
constexpr double kText[] = {0xf5 / 255.0, 0xf5 / 255.0, 0xf7 / 255.0};
constexpr double kHeading[] = {0x8e / 255.0, 0x8e / 255.0, 0x93 / 255.0};
constexpr double kDisabled[] = {0x6e / 255.0, 0x6e / 255.0, 0x73 / 255.0};
constexpr double kHover[] = {0x3d / 255.0, 0x2b / 255.0, 0x5e / 255.0};
constexpr double kCheck[] = {0xb4 / 255.0, 0x8a / 255.0, 0xf7 / 255.0};
constexpr double kThumb[] = {0x3a / 255.0, 0x3a / 255.0, 0x3e / 255.0};
constexpr const char* kFont = "Helvetica Neue, Arial, sans-serif 13px";

constexpr int kRow = 24;       // row height
constexpr int kPad = 4;        // above the first row and below the last
constexpr int kHeadingX = 10;  // group headings
constexpr int kItemX = 26;     // items, with the chosen mark in front
constexpr int kMarkX = 10;     // the chosen mark
constexpr int kRightPad = 14;  // right of the text, room for the scroll thumb
constexpr int kGap = 2;        // between the select and the list
constexpr gint64 kTypeAheadUs = 1000000;

struct Row {
  std::string label;
  bool heading = false;
  bool enabled = true;
  bool selected = false;
};

struct Popup {
  WebKitOptionMenu* menu = nullptr;  // a reference of our own
  WebKitWebView* view = nullptr;     // likewise
  GtkWidget* window = nullptr;
  gulong close_id = 0;
  gulong load_id = 0;
  gulong gone_id = 0;
  GdkSeat* seat = nullptr;
  std::vector<Row> rows;
  int current = -1;  // the highlighted row
  int scroll = 0;    // pixels scrolled off the top
  int width = 0;
  int height = 0;  // of the window
  std::string typed;
  gint64 typed_at = 0;
  bool cleaned = false;
};

bool choosable(const Popup& p, int i) {
  return i >= 0 && i < int(p.rows.size()) && !p.rows[i].heading && p.rows[i].enabled;
}

int content_height(const Popup& p) {
  return 2 * kPad + kRow * int(p.rows.size());
}
int max_scroll(const Popup& p) {
  return std::max(0, content_height(p) - p.height);
}

void set_color(cairo_t* cr, const double* c) {
  cairo_set_source_rgb(cr, c[0], c[1], c[2]);
}

void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

PangoLayout* layout_for(GtkWidget* w, const char* text, bool heading) {
  PangoLayout* layout = gtk_widget_create_pango_layout(w, text);
  PangoFontDescription* font = pango_font_description_from_string(kFont);
  if (heading) pango_font_description_set_weight(font, PANGO_WEIGHT_SEMIBOLD);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  return layout;
}

gboolean on_draw(GtkWidget* w, cairo_t* cr, gpointer data) {
  auto* p = static_cast<Popup*>(data);
  set_color(cr, kBorder);
  cairo_paint(cr);
  set_color(cr, kBg);
  cairo_rectangle(cr, 1, 1, p->width - 2, p->height - 2);
  cairo_fill(cr);
  cairo_rectangle(cr, 1, 1, p->width - 2, p->height - 2);
  cairo_clip(cr);
  for (int i = 0; i < int(p->rows.size()); ++i) {
    const Row& row = p->rows[i];
    int y = kPad + i * kRow - p->scroll;
    if (y + kRow <= 0 || y >= p->height) continue;
    if (i == p->current) {
      set_color(cr, kHover);
      rounded(cr, 4, y, p->width - 8, kRow, 6);
      cairo_fill(cr);
    }
    int x = row.heading ? kHeadingX : kItemX;
    PangoLayout* layout = layout_for(w, row.label.c_str(), row.heading);
    pango_layout_set_width(layout, std::max(1, p->width - x - kRightPad) * PANGO_SCALE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    int lw, lh;
    pango_layout_get_pixel_size(layout, &lw, &lh);
    set_color(cr, row.heading ? kHeading : row.enabled ? kText : kDisabled);
    cairo_move_to(cr, x, y + (kRow - lh) / 2);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    if (row.selected) {
      PangoLayout* mark = layout_for(w, "\u2713", false);
      pango_layout_get_pixel_size(mark, &lw, &lh);
      set_color(cr, kCheck);
      cairo_move_to(cr, kMarkX, y + (kRow - lh) / 2);
      pango_cairo_show_layout(cr, mark);
      g_object_unref(mark);
    }
  }
  if (int over = max_scroll(*p); over > 0) {
    double track = p->height - 2 * kPad;
    double thumb = std::max(16.0, track * p->height / content_height(*p));
    double top = kPad + (track - thumb) * p->scroll / over;
    set_color(cr, kThumb);
    rounded(cr, p->width - 7, top, 4, thumb, 2);
    cairo_fill(cr);
  }
  return TRUE;
}

void cleanup(Popup* p) {
  if (p->cleaned) return;
  p->cleaned = true;
  if (p->seat) gdk_seat_ungrab(p->seat);
  g_signal_handler_disconnect(p->menu, p->close_id);
  g_signal_handler_disconnect(p->view, p->load_id);
  g_signal_handler_disconnect(p->view, p->gone_id);
  g_object_unref(p->menu);
  g_object_unref(p->view);
}

void on_window_destroy(GtkWidget*, gpointer data) {
  cleanup(static_cast<Popup*>(data));
}

void on_menu_close(WebKitOptionMenu*, gpointer data) {
  gtk_widget_destroy(static_cast<Popup*>(data)->window);
}

void finish(Popup* p, int row);

// The engine keeps its list open when the page navigates or its process ends; a select list
// belongs to the page it was opened on.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) finish(static_cast<Popup*>(data), -1);
}

void on_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  finish(static_cast<Popup*>(data), -1);
}

// Chooses `row` (or nothing for -1) and closes; the popup is gone afterwards.
void finish(Popup* p, int row) {
  WebKitOptionMenu* menu = WEBKIT_OPTION_MENU(g_object_ref(p->menu));
  GtkWidget* window = GTK_WIDGET(g_object_ref(p->window));
  if (choosable(*p, row)) {
    webkit_option_menu_select_item(menu, guint(row));
    webkit_option_menu_activate_item(menu, guint(row));
  }
  gtk_widget_destroy(window);  // before the close: its signal must not find us again
  webkit_option_menu_close(menu);
  g_object_unref(window);
  g_object_unref(menu);
}

void scroll_to(Popup* p, int scroll) {
  scroll = std::clamp(scroll, 0, max_scroll(*p));
  if (scroll != p->scroll) {
    p->scroll = scroll;
    gtk_widget_queue_draw(p->window);
  }
}

void highlight(Popup* p, int row) {
  if (!choosable(*p, row) || row == p->current) return;
  p->current = row;
  int top = kPad + row * kRow;
  if (top - kPad < p->scroll) {
    scroll_to(p, top - kPad);
  } else if (top + kRow + kPad > p->scroll + p->height) {
    scroll_to(p, top + kRow + kPad - p->height);
  }
  gtk_widget_queue_draw(p->window);
}

// The nearest choosable row from `from` in steps of `step`, or -1.
int step_from(const Popup& p, int from, int step) {
  for (int i = from; i >= 0 && i < int(p.rows.size()); i += step) {
    if (choosable(p, i)) return i;
  }
  return -1;
}

int row_at(const Popup& p, double y) {
  double offset = y + p.scroll - kPad;
  if (offset < 0) return -1;
  int i = int(offset / kRow);
  return i < int(p.rows.size()) ? i : -1;
}

bool inside(const Popup& p, double x_root, double y_root, double* x, double* y) {
  int ox, oy;
  gdk_window_get_origin(gtk_widget_get_window(p.window), &ox, &oy);
  *x = x_root - ox;
  *y = y_root - oy;
  return *x >= 0 && *y >= 0 && *x < p.width && *y < p.height;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* p = static_cast<Popup*>(data);
  double x, y;
  if (!inside(*p, e->x_root, e->y_root, &x, &y)) finish(p, -1);
  return TRUE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* p = static_cast<Popup*>(data);
  double x, y;
  if (e->button != GDK_BUTTON_PRIMARY || !inside(*p, e->x_root, e->y_root, &x, &y)) return TRUE;
  int row = row_at(*p, y);
  if (choosable(*p, row)) finish(p, row);
  return TRUE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* e, gpointer data) {
  auto* p = static_cast<Popup*>(data);
  double x, y;
  if (inside(*p, e->x_root, e->y_root, &x, &y)) highlight(p, row_at(*p, y));
  return TRUE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* e, gpointer data) {
  auto* p = static_cast<Popup*>(data);
  double dy = 0;
  if (e->direction == GDK_SCROLL_UP) dy = -1;
  if (e->direction == GDK_SCROLL_DOWN) dy = 1;
  if (e->direction == GDK_SCROLL_SMOOTH) gdk_event_get_scroll_deltas((GdkEvent*)e, nullptr, &dy);
  scroll_to(p, p->scroll + int(dy * 3 * kRow));
  return TRUE;
}

// Type-ahead: the next choosable row whose label starts with what was typed within the last
// second; a repeated first letter moves on to the next row with that letter.
void type_ahead(Popup* p, gunichar c, guint32 time_ms) {
  gint64 now = gint64(time_ms) * 1000;
  if (now - p->typed_at > kTypeAheadUs) p->typed.clear();
  p->typed_at = now;
  char buf[8];
  p->typed.append(buf, g_unichar_to_utf8(c, buf));
  g_autofree char* prefix = g_utf8_casefold(p->typed.c_str(), -1);
  int n = int(p->rows.size());
  int start = g_utf8_strlen(p->typed.c_str(), -1) == 1 ? p->current + 1 : std::max(p->current, 0);
  for (int k = 0; k < n; ++k) {
    int i = (start + k) % n;
    if (!choosable(*p, i)) continue;
    g_autofree char* label = g_utf8_casefold(p->rows[i].label.c_str(), -1);
    if (g_str_has_prefix(label, prefix)) {
      highlight(p, i);
      return;
    }
  }
}

gboolean on_key_press(GtkWidget*, GdkEventKey* e, gpointer data) {
  auto* p = static_cast<Popup*>(data);
  int page = std::max(1, p->height / kRow - 1);
  int last = int(p->rows.size()) - 1;
  switch (e->keyval) {
    case GDK_KEY_Escape:
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
      finish(p, -1);
      return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      finish(p, p->current);
      return TRUE;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      highlight(p, step_from(*p, p->current - 1, -1));
      return TRUE;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      highlight(p, step_from(*p, p->current + 1, 1));
      return TRUE;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
      highlight(p, step_from(*p, 0, 1));
      return TRUE;
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
      highlight(p, step_from(*p, last, -1));
      return TRUE;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up: {
      int i = step_from(*p, std::max(0, p->current - page), -1);
      highlight(p, i >= 0 ? i : step_from(*p, 0, 1));
      return TRUE;
    }
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down: {
      int i = step_from(*p, std::min(last, p->current + page), 1);
      highlight(p, i >= 0 ? i : step_from(*p, last, -1));
      return TRUE;
    }
    default:
      break;
  }
  if (e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return TRUE;
  gunichar c = gdk_keyval_to_unicode(e->keyval);
  if (c == ' ' && (p->typed.empty() || gint64(e->time) * 1000 - p->typed_at > kTypeAheadUs)) {
    finish(p, p->current);
  } else if (c && g_unichar_isprint(c)) {
    type_ahead(p, c, e->time);
  }
  return TRUE;
}

// Places the list below the select, or above it where there is more room there, within the
// monitor's work area; a list taller than the room scrolls.
void place(Popup* p, WebKitWebView* view, const GdkRectangle* rect) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  int wx = 0, wy = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(GTK_WIDGET(view), top, rect->x, rect->y, &wx, &wy);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  int x = ox + wx, y = oy + wy;
  GdkDisplay* display = gtk_widget_get_display(top);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x + rect->width / 2, y);
  GdkRectangle area{0, 0, 0, 0};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);

  int widest = 0;
  for (const Row& row : p->rows) {
    PangoLayout* layout = layout_for(p->window, row.label.c_str(), row.heading);
    int lw, lh;
    pango_layout_get_pixel_size(layout, &lw, &lh);
    g_object_unref(layout);
    widest = std::max(widest, lw + (row.heading ? kHeadingX : kItemX) + kRightPad);
  }
  p->width = std::max(rect->width, widest);
  if (area.width > 0) p->width = std::min(p->width, area.width);

  int want = content_height(*p);
  int below = area.height > 0 ? area.y + area.height - (y + rect->height + kGap) : want;
  int above = area.height > 0 ? y - kGap - area.y : 0;
  bool up = below < want && above > below;
  p->height = std::max(kRow + 2 * kPad, std::min(want, up ? above : below));
  int top_y = up ? y - kGap - p->height : y + rect->height + kGap;
  if (area.width > 0) x = std::clamp(x, area.x, area.x + area.width - p->width);
  gtk_window_resize(GTK_WINDOW(p->window), p->width, p->height);
  gtk_window_move(GTK_WINDOW(p->window), x, top_y);
}

void show_window(GdkSeat*, GdkWindow* window, gpointer) {
  gdk_window_show(window);
}

gboolean on_show_option_menu(WebKitWebView* view, WebKitOptionMenu* menu, GdkEvent*,
                             GdkRectangle* rect, gpointer) {
  guint n = webkit_option_menu_get_n_items(menu);
  auto* p = new Popup;
  for (guint i = 0; i < n; ++i) {
    WebKitOptionMenuItem* item = webkit_option_menu_get_item(menu, i);
    const char* label = webkit_option_menu_item_get_label(item);
    p->rows.push_back(Row{label ? label : "", bool(webkit_option_menu_item_is_group_label(item)),
                          bool(webkit_option_menu_item_is_enabled(item)),
                          bool(webkit_option_menu_item_is_selected(item))});
  }
  for (int i = 0; i < int(p->rows.size()); ++i) {
    if (p->rows[i].selected && choosable(*p, i)) p->current = i;
  }
  if (p->current < 0) p->current = step_from(*p, 0, 1);

  p->menu = WEBKIT_OPTION_MENU(g_object_ref(menu));
  p->window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_type_hint(GTK_WINDOW(p->window), GDK_WINDOW_TYPE_HINT_DROPDOWN_MENU);
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GTK_IS_WINDOW(top)) {
    gtk_window_set_transient_for(GTK_WINDOW(p->window), GTK_WINDOW(top));
    gtk_window_set_destroy_with_parent(GTK_WINDOW(p->window), TRUE);
  }
  gtk_widget_set_app_paintable(p->window, TRUE);
  gtk_widget_add_events(p->window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                       GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK |
                                       GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK);
  g_object_set_data_full(G_OBJECT(p->window), "option-menu", p,
                         [](gpointer d) { delete static_cast<Popup*>(d); });
  g_signal_connect(p->window, "destroy", G_CALLBACK(on_window_destroy), p);
  g_signal_connect(p->window, "draw", G_CALLBACK(on_draw), p);
  g_signal_connect(p->window, "button-press-event", G_CALLBACK(on_button_press), p);
  g_signal_connect(p->window, "button-release-event", G_CALLBACK(on_button_release), p);
  g_signal_connect(p->window, "motion-notify-event", G_CALLBACK(on_motion), p);
  g_signal_connect(p->window, "scroll-event", G_CALLBACK(on_scroll), p);
  g_signal_connect(p->window, "key-press-event", G_CALLBACK(on_key_press), p);
  p->close_id = g_signal_connect(menu, "close", G_CALLBACK(on_menu_close), p);
  p->view = WEBKIT_WEB_VIEW(g_object_ref(view));
  p->load_id = g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), p);
  p->gone_id = g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_gone), p);

  place(p, view, rect);
  if (p->current >= 0) {
    int top_of = kPad + p->current * kRow;
    p->scroll = std::clamp(top_of - (p->height - kRow) / 2, 0, max_scroll(*p));
  }
  gtk_widget_realize(p->window);
  GdkWindow* gdk_window = gtk_widget_get_window(p->window);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
  // All pointer and key events of the session come to the list while it is open, as with
  // any menu: a press outside closes it.
  GdkGrabStatus status = gdk_seat_grab(seat, gdk_window, GDK_SEAT_CAPABILITY_ALL, FALSE, nullptr,
                                       webkit_option_menu_get_event(menu), show_window, nullptr);
  if (status != GDK_GRAB_SUCCESS) {
    finish(p, -1);
    return TRUE;
  }
  p->seat = seat;
  gtk_widget_show(p->window);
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
