// Where a navigation of the main web view may go: the application's own pages stay in the
// window, outside web pages go to the default browser.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace tamber::app {

// A navigation target as the platform's URL parser yields it: scheme in lower case without
// the ":"; host absent for addresses without one (an empty host counts as absent), lower case
// for web addresses, an IPv6 host in brackets, no port; href the whole normalised address.
using NavTarget = shell::NavTarget;

// Opens an address with the system's default handler.
using OpenWithDefault = std::function<std::expected<void, std::string>(const std::string& url)>;

// The one local-host rule: "localhost" itself or any name ending in ".localhost". Bytes are
// compared exactly, so "localhost." and "LOCALHOST" are not local.
bool is_local_host(std::string_view host);

// True lets the web view navigate, false cancels. An outside http or https page is handed to
// `open` (once per call, errors dropped) and cancelled. `open` must be callable.
bool on_main_navigation(const NavTarget& target, const OpenWithDefault& open);

}  // namespace tamber::app
