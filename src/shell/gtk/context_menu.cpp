// The engine's items that open a link, an image, a video or an audio in a new window, and
// its "Open Link" on a link that targets a new window, go straight to a new web view without
// asking the navigation policy, and the shell makes none: they opened nothing. For a web or
// content address each does what a click on a link to it does instead. Every other item stays
// the engine's own.
#include "shell/gtk/context_menu.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "shell/gtk/app_state.hpp"
#include "shell/gtk/frame_navigation.hpp"

namespace tamber::shell {

namespace {

bool replaced_here(const char* uri) {
  const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;
  if (!scheme) return false;
  std::string s = scheme;
  return s == "http" || s == "https" || s == kContentScheme;
}

void on_open(GSimpleAction*, GVariant* uri, gpointer view) {
  navigate_top_level(WEBKIT_WEB_VIEW(view), g_variant_get_string(uri, nullptr));
}

// The engine's own text for the item, translated and with its mnemonic; it is reached only
// through the item's old-style action.
std::string label_of(WebKitContextMenuItem* item, const char* fallback) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkAction* action = webkit_context_menu_item_get_action(item);
  const char* label = action ? gtk_action_get_label(action) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  return label && *label ? label : fallback;
}

struct Replaced {
  const char* name;
  const char* fallback;
  const char* uri;
};

// What an item of the engine's would open, if it is one replaced here.
Replaced replacement_of(WebKitContextMenuItem* item, WebKitHitTestResult* hit) {
  const char* link = webkit_hit_test_result_context_is_link(hit)
                         ? webkit_hit_test_result_get_link_uri(hit)
                         : nullptr;
  const char* image = webkit_hit_test_result_context_is_image(hit)
                          ? webkit_hit_test_result_get_image_uri(hit)
                          : nullptr;
  const char* media = webkit_hit_test_result_context_is_media(hit)
                          ? webkit_hit_test_result_get_media_uri(hit)
                          : nullptr;
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
      return {"tamber-open-link", "Open Link", link};
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      return {"tamber-open-link-in-new-window", "Open Link in New Window", link};
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      return {"tamber-open-image-in-new-window", "Open Image in New Window", image};
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
      return {"tamber-open-video-in-new-window", "Open Video in New Window", media};
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return {"tamber-open-audio-in-new-window", "Open Audio in New Window", media};
    default:
      return {nullptr, nullptr, nullptr};
  }
}

gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer) {
  struct Slot {
    guint position;
    WebKitContextMenuItem* item;
    Replaced with;
  };
  std::vector<Slot> slots;
  guint position = 0;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next, ++position) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    Replaced r = replacement_of(item, hit);
    if (r.name && replaced_here(r.uri)) slots.push_back({position, item, r});
  }
  for (const Slot& slot : slots) {
    g_autoptr(GSimpleAction) action = g_simple_action_new(slot.with.name, G_VARIANT_TYPE_STRING);
    g_signal_connect_object(action, "activate", G_CALLBACK(on_open), view, GConnectFlags(0));
    WebKitContextMenuItem* ours = webkit_context_menu_item_new_from_gaction(
        G_ACTION(action), label_of(slot.item, slot.with.fallback).c_str(),
        g_variant_new_string(slot.with.uri));
    webkit_context_menu_remove(menu, slot.item);
    webkit_context_menu_insert(menu, ours, gint(slot.position));
  }
  return FALSE;
}

}  // namespace

void connect_link_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace tamber::shell
