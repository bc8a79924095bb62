// The web view's context menu; GTK back end only.
#pragma once

#include <webkit2/webkit2.h>

namespace tamber::shell {

// Makes the items of `view`'s context menu that would open a new window do what a click on a
// link to their address does.
void connect_link_menu(WebKitWebView* view);

}  // namespace tamber::shell
