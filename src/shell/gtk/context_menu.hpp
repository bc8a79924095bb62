// The web view's context menu; GTK back end only.
#pragma once

#include <webkit2/webkit2.h>

namespace tamber::shell {

// Makes the link items of `view`'s context menu load the link in the window.
void connect_link_menu(WebKitWebView* view);

}  // namespace tamber::shell
