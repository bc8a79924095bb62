// What the window shows when its web process has ended: a line saying so and a button that
// loads the start page again in a new process. GTK back end only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace tamber::shell {

// `view` sits in a GtkOverlay; `start_uri` is what the button loads. Nothing is made until the
// view's web process ends; the screen goes once the new page has loaded.
void connect_crash_screen(WebKitWebView* view, std::string start_uri);

}  // namespace tamber::shell
