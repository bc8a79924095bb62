// The engine's "Open Link in New Window", and its "Open Link" on a link that targets a new
// window, go straight to a new web view without asking the navigation policy, and the shell
// makes none: they opened nothing. Both items of a web or content link load it in the window
// instead, so that the window's handler decides it as it decides any navigation. Every other
// item stays the engine's own.
#include "shell/gtk/context_menu.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "shell/gtk/app_state.hpp"

namespace tamber::shell {

namespace {

bool replaced_here(const char* uri) {
  const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;
  if (!scheme) return false;
  std::string s = scheme;
  return s == "http" || s == "https" || s == kContentScheme;
}

void on_open_link(GSimpleAction*, GVariant* uri, gpointer view) {
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), g_variant_get_string(uri, nullptr));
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

gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer) {
  if (!webkit_hit_test_result_context_is_link(hit)) return FALSE;
  const char* uri = webkit_hit_test_result_get_link_uri(hit);
  if (!replaced_here(uri)) return FALSE;
  struct Slot {
    guint position;
    WebKitContextMenuItem* item;
    const char* name;
    const char* fallback;
  };
  std::vector<Slot> slots;
  guint position = 0;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next, ++position) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
        slots.push_back({position, item, "tamber-open-link", "Open Link"});
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        slots.push_back(
            {position, item, "tamber-open-link-in-new-window", "Open Link in New Window"});
        break;
      default:
        break;
    }
  }
  for (const Slot& slot : slots) {
    g_autoptr(GSimpleAction) action = g_simple_action_new(slot.name, G_VARIANT_TYPE_STRING);
    g_signal_connect_object(action, "activate", G_CALLBACK(on_open_link), view, GConnectFlags(0));
    WebKitContextMenuItem* ours = webkit_context_menu_item_new_from_gaction(
        G_ACTION(action), label_of(slot.item, slot.fallback).c_str(), g_variant_new_string(uri));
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
