// Where a navigation of the main web view may go: the application's own pages stay in the
// window, outside web pages go to the default browser.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tamber::app {

// A navigation target as the platform's URL parser yields it.
struct NavTarget {
  // Lower case, without the ":" ("https", "tamber", "mailto").
  std::string scheme;
  // Absent for addresses without a host (mailto:, data:, about:, file:///path); an empty host
  // counts as absent. Lower case for web addresses, an IPv6 host in brackets ("[::1]"), no port.
  std::optional<std::string> host;
  // The whole normalised address: scheme, host, port, path, query and fragment.
  std::string href;
};

// Opens an address with the system's default handler.
using OpenWithDefault = std::function<std::expected<void, std::string>(const std::string& url)>;

// The one local-host rule: "localhost" itself or any name ending in ".localhost". Bytes are
// compared exactly, so "localhost." and "LOCALHOST" are not local.
bool is_local_host(std::string_view host);

// True lets the web view navigate, false cancels. An outside http or https page is handed to
// `open` (once per call, errors dropped) and cancelled. `open` must be callable.
bool on_main_navigation(const NavTarget& target, const OpenWithDefault& open);

}  // namespace tamber::app
