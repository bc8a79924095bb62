#include "shell/gtk/present_changes.hpp"

#include <gtk/gtk.h>

#include <utility>

#include "shell/frame_diff.hpp"

namespace tamber::shell {

namespace {

constexpr const char* kPresenterKey = "tamber-present-changes";
// Without a GPU each frame costs the web process about 25 ms of CPU whatever the rate (its
// canvas, compositing and read-back of the whole view): frames are taken at most 30 a second,
// which video previews of up to 30 frames a second still get in full.
constexpr gint64 kFrameIntervalUs = 33333;

struct Presenter {
  GtkWidget* view = nullptr;
  GdkWindow* window = nullptr;     // the view's own window, while realized
  GdkFrameClock* clock = nullptr;  // its frame clock, while realized
  gulong layout_handler = 0;
  cairo_surface_t* shown = nullptr;  // the view as it is on screen
  cairo_surface_t* next = nullptr;   // where the engine draws the next frame
  bool pending = false;              // a redraw of the whole view is asked for
  bool passing = false;              // our own invalidation of what changed
  bool rendering = false;            // the engine is drawing into `next`
  gint64 last_render = 0;            // monotonic time of the last frame taken, in µs
  guint wait = 0;                    // timeout until the next frame may be taken

  ~Presenter() {
    forget_frames();
    if (wait) g_source_remove(wait);
  }
  // The new frame is taken in the layout phase of the next frame of the clock, once the
  // interval since the last one has passed.
  void schedule() {
    if (wait || !clock) return;
    gint64 due = last_render + kFrameIntervalUs - g_get_monotonic_time();
    if (due <= 0) {
      gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_LAYOUT);
      return;
    }
    wait = g_timeout_add(guint((due + 999) / 1000), on_wait, this);
  }
  static gboolean on_wait(gpointer data) {
    auto* p = static_cast<Presenter*>(data);
    p->wait = 0;
    if (p->clock) gdk_frame_clock_request_phase(p->clock, GDK_FRAME_CLOCK_PHASE_LAYOUT);
    return G_SOURCE_REMOVE;
  }
  void forget_shown() {
    if (shown) cairo_surface_destroy(shown);
    shown = nullptr;
  }
  void forget_frames() {
    forget_shown();
    if (next) cairo_surface_destroy(next);
    next = nullptr;
  }
};

bool same_size(cairo_surface_t* a, cairo_surface_t* b) {
  return cairo_image_surface_get_width(a) == cairo_image_surface_get_width(b) &&
         cairo_image_surface_get_height(a) == cairo_image_surface_get_height(b);
}

bool covers_window(GdkWindow* window, const cairo_region_t* region) {
  cairo_rectangle_int_t whole{0, 0, gdk_window_get_width(window), gdk_window_get_height(window)};
  return cairo_region_contains_rectangle(region, &whole) == CAIRO_REGION_OVERLAP_IN;
}

// The engine asks for the whole view on every frame; such a request waits for the layout
// phase of this frame, where the new frame is drawn aside and compared with the shown one.
// Any other area (the engine's exact repaints without compositing, a child's own) goes
// through as it is, and the screen then no longer matches what is kept.
void on_invalidate(GdkWindow* window, cairo_region_t* region) {
  auto* p = static_cast<Presenter*>(g_object_get_data(G_OBJECT(window), kPresenterKey));
  if (!p || p->passing || cairo_region_is_empty(region)) return;
  if (!covers_window(window, region)) {
    p->forget_shown();
    return;
  }
  cairo_region_subtract(region, region);
  p->pending = true;
  p->schedule();
}

bool opaque(GtkWidget* view) {
  GdkRGBA bg;
  webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(view), &bg);
  return bg.alpha >= 1.0;
}

// After GTK's own layout (connected later than GTK's handler), so the view is allocated.
void on_layout(GdkFrameClock*, gpointer data) {
  auto* p = static_cast<Presenter*>(data);
  if (!p->pending || p->wait) return;
  if (g_get_monotonic_time() - p->last_render < kFrameIntervalUs) {
    p->schedule();  // a layout asked for by someone else, before the frame is due
    return;
  }
  GtkWidget* view = p->view;
  // A hidden view keeps the frame waiting; its next draw, once shown again, asks for it.
  if (!gtk_widget_is_drawable(view)) return;
  p->pending = false;
  p->last_render = g_get_monotonic_time();
  int width = gtk_widget_get_allocated_width(view);
  int height = gtk_widget_get_allocated_height(view);
  int scale = gdk_window_get_scale_factor(p->window);
  if (p->next && (cairo_image_surface_get_width(p->next) != width * scale ||
                  cairo_image_surface_get_height(p->next) != height * scale)) {
    cairo_surface_destroy(p->next);
    p->next = nullptr;
  }
  // Its size is in device pixels, the allocation's in logical ones.
  if (!p->next) {
    p->next = gdk_window_create_similar_image_surface(p->window, CAIRO_FORMAT_ARGB32, width * scale,
                                                      height * scale, scale);
  }
  cairo_t* cr = cairo_create(p->next);
  // An opaque page covers every pixel of the buffer, so what it held does not show through.
  if (!opaque(view)) {
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  }
  // Drawn upside down: the engine's frames arrive bottom-up and it flips them as it draws, so
  // this way its copy of a whole frame is a plain one, not a transformed one; `on_draw` flips
  // back. Whatever the engine draws comes out flipped alike, so it holds for any frame.
  cairo_translate(cr, 0, height);
  cairo_scale(cr, 1, -1);
  p->rendering = true;
  gtk_widget_draw(view, cr);
  p->rendering = false;
  cairo_destroy(cr);
  cairo_surface_flush(p->next);

  GdkRectangle area{0, 0, width, height};
  bool changed = true;
  if (p->shown && same_size(p->shown, p->next)) {
    auto r = changed_rect(
        cairo_image_surface_get_data(p->shown), cairo_image_surface_get_data(p->next),
        cairo_image_surface_get_width(p->next), cairo_image_surface_get_height(p->next),
        std::size_t(cairo_image_surface_get_stride(p->next)));
    changed = r.has_value();
    // Flipped device pixels to the window's, rounded outwards.
    if (r) {
      int top = cairo_image_surface_get_height(p->next) - (r->y + r->height);
      area = {r->x / scale, top / scale, (r->x + r->width + scale - 1) / scale - r->x / scale,
              (top + r->height + scale - 1) / scale - top / scale};
    }
  }
  std::swap(p->shown, p->next);
  if (!changed) return;
  p->passing = true;
  gdk_window_invalidate_rect(p->window, &area, FALSE);
  p->passing = false;
}

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* p = static_cast<Presenter*>(data);
  if (p->rendering || !p->shown) return FALSE;  // the engine draws
  // The engine hands over its next frame only once the last one was drawn.
  if (p->pending) p->schedule();
  cairo_save(cr);
  double sx, sy;
  cairo_surface_get_device_scale(p->shown, &sx, &sy);
  cairo_translate(cr, 0, cairo_image_surface_get_height(p->shown) / sy);
  cairo_scale(cr, 1, -1);
  cairo_set_source_surface(cr, p->shown, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return TRUE;
}

// A frame kept at the old scale would be drawn at the wrong size until the page next changes:
// the next frame is compared with nothing and shown whole.
void on_scale_factor(GObject*, GParamSpec*, gpointer data) {
  static_cast<Presenter*>(data)->forget_frames();
}

void on_realize(GtkWidget* view, gpointer data) {
  auto* p = static_cast<Presenter*>(data);
  p->window = gtk_widget_get_window(view);
  p->clock = gtk_widget_get_frame_clock(view);
  if (!p->window || !p->clock) return;
  g_object_set_data(G_OBJECT(p->window), kPresenterKey, p);
  gdk_window_set_invalidate_handler(p->window, on_invalidate);
  p->layout_handler = g_signal_connect(p->clock, "layout", G_CALLBACK(on_layout), p);
}

void on_unrealize(GtkWidget*, gpointer data) {
  auto* p = static_cast<Presenter*>(data);
  if (p->window) {
    gdk_window_set_invalidate_handler(p->window, nullptr);
    g_object_set_data(G_OBJECT(p->window), kPresenterKey, nullptr);
  }
  if (p->clock && p->layout_handler) g_signal_handler_disconnect(p->clock, p->layout_handler);
  p->window = nullptr;
  p->clock = nullptr;
  p->layout_handler = 0;
  p->pending = false;
  if (p->wait) g_source_remove(p->wait);
  p->wait = 0;
  p->forget_shown();
}

}  // namespace

void present_changes_only(WebKitWebView* view) {
  auto* p = new Presenter;
  p->view = GTK_WIDGET(view);
  g_object_set_data_full(G_OBJECT(view), kPresenterKey, p,
                         [](gpointer d) { delete static_cast<Presenter*>(d); });
  g_signal_connect_after(view, "realize", G_CALLBACK(on_realize), p);
  g_signal_connect(view, "unrealize", G_CALLBACK(on_unrealize), p);
  g_signal_connect(view, "draw", G_CALLBACK(on_draw), p);
  g_signal_connect(view, "notify::scale-factor", G_CALLBACK(on_scale_factor), p);
}

}  // namespace tamber::shell
