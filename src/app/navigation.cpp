/*
 * Decides whether a navigation of the main web view may proceed. The application's own schemes,
 * addresses without a host and local hosts stay in the window. An outside http or https page is
 * passed to `open` and then refused.
 */
#include "app/navigation.hpp"

namespace tamber::app {

namespace {

constexpr std::string_view kContentScheme = "tamber";
constexpr std::string_view kAssetScheme = "asset";

bool stays_by_scheme(std::string_view scheme) {
  return scheme == "blob" || scheme == "data" || scheme == "about" || scheme == kContentScheme ||
         scheme == kAssetScheme;
}

}  // namespace

bool is_local_host(std::string_view host) {
  constexpr std::string_view kLocal = "localhost";
  constexpr std::string_view kLocalSuffix = ".localhost";
  return host == kLocal || (host.size() > kLocal.size() && host.ends_with(kLocalSuffix));
}

bool on_main_navigation(const NavTarget& target, const OpenWithDefault& open) {
  if (stays_by_scheme(target.scheme)) return true;
  if (!target.host || target.host->empty()) return true;
  if (is_local_host(*target.host)) return true;
  if (target.scheme == "https" || target.scheme == "http") {
    // A failed open is dropped on purpose: the window stays on its page either way.
    (void)open(std::string(target.href));
    return false;
  }
  // Any other scheme that carries a host, such as a custom one, is let through rather than handed
  // off.
  return true;
}

}  // namespace tamber::app
