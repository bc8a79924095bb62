// What this engine and toolkit need beyond their documented API, in one place.
#pragma once

#include <glib.h>
#include <webkit2/webkit2.h>

// Request bodies of custom schemes reach the handler from 2.40 on.
#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or later is needed"
#endif

namespace tamber::shell {

// From 2.46 on, WebKitGTK skips a custom scheme's handler for top-level loads unless the
// scheme is registered as secure and CORS-enabled.
inline void register_app_scheme(WebKitWebContext* context, const char* scheme,
                                WebKitURISchemeRequestCallback handler, gpointer data) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  webkit_web_context_register_uri_scheme(context, scheme, handler, data, nullptr);
}

// Relaxed, as the web view itself accepts addresses such as "/50%" that GLib's strict parse
// refuses.
inline constexpr GUriFlags kNavigationUriFlags =
    GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS | G_URI_FLAGS_PARSE_RELAXED);

// The engine's theme draws selects over the page's rules; a user style sheet gives them back.
void add_select_style(WebKitUserContentManager* ucm);

// The engine's select list reads group labels as markup ("&" breaks them): the shell builds its
// own from the toolkit's menu.
void use_own_option_menu(WebKitWebView* view);

}  // namespace tamber::shell
