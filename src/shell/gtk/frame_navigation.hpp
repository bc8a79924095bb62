// Navigations of a web view that belong to one of its frames, which the window's navigation
// handler does not decide; GTK back end only.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "shell/app.hpp"

namespace tamber::shell {

// Whether a navigation to `target` can be a frame's load that the handler would have to be
// kept from: only web addresses are asked about, other loads are decided at once.
bool may_be_frame_load(const NavTarget& target);

// Decides `decision` later: a frame of the page that waits for this address loads it as the
// web view decides; any other navigation is the window's, and `nav` decides it.
void decide_unless_frame(WebKitWebView* view, WebKitPolicyDecision* decision,
                         std::shared_ptr<NavigationHandler> nav, NavTarget target);

}  // namespace tamber::shell
