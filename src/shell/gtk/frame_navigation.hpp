// The window's navigation handler on a web view: it decides the top-level navigations, while
// the page's frames navigate as the web view decides. GTK back end only.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/app.hpp"

namespace tamber::shell {

// Has `handler` decide every top-level navigation of `view`, and the new windows the page
// asks for: one that the handler allows and that the window can show loads in the window.
void connect_navigation(WebKitWebView* view, NavigationHandler handler);

// A top-level navigation that the shell starts itself, as a click on a link to `uri` would:
// the handler decides it before anything is asked of the address; an allowed one loads in
// the window.
void navigate_top_level(WebKitWebView* view, const char* uri);

}  // namespace tamber::shell
